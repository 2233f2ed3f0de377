/*
 * Rates each pixel of one work item for photo-consistency, distance to a depth discontinuity and
 * focus, and stores the ratings as bytes in the item's depth samples. computeImageMasks copies the
 * depths into a float plane, uploads the images, runs the kernels on the chosen device and
 * releases the upload before it uses the results. The planes then pass through the focus sigmoid
 * and, on request, go to the progress sink as coloured images. The samples are written last, so a
 * failed upload, kernel or report leaves them as they came in.
 */
#include "applications/mvs/depthmaps/image_masks.h"

#include "applications/core/base/memory.h"
#include "applications/core/math/colour_ramp.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "applications/mvs/depthmaps/device_leak_check.h"
#include "applications/mvs/depthmaps/image_upload.h"
#include "applications/mvs/depthmaps/mask_kernels.h"
#include "platform/cuda/cuda_runtime.h"

#include <cmath>

namespace vm {
namespace {

// Four float planes of n values: depth, photo-consistency, distance, focus.
struct MaskBuffers {
    float* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    ~MaskBuffers()
    {
        for (float* p : planes)
            freeBlock(p);
    }
    HRESULT allocate(std::uint64_t n)
    {
        // When a later plane cannot be allocated, the ones before it stay in planes and the
        // destructor frees them.
        for (float*& p : planes) {
            p = static_cast<float*>(allocateBlock(saturatingBytes(n, sizeof(float))));
            if (!p)
                return E_OUTOFMEMORY;
            for (std::uint64_t i = 0; i < n; ++i)
                p[i] = 0.0f;
        }
        return S_OK;
    }
};

// Closes a stage that was begun and answers its final result. A cancelled sink turns a success
// into E_ABORT before EndStage, so sink and caller see the same code; an earlier failure is kept
// even when the sink is cancelled as well.
HRESULT endStage(IProgressReportCallback* progress, HRESULT hr)
{
    if (!progress)
        return hr;
    if (SUCCEEDED(hr) && progress->IsCancelled())
        hr = E_ABORT;
    progress->EndStage(hr, nullptr);
    return hr;
}

HRESULT emitMask(IProgressReportCallback* progress, std::uint64_t itemIndex, const char16_t* name, const float* values,
                 std::uint32_t width, std::uint32_t height, float high)
{
    Holder<IRasterImage> image;
    VM_RETURN_IF_FAILED(makeRgba8Image(image.put(), width, height));
    VM_RETURN_IF_FAILED(makeColourRampImage(values, width, height, 0.0f, high, image.get()));
    Holder<IString> text;
    VM_RETURN_IF_FAILED(createStaticString(text.put(), name));
    // The record only borrows the name and the image: the holders above own them until this
    // function returns.
    ImageMaskResult record{itemIndex, text.get(), image.get(), 0, nullptr};
    return progress->ReportIntermediateResult(kImageMaskResult, &record);
}

} // namespace

HRESULT makeColourRampImage(const float* values, std::uint32_t width, std::uint32_t height, float low, float high,
                            IRasterImage* image)
{
    // Null values are accepted for an empty image, where the loop below reads nothing.
    if (!image || (!values && width && height))
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(allocRgba8Pixels(image, width, height));
    auto* pixels = static_cast<std::uint32_t*>(image->getPixels());
    const std::uint64_t n = std::uint64_t(width) * height;
    for (std::uint64_t i = 0; i < n; ++i)
        pixels[i] = valueToColour(values[i], low, high);
    return S_OK;
}

// A sigmoid centred on 0.1 that stays between 1 and 255: a focus of 0.3 makes the exponent -10 and
// the result about 254.99.
float focusMaskValue(float focus) { return 1.0f + 254.0f / (1.0f + std::exp(10.0f * (0.1f - focus) / 0.2f)); }

float mixedMaskValue(float distance, float focus, std::int32_t x, std::int32_t y, std::int32_t x0, std::int32_t y0,
                     std::int32_t fullWidth, std::int32_t fullHeight)
{
    // t rises with the distance from a discontinuity. The exponent is 1.5 (5 - distance), so
    // distance 0 gives about 0.0016, 5 gives 0.5005 and 10 about 0.999.
    const float t = 0.001f + 0.999f / (1.0f + std::exp((5.0f - distance) / 10.0f * 15.0f));
    // u and v are offsets from the centre of the full image, not of the window, and are 1 at its
    // borders; r is cut to 1 from there outward to the corners.
    const float u = std::fabs(float(x0 + x) / float(fullWidth) - 0.5f) * 2.0f;
    const float v = std::fabs(float(y + y0) / float(fullHeight) - 0.5f) * 2.0f;
    const float r = std::fmin(1.0f, std::sqrt(u * u + v * v));
    // g falls from 1 at the centre to 0 at r = 1, about 0.88 at r = 0.5. The divisor is the
    // numerator's value at r = 0, since 1 / 0.8 / 0.32 is 3.90625.
    float g = (1.0f - std::exp(-(1.0f - r) / 0.8f / 0.32f)) / (1.0f - std::exp(-3.9062498f));
    g = g > 0.001f ? g : 0.001f;
    // The stronger of the two dampings applies; they are not multiplied.
    const float m = g < t ? g : t;
    return 255.0f * (m * (focus / 255.0f));
}

std::uint8_t maskByte(float value)
{
    // The negated comparison also catches NaN, whose conversion to an integer below would be
    // undefined.
    if (!(value > 0.0f))
        return 0;
    if (value >= 255.0f)
        return 255;
    return std::uint8_t(value);
}

HRESULT computeImageMasks(IDepthMapWorkList* workList, std::uint8_t emitMasks, int device, std::uint32_t item,
                          IDepthMapPipeline* pipeline, IProgressReportCallback* progress, DepthSample* samples)
{
    const Holder<IProgressReportCallback> heldProgress(progress);
    const Holder<IDepthMapWorkList> heldList(workList);
    if (!workList || !samples)
        return E_INVALIDARG;
    const WorkItem* work = workList->getItem(item);
    const DepthMapParams* params = workList->getParams();
    // The device number becomes a shift count and a device index below, so its range is checked
    // before either use.
    if (!work || !params || device < 0 || device >= int(kUploadDeviceSlots))
        return E_INVALIDARG;
    const std::int32_t width = work->camera.windowWidth, height = work->camera.windowHeight;
    if (width <= 0 || height <= 0)
        return E_INVALIDARG;
    const std::uint64_t n = std::uint64_t(width) * std::uint64_t(height);

    MaskBuffers buffers;
    HRESULT hr = buffers.allocate(n);
    float* depth = buffers.planes[0];
    float* photo = buffers.planes[1];
    float* distance = buffers.planes[2];
    float* focus = buffers.planes[3];
    if (SUCCEEDED(hr)) {
        for (std::uint64_t i = 0; i < n; ++i)
            depth[i] = -1.0f;
        for (std::uint64_t i = 0; i < n; ++i)
            depth[i] = samples[i].depth;

        GpuUploadContext upload;
        if (progress)
            progress->BeginStage(kMaskUploadStage, 0.05f);
        hr = uploadImagesToGpu(&upload, std::uint64_t(1) << device, 0, *params, work->camera,
                               workList->getNeighbourCamera(item, 0), workList->getPrimaryNeighbourCount(item),
                               pipeline, progress);
        // The stage is closed after a failed upload too, so the sink gets an EndStage for its
        // BeginStage.
        hr = endStage(progress, hr);
        if (SUCCEEDED(hr)) {
            if (progress)
                progress->BeginStage(kMaskComputeStage, 0.95f);
            hr = gpuRuntimeResult(cuda::setDevice(device));
            if (SUCCEEDED(hr))
                hr = computeMasksOnDevice(device, upload, width, height, depth, kMaskDepthTolerance, photo, distance,
                                          focus);
            hr = endStage(progress, hr);
        }
        // Runs after a failed or cancelled upload as well. A failed release replaces hr, whatever
        // it was, and then the samples are not written.
        const HRESULT released = releaseUploadedImagesOnAllDevices(&upload);
        if (FAILED(released))
            hr = released;
    }
    if (SUCCEEDED(hr)) {
        // The sigmoid is applied in place first, so the reported, mixed and stored focus values
        // share one scale.
        for (std::uint64_t i = 0; i < n; ++i)
            focus[i] = focusMaskValue(focus[i]);
        bool write = true;
        if (emitMasks == 1 && progress) {
            const std::uint64_t index = work->index;
            const ViewWindow& window = work->camera.window;
            hr = emitMask(progress, index, u"photoConsistencyMask", photo, std::uint32_t(width),
                          std::uint32_t(height), 128.0f);
            if (SUCCEEDED(hr))
                hr = emitMask(progress, index, u"depthDiscontinuityMask", distance, std::uint32_t(width),
                              std::uint32_t(height), 255.0f);
            if (SUCCEEDED(hr))
                hr = emitMask(progress, index, u"focusMask", focus, std::uint32_t(width), std::uint32_t(height),
                              255.0f);
            if (SUCCEEDED(hr)) {
                // The depth plane is no longer needed: it takes the mixed mask.
                float* mixed = depth;
                // Index i splits into column i % width and row i / width, and the window's corner
                // shifts them into the full image. The mixed mask goes to the sink alone; the
                // samples do not receive it.
                for (std::uint64_t i = 0; i < n; ++i)
                    mixed[i] = mixedMaskValue(distance[i], focus[i], std::int32_t(i % std::uint64_t(width)),
                                              std::int32_t(i / std::uint64_t(width)), window.x0, window.y0,
                                              window.imageWidth, window.imageHeight);
                hr = emitMask(progress, index, u"mixedMask", mixed, std::uint32_t(width), std::uint32_t(height),
                              255.0f);
            }
            // A failed report keeps the samples unwritten, and its error becomes the result.
            write = SUCCEEDED(hr);
        }
        if (write)
            for (std::uint64_t i = 0; i < n; ++i) {
                samples[i].costCode = maskByte(photo[i]);
                samples[i].textureCode = maskByte(distance[i]);
                samples[i].supportCode = maskByte(focus[i]);
            }
    }
    if (SUCCEEDED(hr) || hr == E_ABORT) {
        // The message's one placeholder is the image index.
        const auto image = std::int32_t(work->camera.imageIndex);
        hr = checkDeviceLeak(hr, progress, image, image, kImagePassLeakMessage);
    }
    return hr;
}

} // namespace vm
