"""Writes a test install medium and the manifest of what installing it produces."""
import os
import posixpath
import random
import shutil

from . import checksum, dbupdates, defects as defects_mod, description, facts, formats, payload, standins

STAMP = ".testmedia-stamp"


class MediumError(RuntimeError):
    pass


def _octal(mode):
    return "%04o" % mode


def _write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def _default_template_text(pkg, path):
    return ("# %s configuration (%s)\n"
            "InstallDir=@@INSDIR@@\n"
            "home=@@ORVDIR@@/x\n"
            "BaseDir=@@BASEDIR@@\n"
            "Instance=@@INSTANCE@@\n"
            "Registry=@@NLREG@@\n"
            "LogDir=@@LOGDIR@@\n"
            "Release=@@VERSION@@ build @@BUILD@@\n"
            "ServiceScript=@@SSCRIPT@@\n") % (pkg["display_name"], posixpath.basename(path))


def _tar_members(arch, seed, pkgid):
    """(list of payload.TarMember, list of (stored name, clean relative path, member, data))."""
    prefix = "./" if arch.get("dot_slash") else ""
    members, files, dirs_done = [], [], set()
    if arch.get("dot_slash"):
        members.append(payload.TarMember("./", "dir", mode=0o755))
    if arch.get("filetypes"):
        lines = [prefix + m["path"] + " " + m["file_type"] for m in arch["members"]]
        if arch.get("dot_slash"):
            lines.insert(0, "./ DIR")
        data = ("\n".join(lines) + "\n").encode()
        members.append(payload.TarMember(prefix + formats.FILETYPES_TXT, data=data, mode=0o644))
        files.append((prefix + formats.FILETYPES_TXT, formats.FILETYPES_TXT,
                      {"file_type": "TEXT", "mode": 0o644}, data))
    for m in arch["members"]:
        parts = m["path"].split("/")
        for i in range(1, len(parts)):
            d = "/".join(parts[:i]) + "/"
            if d not in dirs_done:
                dirs_done.add(d)
                members.append(payload.TarMember(prefix + d, "dir", mode=0o755))
        key = "%s:%s:%s" % (pkgid, arch["path"], m["path"])
        if m["content"] == "random":
            data = payload.random_bytes(seed, key, m["size"])
        else:
            data = payload.make_bytes(seed, key, m["size"], binary=m["file_type"] == "EXEC")
        members.append(payload.TarMember(prefix + m["path"], data=data, mode=m["mode"]))
        files.append((prefix + m["path"], m["path"], m, data))
    for raw in arch.get("raw_members", []):
        data = raw.get("text", "").encode()
        members.append(payload.TarMember(raw["name"], raw.get("kind", "file"), data=data,
                                         mode=raw.get("mode", 0o644), linkname=raw.get("linkname", "")))
    return members, files


class _PackageBuild:
    def __init__(self, pkg):
        self.pkg = pkg
        self.medium_files = []   # (relative path below the binary set directory, bytes, mode)
        self.binaries = []       # Binary attribute dicts
        self.installed = []      # manifest entries
        self.archives = []       # paths of archives removed after install
        self.installed_size = 0


