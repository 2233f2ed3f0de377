/*
 * Measures how far a component's cameras and points reach, ignoring outliers, and derives from
 * that the similarity, origin and display scale it is published with. robustExtent sorts each axis
 * with the radix sort and reduces it to a centre and a range. computeComponentFrame turns these
 * into a shifted earth frame for an oriented slot, or into a levelled and possibly rescaled frame
 * for the others. applyComponentFrame hands the result to the component, whose cameras and points
 * must already be filled in.
 */
#include "applications/alignment/output/component_frame.h"

#include "applications/alignment/constraints/absolute_orientation.h"
#include "applications/alignment/constraints/ground_control.h"
#include "applications/alignment/ground/component_frame_estimator.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/math/ellipsoid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vm {

namespace {

// The unsigned key whose order is the float order: negative values are
// inverted, positive ones get their sign bit set.
std::uint32_t orderedKey(float v)
{
    std::uint32_t u = 0;
    std::memcpy(&u, &v, sizeof u);
    // Inverting negatives reverses their order and puts them below the positives: -2.0f gives
    // 0x3FFFFFFF, -1.0f gives 0x407FFFFF and 1.0f gives 0xBF800000.
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

float valueOfKey(std::uint32_t k)
{
    // A set top bit marks a value that was not negative. The key 0x407FFFFF has it clear, so
    // inverting it gives 0xBF800000, which is -1.0f.
    const std::uint32_t u = (k & 0x80000000u) ? (k & 0x7FFFFFFFu) : ~k;
    float v = 0.0f;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

void radixPass(const std::uint32_t* from, std::uint32_t* to, std::uint64_t n, int shift, std::uint32_t mask)
{
    // One counter for each 11-bit digit, so mask must not exceed 0x7FF.
    std::uint64_t counts[2048] = {};
    for (std::uint64_t i = 0; i < n; ++i)
        ++counts[(from[i] >> shift) & mask];
    std::uint64_t sum = 0;
    // Turns counts into start positions: {2, 0, 3} becomes {0, 2, 2}.
    for (std::uint32_t d = 0; d <= mask; ++d) {
        const std::uint64_t c = counts[d];
        counts[d] = sum;
        sum += c;
    }
    // Walking forwards keeps equal digits in their earlier order, which the later passes need to
    // preserve the sorting by lower digits.
    for (std::uint64_t i = 0; i < n; ++i)
        to[counts[(from[i] >> shift) & mask]++] = from[i];
}

// Quartile range and centre of sorted values.
void quartiles(const float* v, std::uint64_t m, double& centre, double& range)
{
    // Needs m >= 1. Ten values give the elements 2 and 7; the centre is the middle between the two
    // quartiles, not the median.
    const double q1 = v[m / 4];
    const double q3 = v[3 * m / 4];
    range = q3 - q1;
    centre = (q1 + q3) / 2.0;
}

// The narrowest window [v[i], v[m-1-i]], its width scaled by m / (m - 2i),
// clamped to the values.
void heightWindow(const float* v, std::uint64_t m, double& centre, double& range)
{
    std::uint64_t best = 0;
    double factor = 1.0;
    // Below eight values nothing is trimmed and the full span is used.
    if (m >= 8) {
        double narrowest = 0.0;
        // Since i stays below m / 4, more than half of the values remain and the scale stays below
        // 2. For 0, 1, 2, 3, 4, 5, 6, 100 the full width is 100, while i = 1 gives (6 - 1) * 8 /
        // 6, about 6.67, and wins.
        for (std::uint64_t i = 0; i < m / 4; ++i) {
            const double scale = double(m) / double(m - 2 * i);
            const double width = (double(v[m - 1 - i]) - double(v[i])) * scale;
            if (i == 0 || width < narrowest) {
                narrowest = width;
                best = i;
                factor = scale;
            }
        }
    }
    const double lo = v[best], hi = v[m - 1 - best];
    const double half = (hi - lo) * factor / 2.0;
    const double c = (hi + lo) / 2.0;
    // Widening by the factor may reach past the data, so each side is cut at the outermost value,
    // which can move the centre. The example above gives about 0.17 to 6.83 and needs no cut.
    const double a = std::max(c - half, double(v[0]));
    const double b = std::min(c + half, double(v[m - 1]));
    range = b - a;
    centre = (a + b) / 2.0;
}

double displayScaleOf(double h)
{
    // Brings h into 10..100 by a power of ten: 250 gives 0.1 and 0.5 gives 100. Zero has no
    // logarithm and gets 1.
    return h > 0.0 ? 10.0 / std::pow(10.0, std::floor(std::log10(h))) : 1.0;
}

Matrix3 matrixOf(const double m[9])
{
    Matrix3 r{};
    std::memcpy(r.m, m, sizeof r.m);
    return r;
}

} // namespace

void sortFloatKeys(float* keys, float* scratch, std::uint64_t n)
{
    static_assert(sizeof(float) == sizeof(std::uint32_t));
    auto* a = reinterpret_cast<std::uint32_t*>(keys);
    auto* b = reinterpret_cast<std::uint32_t*>(scratch);
    for (std::uint64_t i = 0; i < n; ++i)
        a[i] = orderedKey(keys[i]);
    // The data goes keys, scratch, keys, scratch, so an odd number of passes leaves the result in
    // scratch; the last digit has only the 10 remaining bits.
    radixPass(a, b, n, 0, 0x7FF);
    radixPass(b, a, n, 11, 0x7FF);
    radixPass(a, b, n, 22, 0x3FF);
    for (std::uint64_t i = 0; i < n; ++i)
        scratch[i] = valueOfKey(b[i]);
}

HRESULT robustExtent(IComponent* component, double extent[6])
{
    if (!component || !extent)
        return E_INVALIDARG;
    CameraRecord* cameras = nullptr;
    std::int32_t cameraCount = 0;
    VM_RETURN_IF_FAILED(component->getCameras(&cameras, &cameraCount));
    TrackPoint* points = nullptr;
    std::int32_t pointCount = 0;
    VM_RETURN_IF_FAILED(component->getPoints(&points, &pointCount));
    if (cameraCount < 0 || pointCount < 0 || (cameraCount && !cameras) || (pointCount && !points))
        return E_UNEXPECTED;
    // Widened before adding, so two large 32-bit counts cannot overflow.
    const std::uint64_t n = std::uint64_t(cameraCount) + std::uint64_t(pointCount);
    if (n <= 4)
        return E_FAIL;
    CountedBuffer<float> axes[3];
    CountedBuffer<float> scratch;
    for (auto& a : axes)
        VM_RETURN_IF_FAILED(a.reallocate(n));
    VM_RETURN_IF_FAILED(scratch.reallocate(n));
    std::uint64_t m = 0;
    for (std::int32_t i = 0; i < cameraCount; ++i) {
        const CameraRecord& c = cameras[i];
        // The camera centre is -R^T t; the sign is applied when the axes are stored.
        const Vector3 centre = vectorOf(transposedProduct(c.rotation, columnOf(c.translation)));
        axes[0][m] = float(-centre.x);
        axes[1][m] = float(-centre.y);
        axes[2][m] = float(-centre.z);
        ++m;
    }
    for (std::int32_t i = 0; i < pointCount; ++i) {
        const TrackPoint& p = points[i];
        if (p.pointFlags & 0x2)
            continue;
        // Positions are homogeneous, so the fourth coordinate is divided out.
        axes[0][m] = float(p.position[0] / p.position[3]);
        axes[1][m] = float(p.position[1] / p.position[3]);
        axes[2][m] = float(p.position[2] / p.position[3]);
        ++m;
    }
    // The earlier limit also counted the skipped points, so m can still be zero here.
    if (m == 0)
        return E_FAIL;
    for (int k = 0; k < 2; ++k) {
        // scratch is shared by the axes, so each one is reduced before the next is sorted.
        sortFloatKeys(axes[k].data(), scratch.data(), m);
        quartiles(scratch.data(), m, extent[k], extent[3 + k]);
    }
    sortFloatKeys(axes[2].data(), scratch.data(), m);
    heightWindow(scratch.data(), m, extent[2], extent[5]);
    return S_OK;
}

HRESULT computeComponentFrame(SfmEngine& engine, ISfmPipeline* frontEnd, IComponent* component,
                              const SfmComponent& slot, ComponentFrame* out)
{
    if (!component || !out)
        return E_INVALIDARG;
    *out = ComponentFrame{};
    double e[6] = {};
    // A failed extent is not an error: the frame is then built without a shift to the middle and
    // with default scales.
    const bool extent = SUCCEEDED(robustExtent(component, e));
    if (slot.flags & kComponentOriented) {
        component->setFlags((slot.flags & 0x8) ? kWrittenGeoreferencedPoseGroupFlags : kWrittenGeoreferencedFlags);
        GroundControlSet* control = nullptr;
        VM_RETURN_IF_FAILED(engineGroundControl(engine, &control));
        const Ellipsoid ellipsoid(control->localFrame ? 1 : 0);
        const Vector3 g{slot.origin[0], slot.origin[1], slot.origin[2]};
        const Matrix3 r0 = ellipsoid.localFrameAtEcef(g);
        bool shift = true;
        if (control->localFrame)
            shift = std::max({g.x, g.y, g.z}) > 20.0;
        // If o stays equal to g, the new origin s becomes zero.
        Vector3 o = g;
        if (extent) {
            // Uses the middle in x and y but the lower end in height: a centre of 12 and a range
            // of 8 put the origin at 8.
            if (shift)
                o = vectorOf(transposedProduct(r0, columnOf(Vector3{-e[0], -e[1], -(e[2] - e[5] / 2.0)})));
            out->displayScale = displayScaleOf(std::max({e[3], e[4], e[5]}));
        }
        const Vector3 s{g.x - o.x, g.y - o.y, g.z - o.z};
        const Matrix3 r1 = ellipsoid.localFrameAtEcef(s);
        // A point x of the old frame lies at g + r0^T x. Relative to s = g - o and turned by r1 it
        // becomes r1 r0^T x + r1 o, which is this rotation and translation.
        out->similarity.rotation = productWithTransposed(r1, r0);
        out->similarity.translation = vectorOf(product(r1, columnOf(o)));
        out->similarity.scale = 1.0;
        out->origin[0] = s.x;
        out->origin[1] = s.y;
        out->origin[2] = s.z;
        std::memcpy(out->localFrame, r1.m, sizeof out->localFrame);
        return S_OK;
    }
    const double a = extent ? std::max({e[3], e[4], e[5]}) : 0.0;
    SimilarityTransform similarity = SimilarityTransform::identity();
    if (slot.flags & kComponentScaleKnown) {
        component->setFlags(kWrittenScaledFlags);
        out->displayScale = displayScaleOf(a);
    } else {
        component->setFlags(kWrittenFreeFlags);
        // Makes the largest range 20: a range of 50 gives the scale 0.4. Without an extent the
        // size is kept.
        similarity.scale = a > 0.0 ? 20.0 / a : 1.0;
    }
    if (!frontEnd)
        return E_INVALIDARG;
    Holder<IGroundFrameEstimator> estimator;
    VM_RETURN_IF_FAILED(createFrameEstimator(estimator.put(), frontEnd, component));
    std::uint32_t mode = slot.flags >> 2;
    // Only bit 0 of the low byte survives, which is slot flag 0x4; higher bits pass through. Flags
    // 0x40C give 0x103 and then 0x101.
    mode = (mode & ~0xFFu) | (mode & 0x1u);
    double q[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double p[3] = {0, 0, 0};
    VM_RETURN_IF_FAILED(estimator->estimateGroundFrame(mode, q, p));
    const SimilarityTransform ground{matrixOf(q), {p[0], p[1], p[2]}, 1.0};
    composeSimilarity(out->similarity, similarity, ground);
    const Vector3 origin = vectorOf(transposedProduct(ground.rotation, columnOf(ground.translation)));
    out->origin[0] = origin.x;
    out->origin[1] = origin.y;
    out->origin[2] = origin.z;
    return S_OK;
}

HRESULT applyComponentFrame(SfmEngine& engine, ISfmPipeline* frontEnd, IComponent* component,
                            const SfmComponent& slot)
{
    // Filled completely before the first setter runs, so a failure cannot leave half a frame
    // applied.
    ComponentFrame frame;
    VM_RETURN_IF_FAILED(computeComponentFrame(engine, frontEnd, component, slot, &frame));
    component->setSceneScale(float(frame.displayScale));
    component->setGeoRotation(frame.localFrame);
    component->setOrigin(frame.origin);
    const double translation[3] = {frame.similarity.translation.x, frame.similarity.translation.y,
                                   frame.similarity.translation.z};
    component->applyComponentSimilarity(frame.similarity.scale, frame.similarity.rotation.m, translation);
    return S_OK;
}

} // namespace vm
