"""The update screens of `dodaziveva installupdates` in a real terminal (tmux):
an installed hotfix conflicts with an update of the medium; the conflict screen
goes Back to the confirmation and Quit leaves the instance untouched; a second
run accepts the removal of the hotfix and installs the updates."""
import os
import shlex
import shutil
import unittest

import harness
from test_updates_install import UpdatesBase, tree_checksums

HOTFIX = "linux-x8664_SP20_20-HotFix-5"


def hotfix_only(description):
    """A medium whose only update is a hotfix of Base/libNlCore.so (which update 13 of updates.json patches too)."""
    description["updates"] = {"loose": [
        {"number": "20-HotFix-5", "kind": "HotFix", "transaction_id": "4112", "active_sp": "SP20",
         "service_pack_hotfix": "SP20", "packages": ["1002"],
         "files": [{"package": "1002", "path": "Base/libNlCore.so", "size": 24650, "file_type": "LIB"}]}],
        "cu_packs": []}
    description["cumulative_media"] = []


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class UpdateScreens(harness.TerminalSession, UpdatesBase):
    def setUp(self):
        super().setUp()
        self.exit_file = os.path.join("/tmp", "dzv-upd-tui-exit-%d" % os.getpid())
        self.script = os.path.join("/tmp", "dzv-upd-tui-run-%d.sh" % os.getpid())
        for p in (self.exit_file, self.script):
            self.addCleanup(lambda p=p: os.path.exists(p) and os.remove(p))
        self.runs = 0

    def start(self, medium):
        if os.path.exists(self.exit_file):
            os.remove(self.exit_file)
        # A tmux server of its own per run: one still ending cannot refuse the next session.
        self.runs += 1
        self.socket = "dzv-upd-tui-%d-%d" % (os.getpid(), self.runs)
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8", "HOME": self.home}
        env.update(self.env(NL_MEDIA_DIR=medium))
        lines = ["export %s=%s" % (k, shlex.quote(v)) for k, v in sorted(env.items())]
        lines.append("cd %s" % shlex.quote(medium))
        lines.append("./dodaziveva installupdates -vm Instance001; echo $? > %s; sleep 60" % shlex.quote(self.exit_file))
        with open(self.script, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.open_terminal("sh " + self.script, medium, 100, 30)

    def failure_context(self):
        return self.log_tail()

    def test_conflict_back_quit_then_install(self):
        r = self.install()
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        hotfix_medium = "/tmp/dzv-hotfix-medium-%d" % os.getpid()
        self.make_medium(hotfix_medium, os.path.join(harness.SOURCE_DIR, "tools", "testmedia", "samples",
                                                     "install.json"), edit=hotfix_only)
        r = self.installupdates(hotfix_medium)
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        before = tree_checksums(self.install_dir())

        # Confirmation, Next, the conflict screen, Back, Next again, Quit.
        self.start(self.update_medium)
        self.wait_for("Updates to install", "linux-x8664_SP20_13")
        self.keys("Tab", "Left", "Enter")  # Back is hidden: Tab lands on Quit, Next is left of it
        self.wait_for("Checking the installed updates", "Installed updates that will be removed:", HOTFIX)
        self.keys("C-b")
        self.wait_for("Updates to install", "linux-x8664_SP20_13", absent=("Checking the installed updates",))
        self.keys("Tab", "Left", "Enter")
        self.wait_for("Checking the installed updates", HOTFIX)
        self.keys("Tab", "Right", "Right", "Enter")  # Back, Next, Quit
        self.assertEqual(self.exit_status(), 0, self.log_tail())
        self.assertEqual(tree_checksums(self.install_dir()), before)

        # Again: accept the removal of the hotfix and install.
        self.start(self.update_medium)
        self.wait_for("Updates to install", "linux-x8664_SP20_13")
        self.keys("Tab", "Left", "Enter")
        self.wait_for("Checking the installed updates", "( ) Yes", "(X) No")
        self.keys("Up", "Space")
        self.wait_for("(X) Yes", "( ) No")
        self.keys("Tab", "Right", "Enter")  # Back, Next
        shown = self.wait_for("Summary", "The following updates were installed:", "linux-x8664_SP20_13",
                              timeout=120)
        self.assertIn("linux-x8664_SP20_PreRelease-3", shown)
        self.keys("Enter")
        self.assertEqual(self.exit_status(), 0, self.log_tail())
        self.check_updated()
        with open(os.path.join(self.install_dir(), "Base", "updatehistory.xml")) as f:
            self.assertNotIn(HOTFIX, f.read())
        c = self.checkcrc()
        self.assertEqual(c.code, 0, c)


if __name__ == "__main__":
    unittest.main()
