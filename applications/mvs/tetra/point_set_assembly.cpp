// Built with -frounding-math: grid and level indices are floors under the
// caller's round-down mode.
#include "applications/mvs/tetra/point_set_assembly.h"

#include "applications/core/math/round_down_scope.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vm {

namespace {

// Serves as the end mark of a camera's chunk list, as the mark of a sample no camera has seen yet,
// and as the bound that 32-bit indices must stay below.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// More grid sites than this over one box means a broken grid.
constexpr std::uint64_t kMaxSitesPerBox = std::uint64_t(1) << 31;

// Reads the vector as an array of consecutive floats, so index 3 is w. An axis taken from outside
// data must be checked before it gets here.
float lane(const Vector4f& v, int a) { return (&v.x)[a]; }
float& lane(Vector4f& v, int a) { return (&v.x)[a]; }

// Fails rather than wraps when the floor would leave the range of plus or minus 2^30. The
// difference of two such indices therefore stays small enough for the 64-bit products in
// addGridSites.
bool floorIndex(double v, std::int64_t* out)
{
    std::int32_t i;
    if (!floorToInt32(v, -(1 << 30), 1 << 30, &i))
        return false;
    *out = i;
    return true;
}

// The comparison is negated so that a NaN coordinate counts as outside. The upper faces are
// excluded, so a point on a face shared by two adjoining boxes belongs to one of them only.
bool insideHalfOpen(const float* p, const Vector4f& lo, const Vector4f& hi)
{
    for (int a = 0; a < 3; ++a)
        if (!(p[a] >= lane(lo, a) && p[a] < lane(hi, a)))
            return false;
    return true;
}

// Boxes that merely touch at a face do not overlap here.
bool overlapsStrictly(const Vector4f& aMin, const Vector4f& aMax, const Vector4f& bMin, const Vector4f& bMax)
{
    for (int a = 0; a < 3; ++a)
        if (!(lane(aMin, a) < lane(bMax, a) && lane(aMax, a) > lane(bMin, a)))
            return false;
    return true;
}

// Gives 0 for both 0 and 1; 6 gives 2.
std::uint32_t floorLog2(std::uint64_t v)
{
    std::uint32_t d = 0;
    while (v >>= 1)
        ++d;
    return d;
}

// A run of consecutive entries in Builder::pairs that one far-field part contributed to one
// camera. The runs of a camera are chained through next, an index into Builder::chunks, with kNone
// at the end.
struct ChunkRecord {
    std::uint64_t start;
    std::uint64_t count;
    std::uint32_t next;
};

// Working state of one assemblePartPoints call. The far-field step fills cameraChunks, chunks and
// pairs, and the merge step turns them into the context's per-camera ranges. The list head gathers
// new samples from each step.
struct Builder {
    PartGeometryContext& c;
    Vector4f O{}, C{};
    float u = 0.0f;
    Vector4f wMin{}, wMax{}, wCentre{}, wHalf{};
    const PartTreeSplit* splits = nullptr;
    std::uint64_t splitCount = 0;
    std::int32_t root = 0;
    std::uint32_t cells = 0;
    CountedBuffer<std::uint32_t> cameraChunks; // head per camera
    GrowableArray<ChunkRecord> chunks;
    GrowableArray<CameraSamplePair> pairs;
    SampleRecord* list = nullptr;
    // Reused with two meanings: the overlap step maps a query's list number to a camera entry, the
    // far-field step maps a level position to its sample index or -1. Each step resizes and
    // refills it for every part.
    GrowableArray<std::int64_t> scratch;

