"""Database updates on generated media and the engine tool's stand-in."""
import json
import os
import subprocess
import unittest
import xml.etree.ElementTree as ET

from support import TempDirs
import testmedia
from testmedia import dbupdates


def db_description():
    desc = testmedia.default_description()
    desc["updates"]["db"] = [dict(dbupdates.SAMPLE)]
    return desc


class DbUpdateMediumTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = TempDirs()
        cls.medium = cls.tmp.make()
        cls.manifest = testmedia.build(db_description(), cls.medium)
        cls.state = cls.tmp.make()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def sqlcmd(self, *args, password="pw", env=None):
        e = dict(os.environ, DZV_SQLCMD_STATE=self.state)
        e.pop("DZV_SQLCMD_FAIL_AT", None)
        e.pop("DZV_SQLCMD_FAIL_MATCH", None)
        if password is not None:
            e["SQLCMDPASSWORD"] = password
        e.update(env or {})
        tool = os.path.join(self.medium, self.manifest["sqlcmd"])
        return subprocess.run([tool] + list(args), env=e, capture_output=True, text=True)

    def test_update_folder_says_database_and_lists_the_objects_in_order(self):
        (u,) = self.manifest["db_updates"]
        self.assertEqual(u["database"], "HubMastr")
        folder = os.path.join(self.medium, u["location"])
        with open(os.path.join(folder, "Config", "update.ini")) as f:
            ini = f.read().splitlines()
        self.assertIn("[ContentType]=DB", ini)
        self.assertIn("[851:NLOvHubMasterDB]", ini)
        root = ET.parse(os.path.join(folder, "Config", "UpdateFileInstallMap.xml")).getroot()
        binaries = root.findall("./UpdBinarySet/UpdPackage[@ID='851']/UpdBinary")
        self.assertEqual([(b.get("Name"), b.get("InstallFlag"), b.get("InstallOrder")) for b in binaries],
                         [("nlsp_GetClients.sql", "procedures", "1"), ("nlsp_ClientReport.sql", "procedures", "2"),
                          ("trg_ClientAudit.sql", "triggers", "3"), ("v_ClientSummary.sql", "views", "4")])
        for b in binaries:
            self.assertTrue(os.path.isfile(os.path.join(folder, b.get("SourcePath"))))

    def test_standin_runs_the_seed_and_the_update_scripts_and_logs_no_password(self):
        (u,) = self.manifest["db_updates"]
        self.assertEqual(self.sqlcmd("--standin-create-db", "HubMastr").returncode, 0)
        seed = os.path.join(self.state, "seed.sql")
        with open(seed, "w") as f:
            f.write(u["seed_sql"])
        r = self.sqlcmd("-b", "-X", "-S", "h,1433", "-U", "sqladmin_nl", "-d", "HubMastr", "-i", seed,
                        password="secret-1")
        self.assertEqual(r.returncode, 0, r.stdout)
        q = "SET NOCOUNT ON; SELECT COUNT(*) FROM sys.sysobjects WHERE name = N'nlsp_GetClients'"
        self.assertEqual(self.sqlcmd("-d", "HubMastr", "-Q", q).stdout.strip(), "1")
        # -P is refused; a missing password fails the login; an injected fault fails its batch.
        self.assertEqual(self.sqlcmd("-d", "HubMastr", "-P", "secret-2", "-Q", q).returncode, 2)
        self.assertEqual(self.sqlcmd("-d", "HubMastr", "-Q", q, password=None).returncode, 1)
        self.assertEqual(self.sqlcmd("-d", "HubMastr", "-Q", q, env={"DZV_SQLCMD_FAIL_MATCH": "sysobjects"})
                         .returncode, 1)
        self.assertEqual(self.sqlcmd("-d", "NoSuchDb", "-Q", q).returncode, 1)
        with open(os.path.join(self.state, "sqlcmd.log")) as f:
            text = f.read()
        self.assertNotIn("secret-1", text)
        self.assertNotIn("secret-2", text)
        entries = [json.loads(line) for line in text.splitlines()]
        self.assertTrue(all(e["password_given"] for e in entries[:2]))
        # Dropping a database removes its file; master cannot be dropped.
        self.assertEqual(self.sqlcmd("-d", "master", "-Q", "DROP DATABASE [HubMastr]").returncode, 0)
        self.assertFalse(os.path.exists(os.path.join(self.state, "HubMastr.sqlite")))
        self.assertEqual(self.sqlcmd("-d", "master", "-Q", "DROP DATABASE [master]").returncode, 1)

    def test_medium_without_database_updates_has_no_tool(self):
        medium = self.tmp.make()
        manifest = testmedia.build(testmedia.default_description(), medium)
        self.assertEqual(manifest["db_updates"], [])
        self.assertIsNone(manifest["sqlcmd"])
        self.assertFalse(os.path.exists(os.path.join(medium, dbupdates.SQLCMD_PATH)))


if __name__ == "__main__":
    unittest.main()
