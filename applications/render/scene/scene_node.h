// The node base every kind of scene node shares: transforms, name, view
// mask, display flags, change bits, listeners, and the change protocol
// with the scene. A kind derives from `SceneNodeObject<Derived, Kind>`,
// which answers ISceneNode, IRenderable and the kind's own interface (whose
// IID is also the kind identifier), and overrides what its kind changes.
#pragma once

#include "applications/render/scene/scene_interfaces.h"

#include <atomic>
#include <string>
#include <vector>

namespace vm {

// Row-major 4 x 4 helpers for row vectors.
void setIdentityMatrix(float out[16]);
// out = a x b; out may not alias a or b.
void multiplyRowMatrices(const float a[16], const float b[16], float out[16]);
// The point (x, y, z, 1) times m, all four lanes.
void transformPoint(const float m[16], float x, float y, float z, float out[4]);

class SceneNodeBase : public ISceneNode, public IRenderable {
public:
    GUID* getKind(GUID* out) override;
    std::uint32_t getViewMask() override { return viewMask_; }
    void setViewMask(std::uint32_t mask) override { viewMask_ = mask; }
    HRESULT setLocalTransform(const float matrix[16]) override;
    const float* getLocalTransform() override { return local_; }
    const float* getWorldTransform() override { return world_; }
    std::uint32_t getFlags() override { return changeFlags_; }
    HRESULT notifyChange(std::uint32_t bits) override;
    HRESULT broadcastEvent(std::uint32_t a, std::uintptr_t b) override;
    HRESULT acknowledgeChanges() override;
    HRESULT updateWorldTransform() override;
    bool isAttached() override { return attached_; }
    bool getBounds(const float matrix[16], float min[4], float max[4]) override;
    std::uint8_t* getContentKey() override { return contentKey_; }
    HRESULT attach(IRenderScene* scene) override;
    HRESULT detach() override;
    HRESULT setName(const char16_t* name) override;
    const char16_t* getName() override { return hasName_ ? name_.c_str() : nullptr; }
    std::uint32_t getDisplayFlags() override { return displayFlags_; }
    HRESULT setDisplayFlags(std::uint32_t flags) override;
    HRESULT getParent(ISceneNode** out) override;
    HRESULT setParent(ISceneNode* parent) override;
    HRESULT hitTest(PickRecord* record) override;
    HRESULT reset() override;
    HRESULT queryReserved(const IID& iid, void** out) override;
    HRESULT addListener(ISceneNodeListener* listener, std::int32_t cookie, std::uint32_t mask) override;
    HRESULT removeListener(ISceneNodeListener* listener) override;

    ISceneNode* node() { return static_cast<ISceneNode*>(this); }
    // A group going away drops its children's link to it, quietly (nothing
    // is told: the group is being destroyed).
    void forgetParent(ISceneNode* parent);
    // The scene the node is attached to (no reference), null when none.
    IRenderScene* scene() const { return scene_; }

protected:
    explicit SceneNodeBase(const GUID& kind);
    virtual ~SceneNodeBase();
    SceneNodeBase(const SceneNodeBase&) = delete;
    SceneNodeBase& operator=(const SceneNodeBase&) = delete;

    // The listeners whose mask shares a bit with `bits`, last registered
    // first; the first failure stops and is returned.
    HRESULT tellListeners(std::uint32_t bits);
    // The node base's own part of reset and detach, for kinds that extend
    // them.
    HRESULT baseReset();
    HRESULT baseDetach();
    HRESULT baseAttach(IRenderScene* scene);
    HRESULT baseNotifyChange(std::uint32_t bits);

    alignas(16) float local_[16];
    alignas(16) float world_[16];

private:
    struct ListenerEntry {
        ISceneNodeListener* listener;
        std::int32_t cookie;
        std::uint32_t mask;
    };

    GUID kind_;
    // Not a reference: the group holds its children, and a child holding
    // its group back would keep every subtree that leaves the scene alive
    // for ever. The group clears the link when it lets the child go.
    ISceneNode* parent_ = nullptr;
    IRenderScene* scene_ = nullptr;
    std::vector<ListenerEntry> listeners_;
    std::uint8_t contentKey_[kContentKeyBytes] = {};
    std::u16string name_;
    bool hasName_ = false;
    bool attached_ = false;
    std::uint32_t displayFlags_ = 0;
    std::uint32_t changeFlags_ = 0;
    std::uint32_t viewMask_ = 1;
};

// The reference count and QueryInterface of a node kind: IUnknown and
// ISceneNode give the node, IRenderable its drawable view, the kind's IID
// its own interface, then the extra interfaces in order.
template <class Derived, class Kind, class... Extra>
class SceneNodeObject : public SceneNodeBase, public Kind, public Extra... {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        IUnknown* itf = nullptr;
        if (iid == IID_IUnknown || iid == ISceneNode::IID_)
            itf = static_cast<ISceneNode*>(this);
        else if (iid == IRenderable::IID_)
            itf = static_cast<IRenderable*>(this);
        else if (iid == Kind::IID_)
            itf = static_cast<Kind*>(this);
        else if (!matchExtra<Extra...>(iid, &itf))
            return E_NOINTERFACE;
        itf->AddRef();
        *out = itf;
        return S_OK;
    }
    std::uint32_t AddRef() override
    {
        return static_cast<std::uint32_t>(refs_.fetch_add(1, std::memory_order_relaxed) + 1);
    }
    std::uint32_t Release() override
    {
        const std::int32_t previous = refs_.fetch_sub(1, std::memory_order_acq_rel);
        if (previous == 1)
            delete static_cast<Derived*>(this);
        return static_cast<std::uint32_t>(previous - 1);
    }
    Kind* kind() { return static_cast<Kind*>(this); }

protected:
    SceneNodeObject() : SceneNodeBase(Kind::IID_) {}

private:
    template <class... Rest>
    bool matchExtra(const IID& iid, IUnknown** itf)
    {
        if constexpr (sizeof...(Rest) == 0) {
            (void)iid;
            (void)itf;
            return false;
        } else {
            return matchOne<Rest...>(iid, itf);
        }
    }
    template <class First, class... Rest>
    bool matchOne(const IID& iid, IUnknown** itf)
    {
        if (iid == First::IID_) {
            *itf = static_cast<First*>(this);
            return true;
        }
        return matchExtra<Rest...>(iid, itf);
    }

    std::atomic<std::int32_t> refs_{0};
};

// Makes a node of class T (nothrow, 16-byte aligned through its members),
// runs `init(args...)` and hands out interface I with one reference.
template <class I, class T, class... Args>
HRESULT createSceneNode(I** out, Args&&... args)
{
    return createObject<I, T>(out, std::forward<Args>(args)...);
}

// The node's interface of kind I (a reference), or null.
template <class I>
Holder<I> queryNode(IUnknown* object)
{
    Holder<I> result;
    if (object)
        (void)object->QueryInterface(I::IID_, reinterpret_cast<void**>(result.put()));
    return result;
}

} // namespace vm