    explicit Builder(PartGeometryContext& context) : c(context) {}
};

// The index is taken before the append, so it names the new record in both the hash and outIndex.
// The record becomes the head of the list, which therefore runs from newest to oldest. There is no
// search for a position already held; addGridSites and the far-field step make that search before
// they call.
HRESULT addSample(PartGeometryContext& c, const float* p, float w, std::uint32_t code, std::uint32_t level,
                  float radius, SampleRecord** list, std::uint64_t* outIndex)
{
    const std::uint64_t index = c.samples.size();
    if (index >= kNone)
        return E_OUTOFMEMORY;
    SampleRecord r{p[0], p[1], p[2], w, kNoLink, code, level};
    SampleRecord* added = nullptr;
    VM_RETURN_IF_FAILED(c.samples.append(r, radius, &added));
    VM_RETURN_IF_FAILED(c.pointHash.insert(PointKey{p[0], p[1], p[2], std::uint32_t(index)}));
    setLinkedSample(*added, *list);
    *list = added;
    if (outIndex)
        *outIndex = index;
    return S_OK;
}

// Calls visit(part) for every leaf the walk reaches; `left` and `right`
// decide whether a split's children are entered.
template <class Left, class Right, class Visit>
HRESULT walkTree(const Builder& b, Left left, Right right, Visit visit)
{
    // Depth-first walk with an explicit stack. A negative node is a leaf that holds the complement
    // of its part number, so -1 is part 0 and -6 is part 5; a root that is itself a leaf works
    // without any split.
    std::int32_t stack[128];
    int top = 0;
    stack[top++] = b.root;
    std::uint64_t steps = 0;
    while (top > 0) {
        const std::int32_t node = stack[--top];
        // A proper tree of n splits has 2n + 1 nodes, so it never reaches this limit, while a
        // cycle is bound to.
        if (++steps > 4 * (b.splitCount + 1))
            return E_INVALIDARG; // a tree that visits a split twice
        if (node < 0) {
            VM_RETURN_IF_FAILED(visit(std::uint32_t(~node)));
            continue;
        }
        if (std::uint64_t(node) >= b.splitCount)
            return E_INVALIDARG;
        const PartTreeSplit& s = b.splits[node];
        // The axis goes straight into lane() within the callbacks, so anything but x, y or z has
        // to be refused first.
        if (s.axis > 2)
            return E_INVALIDARG;
        if (top + 2 > 128)
            return E_INVALIDARG;
        // The second child is pushed first so that the first child is popped and walked before it.
        if (right(s))
            stack[top++] = s.second;
        if (left(s))
            stack[top++] = s.first;
    }
    return S_OK;
}

// Lays the sites of the zones that part j shares with other parts k. The split tests include
// equality, unlike those of the other two walks, so parts that only touch j's box are reached as
// well.
HRESULT addPairZoneSites(Builder& b, std::uint32_t j, const Vector4f& jMin, const Vector4f& jMax,
                         const Vector4f* jGrid)
{
    PartGeometryContext& c = b.c;
    auto left = [&](const PartTreeSplit& s) { return s.value >= lane(jMin, int(s.axis)); };
    auto right = [&](const PartTreeSplit& s) { return s.value <= lane(jMax, int(s.axis)); };
    return walkTree(b, left, right, [&](std::uint32_t k) -> HRESULT {
        // Takes each pair once. With own part 4 and neighbours 2 and 7, the pair (2, 7) is laid
        // when j is 2 and skipped when j is 7, while the pairs with part 4 are laid from either
        // neighbour because j is never the own part.
        if (!(j < k || k == c.partIndex) || k == j)
            return S_OK;
        Vector4f kGrid[2], kBox[2];
        VM_RETURN_IF_FAILED(c.source->getStoredPartGrid(k, kGrid));
        VM_RETURN_IF_FAILED(c.source->getStoredNodeBox(k, kBox));
        Vector4f G{}, D{}, lo{}, hi{};
        // Each value is built with min or max over both parts, so swapping j and k changes nothing
        // and every part that lays this zone gets the same grid. The spacing is the finer of the
        // two, at most a quarter of the global cell.
        for (int a = 0; a < 4; ++a) {
            lane(G, a) = std::min(lane(jGrid[0], a), lane(kGrid[0], a));
            lane(D, a) = std::min(std::min(lane(jGrid[1], a), lane(kGrid[1], a)), 0.25f * lane(b.C, a));
            lane(lo, a) = std::max(lane(jMin, a), lane(kBox[0], a));
            lane(hi, a) = std::min(lane(jMax, a), lane(kBox[1], a));
        }
        // The smaller number comes first so that the code does not depend on who is j: with 10
        // parts, the pair (3, 5) gives 3 + 10 * 5 = 53 either way.
        const std::uint64_t code = std::uint64_t(std::min(j, k)) + std::uint64_t(b.cells) * std::max(j, k);
        return addGridSites(c, G, D, lo, hi, std::uint32_t(code) | kGridSiteBit, &b.list);
    });
}

// For each other part whose box overlaps the working box, brings in its samples there with their
// cameras, then its own grid sites, then the sites of its pair zones.
HRESULT addNeighbourOverlapPoints(Builder& b)
{
    PartGeometryContext& c = b.c;
    auto left = [&](const PartTreeSplit& s) { return s.value > lane(b.wMin, int(s.axis)); };
    auto right = [&](const PartTreeSplit& s) { return s.value < lane(b.wMax, int(s.axis)); };
    return walkTree(b, left, right, [&](std::uint32_t j) -> HRESULT {
        if (j == c.partIndex)
            return S_OK;
        Vector4f box[2];
        VM_RETURN_IF_FAILED(c.source->getStoredNodeBox(j, box));
        // The walk prunes by split planes alone, so a leaf it reaches may still have a stored box
        // that misses the working box.
        if (!overlapsStrictly(box[0], box[1], b.wMin, b.wMax))
            return S_OK;
        Vector4f qMin{}, qMax{};
        for (int a = 0; a < 4; ++a) {
            lane(qMin, a) = std::max(lane(box[0], a), lane(b.wMin, a));
            lane(qMax, a) = std::min(lane(box[1], a), lane(b.wMax, a));
        }
        Holder<ICellGridQuery> query;
        VM_RETURN_IF_FAILED(c.source->queryPartCellGrid(j, qMin, qMax, query.put()));
        if (!query)
            return E_UNEXPECTED;
        Vector4fTriple record{};
        record.v[0] = box[0];
        record.v[1] = box[1];
        // The part number is stored as raw bits in a float lane. A reader must copy the bits back
        // out; a numeric conversion would lose large numbers.
        std::memcpy(&record.v[2].x, &j, sizeof j);
        VM_RETURN_IF_FAILED(c.neighbourBoxes.push(record));

        const QueryPoint* points = nullptr;
        const std::uint32_t* references = nullptr;
        const ImageList* lists = nullptr;
        std::uint64_t n = 0, referenceCount = 0, listCount = 0;
        VM_RETURN_IF_FAILED(query->getQueryPoints(&points, &n));
        VM_RETURN_IF_FAILED(query->getReferences(&references, &referenceCount));
        VM_RETURN_IF_FAILED(query->getLists(&lists, &listCount));
        // The query's cameras as the part's camera entries.
        VM_RETURN_IF_FAILED(b.scratch.setSize(listCount));
        for (std::uint64_t l = 0; l < listCount; ++l) {
            std::uint32_t entry;
            VM_RETURN_IF_FAILED(findOrAddCameraEntry(c, lists[l].imageKey, lists[l].imageIndex, &entry));
            b.scratch[l] = entry;
        }
        for (std::uint64_t i = 0; i < n; ++i) {
            const QueryPoint& q = points[i];
            const float p[3] = {q.x, q.y, q.z};
            if (!insideHalfOpen(p, qMin, qMax))
                continue;
            // The sum is made in 64 bits so that a large first reference cannot wrap past the
            // check.
            if (std::uint64_t(q.firstReference) + q.referenceCount > referenceCount)
                return E_INVALIDARG;
            std::uint64_t index;
            VM_RETURN_IF_FAILED(addSample(c, p, q.scale, q.pointIndex, j, q.radius, &b.list, &index));
            if (c.cameraIndexList.size() >= kNone)
                return E_OUTOFMEMORY;
            // Pushed before the camera entries, so the current size of the index list is where
            // this sample's run begins. With 12 entries held and 3 references, the run is 12 to
            // 14.
            VM_RETURN_IF_FAILED(c.seamRecords.push(
                SeamRecord{std::uint32_t(index), std::uint32_t(c.cameraIndexList.size()), q.referenceCount}));
            for (std::uint32_t k = 0; k < q.referenceCount; ++k) {
                const std::uint32_t list = references[q.firstReference + k];
                if (list >= listCount)
                    return E_INVALIDARG;
                VM_RETURN_IF_FAILED(c.cameraIndexList.push(std::uint32_t(b.scratch[list])));
            }
        }
        Vector4f grid[2], bounds[2];
        VM_RETURN_IF_FAILED(query->getGrid(grid, bounds));
        // These sites carry j as their level code, just as the own sites carry the own part index,
        // so a site has the same code whichever part lays it.
        VM_RETURN_IF_FAILED(addGridSites(c, grid[0], grid[1], bounds[0], bounds[1], j, &b.list));

        Vector4f jGrid[2];
        VM_RETURN_IF_FAILED(c.source->getStoredPartGrid(j, jGrid));
        return addPairZoneSites(b, j, box[0], box[1], jGrid);
    });
}

// The far-field level of a distance vector: floor(log2(floor(|e| / u) + 1)).
std::uint32_t distanceLevel(const double e[3], float u)
{
    // Level 0 covers distances below u, level 1 from u to below 3u, level 2 from 3u to below 7u.
    // For a distance of 5.3u the floor is 5, and log2(6) floors to 2.
    const double d = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    const double v = std::floor(d / double(u));
    // Also catches NaN, which fails every comparison.
    if (!(v >= 0.0))
        return 0;
    // Huge and infinite values are cut off here, because converting them to an integer would be
    // undefined.
    if (v >= 1e18)
        return 60;
    return floorLog2(std::uint64_t(v) + 1);
}

// Moves a point to the centre of its cell in a lattice of C * 2^level / 64 from O. With O = 0 and
// C = 64, x = 3.7 goes to 3.5 at level 0 and to 2 at level 2. Only the x step is handed back, and
// the caller uses it for all axes.
void snapToLevel(const Builder& b, const float* p, std::uint32_t level, float q[3], float* step)
{
    const float scale = std::ldexp(1.0f, int(level)) / 64.0f;
    for (int a = 0; a < 3; ++a) {
        const float s = lane(b.C, a) * scale;
        if (a == 0)
            *step = s;
        q[a] = lane(b.O, a) + (std::floor((p[a] - lane(b.O, a)) / s) + 0.5f) * s;
    }
}

// Replaces the samples of other parts outside the working box by cell centres that grow coarser
// with distance, so many distant points share one sample. Their camera weights are collected in
// chunks for the later merge.
HRESULT addFarFieldPoints(Builder& b)
{
    PartGeometryContext& c = b.c;
    const GeometryBox& K = c.reach;
    auto left = [&](const PartTreeSplit& s) { return s.value > lane(K.min, int(s.axis)); };
    auto right = [&](const PartTreeSplit& s) { return s.value < lane(K.max, int(s.axis)); };
    return walkTree(b, left, right, [&](std::uint32_t j) -> HRESULT {
        if (j == c.partIndex)
            return S_OK;
        Vector4f box[2];
        VM_RETURN_IF_FAILED(c.source->getStoredNodeBox(j, box));
        if (!overlapsStrictly(box[0], box[1], K.min, K.max))
            return S_OK;
        // Gap between the part's box and the working box per axis, from centre distance less both
        // half widths; an axis on which they overlap counts as zero.
        double e[3];
        for (int a = 0; a < 3; ++a) {
            const double centre = (double(lane(box[0], a)) + lane(box[1], a)) * 0.5;
            const double half = (double(lane(box[1], a)) - lane(box[0], a)) * 0.5;
            e[a] = std::max(std::fabs(double(lane(b.wCentre, a)) - centre) - (half + lane(b.wHalf, a)), 0.0);
        }
        // Two distance levels share one stored level: parts nearer than 3u read level 0, those
        // from 3u to below 15u level 1, and farther ones level 2.
        const std::uint32_t levelIndex = std::min<std::uint32_t>(distanceLevel(e, b.u) / 2, 2);
        Holder<ISampleLevel> level;
        VM_RETURN_IF_FAILED(c.source->readPartLevel(j, levelIndex, level.put()));
        if (!level)
            return E_UNEXPECTED;
        const LevelPosition* positions = nullptr;
        const ObservationPair* pairs = nullptr;
        const ImageList* lists = nullptr;
        std::uint64_t n = 0, pairCount = 0, listCount = 0;
        VM_RETURN_IF_FAILED(level->getLevelPositions(&positions, &n));
        VM_RETURN_IF_FAILED(level->getLevelPairs(&pairs, &pairCount));
        VM_RETURN_IF_FAILED(level->getLevelLists(&lists, &listCount));
        VM_RETURN_IF_FAILED(b.scratch.setSize(n));
        for (std::uint64_t i = 0; i < n; ++i) {
            // Stays -1 for a position that is dropped, which later keeps its pairs out of the
            // camera lists.
            b.scratch[i] = -1;
            const float p[3] = {positions[i].x, positions[i].y, positions[i].z};
            // Inside the working box the neighbour-overlap step has already supplied the samples.
            if (insideHalfOpen(p, b.wMin, b.wMax))
                continue;
            double d[3];
            for (int a = 0; a < 3; ++a)
                d[a] = std::max(std::max(double(lane(b.wMin, a)) - p[a], double(p[a]) - lane(b.wMax, a)), 0.0);
            std::uint32_t l = std::min<std::uint32_t>(distanceLevel(d, b.u), 60);
            float q[3], step;
            snapToLevel(b, p, l, q, &step);
            // The level is taken again from the snapped cell, with its distance shortened by a
            // whole step. With C = 64, u = 32 and the box ending at x = 0, a point at x = 96 first
            // gets level 2, step 4 and centre 98; the distance 94 then gives level 1, step 2 and
            // centre 97. This is done once, not repeated until it settles.
            for (int a = 0; a < 3; ++a)
                d[a] = std::max(std::fabs(double(q[a]) - lane(b.wCentre, a)) - (double(step) + lane(b.wHalf, a)), 0.0);
            const std::uint32_t again = std::min<std::uint32_t>(distanceLevel(d, b.u), 60);
            if (again != l) {
                l = again;
                snapToLevel(b, p, l, q, &step);
            }
            // Snapping can carry a point across the face of the reach box, so the test is on the
            // snapped position.
            if (!insideHalfOpen(q, K.min, K.max))
                continue;
            const float w = step / 8.0f;
            // Points of one cell snap to the same position, so the first adds a sample and later
            // ones refer to it. A hit may also be an earlier lattice or grid site; its w is
            // replaced, but its code, level and link stay.
            if (const PointKey* hit = c.pointHash.find(PointKey{q[0], q[1], q[2], 0})) {
                SampleRecord& r = c.samples[hit->index];
                r.x = q[0];
                r.y = q[1];
                r.z = q[2];
                r.w = w;
                b.scratch[i] = hit->index;
                continue;
            }
            std::uint64_t index;
            VM_RETURN_IF_FAILED(addSample(c, q, w, std::uint32_t(i) | kFarFieldBit, j, -1.0f, &b.list, &index));
            b.scratch[i] = std::int64_t(index);
        }
        // Camera lists: a chunk per camera entry of the level, at the front of
        // that camera's list.
        for (std::uint64_t l = 0; l < listCount; ++l) {
            const ImageList& list = lists[l];
            std::uint32_t camera;
            // A key without a usable camera only loses its list; the part's positions remain as
            // samples.
            if (FAILED(c.source->getCameraOfKey(list.imageKey, &camera)) || camera >= b.cameraChunks.size())
                continue;
            if (std::uint64_t(list.firstPair) + list.pairCount > pairCount)
                return E_INVALIDARG;
            if (b.chunks.size() >= kNone)
                return E_OUTOFMEMORY;
            // The count follows from the growth of pairs, since dropped positions add none. A list
            // whose positions were all dropped leaves an empty chunk, which the merge passes over.
            const std::uint64_t start = b.pairs.size();
            for (std::uint32_t k = 0; k < list.pairCount; ++k) {
                const ObservationPair& pair = pairs[list.firstPair + k];
                if (pair.pointIndex >= n)
                    return E_INVALIDARG;
                if (b.scratch[pair.pointIndex] >= 0)
                    VM_RETURN_IF_FAILED(
                        b.pairs.push(CameraSamplePair{std::uint32_t(b.scratch[pair.pointIndex]), pair.weight}));
            }
            VM_RETURN_IF_FAILED(b.chunks.push(ChunkRecord{start, b.pairs.size() - start, b.cameraChunks[camera]}));
            b.cameraChunks[camera] = std::uint32_t(b.chunks.size() - 1);
        }
        return S_OK;
    });
}

// Joins each camera's chunks into one contiguous range with every sample listed once and its
// weights summed. It must run after all steps that add samples here, because its tables are sized
// by the sample count.
HRESULT mergeCameraSampleLists(Builder& b)
{
    PartGeometryContext& c = b.c;
    const std::uint64_t samples = c.samples.size();
    if (samples >= (std::uint64_t(1) << 59))
        return E_INVALIDARG;
    const std::uint64_t cameras = b.cameraChunks.size();
    VM_RETURN_IF_FAILED(c.cameraRanges.setSize(cameras));
    CountedBuffer<std::uint32_t> seenBy;
    CountedBuffer<float> weight;
    VM_RETURN_IF_FAILED(seenBy.reallocate(samples));
    VM_RETURN_IF_FAILED(weight.reallocate(samples));
    for (std::uint64_t s = 0; s < samples; ++s)
        seenBy[s] = kNone;
    GrowableArray<std::uint32_t> order;
    for (std::uint64_t cam = 0; cam < cameras; ++cam) {
        (void)order.setSize(0);
        for (std::uint32_t ch = b.cameraChunks[cam]; ch != kNone; ch = b.chunks[ch].next) {
            const ChunkRecord& chunk = b.chunks[ch];
            for (std::uint64_t k = 0; k < chunk.count; ++k) {
                const CameraSamplePair& p = b.pairs[chunk.start + k];
                // The table holds the last camera that met the sample, so it needs no clearing
                // between cameras. Pairs (7, 0.5), (9, 1) and (7, 0.25) leave the order 7, 9 with
                // weights 0.75 and 1.
                if (seenBy[p.sample] != std::uint32_t(cam)) {
                    seenBy[p.sample] = std::uint32_t(cam);
                    weight[p.sample] = p.weight;
                    VM_RETURN_IF_FAILED(order.push(p.sample));
                } else {
                    weight[p.sample] += p.weight;
                }
            }
        }
        c.cameraRanges[cam] = CameraSampleRange{c.cameraSamples.size(), order.size()};
        // Written from the last sample met to the first, so the example above is stored as 9, then
        // 7. The range start was recorded before these pushes.
        for (std::uint64_t k = order.size(); k-- > 0;)
            VM_RETURN_IF_FAILED(c.cameraSamples.push(CameraSamplePair{order[k], weight[order[k]]}));
    }
    return S_OK;
}

} // namespace

