// The client setup request: the roles manager request, merging with an
// existing document, writing it 0600 and createsimxml.

#include "registration/sim.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "foundation/atomicfile.h"
#include "foundation/beneath.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/platforminfo.h"
#include "foundation/runstate.h"
#include "foundation/secrets.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "foundation/xmltree.h"
#include "installmodel/answers.h"
#include "installmodel/passwords.h"
#include "installmodel/runcatalogue.h"
#include "media/packages.h"
#include "registry/libregistry.h"
#include "registry/pkgregistry.h"
#include "wizard/xmlhandler.h"
#include "foundation/runcontext.h"
#include "registration/sim_detail.h"

namespace dzv {

namespace fs = std::filesystem;
using xml::Element;
using namespace sim_detail;

// ---------------------------------------------------------------------------
// Roles manager request, merging, writing

std::unique_ptr<Element> rolesManagerRequest() {
    // Builds the roles manager request: a root with checkAndRemoveInstalledPackage "0" and one
    // reqList that holds a client element followed by one packageInfoList per selected package id.
    auto root = elem("JobManager_ClientPackageReqList", {{"checkAndRemoveInstalledPackage", "0"}});
    auto* list = root->appendNew("reqList");
    std::string client;
    // The client name is the instance's top-level sPhysicalNodeName. Without an instance, without
    // the value, or on a registry exception, it stays empty, and the client element is still
    // written with clientName "".
    if (auto inst = inputs().instance()) {
        try {
            client = UnixRegistryHelper(*inst).getRegistry("", "sPhysicalNodeName").value_or("");
        } catch (const std::exception&) {
        }
    }
    list->appendNew("client", {{"clientName", client}});
    // Each id that idList yields from the userSelectedPackages input gets its own packageInfoList.
    // With an empty selection, reqList holds only the client.
    for (const auto& id : idList(inputs().get("userSelectedPackages")))
        list->appendNew("packageInfoList", {{"packageId", id}});
    return root;
}

// Carries forward the clientComposition/components children of the older document that the new one
// lacks. componentInfo elements are matched by ComponentId and every other child by its tag. New
// entries win, and older ones are appended as clones after them.
void mergeComponents(Element& newRoot, const Element& existingRoot) {
    const Element* oldComponents = existingRoot.find("clientComposition/components");
    if (!oldComponents) return;
    Element* newComponents = newRoot.find("clientComposition/components");
    // When the new document has no components list, clientComposition and components are created
    // so the older entries still have a place to go.
    if (!newComponents) {
        Element* comp = newRoot.find("clientComposition");
        if (!comp) comp = newRoot.appendNew("clientComposition");
        newComponents = comp->appendNew("components");
    }
    // ids and tags are collected before any older child is appended. So two older children with
    // the same tag, or the same ComponentId, are both copied when the new list lacks it.
    std::set<std::string> ids, tags;
    for (auto* c : newComponents->children()) {
        tags.insert(c->tag());
        if (c->tag() == "componentInfo") ids.insert(c->get("ComponentId", ""));
    }
    for (auto* c : oldComponents->children()) {
        if (c->tag() == "componentInfo") {
            // A componentInfo without ComponentId reads as "". It is therefore skipped only when
            // the new list also has one without an id.
            if (!ids.count(c->get("ComponentId", ""))) newComponents->append(c->clone());
        } else if (!tags.count(c->tag())) {
            newComponents->append(c->clone());
        }
    }
}

// Serializes a clone so the caller's tree is not re-indented: tab indentation, DECLARATION as the
// XML declaration, then only lines that are non-blank after trimming, each ending in "\n".
std::string simDocumentText(const Element& root) {
    auto copy = root.clone();
    xml::indentTree(*copy, "\t");
    xml::SerializeOptions opts;
    opts.declaration = true;
    opts.declarationText = DECLARATION;
    std::string text = xml::toString(*copy, opts);
    std::string out;
    for (const auto& line : split(text, "\n"))
        if (!trim(line).empty()) out += line + "\n";
    return out;
}

// Returns "" on success and an English error text otherwise. The parent directory is created
// first, then the whole text is written atomically with mode 0600.
std::string writeSimFile(const Element& root, const std::string& path) {
    fs::path dir = fs::path(path).parent_path();
    // A bare file name has an empty parent, so no directory is created.
    if (!dir.empty())
        if (FsResult made = beneath::makedirs(dir.string()); !made)
            return fmt::format("Could not create {}: {}", dir.string(), made.error);
    auto r = writeFileAtomic(path, simDocumentText(root), 0600);
    if (!r) return r.error;
    // An older file may have had a wider mode, which the replacement keeps.
    struct stat st {};
    // lstat does not follow a link at the path. Only a regular file whose permission bits differ
    // from 0600 is narrowed, and a failing chmod still leaves the write a success.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600)
        (void)beneath::chmod(path, 0600);
    return {};
}

// Picks <appDataDir>/installer/PREIMAGE_NAME when appDataDir is non-blank, otherwise
// <installDir>/Base/PREIMAGE_NAME, otherwise nullopt. An input that throws counts as blank, and if
// appDataDir throws, installDir is not read at all.
std::optional<std::string> preImageFilePath() {
    std::string appData;
    std::string install;
    try {
        appData = toText(inputs().get("appDataDir"));
        install = toText(inputs().get("installDir"));
    } catch (const std::exception&) {
    }
    if (!trim(appData).empty()) return (fs::path(appData) / "installer" / PREIMAGE_NAME).string();
    if (!trim(install).empty()) return (fs::path(install) / "Base" / PREIMAGE_NAME).string();
    return std::nullopt;
}

namespace {
// The logged text is the same serialization that is written to the file, passed through maskXml.
std::string maskedDocument(const Element& root) { return maskXml(simDocumentText(root)); }
}  // namespace

// "RM" builds the roles manager request, and every other mode goes through CreateSim. "IC" and
// "UP" are pre-image modes: the target becomes the pre-image path, an existing file there is kept
// as ".orig" and merged in when it parses, and the path is recorded in the registry. On any
// failure, result.error is set and logged and ok stays false.
SimXmlResult createsimxml(const std::string& requestType, const std::optional<std::string>& xmlfilepath) {
    SimXmlResult result;
    std::string mode = requestType;
    bool record = mode == "REC";
    bool preImage = (mode == "IC" || mode == "UP") && !record;
    std::optional<std::string> target = xmlfilepath;
    std::string origPath;
    if (preImage) {
        auto p = preImageFilePath();
        if (!p) {
            result.error = "No install or application data directory for the pre-image file";
            getLog().error(result.error);
            return result;
        }
        target = *p;
        std::error_code ec;
        // A run killed between keeping the older file and merging it left the
        // ".orig" behind: it is the older document (what that run may have
        // written in its place is made again now).
        if (fs::is_regular_file(fs::symlink_status(*p + ".orig", ec))) {
            if (FsResult r = beneath::rename(*p + ".orig", *p); !r)
                getLog().warning("Could not take {}.orig back: {}", *p, r.error);
            else
                getLog().info("{}.orig left by an interrupted run is the older document", *p);
        }
        // Renaming the current file to ".orig" keeps the older document for the merge and clears
        // the target for the fresh write. If the rename fails, origPath is cleared, the file is
        // simply replaced, and no merge happens.
        if (fs::exists(*p, ec)) {
            origPath = *p + ".orig";
            if (FsResult kept = beneath::rename(*p, origPath); !kept) {
                getLog().error("Could not keep {} as {}: {}", *p, origPath, kept.error);
                origPath.clear();
            }
        }
    }
    // Outside the pre-image modes the target is only xmlfilepath, so a missing path fails here
    // before anything is built.
    if (!target) {
        result.error = "No file named for the request";
        getLog().error(result.error);
        return result;
    }

    std::unique_ptr<Element> root;
    try {
        if (mode == "RM")
            root = rolesManagerRequest();
        else
            root = CreateSim(mode).createRoot();
    } catch (const std::exception& e) {
        result.error = fmt::format("Could not build the {} request: {}", mode, e.what());
        getLog().error(result.error);
        return result;
    }

    // This first write holds the new document alone. With an older document in pre-image mode, the
    // file is written again after the merge.
    if (auto err = writeSimFile(*root, *target); !err.empty()) {
        result.error = err;
        getLog().error(err);
        return result;
    }
    if (mode == "RM") getLog().info("rolesManagerInputXML:{}", maskedDocument(*root));

    if (preImage) {
        // This log shows the document as built, before the older components are merged in.
        getLog().info("PreImageMode.xml:{}", maskedDocument(*root));
        if (!origPath.empty()) {
            // An unparsable ".orig" leaves the fresh document as written, with only a warning.
            // Either way the ".orig" is unlinked afterwards, and an unlink failure is ignored.
            auto old = xml::parseFile(origPath);
            if (old) {
                mergeComponents(*root, *old.root);
                // A failed rewrite returns before the ".orig" is removed, so the next run takes it
                // back as the older document.
                if (auto err = writeSimFile(*root, *target); !err.empty()) {
                    result.error = err;
                    getLog().error(err);
                    return result;
                }
            } else {
                getLog().warning("Could not read {}: {}", origPath, old.error);
            }
            (void)beneath::unlink(origPath);
        }
        // A caller's own path that differs from the pre-image path also gets the merged document.
        // The paths are compared as strings.
        if (xmlfilepath && *xmlfilepath != *target) {
            if (auto err = writeSimFile(*root, *xmlfilepath); !err.empty()) {
                result.error = err;
                getLog().error(err);
                return result;
            }
        }
        // Failing to record Session/sPreImageFile is logged but does not fail the result.
        try {
            if (auto inst = inputs().instance())
                UnixRegistryHelper(*inst).setRegistry("Session", "sPreImageFile", *target);
        } catch (const std::exception& e) {
            getLog().error("Could not record the pre-image file: {}", e.what());
        }
    }
    result.ok = true;
    // This is the pre-image path in pre-image mode, and xmlfilepath otherwise.
    result.path = *target;
    return result;
}

}  // namespace dzv
