// The box selection panel and the Box command over a headless context
// whose tool host has a real widget manager, with a panel host that
// records the panels it is asked to create: the panel's rows and its
// closing when the box node goes, and the command's open, close, undo and
// redo by whether the box selection was active before.
#include "applications/ui/panels/box_selection_panel.h"

#include "applications/app/context/scene_paths.h"
#include "applications/app/jobs/testing/scene_tools_fixture.h"
#include "applications/ui/panels/model_selection_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

constexpr char16_t kBoxPath[] = u"reconstruction\\reconstructionBox";

// The panels the open-panel tasks ask for.
class RecordingPanels final : public PanelHost {
public:
    struct Opened {
        std::int32_t typeId;
        GUID identity;
        std::uint32_t flags;
        const SettingsRowTable* table;
        bool owned;
        bool front;
    };
    HRESULT openPanel(const char16_t*, std::int32_t typeId, const GUID& identity, std::uint32_t flags,
                      const SettingsRowTable* table, IPropertySet*, IPanelListener* sink, bool front) override
    {
        opened.push_back({typeId, identity, flags, table, sink != nullptr, front});
        return S_OK;
    }
    HRESULT createPanel(const char16_t* name, std::int32_t typeId, const GUID& identity, std::uint32_t flags,
                        const SettingsRowTable* table, IPropertySet* store, IPanelListener* sink, bool front) override
    {
        return openPanel(name, typeId, identity, flags, table, store, sink, front);
    }
    std::vector<Opened> opened;
};

class BoxSelectionPanelTest : public scene_tools_testing::SceneToolsFixture {
protected:
    void SetUp() override
    {
        startWithTools();
        setPanelHost(&panels);
        scene = context->renderScene();
        ASSERT_TRUE(scene);
        if (!hasSceneNode(scene, u"reconstruction")) {
            ASSERT_EQ(S_OK, addSceneNode(scene, u"", u"reconstruction", SceneNodeKind::Group));
        }
        setup.services = AppServices(context);
        setup.postHelp = [this](const char16_t* page) { helpPages.emplace_back(page); };
        // The stack shows the panel from its opening until it is closed.
        setup.panelShown = [this] { return panels.opened.size() > closes; };
        setup.closePanel = [this] {
            ++closes;
            return S_OK;
        };
    }
    void TearDown() override
    {
        if (context) {
            (void)manager()->deactivateLevel(1);
            pump();
        }
        SceneToolsFixture::TearDown();
        setPanelHost(nullptr);
    }

    void addBox()
    {
        ASSERT_EQ(S_OK, addSceneNode(scene, u"reconstruction", u"reconstructionBox", SceneNodeKind::Group));
    }
    // The command made and run as the main queue runs it.
    Holder<IUndoableCommand> runBoxCommand()
    {
        Holder<IUndoableCommand> command;
        EXPECT_EQ(S_OK, createSelectVerticesBoxCommand(setup, command.put()));
        if (command)
            EXPECT_EQ(S_OK, command->Execute());
        pump();
        return command;
    }

    RecordingPanels panels;
    IRenderScene* scene = nullptr;
    BoxSelectionSetup setup;
    std::vector<std::u16string> helpPages;
    std::size_t closes = 0;
};

TEST_F(BoxSelectionPanelTest, WithABoxTheCommandOpensThePanelOfTheFourRegionButtons)
{
    addBox();
    Holder<IUndoableCommand> command = runBoxCommand();
    ASSERT_EQ(1u, panels.opened.size());
    const RecordingPanels::Opened& open = panels.opened[0];
    EXPECT_EQ(kBoxSelectionPanelTypeId, open.typeId);
    EXPECT_EQ(GUID{}, open.identity);
    EXPECT_EQ(19u, open.flags);
    EXPECT_TRUE(open.front);
    // No owner: the buttons run their commands in the window.
    EXPECT_FALSE(open.owned);
    ASSERT_EQ(&boxSelectionRowTable(), open.table);
    EXPECT_EQ(makeGuid("FD990062-A686-4F31-8978-078B45BA0165"), open.table->identity);
    const std::uint32_t commands[] = {kCommandSelectInsideRegion, kCommandSelectOutsideRegion,
                                      kCommandDeselectInsideRegion, kCommandDeselectOutsideRegion};
    ASSERT_EQ(4u, open.table->count);
    for (std::uint32_t i = 0; i < 4; ++i) {
        const SettingsRow& row = open.table->rows[i];
        EXPECT_EQ(kRowCommandButton, row.type);
        EXPECT_EQ(0x1011u + i, row.rowId);
        EXPECT_EQ(static_cast<std::int32_t>(commands[i]), row.minimum.integer);
    }
    EXPECT_TRUE(activeTools().empty());
    EXPECT_EQ((std::vector<std::u16string>{kBoxSelectionHelpPage}), helpPages);
    EXPECT_EQ(0u, closes);
}

