// The control-point and constraint commands over a context holding a real
// store, run directly (Execute, Undo, Redo).
#include "applications/app/context/tests/context_fixture.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/jobs/common/select_scene_command.h"
#include "applications/app/jobs/controlpoints/control_point_commands.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/selection/selection_lookups.h"
#include "applications/core/tasks/task_executor.h"

#include <vector>

namespace vm {
namespace {

using namespace context_testing;
using testing_support::ListenerProbe;

// Fixture for commands that change control points and constraints. The tests change the store
// either directly, to set up a case, or through a command, and then compare the store, the event
// codes and the ids that the listener wrote down.
class ControlPointCommandsTest : public ContextFixture {
protected:
    void SetUp() override
    {
        // The context must be running first, since the document, the listener and the selection
        // below are all reached through it.
        start();
        ASSERT_EQ(createControlPointStore(data.put()), S_OK);
        // Both holders name one object: data gives the modified mark and the host, store gives the
        // points, measurements and constraints.
        store = Holder<IControlPointStore>(static_cast<IControlPointStore*>(data.get()));
        ASSERT_EQ(context->setDocument(context->documentRoot(), store.get()), S_OK);
        listenerHolder = Holder<ListenerProbe>(new ListenerProbe);
        listener = listenerHolder.get();
        // The id is copied out during the call, so the list does not depend on how long the
        // event's data lives. Other codes are not read this way, as their data may be something
        // other than an id.
        listener->onEvent = [this](std::uint32_t code, void* data) {
            if (code == kAppEventControlPointAdded || code == kAppEventControlPointRemoved)
                ids.push_back(*static_cast<std::int32_t*>(data));
        };
        ASSERT_EQ(context->addAppEventListener(listenerHolder.get()), S_OK);
        // Pumping before the codes are cleared lets events caused by the set-up arrive here and
        // not in the first list a test checks.
        for (int i = 0; i < 3; ++i)
            (void)context->pumpApplication();
        listener->codes.clear();
    }
    // Gives the codes from low to high, both ends included, since the last call. The whole record
    // is cleared, so codes outside the range are dropped too; ids is left as it is.
    std::vector<std::uint32_t> events(std::uint32_t low = 0x5800, std::uint32_t high = 0x58FF)
    {
        std::vector<std::uint32_t> out;
        for (std::uint32_t c : listener->codes)
            if (c >= low && c <= high)
                out.push_back(c);
        listener->codes.clear();
        return out;
    }
    // Changes the store directly, without a command and without an added or removed event. It
    // returns the id, while measure() and distance() want the point's index.
    std::int32_t addPoint()
    {
        std::int32_t id = -1;
        EXPECT_EQ(addNewControlPoint(store.get(), &id, nullptr, -1, 0xFFFFFFFFu), S_OK);
        return id;
    }
    void measure(std::int32_t point, std::uint32_t input, bool suggested = false)
    {
        // The x value follows the image number, so image 3 gives 0.3. The point is given by its
        // index in the store, not by its id.
        ImageMeasurement m{0.1f * input, 0.2f, {1, 1}, 0, point, 0};
        ASSERT_EQ(store->addMeasurement(input, &m, nullptr, suggested, -1), S_OK);
    }
    // End points are indices into the store's point list and -1 marks an unused end. Kind 0 needs
    // a and b; an angle, kind 1, also needs c, as in distance(0, 1, 1, 2).
    DistanceConstraint distance(std::int32_t a, std::int32_t b, std::uint32_t kind = 0, std::int32_t c = -1)
    {
        DistanceConstraint record{};
        record.kind = kind;
        record.endpoints[0] = a;
        record.endpoints[1] = b;
        record.endpoints[2] = c;
        record.endpoints[3] = -1;
        record.value = 4.0;
        return record;
    }

