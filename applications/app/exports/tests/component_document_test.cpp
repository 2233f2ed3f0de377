// The component document of the component-file writer: the exported
// cameras in export order with the points they observe.
#include "applications/app/exports/component_document.h"
#include "applications/core/streams/memory_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vm {
namespace {

// Four cameras (camera c at x = c, focal 1 + c) and four points: 0 seen by
// cameras 0, 1 and 2; 1 by 0; 2 only by 1; 3 by none.
Holder<IComponent> makeComponent()
{
    Holder<IInputRecordTable> table;
    // The checks here are EXPECT_ because a fatal ASSERT_ returns without a value, which does not
    // compile in a function that returns a Holder.
    EXPECT_EQ(S_OK, createInputRecordTable(table.put()));
    Holder<IComponent> component;
    // The counts are 4 cameras, 4 points, no reference points and 5 observations, and the arrays
    // filled below must match them exactly.
    EXPECT_EQ(S_OK, createComponent(GUID{}, 0x102, 4, 4, 0, 5, table.get(), component.put()));
    for (std::uint32_t c = 0; c < 4; ++c) {
        CameraRecord camera{};
        camera.rotation = Matrix3::identity();
        // With an identity rotation the centre is the negated translation, so -c puts camera c at
        // x = c.
        camera.translation = {-static_cast<double>(c), 0, 0};
        camera.intrinsics.focal = 1.0 + c;
        // The offset of 10 keeps the input index distinct from the camera index, so a check cannot
        // pass by mixing up the two.
        camera.inputIndex = 10 + c;
        EXPECT_EQ(S_OK, component->setCamera(c, camera));
    }
    TrackPoint* points = nullptr;
    PointObservation* observations = nullptr;
    std::int32_t n = 0;
    EXPECT_EQ(S_OK, component->getPoints(&points, &n));
    EXPECT_EQ(S_OK, component->getObservations(&observations, &n));
    // Each entry starts with camera index and feature index. The features 10 to 14 are unique, so
    // every observation can still be recognised after its camera is renumbered.
    const PointObservation obs[5] = {
        {0, 10, 0.1f, 0.2f}, {1, 11, 0.3f, 0.4f}, {2, 12, 0.5f, 0.25f}, {0, 13, 0, 0}, {1, 14, 0, 0}};
    std::memcpy(observations, obs, sizeof obs);
    const std::uint32_t counts[4] = {3, 1, 1, 0};
    std::uint32_t first = 0;
    for (int p = 0; p < 4; ++p) {
        points[p].position[0] = p;
        points[p].position[3] = 1;
        points[p].colour = 0x010101u * static_cast<std::uint32_t>(p + 1);
        points[p].observationCount = counts[p];
        points[p].referenceIndex = -1;
        // The points share one observation array as consecutive runs. Counts 3, 1, 1, 0 give
        // starts 0, 3, 4 and 5; point 3 therefore points one past the end, which is harmless only
        // because its count is 0.
        points[p].observations = observations + first;
        first += counts[p];
    }
    const double origin[3] = {100, 200, 300};
    component->setOrigin(origin);
    component->setFlags(0x20000 | 0x400);
    return component;
}

TEST(ComponentDocumentTest, TheExportedCamerasInExportOrderWithThePointsTheyObserve)
{
    Holder<IComponent> component = makeComponent();
    // Entries are source camera indices and their position is the new index: camera 2 becomes 0
    // and camera 0 becomes 1. The order is deliberately not ascending, so that an export in source
    // order would fail.
    const std::uint32_t order[] = {2, 0};
    Holder<IComponentDocument> document;
    ASSERT_EQ(S_OK, buildComponentDocument(component.get(), {}, 2, order, nullptr, document.put()));
    IComponent* built = document->GetComponent();
    ASSERT_EQ(2u, built->getCameraCount());
    CameraRecord camera{};
    ASSERT_EQ(S_OK, built->getCamera(0, &camera));
    // Source camera 2 comes first, with input index 10 + 2 and focal 1 + 2.
    EXPECT_EQ(12u, camera.inputIndex);
    EXPECT_EQ(3.0, camera.intrinsics.focal);
    ASSERT_EQ(S_OK, built->getCamera(1, &camera));
    EXPECT_EQ(10u, camera.inputIndex);
    TrackPoint* points = nullptr;
    std::int32_t count = 0;
    ASSERT_EQ(S_OK, built->getPoints(&points, &count));
    // Point 2 (seen only by camera 1) is left out; point 3 had no
    // observations and stays.
    ASSERT_EQ(3, count);
    // Point 0 had cameras 0, 1, 2 with features 10, 11, 12. Camera 1 drops out, 0 maps to 1 and 2
    // maps to 0, which leaves {1, 10}, {0, 12}: observations keep their source order and are not
    // sorted by new camera index.
    struct Expected {
        double x;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> observations; // camera, feature
    } expected[] = {{0, {{1, 10}, {0, 12}}}, {1, {{1, 13}}}, {3, {}}};
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(expected[p].x, points[p].position[0]);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
        for (std::uint32_t k = 0; k < points[p].observationCount; ++k)
            seen.emplace_back(points[p].observations[k].cameraIndex, points[p].observations[k].featureIndex);
        // Comparing whole vectors checks count, order and both indices at once; p names the
        // failing point.
        EXPECT_EQ(expected[p].observations, seen) << p;
    }
    // Flags (0x20000 | 0x400) and origin carry over from the source component unchanged.
    EXPECT_EQ(0x20400u, built->getFlags());
    EXPECT_EQ(300.0, built->getOrigin()[2]);

