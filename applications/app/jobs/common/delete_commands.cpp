/*
 * Implements undoable commands that switch an input on or off and that take a model, an ortho
 * projection or a component out of its owner. In each command init checks the services and keeps
 * what the later steps need, Invoke does the first run through Redo, and Undo works from the state
 * that Redo or init stored. The removing commands hold a reference to the removed object, so it
 * outlives its absence from the list, and the index it had. The image command removes nothing and
 * only changes a flag. The create functions build the commands, and two of them have a post
 * function that also queues the command on the main queue.
 */
#include "applications/app/jobs/common/delete_commands.h"

#include "applications/app/context/scene_paths.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/jobs/common/select_scene_command.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/base/string_object.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/project_modified_command.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstring>

namespace vm {

namespace {

constexpr char16_t kModelsNode[] = u"reconstruction\\models";

// Gives null for a null entry as well as for one of another class, so a single test covers both.
ComponentEntry* knownEntry(IComponentEntry* entry) { return dynamic_cast<ComponentEntry*>(entry); }

// A bytewise comparison is exact here because a GUID has no padding.
bool sameId(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The zero id stands for "none" in this code, both for the active item and for an entry's current
// model.
bool isZero(const GUID& id) { return sameId(id, GUID{}); }

bool hasMainWindow(IAppShell* shell) { return shell->uiServices() && shell->uiServices()->hasMainWindow(); }

class DeleteImageCommand final : public UndoableCommandObject<DeleteImageCommand> {
public:
    HRESULT init(const AppServices& services, std::uint32_t index, bool enable)
    {
        // Checked once here, because apply uses these services without testing them again.
        if (!services.stores || !services.events || !services.project || !services.shell)
            return E_INVALIDARG;
        services_ = services;
        index_ = index;
        enable_ = enable;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // The caller gets Redo's result, S_FALSE included; the outcome of the marking is ignored.
        const HRESULT hr = Redo();
        (void)markModifiedInCommand();
        return hr;
    }
    // apply takes the disabled state, the reverse of `enable_`. With `enable_` false, Redo calls
    // apply(true) and Undo apply(false). Each direction sets a fixed state instead of toggling, so
    // repeating one leaves the flag as it is.
    HRESULT Undo() override { return apply(enable_); }
    HRESULT Redo() override { return apply(!enable_); }
    HRESULT GetName(IString** out) override { return createStaticString(out, u"DeleteImageCommand"); }

private:
    // The destructor is private so that only ComObject, a friend, can end the object's life;
    // nobody can delete it directly or put it on the stack.
    friend class ComObject<DeleteImageCommand, IUndoableCommand>;
    ~DeleteImageCommand() override = default;

    HRESULT apply(bool disable)
    {
        ISfmPipeline* frontEnd = services_.stores->sfmPipeline();
        if (!frontEnd)
            return E_UNEXPECTED;
        // The list may have changed since the command was made, so the index is tested at each
        // run. With 5 inputs, 4 is the last index accepted.
        if (index_ >= frontEnd->getInputCount())
            return E_INVALIDARG;
        Holder<ISfmInput> input;
        VM_RETURN_IF_FAILED(frontEnd->getInput(index_, input.put()));
        if (!input)
            return E_FAIL;
        // Only the kInputDisabled bit is changed; the input's other flags are written back as they
        // were read.
        const std::uint32_t flags = input->getInputFlags();
        VM_RETURN_IF_FAILED(input->setInputFlags(disable ? flags | kInputDisabled : flags & ~kInputDisabled));
        Holder<ICameraSet> set;
        VM_RETURN_IF_FAILED(createSingleIdSet(set.put(), index_));
        services_.events->broadcastAppEvent(kAppEventInputsChanged, set.get());
        (void)services_.project->markProjectModified(true);
        // Without a main window the change happened; no window heard it.
        return hasMainWindow(services_.shell.get()) ? S_OK : S_FALSE;
    }

    AppServices services_;
    std::uint32_t index_ = 0;
    bool enable_ = false;
};

// Redo has a fixed order: find the model, clear it as active item, clear it from the scene, note
// the entry's current model, and only then remove and announce it. Undo inserts the model first,
// since restoring the active item and the current model both look it up in the entry.
class DeleteModelCommand final : public UndoableCommandObject<DeleteModelCommand> {
public:
    HRESULT init(const AppServices& services, IModelDocument* model, IComponentEntry* entry)
    {
        if (!services.components || !services.events || !services.views || !model)
            return E_INVALIDARG;
        Holder<IComponentEntry> owner(entry);
        // Without an entry from the caller, the owner is found through the component id that the
        // model carries.
        if (!owner) {
            GUID componentId{};
            model->getComponentId(&componentId);
            VM_RETURN_IF_FAILED(services.components->findComponentEntryById(componentId, owner.put()));
        }
        // Redo and Undo use the result of knownEntry without a null test; this check is what
        // allows it.
        if (!knownEntry(owner.get()))
            return E_INVALIDARG;
        services_ = services;
        model_ = Holder<IModelDocument>(model);
        entry_ = std::move(owner);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        const HRESULT hr = Redo();
        (void)markModifiedInCommand();
        return hr;
    }
    HRESULT Redo() override
    {
        ComponentEntry* entry = knownEntry(entry_.get());
        const std::int32_t index = entry->indexOfModel(model_.get());
        // Stored before the test, so a model that is not found leaves a negative index and Undo
        // then does nothing.
        index_ = index;
        if (index < 0)
            return E_FAIL;
        GUID id{};
        model_->getId(&id);
        GUID active{};
        // The zero test keeps "no active item" from matching a model whose own id is zero.
        wasActive_ = SUCCEEDED(services_.components->getActiveItemId(&active)) && !isZero(active) && sameId(active, id);
        // Done before the removal, so the active item does not name a model that has already left
        // its entry. Listeners get null, meaning that nothing is active.
        if (wasActive_) {
            (void)services_.components->setActiveItem(nullptr);
            services_.events->broadcastAppEvent(kAppEventActiveItemChanged, nullptr);
        }
        wasShown_ = false;
        // There may be no scene, and then nothing needs hiding. Otherwise the node of this very
        // model must be present before anything is touched, but the clearing then takes all
        // children of kModelsNode, not just that node.
        if (IRenderScene* scene = services_.views->renderScene()) {
            StringHolder path;
            if (SUCCEEDED(modelSceneNodeName(id, true, path)) && stringText(path) &&
                hasSceneNode(scene, stringText(path))) {
                wasShown_ = true;
                (void)removeSceneChildren(scene, kModelsNode);
            }
        }
        // The current model is kept by id because positions shift. With models A, B, C and C
        // current at 2, removing A moves C to 1; after Undo the id finds C at 2 again. The id
        // stays zero when the entry had no current model.
        currentModelId_ = GUID{};
        const std::int32_t current = entry->getSelectedModel();
        Holder<IComponentItem> item;
        if (current >= 0 && SUCCEEDED(entry->getModel(static_cast<std::uint32_t>(current), item.put())) && item)
            (void)item->getItemId(&currentModelId_);
        if (!entry->removeModel(static_cast<std::uint32_t>(index)))
            return E_FAIL;
        // `model_` still holds the model here, so listeners get a live object although the entry
        // has let it go.
        services_.events->broadcastAppEvent(kAppEventModelRemoved, model_.get());
        return S_OK;
    }
    HRESULT Undo() override
    {
        // Nothing was taken out, so there is nothing to put back, and that counts as success.
        if (index_ < 0)
            return S_OK;
        ComponentEntry* entry = knownEntry(entry_.get());
        VM_RETURN_IF_FAILED(entry->insertModel(model_.get(), index_));
        services_.events->broadcastAppEvent(kAppEventModelAdded, model_.get());
        if (wasActive_) {
            // The active item is set through the item object that the entry returns, so the
            // model's position is asked for again after the insertion.
            const std::int32_t at = entry->indexOfModel(model_.get());
            Holder<IComponentItem> item;
            if (at >= 0 && SUCCEEDED(entry->getModel(static_cast<std::uint32_t>(at), item.put())) && item) {
                (void)services_.components->setActiveItem(item.get());
                // The array is on the stack: listeners may read the pair during the broadcast but
                // must not keep its address.
                void* pair[2] = {entry_.get(), model_.get()};
                services_.events->broadcastAppEvent(kAppEventActiveItemChanged, pair);
            }
        }
        // With a zero id the entry's choice of current model is left as the insertion made it.
        if (!isZero(currentModelId_)) {
            Holder<IComponentItem> item;
            // The search by id yields an object, while setSelectedModel wants a position, so the
            // entry is walked until the same pointer turns up. If the item can no longer be found,
            // the current model is not changed.
            if (SUCCEEDED(services_.components->findComponentItemById(currentModelId_, item.put())) && item) {
                // The entry's current model is the item's position in it.
                for (std::uint32_t i = 0; i < entry->getModelCount(); ++i) {
                    Holder<IComponentItem> candidate;
                    if (SUCCEEDED(entry->getModel(i, candidate.put())) && candidate.get() == item.get()) {
                        entry->setSelectedModel(static_cast<std::int32_t>(i));
                        break;
                    }
                }
            }
        }
        return S_OK;
    }
    HRESULT GetName(IString** out) override { return createStaticString(out, u"Delete Model"); }

private:
    friend class ComObject<DeleteModelCommand, IUndoableCommand>;
    ~DeleteModelCommand() override = default;

    AppServices services_;
    // Checked by init to be a ComponentEntry, and not replaced afterwards.
    Holder<IComponentEntry> entry_;
    Holder<IModelDocument> model_;
    std::int32_t index_ = -1;
    bool wasShown_ = false;
    // Set afresh by each Redo, so Undo restores the active item only if the latest removal cleared
    // it.
    bool wasActive_ = false;
    GUID currentModelId_{};
};

// Works like the model command but without active item or scene, so Redo and Undo only move the
// projection, announce its id and mark the project modified.
class DeleteOrthoProjectionCommand final : public UndoableCommandObject<DeleteOrthoProjectionCommand> {
public:
    HRESULT init(const AppServices& services, IComponentEntry* entry, IOrthoDocument* ortho)
    {
        // knownEntry also refuses a null entry; unlike the model command, this one does not search
        // for the owner.
        if (!services.events || !services.project || !knownEntry(entry) || !ortho)
            return E_INVALIDARG;
        services_ = services;
        entry_ = Holder<IComponentEntry>(entry);
        ortho_ = Holder<IOrthoDocument>(ortho);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        const HRESULT hr = Redo();
        (void)markModifiedInCommand();
        return hr;
    }
    HRESULT Redo() override
    {
        ComponentEntry* entry = knownEntry(entry_.get());
        index_ = entry->indexOfOrtho(ortho_.get());
        if (index_ < 0)
            return E_FAIL;
        // When the entry refuses the removal, the comma expression resets the index to -1 and
        // returns E_FAIL, so a later Undo does not insert a projection that never left.
        if (!entry->removeOrtho(static_cast<std::uint32_t>(index_)))
            return index_ = -1, E_FAIL;
        // The projection is still held by `ortho_`, so its id can be read after the removal. The
        // event carries the address of this local, which listeners must copy if they need it
        // later.
        GUID id{};
        ortho_->getId(&id);
        services_.events->broadcastAppEvent(kAppEventOrthoRemoved, &id);
        (void)services_.project->markProjectModified(true);
        return S_OK;
    }
    HRESULT Undo() override
    {
        if (index_ < 0)
            return S_OK;
        // A failed insertion returns before the event, so no projection is announced that is not
        // in the entry.
        VM_RETURN_IF_FAILED(knownEntry(entry_.get())->insertOrtho(ortho_.get(), index_));
        GUID id{};
        ortho_->getId(&id);
        services_.events->broadcastAppEvent(kAppEventOrthoAdded, &id);
        (void)services_.project->markProjectModified(true);
        return S_OK;
    }
    HRESULT GetName(IString** out) override { return createStaticString(out, u"Delete Ortho Projection"); }

private:
    friend class ComObject<DeleteOrthoProjectionCommand, IUndoableCommand>;
    ~DeleteOrthoProjectionCommand() override = default;

    AppServices services_;
    Holder<IComponentEntry> entry_;
    Holder<IOrthoDocument> ortho_;
    std::int32_t index_ = -1;
};

// Redo and Undo only take the entry out and put it back. Which component becomes current is
// decided in Invoke alone and carried out by a separate selection command.
class DeleteComponentCommand final : public UndoableCommandObject<DeleteComponentCommand> {
public:
    HRESULT init(const AppServices& services, std::int32_t componentIndex)
    {
        if (!services.components || !services.events || !services.project || componentIndex < 0)
            return E_INVALIDARG;
        Holder<IComponentEntry> entry;
        // The index is turned into an entry at once and not kept. Redo looks up the entry's
        // position again, so changes to the list before the run cannot make it remove a different
        // component.
        VM_RETURN_IF_FAILED(services.components->getComponent(componentIndex, entry.put()));
        if (!entry)
            return E_INVALIDARG;
        services_ = services;
        entry_ = std::move(entry);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        IComponentStore* components = services_.components.get();
        // The current index and component are read before Redo changes the list; the selection
        // command needs the earlier component for its undo.
        const std::int32_t previousIndex = components->currentComponentIndex();
        Holder<IComponentEntry> previous;
        (void)components->getComponent(-1, previous.put());
        // A failed removal ends here, so no selection command is posted for it.
        VM_RETURN_IF_FAILED(Redo());
        const std::int32_t count = components->getComponentCount();
        std::int32_t next = previousIndex;
        // Take components A, B, C, D with C current at 2. Removing A gives 1, which is C again;
        // removing C gives 1, which is B; removing D skips this block, and 2 is still C. If A is
        // current and removed, the result is -1 and is raised to 0, now B. Without a current
        // component, -1 is below any removed index and stays.
        if (previousIndex >= index_) {
            next = previousIndex - 1;
            if (next >= count)
                next = count - 1;
            // The first component had no one before it: the next one, now
            // first, takes its place.
            if (next < 0 && previousIndex == index_ && count > 0)
                next = 0;
        }
        // With no component left (or none current before), the selection
        // names no component: it makes none current, and its undo makes the
        // earlier one current again.
        Holder<IComponentEntry> chosen;
        if (next >= 0)
            (void)components->getComponent(next, chosen.put());
        // Submitted while this command runs, the selection becomes its child.
        return postSelectSceneCommand(chosen.get(), services_, 1, 1, previous.get(), nullptr);
    }
    HRESULT Redo() override
    {
        index_ = services_.components->indexOfComponent(entry_.get());
        if (index_ < 0)
            return E_UNEXPECTED;
        // As with the projection, a refused removal resets the index to -1, so Undo has nothing to
        // put back.
        if (FAILED(services_.components->removeComponentAt(index_)))
            return index_ = -1, E_UNEXPECTED;
        (void)services_.project->markProjectModified(true);
        // The event gets the address of a copy, so a listener that writes through it cannot change
        // the index Undo relies on.
        std::int32_t announced = index_;
        services_.events->broadcastAppEvent(kAppEventComponentRemoved, &announced);
        return S_OK;
    }
    HRESULT Undo() override
    {
        if (index_ < 0)
            return S_OK;
        // The project is marked modified whether or not the insertion succeeds, and the
        // insertion's result is returned. This method broadcasts nothing itself.
        const HRESULT hr = services_.components->addComponent(entry_.get(), index_);
        (void)services_.project->markProjectModified(true);
        return hr;
    }
    HRESULT GetName(IString** out) override { return createStaticString(out, u"Delete Component"); }

private:
    friend class ComObject<DeleteComponentCommand, IUndoableCommand>;
    ~DeleteComponentCommand() override = default;

    AppServices services_;
    // Keeps the component alive while it is out of the list, ready for Undo.
    Holder<IComponentEntry> entry_;
    std::int32_t index_ = -1;
};

} // namespace

HRESULT createDeleteImageCommand(IUndoableCommand** out, const AppServices& services, std::uint32_t inputIndex,
                                 bool enable)
{
    return createObject<IUndoableCommand, DeleteImageCommand>(out, services, inputIndex, enable);
}

HRESULT postDeleteImageCommand(const AppServices& services, std::uint32_t inputIndex, bool enable)
{
    // Tested here because the command itself runs without the queues and its init does not ask for
    // them.
    if (!services.queues)
        return E_INVALIDARG;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createDeleteImageCommand(command.put(), services, inputIndex, enable));
    // The result tells only whether the command was made and queued. An input index past the end
    // shows up later, when the command runs.
    return services.queues->postMainTask(command.get());
}

HRESULT createDeleteModelCommand(IUndoableCommand** out, const AppServices& services, IModelDocument* model,
                                 IComponentEntry* entry)
{
    return createObject<IUndoableCommand, DeleteModelCommand>(out, services, model, entry);
}

HRESULT postDeleteModelCommand(const AppServices& services, IModelDocument* model, IComponentEntry* entry)
{
    if (!services.queues)
        return E_INVALIDARG;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createDeleteModelCommand(command.put(), services, model, entry));
    // A missing model or an owner that cannot be found has already been reported by this point,
    // since init resolves the entry before anything is queued.
    return services.queues->postMainTask(command.get());
}

HRESULT createDeleteOrthoProjectionCommand(IUndoableCommand** out, const AppServices& services, IComponentEntry* entry,
                                           IOrthoDocument* ortho)
{
    return createObject<IUndoableCommand, DeleteOrthoProjectionCommand>(out, services, entry, ortho);
}

HRESULT createDeleteComponentCommand(IUndoableCommand** out, const AppServices& services, std::int32_t componentIndex)
{
    // A negative index is refused by init itself; one past the end is left to the component list's
    // getComponent, whose failure or null entry is refused as well.
    return createObject<IUndoableCommand, DeleteComponentCommand>(out, services, componentIndex);
}

} // namespace vm
