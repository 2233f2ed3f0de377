/*
 * Adds one camera's view of a block to three running sums per texel, each sum holding a different
 * range of image detail. A call checks its inputs, copies the camera and block origin into a
 * context, builds two reduced images in the scratch buffer, then projects the listed texels and
 * adds a weighted sample for those that pass the window and depth tests. The camera-model code
 * selects the projection once per call, outside the texel loop. The scratch buffer holds the
 * reduced levels while texels are sampled, so it must not be shared by calls that overlap.
 */
#include "applications/texturing/records/band_accumulation.h"

#include "applications/core/math/rigid_transform.h"
#include "applications/mvs/colour/vertex_colour_accumulation.h"
#include "applications/texturing/charts/texture_image_ops.h"
#include "applications/texturing/inputs/camera_model_instances.h"
#include "applications/texturing/records/step_stopwatch.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace vm {

namespace {

// Maps a normal byte to about -1..1: 0 gives -1 and 255 gives 1. No byte gives exactly 0, since
// 127 and 128 fall just either side of it.
constexpr float kNormalDecode = 0.0078431377f;
constexpr float kByteToUnit = 1.0f / 255.0f;

// The scratch state of one camera's accumulation.
struct BandAccumulationContext {
    // The float origin serves the facing direction only; the projection uses the double one below,
    // where rounding would shift the pixel.
    float originF[4];
    float cameraCentre[4];
    double origin[3];
    PixelRect colourWindow;
    std::int32_t colourWidth;
    std::int32_t colourHeight;
    const std::uint8_t* colourPixels;
    PixelRect depthWindow;
    std::int32_t depthWidth;
    std::int32_t depthHeight;
    const DepthGridCell* depthCells;
    TexturingCamera camera;
    float cameraWeight;
    float imageWidth;
    float imageHeight;
    float focalScale;
    float inverseDownscale;
    ColourLevel levels[3];
};

// trunc(v) when it lies strictly between lo and hi; false otherwise (and
// for NaN).
bool truncatedStrictlyInside(float v, std::int32_t lo, std::int32_t hi, std::int32_t& out)
{
    const float t = std::trunc(v);
    // Written as a negated conjunction so that NaN fails too. It must precede the cast, which is
    // undefined for NaN or values out of range. With lo = 0, a value of 0.9 truncates to 0 and is
    // refused.
    if (!(t > float(lo) && t < float(hi)))
        return false;
    const auto i = static_cast<std::int64_t>(t);
    if (i <= lo || i >= hi)
        return false;
    out = static_cast<std::int32_t>(i);
    return true;
}

// Takes a position in the level's absolute units and makes it local. For a window starting at x0 =
// 10, colour position 17 is 8.5 on the half level, whose origin is 5, so column 3.5 is sampled.
void sampleLevel(const ColourLevel& level, float x, float y, float out[4])
{
    sampleBilinearRgba8ByCell(Rgba8View{level.pixels, level.width, level.height}, x - level.origin[0],
                              y - level.origin[1], out);
}

// Facing: the packed normal against the normalised direction to the camera
// centre, no less than 0.
float facingCosine(const BandAccumulationContext& c, const TexelPoint& p)
{
    // The normal is packed with x in bits 16 to 23, y in bits 8 to 15 and z in the lowest byte.
    const float n[3] = {float((p.normal >> 16) & 0xFFu) * kNormalDecode - 1.0f,
                        float((p.normal >> 8) & 0xFFu) * kNormalDecode - 1.0f,
                        float(p.normal & 0xFFu) * kNormalDecode - 1.0f};
    float d[3] = {c.cameraCentre[0] - (p.x + c.originF[0]), c.cameraCentre[1] - (p.y + c.originF[1]),
                  c.cameraCentre[2] - (p.z + c.originF[2])};
    // A texel exactly at the camera centre keeps a zero direction, which makes the cosine 0 and
    // avoids a division by zero.
    const float lengthSquared = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (std::isinf(lengthSquared)) {
        d[0] = d[1] = d[2] = std::numeric_limits<float>::quiet_NaN();
    } else if (lengthSquared != 0.0f) {
        const float length = std::sqrt(lengthSquared);
        for (float& e : d)
            e = e / length;
    }
    float cosine = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
    if (cosine < 0.0f)
        cosine = 0.0f;
    return cosine;
}

// Adds one sample to the three bands: the full level's detail over the half
// level, the half level's over the quarter, and the quarter level itself.
void addBandSample(Float4& a0, Float4& a1, Float4& a2, float w0, float w1, float w2, const float M[4], const float H[4],
                   const float Q[4])
{
    // The three differences telescope: with full 120, half 100 and quarter 90 the bands receive
    // 20, 10 and 90, which add up to 120 again. Detail sums may therefore be negative. The w
    // component gathers the weights, so each band can be divided by its own total; alpha is not
    // summed as a colour.
    a0.x += w0 * (M[0] - H[0]);
    a0.y += w0 * (M[1] - H[1]);
    a0.z += w0 * (M[2] - H[2]);
    a0.w += w0;
    a1.x += w1 * (H[0] - Q[0]);
    a1.y += w1 * (H[1] - Q[1]);
    a1.z += w1 * (H[2] - Q[2]);
    a1.w += w1;
    a2.x += w2 * Q[0];
    a2.y += w2 * Q[1];
    a2.z += w2 * Q[2];
    a2.w += w2;
}

// Walks the in-region list and not the whole texel array. Two projections are made per texel: the
// plain matrix gives the depth-grid position, and the camera model gives the colour pixel, so the
// two positions may differ.
template <class Instance>
std::uint64_t accumulateBandSamples(BandAccumulationContext& c, AccumulatingWorkRecord& record)
{
    const double* K = c.camera.projection;
    const RigidTransform cameraFromWorld = RigidTransform::fromArrays(c.camera.rotation, c.camera.translation);
    const PixelRect& W = c.colourWindow;
    const PixelRect& D = c.depthWindow;
    Float4* band0 = record.bands[0].data();
    Float4* band1 = record.bands[1].data();
    Float4* band2 = record.bands[2].data();
    // The smallest of the four sizes bounds the index, so one comparison per texel covers the
    // three bands and the point array.
    const std::uint64_t bandCount = std::min({record.bands[0].size(), record.bands[1].size(), record.bands[2].size(),
                                              std::uint64_t{record.texelPointCount}});
    const float f = c.focalScale;
    const auto listed = static_cast<std::uint32_t>(record.inRegion.size());
    std::uint64_t accepted = 0;

    for (std::uint32_t entry = 0; entry < listed; ++entry) {
        const std::uint32_t index = record.inRegion[entry];
        if (index >= bandCount)
            continue;
        const TexelPoint& p = record.texelPoints[index];
        // Texel points are stored relative to the block origin. Adding the origin in double keeps
        // small offsets that a float sum would lose at large coordinates.
        const double P[3] = {double(p.x) + c.origin[0], double(p.y) + c.origin[1], double(p.z) + c.origin[2]};
        const Vector3 inCamera = cameraFromWorld.apply({P[0], P[1], P[2]});
        const double X[3] = {inCamera.x, inCamera.y, inCamera.z};
        double h[3];
        for (int i = 0; i < 3; ++i)
            h[i] = K[3 * i] * X[0] + K[3 * i + 1] * X[1] + K[3 * i + 2] * X[2];
        const float u = static_cast<float>(h[0] / h[2]);
        const float v = static_cast<float>(h[1] / h[2]);
        const float zc = static_cast<float>(h[2]);
        // Depth over focal length is the width one pixel covers at that depth. At depth 5 with a
        // focal length of 1000 it is 0.005, so the depth test below tolerates a difference under
        // 0.05.
        const float zf = static_cast<float>(h[2] / K[0]);
        double projected[2];
        Instance::project(c.camera.intrinsics, X, projected);
        const float px = static_cast<float>(projected[0]);
        const float py = static_cast<float>(projected[1]);

        const float cx = px + 0.5f;
        const float cy = py + 0.5f;
        // With u = 101.2 and a downscale of 2, 101.7 * 0.5 = 50.85 falls in depth cell 50.
        const float gx = (u + 0.5f) * c.inverseDownscale;
        const float gy = (v + 0.5f) * c.inverseDownscale;
        std::int32_t ix = 0, iy = 0, jx = 0, jy = 0;
        // The divisions by h[2] above may already have given infinities or mirrored positions;
        // nothing computed from them is used unless the depth is positive.
        if (!(zc > 0.0f))
            continue;
        // This test is made even when there are no depth cells, so the depth window still limits
        // which texels are taken.
        if (!truncatedStrictlyInside(gx, D.x0, D.x1, jx) || !truncatedStrictlyInside(gy, D.y0, D.y1, jy))
            continue;
        if (!truncatedStrictlyInside(cx, W.x0, W.x1, ix) || !truncatedStrictlyInside(cy, W.y0, W.y1, iy))
            continue;

        std::uint8_t q0 = 0, q1 = 255, q2 = 255;
        if (c.depthCells) {
            DepthGridCell cell;
            sampleDepthGridBilinear(gx - float(D.x0), gy - float(D.y0), c.depthWidth, c.depthHeight, c.depthCells,
                                    &cell);
            // The comparison is negated so that a NaN in the cell's depth rejects the texel.
            if (!(10.0f * zf > std::fabs(cell.depth - zc)))
                continue;
            q0 = static_cast<std::uint8_t>(cell.word & 0xFFu);
            q1 = static_cast<std::uint8_t>((cell.word >> 8) & 0xFFu);
            q2 = static_cast<std::uint8_t>((cell.word >> 16) & 0xFFu);
        }

        // The full level is read at the nearest pixel, without interpolation. The strict window
        // test above keeps the offset inside the image, and the 64-bit products keep it from
        // overflowing for large windows.
        const std::uint8_t* m = c.colourPixels +
                                4 * (std::int64_t(iy - W.y0) * c.colourWidth + std::int64_t(ix - W.x0));
        const float M[4] = {float(m[0]), float(m[1]), float(m[2]), float(m[3])};
        float H[4], Q[4];
        sampleLevel(c.levels[1], 0.5f * cx, 0.5f * cy, H);
        sampleLevel(c.levels[2], 0.25f * cx, 0.25f * cy, Q);
        const float alphaM = M[3] * kByteToUnit;
        const float alphaH = H[3] * kByteToUnit;
        const float alphaQ = Q[3] * kByteToUnit;

        const float cosine = facingCosine(c, p);

        // The difference of the two grey means, brought to 0..1: means of 120 and 90 give 30 /
        // 255, about 0.118.
        const float detail = std::fabs((M[0] + M[1] + M[2]) / 3.0f - (H[0] + H[1] + H[2]) / 3.0f) * kByteToUnit;
        // Focal length over depth is the number of pixels per unit of surface, halved for each
        // coarser level. The power of the cosine falls with the level, so slanted views lose fine
        // detail first: a cosine of 0.5 leaves 0.125, 0.25 and 0.5.
        const float g0 = std::pow(cosine, 3.0f) / zc * f;
        const float g1 = std::pow(cosine, 2.0f) / zc * (0.5f * f);
        const float g2 = cosine / zc * (0.25f * f);
        const float omega = imageCentreWeight(cx, cy, c.imageWidth, c.imageHeight);
        const DepthQualityTerms q = depthQualityTerms(q0, q1, q2);
        const float detailTerm = detailFactor(detail, q0, q1);

        const float w0 = q.beta * g0 * q.a0 * alphaM * c.cameraWeight * detailTerm * q.kappa;
        // The medium and base bands take the lower of the depth term and the image-centre term,
        // not their product. The fine band uses the depth term alone, but is scaled by detail and
        // kappa as well.
        const float mu = q.beta > omega ? omega : q.beta;
        const float w1 = mu * g1 * q.a0 * alphaH * c.cameraWeight;
        const float w2 = mu * g2 * q.a1 * alphaQ * c.cameraWeight;

        addBandSample(band0[index], band1[index], band2[index], w0, w1, w2, M, H, Q);
        // Counts texels that passed the tests, including those whose weights came out as 0 because
        // they face away.
        ++accepted;
    }
    return accepted;
}

template <class Instance>
HRESULT accumulateCameraColoursOf(AccumulatingWorkRecord& record, CountedBuffer<std::uint8_t>& scratch,
                                  std::uint32_t camera, const PixelRect& colourWindow, const std::uint8_t* colourPixels,
                                  std::uint32_t depthDownscale, const PixelRect& depthWindow,
                                  const DepthGridCell* depthCells)
{
    if (!record.cameras || !record.blockMesh || (!record.texelPoints && record.texelPointCount))
        return E_POINTER;
    if (camera >= record.cameras->size() || depthDownscale == 0)
        return E_INVALIDARG;
    // Window corners are inclusive, so x0 = 10 and x1 = 19 make a width of 10. The subtraction is
    // done in 64 bits because extreme corners would overflow 32.
    const std::int64_t colourWidth = std::int64_t(colourWindow.x1) - colourWindow.x0 + 1;
    const std::int64_t colourHeight = std::int64_t(colourWindow.y1) - colourWindow.y0 + 1;
    const bool colourEmpty = colourWidth <= 0 || colourHeight <= 0;
    if (!colourPixels && !colourEmpty)
        return E_POINTER;
    // Sides past the signed 32-bit range, or a level store whose size
    // would not fit a buffer, are refused before anything is touched.
    const std::int64_t depthWidth = std::int64_t(depthWindow.x1) - depthWindow.x0 + 1;
    const std::int64_t depthHeight = std::int64_t(depthWindow.y1) - depthWindow.y0 + 1;
    if (colourWidth > INT32_MAX || colourHeight > INT32_MAX || depthWidth > INT32_MAX || depthHeight > INT32_MAX)
        return E_INVALIDARG;
    const std::uint64_t windowPixels = colourEmpty ? 0 : std::uint64_t(colourWidth) * std::uint64_t(colourHeight);
    // Sixteen scratch bytes are asked for per pixel, so the limit is divided by 16 here and the
    // product below can neither wrap nor exceed the buffer's maximum.
    if (windowPixels > CountedBuffer<std::uint8_t>::kMaxCount / 16)
        return E_INVALIDARG;

    BandAccumulationContext c;
    c.colourWindow = colourWindow;
    c.colourWidth = colourEmpty ? 0 : static_cast<std::int32_t>(colourWidth);
    c.colourHeight = colourEmpty ? 0 : static_cast<std::int32_t>(colourHeight);
    c.colourPixels = colourPixels;
    c.camera = record.cameras->data()[camera];
    c.depthWindow = depthWindow;
    c.depthWidth = static_cast<std::int32_t>(depthWidth);
    c.depthHeight = static_cast<std::int32_t>(depthHeight);
    c.depthCells = depthCells;
    c.cameraWeight = c.camera.weight;
    c.imageWidth = static_cast<float>(c.camera.width);
    c.imageHeight = static_cast<float>(c.camera.height);
    const double* origin = record.blockMesh->getOrigin();
    for (int i = 0; i < 3; ++i) {
        c.origin[i] = origin[i];
        c.originF[i] = static_cast<float>(origin[i]);
    }
    c.originF[3] = 0.0f;
    c.focalScale = static_cast<float>(c.camera.projection[0]);
    const Vector3 centre = RigidTransform::fromArrays(c.camera.rotation, c.camera.translation).centre();
    c.cameraCentre[0] = static_cast<float>(centre.x);
    c.cameraCentre[1] = static_cast<float>(centre.y);
    c.cameraCentre[2] = static_cast<float>(centre.z);
    c.cameraCentre[3] = 1.0f;
    c.inverseDownscale = 1.0f / static_cast<float>(depthDownscale);

    // The buffer only grows, so later cameras with smaller windows reuse it. The two reduced
    // levels take at most 1.25 bytes per window pixel, well inside the 16 reserved.
    if (scratch.size() < 16 * windowPixels)
        VM_RETURN_IF_FAILED(scratch.reallocate(16 * windowPixels));
    {
        // The inner scope ends the watch once the levels are built, which keeps the sampling time
        // out of this statistic.
        StepStopwatch watch(record.statistics[kStatImagePreparationMs]);
        buildColourLevels(colourWindow, colourEmpty ? nullptr : colourPixels, scratch.data(), c.levels);
    }
    record.statistics[kStatWindowPixels].fetch_add(static_cast<std::int64_t>(windowPixels));
    // A window without a quarter level has no base band to give.
    if (c.levels[2].width == 0 || c.levels[2].height == 0)
        return S_OK;
    const std::uint64_t accepted = accumulateBandSamples<Instance>(c, record);
    record.statistics[kStatSamples].fetch_add(static_cast<std::int64_t>(accepted));
    return S_OK;
}

template <class Instance>
HRESULT addCameraToAccumulators(AccumulatingWorkRecord& record, CountedBuffer<std::uint8_t>& scratch,
                                std::uint32_t camera, const PixelRect& colourWindow, const std::uint8_t* colourPixels,
                                std::uint32_t depthDownscale, const PixelRect& depthWindow,
                                const DepthGridCell* depthCells)
{
    StepStopwatch watch(record.statistics[kStatCameraStepMs]);
    const HRESULT hr = accumulateCameraColoursOf<Instance>(record, scratch, camera, colourWindow, colourPixels,
                                                           depthDownscale, depthWindow, depthCells);
    // A failed step drops its time and is not counted, so the step count and the step time
    // describe the same set of cameras.
    if (FAILED(hr)) {
        watch.cancel();
        return hr;
    }
    record.statistics[kStatCameraSteps].fetch_add(1);
    watch.stop();
    return hr;
}

} // namespace

