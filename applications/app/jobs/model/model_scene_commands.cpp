/*
 * Builds the undoable commands that add a model to a component and change what the scene shows of
 * it, and joins them into groups. A command checks and keeps its inputs in init, records in Invoke
 * whatever Undo needs, and then moves between the two states with Undo and Redo. Models are held
 * by pointer and their index is looked up at each step, with -1 standing for no model. Showing
 * needs that index, so a group adds the model before it shows it. submitAddModel is the route for
 * worker threads: it posts a group to the main queue and waits.
 */
#include "applications/app/jobs/model/model_scene_commands.h"

#include "applications/app/context/app_services.h"
#include "applications/app/jobs/model/model_tool_job.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/base/string_object.h"
#include "applications/core/tasks/task_posting.h"

namespace vm {

namespace {

// Shared by the GetName methods. The result is cleared first and set only once the string exists,
// so a caller that gets a failure code finds null there.
HRESULT nameOf(const char16_t* text, IString** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    StringHolder name;
    VM_RETURN_IF_FAILED(setString(name, text));
    *out = name.detach();
    return S_OK;
}

// The cast gives null both for a null entry and for another implementation of the interface, so
// one test covers both cases. The commands need the concrete class for its selection, index and
// removal methods.
ComponentEntry* knownEntry(IComponentEntry* entry) { return dynamic_cast<ComponentEntry*>(entry); }

// Keeps the store and not an entry, so each step acts on the component that is current when it
// runs. No earlier state is recorded: with visible_ false, Redo hides the points and Undo shows
// them.
class ShowHidePointCloudCommand final : public UndoableCommandObject<ShowHidePointCloudCommand> {
public:
    HRESULT init(IComponentStore* components, bool visible)
    {
        if (!components)
            return E_INVALIDARG;
        components_.retain(components);
        visible_ = visible;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return Redo(); }
    HRESULT Undo() override { return setPointCloudVisible(components_.get(), !visible_); }
    HRESULT Redo() override { return setPointCloudVisible(components_.get(), visible_); }
    HRESULT GetName(IString** out) override { return nameOf(u"Show/Hide Point Cloud", out); }

private:
    // The destructor is private, so outside code cannot delete the object directly; the base that
    // manages its lifetime gets access through this friend declaration.
    friend class ComObject<ShowHidePointCloudCommand, IUndoableCommand>;
    ~ShowHidePointCloudCommand() override = default;
    Holder<IComponentStore> components_;
    bool visible_ = false;
};

// Switches the entry's shown model. previous_ is an index, not a pointer, so Undo relies on the
// entry's models standing in the same order as when Invoke ran.
class ShowSceneModelCommand final : public UndoableCommandObject<ShowSceneModelCommand> {
public:
    HRESULT init(IComponentStore* components, IComponentEntry* entry, IModelDocument* model, bool show)
    {
        // Refusing an entry that knownEntry cannot cast lets the later steps use the cast result
        // without a null test.
        if (!components || !knownEntry(entry) || !model)
            return E_INVALIDARG;
        components_.retain(components);
        entry_ = Holder<IComponentEntry>(entry);
        model_ = Holder<IModelDocument>(model);
        show_ = show;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // Must be read before Redo overwrites the selection. Redo leaves previous_ alone, so
        // repeated Undo and Redo keep their target: with model 0 shown and this one at index 2,
        // Redo selects 2 and Undo selects 0.
        previous_ = knownEntry(entry_.get())->getSelectedModel();
        return Redo();
    }
    HRESULT Undo() override { return showIndex(previous_); }
    HRESULT Redo() override
    {
        const std::int32_t index = knownEntry(entry_.get())->indexOfModel(model_.get());
        // Only showing needs the model to be in the entry; hiding still succeeds after the model
        // has left it.
        if (show_ && index < 0)
            return E_FAIL;
        return showIndex(show_ ? index : -1);
    }
    HRESULT GetName(IString** out) override { return nameOf(u"ShowSceneModelCommand", out); }

private:
    friend class ComObject<ShowSceneModelCommand, IUndoableCommand>;
    ~ShowSceneModelCommand() override = default;
    HRESULT showIndex(std::int32_t index)
    {
        ComponentEntry* entry = knownEntry(entry_.get());
        entry->setSelectedModel(index);
        Holder<IComponentItem> item;
        // The sign test comes before the cast, since -1 would turn into 4294967295. With -1 the
        // active item stays as it was. A failure here is ignored because the selection has already
        // changed.
        if (index >= 0 && SUCCEEDED(entry->getModel(static_cast<std::uint32_t>(index), item.put())) && item)
            (void)components_->setActiveItem(item.get());
        return S_OK;
    }
    Holder<IComponentStore> components_;
    Holder<IComponentEntry> entry_;
    Holder<IModelDocument> model_;
    bool show_ = true;
    std::int32_t previous_ = -1;
};

// Shows or hides one part of a model; showing a part of a model that is
// not the shown one shows the model first, as part of the same step.
class ShowSceneModelPartCommand final : public UndoableCommandObject<ShowSceneModelPartCommand> {
public:
    HRESULT init(const AppServices& services, IModelDocument* model, std::uint32_t part, bool show)
    {
        // Parts count from zero: a model with 3 parts accepts 0 to 2, and one with none accepts no
        // part. The null test on the model stands before the call that uses it.
        if (!services.components || !services.project || !services.events || !model || part >= model->getModelCount())
            return E_INVALIDARG;
        components_ = services.components;
        project_ = services.project;
        events_ = services.events;
        model_ = Holder<IModelDocument>(model);
        part_ = part;
        show_ = show;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Holder<IComponentEntry> entry;
        VM_RETURN_IF_FAILED(components_->findComponentContaining(model_.get(), entry.put()));
        if (!knownEntry(entry.get()))
            return E_FAIL;
        // Read before the flag changes, because Undo puts this value back.
        wasVisible_ = model_->isModelShown(part_) != 0;
        model_->setModelShown(part_, show_);
        // Three cases: a shown model has its scene content updated at once, a model not shown is
        // brought up when the part is to be shown, and hiding a part of a model not shown changes
        // the flag alone.
        if (isShown(entry.get())) {
            (void)model_->updateModel(part_, show_, nullptr);
        } else if (show_) {
            // The flag stays set when the model cannot be shown.
            VM_RETURN_IF_FAILED(
                createShowSceneModelCommand(showModel_.put(), components_.get(), entry.get(), model_.get(), true));
            // Invoke and not Redo, because Invoke records the model shown before, which the nested
            // Undo returns to.
            VM_RETURN_IF_FAILED(showModel_->Invoke(0, nullptr));
        }
        (void)project_->markProjectModified(true);
        announce();
        return S_OK;
    }
    HRESULT Undo() override
    {
        model_->setModelShown(part_, wasVisible_);
        // Null unless Invoke had to show the model, so a step that changed only the part leaves
        // the entry's selection alone. The nested Undo runs before refresh, which then tests the
        // selection as it stands afterwards.
        if (showModel_)
            VM_RETURN_IF_FAILED(showModel_->Undo());
        return refresh(wasVisible_);
    }
    HRESULT Redo() override
    {
        model_->setModelShown(part_, show_);
        if (showModel_)
            VM_RETURN_IF_FAILED(showModel_->Redo());
        return refresh(show_);
    }
    HRESULT GetName(IString** out) override { return nameOf(u"ShowSceneModelPartCommand", out); }

private:
    friend class ComObject<ShowSceneModelPartCommand, IUndoableCommand>;
    ~ShowSceneModelPartCommand() override = default;
    // The entry must already have passed knownEntry. The test for zero or more matters: with no
    // model shown and this one absent from the entry, both indexes are -1 and would compare equal.
    bool isShown(IComponentEntry* entry)
    {
        ComponentEntry* known = knownEntry(entry);
        const std::int32_t shown = known->getSelectedModel();
        return shown >= 0 && shown == known->indexOfModel(model_.get());
    }
    // Looks the component up again instead of keeping it from Invoke. The event goes out even when
    // the model is not the shown one, but not when the lookup fails.
    HRESULT refresh(bool visible)
    {
        Holder<IComponentEntry> entry;
        VM_RETURN_IF_FAILED(components_->findComponentContaining(model_.get(), entry.put()));
        if (knownEntry(entry.get()) && isShown(entry.get()))
            (void)model_->updateModel(part_, visible, nullptr);
        announce();
        return S_OK;
    }
    void announce()
    {
        // The record lives on the stack, so its address must not be used after this method
        // returns. Its entry is null, so a listener has to find the component from the model.
        ModelPartEvent data{nullptr, model_.get(), part_};
        events_->broadcastAppEvent(kAppEventModelPartShown, &data);
    }
    Holder<IComponentStore> components_;
    Holder<IProjectState> project_;
    Holder<IAppEvents> events_;
    Holder<IModelDocument> model_;
    Holder<IUndoableCommand> showModel_;
    std::uint32_t part_ = 0;
    bool show_ = true;
    bool wasVisible_ = false;
};

// The command keeps the model after Undo has taken it out of the entry, so Redo can insert the
// same object again.
class AddModelCommand final : public UndoableCommandObject<AddModelCommand> {
public:
    HRESULT init(const AppServices& services, IComponentEntry* entry, IModelDocument* model)
    {
        if (!services.components || !services.project || !knownEntry(entry) || !model)
            return E_INVALIDARG;
        components_ = services.components;
        project_ = services.project;
        entry_ = Holder<IComponentEntry>(entry);
        model_ = Holder<IModelDocument>(model);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return Redo(); }
    HRESULT Undo() override
    {
        ComponentEntry* entry = knownEntry(entry_.get());
        const std::int32_t index = entry->indexOfModel(model_.get());
        // The index is looked up now, not remembered from the insertion, so the right model goes
        // even if others have moved it. On failure the project is not marked as modified.
        if (index < 0 || !entry->removeModel(static_cast<std::uint32_t>(index)))
            return E_FAIL;
        (void)project_->markProjectModified(true);
        return S_OK;
    }
    HRESULT Redo() override
    {
        VM_RETURN_IF_FAILED(postInsertModel(components_.get(), entry_.get(), model_.get()));
        (void)project_->markProjectModified(true);
        return S_OK;
    }
    HRESULT GetName(IString** out) override { return nameOf(u"Add model", out); }

private:
    friend class ComObject<AddModelCommand, IUndoableCommand>;
    ~AddModelCommand() override = default;
    Holder<IComponentStore> components_;
    Holder<IProjectState> project_;
    Holder<IComponentEntry> entry_;
    Holder<IModelDocument> model_;
};

} // namespace

HRESULT createShowSceneModelPartCommand(IUndoableCommand** out, const AppServices& services, IModelDocument* model,
                                        std::uint32_t part, bool show)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, ShowSceneModelPartCommand>(out, services, model, part, show);
}

