// The vertex lasso and rectangle over a headless context with one model of
// four vertices: what a drag applies to the model selection in each
// combine mode, the mode kept from activation, a drag without an active
// model, a lasso too short to enclose anything, and the tool commands.
#include "applications/app/jobs/selection/vertex_selection_tools.h"

#include "applications/app/context/scene_paths.h"
#include "applications/app/jobs/model/model_highlight_tasks.h"
#include "applications/app/jobs/model/model_selection_tasks.h"
#include "applications/app/jobs/testing/kept_passes.h"
#include "applications/app/jobs/testing/model_context_fixture.h"
#include "applications/app/jobs/testing/scene_tools_fixture.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/mesh/selection/part_selection_mask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

using testing::KeptPasses;

class VertexSelectionToolsTest : public testing::SquareModelContextTest {
protected:
    void SetUp() override
    {
        SquareModelContextTest::SetUp();
        queues_ = Holder<KeptPasses>(new KeptPasses(context_));
        setup_.services = AppServices(context_);
        setup_.services.queues = Holder<IAppQueues>(queues_.get());
        setup_.heldKeys = [this] { return keys_; };
    }
    void TearDown() override
    {
        if (queues_)
            queues_->passes.clear();
        SquareModelContextTest::TearDown();
    }

    // The active model with its group in the scene, as the model display
    // makes it.
    void activateModel()
    {
        ASSERT_EQ(S_OK, context_->setActiveItem(item_.get()));
        runMainQueue();
        IRenderScene* scene = context_->renderScene();
        const std::u16string path = std::u16string(kModelsGroupPath) + u"\\" + modelGroupName(modelId_);
        Holder<ISceneGroup> group;
        if (SUCCEEDED(scene->getNodeByPath(path.c_str(), group.put())) && group)
            return;
        (void)addSceneNode(scene, u"", u"reconstruction", SceneNodeKind::Group);
        (void)addSceneNode(scene, u"reconstruction", u"models", SceneNodeKind::Group);
        ASSERT_EQ(S_OK, addSceneNode(scene, kModelsGroupPath, modelGroupName(modelId_).c_str(), SceneNodeKind::Group));
    }

    void select(const Bytes& flags)
    {
        ASSERT_EQ(S_OK, postSetVertexSelectionCommand(context_, vertices(flags).get()));
        runMainQueue();
    }

    // The four vertices' membership in the current model selection; empty
    // without one.
    Bytes current()
    {
        runMainQueue();
        Holder<ISelectionSet> selection;
        if (FAILED(getCurrentModelSelection(selection.put())) || !selection)
            return {};
        Holder<ISpatialSelection> spatial;
        if (SUCCEEDED(selection.queryTo(spatial))) {
            const double origin[3] = {0, 0, 0};
            const PointLayout layout{sizeof(float) * 3, 0, sizeof(float), sizeof(float) * 2};
            Bytes flags(4, 0xFF);
            EXPECT_EQ(S_OK, spatial->SelectPoints(origin, 0, layout, 4, 0, testing::kSquareVertices, flags.data()));
            return flags;
        }
        return row(selection.get(), 0);
    }

    Holder<IRectSelectionOperation> activeRect()
    {
        Holder<IRectSelectionOperation> rect;
        EXPECT_EQ(S_OK, createVertexRectOperation(setup_, rect.put()));
        if (rect) {
            EXPECT_EQ(S_OK, rect->activate(nullptr));
        }
        return rect;
    }
    Holder<IFreeformSelectionOperation> activeLasso()
    {
        Holder<IFreeformSelectionOperation> lasso;
        EXPECT_EQ(S_OK, createVertexLassoOperation(setup_, lasso.put()));
        if (lasso) {
            EXPECT_EQ(S_OK, lasso->activate(nullptr));
        }
        return lasso;
    }
    void runPasses()
    {
        std::vector<Holder<ITask>> passes;
        passes.swap(queues_->passes);
        for (auto& pass : passes)
            EXPECT_EQ(S_OK, pass->Invoke(0, nullptr));
    }

    Holder<KeptPasses> queues_;
    VertexSelectionSetup setup_;
    std::uint32_t keys_ = 0;
};

// The rectangle x in [0.5, 1.5] holds vertices 1 and 3; the current
// selection holds 0 and 1.
TEST_F(VertexSelectionToolsTest, EachCombineModeGivesItsResultOnTheCurrentSelection)
{
    struct Case {
        const char* name;
        std::uint32_t keys;
        Bytes expected;
    };
    const Case cases[] = {
        {"replace", 0, {0, 1, 0, 1}},
        {"union", ViewInputModifier::Control, {1, 1, 0, 1}},
        {"intersection", ViewInputModifier::Control | ViewInputModifier::Shift, {0, 1, 0, 0}},
        {"difference", ViewInputModifier::Shift, {1, 0, 0, 0}},
    };
    activateModel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        select({1, 1, 0, 0});
        keys_ = c.keys;
        Holder<IRectSelectionOperation> rect = activeRect();
        ASSERT_TRUE(rect);
        ASSERT_EQ(S_OK, rect->beginDrag(nullptr, kIdentity));
        ASSERT_EQ(S_OK, rect->setRect(0.5f, -0.5f, 1.5f, 1.5f));
        runPasses();
        // The mode is the one stored at activation, not the keys at release.
        keys_ = 0;
        ASSERT_EQ(S_OK, rect->finishDrag());
        EXPECT_EQ(c.expected, current());
        (void)rect->deactivate(nullptr);
    }
}

