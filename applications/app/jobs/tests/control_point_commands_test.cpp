// The control-point and constraint commands over a context holding a real
// store, run directly (Execute, Undo, Redo).
#include "applications/app/context/tests/context_fixture.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/jobs/control_point_commands.h"
#include "applications/app/jobs/select_scene_command.h"

#include <vector>

namespace vm {
namespace {

using namespace context_testing;
using testing_support::ListenerProbe;

// SetUp installs a store in the context and listens to its events, then each test makes its
// starting state directly in the store and runs commands on top. Direct changes such as `addPoint`
// raise none of the events the tests expect, so the recorded codes and ids come from the commands
// alone.
class ControlPointCommandsTest : public ContextFixture {
protected:
    void SetUp() override
    {
        start();
        ASSERT_EQ(createControlPointStore(data.put()), S_OK);
        // `data` and `store` are two interfaces of one object: the tests change points through
        // `store` and read the modified mark or set the host through `data`.
        store = Holder<IControlPointStore>(static_cast<IControlPointStore*>(data.get()));
        ASSERT_EQ(context->setDocument(context->documentRoot(), store.get()), S_OK);
        listenerHolder = Holder<ListenerProbe>(new ListenerProbe);
        listener = listenerHolder.get();
        listener->onEvent = [this](std::uint32_t code, void* data) {
            // The payload is read as an id just for these two codes; with other codes it may be
            // something else or null.
            if (code == kAppEventControlPointAdded || code == kAppEventControlPointRemoved)
                ids.push_back(*static_cast<std::int32_t*>(data));
        };
        ASSERT_EQ(context->addAppEventListener(listenerHolder.get()), S_OK);
        // Lets the work posted by starting the context and setting the document finish, so that
        // its events are cleared here and do not appear in a test's expected list.
        for (int i = 0; i < 3; ++i)
            (void)context->pumpApplication();
        listener->codes.clear();
    }
    std::vector<std::uint32_t> events(std::uint32_t low = 0x5800, std::uint32_t high = 0x58FF)
    {
        std::vector<std::uint32_t> out;
        // Both bounds are included. The whole list is emptied afterwards, with the codes outside
        // the range too, so each call reports what happened since the previous one. `ids` is not
        // emptied and grows through the test.
        for (std::uint32_t c : listener->codes)
            if (c >= low && c <= high)
                out.push_back(c);
        listener->codes.clear();
        return out;
    }
    std::int32_t addPoint()
    {
        std::int32_t id = -1;
        EXPECT_EQ(addNewControlPoint(store.get(), &id, nullptr, -1, 0xFFFFFFFFu), S_OK);
        return id;
    }
    void measure(std::int32_t point, std::uint32_t input, bool suggested = false)
    {
        // The first coordinate depends on the input, so a point's measurements differ between
        // images: input 1 gives 0.1 and input 3 gives 0.3.
        ImageMeasurement m{0.1f * input, 0.2f, {1, 1}, 0, point, 0};
        ASSERT_EQ(store->addMeasurement(input, &m, nullptr, suggested, -1), S_OK);
    }
    DistanceConstraint distance(std::int32_t a, std::int32_t b, std::uint32_t kind = 0, std::int32_t c = -1)
    {
        // End points are positions in the store's point list, not point ids, so they shift when an
        // earlier point is removed. Unused places are -1: `distance(0, 1)` gives 0, 1, -1, -1, and
        // `distance(0, 1, 1, 2)` gives 0, 1, 2, -1 with kind 1.
        DistanceConstraint record{};
        record.kind = kind;
        record.endpoints[0] = a;
        record.endpoints[1] = b;
        record.endpoints[2] = c;
        record.endpoints[3] = -1;
        record.value = 4.0;
        return record;
    }

