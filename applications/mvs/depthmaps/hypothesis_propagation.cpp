#include "applications/mvs/depthmaps/hypothesis_propagation.h"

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

// The pair sums of one cell over the pairs of slot 0 with slots 1 ..
// slotCount - 1, added pair after pair, slot 0's side of the viewing
// geometry taken once and each pair's reference samples read once for all
// pairs that share them. Inlined whole into each of the
// versions below, so that all of the similarity is compiled for the
// version's instructions.
template <ScoringInstructions Instructions>
[[gnu::always_inline]] inline Float2 pairSums(const Patch& patch, const DeviceImageInfo& info,
                                              SimilarityParamsData params, float* similarities)
{
    SimilarityReferenceSamples reference;
    const PairReferenceView view = pairReferenceView(patch, 0);
    float s = 0.0f;
    float w = kWeightSumStart;
    for (int j = 1; j < info.slotCount; ++j) {
        const Float2 score = CU_PROP2_computePatchSimilarity01AndWeight<Instructions>(patch, cameraPairOfSlot(info, j),
                                                                                      params, &reference, view);
        if (similarities)
            similarities[j - 1] = score.x;
        s += (1.0f - score.x) * score.y;
        w += score.y;
    }
    return {s, w};
}

[[gnu::flatten]] Float2 pairSumsBaseline(const Patch& patch, const DeviceImageInfo& info, SimilarityParamsData params,
                                         float* similarities)
{
    return pairSums<ScoringInstructions::Baseline>(patch, info, params, similarities);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VM_SCORING_AVX2 1
// AVX2 without FMA: with products never contracted into sums the compiler
// keeps every rounding of the baseline, eight lanes at a time where the
// baseline has four.
[[gnu::flatten, gnu::target("avx2")]] Float2 pairSumsAvx2(const Patch& patch, const DeviceImageInfo& info,
                                                          SimilarityParamsData params, float* similarities)
{
    return pairSums<ScoringInstructions::Avx2>(patch, info, params, similarities);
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
#if defined(VM_SCORING_AVX2)
    if (instructions == ScoringInstructions::Avx2)
        return pairSumsAvx2(patch, info, params, pairSimilarities);
#endif
    (void)instructions;
    return pairSumsBaseline(patch, info, params, pairSimilarities);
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