TEST_F(BoxSelectionPanelTest, WithoutABoxTheCommandStartsTheBoxTool)
{
    runBoxCommand();
    EXPECT_EQ((std::vector<std::u16string>{kVerticesBoxTool}), activeTools());
    EXPECT_TRUE(panels.opened.empty());
    EXPECT_EQ(1u, helpPages.size());
    // The tool on the stack makes the box selection active: the command
    // again takes it off and closes the panel.
    EXPECT_TRUE(isBoxSelectionActive(setup));
    runBoxCommand();
    EXPECT_TRUE(activeTools().empty());
    EXPECT_EQ(1u, closes);
    EXPECT_EQ(1u, helpPages.size());
}

// Undo and redo open or close the panel by the state before the command.
TEST_F(BoxSelectionPanelTest, UndoAndRedoFollowWhetherTheBoxSelectionWasActive)
{
    addBox();
    Holder<IUndoableCommand> opening = runBoxCommand();
    ASSERT_EQ(1u, panels.opened.size());
    Holder<IUndoableCommand> closing = runBoxCommand();
    EXPECT_EQ(1u, closes);
    EXPECT_EQ(1u, panels.opened.size());

    // The closing undone opens the panel again, its redo closes it.
    ASSERT_EQ(S_OK, closing->Undo());
    pump();
    EXPECT_EQ(2u, panels.opened.size());
    ASSERT_EQ(S_OK, closing->Redo());
    EXPECT_EQ(2u, closes);
    // The opening undone closes the panel, its redo opens it.
    ASSERT_EQ(S_OK, opening->Undo());
    EXPECT_EQ(3u, closes);
    ASSERT_EQ(S_OK, opening->Redo());
    pump();
    EXPECT_EQ(3u, panels.opened.size());
    EXPECT_EQ(3u, closes);
}

TEST_F(BoxSelectionPanelTest, ThePanelClosesWhenTheBoxNodeIsRemovedOnly)
{
    Holder<BoxSelectionPanel> panel;
    ASSERT_EQ(S_OK, createBoxSelectionPanel(panel.put(), setup.closePanel));
    struct Case {
        std::uint32_t bits;
        std::size_t closes;
    };
    const Case cases[] = {
        {NodeChangeFlags::ChangeRemoved, 1},
        {NodeChangeFlags::ChangeRemoved | NodeChangeFlags::ChangeTransform, 1},
        {NodeChangeFlags::ChangeRemoved | NodeChangeFlags::ChangeAdded, 0},
        {NodeChangeFlags::ChangeAdded, 0},
        {NodeChangeFlags::ChangeTransform, 0},
    };
    for (const Case& c : cases) {
        closes = 0;
        ASSERT_EQ(S_OK, panel->onNodeChanged(nullptr, 0, c.bits));
        EXPECT_EQ(c.closes, closes) << std::hex << c.bits;
    }

    // An opened panel watches the box node itself.
    closes = 0;
    addBox();
    ASSERT_EQ(S_OK, openBoxSelectionPanel(setup));
    pump();
    ASSERT_EQ(1u, panels.opened.size());
    ASSERT_EQ(S_OK,
              setSceneTransform(scene, kBoxPath,
                                scene_tools_testing::BoxMatrix{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}.data()));
    EXPECT_EQ(0u, closes);
    // Taken out of its group as a replacement does, which keeps the node
    // for its undo.
    Holder<ISceneNode> box;
    ASSERT_EQ(S_OK, findSceneNode(scene, kBoxPath, box.put()));
    Holder<ISceneGroup> group;
    ASSERT_EQ(S_OK, scene->getNodeByPath(u"reconstruction", group.put()));
    ASSERT_EQ(S_OK, group->removeChild(box.get()));
    EXPECT_EQ(1u, closes);
    // The box brought back and taken away again: that panel is closed
    // already.
    ASSERT_EQ(S_OK, scene->dispatchSceneChanges());
    ASSERT_EQ(S_OK, group->addChild(box.get()));
    ASSERT_EQ(S_OK, scene->dispatchSceneChanges());
    ASSERT_EQ(S_OK, group->removeChild(box.get()));
    EXPECT_EQ(1u, closes);
}

TEST_F(BoxSelectionPanelTest, OpeningThePanelWithoutABoxFails)
{
    EXPECT_TRUE(FAILED(openBoxSelectionPanel(setup)));
    pump();
    EXPECT_TRUE(panels.opened.empty());
}

} // namespace
} // namespace vm
