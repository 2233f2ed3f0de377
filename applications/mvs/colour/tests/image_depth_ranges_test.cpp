/*
 * Checks how a list of observed depths becomes a near and a far depth, and how an object built
 * over a camera table and tie point lists serves such a range per image. The free function is
 * tested first on plain arrays. The fixture then holds a small scene whose arrays a test may edit
 * before it calls build, which wraps them as tie point lists and creates the ranges object. The
 * expected numbers rest on two factors, a tenth of a near depth and one and a half times a far
 * depth.
 */
#include "applications/mvs/colour/image_depth_ranges.h"

#include "applications/mvs/colour/tests/colour_test_support.h"
#include "applications/mvs/depthmaps/tie_point_depth.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

using testing::ColourCameraTable;

TEST(ImageDepthRanges, RangeOfAcceptedDepths)
{
    struct Case {
        std::vector<float> depths;
        float nearDepth;
        float farDepth;
    };
    // Filled in descending order, so a right answer cannot depend on the input being sorted
    // already.
    std::vector<float> hundred;
    for (int i = 100; i >= 1; --i)
        hundred.push_back(float(i));
    // Five depths give 0.1 x 2 = 0.2 and 1.5 x 6 = 9. For the depths 1 to 100 the results equal
    // 0.1 x 6 and 1.5 x 91, so a few depths at either end do not set the range.
    const Case cases[] = {
        {{}, 0.0f, 0.0f},
        {{4, 2, 6, 3, 5}, 0.2f, 9.0f},
        {hundred, 0.6f, 136.5f},
        // A tiny nearest depth is raised to far / 10000.
        {{1e-4f, 100.0f}, 0.015f, 150.0f},
        // A near depth below 0.001 is no range at all.
        {{1e-6f, 0.004f}, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        std::vector<float> depths = c.depths;
        const DepthRange r = depthRangeOfDepths(depths.data(), depths.size());
        EXPECT_FLOAT_EQ(c.nearDepth, r.nearDepth) << c.depths.size();
        EXPECT_FLOAT_EQ(c.farDepth, r.farDepth) << c.depths.size();
    }
}

class DepthRangeScene : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, (createObject<ColourCameraTable, ColourCameraTable>(table_.put())));
        // Three cameras 10 above the plane z = 0; camera 2 observes only a
        // point behind it.
        for (int i = 0; i < 3; ++i)
            table_->addDownLookingCamera(0, 0, 10, 100, 200, 200);
        points_ = {{0, 0, 0, 1}, {1, 1, 2, 1}, {-1, 0, 4, 1}, {0, 0, 20, 1}};
        indices_ = {0, 1, 2, 3};
        // Image 0 observes points 0 to 2, image 2 observes point 3, and image 1 has no record.
        records_ = {{0, 0, 0, 3}, {1, 2, 3, 1}};
    }
    HRESULT build(IImageDepthRanges** out)
    {
        // Pointers and counts are taken from the members at this call, so a test can change
        // points_ or records_ after SetUp. As members the arrays also outlive a ranges object that
        // is local to a test body.
        tracks_ = {{0, 1}, {1, 1}, {2, 1}, {3, 1}};
        trackImages_ = {0, 0, 0, 2};
        Holder<IPointCameraLists> lists;
        VM_RETURN_IF_FAILED(createTiePointSource(
            lists.put(), TiePointArrays{points_.data(), std::uint32_t(points_.size()), indices_.data(),
                                        indices_.size(), records_.data(), std::uint32_t(records_.size()),
                                        tracks_.data(), trackImages_.data(), trackImages_.size()}));
        return createImageDepthRanges(out, table_.get(), lists.get());
    }

    Holder<ColourCameraTable> table_;
    std::vector<TiePoint> points_;
    std::vector<std::uint32_t> indices_;
    std::vector<TiePointObservations> records_;
    std::vector<TiePointTrack> tracks_;
    std::vector<std::uint32_t> trackImages_;
};

TEST_F(DepthRangeScene, ImagesWithoutDepthsTakeTheAverage)
{
    Holder<IImageDepthRanges> ranges;
    ASSERT_EQ(S_OK, build(ranges.put()));
    EXPECT_EQ(3u, ranges->GetCount());
    float n0 = 0, f0 = 0;
    ASSERT_EQ(S_OK, ranges->getDepthRange(0, &n0, &f0));
    // Depths 10, 8, 6: near 0.6, far 15.
    EXPECT_FLOAT_EQ(0.6f, n0);
    EXPECT_FLOAT_EQ(15.0f, f0);
    // Images 1 and 2 have no accepted depth; the averages run over all three.
    const float averageNear = 0.6f / 3.0f;
    // The averages are 0.2 and 4.8, so both images expect the range 0.2 to 5.0. Dividing by three
    // means that images without depths enter the average as zeros.
    const float averageRange = (15.0f - 0.6f) / 3.0f;
    for (std::uint32_t i : {1u, 2u}) {
        float n = 0, f = 0;
        ASSERT_EQ(S_OK, ranges->getDepthRange(i, &n, &f));
        EXPECT_FLOAT_EQ(averageNear, n);
        EXPECT_FLOAT_EQ(averageNear + averageRange, f);
        EXPECT_GE(f - n, 0.1f * averageRange);
    }
    EXPECT_EQ(E_INVALIDARG, ranges->getDepthRange(3, nullptr, nullptr));
    // The wrapped table's operations pass through.
    CameraUsage usage{};
    EXPECT_EQ(S_OK, ranges->GetCameraUsage(1, &usage));
    EXPECT_EQ(1, usage.texturing);
}

TEST_F(DepthRangeScene, PointsOutsideTheImageAreNotCounted)
{
    // Far off to the side: projects outside the 200 x 200 image.
    points_[1] = {500, 0, 0, 1};
    Holder<IImageDepthRanges> ranges;
    ASSERT_EQ(S_OK, build(ranges.put()));
    float n = 0, f = 0;
    ASSERT_EQ(S_OK, ranges->getDepthRange(0, &n, &f));
    EXPECT_FLOAT_EQ(0.6f, n);
    EXPECT_FLOAT_EQ(15.0f, f);
}

TEST_F(DepthRangeScene, BadListsAreRefused)
{
    // The table holds three cameras, so image 7 does not exist.
    records_[1].imageIndex = 7;
    Holder<IImageDepthRanges> ranges;
    EXPECT_EQ(E_INVALIDARG, build(ranges.put()));
    EXPECT_EQ(E_POINTER, createImageDepthRanges(nullptr, table_.get(), nullptr));
}

TEST(ImageDepthRanges, EmptyTableHasNoRanges)
{
    Holder<ColourCameraTable> table;
    ASSERT_EQ(S_OK, (createObject<ColourCameraTable, ColourCameraTable>(table.put())));
    Holder<IPointCameraLists> lists;
    ASSERT_EQ(S_OK, createTiePointSource(lists.put(), TiePointArrays{}));
    Holder<IImageDepthRanges> ranges;
    ASSERT_EQ(S_OK, createImageDepthRanges(ranges.put(), table.get(), lists.get()));
    EXPECT_EQ(0u, ranges->GetCount());
    // With a count of 0 even the first index is out of range.
    EXPECT_EQ(E_INVALIDARG, ranges->getDepthRange(0, nullptr, nullptr));
}

} // namespace
} // namespace vm
