// The image masks as the straightforward kernels compute them: every pixel
// reads its window through the texture and surface accessors and keeps its
// values in the layers of one surface array. The tests hold the masks of
// the device code to these bit for bit.
#include "applications/mvs/depthmaps/tests/per_pixel_masks.h"

#include "applications/mvs/depthmaps/depth_kernel_records.h"
#include "applications/mvs/depthmaps/mask_kernels.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "platform/cuda/cuda_runtime.h"
#include "platform/cuda/kernel_launch.h"

#include <cmath>

namespace vm::testing {
namespace {

using cuda::Float2;
using cuda::Float4;
using cuda::SurfaceRef;
using cuda::TextureRef;
using cuda::Uchar4;

// Surface coordinates along x are in bytes, so a float at column 3 is read at 12; y and the layer
// count whole rows and layers. It reads whichever array was last bound to Stor12, which must have
// one float per cell.
float layerValue(int layer, int x, int y)
{
    return cuda::surf2DLayeredRead<float>(SurfaceRef::Stor12, 4 * x, y, layer);
}
void setLayerValue(float v, int layer, int x, int y)
{
    cuda::surf2DLayeredWrite(v, SurfaceRef::Stor12, 4 * x, y, layer);
}

// The launch covers whole 16 x 16 blocks, so threads past the right or bottom edge must leave
// before they touch the buffer. The same guard opens the other kernels. `pitch` counts floats, not
// bytes.
void Kernel012(int layer, const float* buffer, std::uint64_t pitch, int width, int height)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= width || y >= height)
        return;
    setLayerValue(buffer[std::size_t(y) * pitch + x], layer, x, y);
}

void Kernel013(int layer, float* buffer, std::uint64_t pitch, int width, int height)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= width || y >= height)
        return;
    buffer[std::size_t(y) * pitch + x] = layerValue(layer, x, y);
}

// Sets the layers that a later kernel may leave partly unwritten or takes its running minimum
// from.
void Kernel014(float value, int layer, int width, int height)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= width || y >= height)
        return;
    setLayerValue(value, layer, x, y);
}

// Clamps, then truncates instead of rounding: 0.5 becomes 127.5 and is stored as 127. Bit-for-bit
// comparison depends on this.
std::uint8_t byteOf(float v)
{
    const float s = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    return std::uint8_t(s * 255.0f);
}

// Lifts each reference pixel to space by its depth in layer 0, projects it into the target camera
// and stores the colour found there. Pixels without depth get zeros, which Kernel016 does not read
// because it skips those pixels both as centres and as samples.
void Kernel015(Uchar4* out, std::uint64_t pitch, int width, int height, CameraPairData pair)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= width || y >= height)
        return;
    Uchar4& cell = out[std::size_t(y) * pitch + x];
    const float d = layerValue(0, x, y);
    if (!(d > 0.0f)) {
        cell = {0, 0, 0, 0};
        return;
    }
    // The reference pixel without the half-texel, sampled with it: the two
    // shifts cancel for nearby views.
    const float* ip = cuda::constantTable(cuda::ConstantTable::InverseProjection) + 12 * pair.refCam;
    // The pixel is scaled by its depth before the 3 x 4 inverse projection is applied, so pixel
    // (10, 20) at depth 2 enters as (20, 40, 2, 1).
    const float h[4] = {x * d, y * d, d, 1.0f};
    float X[3];
    for (int r = 0; r < 3; ++r)
        X[r] = ip[4 * r] * h[0] + ip[4 * r + 1] * h[1] + ip[4 * r + 2] * h[2] + ip[4 * r + 3];
    const float* P = cuda::constantTable(cuda::ConstantTable::Projection) + 12 * pair.tgtCam;
    float q[3];
    for (int r = 0; r < 3; ++r)
        q[r] = P[4 * r] * X[0] + P[4 * r + 1] * X[1] + P[4 * r + 2] * X[2] + P[4 * r + 3];
    // q is homogeneous, so dividing by q[2] gives the target pixel; the added half moves from
    // pixel index to texel centre.
    const Float4 c = cuda::tex2DLayered(TextureRef::Stor01, q[0] / q[2] + 0.5f, q[1] / q[2] + 0.5f, pair.tgtCam);
    cell = {byteOf(c.x), byteOf(c.y), byteOf(c.z), byteOf(c.w)};
}