def _build_package(desc, pkg, seed, tid):
    pb = _PackageBuild(pkg)
    pid = pkg["id"]
    for f in pkg["files"]:
        path, kind = f["path"], f["kind"]
        ftid = f.get("transaction_id", tid)
        entry = {"package": pid, "file_type": f["file_type"], "transaction_id": ftid}
        if kind in ("plain", "gz", "standin"):
            if kind == "standin":
                data = standins.script(f["standin"]).encode()
            elif "text" in f:
                data = f["text"].encode()
            else:
                data = payload.make_bytes(seed, "%s:%s" % (pid, path), f["size"],
                                          binary=f["file_type"] in ("LIB", "EXEC"))
            crc = checksum.jamcrc_text(data)
            if kind == "gz":
                source = path + ".gz"
                pb.medium_files.append((source, payload.gzip_bytes(data), f["mode"]))
                origin = "decompressed"
            else:
                source = path
                pb.medium_files.append((source, data, f["mode"]))
                origin = "copy"
            pb.installed.append(dict(entry, path=path, size=len(data), mode=_octal(f["mode"]), crc=crc,
                                     origin=origin, source=source, **({"standin": f["standin"]}
                                                                      if kind == "standin" else {})))
            pb.installed_size += len(data)
        elif kind == "template":
            text = standins.script(f["standin"]) if f.get("standin") else f.get("text") or \
                _default_template_text(pkg, path)
            data = text.encode()
            crc = checksum.jamcrc_text(data)
            source = path
            pb.medium_files.append((source, data, f["mode"]))
            pb.installed.append(dict(entry, path=path, size=len(data), mode=_octal(f["mode"]), crc=crc,
                                     origin="copy", source=source))
            out = path[:-len(formats.TEMPLATE_SUFFIX)]
            pb.installed.append({"package": pid, "path": out, "origin": "template-output", "template": path,
                                 "template_text": text, "file_type": "TEXTEXEC", "size": None, "crc": None,
                                 "mode": None, **({"standin": f["standin"]} if f.get("standin") else {})})
            pb.installed_size += len(data)
        else:  # archives
            members, files = _tar_members(f, seed, pid)
            tar = payload.tar_bytes(members)
            data = payload.gzip_bytes(tar) if kind == "tar.gz" else tar
            crc = checksum.jamcrc_text(data)
            source = path
            pb.medium_files.append((source, data, f["mode"]))
            outdir = posixpath.dirname(path)
            for stored, clean, m, mdata in files:
                pb.installed.append({"package": pid, "path": posixpath.join(outdir, clean), "size": len(mdata),
                                     "mode": _octal(m["mode"]), "crc": checksum.jamcrc_text(mdata),
                                     "file_type": m["file_type"], "origin": "archive-member", "archive": path,
                                     "stored_name": stored})
                pb.installed_size += len(mdata)
            names = [m.name for m in members]
            extract_dir = formats.INSTALL_DIR_PLACEHOLDER + \
                ("/" + formats.real_rel(outdir, desc["platform"]) if outdir else "")
            pb.installed.append({"package": pid, "path": path + formats.TARINFO_SUFFIX, "origin": "tarinfo",
                                 "archive": path, "size": None, "crc": None, "mode": None,
                                 "file_type": "TEXT",
                                 "lines": [extract_dir, crc] + names})
            pb.archives.append({"path": path, "package": pid, "crc": crc, "size": len(data),
                                "transaction_id": ftid, "members": names})
            entry_for_ledger = dict(entry, path=path, crc=crc, size=len(data))
            pb.installed.append(dict(entry_for_ledger, origin="archive", removed_after_install=True,
                                     mode=_octal(f["mode"]), source=source))
        pb.binaries.append({
            "InstallFlag": f.get("install_flag", "Install"),
            "InstallToPath": formats.install_to_path(formats.real_rel(path, desc["platform"])),
            "SourcePath": source, "UncompressedChecksum": crc, "TransactionID": ftid,
            "FileType": f["file_type"], "IsDriverBinary": "True" if f["driver"] else "False",
            "_path": path})
    return pb


def _add_payload(desc, seed, payload_mib, file_count):
    """Spread `payload_mib` MiB over `file_count` extra files, round robin over the packages."""
    if not payload_mib or not file_count:
        return
    total = int(payload_mib * 1024 * 1024)
    rng = random.Random(seed * 7919 + file_count)
    weights = [rng.uniform(0.5, 1.5) for _ in range(file_count)]
    scale = total / sum(weights)
    sizes = [int(w * scale) for w in weights]
    sizes[-1] += total - sum(sizes)
    pkgs = desc["packages"]
    for i, size in enumerate(sizes):
        pkg = pkgs[i % len(pkgs)]
        kind = "gz" if i % 4 == 3 else "plain"
        pkg["files"].append({"path": "%s/payload/p%05d.dat" % (pkg["home"], i), "kind": kind, "size": size,
                             "file_type": "LIB" if i % 2 else "TEXT"})


