"""Silent install of a medium that offers every package with per-package
screens (mail server, DB2, replication, snapshot, Novell, archive object
server, Cassandra), from an answer file that gives each screen's element,
checked against the package records of the registry and the post-install
work the answers feed; the object store's login check answered by a local
stand-in of its login service."""
import http.server
import json
import os
import shutil
import subprocess
import threading

import harness
from test_install import InstallBase, read_properties

PKGSCREENS_SAMPLE = os.path.join(harness.SOURCE_DIR, "tools", "testmedia", "samples", "pkgscreens.json")
PACKAGES = ["1002", "1101", "1301", "1118", "1051", "1207", "1114", "1401", "1121", "1129", "1211"]
# Test values of the installer's cipher settings (the product deploys its own).
INSTALL_KEY = "E2eInstallKey-0123456789abcdefgh"
INSTALL_COUNTER = "0f0e0d0c0b0a09080706050403020100"
EDGE_SECRET = "Edge-S3cret-pw"
TAS_SECRET = "Tas-S3cret-pw"
LOGIN_PORT = 81  # the login service's port in its address template


def with_pkgscreen_packages(description):
    with open(PKGSCREENS_SAMPLE) as f:
        description["packages"] = json.load(f)["packages"]


def install_encrypt(clear):
    """The installer's encrypted form: AES-256-CTR, lowercase hexadecimal."""
    r = subprocess.run(["openssl", "enc", "-aes-256-ctr", "-nosalt", "-K", INSTALL_KEY.encode().hex(),
                        "-iv", INSTALL_COUNTER], input=clear.encode(), capture_output=True, check=True)
    return r.stdout.hex()


class LoginService:
    """The object store's login service: accepts one user, records the requests."""

    def __init__(self):
        self.requests = []
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
                service.requests.append((self.path, body))
                if 'username="edgeuser"' in body:
                    reply = b"<DM2ContentIndexing_CheckCredentialResp/>"
                else:
                    reply = b'<Resp><errList errLogMessage="denied" errorCode="7"/></Resp>'
                self.send_response(200)
                self.send_header("Content-Type", "application/xml")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", LOGIN_PORT), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def components_xml(d):
    return """
      <lotusNotesDB><instanceList binaryPath="{home}/" instanceName="P1" path="{data}"/></lotusNotesDB>
      <db2 db2ArchivePath="{db2}/archive" db2RetrievePath="{db2}/retrieve" db2AuditErrorPath="{db2}/audit"/>
      <cdrDriver logFileLocation="{cdr}" RolCacheMaxDiskSize="4096"/>
      <novellFS><userAccount userName="oesadmin" password="{tas}"/></novellFS>
      <objectServer postGresInstallDir="{pg}" edgeUser="edgeuser" edgePwd="{edge}" edgeEndpoint="127.0.0.1"
                    objSrvWebServicePort="9090" objSrvWebServiceURL="http://127.0.0.1:9090/objsrv"/>
      <cassInfo version="3"/>""".format(**d)