// Layer 0 is the reference image. Scaling by 255 puts it in the units of the warped bytes and of
// the limits 49 and 50 on the fourth channel, but without truncating to whole numbers as byteOf
// does.
[[gnu::always_inline]] inline Float4 referenceColour(int x, int y)
{
    const Float4 c = cuda::tex2DLayered(TextureRef::Stor01, x + 0.5f, y + 0.5f, 0);
    return {c.x * 255.0f, c.y * 255.0f, c.z * 255.0f, c.w * 255.0f};
}

// The fourth channel stays out of the distance; it serves only as a mask.
[[gnu::always_inline]] inline float colourDistance(const Float4& a, const Float4& b)
{
    const float dr = a.x - b.x, dg = a.y - b.y, db = a.z - b.z;
    return std::sqrt(dr * dr + dg * dg + db * db);
}

// The spatial terms of the photo-consistency window, entry [dy + 4][dx + 4]
// for the offset (dx, dy): the same for every pixel, so computed once per
// launch.
struct PhotoSpatialTerms {
    float s[9][9];
};

// The term grows with distance from the centre: 0 there, and sqrt(32) / 20.5, about 0.276, at the
// corners. It is added to a negated exponent, so larger terms mean smaller weights.
PhotoSpatialTerms photoSpatialTerms()
{
    PhotoSpatialTerms t;
    for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx)
            t.s[dy + 4][dx + 4] = std::sqrt(float(dx * dx + dy * dy)) / 20.5f;
    return t;
}

// The reference image warped into each neighbour by Kernel015, one slice of
// `height` rows per neighbour in one pitched buffer.
struct WarpedNeighbours {
    const Uchar4* texels;
    std::uint64_t pitch; // texels from one row to the next
    int count;
};

// The slices lie one below the other: with a height of 480, row 2 of neighbour 1 is buffer row
// 482. Here k counts from 0, while the image slots of the neighbours start at 1.
[[gnu::always_inline]] inline Float4 warpedTexel(const WarpedNeighbours& warped, int k, int height, int x, int y)
{
    const Uchar4 t = warped.texels[(std::size_t(k) * std::size_t(height) + std::size_t(y)) * warped.pitch + x];
    return {float(t.x), float(t.y), float(t.z), float(t.w)};
}

