// The input property panels: the rows their groups show read-only, the
// header line, the panels a build puts into a real stack over the jobs'
// headless context (no "Editor" for a laser scan, "Registration" only for
// inputs the current component registered, a rebuild removing it), the
// key steps, and the rig panel's rename.
#include "applications/ui/panels/input_selection_panel.h"

#include "applications/app/jobs/common/view_contexts.h"
#include "applications/app/jobs/testing/jobs_test_fixture.h"
#include "applications/core/resources/string_resources.h"
#include "applications/ui/input_image_page.h"
#include "applications/ui/panels/panel_stack.h"
#include "applications/ui/panels/rig_properties_panel.h"
#include "applications/ui/panels/selection_input_kind.h"
#include "applications/ui/panels/testing/fixed_stack_hosts.h"
#include "applications/ui/scrollable_view.h"
#include "platform/ui/timer_host.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vm {
namespace jobs_testing {
namespace {

// Every keyed row under a table with its flags.
void collectRows(const SettingsRowTable* table, std::map<std::u16string, std::uint32_t>& out)
{
    // Rows without children pass a null table here, so this return also ends the recursion.
    if (!table)
        return;
    for (std::uint32_t i = 0; i < table->count; ++i) {
        const SettingsRow& row = table->rows[i];
        // Flags are or-ed because one key can sit in several condition tables. The result is a
        // union: a flag counts as set if at least one of the key's rows carries it, and as clear
        // only if none does. Condition rows are not recorded themselves, but their children are
        // still walked below.
        if (row.key && row.type != kRowCondition)
            out[row.key] |= rowFlags(row);
        // The children of an integer choice are its entries rather than rows of their own, so they
        // are left out. collectTexts does descend into them, since entries have captions too.
        if (row.type != kRowIntegerChoice)
            collectRows(row.children, out);
    }
}

std::map<std::u16string, std::uint32_t> rowsOf(InputPanel panel)
{
    std::map<std::u16string, std::uint32_t> rows;
    collectRows(inputPanelInfo(panel).rows, rows);
    return rows;
}

TEST(InputPanelRows, RegistrationResultsAndFileFactsAreReadOnly)
{
    const auto registration = rowsOf(InputPanel::Registration);
    for (const char16_t* key : {u"aligRadial1", u"aligRadial2", u"aligRadial3", u"aligRadial4", u"aligTangential1",
                                u"aligTangential2", u"aligFocal", u"aligLensModel", u"alignGcTotal"}) {
        // The presence check has to come first and stop the test, because at() throws on a missing
        // key. The message narrows the key character by character, which is enough for these plain
        // ASCII names.
        ASSERT_TRUE(registration.count(key)) << std::string(key, key + std::char_traits<char16_t>::length(key));
        EXPECT_TRUE(registration.at(key) & kRowReadOnly);
    }
    // The list above proves that certain rows exist; this loop covers every keyed row in the
    // panel, so a row added later under a new key must be read-only as well.
    for (const auto& [key, flags] : registration)
        EXPECT_TRUE(flags & kRowReadOnly);

    const auto input = rowsOf(InputPanel::Input);
    // at() throws for a key that is absent, so these lines also fail when a row is renamed or
    // dropped.
    EXPECT_TRUE(input.at(u"inpWidth") & kRowReadOnly);
    EXPECT_TRUE(input.at(u"inpHeight") & kRowReadOnly);
    EXPECT_TRUE(input.at(u"inpFile") & kRowHideWhenEmpty);
    // The prior's coefficients are edited.
    const auto priors = rowsOf(InputPanel::Priors);
    for (const char16_t* key : {u"inpRadial1", u"inpTangential2", u"inpCalibrationGroup", u"inpFocal"})
        EXPECT_FALSE(priors.at(key) & kRowReadOnly);
}

TEST(InputPanelRows, TheGroupRowsHoldTheirRange)
{
    // This goes by position: the second top-level row of the panel, then its first child.
    // Reordering the table breaks the test even if the rows themselves stay the same; the key
    // check below shows which row was reached.
    const SettingsRowTable* calibration = inputPanelInfo(InputPanel::Priors).rows->rows[1].children;
    ASSERT_NE(nullptr, calibration);
    const SettingsRow& group = calibration->rows[0];
    EXPECT_EQ(std::u16string(u"inpCalibrationGroup"), group.key);
    EXPECT_EQ(kRowSignedInteger, group.type);
    // Both limits are read from the integer member of the bound, which fits the signed integer
    // type checked just before. The range is -1 to 999999, so -1 must remain a value the row
    // accepts.
    EXPECT_EQ(-1, group.minimum.integer);
    EXPECT_EQ(999999, group.maximum.integer);
}

// Every caption and hint under a table, choice entries included, with
// the key of its row (the entry's caption under its choice's key); a
// table that several conditions show is taken once.
struct RowTexts {
    // Empty when neither the row nor a row above it has a key.
    std::u16string key;
    RowText label;
    RowText description;
};
void collectTexts(const SettingsRowTable* table, const char16_t* parentKey, std::vector<RowTexts>& out,
                  std::set<const SettingsRowTable*>& seen)
{
    // The insert both tests and marks the table. As the caller owns the set, a table shared by two
    // panels is also taken once when the same set is passed for both.
    if (!table || !seen.insert(table).second)
        return;
    for (std::uint32_t i = 0; i < table->count; ++i) {
        const SettingsRow& row = table->rows[i];
        // Choice entries carry no key, so they inherit the one above them. The inherited key is
        // passed further down, so it survives several keyless levels.
        const char16_t* key = row.key ? row.key : parentKey;
        if (row.type != kRowCondition)
            out.push_back({key ? key : u"", row.label, row.description});
        collectTexts(row.children, key, out, seen);
    }
}

std::vector<RowTexts> textsOf(InputPanel panel, std::set<const SettingsRowTable*>& seen)
{
    std::vector<RowTexts> texts;
    collectTexts(inputPanelInfo(panel).rows, nullptr, texts, seen);
    return texts;
}

// Cuts each UTF-16 unit to one char, which is right for ASCII only. It serves failure messages,
// not comparisons.
std::string narrowText(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(InputPanelRows, CaptionsAndHintsComeFromTheStringTable)
{
    std::vector<RowTexts> texts;
    // One set for all panels: a table that two panels share adds its texts under the first panel
    // only.
    std::set<const SettingsRowTable*> seen;
    for (std::uint32_t panel = 0; panel < kInputPanelCount; ++panel) {
        const std::vector<RowTexts> more = textsOf(static_cast<InputPanel>(panel), seen);
        texts.insert(texts.end(), more.begin(), more.end());
    }
    // A floor on the number of rows, so that the checks below cannot pass merely because the walk
    // found little or nothing.
    ASSERT_GT(texts.size(), 60u);
    std::vector<std::u16string> inline_;
    for (const RowTexts& row : texts) {
        // A text is in one of three states: null, which is skipped; inline, which is collected for
        // the comparison after the loop; or an id, which must exist in the string table.
        for (const RowText* text : {&row.label, &row.description}) {
            if (text->isNull())
                continue;
            if (!text->isId()) {
                // The label is visited before the description, and rows come in table order. The
                // expected list is compared in that same order, so moving one of the three
                // geographic rows changes the result.
                inline_.push_back(row.key + u": " + text->text());
                continue;
            }
            EXPECT_NE(findStringResource(text->stringId()), nullptr) << text->stringId();
        }
    }
    // Only the geographic entries' hints have no ids of their own.
    EXPECT_EQ(inline_, (std::vector<std::u16string>{u"inpTy: Latitude", u"inpTx: Longitude", u"inpTz: Altitude"}));

    // The shown texts, through the lookup.
    const struct {
        const char16_t* key;
        std::uint32_t label;
        const char16_t* caption;
        // Null stands for a row without a hint, whose description must resolve to an empty string.
        const char16_t* hint;
    } cases[] = {
        {u"inpFile", 3845, u"File name", u"Input file name and location"},
        {u"inpLensModel", 4378, u"Lens model", u"Camera lens model"},
        {u"inpRigInstance", 4247, u"Rig Instance",
         u"Identifier of a rig instance at some position, place1, place2, ..."},
        {u"aligFeaturesMode", 3876, u"Features source", u"Image features mode"},
        {u"aligFeaturesMode", 3874, u"Use all image features", nullptr},
        {u"inpPose", 4274, u"Position and orientation", nullptr},
        {u"inpTy", 4260, u"Latitude", u"Latitude"},
        {u"inpPPY", 4234, u"Principal point y [mm]",
         u"Deviation of camera principal point in millimeters w.r.t. 35mm film format"},
        {u"inpDistortionModel", 4184, u"Brown3 with tangential", nullptr},
        {u"aligPPX", 4024, u"Principal point x [mm]", u"Deviation of the camera principal point in image pixels"},
        {u"alignGcTotal", 4046, u"Total", u"Distance between calculated and defined position of a camera"},
    };
    for (const auto& c : cases) {
        // The key alone is not enough, because a choice and its entries share it: aligFeaturesMode
        // is found with label 3876 for the row itself and with 3874 for one of its entries.
        const auto found = std::find_if(texts.begin(), texts.end(), [&](const RowTexts& row) {
            return row.key == c.key && row.label.isId() && row.label.stringId() == c.label;
        });
        ASSERT_NE(found, texts.end()) << c.label;
        EXPECT_EQ(resolveRowText(found->label), c.caption) << c.label;
        EXPECT_EQ(resolveRowText(found->description), c.hint ? c.hint : u"") << c.label;
    }
}

// Each distortion model names its coefficient rows with ids of its own,
// the prior's from 4186 and the registration's from 3982, two per row.
TEST(InputPanelRows, EveryDistortionModelHasItsOwnCoefficientTexts)
{
    const struct {
        InputPanel panel;
        const char16_t* prefix;
        std::uint32_t first;
    } families[] = {{InputPanel::Priors, u"inp", 4186}, {InputPanel::Registration, u"alig", 3982}};
    for (const auto& family : families) {
        // A fresh set for each family, so a coefficient table that several conditions of this
        // panel show is counted once, and nothing carries over from the other panel.
        std::set<const SettingsRowTable*> seen;
        const std::vector<RowTexts> texts = textsOf(family.panel, seen);
        std::set<std::uint32_t> ids;
        std::map<std::u16string, int> rows;
        for (const RowTexts& row : texts) {
            // The suffix is cut before the prefix is checked, so the start is limited to the key's
            // length; substr throws when it starts past the end. For aligRadial2 and the prefix
            // alig, the suffix is Radial2.
            const std::u16string suffix = row.key.substr(
                std::min(row.key.size(), std::u16string(family.prefix).size()));
            if (row.key.rfind(family.prefix, 0) != 0 ||
                (suffix.rfind(u"Radial", 0) != 0 && suffix.rfind(u"Tangential", 0) != 0))
                continue;
            ++rows[suffix];
            ASSERT_TRUE(row.label.isId() && row.description.isId()) << narrowText(row.key);
            // Each row takes two consecutive ids, caption then hint: 4186 and 4187 for the first
            // prior row, 4188 and 4189 for the next.
            EXPECT_EQ(row.description.stringId(), row.label.stringId() + 1);
            // insert reports false for an id already present, so two models sharing a caption id
            // fail here.
            EXPECT_TRUE(ids.insert(row.label.stringId()).second) << row.label.stringId();
            const std::u16string caption = resolveRowText(row.label);
            const bool radial = suffix.rfind(u"Radial", 0) == 0;
            // The number follows the word: Radial is 6 letters and Tangential 10, so Radial2 gives
            // "Radial 2" and Tangential1 gives "Tangential 1".
            EXPECT_EQ(caption, (radial ? u"Radial " : u"Tangential ") + suffix.substr(radial ? 6 : 10));
            // The radial hint has no number while the tangential one does. substr(10) is evaluated
            // only in the tangential branch; on a seven-letter suffix such as Radial1 it would
            // throw.
            EXPECT_EQ(resolveRowText(row.description),
                      radial ? u"Distortion model radial coefficient"
                             : u"Distortion model tangential coefficient " + suffix.substr(10));
        }
        // Radial 1 in five models, 2 and 3 in four, 4 in two, each
        // tangential in two: nineteen rows.
        EXPECT_EQ(rows, (std::map<std::u16string, int>{{u"Radial1", 5},
                                                       {u"Radial2", 4},
                                                       {u"Radial3", 4},
                                                       {u"Radial4", 2},
                                                       {u"Tangential1", 2},
                                                       {u"Tangential2", 2}}));
        // This must stop the test on failure, since the lines below dereference the ends of the
        // set.
        ASSERT_EQ(ids.size(), 19u);
        EXPECT_EQ(*ids.begin(), family.first);
        // Nineteen captions two ids apart span 18 steps of 2, which is 36: 4186 to 4222 for the
        // priors and 3982 to 4018 for the registration. Together with the count and the caption
        // and hint pairs, this leaves no gap in the range.
        EXPECT_EQ(*ids.rbegin(), family.first + 36);
    }
}

TEST(InputPanelHeader, NamesOneInputAndCountsSeveral)
{
    // The cases sit on both sides of the limit: five names are all listed, while a sixth is
    // replaced by an ellipsis. The count in front is still the full number, and a single input
    // gets single quotes and no count.
    const struct {
        std::vector<std::u16string> names;
        std::u16string expected;
    } cases[] = {
        {{u"0002.jpg"}, u"Input '0002.jpg'"},
        {{u"a", u"b"}, u"2 inputs, \"a\", \"b\""},
        {{u"a", u"b", u"c", u"d", u"e"}, u"5 inputs, \"a\", \"b\", \"c\", \"d\", \"e\""},
        {{u"a", u"b", u"c", u"d", u"e", u"f"}, u"6 inputs, \"a\", \"b\", \"c\", \"d\", \"e\", ..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, inputPanelsHeader(c.names)) << c.names.size();
}

// Gives each test three inputs, a.jpg, b.jpg and c.jpg, with the ids 0, 1 and 2, and an empty
// panel stack of its own over hosts of fixed size.
class InputPanelsTest : public JobsTest {
protected:
    void SetUp() override
    {
        JobsTest::SetUp();
        // The names form a list in which each ends with a null and an extra null closes the list,
        // hence the two at the end.
        ASSERT_EQ(S_OK, addList(block(u"a.jpg\0b.jpg\0c.jpg\0\0"), u"/g/"));
        scrolling_ = std::make_unique<ScrollableView>(scrollHost_, timers_);
        stack_ = std::make_unique<PanelStack>(host_, *scrolling_, timers_);
        stack_->onWindowCreated();
    }
    void TearDown() override
    {
        // A failed assertion in SetUp returns before the stack exists, and TearDown still runs, so
        // the pointer may be null.
        if (stack_)
            stack_->clearPanelStack();
        // The stack goes before the scrolling view it was built on, and both before the base class
        // takes down its part. Left to the destructor, they would outlive JobsTest::TearDown.
        stack_.reset();
        scrolling_.reset();
        JobsTest::TearDown();
    }

    // Uses EXPECT because ASSERT needs a function returning void. Ids are not checked against the
    // inputs at this point: tests pass unknown ones, and the failure shows up when the panel is
    // built or its header is read.
    Holder<InputSelectionPanel> panelOf(std::vector<std::uint32_t> ids)
    {
        Holder<ICameraSet> set;
        EXPECT_EQ(S_OK, createIdSetFrom(set.put(), static_cast<std::uint32_t>(ids.size()), ids.data()));
        Holder<InputSelectionPanel> panel;
        EXPECT_EQ(S_OK, createInputSelectionPanel(panel.put(), AppServices(context_), set.get()));
        return panel;
    }

    std::vector<std::u16string> titles() const { return testing::panelTitles(*stack_); }

    // The entry must be added to the context before it can be made current. An assertion failing
    // here ends only this helper, and the calling test goes on.
    void makeCurrentComponent(const std::vector<std::uint32_t>& inputs)
    {
        Holder<CameraEntry> entry(new CameraEntry(inputs));
        ASSERT_EQ(S_OK, context_->addComponent(entry.get(), -1));
        ASSERT_EQ(S_OK, context_->setCurrentComponent(entry.get()));
    }

    // The hosts and the timers are declared ahead of the view and the stack that are constructed
    // with them, so they are destroyed after them.
    testing::FixedStackHost host_{600};
    testing::FixedScrollHost scrollHost_{600};
    ManualTimerHost timers_;
    std::unique_ptr<ScrollableView> scrolling_;
    std::unique_ptr<PanelStack> stack_;
};

using Titles = std::vector<std::u16string>;

// Records the texts drawn, with their colour and rectangle.
class TextRecorder final : public IPaintContext {
public:
    struct Text {
        std::u16string text;
        std::uint32_t colour;
        PaintRect area;
    };
    void fillRect(const PaintRect&, std::uint32_t) override {}
    void frameRect(const PaintRect&, std::uint32_t) override {}
    void drawLine(PaintPoint, PaintPoint, std::uint32_t) override {}
    void drawDottedLine(PaintPoint, PaintPoint, std::uint32_t) override {}
    // The colour is kept as state and stamped on each later text, so a record shows the colour in
    // force when the text was drawn.
    void setTextColour(std::uint32_t rgb) override { colour_ = rgb; }
    std::uint32_t textColour() const override { return colour_; }
    void drawText(const PaintRect& area, std::u16string_view text, PaintTextAlign) override
    {
        // The view is copied into a string because its characters need not outlive the call, while
        // the records are read afterwards.
        texts.push_back({std::u16string(text), colour_, area});
    }
    PaintSize measureText(std::u16string_view) override { return {}; }
    void drawIcon(std::int32_t, std::int32_t, std::int32_t, std::uint8_t) override {}
    void pushClip(const PaintRect&) override {}
    void popClip() override {}

    std::vector<Text> texts;

private:
    std::uint32_t colour_ = 0;
};

TEST_F(InputPanelsTest, TheHeaderIsDrawnGreyAtTheTopLessTheScrollAfterABuild)
{
    Holder<InputSelectionPanel> panel = panelOf({0});
    TextRecorder paint;
    ASSERT_EQ(S_OK, panel->drawHeader(*stack_, paint, PaintRect{0, 0, 300, 40}, 4));
    // build was not called here: drawing the header of a panel not yet built builds it first,
    // which also fills the stack.
    EXPECT_TRUE(panel->built());
    EXPECT_EQ((Titles{u"Input", u"Editor", u"Priors"}), titles());
    ASSERT_EQ(1u, paint.texts.size());
    EXPECT_EQ(u"Input 'a.jpg'", paint.texts[0].text);
    EXPECT_EQ(kInputPanelsHeaderText, paint.texts[0].colour);
    EXPECT_EQ(6, paint.texts[0].area.left);
    // With a scroll of 4, a top of 6 corresponds to 10 in an unscrolled panel. The left edge does
    // not move with the scroll.
    EXPECT_EQ(6, paint.texts[0].area.top);

    // A selection the front end cannot read draws nothing and clears the
    // stack.
    Holder<InputSelectionPanel> unknown = panelOf({0, 9});
    TextRecorder none;
    EXPECT_TRUE(FAILED(unknown->drawHeader(*stack_, none, PaintRect{0, 0, 300, 40}, 0)));
    EXPECT_TRUE(none.texts.empty());
    EXPECT_EQ(0, stack_->panelCount());
}

TEST_F(InputPanelsTest, ABuildShowsThePanelsTheSelectionWants)
{
    Holder<InputSelectionPanel> panel = panelOf({1});
    ASSERT_EQ(S_OK, panel->build(*stack_));
    EXPECT_EQ((Titles{u"Input", u"Editor", u"Priors"}), titles());
    EXPECT_EQ(480u, panel->valueSource()->GetUInt32(u"inpHeight", 0));
    std::u16string header;
    ASSERT_EQ(S_OK, panel->headerText(header));
    EXPECT_EQ(u"Input 'b.jpg'", header);

    // Registered by the current component: "Registration" joins.
    makeCurrentComponent({0, 1});
    // The panel was built while there was no current component, so it is invalidated before it is
    // built again.
    panel->invalidate();
    ASSERT_EQ(S_OK, panel->build(*stack_));
    EXPECT_EQ((Titles{u"Input", u"Editor", u"Priors", u"Registration"}), titles());
    EXPECT_TRUE(panel->valueSource()->GetBool(u"aligIsReg", false));

    // An input the component did not register removes it again; a laser
    // scan among the inputs removes "Editor".
    frontEnd_->inputs[2]->kind = kLaserScanInputKindId;
    // Input 1 is registered and input 2 is not, so "Registration" needs every selected input to be
    // registered. Likewise one laser scan in the selection is enough to drop "Editor".
    Holder<InputSelectionPanel> mixed = panelOf({1, 2});
    ASSERT_EQ(S_OK, mixed->build(*stack_));
    EXPECT_EQ((Titles{u"Input", u"Priors"}), titles());
    // The stack held panels of the earlier content. Each one left must now report to the new
    // content, or edits would reach the wrong selection.
    for (std::int32_t i = 0; i < stack_->panelCount(); ++i)
        EXPECT_EQ(static_cast<IPanelListener*>(mixed.get()), stack_->getPanelAt(i)->getListener());
    ASSERT_EQ(S_OK, mixed->headerText(header));
    EXPECT_EQ(u"2 inputs, \"b.jpg\", \"c.jpg\"", header);
}

TEST_F(InputPanelsTest, APanesPanelViewShowsTheImageViewContextsInput)
{
    // The factories are shared beyond this test, so they are kept here and put back at the end.
    const ImageContentFactories before = imageContentFactories();
    registerInputSelectionContent(AppServices(context_));
    {
        // The inner scope ends the view, and with it the content it shows, before the factories
        // are unregistered.
        PanelView view(*stack_);
        Holder<IViewContext> context;
        ASSERT_EQ(S_OK, createImageViewContext(context.put(), 2));
        ASSERT_EQ(S_OK, view.setSource(context.get(), true));
        EXPECT_EQ((Titles{u"Input", u"Editor", u"Priors"}), titles());
        auto* content = dynamic_cast<InputSelectionPanel*>(view.content());
        ASSERT_NE(nullptr, content);
        std::u16string header;
        ASSERT_EQ(S_OK, content->headerText(header));
        EXPECT_EQ(u"Input 'c.jpg'", header);

        // The next input's context is taken by the same content.
        Holder<IViewContext> next;
        ASSERT_EQ(S_OK, createImageViewContext(next.put(), 0));
        ASSERT_EQ(S_OK, view.setSource(next.get(), true));
        EXPECT_EQ(content, dynamic_cast<InputSelectionPanel*>(view.content()));
        // Taking a new source only marks the reused content as not built; the refresh below brings
        // it up to date.
        EXPECT_FALSE(content->built());
        ASSERT_EQ(S_OK, view.refresh());
        EXPECT_EQ(std::u16string(u"a.jpg"), content->valueSource()->GetString(u"inpShortName", u""));
        Holder<IUnknown> shown;
        ASSERT_EQ(S_OK, view.getSource(shown.put()));
        Holder<IIdSetViewContext> ids;
        ASSERT_EQ(S_OK, shown.queryTo(ids));
        view.viewDestroyed();
    }
    unregisterInputSelectionContent();
    EXPECT_EQ(nullptr, imageContentFactories().singleImageContent);
    setImageContentFactories(before);
}

TEST_F(InputPanelsTest, AnUnknownInputFailsTheBuildAndTheHeader)
{
    Holder<InputSelectionPanel> panel = panelOf({7});
    EXPECT_TRUE(FAILED(panel->build(*stack_)));
    std::u16string header;
    EXPECT_TRUE(FAILED(panel->headerText(header)));
    Holder<ICameraSet> two;
    const std::uint32_t ids[] = {0, 1};
    ASSERT_EQ(S_OK, createIdSetFrom(two.put(), 2, ids));
    Holder<InputSelectionPanel> single;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments. The object is created without a selection, so that init can be called on
    // its own with two inputs, which it refuses.
    ASSERT_EQ(S_OK, (createObject<InputSelectionPanel, InputSelectionPanel>(single.put())));
    EXPECT_EQ(E_UNEXPECTED, single->init(AppServices(context_), two.get()));
    EXPECT_EQ(E_UNEXPECTED, single->refresh());
    StringHolder description;
    // 1 is S_FALSE, a success code that FAILED does not catch, so the exact value is compared. It
    // comes with a string left null.
    EXPECT_EQ(1, single->describe(description.put()));
    EXPECT_FALSE(description);
}

TEST_F(InputPanelsTest, KeysFromTheStackMoveToTheNextInput)
{
    Holder<InputSelectionPanel> panel = panelOf({1});
    ASSERT_EQ(S_OK, panel->build(*stack_));
    bool handled = false;
    // The -1 stands for a key that comes from the stack and not from a view's slot. The step
    // changes the panel's own selection from input 1 to 2 and leaves it not built, yet the value
    // source already answers for the new input.
    ASSERT_EQ(S_OK, panel->stepKey(ImagePageKey::Right, -1, false, &handled));
    EXPECT_TRUE(handled);
    EXPECT_FALSE(panel->built());
    EXPECT_TRUE(panel->selection()->containsId(2));
    EXPECT_EQ(std::u16string(u"c.jpg"), panel->valueSource()->GetString(u"inpShortName", u""));
    // Page Down stops at the last input; from a view's slot staying put
    // answers 1.
    ASSERT_EQ(S_OK, panel->stepKey(ImagePageKey::PageDown, -1, false, &handled));
    EXPECT_TRUE(panel->selection()->containsId(2));
    // The same lack of movement answers S_OK from the stack but 1 from slot 0, so a caller must
    // look at both the result and the handled flag.
    EXPECT_EQ(1, panel->stepKey(ImagePageKey::Right, 0, false, &handled));
    EXPECT_FALSE(handled);
    // Other keys are not taken.
    EXPECT_EQ(S_OK, panel->stepKey(0x41, -1, false, &handled));
    EXPECT_FALSE(handled);
}

// Records the camera poses the rig panel's rows announce.
class PoseSelections final : public ComObject<PoseSelections, IAppEventListener> {
public:
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        // The cast is valid for this one event code, so the code is tested before the data is
        // touched. Other events are accepted and ignored.
        if (code == kAppEventRigCameraPoseSelected && data)
            cameras.push_back(static_cast<RigCameraPoseSelection*>(data)->camera);
        return S_OK;
    }
    std::vector<std::int32_t> cameras;
};

// In the window a pose row's press reaches the listeners from the main
// queue, so that the panel it opens may replace the rig's.
TEST_F(InputPanelsTest, TheRigPanelsPoseRowsAnnounceFromTheMainQueue)
{
    const GUID id = makeGuid("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");
    Holder<IRigDefinition> rig;
    ASSERT_EQ(S_OK, createRigDefinition(rig.put(), id, 2));
    // The rig must be known to the front end before the panel is created, since the panel is given
    // only the id.
    frontEnd_->rigs.push_back(rig);
    Holder<RigPropertiesPanel> content;
    ASSERT_EQ(S_OK, (createObject<RigPropertiesPanel, RigPropertiesPanel>(content.put(), AppServices(context_), id)));
    Holder<IStackPanel> panel;
    ASSERT_EQ(S_OK, createSettingsPanelItem(panel.put(), AppServices(context_), u"Rig", kPanelNoNameId, 0,
                                            RigPropertiesPanel::rowTable(), content->store(), content.get(), GUID{}));
    ASSERT_EQ(S_OK, panel->create(nullptr, PaintRect{0, 0, 300, 200}, 0, 0));
    Holder<PoseSelections> heard;
    ASSERT_EQ(S_OK, (createObject<PoseSelections, PoseSelections>(heard.put())));
    ASSERT_EQ(S_OK, context_->addAppEventListener(heard.get()));
    std::vector<PropertyRow*> rows = propertyGridPanelOf(panel.get())->grid().visibleRows();
    // A rig of two cameras shows five rows, the last being the pose of camera 1. The size check
    // guards the index 4 used below.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[4]->name(), u"Relative pose 1");
    EXPECT_TRUE(rows[4]->click(RowClickPart::Name));
    EXPECT_TRUE(heard->cameras.empty()) << "nothing before the main queue runs";
    // Runs the queued work. Announcing directly from the click would let a listener replace the
    // panel while its row is still handling the press.
    pump();
    EXPECT_EQ(heard->cameras, std::vector<std::int32_t>{1});
    (void)context_->removeAppEventListener(heard.get());
    (void)panel->close();
}

TEST_F(InputPanelsTest, TheRigPanelRenamesTheRig)
{
    const GUID id = makeGuid("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");
    Holder<IRigDefinition> rig;
    ASSERT_EQ(S_OK, createRigDefinition(rig.put(), id, 2));
    ASSERT_EQ(S_OK, rig->setRigName(u"stick"));
    frontEnd_->rigs.push_back(rig);
    Holder<RigPropertiesPanel> panel;
    ASSERT_EQ(S_OK, (createObject<RigPropertiesPanel, RigPropertiesPanel>(panel.put(), AppServices(context_), id)));
    IPropertySet* store = panel->store();
    EXPECT_EQ(std::u16string(u"stick"), store->GetString(kRigNameKey, u""));
    // The pinned title is made from the id and not from the name, so it does not depend on what
    // the rig is called.
    EXPECT_EQ(u"Rig - " + std::u16string(store->GetString(kRigIdKey, u"")), panel->pinnedTitle());

    const struct {
        const char16_t* typed;
        // What the store holds after the change, next to the name the rig itself holds and whether
        // the project counts as modified.
        const char16_t* shown;
        const char16_t* name;
        bool modified;
    } cases[] = {
        {u" \t\r\nleft", u"left", u"left", true},
        {u"   ", u"left", u"left", false},
        {u"pole", u"pole", u"pole", true},
    };
    for (const auto& c : cases) {
        (void)context_->markProjectModified(false);
        // The raw text goes into the store first; onRowChanged then trims it, writes the result
        // back and renames the rig. The modified flag is cleared before each case so that it
        // reflects this change alone.
        ASSERT_EQ(S_OK, store->SetString(kRigNameKey, c.typed));
        (void)panel->onRowChanged(kRigNameKey, 2);
        EXPECT_EQ(std::u16string(c.shown), store->GetString(kRigNameKey, u""));
        EXPECT_EQ(std::u16string(c.name), rig->getRigName());
        EXPECT_EQ(c.modified, context_->isProjectModified());
    }
}

} // namespace
} // namespace jobs_testing
} // namespace vm
