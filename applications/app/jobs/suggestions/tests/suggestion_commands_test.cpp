// Ban, validate, the suggestion position, clearing suggestions, the commit
// of a picked point and the engine's run count, over a context holding a
// real store.
#include "applications/app/context/tests/context_fixture.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/jobs/common/select_scene_command.h"
#include "applications/app/jobs/controlpoints/measurement_commands.h"
#include "applications/app/jobs/imports/measurement_import_task.h"
#include "applications/app/jobs/suggestions/suggestion_commands.h"
#include "applications/app/jobs/suggestions/suggestion_commit.h"
#include "applications/app/jobs/suggestions/suggestion_engine.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace vm {
namespace {

using namespace context_testing;

// Starts a context whose document holds an empty store. `data` and `store` are two interfaces of
// the same object. Points are addressed in two ways here: measure() and images() take the index in
// the store, suggestion() and the commands take the id.
class SuggestionCommandsTest : public ContextFixture {
protected:
    void SetUp() override
    {
        start();
        ASSERT_EQ(createControlPointStore(data.put()), S_OK);
        store = Holder<IControlPointStore>(static_cast<IControlPointStore*>(data.get()));
        ASSERT_EQ(context->setDocument(context->documentRoot(), store.get()), S_OK);
    }
    // Uses EXPECT because the fatal assertions of the test library need a function that returns
    // void; a failed add shows up as id -1.
    std::int32_t addPoint()
    {
        std::int32_t id = -1;
        EXPECT_EQ(addNewControlPoint(store.get(), &id, nullptr, -1, 0xFFFFFFFFu), S_OK);
        return id;
    }
    // A fatal failure here leaves only this helper, and the test that called it goes on. `x` can
    // be chosen so that a test can recognise the measurement later.
    void measure(std::uint32_t pointIndex, std::uint32_t input, bool suggested, float x = 0.1f)
    {
        ImageMeasurement m{x, 0.2f, {1, 1}, 0, static_cast<std::int32_t>(pointIndex), 0};
        ASSERT_EQ(store->addMeasurement(input, &m, nullptr, suggested, -1), S_OK);
    }
    // Images in the order of the store's entries, so the comparisons in the tests check order as
    // well as content. A point without a list gives an empty vector.
    std::vector<std::uint32_t> images(std::uint32_t pointIndex, bool suggested)
    {
        std::vector<std::uint32_t> out;
        const ControlPoint* p = store->controlPointAt(pointIndex);
        const PointMeasurementList* list = suggested ? p->suggested : p->measurements;
        for (std::uint32_t e = 0; list && e < list->count; ++e)
            out.push_back(list->entries()[e].inputId);
        return out;
    }
    ImageMeasurement suggestion(std::int32_t pointId, std::uint32_t input)
    {
        ImageMeasurement m{};
        EXPECT_EQ(getSuggestedMeasurement(store.get(), &m, pointId, input), S_OK);
        return m;
    }

