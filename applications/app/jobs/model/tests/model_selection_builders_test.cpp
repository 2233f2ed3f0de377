// The vertex selection builder over each shape of source, the references
// its factory takes over, and the expansion task run through the services
// of the object it holds.
#include "applications/app/jobs/model/model_selection_builders.h"

#include "applications/app/jobs/model/model_selection_tasks.h"
#include "applications/app/jobs/testing/model_context_fixture.h"
#include "applications/mesh/selection/inverted_selection.h"
#include "applications/mesh/selection/part_selection_mask.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace vm {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t referencesOf(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

// Part 0: a long triangle and a small one sharing its vertex 1; part 1: a
// unit triangle of its own.
class ModelSelectionBuildersTest : public testing::ModelContextTest {
protected:
    void SetUp() override
    {
        ModelContextTest::SetUp();
        testing::SelectionTestPart p0, p1;
        p0.positions = {{0, 0, 0, 1}, {10, 0, 0, 1}, {0, 10, 0, 1}, {11, 0, 0, 1}, {10, 1, 0, 1}};
        p0.ids = {0, 1, 2, 3, 4};
        p0.owned = 5;
        p0.triangles = {0, 1, 2, 1, 3, 4};
        p1.positions = {{3, 3, 0, 1}, {4, 3, 0, 1}, {3, 4, 0, 1}};
        p1.ids = {10, 11, 12};
        p1.owned = 3;
        p1.triangles = {0, 1, 2};
        makeModel({p0, p1});
    }

    // A vertex selection over `layoutId` (the model's own id when null)
    // with the model's part records and the two rows given.
    Holder<ISelectionSet> vertices(const Bytes& row0, const Bytes& row1, const GUID* layoutId = nullptr)
    {
        std::vector<ModelPartInfo> records;
        for (std::uint32_t p = 0; p < model_->getModelCount(); ++p)
            records.push_back(*model_->getModelInfo(p));
        Holder<IPartLayout> layout;
        EXPECT_EQ(S_OK, createPartLayout(layout.put(), records.size(), records.data(),
                                         layoutId ? *layoutId : model_->getReconstructionId()));
        Holder<ISelectionSet> set;
        EXPECT_EQ(S_OK, createVertexSelection(set.put(), layout.get()));
        Holder<ISelectionRows> rows;
        EXPECT_EQ(S_OK, set.queryTo(rows));
        EXPECT_EQ(S_OK, rows->setRow(0, static_cast<std::uint32_t>(row0.size()), row0.data()));
        EXPECT_EQ(S_OK, rows->setRow(1, static_cast<std::uint32_t>(row1.size()), row1.data()));
        return set;
    }

    // A builder over the fixture's model and `source` (new references to
    // both handed over).
    Holder<ITask> builder(IUnknown* source)
    {
        IReconstruction* model = model_.get();
        model->AddRef();
        source->AddRef();
        Holder<ITask> task;
        EXPECT_EQ(S_OK, createVertexSelectionBuilder(task.put(), &model, &source));
        return task;
    }

    static HRESULT resultOf(ITask* task, Holder<ISelectionSet>& out)
    {
        Holder<IVertexSelectionResult> result;
        VM_RETURN_IF_FAILED(
            task->QueryInterface(iidOf<IVertexSelectionResult>(), reinterpret_cast<void**>(result.put())));
        return result->getVertexSelection(out.put());
    }
};

