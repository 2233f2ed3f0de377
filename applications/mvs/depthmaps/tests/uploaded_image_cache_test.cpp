/*
 * Tests that keeping prepared image layers on the device between views changes neither the
 * uploaded bytes nor the error results. Views are announced to the cache with addView, uploaded
 * one by one through the fixture's helper, and closed with finishView, which lets layers go once
 * no pending view needs them. Each comparison uploads the same view without and with the cache and
 * reads the device layers back. An in-memory image source counts reads, which shows how often the
 * cache saved a preparation, and live allocation counts show what remains on the device.
 */
#include "applications/mvs/depthmaps/uploaded_image_cache.h"

#include "applications/imaging/image/raster_image.h"
#include "applications/mvs/depthmaps/device_leak_check.h"
#include "applications/mvs/depthmaps/image_upload.h"
#include "applications/mvs/depthmaps/tests/depth_test_cameras.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "applications/mvs/gpu/tests/gpu_test_support.h"
#include "platform/cuda/cuda_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing::GpuTest;

// Differs from the E_INVALIDARG given for an unknown image, so a test can see that this very read
// failure came through the upload unchanged.
constexpr HRESULT kUnreadable = makeHresult(0x80070005u);

// Images by index; an index in `unreadable` fails with kUnreadable. Counts
// the reads of each image.
class CountingImages final : public ComObject<CountingImages, IDepthMapPipeline> {
public:
    HRESULT nextView(std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT runLoader(IProgressReportCallback*) override { return E_NOTIMPL; }
    HRESULT releaseView(std::uint32_t) override { return E_NOTIMPL; }
    // The window is ignored and the whole raster handed out, so any cropping is left to the
    // upload. A read is counted before it can fail, which means failed attempts count too.
    HRESULT getEntryData(std::uint32_t image, IRasterImage** raster, const ViewWindow*) override
    {
        ++reads[image];
        if (image == unreadable)
            return kUnreadable;
        const auto it = images.find(image);
        return it == images.end() ? E_INVALIDARG : it->second.copyTo(raster);
    }
    HRESULT cancel() override { return S_OK; }
    std::uint32_t getEntryKind() override { return kDepthEntryRgba8; }

    std::map<std::uint32_t, Holder<IRasterImage>> images;
    std::map<std::uint32_t, int> reads;
    // The default matches none of the image indices in use, so no read fails unless a test picks
    // one.
    std::uint32_t unreadable = ~0u;
};

// A pixel with structure at every scale, so that smoothing and texture scale
// differ between images and windows; every 11th transparent.
cuda::Uchar4 sourcePixel(std::uint32_t image, int x, int y)
{
    // Unsigned arithmetic wraps by definition, so the pattern is the same on every run. The image
    // index enters the hash and two of the colour channels, which makes a mix-up of two images
    // visible in the bytes.
    const unsigned h = (unsigned(x) * 73856093u) ^ (unsigned(y) * 19349663u) ^ (image * 83492791u);
    // The casts keep the low 8 bits, so the ramps wrap around. Alpha is 0 where x + 3y is a
    // multiple of 11, for example at (8, 1), and 200 elsewhere.
    return {std::uint8_t(x * 3 + image * 50 + (h & 15)), std::uint8_t(y * 5 + 7 + ((h >> 4) & 31)),
            std::uint8_t((x * y + image * 31) & 0xFF), std::uint8_t((x + 3 * y) % 11 == 0 ? 0 : 200)};
}

Holder<IRasterImage> makeImage(std::uint32_t image, int width, int height)
{
    Holder<IRasterImage> raster;
    EXPECT_EQ(S_OK, makeRgba8Image(raster.put(), width, height));
    auto* pixels = static_cast<cuda::Uchar4*>(raster->getPixels());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[std::size_t(y) * width + x] = sourcePixel(image, x, y);
    return raster;
}

constexpr int kImageWidth = 48;
constexpr int kImageHeight = 40;

MvsCamera windowCamera(std::uint32_t image, ViewWindow window)
{
    // Crops the camera of the full image, so records of one image with different windows come from
    // the same camera.
    const MvsCamera whole = testing::makeImageCamera(kImageWidth, kImageHeight, image);
    MvsCamera record;
    EXPECT_EQ(S_OK, cropDepthCamera(&record, window, whole, 1));
    return record;
}

ViewWindow whole() { return wholeImageWindow(kImageWidth, kImageHeight); }

std::vector<std::uint8_t> readLayers(const DeviceLayeredArray& images)
{
    // Copies the layers in full, including the part that a smaller window does not cover, so
    // border pixels take part in the comparison. Device 0 has to be current when this is called.
    std::vector<std::uint8_t> bytes(images.width * images.height * images.layers * 4);
    cuda::Copy3DParams copy;
    copy.srcArray = images.array;
    copy.dstPtr = {bytes.data(), images.width * 4, images.width * 4, images.height};
    // The extent is in pixels because the source is an array, while the pitch of the host side is
    // in bytes, hence the factor 4 there and not here.
    copy.extent = {images.width, images.height, images.layers};
    copy.kind = cuda::CopyKind::DeviceToHost;
    EXPECT_EQ(cuda::kSuccess, cuda::memcpy3D(copy));
    return bytes;
}

// One view: its slots (reference first) and the texture-scale flag.
struct View {
    std::vector<MvsCamera> slots;
    std::uint8_t textureScale = 1;

