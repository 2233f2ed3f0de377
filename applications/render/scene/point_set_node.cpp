/*
 * Holds the scene's bulk geometry, point sets and mesh parts, and answers cursor picks on both. A
 * pick multiplies the node's world matrix by the record's pick matrix, drops the node early if its
 * known box misses the window around the cursor, then fetches an octree and lets RingWalk search
 * it through walkIndex. A hit lowers the record's bestDepth, which is the far limit for the next
 * such node, so the record is running state shared between nodes. Point sets are filled in two
 * steps: resizePoints hands out the buffer, and commitPoints must follow, since picking relies on
 * the bounds it computes.
 */
#include "applications/render/scene/point_set_node.h"

#include "applications/core/containers/counted_buffer.h"
#include "applications/render/scene/scene_node.h"
#include "applications/render/scene/spatial_index.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace vm {

namespace {

// Picks reach points whose distance from the cursor has an integer part of
// at most 64 pixels; nearness counts in rings of kPickRingPixels. The first
// window reaches one pixel further, to 65, so that its culling keeps every
// point the ring rule accepts.
constexpr float kPickWindowPixels = 64.0f;
constexpr float kPickWindowReach = kPickWindowPixels + 1.0f;
constexpr std::uint32_t kPickRingPixels = 4;

// The ring walk over an index: the point nearest to the cursor in steps of
// four pixels and, within the nearest ring, the one nearest to the viewer.
class RingWalk {
public:
    // Keeps only the pointers, so the points and the matrix must outlive the walk. The first
    // window spans 65 pixels each way and the depths from 0 to depthLimit.
    RingWalk(const IndexedPoint* points, const float matrix[16], float depthLimit)
        : points_(points), matrix_(matrix), depthLimit_(depthLimit)
    {
        window_ = makeWindowPlanes(matrix, -kPickWindowReach, -kPickWindowReach, 0.0f, kPickWindowReach,
                                   kPickWindowReach, depthLimit);
    }

    // Depth-first. A leaf's points are tested one by one; an inner node's children are tested
    // against window_ as it stands at that moment, so a hit in one child can rule out the boxes of
    // the next ones.
    void walk(const OctreeNode* node)
    {
        if (!node->leaf) {
            for (const OctreeNode* child : node->children)
                if (child && boxTouchesWindow(child->min, child->max, window_))
                    walk(child);
            return;
        }
        bool lowered = false;
        for (std::uint32_t i = node->first; i < node->first + node->count; ++i) {
            const IndexedPoint& p = points_[i];
            float q[4];
            transformPoint(matrix_, p.x, p.y, p.z, q);
            const float depth = q[2];
            // Written as a negation so that a NaN depth is skipped too. The limit itself is
            // excluded: a point exactly as deep as the record's best hit does not replace it.
            if (!(depth > 0.0f && depth < depthLimit_))
                continue;
            // The matrix yields pixel offsets times w, so the division has to come before
            // distances are measured.
            const float x = q[0] / q[3];
            const float y = q[1] / q[3];
            const float distance = std::sqrt(x * x + y * y);
            // The integer part counts: 64.9 pixels is still within reach.
            if (!(distance < kPickWindowReach))
                continue;
            // A distance of 11.3 pixels is cut to 11 and falls in ring 2 (8 up to 12); 64.9 is cut
            // to 64 and falls in ring 16, the last one within reach.
            const std::uint32_t ring = static_cast<std::uint32_t>(distance) / kPickRingPixels;
            // A nearer ring wins whatever its depth, so bestDepth_ can grow here. Within the same
            // ring only a strictly smaller depth wins, and of equal ones the first met stays.
            if (ring < bestRing_) {
                bestRing_ = ring;
                lowered = true;
            } else if (ring != bestRing_ || !(depth < bestDepth_)) {
                continue;
            }
            bestDepth_ = depth;
            bestId_ = p.id;
            found_ = true;
        }
        // Narrow the window to the outer edge of the best ring: ring 2 gives 2 x 4 + 4 = 12
        // pixels, which keeps the other points of that ring that may lie nearer to the viewer. The
        // far limit stays at depthLimit_, since a point of a nearer ring may lie deeper than the
        // best one so far.
        if (lowered) {
            const float reach = static_cast<float>(bestRing_ * kPickRingPixels + kPickRingPixels);
            window_ = makeWindowPlanes(matrix_, -reach, -reach, 0.0f, reach, reach, depthLimit_);
        }
    }

