/*
 * Tests the install logger: the layout of a record line (pid, thread id, date, time, job-id
 * column, message), level filtering of the main log against the debug log that takes every record,
 * the star-framed header written once per file, masking of secrets, console echo chosen by
 * NL_CONSOLE_LOG, moving a log elsewhere (appending, renaming with a time stamp, or copying),
 * size-based rotation, and writes from many threads. Helpers split a file into lines, drop header
 * lines starting with '*', and pull the message out of a record. The fixture points logs and the
 * debug switch file into a temporary directory and resets job id, rotation limit and secrets
 * around each test.
 */
#include "foundation/logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <stdexcept>
#include <thread>

#include "foundation/access.h"
#include "foundation/constants.h"
#include "foundation/secrets.h"
#include "foundation/strutil.h"
#include "support/testsupport.h"

namespace fs = std::filesystem;
using dzv::test::readText;
using dzv::test::TempDir;
using dzv::test::writeText;

namespace {

std::vector<std::string> lines(const std::string& text) {
    auto v = dzv::split(text, "\n");
    // Drops the empty piece after the final newline so the count matches the lines written.
    if (!v.empty() && v.back().empty()) v.pop_back();
    return v;
}

// Record lines only (the header's lines start with '*').
std::vector<std::string> records(const std::string& path) {
    std::vector<std::string> r;
    for (auto& l : lines(readText(path)))
        if (!dzv::startsWith(l, "*")) r.push_back(l);
    return r;
}

// Counts header blocks by their first labelled line, so a file with two headers gives 2.
int headerCount(const std::string& path) {
    int n = 0;
    for (auto& l : lines(readText(path)))
        if (dzv::startsWith(l, "* MACHINE name : ")) ++n;
    return n;
}

std::string messageOf(const std::string& record) {
    // The job-id field is the first run of non-space characters after the time, then the padding
    // spaces, then the message; a continuation line or foreign text comes back marked as bad
    // instead of failing here.
    static const std::regex re(R"(^\d+ \d+ \d\d/\d\d \d\d:\d\d:\d\d \S+ +(.*)$)");
    std::smatch m;
    return std::regex_match(record, m, re) ? m[1].str() : "<bad record: " + record + ">";
}

std::vector<std::string> messages(const std::string& path) {
    std::vector<std::string> r;
    for (auto& l : records(path)) r.push_back(messageOf(l));
    return r;
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Logs and the debug switch file live in the temporary directory, so a switch file on the
        // host cannot change the levels.
        dzv::facts().LOGS_LOCATION = tmp / "logs";
        dzv::facts().DEBUGFILE = tmp / "nldbg";
        dzv::facts().ROM = false;
        ::unsetenv("NL_CONSOLE_LOG");
        ::unsetenv("NL_MEDIA_DIR");
        dzv::setJobId(std::nullopt);
        dzv::setLogRotationLimit(dzv::LOG_ROTATE_BYTES);
        dzv::clearRegisteredSecretValues();
    }
    void TearDown() override {
        run_.restore();
        ::unsetenv("NL_CONSOLE_LOG");
        dzv::setJobId(std::nullopt);
        dzv::setLogRotationLimit(dzv::LOG_ROTATE_BYTES);
        dzv::clearRegisteredSecretValues();
    }
    std::shared_ptr<dzv::UnixInstallLogger> make(const std::string& dir, const std::string& file = "install.log",
                                                 std::optional<std::string> level = "INFO") {
        return std::make_shared<dzv::UnixInstallLogger>(dir, file, level);
    }

    TempDir tmp;
    dzv::test::ScopedRun run_;
};

