// A headless context with one model of four vertices (the unit square's
// corners in the plane z = 0, two triangles, one part) in a component
// entry of its own (a fake component of three cameras): what the tests of
// the model vertex selection's tools and tasks run on. The model is not
// active; the model selection is cleared before and after each test.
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

class SquareModelContextTest : public SelectionModelTest {
protected:
    using Bytes = std::vector<std::uint8_t>;

    void SetUp() override
    {
        SelectionModelTest::SetUp();
        resetCurrentModelSelection();
        SelectionTestPart p;
        for (const auto& v : kSquareVertices)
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

} // namespace vm::testing