    Holder<IControlPointStoreData> data;
    Holder<IControlPointStore> store;
};

TEST_F(SuggestionCommandsTest, BanRejectsTheImageAndUndoBringsTheSuggestionBack)
{
    const std::int32_t id = addPoint();
    measure(0, 1, false);
    measure(0, 2, true);
    measure(0, 3, true);
    // Read before the ban, because the command needs the measurement's id and the entry is gone
    // afterwards.
    const ImageMeasurement banned = suggestion(id, 2);
    Holder<IUndoableCommand> ban;
    ASSERT_EQ(createBanSuggestionCommand(ban.put(), context, 2, banned.id), S_OK);
    ASSERT_EQ(ban->Execute(), S_OK);
    EXPECT_EQ(images(0, true), (std::vector<std::uint32_t>{3}));
    // The rejected list is what the engine reads when it prepares a run, and it is what keeps
    // image 2 from being suggested again.
    EXPECT_EQ(store->getSuggestionState(0)->rejectedImages, (std::vector<std::uint32_t>{2}));
    ASSERT_EQ(ban->Undo(), S_OK);
    // The suggestion returns to its old place ahead of image 3, and under its old id, so whatever
    // recorded that id still finds it.
    EXPECT_EQ(images(0, true), (std::vector<std::uint32_t>{2, 3}));
    EXPECT_TRUE(store->getSuggestionState(0)->rejectedImages.empty());
    EXPECT_EQ(suggestion(id, 2).id, banned.id);
    ASSERT_EQ(ban->Redo(), S_OK);
    EXPECT_EQ(images(0, true), (std::vector<std::uint32_t>{3}));
    // Nothing to ban in an image without a suggestion.
    EXPECT_EQ(postBanSuggestion(context, id, 5), S_FALSE);
}

TEST_F(SuggestionCommandsTest, ValidateTurnsTheSuggestionIntoADefinedMeasurement)
{
    const std::int32_t id = addPoint();
    measure(0, 1, false);
    measure(0, 2, true, 0.3f);
    const ImageMeasurement suggested = suggestion(id, 2);
    struct Case {
        bool override;
        float expectedX;
    } cases[] = {{false, 0.3f}, {true, -0.25f}};
    // Both cases work on the same point, so each has to undo fully before the next one starts.
    for (const Case& c : cases) {
        Holder<IUndoableCommand> validate;
        ASSERT_EQ(
            createValidateSuggestionCommandAt(validate.put(), context, id, 2, suggested, 2, c.override, -0.25f, 0.5f),
            S_OK);
        ASSERT_EQ(validate->Execute(), S_OK);
        EXPECT_EQ(images(0, false), (std::vector<std::uint32_t>{1, 2}));
        EXPECT_TRUE(images(0, true).empty());
        // Entry 1 is the validated image, appended after the one defined at the start. Without the
        // override it keeps the suggestion's x of 0.3, with it the x of -0.25 from the call is
        // used.
        EXPECT_FLOAT_EQ(store->controlPointAt(0)->measurements->entries()[1].x, c.expectedX);
        // A set skip flag would make the engine pass over the point, so validating one suggestion
        // must not raise it.
        EXPECT_EQ(store->getSuggestionState(0)->skip, 0u);
        ASSERT_EQ(validate->Undo(), S_OK);
        EXPECT_EQ(images(0, false), (std::vector<std::uint32_t>{1}));
        EXPECT_EQ(images(0, true), (std::vector<std::uint32_t>{2}));
        EXPECT_EQ(suggestion(id, 2).id, suggested.id);
        EXPECT_EQ(store->getSuggestionState(0)->skip, 0u);
        // Empties the rejected images so that the second case starts with none, whatever the first
        // one left.
        store->getSuggestionState(0)->rejectedImages.clear();
    }
}

TEST_F(SuggestionCommandsTest, SuggestionPositionUndoRestoresTheExactBytes)
{
    const std::int32_t id = addPoint();
    const double position[4] = {1.5, -2, 3, 1};
    Holder<IUndoableCommand> set;
    // An invalid id or a missing position is refused when the command is created, not when it
    // runs.
    EXPECT_EQ(createSetSuggestionPositionCommand(set.put(), context, position, -1), E_INVALIDARG);
    EXPECT_EQ(createSetSuggestionPositionCommand(set.put(), context, nullptr, id), E_INVALIDARG);
    ASSERT_EQ(createSetSuggestionPositionCommand(set.put(), context, position, id), S_OK);
    double before[4];
    // Compared as bytes because the engine also uses memcmp on positions: 0.0 and -0.0 are equal
    // as numbers but would count as a moved point there.
    std::memcpy(before, store->controlPointAt(0)->suggested->position, sizeof before);
    ASSERT_EQ(set->Execute(), S_OK);
    EXPECT_EQ(std::memcmp(store->controlPointAt(0)->suggested->position, position, sizeof before), 0);
    ASSERT_EQ(set->Undo(), S_OK);
    EXPECT_EQ(std::memcmp(store->controlPointAt(0)->suggested->position, before, sizeof before), 0);
    // A new point has w 0 in its suggested position, which the engine reads as never suggested;
    // undo has to bring back that state and not just some earlier coordinates.
    EXPECT_EQ(before[3], 0.0);
    // The command names its point by id, so once the point is gone neither direction has a target
    // and both have to say so.
    ASSERT_TRUE(store->removeControlPoint(0));
    EXPECT_EQ(set->Redo(), E_UNEXPECTED);
    EXPECT_EQ(set->Undo(), E_UNEXPECTED);
}

TEST_F(SuggestionCommandsTest, ClearingSuggestionsIsOneStepAndLeavesDefinedMeasurements)
{
    const std::int32_t a = addPoint(), b = addPoint();
    measure(0, 1, false);
    measure(0, 2, true);
    measure(1, 2, true);
    measure(1, 3, true);
    Holder<ICommandGroup> group;
    ASSERT_EQ(buildClearSuggestedMeasurementsCommand(context, nullptr, group.put()), S_OK);
    // Three suggestions are in the store, one on the first point and two on the second; the
    // defined measurement adds nothing to the group.
    EXPECT_EQ(group->GetCount(), 3u);
    ASSERT_EQ(group->Execute(), S_OK);
    EXPECT_TRUE(images(0, true).empty());
    EXPECT_TRUE(images(1, true).empty());
    // Clearing works like a ban on each image it empties, so the next run would not bring the same
    // suggestions back.
    EXPECT_EQ(store->getSuggestionState(1)->rejectedImages, (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(images(0, false), (std::vector<std::uint32_t>{1}));
    ASSERT_EQ(group->Undo(), S_OK);
    EXPECT_EQ(images(1, true).size(), 2u);
    EXPECT_TRUE(store->getSuggestionState(1)->rejectedImages.empty());

    // From a measurement set: the defined measurement is left alone.
    Holder<IMeasurementSet> set;
    ASSERT_EQ(createMeasurementSet(set.put()), S_OK);
    ImageMeasurement defined{};
    std::uint32_t kind = 0;
    ASSERT_EQ(getImageMeasurement(store.get(), &defined, &kind, a, 1), S_OK);
    // The set deliberately mixes a defined measurement with a suggestion, to show that the kind is
    // checked per measurement.
    ASSERT_EQ(set->add(static_cast<std::uint32_t>(defined.id), MeasurementValues{1, static_cast<std::uint32_t>(a)}),
              S_OK);
    ASSERT_EQ(
        set->add(static_cast<std::uint32_t>(suggestion(b, 3).id), MeasurementValues{3, static_cast<std::uint32_t>(b)}),
        S_OK);
    ASSERT_EQ(clearSelectedSuggestedMeasurements(context, set.get()), S_OK);
    // This form posts its edit instead of returning a command, so the application has to be pumped
    // before the store shows the change.
    for (int i = 0; i < 3; ++i)
        (void)context->pumpApplication();
    EXPECT_EQ(images(0, false), (std::vector<std::uint32_t>{1}));
    // Image 2 keeps its suggestion, because the set named the one in image 3.
    EXPECT_EQ(images(1, true), (std::vector<std::uint32_t>{2}));
}

TEST_F(SuggestionCommandsTest, ResetForgetsTheRejectedImagesOfTheChosenPointsAndUndoGivesThemBack)
{
    const std::int32_t a = addPoint(), b = addPoint();
    measure(0, 2, true);
    measure(1, 3, true);
    measure(1, 4, true);
    Holder<ICommandGroup> clear;
    ASSERT_EQ(buildClearSuggestedMeasurementsCommand(context, nullptr, clear.put()), S_OK);
    ASSERT_EQ(clear->Execute(), S_OK);
    // Precondition for the rest: the clear has left rejected images on both points, so a reset of
    // one can be told from a reset of all.
    ASSERT_EQ(store->getSuggestionState(1)->rejectedImages, (std::vector<std::uint32_t>{3, 4}));

    Holder<IControlPointSet> onlyB;
    ASSERT_EQ(createSingleControlPointSet(onlyB.put(), static_cast<std::uint32_t>(b)), S_OK);
    Holder<IUndoableCommand> reset;
    ASSERT_EQ(createResetSuggestionsCommand(reset.put(), context, onlyB.get()), S_OK);
    ASSERT_EQ(reset->Execute(), S_OK);
    EXPECT_TRUE(store->getSuggestionState(1)->rejectedImages.empty());
    EXPECT_EQ(store->getSuggestionState(0)->rejectedImages, (std::vector<std::uint32_t>{2})) << "a is not chosen";
    ASSERT_EQ(reset->Undo(), S_OK);
    // Undo gives the two images back in the order they were rejected.
    EXPECT_EQ(store->getSuggestionState(1)->rejectedImages, (std::vector<std::uint32_t>{3, 4}));
    ASSERT_EQ(reset->Redo(), S_OK);
    EXPECT_TRUE(store->getSuggestionState(1)->rejectedImages.empty());

    // Without a choice every point; a set of another kind is refused.
    Holder<IUndoableCommand> all;
    ASSERT_EQ(createResetSuggestionsCommand(all.put(), context, nullptr), S_OK);
    ASSERT_EQ(all->Execute(), S_OK);
    EXPECT_TRUE(store->getSuggestionState(0)->rejectedImages.empty());
    Holder<ICameraSet> cameras;
    ASSERT_EQ(createCameraSet(cameras.put()), S_OK);
    // A camera set also holds ids, but they do not name control points, so the kind of the set is
    // checked when the command is created.
    EXPECT_EQ(createResetSuggestionsCommand(all.put(), context, cameras.get()), E_INVALIDARG);
    (void)a;
}

TEST_F(SuggestionCommandsTest, ResetClearsTheSuggestionsWithTheRejectedImagesAndUndoGivesBothBack)
{
    const std::int32_t a = addPoint(), b = addPoint();
    measure(0, 1, false);
    measure(0, 2, true);
    measure(0, 3, true);
    measure(1, 4, true);
    // An older rejection of an image that has no suggestion. It tells a true undo, which ends with
    // {5}, from one that leaves the rejections added by the clear, which would end with {2, 3, 5}.
    store->getSuggestionState(0)->rejectedImages = {5};
    Holder<IUndoableCommand> reset;
    ASSERT_EQ(createResetSuggestionsCommand(reset.put(), context, nullptr), S_OK);
    Holder<IString> name;
    ASSERT_EQ(reset->GetName(name.put()), S_OK);
    // The command combines two edits, but the undo history shows this one name.
    EXPECT_EQ(std::u16string(stringText(name.get())), u"Reset Suggestions");

    // The clear rejects each image it takes a suggestion from; the reset
    // forgets those as well as the older ones.
    ASSERT_EQ(reset->Execute(), S_OK);
    EXPECT_TRUE(images(0, true).empty());
    EXPECT_TRUE(images(1, true).empty());
    EXPECT_EQ(images(0, false), (std::vector<std::uint32_t>{1})) << "a defined measurement stays";
    EXPECT_TRUE(store->getSuggestionState(0)->rejectedImages.empty());
    EXPECT_TRUE(store->getSuggestionState(1)->rejectedImages.empty());

    ASSERT_EQ(reset->Undo(), S_OK);
    EXPECT_EQ(images(0, true), (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(images(1, true), (std::vector<std::uint32_t>{4}));
    EXPECT_EQ(store->getSuggestionState(0)->rejectedImages, (std::vector<std::uint32_t>{5}));
    // This point had no rejection before the reset, so the one that the clear made for image 4
    // must not survive the undo.
    EXPECT_TRUE(store->getSuggestionState(1)->rejectedImages.empty());

    // Redo has to drop both again, including the older rejection that undo has just restored.
    ASSERT_EQ(reset->Redo(), S_OK);
    EXPECT_TRUE(images(0, true).empty());
    EXPECT_TRUE(store->getSuggestionState(0)->rejectedImages.empty());

    // The walk over the command's points skips a point removed since.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
    // `position` counts within the command's own list of points, `index` is where the point stands
    // in the store at the time of the walk.
    const auto record = [&](std::uint32_t position, std::uint32_t index) {
        seen.emplace_back(position, index);
        return S_OK;
    };
    ASSERT_EQ(visitControlPointIndices(reset.get(), record), S_OK);
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}, {1, 1}}));
    ASSERT_TRUE(store->removeControlPoint(0));
    seen.clear();
    ASSERT_EQ(visitControlPointIndices(reset.get(), record), S_OK);
    // With the first point removed, the second keeps position 1 in the command but has moved up to
    // index 0 in the store. A walk that used stored indices would miss it or hit the wrong point.
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 0}}));
    EXPECT_EQ(store->findControlPointById(b), 0);
    (void)a;
}

