/*
 * Keeps transform handlers for the selected items and derives from them the box and frame that
 * widgets work in. OnChanged has getHandlers build a new list, which reuses handlers found in the
 * table by object identity. A list ends its uses when it dies, and a node handler whose last use
 * ends has the manager drop it from the table. Bounds and frame requests pass through askTools,
 * newest tool first, down to DefaultPivotTool, which unites the handlers' boxes. A node handler
 * answers from its BoundsCache when a frame has only shifted, until the node's geometry changes.
 */
#include "applications/render/tools/pivot_manager.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/selection/object_selection.h"
#include "applications/render/scene/scene_interfaces.h"
#include "applications/render/scene/view_camera_node.h"
#include "platform/threading.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace vm {

namespace {

// Summed squared change of one column of the axes rows below which a
// cached box still fits the frame: widgets move frames, they rarely turn
// them, and a turn this small moves no handle by a visible amount.
constexpr float kAxesTolerance = 1e-5f;

// Spin count of the table's lock: getHandlers is short and rarely meets
// a second thread.
constexpr std::uint32_t kTableLockSpin = 4000;

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Compares rows 0 to 2 column by column and leaves out row 3, because the cache corrects a moved
// origin by itself. For unit axes, a turn of 0.002 radians changes a column by about 4e-6 and
// passes; 0.004 radians gives about 1.6e-5 and does not.
bool axesClose(const float a[16], const float b[16])
{
    for (int c = 0; c < 4; ++c) {
        float sum = 0.0f;
        for (int r = 0; r < 3; ++r) {
            const float d = a[r * 4 + c] - b[r * 4 + c];
            sum += d * d;
        }
        // Written as a negated less-than so that a NaN sum counts as a difference and forces a new
        // computation.
        if (!(sum < kAxesTolerance))
            return false;
    }
    return true;
}

// The object's identity, so that a node and an item list's member meet
// in the table whichever interface either came through.
IUnknown* identityOf(IUnknown* object)
{
    if (!object)
        return nullptr;
    IUnknown* identity = nullptr;
    if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))) || !identity)
        return object;
    // The reference is given back at once, so the result is a borrowed pointer for use as a key.
    // It stays valid only while somebody else holds the object.
    identity->Release();
    return identity;
}

Matrix4f matrixOf(const float m[16])
{
    Matrix4f out;
    std::memcpy(out.m, m, sizeof out.m);
    return out;
}

Vector4f rowOf(const float m[16], int r) { return {m[r * 4], m[r * 4 + 1], m[r * 4 + 2], m[r * 4 + 3]}; }

void setRow(float m[16], int r, const Vector4f& v)
{
    m[r * 4] = v.x;
    m[r * 4 + 1] = v.y;
    m[r * 4 + 2] = v.z;
    m[r * 4 + 3] = v.w;
}

Vector4f minus(const Vector4f& a, const Vector4f& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }

Vector4f scaled(const Vector4f& a, float s) { return {a.x * s, a.y * s, a.z * s, 0.0f}; }

// `v` without its part along the unit vector `axis`, made unit; false
// when nothing is left.
bool perpendicularUnit(const Vector4f& v, const Vector4f& axis, Vector4f* out)
{
    // With v = (0, 0.6, 0.8) and axis = (0, 0, 1) the rest is (0, 0.6, 0), which becomes (0, 1,
    // 0). The axis must have unit length, or the wrong amount is taken away.
    const Vector4f rest = minus(v, scaled(axis, dot3f(v, axis)));
    // Below this the direction of the rest is noise.
    if (dot3f(rest, rest) < 1e-12f)
        return false;
    *out = normalize3f(rest);
    out->w = 0.0f;
    return true;
}

// --- Handler list ---

class TransformHandlerList final : public ComObject<TransformHandlerList, ITransformHandlerList> {
public:
    std::uint32_t getCount() override { return static_cast<std::uint32_t>(handlers_.size()); }

    HRESULT getHandler(std::uint32_t index, ITransformHandler** out) override
    {
        // The index is tested before the pointer, so a bad index answers E_INVALIDARG and leaves
        // `out` as it was.
        if (index >= handlers_.size())
            return E_INVALIDARG;
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!handlers_[index])
            return E_FAIL;
        return handlers_[index].copyTo(out);
    }

    // Takes over a use that has already begun: the caller must have had beginUse succeed on the
    // handler, since the list's destructor calls endUse for it. handlerFor does this for
    // getHandlers.
    HRESULT append(ITransformHandler* handler)
    {
        return answerOutOfMemory([&] {
            handlers_.emplace_back(handler);
            return S_OK;
        });
    }