// The photo-consistency cost of the pixel against every neighbour in turn:
// a weighted NCC over its 9 x 9 window, where the reference side's part of
// each sample's weight is the same for every neighbour and is computed once.
// The layer keeps the running minimum over the neighbours, in their order,
// of the costs that are defined (at least 21 samples at a like depth, both
// centres usable), starting from layer `src`.
void Kernel016(int src, int dst, float tolerance, WarpedNeighbours warped, int width, int height,
               PhotoSpatialTerms spatial)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= width || y >= height)
        return;
    // Pixels without depth return without writing `dst`, so that layer must already hold their
    // result. runPhotoConsistency fills it with 255 for this.
    const float d = layerValue(0, x, y);
    if (!(d > 0.0f))
        return;
    // Makes the depth tolerance relative to distance. If the table's first entry is 0.001, a depth
    // of 2 gives f = 0.002, and a sample at depth 2.01 differs by 5 units of f.
    const float f = d * cuda::constantTable(cuda::ConstantTable::InverseFocal)[0];
    float running = layerValue(src, x, y);
    const Float4 c = referenceColour(x, y);
    constexpr int kMaxNeighbours = int(kCameraSlots) - 1;
    // The accumulators are fixed arrays with one place per slot other than the reference, so the
    // count is capped before it indexes them.
    const int count = warped.count < kMaxNeighbours ? warped.count : kMaxNeighbours;
    Float4 n[kMaxNeighbours];
    bool rated[kMaxNeighbours];
    int ratedCount = 0;
    for (int k = 0; k < count; ++k) {
        n[k] = warpedTexel(warped, k, height, x, y);
        // A neighbour takes part only if both centres have a fourth channel below 49. The decision
        // is made once per neighbour, and the samples' own fourth channel is not tested.
        rated[k] = c.w < 49.0f && n[k].w < 49.0f;
        ratedCount += rated[k];
    }
    if (ratedCount > 0) {
        float sw[kMaxNeighbours] = {}, sa[kMaxNeighbours] = {}, sb[kMaxNeighbours] = {};
        float saa[kMaxNeighbours] = {}, sbb[kMaxNeighbours] = {}, sab[kMaxNeighbours] = {};
        int used = 0;
        // The window is cut at the image border instead of reading outside it. At a corner of an
        // image at least 5 pixels wide and high, 5 x 5 = 25 samples remain, which can still reach
        // the minimum of 21.
        const int x0 = x - 4 > 0 ? x - 4 : 0, x1 = x + 4 < width - 1 ? x + 4 : width - 1;
        const int y0 = y - 4 > 0 ? y - 4 : 0, y1 = y + 4 < height - 1 ? y + 4 : height - 1;
        for (int v = y0; v <= y1; ++v)
            for (int u = x0; u <= x1; ++u) {
                const float e = layerValue(0, u, v);
                // Both tests are negated so that a depth that is not a number is skipped as well.
                // They use only the reference depth, so one `used` count holds for all neighbours.
                if (!(e > 0.0f) || !(std::fabs(d - e) / f < tolerance))
                    continue;
                const Float4 c1 = referenceColour(u, v);
                const float s = spatial.s[v - y + 4][u - x + 4];
                // The centre sample has weight 1, as its colour distance and spatial term are both
                // 0.
                const float w1 = std::exp(-(colourDistance(c, c1) / 30.5f + s));
                const float a = c1.x;
                for (int k = 0; k < count; ++k) {
                    if (!rated[k])
                        continue;
                    const Float4 n1 = warpedTexel(warped, k, height, u, v);
                    const float w2 = std::exp(-(colourDistance(n[k], n1) / 30.5f + s));
                    // Squaring the product doubles the summed exponents. With both colour
                    // distances at 30.5 and s = 0, w1 and w2 are each exp(-1), and w is exp(-4),
                    // about 0.018. Regrouping the factors could change the rounding and so the
                    // last bits.
                    const float w = (w1 * w2) * (w1 * w2);
                    // Only the first channel is correlated; the other two colour channels act
                    // through the weights alone.
                    const float b = n1.x;
                    sw[k] += w;
                    sa[k] += w * a;
                    sb[k] += w * b;
                    saa[k] += w * a * a;
                    sbb[k] += w * b * b;
                    sab[k] += w * a * b;
                }
                ++used;
            }
        if (used >= 21)
            for (int k = 0; k < count; ++k) {
                if (!rated[k])
                    continue;
                // Numerator and denominator both carry a factor of sw squared, which cancels, so
                // the sums need not be divided by the total weight first.
                const float ncc = (sw[k] * sab[k] - sa[k] * sb[k]) /
                                  std::sqrt((sw[k] * saa[k] - sa[k] * sa[k]) * (sw[k] * sbb[k] - sb[k] * sb[k]));
                float t = (ncc + 1.0f) / 2.0f;
                // An undefined ncc (no variance) keeps the running minimum.
                t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
                // A correlation of 1 costs 0, one of 0 costs 127.5 and one of -1 costs 255, so
                // lower is better.
                const float cost = (1.0f - t) * 255.0f;
                // The order of this comparison matters: a cost that is not a number compares false
                // and `running` survives. Asking whether `running` is smaller instead would let
                // the undefined cost through.
                running = cost < running ? cost : running;
            }
    }
    setLayerValue(running, dst, x, y);
}

// The focus kernel's weights, entry [dy + 5][dx + 5] for the offset (dx, dy),
// computed once per launch.
struct FocusWeights {
    float w[11][11];
};

// The weight function is given the squared distance, from 0 at the centre to 50 at the corners.
FocusWeights focusWeights()
{
    FocusWeights t;
    for (int dy = -5; dy <= 5; ++dy)
        for (int dx = -5; dx <= 5; ++dx)
            t.w[dy + 5][dx + 5] = focusKernelWeight(float(dx * dx + dy * dy));
    return t;
}

// Filters the first channel with the 11 x 11 weights. Unlike Kernel016 it does not cut the window
// at the border, so reads outside the image get what the texture's addressing returns. It writes
// every pixel of the image, so the layer needs no filling beforehand.
void Kernel025(int layer, int width, int height, FocusWeights weights)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= width || y >= height)
        return;
    const float a = cuda::tex2DLayered(TextureRef::Stor01, x + 0.5f, y + 0.5f, 0).w * 255.0f;
    // Masked pixels get exactly 0. The others get at least 0.1 below, so 0 in the result tells the
    // two apart.
    if (a >= 50.0f) {
        setLayerValue(0.0f, layer, x, y);
        return;
    }
    float sum = 0.0f;
    for (int dy = -5; dy <= 5; ++dy)
        for (int dx = -5; dx <= 5; ++dx) {
            const float g = cuda::tex2DLayered(TextureRef::Stor01, x + dx + 0.5f, y + dy + 0.5f, 0).x * 255.0f;
            sum += g * weights.w[dy + 5][dx + 5];
        }
    // Division by 0.01 scales the sum up a hundredfold: 0.02 becomes 2, while negative sums end at
    // the floor of 0.1.
    const float response = sum / 0.01f;
    setLayerValue(response > 0.1f ? response : 0.1f, layer, x, y);
}

