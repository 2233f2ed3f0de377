// The distance-constraint panel over the jobs' headless context with a
// real control-point store: the table each selection gets, the fill with
// its distance and the reasons it gives none, the titles of a following
// and of a pinned panel, the current set and the pin, the edits it posts
// (undoable) and refuses, and the events that refresh or close it.
#include "applications/ui/panels/distance_constraint_panel.h"

#include "applications/app/jobs/controlpoints/control_point_commands.h"
#include "applications/app/jobs/controlpoints/control_point_edit_commands.h"
#include "applications/app/jobs/controlpoints/measurement_commands.h"
#include "applications/app/jobs/testing/jobs_test_fixture.h"
#include "applications/ui/panels/panel_stack.h"
#include "applications/ui/panels/settings_stack_panels.h"
#include "applications/ui/panels/testing/fixed_stack_hosts.h"
#include "applications/ui/scrollable_view.h"
#include "platform/ui/timer_host.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace vm {
namespace jobs_testing {
namespace {

using testing_support::ListenerProbe;

// The host's pin button style, and its close and pin notifications.
constexpr std::uint32_t kPinStyle = 0x8;
constexpr std::int32_t kCloseButton = 1;
constexpr std::int32_t kPinButton = 2;

// Each UTF-16 unit is copied into one char, so the result is right for ASCII text only, which is
// all these tests compare. It exists so that a failed check prints readable strings.
std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }
// A missing property reads back as a null pointer, and building a string from null is undefined.
// The marker text makes the comparison fail with a visible reason instead.
std::string narrow(const char16_t* text) { return text ? narrow(std::u16string(text)) : std::string("<null>"); }

// The top-level keys of a table, "?" for a condition.
std::vector<std::string> keysOf(const SettingsRowTable* table)
{
    std::vector<std::string> out;
    // A null table gives an empty list, which is what the case with an id missing from the store
    // compares with. Only the top level is walked; the rows below a condition are checked
    // separately through its children.
    for (std::uint32_t i = 0; table && i < table->count; ++i) {
        const SettingsRow& row = table->rows[i];
        out.push_back((row.type == kRowCondition ? "?" : "") + narrow(row.key));
    }
    return out;
}

// Fixture that fills the store with points and constraints directly, without commands. Each test
// builds what it needs with addPoint and addConstraint, wraps the ids with setOf and makes the
// panel with panelOf. Since the helpers hand out ids, indices and pointers, mind which one a call
// wants: endpoints take point indices, sets take constraint ids.
class DistanceConstraintPanelTest : public ControlPointStoreTest {
protected:
    void SetUp() override
    {
        ControlPointStoreTest::SetUp();
        // An earth-centred system leaves the coordinates as they are.
        ASSERT_EQ(S_OK, CreateCoordinateSystem(u"EPSG:4978", geocentric_.put()));
        ASSERT_EQ(S_OK, context_->addAppEventListener(listener_.get()));
        // Anything already queued is delivered before the recorded codes are cleared, so a test
        // starts with an empty record. Clearing first would let leftovers of the setup arrive
        // later.
        pump();
        listener_->codes.clear();
    }
    void TearDown() override
    {
        // The current set is read and written without naming a context, so it is not tied to this
        // fixture's one. Emptying it here keeps one test's selection from being seen by the next.
        setCurrentConstraintSelection(AppServices{}, nullptr);
        (void)context_->removeAppEventListener(listener_.get());
        JobsTest::TearDown();
    }

