"""The default medium: every file parses, checksums hold, facts and order are right."""
import gzip
import io
import os
import tarfile
import unittest
import xml.etree.ElementTree as ET

from support import TempDirs, reference_jamcrc, tree_digest
import testmedia
from testmedia import formats, payload


def read(path):
    with open(path, "rb") as f:
        return f.read()


class DefaultMediumTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = TempDirs()
        cls.out = cls.tmp.make()
        cls.manifest = testmedia.build(testmedia.default_description(), cls.out)
        cls.bdir = os.path.join(cls.out, "linux-x8664")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_xml_file_parses(self):
        count = 0
        for dirpath, _, names in os.walk(self.out):
            for name in names:
                if name.endswith(".xml") or name == formats.BRANDING_TXT:
                    ET.parse(os.path.join(dirpath, name))
                    count += 1
        self.assertGreaterEqual(count, 6)

    def test_description_files_hold_the_checksum(self):
        for rel in ("pkg.xml", "linux-x8664/BinaryInfo.xml"):
            p = os.path.join(self.out, rel)
            self.assertEqual(read(p + ".description").decode(), reference_jamcrc(read(p)), rel)

    def test_version_file(self):
        lines = [l for l in read(os.path.join(self.out, "version")).decode().splitlines() if not l.startswith("#")]
        kv = dict(l.split("=", 1) for l in lines)
        self.assertTrue(all(l.count("=") == 1 for l in lines))
        self.assertEqual((kv["VERSION"], kv["BUILD"], kv["ServicePack"], kv["SPTranID"]),
                         ("11.0.0", "BUILD80", "20", "4011"))

    def test_binary_entries_point_at_files_with_the_listed_checksum(self):
        root = ET.parse(os.path.join(self.bdir, "BinaryInfo.xml")).getroot()
        binaries = root.findall("Binary_Info[@Name='x86_64']/Package/Binary")
        self.assertGreater(len(binaries), 20)
        for b in binaries:
            src = os.path.join(self.bdir, b.get("SourcePath"))
            data = read(src)
            dest = b.get("InstallToPath")
            self.assertTrue(dest.startswith("OvHomeDir/"))
            if os.path.basename(src) != os.path.basename(dest):
                self.assertTrue(src.endswith(".gz"))
                data = gzip.decompress(data)
            self.assertEqual(b.get("UncompressedChecksum"), reference_jamcrc(data), src)
            self.assertIn(b.get("FileType"), ("TEXT", "LIB", "EXEC", "TEXTEXEC"))
            self.assertEqual(b.get("TransactionID"), "SP20_4011")

    def test_catalogue_elements(self):
        root = ET.parse(os.path.join(self.out, "pkg.xml")).getroot()
        infos = root.findall("PackageInfoList/pkginfo[@binarySetId='17']")
        self.assertEqual([i.get("pkgID") for i in infos], ["1002", "1101", "1301", "1118"])
        ma = root.find("PackageInfoList/pkginfo[@binarySetId='17'][@pkgID='1301']")
        self.assertEqual([r.get("pkgID") for r in ma.findall("RequiresHard")], ["1002"])
        self.assertEqual([r.get("pkgID") for r in ma.findall("RequiresSoft")], ["1101"])
        tp = ma.find("ThirdPartyPackage").get("ID")
        self.assertIsNotNone(root.find("ThirdPartyPackageList/ThirdPartyPackageInfo[@ID='%s']" % tp))
        self.assertEqual([p.get("id") for p in root.findall("PkgList/pkg")], ["1002", "1101", "1301", "1118"])
        procs = {p.get("id"): p.get("Name") for p in root.findall("ProcessorInfoList/procinfo")}
        self.assertEqual(procs, {"17": "linux-x8664", "29": "linux-ppc64-le"})
        self.assertFalse(os.path.exists(os.path.join(self.out, "linux-ppc64-le")))
        for f in root.findall("RootFiles/File"):
            self.assertTrue(os.path.isfile(os.path.join(self.out, f.get("val"))), f.get("val"))
        self.assertEqual(root.find("RolesGroups/RolesGroup[@id='3']").get("showChildNodes"), "0")

    def test_branding(self):
        root = ET.parse(os.path.join(self.out, "branding.txt")).getroot()
        brands = root.findall("OEMInfo")
        self.assertEqual([b.get("Id") for b in brands], ["1", "14", "101"])
        for b in brands:
            self.assertGreaterEqual(len(b), 13)
            self.assertTrue(all(child.text for child in b))
            self.assertEqual(b.find("BRAND_OI_ID").text, b.get("Id"))
        self.assertFalse(os.path.exists(os.path.join(self.out, ".oem")))

    def test_archives_store_names_and_contents_the_manifest_lists(self):
        tarinfos = [f for f in self.manifest["files"] if f["origin"] == "tarinfo"]
        self.assertEqual(len(tarinfos), 4)
        for ti in tarinfos:
            raw = read(os.path.join(self.bdir, ti["archive"]))
            self.assertEqual(ti["lines"][1], reference_jamcrc(raw))
            tar_data = gzip.decompress(raw)
            names = payload.stored_tar_names(tar_data)
            self.assertEqual(names, ti["lines"][2:])
            self.assertEqual(names[0], "filetypes.txt")
            self.assertTrue(any(n.endswith("/") for n in names))
            with tarfile.open(fileobj=io.BytesIO(tar_data)) as tar:
                members = tar.getmembers()
                self.assertTrue(all(m.mtime == payload.FIXED_MTIME and m.uid == 0 and m.gid == 0 for m in members))
                contents = {m.name: tar.extractfile(m).read() for m in members if m.isfile()}
            outdir = os.path.dirname(ti["archive"])
            listed = {f["path"]: f for f in self.manifest["files"]
                      if f["origin"] == "archive-member" and f["archive"] == ti["archive"]}
            self.assertEqual(set(listed), {os.path.join(outdir, n) for n in contents})
            for name, data in contents.items():
                self.assertEqual(listed[os.path.join(outdir, name)]["crc"], reference_jamcrc(data))
            types = dict(l.split() for l in contents["filetypes.txt"].decode().splitlines())
            self.assertTrue(all(name in types for name in contents if name != "filetypes.txt"))

    def test_templates_carry_every_token(self):
        templates = [f for f in self.manifest["files"] if f["origin"] == "template-output"]
        self.assertEqual(len(templates), 5)
        for t in templates:
            text = read(os.path.join(self.bdir, t["template"])).decode()
            self.assertEqual(text, t["template_text"])
            if t["path"] != "Base/Orvane":
                for token in formats.TEMPLATE_TOKENS:
                    self.assertIn(token, text)
        rendered = testmedia.render_template("home=@@INSDIR@@/x\n", {"INSDIR": "/opt/nl"})
        self.assertEqual(rendered, "home=/opt/nl/x\n")

    def test_updates(self):
        lu = os.path.join(self.bdir, "LooseUpdates")
        cu = os.path.join(lu, "CU1")
        self.assertTrue(os.path.isfile(os.path.join(cu, "Config", "CumulativeUpdatePackInstallMap.xml")))
        ini = read(os.path.join(cu, "Config", "NLUpdatePack_Cumulative.ini")).decode()
        self.assertIn("[CUVersion]=1\n", ini)
        self.assertTrue(ini.splitlines()[0].endswith("_linux-x8664"))
        names = read(os.path.join(cu, "Config", "Updates.txt")).decode().split()
        for name in names:
            self.assertTrue(os.path.isfile(os.path.join(cu, "UpdateINI", name + ".ini")))
        pack_map = ET.parse(os.path.join(cu, "Config", "CumulativeUpdatePackInstallMap.xml")).getroot()
        self.assertEqual([u.get("UpdName") for u in pack_map.findall("UPUpdate")], names)
        maps = [(cu, b) for b in pack_map.iter("UpdBinary")]
        loose_root = os.path.join(cu, "Updates")
        for name in os.listdir(loose_root):
            udir = os.path.join(loose_root, name)
            uini = read(os.path.join(udir, "Config", "update.ini")).decode()
            self.assertTrue(uini.startswith("NAME=%s\n" % name))
            for marker in ("VERSION=11.0.0(BUILD80)", "[TransactionID]=", "[DRIVERPKGS]=", "[1101:"):
                self.assertIn(marker, uini)
            umap = ET.parse(os.path.join(udir, "Config", "UpdateFileInstallMap.xml")).getroot()
            for b in umap.iter("UpdBinary"):
                maps.append((udir, b))
                # the update's description lies three directory levels above each file
                f = os.path.join(udir, b.get("SourcePath"))
                self.assertEqual(os.path.dirname(os.path.dirname(os.path.dirname(f))), udir)
        self.assertEqual(len(maps), 2)
        for base, b in maps:
            gz = read(os.path.join(base, b.get("SourcePath")))
            self.assertEqual(b.get("CheckSum"), reference_jamcrc(gz))
            self.assertEqual(b.get("UncompressedChecksum"), reference_jamcrc(gzip.decompress(gz)))
            self.assertEqual(int(b.get("SizeInBytes")), len(gz))
            self.assertEqual(b.get("Name"), os.path.basename(b.get("SourcePath")))
        cm = ET.parse(os.path.join(self.bdir, "CumulativeMedia.xml")).getroot()
        self.assertEqual(cm.find("UpdatePatches_CumulativeUpdatePack/Hotfix").get("pkgList"), "1002")

    def test_expected_media_facts(self):
        em = self.manifest["expected_media"]
        self.assertEqual(em["product_version"], "11.80.200.0")
        self.assertEqual(em["media_version"], "11.0.0(BUILD80)")
        self.assertEqual(em["sp_transaction_id"], "SP20_4011")
        self.assertEqual(em["feature_release_version"], "11.20.1")
        self.assertEqual(em["highest_update_transaction_id"], "200.4105")
        self.assertEqual(em["splu_number"], "80.200.0.4011.200.4105")

    def test_launcher_env(self):
        env = testmedia.parse_launcher_env(read(os.path.join(self.out, "launcher.env")).decode())
        self.assertEqual(env["NL_MEDIA_DIR"], self.out)
        self.assertEqual((env["BINARYSET_ID"], env["UPDATEOS_ID"], env["PLATFORM_BIT"]), ("17", "linux-x8664", "64"))
        self.assertEqual(len(env["NL_OSINFO"].split(";")), 7)

    def test_manifest_files_match_the_medium(self):
        for f in self.manifest["files"]:
            if f["origin"] in ("copy", "decompressed"):
                data = read(os.path.join(self.bdir, f["source"]))
                if f["origin"] == "decompressed":
                    data = gzip.decompress(data)
                self.assertEqual((f["crc"], f["size"]), (reference_jamcrc(data), len(data)), f["path"])
                self.assertEqual(int(f["mode"], 8), os.stat(os.path.join(self.bdir, f["source"])).st_mode & 0o7777)
        patched = {f["path"]: f["patched_by"] for f in self.manifest["files"] if "patched_by" in f}
        self.assertEqual(patched, {"Base/libNlCore.so": "linux-x8664_SP20_10",
                                   "Base/libNlFsAgent.so": "linux-x8664_SP20_12"})
        self.assertEqual(self.manifest["registry"]["Installer/Subsystems/1118"]["sPKGNAME"], "Console")
        self.assertIn("Installer/Subsystems/NLOvNull", self.manifest["registry"])


