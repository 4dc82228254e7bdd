"""What the medium's readers must compute from it, worked out independently so
that the manifest can state the expected answers."""

# Install order ranking of the catalogue.
PKG_DEPENDENCY_ORDER = [
    "1903", "1902", "1020", "1003", "1002", "1004", "1113", "1112", "1101", "1301", "1305", "1174", "1118",
    "1105", "1126", "1204", "1205", "1210", "1211", "1206", "1201", "1202", "1207", "1208", "1209", "1051",
    "1052", "1053", "1103", "1108", "1109", "1114", "1401", "1104", "1351", "1115", "1119", "1122", "1121",
    "1124", "1129", "1128", "1130", "1131", "1132", "1110", "1133", "1134", "1135", "1102", "1302", "1303",
    "1304", "1306", "1307", "1123", "1125", "1136", "1137", "1138", "1139", "1140", "1153", "1154", "1155",
    "1156", "1212", "1520"]

INDEPENDENT_PACKAGES = ("1110", "1118")


def normalise_sp(text):
    """'20' -> 200, '20a' -> 201, '0' -> 0, '' -> 0 (also accepts 'SP20')."""
    t = (text or "").lower().replace("sp", "")
    if t == "":
        return 0
    if t.isdigit():
        return 0 if t == "0" else int(t + "0")
    return int(t[:-1] + str(ord(t[-1]) - ord("a") + 1))


def sp_version(service_pack):
    if not service_pack:
        return "0.0"
    if service_pack.isdigit():
        return service_pack + ".0"
    return "%s.%d" % (service_pack[:-1], ord(service_pack[-1]) - ord("a") + 1)


def product_version(version):
    release = version["VERSION"].split(".")[0]
    build = version["BUILD"].split("BUILD", 1)[1]
    sp = normalise_sp(version["ServicePack"]) if "ServicePack" in version else 0
    return "%s.%s.%s.0" % (release, build, sp)


def media_version(version):
    return "%s(%s)" % (version["VERSION"], version["BUILD"])


def sp_transaction_id(version):
    return "SP%s_%s" % (version.get("ServicePack", ""), version.get("SPTranID") or "0")


def chosen_pack(packs):
    """The pack a reader picks: the only CU folder, or the highest-numbered valid one."""
    if not packs:
        return None
    if len(packs) == 1:
        return packs[0]
    return max(packs, key=lambda p: int(p["number"]))


def feature_release_version(desc):
    release = desc["version"]["VERSION"].split(".")[0]
    pack = chosen_pack(desc["updates"]["cu_packs"])
    return "%s.%s.%s" % (release, desc["version"]["ServicePack"], pack["number"] if pack else "0")


def _pair(update):
    return (normalise_sp(update["active_sp"]), int(update["transaction_id"]))


def highest_update_transaction_id(desc):
    pack = chosen_pack(desc["updates"]["cu_packs"])
    if pack:
        candidates = [(normalise_sp(pack["active_sp"]), int(pack["transaction_id"]))]
        candidates += [_pair(u) for u in pack.get("loose", [])]
    else:
        candidates = [_pair(u) for u in desc["updates"]["loose"]]
    if not candidates:
        return "0.0"
    best = max(candidates)
    return "%d.%d" % best


def splu_number(desc):
    pv = product_version(desc["version"]).split(".", 1)[1]
    return "%s.%s.%s" % (pv, desc["version"].get("SPTranID") or "0", highest_update_transaction_id(desc))


def required_packages(desc, selected, binary_set_id):
    """Selection plus hard requirements, requirements first (depth-first,
    post-order, each once). Returns (list, cycle) where cycle is the list of ids
    on a requirement cycle, or None."""
    infos = {p["id"]: p for p in desc["packages"] if binary_set_id in p["binary_sets"]}
    result = []
    cycle = None

    def visit(pid, stack):
        nonlocal cycle
        info = infos.get(pid)
        if info is None:
            return
        for req in info["requires_hard"]:
            if req in stack:
                if cycle is None:
                    cycle = stack[stack.index(req):] + [req]
                continue
            visit(req, stack + [req])
            if req not in result and req in infos:
                result.append(req)

    for pid in selected:
        if pid in result:
            continue
        visit(pid, [pid])
        if pid not in result:
            result.append(pid)
    return result, cycle


def install_order(desc, ids):
    listed = {pid: i for i, pid in enumerate(PKG_DEPENDENCY_ORDER)}
    doc_order = [p["id"] for p in desc["packages"] if p["id"] not in listed]
    rank = dict(listed)
    for i, pid in enumerate(doc_order):
        rank[pid] = len(PKG_DEPENDENCY_ORDER) + i
    return sorted(ids, key=lambda pid: rank.get(pid, 1 << 30))
