#include "applications/app/jobs/model/model_scene_commands.h"

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/model/model_tool_job.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/base/string_object.h"

namespace vm {

namespace {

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

ComponentEntry* knownEntry(IComponentEntry* entry) { return dynamic_cast<ComponentEntry*>(entry); }

class ShowHidePointCloudCommand final : public UndoableCommandObject<ShowHidePointCloudCommand> {
public:
    HRESULT init(ApplicationContext* context, bool visible)
    {
        if (!context)
            return E_INVALIDARG;
        context_.retain(context);
        visible_ = visible;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return Redo(); }
    HRESULT Undo() override { return setPointCloudVisible(context_.get(), !visible_); }
    HRESULT Redo() override { return setPointCloudVisible(context_.get(), visible_); }
    HRESULT GetName(IString** out) override { return nameOf(u"Show/Hide Point Cloud", out); }

private:
    friend class ComObject<ShowHidePointCloudCommand, IUndoableCommand>;
    ~ShowHidePointCloudCommand() override = default;
    Holder<ApplicationContext> context_;
    bool visible_ = false;
};

class ShowSceneModelCommand final : public UndoableCommandObject<ShowSceneModelCommand> {
public:
    HRESULT init(ApplicationContext* context, IComponentEntry* entry, IModelDocument* model, bool show)
    {
        if (!context || !knownEntry(entry) || !model)
            return E_INVALIDARG;
        context_.retain(context);
        entry_ = Holder<IComponentEntry>(entry);
        model_ = Holder<IModelDocument>(model);
        show_ = show;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        previous_ = knownEntry(entry_.get())->getSelectedModel();
        return Redo();
    }
    HRESULT Undo() override { return showIndex(previous_); }
    HRESULT Redo() override
    {
        const std::int32_t index = knownEntry(entry_.get())->indexOfModel(model_.get());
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
        if (index >= 0 && SUCCEEDED(entry->getModel(static_cast<std::uint32_t>(index), item.put())) && item)
            (void)context_->setActiveItem(item.get());
        return S_OK;
    }
    Holder<ApplicationContext> context_;
    Holder<IComponentEntry> entry_;
    Holder<IModelDocument> model_;
    bool show_ = true;
    std::int32_t previous_ = -1;
};

// Shows or hides one part of a model; showing a part of a model that is
// not the shown one shows the model first, as part of the same step.
class ShowSceneModelPartCommand final : public UndoableCommandObject<ShowSceneModelPartCommand> {
public:
    HRESULT init(ApplicationContext* context, IModelDocument* model, std::uint32_t part, bool show)
    {
        if (!context || !model || part >= model->getModelCount())
            return E_INVALIDARG;
        context_.retain(context);
        model_ = Holder<IModelDocument>(model);
        part_ = part;
        show_ = show;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Holder<IComponentEntry> entry;
        VM_RETURN_IF_FAILED(context_->findComponentContaining(model_.get(), entry.put()));
        if (!knownEntry(entry.get()))
            return E_FAIL;
        wasVisible_ = model_->isModelShown(part_) != 0;
        model_->setModelShown(part_, show_);
        if (isShown(entry.get())) {
            (void)model_->updateModel(part_, show_, nullptr);
        } else if (show_) {
            // The flag stays set when the model cannot be shown.
            VM_RETURN_IF_FAILED(
                createShowSceneModelCommand(showModel_.put(), context_.get(), entry.get(), model_.get(), true));
            VM_RETURN_IF_FAILED(showModel_->Invoke(0, nullptr));
        }
        (void)context_->markProjectModified(true);
        announce();
        return S_OK;
    }
    HRESULT Undo() override
    {
        model_->setModelShown(part_, wasVisible_);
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
    bool isShown(IComponentEntry* entry)
    {
        ComponentEntry* known = knownEntry(entry);
        const std::int32_t shown = known->getSelectedModel();
        return shown >= 0 && shown == known->indexOfModel(model_.get());
    }
    HRESULT refresh(bool visible)
    {
        Holder<IComponentEntry> entry;
        VM_RETURN_IF_FAILED(context_->findComponentContaining(model_.get(), entry.put()));
        if (knownEntry(entry.get()) && isShown(entry.get()))
            (void)model_->updateModel(part_, visible, nullptr);
        announce();
        return S_OK;
    }
    void announce()
    {
        ModelPartEvent data{nullptr, model_.get(), part_};
        context_->broadcastAppEvent(kAppEventModelPartShown, &data);
    }
    Holder<ApplicationContext> context_;
    Holder<IModelDocument> model_;
    Holder<IUndoableCommand> showModel_;
    std::uint32_t part_ = 0;
    bool show_ = true;
    bool wasVisible_ = false;
};

class AddModelCommand final : public UndoableCommandObject<AddModelCommand> {
public:
    HRESULT init(ApplicationContext* context, IComponentEntry* entry, IModelDocument* model)
    {
        if (!context || !knownEntry(entry) || !model)
            return E_INVALIDARG;
        context_.retain(context);
        entry_ = Holder<IComponentEntry>(entry);
        model_ = Holder<IModelDocument>(model);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return Redo(); }
    HRESULT Undo() override
    {
        ComponentEntry* entry = knownEntry(entry_.get());
        const std::int32_t index = entry->indexOfModel(model_.get());
        if (index < 0 || !entry->removeModel(static_cast<std::uint32_t>(index)))
            return E_FAIL;
        (void)context_->markProjectModified(true);
        return S_OK;
    }
    HRESULT Redo() override
    {
        VM_RETURN_IF_FAILED(postInsertModel(context_.get(), entry_.get(), model_.get()));
        (void)context_->markProjectModified(true);
        return S_OK;
    }
    HRESULT GetName(IString** out) override { return nameOf(u"Add model", out); }

private:
    friend class ComObject<AddModelCommand, IUndoableCommand>;
    ~AddModelCommand() override = default;
    Holder<ApplicationContext> context_;
    Holder<IComponentEntry> entry_;
    Holder<IModelDocument> model_;
};

} // namespace

HRESULT createShowSceneModelPartCommand(IUndoableCommand** out, ApplicationContext* context, IModelDocument* model,
                                        std::uint32_t part, bool show)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, ShowSceneModelPartCommand>(out, context, model, part, show);
}

HRESULT setPointCloudVisible(ApplicationContext* context, bool visible)
{
    if (!context)
        return E_INVALIDARG;
    Holder<IComponentEntry> entry;
    if (FAILED(context->getCurrentComponent(entry.put())) || !knownEntry(entry.get()))
        return E_FAIL;
    knownEntry(entry.get())->setSparsePointsVisible(visible);
    return S_OK;
}

HRESULT createShowHidePointCloudCommand(IUndoableCommand** out, ApplicationContext* context, bool visible)
{
    return createObject<IUndoableCommand, ShowHidePointCloudCommand>(out, context, visible);
}

HRESULT createShowSceneModelCommand(IUndoableCommand** out, ApplicationContext* context, IComponentEntry* entry,
                                    IModelDocument* model, bool show)
{
    return createObject<IUndoableCommand, ShowSceneModelCommand>(out, context, entry, model, show);
}

HRESULT createAddModelCommand(IUndoableCommand** out, ApplicationContext* context, IComponentEntry* entry,
                              IModelDocument* model)
{
    return createObject<IUndoableCommand, AddModelCommand>(out, context, entry, model);
}

HRESULT createAddModelToSceneGroup(ICommandGroup** out, ApplicationContext* context, IComponentEntry* entry,
                                   IModelDocument* model)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<ICommandGroup> group;
    VM_RETURN_IF_FAILED(createCommandGroup(group.put(), kAddModelToSceneName));
    Holder<IUndoableCommand> add, hide, show;
    VM_RETURN_IF_FAILED(createAddModelCommand(add.put(), context, entry, model));
    VM_RETURN_IF_FAILED(createShowHidePointCloudCommand(hide.put(), context, false));
    VM_RETURN_IF_FAILED(createShowSceneModelCommand(show.put(), context, entry, model, true));
    VM_RETURN_IF_FAILED(group->Add(add.get()));
    VM_RETURN_IF_FAILED(group->Add(hide.get()));
    VM_RETURN_IF_FAILED(group->Add(show.get()));
    *out = group.detach();
    return S_OK;
}

} // namespace vm
