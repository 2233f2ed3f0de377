/*
 * Checks the UV map's serialised form, its reaction to stream errors and the argument checks of
 * its factories. A map is filled through the pointers it hands out, written to an in-memory
 * stream, and the bytes are compared with a block assembled independently from the same arrays.
 * The stream can also be told to shorten or refuse one chosen write, which shows whether the error
 * gets back to the caller.
 */
#include "applications/texturing/texels/uv_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vm {
namespace {

// Keeps what is written; write number `shortAt` takes one byte less and
// write number `failAt` fails.
class RecordingStream final : public ComObject<RecordingStream, ISequentialStream> {
public:
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> sizes;
    int shortAt = -1;
    int failAt = -1;

    HRESULT Read(void*, std::uint32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT Write(const void* buffer, std::uint32_t size, std::uint32_t* written) override
    {
        // The index is taken before the size is recorded, so writes count from 0 and a refused
        // write still uses up a number.
        const int index = static_cast<int>(sizes.size());
        sizes.push_back(size);
        if (index == failAt)
            return E_ACCESSDENIED;
        // An empty write cannot be shortened; without the size test, 0 - 1 would wrap to a huge
        // count.
        const std::uint32_t taken = index == shortAt && size > 0 ? size - 1 : size;
        const auto* data = static_cast<const std::uint8_t*>(buffer);
        bytes.insert(bytes.end(), data, data + taken);
        if (written)
            *written = taken;
        return S_OK;
    }
};

Holder<IUvMap> filledMap(std::uint32_t points, std::uint32_t triangles)
{
    Holder<IUvMap> map;
    EXPECT_EQ(createUvMap(map.put(), points, triangles), S_OK);
    UvPoint* p = nullptr;
    UvTriangle* t = nullptr;
    std::uint32_t count = 0;
    map->GetUvPoints(&count, &p);
    EXPECT_EQ(count, points);
    for (std::uint32_t i = 0; i < points; ++i)
        p[i] = {static_cast<float>(i) * 0.5f, 1.0f - static_cast<float>(i)};
    map->GetUvTriangles(&count, &t);
    EXPECT_EQ(count, triangles);
    // With no points the modulo would divide by zero, so a map without points must be asked for
    // without triangles.
    for (std::uint32_t i = 0; i < triangles; ++i)
        t[i] = {{i % points, (i + 1) % points, (i * 7) % points}};
    return map;
}

std::vector<std::uint8_t> expectedBlock(IUvMap* map)
{
    std::uint32_t pointCount = 0;
    std::uint32_t triangleCount = 0;
    UvPoint* points = nullptr;
    UvTriangle* triangles = nullptr;
    map->GetUvPoints(&pointCount, &points);
    map->GetUvTriangles(&triangleCount, &triangles);
    // Layout: 8 header bytes, a 64-bit point count, 8 bytes a point, a 64-bit triangle count, 12
    // bytes a triangle.
    std::vector<std::uint8_t> out = {'H', 'N', 'U', 0, 2, 0, 0, 0};
    auto put = [&](const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        out.insert(out.end(), bytes, bytes + size);
    };
    const std::uint64_t p = pointCount;
    const std::uint64_t t = triangleCount;
    put(&p, 8);
    put(points, 8 * p);
    put(&t, 8);
    put(triangles, 12 * t);
    return out;
}

TEST(UvMap, WritesItsBlockInBoundedPieces)
{
    struct Case {
        std::uint32_t points;
        std::uint32_t triangles;
    };
    for (const Case c : {Case{3, 1}, Case{5, 0}, Case{0, 0}, Case{70000, 1000}, Case{10, 140000}}) {
        Holder<IUvMap> map = filledMap(c.points, c.triangles);
        EXPECT_EQ(map->GetByteSize(), 8ull * c.points + 12ull * c.triangles);
        RecordingStream stream;
        ASSERT_EQ(map->WriteUvMap(&stream), S_OK);
        EXPECT_EQ(stream.bytes, expectedBlock(map.get())) << c.points << " " << c.triangles;
        for (const std::uint32_t size : stream.sizes)
            EXPECT_LE(size, kUvMapWriteElements * 12u);
        if (c.triangles == 0) {
            EXPECT_EQ(stream.bytes.size(), 8u + 8u + 8u * c.points + 8u);
        }
    }
    // 3 x 8 + 1 x 12 = 36: the size covers the two arrays but not the 24 bytes of header and
    // counts, so the written block has 60.
    EXPECT_EQ(filledMap(3, 1)->GetByteSize(), 36u);
}

TEST(UvMap, WriteFailuresReachTheCaller)
{
    Holder<IUvMap> map = filledMap(70000, 3);
    // The map has to make at least six writes, because an index that is never reached would let
    // the call succeed.
    for (int at = 0; at < 6; ++at) {
        RecordingStream shortStream;
        shortStream.shortAt = at;
        // The stream itself reports S_OK here, so the error can come only from comparing the
        // written count with the requested one.
        EXPECT_EQ(map->WriteUvMap(&shortStream), E_FAIL) << at;
        RecordingStream failing;
        failing.failAt = at;
        EXPECT_EQ(map->WriteUvMap(&failing), E_ACCESSDENIED) << at;
    }
    EXPECT_EQ(map->WriteUvMap(nullptr), E_POINTER);
}

TEST(UvMap, FactoriesCheckTheirArguments)
{
    Holder<IUvMap> map;
    EXPECT_EQ(createUvMap(nullptr, 1, 1), E_POINTER);
    // 2^62 points of 8 bytes, like 2^62 triangles of 12, come to a multiple of 2^64, so a wrapped
    // byte size would look like 0.
    EXPECT_EQ(createUvMap(map.put(), 1ull << 62, 1), E_INVALIDARG);
    EXPECT_EQ(createUvMap(map.put(), 1, 1ull << 62), E_INVALIDARG);
    EXPECT_FALSE(map);
    EXPECT_EQ(createLabelMap(map.put(), 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(createLabelMap(map.put(), 4, nullptr), E_INVALIDARG);
    EXPECT_EQ(createUvMapSubset(map.put(), nullptr, nullptr), E_INVALIDARG);
    // With both the output and the inputs null, the output pointer decides the error.
    EXPECT_EQ(createUvMapSubset(nullptr, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(createChartUvMap(map.put(), nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(createChartUvMap(nullptr, nullptr, nullptr), E_POINTER);
    EXPECT_FALSE(map);
}

} // namespace
} // namespace vm
