/*
 * Checks the provider against a real PNG on disk: images it makes must equal, byte for byte, ones
 * undistorted straight from the same photograph. SetUp writes the photograph, then ties camera 0
 * to it and camera 1 to a file that does not exist, through a fake front end and component. The
 * expected() helper takes the second route, decoding the file and building the undistorted source
 * itself. The remaining tests pin which formats, indices and null arguments are refused.
 */
#include "applications/imaging/camera/camera_image_provider.h"

#include "applications/core/base/memory.h"
#include "applications/imaging/camera/named_image.h"
#include "applications/imaging/camera/testing/fake_camera_image_inputs.h"
#include "applications/imaging/camera/undistorted_image_output.h"
#include "applications/imaging/image/imaging_helper.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing::FakeComponentCameras;
using testing::FakeSfmPipeline;

constexpr CameraIntrinsics kLens{0.9, 0.01, -0.02, 1.0, 0.0, -0.05, 0.01, 0.0, 0.0, 0.0, 0.0};
constexpr std::uint32_t kWidth = 48, kHeight = 36;

// Each byte becomes one char16_t, which holds for ASCII paths, so the temporary folder must have
// such a path.
std::u16string wide(const std::filesystem::path& path)
{
    const std::string narrow = path.string();
    return std::u16string(narrow.begin(), narrow.end());
}

// Two cameras over one PNG photograph (camera 1 recorded at another size
// than the file has, which the provider takes as the source size) and a
// camera whose file is missing.
class CameraImageProviderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        folder = std::filesystem::temp_directory_path() / ("vm_camera_provider_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        photo = wide(folder / "photo.png");
        std::mt19937 rng(11);
        pixels.resize(std::size_t(kWidth) * kHeight * 4);
        for (std::uint8_t& b : pixels)
            b = std::uint8_t(rng());
        // Byte 3 of each BGRA pixel is alpha; 255 makes the photograph opaque.
        for (std::size_t i = 3; i < pixels.size(); i += 4)
            pixels[i] = 255;
        {
            ImagingHelper helper;
            ASSERT_EQ(S_OK, helper.writeImageFile(photo.c_str(), GUID_ContainerFormatPng, GUID_WICPixelFormat32bppBGRA,
                                                  kWidth, kHeight, kWidth * 4, pixels.data()));
        }
        ASSERT_EQ(S_OK, (createObject<ISfmPipeline, FakeSfmPipeline>(frontEndHolder.put())));
        ASSERT_EQ(S_OK, (createObject<IComponentCameras, FakeComponentCameras>(componentHolder.put())));
        // Borrowed pointers for the members the interfaces lack; the holders own the objects.
        frontEnd = static_cast<FakeSfmPipeline*>(frontEndHolder.get());
        component = static_cast<FakeComponentCameras*>(componentHolder.get());
        // Order matters: the photograph becomes input 0 and the missing file input 1, the indices
        // the two cameras record below.
        ASSERT_EQ(S_OK, frontEnd->addInput(photo.c_str(), kWidth, kHeight));
        ASSERT_EQ(S_OK, frontEnd->addInput(wide(folder / "missing.png").c_str(), 640, 480));
        component->setInputIndices({0, 1});
        // setInputIndices leaves a plain lens of focal 1, while expected() undistorts with kLens
        // and 0x102, so the records and the model code must carry the same values.
        for (CameraRecord& record : component->records)
            record.intrinsics = kLens;
        component->modelCode = 0x102;
        ASSERT_EQ(S_OK, createCameraImageProvider(provider.put(), frontEnd, component));
    }
    // Runs even when an ASSERT stops SetUp early, so a half-filled folder is removed too.
    void TearDown() override { std::filesystem::remove_all(folder); }

    // The undistorted image made directly from the decoded photograph.
    std::vector<std::uint8_t> expected(std::uint32_t format, std::uint32_t w, std::uint32_t h, std::uint32_t bpp)
    {
        ImagingHelper helper;
        Holder<IWICBitmapSource> frame;
        // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void.
        EXPECT_EQ(S_OK, helper.openImageFrame(photo.c_str(), frame.put()));
        const std::uint32_t size[2] = {kWidth, kHeight};
        Holder<IUndistortedBitmapSource> source;
        EXPECT_EQ(S_OK, createUndistortedSource(format, frame.get(), 0x102, &kLens, 2, 2, 1, source.put(), size));
        source->SetOutputSize(w, h);
        const std::size_t bytes = std::size_t(w) * h * bpp;
        std::uint8_t* block = static_cast<std::uint8_t*>(allocateAlignedBlock(bytes, 16));
        alignas(16) const std::uint8_t back[16] = {};
        EXPECT_EQ(S_OK, source->CopyRows(0, h, block, back));
        // The rows are copied out before the aligned block is freed; 30 x 21 at 16 bytes a pixel
        // makes 10080 bytes.
        std::vector<std::uint8_t> rows(block, block + bytes);
        freeBlock(block);
        return rows;
    }

    std::filesystem::path folder;
    std::u16string photo;
    std::vector<std::uint8_t> pixels;
    Holder<ISfmPipeline> frontEndHolder;
    Holder<IComponentCameras> componentHolder;
    FakeSfmPipeline* frontEnd = nullptr;
    FakeComponentCameras* component = nullptr;
    Holder<ICameraImageProvider> provider;
};

