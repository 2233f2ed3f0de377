/*
 * Runs three image operations on the GPU, moving pixels from host memory through pitched device
 * buffers into kernels that share intermediate results in the layers of the surface Stor12.
 * Smoothing alternates between two groups of four float layers. The comparison loads two byte
 * images into layers 0 and 1 and writes its map to layer 2, while the downscaling filters straight
 * from an input buffer into layers 2 and 3 in turn. Kernel launches return no status here, so the
 * next synchronize call has to carry their failures into the HRESULT. Once allocation has begun,
 * an error skips the remaining steps instead of returning, so the releases at the end still run.
 */
#include "applications/mvs/depthmaps/gpu_image_processing.h"

#include "applications/imaging/image/imaging_helper.h"
#include "applications/mvs/gpu/cuda_error_check.h"
#include "applications/mvs/gpu/device_memory.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "applications/mvs/depthmaps/camera_tables.h"
#include "platform/cuda/cuda_runtime.h"
#include "platform/cuda/kernel_launch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vm {
namespace {

using cuda::Float4;
using cuda::SurfaceRef;
using cuda::Uchar4;

// ---------------------------------------------------------------------------
// Kernels

void Kernel036(const Float4* input, std::uint64_t pitch, int width, int height)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    // A launch runs whole 16 x 16 blocks, so some threads can lie beyond the image: covering 100 x
    // 50 pixels takes 7 x 4 blocks, which is 112 x 64 threads. The surplus threads must leave
    // before they touch any memory.
    if (x >= width || y >= height)
        return;
    // The pitch counts elements, not bytes, so it multiplies the row index directly. Callers pass
    // pitchElements to the kernels and pitchBytes to the 2D copies; mixing them up would address
    // the wrong rows.
    const Float4 v = input[std::size_t(y) * pitch + x];
    const float c[4] = {v.x, v.y, v.z, v.w};
    for (int l = 0; l < 4; ++l)
        cuda::surf2DLayeredWrite(c[l], SurfaceRef::Stor12, 4 * x, y, l);
}

// One smoothing step from the four layers starting at src to the four starting at dst. The two
// groups must not overlap, because other threads still read their neighbours from src while this
// one writes.
void Kernel037(int src, int dst, int width, int height)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= width || y >= height)
        return;
    // A pixel on the rim lacks part of its 3 x 3 window and is copied instead. The copy cannot be
    // skipped, since the next step reads the dst group as its source. An image less than 3 pixels
    // wide or high is all rim.
    const bool border = x == 0 || y == 0 || x >= width - 1 || y >= height - 1;
    for (int c = 0; c < 4; ++c) {
        float v;
        if (border) {
            v = cuda::surf2DLayeredRead<float>(SurfaceRef::Stor12, 4 * x, y, src + c);
        } else {
            v = 0.0f;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) {
                    // The weights are 1 2 1 times 1 2 1 over 16: 4/16 at the centre, 2/16 beside
                    // it and 1/16 at the corners. They sum to 1, so a constant area keeps its
                    // value.
                    const float w = float((i == 0 ? 2 : 1) * (j == 0 ? 2 : 1)) / 16.0f;
                    v += w * cuda::surf2DLayeredRead<float>(SurfaceRef::Stor12, 4 * (x + i), y + j, src + c);
                }
        }
        cuda::surf2DLayeredWrite(v, SurfaceRef::Stor12, 4 * x, y, dst + c);
    }
}

// Gathers four float layers back into interleaved pixels. src is 0 or 4, depending on which group
// the last smoothing step wrote.
void Kernel039(int src, Float4* output, std::uint64_t pitch, int width, int height)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= width || y >= height)
        return;
    float c[4];
    for (int l = 0; l < 4; ++l)
        c[l] = cuda::surf2DLayeredRead<float>(SurfaceRef::Stor12, 4 * x, y, src + l);
    output[std::size_t(y) * pitch + x] = {c[0], c[1], c[2], c[3]};
}

