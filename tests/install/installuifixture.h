// The install screens' test fixture: a generated medium, a work directory
// below /var/tmp, the run pointed at both, every screen of the template
// registered (the ones under test for real, the others passing), and helpers
// to walk the navigator and read what the screens recorded.
#pragma once

#include "install/installui.h"
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include "foundation/access.h"
#include "foundation/constants.h"
#include "foundation/faults.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/platforminfo.h"
#include "foundation/process.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "foundation/xmltree.h"
#include "installmodel/answers.h"
#include "install/installerprocess.h"
#include "install/recordinputs.h"
#include "installmodel/silentxml.h"
#include "media/installmedia.h"
#include "media/packages.h"
#include "support/testsupport.h"
#include "wizard/controller.h"
#include "wizard/wizard.h"
#include "wizard/xmlhandler.h"

namespace fs = std::filesystem;

namespace dzv {
// One test program includes it once: its helpers stay private to that program.
namespace {

using test::readText;
using test::TempDir;
using test::writeExecutable;
using test::writeText;

// The directory checks refuse anything below /tmp, so the directories the
// screens check live below /var/tmp (or the working directory).
class WorkDir {
public:
    WorkDir() {
        std::string base = fs::is_directory("/var/tmp") ? "/var/tmp" : fs::current_path().string();
        std::string tmpl = base + "/dzv-installui-XXXXXX";
        char* made = ::mkdtemp(tmpl.data());
        if (!made) throw std::runtime_error("mkdtemp failed");
        path_ = made;
    }
    ~WorkDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A pass-through screen for the actions of the other screen groups.
class PassScreen : public InstallScreen {
public:
    bool process(const Values&) override { return true; }
};

std::string answerFile(const std::string& body, const std::string& rootAttrs = R"(Focus="New")") {
    return "<NLInstallManager_ClientSetup " + rootAttrs + ">" + body + "</NLInstallManager_ClientSetup>";
}

class InstallUiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        media_ = new TempDir();
        std::vector<std::string> argv = {"python3", DZV_SOURCE_DIR "/tools/testmedia/mkmedia.py", "--out",
                                         *media_ / "media"};
        auto r = runCommand(argv, std::chrono::seconds(120));
        ASSERT_EQ(r.exitCode, 0) << r.error << r.errorOutput;
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }

    void SetUp() override {
        fs::create_directories(work_ / "logs");
        fs::create_directories(work_ / "installer");
        fs::create_directories(work_ / "home");
        log_ = std::make_shared<UnixInstallLogger>(work_ / "logs", std::string("install.log"),
                                                   std::string("DEBUG"));
        setLog(log_);

        RunFacts& f = facts();
        f.NLREG = work_ / "reg";
        f.MEDIA_LOCATION = *media_ / "media";
        f.INSTALLTEMPLATEXMLLOCATION = DZV_SOURCE_DIR "/resources/config/install.xml";
        f.INSTALLXMLLOCATION = work_ / "installer/unix_install_%s.xml";
        f.BRANDING_INFO_TXT = *media_ / "media/branding.txt";
        f.LOCALIZED_STRING_LOCATION = DZV_SOURCE_DIR "/resources/locale/UnixInstallerMessages.%s";
        f.ENABLE_LOCALIZATION = false;
        resetLocalizedStrings();
        f.IS_ROOT_USER = true;
        f.HOME = work_ / "home";
        f.ROM = false;
        f.is_mssql_supported = false;
        Platform& p = platform();
        p.BinarySetID = "17";
        p.UpdateOSID = "linux-x8664";
        p.PACKPLAT_ID = "linux-x8664";
        p.REALPLAT_ID = "linux-x8664";
        // The NFS probe of the directory checks.
        std::string probe = getPackageBinaryDir() + "/is_nfs";
        fs::create_directories(fs::path(probe).parent_path());
        writeExecutable(probe, "#!/bin/sh\necho 0\n");

        RunState& rs = runState();
        rs = RunState{};
        rs.PKG_INSTALL = true;
        rs.SILENT_INSTALL = true;

        registerControllers();
        // Every other screen of the template (the network half, the installation) passes.
        auto tmpl = xml::parseFile(DZV_SOURCE_DIR "/resources/config/install.xml");
        ASSERT_TRUE(tmpl) << tmpl.error;
        for (const xml::Element* e : std::as_const(*tmpl.root).iter())
            if (auto action = e->get(NAV_ATTR_ACTION); action && !controllerRegistry().contains(*action))
                controllerRegistry().add<PassScreen>(*action);
        if (!controllerRegistry().contains("installui.NLDPortSelection"))
            controllerRegistry().add<PassScreen>("installui.NLDPortSelection");
        startRun();
    }