    Holder<IControlPointStoreData> data;
    Holder<IControlPointStore> store;
    Holder<ListenerProbe> listenerHolder;
    ListenerProbe* listener = nullptr;
    std::vector<std::int32_t> ids;
};

TEST_F(ControlPointCommandsTest, AddedPointComesBackAtItsIndexWithItsIdAndTheMarksAreRestored)
{
    // Takes index 0, so the command's point lands at index 1. Both modified marks are then
    // cleared, which is the state Undo has to bring back.
    addPoint();
    (void)data->setModified(false);
    (void)context->markProjectModified(false);
    Holder<IUndoableCommand> command;
    ASSERT_EQ(createAddControlPointCommand(command.put(), context), S_OK);
    ASSERT_EQ(command->Execute(), S_OK);
    ASSERT_EQ(store->getControlPointCount(), 2u);
    const std::int32_t id = store->controlPointAt(1)->id;
    EXPECT_TRUE(data->isModified());
    EXPECT_TRUE(context->isProjectModified());
    ASSERT_EQ(command->Undo(), S_OK);
    EXPECT_EQ(store->getControlPointCount(), 1u);
    EXPECT_FALSE(data->isModified());
    EXPECT_FALSE(context->isProjectModified());
    ASSERT_EQ(command->Redo(), S_OK);
    ASSERT_EQ(store->getControlPointCount(), 2u);
    EXPECT_EQ(store->controlPointAt(1)->id, id);
    // One event each for Execute, Undo and Redo. All three carry the same id, which shows that
    // Redo restores the old point instead of making a new one.
    EXPECT_EQ(events(), (std::vector<std::uint32_t>{0x5801, 0x5802, 0x5801}));
    EXPECT_EQ(ids, (std::vector<std::int32_t>{id, id, id}));
}

TEST_F(ControlPointCommandsTest, ConstraintsGetFreshIdsAndDuplicatesAreRefused)
{
    addPoint();
    addPoint();
    Holder<IUndoableCommand> add;
    ASSERT_EQ(createAddConstraintCommand(add.put(), context, distance(0, 1)), S_OK);
    ASSERT_EQ(add->Execute(), S_OK);
    const std::int32_t first = store->getDistanceConstraint(0)->id;
    ASSERT_EQ(add->Undo(), S_OK);
    EXPECT_EQ(store->getDistanceConstraintCount(), 0u);
    ASSERT_EQ(add->Redo(), S_OK);
    // Unlike a point, a constraint added again by Redo gets a new id, so nothing may hold on to
    // the first id across an Undo.
    EXPECT_NE(store->getDistanceConstraint(0)->id, first);
    EXPECT_EQ(events(), (std::vector<std::uint32_t>{0x5811, 0x5812, 0x5811}));

    Holder<IUndoableCommand> again;
    // The same pair in reverse order counts as a duplicate of the constraint between 0 and 1. The
    // refusal raises no event.
    ASSERT_EQ(createAddConstraintCommand(again.put(), context, distance(1, 0)), S_OK);
    EXPECT_EQ(again->Execute(), E_FAIL);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(again->Undo(), S_OK); // a failed Execute changes nothing later
    EXPECT_EQ(store->getDistanceConstraintCount(), 1u);
}

// The group removes the constraints using the point first, then the point;
// undoing it brings back point, measurements and constraints with their ids.
TEST_F(ControlPointCommandsTest, RemovingAPointGroupIsUndoneWithTheSameIds)
{
    const std::int32_t p0 = addPoint(), p1 = addPoint(), p2 = addPoint();
    // Point 1 gets two measurements and one suggestion. It shares image 1 with point 0 and image 2
    // with point 2, so removing it must take its own entries out of images that keep others.
    measure(0, 1);
    measure(1, 1);
    measure(1, 2);
    measure(1, 3, true);
    measure(2, 2);
    store->getSuggestionState(1)->rejectedImages = {9};
    DistanceConstraint* added = nullptr;
    // `d` and `angle` use point 1 and `far` does not. The group therefore has three commands: two
    // constraint removals and the point's.
    auto d = distance(0, 1);
    auto angle = distance(0, 1, 1, 2);
    auto far = distance(0, 2);
    ASSERT_EQ(store->addDistanceConstraint(&d, &added), S_OK);
    // The id is copied at once because the next call overwrites `added`.
    const std::int32_t distanceId = added->id;
    ASSERT_EQ(store->addDistanceConstraint(&angle, &added), S_OK);
    const std::int32_t angleId = added->id;
    ASSERT_EQ(store->addDistanceConstraint(&far, nullptr), S_OK);
    std::uint32_t n = 0;
    // Read before the removal, to check after Undo that this measurement of image 2 can be found
    // under its old id.
    const std::int32_t measurementId = store->getImageMeasurements(2, &n, false)[0].id;
    listener->codes.clear();

    Holder<ICommandGroup> group;
    ASSERT_EQ(createRemoveControlPointGroup(context, p1, group.put()), S_OK);
    EXPECT_EQ(group->GetCount(), 3u);
    ASSERT_EQ(group->Execute(), S_OK);
    EXPECT_EQ(events(), (std::vector<std::uint32_t>{0x5812, 0x5812, 0x5802}));
    ASSERT_EQ(store->getControlPointCount(), 2u);
    EXPECT_EQ(store->controlPointAt(1)->id, p2);
    ASSERT_EQ(store->getDistanceConstraintCount(), 1u);
    // `far` joined points 0 and 2. With index 1 gone, the last point moved from 2 to 1 and the end
    // point was renumbered with it.
    EXPECT_EQ(store->getDistanceConstraint(0)->endpoints[1], 1);

    // SUCCEEDED and not S_OK, because undoing a constraint removal answers S_FALSE even when the
    // constraint is restored.
    ASSERT_TRUE(SUCCEEDED(group->Undo()));
    ASSERT_EQ(store->getControlPointCount(), 3u);
    EXPECT_EQ(store->controlPointAt(0)->id, p0);
    EXPECT_EQ(store->controlPointAt(1)->id, p1);
    EXPECT_EQ(store->controlPointAt(1)->measurements->count, 2u);
    EXPECT_EQ(store->controlPointAt(1)->suggested->count, 1u);
    EXPECT_EQ(store->getSuggestionState(1)->rejectedImages, std::vector<std::uint32_t>{9});
    EXPECT_GE(store->findMeasurementById(2, measurementId, false), 0);
    // Constraints come back at the end, last removed first, with old ids.
    ASSERT_EQ(store->getDistanceConstraintCount(), 3u);
    // The order was distance, angle, far. Removal left far at index 0, then Undo appended angle
    // and after it distance. The end points are renumbered back as well: far ends at 2 again.
    EXPECT_EQ(store->getDistanceConstraint(1)->id, angleId);
    EXPECT_EQ(store->getDistanceConstraint(2)->id, distanceId);
    EXPECT_EQ(store->getDistanceConstraint(2)->endpoints[1], 1);
    EXPECT_EQ(store->getDistanceConstraint(0)->endpoints[1], 2);

    // Redo has to find the constraints at their new positions, since Undo did not put them back
    // where they were.
    ASSERT_EQ(group->Redo(), S_OK);
    EXPECT_EQ(store->getControlPointCount(), 2u);
    EXPECT_EQ(store->getDistanceConstraintCount(), 1u);
}

TEST_F(ControlPointCommandsTest, ConstraintUndoAnswersSFalseAndFailsWhenAnEndPointIsGone)
{
    addPoint();
    const std::int32_t p1 = addPoint();
    auto d = distance(0, 1);
    DistanceConstraint* added = nullptr;
    ASSERT_EQ(store->addDistanceConstraint(&d, &added), S_OK);
    const std::int32_t id = added->id;
    Holder<IUndoableCommand> remove;
    // An unknown id is refused when the command is created, not when it runs.
    EXPECT_EQ(createRemoveConstraintCommand(remove.put(), context, id + 100), E_INVALIDARG);
    ASSERT_EQ(createRemoveConstraintCommand(remove.put(), context, id), S_OK);
    ASSERT_EQ(remove->Execute(), S_OK);
    // S_FALSE is a success code here: the constraint is back with its old id, as the next line
    // checks.
    EXPECT_EQ(remove->Undo(), S_FALSE);
    EXPECT_EQ(store->getDistanceConstraint(0)->id, id);
    ASSERT_EQ(remove->Redo(), S_OK);
    // The end point's point is removed by a later change: nothing comes back.
    ASSERT_TRUE(store->removeControlPoint(static_cast<std::uint32_t>(store->findControlPointById(p1))));
    EXPECT_EQ(remove->Undo(), E_UNEXPECTED);
    EXPECT_EQ(store->getDistanceConstraintCount(), 0u);
}

// A point whose list names a measurement its image does not hold cannot be
// copied whole: the removal is refused and nothing is lost.
TEST_F(ControlPointCommandsTest, RemovalRefusesAPointThatCannotBeCopiedWhole)
{
    const std::int32_t id = addPoint();
    measure(0, 4);
    measure(0, 5);
    // The second entry belongs to image 5, which holds a single measurement, so index 7 leads to
    // nothing there.
    store->controlPointAt(0)->measurements->entries()[1].twinIndex = 7;
    Holder<IUndoableCommand> remove;
    // Creation still succeeds; the broken link is noticed in Execute, before any change or event.
    // Undo after that failure answers S_OK and leaves the point alone.
    ASSERT_EQ(createRemoveControlPointCommand(remove.put(), context, id), S_OK);
    EXPECT_EQ(remove->Execute(), E_UNEXPECTED);
    ASSERT_EQ(store->getControlPointCount(), 1u);
    EXPECT_EQ(store->controlPointAt(0)->measurements->count, 2u);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(remove->Undo(), S_OK);
    EXPECT_EQ(store->getControlPointCount(), 1u);
}

// Records each component a triangulator is requested for and then declines with a null result, so
// the test sees the request without any triangulation. The pointers are kept for comparison and
// hold no reference.
class CountingHost final : public ControlPointStoreHost {
public:
    std::vector<IComponent*> components;
    ICoordinateSystem* workCoordinateSystem() override { return nullptr; }
    HRESULT createTriangulator(IComponent* component, IControlPointTriangulator** out) override
    {
        components.push_back(component);
        *out = nullptr;
        return E_NOTIMPL;
    }
    bool enableBadControlPoints() override { return false; }
    void reportLoadError(const char16_t*) override {}
    void writeLog(const char16_t*) override {}
};

// Making a component current places the control points in it.
TEST_F(ControlPointCommandsTest, MakingAComponentCurrentTriangulatesInIt)
{
    CountingHost host;
    data->setHost(&host);
    auto entry = testing_support::makeEntry(u"a", 2);
    ASSERT_EQ(context->addComponent(entry.get(), -1), S_OK);
    (void)makeComponentCurrent(context, entry.get(), nullptr, true);
    Holder<IComponent> component;
    ASSERT_EQ(entry->getComponent(component.put()), S_OK);
    // Exactly one request, for the entry's own component, shows that making it current
    // triangulates once and in the right place.
    ASSERT_EQ(host.components.size(), 1u);
    EXPECT_EQ(host.components[0], component.get());
    // The store belongs to the fixture and outlives `host`, a local of this test, so the pointer
    // is taken back before `host` is destroyed.
    data->setHost(nullptr);
}

} // namespace
} // namespace vm
