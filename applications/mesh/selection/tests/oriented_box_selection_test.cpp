// The point test of a box given by its matrix: the cube [-1, 1]^3 mapped
// by a row-vector matrix, faces included, points taken at origin + point.
#include "applications/mesh/selection/model_selection_regions.h"
#include "applications/mesh/selection/part_selection_mask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vm {
namespace {

// Half extents 2, 1 and 0.5; turned a quarter about z (x goes to y); the
// centre at (10, 0, 0).
constexpr float kTurnedBox[16] = {0, 2, 0, 0, -1, 0, 0, 0, 0, 0, 0.5f, 0, 10, 0, 0, 1};
constexpr float kUnitBox[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The point test of the box region of `box`.
HRESULT boxTest(ISpatialSelection** out, const float* box)
{
    Holder<ISelectionSet> region;
    VM_RETURN_IF_FAILED(createModelBoxRegion(region.put(), box, RegionBounds{}, GUID{}));
    return region->QueryInterface(iidOf<ISpatialSelection>(), reinterpret_cast<void**>(out));
}

std::vector<std::uint8_t> flagsOf(const float box[16], const double origin[3], const std::vector<Float4>& points)
{
    Holder<ISpatialSelection> selection;
    EXPECT_EQ(S_OK, boxTest(selection.put(), box));
    std::vector<std::uint8_t> flags(points.size(), 9);
    const PointLayout layout{16, 0, 4, 8};
    EXPECT_EQ(S_OK, selection->SelectPoints(origin, 0, layout, static_cast<std::uint32_t>(points.size()), 0,
                                            points.data(), flags.data()));
    return flags;
}

TEST(OrientedBoxSelection, PointsInsideTheBoxOrOnItsFacesBelong)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        const float* box;
        double origin[3];
        Float4 point;
        std::uint8_t inside;
    };
    const Case cases[] = {
        {"centre", kUnitBox, {0, 0, 0}, {0, 0, 0, 1}, 1},
        {"corner on three faces", kUnitBox, {0, 0, 0}, {1, -1, 1, 1}, 1},
        {"just past a face", kUnitBox, {0, 0, 0}, {1.0001f, 0, 0, 1}, 0},
        {"the origin moves the point in", kUnitBox, {-5, 0, 0}, {5.5f, 0, 0, 1}, 1},
        {"the origin moves the point out", kUnitBox, {5, 0, 0}, {-3.5f, 0, 0, 1}, 0},
        {"a NaN coordinate", kUnitBox, {0, 0, 0}, {nan, 0, 0, 1}, 0},
        {"turned box: its long axis runs along y", kTurnedBox, {0, 0, 0}, {10, 2, 0, 1}, 1},
        {"turned box: not along x", kTurnedBox, {0, 0, 0}, {12, 0, 0, 1}, 0},
        {"turned box: the short side along x", kTurnedBox, {0, 0, 0}, {11, -2, 0.5f, 1}, 1},
        {"turned box: past the thin side", kTurnedBox, {0, 0, 0}, {10, 0, 0.6f, 1}, 0},
        {"turned box: the centre at the origin is outside", kTurnedBox, {0, 0, 0}, {0, 0, 0, 1}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::vector<std::uint8_t>{c.inside}, flagsOf(c.box, c.origin, {c.point})) << c.what;
    }
}

TEST(OrientedBoxSelection, ASingularOrMissingMatrixIsRefused)
{
    const float flat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    Holder<ISpatialSelection> selection;
    EXPECT_EQ(E_INVALIDARG, boxTest(selection.put(), flat));
    EXPECT_FALSE(selection);
    EXPECT_EQ(E_INVALIDARG, boxTest(selection.put(), nullptr));
    ASSERT_EQ(S_OK, boxTest(selection.put(), kUnitBox));
    const PointLayout layout{16, 0, 4, 8};
    // No points is no work; without an origin the points stand as they are.
    EXPECT_EQ(S_OK, selection->SelectPoints(nullptr, 0, layout, 0, 0, nullptr, nullptr));
    const double origin[3] = {0, 0, 0};
    EXPECT_EQ(E_POINTER, selection->SelectPoints(origin, 0, layout, 1, 0, nullptr, nullptr));
    // Whole parts are classified by their boxes.
    Holder<ISpatialBoxTest> boxes;
    EXPECT_EQ(S_OK, selection->QueryInterface(iidOf<ISpatialBoxTest>(), reinterpret_cast<void**>(boxes.put())));
}

} // namespace
} // namespace vm