TEST_F(ModelSelectionBuildersTest, TheBuilderMakesVertexRowsOfEveryShapeOfSource)
{
    const double lo[3] = {2.5, -0.5, -1}, hi[3] = {10.5, 5, 1};
    Holder<ISpatialSelection> box;
    ASSERT_EQ(S_OK, createAxisBoxSelection(box.put(), lo, hi));
    const Holder<ISelectionSet> rows = vertices({1, 0, 0, 0, 0}, {0, 0, 1});
    Holder<ISelectionSet> inverted;
    ASSERT_EQ(S_OK, createInvertedSelection(inverted.put(), vertices({1, 0, 0, 0, 0}, {0, 0, 1}).detach()));
    struct Case {
        const char* name;
        IUnknown* source;
        Bytes row0, row1;
    } cases[] = {
        {"a picked region", box.get(), {0, 1, 0, 0, 1}, {1, 1, 1}},
        {"vertex rows", rows.get(), {1, 0, 0, 0, 0}, {0, 0, 1}},
        {"an inverted view", inverted.get(), {0, 1, 1, 1, 1}, {1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Holder<ITask> task = builder(c.source);
        ASSERT_TRUE(task);
        Holder<ISelectionSet> built;
        EXPECT_EQ(E_FAIL, resultOf(task.get(), built));
        ASSERT_EQ(S_OK, task->Invoke(0, nullptr));
        ASSERT_EQ(S_OK, resultOf(task.get(), built));
        EXPECT_EQ(kVertexSelectionKind, built->kind());
        EXPECT_EQ(model_->getReconstructionId(), built->scope());
        EXPECT_EQ(c.row0, row(built.get(), 0));
        EXPECT_EQ(c.row1, row(built.get(), 1));
    }
    // Rows already of the model are handed back, not copied.
    Holder<ITask> task = builder(rows.get());
    ASSERT_EQ(S_OK, task->Invoke(0, nullptr));
    Holder<ISelectionSet> same;
    ASSERT_EQ(S_OK, resultOf(task.get(), same));
    EXPECT_EQ(rows.get(), same.get());
    Holder<IVertexSelectionResult> result;
    ASSERT_EQ(S_OK, task->QueryInterface(iidOf<IVertexSelectionResult>(), reinterpret_cast<void**>(result.put())));
    EXPECT_EQ(E_POINTER, result->getVertexSelection(nullptr));
}

// A selection of another model has rows of the same lengths: only its
// scope tells it apart. Triangle rows are rows too, of the wrong kind.
TEST_F(ModelSelectionBuildersTest, TheBuilderRefusesSourcesThatAreNoVertexSelectionOfTheModel)
{
    const GUID otherModel = makeGuid("0BADF00D-0000-4000-8000-000000000002");
    const Holder<ISelectionSet> stranger = vertices({1, 1, 1, 1, 1}, {1, 1, 1}, &otherModel);
    Holder<IPartLayout> layout;
    ASSERT_EQ(S_OK, createPartLayoutFromModel(layout.put(), model_.get()));
    Holder<ISelectionSet> triangles;
    ASSERT_EQ(S_OK, createTriangleSelection(triangles.put(), layout.get()));
    struct Case {
        const char* name;
        IUnknown* source;
    } cases[] = {
        {"another model's vertices", stranger.get()},
        {"a triangle selection", triangles.get()},
        {"a layout", layout.get()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Holder<ITask> task = builder(c.source);
        ASSERT_TRUE(task);
        EXPECT_EQ(E_UNEXPECTED, task->Invoke(0, nullptr));
        Holder<ISelectionSet> built;
        EXPECT_EQ(E_FAIL, resultOf(task.get(), built));
        EXPECT_EQ(nullptr, built.get());
    }
}

TEST_F(ModelSelectionBuildersTest, TheFactoryTakesOverBothReferencesOnEveryPath)
{
    Holder<ISelectionSet> source = vertices({1, 0, 0, 0, 0}, {0, 0, 0});
    const std::uint32_t modelCount = referencesOf(model_.get());
    const std::uint32_t sourceCount = referencesOf(source.get());
    struct Case {
        const char* name;
        bool out, withModel, withSource;
        HRESULT expected;
    } cases[] = {
        {"made", true, true, true, S_OK},
        {"no out", false, true, true, E_POINTER},
        {"no model", true, false, true, E_INVALIDARG},
        {"no source", true, true, false, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IReconstruction* model = nullptr;
        IUnknown* given = nullptr;
        if (c.withModel)
            (model = model_.get())->AddRef();
        if (c.withSource)
            (given = source.get())->AddRef();
        Holder<ITask> task;
        EXPECT_EQ(c.expected, createVertexSelectionBuilder(c.out ? task.put() : nullptr, &model, &given));
        EXPECT_EQ(nullptr, model);
        EXPECT_EQ(nullptr, given);
        EXPECT_EQ(c.expected == S_OK, task.get() != nullptr);
        task.reset();
        EXPECT_EQ(modelCount, referencesOf(model_.get()));
        EXPECT_EQ(sourceCount, referencesOf(source.get()));
    }
    // Null slots themselves.
    IUnknown* given = source.get();
    given->AddRef();
    Holder<ITask> task;
    EXPECT_EQ(E_INVALIDARG, createVertexSelectionBuilder(task.put(), nullptr, &given));
    EXPECT_EQ(nullptr, given);
    EXPECT_EQ(sourceCount, referencesOf(source.get()));
}

// The expansion task over a context: the model of the fixture in a
// component of the context's list.
class SelectionExpandTaskTest : public ModelSelectionBuildersTest {
protected:
    void SetUp() override
    {
        ModelSelectionBuildersTest::SetUp();
        startContext();
        if (HasFatalFailure())
            return;
        addModelEntry();
    }
};

TEST_F(SelectionExpandTaskTest, TheTaskGrowsTheCurrentSelectionThroughTheObjectsServices)
{
    Holder<IComponentList> list;
    ASSERT_EQ(S_OK, context_->QueryInterface(iidOf<IComponentList>(), reinterpret_cast<void**>(list.put())));
    Holder<ITask> expand;
    ASSERT_EQ(S_OK, createSelectionExpandTask(expand.put(), list.get()));
    // Vertex 0 of part 0 reaches both triangles of part 0 through vertex 1;
    // part 1 is a piece of its own.
    select(vertices({1, 0, 0, 0, 0}, {0, 0, 0}).get());
    ASSERT_EQ(S_OK, expand->Invoke(0, nullptr));
    EXPECT_TRUE(main_->HasPending());
    ASSERT_EQ(S_OK, main_->RunPending());
    Holder<ISelectionSet> grown;
    ASSERT_EQ(S_OK, getCurrentModelSelection(grown.put()));
    EXPECT_EQ((Bytes{1, 1, 1, 1, 1}), row(grown.get(), 0));
    EXPECT_EQ((Bytes{0, 0, 0}), row(grown.get(), 1));
    // Without a model selection there is nothing to grow and nothing posted.
    select(nullptr);
    EXPECT_EQ(E_FAIL, expand->Invoke(0, nullptr));
    EXPECT_FALSE(main_->HasPending());
}

TEST_F(SelectionExpandTaskTest, TheTaskNeedsAnObjectWithTheQueuesAndTheComponents)
{
    Holder<ITask> task;
    EXPECT_EQ(E_INVALIDARG, createSelectionExpandTask(task.put(), nullptr));
    EXPECT_EQ(nullptr, task.get());
    select(vertices({1, 0, 0, 0, 0}, {0, 0, 0}).get());
    // An object of another kind: the task is made, its run finds no
    // services and posts nothing.
    const Holder<ISelectionSet> other = vertices({0, 0, 0, 0, 0}, {0, 0, 0});
    ASSERT_EQ(S_OK, createSelectionExpandTask(task.put(), other.get()));
    const std::uint32_t held = referencesOf(other.get());
    EXPECT_EQ(E_NOINTERFACE, task->Invoke(0, nullptr));
    EXPECT_FALSE(main_->HasPending());
    task.reset();
    EXPECT_EQ(held - 1, referencesOf(other.get()));
}

} // namespace
} // namespace vm
