#!/usr/bin/env -S python3 -S
"""Stand-in of the database engine's command-line tool (sqlcmd), for tests.

One sqlite3 file per database under a state directory stands for the engine.
It understands the installer's fixed statements, the object scripts of the
generated database updates (CREATE/DROP of procedures, triggers, views and
functions, plain table statements), and "GO" batch separators in script files.

Accepted arguments: -b -X -x -S <server> -U <login> -d <database> -a <size>
(-Q <statement> | -i <file>) -h-1 -s| -W -k2. A password given with -P is
refused (exit 2): the password comes in SQLCMDPASSWORD only.

Environment switches, all optional:
  DZV_SQLCMD_STATE     state directory (default /tmp/dzv-sqlcmd-state): <db>.sqlite files
  DZV_SQLCMD_LOG       log of what was asked (default <state>/sqlcmd.log): one JSON
                       object a batch: argv, database, batch text, ok (never the password)
  DZV_SQLCMD_PASSWORD  the password the stand-in insists on (else any non-empty one)
  DZV_SQLCMD_FAIL_AT   fail the n-th batch (counted over all runs in <state>/.batches)
  DZV_SQLCMD_FAIL_MATCH fail every batch whose text contains this
A batch containing STANDIN_FAIL fails too (a failing update script).

Set-up (not the installer's): sqlcmd.py --standin-create-db NAME... [--state DIR]
"""
import json
import os
import re
import sqlite3
import sys

STATE_ENV = "DZV_SQLCMD_STATE"
DEFAULT_STATE = "/tmp/dzv-sqlcmd-state"
LOG_ENV = "DZV_SQLCMD_LOG"
SYSTEM_DATABASES = ("master", "model", "msdb", "tempdb")

SCHEMA = """
CREATE TABLE IF NOT EXISTS sysobjects (name TEXT PRIMARY KEY, type TEXT, definition TEXT);
CREATE TABLE IF NOT EXISTS PatchDBPatches (PatchName TEXT, c2, c3, c4, c5, c6, c7, c8, PatchedObjects BLOB, c10);
CREATE TABLE IF NOT EXISTS PatchDBSQLScripts (PatchName TEXT, ScriptType TEXT, ScriptName TEXT, ScriptCode BLOB, c5);
CREATE TABLE IF NOT EXISTS OVDBVersions (name TEXT, aliasname TEXT);
"""


class SqlError(Exception):
    pass


def state_dir():
    return os.environ.get(STATE_ENV) or DEFAULT_STATE


def db_path(state, name):
    if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_-]*", name):
        raise SqlError("Invalid database name '%s'" % name)
    return os.path.join(state, name + ".sqlite")


def create_database(state, name):
    os.makedirs(state, exist_ok=True)
    con = sqlite3.connect(db_path(state, name))
    con.executescript(SCHEMA)
    con.commit()
    con.close()


def unquote(s):
    return s.replace("''", "'")


STR = r"N'((?:[^']|'')*)'"
KINDS = r"(PROCEDURE|PROC|TRIGGER|VIEW|FUNCTION)"
NAME = r"(?:\[?dbo\]?\.)?\[?([A-Za-z_][A-Za-z0-9_-]*)\]?"


def to_sqlite(text):
    text = re.sub(r"CONVERT\(varbinary\(max\),\s*'([0-9a-fA-F]*)'\)", r"CAST('\1' AS BLOB)", text)
    text = re.sub(r"CONVERT\(varchar\(max\),\s*(\w+)\)", r"CAST(\1 AS TEXT)", text)
    text = re.sub(r"\bN'", "'", text)
    text = re.sub(r"\[([^\]]*)\]", r'"\1"', text)
    return text


def cell(v):
    if v is None:
        return "NULL"
    if isinstance(v, bytes):
        return "0x" + v.hex().upper()
    return str(v)