    bool found() const { return found_; }
    std::uint32_t bestId() const { return bestId_; }
    float bestDepth() const { return bestDepth_; }

private:
    const IndexedPoint* points_;
    const float* matrix_;
    float depthLimit_;
    PickWindowPlanes window_;
    // The largest value stands for no ring yet, so the first accepted point takes the nearer-ring
    // branch.
    std::uint32_t bestRing_ = std::numeric_limits<std::uint32_t>::max();
    float bestDepth_ = 0.0f;
    std::uint32_t bestId_ = 0;
    bool found_ = false;
};

// An index without a root counts as no hit: S_OK with found false, id and depth left alone. With a
// root, id and depth are written even when nothing was hit, so callers must look at found first.
HRESULT walkIndex(IPointOctree* index, const float matrix[16], float depthLimit, bool* found, std::uint32_t* id,
                  float* depth)
{
    *found = false;
    const OctreeNode* root = index->getRoot();
    if (!root)
        return S_OK;
    std::uint32_t count = 0;
    const IndexedPoint* points = nullptr;
    VM_RETURN_IF_FAILED(index->getIndexedPoints(&count, &points));
    RingWalk walk(points, matrix, depthLimit);
    walk.walk(root);
    *found = walk.found();
    *id = walk.bestId();
    *depth = walk.bestDepth();
    return S_OK;
}

// Collapses the box to the origin, with w = 1 as for a point, so a new node has defined bounds
// before its first commitPoints.
void setBoundsPoint(float min[4], float max[4])
{
    for (int i = 0; i < 3; ++i)
        min[i] = max[i] = 0.0f;
    min[3] = max[3] = 1.0f;
}

class PointSetNode final : public SceneNodeObject<PointSetNode, IScenePointSet, IPartIndex> {
public:
    HRESULT init(const char16_t* name, bool partIndexed)
    {
        partIndexed_ = partIndexed;
        setBoundsPoint(boundsMin_, boundsMax_);
        return setName(name);
    }

    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // Plain and part point sets share this class, so a plain one has to deny the interface it
        // inherits; otherwise a query would present it as a model part.
        if (iid == IPartIndex::IID_ && !partIndexed_) {
            if (out)
                *out = nullptr;
            return E_NOINTERFACE;
        }
        return SceneNodeObject::QueryInterface(iid, out);
    }

    // IScenePointSet
    HRESULT resizePoints(std::uint32_t count, ScenePoint** out) override
    {
        if (!out)
            return E_POINTER;
        // With an unchanged count the buffer and its contents stay, so a caller can update points
        // in place. After a change of count, pointers handed out earlier must no longer be used.
        if (count != points_.size()) {
            if (count > kMaxScenePoints)
                return E_OUTOFMEMORY;
            const HRESULT hr = points_.reallocate(count);
            if (FAILED(hr))
                return hr == E_INVALIDARG ? E_OUTOFMEMORY : hr;
        }
        *out = points_.data();
        return S_OK;
    }

    HRESULT commitPoints() override
    {
        // The box starts inside out, so the first point sets both ends; that is why the two tests
        // below are not an else-if. Points with x = 2 and x = -1 give -1 to 2. With no points the
        // box stays inside out, and hitTest returns before reading it.
        for (int i = 0; i < 3; ++i) {
            boundsMin_[i] = 1.0e38f;
            boundsMax_[i] = -1.0e38f;
        }
        boundsMin_[3] = boundsMax_[3] = 1.0f;
        for (const ScenePoint& p : points_) {
            const float xyz[3] = {p.x, p.y, p.z};
            for (int i = 0; i < 3; ++i) {
                if (xyz[i] < boundsMin_[i])
                    boundsMin_[i] = xyz[i];
                if (xyz[i] > boundsMax_[i])
                    boundsMax_[i] = xyz[i];
            }
        }
        // Comes last, so the bounds are complete before the change is announced.
        return notifyChange(NodeChangeFlags::ChangeGeometry);
    }

    HRESULT resizePointValues(std::uint32_t count, std::uint32_t** out) override
    {
        if (!out)
            return E_POINTER;
        if (count != values_.size()) {
            if (count > kMaxScenePoints)
                return E_OUTOFMEMORY;
            const HRESULT hr = values_.reallocate(count);
            if (FAILED(hr))
                return hr == E_INVALIDARG ? E_OUTOFMEMORY : hr;
        }
        *out = values_.data();
        return S_OK;
    }

    HRESULT reservedPointOperation() override { return S_OK; }

