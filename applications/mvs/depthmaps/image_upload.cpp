/*
 * Gathers the pixel windows of a reference image and its neighbours in host memory, prepares each
 * one with CUDA kernels and leaves them as the layers of one texture array per device. Slot 0 is
 * the reference and slot i is neighbour i - 1; the same number indexes the staging block, the
 * volume and the array. The upload runs in two reported stages, first gathering, then uploading,
 * and a failure in the second releases the arrays on the listed devices. With a cache and exactly
 * one device, prepared layers are taken from the cache or handed to it. The read and release
 * functions work on the current CUDA device, so callers select it first, and they rely on the
 * texture Stor01 being bound by the upload.
 */
#include "applications/mvs/depthmaps/image_upload.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/mvs/gpu/cuda_error_check.h"
#include "applications/mvs/gpu/gpu_devices.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "platform/cuda/cuda_runtime.h"
#include "platform/cuda/kernel_launch.h"
#include "platform/wide_format.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace vm {

namespace {

// ---------------------------------------------------------------------------
// Kernels

void launchConversion(cuda::Uchar4* image, std::size_t pitch, int width, int height, std::uint8_t validAlpha)
{
    // Converts in place, which is possible because a texel's result depends on that texel alone;
    // the two later passes read other texels and need a copy. `pitch` counts texels, not bytes.
    cuda::launchKernel(
        cuda::gridFor(width, height), cuda::kBlock16x16, cuda::kDefaultStream,
        [](cuda::Uchar4* texels, std::size_t stride, int w, int h, std::uint8_t alpha) {
            const int x = cuda::globalX();
            const int y = cuda::globalY();
            // CUDA launches whole blocks, so threads exist beyond the image: a width of 100 takes
            // at least seven blocks of 16, or 112 threads a row, and those from 100 on must not
            // write. The other kernels here carry the same guard.
            if (x >= w || y >= h)
                return;
            cuda::Uchar4& t = texels[static_cast<std::size_t>(y) * stride + x];
            t = lumaChromaTexel(t, alpha);
        },
        image, pitch, width, height, validAlpha);
}

// The smoothing pass from a copy of the image.
void launchSmoothing(cuda::Uchar4* out, const cuda::Uchar4* source, std::size_t pitch, int width, int height)
{
    // One `pitch`, in texels, addresses both buffers, so they must have equal pitches;
    // copyToSource checks that before each launch.
    cuda::launchKernel(
        cuda::gridFor(width, height), cuda::kBlock16x16, cuda::kDefaultStream,
        [](cuda::Uchar4* texels, const cuda::Uchar4* from, std::size_t stride, int w, int h) {
            const int x = cuda::globalX();
            const int y = cuda::globalY();
            if (x >= w || y >= h)
                return;
            texels[static_cast<std::size_t>(y) * stride + x] = pitchedSmoothedTexel(from, stride, w, h, x, y);
        },
        out, source, pitch, width, height);
}

// Entry (s, ring) of the texture-scale weight table in a pitched buffer of
// kTextureScaleTableDistances x kTextureScaleRings floats.
void launchWeightTable(float* weights, std::size_t pitch)
{
    // The distance runs along a row and the ring selects the row. The weights depend only on these
    // two indices, not on the image, so one table serves all layers of an upload.
    cuda::launchKernel(
        cuda::gridFor(kTextureScaleTableDistances, kTextureScaleRings), cuda::kBlock16x16, cuda::kDefaultStream,
        [](float* table, std::size_t stride) {
            const int s = cuda::globalX();
            const int ring = cuda::globalY();
            if (s >= kTextureScaleTableDistances || ring >= kTextureScaleRings)
                return;
            table[static_cast<std::size_t>(ring) * stride + static_cast<std::size_t>(s)] = textureScaleSampleWeight(
                static_cast<float>(s), ring);
        },
        weights, pitch);
}

// The texture-scale pass from a copy of the image with its weight table,
// one run of eight pixels of a row a thread.
void launchTextureScale(cuda::Uchar4* out, const cuda::Uchar4* source, std::size_t pitch, int width, int height,
                        const float* weights, std::size_t weightPitch)
{
    // Rounds up so that a partial run at the right edge gets a thread: with runs of 8, a width of
    // 1001 gives 126 runs, the last starting at pixel 1000 with one pixel inside the image.
    const int runs = (width + kTextureScaleRun - 1) / kTextureScaleRun;
    cuda::launchKernel(
        cuda::gridFor(runs, height), cuda::kBlock16x16, cuda::kDefaultStream,
        [](cuda::Uchar4* texels, const cuda::Uchar4* from, std::size_t stride, int w, int h, const float* table,
           std::size_t tableStride) {
            // The thread index counts runs and is scaled to the run's first pixel here, before the
            // bounds test, which therefore drops only runs that start outside the image.
            const int x = cuda::globalX() * kTextureScaleRun;
            const int y = cuda::globalY();
            if (x >= w || y >= h)
                return;
            textureScaledRun(from, stride, w, h, x, y, TextureScaleWeightTable{table, tableStride},
                             &texels[static_cast<std::size_t>(y) * stride + x]);
        },
        out, source, pitch, width, height, weights, weightPitch);
}

// Texel (x, y) of the source to row layer * height + y of the volume.
void launchLayerCopy(int layer, cuda::PitchedPtr volume, const cuda::Uchar4* source, std::size_t sourcePitch, int width,
                     int height)
{
    // The two pitches have different units: the volume's is in bytes, the source's in texels.
    cuda::launchKernel(
        cuda::gridFor(width, height), cuda::kBlock16x16, cuda::kDefaultStream,
        [](int i, cuda::PitchedPtr v, const cuda::Uchar4* src, std::size_t stride, int w, int h) {
            const int x = cuda::globalX();
            const int y = cuda::globalY();
            if (x >= w || y >= h)
                return;
            // Layers follow one another without a gap, `h` rows each: with h = 100, texel row 5 of
            // layer 2 goes to row 205. This holds only while `h` is the height the volume was
            // allocated with.
            auto* row = static_cast<std::uint8_t*>(v.ptr) +
                        (static_cast<std::size_t>(i) * h + static_cast<std::size_t>(y)) * v.pitch;
            std::memcpy(row + static_cast<std::size_t>(x) * 4, &src[static_cast<std::size_t>(y) * stride + x], 4);
        },
        layer, volume, source, sourcePitch, width, height);
}

// Channel 3 of the Stor02 texel (x, y, layer) to out[y * pitch + x].
void launchAlphaRead(std::uint8_t* out, std::size_t pitchBytes, int layer, int width, int height)
{
    // The texture reference is not an argument of the kernel, so Stor02 must be bound to the array
    // before the launch and stay bound until the kernel has finished; readAlphaPlane does both.
    // Output elements are single bytes, so the byte pitch is also the element stride.
    cuda::launchKernel(
        cuda::gridFor(width, height), cuda::kBlock16x16, cuda::kDefaultStream,
        [](std::uint8_t* bytes, std::size_t stride, int l, int w, int h) {
            const int x = cuda::globalX();
            const int y = cuda::globalY();
            if (x >= w || y >= h)
                return;
            const cuda::Float4 t = cuda::tex2DLayered(cuda::TextureRef::Stor02, static_cast<float>(x),
                                                      static_cast<float>(y), l);
            bytes[static_cast<std::size_t>(y) * stride + x] = static_cast<std::uint8_t>(t.w);
        },
        out, pitchBytes, layer, width, height);
}

// ---------------------------------------------------------------------------
// Host staging

// The slots to prepare, W x H pixels each, one after another; a slot whose
// prepared layer the cache holds has none.
struct StagingBlock {
    // Owned by the block and freed by its destructor, which is why copying is deleted: a copy
    // would free the same memory twice.
    std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0; // W: largest window width
    std::uint32_t height = 0; // H
    std::uint32_t slots = 0;
    std::uint32_t bytesPerPixel = 0;
    // The entry of a cached slot stays 0 and means nothing, since slot 0 or another staged slot
    // may really begin there. Test `cached` before calling slot().
    std::vector<std::size_t> offsets; // per slot, bytes into pixels
    // Borrowed from the cache, which may drop the buffers once endUpload has run, so these
    // pointers must not be used after the upload.
    std::vector<const DevicePitchedBuffer*> cached; // per slot, or null
    // Filled in only under the conditions in which the cache is consulted; otherwise they are
    // default keys.
    std::vector<UploadedImageKey> keys; // per slot, with a cache

