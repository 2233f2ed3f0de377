// Scoring of depth hypotheses over all neighbour pairs and their spreading
// along lines of the tile.
//
// Every camera pair (slot 0, neighbour slot j) scores a patch by
// `CU_PROP2_computePatchSimilarity01AndWeight`: the viewing geometry is
// tested, the patch similarity taken with the camera of the larger footprint
// as reference, and turned into a weight 1 / (sim + 1e-7). Over the pairs
// S = sum (1 - sim) weight and W = 1e-7 + sum weight; the cost of a
// hypothesis is (1 - S / W) 10000.
//
// A directional sweep runs line after line: every pixel tries the plane of
// its predecessor on the line, carried to its own ray, and keeps it when it
// scores better. Lines go in 48 passes, pass b taking the lines 48 r + b,
// so within each band of 48 lines every line follows its predecessor while
// the first line of a band reads its predecessor as it was before the sweep.
// Each pass has its own sum buffers (one cell per position along the line
// and row of the pass), so no two threads of a launch share a cell whatever
// the tile's shape.
//
// The launchers queue their kernels on the tile's stream and answer nothing.
#pragma once

#include "applications/mvs/depthmaps/depth_kernel_records.h"
#include "applications/mvs/depthmaps/hypothesis_volumes.h"
#include "applications/mvs/depthmaps/image_upload.h"
#include "applications/mvs/depthmaps/patch_similarity.h"
#include "platform/cuda/kernel_launch.h"

#include <bit>
#include <cmath>

namespace vm {

inline constexpr float kWeightSumStart = 1e-7f;
// Tilt against either camera at or beyond this rejects a pair.
inline constexpr float kMaxViewingTiltDeg = 70.0f;

namespace propagation_detail {

inline float clampedAcosDeg(float c)
{
    c = c > 1.0f ? 1.0f : (c < -1.0f ? -1.0f : c);
    return std::fabs(static_cast<float>(static_cast<double>(std::acos(c)) / 0.017453292519943295));
}

inline float depthInSlot(int slot, const Vec3f& p)
{
    const float* m = cuda::constantTable(cuda::ConstantTable::Projection) + 12 * slot;
    return m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11];
}

} // namespace propagation_detail

// The patch of a cell with hypothesis (depth, angles) in slot `slot`.
inline Patch hypothesisPatch(int slot, const cuda::Float4& h, cuda::Float2 centre)
{
    Patch patch;
    computeFpPatch(patch, slot, h.x, centre);
    rotatePatch(slot, patch, h.z, h.w);
    return patch;
}

// What the viewing geometry of a pair takes from the pair's first camera
// alone: the unit vector from the patch to its centre, the patch's tilt
// against it in degrees and the patch's footprint there. The same for every
// pair with that camera first, so a patch scored over all pairs of slot 0
// takes it once.
struct PairReferenceView {
    Vec3f toCentre;
    float tilt;
    float footprint;
};

inline PairReferenceView pairReferenceView(const Patch& patch, int refCam)
{
    using namespace patch_detail;
    using namespace propagation_detail;
    const Vec3f cr = tableVector(cuda::ConstantTable::Centre, refCam);
    const Vec3f a = normalized({cr.x - patch.p.x, cr.y - patch.p.y, cr.z - patch.p.z});
    const float* ifocal = cuda::constantTable(cuda::ConstantTable::InverseFocal);
    return {a, clampedAcosDeg(dot(patch.n, a)), depthInSlot(refCam, patch.p) * ifocal[refCam]};
}

// (sim, weight) of one camera pair: (1, 1) unless the apical angle exceeds
// minApicalAngleDeg and the patch is tilted less than 70 degrees against
// both cameras. `view` is pairReferenceView(patch, pair.refCam); `reference`
// and `Instructions` as for the patch similarity.
template <ScoringInstructions Instructions = ScoringInstructions::Baseline>
inline cuda::Float2
CU_PROP2_computePatchSimilarity01AndWeight(const Patch& patch, const CameraPairData& pair, SimilarityParamsData params,
                                           SimilarityReferenceSamples* reference, const PairReferenceView& view)
{
    using namespace patch_detail;
    using namespace propagation_detail;
    const Vec3f ct = tableVector(cuda::ConstantTable::Centre, pair.tgtCam);
    const Vec3f& a = view.toCentre;
    const Vec3f b = normalized({ct.x - patch.p.x, ct.y - patch.p.y, ct.z - patch.p.z});
    const float apical = clampedAcosDeg(dot(a, b));
    const float betaR = view.tilt;
    const float betaT = clampedAcosDeg(dot(patch.n, b));
    const float* ifocal = cuda::constantTable(cuda::ConstantTable::InverseFocal);
    const float fr = view.footprint;
    const float ft = depthInSlot(pair.tgtCam, patch.p) * ifocal[pair.tgtCam];
    if (!(apical > params.minApicalAngleDeg && betaR < kMaxViewingTiltDeg && betaT < kMaxViewingTiltDeg))
        return {1.0f, 1.0f};
    CameraPairData ordered = pair;
    if (ft > fr)
        ordered = {pair.tgtCam, pair.refCam, pair.tgtWidth, pair.tgtHeight, pair.refWidth, pair.refHeight};
    const float sim = computePatchSimilarityValueNCCYKusingHomography<Instructions>(patch, ordered, params, reference);
    const float weight = static_cast<float>(1.0 / (static_cast<double>(sim) + 1e-7));
    return {sim, weight};
}

