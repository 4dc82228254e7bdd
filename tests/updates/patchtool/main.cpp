// dzv_patchtool install <install dir> <update folder> <update name> <transaction id> <registry root> <packages>
// dzv_patchtool remove  <install dir> <update name> <registry root> [<packages>]
//
// Installs one update whose files are listed in <update folder>/files.txt
// ("<SourcePath> <InstallToPath> <Name>" per line) into the instance
// Instance001 of the registry root, with its update records and history entry,
// or removes it again. Packages are comma-separated. Exit status 0 on success.
#include <cstdio>
#include <iostream>
#include <memory>

#include "foundation/atomicfile.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/strutil.h"
#include "registry/libregistry.h"
#include "updates/updatehistory.h"
#include "updates/updatepatch.h"
#include "updates/updateremoval.h"

using namespace dzv;
using namespace dzv::updates;

namespace {

// Returns 2, which no other path in main returns, so a malformed command line can be told apart
// from a failed install or removal, which exit with 1.
int usage() {
    std::cerr << "usage: dzv_patchtool install <dir> <update folder> <name> <tid> <registry root> <packages>\n"
                 "       dzv_patchtool remove <dir> <name> <registry root> [<packages>]\n";
    return 2;
}

// Splits on commas, trims each piece and drops pieces that are empty after trimming: " 1002,
// ,1101" gives {"1002", "1101"}, and an empty argument gives no packages.
std::vector<std::string> packagesOf(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& p : split(text, ","))
        if (!trim(p).empty()) out.push_back(trim(p));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // Five is the shortest valid count: the program name plus the four arguments of the remove
    // form. Longer forms are checked per command below.
    if (argc < 5) return usage();
    const std::string cmd = argv[1];
    const std::string installDir = argv[2];
    setLog(std::make_shared<UnixInstallLogger>(installDir + ".log", "patchtool.log", "INFO"));
    const char* instance = "Instance001";
    RecoveryHooks hooks;
    // The same callback serves both hooks. It drops the update records of Instance001 named by the
    // journal it is handed. It captures instance and installDir by reference, and both live until
    // main returns.
    hooks.undoInstallRecords = [&](const Journal& j) { return dropUpdateRecords(instance, installDir, j); };
    hooks.finishRemovalRecords = hooks.undoInstallRecords;
    try {
        if (cmd == "install" && argc == 8) {
            // The registry root is assigned before any UpdatesRegistry is constructed in this
            // branch.
            facts().NLREG = argv[6];
            const std::string folder = argv[3];
            UpdatesRegistry registry(instance);
            PatchRequest r;
            r.installDir = installDir;
            r.updateName = argv[4];
            r.transactionId = argv[5];
            r.packages = packagesOf(argv[7]);
            // One step time is taken per run and reused for the patch and for the history entry
            // written at commit.
            r.stepTime = formatStepTime(currentStepTime());
            r.hooks = hooks;
            r.descriptor = folder + "/Config/update.ini";
            r.fileMap = folder + "/Config/UpdateFileInstallMap.xml";
            // A missing files.txt reads as empty and yields no files. Any line without exactly
            // three words, such as the empty piece after a trailing newline, is skipped.
            for (const std::string& line : split(readFile(folder + "/files.txt").value_or(""), "\n")) {
                auto w = splitWords(line);
                if (w.size() != 3) continue;
                std::string why;
                // The first entry that fails to resolve ends the run with exit 1 before any file
                // is patched.
                auto paths = resolveMapEntry(installDir, folder, w[0], w[1], w[2], &why);
                if (!paths) {
                    std::cerr << why << "\n";
                    return 1;
                }
                // Unlike the test requests, no checksum is given for these files.
                r.files.push_back({"", paths->source, paths->dest, "", "1"});
            }
            UpdatePatch p(r, registry);
            Outcome o = p.apply();
            if (o)
                o = p.commit([&] {
                    registry.setUpdateRegistry(r.updateName, r.packages);
                    UpdateHistory h(installDir);
                    h.updateXMLForInstalledUpdate(r.updateName + ":" + join(r.packages, " "), updateType::Official, r.stepTime);
                    return Outcome::accept();
                });
            if (!o) std::cerr << o.message << "\n";
            return o ? 0 : 1;
        }
        // Removal takes five or six arguments; the package list is optional.
        if (cmd == "remove" && (argc == 5 || argc == 6)) {
            facts().NLREG = argv[4];
            UpdatesRegistry registry(instance);
            UpdateHistory history(installDir);
            RemovalRequest q;
            q.installDir = installDir;
            q.updateName = argv[3];
            // Each history text is a space-separated package list, so "1002 1101" adds two entries
            // to installedFor.
            for (const auto& text : history.getAllPackagesForUpdate(q.updateName))
                for (const auto& p : splitWords(text)) q.installedFor.push_back(p);
            if (argc == 6) q.packages = packagesOf(argv[5]);
            q.records = hooks.finishRemovalRecords;
            q.hooks = hooks;
            Outcome o = removeUpdate(q, registry);
            if (!o) std::cerr << o.message << "\n";
            return o ? 0 : 1;
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    // An unknown command, or a known one with the wrong argument count, falls through to the usage
    // message and exit 2.
    return usage();
}
