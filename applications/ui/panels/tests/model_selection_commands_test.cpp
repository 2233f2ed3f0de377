// The model selection commands over a headless context and a host that
// records, in one log, the work it is handed and the help pages: the rules
// on the active model and its selection, the tools' check marks, and what
// each command hands on.
#include "applications/ui/panels/model_selection_commands.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "applications/mesh/selection/model_selection.h"
#include "applications/ui/tests/command_test_support.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// The id of a model that is never added to the test component. A selection made for it exists but
// belongs to something other than the active model.
constexpr GUID kOtherModel = makeGuid("5C1E8A27-3B4D-4F90-A6E2-7D8C9B0A1F35");

using Log = testing::CommandLog;

// The methods that stand for work append one line to the log and return S_OK, so a test can
// compare the exact text and order of what a command did. The query methods answer from plain
// fields that a test sets beforehand.
class FakeHost final : public ModelSelectionCommandHost {
public:
    ApplicationContext& context() override { return *appContext; }
    std::shared_ptr<HelpPageHost> helpPages() override { return help; }
    // An empty holder is reported as E_FAIL, not as success with a null set, so the commands meet
    // a missing selection as a failed call.
    HRESULT getModelSelection(ISelectionSet** out) override { return selection ? selection.copyTo(out) : E_FAIL; }
    // The comparison is by content, because the string on the left is a std::u16string. A command
    // that asks with any other spelling of the name gets false.
    bool isToolActive(const char16_t* name) override { return activeTool == name; }
    bool isBoxToolActive() override { return boxActive; }
    HRESULT toggleTool(VertexSelectionTool tool) override
    {
        // The enumerator is logged as its number, so the expected lines "tool 0" to "tool 2"
        // depend on the order of VertexSelectionTool. Reordering the enum breaks the table in
        // EachCommandHandsItsWorkOnWithItsHelpPage.
        return record("tool " + std::to_string(static_cast<int>(tool)));
    }
    HRESULT changeSelection(ModelSelectionChange change) override
    {
        return record("change " + std::to_string(static_cast<int>(change)));
    }
    HRESULT expandSelection() override { return record("expand"); }
    HRESULT selectByRegion(bool inside, std::uint32_t mode) override
    {
        // The flag and the mode share one line, so selecting inside with mode 1 reads "inside 1"
        // and deselecting outside with mode 3 reads "outside 3".
        return record(std::string(inside ? "inside " : "outside ") + std::to_string(mode));
    }
    HRESULT record(std::string what)
    {
        log.push_back(std::move(what));
        return S_OK;
    }

    ApplicationContext* appContext = nullptr;
    // Must stay declared before help. Members are initialized in declaration order, and the help
    // pages are constructed with this log.
    Log log;
    std::shared_ptr<testing::LoggedHelpPages> help = std::make_shared<testing::LoggedHelpPages>(log);
    Holder<ISelectionSet> selection;
    std::u16string activeTool;
    bool boxActive = false;
};

class ModelSelectionCommandsTest : public testing::CommandHostTest<FakeHost> {
protected:
    void SetUp() override
    {
        // A failed ASSERT in the base set-up only leaves that function. Without the check that
        // follows, this one would go on to use a host that may not have been made.
        CommandHostTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(host->appContext->addComponent(entry.get(), -1), S_OK);
        ASSERT_EQ(host->appContext->setCurrentComponent(entry.get()), S_OK);
        ASSERT_EQ(registerModelSelectionCommands(registry, host), S_OK);
    }
    // A model of the current component made the active item.
    GUID activateModel()
    {
        Holder<IComponentItem> item = testing_support::makeItem(1, u"model");
        entry->models.push_back(item);
        GUID id{};
        EXPECT_EQ(item->getItemId(&id), S_OK);
        EXPECT_EQ(host->appContext->setActiveItem(item.get()), S_OK);
        return id;
    }
    // Hides the base function of the same name in order to pump first, so work that waits for the
    // pump is in the log that is returned. The log starts empty again afterwards, which lets loops
    // compare one command at a time.
    Log takeLog()
    {
        pump();
        return CommandHostTest::takeLog();
    }

    Holder<testing_support::FakeEntry> entry{testing_support::makeEntry(u"component", 2)};
};

// The commands that need an active model. The four region commands are left out on purpose, since
// they stay enabled without one.
constexpr std::uint32_t kEditCommands[] = {kCommandSelectVerticesRect,   kCommandSelectVerticesLasso,
                                           kCommandSelectVerticesBox,    kCommandInvertVertexSelection,
                                           kCommandDeselectVertices,     kCommandSelectAllVertices,
                                           kCommandExpandVertexSelection};

TEST_F(ModelSelectionCommandsTest, WithoutAnActiveModelNothingEditsTheSelection)
{
    // A selection is present from the start, so the refusals below can't be put down to a missing
    // selection.
    selectVerticesOf(kOtherModel);
    // An active id that no component holds is no active model either.
    Holder<IComponentItem> stray = testing_support::makeItem(7, u"stray");
    ASSERT_EQ(host->appContext->setActiveItem(stray.get()), S_OK);
    for (const std::uint32_t id : kEditCommands) {
        EXPECT_FALSE(registry.state(id).enabled) << id;
        // Invoking a disabled command is refused as well, so a caller that skips the state query
        // still can't reach the host.
        EXPECT_EQ(registry.invoke(id), E_ACCESSDENIED) << id;
    }
    EXPECT_TRUE(takeLog().empty()) << "Select All with no active model does nothing";
}

