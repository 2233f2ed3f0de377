/*
 * Manages the device memory of one tile of hypotheses and the host buffers it is exchanged
 * through, and queues the kernels that move or alter hypotheses. A hypothesis is a Float4 of
 * depth, cost and two angles, and each slice of them has a parallel slice of score memos.
 * allocHypothesisTile comes first, uploadTileHypotheses fills slice 0, the launchers then work
 * from slice to slice, downloadTileSlice brings one back, and releaseHypothesisTile waits for the
 * device before freeing. Upload and download share one staging plane and the random kernels one
 * block of generators, so the calls for a context rely on the order of a single stream.
 */
#include "applications/mvs/depthmaps/hypothesis_volumes.h"

#include "applications/mvs/gpu/gpu_result_codes.h"
#include "platform/cuda/cuda_runtime.h"
#include "platform/cuda/kernel_launch.h"

#include <cmath>

namespace vm {
namespace {

using cuda::Float4;
using cuda::PitchedPtr;

// One block of 16 x 16 threads, one per generator state. The tile kernels that draw random numbers
// look their state up by position in a block of the same shape.
constexpr cuda::Dim3 kStateBlock{16, 16, 1};

// Launches consist of whole blocks, so threads can lie beyond the right and lower edges: a tile
// 100 wide takes 7 blocks of 16, and the threads x = 100 .. 111 must return before they touch
// memory.
bool outside(int x, int y, int width, int height) { return x >= width || y >= height; }

// The memo volume is allocated with two Float4 elements per cell, but x steps here in whole
// ScoreMemo cells, so callers pass plain cell coordinates and never double x.
ScoreMemo& memoCell(const PitchedPtr& memo, int x, int y, int slice, int sliceHeight)
{
    return Kernel085<ScoreMemo>(memo, {x, y, slice}, sliceHeight)[x];
}

// The scores kept with cell (x, y) of `src` go with its hypothesis to `dst`
// (nothing without a memo).
void carryMemo(const PitchedPtr& memo, int x, int y, int src, int dst, int sliceHeight)
{
    // Within one slice the memo is already in place. With different slices, a memo not carried
    // would leave the one of the overwritten hypothesis behind, which memoHolds refuses, and the
    // cell would have to be scored again.
    if (src != dst && memo.ptr)
        memoCell(memo, x, y, dst, sliceHeight) = memoCell(memo, x, y, src, sliceHeight);
}

// ---------------------------------------------------------------------------
// Kernels

void Kernel045(int src, int dst, int width, int height, PitchedPtr volume, int sliceHeight, PitchedPtr memo)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (outside(x, y, width, height))
        return;
    Float4 h;
    Kernel082(h, volume, {x, y, src}, sliceHeight);
    Kernel083(h, volume, {x, y, dst}, sliceHeight);
    carryMemo(memo, x, y, src, dst, sliceHeight);
}

// A single launch empties the memos of all slices, each thread taking its own cell through the
// full depth of the volume.
void emptyScoreMemo(int width, int height, int slices, PitchedPtr memo, int sliceHeight)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (outside(x, y, width, height))
        return;
    for (int s = 0; s < slices; ++s)
        memoCell(memo, x, y, s, sliceHeight) = kEmptyScoreMemo;
}

// Writes a slice to the array bound to Stor11, which allocTileObjects binds; the target is
// therefore not among the arguments.
void Kernel047(int slice, int width, int height, PitchedPtr volume, int sliceHeight)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (outside(x, y, width, height))
        return;
    Float4 h;
    Kernel082(h, volume, {x, y, slice}, sliceHeight);
    // Surface writes address x in bytes, hence 16 bytes per Float4; y stays a row number.
    cuda::surf2DWrite(h, cuda::SurfaceRef::Stor11, 16 * x, y);
}

// Seeds each state with its own index, so the 256 positions draw different sequences and every
// allocation starts from the same ones. The pitch counts states, not bytes.
void Kernel048(cuda::XorwowState* states, int pitch, int width, int height)
{
    const int x = int(cuda::threadIdx().x), y = int(cuda::threadIdx().y);
    if (outside(x, y, width, height))
        return;
    const int index = y * pitch + x;
    cuda::xorwowInit(static_cast<std::uint64_t>(index), 0, 0, &states[index]);
}

