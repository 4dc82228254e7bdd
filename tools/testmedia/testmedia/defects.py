"""Deliberate faults (and two positive shapes) of a test medium.

Each defect either changes the description before the medium is written, or
changes the written medium afterwards; the manifest's "defects" section tells
the tests what was done and what to look for.
"""
import os
import posixpath
import xml.etree.ElementTree as ET

from . import checksum, formats

DEFECTS = ("malformed-xml", "missing-file", "escaping-archive", "dot-slash-archive", "bad-checksum",
           "cyclic-deps", "diamond-deps", "link-then-binary")

# defects after which an install of the medium must fail
FAILING = ("malformed-xml", "missing-file", "escaping-archive", "cyclic-deps", "link-then-binary")

ESCAPE_NAMES = {
    "dotdot": "dzv-escaped-dotdot.txt",
    "absolute": "/tmp/dzv-escaped-absolute.txt",
    "through_link": "dzv-escaped-through-link.txt",
    "link_target": "/tmp",
    "hardlink_target": "/etc/passwd",
}

# link-then-binary: an archive member link into /etc, then a binary of the list
# whose destination runs through it
LINK_THEN_BINARY = {"link": "dzv-link", "target": "/etc/dzv-link-target", "file": "dzv-through-link.txt"}


class DefectError(ValueError):
    pass


def _pkg(desc, pid, fallback_index=None):
    for p in desc["packages"]:
        if p["id"] == pid:
            return p
    if fallback_index is not None and desc["packages"]:
        return desc["packages"][fallback_index]
    raise DefectError("this defect needs package %s in the description" % pid)


def _requires(desc, top, target):
    pkgs = {p["id"]: p for p in desc["packages"]}
    seen, todo = set(), [top]
    while todo:
        pid = todo.pop()
        if pid in seen or pid not in pkgs:
            continue
        seen.add(pid)
        for r in pkgs[pid].get("requires_hard", []):
            if r == target:
                return True
            todo.append(r)
    return False


def apply_to_description(name, desc, info):
    if name == "cyclic-deps":
        a = _pkg(desc, "1002", 0)
        b = next((p for p in desc["packages"] if p is not a and _requires(desc, p["id"], a["id"])), None)
        if b is None:
            b = desc["packages"][-1]
            b.setdefault("requires_hard", []).append(a["id"])
        a.setdefault("requires_hard", []).append(b["id"])
        info[name] = {"packages": [a["id"], b["id"]], "expect_install_failure": True,
                      "note": "%s and %s require each other (through their hard requirements)" % (a["id"], b["id"])}
    elif name == "diamond-deps":
        core, agent, top = _pkg(desc, "1002"), _pkg(desc, "1101"), _pkg(desc, "1301")
        desc["packages"].append({
            "id": "1305", "name": "MediaAgentCore", "display_name": "Media Agent Core", "home": "MediaAgentCore",
            "requires_hard": [core["id"]],
            "files": [
                {"path": "MediaAgentCore/libNlMaCore.so", "kind": "plain", "size": 8192, "file_type": "LIB"},
                {"path": "MediaAgentCore/macore.cfg", "kind": "gz", "size": 1200},
                {"path": "MediaAgentCore/macore-res.tar.gz", "kind": "tar.gz", "filetypes": True, "members": [
                    {"path": "macore-res/bin/nlmacore", "size": 2000, "file_type": "EXEC"}]},
                {"path": "MediaAgentCore/macore.conf.tmpl", "kind": "template"}]})
        top["requires_hard"] = [agent["id"], "1305"]
        info[name] = {"top": top["id"], "expected_required": [core["id"], agent["id"], "1305", top["id"]],
                      "expect_install_failure": False}
    elif name == "dot-slash-archive":
        pkg = _pkg(desc, "1118", -1)
        arch = next((f for f in pkg["files"] if f.get("kind") in ("tar", "tar.gz")), None)
        if arch is None:
            raise DefectError("package %s has no archive to turn into a ./ archive" % pkg["id"])
        arch["dot_slash"] = True
        info[name] = {"package": pkg["id"], "archive": arch["path"], "first_member": "./",
                      "expect_install_failure": False}
    elif name == "link-then-binary":
        pkg = _pkg(desc, "1002", 0)
        home = pkg.get("home", "Base")
        n = LINK_THEN_BINARY
        archive = home + "/dzv-links.tar"
        binary = home + "/" + n["link"] + "/" + n["file"]
        pkg["files"].append({"path": archive, "kind": "tar", "members": [], "raw_members": [
            {"name": n["link"], "kind": "symlink", "linkname": n["target"]}]})
        pkg["files"].append({"path": binary, "kind": "plain", "text": "written through an archive's link\n"})
        info[name] = {"package": pkg["id"], "archive": archive, "link": home + "/" + n["link"],
                      "link_target": n["target"], "binary": binary,
                      "real_link": formats.real_rel(home + "/" + n["link"], desc["platform"]),
                      "expect_install_failure": True,
                      "note": "the archive (listed first) makes the link %s -> %s; the binary after it is "
                              "listed for %s" % (n["link"], n["target"], binary)}
    elif name == "escaping-archive":
        pkg = _pkg(desc, "1101", -1)
        home = pkg.get("home", "Base")
        path = home + "/escape.tar"
        up = "../" * (len(home.split("/")) + 1)
        raw = [
            {"name": up + ESCAPE_NAMES["dotdot"], "text": "escaped with ..\n"},
            {"name": ESCAPE_NAMES["absolute"], "text": "escaped with an absolute name\n"},
            {"name": "dzv-outlink", "kind": "symlink", "linkname": ESCAPE_NAMES["link_target"]},
            {"name": "dzv-outlink/" + ESCAPE_NAMES["through_link"], "text": "written through a link\n"},
            {"name": "dzv-passwd-link", "kind": "hardlink", "linkname": ESCAPE_NAMES["hardlink_target"]},
        ]
        pkg["files"].append({"path": path, "kind": "tar", "members": [
            {"path": "escape-ok.txt", "size": 64, "file_type": "TEXT"}], "raw_members": raw})
        info[name] = {
            "package": pkg["id"], "archive": path, "members": [r["name"] for r in raw],
            "must_not_exist": [formats.INSTALL_DIR_PLACEHOLDER + "/../" + ESCAPE_NAMES["dotdot"],
                               ESCAPE_NAMES["absolute"],
                               ESCAPE_NAMES["link_target"] + "/" + ESCAPE_NAMES["through_link"]],
            "must_not_be_linked_to": ESCAPE_NAMES["hardlink_target"],
            "expect_install_failure": True}


