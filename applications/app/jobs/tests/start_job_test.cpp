// The one-click reconstruction's job as a recording builder sees it: the
// layout for every colouring mode and component selector, the detail and
// preset choices, the region step, the run component list every step
// gets, a failure at any point dropping the whole job, and the job posted
// to the processing queue.
#include "applications/app/jobs/start_job.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/run_component_list.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/jobs/common/select_scene_command.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace vm {
namespace {

// Every object the builder made and has not yet freed.
std::atomic<int> gLiveObjects{0};

// A step that does no work: it keeps what it was built with, so a test can read the layout back.
// The list and provider are held by reference, which lets a test compare their pointers with the
// run's own long after the builder returned.
class RecordingTask final : public ComObject<RecordingTask, ITask> {
public:
    RecordingTask(StartStep step, std::int32_t preset, const AppServices& run)
        : step(step), preset(preset), list(run.components), provider(run.selection)
    {
        // Counted here and uncounted in the destructor, so gLiveObjects returns to 0 only once the
        // last reference to each recording object is gone; a reference kept by mistake shows up as
        // a count above 0.
        ++gLiveObjects;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return S_OK; }

    StartStep step;
    std::int32_t preset;
    Holder<IComponentStore> list;
    Holder<ISelectionProvider> provider;

private:
    // Private, so a recording object cannot live on the stack or be deleted directly; the
    // befriended base destroys it when its references run out.
    ~RecordingTask() override { --gLiveObjects; }
    friend class ComObject<RecordingTask, ITask>;
};

// One class plays all three jobs of the layout. The outer and inner jobs fill `steps`; the
// per-component job fills `inner`, `mode` and `list` instead and leaves `steps` empty.
class RecordingJob final : public UndoableCommandObject<RecordingJob> {
public:
    struct Step {
        Holder<ITask> task;
        float weight;
    };
    explicit RecordingJob(std::uint32_t code) : code(code) { ++gLiveObjects; }
    // Running the job does not run its steps. It raises `ran`, which is enough to prove that the
    // job reached the queue and was invoked.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        ran.store(true);
        return S_OK;
    }
    HRESULT Undo() override { return S_FALSE; }
    HRESULT Redo() override { return S_FALSE; }
    HRESULT GetName(IString** out) override { return createStaticString(out, u"RecordingJob"); }

    std::uint32_t code;
    // Each entry holds a reference to its task, so releasing the outer job frees the whole tree
    // below it. The live-object checks rely on that.
    std::vector<Step> steps;
    // Besides a job: the per-component job's inner job, mode and list.
    Holder<IUndoableCommand> inner;
    std::uint32_t mode = 0;
    Holder<IComponentStore> list;
    // Atomic because the processing queue sets it while the test's thread polls it.
    std::atomic<bool> ran{false};

private:
    ~RecordingJob() override { --gLiveObjects; }
    // Friendship is not inherited, so befriending UndoableCommandObject would not open the private
    // destructor to ComObject.
    friend class ComObject<RecordingJob, IUndoableCommand>;
};

// Makes recording objects; the call numbered `failAt` (from 1) fails.
class RecordingBuilder final : public StartJobBuilder {
public:
    // The call is counted before anything is made, so a failing call creates no object and leaves
    // `out` untouched. The other builder methods keep the same order.
    HRESULT createJob(std::uint32_t code, IUndoableCommand** out) override
    {
        VM_RETURN_IF_FAILED(nextCall());
        // The caller's reference is a separate one, taken by the temporary Holder and handed over
        // by detach; this local one is dropped on return. A kept job has a further reference in
        // `jobs`.
        Holder<RecordingJob> job(new RecordingJob(code));
        if (keepJobs)
            jobs.push_back(job);
        *out = Holder<IUndoableCommand>(job.get()).detach();
        return S_OK;
    }
    HRESULT createStep(StartStep step, std::int32_t preset, const AppServices& run, ITask** out) override
    {
        VM_RETURN_IF_FAILED(nextCall());
        *out = Holder<ITask>(new RecordingTask(step, preset, run)).detach();
        return S_OK;
    }
    HRESULT createPerComponentJob(IUndoableCommand* inner, std::uint32_t mode, const AppServices& run,
                                  IUndoableCommand** out) override
    {
        VM_RETURN_IF_FAILED(nextCall());
        // The code differs from the 0x50FF and 0 that the layout check expects of the outer and
        // inner jobs, so a mix-up is noticed. This job is not added to `jobs` even when keepJobs
        // is set, which is why that list ends up with two entries, not three.
        Holder<RecordingJob> job(new RecordingJob(0xFFFFFFFFu));
        job->inner = Holder<IUndoableCommand>(inner);
        job->mode = mode;
        job->list = run.components;
        *out = Holder<IUndoableCommand>(job.get()).detach();
        return S_OK;
    }
    HRESULT addStep(IUndoableCommand* job, ITask* task, float weight) override
    {
        VM_RETURN_IF_FAILED(nextCall());
        // The cast is unchecked and holds because the jobs handed in were made by this same
        // builder. The step is stored with its own reference, so the caller may release the task
        // afterwards.
        static_cast<RecordingJob*>(job)->steps.push_back({Holder<ITask>(task), weight});
        return S_OK;
    }