// Advances the stored states in place by n draws. This is the step that makes the next launch see
// new numbers, since the drawing kernels work on copies.
void Kernel049(std::uint64_t n, cuda::XorwowState* states, int pitch, int width, int height)
{
    const int x = int(cuda::threadIdx().x), y = int(cuda::threadIdx().y);
    if (outside(x, y, width, height))
        return;
    cuda::xorwowSkipAhead(n, &states[y * pitch + x]);
}

// The spatial weights of the 11 x 11 window about a pixel, exp(-0.00125 r²),
// row after row, and their sum in that order: the same for every pixel.
struct WindowWeights {
    // Entry (j + 5) * 11 + i + 5 belongs to offset (i, j): the centre is entry 60 with weight 1,
    // and the corners, with r² = 50, weigh exp(-0.0625), about 0.94.
    float w[121];
    float sum = 0.0f;
    WindowWeights()
    {
        for (int j = -5; j <= 5; ++j)
            for (int i = -5; i <= 5; ++i) {
                const float v = std::exp(-0.00125f * float(i * i + j * j));
                w[(j + 5) * 11 + i + 5] = v;
                sum += v;
            }
    }
};

// Built on first use and kept until the program ends. Kernel050 gets its address and may run after
// the launcher has returned, so the table must not be a local of the launcher.
const WindowWeights& windowWeights()
{
    static const WindowWeights weights;
    return weights;
}

// Scores how far a pixel's intensity stands out from the weighted mean of its 11 x 11 window, as a
// value in [-1, 1] written to one slice of the score volume.
void Kernel050(int width, int height, int originX, int originY, int scaleX, int scaleY, int slice, PitchedPtr scores,
               int sliceHeight, const WindowWeights* window)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (outside(x, y, width, height))
        return;
    // Tile cells map to image pixels by origin, then scale: cell 3 with origin 100 and scale 2 is
    // pixel 206, sampled at 206.5, the texel's centre. The window below steps by single image
    // pixels whatever the scale.
    const float px = float((x + originX) * scaleX);
    const float py = float((y + originY) * scaleY);
    const Float4 c = cuda::tex2DLayered(cuda::TextureRef::Stor01, px + 0.5f, py + 0.5f, 0);
    float value = 0.0f;
    // A centre whose fourth channel is 50 or more on the 0 .. 255 scale keeps the value 0, the
    // same as a pixel equal to its mean. Only the centre is tested; the window takes in its pixels
    // regardless of that channel.
    if (c.w * 255.0f < 50.0f) {
        const float intensity = c.x * 255.0f;
        float sum = 0.0f;
        for (int j = -5; j <= 5; ++j)
            for (int i = -5; i <= 5; ++i) {
                const float w = window->w[(j + 5) * 11 + i + 5];
                const Float4 t = cuda::tex2DLayered(cuda::TextureRef::Stor01, px + float(i) + 0.5f,
                                                    py + float(j) + 0.5f, 0);
                sum += w * (t.x * 255.0f);
            }
        const float mean = sum / window->sum;
        // The deviation over 10 is moved to [0, 1], clamped and moved back. An intensity 5 above
        // the mean gives 0.75 and so 0.5; one 20 above gives 1.5, clamped to 1, and so 1.
        float v = ((intensity - mean) / 10.0f + 1.0f) / 2.0f;
        v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
        value = v * 2.0f - 1.0f;
    }
    Kernel083(value, scores, {x, y, slice}, sliceHeight);
}

// Fills a volume slice from the linear staging plane; planePitch counts Float4 elements, not
// bytes. Kernel052 is the reverse.
void Kernel051(int slice, const Float4* plane, std::size_t planePitch, int width, int height, PitchedPtr volume,
               int sliceHeight)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (outside(x, y, width, height))
        return;
    Kernel083(plane[std::size_t(y) * planePitch + x], volume, {x, y, slice}, sliceHeight);
}

