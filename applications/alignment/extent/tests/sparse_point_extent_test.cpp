/*
 * Checks the box estimate and its helper functions on small synthetic scenes. ExtentScene writes
 * cameras, points and observations into a component, pairs it with a fake front end holding the
 * images, and makes the object under test from both. A scene must be built before extent() is
 * called, since the object takes the component's point array at creation. Box carries the axes
 * into estimateExtent and the bounds out of it. The plane basis, list growth and tail edge are
 * called directly, without a scene.
 */
#include "applications/alignment/extent/sparse_point_extent.h"

#include "applications/document/component/input_record_table.h"
#include "applications/imaging/camera/testing/fake_camera_image_inputs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace vm {
namespace {

struct ExtentPoint {
    double x, y, z;
    std::uint32_t flags = 0;
    bool observed = true;
};

// Cameras with identity rotation at the given centres (images 1000 x 1000,
// focal `focal`); every observed point is seen by every camera.
struct ExtentScene {
    Holder<IComponent> component;
    Holder<testing::FakeSfmPipeline> frontEnd;

    // The component is created with its final counts and its arrays are filled in place
    // afterwards, so the observation total has to equal the number of entries the last loop
    // writes. Six cameras and 20 observed points, for instance, need 120. A failing call ends the
    // build with its HRESULT.
    HRESULT build(const std::vector<Vector3>& centres, const std::vector<ExtentPoint>& points, double focal = 1.0,
                  bool missingInput = false)
    {
        Holder<IInputRecordTable> table;
        VM_RETURN_IF_FAILED(createInputRecordTable(table.put()));
        std::uint64_t observations = 0;
        for (const ExtentPoint& p : points)
            observations += p.observed ? centres.size() : 0;
        VM_RETURN_IF_FAILED(
            createComponent(GUID{}, 0x101, centres.size(), points.size(), 0, observations, table.get(), component.put()));
        VM_RETURN_IF_FAILED((createObject<testing::FakeSfmPipeline, testing::FakeSfmPipeline>(frontEnd.put())));
        for (std::size_t i = 0; i < centres.size(); ++i) {
            CameraRecord record{};
            record.rotation = Matrix3::identity();
            // With the identity as rotation, a camera centred at C has the translation -C.
            record.translation = {-centres[i].x, -centres[i].y, -centres[i].z};
            record.intrinsics = {focal, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
            // With the offset, six cameras name inputs 100 to 105 while the front end holds only
            // six, so looking one up fails.
            record.inputIndex = static_cast<std::uint32_t>(i + (missingInput ? 100 : 0));
            setCalibrationGroup(record, kNoCameraGroup);
            record.distortionGroup = kNoCameraGroup;
            VM_RETURN_IF_FAILED(component->setCamera(static_cast<std::uint32_t>(i), record));
            VM_RETURN_IF_FAILED(frontEnd->addInput(u"image", 1000, 1000));
        }
        TrackPoint* stored = nullptr;
        std::int32_t count = 0;
        VM_RETURN_IF_FAILED(component->getPoints(&stored, &count));
        PointObservation* obs = nullptr;
        std::int32_t obsCount = 0;
        VM_RETURN_IF_FAILED(component->getObservations(&obs, &obsCount));
        for (std::size_t i = 0; i < points.size(); ++i) {
            const ExtentPoint& p = points[i];
            const std::uint32_t n = p.observed ? static_cast<std::uint32_t>(centres.size()) : 0;
            // The record points at its own run inside the shared observation array, so obs must be
            // read before the inner loop moves it on. An unobserved point gets count 0 and a null
            // pointer and takes no entry.
            stored[i] = TrackPoint{{p.x, p.y, p.z, 1.0}, 0, p.flags, n, -1, n ? obs : nullptr};
            for (std::uint32_t c = 0; c < n; ++c)
                *obs++ = PointObservation{c, static_cast<std::uint32_t>(i), 0.0f, 0.0f};
        }
        return S_OK;
    }

    Holder<IPointExtent> extent()
    {
        Holder<IPointExtent> made;
        EXPECT_EQ(createSparsePointExtent(made.put(), frontEnd.get(), component.get()), S_OK);
        return made;
    }
};

std::vector<Vector3> ringOfCameras(double cx, double cy, double radius, double height)
{
    std::vector<Vector3> centres;
    for (int i = 0; i < 6; ++i) {
        const double a = i * 2.0 * 3.14159265358979 / 6.0;
        centres.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a), height});
    }
    return centres;
}