    StagingBlock() = default;
    StagingBlock(const StagingBlock&) = delete;
    StagingBlock& operator=(const StagingBlock&) = delete;
    ~StagingBlock() { freeBlock(pixels); }

    std::uint8_t* slot(std::uint32_t i) const { return pixels + offsets[i]; }
};

// Maps a slot to its camera: 0 is the reference, 3 is neighbours[2]. `slot` must not exceed the
// neighbour count.
const MvsCamera& slotCamera(const GpuUploadContext& context, std::uint32_t slot)
{
    return slot == 0 ? *context.reference : context.neighbours[slot - 1];
}

// The standard sRGB transfer curve for a linear value: a straight line near black, a power curve
// above. 0 stays 0, 0.5 becomes about 0.735 and 1 stays 1.
float srgbEncoded(float x) { return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f; }

// The camera's window into its slot, top-left, row stride W pixels.
HRESULT readWindow(IDepthMapPipeline* source, std::uint32_t format, const MvsCamera& camera,
                   const StagingBlock& staging, std::uint32_t slot)
{
    // Reads through a tightly packed temporary raster and then spreads its rows to the slot's
    // wider stride. Whatever lies right of or below the window keeps the zeros gatherImages put
    // there, so the block has to be cleared before this runs.
    const ViewWindow& window = camera.window;
    const std::uint32_t w = static_cast<std::uint32_t>(camera.windowWidth);
    const std::uint32_t h = static_cast<std::uint32_t>(camera.windowHeight);
    Holder<IRasterImage> raster;
    VM_RETURN_IF_FAILED(source->getEntryData(static_cast<std::uint32_t>(camera.imageIndex), raster.put(), &window));
    if (!raster)
        return E_FAIL;
    EmbeddedRasterImage pixels;
    VM_RETURN_IF_FAILED(pixels.allocPixelsOfType(format, w, h));
    if (format != kDepthEntryRgba8 && format != kDepthEntryRgbaFloat)
        return E_INVALIDARG;
    const std::uint32_t bpp = staging.bytesPerPixel;
    const std::uint64_t rowBytes = std::uint64_t(w) * bpp;
    const std::uint64_t bytes = rowBytes * h;
    // The raster interface takes 32-bit sizes, so the product is formed in 64 bits and tested
    // before it is narrowed. A 16384 x 16384 window at 16 bytes a pixel is exactly 2^32 bytes and
    // is refused.
    if (bytes > UINT32_MAX)
        return E_INVALIDARG;
    const ImageRect rect{window.x0, window.y0, window.x1, window.y1};
    VM_RETURN_IF_FAILED(raster->copyPixels(&rect, pixels.getPixels(), static_cast<std::uint32_t>(bytes),
                                           static_cast<std::uint32_t>(rowBytes)));
    const auto* from = static_cast<const std::uint8_t*>(pixels.getPixels());
    std::uint8_t* to = staging.slot(slot);
    const std::size_t slotStride = static_cast<std::size_t>(staging.width) * bpp;
    // The strides differ unless this is the widest window: a window 600 wide in a block 800 wide,
    // at 4 bytes a pixel, reads rows 2400 bytes apart and writes them 3200 apart.
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* src = from + y * rowBytes;
        std::uint8_t* dst = to + y * slotStride;
        if (format == kDepthEntryRgba8) {
            std::memcpy(dst, src, static_cast<std::size_t>(rowBytes));
            continue;
        }
        for (std::uint32_t x = 0; x < w; ++x) {
            float v[4];
            std::memcpy(v, src + x * 16, 16);
            // Only the three colour channels go through the sRGB curve; the fourth is linear and
            // is just scaled below. A pixel value of 0.5 thus becomes about 187.5 as colour but
            // 127.5 in the fourth channel.
            for (int c = 0; c < 3; ++c)
                v[c] = srgbEncoded(v[c]);
            for (float& c : v)
                c *= 255.0f;
            std::memcpy(dst + x * 16, v, 16);
        }
    }
    return S_OK;
}