    HRESULT getPoints(std::uint32_t* count, const ScenePoint** out) override
    {
        if (!count || !out)
            return E_POINTER;
        *count = static_cast<std::uint32_t>(points_.size());
        *out = points_.data();
        return S_OK;
    }

    HRESULT getPointValues(std::uint32_t* count, const std::uint32_t** out) override
    {
        if (!count || !out)
            return E_POINTER;
        *count = static_cast<std::uint32_t>(values_.size());
        *out = values_.data();
        return S_OK;
    }

    // IPartIndex
    HRESULT setPartIndex(std::uint32_t index) override
    {
        partIndex_ = index;
        return S_OK;
    }
    std::uint32_t getPartIndex() override { return partIndex_; }

    // Node
    bool getBounds(const float matrix[16], float min[4], float max[4]) override
    {
        if (points_.empty())
            return SceneNodeBase::getBounds(matrix, min, max);
        for (int i = 0; i < 4; ++i) {
            min[i] = std::numeric_limits<float>::infinity();
            max[i] = -std::numeric_limits<float>::infinity();
        }
        // Transforms each point instead of the corners of the stored box, which gives a tight box
        // under rotation at a cost that grows with the point count. The fourth component is
        // tracked like the others.
        for (const ScenePoint& p : points_) {
            float q[4];
            transformPoint(matrix, p.x, p.y, p.z, q);
            for (int i = 0; i < 4; ++i) {
                if (q[i] < min[i])
                    min[i] = q[i];
                if (q[i] > max[i])
                    max[i] = q[i];
            }
        }
        return true;
    }

    HRESULT hitTest(PickRecord* record) override
    {
        if (!record)
            return E_INVALIDARG;
        if (points_.empty())
            return S_OK;
        float matrix[16];
        // World first, then pick: points and octree boxes stay in the node's own coordinates and
        // go to pixels around the cursor in one step.
        multiplyRowMatrices(world_, record->pickMatrix, matrix);
        const PickWindowPlanes window = makeWindowPlanes(matrix, -kPickWindowReach, -kPickWindowReach, 0.0f,
                                                         kPickWindowReach, kPickWindowReach, record->bestDepth);
        if (!boxTouchesWindow(boundsMin_, boundsMax_, window))
            return S_OK;
        // Held until the hit is recorded, because the walk reads points that belong to the index.
        Holder<IPointOctree> index;
        VM_RETURN_IF_FAILED(getPointOctree(node(), index.put()));
        bool found = false;
        std::uint32_t id = 0;
        float depth = 0.0f;
        VM_RETURN_IF_FAILED(walkIndex(index.get(), matrix, record->bestDepth, &found, &id, &depth));
        if (!found)
            return S_OK;
        // The best distance stays: a point hit is ranked by its depth alone.
        record->hitFlags |= PickHitFlags::PointSetHit;
        record->hitItemKind = 0;
        record->hitNode = node();
        record->hitItem = static_cast<std::int32_t>(id);
        record->bestDepth = depth;
        return S_OK;
    }

private:
    alignas(16) float boundsMin_[4];
    alignas(16) float boundsMax_[4];
    CountedBuffer<ScenePoint> points_;
    CountedBuffer<std::uint32_t> values_;
    bool partIndexed_ = false;
    std::uint32_t partIndex_ = 0;
};

class MeshPartNode final : public SceneNodeObject<MeshPartNode, IMeshGeometry, IPartIndex> {
public:
    HRESULT init(const char16_t* name) { return setName(name); }

    // IMeshGeometry
    HRESULT setUserValue(std::uint32_t value) override
    {
        userValue_ = value;
        return S_OK;
    }
    std::uint32_t getUserValue() override { return userValue_; }

    HRESULT setMeshTransform(const float matrix[16]) override
    {
        // Null only drops the flag; the old numbers stay in meshTransform_, so readers must go by
        // hasMeshTransform_.
        hasMeshTransform_ = matrix != nullptr;
        if (matrix)
            std::memcpy(meshTransform_, matrix, sizeof meshTransform_);
        return S_OK;
    }

    HRESULT getMeshTransform(float out[16]) override
    {
        if (!out)
            return E_POINTER;
        if (!hasMeshTransform_)
            return E_FAIL;
        std::memcpy(out, meshTransform_, sizeof meshTransform_);
        return S_OK;
    }

    HRESULT setTextureId(const GUID& id) override
    {
        textureId_ = id;
        return S_OK;
    }

    HRESULT getTextureId(GUID* out) override
    {
        if (!out)
            return E_POINTER;
        *out = textureId_;
        return S_OK;
    }

