#include "applications/mvs/depthmaps/hypothesis_propagation.h"

#include <algorithm>
#include <cstdint>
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

#if defined(__x86_64__) && defined(__GNUC__)
#define VM_SCORING_AVX2 1
#endif

// The pair sums of one cell over the pairs of slot 0 with slots 1 ..
// slotCount - 1, added pair after pair. The viewing geometry of all pairs
// is taken side by side first (slot 0's side once) and the angle tests on
// the cosines (`bounds`, or the angles where those are not exact); each
// pair's reference samples are read once for all pairs that share them.
// Every value is the one CU_PROP2_computePatchSimilarity01AndWeight
// computes for its pair, bit for bit. Inlined whole into each of the
// versions below, so that all of it is compiled for the version's
// instructions.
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

    const bool tiltR = bounds.exact ? cosTiltR >= bounds.tiltAtLeast : clampedAcosDeg(cosTiltR) < kMaxViewingTiltDeg;
    SimilarityReferenceSamples reference;
    float s = 0.0f;
    float w = kWeightSumStart;
    for (int k = 0; k < pairs; ++k) {
        const float ca = geometry.cosApical[k], ct = geometry.cosTilt[k];
        const bool compares = bounds.exact ? (ca <= bounds.minApicalAtMost && tiltR && ct >= bounds.tiltAtLeast)
                                           : (clampedAcosDeg(ca) > params.minApicalAngleDeg && tiltR &&
                                              clampedAcosDeg(ct) < kMaxViewingTiltDeg);
        Float2 score{1.0f, 1.0f};
        if (compares) {
            // The camera of the larger footprint is the reference.
            const CameraPairData pair = cameraPairOfSlot(info, k + 1);
            const CameraPairData ordered = geometry.footprint[k] > fr
                                               ? CameraPairData{pair.tgtCam,    pair.refCam,   pair.tgtWidth,
                                                                pair.tgtHeight, pair.refWidth, pair.refHeight}
                                               : pair;
            const float sim = computePatchSimilarityValueNCCYKusingHomography<Instructions>(patch, ordered, params,
                                                                                            &reference);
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

#if defined(VM_SCORING_AVX2)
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