    // 0 means no failure: the counter is raised before it is compared, so the first call already
    // sees 1.
    int failAt = 0;
    // Includes the failing call. After a run without failure it is the number of places where a
    // build can fail, which the failure test uses as its upper bound.
    int calls = 0;
    // The jobs made, in order, when kept.
    bool keepJobs = false;
    // Keeping jobs here holds them alive after their other owners let go, so a test that expects
    // gLiveObjects to reach 0 must leave keepJobs off.
    std::vector<Holder<RecordingJob>> jobs;

private:
    // Exactly one call fails. With failAt 3, calls 1 and 2 succeed, call 3 gives E_OUTOFMEMORY,
    // and a fourth would succeed again, so a builder that carried on after an error would be
    // caught by its result.
    HRESULT nextCall() { return ++calls == failAt ? E_OUTOFMEMORY : S_OK; }
};

// Gives null for a task of the other kind as well as for null, so the tests check the result
// before they use it. That check also proves whether a job or a plain step sits at a given place.
RecordingJob* jobOf(ITask* task) { return dynamic_cast<RecordingJob*>(task); }
RecordingTask* stepOf(ITask* task) { return dynamic_cast<RecordingTask*>(task); }

// One step of the inner job as the test expects it.
struct Expected {
    StartStep step;
    float weight;
};

// Runs against a real application context, so settings and component lists are the application's
// own; the steps are replaced through the builder passed to each call.
class StartJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), {}));
        // A borrowed pointer to the concrete class for the calls the interface lacks. It stays
        // valid because holder_ keeps the object alive until the fixture is destroyed, which is
        // after TearDown.
        context_ = static_cast<ApplicationContext*>(holder_.get());
    }
    void TearDown() override { context_->shutdownApplicationContext(); }

    // Checks the layout built for `settings`: the outer job, its alignment
    // and per-component steps, and the inner job's steps.
    void expectLayout(const StartSettings& settings, std::int32_t preset, const std::vector<Expected>& inner,
                      const std::string& name)
    {
        // A fatal assertion in this helper leaves the helper, not the calling test, so the
        // remaining cases still run; `name` tells which one failed. Builder and job are local, so
        // every object is released on return.
        RecordingBuilder builder;
        Holder<IUndoableCommand> made;
        ASSERT_EQ(S_OK, buildStartJob(made.put(), settings, AppServices(context_), builder)) << name;
        RecordingJob* outer = jobOf(made.get());
        ASSERT_NE(nullptr, outer) << name;
        EXPECT_EQ(0x50FFu, outer->code) << name;
        ASSERT_EQ(2u, outer->steps.size()) << name;
        RecordingTask* align = stepOf(outer->steps[0].task.get());
        ASSERT_NE(nullptr, align) << name;
        EXPECT_EQ(StartStep::Alignment, align->step) << name;
        // The preset is checked on the alignment step alone; those given to the inner steps are
        // not compared.
        EXPECT_EQ(preset, align->preset) << name;
        EXPECT_EQ(0.3f, outer->steps[0].weight) << name;
        RecordingJob* perComponent = jobOf(outer->steps[1].task.get());
        ASSERT_NE(nullptr, perComponent) << name;
        EXPECT_EQ(0.7f, outer->steps[1].weight) << name;
        EXPECT_EQ(settings.selector, perComponent->mode) << name;
        RecordingJob* innerJob = jobOf(perComponent->inner.get());
        ASSERT_NE(nullptr, innerJob) << name;
        // The inner job opens no progress phase of its own.
        EXPECT_EQ(0u, innerJob->code) << name;
        // Fatal, because the loop below indexes the job's steps by the expected count.
        ASSERT_EQ(inner.size(), innerJob->steps.size()) << name;
        for (std::size_t i = 0; i < inner.size(); ++i) {
            RecordingTask* step = stepOf(innerJob->steps[i].task.get());
            ASSERT_NE(nullptr, step) << name << " step " << i;
            EXPECT_EQ(inner[i].step, step->step) << name << " step " << i;
            // Exact: the weights are the float sums the job keeps.
            EXPECT_EQ(inner[i].weight, innerJob->steps[i].weight) << name << " step " << i;
        }
    }

    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
};