void Kernel052(int slice, Float4* plane, std::size_t planePitch, int width, int height, PitchedPtr volume,
               int sliceHeight)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (outside(x, y, width, height))
        return;
    Kernel082(plane[std::size_t(y) * planePitch + x], volume, {x, y, slice}, sliceHeight);
}

// Merges src into dst cell by cell, so that dst ends with the better hypothesis of the two.
void Kernel053(int src, int dst, int width, int height, PitchedPtr volume, int sliceHeight, PitchedPtr memo)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (outside(x, y, width, height))
        return;
    Float4 s, t;
    Kernel082(s, volume, {x, y, src}, sliceHeight);
    Kernel082(t, volume, {x, y, dst}, sliceHeight);
    // A dst with negative depth is replaced whatever src holds, even by another invalid cell.
    // Otherwise src needs a positive depth and a strictly lower cost, so a tie keeps dst: against
    // a dst costing 3000, a src costing 3000 loses and one costing 2999 wins.
    if (t.x < 0.0f || (s.x > 0.0f && s.y < t.y)) {
        Kernel083(s, volume, {x, y, dst}, sliceHeight);
        carryMemo(memo, x, y, src, dst, sliceHeight);
    }
}

// The width one pixel of the slot's camera covers at this depth: depth 10 with an inverse focal
// length of 0.001 gives 0.01. Depth steps in this unit grow with distance.
float slotFootprint(int slot, float depth)
{
    return depth * cuda::constantTable(cuda::ConstantTable::InverseFocal)[slot];
}

// The generator of the thread's position in its block, copied: the
// advanced state is not stored, so every block of a launch draws the same
// numbers.
cuda::XorwowState positionGenerator(const cuda::XorwowState* states, int pitch)
{
    const cuda::Dim3 t = cuda::threadIdx();
    return states[t.y * unsigned(pitch) + t.x];
}

// Moves each valid depth by a random amount of up to `range` footprints either way and, with
// initInvalid, gives the other cells a depth drawn from the whole depth range. The angles stay and
// the cost is reset, as it belonged to the old depth.
void Kernel054(bool initInvalid, float depthMin, float depthMax, int slot, float range, int src, int dst, int width,
               int height, PitchedPtr volume, int sliceHeight, const cuda::XorwowState* states, int statesPitch,
               PitchedPtr memo)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (outside(x, y, width, height))
        return;
    Float4 h;
    Kernel082(h, volume, {x, y, src}, sliceHeight);
    cuda::XorwowState generator = positionGenerator(states, statesPitch);
    const float u = cuda::xorwowUniform(&generator);
    float d = h.x;
    if (h.x > 0.0f) {
        // 1 - 2u spreads the draw about zero. With depth 10, footprint 0.01, range 2 and u = 0.25
        // the step is 0.5 * 2 * 0.01, giving 10.01. A step that leaves [depthMin, depthMax] is
        // dropped rather than clamped, so depths do not pile up at the limits.
        d = h.x + (1.0f - 2.0f * u) * range * slotFootprint(slot, h.x);
        if (d < depthMin || d > depthMax)
            d = h.x;
    } else if (initInvalid) {
        d = depthMin + (depthMax - depthMin) * u;
    }
    Kernel083(Float4{d, kUnscoredCost, h.z, h.w}, volume, {x, y, dst}, sliceHeight);
    // A depth that could not move leaves the hypothesis as it was, and its
    // scores with it.
    carryMemo(memo, x, y, src, dst, sliceHeight);
}

// Shifts valid depths by k footprints, the same k for every cell, and leaves cells without a
// positive depth as they are. The cost is reset in both cases. The memo goes along although a
// shifted depth no longer matches it; memoHolds compares the bits and refuses it.
void Kernel055(int slot, float k, int src, int dst, int width, int height, PitchedPtr volume, int sliceHeight,
               PitchedPtr memo)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (outside(x, y, width, height))
        return;
    Float4 h;
    Kernel082(h, volume, {x, y, src}, sliceHeight);
    const float d = h.x > 0.0f ? h.x + k * slotFootprint(slot, h.x) : h.x;
    Kernel083(Float4{d, kUnscoredCost, h.z, h.w}, volume, {x, y, dst}, sliceHeight);
    carryMemo(memo, x, y, src, dst, sliceHeight);
}

