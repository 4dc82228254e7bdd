// Packages carried by archives and the installed Java runtime check (see ospackages.h).
#include "media/ospackages.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "foundation/access.h"
#include "foundation/atomicfile.h"
#include "foundation/beneath.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/process.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/xmltree.h"
#include "media/archives.h"
#include "media/versioncompare.h"
#include "media/transferio.h"

namespace dzv {

using namespace transferio;

// ---- Packages carried by archives ---------------------------------------------

bool install_rpm_as_localinstall(const std::string& dir) {
    std::vector<std::string> rpms;
    std::error_code ec;
    // An unreadable directory leaves the list empty, and yum is still run without package
    // arguments. Any entry whose name ends in "rpm", not only ".rpm", is included. Sorting fixes
    // the argument order.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (endsWith(e.path().filename().string(), "rpm")) rpms.push_back(e.path().filename().string());
    std::sort(rpms.begin(), rpms.end());
    CommandSpec spec;
    spec.argv = {"/usr/bin/env", "ACCEPT_EULA=Y", "yum", "-C", "localinstall", "-y"};
    spec.argv.insert(spec.argv.end(), rpms.begin(), rpms.end());
    spec.env = std::map<std::string, std::string>{};
    spec.cwd = dir;
    // The timeout covers the whole yum run.
    spec.timeout = std::chrono::hours(1);
    CommandResult r = runCommand(spec);
    getLog().debug("yum localinstall in {}: exit {}: {}", dir, r.exitCode, r.output);
    if (!r.ok()) {
        getLog().error("Failed to install required RPM's. Please check installdbg.log.");
        return false;
    }
    return true;
}

bool run_yum_localinstall_fromdir(const std::string& dir) {
    if (runState().UPDATE_UNINSTALL) return true;
    auto doc = xml::parseFile(joinPath(dir, "rpmtoOSmap.xml"));
    if (!doc) {
        getLog().error("Could not find rpm to os mapping XML file");
        return false;
    }
    // If the distribution version cannot be parsed, major is "". That matches only OS elements
    // whose version attribute is empty or missing, because get() defaults to "".
    auto mm = versionMajorMinor(facts().distroVersion);
    const std::string major = mm ? std::to_string(mm->first) : "";
    std::set<std::string> keep;
    for (const xml::Element* os : doc.root->iter())
        if (os->tag() == "OS" && os->get("version", "") == major)
            for (const xml::Element* rpm : os->findall("rpm"))
                if (auto name = rpm->get("name"); name && isSafeMemberName(*name)) keep.insert(*name);
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        // Every other regular file is deleted, including rpmtoOSmap.xml itself unless it is
        // listed. Entries that are not regular files are left alone.
        if (keep.count(name) || !e.is_regular_file()) continue;
        guarded::remove(e.path().string());
        getLog().info("{} file is removed as it is not part of rpm list for this distribution", name);
    }
    getLog().info("Installing dotnet RPM's from {}", dir);
    return install_rpm_as_localinstall(dir);
}

// A version text as integers ("17.0.2" -> 17, 0, 2); other characters separate.
static std::vector<long long> versionNumbers(const std::string& v) {
    std::vector<long long> out;
    std::string digits;
    // The appended "." flushes the last number. For example, "17.0.2+8" gives 17, 0, 2, 8. A
    // number that parseInt rejects counts as 0.
    for (char c : v + ".") {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digits += c;
        } else if (!digits.empty()) {
            out.push_back(parseInt(digits).value_or(0));
            digits.clear();
        }
    }
    return out;
}

bool isInstalledJREVersionHigher(const std::string& jreArchive, const std::string& installDir) {
    const std::string java = joinPath(stripSlashes(installDir), "jre/bin/java");
    if (!isRegularFile(java)) return false;
    CommandResult run = runCommand({java, "--version"}, std::chrono::seconds(60));
    if (!run.ok()) return false;
    // The second word of the first output line is the version, as in "openjdk 17.0.2 ..." giving
    // "17.0.2". Fewer than two words means no comparison.
    auto words = splitWords(run.output.substr(0, run.output.find('\n')));
    if (words.size() < 2) return false;
    const std::string installed = words[1];

    // The archive's contents, line by line, up to the first JAVA_VERSION= line.
    ArchiveReader r;
    if (!openForReading(r, jreArchive)) return false;
    std::optional<std::string> media;
    struct archive_entry* e;
    while (!media && archive_read_next_header(r.a, &e) == ARCHIVE_OK) {
        std::string line;
        const void* buf;
        size_t size;
        la_int64_t off;
        while (!media && archive_read_data_block(r.a, &buf, &size, &off) == ARCHIVE_OK) {
            std::string_view chunk(static_cast<const char*>(buf), size);
            while (!media && !chunk.empty()) {
                auto nl = chunk.find('\n');
                line.append(chunk.substr(0, nl));
                // Only the last 4096 characters of a line are kept, which bounds memory on long
                // binary entries without line feeds.
                if (line.size() > 4096) line.erase(0, line.size() - 4096);
                // A partial line is carried over to the next data block of the same entry. Only
                // lines ended by a line feed are examined.
                if (nl == std::string_view::npos) break;
                if (auto pos = line.find("JAVA_VERSION="); pos != std::string::npos)
                    media = replaceAll(trim(line.substr(pos + 13)), "\"", "");
                line.clear();
                chunk.remove_prefix(nl + 1);
            }
        }
    }
    if (!media) return false;
    // The vectors compare element by element: {17,0,10} beats {17,0,9}, and {17,0,2,1} beats
    // {17,0,2}. Equal versions return false, so the runtime is patched.
    if (versionNumbers(installed) > versionNumbers(*media)) {
        getLog().info("Installed JRE version {} is higher than media version {}. Do not patch installed JRE.",
                                  installed, *media);
        return true;
    }
    return false;
}

}  // namespace dzv
