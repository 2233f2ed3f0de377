/*
 * Divides a region of depth samples into boxes whose estimated point counts stay near a limit.
 * buildRegionPartition derives the bounds and parameters, and runPartition then takes the steps in
 * a fixed order: sample the pieces into grid cells, give each cell one weight, sort the cells into
 * the leaves of the source's tree, sum the counts up the tree, and cut the tree into parts. A
 * Sampler carries the shared state through these steps, and each step relies on arrays filled by
 * the one before. Pool tasks read pieces in parallel, while the cells are written on the calling
 * thread.
 */
#include "applications/mvs/partition/region_partition.h"

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/containers/hash_table.h"
#include "applications/core/math/round_down_scope.h"
#include "applications/core/pools/pool_task.h"
#include "applications/core/pools/worker_pool.h"
#include "applications/core/tasks/parallel.h"
#include "applications/imaging/scans/laser_scan_file.h"
#include "applications/imaging/scans/raster_grid.h"
#include "applications/mvs/fusion/sample_size_function.h"
#include "platform/threading.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

namespace vm {

namespace {

// Ends a weight list, marks a camera that has no entry yet, and in a Slot stands for the root.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// A cell key: the four floats of the cell's centre, compared on x, y, z.
struct CellKey {
    float v[4];
};

std::uint32_t bitsOf(float f)
{
    if (f == 0.0f)
        f = 0.0f; // -0 and +0 are one key
    return std::bit_cast<std::uint32_t>(f);
}

// The w lane stays out of both hash and equality. Centres lie at odd multiples of half the cell
// size, so apart from rounding two levels cannot share a centre and x, y, z already tell them
// apart. Samples of one level whose w falls into different steps therefore still meet in one cell.
struct CellKeyPolicy {
    using Key = CellKey;
    using Lookup = const CellKey&;
    static std::uint32_t hash(Lookup k)
    {
        // Has to agree with equals: == takes -0 and +0 as the same value, so their bits must be
        // made equal before they are hashed. Multiplication binds tighter than ^, so three
        // products are combined.
        return bitsOf(k.v[0]) * 73856093u ^ bitsOf(k.v[1]) * 19349663u ^ bitsOf(k.v[2]) * 83492791u;
    }
    static std::uint32_t storedHash(const Key& k) { return hash(k); }
    static bool equals(const Key& a, Lookup b) { return a.v[0] == b.v[0] && a.v[1] == b.v[1] && a.v[2] == b.v[2]; }
};

// Node of a singly linked list kept inside one growable array. Links are indices rather than
// pointers, so they stay valid when the array moves.
struct BlockWeight {
    std::uint32_t next;
    std::uint32_t block;
    std::uint32_t camera;
    float weight;
};

// While sampling, min and max bound the samples that fell into the cell, with 128 times the sample
// size in w.
struct RegionCell {
    Vector4f min; // after the merge: the cell's position
    Vector4f max;
    // The newest entry comes first, which is what lets addSample look at the head alone.
    std::uint32_t head; // into the worker's weights
    // Zero until mergeRegionCells sets it to the largest sum that a single camera reaches in this
    // cell.
    float weight;
};

using CellTable = HashTable<CellKeyPolicy, RegionCell>;

// The cells' head indices refer to this record's own weights, so a cell cannot move to another
// record without its list being copied too.
struct WorkerRecord {
    GrowableArray<BlockWeight> weights;
    CellTable cells;
};

Vector4f lanes(float a, float b, float c, float d) { return {a, b, c, d}; }

Vector4f laneMin(const Vector4f& a, const Vector4f& b)
{
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z), std::min(a.w, b.w)};
}

Vector4f laneMax(const Vector4f& a, const Vector4f& b)
{
    return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z), std::max(a.w, b.w)};
}

// Indexes from x, so it relies on the four floats lying next to each other in the order x, y, z,
// w.
float lane(const Vector4f& v, std::uint32_t a) { return (&v.x)[a]; }

// The lower face belongs to the box and the upper one does not, so a point on a face shared by two
// boxes counts in one of them. A NaN coordinate fails the comparisons and is outside.
bool insideHalfOpen(const float* p, const Vector4f& lo, const Vector4f& hi)
{
    return lo.x <= p[0] && p[0] < hi.x && lo.y <= p[1] && p[1] < hi.y && lo.z <= p[2] && p[2] < hi.z;
}

// The piece's window and pixels: from the raster in memory, or read as its
// tile.
HRESULT readRasterPiece(IRasterGrid* raster, std::uint32_t piece, RasterTileRect& rect,
                        CountedBuffer<RasterSample>& pixels)
{
    std::uint32_t width = 0, height = 0, tilesX = 0, tilesY = 0;
    RasterSample* all = nullptr;
    if (SUCCEEDED(raster->getSamples(&width, &height, &all))) {
        raster->getTileCounts(&tilesX, &tilesY);
        // The product is formed in 64 bits so that large tile counts cannot wrap and let a bad
        // piece number through.
        if (piece >= std::uint64_t(tilesX) * tilesY)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(raster->getTileRect(piece, &rect));
        // The copy below indexes the whole raster with these limits, and the unsigned subtractions
        // would wrap if an end lay before its start.
        if (rect.x1 < rect.x0 || rect.y1 < rect.y0 || rect.x1 > width || rect.y1 > height)
            return E_INVALIDARG;
        rect.sampleCount = (rect.x1 - rect.x0) * (rect.y1 - rect.y0);
        if (rect.sampleCount) {
            VM_RETURN_IF_FAILED(pixels.reallocate(rect.sampleCount));
            std::uint64_t at = 0;
            for (std::uint32_t i = rect.y0; i < rect.y1; ++i)
                for (std::uint32_t j = rect.x0; j < rect.x1; ++j)
                    pixels[at++] = all[std::uint64_t(i) * width + j];
        }
        return S_OK;
    }
    Holder<IRasterGridTile> tile;
    VM_RETURN_IF_FAILED(raster->readTile(piece, tile.put()));
    VM_RETURN_IF_FAILED(tile->getRect(&rect));
    // The order tests come first because the unsigned differences are only meaningful after them.
    // The area must equal the stated count, as the caller steps through the window and not through
    // the count.
    if (rect.x1 < rect.x0 || rect.y1 < rect.y0 ||
        std::uint64_t(rect.x1 - rect.x0) * (rect.y1 - rect.y0) != rect.sampleCount)
        return E_INVALIDARG;
    if (rect.sampleCount) {
        VM_RETURN_IF_FAILED(pixels.reallocate(rect.sampleCount));
        VM_RETURN_IF_FAILED(tile->copySamples(rect.sampleCount, pixels.data()));
    }
    return S_OK;
}

} // namespace

