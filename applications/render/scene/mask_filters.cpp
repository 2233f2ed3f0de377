/*
 * Reduces a point set or a mesh part to what a selection mask picks. MaskFilter::init looks up
 * once which interfaces the mask source answers, and the filter functions choose their path by
 * which of those pointers is set. The point filters append to the caller's array and report their
 * count after the last test has succeeded. The mesh filter works in place: it marks vertices,
 * keeps triangles, closes the gaps between vertices, then shrinks both counts. The scratch memory
 * belongs to the MaskFilter, so one object serves one run at a time, after init has succeeded.
 */
#include "applications/render/scene/mask_filters.h"

#include "applications/mesh/selection/model_selection.h"
#include "applications/mesh/selection/part_selection_mask.h"

#include <cstring>

namespace vm {

HRESULT MaskFilter::init(IUnknown* maskSource, std::uint32_t mode)
{
    if (!maskSource)
        return E_INVALIDARG;
    mode_ = mode;
    // The source is retained before its interfaces are looked up, because region_ and elements_
    // are plain pointers that hold no reference; they stay usable as long as source_ holds the
    // object. Both may end up null and init still succeeds: each filter function checks for the
    // interface it needs.
    source_.retain(maskSource);
    region_ = borrowInterface<ISpatialSelection>(maskSource);
    elements_ = borrowInterface<IVertexSelectionParts>(maskSource);
    return S_OK;
}

// The block grows and never shrinks, so a run over a smaller part reuses it. A larger request may
// move it, which makes pointers from earlier calls stale. The count is 64 bits wide because the
// mesh filter asks for two items a vertex, and 3,000,000,000 vertices would already wrap a 32-bit
// product.
HRESULT MaskFilter::scratchIndices(std::uint64_t count, std::uint32_t** out)
{
    if (indices_.size() < count)
        VM_RETURN_IF_FAILED(indices_.reallocate(count));
    *out = indices_.data();
    return S_OK;
}

HRESULT MaskFilter::scratchFlags(std::uint64_t count, std::uint8_t** out)
{
    if (flags_.size() < count)
        VM_RETURN_IF_FAILED(flags_.reallocate(count));
    *out = flags_.data();
    return S_OK;
}

namespace {

// The points the filters hand to region masks are tested where they are.
constexpr double kZeroOrigin[3] = {0.0, 0.0, 0.0};
// The stride, then the byte offsets of x, y and z; markVertices fills the same record with the
// mesh's own vertex size as stride.
constexpr PointLayout kSixteenBytePoints{16, 0, 4, 8};

// Appends {x, y, z, mode} for a 16-byte point with x, y and z first.
void appendPoint(const std::uint8_t* point, std::uint32_t mode, IndexedPoint* out, std::uint32_t* produced)
{
    // Claims the next free slot and advances the shared count in one step. The copy below takes 12
    // bytes, so the source's own fourth member never reaches the output.
    IndexedPoint& target = out[(*produced)++];
    std::memcpy(&target, point, 3 * sizeof(float));
    target.id = mode;
}

// The chunked region test over `count` 16-byte points, appending the
// flagged ones after the `produced` already written.
HRESULT chunkedRegion(MaskFilter& filter, std::uint32_t partIndex, std::uint32_t count, const void* points,
                      IndexedPoint* out, std::uint32_t* produced)
{
    const auto* base = static_cast<const std::uint8_t*>(points);
    std::uint8_t* flags = filter.flagBlock();
    // With 2500 points the chunks are 1024, 1024 and 452, so the flags always fit the filter's
    // fixed block.
    for (std::uint32_t start = 0; start < count; start += MaskFilter::kChunkPoints) {
        const std::uint32_t chunk = count - start < MaskFilter::kChunkPoints ? count - start : MaskFilter::kChunkPoints;
        const std::uint8_t* chunkPoints = base + std::size_t(start) * 16;
        // The flags count from the start of the chunk, not of the array, which is why the point
        // pointer is moved forward and i indexes both. A failure leaves the points of earlier
        // chunks in `out`; the caller must then ignore them.
        VM_RETURN_IF_FAILED(
            filter.region()->SelectPoints(kZeroOrigin, partIndex, kSixteenBytePoints, chunk, 0, chunkPoints, flags));
        for (std::uint32_t i = 0; i < chunk; ++i)
            if (flags[i])
                appendPoint(chunkPoints + std::size_t(i) * 16, filter.mode(), out, produced);
    }
    return S_OK;
}

// State of one descent through the octree. `points` is the octree's own reordered array, in which
// a node owns the range from `first` over `count` entries, and `produced` runs on across all the
// recursive calls so that they append one after another.
struct RegionWalk {
    MaskFilter& filter;
    ISpatialBoxTest* boxTest;
    std::uint32_t partIndex;
    const IndexedPoint* points;
    IndexedPoint* out;
    std::uint32_t produced = 0;

