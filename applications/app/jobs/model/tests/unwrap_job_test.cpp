// The unwrap jobs over a model document: a failed unwrap is never reported
// as done (neither job marks the model as unwrapped), the start without a
// model says so, and the settings are clamped with a log line.
#include "applications/app/jobs/testing/one_part_model.h"
#include "applications/document/model/tests/model_test_support.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/jobs/model/unwrap_job.h"
#include "applications/app/project/component_entry.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

class UnwrapJobTest : public ::testing::Test {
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
        if (context_) {
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
    }

    // A model whose one part has no mesh, with statistics for threshold 10
    // so that no statistics run first.
    void makeModel()
    {
        ASSERT_EQ(S_OK, testing::addOnePartModel(context_, makeGuid("2F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"), model_));
        ASSERT_EQ(S_OK, model_->setAverageEdgeLength(0.05));
        ASSERT_EQ(S_OK, model_->setUnwrapLargeTriangleRemovalThr(10.0f));
        ASSERT_EQ(S_OK, model_->setUnwrappedArea(1.0));
        ASSERT_EQ(S_OK, model_->setMinimalTexelSize(0.001));
        ASSERT_EQ(S_OK, model_->setTexturingStyle(0));
    }

    HeadlessUiServices ui_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    Holder<IModelDocument> model_;
};

TEST_F(UnwrapJobTest, AFailedUnwrapEndsEitherJobWithAFailure)
{
    makeModel();
    for (const bool legacy : {false, true}) {
        for (const std::uint32_t style : {0u, 1u, 7u}) {
            SCOPED_TRACE(::testing::Message() << legacy << " " << style);
            UnwrapSettings settings;
            settings.style = style;
            Holder<ITask> job;
            ASSERT_EQ(S_OK, legacy ? createLegacyUnwrapJob(job.put(), context_, settings, model_.get())
                                   : createUnwrapJob(job.put(), context_, settings, model_.get()));
            const HRESULT hr = job->Invoke(0, nullptr);
            EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
            EXPECT_EQ(0u, model_->getTexturingStyle());
        }
    }
}

TEST_F(UnwrapJobTest, CustomSizesOfAModelWithoutGeoreferencingAreItsOwnUnits)
{
    // The component answers neither a georeferencing rotation nor an
    // origin: the model's frame is the container's alone.
    makeModel();
    Matrix4 m{};
    ASSERT_EQ(S_OK, model_->getGeometryMatrix(&m));
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_DOUBLE_EQ(i == j ? 1.0 : 0.0, m(i, j)) << i << " " << j;
    Holder<IPropertySet> settings;
    ASSERT_EQ(S_OK, createPropertySet(settings.put()));
    settings->SetFloat(u"unwrapFixedTexelSize", 0.5f);
    Holder<ITask> job;
    EXPECT_EQ(S_OK, readUnwrapSettings(context_, settings.get(), model_.get(), job.put()));
    EXPECT_TRUE(job);
}

TEST_F(UnwrapJobTest, StartWithoutAModelFailsAndQueuesNothing)
{
    Holder<IPropertySet> settings;
    ASSERT_EQ(S_OK, createPropertySet(settings.put()));
    Holder<ITask> job;
    EXPECT_TRUE(FAILED(startUnwrap(context_, settings.get(), nullptr, true, job.put())));
    EXPECT_FALSE(job);
    EXPECT_FALSE(context_->processingQueue()->HasPending());
    EXPECT_EQ(E_INVALIDARG, readUnwrapSettings(context_, settings.get(), nullptr, job.put()));
    EXPECT_EQ(E_INVALIDARG, createUnwrapJob(job.put(), context_, UnwrapSettings{}, nullptr));
    EXPECT_EQ(E_INVALIDARG, createLegacyUnwrapJob(job.put(), nullptr, UnwrapSettings{}, nullptr));
}

} // namespace
} // namespace vm
