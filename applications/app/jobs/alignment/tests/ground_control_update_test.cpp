// The draft update of ground control over the jobs' headless context: the
// run it picks, the list it hands the front end and always clears, the
// main-thread announcements and marks, the failures that post nothing, and
// a component removed while the step is being prepared.
#include "applications/app/jobs/alignment/ground_control_update.h"

#include "applications/app/jobs/testing/jobs_test_fixture.h"

#include <vector>

namespace vm {
namespace jobs_testing {
namespace {

using testing_support::FakeEntry;
using testing_support::idOf;
using testing_support::ListenerProbe;

// Calls the task's Invoke directly and then pumps the main queue, so that each test can look at
// the state between the two phases. The fake front end records the sizes its component list was
// given, the lists it realigned and the settings it received, and the listener collects the
// announced indices. Tests add components first, because addComponents also clears the modified
// bits that are checked afterwards.
class GroundControlUpdateTest : public JobsTest {
protected:
    void SetUp() override
    {
        // The base comes first: the lines below use the context_ it sets up.
        JobsTest::SetUp();
        ASSERT_EQ(S_OK, createControlPointStore(store_.put()));
        // Keeps the document root and swaps in a store the fixture holds itself, so that
        // storeModified() watches the one the task marks.
        ASSERT_EQ(S_OK, context_->setDocument(context_->documentRoot(), store_.get()));
        ASSERT_EQ(S_OK, context_->addAppEventListener(listener_.get()));
        // The event data points to the component's index; the number is copied at once, so nothing
        // depends on how long the pointer stays valid.
        listener_->onEvent = [this](std::uint32_t code, void* data) {
            if (code == kDraftUpdateComponentChanged && data)
                announced_.push_back(*static_cast<const std::uint32_t*>(data));
        };
    }
    void TearDown() override
    {
        (void)context_->removeAppEventListener(listener_.get());
        // The base goes last, since the listener is removed through context_ and its callback
        // captures this fixture.
        JobsTest::TearDown();
    }

    // Entries of the given runs (0: no run), in list order.
    void addComponents(const std::vector<std::uint32_t>& runs)
    {
        for (std::uint32_t run : runs) {
            Holder<FakeEntry> entry = makeEntry(u"c", 2, static_cast<std::uint32_t>(entries_.size()));
            // An all-zero GUID stands for "no run", which the search for the latest run passes
            // over.
            componentOf(entry.get())->runId = run ? idOf(run) : GUID{};
            ASSERT_EQ(S_OK, context_->addComponent(entry.get(), -1));
            entries_.push_back(entry);
        }
        // The additions are settled before both modified bits are cleared; otherwise a bit set by
        // adding could pass for one set by the task.
        pump();
        (void)context_->markProjectModified(false);
        (void)context_->controlPointStore()->setModified(false);
    }
    // The returned pointer is not owned: the local holder is released on return, so it is good
    // only while the entry or another holder keeps the component.
    static FakeComponent* componentOf(FakeEntry* entry)
    {
        Holder<IComponent> component;
        EXPECT_EQ(S_OK, entry->getComponent(component.put()));
        return static_cast<FakeComponent*>(component.get());
    }
    // Plain pointers, so that lists are compared by object identity and order.
    std::vector<IComponent*> componentsOf(std::vector<std::size_t> indices)
    {
        std::vector<IComponent*> out;
        for (std::size_t i : indices)
            out.push_back(componentOf(entries_[i].get()));
        return out;
    }
    static std::vector<IComponent*> raw(const std::vector<Holder<IComponent>>& list)
    {
        std::vector<IComponent*> out;
        for (const auto& c : list)
            out.push_back(c.get());
        return out;
    }
    Holder<ITask> task()
    {
        Holder<ITask> made;
        EXPECT_EQ(S_OK, createGroundControlDraftUpdateTask(made.put(), context_));
        return made;
    }
    bool storeModified() { return store_->isModified(); }

