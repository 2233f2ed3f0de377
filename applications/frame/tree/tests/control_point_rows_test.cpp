// The rows of the control-point list over a context holding a real store;
// the commands the rows ask for are recorded by the host.
#include "applications/app/context/application_context.h"
#include "applications/app/context/member_interfaces.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/jobs/controlpoints/tree_walk_requests.h"
#include "applications/coordsys/matrix_coordinate_system.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/frame/tree/control_point_list.h"
#include "applications/frame/tree/project_tree.h"
#include "applications/ui/settings/property_grid_panel.h"
#include "applications/ui/tree/paint_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vm {
namespace {

// Command methods append one line of text to `calls` and answer S_OK without touching the store,
// so a test sees what a row asked for and no effect of it. Query methods answer from the public
// fields, which a test sets before it uses the row.
class RecordingHost final : public ControlPointListHost {
public:
    using ControlPointListHost::ControlPointListHost;

    // The name is "img" plus one character counted up from '0', so input 7 gives "img7". Only
    // inputs 0 to 9 give a digit; a test with a larger image number would see some other
    // character.
    std::u16string imageName(std::uint32_t input) override { return u"img" + std::u16string(1, u'0' + input); }
    void editorViews(CpEditorView out[4]) override
    {
        for (int i = 0; i < 4; ++i)
            out[i] = views[i];
    }
    std::uint32_t heldDigitKey() override { return digit; }
    bool componentGeoreferenced() override { return georeferenced; }
    // The count shows whether a row keeps the limits it has loaded: the header test of the
    // constraints row expects exactly one more load after a limit setting changes.
    ConstraintErrorLimits loadLimits() override
    {
        ++limitLoads;
        return limits;
    }
    // Every constraint measured at `computed`; the group state as given.
    std::int32_t evaluate(ConstraintGroupEvaluation& group) override
    {
        // A group that is already evaluated is left alone, and the call is not counted.
        // `evaluations` therefore counts real evaluations only, and a changed `computed` or
        // `errorState` reaches a row only once its group has been marked as not evaluated again.
        if (group.evaluated)
            return 1;
        // One entry per store constraint, in store order, so entry i belongs to line i of the
        // constraints row. `assign` also throws away what an earlier evaluation left behind.
        group.entries.assign(store()->getDistanceConstraintCount(), ConstraintEvaluation{});
        for (std::size_t i = 0; i < group.entries.size(); ++i) {
            group.entries[i].computedDistance = computed;
            // The defined distance is the store's own value while the computed one is the same for
            // every constraint. With the defaults, a constraint of 2.0 is measured at 1.0 and is
            // off by 1.0.
            group.entries[i].definedDistance = store()->getDistanceConstraint(static_cast<std::uint32_t>(i))->value;
        }
        group.errorState = errorState;
        group.evaluated = true;
        ++evaluations;
        return S_OK;
    }

    HRESULT addControlPoint() override { return note("add point"); }
    HRESULT addConstraint(const DistanceConstraint& r) override
    {
        // The text in `calls` says nothing about the record, so a copy is kept for tests that look
        // at its fields.
        added.push_back(r);
        return note("add constraint");
    }
    HRESULT removeControlPoint(std::int32_t id) override { return note("remove point " + std::to_string(id)); }
    HRESULT removeConstraint(std::int32_t id) override { return note("remove constraint " + std::to_string(id)); }
    HRESULT removeMeasurement(std::uint32_t image, std::int32_t id, bool suggested) override
    {
        return note("remove measurement " + std::to_string(image) + " " + std::to_string(id) +
                    (suggested ? " suggested" : ""));
    }
    HRESULT setPointEnabled(std::int32_t id, bool on) override
    {
        return note("enable point " + std::to_string(id) + (on ? " on" : " off"));
    }
    HRESULT setConstraintEnabled(std::int32_t id, bool on) override
    {
        return note("enable constraint " + std::to_string(id) + (on ? " on" : " off"));
    }
    HRESULT setConstraintEnds(std::int32_t id, std::int32_t a, std::int32_t b) override
    {
        return note("ends " + std::to_string(id) + " " + std::to_string(a) + " " + std::to_string(b));
    }
    HRESULT validateSuggestion(std::int32_t id, std::uint32_t image, std::int32_t slot) override
    {
        return note("validate " + std::to_string(id) + " " + std::to_string(image) + " slot " + std::to_string(slot));
    }
    HRESULT toggleEditorImage(std::uint32_t image, std::int32_t id, std::int32_t m, std::uint32_t slot,
                              bool toggle) override
    {
        return note("open " + std::to_string(image) + " " + std::to_string(id) + " " + std::to_string(m) + " slot " +
                    std::to_string(slot) + (toggle ? " toggle" : ""));
    }
    HRESULT transferMeasurements(IMeasurementSet* set, std::int32_t id) override
    {
        return note("transfer " + std::to_string(set->count()) + " to " + std::to_string(id));
    }
    HRESULT splitMeasurements(IMeasurementSet* set) override { return note("split " + std::to_string(set->count())); }
    HRESULT createPointFromMeasurements(IMeasurementSet* set) override
    {
        return note("create from " + std::to_string(set->count()));
    }

    std::vector<std::string> take()
    {
        // The swap leaves `calls` empty, so each call returns only the commands since the previous
        // one. A test that leaves out a `take` finds the older commands in front of the ones it
        // expects.
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }

    std::vector<std::string> calls;
    std::vector<DistanceConstraint> added;
    CpEditorView views[4];
    ConstraintErrorLimits limits;
    int limitLoads = 0;
    int evaluations = 0;
    double computed = 1.0;
    std::uint32_t errorState = 0;
    std::uint32_t digit = 0;
    bool georeferenced = false;

private:
    HRESULT note(std::string call)
    {
        calls.push_back(std::move(call));
        return S_OK;
    }
};

std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Holds a context with a store in it and the host shared by the rows under test. Points are
// handled by id in the tests, while the store is addressed by index; the two part ways as soon as
// a point is removed, so the helpers convert with `findControlPointById`.
class ControlPointRowsTest : public testing_support::ProjectContextFixture {
protected:
    void SetUp() override
    {
        start();
        ASSERT_EQ(createControlPointStore(data.put()), S_OK);
        // `data` and `store` are two views of the same object: the factory hands out the data
        // interface, and the cast reaches the wider one that the tests work with.
        store = Holder<IControlPointStore>(static_cast<IControlPointStore*>(data.get()));
        ASSERT_EQ(context->setDocument(context->documentRoot(), store.get()), S_OK);
        pump();
        // The store is in the context before the host is built from it, and rows are made only
        // after both. The host is shared because the rows take it as a shared pointer while the
        // test goes on reading its record.
        host = std::make_shared<RecordingHost>(AppServices(context));
    }
    std::int32_t addPoint(const char16_t* name = nullptr)
    {
        std::int32_t id = -1;
        std::uint32_t index = 0;
        // The call gives back both the id and the index of the new point. The index is used at
        // once to set the name, and the id is what the caller gets, since it stays with the point
        // when others are removed.
        EXPECT_EQ(addNewControlPoint(store.get(), &id, &index, -1, 0xFFFFFFFFu), S_OK);
        // Without a name the point's name is left as the store made it, which is what lets a row
        // fall back to "point" and its index.
        if (name) {
            StringHolder text;
            EXPECT_EQ(setString(text, name), S_OK);
            assignInterface(store->controlPointAt(index)->name, text.get());
        }
        return id;
    }
    std::int32_t measure(std::int32_t pointId, std::uint32_t input, bool suggested = false)
    {
        // The measurement refers to its point by store index, so the id is converted here. The
        // index is right only at this moment, which is enough because the store takes the
        // measurement on the next lines.
        ImageMeasurement m{0.1f, 0.2f, {1, 1}, 0, store->findControlPointById(pointId), 0};
        ImageMeasurement* added = nullptr;
        EXPECT_EQ(store->addMeasurement(input, &m, &added, suggested, -1), S_OK);
        // The result is -1 when the store added nothing. A failed add is already reported by the
        // check above, and -1 then fails to match the ids a test compares.
        return added ? added->id : -1;
    }
    Holder<ITreeItem> pointRow(std::int32_t id)
    {
        // The factory takes a store index, so the id is looked up first; the row later finds its
        // point by id again. The refresh builds the measurement lines, so callers can ask for
        // lines and icons straight away.
        Holder<ITreeItem> row;
        EXPECT_EQ(createControlPointItem(row.put(), host, static_cast<std::uint32_t>(store->findControlPointById(id))),
                  S_OK);
        (void)row->refresh();
        return row;
    }
    static IControlPointRow* rowOf(ITreeItem* item) { return borrowInterface<IControlPointRow>(item); }
    // Every text the line draws in both columns.
    static std::vector<std::u16string> drawn(ITreeItem* item, std::int32_t line)
    {
        // Both columns are painted into one recorder, the name from x 0 and the value from the
        // divider at 300. The texts come back in paint order: name first, then value, then
        // whatever else the value column adds, such as the "e:" distance of a header.
        RecordingPaintContext paint;
        TreePaintContext context;
        context.paint = &paint;
        context.right = 600;
        context.divider = 300;
        context.clipBottom = 1000;
        item->drawName(0, 0, &context, 1, line);
        item->drawValue(300, 0, &context, 1, line);
        std::vector<std::u16string> out;
        for (const auto& call : paint.callsOf(RecordingPaintContext::CallKind::Text))
            out.push_back(call.text);
        return out;
    }