// Replaces both angles with draws between -80 and 80 degrees, u = 0.25 giving 40, and keeps the
// depth. No memo is handled: one left from the old angles is not matched by different new ones.
void Kernel056(int slice, int width, int height, PitchedPtr volume, int sliceHeight, const cuda::XorwowState* states,
               int statesPitch)
{
    const int x = cuda::globalX(), y = cuda::globalY();
    if (outside(x, y, width, height))
        return;
    Float4 h;
    Kernel082(h, volume, {x, y, slice}, sliceHeight);
    cuda::XorwowState generator = positionGenerator(states, statesPitch);
    // Both draws advance the same local copy, so the two angles of a cell get successive numbers
    // of its sequence.
    const float u1 = cuda::xorwowUniform(&generator);
    const float u2 = cuda::xorwowUniform(&generator);
    Kernel083(Float4{h.x, kUnscoredCost, (1.0f - 2.0f * u1) * 80.0f, (1.0f - 2.0f * u2) * 80.0f}, volume, {x, y, slice},
              sliceHeight);
}

// ---------------------------------------------------------------------------

cuda::Dim3 tileGrid(const HypothesisTileContext& c) { return cuda::gridFor(unsigned(c.width), unsigned(c.height)); }

// Counts the blocks of a tile launch; the launchers that draw random numbers derive their skip
// from it. The product is taken in 64 bits.
std::uint64_t tileBlocks(const HypothesisTileContext& c)
{
    const cuda::Dim3 g = tileGrid(c);
    return std::uint64_t(g.x) * g.y;
}

cuda::XorwowState* stateArray(const HypothesisTileContext& c)
{
    return static_cast<cuda::XorwowState*>(c.randomStates.pointer);
}

// Must be queued on the stream of the kernel that drew, and after it, so that the states are still
// unchanged while that kernel copies them.
void skipGenerators(std::uint64_t n, cuda::StreamHandle stream, const HypothesisTileContext& c)
{
    cuda::launchKernel(cuda::Dim3{1, 1, 1}, kStateBlock, stream, Kernel049, n, stateArray(c),
                       int(c.randomStates.pitchElements), 16, 16);
}

// Rounds up: 48 lines in bands of 48 make 1 band, 49 make 2. b must not be zero.
std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// Cells of one sweep sum buffer: its width and height.
void sweepSumShape(std::uint64_t width, std::uint64_t height, std::uint64_t* length, std::uint64_t* rows)
{
    // The buffers serve sweeps along rows and along columns, so each dimension takes the larger
    // need. With bands of 48, a 1000 x 700 tile needs 1000 x 15 cells for one direction and 700 x
    // 21 for the other, and gets 1000 x 21.
    const std::uint64_t w = ceilDiv(width, kSweepBandLines);
    const std::uint64_t h = ceilDiv(height, kSweepBandLines);
    *length = width > height ? width : height;
    *rows = w > h ? w : h;
}

// Forgets the handles without freeing anything, so it may run only when nothing they refer to is
// still owned.
void clearTileObjects(HypothesisTileContext* c)
{
    c->hypothesisVolume = {};
    c->spareArray = {};
    c->scoreVolume = {};
    c->stagingPlane = {};
    c->snapshotArray = {};
    c->randomStates = {};
    c->sweepSimilaritySums = {};
    c->sweepWeightSums = {};
    c->scoreMemo = {};
    c->smoothingWeights = {};
    c->smoothingCostFactors = {};
}

