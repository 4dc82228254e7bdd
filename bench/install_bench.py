#!/usr/bin/env python3
"""One paired iteration of bench/install_bench.sh, run inside the test sandbox.

    install_bench.py MEDIUM ORDER RESULT.json

Runs, in ORDER ("install-first" or "bsdtar-first"), the real silent install of
the medium as a new instance below /opt/dzv-bench and `bsdtar -xf` of the
medium's archives one after another below /opt/dzv-bench-bsdtar (the same
tmpfs), and writes their wall times (seconds), the install's peak resident
set (KiB, from wait4 of the install process: its own and that of the children
it waited for) and its exit status to RESULT.json. Each output is removed
after it was measured. DZV_BENCH_PREFIX, when set, is put before the install's
command line (for example "perf record -g -o /var/tmp/perf.data" to profile it).
"""
import json
import os
import shutil
import subprocess
import sys
import time

INSTALL_DIR = "/opt/dzv-bench"
BSDTAR_DIR = "/opt/dzv-bench-bsdtar"
ANSWERS = "/tmp/dzv-bench-answers.xml"
PREFIX = os.environ.get("DZV_BENCH_PREFIX", "").split()


def archives_of(medium):
    """(medium path, directory relative to the install directory) of each archive."""
    manifest = json.load(open(os.path.join(medium, "manifest.json")))
    osdir = next(d for d in os.listdir(medium) if os.path.isfile(os.path.join(medium, d, "BinaryInfo.xml")))
    return [(os.path.join(medium, osdir, rel), os.path.dirname(rel)) for rel in manifest["removed_after_install"]], \
        manifest


def timed(argv, cwd=None, env=None):
    """(seconds, exit status, peak RSS KiB, processor seconds) of one command
    (the processor time counts the children it waited for)."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return time.monotonic() - start, proc.returncode, usage.ru_maxrss, usage.ru_utime + usage.ru_stime


def run_install(medium, manifest):
    components = "".join('<componentInfo ComponentId="%s"/>' % p for p in manifest["selected"])
    with open(ANSWERS, "w") as f:
        f.write('<NLInstallManager_ClientSetup Focus="New"><clientComposition><clientInfo>'
                '<client installDirectory="%s"><clientEntity clientName="benchclient"/></client>'
                '<clientProps logFilesLocation="/var/log/dzv-bench"/></clientInfo>'
                '<components>%s</components></clientComposition>'
                '<installFlags decoupledInstall="1"/></NLInstallManager_ClientSetup>\n' % (INSTALL_DIR, components))
    env = dict(os.environ)
    with open(os.path.join(medium, "launcher.env")) as f:
        for line in f:
            line = line.strip()
            if "=" in line and not line.startswith("#"):
                k, v = line.split("=", 1)
                env[k] = v.strip('"')
    seconds, rc, rss, cpu = timed(PREFIX + ["./dodaziveva", "install", "-silent", "-p", ANSWERS], cwd=medium, env=env)
    ok = rc == 0 and os.path.isdir(INSTALL_DIR)
    if not ok:
        log = "/var/log/dzv-bench"
        for root, _, names in os.walk(log):
            for n in names:
                if n == "install.log":
                    sys.stderr.write(open(os.path.join(root, n), errors="replace").read()[-3000:])
    shutil.rmtree(INSTALL_DIR, ignore_errors=True)
    return {"install_s": seconds, "install_rc": rc, "install_maxrss_kib": rss, "install_cpu_s": cpu}


def run_bsdtar(archives):
    seconds = cpu = 0.0
    for path, rel in archives:
        out = os.path.join(BSDTAR_DIR, rel)
        os.makedirs(out, exist_ok=True)
        s, rc, _, c = timed(["bsdtar", "-xf", path, "-C", out])
        if rc != 0:
            sys.exit("bsdtar -xf %s failed (exit %d)" % (path, rc))
        seconds, cpu = seconds + s, cpu + c
    shutil.rmtree(BSDTAR_DIR, ignore_errors=True)
    return {"bsdtar_s": seconds, "bsdtar_cpu_s": cpu}


def main():
    medium, order, result = sys.argv[1], sys.argv[2], sys.argv[3]
    if os.environ.get("DZV_SANDBOX") != "1":
        sys.exit("install_bench.py: runs inside tests/e2e/sandbox.sh only")
    archives, manifest = archives_of(medium)
    r = {}
    steps = [lambda: run_install(medium, manifest), lambda: run_bsdtar(archives)]
    if order == "bsdtar-first":
        steps.reverse()
    for step in steps:
        r.update(step())
    with open(result, "w") as f:
        json.dump(r, f)


if __name__ == "__main__":
    main()
