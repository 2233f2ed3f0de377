// The box selection tool's operation over a headless context with one
// model of four vertices under a moved "reconstruction" group: the box
// changes it ignores, one hot pass at a time, the hot set of the drawn box
// in the model's frame, the end of a drawing, and a drawing that cannot
// begin.
#include "applications/app/jobs/selection/vertex_box_selection.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/scene_paths.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/jobs/model/model_highlight_tasks.h"
#include "applications/app/jobs/model/model_selection_tasks.h"
#include "applications/app/jobs/testing/kept_passes.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/document/model/model_document.h"
#include "applications/mesh/selection/model_selection.h"
#include "applications/mesh/selection/part_selection_mask.h"
#include "applications/mesh/selection/tests/selection_model_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

using Bytes = std::vector<std::uint8_t>;

const float kVertices[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
// The "reconstruction" group sits at x = 10 in the world, and the model's
// node 5 above it: the model's vertices are at (10, 5, 0) and on.
constexpr float kGroupWorld[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
constexpr float kModelLocal[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 5, 0, 1};
// Boxes in the world: a quarter-unit cube around the model's vertex 1, and
// one around its vertices 0 and 2.
constexpr float kBoxAtVertex1[16] = {0.25f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.25f, 0, 11, 5, 0, 1};
constexpr float kBoxAtLeftEdge[16] = {0.25f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.25f, 0, 10, 5.5f, 0, 1};
constexpr float kSize[4] = {1, 1, 1, 0};

using testing::KeptPasses;

class VertexBoxSelectionTest : public testing::SelectionModelTest {
protected:
    void SetUp() override
    {
        SelectionModelTest::SetUp();
        testing::resetCurrentModelSelection();
        testing::SelectionTestPart p;
        for (const auto& v : kVertices)
            p.positions.push_back({v[0], v[1], v[2], 1});
        p.ids = {0, 1, 2, 3};
        p.owned = 4;
        p.triangles = {0, 1, 2, 1, 3, 2};
        makeModel({p});
        ApplicationContext::Options options;
        options.ui = &ui_;
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
        ASSERT_EQ(S_OK, context_->getTaskExecutor(main_.put()));
        Holder<ComponentEntry> entry;
        ASSERT_EQ(S_OK, createComponentEntry(entry.put()));
        Holder<testing_support::FakeComponent> component(new testing_support::FakeComponent(GUID{}, 3));
        ASSERT_EQ(S_OK, entry->initComponentEntry(component.get(), 0, {}));
        ASSERT_EQ(S_OK, context_->addComponent(entry.get(), -1));
        Holder<IModelDocument> document;
        ASSERT_EQ(S_OK, createModelDocument(context_->modelDocumentHost(), document.put(), model_.get()));
        ASSERT_EQ(S_OK, entry->insertModel(document.get(), -1));
        ASSERT_EQ(S_OK, entry->getModel(0, item_.put()));
        document->getId(&modelId_);
        runMainQueue();

        scene_ = context_->renderScene();
        ASSERT_TRUE(scene_);
        if (!hasSceneNode(scene_, u"reconstruction")) {
            ASSERT_EQ(S_OK, addSceneNode(scene_, u"", u"reconstruction", SceneNodeKind::Group));
        }
        ASSERT_EQ(S_OK, setSceneTransform(scene_, u"reconstruction", kGroupWorld));
        queues_ = Holder<KeptPasses>(new KeptPasses(context_));
        setup_.services = AppServices(context_);
        setup_.services.queues = Holder<IAppQueues>(queues_.get());
        setup_.openPanel = [this] {
            ++panelsOpened_;
            return S_OK;
        };
    }
    void TearDown() override
    {
        if (context_) {
            if (operation_)
                (void)operation_->detachListener(nullptr);
            operation_.reset();
            queues_->passes.clear();
            setup_ = VertexBoxSelectionSetup{};
            (void)main_->RunPending();
            item_.reset();
            main_.reset();
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
        testing::resetCurrentModelSelection();
        SelectionModelTest::TearDown();
    }

    // The model active, its group in the scene (under the moved group), and
    // the box node the reconstruction-box handler puts in place when a
    // drawing begins.
    void activateModel()
    {
        ASSERT_EQ(S_OK, context_->setActiveItem(item_.get()));
        runMainQueue();
        if (!hasSceneNode(scene_, kModelsGroupPath)) {
            ASSERT_EQ(S_OK, addSceneNode(scene_, u"reconstruction", u"models", SceneNodeKind::Group));
        }
        const std::u16string path = std::u16string(kModelsGroupPath) + u"\\" + modelGroupName(modelId_);
        if (!hasSceneNode(scene_, path.c_str())) {
            ASSERT_EQ(S_OK,
                      addSceneNode(scene_, kModelsGroupPath, modelGroupName(modelId_).c_str(), SceneNodeKind::Group));
        }
        ASSERT_EQ(S_OK, setSceneTransform(scene_, path.c_str(), kModelLocal));
    }
    void addBoxNode()
    {
        if (!hasSceneNode(scene_, u"reconstruction\\reconstructionBox")) {
            ASSERT_EQ(S_OK, addSceneNode(scene_, u"reconstruction", u"reconstructionBox", SceneNodeKind::Group));
        }
    }
    // A fresh operation, active, its drawing begun.
    void beginDrawing()
    {
        ASSERT_EQ(S_OK, createVertexBoxOperation(setup_, operation_.put()));
        ASSERT_EQ(S_OK, operation_->attachListener(nullptr));
        ASSERT_EQ(S_OK, operation_->drawingBegan(nullptr, nullptr));
    }

    void runMainQueue()
    {
        for (int i = 0; i < 8 && main_->HasPending(); ++i)
            ASSERT_EQ(S_OK, main_->RunPending());
    }
    void runPasses()
    {
        std::vector<Holder<ITask>> passes;
        passes.swap(queues_->passes);
        for (auto& pass : passes)
            EXPECT_EQ(S_OK, pass->Invoke(0, nullptr));
        runMainQueue();
    }

    // The hot set shown now, or null.
    Holder<ISelectionSet> hotSet()
    {
        runMainQueue();
        Holder<IHighlightHolder> hot;
        EXPECT_EQ(S_OK, context_->GetHighlightHolder(hot.put()));
        Holder<IUnknown> item;
        Holder<ISelectionSet> set;
        if (hot && SUCCEEDED(hot->Get(item.put())) && item)
            (void)item.queryTo(set);
        return set;
    }
    // The four vertices' membership in `set` by its point test.
    Bytes members(ISelectionSet* set)
    {
        Holder<ISpatialSelection> spatial;
        if (!set || FAILED(Holder<ISelectionSet>(set).queryTo(spatial)))
            return {};
        const double origin[3] = {0, 0, 0};
        const PointLayout layout{sizeof(float) * 3, 0, sizeof(float), sizeof(float) * 2};
        Bytes flags(4, 0xFF);
        EXPECT_EQ(S_OK, spatial->SelectPoints(origin, 0, layout, 4, 0, kVertices, flags.data()));
        return flags;
    }

    HeadlessUiServices ui_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    IRenderScene* scene_ = nullptr;
    Holder<ITaskExecutor> main_;
    Holder<IComponentItem> item_;
    GUID modelId_{};
    Holder<KeptPasses> queues_;
    VertexBoxSelectionSetup setup_;
    Holder<IBoxListener> operation_;
    int panelsOpened_ = 0;
};

// A box with an axis of no extent, or the box already shown, asks for no
// pass.
TEST_F(VertexBoxSelectionTest, FlatBoxesAndTheStoredBoxAskForNoPass)
{
    activateModel();
    addBoxNode();
    struct Case {
        const char* what;
        float box[16];
    };
    const Case flat[] = {
        {"all zero", {}},
        {"first row zero", {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 11, 5, 0, 1}},
        {"second row zero", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 11, 5, 0, 1}},
        {"third row zero", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 11, 5, 0, 1}},
    };
    beginDrawing();
    for (const Case& c : flat) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(S_OK, operation_->boxChanged(nullptr, c.box, kSize));
        EXPECT_TRUE(queues_->passes.empty());
    }
    ASSERT_EQ(S_OK, operation_->boxChanged(nullptr, kBoxAtVertex1, kSize));
    EXPECT_EQ(1u, queues_->passes.size());
    runPasses();
    // The same box once more: nothing to show anew.
    ASSERT_EQ(S_OK, operation_->boxChanged(nullptr, kBoxAtVertex1, kSize));
    EXPECT_TRUE(queues_->passes.empty());
    ASSERT_EQ(S_OK, operation_->boxChanged(nullptr, kBoxAtLeftEdge, kSize));
    EXPECT_EQ(1u, queues_->passes.size());
}

