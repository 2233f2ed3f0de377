// The "Selected input" panel over the jobs' headless context: the table
// each kind of selection gets, the merge of the registration values over
// the set (shared values, mixed ones, single precision, the stop at the
// first input the component lacks), the titles of a panel with its own
// set and of one that follows the selection, and the pin.
#include "applications/ui/panels/input_properties_panel.h"

#include "applications/app/jobs/testing/jobs_test_fixture.h"
#include "applications/core/properties/merging_property_set.h"
#include "applications/ui/panels/input_properties_binding.h"
#include "applications/ui/panels/input_selection_rows.h"
#include "applications/ui/panels/selection_input_kind.h"

#include <cmath>
#include <string>
#include <vector>

namespace vm {
namespace jobs_testing {
namespace {

// The tables for the different kinds of input differ in their rows but share this one identity.
constexpr GUID kInputPropertiesTableId = makeGuid("6C575232-38EA-4CF1-9850-17A0F9C24F16");
// Neither an image nor a laser scan, to reach the table used for other kinds.
constexpr GUID kOtherKind = makeGuid("11111111-2222-3333-4444-555555555555");

// Cuts each unit down to one char, which is correct only for ASCII text such as the keys and
// titles here. It makes failed comparisons readable.
std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The top-level rows of a table: the key, or the label of a group, or
// "?key" for a condition.
std::vector<std::string> topRows(const SettingsRowTable* table)
{
    std::vector<std::string> out;
    // A null table gives an empty list instead of a crash. Rows nested under a group or a
    // condition are not followed, so only the order at the top level is compared.
    for (std::uint32_t i = 0; table && i < table->count; ++i) {
        const SettingsRow& row = table->rows[i];
        if (row.type == kRowCondition)
            out.push_back("?" + narrow(row.key));
        else if (row.type == kRowGroup)
            out.push_back("[" + std::to_string(row.rowId) + "]");
        else
            out.push_back(narrow(row.key));
    }
    return out;
}

// Three fake inputs that all start as images. The selection helpers may also set the application's
// selection, which does not belong to the fixture and has to be cleared after each test.
class InputPropertiesTest : public JobsTest {
protected:
    void SetUp() override
    {
        JobsTest::SetUp();
        ASSERT_EQ(S_OK, addList(block(u"a.jpg\0b.jpg\0c.jpg\0\0"), u"/g/"));
        ASSERT_EQ(3u, frontEnd_->inputs.size());
        // The kind decides which table a panel gets, so it is set before a test makes a panel.
        for (auto& input : frontEnd_->inputs)
            input->kind = kImageInputKind;
    }
    void TearDown() override
    {
        // Drops the selection while the base fixture is still up, so that a following panel's
        // selection does not reach the next test.
        setGlobalInputSelection(AppServices{}, nullptr);
        JobsTest::TearDown();
    }

    Holder<ICameraSet> setOf(std::vector<std::uint32_t> ids)
    {
        Holder<ICameraSet> set;
        EXPECT_EQ(S_OK, createIdSetFrom(set.put(), static_cast<std::uint32_t>(ids.size()), ids.data()));
        return set;
    }

