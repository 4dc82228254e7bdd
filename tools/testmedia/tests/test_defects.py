"""Each --defect makes the fault it names (or the positive shape it names)."""
import gzip
import io
import json
import os
import posixpath
import subprocess
import sys
import tarfile
import unittest
import xml.etree.ElementTree as ET

from support import MKMEDIA, TempDirs, reference_jamcrc
import testmedia
from testmedia import payload


def read(path):
    with open(path, "rb") as f:
        return f.read()


def requires_graph(out):
    root = ET.parse(os.path.join(out, "pkg.xml")).getroot()
    return {i.get("pkgID"): [r.get("pkgID") for r in i.findall("RequiresHard")]
            for i in root.findall("PackageInfoList/pkginfo[@binarySetId='17']")}


def has_cycle(graph):
    state = {}

    def visit(n):
        if state.get(n) == 1:
            return True
        if state.get(n) == 2:
            return False
        state[n] = 1
        if any(visit(r) for r in graph.get(n, [])):
            return True
        state[n] = 2
        return False
    return any(visit(n) for n in graph)


class DefectTest(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDirs()

    def tearDown(self):
        self.tmp.cleanup()

    def build(self, *defects, selected=None):
        out = self.tmp.make()
        m = testmedia.build(testmedia.default_description(), out, defect_names=defects, selected=selected)
        return out, m

    def test_malformed_xml(self):
        out, m = self.build("malformed-xml")
        with self.assertRaises(ET.ParseError):
            ET.parse(os.path.join(out, "pkg.xml"))
        self.assertTrue(m["expect_install_failure"])

    def test_missing_file(self):
        out, m = self.build("missing-file")
        info = m["defects"]["missing-file"]
        self.assertFalse(os.path.exists(os.path.join(out, info["source"])))
        root = ET.parse(os.path.join(out, "linux-x8664", "BinaryInfo.xml")).getroot()
        listed = {"linux-x8664/" + b.get("SourcePath") for b in root.iter("Binary")}
        self.assertIn(info["source"], listed)
        self.assertTrue(m["expect_install_failure"])

    def test_bad_checksum(self):
        out, m = self.build("bad-checksum")
        info = m["defects"]["bad-checksum"]
        root = ET.parse(os.path.join(out, "linux-x8664", "BinaryInfo.xml")).getroot()
        b = next(b for b in root.iter("Binary") if b.get("InstallToPath") == "OvHomeDir/" + info["path"])
        data = read(os.path.join(out, "linux-x8664", b.get("SourcePath")))
        if b.get("SourcePath").endswith(".gz"):
            data = gzip.decompress(data)
        actual = reference_jamcrc(data)
        self.assertEqual(actual, info["actual"])
        self.assertEqual(b.get("UncompressedChecksum"), info["listed"])
        self.assertNotEqual(info["listed"], actual)
        self.assertEqual(m["ledger"]["files"]["{INSTALL_DIR}/" + info["path"]]["checksum"], info["listed"])
        self.assertFalse(m["expect_install_failure"])

    def test_escaping_archive(self):
        out, m = self.build("escaping-archive")
        info = m["defects"]["escaping-archive"]
        data = read(os.path.join(out, "linux-x8664", info["archive"]))
        names = payload.stored_tar_names(data)
        self.assertEqual(names[0], "escape-ok.txt")
        self.assertTrue(any(n.startswith("../") for n in names))
        self.assertTrue(any(n.startswith("/") for n in names))
        with tarfile.open(fileobj=io.BytesIO(data)) as tar:
            members = tar.getmembers()
        link = next(x for x in members if x.issym())
        through = [x for x in members if x.isfile() and x.name.startswith(link.name + "/")]
        self.assertEqual(len(through), 1)
        self.assertLess(members.index(link), members.index(through[0]))
        hard = next(x for x in members if x.islnk())
        self.assertEqual(hard.linkname, "/etc/passwd")
        self.assertTrue(m["expect_install_failure"])
        self.assertTrue(all(p.startswith(("/", "{INSTALL_DIR}")) for p in info["must_not_exist"]))

    def test_link_then_binary(self):
        out, m = self.build("link-then-binary")
        info = m["defects"]["link-then-binary"]
        with tarfile.open(os.path.join(out, "linux-x8664", info["archive"])) as tar:
            (link,) = tar.getmembers()
        self.assertTrue(link.issym())
        self.assertEqual(link.linkname, info["link_target"])
        self.assertTrue(info["link_target"].startswith("/etc/"))
        # in the binary list the archive comes first, then the file through its link
        root = ET.parse(os.path.join(out, "linux-x8664", "BinaryInfo.xml")).getroot()
        dests = [b.get("InstallToPath") for b in root.iter("Binary")]
        archive_at = dests.index("OvHomeDir/" + info["archive"])
        binary_at = dests.index("OvHomeDir/" + info["binary"])
        self.assertLess(archive_at, binary_at)
        self.assertEqual(info["binary"], info["link"] + "/" + posixpath.basename(info["binary"]))
        self.assertTrue(m["expect_install_failure"])

    def test_dot_slash_archive(self):
        out, m = self.build("dot-slash-archive")
        info = m["defects"]["dot-slash-archive"]
        names = payload.stored_tar_names(gzip.decompress(read(os.path.join(out, "linux-x8664", info["archive"]))))
        self.assertEqual(names[:2], ["./", "./filetypes.txt"])
        self.assertTrue(all(n.startswith("./") for n in names))
        tarinfo = next(f for f in m["files"] if f["origin"] == "tarinfo" and f["archive"] == info["archive"])
        self.assertEqual(tarinfo["lines"][2:], names)
        members = {f["path"] for f in m["files"] if f.get("archive") == info["archive"]
                   and f["origin"] == "archive-member"}
        self.assertIn("GUI/gui-res/bin/nlgui", members)
        self.assertFalse(m["expect_install_failure"])

    def test_cyclic_deps(self):
        out, m = self.build("cyclic-deps")
        self.assertTrue(has_cycle(requires_graph(out)))
        self.assertIsNotNone(m["cycle"])
        self.assertIsNone(m["install_order"])
        self.assertTrue(m["expect_install_failure"])

    def test_diamond_deps(self):
        out, m = self.build("diamond-deps", selected=["1301"])
        graph = requires_graph(out)
        self.assertFalse(has_cycle(graph))
        self.assertEqual(graph["1301"], ["1101", "1305"])
        self.assertEqual(graph["1101"], ["1002"])
        self.assertEqual(graph["1305"], ["1002"])
        self.assertEqual(m["required"], ["1002", "1101", "1305", "1301"])
        self.assertTrue(os.path.isfile(os.path.join(out, "linux-x8664", "MediaAgentCore", "libNlMaCore.so")))


class CommandLineTest(unittest.TestCase):
    def setUp(self):
        self.tmp = TempDirs()

    def tearDown(self):
        self.tmp.cleanup()

    def run_tool(self, *args):
        return subprocess.run([sys.executable, MKMEDIA] + list(args), capture_output=True, text=True, timeout=60)

    def test_print_env_and_manifest_option(self):
        out = os.path.join(self.tmp.make(), "medium")
        manifest = os.path.join(self.tmp.make(), "m.json")
        r = self.run_tool("--out", out, "--packages", "1002,1101", "--manifest", manifest, "--print-env",
                          "--defect", "dot-slash-archive", "--defect", "bad-checksum")
        self.assertEqual(r.returncode, 0, r.stderr)
        env = testmedia.parse_launcher_env(r.stdout)
        self.assertEqual(env["NL_MEDIA_DIR"], os.path.abspath(out))
        with open(manifest) as f:
            m = json.load(f)
        self.assertEqual(m["selected"], ["1002", "1101"])
        self.assertEqual(sorted(m["defects"]), ["bad-checksum", "dot-slash-archive"])

    def test_description_file_and_errors(self):
        desc = os.path.join(self.tmp.make(), "d.json")
        with open(desc, "w") as f:
            json.dump({"seed": 9, "updates": {"loose": [], "cu_packs": []}, "cumulative_media": []}, f)
        out = self.tmp.make()
        r = self.run_tool("--out", out, "--desc", desc)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(os.path.exists(os.path.join(out, "linux-x8664", "LooseUpdates")))
        with open(os.path.join(out, "manifest.json")) as f:
            m = json.load(f)
        self.assertEqual(m["expected_media"]["highest_update_transaction_id"], "0.0")
        self.assertEqual(m["expected_media"]["feature_release_version"], "11.20.0")
        self.assertEqual(self.run_tool("--out", out, "--defect", "no-such").returncode, 2)
        self.assertEqual(self.run_tool("--out", out, "--packages", "9999").returncode, 1)
        self.assertEqual(self.run_tool("--out", out, "--payload-mib", "1").returncode, 2)


if __name__ == "__main__":
    unittest.main()
