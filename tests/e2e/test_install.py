"""Silent installs of a new instance from a generated medium: a fresh install
checked against the generator's manifest (as root and as an ordinary user),
resume after kills, rollback of a failed install, an escaping archive, and the
refusal of a second instance."""
import glob
import hashlib
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import zlib

import harness

SAMPLE = os.path.join(harness.SOURCE_DIR, "tools", "testmedia", "samples", "install.json")
MKMEDIA = os.path.join(harness.SOURCE_DIR, "tools", "testmedia", "mkmedia.py")
SECRET = "Qz7-secret-Pw"
PACKAGES = ["1002", "1101", "1301", "1118"]


def jamcrc_file(path):
    crc = 0
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            crc = zlib.crc32(chunk, crc)
    return "0x%08X" % (crc ^ 0xFFFFFFFF)


def sha256_file(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def answer_file(path, install_dir, log_dir, focus="New", packages=PACKAGES, extra_flags=""):
    comps = "".join('<componentInfo ComponentId="%s"/>' % p for p in packages)
    text = """<NLInstallManager_ClientSetup Focus="%s">
  <clientComposition>
    <clientInfo>
      <client installDirectory="%s"><clientEntity clientName="e2eclient"/></client>
      <clientProps logFilesLocation="%s"/>
    </clientInfo>
    <components>%s</components>
  </clientComposition>
  <installFlags decoupledInstall="1" %s/>
  <ClientAuthentication><userAccountToLogin userName="admin" password="%s"/></ClientAuthentication>
</NLInstallManager_ClientSetup>
""" % (focus, install_dir, log_dir, comps, extra_flags, SECRET)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o644)


def read_properties(path):
    values = {}
    if not os.path.exists(path):
        return values
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip():
                continue
            name, _, value = line.partition(" ")
            values[name] = value.strip()
    return values


def read_branding(path):
    """An installed branding file as the installer reads it: BRAND_<name> -> value."""
    details = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith(("#", "EULA")):
                continue
            name, _, value = line.split(";", 1)[0].partition("=")
            details["BRAND_" + name.strip()] = value.strip().strip('"')
    return details


def file_mode(path):
    return os.lstat(path).st_mode & 0o7777


