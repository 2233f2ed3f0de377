// The point cloud of a projection of the project: its component found by
// the projection's source id, the settings' distance and part size.
#include "applications/app/jobs/ortho_point_cloud_source.h"

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/ortho_sampling_settings.h"
#include "applications/app/project/component_entry.h"
#include "applications/document/component/component.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/ortho/ortho_point_cloud.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vm {
namespace {

// Sampling a projection into a point cloud needs a live project context, a component the
// projection can name and a disk cache for its pixels. SetUp builds these in that order,
// projection() makes a flat image tagged with a chosen source id, and the test hands it to
// createProjectOrthoPointCloud. Settings written between calls shape the next cloud, so the order
// of the steps matters.
class ProjectPointCloudTest : public testing::TempFolderTest {
protected:
    ProjectPointCloudTest() : TempFolderTest("vm-ortho-point-source") {}
    void SetUp() override
    {
        TempFolderTest::SetUp();
        ApplicationContext::Options options;
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
        Holder<IComponent> component;
        ASSERT_EQ(S_OK, createEmptyComponent(component.put()));
        ASSERT_EQ(S_OK, component->getId(&componentId_));
        ASSERT_EQ(S_OK, createComponentEntry(entry_.put()));
        ASSERT_EQ(S_OK, entry_->initComponentEntry(component.get(), 0, {}));
        ASSERT_EQ(S_OK, context_->addComponent(entry_.get(), -1));
        ASSERT_EQ(S_OK,
                  createDiskCache(kDiskCacheGivenFolder, utf8ToUtf16((dir_ / "cache").string()).c_str(), cache_.put()));
    }
    // gtest runs this even when an ASSERT cut SetUp short, so context_ and cache_ may still be
    // null. The cache is closed before the base TearDown because its folder lies inside the base's
    // dir_.
    void TearDown() override
    {
        if (context_)
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        if (cache_)
            cache_->close();
        TempFolderTest::TearDown();
    }
    // 100 x 60 pixels of size 1 at depth 0 from `source`.
    Holder<IOrthoProjection> projection(const GUID& source)
    {
        OrthoProjectionRecord record;
        OrthoProjectionHeader& h = record.header;
        h.tileWidth = 100;
        h.tileHeight = 60;
        h.sourceModelId = source;
        h.rotation = Matrix3::identity();
        h.similarity = SimilarityTransform::identity();
        const Vector3 rows[3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
        buildOrthoFrame({0, 0, 0}, rows, 100, 60, 1, 1, h.frame);
        h.frame.width = 100;
        h.frame.height = 60;
        h.frame.depth = 2;
        h.colourLayer = h.depthLayer = 1;
        Holder<IOrthoProjection> p;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and would not compile
        // in a function that returns a Holder.
        EXPECT_EQ(S_OK, buildOrthoProjectionFromBlocks(
                            record, 100, 60,
                            [](std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t w, std::uint32_t hh,
                               void* pixels) -> HRESULT {
                                // Four bytes a pixel, so a block of 100 x 60 takes 24000 bytes.
                                // Zero bytes read as 0 for a float and an integer alike.
                                std::memset(pixels, 0, std::size_t(w) * hh * 4);
                                return S_OK;
                            },
                            cache_.get(), p.put()));
        return p;
    }

    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    Holder<ComponentEntry> entry_;
    GUID componentId_{};
    Holder<IFileDiskCache> cache_;
};

TEST_F(ProjectPointCloudTest, ComponentAndSettingsShapeTheCloud)
{
    Holder<IOrthoProjection> p = projection(componentId_);
    Holder<IReconstruction> cloud;
    ASSERT_EQ(S_OK, createProjectOrthoPointCloud(cloud.put(), context_, p.get()));
    EXPECT_EQ(componentId_, cloud->getComponentId());
    EXPECT_EQ(1u, cloud->getModelCount());
    // With the settings untouched, each pixel gives one vertex and all 6000 fit in one part.
    EXPECT_EQ(100u * 60u, cloud->getModelVertexCount(0));

    IPropertySet* settings = context_->userSettings();
    ASSERT_NE(nullptr, settings);
    ASSERT_EQ(S_OK, settings->SetDouble(kOrthoSamplingDistanceKey, 2.0));
    ASSERT_EQ(S_OK, settings->SetUInt32(kMaxPointsPerPartKey, 100));
    ASSERT_EQ(S_OK, createProjectOrthoPointCloud(cloud.put(), context_, p.get()));
    Holder<IOrthoPointCloudSampling> sampling;
    ASSERT_EQ(S_OK, cloud.queryTo(sampling));
    OrthoPartLayout layout;
    ASSERT_EQ(S_OK, sampling->GetPartLayout(&layout));
    EXPECT_NEAR(2.0, layout.spacing, 1e-9);
    // A square part of at most 100 points has a side of 10, since 10 x 10 = 100. At spacing 2 the
    // 100 x 60 extent takes roughly 50 x 30 points, so one part cannot hold them.
    EXPECT_EQ(10u, layout.partSide);
    EXPECT_EQ(layout.partsAcross * layout.partsDown, cloud->getModelCount());
    EXPECT_GT(cloud->getModelCount(), 1u);

    // An otherwise valid projection whose source id differs from the one component's, so only the
    // lookup can fail.
    GUID stranger{};
    stranger.Data1 = 0x777;
    Holder<IOrthoProjection> orphan = projection(stranger);
    EXPECT_EQ(E_FAIL, createProjectOrthoPointCloud(cloud.put(), context_, orphan.get()));
    // The component of p is known, so the null context alone causes this refusal.
    EXPECT_EQ(E_INVALIDARG, createProjectOrthoPointCloud(cloud.put(), nullptr, p.get()));
}

} // namespace
} // namespace vm
