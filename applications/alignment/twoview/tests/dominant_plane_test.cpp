// The plane list, plane verification and matching, and plane-and-parallax
// hypotheses.
#include "applications/alignment/twoview/dominant_plane.h"
#include "applications/alignment/twoview/plane_homography.h"
#include "applications/alignment/twoview/tests/two_view_scene.h"
#include "platform/runtime_random.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

const Matrix3 kIdentity{{1, 0, 0, 0, 1, 0, 0, 0, 1}};

ThresholdSet thresholds(float t)
{
    CameraPairPrior prior{};
    prior.pixelScaleA = prior.pixelScaleB = 1000;
    return makeThresholdSet(t, 0, prior);
}

// `onPlane` correspondences with x2 = x1 (the identity plane) spread over
// the image, then `off` correspondences shifted by 0.05 (50 pixels).
std::vector<PointCorrespondence> identityPlaneSet(std::uint32_t onPlane, std::uint32_t off)
{
    std::vector<PointCorrespondence> set;
    for (std::uint32_t i = 0; i < onPlane + off; ++i) {
        const float x = -0.4f + 0.8f * float((i * 37) % 101) / 101.0f;
        const float y = -0.3f + 0.6f * float((i * 53) % 97) / 97.0f;
        const float shift = i < onPlane ? 0.0f : 0.05f + 0.001f * float(i % 7);
        set.push_back({i, x, y, 1, x + shift, y - 0.5f * shift, 1});
    }
    return set;
}

TransferErrorSource sourceOf(const std::vector<PointCorrespondence>& set)
{
    TransferErrorSource source;
    source.points = set.data();
    source.scaleA = source.scaleB = 1000;
    return source;
}

TEST(PlaneList, SeventeenthPlaneOpensASecondBlock)
{
    PlaneList list;
    std::uint64_t index = 0;
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(list.append(&index), S_OK);
    EXPECT_EQ(list.blockCount(), 1u);
    list[15].inliers.push(42);
    ASSERT_EQ(list.append(&index), S_OK);
    EXPECT_EQ(index, 16u);
    EXPECT_EQ(list.blockCount(), 2u);
    EXPECT_EQ(list[15].inliers[0], 42u) << "earlier planes stay in place";
    {
        testing::FailAllocations fail(0, true);
        list.clear();
        for (int i = 0; i < 32; ++i)
            ASSERT_EQ(list.append(&index), S_OK) << "cleared blocks are reused";
        EXPECT_EQ(list.append(&index), E_OUTOFMEMORY);
        EXPECT_EQ(list.size(), 32u);
        EXPECT_EQ(list.capacity(), 32u);
    }
}

TEST(EstablishPlane, NeedsShareAndCountOfInliers)
{
    struct Case {
        std::uint32_t onPlane, off;
        HRESULT expected;
    };
    const Case cases[] = {
        {40, 20, S_OK},
        {10, 5, S_OK},    // 10 final inliers: enough
        {9, 5, E_FAIL},   // 9 final inliers: not enough
        {20, 50, E_FAIL}, // 28 % of the set
        {7, 0, E_FAIL},   // at most 7 at first
    };
    for (const Case& c : cases) {
        seedRuntimeRand(3);
        const auto set = identityPlaneSet(c.onPlane, c.off);
        PlaneSearch search;
        ASSERT_EQ(search.prepare(std::uint32_t(set.size())), S_OK);
        std::uint64_t index = 99;
        const HRESULT hr = establishPlane(search, kIdentity, sourceOf(set), std::uint32_t(set.size()), &index,
                                          thresholds(4.0f));
        EXPECT_EQ(hr, c.expected) << c.onPlane << " on, " << c.off << " off";
        if (hr != S_OK)
            continue;
        const DominantPlane& plane = search.planes[index];
        EXPECT_EQ(plane.inliers.size(), c.onPlane);
        EXPECT_EQ(plane.outliers.size(), c.off);
        for (std::uint32_t i = 0; i < plane.outliers.size(); ++i)
            EXPECT_GE(plane.outliers[i], c.onPlane);
        EXPECT_LT(testing::distanceUpToScale(plane.homography, kIdentity), 1e-4);
    }
}