    HRESULT setShadingMode(std::uint32_t mode) override
    {
        shadingMode_ = mode;
        return S_OK;
    }

    std::uint32_t getShadingMode() override
    {
        // Mode 0 counts as unset and the texture id decides: after setShadingMode(0) a textured
        // part answers 2.
        if (shadingMode_)
            return shadingMode_;
        return textureId_ == GUID{} ? 1u : 2u;
    }

    HRESULT getData(std::uint32_t index, IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        if (index >= MeshDataSlot::Count)
            return E_INVALIDARG;
        return slots_[index].copyTo(out);
    }

    HRESULT setData(std::uint32_t index, IUnknown* object) override
    {
        if (index >= MeshDataSlot::Count)
            return E_INVALIDARG;
        slots_[index].retain(object);
        return notifyChange(NodeChangeFlags::ChangeGeometry);
    }

    HRESULT clearData(std::uint32_t index) override
    {
        if (index >= MeshDataSlot::Count)
            return E_INVALIDARG;
        slots_[index].reset();
        return S_OK;
    }

    HRESULT requestData(std::uint32_t index, IDataRequestSink* sink) override
    {
        if (!sink)
            return E_INVALIDARG;
        Holder<IUnknown> object;
        // The object is held here until the sink returns. A failed getData goes to the caller
        // only; onDataFailed is not called.
        VM_RETURN_IF_FAILED(getData(index, object.put()));
        return sink->onDataReady(index, object.get());
    }

    // IPartIndex
    HRESULT setPartIndex(std::uint32_t index) override
    {
        partIndex_ = index;
        return S_OK;
    }
    std::uint32_t getPartIndex() override { return partIndex_; }

    // Node
    HRESULT hitTest(PickRecord* record) override
    {
        if (!record)
            return E_INVALIDARG;
        float matrix[16];
        multiplyRowMatrices(world_, record->pickMatrix, matrix);
        const PickWindowPlanes window = makeWindowPlanes(matrix, -kPickWindowReach, -kPickWindowReach, 0.0f,
                                                         kPickWindowReach, kPickWindowReach, record->bestDepth);
        if (hasIndexBox_ && !boxTouchesWindow(indexMin_, indexMax_, window))
            return S_OK;
        // A part without vertices has nothing to pick.
        if (!slots_[MeshDataSlot::Vertices])
            return S_OK;
        Holder<IPointOctree> index;
        VM_RETURN_IF_FAILED(getMeshOctree(node(), index.put()));
        const OctreeNode* root = index->getRoot();
        hasIndexBox_ = root != nullptr;
        // The holder on the index ends with this call, so the root's box is copied, not pointed
        // to.
        if (root) {
            std::memcpy(indexMin_, root->min, sizeof indexMin_);
            std::memcpy(indexMax_, root->max, sizeof indexMax_);
        }
        bool found = false;
        std::uint32_t id = 0;
        float depth = 0.0f;
        VM_RETURN_IF_FAILED(walkIndex(index.get(), matrix, record->bestDepth, &found, &id, &depth));
        if (!found)
            return S_OK;
        record->hitFlags |= PickHitFlags::MeshHit;
        record->hitItemKind = 0;
        record->hitNode = node();
        record->hitItem = static_cast<std::int32_t>(id);
        record->bestDepth = depth;
        // A mesh hit also sets the best distance to zero, which a point-set hit leaves as it is.
        record->bestDistanceSquared = 0.0f;
        return S_OK;
    }

private:
    Holder<IUnknown> slots_[MeshDataSlot::Count];
    alignas(16) float meshTransform_[16] = {};
    bool hasMeshTransform_ = false;
    GUID textureId_{};
    std::uint32_t shadingMode_ = 0;
    std::uint32_t userValue_ = 0;
    std::uint32_t partIndex_ = 0;
    // The box of the last index's root: picks far from it skip the cache.
    float indexMin_[3] = {};
    float indexMax_[3] = {};
    bool hasIndexBox_ = false;
};

} // namespace

HRESULT createPointSetNode(IScenePointSet** out, const char16_t* name)
{
    return createSceneNode<IScenePointSet, PointSetNode>(out, name, false);
}

HRESULT createPartPointSetNode(IScenePointSet** out, const char16_t* name)
{
    return createSceneNode<IScenePointSet, PointSetNode>(out, name, true);
}

HRESULT createMeshPartNode(IMeshGeometry** out, const char16_t* name)
{
    return createSceneNode<IMeshGeometry, MeshPartNode>(out, name);
}

} // namespace vm
