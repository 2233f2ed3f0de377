// The jobs that make a model, run as the processing thread runs them while
// this thread serves the main queue: the new model is shown, and one Undo
// takes it away again and shows the model shown before.
#include "applications/app/jobs/testing/model_context_fixture.h"

#include "applications/app/jobs/model/model_selection_tasks.h"
#include "applications/app/jobs/model/model_tool_job.h"
#include "applications/app/project/model_document_lookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace vm {
namespace {

class NewModelUndoTest : public testing::SquareModelContextTest {
protected:
    // Runs `job` on a worker, serving the main queue until it ends.
    HRESULT runAsTheProcessingThread(ITask* job)
    {
        std::atomic<bool> done{false};
        HRESULT hr = E_FAIL;
        std::thread worker([&] {
            hr = job->Invoke(0, nullptr);
            done = true;
        });
        while (!done.load())
            (void)main_->RunPending();
        worker.join();
        runMainQueue();
        return hr;
    }
};

TEST_F(NewModelUndoTest, OneUndoTakesTheNewModelAwayAndShowsTheOneBefore)
{
    const std::function<HRESULT(ITask**)> jobs[] = {
        [&](ITask** out) { return createSmoothingJob(out, context_, nullptr, SmoothingParams{}); },
        [&](ITask** out) { return createModelToolJob(out, kModelToolDuplicate, context_, nullptr, 0); },
        [&](ITask** out) {
            return createSimplifyJob(out, context_, nullptr, {0.0, 1, 0.0, 1});
        },
    };
    const AppServices services(context_);
    ASSERT_EQ(S_OK, context_->setActiveItem(item_.get()));
    Holder<IModelDocument> source;
    ASSERT_EQ(S_OK, findActiveModelDocument(services.components.get(), source.put()));
    Holder<IComponentEntry> entry;
    ASSERT_EQ(S_OK, services.components->findComponentContaining(source.get(), entry.put()));
    auto* known = dynamic_cast<ComponentEntry*>(entry.get());
    ASSERT_NE(nullptr, known);
    for (std::size_t i = 0; i < std::size(jobs); ++i) {
        SCOPED_TRACE(i);
        known->setSelectedModel(0);
        ASSERT_EQ(S_OK, context_->setActiveItem(item_.get()));
        Holder<ITask> job;
        ASSERT_EQ(S_OK, jobs[i](job.put()));
        ASSERT_EQ(S_OK, runAsTheProcessingThread(job.get()));
        ASSERT_EQ(2u, known->getModelCount());
        EXPECT_EQ(1, known->getSelectedModel()) << "the new model is shown";

        ASSERT_EQ(S_OK, main_->Undo());
        EXPECT_EQ(1u, known->getModelCount()) << "undo removes the model, not only its show";
        EXPECT_EQ(0, known->getSelectedModel());
        ASSERT_EQ(S_OK, main_->Redo());
        EXPECT_EQ(2u, known->getModelCount());
        EXPECT_EQ(1, known->getSelectedModel());
        ASSERT_EQ(S_OK, main_->Undo());
        ASSERT_EQ(1u, known->getModelCount());
    }
}

} // namespace
} // namespace vm