    Holder<IControlPointStoreData> data;
    Holder<IControlPointStore> store;
    std::shared_ptr<RecordingHost> host;
};

// Defined measurements in images 7 and 3 and a suggestion in 5: lines for
// 3, 5, 7; the suggestion bracketed, "edit to confirm", the others "--"
// while the point is not placed.
TEST_F(ControlPointRowsTest, LinesAreSortedByImageWithSuggestionsAmongThem)
{
    // The measurements are added in the order 7, 3, 5, so lines in order of insertion would fail
    // the checks below.
    const std::int32_t a = addPoint(u"A");
    const std::int32_t m7 = measure(a, 7);
    const std::int32_t m3 = measure(a, 3);
    const std::int32_t s5 = measure(a, 5, true);
    Holder<ITreeItem> row = pointRow(a);
    IControlPointRow* view = rowOf(row.get());
    // Line numbers count from 0 below the header, which is line -1 and is not part of the count:
    // three measurements give three lines.
    ASSERT_EQ(row->getLineCount(), 3);
    const auto& rows = view->rows();
    EXPECT_EQ(rows[0].image, 3u);
    EXPECT_EQ(rows[0].measurementId, m3);
    EXPECT_EQ(rows[1].image, 5u);
    EXPECT_EQ(rows[1].measurementId, s5);
    EXPECT_FALSE(rows[1].defined);
    EXPECT_EQ(rows[2].measurementId, m7);
    // The header counts defined measurements only. There are three lines, but the suggestion in
    // image 5 is left out, hence "2 images".
    EXPECT_EQ(drawn(row.get(), -1), (std::vector<std::u16string>{u"A", u"2 images"}));
    EXPECT_EQ(drawn(row.get(), 0), (std::vector<std::u16string>{u"img3", u"--"}));
    EXPECT_EQ(drawn(row.get(), 1), (std::vector<std::u16string>{u"[ img5 ]", u"edit to confirm"}));
    // Suggestions and defined measurements share the delete icon and differ in the icon's third
    // number, 190 against 170. Only the suggestion has a state icon, because only it can still be
    // validated.
    EXPECT_EQ(view->actionIcons(1), (std::vector<CpIcon>{{kCpIconDelete, kCpStateClickable, 190}}));
    EXPECT_EQ(view->actionIcons(0), (std::vector<CpIcon>{{kCpIconDelete, kCpStateClickable, 170}}));
    EXPECT_EQ(view->stateIcons(1), (std::vector<CpIcon>{{kCpIconValidate, kCpStateClickable, 189}}));
    EXPECT_TRUE(view->stateIcons(0).empty());

    // Unnamed points show their index; counts of one and none.
    const std::int32_t b = addPoint();
    measure(b, 1);
    Holder<ITreeItem> second = pointRow(b);
    // This is the second point in the store, so its index is 1: the number in the name counts from
    // 0.
    EXPECT_EQ(drawn(second.get(), -1), (std::vector<std::u16string>{u"point 1", u"one image"}));
    const std::int32_t c = addPoint();
    EXPECT_EQ(drawn(pointRow(c).get(), -1), (std::vector<std::u16string>{u"point 2", u"unassigned"}));
}

// Only ground and test points count, and only with a system: here the
// point's own, as the store has no work system.
TEST_F(ControlPointRowsTest, GeoreferencedPointsNeedATypeWithCoordinatesAndASystem)
{
    EXPECT_FALSE(anyControlPointGeoreferenced(nullptr));
    addPoint();
    addPoint();
    // Point 1 now has a type that counts but no system of its own, and point 0 keeps the type it
    // was created with. Each following step adds one thing, so each answer depends on one
    // condition.
    store->controlPointAt(1)->type = kControlPointGround;
    EXPECT_FALSE(anyControlPointGeoreferenced(store.get())) << "no system";
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Holder<ICoordinateSystem> system;
    ASSERT_EQ(coordsys::createMatrixCoordinateSystem(system.put(), identity), S_OK);
    // The system goes to point 0 first. Now one point has the right type and another has a system,
    // and the answer must still be no: both have to be found on the same point.
    assignInterface(store->controlPointAt(0)->coordinateSystem, system.get());
    EXPECT_FALSE(anyControlPointGeoreferenced(store.get())) << "a tie point with a system";
    assignInterface(store->controlPointAt(1)->coordinateSystem, system.get());
    EXPECT_TRUE(anyControlPointGeoreferenced(store.get()));
    store->controlPointAt(1)->type = kControlPointTest;
    EXPECT_TRUE(anyControlPointGeoreferenced(store.get()));
}

// The header's "e:" distance between the defined and the triangulated
// position: only for ground and test points placed in a georeferenced
// component.
TEST_F(ControlPointRowsTest, DefinedPositionDistanceOnlyForPlacedGroundPointsOfAGeoreferencedComponent)
{
    const std::int32_t a = addPoint(u"A");
    ControlPoint* p = store->controlPointAt(0);
    // Positions are homogeneous, with the fourth number as divisor: {2, 4, 6, 2} is the point (1,
    // 2, 3) and {1, 2, 5, 1} is (1, 2, 5), so the distance is 2.00. Leaving out the division would
    // give the root of 1 + 4 + 1, about 2.45.
    const double local[4] = {2, 4, 6, 2};
    const double placed[4] = {1, 2, 5, 1};
    std::copy(local, local + 4, p->localPosition);
    std::copy(placed, placed + 4, p->measurements->position);
    struct Case {
        std::int32_t type;
        std::uint8_t triangulated;
        bool georeferenced;
        bool shown;
    };
    // The first two cases meet all conditions with either type. Each of the other three differs
    // from the first in one condition only: the type, the triangulated mark, or the georeferenced
    // component.
    const Case cases[] = {{kControlPointGround, 1, true, true},
                          {kControlPointTest, 1, true, true},
                          {kControlPointTie, 1, true, false},
                          {kControlPointGround, 0, true, false},
                          {kControlPointGround, 1, false, false}};
    for (const Case& c : cases) {
        p->type = c.type;
        p->triangulated = c.triangulated;
        host->georeferenced = c.georeferenced;
        // A new row for each case keeps anything a row may have remembered from the case before
        // out of the result.
        Holder<ITreeItem> row = pointRow(a);
        const std::vector<std::u16string> texts = drawn(row.get(), -1);
        const std::vector<std::u16string> expected = c.shown
                                                         ? std::vector<std::u16string>{u"A", u"unassigned", u"e: 2.00"}
                                                         : std::vector<std::u16string>{u"A", u"unassigned"};
        EXPECT_EQ(texts, expected) << c.type << " " << int(c.triangulated) << " " << c.georeferenced;
    }
}

TEST(ControlPointErrorTest, IconFromTwoAndFourPixelsButTheErrorBitOnlyAboveFour)
{
    struct Case {
        float error;
        std::uint32_t icon;
        std::uint32_t bits;
    };
    // The lower bounds belong to the icons: 2.0 already warns and 4.0 already shows the error
    // icon. The row bits part from the icon at exactly 4.0, where they still say warning, and turn
    // to error only above it. A negative error shows nothing.
    const Case cases[] = {{-1.0f, 0, 0},
                          {1.99f, 0, 0},
                          {2.0f, kCpIconWarning, kCpRowWarning},
                          {3.9f, kCpIconWarning, kCpRowWarning},
                          {4.0f, kCpIconError, kCpRowWarning},
                          {4.01f, kCpIconError, kCpRowError}};
    for (const Case& c : cases) {
        EXPECT_EQ(cpErrorIcon(c.error), c.icon) << c.error;
        EXPECT_EQ(cpErrorBits(c.error), c.bits) << c.error;
    }
    // Each byte is halved by itself: FF, 80, FF, 40 become 7F, 40, 7F, 20. Shifting the whole word
    // would let the low bit of one byte run into the next and give 7FC07FA0.
    EXPECT_EQ(halvedColour(0xFF80FF40u), 0x7F407F20u);
}

// The header toggle: enabled, disabled, and display-only once the point
// has no measurement of either kind; suggestions alone keep it clickable.
TEST_F(ControlPointRowsTest, HeaderToggleFollowsTheDefinedListAndItsMeasurements)
{
    const std::int32_t a = addPoint();
    Holder<ITreeItem> row = pointRow(a);
    IControlPointRow* view = rowOf(row.get());
    // With no measurement at all the toggle shows as disabled and plain, so it takes no click. The
    // empty second slot is there for a tie point too.
    EXPECT_EQ(view->stateIcons(-1),
              (std::vector<CpIcon>{{kCpIconDisabled, kCpStatePlain, 119}, {kCpIconEnabled, kCpStateEmpty, 0}}));
    // The row is not refreshed after this point, yet the expected icons change with every step:
    // the header's icons are worked out from the point's state when they are asked for.
    measure(a, 2, true);
    ControlPoint* p = store->controlPointAt(0);
    p->measurements->flags &= ~kMeasurementListEnabled;
    EXPECT_EQ(view->stateIcons(-1)[0], (CpIcon{kCpIconDisabled, kCpStateClickable, 161}));
    p->measurements->flags |= kMeasurementListEnabled;
    p->type = kControlPointGround;
    // The empty slot holds the second place, so the type icon is at index 2 whatever the toggle
    // shows. Code that picks icons by index, as `clickIcon` does, depends on these places staying
    // put.
    EXPECT_EQ(view->stateIcons(-1), (std::vector<CpIcon>{{kCpIconEnabled, kCpStateOn, 160},
                                                         {kCpIconEnabled, kCpStateEmpty, 0},
                                                         {kCpIconGround, kCpStatePlain, 167}}));
    view->clickIcon(false, 0, -1);
    // The host only records the first click, so the flag is still set after it. The test clears it
    // by hand to see the second click ask for the opposite.
    p->measurements->flags &= ~kMeasurementListEnabled;
    p->type = kControlPointTest;
    EXPECT_EQ(view->stateIcons(-1)[2], (CpIcon{kCpIconTest, kCpStatePlain, 168}));
    view->clickIcon(false, 0, -1);
    EXPECT_EQ(host->take(), (std::vector<std::string>{"enable point " + std::to_string(a) + " off",
                                                      "enable point " + std::to_string(a) + " on"}));
}

// Clicks and activation act on the row's point, measurements and the
// editor slot of the held digit key.
TEST_F(ControlPointRowsTest, IconsAndActivationPostTheirCommands)
{
    const std::int32_t a = addPoint();
    const std::int32_t m1 = measure(a, 1);
    const std::int32_t s4 = measure(a, 4, true);
    // Editor slot 2 shows image 4 and this point, the image of the suggestion. Validating that
    // suggestion must find this slot, which is why the expected command ends in "slot 2".
    host->views[2] = {4, 0xFFFFFFFFu, static_cast<std::uint32_t>(a)};
    Holder<ITreeItem> row = pointRow(a);
    IControlPointRow* view = rowOf(row.get());
    // In `clickIcon` the first argument picks the action icons (true) or the state icons (false),
    // the second is the place among them, and the third is the line, -1 for the header.
    view->clickIcon(true, 0, -1);
    view->clickIcon(true, 0, 0);
    view->clickIcon(true, 0, 1);
    view->clickIcon(false, 0, 1);
    view->clickIcon(false, 0, 0); // a defined line's state icon does nothing
    auto* activation = borrowInterface<ITreeItemActivation>(row.get());
    ASSERT_NE(activation, nullptr);
    // The digit key counts from 1 and the slots from 0: key 3 opens slot 2 and sets the toggle.
    // With no key held, digit 0, the line opens in slot 0 without toggling.
    host->digit = 3;
    EXPECT_EQ(activation->activateLine(0), S_OK);
    host->digit = 0;
    EXPECT_EQ(activation->activateLine(1), S_OK);
    const std::string id = std::to_string(a);
    EXPECT_EQ(host->take(),
              (std::vector<std::string>{"remove point " + id, "remove measurement 1 " + std::to_string(m1),
                                        "remove measurement 4 " + std::to_string(s4) + " suggested",
                                        "validate " + id + " 4 slot 2",
                                        "open 1 " + id + " " + std::to_string(m1) + " slot 2 toggle",
                                        "open 4 " + id + " " + std::to_string(s4) + " slot 0"}));
}

// The rows offer no settings panel of their own: every row of a point
// answers a failure, a row past its last an invalid argument, and the
// list fails for all of its rows.
TEST_F(ControlPointRowsTest, RowsAnswerThePanelQuestionWithoutAPanel)
{
    const std::int32_t a = addPoint();
    (void)measure(a, 1);
    (void)measure(a, 4, true);
    Holder<ITreeItem> row = pointRow(a);
    auto* panels = borrowInterface<ITreeRowPanelProvider>(row.get());
    ASSERT_NE(panels, nullptr);
    const struct {
        std::int32_t line;
        HRESULT answer;
    } cases[] = {{-1, E_FAIL}, {0, E_FAIL}, {1, E_FAIL}, {2, E_INVALIDARG}, {7, E_INVALIDARG}};
    for (const auto& c : cases) {
        // Inside this loop `store` is an empty holder for a property set and hides the fixture's
        // control-point store.
        Holder<IPropertySet> store;
        Holder<IPanelListener> sink;
        const SettingsRowTable* table = nullptr;
        EXPECT_EQ(panels->getRowPanel(c.line, store.put(), sink.put(), &table), c.answer) << c.line;
    }
    Holder<ITreeItem> list;
    ASSERT_EQ(createControlPointListItem(list.put(), host), S_OK);
    auto* listPanels = borrowInterface<ITreeRowPanelProvider>(list.get());
    ASSERT_NE(listPanels, nullptr);
    for (std::int32_t line : {-1, 0, 1, 2})
        EXPECT_EQ(listPanels->getRowPanel(line, nullptr, nullptr, nullptr), E_FAIL) << line;
}

// A row whose point was removed keeps no index: until the list drops it
// it draws nothing and its icons act on no point (not on point 0).
TEST_F(ControlPointRowsTest, RowOfARemovedPointDrawsNothingAndIgnoresClicks)
{
    // A, B and C get the indexes 0, 1 and 2. Removing A moves both other rows, and removing C
    // later takes the point of the very row being watched.
    const std::int32_t a = addPoint(u"A");
    const std::int32_t b = addPoint(u"B");
    const std::int32_t c = addPoint(u"C");
    measure(c, 1);
    Holder<ITreeItem> rowB = pointRow(b);
    Holder<ITreeItem> rowC = pointRow(c);
    auto* listenerB = borrowInterface<IAppEventListener>(rowB.get());
    auto* listenerC = borrowInterface<IAppEventListener>(rowC.get());

    // A point above goes: the rows follow their points by id.
    ASSERT_TRUE(store->removeControlPoint(static_cast<std::uint32_t>(store->findControlPointById(a))));
    // The event comes after the store has dropped the point, and carries the id because the old
    // index means nothing any more. Each row looks its own id up again: B goes from 1 to 0 and C
    // from 2 to 1. B answers S_FALSE since its content is unchanged.
    std::int32_t gone = a;
    EXPECT_EQ(listenerB->onAppEvent(kCpEventPointRemoved, &gone), S_FALSE);
    (void)listenerC->onAppEvent(kCpEventPointRemoved, &gone);
    EXPECT_EQ(rowOf(rowB.get())->pointIndex(), 0);
    EXPECT_EQ(rowOf(rowC.get())->pointIndex(), 1);
    // The command must name C by id although its index has just changed; a row that kept index 2
    // would point past the end of the store.
    rowOf(rowC.get())->clickIcon(true, 0, -1);
    EXPECT_EQ(host->take(), std::vector<std::string>{"remove point " + std::to_string(c)});

    // Its own point goes.
    ASSERT_TRUE(store->removeControlPoint(static_cast<std::uint32_t>(store->findControlPointById(c))));
    gone = c;
    (void)listenerC->onAppEvent(kCpEventPointRemoved, &gone);
    IControlPointRow* view = rowOf(rowC.get());
    EXPECT_EQ(view->pointIndex(), -1);
    for (std::int32_t line : {-1, 0}) {
        view->clickIcon(true, 0, line);
        view->clickIcon(false, 0, line);
        EXPECT_TRUE(drawn(rowC.get(), line).empty());
        EXPECT_TRUE(view->stateIcons(line).empty());
        EXPECT_TRUE(view->actionIcons(line).empty());
    }
    EXPECT_TRUE(host->take().empty());
    auto* drop = borrowInterface<ITreeItemDragDrop>(rowC.get());
    Holder<IMeasurementSet> set;
    ASSERT_EQ(createMeasurementSet(set.put()), S_OK);
    // A measurement set is the kind of data a row with a point takes, so it is refused here only
    // because there is no point to move the measurements onto.
    EXPECT_FALSE(drop->canDropOnLine(set.get(), -1));
    EXPECT_FALSE(drop->dropOnLine(set.get(), -1));
    EXPECT_TRUE(host->take().empty());
    // A refresh does not bring it back onto another point.
    (void)rowC->invalidate();
    (void)rowC->refresh();
    // Only B is left, at index 0. A row that treated its missing index as 0, or searched again by
    // position, would now show B and send commands for it.
    EXPECT_EQ(view->pointIndex(), -1);
}

// The header drags the point, lines drag their measurements keyed by id
// with (image, point); a measurement set dropped anywhere moves onto the
// point.
TEST_F(ControlPointRowsTest, DragDataAndDropOfMeasurements)
{
    const std::int32_t a = addPoint();
    const std::int32_t m2 = measure(a, 2);
    const std::int32_t s6 = measure(a, 6, true);
    Holder<ITreeItem> row = pointRow(a);
    auto* lines = borrowInterface<ITreeItemLineSelection>(row.get());
    Holder<IUnknown> data;
    // Asked at the header, the row hands out a set with the point itself and none of its
    // measurements.
    ASSERT_EQ(lines->getLineSelection(-1, 0, data.put()), S_OK);
    Holder<IControlPointSet> points = draggedControlPoints(data.get());
    ASSERT_TRUE(points);
    EXPECT_EQ(points->count(), 1u);
    EXPECT_TRUE(points->containsId(static_cast<std::uint32_t>(a)));

    // One call returns both measurements in one set, the defined one and the suggestion alike. The
    // 9 lies beyond the row's two lines and does no harm.
    ASSERT_EQ(lines->getLineSelection(0, 9, data.put()), S_OK);
    Holder<IMeasurementSet> measurements = draggedMeasurements(data.get());
    ASSERT_TRUE(measurements);
    EXPECT_EQ(measurements->count(), 2u);
    const MeasurementValues* values = measurements->findValues(static_cast<std::uint32_t>(m2));
    ASSERT_NE(values, nullptr);
    // Image first, then the id of the point, not its store index. The set may outlive changes to
    // the store, and an index in it could then mean another point.
    EXPECT_EQ(values->first, 2u);
    EXPECT_EQ(values->second, static_cast<std::uint32_t>(a));
    ASSERT_NE(measurements->findValues(static_cast<std::uint32_t>(s6)), nullptr);
    EXPECT_EQ(lines->getLineSelection(1, 1, data.put()), S_FALSE);

    auto* drop = borrowInterface<ITreeItemDragDrop>(row.get());
    // A point row takes measurements only; a set of points is refused even when it holds the row's
    // own point.
    EXPECT_FALSE(drop->canDropOnLine(points.get(), 0));
    ASSERT_TRUE(drop->canDropOnLine(measurements.get(), 0));
    EXPECT_TRUE(drop->dropOnLine(measurements.get(), -1));
    // The measurements came from this same point, and the row still passes them on: it does not
    // compare the source with the target. Both are counted, the suggestion included.
    EXPECT_EQ(host->take(), std::vector<std::string>{"transfer 2 to " + std::to_string(a)});
}

// The main window's drag object around a selection, or around none.
class CarriedDrag final : public ComObject<CarriedDrag, IDragObject> {
public:
    HRESULT init(IObjectSelection* selection)
    {
        selection_ = Holder<IObjectSelection>(selection);
        return S_OK;
    }
    HRESULT getDraggedViewContext(IViewContext** out) override
    {
        *out = nullptr;
        return E_FAIL;
    }
    HRESULT getDraggedSelection(IObjectSelection** out) override
    {
        *out = nullptr;
        // Without a selection the call fails and leaves null in the output, which the rows must
        // read as a drag that carries nothing rather than as an error to pass on.
        return selection_ ? selection_.copyTo(out) : E_FAIL;
    }

private:
    Holder<IObjectSelection> selection_;
};

// A drag of the main window hands the rows its drag object: they read the
// selection inside it, and one without a selection carries nothing.
TEST_F(ControlPointRowsTest, DropsReadTheSelectionInsideTheMainWindowsDragObject)
{
    // Two points keep source and target apart: the expected command names b, so a row that took
    // the point from the dragged values would be noticed.
    const std::int32_t a = addPoint();
    const std::int32_t b = addPoint();
    (void)measure(a, 2);
    Holder<ITreeItem> source = pointRow(a);
    Holder<ITreeItem> target = pointRow(b);
    auto* lines = borrowInterface<ITreeItemLineSelection>(source.get());
    // A line's set, wrapped as the frame wraps the sets it drags.
    Holder<IUnknown> line;
    Holder<IObjectSelection> selection;
    ASSERT_EQ(lines->getLineSelection(0, 1, line.put()), S_OK);
    // `member` is a plain pointer to what `line` holds. It serves as an array of one for the
    // selection and is good only until `line` is filled again.
    IUnknown* member = line.get();
    ASSERT_EQ(createObjectSelection(selection.put(), 1, &member), S_OK);
    Holder<IDragObject> drag;
    ASSERT_EQ((createObject<IDragObject, CarriedDrag>(drag.put(), selection.get())), S_OK);
    Holder<IDragObject> empty;
    ASSERT_EQ((createObject<IDragObject, CarriedDrag>(empty.put(), nullptr)), S_OK);

    Holder<IMeasurementSet> carried = draggedMeasurements(drag.get());
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->count(), 1u);
    // The helpers look for one kind of set each: the same drag object gives its measurements to
    // one and an empty holder to the other.
    EXPECT_FALSE(draggedControlPoints(drag.get()));
    EXPECT_FALSE(draggedMeasurements(empty.get()));
    auto* drop = borrowInterface<ITreeItemDragDrop>(target.get());
    EXPECT_FALSE(drop->canDropOnLine(empty.get(), -1));
    ASSERT_TRUE(drop->canDropOnLine(drag.get(), -1));
    EXPECT_TRUE(drop->dropOnLine(drag.get(), -1));
    EXPECT_EQ(host->take(), std::vector<std::string>{"transfer 1 to " + std::to_string(b)});