TEST_F(LoggerTest, RecordLineCarriesPidTidTimeAndPaddedJobId) {
    auto log = make(tmp / "a");
    log->info("before the job id");
    dzv::setJobId("1234");
    log->info("four-digit job");
    dzv::setJobId("123456");
    log->info("long job");
    dzv::setJobId("7");
    log->info("short job");
    dzv::setJobId(std::nullopt);
    log->info("two\nlines");

    auto recs = lines(readText(log->getLogFilePath()));
    std::vector<std::string> body;
    for (auto& l : recs)
        if (!dzv::startsWith(l, "*")) body.push_back(l);
    ASSERT_EQ(body.size(), 6u);
    // Group 5 holds the job-id column and the message: with no job id the column shows ###; ids
    // are padded to four characters and followed by one space, so '7' gives '7' plus four spaces
    // and '123456' pushes the message out by two characters.
    std::regex re(R"(^(\d+) (\d+) (\d\d)/(\d\d) \d\d:\d\d:\d\d (.*)$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(body[0], m, re)) << body[0];
    EXPECT_EQ(m[1].str(), std::to_string(::getpid()));
    EXPECT_EQ(m[2].str(), std::to_string(::gettid()));
    EXPECT_EQ(m[5].str(), "###  before the job id");
    ASSERT_TRUE(std::regex_match(body[1], m, re));
    EXPECT_EQ(m[5].str(), "1234 four-digit job");
    ASSERT_TRUE(std::regex_match(body[2], m, re));
    EXPECT_EQ(m[5].str(), "123456 long job");
    ASSERT_TRUE(std::regex_match(body[3], m, re));
    EXPECT_EQ(m[5].str(), "7    short job");
    ASSERT_TRUE(std::regex_match(body[4], m, re));
    // A message with a newline becomes a record plus a bare continuation line, while lastMessage
    // keeps the newline.
    EXPECT_EQ(m[5].str(), "###  two");
    EXPECT_EQ(body[5], "lines");
    EXPECT_EQ(log->lastMessage(), "two\nlines");
}

TEST_F(LoggerTest, DebugSwitchDecidesMainLevelWhileDebugLogTakesAll) {
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "switch on" : "switch off");
        // An empty regular file at DEBUGFILE turns the switch on.
        if (on) writeText(dzv::facts().DEBUGFILE, "");
        std::string dir = tmp / (on ? "on" : "off");
        dzv::UnixInstallLogger log(dir);
        EXPECT_EQ(log.defaultLogLevel(), on ? "DEBUG" : "INFO");
        log.debug("dbg record");
        log.info("info record");
        log.warning("warn record");
        std::vector<std::string> all = {"dbg record", "info record", "warn record"};
        std::vector<std::string> fromInfo = {"info record", "warn record"};
        // The main log takes DEBUG only with the switch on; the debug log takes all three records
        // either way.
        EXPECT_EQ(messages(dir + "/install.log"), on ? all : fromInfo);
        EXPECT_EQ(messages(dir + "/installdbg.log"), all);
    }
    // A link or a directory in place of the switch file does not count.
    fs::remove(dzv::facts().DEBUGFILE);
    // Only a regular file counts: a directory and a symlink to a regular file both leave the
    // switch off.
    fs::create_directory(dzv::facts().DEBUGFILE);
    EXPECT_FALSE(dzv::debugSwitchOn());
    fs::remove(dzv::facts().DEBUGFILE);
    writeText(tmp / "real", "");
    fs::create_symlink(tmp / "real", dzv::facts().DEBUGFILE);
    EXPECT_FALSE(dzv::debugSwitchOn());
}

TEST_F(LoggerTest, LevelsAreCaseInsensitiveAndUnknownOnesBecomeWarnings) {
    auto log = make(tmp / "a", "install.log", "WARNING");
    log->writeLog("info", "not in main");
    log->writeLog("error", "an error");
    log->writeLog("verbose", "odd");
    log->writeLog("EXCEPTION", "exc");
    // At WARNING the lowercase info is dropped, 'error' and 'EXCEPTION' pass whatever their case,
    // and the unknown level is written as its message prefixed with 'Not a valid log level:'.
    EXPECT_EQ(messages(log->getLogFilePath()),
              (std::vector<std::string>{"an error", "Not a valid log level: odd", "exc"}));
    EXPECT_EQ(log->lastMessage(), "exc");
}