HRESULT setPointCloudVisible(IComponentStore* components, bool visible)
{
    if (!components)
        return E_INVALIDARG;
    Holder<IComponentEntry> entry;
    // An entry of another implementation is treated like a missing one.
    if (FAILED(components->getCurrentComponent(entry.put())) || !knownEntry(entry.get()))
        return E_FAIL;
    knownEntry(entry.get())->setSparsePointsVisible(visible);
    return S_OK;
}

HRESULT createShowHidePointCloudCommand(IUndoableCommand** out, IComponentStore* components, bool visible)
{
    return createObject<IUndoableCommand, ShowHidePointCloudCommand>(out, components, visible);
}

HRESULT createShowSceneModelCommand(IUndoableCommand** out, IComponentStore* components, IComponentEntry* entry,
                                    IModelDocument* model, bool show)
{
    return createObject<IUndoableCommand, ShowSceneModelCommand>(out, components, entry, model, show);
}

HRESULT createAddModelCommand(IUndoableCommand** out, const AppServices& services, IComponentEntry* entry,
                              IModelDocument* model)
{
    return createObject<IUndoableCommand, AddModelCommand>(out, services, entry, model);
}

HRESULT createAddModelToSceneGroup(ICommandGroup** out, const AppServices& services, IComponentEntry* entry,
                                   IModelDocument* model)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The holder owns the group until everything has been added, so a failure on the way releases
    // it and the caller's pointer stays null.
    Holder<ICommandGroup> group;
    VM_RETURN_IF_FAILED(createCommandGroup(group.put(), kAddModelToSceneName));
    Holder<IUndoableCommand> add, hide, show;
    VM_RETURN_IF_FAILED(createAddModelCommand(add.put(), services, entry, model));
    VM_RETURN_IF_FAILED(createShowHidePointCloudCommand(hide.put(), services.components.get(), false));
    VM_RETURN_IF_FAILED(createShowSceneModelCommand(show.put(), services.components.get(), entry, model, true));
    // The order counts: the show command fails with E_FAIL when the entry does not yet hold the
    // model.
    VM_RETURN_IF_FAILED(group->Add(add.get()));
    VM_RETURN_IF_FAILED(group->Add(hide.get()));
    VM_RETURN_IF_FAILED(group->Add(show.get()));
    *out = group.detach();
    return S_OK;
}