TEST_F(ModelSelectionCommandsTest, ExpandNeedsTheSelectionOfTheActiveModel)
{
    const GUID active = activateModel();
    const struct {
        const char* name;
        bool select;
        GUID model;
        bool enabled;
    } cases[] = {
        {"no selection", false, GUID{}, false},
        {"another model's selection", true, kOtherModel, false},
        {"the active model's selection", true, active, true},
    };
    for (const auto& c : cases) {
        // Each case starts without a selection. Otherwise the set of the case before would still
        // be there when a case selects nothing.
        host->selection.reset();
        if (c.select)
            selectVerticesOf(c.model);
        const CommandState state = registry.state(kCommandExpandVertexSelection);
        EXPECT_EQ(state.enabled, c.enabled) << c.name;
        // The tool commands report 0 or 1 here. The value -1 is neither, as Expand carries no
        // check mark.
        EXPECT_EQ(state.checked, -1) << c.name;
        EXPECT_EQ(registry.invoke(kCommandExpandVertexSelection), c.enabled ? S_OK : E_ACCESSDENIED) << c.name;
        // The help page is logged before the work. The parentheses around the expected log are
        // needed because the preprocessor would take the comma inside the braces as one between
        // macro arguments.
        EXPECT_EQ(takeLog(), c.enabled ? (Log{"help ./appbasics/reconselection.htm", "expand"}) : Log{}) << c.name;
    }
    // The other edits need no selection.
    host->selection.reset();
    for (const std::uint32_t id : kEditCommands) {
        if (id != kCommandExpandVertexSelection) {
            EXPECT_TRUE(registry.state(id).enabled) << id;
        }
    }
}

TEST_F(ModelSelectionCommandsTest, EachToolIsCheckedOnlyWhileItIsTheActiveOne)
{
    activateModel();
    const struct {
        const char* name;
        std::u16string active;
        bool box;
        std::int32_t rect, lasso, boxChecked;
    } cases[] = {
        {"none", u"", false, 0, 0, 0},
        {"rectangle", kVerticesRectToolName, false, 1, 0, 0},
        {"lasso", kVerticesLassoToolName, false, 0, 1, 0},
        {"the point lasso", u"PointsFreeformSelect", false, 0, 0, 0},
        {"box", u"", true, 0, 0, 1},
    };
    for (const auto& c : cases) {
        host->activeTool = c.active;
        // The box tool is asked for through its own flag and not by name, so both fields are set
        // in each case to clear what the previous one left.
        host->boxActive = c.box;
        EXPECT_EQ(registry.state(kCommandSelectVerticesRect).checked, c.rect) << c.name;
        EXPECT_EQ(registry.state(kCommandSelectVerticesLasso).checked, c.lasso) << c.name;
        EXPECT_EQ(registry.state(kCommandSelectVerticesBox).checked, c.boxChecked) << c.name;
    }
}

TEST_F(ModelSelectionCommandsTest, EachCommandHandsItsWorkOnWithItsHelpPage)
{
    activateModel();
    const std::string help = "help ./appbasics/reconselection.htm";
    // The tool and region rows expect no help line, while the three selection changes expect the
    // help page first. Each row is the whole log of one command, so an extra line fails it too.
    const struct {
        std::uint32_t id;
        Log work;
    } cases[] = {
        {kCommandSelectVerticesRect, {"tool 0"}},       {kCommandSelectVerticesLasso, {"tool 1"}},
        {kCommandSelectVerticesBox, {"tool 2"}},        {kCommandInvertVertexSelection, {help, "change 0"}},
        {kCommandDeselectVertices, {help, "change 1"}}, {kCommandSelectAllVertices, {help, "change 2"}},
        {kCommandSelectInsideRegion, {"inside 1"}},     {kCommandSelectOutsideRegion, {"outside 1"}},
        {kCommandDeselectInsideRegion, {"inside 3"}},   {kCommandDeselectOutsideRegion, {"outside 3"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(registry.invoke(c.id), S_OK) << c.id;
        EXPECT_EQ(takeLog(), c.work) << c.id;
    }
}

TEST_F(ModelSelectionCommandsTest, TheRegionCommandsAreNeverDisabled)
{
    // They give their own messages when the model or the region is missing.
    for (const std::uint32_t id : {kCommandSelectInsideRegion, kCommandSelectOutsideRegion,
                                   kCommandDeselectInsideRegion, kCommandDeselectOutsideRegion}) {
        EXPECT_TRUE(registry.state(id).enabled) << id;
        // No model was activated in this test, yet the call succeeds and reaches the host. Four
        // commands leave four lines, which also shows that none of them adds a help line.
        EXPECT_EQ(registry.invoke(id), S_OK) << id;
    }
    EXPECT_EQ(takeLog().size(), 4u);
}

} // namespace
} // namespace vm