TEST_F(LoggerTest, ErrorsWhileHandlingAnExceptionCarryItsDescription) {
    auto log = make(tmp / "a");
    log->error("no failure at hand");
    try {
        try {
            throw std::invalid_argument("inner cause");
        } catch (...) {
            std::throw_with_nested(std::runtime_error("step failed"));
        }
    } catch (const std::exception&) {
        log->info("info has no trace");
        log->critical("while handling");
    }
    auto all = lines(readText(log->getLogFilePath()));
    std::vector<std::string> body;
    for (auto& l : all)
        if (!dzv::startsWith(l, "*")) body.push_back(l);
    // Three records, then the trace of the critical one: a title line, the outer exception and its
    // nested cause; error outside a catch and info inside one get no trace.
    ASSERT_EQ(body.size(), 6u);
    EXPECT_EQ(messageOf(body[0]), "no failure at hand");
    EXPECT_EQ(messageOf(body[1]), "info has no trace");
    EXPECT_EQ(messageOf(body[2]), "while handling");
    EXPECT_EQ(body[3], "Exception being handled:");
    EXPECT_NE(body[4].find("std::runtime_error: step failed"), std::string::npos) << body[4];
    EXPECT_NE(body[5].find("caused by std::invalid_argument: inner cause"), std::string::npos) << body[5];
}

TEST_F(LoggerTest, ProcessLogNameFollowsSubCommandAndRomMode) {
    struct Case {
        std::vector<std::string> argv;
        bool rom;
        std::string base;
    };
    // The update subcommands and a program named installUpdates give UpdateInfo in the spellings
    // shown; ROM mode turns plain install into rom but leaves the update names; an empty argv
    // gives install.
    std::vector<Case> cases = {
        {{"dodaziveva", "install"}, false, "install"},
        {{"dodaziveva", "installupdates"}, false, "UpdateInfo"},
        {{"dodaziveva", "RemoveUpdates", "-silent"}, false, "UpdateInfo"},
        {{"dodaziveva", "install"}, true, "rom"},
        {{"dodaziveva", "installupdates"}, true, "UpdateInfo"},
        {{"/opt/x/installUpdates"}, false, "UpdateInfo"},
        {{}, false, "install"},
    };
    for (const auto& c : cases) {
        dzv::facts().ROM = c.rom;
        EXPECT_EQ(dzv::processLogBaseName(c.argv), c.base) << (c.argv.size() > 1 ? c.argv[1] : "-");
    }

    dzv::facts().ROM = false;
    dzv::initProcessLog({"dodaziveva", "installupdates"});
    auto& log = dzv::getLog();
    // The process log sits in a per-day directory named YYYYMMDD by local time, computed the same
    // way here; a run crossing midnight after initProcessLog would see another date.
    std::string dated = dzv::facts().LOGS_LOCATION + "/" + [] {
        char b[16];
        std::time_t t = std::time(nullptr);
        std::tm tm{};
        ::localtime_r(&t, &tm);
        std::strftime(b, sizeof b, "%Y%m%d", &tm);
        return std::string(b);
    }();
    EXPECT_EQ(log.getLogFilePath(), dated + "/UpdateInfo.log");
    EXPECT_EQ(log.debugFileName(), "UpdateInfodbg.log");
    EXPECT_TRUE(fs::is_directory(dated));
    // The dated directory is created at init, the file only with the first record.
    EXPECT_FALSE(fs::exists(log.getLogFilePath())) << "nothing is written before the first record";
    log.info("first");
    EXPECT_EQ(messages(dated + "/UpdateInfo.log"), std::vector<std::string>{"first"});
    EXPECT_EQ(messages(dated + "/UpdateInfodbg.log"), std::vector<std::string>{"first"});

    dzv::facts().ROM = true;
    dzv::initProcessLog({"dodaziveva", "install"});
    EXPECT_EQ(dzv::getLog().logFileName(), "rom.log");
    EXPECT_EQ(dzv::getLog().debugFileName(), "romdbg.log");
}

TEST_F(LoggerTest, SecondLoggerForAnOpenPathWritesNoSecondHeader) {
    auto first = make(tmp / "a");
    first->info("one");
    // a/../a names the same directory by another path, and the logger treats it as the already
    // open file: no second header is written, neither by this record nor by setLog(true).
    auto second = make(tmp / "a/../a");
    second->info("two");
    second->setLog(true);
    EXPECT_EQ(headerCount(tmp / "a/install.log"), 1);
    EXPECT_EQ(headerCount(tmp / "a/installdbg.log"), 1);
    EXPECT_EQ(messages(tmp / "a/install.log"), (std::vector<std::string>{"one", "two"}));
}

