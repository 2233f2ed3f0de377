/*
 * Checks the component that createPlaceholderComponent makes: one default camera, one empty track
 * and neutral georeferencing, with setters that change nothing. Each test takes a new component
 * from makePlaceholder and reads it through the IComponent interface. Output variables are filled
 * with a recognisable value before many of the calls, so that a getter which reports success
 * without writing its result is caught.
 */
#include "applications/document/component/placeholder_component.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vm {
namespace {

// Compares bytes, which is stricter than comparing numbers: a negative zero off the diagonal would
// fail here, while isZero below accepts it.
bool isIdentity(const Matrix3& m)
{
    const Matrix3 identity = Matrix3::identity();
    return std::memcmp(&m, &identity, sizeof m) == 0;
}

bool isZero(const Vector3& v) { return v.x == 0 && v.y == 0 && v.z == 0; }

Holder<IComponent> makePlaceholder()
{
    Holder<IComponent> component;
    // EXPECT and not ASSERT, because the fatal form returns without a value and so does not
    // compile in a function that returns one.
    EXPECT_EQ(createPlaceholderComponent(component.put()), S_OK);
    return component;
}

TEST(PlaceholderComponentTest, HasOneDefaultCameraAndRefusesAnyOther)
{
    Holder<IComponent> component = makePlaceholder();
    ASSERT_EQ(component->getCameraCount(), 1u);

    CameraRecord camera;
    // With a non-zero fill, a field that getCamera leaves out keeps the 0x5A pattern and fails the
    // checks below.
    std::memset(&camera, 0x5A, sizeof camera);
    ASSERT_TRUE(SUCCEEDED(component->getCamera(0, &camera)));
    EXPECT_TRUE(isIdentity(camera.rotation));
    EXPECT_TRUE(isZero(camera.translation));
    EXPECT_EQ(camera.intrinsics.focal, 0.0);
    EXPECT_EQ(camera.inputIndex, kNoCameraInput);
    for (std::int32_t group : camera.calibrationGroup)
        EXPECT_EQ(group, kNoCameraGroup);
    EXPECT_EQ(camera.distortionGroup, kNoCameraGroup);
    EXPECT_EQ(camera.cameraFlags, 0u);

    // The value 77 differs from the zero flags of the real camera, so it survives only if the
    // refused index writes nothing into the record.
    CameraRecord untouched = camera;
    untouched.cameraFlags = 77;
    EXPECT_EQ(component->getCamera(1, &untouched), E_INVALIDARG);
    EXPECT_EQ(untouched.cameraFlags, 77u);
    EXPECT_EQ(component->setCamera(0, camera), E_NOTIMPL);

    CameraRecord* cameras = nullptr;
    std::int32_t count = 0;
    ASSERT_TRUE(SUCCEEDED(component->getCameras(&cameras, &count)));
    ASSERT_EQ(count, 1);
    // Both ways of reading the camera must agree byte for byte, including whatever the checks
    // above do not name.
    EXPECT_EQ(std::memcmp(cameras, &camera, sizeof camera), 0);
}

TEST(PlaceholderComponentTest, AnswersAsAnEmptyUngeoreferencedComponentThatCannotChange)
{
    Holder<IComponent> component = makePlaceholder();
    GUID id;
    // The expected id is all zero, so the variable starts as all ones; otherwise an id that was
    // not written could pass.
    std::memset(&id, 0xFF, sizeof id);
    EXPECT_TRUE(SUCCEEDED(component->getId(&id)));
    EXPECT_EQ(id, GUID{});
    std::memset(&id, 0xFF, sizeof id);
    EXPECT_TRUE(SUCCEEDED(component->getRunId(&id)));
    EXPECT_EQ(id, GUID{});

    const double* origin = component->getOrigin();
    EXPECT_EQ(origin[0], 0.0);
    EXPECT_EQ(origin[1], 0.0);
    EXPECT_EQ(origin[2], 0.0);
    const double* rotation = component->getGeoRotation();
    // In a 3 x 3 matrix stored as nine values the diagonal is at 0, 4 and 8, the indices divisible
    // by 4.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(rotation[i], i % 4 == 0 ? 1.0 : 0.0) << i;
    const SimilarityTransform* similarity = component->getSimilarity();
    EXPECT_TRUE(isIdentity(similarity->rotation));
    EXPECT_EQ(similarity->scale, 1.0);
    EXPECT_TRUE(isZero(similarity->translation));

    // Setters leave it as it was.
    component->setSceneScale(4.0f);
    component->setFlags(0xA0000);
    const double moved[3] = {1, 2, 3};
    component->setOrigin(moved);
    EXPECT_EQ(component->getSceneScale(), 1.0f);
    EXPECT_EQ(component->getFlags(), 0u);
    EXPECT_EQ(component->getOrigin()[0], 0.0);
    EXPECT_FALSE(component->setModified(true));

    std::int32_t points = 0;
    EXPECT_EQ(component->getPointCount(&points), S_OK);
    // The count is one and not zero: the placeholder holds a single track that has no
    // observations.
    EXPECT_EQ(points, 1);
    TrackPoint* tracks = nullptr;
    std::int32_t count = 0;
    ASSERT_TRUE(SUCCEEDED(component->getPoints(&tracks, &count)));
    ASSERT_EQ(count, 1);
    // The one track is empty and so never a valid track.
    EXPECT_EQ(tracks[0].pointFlags & 1u, 0u);
    EXPECT_EQ(tracks[0].observationCount, 0u);
    PointObservation* observations = nullptr;
    ASSERT_TRUE(SUCCEEDED(component->getObservations(&observations, &count)));
    // The observation array has one element although the track reports none, so callers get a
    // pointer that is not null.
    EXPECT_EQ(count, 1);
    EXPECT_NE(observations, nullptr);
    // Starts as a non-null pointer so that the null expected below must have been written by the
    // call.
    TrackPoint* references = tracks;
    ASSERT_TRUE(SUCCEEDED(component->getReferencePoints(&references, &count)));
    EXPECT_EQ(references, nullptr);
    EXPECT_EQ(count, 0);

    InputTag* header = nullptr;
    ASSERT_TRUE(SUCCEEDED(component->getInputTags(&header, &count)));
    ASSERT_EQ(count, 1);
    // Copies the first 16 bytes of the tag into words, which checks the stored layout without
    // reading the record through a pointer of another type.
    std::uint32_t words[4];
    std::memcpy(words, header, sizeof words);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[1], 1000u);
    EXPECT_EQ(words[2], 1u);
    EXPECT_EQ(words[3], 0u);

    EXPECT_NE(component->getCameraModelObject(), nullptr);
    EXPECT_EQ(component->getCameraModelCode(), kPlaceholderCameraModelCode);
    Holder<IInputRecordTable> table;
    EXPECT_EQ(component->getInputRecordTable(table.put()), E_NOTIMPL);
    // The refusal comes without a stream being supplied.
    EXPECT_EQ(component->saveToStream(nullptr), E_NOTIMPL);
    EXPECT_EQ(*component->getClassId(), GUID{});

    Holder<IUnknown> unknown;
    EXPECT_EQ(component->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(unknown.put())), S_OK);
    Holder<IUnknown> other;
    // An interface the placeholder lacks must be refused with this code, so that callers can probe
    // for it.
    EXPECT_EQ(component->QueryInterface(IUpdatableDataFile::IID_, reinterpret_cast<void**>(other.put())),
              E_NOINTERFACE);
}

} // namespace
} // namespace vm