// Turns each pixel with a positive depth into a world point, a sample size and a weight, and hands
// them to visit. Pixels outside the half-open bounds or with zero weight are passed over, and the
// first failure from visit ends the piece.
HRESULT samplePhotoPiece(const DepthPieceSampling& s, IRasterGrid* raster, std::uint32_t camera, std::uint32_t piece,
                         DepthSampleVisit visit)
{
    RasterTileRect rect{};
    CountedBuffer<RasterSample> pixels;
    VM_RETURN_IF_FAILED(readRasterPiece(raster, piece, rect, pixels));
    const DepthSampleCamera* view = s.samples->getCamera(camera);
    // Used as four rows of four floats: the ray's change per column, its change per row, its
    // constant part, and the origin added after scaling by depth.
    const float* c = view->rows;
    const float W = float(raster->getWidth()), H = float(raster->getHeight());
    // Sum of the column and row steps, so g is the length of one diagonal pixel step at depth 1,
    // times the decimation. Multiplied by a depth it gives the pixel's footprint there.
    const float gx = c[0] + c[4], gy = c[1] + c[5], gz = c[2] + c[6];
    const float g = std::sqrt(gx * gx + gy * gy + gz * gz) * s.decimation;
    const float du = view->window[2] / W, dv = view->window[3] / H;
    std::uint64_t at = 0;
    for (std::uint32_t i = rect.y0; i < rect.y1; ++i) {
        for (std::uint32_t j = rect.x0; j < rect.x1; ++j, ++at) {
            const RasterSample& px = pixels[at];
            const float d = px.depth;
            // Written as a negation so that a NaN depth is skipped along with zero and negative
            // ones.
            if (!(d > 0))
                continue;
            // Half a pixel is added so that the ray goes through the pixel's centre.
            const float fj = float(j) + 0.5f, fi = float(i) + 0.5f;
            float p[4];
            for (int k = 0; k < 3; ++k)
                p[k] = (fj * c[k] + fi * c[4 + k] + c[8 + k]) * d + c[12 + k];
            if (!insideHalfOpen(p, s.boundsMin, s.boundsMax))
                continue;
            // The second byte of the value, clamped to 10..50, becomes tau in 0..1, and the third
            // byte scales the result in sixteenths. With bytes 30 and 16 and a grouping of 4, tau
            // is 0.5, the bracket is 0.25 * 4 + 1 = 2 and the last two factors cancel to 1, so m
            // is 2 * photoQuality * J.
            const std::uint32_t t = std::clamp<std::uint32_t>((px.value >> 8) & 0xFF, 10, 50);
            const float f = float((px.value >> 16) & 0xFF);
            const float J = d * g;
            const float tau = float(t - 10) / 40.0f;
            const float m = (tau * tau * s.grouping + 1.0f) * s.photoQuality * J * f * 0.0625f;
            // The size function gets the pixel's place in the camera's window, not in the raster,
            // so rasters of different resolution give matching positions. The minimal distance is
            // a floor under whatever it returns.
            const float size = std::max(
                s.sizeFunction(float(j) * du + view->window[0], float(i) * dv + view->window[1], m), s.minimalDistance);
            const float weight = regionPixelWeight(J, size);
            if (weight == 0.0f)
                continue;
            // The fourth lane carries the sample size on to cellKey, which picks the cell level
            // from it. Above level 0 a cell's edge z satisfies z <= 128 * size < 2z, so an edge
            // spans between 64 and 128 sample sizes.
            p[3] = 128.0f * size;
            VM_RETURN_IF_FAILED(visit(p, weight));
        }
    }
    return S_OK;
}

// The scan counterpart of samplePhotoPiece, with the same outputs and the same rule that a failing
// visit stops the piece. A block without points succeeds with no visits.
HRESULT sampleScanPiece(const DepthPieceSampling& s, ILaserScan* scan, std::uint32_t camera, std::uint32_t piece,
                        DepthSampleVisit visit)
{
    Holder<ILaserScanPointBlock> block;
    VM_RETURN_IF_FAILED(scan->readPointBlock(piece, block.put()));
    const std::uint32_t n = block->getPointCount();
    CountedBuffer<ScanPoint> points;
    float alpha = 0;
    if (n) {
        VM_RETURN_IF_FAILED(points.reallocate(n));
        VM_RETURN_IF_FAILED(block->copyPoints(n, points.data(), &alpha));
    }
    const float* c = s.samples->getCamera(camera)->rows;
    // Squared once here so that the distance test in the loop needs no square root.
    const float limit = s.laserMaximalDistance * s.laserMaximalDistance;
    for (std::uint32_t k = 0; k < n; ++k) {
        const ScanPoint& q = points[k];
        // Brings the first attribute from 0..255 to 0..1 before comparing. With a minimum of 0.5,
        // a value of 127 is dropped and 128 is kept.
        if (s.laserMinimalIntensity > float(q.attributes[0]) / 255.0f)
            continue;
        // The point is rotated but not yet moved by the camera's origin, so the length tested next
        // is the distance from the scanner. Adding the origin first would measure from the world's
        // zero.
        float o[3];
        for (int a = 0; a < 3; ++a)
            o[a] = q.x * c[a] + q.y * c[4 + a] + q.z * c[8 + a];
        if (o[0] * o[0] + o[1] * o[1] + o[2] * o[2] > limit)
            continue;
        float p[4] = {o[0] + c[12], o[1] + c[13], o[2] + c[14], 0.0f};
        if (!insideHalfOpen(p, s.boundsMin, s.boundsMax))
            continue;
        // The footprint grows in proportion to the point's z, with alpha from the block as the
        // factor. No window position is at hand for a scan point, so the size function is asked at
        // the fixed position 0.5, 0.5.
        const float S = alpha * q.z;
        const float fitted = s.sizeFunction(0.5f, 0.5f, S * s.decimation);
        // With the flag set, minimalDistance has no say and the laser minimum alone is the floor.
        // Otherwise the larger of the two holds.
        const float size = s.scanFloorIsLaserMinimum
                               ? std::max(fitted, s.laserMinimalSize)
                               : std::max(std::max(fitted, s.minimalDistance), s.laserMinimalSize);
        const float weight = regionPixelWeight(S, size);
        if (weight == 0.0f)
            continue;
        p[3] = 128.0f * size;
        VM_RETURN_IF_FAILED(visit(p, weight));
    }
    return S_OK;
}

namespace {

struct Sampler;

// The key of a cell holding (P, q); false when the level is undefined.
bool cellKey(const Sampler& s, const float (&p)[4], CellKey& key);

// One image to load together with the blocks it feeds, so that an image shared by several selected
// leaves is loaded once.
struct CameraEntry {
    std::uint32_t camera;
    std::uint32_t key;
    GrowableArray<std::uint64_t> blocks; // (first piece << 32) | block
};

// State of one partition run. Tasks keep a plain pointer to it, so it has to outlive the pool's
// work, and they only read it.
struct Sampler : DepthPieceSampling {
    float occupancy = 0.005f;
    std::uint32_t pointLimit = 5000000;
    std::uint32_t hardLimit = 6000000;
    // The cell grid: cells of level L have edge finestStep * 2^L and are laid out from centre.
    // These values must be final before the first call of cellKey, or equal positions would give
    // different keys.
    Vector4f centre{};
    float finestStep = 0;
    float baseCell = 0;
    IResidentImageLoader* loader = nullptr;
    IProgressReportCallback* progress = nullptr;

