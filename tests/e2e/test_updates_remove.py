"""Removing updates, and installing them crash-safely.

`removeupdates` (silent, from a push job's configuration file) after
`installupdates`: the whole install tree's checksums, the ledger's file lines
and the update records are those before the updates, whole or package by
package. `installupdates` killed with SIGKILL at random moments (seeded: the
seed is printed, DZV_UPDATE_KILL_SEED replays it) and run again ends as an
uninterrupted run, with no truncated or left-over file."""
import os
import random
import signal
import subprocess
import sys
import time

import harness
import test_updates_install as tu


def loose_only(description):
    """The sample's updates as loose updates of the medium: a maintenance pack's
    updates keep no backup (they cannot be removed), so the round trip leaves
    the pack out."""
    ups = description["updates"]
    for pack in ups.get("cu_packs", []):
        ups["loose"].extend(pack.get("loose", []))
    ups["cu_packs"] = []
    description["cumulative_media"] = []


def ledger_files(text):
    return sorted(line for line in text.splitlines() if line.startswith("/"))


def history_names(path):
    """Every history entry, steps flattened (a rerun's entries land in a step of their own)."""
    out = []
    for step in tu.history_entries(path):
        for _, updates in step:
            out += [e.strip() for e in (updates or "").split(",") if e.strip()]
    return sorted(out)


class RemoveUpdatesBase(tu.UpdatesBase):
    def setUp(self):
        super().setUp()
        self.loose_medium = "/tmp/dzv-loose-medium-%d" % os.getpid()
        self.loose_manifest = self.make_medium(self.loose_medium, tu.UPDATES_SAMPLE, edit=loose_only)

    def removeupdates(self, *entries):
        self.configs = getattr(self, "configs", 0) + 1
        cfg = "/tmp/dzv-remove-%d-%d.txt" % (os.getpid(), self.configs)
        with open(cfg, "w") as f:
            f.write("INSTANCE:Instance001:\nJOBID:4711:\n")
            if entries:
                f.write("UPDATE_NAMES:%s:\n" % ",".join(entries))
        os.chmod(cfg, 0o644)
        self.addCleanup(os.remove, cfg)
        return harness.run([self.binary, "removeupdates", "-gui", cfg], cwd=self.medium, env=self.env(),
                           as_root=self.as_root, timeout=300)

    def records(self):
        top = os.path.join(self.instance_dir(), "Updates")
        out = {}
        for dirpath, _, files in os.walk(top):
            for n in files:
                p = os.path.join(dirpath, n)
                out[os.path.relpath(p, top)] = tu.read(p).strip()
        return {k: v for k, v in out.items() if v}

    def state(self):
        tree = tu.tree_checksums(self.install_dir())
        tree.pop("Base64/updatehistory.xml", None)
        ledger = tu.read(os.path.join(self.instance_dir(), "UpdateBinTransactions", ".properties"))
        return {"tree": tree, "ledger": ledger_files(ledger), "records": self.records()}

    def history(self):
        return history_names(os.path.join(self.install_dir(), "Base", "updatehistory.xml"))


class RemoveUpdatesRoot(RemoveUpdatesBase):
    def test_removeupdates_puts_the_tree_back(self):
        self.maxDiff = None
        r = self.install()
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        before = self.state()
        r = self.installupdates(self.loose_medium)
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        updated = self.state()
        self.assertNotEqual(updated["tree"], before["tree"])
        installed = self.history()
        self.assertTrue(installed)

        # Package by package: first the updates of 1101 only, then everything left.
        some = [e.split(":")[0] + ":1101" for e in installed if "1101" in e.split(":")[1].split()]
        self.assertTrue(some)
        r = self.removeupdates(*some)
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        left = self.history()
        self.assertTrue(all("1101" not in e.split(":")[1].split() for e in left), left)
        self.assertTrue(any("1002" in e.split(":")[1].split() for e in left), left)

        open(self.standin_log + ".OrvaneSPInfo", "w").close()
        r = self.removeupdates()
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        self.assertEqual(self.history(), [])
        # the push job's status went to the management server's job-status tool: job id, then success
        with open(self.standin_log + ".OrvaneSPInfo") as f:
            self.assertEqual(f.read(), "4711\n1140850901\n")
        # the tasks that follow an update run ran after the files were restored
        self.assertIn("Completed final post update tasks", self.log_tail(400).split("removeupdates -gui")[-1])
        after = self.state()
        for part in ("tree", "ledger", "records"):
            self.assertEqual(after[part], before[part], part)
        c = self.checkcrc()
        self.assertEqual(c.code, 0, c)


class RemoveUpdatesUser(RemoveUpdatesRoot):
    as_root = False