void Kernel040(int layer, const Uchar4* input, std::uint64_t pitch, int width, int height)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= width || y >= height)
        return;
    const Uchar4 p = input[std::size_t(y) * pitch + x];
    // Channel 0 goes into the low byte, so the bytes 1, 2, 3, 4 become 0x04030201. Kernel041,
    // Kernel042 and yccAt rely on this order.
    const std::uint32_t word = std::uint32_t(p.x) | std::uint32_t(p.y) << 8 | std::uint32_t(p.z) << 16 |
                               std::uint32_t(p.w) << 24;
    cuda::surf2DLayeredWrite(word, SurfaceRef::Stor12, 4 * x, y, layer);
}

// Undoes the packing of Kernel040. Results of the comparison and the downscaling leave the surface
// this way, into a pitched buffer that a 2D copy can then bring to the host.
void Kernel041(int layer, Uchar4* output, std::uint64_t pitch, int width, int height)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= width || y >= height)
        return;
    const std::uint32_t word = cuda::surf2DLayeredRead<std::uint32_t>(SurfaceRef::Stor12, 4 * x, y, layer);
    output[std::size_t(y) * pitch + x] = {std::uint8_t(word), std::uint8_t(word >> 8), std::uint8_t(word >> 16),
                                          std::uint8_t(word >> 24)};
}

// Output pixel (x, y) from its clipped window of the input image `src`
// (rows of packed bytes, channel 0 first), written as a word into layer
// `dst`. The four channels' sums are side by side in one vector: each lane
// takes the products and sums of its channel in the window's order.
void Kernel042(int factor, const Uchar4* src, std::uint64_t pitch, int dst, int srcWidth, int srcHeight, int dstWidth,
               int dstHeight)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= dstWidth || y >= dstHeight)
        return;
    const int cx = factor * x, cy = factor * y;
    // With factor 2 and x = 3, cx is 6: the window is cut from -4..16 to 0..16, and the weight
    // index u - cx + 10 runs from 4 to 20. If the centre lies more than 10 pixels past the last
    // column, u0 exceeds u1 and the window is empty.
    const int u0 = cx - 10 > 0 ? cx - 10 : 0, u1 = cx + 10 < srcWidth - 1 ? cx + 10 : srcWidth - 1;
    const int v0 = cy - 10 > 0 ? cy - 10 : 0, v1 = cy + 10 < srcHeight - 1 ? cy + 10 : srcHeight - 1;
    float sum[4] = {0, 0, 0, 0}, weights = 0.0f;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128 sums = _mm_setzero_ps();
    for (int v = v0; v <= v1; ++v) {
        const Uchar4* row = src + std::size_t(v) * pitch;
        const float wv = kDownscaleWeights[v - cy + 10];
        for (int u = u0; u <= u1; ++u) {
            const float w = kDownscaleWeights[u - cx + 10] * wv;
            std::int32_t word;
            std::memcpy(&word, row + u, sizeof word);
            // The two unpacks with zero widen the four bytes to 16 and then 32 bits, which leaves
            // channel k as an integer in lane k, ready for the conversion to float.
            const __m128i bytes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
            sums = _mm_add_ps(sums, _mm_mul_ps(_mm_set1_ps(w), _mm_cvtepi32_ps(bytes)));
            weights += w;
        }
    }
    _mm_storeu_ps(sum, sums);
#else
    for (int v = v0; v <= v1; ++v)
        for (int u = u0; u <= u1; ++u) {
            const float w = kDownscaleWeights[u - cx + 10] * kDownscaleWeights[v - cy + 10];
            const Uchar4 p = src[std::size_t(v) * pitch + u];
            const float c[4] = {float(p.x), float(p.y), float(p.z), float(p.w)};
            for (int k = 0; k < 4; ++k)
                sum[k] += w * c[k];
            weights += w;
        }
#endif
    std::uint32_t out = 0;
    // An empty window has added no weight; the pixel then stays 0 and the division by zero is
    // avoided.
    if (weights > 0.0f)
        for (int c = 0; c < 4; ++c) {
            // Dividing by the weights actually used keeps the brightness where the window was
            // clipped. The later cast to a byte truncates, so a result of 127.9 is stored as 127.
            float t = sum[c] / weights / 255.0f;
            t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
            out |= std::uint32_t(std::uint8_t(t * 255.0f)) << (8 * c);
        }
    cuda::surf2DLayeredWrite(out, SurfaceRef::Stor12, 4 * x, y, dst);
}