// Uniform points in [x0, x0 + sx] x [y0, y0 + sy] x [z0, z0 + sz].
std::vector<ExtentPoint> boxOfPoints(int n, double x0, double sx, double y0, double sy, double z0, double sz)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<ExtentPoint> points;
    for (int i = 0; i < n; ++i)
        points.push_back({x0 + sx * unit(random), y0 + sy * unit(random), z0 + sz * unit(random)});
    return points;
}

// Arguments for one estimateExtent call. The axes are read when the call is told they are given
// and overwritten when they are to be estimated. In the bounds, index 0 belongs to axis X, 1 to
// axis Y and 2 to up.
struct Box {
    double up[3] = {0.0, 0.0, 1.0};
    double axisX[3] = {1.0, 0.0, 0.0};
    double axisY[3] = {0.0, 1.0, 0.0};
    double minimum[3] = {};
    double maximum[3] = {};
};

TEST(SparsePointExtent, PlaneBasisFollowsTheLargerComponent)
{
    struct Case {
        Vector3 n, u, v;
    };
    // In each row u x v points along n; in the first, (0, 0, -1) x (0, 1, 0) = (1, 0, 0). The last
    // n has length 2, yet u and v are still expected at unit length.
    const Case cases[] = {
        {{1.0, 0.0, 0.0}, {0.0, 0.0, -1.0}, {0.0, 1.0, 0.0}},
        {{0.0, 1.0, 0.0}, {1.0, 0.0, 0.0}, {0.0, 0.0, -1.0}},
        {{0.0, 0.0, 2.0}, {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}},
    };
    for (const Case& c : cases) {
        PlaneBasis basis;
        planeBasis(c.n, basis);
        EXPECT_NEAR(basis.u.x, c.u.x, 1e-12);
        EXPECT_NEAR(basis.u.y, c.u.y, 1e-12);
        EXPECT_NEAR(basis.u.z, c.u.z, 1e-12);
        EXPECT_NEAR(basis.v.x, c.v.x, 1e-12);
        EXPECT_NEAR(basis.v.y, c.v.y, 1e-12);
        EXPECT_NEAR(basis.v.z, c.v.z, 1e-12);
        EXPECT_EQ(basis.n.z, c.n.z) << "n is kept as given";
    }
}

TEST(SparsePointExtent, CandidateListDoublesFromFourAndKeepsItsContents)
{
    CandidateList list;
    ASSERT_EQ(growCandidateList(list, 1), S_OK);
    EXPECT_EQ(list.items.size(), 4u);
    for (std::uint32_t i = 0; i < 4; ++i)
        list.items[list.count++] = i * 3;
    ASSERT_EQ(growCandidateList(list, 9), S_OK);
    EXPECT_EQ(list.items.size(), 16u);
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(list.items[i], i * 3);
    // The largest power of two in 64 bits is 2^63, so no doubled capacity reaches 2^64 - 1 and the
    // request has to be refused.
    EXPECT_EQ(growCandidateList(list, ~0ull), E_OUTOFMEMORY);
    EXPECT_EQ(list.items.size(), 16u) << "a failed growth keeps the old list";
    EXPECT_EQ(list.items[3], 9u);
}

TEST(SparsePointExtent, CreationChecksItsArguments)
{
    ExtentScene scene;
    ASSERT_EQ(scene.build(ringOfCameras(0, 0, 10, 5), boxOfPoints(10, 0, 1, 0, 1, 0, 1)), S_OK);
    Holder<IPointExtent> extent;
    EXPECT_EQ(createSparsePointExtent(nullptr, scene.frontEnd.get(), scene.component.get()), E_POINTER);
    EXPECT_EQ(createSparsePointExtent(extent.put(), nullptr, scene.component.get()), E_INVALIDARG);
    EXPECT_EQ(createSparsePointExtent(extent.put(), scene.frontEnd.get(), nullptr), E_INVALIDARG);
    EXPECT_FALSE(extent);
    extent = scene.extent();
    ASSERT_TRUE(extent);
    Holder<IPointExtent> again;
    EXPECT_EQ(extent.queryTo(again), S_OK);
}

