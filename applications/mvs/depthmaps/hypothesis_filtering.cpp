/*
 * Refines and judges the depth hypotheses of a tile, kept as four floats per cell in slices of one
 * volume: x is the depth, valid when positive, and y the cost. Host functions queue kernels on the
 * caller's stream, and the order of the launches matters, as later ones read slices written by
 * earlier ones. Kernels that change a slice in place while looking at neighbours read those from
 * the frozen copy in Stor11, so snapshotSlice has to run before them. Smoothing also needs the
 * colour weights that prepareSmoothingWeights stored for the same radius and tile.
 */
#include "applications/mvs/depthmaps/hypothesis_filtering.h"

#include "applications/mvs/depthmaps/camera_tables.h"
#include "applications/mvs/depthmaps/hypothesis_propagation.h"
#include "platform/cuda/kernel_launch.h"

#include <cmath>

namespace vm {
namespace {

using cuda::Float2;
using cuda::Float4;
using cuda::PitchedPtr;

// Reading neighbours from the copy makes the result independent of the order in which threads
// write the slice. The factor 16 is the byte size of a Float4, as surface x coordinates are in
// bytes.
Float4 frozenCell(int x, int y) { return cuda::surf2DRead<Float4>(cuda::SurfaceRef::Stor11, 16 * x, y); }

// The width one pixel covers at this depth, used as the unit for depth differences and shifts.
// With an inverse focal length of 0.001, a depth of 5 gives 0.005.
float slotFootprint(int slot, float depth)
{
    return depth * cuda::constantTable(cuda::ConstantTable::InverseFocal)[slot];
}

// Leaves out the outermost ring, so a 3 x 3 neighbourhood stays inside the tile. Cells on that
// ring are not changed by the cleaning kernels.
bool interior(int x, int y, int width, int height) { return x > 0 && y > 0 && x < width - 1 && y < height - 1; }

// The colour weight of neighbour (i, j) of a cell at `radius`: the colour
// distance to the centre (0..255 per channel) over the centre's colour scale
// plus the window distance, through exp(-.); a centre without colour scale
// trusts identical colours only.
float colourWeight(Float4 centre, Float4 neighbour, int i, int j, int radius)
{
    const float cr = centre.x * 255.0f, cg = centre.y * 255.0f, cb = centre.z * 255.0f, scale = centre.w * 255.0f;
    const float dr = cr - neighbour.x * 255.0f, dg = cg - neighbour.y * 255.0f, db = cb - neighbour.z * 255.0f;
    const float distance = std::sqrt(dr * dr + dg * dg + db * db);
    const int ai = i < 0 ? -i : i, aj = j < 0 ? -j : j;
    // The added 0.5 keeps the term below 1 inside the window. With radius 2, offset (1, -2), a
    // distance of 10 and a scale of 20, the weight is exp(-(0.5 + 0.8)), about 0.27.
    const float spatial = float(ai > aj ? ai : aj) / (float(radius) + 0.5f);
    float cw = 0.0f;
    if (scale > 0.0f)
        cw = std::exp(-(distance / scale + spatial));
    else if (distance == 0.0f)
        cw = std::exp(-spatial);
    return cw;
}

// Neighbour (i, j)'s place among a cell's weights: the window row after row.
int windowIndex(int i, int j, int radius) { return (j + radius) * (2 * radius + 1) + i + radius; }

// The colour weights of every cell the smoothing at `radius` changes (at
// least `radius` cells from the tile edge), for all neighbours of its window
// whether they hold a depth or not: they depend only on the reference image
// and the cell, not on the hypotheses.
void smoothingColourWeights(int radius, int width, int height, int originX, int originY, int scaleX, int scaleY,
                            float* weights, std::size_t pitch)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    // Cells nearer to the edge get no weights and their entries stay unwritten. Kernel060 leaves
    // on the same condition, so it does not read them.
    if (x < radius || y < radius || x >= width - radius || y >= height - radius)
        return;
    const Float2 pc = cellPixelCentre(x, y, originX, originY, scaleX, scaleY);
    const Float4 c = cuda::tex2DLayered(cuda::TextureRef::Stor01, pc.x, pc.y, 0);
    // A cell's weights lie side by side, kSmoothingWindow floats apart from the next cell's,
    // whatever the radius in use. The pitch counts floats, not cells.
    float* cell = weights + std::size_t(y) * pitch + std::size_t(x) * kSmoothingWindow;
    for (int j = -radius; j <= radius; ++j)
        for (int i = -radius; i <= radius; ++i) {
            const Float2 pe = cellPixelCentre(x + i, y + j, originX, originY, scaleX, scaleY);
            const Float4 e = cuda::tex2DLayered(cuda::TextureRef::Stor01, pe.x, pe.y, 0);
            cell[windowIndex(i, j, radius)] = colourWeight(c, e, i, j, radius);
        }
}

// Every cell's cost factor of the smoothing weight from `slice`: a
// smoothing launch reads each factor for every window the cell is in.
void smoothingCostFactors(int slice, int width, int height, PitchedPtr volume, int sliceHeight, float* factors,
                          std::size_t pitch)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    // Unlike the smoothing, this covers the cells near the edge too, because the windows of inner
    // cells reach them.
    if (x >= width || y >= height)
        return;
    Float4 h;
    Kernel082(h, volume, {x, y, slice}, sliceHeight);
    factors[std::size_t(y) * pitch + std::size_t(x)] = costWeightFactor(h.y);
}