    // A point at (x, y, z) triangulated from `images` defined measurements;
    // w = 0 leaves it without a position.
    std::int32_t addPoint(const char16_t* name, double x, double y, double z, std::uint32_t images = 2, double w = 1.0,
                          bool triangulated = true)
    {
        std::uint32_t index = 0;
        EXPECT_EQ(S_OK, addNewControlPoint(store_.get(), nullptr, &index, -1, 0xFFFFFFFFu));
        // Measurement i goes to image i, so the count is also the number of different images the
        // point is seen in. The case with one image depends on this.
        for (std::uint32_t i = 0; i < images; ++i) {
            ImageMeasurement m{0.1f, 0.2f, {1, 1}, 0, static_cast<std::int32_t>(index), 0};
            EXPECT_EQ(S_OK, store_->addMeasurement(i, &m, nullptr, false, -1));
        }
        ControlPoint* point = store_->controlPointAt(index);
        // The position is homogeneous: dividing the first three values by the fourth gives back
        // (x, y, z). With w = 0 all four become zero, and no position can be derived from them.
        const double p[4] = {x * w, y * w, z * w, w};
        for (int k = 0; k < 4; ++k)
            point->measurements->position[k] = p[k];
        point->triangulated = triangulated ? 1 : 0;
        // The point's field is a raw pointer, so the reference that belongs to it is added by
        // hand. geocentric_ keeps its own, separate reference for the whole test.
        geocentric_->AddRef();
        point->coordinateSystem = geocentric_.get();
        // A null name leaves the new point's name as the store made it, which lets a test look at
        // the default name. Otherwise detach gives the string to the point, so the holder does not
        // free it at the end of the block.
        if (name) {
            StringHolder text;
            EXPECT_EQ(S_OK, setString(text, name));
            point->name = text.detach();
        }
        return static_cast<std::int32_t>(index);
    }
    // Adds a constraint of the given kind straight to the store and returns its id, or 0 when the
    // store refused it. No command is posted, so this cannot be undone and does not count as an
    // edit in the undo tests.
    std::uint32_t addConstraint(std::uint32_t kind, std::vector<std::int32_t> ends, double value = 0.0,
                                const char16_t* name = nullptr)
    {
        DistanceConstraint record{};
        record.kind = kind;
        // Ends that are not given are filled with -1, the value for an end point that is not set.
        // For example {a, b, c} becomes {a, b, c, -1}.
        for (int j = 0; j < 4; ++j)
            record.endpoints[j] = j < static_cast<int>(ends.size()) ? ends[static_cast<std::size_t>(j)] : -1;
        record.value = value;
        DistanceConstraint* added = nullptr;
        EXPECT_EQ(S_OK, store_->addDistanceConstraint(&record, &added));
        if (added && name) {
            StringHolder text;
            EXPECT_EQ(S_OK, setString(text, name));
            added->name = text.detach();
        }
        return added ? static_cast<std::uint32_t>(added->id) : 0;
    }
    // Builds a constraint set from ids. The ids are not checked against the store here, so a test
    // can include one that does not exist, such as 999. Do not rely on the set keeping the order
    // of the list; the title test reads the order back from the set.
    Holder<IConstraintSet> setOf(std::vector<std::uint32_t> ids)
    {
        Holder<IConstraintSet> set;
        EXPECT_EQ(S_OK, createEmptyLike(set.put(), GUID{}));
        for (std::uint32_t id : ids)
            EXPECT_EQ(S_OK, set->add(id));
        return set;
    }
    // With follow true the panel makes the set current, which raises the selection event; with
    // false it starts pinned to the set. The set passed in is a temporary released at the end of
    // the statement, so a test that needs it later asks the panel through shownSet().
    Holder<DistanceConstraintPanel> panelOf(std::vector<std::uint32_t> ids, bool follow)
    {
        Holder<DistanceConstraintPanel> panel;
        EXPECT_EQ(S_OK, createDistanceConstraintPanel(panel.put(), AppServices(context_), setOf(ids).get(), follow));
        return panel;
    }
    // A settings panel over the constraint panel, as the stack makes it.
    Holder<IStackPanel> hostOf(DistanceConstraintPanel* panel)
    {
        // The item gets the panel's title, row table and values and the panel itself as their
        // source. The title is the one at the time of this call; a later change, such as pinning,
        // has to reach the item through the panel.
        Holder<IStackPanel> item;
        EXPECT_EQ(S_OK, createPropertyGridItem(item.put(), AppServices(context_)));
        EXPECT_EQ(S_OK, item->init(panel->title().c_str(), kPanelNoNameId, kPanelByNameFlags, panel->rowTable(),
                                   panel->values(), panel, kDistanceConstraintPanelKind));
        return item;
    }
    // Looks the record up by id on each call, because an index may stand for another constraint
    // after a removal. An unknown id gives null. Writing through the pointer changes the store
    // without an event, which the refresh tests use.
    DistanceConstraint* constraint(std::uint32_t id)
    {
        const std::int32_t index = store_->findDistanceConstraintById(static_cast<std::int32_t>(id));
        return index >= 0 ? store_->getDistanceConstraint(static_cast<std::uint32_t>(index)) : nullptr;
    }