// Luma and the two chroma values on the 0..255 scale. Kernel081 takes all three for colour
// distances but correlates y alone.
struct Ycc {
    float y, cb, cr;
};

// Converts the low three bytes of a packed pixel and ignores the fourth. Channel 0 gets the luma
// weight of red and channel 2 that of blue. For a grey pixel the chroma terms cancel and cb and cr
// are both 128.
Ycc yccAt(int layer, int x, int y)
{
    const std::uint32_t w = cuda::surf2DLayeredRead<std::uint32_t>(SurfaceRef::Stor12, 4 * x, y, layer);
    const float c0 = float(w & 0xFFu), c1 = float((w >> 8) & 0xFFu), c2 = float((w >> 16) & 0xFFu);
    return {0.299f * c0 + 0.587f * c1 + 0.114f * c2, 128.0f - 0.168736f * c0 - 0.331264f * c1 + 0.5f * c2,
            128.0f + 0.5f * c0 - 0.418688f * c1 - 0.081312f * c2};
}

float yccDistance(const Ycc& a, const Ycc& b)
{
    const float d0 = a.y - b.y, d1 = a.cb - b.cb, d2 = a.cr - b.cr;
    return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
}

void Kernel081(int layerA, int layerB, int outLayer, int width, int height)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= width || y >= height)
        return;
    const Ycc ca = yccAt(layerA, x, y), cb = yccAt(layerB, x, y);
    // One pass gathers the weighted sums from which the means, variances and covariance are
    // formed. The centre pixel adds exp(0) * exp(0) = 1, so W is at least 1 and can be divided by.
    float W = 0, SA = 0, SB = 0, SAA = 0, SBB = 0, SAB = 0;
    const int u0 = x - 5 > 0 ? x - 5 : 0, u1 = x + 5 < width - 1 ? x + 5 : width - 1;
    const int v0 = y - 5 > 0 ? y - 5 : 0, v1 = y + 5 < height - 1 ? y + 5 : height - 1;
    for (int v = v0; v <= v1; ++v)
        for (int u = u0; u <= u1; ++u) {
            const int du = u > x ? u - x : x - u, dv = v > y ? v - y : y - v;
            // The larger of the two axis distances over 5, so g grows from 0 at the centre to 1 on
            // the rim of the full window.
            const float g = float(du > dv ? du : dv) / 5.0f;
            const Ycc a = yccAt(layerA, u, v), b = yccAt(layerB, u, v);
            // The factors multiply, so a pixel has to resemble the centre in both images to count.
            // On the rim with equal colours the weight is exp(-1) * exp(-1), about 0.135; a colour
            // distance of 10 in one image lowers it by exp(-2) to about 0.018.
            const float w = std::exp(-(yccDistance(a, ca) / 5.0f + g)) * std::exp(-(yccDistance(b, cb) / 5.0f + g));
            W += w;
            SA += w * a.y;
            SB += w * b.y;
            SAA += w * a.y * a.y;
            SBB += w * b.y * b.y;
            SAB += w * a.y * b.y;
        }
    // Numerator and denominator both carry a factor of W squared, which cancels, so the sums need
    // not be normalised first.
    const float ncc = (W * SAB - SA * SB) / std::sqrt((W * SAA - SA * SA) * (W * SBB - SB * SB));
    float s = (ncc + 1.0f) / 2.0f;
    s = s > 0.0f ? (s < 1.0f ? s : 1.0f) : 0.0f; // an undefined ncc saturates to 0
    // This equals 1 - ncc, capped at 1. An ncc of 0.75 gives s = 0.875, m = 0.25 and the byte 2
    // after truncation; an ncc of 0 or below gives 10.
    float m = 2.0f * (1.0f - s);
    m = m < 1.0f ? m : 1.0f;
    const std::uint8_t b0 = std::uint8_t(10.0f * m);
    const std::uint8_t b1 = statisticByte(SAA / W - (SA / W) * (SA / W));
    const std::uint8_t b2 = statisticByte(SBB / W - (SB / W) * (SB / W));
    const std::uint8_t b3 = statisticByte(SAB / W - SA * SB / (W * W));
    const std::uint32_t word = std::uint32_t(b0) | std::uint32_t(b1) << 8 | std::uint32_t(b2) << 16 |
                               std::uint32_t(b3) << 24;
    cuda::surf2DLayeredWrite(word, SurfaceRef::Stor12, 4 * x, y, outLayer);
}

