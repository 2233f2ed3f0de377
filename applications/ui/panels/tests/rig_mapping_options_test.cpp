// The rig creation wizard's "Rig mapping options" rows as a settings panel
// builds them: which rows each source and mapping method shows, and the
// "Format" row's remembered patterns.
#include "applications/ui/panels/rig_mapping_options.h"

#include "applications/app/jobs/rigs/rig_detection.h"
#include "applications/app/settings/tests/panel_test_support.h"
#include "applications/ui/settings/property_grid_panel.h"
#include "applications/ui/settings/property_row.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// Builds the mapping rows in a real settings panel over a test store and reads back what the
// property grid shows. The values in the store decide the rows, so a test writes the store first
// and then has the panel built anew. The last test also attaches the listener that remembers typed
// patterns, and follows one pattern from the text row into the stored history and back into the
// list. The window given to the panel does nothing when shown, hidden or placed.
class QuietWindow final : public PanelWindow {
public:
    void show() override {}
    void hide() override {}
    void place(const PaintRect&) override {}
};

class RigMappingOptionsTest : public testing::PanelContextTest {
protected:
    void TearDown() override
    {
        // The panel is closed and let go before the base tears down, because it was built on the
        // store and services that the base provides.
        if (panel)
            (void)panel->close();
        panel.reset();
        PanelContextTest::TearDown();
    }
    // Replaces the panel with a new one for the store's present values and returns the captions
    // from top to bottom. Row pointers obtained before a call belong to the old panel and must not
    // be used after it.
    std::vector<std::u16string> rows(IPanelListener* listener = nullptr)
    {
        if (panel)
            (void)panel->close();
        panel.reset();
        EXPECT_EQ(S_OK, createSettingsPanelItem(panel.put(), appServices, u"Rigging", 0, 0, rigMappingOptionsRowTable(),
                                                panelStore.get(), listener, kRigMappingOptionsTableId));
        EXPECT_EQ(S_OK, panel->create(&window, PaintRect{0, 0, 300, 400}, 1, 0));
        std::vector<std::u16string> out;
        for (PropertyRow* row : propertyGridPanelOf(panel.get())->grid().visibleRows())
            out.push_back(row->name());
        return out;
    }

    // Finds the row by its key, since "Edit format" and "Format" are separate rows and captions
    // are display text. Rows without a table entry or a key are passed over, and null means that
    // the row is not shown.
    PropertyRow* formatRow() const
    {
        for (PropertyRow* row : propertyGridPanelOf(panel.get())->grid().visibleRows())
            if (row->row() && row->row()->key && std::u16string(row->row()->key) == u"rigRuleFormat")
                return row;
        return nullptr;
    }
    // The options are copied while the list is open, so the result stays usable after it closes.
    std::vector<std::u16string> listed(ChoiceRow& row)
    {
        EXPECT_EQ(S_OK, row.openList());
        std::vector<std::u16string> out;
        for (const ChoiceOption& option : row.options())
            out.push_back(option.caption);
        row.closeList();
        return out;
    }

    // Declared before the panel, so it is destroyed after the panel that was given its address.
    QuietWindow window;
    Holder<IStackPanel> panel;
};

TEST_F(RigMappingOptionsTest, EachSourceAndMethodShowsItsOwnRows)
{
    const std::u16string group = u"Rig mapping options";
    const std::u16string source = u"Define rig from";
    const std::u16string method = u"Mapping method";
    const std::u16string size = u"Number of cameras in each rig instance";
    const std::u16string cameras = u"Method for assigning images to a physical camera in the rig";
    // Source 2 adds a folder row and source 3 an image list row, both right below the source.
    // Grouping 0 ends with the number of cameras; grouping 1 puts the assignment method and the
    // two format rows in its place.
    struct Case {
        std::int32_t source;
        std::int32_t grouping;
        std::vector<std::u16string> rows;
    };
    const Case cases[] = {
        {0, 0, {group, source, method, size}},
        {1, 0, {group, source, method, size}},
        {2, 0, {group, source, u"Folder", method, size}},
        {3, 1, {group, source, u"Image List", method, cameras, u"Edit format", u"Format"}},
    };
    for (const Case& c : cases) {
        // Source and grouping are packed into one number for the failure message: source 3 with
        // grouping 1 reads 31.
        SCOPED_TRACE(c.source * 10 + c.grouping);
        ASSERT_EQ(S_OK, panelStore->SetInt32(u"rigSource", c.source));
        ASSERT_EQ(S_OK, panelStore->SetInt32(u"rigGroupingType", c.grouping));
        EXPECT_EQ(c.rows, rows());
    }
}