def _prepare_out(out):
    if os.path.lexists(out):
        if not os.path.isdir(out) or os.path.islink(out):
            raise MediumError("%s exists and is not a directory" % out)
        entries = os.listdir(out)
        if entries and STAMP not in entries:
            raise MediumError("%s is not empty and was not made by this generator; refusing to overwrite" % out)
        for e in entries:
            p = os.path.join(out, e)
            if os.path.isdir(p) and not os.path.islink(p):
                shutil.rmtree(p)
            else:
                os.unlink(p)
    os.makedirs(out, exist_ok=True)
    _write(os.path.join(out, STAMP), b"generated by tools/testmedia\n")


def _update_files(seed, update, name, update_os_id, rel_prefix, platform):
    """Files of one update: (list of map attribute dicts, list of (relpath, gz bytes), manifest files).
    InstallToPath names the directory where the file really lies (Base64 when the
    install tree has width links), as the binary list does."""
    attrs, blobs, listed = [], [], []
    for order, uf in enumerate(update["files"], 1):
        base = posixpath.basename(uf["path"])
        data = payload.make_bytes(seed, "update:%s:%s" % (name, uf["path"]), uf.get("size", 4096),
                                  binary=uf.get("file_type", "TEXT") in ("LIB", "EXEC"))
        gz = payload.gzip_bytes(data)
        rel = posixpath.join(rel_prefix, uf["package"], base + ".gz")
        blobs.append((rel, gz))
        attrs.append({"package": uf["package"], "SourcePath": rel, "Name": base + ".gz",
                      "InstallToPath": formats.install_to_path(formats.real_rel(posixpath.dirname(uf["path"]),
                                                                             platform)),
                      "CheckSum": checksum.jamcrc_text(gz), "UncompressedChecksum": checksum.jamcrc_text(data),
                      "SizeInBytes": str(len(gz)), "UncompressedSize": str(len(data)), "InstallOrder": str(order),
                      "InstallFlag": "Install", "FileType": uf.get("file_type", "TEXT")})
        listed.append({"path": uf["path"], "package": uf["package"], "size": len(data),
                       "crc": checksum.jamcrc_text(data), "source": rel})
    return attrs, blobs, listed


def _normalise_update(u, version):
    u = dict(u)
    u.setdefault("kind", "Official")
    u.setdefault("active_sp", "SP" + version["ServicePack"])
    u.setdefault("version", facts.media_version(version))
    u.setdefault("files", [])
    u.setdefault("packages", sorted({f["package"] for f in u["files"]}))
    return u


