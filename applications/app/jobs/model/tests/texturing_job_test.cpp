// The texturing job and its commands: the shares of the job's steps, the
// GPU check's verdict (kept by the batch, swallowed by the interactive
// command after its message), the start without a model, and the job's
// refusal of missing arguments.
#include "applications/app/jobs/testing/one_part_model.h"
#include "applications/document/model/tests/model_test_support.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/jobs/model/texturing_job.h"
#include "applications/app/project/component_entry.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "platform/cuda/cuda_runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// A headless shell that keeps the texts of its message boxes.
class RecordingUi final : public UiServices {
public:
    bool hasMainWindow() override { return false; }
    void deliverToMainWindow(std::uint32_t, void*) override {}
    std::int32_t showMessage(const char16_t*, const char16_t* text, std::uint32_t) override
    {
        texts.emplace_back(text ? text : u"");
        return 1;
    }
    std::int32_t showChoiceBox(const ChoiceBox& box) override
    {
        texts.emplace_back(box.text ? box.text : u"");
        return kChoiceBoxClosed;
    }
    void setWaitCursor(bool) override {}
    void closeMainWindow() override {}
    std::vector<std::u16string> texts;
};

class TexturingJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ApplicationContext::Options options;
        options.ui = &ui_;
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
    }
    void TearDown() override
    {
        cuda::restoreDefaultDeviceTable();
        // The failed device queries answered their errors and left none.
        EXPECT_EQ(cuda::peekAtLastError(), cuda::kSuccess);
        if (context_) {
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
    }

    RecordingUi ui_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
};

TEST(TexturingJobWeights, AFreshModelIsUnwrappedFirstAndRecolouringTakesATenth)
{
    struct Case {
        bool hasCoordinates;
        bool force;
        bool recolour;
        TexturingJobWeights weights;
    };
    const Case cases[] = {
        {false, false, true, {0.2f, 0.7f, 0.1f}}, {false, false, false, {0.2f, 0.8f, 0.0f}},
        {true, true, true, {0.2f, 0.7f, 0.1f}},   {true, true, false, {0.2f, 0.8f, 0.0f}},
        {true, false, true, {0.0f, 0.9f, 0.1f}},  {true, false, false, {0.0f, 1.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.hasCoordinates << c.force << c.recolour);
        const TexturingJobWeights w = texturingJobWeights(c.hasCoordinates, c.force, c.recolour);
        EXPECT_FLOAT_EQ(c.weights.unwrap, w.unwrap);
        EXPECT_FLOAT_EQ(c.weights.texturing, w.texturing);
        EXPECT_FLOAT_EQ(c.weights.recolour, w.recolour);
        EXPECT_FLOAT_EQ(1.0f, w.unwrap + w.texturing + w.recolour);
    }
}

TEST_F(TexturingJobTest, AFailedGpuCheckFailsTheBatchButNotTheCommand)
{
    struct Case {
        const char* name;
        std::vector<cuda::DeviceDescription> devices;
        HRESULT verdict;
    };
    const Case cases[] = {
        {"no device", {}, kGpuNoDevice},
        {"weak device", {cuda::DeviceDescription{"weak", 7, 5, std::size_t(500) << 20}}, kGpuNoSufficientDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cuda::setDeviceTable(c.devices);
        ui_.texts.clear();
        // The interactive command: the check's message, then S_OK and
        // nothing queued.
        EXPECT_EQ(S_OK, startTexturing(context_, nullptr));
        EXPECT_EQ(S_OK, textureModelAsking(context_));
        EXPECT_FALSE(context_->processingQueue()->HasPending());
        EXPECT_EQ(2u, ui_.texts.size());
        // The batch: the verdict is the step's result.
        EXPECT_EQ(c.verdict, runBatchTexturing(context_));
        Holder<ITask> job;
        EXPECT_EQ(c.verdict, textureModel(false, context_, nullptr, job.put()));
        EXPECT_FALSE(job);
        EXPECT_EQ(4u, ui_.texts.size());
    }
}

TEST_F(TexturingJobTest, WithoutAModelTheCommandsSaySoAndFail)
{
    cuda::setDeviceTable({cuda::DeviceDescription{"good", 7, 5, std::size_t(4) << 30}});
    EXPECT_TRUE(FAILED(startTexturing(context_, nullptr)));
    ASSERT_EQ(1u, ui_.texts.size());
    EXPECT_NE(std::u16string::npos, ui_.texts[0].find(u"no current model"))
        << std::string(ui_.texts[0].begin(), ui_.texts[0].end());
    EXPECT_TRUE(FAILED(runBatchTexturing(context_)));
    EXPECT_FALSE(context_->processingQueue()->HasPending());
}

TEST_F(TexturingJobTest, TheJobNeedsItsModelSettingsAndTarget)
{
    Holder<IPropertySet> settings;
    ASSERT_EQ(S_OK, createPropertySet(settings.put()));
    Holder<IModelDocument> model;
    ASSERT_EQ(S_OK, testing::addOnePartModel(context_, makeGuid("6A1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"), model));
    const TexturingParams params{};
    IUnknown* target = static_cast<IApplicationContext*>(context_);
    Holder<ITask> job;
    EXPECT_EQ(E_INVALIDARG,
              createTexturingJobTask(job.put(), nullptr, target, settings.get(), model.get(), params, false));
    EXPECT_EQ(E_INVALIDARG,
              createTexturingJobTask(job.put(), context_, nullptr, settings.get(), model.get(), params, false));
    EXPECT_EQ(E_INVALIDARG, createTexturingJobTask(job.put(), context_, target, nullptr, model.get(), params, false));
    EXPECT_EQ(E_INVALIDARG,
              createTexturingJobTask(job.put(), context_, target, settings.get(), nullptr, params, false));
    EXPECT_FALSE(job);
    // A mode other than 1 or 2 is refused when the job runs, and the model
    // keeps its texturing style. (The job prepares the devices of the
    // default table: a table set here would stay prepared for the tests
    // after this one.)
    ASSERT_EQ(S_OK, model->setTexturingStyle(0));
    TexturingParams other{};
    other.texturingStyle = 3;
    ASSERT_EQ(S_OK, createBatchTexturingJob(job.put(), context_, model.get(), other));
    EXPECT_EQ(E_FAIL, job->Invoke(0, nullptr));
    EXPECT_EQ(0u, model->getTexturingStyle());
}

} // namespace
} // namespace vm