    CountedBuffer<WorkerRecord*> workers;
    GrowableArray<std::uint32_t> selected;
    // After the merge: every cell of worker 0 in leaf order, a run per leaf.
    GrowableArray<RegionCell*> cellOrder;
    // Indexed by leaf number. leafFirst and leafCount name a leaf's run in cellOrder, and
    // leafEstimate is the truncated sum of its cell weights.
    CountedBuffer<std::uint32_t> leafFirst, leafCount, leafEstimate;
    CountedBuffer<std::uint64_t> nodeCount;
    // An entry counts as seen when it equals the current stamp, so raising the stamp forgets all
    // marks at once without clearing the arrays.
    CountedBuffer<std::uint32_t> cameraStamp, blockStamp;
    CountedBuffer<float> cameraSum;
    std::uint32_t stamp = 1;

    ~Sampler()
    {
        // Entries may be null, either after a partly failed allocation or because the merge has
        // already freed the record. Deleting null does nothing.
        for (WorkerRecord* w : workers)
            delete w;
    }
};

// Snaps the position to the centre of its cell. With finestStep 1, centre 0 and p[3] = 5 the level
// is 2 and z is 4, so x = 9 gives (floor(2.25) + 0.5) * 4 = 10, the middle of 8..12.
bool cellKey(const Sampler& s, const float (&p)[4], CellKey& key)
{
    const std::int32_t level = regionCellLevel(p[3], s.finestStep);
    if (level < 0)
        return false;
    const float z = std::ldexp(s.finestStep, level);
    const float* c = &s.centre.x;
    for (int k = 0; k < 4; ++k)
        key.v[k] = (std::floor((p[k] - c[k]) / z) + 0.5f) * z + c[k];
    // Overflow in the scaling can give an infinite or NaN centre. A NaN key would not even equal
    // itself, so such samples get no key.
    return std::isfinite(key.v[0]) && std::isfinite(key.v[1]) && std::isfinite(key.v[2]) && std::isfinite(key.v[3]);
}

// Adds one sample to its cell and makes the cell on first use. A sample without a key is dropped
// and still counts as success.
HRESULT addSample(WorkerRecord& w, const Sampler& s, const float (&p)[4], std::uint32_t block, std::uint32_t camera,
                  float weight)
{
    CellKey key;
    if (!cellKey(s, p, key))
        return S_OK;
    const Vector4f point = lanes(p[0], p[1], p[2], p[3]);
    CellTable::Node* node = w.cells.find(key);
    if (node) {
        RegionCell& cell = node->value;
        // Looking at the head is enough because a block's pieces arrive one after another, so an
        // earlier entry of the same block is still the newest. Samples fed in mixed block order
        // would give several entries for one block.
        if (cell.head != kNone && w.weights[cell.head].block == block) {
            w.weights[cell.head].weight += weight;
        } else {
            VM_RETURN_IF_FAILED(w.weights.push({cell.head, block, camera, weight}));
            cell.head = std::uint32_t(w.weights.size() - 1);
        }
        cell.min = laneMin(cell.min, point);
        cell.max = laneMax(cell.max, point);
        return S_OK;
    }
    // The weight goes in first because the cell stores its index. A cell whose list has no entry
    // behind it would break the later walks.
    VM_RETURN_IF_FAILED(w.weights.push({kNone, block, camera, weight}));
    RegionCell cell{point, point, std::uint32_t(w.weights.size() - 1), 0.0f};
    return w.cells.insert(key, std::move(cell));
}

// The samples of one piece in the order its sampler gave them. The tasks
// only gather; the samples go into worker 0's cells on the calling thread,
// piece after piece in the order the pieces were handed out, so the cells,
// their weight lists and the rounding of the weight sums do not depend on
// which worker ran which piece or when it finished.
struct PieceSamples {
    struct Sample {
        float p[4];
        float weight;
    };
    std::uint32_t block = 0;
    std::uint32_t camera = 0;
    GrowableArray<Sample> samples;