class InstallBase(harness.SandboxTest):
    as_root = True
    package_set = None
    defects = ()
    extra_media_args = ()
    # A function that changes the medium's description (a dict) before the medium is made.
    description_edit = None

    def setUp(self):
        super().setUp()
        self.medium = "/tmp/dzv-medium-%d" % os.getpid()
        shutil.rmtree(self.medium, ignore_errors=True)
        # Packages that need the super-user (the media agent) are left out of an ordinary user's install.
        self.packages = self.package_set or (PACKAGES if self.as_root else ["1002", "1101", "1118"])
        desc = SAMPLE
        if self.description_edit:
            described = subprocess.run([sys.executable, MKMEDIA, "--desc", SAMPLE, "--dump-description"],
                                       check=True, capture_output=True, text=True).stdout
            description = json.loads(described)
            type(self).description_edit(description)
            desc = "/tmp/dzv-description-%d.json" % os.getpid()
            with open(desc, "w") as f:
                json.dump(description, f)
            self.addCleanup(os.remove, desc)
        args = [sys.executable, MKMEDIA, "--out", self.medium, "--desc", desc,
                "--packages", ",".join(self.packages)] + list(self.extra_media_args)
        for d in self.defects:
            args += ["--defect", d]
        subprocess.run(args, check=True, capture_output=True)
        # The medium is the installer directory: the binary and its resources beside the medium's files.
        for name in os.listdir(self.installer.root):
            src = os.path.join(self.installer.root, name)
            dst = os.path.join(self.medium, name)
            if os.path.isdir(src):
                shutil.copytree(src, dst, dirs_exist_ok=True)
            else:
                shutil.copy2(src, dst)
        for dirpath, dirnames, filenames in os.walk(self.medium):
            for d in dirnames:
                os.chmod(os.path.join(dirpath, d), 0o755)
        os.chmod(self.medium, 0o777 if not self.as_root else 0o755)
        self.binary = os.path.join(self.medium, "dodaziveva")
        with open(os.path.join(self.medium, "manifest.json")) as f:
            self.manifest = json.load(f)
        self.home = "/root" if self.as_root else harness.nonroot_home()
        if self.as_root:
            self.base = "/opt/dzv-e2e"
            self.log_dir = "/var/log/dzv-e2e"
            self.registry = "/etc/NeroLithRegistry"
        else:
            # the ordinary user's home is below /tmp in the sandbox, where nothing may be installed
            self.base = "/opt/dzv-e2e-user"
            self.log_dir = "/opt/dzv-e2e-user-log"
            self.registry = os.path.join(self.home, "NeroLithRegistry")
            for d in (self.base, self.log_dir):
                os.makedirs(d, exist_ok=True)
                os.chown(d, harness.NONROOT_UID, harness.NONROOT_GID)
        self.standin_log = tempfile.mktemp(prefix="dzv-standin-", suffix=".log", dir="/tmp")
        self.standin_state = tempfile.mkdtemp(prefix="dzv-standin-state-", dir="/tmp")
        os.chmod(self.standin_state, 0o777)
        self.answers = os.path.join("/tmp", "dzv-answers-%d.xml" % os.getpid())
        answer_file(self.answers, self.base, self.log_dir, packages=self.packages)
        for p in (self.base, self.log_dir, self.registry, self.standin_log, self.standin_state,
                  os.path.join(self.home, "var")):
            self.addCleanup(lambda p=p: shutil.rmtree(p, True) if os.path.isdir(p) else
                            (os.path.exists(p) and os.remove(p)))
        self.addCleanup(shutil.rmtree, self.medium, True)
        if not self.as_root:
            subprocess.run(["chown", "-R", "%d:%d" % (harness.NONROOT_UID, harness.NONROOT_GID), self.medium],
                           check=True)

    def env(self, **more):
        e = {"NL_MEDIA_DIR": self.medium, "DZV_STANDIN_LOG": self.standin_log,
             "DZV_STANDIN_STATE": self.standin_state}
        with open(os.path.join(self.medium, "launcher.env")) as f:
            lines = f.read().splitlines()
        for line in lines:
            line = line.strip()
            if "=" in line and not line.startswith(("#", "export", "NL_MEDIA_DIR", "DZV_")):
                k, v = line.split("=", 1)
                e[k] = v.strip("'")
        e.update(more)
        return e

    def install(self, answers=None, timeout=300, **env):
        return harness.run([self.binary, "install", "-silent", "-p", answers or self.answers], cwd=self.medium,
                           env=self.env(**env), as_root=self.as_root, timeout=timeout)

    def popen_install(self, answers=None):
        base = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8", "HOME": self.home}
        base.update(self.env())
        cmd = [self.binary, "install", "-silent", "-p", answers or self.answers]
        if not self.as_root:
            cmd = ["setpriv", "--reuid=%d" % harness.NONROOT_UID, "--regid=%d" % harness.NONROOT_GID,
                   "--clear-groups", "--"] + cmd
        return subprocess.Popen(cmd, cwd=self.medium, env=base, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)

    # ---- what an install made ----
    def instance_dir(self, instance="Instance001"):
        return os.path.join(self.registry, "Orvane", instance)

    def install_dir(self, instance="Instance001"):
        return read_properties(os.path.join(self.instance_dir(instance), "Base", ".properties")).get("dORVANEHOME")

    def all_logs(self):
        text = ""
        for root in (self.log_dir, "/var/log/.ovsetup", os.path.join(self.home, "var")):
            for dirpath, _, files in os.walk(root):
                for n in files:
                    try:
                        with open(os.path.join(dirpath, n), errors="replace") as f:
                            text += f.read()
                    except OSError:
                        pass
        return text

    def log_tail(self, lines=40):
        """The end of the newest install.log, for failure messages."""
        newest, when = None, 0
        for root in (self.log_dir, "/var/log/.ovsetup", os.path.join(self.home, "tmp")):
            for dirpath, _, files in os.walk(root):
                for n in files:
                    if n.endswith(".log") and "dbg" not in n:
                        p = os.path.join(dirpath, n)
                        if os.path.getmtime(p) >= when:
                            newest, when = p, os.path.getmtime(p)
        if not newest:
            return "(no install.log)"
        with open(newest, errors="replace") as f:
            return newest + ":\n" + "".join(f.readlines()[-lines:])

    def check_installed(self, instance="Instance001"):
        inst_dir = self.install_dir(instance)
        self.assertTrue(inst_dir, "no install directory recorded")
        self.assertTrue(inst_dir.startswith(self.base + "/"), inst_dir)
        client = read_properties(os.path.join(self.instance_dir(instance), "Base", ".properties"))
        # registry values of the manifest
        reg = self.manifest["registry"]
        client_name = "e2eclient"
        for key, values in reg.items():
            key = key.replace("{CLIENT}", client_name)
            props = read_properties(os.path.join(self.instance_dir(instance), key, ".properties"))
            for name, value in values.items():
                self.assertEqual(props.get(name), value.replace("{INSTALL_DIR}", inst_dir),
                                 "%s/%s" % (key, name))
        # files
        for f in self.manifest["files"]:
            path = os.path.join(inst_dir, f["path"])
            if f["origin"] in ("tarinfo", "template-output"):
                self.assertTrue(os.path.exists(path), path)
                continue
            self.assertTrue(os.path.isfile(path), path)
            if f.get("crc"):
                self.assertEqual(jamcrc_file(path), f.get("final_crc", f["crc"]), path)
        for rel in self.manifest["removed_after_install"]:
            self.assertFalse(os.path.exists(os.path.join(inst_dir, rel)), rel)
        # templates name the release and the build
        version = self.manifest["version"]
        for f in self.manifest["files"]:
            if f["origin"] == "template-output" and not f.get("standin"):
                with open(os.path.join(inst_dir, f["path"])) as fh:
                    self.assertIn("Release=%s build %s\n" % (version["VERSION"], version["BUILD"]), fh.read(),
                                  f["path"])
        # the installed branding files hold the chosen brand's details
        for rel in ("installer/branding", "branding"):
            self.assertEqual(read_branding(os.path.join(inst_dir, rel)), self.manifest["brand"], rel)
        self.assertTrue(os.path.isfile(os.path.join(inst_dir, "installer", "pkginfo")))
        # values files naming a secret are never readable by others
        for dirpath, _, files in os.walk(self.instance_dir(instance)):
            if ".properties" in files:
                p = os.path.join(dirpath, ".properties")
                with open(p) as fh:
                    names = [l.split()[0] for l in fh if l.split()]
                if any(n[:1] == "p" and n[1:2].isupper() for n in names):
                    self.assertEqual(file_mode(p) & 0o117, 0, "%s %o" % (p, file_mode(p)))
        for name in ("Base", "AppAgent", "MediaAgent"):
            if os.path.isdir(os.path.join(inst_dir, name + "64")):
                self.assertTrue(os.path.islink(os.path.join(inst_dir, name)), name)
        # the navigator: install record, no resume file
        self.assertTrue(os.path.isfile(os.path.join(inst_dir, "installer", "install.xml")))
        self.assertFalse(os.path.exists(os.path.join(self.instance_dir(instance), "install.xml")))
        del client