inline cuda::Float2 CU_PROP2_computePatchSimilarity01AndWeight(const Patch& patch, const CameraPairData& pair,
                                                               SimilarityParamsData params,
                                                               SimilarityReferenceSamples* reference = nullptr)
{
    return CU_PROP2_computePatchSimilarity01AndWeight(patch, pair, params, reference,
                                                      pairReferenceView(patch, pair.refCam));
}

// The predecessor's plane (hypothesis hN at pixel centre pN of slot `slot`)
// carried to the pixel centre pC: the depth where pC's ray meets it,
// approximated along the plane; -1 unless finite and strictly inside
// (depthMin, depthMax). The angles are carried over, the cost is 10000.
inline void CU_PROP2_propagatePatch(float depthMin, float depthMax, int slot, const cuda::Float4& hN, cuda::Float2 pC,
                                    cuda::Float2 pN, cuda::Float4& out, Patch& outPatch)
{
    using namespace patch_detail;
    const Patch previous = hypothesisPatch(slot, hN, pN);
    const Vec3f p = previous.p;
    const Vec3f n = previous.n;
    out = {hN.x, kUnscoredCost, hN.z, hN.w};

    const float deltaX = pC.x - pN.x;
    const float deltaY = pC.y - pN.y;
    const float length = std::sqrt(deltaX * deltaX + deltaY * deltaY);
    const cuda::Float2 q{pN.x + 10.0f * deltaX, pN.y + 10.0f * deltaY};
    Patch far;
    computeFpPatch(far, slot, hN.x, q);
    const Vec3f c = tableVector(cuda::ConstantTable::Centre, slot);
    const Vec3f r = normalized({far.p.x - c.x, far.p.y - c.y, far.p.z - c.z});
    const float along = (dot(n, p) - dot(n, c)) / dot(n, r);
    const Vec3f hit{c.x + r.x * along, c.y + r.y * along, c.z + r.z * along};
    const Vec3f v{hit.x - p.x, hit.y - p.y, hit.z - p.z};
    const float vLength = std::sqrt(dot(v, v));
    const Vec3f u = scaled(v, 1.0f / vLength);
    float step = vLength / 10.0f;
    const float* m = cuda::constantTable(cuda::ConstantTable::Projection) + 12 * slot;
    for (int k = 0; k < 3; ++k) {
        const Vec3f y{p.x + u.x * step, p.y + u.y * step, p.z + u.z * step};
        const float w = m[8] * y.x + m[9] * y.y + m[10] * y.z + m[11];
        const float px = (m[0] * y.x + m[1] * y.y + m[2] * y.z + m[3]) / w;
        const float py = (m[4] * y.x + m[5] * y.y + m[6] * y.z + m[7]) / w;
        const float e = std::sqrt((px - pN.x) * (px - pN.x) + (py - pN.y) * (py - pN.y));
        step = step / e * length;
    }
    const Vec3f moved{p.x + u.x * step, p.y + u.y * step, p.z + u.z * step};
    float d = propagation_detail::depthInSlot(slot, moved);
    if (!std::isfinite(d) || !(d > depthMin && d < depthMax))
        d = -1.0f;
    out.x = d;
    outPatch = hypothesisPatch(slot, {d, kUnscoredCost, hN.z, hN.w}, pC);
}

// The angle tests of a pair on the cosines themselves. clampedAcosDeg
// never rises as its argument rises (the tests run it over every float in
// [-1, 1]), so `clampedAcosDeg(c) < t` holds exactly for the cosines at or
// above the least float that passes and `clampedAcosDeg(c) > t` for those
// at or below the greatest; a cosine that is not a number fails both
// comparisons, as its angle (not a number) does.
struct AngleTestCosines {
    float minApicalAtMost; // apical angle > minApicalAngleDeg <=> cosine <= this
    float tiltAtLeast; // tilt < kMaxViewingTiltDeg <=> cosine >= this
    // Whether both bounds agreed with the angles on the floats about them;
    // where not, the pair loop takes the angles.
    bool exact;
};

