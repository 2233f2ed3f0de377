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
// entry run with the request, the stage closed with its result.
HRESULT postModelExportRequest(const AppServices& services, IUnknown* request);

// The export of the active model to `target`: without an active model the
// message 6008 titled "Model Export" and S_FALSE; a part list by its own
// task; otherwise the stored settings' request, queued.
HRESULT exportActiveModel(const AppServices& services, const ModelExportTarget& target);

} // namespace vm