    ASSERT_EQ(lines->getLineSelection(-1, 0, line.put()), S_OK);
    // `line` now holds the set of points, so the pointer must be read again; the old one belongs
    // to the measurement set of the first drag.
    member = line.get();
    ASSERT_EQ(createObjectSelection(selection.put(), 1, &member), S_OK);
    ASSERT_EQ((createObject<IDragObject, CarriedDrag>(drag.put(), selection.get())), S_OK);
    Holder<IControlPointSet> points = draggedControlPoints(drag.get());
    ASSERT_TRUE(points);
    EXPECT_TRUE(points->containsId(static_cast<std::uint32_t>(a)));
}

// The row is concerned by the changes of its own point only.
TEST_F(ControlPointRowsTest, EventsInvalidateOnlyForTheRowsPoint)
{
    const std::int32_t a = addPoint();
    const std::int32_t b = addPoint();
    Holder<ITreeItem> row = pointRow(a);
    auto* listener = borrowInterface<IAppEventListener>(row.get());
    // The two payloads differ only in the third element, the point's id, so that element alone
    // decides whether the row is concerned.
    std::uint32_t other[4] = {1, 7, static_cast<std::uint32_t>(b), 1};
    std::uint32_t own[4] = {1, 7, static_cast<std::uint32_t>(a), 1};
    EXPECT_EQ(listener->onAppEvent(kCpEventMeasurementAdded, other), S_FALSE);
    // The return value and the content flag go together: S_FALSE leaves the row's content valid,
    // while S_OK for its own point clears the flag, so the next refresh rebuilds the lines.
    EXPECT_NE(row->getFlags() & kTreeItemContentValid, 0u);
    EXPECT_EQ(listener->onAppEvent(kCpEventMeasurementRemoved, own), S_OK);
    EXPECT_EQ(row->getFlags() & kTreeItemContentValid, 0u);
    Holder<IControlPointSet> set;
    ASSERT_EQ(createSingleControlPointSet(set.put(), static_cast<std::uint32_t>(b)), S_OK);
    EXPECT_EQ(listener->onAppEvent(kCpEventPointsChanged, set.get()), S_FALSE);
    // Without a set the event does not say which points changed, so the row must count itself in.
    // The row is already invalid by now and still answers S_OK: the answer is about the event, not
    // about whether the flag changed.
    EXPECT_EQ(listener->onAppEvent(kCpEventPointsChanged, nullptr), S_OK);
    EXPECT_EQ(listener->onAppEvent(kCpEventComponent, nullptr), S_OK);
    EXPECT_EQ(listener->onAppEvent(0x1234, nullptr), S_FALSE);
}