// While a pass is queued further changes queue no second one; once it ran,
// the next change does, and the hot set follows the latest box in the
// model's frame.
TEST_F(VertexBoxSelectionTest, OnePassAtATimeShowsTheLatestBoxInTheModelsFrame)
{
    activateModel();
    addBoxNode();
    beginDrawing();
    ASSERT_EQ(S_OK, operation_->boxChanged(nullptr, kBoxAtLeftEdge, kSize));
    ASSERT_EQ(S_OK, operation_->boxChanged(nullptr, kBoxAtVertex1, kSize));
    EXPECT_EQ(1u, queues_->passes.size());
    runPasses();
    Holder<ISelectionSet> shown = hotSet();
    ASSERT_TRUE(shown);
    EXPECT_EQ(modelId_, shown->scope());
    EXPECT_EQ((Bytes{0, 1, 0, 0}), members(shown.get()));

    ASSERT_EQ(S_OK, operation_->boxChanged(nullptr, kBoxAtLeftEdge, kSize));
    EXPECT_EQ(1u, queues_->passes.size());
    runPasses();
    EXPECT_EQ((Bytes{1, 0, 1, 0}), members(hotSet().get()));
}

// Committing the box and cancelling the drawing both take the hot set
// away and stop the passes; only the commit opens the panel.
TEST_F(VertexBoxSelectionTest, TheEndOfADrawingDropsTheHotSetAndACommitOpensThePanel)
{
    struct Case {
        const char* what;
        bool commit;
        int panels;
    };
    const Case cases[] = {{"committed", true, 1}, {"cancelled", false, 0}};
    activateModel();
    addBoxNode();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        panelsOpened_ = 0;
        beginDrawing();
        ASSERT_EQ(S_OK, operation_->boxChanged(nullptr, kBoxAtVertex1, kSize));
        runPasses();
        ASSERT_TRUE(hotSet());
        ASSERT_EQ(S_OK, operation_->boxChanged(nullptr, kBoxAtLeftEdge, kSize));
        ASSERT_EQ(1u, queues_->passes.size());
        const HRESULT ended = c.commit ? operation_->commitBox(nullptr, nullptr)
                                       : operation_->cancelBox(nullptr, nullptr);
        ASSERT_EQ(S_OK, ended);
        EXPECT_FALSE(hotSet());
        EXPECT_EQ(c.panels, panelsOpened_);
        // The pass still queued finds nothing to do.
        runPasses();
        EXPECT_FALSE(hotSet());
        // Further changes ask for no pass until a drawing begins again.
        ASSERT_EQ(S_OK, operation_->boxChanged(nullptr, kBoxAtVertex1, kSize));
        EXPECT_TRUE(queues_->passes.empty());
        (void)operation_->detachListener(nullptr);
        operation_.reset();
    }
}