    // Spells out the four floats since an array cannot be copied into the sample directly.
    HRESULT add(const float (&p)[4], float weight) { return samples.push(Sample{{p[0], p[1], p[2], p[3]}, weight}); }
};

// Runs samplePhotoPiece for one raster piece on a pool thread and stores the samples in its own
// PieceSamples. No two tasks share an output, so no lock is needed. The sampler and the output are
// plain pointers and must stay alive until the pool has been waited for.
class DepthPieceTask final : public ComObject<DepthPieceTask, IPoolTask> {
public:
    HRESULT init(Sampler* sampler, IRasterGrid* raster, PieceSamples* out, std::uint32_t piece)
    {
        sampler_ = sampler;
        raster_ = Holder<IRasterGrid>(raster);
        out_ = out;
        piece_ = piece;
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // The floating-point rounding mode belongs to a thread, so the scope opened by the calling
        // thread does not reach this one.
        RoundDownScope roundDown;
        return samplePhotoPiece(*sampler_, raster_.get(), out_->camera, piece_,
                                [&](const float(&p)[4], float weight) { return out_->add(p, weight); });
    }

private:
    Sampler* sampler_ = nullptr;
    Holder<IRasterGrid> raster_;
    PieceSamples* out_ = nullptr;
    std::uint32_t piece_ = 0;
};

// Same arrangement as DepthPieceTask, for a piece of a laser scan.
class ScanPieceTask final : public ComObject<ScanPieceTask, IPoolTask> {
public:
    HRESULT init(Sampler* sampler, ILaserScan* scan, PieceSamples* out, std::uint32_t piece)
    {
        sampler_ = sampler;
        scan_ = Holder<ILaserScan>(scan);
        out_ = out;
        piece_ = piece;
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        RoundDownScope roundDown;
        return sampleScanPiece(*sampler_, scan_.get(), out_->camera, piece_,
                               [&](const float(&p)[4], float weight) { return out_->add(p, weight); });
    }

private:
    Sampler* sampler_ = nullptr;
    Holder<ILaserScan> scan_;
    PieceSamples* out_ = nullptr;
    std::uint32_t piece_ = 0;
};

// Puts the gathered pieces into worker 0's cells in their order and frees
// them.
HRESULT addPieceSamples(Sampler& s, GrowableArray<PieceSamples*>& pieces)
{
    RoundDownScope roundDown;
    WorkerRecord& w0 = *s.workers[0];
    HRESULT hr = S_OK;
    for (PieceSamples*& piece : pieces) {
        for (std::uint64_t i = 0; i < piece->samples.size() && SUCCEEDED(hr); ++i) {
            const PieceSamples::Sample& sample = piece->samples[i];
            hr = addSample(w0, s, sample.p, piece->block, piece->camera, sample.weight);
        }
        delete piece;
        // The caller's cleanup deletes whatever the list still holds, so a freed piece must not
        // stay in it.
        piece = nullptr;
    }
    (void)pieces.setSize(0);
    return hr;
}

std::uint32_t saturated(std::uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : std::uint32_t(v); }

// One entry per camera of the selected leaves' blocks, in order of first
// use, each listing its blocks (first piece in the high word); entryOf maps
// a camera to its entry.
HRESULT listCameraEntries(Sampler& s, CountedBuffer<std::uint32_t>& entryOf, GrowableArray<CameraEntry*>& entries)
{
    IDepthSampleSource* ds = s.samples;
    const std::uint32_t cameraCount = ds->getCameraCount();
    for (std::uint32_t l : s.selected) {
        const DepthSampleLeaf* leaf = ds->getLeaf(l);
        for (std::uint32_t b = leaf->firstBlock; b < leaf->firstBlock + leaf->blockCount; ++b) {
            const DepthSampleBlock* block = ds->getBlock(b);
            const std::uint32_t camera = ds->getCameraOfKey(block->key);
            if (camera >= cameraCount)
                return E_INVALIDARG;
            if (entryOf[camera] == kNone) {
                CameraEntry* entry = new (std::nothrow) CameraEntry{camera, block->key, {}};
                if (!entry)
                    return E_OUTOFMEMORY;
                // Until the push succeeds the list does not own the entry, so it has to be freed
                // here.
                if (FAILED(entries.push(entry))) {
                    delete entry;
                    return E_OUTOFMEMORY;
                }
                entryOf[camera] = std::uint32_t(entries.size() - 1);
            }
            // With the first piece in the high word, sorting the plain numbers orders by piece and
            // then by block. First piece 3 and block 7 give 0x0000000300000007.
            VM_RETURN_IF_FAILED(entries[entryOf[camera]]->blocks.push((std::uint64_t(block->firstPiece) << 32) | b));
        }
    }
    return S_OK;
}

// Loads one image at a time, hands its pieces to the pool, waits for them and then adds their
// samples to worker 0's cells. The first error stops the loop, but tasks already submitted are
// waited for before their outputs are released.
HRESULT sampleRegionCells(Sampler& s)
{
    IDepthSampleSource* ds = s.samples;
    const std::uint32_t cameraCount = ds->getCameraCount();
    CountedBuffer<std::uint32_t> entryOf;
    if (cameraCount)
        VM_RETURN_IF_FAILED(entryOf.reallocateFilled(cameraCount, 0xFF));
    // Camera entries in order of creation; walked from the last created.
    GrowableArray<CameraEntry*> entries;
    struct Owned {
        GrowableArray<CameraEntry*>& e;
        ~Owned()
        {
            for (CameraEntry* c : e)
                delete c;
        }
    } owned{entries};
    VM_RETURN_IF_FAILED(listCameraEntries(s, entryOf, entries));
    Holder<IWorkerPool> pool;
    VM_RETURN_IF_FAILED(createWorkerPool(pool.put(), 0xFFFFFFFFull, std::uint32_t(s.workers.size()), s.progress));
    HRESULT hr = S_OK;
    const std::uint64_t n = entries.size();
    // One camera's pieces are gathered at a time, which bounds the samples
    // held to those of one image.
    GrowableArray<PieceSamples*> pieces;
    struct OwnedPieces {
        GrowableArray<PieceSamples*>& p;
        ~OwnedPieces()
        {
            for (PieceSamples* piece : p)
                delete piece;
        }
    } ownedPieces{pieces};
    for (std::uint64_t e = n; e-- > 0 && SUCCEEDED(hr);) {
        CameraEntry& entry = *entries[e];
        Holder<IUnknown> object;
        hr = s.loader->load(entry.key, object.put());
        if (FAILED(hr))
            break;
        Holder<IRasterGrid> raster;
        Holder<ILaserScan> scan;
        // An image is treated as a raster if it offers that interface and otherwise as a scan.
        // After this test exactly one of the two holders is set, which the choice of task below
        // depends on.
        if (!object || (FAILED(object->QueryInterface(iidOf<IRasterGrid>(), reinterpret_cast<void**>(raster.put()))) &&
                        FAILED(object->QueryInterface(iidOf<ILaserScan>(), reinterpret_cast<void**>(scan.put()))))) {
            hr = E_NOTIMPL;
            break;
        }
        // Puts the blocks in the order of their pieces. The order also fixes how samples reach the
        // cells, and with it the rounding of the sums.
        std::sort(entry.blocks.begin(), entry.blocks.end());
        for (std::uint64_t ref : entry.blocks) {
            // Keeps the low word, which is the block number.
            const std::uint32_t b = std::uint32_t(ref);
            const DepthSampleBlock* block = ds->getBlock(b);
            for (std::uint32_t k = 0; k < block->pieceCount && SUCCEEDED(hr); ++k) {
                // Asks for the same amount that Submit is given below, so submission holds back
                // while the budget is used up.
                hr = pool->WaitForBudget(1);
                Holder<IPoolTask> task;
                const std::uint32_t piece = ds->getPieceId(block->firstPiece + k);
                PieceSamples* out = nullptr;
                if (SUCCEEDED(hr)) {
                    out = new (std::nothrow) PieceSamples;
                    // The output is put in the list before its task exists, so that the list frees
                    // it if a later step fails. If the push itself fails, it is still owned here.
                    hr = out ? pieces.push(out) : E_OUTOFMEMORY;
                    if (FAILED(hr)) {
                        delete out;
                        out = nullptr;
                    } else {
                        out->block = b;
                        out->camera = entry.camera;
                    }
                }
                if (SUCCEEDED(hr) && raster)
                    hr = createObject<IPoolTask, DepthPieceTask>(task.put(), &s, raster.get(), out, piece);
                else if (SUCCEEDED(hr))
                    hr = createObject<IPoolTask, ScanPieceTask>(task.put(), &s, scan.get(), out, piece);
                if (SUCCEEDED(hr))
                    hr = pool->Submit(1, task.get());
            }
            if (FAILED(hr))
                break;
        }
        // Must come before the samples are read or freed, because tasks write to them until it
        // returns. It runs after a failed submission too, and the earlier error is the one kept.
        const HRESULT waited = pool->WaitAll();
        if (SUCCEEDED(hr))
            hr = waited;
        if (SUCCEEDED(hr))
            hr = addPieceSamples(s, pieces);
        if (SUCCEEDED(hr) && s.progress)
            hr = s.progress->ReportProgress(std::uint32_t(n - 1 - e), std::uint32_t(n));
    }
    const HRESULT waited = pool->WaitAll();
    pool = nullptr;
    return FAILED(hr) ? hr : waited;
}

// Folds the other workers' cells into worker 0, then reduces each cell to one position and one
// weight and lists it in cellOrder.
HRESULT mergeRegionCells(Sampler& s)
{
    WorkerRecord& w0 = *s.workers[0];
    for (std::uint64_t k = 1; k < s.workers.size(); ++k) {
        WorkerRecord& w = *s.workers[k];
        CellTable::Iterator it;
        for (w.cells.begin(it); it.node; w.cells.next(it)) {
            RegionCell& cell = it.node->value;
            // The middle of the bounds stands for the cell's samples and is keyed afresh, so a
            // cell can land under another key than it had in its own table.
            const float p[4] = {(cell.min.x + cell.max.x) / 2, (cell.min.y + cell.max.y) / 2,
                                (cell.min.z + cell.max.z) / 2, (cell.min.w + cell.max.w) / 2};
            CellKey key;
            if (!cellKey(s, p, key))
                continue;
            CellTable::Node* target = w0.cells.find(key);
            if (!target) {
                RegionCell copy{cell.min, cell.max, kNone, 0.0f};
                VM_RETURN_IF_FAILED(w0.cells.insert(key, std::move(copy), &target));
            } else {
                target->value.min = laneMin(target->value.min, cell.min);
                target->value.max = laneMax(target->value.max, cell.max);
            }
            for (std::uint32_t r = cell.head; r != kNone; r = w.weights[r].next) {
                // List links are indices into the old worker's array, so each entry is copied and
                // linked anew at the front of the target's list.
                BlockWeight moved = w.weights[r];
                moved.next = target->value.head;
                VM_RETURN_IF_FAILED(w0.weights.push(moved));
                target->value.head = std::uint32_t(w0.weights.size() - 1);
            }
        }
        delete s.workers[k];
        s.workers[k] = nullptr;
    }
    CellTable::Iterator it;
    for (w0.cells.begin(it); it.node; w0.cells.next(it)) {
        RegionCell& cell = it.node->value;
        // From here on min is the cell's position, and the later steps read it as a point. The
        // midpoint needs both bounds, so the merging has to be finished first.
        cell.min = {(cell.min.x + cell.max.x) / 2, (cell.min.y + cell.max.y) / 2, (cell.min.z + cell.max.z) / 2,
                    (cell.min.w + cell.max.w) / 2};
        // A fresh stamp per cell makes the camera sums start from zero without clearing them.
        ++s.stamp;
        float best = 0;
        for (std::uint32_t r = cell.head; r != kNone; r = w0.weights[r].next) {
            const BlockWeight& bw = w0.weights[r];
            if (s.cameraStamp[bw.camera] != s.stamp) {
                s.cameraStamp[bw.camera] = s.stamp;
                s.cameraSum[bw.camera] = 0;
            }
            s.cameraSum[bw.camera] += bw.weight;
            // Takes the strongest camera rather than the total, so overlapping images of one
            // surface do not multiply the estimate. Weights of 0.5 and 0.25 from one camera and
            // 0.6 from another give 0.75. Weights are positive, so the running maximum ends at the
            // largest final sum.
            best = std::max(best, s.cameraSum[bw.camera]);
        }
        cell.weight = best;
        // Stores a pointer into worker 0's table, so no cell may be added or removed afterwards.
        VM_RETURN_IF_FAILED(s.cellOrder.push(&cell));
    }
    // The per-camera stamps now hold the last cell's stamp; the part lists
    // start with a fresh one, or the first part would take that cell's
    // cameras as seen.
    ++s.stamp;
    return S_OK;
}

// Sorts the cells into the leaves along the tree (first child below the
// split value) and sets every leaf's estimate.
HRESULT distributeRegionCells(Sampler& s)
{
    IDepthSampleSource* ds = s.samples;
    struct Range {
        std::int32_t node;
        std::uint64_t first, count;
    };
    GrowableArray<Range> stack;
    VM_RETURN_IF_FAILED(stack.push({ds->getRoot(), 0, s.cellOrder.size()}));
    while (stack.size()) {
        const Range r = stack[stack.size() - 1];
        stack.setSize(stack.size() - 1);
        RegionCell** first = s.cellOrder.data() + r.first;
        if (r.node < 0) {
            // Negative references are leaves in complement form: -1 is leaf 0 and -3 is leaf 2.
            const std::uint32_t leaf = std::uint32_t(~r.node);
            s.leafFirst[leaf] = std::uint32_t(r.first);
            s.leafCount[leaf] = std::uint32_t(r.count);
            double sum = 0;
            float fsum = 0;
            for (std::uint64_t i = 0; i < r.count; ++i)
                fsum += first[i]->weight;
            // Fractions are cut off, so weights adding up to 13.3 count as 13, and a sum beyond 32
            // bits is held at the maximum.
            sum = std::trunc(double(fsum));
            s.leafEstimate[leaf] = sum >= 4294967295.0 ? 0xFFFFFFFFu : std::uint32_t(sum);
            continue;
        }
        const DepthSampleNode* node = ds->getNode(std::uint32_t(r.node));
        const std::uint32_t a = node->axis;
        const float v = node->split;
        // The stable form keeps the cells of a leaf in table order, which in turn decides the
        // order of the blocks in a part. A cell exactly on the split value goes to the second
        // child.
        RegionCell** middle = std::stable_partition(first, first + r.count,
                                                    [&](RegionCell* c) { return lane(c->min, a) < v; });
        const std::uint64_t below = std::uint64_t(middle - first);
        VM_RETURN_IF_FAILED(stack.push({node->second, r.first + below, r.count - below}));
        VM_RETURN_IF_FAILED(stack.push({node->first, r.first, below}));
    }
    return S_OK;
}

// Reads either kind of child reference; leafEstimate must be set by distributeRegionCells
// beforehand.
std::uint64_t childCount(const Sampler& s, std::int32_t child)
{
    return child < 0 ? s.leafEstimate[std::uint32_t(~child)] : s.nodeCount[std::uint32_t(child)];
}

void countRegionNodes(Sampler& s)
{
    IDepthSampleSource* ds = s.samples;
    // Runs from the last node to the first, so it needs children to have higher numbers than their
    // parent. A child visited later would still read as zero.
    for (std::uint32_t i = ds->getNodeCount(); i-- > 0;) {
        const DepthSampleNode* node = ds->getNode(i);
        // The cap keeps the count within the 32 bits to which partitionRegion narrows it.
        s.nodeCount[i] = std::min<std::uint64_t>(childCount(s, node->first) + childCount(s, node->second),
                                                 0xFFFFFFFFull);
    }
}

// Sums the cell weights inside the box widened by a margin on all sides. n serves to choose that
// margin and is not itself part of the result.
std::uint32_t estimatePointsInBox(const Sampler& s, const Vector4f& boxMin, const Vector4f& boxMax, std::uint32_t n)
{
    const float v = regionEstimateMargin(boxMin, boxMax, n, s.occupancy, s.baseCell);
    const Vector4f lo{boxMin.x - v, boxMin.y - v, boxMin.z - v, boxMin.w};
    const Vector4f hi{boxMax.x + v, boxMax.y + v, boxMax.z + v, boxMax.w};
    IDepthSampleSource* ds = s.samples;
    std::uint64_t total = 0;
    GrowableArray<std::int32_t> stack;
    if (FAILED(stack.push(ds->getRoot())))
        return 0;
    while (stack.size()) {
        const std::int32_t r = stack[stack.size() - 1];
        stack.setSize(stack.size() - 1);
        if (r >= 0) {
            const DepthSampleNode* node = ds->getNode(std::uint32_t(r));
            // Both children are visited when the widened box reaches across the split.
            if (node->split < lane(hi, node->axis) && FAILED(stack.push(node->second)))
                return 0;
            if (node->split > lane(lo, node->axis) && FAILED(stack.push(node->first)))
                return 0;
            continue;
        }
        const std::uint32_t l = std::uint32_t(~r);
        const DepthSampleLeaf* leaf = ds->getLeaf(l);
        // A leaf wholly inside the widened box contributes its stored estimate, which saves
        // walking its cells.
        if (lo.x <= leaf->boxMin.x && lo.y <= leaf->boxMin.y && lo.z <= leaf->boxMin.z && leaf->boxMax.x <= hi.x &&
            leaf->boxMax.y <= hi.y && leaf->boxMax.z <= hi.z) {
            total += s.leafEstimate[l];
            continue;
        }
        float sum = 0;
        for (std::uint32_t k = 0; k < s.leafCount[l]; ++k) {
            const RegionCell* c = s.cellOrder[s.leafFirst[l] + k];
            // Passes the position as an array of floats, which works because the merge has left
            // the position in min.
            if (insideHalfOpen(&c->min.x, lo, hi))
                sum += c->weight;
        }
        total += std::uint64_t(std::trunc(double(sum)));
    }
    return saturated(total);
}

// References in root and splits share one coding: zero or more is a split index, and a negative
// value is the complement of a part index.
struct PartitionOutput {
    GrowableArray<RegionPart> parts;
    GrowableArray<RegionSplit> splits;
    GrowableArray<std::uint32_t> imageKeys;
    GrowableArray<std::uint32_t> blocks;
    std::int32_t root = -1;
};

// Where a tree reference goes: the root, or a child slot of a split.
struct Slot {
    std::uint32_t split; // kNone: the root
    std::uint32_t second;
};

void writeSlot(PartitionOutput& out, const Slot& slot, std::int32_t value)
{
    if (slot.split == kNone)
        out.root = value;
    else if (slot.second)
        out.splits[slot.split].second = value;
    else
        out.splits[slot.split].first = value;
}

// Appends the blocks of the cells of the leaves under `index` (each once)
// and the image keys of their cameras (each once).
HRESULT collectPartLists(Sampler& s, std::int32_t index, PartitionOutput& out, RegionPart& part)
{
    IDepthSampleSource* ds = s.samples;
    const WorkerRecord& w0 = *s.workers[0];
    const std::uint64_t keys0 = out.imageKeys.size(), blocks0 = out.blocks.size();
    GrowableArray<std::int32_t> stack;
    VM_RETURN_IF_FAILED(stack.push(index));
    while (stack.size()) {
        const std::int32_t r = stack[stack.size() - 1];
        stack.setSize(stack.size() - 1);
        if (r >= 0) {
            const DepthSampleNode* node = ds->getNode(std::uint32_t(r));
            VM_RETURN_IF_FAILED(stack.push(node->second));
            VM_RETURN_IF_FAILED(stack.push(node->first));
            continue;
        }
        const std::uint32_t leaf = std::uint32_t(~r);
        for (std::uint32_t k = 0; k < s.leafCount[leaf]; ++k) {
            const RegionCell* cell = s.cellOrder[s.leafFirst[leaf] + k];
            for (std::uint32_t b = cell->head; b != kNone; b = w0.weights[b].next) {
                const BlockWeight& bw = w0.weights[b];
                // A block that was seen has already had its camera recorded, so skipping it loses
                // no image key. Several blocks may share a camera, hence the second test.
                if (s.blockStamp[bw.block] == s.stamp)
                    continue;
                s.blockStamp[bw.block] = s.stamp;
                VM_RETURN_IF_FAILED(out.blocks.push(bw.block));
                if (s.cameraStamp[bw.camera] == s.stamp)
                    continue;
                s.cameraStamp[bw.camera] = s.stamp;
                VM_RETURN_IF_FAILED(out.imageKeys.push(ds->getCamera(bw.camera)->key));
            }
        }
    }
    part.cameraCount = std::uint32_t(out.imageKeys.size() - keys0);
    part.blockCount = std::uint32_t(out.blocks.size() - blocks0);
    // Clears the marks for the next part, as the same block or camera may be listed again there.
    ++s.stamp;
    return S_OK;
}

HRESULT makePart(Sampler& s, std::int32_t index, const Vector4f& boxMin, const Vector4f& boxMax, std::uint32_t estimate,
                 const Slot& slot, PartitionOutput& out)
{
    // Part numbers are stored as the complement of a signed 32-bit value, so they must fit in 31
    // bits.
    if (out.parts.size() >= 0x7FFFFFFFull)
        return E_OUTOFMEMORY;
    // The part is pushed last, so the current size is already its index: part 0 is written as -1,
    // part 2 as -3.
    writeSlot(out, slot, ~std::int32_t(out.parts.size()));
    RegionPart part{};
    part.boxMin = boxMin;
    part.boxMax = boxMax;
    part.estimatedPoints = estimate;
    part.firstImageKey = std::uint32_t(out.imageKeys.size());
    part.firstBlock = std::uint32_t(out.blocks.size());
    VM_RETURN_IF_FAILED(collectPartLists(s, index, out, part));
    return out.parts.push(part);
}

// Walks the tree from the root, narrowing the box at each split, and ends a branch either at a
// leaf or where the estimate is small enough. The first child is popped first, so parts are
// numbered in that order.
HRESULT partitionRegion(Sampler& s, const Vector4f& boundsMin, const Vector4f& boundsMax, PartitionOutput& out)
{
    IDepthSampleSource* ds = s.samples;
    struct Frame {
        std::int32_t index;
        Vector4f min, max;
        Slot slot;
    };
    GrowableArray<Frame> stack;
    VM_RETURN_IF_FAILED(stack.push({ds->getRoot(), boundsMin, boundsMax, {kNone, 0}}));
    while (stack.size()) {
        const Frame f = stack[stack.size() - 1];
        stack.setSize(stack.size() - 1);
        if (f.index < 0) {
            // A leaf cannot be cut further, so it becomes a part whatever its estimate is.
            const std::uint32_t a = estimatePointsInBox(s, f.min, f.max, s.leafEstimate[std::uint32_t(~f.index)]);
            VM_RETURN_IF_FAILED(makePart(s, f.index, f.min, f.max, a, f.slot, out));
            continue;
        }
        const DepthSampleNode* node = ds->getNode(std::uint32_t(f.index));
        // The subtree total is cheap and is tried first. Above the hard limit it forces a split at
        // once, and below it the count is refined to the box.
        std::uint32_t a = std::uint32_t(s.nodeCount[std::uint32_t(f.index)]);
        if (a <= s.hardLimit)
            a = estimatePointsInBox(s, f.min, f.max, a);
        bool split = a > s.hardLimit;
        if (!split && a > s.pointLimit) {
            // Between the two limits a split is made unless it would be lopsided. Child counts of
            // 1 and 4.5 million give 0.18 and stay one part, while 2 and 3.5 million give 0.36 and
            // are split. The negated test also splits when both counts are zero, where the ratio
            // is NaN.
            const float c = float(childCount(s, node->first)), e = float(childCount(s, node->second));
            split = !(std::min(c, e) / (c + e) < 0.25f);
        }
        if (!split) {
            VM_RETURN_IF_FAILED(makePart(s, f.index, f.min, f.max, a, f.slot, out));
            continue;
        }
        const std::uint32_t x = node->axis;
        const float v = node->split;
        // A split is recorded only where the plane passes strictly through the box, as otherwise
        // one side would be empty. In the other cases the walk goes on in the child that holds the
        // box, with the same box and slot, so the node leaves no trace in the output.
        if (lane(f.min, x) < v && v < lane(f.max, x)) {
            if (out.splits.size() >= 0x7FFFFFFFull)
                return E_OUTOFMEMORY;
            const std::uint32_t index = std::uint32_t(out.splits.size());
            VM_RETURN_IF_FAILED(out.splits.push({x, v, 0, 0}));
            writeSlot(out, f.slot, std::int32_t(index));
            // Both halves keep the parent's box except for the one face that moves to the split
            // value.
            Frame first{node->first, f.min, f.max, {index, 0}};
            (&first.max.x)[x] = v;
            Frame second{node->second, f.min, f.max, {index, 1}};
            (&second.min.x)[x] = v;
            VM_RETURN_IF_FAILED(stack.push(second));
            VM_RETURN_IF_FAILED(stack.push(first));
        } else if (v >= lane(f.max, x)) {
            VM_RETURN_IF_FAILED(stack.push({node->first, f.min, f.max, f.slot}));
        } else {
            VM_RETURN_IF_FAILED(stack.push({node->second, f.min, f.max, f.slot}));
        }
    }
    return S_OK;
}

// An empty list releases the target instead of assigning from it.
template <class T>
HRESULT copyOut(const GrowableArray<T>& from, CountedBuffer<T>& to)
{
    if (from.size() == 0) {
        to.free();
        return S_OK;
    }
    return to.assign(from.data(), from.size());
}

std::uint32_t maximalThreadCount() { return static_cast<std::uint32_t>(ParallelTeam::ofThisThread().size()); }

// Returns S_FALSE when no leaf overlaps the bounds, which the caller turns into an empty result.
// The union box it fills becomes the root box of the partition.
HRESULT runPartition(Sampler& s, PartitionOutput& out, Vector4f& unionMin, Vector4f& unionMax)
{
    IDepthSampleSource* ds = s.samples;
    // Leaves that overlap the bounds strictly.
    for (std::uint32_t l = 0; l < ds->getLeafCount(); ++l) {
        const DepthSampleLeaf* leaf = ds->getLeaf(l);
        if (leaf->boxMin.x < s.boundsMax.x && s.boundsMin.x < leaf->boxMax.x && leaf->boxMin.y < s.boundsMax.y &&
            s.boundsMin.y < leaf->boxMax.y && leaf->boxMin.z < s.boundsMax.z && s.boundsMin.z < leaf->boxMax.z)
            VM_RETURN_IF_FAILED(s.selected.push(l));
    }
    if (s.selected.size() == 0)
        return S_FALSE;

    // Covers the calling thread for the rest of the run, so that grid, sums and estimates are
    // computed in the same mode as the tasks' samples.
    RoundDownScope roundDown;
    // Starts inside out, so that the first leaf replaces both corners.
    unionMin = {1e38f, 1e38f, 1e38f, 1e38f};
    unionMax = {-1e38f, -1e38f, -1e38f, -1e38f};
    std::uint64_t e = 0;
    for (std::uint32_t l : s.selected) {
        const DepthSampleLeaf* leaf = ds->getLeaf(l);
        unionMin = laneMin(unionMin, laneMax(leaf->boxMin, s.boundsMin));
        unionMax = laneMax(unionMax, laneMin(leaf->boxMax, s.boundsMax));
        // Adds four times the leaf's average sample count per block, in whole numbers; a leaf
        // without blocks is left out to avoid dividing by zero.
        if (leaf->blockCount)
            e += (4ull * leaf->sampleCount) / leaf->blockCount;
    }

    if (s.progress)
        s.progress->BeginStage(kRegionSamplingStage, 0.8f);
    HRESULT hr = S_OK;
    {
        s.centre = {(unionMin.x + unionMax.x) / 2, (unionMin.y + unionMax.y) / 2, (unionMin.z + unionMax.z) / 2,
                    (unionMin.w + unionMax.w) / 2};
        // The small addend keeps a flat box from having zero volume.
        const float volume = (unionMax.x - unionMin.x + 0.0001f) * (unionMax.y - unionMin.y + 0.0001f) *
                             (unionMax.z - unionMin.z + 0.0001f);
        const double cells = std::trunc(double(e) / double(s.decimation * s.decimation) * s.occupancy / 256.0);
        const float m = float(std::max(cells, 128.0));
        // The edge of a cube when the volume is shared among m cells, with the low 16 bits
        // cleared. That leaves seven explicit mantissa bits and rounds towards zero, so 1.2345
        // becomes 1.234375.
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(std::pow(volume / m, 0.333333f)) & 0xFFFF0000u;
        s.baseCell = std::bit_cast<float>(bits);
        // Has to be positive, since regionCellLevel divides by it; the negated test below also
        // turns away NaN.
        s.finestStep = std::max(s.sizeFunction(0.5f, 0.5f, unionMin.w), s.minimalDistance) * s.decimation;
        if (!(s.finestStep > 0))
            hr = E_INVALIDARG;
    }
    const std::uint32_t threads = maximalThreadCount();
    if (SUCCEEDED(hr) && threads == 0)
        hr = E_INVALIDARG;
    if (SUCCEEDED(hr)) {
        // Null entries first, so that the destructor can run after any allocation in the loop
        // fails.
        hr = s.workers.reallocateFilled(threads, 0);
        for (std::uint32_t k = 0; k < threads && SUCCEEDED(hr); ++k) {
            s.workers[k] = new (std::nothrow) WorkerRecord();
            if (!s.workers[k])
                hr = E_OUTOFMEMORY;
        }
    }
    const std::uint32_t leaves = ds->getLeafCount(), nodes = ds->getNodeCount(), cameras = ds->getCameraCount(),
                        blocks = ds->getBlockCount();
    // The stamp arrays start at 0 and the stamp at 1, so nothing counts as seen at the start.
    if (SUCCEEDED(hr)) {
        hr = s.leafFirst.reallocateFilled(leaves, 0);
        if (SUCCEEDED(hr))
            hr = s.leafCount.reallocateFilled(leaves, 0);
        if (SUCCEEDED(hr))
            hr = s.leafEstimate.reallocateFilled(leaves, 0);
        if (SUCCEEDED(hr) && nodes)
            hr = s.nodeCount.reallocateFilled(nodes, 0);
        if (SUCCEEDED(hr) && cameras)
            hr = s.cameraStamp.reallocateFilled(cameras, 0);
        if (SUCCEEDED(hr) && cameras)
            hr = s.cameraSum.reallocateFilled(cameras, 0);
        if (SUCCEEDED(hr) && blocks)
            hr = s.blockStamp.reallocateFilled(blocks, 0);
        s.stamp = 1;
    }
    if (SUCCEEDED(hr))
        hr = sampleRegionCells(s);
    if (s.progress)
        s.progress->EndStage(hr, nullptr);
    if (FAILED(hr))
        return hr;

    if (s.progress)
        s.progress->BeginStage(kRegionSplittingStage, 0.2f);
    hr = mergeRegionCells(s);
    if (SUCCEEDED(hr))
        hr = distributeRegionCells(s);
    if (SUCCEEDED(hr)) {
        // Needs the leaf estimates from the step before, and partitionRegion needs the node counts
        // from this one.
        countRegionNodes(s);
        hr = partitionRegion(s, unionMin, unionMax, out);
    }
    if (s.progress)
        s.progress->EndStage(hr, nullptr);
    return hr;
}

} // namespace