TEST_F(LoggerTest, HeaderShowsMediaVersionWhoAndMaskedCommandLine) {
    // The header's ver line joins VERSION, BUILD in parentheses, SP with the unquoted ServicePack,
    // and SPTranID.
    writeText(tmp / "media/version", "VERSION=11.0.0\nBUILD = BUILD80\nServicePack=\"32\"\nSPTranID=SP32_2\n");
    ::setenv("NL_MEDIA_DIR", (tmp / "media").c_str(), 1);
    dzv::setLogCommandLine({"/opt/x/dodaziveva", "install", "-silent", "-authcode", "A1B2C3D4E5"});
    auto log = make(tmp / "a");
    log->info("x");
    auto all = lines(readText(log->getLogFilePath()));
    ::unsetenv("NL_MEDIA_DIR");
    // all[0] and all[15] are rules of 79 stars with fourteen labelled lines between them; the
    // first ver line is the media's, the second the installer's.
    ASSERT_GE(all.size(), 17u);
    std::vector<std::string> labels = {
        "* MACHINE name : ", "*     platform : ", "*              : ", "*           os : ", "*         arch : ",
        "* DATE         : ", "* MEDIA    dir : ", "*          ver : ", "* INSTALL  cli : ", "*              : ",
        "*              : ", "*          ver : ", "*      runtime : ", "*          who : "};
    EXPECT_EQ(all[0], std::string(79, '*'));
    for (size_t i = 0; i < labels.size(); ++i) EXPECT_TRUE(dzv::startsWith(all[i + 1], labels[i])) << all[i + 1];
    EXPECT_EQ(all[15], std::string(79, '*'));
    EXPECT_EQ(all[7], "* MEDIA    dir : " + (tmp / "media"));
    EXPECT_EQ(all[8], "*          ver : 11.0.0(BUILD80) SP32 SPTranID: SP32_2");
    // The command line shows argv[0] under RUNDIR and six stars for the value after -authcode; the
    // raw code appears nowhere in the file.
    EXPECT_EQ(all[11], "*              : " + dzv::facts().RUNDIR + "/dodaziveva install -silent -authcode ******");
    EXPECT_TRUE(std::regex_match(all[14], std::regex(R"(\*          who : uid=\d+\(\S+\) gid=\d+\(\S+\) )"
                                                     R"(groups=(\d+\([^)]+\))?(,\d+\([^)]+\))*)")))
        << all[14];
    EXPECT_EQ(readText(log->getLogFilePath()).find("A1B2C3D4E5"), std::string::npos);

    dzv::setLogCommandLine({"dodaziveva"});
    auto other = make(tmp / "b");
    other->info("x");
    // With NL_MEDIA_DIR unset the media version reads N/A.
    EXPECT_NE(readText(other->getLogFilePath()).find("*          ver : N/A\n"), std::string::npos);
}

TEST_F(LoggerTest, SecretsFromTheCommandLineNeverReachAnyLog) {
    ::setenv("NL_CONSOLE_LOG", "DEBUG", 1);
    // Both the '-name value' and the '--name=value' forms of the password options must be masked
    // in both files and on the console.
    dzv::initProcessLog({"dodaziveva", "install", "-fleetzonepassword", "Pa55word!", "--saPassword=SaSecret9"});
    auto& log = dzv::getLog();
    testing::internal::CaptureStderr();
    log.info("arguments: -fleetzonepassword Pa55word! -saPassword SaSecret9");
    // SaSecret9 was registered from the command line, so it is masked even inside free text such
    // as a connection string.
    log.debug("connection string user=sa;pwd=SaSecret9");
    std::string console = testing::internal::GetCapturedStderr();
    for (const std::string& text : {readText(log.getLogFilePath()), readText(log.getDebugLogFilePath()), console}) {
        EXPECT_EQ(text.find("Pa55word!"), std::string::npos) << text;
        EXPECT_EQ(text.find("SaSecret9"), std::string::npos) << text;
    }
    EXPECT_NE(console.find("arguments: -fleetzonepassword ****** -saPassword ******"), std::string::npos);
    EXPECT_NE(readText(log.getLogFilePath()).find("--saPassword=******"), std::string::npos);

    // A value registered after the log started is masked in later records, on stderr and in
    // lastMessage.
    dzv::registerSecretValue("LaterSecret");
    testing::internal::CaptureStderr();
    log.warning("value LaterSecret seen");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "value ****** seen\n");
    EXPECT_EQ(log.lastMessage(), "value ****** seen");
    EXPECT_EQ(readText(log.getLogFilePath()).find("LaterSecret"), std::string::npos);
}

