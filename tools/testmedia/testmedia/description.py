"""The description of a test medium: the built-in sample, loading, defaults."""
import copy
import json

FILE_KINDS = ("plain", "gz", "tar", "tar.gz", "template", "standin")
FILE_TYPES = ("TEXT", "LIB", "EXEC", "TEXTEXEC")


def _tmpl(path):
    return {"path": path, "kind": "template"}


def _standin(name, path=None):
    return {"path": path or "Base/" + name, "kind": "standin", "standin": name}


DEFAULT_DESCRIPTION = {
    "seed": 1,
    "version": {
        "VERSION": "11.0.0", "BUILD": "BUILD80", "ServicePack": "20", "SPTranID": "4011",
        "RevisionNumber": "3", "TargetOS": "Linux", "FriendlySPName": "Feature Release 20",
    },
    "platform": {
        "binary_set_id": "17", "bits": "64", "packplat_id": "linux-x8664", "platform_id": "linux-x8664",
        "realplat_id": "linux-x8664", "osinfo": "Unix;Linux;Debian;12;6.1.0;Debian GNU/Linux 12;x86_64",
    },
    "binary_sets": [
        {"id": "17", "update_os_id": "linux-x8664", "display_name": "Linux x86_64", "processors": ["x86_64"]},
        {"id": "29", "update_os_id": "linux-ppc64-le", "display_name": "Linux ppc64le", "processors": ["ppc64le"],
         "on_medium": False},
    ],
    "brands": [
        {"id": "1", "details": {
            "BRAND_OI_ID": "1", "BRAND_OI_NAME": "NeroLith", "BRAND_PRODUCT": "NeroLith Data Protection",
            "BRAND_VENDOR": "NeroLith Systems", "BRAND_INSSUBDIR": "nerolith", "BRAND_SSCRIPT": "nerolith",
            "BRAND_ORVGROUP": "nerolith", "BRAND_SUPPORT_URL": "https://support.nerolith.example",
            "BRAND_SUPPORT_EMAIL": "support@nerolith.example", "BRAND_SUPPORT_PHONE": "+1 555 0100",
            "BRAND_COMPANY": "NeroLith Systems Inc.", "BRAND_COPYRIGHT": "Copyright NeroLith Systems",
            "BRAND_WEBSITE": "https://www.nerolith.example"}},
        {"id": "14", "details": {
            "BRAND_OI_ID": "14", "BRAND_OI_NAME": "Torvale", "BRAND_PRODUCT": "Torvale Backup",
            "BRAND_VENDOR": "Torvale Data", "BRAND_INSSUBDIR": "torvale", "BRAND_SSCRIPT": "torvale",
            "BRAND_ORVGROUP": "torvale", "BRAND_SUPPORT_URL": "https://help.torvale.example",
            "BRAND_SUPPORT_EMAIL": "help@torvale.example", "BRAND_SUPPORT_PHONE": "+1 555 0114",
            "BRAND_COMPANY": "Torvale Data Ltd.", "BRAND_COPYRIGHT": "Copyright Torvale Data",
            "BRAND_WEBSITE": "https://www.torvale.example"}},
        {"id": "101", "details": {
            "BRAND_OI_ID": "101", "BRAND_OI_NAME": "Acme Vault", "BRAND_PRODUCT": "Acme Vault Protect",
            "BRAND_VENDOR": "Acme Storage", "BRAND_INSSUBDIR": "acmevault", "BRAND_SSCRIPT": "acmevault",
            "BRAND_ORVGROUP": "acmevault", "BRAND_SUPPORT_URL": "https://support.acme.example",
            "BRAND_SUPPORT_EMAIL": "vault@acme.example", "BRAND_SUPPORT_PHONE": "+1 555 0101",
            "BRAND_COMPANY": "Acme Storage Corp.", "BRAND_COPYRIGHT": "Copyright Acme Storage",
            "BRAND_WEBSITE": "https://vault.acme.example"}},
    ],
    "oem": None,
    "custom_oem": None,
    "third_party": [{"id": "SG3UTILS", "desc": "SCSI generic utilities (sg3_utils)"}],
    "packages": [
        {"id": "1002", "name": "FileSystemCore", "display_name": "File System Core", "home": "Base",
         "files": [
             {"path": "Base/libNlCore.so", "kind": "plain", "size": 24576, "file_type": "LIB"},
             {"path": "Base/nlcore.cfg", "kind": "gz", "size": 3000},
             {"path": "Base/nlcore-res.tar.gz", "kind": "tar.gz", "filetypes": True, "members": [
                 {"path": "nlcore-res/messages.xml", "size": 2000, "file_type": "TEXT"},
                 {"path": "nlcore-res/bin/nlcoretool", "size": 6000, "file_type": "EXEC"}]},
             _tmpl("Base/nlcore.conf.tmpl"),
             {"path": "Base/Orvane.tmpl", "kind": "template", "standin": "Orvane"},
             _standin("svc_ctrl"), _standin("VUVOvudIzurera"), _standin("UpdateDBPatchInfo"),
             _standin("clientjobstatus"), _standin("linux_install"), _standin("nlpkgrm"),
         ]},
        {"id": "1101", "name": "FileSystemAgent", "display_name": "File System Agent",
         "home": "AppAgent/FileSystemAgent", "requires_hard": ["1002"],
         "files": [
             {"path": "Base/libNlFsAgent.so", "kind": "plain", "size": 16384, "file_type": "LIB"},
             {"path": "Base/nlfsbackup", "kind": "plain", "size": 12288, "file_type": "EXEC"},
             {"path": "AppAgent/FileSystemAgent/fsagent.ini", "kind": "gz", "size": 1800},
             {"path": "AppAgent/FileSystemAgent/fsagent-res.tar.gz", "kind": "tar.gz", "filetypes": True,
              "members": [
                  {"path": "fsagent-res/filters.xml", "size": 1500, "file_type": "TEXT"},
                  {"path": "fsagent-res/bin/nlscan", "size": 5000, "file_type": "EXEC"}]},
             _tmpl("AppAgent/FileSystemAgent/fsagent.conf.tmpl"),
         ]},
        {"id": "1301", "name": "MediaAgent", "display_name": "Media Agent", "home": "MediaAgent",
         "requires_hard": ["1002"], "requires_soft": ["1101"], "third_party": ["SG3UTILS"],
         "files": [
             {"path": "MediaAgent/libNlMedia.so", "kind": "plain", "size": 20480, "file_type": "LIB"},
             {"path": "MediaAgent/NlMountd", "kind": "plain", "size": 8192, "file_type": "EXEC"},
             {"path": "MediaAgent/ma.cfg", "kind": "gz", "size": 2200},
             {"path": "MediaAgent/ma-res.tar.gz", "kind": "tar.gz", "filetypes": True, "members": [
                 {"path": "ma-res/devices.xml", "size": 2500, "file_type": "TEXT"},
                 {"path": "ma-res/bin/nldevscan", "size": 4000, "file_type": "EXEC"}]},
             _tmpl("MediaAgent/ma.conf.tmpl"),
         ]},
        {"id": "1118", "name": "Console", "display_name": "Java Console", "home": "GUI",
         "files": [
             {"path": "GUI/nlconsole.jar", "kind": "plain", "size": 10240, "file_type": "TEXT"},
             {"path": "GUI/console.properties", "kind": "gz", "size": 900},
             {"path": "GUI/gui-res.tar.gz", "kind": "tar.gz", "filetypes": True, "members": [
                 {"path": "gui-res/icons.dat", "size": 3000, "file_type": "TEXT"},
                 {"path": "gui-res/bin/nlgui", "size": 3000, "file_type": "EXEC"}]},
             _tmpl("GUI/gui.conf.tmpl"),
             _standin("console"),
         ]},
    ],
    "roles_groups": [
        {"id": "1", "display_name": "File System", "show_child_nodes": "1", "packages": ["1002", "1101"]},
        {"id": "2", "display_name": "Media Agent", "show_child_nodes": "0", "packages": ["1002", "1101", "1301"]},
        {"id": "3", "display_name": "Media Agent Core", "show_child_nodes": "0", "packages": ["1301", "1305"]},
        {"id": "4", "display_name": "Console", "packages": ["1118"]},
    ],
    "root_files": ["detect", "version", "silent_install", "nlpkgadd"],
    "pkgs_in_media": None,
    "updates": {
        "loose": [],
        "cu_packs": [
            {"number": "1", "active_sp": "SP20", "transaction_id": "4100", "friendly_name": "Maintenance Release 1",
             "updates": [
                 {"number": "10", "kind": "Official", "transaction_id": "4090", "active_sp": "SP20",
                  "packages": ["1002"],
                  "files": [{"package": "1002", "path": "Base/libNlCore.so", "size": 24600, "file_type": "LIB"}]},
             ],
             "loose": [
                 {"number": "12", "kind": "Official", "transaction_id": "4105", "active_sp": "SP20",
                  "packages": ["1101"],
                  "files": [{"package": "1101", "path": "Base/libNlFsAgent.so", "size": 16500,
                             "file_type": "LIB"}]},
             ]},
        ],
    },
    "cumulative_media": [{"hotfixName": "linux-x8664_SP20_10", "pkgList": ["1002"]}],
}