// Replaces a cell's depth, z and w by averages over its window. A neighbour's weight combines its
// cost factor, its depth difference in footprints and the square of its colour weight, so cells
// across a depth or colour edge add little.
void Kernel060(int slice, int radius, int slot, int width, int height, const float* weights, std::size_t pitch,
               const float* costFactors, std::size_t costPitch, PitchedPtr volume, int sliceHeight)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x < radius || y < radius || x >= width - radius || y >= height - radius)
        return;
    Float4 h;
    Kernel082(h, volume, {x, y, slice}, sliceHeight);
    // A cell without a depth is written back as it was; smoothing does not fill holes.
    if (h.x <= 0.0f) {
        Kernel083(h, volume, {x, y, slice}, sliceHeight);
        return;
    }
    const float fp = slotFootprint(slot, h.x);
    const float* cell = weights + std::size_t(y) * pitch + std::size_t(x) * kSmoothingWindow;
    // The centre's own cost factor was taken from the same slice.
    const float w0 = costFactors[std::size_t(y) * costPitch + std::size_t(x)] * depthDistanceFactor(0.0f);
    float sw = w0, sd = w0 * h.x, sz = w0 * h.z, sa = w0 * h.w;
    for (int j = -radius; j <= radius; ++j)
        for (int i = -radius; i <= radius; ++i) {
            const Float4 n = frozenCell(x + i, y + j);
            // Neighbours without a valid depth are left out of both the sums and the divisor, so
            // they do not pull the average down.
            if (!(n.x > 0.0f))
                continue;
            const float cw = cell[windowIndex(i, j, radius)];
            const float dw = costFactors[std::size_t(y + j) * costPitch + std::size_t(x + i)] *
                             depthDistanceFactor(std::fabs(n.x - h.x) / fp);
            const float w = dw * cw * cw;
            sw += w;
            sd += w * n.x;
            sz += w * n.z;
            sa += w * n.w;
        }
    // The cost is carried over from before the smoothing, although the depth it was computed for
    // has changed.
    Kernel083(Float4{sd / sw, h.y, sz / sw, sa / sw}, volume, {x, y, slice}, sliceHeight);
}