// The cache's layers of the slots on the only listed device.
HRESULT findCachedLayers(const GpuUploadContext& context, bool useCache, StagingBlock& staging, std::uint32_t width,
                         std::uint32_t height)
{
    const std::uint32_t slots = context.neighbourCount + 1;
    // The vectors report a failed allocation by throwing; the wrapper turns that into a result.
    // Both get one entry per slot even when the cache is not used, because later code indexes them
    // without asking.
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        staging.cached.assign(slots, nullptr);
        staging.keys.assign(slots, UploadedImageKey{});
        return S_OK;
    }));
    // With several devices a buffer found on one would be of no use to the others, and each slot
    // has just one `cached` entry, so the lookup is limited to a single device.
    if (!useCache || !context.cache || context.devices.size() != 1)
        return S_OK;
    const int device = static_cast<int>(context.devices[0]);
    for (std::uint32_t i = 0; i < slots; ++i) {
        const MvsCamera& camera = slotCamera(context, i);
        UploadedImageKey& key = staging.keys[i];
        key.image = static_cast<std::int32_t>(camera.imageIndex);
        key.window = camera.window;
        // The common layer size belongs to the key as much as the camera's own window: the same
        // window is padded differently when another image in the set is larger, and the layer copy
        // reads the full common size from the cached buffer.
        key.layerWidth = width;
        key.layerHeight = height;
        key.passes = static_cast<std::uint8_t>(context.passes);
        key.textureScale = context.textureScale;
        staging.cached[i] = context.cache->find(device, key);
    }
    return S_OK;
}