TEST_F(RigMappingOptionsTest, AnUnsetStoreShowsTheDefaults)
{
    const std::vector<std::u16string> shown = rows();
    // Fatal, because index 3 is read next. Four rows ending in the camera number match grouping 0
    // with a source that adds no row of its own.
    ASSERT_EQ(4u, shown.size());
    EXPECT_EQ(u"Number of cameras in each rig instance", shown[3]);
}

TEST_F(RigMappingOptionsTest, TheFormatRowOffersTheRememberedPatternsAndRemembersNewOnes)
{
    // The format rows exist only for grouping 1; without this the row lookup would return null.
    ASSERT_EQ(S_OK, panelStore->SetInt32(u"rigGroupingType", 1));
    Holder<IPanelListener> listener;
    ASSERT_EQ(E_INVALIDARG, createRigMappingOptionsListener(listener.put(), nullptr));
    ASSERT_EQ(S_OK, createRigMappingOptionsListener(listener.put(), panelStore.get()));
    (void)rows(listener.get());
    // Taken before anything is typed, as the baseline for the list now and for the history with
    // one more entry later.
    RigFormatHistory defaults;
    defaults.load();

    // "Edit format" off: a list of the remembered patterns, which takes
    // only those.
    auto* list = dynamic_cast<ChoiceRow*>(formatRow());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(listed(*list), defaults.texts());
    // The same text is refused here and accepted at the end of the test. What changes in between
    // is that it has been remembered.
    EXPECT_EQ(RowCommit::Refused, list->commitText(u"#rig-#pose-#camera.*").kind);
    EXPECT_EQ(RowCommit::Changed, list->commitText(u"#rig_#pose_#camera.*").kind);
    EXPECT_EQ(std::u16string(panelStore->GetString(u"rigRuleFormat", u"")), u"#rig_#pose_#camera.*");

    // On: any text; a new one that compiles is remembered first, kept for
    // the next wizard, and listed once the switch is off again.
    ASSERT_EQ(S_OK, panelStore->SetBool(u"rigUserFormat", 1));
    (void)rows(listener.get());
    PropertyRow* typed = formatRow();
    ASSERT_NE(typed, nullptr);
    // With the switch on, the row under the same key is no longer a list, so it accepts text that
    // is not among the remembered patterns.
    EXPECT_EQ(dynamic_cast<ChoiceRow*>(typed), nullptr);
    EXPECT_EQ(RowCommit::Changed, typed->commitText(u"#rig-#pose-#camera.*").kind);
    EXPECT_EQ(RowCommit::Changed, typed->commitText(u"#rig#camera").kind) << "kept, though it does not compile";
    EXPECT_EQ(std::u16string(panelStore->GetString(u"rigRuleFormat", u"")), u"#rig#camera");
    // A second history object loads the kept state afresh, so the check does not rest on what the
    // listener holds in memory.
    RigFormatHistory stored;
    stored.load();
    std::vector<std::u16string> expected = defaults.texts();
    // The new pattern stands in front of the earlier ones. "#rig#camera" is missing from the
    // expectation because it does not compile: it reaches the store but not the history.
    expected.insert(expected.begin(), u"#rig-#pose-#camera.*");
    EXPECT_EQ(stored.texts(), expected);

    ASSERT_EQ(S_OK, panelStore->SetBool(u"rigUserFormat", 0));
    (void)rows(listener.get());
    // The row is looked up again, since rebuilding the panel has released the one that the pointer
    // named before.
    list = dynamic_cast<ChoiceRow*>(formatRow());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(listed(*list), expected);
    EXPECT_EQ(RowCommit::Changed, list->commitText(u"#rig-#pose-#camera.*").kind);
}

} // namespace
} // namespace vm
