/*
 * Lays a processing run's own view over the application's component list, and makes tasks that
 * suspend or resume the main queue. A setter passes the object to the application first and then
 * keeps it here as well; the getters for the current entry and the active item answer from what is
 * kept here. The selection holder belongs to the run, while the highlight and the look-ups by
 * index or id go on to the application. runServices puts the run list in place of both services it
 * stands for, so code given those services sees the run's view.
 */
#include "applications/app/context/run_component_list.h"

#include "applications/app/context/application_context.h"
#include "applications/core/selection/selection_holder.h"
#include "platform/threading.h"

#include <mutex>

namespace vm {

namespace {

using RunLock = std::lock_guard<CriticalSection>;

// The lock covers current_ and active_ alone. The other holders are set in init and not changed
// afterwards, so they are read without it.
class RunComponentList final : public ComObject<RunComponentList, IComponentStore, ISelectionProvider> {
public:
    HRESULT init(const AppServices& services)
    {
        if (!services.components)
            return E_INVALIDARG;
        application_ = services.components;
        // May be null: then GetHighlightHolder answers E_FAIL, and the list calls work as usual.
        selection_ = services.selection;
        return createSelectionHolder(holder_.put());
    }

    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // The list interface is the base of the store's; it is answered
        // with the store's identity.
        if (iid == IComponentList::IID_) {
            // With a null out the call merely tells that the interface is there, and no reference
            // is added.
            if (!out)
                return S_OK;
            auto* list = static_cast<IComponentList*>(static_cast<IComponentStore*>(this));
            list->AddRef();
            *out = list;
            return S_OK;
        }
        return ComObject::QueryInterface(iid, out);
    }

    // IComponentList: the run's own current entry and active item.
    HRESULT setCurrentComponent(IComponentEntry* entry) override
    {
        // The application goes first: when it refuses, the run keeps its former entry. The call
        // stays outside the lock, since it could wait for a thread that is itself reading the
        // run's entry. A null that the application accepts empties the run's entry, and
        // getCurrentComponent then answers E_FAIL.
        VM_RETURN_IF_FAILED(application_->setCurrentComponent(entry));
        RunLock lock(lock_);
        current_ = Holder<IComponentEntry>(entry);
        return S_OK;
    }
    HRESULT getCurrentComponent(IComponentEntry** out) override { return copyHeld(current_, out); }
    HRESULT getLargestComponent(IComponentEntry** out) override { return application_->getLargestComponent(out); }
    HRESULT setActiveItem(IComponentItem* item) override
    {
        // As with the current entry, a refusal by the application leaves the run's item as it was.
        VM_RETURN_IF_FAILED(application_->setActiveItem(item));
        RunLock lock(lock_);
        active_ = Holder<IComponentItem>(item);
        return S_OK;
    }
    HRESULT getActiveItem(IComponentItem** out) override { return copyHeld(active_, out); }
    HRESULT findModelByName(const char16_t*, IComponentItem** out) override
    {
        // The search is not passed on to the application; the caller gets null with E_NOTIMPL.
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT getActiveItemId(GUID* out) override
    {
        if (!out)
            return E_POINTER;
        *out = GUID{};
        // The id is asked of a held copy, after the lock is released. Without an active item the
        // answer is the zero GUID with S_OK, where getActiveItem gives E_FAIL.
        Holder<IComponentItem> item = activeItem();
        return item ? item->getItemId(out) : S_OK;
    }
    HRESULT getSelectionHolder(ISelectionHolder** out) override { return GetSelectionHolder(out); }

    // ISelectionProvider: the run's own selection, the application's
    // highlight.
    HRESULT GetSelectionHolder(ISelectionHolder** out) override { return holder_.copyTo(out); }
    HRESULT GetHighlightHolder(IHighlightHolder** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return selection_ ? selection_->GetHighlightHolder(out) : E_FAIL;
    }

    // IComponentStore: the application's list. Its current entry by index
    // (-1) is the one whose content the scene shows, which making another
    // current must clear: the application's, not the run's.
    HRESULT getComponent(std::int32_t index, IComponentEntry** out) override
    {
        return application_->getComponent(index, out);
    }
    HRESULT addComponent(IComponentEntry* entry, std::int32_t index) override
    {
        return application_->addComponent(entry, index);
    }
    HRESULT removeComponentAt(std::int32_t index) override { return application_->removeComponentAt(index); }
    HRESULT clearComponents() override { return application_->clearComponents(); }
    std::int32_t getComponentCount() override { return application_->getComponentCount(); }
    HRESULT copyComponentEntries(std::vector<Holder<IComponentEntry>>& out) override
    {
        return application_->copyComponentEntries(out);
    }
    std::uint64_t componentListChangeCount() override { return application_->componentListChangeCount(); }
    std::int32_t indexOfComponent(IComponentEntry* entry) override { return application_->indexOfComponent(entry); }
    // Can disagree with getCurrentComponent: before a step has set an entry that one answers
    // E_FAIL, while this may already give 2 for the application's entry.
    std::int32_t currentComponentIndex() override { return application_->currentComponentIndex(); }
    HRESULT getCurrentComponentId(GUID* out) override { return application_->getCurrentComponentId(out); }
    HRESULT getCurrentComponentObject(IComponent** out) override
    {
        return application_->getCurrentComponentObject(out);
    }
    void dropCachedComponent() override { application_->dropCachedComponent(); }
    HRESULT findComponentContaining(IUnknown* object, IComponentEntry** out) override
    {
        return application_->findComponentContaining(object, out);
    }
    HRESULT findComponentItemById(const GUID& id, IComponentItem** out) override
    {
        return application_->findComponentItemById(id, out);
    }
    HRESULT findComponentAndItemById(const GUID& id, IUnknown** entryOut, IUnknown** out) override
    {
        return application_->findComponentAndItemById(id, entryOut, out);
    }
    HRESULT findOrthoProjectionByName(const char16_t* name, IComponentItem** out) override
    {
        return application_->findOrthoProjectionByName(name, out);
    }
    HRESULT findComponentById(const GUID& id, IComponent** out) override
    {
        return application_->findComponentById(id, out);
    }
    HRESULT findComponentEntryById(const GUID& id, IComponentEntry** out) override
    {
        return application_->findComponentEntryById(id, out);
    }
    HRESULT makeUniqueComponentName(const char16_t* name, IString** out) override
    {
        return application_->makeUniqueComponentName(name, out);
    }

private:
    friend class ComObject<RunComponentList, IComponentStore, ISelectionProvider>;
    ~RunComponentList() override = default;

    // A copy of the run's own `held` under the lock; E_FAIL when it holds
    // none.
    template <class T>
    HRESULT copyHeld(const Holder<T>& held, T** out)
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // The test and the copy stand under one lock, so a setter on another thread cannot drop
        // the object between them.
        RunLock lock(lock_);
        return held ? held.copyTo(out) : E_FAIL;
    }
    // Hands out a holder of its own, so the item stays alive for the caller even if another is set
    // meanwhile.
    Holder<IComponentItem> activeItem()
    {
        RunLock lock(lock_);
        return active_;
    }