private:
    friend class ComObject<TransformHandlerList, ITransformHandlerList>;
    ~TransformHandlerList() override
    {
        // Ends one use per entry, last to first. The holders in the vector still keep the handlers
        // alive during these calls.
        for (std::size_t i = handlers_.size(); i-- > 0;)
            if (handlers_[i])
                (void)handlers_[i]->endUse();
    }

    std::vector<Holder<ITransformHandler>> handlers_;
};

// --- Default handler: a scene node ---

class NodeTransformHandler final : public ComObject<NodeTransformHandler, ITransformHandler, ISceneNodeListener> {
public:
    // The node is retained but the manager is kept as a plain pointer. The manager's table already
    // owns this handler, and a reference back would form a cycle that keeps both alive.
    HRESULT init(ISceneNode* node, IPivotManager* manager)
    {
        node_.retain(node);
        manager_ = manager;
        return S_OK;
    }

    HRESULT getBounds(std::uint32_t frameType, const float frame[16], IUnknown* reference, BoundsInFrame* out) override
    {
        // A node outside the scene fails here, and DefaultPivotTool then leaves it out of the
        // united box.
        if (!node_ || !node_->isAttached())
            return E_FAIL;
        return cache_.getBounds(*this, frameType, frame, reference, out);
    }

    HRESULT beginUse() override
    {
        if (!node_)
            return E_FAIL;
        // Only the first use registers the listener. When that fails no use is counted, so the
        // caller must not pair the failed call with endUse.
        if (uses_ == 0 && !listening_) {
            VM_RETURN_IF_FAILED(node_->addListener(this, 0, NodeChangeFlags::ChangeGeometry));
            listening_ = true;
        }
        ++uses_;
        return S_OK;
    }

    HRESULT endUse() override
    {
        // A surplus call is answered with S_FALSE and does not drive the count below zero.
        if (uses_ <= 0)
            return S_FALSE;
        if (--uses_ > 0)
            return S_OK;
        // The manager's table and the node's listener list may hold the
        // last references.
        Holder<ITransformHandler> self(this);
        // From here on geometry changes no longer reach the cache, so the handler must also leave
        // the table. A later selection of the node then gets a new handler with an empty cache.
        stopListening();
        if (!manager_ || !node_)
            return S_OK;
        // forgetHandler calls detachNode on this handler, which resets node_. The local holder
        // keeps the node alive as the argument of that call.
        Holder<ISceneNode> node = node_;
        return manager_->forgetHandler(node.get());
    }

    HRESULT getItemTransform(float out[16]) override
    {
        if (!out)
            return E_POINTER;
        if (!node_)
            return E_FAIL;
        // The world transform is brought up to date before it is read, as a change higher up in
        // the scene may not have reached this node yet.
        VM_RETURN_IF_FAILED(node_->updateWorldTransform());
        std::memcpy(out, node_->getWorldTransform(), 16 * sizeof(float));
        return S_OK;
    }

    // Cuts the handler off from node and manager while lists may still hold it. The use count is
    // left alone, so those lists can still end their uses; with manager_ null the last endUse does
    // not call the manager.
    HRESULT detachNode() override
    {
        stopListening();
        node_.reset();
        manager_ = nullptr;
        return S_OK;
    }

    HRESULT prepareBounds(std::uint32_t, const float*, IUnknown*) override { return S_OK; }

    HRESULT computeBounds(const float frame[16], float min[4], float max[4]) override
    {
        if (!node_)
            return E_FAIL;
        // A node without extent answers its transformed origin, which is
        // what the widgets need of it.
        (void)node_->getBounds(frame, min, max);
        return S_OK;
    }

    HRESULT onNodeChanged(ISceneNode*, std::int32_t, std::uint32_t bits) override
    {
        // Only geometry makes the cached boxes stale. A moved node shows up as a different frame
        // argument, which the cache compares by itself.
        if (bits & NodeChangeFlags::ChangeGeometry)
            cache_.invalidate();
        return S_OK;
    }

    HRESULT onNodeEvent(ISceneNode*, std::uint32_t, std::uintptr_t) override { return S_OK; }

private:
    friend class ComObject<NodeTransformHandler, ITransformHandler, ISceneNodeListener>;
    ~NodeTransformHandler() override = default;