    // With nothing selected the holder still answers S_OK, and the result is then a null holder,
    // which tests check with EXPECT_FALSE.
    Holder<IUnknown> selected()
    {
        Holder<ISelectionHolder> holder;
        EXPECT_EQ(context->GetSelectionHolder(holder.put()), S_OK);
        Holder<IUnknown> value;
        EXPECT_EQ(holder->Get(value.put()), S_OK);
        return value;
    }
    // Replaces the whole selection by one object made of these members. A failed ASSERT leaves
    // this function only; the calling test runs on.
    void select(std::vector<IUnknown*> members)
    {
        Holder<IObjectSelection> selection;
        ASSERT_EQ(createObjectSelection(selection.put(), members.size(), members.data()), S_OK);
        Holder<ISelectionHolder> holder;
        ASSERT_EQ(context->GetSelectionHolder(holder.put()), S_OK);
        ASSERT_EQ(holder->Set(selection.get()), S_OK);
    }
    // Asks for the ids 0 to 199 one by one, so the result is ascending whatever the order of
    // adding. An id of 200 or more would be missed, and a null set gives an empty list.
    static std::vector<std::uint32_t> idsOf(ISelectionSet* set)
    {
        std::vector<std::uint32_t> out;
        for (std::uint32_t id = 0; set && id < 200; ++id)
            if (set->containsId(id))
                out.push_back(id);
        return out;
    }
    // Pairs are the image number first and the point's id second, so {2, p1} is the measurement of
    // p1 in image 2.
    Holder<IMeasurementSet> measurementsOf(std::vector<std::pair<std::uint32_t, std::int32_t>> inputAndPoint)
    {
        Holder<IMeasurementSet> set;
        EXPECT_EQ(createMeasurementSet(set.put()), S_OK);
        for (auto [input, pointId] : inputAndPoint) {
            ImageMeasurement m{};
            EXPECT_EQ(getImageMeasurement(store.get(), &m, nullptr, pointId, input), S_OK);
            // The set is keyed by the measurement's own id; the image and the point id travel as
            // its value, which is how a test can later tell whose measurement is left.
            EXPECT_EQ(set->add(static_cast<std::uint32_t>(m.id),
                               MeasurementValues{input, static_cast<std::uint32_t>(pointId)}),
                      S_OK);
        }
        return set;
    }