// Both pixels and store are accessed as 32-bit words, so they must be aligned for that. Level 0
// only borrows the caller's pixels, which must outlive the levels.
void buildColourLevels(const PixelRect& window, const std::uint8_t* pixels, std::uint8_t* store, ColourLevel levels[3])
{
    const std::int64_t w = std::int64_t(window.x1) - window.x0 + 1;
    const std::int64_t h = std::int64_t(window.y1) - window.y0 + 1;
    levels[0].pixels = pixels;
    // If either side is empty both become 0, and the halving below then leaves the smaller levels
    // empty as well.
    levels[0].width = w > 0 && h > 0 ? static_cast<std::uint32_t>(w) : 0;
    levels[0].height = w > 0 && h > 0 ? static_cast<std::uint32_t>(h) : 0;
    levels[0].origin[0] = static_cast<float>(window.x0);
    levels[0].origin[1] = static_cast<float>(window.y0);
    levels[0].origin[2] = levels[0].origin[3] = 0.0f;
    std::uint8_t* next = store;
    for (int n = 0; n < 2; ++n) {
        ColourLevel& from = levels[n];
        ColourLevel& to = levels[n + 1];
        to.pixels = next;
        // Integer halving drops an odd last column or row: a width of 7 becomes 3, then 1.
        to.width = from.width / 2;
        to.height = from.height / 2;
        // The origin keeps its fraction where the size does not. A window starting at 11 has
        // origins 5.5 and 2.75, so scaling a colour position by 0.5 or 0.25 still lands on the
        // right place.
        for (int i = 0; i < 4; ++i)
            to.origin[i] = from.origin[i] * 0.5f;
        if (to.width && to.height)
            averageRgba2x2(from.width, from.height, reinterpret_cast<const std::uint32_t*>(from.pixels),
                           reinterpret_cast<std::uint32_t*>(next));
        // The second level starts right behind the first: a 4 x 3 half level moves the pointer by
        // 48 bytes.
        next += 4 * std::uint64_t(to.width) * to.height;
    }
}