// A pointer that brings its own modifiers (Ctrl held with the press, no
// key event before it) combines by them, and still by them after they are
// let go before the release.
TEST_F(VertexSelectionToolsTest, TheKeysHeldAtThePressChooseTheMode)
{
    activateModel();
    select({1, 0, 0, 0});
    Holder<IRectSelectionOperation> rect = activeRect();
    ASSERT_TRUE(rect);
    keys_ = ViewInputModifier::Control;
    ASSERT_EQ(S_OK, rect->beginDrag(nullptr, kIdentity));
    ASSERT_EQ(S_OK, rect->setRect(0.5f, -0.5f, 1.5f, 1.5f));
    runPasses();
    keys_ = 0;
    ASSERT_EQ(S_OK, rect->finishDrag());
    EXPECT_EQ((Bytes{1, 1, 0, 1}), current());
}

TEST_F(VertexSelectionToolsTest, TheLassoSelectsTheVerticesItEncloses)
{
    activateModel();
    select({0, 0, 1, 0});
    keys_ = ViewInputModifier::Control;
    Holder<IFreeformSelectionOperation> lasso = activeLasso();
    ASSERT_TRUE(lasso);
    // A view of 100 pixels a unit: the lasso is simplified to a pixel.
    const float view[16] = {100, 0, 0, 0, 0, 100, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ASSERT_EQ(S_OK, lasso->beginDrag(nullptr, view));
    // A triangle around vertex 1 only.
    const SelectionPoint points[3] = {{40, -50}, {150, -50}, {150, 60}};
    ASSERT_EQ(S_OK, lasso->addPoints(3, points));
    runPasses();
    ASSERT_EQ(S_OK, lasso->finishDrag());
    EXPECT_EQ((Bytes{0, 1, 1, 0}), current());
}

TEST_F(VertexSelectionToolsTest, TheDragShowsTheModelsRegionAsTheHotSetUntilRelease)
{
    activateModel();
    Holder<IHighlightHolder> hot;
    ASSERT_EQ(S_OK, context_->GetHighlightHolder(hot.put()));
    auto shown = [&]() -> Holder<ISelectionSet> {
        runMainQueue();
        Holder<IUnknown> item;
        Holder<ISelectionSet> set;
        if (SUCCEEDED(hot->Get(item.put())) && item)
            (void)item.queryTo(set);
        return set;
    };
    Holder<IRectSelectionOperation> rect = activeRect();
    ASSERT_TRUE(rect);
    ASSERT_EQ(S_OK, rect->beginDrag(nullptr, kIdentity));
    ASSERT_EQ(S_OK, rect->setRect(-0.5f, -0.5f, 0.5f, 0.5f));
    // Further input while the pass is queued asks for no second one.
    ASSERT_EQ(S_OK, rect->setRect(-0.5f, -0.5f, 0.6f, 0.5f));
    EXPECT_EQ(1u, queues_->passes.size());
    runPasses();
    Holder<ISelectionSet> region = shown();
    ASSERT_TRUE(region);
    EXPECT_EQ(modelId_, region->scope());
    ASSERT_EQ(S_OK, rect->finishDrag());
    EXPECT_FALSE(shown());
    EXPECT_EQ((Bytes{1, 0, 0, 0}), current());
}

// The tool popped in the middle of a drag: the hot set goes, the scene is
// no longer observed, and the release that may still come applies nothing.
TEST_F(VertexSelectionToolsTest, LeavingTheStackDuringADragDropsTheHotSetAndTheDrag)
{
    activateModel();
    select({0, 0, 1, 1});
    Holder<IHighlightHolder> hot;
    ASSERT_EQ(S_OK, context_->GetHighlightHolder(hot.put()));
    Holder<IRectSelectionOperation> rect = activeRect();
    ASSERT_TRUE(rect);
    ASSERT_EQ(S_OK, rect->beginDrag(nullptr, kIdentity));
    ASSERT_EQ(S_OK, rect->setRect(-0.5f, -0.5f, 1.5f, 1.5f));
    runPasses();
    runMainQueue();
    Holder<IUnknown> shown;
    ASSERT_EQ(S_OK, hot->Get(shown.put()));
    EXPECT_TRUE(shown);
    ASSERT_EQ(S_OK, rect->deactivate(nullptr));
    runMainQueue();
    shown.reset();
    (void)hot->Get(shown.put());
    EXPECT_FALSE(shown);
    EXPECT_EQ(S_FALSE, rect->setRect(-1, -1, 2, 2));
    EXPECT_TRUE(queues_->passes.empty());
    EXPECT_EQ(S_FALSE, rect->finishDrag());
    EXPECT_EQ((Bytes{0, 0, 1, 1}), current());
}

TEST_F(VertexSelectionToolsTest, ALassoOfFewerThanThreePointsLeavesTheSelection)
{
    activateModel();
    select({1, 0, 0, 1});
    Holder<IFreeformSelectionOperation> lasso = activeLasso();
    ASSERT_TRUE(lasso);
    ASSERT_EQ(S_OK, lasso->beginDrag(nullptr, kIdentity));
    const SelectionPoint points[2] = {{-5, -5}, {5, 5}};
    ASSERT_EQ(S_OK, lasso->addPoints(2, points));
    // No hot pass is asked for, and the release applies nothing.
    EXPECT_TRUE(queues_->passes.empty());
    EXPECT_EQ(E_INVALIDARG, lasso->finishDrag());
    EXPECT_EQ((Bytes{1, 0, 0, 1}), current());
}

TEST_F(VertexSelectionToolsTest, ADragWithoutAnActiveModelAppliesNothing)
{
    // The model's selection exists, but no model is active.
    select({1, 0, 1, 0});
    Holder<IRectSelectionOperation> rect = activeRect();
    ASSERT_TRUE(rect);
    EXPECT_EQ(E_UNEXPECTED, rect->beginDrag(nullptr, kIdentity));
    // Not attached: no hot pass is asked for.
    EXPECT_EQ(S_FALSE, rect->setRect(-5, -5, 5, 5));
    EXPECT_TRUE(queues_->passes.empty());
    EXPECT_EQ(S_FALSE, rect->finishDrag());
    EXPECT_EQ((Bytes{1, 0, 1, 0}), current());
}

TEST_F(VertexSelectionToolsTest, TheCommandsAreNamedAndUndoNothing)
{
    struct Case {
        HRESULT (*create)(const VertexSelectionSetup&, IUndoableCommand**);
        const char16_t* name;
    };
    const Case cases[] = {{&createSelectVerticesFreeformCommand, kVerticesLassoCommandName},
                          {&createSelectVerticesRectCommand, kVerticesRectCommandName}};
    for (const Case& c : cases) {
        Holder<IUndoableCommand> command;
        ASSERT_EQ(S_OK, c.create(setup_, command.put()));
        Holder<IString> name;
        ASSERT_EQ(S_OK, command->GetName(name.put()));
        const char16_t* chars = nullptr;
        std::uint64_t count = 0;
        ASSERT_EQ(S_OK, name->GetBuffer(&chars, &count));
        EXPECT_EQ(std::u16string(c.name), std::u16string(chars));
        EXPECT_EQ(S_OK, command->Undo());
        EXPECT_EQ(S_OK, command->Redo());
    }
}

// Over a context whose tool host has a real widget manager.
class VertexToolCommandsTest : public scene_tools_testing::SceneToolsFixture {
protected:
    void SetUp() override
    {
        startWithTools();
        setup.services = AppServices(context);
        setup.postHelp = [this](const char16_t* page) { helpPages.emplace_back(page); };
    }

    VertexSelectionSetup setup;
    std::vector<std::u16string> helpPages;
};

TEST_F(VertexToolCommandsTest, EachCommandPushesItsToolAndTakesItOffAgain)
{
    struct Case {
        HRESULT (*post)(const VertexSelectionSetup&);
        const char16_t* tool;
    };
    const Case cases[] = {{&postSelectVerticesFreeform, kVerticesLassoTool},
                          {&postSelectVerticesRect, kVerticesRectTool}};
    for (const Case& c : cases) {
        helpPages.clear();
        // No model is needed to bring the tool up.
        ASSERT_EQ(S_OK, c.post(setup));
        pump();
        EXPECT_EQ((std::vector<std::u16string>{c.tool}), activeTools());
        EXPECT_EQ((std::vector<std::u16string>{kVertexSelectionHelpPage}), helpPages);
        // Again: the tool goes, and no help page is opened for that.
        ASSERT_EQ(S_OK, c.post(setup));
        pump();
        EXPECT_TRUE(activeTools().empty());
        EXPECT_EQ(1u, helpPages.size());
    }
    // One tool replaces the other at its level.
    ASSERT_EQ(S_OK, postSelectVerticesFreeform(setup));
    pump();
    ASSERT_EQ(S_OK, postSelectVerticesRect(setup));
    pump();
    EXPECT_EQ((std::vector<std::u16string>{kVerticesRectTool}), activeTools());
}

} // namespace
} // namespace vm