// Adds three named points and the row of all constraints. `ids[i]` belongs to store index i as
// long as no point is removed, which `pointsOf` relies on. `view` and `drop` are borrowed from
// `row` and must not be used after it is released.
class ConstraintsRowTest : public ControlPointRowsTest {
protected:
    void SetUp() override
    {
        ControlPointRowsTest::SetUp();
        for (const char16_t* name : {u"A", u"B", u"C"})
            ids.push_back(addPoint(name));
        ASSERT_EQ(createConstraintsGroupItem(row.put(), host), S_OK);
        view = borrowInterface<IConstraintsRow>(row.get());
        drop = borrowInterface<ITreeItemDragDrop>(row.get());
    }
    // A distance between store indexes (-1: not set) of `value`.
    std::int32_t addDistance(std::int32_t first, std::int32_t second, double value = 2.0, std::uint32_t kind = 0)
    {
        DistanceConstraint record{};
        record.kind = kind;
        record.endpoints[0] = first;
        record.endpoints[1] = second;
        // Zero is a valid store index, so the cleared record would name the first point here; -1
        // marks these two ends as not set.
        record.endpoints[2] = record.endpoints[3] = -1;
        record.value = value;
        // Bits 0x100 and 0x200 say that the first and the second end are open. They must agree
        // with the end points: (0, -1) gives 0x200, (0, 1) gives 0 and (-1, -1) gives 0x300.
        record.flags = 0x300 & ~((first >= 0 ? 0x100u : 0u) | (second >= 0 ? 0x200u : 0u));
        DistanceConstraint* added = nullptr;
        // After the add the row is invalidated and refreshed by hand, so its lines and the
        // evaluation match the store when the helper returns. This also means that each call costs
        // one evaluation.
        EXPECT_EQ(store->addDistanceConstraint(&record, &added), S_OK);
        (void)row->invalidate();
        (void)row->refresh();
        return added ? added->id : -1;
    }
    Holder<IControlPointSet> pointsOf(std::vector<std::int32_t> indexes)
    {
        Holder<IControlPointSet> set;
        EXPECT_EQ(createEmptyLike(set.put(), GUID{}), S_OK);
        // The set holds ids while the callers write indexes, so the drop has to turn the ids back
        // into points of the store.
        for (std::int32_t i : indexes)
            EXPECT_EQ(set->add(static_cast<std::uint32_t>(ids[static_cast<std::size_t>(i)])), S_OK);
        return set;
    }