    // With `follow` the ids also become the application's selection; without it they belong to the
    // panel alone. The caller keeps its own hold on the component entry.
    Holder<InputPropertiesPanel> panelOf(std::vector<std::uint32_t> ids, bool follow,
                                         IComponentEntry* component = nullptr)
    {
        Holder<InputPropertiesPanel> panel;
        EXPECT_EQ(S_OK,
                  createInputPropertiesPanel(panel.put(), AppServices(context_), setOf(ids).get(), component, follow));
        return panel;
    }
};

TEST_F(InputPropertiesTest, TheTableFollowsTheKindOfTheShownInputs)
{
    // Every case sets the kinds of all three inputs, even those it does not show, so nothing
    // carries over from the case before. Two different kinds in one set lose the rows "inpFile"
    // and "inpFeatures", which the single kinds have.
    const struct {
        const char* name;
        std::vector<GUID> kinds;
        std::vector<std::uint32_t> ids;
        // Left empty where the table for mixed kinds is expected, which is then compared in full.
        std::vector<std::string> rows;
    } cases[] = {
        {"images",
         {kImageInputKind, kImageInputKind, kImageInputKind},
         {0, 1},
         {"inpFile",
          "inpCamModel",
          "inpLensModel",
          "inpWidth",
          "inpHeight",
          "inpWicPixelFormat",
          "inpFeatures",
          "aligFeaturesMode",
          "inpVisible",
          "inpEnabled",
          "inpMeshing",
          "inpTexturing",
          "inpImageColorsWeight",
          "?WeightInMeshingAllowed",
          "?WeightInMeshingAllowed",
          "inpImageDepthMapDownscale",
          "aligIsReg",
          "?aligIsReg",
          "?inpRigValid",
          "[36870]",
          "[36871]",
          "[36872]",
          "?aligIsReg"}},
        {"laser scans",
         {kLaserScanInputKindId, kLaserScanInputKindId, kImageInputKind},
         {0, 1},
         {"inpFile", "inpFeatures", "aligFeaturesMode", "inpVisible", "inpEnabled", "inpMeshing", "inpTexturing",
          "inpImageColorsWeight", "?WeightInMeshingAllowed", "?WeightInMeshingAllowed", "inpImageDepthMapDownscale",
          "aligIsReg", "?aligIsReg", "[36870]", "?inpRigValid", "?aligIsReg"}},
        {"another kind",
         {kOtherKind, kOtherKind, kImageInputKind},
         {0},
         {"inpFile", "inpFeatures", "aligFeaturesMode", "inpVisible", "inpEnabled", "inpMeshing", "inpTexturing",
          "inpImageColorsWeight", "?WeightInMeshingAllowed", "?WeightInMeshingAllowed", "inpImageDepthMapDownscale",
          "aligIsReg", "?aligIsReg", "[36873]", "?inpRigValid", "?aligIsReg"}},
        {"two kinds",
         {kImageInputKind, kLaserScanInputKindId, kImageInputKind},
         {0, 1},
         {"aligFeaturesMode", "inpVisible", "inpEnabled", "inpMeshing", "inpTexturing", "inpImageColorsWeight",
          "?WeightInMeshingAllowed", "?WeightInMeshingAllowed", "inpImageDepthMapDownscale", "aligIsReg", "?aligIsReg",
          "[36873]", "?inpRigValid", "?aligIsReg"}},
        // An input that cannot be looked up, and an empty set.
        {"unknown input", {kImageInputKind, kImageInputKind, kImageInputKind}, {0, 9}, {}},
        {"empty set", {kImageInputKind, kImageInputKind, kImageInputKind}, {}, {}},
    };
    const std::vector<std::string> mixed = topRows(inputPropertiesRowGroups().mixed);
    for (const auto& c : cases) {
        // Done before the panel is made, so that the choice of the table sees this case's kinds.
        for (std::size_t i = 0; i < c.kinds.size(); ++i)
            frontEnd_->inputs[i]->kind = c.kinds[i];
        Holder<InputPropertiesPanel> panel;
        // An unreadable set still gives a panel.
        ASSERT_EQ(S_OK,
                  createInputPropertiesPanel(panel.put(), AppServices(context_), setOf(c.ids).get(), nullptr, false))
            << c.name;
        const SettingsRowTable* table = panel->getPanelRowTable();
        ASSERT_NE(nullptr, table) << c.name;
        EXPECT_EQ(kInputPropertiesTableId, table->identity) << c.name;
        EXPECT_EQ(c.rows.empty() ? mixed : c.rows, topRows(table)) << c.name;
        // "Visible" is row 12 everywhere; a Boolean condition compares with -1.
        for (std::uint32_t i = 0; i < table->count; ++i) {
            const SettingsRow& row = table->rows[i];
            // The key is tested for null before it is turned into a string, since a row without
            // one would crash here.
            if (row.key && std::u16string(row.key) == u"inpVisible") {
                EXPECT_EQ(12u, row.rowId) << c.name;
            }
            if (row.type == kRowCondition && std::u16string(row.key) == u"aligIsReg") {
                EXPECT_EQ(-1, row.minimum.integer) << c.name;
            }
        }
    }
}

class InputMergeTest : public InputPropertiesTest {
protected:
    // A component holding the cameras of `ids`, with these focal lengths.
    Holder<CameraEntry> entryOf(const std::vector<std::uint32_t>& ids, const std::vector<double>& focals)
    {
        // Cameras are numbered by their position in `ids`, not by the input id: for {0, 2} input 2
        // is camera 1. `focals` needs at least as many values as `ids`.
        Holder<CameraEntry> entry(new CameraEntry(ids));
        for (std::uint32_t i = 0; i < ids.size(); ++i) {
            CameraRecord camera{};
            camera.inputIndex = ids[i];
            camera.intrinsics.focal = focals[i];
            camera.intrinsics.aspect = 1.0;
            EXPECT_EQ(S_OK, entry->component->setCamera(i, camera));
        }
        return entry;
    }
    // Looks at the type instead of reading a value, because a typed getter would hand back its
    // default both for a mixed key and for a missing one.
    bool mixed(IPropertySet* store, const char16_t* key)
    {
        PropertyValue* value = store->FindValue(key);
        return value && value->type == PropertyValueType::Void;
    }
};

TEST_F(InputMergeTest, RegistrationValuesShowWhereTheInputsAgree)
{
    const struct {
        const char* name;
        std::vector<double> focals;
        // False means that the key is there but marked as mixed, not that it is absent.
        bool shown;
    } cases[] = {
        {"the same focal", {0.5, 0.5}, true},
        {"a focal that differs", {0.5, 0.75}, false},
        // Single precision makes these two one value.
        {"a difference below single precision", {0.5, 0.5 + 1e-12}, true},
    };
    for (const auto& c : cases) {
        // The panel shows 17.5 for a focal of 0.5, which is 35 times the stored number.
        Holder<CameraEntry> entry = entryOf({0, 1}, c.focals);
        Holder<InputPropertiesPanel> panel = panelOf({0, 1}, false, entry.get());
        IPropertySet* values = panel->valueSource();
        ASSERT_NE(nullptr, values) << c.name;
        EXPECT_TRUE(values->GetBool(u"aligIsReg", false)) << c.name;
        if (c.shown)
            EXPECT_FLOAT_EQ(17.5f, values->GetFloat(u"aligFocal", 0.0f)) << c.name;
        else
            EXPECT_TRUE(mixed(values, u"aligFocal")) << c.name;
        // The aspect all share shows.
        EXPECT_FLOAT_EQ(1.0f, values->GetFloat(u"aligAspect", 0.0f)) << c.name;
    }
}

TEST_F(InputMergeTest, TheFirstInputTheComponentLacksStopsTheRegistrationValues)
{
    // The set is walked in id order; the registered inputs have different
    // focals.
    const struct {
        const char* name;
        // Trace of {0, 2}: input 0 gives "registered" and the focal 0.5; input 1 is not in the
        // component, so it gives "not registered", which makes that key mixed and ends the walk.
        // With {1, 2} the walk ends at input 0, leaving a plain "not registered" and no focal.
        std::vector<std::uint32_t> registered;
        bool focalShown;
        bool registeredMixed;
    } cases[] = {
        // The stop at input 1 keeps input 2's focal out.
        {"registered first", {0, 2}, true, true},
        {"unregistered first", {1, 2}, false, false},
    };
    for (const auto& c : cases) {
        Holder<CameraEntry> entry = entryOf(c.registered, {0.5, 0.75});
        Holder<InputPropertiesPanel> panel = panelOf({0, 1, 2}, false, entry.get());
        IPropertySet* values = panel->valueSource();
        ASSERT_NE(nullptr, values) << c.name;
        // An absent focal key and a mixed one are different outcomes: absent means that no
        // registered input was reached, mixed that two of them disagreed.
        if (c.focalShown)
            EXPECT_FLOAT_EQ(17.5f, values->GetFloat(u"aligFocal", 0.0f)) << c.name;
        else
            EXPECT_FALSE(values->Contains(u"aligFocal")) << c.name;
        if (c.registeredMixed)
            EXPECT_TRUE(mixed(values, u"aligIsReg")) << c.name;
        else
            EXPECT_FALSE(values->GetBool(u"aligIsReg", true)) << c.name;
        // The inputs' own values merge over the whole set.
        EXPECT_TRUE(mixed(values, u"inpFile")) << c.name;
        // The stop concerns the registration values only. The width is still merged over all three
        // inputs, which share the fake's 640.
        EXPECT_EQ(640u, values->GetUInt32(u"inpWidth", 0)) << c.name;
    }
}

TEST_F(InputMergeTest, ThePositionDifferenceShowsTheLargestSignedOffset)
{
    // Camera centres (with R = identity the centre is -t) and priors in a
    // component whose frame is the common one shifted by `origin` and
    // turned a quarter about z: (x, y, z) -> (-y, x, z).
    const double origin[3] = {100.0, 200.0, 10.0};
    // Applied after the origin is subtracted. The first prior (102, 200, 12) becomes (2, 0, 2) and
    // then, turned, (0, 2, 2). Turning before subtracting would give a different point.
    const double quarterTurn[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    const double centres[2][3] = {{1.0, 2.0, 3.0}, {-8.0, 0.5, 3.5}};
    const double priors[2][3] = {{102.0, 200.0, 12.0}, {100.5, 205.0, 10.0}};
    // In the component's frame the priors are (0, 2, 2) and (-5, 0.5, 0):
    // the differences (1, 0, 1) and (-3, 0, 3.5).
    const struct {
        const char* name;
        // Either of the bits 0x20000 and 0x80000 is enough for the differences to be formed; 0x100
        // is neither of them.
        std::uint32_t componentFlags;
        std::uint32_t priorFlags;
        bool valid;
    } cases[] = {
        {"georeferenced with position priors", 0x20000, kPosePriorPosition, true},
        {"the other georeference bit", 0x80000, kPosePriorPosition | kPosePriorRotation, true},
        {"a component without georeference", 0x100, kPosePriorPosition, false},
        {"priors without a position", 0x20000, kPosePriorRotation, false},
    };
    for (const auto& c : cases) {
        Holder<CameraEntry> entry = entryOf({0, 1}, {0.5, 0.5});
        IComponent* component = entry->component.get();
        component->setFlags(c.componentFlags);
        component->setOrigin(origin);
        component->setGeoRotation(quarterTurn);
        for (std::uint32_t i = 0; i < 2; ++i) {
            CameraRecord camera{};
            // The record is read back and only its pose replaced, so the input index and the focal
            // set by entryOf stay as they are.
            ASSERT_EQ(S_OK, component->getCamera(i, &camera));
            camera.rotation = Matrix3::identity();
            camera.translation = Vector3{-centres[i][0], -centres[i][1], -centres[i][2]};
            ASSERT_EQ(S_OK, component->setCamera(i, camera));
            // An identity rotation in the first nine places, then the position of the prior.
            double pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, priors[i][0], priors[i][1], priors[i][2]};
            ASSERT_EQ(S_OK, frontEnd_->inputs[i]->setPosePrior(pose, c.priorFlags, nullptr));
        }
        // Made last, because the values are filled from the component and the priors as they are
        // now.
        Holder<InputPropertiesPanel> panel = panelOf({0, 1}, false, entry.get());
        IPropertySet* values = panel->valueSource();
        ASSERT_NE(nullptr, values) << c.name;
        // The default 9 is neither 1 nor 0, so a key that was not written fails both ways.
        EXPECT_EQ(c.valid ? 1u : 0u, values->GetUInt32(u"alignGcValid", 9)) << c.name;
        if (c.valid) {
            // The larger signed difference wins, not the larger magnitude.
            EXPECT_DOUBLE_EQ(1.0, values->GetDouble(u"alignGcX", 0.0)) << c.name;
            EXPECT_DOUBLE_EQ(0.0, values->GetDouble(u"alignGcY", 9.0)) << c.name;
            EXPECT_DOUBLE_EQ(3.5, values->GetDouble(u"alignGcZ", 0.0)) << c.name;
            // The total is the largest distance of a single input, not the length of the shown
            // offsets. Input 0 is off by sqrt(2), input 1 by sqrt(21.25), about 4.61, while the
            // shown (1, 0, 3.5) would give only about 3.64.
            EXPECT_DOUBLE_EQ(std::sqrt(9.0 + 3.5 * 3.5), values->GetDouble(u"alignGcTotal", 0.0)) << c.name;
        } else {
            // Without valid differences the keys stay away altogether, so no row can show a zero
            // that looks like a perfect match.
            EXPECT_FALSE(values->Contains(u"alignGcX")) << c.name;
            EXPECT_FALSE(values->Contains(u"alignGcTotal")) << c.name;
        }
        // Written as 0 in all four cases, whether the differences are valid or not.
        EXPECT_EQ(0, values->GetInt32(u"aligMaxErr", 9)) << c.name;
    }
}

TEST(InputPropertiesTitle, ManyNamesAreCutAfterFive)
{
    // Five names are still shown in full. With seven, the first five are followed by "...", while
    // the number in front goes on counting all seven. A single name stands alone without a count,
    // and no set at all gives the general title.
    const struct {
        std::vector<std::u16string> names;
        bool hasSet;
        std::u16string title;
    } cases[] = {
        {{}, false, u"Selected input"},
        {{u"a.jpg"}, true, u"a.jpg"},
        {{u"a", u"b"}, true, u"2 inputs, a, b"},
        {{u"a", u"b", u"c", u"d", u"e"}, true, u"5 inputs, a, b, c, d, e"},
        {{u"a", u"b", u"c", u"d", u"e", u"f", u"g"}, true, u"7 inputs, a, b, c, d, e, ..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(narrow(c.title), narrow(ownInputsTitle(c.names, c.hasSet)));
}

TEST(InputPropertiesTitle, AFollowingPanelCountsTheSelection)
{
    // A count of -1 stands for no selection and gets the title with "(s)". One input gets the
    // singular without a number.
    const struct {
        std::int64_t count;
        std::u16string title;
    } cases[] = {{-1, u"Selected input(s)"}, {1, u"Selected input"}, {3, u"Selected 3 inputs"}};
    for (const auto& c : cases)
        EXPECT_EQ(narrow(c.title), narrow(followingInputsTitle(c.count))) << c.count;
}

TEST_F(InputPropertiesTest, APanelWithAComponentNamesItInItsTitle)
{
    // The component holds a camera for input 0 only, yet the title lists both inputs: the names
    // come from the shown set and not from what is registered.
    Holder<CameraEntry> entry(new CameraEntry({0}));
    std::u16string title;
    ASSERT_EQ(S_OK, panelOf({0, 1}, false, entry.get())->title(title));
    EXPECT_EQ("c\\2 inputs, a.jpg, b.jpg", narrow(title));
    ASSERT_EQ(S_OK, panelOf({2}, false)->title(title));
    EXPECT_EQ("c.jpg", narrow(title));
}

TEST_F(InputPropertiesTest, PinningKeepsTheSelectionAndDropsThePinButton)
{
    // Made as a following panel, so its two inputs are also the application's selection. The check
    // of the global set below confirms this starting point before the pin changes it.
    Holder<InputPropertiesPanel> panel = panelOf({0, 1}, true);
    Holder<ICameraSet> global;
    ASSERT_EQ(S_OK, getGlobalInputSelection(global.put()));
    ASSERT_EQ(2u, global->count());
    std::u16string title;
    ASSERT_EQ(S_OK, panel->title(title));
    EXPECT_EQ("Selected 2 inputs", narrow(title));

    Holder<IStackPanel> item;
    ASSERT_EQ(S_OK, createPropertyGridItem(item.put(), AppServices(context_)));
    IPropertySet* values = panel->valueSource();
    // The grid item takes its title, rows and values from the panel. It gets the pin style because
    // the panel follows the selection.
    ASSERT_EQ(S_OK, item->init(title.c_str(), kPanelNoNameId, 27, panel->getPanelRowTable(), values, panel.get(),
                               kInputPropertiesPanelKind));
    ASSERT_TRUE(item->getFlags() & kPanelPinStyle);
    // Starts as a failure, so the S_OK checked later must have been written by the button handler.
    HRESULT result = E_FAIL;
    EXPECT_FALSE(panel->onPanelButton(item.get(), kPanelPinButton, &result));
    EXPECT_EQ(S_OK, result);
    EXPECT_FALSE(item->getFlags() & kPanelPinStyle);
    EXPECT_FALSE(panel->following());
    // The selection is the panel's own now; the application's is gone.
    Holder<ICameraSet> after;
    // S_FALSE means that the application has no selection. The pin released it, so the set has to
    // be kept by the panel from here on.
    EXPECT_EQ(S_FALSE, getGlobalInputSelection(after.put()));
    ASSERT_NE(nullptr, panel->shownInputs().get());
    EXPECT_EQ(2u, panel->shownInputs()->count());
    // The item's name changes along with the pin, from "Selected 2 inputs" to the title that lists
    // the panel's own inputs.
    EXPECT_EQ("2 inputs, a.jpg, b.jpg", narrow(item->getNameText()));
    // Closing a pinned panel leaves a new application selection alone.
    setGlobalInputSelection(AppServices(context_), setOf({2}).get());
    EXPECT_FALSE(panel->onPanelButton(item.get(), kPanelCloseButton, &result));
    ASSERT_EQ(S_OK, getGlobalInputSelection(after.put()));
    // One input is the newly selected {2}. Had the close released the selection as it does for a
    // following panel, there would be none.
    EXPECT_EQ(1u, after->count());
}

TEST_F(InputPropertiesTest, AChangedInputRefillsOnlyThePanelsThatShowIt)
{
    Holder<InputPropertiesPanel> panel = panelOf({0}, false);
    // Changes the fake input without telling the panel, which goes on showing the width of 640 it
    // was filled with until a matching event arrives.
    frontEnd_->inputs[0]->width = 900;
    const struct {
        const char* name;
        Holder<ICameraSet> changed;
        // The order of the cases matters. The event for input 1 must leave the old 640 in place,
        // and only then does {0, 2} bring in the 900. Sharing one input with the panel is enough,
        // as input 2 is not shown.
        std::uint32_t width;
    } cases[] = {{"another input", setOf({1}), 640}, {"the shown input", setOf({0, 2}), 900}};
    for (const auto& c : cases) {
        bool redraw = false;
        EXPECT_EQ(S_OK, panel->onPanelEvent(nullptr, kInputPropertiesInputChanged, c.changed.get(), &redraw));
        EXPECT_EQ(c.width, panel->valueSource()->GetUInt32(u"inpWidth", 0)) << c.name;
    }
}

TEST_F(InputPropertiesTest, ClosingAFollowingPanelReleasesTheSelection)
{
    Holder<InputPropertiesPanel> panel = panelOf({0}, true);
    HRESULT result = E_FAIL;
    // The panel has not been pinned, so closing it gives up the application's selection too. No
    // grid item is passed, and the close must work without one.
    EXPECT_FALSE(panel->onPanelButton(nullptr, kPanelCloseButton, &result));
    Holder<ICameraSet> after;
    EXPECT_EQ(S_FALSE, getGlobalInputSelection(after.put()));
    std::u16string title;
    ASSERT_EQ(S_OK, panel->title(title));
    // The title depends on the current selection, so after the release it falls back to the form
    // for no selection.
    EXPECT_EQ("Selected input(s)", narrow(title));
}

} // namespace
} // namespace jobs_testing
} // namespace vm