// The windows of every slot to prepare in one zero-filled block; `innerSide`
// the largest side of the cameras' inner windows.
HRESULT gatherImages(const GpuUploadContext& context, std::uint32_t* format, StagingBlock& staging,
                     std::int64_t* innerSide)
{
    // Works in two rounds: the first finds the common slot size from the cameras, the second reads
    // pixels. The size is needed before the cache can be asked, and the cache's answer before the
    // block can be sized.
    const std::uint32_t slots = context.neighbourCount + 1;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t side = INT64_MIN;
    for (std::uint32_t i = 0; i < slots; ++i) {
        const MvsCamera& camera = slotCamera(context, i);
        const ViewWindow& window = camera.window;
        // A record whose size does not match its window would be copied past
        // its slot.
        if (camera.windowWidth <= 0 || camera.windowHeight <= 0 ||
            std::int64_t(window.x1) - window.x0 + 1 != camera.windowWidth ||
            std::int64_t(window.y1) - window.y0 + 1 != camera.windowHeight)
            return E_INVALIDARG;
        width = camera.windowWidth > width ? camera.windowWidth : width;
        height = camera.windowHeight > height ? camera.windowHeight : height;
        // Inner windows have inclusive bounds, hence the + 1, and the sum is done in 64 bits to
        // avoid overflow. Bounds 10 to 19 give a side of 10.
        const std::int64_t innerWidth = std::int64_t(camera.inner[2]) - camera.inner[0] + 1;
        const std::int64_t innerHeight = std::int64_t(camera.inner[3]) - camera.inner[1] + 1;
        const std::int64_t s = innerWidth > innerHeight ? innerWidth : innerHeight;
        side = s > side ? s : side;
    }
    *innerSide = side;
    *format = context.source->getEntryKind();
    std::uint32_t bpp = 0;
    if (*format == kDepthEntryRgba8)
        bpp = 4;
    else if (*format == kDepthEntryRgbaFloat)
        bpp = 16;
    else
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(findCachedLayers(context, *format == kDepthEntryRgba8, staging,
                                         static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)));
    std::uint64_t staged = 0;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        staging.offsets.assign(slots, 0);
        return S_OK;
    }));
    const std::size_t slotBytes = saturatingBytes(std::uint64_t(width) * std::uint64_t(height), bpp);
    // Slots that need pixels are packed without gaps for the cached ones. With three slots of
    // which slot 1 is cached, slot 0 starts at 0, slot 2 at one slot size, and room for two is
    // allocated.
    for (std::uint32_t i = 0; i < slots; ++i)
        if (!staging.cached[i])
            staging.offsets[i] = static_cast<std::size_t>(staged++) * slotBytes;
    // Room for at least one slot is requested even when the cache supplied them all, so a null
    // answer means failure and not an empty request.
    const std::size_t bytes = saturatingBytes(
        std::uint64_t(staged > 0 ? staged : 1) * std::uint64_t(width) * std::uint64_t(height), bpp);
    staging.pixels = static_cast<std::uint8_t*>(allocateAlignedBlock(bytes, 16));
    if (!staging.pixels)
        return E_OUTOFMEMORY;
    // Outside its window a slot reads as transparent, so it is never used.
    std::memset(staging.pixels, 0, bytes);
    staging.width = static_cast<std::uint32_t>(width);
    staging.height = static_cast<std::uint32_t>(height);
    staging.slots = slots;
    staging.bytesPerPixel = bpp;
    for (std::uint32_t i = 0; i < slots; ++i)
        if (!staging.cached[i])
            VM_RETURN_IF_FAILED(readWindow(context.source.get(), *format, slotCamera(context, i), staging, i));
    return S_OK;
}

// ---------------------------------------------------------------------------
// Device side

HRESULT synchronized() { return gpuRuntimeResult(cuda::deviceSynchronize()); }