TEST_F(LoggerTest, ConsoleEchoFollowsNlConsoleLog) {
    struct Case {
        const char* env;
        std::string expected;
    };
    // Records at or above the named level echo to stderr; only exact upper-case names count, and
    // an unset or unknown name echoes nothing.
    std::vector<Case> cases = {
        {nullptr, ""},
        {"INFO", "i\nw\ne\n"},
        {"ERROR", "e\n"},
        {"info", ""},  // names are exact upper case
        {"LOUD", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env ? c.env : "(unset)");
        if (c.env)
            ::setenv("NL_CONSOLE_LOG", c.env, 1);
        else
            ::unsetenv("NL_CONSOLE_LOG");
        // A fresh directory per case keeps each logger's files apart.
        auto log = make(tmp / ("c" + std::to_string(n++)));
        testing::internal::CaptureStderr();
        log->debug("d");
        log->info("i");
        log->warning("w");
        log->error("e");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    }
}

TEST_F(LoggerTest, MoveIntoDirectoryWithExistingLogAppendsAndRemovesTemporaryFile) {
    // The target already holds logs: the move appends the temporary records after the existing
    // lines and removes the source files.
    writeText(tmp / "inst/install.log", "existing line\n");
    writeText(tmp / "inst/installdbg.log", "existing dbg line\n");
    auto log = make(tmp / "tmp");
    log->info("temporary");
    log->moveLog(tmp / "inst");
    log->info("after move");

    EXPECT_FALSE(fs::exists(tmp / "tmp/install.log"));
    EXPECT_FALSE(fs::exists(tmp / "tmp/installdbg.log"));
    EXPECT_EQ(log->getLogFilePath(), tmp / "inst/install.log");
    auto all = lines(readText(tmp / "inst/install.log"));
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), "existing line");
    EXPECT_EQ(headerCount(tmp / "inst/install.log"), 1) << "the move writes no header";
    // The existing plain line fails the record format and is marked bad by messageOf, showing it
    // stayed first and untouched.
    EXPECT_EQ(messages(tmp / "inst/install.log"),
              (std::vector<std::string>{"<bad record: existing line>", "temporary", "after move"}));
    EXPECT_EQ(lines(readText(tmp / "inst/installdbg.log")).front(), "existing dbg line");
    EXPECT_EQ(messages(tmp / "inst/installdbg.log").back(), "after move");

    // Moving to where the log already is changes nothing.
    log->moveLog(tmp / "inst/../inst");
    log->info("still here");
    EXPECT_EQ(messages(tmp / "inst/install.log").back(), "still here");
}

TEST_F(LoggerTest, RecordsLoggedByTheFileOperationsOfAMoveFollowTheLog) {
    // The guarded file operations log what they run at their highest debug level.
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    // A HOME with nldbg set to 3 turns on the guarded operations' logging; the access caches are
    // reset after each HOME change so the value is read again.
    writeText(tmp / "home/nldbg", "3\n");
    ::setenv("HOME", (tmp / "home").c_str(), 1);
    dzv::resetAccessCaches();
    std::shared_ptr<dzv::UnixInstallLogger> log = make(tmp / "tmp", "install.log", "DEBUG");
    // As the process log this logger also receives the records of the move's own file operations,
    // which must land in the moved file between before and after.
    dzv::setLog(log);
    log->info("before");
    log->moveLog(tmp / "inst");
    log->info("after");
    ::setenv("HOME", home.c_str(), 1);
    dzv::resetAccessCaches();
    dzv::setLog(nullptr);

    auto msgs = messages(tmp / "inst/install.log");
    ASSERT_GE(msgs.size(), 3u);
    EXPECT_EQ(msgs.front(), "before");
    EXPECT_EQ(msgs.back(), "after");
    bool sawMove = false;
    for (auto& m : msgs) sawMove = sawMove || dzv::contains(m, "move");
    EXPECT_TRUE(sawMove) << readText(tmp / "inst/install.log");
    EXPECT_FALSE(fs::exists(tmp / "tmp/install.log"));
}

