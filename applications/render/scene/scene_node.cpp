/*
 * Implements the matrix helpers and the behaviour scene nodes share. Changes to transform, parent,
 * display flags or attachment go through the virtual notifyChange; its base version posts the node
 * to the scene, tells listeners and collects the bits in changeFlags_. acknowledgeChanges later
 * clears the pending bits and refreshes the world matrix. Without a scene, listeners are told but
 * no bits are collected. Nothing here takes a lock.
 */
#include "applications/render/scene/scene_node.h"

#include "applications/core/base/out_of_memory.h"

#include <cstring>

namespace vm {

void setIdentityMatrix(float out[16])
{
    for (int i = 0; i < 16; ++i)
        out[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

void multiplyRowMatrices(const float a[16], const float b[16], float out[16])
{
    // With a as local and b as parent matrix, plain translations add up: x offsets 1 and 10 give
    // out[12] = 1 x 1 + 1 x 10 = 11.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a[r * 4 + k] * b[k * 4 + c];
            out[r * 4 + c] = sum;
        }
}

void transformPoint(const float m[16], float x, float y, float z, float out[4])
{
    for (int c = 0; c < 4; ++c)
        out[c] = x * m[c] + y * m[4 + c] + z * m[8 + c] + m[12 + c];
}

SceneNodeBase::SceneNodeBase(const GUID& kind) : kind_(kind)
{
    setIdentityMatrix(local_);
    setIdentityMatrix(world_);
}

SceneNodeBase::~SceneNodeBase()
{
    for (ListenerEntry& entry : listeners_)
        entry.listener->Release();
    releaseInterface(scene_);
}

GUID* SceneNodeBase::getKind(GUID* out)
{
    if (out)
        *out = kind_;
    return out;
}

HRESULT SceneNodeBase::setLocalTransform(const float matrix[16])
{
    if (!matrix)
        return E_INVALIDARG;
    std::memcpy(local_, matrix, sizeof local_);
    // Needed at once for a parentless node: without a scene the dirty bit is not stored, and
    // updateWorldTransform would return early.
    if (!parent_)
        std::memcpy(world_, matrix, sizeof world_);
    return notifyChange(NodeChangeFlags::ChangeTransform | NodeChangeFlags::WorldTransformDirty);
}

HRESULT SceneNodeBase::tellListeners(std::uint32_t bits)
{
    // Walks by index, since a callback may change the list. If the listener at index 2 of three
    // removes two entries, one is left: index 1 is skipped and index 0 is still visited.
    for (std::size_t i = listeners_.size(); i-- > 0;) {
        if (i >= listeners_.size())
            continue; // a listener removed others while being told
        // Copied, because a callback that adds or removes listeners can move or overwrite the
        // element.
        const ListenerEntry entry = listeners_[i];
        if (!(entry.mask & bits))
            continue;
        Holder<ISceneNodeListener> keep(entry.listener);
        const HRESULT hr = entry.listener->onNodeChanged(node(), entry.cookie, bits);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT SceneNodeBase::baseNotifyChange(std::uint32_t bits)
{
    if (!scene_)
        return tellListeners(bits);
    HRESULT result = S_OK;
    // Posts only for the first pending bit since the last acknowledgement. WorldTransformDirty
    // lies outside PendingMask, so a leftover dirty bit does not suppress the post.
    if (!(changeFlags_ & NodeChangeFlags::PendingMask))
        result = scene_->postNodeChange(node());
    // Listeners are called only when some bit is new, but then get the whole set: with 0x1 stored,
    // 0x41 is passed on as 0x41, while another 0x1 is silent.
    const HRESULT told = (bits & ~changeFlags_) ? tellListeners(bits) : S_OK;
    // The bits are kept even when a listener failed: the node is in the
    // scene's changed list now, and a second post would deliver it twice.
    changeFlags_ |= bits;
    return FAILED(told) ? told : result;
}

HRESULT SceneNodeBase::notifyChange(std::uint32_t bits) { return baseNotifyChange(bits); }

HRESULT SceneNodeBase::broadcastEvent(std::uint32_t a, std::uintptr_t b)
{
    for (std::size_t i = listeners_.size(); i-- > 0;) {
        if (i >= listeners_.size())
            continue;
        Holder<ISceneNodeListener> keep(listeners_[i].listener);
        const HRESULT hr = keep->onNodeEvent(node(), a, b);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT SceneNodeBase::acknowledgeChanges()
{
    changeFlags_ &= ~NodeChangeFlags::PendingMask;
    return updateWorldTransform();
}

HRESULT SceneNodeBase::updateWorldTransform()
{
    if (!(changeFlags_ & NodeChangeFlags::WorldTransformDirty))
        return S_OK;
    // The parent is brought up to date first, because its world matrix is a factor in this one.
    if (parent_) {
        (void)parent_->updateWorldTransform();
        multiplyRowMatrices(local_, parent_->getWorldTransform(), world_);
    } else {
        std::memcpy(world_, local_, sizeof world_);
    }
    changeFlags_ &= ~NodeChangeFlags::WorldTransformDirty;
    return S_OK;
}

bool SceneNodeBase::getBounds(const float matrix[16], float min[4], float max[4])
{
    float p[4];
    transformPoint(matrix, local_[12], local_[13], local_[14], p);
    for (int i = 0; i < 4; ++i)
        min[i] = max[i] = p[i];
    return false;
}

HRESULT SceneNodeBase::baseAttach(IRenderScene* scene)
{
    if (!scene)
        return E_INVALIDARG;
    if (attached_)
        return S_FALSE;
    attached_ = true;
    // Must precede the notification: with scene_ null, baseNotifyChange would neither post the
    // node nor store the dirty bit that makes the world matrix be recomputed.
    assignInterface(scene_, scene);
    return notifyChange(NodeChangeFlags::ChangeAdded | NodeChangeFlags::ChangeTransform |
                        NodeChangeFlags::WorldTransformDirty);
}

HRESULT SceneNodeBase::attach(IRenderScene* scene) { return baseAttach(scene); }

HRESULT SceneNodeBase::baseDetach()
{
    if (!attached_)
        return S_FALSE;
    attached_ = false;
    // Told through the scene still, so the removal is delivered at the next
    // dispatch.
    const HRESULT hr = notifyChange(NodeChangeFlags::ChangeRemoved);
    releaseInterface(scene_);
    return hr;
}

HRESULT SceneNodeBase::detach() { return baseDetach(); }

HRESULT SceneNodeBase::setName(const char16_t* name)
{
    if (!name) {
        name_.clear();
        hasName_ = false;
        return S_OK;
    }
    // The copy is made before the swap, so a failed allocation leaves the old name in place. An
    // empty string still counts as a name; only null removes it.
    return answerOutOfMemory([&]() -> HRESULT {
        std::u16string copy(name);
        name_.swap(copy);
        hasName_ = true;
        return S_OK;
    });
}

HRESULT SceneNodeBase::setDisplayFlags(std::uint32_t flags)
{
    if (flags == displayFlags_)
        return S_OK;
    displayFlags_ = flags;
    return notifyChange(NodeChangeFlags::ChangeDisplayFlags);
}

HRESULT SceneNodeBase::getParent(ISceneNode** out)
{
    if (!out)
        return E_POINTER;
    *out = parent_;
    if (parent_)
        parent_->AddRef();
    return S_OK;
}

HRESULT SceneNodeBase::setParent(ISceneNode* parent)
{
    // Moving a node takes two calls, null first and then the new parent. Passing the current
    // parent again is refused too.
    if (parent_ && parent)
        return E_UNEXPECTED;
    parent_ = parent;
    return notifyChange(NodeChangeFlags::ChangeTransform | NodeChangeFlags::WorldTransformDirty);
}

void SceneNodeBase::forgetParent(ISceneNode* parent)
{
    if (parent_ == parent)
        parent_ = nullptr;
}

HRESULT SceneNodeBase::hitTest(PickRecord*) { return S_OK; }

HRESULT SceneNodeBase::baseReset()
{
    releaseInterface(scene_);
    parent_ = nullptr;
    // The member list is emptied before the releases, so code run by a listener's destruction
    // finds no stale entries.
    std::vector<ListenerEntry> listeners;
    listeners.swap(listeners_);
    for (ListenerEntry& entry : listeners)
        entry.listener->Release();
    return S_OK;
}

HRESULT SceneNodeBase::reset() { return baseReset(); }

HRESULT SceneNodeBase::queryReserved(const IID&, void** out)
{
    if (out)
        *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT SceneNodeBase::addListener(ISceneNodeListener* listener, std::int32_t cookie, std::uint32_t mask)
{
    if (!listener)
        return E_INVALIDARG;
    return answerOutOfMemory([&]() -> HRESULT {
        // Stored before AddRef, so a push_back that throws leaves no stray reference. Duplicates
        // are accepted, each entry with its own reference.
        listeners_.push_back({listener, cookie, mask});
        listener->AddRef();
        return S_OK;
    });
}

HRESULT SceneNodeBase::removeListener(ISceneNodeListener* listener)
{
    for (std::size_t i = 0; i < listeners_.size(); ++i) {
        if (listeners_[i].listener != listener)
            continue;
        // Released only after the entry is gone, since Release may destroy the listener and run
        // code that reaches this list.
        ISceneNodeListener* removed = listeners_[i].listener;
        listeners_[i] = listeners_.back();
        listeners_.pop_back();
        removed->Release();
        return S_OK;
    }
    return S_FALSE;
}

const char* sceneNodeKindName(ISceneNode* node)
{
    GUID kind{};
    if (!node || !node->getKind(&kind))
        return "node";
    struct Named {
        const GUID& kind;
        const char* name;
    };
    static const Named kNames[] = {
        {kGroupNodeKind, "group"},         {kGeometryBatchKind, "batch"},    {kPointSetKind, "points"},
        {kPivotNodeKind, "pivot"},         {kGridNodeKind, "grid"},          {kDirectionalLightKind, "light"},
        {kMeshPartKind, "mesh"},           {kCameraCloudKind, "cameras"},    {kViewCameraKind, "camera"},
        {kTextureResourceKind, "texture"}, {kHighlightRegionKind, "region"}, {kCameraHighlightListKind, "highlight"},
    };
    for (const Named& named : kNames)
        if (named.kind == kind)
            return named.name;
    return "node";
}

} // namespace vm
