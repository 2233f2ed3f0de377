/*
 * Checks the camera selection geometry without a tool or a view: records are placed by hand,
 * projected with simple matrices and tested against lassos and rectangles. The lasso tests fold
 * fan triangles into a cache, whose inside list is then read out as ids. The last test covers the
 * step before that, filling the records from a component and its inputs.
 */
#include "applications/app/jobs/selection/camera_selection_passes.h"

#include "applications/app/project/tests/three_camera_component.h"
#include "applications/imaging/input/testing/fake_image_input.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace vm {
namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// With the identity matrix x and y are the pixel position, and z alone decides whether the centre
// is in front. The default z of 0 just counts as in front.
CameraCentreRecord at(float x, float y, std::uint32_t id, float z = 0.0f)
{
    CameraCentreRecord record;
    record.x = x;
    record.y = y;
    record.z = z;
    record.id = id;
    return record;
}

// The lasso over `polygon`, folded the way the tool folds it: one fan
// triangle per point from the third on.
std::vector<std::uint32_t> lassoIds(std::vector<CameraCentreRecord> cameras, const std::vector<SelectionPoint>& polygon,
                                    const float* projection = kIdentity)
{
    CameraLassoCache cache;
    cache.cameras = std::move(cameras);
    for (std::size_t i = 2; i < polygon.size(); ++i) {
        FanTriangle triangle;
        // A degenerate triangle is skipped, not treated as an error: it has no area, so leaving it
        // out does not change the parity of any point.
        if (makeFanTriangle(polygon[0], polygon[i - 1], polygon[i], triangle))
            foldFanTriangle(cache, projection, triangle);
    }
    EXPECT_EQ(collectInsideIds(cache), S_OK);
    return cache.ids;
}