// A cell here is two floats, so the byte offset is 8 * x. These accessors need the Float2 array
// bound to Stor12, not the float array of the earlier kernels.
Float2 seedOf(int layer, int x, int y) { return cuda::surf2DLayeredRead<Float2>(SurfaceRef::Stor12, 8 * x, y, layer); }
void setSeed(Float2 seed, int layer, int x, int y)
{
    cuda::surf2DLayeredWrite(seed, SurfaceRef::Stor12, 8 * x, y, layer);
}

float seedDistance(Float2 seed, int x, int y)
{
    const float dx = seed.x - float(x), dy = seed.y - float(y);
    return std::sqrt(dx * dx + dy * dy);
}

// Borrows the seed layer for the depth: x holds the depth and y is unused until seeds overwrite
// the layer.
void Kernel017(int layer, const float* buffer, std::uint64_t pitch, int width, int height)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= width || y >= height)
        return;
    setSeed(Float2{buffer[std::size_t(y) * pitch + x], 0.0f}, layer, x, y);
}

void Kernel018(int src, int dst, float tolerance, int width, int height)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= width || y >= height)
        return;
    const float d = seedOf(src, x, y).x;
    // Border pixels are always seeds. That keeps the 3 x 3 reads below inside the image and
    // guarantees that the distance search has at least one seed.
    bool seed = !(d > 0.0f) || x == 0 || y == 0 || x == width - 1 || y == height - 1;
    if (!seed) {
        const float f = d * cuda::constantTable(cuda::ConstantTable::InverseFocal)[0];
        for (int j = -1; j <= 1 && !seed; ++j)
            for (int i = -1; i <= 1; ++i) {
                const float e = seedOf(src, x + i, y + j).x;
                // A neighbour without depth does not make this pixel a seed, though it is one
                // itself. The break leaves only the inner loop; the outer one stops on its own
                // test of `seed`.
                if (e > 0.0f && std::fabs(d - e) / f > tolerance) {
                    seed = true;
                    break;
                }
            }
    }
    // A seed stores its own position, so its distance is 0. The others store a point far outside:
    // for 640 x 480 it is (6400, 4800), at least 7200 pixels away, so any real seed, at most about
    // 800 away, replaces it.
    setSeed(seed ? Float2{float(x), float(y)} : Float2{10.0f * float(width), 10.0f * float(height)}, dst, x, y);
}

// One jump-flooding pass: the pixel takes the nearest of the seeds known to itself and to the
// pixels `step` away in eight directions. `src` and `dst` must differ, since other threads still
// read `src`, and `step` must be at least 1 or the loops would not advance.
void Kernel019(int step, int src, int dst, int width, int height)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= width || y >= height)
        return;
    Float2 best = seedOf(src, x, y);
    float bestDistance = seedDistance(best, x, y);
    for (int dy = -step; dy <= step; dy += step)
        for (int dx = -step; dx <= step; dx += step) {
            const int u = x + dx, v = y + dy;
            if (u < 0 || v < 0 || u >= width || v >= height)
                continue;
            const Float2 s = seedOf(src, u, v);
            const float distance = seedDistance(s, x, y);
            // The strict comparison keeps the earlier candidate on a tie, beginning with the
            // pixel's own seed, so the result does not depend on thread timing.
            if (distance < bestDistance) {
                best = s;
                bestDistance = distance;
            }
        }
    setSeed(best, dst, x, y);
}

void Kernel020(int layer, float* buffer, std::uint64_t pitch, int width, int height)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= width || y >= height)
        return;
    buffer[std::size_t(y) * pitch + x] = seedDistance(seedOf(layer, x, y), x, y);
}

// Runs one kernel over the image and waits for the device, so the next step may rely on its
// output. Argument types are deduced from the call, not from the kernel's signature.
struct MaskLaunch {
    int width;
    int height;

    template <class Kernel, class... Args>
    HRESULT operator()(Kernel kernel, Args... args) const
    {
        cuda::launchKernel(cuda::gridFor(unsigned(width), unsigned(height)), cuda::kBlock16x16, cuda::kDefaultStream,
                           kernel, args...);
        return gpuRuntimeResult(cuda::deviceSynchronize());
    }
};

