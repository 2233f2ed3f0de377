// The model tools' small choices: the size factors, the question before a
// tool works on the active model's selected triangles, and the colouring
// record of a model found through its component.
#include "applications/document/model/tests/model_test_support.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/jobs/model/model_choices.h"
#include "applications/app/jobs/model/model_selection_tasks.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/selection/id_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// The second argument counts just for code 5, which returns it unchanged; code 0 and the untabled
// 6 and 9 return the third. The values 7.0 and 0.5 differ from the fixed factors 1, 2, 5 and 50,
// so a mixed-up branch shows in the result.
TEST(ScaleBySizeChoice, EachCodeGivesItsFactorAndOthersTheBase)
{
    struct Case {
        std::uint32_t code;
        double expected;
    };
    const Case cases[] = {{0, 0.5}, {1, 1.0}, {2, 2.0}, {3, 5.0}, {4, 50.0}, {5, 7.0}, {6, 0.5}, {9, 0.5}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(c.expected, scaleBySizeChoice(c.code, 7.0, 0.5)) << c.code;
}

// Answers every choice box with one button and keeps the texts asked.
class AnsweringUi final : public UiServices {
public:
    bool hasMainWindow() override { return false; }
    void deliverToMainWindow(std::uint32_t, void*) override {}
    std::int32_t showMessage(const char16_t*, const char16_t*, std::uint32_t) override { return 1; }
    std::int32_t showChoiceBox(const ChoiceBox& box) override
    {
        // A string cannot be built from a null pointer, so a box without text is recorded as an
        // empty entry and still counts as asked.
        asked.emplace_back(box.text ? box.text : u"");
        return answer;
    }
    void setWaitCursor(bool) override {}
    // The tests treat 6 as the go-ahead and 7 as the refusal.
    std::int32_t answer = 6;
    std::vector<std::u16string> asked;
};

class ModelChoicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The current selection lives outside the context and this fixture, so it is cleared
        // before and after a test; otherwise one test's selection could raise the question in the
        // next.
        testing::resetCurrentModelSelection();
        ApplicationContext::Options options;
        options.ui = &ui_;
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
        ASSERT_EQ(S_OK, createComponentEntry(entry_.put()));
        Holder<testing_support::FakeComponent> component(new testing_support::FakeComponent(kComponentId, 3));
        ASSERT_EQ(S_OK, entry_->initComponentEntry(component.get(), 0, {}));
        ASSERT_EQ(S_OK, context_->addComponent(entry_.get(), -1));
        ASSERT_EQ(S_OK, context_->setCurrentComponent(entry_.get()));
        stand_.id = makeGuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
        // The model names its component by this id, the same one the fake component carries. The
        // colouring lookup goes from model to component and depends on the match.
        stand_.componentId = kComponentId;
        stand_.models.push_back(testing::TestPart{});
        Holder<IReconstruction> reconstruction;
        ASSERT_EQ(S_OK, testing::createTestReconstruction(stand_, nullptr, reconstruction.put()));
        ASSERT_EQ(S_OK, createModelDocument(context_->modelDocumentHost(), model_.put(), reconstruction.get()));
        // The model is now in the project but not yet active; a test that needs it active calls
        // makeModelActive.
        ASSERT_EQ(S_OK, entry_->insertModel(model_.get(), -1));
    }
    void TearDown() override
    {
        testing::resetCurrentModelSelection();
        // The pointer is still null when SetUp stopped before the context was made.
        if (context_) {
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
    }
    void makeModelActive()
    {
        Holder<IComponentItem> item;
        ASSERT_EQ(S_OK, entry_->getModel(0, item.put()));
        ASSERT_EQ(S_OK, context_->setActiveItem(item.get()));
    }
    // Makes a selection current through the same undoable command the application uses. Nothing is
    // added to the set, so the tests tell selections apart by their scope id alone.
    void selectWithScope(const GUID& scope)
    {
        Holder<IPointSet> points;
        ASSERT_EQ(S_OK, createEmptyLike(points.put(), scope));
        Holder<IUndoableCommand> set;
        ASSERT_EQ(S_OK, createSetVertexSelectionCommand(set.put(), points.get()));
        ASSERT_EQ(S_OK, set->Invoke(0, nullptr));
    }

    static constexpr GUID kComponentId = makeGuid("5A6B7C8D-9E0F-4A1B-8C2D-3E4F5A6B7C8D");
    // Declared before the holder of the context, which keeps a pointer to it: members are
    // destroyed in reverse order, so the context's reference goes first.
    AnsweringUi ui_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    Holder<ComponentEntry> entry_;
    testing::TestContainer stand_;
    Holder<IModelDocument> model_;
};

TEST_F(ModelChoicesTest, TheQuestionComesOnlyForASelectionOfTheActiveModel)
{
    EXPECT_FALSE(getModelSelectionOfActiveItem(context_)) << "no active item";
    makeModelActive();
    EXPECT_TRUE(getModelSelectionOfActiveItem(context_));
    selectWithScope(makeGuid("11111111-2222-4333-8444-555555555555"));
    EXPECT_TRUE(getModelSelectionOfActiveItem(context_)) << "a selection of another model";
    EXPECT_TRUE(ui_.asked.empty());

    selectWithScope(stand_.id);
    ui_.answer = 6;
    EXPECT_TRUE(getModelSelectionOfActiveItem(context_));
    ui_.answer = 7;
    EXPECT_FALSE(getModelSelectionOfActiveItem(context_)) << "cancelled";
    // Five calls, two boxes: the three calls before the matching selection asked nothing, and the
    // answers 6 and 7 took one box each.
    ASSERT_EQ(2u, ui_.asked.size());
    EXPECT_EQ(std::u16string(u"Simplification, orthographic projection, smoothing, and closing of holes works just "
                             u"with the selected triangles."),
              ui_.asked[0]);
}

TEST_F(ModelChoicesTest, TheColouringRecordComesFromTheModelsComponent)
{
    ColouringParams params = defaultColouringParams();
    ASSERT_EQ(S_OK, readColoringSettingsForModel(context_, model_.get(), nullptr, params));
    EXPECT_EQ(2, params.visibilityDownscale) << "twice the model's single part";

    // A model whose component has left the project.
    ASSERT_EQ(S_OK, context_->removeComponentAt(0));
    // The fixture still holds both the entry and the model, so the failure comes from the project
    // no longer listing the component, not from a dead object.
    EXPECT_EQ(E_FAIL, readColoringSettingsForModel(context_, model_.get(), nullptr, params));
}

} // namespace
} // namespace vm
