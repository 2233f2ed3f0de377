#include "applications/mvs/depthmaps/hypothesis_propagation.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace vm {
namespace {

using cuda::Float2;
using cuda::Float4;
using cuda::PitchedPtr;

// Where a tile's cells sit: size, origin and scale of the reference pixels.
struct TileCells {
    int width;
    int height;
    int originX;
    int originY;
    int scaleX;
    int scaleY;
};

TileCells tileCells(const HypothesisTileContext& c)
{
    return {c.width, c.height, c.originX, c.originY, c.scaleX, c.scaleY};
}

Float2 centreOf(const TileCells& t, int x, int y)
{
    return cellPixelCentre(x, y, t.originX, t.originY, t.scaleX, t.scaleY);
}

// The pairs of a cell side by side, pair k in lane k: as many lanes as
// there are neighbour slots, rounded up to whole groups of the widest copy.
constexpr int kPairLaneGroup = 8;
constexpr int kPairLanes = (static_cast<int>(kCameraSlots) - 1 + kPairLaneGroup - 1) / kPairLaneGroup * kPairLaneGroup;

// The lanes the compiler fills at once in each copy.
template <ScoringInstructions Instructions>
constexpr int kPairLaneWidth = Instructions == ScoringInstructions::Avx2 ? 8 : 4;

// What the viewing geometry of a pair (slot 0, slot k + 1) takes from the
// target in lane k: the cosines of the apical angle and of the patch's tilt
// against the target, and the target footprint.
struct PairGeometryLanes {
    float cosApical[kPairLanes];
    float cosTilt[kPairLanes];
    float footprint[kPairLanes];
};

// The geometry of `pairs` pairs, each lane with the operations of
// CU_PROP2_computePatchSimilarity01AndWeight on its own pair; lanes past
// the last pair repeat it.
template <int Width>
[[gnu::always_inline]] inline void pairGeometry(const Patch& patch, const Vec3f& a, int pairs, PairGeometryLanes& g)
{
    using similarity_detail::pick;
    const float* centres = cuda::constantTable(cuda::ConstantTable::Centre);
    const float* projections = cuda::constantTable(cuda::ConstantTable::Projection);
    const float* ifocal = cuda::constantTable(cuda::ConstantTable::InverseFocal);
    const Vec3f p = patch.p;
    const Vec3f n = patch.n;
    for (int first = 0; first < pairs; first += Width) {
        float vx[Width], vy[Width], vz[Width], squares[Width], depth[Width], inverseFocal[Width];
        for (int l = 0; l < Width; ++l) {
            const int slot = (first + l < pairs ? first + l : pairs - 1) + 1;
            const float* ct = centres + 3 * slot;
            const float* m = projections + 12 * slot;
            vx[l] = ct[0] - p.x;
            vy[l] = ct[1] - p.y;
            vz[l] = ct[2] - p.z;
            depth[l] = m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11];
            inverseFocal[l] = ifocal[slot];
        }
        for (int l = 0; l < Width; ++l)
            squares[l] = vx[l] * vx[l] + vy[l] * vy[l] + vz[l] * vz[l];
        float lengths[Width];
        similarity_detail::squareRoots<Width>(squares, lengths);
        for (int l = 0; l < Width; ++l) {
            // normalized(): v / |v|, or v itself when |v| is not above 0.
            const float inverse = 1.0f / lengths[l];
            const bool positive = lengths[l] > 0.0f;
            const float bx = pick(positive, vx[l] * inverse, vx[l]);
            const float by = pick(positive, vy[l] * inverse, vy[l]);
            const float bz = pick(positive, vz[l] * inverse, vz[l]);
            g.cosApical[first + l] = a.x * bx + a.y * by + a.z * bz;
            g.cosTilt[first + l] = n.x * bx + n.y * by + n.z * bz;
            g.footprint[first + l] = depth[l] * inverseFocal[l];
        }
    }
}

// Width floats side by side, one per pair: the compiler's vectors, whose
// operations are the scalar ones lane by lane (nothing contracted into a
// multiply-add), on whole registers where the instructions have them.
typedef float PairLane4 __attribute__((vector_size(4 * sizeof(float))));
typedef float PairLane8 __attribute__((vector_size(8 * sizeof(float))));
template <int Width>
struct PairLaneOf;
template <>
struct PairLaneOf<4> {
    using type = PairLane4;
};
template <>
struct PairLaneOf<8> {
    using type = PairLane8;
};
template <int Width>
using PairLane = typename PairLaneOf<Width>::type;

