// The small posters: crash dumps offered in order until a dialog fails,
// suggested measurements validated through the main queue (or refused
// with the lookup's answer), and the tree reveal requests broadcast only
// while there is a main window.
#include "applications/ui/command_posters.h"

#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/jobs/suggestions/suggestion_commands.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace vm {
namespace {

using namespace testing_support;

// Answers are matched to calls by position, and a call past the end of `answers` gets S_OK. An
// empty list therefore means every dialog succeeds.
class RecordingDialog final : public CrashReportOffer {
public:
    HRESULT showUploadCrashDialog(const char16_t* dumpPath) override
    {
        shown.emplace_back(dumpPath);
        // The path was pushed first, so `shown.size()` is already the number of this call. With
        // answers {S_OK, E_ABORT} the second call sees size 2 and returns answers[1], E_ABORT; a
        // third call would fall back to S_OK.
        return answers.size() >= shown.size() ? answers[shown.size() - 1] : S_OK;
    }
    std::vector<HRESULT> answers;
    std::vector<std::u16string> shown;
};

TEST(CrashOfferTest, EachDumpIsOfferedUntilADialogFails)
{
    const std::vector<std::u16string> dumps{u"/tmp/a.dmp", u"/tmp/b.dmp", u"/tmp/c.dmp"};
    struct Case {
        const char* name;
        std::vector<HRESULT> answers;
        std::size_t shown;
    };
    // S_FALSE has the value 1, so both answers in the second row are success codes. Only negative
    // codes such as E_FAIL and E_ABORT count as a failed dialog and end the offering.
    const Case cases[] = {
        {"all offered", {}, 3},
        {"a refusal that is no failure goes on", {S_FALSE, 1}, 3},
        {"the first fails", {E_FAIL}, 1},
        {"the second fails", {S_OK, E_ABORT}, 2},
    };
    for (const Case& c : cases) {
        RecordingDialog dialog;
        dialog.answers = c.answers;
        // A failing dialog stops the loop but is not passed on: the result is S_OK in every row.
        EXPECT_EQ(S_OK, offerCrashDumps(dumps, dialog)) << c.name;
        // This must be an ASSERT, because the loop below indexes `dialog.shown` up to `c.shown`.
        ASSERT_EQ(c.shown, dialog.shown.size()) << c.name;
        for (std::size_t i = 0; i < c.shown; ++i)
            EXPECT_EQ(dumps[i], dialog.shown[i]) << c.name;
    }
}

class CommandPostersTest : public ProjectContextFixture {
protected:
    void SetUp() override
    {
        // A fatal assertion inside `start()` would only return from `start()` itself; the wrapper
        // makes SetUp stop as well, before `context` is used.
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_EQ(S_OK, context->startNewProject());
        pump();
        services_ = AppServices(context);
        ASSERT_EQ(S_OK, createControlPointStore(data_.put()));
        // `store_` is a plain pointer to the object that `data_` holds, so it is usable only as
        // long as `data_` keeps that object.
        store_ = static_cast<IControlPointStore*>(data_.get());
        ASSERT_EQ(S_OK, context->setDocument(context->documentRoot(), store_));
    }
    // Returns the new point's id, which the lookups and submit calls take. The measurement refers
    // to the point by `index` instead, so the two values must not be swapped. Every suggestion
    // starts with x = 0.1, the value the tests compare against.
    std::int32_t addPointWithSuggestion(std::uint32_t input)
    {
        std::int32_t id = -1;
        std::uint32_t index = 0;
        EXPECT_EQ(S_OK, addNewControlPoint(store_, &id, &index, -1, 0xFFFFFFFFu));
        ImageMeasurement m{0.1f, 0.2f, {1, 1}, 0, static_cast<std::int32_t>(index), 0};
        EXPECT_EQ(S_OK, store_->addMeasurement(input, &m, nullptr, true, -1));
        return id;
    }
    // The defined measurement's x, or NaN without one.
    float definedX(std::int32_t pointId, std::uint32_t input)
    {
        ImageMeasurement m{};
        // Starts at 1 so that a lookup which leaves the flag untouched is not mistaken for a
        // defined measurement.
        std::uint32_t suggested = 1;
        // NaN equals nothing, itself included, so an EXPECT_FLOAT_EQ on a missing or still
        // suggested measurement fails whatever number it expects.
        if (getImageMeasurement(store_, &m, &suggested, pointId, input) != S_OK || suggested)
            return std::numeric_limits<float>::quiet_NaN();
        return m.x;
    }