    std::vector<std::int32_t> ids;
    Holder<ITreeItem> row;
    IConstraintsRow* view = nullptr;
    ITreeItemDragDrop* drop = nullptr;
};

// Dropped points become the last two end points; the pair it has, in
// either order, changes nothing.
TEST_F(ConstraintsRowTest, DroppedPointsBecomeTheLastTwoEndPoints)
{
    struct Case {
        std::int32_t first, second;
        std::vector<std::int32_t> dropped;
        bool accepted;
        std::string call;
    };
    // New points push the older ends out at the front: (0, 1) with 2 dropped becomes (1, 2), and
    // the open end in (0, -1) is filled to give (0, 1). The last three cases would leave the pair
    // as it is, so the drop answers false and no command is sent.
    const Case cases[] = {
        {-1, -1, {0}, true, "0 -1"}, {0, 1, {2}, true, "1 2"},  {0, -1, {1}, true, "0 1"},
        {0, 1, {0, 1}, false, ""},   {1, 0, {0, 1}, false, ""}, {0, -1, {0}, false, ""},
    };
    for (const Case& c : cases) {
        while (store->getDistanceConstraintCount() > 0)
            ASSERT_EQ(store->removeDistanceConstraint(0), S_OK);
        const std::int32_t id = addDistance(c.first, c.second);
        Holder<IControlPointSet> points = pointsOf(c.dropped);
        // `canDropOnLine` answers yes in every case, including those that change nothing. It
        // judges the data, and only `dropOnLine` knows whether the pair really changes.
        EXPECT_TRUE(drop->canDropOnLine(points.get(), 0));
        EXPECT_EQ(drop->dropOnLine(points.get(), 0), c.accepted) << c.first << " " << c.second;
        const std::vector<std::string> expected = c.accepted ? std::vector<std::string>{"ends " + std::to_string(id) +
                                                                                        " " + c.call}
                                                             : std::vector<std::string>{};
        EXPECT_EQ(host->take(), expected) << c.first << " " << c.second;
    }
}