    void stopListening()
    {
        if (listening_ && node_)
            (void)node_->removeListener(this);
        listening_ = false;
    }

    Holder<ISceneNode> node_;
    // The manager owns the table that holds this handler.
    IPivotManager* manager_ = nullptr;
    BoundsCache cache_;
    std::int32_t uses_ = 0;
    bool listening_ = false;
};

// --- Default tool ---

// The frame the axes choice of `frameType` asks for, scale included.
HRESULT frameForType(ITransformHandlerList* handlers, std::uint32_t frameType, IUnknown* reference, float out[16])
{
    // The identity is written first, so world axes at the origin are the answer for an axes choice
    // without a case and for an item choice without handlers.
    std::memcpy(out, kIdentity, sizeof kIdentity);
    switch (frameType & PivotFrameAxes::Mask) {
    case PivotFrameAxes::Item:
    case PivotFrameAxes::ItemDefault: {
        const std::uint32_t count = handlers ? handlers->getCount() : 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            Holder<ITransformHandler> handler;
            if (FAILED(handlers->getHandler(i, handler.put())) || !handler)
                continue;
            // The first handler that can be fetched decides, even when its transform fails. The
            // identity is then written again because the failed call may have left part of a
            // matrix in `out`.
            if (FAILED(handler->getItemTransform(out)))
                std::memcpy(out, kIdentity, sizeof kIdentity);
            break;
        }
        return S_OK;
    }
    case PivotFrameAxes::ReferenceNode: {
        if (!reference)
            return E_INVALIDARG;
        Holder<ISceneNode> node;
        VM_RETURN_IF_FAILED(reference->QueryInterface(ISceneNode::IID_, reinterpret_cast<void**>(node.put())));
        VM_RETURN_IF_FAILED(node->updateWorldTransform());
        std::memcpy(out, node->getWorldTransform(), 16 * sizeof(float));
        return S_OK;
    }
    case PivotFrameAxes::ViewCamera:
        return cameraAlignedFrame(reference, out);
    default:
        return S_OK;
    }
}

class DefaultPivotTool final : public ComObject<DefaultPivotTool, IPivotTool> {
public:
    HRESULT computeBounds(ITransformHandlerList* handlers, std::uint32_t frameType, IUnknown* reference,
                          BoundsInFrame* out) override
    {
        if (!out)
            return E_POINTER;
        // g keeps its scale for measuring, while out->frame gets the same axes at unit length. The
        // row lengths are kept to convert between the two.
        float g[16];
        VM_RETURN_IF_FAILED(frameForType(handlers, frameType, reference, g));
        float length[3];
        for (int r = 0; r < 3; ++r) {
            const Vector4f axis = rowOf(g, r);
            length[r] = std::sqrt(dot3f(axis, axis));
            const float inverse = length[r] > 0.0f ? 1.0f / length[r] : 0.0f;
            setRow(out->frame, r, {axis.x * inverse, axis.y * inverse, axis.z * inverse, 0.0f});
        }
        setRow(out->frame, 3, {g[12], g[13], g[14], 1.0f});

        Vector4f determinant;
        Matrix4f fromWorld;
        // Without an inverse no item can be brought into the frame, so an axis scaled to zero ends
        // in E_FAIL. By then out->frame has been written, so callers must not use it after a
        // failure.
        invertMatrix4f(fromWorld, &determinant, matrixOf(g));
        if (!(determinant.x != 0.0f) || !std::isfinite(determinant.x))
            return E_FAIL;

        // The box starts inverted, with min above max, so the first box united replaces both ends.
        // Still being inverted after the loop means that no handler contributed.
        for (int k = 0; k < 4; ++k) {
            out->min[k] = kEmptyBoundsMin;
            out->max[k] = kEmptyBoundsMax;
        }
        const std::uint32_t count = handlers ? handlers->getCount() : 0;
        for (std::uint32_t i = 0; i < count; ++i)
            uniteHandler(handlers, i, frameType, fromWorld, reference, out);

        if (out->min[0] > out->max[0]) {
            // An empty box shrinks to the frame's position, and S_FALSE tells computeFrame that
            // there is no centre to move to.
            for (int k = 0; k < 4; ++k)
                out->min[k] = out->max[k] = out->frame[12 + k];
            return S_FALSE;
        }
        // The boxes were measured in g's scaled units. With an x row of length 2, an extent of 3
        // becomes 6, which fits the unit axis in out->frame.
        for (int k = 0; k < 3; ++k) {
            out->min[k] *= length[k];
            out->max[k] *= length[k];
        }
        return S_OK;
    }

