"""Installing updates into an installed instance: `installupdates -silent` from a
medium that carries a maintenance pack, loose updates of several packages, an
added file, a friendly update and a hotfix (tools/testmedia/samples/updates.json),
then `checkcrc`; the same end state from an install whose medium carries the
updates; and the update screens in a real terminal (Back and Quit)."""
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import zlib

import harness
import test_install

UPDATES_SAMPLE = os.path.join(harness.SOURCE_DIR, "tools", "testmedia", "samples", "updates.json")
MKMEDIA = test_install.MKMEDIA


def jamcrc_file(path):
    return test_install.jamcrc_file(path)


def tree_checksums(top):
    """Relative path -> checksum (or link target) of every file and link below `top`."""
    out = {}
    for dirpath, dirnames, files in os.walk(top):
        for n in files + [d for d in dirnames if os.path.islink(os.path.join(dirpath, d))]:
            p = os.path.join(dirpath, n)
            rel = os.path.relpath(p, top)
            out[rel] = "-> " + os.readlink(p) if os.path.islink(p) else jamcrc_file(p)
    return out


def real_rel(rel):
    """Where an installed file really lies: Base/x is Base64/x behind the width link."""
    head, sep, tail = rel.partition("/")
    return head + "64" + sep + tail if head in ("Base", "AppAgent", "MediaAgent", "lndbDataAgent") else rel


def read(path):
    with open(path) as f:
        return f.read()


def history_entries(path):
    """The history without its step times: the entries of each step, in order."""
    import xml.etree.ElementTree as ET
    root = ET.parse(path).getroot()
    return [[(c.tag, c.get("updates")) for c in step] for step in root]


class UpdatesBase(test_install.InstallBase):
    """Medium B: the install layout without updates (the base class's medium);
    medium U: the same packages with the updates of samples/updates.json."""

    def setUp(self):
        super().setUp()
        self.update_medium = "/tmp/dzv-update-medium-%d" % os.getpid()
        self.make_medium(self.update_medium, UPDATES_SAMPLE)

    def make_medium(self, out, desc, edit=None):
        shutil.rmtree(out, ignore_errors=True)
        if edit:
            described = subprocess.run([sys.executable, MKMEDIA, "--desc", desc, "--dump-description"],
                                       check=True, capture_output=True, text=True).stdout
            description = json.loads(described)
            edit(description)
            desc = out + ".json"
            with open(desc, "w") as f:
                json.dump(description, f)
            self.addCleanup(os.remove, desc)
        subprocess.run([sys.executable, MKMEDIA, "--out", out, "--desc", desc, "--packages", ",".join(self.packages)],
                       check=True, capture_output=True)
        for name in os.listdir(self.installer.root):
            src, dst = os.path.join(self.installer.root, name), os.path.join(out, name)
            if os.path.isdir(src):
                shutil.copytree(src, dst, dirs_exist_ok=True)
            else:
                shutil.copy2(src, dst)
        for dirpath, dirnames, _ in os.walk(out):
            for d in dirnames:
                os.chmod(os.path.join(dirpath, d), 0o755)
        os.chmod(out, 0o755)
        if not self.as_root:
            subprocess.run(["chown", "-R", "%d:%d" % (harness.NONROOT_UID, harness.NONROOT_GID), out], check=True)
        self.addCleanup(shutil.rmtree, out, True)
        with open(os.path.join(out, "manifest.json")) as f:
            return json.load(f)

    def installupdates(self, medium, *args):
        return harness.run([os.path.join(medium, "dodaziveva"), "installupdates", "-silent", "-vm", "Instance001"]
                           + list(args), cwd=medium, env=self.env(NL_MEDIA_DIR=medium), as_root=self.as_root,
                           timeout=300)

    def checkcrc(self):
        return harness.run([self.binary, "checkcrc", "-i", "Instance001"], cwd=self.medium, env=self.env(),
                           as_root=self.as_root)

    def update_manifest(self):
        with open(os.path.join(self.update_medium, "manifest.json")) as f:
            return json.load(f)

    def check_updated(self):
        """Every file as the update medium's manifest says after its updates."""
        inst = self.install_dir()
        m = self.update_manifest()
        for f in m["files"]:
            if "final_crc" not in f:
                continue
            path = os.path.join(inst, f["path"])
            self.assertTrue(os.path.isfile(path), path)
            self.assertEqual(jamcrc_file(path), f["final_crc"], f["path"])
        names = sorted(u["name"] for u in m["updates"] if u["applies"])
        with open(os.path.join(inst, "Base", "updatehistory.xml")) as f:
            hist = f.read()
        for u in m["updates"]:
            if u["applies"] and u["pack"] and u["loose"] is False:
                self.assertNotIn(u["name"] + ":", hist)  # a pack update is recorded in the pack records only
            elif u["applies"]:
                self.assertIn(u["name"] + ":", hist)
        return names


