/*
 * Keeps the hover highlight in step with a dragged selection shape without flooding the queues.
 * Control runs in a loop: requestHotPass queues the tool's pass, the pass goes through
 * beginHotPass and commitHot, commitHot posts a task that sets the hovered selection, and onChange
 * sees the rebuilt highlight nodes and ends the pass or queues the next. The pending, dirty and
 * awaiting flags carry the state between these calls, which arrive on different threads. Requests
 * have no effect until attach has succeeded, and apply or detach ends the loop.
 */
#include "applications/app/jobs/model/element_picker.h"

#include "applications/app/jobs/model/model_highlight_tasks.h"
#include "applications/app/jobs/model/model_selection_tasks.h"
#include "applications/app/project/model_document_lookup.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/render/scene/point_set_node.h"

#include <cstring>
#include <mutex>

namespace vm {

namespace {

using Guard = std::lock_guard<CriticalSection>;

// Other children must stay out of the node set: an entry whose highlight node never appears would
// keep allLoaded false and the pass pending.
bool isGeometryNode(ISceneNode* node)
{
    return borrowInterface<IMeshGeometry>(node) || borrowInterface<IScenePointSet>(node);
}

// Sets or, with a null selection, clears the hovered item when the queue reaches it. It holds
// references to the provider and the selection, so both outlive the pass that posted it.
class HotSetTask final : public ComObject<HotSetTask, ITask> {
public:
    HRESULT init(ISelectionProvider* provider, IUnknown* selection)
    {
        if (!provider)
            return E_INVALIDARG;
        provider_.retain(provider);
        selection_.retain(selection);
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Holder<IHighlightHolder> holder;
        VM_RETURN_IF_FAILED(provider_->GetHighlightHolder(holder.put()));
        if (!holder)
            return E_FAIL;
        return holder->Set(selection_.get());
    }

private:
    Holder<ISelectionProvider> provider_;
    Holder<IUnknown> selection_;
};

} // namespace

void HotNodeSet::refill(ISceneGroup* modelGroup)
{
    if (!modelGroup) {
        loaded_.clear();
        return;
    }
    if (!loaded_.empty()) {
        resetFlags();
        return;
    }
    const std::uint32_t count = modelGroup->getChildCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        Holder<ISceneNode> child;
        if (FAILED(modelGroup->getChild(i, child.put())) || !child || !isGeometryNode(child.get()))
            continue;
        const char16_t* name = child->getName();
        // A child named "part0" is entered as "part0-hot", not loaded. Children with equal names
        // share one entry, because emplace leaves an existing key alone.
        loaded_.emplace(std::u16string(name ? name : u"") + kHotHighlightSuffix, false);
    }
}

bool HotNodeSet::mark(const char16_t* name, std::uint32_t flags)
{
    if (!name)
        return false;
    const auto found = loaded_.find(name);
    if (found == loaded_.end())
        return false;
    // A node replaced within one delivery reports both: it is loaded.
    if (flags & (NodeChangeFlags::ChangeAdded | NodeChangeFlags::ChangeGeometry))
        found->second = true;
    else if (flags & NodeChangeFlags::ChangeRemoved)
        found->second = false;
    return true;
}

// True for an empty set as well; onChange does not reach that case, since mark finds no name there
// and fails first.
bool HotNodeSet::allLoaded() const
{
    for (const auto& [name, loaded] : loaded_)
        if (!loaded)
            return false;
    return true;
}

void HotNodeSet::resetFlags()
{
    for (auto& entry : loaded_)
        entry.second = false;
}

HRESULT activeModelId(IComponentStore* components, GUID& out)
{
    // Zeroed first, so that an identifier getId leaves unset is reported as E_UNEXPECTED.
    out = GUID{};
    Holder<IModelDocument> model;
    if (FAILED(findActiveModelDocument(components, model.put())) || !model)
        return E_UNEXPECTED;
    model->getId(&out);
    return out == GUID{} ? E_UNEXPECTED : S_OK;
}

