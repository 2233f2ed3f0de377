/*
 * Packs a panel's description into a task and hands it to the registered panel host when the task
 * runs. The factories take the store, sink and row table either directly or from a content source
 * through readSource, and all end in OpenPanelTask::init, which checks them before keeping
 * anything. Invoke then looks up the host and picks its open or create call by mode. The host sits
 * in one atomic slot that must be filled before a task runs, or the task ends with S_FALSE and no
 * panel.
 */
#include "applications/ui/panels/open_panel_task.h"

#include <atomic>

namespace vm {

namespace {

// The main window's panel host; written and read on the main thread.
std::atomic<PanelHost*> gPanelHost{nullptr};

// Holds counted references to the store and sink and its own copy of the name, but the row table
// is a plain pointer, so the table must outlive the task.
class OpenPanelTask final : public ComObject<OpenPanelTask, ITask> {
public:
    HRESULT init(std::int32_t mode, const char16_t* name, std::int32_t typeId, const GUID& identity,
                 std::uint32_t flags, const SettingsRowTable* table, IPropertySet* store, IPanelListener* sink,
                 bool bringToFront)
    {
        if (!table || !store || (mode != kOpenPanelOpen && mode != kOpenPanelCreate))
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(setString(name_, name));
        mode_ = mode;
        typeId_ = typeId;
        identity_ = identity;
        flags_ = flags;
        table_ = table;
        store_.retain(store);
        sink_.retain(sink);
        bringToFront_ = bringToFront;
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t /*workerIndex*/, IProgressReportCallback* /*sink*/) override
    {
        // Looked up when the task runs, not when it is built: a task made before the window
        // registered still works, and one that runs after the slot was cleared does nothing.
        PanelHost* host = panelHost();
        if (!host)
            return S_FALSE;
        const char16_t* name = stringText(name_);
        if (mode_ == kOpenPanelOpen)
            return host->openPanel(name, typeId_, identity_, flags_, table_, store_.get(), sink_.get(), bringToFront_);
        return host->createPanel(name, typeId_, identity_, flags_, table_, store_.get(), sink_.get(), bringToFront_);
    }

private:
    std::int32_t mode_ = kOpenPanelCreate;
    StringHolder name_;
    std::int32_t typeId_ = kPanelNoTypeId;
    GUID identity_{};
    std::uint32_t flags_ = 0;
    bool bringToFront_ = true;
    const SettingsRowTable* table_ = nullptr;
    Holder<IPropertySet> store_;
    Holder<IPanelListener> sink_;
};

// The three things a settings source hands out.
struct SourceContent {
    Holder<IPropertySet> store;
    Holder<IPanelListener> sink;
    const SettingsRowTable* table = nullptr;
};

// Fills `out` step by step. If a later step fails, what was already fetched stays in the holders
// and is released with the caller's SourceContent.
HRESULT readSource(IPanelContentSource* source, SourceContent& out)
{
    if (!source)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(source->getPanelSettings(out.store.put()));
    VM_RETURN_IF_FAILED(source->getPanelSink(out.sink.put()));
    out.table = source->getPanelRowTable();
    return out.table ? S_OK : E_UNEXPECTED;
}

} // namespace

HRESULT copyPanelSettings(IPropertySet* values, IPropertySet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Unlike the sink below, a missing store is an error, because OpenPanelTask::init refuses to
    // work without one.
    if (!values)
        return E_FAIL;
    values->AddRef();
    *out = values;
    return S_OK;
}

HRESULT copyPanelSink(IPanelListener* listener, IPanelListener** out)
{
    if (!out)
        return E_POINTER;
    *out = listener;
    // A null listener still succeeds: a panel may have no change sink, and the caller then gets
    // null with S_OK.
    if (listener)
        listener->AddRef();
    return S_OK;
}

// The release store pairs with the acquire load in panelHost, so a thread that sees the pointer
// also sees what was written to the host before it was registered.
void setPanelHost(PanelHost* host) { gPanelHost.store(host, std::memory_order_release); }

PanelHost* panelHost() { return gPanelHost.load(std::memory_order_acquire); }

HRESULT createOpenPanelTask(ITask** out, std::int32_t typeId, const GUID& identity, std::uint32_t flags,
                            const SettingsRowTable* table, IPropertySet* store, IPanelListener* sink)
{
    return createObject<ITask, OpenPanelTask>(out, kOpenPanelCreate, nullptr, typeId, identity, flags, table, store,
                                              sink, true);
}

HRESULT createOpenPanelTaskForObject(ITask** out, std::int32_t typeId, const GUID& identity, std::uint32_t flags,
                                     IPanelContentSource* source, bool bringToFront, std::int32_t mode)
{
    // Keeps the source's references until this function returns; by then the task has retained its
    // own in init.
    SourceContent content;
    VM_RETURN_IF_FAILED(readSource(source, content));
    return createObject<ITask, OpenPanelTask>(out, mode, nullptr, typeId, identity, flags, content.table,
                                              content.store.get(), content.sink.get(), bringToFront);
}

HRESULT createOpenPanelTaskWithTitle(ITask** out, const char16_t* title, const GUID& identity, std::uint32_t flags,
                                     IPanelContentSource* source, std::int32_t mode)
{
    SourceContent content;
    VM_RETURN_IF_FAILED(readSource(source, content));
    return createObject<ITask, OpenPanelTask>(out, mode, title, kPanelNoTypeId, identity, flags, content.table,
                                              content.store.get(), content.sink.get(), true);
}

HRESULT createOpenPanelTaskByName(ITask** out, const char16_t* name, const GUID& identity, IPanelContentSource* source)
{
    SourceContent content;
    VM_RETURN_IF_FAILED(readSource(source, content));
    return createObject<ITask, OpenPanelTask>(out, kOpenPanelOpen, name, kPanelNoTypeId, identity, kPanelByNameFlags,
                                              content.table, content.store.get(), content.sink.get(), true);
}

} // namespace vm
