/*
 * Counts how many neighbour maps confirm a reference pixel's depth and rejects pixels with too
 * few. A caller creates the context, uploads staged maps, binds the reference, then binds and
 * launches a count for one neighbour after another. Kernel008 adds to the counts buffer,
 * runAgreementFilter applies the thresholds to it, and readAgreementCounts copies it to the host.
 * The totals live in the context between these calls and are set to their start value as a whole
 * at creation alone, so a context serves one reference map.
 */
#include "applications/mvs/depthmaps/depth_map_filtering.h"

#include "applications/core/base/memory.h"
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

// Writes the start value that Kernel008 relies on, since that kernel adds to x instead of setting
// it. The pitch is in elements, not bytes.
void Kernel005(AgreementCount* counts, std::uint64_t pitch, int width, int height)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= width || y >= height)
        return;
    counts[std::size_t(y) * pitch + x] = {0.0f, -1.0f, 0.0f};
}

// Adds at most one confirmation per launch to a pixel. The reference depth becomes a 3D point
// through camera slot 0, which is projected into the neighbour and compared with the depth found
// there. Pixels without a depth, with an apicalAngle of 60 or more, or projecting outside keep
// their count.
void Kernel008(AgreementCount* counts, std::uint64_t pitch, Float2 range, int refWidth, int refHeight,
               int neighbourWidth, int neighbourHeight)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= refWidth || y >= refHeight)
        return;
    AgreementCount& cell = counts[std::size_t(y) * pitch + x];
    AgreementCount c = cell;
    const float d = cuda::tex2D(cuda::TextureRef::Kernel079, x + 0.5f, y + 0.5f).x;
    if (d > 0.0f) {
        const Vec3f X = depth_pass::backProject(0, (x + 0.5f) * d, (y + 0.5f) * d, d);
        if (depth_pass::apicalAngle(X) < 60.0f) {
            const depth_pass::NeighbourProjection p =
                depth_pass::projectIntoNeighbour(X, range, neighbourWidth, neighbourHeight);
            if (p.inside) {
                // Texel (i, j) holds the depth at pixel centre (i + 0.5,
                // j + 0.5), so the projection itself is the texel coordinate.
                const Float4 n = cuda::tex2D(cuda::TextureRef::Kernel080, p.u, p.v);
                // The tolerance is the neighbour's footprint at its own depth times its spread
                // code. With p.z = 5.02, n.x = 5, a footprint of 0.01 and a code of 3, 0.02 < 0.03
                // confirms. The test is strict, so a code of 0 confirms nothing.
                if (std::fabs(p.z - n.x) < depth_pass::footprint(1, n.x) * n.y)
                    c.x += 1.0f;
            }
        }
    }
    cell = c;
}

// The reference map is read here from a linear copy: its depths at texel
// centres, which is what the bilinear reference texture gives there.
void Kernel009(AgreementCount* counts, std::uint64_t pitch, const Float2* reference, std::uint64_t referencePitch,
               int width, int height)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= width || y >= height)
        return;
    AgreementCount& cell = counts[std::size_t(y) * pitch + x];
    AgreementCount c = cell;
    const float d = reference[std::size_t(y) * referencePitch + x].x;
    if (d > 0.0f) {
        // A jump is a difference of more than ten reference footprints at depth d. Empty pixels in
        // the window are compared like the rest, so the rim of a hole can count as a jump.
        const float threshold = 10.0f * depth_pass::footprint(0, d);
        // The window reaches three pixels each way, clipped to 0 and to width - 4 or height - 4.
        // With width 100, x = 50 scans columns 47 to 53, and x = 99 scans column 96 alone.
        const int i0 = x - 3 > 0 ? x - 3 : 0, j0 = y - 3 > 0 ? y - 3 : 0;
        const int i1 = x + 3 < width - 4 ? x + 3 : width - 4, j1 = y + 3 < height - 4 ? y + 3 : height - 4;
        bool jump = false;
        for (int j = j0; j <= j1 && !jump; ++j)
            for (int i = i0; i <= i1; ++i)
                if (std::fabs(reference[std::size_t(j) * referencePitch + i].x - d) > threshold) {
                    jump = true;
                    break;
                }
        // Counts are whole numbers held as floats, so the limits mean at least 1 confirmation, or
        // at least 3 near a jump. A count of 2 is kept on a smooth surface and rejected at an
        // edge.
        if (c.x < (jump ? 2.5f : 0.5f))
            c = {0.0f, -1.0f, 0.0f};
    }
    cell = c;
}

