"""The interactive install in a real terminal: the full-screen wizard of
`dodaziveva install` (no answer file) driven by keys under tmux and read back
from the screen, from the brand choice to the completion screen, with Back and
Next on the way, checked on disk like the silent install; and a Quit in the
middle, which saves the navigator document with the answers so far and takes
the half-made new instance away again."""
import glob
import os
import shutil
import unittest
import xml.etree.ElementTree as ET

import harness
from test_install import InstallBase, read_properties

CLIENT = "e2eclient"
# The menu order of the sample medium's packages.
PACKAGES_SHOWN = ["1002", "1101", "1301", "1118"]


def node_of(path, key):
    """The element of a navigator document with the tag `key`."""
    return ET.parse(path).getroot().find(".//" + key)


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class InstallInTerminal(harness.TerminalSession, InstallBase):
    def setUp(self):
        super().setUp()
        self.exit_file = os.path.join("/tmp", "dzv-tui-exit-%d" % os.getpid())
        self.script = os.path.join("/tmp", "dzv-tui-run-%d.sh" % os.getpid())
        for p in (self.exit_file, self.script):
            self.addCleanup(lambda p=p: os.path.exists(p) and os.remove(p))
        # A tmux server of its own per test: a server still ending cannot refuse the next session.
        self.socket = "dzv-tui-%d-%s" % (os.getpid(), self._testMethodName)

    # ---- terminal ----
    def start(self):
        """Starts `dodaziveva install` in a fresh 100x30 terminal, from the medium root."""
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8", "HOME": self.home}
        env.update(self.env())
        self.start_in_terminal(["./dodaziveva", "install"], self.medium, env)

    def failure_context(self):
        return self.log_tail()

    # ---- the walk ----
    def choose_brand_to_install_directory(self, back_from_options=False):
        shown = self.wait_for("Brand Selection", "(X) NeroLith", "( ) Torvale", "( ) Acme Vault", "Next")
        self.assertNotIn("Back", shown)
        # Another brand and back to the first: the list follows the keys.
        self.keys("Down", "Space")
        self.wait_for("( ) NeroLith", "(X) Torvale")
        self.keys("Up", "Space")
        self.wait_for("(X) NeroLith", "( ) Torvale")
        self.next_from_single_input(back_shown=False)
        shown = self.wait_for("Welcome to NeroLith", "support.nerolith.example")
        # The window's header names the chosen brand.
        self.assertIn("NeroLith", shown.splitlines()[0])
        self.keys("Enter")
        self.wait_for("Please choose the task to perform", "(X) Install packages on this computer")
        self.next_from_single_input()
        self.wait_for("Install Options", "(X) Join an existing management server")
        if back_from_options:
            # Back over the instance decision (made without a screen) and forward again.
            self.keys("C-b")
            self.wait_for("Please choose the task to perform")
            self.next_from_single_input()
            self.wait_for("Install Options")
        self.keys("Down", "Space")
        self.wait_for("(X) Select the packages to install")
        self.next_from_single_input()
        self.wait_for("Package Selection", "[ ] File System Core", "[ ] Media Agent")
        self.keys("Space", "Down", "Space", "Down", "Space", "Down", "Space")
        self.wait_for("[X] File System Core", "[X] File System Agent", "[X] Media Agent", "[X] Java Console")
        self.next_from_single_input(back_shown=False)
        self.wait_for("Laptop Backup", "(X) No")
        self.next_from_single_input()
        self.wait_for("Installation Directory", "Installation directory: /opt")
        self.type(self.base[len("/opt"):])
        self.wait_for("Installation directory: " + self.base)
        self.keys("Enter")

    def test_walk_with_back_and_install(self):
        self.start()
        self.choose_brand_to_install_directory(back_from_options=True)
        self.wait_for("Log Directory", "Log directory: /var/log")
        # Back shows the recorded install directory (with the brand sub-directory); Next keeps it.
        self.keys("C-b")
        self.wait_for("Installation Directory", "Installation directory: %s/nerolith" % self.base)
        self.keys("Enter")
        self.wait_for("Log Directory", "Log directory: /var/log")
        self.type(self.log_dir[len("/var/log"):])
        self.wait_for("Log directory: " + self.log_dir)
        self.keys("Enter")
        # UNIX group: yes, the group "users"
        self.wait_for("Do you want to assign a UNIX group", "(X) No")
        self.keys("Up", "Space")
        self.wait_for("(X) Yes")
        self.next_from_single_input()
        self.wait_for("Please enter the name of the UNIX group", "UNIX group:")
        self.type("users")
        self.keys("Enter")
        # Permissions: others may not execute (six boxes: the arrows move between them).
        self.wait_for("Access Permissions", "[X] Others: execute", "[ ] Others: write")
        self.keys("Down", "Down", "Down", "Down", "Down", "Space")
        self.wait_for("[ ] Others: execute")
        self.keys("Down", "Right", "Enter")
        self.wait_for("Client Host Name")
        # Back: the boxes as they were left.
        self.keys("C-b")
        self.wait_for("Access Permissions", "[ ] Others: execute", "[X] Group: write")
        self.keys(*(["Down"] * 6 + ["Right", "Enter"]))
        self.wait_for("Client Host Name", "Client host name: ")
        self.keys("Enter")
        self.wait_for("Client Name", "Client name: ")
        self.keys(*(["BSpace"] * 70))
        self.type(CLIENT)
        self.wait_for("Client name: " + CLIENT)
        self.keys("Enter")
        self.wait_for("Index Cache Directory")
        self.keys("Enter")
        self.wait_for("Global Filters")
        self.next_from_single_input()
        # No management server: the install is decoupled.
        # The global filters screen cannot be gone back to (the old screen's Back is
        # awaited away: a loaded machine may show it for a moment).
        self.wait_for("Management Server", "Management server:", absent=("Back",))
        self.keys("Enter")
        # The install itself runs now: a loaded machine takes its time.
        self.wait_for("Installation Complete", "Finish", timeout=300, absent=("Quit",))
        self.keys("Enter")
        self.assertEqual(self.exit_status(), 0, self.log_tail())

        self.check_installed()
        inst_dir = self.install_dir()
        self.assertEqual(inst_dir, self.base + "/nerolith")
        base = read_properties(os.path.join(self.instance_dir(), "Base", ".properties"))
        self.assertEqual(base.get("sOrvaneGroup"), "users")
        self.assertEqual(base.get("sPermissions"), "774")
        self.assertTrue(os.path.isdir(os.path.join(self.log_dir, "nerolith", "Log_Files")))
        # The summary, the installation progress and the registration step were passed through.
        logs = self.all_logs()
        for trace in ("WizardProtocol.next installui.SummaryController",
                      "WizardProtocol.show installui.ShowInstallation",
                      "WizardProtocol.process_task_queue Installation",
                      "WizardProtocol.next installui.RegisterToHubmaster",
                      "WizardProtocol.show installui.InstallationCompleteController",
                      "Install completed successfully"):
            self.assertTrue(trace in logs, trace)
        # The install record holds the answers given on the screens.
        record = os.path.join(inst_dir, "installer", "install.xml")
        self.assertEqual(node_of(record, "installDirectory").get("userAnswer"), inst_dir)
        self.assertEqual(node_of(record, "unixGroupSelection").get("userAnswer"), "users")
        self.assertEqual(node_of(record, "unixPermissions").get("userAnswer"), "774")
        self.assertEqual(node_of(record, "clientName").get("userAnswer"), CLIENT)
        self.assertEqual(node_of(record, "installationComplete").get("userAnswer"), "Complete")
        c = harness.run([self.binary, "checkcrc", "-i", "Instance001"], cwd=self.medium, env=self.env())
        self.assertEqual(c.code, 0, c)
        self.assertIn("Checksum verification succeeded", c.out)

    def test_quit_in_the_middle(self):
        self.start()
        self.choose_brand_to_install_directory()
        self.wait_for("Log Directory")
        self.keys("Tab", "Right", "Right", "Enter")  # Back, Next, Quit
        # A new instance left before its registry exists is taken away again (and the run says so).
        self.assertEqual(self.exit_status(), 255, self.log_tail())
        shown = self.wait_for("***SETUP_ERROR")
        self.assertNotIn("Log Directory", shown)  # the terminal is given back
        self.assertFalse(os.path.exists(self.instance_dir()))
        self.assertFalse(os.path.exists(os.path.join(self.base, "nerolith")))
        # The navigator document of the run: the answers so far, the screen left open.
        files = glob.glob(os.path.join(self.medium, "unix_install_*.xml"))
        self.assertEqual(len(files), 1, files)
        self.assertEqual(os.stat(files[0]).st_mode & 0o777, 0o600)
        self.assertEqual(node_of(files[0], "oem").get("userAnswer"), "1")
        self.assertEqual(node_of(files[0], "pkgSelection").get("userAnswer"), ",".join(PACKAGES_SHOWN))
        install_dir = node_of(files[0], "installDirectory")
        self.assertEqual(install_dir.get("userAnswer"), self.base + "/nerolith")
        self.assertEqual(install_dir.get("stepComplete"), "True")
        log_dir = node_of(files[0], "logDirectory")
        self.assertEqual(log_dir.get("stepComplete"), "False")
        self.assertEqual(log_dir.get("userAnswer"), "")


if __name__ == "__main__":
    unittest.main()
