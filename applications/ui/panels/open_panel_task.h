// Opening a settings panel in the main window's settings stack from any
// thread: code builds an open-panel task and posts it to the main queue;
// when it runs there the task hands the panel's description to the main
// window, which refreshes, replaces or creates the panel.
//
// A panel is described by its name (may be none), its type id (-1 when it
// is identified otherwise), its identity (all zero when identified by type
// id or name), the panel flags, the row table (not counted) and the value
// store and change sink (the task holds one reference to each until it is
// freed).
//
// Threads: the factories run on any thread; the task runs on the main
// thread, where the registered panel host lives.
#pragma once

#include "applications/app/context/member_interfaces.h"
#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/task.h"
#include "applications/ui/settings/property_grid_panel.h"
#include "applications/ui/settings/settings_row_table.h"
#include "platform/guid.h"

#include <cstdint>

namespace vm {

// What a panel's content object hands a settings panel: its value store,
// its change sink and its row table. It is the property content the view
// contexts make (same interface id), with its operations.
struct IPanelContentSource : IPropertyContent {
    // The value store with a reference; E_POINTER for a null out, E_FAIL
    // when there is none.
    virtual HRESULT getPanelSettings(IPropertySet** out) = 0;
    // The change sink with a reference (may be none).
    virtual HRESULT getPanelSink(IPanelListener** out) = 0;
    // The row table for the current objects (not counted).
    virtual const SettingsRowTable* getPanelRowTable() = 0;
};

// The answers of a source that keeps its values and is its own sink: a
// new reference to `values` (E_FAIL when null), and one to `listener`.
// Both E_POINTER for a null out, which is cleared first.
HRESULT copyPanelSettings(IPropertySet* values, IPropertySet** out);
HRESULT copyPanelSink(IPanelListener* listener, IPanelListener** out);

// Open refreshes or replaces a shown panel of the same identity, else
// creates one; create only creates when no such panel is shown.
enum OpenPanelMode : std::int32_t {
    kOpenPanelCreate = 0,
    kOpenPanelOpen = 1,
};

inline constexpr std::int32_t kPanelNoTypeId = -1;
// The flags of a panel opened by name.
inline constexpr std::uint32_t kPanelByNameFlags = 27;

// The main window as the open-panel task sees it. Both calls return the
// window's result (S_FALSE when nothing had to be created). The name is
// null when the panel has none; the pointers are borrowed for the call.
class PanelHost {
public:
    virtual HRESULT openPanel(const char16_t* name, std::int32_t typeId, const GUID& identity, std::uint32_t flags,
                              const SettingsRowTable* table, IPropertySet* store, IPanelListener* sink,
                              bool bringToFront) = 0;
    virtual HRESULT createPanel(const char16_t* name, std::int32_t typeId, const GUID& identity, std::uint32_t flags,
                                const SettingsRowTable* table, IPropertySet* store, IPanelListener* sink,
                                bool bringToFront) = 0;

protected:
    ~PanelHost() = default;
};

// The main window registers itself when it is made and clears the slot
// (null) before it goes. Main thread only.
void setPanelHost(PanelHost* host);
PanelHost* panelHost();

// Create mode, brought to the front, no name. E_INVALIDARG for a null row
// table or store (the sink may be null); E_OUTOFMEMORY; E_POINTER for a
// null out.
HRESULT createOpenPanelTask(ITask** out, std::int32_t typeId, const GUID& identity, std::uint32_t flags,
                            const SettingsRowTable* table, IPropertySet* store, IPanelListener* sink);

// Store, sink and row table from `source` (its failures returned; a null
// row table gives E_UNEXPECTED). E_INVALIDARG for a null source or a mode
// other than open and create.
HRESULT createOpenPanelTaskForObject(ITask** out, std::int32_t typeId, const GUID& identity, std::uint32_t flags,
                                     IPanelContentSource* source, bool bringToFront, std::int32_t mode);

// Brought to the front, no type id, found by `identity`, the title
// `title` copied (may be null: none); the rest from `source` as above.
HRESULT createOpenPanelTaskWithTitle(ITask** out, const char16_t* title, const GUID& identity, std::uint32_t flags,
                                     IPanelContentSource* source, std::int32_t mode);

// Open mode, brought to the front, flags 27, no type id; the name copied
// (may be null: none); the rest from `source` as above.
HRESULT createOpenPanelTaskByName(ITask** out, const char16_t* name, const GUID& identity, IPanelContentSource* source);

} // namespace vm
