// The question before exporting a control-point selection, over a headless
// context with the registry in a temporary folder: when it is asked, what
// each answer exports, and the remembered answers.
#include "applications/app/exports/export_selection.h"

#include "applications/app/context/message_boxes.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "applications/core/selection/selection_holder.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

struct NoServices final : ShellService {};

class ExportSelectionTest : public testing::TemporaryRegistryContext {
protected:
    void SetUp() override
    {
        testing::TemporaryRegistryContext::SetUp();
        context = startContext(ContextServices::of(services), &ui);
        ASSERT_NE(context, nullptr);
        ASSERT_EQ(dontShowAgainKey(u"You have an active selection. Only the selected items will be exported. Would you "
                                   u"like to continue?",
                                   u"Export Selection", &key),
                  S_OK);
    }
    // Selects the control points with the ids.
    void select(std::initializer_list<std::uint32_t> ids)
    {
        Holder<ISelectionHolder> holder;
        ASSERT_EQ(context->GetSelectionHolder(holder.put()), S_OK);
        if (ids.size() == 0) {
            ASSERT_EQ(holder->Set(nullptr), S_OK);
            return;
        }
        Holder<IControlPointSet> points;
        ASSERT_EQ(createSingleControlPointSet(points.put(), *ids.begin()), S_OK);
        for (auto it = ids.begin() + 1; it != ids.end(); ++it)
            ASSERT_EQ(points->add(*it), S_OK);
        ASSERT_EQ(holder->Set(points.get()), S_OK);
    }
    // The answer and how many points the export would be limited to (0:
    // none, all are exported).
    std::pair<std::int32_t, std::uint32_t> ask()
    {
        Holder<IControlPointSet> selection;
        const std::int32_t answer = askExportSelection(context, selection.put());
        return {answer, selection ? selection->count() : 0u};
    }

    NoServices services;
    HeadlessUiServices ui;
    ApplicationContext* context = nullptr;
    std::u16string key;
};

TEST_F(ExportSelectionTest, NoneOrOneSelectedPointExportsEverythingWithoutAsking)
{
    EXPECT_EQ(ask(), std::make_pair(6, 0u));
    select({4});
    EXPECT_EQ(ask(), std::make_pair(6, 0u));
    EXPECT_TRUE(ui.messages().empty());
}

TEST_F(ExportSelectionTest, TheQuestionsAnswersChooseWhatIsExported)
{
    select({4, 9, 11});
    const struct {
        std::int32_t ended;
        std::pair<std::int32_t, std::uint32_t> expected;
    } cases[] = {
        {6, {6, 3}}, // Yes: the selection
        {7, {6, 0}}, // Export All
        {2, {2, 3}}, // Cancel or closed: no export
    };
    for (const auto& c : cases) {
        ui.scriptAnswer(c.ended);
        EXPECT_EQ(ask(), c.expected) << c.ended;
    }
    ASSERT_EQ(ui.messages().size(), 3u);
    const auto box = ui.messages().back();
    EXPECT_EQ(box.title, u"Export Selection");
    EXPECT_EQ(box.text,
              u"You have an active selection. Only the selected items will be exported. Would you like to continue?");
    EXPECT_EQ(box.buttons[0], u"Yes");
    EXPECT_EQ(box.buttons[1], u"Export All");
    EXPECT_EQ(box.buttons[2], u"Cancel");
    EXPECT_EQ(box.colour, 0x129D02u);
    EXPECT_EQ(box.height, 180u);
    EXPECT_EQ(box.checkLabel, u"Don't show again");
    EXPECT_EQ(readAppRegistrySubkeyInt(key.c_str(), u"answer"), -1) << "nothing ticked, nothing remembered";
}

TEST_F(ExportSelectionTest, ARememberedAnswerIsHonouredUntilTheResetAsksAgain)
{
    select({4, 9});
    // "Export All" ticked: later exports take every point without asking.
    ui.scriptAnswer(7 | kDontShowAgainTicked);
    EXPECT_EQ(ask(), std::make_pair(6, 0u));
    EXPECT_EQ(readAppRegistrySubkeyInt(key.c_str(), u"answer"), 7);
    EXPECT_EQ(ask(), std::make_pair(6, 0u)) << "a remembered Export All exports all";
    EXPECT_EQ(ui.messages().size(), 1u);

    // The reset action forgets it: asked again, and "Yes" remembered.
    Holder<ITask> reset;
    ASSERT_EQ(createResetAnswerAction(reset.put(), key.c_str()), S_OK);
    ASSERT_EQ(reset->Invoke(0, nullptr), S_OK);
    ui.scriptAnswer(6 | kDontShowAgainTicked);
    EXPECT_EQ(ask(), std::make_pair(6, 2u));
    EXPECT_EQ(ui.messages().size(), 2u);
    EXPECT_EQ(ask(), std::make_pair(6, 2u)) << "a remembered Yes exports the selection";
    EXPECT_EQ(ui.messages().size(), 2u);
    // With a single point the remembered answer is not even read.
    select({4});
    EXPECT_EQ(ask(), std::make_pair(6, 0u));
}

} // namespace
} // namespace vm