std::vector<std::uint32_t> sorted(std::vector<std::uint32_t> ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST(CameraLassoFan, CountsAPointOnAFanLineOnceWhicheverWayTheLassoRuns)
{
    // A square drawn as four points: the diagonal from the anchor (0, 0)
    // to (10, 10) is the line the two fan triangles share.
    const std::vector<SelectionPoint> clockwise = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    std::vector<SelectionPoint> counter(clockwise.rbegin(), clockwise.rend());
    const std::vector<SelectionPoint>& ccw = counter;
    // Reversing gives (0, 10), (10, 10), (10, 0), (0, 0); moving the last to the front makes (0,
    // 0) the anchor again. Both runs then share the same diagonal, which another anchor could
    // change.
    std::rotate(counter.begin(), counter.end() - 1, counter.end());
    // Camera 1 lies on the diagonal and would drop out if both triangles counted it. Cameras 2 and
    // 3 lie in one triangle each, 4 and 5 just outside the right and left sides.
    const std::vector<CameraCentreRecord> cameras = {at(5, 5, 1), at(2, 7, 2), at(7, 2, 3), at(12, 5, 4), at(-1, 5, 5)};
    for (const std::vector<SelectionPoint>* polygon : {&clockwise, &ccw})
        EXPECT_EQ(sorted(lassoIds(cameras, *polygon)), (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST(CameraLassoFan, SelfCrossingLassoSelectsByTheEvenOddRule)
{
    // A five-pointed star drawn in one stroke: its centre pentagon is
    // enclosed twice and stays out; the tips are in.
    std::vector<SelectionPoint> star;
    for (int k = 0; k < 5; ++k) {
        // Steps of 144 degrees join every second tip, which makes the outline cross itself. The
        // first tip is at (0, -100), the top of the view as y runs down.
        const double angle = -M_PI / 2 + k * 4 * M_PI / 5;
        star.push_back({static_cast<float>(100 * std::cos(angle)), static_cast<float>(100 * std::sin(angle))});
    }
    // The centre has even cover. (0, -80) is within the top tip, and (0, 95) lies below the two
    // lower tips, whose y is about 81.
    const std::vector<CameraCentreRecord> cameras = {at(0, 0, 1), at(0, -80, 2), at(0, 95, 3)};
    EXPECT_EQ(lassoIds(cameras, star), std::vector<std::uint32_t>{2});
}

TEST(CameraLassoFan, DegenerateTrianglesAndShortLassosHoldNothing)
{
    FanTriangle triangle;
    EXPECT_FALSE(makeFanTriangle({0, 0}, {5, 5}, {10, 10}, triangle));
    // Two points never enter the folding loop, so this reads out an untouched cache; the three
    // collinear points below enter it once but make no triangle.
    EXPECT_TRUE(lassoIds({at(1, 1, 1)}, {{0, 0}, {5, 5}}).empty());
    EXPECT_TRUE(lassoIds({at(5, 5, 1)}, {{0, 0}, {5, 5}, {10, 10}}).empty());
}

TEST(CameraLassoFan, InsideListGivesTheNewestEntryFirstAndClears)
{
    CameraLassoCache cache;
    // (8, 1) lies only in the lower triangle and (1, 8) only in the upper one. Folding the lower
    // first puts 9 in the list, then 7 goes in front of it.
    cache.cameras = {at(1, 8, 7), at(8, 1, 9)};
    FanTriangle lower, upper;
    ASSERT_TRUE(makeFanTriangle({0, 0}, {10, 0}, {10, 10}, lower));
    ASSERT_TRUE(makeFanTriangle({0, 0}, {10, 10}, {0, 10}, upper));
    foldFanTriangle(cache, kIdentity, lower);
    foldFanTriangle(cache, kIdentity, upper);
    ASSERT_EQ(collectInsideIds(cache), S_OK);
    EXPECT_EQ(cache.ids, (std::vector<std::uint32_t>{7, 9}));
    // Folding a triangle again takes its camera out.
    foldFanTriangle(cache, kIdentity, lower);
    ASSERT_EQ(collectInsideIds(cache), S_OK);
    // The list of ids is replaced by each collection, not added to: the earlier 7 and 9 are gone.
    EXPECT_EQ(cache.ids, std::vector<std::uint32_t>{7});
    clearInsideList(cache);
    EXPECT_EQ(cache.head, kNoCameraRecord);
    // This is the record of camera 7, the last one inside. Its own mark has to go along with the
    // list head, since folding relies on both.
    EXPECT_EQ(cache.cameras[0].inside, 0u);
    ASSERT_EQ(collectInsideIds(cache), S_OK);
    EXPECT_TRUE(cache.ids.empty());
}

TEST(CameraProjection, OnlyCentresInFrontCount)
{
    // z goes to clip z: the centre at z = -1 is behind, NaN fails too.
    float sx = 0, sy = 0;
    EXPECT_TRUE(projectCameraCentre(kIdentity, at(3, 4, 1, 0.0f), sx, sy));
    EXPECT_FLOAT_EQ(sx, 3.0f);
    EXPECT_FLOAT_EQ(sy, 4.0f);
    EXPECT_FALSE(projectCameraCentre(kIdentity, at(3, 4, 1, -1.0f), sx, sy));
    EXPECT_FALSE(projectCameraCentre(kIdentity, at(3, 4, 1, std::numeric_limits<float>::quiet_NaN()), sx, sy));
    // w = 2 divides the pixel position.
    const float halve[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2};
    // The translation row yields w = 2 whatever the centre, so x = 3 becomes 1.5.
    EXPECT_TRUE(projectCameraCentre(halve, at(3, 4, 1), sx, sy));
    EXPECT_FLOAT_EQ(sx, 1.5f);
    // Both cameras project to (5, 5) inside the square; only their depth tells them apart.
    EXPECT_EQ(lassoIds({at(5, 5, 1, -2.0f), at(5, 5, 2, 1.0f)}, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}),
              std::vector<std::uint32_t>{2});
}

TEST(CameraRectangle, BoundsAreInclusiveAndAZeroWidthRectangleSelectsItsColumn)
{
    // Cameras 1, 2 and 4 sit on a corner, the right edge and the bottom edge. Camera 3 misses the
    // right edge by 0.001, and camera 5 is in the middle but behind the view.
    const std::vector<CameraCentreRecord> cameras = {at(0, 0, 1), at(10, 5, 2), at(10.001f, 5, 3), at(5, 10, 4),
                                                     at(5, 5, 5, -1.0f)};
    std::vector<std::uint32_t> ids;
    const float box[4] = {0, 0, 10, 10};
    ASSERT_EQ(selectCamerasInRect(cameras, kIdentity, box, ids), S_OK);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 4}));
    // With x0 = x1 = 10 only an x of exactly 10 passes, which inclusive bounds allow. The ids of
    // the box are replaced.
    const float column[4] = {10, 0, 10, 10};
    ASSERT_EQ(selectCamerasInRect(cameras, kIdentity, column, ids), S_OK);
    EXPECT_EQ(ids, std::vector<std::uint32_t>{2});
}