def _binary_set_dir(out, manifest):
    return os.path.join(out, manifest["platform"]["update_os_id"])


def _rewrite_binary_attr(out, manifest, source, attr, value):
    bi_path = os.path.join(_binary_set_dir(out, manifest), formats.BINARY_INFO_XML)
    root = ET.parse(bi_path).getroot()
    hit = False
    for b in root.iter("Binary"):
        if b.get("SourcePath") == source:
            b.set(attr, value)
            hit = True
    if not hit:
        raise DefectError("no binary with source %s" % source)
    data = formats.xml_bytes(root)
    with open(bi_path, "wb") as f:
        f.write(data)
    with open(bi_path + formats.DESCRIPTION_SUFFIX, "wb") as f:
        f.write(checksum.jamcrc_text(data).encode())


def _first_plain(builds, pid, manifest):
    """The first plain or compressed file of a package that no update of the medium patches."""
    patched = {f["path"] for u in manifest["updates"] for f in u["files"]}
    pb = builds.get(pid) or next(iter(builds.values()))
    for e in pb.installed:
        if e["origin"] in ("copy", "decompressed") and not e.get("standin") and not e["path"].endswith(formats.TEMPLATE_SUFFIX) \
                and e["path"] not in patched:
            return pb.pkg["id"], e
    raise DefectError("package %s has no plain file" % pb.pkg["id"])


def apply_to_medium(name, out, desc, builds, manifest):
    info = manifest["defects"]
    if name == "malformed-xml":
        path = os.path.join(out, formats.PKG_XML)
        with open(path, "rb") as f:
            data = f.read()
        cut = data.index(b"<PkgList>") + len(b"<PkgList>") + 40
        data = data[:cut] + b"\n<pkg id=\"1002\" DisplayName=unquoted\n"
        with open(path, "wb") as f:
            f.write(data)
        with open(path + formats.DESCRIPTION_SUFFIX, "wb") as f:
            f.write(checksum.jamcrc_text(data).encode())
        info[name] = {"file": formats.PKG_XML, "expect_install_failure": True}
    elif name == "missing-file":
        pid, e = _first_plain(builds, "1101", manifest)
        victim = os.path.join(_binary_set_dir(out, manifest), e["source"])
        os.unlink(victim)
        info[name] = {"package": pid, "source": posixpath.join(manifest["platform"]["update_os_id"], e["source"]),
                      "path": e["path"], "expect_install_failure": True}
    elif name == "bad-checksum":
        pid, e = _first_plain(builds, "1002", manifest)
        listed = checksum.format_crc(int(e["crc"], 16) ^ 0x1)
        _rewrite_binary_attr(out, manifest, e["source"], "UncompressedChecksum", listed)
        led = manifest["ledger"]["files"].get(formats.INSTALL_DIR_PLACEHOLDER + "/" + e["path"])
        if led is not None:
            led["checksum"] = listed
        info[name] = {"package": pid, "path": e["path"], "listed": listed, "actual": e["crc"],
                      "checkcrc_fails": True, "expect_install_failure": False}
    if info.get(name, {}).get("expect_install_failure"):
        manifest["expect_install_failure"] = True