    Holder<IControlPointStoreData> store_;
    Holder<ListenerProbe> listener_{new ListenerProbe};
    std::vector<std::uint32_t> announced_;
    std::vector<Holder<FakeEntry>> entries_;
};

TEST_F(GroundControlUpdateTest, UpdatesOnlyTheLatestRunsComponentsAndAnnouncesThemOnTheMainQueue)
{
    // Walking back from the end, run 2 is the first non-zero id.
    addComponents({1, 2, 1, 2, 0});
    Holder<ITask> update = task();
    ASSERT_EQ(S_OK, update->Invoke(0, nullptr));
    ASSERT_EQ(1u, frontEnd_->realigned.size());
    // Index 4 has no run and is passed over, index 3 gives run 2, and index 1 shares it; run 1 at
    // indices 0 and 2 is left alone.
    EXPECT_EQ(componentsOf({1, 3}), raw(frontEnd_->realigned[0]));
    EXPECT_EQ((std::vector<std::uint64_t>{2, 0}), frontEnd_->slotCounts) << "the list is cleared after the step";
    ASSERT_TRUE(frontEnd_->alignSettings);
    // The very settings object of the context is handed over, not an equal one.
    EXPECT_EQ(context_->userSettings(), frontEnd_->alignSettings.get());
    EXPECT_TRUE(announced_.empty()) << "nothing visible happens on the processing phase";
    EXPECT_FALSE(context_->isProjectModified());

    pump();
    EXPECT_EQ((std::vector<std::uint32_t>{1, 3}), announced_);
    // The marked components must be exactly the announced ones, so the others are checked for a
    // clear flag.
    for (std::size_t i = 0; i < entries_.size(); ++i)
        EXPECT_EQ(i == 1 || i == 3, componentOf(entries_[i].get())->modifiedFlag) << i;
    EXPECT_TRUE(storeModified());
    EXPECT_TRUE(context_->isProjectModified());
}

TEST_F(GroundControlUpdateTest, WithoutARunTheStepRunsOnAnEmptyList)
{
    addComponents({0, 0});
    ASSERT_EQ(S_OK, task()->Invoke(0, nullptr));
    ASSERT_EQ(1u, frontEnd_->realigned.size());
    EXPECT_TRUE(frontEnd_->realigned[0].empty());
    // One sizing to zero is recorded, where a run with two components records 2 and then 0.
    EXPECT_EQ((std::vector<std::uint64_t>{0}), frontEnd_->slotCounts);
    pump();
    EXPECT_TRUE(announced_.empty());
    // The project is marked even though no component was announced.
    EXPECT_TRUE(context_->isProjectModified());
}

TEST_F(GroundControlUpdateTest, AFailedStepOrSizingPostsNothingAndStillClearsTheList)
{
    addComponents({3, 3});
    frontEnd_->realignResult = E_FAIL;
    EXPECT_EQ(E_FAIL, task()->Invoke(0, nullptr));
    // Sized for two components, then cleared although the step failed.
    EXPECT_EQ((std::vector<std::uint64_t>{2, 0}), frontEnd_->slotCounts);

    frontEnd_->realignResult = S_OK;
    frontEnd_->resetResult = E_OUTOFMEMORY;
    EXPECT_EQ(E_OUTOFMEMORY, task()->Invoke(0, nullptr));
    // The one recorded list is from the first call above; the second call never reached the step.
    EXPECT_EQ(1u, frontEnd_->realigned.size()) << "a failed sizing stops before the step";
    // The clearing is attempted even after the sizing failed, which adds a second pair of 2 and 0.
    EXPECT_EQ((std::vector<std::uint64_t>{2, 0, 2, 0}), frontEnd_->slotCounts);

    // Pumped only now, so the checks below cover both failures.
    pump();
    EXPECT_TRUE(announced_.empty());
    EXPECT_FALSE(context_->isProjectModified());
    EXPECT_FALSE(storeModified());
}

TEST_F(GroundControlUpdateTest, AComponentRemovedWhileTheStepIsPreparedStaysInItsList)
{
    addComponents({5, 5, 5});
    // Keeps the component alive after its entry is gone, for the pointer comparison and the flag
    // check at the end.
    Holder<IComponent> removed(componentOf(entries_[0].get()));
    // Taken before the run, as the callback below shortens entries_.
    std::vector<IComponent*> expected = componentsOf({0, 1, 2});
    // The main thread removes the first component between the sizing and
    // the setting of the list.
    frontEnd_->onReset = [this](std::uint64_t n) {
        // The clearing call comes with n = 0 and is ignored; the count of 3 lets the removal
        // happen once only.
        if (n != 0 && context_->getComponentCount() == 3) {
            // Holds the entry while both the fixture's list and the context's list let go of it.
            Holder<IComponentEntry> first(entries_[0].get());
            entries_.erase(entries_.begin());
            EXPECT_EQ(S_OK, context_->removeComponentAt(0));
        }
    };
    ASSERT_EQ(S_OK, task()->Invoke(0, nullptr));
    ASSERT_EQ(1u, frontEnd_->realigned.size());
    // The front end still gets all three components, the removed one included.
    EXPECT_EQ(expected, raw(frontEnd_->realigned[0]));
    EXPECT_EQ(2, context_->getComponentCount());

    // Only the components still in the list are announced, by their index
    // now.
    pump();
    // The components once at 1 and 2 have moved to 0 and 1.
    EXPECT_EQ((std::vector<std::uint32_t>{0, 1}), announced_);
    // A component no longer in the list is not marked either, although it took part in the step.
    EXPECT_FALSE(static_cast<FakeComponent*>(removed.get())->modifiedFlag);
}

TEST_F(GroundControlUpdateTest, RefusesWithoutItsServices)
{
    Holder<ITask> made;
    EXPECT_EQ(E_POINTER, createGroundControlDraftUpdateTask(nullptr, context_));
    EXPECT_EQ(E_INVALIDARG, createGroundControlDraftUpdateTask(made.put(), AppServices{}));
    EXPECT_EQ(E_INVALIDARG, startGroundControlDraftUpdate(AppServices{}));
}

} // namespace
} // namespace jobs_testing
} // namespace vm
