/*
 * Runs the job that can first reduce a model to the hosting limits and then uploads either the
 * reduction or the model itself. Scripted replies take the place of the network, and a stub model
 * records which reductions were asked for, made and removed. Together they pin down who keeps
 * what: an uploaded reduction stays, a reduction whose upload fails is deleted, and the source is
 * not deleted in either case. Most tests call the job directly; the last one posts it to a
 * context's processing queue and checks that it gives up its reference to the model.
 */
#include "applications/app/context/tests/context_fixture.h"
#include "applications/app/online/model_upload_fit.h"
#include "applications/app/online/model_upload_job.h"
#include "applications/app/online/tests/hosting_test_support.h"
#include "applications/app/online/tests/upload_test_support.h"
#include "platform/testing/temp_folder_test.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing::httpReply;
using testing::ScriptedService;
using namespace upload_testing;

// The value of a form field as a POST sent it, or "(none)".
std::string formField(const std::string& sent, const std::string& name)
{
    // The first field of that name wins, and "(none)" tells a field that was not sent from one
    // that was sent empty.
    for (const auto& [field, value] : parseForm(sent).fields)
        if (field == name)
            return value;
    return "(none)";
}

class ModelUploadJobTest : public testing::TempFolderTest {
protected:
    ModelUploadJobTest() : TempFolderTest("vm-model-upload-job") {}

    std::shared_ptr<ModelUploader> makeUploader(ScriptedService& service, const char* token = kToken)
    {
        auto uploader = std::make_shared<ModelUploader>(service.clients(), "https://web.test", nullptr);
        // Packages are built below the fixture's own folder.
        uploader->setTemporaryParent(utf8ToUtf16(dir_.string() + "/"));
        uploader->setApiToken(utf8ToUtf16(token));
        // Replaces the opener, so that a test run does not open a real page.
        uploader->setPageOpener([](const char*) { return S_OK; });
        return uploader;
    }
    // A service that accepts the token and the model.
    static void accepting(ScriptedService& service)
    {
        // Order matters: the first reply answers the token check, the second the POST of the
        // model.
        service.add(httpReply(200, "{}"));
        service.add(httpReply(201, R"({"uid":"u1"})"));
    }
};