    Holder<IComponentStore> application_;
    Holder<ISelectionProvider> selection_;
    Holder<ISelectionHolder> holder_;
    CriticalSection lock_;
    Holder<IComponentEntry> current_;
    Holder<IComponentItem> active_;
};

// The change takes effect when the task runs, not when it is made. A suspend needs a later resume
// to balance it, since each moves the counter by one.
class MainQueueSuspendTask final : public ComObject<MainQueueSuspendTask, ITask> {
public:
    HRESULT init(ApplicationContext* context, bool suspend)
    {
        if (!context)
            return E_INVALIDARG;
        context_ = context;
        suspend_ = suspend;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (suspend_)
            context_->suspendMainQueue();
        else
            context_->resumeMainQueue();
        return S_OK;
    }

private:
    friend class ComObject<MainQueueSuspendTask, ITask>;
    ~MainQueueSuspendTask() override = default;

    // The context outlives every task queued on its queues.
    ApplicationContext* context_ = nullptr;
    bool suspend_ = false;
};

} // namespace

HRESULT createRunComponentList(IComponentStore** out, const AppServices& services)
{
    return createObject<IComponentStore, RunComponentList>(out, services);
}

AppServices runServices(const AppServices& services, IComponentStore* runList)
{
    // A copy, so the caller's services go on naming the application's list.
    AppServices run = services;
    run.components = Holder<IComponentStore>(runList);
    // Cleared before the query, so that with a null list or a failed query the selection is empty
    // rather than the application's.
    run.selection.reset();
    if (runList)
        (void)Holder<IComponentStore>(runList).queryTo(run.selection);
    return run;
}

HRESULT createMainQueueSuspendTask(ITask** out, ApplicationContext* context, bool suspend)
{
    return createObject<ITask, MainQueueSuspendTask>(out, context, suspend);
}

} // namespace vm