// With G = 0 and D = 1, the site (1, 2, 3) lies at (1 + 1/128, 2 + 1/128, 3): z and x are odd and
// shift x and y, while y is even and leaves z alone.
Vector4f gridSitePosition(const Vector4f& G, const Vector4f& D, std::int64_t x, std::int64_t y, std::int64_t z)
{
    const std::int64_t n[3] = {x, y, z};
    // The parity of z jitters x, of x jitters y, of y jitters z.
    const std::int64_t parity[3] = {((z % 2) + 2) % 2, ((x % 2) + 2) % 2, ((y % 2) + 2) % 2};
    Vector4f out{0.0f, 0.0f, 0.0f, 0.0f};
    for (int a = 0; a < 3; ++a) {
        const float d = lane(D, a);
        const float base = lane(G, a) + float(n[a]) * d;
        lane(out, a) = base + float(parity[a]) * (d / 128.0f);
    }
    return out;
}

// Works with two index ranges: r to s spans the whole box B and serves only to number the sites,
// lo to hi spans the part of B inside the working box and is what gets laid. The numbering is thus
// the same for parts with different working boxes.
HRESULT addGridSites(PartGeometryContext& c, const Vector4f& G, const Vector4f& D, const Vector4f& bMin,
                     const Vector4f& bMax, std::uint32_t levelCode, SampleRecord** list)
{
    const GeometryBox& W = c.work;
    const GeometryBox& K = c.reach;
    std::int64_t r[3], s[3], lo[3], hi[3];
    std::uint64_t sites = 1;
    for (int a = 0; a < 3; ++a) {
        const double g = lane(G, a), d = lane(D, a);
        if (!(d > 0.0) || !std::isfinite(d) || !std::isfinite(g))
            return E_INVALIDARG;
        // The added 1 takes in one site past the upper face. With g = 0 and d = 1, a box from 0.5
        // to 2.5 gives the indices 0 to 3.
        if (!floorIndex((double(lane(bMin, a)) - g) / d, &r[a]) || !floorIndex((double(lane(bMax, a)) - g) / d + 1.0, &s[a]))
            return E_INVALIDARG;
        const double from = std::max(lane(bMin, a), lane(W.min, a));
        const double to = std::min(lane(bMax, a), lane(W.max, a));
        if (!floorIndex((from - g) / d, &lo[a]) || !floorIndex((to - g) / d + 1.0, &hi[a]))
            return E_INVALIDARG;
        // A box that misses the working box is no error; it simply adds nothing.
        if (hi[a] < lo[a])
            return S_OK;
        // Checked after each axis, so the product stays far below the 64-bit limit before the next
        // factor comes in.
        sites *= std::uint64_t(hi[a] - lo[a] + 1);
        if (sites > kMaxSitesPerBox)
            return E_INVALIDARG;
    }
    const std::int64_t nx = s[0] - r[0] + 1, ny = s[1] - r[1] + 1;
    for (std::int64_t z = lo[2]; z <= hi[2]; ++z)
        for (std::int64_t y = lo[1]; y <= hi[1]; ++y)
            for (std::int64_t x = lo[0]; x <= hi[0]; ++x) {
                Vector4f site = gridSitePosition(G, D, x, y, z);
                // Sites beyond the reach box are pulled onto its faces, where several may
                // coincide; the search below has to use the clamped position.
                for (int a = 0; a < 3; ++a)
                    lane(site, a) = std::clamp(lane(site, a), lane(K.min, a), lane(K.max, a));
                // Counts x fastest, then y, then z, from the lower corner of the unclipped box.
                // With nx = 4, ny = 5 and r = 0, the site (1, 2, 1) gets (1 * 5 + 2) * 4 + 1 = 29.
                const std::uint32_t code =
                    std::uint32_t(((z - r[2]) * ny + (y - r[1])) * nx + (x - r[0])) | kGridSiteBit;
                if (const PointKey* hit = c.pointHash.find(PointKey{site.x, site.y, site.z, 0})) {
                    SampleRecord& held = c.samples[hit->index];
                    // Letting the smaller code win makes the outcome independent of the order in
                    // which zones are laid. Code and level change together, since the code only
                    // has meaning within its level's numbering.
                    if (levelCode < held.level) {
                        held.level = levelCode;
                        held.code = code;
                    }
                    continue;
                }
                VM_RETURN_IF_FAILED(addSample(c, &site.x, 0.0f, code, levelCode, -1.0f, list, nullptr));
            }
    return S_OK;
}