// Releases every live object; the first failure is answered.
HRESULT releaseTileObjects(HypothesisTileContext* c)
{
    HRESULT hr = S_OK;
    // Keeps the first failure and lets the remaining frees run, so one bad handle does not hold
    // back the others.
    const auto keep = [&hr](HRESULT r) {
        if (FAILED(r) && SUCCEEDED(hr))
            hr = r;
    };
    keep(freePitchedVolume(&c->scoreVolume));
    keep(freePitchedVolume(&c->hypothesisVolume));
    // Read before the array is freed, because the texture is unbound only after that and the freed
    // handle need not still tell.
    const bool spare = c->spareArray.allocated != 0;
    keep(freeDeviceArray(&c->spareArray));
    keep(freePitchedBuffer(&c->stagingPlane));
    keep(freeDeviceArray(&c->snapshotArray));
    keep(freePitchedBuffer(&c->randomStates));
    keep(freePitchedBuffer(&c->sweepSimilaritySums));
    keep(freePitchedBuffer(&c->sweepWeightSums));
    keep(freePitchedVolume(&c->scoreMemo));
    keep(freePitchedBuffer(&c->smoothingWeights));
    keep(freePitchedBuffer(&c->smoothingCostFactors));
    if (spare)
        keep(gpuRuntimeResult(cuda::unbindTexture(cuda::TextureRef::Stor10)));
    // After a failure the handles are left as the frees left them; allocHypothesisTile therefore
    // clears them itself.
    if (SUCCEEDED(hr))
        clearTileObjects(c);
    return hr;
}

// Returns at the first failure with the earlier objects still allocated; the caller has to release
// them.
HRESULT allocTileObjects(HypothesisTileContext* c)
{
    const std::uint64_t w = std::uint64_t(c->width);
    const std::uint64_t h = std::uint64_t(c->height);
    // Slices 0 and 1 take the pair sums, and the extra slice, number slotCount, holds the window
    // scores of Kernel050.
    VM_RETURN_IF_FAILED(allocPitchedVolume(&c->scoreVolume, 4, w, h, std::uint64_t(c->slotCount) + 1));
    VM_RETURN_IF_FAILED(allocPitchedVolume(&c->hypothesisVolume, 16, w, h, std::uint64_t(c->sliceCount)));
    VM_RETURN_IF_FAILED(allocPitchedBuffer(&c->stagingPlane, 16, w, h));
    VM_RETURN_IF_FAILED(allocDeviceArray(&c->snapshotArray, DeviceArrayFormat::Float4Surface, w, h));
    cuda::ChannelFormat format;
    VM_RETURN_IF_FAILED(gpuRuntimeResult(cuda::getChannelFormat(&format, c->snapshotArray.array)));
    // The surface has to be bound before snapshotSlice can be used, since Kernel047 reaches the
    // array only through this reference.
    VM_RETURN_IF_FAILED(
        gpuRuntimeResult(cuda::bindSurfaceToArray(cuda::SurfaceRef::Stor11, c->snapshotArray.array, format)));
    VM_RETURN_IF_FAILED(allocRandomStateBlock(&c->randomStates));
    std::uint64_t length = 0, rows = 0;
    sweepSumShape(w, h, &length, &rows);
    VM_RETURN_IF_FAILED(allocPitchedBuffer(&c->sweepSimilaritySums, 4, length, rows));
    VM_RETURN_IF_FAILED(allocPitchedBuffer(&c->sweepWeightSums, 4, length, rows));
    // Two Float4 elements make one memo cell.
    VM_RETURN_IF_FAILED(allocPitchedVolume(&c->scoreMemo, 16, 2 * w, h, std::uint64_t(c->sliceCount)));
    VM_RETURN_IF_FAILED(allocPitchedBuffer(&c->smoothingWeights, 4, kSmoothingWindow * w, h));
    VM_RETURN_IF_FAILED(allocPitchedBuffer(&c->smoothingCostFactors, 4, w, h));
    cuda::launchKernel(cuda::Dim3{1, 1, 1}, kStateBlock, cuda::kDefaultStream, Kernel048, stateArray(*c),
                       int(c->randomStates.pitchElements), 16, 16);
    cuda::launchKernel(tileGrid(*c), cuda::kBlock16x16, cuda::kDefaultStream, emptyScoreMemo, c->width, c->height,
                       c->sliceCount, c->scoreMemo.pointer, c->height);
    // Waits for both launches, so that work on other streams finds the states seeded and the memos
    // empty, and so that their errors are answered here.
    return gpuRuntimeResult(cuda::deviceSynchronize());
}

} // namespace