// Moves a depth by a, in depth units, plus b footprints scaled by the cell's value in textureSlice
// of the score volume. With a = 0, b = 2, a value of 0.5 and a footprint of 0.01, a depth of 10
// becomes 10.01.
void Kernel061(float a, float b, int slice, int slot, int width, int height, PitchedPtr volume, int sliceHeight,
               int textureSlice, PitchedPtr scores, int scoreSliceHeight)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= width || y >= height)
        return;
    Float4 h;
    Kernel082(h, volume, {x, y, slice}, sliceHeight);
    float d = h.x;
    if (h.x > 0.0f) {
        float t = 0.0f;
        Kernel082(t, scores, {x, y, textureSlice}, scoreSliceHeight);
        d = h.x + a + b * t * slotFootprint(slot, h.x);
    }
    // The old cost does not belong to the moved depth, so it is replaced by kUnscoredCost. Cells
    // without a depth keep it as it is but lose their cost as well.
    Kernel083(Float4{d, kUnscoredCost, h.z, h.w}, volume, {x, y, slice}, sliceHeight);
}

void Kernel062(float threshold, int slice, int width, int height, PitchedPtr volume, int sliceHeight)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (!interior(x, y, width, height))
        return;
    Float4 h;
    Kernel082(h, volume, {x, y, slice}, sliceHeight);
    if (h.x > 0.0f && h.y > threshold)
        Kernel083(kInvalidHypothesis, volume, {x, y, slice}, sliceHeight);
}

// Tests the 3 x 3 cells of the frozen slice, centre included, for one whose validity equals
// `valid`; a depth of 0 counts as invalid. Callers must stay off the outermost ring, as there is
// no bounds check here.
bool anyFrozenAround(int x, int y, bool valid)
{
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i)
            if ((frozenCell(x + i, y + j).x > 0.0f) == valid)
                return true;
    return false;
}

// Takes one ring off every valid region: a valid cell with an invalid neighbour becomes invalid.
// The centre itself cannot trigger this, as it is valid in the snapshot too.
void Kernel063(int slice, int width, int height, PitchedPtr volume, int sliceHeight)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (!interior(x, y, width, height))
        return;
    Float4 h;
    Kernel082(h, volume, {x, y, slice}, sliceHeight);
    if (h.x > 0.0f && anyFrozenAround(x, y, false))
        Kernel083(kInvalidHypothesis, volume, {x, y, slice}, sliceHeight);
}

void Kernel064(int dst, int src, int width, int height, PitchedPtr volume, int sliceHeight)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (!interior(x, y, width, height))
        return;
    Float4 d, s;
    Kernel082(d, volume, {x, y, dst}, sliceHeight);
    Kernel082(s, volume, {x, y, src}, sliceHeight);
    // Regrows by one ring, but only where the backup holds a depth, so no new cells are invented.
    // The test on d.x is strict: a cell with depth exactly 0 is not refilled.
    if (d.x < 0.0f && s.x > 0.0f && anyFrozenAround(x, y, true))
        Kernel083(s, volume, {x, y, dst}, sliceHeight);
}

void Kernel067(int mode, PitchedPtr scores, int slice, int width, int height, PitchedPtr volume, int sliceHeight)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= width || y >= height)
        return;
    Float4 h;
    Kernel082(h, volume, {x, y, slice}, sliceHeight);
    if (!(h.x > 0.0f))
        return;
    float s = 0.0f, w = 1.0f;
    Kernel082(s, scores, {x, y, 0}, sliceHeight);
    Kernel082(w, scores, {x, y, 1}, sliceHeight);
    // Slices 0 and 1 of the score volume hold the weighted sum and the sum of weights, so this is
    // one minus the weighted mean, and lower means a better match.
    const float q = 1.0f - s / w;
    // The modes build on each other and must run as 0, 1, 2. If the shifted depths give q of 0.6
    // and 0.4 and the final one 0.1, z becomes 0.6, then 0.4, then 0.1 / 0.4 = 0.25, and y becomes
    // 0.1. A small ratio marks a distinct best depth.
    if (mode == 0) {
        h.z = q;
    } else if (mode == 1) {
        h.z = q < h.z ? q : h.z;
    } else {
        h.y = q;
        // A zero divisor is answered with 10, the same value that caps larger ratios.
        const float ratio = h.z == 0.0f ? 10.0f : q / h.z;
        h.z = ratio < 10.0f ? ratio : 10.0f;
    }
    Kernel083(h, volume, {x, y, slice}, sliceHeight);
}