TEST(SparsePointExtent, GivenAxesBoundTheBoxWithItsMargins)
{
    ExtentScene scene;
    std::vector<ExtentPoint> points = boxOfPoints(2000, 100, 10, 200, 5, 0, 3);
    // A point flagged as removed and one seen only from very far away stay
    // out of the bounds.
    points.push_back({5000.0, 5000.0, 5000.0, 0x2});
    // This point is about 3100 units from the ring's centre, against some 20 for the block's
    // points, which puts its scale far above four times the median.
    points.push_back({-3000.0, 200.0, 1.0});
    ASSERT_EQ(scene.build(ringOfCameras(105, 202.5, 15, 8), points), S_OK);
    Holder<IPointExtent> extent = scene.extent();
    Box box;
    ASSERT_EQ(extent->estimateExtent(box.up, box.axisX, box.axisY, true, box.minimum, box.maximum), S_OK);
    EXPECT_EQ(box.axisX[0], 1.0) << "given axes are used unchanged";
    EXPECT_EQ(box.axisY[1], 1.0);
    const double lo[3] = {100, 200, 0}, size[3] = {10, 5, 3};
    // Each bound has to lie outside the filled block, but by less than a fifth of its size: on x
    // the minimum falls between 98 and 100 and the maximum between 110 and 112.
    for (int a = 0; a < 3; ++a) {
        SCOPED_TRACE(a);
        EXPECT_LT(box.minimum[a], lo[a]);
        EXPECT_GT(box.maximum[a], lo[a] + size[a]);
        EXPECT_GT(box.minimum[a], lo[a] - 0.2 * size[a]);
        EXPECT_LT(box.maximum[a], lo[a] + 1.2 * size[a]);
    }
    // The up axis takes half the lower margin of the horizontal ones.
    EXPECT_LT(0.0 - box.minimum[2], box.maximum[2] - 3.0);
}

TEST(SparsePointExtent, FewPointsKeepTheirOwnLowerBound)
{
    // With too few points for a tail the lower bound is the smallest
    // projection, not the frame's origin.
    ExtentScene scene;
    const std::vector<ExtentPoint> points = {
        {100, 200, 10}, {102, 201, 10.5}, {105, 203, 11}, {108, 202, 10.2}, {110, 204, 11.5}};
    ASSERT_EQ(scene.build(ringOfCameras(105, 202, 20, 30), points), S_OK);
    Holder<IPointExtent> extent = scene.extent();
    Box box;
    ASSERT_EQ(extent->estimateExtent(box.up, box.axisX, box.axisY, true, box.minimum, box.maximum), S_OK);
    // The smallest coordinates are 100, 200 and 10, so a bound left at the origin would fail these
    // limits, while a small margin below the points is still accepted.
    EXPECT_GT(box.minimum[0], 95.0);
    EXPECT_LE(box.minimum[0], 100.0);
    EXPECT_GT(box.minimum[1], 195.0);
    EXPECT_GT(box.minimum[2], 9.0);
    for (int a = 0; a < 3; ++a)
        EXPECT_LT(box.minimum[a], box.maximum[a]);
}

TEST(SparsePointExtent, EstimatedAxesFollowTheLongerSpreadAndAreRightHanded)
{
    // A long thin box along (1, 1, 0).
    std::vector<ExtentPoint> points;
    std::mt19937 random(3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 800; ++i) {
        // s runs from 0 to 20 along the diagonal and t from 0 to 2 across it, so the direction of
        // the larger spread is known in advance.
        const double s = 20.0 * unit(random), t = 2.0 * unit(random);
        points.push_back({s * 0.7071 - t * 0.7071, s * 0.7071 + t * 0.7071, unit(random)});
    }
    ExtentScene scene;
    ASSERT_EQ(scene.build(ringOfCameras(7, 7, 15, 10), points), S_OK);
    Holder<IPointExtent> extent = scene.extent();
    Box box;
    ASSERT_EQ(extent->estimateExtent(box.up, box.axisX, box.axisY, false, box.minimum, box.maximum), S_OK);
    const Vector3 x{box.axisX[0], box.axisX[1], box.axisX[2]}, y{box.axisY[0], box.axisY[1], box.axisY[2]};
    // A principal axis has no preferred sign, so its dot product with the diagonal is compared by
    // magnitude. The (1, 0, 0) that Box starts with would give 0.7071 and fail, so passing shows
    // that the axis was really estimated.
    EXPECT_NEAR(std::abs(x.x * 0.7071 + x.y * 0.7071), 1.0, 0.01);
    EXPECT_NEAR(x.x * x.x + x.y * x.y + x.z * x.z, 1.0, 1e-9);
    EXPECT_NEAR(y.x * y.x + y.y * y.y + y.z * y.z, 1.0, 1e-9);
    EXPECT_NEAR(x.x * y.x + x.y * y.y + x.z * y.z, 0.0, 1e-9);
    EXPECT_GT(x.x * y.y - x.y * y.x, 0.0) << "(X x Y) . up > 0";
    EXPECT_GT(box.maximum[0] - box.minimum[0], 18.0);
    EXPECT_LT(box.maximum[1] - box.minimum[1], 4.0);
}