    HRESULT computeFrame(ITransformHandlerList* handlers, std::uint32_t frameType, IUnknown* reference,
                         float out[16]) override
    {
        if (!out)
            return E_POINTER;
        BoundsInFrame bounds;
        const HRESULT hr = computeBounds(handlers, frameType, reference, &bounds);
        if (FAILED(hr))
            return hr;
        std::memcpy(out, bounds.frame, sizeof bounds.frame);
        // An empty box already sits at the frame's origin.
        if (hr == S_FALSE)
            return hr;
        float centre[3];
        // Halving the difference and adding min avoids the overflow that summing two large ends
        // could bring. For min -1 and max 3 this gives 4 / 2 - 1 = 1.
        for (int k = 0; k < 3; ++k)
            centre[k] = (bounds.max[k] - bounds.min[k]) / 2.0f + bounds.min[k];
        // The centre is in frame coordinates and is carried to world space by the unit axes. With
        // world axes and the origin at x = 10, a centre of 1 puts the result at x = 11.
        for (int c = 0; c < 3; ++c)
            out[12 + c] = centre[0] * bounds.frame[c] + centre[1] * bounds.frame[4 + c] +
                          centre[2] * bounds.frame[8 + c] + bounds.frame[12 + c];
        out[15] = 1.0f;
        return hr;
    }

    HRESULT onAdded() override { return S_OK; }
    HRESULT onRemoved() override { return S_OK; }

private:
    friend class ComObject<DefaultPivotTool, IPivotTool>;
    ~DefaultPivotTool() override = default;

    // A handler without a box (another component's points, a node out of
    // the scene) adds nothing.
    static void uniteHandler(ITransformHandlerList* handlers, std::uint32_t index, std::uint32_t frameType,
                             const Matrix4f& fromWorld, IUnknown* reference, BoundsInFrame* box)
    {
        Holder<ITransformHandler> handler;
        if (FAILED(handlers->getHandler(index, handler.put())) || !handler)
            return;
        float item[16];
        if (FAILED(handler->getItemTransform(item)))
            return;
        Matrix4f inFrame;
        // Item to world, then world to frame: the handler gets one matrix that takes its own
        // coordinates straight into g's units.
        multiplyMatrix4f(inFrame, matrixOf(item), fromWorld);
        BoundsInFrame bounds;
        if (FAILED(handler->getBounds(frameType, inFrame.m, reference, &bounds)))
            return;
        for (int k = 0; k < 4; ++k) {
            // fmin and fmax return the other operand when one is NaN, so a NaN bound does not wipe
            // out what has been united so far.
            box->min[k] = std::fmin(box->min[k], bounds.min[k]);
            box->max[k] = std::fmax(box->max[k], bounds.max[k]);
        }
    }
};

// --- Manager ---

using PivotManagerBase =
    ComObject<class PivotManager, IPivotManager, IPivot, ISelectionFrameSource, ISelectionListener>;

