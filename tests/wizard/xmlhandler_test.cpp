/*
 * Tests drive XMLHandler, the install navigator, over the small screen document kDoc, which SetUp
 * writes as the template; a default-built navigator holds that template. The walk tests step
 * through screens with getNextAction and check the actions yielded and how stepComplete flags are
 * set, skipped and reopened. The file tests cover a working file copied from the template: its
 * 0600 mode, its lock file, whole saves under an injected disk-full fault, the move to a resume
 * file and then to the install record, and refusal of a second holder. The last tests cover errors
 * on malformed input, masking of secret answers in logs and the process-wide navigator. TearDown
 * clears the global logger, ROM status recorder and navigator so that no test sees another's
 * state.
 */
#include "wizard/xmlhandler.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "foundation/constants.h"
#include "foundation/faults.h"
#include "foundation/logger.h"
#include "support/testsupport.h"

namespace fs = std::filesystem;
using dzv::XMLHandler;
using dzv::xml::Element;

namespace {

// Screens in walk order for a new instance: oem, welcome, instance,
// installDirectory, decide, sub1, sub2, summary.
const char* kDoc = R"(<?xml version="1.0" encoding="UTF-8"?>
<install>
  <Phase Id="Welcome">
    <oem action="installui.Oem" showToUser="True" stepComplete="False" userAnswer=""/>
    <welcome action="installui.Welcome" showToUser="True" stepComplete="False" userAnswer=""/>
    <hidden action="installui.Hidden" showToUser="False" stepComplete="False" userAnswer=""/>
  </Phase>
  <Phase Id="Instance">
    <instance action="installui.Instance" showToUser="True" stepComplete="False" userAnswer="" existing="False">
      <instexisting value="True">
        <choiceForSPorAddPkg action="installui.Choice" showToUser="True" stepComplete="False">
          <wrapper>
            <deep action="installui.Deep" showToUser="True" stepComplete="False"/>
          </wrapper>
        </choiceForSPorAddPkg>
      </instexisting>
      <instexisting value="False">
        <installDirectory action="installui.InstallDir" showToUser="True" stepComplete="False" userAnswer=""/>
      </instexisting>
    </instance>
    <decide action="installui.Decide" showToUser="True" stepComplete="False" userAnswer="">
      <sub1 action="installui.Sub1" showToUser="True" stepComplete="False" userAnswer=""/>
      <sub2 action="installui.Sub2" showToUser="True" stepComplete="False" userAnswer=""/>
    </decide>
    <noaction showToUser="True" stepComplete="False"/>
  </Phase>
  <Phase Id="Bye">
    <summary action="installui.Summary" showToUser="True" stepComplete="False" userAnswer="" romStatus="ROM_DONE"/>
  </Phase>
</install>
)";

// Only the first match is replaced, and an absent pattern leaves the text unchanged. That is why
// the walk cases use a "from" long enough to hit a single screen, as with the welcome string.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    auto pos = s.find(from);
    if (pos != std::string::npos) s.replace(pos, from.size(), to);
    return s;
}

// Every action the walk yields, until there is none.
std::vector<std::string> walkAll(XMLHandler& nav) {
    // Collects actions until getNextAction returns an empty optional.
    std::vector<std::string> out;
    // The cap of 100 stops a walk that never ends: the test then fails on the comparison instead
    // of hanging.
    for (int i = 0; i < 100; ++i) {
        auto a = nav.getNextAction();
        if (!a) break;
        out.push_back(*a);
    }
    return out;
}

std::string attr(XMLHandler& nav, const char* key, const char* name = dzv::NAV_ATTR_COMPLETE) {
    return nav.getAttribute(name, key).value_or("<none>");
}

