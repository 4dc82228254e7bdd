/*
 * Checks the reflected CRC-32 helpers against a bitwise reference. Known string vectors go through
 * both the in-memory and the file path. Further cases cover files whose sizes straddle the read
 * buffer, incremental updates in uneven pieces, and case-insensitive comparison of formatted
 * texts. A batch of files is checksummed with two unreadable entries placed among them.
 */
#include <gtest/gtest.h>

#include <random>

#include "media/crc.h"
#include "support/testsupport.h"

namespace dzv {
namespace {

// Bitwise reference: reflected CRC-32, polynomial 0x04C11DB7 (0xEDB88320
// reflected), initial value 0xFFFFFFFF, no final exclusive-or.
std::uint32_t referenceJamcrc(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise. The polynomial
        // is therefore folded in only after a set bit, without a branch.
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

// A fixed seed makes each size's content repeatable, so a failing size reproduces with the same
// bytes.
std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

TEST(Checksum, KnownVectors) {
    struct Case {
        std::string data;
        const char* expected;
    } cases[] = {{"", "0xFFFFFFFF"}, {"abc", "0xCADBBE3D"}, {"123456789", "0x340BC6D9"}, {"hello\n", "0xC9C5CFDF"}};
    test::TempDir tmp;
    for (const auto& c : cases) {
        // The empty string leaves the initial value untouched, since no final exclusive-or is
        // applied. The file path must format exactly the same text as the in-memory path.
        EXPECT_EQ(formatChecksum(jamcrc(c.data)), c.expected) << c.data;
        test::writeText(tmp / "f", c.data);
        EXPECT_EQ(ComputeCRCForFile(tmp / "f"), std::optional<std::string>(c.expected)) << c.data;
    }
}

// Files whose sizes straddle the read buffer give the checksum of their bytes
// taken in one piece.
TEST(Checksum, FilesAroundTheReadBufferSize) {
    test::TempDir tmp;
    const std::size_t B = CRC_READ_BUFFER_SIZE;
    // The sizes cover one byte, one short of the buffer, an exact fill, one over, two fills and
    // two fills plus a short tail. Each boundary of the read loop is hit at least once.
    for (std::size_t size : {std::size_t{1}, B - 1, B, B + 1, 2 * B, 2 * B + 7}) {
        // Seeding with the size gives each file different content, so a result carried over from
        // the previous size cannot pass.
        std::string data = randomBytes(size, static_cast<unsigned>(size));
        test::writeText(tmp / "f", data);
        auto got = fileJamcrc(tmp / "f");
        ASSERT_TRUE(got) << size;
        EXPECT_EQ(*got, referenceJamcrc(data)) << size;
    }
}

TEST(Checksum, PiecesGiveTheSameValueAsTheWhole) {
    std::string data = randomBytes(5000, 7);
    Jamcrc c;
    c.update(data.substr(0, 1));
    // The split points 1 and 2048 give pieces of 1, 2047 and 2952 bytes. The running state must
    // carry across calls of unequal length.
    c.update(data.substr(1, 2047));
    c.update(data.substr(2048));
    EXPECT_EQ(c.value(), referenceJamcrc(data));
}

TEST(Checksum, TextsCompareWithoutCase) {
    EXPECT_TRUE(checksumsEqual("0xcadbbe3d", "0xCADBBE3D"));
    EXPECT_FALSE(checksumsEqual("0xCADBBE3D", "0xCADBBE3E"));
}

TEST(Checksum, ManyFilesInOrderAndUnreadableOnesAreNone) {
    test::TempDir tmp;
    std::vector<std::string> paths;
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        std::string data = randomBytes(1000 + 37 * i, i);
        paths.push_back(tmp / ("f" + std::to_string(i)));
        test::writeText(paths.back(), data);
        expected.push_back(formatChecksum(referenceJamcrc(data)));
    }
    // The missing file goes in at index 5 and the directory at index 9, after the first insert has
    // shifted later entries. Results must follow input positions, not completion order. Both
    // entries expect no value, compared here as the empty text through value_or.
    paths.insert(paths.begin() + 5, tmp / "missing");
    expected.insert(expected.begin() + 5, "");
    paths.insert(paths.begin() + 9, tmp.path());  // a directory
    expected.insert(expected.begin() + 9, "");
    auto sums = computeCRCForFiles(paths, 8);
    ASSERT_EQ(sums.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(sums[i].value_or(""), expected[i]) << paths[i];
}

}  // namespace
}  // namespace dzv