// The homographies of `count` ordered pairs (from[k] to to[k]) of the
// plane of `patch` into h[k], Width pairs at a time, each lane with the
// operations of planeHomography on its own pair's tables; lanes past the
// last pair repeat it.
template <int Width>
[[gnu::always_inline]] inline void pairHomographies(const Patch& patch, const int* from, const int* to, int count,
                                                    float (*h)[9])
{
    using cuda::ConstantTable;
    using Lane = PairLane<Width>;
    const float* rotations = cuda::constantTable(ConstantTable::Rotation);
    const float* centres = cuda::constantTable(ConstantTable::Centre);
    const float* intrinsics = cuda::constantTable(ConstantTable::K);
    const float* inverseIntrinsics = cuda::constantTable(ConstantTable::InverseK);
    const Vec3f p = patch.p;
    const Vec3f n = patch.n;
    for (int first = 0; first < count; first += Width) {
        Lane ra[9], ca[3], terms[kPairPlaneFloats], kb[9], ika[9];
        for (int l = 0; l < Width; ++l) {
            const int k = first + l < count ? first + l : count - 1;
            const int sa = from[k], sb = to[k];
            const float* t = pairPlaneTable(sa, sb);
            for (int e = 0; e < 9; ++e) {
                ra[e][l] = rotations[9 * sa + e];
                kb[e][l] = intrinsics[9 * sb + e];
                ika[e][l] = inverseIntrinsics[9 * sa + e];
            }
            for (int e = 0; e < 3; ++e)
                ca[e][l] = centres[3 * sa + e];
            for (int e = 0; e < kPairPlaneFloats; ++e)
                terms[e][l] = t[e];
        }
        const Lane dx = p.x - ca[0], dy = p.y - ca[1], dz = p.z - ca[2];
        Lane x[3], rn[3];
        for (int r = 0; r < 3; ++r) {
            x[r] = ra[3 * r] * dx + ra[3 * r + 1] * dy + ra[3 * r + 2] * dz;
            rn[r] = ra[3 * r] * n.x + ra[3 * r + 1] * n.y + ra[3 * r + 2] * n.z;
        }
        const Lane squares = rn[0] * rn[0] + rn[1] * rn[1] + rn[2] * rn[2];
        float squaresOut[Width], lengthsOut[Width];
        std::memcpy(squaresOut, &squares, sizeof squaresOut);
        similarity_detail::squareRoots<Width>(squaresOut, lengthsOut);
        Lane lengths;
        std::memcpy(&lengths, lengthsOut, sizeof lengths);
        // normalized(): v / |v|, or v itself when |v| is not above 0.
        const Lane inverse = 1.0f / lengths;
        const auto positive = lengths > 0.0f;
        Lane m[3];
        for (int r = 0; r < 3; ++r)
            m[r] = positive ? rn[r] * inverse : rn[r];
        const Lane d = -(m[0] * x[0] + m[1] * x[1] + m[2] * x[2]);
        Lane plane[9];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                plane[3 * r + c] = terms[3 * r + c] + terms[9 + r] * m[c] / d;
        Lane left[9];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                left[3 * r + c] = kb[3 * r] * plane[c] + kb[3 * r + 1] * plane[3 + c] + kb[3 * r + 2] * plane[6 + c];
        Lane out[9];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                out[3 * r + c] = left[3 * r] * ika[c] + left[3 * r + 1] * ika[3 + c] + left[3 * r + 2] * ika[6 + c];
        for (int l = 0; l < Width; ++l)
            for (int e = 0; e < 9; ++e)
                h[first + l][e] = out[e][l];
    }
}

