// gzip compression and decompression of whole files (see gzipfile.h).
#include "media/gzipfile.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "foundation/access.h"
#include "foundation/atomicfile.h"
#include "foundation/beneath.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/process.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "media/transferio.h"

namespace dzv {

using namespace transferio;

namespace {

// A source that begins with this text is handled as a placeholder when decompression or
// compression fails.
constexpr const char* UPDATE_PLACEHOLDER_TEXT = "New file in the update";

// Writes an open file descriptor completely.
bool writeAll(int fd, const void* data, std::size_t size) {
    // Loops because write may accept fewer bytes than asked, and retries when a signal interrupts
    // it.
    auto p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool startsWithPlaceholder(const std::string& source) {
    FileDescriptor fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    char buf[64];
    // One read of at most 64 bytes is enough to compare against the 22-character placeholder text.
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    return n > 0 && startsWith(std::string_view(buf, static_cast<std::size_t>(n)), UPDATE_PLACEHOLDER_TEXT);
}

// A new file for writing at `dest` (an existing one is removed first).
OpenResult createOutput(const std::string& dest, mode_t mode) {
    // Removing the old file first means a new file is created with `mode`; O_CREAT alone would
    // keep an existing file's permissions.
    if (lstatOk(dest)) guarded::remove(dest);
    return guarded::open(dest, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

// Declared ahead because inflateFile, defined first, calls it.
bool inflateToFd(const std::string& source, int outFd, const std::string& dest, std::string& error);

bool inflateFile(const std::string& source, const std::string& dest, std::string& error) {
    OpenResult out = createOutput(dest, 0644);
    if (!out) {
        error = fsError(out.result);
        return false;
    }
    return inflateToFd(source, out.fd.get(), dest, error);
}

// Decompresses `source` (gzip, several members allowed) into `outFd`.
bool inflateToFd(const std::string& source, int outFd, const std::string& dest, std::string& error) {
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) {
        error = fmt::format("{}: {}", std::strerror(errno), source);
        return false;
    }
    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    z_stream zs{};
    // Window bits 15 + 16 makes zlib accept only a gzip header and trailer with the largest
    // window.
    if (inflateInit2(&zs, 15 + 16) != Z_OK) {
        error = "inflateInit2 failed";
        return false;
    }
    // Frees the zlib state on every return path, including the early error returns.
    std::unique_ptr<z_stream, void (*)(z_stream*)> guard(&zs, [](z_stream* z) { inflateEnd(z); });
    auto inBuf = std::make_unique<unsigned char[]>(IO_BUFFER_SIZE);
    auto outBuf = std::make_unique<unsigned char[]>(IO_BUFFER_SIZE);
    bool sawStream = false, ended = false;
    for (;;) {
        ssize_t n = ::read(in.get(), inBuf.get(), IO_BUFFER_SIZE);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = fmt::format("{}: {}", std::strerror(errno), source);
            return false;
        }
        if (n == 0) break;
        zs.next_in = inBuf.get();
        zs.avail_in = static_cast<uInt>(n);
        while (zs.avail_in > 0) {
            // When a gzip member ends and input is left over, the stream is reset so that
            // concatenated members are decoded one after another.
            if (ended) {  // another gzip member follows
                inflateReset(&zs);
                ended = false;
            }
            zs.next_out = outBuf.get();
            zs.avail_out = static_cast<uInt>(IO_BUFFER_SIZE);
            int rc = inflate(&zs, Z_NO_FLUSH);
            // Z_BUF_ERROR only means no progress was possible with the current buffers, so it is
            // not treated as corrupt data.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                error = fmt::format("{}: {}", source, zs.msg ? zs.msg : "invalid compressed data");
                return false;
            }
            sawStream = true;
            std::size_t have = IO_BUFFER_SIZE - zs.avail_out;
            if (have && !writeAll(outFd, outBuf.get(), have)) {
                error = fmt::format("{}: {}", std::strerror(errno), dest);
                return false;
            }
            // Z_BUF_ERROR with no output means this input chunk is used up, so the loop reads the
            // next one.
            if (rc == Z_STREAM_END) ended = true;
            else if (rc == Z_BUF_ERROR && have == 0) break;
        }
    }
    // An empty source never starts a stream, and a source that stops inside a member never reaches
    // Z_STREAM_END, so both are rejected.
    if (!sawStream || !ended) {
        error = fmt::format("{}: unexpected end of compressed data", source);
        return false;
    }
    return true;
}

}  // namespace

// ---- gzip --------------------------------------------------------------------

bool extractGZFile(const std::string& source, const std::string& dest) {
    std::string error;
    if (inflateFile(source, dest, error)) return true;
    // Whatever was written before the failure is deleted.
    if (lstatOk(dest)) guarded::remove(dest);  // never leave a truncated output behind
    // A placeholder source is not compressed data, so it is copied verbatim instead.
    if (startsWithPlaceholder(source)) {
        getLog().info("Dummy file is copied as initial installation does not have the file.");
        return guarded::copy2(source, dest).ok;
    }
    getLog().error("Exception raised at extractGZFile:{}", error);
    return false;
}

bool createZipFile(const std::string& source, const std::string& dest) {
    // On failure the partial output is removed. A placeholder source then counts as success, but
    // no file is left at dest.
    auto fail = [&](const std::string& error) {
        if (lstatOk(dest)) guarded::remove(dest);
        if (startsWithPlaceholder(source)) {
            getLog().info("Dummy file is copied as initial installation does not have the file.");
            return true;
        }
        getLog().error("Exception raised at createZipFile:{}", error);
        return false;
    };
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return fail(fmt::format("{}: {}", std::strerror(errno), source));
    OpenResult out = createOutput(dest, 0644);
    if (!out) return fail(fsError(out.result));
    z_stream zs{};
    // Compression level 5, a gzip wrapper (window bits 15 + 16) and zlib's default memory level of
    // 8.
    if (deflateInit2(&zs, 5, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return fail("deflateInit2 failed");
    std::unique_ptr<z_stream, void (*)(z_stream*)> guard(&zs, [](z_stream* z) { deflateEnd(z); });
    constexpr std::size_t CHUNK = 65536;
    auto inBuf = std::make_unique<unsigned char[]>(CHUNK);
    auto outBuf = std::make_unique<unsigned char[]>(CHUNK);
    // The read that returns 0 sets `last`, and Z_FINISH then writes out pending data and the gzip
    // trailer. A 100000-byte file takes reads of 65536, 34464 and 0 bytes.
    for (bool last = false; !last;) {
        ssize_t n = ::read(in.get(), inBuf.get(), CHUNK);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(fmt::format("{}: {}", std::strerror(errno), source));
        }
        last = n == 0;
        zs.next_in = inBuf.get();
        zs.avail_in = static_cast<uInt>(n);
        // A completely filled output buffer may mean deflate holds more output, so it is called
        // again until some space is left.
        do {
            zs.next_out = outBuf.get();
            zs.avail_out = CHUNK;
            deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
            if (!writeAll(out.fd.get(), outBuf.get(), CHUNK - zs.avail_out))
                return fail(fmt::format("{}: {}", std::strerror(errno), dest));
        } while (zs.avail_out == 0);
    }
    return true;
}

}  // namespace dzv
