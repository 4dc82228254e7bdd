/*
 * Computes CRC-32/JAMCRC checksums on top of zlib's crc32, formats and compares their texts, and
 * checksums files one at a time or spread over threads. Jamcrc keeps zlib's running state and
 * complements it only when value() is read, so data can be fed in pieces of any size. fileJamcrc
 * streams a file through a per-thread buffer; ComputeCRCForFile turns its result into text;
 * computeCRCForFiles runs ComputeCRCForFile over a list, with workers taking indexes from a shared
 * counter and writing each result to its own slot.
 */
#include "media/crc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "foundation/access.h"
#include "foundation/strutil.h"

namespace dzv {

void Jamcrc::update(const void* data, std::size_t size) {
    // crc32_z takes a size_t length, so a piece larger than an unsigned int can hold is passed
    // whole.
    crc_ = static_cast<std::uint32_t>(crc32_z(crc_, static_cast<const Bytef*>(data), size));
}

std::uint32_t jamcrc(std::string_view data) {
    Jamcrc c;
    c.update(data);
    return c.value();
}

std::string formatChecksum(std::uint32_t value) {
    char buf[16];
    // Pads to eight uppercase hex digits, e.g. 0xabc gives "0x00000ABC"; the ten characters and
    // the terminator fit in the buffer.
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(value));
    return buf;
}

// Both texts are trimmed first, so " 0xabc " matches "0xABC".
bool checksumsEqual(std::string_view a, std::string_view b) { return iequals(trim(a), trim(b)); }

std::optional<std::uint32_t> fileJamcrc(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& what) -> std::optional<std::uint32_t> {
        if (error) *error = what + ": " + path;
        return std::nullopt;
    };
    // With O_NONBLOCK, opening a FIFO returns at once instead of waiting for a writer, and the
    // S_ISREG check below then rejects it.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) return fail(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // One buffer per thread, reused for every file that thread reads.
    thread_local std::unique_ptr<unsigned char[]> buffer;
    if (!buffer) buffer = std::make_unique<unsigned char[]>(CRC_READ_BUFFER_SIZE);
    Jamcrc crc;
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer.get(), CRC_READ_BUFFER_SIZE);
        if (n < 0) {
            // A read interrupted by a signal is retried; any other error ends with errno's text.
            if (errno == EINTR) continue;
            return fail(std::strerror(errno));
        }
        if (n == 0) break;
        crc.update(buffer.get(), static_cast<std::size_t>(n));
    }
    return crc.value();
}

std::optional<std::string> ComputeCRCForFile(const std::string& path) {
    auto v = fileJamcrc(path);
    if (!v) return std::nullopt;
    return formatChecksum(*v);
}

std::vector<std::optional<std::string>> computeCRCForFiles(const std::vector<std::string>& paths,
                                                           unsigned threads) {
    std::vector<std::optional<std::string>> out(paths.size());
    // 0 picks hardware_concurrency clamped to 1..16; a reported 0 is raised to 1.
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    // There are never more workers than paths, e.g. 3 paths and 8 threads give 3; with one path or
    // one thread the loop below runs in the calling thread.
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, paths.size()));
    if (threads <= 1) {
        for (std::size_t i = 0; i < paths.size(); ++i) out[i] = ComputeCRCForFile(paths[i]);
        return out;
    }
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // fetch_add gives each index to exactly one worker, so each slot of out is written once
        // and results stay in the order of paths.
        for (std::size_t i; (i = next.fetch_add(1)) < paths.size();) out[i] = ComputeCRCForFile(paths[i]);
    };
    {
        std::vector<std::jthread> pool;  // joined at the end of this block, before `out` is returned
        pool.reserve(threads);
        for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
    }
    return out;
}

}  // namespace dzv
