"""The wizard framework end to end: the test wizard (four screens: a name, a
colour, a progress step polling to 100, a summary) run in a real terminal
under tmux, driven by keys and read back from the screen, and the same wizard
run silently without a terminal. Both write the navigator document with the
answers to a file."""
import os
import shutil
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

import harness

TESTWIZARD = os.environ.get("DZV_TESTWIZARD", os.path.join(
    harness.SOURCE_DIR, "build", "tests", "wizard", "testwizard", "dzv_testwizard"))
SETUP_ERROR_FAILED = "***SETUP_ERROR: |1140850839|"


def answers_of(path):
    """{screen key: userAnswer} of a navigator document."""
    root = ET.parse(path).getroot()
    return {e.tag: e.get("userAnswer") for e in root.iter() if e.get("action")}


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
@unittest.skipUnless(os.path.exists(TESTWIZARD), "the test wizard is not built")
class WizardInTerminal(harness.TerminalSession, harness.SandboxTest):
    def setUp(self):
        super().setUp()
        self.work = tempfile.mkdtemp(prefix="dzv-wizard-", dir="/tmp")
        self.answers = os.path.join(self.work, "answers.xml")
        self.exit_file = os.path.join(self.work, "exit")
        # A tmux server of its own per test: a server still ending cannot refuse the next session.
        self.socket = "dzv-wizard-%d-%s" % (os.getpid(), self._testMethodName)

    def start(self):
        cmd = "%s --answers %s --tui --poll-ms 100; echo $? > %s; sleep 60" % (
            TESTWIZARD, self.answers, self.exit_file)
        # The installer directory holds the resources (language file) of the run.
        self.open_terminal(cmd, self.installer.root, 80, 24)

    def keys(self, *keys):
        super().keys(*keys)
        time.sleep(0.2)

    def press_next(self):
        # Tab puts the focus on the button row (at Back), Right moves it to Next.
        self.keys("Tab")
        self.keys("Right")
        self.keys("Enter")

    def test_walk_back_and_forth_and_finish(self):
        self.start()
        self.wait_for("Your name", "Name:")
        self.keys("-l", "Alice")
        self.keys("Enter")
        self.wait_for("Your colour", "( ) blue")
        # Back keeps the answer given on the first screen.
        self.keys("Tab")
        self.keys("Enter")
        self.wait_for("Your name", "Name: Alice")
        self.keys("Enter")
        self.wait_for("Your colour")
        self.keys("F2")  # another palette: the screen stays usable
        self.keys("Down", "Down", "Space")
        self.wait_for("(X) blue")
        self.press_next()
        shown = self.wait_for("All tasks finished successfully.", "100 %")
        self.assertIn("Working", shown)
        self.press_next()
        shown = self.wait_for("Summary", "Name: Alice", "Colour: blue")
        self.assertIn("Finish", shown)
        self.press_next()
        self.assertEqual(self.exit_status(), 0)
        self.assertEqual(answers_of(self.answers),
                         {"name": "Alice", "colour": "blue", "work": "done", "summary": "Complete"})
        self.assertEqual(os.stat(self.answers).st_mode & 0o777, 0o600)

    def test_ctrl_c_quits_and_leaves_the_screen_open(self):
        self.start()
        self.wait_for("Your name")
        self.keys("-l", "Bob")
        self.keys("Enter")
        self.wait_for("Your colour")
        self.keys("C-c")
        self.assertEqual(self.exit_status(), 0)
        root = ET.parse(self.answers).getroot()
        self.assertEqual(root.find(".//name").get("userAnswer"), "Bob")
        self.assertEqual(root.find(".//name").get("stepComplete"), "True")
        # The screen shown at the interruption stays open for a resumed run.
        self.assertEqual(root.find(".//colour").get("stepComplete"), "False")
        self.assertEqual(root.find(".//work").get("userAnswer"), "")


@unittest.skipUnless(os.path.exists(TESTWIZARD), "the test wizard is not built")
class WizardSilent(harness.SandboxTest):
    def setUp(self):
        super().setUp()
        self.work = tempfile.mkdtemp(prefix="dzv-wizard-", dir="/tmp")

    def run_silent(self, name, colour):
        given = os.path.join(self.work, "given.xml")
        el = ET.Element("TestAnswers", {"name": name, "colour": colour})
        ET.ElementTree(el).write(given)
        out = os.path.join(self.work, "answers.xml")
        res = harness.run([TESTWIZARD, "--answers", out, "--silent", given, "--poll-ms", "20"],
                          cwd=self.installer.root, timeout=60, stdin="")
        return res, out

    def test_silent_run_writes_the_same_answers(self):
        res, out = self.run_silent("Alice", "blue")
        self.assertEqual(res.code, 0, res)
        self.assertEqual(answers_of(out), {"name": "Alice", "colour": "blue", "work": "done", "summary": "Complete"})
        self.assertIn("[100%]", res.out)

    def test_silent_run_with_a_bad_answer_ends_with_a_job_status(self):
        res, out = self.run_silent("Alice", "purple")
        self.assertEqual(res.code, 1, res)
        self.assertIn(SETUP_ERROR_FAILED, res.out)
        answers = answers_of(out)
        self.assertEqual(answers["name"], "Alice")
        self.assertEqual(answers["work"], "")


if __name__ == "__main__":
    unittest.main()
