/*
 * Checks how per-camera point lists are built from a component, how they invert into per-point
 * camera lists, and how cameras are then tested against a box or grouped into batches.
 * makeComponent turns a few PointSpec rows into a component, the lists are created from it, and
 * read gathers their arrays for comparison. The inversion and region tests pass those lists on to
 * the next stage, so a wrong run would show up there too. The batch test needs no component and
 * works on a camera array filled by hand.
 */
#include "applications/mvs/depthmaps/point_visibility_lists.h"

#include "applications/core/streams/memory_stream.h"
#include "applications/document/component/component.h"
#include "applications/document/component/input_record_table.h"
#include "applications/mvs/depthmaps/tie_point_depth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vm {
namespace {

// One input row. The position is homogeneous, so {2, 4, 6, 2} stands for (1, 2, 3), and the
// cameras are written as observations in the order given.
struct PointSpec {
    double x, y, z, w;
    bool invalid;
    std::vector<std::uint32_t> cameras;
};

// Gives each point the next stretch of one shared observation array: camera lists of 1, 2 and 2
// entries start at 0, 1 and 3. Failures use EXPECT because ASSERT cannot be used in a function
// that returns a value.
Holder<IComponent> makeComponent(std::uint32_t cameras, const std::vector<PointSpec>& specs)
{
    // Summed before creation because the component is told its observation count up front; the
    // loop below writes exactly that many.
    std::uint64_t observationCount = 0;
    for (const PointSpec& s : specs)
        observationCount += s.cameras.size();
    Holder<IInputRecordTable> table;
    EXPECT_EQ(S_OK, createInputRecordTable(table.put()));
    Holder<IComponent> component;
    EXPECT_EQ(S_OK, createComponent(GUID{}, 0x102, cameras, specs.size(), 0, observationCount, table.get(),
                                    component.put()));
    PointObservation* observations = nullptr;
    TrackPoint* points = nullptr;
    std::int32_t count = 0;
    EXPECT_EQ(S_OK, component->getObservations(&observations, &count));
    EXPECT_EQ(S_OK, component->getPoints(&points, &count));
    std::uint64_t next = 0;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        points[i] = TrackPoint{};
        points[i].position[0] = specs[i].x;
        points[i].position[1] = specs[i].y;
        points[i].position[2] = specs[i].z;
        points[i].position[3] = specs[i].w;
        points[i].pointFlags = specs[i].invalid ? 2u : 0u;
        points[i].referenceIndex = -1;
        points[i].observationCount = static_cast<std::uint32_t>(specs[i].cameras.size());
        // A point without cameras gets a count of 0 and shares its start with the point after it.
        points[i].observations = observations + next;
        for (std::uint32_t c : specs[i].cameras)
            observations[next++] = PointObservation{c, 0, 0.0f, 0.0f};
    }
    return component;
}

struct Lists {
    const TiePoint* points = nullptr;
    std::uint32_t pointCount = 0;
    const std::uint32_t* indices = nullptr;
    std::uint64_t indexCount = 0;
    const TiePointObservations* records = nullptr;
    std::uint32_t recordCount = 0;
};

// Collects raw pointers only, so the list object has to stay alive while the result is used.
Lists read(IPointListsView* lists)
{
    Lists l;
    EXPECT_EQ(S_OK, lists->GetPoints(&l.points, &l.pointCount));
    EXPECT_EQ(S_OK, lists->GetIndices(&l.indices, &l.indexCount));
    EXPECT_EQ(S_OK, lists->GetCameraRecords(&l.records, &l.recordCount));
    return l;
}

