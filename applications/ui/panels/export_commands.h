// The export commands of the ribbon: the sparse point cloud, the
// registration, the image list, XMP metadata, control-point measurements,
// ground control, meshes, orthophotos, surface models and the normalised
// images (33000), each with its update rule and help page; the model
// upload, whose dialog runs through the host; the fly-through video and
// Render image (render_export_commands.h).
//
// What they need of the window goes through ExportCommandHost. Main thread
// only.
#pragma once

#include "applications/app/jobs/common/help_page_task.h"
#include "applications/core/selection/id_set.h"
#include "applications/ui/command_registry.h"
#include "platform/hresult.h"

#include <cstdint>
#include <memory>

namespace vm {

class ApplicationContext;
class IFileDialogPresenter;
class ModelUploadDialog;
class PanelDialogRunner;
struct AppServices;
struct DescriptorExportWindow;
struct IViewCamera;
struct ModelExportTarget;
struct PanelDialogRequest;

inline constexpr std::uint32_t kCommandExportPointCloud = 32913; // ID_EXPORT_POINTCLOUD
inline constexpr std::uint32_t kCommandExportCalibration = 32914; // ID_EXPORT_CALIBRATION
inline constexpr std::uint32_t kCommandExportImageList = 33054; // ID_EXPORT_IMAGELIST
inline constexpr std::uint32_t kCommandExportXmp = 33051; // ID_EXPORT_XMP
inline constexpr std::uint32_t kCommandExportControlPoints = 33183; // ID_EXPORT_CPS
inline constexpr std::uint32_t kCommandExportGroundControl = 33184; // ID_GCP_EXPORT
inline constexpr std::uint32_t kCommandExportMesh = 32910; // ID_EXPORT_MESH
inline constexpr std::uint32_t kCommandExportVideo = 32911; // ID_EXPORT_VIDEO
inline constexpr std::uint32_t kCommandRenderSnapshot = 33056; // ID_RENDER_SNAPSHOT
inline constexpr std::uint32_t kCommandExportOrthophoto = 32915; // ID_EXPORT_ORTHOPHOTO
inline constexpr std::uint32_t kCommandExportDem = 32912; // ID_EXPORT_DEM
inline constexpr std::uint32_t kCommandUploadToSketchfab = 32797; // ID_UPLOAD_TO_SKETCHFAB
inline constexpr std::uint32_t kCommandExportNormalizedImages = 33000; // no ribbon element

// What the commands need of the window.
class ExportCommandHost {
public:
    virtual ~ExportCommandHost() = default;
    virtual ApplicationContext& context() = 0;
    // The save and folder dialogs.
    virtual IFileDialogPresenter& fileDialogs() = 0;
    // Where help pages open; null while there is none.
    virtual std::shared_ptr<HelpPageHost> helpPages() = 0;
    // The Shift key is held now.
    virtual bool shiftHeld() = 0;
    // The active view shows an ortho projection.
    virtual bool activeViewShowsOrtho() = 0;
    // Whether control points of `filter` (null: all) have measurements, or
    // ground control, to export.
    virtual bool hasMeasurementsToExport(const AppServices& services, IControlPointSet* filter) = 0;
    virtual bool hasGroundControlToExport(const AppServices& services, IControlPointSet* filter) = 0;
    // The model export of the active model into the file the Mesh command's
    // dialog chose.
    virtual HRESULT exportModel(const ModelExportTarget& target) = 0;
    // Runs the upload dialog made for the active model; by default the
    // dialog is not available and the user is told so.
    virtual HRESULT runUploadDialog(ModelUploadDialog& dialog);
    // What the descriptor exports' settings step needs of the window; null
    // (the default) runs them on the stored settings without a dialog.
    virtual const DescriptorExportWindow* descriptorExportWindow() { return nullptr; }
    // The modal panel dialogs of the export settings; null while there are
    // none (the exports that need one then fail with E_UNEXPECTED).
    virtual PanelDialogRunner* panelDialogs() { return nullptr; }
    // The camera of the 3-D view Render image draws: the active pane's 3-D
    // view, else the only one shown. S_OK with none when there is no such
    // view, E_FAIL for a view without a camera; S_FALSE (the default) for
    // a window that is not the main frame.
    virtual HRESULT snapshotViewCamera(IViewCamera** out);
};

// Registers the commands above; one registered pending takes its work, one
// registered already under its name is left alone. The registry's first
// refusal is returned. The commands share the host, which lives as long as
// any of them.
HRESULT registerExportCommands(CommandRegistry& registry, std::shared_ptr<ExportCommandHost> host);

} // namespace vm