// ---------------------------------------------------------------------------
// Host side

struct ImageProcessingWorkspace {
    // Four layers of 4-byte words, as large as the largest input. Kernels reach them through the
    // Stor12 binding and not through a parameter, so allocate must bind the array before anything
    // is launched.
    DeviceLayeredArray layers;
    // The downscaling reads one image from its input buffer while the next
    // one is uploaded into the other; the comparison uses the first only.
    DevicePitchedBuffer inputs[2];
    DevicePitchedBuffer output;
    std::int32_t inWidth = 0, inHeight = 0, outWidth = 0, outHeight = 0;
    // To be set before allocate. With 1, inputs[1] stays unallocated.
    int inputCount = 1;

    // Needs the four sizes set beforehand. It stops at the first failure, frees what it already
    // obtained and returns that failure, dropping the result of the release.
    HRESULT allocate()
    {
        HRESULT hr = allocLayeredArray(&layers, std::uint64_t(inWidth), std::uint64_t(inHeight), 4, true);
        if (SUCCEEDED(hr))
            hr = gpuRuntimeResult(bindLayeredSurface(layers.array));
        for (int i = 0; i < inputCount && SUCCEEDED(hr); ++i)
            hr = allocPitchedBuffer(&inputs[i], 4, std::uint64_t(inWidth), std::uint64_t(inHeight));
        if (SUCCEEDED(hr))
            hr = allocPitchedBuffer(&output, 4, std::uint64_t(outWidth), std::uint64_t(outHeight));
        if (FAILED(hr))
            (void)release();
        return hr;
    }
    // Goes on after a failure so that the other members are freed too, and returns the last
    // failure met. It also runs on members that hold nothing: inputs[1] in a comparison, and all
    // of them when a failed allocate has released them before the caller's own cleanup.
    HRESULT release()
    {
        HRESULT hr = freeLayeredArray(&layers);
        for (DevicePitchedBuffer& input : inputs) {
            const HRESULT in = freePitchedBuffer(&input);
            if (FAILED(in))
                hr = in;
        }
        const HRESULT out = freePitchedBuffer(&output);
        if (FAILED(out))
            hr = out;
        return hr;
    }
};

// Page-locked staging memory for the asynchronous copies. A buffer may be refilled or read only
// after the stream that uses it has been synchronized, because the copy may still be running when
// the call returns.
struct PinnedBufferPair {
    std::uint8_t* buffers[2] = {nullptr, nullptr};
    std::size_t bytes = 0;

    HRESULT allocate(std::int32_t width, std::int32_t height)
    {
        // The casts come before the multiplication so that the product is formed in size_t: 40000
        // x 40000 pixels need 6.4 billion bytes, more than 32 bits hold.
        bytes = std::size_t(width) * std::size_t(height) * 4;
        for (auto*& b : buffers) {
            void* p = nullptr;
            const cuda::Error e = cuda::hostAlloc(&p, bytes, cuda::kHostAllocPortable);
            HRESULT hr = gpuRuntimeResult(e);
            if (SUCCEEDED(hr) && !p)
                hr = kGpuHostAllocationFailed;
            if (FAILED(hr)) {
                (void)release();
                return hr;
            }
            // Stored only after success, so the release on the failure path frees just the buffers
            // that were obtained.
            b = static_cast<std::uint8_t*>(p);
        }
        return S_OK;
    }
    HRESULT release()
    {
        HRESULT hr = S_OK;
        for (auto*& b : buffers) {
            if (b) {
                const HRESULT r = gpuRuntimeResult(cuda::freeHost(b));
                if (FAILED(r))
                    hr = r;
            }
            // Clearing the pointer makes a second release harmless to the buffer, which matters
            // when allocate fails and the caller's cleanup then runs release again.
            b = nullptr;
        }
        return hr;
    }
};

