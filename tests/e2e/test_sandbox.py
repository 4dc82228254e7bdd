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
        # /etc is the overlay and the file went to its upper layer (on tmpfs),
        # not to the host's /etc below it.
        with open("/proc/self/mountinfo") as f:
            mounts = [line.split() for line in f]
        etc = [m for m in mounts if m[4] == "/etc"]
        self.assertTrue(etc and etc[-1][etc[-1].index("-") + 1] == "overlay", etc)
        self.assertTrue(os.path.exists("/tmp/.dzv-etc/upper/" + os.path.basename(marker)))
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