class SelectionAndBuildTest(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDirs()

    def tearDown(self):
        self.tmp.cleanup()

    def test_requirements_and_install_order(self):
        cases = [
            (["1301"], ["1002", "1301"]),            # soft requirement not followed
            (["1118", "1101"], ["1118", "1002", "1101"]),
            (["1101", "1301"], ["1002", "1101", "1301"]),
        ]
        for selected, required in cases:
            with self.subTest(selected=selected):
                m = testmedia.build(testmedia.default_description(), self.tmp.make(), selected=selected)
                self.assertEqual(m["required"], required)
                self.assertEqual(m["install_order"], [p for p in ["1002", "1101", "1301", "1118"] if p in required])
                self.assertEqual({f["package"] for f in m["files"]} - {None}, set(required))
                if "1301" in selected and "1101" not in required:
                    self.assertFalse(any(u["applies"] for u in m["updates"] if "1101" in u["packages"]))

    def test_same_description_and_seed_give_the_same_bytes(self):
        out = self.tmp.make()
        testmedia.build(testmedia.default_description(), out)
        first = tree_digest(out)
        testmedia.build(testmedia.default_description(), out)
        self.assertEqual(tree_digest(out), first)
        other = self.tmp.make()
        testmedia.build(testmedia.default_description(), other, seed=2)
        second = tree_digest(other, skip=("launcher.env",))
        self.assertNotEqual(second["linux-x8664/Base/libNlCore.so"], first["linux-x8664/Base/libNlCore.so"])

    def test_refuses_a_foreign_non_empty_directory(self):
        out = self.tmp.make()
        with open(os.path.join(out, "precious"), "w") as f:
            f.write("keep me")
        with self.assertRaises(testmedia.MediumError):
            testmedia.build(testmedia.default_description(), out)
        self.assertTrue(os.path.exists(os.path.join(out, "precious")))

    def test_payload_is_spread_and_compressible(self):
        out = self.tmp.make()
        m = testmedia.build(testmedia.default_description(), out, payload_mib=1, files=10)
        extra = [f for f in m["files"] if "/payload/" in f["path"]]
        self.assertEqual(len(extra), 10)
        self.assertEqual(sum(f["size"] for f in extra), 1024 * 1024)
        self.assertEqual({f["package"] for f in extra}, {"1002", "1101", "1301", "1118"})
        raw = b"".join(read(os.path.join(out, "linux-x8664", f["source"])) for f in extra
                       if f["origin"] == "copy")
        ratio = len(raw) / len(gzip.compress(raw))
        self.assertTrue(1.5 < ratio < 50, ratio)

    def test_description_errors(self):
        desc = testmedia.default_description()
        desc["packages"][1]["files"].append({"path": "../outside", "kind": "plain"})
        with self.assertRaises(testmedia.DescriptionError):
            testmedia.build(desc, self.tmp.make())
        desc = testmedia.default_description()
        desc["packages"][1]["files"].append({"path": "Base/libNlCore.so", "kind": "plain"})
        with self.assertRaises(testmedia.DescriptionError):
            testmedia.build(desc, self.tmp.make())


if __name__ == "__main__":
    unittest.main()