TEST_F(SuggestionCommandsTest, TheWalkOverTheResetPointsEndsAtTheFirstFailureAndRefusesOtherObjects)
{
    addPoint();
    addPoint();
    addPoint();
    Holder<IUndoableCommand> reset;
    ASSERT_EQ(createResetSuggestionsCommand(reset.put(), context, nullptr), S_OK);
    int calls = 0;
    // S_FALSE is a success code, so the walk goes on after position 0. The failure at position 1
    // ends it, and the third point is not visited: two calls.
    EXPECT_EQ(visitControlPointIndices(reset.get(),
                                       [&](std::uint32_t position, std::uint32_t) {
                                           ++calls;
                                           return position == 1 ? E_ABORT : S_FALSE;
                                       }),
              E_ABORT);
    EXPECT_EQ(calls, 2);
    // Nothing fails here, so the caller gets what the visitor returned for the last point.
    EXPECT_EQ(visitControlPointIndices(reset.get(), [](std::uint32_t, std::uint32_t) { return S_FALSE; }), S_FALSE)
        << "the last answer";
    Holder<ICommandGroup> clear;
    ASSERT_EQ(buildClearSuggestedMeasurementsCommand(context, nullptr, clear.put()), S_OK);
    // A clear group is an undoable command as well, but it has no list of reset points to walk.
    EXPECT_EQ(visitControlPointIndices(clear.get(), [](std::uint32_t, std::uint32_t) { return S_OK; }), E_INVALIDARG);
    EXPECT_EQ(visitControlPointIndices(reset.get(), nullptr), E_INVALIDARG);
}