// Refused: the header, three points, another kind of data, a point that
// is gone, an angle, and a disabled distance, whose disabled bit lies
// above the type field of its kind word.
TEST_F(ConstraintsRowTest, DropsThatAreRefused)
{
    addDistance(-1, -1);
    const std::int32_t angle = addDistance(-1, -1, 2.0, 1);
    const std::int32_t disabled = addDistance(0, -1, 3.0, kConstraintKindDisabled);
    (void)angle;
    (void)disabled;
    Holder<IControlPointSet> one = pointsOf({1});
    EXPECT_FALSE(drop->canDropOnLine(one.get(), -1));
    EXPECT_FALSE(drop->dropOnLine(one.get(), -1));
    EXPECT_FALSE(drop->canDropOnLine(pointsOf({0, 1, 2}).get(), 0));
    Holder<IMeasurementSet> measurements;
    ASSERT_EQ(createMeasurementSet(measurements.put()), S_OK);
    EXPECT_FALSE(drop->canDropOnLine(measurements.get(), 0));
    EXPECT_FALSE(drop->dropOnLine(measurements.get(), 0));
    EXPECT_FALSE(drop->dropOnLine(one.get(), 1)) << "an angle";
    EXPECT_FALSE(drop->dropOnLine(one.get(), 2)) << "a disabled distance";
    EXPECT_FALSE(drop->dropOnLine(one.get(), 3)) << "no such constraint";
    Holder<IControlPointSet> gone;
    // A set accepts an id without asking the store, so a drag can carry a point that no longer
    // exists; the row finds out only when it looks the id up during the drop.
    ASSERT_EQ(createSingleControlPointSet(gone.put(), 9999), S_OK);
    EXPECT_FALSE(drop->dropOnLine(gone.get(), 0));
    EXPECT_TRUE(host->take().empty());

    // Wrapped in a selection, the set is taken as well.
    IUnknown* member = one.get();
    Holder<IObjectSelection> selection;
    ASSERT_EQ(createObjectSelection(selection.put(), 1, &member), S_OK);
    EXPECT_TRUE(drop->dropOnLine(selection.get(), 0));
    EXPECT_EQ(host->take().size(), 1u);
}

// The toggle: display-only without a defined or computed distance; else it
// shows and turns over the disabled flag; the delete icon removes by id.
TEST_F(ConstraintsRowTest, ToggleAndDeleteIcons)
{
    // A value of 0.0 counts as no defined distance, whatever the end points are.
    const std::int32_t undefined = addDistance(0, 1, 0.0);
    const std::int32_t on = addDistance(0, 2, 2.0);
    const std::int32_t off = addDistance(1, 2, 3.0);
    store->getDistanceConstraint(2)->flags |= kConstraintDisabled;
    EXPECT_EQ(view->stateIcons(0), (std::vector<CpIcon>{{kCpIconDisabled, kCpStatePlain, 192}}));
    EXPECT_EQ(view->stateIcons(1), (std::vector<CpIcon>{{kCpIconEnabled, kCpStateOn, 183}}));
    EXPECT_EQ(view->stateIcons(2), (std::vector<CpIcon>{{kCpIconDisabled, kCpStateClickable, 183}}));
    EXPECT_EQ(view->actionIcons(1), (std::vector<CpIcon>{{kCpIconDelete, kCpStateClickable, 170}}));
    EXPECT_TRUE(view->actionIcons(-1).empty());
    for (std::int32_t line : {0, 1, 2, -1})
        view->clickIcon(false, 0, line);
    view->clickIcon(true, 0, 0);
    view->clickIcon(true, 0, -1);
    EXPECT_EQ(host->take(), (std::vector<std::string>{"enable constraint " + std::to_string(on) + " off",
                                                      "enable constraint " + std::to_string(off) + " on",
                                                      "remove constraint " + std::to_string(undefined)}));
    host->computed = 0.0;
    (void)row->invalidate();
    (void)row->refresh();
    EXPECT_EQ(view->stateIcons(1), (std::vector<CpIcon>{{kCpIconDisabled, kCpStatePlain, 193}}));

    // In a group in error, an enabled constraint over the limit (defined
    // 2.0, computed 1.0) shows the error after an empty slot.
    host->computed = 1.0;
    host->errorState = kCpRowError;
    (void)row->invalidate();
    (void)row->refresh();
    EXPECT_EQ(view->stateIcons(1), (std::vector<CpIcon>{{kCpIconEnabled, kCpStateOn, 183},
                                                        {kCpIconEnabled, kCpStateEmpty, 0},
                                                        {kCpIconError, kCpStatePlain, 184}}));
    EXPECT_EQ(view->stateIcons(2).size(), 1u) << "a disabled constraint shows its toggle only";
}

// The header: title, counts and the group's error icon; a limit setting
// re-evaluates without any store change, other keys are not heard.
TEST_F(ConstraintsRowTest, HeaderCountsErrorIconAndLimitSettings)
{
    EXPECT_EQ(view->nameText(-1), u"Constraints");
    EXPECT_EQ(view->valueText(-1), u"empty");
    addDistance(0, 1);
    EXPECT_EQ(view->valueText(-1), u"one constraint");
    addDistance(1, 2);
    EXPECT_EQ(view->valueText(-1), u"2 constraints");
    EXPECT_EQ(view->nameText(0), u"distance 0");
    // A line past the end gets a placeholder text, so a caller with an outdated line number still
    // has something to draw.
    EXPECT_EQ(view->nameText(5), u"???");
    EXPECT_TRUE(view->stateIcons(-1).empty());

    auto* listener = borrowInterface<IAppEventListener>(row.get());
    // Adding the two constraints has already caused loads and evaluations, so the checks below
    // compare with the counts at this point rather than with fixed numbers.
    const int loads = host->limitLoads;
    const int evaluations = host->evaluations;
    // The row does not see this yet: the state reaches it through the next evaluation, which the
    // following events may or may not cause.
    host->errorState = kCpRowWarning;
    // The key is the real one with an extra letter at its end, so a comparison of beginnings only
    // would wrongly react to it.
    SettingChange other{nullptr, u"DistanceConstraintSoftErrorLimitX"};
    EXPECT_EQ(listener->onAppEvent(kCpEventSetting, &other), S_FALSE);
    (void)row->refresh();
    EXPECT_EQ(host->evaluations, evaluations);
    SettingChange soft{nullptr, u"DistanceConstraintSoftErrorLimit"};
    EXPECT_EQ(listener->onAppEvent(kCpEventSetting, &soft), S_OK);
    (void)row->refresh();
    // One more of each: the limits are kept between refreshes and read again only after their
    // setting has changed, and the new limits are of use only with a new evaluation.
    EXPECT_EQ(host->limitLoads, loads + 1);
    EXPECT_EQ(host->evaluations, evaluations + 1);
    EXPECT_EQ(view->stateIcons(-1), (std::vector<CpIcon>{{kCpIconWarning, kCpStatePlain, 188}}));
    // The warning is also reported as a bit, besides the header's icon, and comes from the same
    // evaluation.
    EXPECT_NE(row->collectChangeBits() & kCpRowWarning, 0u);
    EXPECT_EQ(listener->onAppEvent(kCpEventConstraintEdited, nullptr), S_OK);
    EXPECT_EQ(listener->onAppEvent(0x1234, nullptr), S_FALSE);

    // The lines drag their constraints; the header drags nothing.
    auto* lines = borrowInterface<ITreeItemLineSelection>(row.get());
    Holder<IUnknown> data;
    EXPECT_EQ(lines->getLineSelection(-1, 0, data.put()), S_FALSE);
    EXPECT_EQ(lines->getLineSelection(1, 1, data.put()), E_FAIL);
    ASSERT_EQ(lines->getLineSelection(0, 9, data.put()), S_OK);
    Holder<IConstraintSet> set;
    ASSERT_EQ(data.queryTo(set), S_OK);
    EXPECT_EQ(set->count(), 2u);
    // This interface tells the constraints row from the point rows, which do not have it; the list
    // tests find the row by it.
    EXPECT_NE(borrowInterface<ITreeItemRevealMark>(row.get()), nullptr);
}