HRESULT waitForDevice() { return gpuRuntimeResult(cuda::deviceSynchronize()); }

} // namespace

// The caller sets the ref and max sizes first, because the allocations are sized from them.
// Waiting for Kernel005 means the start values are in place before a count is queued on another
// stream.
HRESULT createFilterPassContext(FilterPassContext* context)
{
    if (!context)
        return E_POINTER;
    HRESULT hr = S_OK;
    for (int i = 0; i < 3 && SUCCEEDED(hr); ++i)
        hr = allocDeviceArray(&context->maps[i], DeviceArrayFormat::Float2, std::uint64_t(context->maxWidth),
                              std::uint64_t(context->maxHeight));
    if (SUCCEEDED(hr))
        hr = allocPitchedBuffer(&context->counts, sizeof(AgreementCount), std::uint64_t(context->refWidth),
                                std::uint64_t(context->refHeight));
    if (SUCCEEDED(hr)) {
        cuda::launchKernel(cuda::gridFor(unsigned(context->refWidth), unsigned(context->refHeight)),
                           cuda::kBlock16x16, cuda::kDefaultStream, Kernel005,
                           static_cast<AgreementCount*>(context->counts.pointer), context->counts.pitchElements,
                           int(context->refWidth), int(context->refHeight));
        hr = waitForDevice();
    }
    // The release result is dropped so that the first failure is the one answered. Clearing the
    // handles keeps a later release from being handed freed memory.
    if (FAILED(hr)) {
        (void)releaseFilterPassContext(context);
        for (DeviceArray& map : context->maps)
            map = DeviceArray{};
        context->counts = DevicePitchedBuffer{};
    }
    return hr;
}

HRESULT releaseFilterPassContext(FilterPassContext* context)
{
    if (!context)
        return E_POINTER;
    return freeArraysAndBuffer(context->maps, std::size(context->maps), &context->counts);
}

// Expects empty buffer slots: a pointer already there is overwritten without being freed. The size
// is multiplied in 64 bits, as 65536 x 65536 texels would overflow a 32-bit product.
HRESULT allocPortableStaging(MapStaging* staging)
{
    if (!staging)
        return E_POINTER;
    if (staging->width <= 0 || staging->height <= 0)
        return E_INVALIDARG;
    const std::size_t bytes = saturatingBytes(std::uint64_t(staging->width) * std::uint64_t(staging->height),
                                              sizeof(cuda::Float2));
    HRESULT hr = S_OK;
    for (auto*& buffer : staging->buffers) {
        void* p = nullptr;
        const cuda::Error e = cuda::hostAlloc(&p, bytes, cuda::kHostAllocPortable);
        if (e != cuda::kSuccess) {
            hr = gpuRuntimeResult(e);
            break;
        }
        if (!p) {
            hr = kGpuHostAllocationFailed;
            break;
        }
        buffer = static_cast<cuda::Float2*>(p);
    }
    if (FAILED(hr))
        (void)freeStaging(staging);
    return hr;
}

HRESULT freeStaging(MapStaging* staging)
{
    if (!staging)
        return E_POINTER;
    HRESULT hr = S_OK;
    for (auto*& buffer : staging->buffers) {
        if (buffer) {
            const cuda::Error e = cuda::freeHost(buffer);
            if (e != cuda::kSuccess)
                hr = gpuRuntimeResult(e);
        }
        // Cleared even when freeHost failed, so a second call skips this buffer.
        buffer = nullptr;
    }
    return hr;
}

// The staging buffer must stay allocated and unchanged until the stream has done the copy. It is
// one run of bytes without a row length, so rows line up when staging.width equals the array's
// width.
HRESULT uploadStagedMap(int stagingIndex, int mapIndex, cuda::StreamHandle stream, const DeviceArray* maps,
                        const MapStaging& staging)
{
    if (!maps || stagingIndex < 0 || stagingIndex > 2 || mapIndex < 0 || mapIndex > 2)
        return E_INVALIDARG;
    const std::size_t bytes = std::size_t(staging.width) * std::size_t(staging.height) * sizeof(cuda::Float2);
    return gpuRuntimeResult(cuda::memcpyToArrayAsync(maps[mapIndex].array, 0, 0, staging.buffers[stagingIndex],
                                                     bytes, cuda::CopyKind::HostToDevice, stream));
}