// The pair sums of one cell over the pairs of slot 0 with slots 1 ..
// slotCount - 1, added pair after pair. The viewing geometry of all pairs
// is taken side by side first (slot 0's side once), the angle tests on the
// cosines (`bounds`, or the angles where those are not exact), then the
// homographies of the pairs that pass, side by side; each pair's
// reference samples are read once for all pairs that share them. Every
// value is the one CU_PROP2_computePatchSimilarity01AndWeight computes for
// its pair, bit for bit. Inlined whole into each of the versions below, so
// that all of it is compiled for the version's instructions.
template <ScoringInstructions Instructions>
[[gnu::always_inline]] inline Float2 pairSums(const Patch& patch, const DeviceImageInfo& info,
                                              SimilarityParamsData params, const AngleTestCosines& bounds,
                                              float* similarities)
{
    using namespace propagation_detail;
    constexpr int kWidth = kPairLaneWidth<Instructions>;
    const int pairs = std::clamp(info.slotCount - 1, 0, static_cast<int>(kCameraSlots) - 1);
    const Vec3f cr = patch_detail::tableVector(cuda::ConstantTable::Centre, 0);
    const Vec3f a = patch_detail::normalized({cr.x - patch.p.x, cr.y - patch.p.y, cr.z - patch.p.z});
    const float cosTiltR = patch_detail::dot(patch.n, a);
    const float fr = depthInSlot(0, patch.p) * cuda::constantTable(cuda::ConstantTable::InverseFocal)[0];
    PairGeometryLanes geometry;
    if (pairs > 0)
        pairGeometry<kWidth>(patch, a, pairs, geometry);

    // Which pairs compare, and in which order: the camera of the larger
    // footprint is the reference.
    bool compares[kPairLanes];
    int from[kPairLanes], to[kPairLanes];
    int comparing = 0;
    const bool tiltR = bounds.exact ? cosTiltR >= bounds.tiltAtLeast : clampedAcosDeg(cosTiltR) < kMaxViewingTiltDeg;
    for (int k = 0; k < pairs; ++k) {
        const float ca = geometry.cosApical[k], ct = geometry.cosTilt[k];
        compares[k] = bounds.exact ? (ca <= bounds.minApicalAtMost && tiltR && ct >= bounds.tiltAtLeast)
                                   : (clampedAcosDeg(ca) > params.minApicalAngleDeg && tiltR &&
                                      clampedAcosDeg(ct) < kMaxViewingTiltDeg);
        if (!compares[k])
            continue;
        const bool swapped = geometry.footprint[k] > fr;
        from[comparing] = swapped ? k + 1 : 0;
        to[comparing] = swapped ? 0 : k + 1;
        ++comparing;
    }
    float homographies[kPairLanes][9];
    if (comparing > 0)
        pairHomographies<kWidth>(patch, from, to, comparing, homographies);

    SimilarityReferenceSamples reference;
    float s = 0.0f;
    float w = kWeightSumStart;
    int next = 0;
    for (int k = 0; k < pairs; ++k) {
        Float2 score{1.0f, 1.0f};
        if (compares[k]) {
            const CameraPairData pair = cameraPairOfSlot(info, k + 1);
            const CameraPairData ordered = from[next] == 0 ? pair : CameraPairData{pair.tgtCam,   pair.refCam,
                                                                                   pair.tgtWidth, pair.tgtHeight,
                                                                                   pair.refWidth, pair.refHeight};
            const float sim = patchSimilarityWithHomography<Instructions>(patch, ordered, params, &reference,
                                                                          homographies[next]);
            ++next;
            score = {sim, static_cast<float>(1.0 / (static_cast<double>(sim) + 1e-7))};
        }
        if (similarities)
            similarities[k] = score.x;
        s += (1.0f - score.x) * score.y;
        w += score.y;
    }
    return {s, w};
}