// Rows of `width` pixels between buffers of different row strides (pixels).
void copyRows(std::uint8_t* dst, std::size_t dstStride, const std::uint8_t* src, std::size_t srcStride,
              std::size_t width, std::size_t height)
{
    // Strides and width are in pixels of 4 bytes. Packing rows of 3 pixels from a stride of 5
    // reads row 1 at byte 20 and writes it at byte 12.
    for (std::size_t y = 0; y < height; ++y)
        std::memcpy(dst + y * dstStride * 4, src + y * srcStride * 4, width * 4);
}

template <class Kernel, class... Args>
void launchOver(int width, int height, cuda::StreamHandle stream, Kernel kernel, Args... args)
{
    cuda::launchKernel(cuda::gridFor(unsigned(width), unsigned(height)), cuda::kBlock16x16, stream, kernel, args...);
}

// The second argument is evaluated before the call, so a release passed there runs even when hr
// already holds a failure; only its result is dropped then.
HRESULT keepFirstFailure(HRESULT hr, HRESULT next) { return FAILED(hr) ? hr : next; }

// A raster of 4-byte pixels: the kernels read and write one word per pixel,
// so narrower pixels would be read past their block.
bool validImage(IRasterImage* image)
{
    // The null test must come first, as the other conditions call the image. The upper bound on
    // the sizes lets the operations cast them to std::int32_t without getting negative values.
    return image && image->getWidth() > 0 && image->getHeight() > 0 && image->getPixels() &&
           bytesPerPixelOfType(image->getPixelType()) == 4 &&
           image->getWidth() <= 0x7FFFFFFFu && image->getHeight() <= 0x7FFFFFFFu;
}

class GpuImageProcessing final : public ComObject<GpuImageProcessing, IGpuImageProcessing> {
public:
    HRESULT smoothFloatImage(std::int32_t iterations, std::int32_t width, std::int32_t height,
                             cuda::Float4* image) override;
    HRESULT downscaleImages(std::int32_t device, std::int32_t factor, const GpuImageList* inputs,
                            const GpuImageList* outputs) override;
    HRESULT compareImages(std::int32_t device, IRasterImage* a, IRasterImage* b, IRasterImage* out) override;

private:
    Holder<IUnknown> held_;
};

