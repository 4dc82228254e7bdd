/*
 * Installs the files of one update into an instance under a journal, so that a failure or crash
 * can be undone. resolveMapEntry confines each map entry's source and destination paths.
 * UpdatePatch::apply() first recovers interrupted runs. It then has begin() choose the files,
 * snapshot the bookkeeping and write the marker, replaces the files on up to four threads, and
 * appends the bookkeeping files. commit() moves the marker through the "records" and "committed"
 * phases around the ledger write and the caller's records step. While begun_ is set, every failure
 * goes through fail(), which rolls the instance back from the journal.
 */
#include "updates/updatepatch.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <set>

#include "foundation/atomicfile.h"
#include "foundation/beneath.h"
#include "foundation/logger.h"
#include "foundation/strutil.h"
#include "media/crc.h"
#include "media/versioncompare.h"
#include "updates/postupdate.h"

namespace dzv::updates {

namespace {

constexpr const char* HOME_TOKEN = "OvHomeDir";

// A checksum counts as real only as "0x" plus eight characters, ten in all (e.g. "0x1A2B3C4D"). An
// absent or empty value fails, and then begin() patches the file without the already-installed
// check.
bool isRealChecksum(const std::optional<std::string>& c) {
    return c && startsWith(*c, "0x") && c->size() == 10;
}

// Lines of a bookkeeping file whose first word is not yet among `seen`.
std::string appendLines(const std::optional<std::string>& old, const std::vector<std::string>& lines) {
    std::string text = old.value_or("");
    // The newline is added first so that an appended line never joins the last old line; an absent
    // old file starts from empty text.
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
    std::set<std::string> seen;
    for (const std::string& l : split(text, "\n")) {
        auto words = splitWords(l);
        if (!words.empty()) seen.insert(words.front());
    }
    // Example: old "a 1" with lines {"a 2", "b 3", "b 4"} gives "a 1\nb 3\n", and blank lines are
    // dropped.
    for (const std::string& l : lines) {
        auto words = splitWords(l);
        if (words.empty() || !seen.insert(words.front()).second) continue;  // the first line of a key wins
        text += l;
        text.push_back('\n');
    }
    return text;
}

}  // namespace

std::optional<ResolvedPaths> resolveMapEntry(const std::string& installDir, const std::string& updateFolder,
                                             const std::string& sourcePath, const std::string& installToPath,
                                             const std::string& name, std::string* why) {
    // Every refusal stores its reason in `why` when the caller passed one, and yields nullopt.
    auto refuse = [&](std::string text) -> std::optional<ResolvedPaths> {
        if (why) *why = std::move(text);
        return std::nullopt;
    };
    std::string leaf = name;
    // A compressed source "x.so.gz" installs as "x.so". The leaf is checked after stripping, so a
    // bare ".gz" is refused as empty.
    if (endsWith(leaf, ".gz")) leaf.resize(leaf.size() - 3);
    if (leaf.empty() || !isSafeRelativePath(leaf) || contains(leaf, "/"))
        return refuse(fmt::format("The file name \"{}\" of the update map is not a plain name", name));
    std::string to = installToPath;
    while (to.size() > 1 && to.back() == '/') to.pop_back();
    // Index 9 is just past the nine characters of HOME_TOKEN. "OvHomeDir" and "OvHomeDir/bin"
    // pass; "OvHomeDirX" and "lib/bin" are refused.
    if (!startsWith(to, HOME_TOKEN) || (to.size() > 9 && to[9] != '/'))
        return refuse(fmt::format("The install path \"{}\" of the update map is not below {}", installToPath, HOME_TOKEN));
    // "OvHomeDir/bin" with name "tool.gz" gives rel "bin/tool"; the bare token puts the leaf
    // straight into the install directory.
    std::string rel = to.size() > 9 ? to.substr(10) + "/" + leaf : leaf;
    std::optional<std::string> dest = joinConfined(installDir, rel);
    if (!dest) return refuse(fmt::format("The install path \"{}/{}\" of the update map leaves the install directory",
                                         installToPath, name));
    std::optional<std::string> src = joinConfined(updateFolder, sourcePath);
    if (!src) return refuse(fmt::format("The source path \"{}\" of the update map leaves the update's folder", sourcePath));
    // The source is read without following a link out of the update's folder.
    char* realFolder = ::realpath(updateFolder.c_str(), nullptr);
    // If either realpath call fails, inside stays false.
    char* realSrc = ::realpath(src->c_str(), nullptr);
    bool inside = false;
    if (realFolder && realSrc) inside = relativeBelow(realFolder, realSrc).has_value();
    std::free(realFolder);
    std::free(realSrc);
    // Only a source that exists is refused here, so a source that does not exist passes this
    // check.
    if (!inside && existsNoFollow(*src))
        return refuse(fmt::format("The source path \"{}\" of the update map leads out of the update's folder", sourcePath));
    return ResolvedPaths{*src, *dest};
}

UpdatePatch::UpdatePatch(PatchRequest request, UpdatesRegistry& registry)
    : req_(std::move(request)), registry_(registry) {
    // An empty key falls back to the destination, so every file has a ledger key before begin()
    // looks keys up in the registry.
    for (PatchFile& f : req_.files)
        if (f.key.empty()) f.key = f.dest;
}

// Logs, then rolls back once begin() has set begun_. A rollback that does not finish is only
// logged and leaves begun_ set. The original reason is returned either way.
Outcome UpdatePatch::fail(Outcome why) {
    getLog().error("Installation of {} update failed: {}", req_.updateName, why.message);
    if (begun_) {
        if (Outcome r = rollback(); !r)
            getLog().error("The rollback of update {} did not finish ({}); the next update run finishes it",
                           req_.updateName, r.message);
    }
    return why;
}

Outcome UpdatePatch::apply() {
    // Checked before anything else because the name becomes a directory below the install
    // directory.
    if (!isSafeUpdateName(req_.updateName))
        return Outcome::refuse(fmt::format("The update name \"{}\" cannot name a directory", req_.updateName));
    // An empty list is accepted before the tree is protected or any earlier run is recovered.
    if (req_.files.empty()) {
        getLog().info("No files to handle in this update.skipping");
        return Outcome::accept();
    }
    beneath::protectTree(req_.installDir);
    if (Outcome r = recoverInterruptedRuns(req_.installDir, &registry_, req_.hooks); !r) return r;
    // begin() may accept with nothing to patch: lanes is then zero, work() returns at once and
    // writeBookkeeping returns without writing.
    if (Outcome r = begin(); !r) return fail(r);

    // The files side by side (at most four at a time): each is saved, backed
    // up when it has no backup yet, and replaced through a temporary name.
    const std::string upd = updateDirectory(req_.installDir, req_.updateName);
    const std::string save = saveDirectory(req_.installDir, req_.updateName);
    // Sized up front so that each worker writes only its own index, with no lock.
    std::vector<std::string> crcs(toPatch_.size());
    std::vector<Outcome> results(toPatch_.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    auto work = [&] {
        // Each thread claims the next index atomically. Once stop is set, no new file is started,
        // but claimed files finish.
        for (std::size_t i; !stop && (i = next++) < toPatch_.size();) {
            const PatchFile* f = toPatch_[i];
            const JournalFile& jf = journal_.files[i];  // the journal's entries follow toPatch_
            Outcome& r = results[i];
            kill("file");
            // An existing file goes into the save directory every run, but into the update
            // directory only when no backup is there yet, so a rerun keeps the first backup.
            if (jf.existed) {
                r = linkOrCopy(f->dest, save + "/" + jf.rel);
                if (r && !jf.backupExisted) r = linkOrCopy(f->dest, upd + "/" + jf.rel);
            }
            kill("backup");
            // Example: source "a.so.gz" to dest "a.so" is unpacked; "a.jar.gz" to "a.jar.gz" is
            // written as is.
            const bool gunzip = endsWith(f->source, ".gz") && !endsWith(f->dest, ".gz");
            if (r) r = replaceFrom(f->source, f->dest, gunzip, 0755, &crcs[i]);
            // An empty expected checksum or IGNORE_CHECKSUM skips the comparison. A mismatch is
            // found after the file was replaced, so the run's rollback must restore it.
            if (r && !f->checksum.empty() && f->checksum != IGNORE_CHECKSUM && !checksumsEqual(f->checksum, crcs[i]))
                r = Outcome::refuse(
                    fmt::format("The checksum of {} is {}, the update expects {}", f->dest, crcs[i], f->checksum));
            if (!r) stop = true;
        }
    };
    // Example: ten files on eight cores give four lanes, and two files give two. A
    // hardware_concurrency of zero counts as one. The calling thread is one lane, so lanes minus
    // one threads are started.
    const std::size_t lanes = std::min<std::size_t>({4, toPatch_.size(), std::max(1u, std::thread::hardware_concurrency())});
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < lanes; ++t) threads.emplace_back(work);
    work();
    for (auto& t : threads) t.join();
    // All threads are joined before any result is read; the first failure in file order is
    // reported.
    for (const Outcome& r : results)
        if (!r) return fail(r);
    std::vector<std::string> dests;
    for (const PatchFile* f : toPatch_) dests.push_back(f->dest);
    notePatchedFiles(dests);
    // Report entries are made only after every file succeeded; journal_.files[i] tells whether
    // file i is new.
    for (std::size_t i = 0; i < toPatch_.size(); ++i) {
        const PatchFile* f = toPatch_[i];
        report_.patched.push_back({f->key, req_.transactionId, crcs[i]});
        if (!journal_.files[i].existed) report_.added.push_back(f->key);
        // A plain or a compressed jar destination both set jarPatched.
        if (endsWith(f->dest, ".jar") || endsWith(f->dest, ".jar.gz")) report_.jarPatched = true;
    }
    kill("files");
    // Runs while begun_ is still set, so a failure here also rolls the replaced files back.
    if (Outcome r = writeBookkeeping(); !r) return fail(r);
    kill("bookkeeping");
    return Outcome::accept();
}

Outcome UpdatePatch::begin() {
    const std::string upd = updateDirectory(req_.installDir, req_.updateName);
    const std::string save = saveDirectory(req_.installDir, req_.updateName);
    journal_ = {};
    journal_.operation = "install";
    journal_.phase = "files";
    journal_.update = req_.updateName;
    journal_.stepTime = req_.stepTime;
    journal_.packages = req_.packages;
    journal_.keepBackups = req_.keepBackups;
    // These flags record what existed before the run, so a rollback removes only directories that
    // this run made.
    journal_.rootExisted = existsNoFollow(updatesRoot(req_.installDir));
    journal_.updateDirExisted = existsNoFollow(upd);
    journal_.saveDirExisted = existsNoFollow(save);

    std::vector<std::string> keys;
    for (const PatchFile& f : req_.files) keys.push_back(f.key);
    std::map<std::string, std::optional<std::string>> tids, sums;
    // A registry that throws refuses the run before anything is written; begun_ is still false, so
    // fail() does not roll back.
    try {
        tids = registry_.getTransactionID(keys);
        sums = registry_.getCheckSum(keys);
    } catch (const std::exception& e) {
        return Outcome::refuse(e.what());
    }
    // The current ledger line of each key is kept with its journal entry and later written to
    // PREV_LEDGER_LINES_FILE.
    const std::map<std::string, std::string> lines =
        ledgerLines(readFile(registry_.valuesFile("UpdateBinTransactions")).value_or(""));
    std::set<std::string> seen;
    for (const PatchFile& f : req_.files) {
        // A destination listed twice is handled once, by its first entry.
        if (!seen.insert(f.dest).second) continue;
        // Only paths strictly below the install directory, without "..".
        const std::optional<std::string> below = relativeBelow(req_.installDir, f.dest);
        if (!below)
            return Outcome::refuse(fmt::format("The file {} of update {} is not below the install directory {}", f.dest,
                                               req_.updateName, req_.installDir));
        const std::string rel = *below;
        const bool existed = existsNoFollow(f.dest);
        const bool backupExisted = existsNoFollow(upd + "/" + rel);
        const std::optional<std::string> tid = tids.count(f.key) ? tids[f.key] : std::nullopt;
        const std::optional<std::string> sum = sums.count(f.key) ? sums[f.key] : std::nullopt;
        // Any result other than 1 from compareTransactionIDs means the recorded id is not older.
        // The file then goes to report_.skipped unless patchAlways is set.
        if (!req_.patchAlways && tid && compareTransactionIDs(req_.transactionId, *tid) != 1) {
            getLog().info("Existing TransID({}) >= patch TransID({}) for {}. Skipping", *tid, req_.transactionId, f.dest);
            report_.skipped.push_back(f.key);
            continue;
        }
        // A file that already holds the new content (the update was installed
        // before for another package, or this run was interrupted and rolled
        // back after the records) is left alone, and so is its first backup.
        if (existed && isRealChecksum(f.checksum) && (backupExisted || (sum && checksumsEqual(*sum, f.checksum)))) {
            std::optional<std::string> now = ComputeCRCForFile(f.dest);
            if (now && checksumsEqual(*now, f.checksum)) {
                getLog().info("{} already holds the update's content. Skipping", f.dest);
                continue;
            }
        }
        if (req_.patchAlways) getLog().info("Patching file {} without comparing transactionID", f.dest);
        if (!tid) getLog().info("No transaction id set in the registry for the file:{}", f.dest);
        // Pointers into req_.files stay valid because req_ is not changed after the constructor.
        toPatch_.push_back(&f);
        auto line = lines.find(f.key);
        // Pushed in the same step as toPatch_, so index i matches in both. A new file records the
        // levels from missingLevels; an existing one records none.
        journal_.files.push_back({f.key, rel, existed, backupExisted, tid, sum,
                                  existed ? std::vector<std::string>{} : missingLevels(req_.installDir, f.dest),
                                  line == lines.end() ? std::nullopt : std::optional<std::string>(line->second)});
    }
    // With every file skipped, no directory, journal or marker is made and begun_ stays false.
    if (toPatch_.empty()) return Outcome::accept();

    // The journal: the description and map, the bookkeeping as it is, then the marker.
    if (FsResult r = beneath::makedirs(upd); !r) return Outcome::refuse(r.error);
    // Set only after makedirs succeeded.
    begun_ = true;  // from here on a failure rolls back (the directory too, when the run made it)
    // Snapshotted in the same order as the list in writeBookkeeping, which pairs the two by index;
    // an absent file is kept as nullopt. Reordering one list without the other writes lines into
    // the wrong file.
    for (const char* name : {PREV_TRANSACTIONS_FILE, SKIPPED_FILES_FILE, CHECKSUMS_FILE, ADDED_FILES_FILE, ADDED_DIRS_FILE,
                             PREV_LEDGER_LINES_FILE})
        journal_.bookkeeping.emplace_back(name, readFile(upd + "/" + name));
    // The descriptor and the map are copied into the update directory only when named.
    for (const auto& [from, name] : {std::pair{req_.descriptor, UPDATE_INI_FILE}, std::pair{req_.fileMap, UPDATE_MAP_FILE}}) {
        if (from.empty()) continue;
        std::optional<std::string> text = readFile(from);
        if (!text) return Outcome::refuse(fmt::format("Cannot read {}", from));
        WriteResult w = writeFileAtomic(upd + "/" + name, *text, 0644);
        if (!w.ok) return Outcome::refuse(w.error);
    }
    kill("journal");
    // The marker is written after the journal's files are in place.
    return writeMarker(req_.installDir, journal_);
}

Outcome UpdatePatch::writeBookkeeping() {
    if (!begun_) {
        // Nothing was patched: the skipped keys are still worth keeping when
        // the update directory exists.
        return Outcome::accept();
    }
    const std::string upd = updateDirectory(req_.installDir, req_.updateName);
    std::vector<std::string> prev, skipped, sums, added, dirs, ledger;
    for (const JournalFile& f : journal_.files) {
        if (f.prevLine) ledger.push_back(*f.prevLine);
        // A file with no recorded id is listed with "SP0_0".
        prev.push_back(f.key + " " + f.prevTid.value_or("SP0_0"));
        for (const std::string& d : f.madeDirs) dirs.push_back(d);
        if (!f.existed) added.push_back(f.key);
        else if (!f.backupExisted && f.prevChecksum) sums.push_back(f.key + " " + *f.prevChecksum);
    }
    skipped = report_.skipped;
    const std::vector<std::pair<const char*, std::vector<std::string>*>> files{
        {PREV_TRANSACTIONS_FILE, &prev}, {SKIPPED_FILES_FILE, &skipped}, {CHECKSUMS_FILE, &sums}, {ADDED_FILES_FILE, &added},
        {ADDED_DIRS_FILE, &dirs}, {PREV_LEDGER_LINES_FILE, &ledger}};
    // Each file is rebuilt from begin()'s snapshot rather than from the file on disk, with the
    // first line of each key winning.
    for (std::size_t k = 0; k < files.size(); ++k) {
        const auto& old = journal_.bookkeeping[k].second;
        WriteResult w = writeFileAtomic(upd + "/" + files[k].first, appendLines(old, *files[k].second), 0644);
        if (!w.ok) return Outcome::refuse(w.error);
    }
    return Outcome::accept();
}

Outcome UpdatePatch::commit(const std::function<Outcome()>& records) {
    // Without begun_ there is no journal, so no phase is written.
    if (begun_) {
        journal_.phase = "records";
        if (Outcome r = writeMarker(req_.installDir, journal_); !r) return fail(r);
        kill("records");
    }
    try {
        // patched is empty when no file was replaced, and then the ledger is not touched. A false
        // return and an exception both fail the run.
        if (!report_.patched.empty() && !registry_.setTransactionID(report_.patched))
            return fail(Outcome::refuse("cannot write the binary transactions ledger"));
    } catch (const std::exception& e) {
        return fail(Outcome::refuse(e.what()));
    }
    kill("ledger");
    if (records) {
        Outcome r = records();
        if (!r) {
            // The hooks undo the records with the journal before fail() rolls the files back.
            if (begun_ && req_.hooks.undoInstallRecords) req_.hooks.undoInstallRecords(journal_);
            return fail(r);
        }
    }
    kill("recorded");
    // Without begun_ there is no marker to advance, and the run ends after the records.
    if (!begun_) return Outcome::accept();
    // From here on the run counts as done: a crash only leaves clean-up.
    journal_.phase = "committed";
    if (Outcome r = writeMarker(req_.installDir, journal_); !r) return fail(r);
    // Cleared after the committed marker is written, so a later failure, including one in
    // finishInstall, no longer rolls back.
    begun_ = false;
    kill("committed");
    return finishInstall(req_.installDir, journal_);
}


Outcome UpdatePatch::rollback() {
    // Nothing to undo before begin() set begun_ or after commit. begun_ is cleared only on
    // success, so a failed rollback can be tried again.
    if (!begun_) return Outcome::accept();
    Outcome r = rollBackInstall(req_.installDir, journal_, &registry_);
    if (r) begun_ = false;
    return r;
}

}  // namespace dzv::updates
