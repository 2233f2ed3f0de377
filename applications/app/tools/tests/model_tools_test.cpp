// The simplify and smoothing tools behind their panels: the targets read
// from the settings, the button's checks and questions before a job is
// posted, the store followed when it is replaced, and the live counts.
#include "applications/app/jobs/testing/one_part_model.h"
#include "applications/document/model/tests/model_test_support.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/tools/simplify_tool.h"
#include "applications/app/tools/smoothing_tool.h"
#include "applications/core/tasks/task_executor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vm {
namespace {

constexpr std::int32_t kAnswerNo = 7;

// The context's queues, but the processing queue keeps what is posted to
// it instead of running it, so a test sees whether a job was posted.
class KeptProcessingQueue final : public testing::AppQueuesForwarder<KeptProcessingQueue> {
public:
    using AppQueuesForwarder::AppQueuesForwarder;
    // Nothing is passed on to the wrapped queue, and S_OK tells the poster that the post
    // succeeded, so a press carries on as it would with a running queue.
    HRESULT postProcessingTask(ITask* task) override
    {
        // Stored as a Holder and not as the bare pointer, so the job is still there when jobPosted
        // looks. It stays until TearDown clears the vector.
        posted.emplace_back(task);
        return S_OK;
    }

    std::vector<Holder<ITask>> posted;
};

class ModelToolsTest : public ::testing::Test {
protected:
    // The order matters: the settings come from a context that has started a project, and the
    // queue is swapped last because the wrapper is built around the queues the context supplied.
    void SetUp() override
    {
        ApplicationContext::Options options;
        options.ui = &ui_;
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        // Borrowed from holder_. It stays null when the creation above fails, which TearDown
        // checks for.
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
        settings_ = context_->userSettings();
        ASSERT_NE(nullptr, settings_);
        services_ = AppServices(context_);
        // Built before the next line replaces services_.queues, since it forwards to the queue
        // found there. kept_ keeps the concrete type so that the tests can read the posted vector.
        kept_ = Holder<KeptProcessingQueue>(new KeptProcessingQueue(services_.queues.get()));
        // The swap is made in the fixture's services_, so a tool must be initialised with
        // services_. Services taken afresh from context_ would bring the context's own queues, and
        // a posted job would not be kept.
        services_.queues = Holder<IAppQueues>(kept_.get());
    }
    // GoogleTest calls this even when an ASSERT in SetUp failed, so both pointers are tested
    // first. The jobs are dropped before the context they work with is shut down.
    void TearDown() override
    {
        // The kept jobs hold the services, and so this queue.
        if (kept_)
            kept_->posted.clear();
        if (context_) {
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
    }
    // A one-part model made the active item, with clean mark `mark`.
    void addActiveModel(std::uint32_t mark)
    {
        // A failed ASSERT in this helper returns from the helper alone; the calling test is marked
        // failed but continues.
        Holder<ComponentEntry> entry;
        ASSERT_EQ(S_OK,
                  testing::addOnePartModel(context_, makeGuid("2F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"), model_, &entry));
        ASSERT_EQ(S_OK, model_->setCleanMark(mark));
        Holder<IComponentItem> item;
        ASSERT_EQ(S_OK, entry->getModel(0, item.put()));
        ASSERT_EQ(S_OK, context_->setActiveItem(item.get()));
    }
    // Kept jobs are not removed between presses, so within a test this can only turn from false to
    // true. A check for false has to stand before the press that posts.
    bool jobPosted() { return !kept_->posted.empty(); }

    // The context is given this object's address. Being declared first, it is destroyed after
    // holder_ and the other members.
    HeadlessUiServices ui_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    IPropertySet* settings_ = nullptr;
    AppServices services_;
    Holder<KeptProcessingQueue> kept_;
    Holder<IModelDocument> model_;
};

TEST_F(ModelToolsTest, TheTargetsFollowTheSimplificationType)
{
    addActiveModel(2);
    struct Case {
        std::int32_t type;
        bool defaults;
        std::uint64_t absolute;
        double relative;
    };
    // Type 0 fills the absolute target and leaves the relative one 0, type 1 does the reverse, and
    // types 2 and 7 fill both. The relative setting is a percentage: 25 is read as 0.25. With both
    // keys removed the targets are 1000000 and 0.1.
    const Case cases[] = {
        {0, true, 1000000, 0.0}, {1, true, 0, 0.1},      {0, false, 5000, 0.0},
        {1, false, 0, 0.25},     {2, false, 5000, 0.25}, {7, false, 5000, 0.25},
    };
    // The store carries over from case to case, so each pass either removes both target keys or
    // writes both, and no case depends on what the one before it left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        if (c.defaults) {
            (void)settings_->Remove(u"mvsFltTargetTrisCountAbs");
            (void)settings_->Remove(u"mvsFltTargetTrisCountRel");
        } else {
            ASSERT_EQ(S_OK, settings_->SetInt32(u"mvsFltTargetTrisCountAbs", 5000));
            ASSERT_EQ(S_OK, settings_->SetInt32(u"mvsFltTargetTrisCountRel", 25));
        }
        ASSERT_EQ(S_OK, settings_->SetInt32(u"mvsFltSimplificationType", c.type));
        ModelSimplifyParams params{};
        ASSERT_EQ(S_OK, readSimplifyParams(settings_, model_.get(), &params));
        EXPECT_EQ(c.absolute, params.absolute);
        EXPECT_DOUBLE_EQ(c.relative, params.relative);
        EXPECT_EQ(0, params.preserveParts);
    }
    // The edge length is read in single precision; the parts flag as set.
    ASSERT_EQ(S_OK, settings_->SetDouble(u"mvsFltMinEdgeLength", 0.1));
    ASSERT_EQ(S_OK, settings_->SetBool(u"mvsFltPreserveParts", true));
    ModelSimplifyParams params{};
    ASSERT_EQ(S_OK, readSimplifyParams(settings_, model_.get(), &params));
    // 0.1f widened to double is about 0.1000000015, too far from 0.1 for EXPECT_DOUBLE_EQ, which
    // allows four units in the last place. Reading the setting in double precision would fail
    // here.
    EXPECT_DOUBLE_EQ(static_cast<double>(0.1f), params.edgeLengthLimit);
    EXPECT_EQ(1, params.preserveParts);
    EXPECT_EQ(E_INVALIDARG, readSimplifyParams(settings_, nullptr, &params));
}

