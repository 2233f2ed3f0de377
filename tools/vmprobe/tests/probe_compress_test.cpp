// Checks `vmprobe compress` and `decompress` with zlib used directly and a
// byte-plane grouping written here from its definition: byte 0 of every
// record of N bytes, then byte 1, and so on; lengths that are not whole
// records stay ungrouped. Nothing of the core is linked in.
#include "platform/testing/temp_folder_test.h"
#include "tools/vmprobe/tests/probe_runner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes group(const Bytes& in, std::size_t n)
{
    if (n <= 1 || in.size() % n != 0)
        return in;
    Bytes out;
    for (std::size_t plane = 0; plane < n; ++plane)
        for (std::size_t r = 0; r < in.size() / n; ++r)
            out.push_back(in[r * n + plane]);
    return out;
}

Bytes ungroup(const Bytes& in, std::size_t n)
{
    if (n <= 1 || in.size() % n != 0)
        return in;
    Bytes out(in.size());
    std::size_t k = 0;
    for (std::size_t plane = 0; plane < n; ++plane)
        for (std::size_t r = 0; r < in.size() / n; ++r)
            out[r * n + plane] = in[k++];
    return out;
}

bool zlibDecompress(const Bytes& in, Bytes& out)
{
    z_stream s{};
    if (inflateInit(&s) != Z_OK)
        return false;
    out.clear();
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    std::uint8_t buf[8192];
    int rc = Z_OK;
    do {
        s.next_out = buf;
        s.avail_out = sizeof buf;
        rc = inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - s.avail_out));
    } while (rc == Z_OK);
    inflateEnd(&s);
    return rc == Z_STREAM_END && s.avail_in == 0;
}

Bytes zlibCompress(const Bytes& in)
{
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), 9) != Z_OK)
        return {};
    out.resize(size);
    return out;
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
    void put(const std::string& name, const Bytes& b) const
    {
        std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
    Bytes get(const std::string& name) const
    {
        std::ifstream in(dir_ / name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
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
        EXPECT_EQ(in, ungroup(plain, c.itemSize));

        put("foreign", zlibCompress(group(in, c.itemSize)));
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