    AppServices services_;
    Holder<IControlPointStoreData> data_;
    IControlPointStore* store_ = nullptr;
};

// Tool mode 7 opens nothing in the image views.
constexpr std::uint32_t kNoViewMode = 7;

TEST_F(CommandPostersTest, ValidatingASuggestionDefinesTheMeasurementThroughTheMainQueue)
{
    const std::int32_t a = addPointWithSuggestion(2);
    const std::int32_t b = addPointWithSuggestion(3);
    ASSERT_EQ(S_OK, submitValidateSuggestion(services_, a, 2, kNoViewMode));
    // The coordinates passed here replace the suggested ones: x ends as -0.25 for `b`, while `a`,
    // validated without coordinates, keeps the suggested 0.1.
    ASSERT_EQ(S_OK, submitValidateSuggestionCommand(services_, b, 3, kNoViewMode, -0.25f, 0.5f));
    pump();
    EXPECT_FLOAT_EQ(0.1f, definedX(a, 2));
    EXPECT_FLOAT_EQ(-0.25f, definedX(b, 3));

    const std::int32_t c = addPointWithSuggestion(4);
    ImageMeasurement record{};
    ASSERT_EQ(S_OK, getSuggestedMeasurement(store_, &record, c, 4));
    // Only the local copy changes. Reading 0.4 back afterwards, not 0.1, shows that the submitted
    // record supplies the value.
    record.x = 0.4f;
    ASSERT_EQ(S_OK, submitValidateSuggestionRecord(services_, c, 4, record));
    pump();
    EXPECT_FLOAT_EQ(0.4f, definedX(c, 4));
}

TEST_F(CommandPostersTest, APointWithoutASuggestionThereAnswersTheLookupAndSubmitsNothing)
{
    const std::int32_t a = addPointWithSuggestion(2);
    Holder<ITaskExecutor> main;
    ASSERT_EQ(S_OK, context->getTaskExecutor(main.put()));
    // Drains what the setup left in the queue, so that the final HasPending check can only be
    // about the refused submissions.
    pump();
    ASSERT_FALSE(main->HasPending());
    ImageMeasurement none{};
    // The expected code is taken from the store rather than written down, so the test holds the
    // posters to passing on the lookup's own answer. Input 9 has no measurement of this point.
    const HRESULT lookup = getSuggestedMeasurement(store_, &none, a, 9);
    ASSERT_NE(S_OK, lookup);
    EXPECT_EQ(lookup, submitValidateSuggestion(services_, a, 9, kNoViewMode));
    EXPECT_EQ(lookup, submitValidateSuggestionCommand(services_, a, 9, kNoViewMode, 0, 0));
    EXPECT_EQ(E_UNEXPECTED, submitValidateSuggestion(services_, a + 100, 2, kNoViewMode)) << "no such point";
    EXPECT_FALSE(main->HasPending());
}

TEST_F(CommandPostersTest, RevealRequestsAreBroadcastWhileThereIsAMainWindow)
{
    std::vector<TreeSelectRecord> heard;
    GUID heardId{};
    // The callback captures locals by reference, so broadcasts may arrive only while this test
    // body runs. The selector is queried during the broadcast, and `heardId` is overwritten each
    // time, leaving just the last request's id. An empty GUID stands for a request that looks for
    // the reveal mark.
    listener->onEvent = [&](std::uint32_t code, void* data) {
        if (code != kAppEventTreeSelect)
            return;
        heard.push_back(*static_cast<TreeSelectRecord*>(data));
        Holder<IRevealRequestFilter> filter;
        if (SUCCEEDED(heard.back().selector->QueryInterface(IRevealRequestFilter::IID_,
                                                            reinterpret_cast<void**>(filter.put()))))
            heardId = filter->findsRevealMark() ? GUID{} : filter->itemId();
    };
    const GUID id = idOf(42);
    ASSERT_EQ(S_OK, postRevealItemById(services_, id));
    ASSERT_EQ(S_OK, postRevealMarkedItem(services_));
    pump();
    ASSERT_EQ(2u, heard.size());
    EXPECT_EQ(-2, heard[0].value);
    EXPECT_NE(nullptr, heard[0].action);
    EXPECT_EQ(GUID{}, heardId) << "the second request was the marked item's";

    // The first request's id was overwritten by the marked item's request, so the id is posted
    // once more by itself to be checked.
    ASSERT_EQ(S_OK, postRevealItemById(services_, id));
    pump();
    EXPECT_EQ(id, heardId);

    Holder<ITask> action, filter, task;
    ASSERT_EQ(S_OK, createRevealTreeItemAction(action.put()));
    ASSERT_EQ(S_OK, createRevealMarkFilter(filter.put()));
    EXPECT_EQ(E_INVALIDARG, createBoundSelectionTask(task.put(), services_, nullptr, filter.get()));
    EXPECT_EQ(E_INVALIDARG, createBoundSelectionTask(task.put(), services_, action.get(), nullptr));
    ASSERT_EQ(S_OK, createBoundSelectionTask(task.put(), services_, action.get(), filter.get()));
    // The task was built while the window existed. Taking the window away afterwards shows that
    // the check happens when the task runs: Invoke answers E_FAIL and nothing is broadcast.
    ui.window = false;
    heard.clear();
    EXPECT_EQ(E_FAIL, task->Invoke(0, nullptr));
    EXPECT_TRUE(heard.empty());
}

} // namespace
} // namespace vm
