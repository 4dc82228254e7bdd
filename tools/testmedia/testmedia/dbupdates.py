"""Database updates on generated media, and the engine tool's stand-in.

A database update is a loose update whose update.ini says [ContentType]=DB and
whose map lists SQL files of a database package (851 and the like), each with
its install order and install flag. Its objects are made so that a test can
seed the database with their previous definitions (manifest "seed_sql") and
see which objects the update replaced.

Description (under "updates"): "db": [{"number": "30", "active_sp": "SP20",
"transaction_id": "4110", "package": "851", "alias": "...",
"objects": [{"name": "nlsp_GetClients", "flag": "procedures", "replaces": true}, ...]}]
"""
import os
import posixpath

from . import checksum, formats, sqlcmd

DB_PACKAGES = {"851": ("NLOvHubMasterDB", "HubMastr"), "856": ("NLOvHubMasterHistoryDB", "HistoryDB"),
               "859": ("NLOvHubMasterCacheDB", "CacheDB"), "857": ("NLOvResourceMgrDB", "ResourceMgrDB"),
               "861": ("NLOvHubmasterAppStudioDB", "AppStudioDB"), "852": ("NLOvDM2WebServicesDB", "DM2"),
               "855": ("NLOvNLCloudDB", "NLCloud"), "854": ("NLOvWorkflowEngineDB", "WFEngine")}
KINDS = {"procedures": "PROCEDURE", "triggers": "TRIGGER", "views": "VIEW", "functions": "FUNCTION"}
SQLCMD_PATH = "mssql-tools/bin/sqlcmd"  # below the medium's root

SAMPLE = {"number": "30", "kind": "Official", "transaction_id": "4110", "active_sp": "SP20", "package": "851",
          "alias": "Client report fixes",
          "objects": [{"name": "nlsp_GetClients", "flag": "procedures", "replaces": True},
                      {"name": "nlsp_ClientReport", "flag": "procedures", "replaces": False},
                      {"name": "trg_ClientAudit", "flag": "triggers", "replaces": True},
                      {"name": "v_ClientSummary", "flag": "views", "replaces": True}]}


def _definition(obj, version):
    kind = KINDS.get(obj["flag"])
    if kind is None:  # table scripts and upgrade scripts
        return "UPDATE OVDBVersions SET aliasname = aliasname WHERE name = '%s'" % obj["name"]
    target = " ON APP_Client" if kind == "TRIGGER" else ""
    create = "CREATE OR ALTER" if kind == "TRIGGER" else "CREATE"
    return "%s %s [%s]%s AS SELECT '%s %s'" % (create, kind, obj["name"], target, obj["name"], version)


def object_script(obj, number):
    """The update's script of one object: drop what stands under its name, create the new one."""
    kind = KINDS.get(obj["flag"])
    text = _definition(obj, "update %s" % number)
    if kind and kind != "TRIGGER":
        text = "DROP %s IF EXISTS [%s]\nGO\n%s" % (kind, obj["name"], text)
    return text + "\n"


def seed_sql(update):
    """The previous definitions of the objects the update replaces (a script, GO-separated)."""
    parts = [_definition(o, "before") for o in update["objects"] if o.get("replaces") and o["flag"] in KINDS]
    return "\nGO\n".join(parts) + "\n"


def build_db_updates(desc, out, bset, version_text):
    """Writes the description's database updates as loose updates; returns their manifest entries."""
    updos = bset["update_os_id"]
    results = []
    for u in desc.get("updates", {}).get("db", []):
        u = dict(u)
        u.setdefault("kind", "Official")
        u.setdefault("active_sp", "SP" + desc["version"]["ServicePack"])
        u["packages"] = [u["package"]]
        u["content_type"] = "DB"
        pkgname, database = DB_PACKAGES[u["package"]]
        name = formats.update_name(updos, u)
        rel = posixpath.join(updos, formats.LOOSE_UPDATES_DIR, formats.UPDATES_DIR, name)
        folder = os.path.join(out, rel)
        attrs, objects = [], []
        for order, obj in enumerate(u["objects"], 1):
            data = object_script(obj, u["number"]).encode()
            src = posixpath.join("DBUpdate", u["package"], obj["name"] + ".sql")
            path = os.path.join(folder, src)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            crc = checksum.jamcrc_text(data)
            attrs.append({"package": u["package"], "SourcePath": src, "Name": obj["name"] + ".sql",
                          "InstallToPath": "OvHomeDir/Base/mssql/DBUpdate", "CheckSum": crc,
                          "UncompressedChecksum": crc, "SizeInBytes": str(len(data)),
                          "UncompressedSize": str(len(data)), "InstallOrder": str(order),
                          "InstallFlag": obj["flag"], "FileType": "TEXT"})
            objects.append({"name": obj["name"], "flag": obj["flag"], "replaces": bool(obj.get("replaces")),
                            "source": posixpath.join(rel, src),
                            "definition_after": _definition(obj, "update %s" % u["number"]),
                            "definition_before": _definition(obj, "before") if obj.get("replaces") else None})
        config = os.path.join(folder, formats.CONFIG_DIR)
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, formats.UPDATE_INI), "wb") as f:
            f.write(formats.update_ini_text(u, name, {u["package"]: {"name": pkgname}}, version_text,
                                            desc["version"]["SPTranID"]))
        with open(os.path.join(config, formats.UPDATE_MAP), "wb") as f:
            f.write(formats.update_map_xml(bset["id"], attrs))
        results.append({"name": name, "number": u["number"], "kind": u["kind"], "package": u["package"],
                        "database": database, "alias": u.get("alias", name), "location": rel,
                        "objects": objects, "seed_sql": seed_sql(u)})
    if results:
        install_sqlcmd(out)
    return results


def install_sqlcmd(root, rel=SQLCMD_PATH):
    """Writes the engine tool's stand-in at <root>/<rel> (mode 0755); returns its path."""
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(sqlcmd.script())
    os.chmod(path, 0o755)
    return path