TEST_F(StartJobTest, EveryColouringModeAndSelectorHasItsLayout)
{
    // The model step gets what the others leave: 0.99 alone, 0.7425 beside one colouring or
    // texturing step, 0.495 beside both. The second share is subtracted on its own rather than as
    // 0.495, since the weights are compared exactly and another order of float operations could
    // round differently.
    const float none = 0.99f;
    const float one = 0.99f - 0.2475f;
    const float both = 0.99f - 0.2475f - 0.2475f;
    // Indexed by colouringMode: 0 adds no step after the model, 1 vertex colouring, 2 texturing, 3
    // both.
    const std::vector<Expected> byColouring[4] = {
        {{StartStep::Region, 0.01f}, {StartStep::NormalModel, none}},
        {{StartStep::Region, 0.01f}, {StartStep::NormalModel, one}, {StartStep::VertexColouring, 0.2475f}},
        {{StartStep::Region, 0.01f}, {StartStep::NormalModel, one}, {StartStep::Texturing, 0.2475f}},
        // Colouring before texturing.
        {{StartStep::Region, 0.01f},
         {StartStep::NormalModel, both},
         {StartStep::VertexColouring, 0.2475f},
         {StartStep::Texturing, 0.2475f}},
    };
    for (std::uint32_t colouring = 0; colouring < 4; ++colouring)
        for (std::uint32_t selector = 0; selector < 4; ++selector) {
            // Made anew for each pair, so the other fields keep their defaults: a region step, the
            // normal model and alignment preset 0. The selector changes no step; it reappears as
            // the per-component job's mode.
            StartSettings settings;
            settings.colouringMode = colouring;
            settings.selector = selector;
            expectLayout(settings, 0, byColouring[colouring],
                         "colouring " + std::to_string(colouring) + ", selector " + std::to_string(selector));
        }
    // Compared with a tolerance because the sum of rounded floats need not be exactly 1: 0.01 +
    // 0.495 + 0.2475 + 0.2475.
    EXPECT_FLOAT_EQ(1.0f, 0.01f + both + 0.2475f + 0.2475f);
    EXPECT_EQ(0, gLiveObjects.load());
}

TEST_F(StartJobTest, DetailPresetAndRegionChoices)
{
    struct Case {
        const char* name;
        // The braces below fill alignMode, boxStyle, recMode, colouringMode and selector in that
        // order. So {0, 1, 1, 2, 1} means box style 1, the normal model and texturing, for
        // selector 1.
        StartSettings settings;
        std::int32_t preset;
        std::vector<Expected> inner;
    };
    const float one = 0.99f - 0.2475f;
    // Only box style 0 adds the region step; 1 and 5 both leave it out. Its 0.01 is not handed to
    // the model then, so those inner weights add up to 0.99. For the model, recMode 0 is the
    // preview and 2 the high detail, while 7 falls back to normal.
    const Case cases[] = {
        {"defaults",
         {},
         0,
         {{StartStep::Region, 0.01f}, {StartStep::NormalModel, one}, {StartStep::VertexColouring, 0.2475f}}},
        {"preview", {0, 0, 0, 0, 1}, 0, {{StartStep::Region, 0.01f}, {StartStep::PreviewModel, 0.99f}}},
        {"high", {0, 0, 2, 0, 1}, 0, {{StartStep::Region, 0.01f}, {StartStep::HighDetailModel, 0.99f}}},
        {"mode 7 is normal", {0, 0, 7, 0, 1}, 0, {{StartStep::Region, 0.01f}, {StartStep::NormalModel, 0.99f}}},
        {"draft alignment", {1, 0, 1, 0, 1}, 1, {{StartStep::Region, 0.01f}, {StartStep::NormalModel, 0.99f}}},
        // The component keeps the region it has.
        {"unrestricted", {0, 1, 1, 2, 1}, 0, {{StartStep::NormalModel, one}, {StartStep::Texturing, 0.2475f}}},
        {"any other box style", {0, 5, 1, 0, 1}, 0, {{StartStep::NormalModel, 0.99f}}},
    };
    for (const Case& c : cases)
        expectLayout(c.settings, c.preset, c.inner, c.name);
}