    Holder<IStream> stream;
    ASSERT_EQ(S_OK, createPagedMemoryStream(stream.put()));
    ASSERT_EQ(S_OK, document->Save(stream.get()));
    std::uint64_t size = 0;
    // Seeking to the end yields the stream length as the new position. Only that something was
    // written is checked, not its content.
    stream->Seek(0, STREAM_SEEK_END, &size);
    EXPECT_GT(size, 0u);
}

TEST(ComponentDocumentTest, ControlPointsKeepTheirObservationsOfExportedCameras)
{
    Holder<IInputRecordTable> table;
    ASSERT_EQ(S_OK, createInputRecordTable(table.put()));
    Holder<IComponent> component;
    // Here 3 cameras, 1 tie point, 2 control points and 4 observations; both kinds of point draw
    // on the same observation array.
    ASSERT_EQ(S_OK, createComponent(GUID{}, 0x102, 3, 1, 2, 4, table.get(), component.put()));
    for (std::uint32_t c = 0; c < 3; ++c) {
        CameraRecord camera{};
        camera.rotation = Matrix3::identity();
        camera.inputIndex = c;
        ASSERT_EQ(S_OK, component->setCamera(c, camera));
    }
    TrackPoint* points = nullptr;
    TrackPoint* references = nullptr;
    PointObservation* observations = nullptr;
    std::int32_t n = 0;
    ASSERT_EQ(S_OK, component->getPoints(&points, &n));
    ASSERT_EQ(S_OK, component->getReferencePoints(&references, &n));
    ASSERT_EQ(S_OK, component->getObservations(&observations, &n));
    const PointObservation obs[4] = {{0, 1, 0, 0}, {2, 2, 0.5f, 0}, {1, 3, 0, 0.5f}, {1, 4, 0, 0}};
    std::memcpy(observations, obs, sizeof obs);
    // The tie point is seen by cameras 0 and 2, both control points by
    // camera 1.
    points[0] = TrackPoint{{1, 2, 3, 1}, 0, 0, 2, -1, observations};
    // The tie point takes entries 0 and 1, so the control points start at 2 and 3. Their
    // referenceIndex is their own position, where a tie point has -1.
    references[0] = TrackPoint{{4, 5, 6, 1}, 0, 0, 1, 0, observations + 2};
    references[1] = TrackPoint{{7, 8, 9, 1}, 0, 0, 1, 1, observations + 3};
    const std::uint32_t order[] = {2, 0};
    Holder<IComponentDocument> document;
    ASSERT_EQ(S_OK, buildComponentDocument(component.get(), {}, 2, order, nullptr, document.put()));
    IComponent* built = document->GetComponent();
    TrackPoint* builtReferences = nullptr;
    std::int32_t referenceCount = 0;
    ASSERT_EQ(S_OK, built->getReferencePoints(&builtReferences, &referenceCount));
    // Both control points were seen by camera 1 only, which is not
    // exported: neither stays; the tie point keeps both observations.
    EXPECT_EQ(0, referenceCount);
    TrackPoint* builtPoints = nullptr;
    std::int32_t pointCount = 0;
    ASSERT_EQ(S_OK, built->getPoints(&builtPoints, &pointCount));
    ASSERT_EQ(1, pointCount);
    ASSERT_EQ(2u, builtPoints[0].observationCount);
    // Source camera 0 is now 1 and source camera 2 is now 0, still in source order.
    EXPECT_EQ(1u, builtPoints[0].observations[0].cameraIndex);
    EXPECT_EQ(0u, builtPoints[0].observations[1].cameraIndex);

    // With camera 1 exported the control points stay, renumbered.
    const std::uint32_t withOne[] = {1};
    // The document is replaced here, so the results are fetched through it again instead of
    // through built, which came from the previous one.
    ASSERT_EQ(S_OK, buildComponentDocument(component.get(), {}, 1, withOne, nullptr, document.put()));
    ASSERT_EQ(S_OK, document->GetComponent()->getReferencePoints(&builtReferences, &referenceCount));
    ASSERT_EQ(2, referenceCount);
    EXPECT_EQ(7.0, builtReferences[1].position[0]);
    EXPECT_EQ(1, builtReferences[1].referenceIndex);
    ASSERT_EQ(1u, builtReferences[1].observationCount);
    EXPECT_EQ(0u, builtReferences[1].observations[0].cameraIndex);
    // Feature 4 is the entry at observations + 3, which shows that the second control point kept
    // its own observation and not its neighbour's.
    EXPECT_EQ(4u, builtReferences[1].observations[0].featureIndex);
    ASSERT_EQ(S_OK, document->GetComponent()->getPoints(&builtPoints, &pointCount));
    // The tie point was seen by cameras 0 and 2 only, so it now loses every observation and is
    // left out.
    EXPECT_EQ(0, pointCount);
}