// Masking with 07777 keeps only the permission bits, including the setuid, setgid and sticky bits,
// so a file type never spoils a 0600 check. A failed stat is reported with its path, and the
// zeroed stat then gives mode 0.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Sorted so that comparisons do not depend on directory iteration order. Dot files such as the
// lock file are listed too.
std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class NavigatorTest : public ::testing::Test {
protected:
    // All install paths point into the temporary directory. The template must exist before any
    // navigator is built, because a default navigator reads it. The working file pattern takes a
    // number in place of %s. The Instance001 directory gives the resume file a parent to be
    // written into.
    void SetUp() override {
        installer_ = tmp_ / "installer";
        dzv::facts().INSTALLTEMPLATEXMLLOCATION = installer_ + "/resources/config/install.xml";
        dzv::facts().INSTALLXMLLOCATION = installer_ + "/unix_install_%s.xml";
        dzv::facts().NLREG = tmp_ / "reg";
        dzv::test::writeText(dzv::facts().INSTALLTEMPLATEXMLLOCATION, kDoc);
        fs::create_directories(tmp_ / "reg/Orvane/Instance001");
        dzv::setLog(std::make_shared<dzv::UnixInstallLogger>(tmp_ / "logs", std::string("install.log"),
                                                             std::string("DEBUG")));
    }
    // Global hooks are reset, so a logger, recorder or navigator set by one test cannot reach the
    // next.
    void TearDown() override {
        dzv::setLog(nullptr);
        dzv::setRomStatusRecorder(nullptr);
        dzv::setInstallNavigator(nullptr);
        run_.restore();
    }
    // Where moveToResumeFile("Instance001") is expected to put the file, under the NLREG root.
    std::string resumePath() const { return tmp_ / "reg/Orvane/Instance001/install.xml"; }

    dzv::test::TempDir tmp_;
    std::string installer_;
    dzv::test::ScopedRun run_;
};

// ---- the walk ----------------------------------------------------------------------------

struct WalkCase {
    // An empty "from" means the unmodified document is used.
    const char* name;
    std::string from, to;  // a change to the document
    std::vector<std::string> actions;
};

// One navigator per case is loaded from the possibly changed text. The expected lists show these
// rules: hidden is never yielded because showToUser is False, and noaction is never yielded
// because it has no action attribute. The instexisting group whose value matches the instance's
// existing attribute is walked at any depth, and with no existing attribute neither group is.
TEST_F(NavigatorTest, WalkFollowsBranchesAndInstanceGroups) {
    const std::vector<WalkCase> cases = {
        {"new instance",
         "",
         "",
         {"installui.Oem", "installui.Welcome", "installui.Instance", "installui.InstallDir",
          "installui.Decide", "installui.Sub1", "installui.Sub2", "installui.Summary"}},
        {"existing instance: the other group, however deep",
         "existing=\"False\"",
         "existing=\"True\"",
         {"installui.Oem", "installui.Welcome", "installui.Instance", "installui.Choice", "installui.Deep",
          "installui.Decide", "installui.Sub1", "installui.Sub2", "installui.Summary"}},
        {"no existing attribute: neither group",
         "existing=\"False\"",
         "",
         {"installui.Oem", "installui.Welcome", "installui.Instance", "installui.Decide", "installui.Sub1",
          "installui.Sub2", "installui.Summary"}},
        {"completed screens are passed",
         "<welcome action=\"installui.Welcome\" showToUser=\"True\" stepComplete=\"False\"",
         "<welcome action=\"installui.Welcome\" showToUser=\"True\" stepComplete=\"True\"",
         {"installui.Oem", "installui.Instance", "installui.InstallDir", "installui.Decide", "installui.Sub1",
          "installui.Sub2", "installui.Summary"}},
    };
    // SCOPED_TRACE names the failing case in any assertion message inside the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XMLHandler nav;
        ASSERT_TRUE(
            nav.useUpgradeXmlString(c.from.empty() ? std::string(kDoc) : replaced(kDoc, c.from, c.to)));
        EXPECT_EQ(walkAll(nav), c.actions);
        EXPECT_FALSE(nav.getNextAction());  // stays at the end
        // Once the walk is over, the current node is the document root.
        EXPECT_EQ(nav.currentNode(), &nav.root());
    }
}