TEST(MatchKnownPlane, MatchesOnlyAStoredPlaneWithinTwiceTheThreshold)
{
    const auto set = identityPlaneSet(7, 0);
    const std::uint32_t order[7] = {0, 1, 2, 3, 4, 5, 6};
    PlaneSearch search;
    std::uint64_t index = 0;
    EXPECT_EQ(matchKnownPlane(search, sourceOf(set), order, 5, &index, thresholds(4.0f)), E_FAIL) << "no plane";

    ASSERT_EQ(search.planes.append(&index), S_OK);
    DominantPlane& plane = search.planes[index];
    plane.homography = kIdentity;
    plane.inverse = kIdentity;
    plane.invertible = true;
    EXPECT_EQ(matchKnownPlane(search, sourceOf(set), order, 5, &index, thresholds(4.0f)), S_OK);

    // A shift giving exactly 2 t² = 32 px² at scale 1000 on every point
    // (4 px in each image): not a match.
    auto shifted = set;
    for (auto& c : shifted)
        c.x2 += 0.004f;
    const float e = symmetricTransferError(kIdentity, kIdentity, shifted[0], 1000, 1000);
    const ThresholdSet set2 = thresholds(std::sqrt(e / 2.0f));
    EXPECT_EQ(matchKnownPlane(search, sourceOf(shifted), order, 5, &index, set2), E_FAIL);

    // A stored homography without an inverse explains nothing, whatever its
    // inverse slot holds: 1e-6 I maps every point correctly, but its
    // determinant 1e-18 counts as singular, and the identity left in the
    // inverse slot would make the plane match.
    plane.homography = Matrix3{{1e-6, 0, 0, 0, 1e-6, 0, 0, 0, 1e-6}};
    plane.invertible = false;
    EXPECT_EQ(matchKnownPlane(search, sourceOf(set), order, 5, &index, thresholds(4.0f)), E_FAIL);
}

TEST(PlaneParallax, PairsOfOutliersGiveHypotheses)
{
    struct Case {
        std::uint32_t outliers, room, written;
    };
    const Case cases[] = {
        {8, 50, 28}, // 8 * 8 / 2 = 32 < 38: all 28 pairs
        {9, 50, 38}, // 81 / 2 = 40: 38 random pairs
        {8, 10, 10}, // never more than the room
        {1, 50, 0},  // no pair
    };
    for (const Case& c : cases) {
        seedRuntimeRand(11);
        const auto set = identityPlaneSet(20, c.outliers);
        PlaneSearch search;
        std::uint64_t index = 0;
        ASSERT_EQ(search.planes.append(&index), S_OK);
        DominantPlane& plane = search.planes[index];
        plane.homography = kIdentity;
        plane.inverse = kIdentity;
        plane.invertible = true;
        ASSERT_EQ(plane.outliers.setSize(c.outliers), S_OK);
        for (std::uint32_t i = 0; i < c.outliers; ++i)
            plane.outliers[i] = 20 + i;
        std::vector<TwoViewEstimate> records(c.room);
        const std::uint32_t n =
            generatePlaneParallaxEstimates(search, index, records.data(), c.room, set.data());
        EXPECT_EQ(n, c.written) << c.outliers << " outliers, room " << c.room;
        // Every hypothesis holds the off-plane points and is a plane-induced
        // matrix [e]x H with the common epipole direction of the shifts.
        for (std::uint32_t k = 0; k < n; ++k) {
            EXPECT_TRUE(isUsableModel(records[k].model));
            for (std::uint32_t i = 20; i < 20 + c.outliers; ++i) {
                const auto& p = set[i];
                const double* m = records[k].model.m;
                const double v = p.x2 * (m[0] * p.x1 + m[1] * p.y1 + m[2]) + p.y2 * (m[3] * p.x1 + m[4] * p.y1 + m[5]) +
                                 (m[6] * p.x1 + m[7] * p.y1 + m[8]);
                EXPECT_NEAR(v, 0.0, 1e-6);
            }
        }
    }
}

TEST(PlaneParallax, ParallelTransferLinesGiveNoHypothesis)
{
    // Off-plane points whose shift lies along the line y = 0.1 in both
    // images: every pair's transfer lines coincide and their intersection,
    // the epipole, is zero, so the plane-induced matrix would be zero.
    std::vector<PointCorrespondence> set;
    for (int i = 0; i < 6; ++i) {
        const float x = -0.3f + 0.1f * float(i);
        set.push_back({0, x, 0.1f, 1, x + 0.05f, 0.1f, 1});
    }
    Matrix3 m;
    planeParallaxFundamental(kIdentity, set[0], set[1], m);
    EXPECT_FALSE(isUsableModel(m));

    PlaneSearch search;
    std::uint64_t index = 0;
    ASSERT_EQ(search.planes.append(&index), S_OK);
    DominantPlane& plane = search.planes[index];
    plane.homography = kIdentity;
    plane.inverse = kIdentity;
    plane.invertible = true;
    ASSERT_EQ(plane.outliers.setSize(6), S_OK);
    for (std::uint32_t i = 0; i < 6; ++i)
        plane.outliers[i] = i;
    TwoViewEstimate records[38];
    EXPECT_EQ(generatePlaneParallaxEstimates(search, index, records, 38, set.data()), 0u);
}

} // namespace
} // namespace vm