    void TearDown() override {
        setInstallNavigator(nullptr);
        setInstallProcessObj(nullptr);
        setPkgHelper(nullptr);
        setInstallMedia(nullptr);
        customOemId().reset();
        Answers& (*init)(std::optional<std::string>) = &dzv::initialize;
        init(std::nullopt);
        run_.restore();
        setLog(nullptr);
    }

    // A fresh run: navigator from the template, installer process, answers.
    void startRun() {
        setInstallNavigator(std::make_unique<XMLHandler>());
        setInstallProcessObj(std::make_unique<InstallerProcess>());
        setPkgHelper(nullptr);
        setInstallMedia(nullptr);
        Answers& (*init)(std::optional<std::string>) = &dzv::initialize;
        init(std::nullopt);
    }

    void silent(const std::string& body, const std::string& rootAttrs = R"(Focus="New")") {
        auto& mode = installScreensMode();
        mode.silent = true;
        mode.semiSilent = false;
        mode.args = SilentXMLParser::parseText(answerFile(body, rootAttrs));
    }

    // The answer file's client part with install and log directories.
    std::string clientBody(const std::string& insdir, const std::string& pkgs = "1301,1118",
                           const std::string& flags = "") {
        std::string comps;
        for (const auto& p : split(pkgs, ",")) comps += "<componentInfo ComponentId=\"" + p + "\"/>";
        return "<clientComposition><clientInfo><client installDirectory=\"" + insdir +
               "\"/><clientProps logFilesLocation=\"" + (work_ / "log") + "\"/></clientInfo><components>" +
               comps + "</components></clientComposition><installFlags " + flags + "/>";
    }

    // Walks the navigator from its current node, processing every screen
    // without display, up to the screen named `stopAt` (not processed).
    // Answers the actions met.
    std::vector<std::string> walk(const std::string& stopAt, std::shared_ptr<Controller>* stopped = nullptr) {
        std::vector<std::string> seen;
        auto action = installNavigator().getNextAction();
        if (!action) return seen;
        std::shared_ptr<Controller> c = controllerRegistry().create(*action);
        while (c) {
            seen.push_back(c->name());
            if (c->name() == stopAt) {
                if (stopped) *stopped = c;
                break;
            }
            EXPECT_TRUE(c->ActionOnly) << c->name();
            if (!c->process({})) {
                ADD_FAILURE() << c->name() << " refused";
                break;
            }
            c = c->next();
        }
        return seen;
    }

    void regWrite(const std::string& instance, const std::string& key, const std::string& lines) {
        std::string dir = work_ / ("reg/Orvane/" + instance + "/" + key);
        fs::create_directories(dir);
        writeText(dir + "/.properties", lines);
    }

    std::string attr(const std::string& key, const char* name = NAV_ATTR_ANSWER) {
        return installNavigator().getAttribute(name, key).value_or("<none>");
    }
    std::string answer(const std::string& field) { return inputs().text(field).value_or("<none>"); }
    std::vector<std::string> records(const char* tag) {
        std::vector<std::string> out;
        for (const xml::Element* e : installNavigator().findNode("installBinaries")->children())
            if (e->tag() == tag) out.push_back(e->get(NAV_ATTR_ID, "") + ":" + e->get(NAV_ATTR_COMPLETE, ""));
        return out;
    }

    // The screens under test; the others of the template pass.
    virtual void registerControllers() { registerInstallUiControllers(controllerRegistry()); }

    inline static TempDir* media_ = nullptr;
    WorkDir work_;
    std::shared_ptr<UnixInstallLogger> log_;
    test::ScopedRun run_;
};

}  // namespace
}  // namespace dzv