TEST_F(NavigatorTest, LeafIsCompleteOnEntryParentWhenLeft) {
    XMLHandler nav;
    // The first call yields oem, the first shown screen of the first phase.
    EXPECT_EQ(nav.getNextAction(), "installui.Oem");
    EXPECT_EQ(attr(nav, "oem"), "True");  // a leaf counts as complete at once
    // These two calls yield welcome and then instance, so instance becomes the current node.
    nav.getNextAction();
    nav.getNextAction();
    EXPECT_EQ(nav.currentNode()->tag(), "instance");
    EXPECT_EQ(attr(nav, "instance"), "False");  // follow-up screens still to come
    nav.getNextAction();                        // installDirectory
    nav.getNextAction();                        // decide: the walk left instance
    EXPECT_EQ(attr(nav, "instance"), "True");
    // hidden is passed over, so its flag keeps the document's value.
    EXPECT_EQ(attr(nav, "hidden"), "False");  // never shown, never marked
}

TEST_F(NavigatorTest, SkipAndReopenFollowUpScreens) {
    XMLHandler nav;
    // Five calls reach oem, welcome, instance, installDirectory and then decide.
    for (int i = 0; i < 5; ++i) nav.getNextAction();
    Element* decide = nav.currentNode();
    ASSERT_EQ(decide->tag(), "decide");

    // Answered "no", keeping sub2 open.
    nav.skipAllChildNodes(decide, {"sub2"});
    EXPECT_EQ(attr(nav, "sub1"), "True");
    EXPECT_EQ(nav.getNextAction(), "installui.Sub2");
    EXPECT_EQ(nav.getNextAction(), "installui.Summary");

    // Back to the decision, answered "yes": everything from it on is walked again.
    nav.setBelowNodeAsIncomplete(decide);
    EXPECT_EQ(nav.currentNode(), decide);
    for (const char* k : {"oem", "welcome", "instance", "installDirectory"})
        EXPECT_EQ(attr(nav, k), "True") << k;
    for (const char* k : {"decide", "sub1", "sub2", "summary"}) EXPECT_EQ(attr(nav, k), "False") << k;
    // The walk goes on from decide, which is already current, so decide is not yielded again and
    // sub1 comes first.
    EXPECT_EQ(walkAll(nav),
              (std::vector<std::string>{"installui.Sub1", "installui.Sub2", "installui.Summary"}));
}

// getNextUnfinished searches in document order and stops at the first node whose stepComplete is
// False, and it makes that node current. hidden comes earlier in the document, but it is passed
// over because showToUser is False. wrapper is passed over because it has no stepComplete
// attribute. deep is found even though existing="False" selects the other group.
TEST_F(NavigatorTest, GetNextUnfinishedIgnoresGroupsAndActions) {
    XMLHandler nav;
    // A resumed document: everything up to the existing-instance screen done.
    for (const char* k : {"oem", "welcome", "instance"}) nav.findNode(k)->set("stepComplete", "True");
    nav.findNode("choiceForSPorAddPkg")->set("stepComplete", "True");
    Element* n = nav.getNextUnfinished();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->tag(), "deep");  // inside a group that does not match
    EXPECT_EQ(nav.currentNode(), n);
    nav.findNode("deep")->set("stepComplete", "True");
    // Back at the root, the next search starts from the top again. With the screens up to sub2
    // done, noaction is returned before summary, although it has no action.
    nav.setCurrentNode(&nav.root());
    for (const char* k : {"installDirectory", "decide", "sub1", "sub2"})
        nav.findNode(k)->set("stepComplete", "True");
    EXPECT_EQ(nav.getNextUnfinished()->tag(), "noaction");  // no action needed
}

// The summary screen's romStatus value goes to the recorder once, when the walk reaches that
// screen. No other screen has the attribute.
TEST_F(NavigatorTest, RomStatusIsRecordedWhenTheScreenIsReached) {
    std::vector<std::string> seen;
    dzv::setRomStatusRecorder([&](const std::string& s) { seen.push_back(s); });
    XMLHandler nav;
    walkAll(nav);
    EXPECT_EQ(seen, std::vector<std::string>{"ROM_DONE"});
}

// ---- lookups, recommendations, building --------------------------------------------------