// A reset over no points runs and walks nothing.
TEST_F(SuggestionCommandsTest, AResetOverAnEmptyStoreDoesNothing)
{
    Holder<IUndoableCommand> reset;
    ASSERT_EQ(createResetSuggestionsCommand(reset.put(), context, nullptr), S_OK);
    ASSERT_EQ(reset->Execute(), S_OK);
    ASSERT_EQ(reset->Undo(), S_OK);
    // The visitor would fail if it were called, so S_OK shows that it was not.
    EXPECT_EQ(visitControlPointIndices(reset.get(), [](std::uint32_t, std::uint32_t) { return E_FAIL; }), S_OK);
}

// Plants a picked point at (1, 2, 3) with projections in images 4 and 5, the state a finished
// position run leaves behind. The list returned is the store's own, so callers must not free it,
// and it is of no use once the suggestion point is cleared.
PointMeasurementList* pickedPoint(IControlPointStore* store)
{
    const float at[3] = {1, 2, 3};
    const GUID component = makeGuid("11111111-2222-3333-4444-555555555555");
    // Has to come before the list is fetched, since without a suggestion point there is none to
    // fill.
    store->setSuggestionPoint(at, &component);
    PointMeasurementList* list = nullptr;
    EXPECT_TRUE(store->getSuggestionPoint(&list, nullptr));
    list->entries()[0] = PointMeasurementEntry{4, 0xFFFFFFFFu, 0.1f, 0.1f};
    list->entries()[1] = PointMeasurementEntry{5, 0xFFFFFFFFu, 0.2f, -0.1f};
    list->count = 2;
    return list;
}