class FreshInstallRoot(InstallBase):
    def test_fresh_install_then_checkcrc(self):
        r = self.install()
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        self.check_installed()
        logs = self.all_logs()
        self.assertIn("Install completed successfully", logs)
        # the services were started through the product's service script
        with open(self.standin_log) as f:
            calls = f.read()
        self.assertRegex(calls, r"Orvane\t.*start")
        # the secret of the answer file is nowhere in clear
        for root in (self.log_dir, "/var/log/.ovsetup", self.registry, self.install_dir()):
            for dirpath, _, files in os.walk(root):
                for n in files:
                    p = os.path.join(dirpath, n)
                    if os.path.islink(p):
                        continue
                    with open(p, "rb") as fh:
                        self.assertNotIn(SECRET.encode(), fh.read(), p)
        # checkcrc on the new instance
        c = harness.run([self.binary, "checkcrc", "-i", "Instance001"], cwd=self.medium, env=self.env(),
                        as_root=self.as_root)
        self.assertEqual(c.code, 0, c)
        self.assertIn("Checksum verification succeeded", c.out)

    def test_second_instance_refused_unless_allowed(self):
        self.assertEqual(self.install().code, 0)
        r = self.install()
        self.assertEqual(r.code, 255, r)
        self.assertIn("An instance of software already exists. Set installFlags/allowMultipleInstances to 1 to "
                      "allow multiple instances", r.out)
        self.assertFalse(os.path.exists(self.instance_dir("Instance002")))
        answer_file(self.answers, self.base, self.log_dir, packages=self.packages,
                    extra_flags='allowMultipleInstances="1"')
        r = self.install()
        self.assertEqual(r.code, 0, r)
        self.assertNotEqual(self.install_dir("Instance002"), self.install_dir("Instance001"))
        self.check_installed("Instance002")