TEST_F(NavigatorTest, RecommendAndLookup) {
    XMLHandler nav;
    std::string before = nav.getXMLAsString();
    // An unknown screen gives nullptr and leaves the serialized document byte for byte the same.
    EXPECT_EQ(nav.recommendNode("nosuchscreen", "x"), nullptr);
    EXPECT_EQ(nav.getXMLAsString(), before);
    EXPECT_FALSE(nav.isNodeRecommended("nosuchscreen"));
    EXPECT_FALSE(nav.getAttribute("userAnswer", "nosuchscreen"));
    EXPECT_FALSE(nav.getAttribute("nosuchattribute", "oem"));

    nav.findNode("sub1")->set("stepComplete", "True");
    // recommendNode stores the answer in userAnswer and clears stepComplete, so a screen that was
    // already done is shown again.
    Element* n = nav.recommendNode("sub1", "/opt/x");
    ASSERT_EQ(n, nav.findNode("sub1"));
    EXPECT_EQ(attr(nav, "sub1", "userAnswer"), "/opt/x");
    EXPECT_EQ(attr(nav, "sub1"), "False");
    EXPECT_TRUE(nav.isNodeRecommended("sub1"));
    // The current node is still the root here. After setCurrentNode, the check and the
    // argumentless getAttribute both apply to sub1.
    EXPECT_FALSE(nav.isCurrentNodeRecommended());
    nav.setCurrentNode(n);
    EXPECT_TRUE(nav.isCurrentNodeRecommended());
    EXPECT_EQ(nav.getAttribute(), "/opt/x");

    // unrecommendNode empties userAnswer and sets recommended to "False".
    nav.unrecommendNode("sub1");
    EXPECT_EQ(attr(nav, "sub1", "userAnswer"), "");
    EXPECT_EQ(attr(nav, "sub1", "recommended"), "False");

    // findNode below a given parent; the first in document order.
    EXPECT_EQ(nav.findNode("sub2", nav.findNode("decide")), nav.findNode("sub2"));
    EXPECT_EQ(nav.findNode("oem", nav.findNode("decide")), nullptr);
}

TEST_F(NavigatorTest, DumpValuesNeedsDirectChildren) {
    XMLHandler nav;
    Element* instance = nav.findNode("instance");
    Element* decide = nav.findNode("decide");
    // Each key names a direct child of the node, and its pairs are set as attributes on that
    // child.
    nav.dumpValueInXmlNode(decide, {{"sub1", {{"showToUser", "False"}, {"userAnswer", "0"}}},
                                    {"sub2", {{"stepComplete", "True"}}}});
    EXPECT_EQ(attr(nav, "sub1", "showToUser"), "False");
    EXPECT_EQ(attr(nav, "sub1", "userAnswer"), "0");
    EXPECT_EQ(attr(nav, "sub2"), "True");

    std::string before = nav.getXMLAsString();
    // installDirectory is below instance, not a direct child: nothing changes.
    EXPECT_THROW(nav.dumpValueInXmlNode(instance,
                                        {{"instexisting", {{"x", "1"}}}, {"installDirectory", {{"x", "1"}}}}),
                 std::invalid_argument);
    EXPECT_EQ(nav.getXMLAsString(), before);
}

