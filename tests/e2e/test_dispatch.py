"""The command-line dispatcher: sub-command choice, option errors, the checks
made before any wizard starts, the install log and the failure of a silent
install whose wizard cannot run."""
import glob
import os
import re
import time
import unittest

import harness

LOG_RECORD = re.compile(r"^\d+ \d+ \d\d/\d\d \d\d:\d\d:\d\d (\S+\s*) (.*)$")


class DispatchBase(harness.SandboxTest):
    as_root = True

    def setUp(self):
        super().setUp()
        # The installer directory's Temp folder must be writable by the run's user.
        temp = os.path.join(self.installer.root, "Temp")
        os.makedirs(temp, exist_ok=True)
        os.chmod(temp, 0o1777)
        self.home = "/root" if self.as_root else harness.nonroot_home()
        self.registry = "/etc/NeroLithRegistry" if self.as_root else os.path.join(self.home, "NeroLithRegistry")
        self.log_root = ("/var/log/.ovsetup/logs" if self.as_root
                         else os.path.join(self.home, "tmp/.ovsetup_/logs"))
        self.addCleanup(self._cleanup)

    def _cleanup(self):
        import shutil
        for p in (self.registry, self.log_root):
            shutil.rmtree(p, ignore_errors=True)

    def run_dzv(self, *args, env=None):
        return self.dzv(*args, env=env, as_root=self.as_root)

    def make_instances(self, *names, npkg_lines=None):
        orvane = os.path.join(self.registry, "Orvane")
        for n in names:
            os.makedirs(os.path.join(orvane, n, "Base"), exist_ok=True)
        os.makedirs(orvane, exist_ok=True)
        if npkg_lines is not None:
            with open(os.path.join(orvane, ".properties"), "w") as f:
                f.write("".join(l + "\n" for l in npkg_lines))
        if not self.as_root:
            for dirpath, dirnames, filenames in os.walk(self.registry):
                os.chown(dirpath, harness.NONROOT_UID, harness.NONROOT_GID)
                for fn in filenames:
                    os.chown(os.path.join(dirpath, fn), harness.NONROOT_UID, harness.NONROOT_GID)

    def install_log(self):
        return os.path.join(self.log_root, time.strftime("%Y%m%d"), "install.log")

    # ---- top level -------------------------------------------------------

    def test_help_and_unknown_command(self):
        r = self.run_dzv("-h")
        self.assertEqual(r.code, 0, r)
        self.assertIn("Welcome to Unix deployment", r.out)
        self.assertIn("usage: dodaziveva <command> [<args>]\nFollowing commands are available to use.", r.out)
        self.assertIn("    upgrade/reinstall   Upgrade packages(release/build upgrade or repair)", r.out)
        r = self.run_dzv("reinstall")
        self.assertEqual(r.code, 1, r)
        self.assertIn("Unrecognized command", r.out)
        self.assertIn("Subcommand to run", r.out)
        r = self.run_dzv()
        self.assertEqual(r.code, 2, r)
        self.assertIn("usage:", r.err)
        # Sub-commands are compared in lower case; sub-command help ends with 0.
        r = self.run_dzv("INSTALL", "-h")
        self.assertEqual(r.code, 0, r)
        self.assertIn("Welcome to Unix Installer", r.out)
        self.assertNotIn("-sample-xml SAMPLEXML", r.out)
        self.assertNotIn("-pkgids", r.out)  # hidden

    def test_option_errors_exit_2(self):
        for args in (["install", "-planid", "abc"], ["install", "-fwtype", "3"], ["install", "-para", "x.xml"],
                     ["install", "-p"], ["custompackage", "-pkgs"], ["restartservices", "-h"],
                     ["checkcrc"], ["uninstall", "-retainlogs"]):
            with self.subTest(args=args):
                r = self.run_dzv(*args)
                self.assertEqual(r.code, 2, r)
                self.assertIn("usage:", r.err)

    # ---- nlpkgchg --------------------------------------------------------

    def test_nlpkgchg_checks(self):
        for perm, code, msg in (("650", 255, "Error: root user needs full permissions."),
                                ("778", 255, "Error: Invalid permissions specified"),
                                ("1000", 255, "Error: Invalid permissions specified")):
            with self.subTest(perm=perm):
                r = self.run_dzv("nlpkgchg", "-i", "Instance001", "-p", perm)
                self.assertEqual(r.code, code, r)
                self.assertIn(msg, r.out)
        # 750 passes the check; the configuration itself then runs (and fails
        # in this build with a logged reason and status 1).
        r = self.run_dzv("nlpkgchg", "-i", "Instance001", "-p", "750", "-g", "root")
        self.assertNotIn("Error:", r.out)
        self.assertEqual(r.code, 1, r)
        self.assertIn("Unable to complete configuration due to", r.out)
        r = self.run_dzv("nlpkgchg", "-i", "Instance001", "-g", "no_such_group_x")
        self.assertEqual(r.code, 1, r)
        self.assertIn("Error: Unable to find group no_such_group_x,please provide a valid group name", r.out)

    def test_instance_checks_of_direct_commands(self):
        self.make_instances("Instance001")
        r = self.run_dzv("restartservices", "-vm", "Instance009")
        self.assertEqual(r.code, 1, r)
        self.assertIn("Invalid instance argument: Instance009", r.out)
        r = self.run_dzv("checkcrc", "-focus", "Instance009")
        self.assertEqual(r.code, 1, r)
        self.assertIn("Invalid instance specified: Instance009", r.out)
        # Words containing ".txt" never reach the parser.
        r = self.run_dzv("installupdates", "notes.txt", "-x.txt")
        self.assertEqual(r.code, 1, r)
        self.assertIn("Unable to find instance to update", r.out)
        r = self.run_dzv("removeupdates")
        self.assertEqual(r.code, 1, r)

    # ---- uninstall -------------------------------------------------------

    def test_uninstall_targets(self):
        r = self.run_dzv("uninstall", "-instance", "Instance001")
        self.assertEqual(r.code, 255, r)
        self.assertIn("No instances are found on this machine. Exiting.", r.out)

        self.make_instances("Instance001", "Instance002",
                            npkg_lines=["42 Instance001", "42 Instance002", "7 Instance0001", "9 Instance002"])
        r = self.run_dzv("uninstall", "-instance", "Instance005")
        self.assertEqual(r.code, 255, r)
        self.assertIn("Instance Instance005 is not installed on this machine, terminating program", r.out)
        for npkg in ("42", "7", "8"):
            with self.subTest(npkgid=npkg):
                r = self.run_dzv("uninstall", "-npkgid", npkg)
                self.assertEqual(r.code, 255, r)
                self.assertIn("Could not identify the instance for native package ID %s. Registry file "
                              "Orvane/.properties could be corrupted." % npkg, r.out)
        # A known native package id selects its instance; the uninstall of this
        # registry-only instance (no install directory) fails, is logged, and gives status 1.
        r = self.run_dzv("uninstall", "-npkgid", "9")
        self.assertEqual(r.code, 1, r)
        self.assertIn("The install directory of Instance002 is unknown", r.out)
        with open(self.install_log()) as f:
            self.assertIn("Exception in runUninstallTUI:The install directory of Instance002 is unknown", f.read())

    def test_refused_uninstalls_are_never_logged_as_successes(self):
        """cleanup and a push job's uninstall whose uninstall fails (a registry-only instance)."""
        self.make_instances("Instance001")
        r = self.run_dzv("cleanup")
        self.assertEqual(r.code, 1, r)
        self.assertIn("Failed to clean up the instances Instance001", r.out)
        # before an install: the install does not start over the instance that is still there
        r = self.run_dzv("install", "-silent", env={"NL_CLEANUP_EXISTING_INSTANCE": "yes"})
        self.assertEqual(r.code, 1, r)
        self.assertIn("The new instance is not installed.", r.out)
        answers = os.path.join(self.installer.root, "push-uninstall.xml")
        with open(answers, "w") as f:
            f.write('<NLInstallManager_ClientSetup Focus="Instance001" JobID="4711"/>')
        os.chmod(answers, 0o644)
        r = self.run_dzv("uninstall", "-p", answers)
        self.assertNotEqual(r.code, 0, r)
        with open(self.install_log()) as f:
            log = f.read()
        self.assertNotIn("Successfully cleaned up all instances", log)
        self.assertNotIn("Uninstall job completed successfully", log)
        self.assertIn("Uninstall job failed with status 1140850904", log)

    # ---- answer file, log, secrets, silent install -----------------------

    def test_malformed_answer_file(self):
        bad = os.path.join(self.installer.root, "bad.xml")
        with open(bad, "w") as f:
            f.write("<SetupRequest Focus='New'><clientComposition>")
        os.chmod(bad, 0o644)
        r = self.run_dzv("install", "-p", bad)
        self.assertEqual(r.code, 255, r)
        self.assertIn("Failed to parse the input XML file", r.out)

    def test_log_format_and_header(self):
        r = self.run_dzv("install", "-silent")
        path = self.install_log()
        self.assertTrue(os.path.isfile(path), r)
        with open(path) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "*" * 79)
        end = lines.index("*" * 79, 1)
        self.assertTrue(all(l.startswith("*") for l in lines[:end + 1]))
        self.assertTrue(any(l.startswith("* MACHINE name : ") for l in lines[:end]))
        records = lines[end + 1:]
        self.assertTrue(records)
        m = LOG_RECORD.match(records[0])
        self.assertIsNotNone(m, records[0])
        self.assertEqual(m.group(1), "### ")

    def test_secret_never_logged(self):
        r = self.run_dzv("install", "-silent", "-fleetzonepassword", "S3cr3tValue", "-saPassword", "Sa-S3cr3t9",
                         "-authcode", "AUTHC0DE77")
        self.assertNotEqual(r.code, 0, r)
        found = []
        # A checkout under /tmp holds this very file: the sources and the build are not the run's output.
        own = tuple(os.path.realpath(d) + os.sep for d in
                    (os.environ.get("DZV_SOURCE_DIR", ""), os.path.dirname(os.environ.get("DZV_BINARY", ""))) if d)
        for root in ("/var/log", "/tmp", self.home):
            for p in glob.glob(os.path.join(root, "**", "*"), recursive=True):
                if (os.path.isfile(p) and not p.startswith(self.installer.root) and "dzv-etc" not in p
                        and not os.path.realpath(p).startswith(own)):
                    try:
                        with open(p, "rb") as f:
                            data = f.read()
                    except OSError:
                        continue
                    for secret in (b"S3cr3tValue", b"Sa-S3cr3t9", b"AUTHC0DE77"):
                        if secret in data:
                            found.append((p, secret))
        self.assertEqual(found, [])
        with open(self.install_log()) as f:
            self.assertIn("-fleetzonepassword ******", f.read())

    def test_silent_install_without_a_medium_fails(self):
        r = self.run_dzv("install", "-silent")
        self.assertEqual(r.code, 255, r)
        self.assertIn("Input answers XML file is not provided, use default install parameters", r.out)
        self.assertNotIn("SETUP_ERROR", r.out)  # not a push job
        with open(self.install_log()) as f:
            log = f.read()
        # the installer directory holds no package catalogue
        self.assertIn("Exception in runInstallTUI:", log)
        self.assertIn("pkg.xml", log)
        self.assertIn("Installation failed", log)
        self.assertNotIn("Install completed successfully", log)

    def test_failed_push_jobs_print_setup_error_once(self):
        answers = os.path.join(self.installer.root, "push.xml")
        with open(answers, "w") as f:
            f.write('<SetupRequest Focus="New" JobID="4711"/>')
        os.chmod(answers, 0o644)
        for extra in ([], ["-jobid", "SEEDING"]):
            with self.subTest(extra=extra):
                r = self.run_dzv("install", "-silent", "-p", answers, *extra)
                self.assertEqual(r.code, 255, r)
                self.assertEqual(r.out.count("***SETUP_ERROR: |1140850839|"), 1, r)
        with open(self.install_log()) as f:
            self.assertRegex(f.read(), r"\n\d+ \d+ \S+ \S+ 4711 Is push install job:True\n")

    def test_sample_registration_request(self):
        medium = os.path.join("/tmp", "dzv-sample-medium-%s" % ("root" if self.as_root else "user"))
        import shutil
        import subprocess
        import xml.etree.ElementTree as ET
        shutil.rmtree(medium, ignore_errors=True)
        subprocess.run(["python3", os.path.join(harness.SOURCE_DIR, "tools/testmedia/mkmedia.py"), "--out", medium],
                       check=True, capture_output=True)
        self.addCleanup(shutil.rmtree, medium, True)
        for dirpath, dirnames, filenames in os.walk(medium):
            os.chmod(dirpath, 0o755)
        env = {"NL_MEDIA_DIR": medium, "BINARYSET_ID": "17", "UPDATEOS_ID": "linux-x8664"}
        r = self.run_dzv("install", "-sample-xml", "-pkgids", "1101", env=env)
        self.assertEqual(r.code, 0, r)
        root = ET.fromstring(r.out)
        self.assertIn("NLInstallManager_ClientSetup", root.tag + r.out)


class DispatchAsRoot(DispatchBase):
    as_root = True


class DispatchAsNonRoot(DispatchBase):
    as_root = False


del DispatchBase

if __name__ == "__main__":
    unittest.main()
