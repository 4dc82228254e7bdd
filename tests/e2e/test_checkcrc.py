"""`checkcrc`: checksum verification of an instance's installed binaries, as
root and as an ordinary user, on a registry and install tree fixture."""
import os
import shutil
import zlib

import harness


def jamcrc(data):
    return "0x%08X" % (zlib.crc32(data) ^ 0xFFFFFFFF)


FILES = {  # package -> {relative path: content}
    "1002": {"Base/libNlCore.so": b"core library\n" * 1000, "Base/nlcore.cfg": b"cfg=1\n"},
    "1101": {"Base/libNlFsAgent.so": b"agent library\n" * 500},
}
NAMES = {"1002": "FileSystemCore", "1101": "FileSystemAgent"}
OK = "Checksum verification succeeded"
FAILED = "Checksum verification failed with error code: 1"
SEE_LOG = "Please check install.log for details"


class CheckCrcBase(harness.SandboxTest):
    as_root = True

    def setUp(self):
        super().setUp()
        temp = os.path.join(self.installer.root, "Temp")
        os.makedirs(temp, exist_ok=True)
        os.chmod(temp, 0o1777)
        self.home = "/root" if self.as_root else harness.nonroot_home()
        self.registry = "/etc/NeroLithRegistry" if self.as_root else os.path.join(self.home, "NeroLithRegistry")
        self.install_dir = "/opt/dzv-checkcrc-%s" % ("root" if self.as_root else "user")
        self.addCleanup(shutil.rmtree, self.registry, True)
        self.addCleanup(shutil.rmtree, self.install_dir, True)
        self.addCleanup(shutil.rmtree, os.path.join(self.home, "tmp"), True)
        self.make_fixture()

    def path(self, rel):
        return os.path.join(self.install_dir, rel)

    def write(self, path, data):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def make_fixture(self):
        inst = os.path.join(self.registry, "Orvane", "Instance001")
        self.write(os.path.join(inst, "Base", ".properties"), ("dORVANEHOME %s\n" % self.install_dir).encode())
        ledger = []
        binaries = {}
        for pkg, files in FILES.items():
            self.write(os.path.join(inst, "Installer", "Subsystems", pkg, ".properties"),
                       ("sPKGNAME %s\n" % NAMES[pkg]).encode())
            rows = []
            for rel, data in files.items():
                self.write(self.path(rel), data)
                ledger.append("%s\tSP20_4011\t%s\n" % (self.path(rel), jamcrc(data)))
                rows.append('<Binary InstallFlag="Install" InstallToPath="OvHomeDir/%s" SourcePath="%s" '
                            'UncompressedChecksum="%s" TransactionID="SP20_4011" FileType="LIB"/>'
                            % (rel, rel, jamcrc(data)))
            binaries[pkg] = "".join(rows)
        self.write(os.path.join(inst, "UpdateBinTransactions", ".properties"), "".join(ledger).encode())
        self.write(self.path("installer/BinaryInfo.xml"), (
            '<BinaryInfoList><Binary_Info Name="x86_64">'
            + "".join('<Package pkgID="%s">%s</Package>' % (p, b) for p, b in binaries.items())
            + "</Binary_Info></BinaryInfoList>").encode())
        self.write(self.path("installer/pkg.xml"), (
            '<NLPackages><PackageInfoList><pkginfo binarySetId="16" pkgID="1002"/>'
            '<pkginfo binarySetId="16" pkgID="1101"><RequiresHard pkgID="1002"/></pkginfo>'
            "</PackageInfoList></NLPackages>").encode())
        if not self.as_root:
            for top in (self.registry, self.install_dir):
                for dirpath, dirnames, filenames in os.walk(top):
                    os.chown(dirpath, harness.NONROOT_UID, harness.NONROOT_GID)
                    for fn in filenames:
                        os.chown(os.path.join(dirpath, fn), harness.NONROOT_UID, harness.NONROOT_GID)

    def checkcrc(self, *args):
        return self.dzv("checkcrc", *args, as_root=self.as_root)

    def lines(self, result):
        return [l for l in result.out.splitlines() if l.strip()]

    # ---- cases -----------------------------------------------------------

    def test_intact_instance(self):
        r = self.checkcrc("-i", "Instance001")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(self.lines(r), [OK])

    def test_changed_and_missing_files(self):
        self.write(self.path("Base/libNlCore.so"), b"tampered\n")
        os.unlink(self.path("Base/libNlFsAgent.so"))
        r = self.checkcrc("-instance", "Instance001")
        self.assertEqual(r.code, 1, r)
        core = FILES["1002"]["Base/libNlCore.so"]
        self.assertEqual(self.lines(r), [
            FAILED,
            "%s : Checksum verification failed. Expected checkum: %s Computed checksum: %s"
            % (self.path("Base/libNlCore.so"), jamcrc(core), jamcrc(b"tampered\n")),
            "%s : File does not exist" % self.path("Base/libNlFsAgent.so"),
            SEE_LOG,
        ])

    def test_package_filter(self):
        os.unlink(self.path("Base/libNlFsAgent.so"))
        r = self.checkcrc("-i", "Instance001", "-p", "FileSystemCore")
        self.assertEqual((r.code, self.lines(r)), (0, [OK]), r)
        r = self.checkcrc("-i", "Instance001", "-pkgs", "FileSystemCore,FileSystemAgent")
        self.assertEqual(r.code, 1, r)
        self.assertIn("%s : File does not exist" % self.path("Base/libNlFsAgent.so"), r.out)
        r = self.checkcrc("-i", "Instance001", "-p", "NoSuchPackage")
        self.assertEqual(r.code, 1, r)
        self.assertEqual(r.out.splitlines(),
                         ["Checksum verification failed with error code 5 : Package is not installed ", SEE_LOG])

    def test_missing_ledger(self):
        os.unlink(os.path.join(self.registry, "Orvane", "Instance001", "UpdateBinTransactions", ".properties"))
        r = self.checkcrc("-i", "Instance001")
        self.assertEqual(r.code, 1, r)
        self.assertEqual(r.out.splitlines(), [
            "Checksum verification failed with error code 2 : "
            "Transactions registry is missing from registry. Cannot verify checksums. ", SEE_LOG])

    def test_unknown_instance(self):
        r = self.checkcrc("-i", "Instance007")
        self.assertEqual(r.code, 1, r)
        self.assertEqual(self.lines(r), ["Invalid instance specified: Instance007"])


class CheckCrcAsUser(CheckCrcBase):
    as_root = False


if __name__ == "__main__":
    import unittest
    unittest.main()