class InstallUpdatesRoot(UpdatesBase):
    def test_install_then_installupdates_then_checkcrc(self):
        r = self.install()
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        before = tree_checksums(self.install_dir())
        open(self.standin_log, "w").close()
        r = self.installupdates(self.update_medium)
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        self.check_updated()
        # the services were stopped before the files changed and started again afterwards
        with open(self.standin_log) as f:
            calls = [l.split("\t") for l in f.read().splitlines()]
        orvane = [c[-1] for c in calls if c[0] == "Orvane" and c[-1] in ("stop", "start")]
        self.assertEqual(orvane, ["stop", "start"], calls)
        c = self.checkcrc()
        self.assertEqual(c.code, 0, c)
        after = tree_checksums(self.install_dir())
        changed = sorted(k for k in after if before.get(k) != after[k] and not k.startswith("Updates/"))
        self.assertIn("Base64/libNlFsAgentExt.so", changed)  # the added file
        # a second run finds nothing to install and changes nothing
        r = self.installupdates(self.update_medium)
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        self.assertEqual(tree_checksums(self.install_dir()), after)


    def test_map_leaving_the_install_directory_is_refused(self):
        r = self.install()
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        before = tree_checksums(self.install_dir())
        path = os.path.join(self.update_medium, "linux-x8664", "LooseUpdates", "CU1", "Updates", "linux-x8664_SP20_13",
                            "Config", "UpdateFileInstallMap.xml")
        text = read(path).replace('InstallToPath="OvHomeDir/Base64"', 'InstallToPath="OvHomeDir/../../../etc"', 1)
        with open(path, "w") as f:
            f.write(text)
        r = self.installupdates(self.update_medium)
        self.assertEqual(r.code, 1, r)
        self.assertIn("***SETUP_ERROR: |%d|" % 1140850839, r.out)  # QINSTALL_FAILED
        self.assertIn("leaves its tree", self.all_logs())
        self.assertFalse(os.path.exists("/etc/libNlCore.so"))
        after = tree_checksums(self.install_dir())
        # (the first update run of an instance writes its empty history)
        self.assertEqual(read(os.path.join(self.install_dir(), "Base", "updatehistory.xml")), "<UpdatePatchesHistory />")
        del after["Base64/updatehistory.xml"]
        self.assertEqual(after, before)


class KilledUpdateRun(UpdatesBase):
    """An update run killed at any moment and run again ends as an uninterrupted run."""

    def snapshot(self):
        # (the history's step times are those of the run: its entries are compared instead)
        tree = {k: v for k, v in tree_checksums(self.install_dir()).items() if k != "Base64/updatehistory.xml"}
        reg = tree_checksums(self.instance_dir())
        hist = history_entries(os.path.join(self.install_dir(), "Base", "updatehistory.xml"))
        ledger = sorted(read(os.path.join(self.instance_dir(), "UpdateBinTransactions", ".properties")).splitlines())
        # (the ledger is compared by lines; Installer/Access is the change list's history of the runs)
        reg = {k: v for k, v in reg.items() if not k.startswith(("UpdateBinTransactions", "Installer/Access"))}
        return tree, reg, hist, ledger

    def popen_installupdates(self):
        base = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8", "HOME": self.home}
        base.update(self.env(NL_MEDIA_DIR=self.update_medium))
        return subprocess.Popen([os.path.join(self.update_medium, "dodaziveva"), "installupdates", "-silent", "-vm",
                                 "Instance001"], cwd=self.update_medium, env=base, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)

    def test_killed_runs_end_as_an_uninterrupted_one(self):
        r = self.install()
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        install_dir, instance_dir = self.install_dir(), self.instance_dir()
        saved = "/tmp/dzv-killed-saved-%d" % os.getpid()
        self.addCleanup(shutil.rmtree, saved, True)
        shutil.copytree(install_dir, saved + "/inst", symlinks=True)
        shutil.copytree(instance_dir, saved + "/reg", symlinks=True)

        def restore():
            for src, dst in ((saved + "/inst", install_dir), (saved + "/reg", instance_dir)):
                shutil.rmtree(dst)
                shutil.copytree(src, dst, symlinks=True)

        start = time.monotonic()
        r = self.installupdates(self.update_medium)
        took = time.monotonic() - start  # the kills land all over an uninterrupted run's time
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        reference = self.snapshot()
        # (most of a run stops the services: the kills are denser where the files change)
        fractions = [0.1, 0.3, 0.5] + [0.55 + 0.03 * k for k in range(15)]
        for i, fraction in enumerate(fractions):
            restore()
            p = self.popen_installupdates()
            time.sleep(took * fraction)
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
            if os.environ.get("DZV_E2E_VERBOSE"):
                markers = [d for d in os.listdir(os.path.join(install_dir, "Updates"))
                           if os.path.exists(os.path.join(install_dir, "Updates", d, "installing"))] \
                    if os.path.isdir(os.path.join(install_dir, "Updates")) else []
                done = os.listdir(os.path.join(install_dir, "Updates")) \
                    if os.path.isdir(os.path.join(install_dir, "Updates")) else []
                print("kill %d after %.3f s: interrupted updates %s, update directories %s"
                      % (i, took * fraction, markers, done))
            r = self.installupdates(self.update_medium)
            self.assertEqual(r.code, 0, "kill %d: %r\n%s" % (i, r, self.log_tail()))
            tree, reg, hist, ledger = self.snapshot()
            diff = sorted(k for k in set(tree) | set(reference[0]) if tree.get(k) != reference[0].get(k))
            self.assertEqual(diff, [], "kill %d" % i)
            diff = sorted(k for k in set(reg) | set(reference[1]) if reg.get(k) != reference[1].get(k))
            self.assertEqual(diff, [], "kill %d" % i)
            self.assertEqual(hist, reference[2], "kill %d" % i)
            self.assertEqual(ledger, reference[3], "kill %d" % i)
            self.check_updated()


