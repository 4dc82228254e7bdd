// The file checksum: CRC-32/JAMCRC of a file's bytes (reflected CRC-32 of the
// polynomial 0x04C11DB7, initial value 0xFFFFFFFF, no final exclusive-or; the
// bitwise complement of zlib's crc32), written "0x%08X".
//
// An empty file gives 0xFFFFFFFF. Checksum texts compare without regard to
// letter case. "ROOT" marks medium files whose checksum is not tracked and
// "IGNORE_CHECKSUM" archives that the verification skips.
//
// Files are read with large buffers; computeCRCForFiles spreads many files
// over threads. Everything here is safe to call from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dzv {

inline constexpr const char* CHECKSUM_ROOT = "ROOT";
inline constexpr const char* IGNORE_CHECKSUM = "IGNORE_CHECKSUM";

// Bytes read per system call when a file's checksum is computed.
inline constexpr std::size_t CRC_READ_BUFFER_SIZE = std::size_t{1} << 20;

// Running JAMCRC over pieces of data.
class Jamcrc {
public:
    void update(const void* data, std::size_t size);
    void update(std::string_view data) { update(data.data(), data.size()); }
    std::uint32_t value() const { return ~crc_; }

private:
    std::uint32_t crc_ = 0;  // zlib's crc32 state
};

std::uint32_t jamcrc(std::string_view data);
// "0x%08X".
std::string formatChecksum(std::uint32_t value);
// Case-insensitive comparison of two checksum texts.
bool checksumsEqual(std::string_view a, std::string_view b);

// The checksum of a file's bytes; nullopt (with `error` set when given) when
// the file cannot be opened or read, or is not a regular file.
std::optional<std::uint32_t> fileJamcrc(const std::string& path, std::string* error = nullptr);
// The checksum text of a file; nullopt when it cannot be read.
std::optional<std::string> ComputeCRCForFile(const std::string& path);

// ComputeCRCForFile for every path, in the given order, spread over `threads`
// workers (0: one per processor, at most 16).
std::vector<std::optional<std::string>> computeCRCForFiles(const std::vector<std::string>& paths,
                                                           unsigned threads = 0);

}  // namespace dzv