TEST_F(StartJobTest, TheSettingsAreReadWithTheirDefaults)
{
    const StartSettings defaults = readStartSettings(nullptr);
    EXPECT_EQ(0u, defaults.alignMode);
    EXPECT_EQ(0u, defaults.boxStyle);
    EXPECT_EQ(1u, defaults.recMode);
    EXPECT_EQ(1u, defaults.colouringMode);
    EXPECT_EQ(1u, defaults.selector);
    IPropertySet* store = context_->userSettings();
    ASSERT_NE(nullptr, store);
    // The store exists but none of the keys has been written. The two fields checked default to 1,
    // so a missing key read as 0 would show; for recMode it would select the preview model.
    const StartSettings empty = readStartSettings(store);
    EXPECT_EQ(1u, empty.recMode);
    EXPECT_EQ(1u, empty.selector);
    // Each value written differs from that field's default (1 for 0, 1 for 0, 2 for 1, 3 for 1, 0
    // for 1), so a key that is not read cannot pass unnoticed.
    ASSERT_EQ(S_OK, store->SetUInt32(u"StartAlignMode", 1));
    ASSERT_EQ(S_OK, store->SetUInt32(u"StartRecBoxStyle", 1));
    ASSERT_EQ(S_OK, store->SetUInt32(u"StartRecMode", 2));
    ASSERT_EQ(S_OK, store->SetUInt32(u"StartColoringMode", 3));
    ASSERT_EQ(S_OK, store->SetUInt32(u"StartRecSelector", 0));
    const StartSettings read = readStartSettings(store);
    EXPECT_EQ(1u, read.alignMode);
    EXPECT_EQ(1u, read.boxStyle);
    EXPECT_EQ(2u, read.recMode);
    EXPECT_EQ(3u, read.colouringMode);
    EXPECT_EQ(0u, read.selector);
}

TEST_F(StartJobTest, AFailureAnywhereDropsTheWholeJob)
{
    StartSettings settings;
    // The longest layout, for the most failure points: two jobs, five steps, the per-component job
    // and six addStep calls make at least 14 builder calls.
    settings.colouringMode = 3;
    RecordingBuilder counting;
    Holder<IUndoableCommand> made;
    ASSERT_EQ(S_OK, buildStartJob(made.put(), settings, AppServices(context_), counting));
    // The finished job must go before the count is taken; the loop needs a baseline of 0 to blame
    // a leftover object on its own iteration.
    made.reset();
    ASSERT_EQ(0, gLiveObjects.load());
    // Fails each builder call in turn, with a new builder every time so that the call count starts
    // from 0. The builder's own error code has to come back, not a general one.
    for (int failAt = 1; failAt <= counting.calls; ++failAt) {
        RecordingBuilder builder;
        builder.failAt = failAt;
        Holder<IUndoableCommand> job;
        EXPECT_EQ(E_OUTOFMEMORY, buildStartJob(job.put(), settings, AppServices(context_), builder)) << failAt;
        EXPECT_FALSE(job) << failAt;
        // Nothing built before the failure outlives it.
        EXPECT_EQ(0, gLiveObjects.load()) << failAt;
    }
    EXPECT_EQ(E_POINTER, buildStartJob(nullptr, settings, AppServices(context_), counting));
}

