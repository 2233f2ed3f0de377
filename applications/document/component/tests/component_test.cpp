/*
 * Checks components through their interfaces: creation and its refusals, camera access, switching
 * the camera model, moving a scene by a similarity, and the modified state. A test that needs a
 * component builds its own, either around a fresh empty input record table or filled by
 * componentFrom, so no state passes from one test to the next. Array getters expose the
 * component's own memory, so comparisons before and after a change work on copies taken with
 * arraysOf.
 */
#include "applications/document/component/component.h"
#include "applications/imaging/camera/component_cameras.h"

#include "applications/document/component/tests/component_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace vm {
namespace {

using testing::componentFrom;
using testing::makeComponentContent;

// EXPECT is used because ASSERT returns without a value and so compiles only in void functions. A
// failed creation is reported here and the caller still receives the holder.
Holder<IInputRecordTable> emptyTable()
{
    Holder<IInputRecordTable> table;
    EXPECT_EQ(createInputRecordTable(table.put()), S_OK);
    return table;
}

TEST(Component, CreationRefusesBadArgumentsAndHandsOutNothing)
{
    const Holder<IInputRecordTable> table = emptyTable();
    struct Case {
        const char* name;
        CameraModelCode code;
        std::uint64_t cameras, points, references, observations;
        bool withTable;
        HRESULT expected;
    };
    // Counts are handed out as signed 32-bit numbers, so 0x7FFFFFFF is the largest that fits. In
    // the point total row points and references are 0x40000000 each: either fits alone, but the
    // sum is 0x80000000, one too many, so checking each count by itself is not enough.
    const Case cases[] = {
        {"no table", 0x101, 1, 1, 0, 1, false, E_INVALIDARG},
        {"unsupported model", 0x106, 1, 1, 0, 1, true, E_NOTIMPL},
        {"rig-family model", 0x1000101, 1, 1, 0, 1, true, E_NOTIMPL},
        {"cameras beyond 32-bit views", 0x101, 0x80000000ull, 0, 0, 0, true, E_INVALIDARG},
        {"points beyond 32-bit views", 0x101, 0, 0x80000000ull, 0, 0, true, E_INVALIDARG},
        {"point total beyond 32-bit views", 0x101, 0, 0x40000000ull, 0x40000000ull, 0, true, E_INVALIDARG},
        {"observations beyond 32-bit views", 0x101, 0, 0, 0, ~std::uint64_t(0), true, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        // Starts as a non-null dummy that is never dereferenced. Only then does the null check
        // below prove that the failing call cleared the output.
        IComponent* out = reinterpret_cast<IComponent*>(0x1);
        EXPECT_EQ(createComponent(GUID{}, c.code, c.cameras, c.points, c.references, c.observations,
                                  c.withTable ? table.get() : nullptr, &out),
                  c.expected)
            << c.name;
        EXPECT_EQ(out, nullptr) << c.name;
    }
}

TEST(Component, NewComponentHasDefaultsAndAnswersItsInterfaces)
{
    const Holder<IInputRecordTable> table = emptyTable();
    Holder<IComponent> a, b;
    const GUID run = makeGuid("01234567-89AB-CDEF-0123-456789ABCDEF");
    ASSERT_EQ(createComponent(run, 0x102, 2, 3, 1, 4, table.get(), a.put()), S_OK);
    // Same run id as the first component but different counts; the ids must still differ, so an id
    // cannot be derived from the run.
    ASSERT_EQ(createComponent(run, 0x102, 0, 0, 0, 0, table.get(), b.put()), S_OK);
    GUID idA{}, idB{}, runA{};
    ASSERT_EQ(a->getId(&idA), S_OK);
    ASSERT_EQ(b->getId(&idB), S_OK);
    ASSERT_EQ(a->getRunId(&runA), S_OK);
    EXPECT_NE(idA, idB);
    EXPECT_EQ(runA, run);
    EXPECT_EQ(a->getCameraCount(), 2u);
    EXPECT_EQ(a->getFlags(), kComponentInitialFlags);
    EXPECT_EQ(a->getSceneScale(), 1.0f);
    EXPECT_EQ(a->getGeoRotation()[4], 1.0);
    EXPECT_EQ(a->getCameraModelObject()->GetModelCode(), 0x102u);
    EXPECT_EQ(*a->getClassId(), kComponentClassId);
    std::int32_t count = -1;
    ASSERT_EQ(a->getPointCount(&count), S_OK);
    EXPECT_EQ(count, 3);

    // Whatever pointer comes back is stored as an IUpdatableDataFile and called as one, so the
    // answer to all three ids must be usable through that interface.
    for (const IID& iid : {iidOf<IUpdatableDataFile>(), iidOf<IFileBacked>(), iidOf<IDataFileObject>()}) {
        Holder<IUpdatableDataFile> storage;
        ASSERT_EQ(a->QueryInterface(iid, reinterpret_cast<void**>(storage.put())), S_OK);
        EXPECT_FALSE(storage->IsModified());
        EXPECT_TRUE(storage->CanUpdate(0));
        EXPECT_EQ(storage->GetFileName(), nullptr);
    }
    Holder<IUnknown> unknown;
    ASSERT_EQ(a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(unknown.put())), S_OK);
    // COM identity: asking for IUnknown must give one fixed pointer per object, here the same one
    // the IComponent pointer converts to.
    EXPECT_EQ(unknown.get(), static_cast<IUnknown*>(a.get()));

    Holder<IInputRecordTable> got;
    ASSERT_EQ(a->getInputRecordTable(got.put()), S_OK);
    // The component hands back the very table it was created with, not a copy, so both sides see
    // later changes to its entries.
    EXPECT_EQ(got.get(), table.get());
}

TEST(Component, CameraIndexIsCheckedAndOutputLeftAlone)
{
    const Holder<IInputRecordTable> table = emptyTable();
    Holder<IComponent> component;
    ASSERT_EQ(createComponent(GUID{}, 0x101, 2, 0, 0, 0, table.get(), component.put()), S_OK);
    // Filling the whole record with one non-zero byte gives padding a known value too, so the
    // memcmp below can compare entire records.
    CameraRecord record;
    std::memset(&record, 0x5A, sizeof(record));
    ASSERT_EQ(component->setCamera(1, record), S_OK);
    CameraRecord out;
    std::memset(&out, 0, sizeof(out));
    // With two cameras the last valid index is 1, so 2 is the first one refused. The refused read
    // must leave out as it was, which is why it is zeroed before and inputIndex is looked at
    // after.
    EXPECT_EQ(component->getCamera(2, &out), E_INVALIDARG);
    EXPECT_EQ(component->setCamera(2, record), E_INVALIDARG);
    EXPECT_EQ(out.inputIndex, 0u);
    ASSERT_EQ(component->getCamera(1, &out), S_OK);
    EXPECT_EQ(std::memcmp(&out, &record, sizeof(out)), 0);
    EXPECT_EQ(component->getCamera(0, nullptr), E_POINTER);

    // The camera view of the component reads the same state.
    Holder<IComponentCameras> cameras;
    ASSERT_EQ(component.queryTo(cameras), S_OK);
    EXPECT_EQ(cameras->getCameraCount(), 2u);
    EXPECT_EQ(cameras->getCameraModelCode(), 0x101u);
    // Compares addresses, not values: both interfaces must point at one shared similarity.
    EXPECT_EQ(cameras->getSimilarity(), component->getSimilarity());
    std::memset(&out, 0, sizeof(out));
    ASSERT_EQ(cameras->getCamera(1, &out), S_OK);
    EXPECT_EQ(std::memcmp(&out, &record, sizeof(out)), 0);
    EXPECT_EQ(cameras->getCamera(2, &out), E_INVALIDARG);
}

TEST(Component, ModelCodeSwitchesProjectorAndKeepsOldOnesAlive)
{
    const Holder<IInputRecordTable> table = emptyTable();
    Holder<IComponent> component;
    ASSERT_EQ(createComponent(GUID{}, 0x101, 0, 0, 0, 0, table.get(), component.put()), S_OK);
    // A plain pointer without a reference of its own, so the call through it after the switch
    // relies on the component keeping the replaced projector alive.
    ICameraModelProjector* old = component->getCameraModelObject();
    ASSERT_EQ(component->setCameraModelCode(0x402), S_OK);
    EXPECT_EQ(component->getCameraModelCode(), 0x402u);
    EXPECT_EQ(component->getCameraModelObject()->GetModelCode(), 0x402u);
    // A caller may still hold the projector it was handed before.
    EXPECT_EQ(old->GetModelCode(), 0x101u);

    ICameraModelProjector* current = component->getCameraModelObject();
    // A refused code must change nothing: the code stays 0x402 and even the projector object is
    // the same one, not a new one of the same model.
    EXPECT_EQ(component->setCameraModelCode(0x999), E_NOTIMPL);
    EXPECT_EQ(component->getCameraModelCode(), 0x402u);
    EXPECT_EQ(component->getCameraModelObject(), current);
}

TEST(Component, SimilarityMovesPointsAndCamerasConsistently)
{
    const auto content = makeComponentContent(3, 20, 40, 2, 11);
    Holder<IComponent> component = componentFrom(content);
    ASSERT_TRUE(component);
    TrackPoint* points = nullptr;
    std::int32_t n = 0;
    ASSERT_EQ(component->getPoints(&points, &n), S_OK);
    points[0].position[3] = 0.0; // a direction: rotated and scaled, never moved
    // Taken after the edit above, which went straight into the component's array, so the snapshot
    // already contains the direction with weight 0.
    testing::ComponentArrays before;
    ASSERT_EQ(testing::arraysOf(component.get(), before), S_OK);

    // The identity leaves every bit as it was.
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double zero[3] = {0, 0, 0};
    // The comparison is bitwise, so carrying out the arithmetic with the identity would not do in
    // general: adding 0.0 to -0.0 gives 0.0, which is equal as a number but has other bytes.
    component->applyComponentSimilarity(1.0, I, zero);
    testing::ComponentArrays same;
    ASSERT_EQ(testing::arraysOf(component.get(), same), S_OK);
    EXPECT_EQ(std::memcmp(same.points.data(), before.points.data(), before.points.size() * 48), 0);
    EXPECT_EQ(std::memcmp(same.cameras.data(), before.cameras.data(), before.cameras.size() * 216), 0);

    // A quarter turn about z, scale 2, a shift: every point must still
    // project where it did, since cameras and points move together.
    const double R[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    const double T[3] = {5, -3, 2};
    const double s = 2.0;
    component->applyComponentSimilarity(s, R, T);
    testing::ComponentArrays after;
    ASSERT_EQ(testing::arraysOf(component.get(), after), S_OK);
    for (std::size_t i = 0; i < before.points.size(); ++i) {
        const double* p = before.points[i].position;
        const double* q = after.points[i].position;
        for (int r = 0; r < 3; ++r) {
            // The shift is weighted by the fourth coordinate. With the values above, (1, 2, 3, 1)
            // goes to (1, -1, 8, 1), while the direction (1, 2, 3, 0) goes to (-4, 2, 6, 0).
            const double expected = s * (R[3 * r] * p[0] + R[3 * r + 1] * p[1] + R[3 * r + 2] * p[2]) + p[3] * T[r];
            EXPECT_DOUBLE_EQ(q[r], expected);
        }
        EXPECT_EQ(q[3], p[3]);
    }
    EXPECT_EQ(after.points[0].position[0], s * -before.points[0].position[1]);
    auto cameraPoint = [](const CameraRecord& c, const double* X, int r) {
        const double* m = c.rotation.m;
        const double t[3] = {c.translation.x, c.translation.y, c.translation.z};
        return m[3 * r] * X[0] + m[3 * r + 1] * X[1] + m[3 * r + 2] * X[2] + t[r];
    };
    // X is a free point in the old frame and Y the same point in the new one: rotated to (0.5,
    // 1.5, 2), scaled to (1, 3, 4), shifted to (6, 0, 6).
    const double X[3] = {1.5, -0.5, 2.0};
    double Y[3];
    for (int r = 0; r < 3; ++r)
        Y[r] = s * (R[3 * r] * X[0] + R[3 * r + 1] * X[1] + R[3 * r + 2] * X[2]) + T[r];
    // In camera coordinates the moved point must be exactly s times the old one. A common factor
    // cancels when dividing by depth, so the image position stays. The small tolerance covers
    // rounding in the updated camera translation.
    for (std::size_t c = 0; c < before.cameras.size(); ++c)
        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR(cameraPoint(after.cameras[c], Y, r), s * cameraPoint(before.cameras[c], X, r), 1e-12);
}

TEST(Component, SetSimilarityBlocksInPlaceUpdatesAndMarksModified)
{
    const Holder<IInputRecordTable> table = emptyTable();
    Holder<IComponent> component;
    ASSERT_EQ(createComponent(GUID{}, 0x101, 0, 0, 0, 0, table.get(), component.put()), S_OK);
    Holder<IUpdatableDataFile> storage;
    ASSERT_EQ(component->QueryInterface(iidOf<IUpdatableDataFile>(), reinterpret_cast<void**>(storage.put())), S_OK);
    SimilarityTransform t = kIdentitySimilarity;
    t.scale = 3.0;
    // This component has no cameras, points or observations, so the refusal of in-place updates
    // follows from setting the similarity itself and not from any changed data.
    component->setSimilarity(t);
    EXPECT_EQ(component->getSimilarity()->scale, 3.0);
    EXPECT_TRUE(storage->IsModified());
    EXPECT_FALSE(storage->CanUpdate(0));
    // A full save does not make the stored points match again.
    Holder<IStream> stream;
    ASSERT_EQ(createPagedMemoryStream(stream.put()), S_OK);
    ASSERT_EQ(component->saveToStream(stream.get()), S_OK);
    EXPECT_FALSE(storage->IsModified());
    EXPECT_FALSE(storage->CanUpdate(0));
    // The save has already cleared the flag, so clearing it once more returns false.
    EXPECT_TRUE(component->setModified(false) == false);
}

} // namespace
} // namespace vm