HRESULT modelGroupWorld(IRenderScene* scene, const GUID& modelId, float out[16])
{
    if (!scene || !out)
        return E_INVALIDARG;
    const std::u16string path = std::u16string(kModelsGroupPath) + u"\\" + modelGroupName(modelId);
    Holder<ISceneGroup> found;
    VM_RETURN_IF_FAILED(scene->getNodeByPath(path.c_str(), found.put()));
    auto* group = borrowInterface<ISceneNode>(found.get());
    if (!group)
        return E_FAIL;
    (void)group->updateWorldTransform();
    const float* world = group->getWorldTransform();
    if (!world)
        return E_FAIL;
    // Copied out because the matrix is read through a pointer into the node, whose reference is
    // released on return.
    std::memcpy(out, world, sizeof(float) * 16);
    return S_OK;
}

HRESULT createHotSetTask(ITask** out, ISelectionProvider* provider, IUnknown* selection)
{
    return createObject<ITask, HotSetTask>(out, provider, selection);
}

HRESULT ElementPicker::init(const ElementPickerSetup& setup, IPickerTool* tool)
{
    if (!tool || !setup.queues || !setup.scene)
        return E_INVALIDARG;
    setup_ = setup;
    tool_ = tool;
    return S_OK;
}

HRESULT ElementPicker::attach(const GUID& modelId)
{
    if (modelId == GUID{})
        return E_UNEXPECTED;
    const std::u16string path = std::u16string(kModelsGroupPath) + u"\\" + modelGroupName(modelId);
    Holder<ISceneGroup> group;
    VM_RETURN_IF_FAILED(setup_.scene->getNodeByPath(path.c_str(), group.put()));
    if (!group)
        return E_FAIL;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&]() -> HRESULT {
        Guard guard(lock_);
        model_ = modelId;
        modelGroup_ = std::move(group);
        // The set has to be emptied first: refilling one with entries would only reset the flags
        // and keep the names of the model attached before.
        hotNodes_.refill(nullptr);
        hotNodes_.refill(modelGroup_.get());
        pending_ = false;
        dirty_ = false;
        awaitingReload_ = false;
        return S_OK;
    }));
    // Observing starts before tracking, so the reloads caused by the first pass are not missed. If
    // tracking cannot start, the observer is removed again and the picker counts as not attached.
    VM_RETURN_IF_FAILED(setup_.scene->addObserver(this, kElementPickerChangeMask));
    {
        Guard guard(lock_);
        attached_ = true;
    }
    const HRESULT hr = tool_->startTracking();
    if (FAILED(hr)) {
        (void)setup_.scene->removeObserver(this);
        Guard guard(lock_);
        attached_ = false;
    }
    return hr;
}

HRESULT ElementPicker::attachToActiveModel(IComponentStore* components)
{
    GUID id{};
    VM_RETURN_IF_FAILED(activeModelId(components, id));
    return attach(id);
}

bool ElementPicker::isAttached()
{
    Guard guard(lock_);
    return attached_;
}

HRESULT ElementPicker::submitPassLocked()
{
    // Set before the task is posted, with the lock held by the caller, so a pass that starts at
    // once waits in beginHotPass and then sees the settled value.
    pending_ = true;
    const HRESULT hr = setup_.queues->postBackgroundTask(tool_->hotPassTask());
    if (FAILED(hr))
        pending_ = false;
    return hr;
}

HRESULT ElementPicker::requestHotPass()
{
    Guard guard(lock_);
    if (!attached_)
        return S_FALSE;
    // Marked even when a pass is submitted right away, as beginHotPass clears it. Of three
    // requests in a row, the first submits a pass and the other two, if it has already begun and
    // is still pending, lead to a single further pass.
    dirty_ = true;
    if (pending_)
        return S_OK;
    return submitPassLocked();
}

bool ElementPicker::beginHotPass()
{
    Guard guard(lock_);
    // Cleared before the tool computes its selection, so input arriving during the computation
    // marks the picker again and is not lost.
    dirty_ = false;
    return pending_;
}

HRESULT ElementPicker::commitHot()
{
    Holder<ISelectionSet> picked;
    VM_RETURN_IF_FAILED(tool_->getPickedSelection(picked.put()));
    // The holder keeps the selection by its kind face when it has one.
    Holder<IUnknown> hot;
    // With nothing picked, hot stays null and the task posted below clears the hover.
    if (picked && FAILED(picked->QueryInterface(iidOf<ISelectionKind>(), reinterpret_cast<void**>(hot.put()))))
        hot.retain(picked.get());
    Holder<ITask> task;
    HRESULT hr = setup_.selection ? createHotSetTask(task.put(), setup_.selection.get(), hot.get()) : E_UNEXPECTED;
    const bool active = tool_->isToolActive();
    if (SUCCEEDED(hr))
        hr = setup_.queues->postMainTask(task.get());
    bool stop = false;
    {
        Guard guard(lock_);
        // If the task was not posted, no reload will follow, so the pass ends here; otherwise
        // later requests would only mark the picker dirty.
        if (FAILED(hr)) {
            pending_ = false;
            return hr;
        }
        hotShown_ = hot != nullptr;
        // Without highlight nodes nothing will reload: go on at once.
        awaitingReload_ = hotNodes_.size() != 0;
        if (!awaitingReload_)
            stop = finishPassLocked(active);
    }
    if (stop)
        tool_->stopTracking();
    return S_OK;
}

