// The run component list: what a run's steps set reaches the application,
// the run answers only what its own steps set, its selection is its own,
// and the per-component job makes each component current on it; and the
// main queue's suspend task.
#include "applications/app/context/run_component_list.h"

#include "applications/app/context/per_component_job.h"
#include "applications/app/context/tests/context_fixture.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/core/selection/selection_holder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vm {
namespace {

using testing_support::FakeComponent;
using testing_support::FakeEntry;
using testing_support::idOf;
using testing_support::makeEntry;
using testing_support::makeItem;

class RunComponentListTest : public context_testing::ContextFixture {
protected:
    void SetUp() override
    {
        start();
        small_ = makeEntry(u"small", 2);
        large_ = makeEntry(u"large", 5);
        model_ = makeItem(7, u"Model 1");
        large_->models.push_back(model_);
        ASSERT_EQ(S_OK, context->addComponent(small_.get(), -1));
        ASSERT_EQ(S_OK, context->addComponent(large_.get(), -1));
        ASSERT_EQ(S_OK, context->setCurrentComponent(small_.get()));
        ASSERT_EQ(S_OK, createRunComponentList(run_.put(), AppServices(context)));
    }

    Holder<FakeEntry> small_;
    Holder<FakeEntry> large_;
    Holder<IComponentItem> model_;
    Holder<IComponentStore> run_;
};

TEST_F(RunComponentListTest, BeforeItsStepsSetAnythingTheRunReportsNothingOfTheApplications)
{
    // The application has a current component; the run has none.
    Holder<IComponentEntry> entry;
    EXPECT_EQ(E_FAIL, run_->getCurrentComponent(entry.put()));
    EXPECT_FALSE(entry);
    EXPECT_EQ(E_POINTER, run_->getCurrentComponent(nullptr));

    Holder<IComponentItem> item;
    EXPECT_EQ(E_FAIL, run_->getActiveItem(item.put()));
    EXPECT_EQ(E_POINTER, run_->getActiveItem(nullptr));
    GUID id = idOf(99);
    EXPECT_EQ(S_OK, run_->getActiveItemId(&id));
    EXPECT_EQ(GUID{}, id);
    EXPECT_EQ(E_POINTER, run_->getActiveItemId(nullptr));
    EXPECT_EQ(E_NOTIMPL, run_->findModelByName(u"Model 1", item.put()));
    EXPECT_FALSE(item);

    // What is not the run's own is the application's, the current entry
    // by index (the scene's) included.
    ASSERT_EQ(S_OK, run_->getComponent(-1, entry.put()));
    EXPECT_EQ(small_.get(), entry.get());
    EXPECT_EQ(0, run_->currentComponentIndex());
    EXPECT_EQ(2, run_->getComponentCount());
    ASSERT_EQ(S_OK, run_->getLargestComponent(entry.put()));
    EXPECT_EQ(large_.get(), entry.get());
    ASSERT_EQ(S_OK, run_->getComponent(0, entry.put()));
    EXPECT_EQ(small_.get(), entry.get());
}

TEST_F(RunComponentListTest, WhatAStepSetsReachesTheApplicationAndTheRunKeepsItsOwn)
{
    ASSERT_EQ(S_OK, run_->setCurrentComponent(large_.get()));
    ASSERT_EQ(S_OK, run_->setActiveItem(model_.get()));
    EXPECT_EQ(1, context->currentComponentIndex());
    GUID id{};
    ASSERT_EQ(S_OK, context->getActiveItemId(&id));
    EXPECT_EQ(idOf(7), id);

    // The application moves on (the user picks another component); the run
    // still answers what its steps set.
    ASSERT_EQ(S_OK, context->setCurrentComponent(small_.get()));
    ASSERT_EQ(S_OK, context->setActiveItem(nullptr));
    Holder<IComponentEntry> entry;
    ASSERT_EQ(S_OK, run_->getCurrentComponent(entry.put()));
    EXPECT_EQ(large_.get(), entry.get());
    EXPECT_EQ(0, run_->currentComponentIndex());
    Holder<IComponentItem> item;
    ASSERT_EQ(S_OK, run_->getActiveItem(item.put()));
    EXPECT_EQ(model_.get(), item.get());
    ASSERT_EQ(S_OK, run_->getActiveItemId(&id));
    EXPECT_EQ(idOf(7), id);

    // An entry the application refuses is not taken either.
    Holder<FakeEntry> stranger = makeEntry(u"stranger", 9);
    EXPECT_EQ(E_INVALIDARG, run_->setCurrentComponent(stranger.get()));
    ASSERT_EQ(S_OK, run_->getCurrentComponent(entry.put()));
    EXPECT_EQ(large_.get(), entry.get());

    // Clearing the active item clears both.
    ASSERT_EQ(S_OK, run_->setActiveItem(nullptr));
    EXPECT_EQ(E_FAIL, run_->getActiveItem(item.put()));
    ASSERT_EQ(S_OK, context->getActiveItemId(&id));
    EXPECT_EQ(GUID{}, id);
}

TEST_F(RunComponentListTest, TheRunsSelectionIsItsOwnAndItsHighlightTheApplications)
{
    Holder<ISelectionHolder> user;
    ASSERT_EQ(S_OK, context->GetSelectionHolder(user.put()));
    Holder<IComponentItem> usersChoice = makeItem(1, u"user");
    ASSERT_EQ(S_OK, user->Set(usersChoice.get()));

    Holder<ISelectionHolder> own;
    ASSERT_EQ(S_OK, run_->getSelectionHolder(own.put()));
    ASSERT_TRUE(own);
    EXPECT_NE(user.get(), own.get());
    Holder<IComponentItem> stepsChoice = makeItem(2, u"step");
    ASSERT_EQ(S_OK, own->Set(stepsChoice.get()));
    Holder<IUnknown> held;
    ASSERT_EQ(S_OK, user->Get(held.put()));
    EXPECT_EQ(static_cast<IUnknown*>(usersChoice.get()), held.get());

    // The services a run hands its steps carry the run as list and as
    // selection provider; the provider's selection is the run's, its
    // highlight the application's.
    const AppServices services = runServices(AppServices(context), run_.get());
    EXPECT_EQ(run_.get(), services.components.get());
    ASSERT_TRUE(services.selection);
    Holder<ISelectionHolder> provided;
    ASSERT_EQ(S_OK, services.selection->GetSelectionHolder(provided.put()));
    EXPECT_EQ(own.get(), provided.get());
    Holder<IHighlightHolder> highlight;
    Holder<IHighlightHolder> usersHighlight;
    ASSERT_EQ(S_OK, services.selection->GetHighlightHolder(highlight.put()));
    ASSERT_EQ(S_OK, context->GetHighlightHolder(usersHighlight.put()));
    EXPECT_EQ(usersHighlight.get(), highlight.get());

    // The list interface is answered with the store's identity.
    Holder<IComponentList> list;
    ASSERT_EQ(S_OK, run_.queryTo(list));
    EXPECT_EQ(static_cast<IComponentList*>(run_.get()), list.get());
}

TEST_F(RunComponentListTest, WithoutTheApplicationsListNoRunListIsMade)
{
    AppServices services(context);
    services.components.reset();
    Holder<IComponentStore> made;
    EXPECT_EQ(E_INVALIDARG, createRunComponentList(made.put(), services));
    EXPECT_FALSE(made);
    EXPECT_EQ(E_POINTER, createRunComponentList(nullptr, AppServices(context)));
    // Without a selection provider the highlight is missing, the run's own
    // selection is not.
    services = AppServices(context);
    services.selection.reset();
    ASSERT_EQ(S_OK, createRunComponentList(made.put(), services));
    const AppServices run = runServices(services, made.get());
    Holder<IHighlightHolder> highlight;
    EXPECT_EQ(E_FAIL, run.selection->GetHighlightHolder(highlight.put()));
    Holder<ISelectionHolder> own;
    EXPECT_EQ(S_OK, run.selection->GetSelectionHolder(own.put()));
}

TEST_F(RunComponentListTest, APerComponentJobMakesEachComponentCurrentOnTheRunList)
{
    const GUID latest{4, 4, 4, {4}};
    for (FakeEntry* entry : {small_.get(), large_.get()}) {
        Holder<IComponent> component;
        ASSERT_EQ(S_OK, entry->getComponent(component.put()));
        static_cast<FakeComponent*>(component.get())->runId = latest;
    }
    context->runState().lastAlignmentRunId = latest;

    // The inner task runs on the job's thread and reads the run's current
    // component; it is appended there only.
    std::vector<IComponentEntry*> seen;
    IComponentStore* list = run_.get();
    Holder<context_testing::LambdaTask> inner = context_testing::makeTask([&] {
        Holder<IComponentEntry> entry;
        if (SUCCEEDED(list->getCurrentComponent(entry.put())))
            seen.push_back(entry.get());
    });
    IComponentStore* slot = run_.get();
    slot->AddRef();
    Holder<IUndoableCommand> job;
    ASSERT_EQ(S_OK, createPerComponentJobWithMode(job.put(), inner.get(), kJobEveryComponent, &slot,
                                                  runServices(AppServices(context), run_.get())));
    std::atomic<bool> done{false};
    HRESULT result = E_FAIL;
    std::thread worker([&] {
        result = job->Invoke(0, nullptr);
        done.store(true);
    });
    // The job waits for the main queue between its passes.
    const bool finished = testing_support::waitUntil([&] {
        (void)context->pumpApplication();
        return done.load();
    });
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(S_OK, result);
    // From the end of the list: the later component first.
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(large_.get(), seen[0]);
    EXPECT_EQ(small_.get(), seen[1]);
    EXPECT_EQ(0, context->currentComponentIndex());
    context->runState().lastAlignmentRunId = GUID{};
}

TEST_F(RunComponentListTest, TheSuspendTaskHoldsTheMainQueueUntilItsPartnerRuns)
{
    int ran = 0;
    Holder<context_testing::LambdaTask> task = context_testing::makeTask([&] { ++ran; });
    Holder<ITask> suspend;
    Holder<ITask> resume;
    ASSERT_EQ(S_OK, createMainQueueSuspendTask(suspend.put(), context, true));
    ASSERT_EQ(S_OK, createMainQueueSuspendTask(resume.put(), context, false));
    Holder<ITask> unmade;
    EXPECT_EQ(E_INVALIDARG, createMainQueueSuspendTask(unmade.put(), nullptr, false));

    ASSERT_EQ(S_OK, suspend->Invoke(0, nullptr));
    ASSERT_EQ(S_OK, suspend->Invoke(0, nullptr));
    ASSERT_EQ(S_OK, context->postMainTask(task.get()));
    (void)context->pumpApplication();
    EXPECT_EQ(0, ran);
    // Raised twice, lowered once: still held.
    ASSERT_EQ(S_OK, resume->Invoke(0, nullptr));
    (void)context->pumpApplication();
    EXPECT_EQ(0, ran);
    ASSERT_EQ(S_OK, resume->Invoke(0, nullptr));
    (void)context->pumpApplication();
    EXPECT_EQ(1, ran);
}

} // namespace
} // namespace vm