TEST_F(CameraImageProviderTest, ImagesAreTheUndistortedPhotographAtTheAskedSize)
{
    EXPECT_EQ(2u, provider->GetCount());
    // The scaled sizes do not keep the photograph's 4:3 shape, so width and height must each be
    // honoured.
    const struct {
        std::uint32_t format, bpp;
        bool scaled;
        std::uint32_t w, h;
    } cases[] = {
        {kPixelBgra8, 4, false, kWidth, kHeight},
        {kPixelBgra8, 4, true, 20, 13},
        {kPixelRgbaFloat, 16, true, 30, 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        Holder<IImageSource> image;
        if (c.scaled)
            ASSERT_EQ(S_OK, provider->CreateImageScaled(c.format, -1, c.w, c.h, image.put())); // -1: camera 0
        else
            ASSERT_EQ(S_OK, provider->CreateImage(c.format, 0, image.put()));
        // Fatal checks, because the buffer and stride below come from the asked size: 20 x 13 at 4
        // bytes means a stride of 80 and 1040 bytes.
        ASSERT_EQ(c.w, image->getWidth());
        ASSERT_EQ(c.h, image->getHeight());
        EXPECT_EQ(c.format, image->getPixelType());
        Holder<INamedImage> named;
        EXPECT_EQ(S_OK, image.queryTo(named));

        // The provider is gone before the pixels are read: the image keeps
        // what it needs.
        Holder<ICameraImageProvider> keep = provider;
        provider.reset();
        std::vector<std::uint8_t> got(std::size_t(c.w) * c.h * c.bpp);
        ASSERT_EQ(S_OK, image->copyPixels(nullptr, got.data(), std::uint32_t(got.size()), c.w * c.bpp));
        EXPECT_EQ(expected(c.format, c.w, c.h, c.bpp), got);
        provider = keep;
    }
}

TEST_F(CameraImageProviderTest, OnlyFormatsZeroAndTwoMakeImages)
{
    for (std::uint32_t format : {1u, 3u, 6u, 7u, 9u, 10u}) {
        // Starts as a non-null dummy to show that a refused call clears the output. A Holder would
        // try to release the dummy if it were left in place.
        IImageSource* image = reinterpret_cast<IImageSource*>(0x1);
        EXPECT_EQ(E_INVALIDARG, provider->CreateImage(format, 0, &image)) << format;
        EXPECT_EQ(nullptr, image);
    }
    EXPECT_EQ(E_POINTER, provider->CreateImage(0, 0, nullptr));
}

TEST_F(CameraImageProviderTest, SizesAndFailuresComeFromTheInputAndItsFile)
{
    std::uint32_t size[2] = {0, 0};
    // A negative index means camera 0, hence the photograph's size.
    ASSERT_EQ(S_OK, provider->GetImageSize(-7, size));
    EXPECT_EQ(kWidth, size[0]);
    EXPECT_EQ(kHeight, size[1]);

    // A missing file: the open's failure, the size untouched.
    size[0] = size[1] = 99;
    // The exact code is left open; what counts is that creating the image reports the same one.
    const HRESULT missing = provider->GetImageSize(1, size);
    EXPECT_TRUE(FAILED(missing));
    EXPECT_EQ(99u, size[0]);
    Holder<IImageSource> image;
    EXPECT_EQ(missing, provider->CreateImage(0, 1, image.put()));
    // Two cameras exist, so index 2 is the first out of range.
    EXPECT_EQ(E_INVALIDARG, provider->GetImageSize(2, size));
    EXPECT_EQ(E_INVALIDARG, provider->CreateImageScaled(0, 2, 10, 10, image.put()));
    EXPECT_EQ(E_POINTER, provider->GetImageSize(0, nullptr));

    Holder<ICameraImageProvider> other;
    EXPECT_EQ(E_POINTER, createCameraImageProvider(nullptr, frontEnd, component));
    EXPECT_EQ(E_INVALIDARG, createCameraImageProvider(other.put(), nullptr, component));
    EXPECT_EQ(E_INVALIDARG, createCameraImageProvider(other.put(), frontEnd, nullptr));
}

} // namespace
} // namespace vm