TEST_F(SuggestionCommandsTest, CommitIntoAnExistingPointIsUndoneWithItsOldPosition)
{
    const std::int32_t id = addPoint();
    ControlPoint* p = store->controlPointAt(0);
    const double earlier[4] = {7, 8, 9, 1};
    // Gives the point a position of its own, so that undo has something other than zeros to
    // restore.
    std::memcpy(p->measurements->position, earlier, sizeof earlier);
    const GUID earlierGuid = makeGuid("AAAAAAAA-2222-3333-4444-555555555555");
    store->getSuggestionState(0)->componentGuid = earlierGuid;
    PointMeasurementList* picked = pickedPoint(store.get());
    GUID component = GUID_NULL;
    // Read back from the store, so the commit gets the component exactly as the store holds it.
    ASSERT_TRUE(store->getSuggestionPoint(nullptr, &component));
    Holder<IUndoableCommand> commit;
    ASSERT_EQ(createCommitSuggestedMeasurementsCommand(commit.put(), context, id, picked, component), S_OK);
    ASSERT_EQ(commit->Execute(), S_OK);
    // Fetched again after each command, because the edits may move the point's data and an older
    // pointer could then be stale.
    p = store->controlPointAt(0);
    // The commit makes the picked position both the measured and the suggested one of the target
    // point.
    EXPECT_EQ(p->measurements->position[0], 1.0);
    EXPECT_EQ(p->suggested->position[2], 3.0);
    EXPECT_EQ(images(0, true), (std::vector<std::uint32_t>{4, 5}));
    EXPECT_EQ(store->getSuggestionState(0)->componentGuid, component);
    ASSERT_EQ(commit->Undo(), S_OK);
    p = store->controlPointAt(0);
    EXPECT_EQ(std::memcmp(p->measurements->position, earlier, sizeof earlier), 0);
    // The point had no suggested position before, so undo has to return w to 0 even though the
    // measured position goes back to (7, 8, 9).
    EXPECT_EQ(p->suggested->position[3], 0.0);
    EXPECT_EQ(store->getSuggestionState(0)->componentGuid, earlierGuid);
    EXPECT_TRUE(images(0, true).empty());
    ASSERT_EQ(commit->Redo(), S_OK);
    EXPECT_EQ(store->controlPointAt(0)->measurements->position[1], 2.0);
    EXPECT_EQ(store->getSuggestionState(0)->skip, 0u);
}