// What the smoothing and texture-scale passes need beside the image: a
// buffer for the copy of the image they read and the texture scale's weight
// table, filled once per upload on the current device. Empty records for
// passes that do not run.
struct TextureScaleBuffers {
    // Neither buffer is freed by a destructor; whoever calls allocate must call release on the
    // same device, also after a failed allocate, which may have obtained the first buffer.
    DevicePitchedBuffer weights;
    DevicePitchedBuffer source;

    HRESULT allocate(const GpuUploadContext& context, std::uint64_t width, std::uint64_t height)
    {
        // These tests mirror the ones in prepareImage. A pass enabled there but not here would run
        // with an empty buffer.
        if (context.passes == UploadPasses::Conversion)
            return S_OK;
        VM_RETURN_IF_FAILED(allocPitchedBuffer(&source, 4, width, height));
        if (context.passes != UploadPasses::All || !context.textureScale)
            return S_OK;
        VM_RETURN_IF_FAILED(
            allocPitchedBuffer(&weights, sizeof(float), kTextureScaleTableDistances, kTextureScaleRings));
        launchWeightTable(static_cast<float*>(weights.pointer), static_cast<std::size_t>(weights.pitchElements));
        // Waits so that the table is complete, and a failed launch known, before the first layer
        // uses it.
        return synchronized();
    }
    void release()
    {
        (void)freePitchedBuffer(&weights);
        (void)freePitchedBuffer(&source);
    }
};

// The buffer's image to the source buffer, which the next pass reads.
HRESULT copyToSource(const DevicePitchedBuffer& buffer, const DevicePitchedBuffer& source)
{
    // The kernels index both buffers with one pitch, so different pitches would read the wrong
    // texels without any error from CUDA.
    if (source.pitchElements != buffer.pitchElements)
        return E_UNEXPECTED;
    return gpuRuntimeResult(cuda::memcpy2D(source.pointer, source.pitchBytes, buffer.pointer, buffer.pitchBytes,
                                           buffer.width * 4, buffer.height, cuda::CopyKind::DeviceToDevice));
}

// Runs the passes on `buffer` in place: conversion, then smoothing, then texture scale, each
// working on the result of the one before. Waiting after each pass brings its errors into the
// result, so a later pass does not start on a failed one.
HRESULT prepareImage(const GpuUploadContext& context, const DevicePitchedBuffer& buffer,
                     const TextureScaleBuffers& scale)
{
    auto* texels = static_cast<cuda::Uchar4*>(buffer.pointer);
    const std::size_t pitch = static_cast<std::size_t>(buffer.pitchElements);
    const int width = static_cast<int>(buffer.width);
    const int height = static_cast<int>(buffer.height);
    launchConversion(texels, pitch, width, height, context.validAlpha);
    VM_RETURN_IF_FAILED(synchronized());
    if (context.passes == UploadPasses::Conversion)
        return S_OK;
    const DevicePitchedBuffer& source = scale.source;
    VM_RETURN_IF_FAILED(copyToSource(buffer, source));
    launchSmoothing(texels, static_cast<const cuda::Uchar4*>(source.pointer), pitch, width, height);
    VM_RETURN_IF_FAILED(synchronized());
    if (context.passes == UploadPasses::Smoothing || !context.textureScale)
        return S_OK;
    // The source buffer still holds the image from before smoothing, so it has to be refreshed for
    // this pass to see the smoothed texels.
    VM_RETURN_IF_FAILED(copyToSource(buffer, source));
    launchTextureScale(texels, static_cast<const cuda::Uchar4*>(source.pointer), pitch, width, height,
                       static_cast<const float*>(scale.weights.pointer),
                       static_cast<std::size_t>(scale.weights.pitchElements));
    return synchronized();
}

