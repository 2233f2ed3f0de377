// Checks `vmprobe compress` and `decompress` with zlib used directly and a
// byte-plane grouping written from its definition (the test-side
// zlib_reference.h): byte 0 of every record of N bytes, then byte 1, and so
// on; lengths that are not whole records stay ungrouped. Nothing of the core
// is linked in.
#include "applications/core/streams/testing/zlib_reference.h"
#include "platform/testing/temp_folder_test.h"
#include "tools/vmprobe/tests/probe_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using vm::testing::ungroupBytePlanes;

Bytes group(const Bytes& in, std::size_t n)
{
    return vm::testing::groupBytePlanes(in.data(), in.size(), n);
}

// The whole input must be one zlib stream.
bool zlibDecompress(const Bytes& in, Bytes& out)
{
    std::size_t unread = 0;
    return vm::testing::zlibInflate(in, 15, out, &unread) && unread == 0;
}

Bytes sample(std::size_t size, std::uint32_t seed)
{
    Bytes b(size);
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        b[i] = static_cast<std::uint8_t>((i % 4 == 3) ? x >> 24 : i / 64);
    }
    return b;
}

class ProbeCompress : public vm::testing::TempFolderTest {
protected:
    ProbeCompress() : TempFolderTest("vmprobe-compress") {}
    std::string file(const std::string& name) const { return (dir_ / name).string(); }
    void put(const std::string& name, const Bytes& b) const { vm::testing::writeFileBytes(dir_ / name, b); }
    Bytes get(const std::string& name) const { return vm::testing::readFileBytes(dir_ / name); }
    // The exit code; 128 and above when the probe did not exit normally (a crash).
    int probe(const std::string& command, std::size_t itemSize, const std::string& in, const std::string& out) const
    {
        return vm::testing::runProbe({command, "--item-size", std::to_string(itemSize), file(in), file(out)}).exitCode;
    }
};

TEST_F(ProbeCompress, BothDirectionsAgreeWithZlib)
{
    struct Case {
        std::size_t itemSize;
        std::size_t length;
    };
    const Case cases[] = {{1, 1000}, {4, 8}, {4, 10}, {12, 12 * 5000}, {16, 16 * 20000 + 3}, {3, 0}, {8, 70001 * 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE("item size " + std::to_string(c.itemSize) + " length " + std::to_string(c.length));
        const Bytes in = sample(c.length, static_cast<std::uint32_t>(c.length + c.itemSize));
        put("in", in);
        ASSERT_EQ(0, probe("compress", c.itemSize, "in", "block"));
        Bytes plain;
        ASSERT_TRUE(zlibDecompress(get("block"), plain));
        EXPECT_EQ(group(in, c.itemSize), plain);
        EXPECT_EQ(in, ungroupBytePlanes(plain, c.itemSize));

        const Bytes grouped = group(in, c.itemSize);
        put("foreign", vm::testing::zlibCompress(grouped.data(), grouped.size(), 9));
        ASSERT_EQ(0, probe("decompress", c.itemSize, "foreign", "out"));
        EXPECT_EQ(in, get("out"));
    }
}

TEST_F(ProbeCompress, DamagedBlocksWriteNothing)
{
    const Bytes in = sample(40000, 9);
    put("in", in);
    ASSERT_EQ(0, probe("compress", 4, "in", "block"));
    const Bytes block = get("block");
    ASSERT_GT(block.size(), 16u);

    std::vector<Bytes> damaged;
    for (std::size_t at : {std::size_t(0), std::size_t(1), std::size_t(5), block.size() / 3, block.size() / 2,
                           block.size() - 5, block.size() - 1}) {
        Bytes b = block;
        b[at] ^= 0x01;
        damaged.push_back(b);
    }
    damaged.push_back(Bytes(block.begin(), block.end() - 1));     // no complete checksum
    damaged.push_back(Bytes(block.begin(), block.begin() + 10)); // cut short
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE(i);
        put("bad", damaged[i]);
        fs::remove(dir_ / "out");
        EXPECT_EQ(1, probe("decompress", 4, "bad", "out"));
        EXPECT_FALSE(fs::exists(dir_ / "out"));
    }
    EXPECT_EQ(1, probe("decompress", 4, "missing", "out"));
    EXPECT_NE(0, probe("compress", 0, "in", "out"));
}

} // namespace