float regionPixelWeight(float footprint, float size)
{
    if (!(std::isfinite(size) && size > 0))
        return 0.0f;
    const float r = footprint / size;
    const float weight = r * r;
    return std::isfinite(weight) && weight > 0 ? weight : 0.0f;
}

// Floor of the base-2 logarithm of q / finestStep: q = 13 with a step of 2 gives 6 and so level 2.
// Ratios below 1 share level 0 with ratios from 1 up to 2. Negative, NaN or huge ratios give -1,
// and the upper bound keeps the conversion to 64 bits in range.
std::int32_t regionCellLevel(float q, float finestStep)
{
    const double ratio = std::floor(double(q) / double(finestStep));
    if (!(ratio >= 0 && ratio < 9.2e18))
        return -1;
    const std::uint64_t n = std::uint64_t(ratio);
    return n == 0 ? 0 : std::int32_t(63 - std::countl_zero(n));
}

// Halves baseCell until it fits below both a quarter of the box's shortest side and w, the edge of
// a cube holding one cell's share of the volume. With baseCell 1 and a smaller value of 0.1,
// log2(10) + 1 is cut to 4 and the margin is 1/16.
float regionEstimateMargin(const Vector4f& boxMin, const Vector4f& boxMax, std::uint32_t n, float occupancy,
                           float baseCell)
{
    const float dx = boxMax.x - boxMin.x, dy = boxMax.y - boxMin.y, dz = boxMax.z - boxMin.z;
    const double g = std::trunc(double(n) * double(occupancy) / 1.5);
    const float w = std::pow((dx + 0.0001f) * (dy + 0.0001f) * (dz + 0.0001f) / float(std::max(g, 1.0)), 0.333333f);
    const float smallest = std::min(0.25f * std::min(dx, std::min(dy, dz)), w);
    // A flat or inverted box gets no margin, which also keeps the division and logarithm below
    // defined.
    if (!(smallest > 0))
        return 0.0f;
    const double k = std::trunc(std::log(double(baseCell / smallest)) / std::log(2.0) + 1.0);
    // The cap keeps the conversion to int in range.
    const int level = k > 0 ? int(std::min(k, 126.0)) : 0;
    return std::min(std::ldexp(baseCell, -level), baseCell / 4);
}