DepthQualityTerms depthQualityTerms(std::uint8_t q0, std::uint8_t q1, std::uint8_t q2)
{
    DepthQualityTerms t;
    // A falling logistic curve: q0 = 0 gives about 0.993, q0 = 64 gives 0.50005, and q0 = 255 ends
    // near 0.0001, so the weight never becomes exactly 0.
    t.a0 = 1.0f - 0.9999f / (std::exp(float(64 - int(q0)) * 0.0078125f * 10.0f) + 1.0f);
    t.a1 = 1.0f - 0.9999f / (std::exp(float(96 - int(q0)) * 0.0078125f * 10.0f) + 1.0f);
    // A much steeper rising curve: q1 = 0 gives about 0.0016, 5 gives 0.5005 and 10 already gives
    // about 0.999.
    t.beta = 0.999f / (std::exp(float(5 - int(q1)) / 10.0f * 15.0f) + 1.0f) + 0.001f;
    t.kappa = float(q2) * kByteToUnit;
    return t;
}

float detailFactor(float detail, std::uint8_t q0, std::uint8_t q1)
{
    // The constant 0.01 keeps flat areas contributing to the fine band. A detail of 0.118 with
    // good cell bytes weighs 0.128, nearly thirteen times the floor.
    return q1 > 10 && q0 < 32 ? detail + 0.01f : 0.01f;
}

