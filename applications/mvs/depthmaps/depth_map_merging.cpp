/*
 * Replaces reference depths by a weighted mean of themselves and the depths that neighbour maps
 * give for the same surface point. Creation zeroes a sums buffer, launchMergeAccumulate adds the
 * bound neighbour's weighted depths to it, and finishMergeAvg divides by the total weight and
 * copies the result out. The sums persist in the context between launches, so a context serves one
 * reference map. The reference texture must stay bound until finishMergeAvg returns, because its
 * kernel reads the reference depth and spread again.
 */
#include "applications/mvs/depthmaps/depth_map_merging.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/object_model.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "applications/mvs/depthmaps/depth_pass_geometry.h"
#include "platform/cuda/cuda_runtime.h"
#include "platform/cuda/kernel_launch.h"

#include <cmath>
#include <iterator>

namespace vm {
namespace {

using cuda::Float2;
using cuda::Float4;

void Kernel076(Float2* sums, std::uint64_t pitch, int width, int height)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= width || y >= height)
        return;
    sums[std::size_t(y) * pitch + x] = {0.0f, 0.0f};
}

// Slot 0 weighs reference depths and slot 1 neighbour depths, so the table must match the bound
// neighbour when a launch runs.
float slotInverseFocal(int slot) { return cuda::constantTable(cuda::ConstantTable::InverseFocal)[slot]; }

// Adds one neighbour's contribution to a pixel as (weight x depth, weight). A pixel that fails a
// test on the way leaves its sums as they were, so that neighbour simply has no say in the mean.
void Kernel077(Float2* sums, std::uint64_t pitch, Float2 range, int refWidth, int refHeight, int neighbourWidth,
               int neighbourHeight)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= refWidth || y >= refHeight)
        return;
    Float2& cell = sums[std::size_t(y) * pitch + x];
    Float2 a = cell;
    const float d = cuda::tex2D(cuda::TextureRef::Kernel079, x + 0.5f, y + 0.5f).x;
    if (d > 0.0f) {
        const float f0 = depth_pass::footprint(0, d);
        // The image position is passed in homogeneous form, multiplied by the depth: pixel (10,
        // 20) at depth 2 gives (21, 41, 2).
        const Vec3f X = depth_pass::backProject(0, (x + 0.5f) * d, (y + 0.5f) * d, d);
        if (depth_pass::apicalAngle(X) < 60.0f) {
            const Vec3f c0 = patch_detail::tableVector(cuda::ConstantTable::Centre, 0);
            const Vec3f r = patch_detail::normalized({X.x - c0.x, X.y - c0.y, X.z - c0.z});
            const depth_pass::NeighbourProjection p =
                depth_pass::projectIntoNeighbour(X, range, neighbourWidth, neighbourHeight);
            if (p.inside) {
                // The projection is the texel coordinate of the neighbour's
                // depth at that image position.
                const Float4 n = cuda::tex2D(cuda::TextureRef::Kernel080, p.u, p.v);
                const float d1 = n.x;
                if (d1 > 0.0f) {
                    const float w = depthMergeWeight(d1, n.y, slotInverseFocal(1));
                    // Truncation makes this a test for less than eight reference footprints. With
                    // f0 = 0.5, a difference of 3.9 gives 7.8, cut to 7, and is accepted; 4.0
                    // gives 8 and is refused.
                    if (std::trunc(std::fabs(p.z - d1) / f0) <= 7.0f) {
                        const Vec3f Y = depth_pass::backProject(1, p.u * d1, p.v * d1, d1);
                        const float rr = std::sqrt(patch_detail::dot(r, r));
                        // Signed distance from X to the neighbour's point Y, measured along the
                        // reference ray r and positive when Y lies farther away. With d = 5, t =
                        // 0.2 and w = 0.25 the sums grow by 1.3 and 0.25.
                        const float t = (patch_detail::dot(Y, r) - patch_detail::dot(X, r)) / rr;
                        a.x += (d + t) * w;
                        a.y += w;
                    }
                }
            }
        }
    }
    cell = a;
}

// Joins the reference's own weighted depth with the sums. For a depth of 5 with w0 = 1 and sums
// (1.3, 0.25) the result is 6.3 / 1.25 = 5.04. With no contributions the sums are zero and the
// reference depth comes back, apart from rounding.
void Kernel078(const Float2* sums, std::uint64_t sumsPitch, float* out, std::uint64_t outPitch, int width,
               int height)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= width || y >= height)
        return;
    const Float4 ref = cuda::tex2D(cuda::TextureRef::Kernel079, x + 0.5f, y + 0.5f);
    const Float2 a = sums[std::size_t(y) * sumsPitch + x];
    float result = -1.0f;
    if (ref.x > 0.0f) {
        const float w0 = depthMergeWeight(ref.x, ref.y, slotInverseFocal(0));
        result = (ref.x * w0 + a.x) / (a.y + w0);
    }
    out[std::size_t(y) * outPitch + x] = result;
}

} // namespace

