"""The stand-ins of the product's programs: log lines, answers, exit codes."""
import os
import shutil
import stat
import subprocess
import unittest
import xml.etree.ElementTree as ET

from support import TempDirs
import testmedia
from testmedia import standins

def read_text(path):
    with open(path) as f:
        return f.read()


SHELLS = [s for s in ("/bin/sh", "/bin/dash", "/bin/bash") if os.path.exists(s)]


class StandinTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = TempDirs()
        cls.medium = cls.tmp.make()
        cls.manifest = testmedia.build(testmedia.default_description(), cls.medium)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def setUp(self):
        self.work = self.tmp.make()
        self.log = os.path.join(self.work, "standin.log")
        self.state = os.path.join(self.work, "state")
        self.install = os.path.join(self.work, "install")
        self.reg = os.path.join(self.work, "reg")
        os.makedirs(os.path.join(self.install, "Base"))
        # install the stand-ins the way an install would: copies, and Orvane from its template
        for path, name in self.manifest["standins"]["programs"].items():
            src = os.path.join(self.medium, name) if path.startswith("installer/") else \
                os.path.join(self.medium, "linux-x8664", path)
            if name == "Orvane":
                text = read_text(os.path.join(self.medium, "linux-x8664", "Base/Orvane.tmpl"))
                text = testmedia.render_template(text, {"INSTANCE": "Instance001", "NLREG": self.reg,
                                                        "INSDIR": self.install})
                dest = os.path.join(self.install, "Base", "Orvane")
                with open(dest, "w") as f:
                    f.write(text)
            else:
                dest = os.path.join(self.install, path)
                os.makedirs(os.path.dirname(dest), exist_ok=True)
                shutil.copy(src, dest)
            os.chmod(dest, 0o755)

    def run_standin(self, rel, *args, env=None, shell=None):
        e = {"PATH": "/usr/bin:/bin", "DZV_STANDIN_LOG": self.log, "DZV_STANDIN_STATE": self.state}
        e.update(env or {})
        cmd = ([shell] if shell else []) + [os.path.join(self.install, rel)] + list(args)
        return subprocess.run(cmd, capture_output=True, text=True, env=e, timeout=30)

    def log_lines(self):
        with open(self.log) as f:
            return [l.rstrip("\n").split("\t") for l in f]

    def test_every_standin_is_valid_sh_and_executable(self):
        for name in standins.NAMES:
            for sh in SHELLS:
                r = subprocess.run([sh, "-n", "-c", standins.script(name)], capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, "%s under %s: %s" % (name, sh, r.stderr))
        for path in self.manifest["standins"]["programs"]:
            self.assertTrue(os.stat(os.path.join(self.install, path)).st_mode & stat.S_IXUSR, path)

    def test_log_line_is_name_and_tab_separated_arguments(self):
        r = self.run_standin("Base/nlpkgrm", "-i", "Instance001", "two words", "")
        self.assertEqual(r.returncode, 0)
        self.run_standin("installer/detect", "-isvalid", "1121")
        self.assertEqual(self.log_lines(), [["nlpkgrm", "-i", "Instance001", "two words", ""],
                                            ["detect", "-isvalid", "1121"]])

    def test_fail_switch(self):
        env = {"DZV_STANDIN_FAIL": "detect,svc_ctrl", "DZV_STANDIN_FAIL_CODE": "7"}
        self.assertEqual(self.run_standin("installer/detect", "-isvalid", "1155", env=env).returncode, 7)
        self.assertEqual(self.run_standin("Base/linux_install", "1", env=env).returncode, 0)
        self.assertEqual(len(self.log_lines()), 2)

    def test_services_start_list_status_stop_under_each_shell(self):
        props = os.path.join(self.reg, "Orvane", "Instance001", "Session", ".properties")
        for sh in SHELLS:
            with self.subTest(shell=sh):
                shutil.rmtree(self.state, ignore_errors=True)
                os.makedirs(os.path.dirname(props), exist_ok=True)
                with open(props, "w") as f:
                    f.write("nNLDPORT 8400\nnAutoRegister 1\n")
                run = lambda *a: self.run_standin(*a, shell=sh)  # noqa: E731
                self.assertEqual(run("Base/svc_ctrl", "-focus", "Instance001", "-status").stdout.splitlines()[0], "0")
                self.assertEqual(run("Base/svc_ctrl", "-focus", "Instance001", "-create", "NlMountd",
                                     "/opt/x/MediaAgent/NlMountd").returncode, 0)
                rows = [l for l in run("Base/Orvane", "-focus", "Instance001", "-list").stdout.splitlines()
                        if l.startswith("|")]
                self.assertIn("PID", rows[0])
                self.assertTrue(all(r.split("|")[2] == "N/A" for r in rows[1:]))
                self.assertIn("NlMountd", [r.split("|")[1] for r in rows])
                self.assertEqual(run("Base/Orvane", "-instance", "Instance001", "start").returncode, 0)
                self.assertEqual(run("Base/svc_ctrl", "-focus", "Instance001", "-status").stdout.splitlines()[0],
                                 "100")
                rows = [l for l in run("Base/Orvane", "-focus", "Instance001", "-list").stdout.splitlines()
                        if l.startswith("|")][1:]
                self.assertTrue(all(r.split("|")[2].isdigit() for r in rows))
                with open(props) as f:
                    self.assertEqual(sorted(f.read().splitlines()), ["nAutoRegister 6", "nNLDPORT 8400"])
                self.assertEqual(run("Base/svc_ctrl", "-focus", "Instance001", "-remove", "NlMountd").returncode, 0)
                self.assertEqual(run("Base/Orvane", "-instance", "Instance001", "stop").returncode, 0)
                self.assertEqual(run("Base/svc_ctrl", "-focus", "Instance001", "-status").stdout.splitlines()[0], "0")

    def test_orvane_keeps_the_lines_the_startup_file_edits(self):
        with open(os.path.join(self.install, "Base", "Orvane")) as f:
            lines = f.read().splitlines()
        for prefix in ("# Default-Start: 3 5", "INST_ARG=", "STARTUP_SCRIPT=no"):
            self.assertIn(prefix, lines)
        self.assertFalse(any("@@" in l for l in lines))

    def test_registration_tool(self):
        req = os.path.join(self.work, "simRRinput.xml")
        reply = os.path.join(self.work, "simRRoutput.xml")
        with open(req, "w") as f:
            f.write('<NLInstallManager_ClientSetup><clientComposition><clientInfo><client>'
                    '<clientEntity clientName="client7" hostName="h7"/></client></clientInfo>'
                    '</clientComposition></NLInstallManager_ClientSetup>')
        r = self.run_standin("Base/VUVOvudIzurera", "-input", req, "-output", reply, "-instance", "Instance001",
                             "-enc", "secret")
        self.assertEqual(r.returncode, 0, r.stderr)
        root = ET.parse(reply).getroot()
        self.assertEqual(root.tag, "NLInstallManager_ClientSetup")
        self.assertEqual(root.find("clientComposition/clientError").get("ErrorCode"), "0")
        self.assertEqual(root.find("clientComposition/clientInfo/client/clientEntity").get("clientName"), "client7")
        self.assertEqual(root.find("HubMasterInfo/HubmasterHostInfo").get("hostName"), "hubmaster.example.test")
        r = self.run_standin("Base/VUVOvudIzurera", "-input", req, "-output", reply, "-instance", "Instance001",
                             "-enc", "x", env={"DZV_STANDIN_SIM_ERROR": "67109051"})
        self.assertEqual(ET.parse(reply).getroot().find("clientComposition/clientError").get("ErrorCode"),
                         "67109051")
        self.assertEqual(self.run_standin("Base/VUVOvudIzurera", "-input", req, "-instance", "Instance001",
                                          "-configureRoles").returncode, 4)
        self.assertNotEqual(self.run_standin("Base/VUVOvudIzurera", "-input", req, "-output", reply,
                                             "-enc", "wrong", env={"DZV_STANDIN_SIM_CODE": "right"}).returncode, 0)
        self.assertEqual(self.log_lines()[0][:3], ["VUVOvudIzurera", "-input", req])

    def test_password_round_trip(self):
        enc = os.path.join(self.work, "enc")
        dec = os.path.join(self.work, "dec")
        password = "pa ss\"w'$o`rd;"
        self.assertEqual(self.run_standin("Base/VUVOvudIzurera", "-optype", "100", "-v8", password, "-output",
                                          enc).returncode, 0)
        stored = read_text(enc).strip()
        self.assertNotIn(password, stored)
        self.assertEqual(self.run_standin("Base/VUVOvudIzurera", "-optype", "101", "-enc", stored, "-output",
                                          dec).returncode, 0)
        self.assertEqual(read_text(dec), password)
        self.assertEqual(self.run_standin("Base/VUVOvudIzurera", "-optype", "102").returncode, 0)

    def test_job_status_tool_and_job_check(self):
        tempdir = os.path.join(self.work, "status")
        os.makedirs(tempdir)
        with open(os.path.join(tempdir, "OrvaneSPInfo"), "w") as f:
            f.write("42\n1140850688\nJobType: 1\n")
        r = self.run_standin("Base/UpdateDBPatchInfo", "-instance", "Instance001", "-tempdir", tempdir)
        self.assertEqual(r.returncode, 0)
        with open(self.log + ".OrvaneSPInfo") as f:
            self.assertEqual(f.read(), "42\n1140850688\nJobType: 1\n")
        self.assertEqual(self.run_standin("Base/clientjobstatus").returncode, 0)
        self.assertEqual(self.run_standin("Base/clientjobstatus", env={"DZV_STANDIN_JOBSTATUS": "2"}).returncode, 2)


if __name__ == "__main__":
    unittest.main()