// Estimates the bytes a tile needs, to be compared with the free memory of the current device; a
// failed query counts as not fitting. The sum has to follow allocTileObjects whenever an object is
// added or resized there. Each hypothesis slice counts 12 floats per cell, 4 for the hypothesis
// and 8 for its memo, so 5 slices make 60.
bool fitsDeviceMemory(std::uint64_t paddedWidth, std::uint64_t paddedHeight, std::uint64_t fullWidth,
                      std::uint64_t fullHeight, std::uint64_t slotCount, std::uint64_t sliceCount)
{
    std::uint64_t length = 0, rows = 0;
    sweepSumShape(paddedWidth, paddedHeight, &length, &rows);
    // Five Float4 slices and their 32-byte score memos, slotCount + 1 float
    // score slices, the Float4 staging plane and snapshot array, the float
    // smoothing weights and cost factors, the two sweep sum buffers.
    const std::uint64_t needed = 4 * (paddedWidth * paddedHeight *
                                          (12 * sliceCount + slotCount + 1 + 8 + std::uint64_t(kSmoothingWindow) + 1) +
                                      fullWidth * fullHeight + 2 * length * rows) +
                                 kTileMemoryReserve;
    std::size_t freeBytes = 0, totalBytes = 0;
    if (cuda::memGetInfo(&freeBytes, &totalBytes) != cuda::kSuccess)
        return false;
    return needed < std::uint64_t(freeBytes);
}

// The caller sets width, height and sliceCount beforehand; the device is the one current for the
// calling thread, and the slot count comes from the images uploaded to it.
HRESULT allocHypothesisTile(const GpuUploadContext& upload, HypothesisTileContext* context)
{
    if (!context)
        return E_POINTER;
    if (context->width < 1 || context->height < 1 || context->sliceCount < 1)
        return E_INVALIDARG;
    int device = 0;
    VM_RETURN_IF_FAILED(gpuRuntimeResult(cuda::getDevice(&device)));
    if (device < 0 || std::uint32_t(device) >= kUploadDeviceSlots)
        return E_INVALIDARG;
    const std::int32_t slots = upload.imageInfo[device].slotCount;
    // With one slot no pair would write the sums the costs are read from.
    if (slots < 2 || std::uint32_t(slots) > kCameraSlots)
        return E_INVALIDARG;
    context->device = device;
    context->slotCount = slots;
    // Clearing first means that a release after a failure meets only what this call allocated. The
    // context must not own live objects on entry, as their handles would be lost here.
    clearTileObjects(context);
    const HRESULT hr = allocTileObjects(context);
    // The allocation's failure is the one answered, not one from the clean-up, and the handles end
    // up empty either way.
    if (FAILED(hr)) {
        (void)releaseTileObjects(context);
        clearTileObjects(context);
        return hr;
    }
    // Slots are numbered from 0, so this is the last of the slotCount + 1 score slices, clear of
    // the two that hold the sums.
    context->textureSlice = slots;
    return S_OK;
}

// Queued kernels may still use the memory, so the device is drained first; if that wait fails,
// nothing is freed and the context keeps its objects.
HRESULT releaseHypothesisTile(HypothesisTileContext* context)
{
    if (!context)
        return E_POINTER;
    VM_RETURN_IF_FAILED(gpuRuntimeResult(cuda::deviceSynchronize()));
    return releaseTileObjects(context);
}

// Allocates three page-locked host buffers, each holding all tiles one after another. The pointers
// are nulled before the sizes are checked, so releasing the set is valid after any failure, but a
// set that still owns buffers must be released first.
HRESULT allocTileVolumeSet(TileVolumeSet* set)
{
    if (!set)
        return E_POINTER;
    for (cuda::Float4*& b : set->buffers)
        b = nullptr;
    set->inputIndex = 0;
    set->hypothesisIndex = 1;
    set->statisticsIndex = 2;
    if (set->tileCount < 1 || set->paddedWidth < 1 || set->paddedHeight < 1 || set->tilesPerRow < 1)
        return E_INVALIDARG;
    set->paddedArea = std::int64_t(set->paddedWidth) * set->paddedHeight;
    const std::uint64_t cells = std::uint64_t(set->tileCount) * std::uint64_t(set->paddedArea);
    if (cells > (std::uint64_t(-1) >> 1) / sizeof(cuda::Float4))
        return E_INVALIDARG;
    // Each buffer holds every tile at its padded size: 6 tiles of 100 x 100 make 60000 cells and
    // 960000 bytes.
    const std::size_t bytes = std::size_t(cells * sizeof(cuda::Float4));
    HRESULT hr = S_OK;
    for (cuda::Float4*& b : set->buffers) {
        void* p = nullptr;
        hr = gpuRuntimeResult(cuda::hostAlloc(&p, bytes, cuda::kHostAllocPortable));
        if (SUCCEEDED(hr) && !p)
            hr = kGpuHostAllocationFailed;
        if (FAILED(hr))
            break;
        b = static_cast<cuda::Float4*>(p);
    }
    // Buffers allocated before the failure are given back. A failure in doing so replaces the
    // allocation's own code.
    if (FAILED(hr)) {
        const HRESULT released = releaseTileVolumeSet(set);
        if (FAILED(released))
            hr = released;
    }
    return hr;
}