TEST(ComponentDocumentTest, CameraListsThatNameNoCameraOnceAreRefused)
{
    Holder<IComponent> component = makeComponent();
    const std::uint32_t twice[] = {1, 1};
    // Valid indices are 0 to 3, so 4 is the first one out of range.
    const std::uint32_t beyond[] = {4};
    Holder<IComponentDocument> document;
    EXPECT_EQ(E_INVALIDARG, buildComponentDocument(component.get(), {}, 2, twice, nullptr, document.put()));
    EXPECT_EQ(E_INVALIDARG, buildComponentDocument(component.get(), {}, 1, beyond, nullptr, document.put()));
    // A count of 1 without a camera list is refused.
    EXPECT_EQ(E_INVALIDARG, buildComponentDocument(component.get(), {}, 1, nullptr, nullptr, document.put()));
    // No component is given and the added list is empty, so there is nothing to write, even with a
    // camera count of 0.
    EXPECT_EQ(E_INVALIDARG, buildComponentDocument(nullptr, {}, 0, nullptr, nullptr, document.put()));
    // Without a component the first of the added ones is written.
    const std::uint32_t all[] = {0, 1, 2, 3};
    ASSERT_EQ(S_OK, buildComponentDocument(nullptr, {component}, 4, all, nullptr, document.put()));
    EXPECT_EQ(4u, document->GetComponent()->getCameraCount());
}

} // namespace
} // namespace vm