// Builds all layers in a linear volume, which kernels can write through a plain pointer, and
// copies it to the texture array in one step at the end. The array belongs to the context from its
// creation on, so after a failure it is left for the caller to release; the temporary buffers are
// freed here in either case.
HRESULT uploadLayers(GpuUploadContext& context, const StagingBlock& staging)
{
    int device = 0;
    VM_RETURN_IF_FAILED(gpuRuntimeResult(cuda::getDevice(&device)));
    // The device number indexes the context's per-device arrays, so it is checked before the first
    // use.
    if (device < 0 || device >= static_cast<int>(kUploadDeviceSlots))
        return gpuRuntimeResult(cuda::kErrorInvalidDevice);
    const std::uint64_t width = staging.width;
    const std::uint64_t height = staging.height;
    const std::uint32_t layers = staging.slots;
    VM_RETURN_IF_FAILED(createLayeredArray(width, height, layers, false, &context.images[device]));

    DevicePitchedVolume volume;
    DevicePitchedBuffer buffer;
    HRESULT hr = allocPitchedVolume(&volume, 4, width, height, layers);
    if (SUCCEEDED(hr))
        hr = allocPitchedBuffer(&buffer, 4, width, height);
    TextureScaleBuffers scale;
    if (SUCCEEDED(hr))
        hr = scale.allocate(context, width, height);
    for (std::uint32_t i = 0; SUCCEEDED(hr) && i < layers; ++i) {
        // A cached layer has already been through the passes and is only copied into the volume.
        // It also has no pixels in the staging block.
        if (const DevicePitchedBuffer* cached = staging.cached[i]) {
            launchLayerCopy(static_cast<int>(i), volume.pointer, static_cast<const cuda::Uchar4*>(cached->pointer),
                            static_cast<std::size_t>(cached->pitchElements), static_cast<int>(width),
                            static_cast<int>(height));
            hr = synchronized();
            continue;
        }
        // A layer a pending view reads again is prepared in a buffer of its
        // own, which the cache keeps.
        DevicePitchedBuffer own;
        // The cache and single-device conditions repeat those of findCachedLayers, so the key is
        // filled in whenever it is read. The shared buffer has the size a separate one would get,
        // so its byte count tells the cache the cost before anything is allocated.
        const bool keep = context.cache && context.devices.size() == 1 &&
                          context.cache->wantsLayer(device, staging.keys[i].image, buffer.accountedBytes);
        if (keep)
            hr = allocPitchedBuffer(&own, 4, width, height);
        const DevicePitchedBuffer& target = keep ? own : buffer;
        // Staged rows are packed at the common width, so the host side's pitch equals its row
        // length; the device side has its own alignment pitch.
        if (SUCCEEDED(hr))
            hr = gpuRuntimeResult(cuda::memcpy2D(target.pointer, target.pitchBytes, staging.slot(i), width * 4,
                                                 width * 4, height, cuda::CopyKind::HostToDevice));
        if (SUCCEEDED(hr))
            hr = prepareImage(context, target, scale);
        if (SUCCEEDED(hr)) {
            launchLayerCopy(static_cast<int>(i), volume.pointer, static_cast<const cuda::Uchar4*>(target.pointer),
                            static_cast<std::size_t>(target.pitchElements), static_cast<int>(width),
                            static_cast<int>(height));
            hr = synchronized();
        }
        // Ownership of the separate buffer ends here: the cache takes it when keep returns true,
        // otherwise it is freed. After a failure it is not offered, so the cache cannot receive a
        // half-prepared layer.
        if (keep && (FAILED(hr) || !context.cache->keep(device, staging.keys[i], own)))
            (void)freePitchedBuffer(&own);
    }
    if (SUCCEEDED(hr))
        hr = copyVolumeToLayeredArray(*context.images[device], volume.pointer);
    (void)freePitchedVolume(&volume);
    (void)freePitchedBuffer(&buffer);
    // The results of the frees are dropped so that `hr` still tells what went wrong first.
    scale.release();
    VM_RETURN_IF_FAILED(hr);
    const DeviceLayeredArray& images = *context.images[device];
    // Stor01 stays bound on this device after a success; readAlphaPlane and releaseUploadedImages
    // both start by unbinding it.
    return gpuRuntimeResult(cuda::bindTextureToArray(cuda::TextureRef::Stor01, images.array, images.format));
}