void partWorkingBox(const Vector4f& O, const Vector4f& C, const Vector4f& C2, const Vector4f P[2],
                    const Vector4f K[2], Vector4f W[2])
{
    // Copied first, so W may be the same array as P.
    const Vector4f lo = P[0], hi = P[1];
    W[0] = lo;
    W[1] = hi;
    for (int a = 0; a < 3; ++a) {
        const float o = lane(O, a), c = lane(C, a);
        // With O = 0, C = 64, C2 = 10 and P from 5 to 20 on an axis, m is 10 and s is 1. The
        // minimum becomes -4, since a plane exactly at -5 is passed over, and the maximum becomes
        // 30.
        const float m = std::min(lane(C2, a), 0.25f * c), s = c / 64.0f;
        lane(W[0], a) = std::max(o + (std::floor((lane(lo, a) - m - o) / s) + 1.0f) * s, lane(K[0], a));
        lane(W[1], a) = std::min(o + std::floor((lane(hi, a) + m - o) / s) * s, lane(K[1], a));
    }
}

void previewSampleBox(const Vector4f& O, const Vector4f& C, const Vector4f& clipMin, const Vector4f& clipMax,
                      Vector4f Q[2])
{
    for (int a = 0; a < 3; ++a) {
        const float o = lane(O, a), s = lane(C, a);
        lane(Q[0], a) = o + s * std::floor((lane(Q[0], a) - 0.5f - o) / s) - 0.5f;
        lane(Q[1], a) = o + s * std::floor((lane(Q[1], a) + 0.5f - o) / s + 1.0f) + 0.5f;
        lane(Q[0], a) = std::max(lane(Q[0], a), lane(clipMin, a));
        lane(Q[1], a) = std::min(lane(Q[1], a), lane(clipMax, a));
    }
}