class InstallUpdatesUser(InstallUpdatesRoot):
    as_root = False


class InstallFromMediumWithUpdates(UpdatesBase):
    """An install from the update medium equals an install followed by installupdates."""

    def test_same_end_state(self):
        r = self.install()
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        r = self.installupdates(self.update_medium)
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        first_tree = tree_checksums(self.install_dir())
        first_hist = history_entries(os.path.join(self.install_dir(), "Base", "updatehistory.xml"))
        first_ledger = read(os.path.join(self.instance_dir(), "UpdateBinTransactions", ".properties"))
        first_records = {p: read(os.path.join(self.instance_dir(), "Updates", p, ".properties"))
                         for p in os.listdir(os.path.join(self.instance_dir(), "Updates"))
                         if os.path.isfile(os.path.join(self.instance_dir(), "Updates", p, ".properties"))}
        install_dir = self.install_dir()
        # start again: the same install from the medium that carries the updates
        shutil.rmtree(self.registry, True)
        shutil.rmtree(install_dir, True)
        r = harness.run([os.path.join(self.update_medium, "dodaziveva"), "install", "-silent", "-p", self.answers],
                        cwd=self.update_medium, env=self.env(NL_MEDIA_DIR=self.update_medium), as_root=self.as_root,
                        timeout=300)
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        self.check_updated()
        second_tree = tree_checksums(self.install_dir())
        # what depends on the medium itself (its recorded level) or on the run is left out
        # (templates and the pre-image file carry the medium's product version, whose last field is the
        # medium's highest update level; the console's time stamp is the time of the run)
        own = {"installer/install.xml", "installer/version", "installer/pkg.xml", "installer/BinaryInfo.xml",
               "Base64/updatehistory.xml", "Base64/PreImageModeFile.xml", "GUI/Timestamp.txt"}
        own |= {real_rel(f["path"]) for f in self.manifest["files"]
                if f["origin"] == "template-output"}
        diff = sorted(k for k in set(first_tree) | set(second_tree)
                      if k not in own and first_tree.get(k) != second_tree.get(k))
        self.assertEqual(diff, [])
        self.assertEqual(history_entries(os.path.join(self.install_dir(), "Base", "updatehistory.xml")), first_hist)
        ledger = read(os.path.join(self.instance_dir(), "UpdateBinTransactions", ".properties"))
        files_of = lambda text: sorted(l for l in text.splitlines() if l.startswith("/"))
        self.assertEqual(files_of(ledger), files_of(first_ledger))
        for p, text in first_records.items():
            self.assertEqual(read(os.path.join(self.instance_dir(), "Updates", p, ".properties")), text, p)
        c = harness.run([os.path.join(self.update_medium, "dodaziveva"), "checkcrc", "-i", "Instance001"],
                        cwd=self.update_medium, env=self.env(NL_MEDIA_DIR=self.update_medium), as_root=self.as_root)
        self.assertEqual(c.code, 0, c)


if __name__ == "__main__":
    import unittest
    unittest.main()