// Reuse needs a selection of exactly one point without measurements. A measured point, two points
// or no selection lead to a new point, which takes index 2 after the two existing ones; the empty
// point keeps the count at 2 and is filled at index 0.
TEST_F(SuggestionCommandsTest, CommitGoesIntoTheOneEmptySelectedPointOrANewOne)
{
    const std::int32_t empty = addPoint();
    const std::int32_t measured = addPoint();
    measure(1, 1, false);
    (void)pickedPoint(store.get());
    struct Case {
        std::vector<std::int32_t> selected;
        std::uint32_t expectedCount;
        std::uint32_t target;
    } cases[] = {{{measured}, 3, 2}, {{empty, measured}, 3, 2}, {{}, 3, 2}, {{empty}, 2, 0}};
    // The picked point is planted once before the loop, so the cases also rely on a commit leaving
    // it available for the next one.
    for (const Case& c : cases) {
        ASSERT_EQ(commitSuggestedPoint(context, c.selected.data(), static_cast<std::uint32_t>(c.selected.size())),
                  S_OK);
        for (int i = 0; i < 3; ++i)
            (void)context->pumpApplication();
        EXPECT_EQ(store->getControlPointCount(), c.expectedCount);
        EXPECT_EQ(images(c.target, true), (std::vector<std::uint32_t>{4, 5}));
        Holder<ITaskExecutor> main;
        ASSERT_EQ(context->getTaskExecutor(main.put()), S_OK);
        // Undone through the application's own executor, which shows that the commit was one step
        // in its history; it also brings the store back to two points for the next case.
        ASSERT_EQ(main->Undo(), S_OK);
        EXPECT_EQ(store->getControlPointCount(), 2u);
    }
    // With the suggestion point cleared there is nothing to commit, which is a quiet S_FALSE and
    // not an error.
    store->setSuggestionPoint(nullptr, nullptr);
    EXPECT_EQ(commitSuggestedPoint(context, nullptr, 0), S_FALSE);
}

TEST(NearbyTiePoints, VotesCountObservationsOfNearPointsAndSkipUnknownCameras)
{
    PointObservation near[3] = {{0, 0, 0, 0}, {2, 0, 0, 0}, {7, 0, 0, 0}}; // camera 7 is beyond the counts
    PointObservation far[1] = {{1, 0, 0, 0}};
    PointObservation same[1] = {{1, 0, 0, 0}};
    const TrackPoint points[] = {
        {{2, 0, 0, 2}, 0, 0, 3, -1, near}, // at (1, 0, 0)
        {{50, 0, 0, 1}, 0, 0, 1, -1, far},
        {{0, 0, 0, 0}, 0, 0, 1, -1, same}, // w 0: at the origin
    };
    const double query[3] = {1.5, 0, 0};
    std::uint32_t counts[3] = {0, 0, 0};
    // Passes two of the three points. The nearest is 0.5 from the query, so the limit is 20; the
    // third point would be 1.5 away and would give camera 1 a vote, which is why it is left out
    // here.
    findNearestPointOnRays(counts, 3, query, points, 2, 40.0);
    EXPECT_EQ(counts[0], 1u);
    EXPECT_EQ(counts[1], 0u); // 48.5 away: beyond 40 times 0.5
    EXPECT_EQ(counts[2], 1u);

    // A tie point exactly at the query: only that position counts.
    const double origin[3] = {0, 0, 0};
    std::uint32_t exact[3] = {0, 0, 0};
    // The nearest distance is now 0, and 40 times 0 leaves no margin: the point at (1, 0, 0) gives
    // no votes, while the one at the query does.
    findNearestPointOnRays(exact, 3, origin, points, 3, 40.0);
    EXPECT_EQ(exact[1], 1u);
    EXPECT_EQ(exact[0] + exact[2], 0u);
    // The counts are not cleared before this call, so a value of 1 shows that camera 1 did not get
    // a second vote.
    findNearestPointOnRays(exact, 3, origin, points, 3, -1.0);
    EXPECT_EQ(exact[1], 1u);
}

TEST_F(SuggestionCommandsTest, APointRunReleasedUnrunDoesNotBlockTheNextOne)
{
    addPoint();
    measure(0, 1, false);
    Holder<ITask> engine;
    // Without a current component nothing is prepared and nothing counted.
    EXPECT_TRUE(FAILED(prepareSuggestionForControlPoints(context, nullptr, false, engine.put())));
    EXPECT_EQ(pointSuggestionRuns(context), 0);

    auto entry = testing_support::makeEntry(u"a", 2);
    ASSERT_EQ(context->addComponent(entry.get(), -1), S_OK);
    (void)makeComponentCurrent(context, entry.get(), nullptr, true);
    ASSERT_EQ(prepareSuggestionForControlPoints(context, nullptr, false, engine.put()), S_OK);
    // The count rises at preparation, not when the run starts, so a second request is refused
    // while the first still waits in a queue.
    EXPECT_EQ(pointSuggestionRuns(context), 1);
    Holder<ITask> second;
    EXPECT_EQ(prepareSuggestionForControlPoints(context, nullptr, false, second.put()), E_FAIL);
    engine.reset(); // dropped by its queue, never run
    EXPECT_EQ(pointSuggestionRuns(context), 0);
    ASSERT_EQ(prepareSuggestionForControlPoints(context, nullptr, false, second.put()), S_OK);
    (void)second->Invoke(0, nullptr); // the fake component has no tie points: the run fails, and ends
    EXPECT_EQ(pointSuggestionRuns(context), 0);
    second.reset();
    // Invoke has already returned the count; a destructor that returned it again would leave -1.
    EXPECT_EQ(pointSuggestionRuns(context), 0);
}