// Tries every buffer and answers the last failure. Pointers are nulled even when their free fails,
// so a second call does nothing.
HRESULT releaseTileVolumeSet(TileVolumeSet* set)
{
    if (!set)
        return E_POINTER;
    HRESULT hr = S_OK;
    for (cuda::Float4*& b : set->buffers) {
        if (b) {
            const HRESULT freed = gpuRuntimeResult(cuda::freeHost(b));
            if (FAILED(freed))
                hr = freed;
        }
        b = nullptr;
    }
    return hr;
}

namespace {

// The block of tile (tileX, tileY) in a buffer, or null when the tile or
// buffer is not in the set.
cuda::Float4* tileBlock(const TileVolumeSet& set, int bufferIndex, int tileX, int tileY)
{
    if (bufferIndex < 0 || bufferIndex > 2 || !set.buffers[bufferIndex] || tileX < 0 || tileY < 0 ||
        tileX >= set.tilesPerRow)
        return nullptr;
    // Tiles are numbered row by row and the last row may be partly filled, so tileY is bounded
    // through the number: with 4 tiles per row and 10 tiles, (1, 2) is tile 9, while (2, 2) would
    // be tile 10 and gives null.
    const std::int64_t tile = std::int64_t(tileY) * set.tilesPerRow + tileX;
    if (tile >= set.tileCount)
        return nullptr;
    return set.buffers[bufferIndex] + tile * set.paddedArea;
}

} // namespace

// Queues the copy of a tile's input block by way of the staging plane into slice 0, then prepares
// its window scores and memos. S_OK means queued, not finished: the host block must stay unchanged
// until the stream has passed the copy.
HRESULT uploadTileHypotheses(int tileX, int tileY, cuda::StreamHandle stream, const HypothesisTileContext& context,
                             const TileVolumeSet& set)
{
    const cuda::Float4* block = tileBlock(set, set.inputIndex, tileX, tileY);
    if (!block || context.width > set.paddedWidth)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(gpuRuntimeResult(cuda::memcpy2DAsync(
        context.stagingPlane.pointer, context.stagingPlane.pitchBytes, block,
        std::size_t(set.paddedWidth) * sizeof(cuda::Float4), std::size_t(context.width) * sizeof(cuda::Float4),
        std::size_t(set.paddedHeight), cuda::CopyKind::HostToDevice, stream)));
    cuda::launchKernel(tileGrid(context), cuda::kBlock16x16, stream, Kernel051, 0,
                       static_cast<const Float4*>(context.stagingPlane.pointer),
                       std::size_t(context.stagingPlane.pitchElements), context.width, context.height,
                       context.hypothesisVolume.pointer, context.height);
    cuda::launchKernel(tileGrid(context), cuda::kBlock16x16, stream, Kernel050, context.width, context.height,
                       context.originX, context.originY, context.scaleX, context.scaleY, context.textureSlice,
                       context.scoreVolume.pointer, context.height, &windowWeights());
    // A memo records hypothesis and parameters but not the tile. Without emptying, a cell of the
    // new tile whose hypothesis equals the old one bit for bit would take over sums scored at
    // another place in the image.
    cuda::launchKernel(tileGrid(context), cuda::kBlock16x16, stream, emptyScoreMemo, context.width, context.height,
                       context.sliceCount, context.scoreMemo.pointer, context.height);
    return S_OK;
}