    Holder<IControlPointStoreData> data;
    Holder<IControlPointStore> store;
    // The holder keeps the probe alive; listener is a plain pointer to the same object for short
    // access.
    Holder<ListenerProbe> listenerHolder;
    ListenerProbe* listener = nullptr;
    // Ids from the added and removed point events, in order of arrival. A test sees them pile up,
    // as nothing clears them.
    std::vector<std::int32_t> ids;
};

// Undo must take back the point and both modified marks, and Redo must give the point its first id
// again, because later history entries may name it by that id.
TEST_F(ControlPointCommandsTest, AddedPointComesBackAtItsIndexWithItsIdAndTheMarksAreRestored)
{
    // An older point takes index 0, so the new one has to land at index 1 and Undo has to leave
    // the older one alone.
    addPoint();
    (void)data->setModified(false);
    (void)context->markProjectModified(false);
    Holder<IUndoableCommand> command;
    ASSERT_EQ(createAddControlPointCommand(command.put(), context), S_OK);
    ASSERT_EQ(command->Execute(), S_OK);
    ASSERT_EQ(store->getControlPointCount(), 2u);
    const std::int32_t id = store->controlPointAt(1)->id;
    // Both marks were false just before Execute. Undo must return them to that state, not just
    // leave them set because the store was touched again.
    EXPECT_TRUE(data->isModified());
    EXPECT_TRUE(context->isProjectModified());
    ASSERT_EQ(command->Undo(), S_OK);
    EXPECT_EQ(store->getControlPointCount(), 1u);
    EXPECT_FALSE(data->isModified());
    EXPECT_FALSE(context->isProjectModified());
    ASSERT_EQ(command->Redo(), S_OK);
    ASSERT_EQ(store->getControlPointCount(), 2u);
    EXPECT_EQ(store->controlPointAt(1)->id, id);
    // Execute, Undo and Redo send one event apiece: added, removed, added.
    EXPECT_EQ(events(), (std::vector<std::uint32_t>{0x5801, 0x5802, 0x5801}));
    // Three equal ids show that Redo did not draw a new one and that the removed event names the
    // same point.
    EXPECT_EQ(ids, (std::vector<std::int32_t>{id, id, id}));
}

// Unlike a point, a constraint that is added again by Redo gets a new id, so nothing may hold on
// to the first one.
TEST_F(ControlPointCommandsTest, ConstraintsGetFreshIdsAndDuplicatesAreRefused)
{
    addPoint();
    addPoint();
    Holder<IUndoableCommand> add;
    ASSERT_EQ(createAddConstraintCommand(add.put(), context, distance(0, 1)), S_OK);
    ASSERT_EQ(add->Execute(), S_OK);
    // The id is copied before Undo takes the record out of the store.
    const std::int32_t first = store->getDistanceConstraint(0)->id;
    ASSERT_EQ(add->Undo(), S_OK);
    EXPECT_EQ(store->getDistanceConstraintCount(), 0u);
    ASSERT_EQ(add->Redo(), S_OK);
    EXPECT_NE(store->getDistanceConstraint(0)->id, first);
    EXPECT_EQ(events(), (std::vector<std::uint32_t>{0x5811, 0x5812, 0x5811}));

    Holder<IUndoableCommand> again;
    // The ends are swapped: 1-0 is the same pair as the stored 0-1 and counts as a duplicate. The
    // factory still accepts it; the refusal comes from Execute.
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
    // Declarators are evaluated from left to right, so p0, p1 and p2 sit at the indices 0, 1 and 2
    // used below.
    const std::int32_t p0 = addPoint(), p1 = addPoint(), p2 = addPoint();
    // Point 1 gets two defined measurements and one suggestion. Images 1 and 2 are shared with its
    // neighbours, so the removal has to take single entries out of shared arrays.
    measure(0, 1);
    measure(1, 1);
    measure(1, 2);
    measure(1, 3, true);
    measure(2, 2);
    // A rejected image belongs to the point's suggestion state and not to its measurements; it is
    // set by hand to see that the undo carries it as well.
    store->getSuggestionState(1)->rejectedImages = {9};
    DistanceConstraint* added = nullptr;
    // Two of the three constraints use point 1, the angle as its second end; far joins 0 and 2 and
    // must survive.
    auto d = distance(0, 1);
    auto angle = distance(0, 1, 1, 2);
    auto far = distance(0, 2);
    ASSERT_EQ(store->addDistanceConstraint(&d, &added), S_OK);
    // Copied at once, because the next add overwrites the pointer.
    const std::int32_t distanceId = added->id;
    ASSERT_EQ(store->addDistanceConstraint(&angle, &added), S_OK);
    const std::int32_t angleId = added->id;
    ASSERT_EQ(store->addDistanceConstraint(&far, nullptr), S_OK);
    std::uint32_t n = 0;
    // Point 1 was measured in image 2 before point 2 was, so entry 0 is its measurement.
    const std::int32_t measurementId = store->getImageMeasurements(2, &n, false)[0].id;
    listener->codes.clear();

    Holder<ICommandGroup> group;
    ASSERT_EQ(createRemoveControlPointGroup(context, p1, group.put()), S_OK);
    // Two constraint steps and the point itself. Nothing is selected, so there is no step for the
    // selection.
    EXPECT_EQ(group->GetCount(), 3u);
    ASSERT_EQ(group->Execute(), S_OK);
    // Both constraint removals are reported before the point's. The other order would leave
    // constraints naming a point that is gone.
    EXPECT_EQ(events(), (std::vector<std::uint32_t>{0x5812, 0x5812, 0x5802}));
    ASSERT_EQ(store->getControlPointCount(), 2u);
    EXPECT_EQ(store->controlPointAt(1)->id, p2);
    ASSERT_EQ(store->getDistanceConstraintCount(), 1u);
    // The far constraint ended at index 2. With point 1 gone, p2 moved down to index 1 and the end
    // was renumbered with it.
    EXPECT_EQ(store->getDistanceConstraint(0)->endpoints[1], 1);

    // SUCCEEDED is used because undoing a constraint's removal answers S_FALSE, which is a success
    // too.
    ASSERT_TRUE(SUCCEEDED(group->Undo()));
    ASSERT_EQ(store->getControlPointCount(), 3u);
    EXPECT_EQ(store->controlPointAt(0)->id, p0);
    EXPECT_EQ(store->controlPointAt(1)->id, p1);
    EXPECT_EQ(store->controlPointAt(1)->measurements->count, 2u);
    EXPECT_EQ(store->controlPointAt(1)->suggested->count, 1u);
    EXPECT_EQ(store->getSuggestionState(1)->rejectedImages, std::vector<std::uint32_t>{9});
    // The measurement is looked up by id, since its place in the image's array may differ from
    // before.
    EXPECT_GE(store->findMeasurementById(2, measurementId, false), 0);
    // Constraints come back at the end, last removed first, with old ids.
    ASSERT_EQ(store->getDistanceConstraintCount(), 3u);
    // The far constraint stayed at 0. The distance was removed first and the angle second, so the
    // angle returns first, at 1, and the distance after it, at 2.
    EXPECT_EQ(store->getDistanceConstraint(1)->id, angleId);
    EXPECT_EQ(store->getDistanceConstraint(2)->id, distanceId);
    EXPECT_EQ(store->getDistanceConstraint(2)->endpoints[1], 1);
    // Putting the point back at index 1 pushes p2 up to 2 again, and the end follows.
    EXPECT_EQ(store->getDistanceConstraint(0)->endpoints[1], 2);

    // Redo has to find the constraints again although Undo put them at other places in the list.
    ASSERT_EQ(group->Redo(), S_OK);
    EXPECT_EQ(store->getControlPointCount(), 2u);
    EXPECT_EQ(store->getDistanceConstraintCount(), 1u);
}

// Bringing a constraint back needs its end points. S_FALSE reports success here, so callers have
// to test with SUCCEEDED and not compare with S_OK.
TEST_F(ControlPointCommandsTest, ConstraintUndoAnswersSFalseAndFailsWhenAnEndPointIsGone)
{
    addPoint();
    const std::int32_t p1 = addPoint();
    auto d = distance(0, 1);
    DistanceConstraint* added = nullptr;
    ASSERT_EQ(store->addDistanceConstraint(&d, &added), S_OK);
    const std::int32_t id = added->id;
    Holder<IUndoableCommand> remove;
    // The factory looks the id up at once, so an id that no constraint has is refused before a
    // command exists.
    EXPECT_EQ(createRemoveConstraintCommand(remove.put(), context, id + 100), E_INVALIDARG);
    ASSERT_EQ(createRemoveConstraintCommand(remove.put(), context, id), S_OK);
    ASSERT_EQ(remove->Execute(), S_OK);
    EXPECT_EQ(remove->Undo(), S_FALSE);
    EXPECT_EQ(store->getDistanceConstraint(0)->id, id);
    // The constraint is taken out again, so that the point can then be removed without a
    // constraint using it.
    ASSERT_EQ(remove->Redo(), S_OK);
    // The end point's point is removed by a later change: nothing comes back.
    ASSERT_TRUE(store->removeControlPoint(static_cast<std::uint32_t>(store->findControlPointById(p1))));
    // One end is missing now, so Undo fails as a whole and adds no half-bound constraint.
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
    // Entry 1 belongs to image 5, which holds a single measurement, so the index 7 points past the
    // end of its array.
    store->controlPointAt(0)->measurements->entries()[1].twinIndex = 7;
    Holder<IUndoableCommand> remove;
    ASSERT_EQ(createRemoveControlPointCommand(remove.put(), context, id), S_OK);
    // The factory accepted the point; the damage is noticed when Execute makes its copy, before
    // the store is changed and before an event is sent.
    EXPECT_EQ(remove->Execute(), E_UNEXPECTED);
    ASSERT_EQ(store->getControlPointCount(), 1u);
    EXPECT_EQ(store->controlPointAt(0)->measurements->count, 2u);
    EXPECT_TRUE(events().empty());
    // With nothing removed, Undo must not insert a second copy of the point.
    EXPECT_EQ(remove->Undo(), S_OK);
    EXPECT_EQ(store->getControlPointCount(), 1u);
}

// A new point or constraint becomes the selection; run from the main queue
// the SetSelection is part of the command's history entry.
TEST_F(ControlPointCommandsTest, NewItemsBecomeTheSelectionInTheSameHistoryEntry)
{
    addPoint();
    Holder<ITaskExecutor> main;
    ASSERT_EQ(context->getTaskExecutor(main.put()), S_OK);
    // Posting hands the work to the executor; the point exists once RunPending has run.
    ASSERT_EQ(postAddControlPoint(context), S_OK);
    (void)main->RunPending();
    const std::int32_t id = store->controlPointAt(1)->id;
    Holder<IControlPointSet> points;
    ASSERT_EQ(getSelectedControlPoints(points.put()), S_OK);
    EXPECT_EQ(idsOf(points.get()), std::vector<std::uint32_t>{static_cast<std::uint32_t>(id)});
    // Ends are given by index: the older point and the one just added.
    ASSERT_EQ(postAddConstraint(context, distance(0, 1)), S_OK);
    (void)main->RunPending();
    Holder<IConstraintSet> constraints;
    ASSERT_EQ(getSelectedDistanceConstraints(constraints.put()), S_OK);
    EXPECT_EQ(idsOf(constraints.get()),
              std::vector<std::uint32_t>{static_cast<std::uint32_t>(store->getDistanceConstraint(0)->id)});
    // The constraint replaced the point as the selection and was not added beside it, so asking
    // for selected points now fails.
    EXPECT_EQ(getSelectedControlPoints(points.put()), E_FAIL);

    // One undo takes back the constraint and its selection.
    ASSERT_EQ(main->Undo(), S_OK);
    EXPECT_EQ(store->getDistanceConstraintCount(), 0u);
    // Undo brought the earlier selection back, which was the new point.
    ASSERT_EQ(getSelectedControlPoints(points.put()), S_OK);
    EXPECT_EQ(idsOf(points.get()), std::vector<std::uint32_t>{static_cast<std::uint32_t>(id)});
    ASSERT_EQ(main->Undo(), S_OK);
    EXPECT_EQ(store->getControlPointCount(), 1u);
    // Before the first command nothing was selected, and the second undo returns to exactly that.
    EXPECT_FALSE(selected());
}

// Removing a point prunes the selection first: the point, its measurements
// and the constraints using it leave; other items stay. Undo restores the
// selection object itself.
TEST_F(ControlPointCommandsTest, RemovingAPointPrunesTheSelectionAndUndoRestoresIt)
{
    const std::int32_t p0 = addPoint(), p1 = addPoint(), p2 = addPoint();
    measure(1, 1);
    measure(1, 2);
    measure(2, 2);
    auto d01 = distance(0, 1), d02 = distance(0, 2);
    DistanceConstraint* added = nullptr;
    ASSERT_EQ(store->addDistanceConstraint(&d01, &added), S_OK);
    const auto c01 = static_cast<std::uint32_t>(added->id);
    ASSERT_EQ(store->addDistanceConstraint(&d02, &added), S_OK);
    const auto c02 = static_cast<std::uint32_t>(added->id);
    // Both ids go into one set, so pruning has to take p1 out of it and keep p0; dropping the
    // whole set would be wrong.
    const std::uint32_t pointIds[] = {static_cast<std::uint32_t>(p1), static_cast<std::uint32_t>(p0)};
    Holder<IControlPointSet> cp;
    ASSERT_EQ(createEmptyLike(cp.put(), GUID_NULL), S_OK);
    for (std::uint32_t v : pointIds)
        ASSERT_EQ(cp->add(v), S_OK);
    // Both measurements lie in image 2, so what leaves must be chosen by point and not by image.
    auto measurements = measurementsOf({{2, p1}, {2, p2}});
    Holder<IConstraintSet> constraints;
    ASSERT_EQ(createEmptyLike(constraints.put(), GUID_NULL), S_OK);
    ASSERT_EQ(constraints->add(c01), S_OK);
    ASSERT_EQ(constraints->add(c02), S_OK);
    select({cp.get(), measurements.get(), constraints.get()});
    // Keeps the selection object itself, so that its identity can be compared after the undo.
    const Holder<IUnknown> before = selected();

    Holder<ICommandGroup> group;
    ASSERT_EQ(createRemoveControlPointGroup(context, p1, group.put()), S_OK);
    EXPECT_EQ(group->GetCount(), 3u); // selection, one constraint group, the point
    ASSERT_EQ(group->Execute(), S_OK);
    Holder<IControlPointSet> leftPoints;
    Holder<IMeasurementSet> leftMeasurements;
    Holder<IConstraintSet> leftConstraints;
    ASSERT_EQ(getSelectedControlPoints(leftPoints.put()), S_OK);
    EXPECT_EQ(idsOf(leftPoints.get()), std::vector<std::uint32_t>{static_cast<std::uint32_t>(p0)});
    ASSERT_EQ(getSelectedMeasurements(leftMeasurements.put()), S_OK);
    ASSERT_EQ(leftMeasurements->count(), 1u);
    MeasurementSetIterator it;
    leftMeasurements->begin(it);
    // The second value is the point id put in by measurementsOf; the one left belongs to p2.
    EXPECT_EQ(it.node->value.second, static_cast<std::uint32_t>(p2));
    ASSERT_EQ(getSelectedDistanceConstraints(leftConstraints.put()), S_OK);
    // Constraint c01 joins 0 and 1 and leaves; c02 joins 0 and 2 and does not use the removed
    // point.
    EXPECT_EQ(idsOf(leftConstraints.get()), std::vector<std::uint32_t>{c02});

    ASSERT_TRUE(SUCCEEDED(group->Undo()));
    // The pointers are compared, so a new selection with equal contents would not pass.
    EXPECT_EQ(selected().get(), before.get());
    EXPECT_EQ(store->getControlPointCount(), 3u);

    // Without a selection the group holds no selection step.
    Holder<ISelectionHolder> holder;
    ASSERT_EQ(context->GetSelectionHolder(holder.put()), S_OK);
    ASSERT_EQ(holder->Set(nullptr), S_OK);
    ASSERT_EQ(createRemoveControlPointGroup(context, p1, group.put()), S_OK);
    // The constraint's group and the point are left, two steps where there were three.
    EXPECT_EQ(group->GetCount(), 2u);
}

// The step that prunes the selection is made when the caller asks for it and the constraint is
// selected; if one of the two is missing, the group holds the removal alone.
TEST_F(ControlPointCommandsTest, RemovingAConstraintPrunesItOnlyWhenSelected)
{
    addPoint();
    addPoint();
    auto d = distance(0, 1);
    DistanceConstraint* added = nullptr;
    ASSERT_EQ(store->addDistanceConstraint(&d, &added), S_OK);
    const std::int32_t id = added->id;
    Holder<IConstraintSet> other;
    // No constraint has this id, but a set takes it anyway. It stands for a selection the removal
    // has nothing to do with.
    ASSERT_EQ(createSingleDistanceConstraintSet(other.put(), static_cast<std::uint32_t>(id + 50)), S_OK);
    select({other.get()});
    Holder<ICommandGroup> group;
    ASSERT_EQ(createRemoveConstraintGroup(context, id, true, group.put()), S_OK);
    EXPECT_EQ(group->GetCount(), 1u);
    Holder<IConstraintSet> mine;
    ASSERT_EQ(createSingleDistanceConstraintSet(mine.put(), static_cast<std::uint32_t>(id)), S_OK);
    select({mine.get(), other.get()});
    // The constraint is selected now, but the false argument asks to leave the selection alone, so
    // the count stays at 1.
    ASSERT_EQ(createRemoveConstraintGroup(context, id, false, group.put()), S_OK);
    EXPECT_EQ(group->GetCount(), 1u);
    ASSERT_EQ(createRemoveConstraintGroup(context, id, true, group.put()), S_OK);
    ASSERT_EQ(group->GetCount(), 2u);
    ASSERT_EQ(group->Execute(), S_OK);
    Holder<IConstraintSet> left;
    ASSERT_EQ(getSelectedDistanceConstraints(left.put()), S_OK);
    // The set mine held just the removed id and drops out; the other set stays as the same object,
    // not as a copy.
    EXPECT_EQ(left.get(), other.get());
    EXPECT_EQ(store->getDistanceConstraintCount(), 0u);
}

// The highlight goes when it is the removed point alone or one measurement
// of it; a highlight of another point stays.
TEST_F(ControlPointCommandsTest, RemovingAPointClearsOnlyItsOwnHighlight)
{
    const std::int32_t p0 = addPoint(), p1 = addPoint();
    measure(0, 3);
    Holder<IHighlightHolder> highlight;
    ASSERT_EQ(context->GetHighlightHolder(highlight.put()), S_OK);
    Holder<IControlPointSet> hot0, hot1, both;
    ASSERT_EQ(createSingleControlPointSet(hot0.put(), static_cast<std::uint32_t>(p0)), S_OK);
    ASSERT_EQ(createSingleControlPointSet(hot1.put(), static_cast<std::uint32_t>(p1)), S_OK);
    ASSERT_EQ(createSingleControlPointSet(both.put(), static_cast<std::uint32_t>(p0)), S_OK);
    ASSERT_EQ(both->add(static_cast<std::uint32_t>(p1)), S_OK);
    // A measurement highlight of the point itself, carrying image 3 and the id of p0.
    auto hotMeasurement = measurementsOf({{3, p0}});
    struct Case {
        IUnknown* hot;
        bool cleared;
    };
    // With p0 removed, its own set and its measurement are cleared, while the set of p1 and the
    // set of both points stay.
    const Case cases[] = {{hot0.get(), true}, {hot1.get(), false}, {both.get(), false}, {hotMeasurement.get(), true}};
    for (const Case& c : cases) {
        ASSERT_EQ(highlight->Set(c.hot), S_OK);
        Holder<IUndoableCommand> remove;
        ASSERT_EQ(createRemoveControlPointCommand(remove.put(), context, p0), S_OK);
        ASSERT_EQ(remove->Execute(), S_OK);
        Holder<IUnknown> now;
        ASSERT_EQ(highlight->Get(now.put()), S_OK);
        EXPECT_EQ(now.get() == nullptr, c.cleared);
        if (!c.cleared) {
            EXPECT_EQ(now.get(), c.hot);
        }
        // The point must be back with its old id before the next round, since each case removes p0
        // again.
        ASSERT_TRUE(SUCCEEDED(remove->Undo()));
    }
    bool removed = false;
    // An id that no point has is an error of its own, told apart from a null store, which answers
    // E_FAIL.
    EXPECT_EQ(removeControlPointById(store.get(), &removed, p1 + 100), E_UNEXPECTED);
    EXPECT_EQ(removeControlPointById(store.get(), &removed, p1), S_OK);
    EXPECT_TRUE(removed);
    EXPECT_EQ(removeControlPointById(nullptr, &removed, p1), E_FAIL);
}

// A host that writes down the component for each requested triangulator and then refuses to make
// one. The request itself is what the test looks at.
class CountingHost final : public ControlPointStoreHost {
public:
    // Plain pointers, used for counting and comparing; the host takes no reference to the
    // components.
    std::vector<IComponent*> components;
    ICoordinateSystem* workCoordinateSystem() override { return nullptr; }
    HRESULT createTriangulator(IComponent* component, IControlPointTriangulator** out) override
    {
        components.push_back(component);
        *out = nullptr;
        // The output is set to null before failing, so the caller is not left with an undefined
        // pointer.
        return E_NOTIMPL;
    }
    bool enableBadControlPoints() override { return false; }
    void reportLoadError(const char16_t*) override {}
    void writeLog(const char16_t*) override {}
};

// Making a component current places the control points in it.
TEST_F(ControlPointCommandsTest, MakingAComponentCurrentTriangulatesInIt)
{
    // The host lives on this stack frame while the store outlives the test body, so it is detached
    // again at the end.
    CountingHost host;
    data->setHost(&host);
    auto entry = testing_support::makeEntry(u"a", 2);
    ASSERT_EQ(context->addComponent(entry.get(), -1), S_OK);
    (void)makeComponentCurrent(context, entry.get(), nullptr, true);
    Holder<IComponent> component;
    ASSERT_EQ(entry->getComponent(component.put()), S_OK);
    // Adding the component and making it current ask for one triangulator together, not one each.
    ASSERT_EQ(host.components.size(), 1u);
    EXPECT_EQ(host.components[0], component.get());
    data->setHost(nullptr);
}

} // namespace
} // namespace vm
