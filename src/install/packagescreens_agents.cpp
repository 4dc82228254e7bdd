// The per-package screens of the database and file-system agents: mail server
// partitions, DB2, replication, snapshot partition, the file-system agent
// account, SAP paths, the jump-start directory and the Cassandra version.
#include <filesystem>

#include "foundation/constants.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/strutil.h"
#include "foundation/xmltree.h"
#include "install/installerprocess.h"
#include "install/installui_support.h"
#include "install/packagescreens.h"
#include "installmodel/answers.h"
#include "wizard/controller.h"
#include "wizard/render.h"
#include "wizard/xmlhandler.h"

namespace dzv {

using namespace installui_detail;

namespace {

// A missing answer-file setting becomes an empty string, so screens fed from it start blank.
std::string silentText(const char* name) { return silentArg(name).value_or(""); }

// The directory below which an agent's default working directories go: the
// application data directory of a shared-location instance, else the install
// directory.
std::string instanceBaseDir() {
    Answers& a = inputs();
    auto appData = a.text("appDataDir");
    // When the install directory is unset as well the result is empty, and callers then leave
    // their default blank.
    if ((proc().isSILServer || proc().isSILClient) && appData && !appData->empty()) return *appData;
    return a.text("installDir").value_or("");
}

}  // namespace

// ---- mail server agents --------------------------------------------------------------

DominoInputController::DominoInputController()
    : PackageInputScreen("DOMINO_INPUT_TITLE", "DOMINO_INPUT_MESSAGE",
                         {{"DOMINO_HOME_LABEL"}, {"DOMINO_PARTITION_LABEL"}, {"DOMINO_DATA_LABEL"}}) {
    // The agent type comes from the node's lnAgentType, or the database type when there is no node
    // or no attribute; it stays fixed for the screen and is passed to every process call.
    agentType_ = node ? node->get("lnAgentType", DOMINO_TYPE_DB) : std::string(DOMINO_TYPE_DB);
    // No fallback values: the fields start empty unless the node holds an earlier answer.
    setDefaults({});
}

// Called by the add-another question before this screen is shown again; with no number, submit
// passes an empty optional and each field starts blank.
void DominoInputController::startNewPartition() {
    number_.reset();
    defaults_.assign(fields_.size(), "");
}

bool DominoInputController::process(const Values& values) {
    // In an action-only run the fields are bypassed; the process gets only the agent type and the
    // node.
    if (ActionOnly) return apply(proc().DominoInputControllerSilent(agentType_, node));
    return PackageInputScreen::process(values);
}

ScreenResult DominoInputController::submit(const std::vector<std::string>& v) {
    // Fields map in order to the instance's home, partition and data values.
    return proc().DominoInputController(agentType_, DominoInstance{v[0], v[1], v[2]}, number_, node);
}

DominoAskAddAnotherPartiiton::DominoAskAddAnotherPartiiton() {
    // Silent runs take every partition from the answer file at once.
    default_ = false;
}

std::unique_ptr<Render> DominoAskAddAnotherPartiiton::render() {
    return yesNoRender(getLocalizedString("DOMINO_ANOTHER_TITLE"), getLocalizedString("DOMINO_ANOTHER_MESSAGE"));
}

bool DominoAskAddAnotherPartiiton::process(const Values& values) {
    const bool yes = choice(values);
    // The same agent-type default as the input screen, so the partition bookkeeping below uses
    // matching keys.
    const std::string type = node ? node->get("lnAgentType", DOMINO_TYPE_DB) : std::string(DOMINO_TYPE_DB);
    // A changed answer drops the cached next screen, so next() builds the route again for the new
    // choice.
    if (yes != another_) nextController.reset();
    if (!apply(proc().DominoAskAddAnotherPartiiton(yes, node))) return false;
    // "Yes" taken back after Back: the partitions typed since are dropped again.
    if (another_ && !yes) proc().dropDominoPartitionsAfter(type, lastBeforeMore_);
    // Only the switch from no to yes records the mark; e.g. with partitions 1 and 2, yes records
    // 2, and if Back later turns it into no, partitions after 2 are dropped.
    if (yes && !another_) lastBeforeMore_ = proc().lastDominoPartition(type);
    another_ = yes;
    return true;
}

// The cached controller is reused until process() clears it. The last DominoInput sibling under
// the node's parent is the partition screen; on "no", or without such a sibling, the navigator is
// set back to this node and the ordinary walk continues.
std::shared_ptr<Controller> DominoAskAddAnotherPartiiton::next() {
    if (nextController) return nextController;
    XMLHandler& nav = installNavigator();
    xml::Element* input = nullptr;
    if (xml::Element* parent = node ? nav.parentOf(node) : nullptr)
        for (xml::Element* sibling : parent->children())
            if (sibling->tag() == "DominoInput") input = sibling;
    if (!another_ || !input) {
        if (node) nav.setCurrentNode(node);
        return InstallScreen::next();
    }
    // The partition screen once more; this question follows it again.
    if (node) node->set(NAV_ATTR_COMPLETE, NAV_FALSE);
    nav.setCurrentNode(input);
    // The standard action name is used when the sibling names none.
    auto c = controllerRegistry().create(input->get(NAV_ATTR_ACTION, "installui.DominoInputController"));
    // The cast guards against the action creating another controller type, in which case the
    // fields are not reset.
    if (auto* d = dynamic_cast<DominoInputController*>(c.get())) d->startNewPartition();
    // Linking back lets Back on the partition screen return to this question.
    c->prevController = shared_from_this();
    nextController = c;
    return nextController;
}

// ---- DB2 -----------------------------------------------------------------------------------

Db2SharedDirectoryInput::Db2SharedDirectoryInput() { initialize(); }

// A stored "1" means yes and any other stored value no; with no stored answer, the process's
// shared-log-directory flag decides.
void Db2SharedDirectoryInput::initialize() {
    const std::string prev = previousAnswer();
    default_ = prev.empty() ? proc().isDB2SharedLogDirectory : prev == "1";
}

std::unique_ptr<Render> Db2SharedDirectoryInput::render() {
    return yesNoRender(getLocalizedString("DB2_SHARED_TITLE"), getLocalizedString("DB2_SHARED_MESSAGE"));
}

bool Db2SharedDirectoryInput::process(const Values& values) {
    const bool yes = choice(values);
    // Noted as "1" or "0", the form initialize() reads back.
    answerChanging(yes ? "1" : "0");
    if (!apply(proc().Db2SharedDirectoryInput(yes, node))) return false;
    // Keeping the accepted choice as default makes a later redisplay show it.
    default_ = yes;
    return true;
}

DB2InputController::DB2InputController()
    : PackageInputScreen("DB2_INPUT_TITLE", "DB2_INPUT_MESSAGE",
                         {{"DB2_ARCHIVE_PATH_LABEL"}, {"DB2_AUDIT_PATH_LABEL"}, {"DB2_RETRIEVE_PATH_LABEL"}}) {
    initialize();
}

// Answer-file values in field order: archive, audit, retrieve; an earlier node answer overrides
// them.
void DB2InputController::initialize() {
    setDefaults({silentText("db2_archive"), silentText("db2_audit"), silentText("db2_retrieve")});
}

ScreenResult DB2InputController::submit(const std::vector<std::string>& v) {
    return proc().DB2InputController(v[0], v[1], v[2], node);
}

// ---- replication -----------------------------------------------------------------------

CheckLVM::CheckLVM() {
    // With LVM present the screen is skipped, and process() then returns true without calling the
    // installer process.
    if (packageScreenProbes().hasLvm()) {
        skipScreen();
        return;
    }
    // Nobody can answer in a silent run: the install goes on and says so.
    default_ = true;
}

std::unique_ptr<Render> CheckLVM::render() {
    return yesNoRender(getLocalizedString("CHECK_LVM_TITLE"), getLocalizedString("CHECK_LVM_MESSAGE"));
}

bool CheckLVM::process(const Values& values) {
    if (skipped_) return true;
    const bool yes = choice(values);
    // No one is asked in an action-only run, so the warning records that the missing support was
    // passed over.
    if (ActionOnly) getLog().warning("LVM support is missing on this machine; the replication install goes on");
    return apply(proc().CheckLVM(yes, node));
}

CheckUDEV::CheckUDEV() {
    // Same pattern as CheckLVM, probing for udev instead.
    if (packageScreenProbes().hasUdev()) {
        skipScreen();
        return;
    }
    default_ = true;
}

std::unique_ptr<Render> CheckUDEV::render() {
    return yesNoRender(getLocalizedString("CHECK_UDEV_TITLE"), getLocalizedString("CHECK_UDEV_MESSAGE"));
}

bool CheckUDEV::process(const Values& values) {
    if (skipped_) return true;
    const bool yes = choice(values);
    if (ActionOnly) getLog().warning("udev support is missing on this machine; the replication install goes on");
    return apply(proc().CheckUDEV(yes, node));
}

// The stored answer is the option index, accepted only in 0..2 as in process(); e.g. a stored "5"
// or a non-number leaves source-and-destination as default.
HeadCDRInputController::HeadCDRInputController() {
    default_ = CDR_TYPE_SOURCE_AND_DESTINATION;
    if (auto n = parseInt(previousAnswer()); n && *n >= 0 && *n <= 2) default_ = static_cast<int>(*n);
}

std::unique_ptr<Render> HeadCDRInputController::render() {
    auto r = std::make_unique<Render>(getLocalizedString("CDR_TYPE_TITLE"));
    auto list = r->add(std::make_shared<ExclusiveOptionList>());
    // The option order must match process(), which takes the chosen index directly as the type.
    list->add_option(getLocalizedString("CDR_SOURCE"), default_ == CDR_TYPE_SOURCE);
    list->add_option(getLocalizedString("CDR_DESTINATION"), default_ == CDR_TYPE_DESTINATION);
    list->add_option(getLocalizedString("CDR_SRC_DST"), default_ == CDR_TYPE_SOURCE_AND_DESTINATION);
    return r;
}

bool HeadCDRInputController::process(const Values& values) {
    int type = default_;
    // Only interactive runs read a selection; action-only runs apply the current default. An index
    // outside 0..2 fails with the screen's title as message.
    if (!ActionOnly) {
        auto i = indexValue(values);
        if (!i || *i < 0 || *i > 2) return fail(getLocalizedString("CDR_TYPE_TITLE"));
        type = static_cast<int>(*i);
    }
    answerChanging(std::to_string(type));
    if (!apply(proc().HeadCDRInputController(type, node))) return false;
    default_ = type;
    return true;
}

CDRCacheDirectoryInput::CDRCacheDirectoryInput()
    : PackageInputScreen("CDR_CACHE_DIR_TITLE", "CDR_CACHE_DIR_MESSAGE", {{"CDR_CACHE_DIR_LABEL"}}) {
    initialize();
}

void CDRCacheDirectoryInput::initialize() {
    // The answer file's cdrlogdir, else the built-in default cache directory.
    setDefaults({silentArg("cdrlogdir").value_or(DEFAULT_CDR_CACHE_DIR)});
}

ScreenResult CDRCacheDirectoryInput::submit(const std::vector<std::string>& v) {
    return proc().CDRCacheDirectoryInput(v[0], node);
}

CDRCacheSizeInput::CDRCacheSizeInput()
    : PackageInputScreen("CDR_CACHE_SIZE_TITLE", "CDR_CACHE_SIZE_MESSAGE", {{"CDR_CACHE_SIZE_LABEL"}}) {
    initialize();
}

void CDRCacheSizeInput::initialize() {
    // Without a cdr_cache_size setting, the process's minimum cache size is proposed as decimal
    // text.
    setDefaults({silentArg("cdr_cache_size").value_or(std::to_string(proc().minimumCdrCacheSize()))});
}

ScreenResult CDRCacheSizeInput::submit(const std::vector<std::string>& v) {
    return proc().CDRCacheSizeInput(v[0], node);
}

// ---- snapshot, account, SAP, jump start, Cassandra --------------------------------------

NLSBFSnapPartitionInput::NLSBFSnapPartitionInput()
    : PackageInputScreen("NLSBF_SNAP_TITLE", "NLSBF_SNAP_MESSAGE", {{"NLSBF_SNAP_LABEL"}}) {
    initialize();
}

void NLSBFSnapPartitionInput::initialize() {
    const std::string base = instanceBaseDir();
    // Without a base directory the field starts blank rather than as "/NLSBF/cache"; e.g. base
    // /opt/app gives /opt/app/NLSBF/cache.
    setDefaults({base.empty() ? std::string() : base + "/NLSBF/cache"});
}

ScreenResult NLSBFSnapPartitionInput::submit(const std::vector<std::string>& v) {
    return proc().NLSBFSnapPartitionInput(v[0], node);
}

TASLoginInput::TASLoginInput()
    : PackageInputScreen("TAS_LOGIN_TITLE", "TAS_LOGIN_MESSAGE", {{"TAS_USER_LABEL"}, {"TAS_PWD_LABEL", true}}) {
    // The password field is masked, so setDefaults clears its answer-file value in interactive
    // runs; only action-only runs keep it for submit.
    setDefaults({silentText("oes_user"), silentText("oes_pwd")});
}

ScreenResult TASLoginInput::submit(const std::vector<std::string>& v) {
    return proc().TASLoginInput(v[0], v[1], node);
}

SAPMaxDBConfigPath::SAPMaxDBConfigPath()
    : PackageInputScreen("SAPMAX_TITLE", "SAPMAX_MESSAGE", {{"SAPMAX_PATH_LABEL"}}) {
    // This path has no answer-file setting, so the field starts empty or with the earlier answer.
    setDefaults({});
}

ScreenResult SAPMaxDBConfigPath::submit(const std::vector<std::string>& v) {
    return proc().SAPMaxDBConfigPath(v[0], node);
}

SAPExeDirectory::SAPExeDirectory()
    : PackageInputScreen("SAPEXE_TITLE", "SAPEXE_MESSAGE", {{"SAPEXE_PATH_LABEL"}}) {
    setDefaults({silentText("sapexepath")});
}

ScreenResult SAPExeDirectory::submit(const std::vector<std::string>& v) { return proc().SAPExeDirectory(v[0], node); }

JumpStartDirectory::JumpStartDirectory()
    : PackageInputScreen("JPS_TITLE", "JPS_MESSAGE", {{"JPS_DIR_LABEL"}}) {
    setDefaults({silentText("jumpstartdir")});
}

ScreenResult JumpStartDirectory::submit(const std::vector<std::string>& v) {
    return proc().JumpStartDirectory(v[0], node);
}

CassandraVersionController::CassandraVersionController()
    : PackageInputScreen("CASSANDRA_VERSION_TITLE", "CASSANDRA_VERSION_MESSAGE", {{"CASSANDRA_VERSION_LABEL"}}) {
    setDefaults({silentText("cassandraVersion")});
}

ScreenResult CassandraVersionController::submit(const std::vector<std::string>& v) {
    return proc().CassandraVersionController(v[0], node);
}

}  // namespace dzv