TEST_F(NavigatorTest, AppendUniqueAndRemoveKeepCurrentNodeValid) {
    XMLHandler nav;
    Element* phase = nav.parentOf(nav.findNode("decide"));
    // The lambda builds a detached pkg tag with an Id and, if extra is given, an x attribute.
    auto pkg = [](const char* id, const char* extra = nullptr) {
        dzv::TagDescription d{"pkg", {{"Id", id}}};
        if (extra) d.attributes.emplace_back("x", extra);
        return XMLHandler::createXMLTag(d);
    };
    // appendTag takes ownership of the detached tag and returns the element as placed in the
    // document.
    Element* answers = nav.appendTag(phase, XMLHandler::createXMLTag({"PkgAnswers", {}}));
    EXPECT_EQ(nav.parentOf(answers), phase);
    nav.appendTag(answers, pkg("1101"));
    nav.appendTag(answers, pkg("1301"));
    nav.appendTag(answers, pkg("1101", "1"));
    // With the unique flag, an existing child with the same name and the same attributes is
    // removed first, here the plain 1101. The new tag goes last, which gives the order 1301, 1101
    // with x, 1101.
    Element* fresh = nav.appendTag(answers, pkg("1101"), true);
    ASSERT_EQ(answers->childCount(), 3u);
    EXPECT_EQ(answers->child(0)->get("Id"), "1301");
    EXPECT_EQ(answers->child(1)->get("x"), "1");  // same name, other attributes: kept
    EXPECT_EQ(answers->child(2), fresh);
    // The serialized subtree puts a space before each "/>" and has no line breaks.
    EXPECT_EQ(nav.getXMLAsString(answers),
              R"(<PkgAnswers><pkg Id="1301" /><pkg Id="1101" x="1" /><pkg Id="1101" /></PkgAnswers>)");

    // Removing the subtree that holds the current node moves it to the parent.
    Element* screen = fresh->appendNew("DominoInput", {{"showToUser", "True"}});
    nav.setCurrentNode(screen);
    // All children of answers are removed while the current node lies inside one of them.
    nav.removeChildTag(answers);
    EXPECT_EQ(answers->childCount(), 0u);
    EXPECT_EQ(nav.currentNode(), answers);
    // The walk moves on from answers instead of from the removed screen.
    EXPECT_FALSE(nav.getNextAction() == std::nullopt);  // walks on without touching freed nodes

    // Building cannot nest the document deeper than a reader accepts.
    auto chain = XMLHandler::createXMLTag({"c", {}});
    Element* tip = chain.get();
    for (std::size_t i = 0; i < dzv::xml::MAX_DEPTH; ++i) tip = tip->appendNew("c");
    EXPECT_THROW(nav.appendTag(answers, std::move(chain)), std::invalid_argument);

    // An element outside the document is refused by both the append and the reopen, each with
    // invalid_argument.
    Element outside("x");
    EXPECT_THROW(nav.appendTag(&outside, pkg("1")), std::invalid_argument);
    EXPECT_THROW(nav.setBelowNodeAsIncomplete(&outside), std::invalid_argument);
    EXPECT_EQ(nav.parentOf(&nav.root()), nullptr);
}

// ---- files ----------------------------------------------------------------------------------------

TEST_F(NavigatorTest, TemplateIsNeverWritten) {
    // Without a working file, updateXml still reports success, and neither the save nor the reopen
    // writes anything.
    XMLHandler nav;
    EXPECT_FALSE(nav.hasWorkingFile());
    nav.findNode("oem")->set("userAnswer", "changed");
    EXPECT_TRUE(nav.updateXml());
    nav.setBelowNodeAsIncomplete(nav.findNode("oem"));
    EXPECT_EQ(dzv::test::readText(dzv::facts().INSTALLTEMPLATEXMLLOCATION), kDoc);
    // Only the template's own directory tree is in the installer directory: no working, temporary
    // or lock file.
    EXPECT_EQ(listDir(installer_), std::vector<std::string>{"resources"});
}

TEST_F(NavigatorTest, WorkingFileSavesAtomicallyWithMode0600) {
    ::umask(022);
    XMLHandler nav;
    nav.findNode("oem")->set("userAnswer", "1");  // in memory only until the next save
    // The number given replaces %s in the working file pattern.
    auto r = nav.createNewInstanceXml(1700000000);
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(r.path, installer_ + "/unix_install_1700000000.xml");
    EXPECT_EQ(nav.xmlFileLocation(), r.path);
    // The copy is the template text exactly, without the in-memory answer.
    EXPECT_EQ(dzv::test::readText(r.path), kDoc);  // a copy of the template
    EXPECT_EQ(modeOf(r.path), 0600u);

    ASSERT_TRUE(nav.updateXml());
    // The save keeps mode 0600 on the replaced file.
    EXPECT_EQ(modeOf(r.path), 0600u);
    auto reread = dzv::xml::parseFile(r.path);
    ASSERT_TRUE(reread) << reread.error;
    EXPECT_EQ(reread.root->findDescendant("oem")->get("userAnswer"), "1");
    // Only the working file and its lock: no temporary file left behind.
    EXPECT_EQ(listDir(installer_), (std::vector<std::string>{".unix_install_1700000000.xml.lock", "resources",
                                                             "unix_install_1700000000.xml"}));
    // close removes the lock file but keeps the working file.
    nav.close();
    EXPECT_EQ(listDir(installer_), (std::vector<std::string>{"resources", "unix_install_1700000000.xml"}));
    EXPECT_FALSE(nav.updateXml());  // tolerated after close
}