// Both buttons without a model say so and post nothing; other rows and a
// row without a key do nothing at all.
TEST_F(ModelToolsTest, AButtonWithoutAModelSaysSoAndPostsNothing)
{
    SimplifyTool simplify;
    ASSERT_EQ(S_OK, simplify.init(services_, settings_));
    SmoothingTool smoothing;
    ASSERT_EQ(S_OK, smoothing.init(services_, settings_));
    // Gives the two differently named methods one signature, so the loop puts both tools through
    // the same presses.
    const std::function<HRESULT(const char16_t*, std::uint32_t)> presses[] = {
        [&](const char16_t* key, std::uint32_t row) { return simplify.readSimplifySettings(key, row); },
        [&](const char16_t* key, std::uint32_t row) { return smoothing.runSmoothAction(key, row); },
    };
    for (const auto& press : presses) {
        // The messages pile up over both passes: the count is 0 before the first tool's presses
        // and 1 before the second's. Hence the comparison with a count taken here.
        const std::size_t before = ui_.messages().size();
        // A press that does not concern the tool returns S_OK, while S_FALSE is kept for a button
        // press that stopped before its job.
        EXPECT_EQ(S_OK, press(u"mvsFltTargetTrisCountAbs", 4100));
        EXPECT_EQ(S_OK, press(nullptr, kModelToolButtonRow));
        EXPECT_EQ(before, ui_.messages().size());
        // The smoothing tool is pressed with the simplify key too and still answers, so the row
        // decides and not the text of the key.
        EXPECT_EQ(S_FALSE, press(u"mvsFltSimplify", kModelToolButtonRow));
        const auto messages = ui_.messages();
        ASSERT_EQ(before + 1, messages.size());
        EXPECT_EQ(u"A model must be selected.", messages.back().text);
        EXPECT_EQ(u"Model Not Selected", messages.back().title);
        EXPECT_FALSE(jobPosted());
    }
}