    // Lists the images in slot order, reference included, in the form that addView takes.
    std::vector<std::uint32_t> images() const
    {
        std::vector<std::uint32_t> list;
        for (const MvsCamera& c : slots)
            list.push_back(std::uint32_t(c.imageIndex));
        return list;
    }
};

View view(std::vector<std::pair<std::uint32_t, ViewWindow>> slots, std::uint8_t textureScale = 1)
{
    View v;
    for (const auto& [image, window] : slots)
        v.slots.push_back(windowCamera(image, window));
    v.textureScale = textureScale;
    return v;
}

class UploadedImages : public GpuTest {
protected:
    void SetUp() override
    {
        useDevices({{"Device0", 7, 5, 1ull << 30}});
        params = makeDepthMapParams(DepthMapParamsInput{});
        images = Holder<CountingImages>(new CountingImages);
        // Six images of equal size, with indices 0 to 5, cover all the views in the tests below.
        for (std::uint32_t i = 0; i < 6; ++i)
            images->images[i] = makeImage(i, kImageWidth, kImageHeight);
    }

    // The view's upload on device 0, its layers read back and released.
    HRESULT upload(const View& v, UploadedImageCache* cache, std::vector<std::uint8_t>* layers)
    {
        // The context lives for this one call. With a null cache the view prepares its own layers;
        // with a cache, the layers that it keeps survive the release below.
        GpuUploadContext context;
        context.cache = cache;
        HRESULT hr = uploadImagesToGpu(&context, 1, v.textureScale, params, v.slots[0], v.slots.data() + 1,
                                       std::uint32_t(v.slots.size() - 1), images.get(), nullptr);
        // After a failed upload the output vector stays as it was, so callers that pass an empty
        // one get an empty one back.
        if (SUCCEEDED(hr) && layers) {
            EXPECT_EQ(cuda::kSuccess, cuda::setDevice(0));
            *layers = readLayers(*context.images[0]);
        }
        // Released on success and on failure alike, while the caller receives the result of the
        // upload and not that of the release.
        EXPECT_EQ(S_OK, releaseUploadedImagesOnAllDevices(&context));
        return hr;
    }