// The invalid middle point is dropped and the later one moves up, so input point 2 becomes list
// point 1. The first point also shows the division by w: (2, 4, 6, 2) comes out as (1, 2, 3, 1).
TEST(PointVisibilityListsTest, ValidPointsAndCameraRunsInPointOrder)
{
    // Camera 2 observes no valid point.
    const Holder<IComponent> component = makeComponent(
        3, {{2, 4, 6, 2, false, {0}}, {9, 9, 9, 1, true, {0, 1}}, {1, 0, 0, 1, false, {1, 0}}});
    Holder<IPointVisibilityLists> lists;
    ASSERT_EQ(S_OK, createPointVisibilityLists(lists.put(), component.get()));
    const Lists l = read(lists.get());
    ASSERT_EQ(2u, l.pointCount);
    EXPECT_EQ(1.0f, l.points[0].x);
    EXPECT_EQ(2.0f, l.points[0].y);
    EXPECT_EQ(3.0f, l.points[0].z);
    EXPECT_EQ(1.0f, l.points[0].w);
    ASSERT_EQ(3u, l.recordCount);
    // The last two numbers of a record are the start and length of its run in the indices. Camera
    // 0 has 2 entries from 0 and camera 1 has 1 from 2; camera 2 keeps an empty run at 3, so
    // records still match cameras by position.
    const TiePointObservations expected[3] = {{0, 0, 0, 2}, {1, 1, 2, 1}, {2, 2, 3, 0}};
    for (int j = 0; j < 3; ++j)
        EXPECT_EQ(0, std::memcmp(&expected[j], &l.records[j], sizeof expected[j])) << j;
    ASSERT_EQ(3u, l.indexCount);
    EXPECT_EQ((std::vector<std::uint32_t>{0, 1, 1}), std::vector<std::uint32_t>(l.indices, l.indices + 3));

    Holder<IImageByteSize> cost;
    ASSERT_EQ(S_OK, lists->QueryInterface(iidOf<IImageByteSize>(), reinterpret_cast<void**>(cost.put())));
    // Two points, three records and three indices: 32 + 48 + 12 = 92 bytes, with no header
    // counted.
    EXPECT_EQ(16u * 2 + 16u * 3 + 4u * 3, cost->getByteSize());

    Holder<IStream> stream;
    ASSERT_EQ(S_OK, createPagedMemoryStream(stream.put()));
    ASSERT_EQ(S_OK, lists->Save(stream.get()));
    std::uint64_t size = 0;
    // A zero move from the current position returns the position, which after Save is the number
    // of bytes written.
    ASSERT_EQ(S_OK, stream->Seek(0, 1, &size));
    // An 8-byte head, then 8 bytes ahead of each of the three arrays: 124 in all.
    EXPECT_EQ(8u + 8 + 32 + 8 + 48 + 8 + 12, size);
    ASSERT_EQ(S_OK, stream->Seek(0, 0, nullptr));
    std::uint32_t head[2] = {};
    std::uint32_t read = 0;
    ASSERT_EQ(S_OK, stream->Read(head, 8, &read));
    EXPECT_EQ(0x00555354u, head[0]);
    EXPECT_EQ(1u, head[1]);
}

// The scale applies before the translation: x = 2 * 1 + 1 = 3, whereas the other order would give
// 4.
TEST(PointVisibilityListsTest, PointsGoThroughTheInversePose)
{
    const Holder<IComponent> component = makeComponent(1, {{1, 2, 3, 1, false, {0}}});
    SimilarityTransform pose = SimilarityTransform::identity();
    pose.scale = 2.0;
    pose.translation = {1, 0, 0};
    Holder<IPointVisibilityLists> lists;
    // A null pose is refused, not taken as the identity.
    EXPECT_EQ(E_INVALIDARG, createPointVisibilityListsInFrame(lists.put(), component.get(), nullptr));
    ASSERT_EQ(S_OK, createPointVisibilityListsInFrame(lists.put(), component.get(), &pose));
    // With the identity component transform the point is put through the
    // pose: 2 x + (1, 0, 0).
    const Lists l = read(lists.get());
    ASSERT_EQ(1u, l.pointCount);
    EXPECT_FLOAT_EQ(3.0f, l.points[0].x);
    EXPECT_FLOAT_EQ(4.0f, l.points[0].y);
    EXPECT_FLOAT_EQ(6.0f, l.points[0].z);
}

// Point 2 names its cameras as {1, 0} but gets them back as 0, 1, because the inversion walks the
// records in order. Point 1 has no camera and keeps an entry with count 0.
TEST(PointCameraListsTest, InvertsTheRunsInRecordOrder)
{
    const Holder<IComponent> component =
        makeComponent(2, {{0, 0, 0, 1, false, {0}}, {1, 0, 0, 1, false, {}}, {2, 0, 0, 1, false, {1, 0}}});
    Holder<IPointVisibilityLists> lists;
    ASSERT_EQ(S_OK, createPointVisibilityLists(lists.put(), component.get()));
    Holder<IPointCameraLists> inverse;
    ASSERT_EQ(S_OK, createPointCameraLists(inverse.put(), lists.get()));
    EXPECT_EQ(E_NOTIMPL, inverse->GetReserved());
    const PointCameraArrays& a = *inverse->GetPointCameras();
    ASSERT_EQ(3u, a.entries.size());
    EXPECT_EQ(0u, a.entries[0].first);
    EXPECT_EQ(1u, a.entries[0].count);
    EXPECT_EQ(1u, a.entries[1].first);
    EXPECT_EQ(0u, a.entries[1].count);
    EXPECT_EQ(1u, a.entries[2].first);
    EXPECT_EQ(2u, a.entries[2].count);
    // Three observations and one closing 0xFFFFFFFF, which belongs to no entry's run.
    ASSERT_EQ(4u, a.cameras.size());
    EXPECT_EQ((std::vector<std::uint32_t>{0, 0, 1, 0xFFFFFFFFu}),
              std::vector<std::uint32_t>(a.cameras.data(), a.cameras.data() + 4));
    EXPECT_EQ(3u, read(inverse.get()).pointCount);
    // Keep this after the last use of a, which refers to arrays reached through inverse, as the
    // call is handed that holder's slot.
    EXPECT_EQ(E_INVALIDARG, createPointCameraLists(inverse.put(), nullptr));
}

