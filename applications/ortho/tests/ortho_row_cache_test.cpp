// The rows of one row of point-cloud parts: which pixel rows a row of parts
// holds, when it reloads, and that a reload reuses what the last one took.
#include "applications/ortho/ortho_row_cache.h"

#include "applications/core/base/memory.h"
#include "applications/ortho/tests/ortho_export_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

namespace vm {
namespace {

using testing::OrthoFixtureShape;

class OrthoRowCacheTest : public testing::OrthoExportTest {
protected:
    // A frame of `width` x `height` pixels of size 1, colour and depth
    // naming their pixel.
    Holder<IOrthoProjection> frame(std::uint32_t width, std::uint32_t height)
    {
        colour = [](std::uint32_t x, std::uint32_t y) { return 0xFF000000u | (y << 12) | x; };
        depthAt = [](std::uint32_t x, std::uint32_t y) { return float(x) + 1000.0f * float(y); };
        OrthoFixtureShape shape;
        shape.width = width;
        shape.height = height;
        shape.tileWidth = 32;
        shape.tileHeight = 16;
        shape.pixelSize = 1;
        shape.id.Data1 = ++made_;
        return build(shape);
    }
    // The lattice of the sampling grid: spacing s, the samples centred in
    // the frame.
    static OrthoPartLayout lattice(std::uint32_t width, std::uint32_t height, double s, std::uint32_t maxPoints)
    {
        const double qx = (width - 1) / s, qy = (height - 1) / s;
        OrthoPartLayout l;
        EXPECT_EQ(S_OK, layoutOrthoParts(s, (width - std::floor(qx) * s) / 2, (height - std::floor(qy) * s) / 2, qx, qy,
                                         maxPoints, &l));
        return l;
    }
    // The pixel rows the samples of row of parts `r` interpolate between.
    static std::set<std::uint32_t> needed(const OrthoPartLayout& l, std::uint32_t r, std::uint32_t height)
    {
        std::set<std::uint32_t> rows;
        const std::uint32_t first = r * (l.partSide - 1);
        for (std::uint32_t m = first; m < l.samplesDown && m < first + l.partSide; ++m) {
            std::uint32_t upper = 0, lower = 0;
            double weight = 0;
            orthoSampleRows(m * l.spacing + l.offsetY, height, &upper, &lower, &weight);
            rows.insert(upper);
            rows.insert(lower);
        }
        return rows;
    }

