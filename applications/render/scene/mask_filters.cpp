#include "applications/render/scene/mask_filters.h"

#include <cstring>

namespace vm {

HRESULT MaskFilter::init(IUnknown* maskSource, std::uint32_t mode)
{
    if (!maskSource)
        return E_INVALIDARG;
    mode_ = mode;
    source_.retain(maskSource);
    region_ = nullptr;
    elements_ = nullptr;
    (void)maskSource->QueryInterface(IRegionMaskSource::IID_, reinterpret_cast<void**>(region_.put()));
    (void)maskSource->QueryInterface(IElementMaskSource::IID_, reinterpret_cast<void**>(elements_.put()));
    return S_OK;
}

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

// Appends {x, y, z, mode} for a 16-byte point with x, y and z first.
void appendPoint(const std::uint8_t* point, std::uint32_t mode, IndexedPoint* out, std::uint32_t* produced)
{
    IndexedPoint& target = out[(*produced)++];
    std::memcpy(&target, point, 3 * sizeof(float));
    target.id = mode;
}

// The chunked region test over `count` 16-byte points, appending the
// flagged ones after the `produced` already written.
HRESULT chunkedRegion(MaskFilter& filter, std::uint32_t partIndex, const std::uint32_t* values, std::uint32_t count,
                      const void* points, IndexedPoint* out, std::uint32_t* produced)
{
    const auto* base = static_cast<const std::uint8_t*>(points);
    std::uint8_t* flags = filter.flagBlock();
    for (std::uint32_t start = 0; start < count; start += MaskFilter::kChunkPoints) {
        const std::uint32_t chunk = count - start < MaskFilter::kChunkPoints ? count - start : MaskFilter::kChunkPoints;
        const std::uint8_t* chunkPoints = base + std::size_t(start) * 16;
        VM_RETURN_IF_FAILED(filter.region()->testPoints(0, partIndex, kIndexedPointLayout, chunk,
                                                        values ? values + start : nullptr, chunkPoints, flags));
        for (std::uint32_t i = 0; i < chunk; ++i)
            if (flags[i])
                appendPoint(chunkPoints + std::size_t(i) * 16, filter.mode(), out, produced);
    }
    return S_OK;
}

struct RegionWalk {
    MaskFilter& filter;
    IRegionBoxTest* boxTest;
    std::uint32_t partIndex;
    const IndexedPoint* points;
    IndexedPoint* out;
    std::uint32_t produced = 0;