TEST(CameraVisibilityTest, RegionTestIsStrictAndChecksTheRecord)
{
    // Camera 0 sees a point on the box face; camera 1 one inside.
    const Holder<IComponent> component =
        makeComponent(2, {{1.0, 0, 0, 1, false, {0}}, {0.5, 0.5, -0.5, 1, false, {1}}});
    Holder<IPointVisibilityLists> lists;
    ASSERT_EQ(S_OK, createPointVisibilityLists(lists.put(), component.get()));
    // Centre, rotation and half extents: the faces lie at -1 and 1 on each axis, so x = 1.0 is on
    // a face and does not count as inside.
    const CameraRegionBox box{{0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 1, 1}};
    bool sees = true;
    EXPECT_EQ(S_OK, cameraSeesRegion(0, box, lists.get(), &sees));
    EXPECT_FALSE(sees);
    EXPECT_EQ(S_OK, cameraSeesRegion(1, box, lists.get(), &sees));
    EXPECT_TRUE(sees);
    // A turned box: the axes are rows of the rotation.
    const CameraRegionBox turned{{0, 0, 0}, {0, 1, 0, 1, 0, 0, 0, 0, 1}, {0.6f, 0.2f, 1}};
    // Along the second turned axis the point lies at 0.5, beyond the half extent of 0.2.
    EXPECT_EQ(S_OK, cameraSeesRegion(1, turned, lists.get(), &sees));
    EXPECT_FALSE(sees);
    // Only records 0 and 1 exist.
    EXPECT_EQ(E_FAIL, cameraSeesRegion(2, box, lists.get(), &sees));

    TiePoint point{0, 0, 0, 1};
    const std::uint32_t index = 0;
    // Record 1 holds 5 where its position would require 1, so the lookup fails although its only
    // point sits at the centre of the box.
    const TiePointObservations records[2] = {{0, 0, 0, 1}, {1, 5, 0, 1}};
    const TiePointTrack track{0, 1};
    const std::uint32_t image = 0;
    TiePointArrays arrays{&point, 1, &index, 1, records, 2, &track, &image, 1};
    Holder<IPointCameraLists> source;
    ASSERT_EQ(S_OK, createTiePointSource(source.put(), arrays));
    EXPECT_EQ(E_FAIL, cameraSeesRegion(1, box, source.get(), &sees));
}

// Cameras 0, 2, 3 and 6 are enabled. Each call replaces the batch and moves position to where the
// next call resumes.
TEST(CameraVisibilityTest, BatchesFitTheBudgetAndSkipDisabledCameras)
{
    MvsCameraArray cameras;
    MvsCamera camera;
    std::memset(&camera, 0, sizeof camera);
    camera.windowWidth = 1000;
    camera.windowHeight = 1000;
    const std::uint8_t enabled[] = {1, 0, 1, 1, 0, 0, 1};
    for (std::uint8_t e : enabled) {
        camera.selection.imageMeshing = e;
        ASSERT_EQ(S_OK, appendMvsCamera(&cameras, camera));
    }
    GrowableArray<std::uint32_t> batch;
    std::uint64_t position = 0;
    // A zero budget selects nothing and leaves position in place.
    ASSERT_EQ(S_OK, selectCameraBatch(0.0f, cameras, &position, batch));
    EXPECT_EQ(0u, batch.size());
    EXPECT_EQ(0u, position);
    ASSERT_EQ(S_OK, selectCameraBatch(20.0f, cameras, &position, batch));
    EXPECT_EQ((std::vector<std::uint32_t>{0, 2}), std::vector<std::uint32_t>(batch.data(), batch.data() + batch.size()));
    EXPECT_EQ(3u, position);
    // Two equal cameras fit in 20 and a third does not, so one costs well over 1. A positive
    // budget still yields one camera, which lets a caller's loop advance.
    ASSERT_EQ(S_OK, selectCameraBatch(1.0f, cameras, &position, batch));
    EXPECT_EQ((std::vector<std::uint32_t>{3}), std::vector<std::uint32_t>(batch.data(), batch.data() + batch.size()));
    EXPECT_EQ(6u, position); // past the two disabled cameras
    ASSERT_EQ(S_OK, selectCameraBatch(100.0f, cameras, &position, batch));
    EXPECT_EQ(1u, batch.size());
    EXPECT_EQ(7u, position);
    releaseMvsCameraArray(&cameras);
}

} // namespace
} // namespace vm
