"""The sandbox itself: the guard, and that nothing written reaches the machine."""
import os
import subprocess
import unittest

import harness


class SandboxGuard(harness.SandboxTest):
    def test_etc_writes_stay_in_the_overlay(self):
        marker = "/etc/.dzv-sandbox-probe"
        with open(marker, "w") as f:
            f.write("x")
        # The host's /etc, seen through PID 1's mount namespace, has no such file.
        self.assertFalse(os.path.exists("/proc/1/root" + marker))
        os.remove(marker)

    def test_guard_refuses_outside_the_sandbox(self):
        env = dict(os.environ)
        env.pop("DZV_SANDBOX", None)
        proc = subprocess.run(["python3", "-c", "import harness; harness.require_sandbox()"],
                              cwd=os.path.dirname(__file__), env=env, capture_output=True, text=True)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn("refusing to run outside the sandbox", proc.stderr)

    def test_nonroot_runs_as_an_unprivileged_user_with_its_own_home(self):
        r = harness.run(["/usr/bin/id", "-u"], cwd="/tmp", as_root=False)
        self.assertEqual(r.out.strip(), str(harness.NONROOT_UID))
        r = harness.run(["/bin/sh", "-c", "echo $HOME; touch $HOME/x"], cwd="/tmp", as_root=False)
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.out.strip(), harness.nonroot_home())


if __name__ == "__main__":
    unittest.main()
