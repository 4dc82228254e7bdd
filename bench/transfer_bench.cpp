// Binary transfer and checksum verification on a generated medium (see
// bench/transfer_bench.sh, which makes the medium and prints the ratios).
//
//   DZV_BENCH_MEDIUM  the medium's root (holds <update OS id>/BinaryInfo.xml)
//   DZV_BENCH_WORK    scratch directory on the file system under test
//
// Transfer:  every binary entry installed into a fresh install directory,
//            one after another (BinaryCopy::installBinary), against bsdtar
//            -xzf of the medium's archives one after another, the two run
//            in turns within each iteration.
// checkcrc:  the checksums of the installed tree (warm cache) by the parallel
//            checker, against one thread of zlib crc32 and a plain read.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "foundation/access.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/process.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/xmltree.h"
#include "media/crc.h"
#include "media/filehandler.h"

namespace fs = std::filesystem;
using namespace dzv;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) throw std::runtime_error(std::string(name) + " is not set");
    return v;
}

std::string work(const std::string& rel) { return env("DZV_BENCH_WORK") + "/" + rel; }

struct Medium {
    std::vector<BinaryEntry> entries;
    std::vector<std::string> archives;
};

const Medium& medium() {
    static const Medium m = [] {
        Medium m;
        const std::string root = env("DZV_BENCH_MEDIUM");
        for (const auto& d : fs::directory_iterator(root)) {
            if (!fs::exists(d.path() / "BinaryInfo.xml")) continue;
            auto doc = xml::parseFile((d.path() / "BinaryInfo.xml").string());
            if (!doc) throw std::runtime_error(doc.error);
            for (const xml::Element* b : doc.root->iter()) {
                if (b->tag() != "Binary" || b->get("InstallFlag", "") != "Install") continue;
                BinaryEntry e;
                e.source = (d.path() / b->get("SourcePath", "")).string();
                e.destination = replaceAll(b->get("InstallToPath", ""), "OvHomeDir", work("inst"));
                e.checksum = b->get("UncompressedChecksum", "");
                e.transactionId = b->get("TransactionID", "");
                e.fileType = b->get("FileType", "");
                if (isArchiveName(e.source)) m.archives.push_back(e.source);
                m.entries.push_back(std::move(e));
            }
        }
        if (m.entries.empty()) throw std::runtime_error("no binary entries under " + root);
        return m;
    }();
    return m;
}

void setUp() {
    static bool done = false;
    if (done) return;
    facts().NLREG = work("reg");
    setLog(std::make_shared<UnixInstallLogger>(work("logs"), "install.log", "INFO"));
    done = true;
}

void fresh(const std::string& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    ::sync();
}

// One transfer of every binary entry into a fresh install directory; false
// (with the reason) when an entry failed.
bool runTransfer(std::string& error) {
    TransferSettings s;
    s.installDir = work("inst");
    s.instance = "Instance001";
    s.installUser = "root";
    BinaryCopy copier(s);
    for (const auto& e : medium().entries)
        if (!copier.installBinary(e)) {
            error = "install failed: " + e.destination;
            return false;
        }
    copier.flushLedger();
    return true;
}

// bsdtar -xzf of every archive of the medium, one after another.
bool runBsdtar(std::string& error) {
    int i = 0;
    for (const auto& a : medium().archives) {
        std::string dir = work("bsdtar/" + std::to_string(i++));
        fs::create_directories(dir);
        auto r = runCommand({"bsdtar", "-xzf", a, "-C", dir});
        if (!r.ok()) {
            error = "bsdtar failed: " + r.output;
            return false;
        }
    }
    return true;
}

void freshTransferTarget() {
    fs::remove_all(work("reg"));
    NLLL().reset();
    runState().TAR_FILES_DELETE_LIST.clear();
    fresh(work("inst"));
}