    std::uint32_t made_ = 0;
};

TEST_F(OrthoRowCacheTest, ARowOfPartsHoldsExactlyTheRowsItsSamplesRead)
{
    struct Case {
        std::uint32_t width, height;
        double spacing;
        std::uint32_t maxPoints;
    };
    // Unit spacing puts the last sample on the last pixel centre; 3.5 puts
    // samples half a pixel past centres; 0.4 reads most rows twice.
    const Case cases[] = {{30, 40, 1.0, 100}, {45, 61, 3.5, 30}, {20, 23, 0.4, 400}, {9, 5, 1.0, 5000000}};
    for (const Case& k : cases) {
        Holder<IOrthoProjection> projection = frame(k.width, k.height);
        ASSERT_TRUE(projection);
        const OrthoPartLayout l = lattice(k.width, k.height, k.spacing, k.maxPoints);
        Holder<IOrthoRowCache> cache;
        ASSERT_EQ(S_OK, createOrthoRowCache(cache.put(), projection.get(), l));
        std::lock_guard<std::mutex> guard(cache->rowLock());
        // From the last row of parts up, each one loaded once whichever of
        // its parts asks.
        for (std::uint32_t r = l.partsDown; r-- > 0;) {
            const std::set<std::uint32_t> rows = needed(l, r, k.height);
            const std::uint32_t loads = cache->loadCount();
            for (std::uint32_t row = 0; row < k.height + 2; ++row) {
                const std::uint32_t part = r * l.partsAcross + row % l.partsAcross;
                const std::uint32_t* colours = nullptr;
                const float* depths = nullptr;
                const HRESULT c = cache->GetColorRow(part, row, &colours);
                const HRESULT d = cache->GetDepthRow(part, row, &depths);
                if (!rows.count(row)) {
                    EXPECT_EQ(E_FAIL, c) << k.height << " " << r << " " << row;
                    EXPECT_EQ(E_FAIL, d);
                    continue;
                }
                ASSERT_EQ(S_OK, c) << k.height << " " << r << " " << row;
                ASSERT_EQ(S_OK, d);
                for (std::uint32_t x = 0; x < k.width; ++x) {
                    EXPECT_EQ(0xFF000000u | (row << 12) | x, colours[x]);
                    EXPECT_EQ(float(x) + 1000.0f * float(row), depths[x]);
                }
            }
            EXPECT_EQ(loads + 1, cache->loadCount()) << k.height << " " << r;
        }
        // Every sample row of the last row of parts has its rows, the last
        // pixel row standing in below the frame.
        EXPECT_TRUE(needed(l, l.partsDown - 1, k.height).count(k.height - 1)) << k.height;
    }
}

TEST_F(OrthoRowCacheTest, AReloadReusesTheTablesWithoutAllocating)
{
    Holder<IOrthoProjection> projection = frame(64, 48);
    ASSERT_TRUE(projection);
    const OrthoPartLayout l = lattice(64, 48, 1.0, 100);
    ASSERT_GT(l.partsDown, 2u);
    Holder<IOrthoRowCache> cache;
    ASSERT_EQ(S_OK, createOrthoRowCache(cache.put(), projection.get(), l));
    std::lock_guard<std::mutex> guard(cache->rowLock());
    const float* depths = nullptr;
    ASSERT_EQ(S_OK, cache->GetDepthRow(0, 0, &depths));
    // Every row of parts once: the tables have grown to what any of them
    // needs.
    for (std::uint32_t r = 0; r < l.partsDown; ++r)
        ASSERT_EQ(S_OK, cache->GetDepthRow(r * l.partsAcross, r * (l.partSide - 1), &depths));
    {
        testing::FailAllocations none(0, true);
        ASSERT_EQ(S_OK, cache->GetDepthRow(l.partsAcross, 2 * (l.partSide - 1), &depths));
        ASSERT_EQ(S_OK, cache->GetDepthRow(0, 9, &depths));
    }
    EXPECT_EQ(9000.0f, depths[0]);
    EXPECT_EQ(l.partsDown + 2, cache->loadCount());
}

TEST_F(OrthoRowCacheTest, PartsPastTheLayoutAndBadArgumentsAreRefused)
{
    Holder<IOrthoProjection> projection = frame(30, 40);
    ASSERT_TRUE(projection);
    const OrthoPartLayout l = lattice(30, 40, 1.0, 100);
    Holder<IOrthoRowCache> cache;
    ASSERT_EQ(S_OK, createOrthoRowCache(cache.put(), projection.get(), l));
    std::lock_guard<std::mutex> guard(cache->rowLock());
    const std::uint32_t* colours = nullptr;
    const float* depths = nullptr;
    EXPECT_EQ(E_INVALIDARG, cache->GetColorRow(l.partsAcross * l.partsDown, 0, &colours));
    EXPECT_EQ(E_INVALIDARG, cache->GetDepthRow(0xFFFFFFFFu, 0, &depths));
    EXPECT_EQ(E_POINTER, cache->GetDepthRow(0, 0, nullptr));
    EXPECT_EQ(0u, cache->loadCount());

    Holder<IOrthoRowCache> none;
    EXPECT_EQ(E_INVALIDARG, createOrthoRowCache(none.put(), nullptr, l));
    OrthoPartLayout bad = l;
    bad.partSide = 1;
    EXPECT_EQ(E_INVALIDARG, createOrthoRowCache(none.put(), projection.get(), bad));
}

} // namespace
} // namespace vm