    // Decides a node by the cheapest answer that settles it: wholly inside takes all points,
    // untouched takes none, and a box on the region's border is split further until a leaf's
    // points are tested singly.
    HRESULT walk(const OctreeNode* node)
    {
        // Every single point and every planar cloud makes such a node; a box
        // without volume is no box to ask the region about, so its points
        // are tested one by one.
        if (!(node->max[0] > node->min[0]) || !(node->max[1] > node->min[1]) || !(node->max[2] > node->min[2]))
            return chunkedRegion(filter, partIndex, node->count, points + node->first, out, &produced);
        // The negated comparisons above also send a box with NaN bounds to the point test, so the
        // extents here are positive.
        const float half[3] = {(node->max[0] - node->min[0]) * 0.5f, (node->max[1] - node->min[1]) * 0.5f,
                               (node->max[2] - node->min[2]) * 0.5f};
        // The axes carry the half extents as their lengths. A node from (0, 0, 0) to (2, 4, 6)
        // gives axes of length 1, 2 and 3 around the centre (1, 2, 3).
        OrientedBox box{};
        box.axes[0] = {half[0], 0.0f, 0.0f, 0.0f};
        box.axes[1] = {0.0f, half[1], 0.0f, 0.0f};
        box.axes[2] = {0.0f, 0.0f, half[2], 0.0f};
        box.centre = {(node->min[0] + node->max[0]) * 0.5f, (node->min[1] + node->max[1]) * 0.5f,
                      (node->min[2] + node->max[2]) * 0.5f, 1.0f};
        if (boxTest->BoxInside(box)) {
            for (std::uint32_t i = node->first; i < node->first + node->count; ++i)
                appendPoint(reinterpret_cast<const std::uint8_t*>(points + i), filter.mode(), out, &produced);
            return S_OK;
        }
        if (!boxTest->BoxTouches(box))
            return S_OK;
        if (node->leaf)
            return chunkedRegion(filter, partIndex, node->count, points + node->first, out, &produced);
        // Child slots may be empty. The first failure ends the whole walk, with whatever was
        // appended so far left in `out`.
        for (const OctreeNode* child : node->children)
            if (child)
                VM_RETURN_IF_FAILED(walk(child));
        return S_OK;
    }
};

// Any failure here tells filterPointsByRegion to fall back to the chunked test, so *outCount is
// written after the walk has succeeded and not before.
HRESULT walkOctree(MaskFilter& filter, std::uint32_t partIndex, std::uint32_t capacity, IPointOctree* octree,
                   IndexedPoint* out, std::uint32_t* outCount)
{
    auto* boxTest = borrowInterface<ISpatialBoxTest>(filter.maskSource());
    if (!boxTest)
        return E_NOINTERFACE;
    const OctreeNode* root = octree->getRoot();
    if (!root)
        return E_FAIL;
    std::uint32_t count = 0;
    const IndexedPoint* points = nullptr;
    VM_RETURN_IF_FAILED(octree->getIndexedPoints(&count, &points));
    // An index over more points than the caller's room is not an index of
    // these points.
    if (count > capacity)
        return E_FAIL;
    RegionWalk walk{filter, boxTest, partIndex, points, out};
    VM_RETURN_IF_FAILED(walk.walk(root));
    *outCount = walk.produced;
    return S_OK;
}

} // namespace

HRESULT filterPointsByRegion(MaskFilter& filter, std::uint32_t partIndex, std::uint32_t count, const void* points,
                             IPointOctree* octree, IndexedPoint* out, std::uint32_t* outCount)
{
    // Null arrays are accepted when count is 0; the result is then an empty set.
    if (!outCount || (count && (!points || !out)))
        return E_POINTER;
    *outCount = 0;
    if (!filter.region())
        return E_NOINTERFACE;
    // Points found this way come in the octree's order, while the chunked test below keeps the
    // order of `points`.
    if (octree && SUCCEEDED(walkOctree(filter, partIndex, count, octree, out, outCount)))
        return S_OK;
    // Counting starts again at 0, so anything a failed walk left in `out` is overwritten or lies
    // past the reported count.
    std::uint32_t produced = 0;
    VM_RETURN_IF_FAILED(chunkedRegion(filter, partIndex, count, points, out, &produced));
    *outCount = produced;
    return S_OK;
}

HRESULT filterPointsByElements(MaskFilter& filter, std::uint32_t partIndex, const std::uint32_t* ids,
                               std::uint32_t count, const void* points, IndexedPoint* out, std::uint32_t* outCount)
{
    if (!outCount || (count && (!points || !out || !ids)))
        return E_POINTER;
    *outCount = 0;
    if (!filter.elements())
        return E_NOINTERFACE;
    const auto* base = static_cast<const std::uint8_t*>(points);
    std::uint8_t* flags = filter.flagBlock();
    std::uint32_t produced = 0;
    // `ids` runs parallel to `points`, so both advance by the same start. Flag 5 of the second
    // chunk belongs to point 1029, at byte 16464; the offset is widened to size_t first, since 32
    // bits would wrap from 268,435,456 points on.
    for (std::uint32_t start = 0; start < count; start += MaskFilter::kChunkPoints) {
        const std::uint32_t chunk = count - start < MaskFilter::kChunkPoints ? count - start : MaskFilter::kChunkPoints;
        VM_RETURN_IF_FAILED(filter.elements()->getRowFlags(partIndex, chunk, ids + start, flags));
        for (std::uint32_t i = 0; i < chunk; ++i)
            if (flags[i])
                appendPoint(base + (std::size_t(start) + i) * 16, filter.mode(), out, &produced);
    }
    *outCount = produced;
    return S_OK;
}

namespace {

// Holds a buffer locked with its present count and element size, which
// never reallocates, and unlocks it however the filter ends.
class BufferLock {
public:
    explicit BufferLock(IElementBuffer* buffer) : buffer_(buffer) {}
    ~BufferLock()
    {
        if (locked_)
            (void)buffer_->unlock();
    }
    // A copy would unlock the same buffer a second time.
    BufferLock(const BufferLock&) = delete;
    BufferLock& operator=(const BufferLock&) = delete;

