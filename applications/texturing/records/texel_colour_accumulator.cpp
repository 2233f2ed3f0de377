/*
 * Collects colour samples per surface point from several cameras and reduces them to at most k
 * average colours. The factory selects a camera model and creates an accumulator. Each
 * addCameraSamples call projects the points into one camera, tests facing, image bounds and
 * optionally depth, and clusters accepted pixels into per-point stores as they arrive.
 * reduceColourClusters then ranks each store's clusters by sample count and averages them into the
 * buffer that getClusterColours exposes, so it has to run before results are read.
 */
#include "applications/texturing/records/texel_colour_accumulator.h"

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/math/rigid_transform.h"
#include "applications/texturing/inputs/camera_model_instances.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace vm {

namespace {

// One point's samples: entries {Y, Cb, Cr, label} in arrival order, and
// the clusters' reference colours kept apart so they never overwrite a
// stored sample.
struct TexelSampleStore {
    std::uint8_t entries[kMaxStoredSamples][4];
    // Stays at or below sampleCount, because a cluster is created only together with its first
    // stored sample.
    std::uint8_t clusterCount;
    std::uint8_t sampleCount;
    std::uint8_t references[kMaxStoredSamples][3];
};

// Greedy clustering: the sample joins the nearest reference or founds a new cluster, so the result
// depends on the order in which cameras are added.
void addSample(TexelSampleStore& store, const std::uint8_t colour[3])
{
    int best = -1;
    // Squared distance limit, 35 * 35, compared strictly. Against a reference {100, 128, 128}, the
    // colour {120, 140, 128} has distance 400 + 144 = 544 and joins, while {135, 128, 128} has
    // exactly 1225 and does not.
    int bestDistance = 1225;
    for (int c = 0; c < store.clusterCount; ++c) {
        int d = 0;
        for (int i = 0; i < 3; ++i) {
            const int diff = int(colour[i]) - int(store.references[c][i]);
            d += diff * diff;
        }
        if (d < bestDistance) {
            bestDistance = d;
            best = c;
        }
    }
    if (best >= 0) {
        for (int i = 0; i < 3; ++i) {
            const int ref = store.references[best][i];
            // Integer division truncates toward zero, so a difference of 20 to 34 shifts a channel
            // by 1 and a smaller one by nothing. The distance limit rules out larger differences.
            store.references[best][i] = static_cast<std::uint8_t>(ref + (int(colour[i]) - ref) / 20);
        }
        // A full store drops the sample, though the reference has already moved.
        if (store.sampleCount < kMaxStoredSamples) {
            std::uint8_t* e = store.entries[store.sampleCount++];
            std::memcpy(e, colour, 3);
            e[3] = static_cast<std::uint8_t>(best);
        }
        return;
    }
    // A new cluster needs a free entry too, which keeps labels below kMaxStoredSamples.
    if (store.sampleCount >= kMaxStoredSamples)
        return;
    const std::uint8_t label = store.clusterCount++;
    std::memcpy(store.references[label], colour, 3);
    std::uint8_t* e = store.entries[store.sampleCount++];
    std::memcpy(e, colour, 3);
    e[3] = label;
}

// Truncation toward zero of a value known to lie in the byte range (a
// little outside is clamped).
std::uint8_t truncatedByte(float v)
{
    // The negated test also catches NaN, whose cast to an integer would be undefined.
    if (!(v > 0.0f))
        return 0;
    if (v >= 255.0f)
        return 255;
    return static_cast<std::uint8_t>(v);
}

// A float's truncation inside [lo, hi] (false for NaN).
bool truncatedWithin(float v, std::int32_t lo, std::int32_t hi, std::int64_t& out)
{
    const float t = std::trunc(v);
    if (!(t >= float(lo) && t <= float(hi)))
        return false;
    out = static_cast<std::int64_t>(t);
    // float(hi) can round up: for hi = 2147483647 it is 2147483648, which passes the float test
    // and is rejected only here.
    return out >= lo && out <= hi;
}

// Instance fixes the camera model at compile time, so the per-point loop needs no dispatch on it.
// stores_ has one store per point and output_ has k_ consecutive records per point, both in the
// order of points_.
template <class Instance>
class TexelColourAccumulator final : public ComObject<TexelColourAccumulator<Instance>, ITexelColourAccumulator> {
public:
    // Keeps the camera and point pointers without copying, so both arrays must outlive the object.
    HRESULT init(std::uint32_t k, std::uint32_t cameraCount, const TexturingCamera* cameras, std::uint32_t pointCount,
                 const TexelPoint* points)
    {
        k_ = k;
        cameraCount_ = cameraCount;
        cameras_ = cameras;
        pointCount_ = pointCount;
        points_ = points;
        VM_RETURN_IF_FAILED(stores_.reallocate(pointCount));
        if (pointCount)
            std::memset(stores_.data(), 0, sizeof(TexelSampleStore) * pointCount);
        return S_OK;
    }

