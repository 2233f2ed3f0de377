// A headless context for the tests of the model selection's tools, tasks
// and jobs: `ModelContextTest` starts it on request and puts the model of
// `SelectionModelTest` in a component entry of its own (a fake component
// of three cameras); `SquareModelContextTest` does both for a model of four
// vertices (the unit square's corners in the plane z = 0, two triangles,
// one part). The model is not made active; the model selection is cleared
// before and after each test.
#pragma once

#include "applications/app/context/application_context.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/jobs/model/model_selection_tasks.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/tasks/task_executor.h"
#include "applications/document/model/model_document.h"
#include "applications/mesh/selection/model_selection.h"
#include "applications/mesh/selection/tests/selection_model_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vm::testing {

// The positions of the square's vertices 0 to 3.
inline constexpr float kSquareVertices[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};

class ModelContextTest : public SelectionModelTest {
protected:
    using Bytes = std::vector<std::uint8_t>;

    void SetUp() override
    {
        SelectionModelTest::SetUp();
        resetCurrentModelSelection();
    }
    void TearDown() override
    {
        if (context_) {
            (void)postSetVertexSelectionCommand(context_, nullptr);
            (void)main_->RunPending();
            item_.reset();
            main_.reset();
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
        resetCurrentModelSelection();
        SelectionModelTest::TearDown();
    }

    // The context with a new project, and its main queue.
    void startContext()
    {
        ApplicationContext::Options options;
        options.ui = &ui_;
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
        ASSERT_EQ(S_OK, context_->getTaskExecutor(main_.put()));
    }
    // The model in a new component entry of the context (made the current
    // component first when `makeCurrent`): its item in `item_`, its id in
    // `modelId_`, the entry in `entryOut` (may be null).
    void addModelEntry(bool makeCurrent = false, Holder<ComponentEntry>* entryOut = nullptr)
    {
        Holder<ComponentEntry> entry;
        ASSERT_EQ(S_OK, createComponentEntry(entry.put()));
        Holder<testing_support::FakeComponent> component(new testing_support::FakeComponent(GUID{}, 3));
        ASSERT_EQ(S_OK, entry->initComponentEntry(component.get(), 0, {}));
        ASSERT_EQ(S_OK, context_->addComponent(entry.get(), -1));
        if (makeCurrent) {
            ASSERT_EQ(S_OK, context_->setCurrentComponent(entry.get()));
        }
        Holder<IModelDocument> document;
        ASSERT_EQ(S_OK, createModelDocument(context_->modelDocumentHost(), document.put(), model_.get()));
        ASSERT_EQ(S_OK, entry->insertModel(document.get(), -1));
        ASSERT_EQ(S_OK, entry->getModel(0, item_.put()));
        document->getId(&modelId_);
        if (entryOut)
            *entryOut = entry;
    }

    // A vertex selection of the model whose part 0 row is `flags`.
    Holder<ISelectionSet> vertices(const Bytes& flags)
    {
        Holder<ISelectionSet> set;
        EXPECT_EQ(S_OK, createVertexSelectionForModel(set.put(), model_.get()));
        Holder<ISelectionRows> rows;
        EXPECT_EQ(S_OK, set.queryTo(rows));
        EXPECT_EQ(S_OK, rows->setRow(0, static_cast<std::uint32_t>(flags.size()), flags.data()));
        return set;
    }
    // The model selection set through its command and mirrored into the
    // current selection.
    void select(ISelectionSet* selection)
    {
        ASSERT_EQ(S_OK, postSetVertexSelectionCommand(context_, selection));
        ASSERT_EQ(S_OK, main_->RunPending());
    }
    // Part 0's row of the current model selection; empty without one.
    Bytes current()
    {
        Holder<ISelectionSet> selection;
        if (FAILED(getCurrentModelSelection(selection.put())))
            return {};
        return row(selection.get(), 0);
    }

    // Until nothing is left: each task may post the next.
    void runMainQueue()
    {
        for (int i = 0; i < 8 && main_->HasPending(); ++i)
            ASSERT_EQ(S_OK, main_->RunPending());
    }

    HeadlessUiServices ui_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    Holder<ITaskExecutor> main_;
    Holder<IComponentItem> item_;
    GUID modelId_{};
};

class SquareModelContextTest : public ModelContextTest {
protected:
    void SetUp() override
    {
        ModelContextTest::SetUp();
        SelectionTestPart p;
        for (const auto& v : kSquareVertices)
            p.positions.push_back({v[0], v[1], v[2], 1});
        p.ids = {0, 1, 2, 3};
        p.owned = 4;
        p.triangles = {0, 1, 2, 1, 3, 2};
        makeModel({p});
        startContext();
        if (HasFatalFailure())
            return;
        addModelEntry();
        if (HasFatalFailure())
            return;
        runMainQueue();
    }
};

} // namespace vm::testing
