#include "applications/ui/panels/ortho_export_command.h"

#include "applications/app/context/message_boxes.h"
#include "applications/app/jobs/ortho/ortho_export_job.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/application_context_interface.h"
#include "applications/ui/panels/export_commands.h"
#include "applications/ui/panels/file_picker.h"
#include "applications/ui/panels/presenter_file_backend.h"

#include <utility>

namespace vm {

namespace {

constexpr std::uint32_t kOrthoMessageHeight = 180;

struct OrthoDialogValues {
    const char16_t* title;
    const char16_t* folderValue;
    const char16_t* typeValue;
};
constexpr OrthoDialogValues kOrthophotoDialog{u"Save Ortho Photo", u"exportOrthoPhotoPath",
                                              u"exportOrthoPhotoExtension"};
constexpr OrthoDialogValues kSurfaceModelDialog{u"Save Digital Surface Model", u"exportDEMPath", u"exportDEMExtension"};

constexpr char16_t kNotSelectedText[] = u"Ortho projection not selected.";
constexpr char16_t kNotSelectedCaption[] = u"Export Ortho Projection";
constexpr char16_t kNotKmlReadyText[] =
    u"Please make sure following conditions are met before exporting into KML/KMZ format: <br/><br/> "
    u"<ul><li>All selected projections have their coordinate system set to GPS (WGS 84)</li><li>All rotations "
    u"are set to 0</li></ul> <br/> Alternatively, you can set the projection type to Map and the rest will be "
    u"done automatically. After that, please re-render your projection and try exporting it again.";
constexpr char16_t kNotKmlReadyCaption[] = u"KML/KMZ Export Failed";

void tell(const AppServices& services, const char16_t* text, const char16_t* caption)
{
    (void)showKindMessageBox(services, text, caption, kOrthoMessageHeight, false, 0, kBoxClose);
}

} // namespace

HRESULT selectedOrthoProjections(const AppServices& services, std::vector<OrthoExportItem>& out)
{
    out.clear();
    if (!services.selection || !services.components)
        return S_FALSE;
    Holder<ISelectionHolder> holder;
    Holder<IUnknown> current;
    if (FAILED(services.selection->GetSelectionHolder(holder.put())) || !holder || FAILED(holder->Get(current.put())) ||
        !current)
        return S_FALSE;
    Holder<IDocumentSet> documents;
    if (FAILED(current->QueryInterface(IDocumentSet::IID_, reinterpret_cast<void**>(documents.put()))) || !documents)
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
    for (std::uint64_t i = 0; i < formats.size(); ++i)
        VM_RETURN_IF_FAILED(dialog.addFileTypeFilter(formats[i].extension, formats[i].description));
    if (!dialog.showFileDialog(false) || dialog.chosenFilterIndex() >= formats.size())
        return S_FALSE;
    const ImageEncoderEntry& format = formats[dialog.chosenFilterIndex()];
    if (checkSceneGeoreferenced(services, format) != 0)
        return S_FALSE;
    std::vector<OrthoExportItem> selected;
    (void)selectedOrthoProjections(services, selected);
    Holder<IPropertySet> store(services.settings ? services.settings->userSettings() : nullptr);
    OrthoExportSetup setup;
    const HRESULT set = setUpOrthoExportFromSettings(setup, store.get(), dialog.chosenFolder().c_str(),
                                                     dialog.chosenName().c_str(), format, surfaceModel,
                                                     std::move(selected));
    if (set == kOrthoNotSelected || set == kOrthoNotKmlReady) {
        tell(services, set == kOrthoNotSelected ? kNotSelectedText : kNotKmlReadyText,
             set == kOrthoNotSelected ? kNotSelectedCaption : kNotKmlReadyCaption);
        return S_FALSE;
    }
    VM_RETURN_IF_FAILED(set);
    if (!services.queues)
        return E_UNEXPECTED;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createOrthoExportTask(task.put(), services, std::move(setup)));
    return services.queues->postProcessingTask(task.get());
}

} // namespace vm