struct TileCells {
    int width, height, originX, originY, scaleX, scaleY;
};

void Kernel072(int pairIndex, int slice, int statisticsSlice, CameraPairData pair, SimilarityParamsData params,
               TileCells tile, PitchedPtr volume, int sliceHeight)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= tile.width || y >= tile.height)
        return;
    Float4 o, h;
    Kernel082(o, volume, {x, y, statisticsSlice}, sliceHeight);
    Kernel082(h, volume, {x, y, slice}, sliceHeight);
    // w accumulates over the launches, one per pair; the first starts from 0, which stands for no
    // agreeing pair so far.
    float acc = pairIndex == 0 ? 0.0f : o.w;
    if (h.x > 0.0f) {
        const Patch patch = hypothesisPatch(
            pair.refCam, h, cellPixelCentre(x, y, tile.originX, tile.originY, tile.scaleX, tile.scaleY));
        const float sim = CU_PROP2_computePatchSimilarity01AndWeight(patch, pair, params).x;
        const float* ifocal = cuda::constantTable(cuda::ConstantTable::InverseFocal);
        const float ft = propagation_detail::depthInSlot(pair.tgtCam, patch.p) * ifocal[pair.tgtCam];
        // The footprint of the point in the target camera over that in the reference camera. Below
        // 1, the target sees the point in finer detail.
        const float ratio = ft / (h.x * ifocal[pair.refCam]);
        // A pair agrees when its similarity value is below 1.5 times the cell's q, but the bound
        // does not fall under 0.1: q = 0.2 gives 0.3, q = 0.04 gives 0.1. y must therefore already
        // hold the result of the mode-2 pass.
        const float bound = 1.5f * o.y > 0.1f ? 1.5f * o.y : 0.1f;
        // The smallest ratio of the agreeing pairs is kept. Zero cannot enter the minimum, as it
        // means that none was found yet.
        if (sim < bound)
            acc = acc == 0.0f ? ratio : (ratio < acc ? ratio : acc);
    }
    Kernel083(Float4{o.x, o.y, o.z, acc}, volume, {x, y, statisticsSlice}, sliceHeight);
}

// The last statistics pass and the agreement of the pairs in one: the final
// hypothesis (in `slice`, depth moved by 0 footprints) scored over all
// pairs once, its sums giving q0 and the peak ratio as the mode-2 pass
// does, its pairs' similarities the resolution ratio as the pair launches
// do, in the same order and with the same operations.
void finalStatistics(PitchedPtr scores, int slice, int statisticsSlice, DeviceImageInfo info,
                     SimilarityParamsData params, TileCells tile, PitchedPtr volume, int sliceHeight)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (x >= tile.width || y >= tile.height)
        return;
    Float4 o, h;
    Kernel082(o, volume, {x, y, statisticsSlice}, sliceHeight);
    Kernel082(h, volume, {x, y, slice}, sliceHeight);
    float similarities[kCameraSlots];
    // These starting sums are stored for cells without a depth, so the score slices are written
    // for the whole tile.
    Float2 sums{0.0f, kWeightSumStart};
    Patch patch;
    if (h.x > 0.0f) {
        patch = hypothesisPatch(0, h, cellPixelCentre(x, y, tile.originX, tile.originY, tile.scaleX, tile.scaleY));
        sums = scorePatchOverPairs(patch, info, params, scoringInstructions(), similarities);
    }
    Kernel083(sums.x, scores, {x, y, 0}, sliceHeight);
    Kernel083(sums.y, scores, {x, y, 1}, sliceHeight);
    if (o.x > 0.0f) {
        const float q = 1.0f - sums.x / sums.y;
        // Has to be stored before the loop over the pairs, whose bound is taken from the new o.y.
        o.y = q;
        const float ratio = o.z == 0.0f ? 10.0f : q / o.z;
        o.z = ratio < 10.0f ? ratio : 10.0f;
    }
    float acc = 0.0f;
    if (h.x > 0.0f) {
        const float* ifocal = cuda::constantTable(cuda::ConstantTable::InverseFocal);
        for (int j = 1; j < info.slotCount; ++j) {
            const float ft = propagation_detail::depthInSlot(j, patch.p) * ifocal[j];
            const float ratio = ft / (h.x * ifocal[0]);
            const float bound = 1.5f * o.y > 0.1f ? 1.5f * o.y : 0.1f;
            // Pair j's similarity is at index j - 1, because slot 0 is the reference camera and
            // forms no pair with itself.
            if (similarities[j - 1] < bound)
                acc = acc == 0.0f ? ratio : (ratio < acc ? ratio : acc);
        }
    }
    Kernel083(Float4{o.x, o.y, o.z, acc}, volume, {x, y, statisticsSlice}, sliceHeight);
}

