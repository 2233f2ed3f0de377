// The element picker of the vertex selection tools: while a rectangle or a
// lasso is dragged over a model, it paces the tool's hot passes by the
// model's "-hot" highlight, and on release applies the picked selection.
//
// A hot pass (the tool's task, on the background queue) computes the
// elements under the shape and commits them as the hovered selection; the
// main frame then rebuilds the model's "-hot" highlight nodes, one per part
// node. The next pass waits until every one of them has been reloaded, so a
// fast drag does not pile up highlight rebuilds: input that arrives
// meanwhile only marks the picker dirty, and the reload queues one new pass
// for it. Until then the picker stays pending.
//
// The picker watches the render scene (added, removed and geometry
// changes). A highlight node counts as reloaded when it is added or its
// geometry changes, and as not loaded again when it is removed.
//
// Threads: attach, requestHotPass and apply come from the user-interface
// thread, scene changes from the main queue, beginHotPass and commitHot
// from the tool's pass on the background queue. One lock guards the node
// set and the flags; the tool is called outside it, and its pass is
// submitted under it so that two passes never run at once.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/task.h"
#include "applications/render/scene/scene_interfaces.h"
#include "platform/threading.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace vm {

// The scene changes the picker observes: added, removed, geometry.
inline constexpr std::uint32_t kElementPickerChangeMask = NodeChangeFlags::ChangeAdded |
                                                          NodeChangeFlags::ChangeRemoved |
                                                          NodeChangeFlags::ChangeGeometry;

// What a vertex tool lends its picker. The tool outlives the picker's
// attachment: apply detaches before the tool goes.
class IPickerTool {
public:
    virtual ~IPickerTool() = default;
    virtual HRESULT startTracking() = 0;
    virtual void stopTracking() = 0;
    virtual bool isToolActive() = 0;
    // The selection picked so far with a reference; null when none.
    virtual HRESULT getPickedSelection(ISelectionSet** out) = 0;
    // The tool's hot pass, submitted to the background queue (borrowed).
    virtual ITask* hotPassTask() = 0;
};

// The names of a model's "-hot" highlight nodes with their loaded flags.
class HotNodeSet {
public:
    // Without a group the set empties. A set with entries only has its
    // flags reset; an empty one takes "<name>-hot" for every geometry child
    // of the group.
    void refill(ISceneGroup* modelGroup);
    // Updates the named entry by the change bits; false when the name is
    // not in the set.
    bool mark(const char16_t* name, std::uint32_t flags);
    bool allLoaded() const;
    void resetFlags();
    std::size_t size() const { return loaded_.size(); }
    bool contains(const std::u16string& name) const { return loaded_.count(name) != 0; }

private:
    std::unordered_map<std::u16string, bool> loaded_;
};

struct ElementPickerSetup {
    Holder<IAppQueues> queues;
    Holder<IRenderScene> scene;
    // The hot-item holder's owner.
    Holder<ISelectionProvider> selection;
};

// The identifier of the active model; E_UNEXPECTED without one.
HRESULT activeModelId(IComponentStore* components, GUID& out);

// The world transform of the model's group node ("models\\<id>"), brought
// up to date: the group lookup's failure, E_FAIL without a transform.
HRESULT modelGroupWorld(IRenderScene* scene, const GUID& modelId, float out[16]);

// The hot-set task: makes `selection` (null: nothing) the hovered item.
HRESULT createHotSetTask(ITask** out, ISelectionProvider* provider, IUnknown* selection);

class ElementPicker final : public ComObject<ElementPicker, IChangeListener> {
public:
    // E_INVALIDARG without a tool, queues or scene.
    HRESULT init(const ElementPickerSetup& setup, IPickerTool* tool);

    // Binds to the model: E_UNEXPECTED for a zero identifier, the lookup's
    // failure when the scene has no group for it. Fills the node set,
    // observes the scene, then starts the tool's tracking.
    HRESULT attach(const GUID& modelId);
    // The same for the active model of the components (E_UNEXPECTED
    // without one).
    HRESULT attachToActiveModel(IComponentStore* components);
    bool isAttached();

    // Asks for a hot pass: submits the tool's pass unless one is pending
    // (then only marks the picker dirty). A failed submit leaves nothing
    // pending.
    HRESULT requestHotPass();
    // The pass's first step: clears dirty; false when no pass is pending
    // (the pass then does nothing).
    bool beginHotPass();
    // The pass's last step: posts the tool's picked selection as the hot
    // set and waits for the highlight's reload.
    HRESULT commitHot();
    // Both steps: the tool's pass body once it has cleared its own dirty
    // mark.
    HRESULT runHotPass() { return beginHotPass() ? commitHot() : S_OK; }

    // Stops the tracking, clears a shown hot set, applies the picked
    // selection by `mode` (see applyModelSelection) and stops observing.
    // S_FALSE and nothing applied when the picker is not attached.
    HRESULT apply(std::uint32_t mode);
    // Stops observing without applying anything (the tool went away during
    // a drag). S_FALSE when not attached.
    HRESULT detach();

    HRESULT onChange(ISceneNode* source, std::uint32_t flags) override;

    // Test views.
    bool isPending();
    bool isDirty();
    std::size_t hotNodeCount();

private:
    // After a reload (lock held): stop, queue the dirty pass or go idle.
    // Answers whether the tool's tracking is to stop.
    bool finishPassLocked(bool toolActive);
    HRESULT submitPassLocked();

    ElementPickerSetup setup_;
    IPickerTool* tool_ = nullptr;
    CriticalSection lock_;
    GUID model_{};
    Holder<ISceneGroup> modelGroup_;
    HotNodeSet hotNodes_;
    bool attached_ = false;
    bool pending_ = false;
    bool dirty_ = false;
    // A committed hot set whose highlight has not reloaded yet.
    bool awaitingReload_ = false;
    bool hotShown_ = false;
};

HRESULT createElementPicker(ElementPicker** out, const ElementPickerSetup& setup, IPickerTool* tool);

} // namespace vm
