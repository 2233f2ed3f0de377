/*
 * Tests the provider that turns a camera index into an image size or a raster, with fakes standing
 * in for the three layers beneath it. A request goes from the camera to an input index through the
 * component, from there to a path through the front end, and then to the file layer. The fixture
 * builds one provider on these fakes, and the tests steer it by changing the fakes' fields after
 * creation. Call counters and the list of opened paths show how far a request got, so the order of
 * the steps is checked along with the results.
 */
#include "applications/imaging/camera/camera_raster_provider.h"
#include "applications/imaging/camera/testing/fake_camera_image_inputs.h"
#include "applications/imaging/image/imaging_helper.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using testing::FakeComponentCameras;
using testing::FakeImageFileAccess;
using testing::FakeSfmPipeline;

// Three inputs; cameras 0 and 1 were made from inputs 2 and 0. The files
// decode to 6 x 4 while the inputs record other sizes, so a test can tell
// which of the two a result came from.
class CameraRasterProviderTest : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, so the tests can use the raw pointers
    // without checking them.
    void SetUp() override
    {
        ASSERT_EQ(S_OK, (createObject<ISfmPipeline, FakeSfmPipeline>(frontEndHolder.put())));
        ASSERT_EQ(S_OK, (createObject<IComponentCameras, FakeComponentCameras>(componentHolder.put())));
        ASSERT_EQ(S_OK, (createObject<IImageFileAccess, FakeImageFileAccess>(filesHolder.put())));
        frontEnd = static_cast<FakeSfmPipeline*>(frontEndHolder.get());
        component = static_cast<FakeComponentCameras*>(componentHolder.get());
        files = static_cast<FakeImageFileAccess*>(filesHolder.get());
        ASSERT_EQ(S_OK, frontEnd->addInput(u"a.jpg", 3072, 2048));
        ASSERT_EQ(S_OK, frontEnd->addInput(u"b.jpg", 640, 480));
        ASSERT_EQ(S_OK, frontEnd->addInput(u"c.jpg", 1000, 750));
        component->setInputIndices({2, 0, 7});
        files->width = 6;
        files->height = 4;
        ASSERT_EQ(S_OK, createCameraRasterProvider(source.put(), frontEnd, component, files));
    }

    Holder<ISfmPipeline> frontEndHolder;
    Holder<IComponentCameras> componentHolder;
    Holder<IImageFileAccess> filesHolder;
    // Borrowed views of the objects owned by the holders above, typed as the fakes so that tests
    // can reach their fields. They must not be released.
    FakeSfmPipeline* frontEnd = nullptr;
    FakeComponentCameras* component = nullptr;
    FakeImageFileAccess* files = nullptr;
    // Declared last and so destroyed first, while the fakes it was built on are still held.
    Holder<ICameraImageProvider> source;
};

TEST_F(CameraRasterProviderTest, FactoryRefusesMissingPartsAndAnswersItsInterfaces)
{
    Holder<ICameraImageProvider> other;
    EXPECT_EQ(E_POINTER, createCameraRasterProvider(nullptr, frontEnd, component, files));
    EXPECT_EQ(E_INVALIDARG, createCameraRasterProvider(other.put(), nullptr, component, files));
    EXPECT_EQ(E_INVALIDARG, createCameraRasterProvider(other.put(), frontEnd, nullptr, files));
    EXPECT_EQ(E_INVALIDARG, createCameraRasterProvider(other.put(), frontEnd, component, nullptr));
    EXPECT_FALSE(other);

    Holder<IUnknown> unknown;
    EXPECT_EQ(S_OK, source.queryTo(unknown));
    // Camera 2 is counted although its input 7 does not exist, so an index below the count does
    // not promise an image.
    EXPECT_EQ(3u, source->GetCount());
}

TEST_F(CameraRasterProviderTest, ImageSizeIsTheInputsOnceTheFileOpens)
{
    std::uint32_t size[2] = {0, 0};
    ASSERT_EQ(S_OK, source->GetImageSize(0, size));
    EXPECT_EQ(1000u, size[0]);
    EXPECT_EQ(750u, size[1]);
    // The file is opened once even though the size comes from the input record: 1000 x 750, not
    // the decoded 6 x 4.
    EXPECT_EQ(1, files->openFrameCalls);
    ASSERT_EQ(1u, files->opened.size());
    EXPECT_EQ(u"c.jpg", files->opened[0]);

    EXPECT_EQ(E_POINTER, source->GetImageSize(0, nullptr));

    // Failures of each layer come back unchanged, sizes untouched.
    files->missing = {u"a.jpg"};
    size[0] = size[1] = 99;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), source->GetImageSize(1, size));
    EXPECT_EQ(E_INVALIDARG, source->GetImageSize(2, size));  // input 7 unknown
    EXPECT_EQ(E_INVALIDARG, source->GetImageSize(3, size));  // no camera 3
    EXPECT_EQ(E_INVALIDARG, source->GetImageSize(-1, size)); // not taken as camera 0
    EXPECT_EQ(99u, size[0]);
    EXPECT_EQ(99u, size[1]);
}

