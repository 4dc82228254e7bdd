"""The sample descriptions build, and each shows what it is there for."""
import glob
import json
import os
import unittest
import xml.etree.ElementTree as ET

from support import TOOL_DIR, TempDirs, reference_jamcrc
import testmedia

SAMPLES = os.path.join(TOOL_DIR, "samples")


def read(path):
    with open(path, "rb") as f:
        return f.read()


class SampleTest(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDirs()

    def tearDown(self):
        self.tmp.cleanup()

    def build(self, name, **kw):
        out = self.tmp.make()
        return out, testmedia.build(testmedia.load(os.path.join(SAMPLES, name)), out, **kw)

    def test_default_sample_is_the_built_in_description(self):
        with open(os.path.join(SAMPLES, "default.json")) as f:
            self.assertEqual(json.load(f), testmedia.default_description())

    def test_every_sample_builds(self):
        names = [os.path.basename(p) for p in glob.glob(os.path.join(SAMPLES, "*.json"))]
        self.assertGreaterEqual(len(names), 5)
        for name in names:
            with self.subTest(sample=name):
                out, m = self.build(name)
                ET.parse(os.path.join(out, "pkg.xml"))
                self.assertTrue(m["files"])

    def test_loose_updates_sample(self):
        out, m = self.build("loose-updates.json")
        applies = {u["number"]: u["applies"] for u in m["updates"]}
        self.assertEqual(applies, {"12": True, "PreRelease-3": True, "20-HotFix-2": True, "21-HotFix-1": False})
        self.assertEqual(m["expected_media"]["highest_update_transaction_id"], "210.5001")
        self.assertEqual(m["expected_media"]["feature_release_version"], "11.20.0")
        ini = read(os.path.join(out, "linux-x8664", "LooseUpdates", "Updates", "linux-x8664_SP20_20-HotFix-2",
                                "Config", "update.ini")).decode()
        self.assertIn("[IsHotFix]=Yes\n", ini)
        self.assertIn("[ServicePackHotFix]=SP20\n", ini)

    def test_updates_sample(self):
        out, m = self.build("updates.json")
        self.assertTrue(all(u["applies"] for u in m["updates"]))
        patched = {f["path"]: f["patched_by"] for f in m["files"] if "patched_by" in f}
        self.assertEqual(patched["Base/libNlCore.so"], "linux-x8664_SP20_13")      # two packages, one update
        self.assertEqual(patched["Base/libNlFsAgent.so"], "linux-x8664_SP20_13")
        self.assertEqual(patched["Base/nlfsbackup"], "linux-x8664_SP20_10")        # the pack's own update
        self.assertEqual(patched["GUI/console.properties"], "linux-x8664_SP20_20-HotFix-2")
        added = [f for f in m["files"] if f["origin"] == "update-added"]
        self.assertEqual([f["path"] for f in added], ["Base/libNlFsAgentExt.so"])
        self.assertIn("{INSTALL_DIR}/Base64/libNlFsAgentExt.so", m["ledger"]["files"])
        cfg = read(os.path.join(out, "linux-x8664", "LooseUpdates", "CU1", "Updates", "linux-x8664_SP20_13", "Config",
                                "UpdateFileInstallMap.xml")).decode()
        self.assertIn('InstallToPath="OvHomeDir/Base64"', cfg)   # where the file really lies (width links)

    def test_single_brand_and_custom_media(self):
        out, m = self.build("single-brand.json")
        self.assertEqual(read(os.path.join(out, ".oem")), b"OEMID=14\n")
        self.assertFalse(m["expected_media"]["all_brand_dvd"])
        out, m = self.build("custom-medium.json")
        text = read(os.path.join(out, "pkgsinmedia.txt"))
        self.assertEqual(text.split(), [b"1002", b"1101"])
        self.assertEqual(read(os.path.join(out, "pkgsinmedia.txt.description")).decode(), reference_jamcrc(text))
        oem = ET.parse(os.path.join(out, "OEMInfo.xml")).getroot().find("OEMInfo")
        self.assertEqual(oem.get("Id"), "101")
        self.assertGreaterEqual(len([c for c in oem if c.text]), 13)


if __name__ == "__main__":
    unittest.main()