class Engine:
    def __init__(self, state, database):
        self.state = state
        self.database = database
        self.con = None
        if database.lower() != "master":
            path = db_path(state, database)
            if not os.path.exists(path):
                raise SqlError("Cannot open database \"%s\" requested by the login. The login failed." % database)
            self.con = sqlite3.connect(path)
            self.con.execute("PRAGMA synchronous=OFF")

    def object_exists(self, name):
        return self.con.execute("SELECT 1 FROM sysobjects WHERE name = ?", (name,)).fetchone() is not None

    def run(self, batch):
        """Runs one batch; returns output lines."""
        text = batch.strip()
        text = re.sub(r"^SET NOCOUNT ON;\s*", "", text, flags=re.I)
        if "STANDIN_FAIL" in text:
            raise SqlError("Script failed on purpose (STANDIN_FAIL)")
        if re.fullmatch(r"SELECT @@VERSION", text, re.I):
            return ["Stand-in SQL engine (dodaziveva tests)"]
        m = re.search(r"\bDROP DATABASE \[([^\]]+)\]", text)
        if m:
            name = m.group(1)
            if name.lower() in SYSTEM_DATABASES:
                raise SqlError("Cannot drop a system database")
            path = db_path(self.state, name)
            if os.path.exists(path):
                os.remove(path)
            return []
        if self.con is None:
            raise SqlError("The stand-in runs only DROP DATABASE and SELECT @@VERSION in master")
        m = re.fullmatch(r"SELECT COUNT\(\*\) FROM sys\.sysobjects WHERE name = " + STR, text)
        if m:
            return ["1" if self.object_exists(unquote(m.group(1))) else "0"]
        m = re.fullmatch(r"EXEC sp_rename " + STR + r", " + STR, text)
        if m:
            old, new = unquote(m.group(1)), unquote(m.group(2))
            if not self.object_exists(old):
                raise SqlError("Either the parameter @objname is ambiguous or the claimed @objtype is wrong.")
            if self.object_exists(new):
                raise SqlError("There is already an object named '%s' in the database." % new)
            self.con.execute("UPDATE sysobjects SET name = ? WHERE name = ?", (new, old))
            self.con.commit()
            return ["Caution: Changing any part of an object name could break scripts and stored procedures."]
        m = re.fullmatch(r"EXEC nlsp_enable_trigger " + STR, text)
        if m:
            return []
        m = re.fullmatch(r"SELECT CONVERT\(varchar\(max\), CONVERT\(varbinary\(max\), CONVERT\(varchar\(max\), "
                         r"definition\)\), 2\) FROM sys\.sql_modules WHERE object_id = OBJECT_ID\(" + STR + r"\)", text)
        if m:
            row = self.con.execute("SELECT definition FROM sysobjects WHERE name = ?",
                                   (unquote(m.group(1)),)).fetchone()
            return [row[0].encode().hex().upper()] if row and row[0] is not None else []
        m = re.fullmatch(r"DROP " + KINDS + r"(\s+IF EXISTS)?\s+" + NAME + r"\s*;?", text, re.I)
        if m:
            name = m.group(3)
            if not m.group(2) and not self.object_exists(name):
                raise SqlError("Cannot drop the %s '%s', because it does not exist." % (m.group(1).lower(), name))
            self.con.execute("DELETE FROM sysobjects WHERE name = ?", (name,))
            self.con.commit()
            return []
        m = re.match(r"CREATE\s+(OR\s+ALTER\s+)?" + KINDS + r"\s+" + NAME, text, re.I)
        if m:
            name = m.group(3)
            if self.object_exists(name) and not m.group(1):
                raise SqlError("There is already an object named '%s' in the database." % name)
            self.con.execute("INSERT OR REPLACE INTO sysobjects VALUES (?, ?, ?)",
                             (name, m.group(2).upper(), text))
            self.con.commit()
            return []
        m = re.fullmatch(r"BEGIN TRANSACTION; IF EXISTS \((SELECT .*?)\) BEGIN (.*); END; COMMIT TRANSACTION",
                         text, re.S)
        if m:
            if self.con.execute(to_sqlite(m.group(1))).fetchone() is not None:
                for part in m.group(2).split("; "):
                    self.con.execute(to_sqlite(part))
            self.con.commit()
            return []
        m = re.fullmatch(r"IF NOT EXISTS \((SELECT .*?)\) ((?:INSERT|UPDATE|DELETE) .*)", text, re.S)
        if m:
            if self.con.execute(to_sqlite(m.group(1))).fetchone() is None:
                self.con.execute(to_sqlite(m.group(2)))
                self.con.commit()
            return []
        try:
            cur = self.con.execute(to_sqlite(text))
            rows = cur.fetchall() if cur.description else []
            self.con.commit()
        except sqlite3.Error as e:
            raise SqlError(str(e))
        return ["|".join(cell(v) for v in row) for row in rows]