    HRESULT lock(std::uint32_t* count, std::uint32_t* elementSize, std::uint8_t** data)
    {
        void* current = nullptr;
        VM_RETURN_IF_FAILED(buffer_->getInfo(count, elementSize, &current));
        void* locked = nullptr;
        VM_RETURN_IF_FAILED(buffer_->lock(*count, *elementSize, &locked));
        // Set after lock has succeeded, so the destructor leaves a buffer alone whose lock was
        // refused.
        locked_ = true;
        *data = static_cast<std::uint8_t*>(locked);
        return S_OK;
    }

private:
    IElementBuffer* buffer_;
    bool locked_ = false;
};

// The locked vertex and index arrays of one mesh filter run.
struct MeshArrays {
    // Raw bytes, since a vertex is vertexSize bytes long and just its leading x, y and z are known
    // here.
    std::uint8_t* vertices = nullptr;
    std::uint32_t vertexCount = 0;
    std::uint32_t vertexSize = 0;
    std::uint32_t* indices = nullptr;
    std::uint32_t indexCount = 0;
    // One identifier a vertex, or null.
    const std::uint32_t* values = nullptr;
};

// The vertex value array of an element buffer: u32 elements, at least one
// a vertex.
HRESULT readVertexValues(IUnknown* object, std::uint32_t vertexCount, const std::uint32_t** out)
{
    *out = nullptr;
    // Having no value array is not an error: the null result makes markVertices ask the element
    // mask by row position.
    if (!object)
        return S_OK;
    auto* buffer = borrowInterface<IElementBuffer>(object);
    if (!buffer)
        return E_NOINTERFACE;
    std::uint32_t count = 0;
    std::uint32_t size = 0;
    void* data = nullptr;
    VM_RETURN_IF_FAILED(buffer->getInfo(&count, &size, &data));
    // A shorter array cannot name every vertex.
    if (count < vertexCount || (count && size != sizeof(std::uint32_t)))
        return E_INVALIDARG;
    *out = static_cast<const std::uint32_t*>(data);
    return S_OK;
}

// A flag byte a vertex from the filter's region or element mask.
HRESULT markVertices(MaskFilter& filter, std::uint32_t partIndex, const MeshArrays& mesh, std::uint8_t* flags)
{
    // A region wins when the source answers both masks. Without one, elements() must be set;
    // filterMeshByMask ensures that by coming here only when it has no triangle source.
    if (filter.region()) {
        const PointLayout layout{mesh.vertexSize, 0, 4, 8};
        return filter.region()->SelectPoints(kZeroOrigin, partIndex, layout, mesh.vertexCount, 0, mesh.vertices, flags);
    }
    if (mesh.values)
        return filter.elements()->getRowFlags(partIndex, mesh.vertexCount, mesh.values, flags);
    return filter.elements()->getRow(partIndex, mesh.vertexCount, flags);
}

// Moves the kept triangles to the front in their order, counting the uses
// of their vertices; returns how many were kept.
std::uint32_t keepTriangles(const MeshArrays& mesh, const std::uint8_t* flags, ITriangleMaskSource* triangles,
                            std::uint32_t* uses)
{
    std::uint32_t* index = mesh.indices;
    // Left-over indices that do not fill a triangle are ignored: 8 indices make 2 triangles.
    const std::uint32_t triangleCount = mesh.indexCount / 3;
    std::uint32_t kept = 0;
    for (std::uint32_t t = 0; t < triangleCount; ++t) {
        // The corners are copied out before anything is written. As kept never exceeds t, a write
        // lands on this triangle or on one already read.
        const std::uint32_t a = index[t * 3];
        const std::uint32_t b = index[t * 3 + 1];
        const std::uint32_t c = index[t * 3 + 2];
        // Model data can name vertices that are not there.
        if (a >= mesh.vertexCount || b >= mesh.vertexCount || c >= mesh.vertexCount)
            continue;
        // A triangle source is asked by the triangle's original number, and flags is null in that
        // case. Otherwise the comparisons with 0 turn any non-zero byte into one vote, so flags
        // 255, 0, 1 give 2 and the triangle stays.
        const bool selected = triangles ? triangles->isTriangleSelected(t)
                                        : (flags[a] != 0) + (flags[b] != 0) + (flags[c] != 0) >= 2;
        if (!selected)
            continue;
        index[kept * 3] = a;
        index[kept * 3 + 1] = b;
        index[kept * 3 + 2] = c;
        ++uses[a];
        ++uses[b];
        ++uses[c];
        ++kept;
    }
    return kept;
}

// Moves the used vertices down in their order and renumbers the kept
// triangles; returns how many vertices stay.
std::uint32_t compactVertices(const MeshArrays& mesh, std::uint32_t keptTriangles, const std::uint32_t* uses,
                              std::uint32_t* remap)
{
    // With uses {1, 0, 2, 0, 1} vertices 0, 2 and 4 move to places 0, 1 and 2, and the result is
    // 3. `next` never passes i, so a move overwrites a vertex that was dropped or has already
    // moved.
    std::uint32_t next = 0;
    for (std::uint32_t i = 0; i < mesh.vertexCount; ++i) {
        if (!uses[i])
            continue;
        remap[i] = next;
        if (next != i)
            std::memmove(mesh.vertices + std::size_t(next) * mesh.vertexSize,
                         mesh.vertices + std::size_t(i) * mesh.vertexSize, mesh.vertexSize);
        ++next;
    }
    // Each kept corner was counted in uses, so its remap entry was written above; the entries of
    // dropped vertices are never read.
    for (std::uint32_t k = 0; k < keptTriangles * 3; ++k)
        mesh.indices[k] = remap[mesh.indices[k]];
    return next;
}

} // namespace

HRESULT filterMeshByMask(MaskFilter& filter, std::uint32_t partIndex, IUnknown* vertexValues, IElementBuffer* vertices,
                         IElementBuffer* indices)
{
    if (!vertices || !indices)
        return E_INVALIDARG;
    // The triangle interface is looked up just when neither mask is there, so a non-null
    // `triangles` also means that no flags are needed.
    auto* triangles = filter.region() || filter.elements() ? nullptr
                                                           : borrowInterface<ITriangleMaskSource>(filter.maskSource());
    if (!filter.region() && !filter.elements() && !triangles)
        return E_NOINTERFACE;

    MeshArrays mesh;
    BufferLock vertexLock(vertices);
    VM_RETURN_IF_FAILED(vertexLock.lock(&mesh.vertexCount, &mesh.vertexSize, &mesh.vertices));
    // The region test and the copying rely on three floats at the start of each vertex. The locks
    // release themselves on this and every later return.
    if (mesh.vertexCount && mesh.vertexSize < 3 * sizeof(float))
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(readVertexValues(vertexValues, mesh.vertexCount, &mesh.values));
    BufferLock indexLock(indices);
    std::uint32_t indexSize = 0;
    std::uint8_t* indexBytes = nullptr;
    VM_RETURN_IF_FAILED(indexLock.lock(&mesh.indexCount, &indexSize, &indexBytes));
    if (mesh.indexCount && indexSize != sizeof(std::uint32_t))
        return E_INVALIDARG;
    mesh.indices = reinterpret_cast<std::uint32_t*>(indexBytes);

    // Use counts, then the new place of each vertex.
    std::uint32_t* scratch = nullptr;
    // One block holds two arrays of vertexCount items: use counts in the first half, new places in
    // the second.
    VM_RETURN_IF_FAILED(filter.scratchIndices(std::uint64_t(mesh.vertexCount) * 2, &scratch));
    if (mesh.vertexCount)
        std::memset(scratch, 0, std::size_t(mesh.vertexCount) * 2 * sizeof(std::uint32_t));
    std::uint8_t* flags = nullptr;
    if (!triangles) {
        VM_RETURN_IF_FAILED(filter.scratchFlags(mesh.vertexCount, &flags));
        VM_RETURN_IF_FAILED(markVertices(filter, partIndex, mesh, flags));
    }
    // Nothing above writes to the arrays, so an earlier failure leaves the mesh as it was. From
    // here on it is rewritten, and the triangles must go first because compactVertices needs their
    // use counts.
    const std::uint32_t kept = keepTriangles(mesh, flags, triangles, scratch);
    const std::uint32_t keptVertices = compactVertices(mesh, kept, scratch, scratch + mesh.vertexCount);
    // Both counts can only stay or shrink, and the locks are still held here.
    VM_RETURN_IF_FAILED(indices->setCount(kept * 3));
    return vertices->setCount(keptVertices);
}

} // namespace vm