// Adds the list item above the rows. The tests change the store directly and then tell the list
// through `changed`, so the event and the following `children` call are both needed before new
// rows can be seen.
class ControlPointListTest : public ControlPointRowsTest {
protected:
    void SetUp() override
    {
        ControlPointRowsTest::SetUp();
        ASSERT_EQ(createControlPointListItem(list.put(), host), S_OK);
    }
    std::vector<ITreeItem*> children()
    {
        (void)list->refresh();
        std::vector<ITreeItem*> out;
        for (std::int32_t i = 0; i < list->getChildCount(); ++i) {
            // The holder lets go at the end of each round and the pointer that is returned owns
            // nothing. The list keeps the row alive, so a pointer is good until a rebuild drops
            // its row.
            Holder<ITreeItem> child;
            EXPECT_EQ(list->getChild(static_cast<std::uint32_t>(i), child.put()), S_OK);
            out.push_back(child.get());
        }
        return out;
    }
    void changed(std::uint32_t code)
    {
        // Point events carry an id, the others nothing here.
        std::int32_t none = -1;
        // Point events get the address of an id, here -1, which belongs to no row. The list
        // therefore cannot learn from the event which point went and has to compare its rows with
        // the store.
        const bool point = code == kCpEventPointAdded || code == kCpEventPointRemoved;
        (void)borrowInterface<IAppEventListener>(list.get())->onAppEvent(code, point ? &none : nullptr);
    }
    DistanceConstraint distance(std::int32_t a, std::int32_t b)
    {
        DistanceConstraint record{};
        record.endpoints[0] = a;
        record.endpoints[1] = b;
        record.endpoints[2] = record.endpoints[3] = -1;
        record.value = 1.0;
        return record;
    }

    Holder<ITreeItem> list;
};

// Rows of points that stay are kept (with their expanded state) across
// rebuilds; the constraints row comes and goes with the constraints and
// is always the first child.
TEST_F(ControlPointListTest, RebuildKeepsRowsByPointIdAndPutsConstraintsFirst)
{
    const std::int32_t a = addPoint(u"A");
    addPoint(u"B");
    const std::int32_t c = addPoint(u"C");
    std::vector<ITreeItem*> rows = children();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(borrowInterface<ITreeItemRevealMark>(rows[0]), nullptr);
    // Rows start open; one closed by the user stays closed.
    EXPECT_NE(rows[0]->getFlags() & kTreeItemExpanded, 0u);
    // Only the last row is closed, so the expanded state after the rebuild shows whether it moved
    // along with its own row.
    rows[2]->setExpanded(false);

    // B goes from the middle, which moves C from place 2 to place 1. Matching rows by place would
    // give C the row of B.
    ASSERT_TRUE(store->removeControlPoint(1));
    changed(kCpEventPointRemoved);
    std::vector<ITreeItem*> after = children();
    ASSERT_EQ(after.size(), 2u);
    // Equal pointers mean the same objects were used again, not rows with equal content. `rows[1]`
    // belonged to B and must not be used from here on.
    EXPECT_EQ(after[0], rows[0]);
    EXPECT_EQ(after[1], rows[2]);
    EXPECT_EQ(after[1]->getFlags() & kTreeItemExpanded, 0u);
    EXPECT_EQ(borrowInterface<ITreeItemId>(after[1])->getItemId(), c);
    EXPECT_EQ(after[0]->getParent(), list.get());

    DistanceConstraint* added = nullptr;
    // The end points are store indexes, and after the removal 0 and 1 stand for A and C.
    DistanceConstraint record = distance(0, 1);
    ASSERT_EQ(store->addDistanceConstraint(&record, &added), S_OK);
    changed(kCpEventConstraintAdded);
    after = children();
    // Two points and the constraints row, which is put in front, so every point row moves down one
    // place while staying the same object.
    ASSERT_EQ(after.size(), 3u);
    ITreeItem* constraints = after[0];
    EXPECT_NE(borrowInterface<ITreeItemRevealMark>(constraints), nullptr);
    EXPECT_EQ(after[1], rows[0]);
    changed(kCpEventPointsChanged);
    EXPECT_EQ(children()[0], constraints) << "the constraints row is kept";
    EXPECT_EQ(borrowInterface<ITreeItemId>(children()[1])->getItemId(), a);

    ASSERT_EQ(store->removeDistanceConstraint(0), S_OK);
    changed(kCpEventConstraintRemoved);
    EXPECT_EQ(children().size(), 2u);
}

TEST_F(ControlPointListTest, HeaderAndActionLinesAndWhatTheyCreate)
{
    EXPECT_EQ(drawn(list.get(), -1), (std::vector<std::u16string>{u"Control points", u"empty"}));
    addPoint();
    (void)list->invalidate();
    EXPECT_EQ(drawn(list.get(), -1), (std::vector<std::u16string>{u"Control points", u"one point"}));
    addPoint();
    // Nothing invalidates the list after the second add, and the header must still show the new
    // count.
    EXPECT_EQ(drawn(list.get(), -1), (std::vector<std::u16string>{u"Control points", u"2 points"}));
    EXPECT_EQ(drawn(list.get(), 0), (std::vector<std::u16string>{u"Create", u"Click to create a point"}));
    EXPECT_EQ(drawn(list.get(), 1),
              (std::vector<std::u16string>{u"Create distance", u"Define distance between two points"}));
    // The action lines in the halved text colour.
    RecordingPaintContext paint;
    // A colour whose bytes are all even, so the halves are exact: 20, 40, 60 become 10, 20, 30.
    // The colour must be back to its old value afterwards, or whatever is drawn next with the same
    // context would come out dimmed.
    paint.setTextColour(0x204060);
    TreePaintContext context;
    context.paint = &paint;
    context.right = 600;
    context.divider = 300;
    list->drawName(0, 0, &context, 1, 0);
    ASSERT_EQ(paint.callsOf(RecordingPaintContext::CallKind::Text).size(), 1u);
    EXPECT_EQ(paint.callsOf(RecordingPaintContext::CallKind::Text)[0].rgb, 0x102030u);
    EXPECT_EQ(paint.textColour(), 0x204060u);

    auto* activation = borrowInterface<ITreeItemActivation>(list.get());
    // Activating the two lines sends one command each, in this order, while the header declines
    // with S_FALSE, and so adds nothing to the record below.
    EXPECT_EQ(activation->activateLine(0), S_OK);
    EXPECT_EQ(activation->activateLine(1), S_OK);
    EXPECT_EQ(activation->activateLine(-1), S_FALSE);
    EXPECT_EQ(host->take(), (std::vector<std::string>{"add point", "add constraint"}));
    ASSERT_EQ(host->added.size(), 1u);
    const DistanceConstraint& r = host->added[0];
    EXPECT_EQ(r.kind, 0u);
    EXPECT_EQ(r.endpoints[0], -1);
    EXPECT_EQ(r.endpoints[1], -1);
    EXPECT_EQ(r.value, 0.0);
    EXPECT_EQ(r.secondValue, 0.0);
    EXPECT_EQ(r.name, nullptr);
    // A new distance starts with both ends open, which is the 0x300 part, the same two bits that
    // `addDistance` sets for ends of -1; 0x10 is set besides them.
    EXPECT_EQ(r.flags, 0x310u);
}