class RemovalDiskSpaceRoot(RemoveUpdatesBase):
    def test_a_removal_without_the_space_for_its_backups_changes_nothing(self):
        r = self.install()
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        r = self.installupdates(self.loose_medium)
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        updated, installed = self.state(), self.history()
        # /opt is the sandbox's own tmpfs: leave it less than a megabyte free
        st = os.statvfs(self.install_dir())
        used = (st.f_blocks - st.f_bfree) * st.f_frsize
        subprocess.run(["mount", "-o", "remount,size=%d" % (used + 512 * 1024), "/opt"], check=True)
        self.addCleanup(subprocess.run, ["mount", "-o", "remount,size=50%", "/opt"])
        r = self.removeupdates()
        subprocess.run(["mount", "-o", "remount,size=50%", "/opt"], check=True)
        self.assertNotEqual(r.code, 0, r)
        self.assertIn("Disk space check failed, not enough disk space!", self.log_tail(200))
        self.assertEqual(self.state(), updated)
        self.assertEqual(self.history(), installed)
        r = self.removeupdates()
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        self.assertEqual(self.history(), [])


class KilledInstallUpdatesRoot(RemoveUpdatesBase):
    def popen_updates(self, medium):
        base = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8", "HOME": self.home}
        base.update(self.env(NL_MEDIA_DIR=medium))
        cmd = [os.path.join(medium, "dodaziveva"), "installupdates", "-silent", "-vm", "Instance001"]
        if not self.as_root:
            cmd = ["setpriv", "--reuid=%d" % harness.NONROOT_UID, "--regid=%d" % harness.NONROOT_GID,
                   "--clear-groups", "--"] + cmd
        return subprocess.Popen(cmd, cwd=medium, env=base, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)

    def snapshot_dirs(self):
        return [self.install_dir(), self.registry]

    def save(self, dirs):
        for d in dirs:
            subprocess.run(["rm", "-rf", d + ".kept"], check=True)
            subprocess.run(["cp", "-a", d, d + ".kept"], check=True)
            self.addCleanup(subprocess.run, ["rm", "-rf", d + ".kept"])

    def restore(self, dirs):
        for d in dirs:
            subprocess.run(["rm", "-rf", d], check=True)
            subprocess.run(["cp", "-a", d + ".kept", d], check=True)

    def test_random_kills_end_as_an_uninterrupted_run(self):
        self.maxDiff = None
        seed = int(os.environ.get("DZV_UPDATE_KILL_SEED", str(int(time.time() * 1000) % 1000000)))
        trials = int(os.environ.get("DZV_UPDATE_KILL_TRIALS", "10"))
        print("\nrandom-kill installupdates: seed %d (replay with DZV_UPDATE_KILL_SEED=%d)" % (seed, seed),
              file=sys.stderr)
        rng = random.Random(seed)
        r = self.install()
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        dirs = self.snapshot_dirs()
        self.save(dirs)
        started = time.time()
        r = self.installupdates(self.update_medium)
        duration = time.time() - started
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        reference, ref_history = self.state(), self.history()
        landed = 0
        updates_dir = os.path.join(self.install_dir(), "Updates")

        def journaled():
            """True while an update carries its "installing" marker (its files are being patched)."""
            try:
                return any(os.path.exists(os.path.join(updates_dir, n, "installing")) for n in os.listdir(updates_dir))
            except OSError:
                return False

        for trial in range(trials):
            self.restore(dirs)
            # half the trials at a random time, half at a random moment after a journal appeared
            kind = "time" if trial % 2 == 0 else "journal"
            at = rng.uniform(0, duration) if kind == "time" else rng.uniform(0, 0.003)
            p = self.popen_updates(self.update_medium)
            t0 = time.time()
            seen = None
            while p.poll() is None and time.time() - t0 < 60:
                now = time.time()
                if kind == "journal" and seen is None and journaled():
                    seen = now
                start = t0 if kind == "time" else seen
                if start is not None and now - start >= at:
                    break
                time.sleep(0.0002)
            killed = p.poll() is None
            if killed:
                os.killpg(p.pid, signal.SIGKILL)
            p.wait(timeout=60)
            landed += killed
            what = "trial %d (%s, kill at %.4fs, landed %s, seed %d)" % (trial, kind, at, killed, seed)
            r = self.installupdates(self.update_medium)
            self.assertEqual(r.code, 0, "%s: %r\n%s" % (what, r, self.log_tail()))
            state = self.state()
            for part in ("tree", "ledger", "records"):
                diff = {k: (reference[part].get(k), state[part].get(k))
                        for k in set(reference[part]) | set(state[part])
                        if reference[part].get(k) != state[part].get(k)} if part != "ledger" else \
                    (reference[part] != state[part] and (reference[part], state[part]))
                self.assertFalse(diff, "%s: %s differs from the uninterrupted run (reference, rerun)" % (what, part))
            self.assertEqual(self.history(), ref_history, what)
        print("random-kill installupdates: %d trials, %d kills landed, uninterrupted run %.2fs"
              % (trials, landed, duration), file=sys.stderr)


class KilledInstallUpdatesUser(KilledInstallUpdatesRoot):
    as_root = False


if __name__ == "__main__":
    import unittest
    unittest.main()