HRESULT GpuImageProcessing::smoothFloatImage(std::int32_t iterations, std::int32_t width, std::int32_t height,
                                             cuda::Float4* image)
{
    if (!image || width <= 0 || height <= 0)
        return E_INVALIDARG;
    DevicePitchedBuffer buffer;
    DeviceLayeredArray layers;
    const std::size_t row = std::size_t(width) * sizeof(Float4);
    HRESULT hr = allocPitchedBuffer(&buffer, sizeof(Float4), std::uint64_t(width), std::uint64_t(height));
    if (SUCCEEDED(hr))
        hr = gpuRuntimeResult(cuda::memcpy2D(buffer.pointer, buffer.pitchBytes, image, row, row,
                                             std::size_t(height), cuda::CopyKind::HostToDevice));
    if (SUCCEEDED(hr))
        hr = allocLayeredFloatArray(&layers, std::uint64_t(width), std::uint64_t(height), 8);
    if (SUCCEEDED(hr))
        hr = gpuRuntimeResult(bindLayeredSurface(layers.array));
    if (SUCCEEDED(hr))
        launchOver(width, height, cuda::kDefaultStream, Kernel036, static_cast<const Float4*>(buffer.pointer),
                   buffer.pitchElements, int(width), int(height));
    // s is the first layer of the current image and d that of the next. They swap after each step,
    // so s names the newest result at the end: three iterations go 0 to 4, 4 to 0 and 0 to 4, and
    // Kernel039 reads from 4. With no iterations it reads the unsmoothed input from 0.
    int s = 0, d = 4;
    for (std::int32_t i = 0; i < iterations && SUCCEEDED(hr); ++i) {
        // Waits for the previous launch, the first time Kernel036, so that its failure ends the
        // loop before another step is started.
        hr = gpuRuntimeResult(cuda::deviceSynchronize());
        if (SUCCEEDED(hr))
            launchOver(width, height, cuda::kDefaultStream, Kernel037, s, d, int(width), int(height));
        const int t = s;
        s = d;
        d = t;
    }
    if (SUCCEEDED(hr))
        hr = gpuRuntimeResult(cuda::deviceSynchronize());
    if (SUCCEEDED(hr)) {
        // The upload buffer is reused for the result; Kernel036 has finished reading it by now.
        launchOver(width, height, cuda::kDefaultStream, Kernel039, s, static_cast<Float4*>(buffer.pointer),
                   buffer.pitchElements, int(width), int(height));
        hr = gpuRuntimeResult(cuda::deviceSynchronize());
    }
    // The caller's image is written by this copy alone, so a failure before it leaves the image as
    // it was.
    if (SUCCEEDED(hr))
        hr = gpuRuntimeResult(cuda::memcpy2D(image, row, buffer.pointer, buffer.pitchBytes, row,
                                             std::size_t(height), cuda::CopyKind::DeviceToHost));
    hr = keepFirstFailure(hr, freeLayeredArray(&layers));
    return keepFirstFailure(hr, freePitchedBuffer(&buffer));
}

HRESULT GpuImageProcessing::compareImages(std::int32_t device, IRasterImage* a, IRasterImage* b,
                                          IRasterImage* out)
{
    const Holder<IRasterImage> heldA(a), heldB(b), heldOut(out);
    if (!validImage(a) || !validImage(b) || !validImage(out))
        return E_INVALIDARG;
    const std::int32_t width = std::int32_t(a->getWidth()), height = std::int32_t(a->getHeight());
    if (b->getWidth() != a->getWidth() || out->getWidth() != a->getWidth() || b->getHeight() != a->getHeight() ||
        out->getHeight() != a->getHeight())
        return E_INVALIDARG;
    // Nothing is allocated yet, so a direct return is still possible. After this line failures
    // have to travel in hr to the cleanup at the end.
    VM_RETURN_IF_FAILED(gpuRuntimeResult(cuda::setDevice(device)));
    ImageProcessingWorkspace workspace;
    workspace.inWidth = workspace.outWidth = width;
    workspace.inHeight = workspace.outHeight = height;
    PinnedBufferPair pinned;
    CudaStream stream;
    HRESULT hr = workspace.allocate();
    if (SUCCEEDED(hr))
        hr = pinned.allocate(width, height);
    if (SUCCEEDED(hr))
        hr = createCudaStream(&stream);
    const std::size_t row = std::size_t(width) * 4;
    IRasterImage* inputs[2] = {a, b};
    for (int l = 0; l < 2 && SUCCEEDED(hr); ++l) {
        std::memcpy(pinned.buffers[l], inputs[l]->getPixels(), row * std::size_t(height));
        const DevicePitchedBuffer& input = workspace.inputs[0];
        hr = gpuRuntimeResult(cuda::memcpy2DAsync(input.pointer, input.pitchBytes, pinned.buffers[l], row, row,
                                                  std::size_t(height), cuda::CopyKind::HostToDevice, stream.stream));
        if (SUCCEEDED(hr))
            launchOver(width, height, stream.stream, Kernel040, l, static_cast<const Uchar4*>(input.pointer),
                       input.pitchElements, int(width), int(height));
        // The one input buffer serves both images.
        if (SUCCEEDED(hr))
            hr = synchronizeCudaStream(stream);
    }
    if (SUCCEEDED(hr)) {
        launchOver(width, height, stream.stream, Kernel081, 0, 1, 2, int(width), int(height));
        hr = synchronizeCudaStream(stream);
    }
    if (SUCCEEDED(hr)) {
        launchOver(width, height, stream.stream, Kernel041, 2, static_cast<Uchar4*>(workspace.output.pointer),
                   workspace.output.pitchElements, int(width), int(height));
        // buffers[0] is free for the way back because its upload was completed inside the loop.
        // The copy follows Kernel041 in the same stream, so it sees the finished output.
        hr = gpuRuntimeResult(cuda::memcpy2DAsync(pinned.buffers[0], row, workspace.output.pointer,
                                                  workspace.output.pitchBytes, row, std::size_t(height),
                                                  cuda::CopyKind::DeviceToHost, stream.stream));
        if (SUCCEEDED(hr))
            hr = synchronizeCudaStream(stream);
    }
    if (SUCCEEDED(hr))
        std::memcpy(out->getPixels(), pinned.buffers[0], row * std::size_t(height));
    if (stream.stream)
        hr = keepFirstFailure(hr, destroyCudaStream(&stream));
    hr = keepFirstFailure(hr, pinned.release());
    return keepFirstFailure(hr, workspace.release());
}