    Holder<ICoordinateSystem> geocentric_;
    Holder<ListenerProbe> listener_{new ListenerProbe};
};

// The table depends on the kinds in the set. Constraints of one kind get that kind's rows, a
// mixture falls back to the rows all of them share, and a set with an id the store does not know
// gets no table at all.
TEST_F(DistanceConstraintPanelTest, TheTableFollowsTheTypesOfTheShownConstraints)
{
    const std::int32_t a = addPoint(u"A", 0, 0, 0), b = addPoint(u"B", 1, 0, 0), c = addPoint(u"C", 0, 1, 0),
                       d = addPoint(u"D", 1, 1, 0);
    const std::uint32_t distance = addConstraint(0, {a, b});
    const std::uint32_t angle = addConstraint(1, {a, b, c});
    const std::uint32_t sides = addConstraint(5, {a, b, c, d});
    const std::uint32_t square = addConstraint(6, {a, b, c, d});
    const std::uint32_t distance2 = addConstraint(0, {c, d});
    // The same condition key stands here twice on purpose: one row is for status 0 and the other
    // for status 1, so that either the distance or the message is visible.
    const std::vector<std::string> distanceRows = {"cName",
                                                   "pA",
                                                   "pB",
                                                   "cEnabled",
                                                   "cCoordinateSystemName",
                                                   "cValue1",
                                                   "?calculatedDistanceStatus",
                                                   "?calculatedDistanceStatus"};
    const std::vector<std::string> otherRows = {"cName", "cEnabled"};
    const struct {
        const char* name;
        std::vector<std::uint32_t> ids;
        std::vector<std::string> rows;
    } cases[] = {
        {"distances", {distance, distance2}, distanceRows},
        {"angle", {angle}, {"cName", "cEnabled", "cValue1", "cActValue1"}},
        {"side lengths", {sides}, {"cName", "cEnabled", "cValue1", "cValue2"}},
        {"square", {square}, otherRows},
        {"mixed", {distance, angle}, otherRows},
        {"an id the store lacks", {distance, 999}, {}},
    };
    // The panel is a temporary that ends with this statement. keysOf copies the keys into strings,
    // so the comparison and its failure message do not depend on it.
    for (const auto& t : cases)
        EXPECT_EQ(t.rows, keysOf(panelOf(t.ids, false)->rowTable())) << t.name;
    // The two conditions show the distance or its reason by the status.
    const SettingsRowTable* table = panelOf({distance}, false)->rowTable();
    // This has to stop the test on failure, because the checks after it index rows 6 and 7, which
    // a shorter table would not have.
    ASSERT_EQ(8u, table->count);
    EXPECT_EQ(0, table->rows[6].minimum.integer);
    EXPECT_EQ("cActValue1", narrow(table->rows[6].children->rows[0].key));
    EXPECT_EQ(1, table->rows[7].minimum.integer);
    EXPECT_EQ("cActValue1InfoMessage", narrow(table->rows[7].children->rows[0].key));
    // Row 4 is the coordinate system's name. It tells in which system the distance is given and
    // comes from the settings, so it may be shown but not edited here.
    EXPECT_TRUE(rowFlags(table->rows[4]) & kRowReadOnly);
}

// Runs one constraint per case through the fill and checks both outcomes of the status: false with
// a distance and no message expected, true with a message and no distance value left in the store.
TEST_F(DistanceConstraintPanelTest, TheFillGivesTheDistanceOrWhyThereIsNone)
{
    ASSERT_EQ(S_OK, context_->userSettings()->SetString(u"CoordinateSystemWorkType", u"Local"));
    // From this point to (4, 6, 3) the differences are 3, 4 and 0, so the distance is the square
    // root of 9 + 16, exactly 5. That is why the check on the measured case can compare without a
    // tolerance.
    const std::int32_t a = addPoint(u"A", 1, 2, 3);
    const std::int32_t unnamed = addPoint(nullptr, 4, 6, 3);
    // This point fails two conditions at once: it has one image and is not triangulated. The
    // expected message names the images, so the image count has to be tested before the
    // triangulation.
    const std::int32_t oneImage = addPoint(u"one", 4, 6, 3, 1, 1.0, false);
    const std::int32_t untriangulated = addPoint(u"bad", 4, 6, 3, 2, 1.0, false);
    // Triangulated and seen in two images, but with w = 0, so it passes the other two conditions
    // and only the missing position is left as the reason.
    const std::int32_t unplaced = addPoint(u"none", 0, 0, 0, 2, 0.0);
    const struct {
        const char* name;
        std::vector<std::int32_t> ends;
        const char* second;
        const char* message; // null: the distance is shown
    } cases[] = {
        {"measured", {a, unnamed}, "point 1", nullptr},
        {"one image, also not triangulated", {a, oneImage}, "one", "Please assign points to two or more images"},
        {"enabled but not triangulated", {a, untriangulated}, "bad", "Please use other points"},
        {"no position", {a, unplaced}, "none", "the constraint has not enough points defined"},
        {"an end point not set", {a, -1}, "< enter point name >", "the constraint has not enough points defined"},
    };
    for (const auto& t : cases) {
        // 0.1 has no exact binary form. Kept as a float it reads back as about 0.10000000149, so
        // the check below compares with 0.1f widened to double; comparing with 0.1 would fail.
        const std::uint32_t id = addConstraint(0, t.ends, 0.1);
        Holder<DistanceConstraintPanel> panel = panelOf({id}, false);
        IPropertySet* values = panel->values();
        EXPECT_EQ("A", narrow(values->GetString(u"pA", nullptr))) << t.name;
        EXPECT_EQ(t.second, narrow(values->GetString(u"pB", nullptr))) << t.name;
        EXPECT_TRUE(values->GetBool(u"cEnabled", false)) << t.name;
        // Values in single precision.
        EXPECT_EQ(static_cast<double>(0.1f), values->GetDouble(u"cValue1", 0.0)) << t.name;
        EXPECT_EQ(t.message != nullptr, values->GetBool(u"calculatedDistanceStatus", false)) << t.name;
        if (t.message) {
            EXPECT_EQ(t.message, narrow(values->GetString(u"cActValue1InfoMessage", nullptr))) << t.name;
            // The message and the distance exclude each other. A number left beside the message
            // would be a value that belongs to no valid calculation.
            EXPECT_FALSE(values->Contains(u"cActValue1")) << t.name;
        } else {
            EXPECT_EQ(5.0, values->GetDouble(u"cActValue1", 0.0)) << t.name;
            EXPECT_EQ("Local", narrow(values->GetString(u"cCoordinateSystemName", nullptr))) << t.name;
        }
        (void)store_->removeDistanceConstraint(0);
    }
    // Without a set the values go.
    Holder<DistanceConstraintPanel> following = panelOf({}, true);
    // The panel follows the current set, so taking that away leaves it with nothing to show. The
    // refresh then fails and drops the old values rather than keeping a constraint on display that
    // is no longer selected.
    setCurrentConstraintSelection(AppServices{}, nullptr);
    EXPECT_EQ(E_FAIL, following->refresh());
    EXPECT_FALSE(following->values()->Contains(u"cName"));
}

TEST_F(DistanceConstraintPanelTest, FollowingAndPinnedTitles)
{
    const std::int32_t a = addPoint(u"A", 0, 0, 0), b = addPoint(u"B", 1, 0, 0);
    // Ids of the constraints D1 to D6, in that order. The position in this list plus one is the
    // number in the name, which the expected text below is built from.
    std::vector<std::uint32_t> named;
    for (int i = 0; i < 6; ++i) {
        const std::u16string name = u"D" + std::u16string(1, static_cast<char16_t>(u'1' + i));
        named.push_back(addConstraint(0, {a, addPoint(nullptr, i, 1, 0)}, i + 1.0, name.c_str()));
    }
    // Added seventh and without a name, so it shows the default name, made of its type and the
    // zero-based index 6.
    const std::uint32_t unnamed = addConstraint(1, {a, b, -1});
    // A following title is the same whatever the set holds, because the set can be replaced while
    // the panel stays open. A pinned title names the constraints, with the last word in the
    // singular for one and in the plural for more.
    EXPECT_EQ("Selected constraint(s)", narrow(panelOf({named[0]}, true)->title()));
    EXPECT_EQ("D1, Constraint", narrow(panelOf({named[0]}, false)->title()));

    // Names in the set's order; a fifth constraint ends the list.
    const auto expected = [&](const std::vector<std::uint32_t>& ids, const std::string& tail) {
        // The names come in the set's own order, which need not be the order of adding, so the
        // expected text is built from the ids read back from a set made the same way.
        std::vector<std::uint32_t> order;
        EXPECT_EQ(S_OK, idsOfSet(setOf(ids).get(), order));
        std::string text;
        // At most four names are listed. With six constraints, and if the set keeps their order,
        // the title reads "D1, D2, D3, D4and 2 more, Constraints", where 2 is 6 minus the four
        // names.
        for (std::size_t i = 0; i < order.size() && i < 4; ++i) {
            const auto found = std::find(named.begin(), named.end(), order[i]);
            text += (i ? ", D" : "D") + std::to_string(found - named.begin() + 1);
        }
        return text + tail;
    };
    EXPECT_EQ(expected({named[0], named[1]}, ", Constraints"), narrow(panelOf({named[0], named[1]}, false)->title()));
    // "and $(count) more" follows the fourth name without a separator.
    EXPECT_EQ(expected(named, "and 2 more, Constraints"), narrow(panelOf(named, false)->title()));
    // A default name leaves the type word out.
    EXPECT_EQ("angle 6", narrow(panelOf({unnamed}, false)->title()));
}

// Follows one set through its owners: opening a following panel makes it current, the pin button
// moves it into the panel and empties the current set, and closing a following panel empties the
// current set as well. The recorded event data shows each change.
TEST_F(DistanceConstraintPanelTest, OpeningMakesTheSetCurrentAndPinningTakesItOver)
{
    const std::int32_t a = addPoint(u"A", 0, 0, 0), b = addPoint(u"B", 3, 4, 0);
    const std::uint32_t id = addConstraint(0, {a, b}, 5.0, u"AB");
    std::vector<void*> kinds;
    listener_->onEvent = [&](std::uint32_t code, void* data) {
        if (code == kConstraintSelectionChangedEvent)
            kinds.push_back(data);
    };
    Holder<DistanceConstraintPanel> panel = panelOf({id}, true);
    Holder<IConstraintSet> current;
    ASSERT_EQ(S_OK, getCurrentConstraintSelection(current.put()));
    EXPECT_TRUE(current->containsId(id));
    // Exactly one event for opening: a second would make each listener refresh twice. Its data
    // points to the interface id of the new selection, while an emptied selection is announced
    // with null, as checked after the pin.
    ASSERT_EQ(1u, kinds.size());
    ASSERT_NE(nullptr, kinds[0]);
    EXPECT_EQ(IConstraintSet::IID_, *static_cast<GUID*>(kinds[0]));

    Holder<IStackPanel> host = hostOf(panel.get());
    ASSERT_TRUE(host->getFlags() & kPinStyle);
    HRESULT result = E_FAIL;
    // The panel returns false although it handled the pin, and gives its outcome through the
    // result argument. The host's pin style and name must have changed by the time the call
    // returns; nothing is pumped in between.
    EXPECT_FALSE(panel->onPanelButton(host.get(), kPinButton, &result));
    EXPECT_EQ(S_OK, result);
    EXPECT_FALSE(panel->following());
    EXPECT_FALSE(host->getFlags() & kPinStyle);
    EXPECT_EQ("AB, Constraint", narrow(host->getNameText()));
    EXPECT_EQ(S_FALSE, getCurrentConstraintSelection(current.put()));
    ASSERT_EQ(2u, kinds.size());
    EXPECT_EQ(nullptr, kinds[1]);
    // The current set is already empty at this point, so the panel can show the constraint only
    // through a reference of its own.
    ASSERT_TRUE(panel->shownSet());
    EXPECT_TRUE(panel->shownSet()->containsId(id));

    // Pinning again with no current set leaves the panel without a set;
    // pinning twice holds one reference to the set.
    panel->pinCurrentDistanceConstraintSet();
    EXPECT_FALSE(panel->shownSet());
    Holder<IConstraintSet> set = setOf({id});
    setCurrentConstraintSelection(AppServices{}, set.get());
    // Release returns the count that remains, so this pair reads the reference count without
    // changing it. Pinning takes the set but leaves it current, so the count grows by one. A
    // second pin that did not give back the first reference would make it before + 2.
    set->AddRef();
    const std::uint32_t before = set->Release();
    panel->pinCurrentDistanceConstraintSet();
    panel->pinCurrentDistanceConstraintSet();
    set->AddRef();
    EXPECT_EQ(before + 1, set->Release());

    // Closing a following panel empties the current set.
    Holder<DistanceConstraintPanel> following = panelOf({id}, true);
    // Closing has to work without a host, since the state it changes is the current set and not
    // the host's flags.
    EXPECT_FALSE(following->onPanelButton(nullptr, kCloseButton, &result));
    EXPECT_EQ(S_FALSE, getCurrentConstraintSelection(current.put()));
}

// An edit has two steps, as in the grid: the new value is written to the panel's store, then
// onRowChanged reports the key. The panel posts a command from that, so the constraint changes
// only after pump().
TEST_F(DistanceConstraintPanelTest, EditsArePostedUndoableAndWrongValuesRefused)
{
    const std::int32_t a = addPoint(u"A", 0, 0, 0), b = addPoint(u"B", 3, 4, 0);
    (void)addPoint(u"C", 0, 0, 1);
    const std::uint32_t id = addConstraint(0, {a, b}, 1.0);
    Holder<DistanceConstraintPanel> panel = panelOf({id}, false);
    ASSERT_EQ(S_OK, panel->values()->SetFloat(u"cValue1", 2.5f));
    EXPECT_EQ(S_OK, panel->onRowChanged(u"cValue1", kConstraintRowValue));
    pump();
    EXPECT_EQ(2.5, constraint(id)->value);
    // The command's event refills the panel.
    ASSERT_EQ(S_OK, panel->values()->SetFloat(u"cValue1", 9.0f));
    // The event carries the set of edited constraints, and the panel compares it with its own. As
    // it holds this id, the 9.0 that was written but never reported as a change is overwritten
    // with the constraint's 2.5.
    Holder<ISelectionSet> changed(setOf({id}).get());
    bool redraw = false;
    EXPECT_EQ(S_OK, panel->onPanelEvent(nullptr, kAppEventConstraintsChanged, changed.get(), &redraw));
    EXPECT_EQ(2.5, panel->values()->GetDouble(u"cValue1", 0.0));

    // The point is named "C", so the lookup by name ignores case. C was the third point added,
    // hence index 2 as the new end point.
    ASSERT_EQ(S_OK, panel->values()->SetString(u"pB", u"c"));
    EXPECT_EQ(S_OK, panel->onRowChanged(u"pB", kConstraintRowPointB));
    pump();
    EXPECT_EQ(2, constraint(id)->endpoints[1]);

    Holder<ITaskExecutor> executor;
    ASSERT_EQ(S_OK, context_->getTaskExecutor(executor.put()));
    // Each edit is an undo step of its own, and the latest goes first: this one gives back end
    // point B and keeps the value 2.5, the next one gives back the value 1.0.
    ASSERT_EQ(S_OK, executor->Undo());
    pump();
    EXPECT_EQ(b, constraint(id)->endpoints[1]);
    ASSERT_EQ(S_OK, executor->Undo());
    pump();
    EXPECT_EQ(1.0, constraint(id)->value);

    std::u16string refusal;
    // checkRowText judges a text before it is taken over: S_OK accepts it, S_FALSE refuses it and
    // fills in the reason. It leaves the constraint alone, so nothing is pumped here.
    EXPECT_EQ(S_FALSE, panel->checkRowText(u"pA", kConstraintRowPointA, u"nobody", &refusal));
    EXPECT_EQ("No control point has this name.", narrow(refusal));
    EXPECT_EQ(S_OK, panel->checkRowText(u"pA", kConstraintRowPointA, u"b", &refusal));
    EXPECT_EQ(S_FALSE, panel->checkRowText(u"cValue1", kConstraintRowValue, u"-2", &refusal));
    EXPECT_EQ("A distance cannot be negative.", narrow(refusal));
    EXPECT_EQ(S_OK, panel->checkRowText(u"cValue1", kConstraintRowValue, u"2.5", &refusal));
    EXPECT_EQ(S_OK, panel->onRowChanged(nullptr, 0)) << "nothing happens without a key";
}

// The event names a store and a key. The panel refreshes when the store is the user settings and
// the key is the work system or null, null meaning that every key may have changed. The same null
// key from another store is ignored.
TEST_F(DistanceConstraintPanelTest, SettingChangesRefreshOnlyForTheWorkSystem)
{
    const std::int32_t a = addPoint(u"A", 0, 0, 0), b = addPoint(u"B", 3, 4, 0);
    const std::uint32_t id = addConstraint(0, {a, b}, 1.0);
    Holder<DistanceConstraintPanel> panel = panelOf({id}, false);
    IPropertySet* user = context_->userSettings();
    const struct {
        const char* name;
        IPropertySet* store;
        const char16_t* key;
        bool refreshes;
    } cases[] = {
        {"another key", user, u"CoordinateSystemWorkType", false},
        {"the work system", user, u"CoordinateSystemWork", true},
        {"every key", user, nullptr, true},
        {"another store", panel->values(), nullptr, false},
    };
    for (const auto& t : cases) {
        // The constraint is set to 7 behind the panel's back and the panel's own value to 1. After
        // the event, 7 proves a refresh and 1 proves there was none. Both are exact in single
        // precision.
        constraint(id)->value = 7.0;
        ASSERT_EQ(S_OK, panel->values()->SetFloat(u"cValue1", 1.0f));
        SettingChange change{t.store, t.key};
        bool redraw = false;
        EXPECT_EQ(S_OK, panel->onPanelEvent(nullptr, kConstraintPanelSettingChanged, &change, &redraw));
        EXPECT_EQ(t.refreshes ? 7.0 : 1.0, panel->values()->GetDouble(u"cValue1", 0.0)) << t.name;
    }
}

TEST_F(DistanceConstraintPanelTest, ChangesRefreshOnlyThePanelsTheyConcern)
{
    const std::int32_t a = addPoint(u"A", 0, 0, 0), b = addPoint(u"B", 3, 4, 0), c = addPoint(u"C", 0, 0, 1);
    const std::uint32_t id = addConstraint(0, {a, b}, 1.0);
    const std::uint32_t other = addConstraint(0, {a, c}, 1.0);
    Holder<DistanceConstraintPanel> panel = panelOf({id}, false);
    // End points are stored as point indices, but the measurement events carry point ids. Tests
    // have to convert, or an event would seem to concern the wrong point.
    const auto idOf = [&](std::int32_t index) {
        return static_cast<std::uint32_t>(store_->controlPointAt(static_cast<std::uint32_t>(index))->id);
    };
    const auto movedSet = [](std::uint32_t point) {
        Holder<IMeasurementSet> set;
        EXPECT_EQ(S_OK, createMeasurementSet(set.put()));
        EXPECT_EQ(S_OK, set->add(40, MeasurementValues{1, point}));
        return set;
    };
    // The third field is the point's id, and it decides whether a panel is concerned: B is an end
    // point of the shown constraint, C belongs only to the other one.
    MeasurementEvent ofB{1, 40, idOf(b), 1}, ofC{1, 41, idOf(c), 1};
    Holder<IMeasurementSet> movedB = movedSet(idOf(b)), movedC = movedSet(idOf(c));
    Holder<IConstraintSet> editedOther = setOf({other}), editedOwn = setOf({id});
    // The type behind the data pointer depends on the event code: a MeasurementEvent for added and
    // removed, a measurement set for moved, a constraint set for edited constraints. A wrong
    // pairing compiles, since the field is untyped. Without data the panel cannot tell what
    // changed, so it refreshes.
    const struct {
        const char* name;
        std::uint32_t code;
        void* data;
        bool refreshes;
    } cases[] = {
        {"a measurement of an end point added", kAppEventMeasurementAdded, &ofB, true},
        {"a measurement of another point removed", kAppEventMeasurementRemoved, &ofC, false},
        {"an end point's measurement moved", kAppEventMeasurementMoved, movedB.get(), true},
        {"another point's measurement moved", kAppEventMeasurementMoved, movedC.get(), false},
        {"another constraint edited", kAppEventConstraintsChanged, editedOther.get(), false},
        {"this constraint edited", kAppEventConstraintsChanged, editedOwn.get(), true},
        {"constraints edited, no data", kAppEventConstraintsChanged, nullptr, true},
        {"the component changed", kConstraintPanelComponentChanged, nullptr, true},
        {"another event", 0x5801, nullptr, false},
    };
    for (const auto& t : cases) {
        constraint(id)->value = 7.0;
        ASSERT_EQ(S_OK, panel->values()->SetFloat(u"cValue1", 1.0f));
        bool redraw = false;
        EXPECT_EQ(S_OK, panel->onPanelEvent(nullptr, t.code, t.data, &redraw)) << t.name;
        EXPECT_EQ(t.refreshes ? 7.0 : 1.0, panel->values()->GetDouble(u"cValue1", 0.0)) << t.name;
    }
}

// The settings stack of a main window, registered as the panel host.
class ConstraintPanelStackTest : public DistanceConstraintPanelTest {
protected:
    // Built from the inside out: the scrollable view first, then the stack that refers to it, then
    // the frame that refers to the stack. The frame is registered as panel host last, when
    // everything it passes requests to exists.
    void SetUp() override
    {
        DistanceConstraintPanelTest::SetUp();
        scrolling_ = std::make_unique<ScrollableView>(scrollHost_, timers_);
        stack_ = std::make_unique<PanelStack>(host_, *scrolling_, timers_);
        stack_->onWindowCreated();
        frame_ = std::make_unique<SettingsStackPanels>(*stack_, column_, AppServices(context_));
        setPanelHost(frame_.get());
        // The main window hands every application event to its stack.
        forward_->onEvent = [this](std::uint32_t code, void* data) {
            if (stack_)
                stack_->onAppEvent(code, data);
        };
        ASSERT_EQ(S_OK, context_->addAppEventListener(forward_.get()));
    }
    // Takes apart in the reverse order. Events are cut off first so that none reaches a stack
    // being destroyed, and the host registration is cleared before the frame it points to goes.
    // The base comes last because the panels use its context.
    void TearDown() override
    {
        (void)context_->removeAppEventListener(forward_.get());
        setPanelHost(nullptr);
        frame_.reset();
        stack_->onWindowDestroyed();
        stack_.reset();
        scrolling_.reset();
        DistanceConstraintPanelTest::TearDown();
    }
    // The constraint panel in the stack, or null.
    IStackPanel* shownPanel()
    {
        // Gives the first panel of this kind. The pointer belongs to the stack and gets no
        // reference here, so it must not be used after the panel has closed.
        for (std::int32_t i = 0; i < stack_->panelCount(); ++i)
            if (stack_->getPanelAt(i)->getTypeId() == kDistanceConstraintPanelKind)
                return stack_->getPanelAt(i);
        return nullptr;
    }