// Goes the opposite way through the same staging plane, so it has to follow an upload on the same
// stream. The host block holds the slice only once the stream has finished the copy.
HRESULT downloadTileSlice(int bufferIndex, int tileX, int tileY, int slice, cuda::StreamHandle stream,
                          const HypothesisTileContext& context, const TileVolumeSet& set)
{
    cuda::Float4* block = tileBlock(set, bufferIndex, tileX, tileY);
    if (!block || context.width > set.paddedWidth)
        return E_INVALIDARG;
    cuda::launchKernel(tileGrid(context), cuda::kBlock16x16, stream, Kernel052, slice,
                       static_cast<Float4*>(context.stagingPlane.pointer),
                       std::size_t(context.stagingPlane.pitchElements), context.width, context.height,
                       context.hypothesisVolume.pointer, context.height);
    return gpuRuntimeResult(cuda::memcpy2DAsync(block, std::size_t(set.paddedWidth) * sizeof(cuda::Float4),
                                                context.stagingPlane.pointer, context.stagingPlane.pitchBytes,
                                                std::size_t(context.width) * sizeof(cuda::Float4),
                                                std::size_t(set.paddedHeight), cuda::CopyKind::DeviceToHost, stream));
}

void copyHypothesisSlice(int src, int dst, cuda::StreamHandle stream, const HypothesisTileContext& context)
{
    cuda::launchKernel(tileGrid(context), cuda::kBlock16x16, stream, Kernel045, src, dst, context.width, context.height,
                       context.hypothesisVolume.pointer, context.height, context.scoreMemo.pointer);
}

void keepBetterHypotheses(int src, int dst, cuda::StreamHandle stream, const HypothesisTileContext& context)
{
    cuda::launchKernel(tileGrid(context), cuda::kBlock16x16, stream, Kernel053, src, dst, context.width, context.height,
                       context.hypothesisVolume.pointer, context.height, context.scoreMemo.pointer);
}

// Reads slice 0 and takes footprints in slot 0. With dst = 0 the slice is shifted in place.
void shiftDepths(float k, int dst, cuda::StreamHandle stream, const HypothesisTileContext& context)
{
    cuda::launchKernel(tileGrid(context), cuda::kBlock16x16, stream, Kernel055, 0, k, 0, dst, context.width,
                       context.height, context.hypothesisVolume.pointer, context.height, context.scoreMemo.pointer);
}

void perturbDepths(bool initInvalid, float range, int src, int dst, cuda::StreamHandle stream,
                   const HypothesisTileContext& context)
{
    cuda::launchKernel(tileGrid(context), cuda::kBlock16x16, stream, Kernel054, initInvalid, context.depthMin,
                       context.depthMax, 0, range, src, dst, context.width, context.height,
                       context.hypothesisVolume.pointer, context.height,
                       static_cast<const cuda::XorwowState*>(stateArray(context)),
                       int(context.randomStates.pitchElements), context.scoreMemo.pointer);
    // Each thread drew one number from a copy, so without a skip the next call would repeat it. A
    // tile of 4 x 3 blocks moves every state on by 13.
    skipGenerators(tileBlocks(context) + 1, stream, context);
}

void randomizeAngles(int slice, cuda::StreamHandle stream, const HypothesisTileContext& context)
{
    cuda::launchKernel(tileGrid(context), cuda::kBlock16x16, stream, Kernel056, slice, context.width, context.height,
                       context.hypothesisVolume.pointer, context.height,
                       static_cast<const cuda::XorwowState*>(stateArray(context)),
                       int(context.randomStates.pitchElements));
    // Two draws per thread here, so 4 x 3 blocks skip 25 numbers, past both of those just used.
    skipGenerators(2 * tileBlocks(context) + 1, stream, context);
}

void snapshotSlice(int slice, cuda::StreamHandle stream, const HypothesisTileContext& context)
{
    cuda::launchKernel(tileGrid(context), cuda::kBlock16x16, stream, Kernel047, slice, context.width, context.height,
                       context.hypothesisVolume.pointer, context.height);
}

} // namespace vm