// Answers a fake image for an input, with one input number that can be flagged as out of the
// camera cloud and one whose read is refused.
class FlaggedFrontEnd final : public testing::SfmPipelineStub<FlaggedFrontEnd> {
public:
    HRESULT getInput(std::uint32_t index, ISfmInput** out) override
    {
        if (index == failingIndex)
            return E_ACCESSDENIED;
        Holder<testing::FakeImageInput> input;
        VM_RETURN_IF_FAILED((createObject<testing::FakeImageInput, testing::FakeImageInput>(input.put(), u"x")));
        // Bit 0x1 is set as well, so the flag has to be tested with a mask; comparing the whole
        // value with it would let the input through.
        input->flags = index == hiddenIndex ? kInputNotInCameraCloud | 0x1u : 0u;
        *out = input.detach();
        return S_OK;
    }
    // The default matches none of the inputs 10 to 12, so nothing is hidden or refused until a
    // test says so.
    std::uint32_t hiddenIndex = 0xFFFFFFFFu;
    std::uint32_t failingIndex = 0xFFFFFFFFu;
};

TEST(CameraCentres, InputsLeftOutOfTheCloudAreNeverCachedAndAFailedReadKeepsWhatWasFilled)
{
    Holder<IComponent> component = makeThreeCameraComponent();
    Holder<FlaggedFrontEnd> frontEnd;
    ASSERT_EQ((createObject<FlaggedFrontEnd, FlaggedFrontEnd>(frontEnd.put())), S_OK);
    std::vector<CameraCentreRecord> records;
    frontEnd->hiddenIndex = 11;
    ASSERT_EQ(collectCameraCentres(component.get(), frontEnd.get(), records), S_OK);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].id, 10u);
    EXPECT_EQ(records[1].id, 12u);
    // Centres -R^T t: (i, 0, 5).
    EXPECT_FLOAT_EQ(records[1].x, 2.0f);
    EXPECT_FLOAT_EQ(records[1].z, 5.0f);
    EXPECT_FLOAT_EQ(records[1].w, 1.0f);

    frontEnd->hiddenIndex = 0xFFFFFFFFu;
    frontEnd->failingIndex = 12;
    EXPECT_EQ(collectCameraCentres(component.get(), frontEnd.get(), records), E_ACCESSDENIED);
    // Inputs 10 and 11 come before the refused 12. The records are not emptied on the error, so a
    // caller has to go by the result and not by the size.
    EXPECT_EQ(records.size(), 2u);
    EXPECT_EQ(collectCameraCentres(nullptr, frontEnd.get(), records), E_INVALIDARG);
    EXPECT_EQ(collectCameraCentres(component.get(), nullptr, records), E_INVALIDARG);
}

} // namespace
} // namespace vm
