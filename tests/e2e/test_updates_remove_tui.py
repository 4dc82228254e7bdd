"""The update removal screens in a real terminal: `removeupdates` without
options (the instance from UPDATE_INSTANCE) driven by keys under tmux: the
kind of removal, Back from the confirmation, the removal of every update
with its summary, and a Quit at the confirmation that removes nothing."""
import os
import shlex
import shutil
import unittest

import harness
import test_updates_remove as tr


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class RemoveUpdatesInTerminal(harness.TerminalSession, tr.RemoveUpdatesBase):
    def setUp(self):
        super().setUp()
        self.exit_file = os.path.join("/tmp", "dzv-tui-exit-%d" % os.getpid())
        self.script = os.path.join("/tmp", "dzv-tui-run-%d.sh" % os.getpid())
        for p in (self.exit_file, self.script):
            self.addCleanup(lambda p=p: os.path.exists(p) and os.remove(p))
        self.socket = "dzv-tui-%d-%s" % (os.getpid(), self._testMethodName)
        r = self.install()
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        self.before = self.state()
        r = self.installupdates(self.loose_medium)
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        self.installed = self.history()

    def start(self):
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8", "HOME": self.home,
               "UPDATE_INSTANCE": "Instance001"}
        env.update(self.env())
        lines = ["export %s=%s" % (k, shlex.quote(v)) for k, v in sorted(env.items())]
        lines.append("cd %s" % shlex.quote(self.medium))
        cmd = "%s removeupdates" % shlex.quote(self.binary)
        if not self.as_root:
            cmd = "setpriv --reuid=%d --regid=%d --clear-groups -- %s" % (harness.NONROOT_UID, harness.NONROOT_GID, cmd)
        lines.append("%s; echo $? > %s; sleep 60" % (cmd, shlex.quote(self.exit_file)))
        with open(self.script, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.open_terminal("sh " + self.script, self.medium, 100, 30)

    def failure_context(self):
        return self.log_tail()

    def choose_all(self):
        self.wait_for("What should be removed?", "(X) Diagnostic updates I choose", "( ) All updates")
        self.keys("Down", "Down", "Space")
        self.wait_for("(X) All updates")
        self.keys("Tab", "Left", "Enter")  # the button row (no Back here): Next
        return self.wait_for("Updates to remove", "The following updates will be removed:", "(X) Yes")

    def test_remove_everything_with_back(self):
        self.start()
        shown = self.choose_all()
        for entry in self.installed:
            self.assertIn(entry.split(":")[0], shown)
        self.keys("C-b")  # Back to the kind of removal, then forward again
        self.wait_for("What should be removed?", "(X) All updates")
        self.keys("Tab", "Left", "Enter")
        self.wait_for("Updates to remove", "(X) Yes")
        self.keys("Tab", "Right", "Enter")  # Back, Next
        shown = self.wait_for("Summary", "The following updates were removed:", timeout=120)
        self.keys("Tab", "Enter")  # Finish
        self.assertEqual(self.exit_status(), 0, self.log_tail())
        self.assertEqual(self.history(), [])
        after = self.state()
        for part in ("tree", "ledger", "records"):
            self.assertEqual(after[part], self.before[part], part)

    def test_quit_at_the_confirmation_removes_nothing(self):
        self.start()
        self.choose_all()
        self.keys("C-c")  # Quit
        self.exit_status()
        self.assertEqual(self.history(), self.installed)


if __name__ == "__main__":
    unittest.main()