TEST_F(ModelUploadJobTest, MissingPartsAreRefusedBeforeAnyRequest)
{
    ScriptedService service;
    auto uploader = makeUploader(service);
    StubModel model;
    UploadInfo info;
    UploadLimits limits;
    struct Case {
        ModelUploader* uploader;
        UploadModel* model;
        const UploadInfo* info;
        bool simplify;
        const UploadLimits* limits;
    };
    // The first three cases each lack one part. The fourth has all three but asks for a reduction
    // without the limits it would be fitted to.
    const Case cases[] = {
        {nullptr, &model, &info, false, nullptr},
        {uploader.get(), nullptr, &info, false, nullptr},
        {uploader.get(), &model, nullptr, false, nullptr},
        {uploader.get(), &model, &info, true, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(E_INVALIDARG, runModelJob(c.uploader, c.model, c.info, c.simplify, c.limits, 0, nullptr));
    // No client and no written file show that the arguments are checked before any work starts.
    EXPECT_EQ(0, service.clientsMade);
    EXPECT_EQ(0, model.writes);
}

TEST_F(ModelUploadJobTest, AnEmptyTitleBecomesTheModelsNameAndAGivenOneStays)
{
    struct Case {
        const char* modelName;
        const char16_t* title;
        const char* sent;
    };
    // The title goes first, then the model's name, and "Model" stands in when both are empty.
    const Case cases[] = {
        {"Grid", u"", "Grid"},
        {"Grid", u"Mine", "Mine"},
        {"", u"", "Model"},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh service, because a run uses up the scripted replies.
        ScriptedService service;
        accepting(service);
        auto uploader = makeUploader(service);
        StubModel model;
        model.name = c.modelName;
        UploadInfo info;
        info.title = c.title;
        RecordingSink sink;
        ASSERT_EQ(S_OK, runModelJob(uploader.get(), &model, &info, false, nullptr, 0, &sink)) << c.sent;
        EXPECT_EQ(c.sent, formField(service.sent(), "name"));
        // Without a reduction the upload is the whole of the job's stage.
        ASSERT_GE(sink.stages.size(), 2u);
        EXPECT_EQ(std::make_pair(kUploadJobStage, 1.0f), sink.stages[0]);
        EXPECT_EQ(std::make_pair(kUploadSendStage, 1.0f), sink.stages[1]);
    }
}

TEST_F(ModelUploadJobTest, ReductionIsFittedToTheLimitsUploadedAndKept)
{
    // 4,000,000 triangles and 2,000,000 vertices (7 digits) estimate at
    // (25 x 4e6 + 76 x 2e6 + 512) x 0.25 = 63,000,128 bytes; the fit brings
    // them under a limit of 30,000,000.
    ExportSizeEstimate counts;
    counts.triangles = 4000000;
    counts.vertices = 2000000;
    // The triangle target starts at the largest 64-bit value, so that a lower value afterwards can
    // only come from the fit to the size limit.
    ModelLimits fitted{5, 8192, ~std::uint64_t(0), 30000000};
    std::uint32_t fittedFlags = kFitComputeLimits;
    // The expected target comes from the fit function itself with the job's factors, not from a
    // fixed number. The test therefore demands that the job and the fit agree; the check below
    // makes sure that a reduction really takes place.
    fitEstimateToLimits(counts, fitted, fittedFlags, kEstimateModelFactor, kEstimateTextureFactor);
    ASSERT_LT(fitted.triangleTarget, 4000000u);
    struct Case {
        std::uint32_t flags;
        std::uint64_t triangleLimit;
        std::uint64_t expectedLimit;
    };
    const Case cases[] = {
        {kUploadFitEstimateTooLarge, ~std::uint64_t(0), fitted.triangleTarget},
        {kUploadFitEstimateTooLarge | kUploadFitTooManyTriangles, ~std::uint64_t(0), fitted.triangleTarget},
        // A lower triangle limit stays the target.
        {kUploadFitEstimateTooLarge, 1000, 1000},
        // Without the estimate flag the limits' own triangle count is used.
        {kUploadFitTooManyTriangles, 300, 300},
    };
    for (const Case& c : cases) {
        ScriptedService service;
        accepting(service);
        auto uploader = makeUploader(service);
        // This limits the package that the uploader builds. The 30,000,000 set in limits below is
        // what the triangle fit works towards, so the two do not have to match.
        uploader->setSizeLimitOverride(100000);
        std::vector<std::string> made, removed;
        std::vector<std::uint64_t> asked;
        StubModel model;
        model.name = "Grid";
        model.triangles = 4000000;
        // The three lists are locals declared before the model, so the pointers stay valid for as
        // long as the model lives.
        model.made = &made;
        model.removed = &removed;
        model.asked = &asked;
        UploadInfo info;
        UploadLimits limits;
        limits.sizeLimit = 30000000;
        limits.triangleLimit = c.triangleLimit;
        RecordingSink sink;
        ASSERT_EQ(S_OK, runModelJob(uploader.get(), &model, &info, true, &limits, c.flags, &sink)) << c.flags;
        // Comparing the whole list also proves that the model was asked for a reduction exactly
        // once.
        EXPECT_EQ(std::vector<std::uint64_t>{c.expectedLimit}, asked) << c.flags;
        // The title is empty here, so the reduction is named after the model, with the suffix
        // added.
        EXPECT_EQ(std::vector<std::string>{"Grid (Sketchfab)"}, made);
        EXPECT_TRUE(removed.empty()) << "the reduction that was uploaded stays";
        EXPECT_EQ(0, model.writes) << "the reduction is uploaded, not the model";
        // Preparation and sending get half of the job each, and the reduction is reported with a
        // full share between them.
        ASSERT_GE(sink.stages.size(), 4u);
        EXPECT_EQ(std::make_pair(kUploadJobStage, 1.0f), sink.stages[0]);
        EXPECT_EQ(std::make_pair(kUploadPackageStage, 0.5f), sink.stages[1]);
        EXPECT_EQ(std::make_pair(kModelReduceStage, 1.0f), sink.stages[2]);
        EXPECT_EQ(std::make_pair(kUploadSendStage, 0.5f), sink.stages[3]);
    }
}

TEST_F(ModelUploadJobTest, AModelUnderTheLimitIsUploadedItselfAndNeverDeleted)
{
    // 800 triangles: the fit never reduces so few, and without flags there
    // is nothing to reduce. A failing upload must not delete the model.
    struct Case {
        std::uint32_t flags;
        bool accepted;
    };
    const Case cases[] = {
        {kUploadFitEstimateTooLarge, true},
        {kUploadFitEstimateTooLarge, false},
        {0, true},
        {0, false},
    };
    for (const Case& c : cases) {
        ScriptedService service;
        if (c.accepted)
            accepting(service);
        // The token "short" is refused without a request, so the failing cases need no scripted
        // replies.
        auto uploader = makeUploader(service, c.accepted ? kToken : "short");
        std::vector<std::string> made, removed;
        StubModel model;
        model.name = "Grid";
        model.made = &made;
        model.removed = &removed;
        UploadInfo info;
        UploadLimits limits;
        // Both limits lie far below the 800 triangles, so it is not a generous limit that spares
        // the model. The flag for too many triangles is missing in all four cases, and the fit
        // leaves so small a model alone.
        limits.sizeLimit = 10;
        limits.triangleLimit = 100;
        RecordingSink sink;
        EXPECT_EQ(c.accepted ? S_OK : E_FAIL,
                  runModelJob(uploader.get(), &model, &info, true, &limits, c.flags, &sink));
        EXPECT_TRUE(made.empty()) << c.flags;
        EXPECT_TRUE(removed.empty()) << c.flags << " " << c.accepted;
        // The token check comes before the files are written, which is why a refused token leaves
        // the count at zero.
        EXPECT_EQ(c.accepted ? 1 : 0, model.writes) << "the source is uploaded";
        ASSERT_GE(sink.stages.size(), 3u);
        // The send stage keeps its half share although no reduction stage came before it.
        EXPECT_EQ(std::make_pair(kUploadSendStage, 0.5f), sink.stages[2]);
    }
}

TEST_F(ModelUploadJobTest, AFailedUploadDeletesTheReduction)
{
    // The token is refused without a request, after the reduction.
    ScriptedService service;
    auto uploader = makeUploader(service, "short");
    std::vector<std::string> made, removed;
    StubModel model;
    model.name = "Grid";
    model.made = &made;
    model.removed = &removed;
    UploadInfo info;
    info.title = u"T";
    UploadLimits limits;
    // Together with the triangle flag passed below, this makes the job reduce the model before the
    // upload fails.
    limits.triangleLimit = 100;
    RecordingSink sink;
    EXPECT_EQ(E_FAIL, runModelJob(uploader.get(), &model, &info, true, &limits, kUploadFitTooManyTriangles, &sink));
    EXPECT_EQ(std::vector<std::string>{"T (Sketchfab)"}, made);
    // The removed name is that of the reduction; the source is called "Grid" and must not appear
    // here.
    EXPECT_EQ(std::vector<std::string>{"T (Sketchfab)"}, removed);
    EXPECT_EQ(0, service.clientsMade);
}

using ModelUploadJobQueueTest = context_testing::ContextFixture;

TEST_F(ModelUploadJobQueueTest, PostedJobRunsOnTheProcessingQueueAndLetsGoOfItsModel)
{
    start();
    ASSERT_NE(context, nullptr);
    ScriptedService service;
    service.add(httpReply(200, "{}"));
    service.add(httpReply(201, R"({"uid":"u1"})"));
    const std::filesystem::path parent = std::filesystem::temp_directory_path();
    auto uploader = std::make_shared<ModelUploader>(service.clients(), "https://web.test", nullptr);
    uploader->setApiToken(utf8ToUtf16(kToken));
    uploader->setTemporaryParent(utf8ToUtf16(parent.string() + "/"));
    // This pointer is the one reference that should remain at the end of the test.
    auto model = std::make_shared<StubModel>();
    model->name = "Queued";
    UploadInfo info;

    // Bad arguments are answered by the posting call itself. The third call shows that a missing
    // model is refused here too, and the scripted replies stay unused for the accepted job.
    EXPECT_EQ(E_INVALIDARG, postModelJob(nullptr, uploader, model, &info, false, nullptr, 0));
    EXPECT_EQ(E_INVALIDARG, postModelJob(context, uploader, model, &info, true, nullptr, 0));
    EXPECT_EQ(E_INVALIDARG, postModelJob(context, uploader, nullptr, &info, false, nullptr, 0));

    ASSERT_EQ(S_OK, postModelJob(context, uploader, model, &info, false, nullptr, 0));
    Event done(true);
    // Posted behind the job, this task signals that the job is over. That relies on the queue
    // running its tasks in the order of posting. The pointer has to live until the wait returns.
    auto after = context_testing::makeTask([&] { done.set(); });
    ASSERT_EQ(S_OK, context->postProcessingTask(after.get()));
    ASSERT_EQ(WaitResult::Signalled, done.wait(context_testing::kGenerousWaitMs));
    EXPECT_EQ("Queued", formField(service.sent(), "name"));
    EXPECT_EQ(1, model->writes);
    // The job has to drop its reference before the next task runs, not at some later time, or this
    // count would be 2.
    EXPECT_EQ(1, model.use_count()) << "the job still holds the model after its run";
}

} // namespace
} // namespace vm
