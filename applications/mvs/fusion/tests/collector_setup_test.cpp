/*
 * Checks the three steps that prepare a collection: leaf boxes are merged into bounds with a
 * finest cell, bounds are cut into a grid, and their size range is split into scale buckets. The
 * bounds tests go through LeafSelection, which turns a list of leaf records into the pointer-based
 * input. The grid and bucket tests fill CollectorBounds by hand, so they do not depend on the
 * first step.
 */
#include "applications/mvs/fusion/collector_setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vm {
namespace {

// The fourth component of each corner carries a sample size: the smallest in lo, the largest in
// hi.
DepthSampleLeaf leaf(Vector4f lo, Vector4f hi, std::uint32_t samples)
{
    DepthSampleLeaf r{};
    r.boxMin = lo;
    r.boxMax = hi;
    r.sampleCount = samples;
    return r;
}

struct LeafSelection {
    std::vector<DepthSampleLeaf> records;
    std::vector<const DepthSampleLeaf*> pointers;
    CollectorBoundsInput in;

    // The pointers refer to this object's own records, so they are taken after the move, and a
    // copy of the object would still point into its source.
    explicit LeafSelection(std::vector<DepthSampleLeaf> leaves) : records(std::move(leaves))
    {
        for (const DepthSampleLeaf& r : records)
            pointers.push_back(&r);
        in.leaves = pointers.data();
        in.leafCount = std::uint32_t(pointers.size());
        in.sizeFunction = {1, 0.45f, 1000.0f}; // sizes as they are
    }
};

TEST(CollectorSetup, BoundsCoverTheLeavesAndTheFinestCellFollowsTheAnchor)
{
    LeafSelection s({leaf({0.0f, 0.0f, 0.0f, 0.1f}, {1.0f, 2.0f, 0.5f, 0.4f}, 3000),
             leaf({-1.0f, 0.5f, 0.2f, 0.2f}, {0.5f, 1.0f, 3.0f, 0.3f}, 1000)});
    CollectorBounds b;
    ASSERT_EQ(computeCollectorBounds(s.in, b), S_OK);
    EXPECT_EQ(b.lo.x, -1.0f);
    EXPECT_EQ(b.hi.z, 3.0f);
    EXPECT_EQ(b.sampleCount, 4000u);
    EXPECT_FLOAT_EQ(b.smallestSize, 0.1f);
    EXPECT_FLOAT_EQ(b.largestSize, 0.4f);
    EXPECT_FLOAT_EQ(b.finestCell, 0.1f); // no anchor: the smallest size

    // With an anchor of base cell 1: k = int(log2(1 / 0.1) + 1) = 4.
    const GridAnchor anchor{{0.25f, 0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f}};
    s.in.anchor = &anchor;
    ASSERT_EQ(computeCollectorBounds(s.in, b), S_OK);
    // Level 4 divides the base cell by 2^4, giving 0.0625, which is finer than the smallest size
    // of 0.1.
    EXPECT_EQ(b.finestCell, 1.0f / 16);
    // Snapped to steps of 1/16384 from the anchor, the upper corner a step up.
    EXPECT_FLOAT_EQ(b.hi.z, 3.0f + 1.0f / 16384);
    EXPECT_FLOAT_EQ(b.lo.x, -1.0f);
    // A smallest size at or above the base cell gives the base cell.
    s.in.minimalSampleDistance = 4.0f;
    ASSERT_EQ(computeCollectorBounds(s.in, b), S_OK);
    EXPECT_EQ(b.finestCell, 1.0f);

    // A fixed box narrows the bounds.
    s.in.anchor = nullptr;
    s.in.boxFixed = true;
    s.in.boxMin = {0.0f, 0.0f, 0.0f, -1e38f};
    s.in.boxMax = {0.5f, 0.75f, 1.0f, 1e38f};
    ASSERT_EQ(computeCollectorBounds(s.in, b), S_OK);
    EXPECT_EQ(b.lo.x, 0.0f);
    EXPECT_EQ(b.hi.y, 0.75f);
}

TEST(CollectorSetup, ZeroOrBrokenSizesFailTheCollection)
{
    struct Case {
        const char* name;
        float smallest;
        float minimalDistance;
        float baseCell;
    } cases[] = {
        {"zero smallest size", 0.0f, 0.0f, 0.0f},
        {"zero size even with a minimal distance", 0.0f, 0.01f, 0.0f},
        {"negative size", -0.5f, 0.0f, 0.0f},
        {"anchor without a base cell", 0.1f, 0.0f, -1.0f},
        {"size so small that the levels overflow", 1e-45f, 0.0f, 1e30f},
    };
    for (const Case& c : cases) {
        LeafSelection s({leaf({0, 0, 0, c.smallest}, {1, 1, 1, 1.0f}, 100)});
        s.in.minimalSampleDistance = c.minimalDistance;
        const GridAnchor anchor{{0, 0, 0, 0}, {c.baseCell, c.baseCell, c.baseCell, c.baseCell}};
        // Zero in the table means that no anchor is passed, which is why the broken anchor uses
        // -1.
        if (c.baseCell != 0.0f)
            s.in.anchor = &anchor;
        CollectorBounds b;
        EXPECT_EQ(computeCollectorBounds(s.in, b), E_INVALIDARG) << c.name;
    }
}

TEST(CollectorSetup, GridHoldsAbout2048SamplesACell)
{
    CollectorBounds b;
    b.lo = {0, 0, 0, 0};
    b.hi = {1, 1, 1, 0};
    b.sampleCount = 2048 * 8;
    CollectorGrid g;
    ASSERT_EQ(buildCollectorGrid(b, 1.0f, g), S_OK);
    // 16384 samples at 2048 a cell make 8 cells in the unit box, so each has volume 1/8 and edge
    // 0.5.
    EXPECT_NEAR(g.cellSize.x, 0.5f, 1e-3f);
    EXPECT_EQ(g.nx, 3u); // nearest(1 / 0.5 + 1)
    EXPECT_EQ(g.cellCount, 27u);
    EXPECT_EQ(g.strides[2], 9u);
    // Decimation 2 leaves a quarter of the samples: two per cell edge fewer.
    ASSERT_EQ(buildCollectorGrid(b, 2.0f, g), S_OK);
    EXPECT_NEAR(g.cellSize.x, std::pow(1.0003f / 2.0f, 0.33333f), 1e-3f);

    // A flat extent still gets a cell; an absurd one fails.
    b.hi = {1, 1, 0, 0};
    ASSERT_EQ(buildCollectorGrid(b, 1.0f, g), S_OK);
    EXPECT_EQ(g.nz, 1u);
    b.hi = {1e30f, 0, 0, 0};
    EXPECT_EQ(buildCollectorGrid(b, 1.0f, g), E_INVALIDARG);
    b.hi = {INFINITY, 1, 1, 0};
    EXPECT_EQ(buildCollectorGrid(b, 1.0f, g), E_INVALIDARG);
}

TEST(CollectorSetup, ScaleBucketsClampTheirIndex)
{
    CollectorBounds b;
    b.smallestSize = 1.0f;
    b.largestSize = 2.0f;
    b.sampleCount = 32768 * 4;
    const ScaleBuckets buckets = makeScaleBuckets(b, 1.0f);
    EXPECT_EQ(buckets.last, 4u);
    EXPECT_EQ(buckets.bucketOf(1.0f), 0u);
    EXPECT_EQ(buckets.bucketOf(1.5f), 1u); // 0.5 * 4 / 1.001
    // (2 - 1) * 4 / 1.001 is 3.996, so the largest size falls in bucket 3. Sizes above the range
    // clamp to 4, so an array over the buckets needs last + 1 entries.
    EXPECT_EQ(buckets.bucketOf(2.0f), 3u);
    EXPECT_EQ(buckets.bucketOf(0.5f), 0u);
    EXPECT_EQ(buckets.bucketOf(50.0f), 4u);
    EXPECT_EQ(buckets.bucketOf(NAN), 0u);
    b.sampleCount = 10;
    EXPECT_EQ(makeScaleBuckets(b, 1.0f).last, 1u);
}

} // namespace
} // namespace vm
