// The "Inputs" action panel: three buttons that regroup the camera
// calibrations of the inputs (by camera and lens, all in one group, none)
// and, while the setting "appInt" is on, a fourth that opens the rig
// creation wizard. One object is the panel's content (its value store, the
// per-user settings, and its row table) and its listener (what a pressed
// button does). The panel opens when the root row of the inputs tree is
// activated.
//
// Threads: the main thread (the panel's rows are pressed there, and the
// commands are posted from there to the main queue).
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/object_model.h"
#include "applications/ui/panels/open_panel_task.h"
#include "applications/ui/settings/property_grid_panel.h"
#include "applications/ui/settings/settings_row_table.h"
#include "platform/guid.h"

#include <cstdint>
#include <functional>

namespace vm {

// The panel's title string (also its type id), identity and flags.
inline constexpr std::int32_t kInputsPanelTitleId = 4729;
inline constexpr GUID kInputsPanelIdentity = makeGuid("086F278C-713A-4CB6-9897-98D35BF3FCD6");
inline constexpr std::uint32_t kInputsPanelFlags = 19;
inline constexpr GUID kInputsActionRowTableId = makeGuid("63B1B050-D3B5-4B3F-8A7A-3AE3C9BF8F29");

// Row ids of the buttons.
inline constexpr std::uint32_t kInputsRowGroupByMetadata = 1;
inline constexpr std::uint32_t kInputsRowConstantGroups = 2;
inline constexpr std::uint32_t kInputsRowClearGroups = 3;
inline constexpr std::uint32_t kInputsRowCreateRig = 4;

// The project task that opens the rig creation wizard, with this mode and
// no path.
inline constexpr std::int32_t kRigWizardTaskMode = 1;

// Posts a project task (mode, path or null) to the main queue. The rig
// wizard is not part of this panel: the window hands in its poster; a
// handler without one answers the rig button with E_NOTIMPL.
using ProjectTaskPoster = std::function<HRESULT(std::int32_t mode, const char16_t* path)>;

// The row table: the three buttons, then the "appInt" conditions (on: the
// rig button; off: nothing). Never freed.
const SettingsRowTable* inputsActionRowTable();

class InputsActionHandler final : public ComObject<InputsActionHandler, IPanelContentSource, IPanelListener> {
public:
    HRESULT init(const AppServices& services, ProjectTaskPoster postProjectTask);

    // --- IPanelContentSource ---
    // The per-user settings; E_FAIL without the settings stores or without
    // that store.
    HRESULT getPanelSettings(IPropertySet** out) override;
    HRESULT getPanelSink(IPanelListener** out) override;
    const SettingsRowTable* getPanelRowTable() override { return inputsActionRowTable(); }

    // --- IPanelListener ---
    // A button: 1 groups by metadata, 2 sets constant groups, 3 clears
    // them (each submits its command to the main queue), 4 posts the rig
    // wizard's task; no key or another row id does nothing (S_FALSE). The
    // command's or the post's result otherwise.
    HRESULT onRowChanged(const char16_t* key, std::uint32_t rowId) override;
    // Neither takes part: no redraw, not handled.
    HRESULT onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw) override;
    bool onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result) override;

private:
    friend class ComObject<InputsActionHandler, IPanelContentSource, IPanelListener>;
    ~InputsActionHandler() override = default;

    AppServices services_;
    ProjectTaskPoster postProjectTask_;
};

// A new handler with one reference. E_POINTER for a null out.
HRESULT createInputsActionHandler(InputsActionHandler** out, const AppServices& services,
                                  ProjectTaskPoster postProjectTask = {});

// Makes a handler and posts the opening of its panel (open mode: a shown
// "Inputs" panel is refreshed and brought forward) to the main queue.
// E_UNEXPECTED without the queues; the handler's or the post's failure.
HRESULT openInputsActionPanel(const AppServices& services, ProjectTaskPoster postProjectTask = {});

} // namespace vm