HRESULT createMergeAvgContext(MergeAvgContext* context)
{
    if (!context)
        return E_POINTER;
    HRESULT hr = S_OK;
    for (int i = 0; i < 3 && SUCCEEDED(hr); ++i)
        hr = allocDeviceArray(&context->maps[i], DeviceArrayFormat::Float2, std::uint64_t(context->maxWidth),
                              std::uint64_t(context->maxHeight));
    if (SUCCEEDED(hr))
        hr = allocPitchedBuffer(&context->sums, sizeof(Float2), std::uint64_t(context->refWidth),
                                std::uint64_t(context->refHeight));
    if (SUCCEEDED(hr)) {
        cuda::launchKernel(cuda::gridFor(unsigned(context->refWidth), unsigned(context->refHeight)),
                           cuda::kBlock16x16, cuda::kDefaultStream, Kernel076,
                           static_cast<Float2*>(context->sums.pointer), context->sums.pitchElements,
                           int(context->refWidth), int(context->refHeight));
        // The zeros must be in place before Kernel077 adds to them from another stream.
        hr = gpuRuntimeResult(cuda::deviceSynchronize());
    }
    if (FAILED(hr)) {
        (void)releaseMergeAvgContext(context);
        for (DeviceArray& map : context->maps)
            map = DeviceArray{};
        context->sums = DevicePitchedBuffer{};
    }
    return hr;
}

HRESULT releaseMergeAvgContext(MergeAvgContext* context)
{
    if (!context)
        return E_POINTER;
    return freeArraysAndBuffer(context->maps, std::size(context->maps), &context->sums);
}

// Works like allocPortableStaging, but the memory is page-locked for the current CUDA context
// alone. Buffer slots should be empty on entry, as their pointers are overwritten.
HRESULT allocStaging(MapStaging* staging)
{
    if (!staging)
        return E_POINTER;
    if (staging->width <= 0 || staging->height <= 0)
        return E_INVALIDARG;
    const std::size_t bytes = saturatingBytes(std::uint64_t(staging->width) * std::uint64_t(staging->height),
                                              sizeof(Float2));
    HRESULT hr = S_OK;
    for (auto*& buffer : staging->buffers) {
        void* p = nullptr;
        const cuda::Error e = cuda::mallocHost(&p, bytes);
        if (e != cuda::kSuccess) {
            hr = gpuRuntimeResult(e);
            break;
        }
        if (!p) {
            hr = kGpuHostAllocationFailed;
            break;
        }
        buffer = static_cast<Float2*>(p);
    }
    if (FAILED(hr))
        (void)freeStaging(staging);
    return hr;
}

HRESULT launchMergeAccumulate(cuda::Float2 depthRange, std::int32_t neighbourWidth, std::int32_t neighbourHeight,
                              cuda::StreamHandle stream, const MergeAvgContext& context)
{
    cuda::launchKernel(cuda::gridFor(unsigned(context.refWidth), unsigned(context.refHeight)), cuda::kBlock16x16,
                       stream, Kernel077, static_cast<Float2*>(context.sums.pointer), context.sums.pitchElements,
                       depthRange, int(context.refWidth), int(context.refHeight), int(neighbourWidth),
                       int(neighbourHeight));
    // Reports whether the launch was accepted, not whether the kernel has finished; finishMergeAvg
    // waits for the device.
    return gpuRuntimeResult(cuda::getLastError());
}

// Call it after the last accumulation, with merged holding refWidth x refHeight floats. The sums
// are read but not changed. If a step before the copy fails, merged is left untouched.
HRESULT finishMergeAvg(const MergeAvgContext& context, float* merged)
{
    if (!merged)
        return E_POINTER;
    DevicePitchedBuffer* out = nullptr;
    VM_RETURN_IF_FAILED(
        createPitchedBuffer(sizeof(float), std::uint64_t(context.refWidth), std::uint64_t(context.refHeight), &out));
    cuda::launchKernel(cuda::gridFor(unsigned(context.refWidth), unsigned(context.refHeight)), cuda::kBlock16x16,
                       cuda::kDefaultStream, Kernel078, static_cast<const Float2*>(context.sums.pointer),
                       context.sums.pitchElements, static_cast<float*>(out->pointer), out->pitchElements,
                       int(context.refWidth), int(context.refHeight));
    HRESULT hr = gpuRuntimeResult(cuda::getLastError());
    if (SUCCEEDED(hr))
        hr = gpuRuntimeResult(cuda::deviceSynchronize());
    if (SUCCEEDED(hr)) {
        const std::size_t row = std::size_t(context.refWidth) * sizeof(float);
        hr = gpuRuntimeResult(cuda::memcpy2D(merged, row, out->pointer, out->pitchBytes, row,
                                             std::size_t(context.refHeight), cuda::CopyKind::DeviceToHost));
    }
    // Runs whether or not the steps above succeeded; an earlier failure takes precedence over one
    // from the release.
    const HRESULT released = destroyPitchedBuffer(&out);
    return FAILED(hr) ? hr : released;
}

} // namespace vm