double cpuMillis(int who) {
    struct rusage ru {};
    ::getrusage(who, &ru);
    auto ms = [](const timeval& tv) { return tv.tv_sec * 1000.0 + tv.tv_usec / 1000.0; };
    return ms(ru.ru_utime) + ms(ru.ru_stime);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The transfer and bsdtar side by side: each iteration runs both, in turns
// first, on fresh targets with the page cache flushed to disk beforehand, so
// a busy machine weighs on both alike. Reports the medians of both times and
// of the per-iteration ratios transfer / bsdtar, of wall time and of
// processor time (the latter barely moves with the machine's load).
void BM_TransferVsBsdtar(benchmark::State& state) {
    setUp();
    medium();
    std::vector<double> transfer, bsdtar, ratio, cpuRatio;
    bool transferFirst = true;
    for (auto _ : state) {
        state.PauseTiming();
        freshTransferTarget();
        fresh(work("bsdtar"));
        std::string error;
        double t = 0, b = 0, tc = 0, bc = 0;
        // Wall time, and the processor time of this process (transfer) or of
        // its children (bsdtar).
        auto timed = [&](bool (*run)(std::string&), double& ms, double& cpuMs, int who) {
            const double cpu0 = cpuMillis(who);
            auto start = std::chrono::steady_clock::now();
            bool ok = run(error);
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            cpuMs = cpuMillis(who) - cpu0;
            return ok;
        };
        bool ok = transferFirst ? timed(runTransfer, t, tc, RUSAGE_SELF) && timed(runBsdtar, b, bc, RUSAGE_CHILDREN)
                                : timed(runBsdtar, b, bc, RUSAGE_CHILDREN) && timed(runTransfer, t, tc, RUSAGE_SELF);
        transferFirst = !transferFirst;
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError(error.c_str());
            break;
        }
        transfer.push_back(t);
        bsdtar.push_back(b);
        ratio.push_back(t / b);
        cpuRatio.push_back(tc / bc);
    }
    state.counters["transfer_ms"] = median(transfer);
    state.counters["bsdtar_ms"] = median(bsdtar);
    state.counters["ratio"] = median(ratio);
    state.counters["cpu_ratio"] = median(cpuRatio);
}

// The regular files of the installed tree (made by the first transfer).
const std::vector<std::string>& installedFiles() {
    static const std::vector<std::string> files = [] {
        if (!fs::exists(work("inst"))) throw std::runtime_error("run the transfer first");
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(work("inst")))
            if (e.is_regular_file() && !e.is_symlink()) out.push_back(e.path().string());
        return out;
    }();
    return files;
}

void bytesProcessed(benchmark::State& state, const std::vector<std::string>& files) {
    std::int64_t bytes = 0;
    for (const auto& f : files) bytes += static_cast<std::int64_t>(fs::file_size(f));
    state.SetBytesProcessed(bytes * state.iterations());
}

void BM_CheckcrcParallel(benchmark::State& state) {
    const auto& files = installedFiles();
    for (auto _ : state) benchmark::DoNotOptimize(computeCRCForFiles(files));
    bytesProcessed(state, files);
}

template <bool Crc>
void readAll(benchmark::State& state) {
    const auto& files = installedFiles();
    auto buf = std::make_unique<unsigned char[]>(CRC_READ_BUFFER_SIZE);
    for (auto _ : state) {
        uLong sum = 0;
        for (const auto& f : files) {
            int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
            uLong crc = 0;
            for (ssize_t n; (n = ::read(fd, buf.get(), CRC_READ_BUFFER_SIZE)) > 0;)
                if constexpr (Crc) crc = crc32_z(crc, buf.get(), static_cast<std::size_t>(n));
            ::close(fd);
            sum += crc;
        }
        benchmark::DoNotOptimize(sum);
    }
    bytesProcessed(state, files);
}

void BM_Crc32SingleThread(benchmark::State& state) { readAll<true>(state); }
void BM_PlainRead(benchmark::State& state) { readAll<false>(state); }

}  // namespace

BENCHMARK(BM_TransferVsBsdtar)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_CheckcrcParallel)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Crc32SingleThread)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