    std::uint64_t getDataSize() override
    {
        return kSampleStoreDataSize * stores_.size() + sizeof(ColourCluster) * output_.size();
    }

    // Adds at most one sample per point. A point that fails a test is skipped and the call still
    // returns S_OK. Null depthCells turns off the occlusion test, but depthRect is still required
    // and still bounds the points.
    HRESULT addCameraSamples(const double origin[3], std::int32_t mode, std::uint32_t cameraIndex,
                             const PixelRect* colourRect, const std::uint8_t* colourPixels,
                             std::uint32_t depthDownscale, const PixelRect* depthRect,
                             const DepthGridCell* depthCells) override
    {
        if (mode != 0 || cameraIndex >= cameraCount_ || depthDownscale == 0)
            return E_INVALIDARG;
        if (!origin || !colourRect || !depthRect || (!colourPixels && pointCount_))
            return E_POINTER;
        const TexturingCamera& cam = cameras_[cameraIndex];
        const double* M = cam.projection;
        const RigidTransform cameraFromWorld = RigidTransform::fromArrays(cam.rotation, cam.translation);
        const Vector3 centre = cameraFromWorld.centre();
        const float centreF[3] = {float(centre.x), float(centre.y), float(centre.z)};
        const float e = static_cast<float>(depthDownscale);
        const float g = 1.0f / e;
        const PixelRect cr = *colourRect;
        const PixelRect dr = *depthRect;
        // Rectangles include their last column and row: x0 = 10 and x1 = 19 give 10 columns.
        const std::int64_t colourRow = std::int64_t(cr.x1) - cr.x0 + 1;
        const std::int32_t depthWidth = static_cast<std::int32_t>(std::int64_t(dr.x1) - dr.x0 + 1);
        const std::int32_t depthHeight = static_cast<std::int32_t>(std::int64_t(dr.y1) - dr.y0 + 1);
        // About 2 / 255, so a normal byte of 0 maps to -1 and 255 to 1.
        constexpr float kUnpack = 0.007843138f;

        for (std::uint32_t p = 0; p < pointCount_; ++p) {
            const TexelPoint& point = points_[p];
            const double X[3] = {origin[0] + double(point.x), origin[1] + double(point.y), origin[2] + double(point.z)};
            const Vector3 inCamera = cameraFromWorld.apply({X[0], X[1], X[2]});
            const double Xc[3] = {inCamera.x, inCamera.y, inCamera.z};
            // This linear projection by the row-major 3x3 matrix M addresses the depth grid; the
            // colour pixel comes from Instance::project instead.
            double P[3];
            for (int i = 0; i < 3; ++i)
                P[i] = M[3 * i] * Xc[0] + M[3 * i + 1] * Xc[1] + M[3 * i + 2] * Xc[2];
            // Behind the camera (or on its plane) the projection mirrors.
            if (!(P[2] > 0.0))
                continue;
            const float u = static_cast<float>(P[0] / P[2]);
            const float v = static_cast<float>(P[1] / P[2]);
            const float w = static_cast<float>(P[2]);
            // Extent of one pixel step at this depth: depth 4 with M[0] = 1000 gives 0.004.
            const float footprint = static_cast<float>(P[2] / M[0]);

            // Facing.
            const float n[3] = {float((point.normal >> 16) & 0xFFu) * kUnpack - 1.0f,
                                float((point.normal >> 8) & 0xFFu) * kUnpack - 1.0f,
                                float(point.normal & 0xFFu) * kUnpack - 1.0f};
            float dir[3] = {centreF[0] - float(X[0]), centreF[1] - float(X[1]), centreF[2] - float(X[2])};
            const float length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
            if (length != 0.0f)
                for (float& c : dir)
                    c = c / length;
            else
                dir[0] = dir[1] = dir[2] = 0.0f;
            const float facing = dir[0] * n[0] + dir[1] * n[1] + dir[2] * n[2];
            // The limit is about cos 75 degrees. A point exactly at the camera centre has a zero
            // direction, yields 0 and is dropped too.
            if (facing < 0.2588f)
                continue;

            // Depth rectangle.
            const float gu = (u + 0.5f) * g;
            const float gv = (v + 0.5f) * g;
            std::int64_t cellX = 0, cellY = 0;
            if (!truncatedWithin(gu, dr.x0, dr.x1, cellX) || !truncatedWithin(gv, dr.y0, dr.y1, cellY))
                continue;

            // Colour pixel.
            double projected[2];
            Instance::project(cam.intrinsics, Xc, projected);
            const float xp = static_cast<float>(projected[0]);
            const float yp = static_cast<float>(projected[1]);
            std::int64_t ix = 0, iy = 0;
            // Adding 0.5 before truncating picks the nearest pixel: 12.6 becomes 13.1, then 13.
            if (!truncatedWithin(xp + 0.5f, cr.x0, cr.x1, ix) || !truncatedWithin(yp + 0.5f, cr.y0, cr.y1, iy))
                continue;
            const std::uint8_t* pixel = colourPixels + 4 * ((iy - cr.y0) * colourRow + (ix - cr.x0));
            if (pixel[3] != 255)
                continue;
            const float B = pixel[0], G = pixel[1], Rc = pixel[2];
            // B, G, R bytes become Y, Cb, Cr, the space in which addSample measures distance. Pure
            // red gives Cr = 127.5 + 128 = 255.5, clamped to 255.
            const std::uint8_t colour[3] = {
                truncatedByte(0.299f * Rc + 0.587f * G + 0.114f * B),
                truncatedByte(128.0f - 0.169f * Rc - 0.331f * G + 0.5f * B),
                truncatedByte(0.5f * Rc + 128.0f - 0.419f * G - 0.081f * B),
            };

            if (depthCells) {
                DepthGridCell sampled;
                sampleDepthGridBilinear(gu - float(dr.x0), gv - float(dr.y0), depthWidth, depthHeight, depthCells,
                                        &sampled);
                const float ae = footprint * e;
                const float diff = w - sampled.depth;
                // Equivalent to |diff| < 10 * ae. With footprint 0.004 and downscale 4, ae is
                // 0.016 and the depths must differ by less than 0.16. The negation also rejects a
                // NaN depth.
                if (!(100.0f * (ae * ae) > diff * diff))
                    continue;
            }
            addSample(stores_.data()[p], colour);
        }
        return S_OK;
    }

