/*
 * Checks how camera and tie point sets are built and inverted, and how the posted select-all and
 * invert commands replace the held selection. The first test calls the set builders directly and
 * compares ids and tags. The other two go through the queue: a selection is posted and run, a
 * command is posted, and the result is read from the selection holder after the queue has run
 * again. The post functions take no context argument, so the fixture registers a fake one carrying
 * the holder and the executor before each test and unregisters it afterwards. Camera sets hold
 * input indices, not positions in the component's camera list.
 */
#include "applications/app/jobs/common/camera_selection.h"

#include "applications/core/selection/selection_holder.h"
#include "applications/core/selection/selection_posting.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/core/tasks/testing/fake_application_context.h"
#include "applications/document/component/input_record_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vm {
namespace {

// Tags sets that must be treated as belonging to some component other than the fixture's.
constexpr GUID kOtherComponent = makeGuid("5E1EC7ED-0000-4000-8000-000000000042");

using Ids = std::vector<std::uint32_t>;

// Reads the ids of a set through the interface Itf. A null object, or one that does not offer Itf,
// gives an empty list, so asking for the wrong kind shows up as a mismatch against a non-empty
// expectation.
template <class Itf>
Ids idsOf(IUnknown* object)
{
    Ids ids;
    Holder<Itf> set;
    if (!object || FAILED(object->QueryInterface(Itf::IID_, reinterpret_cast<void**>(set.put()))))
        return ids;
    IdSetIterator it;
    for (set->begin(it); it.node; it.table->next(it))
        ids.push_back(it.node->key);
    // Sorted so that the comparisons do not depend on the order in which the set's table is
    // walked.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The stamp names the component the input indices belong to. The inversion compares it with its
// own component to choose between that component's cameras and the whole input range.
Holder<ICameraSet> camerasStamped(const Ids& ids, const GUID& stamp)
{
    Holder<ICameraSet> set;
    EXPECT_EQ(createIdSetFrom(set.put(), std::uint32_t(ids.size()), ids.data()), S_OK);
    set->setStamp(stamp);
    return set;
}

// Tie point ids count within one component, so the set is created for an owner, which the invert
// command checks before it uses the points.
Holder<IPointSet> pointsOf(const Ids& ids, const GUID& owner)
{
    Holder<IPointSet> set;
    EXPECT_EQ(createEmptyLike(set.put(), owner), S_OK);
    for (std::uint32_t id : ids)
        EXPECT_EQ(set->add(id), S_OK);
    return set;
}

// A component whose five cameras are the inputs 0, 2, 4, 6 and 8 of ten,
// with six tie points.
class CameraSelectionTest : public ::testing::Test {
protected:
    static constexpr std::uint32_t kInputs = 10;

    void SetUp() override
    {
        Holder<IInputRecordTable> table;
        ASSERT_EQ(createInputRecordTable(table.put()), S_OK);
        ASSERT_EQ(createComponent(GUID_NULL, 0x100, 5, 6, 0, 0, table.get(), component.put()), S_OK);
        // The input index differs from the camera index for all but the first camera: camera 3 is
        // input 6. Code that mixed up the two would produce 0 to 4 instead of 0, 2, 4, 6, 8.
        for (std::uint32_t i = 0; i < 5; ++i) {
            CameraRecord camera{};
            camera.inputIndex = 2 * i;
            ASSERT_EQ(component->setCamera(i, camera), S_OK);
        }
        ASSERT_EQ(component->getId(&id), S_OK);
        // GUID_NULL is what an untagged set carries, so the stamp checks below could not tell
        // tagged from untagged if the component's own id were null.
        ASSERT_NE(id, GUID_NULL);

        ASSERT_EQ((createObject<IApplicationContext, testing::FakeApplicationContext>(context.put())), S_OK);
        auto* fake = static_cast<testing::FakeApplicationContext*>(context.get());
        ASSERT_EQ(createSelectionHolder(holder.put()), S_OK);
        ASSERT_EQ(createTaskExecutor(executor.put()), S_OK);
        fake->selectionHolder = holder.get();
        fake->taskExecutor = executor.get();
        ASSERT_EQ(registerApplicationContext(context.get()), S_OK);
    }
    // The registration is global, so it is dropped here to keep a later test from finding this
    // fixture's context.
    void TearDown() override { registerApplicationContext(nullptr); }

    // Posting only queues the change. The queue is run here so that the selection is in place
    // before the command under test is posted.
    void select(std::vector<IUnknown*> members)
    {
        ASSERT_EQ(postSelectionOfObjects(members.data(), std::uint32_t(members.size())), S_OK);
        ASSERT_EQ(executor->RunPending(), S_OK);
    }
    // The only member of the held selection after the queue has run.
    Holder<IUnknown> onlyMember()
    {
        EXPECT_EQ(executor->RunPending(), S_OK);
        Holder<IUnknown> value;
        EXPECT_EQ(holder->Get(value.put()), S_OK);
        auto* selection = borrowInterface<IObjectSelection>(value.get());
        Holder<IUnknown> member;
        // A failed EXPECT does not leave the function, so the condition is tested again before the
        // item is read. The caller then gets an empty holder.
        EXPECT_TRUE(selection && selection->Count() == 1);
        if (selection && selection->Count() == 1)
            EXPECT_EQ(selection->Item(0, member.put()), S_OK);
        return member;
    }
    // The object must be a selection set, since the borrowed pointer is used unchecked. Callers
    // assert that the member exists first.
    GUID stampOf(IUnknown* object) { return borrowInterface<ISelectionSet>(object)->stamp(); }

    Holder<IComponent> component;
    GUID id = GUID_NULL;
    Holder<IApplicationContext> context;
    Holder<ISelectionHolder> holder;
    Holder<ITaskExecutor> executor;
};

TEST_F(CameraSelectionTest, AllAndInvertedSetsFollowTheComponentOrTheInputs)
{
    Holder<ICameraSet> set;
    ASSERT_EQ(allCamerasOfComponent(component.get(), set.put()), S_OK);
    EXPECT_EQ(idsOf<ICameraSet>(set.get()), (Ids{0, 2, 4, 6, 8}));
    EXPECT_EQ(set->stamp(), id);
    EXPECT_EQ(set->scope(), GUID_NULL);

    // The argument is a count, so 4 gives the inputs 0 to 3.
    ASSERT_EQ(allInputsCameraSet(4, set.put()), S_OK);
    EXPECT_EQ(idsOf<ICameraSet>(set.get()), (Ids{0, 1, 2, 3}));
    EXPECT_EQ(set->stamp(), GUID_NULL);

    // Two of five cameras selected: the other three, of the component.
    auto two = camerasStamped({2, 4}, id);
    ASSERT_EQ(invertCameraSelection(component.get(), kInputs, two.get(), set.put()), S_OK);
    EXPECT_EQ(idsOf<ICameraSet>(set.get()), (Ids{0, 6, 8}));
    EXPECT_EQ(set->stamp(), id);

    // Cameras of another component: every input not in the set, untagged.
    auto foreign = camerasStamped({2, 3}, kOtherComponent);
    ASSERT_EQ(invertCameraSelection(component.get(), kInputs, foreign.get(), set.put()), S_OK);
    EXPECT_EQ(idsOf<ICameraSet>(set.get()), (Ids{0, 1, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(set->stamp(), GUID_NULL);

    Holder<IPointSet> points;
    ASSERT_EQ(allPointsOfComponent(component.get(), points.put()), S_OK);
    EXPECT_EQ(idsOf<IPointSet>(points.get()), (Ids{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(points->scope(), id);
    // Id 40 lies past the component's six points and has no effect: 0 to 5 without 1 and 3 leaves
    // 0, 2, 4, 5.
    auto some = pointsOf({1, 3, 40}, id);
    ASSERT_EQ(invertPointSelection(component.get(), some.get(), points.put()), S_OK);
    EXPECT_EQ(idsOf<IPointSet>(points.get()), (Ids{0, 2, 4, 5}));

    EXPECT_EQ(allCamerasOfComponent(nullptr, set.put()), E_INVALIDARG);
    EXPECT_EQ(allPointsOfComponent(nullptr, points.put()), E_INVALIDARG);
    EXPECT_EQ(invertPointSelection(nullptr, some.get(), points.put()), E_INVALIDARG);
    EXPECT_EQ(allInputsCameraSet(3, nullptr), E_POINTER);
    // Both the selection and the output are null here, and the missing output decides the result.
    EXPECT_EQ(invertCameraSelection(component.get(), kInputs, nullptr, nullptr), E_POINTER);
}

TEST_F(CameraSelectionTest, InvertPicksCamerasFirstThenTiePointsOfTheComponent)
{
    auto cameras = camerasStamped({2, 4}, id);
    auto ownPoints = pointsOf({0, 5}, id);
    auto foreignPoints = pointsOf({0}, kOtherComponent);
    Holder<IMeasurementSet> measurements;
    ASSERT_EQ(createMeasurementSet(measurements.put()), S_OK);
    // The measurement's id is 77 and its first value, 6, is the image. Inverting must therefore
    // drop input 6 from 0 to 9, while 77 plays no part.
    ASSERT_EQ(measurements->add(77, MeasurementValues{6, 1}), S_OK);
    struct Case {
        std::vector<IUnknown*> selected;
        bool points;
        Ids expected;
        GUID stamp;
    };
    // The member pointers are borrowed from the holders above, which outlive the loop.
    const Case cases[] = {
        // Cameras win over tie points, and the other members are dropped.
        {{ownPoints.get(), cameras.get()}, false, {0, 6, 8}, id},
        {{ownPoints.get()}, true, {1, 2, 3, 4}, GUID_NULL},
        // Tie points of another component: the cameras are inverted.
        {{foreignPoints.get()}, false, {0, 2, 4, 6, 8}, id},
        {{}, false, {0, 2, 4, 6, 8}, id},
        // The images of the measurements, untagged: every other input.
        {{measurements.get()}, false, {0, 1, 2, 3, 4, 5, 7, 8, 9}, GUID_NULL},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Overwrites the result the previous case left selected, so the cases do not build on one
        // another.
        select(cases[i].selected);
        ASSERT_EQ(postInvertSelection(component.get(), kInputs), S_OK) << i;
        Holder<IUnknown> member = onlyMember();
        ASSERT_TRUE(member) << i;
        // A result of the wrong kind reads as an empty list and fails the next comparison.
        const Ids got = cases[i].points ? idsOf<IPointSet>(member.get()) : idsOf<ICameraSet>(member.get());
        EXPECT_EQ(got, cases[i].expected) << i;
        EXPECT_EQ(stampOf(member.get()), cases[i].stamp) << i;
        EXPECT_EQ(borrowInterface<IPointSet>(member.get()) != nullptr, cases[i].points) << i;
        if (cases[i].points) {
            // Inverted tie points name their component in the scope and leave the stamp null,
            // whereas inverted cameras do it the other way round.
            EXPECT_EQ(borrowInterface<ISelectionSet>(member.get())->scope(), id);
        }
    }

    // Without a component nor a selection: every input.
    select({});
    ASSERT_EQ(postInvertSelection(nullptr, 3), S_OK);
    EXPECT_EQ(idsOf<ICameraSet>(onlyMember().get()), (Ids{0, 1, 2}));
}

TEST_F(CameraSelectionTest, SelectAllReplacesTheSelectionWithTheComponentsCameras)
{
    // Starts from tie points so that a command which added to the selection would leave two
    // members and fail the count in the helper.
    auto points = pointsOf({1}, id);
    select({points.get()});
    ASSERT_EQ(postSelectAllCameras(component.get(), kInputs), S_OK);
    Holder<IUnknown> member = onlyMember();
    EXPECT_EQ(idsOf<ICameraSet>(member.get()), (Ids{0, 2, 4, 6, 8}));
    EXPECT_EQ(stampOf(member.get()), id);

    ASSERT_EQ(postSelectAllCameras(nullptr, 2), S_OK);
    EXPECT_EQ(idsOf<ICameraSet>(onlyMember().get()), (Ids{0, 1}));
    // One undo step each.
    ASSERT_EQ(executor->Undo(), S_OK);
    // Undoing the second command brings back what the first one selected, not the tie point the
    // test began with.
    EXPECT_EQ(idsOf<ICameraSet>(onlyMember().get()), (Ids{0, 2, 4, 6, 8}));
}

} // namespace
} // namespace vm