// The least float c with clampedAcosDeg(c) < t, by bisection over the
// floats in [-1, 1]: -infinity when every cosine passes, not a number when
// none does.
float leastCosineBelowAngle(float t);

// The greatest float c with clampedAcosDeg(c) > t: +infinity when every
// cosine passes, not a number when none does.
float greatestCosineAboveAngle(float t);

// Whether `bound` (one of the two above for t) gives the angle test's answer
// on the `radius` floats either side of it.
bool cosineBoundHolds(float bound, float t, bool below, int radius);

// The bounds for minApicalAngleDeg and kMaxViewingTiltDeg, each checked on
// 4096 floats either side; kept by the calling thread for the last
// minApicalAngleDeg it asked for (a launch has one).
const AngleTestCosines& angleTestCosines(float minApicalAngleDeg);

// The pair of slot j (1 .. slotCount - 1) with reference slot 0.
inline CameraPairData cameraPairOfSlot(const DeviceImageInfo& info, int j)
{
    return {0, j, info.widths[0], info.heights[0], info.widths[j], info.heights[j]};
}

// The instructions that score a cell over its pairs: ScoringInstructions
// (patch_similarity.h).

// AVX2 when this processor has it, the x86-64 baseline otherwise (and on
// other processors); asked once.
ScoringInstructions scoringInstructions();

// Whether this processor runs the given instructions.
bool scoringInstructionsAvailable(ScoringInstructions instructions);

// The pair sums (S, W) of a patch over the pairs of slot 0 with slots 1 ..
// slotCount - 1, with the given instructions, which must be available; with
// `pairSimilarities`, also each pair's similarity, slot j's in entry j - 1.
// Device function: runs only inside kernels.
cuda::Float2 scorePatchOverPairs(const Patch& patch, const DeviceImageInfo& info, SimilarityParamsData params,
                                 ScoringInstructions instructions, float* pairSimilarities = nullptr);

// Whether `memo` holds the pair sums of hypothesis h (depth and angles, bit
// for bit) scored with `params`.
inline bool memoHolds(const ScoreMemo& memo, const cuda::Float4& h, SimilarityParamsData params)
{
    return std::bit_cast<std::uint32_t>(memo.depth) == std::bit_cast<std::uint32_t>(h.x) &&
           std::bit_cast<std::uint32_t>(memo.angle1) == std::bit_cast<std::uint32_t>(h.z) &&
           std::bit_cast<std::uint32_t>(memo.angle2) == std::bit_cast<std::uint32_t>(h.w) &&
           std::bit_cast<std::uint32_t>(memo.minApicalAngleDeg) ==
               std::bit_cast<std::uint32_t>(params.minApicalAngleDeg) &&
           memo.fullScale == params.fullScale;
}

inline ScoreMemo scoreMemoOf(const cuda::Float4& h, SimilarityParamsData params, cuda::Float2 sums)
{
    return {h.x, h.z, h.w, sums.x, sums.y, params.minApicalAngleDeg, params.fullScale, 0};
}

// The pair sums of every cell of `slice` into slices 0 (similarity) and 1
// (weight) of the score volume, one launch per pair; costs are not written.
// With the context's reuseScores a cell whose memo holds its hypothesis
// takes the sums from there, and every cell scored leaves its sums there.
void scoreHypothesisPairs(int slice, cuda::StreamHandle stream, const HypothesisTileContext& context,
                          const DeviceImageInfo& info, SimilarityParamsData params);

// Scores every cell of `slice` over all pairs (one launch per pair), then
// turns the sums into costs and discards cells costing more than
// threshold x 10000 as (-1, 10000, 0, 0).
void evaluateHypotheses(float threshold, int slice, cuda::StreamHandle stream, const HypothesisTileContext& context,
                        const DeviceImageInfo& info, SimilarityParamsData params);

// One directional sweep over `slice`: (dx, dy) one of (0, 1), (0, -1),
// (1, 0), (-1, 0); lastLine = line count - 1 (lines are rows for dy != 0,
// columns for dy = 0). With the context's reuseScores a carried plane that
// the cell's memo holds (the cell's own hypothesis, as where the plane
// came from the same predecessor before) takes its sums from there, and a
// plane that replaces the cell's hypothesis leaves its sums there.
void propagateSweep(int lastLine, int dx, int dy, int slice, cuda::StreamHandle stream,
                    const HypothesisTileContext& context, const DeviceImageInfo& info, SimilarityParamsData params);

} // namespace vm
