// The installer process's methods for the per-package screens: each checks the
// screen's answer, records it in the screen's navigator node (several values
// joined by the value separator) and in the answers, and saves the navigator.
// The registry records of the packages read these answers (registry/
// pkgregistry.h through install/recordinputs.h); the post-install steps of the
// packages read them as well (install/postinstall_agents.h).
//
// Passwords arrive in clear from the screen (or decrypted from the answer
// file), are registered with the log's masking at once, are kept in clear only
// in memory and reach the navigator document in the installer's encrypted
// form.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/answervalue.h"
#include "install/installerstate.h"

namespace dzv {

// Host facts the per-package checks read; tests replace them.
struct PackageScreenProbes {
    // LVM and udev support of the machine.
    std::function<bool()> hasLvm;
    std::function<bool()> hasUdev;
    // Free megabytes on the file system of a path (of its nearest existing
    // ancestor); nullopt when unknown.
    std::function<std::optional<long long>(const std::string&)> freeMegabytes;
    // True when a TCP port is in use on this machine.
    std::function<bool(int)> portInUse;
    // The object store's login check (user, clear password, end point):
    // (ok, message).
    std::function<std::pair<bool, std::string>(const std::string&, const std::string&, const std::string&)>
        verifyObjectStore;
};
// The probes of the run (the machine's by default).
PackageScreenProbes& packageScreenProbes();
// The machine's probes (for restoring after a test).
PackageScreenProbes defaultPackageScreenProbes();

// The agent types of the mail server screens and their answer maps.
inline constexpr const char* DOMINO_TYPE_DB = "DB";
inline constexpr const char* DOMINO_TYPE_DOC = "DOC";
inline constexpr const char* DOMINO_TYPE_DM = "DM";

// Cassandra major versions the agent supports are SUPPORTED_CASSANDRA_MAJOR_VERSIONS.
// The replication roles of HeadCDRInput are CDR_TYPE_SOURCE, CDR_TYPE_DESTINATION
// and CDR_TYPE_SOURCE_AND_DESTINATION (constants.h).

class PackageScreenMethods : public virtual InstallerProcessState {
public:
    // ---- mail server agents ----
    // One partition of the agent type ("DB", "DOC", "DM"): stored as entry
    // `number` of the type's map (a new number when none); answers the number.
    ScreenResult DominoInputController(const std::string& agentType, const DominoInstance& partition,
                                       std::optional<int>& number, xml::Element* node);
    // Every partition of the answer file's map of the type, checked as above.
    ScreenResult DominoInputControllerSilent(const std::string& agentType, xml::Element* node);
    ScreenResult DominoAskAddAnotherPartiiton(bool another, xml::Element* node);
    // The highest partition number of the type (0 when none), and the removal of
    // the partitions numbered above `number` (a "yes" taken back).
    int lastDominoPartition(const std::string& agentType) const;
    void dropDominoPartitionsAfter(const std::string& agentType, int number);

    // ---- DB2 ----
    ScreenResult Db2SharedDirectoryInput(bool shared, xml::Element* node);
    ScreenResult DB2InputController(const std::string& archive, const std::string& auditError,
                                    const std::string& retrieve, xml::Element* node);

    // ---- replication ----
    // Go on without LVM or udev support: "yes" is recorded, "no" refused.
    ScreenResult CheckLVM(bool goOn, xml::Element* node);
    ScreenResult CheckUDEV(bool goOn, xml::Element* node);
    // CDR_TYPE_SOURCE, CDR_TYPE_DESTINATION or CDR_TYPE_SOURCE_AND_DESTINATION.
    ScreenResult HeadCDRInputController(int cdrType, xml::Element* node);
    ScreenResult CDRCacheDirectoryInput(const std::string& dir, xml::Element* node);
    ScreenResult CDRCacheSizeInput(const std::string& sizeMb, xml::Element* node);
    // The minimum cache size (MB) of the chosen role.
    long long minimumCdrCacheSize() const;

    // ---- snapshot, file-system account, SAP, jump start, Cassandra ----
    ScreenResult NLSBFSnapPartitionInput(const std::string& dir, xml::Element* node);
    ScreenResult TASLoginInput(const std::string& user, const std::string& password, xml::Element* node);
    ScreenResult SAPMaxDBConfigPath(const std::string& path, xml::Element* node);
    ScreenResult SAPExeDirectory(const std::string& dir, xml::Element* node);
    ScreenResult JumpStartDirectory(const std::string& dir, xml::Element* node);
    ScreenResult CassandraVersionController(const std::string& version, xml::Element* node);

    // ---- archive object server ----
    ScreenResult postGresThirdPartyInstallDir(const std::string& dir, xml::Element* node);
    ScreenResult postGresPort(const std::string& port, xml::Element* node);
    ScreenResult postGresPassword(const std::string& password, const std::string& confirm, xml::Element* node);
    // `fromAnswerFile`: the password is the answer file's encrypted form.
    ScreenResult edgeCredentialAndEdgePoint(const std::string& user, const std::string& password,
                                            const std::string& confirm, const std::string& endpoint,
                                            bool fromAnswerFile, xml::Element* node);
    ScreenResult tomCatWebServicePort(const std::string& port, xml::Element* node);
    ScreenResult tomCatWebServiceURL(const std::string& url, xml::Element* node);
    ScreenResult contentStoreCache(const std::string& dir, xml::Element* node);

    // After a resumed install adopted its document: what these screens keep
    // outside the answers (the replication role, the DB2 choice, the Cassandra
    // configuration need) and the passwords, whose navigator answers hold the
    // installer's encrypted form, back in clear in memory (and the PostgreSQL
    // password in the environment of the commands).
    void restorePackageScreenAnswers();
};

// Records `answer` in the node (complete) and saves the navigator.
void recordPackageScreenAnswer(xml::Element* node, const std::string& answer);

}  // namespace dzv