def split_batches(text):
    batches, cur = [], []
    for line in text.splitlines():
        if re.fullmatch(r"\s*GO\s*", line, re.I):
            batches.append("\n".join(cur))
            cur = []
        else:
            cur.append(line)
    batches.append("\n".join(cur))
    return [b for b in batches if b.strip()]


def log(state, entry):
    path = os.environ.get(LOG_ENV) or os.path.join(state, "sqlcmd.log")
    with open(path, "a") as f:
        f.write(json.dumps(entry, sort_keys=True) + "\n")


def next_batch_number(state):
    path = os.path.join(state, ".batches")
    try:
        with open(path) as f:
            n = int(f.read().strip() or "0")
    except (OSError, ValueError):
        n = 0
    n += 1
    with open(path, "w") as f:
        f.write(str(n))
    return n


def main(argv):
    if argv[:1] == ["--standin-create-db"]:
        args = argv[1:]
        state = state_dir()
        if "--state" in args:
            i = args.index("--state")
            state = args[i + 1]
            del args[i:i + 2]
        for name in args:
            create_database(state, name)
        return 0
    state = state_dir()
    os.makedirs(state, exist_ok=True)
    opts = {}
    i = 0
    flags_with_value = {"-S", "-U", "-d", "-a", "-Q", "-i", "-P"}
    while i < len(argv):
        a = argv[i]
        if a in flags_with_value:
            if i + 1 >= len(argv):
                print("Sqlcmd: '%s': Missing argument." % a)
                return 1
            opts[a] = argv[i + 1]
            i += 2
        elif a in ("-b", "-X", "-x", "-W", "-k2", "-h-1", "-s|"):
            opts[a] = True
            i += 1
        else:
            print("Sqlcmd: '%s': Unknown Option." % a)
            return 1
    entry = {"argv": argv, "database": opts.get("-d", "master"), "server": opts.get("-S"),
             "login": opts.get("-U"), "password_given": bool(os.environ.get("SQLCMDPASSWORD"))}
    if "-P" in opts:
        entry.update({"argv": [a if a != opts["-P"] else "******" for a in argv], "ok": False,
                      "error": "password on the command line"})
        log(state, entry)
        print("Stand-in: a password on the command line is refused")
        return 2
    want = os.environ.get("DZV_SQLCMD_PASSWORD")
    given = os.environ.get("SQLCMDPASSWORD", "")
    if not given or (want is not None and given != want):
        entry.update({"ok": False, "error": "login failed"})
        log(state, entry)
        print("Login failed for user '%s'." % opts.get("-U", ""))
        return 1
    if "-Q" in opts:
        batches = [opts["-Q"]]
    elif "-i" in opts:
        try:
            with open(opts["-i"]) as f:
                batches = split_batches(f.read())
        except OSError as e:
            print("Sqlcmd: Error: Error occurred while opening or operating on file %s (Reason: %s)."
                  % (opts["-i"], e.strerror))
            return 1
    else:
        print("Stand-in: no -Q or -i")
        return 1
    try:
        engine = Engine(state, entry["database"])
    except SqlError as e:
        entry.update({"ok": False, "error": str(e)})
        log(state, entry)
        print("Msg 4060, Level 11, State 1, Server standin, Line 1\n%s" % e)
        return 1
    fail_at = os.environ.get("DZV_SQLCMD_FAIL_AT")
    fail_match = os.environ.get("DZV_SQLCMD_FAIL_MATCH")
    out = []
    for batch in batches:
        n = next_batch_number(state)
        e = dict(entry, batch=batch, number=n)
        try:
            if fail_at and n == int(fail_at):
                raise SqlError("Injected failure of batch %d" % n)
            if fail_match and fail_match in batch:
                raise SqlError("Injected failure of a batch with %r" % fail_match)
            out.extend(engine.run(batch))
        except SqlError as err:
            e.update(ok=False, error=str(err))
            log(state, e)
            print("\n".join(out))
            print("Msg 50000, Level 16, State 1, Server standin, Line 1\n%s" % err)
            return 1
        e["ok"] = True
        log(state, e)
    if out:
        print("\n".join(out))
    return 0


def script():
    """The text of the stand-in, to install as an executable named sqlcmd."""
    with open(os.path.abspath(__file__)) as f:
        return f.read()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