class FreshInstallUser(FreshInstallRoot):
    as_root = False

    def test_second_instance_refused_unless_allowed(self):
        pass  # the same rule; covered as root


class AddPackages(InstallBase):
    package_set = ["1002", "1101", "1118"]

    def test_packages_added_to_an_existing_instance(self):
        answer_file(self.answers, self.base, self.log_dir, packages=["1002"])
        r = self.install()
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        # An instance of an older release still holds the old encryption tool as a file, with its ledger line.
        nlsim = os.path.join(self.install_dir(), "Base", "nlsim")
        with open(nlsim, "w") as f:
            f.write("#!/bin/sh\n")
        ledger = os.path.join(self.instance_dir(), "UpdateBinTransactions", ".properties")
        with open(ledger, "a") as f:
            f.write("%s\tSP20_4011\t0x12345678\n" % nlsim)
        answer_file(self.answers, self.base, self.log_dir, focus="Instance001", packages=["1101", "1118"])
        r = self.install()
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        self.check_installed()
        self.assertFalse(os.path.exists(self.instance_dir("Instance002")))
        self.assertFalse(os.path.lexists(nlsim))
        with open(ledger) as f:
            self.assertNotIn("/nlsim", f.read())


SYSTEM_TOOLS = ("nerolith", "torvale", "nlpkgrm", "nlpkgcheck", "nlpkgchg")


def orvane_template_with_the_console(description):
    """The service control template and the package tools move to the console package, which installs the
    tools of the system's command directory when the file system core is not installed."""
    packages = {p["id"]: p for p in description["packages"]}
    for path in ("Base/Orvane.tmpl", "Base/nlpkgrm"):
        moved = [f for f in packages["1002"]["files"] if f["path"] == path][0]
        packages["1002"]["files"].remove(moved)
        packages["1118"]["files"].append(moved)
    for name in ("nlpkgcheck", "nlpkgchg"):
        packages["1118"]["files"].append({"path": "Base/" + name, "kind": "plain", "text": "#!/bin/sh\nexit 0\n",
                                          "file_type": "TEXTEXEC"})


class BrandScripts(InstallBase):
    package_set = ["1118"]
    description_edit = orvane_template_with_the_console

    def test_brand_scripts_are_installed(self):
        for name in SYSTEM_TOOLS:
            system = os.path.join("/usr/bin", name)
            self.assertFalse(os.path.lexists(system), system)
            self.addCleanup(lambda p=system: os.path.lexists(p) and os.remove(p))
        r = self.install()
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        self.check_installed()
        base = os.path.join(self.install_dir(), "Base")
        with open(os.path.join(base, "Orvane"), "rb") as f:
            script = f.read()
        # the brand's script name and, for the maker's brand, both fixed names
        for name in ("nerolith", "torvale"):
            with open(os.path.join(base, name), "rb") as f:
                self.assertEqual(f.read(), script, name)
            system = os.path.join("/usr/bin", name)
            if self.as_root:
                with open(system, "rb") as f:
                    self.assertEqual(f.read(), script, system)
                self.assertEqual(file_mode(system), 0o755, system)
            else:
                self.assertFalse(os.path.lexists(system), system)
        self.assertNotIn("not available in this build", self.all_logs())