// Drops the row padding: `host` receives width * height floats without gaps.
HRESULT copyBufferToHost(const DevicePitchedBuffer& buffer, float* host, int width, int height)
{
    const std::size_t row = std::size_t(width) * sizeof(float);
    return gpuRuntimeResult(cuda::memcpy2D(host, row, buffer.pointer, buffer.pitchBytes, row, std::size_t(height),
                                           cuda::CopyKind::DeviceToHost));
}

// Expects the depth in D and leaves the photo cost there. The depth survives in layer 0, from
// which the caller restores D.
HRESULT runPhotoConsistency(DevicePitchedBuffer& D, int device, const GpuUploadContext& context, int width, int height,
                            float tolerance, float* photo, const MaskLaunch& run)
{
    float* depth = static_cast<float*>(D.pointer);
    const std::uint64_t pitch = D.pitchElements;
    VM_RETURN_IF_FAILED(run(Kernel012, 0, static_cast<const float*>(depth), pitch, width, height));
    // Every neighbour warped first, then the costs against all of them in
    // one pass.
    const DeviceImageInfo& info = context.imageInfo[device];
    // Slot 0 is the reference, so n slots give n - 1 neighbours. With none, the result is layer 1
    // as filled, 255 throughout.
    const int neighbours = info.slotCount - 1 < int(kCameraSlots) - 1 ? info.slotCount - 1 : int(kCameraSlots) - 1;
    DevicePitchedBuffer P;
    HRESULT hr = S_OK;
    if (neighbours > 0)
        hr = allocPitchedBuffer(&P, 4, std::uint64_t(width), std::uint64_t(height) * std::uint64_t(neighbours));
    if (SUCCEEDED(hr))
        hr = run(Kernel014, 255.0f, 1, width, height);
    if (SUCCEEDED(hr))
        hr = run(Kernel014, 255.0f, 2, width, height);
    auto* warped = static_cast<Uchar4*>(P.pointer);
    for (int i = 1; i <= neighbours && SUCCEEDED(hr); ++i) {
        const CameraPairData pair{0, i, info.widths[0], info.heights[0], info.widths[i], info.heights[i]};
        // Neighbour i goes to slice i - 1, and the offset is in texels because `warped` is a typed
        // pointer.
        hr = run(Kernel015, warped + std::size_t(i - 1) * std::size_t(height) * P.pitchElements, P.pitchElements, width,
                 height, pair);
    }
    int src = 1;
    if (SUCCEEDED(hr) && neighbours > 0) {
        hr = run(Kernel016, 1, 2, tolerance, WarpedNeighbours{warped, P.pitchElements, neighbours}, width, height,
                 photoSpatialTerms());
        src = 2;
    }
    if (SUCCEEDED(hr))
        hr = run(Kernel013, src, depth, pitch, width, height);
    if (SUCCEEDED(hr))
        hr = copyBufferToHost(D, photo, width, height);
    // Reached on failure too, so the warped images do not outlive the call. An earlier error takes
    // precedence over one from freeing.
    const HRESULT freedP = freePitchedBuffer(&P);
    return FAILED(hr) ? hr : freedP;
}

// D carries the depth in and, on success, out again, though it also serves as the transfer buffer
// for both masks. Layer 0 keeps the depth, layers 1 and 2 hold the costs, and layer 1 is then
// reused for the focus.
HRESULT perPixelPhotoConsistencyAndFocus(DevicePitchedBuffer& D, int device, const GpuUploadContext& context,
                                         std::int32_t width, std::int32_t height, float tolerance, float* photo,
                                         float* focus)
{
    if (device < 0 || device >= int(kUploadDeviceSlots) || !photo || !focus)
        return E_INVALIDARG;
    const MaskLaunch run{width, height};
    DeviceLayeredArray L;
    HRESULT hr = allocLayeredFloatArray(&L, std::uint64_t(width), std::uint64_t(height), 4);
    if (SUCCEEDED(hr))
        hr = gpuRuntimeResult(bindLayeredSurface(L.array));
    if (SUCCEEDED(hr))
        hr = runPhotoConsistency(D, device, context, width, height, tolerance, photo, run);
    float* depth = static_cast<float*>(D.pointer);
    const std::uint64_t pitch = D.pitchElements;
    // The photo cost has replaced the depth in D, so it is brought back from layer 0.
    if (SUCCEEDED(hr))
        hr = run(Kernel013, 0, depth, pitch, width, height);
    if (SUCCEEDED(hr))
        hr = run(Kernel012, 0, static_cast<const float*>(depth), pitch, width, height);
    if (SUCCEEDED(hr))
        hr = run(Kernel025, 1, width, height, focusWeights());
    if (SUCCEEDED(hr))
        hr = run(Kernel013, 1, depth, pitch, width, height);
    if (SUCCEEDED(hr))
        hr = copyBufferToHost(D, focus, width, height);
    // The caller's distance mask starts from the depth in D, so the focus values must be replaced
    // before returning.
    if (SUCCEEDED(hr))
        hr = run(Kernel013, 0, depth, pitch, width, height);
    const HRESULT freed = freeLayeredArray(&L);
    return FAILED(hr) ? hr : freed;
}

} // namespace

