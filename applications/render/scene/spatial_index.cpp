/*
 * Finds or builds octrees over the points of a point set or the vertices of a mesh, and shares
 * them through the application's object cache. A lookup wraps the source node in a key object and
 * hands it to the cache. The key can tell whether a cached octree still fits the source and can
 * build a new one. Each octree keeps a copy of the source's content key from the time it was
 * built, and comparing that copy with the source's present key shows whether it is out of date.
 */
#include "applications/render/scene/spatial_index.h"

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/render/scene/element_buffer.h"
#include "applications/render/scene/point_set_node.h"

#include <cstring>
#include <limits>

namespace vm {

namespace {

// Their addresses name the two key families in the cache.
constexpr char kPointOctreeKind = 'p';
constexpr char kMeshOctreeKind = 'm';

// The cached value. It owns the copied points and the pool the tree is built in, so root and point
// pointers handed out are good only while a reference to this object is held.
class OctreeIndex final : public ComObject<OctreeIndex, IPointOctree, IMeshOctreeMarker> {
public:
    HRESULT init(ISceneNode* source, bool mesh)
    {
        if (!source)
            return E_INVALIDARG;
        source_.retain(source);
        mesh_ = mesh;
        // Copied before the points are read. If the source changes its key during the build, the
        // older key is kept and the octree counts as outdated at the next check, instead of
        // passing for the new content.
        std::memcpy(contentKey_, source->getContentKey(), kContentKeyBytes);
        VM_RETURN_IF_FAILED(mesh ? readVertices() : readPoints());
        const std::uint64_t count = points_.size();
        return buildOctree(pool_, points_.data(), 0, static_cast<std::uint32_t>(count), &root_);
    }

    // The marker interface is given out only by an octree built from a mesh;
    // OctreeProvider::IsCurrent uses it to refuse a point octree where a mesh one is wanted.
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        IUnknown* itf = nullptr;
        if (iid == IID_IUnknown || iid == IObjectCacheValue::IID_ || iid == IPointOctree::IID_)
            itf = static_cast<IPointOctree*>(this);
        else if (mesh_ && iid == IMeshOctreeMarker::IID_)
            itf = static_cast<IMeshOctreeMarker*>(this);
        else
            return E_NOINTERFACE;
        itf->AddRef();
        *out = itf;
        return S_OK;
    }

    std::uint32_t GetSize() override
    {
        // An estimate that counts a node as 7 units of 16 bytes and a point as one: 10 nodes and
        // 100 points give (70 + 100) * 16 = 2720. Larger totals are capped at the 32-bit maximum,
        // so a huge octree never looks small.
        const std::uint64_t bytes = (pool_.nodeCount() * 7 + points_.size()) * 16;
        return bytes > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                                 : static_cast<std::uint32_t>(bytes);
    }

    // Matches by the identity of the source node alone; whether its content has changed since is
    // left to IsCurrent.
    bool IsFor(IObjectCacheKey* key) override
    {
        auto* provider = borrowInterface<ISpatialIndexProvider>(key);
        return provider && provider->getSource() == source_.get();
    }

    const OctreeNode* getRoot() override { return root_; }
    const std::uint8_t* getContentKey() override { return contentKey_; }
    HRESULT getIndexedPoints(std::uint32_t* count, const IndexedPoint** out) override
    {
        if (!count || !out)
            return E_POINTER;
        *count = static_cast<std::uint32_t>(points_.size());
        *out = points_.data();
        return S_OK;
    }

private:
    HRESULT readPoints()
    {
        auto* set = borrowInterface<IScenePointSet>(source_.get());
        if (!set)
            return E_NOINTERFACE;
        std::uint32_t count = 0;
        const ScenePoint* points = nullptr;
        VM_RETURN_IF_FAILED(set->getPoints(&count, &points));
        std::uint32_t valueCount = 0;
        const std::uint32_t* values = nullptr;
        // The fourth member is the point's own value only if there is one for each point, else its
        // position: with three points and two values the points get 0, 1, 2.
        // PointOverlay::pointIds chooses its identifiers in the same way.
        if (FAILED(set->getPointValues(&valueCount, &values)) || valueCount != count)
            values = nullptr;
        if (count && !points)
            return E_FAIL;
        VM_RETURN_IF_FAILED(points_.reallocate(count));
        for (std::uint32_t i = 0; i < count; ++i)
            points_[i] = {points[i].x, points[i].y, points[i].z, values ? values[i] : i};
        return S_OK;
    }

