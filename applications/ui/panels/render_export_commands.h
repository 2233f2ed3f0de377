// The commands that render the selected model: Export Flythrough (a video
// or one image per frame along the cameras) and Render image (the model as
// a 3-D view sees it). Each shows its settings in a panel dialog over the
// per-user store, then a save dialog, and posts its task to the processing
// queue (flythrough_task.h, snapshot_task.h).
//
// User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/jobs/exports/flythrough_task.h"
#include "applications/app/jobs/exports/snapshot_task.h"
#include "applications/core/base/object_model.h"
#include "applications/ui/panels/open_panel_task.h"
#include "applications/ui/settings/property_grid_panel.h"
#include "applications/ui/settings/settings_row_table.h"

#include <cstdint>
#include <functional>

namespace vm {

class IFileDialogPresenter;
class PanelDialogRunner;
struct ITask;
struct IViewCamera;

// The fly-through dialog's texts.
inline constexpr std::uint32_t kFlythroughTitleId = 10026;
inline constexpr std::uint32_t kFlythroughHeadingId = 10027;
inline constexpr std::uint32_t kFlythroughDescriptionId = 10028;
inline constexpr std::uint32_t kFlythroughSaveTitleId = 7957;
// Render image's texts.
inline constexpr std::uint32_t kSnapshotTitleId = 10036;
inline constexpr std::uint32_t kSnapshotHeadingId = 10037;
inline constexpr std::uint32_t kSnapshotDescriptionId = 10038;
inline constexpr std::uint32_t kSnapshotSaveTitleId = 7964;
// "A model must be selected." and "Please select the 3D view you want to
// render.", under the program's name (6000).
inline constexpr std::uint32_t kSnapshotNoModelText = 6291;
inline constexpr std::uint32_t kSnapshotNoViewText = 6215;
inline constexpr std::uint32_t kProgramNameText = 6000;
// Windows Media Video is not written here.
inline constexpr std::uint32_t kWmvNotWrittenText = 6067;

// The settings rows of both dialogs. Constant.
const SettingsRowTable& flythroughSettingsRows();
const SettingsRowTable& snapshotSettingsRows();

// The panel of a render dialog: the rows over the per-user store; it
// reacts to no change.
class RenderSettingsPanel final : public ComObject<RenderSettingsPanel, IPanelContentSource, IPanelListener> {
public:
    RenderSettingsPanel(IPropertySet* store, const SettingsRowTable& rows) : store_(store), rows_(rows) {}

    // --- IPanelContentSource ---
    // E_POINTER for a null out, E_FAIL without a store.
    HRESULT getPanelSettings(IPropertySet** out) override { return copyPanelSettings(store_.get(), out); }
    HRESULT getPanelSink(IPanelListener** out) override { return copyPanelSink(this, out); }
    const SettingsRowTable* getPanelRowTable() override { return &rows_; }

    // --- IPanelListener ---
    HRESULT onRowChanged(const char16_t*, std::uint32_t) override { return S_OK; }
    HRESULT onPanelEvent(IStackPanel*, std::uint32_t, void*, bool* redraw) override;
    bool onPanelButton(IStackPanel*, std::int32_t, HRESULT* result) override;

private:
    Holder<IPropertySet> store_;
    const SettingsRowTable& rows_;
};

// What the commands use of the window.
struct RenderExportWindow {
    PanelDialogRunner* dialogs = nullptr;
    IFileDialogPresenter* files = nullptr;
    // The camera of the 3-D view to render: S_OK with a null camera when
    // the window shows no 3-D view to take, S_FALSE when the window is not
    // the main frame (empty: the latter), E_FAIL for a view without one.
    std::function<HRESULT(IViewCamera** out)> viewCamera;
    // Where the tasks go; empty: the processing queue.
    std::function<HRESULT(ITask* task)> post;
    // What the tasks are made of; empty members take the program's own.
    FlythroughRunParts flythroughParts;
    SnapshotRunParts snapshotParts;
};

// Export Flythrough: the settings dialog, the save dialog with the types
// wmv, mp4, png and jpg, and the task of the chosen file and type. S_FALSE
// when a dialog is cancelled; the type wmv tells the user that this build
// writes no Windows Media Video and answers E_NOTIMPL; E_FAIL without the
// per-user store; E_UNEXPECTED without dialogs.
HRESULT exportFlyThroughCommand(const AppServices& services, const RenderExportWindow& window);

// Render image: without an active model the message 6291, without a 3-D
// view (or outside the main frame) 6215, each S_FALSE; then the settings
// dialog, the save dialog with the types png and jpg, and the task of the
// view's camera, the model node's placement and the selected camera. When
// the model's component is not found the dialogs still show but no task
// follows (S_FALSE). E_UNEXPECTED for another type or without dialogs.
HRESULT runRenderImageCommand(const AppServices& services, const RenderExportWindow& window);

} // namespace vm