class BrandScriptsUser(BrandScripts):
    as_root = False


class AddToCoreAlone(InstallBase):
    """An instance of the core package alone has its job results directory in a real AppAgent; the media
    agent added later needs AppAgent to be the link to AppAgent64."""
    package_set = ["1002", "1301"]

    def test_media_agent_added_to_an_instance_of_the_core_alone(self):
        answer_file(self.answers, self.base, self.log_dir, packages=["1002"])
        r = self.install()
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        inst = self.install_dir()
        jobs = os.path.join(inst, "AppAgent", "jobResults")
        with open(os.path.join(jobs, "job-1.log"), "w") as f:
            f.write("results of a job\n")
        answer_file(self.answers, self.base, self.log_dir, focus="Instance001", packages=["1301"])
        r = self.install()
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        self.check_installed()
        self.assertEqual(os.readlink(os.path.join(inst, "AppAgent")), "AppAgent64")
        with open(os.path.join(jobs, "job-1.log")) as f:
            self.assertEqual(f.read(), "results of a job\n")

    def test_failed_addition_says_so_on_the_console(self):
        """A group member's own AppAgent is not the install's: adding the media agent is refused, and the
        console says why (and, for a push job, gives the job status on the last line)."""
        answer_file(self.answers, self.base, self.log_dir, packages=["1002"])
        self.assertEqual(self.install().code, 0)
        inst = self.install_dir()
        app = os.path.join(inst, "AppAgent")
        shutil.rmtree(app)
        os.makedirs(app)
        with open(os.path.join(app, "notes.txt"), "w") as f:
            f.write("not the installer's\n")
        refusal = "%s directory exists and is not a link" % app
        for job_id in (None, "4242"):
            os.chown(app, harness.NONROOT_UID, harness.NONROOT_GID)  # the failed run's permission pass took it
            answer_file(self.answers, self.base, self.log_dir, focus="Instance001", packages=["1301"])
            if job_id:
                with open(self.answers) as f:
                    text = f.read().replace('Focus="Instance001"', 'Focus="Instance001" JobID="%s"' % job_id, 1)
                with open(self.answers, "w") as f:
                    f.write(text)
            r = self.install()
            self.assertEqual(r.code, 255, r)
            self.assertIn(refusal, r.out)
            self.assertIn("Please see the log file", r.out)
            if job_id:
                self.assertRegex(r.out.splitlines()[-1], r"^\*\*\*SETUP_ERROR: \|\d+\|$")
            else:
                self.assertNotIn("SETUP_ERROR", r.out)
            with open(os.path.join(app, "notes.txt")) as f:
                self.assertEqual(f.read(), "not the installer's\n")
            self.assertFalse(os.path.exists(os.path.join(inst, "AppAgent64")))


class Rollback(InstallBase):
    defects = ("missing-file",)

    def test_failed_install_is_rolled_back_keeping_what_was_there(self):
        # an unrelated directory beside the chosen install directory
        os.makedirs(os.path.join(self.base, "unrelated"))
        with open(os.path.join(self.base, "unrelated", "keep.txt"), "w") as f:
            f.write("mine\n")
        if not self.as_root:
            subprocess.run(["chown", "-R", "%d:%d" % (harness.NONROOT_UID, harness.NONROOT_GID), self.base],
                           check=True)
        # a binary of the medium is missing: the copy fails before any package record is written
        r = self.install()
        self.assertEqual(r.code, 255, r)
        self.assertIn("***SETUP_ERROR", r.out)
        self.assertTrue(os.path.isfile(os.path.join(self.base, "unrelated", "keep.txt")))
        self.assertFalse(os.path.exists(self.instance_dir()))
        self.assertEqual(sorted(os.listdir(self.base)), ["unrelated"])