// The output stays null unless every step succeeds, but samples added before a failure remain in
// the context.
HRESULT assemblePartPoints(PartGeometryContext& context, SampleRecord** outNewPoints)
{
    if (!outNewPoints)
        return E_POINTER;
    *outNewPoints = nullptr;
    if (!context.source)
        return E_UNEXPECTED;
    Builder b(context);
    // The global grid's box holds an origin in min and a cell size in max, not two corners. The
    // part grid is passed on below in the same way.
    b.O = context.globalGrid.min;
    b.C = context.globalGrid.max;
    b.u = 0.5f * b.C.x;
    b.wMin = context.work.min;
    b.wMax = context.work.max;
    for (int a = 0; a < 3; ++a) {
        lane(b.wCentre, a) = (lane(b.wMin, a) + lane(b.wMax, a)) * 0.5f;
        lane(b.wHalf, a) = (lane(b.wMax, a) - lane(b.wMin, a)) * 0.5f;
    }
    VM_RETURN_IF_FAILED(context.source->getTree(&b.splits, &b.splitCount, &b.root));
    b.cells = context.source->partCount();
    const std::uint32_t cameras = context.source->getCameraCount();
    VM_RETURN_IF_FAILED(b.cameraChunks.reallocate(cameras));
    for (std::uint32_t i = 0; i < cameras; ++i)
        b.cameraChunks[i] = kNone;

    // The samples laid before (the base lattice) go into the hash first.
    for (std::uint64_t i = 0; i < context.samples.size(); ++i) {
        const SampleRecord& r = context.samples[i];
        VM_RETURN_IF_FAILED(context.pointHash.insert(PointKey{r.x, r.y, r.z, std::uint32_t(i)}));
    }
    VM_RETURN_IF_FAILED(addGridSites(context, context.partGrid.min, context.partGrid.max, context.sampleBounds.min,
                                     context.sampleBounds.max, context.partIndex, &b.list));
    VM_RETURN_IF_FAILED(addNeighbourOverlapPoints(b));
    VM_RETURN_IF_FAILED(addFarFieldPoints(b));
    VM_RETURN_IF_FAILED(mergeCameraSampleLists(b));
    *outNewPoints = b.list;
    return S_OK;
}