TEST(SuggestionProjection, OnlyPointsInFrontAndInsideTheImageProject)
{
    Holder<ICameraModelProjector> projector;
    ASSERT_EQ(createCameraModelObject(projector.put(), 0x100), S_OK);
    CameraRecord camera{};
    camera.rotation = Matrix3::identity();
    camera.intrinsics.focal = 1.0;
    camera.intrinsics.aspect = 1.0;
    // 1000 x 500 pixels: x within +-0.5, y within +-0.25 at focal 1.
    struct Case {
        double point[4];
        bool inside;
        float x, y;
    } cases[] = {
        {{0.2, 0.1, 1, 1}, true, 0.2f, 0.1f}, {{0.4, -0.2, 2, 2}, true, 0.2f, -0.1f},
        {{0.2, 0.3, 1, 1}, false, 0, 0}, // below the image
        {{0.6, 0.0, 1, 1}, false, 0, 0}, // right of it
        {{0.2, 0.1, -1, 1}, false, 0, 0}, // behind the camera
        {{0.2, 0.1, 1, 0}, false, 0, 0}, // a direction
    };
    for (const Case& c : cases) {
        float xy[2] = {9, 9};
        EXPECT_EQ(projectsInsideImage(projector.get(), camera, c.point, 1000, 500, xy), c.inside) << c.point[0];
        if (c.inside) {
            // The output is compared for accepted points only; for the others the return value is
            // the whole answer.
            EXPECT_NEAR(xy[0], c.x, 1e-6);
            EXPECT_NEAR(xy[1], c.y, 1e-6);
        }
    }
}

TEST_F(SuggestionCommandsTest, LocalPointsAreDividedByWThenRotatedAndMoved)
{
    Holder<ICoordinateSystem> geocentric;
    ASSERT_EQ(CreateCoordinateSystem(u"EPSG:4978", geocentric.put()), S_OK);
    // Not symmetric on purpose: using the matrix itself instead of its transpose would turn (1, 2,
    // 3) into (2, -1, 3) and end at (1002, 1999, 3003).
    const double rotation[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1}; // rows
    const double origin[3] = {1000, 2000, 3000};
    // With w 2 this is the point (1, 2, 3); leaving out the division would double the offset from
    // the origin.
    const double point[4] = {2, 4, 6, 2};
    double out[3] = {7, 7, 7};
    ASSERT_EQ(transformLocalPoint(context, out, point, rotation, origin, geocentric.get()), S_OK);
    // R^T (1, 2, 3) = (-2, 1, 3).
    EXPECT_NEAR(out[0], 998, 1e-6);
    EXPECT_NEAR(out[1], 2001, 1e-6);
    EXPECT_NEAR(out[2], 3003, 1e-6);
    // A w of 0 is a direction and has no place to move to. It is refused before the output is
    // written.
    const double direction[4] = {1, 2, 3, 0};
    double untouched[3] = {7, 7, 7};
    EXPECT_EQ(transformLocalPoint(context, untouched, direction, rotation, origin, geocentric.get()), E_INVALIDARG);
    EXPECT_EQ(untouched[0], 7.0);
}

// The moved point is in the common frame: a projected system gets its own
// metres, so two points ten metres apart stay ten metres apart.
TEST_F(SuggestionCommandsTest, LocalPointsGoFromTheCommonFrameIntoTheSystem)
{
    Holder<ICoordinateSystem> gps, utm;
    ASSERT_EQ(CreateCoordinateSystem(u"+proj=longlat +datum=WGS84 +no_defs", gps.put()), S_OK);
    ASSERT_EQ(CreateCoordinateSystem(u"+proj=utm +zone=32 +datum=WGS84", utm.put()), S_OK);
    // Longitude, latitude and height; the call below converts them in place into the common frame,
    // so from then on `origin` holds metres. Longitude 9.5 lies within UTM zone 32, which spans 6
    // to 12 degrees.
    double origin[3] = {9.5, 47.25, 400};
    ASSERT_EQ(gps->transformPoints(1, origin), S_OK);
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The first point is the local origin itself and the second is offset by 6 and 8, which makes
    // the distance 10.
    const double a[4] = {0, 0, 0, 1}, b[4] = {6, 8, 0, 1};
    double pa[3], pb[3];
    ASSERT_EQ(transformLocalPoint(context, pa, a, identity, origin, utm.get()), S_OK);
    ASSERT_EQ(transformLocalPoint(context, pb, b, identity, origin, utm.get()), S_OK);
    // A copy, because the conversion overwrites its argument and `origin` must stay in the common
    // frame.
    double expected[3] = {origin[0], origin[1], origin[2]};
    ASSERT_EQ(utm->transformPointsFromCommon(1, expected), S_OK);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(pa[c], expected[c], 1e-6) << c;
    const double d = std::sqrt((pa[0] - pb[0]) * (pa[0] - pb[0]) + (pa[1] - pb[1]) * (pa[1] - pb[1]) +
                               (pa[2] - pb[2]) * (pa[2] - pb[2]));
    // The UTM scale is 0.9996 on the central meridian and close to it here, which takes about 4 mm
    // off ten metres; the tolerance of 0.01 leaves room for that.
    EXPECT_NEAR(d, 10.0, 0.01) << "grid metres, within the projection's scale";
}