TEST_F(VertexBoxSelectionTest, ADrawingWithoutABoxOrAnActiveModelDoesNotBegin)
{
    ASSERT_EQ(S_OK, createVertexBoxOperation(setup_, operation_.put()));
    ASSERT_EQ(S_OK, operation_->attachListener(nullptr));
    // No box: the scene's own answer for the missing node.
    Holder<ISceneGroup> group;
    ASSERT_EQ(S_OK, scene_->getNodeByPath(u"reconstruction", group.put()));
    Holder<ISceneNode> none;
    const HRESULT missing = group->findByPath(u"reconstructionBox", none.put());
    ASSERT_TRUE(FAILED(missing));
    activateModel();
    EXPECT_EQ(missing, operation_->drawingBegan(nullptr, nullptr));
    // A box but no active model.
    addBoxNode();
    ASSERT_EQ(S_OK, context_->setActiveItem(nullptr));
    runMainQueue();
    EXPECT_EQ(E_UNEXPECTED, operation_->drawingBegan(nullptr, nullptr));
    ASSERT_EQ(S_OK, operation_->boxChanged(nullptr, kBoxAtVertex1, kSize));
    EXPECT_TRUE(queues_->passes.empty());
    EXPECT_FALSE(hotSet());
}

} // namespace
} // namespace vm