class EscapingArchive(InstallBase):
    defects = ("escaping-archive",)

    def test_escaping_archive_refused_nothing_outside(self):
        with open("/etc/passwd", "rb") as f:
            passwd = f.read()
        r = self.install()
        self.assertEqual(r.code, 255, r)
        for root in ("/tmp", "/opt", "/etc", "/var/log", self.home):
            for dirpath, _, files in os.walk(root):
                for n in files:
                    self.assertFalse(n.startswith("dzv-escaped"), os.path.join(dirpath, n))
        with open("/etc/passwd", "rb") as f:
            self.assertEqual(f.read(), passwd)
        self.assertFalse(os.path.exists(self.instance_dir()))


class Resume(InstallBase):
    extra_media_args = ("--payload-mib", "24", "--files", "240")

    def resume_file(self):
        return os.path.join(self.instance_dir(), "install.xml")

    def completed_records(self):
        try:
            with open(self.resume_file()) as f:
                text = f.read()
        except OSError:
            return None
        start = text.find("<installBinaries")
        end = text.find("</installBinaries>")
        if start < 0 or end < 0:
            return None
        return text[start:end].count('stepComplete="True"')

    @staticmethod
    def files_below(root):
        return sum(len(files) for _, _, files in os.walk(root))

    def install_log(self):
        text = ""
        for dirpath, _, files in os.walk(self.log_dir):
            if "install.log" in files:
                with open(os.path.join(dirpath, "install.log"), errors="replace") as f:
                    text += f.read()
        return text

    def finished_registry_records(self):
        try:
            with open(self.resume_file()) as f:
                text = f.read()
        except OSError:
            return set()
        import re
        return set(re.findall(r'<registry Id="(\d+)"[^>]*stepComplete="True"', text))

    def test_resume_after_kills(self):
        """Kill the install at successive points (while copying and after each record), run it again on the
        unfinished instance each time, and check the result is that of an uninterrupted install."""
        answers_resume = self.answers + ".resume"
        answer_file(answers_resume, self.base, self.log_dir, focus="Instance001", packages=self.packages)
        kills_mid_install = 0
        checkpoints = []
        target = 0
        for attempt in range(30):
            p = self.popen_install(answers_resume if attempt else None)
            deadline = time.time() + 120
            killed = False
            while p.poll() is None and time.time() < deadline:
                done = self.completed_records()
                # the first kill lands in the middle of the copy, the later ones after each record
                ready = self.files_below(self.base) >= 60 if attempt == 0 else (done is not None and done >= target)
                if ready:
                    os.killpg(p.pid, signal.SIGKILL)
                    killed = True
                    break
                time.sleep(0.002)
            p.wait(timeout=60)
            if not killed:
                break  # the run finished before the next kill point
            kills_mid_install += 1
            if attempt == 0:
                self.assertIsNotNone(self.completed_records(), "the first kill came before the installation")
                self.assertEqual(self.completed_records(), 0, "the first kill came after the copy")
            checkpoints.append((len(self.install_log()), self.finished_registry_records()))
            target = (self.completed_records() or 0) + 1
        else:
            self.fail("the install never finished")
        self.assertGreaterEqual(kills_mid_install, 3)
        if p.returncode != 0 or os.path.exists(self.resume_file()):
            r = self.install(answers_resume)
            self.assertEqual(r.code, 0, r)
        self.check_installed()
        # a record finished before a kill is not run again by a later run
        log = self.install_log()
        for offset, finished in checkpoints:
            for pkg in finished:
                self.assertNotIn("Creating registry records of package %s" % pkg, log[offset:], pkg)

    # ---- random kills: the end state of a resumed install is that of an uninterrupted one ----
    # Registry values that legitimately differ between two installs: times. The value names stay compared.
    TIME_VALUES = {(".", "nTimeInstalledAs110")}
    # The change ledger: one value per touched path, its value the times of the changes. A killed run's
    # change list is lost (it is saved at the end of a run), so after a kill the ledger may lack paths,
    # never hold others.
    LEDGER_KEY = "Installer/Access"
    # The client's password is drawn at random by every install: compared as present.
    SECRET_VALUES = {("Session", "pCntInfo")}
    # The install record (the navigator document of the run that finished the install) tells that run's walk,
    # a resumed one included: its content is not compared. A run on a finished instance keeps the earlier record
    # beside the new one (install.xml.<process id>).
    RECORD = "installer/install.xml"
    # Install-tree files whose content is a time.
    TIME_FILES = {"GUI/Timestamp.txt"}
    # Install-tree files that hold the random client password (see SECRET_VALUES) in this attribute.
    SECRET_ATTRIBUTES = {"Base64/PreImageModeFile.xml": "clientPassword"}

    def registry_state(self):
        """Every value of the instance's registry tree, and every other file there by checksum."""
        state = {}
        root = self.instance_dir()
        for dirpath, _, files in os.walk(root):
            key = os.path.relpath(dirpath, root)
            for n in files:
                p = os.path.join(dirpath, n)
                if n != ".properties":
                    state[(key, "file:" + n)] = sha256_file(p)
                    continue
                with open(p) as f:
                    lines = [line.split(None, 1) for line in f.read().splitlines() if line.strip()]
                for fields in lines:
                    # fields are separated by blanks or tabs: the registry reads them alike
                    name, value = fields[0], " ".join(fields[1].split()) if len(fields) > 1 else ""
                    if key == self.LEDGER_KEY or (key, name) in self.TIME_VALUES:
                        value = "<time>"
                    elif (key, name) in self.SECRET_VALUES:
                        value = "<secret>" if value else ""
                    state[(key, name)] = value
        return state

    def install_tree_state(self):
        """Paths, file types, owners, modes and checksums of the install tree (not followed through links)."""
        state = {}
        for dirpath, dirnames, files in os.walk(self.base):
            for n in dirnames + files:
                p = os.path.join(dirpath, n)
                rel = os.path.relpath(p, self.base)
                st = os.lstat(p)
                kind = stat.S_IFMT(st.st_mode)
                if stat.S_ISLNK(st.st_mode):
                    what = "-> " + os.readlink(p)
                elif stat.S_ISREG(st.st_mode):
                    what = sha256_file(p)
                    if re.search(r"/%s(\.\d+)?$" % re.escape(self.RECORD), rel):
                        if rel.endswith(self.RECORD):
                            what = "<record>"
                        else:
                            continue
                    if any(rel.endswith("/" + t) for t in self.TIME_FILES):
                        what = "<time>"
                    for name, attribute in self.SECRET_ATTRIBUTES.items():
                        if rel.endswith("/" + name):
                            with open(p, "rb") as f:
                                text = re.sub(rb'%s="[^"]*"' % attribute.encode(), b"", f.read())
                            what = hashlib.sha256(text).hexdigest()
                else:
                    what = ""
                state[rel] = (kind, oct(stat.S_IMODE(st.st_mode)), st.st_uid, st.st_gid, what)
        return state

    def end_state(self):
        return {"registry": self.registry_state(), "tree": self.install_tree_state(),
                "resume file": os.path.exists(self.resume_file())}

    def made_elsewhere(self):
        """What the install made outside its install, log and registry trees, as its change ledger lists it."""
        inside = tuple(d.rstrip("/") + "/" for d in (self.base, self.log_dir, self.registry))
        return sorted(name for (key, name) in self.registry_state()
                      if key == self.LEDGER_KEY and not name.startswith(inside))

    def forget_install(self, elsewhere):
        """Back to a machine without the instance (between trials)."""
        for p in (self.base, self.log_dir, self.registry, "/var/log/.ovsetup", self.standin_state):
            shutil.rmtree(p, ignore_errors=True)
        os.makedirs(self.standin_state)
        os.chmod(self.standin_state, 0o777)
        for p in elsewhere:
            if p.endswith("/"):
                shutil.rmtree(p, ignore_errors=True)
            elif os.path.lexists(p):
                os.remove(p)
        for p in glob.glob(os.path.join(self.medium, "unix_install_*.xml")):
            os.remove(p)

    def log_text(self):
        p = os.path.join(self.log_dir, "nerolith", "Log_Files", "install.log")
        try:
            with open(p, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def run_killed(self, answers, when):
        """Starts an install and kills it (SIGKILL, whole process group) once when() is true; returns whether
        the kill landed before the run ended by itself."""
        p = self.popen_install(answers)
        start = time.time()
        killed = False
        while p.poll() is None and time.time() - start < 120:
            if when(time.time() - start):
                os.killpg(p.pid, signal.SIGKILL)
                killed = True
                break
            time.sleep(0.0005)
        p.wait(timeout=60)
        return killed and p.returncode == -signal.SIGKILL

    def test_random_kills_end_as_an_uninterrupted_install(self):
        """An uninterrupted install, then trials that each kill the install at a random moment (some in the
        middle of the copy, some in the permission pass, some at a random time, some a second time while
        resuming), finish it by running it again on the instance, and compare the exit status, the whole
        registry tree and the install tree with the uninterrupted install. DZV_RESUME_SEED replays a run."""
        import random
        self.maxDiff = None
        seed = int(os.environ.get("DZV_RESUME_SEED", str(int(time.time() * 1000) % 1000000)))
        trials = int(os.environ.get("DZV_RESUME_TRIALS", "30"))
        print("\nrandom-kill resume: seed %d (replay with DZV_RESUME_SEED=%d)" % (seed, seed), file=sys.stderr)
        rng = random.Random(seed)
        answers_resume = self.answers + ".resume"
        answer_file(answers_resume, self.base, self.log_dir, focus="Instance001", packages=self.packages)

        started = time.time()
        ref = self.install(timeout=60)
        duration = time.time() - started
        self.assertEqual(ref.code, 0, "%r\n%s" % (ref, self.log_tail()))
        reference = self.end_state()
        self.assertIn((".", "nTimeInstalledAs110"), reference["registry"])
        files_total = self.files_below(self.base)
        elsewhere = self.made_elsewhere()

        def mid_copy(n):
            return lambda t: self.files_below(self.base) >= n

        def in_log(text, delay):
            seen = []

            def when(t):
                if not seen and text in self.log_text():
                    seen.append(t)
                return bool(seen) and t >= seen[0] + delay
            return when

        kinds = ["copy", "permissions", "time"]
        landed = {}
        ledger_lost = 0
        for trial in range(trials):
            self.forget_install(elsewhere)
            kind = kinds[trial % len(kinds)]
            if kind == "copy":
                when = mid_copy(rng.randint(1, files_total))
            elif kind == "permissions":
                when = in_log("Adjusting modes and permissions", rng.uniform(0, 0.002))
            else:
                at = rng.uniform(0, duration * 1.2)
                when = lambda t, at=at: t >= at
            killed = [self.run_killed(None, when)]
            if rng.random() < 0.3:
                # the resumed run is killed too
                at = rng.uniform(0, duration * 1.2)
                killed.append(self.run_killed(answers_resume, lambda t, at=at: t >= at))
            landed[kind] = landed.get(kind, 0) + killed.count(True)
            r = self.install(answers_resume, timeout=60)
            what = "trial %d (%s, killed %s, seed %d)" % (trial, kind, killed, seed)
            self.assertEqual(r.code, ref.code, "%s: %r\n%s" % (what, r, self.log_tail()))
            state = self.end_state()
            for part in ("registry", "tree"):
                diff = {k: (reference[part].get(k), state[part].get(k))
                        for k in set(reference[part]) | set(state[part])
                        if reference[part].get(k) != state[part].get(k)}
                if part == "registry":
                    lost = [k for k, (ref_value, value) in diff.items()
                            if k[0] == self.LEDGER_KEY and value is None and True in killed]
                    for k in lost:
                        del diff[k]
                    ledger_lost += len(lost)
                self.assertEqual(diff, {}, "%s: %s differs from the uninterrupted install (reference, resumed)"
                                 % (what, part))
            self.assertFalse(state["resume file"], what)
        print("random-kill resume: %d trials, kills landed %s, uninterrupted install %.2fs, change-ledger "
              "entries lost with killed runs %d" % (trials, landed, duration, ledger_lost), file=sys.stderr)


if __name__ == "__main__":
    import unittest
    unittest.main()