class PivotManager final : public PivotManagerBase {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // IPivotQueries is reached as a base of IPivotManager and is not in the ComObject's
        // interface list, so it is answered here before the base class is asked.
        if (iid == IPivotQueries::IID_) {
            IPivotQueries* queries = static_cast<IPivotManager*>(this);
            if (out) {
                *out = queries;
                queries->AddRef();
            }
            return S_OK;
        }
        return PivotManagerBase::QueryInterface(iid, out);
    }

    HRESULT init(ISelectionHolder* holder)
    {
        defaultFrameType_ = kDefaultPivotFrameType;
        if (!holder)
            return E_INVALIDARG;
        // A second call would enter another default tool and register the listener twice. The flag
        // is set before the work, so a failed attempt cannot be repeated on the same object
        // either.
        if (initialised_)
            return E_UNEXPECTED;
        initialised_ = true;
        Holder<IUnknown> selection;
        VM_RETURN_IF_FAILED(holder->Get(selection.put()));
        Holder<IPivotTool> tool;
        VM_RETURN_IF_FAILED((createObject<IPivotTool, DefaultPivotTool>(tool.put())));
        // The default tool goes in first, at index 0. askTools runs from the end, so tools added
        // later are asked before it.
        VM_RETURN_IF_FAILED(addTool(tool.get()));
        const HRESULT found = getHandlers(selection.get(), current_.put());
        if (FAILED(found) && found != E_NOINTERFACE)
            return found;
        // A selection object that is no IObjectSelection leaves current_ empty. Asking with null
        // gives a list without entries, so askTools has a list to hand on.
        if (!current_)
            VM_RETURN_IF_FAILED(getHandlers(nullptr, current_.put()));
        // Registered last, so no change arrives through the holder's listener before the tool and
        // the first list are in place, and a failed step leaves no listener behind.
        return holder->AddListener(this);
    }

    // --- IPivotQueries ---

    HRESULT getHandlers(IUnknown* items, ITransformHandlerList** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        Holder<IObjectSelection> selection;
        if (items)
            VM_RETURN_IF_FAILED(
                items->QueryInterface(IObjectSelection::IID_, reinterpret_cast<void**>(selection.put())));
        // Held for the whole build, so table lookup, creation and the start of a use form one step
        // against other threads. The guard is declared before the list, so on an early return the
        // list dies, and ends its uses, with the lock still held.
        std::lock_guard<CriticalSection> guard(lock_);
        Holder<TransformHandlerList> list;
        VM_RETURN_IF_FAILED((createObject<TransformHandlerList, TransformHandlerList>(list.put())));
        // Null items give a count of 0 and thus an empty list with S_OK, not an error.
        const std::uint64_t count = selection ? selection->Count() : 0;
        for (std::uint64_t i = 0; i < count; ++i) {
            Holder<IUnknown> item;
            if (FAILED(selection->Item(i, item.put())) || !item)
                continue;
            Holder<ITransformHandler> handler;
            // Items nobody handles are skipped, but a real failure gives up the whole list. Its
            // destructor then ends the uses begun for the items before.
            VM_RETURN_IF_FAILED(handlerFor(item.get(), handler));
            if (handler)
                VM_RETURN_IF_FAILED(list->append(handler.get()));
        }
        *out = list.get();
        (*out)->AddRef();
        return S_OK;
    }

    HRESULT computeSelectionBounds(ITransformHandlerList* handlers, std::uint32_t frameType, IUnknown* reference,
                                   BoundsInFrame* out) override
    {
        // A null handler list stands for the current selection and a frame type of 0 for the
        // default one; askTools puts both in before the tool sees them.
        return askTools(handlers, frameType, [&](IPivotTool& tool, ITransformHandlerList* list, std::uint32_t type) {
            return tool.computeBounds(list, type, reference, out);
        });
    }

    HRESULT computeSelectionFrame(ITransformHandlerList* handlers, std::uint32_t frameType, IUnknown* reference,
                                  float out[16]) override
    {
        return askTools(handlers, frameType, [&](IPivotTool& tool, ITransformHandlerList* list, std::uint32_t type) {
            return tool.computeFrame(list, type, reference, out);
        });
    }

    // --- ISelectionFrameSource ---

    HRESULT computeSelectionFrame(std::uint32_t frameType, IUnknown* reference, float out[16]) override
    {
        if (!out)
            return E_POINTER;
        // The views take any frame as an answer: an empty selection's is
        // the frame's origin, not a reason to end a drag.
        const HRESULT hr = computeSelectionFrame(nullptr, frameType, reference, out);
        return FAILED(hr) ? hr : S_OK;
    }

    // --- IPivotManager ---

    HRESULT addTool(IPivotTool* tool) override
    {
        if (!tool)
            return E_INVALIDARG;
        // The tool is told first and entered only if it agrees, so a tool that fails onAdded is
        // never asked for bounds.
        VM_RETURN_IF_FAILED(tool->onAdded());
        return answerOutOfMemory([&] {
            tools_.emplace_back(tool);
            return S_OK;
        });
    }

    HRESULT removeTool(IPivotTool* tool) override
    {
        // Searches from the end, so of a tool added twice the later entry goes first. A null tool
        // matches nothing and ends in E_FAIL.
        for (std::size_t i = tools_.size(); i-- > 0;) {
            if (tools_[i].get() != tool || !tool)
                continue;
            // The entry is moved out and erased before onRemoved runs. The tool stays alive for
            // the call, and if it calls back into the manager it finds the list already without
            // this entry.
            Holder<IPivotTool> removed = std::move(tools_[i]);
            tools_.erase(tools_.begin() + static_cast<std::ptrdiff_t>(i));
            return removed->onRemoved();
        }
        return E_FAIL;
    }

    HRESULT addHandlerFactory(ITransformHandlerFactory* factory) override
    {
        if (!factory)
            return E_INVALIDARG;
        std::lock_guard<CriticalSection> guard(lock_);
        return answerOutOfMemory([&] {
            factories_.emplace_back(factory);
            return S_OK;
        });
    }

    bool removeHandlerFactory(ITransformHandlerFactory* factory) override
    {
        std::lock_guard<CriticalSection> guard(lock_);
        for (std::size_t i = 0; i < factories_.size(); ++i) {
            if (factories_[i].get() != factory)
                continue;
            factories_.erase(factories_.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
        return false;
    }

    std::uint32_t getToolCount() override { return static_cast<std::uint32_t>(tools_.size()); }

    HRESULT getTool(std::uint32_t index, IPivotTool** out) override
    {
        if (index >= tools_.size())
            return E_INVALIDARG;
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!tools_[index])
            return E_FAIL;
        return tools_[index].copyTo(out);
    }

    HRESULT forgetHandler(IUnknown* item) override
    {
        std::lock_guard<CriticalSection> guard(lock_);
        const auto found = table_.find(identityOf(item));
        if (found == table_.end())
            return E_FAIL;
        // The entry leaves the table before detachNode runs, so a call back into the manager no
        // longer finds it. For a node handler this also keeps the node, and with it the key's
        // address, alive until the key is gone.
        Holder<ITransformHandler> handler = std::move(found->second);
        table_.erase(found);
        if (handler)
            (void)handler->detachNode();
        return S_OK;
    }

    // --- The holder's listener ---

    HRESULT OnChanged(IUnknown* selection) override
    {
        Holder<ITransformHandlerList> handlers;
        const HRESULT hr = getHandlers(selection, handlers.put());
        // Something that is no object selection is answered with S_FALSE, and the previous list
        // stays current.
        if (hr == E_NOINTERFACE)
            return S_FALSE;
        VM_RETURN_IF_FAILED(hr);
        // The old list ends its uses after the new one began them, so the
        // items kept selected keep their handlers and caches.
        current_ = std::move(handlers);
        return S_OK;
    }

    PivotManager() : lock_(kTableLockSpin) {}

private:
    friend PivotManagerBase;
    ~PivotManager() override
    {
        std::lock_guard<CriticalSection> guard(lock_);
        // The table is emptied before the handlers are detached. A handler that calls
        // forgetHandler meanwhile finds nothing and cannot change the map this loop walks through.
        Table table = std::move(table_);
        table_.clear();
        for (auto& entry : table)
            if (entry.second)
                (void)entry.second->detachNode();
        table.clear();
        // Must come after the detaching: releasing the list ends its uses, and a node handler
        // still attached would call forgetHandler on a manager that is being destroyed.
        current_.reset();
        factories_.clear();
        tools_.clear();
    }

    using Table = std::unordered_map<IUnknown*, Holder<ITransformHandler>>;

    template <class Ask>
    HRESULT askTools(ITransformHandlerList* handlers, std::uint32_t frameType, Ask&& ask)
    {
        if (tools_.empty())
            return E_FAIL;
        // Held across the calls: a tool may add or remove tools.
        Holder<ITransformHandlerList> list(handlers ? handlers : current_.get());
        // The holder keeps the list alive for the whole round, even if a tool's call leads to a
        // selection change that replaces current_.
        const std::uint32_t type = frameType ? frameType : defaultFrameType_;
        HRESULT hr = E_NOTIMPL;
        for (std::size_t i = tools_.size(); i-- > 0;) {
            // A tool may have removed several others during its call, so the index is tested again
            // before it is used.
            if (i >= tools_.size())
                continue;
            Holder<IPivotTool> tool = tools_[i];
            if (!tool)
                continue;
            hr = ask(*tool.get(), list.get(), type);
            // E_NOTIMPL alone passes the question on to the next older tool. Any other answer is
            // final, including failures and the S_FALSE of an empty box.
            if (hr != E_NOTIMPL)
                return hr;
        }
        return hr;
    }

    // Under the lock: the item's handler from the table or newly made
    // (then entered in the table), with one use begun; null when nothing
    // handles the item.
    HRESULT handlerFor(IUnknown* item, Holder<ITransformHandler>& handler)
    {
        // The key is the item's IUnknown, so the same object reached through different interfaces
        // shares one handler, one use count and one cache.
        IUnknown* key = identityOf(item);
        const auto found = table_.find(key);
        bool made = false;
        if (found != table_.end()) {
            handler = found->second;
        } else {
            VM_RETURN_IF_FAILED(makeHandler(item, handler));
            if (!handler)
                return S_OK;
            made = true;
            VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
                table_[key] = handler;
                return S_OK;
            }));
        }
        const HRESULT begun = handler->beginUse();
        // Only a handler made in this call is taken back. One found in the table may be in use by
        // other lists and stays where it is.
        if (FAILED(begun) && made) {
            // Looked up anew, because beginUse runs the handler's code, which may have changed the
            // table. The comparison makes sure that only this handler's entry is erased.
            const auto entry = table_.find(key);
            if (entry != table_.end() && entry->second.get() == handler.get())
                table_.erase(entry);
            (void)handler->detachNode();
        }
        return begun;
    }

    // Factories are asked in the order they were added, and the first handler made wins.
    // E_NOTIMPL, or success without a handler, passes to the next one; another failure ends the
    // search. A scene node no factory wants gets the default handler.
    HRESULT makeHandler(IUnknown* item, Holder<ITransformHandler>& handler)
    {
        // By index: a factory may add or remove factories.
        for (std::size_t i = 0; i < factories_.size(); ++i) {
            Holder<ITransformHandlerFactory> factory = factories_[i];
            if (!factory)
                continue;
            const HRESULT hr = factory->createHandler(item, this, handler.put());
            if (hr == E_NOTIMPL)
                continue;
            VM_RETURN_IF_FAILED(hr);
            if (handler)
                return S_OK;
        }
        Holder<ISceneNode> node;
        // An item that is no scene node is no error: S_OK with a null handler makes getHandlers
        // skip it.
        if (FAILED(item->QueryInterface(ISceneNode::IID_, reinterpret_cast<void**>(node.put()))) || !node)
            return S_OK;
        return createObject<ITransformHandler, NodeTransformHandler>(handler.put(), node.get(),
                                                                     static_cast<IPivotManager*>(this));
    }

    // Guards factories_ and table_. It has to be one the same thread can take again: a list
    // dropped inside getHandlers ends its uses, which leads through endUse back to forgetHandler,
    // and a factory may add or remove factories while it is being asked.
    CriticalSection lock_;
    bool initialised_ = false;
    std::vector<Holder<IPivotTool>> tools_;
    std::vector<Holder<ITransformHandlerFactory>> factories_;
    // The handlers of the latest selection taken over. This list holds a use on each of its
    // handlers, which keeps their table entries in place between requests.
    Holder<ITransformHandlerList> current_;
    Table table_;
    std::uint32_t defaultFrameType_ = kDefaultPivotFrameType;
};

} // namespace

