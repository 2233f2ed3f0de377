// The Mesh export command: the save dialog of the model export, with one
// file type per exporter of the model exchange library and the folder and
// the type remembered, then the model export of the active model with the
// settings the user store keeps for the chosen format, queued on the
// processing queue as the batch queues its model export. The part list
// format writes the model's part list instead.
//
// User-interface thread, except the queued export itself.
#pragma once

#include "applications/app/context/app_services.h"
#include "platform/hresult.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

class ExportCommandHost;
class ModelExportPanel;
class PanelDialogRunner;
struct IComponent;
struct IReconstruction;
struct ModelExportPanelFacts;
struct ModelExportPanelHooks;

// Registry values remembering the dialog's folder and its last file type.
inline constexpr char16_t kMeshExportFolderValue[] = u"exportMeshPath";
inline constexpr char16_t kMeshExportTypeValue[] = u"exportMeshExtension";
// The extension of the format that lists the model's parts.
inline constexpr char16_t kPartListExtension[] = u"partList";
// "You need to select a model. ..."
inline constexpr std::uint32_t kSelectModelText = 6008;

// One export format of the library: its extension and description.
struct ModelExportFileType {
    std::u16string extension;
    std::u16string description;
};

// The library's export formats in its order; the provider's failures come
// back unchanged.
HRESULT listModelExportFileTypes(std::vector<ModelExportFileType>& out);

// A format's text for a file dialog's type list. The library's descriptions
// already name their pattern ("Wavefront obj (*.obj)") and the dialog adds
// it again, so it is cut here.
std::u16string modelExportFilterText(const ModelExportFileType& type);

// The file the user chose: the folder (with its separator), the name
// without extension and the chosen format's extension.
struct ModelExportTarget {
    std::u16string folder;
    std::u16string name;
    std::u16string extension;
    // folder + name + "." + extension
    std::u16string path() const;
};

// The command's action: shows the dialog and hands the chosen file to the
// host. S_FALSE when the dialog is cancelled.
HRESULT exportModelCommand(ExportCommandHost& host);

// The settings the user store keeps for the format `extension`, read into
// the request of the model export of `modelName` into `path` (the
// library's default version when the stored one is out of range).
HRESULT createStoredModelExportRequest(const AppServices& services, const char16_t* modelName,
                                       const char16_t* extension, const char16_t* path, IUnknown** out);

// Queues on the processing queue the step the batch queues for a model
// export: the model export stage opened on the progress sink, the landed
// entry run with the request, the stage closed with its result. An
// `interactive` export that wrote undistorted camera images then shows
// their pixel-format report from the main queue.
HRESULT postModelExportRequest(const AppServices& services, IUnknown* request, bool interactive = false);

// The export of the active model to `target` without a dialog: without an
// active model the message 6008 titled "Model Export" and S_FALSE; a part
// list by its own task; otherwise the stored settings' request, queued.
HRESULT exportActiveModel(const AppServices& services, const ModelExportTarget& target);

// What the settings page needs of the chosen format and the model: the
// format's capabilities and versions (each "name | description"), whether
// the model is textured, the component georeferenced, and the state of its
// cameras. The provider's failures come back unchanged.
HRESULT readModelExportFacts(const AppServices& services, IReconstruction* model, IComponent* component,
                             const ModelExportTarget& target, ModelExportPanelFacts& out);

// The request of the export of `modelName` into `path` with the page's
// settings: its camera-export record, its texture format and version, the
// record read from its store. E_FAIL without a store; the texture choice's
// failure (a stale index: E_UNEXPECTED) comes back unchanged.
HRESULT createPanelModelExportRequest(const ModelExportPanel& panel, const char16_t* modelName, const char16_t* path,
                                      IUnknown** out);

// The settings dialog of the export of the active model into `target`:
// without an active model the message 6008 titled "Model Export" and
// S_FALSE; a No to a camera-selection question ends it with S_FALSE; then
// the page in the panel dialog "Export Model", and on OK the export of the
// page's settings queued as the batch queues its model export. Cancel:
// S_FALSE, nothing queued. A failing settings or format step ends it with
// its code and queues nothing.
HRESULT runModelExportDialog(const AppServices& services, PanelDialogRunner& dialogs, const ModelExportTarget& target,
                             const ModelExportPanelHooks& hooks);

// The export the Mesh command hands over: a part list by its own task,
// any other format through the settings dialog.
HRESULT exportActiveModelWithDialog(const AppServices& services, PanelDialogRunner& dialogs,
                                    const ModelExportTarget& target, const ModelExportPanelHooks& hooks);

} // namespace vm