TEST_F(CameraRasterProviderTest, ImagesAreCopiedWholeIntoNewRasters)
{
    Holder<IImageSource> raster;
    ASSERT_EQ(S_OK, source->CreateImage(0, 1, raster.put()));
    ASSERT_TRUE(raster);
    EXPECT_EQ(6u, raster->getWidth());
    EXPECT_EQ(4u, raster->getHeight());
    EXPECT_EQ(kPixelBgra8, raster->getPixelType());
    EXPECT_EQ(u"a.jpg", files->opened.back());
    const std::vector<std::uint8_t>& pixels = files->lastRaster->pixels;
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 6; ++x) {
            // Rows are packed without a gap: pixel (5, 3) starts at byte 4 * (3 * 6 + 5) = 92 of
            // 96. Channels 0 and 1 hold x and y, so a shifted or swapped row shows up.
            const std::uint8_t* p = &pixels[4 * (y * 6 + x)];
            EXPECT_EQ(x, p[0]);
            EXPECT_EQ(y, p[1]);
            EXPECT_EQ(255, p[3]);
        }

    // The resized variant asks the file layer for the size and builds the
    // raster at the size it delivers.
    ASSERT_EQ(S_OK, source->CreateImageScaled(0, 0, 3, 2, raster.put()));
    EXPECT_EQ(3u, raster->getWidth());
    EXPECT_EQ(2u, raster->getHeight());
    EXPECT_EQ(u"c.jpg", files->opened.back());
    EXPECT_EQ(1, files->lastRaster->pixels[4 * (1 * 3 + 2) + 1]); // (2, 1)
}

TEST_F(CameraRasterProviderTest, NonZeroFlagIsRefusedBeforeAnythingIsRead)
{
    Holder<IImageSource> raster;
    EXPECT_EQ(E_NOTIMPL, source->CreateImage(1, 0, raster.put()));
    EXPECT_EQ(E_NOTIMPL, source->CreateImageScaled(2, 0, 3, 2, raster.put()));
    // Zero counts in all three layers prove that the flag is tested before the camera is even
    // looked up.
    EXPECT_EQ(0, component->calls);
    EXPECT_EQ(0, frontEnd->getInputCalls.load());
    EXPECT_EQ(0, files->openBgraCalls);
    EXPECT_EQ(E_POINTER, source->CreateImage(0, 0, nullptr));
}

TEST_F(CameraRasterProviderTest, FailuresReleaseTheRasterAndPassUp)
{
    // A raw pointer with a non-null start value shows that the provider itself writes null on
    // failure, which an empty holder would hide. Each call below is expected to fail, so there is
    // nothing to release.
    IImageSource* raster = reinterpret_cast<IImageSource*>(0x1);
    files->createRasterResult = E_OUTOFMEMORY;
    EXPECT_EQ(E_OUTOFMEMORY, source->CreateImage(0, 0, &raster));
    EXPECT_EQ(nullptr, raster);

    // The raster made before the copy failed is released (the leak check of
    // the sanitised build would report it otherwise).
    files->createRasterResult = S_OK;
    files->copyResult = E_FAIL;
    EXPECT_EQ(E_FAIL, source->CreateImage(0, 0, &raster));
    EXPECT_EQ(nullptr, raster);

    files->missing = {u"c.jpg"};
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), source->CreateImage(0, 0, &raster));
    EXPECT_EQ(E_INVALIDARG, source->CreateImage(0, 9, &raster));
}

TEST_F(CameraRasterProviderTest, DecodedSizesBeyondA32BitCopyAreRefused)
{
    // The fake raster would try to allocate these; the source must stop
    // before it gets there.
    struct Case {
        std::uint32_t width, height;
    };
    // The byte counts wrap in 32 bits: 0x40000000 pixels of 4 bytes make a row of 2^32, which
    // becomes 0, and 65536 x 65536 x 4 is 2^34, which also becomes 0. The last case exceeds even
    // 64 bits.
    for (const Case c : {Case{0x40000000u, 1}, Case{65536, 65536}, Case{0xFFFFFFFFu, 0xFFFFFFFFu}}) {
        Holder<IImageSource> raster;
        EXPECT_EQ(E_OUTOFMEMORY, source->CreateImageScaled(0, 0, c.width, c.height, raster.put()));
        EXPECT_FALSE(raster);
    }
    EXPECT_EQ(nullptr, files->lastRaster);
}

} // namespace
} // namespace vm