HRESULT GpuImageProcessing::downscaleImages(std::int32_t device, std::int32_t factor, const GpuImageList* inputs,
                                            const GpuImageList* outputs)
{
    if (!inputs || !outputs || factor < 1 || inputs->count != outputs->count)
        return E_INVALIDARG;
    const std::uint32_t n = inputs->count;
    // An empty batch succeeds before the image arrays are tested, so they may be null in that
    // case.
    if (n == 0)
        return S_OK;
    if (!inputs->images || !outputs->images)
        return E_INVALIDARG;
    std::int32_t inWidth = 0, inHeight = 0, outWidth = 0, outHeight = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        IRasterImage* in = inputs->images[i];
        IRasterImage* out = outputs->images[i];
        if (!validImage(in) || !validImage(out))
            return E_INVALIDARG;
        // One workspace serves the whole batch, so it takes the largest width and the largest
        // height, which may come from different images.
        inWidth = std::max(inWidth, std::int32_t(in->getWidth()));
        inHeight = std::max(inHeight, std::int32_t(in->getHeight()));
        outWidth = std::max(outWidth, std::int32_t(out->getWidth()));
        outHeight = std::max(outHeight, std::int32_t(out->getHeight()));
    }
    // Outputs are written into layers of the largest input's size.
    if (outWidth > inWidth || outHeight > inHeight)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(gpuRuntimeResult(cuda::setDevice(device)));

    ImageProcessingWorkspace workspace;
    workspace.inWidth = inWidth;
    workspace.inHeight = inHeight;
    workspace.outWidth = outWidth;
    workspace.outHeight = outHeight;
    workspace.inputCount = 2;
    PinnedBufferPair pinned;
    CudaStream streams[3];
    HRESULT hr = workspace.allocate();
    if (SUCCEEDED(hr))
        hr = pinned.allocate(inWidth, inHeight);
    for (CudaStream& s : streams)
        if (SUCCEEDED(hr))
            hr = createCudaStream(&s);
    const cuda::StreamHandle A = streams[0].stream, B = streams[1].stream, C = streams[2].stream;
    // In step k image k is uploaded on A, image k - 1 is filtered on B and image k - 2 is read
    // back on C, all overlapping. The last image needs two more steps to leave the pipeline, so n
    // images take n + 2 steps.
    for (std::uint32_t k = 0; k <= n + 1 && SUCCEEDED(hr); ++k) {
        if (k < n) {
            IRasterImage* in = inputs->images[k];
            const int w = int(in->getWidth()), h = int(in->getHeight());
            // Parity keeps the stages apart. At k = 3, image 3 goes through buffers[1] into
            // inputs[1], image 2 is filtered from inputs[0] into layer 2, and image 1 is read from
            // layer 3 into buffers[0].
            std::uint8_t* stage = pinned.buffers[k % 2];
            // A smaller image fills the upper left part of the stage and the rest keeps older
            // pixels. They are uploaded too, but Kernel042 clips its window to the image's own
            // size and does not read them.
            copyRows(stage, std::size_t(inWidth), static_cast<const std::uint8_t*>(in->getPixels()), std::size_t(w),
                     std::size_t(w), std::size_t(h));
            const std::size_t row = std::size_t(inWidth) * 4;
            const DevicePitchedBuffer& input = workspace.inputs[k % 2];
            hr = gpuRuntimeResult(cuda::memcpy2DAsync(input.pointer, input.pitchBytes, stage, row, row,
                                                      std::size_t(inHeight), cuda::CopyKind::HostToDevice, A));
        }
        if (SUCCEEDED(hr) && k >= 1 && k <= n) {
            const std::uint32_t i = k - 1;
            IRasterImage* in = inputs->images[i];
            IRasterImage* out = outputs->images[i];
            const DevicePitchedBuffer& input = workspace.inputs[i % 2];
            launchOver(int(out->getWidth()), int(out->getHeight()), B, Kernel042, int(factor),
                       static_cast<const Uchar4*>(input.pointer), input.pitchElements, int(2 + i % 2),
                       int(in->getWidth()), int(in->getHeight()), int(out->getWidth()), int(out->getHeight()));
        }
        if (SUCCEEDED(hr) && k >= 2) {
            const std::uint32_t j = k - 2;
            IRasterImage* out = outputs->images[j];
            launchOver(int(out->getWidth()), int(out->getHeight()), C, Kernel041, int(2 + j % 2),
                       static_cast<Uchar4*>(workspace.output.pointer), workspace.output.pitchElements,
                       int(out->getWidth()), int(out->getHeight()));
            const std::size_t row = std::size_t(outWidth) * 4;
            // Borrows the page-locked buffer of the previous step's upload, which that step waited
            // for. It is large enough because no output may exceed the largest input.
            hr = gpuRuntimeResult(cuda::memcpy2DAsync(pinned.buffers[(k - 1) % 2], row, workspace.output.pointer,
                                                      workspace.output.pitchBytes, row, std::size_t(outHeight),
                                                      cuda::CopyKind::DeviceToHost, C));
        }
        // The buffers and layers change roles in the next step, so all three stages must be
        // finished here. Without the wait an upload could overwrite an image that is still being
        // filtered.
        for (const CudaStream& s : streams)
            if (SUCCEEDED(hr))
                hr = synchronizeCudaStream(s);
        // The result has to leave the page-locked buffer now, since step k + 1 stages its upload
        // in the same one.
        if (SUCCEEDED(hr) && k >= 2) {
            IRasterImage* out = outputs->images[k - 2];
            copyRows(static_cast<std::uint8_t*>(out->getPixels()), out->getWidth(), pinned.buffers[(k - 1) % 2],
                     std::size_t(outWidth), out->getWidth(), out->getHeight());
        }
    }
    for (CudaStream& s : streams)
        if (s.stream)
            hr = keepFirstFailure(hr, destroyCudaStream(&s));
    hr = keepFirstFailure(hr, pinned.release());
    return keepFirstFailure(hr, workspace.release());
}

} // namespace

std::uint8_t statisticByte(float value)
{
    // Written as a negated comparison so that NaN is caught together with zero and negative
    // values; the second test catches infinity.
    if (!(value > 0.0f) || !std::isfinite(value))
        return 0;
    // The remainder is taken before the cast, because converting a value outside 0..255 straight
    // to a byte is undefined. 300.7 is truncated to 300 and gives 44.
    return std::uint8_t(std::fmod(std::trunc(double(value)), 256.0));
}

HRESULT createGpuImageProcessing(IGpuImageProcessing** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IGpuImageProcessing> object;
    VM_RETURN_IF_FAILED((createObject<IGpuImageProcessing, GpuImageProcessing>(object.put())));
    // The new object is still held locally, so a failure here drops it and the caller is left with
    // the null pointer set above.
    VM_RETURN_IF_FAILED(resetTextureState(nullptr));
    *out = object.detach();
    return S_OK;
}

} // namespace vm