// Only accepted points are appended, so the call's samples are contiguous from chunkStart and
// chunkCount long. It can run on a context that already holds samples.
HRESULT addChunkSamples(PartGeometryContext& context, const Vector4f& boxMin, const Vector4f& boxMax,
                        std::uint32_t partIndex, std::uint64_t count, const Vector4f* points, const float* radii,
                        SampleRecord** outNewPoints, Vector4f* outMin, Vector4f* outMax)
{
    if (!outNewPoints || !outMin || !outMax || (count && (!points || !radii)))
        return E_POINTER;
    if (count > kNone)
        return E_INVALIDARG;
    *outNewPoints = nullptr;
    context.chunkStart = context.samples.size();
    context.chunkCount = 0;
    SampleRecord* list = nullptr;
    Vector4f lo{}, hi{};
    for (std::uint64_t i = 0; i < count; ++i) {
        const float* p = &points[i].x;
        if (!insideHalfOpen(p, boxMin, boxMax))
            continue;
        // The code is the index in the input, not among the accepted: if point 1 of three is
        // outside, the two samples added carry the codes 0 and 2.
        VM_RETURN_IF_FAILED(addSample(context, p, points[i].w, std::uint32_t(i), partIndex, radii[i], &list, nullptr));
        if (context.chunkCount++ == 0) {
            lo = hi = points[i];
        } else {
            for (int a = 0; a < 3; ++a) {
                lane(lo, a) = std::min(lane(lo, a), p[a]);
                lane(hi, a) = std::max(lane(hi, a), p[a]);
            }
        }
    }
    // With nothing added, both corners fall on the centre, giving the caller a box of zero size
    // instead of an unset one.
    if (context.chunkCount == 0) {
        for (int a = 0; a < 3; ++a)
            lane(lo, a) = lane(hi, a) = (lane(boxMin, a) + lane(boxMax, a)) * 0.5f;
    }
    // The first accepted point was copied whole, so its w has to be cleared from the corners.
    lo.w = hi.w = 0.0f;
    *outMin = lo;
    *outMax = hi;
    *outNewPoints = list;
    return S_OK;
}

} // namespace vm