TEST_F(StartJobTest, TheCommandHandsEveryStepOneRunListAndPostsTheJob)
{
    IPropertySet* store = context_->userSettings();
    ASSERT_NE(nullptr, store);
    ASSERT_EQ(S_OK, store->SetUInt32(u"StartColoringMode", 3));
    // Not the default of 1, so finding 2 as the per-component job's mode proves that the command
    // read the stored settings.
    ASSERT_EQ(S_OK, store->SetUInt32(u"StartRecSelector", 2));
    RecordingBuilder builder;
    // startReconstruction gives no job back, so the kept references are the test's way to reach
    // it, and they hold it alive after the queue is done with it.
    builder.keepJobs = true;
    ASSERT_EQ(S_OK, startReconstruction(AppServices(context_), builder));
    // The outer job first, then the inner one.
    ASSERT_EQ(2u, builder.jobs.size());
    RecordingJob* outer = builder.jobs[0].get();
    // The job runs on the processing queue some time after the call returns, so its start has to
    // be waited for.
    ASSERT_TRUE(testing_support::waitUntil([&] { return outer->ran.load(); }));

    ASSERT_EQ(2u, outer->steps.size());
    RecordingJob* perComponent = jobOf(outer->steps[1].task.get());
    ASSERT_NE(nullptr, perComponent);
    EXPECT_EQ(2u, perComponent->mode);
    IComponentStore* run = perComponent->list.get();
    ASSERT_NE(nullptr, run);
    // The run works on a component list of its own, not on the application's component store.
    EXPECT_NE(AppServices(context_).components.get(), run);
    // The alignment step from the outer job and the four inner steps of colouring mode 3 make the
    // five expected below.
    std::vector<RecordingTask*> steps{stepOf(outer->steps[0].task.get())};
    for (const RecordingJob::Step& step : builder.jobs[1]->steps)
        steps.push_back(stepOf(step.task.get()));
    ASSERT_EQ(5u, steps.size());
    Holder<ISelectionProvider> provider;
    // The run list answers for the selection too. Comparing each step's provider with this one
    // shows that a step sees the run's current component, not the application's.
    ASSERT_EQ(S_OK, Holder<IComponentStore>(run).queryTo(provider));
    for (RecordingTask* step : steps) {
        ASSERT_NE(nullptr, step);
        EXPECT_EQ(run, step->list.get());
        EXPECT_EQ(provider.get(), step->provider.get());
    }

    // Without the settings nothing is built or posted.
    AppServices partial(context_);
    // Drops the settings from this copy of the services; the context keeps its own. As keepJobs is
    // still on, an unchanged count of two jobs shows that the refusal came before any job was
    // made.
    partial.settings.reset();
    EXPECT_EQ(E_UNEXPECTED, startReconstruction(partial, builder));
    EXPECT_EQ(2u, builder.jobs.size());
}

TEST_F(StartJobTest, AStepMakingAComponentCurrentClearsTheScenesFormerOne)
{
    // The user's component shows in the scene; the run's alignment makes
    // its own current through the run list.
    Holder<testing_support::FakeEntry> users = testing_support::makeEntry(u"users", 2);
    // Added second, so its index in the application is 1 and that of the user's component is 0.
    // The check of the current index below rests on this order.
    Holder<testing_support::FakeEntry> runs = testing_support::makeEntry(u"runs", 5);
    ASSERT_EQ(S_OK, context_->addComponent(users.get(), -1));
    ASSERT_EQ(S_OK, context_->addComponent(runs.get(), -1));
    ASSERT_EQ(S_OK, context_->setCurrentComponent(users.get()));
    Holder<IComponentStore> list;
    ASSERT_EQ(S_OK, createRunComponentList(list.put(), AppServices(context_)));
    ASSERT_TRUE(
        SUCCEEDED(makeComponentCurrent(runServices(AppServices(context_), list.get()), runs.get(), nullptr, true)));
    // Looks for a call anywhere in an entry's record; the order of the clear and the build is not
    // tested.
    const auto has = [](const std::vector<std::string>& calls, const char* call) {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    };
    EXPECT_TRUE(has(users->calls, "clear"));
    EXPECT_TRUE(has(runs->calls, "build"));
    // The change went through the run list, yet the application's own index has followed it, from
    // 0 to 1. The run list must then name the same entry.
    EXPECT_EQ(1, context_->currentComponentIndex());
    Holder<IComponentEntry> current;
    ASSERT_EQ(S_OK, list->getCurrentComponent(current.put()));
    EXPECT_EQ(runs.get(), current.get());
}

} // namespace
} // namespace vm