// Measurements dropped on the header split, on "Create" gather into one
// point, on "Create distance" do nothing and are taken.
TEST_F(ControlPointListTest, DroppedMeasurementsSplitGatherOrAreTaken)
{
    Holder<IMeasurementSet> set;
    ASSERT_EQ(createMeasurementSet(set.put()), S_OK);
    // The store has neither this measurement nor its point. The list must hand the set to the host
    // as it is, without looking the ids up.
    ASSERT_EQ(set->add(5, MeasurementValues{1, 2}), S_OK);
    auto* drop = borrowInterface<ITreeItemDragDrop>(list.get());
    EXPECT_TRUE(drop->canDropOnLine(set.get(), -1));
    EXPECT_TRUE(drop->dropOnLine(set.get(), -1));
    EXPECT_TRUE(drop->dropOnLine(set.get(), 0));
    EXPECT_TRUE(drop->dropOnLine(set.get(), 1));
    Holder<IControlPointSet> points;
    ASSERT_EQ(createSingleControlPointSet(points.put(), 1), S_OK);
    EXPECT_FALSE(drop->canDropOnLine(points.get(), -1));
    EXPECT_FALSE(drop->dropOnLine(points.get(), 0));
    EXPECT_EQ(host->take(), (std::vector<std::string>{"split 1", "create from 1"}));
}

// The list is concerned by point and constraint changes, and by the
// changes its children are concerned by.
TEST_F(ControlPointListTest, EventsReachTheRowsAndTheReveal)
{
    const std::int32_t a = addPoint();
    DistanceConstraint* added = nullptr;
    DistanceConstraint record = distance(-1, -1);
    ASSERT_EQ(store->addDistanceConstraint(&record, &added), S_OK);
    // The constraint puts its row first: `rows[0]` is the constraints row and `rows[1]` the
    // point's row throughout this test.
    std::vector<ITreeItem*> rows = children();
    ASSERT_EQ(rows.size(), 2u);
    auto* listener = borrowInterface<IAppEventListener>(list.get());
    EXPECT_EQ(listener->onAppEvent(0x1234, nullptr), S_FALSE);
    std::uint32_t own[4] = {1, 7, static_cast<std::uint32_t>(a), 1};
    // The list passes the event on to its children. The point's row is concerned, so the list
    // answers S_OK too, and the row's own content flag is cleared.
    EXPECT_EQ(listener->onAppEvent(kCpEventMeasurementAdded, own), S_OK);
    EXPECT_EQ(rows[1]->getFlags() & kTreeItemContentValid, 0u);
    EXPECT_EQ(listener->onAppEvent(kCpEventPointAdded, nullptr), S_OK);
    // The event carries the interface id of the selected kind of set. The list reacts to points
    // but not to measurements, and the same variable is used for both questions.
    GUID kind = IControlPointSet::IID_;
    EXPECT_EQ(listener->onAppEvent(kCpEventSelectionKind, &kind), S_OK);
    kind = IMeasurementSet::IID_;
    EXPECT_EQ(listener->onAppEvent(kCpEventSelectionKind, &kind), S_FALSE);

    // The walk that reveals the constraints row opens it and the rows
    // above it, and stops there.
    EXPECT_NE(list->getFlags() & kTreeItemExpanded, 0u) << "the list and its new rows start open";
    EXPECT_NE(rows[1]->getFlags() & kTreeItemExpanded, 0u);
    // Everything is closed first, so a row found open afterwards was opened by the walk.
    for (ITreeItem* item : {rows[0], rows[1], list.get()})
        item->setExpanded(false);
    Holder<ITreeItem> root;
    ASSERT_EQ(createNamedTreeItem(root.put(), u"Project"), S_OK);
    ASSERT_EQ(root->addChild(list.get()), S_OK);
    Holder<ITreeItemFilter> filter;
    Holder<ITreeItemAction> action;
    ASSERT_EQ(createRevealMarkFilter(filter.put()), S_OK);
    ASSERT_EQ(createRevealItemAction(action.put()), S_OK);
    ASSERT_TRUE(SUCCEEDED(visitTreeItems(root.get(), action.get(), filter.get())));
    // The matching row and everything above it up to the root are open, while the point's row next
    // to it stays closed: only the path to the match is opened.
    EXPECT_NE(rows[0]->getFlags() & kTreeItemExpanded, 0u);
    EXPECT_NE(list->getFlags() & kTreeItemExpanded, 0u);
    EXPECT_NE(root->getFlags() & kTreeItemExpanded, 0u);
    EXPECT_EQ(rows[1]->getFlags() & kTreeItemExpanded, 0u);

    // The same walk as the 3-D distance tool requests it.
    rows[0]->setExpanded(false);
    // The root stays open from the first walk, so only the constraints row and the list can show
    // what this one does.
    list->setExpanded(false);
    Holder<ITask> expand;
    Holder<ITask> selector;
    ASSERT_EQ(createExpandItemAction(expand.put()), S_OK);
    ASSERT_EQ(createConstraintsRowSelector(selector.put()), S_OK);
    // The walk is described by two tasks with one role each: one supplies the action, the other
    // the filter. Asked for the other role, each answers E_NOINTERFACE.
    ASSERT_EQ(treeWalkAction(expand.get(), action.put()), S_OK);
    ASSERT_EQ(treeWalkFilter(selector.get(), filter.put()), S_OK);
    EXPECT_EQ(treeWalkAction(selector.get(), action.put()), E_NOINTERFACE);
    EXPECT_EQ(treeWalkFilter(expand.get(), filter.put()), E_NOINTERFACE);
    // The two refused calls were given the same holders, so filter and action are fetched again
    // before the walk instead of relying on what those calls left in them.
    ASSERT_EQ(treeWalkFilter(selector.get(), filter.put()), S_OK);
    ASSERT_EQ(treeWalkAction(expand.get(), action.put()), S_OK);
    ASSERT_TRUE(SUCCEEDED(visitTreeItems(root.get(), action.get(), filter.get())));
    EXPECT_NE(rows[0]->getFlags() & kTreeItemExpanded, 0u);
    EXPECT_NE(list->getFlags() & kTreeItemExpanded, 0u);

    // The point-row selector of the suggestions finds the row by its
    // point's id; an id no row has opens nothing.
    for (ITreeItem* item : {rows[0], rows[1], list.get()})
        item->setExpanded(false);
    // No row has this id, so the filter matches nothing, and the list must stay closed. A walk
    // that opened rows on its way down, before knowing of a match, would leave it open.
    ASSERT_EQ(createPointRowSelector(selector.put(), a + 100), S_OK);
    ASSERT_EQ(treeWalkFilter(selector.get(), filter.put()), S_OK);
    ASSERT_TRUE(SUCCEEDED(visitTreeItems(root.get(), action.get(), filter.get())));
    EXPECT_EQ(list->getFlags() & kTreeItemExpanded, 0u);
    ASSERT_EQ(createPointRowSelector(selector.put(), a), S_OK);
    ASSERT_EQ(treeWalkFilter(selector.get(), filter.put()), S_OK);
    EXPECT_EQ(treeWalkAction(selector.get(), action.put()), E_NOINTERFACE);
    // The refused call just above was given `action`, so it is filled again before its last use.
    ASSERT_EQ(treeWalkAction(expand.get(), action.put()), S_OK);
    ASSERT_TRUE(SUCCEEDED(visitTreeItems(root.get(), action.get(), filter.get())));
    EXPECT_NE(rows[1]->getFlags() & kTreeItemExpanded, 0u);
    EXPECT_NE(list->getFlags() & kTreeItemExpanded, 0u);
    // The constraints row comes first among the children and is passed before the match; it must
    // stay closed, since it does not lie above the point's row.
    EXPECT_EQ(rows[0]->getFlags() & kTreeItemExpanded, 0u);
}

} // namespace
} // namespace vm
