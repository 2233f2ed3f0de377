/*
 * Asks the user where to save the sampled points of an ortho projection and queues their export.
 * All choices are made in the modal dialog on the calling thread. The queued call owns copies of
 * the services, path and extension plus a reference to the document, so nothing it uses belongs to
 * the caller's frame.
 */
#include "applications/ui/panels/ortho_points_export_command.h"

#include "applications/app/batch/application_batch_host.h"
#include "applications/app/context/context_tasks.h"
#include "applications/ui/panels/file_picker.h"
#include "applications/ui/panels/model_export_command.h"
#include "applications/ui/panels/presenter_file_backend.h"

#include <string>
#include <vector>

namespace vm {

HRESULT exportOrthoPointsWithDialog(const AppServices& services, IFileDialogPresenter& files,
                                    IOrthoPointCloudDocument* document)
{
    if (!document)
        return E_INVALIDARG;
    // Tested before the dialog, so the user is not asked for a file whose export could not be
    // queued.
    if (!services.queues)
        return E_UNEXPECTED;
    std::vector<ModelExportFileType> types;
    VM_RETURN_IF_FAILED(listModelExportFileTypes(types));
    PresenterFileBackend backend(files);
    ExportFileDialog dialog(backend, services);
    dialog.setSaveMode();
    dialog.title = u"Save Sampled Points";
    dialog.folderValueName = kMeshExportFolderValue;
    dialog.extensionValueName = kMeshExportTypeValue;
    for (const ModelExportFileType& type : types)
        VM_RETURN_IF_FAILED(dialog.addFileTypeFilter(type.extension.c_str(), modelExportFilterText(type).c_str()));
    dialog.defaultName = u"points";
    if (!dialog.showFileDialog(true))
        return S_FALSE;
    ModelExportTarget target;
    target.folder = dialog.chosenFolder();
    target.name = dialog.chosenName();
    target.extension = dialog.filter(dialog.chosenFilterIndex()).extension;
    const std::u16string path = target.path();
    // The lambda copies this holder, which keeps the document alive until the task itself is
    // released.
    Holder<IOrthoPointCloudDocument> held(document);
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createCallTask(task.put(), [services, held, path, extension = target.extension]() -> HRESULT {
        Holder<IProgressReportCallback> sink;
        if (services.queues)
            (void)services.queues->getProgressSink(sink.put());
        // Progress is optional: without a sink the export still runs, and a stage that was begun
        // is ended with the export's result even on failure.
        if (sink)
            sink->BeginStage(kModelExportJobStage, 1.0f);
        const HRESULT result = exportOrthoPointCloudDocument(services, held.get(), path.c_str(), extension.c_str(),
                                                             sink.get());
        if (sink)
            sink->EndStage(result, nullptr);
        return result;
    }));
    return services.queues->postProcessingTask(task.get());
}

} // namespace vm