// The host arrays are width * height floats without row padding. Nothing here binds the Stor01
// images or fills the camera tables, so both must be in place on the device beforehand.
HRESULT perPixelMasksOnDevice(int device, const GpuUploadContext& context, std::int32_t width, std::int32_t height,
                              const float* depth, float tolerance, float* photo, float* distance, float* focus)
{
    if (!depth || !photo || !distance || !focus)
        return E_POINTER;
    if (width <= 0 || height <= 0 || device < 0 || device >= int(kUploadDeviceSlots))
        return E_INVALIDARG;
    const MaskLaunch run{width, height};
    DevicePitchedBuffer D;
    HRESULT hr = allocPitchedBuffer(&D, sizeof(float), std::uint64_t(width), std::uint64_t(height));
    const std::size_t row = std::size_t(width) * sizeof(float);
    if (SUCCEEDED(hr))
        hr = gpuRuntimeResult(cuda::memcpy2D(D.pointer, D.pitchBytes, depth, row, row, std::size_t(height),
                                             cuda::CopyKind::HostToDevice));
    if (SUCCEEDED(hr))
        hr = perPixelPhotoConsistencyAndFocus(D, device, context, width, height, tolerance, photo, focus);
    DeviceLayeredArray S;
    if (SUCCEEDED(hr))
        hr = allocLayeredFloat2Array(&S, std::uint64_t(width), std::uint64_t(height));
    // Stor12 now refers to the two-float array, so from here on only the seed kernels may run.
    if (SUCCEEDED(hr))
        hr = gpuRuntimeResult(bindLayeredSurface(S.array));
    float* buffer = static_cast<float*>(D.pointer);
    if (SUCCEEDED(hr)) {
        // Filling and seeding are one step, waited for once.
        cuda::launchKernel(cuda::gridFor(unsigned(width), unsigned(height)), cuda::kBlock16x16, cuda::kDefaultStream,
                           Kernel017, 0, static_cast<const float*>(buffer), D.pitchElements, int(width), int(height));
        // Both kernels are on the same stream and run in order, so the depth is in layer 0 before
        // this one reads it.
        hr = run(Kernel018, 0, 1, tolerance, int(width), int(height));
    }
    int src = 1, dst = 0;
    // Steps halve from the smaller side: 480 gives 240, 120, 60, 30, 15, 7, 3, 1. That reach is
    // enough because the border is seeded, so no pixel is further than half the smaller side from
    // a seed. The second round can correct pixels that the first left with a seed that was not the
    // nearest.
    for (int pass = 0; pass < 2 && SUCCEEDED(hr); ++pass) {
        int m = width < height ? width : height;
        while (m > 1 && SUCCEEDED(hr)) {
            m /= 2;
            hr = run(Kernel019, m, src, dst, int(width), int(height));
            // After the swap `src` is the layer just written, so the final read is right for any
            // number of passes, including none when a side is 1.
            const int t = src;
            src = dst;
            dst = t;
        }
    }
    if (SUCCEEDED(hr))
        hr = run(Kernel020, src, buffer, D.pitchElements, int(width), int(height));
    if (SUCCEEDED(hr))
        hr = copyBufferToHost(D, distance, width, height);
    // Both are released whatever happened before. The first failure is the one reported: the
    // work's, then the array's, then the buffer's.
    const HRESULT freedS = freeLayeredArray(&S);
    const HRESULT freedD = freePitchedBuffer(&D);
    if (SUCCEEDED(hr))
        hr = FAILED(freedS) ? freedS : freedD;
    return hr;
}

} // namespace vm::testing
