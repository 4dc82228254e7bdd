// The access lists of ac.xml, their path placeholders, and the path filter.
#include <expat.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "foundation/access.h"
#include "foundation/access_detail.h"
#include "foundation/atomicfile.h"
#include "foundation/constants.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"

namespace dzv {

using namespace access_detail;

namespace {

// Holds the state of one expat pass. `op` is the attribute to read on each File element, and
// `want` is "1" or "0". `bsid` is the requested binary set (unset when none was given). `depth` is
// the current nesting, with the root at 1. `active` tells whether the current depth-2 section
// applies. `out` collects matching paths in document order.
struct AcParse {
    std::string op, want;
    std::optional<std::string> bsid;
    int depth = 0;
    bool active = false;
    std::vector<std::string> out;
};

// Walks expat's null-terminated name/value pairs and returns the value of the first matching name,
// or nullopt when the name is absent.
std::optional<std::string> attr(const XML_Char** atts, std::string_view name) {
    for (int i = 0; atts[i] && atts[i + 1]; i += 2)
        if (name == atts[i]) return std::string(atts[i + 1]);
    return std::nullopt;
}

// Depth is raised before the checks, so the root's children are at depth 2. A child section is
// active when its binarySetId is "any" or equals the requested id. Without a requested id only
// "any" sections count, and a section without the attribute never does. Below an active section, a
// File element adds its path only when its op attribute is exactly `want`. For example, with op
// "chmod" and allow=true, chmod="1" adds the path but chmod="true" does not.
void XMLCALL acStart(void* ud, const XML_Char* name, const XML_Char** atts) {
    auto* p = static_cast<AcParse*>(ud);
    ++p->depth;
    if (p->depth == 2) {
        auto b = attr(atts, "binarySetId");
        p->active = b && (*b == "any" || (p->bsid && *b == *p->bsid));
    } else if (p->depth > 2 && p->active && std::string_view(name) == "File") {
        auto path = attr(atts, "path");
        auto v = attr(atts, p->op);
        if (path && v && *v == p->want) p->out.push_back(*path);
    }
}

void XMLCALL acEnd(void* ud, const XML_Char*) {
    auto* p = static_cast<AcParse*>(ud);
    // Leaving a section closes it, so each sibling section is judged only by its own binarySetId.
    if (p->depth == 2) p->active = false;
    --p->depth;
}

std::string homeDirectory() {
    // Prefers the recorded HOME, then the environment; gives an empty string when neither is set.
    if (!facts().HOME.empty()) return facts().HOME;
    const char* h = std::getenv("HOME");
    return h ? h : "";
}

std::optional<std::string> placeholderValue(const std::string& name) {
    const auto& hooks = accessHooks();
    // The answer hook wins for every name, including the two derived names below.
    if (hooks.answer)
        if (auto v = hooks.answer(name)) return v;
    // Gives the parent of logDir. Trailing slashes are trimmed first, so "/var/log/app/" becomes
    // "/var/log" and "/log" becomes "/". A logDir without any slash yields nothing here.
    if (name == "logDir_root" && hooks.answer) {
        if (auto logDir = hooks.answer("logDir"); logDir && !logDir->empty()) {
            std::string d = *logDir;
            while (d.size() > 1 && d.back() == '/') d.pop_back();
            auto s = d.rfind('/');
            if (s != std::string::npos) return s == 0 ? std::string("/") : d.substr(0, s);
        }
    }
    if (name == "regDir_root")
        return facts().IS_ROOT_USER || std::getenv("NL_USE_ROOT_REG") ? std::string("/etc") : homeDirectory();
    return std::nullopt;
}

}  // namespace

// Returns nullopt for malformed XML. A well-formed document with no matches gives an empty list.
std::optional<std::vector<std::string>> parseAccessXml(std::string_view xml, std::string_view op, bool allow,
                                                       std::string_view binarySetId) {
    AcParse p;
    p.op = std::string(op);
    p.want.assign(1, allow ? '1' : '0');
    if (!binarySetId.empty()) p.bsid = std::string(binarySetId);
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) throw std::bad_alloc();
    XML_SetUserData(parser, &p);
    XML_SetElementHandler(parser, acStart, acEnd);
    // The whole text is parsed in one final call. The parser is freed before the result is
    // checked, so both outcomes release it.
    bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    if (!ok) return std::nullopt;
    return p.out;
}