float imageCentreWeight(float cx, float cy, float imageWidth, float imageHeight)
{
    const float sx = cx / imageWidth - 0.5f;
    const float sy = cy / imageHeight - 0.5f;
    // The offsets are doubled so that the middle of an image edge is at distance 1; corners reach
    // about 1.41 and are clamped.
    const float ax = 2.0f * std::fabs(sx);
    const float ay = 2.0f * std::fabs(sy);
    float r = std::sqrt(ax * ax + ay * ay);
    if (r > 1.0f)
        r = 1.0f;
    // The divisor equals the numerator at r = 0, which scales the centre to 1. Halfway out, at r =
    // 0.5, the result is about 0.876, so the weight stays high and drops mainly near the rim.
    const float omega = (1.0f - std::exp(-((1.0f - r) / 0.8f) / 0.32000002f)) / (1.0f - std::exp(-3.9062498f));
    return omega < 0.001f ? 0.001f : omega;
}

HRESULT accumulateCameraColours(CameraModelCode code, AccumulatingWorkRecord& record,
                                CountedBuffer<std::uint8_t>& scratch, std::uint32_t camera,
                                const PixelRect& colourWindow, const std::uint8_t* colourPixels,
                                std::uint32_t depthDownscale, const PixelRect& depthWindow,
                                const DepthGridCell* depthCells)
{
    return withCameraModelInstance(code, [&]<class Instance>() -> HRESULT {
        return accumulateCameraColoursOf<Instance>(record, scratch, camera, colourWindow, colourPixels, depthDownscale,
                                                   depthWindow, depthCells);
    });
}

AddCameraToRecord bandAccumulationStep(CameraModelCode code)
{
    AddCameraToRecord step = nullptr;
    // The lambda only takes an address, so nothing is accumulated here. The returned status is not
    // needed: when no instance matches, the lambda does not run and step stays null.
    withCameraModelInstance(code, [&]<class Instance>() -> HRESULT {
        step = &addCameraToAccumulators<Instance>;
        return S_OK;
    });
    return step;
}

} // namespace vm