    // Rebuilds the output from the stores without changing them, so it can run again after further
    // cameras are added.
    HRESULT reduceColourClusters() override
    {
        const std::uint64_t total = std::uint64_t(pointCount_) * k_;
        if (total >= (1ull << 32))
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(output_.reallocate(total));
        ClusterCount pairs[kMaxStoredSamples];
        for (std::uint32_t p = 0; p < pointCount_ && k_; ++p) {
            const TexelSampleStore& store = stores_.data()[p];
            ColourCluster* out = output_.data() + std::uint64_t(p) * k_;
            for (std::uint32_t i = 0; i < store.clusterCount; ++i)
                pairs[i] = {static_cast<std::uint8_t>(i), 0};
            for (std::uint32_t s = 0; s < store.sampleCount; ++s)
                ++pairs[store.entries[s][3]].count;
            // A point with fewer clusters than k_ gets default records in the spare slots, so each
            // point still occupies k_ of them.
            const std::uint32_t k = k_ < store.clusterCount ? k_ : store.clusterCount;
            for (std::uint32_t j = k; j < k_; ++j)
                out[j] = ColourCluster{};
            // One pass finds the two largest counts in descending order. Strict comparisons let
            // the earlier cluster win a tie: counts 3, 5, 5 select labels 1 and 2.
            if (k_ <= 2) {
                ClusterCount best{0, 0}, second{0, 0};
                for (std::uint32_t i = 0; i < store.clusterCount; ++i) {
                    if (pairs[i].count > best.count) {
                        second = best;
                        best = pairs[i];
                    } else if (pairs[i].count > second.count) {
                        second = pairs[i];
                    }
                }
                pairs[0] = best;
                pairs[1] = second;
            } else {
                selectTopClusters(k, pairs, store.clusterCount);
            }
            for (std::uint32_t j = 0; j < k; ++j) {
                const std::uint8_t label = pairs[j].label;
                // The average comes from the stored samples, not from the drifting reference
                // colour.
                std::uint32_t sums[3] = {0, 0, 0};
                for (std::uint32_t s = 0; s < store.sampleCount; ++s)
                    if (store.entries[s][3] == label)
                        for (int c = 0; c < 3; ++c)
                            sums[c] += store.entries[s][c];
                // The count is at least 1, because each cluster has a stored sample and k does not
                // exceed clusterCount.
                const float r = 1.0f / float(pairs[j].count);
                out[j] = ColourCluster{float(sums[0]) * r, float(sums[1]) * r, float(sums[2]) * r,
                                       float(pairs[j].count)};
            }
        }
        return S_OK;
    }

