/*
 * Implements the shared text-field screen that the per-package screens derive from, and registers
 * all of those screens with the controller registry. setDefaults settles the starting values, and
 * render shows them with masked fields always blank. process collects the typed values, records
 * them as the node's answer when no field is masked, then passes them to the subclass's submit.
 * Action-only runs skip the typed values and submit the defaults as they stand.
 */
#include "install/packagescreens.h"

#include "foundation/constants.h"
#include "foundation/localization.h"
#include "foundation/strutil.h"
#include "foundation/xmltree.h"
#include "install/installerprocess.h"
#include "install/installui_support.h"
#include "wizard/controller.h"
#include "wizard/render.h"

namespace dzv {

using namespace installui_detail;

PackageInputScreen::PackageInputScreen(std::string titleKey, std::string messageKey, std::vector<Field> fields)
    : titleKey_(std::move(titleKey)), messageKey_(std::move(messageKey)), fields_(std::move(fields)) {
    // One default per field keeps index access in render and process in range even before
    // setDefaults runs.
    defaults_.assign(fields_.size(), "");
    // Masked fields are left out of the wizard's trace of the values.
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].secret) hide_args.push_back(i);
}

// An earlier answer is split on the field separator and padded or cut to the field count; e.g. a
// stored "a<sep>b" on a three-field screen gives a, b and empty. Action-only runs ignore the
// earlier answer and keep masked defaults, so answer-file passwords reach submit.
void PackageInputScreen::setDefaults(const std::vector<std::string>& fallback) {
    std::vector<std::string> chosen = fallback;
    chosen.resize(fields_.size());
    const std::string prev = previousAnswer();
    if (!ActionOnly && !prev.empty()) {
        chosen = split(prev, INPUT_FIELD_VALUE_SEP);
        chosen.resize(fields_.size());
    }
    if (!ActionOnly)
        for (std::size_t i = 0; i < fields_.size(); ++i)
            if (fields_[i].secret) chosen[i].clear();
    defaults_ = chosen;
}

std::unique_ptr<Render> PackageInputScreen::render() {
    auto r = std::make_unique<Render>(getLocalizedString(titleKey_));
    if (!messageKey_.empty()) r->add(std::make_shared<SimpleText>(getLocalizedString(messageKey_)));
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const std::string label = getLocalizedString(fields_[i].labelKey);
        if (fields_[i].secret)
            r->add(std::make_shared<PasswordTextOption>(label, std::string()));
        else
            r->add(std::make_shared<TextOption>(label, defaults_[i]));
    }
    return r;
}

bool PackageInputScreen::process(const Values& values) {
    if (skipped_) return true;
    // Starting from the defaults lets action-only runs submit them unchanged; interactively, a
    // missing or non-text value clears its field.
    std::vector<std::string> given = defaults_;
    if (!ActionOnly) {
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            // Masked fields are taken as typed (blanks belong to a password).
            if (i < values.size() && values[i].isText())
                given[i] = fields_[i].secret ? values[i].text() : trim(values[i].text());
            else
                given[i].clear();
        }
    }
    // Any masked field keeps the whole joined answer from being recorded, so a password never
    // joins the stored earlier answer.
    bool secret = false;
    for (const auto& f : fields_) secret = secret || f.secret;
    if (!ActionOnly && !secret) answerChanging(join(given, INPUT_FIELD_VALUE_SEP));
    // A rejected submit leaves the defaults as they were, so the screen keeps the last accepted
    // values.
    if (!apply(submit(given))) return false;
    if (!ActionOnly) {
        for (std::size_t i = 0; i < fields_.size(); ++i)
            if (fields_[i].secret) given[i].clear();
        // Accepted values become the defaults for a redisplay after Back, with masked ones
        // cleared.
        defaults_ = given;
    }
    return true;
}

namespace {

// Mirrors the registration list below; a class added there needs its name added here as well.
const std::vector<std::string> kNames = {
    "DominoInputController", "DominoAskAddAnotherPartiiton", "Db2SharedDirectoryInput", "DB2InputController",
    "CheckLVM", "CheckUDEV", "HeadCDRInputController", "CDRCacheDirectoryInput", "CDRCacheSizeInput",
    "NLSBFSnapPartitionInput", "TASLoginInput", "SAPMaxDBConfigPath", "SAPExeDirectory", "JumpStartDirectory",
    "CassandraVersionController", "postGresThirdPartyInstallDir", "postGresPort", "postGresPassword",
    "edgeCredentialAndEdgePoint", "tomCatWebServicePort", "tomCatWebServiceURL", "contentStoreCache"};

}  // namespace

const std::vector<std::string>& packageScreenControllerNames() { return kNames; }

void registerPackageScreenControllers(ControllerRegistry& registry) {
    // An action already in the registry is left untouched, so earlier registrations win and a
    // second call changes nothing.
    auto add = [&](const char* name, ControllerFactory f) {
        std::string action = std::string("installui.") + name;
        if (!registry.contains(action)) registry.add(action, std::move(f));
    };
// Turns the class name into the action name and builds a factory that makes a fresh shared
// instance on each call.
#define DZV_PKGSCREEN(C) add(#C, [] { return std::make_shared<C>(); })
    DZV_PKGSCREEN(DominoInputController);
    DZV_PKGSCREEN(DominoAskAddAnotherPartiiton);
    DZV_PKGSCREEN(Db2SharedDirectoryInput);
    DZV_PKGSCREEN(DB2InputController);
    DZV_PKGSCREEN(CheckLVM);
    DZV_PKGSCREEN(CheckUDEV);
    DZV_PKGSCREEN(HeadCDRInputController);
    DZV_PKGSCREEN(CDRCacheDirectoryInput);
    DZV_PKGSCREEN(CDRCacheSizeInput);
    DZV_PKGSCREEN(NLSBFSnapPartitionInput);
    DZV_PKGSCREEN(TASLoginInput);
    DZV_PKGSCREEN(SAPMaxDBConfigPath);
    DZV_PKGSCREEN(SAPExeDirectory);
    DZV_PKGSCREEN(JumpStartDirectory);
    DZV_PKGSCREEN(CassandraVersionController);
    DZV_PKGSCREEN(postGresThirdPartyInstallDir);
    DZV_PKGSCREEN(postGresPort);
    DZV_PKGSCREEN(postGresPassword);
    DZV_PKGSCREEN(edgeCredentialAndEdgePoint);
    DZV_PKGSCREEN(tomCatWebServicePort);
    DZV_PKGSCREEN(tomCatWebServiceURL);
    DZV_PKGSCREEN(contentStoreCache);
#undef DZV_PKGSCREEN
}

}  // namespace dzv