TEST_F(LoggerTest, MoveIntoEmptyDirectoryMovesTheFiles) {
    auto log = make(tmp / "tmp");
    log->info("one");
    // The missing nested target is created and both files move into it.
    log->moveLog(tmp / "new/deep");
    log->info("two");
    EXPECT_FALSE(fs::exists(tmp / "tmp/install.log"));
    EXPECT_EQ(messages(tmp / "new/deep/install.log"), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(messages(tmp / "new/deep/installdbg.log"), (std::vector<std::string>{"one", "two"}));
}

TEST_F(LoggerTest, RenamingMovesStampTheNameAndShareItWithinOneSecond) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::string base = tmp / ("try" + std::to_string(attempt));
        auto a = make(base + "/a");
        auto b = make(base + "/b");
        a->info("from a");
        b->info("from b");
        std::time_t before = std::time(nullptr);
        a->moveLog(base + "/out", "uninstall");
        b->moveLog(base + "/out", "uninstall");
        std::time_t after = std::time(nullptr);
        // The stamp has one-second resolution, so an attempt whose two moves straddle a second is
        // retried.
        if (before != after) continue;  // crossed a second: the names may differ

        // Name is uninstall-YYYYMMDD-HH-MM-<epoch seconds>.log; the second move into the same
        // directory within that second reuses the name, so both logs end up in one file.
        std::regex re(R"(uninstall-(\d{8})-(\d\d)-(\d\d)-(\d+)\.log)");
        std::smatch m;
        std::string name = a->logFileName();
        ASSERT_TRUE(std::regex_match(name, m, re)) << name;
        EXPECT_EQ(m[4].str(), std::to_string(before));
        char expect[32];
        std::tm tm{};
        ::localtime_r(&before, &tm);
        std::strftime(expect, sizeof expect, "%Y%m%d-%H-%M", &tm);
        EXPECT_EQ(m[1].str() + "-" + m[2].str() + "-" + m[3].str(), expect);
        EXPECT_EQ(b->logFileName(), name);
        // The debug name swaps the prefix for uninstalldbg- and keeps the stamp.
        EXPECT_EQ(a->debugFileName(), "uninstalldbg-" + name.substr(std::string("uninstall-").size()));

        auto msgs = messages(base + "/out/" + name);
        EXPECT_EQ(msgs, (std::vector<std::string>{"from a", "from b"}));
        EXPECT_EQ(messages(base + "/out/" + a->debugFileName()), msgs);
        EXPECT_FALSE(fs::exists(base + "/a/install.log"));
        EXPECT_FALSE(fs::exists(base + "/b/installdbg.log"));
        return;
    }
    FAIL() << "every attempt crossed a second boundary";
}

TEST_F(LoggerTest, RetainingMoveCopiesAndNeverOverwrites) {
    auto log = make(tmp / "prod");
    log->info("production line");
    ::chmod((tmp / "prod/install.log").c_str(), 0640);
    // The third argument keeps the original: the copy gets its 0640 mode, and later records go
    // only to the copy.
    log->moveLog(tmp / "copy", std::nullopt, true);
    log->info("after");
    EXPECT_EQ(messages(tmp / "prod/install.log"), std::vector<std::string>{"production line"});
    EXPECT_EQ(messages(tmp / "copy/install.log"), (std::vector<std::string>{"production line", "after"}));
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "copy/install.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // Retaining into a place that already has a log adds to it.
    auto other = make(tmp / "other");
    other->info("other line");
    // A retaining move into a directory that has a log appends to it and leaves the source in
    // place.
    other->moveLog(tmp / "copy", std::nullopt, true);
    EXPECT_EQ(messages(tmp / "copy/install.log"),
              (std::vector<std::string>{"production line", "after", "other line"}));
    EXPECT_TRUE(fs::exists(tmp / "other/install.log"));
}