    // The pointer leads into output_, which a later reduceColourClusters call reallocates. Records
    // of point p start at p * k_, and either argument may be null.
    HRESULT getClusterColours(std::uint32_t* count, const ColourCluster** records) override
    {
        if (count)
            *count = static_cast<std::uint32_t>(output_.size());
        if (records)
            *records = output_.data();
        return S_OK;
    }

private:
    std::uint32_t k_ = 0;
    std::uint32_t cameraCount_ = 0;
    const TexturingCamera* cameras_ = nullptr;
    std::uint32_t pointCount_ = 0;
    const TexelPoint* points_ = nullptr;
    CountedBuffer<TexelSampleStore> stores_;
    CountedBuffer<ColourCluster> output_;
};

} // namespace

HRESULT createTexelColourAccumulator(ITexelColourAccumulator** out, CameraModelCode code, std::uint32_t k,
                                     std::uint32_t cameraCount, const TexturingCamera* cameras,
                                     std::uint32_t pointCount, const TexelPoint* points)
{
    // Cleared first, so a failed argument check below leaves null behind.
    if (out)
        *out = nullptr;
    if (k > kMaxColourClusters)
        return E_NOTIMPL;
    if ((!points && pointCount) || (!cameras && cameraCount))
        return E_INVALIDARG;
    // Same limit as in reduceColourClusters, applied before any samples are gathered.
    if (std::uint64_t(pointCount) * k >= (1ull << 32))
        return E_INVALIDARG;
    if (!out)
        return E_POINTER;
    return withCameraModelInstance(code, [&]<class Instance>() -> HRESULT {
        return createObject<ITexelColourAccumulator, TexelColourAccumulator<Instance>>(out, k, cameraCount, cameras,
                                                                                       pointCount, points);
    });
}

