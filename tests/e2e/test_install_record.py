"""Recording the answers of an interactive install for a custom package, in a
real terminal under tmux: the same walk once as an install and once recorded
(the install task "Create a custom package", the instance number, the tar
archive refused, then declined), with the Novell agent's account and its
password typed on the way; the recorded answer file is 0600, holds the password
only encrypted, and installed silently it gives the same instance as the
interactive install (registry and install tree, times and logs aside)."""
import os
import re
import shutil
import stat
import unittest
import xml.etree.ElementTree as ET

import harness
import test_install
from test_install import InstallBase
from test_install_pkgscreens import INSTALL_COUNTER, INSTALL_KEY, install_encrypt, with_pkgscreen_packages

RECORDED = "/opt/UnixCustomPackage/default.xml"
TAS_SECRET = "Rec-Tas-S3cret"
# The secret names of the answer file (the log's masking list): none may hold a clear value.
SECRET_ATTRIBUTES = ("password", "plainTextPwd", "edgePwd", "clientPassword", "saPassword", "nlidPassword")


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class RecordedInstall(harness.TerminalSession, InstallBase):
    # The file system packages and the Novell agent (its account screen asks a password).
    package_set = ["1002", "1101", "1301", "1118", "1121"]
    description_edit = with_pkgscreen_packages
    # What may differ between two installs of the same answers (times, the random client password, the
    # change ledger, the install record): as the resume test compares them.
    TIME_VALUES = test_install.Resume.TIME_VALUES
    LEDGER_KEY = test_install.Resume.LEDGER_KEY
    SECRET_VALUES = test_install.Resume.SECRET_VALUES
    RECORD = test_install.Resume.RECORD
    TIME_FILES = test_install.Resume.TIME_FILES
    SECRET_ATTRIBUTES = test_install.Resume.SECRET_ATTRIBUTES
    registry_state = test_install.Resume.registry_state
    install_tree_state = test_install.Resume.install_tree_state
    resume_file = test_install.Resume.resume_file
    made_elsewhere = test_install.Resume.made_elsewhere
    forget_install = test_install.Resume.forget_install

    def setUp(self):
        super().setUp()
        self.exit_file = os.path.join("/tmp", "dzv-rec-exit-%d" % os.getpid())
        self.script = os.path.join("/tmp", "dzv-rec-run-%d.sh" % os.getpid())
        for p in (self.exit_file, self.script):
            self.addCleanup(lambda p=p: os.path.exists(p) and os.remove(p))
        self.addCleanup(shutil.rmtree, os.path.dirname(RECORDED), True)
        self.runs = 0

    # ---- terminal ----
    def start(self):
        self.runs += 1
        self.socket = "dzv-rec-%d-%d" % (os.getpid(), self.runs)
        if os.path.exists(self.exit_file):
            os.remove(self.exit_file)
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8", "HOME": self.home,
               "NL_INSTALL_KEY": INSTALL_KEY, "NL_INSTALL_COUNTER": INSTALL_COUNTER}
        env.update(self.env())
        self.start_in_terminal(["./dodaziveva", "install"], self.medium, env)

    def failure_context(self):
        return self.log_tail()

    # ---- the walk, once installing and once recording ----
    def walk(self, record):
        self.wait_for("Brand Selection", "(X) NeroLith")
        self.next_from_single_input(back_shown=False)
        self.wait_for("Welcome to NeroLith")
        self.keys("Enter")
        self.wait_for("Please choose the task to perform", "(X) Install packages on this computer")
        if record:
            self.keys("Down", "Space")
            self.wait_for("(X) Create a custom package")
            self.next_from_single_input()
            shown = self.wait_for("number of the instance", "Instance number: 1")
            # A number outside 1 to 20 is refused on the screen.
            self.keys(*(["BSpace"] * 3))
            self.type("21")
            self.wait_for("Instance number: 21")
            self.keys("Enter")
            self.wait_for("The instance number must be a number from 1 to 20.")
            self.keys("BSpace", "BSpace")
            self.type("1")
            self.wait_for("Instance number: 1")
            self.keys("Enter")
        else:
            self.next_from_single_input()
        self.wait_for("Install Options", "(X) Join an existing management server")
        self.keys("Down", "Space")
        self.wait_for("(X) Select the packages to install")
        self.next_from_single_input()
        self.wait_for("Package Selection", "[ ] File System Core", "[ ] Media Agent")
        self.keys("Space", "Down", "Space", "Down", "Space", "Down", "Space")
        self.wait_for("[X] File System Core", "[X] File System Agent", "[X] Media Agent", "[X] Java Console")
        # The Novell agent: the 10th of the menu, on the list's second page.
        self.keys(*(["Down"] * 6 + ["Space"]))
        self.wait_for("[X] Novell File System Agent")
        self.next_from_single_input(back_shown=False)
        self.wait_for("Laptop Backup", "(X) No")
        self.next_from_single_input()
        self.wait_for("Installation Directory", "Installation directory: /opt")
        self.type(self.base[len("/opt"):])
        self.wait_for("Installation directory: " + self.base)
        self.keys("Enter")
        self.wait_for("Log Directory", "Log directory: /var/log")
        self.type(self.log_dir[len("/var/log"):])
        self.wait_for("Log directory: " + self.log_dir)
        self.keys("Enter")
        self.wait_for("Do you want to assign a UNIX group", "(X) No")
        self.keys("Up", "Space")
        self.wait_for("(X) Yes")
        self.next_from_single_input()
        self.wait_for("Please enter the name of the UNIX group", "UNIX group:")
        self.type("users")
        self.keys("Enter")
        self.wait_for("Access Permissions", "[X] Others: execute")
        self.keys("Down", "Down", "Down", "Down", "Down", "Space")
        self.wait_for("[ ] Others: execute")
        self.keys("Down", "Right", "Enter")
        self.wait_for("Client Host Name", "Client host name: ")
        self.keys("Enter")
        # The client name of a custom package is the machine's (the answer file leaves it out): the default.
        self.wait_for("Client Name", "Client name: ")
        self.keys("Enter")
        self.wait_for("Index Cache Directory")
        self.keys("Enter")
        self.wait_for("File System Agent Account", "User", "Password")
        self.type("oesadmin")
        self.keys("Tab")
        self.type(TAS_SECRET)
        self.wait_for("User: oesadmin")
        self.assertNotIn(TAS_SECRET, self.screen())  # masked
        self.keys("Enter")
        self.wait_for("Global Filters")
        self.next_from_single_input()
        self.wait_for("Management Server", "Management server:", absent=("Back",))
        self.keys("Enter")

    def test_recorded_answers_replayed_give_the_same_instance(self):
        self.maxDiff = None
        # The install, interactively.
        self.start()
        self.walk(record=False)
        self.wait_for("Installation Complete", "Finish", timeout=300, absent=("Quit",))
        self.keys("Enter")
        self.assertEqual(self.exit_status(), 0, self.log_tail())
        self.tmux("kill-server", check=False)
        self.assertTrue(self.install_dir())
        interactive = {"registry": self.registry_state(), "tree": self.install_tree_state()}
        self.forget_install(self.made_elsewhere())

        # The same walk, recorded.
        self.start()
        self.walk(record=True)
        self.wait_for("Custom Package", "create the tar archive", "(X) Yes", timeout=120)
        self.next_from_single_input()
        # (the alert line wraps)
        self.wait_for("The answers were recorded in " + RECORDED, "Building the custom", "is not available")
        # From the button row back up to the choice (at the option it left): No.
        self.keys("Up", "Down", "Space")
        self.wait_for("(X) No")
        self.next_from_single_input()
        self.assertEqual(self.exit_status(), 0, self.log_tail())
        self.tmux("kill-server", check=False)
        # Nothing was installed.
        self.assertFalse(os.path.exists(self.instance_dir()))
        self.assertFalse(os.path.exists(self.base))
        logs = self.all_logs()
        self.assertIn("User choice for Tar file creation: Yes", logs)
        self.assertIn("User choice for Tar file creation: No", logs)
        # The answer file: 0600, no clear secret.
        self.assertEqual(stat.S_IMODE(os.stat(RECORDED).st_mode), 0o600)
        root = ET.parse(RECORDED).getroot()
        self.assertEqual(root.get("Focus"), "Instance001")
        with open(RECORDED) as f:
            self.assertNotIn(TAS_SECRET, f.read())
        account = root.find("clientComposition/components/novellFS/userAccount")
        self.assertEqual(account.get("userName"), "oesadmin")
        self.assertEqual(account.get("encPassword"), install_encrypt(TAS_SECRET))
        for e in root.iter():
            for name in SECRET_ATTRIBUTES:
                self.assertIn(e.get(name, ""), ("",), "%s %s" % (e.tag, name))
            if e.get("encPassword"):
                self.assertTrue(re.fullmatch(r"[0-9a-f]+", e.get("encPassword")), e.get("encPassword"))

        # Replayed silently: the same instance.
        r = self.install(RECORDED, NL_INSTALL_KEY=INSTALL_KEY, NL_INSTALL_COUNTER=INSTALL_COUNTER)
        self.assertEqual(r.code, 0, "%s\n%s" % (r, self.log_tail()))
        replayed = {"registry": self.registry_state(), "tree": self.install_tree_state()}
        for state in (interactive, replayed):
            # The change ledger is a log of the run (its paths name the run's temporary directory).
            state["registry"] = {k: v for k, v in state["registry"].items() if k[0] != self.LEDGER_KEY}
        diff = {k: (interactive["registry"].get(k), replayed["registry"].get(k))
                for k in set(interactive["registry"]) | set(replayed["registry"])
                if interactive["registry"].get(k) != replayed["registry"].get(k)}
        self.assertEqual(diff, {})
        self.assertEqual(replayed, interactive)


if __name__ == "__main__":
    unittest.main()