// An inactive tool ends the pass and has the caller stop tracking once the lock is released.
// Otherwise pending_ stays true only if dirty input led to a new pass that was queued; with no new
// input or a failed submit it goes false, and the next request starts afresh.
bool ElementPicker::finishPassLocked(bool toolActive)
{
    if (!toolActive) {
        pending_ = false;
        return true;
    }
    if (!dirty_ || FAILED(submitPassLocked()))
        pending_ = false;
    return false;
}

HRESULT ElementPicker::onChange(ISceneNode* source, std::uint32_t flags)
{
    if (!source)
        return S_OK;
    const bool active = tool_->isToolActive();
    bool stop = false;
    {
        Guard guard(lock_);
        // With parts a and b, the change of "a-hot" returns here because "b-hot" is still
        // unloaded; the change of "b-hot" completes the set and goes on.
        if (!hotNodes_.mark(source->getName(), flags) || !hotNodes_.allLoaded())
            return S_OK;
        // Reset even when no pass is waiting, so a rebuild with another cause does not count
        // towards the next pass.
        hotNodes_.resetFlags();
        if (!awaitingReload_)
            return S_OK;
        awaitingReload_ = false;
        stop = finishPassLocked(active);
    }
    if (stop)
        tool_->stopTracking();
    return S_OK;
}

HRESULT ElementPicker::apply(std::uint32_t mode)
{
    {
        Guard guard(lock_);
        if (!attached_)
            return S_FALSE;
    }
    tool_->stopTracking();
    bool shown = false;
    {
        Guard guard(lock_);
        shown = hotShown_;
        hotShown_ = false;
        // A pass still in the queue finds this false in beginHotPass and commits nothing after the
        // release.
        pending_ = false;
        dirty_ = false;
        awaitingReload_ = false;
    }
    HRESULT hr = S_OK;
    if (shown) {
        Holder<ITask> clear;
        hr = setup_.selection ? createHotSetTask(clear.put(), setup_.selection.get(), nullptr) : E_UNEXPECTED;
        if (SUCCEEDED(hr))
            hr = setup_.queues->postMainTask(clear.get());
    }
    // A failure to clear the hover skips the selection, but the observer is still removed and the
    // picker detached below; the first failure is returned.
    if (SUCCEEDED(hr)) {
        Holder<ISelectionSet> picked;
        hr = tool_->getPickedSelection(picked.put());
        if (SUCCEEDED(hr))
            hr = applyModelSelection(setup_.queues.get(), picked.get(), mode);
    }
    (void)setup_.scene->removeObserver(this);
    Guard guard(lock_);
    attached_ = false;
    return hr;
}

HRESULT ElementPicker::detach()
{
    {
        Guard guard(lock_);
        if (!attached_)
            return S_FALSE;
        // Cleared under the lock before the observer is removed, so a second detach or a late
        // apply returns S_FALSE.
        attached_ = false;
        pending_ = false;
        dirty_ = false;
        awaitingReload_ = false;
        hotShown_ = false;
    }
    return setup_.scene->removeObserver(this);
}

bool ElementPicker::isPending()
{
    Guard guard(lock_);
    return pending_;
}

bool ElementPicker::isDirty()
{
    Guard guard(lock_);
    return dirty_;
}

// At zero, commitHot finishes a pass at once instead of waiting for a reload.
std::size_t ElementPicker::hotNodeCount()
{
    Guard guard(lock_);
    return hotNodes_.size();
}

HRESULT createElementPicker(ElementPicker** out, const ElementPickerSetup& setup, IPickerTool* tool)
{
    return createObject<ElementPicker, ElementPicker>(out, setup, tool);
}

} // namespace vm