TEST(SparsePointExtent, FailuresAndDamagedRecords)
{
    {
        ExtentScene scene;
        ASSERT_EQ(scene.build(ringOfCameras(0, 0, 10, 5), {}), S_OK);
        Box box;
        EXPECT_EQ(scene.extent()->estimateExtent(box.up, box.axisX, box.axisY, true, box.minimum, box.maximum),
                  E_FAIL);
        // Without points the bounds come back as an inverted box, minimum above maximum, in place
        // of the zeros Box starts with.
        EXPECT_EQ(box.minimum[0], 1e10);
        EXPECT_EQ(box.maximum[2], -1e10);
    }
    {
        ExtentScene scene;
        std::vector<ExtentPoint> points = boxOfPoints(20, 0, 1, 0, 1, 0, 1);
        points[4].observed = false;
        ASSERT_EQ(scene.build(ringOfCameras(0, 0, 10, 5), points), S_OK);
        Box box;
        EXPECT_EQ(scene.extent()->estimateExtent(box.up, box.axisX, box.axisY, true, box.minimum, box.maximum),
                  E_UNEXPECTED)
            << "a point without observations";
    }
    {
        ExtentScene scene;
        ASSERT_EQ(scene.build(ringOfCameras(0, 0, 10, 5), boxOfPoints(20, 0, 1, 0, 1, 0, 1), 1.0, true), S_OK);
        Box box;
        EXPECT_EQ(scene.extent()->estimateExtent(box.up, box.axisX, box.axisY, true, box.minimum, box.maximum),
                  E_INVALIDARG)
            << "the front end's answer for an unknown input";
    }
    {
        // A focal of 0 from a damaged file: the scales stay finite and the
        // points are kept.
        ExtentScene scene;
        ASSERT_EQ(scene.build(ringOfCameras(5, 5, 10, 5), boxOfPoints(200, 0, 10, 0, 10, 0, 1), 0.0), S_OK);
        Box box;
        ASSERT_EQ(scene.extent()->estimateExtent(box.up, box.axisX, box.axisY, true, box.minimum, box.maximum),
                  S_OK);
        // The block spans 0 to 10 on x, so limits of 1 and 9 demand a box that covers nearly its
        // whole width.
        EXPECT_LT(box.minimum[0], 1.0);
        EXPECT_GT(box.maximum[0], 9.0);
    }
}

TEST(SparsePointExtent, TailEdgeFindsWhereTheDensityRises)
{
    // A thin fringe of scattered values below a dense block from 10 on.
    std::vector<float> v;
    // Fringe values lie 0.9 apart, from 0 to 8.1, so a window of 0.2 holds at most one of them; in
    // the block, at a spacing of 0.0025, it holds about 80.
    for (int i = 0; i < 10; ++i)
        v.push_back(static_cast<float>(i) * 0.9f);
    for (int i = 0; i < 400; ++i)
        v.push_back(10.0f + i * 0.0025f);
    // Descending input makes the result depend on the function's own sorting.
    std::vector<float> reversed(v.rbegin(), v.rend());
    const float edge = findTailEdge(reversed.data(), reversed.size(), 0.2);
    // No value lies between 8.1 and 10, so an edge within these limits is one of the first values
    // of the block.
    EXPECT_GE(edge, 9.0f);
    EXPECT_LE(edge, 10.2f);
    // The shortest list allowed: with one value and no width, the answer is that value.
    float one = 3.0f;
    EXPECT_EQ(findTailEdge(&one, 1, 0.0), 3.0f);
}

} // namespace
} // namespace vm
