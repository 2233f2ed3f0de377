// Turning selected images into their tie points and control points, and
// selected points and measurements into the images that see them.
#include "applications/app/jobs/alignment/selection_finders.h"
#include "applications/app/jobs/testing/jobs_test_fixture.h"
#include "applications/app/jobs/testing/seen_by_component.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace vm {
namespace {

constexpr GUID kComponentId = makeGuid("3B8E41C2-6D0A-4F7E-9C15-2A7F0E9B6D31");
constexpr GUID kOtherComponentId = makeGuid("8F2D6A14-0C3B-4E59-A7D1-5B9C3E0F2A48");

// A component whose camera c stands for input cameraInputs[c] and whose
// point j is observed by the cameras seenBy[j].
Holder<IComponent> componentWith(const std::vector<std::uint32_t>& cameraInputs,
                                 const std::vector<std::vector<std::uint32_t>>& seenBy, const GUID& id = kComponentId)
{
    return testing::componentSeenBy(static_cast<std::uint32_t>(cameraInputs.size()), seenBy, id, cameraInputs);
}

// A store whose points (ids 100, 101, ... at indices 0, 1, ...) are measured
// in the listed inputs: defined measurements first, then suggested ones.
struct MeasuredPoint {
    std::vector<std::uint32_t> defined;
    std::vector<std::uint32_t> suggested;
};
Holder<IControlPointStore> storeWith(const std::vector<MeasuredPoint>& points)
{
    Holder<IControlPointStoreData> data;
    EXPECT_EQ(createControlPointStore(data.put()), S_OK);
    Holder<IControlPointStore> store(static_cast<IControlPointStore*>(data.get()));
    for (std::uint32_t i = 0; i < points.size(); ++i) {
        std::uint32_t index = 0;
        EXPECT_EQ(addNewControlPoint(store.get(), nullptr, &index, static_cast<std::int32_t>(100 + i), 0xFFFFFFFFu),
                  S_OK);
        for (bool suggested : {false, true})
            for (std::uint32_t input : suggested ? points[i].suggested : points[i].defined) {
                ImageMeasurement m{0.1f, 0.2f, {1, 1}, 0, static_cast<std::int32_t>(index), 0};
                EXPECT_EQ(store->addMeasurement(input, &m, nullptr, suggested, -1), S_OK);
            }
    }
    return store;
}

std::vector<std::uint32_t> idsOf(ISelectionSet* set)
{
    std::vector<std::uint32_t> ids;
    for (std::uint32_t id = 0; set && id < 1000; ++id)
        if (set->containsId(id))
            ids.push_back(id);
    return ids;
}

Holder<ICameraSet> imagesOf(std::vector<std::uint32_t> ids, const GUID& scope = kComponentId)
{
    Holder<ICameraSet> set;
    EXPECT_EQ(createIdSet(set.put(), static_cast<std::uint32_t>(ids.size()), ids.data(), scope), S_OK);
    return set;
}

Holder<IPointSet> pointsOf(std::vector<std::uint32_t> ids, const GUID& scope)
{
    Holder<IPointSet> set;
    EXPECT_EQ(createEmptyLike(set.put(), scope), S_OK);
    EXPECT_EQ(fillIdSet(set.get(), static_cast<std::uint32_t>(ids.size()), ids.data(), scope), S_OK);
    return set;
}

Holder<IControlPointSet> controlPointsOf(std::vector<std::uint32_t> ids)
{
    Holder<IControlPointSet> set;
    EXPECT_EQ(createEmptyLike(set.put(), GUID_NULL), S_OK);
    EXPECT_EQ(fillIdSet(set.get(), static_cast<std::uint32_t>(ids.size()), ids.data(), GUID_NULL), S_OK);
    return set;
}

// Measurement ids with their {input, point id}.
Holder<IMeasurementSet> measurementsOf(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& idAndInput)
{
    Holder<IMeasurementSet> set;
    EXPECT_EQ(createMeasurementSet(set.put()), S_OK);
    for (auto [id, input] : idAndInput)
        EXPECT_EQ(set->add(id, MeasurementValues{input, 100}), S_OK);
    return set;
}

Holder<IObjectSelection> selectionOf(std::vector<IUnknown*> members)
{
    Holder<IObjectSelection> selection;
    EXPECT_EQ(createObjectSelection(selection.put(), members.size(), members.data()), S_OK);
    return selection;
}

// Cameras 0..5 stand for inputs 4, 0, 2, 5, none and 9 (past the six
// inputs the tests give the project); inputs 1 and 3 have no camera.
std::vector<std::uint32_t> fixtureCameras() { return {4, 0, 2, 5, kNoCameraInput, 9}; }

TEST(CollectPointsOfImages, TakesThePointsSeenByTheCamerasOfTheImagesInPointOrder)
{
    // Camera 9 does not exist: its observation counts for nothing.
    Holder<IComponent> component = componentWith(fixtureCameras(), {{0}, {1, 3}, {2}, {}, {9}, {3, 1}, {0, 2}});
    struct Case {
        std::vector<std::uint32_t> images;
        std::vector<std::uint32_t> expected;
    };
    const Case cases[] = {
        {{0}, {1, 5}}, // input 0 is camera 1
        {{0, 2}, {1, 2, 5, 6}}, // two images: the points of either
        {{1, 3}, {}}, // inputs without a camera
        {{4, 5, 1000}, {0, 1, 5, 6}}, // an input past the project adds nothing
    };
    for (const Case& c : cases) {
        Holder<IPointSet> points;
        ASSERT_EQ(collectPointsOfImages(component.get(), imagesOf(c.images).get(), points.put()), S_OK);
        EXPECT_EQ(idsOf(points.get()), c.expected);
        EXPECT_EQ(points->scope(), kComponentId);
    }
    Holder<IPointSet> out;
    EXPECT_EQ(collectPointsOfImages(nullptr, imagesOf({0}).get(), out.put()), E_INVALIDARG);
    EXPECT_EQ(collectPointsOfImages(component.get(), nullptr, out.put()), E_INVALIDARG);
    EXPECT_EQ(collectPointsOfImages(component.get(), imagesOf({0}).get(), nullptr), E_POINTER);
}

TEST(CollectControlPointsOfImages, TakesTheIdsOfPointsMeasuredInCamerasOfTheImages)
{
    Holder<IComponent> component = componentWith(fixtureCameras(), {});
    // 100 in input 0; 101 in input 1 (no camera); 102 suggested only in 2;
    // 103 in inputs 3 and 5; 104 in input 7, which the project no longer has.
    Holder<IControlPointStore> store = storeWith({{{0}, {}}, {{1}, {}}, {{}, {2}}, {{3, 5}, {}}, {{7}, {}}});
    struct Case {
        std::vector<std::uint32_t> images;
        std::vector<std::uint32_t> expected;
    };
    const Case cases[] = {
        {{0}, {100}},
        {{1}, {}}, // selected, but not a camera of the component
        {{2}, {}}, // a suggestion is not a measurement
        {{0, 5}, {100, 103}},
        {{7, 9, 4000}, {}}, // past the six inputs of the project
    };
    for (const Case& c : cases) {
        Holder<IControlPointSet> points;
        ASSERT_EQ(collectControlPointsOfImages(component.get(), imagesOf(c.images).get(), store.get(), 6, points.put()),
                  S_OK);
        EXPECT_EQ(idsOf(points.get()), c.expected);
        EXPECT_EQ(points->scope(), kComponentId);
    }
}

TEST(CollectImagesOfSelection, GathersTheImagesOfPointsControlPointsAndMeasurements)
{
    // Point 0 is seen by cameras 0 and 2 (inputs 4 and 2), point 1 by camera
    // 7, which is not there, point 2 by camera 1 (input 0), point 3 by the
    // cameras without an input and of input 9.
    Holder<IComponent> component = componentWith(fixtureCameras(), {{0, 2}, {7}, {1}, {4, 5}});
    // 100: defined in 5, suggested in 3; 101: in input 9, past the inputs.
    Holder<IControlPointStore> store = storeWith({{{5}, {3}}, {{9}, {}}});
    struct Case {
        const char* what;
        std::vector<Holder<IUnknown>> members;
        std::vector<std::uint32_t> expected;
        bool owned;
    };
    auto held = [](auto set) { return Holder<IUnknown>(set.get()); };
    const Case cases[] = {
        {"points", {held(pointsOf({0, 2}, kComponentId))}, {0, 2, 4}, true},
        {"stale point ids and absent cameras", {held(pointsOf({1, 3, 70000}, kComponentId))}, {}, true},
        {"points of another component", {held(pointsOf({0}, kOtherComponentId))}, {}, true},
        // Input 3 is not a camera of the component: no owner.
        {"control point, both lists", {held(controlPointsOf({100}))}, {3, 5}, false},
        {"unknown control point and one measured past the inputs", {held(controlPointsOf({555, 101}))}, {}, true},
        {"one measurement", {held(measurementsOf({{40, 2}}))}, {2}, true},
        {"measurements past the inputs", {held(measurementsOf({{40, 6}, {41, 1000}}))}, {}, true},
        {"all kinds",
         {held(pointsOf({2}, kComponentId)), held(controlPointsOf({100})), held(measurementsOf({{40, 1}}))},
         {0, 1, 3, 5},
         false},
    };
    for (const Case& c : cases) {
        std::vector<IUnknown*> members;
        for (const auto& m : c.members)
            members.push_back(m.get());
        Holder<ICameraSet> images;
        ASSERT_EQ(collectImagesOfSelection(selectionOf(members).get(), component.get(), store.get(), 6, images.put()),
                  S_OK)
            << c.what;
        EXPECT_EQ(idsOf(images.get()), c.expected) << c.what;
        EXPECT_EQ(images->scope(), c.owned ? kComponentId : GUID_NULL) << c.what;
    }

    // A single set held on its own, and no current component: the points
    // find nothing, a measurement still finds its image, without an owner.
    Holder<ICameraSet> images;
    Holder<IPointSet> points = pointsOf({0}, kComponentId);
    ASSERT_EQ(collectImagesOfSelection(points.get(), component.get(), nullptr, 6, images.put()), S_OK);
    EXPECT_EQ(idsOf(images.get()), (std::vector<std::uint32_t>{2, 4}));
    Holder<IMeasurementSet> one = measurementsOf({{40, 2}});
    ASSERT_EQ(collectImagesOfSelection(one.get(), nullptr, nullptr, 6, images.put()), S_OK);
    EXPECT_EQ(idsOf(images.get()), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(images->scope(), GUID_NULL);
    EXPECT_EQ(collectImagesOfSelection(nullptr, component.get(), store.get(), 6, images.put()), E_INVALIDARG);
}

// The commands over a context with six inputs, one component of cameras
// for inputs 0 to 3 and a store with points measured in them.
class SelectionFindersTest : public jobs_testing::JobsTest {
protected:
    void SetUp() override
    {
        JobsTest::SetUp();
        ASSERT_EQ(S_OK, addList(jobs_testing::block(u"a.jpg\0b.jpg\0c.jpg\0d.jpg\0e.jpg\0f.jpg\0\0"), u"/g/"));
        ASSERT_EQ(6u, frontEnd_->getInputCount());
        entry = Holder<jobs_testing::CameraEntry>(new jobs_testing::CameraEntry({0, 1, 2, 3}));
        // Points: 0 seen by cameras 0 and 1, 1 by camera 2, 2 by camera 3.
        entry->component = componentWith({0, 1, 2, 3}, {{0, 1}, {2}, {3}});
        ASSERT_EQ(S_OK, context_->addComponent(entry.get(), -1));
        ASSERT_EQ(S_OK, context_->setCurrentComponent(entry.get()));
        // 100 in input 1; 101 in inputs 4 (no camera) and 3.
        store = storeWith({{{1}, {}}, {{4, 3}, {}}});
        ASSERT_EQ(S_OK, context_->setDocument(context_->documentRoot(), store.get()));
        pump();
    }
    void select(std::vector<IUnknown*> members)
    {
        Holder<ISelectionHolder> holder;
        ASSERT_EQ(S_OK, context_->GetSelectionHolder(holder.put()));
        ASSERT_EQ(S_OK, holder->Set(selectionOf(members).get()));
    }
    // The members of the current selection by kind, in order.
    std::vector<std::pair<GUID, std::vector<std::uint32_t>>> selected()
    {
        Holder<ISelectionHolder> holder;
        EXPECT_EQ(S_OK, context_->GetSelectionHolder(holder.put()));
        Holder<IUnknown> value;
        EXPECT_EQ(S_OK, holder->Get(value.put()));
        std::vector<std::pair<GUID, std::vector<std::uint32_t>>> out;
        Holder<IObjectSelection> selection;
        if (!value || FAILED(value.queryTo(selection)) || !selection)
            return out;
        for (std::uint64_t i = 0; i < selection->Count(); ++i) {
            Holder<IUnknown> member;
            Holder<ISelectionSet> set;
            if (SUCCEEDED(selection->Item(i, member.put())) && SUCCEEDED(member.queryTo(set)) && set)
                out.emplace_back(set->kind(), idsOf(set.get()));
        }
        return out;
    }
    HRESULT runCommand(bool controlPoints)
    {
        Holder<IUndoableCommand> command;
        const HRESULT made = controlPoints ? createFindControlPointsCommand(command.put(), AppServices(context_))
                                           : createFindPointsCommand(command.put(), AppServices(context_));
        if (FAILED(made))
            return made;
        const HRESULT hr = executor()->Submit(command.get());
        pump();
        return hr;
    }
    Holder<ITaskExecutor> executor()
    {
        Holder<ITaskExecutor> main;
        EXPECT_EQ(S_OK, context_->getTaskExecutor(main.put()));
        return main;
    }
    GUID componentId()
    {
        GUID id{};
        EXPECT_EQ(S_OK, entry->component->getId(&id));
        return id;
    }

    Holder<jobs_testing::CameraEntry> entry;
    Holder<IControlPointStore> store;
};

TEST_F(SelectionFindersTest, FindPointsSelectsTheImagesAndTheirPointsAndUndoesInOneStep)
{
    Holder<ICameraSet> images = imagesOf({1, 2}, componentId());
    Holder<IControlPointSet> other = controlPointsOf({100});
    select({other.get(), images.get()});
    ASSERT_EQ(S_OK, runCommand(false));
    const auto after = selected();
    ASSERT_EQ(2u, after.size());
    EXPECT_EQ(IID(ICameraSet::IID_), after[0].first);
    EXPECT_EQ((std::vector<std::uint32_t>{1, 2}), after[0].second);
    EXPECT_EQ(IID(IPointSet::IID_), after[1].first);
    EXPECT_EQ((std::vector<std::uint32_t>{0, 1}), after[1].second);

    // Undo brings back the selection before, control point and all.
    ASSERT_EQ(S_OK, executor()->Undo());
    pump();
    const auto before = selected();
    ASSERT_EQ(2u, before.size());
    EXPECT_EQ(IID(IControlPointSet::IID_), before[0].first);
}

TEST_F(SelectionFindersTest, FindControlPointsSelectsOrDropsOnlyTheControlPoints)
{
    Holder<ICameraSet> images = imagesOf({3}, componentId());
    select({images.get()});
    ASSERT_EQ(S_OK, runCommand(true));
    auto after = selected();
    ASSERT_EQ(2u, after.size());
    EXPECT_EQ((std::vector<std::uint32_t>{101}), after[1].second);

    // Input 5 has no camera and input 4 is measured but not a camera: the
    // result is empty, so only the control points leave the selection.
    Holder<ICameraSet> none = imagesOf({4, 5}, componentId());
    Holder<IControlPointSet> points = controlPointsOf({100});
    Holder<IPointSet> ties = pointsOf({2}, componentId());
    select({points.get(), none.get(), ties.get()});
    ASSERT_EQ(S_OK, runCommand(true));
    after = selected();
    ASSERT_EQ(2u, after.size());
    EXPECT_EQ(IID(ICameraSet::IID_), after[0].first);
    EXPECT_EQ((std::vector<std::uint32_t>{4, 5}), after[0].second);
    EXPECT_EQ(IID(IPointSet::IID_), after[1].first);
}

TEST_F(SelectionFindersTest, CommandsWithoutImagesChangeNothing)
{
    Holder<IPointSet> ties = pointsOf({2}, componentId());
    Holder<ICameraSet> empty = imagesOf({}, componentId());
    select({ties.get(), empty.get()});
    for (bool controlPoints : {false, true}) {
        ASSERT_EQ(S_OK, runCommand(controlPoints));
        const auto after = selected();
        ASSERT_EQ(2u, after.size());
        EXPECT_EQ((std::vector<std::uint32_t>{2}), after[0].second);
    }
    Holder<IUndoableCommand> command;
    EXPECT_EQ(E_INVALIDARG, createFindPointsCommand(command.put(), AppServices()));
    EXPECT_EQ(E_INVALIDARG, postFindControlPoints(AppServices()));
}

TEST_F(SelectionFindersTest, FindImagesReplacesOnlyTheImagesAndDropsTheOwnerForOutsideImages)
{
    // Point 2 is seen by input 3; the control point 101 is measured in input
    // 4, which is not a camera of the component.
    Holder<IPointSet> ties = pointsOf({2}, componentId());
    Holder<ICameraSet> images = imagesOf({0}, componentId());
    select({images.get(), ties.get()});
    ASSERT_EQ(S_OK, findImagesOfSelection(AppServices(context_)));
    pump();
    auto after = selected();
    ASSERT_EQ(2u, after.size());
    EXPECT_EQ((std::vector<std::uint32_t>{3}), after[0].second);
    EXPECT_EQ((std::vector<std::uint32_t>{2}), after[1].second);

    Holder<IControlPointSet> points = controlPointsOf({101});
    select({points.get()});
    ASSERT_EQ(S_OK, findImagesOfSelection(AppServices(context_)));
    pump();
    Holder<ISelectionHolder> holder;
    ASSERT_EQ(S_OK, context_->GetSelectionHolder(holder.put()));
    Holder<IUnknown> value;
    ASSERT_EQ(S_OK, holder->Get(value.put()));
    Holder<ICameraSet> found;
    ASSERT_EQ(S_OK, queryHeldObject(value.get(), ICameraSet::IID_, reinterpret_cast<void**>(found.put())));
    EXPECT_EQ((std::vector<std::uint32_t>{3, 4}), idsOf(found.get()));
    EXPECT_EQ(GUID_NULL, found->scope());
    EXPECT_EQ(2u, selected().size());
}

} // namespace
} // namespace vm