// --- Bounds cache ---

HRESULT BoundsCache::getBounds(ITransformHandler& handler, std::uint32_t frameType, const float frame[16],
                               IUnknown* reference, BoundsInFrame* out)
{
    if (!frame || !out)
        return E_POINTER;
    // Runs on each request, cache hit or not, and its failure ends the request before any entry is
    // looked at.
    VM_RETURN_IF_FAILED(handler.prepareBounds(frameType, frame, reference));
    // Entries are told apart by the low 16 bits of the frame type and by the reference's address.
    const auto type = static_cast<std::uint16_t>(frameType);
    Entry* entry = nullptr;
    for (std::uint32_t i = 0; i < count_ && !entry; ++i)
        if (entries_[i].frameType == type && entries_[i].reference == reference)
            entry = &entries_[i];
    if (entry) {
        entry->stamp = ++clock_;
        if (entry->version == version_ && axesClose(frame, entry->frame)) {
            for (int k = 0; k < 4; ++k) {
                // The axes agree, so the box only moves with the origin. A box cached with origin
                // x = 5 and min x = 4, asked for at x = 8, is shifted by 3 to min x = 7.
                const float shift = frame[12 + k] - entry->frame[12 + k];
                out->min[k] = entry->min[k] + shift;
                out->max[k] = entry->max[k] + shift;
            }
            std::memcpy(out->frame, frame, sizeof out->frame);
            return S_OK;
        }
        // An outdated entry is computed again in its own slot, so a pair of frame type and
        // reference never takes up two slots.
        VM_RETURN_IF_FAILED(compute(handler, *entry, frameType, frame, reference));
    } else if (count_ < kCapacity) {
        entry = &entries_[count_];
        VM_RETURN_IF_FAILED(compute(handler, *entry, frameType, frame, reference));
        // Counted only after the computation succeeded, so a failed one leaves no half-filled
        // entry for later searches.
        ++count_;
    } else {
        // The cache is full, so the entry with the lowest stamp, the one unused for longest, is
        // replaced.
        entry = &entries_[0];
        for (std::uint32_t i = 1; i < count_; ++i)
            if (entries_[i].stamp < entry->stamp)
                entry = &entries_[i];
        VM_RETURN_IF_FAILED(compute(handler, *entry, frameType, frame, reference));
    }
    std::memcpy(out->min, entry->min, sizeof out->min);
    std::memcpy(out->max, entry->max, sizeof out->max);
    std::memcpy(out->frame, entry->frame, sizeof out->frame);
    return S_OK;
}