// A reader that adds one measurement and answers what it is told.
class ScriptedReader final : public ComObject<ScriptedReader, IPointImporter> {
public:
    ScriptedReader(IMeasurementList* list, HRESULT answer) : list_(list), answer_(answer) {}
    HRESULT Import(IStream*, IUnknown*, IProgressReportCallback*, IUnknown**) override
    {
        // Added before the answer is given, even for a failing one, so the test can see whether
        // the task throws away what was read.
        VM_RETURN_IF_FAILED(appendMeasurement(list_.get(), 2, -1, 0.1f, 0.1f, nullptr));
        return answer_;
    }
    // The factory is passed as a plain function and cannot carry a case's answer, so it picks it
    // up here; the constructor copies it into the reader.
    static HRESULT answer;

private:
    Holder<IMeasurementList> list_;
    HRESULT answer_;
};
HRESULT ScriptedReader::answer = S_OK;

HRESULT makeScriptedReader(IPointImporter** out, IUnknown*, IUnknown*, IMeasurementList* list)
{
    *out = Holder<IPointImporter>(new ScriptedReader(list, ScriptedReader::answer)).detach();
    return S_OK;
}

TEST_F(SuggestionCommandsTest, ImportTaskPostsWhatTheReaderReadUnlessItFailed)
{
    Holder<IPointImporter> task;
    // Without a reader factory there is no importer to build, whatever the format.
    EXPECT_EQ(createMeasurementImportTask(task.put(), context, nullptr, nullptr, nullptr, nullptr),
              E_NOTIMPL); // no reader
    const std::uint8_t other[4] = {'c', 's', 'v', 0};
    EXPECT_EQ(createMeasurementImportTask(task.put(), context, other, nullptr, nullptr, &makeScriptedReader),
              E_NOTIMPL);
    const std::uint8_t cvs[4] = {'c', 'v', 's', 0};
    // The store is not emptied between the cases, so the counts add up: a failed reader posts
    // nothing, the answer for missing images still posts its one point, and a full success adds a
    // second.
    struct Case {
        HRESULT reader;
        std::uint32_t points;
    } cases[] = {{E_UNEXPECTED, 0}, {kImportMissingImages, 1}, {S_OK, 2}};
    for (const Case& c : cases) {
        ScriptedReader::answer = c.reader;
        ASSERT_EQ(createMeasurementImportTask(task.put(), context, cvs, nullptr, nullptr, &makeScriptedReader), S_OK);
        EXPECT_EQ(task->Import(nullptr, nullptr, nullptr, nullptr), c.reader);
        // The points arrive through the main queue, so the count is read only after pumping.
        for (int i = 0; i < 3; ++i)
            (void)context->pumpApplication();
        EXPECT_EQ(store->getControlPointCount(), c.points);
    }
}

TEST_F(SuggestionCommandsTest, ActivateAndSuggestEnablesTheUntriangulatedPointsFirst)
{
    addPoint();
    addPoint();
    measure(0, 1, false);
    // The first point is disabled and not triangulated, so it is the one to be enabled; the second
    // is marked triangulated and falls outside the default choice.
    store->controlPointAt(0)->measurements->flags &= ~kMeasurementListEnabled;
    store->controlPointAt(1)->triangulated = 1;
    Holder<ICommandGroup> group;
    ASSERT_EQ(createActivateAndSuggestGroup(context, nullptr, group.put()), S_OK);
    // One step enables the points and one starts the suggestion run, in that order.
    EXPECT_EQ(group->GetCount(), 2u);
    // Without a component the suggestion step fails after the edit.
    EXPECT_TRUE(FAILED(group->Execute()));
    // The enabling stays in place although the step after it failed, which also shows that it ran
    // first.
    EXPECT_EQ(store->controlPointAt(0)->measurements->flags & kMeasurementListEnabled, kMeasurementListEnabled);
    EXPECT_EQ(pointSuggestionRuns(context), 0);
}

} // namespace
} // namespace vm