[[gnu::flatten]] Float2 pairSumsBaseline(const Patch& patch, const DeviceImageInfo& info, SimilarityParamsData params,
                                         const AngleTestCosines& bounds, float* similarities)
{
    return pairSums<ScoringInstructions::Baseline>(patch, info, params, bounds, similarities);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VM_SCORING_AVX2 1
// AVX2 without FMA: with products never contracted into sums the compiler
// keeps every rounding of the baseline, eight lanes at a time where the
// baseline has four.
[[gnu::flatten, gnu::target("avx2")]] Float2 pairSumsAvx2(const Patch& patch, const DeviceImageInfo& info,
                                                          SimilarityParamsData params, const AngleTestCosines& bounds,
                                                          float* similarities)
{
    return pairSums<ScoringInstructions::Avx2>(patch, info, params, bounds, similarities);
}
#endif

Float2 scoreOverPairs(const Patch& patch, const DeviceImageInfo& info, SimilarityParamsData params)
{
    return scorePatchOverPairs(patch, info, params, scoringInstructions());
}

ScoreMemo& memoCell(const PitchedPtr& memo, int x, int y, int slice, int sliceHeight)
{
    return Kernel085<ScoreMemo>(memo, {x, y, slice}, sliceHeight)[x];
}

// The memo of a scoring launch: the context's, or none (null) when scores
// are not reused.
PitchedPtr launchMemo(const HypothesisTileContext& context)
{
    return context.reuseScores ? context.scoreMemo.pointer : PitchedPtr{};
}

void Kernel057(PitchedPtr scores, int slice, DeviceImageInfo info, SimilarityParamsData params, TileCells tile,
               PitchedPtr volume, int sliceHeight, PitchedPtr memo)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= tile.width || y >= tile.height)
        return;
    Float4 h;
    Kernel082(h, volume, {x, y, slice}, sliceHeight);
    Float2 sums{0.0f, kWeightSumStart};
    if (h.x > 0.0f) {
        ScoreMemo* kept = memo.ptr ? &memoCell(memo, x, y, slice, sliceHeight) : nullptr;
        if (kept && memoHolds(*kept, h, params)) {
            sums = {kept->similaritySum, kept->weightSum};
        } else {
            sums = scoreOverPairs(hypothesisPatch(0, h, centreOf(tile, x, y)), info, params);
            if (kept)
                *kept = scoreMemoOf(h, params, sums);
        }
    }
    Kernel083(sums.x, scores, {x, y, 0}, sliceHeight);
    Kernel083(sums.y, scores, {x, y, 1}, sliceHeight);
}

void Kernel058(float threshold, PitchedPtr scores, int slice, int width, int height, PitchedPtr volume, int sliceHeight)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= width || y >= height)
        return;
    float s, w;
    Kernel082(s, scores, {x, y, 0}, sliceHeight);
    Kernel082(w, scores, {x, y, 1}, sliceHeight);
    Float4 h;
    Kernel082(h, volume, {x, y, slice}, sliceHeight);
    const float cost = h.x > 0.0f ? (1.0f - s / w) * 10000.0f : kUnscoredCost;
    const Float4 result = cost > threshold * 10000.0f ? kInvalidHypothesis : Float4{h.x, cost, h.z, h.w};
    Kernel083(result, volume, {x, y, slice}, sliceHeight);
}

// One pass of a sweep: which lines, which direction, where its sums go.
struct SweepPass {
    float depthMin;
    float depthMax;
    int band; // b: this pass takes the lines 48 r + b
    int bandStride; // 48
    int lastLine;
    int lineCount;
    int dx;
    int dy;
    int slice;
    float* similaritySums; // one cell per (position, pass row)
    float* weightSums;
    std::size_t sumPitch; // in floats
};

// The thread's pixel (X, Y) and predecessor; false when it has none.
bool sweepPixel(const SweepPass& pass, const TileCells& tile, int* X, int* Y, std::size_t* sumCell)
{
    const int i = cuda::globalX();
    const int k = cuda::globalY();
    const int line = pass.bandStride * k + pass.band;
    if (line > pass.lastLine)
        return false;
    const bool forward = pass.dx > 0 || pass.dy > 0;
    const int l = forward ? line : pass.lineCount - 1 - line;
    const bool horizontal = pass.dy == 0;
    *X = horizontal ? l : i;
    *Y = horizontal ? i : l;
    const int px = *X - pass.dx;
    const int py = *Y - pass.dy;
    if (*X < 0 || *Y < 0 || *X >= tile.width || *Y >= tile.height || px < 0 || py < 0 || px >= tile.width ||
        py >= tile.height)
        return false;
    *sumCell = std::size_t(k) * pass.sumPitch + std::size_t(i);
    return true;
}