HRESULT buildRegionPartition(const Vector4f* regionBox, const MvsGeometryParams& params,
                             IDepthSampleSource* depthSamples, IResidentImageLoader* loader,
                             IProgressReportCallback* progress, RegionPartitionData& out)
{
    if (!depthSamples || !loader)
        return E_INVALIDARG;
    Sampler s;
    s.sizeFunction = SampleSizeFunction{params.detailMode, params.detailAdaptationStart, params.detailAdaptationScale};
    // At least 1, so that later divisions by its square are defined and samples are not made
    // finer.
    s.decimation = std::max(params.decimationFactor, 1.0f);
    s.minimalDistance = params.minimalSampleDistance;
    s.photoQuality = params.photoDepthmapQuality;
    s.grouping = params.groupingFactorOfLowTexturedAreas;
    s.occupancy = params.occupancyFactor;
    s.laserMinimalSize = params.laserScanMinSamplingDistance;
    s.laserMaximalDistance = params.laserScanMaxSampleDistance;
    s.laserMinimalIntensity = params.laserScanMinIntensity;
    s.pointLimit = params.maxVertexCount;
    // About a fifth above the wanted count, held within 32 bits; 5,000,000 gives 6,000,000.
    // partitionRegion accepts uneven nodes between the two limits.
    s.hardLimit = std::uint32_t(std::min(1.2 * double(params.maxVertexCount), 4294967295.0));
    s.samples = depthSamples;
    s.loader = loader;
    s.progress = progress;

    // Region bounds: the union of the leaves that meet the box, cut by it.
    Vector4f u0{0, 0, 0, 0}, u1{0, 0, 0, 0};
    bool any = false;
    for (std::uint32_t l = 0; l < depthSamples->getLeafCount(); ++l) {
        const DepthSampleLeaf* leaf = depthSamples->getLeaf(l);
        // Leaves that merely touch the box are left out. If none remains, the bounds still lie
        // within the box, so runPartition selects nothing either.
        if (regionBox &&
            (leaf->boxMax.x <= regionBox[0].x || regionBox[1].x <= leaf->boxMin.x || leaf->boxMax.y <= regionBox[0].y ||
             regionBox[1].y <= leaf->boxMin.y || leaf->boxMax.z <= regionBox[0].z || regionBox[1].z <= leaf->boxMin.z))
            continue;
        u0 = any ? laneMin(u0, leaf->boxMin) : leaf->boxMin;
        u1 = any ? laneMax(u1, leaf->boxMax) : leaf->boxMax;
        any = true;
    }
    s.boundsMin = u0;
    s.boundsMax = u1;
    if (regionBox) {
        s.boundsMin = laneMax(regionBox[0], u0);
        s.boundsMax = laneMin(regionBox[1], u1);
        // The w lanes come from the leaves and not from the caller's box, because runPartition
        // derives the finest step from the lower one.
        s.boundsMin.w = u0.w;
        s.boundsMax.w = u1.w;
    }

    if (progress)
        progress->BeginStage(kRegionPartitionStage, 1.0f);
    PartitionOutput result;
    Vector4f unionMin{}, unionMax{};
    HRESULT hr = runPartition(s, result, unionMin, unionMax);
    // S_FALSE also passes SUCCEEDED, so it has to be tested first.
    if (hr == S_FALSE) {
        hr = S_OK;
        out = RegionPartitionData{};
    } else if (SUCCEEDED(hr)) {
        // Filled on the side and moved at the end, so a failed copy leaves the caller's data as it
        // was.
        RegionPartitionData data;
        hr = copyOut(result.parts, data.parts);
        if (SUCCEEDED(hr))
            hr = copyOut(result.splits, data.splits);
        if (SUCCEEDED(hr))
            hr = copyOut(result.imageKeys, data.imageKeys);
        if (SUCCEEDED(hr))
            hr = copyOut(result.blocks, data.blocks);
        data.root = result.root;
        data.gridOrigin = s.centre;
        data.baseCellSize = {s.baseCell, s.baseCell, s.baseCell, s.baseCell};
        if (SUCCEEDED(hr))
            out = std::move(data);
    }
    if (progress)
        progress->EndStage(hr, nullptr);
    return hr;
}

// Clears the result pointer before any work, so a failing build leaves it null, and then hands the
// finished data over by move.
HRESULT createRegionStructure(IRegionStructure** out, const Vector4f* regionBox, const MvsGeometryParams& params,
                              IDepthSampleSource* depthSamples, IResidentImageLoader* loader,
                              IProgressReportCallback* progress)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    RegionPartitionData data;
    VM_RETURN_IF_FAILED(buildRegionPartition(regionBox, params, depthSamples, loader, progress, data));
    return createRegionStructureFromData(out, std::move(data));
}

} // namespace vm