TEST_F(ModelToolsTest, SimplifyAsksAboutTheTopologyAndARefusalStopsSilently)
{
    addActiveModel(1);
    SimplifyTool tool;
    ASSERT_EQ(S_OK, tool.init(services_, settings_));
    // The answer has to be scripted before the press, because the question is asked and answered
    // inside the call.
    ui_.scriptAnswer(kAnswerNo);
    EXPECT_EQ(S_FALSE, tool.readSimplifySettings(u"mvsFltSimplify", kModelToolButtonRow));
    auto messages = ui_.messages();
    ASSERT_EQ(1u, messages.size()) << "the question, and nothing after it";
    EXPECT_EQ(u"Model may contain topology defects.", messages[0].title);
    EXPECT_FALSE(jobPosted());

    // A clean model is not asked about and its job is posted.
    ASSERT_EQ(S_OK, model_->setCleanMark(2));
    // With mark 1 the question came up; with mark 2 the same press goes straight to the post. The
    // message count of 1 below is still the question from the first press.
    EXPECT_EQ(S_OK, tool.readSimplifySettings(u"mvsFltSimplify", kModelToolButtonRow));
    EXPECT_EQ(1u, ui_.messages().size());
    EXPECT_TRUE(jobPosted());
}

TEST_F(ModelToolsTest, SmoothingAsksNoTopologyQuestion)
{
    // Mark 1 is the one that makes the simplify tool ask, so the empty message list below shows
    // that smoothing does not look at it in this way.
    addActiveModel(1);
    SmoothingTool tool;
    ASSERT_EQ(S_OK, tool.init(services_, settings_));
    EXPECT_EQ(S_OK, tool.runSmoothAction(u"mvsFltSmoth", kModelToolButtonRow));
    EXPECT_TRUE(ui_.messages().empty());
    EXPECT_TRUE(jobPosted());
}

TEST_F(ModelToolsTest, ToolsFollowAReplacedStoreAndCountWhileTheyLive)
{
    Holder<IPropertySet> other, unrelated;
    ASSERT_EQ(S_OK, createPropertySet(other.put()));
    ASSERT_EQ(S_OK, createPropertySet(unrelated.put()));
    // The counts are shared by all tools of a type, so the test compares with the values found at
    // the start and not with 0.
    const std::uint32_t simplifyBefore = SimplifyTool::liveCount();
    const std::uint32_t smoothingBefore = SmoothingTool::liveCount();
    {
        auto simplify = std::make_unique<SimplifyTool>();
        auto smoothing = std::make_unique<SmoothingTool>();
        // These tools are counted from construction, before init has run.
        EXPECT_EQ(simplifyBefore + 1, SimplifyTool::liveCount());
        EXPECT_EQ(smoothingBefore + 1, SmoothingTool::liveCount());
        ASSERT_EQ(S_OK, simplify->init(services_, settings_));
        // A refused init leaves the tool usable: the same object is initialised with a real store
        // on the next line.
        EXPECT_EQ(E_UNEXPECTED, smoothing->init(services_, nullptr));
        ASSERT_EQ(S_OK, smoothing->init(services_, settings_));
        // The read-only rows' values are written when the tool is made.
        EXPECT_NE(-1, settings_->GetType(u"modelToolCsName"));

        // Each tool keeps its own binding, so the second pass starts from settings_ again although
        // the first tool has already moved to the other store.
        for (ModelToolSettings* bound : {&simplify->settings(), &smoothing->settings()}) {
            // Starts as true so that the check for false proves the handler wrote it.
            bool handled = true;
            SettingsReplacement elsewhere{unrelated.get(), other.get()};
            ASSERT_EQ(S_OK, bound->onAppEvent(kAppEventUserSettingsReplaced, &elsewhere, &handled));
            EXPECT_FALSE(handled);
            Holder<IPropertySet> kept;
            ASSERT_EQ(S_OK, bound->getSettings(kept.put()));
            EXPECT_EQ(settings_, kept.get()) << "another store's swap is not ours";
            SettingsReplacement ours{settings_, other.get()};
            ASSERT_EQ(S_OK, bound->onAppEvent(kAppEventUserSettingsReplaced, &ours, &handled));
            ASSERT_EQ(S_OK, bound->getSettings(kept.put()));
            EXPECT_EQ(other.get(), kept.get());
            EXPECT_EQ(E_POINTER, bound->getSettings(nullptr));
        }
    }
    // The tools were destroyed at the end of the block above, which brings both counts back.
    EXPECT_EQ(simplifyBefore, SimplifyTool::liveCount());
    EXPECT_EQ(smoothingBefore, SmoothingTool::liveCount());
    // Settings never bound to a store give E_FAIL, unlike the E_POINTER that bound ones return for
    // a null output.
    ModelToolSettings unbound;
    Holder<IPropertySet> none;
    EXPECT_EQ(E_FAIL, unbound.getSettings(none.put()));
}

} // namespace
} // namespace vm