    DepthMapParams params;
    Holder<CountingImages> images;
};

TEST_F(UploadedImages, CachedLayersAreThePerViewUploadsByteForByte)
{
    // Images read early and late, in other windows, other layer sizes (a
    // smaller window staged in a larger layer reads the transparent rest at
    // its border) and without the texture-scale pass.
    const ViewWindow left{kImageWidth, kImageHeight, 0, 0, 29, 39};
    const ViewWindow inner{kImageWidth, kImageHeight, 5, 3, 34, 38};
    const std::vector<View> views = {
        view({{0, whole()}, {1, whole()}, {2, whole()}}),
        view({{1, whole()}, {0, whole()}, {3, whole()}}),
        view({{2, whole()}, {1, left}, {3, whole()}}),
        view({{3, inner}, {1, left}, {2, inner}}),
        view({{4, whole()}, {1, whole()}, {0, whole()}}, 0),
        view({{0, whole()}, {4, whole()}, {1, whole()}, {2, whole()}}),
        view({{5, left}, {2, inner}, {3, inner}}),
    };
    std::uint64_t layerBytes = 0;
    {
        // The size of a layer is taken from a real allocation, because padded rows can make it
        // larger than 48 * 40 * 4 = 7680 bytes. The probe is freed at once, so that it does not
        // disturb the live counts later.
        DevicePitchedBuffer probe;
        ASSERT_EQ(S_OK, allocPitchedBuffer(&probe, 4, kImageWidth, kImageHeight));
        layerBytes = probe.accountedBytes;
        ASSERT_EQ(S_OK, freePitchedBuffer(&probe));
    }
    // The capacity may change only how often images are prepared, never the bytes. The middle case
    // lets the cache hold one full-size layer at most, so kept and unkept layers occur within the
    // same run.
    struct Case {
        const char* name;
        std::uint64_t capacity;
    } cases[] = {{"room for all", ~0ull}, {"room for one layer", layerBytes}, {"no room", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UploadedImageCache cache(c.capacity);
        // All views are announced before the first upload, since the cache can only keep a layer
        // for later views that it knows of.
        for (std::uint32_t v = 0; v < views.size(); ++v) {
            const std::vector<std::uint32_t> list = views[v].images();
            ASSERT_EQ(S_OK, cache.addView(v, list.data(), std::uint32_t(list.size())));
        }
        int cachedReads = 0;
        int ownReads = 0;
        for (std::uint32_t v = 0; v < views.size(); ++v) {
            SCOPED_TRACE(v);
            std::vector<std::uint8_t> own, cached;
            images->reads.clear();
            // The upload without the cache gives the reference bytes. The read counts are cleared
            // before each of the two uploads, so each total contains only its own reads.
            ASSERT_EQ(S_OK, upload(views[v], nullptr, &own));
            for (const auto& [image, n] : images->reads)
                ownReads += n;
            images->reads.clear();
            ASSERT_EQ(S_OK, upload(views[v], &cache, &cached));
            for (const auto& [image, n] : images->reads)
                cachedReads += n;
            // The sizes have to agree before memcmp, which reads own.size() bytes from both
            // buffers.
            ASSERT_EQ(own.size(), cached.size());
            EXPECT_EQ(0, std::memcmp(own.data(), cached.data(), own.size()));
            EXPECT_LE(cache.allocatedBytes(0), c.capacity);
            // Only the kept layers outlast the view.
            EXPECT_EQ(cache.allocationCount(0), liveCount(0));
            // The leak check gets the number of kept layers as its allowance, since these are
            // meant to outlive the view.
            EXPECT_EQ(S_OK, checkDeviceLeak(S_OK, nullptr, 0, 0, kDepthMapLeakMessage, cache.allocationCount(0)));
            ASSERT_EQ(S_OK, cache.finishView(0, v));
        }
        // With the last view finished no use is pending, so the cache must be empty without any
        // explicit release.
        EXPECT_EQ(0, cache.allocationCount(0));
        EXPECT_EQ(0, liveCount(0));
        if (c.capacity == ~0ull) {
            // Each (image, window, layer size, passes) prepared once: 0 to 3
            // whole, 1 left in both layer sizes, 2 and 3 inner, 5 left, 4
            // whole with the texture-scale pass, and 0, 1 and 4 whole without.
            EXPECT_EQ(13, cachedReads);
            // One read for each slot: six views of three images and one of four give 22. The cache
            // saves 9 of them.
            EXPECT_EQ(22, ownReads);
        } else if (c.capacity == 0) {
            // Without room nothing can be kept, so each slot is read again just as in the upload
            // without the cache. For the middle capacity only the bytes and the limits are
            // checked.
            EXPECT_EQ(ownReads, cachedReads);
        }
    }
}

TEST_F(UploadedImages, LayersLeaveWhenNoPendingViewReadsThem)
{
    // Image 1 is read by the first and the last view, 3 by the two in the
    // middle; 0, 2 and 4 by one view each.
    const std::vector<View> views = {
        view({{0, whole()}, {1, whole()}}),
        view({{2, whole()}, {3, whole()}}),
        view({{3, whole()}, {0, whole()}}),
        view({{4, whole()}, {1, whole()}}),
    };
    UploadedImageCache cache(~0ull);
    for (std::uint32_t v = 0; v < views.size(); ++v) {
        const std::vector<std::uint32_t> list = views[v].images();
        ASSERT_EQ(S_OK, cache.addView(v, list.data(), std::uint32_t(list.size())));
    }
    EXPECT_EQ(E_INVALIDARG, cache.addView(0, nullptr, 0)) << "a view told twice";
    EXPECT_EQ(2u, cache.pendingUses(1));
    // Image 0 is in the first and the third view, so its layer has to last until the third one is
    // finished.
    EXPECT_EQ(2u, cache.pendingUses(0));
    const std::uint64_t before = liveBytes(0);

    // Layers kept after each view: 0 and 1 (read again), then also 3; 0
    // and 3 leave with the third view, 1 with the last.
    const std::int32_t kept[] = {2, 3, 1, 0};
    for (std::uint32_t v = 0; v < views.size(); ++v) {
        SCOPED_TRACE(v);
        ASSERT_EQ(S_OK, upload(views[v], &cache, nullptr));
        ASSERT_EQ(S_OK, cache.finishView(0, v));
        EXPECT_EQ(kept[v], cache.allocationCount(0));
        EXPECT_EQ(kept[v], liveCount(0));
    }
    EXPECT_EQ(0u, cache.pendingUses(1));
    EXPECT_EQ(0u, cache.allocatedBytes(0));
    EXPECT_EQ(before, liveBytes(0));

    // A run that stops early leaves its layers to releaseDevice.
    UploadedImageCache stopped(~0ull);
    for (std::uint32_t v = 0; v < views.size(); ++v) {
        const std::vector<std::uint32_t> list = views[v].images();
        ASSERT_EQ(S_OK, stopped.addView(v, list.data(), std::uint32_t(list.size())));
    }
    // finishView is not called here, so the layers of images 0 and 1 are still waiting for later
    // views when the run stops.
    ASSERT_EQ(S_OK, upload(views[0], &stopped, nullptr));
    EXPECT_EQ(2, liveCount(0));
    EXPECT_EQ(S_OK, stopped.releaseDevice(0));
    EXPECT_EQ(0, stopped.allocationCount(0));
    EXPECT_EQ(0, liveCount(0));
    // Bytes are compared as well as counts, so an error in the size accounting shows even when the
    // number of allocations is right.
    EXPECT_EQ(before, liveBytes(0));
}

TEST_F(UploadedImages, AFailedUploadFailsOnlyTheViewsThatReadTheImage)
{
    // Image 2 is in the second and the third view only. Image 1 shares a view with it but is
    // needed again by the last view, which still has to succeed.
    images->unreadable = 2;
    const std::vector<View> views = {
        view({{0, whole()}, {1, whole()}}),
        view({{1, whole()}, {2, whole()}}),
        view({{2, whole()}, {3, whole()}}),
        view({{3, whole()}, {1, whole()}, {0, whole()}}),
    };
    const HRESULT expected[] = {S_OK, kUnreadable, kUnreadable, S_OK};
    UploadedImageCache cache(~0ull);
    for (std::uint32_t v = 0; v < views.size(); ++v) {
        const std::vector<std::uint32_t> list = views[v].images();
        ASSERT_EQ(S_OK, cache.addView(v, list.data(), std::uint32_t(list.size())));
    }
    for (std::uint32_t v = 0; v < views.size(); ++v) {
        SCOPED_TRACE(v);
        std::vector<std::uint8_t> own, cached;
        EXPECT_EQ(expected[v], upload(views[v], nullptr, &own));
        EXPECT_EQ(expected[v], upload(views[v], &cache, &cached));
        // For the failing views both vectors are empty and compare equal; for the others this
        // compares the layers byte for byte.
        EXPECT_EQ(own, cached);
        // Holds after a failed view too: an upload that stops partway may leave only layers that
        // the cache accounts for.
        EXPECT_EQ(cache.allocationCount(0), liveCount(0));
        // Failed views are finished as well. Their uses of images 1 and 3 would otherwise stay
        // pending, and those layers would remain after the last view.
        ASSERT_EQ(S_OK, cache.finishView(0, v));
    }
    EXPECT_EQ(0, cache.allocationCount(0));
    EXPECT_EQ(0, liveCount(0));
}

} // namespace
} // namespace vm
