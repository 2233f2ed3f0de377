// The clean of a stored model in place: the same model, marked cleaned,
// announced as changed and shown, and no model added.
#include "applications/app/jobs/common/delete_commands.h"
#include "applications/app/jobs/model/model_tool_job.h"
#include "applications/app/jobs/testing/model_context_fixture.h"
#include "applications/app/project/model_document_lookup.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

using CleanInPlaceTest = testing::SquareModelContextTest;

// The models announced as changed.
class ChangedModels final : public ComObject<ChangedModels, IAppEventListener> {
public:
    // For a model change the data is an array of pointers whose second element is the model. Other
    // events may carry something else, so the code is tested before the data is read.
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        if (code == kAppEventModelChanged && data)
            models.push_back(static_cast<void**>(data)[1]);
        return S_OK;
    }
    std::vector<void*> models;
};

TEST_F(CleanInPlaceTest, TheSameModelIsMarkedCleanedAndShownWithNoModelAdded)
{
    Holder<IModelDocument> model;
    ASSERT_EQ(S_OK, findModelDocumentById(context_, modelId_, model.put()));
    // Starting from mark 1 makes the 2 read at the end the work of the clean.
    ASSERT_EQ(S_OK, model->setCleanMark(1));
    GUID componentId{};
    model->getComponentId(&componentId);
    Holder<IComponentEntry> entry;
    ASSERT_EQ(S_OK, context_->findComponentEntryById(componentId, entry.put()));
    const std::uint32_t models = entry->getModelCount();

    // Listening starts before the job is invoked and ends only after the main queue has run, so
    // announcements made in either place are recorded.
    Holder<ChangedModels> changed(new ChangedModels());
    ASSERT_EQ(S_OK, context_->addAppEventListener(changed.get()));
    Holder<ITask> job;
    ASSERT_EQ(S_OK, createModelToolJob(job.put(), kModelToolClean, context_, model.get(), 0));
    ASSERT_EQ(S_OK, job->Invoke(0, nullptr));
    runMainQueue();
    EXPECT_EQ(S_OK, context_->removeAppEventListener(changed.get()));
    // Comparing the whole list demands exactly one announcement, and the pointer must be the
    // stored model itself, not a copy with the same id.
    EXPECT_EQ(std::vector<void*>{model.get()}, changed->models);
    EXPECT_EQ(2u, model->getCleanMark());
    EXPECT_EQ(models, entry->getModelCount()) << "no model was added";
    Holder<IModelDocument> shown;
    ASSERT_EQ(S_OK, findActiveModelDocument(context_, shown.put()));
    EXPECT_EQ(model.get(), shown.get());
}

} // namespace
} // namespace vm
