/*
 * Checks two wrappers against small fakes: one divides the image size of each camera by a factor,
 * the other multiplies the downscale asked of each camera. The fakes give fixed answers or record
 * their last arguments, so a test can see what the wrapper passed on as well as what it returned.
 * Each test builds a fake, wraps it with one factor per camera, and compares a scaled camera with
 * one of factor 1 before trying the refused arguments.
 */
#include "applications/texturing/inputs/scaled_image_sets.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

// Camera 0 and 1 share the size 1001 x 750. The odd width makes the rounding of the division
// visible.
class SizedImages final : public ComObject<SizedImages, ICameraImageProvider> {
public:
    std::uint32_t GetCount() override { return 2; }
    HRESULT GetImageSize(std::int32_t camera, std::uint32_t* size) override
    {
        if (camera > 1)
            return E_INVALIDARG;
        size[0] = 1001;
        size[1] = 750;
        return S_OK;
    }
    // Fails on purpose: a wrapper that loaded through this method instead of CreateImageScaled
    // would not give the S_FALSE the test expects.
    HRESULT CreateImage(std::uint32_t, std::int32_t, IImageSource**) override { return E_UNEXPECTED; }
    HRESULT CreateImageScaled(std::uint32_t format, std::int32_t camera, std::uint32_t width, std::uint32_t height,
                              IImageSource**) override
    {
        lastFormat = format;
        lastCamera = camera;
        lastWidth = width;
        lastHeight = height;
        // S_FALSE is a success code other than S_OK, so a wrapper that replaced the result would
        // be noticed.
        return S_FALSE;
    }
    std::uint32_t lastFormat = 0, lastWidth = 0, lastHeight = 0;
    std::int32_t lastCamera = -1;
};

class ScaleCameras final : public ComObject<ScaleCameras, IImageDepthRanges> {
public:
    std::uint32_t GetCount() override { return 2; }
    HRESULT GetCameraDescription(std::int32_t, const Vector3*, std::uint32_t downscale, CameraDescription* out) override
    {
        // Echoes the downscale it was given, so the test can read the multiplied value back from
        // width.
        out->width = downscale;
        return S_OK;
    }
    HRESULT GetCameraUsage(std::int32_t camera, CameraUsage* out) override
    {
        // Differs for each camera (0.5, 1.5), which shows that the index was forwarded unchanged.
        out->colorsWeight = float(camera) + 0.5f;
        return S_OK;
    }
    CameraModelCode GetPixelModelCode() override { return 0x102; }
    HRESULT getDepthRange(std::uint32_t, float* nearDepth, float* farDepth) override
    {
        *nearDepth = 1;
        *farDepth = 2;
        return S_OK;
    }
};

TEST(ScaledImageSetsTest, ImagesAreReportedAndLoadedAtTheDividedSize)
{
    Holder<ICameraImageProvider> inner;
    // The extra parentheses keep the comma of the template arguments from splitting the macro's
    // arguments.
    ASSERT_EQ(S_OK, (createObject<ICameraImageProvider, SizedImages>(inner.put())));
    auto* images = static_cast<SizedImages*>(inner.get());
    const std::uint32_t factors[2] = {2, 1};
    Holder<ICameraImageProvider> set;
    ASSERT_EQ(S_OK, createDownscaledImageSet(set.put(), inner.get(), 2, factors));
    std::uint32_t size[2] = {};
    ASSERT_EQ(S_OK, set->GetImageSize(0, size));
    // 1001 / 2 truncates to 500, and 750 / 2 is 375.
    EXPECT_EQ(500u, size[0]);
    EXPECT_EQ(375u, size[1]);
    ASSERT_EQ(S_OK, set->GetImageSize(1, size)); // factor 1: unchanged
    EXPECT_EQ(1001u, size[0]);
    Holder<IImageSource> image;
    EXPECT_EQ(S_FALSE, set->CreateImage(3, 0, image.put())); // the wrapped result passes through
    EXPECT_EQ(3u, images->lastFormat);
    EXPECT_EQ(500u, images->lastWidth);
    EXPECT_EQ(375u, images->lastHeight);
    EXPECT_EQ(S_FALSE, set->CreateImageScaled(0, 1, 10, 20, image.put())); // forwarded as asked
    EXPECT_EQ(10u, images->lastWidth);
    // Cleared so that a value still 0 after the failing call proves the fake's loader was not
    // reached.
    images->lastWidth = 0;
    EXPECT_EQ(E_INVALIDARG, set->CreateImage(0, 5, image.put())); // GetSize's failure, no load
    EXPECT_EQ(0u, images->lastWidth);
    // Three factors for a provider of two cameras: the counts must agree.
    EXPECT_EQ(E_INVALIDARG, createDownscaledImageSet(set.put(), inner.get(), 3, factors));
}

TEST(ScaledImageSetsTest, CameraScalesAreMultipliedByTheFactor)
{
    Holder<IImageDepthRanges> inner;
    ASSERT_EQ(S_OK, (createObject<IImageDepthRanges, ScaleCameras>(inner.put())));
    const std::uint32_t factors[2] = {3, 1};
    Holder<IImageDepthRanges> set;
    ASSERT_EQ(S_OK, createScaledCameraSet(set.put(), inner.get(), 2, factors));
    CameraDescription d{};
    ASSERT_EQ(S_OK, set->GetCameraDescription(0, nullptr, 2, &d));
    // The caller's downscale 2 times the factor 3 of camera 0; camera 1 has factor 1 and keeps 2.
    EXPECT_EQ(6u, d.width);
    ASSERT_EQ(S_OK, set->GetCameraDescription(1, nullptr, 2, &d));
    EXPECT_EQ(2u, d.width);
    CameraUsage usage{};
    ASSERT_EQ(S_OK, set->GetCameraUsage(1, &usage));
    EXPECT_EQ(1.5f, usage.colorsWeight);
    EXPECT_EQ(0x102u, set->GetPixelModelCode());
    float n = 0, f = 0;
    ASSERT_EQ(S_OK, set->getDepthRange(0, &n, &f));
    EXPECT_EQ(2.0f, f);
    EXPECT_EQ(E_INVALIDARG, createScaledCameraSet(set.put(), inner.get(), 1, factors));
    EXPECT_EQ(E_INVALIDARG, createScaledCameraSet(set.put(), inner.get(), 2, nullptr));
}

} // namespace
} // namespace vm