    testing::FixedStackHost host_;
    testing::FixedScrollHost scrollHost_;
    ManualTimerHost timers_;
    testing::FixedColumn column_{600, 0};
    Holder<ListenerProbe> forward_{new ListenerProbe};
    std::unique_ptr<ScrollableView> scrolling_;
    std::unique_ptr<PanelStack> stack_;
    std::unique_ptr<SettingsStackPanels> frame_;
};

TEST_F(ConstraintPanelStackTest, OpensFollowingAndClosesWhenItsConstraintIsRemoved)
{
    const std::int32_t a = addPoint(u"A", 0, 0, 0), b = addPoint(u"B", 3, 4, 0);
    const std::uint32_t id = addConstraint(0, {a, b}, 5.0);
    const std::uint32_t other = addConstraint(0, {a, addPoint(u"C", 0, 0, 1)}, 1.0);
    ASSERT_EQ(S_OK, openConstraintPanel(AppServices(context_), setOf({id}).get()));
    pump();
    IStackPanel* shown = shownPanel();
    ASSERT_NE(nullptr, shown);
    EXPECT_EQ("Selected constraint(s)", narrow(shown->getNameText()));
    EXPECT_EQ("A", narrow(shown->getStore()->GetString(u"pA", nullptr)));
    // A is at the origin and B at (3, 4, 0), so the calculated distance is 5.
    EXPECT_EQ(5.0, shown->getStore()->GetDouble(u"cActValue1", 0.0));

    // Removing another constraint leaves the panel; removing its own
    // closes it.
    Holder<IUndoableCommand> removeOther, removeOwn;
    ASSERT_EQ(S_OK, createRemoveConstraintCommand(removeOther.put(), AppServices(context_), other));
    ASSERT_EQ(S_OK, removeOther->Invoke(0, nullptr));
    pump();
    // The pointer is compared, not just the presence of a panel: it has to be the same one, left
    // open and not closed and made again.
    ASSERT_EQ(shown, shownPanel());
    ASSERT_EQ(S_OK, createRemoveConstraintCommand(removeOwn.put(), AppServices(context_), id));
    ASSERT_EQ(S_OK, removeOwn->Invoke(0, nullptr));
    pump();
    EXPECT_EQ(nullptr, shownPanel());

    // An empty set closes the panel and empties the current set.
    const std::uint32_t third = addConstraint(0, {b, addPoint(u"D", 0, 1, 1)}, 1.0);
    ASSERT_EQ(S_OK, openConstraintPanel(AppServices(context_), setOf({third}).get()));
    pump();
    ASSERT_NE(nullptr, shownPanel());
    // Closing happens within this call, without pump(), whereas a removed constraint closes the
    // panel only once its event is delivered.
    EXPECT_EQ(S_OK, openConstraintPanel(AppServices(context_), nullptr));
    EXPECT_EQ(nullptr, shownPanel());
    Holder<IConstraintSet> current;
    EXPECT_EQ(S_FALSE, getCurrentConstraintSelection(current.put()));
}

} // namespace
} // namespace jobs_testing
} // namespace vm
