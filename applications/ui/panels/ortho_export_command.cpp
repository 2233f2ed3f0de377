/*
 * Turns the current selection into a list of ortho projections and drives the export command from
 * the save dialog to the settings dialog. The command lists the formats first, because the
 * position of a format in that list also serves as its filter index in the file dialog. The chosen
 * folder, name and format then go to runOrthoExportDialog. That function comes back to
 * selectedOrthoProjections for the items once its own dialog is accepted, so the selection is read
 * at that moment and not when the command starts.
 */
#include "applications/ui/panels/ortho_export_command.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/application_context_interface.h"
#include "applications/ui/panels/export_commands.h"
#include "applications/ui/panels/file_picker.h"
#include "applications/ui/panels/ortho_export_panel.h"
#include "applications/ui/panels/presenter_file_backend.h"

#include <utility>

namespace vm {

namespace {

struct OrthoDialogValues {
    const char16_t* title;
    const char16_t* folderValue;
    const char16_t* typeValue;
};
constexpr OrthoDialogValues kOrthophotoDialog{u"Save Ortho Photo", u"exportOrthoPhotoPath",
                                              u"exportOrthoPhotoExtension"};
constexpr OrthoDialogValues kSurfaceModelDialog{u"Save Digital Surface Model", u"exportDEMPath", u"exportDEMExtension"};

} // namespace

// Goes from the selection holder to its current object and asks that for a document set. Keys for
// which findOrthoExportItem fails are skipped, so a mixed selection of two projections and one
// other document yields two items and S_OK.
HRESULT selectedOrthoProjections(const AppServices& services, std::vector<OrthoExportItem>& out)
{
    // Cleared before the first early return, so that S_FALSE never leaves items of an earlier call
    // in the list.
    out.clear();
    if (!services.selection || !services.components)
        return S_FALSE;
    Holder<ISelectionHolder> holder;
    Holder<IUnknown> current;
    if (FAILED(services.selection->GetSelectionHolder(holder.put())) || !holder || FAILED(holder->Get(current.put())) ||
        !current)
        return S_FALSE;
    // The window's selections hold the set as their member.
    Holder<IDocumentSet> documents;
    if (FAILED(queryHeldObject(current.get(), IDocumentSet::IID_, reinterpret_cast<void**>(documents.put()))) ||
        !documents)
        return S_FALSE;
    return answerOutOfMemory([&] {
        DocumentSetIterator it;
        for (documents->begin(it); it.node; it.table->next(it)) {
            OrthoExportItem item;
            if (SUCCEEDED(findOrthoExportItem(services.components.get(), it.node->key, item)))
                out.push_back(std::move(item));
        }
        return out.empty() ? S_FALSE : S_OK;
    });
}

HRESULT exportOrthoCommand(ExportCommandHost& host, bool surfaceModel)
{
    GrowableArray<ImageEncoderEntry> formats;
    VM_RETURN_IF_FAILED(listOrthoExportFormats(formats));
    const AppServices services(host.context());
    const OrthoDialogValues& values = surfaceModel ? kSurfaceModelDialog : kOrthophotoDialog;
    PresenterFileBackend backend(host.fileDialogs());
    ExportFileDialog dialog(backend, services);
    dialog.setSaveMode();
    dialog.title = values.title;
    dialog.defaultName = u"orthoProjection";
    dialog.folderValueName = values.folderValue;
    dialog.extensionValueName = values.typeValue;
    // Filters are added in the order of `formats`, which lets the chosen filter index pick the
    // format directly: index 1 means formats[1]. Skipping or sorting entries here would break that
    // match.
    for (std::uint64_t i = 0; i < formats.size(); ++i)
        VM_RETURN_IF_FAILED(dialog.addFileTypeFilter(formats[i].extension, formats[i].description));
    // The range check guards the later formats[] access, and also ends the command when the format
    // list is empty.
    if (!dialog.showFileDialog(false) || dialog.chosenFilterIndex() >= formats.size())
        return S_FALSE;
    OrthoExportDialogPorts ports;
    ports.dialogs = host.panelDialogs();
    return runOrthoExportDialog(services, ports, dialog.chosenFolder().c_str(), dialog.chosenName().c_str(),
                                formats[dialog.chosenFilterIndex()],
                                surfaceModel ? kOrthoExportSurfaceModel : kOrthoExportOrthophoto);
}

} // namespace vm