// One cell of a pass: the predecessor's plane carried to the cell, scored
// over all pairs (the sums kept in the pass's buffers), and kept when the
// cell holds no hypothesis or a dearer one. A pass reads the lines before
// its own and writes only its own, 48 apart, so no cell it writes is read
// by another of its threads.
void Kernel065(SweepPass pass, DeviceImageInfo info, SimilarityParamsData params, TileCells tile, PitchedPtr volume,
               int sliceHeight, PitchedPtr memo)
{
    int X = 0, Y = 0;
    std::size_t cell = 0;
    if (!sweepPixel(pass, tile, &X, &Y, &cell))
        return;
    Float4 hN, hC;
    Kernel082(hN, volume, {X - pass.dx, Y - pass.dy, pass.slice}, sliceHeight);
    Kernel082(hC, volume, {X, Y, pass.slice}, sliceHeight);
    Float4 candidate;
    Patch patch;
    CU_PROP2_propagatePatch(pass.depthMin, pass.depthMax, 0, hN, centreOf(tile, X, Y),
                            centreOf(tile, X - pass.dx, Y - pass.dy), candidate, patch);
    Float2 sums{0.0f, kWeightSumStart};
    ScoreMemo* kept = memo.ptr ? &memoCell(memo, X, Y, pass.slice, sliceHeight) : nullptr;
    bool known = false;
    if (candidate.x > 0.0f) {
        if (kept && memoHolds(*kept, candidate, params)) {
            sums = {kept->similaritySum, kept->weightSum};
            known = true;
        } else {
            sums = scoreOverPairs(patch, info, params);
        }
    }
    pass.similaritySums[cell] = sums.x;
    pass.weightSums[cell] = sums.y;
    const float cost = candidate.x > 0.0f ? (1.0f - sums.x / sums.y) * 10000.0f : kUnscoredCost;
    if (hC.x < 0.0f || (candidate.x > 0.0f && cost < hC.y)) {
        Kernel083(Float4{candidate.x, cost, hN.z, hN.w}, volume, {X, Y, pass.slice}, sliceHeight);
        if (kept && candidate.x > 0.0f && !known)
            *kept = scoreMemoOf(candidate, params, sums);
    }
}

} // namespace

