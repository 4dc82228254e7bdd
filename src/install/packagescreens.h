// The per-package install screens: the settings of the agents that need more
// than the common directories (mail server partitions, DB2 paths, replication
// checks and cache, snapshot partition, file-system agent account, SAP paths,
// jump-start directory, the archive object server's database, object store
// and web service, Cassandra version). The package screen inserts them under
// PkgAnswers for the selected packages. Each is interactive in the console
// wizard and silent from the answer file's elements, and hands its answer to
// the installer process's method of the same name
// (install/installerprocess_pkgscreens.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "install/installerstate.h"
#include "install/installui_base.h"

namespace dzv {

class ControllerRegistry;

// A screen of text fields (some masked) under a title and a message. The
// defaults are the node's earlier answer (after Back or on resume; masked
// fields are never filled in), else what the answer file or the system gives.
class PackageInputScreen : public InstallUiScreen {
public:
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;
    // The field values the screen starts with (masked fields empty).
    const std::vector<std::string>& defaults() const { return defaults_; }

protected:
    struct Field {
        std::string labelKey;
        bool secret = false;
    };
    PackageInputScreen(std::string titleKey, std::string messageKey, std::vector<Field> fields);
    // Takes the node's earlier answer as defaults when there is one, else `fallback`.
    void setDefaults(const std::vector<std::string>& fallback);
    // Checks and records the values (one per field).
    virtual ScreenResult submit(const std::vector<std::string>& values) = 0;

    std::string titleKey_, messageKey_;
    std::vector<Field> fields_;
    std::vector<std::string> defaults_;
};

// ---- mail server agents ----

class DominoInputController : public PackageInputScreen {
public:
    DominoInputController();
    bool process(const Values& values) override;
    // Asked again for a further partition: empty fields, a new number.
    void startNewPartition();

protected:
    ScreenResult submit(const std::vector<std::string>& values) override;

private:
    std::string agentType_;
    std::optional<int> number_;
};

class DominoAskAddAnotherPartiiton : public YesNoScreen {
public:
    DominoAskAddAnotherPartiiton();
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;
    // "Yes": the partition screen of the same agent again; "no": the walk goes on.
    std::shared_ptr<Controller> next() override;

private:
    bool another_ = false;
    int lastBeforeMore_ = 0;  // the last partition when "yes" was answered
};

// ---- DB2 ----

class Db2SharedDirectoryInput : public YesNoScreen {
public:
    Db2SharedDirectoryInput();
    void initialize() override;
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;
};

class DB2InputController : public PackageInputScreen {
public:
    DB2InputController();
    void initialize() override;

protected:
    ScreenResult submit(const std::vector<std::string>& values) override;
};

// ---- replication ----

// Shown only when the machine lacks the support; "no" keeps the screen.
class CheckLVM : public YesNoScreen {
public:
    CheckLVM();
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;
};

class CheckUDEV : public YesNoScreen {
public:
    CheckUDEV();
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;
};

class HeadCDRInputController : public InstallUiScreen {
public:
    HeadCDRInputController();
    std::unique_ptr<Render> render() override;
    bool process(const Values& values) override;

private:
    int default_;
};

class CDRCacheDirectoryInput : public PackageInputScreen {
public:
    CDRCacheDirectoryInput();
    void initialize() override;

protected:
    ScreenResult submit(const std::vector<std::string>& values) override;
};

class CDRCacheSizeInput : public PackageInputScreen {
public:
    CDRCacheSizeInput();
    void initialize() override;

protected:
    ScreenResult submit(const std::vector<std::string>& values) override;
};

// ---- snapshot, account, SAP, jump start, Cassandra ----

class NLSBFSnapPartitionInput : public PackageInputScreen {
public:
    NLSBFSnapPartitionInput();
    void initialize() override;

protected:
    ScreenResult submit(const std::vector<std::string>& values) override;
};

class TASLoginInput : public PackageInputScreen {
public:
    TASLoginInput();

protected:
    ScreenResult submit(const std::vector<std::string>& values) override;
};

class SAPMaxDBConfigPath : public PackageInputScreen {
public:
    SAPMaxDBConfigPath();

protected:
    ScreenResult submit(const std::vector<std::string>& values) override;
};

class SAPExeDirectory : public PackageInputScreen {
public:
    SAPExeDirectory();

protected:
    ScreenResult submit(const std::vector<std::string>& values) override;
};

class JumpStartDirectory : public PackageInputScreen {
public:
    JumpStartDirectory();

protected:
    ScreenResult submit(const std::vector<std::string>& values) override;
};

class CassandraVersionController : public PackageInputScreen {
public:
    CassandraVersionController();

protected:
    ScreenResult submit(const std::vector<std::string>& values) override;
};

// ---- archive object server ----

class postGresThirdPartyInstallDir : public PackageInputScreen {
public:
    postGresThirdPartyInstallDir();

protected:
    ScreenResult submit(const std::vector<std::string>& values) override;
};

class postGresPort : public PackageInputScreen {
public:
    postGresPort();

protected:
    ScreenResult submit(const std::vector<std::string>& values) override;
};

class postGresPassword : public PackageInputScreen {
public:
    postGresPassword();

protected:
    ScreenResult submit(const std::vector<std::string>& values) override;
};

class edgeCredentialAndEdgePoint : public PackageInputScreen {
public:
    edgeCredentialAndEdgePoint();

protected:
    ScreenResult submit(const std::vector<std::string>& values) override;
};

class tomCatWebServicePort : public PackageInputScreen {
public:
    tomCatWebServicePort();

protected:
    ScreenResult submit(const std::vector<std::string>& values) override;
};

class tomCatWebServiceURL : public PackageInputScreen {
public:
    tomCatWebServiceURL();

protected:
    ScreenResult submit(const std::vector<std::string>& values) override;
};

class contentStoreCache : public PackageInputScreen {
public:
    contentStoreCache();
    void initialize() override;

protected:
    ScreenResult submit(const std::vector<std::string>& values) override;
};

// Registers the per-package screens under "installui.<class>".
void registerPackageScreenControllers(ControllerRegistry& registry);
// The class names registered there.
const std::vector<std::string>& packageScreenControllerNames();

}  // namespace dzv