// Built like the scene group but without the hide step, so the visibility of the sparse points
// stays as it is.
HRESULT createAddModelGroup(ICommandGroup** out, const AppServices& services, IComponentEntry* entry,
                            IModelDocument* model)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<ICommandGroup> group;
    VM_RETURN_IF_FAILED(createCommandGroup(group.put(), kAddModelName));
    Holder<IUndoableCommand> add, show;
    VM_RETURN_IF_FAILED(createAddModelCommand(add.put(), services, entry, model));
    VM_RETURN_IF_FAILED(createShowSceneModelCommand(show.put(), services.components.get(), entry, model, true));
    VM_RETURN_IF_FAILED(group->Add(add.get()));
    VM_RETURN_IF_FAILED(group->Add(show.get()));
    *out = group.detach();
    return S_OK;
}

// Called on the main thread, the wait would block the very thread that has to run the group.
HRESULT submitAddModel(const AppServices& services, IComponentEntry* entry, IModelDocument* model)
{
    // Only the queues are tested here; the components, project, entry and model are tested by the
    // init methods when the group is built.
    if (!services.queues)
        return E_INVALIDARG;
    Holder<ICommandGroup> group;
    VM_RETURN_IF_FAILED(createAddModelGroup(group.put(), services, entry, model));
    const HRESULT posted = services.queues->postMainTask(group.get());
    // The wait happens only after a successful post; otherwise the post's own error goes on to the
    // test below. For example, E_FAIL from the post is returned unchanged while the application
    // runs, but becomes E_ABORT during shutdown, whereas a success is never changed.
    const HRESULT hr = SUCCEEDED(posted) ? waitForMainQueue() : posted;
    // Whatever fails once the application is ending is a cancel, as if
    // the user had stopped the job.
    return FAILED(hr) && services.queues->isShuttingDown() ? E_ABORT : hr;
}

} // namespace vm