bool scoringInstructionsAvailable(ScoringInstructions instructions)
{
    if (instructions == ScoringInstructions::Baseline)
        return true;
#if defined(VM_SCORING_AVX2)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

ScoringInstructions scoringInstructions()
{
    static const ScoringInstructions chosen = scoringInstructionsAvailable(ScoringInstructions::Avx2)
                                                  ? ScoringInstructions::Avx2
                                                  : ScoringInstructions::Baseline;
    return chosen;
}

Float2 scorePatchOverPairs(const Patch& patch, const DeviceImageInfo& info, SimilarityParamsData params,
                           ScoringInstructions instructions, float* pairSimilarities)
{
    const AngleTestCosines& bounds = angleTestCosines(params.minApicalAngleDeg);
#if defined(VM_SCORING_AVX2)
    if (instructions == ScoringInstructions::Avx2)
        return pairSumsAvx2(patch, info, params, bounds, pairSimilarities);
#endif
    (void)instructions;
    return pairSumsBaseline(patch, info, params, bounds, pairSimilarities);
}

namespace {

// Floats in their order as unsigned keys: -infinity .. -0 then +0 ..
// +infinity, one apart where the floats are neighbours.
std::uint32_t orderKey(float x)
{
    const std::uint32_t u = std::bit_cast<std::uint32_t>(x);
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

float ofOrderKey(std::uint32_t key) { return std::bit_cast<float>((key & 0x80000000u) ? (key & 0x7fffffffu) : ~key); }

// The float between the keys `passes` and `fails` (one passing `test`, the
// other not) where the answer changes: the passing one of the two
// neighbours there.
template <class Test>
float boundary(std::uint32_t passes, std::uint32_t fails, Test test)
{
    while (passes + 1 != fails && fails + 1 != passes) {
        const std::uint32_t middle = passes < fails ? passes + (fails - passes) / 2 : fails + (passes - fails) / 2;
        (test(ofOrderKey(middle)) ? passes : fails) = middle;
    }
    return ofOrderKey(passes);
}

} // namespace

float leastCosineBelowAngle(float t)
{
    using propagation_detail::clampedAcosDeg;
    const auto passes = [t](float c) { return clampedAcosDeg(c) < t; };
    if (passes(-1.0f))
        return -std::numeric_limits<float>::infinity();
    if (!passes(1.0f))
        return std::numeric_limits<float>::quiet_NaN();
    return boundary(orderKey(1.0f), orderKey(-1.0f), passes);
}

float greatestCosineAboveAngle(float t)
{
    using propagation_detail::clampedAcosDeg;
    const auto passes = [t](float c) { return clampedAcosDeg(c) > t; };
    if (passes(1.0f))
        return std::numeric_limits<float>::infinity();
    if (!passes(-1.0f))
        return std::numeric_limits<float>::quiet_NaN();
    return boundary(orderKey(-1.0f), orderKey(1.0f), passes);
}

bool cosineBoundHolds(float bound, float t, bool below, int radius)
{
    using propagation_detail::clampedAcosDeg;
    if (!std::isfinite(bound))
        return true; // every cosine or none: only the ends decided it
    const std::int64_t centre = orderKey(bound);
    for (std::int64_t key = centre - radius; key <= centre + radius; ++key) {
        if (key < 0 || key > 0xffffffffll)
            continue;
        const float c = ofOrderKey(static_cast<std::uint32_t>(key));
        if (std::isnan(c))
            continue;
        const bool angle = below ? clampedAcosDeg(c) < t : clampedAcosDeg(c) > t;
        const bool cosine = below ? c >= bound : c <= bound;
        if (angle != cosine)
            return false;
    }
    return true;
}

const AngleTestCosines& angleTestCosines(float minApicalAngleDeg)
{
    constexpr int kCheckedFloats = 4096;
    static const float tilt = leastCosineBelowAngle(kMaxViewingTiltDeg);
    static const bool tiltHolds = cosineBoundHolds(tilt, kMaxViewingTiltDeg, true, kCheckedFloats);
    thread_local AngleTestCosines kept{0.0f, 0.0f, false};
    thread_local std::uint32_t keptFor = 0;
    thread_local bool filled = false;
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(minApicalAngleDeg);
    if (!filled || keptFor != bits) {
        const float apical = greatestCosineAboveAngle(minApicalAngleDeg);
        kept = {apical, tilt, tiltHolds && cosineBoundHolds(apical, minApicalAngleDeg, false, kCheckedFloats)};
        keptFor = bits;
        filled = true;
    }
    return kept;
}

void scoreHypothesisPairs(int slice, cuda::StreamHandle stream, const HypothesisTileContext& context,
                          const DeviceImageInfo& info, SimilarityParamsData params)
{
    const cuda::Dim3 grid = cuda::gridFor(unsigned(context.width), unsigned(context.height));
    const TileCells tile = tileCells(context);
    cuda::launchKernel(grid, cuda::kBlock16x16, stream, Kernel057, context.scoreVolume.pointer, slice, info, params,
                       tile, context.hypothesisVolume.pointer, context.height, launchMemo(context));
}

void evaluateHypotheses(float threshold, int slice, cuda::StreamHandle stream, const HypothesisTileContext& context,
                        const DeviceImageInfo& info, SimilarityParamsData params)
{
    const cuda::Dim3 grid = cuda::gridFor(unsigned(context.width), unsigned(context.height));
    scoreHypothesisPairs(slice, stream, context, info, params);
    cuda::launchKernel(grid, cuda::kBlock16x16, stream, Kernel058, threshold, context.scoreVolume.pointer, slice,
                       context.width, context.height, context.hypothesisVolume.pointer, context.height);
}

void propagateSweep(int lastLine, int dx, int dy, int slice, cuda::StreamHandle stream,
                    const HypothesisTileContext& context, const DeviceImageInfo& info, SimilarityParamsData params)
{
    const bool horizontal = dy == 0;
    const int lineCount = horizontal ? context.width : context.height;
    const int lineLength = horizontal ? context.height : context.width;
    const cuda::Dim3 block{256, 1, 1};
    const cuda::Dim3 grid{unsigned((lineLength + 255) / 256),
                          unsigned((lineCount + kSweepBandLines - 1) / kSweepBandLines), 1};
    const TileCells tile = tileCells(context);
    SweepPass pass{context.depthMin,
                   context.depthMax,
                   0,
                   kSweepBandLines,
                   lastLine,
                   lineCount,
                   dx,
                   dy,
                   slice,
                   static_cast<float*>(context.sweepSimilaritySums.pointer),
                   static_cast<float*>(context.sweepWeightSums.pointer),
                   std::size_t(context.sweepSimilaritySums.pitchElements)};
    const PitchedPtr memo = launchMemo(context);
    for (int b = 0; b < kSweepBandLines; ++b) {
        pass.band = b;
        cuda::launchKernel(grid, block, stream, Kernel065, pass, info, params, tile, context.hypothesisVolume.pointer,
                           context.height, memo);
    }
}

} // namespace vm