HRESULT bindReferenceMap(const DeviceArray* maps)
{
    if (!maps)
        return E_INVALIDARG;
    return gpuRuntimeResult(cuda::bindTextureToArray(cuda::TextureRef::Kernel079, maps[2].array, maps[2].format));
}

HRESULT unbindReferenceMap() { return gpuRuntimeResult(cuda::unbindTexture(cuda::TextureRef::Kernel079)); }

HRESULT bindNeighbourMap(int mapIndex, const DeviceArray* maps)
{
    if (!maps || mapIndex < 0 || mapIndex > 2)
        return E_INVALIDARG;
    return gpuRuntimeResult(
        cuda::bindTextureToArray(cuda::TextureRef::Kernel080, maps[mapIndex].array, maps[mapIndex].format));
}

HRESULT unbindNeighbourMap() { return gpuRuntimeResult(cuda::unbindTexture(cuda::TextureRef::Kernel080)); }

// S_OK means the launch was accepted; a failure while the kernel runs shows up at a later
// synchronisation. The neighbour map has to be bound before this call.
HRESULT launchAgreementCount(cuda::Float2 depthRange, std::int32_t neighbourWidth, std::int32_t neighbourHeight,
                             cuda::StreamHandle stream, const FilterPassContext& context)
{
    cuda::launchKernel(cuda::gridFor(unsigned(context.refWidth), unsigned(context.refHeight)), cuda::kBlock16x16,
                       stream, Kernel008, static_cast<AgreementCount*>(context.counts.pointer),
                       context.counts.pitchElements, depthRange, int(context.refWidth), int(context.refHeight),
                       int(neighbourWidth), int(neighbourHeight));
    return gpuRuntimeResult(cuda::getLastError());
}

HRESULT runAgreementFilter(const FilterPassContext& context)
{
    // The jump test reads 49 depths a pixel: a linear copy of the reference
    // map serves them without the texture's filtering.
    DevicePitchedBuffer reference;
    HRESULT hr = allocPitchedBuffer(&reference, sizeof(Float2), std::uint64_t(context.refWidth),
                                    std::uint64_t(context.refHeight));
    if (SUCCEEDED(hr))
        hr = gpuRuntimeResult(cuda::memcpy2DFromArray(reference.pointer, reference.pitchBytes, context.maps[2].array,
                                                      0, 0, std::size_t(context.refWidth) * sizeof(Float2),
                                                      std::size_t(context.refHeight), cuda::CopyKind::DeviceToDevice));
    if (SUCCEEDED(hr)) {
        cuda::launchKernel(cuda::gridFor(unsigned(context.refWidth), unsigned(context.refHeight)), cuda::kBlock16x16,
                           cuda::kDefaultStream, Kernel009, static_cast<AgreementCount*>(context.counts.pointer),
                           context.counts.pitchElements, static_cast<const Float2*>(reference.pointer),
                           reference.pitchElements, int(context.refWidth), int(context.refHeight));
        hr = waitForDevice();
    }
    // Freed after the wait, because Kernel009 reads this copy while it runs. A failure to free is
    // answered when the pass itself succeeded.
    const HRESULT freed = freePitchedBuffer(&reference);
    return FAILED(hr) ? hr : freed;
}

HRESULT readAgreementCounts(const FilterPassContext& context, AgreementCount* counts)
{
    if (!counts)
        return E_POINTER;
    // Host rows are packed while device rows may be padded, hence two pitches: 100 cells take 1200
    // bytes on the host.
    const std::size_t row = std::size_t(context.refWidth) * sizeof(AgreementCount);
    return gpuRuntimeResult(cuda::memcpy2D(counts, row, context.counts.pointer, context.counts.pitchBytes, row,
                                           std::size_t(context.refHeight), cuda::CopyKind::DeviceToHost));
}

} // namespace vm