// Expands each {name} whose name is non-empty letters, digits or underscores. A placeholder value
// is used first; for example "{logDir_root}/x" becomes "/var/log/x". Otherwise a name with "__" is
// split at the first "__" for a registry lookup, so "{Key__Val}" asks registryValue("Key", "Val").
// If the lookup throws or returns nothing, the text becomes "_not_in_registry_". Other names
// become "_not_defined_". Text such as "{}", "{a b}" or an unclosed "{abc" is copied unchanged.
std::string formatAccessPath(const std::string& raw) {
    std::string out;
    std::size_t i = 0;
    while (i < raw.size()) {
        if (raw[i] == '{') {
            std::size_t j = i + 1;
            while (j < raw.size() && (std::isalnum(static_cast<unsigned char>(raw[j])) || raw[j] == '_')) ++j;
            if (j < raw.size() && raw[j] == '}' && j > i + 1) {
                std::string name = raw.substr(i + 1, j - i - 1);
                if (auto v = placeholderValue(name)) {
                    out += *v;
                } else if (auto sep = name.find("__"); sep != std::string::npos) {
                    std::optional<std::string> rv;
                    if (accessHooks().registryValue) {
                        try {
                            rv = accessHooks().registryValue(name.substr(0, sep), name.substr(sep + 2));
                        } catch (...) {
                        }
                    }
                    out += rv ? *rv : std::string("_not_in_registry_");
                } else {
                    out += "_not_defined_";
                }
                // Resumes just past the closing brace.
                i = j + 1;
                continue;
            }
        }
        out += raw[i++];
    }
    return out;
}

NL_AccessControl::NL_AccessControl(std::string op, bool allow)
    : op_(std::move(op)), type_(allow ? "whitelist" : "blacklist"), allow_(allow) {}

// Callers hold mu_. On any throw loaded_ stays false, so the next access retries. raw_ keeps the
// placeholders, while list_ is expanded once here. A later change to the hooks is therefore seen
// only after reset().
void NL_AccessControl::load() {
    if (loaded_) return;
    const auto& s = accessSettings();
    // A copy in a shared temporary directory counts only when nobody else could have planted it.
    std::string file = switchFilePresent(s.tmpAcXml) ? s.tmpAcXml : s.defaultAcXml;
    auto text = readFile(file);
    if (!text) throw std::runtime_error("Unable to read the access list " + file);
    // When BINARYSET_ID is unset, only sections marked "any" are read.
    const char* b = std::getenv("BINARYSET_ID");
    auto raw = parseAccessXml(*text, op_, allow_, b ? b : "");
    if (!raw) throw std::runtime_error("The access list " + file + " is not well-formed");
    raw_ = std::move(*raw);
    list_.clear();
    for (const auto& r : raw_) list_.push_back(formatAccessPath(r));
    loaded_ = true;
}

std::size_t NL_AccessControl::size() { return rawlist().size(); }

// Returns a reference to a member that reset() clears; the reference stays valid, but its contents
// change after a reset.
const std::vector<std::string>& NL_AccessControl::rawlist() {
    std::lock_guard lk(mu_);
    load();
    return raw_;
}

const std::vector<std::string>& NL_AccessControl::list() {
    std::lock_guard lk(mu_);
    load();
    return list_;
}

std::vector<std::string> NL_AccessControl::list_slash_asterisk() {
    std::vector<std::string> out;
    for (const auto& p : list())
        if (endsWith(p, "/*")) out.push_back(p);
    return out;
}

bool NL_AccessControl::contains(const std::string& path) {
    bool hit = false;
    for (const auto& e : list()) {
        if (e == path || e == path + "/") {
            hit = true;
            break;
        }
        if (endsWith(e, "/*")) {
            // Everything below the directory: compared on whole path components.
            std::string prefix = e.substr(0, e.size() - 2);
            if (path == prefix || startsWith(path, prefix + "/")) {
                hit = true;
                break;
            }
        }
    }
    if (hit) nlacLog(1, path + " is in " + type_ + " of " + op_ + ".");
    return hit;
}

// The next access reads the file and BINARYSET_ID again.
void NL_AccessControl::reset() {
    std::lock_guard lk(mu_);
    loaded_ = false;
    raw_.clear();
    list_.clear();
}

NL_AccessControl& NLWL() {
    // The four lists are function-local statics, so each is built on first call and loads its file
    // lazily on first access.
    static NL_AccessControl l("chmod", true);
    return l;
}
NL_AccessControl& NLBL() {
    static NL_AccessControl l("chmod", false);
    return l;
}
NL_AccessControl& NLWD() {
    static NL_AccessControl l("delete", true);
    return l;
}
NL_AccessControl& NLBD() {
    static NL_AccessControl l("delete", false);
    return l;
}

// The unlock switch allows everything. For chmod the blacklist wins; otherwise a path in the
// change list NLLL or in the whitelist is allowed. Deletes are refused only during a package
// uninstall, for a blacklisted path that is not also whitelisted. Any other op is refused.
bool pathFilterAllows(const std::string& path, std::string_view op) {
    if (switchFilePresent(accessSettings().unlockSwitch)) return true;
    std::string rp = resolvePath(path);
    if (op == "chmod") return !NLBL().contains(rp) && (NLLL().contains(rp) || NLWL().contains(rp));
    if (op == "delete") return !runState().PKG_UNINSTALL || !NLBD().contains(rp) || NLWD().contains(rp);
    return false;
}

}  // namespace dzv