def _build_updates(desc, out, bset, packages_by_id, seed):
    version = desc["version"]
    updos = bset["update_os_id"]
    lu = os.path.join(out, updos, formats.LOOSE_UPDATES_DIR)
    max_tid = version["SPTranID"]
    results = []

    def write_loose(u, folder, relfolder, pack_number):
        name = formats.update_name(updos, u)
        attrs, blobs, listed = _update_files(seed, u, name, updos, formats.UPDATE_BINARY_DIR, desc["platform"])
        ini = formats.update_ini_text(u, name, packages_by_id, u["version"], max_tid)
        _write(os.path.join(folder, formats.CONFIG_DIR, formats.UPDATE_INI), ini)
        _write(os.path.join(folder, formats.CONFIG_DIR, formats.UPDATE_MAP),
               formats.update_map_xml(bset["id"], attrs))
        for rel, gz in blobs:
            _write(os.path.join(folder, rel), gz)
        results.append({"name": name, "number": u["number"], "kind": u["kind"], "pack": pack_number,
                        "loose": True, "location": relfolder, "packages": u["packages"],
                        "transaction_id": u["transaction_id"], "active_sp": u["active_sp"],
                        "upd_transaction_id": "%s_%s" % (u["active_sp"], u["transaction_id"]),
                        "version": u["version"], "files": listed,
                        "service_pack_hotfix": u.get("service_pack_hotfix")})

    for u in desc["updates"]["loose"]:
        u = _normalise_update(u, version)
        name = formats.update_name(updos, u)
        rel = posixpath.join(updos, formats.LOOSE_UPDATES_DIR, formats.UPDATES_DIR, name)
        write_loose(u, os.path.join(out, rel), rel, None)
    for pack in desc["updates"]["cu_packs"]:
        prel = posixpath.join(updos, formats.LOOSE_UPDATES_DIR, "CU%s" % pack["number"])
        pdir = os.path.join(out, prel)
        pack = dict(pack)
        pack.setdefault("active_sp", "SP" + version["ServicePack"])
        _write(os.path.join(pdir, formats.CONFIG_DIR, formats.CU_INI), formats.cu_ini_text(pack, updos, max_tid))
        map_entries, names = [], []
        for u in pack.get("updates", []):
            u = _normalise_update(u, version)
            name = formats.update_name(updos, u)
            attrs, blobs, listed = _update_files(seed, u, name, updos,
                                                 posixpath.join(formats.UPDATE_BINARY_DIR, u["number"]),
                                                 desc["platform"])
            for rel, gz in blobs:
                _write(os.path.join(pdir, rel), gz)
            _write(os.path.join(pdir, formats.CU_UPDATE_INI_DIR, name + ".ini"),
                   formats.update_ini_text(u, name, packages_by_id, u["version"], max_tid))
            map_entries.append((name, attrs))
            names.append(name)
            results.append({"name": name, "number": u["number"], "kind": u["kind"], "pack": pack["number"],
                            "loose": False, "location": prel, "packages": u["packages"],
                            "transaction_id": u["transaction_id"], "active_sp": u["active_sp"],
                            "upd_transaction_id": "%s_%s" % (u["active_sp"], u["transaction_id"]),
                            "version": u["version"], "files": listed,
                            "service_pack_hotfix": u.get("service_pack_hotfix")})
        _write(os.path.join(pdir, formats.CONFIG_DIR, formats.CU_MAP), formats.cu_map_xml(bset["id"], map_entries))
        _write(os.path.join(pdir, formats.CONFIG_DIR, formats.CU_UPDATES_TXT),
               ("\n".join(names) + "\n").encode() if names else b"")
        for u in pack.get("loose", []):
            u = _normalise_update(u, version)
            name = formats.update_name(updos, u)
            rel = posixpath.join(prel, formats.UPDATES_DIR, name)
            write_loose(u, os.path.join(out, rel), rel, pack["number"])
    if desc["cumulative_media"]:
        _write(os.path.join(out, updos, formats.CUMULATIVE_MEDIA_XML),
               formats.cumulative_media_xml(desc["cumulative_media"]))
    return results


def _tid_key(tid):
    sp, _, num = tid.partition("_")
    return (facts.normalise_sp(sp), int(num or 0))


def _registry(desc, required, brand):
    inst, client = formats.INSTALL_DIR_PLACEHOLDER, formats.CLIENT_PLACEHOLDER
    bits = desc["platform"]["bits"]
    reg = {}
    pkgs = {p["id"]: p for p in desc["packages"]}

    def sub(key, name):
        rec = {"nBITS": bits, "sPKGNAME": name, "nINSTALL": "1", "sPKGINFO": inst + "/installer/pkginfo"}
        reg["Installer/Subsystems/" + key] = dict(rec)
        reg["Installer/Machines/%s/Subsystems/%s" % (client, key)] = dict(rec)

    for pid in required:
        if pid not in pkgs:
            continue
        sub(pid, pkgs[pid]["name"])
        if pid in facts.INDEPENDENT_PACKAGES or pid == "1003":
            sub("NLOvNull", "NLOvNull")
        if pid == "1002":
            reg.setdefault("Base", {}).update({
                "dHOME": inst + "/Base", "dBASEHOME": inst + "/Base", "dCOREDIR": inst, "dORVANEHOME": inst,
                "nINSTALL": "1", "sProductName": brand["BRAND_PRODUCT"]})
            reg["Base"].setdefault("nPLATTYPE", "4")
            reg.setdefault("AppAgent", {}).update({"dHOME": inst + "/AppAgent", "nINSTALL": "1"})
        elif pid == "1101":
            reg.setdefault("FileSystemAgent", {}).update({"nINSTALL": "1",
                                                          "dHOME": inst + "/AppAgent/FileSystemAgent"})
            reg.setdefault("Machines/%s/FileSystemAgent" % client, {}).update({"nINSTALL": "1"})
        elif pid in ("1301", "1305"):
            # a media agent makes the machine a media agent platform (7 with the management server)
            reg.setdefault("Base", {})["nPLATTYPE"] = "7" if "1020" in required else "6"
            reg.setdefault("MediaAgent", {}).update({"nINSTALL": "1", "dHOME": inst + "/MediaAgent"})
            reg.setdefault("Machines/%s/MediaAgent" % client, {}).update({"nINSTALL": "1"})
        elif pid == "1118":
            reg.setdefault("JavaGUI", {}).update({"nInstall": "1", "dHOME": inst + "/GUI"})
            reg.setdefault("Machines/%s/JavaGUI" % client, {}).update({"nINSTALL": "1"})
    return reg


