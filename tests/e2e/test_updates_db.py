"""Database updates through installupdates and removeupdates.

A medium with a database update of the management-server database package
(851): `installupdates` applies it through the engine tool's stand-in
(tools/testmedia sqlcmd.py, one sqlite file per database) and writes its
PatchDBPatches row; `removeupdates` lists it with the file updates and takes
it out again, after which the database equals the one before. The password
reaches the tool only through its environment: never an argument, never a log."""
import json
import os
import shutil
import sqlite3
import subprocess
import sys

import harness
import test_updates_install as tu
import test_updates_remove as tr

sys.path.insert(0, os.path.join(harness.SOURCE_DIR, "tools", "testmedia"))
from testmedia import dbupdates  # noqa: E402

PASSWORD = "DbPw-42"


def with_db_update(description):
    tr.loose_only(description)
    description["updates"]["db"] = [dict(dbupdates.SAMPLE)]


def database_dump(path):
    con = sqlite3.connect(path)
    try:
        out = {}
        for (table,) in con.execute("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"):
            out[table] = sorted(repr(r) for r in con.execute("SELECT * FROM [%s]" % table))
        return out
    finally:
        con.close()


class DatabaseUpdatesRoot(tr.RemoveUpdatesBase):
    def setUp(self):
        super().setUp()
        self.db_medium = "/tmp/dzv-db-medium-%d" % os.getpid()
        self.db_manifest = self.make_medium(self.db_medium, tu.UPDATES_SAMPLE, edit=with_db_update)
        self.state_dir = "/tmp/dzv-sqlstate-%d" % os.getpid()
        self.tooldir = "/tmp/dzv-sqltools-%d" % os.getpid()
        for d in (self.state_dir, self.tooldir):
            shutil.rmtree(d, ignore_errors=True)
            os.makedirs(d)
            self.addCleanup(shutil.rmtree, d, True)
        self.tool = dbupdates.install_sqlcmd(self.tooldir, "sqlcmd")

    def env(self, **more):
        e = super().env(**more)
        e.update(DZV_SQLCMD_STATE=self.state_dir, DZV_SQLCMD_PASSWORD=PASSWORD)
        return e

    def standin(self, *args):
        e = dict(os.environ, DZV_SQLCMD_STATE=self.state_dir, SQLCMDPASSWORD=PASSWORD)
        return subprocess.run([self.tool] + list(args), env=e, capture_output=True, text=True)

    def seed_database(self, update):
        self.assertEqual(self.standin("--standin-create-db", update["database"]).returncode, 0)
        seed = os.path.join(self.state_dir, "seed.sql")
        with open(seed, "w") as f:
            f.write(update["seed_sql"])
        r = self.standin("-b", "-X", "-S", "localhost,1433", "-U", "sqladmin_nl", "-d", update["database"],
                         "-i", seed)
        self.assertEqual(r.returncode, 0, r)
        os.remove(seed)

    def connect_instance(self):
        """The registry a management server with its database package would have."""
        reg = self.instance_dir()
        os.makedirs(os.path.join(reg, "Installer", "Subsystems", "851"), exist_ok=True)
        with open(os.path.join(reg, "Installer", "Subsystems", "851", ".properties"), "w") as f:
            f.write("nINSTALL 1\n")
        access = "STANDIN" + ("11sqladmin_nl" + PASSWORD).encode().hex()
        os.makedirs(os.path.join(reg, "Database"), exist_ok=True)
        with open(os.path.join(reg, "Database", ".properties"), "w") as f:
            f.write("sINSTANCE localhost,1433\npACCESS %s\n" % access)
        os.chmod(os.path.join(reg, "Database", ".properties"), 0o600)
        os.makedirs(os.path.join(reg, "SQL"), exist_ok=True)
        with open(os.path.join(reg, "SQL", ".properties"), "w") as f:
            f.write("Path %s\n" % self.tooldir)

    def test_database_update_is_installed_listed_and_removed(self):
        self.maxDiff = None
        (u,) = self.db_manifest["db_updates"]
        r = self.install()
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail()))
        self.connect_instance()
        self.seed_database(u)
        dbfile = os.path.join(self.state_dir, u["database"] + ".sqlite")
        db_before = database_dump(dbfile)
        before = self.state()

        r = self.installupdates(self.db_medium)
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail(80)))
        con = sqlite3.connect(dbfile)
        rows = [row[0] for row in con.execute("SELECT PatchName FROM PatchDBPatches")]
        con.close()
        self.assertEqual(rows, [u["number"]])
        self.assertNotEqual(database_dump(dbfile), db_before)

        # The removal lists the database update with the file updates and takes all of them out.
        r = self.removeupdates()
        self.assertEqual(r.code, 0, "%r\n%s" % (r, self.log_tail(80)))
        self.assertIn("%s:851" % u["number"], self.log_tail(400))
        self.assertEqual(database_dump(dbfile), db_before)
        self.assertEqual(self.history(), [])
        after = self.state()
        for part in ("tree", "ledger", "records"):
            self.assertEqual(after[part], before[part], part)

        # The password never went into an argument of the tool or a log.
        with open(os.path.join(self.state_dir, "sqlcmd.log")) as f:
            asked = [json.loads(line) for line in f if line.strip()]
        self.assertTrue(asked)
        for a in asked:
            self.assertNotIn(PASSWORD, " ".join(a["argv"]))
        for dirpath, _, files in os.walk(self.instance_dir()):
            for n in files:
                if n.endswith(".log") or "log" in dirpath.lower():
                    with open(os.path.join(dirpath, n), errors="replace") as f:
                        self.assertNotIn(PASSWORD, f.read(), os.path.join(dirpath, n))
        for dirpath, _, files in os.walk(self.install_dir()):
            for n in files:
                if n.endswith(".log"):
                    with open(os.path.join(dirpath, n), errors="replace") as f:
                        self.assertNotIn(PASSWORD, f.read(), os.path.join(dirpath, n))