// Cell values sit at integer coordinates. Beyond the last pair the depth is extrapolated: for
// width 4, x = 3.5 gives ix = 2 and fx = 1.5. An empty or null grid yields NaN, which fails the
// depth test in addCameraSamples.
void sampleDepthGridBilinear(float x, float y, std::int32_t width, std::int32_t height, const DepthGridCell* cells,
                             DepthGridCell* result)
{
    if (width < 1 || height < 1 || !cells) {
        *result = DepthGridCell{std::nanf(""), 0};
        return;
    }
    // Floor clamped to [0, side - 2] (0 for a side of 1); NaN gives 0 and
    // propagates through the fraction.
    auto lowIndex = [](float c, std::int32_t side) -> std::int32_t {
        const std::int32_t hi = side >= 2 ? side - 2 : 0;
        const float f = std::floor(c);
        if (f >= float(hi))
            return hi;
        if (f > 0.0f)
            return static_cast<std::int32_t>(f);
        return 0;
    };
    const std::int32_t ix = lowIndex(x, width);
    const std::int32_t iy = lowIndex(y, height);
    // On a side of 1 both neighbours are the same cell, so the depth is constant along that axis.
    const std::int32_t ix1 = ix + 1 < width ? ix + 1 : ix;
    const std::int32_t iy1 = iy + 1 < height ? iy + 1 : iy;
    const float fx = x - float(ix);
    const float fy = y - float(iy);
    auto cell = [&](std::int32_t i, std::int32_t j) -> const DepthGridCell& {
        return cells[std::int64_t(j) * width + i];
    };
    const DepthGridCell& c00 = cell(ix, iy);
    const float d01 = cell(ix1, iy).depth;
    const float d10 = cell(ix, iy1).depth;
    const float d11 = cell(ix1, iy1).depth;
    *result = c00;
    // Only the depth is interpolated; the rest of the result remains as copied from c00.
    result->depth = ((1.0f - fy) * c00.depth + fy * d10) * (1.0f - fx) + ((1.0f - fy) * d01 + fy * d11) * fx;
}

// In-place quickselect: moves the k largest counts to the front without sorting them. For counts
// 2, 5, 1, 4, 3 and k = 3, the pivot 2 gives 3, 5, 4, 2, 1 with b = 4, and the next round works on
// the first three only.
void selectTopClusters(std::uint32_t k, ClusterCount* pairs, std::uint32_t n)
{
    for (;;) {
        if (n < 2)
            return;
        const std::uint8_t a = pairs[0].count, m = pairs[n / 2].count, z = pairs[n - 1].count;
        std::uint32_t pivot;
        if (a > m)
            pivot = a <= z ? 0 : (z > m ? n - 1 : n / 2);
        else
            pivot = m <= z ? n / 2 : (z > a ? n - 1 : 0);
        std::swap(pairs[0], pairs[pivot]);
        const std::uint8_t pc = pairs[0].count;
        std::uint32_t b = 1;
        // Counts equal to the pivot go alternately to the lower and upper side, so that many ties
        // still split the range about evenly.
        std::uint32_t equalMet = 0;
        for (std::uint32_t i = 1; i < n; ++i) {
            bool upper = pairs[i].count > pc;
            if (pairs[i].count == pc)
                upper = (++equalMet % 2) == 0;
            if (upper)
                std::swap(pairs[i], pairs[b++]);
        }
        // Puts the pivot between the sides: the b - 1 elements before it are at least as large,
        // those from b on at most as large.
        std::swap(pairs[0], pairs[b - 1]);
        if (k > b) {
            pairs += b;
            n -= b;
            k -= b;
            continue;
        }
        if (k == 0 || k == b)
            return;
        // The boundary lies before the pivot. Leaving the pivot out shrinks the range each round,
        // which ends the loop.
        n = b - 1;
    }
}

} // namespace vm