def build(desc, out, selected=None, payload_mib=0, files=0, defect_names=(), seed=None):
    """Write the medium described by `desc` into `out`; returns the manifest."""
    for name in defect_names:
        if name not in defects_mod.DEFECTS:
            raise MediumError("unknown defect %s (known: %s)" % (name, ", ".join(defects_mod.DEFECTS)))
    desc = description.normalise(desc)
    if seed is not None:
        desc["seed"] = seed
    seed = desc["seed"]
    _add_payload(desc, seed, payload_mib, files)
    defect_info = {}
    for name in defect_names:
        defects_mod.apply_to_description(name, desc, defect_info)
    desc = description.normalise(desc)
    out = os.path.abspath(out)
    _prepare_out(out)

    version = desc["version"]
    tid = formats.transaction_id(version["ServicePack"], version["SPTranID"])
    packages_by_id = {p["id"]: p for p in desc["packages"]}
    builds = {p["id"]: _build_package(desc, p, seed, tid) for p in desc["packages"]}
    for pid, pb in builds.items():
        packages_by_id[pid].setdefault("space_reqd", str(pb.installed_size))
    platform_set = next(b for b in desc["binary_sets"] if b["id"] == desc["platform"]["binary_set_id"])

    # the per-binary-set directories
    for bset in desc["binary_sets"]:
        if not bset["on_medium"]:
            continue
        bdir = os.path.join(out, bset["update_os_id"])
        entries = []
        for pkg in desc["packages"]:
            if bset["id"] not in pkg["binary_sets"]:
                continue
            pb = builds[pkg["id"]]
            for rel, data, mode in pb.medium_files:
                _write(os.path.join(bdir, rel), data, mode)
            entries.append((pkg["id"], [{k: v for k, v in b.items() if not k.startswith("_")}
                                        for b in pb.binaries]))
        bi = formats.binary_info_xml(bset["processors"], entries)
        _write(os.path.join(bdir, formats.BINARY_INFO_XML), bi)
        _write(os.path.join(bdir, formats.BINARY_INFO_XML + formats.DESCRIPTION_SUFFIX),
               checksum.jamcrc_text(bi).encode())

    # the medium's helper programs of the platform's binary set
    if platform_set["on_medium"]:
        payload_dir = os.path.join(out, platform_set["update_os_id"], desc["platform"]["packplat_id"],
                                   "BinaryPayLoad")
        _write(os.path.join(payload_dir, "is_nfs"), standins.script("is_nfs").encode(), 0o755)

    # the medium root
    root_files = {}
    _write(os.path.join(out, formats.VERSION_FILE), formats.version_text(version))
    root_files["version"] = formats.version_text(version)
    for name in ("detect", "silent_install", "nlpkgadd"):
        data = standins.script(name).encode()
        _write(os.path.join(out, name), data, 0o755)
        root_files[name] = data
    _write(os.path.join(out, formats.BRANDING_TXT), formats.branding_xml(desc["brands"]))
    if desc["oem"] is not None:
        _write(os.path.join(out, formats.OEM_FILE), formats.oem_file_text(desc["oem"]))
    if desc["custom_oem"] is not None:
        brand = next(b for b in desc["brands"] if b["id"] == str(desc["custom_oem"]))
        _write(os.path.join(out, formats.OEMINFO_XML), formats.oeminfo_xml(brand))
    pkgxml = formats.pkg_xml(desc)
    _write(os.path.join(out, formats.PKG_XML), pkgxml)
    _write(os.path.join(out, formats.PKG_XML + formats.DESCRIPTION_SUFFIX), checksum.jamcrc_text(pkgxml).encode())
    if desc["pkgs_in_media"]:
        text = formats.pkgs_in_media_text(desc["pkgs_in_media"])
        _write(os.path.join(out, formats.PKGS_IN_MEDIA), text)
        _write(os.path.join(out, formats.PKGS_IN_MEDIA + formats.DESCRIPTION_SUFFIX),
               checksum.jamcrc_text(text).encode())
    updates = _build_updates(desc, out, platform_set, packages_by_id, seed) if platform_set["on_medium"] else []
    db_updates = (dbupdates.build_db_updates(desc, out, platform_set, facts.media_version(desc["version"]))
                  if platform_set["on_medium"] else [])

    env = {
        "NL_MEDIA_DIR": out,
        "BINARYSET_ID": platform_set["id"],
        "UPDATEOS_ID": platform_set["update_os_id"],
        "PLATFORM_BIT": desc["platform"]["bits"],
        "NL_OSINFO": desc["platform"]["osinfo"],
        "PACKPLAT_ID": desc["platform"]["packplat_id"],
        "PLATFORM_ID": desc["platform"]["platform_id"],
        "REALPLAT_ID": desc["platform"]["realplat_id"],
        standins.LOG_ENV: standins.DEFAULT_LOG,
        standins.STATE_ENV: standins.DEFAULT_STATE,
    }
    _write(os.path.join(out, formats.LAUNCHER_ENV), formats.launcher_env_text(env).encode())

    # what an install of the selection must produce
    all_ids = [p["id"] for p in desc["packages"]]
    selected = list(selected) if selected else all_ids
    for pid in selected:
        if pid not in packages_by_id:
            raise MediumError("selected package %s is not on the medium" % pid)
    required, cycle = facts.required_packages(desc, selected, platform_set["id"])
    order = facts.install_order(desc, required)
    brand_id = str(desc["oem"]) if desc["oem"] else (str(desc["custom_oem"]) if desc["custom_oem"] else "1")
    brand = next((b for b in desc["brands"] if b["id"] == brand_id), desc["brands"][0])["details"]

    files_out, archives_removed, ledger = [], [], {}
    for pid in order:
        pb = builds[pid]
        for e in pb.installed:
            if e.get("removed_after_install"):
                archives_removed.append(e["path"])
            else:
                files_out.append(dict(e))
            if e["origin"] in ("copy", "decompressed", "archive"):
                ledger[formats.INSTALL_DIR_PLACEHOLDER + "/" + formats.real_rel(e["path"], desc["platform"])] = {
                    "transaction_id": e["transaction_id"], "checksum": e["crc"]}
    for name in ("detect", "version", "silent_install", "nlpkgadd"):
        data = root_files[name]
        files_out.append({"package": None, "path": "installer/" + name, "size": len(data),
                          "crc": checksum.jamcrc_text(data), "mode": "0755" if name != "version" else "0644",
                          "file_type": "TEXT" if name == "version" else "TEXTEXEC", "origin": "root-file",
                          "ledger_checksum": "ROOT", **({"standin": name} if name != "version" else {})})

    # updates that an install of the selection installs, and their effect on files
    by_path = {e["path"]: e for e in files_out}
    media_ver = facts.media_version(version)
    for u in updates:
        applicable = u["version"] == media_ver and any(p in required for p in u["packages"])
        if u["kind"] in ("HotFix", "HotFixFriendly"):
            # a hotfix of another feature release than the medium's is not installed
            hotfix_sp = u.get("service_pack_hotfix") or u["active_sp"]
            applicable = applicable and hotfix_sp.lower() == ("sp" + version["ServicePack"]).lower()
        u["applies"] = applicable
        if not applicable:
            continue
        utid = u["upd_transaction_id"]
        for uf in u["files"]:
            if uf["package"] not in required:
                continue
            e = by_path.get(uf["path"])
            ledger_key = formats.INSTALL_DIR_PLACEHOLDER + "/" + formats.real_rel(uf["path"], desc["platform"])
            if e is None:
                # a file the update adds: in the tree and the ledger once the update is installed
                e = {"package": uf["package"], "path": uf["path"], "size": 0, "crc": None, "origin": "update-added",
                     "added_by": u["name"]}
                files_out.append(e)
                by_path[uf["path"]] = e
                ledger[ledger_key] = {"transaction_id": None, "checksum": None, "added_by": u["name"]}
            led = ledger.get(ledger_key)
            friendly = u["kind"] in ("Friendly", "HotFixFriendly")
            current = None if led is None else (led.get("final_transaction_id") or led["transaction_id"])
            if friendly or current is None or _tid_key(utid) > _tid_key(current):
                e.update({"final_crc": uf["crc"], "final_size": uf["size"], "patched_by": u["name"]})
                if led is not None:
                    led.update({"final_transaction_id": utid, "final_checksum": uf["crc"]})

    manifest = {
        "generator": "tools/testmedia",
        "format": 1,
        "medium_dir": out,
        "seed": seed,
        "platform": {"binary_set_id": platform_set["id"], "update_os_id": platform_set["update_os_id"],
                     "bits": desc["platform"]["bits"]},
        "launcher_env": env,
        "version": version,
        "expected_media": {
            "media_version": media_ver,
            "product_version": facts.product_version(version),
            "sp_version": facts.sp_version(version.get("ServicePack")),
            "sp_transaction_id": facts.sp_transaction_id(version),
            "feature_release_version": facts.feature_release_version(desc),
            "highest_update_transaction_id": facts.highest_update_transaction_id(desc),
            "splu_number": facts.splu_number(desc),
            "cu_pack": ("CU%s" % facts.chosen_pack(desc["updates"]["cu_packs"])["number"]
                        if desc["updates"]["cu_packs"] else None),
            "brand_ids": [b["id"] for b in desc["brands"]],
            "all_brand_dvd": desc["oem"] is None,
            "platforms": {b["display_name"]: b["id"] for b in desc["binary_sets"] if b["on_medium"]},
            "root_files": desc["root_files"],
        },
        "brand": brand,
        "packages": {p["id"]: {"name": p["name"], "display_name": p["display_name"],
                               "requires_hard": p["requires_hard"], "requires_soft": p["requires_soft"],
                               "binary_sets": p["binary_sets"], "space_reqd": p["space_reqd"]}
                     for p in desc["packages"]},
        "selected": selected,
        "required": None if cycle else required,
        "install_order": None if cycle else order,
        "cycle": cycle,
        "files": files_out,
        "removed_after_install": archives_removed,
        # made by the installer itself; their contents depend on the install's answers
        "generated_files": ["orvane_vm", "branding", "installer/branding", "installer/pkginfo",
                            "installer/" + formats.PKG_XML, "installer/" + formats.BINARY_INFO_XML],
        "ledger": {"SPTranID": tid, "RevisionId": version.get("RevisionNumber"),
                   "HighestUpdTranID": facts.highest_update_transaction_id(desc), "files": ledger},
        "registry": _registry(desc, required, brand),
        "updates": updates,
        "db_updates": db_updates,
        "sqlcmd": dbupdates.SQLCMD_PATH if db_updates else None,
        "standins": {"log_env": standins.LOG_ENV, "default_log": standins.DEFAULT_LOG,
                     "state_env": standins.STATE_ENV, "default_state": standins.DEFAULT_STATE,
                     "log_format": "program name, then each argument, separated by tabs; one line per call",
                     "programs": {e["path"]: e["standin"] for e in files_out if e.get("standin")}},
        "placeholders": {"install_dir": formats.INSTALL_DIR_PLACEHOLDER, "client": formats.CLIENT_PLACEHOLDER},
        "defects": defect_info,
        "expect_install_failure": False,
    }
    for name in defect_names:
        defects_mod.apply_to_medium(name, out, desc, builds, manifest)
    return manifest