HRESULT BoundsCache::compute(ITransformHandler& handler, Entry& entry, std::uint32_t frameType, const float frame[16],
                             IUnknown* reference)
{
    // The handler writes into locals, so a failed computation leaves the entry's box, frame and
    // version as they were.
    float min[4];
    float max[4];
    VM_RETURN_IF_FAILED(handler.computeBounds(frame, min, max));
    std::memcpy(entry.min, min, sizeof min);
    std::memcpy(entry.max, max, sizeof max);
    std::memcpy(entry.frame, frame, sizeof entry.frame);
    entry.reference = reference;
    entry.frameType = static_cast<std::uint16_t>(frameType);
    // Ties the box to the current version. Once version_ differs, the entry no longer counts as a
    // hit, whatever its frame.
    entry.version = version_;
    entry.stamp = ++clock_;
    return S_OK;
}

// --- Frames ---

HRESULT cameraAlignedFrame(IUnknown* viewCamera, float out[16])
{
    if (!out)
        return E_POINTER;
    Holder<IViewCamera> camera;
    if (!viewCamera || FAILED(viewCamera->QueryInterface(IViewCamera::IID_, reinterpret_cast<void**>(camera.put()))) ||
        !camera)
        return E_INVALIDARG;
    float pose[16];
    VM_RETURN_IF_FAILED(camera->getCameraMatrix(pose));
    std::memcpy(out, kIdentity, sizeof kIdentity);
    // The frame sits at the camera's position. The axes are still those of the identity, and the
    // early successful returns below leave them so.
    out[12] = pose[12];
    out[13] = pose[13];
    out[14] = pose[14];
    if (camera->getProjectionType() & ViewProjection::FixedViewBit)
        return S_OK;
    float up[4];
    VM_RETURN_IF_FAILED(camera->getUpDirection(up));
    Vector4f z = normalize3f({up[0], up[1], up[2], 0.0f});
    z.w = 0.0f;
    // An up direction of zero length or with NaN gives no usable axis. The world axes are kept and
    // the call still succeeds.
    if (!(dot3f(z, z) > 0.0f) || !std::isfinite(z.x))
        return S_OK;
    Vector4f y;
    // A camera looking along the up direction has no level viewing
    // direction; its own up row stands in.
    if (!perpendicularUnit(rowOf(pose, 2), z, &y) && !perpendicularUnit(rowOf(pose, 1), z, &y))
        return S_OK;
    // z is the up direction and y the viewing direction made level, so y cross z completes a
    // right-handed frame: y = (0, 1, 0) and z = (0, 0, 1) give x = (1, 0, 0).
    const Vector4f x = cross3f(y, z);
    setRow(out, 0, x);
    setRow(out, 1, y);
    setRow(out, 2, z);
    return S_OK;
}

HRESULT createPivotManager(IPivotManager** out, ISelectionHolder* holder)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!holder)
        return E_INVALIDARG;
    return createObject<IPivotManager, PivotManager>(out, holder);
}

HRESULT createSelectionPivot(IPivot** out, ISelectionHolder* holder)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IPivotManager> manager;
    VM_RETURN_IF_FAILED(createPivotManager(manager.put(), holder));
    // The local holder drops its reference on return, so the one QueryInterface puts in `out` is
    // what keeps the manager alive for the caller.
    return manager->QueryInterface(IPivot::IID_, reinterpret_cast<void**>(out));
}

} // namespace vm