class PackageScreensSilent(InstallBase):
    package_set = PACKAGES
    description_edit = with_pkgscreen_packages

    def setUp(self):
        super().setUp()
        self.work = "/opt/dzv-e2e-agents"
        self.addCleanup(shutil.rmtree, self.work, True)
        self.dirs = {"home": self.work + "/domino", "data": self.work + "/domino-data", "db2": self.work + "/db2",
                     "cdr": self.work + "/cdrcache", "pg": self.work + "/pgsql", "tas": TAS_SECRET,
                     "edge": install_encrypt(EDGE_SECRET)}
        for k in ("home", "data", "pg"):
            os.makedirs(self.dirs[k], exist_ok=True)
        with open(self.answers) as f:
            text = f.read()
        text = text.replace("<components>", "<components>" + components_xml(self.dirs))
        with open(self.answers, "w") as f:
            f.write(text)
        self.login = LoginService()
        self.addCleanup(self.login.close)

    def props(self, key):
        return read_properties(os.path.join(self.instance_dir(), key, ".properties"))

    def test_every_per_package_element_reaches_its_records(self):
        r = self.install(NL_INSTALL_KEY=INSTALL_KEY, NL_INSTALL_COUNTER=INSTALL_COUNTER)
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        inst = self.install_dir()
        d = self.dirs
        # DB2: the paths of the answer file, made when missing.
        db2 = self.props("Db2Agent")
        self.assertEqual(db2.get("sDB2_ARCHIVE_PATH"), d["db2"] + "/archive")
        self.assertEqual(db2.get("sDB2_AUDIT_ERROR_PATH"), d["db2"] + "/audit")
        self.assertEqual(db2.get("sDB2_RETRIEVE_PATH"), d["db2"] + "/retrieve")
        self.assertEqual(db2.get("dHOME"), inst + "/Db2DataAgent")
        for sub in ("archive", "audit", "retrieve"):
            self.assertTrue(os.path.isdir(d["db2"] + "/" + sub), sub)
        # Replication: the cache and its size, and its directories made by post-install.
        cdr = self.props("CDR")
        self.assertEqual(cdr.get("dCacheRootDir"), d["cdr"])
        self.assertEqual(cdr.get("nRolCacheMaxDiskSize"), "4096")
        self.assertEqual(cdr.get("dDBDir"), d["cdr"] + "/DB")
        for sub in ("DB", "RawBuffer", "RolCache"):
            self.assertTrue(os.path.isdir(d["cdr"] + "/" + sub), sub)
        # Cassandra.
        self.assertEqual(self.props("Cassandra").get("nCassandraMajorVersion"), "3")
        # The mail server partition.
        lotus = self.props("LotusNotesDBAgent")
        partitions = [v for k, v in lotus.items() if k.startswith("sDominoPartitionName_")]
        homes = [v for k, v in lotus.items() if k.startswith("sDominoHomeDir_")]
        self.assertEqual(partitions, ["P1"])
        self.assertEqual(homes, [d["home"]])
        # The snapshot partition: the default below the install directory.
        self.assertEqual(self.props("HotspotSnapshotAgent").get("sSNAPPART"), inst + "/NLSBF/cache")
        self.assertTrue(os.path.isdir(inst + "/NLSBF/cache"))
        # The archive object server: its database directory, its link and its login check.
        self.assertEqual(self.props("OBJSRV").get("InstallPath"), d["pg"])
        props_file = os.path.join(inst, "OBJSRV", "saparchive.properties")
        self.assertEqual(os.stat(props_file).st_mode & 0o777, 0o600)
        with open(props_file) as f:
            props = dict(line.rstrip("\n").split("=", 1) for line in f)
        self.assertEqual(props["edgePwd"], EDGE_SECRET)
        self.assertEqual((props["edgeUser"], props["edgeEndpoint"], props["port"]),
                         ("edgeuser", "127.0.0.1", "9090"))
        with open(self.standin_log) as f:
            calls = f.read()
        self.assertRegex(calls, r"saparchive_install\t1\t.*saparchive\.tmp")
        self.assertRegex(calls, r"unixsetup\t-in\t")
        self.assertEqual(len(self.login.requests), 1)
        path, body = self.login.requests[0]
        self.assertEqual(path, "/SearchSvc/nlwebservice.svc/login")
        self.assertIn('username="edgeuser"', body)
        # The passwords are in no log, no registry value and no navigator document.
        for root in (self.log_dir, "/var/log/.ovsetup", self.registry, inst):
            for dirpath, _, files in os.walk(root):
                for n in files:
                    p = os.path.join(dirpath, n)
                    if os.path.islink(p) or p == props_file:
                        continue
                    with open(p, "rb") as fh:
                        content = fh.read()
                    self.assertNotIn(EDGE_SECRET.encode(), content, p)
                    self.assertNotIn(TAS_SECRET.encode(), content, p)

    def test_refused_object_store_login_ends_the_run_before_the_install(self):
        with open(self.answers) as f:
            text = f.read()
        with open(self.answers, "w") as f:
            f.write(text.replace('edgeUser="edgeuser"', 'edgeUser="intruder"'))
        r = self.install(NL_INSTALL_KEY=INSTALL_KEY, NL_INSTALL_COUNTER=INSTALL_COUNTER)
        self.assertNotEqual(r.code, 0, r)
        self.assertIn("Login check FAILED with error [denied], error code [7]", self.all_logs())
        self.assertFalse(os.path.isdir(os.path.join(self.instance_dir(), "OBJSRV")))


if __name__ == "__main__":
    import unittest
    unittest.main()