TEST_F(LoggerTest, FilesRotateAtTheLimitKeepingTenOldOnes) {
    // Each message alone is over 55 bytes, so 400 records exceed the current file plus ten old
    // ones of 1000 bytes and the oldest must be dropped.
    dzv::setLogRotationLimit(1000);
    auto log = make(tmp / "r");
    const int total = 400;
    for (int i = 0; i < total; ++i) log->info("record number " + std::to_string(i) + std::string(40, '.'));
    std::string main = tmp / "r/install.log";
    for (const std::string& p : {main, tmp / "r/installdbg.log"}) {
        EXPECT_TRUE(fs::exists(p));
        for (int k = 1; k <= 10; ++k) {
            std::string old = p + "." + std::to_string(k);
            ASSERT_TRUE(fs::exists(old)) << old;
            EXPECT_LE(fs::file_size(old), 1000u);
        }
        EXPECT_FALSE(fs::exists(p + ".11"));
    }
    // The newest records are in the current file, the older ones in .1, .2, ... in order.
    std::vector<std::string> chain;
    for (int k = 10; k >= 1; --k)
        for (auto& m : messages(main + "." + std::to_string(k))) chain.push_back(m);
    for (auto& m : messages(main)) chain.push_back(m);
    ASSERT_FALSE(chain.empty());
    EXPECT_LT(chain.size(), static_cast<size_t>(total)) << "the oldest files were dropped";
    EXPECT_EQ(chain.back(), "record number 399" + std::string(40, '.'));
    // The survivors must be one unbroken tail: if 150 remain, the chain runs from record 250 to
    // 399 with no gap or reordering across files.
    int first = total - static_cast<int>(chain.size());
    for (size_t i = 0; i < chain.size(); ++i)
        EXPECT_EQ(chain[i], "record number " + std::to_string(first + static_cast<int>(i)) + std::string(40, '.'));
}

TEST_F(LoggerTest, RecordsFromManyThreadsStayWhole) {
    auto log = make(tmp / "t", "install.log", "DEBUG");
    const int threads = 8, perThread = 3000;
    std::vector<std::thread> pool;
    // Every thread spins until go is set, so their writes overlap as much as possible.
    std::atomic<bool> go{false};
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < perThread; ++i)
                log->writeLog(i % 2 ? "DEBUG" : "INFO",
                              "thread " + std::to_string(t) + " record " + std::to_string(i) + " " +
                                  std::string(static_cast<size_t>(i % 97), 'x') + " end");
        });
    go = true;
    for (auto& th : pool) th.join();

    for (const std::string& p : {tmp / "t/install.log", tmp / "t/installdbg.log"}) {
        std::regex re(R"(^\d+ (\d+) \d\d/\d\d \d\d:\d\d:\d\d ###  thread (\d+) record (\d+) (x*) end$)");
        std::map<int, int> next;
        std::map<int, std::string> tidOf;
        int count = 0;
        for (auto& l : records(p)) {
            std::smatch m;
            // Each record must parse whole; per thread the indices run 0, 1, 2 and so on, all its
            // records carry one thread id, and eight distinct ids appear in total.
            ASSERT_TRUE(std::regex_match(l, m, re)) << l;
            int t = std::stoi(m[2].str()), i = std::stoi(m[3].str());
            EXPECT_EQ(m[4].length(), i % 97);
            EXPECT_EQ(i, next[t]) << "records of one thread stay in order";
            next[t] = i + 1;
            auto [it, fresh] = tidOf.emplace(t, m[1].str());
            EXPECT_EQ(it->second, m[1].str());
            ++count;
        }
        EXPECT_EQ(count, threads * perThread);
        EXPECT_EQ(tidOf.size(), static_cast<size_t>(threads));
    }
}

TEST_F(LoggerTest, GetLogWorksWithoutInitialisation) {
    dzv::setLog(nullptr);
    auto& log = dzv::getLog();
    // Without initialisation getLog builds a default logger with the install names and returns
    // that same object on each call.
    EXPECT_EQ(log.logFileName(), "install.log");
    EXPECT_EQ(log.debugFileName(), "installdbg.log");
    EXPECT_EQ(&dzv::getLog(), &log);
    auto replaced = dzv::InitializeNewLogger("/some/where/nlfilePermisions.txt");
    // The name is taken from the given file's stem with a .log extension.
    EXPECT_EQ(replaced->logFileName(), "nlfilePermisions.log");
    dzv::setLog(replaced);
    EXPECT_EQ(&dzv::getLog(), replaced.get());
    // A reference taken before setLog replaced the logger stays usable and keeps writing to its
    // own file.
    log.info("the replaced log still works");
    EXPECT_EQ(messages(log.getLogFilePath()).back(), "the replaced log still works");
}

}  // namespace