// A save that fails (the disk fills at the 2nd save of the working file) is
// reported and leaves the progress of the last good save on disk, whole; the
// next save, with space again, records the progress.
TEST_F(NavigatorTest, FailedSaveIsReportedAndKeepsTheLastSavedProgress) {
    XMLHandler nav;
    auto r = nav.createNewInstanceXml(200);
    ASSERT_TRUE(r) << r.error;
    // From this point the second atomic write in the installer directory fails with ENOSPC. Writes
    // made before the call, such as the copy, are not counted, so the first updateXml below
    // succeeds and the second one fails.
    dzv::faults().failNth(dzv::FsOp::AtomicWrite, fs::weakly_canonical(installer_).string(), 2, ENOSPC);
    // The file is read again from disk each time; "<unreadable>" marks a file that no longer
    // parses.
    auto savedAnswer = [&] {
        auto doc = dzv::xml::parseFile(r.path);
        EXPECT_TRUE(doc) << doc.error;
        return doc ? doc.root->findDescendant("oem")->get("userAnswer", "") : std::string("<unreadable>");
    };

    nav.findNode("oem")->set("userAnswer", "1");
    ASSERT_TRUE(nav.updateXml());
    nav.findNode("oem")->set("userAnswer", "2");
    auto failed = nav.updateXml();
    EXPECT_FALSE(failed);
    // The failure's error text includes the system message for ENOSPC.
    EXPECT_NE(failed.error.find(std::strerror(ENOSPC)), std::string::npos) << failed.error;
    EXPECT_EQ(savedAnswer(), "1");
    EXPECT_EQ(listDir(installer_), (std::vector<std::string>{".unix_install_200.xml.lock", "resources",
                                                             "unix_install_200.xml"}));
    // The injected fault hits only the second write, so this third save succeeds and stores the
    // answer that was lost.
    ASSERT_TRUE(nav.updateXml());
    EXPECT_EQ(savedAnswer(), "2");
}

TEST_F(NavigatorTest, AdoptedFileBecomesPrivate) {
    dzv::test::writeText(resumePath(), kDoc);
    ::chmod(resumePath().c_str(), 0644);
    XMLHandler nav;
    // Adopting the file makes it private.
    ASSERT_TRUE(nav.useExistingInstanceXml(resumePath()));
    EXPECT_EQ(modeOf(resumePath()), 0600u);
}

TEST_F(NavigatorTest, InterruptedInstallResumesAtTheScreenItStoppedOn) {
    {
        XMLHandler nav;
        ASSERT_TRUE(nav.createNewInstanceXml(100));
        // The resume search does not look at instance groups: the instance
        // screen closes the group it does not use.
        nav.skipAllChildNodes(nav.findNode("choiceForSPorAddPkg")->parent());
        walkAll(nav);  // to the end, then back to the decision
        nav.setBelowNodeAsIncomplete(nav.findNode("decide"));
        nav.getNextAction();  // sub1
        // This answer is saved before the user quits, and it must survive the restart.
        nav.currentNode()->set("userAnswer", "answer1");
        nav.updateXml();
        nav.getNextAction();  // sub2: the user quits here
        ASSERT_EQ(nav.currentNode()->tag(), "sub2");
        // The working file is moved under the instance's registry directory and no longer exists
        // at its old path.
        auto moved = nav.moveToResumeFile("Instance001");
        ASSERT_TRUE(moved) << moved.error;
        EXPECT_EQ(moved.path, resumePath());
        EXPECT_FALSE(fs::exists(installer_ + "/unix_install_100.xml"));
        // sub2 was marked complete when it was entered, as a leaf is. Clearing the flag records
        // the screen as unfinished before the last save.
        nav.currentNode()->set("stepComplete", "False");
        ASSERT_TRUE(nav.updateXml());
        nav.close();
    }
    XMLHandler nav;
    auto r = nav.useExistingInstanceXml(resumePath());
    ASSERT_TRUE(r) << r.error;
    // An adopted document starts at the root, with no screen current.
    EXPECT_EQ(nav.currentNode(), &nav.root());
    Element* n = nav.getNextUnfinished();
    ASSERT_NE(n, nullptr);
    // The decision whose follow-up screens were under way comes first, then
    // the walk goes on below it where the earlier run stopped.
    EXPECT_EQ(n->tag(), "decide");
    EXPECT_EQ(attr(nav, "sub1", "userAnswer"), "answer1");
    // sub1 is complete, so the walk passes it and yields sub2, then summary.
    EXPECT_EQ(walkAll(nav), (std::vector<std::string>{"installui.Sub2", "installui.Summary"}));

    EXPECT_FALSE(nav.moveToResumeFile("Instance1"));  // not an instance name
}

