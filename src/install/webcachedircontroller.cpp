// The web server's cache directory.
#include <algorithm>
#include <filesystem>

#include "foundation/access.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/strutil.h"
#include "install/installerprocess.h"
#include "install/installui_flows.h"
#include "installmodel/answers.h"
#include "wizard/model.h"
#include "wizard/render.h"

namespace fs = std::filesystem;

namespace dzv {

namespace {
// Strips trailing slashes but keeps a lone "/". For example, "/var/cache//" becomes "/var/cache".
std::string withoutTrailingSlashes(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}
}  // namespace

WebCacheDirController::WebCacheDirController() { initialize(); }

// Default precedence: the earlier answer, then the answer file's web_cache_dir, then
// installDir/WebServerCache when installDir is set, non-blank and not "None". If none applies, the
// default stays empty.
void WebCacheDirController::initialize() {
    resetMode();
    // An earlier answer, the answer file's, else below the install directory.
    default_ = previousAnswer();
    if (default_.empty()) default_ = silentArg("web_cache_dir").value_or("");
    if (default_.empty())
        if (auto dir = inputs().text("installDir"); dir && !trim(*dir).empty() && *dir != "None")
            default_ = (fs::path(*dir) / "WebServerCache").string();
}

std::unique_ptr<Render> WebCacheDirController::render() {
    auto r = std::make_unique<Render>(getLocalizedString("WEB_CACHE_DIR_TITLE"));
    r->add(std::make_shared<SimpleText>(getLocalizedString("WEB_CACHE_DIR_MSG")));
    r->add(std::make_shared<TextOption>(getLocalizedString("WEB_CACHE_DIR"), default_));
    return r;
}

bool WebCacheDirController::process(const Values& values) {
    std::string dir = default_;
    // In ActionOnly mode, or without a text value, the default is used.
    if (!ActionOnly && !values.empty() && values[0].isText()) dir = values[0].text();
    dir = withoutTrailingSlashes(trim(dir));
    if (dir.empty()) return fail(getLocalizedString("WEB_CACHE_DIR_EMPTY_ERR"));
    // The directory becomes a path the web server's configuration creates.
    const bool control =
        std::any_of(dir.begin(), dir.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    if (control || !startsWith(dir, "/") || fs::path(dir).lexically_normal().string() != dir ||
        isSystemDirectory(dir))
        return fail(formatLocalizedString("NO_RELATIVE_PATH_WARN", {dir}));
    answerChanging(dir);
    // Stored as dm2_cache_dir, which packageRecordInputsFromRun reads as webCacheDir.
    inputs().set("dm2_cache_dir", answerText(dir));
    installProcessObj().recordAnswer(node, dir);
    getLog().info("Web server cache directory: {}", dir);
    default_ = dir;
    return true;
}

}  // namespace dzv