HRESULT uploadToDevices(GpuUploadContext& context, const StagingBlock& staging, std::uint32_t format,
                        IProgressReportCallback* progress)
{
    // Set before the loop because the conversion kernel reads it for each layer. The array
    // pointers are cleared for all listed devices up front, so the rollback below finds null, not
    // an old pointer, on a device the loop did not reach.
    context.validAlpha = kValidAlpha;
    for (std::uint64_t k = 0; k < context.devices.size(); ++k)
        context.images[context.devices[k]] = nullptr;
    HRESULT hr = S_OK;
    for (std::uint64_t k = 0; k < context.devices.size() && SUCCEEDED(hr); ++k) {
        const std::uint32_t device = context.devices[k];
        // Camera tables, layers and the texture binding all go to the current device, so it is
        // selected first. After a success the last listed device remains current.
        hr = gpuRuntimeResult(cuda::setDevice(static_cast<int>(device)));
        if (SUCCEEDED(hr))
            hr = uploadCameraTables(*context.reference, context.neighbours, context.neighbourCount);
        if (FAILED(hr))
            break;
        DeviceImageInfo& info = context.imageInfo[device];
        info = DeviceImageInfo{};
        info.slotCount = static_cast<std::int32_t>(staging.slots);
        for (std::uint32_t i = 0; i < staging.slots; ++i) {
            // Each image keeps its own window size here, since the layers all have the common size
            // and no longer show where an image ends.
            info.widths[i] = slotCamera(context, i).windowWidth;
            info.heights[i] = slotCamera(context, i).windowHeight;
        }
        if (format == kDepthEntryRgbaFloat)
            hr = E_NOTIMPL;
        else if (format != kDepthEntryRgba8)
            hr = E_INVALIDARG;
        if (SUCCEEDED(hr))
            hr = uploadLayers(context, staging);
        if (SUCCEEDED(hr))
            hr = checkCudaErrorAndReport(progress);
    }
    if (SUCCEEDED(hr))
        return hr;

    // The message naming the image is sent only when the CUDA check finds nothing itself, so one
    // failure does not produce two reports.
    if (SUCCEEDED(checkCudaErrorAndReport(progress)) && progress) {
        char16_t text[256];
        formatText(text, sizeof text / sizeof text[0], kImageUploadFailedMessage,
                   static_cast<int>(context.reference->imageIndex));
        (void)progress->ReportError(hr, textArgument(text), nullptr);
    }
    // Undoes the whole upload, including devices that had succeeded, so a failure leaves no
    // partial set. A device that fails to release does not stop the others, but its error replaces
    // the original one.
    for (std::uint64_t k = 0; k < context.devices.size(); ++k) {
        HRESULT released = gpuRuntimeResult(cuda::setDevice(static_cast<int>(context.devices[k])));
        if (SUCCEEDED(released))
            released = releaseUploadedImages(&context);
        if (FAILED(released))
            hr = released;
    }
    return hr;
}

// A success becomes E_ABORT when the sink was cancelled; the stage ends
// with the result.
HRESULT endStage(IProgressReportCallback* progress, HRESULT hr)
{
    if (!progress)
        return hr;
    // A cancel does not hide an earlier failure: only a success is turned into E_ABORT.
    if (SUCCEEDED(hr) && progress->IsCancelled())
        hr = E_ABORT;
    progress->EndStage(hr, nullptr);
    return hr;
}

} // namespace

// The context stores the addresses of `params`, `reference` and `neighbours` without copying them,
// so they must stay valid while the context uses them; the source is retained instead.
HRESULT uploadImagesToGpu(GpuUploadContext* context, std::uint64_t deviceMask, std::uint8_t textureScalePass,
                          const DepthMapParams& params, const MvsCamera& reference, const MvsCamera* neighbours,
                          std::uint32_t neighbourCount, IDepthMapPipeline* source, IProgressReportCallback* progress)
{
    if (!context || !source || (neighbourCount > 0 && !neighbours))
        return E_INVALIDARG;
    if (progress)
        progress->BeginStage(kGatherImagesStage, 0.5f);
    HRESULT hr = S_OK;
    // Bit n stands for device n, so a mask of 5 lists devices 0 and 2. Bits from 32 up are
    // ignored.
    for (std::uint32_t bit = 0; bit < 32 && SUCCEEDED(hr); ++bit)
        if (deviceMask & (std::uint64_t(1) << bit))
            hr = context->devices.push(bit);
    context->reference = &reference;
    context->neighbours = neighbours;
    context->neighbourCount = neighbourCount;
    context->params = &params;
    context->source.retain(source);
    context->textureScale = textureScalePass;

    // The layers this upload found or kept may leave the cache again after it.
    struct EndUpload {
        // A guard object, so that endUpload is reached on each return below. It is declared before
        // `staging` and thus destroyed after it: the block with its borrowed cache pointers is
        // gone before the cache may drop those buffers.
        GpuUploadContext& context;
        ~EndUpload()
        {
            if (context.cache && context.devices.size() == 1)
                context.cache->endUpload(static_cast<int>(context.devices[0]));
        }
    } endUpload{*context};
    StagingBlock staging;
    std::uint32_t format = 0;
    std::int64_t innerSide = 0;
    if (SUCCEEDED(hr))
        hr = gatherImages(*context, &format, staging, &innerSide);
    // Runs on failure too, so that the stage begun above is closed before the function returns.
    hr = endStage(progress, hr);
    VM_RETURN_IF_FAILED(hr);
    // With a maxWindowSide of 512, inner sides up to 514 pass. The comparison is unsigned, so a
    // negative side from inverted inner bounds turns into a huge number and is refused as well.
    if (static_cast<std::uint32_t>(innerSide) > static_cast<std::uint32_t>(params.maxWindowSide + 2))
        return E_FAIL;

    if (progress)
        progress->BeginStage(kUploadImagesStage, 0.5f);
    hr = uploadToDevices(*context, staging, format, progress);
    return endStage(progress, hr);
}