cuda::Dim3 grid(const HypothesisTileContext& c) { return cuda::gridFor(unsigned(c.width), unsigned(c.height)); }

} // namespace

namespace filtering_detail {

// A cell keeps the weights of a window of radius kSmoothingRadius at most.
bool keptRadius(int radius) { return radius >= 1 && radius <= kSmoothingRadius; }

void prepareSmoothingWeights(int radius, cuda::StreamHandle stream, const HypothesisTileContext& context)
{
    // A larger radius would overrun the cell's share of the buffer. The request is dropped
    // silently, and smoothHypotheses drops the same radii, so the two stay in step.
    if (!keptRadius(radius))
        return;
    cuda::launchKernel(grid(context), cuda::kBlock16x16, stream, smoothingColourWeights, radius, context.width,
                       context.height, context.originX, context.originY, context.scaleX, context.scaleY,
                       static_cast<float*>(context.smoothingWeights.pointer),
                       std::size_t(context.smoothingWeights.pitchElements));
}

void smoothHypotheses(int radius, cuda::StreamHandle stream, const HypothesisTileContext& context)
{
    if (!keptRadius(radius))
        return;
    // The snapshot and the cost factors are both taken from slice 0 before Kernel060 starts to
    // overwrite it in place.
    snapshotSlice(0, stream, context);
    float* costFactors = static_cast<float*>(context.smoothingCostFactors.pointer);
    const std::size_t costPitch = std::size_t(context.smoothingCostFactors.pitchElements);
    cuda::launchKernel(grid(context), cuda::kBlock16x16, stream, smoothingCostFactors, 0, context.width,
                       context.height, context.hypothesisVolume.pointer, context.height, costFactors, costPitch);
    cuda::launchKernel(grid(context), cuda::kBlock16x16, stream, Kernel060, 0, radius, 0, context.width,
                       context.height, static_cast<const float*>(context.smoothingWeights.pointer),
                       std::size_t(context.smoothingWeights.pitchElements), static_cast<const float*>(costFactors),
                       costPitch, context.hypothesisVolume.pointer, context.height);
}

} // namespace filtering_detail

void prepareSmoothingWeights(cuda::StreamHandle stream, const HypothesisTileContext& context)
{
    filtering_detail::prepareSmoothingWeights(kSmoothingRadius, stream, context);
}

void smoothHypotheses(cuda::StreamHandle stream, const HypothesisTileContext& context)
{
    filtering_detail::smoothHypotheses(kSmoothingRadius, stream, context);
}

void shiftDepthsByTexture(float a, float b, int slice, cuda::StreamHandle stream, const HypothesisTileContext& context)
{
    cuda::launchKernel(grid(context), cuda::kBlock16x16, stream, Kernel061, a, b, slice, 0, context.width,
                       context.height, context.hypothesisVolume.pointer, context.height, context.textureSlice,
                       context.scoreVolume.pointer, context.height);
}

