// The per-component job made over a component list handed in a slot.
#include "applications/app/context/per_component_job.h"

#include "applications/app/context/tests/context_fixture.h"
#include "applications/app/context/tests/context_test_support.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using PerComponentJobTest = context_testing::ContextFixture;

// The object's count, read by taking a reference and giving it back.
std::uint32_t references(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

// Runs one call for each way it can end and measures the reference counts before and after. The
// caller gives up the slot's reference even when no job is made.
TEST_F(PerComponentJobTest, TheSlotFormOfThePerComponentJobTakesOverTheSlotOnEveryPath)
{
    start();
    const AppServices services(context);
    IComponentStore* store = services.components.get();
    ASSERT_NE(nullptr, store);
    Holder<context_testing::LambdaTask> inner = context_testing::makeTask();
    // Taken after the test's own references exist, so an equal count later means that nothing was
    // kept or given back too often.
    const std::uint32_t storeBase = references(store);
    const std::uint32_t innerBase = references(inner.get());
    struct Case {
        const char* name;
        bool withOut;
        bool withInner;
        std::uint32_t mode;
        bool filledSlot;
        HRESULT result;
    };
    // Each failing row has one thing wrong, so its code can be traced to that argument: 4 is not
    // an accepted mode, and the missing output is reported as E_POINTER.
    const Case cases[] = {
        {"made", true, true, kJobLargestComponent, true, S_OK},
        {"null out", false, true, kJobLargestComponent, true, E_POINTER},
        {"bad mode", true, true, 4, true, E_INVALIDARG},
        {"no inner task", true, false, kJobEveryComponent, true, E_INVALIDARG},
        // The services' own list does not stand in for the slot's.
        {"empty slot", true, true, kJobEveryComponent, false, E_UNEXPECTED},
    };
    for (const Case& c : cases) {
        IComponentStore* slot = nullptr;
        if (c.filledSlot) {
            // The reference the call is to take over. Without it, the release would come out of
            // the services' own count.
            store->AddRef();
            slot = store;
        }
        Holder<IUndoableCommand> job;
        EXPECT_EQ(c.result, createPerComponentJobWithMode(c.withOut ? job.put() : nullptr,
                                                          c.withInner ? inner.get() : nullptr, c.mode, &slot, services))
            << c.name;
        // The slot is emptied on failure too, so a caller must not release it afterwards.
        EXPECT_EQ(nullptr, slot) << c.name;
        EXPECT_EQ(c.result == S_OK, job != nullptr) << c.name;
        // A job that was made holds both objects, so it has to go before the counts are compared.
        job.reset();
        // No job left behind holding the list or the inner task.
        EXPECT_EQ(storeBase, references(store)) << c.name;
        EXPECT_EQ(innerBase, references(inner.get())) << c.name;
    }
    // With no slot at all, E_UNEXPECTED wins over the E_POINTER that the null output would
    // otherwise give.
    EXPECT_EQ(E_UNEXPECTED, createPerComponentJobWithMode(nullptr, inner.get(), 0, nullptr, services));
}

// The mode shows when the job runs: the single-component mode finds two candidates, returns
// S_FALSE and does not start the inner task.
TEST_F(PerComponentJobTest, TheSlotFormOfThePerComponentJobKeepsItsMode)
{
    start();
    // Two components of the latest run: a job for the only one finds none.
    const GUID latest{9, 9, 9, {9}};
    for (const char16_t* name : {u"a", u"b"}) {
        Holder<testing_support::FakeEntry> entry = testing_support::makeEntry(name, 3);
        Holder<IComponent> component;
        ASSERT_EQ(S_OK, entry->getComponent(component.put()));
        // Both components carry the run id that is made the latest one below, so neither is the
        // only match.
        static_cast<testing_support::FakeComponent*>(component.get())->runId = latest;
        ASSERT_EQ(S_OK, context->addComponent(entry.get(), -1));
    }
    context->runState().lastAlignmentRunId = latest;
    const AppServices services(context);
    IComponentStore* slot = services.components.get();
    // The slot needs a reference of its own, since the call takes it over.
    slot->AddRef();
    Holder<context_testing::LambdaTask> inner = context_testing::makeTask();
    Holder<IUndoableCommand> job;
    ASSERT_EQ(S_OK, createPerComponentJobWithMode(job.put(), inner.get(), kJobSingleComponent, &slot, services));
    EXPECT_EQ(S_FALSE, job->Invoke(0, nullptr));
    EXPECT_EQ(0, inner->runs.load());
    // The run state belongs to the context, so the id is set back before the test ends.
    context->runState().lastAlignmentRunId = GUID{};
}

} // namespace
} // namespace vm
