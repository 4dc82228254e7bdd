"""The interactive uninstall in a real terminal under tmux: the welcome screen, the kind of
removal, the package screen with a refused dependency, Back, the summary and
the removal of one package; and a Quit that removes nothing."""
import os
import shlex
import shutil
import unittest

import harness
from test_install import InstallBase


class TerminalBase(harness.TerminalSession, InstallBase):
    package_set = ["1002", "1101", "1118"]

    def setUp(self):
        super().setUp()
        self.exit_file = os.path.join("/tmp", "dzv-untui-exit-%d" % os.getpid())
        self.script = os.path.join("/tmp", "dzv-untui-run-%d.sh" % os.getpid())
        for p in (self.exit_file, self.script):
            self.addCleanup(lambda p=p: os.path.exists(p) and os.remove(p))
        self.socket = "dzv-untui-%d-%s" % (os.getpid(), self._testMethodName)
        r = self.install()
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))

    def start(self, command="uninstall"):
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8", "HOME": self.home}
        env.update(self.env())
        lines = ["export %s=%s" % (k, shlex.quote(v)) for k, v in sorted(env.items())]
        lines.append("cd %s" % shlex.quote(self.medium))
        lines.append("./dodaziveva %s; echo $? > %s; sleep 60" % (command, shlex.quote(self.exit_file)))
        with open(self.script, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.open_terminal("sh " + self.script, self.medium, 100, 30)

    def failure_context(self):
        return self.log_tail()

    def subsystems(self):
        return sorted(os.listdir(os.path.join(self.instance_dir(), "Installer", "Subsystems")))

    def type(self, text):
        self.tmux("send-keys", "-l", text)


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class UninstallInTerminal(TerminalBase):

    def welcome(self):
        """The welcome screen: the vendor, its support contacts and where the log goes."""
        shown = self.wait_for("Uninstall", "NeroLith Systems", "support.nerolith.example", "+1 555 0100",
                              "writes its log to")
        return shown

    def test_remove_one_package_with_back(self):
        self.start()
        self.welcome()
        self.keys("Enter")
        self.wait_for("Uninstall choice", "(X) Uninstall some packages of the instance")
        self.keys("Tab", "Right", "Enter")  # the button row: from Back to Next
        self.wait_for("Packages", "[ ] File System Core", "[ ] File System Agent", "[ ] Java Console")
        # the core alone: another package needs it
        self.keys("Space")
        self.wait_for("[X] File System Core")
        self.keys("Down", "Down", "Down", "Right", "Enter")  # below the boxes: Back, then Next
        self.wait_for("File System Agent requires File System Core")
        # Back to the choice and forward again: the boxes as they were left
        self.keys("C-b")
        self.wait_for("Uninstall choice")
        self.keys("Tab", "Right", "Enter")
        self.wait_for("Packages", "[X] File System Core")
        self.keys("Space", "Down", "Down", "Space")
        self.wait_for("[ ] File System Core", "[X] Java Console")
        self.keys("Down", "Right", "Enter")
        shown = self.wait_for("Summary", "Java Console", "Instance001")
        self.assertNotIn("File System Agent", shown)
        self.keys("Right", "Enter")  # from Back to Next
        self.wait_for("Uninstall complete", "Finish", timeout=120)
        self.keys("Enter")
        self.assertEqual(self.exit_status(), 0, self.log_tail())
        self.assertEqual(self.subsystems(), ["1002", "1101", "NLOvNull"])
        c = harness.run([self.binary, "checkcrc", "-i", "Instance001"], cwd=self.medium, env=self.env())
        self.assertEqual(c.code, 0, c)

    def test_quit_removes_nothing(self):
        self.start()
        self.welcome()
        self.keys("Enter")
        self.wait_for("Uninstall choice")
        self.keys("Down", "Space")
        self.wait_for("(X) Uninstall all packages of the instance")
        self.keys("Tab", "Right", "Right", "Enter")  # Back, Next, Quit
        self.assertEqual(self.exit_status(), 1, self.log_tail())
        self.wait_for("quit before anything was removed")
        self.assertIn("1118", self.subsystems())
        self.assertTrue(os.path.isdir(self.install_dir()))


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class PackageConfigInTerminal(TerminalBase):
    def test_group_and_permissions_on_screens(self):
        self.start("nlpkgchg -i Instance001")
        self.wait_for("UNIX Group", "( ) Yes", "(X) No")
        self.keys("Up", "Space")
        self.wait_for("(X) Yes")
        self.keys("Tab", "Left", "Enter")
        self.wait_for("UNIX Group Name", "Please enter the name of the UNIX group")
        self.type("users")
        self.keys("Enter")
        self.wait_for("Access Permissions", "[ ] Others: write")
        self.keys(*(["Down"] * 6 + ["Right", "Enter"]))
        self.wait_for("Configuration Complete", "Finish", timeout=120)
        self.keys("Enter")
        self.assertEqual(self.exit_status(), 0, self.log_tail())
        props = {}
        with open(os.path.join(self.instance_dir(), "Base", ".properties")) as f:
            for line in f:
                k, _, v = line.rstrip("\n").partition(" ")
                props[k] = v
        self.assertEqual(props.get("sOrvaneGroup"), "users")
        self.assertEqual(props.get("sPermissions")[0], "7")