// Fetches the fourth channel of layer 0, the reference image, from the current device into a
// packed buffer of `width` bytes a row. A null buffer is accepted only for an empty size.
HRESULT readAlphaPlane(GpuUploadContext* context, std::uint8_t* buffer, std::uint32_t width, std::uint32_t height)
{
    if (!context || (!buffer && width > 0 && height > 0))
        return E_INVALIDARG;
    int device = 0;
    VM_RETURN_IF_FAILED(gpuRuntimeResult(cuda::getDevice(&device)));
    if (device < 0 || device >= static_cast<int>(kUploadDeviceSlots))
        return gpuRuntimeResult(cuda::kErrorInvalidDevice);
    const DeviceLayeredArray* images = context->images[device];
    if (!images)
        return E_UNEXPECTED;
    // The array is moved from Stor01 to Stor02 for the read and bound to Stor01 again at the end,
    // where later kernels expect it.
    VM_RETURN_IF_FAILED(gpuRuntimeResult(cuda::unbindTexture(cuda::TextureRef::Stor01)));
    VM_RETURN_IF_FAILED(
        gpuRuntimeResult(cuda::bindTextureToArray(cuda::TextureRef::Stor02, images->array, images->format)));
    DevicePitchedBuffer plane;
    HRESULT hr = allocPitchedBuffer(&plane, 1, width, height);
    if (SUCCEEDED(hr)) {
        launchAlphaRead(static_cast<std::uint8_t*>(plane.pointer), plane.pitchBytes, 0, static_cast<int>(width),
                        static_cast<int>(height));
        hr = synchronized();
    }
    // The device rows are padded to the pitch and the caller's are not, so a 2D copy drops the
    // padding.
    if (SUCCEEDED(hr))
        hr = gpuRuntimeResult(cuda::memcpy2D(buffer, width, plane.pointer, plane.pitchBytes, width, height,
                                             cuda::CopyKind::DeviceToHost));
    // Unbinding and freeing are done even after a failed read. Their errors count only if nothing
    // failed earlier, so the first cause is returned.
    const HRESULT unbound = gpuRuntimeResult(cuda::unbindTexture(cuda::TextureRef::Stor02));
    if (SUCCEEDED(hr))
        hr = unbound;
    const HRESULT freed = freePitchedBuffer(&plane);
    if (SUCCEEDED(hr))
        hr = freed;
    VM_RETURN_IF_FAILED(hr);
    return gpuRuntimeResult(cuda::bindTextureToArray(cuda::TextureRef::Stor01, images->array, images->format));
}

// Releases the array of the current device only; the caller selects the device. The order matters:
// the texture is unbound first so that it does not refer to a destroyed array, and the pointer is
// cleared even if the destruction fails, so the array is not destroyed twice.
HRESULT releaseUploadedImages(GpuUploadContext* context)
{
    if (!context)
        return E_INVALIDARG;
    int device = 0;
    VM_RETURN_IF_FAILED(gpuRuntimeResult(cuda::getDevice(&device)));
    if (device < 0 || device >= static_cast<int>(kUploadDeviceSlots))
        return gpuRuntimeResult(cuda::kErrorInvalidDevice);
    VM_RETURN_IF_FAILED(gpuRuntimeResult(cuda::unbindTexture(cuda::TextureRef::Stor01)));
    const HRESULT hr = destroyLayeredArray(&context->images[device]);
    context->images[device] = nullptr;
    return hr;
}

// Continues past a failing device so that the others still get their memory back, and returns the
// last failure. The current device changes: the last listed one is selected at the end.
HRESULT releaseUploadedImagesOnAllDevices(GpuUploadContext* context)
{
    if (!context)
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    for (std::uint64_t k = 0; k < context->devices.size(); ++k) {
        HRESULT step = gpuRuntimeResult(cuda::setDevice(static_cast<int>(context->devices[k])));
        if (SUCCEEDED(step))
            step = releaseUploadedImages(context);
        if (FAILED(step))
            hr = step;
    }
    return hr;
}

} // namespace vm
