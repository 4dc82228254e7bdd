"""Shared helpers of the end-to-end tests.

Every test runs the real dodaziveva binary. The tests only run inside the
sandbox of sandbox.sh (private mount namespace, tmpfs on /tmp, /var/tmp, /var/log
and /opt, an overlay on /etc): `require_sandbox()` refuses to go on anywhere else,
so a test can never touch the machine.
"""
import os
import shlex
import pwd
import shutil
import subprocess
import tempfile
import time
import unittest

SOURCE_DIR = os.environ.get("DZV_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
BINARY = os.environ.get("DZV_BINARY", os.path.join(SOURCE_DIR, "build", "dodaziveva"))
RUN_TIMEOUT = float(os.environ.get("DZV_E2E_TIMEOUT", "120"))
NONROOT_UID = 65534
NONROOT_GID = 65534


def _mount_fstype(path):
    best, fstype = "", ""
    with open("/proc/self/mounts") as f:
        for line in f:
            fields = line.split()
            mnt = fields[1].replace("\\040", " ")
            if (path == mnt or path.startswith(mnt.rstrip("/") + "/")) and len(mnt) >= len(best):
                best, fstype = mnt, fields[2]
    return fstype


def require_sandbox():
    """Refuse to run unless /etc is the sandbox's overlay and the scratch trees are tmpfs."""
    problems = []
    if os.environ.get("DZV_SANDBOX") != "1":
        problems.append("DZV_SANDBOX is not set")
    for d in ("/etc", "/usr", "/root"):
        if _mount_fstype(d) != "overlay":
            problems.append(d + " is not an overlay")
    for d in ("/tmp", "/var/tmp", "/var/log", "/opt"):
        if _mount_fstype(d) != "tmpfs":
            problems.append(d + " is not tmpfs")
    if os.geteuid() != 0:
        problems.append("not root")
    if problems:
        raise SystemExit("refusing to run outside the sandbox: " + "; ".join(problems))


class Result:
    def __init__(self, proc):
        self.code = proc.returncode
        self.out = proc.stdout
        self.err = proc.stderr

    def __repr__(self):
        return "exit %s\n--- stdout\n%s--- stderr\n%s" % (self.code, self.out, self.err)


class Installer:
    """An installer directory in the sandbox: the binary plus the project's resources."""

    def __init__(self, root=None):
        self.root = root or tempfile.mkdtemp(prefix="dzv-installer-", dir="/tmp")
        os.chmod(self.root, 0o755)
        self.binary = os.path.join(self.root, "dodaziveva")
        shutil.copy2(BINARY, self.binary)
        os.chmod(self.binary, 0o755)
        res = os.path.join(SOURCE_DIR, "resources")
        if os.path.isdir(res):
            shutil.copytree(res, os.path.join(self.root, "resources"), dirs_exist_ok=True)
        for dirpath, dirnames, filenames in os.walk(self.root):
            for d in dirnames:
                os.chmod(os.path.join(dirpath, d), 0o755)
            for f in filenames:
                p = os.path.join(dirpath, f)
                os.chmod(p, 0o755 if os.access(p, os.X_OK) else 0o644)


def nonroot_home():
    home = "/tmp/home-nobody"
    os.makedirs(home, exist_ok=True)
    os.chown(home, NONROOT_UID, NONROOT_GID)
    os.chmod(home, 0o755)
    return home


def run(args, cwd, env=None, as_root=True, timeout=RUN_TIMEOUT, stdin=None):
    """Runs the binary (args[0] is the binary path) with a bounded time."""
    base = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8"}
    if as_root:
        base["HOME"] = "/root"
        cmd = list(args)
    else:
        home = nonroot_home()
        base["HOME"] = home
        base["USER"] = base["LOGNAME"] = pwd.getpwuid(NONROOT_UID).pw_name
        cmd = ["setpriv", "--reuid=%d" % NONROOT_UID, "--regid=%d" % NONROOT_GID, "--clear-groups", "--"] + list(args)
    if env:
        base.update(env)
    proc = subprocess.run(cmd, cwd=cwd, env=base, capture_output=True, text=True, timeout=timeout,
                          input=stdin if stdin is not None else "")
    return Result(proc)


class SandboxTest(unittest.TestCase):
    """Base class: checks the sandbox once and gives each test a fresh installer directory."""

    @classmethod
    def setUpClass(cls):
        require_sandbox()

    def setUp(self):
        self.installer = Installer()

    def dzv(self, *args, env=None, as_root=True, cwd=None, timeout=RUN_TIMEOUT):
        return run([self.installer.binary] + list(args), cwd=cwd or self.installer.root, env=env,
                   as_root=as_root, timeout=timeout)


class TerminalSession:
    """A program in a real terminal under tmux, for a test case: a tmux server of
    its own per test (one still ending cannot refuse the next session), the screen
    read back, keys sent, and the exit status the command line writes to
    `self.exit_file`. The test sets `self.socket` and `self.exit_file`."""

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.socket] + list(args), capture_output=True, text=True,
                              check=check, timeout=30)

    def open_terminal(self, command, cwd, columns, rows):
        """Runs `command` (a shell command line that writes its exit status to
        self.exit_file) in a fresh terminal of the given size."""
        self.tmux("new-session", "-d", "-x", str(columns), "-y", str(rows), "-c", cwd, command)
        self.addCleanup(self.tmux, "kill-server", check=False)

    def screen(self):
        return self.tmux("capture-pane", "-p").stdout

    def failure_context(self):
        """More text for a failure message (the program's log, for example)."""
        return ""

    def wait_for(self, *texts, timeout=60, absent=()):
        """The screen once it shows every text and none of `absent`, read twice alike
        (a loaded machine can leave a screen half drawn between two reads); fails
        after `timeout`, or soon after the program ended without showing it."""
        deadline = time.time() + timeout
        previous = None
        ended = 0
        while time.time() < deadline:
            shown = self.screen()
            if all(t in shown for t in texts) and not any(t in shown for t in absent):
                if shown == previous:
                    return shown
                previous = shown
                time.sleep(0.05)
                continue
            previous = None
            if os.path.exists(self.exit_file):
                # Its last screen may still be on its way to tmux: a few more reads.
                ended += 1
                if ended > 20:
                    break
            time.sleep(0.05)
        self.fail("%r not shown; screen:\n%s\n%s" % (texts, self.screen(), self.failure_context()))

    def keys(self, *keys):
        self.tmux("send-keys", *keys)

    def type(self, text):
        """Types `text` as it stands (no key names)."""
        self.tmux("send-keys", "-l", text)

    def next_from_single_input(self, back_shown=True):
        # Tab puts the focus on the button row: at Back, or (Back hidden) at Quit.
        self.keys("Tab", "Right" if back_shown else "Left", "Enter")

    def start_in_terminal(self, argv, cwd, env, columns=100, rows=30):
        """Runs `argv` from `cwd` with `env` in a fresh terminal, through the
        script self.script, which writes the exit status to self.exit_file."""
        lines = ["export %s=%s" % (k, shlex.quote(v)) for k, v in sorted(env.items())]
        lines.append("cd %s" % shlex.quote(cwd))
        lines.append("%s; echo $? > %s; sleep 60" % (" ".join(shlex.quote(a) for a in argv),
                                                     shlex.quote(self.exit_file)))
        with open(self.script, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.open_terminal("sh " + self.script, cwd, columns, rows)

    def exit_status(self, timeout=120):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(self.exit_file):
                with open(self.exit_file) as f:
                    text = f.read().strip()
                if text:
                    return int(text)
            time.sleep(0.05)
        self.fail("the program did not end; screen:\n%s\n%s" % (self.screen(), self.failure_context()))