class DescriptionError(ValueError):
    pass


def default_description():
    return copy.deepcopy(DEFAULT_DESCRIPTION)


def load(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    base = default_description()
    # A description names what it wants; anything it leaves out comes from the sample.
    for key, value in data.items():
        base[key] = value
    return base


def _mode(value, default):
    if value is None:
        return default
    if isinstance(value, int):
        return value
    return int(str(value), 8)


def normalise(desc):
    """Fill in defaults and check the description; returns a new dict."""
    d = copy.deepcopy(desc)
    d.setdefault("seed", 1)
    d.setdefault("oem", None)
    d.setdefault("custom_oem", None)
    d.setdefault("third_party", [])
    d.setdefault("roles_groups", [])
    d.setdefault("root_files", ["detect", "version", "silent_install", "nlpkgadd"])
    d.setdefault("pkgs_in_media", None)
    d.setdefault("updates", {})
    d["updates"].setdefault("loose", [])
    d["updates"].setdefault("cu_packs", [])
    d["updates"].setdefault("db", [])
    d.setdefault("cumulative_media", [])
    for key in ("VERSION", "BUILD", "ServicePack", "SPTranID"):
        if key not in d["version"]:
            raise DescriptionError("version lacks %s" % key)
    all_sets = [b["id"] for b in d["binary_sets"]]
    for b in d["binary_sets"]:
        b.setdefault("on_medium", True)
        b.setdefault("processors", ["x86_64"])
    if d["platform"]["binary_set_id"] not in all_sets:
        raise DescriptionError("platform binary set %s is not described" % d["platform"]["binary_set_id"])
    seen_ids, seen_paths = set(), {}
    for pkg in d["packages"]:
        pid = pkg["id"]
        if pid in seen_ids:
            raise DescriptionError("package %s described twice" % pid)
        seen_ids.add(pid)
        pkg.setdefault("name", "Package%s" % pid)
        pkg.setdefault("display_name", pkg["name"])
        pkg.setdefault("home", "Base")
        pkg.setdefault("show_to_user", "True")
        pkg.setdefault("allow_upgrade", "True")
        pkg.setdefault("deprecated", "False")
        pkg.setdefault("reboot", "False")
        pkg.setdefault("needs_user_input", "False")
        pkg.setdefault("requires_hard", [])
        pkg.setdefault("requires_soft", [])
        pkg.setdefault("third_party", [])
        pkg.setdefault("binary_sets", list(all_sets))
        pkg.setdefault("files", [])
        for f in pkg["files"]:
            kind = f.setdefault("kind", "plain")
            if kind not in FILE_KINDS:
                raise DescriptionError("%s: unknown kind %s" % (f.get("path"), kind))
            path = f["path"]
            if path.startswith("/") or ".." in path.split("/"):
                raise DescriptionError("%s: paths are relative to the install directory" % path)
            if kind == "template" and not path.endswith(".tmpl"):
                raise DescriptionError("%s: a template's name ends in .tmpl" % path)
            if path in seen_paths:
                raise DescriptionError("%s listed by %s and %s" % (path, seen_paths[path], pid))
            seen_paths[path] = pid
            default_type = {"standin": "TEXTEXEC", "template": "TEXT"}.get(kind, "TEXT")
            f.setdefault("file_type", default_type)
            if f["file_type"] not in FILE_TYPES:
                raise DescriptionError("%s: unknown file type %s" % (path, f["file_type"]))
            exec_like = f["file_type"] in ("EXEC", "LIB", "TEXTEXEC")
            f["mode"] = _mode(f.get("mode"), 0o755 if exec_like else 0o644)
            f.setdefault("size", 4096)
            f.setdefault("driver", False)
            for m in f.get("members", []):
                m.setdefault("file_type", "TEXT")
                m.setdefault("size", 1024)
                if m.setdefault("content", "text") not in ("text", "random"):
                    raise DescriptionError("%s: member %s: content is text or random" % (path, m.get("path")))
                m["mode"] = _mode(m.get("mode"), 0o755 if m["file_type"] == "EXEC" else 0o644)
    return d