    HRESULT readVertices()
    {
        auto* mesh = borrowInterface<IMeshGeometry>(source_.get());
        if (!mesh)
            return E_NOINTERFACE;
        Holder<IUnknown> data;
        VM_RETURN_IF_FAILED(mesh->getData(MeshDataSlot::Vertices, data.put()));
        auto* buffer = borrowInterface<IElementBuffer>(data.get());
        if (!buffer)
            return E_NOINTERFACE;
        std::uint32_t count = 0;
        std::uint32_t stride = 0;
        void* bytes = nullptr;
        VM_RETURN_IF_FAILED(buffer->getInfo(&count, &stride, &bytes));
        if (count && (stride < 3 * sizeof(float) || !bytes))
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(points_.reallocate(count));
        const auto* base = static_cast<const std::uint8_t*>(bytes);
        for (std::uint32_t i = 0; i < count; ++i) {
            float xyz[3];
            // Copied bytewise, because the stride is the source's choice and need not keep floats
            // aligned. With a stride of 20, vertex 3 is read from byte 60 and gets index 3.
            std::memcpy(xyz, base + std::size_t(i) * stride, sizeof xyz);
            points_[i] = {xyz[0], xyz[1], xyz[2], i};
        }
        return S_OK;
    }

    Holder<ISceneNode> source_;
    bool mesh_ = false;
    std::uint8_t contentKey_[kContentKeyBytes] = {};
    CountedBuffer<IndexedPoint> points_;
    OctreeNodePool pool_;
    OctreeNode* root_ = nullptr;
};

// The cache key. It holds a reference to the source, so the address compared in OctreeIndex::IsFor
// cannot pass to another node while the key lives.
class OctreeProvider final : public ComObject<OctreeProvider, IObjectCacheKey, ISpatialIndexProvider> {
public:
    HRESULT init(ISceneNode* source, bool mesh)
    {
        if (!source)
            return E_INVALIDARG;
        source_.retain(source);
        mesh_ = mesh;
        return S_OK;
    }

    // Point and mesh octrees of the same node get different kinds, which keeps their entries apart
    // although IsFor sees the same source for both.
    std::uintptr_t GetKind() override
    {
        return reinterpret_cast<std::uintptr_t>(mesh_ ? &kMeshOctreeKind : &kPointOctreeKind);
    }

    bool IsCurrent(IObjectCacheValue* value) override
    {
        auto* octree = borrowInterface<IPointOctree>(value);
        if (!octree || (mesh_ && !borrowInterface<IMeshOctreeMarker>(value)))
            return false;
        return std::memcmp(octree->getContentKey(), source_->getContentKey(), kContentKeyBytes) == 0;
    }

    HRESULT CreateValue(IObjectCacheValue** out) override
    {
        if (!out)
            return E_POINTER;
        Holder<IPointOctree> made;
        VM_RETURN_IF_FAILED((createObject<IPointOctree, OctreeIndex>(made.put(), source_.get(), mesh_)));
        *out = made.detach();
        return S_OK;
    }

    ISceneNode* getSource() override { return source_.get(); }

private:
    Holder<ISceneNode> source_;
    bool mesh_ = false;
};

// A new key is made for each call, so a cached octree is found by kind and source and not by the
// key object. The caller gets its own reference from QueryInterface; the local one ends with the
// function.
HRESULT getOctree(ISceneNode* source, bool mesh, IPointOctree** out)
{
    if (!out)
        return E_POINTER;
    if (!source)
        return E_INVALIDARG;
    Holder<IApplicationContext> context;
    VM_RETURN_IF_FAILED(getApplicationContext(context.put()));
    Holder<IObjectCache> cache;
    VM_RETURN_IF_FAILED(context->getObjectCache(cache.put()));
    Holder<IObjectCacheKey> key;
    VM_RETURN_IF_FAILED((createObject<IObjectCacheKey, OctreeProvider>(key.put(), source, mesh)));
    Holder<IObjectCacheValue> value;
    VM_RETURN_IF_FAILED(cache->Get(key.get(), value.put()));
    return value->QueryInterface(IPointOctree::IID_, reinterpret_cast<void**>(out));
}

} // namespace

HRESULT createPointOctreeProvider(IObjectCacheKey** out, ISceneNode* source)
{
    return createObject<IObjectCacheKey, OctreeProvider>(out, source, false);
}

HRESULT createMeshOctreeProvider(IObjectCacheKey** out, ISceneNode* source)
{
    return createObject<IObjectCacheKey, OctreeProvider>(out, source, true);
}

// The source must offer IScenePointSet, or building the octree fails with E_NOINTERFACE.
HRESULT getPointOctree(ISceneNode* source, IPointOctree** out) { return getOctree(source, false, out); }

// The vertices must be readable through getData at the time of the call, since nothing here
// requests or waits for them; a mesh that has not loaded them yet makes the build fail with its
// error.
HRESULT getMeshOctree(ISceneNode* source, IPointOctree** out) { return getOctree(source, true, out); }

} // namespace vm