    HRESULT walk(const OctreeNode* node)
    {
        // Every single point and every planar cloud makes such a node; a box
        // without volume is no box to ask the region about, so its points
        // are tested one by one.
        if (!(node->max[0] > node->min[0]) || !(node->max[1] > node->min[1]) || !(node->max[2] > node->min[2]))
            return chunkedRegion(filter, partIndex, nullptr, node->count, points + node->first, out, &produced);
        float box[16] = {};
        for (int a = 0; a < 3; ++a) {
            box[a * 5] = (node->max[a] - node->min[a]) * 0.5f;
            box[12 + a] = (node->min[a] + node->max[a]) * 0.5f;
        }
        box[15] = 1.0f;
        if (boxTest->containsBox(box, node)) {
            for (std::uint32_t i = node->first; i < node->first + node->count; ++i)
                appendPoint(reinterpret_cast<const std::uint8_t*>(points + i), filter.mode(), out, &produced);
            return S_OK;
        }
        if (!boxTest->intersectsBox(box))
            return S_OK;
        if (node->leaf)
            return chunkedRegion(filter, partIndex, nullptr, node->count, points + node->first, out, &produced);
        for (const OctreeNode* child : node->children)
            if (child)
                VM_RETURN_IF_FAILED(walk(child));
        return S_OK;
    }
};

HRESULT walkOctree(MaskFilter& filter, std::uint32_t partIndex, std::uint32_t capacity, IPointOctree* octree,
                   IndexedPoint* out, std::uint32_t* outCount)
{
    auto* boxTest = borrowInterface<IRegionBoxTest>(filter.maskSource());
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

HRESULT filterPointsByRegion(MaskFilter& filter, std::uint32_t partIndex, const std::uint32_t* values,
                             std::uint32_t count, const ScenePoint* points, IPointOctree* octree, IndexedPoint* out,
                             std::uint32_t* outCount)
{
    if (!outCount || (count && (!points || !out)))
        return E_POINTER;
    *outCount = 0;
    if (!filter.region())
        return E_NOINTERFACE;
    if (octree && SUCCEEDED(walkOctree(filter, partIndex, count, octree, out, outCount)))
        return S_OK;
    std::uint32_t produced = 0;
    VM_RETURN_IF_FAILED(chunkedRegion(filter, partIndex, values, count, points, out, &produced));
    *outCount = produced;
    return S_OK;
}

HRESULT filterPointsByElements(MaskFilter& filter, std::uint32_t partIndex, const std::uint32_t* ids,
                               std::uint32_t count, const ScenePoint* points, IndexedPoint* out,
                               std::uint32_t* outCount)
{
    if (!outCount || (count && (!points || !out || !ids)))
        return E_POINTER;
    *outCount = 0;
    if (!filter.elements())
        return E_NOINTERFACE;
    std::uint8_t* flags = filter.flagBlock();
    std::uint32_t produced = 0;
    for (std::uint32_t start = 0; start < count; start += MaskFilter::kChunkPoints) {
        const std::uint32_t chunk = count - start < MaskFilter::kChunkPoints ? count - start : MaskFilter::kChunkPoints;
        VM_RETURN_IF_FAILED(filter.elements()->testElementIds(partIndex, chunk, ids + start, flags));
        for (std::uint32_t i = 0; i < chunk; ++i)
            if (flags[i])
                appendPoint(reinterpret_cast<const std::uint8_t*>(points + start + i), filter.mode(), out, &produced);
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
    BufferLock(const BufferLock&) = delete;
    BufferLock& operator=(const BufferLock&) = delete;

    HRESULT lock(std::uint32_t* count, std::uint32_t* elementSize, std::uint8_t** data)
    {
        void* current = nullptr;
        VM_RETURN_IF_FAILED(buffer_->getInfo(count, elementSize, &current));
        void* locked = nullptr;
        VM_RETURN_IF_FAILED(buffer_->lock(*count, *elementSize, &locked));
        locked_ = true;
        *data = static_cast<std::uint8_t*>(locked);
        return S_OK;
    }

private:
    IElementBuffer* buffer_;
    bool locked_ = false;
};

} // namespace

HRESULT filterMeshByMask(MaskFilter& filter, std::uint32_t partIndex, IUnknown* vertexValues, IElementBuffer* vertices,
                         IElementBuffer* indices)
{
    if (!vertices || !indices)
        return E_INVALIDARG;
    auto* triangles = filter.region() || filter.elements() ? nullptr
                                                           : borrowInterface<ITriangleMaskSource>(filter.maskSource());
    if (!filter.region() && !filter.elements() && !triangles)
        return E_NOINTERFACE;

    const std::uint32_t* values = nullptr;
    std::uint32_t valueCount = 0;
    if (vertexValues) {
        auto* valueBuffer = borrowInterface<IElementBuffer>(vertexValues);
        if (!valueBuffer)
            return E_NOINTERFACE;
        std::uint32_t valueSize = 0;
        void* valueData = nullptr;
        VM_RETURN_IF_FAILED(valueBuffer->getInfo(&valueCount, &valueSize, &valueData));
        if (valueCount && valueSize != sizeof(std::uint32_t))
            return E_INVALIDARG;
        values = static_cast<const std::uint32_t*>(valueData);
    }

    BufferLock vertexLock(vertices);
    std::uint32_t vertexCount = 0;
    std::uint32_t vertexSize = 0;
    std::uint8_t* vertexData = nullptr;
    VM_RETURN_IF_FAILED(vertexLock.lock(&vertexCount, &vertexSize, &vertexData));
    if (vertexCount && vertexSize < 3 * sizeof(float))
        return E_INVALIDARG;
    // One value a vertex, or none: a shorter array cannot describe them.
    if (values && valueCount < vertexCount)
        return E_INVALIDARG;
    BufferLock indexLock(indices);
    std::uint32_t indexCount = 0;
    std::uint32_t indexSize = 0;
    std::uint8_t* indexBytes = nullptr;
    VM_RETURN_IF_FAILED(indexLock.lock(&indexCount, &indexSize, &indexBytes));
    if (indexCount && indexSize != sizeof(std::uint32_t))
        return E_INVALIDARG;
    auto* index = reinterpret_cast<std::uint32_t*>(indexBytes);

    std::uint32_t* scratch = nullptr;
    VM_RETURN_IF_FAILED(filter.scratchIndices(std::uint64_t(vertexCount) * 2, &scratch));
    std::uint32_t* uses = scratch;
    std::uint32_t* remap = scratch + vertexCount;
    if (vertexCount)
        std::memset(scratch, 0, std::size_t(vertexCount) * 2 * sizeof(std::uint32_t));

    std::uint8_t* flags = nullptr;
    if (!triangles) {
        VM_RETURN_IF_FAILED(filter.scratchFlags(vertexCount, &flags));
        if (filter.region()) {
            const PointLayout layout{vertexSize, 0, 4, 8};
            VM_RETURN_IF_FAILED(
                filter.region()->testPoints(0, partIndex, layout, vertexCount, values, vertexData, flags));
        } else if (values) {
            VM_RETURN_IF_FAILED(filter.elements()->testElementIds(partIndex, vertexCount, values, flags));
        } else {
            VM_RETURN_IF_FAILED(filter.elements()->testElementRange(partIndex, vertexCount, flags));
        }
    }

    const std::uint32_t triangleCount = indexCount / 3;
    std::uint32_t kept = 0;
    for (std::uint32_t t = 0; t < triangleCount; ++t) {
        const std::uint32_t a = index[t * 3];
        const std::uint32_t b = index[t * 3 + 1];
        const std::uint32_t c = index[t * 3 + 2];
        // Model data can name vertices that are not there.
        if (a >= vertexCount || b >= vertexCount || c >= vertexCount)
            continue;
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

    std::uint32_t next = 0;
    for (std::uint32_t i = 0; i < vertexCount; ++i) {
        if (!uses[i])
            continue;
        remap[i] = next;
        if (next != i)
            std::memmove(vertexData + std::size_t(next) * vertexSize, vertexData + std::size_t(i) * vertexSize,
                         vertexSize);
        ++next;
    }
    for (std::uint32_t k = 0; k < kept * 3; ++k)
        index[k] = remap[index[k]];
    VM_RETURN_IF_FAILED(indices->setCount(kept * 3));
    return vertices->setCount(next);
}

} // namespace vm