TEST_F(NavigatorTest, InstallRecordMovesAnOlderRecordAside) {
    std::string installerDir = tmp_ / "opt/installer";
    // An older record is already in place at the target directory.
    dzv::test::writeText(installerDir + "/install.xml", "<older/>");
    XMLHandler nav;
    ASSERT_TRUE(nav.createNewInstanceXml(200));
    ASSERT_TRUE(nav.moveToResumeFile("Instance001"));
    nav.findNode("summary")->set("userAnswer", "Complete");
    // The target directory is given with a trailing slash and the file name install.xml is added
    // to it.
    auto r = nav.moveToInstallRecord(installerDir + "/");
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(r.path, installerDir + "/install.xml");
    EXPECT_FALSE(fs::exists(resumePath()));  // no resume file remains
    // The older record is kept, renamed with this process's id as its suffix.
    EXPECT_EQ(dzv::test::readText(installerDir + "/install.xml." + std::to_string(::getpid())), "<older/>");
    auto rec = dzv::xml::parseFile(installerDir + "/install.xml");
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec.root->findDescendant("summary")->get("userAnswer"), "Complete");
    EXPECT_EQ(modeOf(installerDir + "/install.xml"), 0600u);
    nav.close();
    // After close there is no file to save to, so the save fails.
    EXPECT_FALSE(nav.updateXml());
    // Removing a resume file that is not there counts as success.
    EXPECT_TRUE(dzv::removeResumeFile("Instance001"));  // nothing there: fine
}