void cleanHypotheses(float threshold, int backupSlice, cuda::StreamHandle stream, const HypothesisTileContext& context)
{
    // The threshold is scaled to the unit of the stored costs: 0.5 removes cells with a cost above
    // 5000.
    cuda::launchKernel(grid(context), cuda::kBlock16x16, stream, Kernel062, threshold * 10000.0f, 0, context.width,
                       context.height, context.hypothesisVolume.pointer, context.height);
    // Taken after the costly cells are gone, so the regrowing below cannot bring them back.
    copyHypothesisSlice(0, backupSlice, stream, context);
    // Two rings are taken off and then regrown from what is left. An isolated 4 x 4 patch shrinks
    // to 2 x 2 and vanishes for good, while a 5 x 5 patch shrinks to one cell and grows back in
    // full.
    for (int k = 0; k < 2; ++k) {
        // Each pass needs a fresh snapshot, otherwise the second would see the state before the
        // first and change nothing more.
        snapshotSlice(0, stream, context);
        cuda::launchKernel(grid(context), cuda::kBlock16x16, stream, Kernel063, 0, context.width, context.height,
                           context.hypothesisVolume.pointer, context.height);
    }
    for (int k = 0; k < 2; ++k) {
        snapshotSlice(0, stream, context);
        cuda::launchKernel(grid(context), cuda::kBlock16x16, stream, Kernel064, 0, backupSlice, context.width,
                           context.height, context.hypothesisVolume.pointer, context.height);
    }
}

void computeHypothesisStatistics(int workSlice, int statisticsSlice, cuda::StreamHandle stream,
                                 const HypothesisTileContext& context, const DeviceImageInfo& info,
                                 SimilarityParamsData params)
{
    // The statistics start as a copy of the hypotheses, so the depth that marks a cell as valid is
    // there for the later passes, which overwrite the other fields.
    copyHypothesisSlice(0, statisticsSlice, stream, context);
    const struct {
        int mode;
        float k;
    } passes[3] = {{0, -3.0f}, {1, 3.0f}, {2, 0.0f}};
    const TileCells tile{context.width, context.height, context.originX, context.originY, context.scaleX,
                         context.scaleY};
    // The cell is scored 3 footprints to either side of its depth and then at the depth itself.
    // The unshifted pass comes last, so that workSlice and the sums belong to the final hypothesis
    // when the pairs are examined.
    for (const auto& p : passes) {
        shiftDepths(p.k, workSlice, stream, context);
        if (p.mode == 2 && context.reuseScores) {
            // Each pair's similarity of the final hypothesis is taken once
            // for both the sums and the agreement.
            cuda::launchKernel(grid(context), cuda::kBlock16x16, stream, finalStatistics, context.scoreVolume.pointer,
                               workSlice, statisticsSlice, info, params, tile, context.hypothesisVolume.pointer,
                               context.height);
            // finalStatistics has already written the resolution ratio, so the launches per pair
            // below are not needed.
            return;
        }
        scoreHypothesisPairs(workSlice, stream, context, info, params);
        cuda::launchKernel(grid(context), cuda::kBlock16x16, stream, Kernel067, p.mode, context.scoreVolume.pointer,
                           statisticsSlice, context.width, context.height, context.hypothesisVolume.pointer,
                           context.height);
    }
    // Starts at 1 because slot 0 is the reference. The launches share one stream and run in slot
    // order, which the accumulation in w depends on.
    for (int j = 1; j < info.slotCount; ++j)
        cuda::launchKernel(grid(context), cuda::kBlock16x16, stream, Kernel072, j - 1, workSlice, statisticsSlice,
                           cameraPairOfSlot(info, j), params, tile, context.hypothesisVolume.pointer, context.height);
}

} // namespace vm