TEST_F(NavigatorTest, SecondHolderIsRefused) {
    dzv::test::writeText(resumePath(), kDoc);
    XMLHandler first;
    ASSERT_TRUE(first.useExistingInstanceXml(resumePath()));
    const std::string inUse = "Instance xml " + resumePath() + " already in use";

    // Another open file description in this process.
    XMLHandler second;
    // A second navigator in the same process is refused while the first one holds the file.
    auto r = second.useExistingInstanceXml(resumePath());
    EXPECT_FALSE(r);
    EXPECT_EQ(r.error, inUse);

    // Another process (root included: the lock does not depend on permissions).
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child reports through its exit code: 0 only if it was refused with the exact message.
    // _exit skips the atexit handlers and static destructors that the parent's process state would
    // otherwise run twice.
    if (pid == 0) {
        XMLHandler other;
        auto rc = other.useExistingInstanceXml(resumePath());
        ::_exit(!rc && rc.error == inUse ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // Moving a working file onto a held file is refused too.
    XMLHandler third;
    ASSERT_TRUE(third.createNewInstanceXml(300));
    // The move onto a file another navigator holds fails with the same message.
    EXPECT_EQ(third.moveToResumeFile("Instance001").error, inUse);

    first.close();
    // After the first holder closes, the second one can take the file.
    EXPECT_TRUE(second.useExistingInstanceXml(resumePath()));
    // The holder may adopt its own file again.
    EXPECT_TRUE(second.useExistingInstanceXml(resumePath()));
}

TEST_F(NavigatorTest, MalformedDocumentsGiveClearErrors) {
    try {
        // The path constructor throws instead of returning a result.
        XMLHandler nav(std::string(tmp_ / "missing.xml"));
        FAIL() << "no error for a missing file";
    } catch (const dzv::NavigatorError& e) {
        EXPECT_STREQ(e.what(), "Input XML Files provided doesn't exists");
    }
    // These inputs are empty, unclosed, mismatched, not XML, and an element with a duplicate
    // attribute.
    const std::vector<std::string> bad = {"", "<install>", "<install><a></b></install>", "not xml at all",
                                          "<install attr=\"1\" attr=\"2\"/>"};
    for (const auto& text : bad) {
        SCOPED_TRACE(text);
        std::string path = tmp_ / "bad.xml";
        dzv::test::writeText(path, text);
        try {
            XMLHandler nav(path);
            FAIL() << "no error";
        } catch (const dzv::NavigatorError& e) {
            // Each thrown message names the file that failed to parse.
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }

        // Each failed load must leave the navigator as it was: the same root, no working file and
        // no lock file left behind.
        XMLHandler nav;
        Element* before = &nav.root();
        auto r = nav.useUpgradeXmlString(text);
        EXPECT_FALSE(r);
        EXPECT_FALSE(r.error.empty());
        auto u = nav.useExistingInstanceXml(path);
        EXPECT_FALSE(u);
        EXPECT_NE(u.error.find(path), std::string::npos) << u.error;
        EXPECT_EQ(&nav.root(), before);  // the navigator is left as it was
        EXPECT_FALSE(nav.hasWorkingFile());
        EXPECT_FALSE(fs::exists(dzv::NavigatorFileLock::lockPathFor(path)));
    }
    XMLHandler nav;
    // A missing file gives a fixed message that names the path.
    EXPECT_EQ(nav.useExistingInstanceXml(tmp_ / "none.xml").error,
              "Instance xml " + std::string(tmp_ / "none.xml") + " doesn't exist");
}

TEST_F(NavigatorTest, LoggedDocumentsHideAnswersOfSecretScreens) {
    const char* doc = R"(<install><Phase Id="Auth">
      <userName Id="userName" userAnswer="admin" showToUser="True" stepComplete="False"/>
      <password Id="password" userAnswer="S3cretPw" showToUser="True" stepComplete="False"/>
      <authScreen Id="authCode" userAnswer="AUTHC0DE9" showToUser="True" stepComplete="False"/>
      <creds inputidlist="clientName|clientPassword" userAnswer="host1|#|Hunter22xx"/>
    </Phase></install>)";
    dzv::test::writeText(resumePath(), doc);
    XMLHandler nav;
    ASSERT_TRUE(nav.useExistingInstanceXml(resumePath()));
    // The masked copy hides the answers of the screens with Id password and authCode. For creds,
    // the answer is split on "|#|" and, in step with inputidlist, only the second part is replaced
    // with asterisks; the user name stays readable.
    std::string masked = nav.getMaskedXmlString();
    for (const char* secret : {"S3cretPw", "AUTHC0DE9", "Hunter22xx"})
        EXPECT_EQ(masked.find(secret), std::string::npos) << secret;
    EXPECT_NE(masked.find("admin"), std::string::npos);
    EXPECT_NE(masked.find("host1|#|******"), std::string::npos) << masked;
    EXPECT_NE(nav.getXMLAsString().find("S3cretPw"), std::string::npos);  // the document itself keeps it

    // Releasing the logger flushes what it wrote, so the log files can be read.
    dzv::setLog(nullptr);  // flush
    bool logged = false;
    for (const auto& e : fs::recursive_directory_iterator(tmp_ / "logs")) {
        if (!e.is_regular_file()) continue;
        std::string text = dzv::test::readText(e.path());
        EXPECT_EQ(text.find("S3cretPw"), std::string::npos) << e.path();
        logged = logged || text.find("host1|#|******") != std::string::npos;
    }
    // Adopting a document logs it in masked form, which the masked creds answer shows.
    EXPECT_TRUE(logged) << "the adopted document is logged, masked";
}

TEST_F(NavigatorTest, ProcessWideNavigator) {
    EXPECT_FALSE(dzv::hasInstallNavigator());
    // Before a navigator is set, the accessor throws logic_error. TearDown clears the navigator
    // again.
    EXPECT_THROW(dzv::installNavigator(), std::logic_error);
    dzv::setInstallNavigator(std::make_unique<XMLHandler>());
    EXPECT_EQ(dzv::installNavigator().getNextAction(), "installui.Oem");
    EXPECT_TRUE(dzv::hasInstallNavigator());
}

}  // namespace
