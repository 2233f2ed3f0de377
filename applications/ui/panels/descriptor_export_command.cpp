#include "applications/ui/panels/descriptor_export_command.h"

#include "applications/app/context/message_boxes.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/localisation/localized_string.h"

#include <optional>
#include <string>

namespace vm {

void showDescriptorExportFailure(const AppServices& services, ExportKind kind, const DescriptorExportResult& result)
{
    std::u16string text;
    if (FAILED(answerOutOfMemory([&] {
            text = descriptorExportFailureText(kind, result);
            return S_OK;
        })) ||
        text.empty())
        return;
    StringHolder caption;
    const char16_t* title = loadLocalizedString(exportKindInfo(kind).titleId, caption, u"");
    (void)showKindMessageBox(services, text.c_str(), title ? title : u"", kExportFailureBoxHeight, false, 0, kBoxClose);
}

HRESULT runDescriptorExportCommand(const AppServices& services, ExportKind kind, IControlPointSet* controlPoints,
                                   ExportSaveDialog& save, const DescriptorExportWindow* window)
{
    std::optional<ExporterSettingsStep> step;
    if (window && window->dialogs)
        step.emplace(services, *window->dialogs, window->imageRows ? window->imageRows() : ExporterImageRows{},
                     window->coordinateSystems);
    const DescriptorExportResult result = runCalibrationExportCommand(services, kind, controlPoints, save,
                                                                      step ? &*step : nullptr);
    // The registration's failures also go to the log.
    if (kind == ExportKind::Registration) {
        Holder<IProgressReportCallback> progress;
        if (services.queues && SUCCEEDED(services.queues->getProgressSink(progress.put())))
            reportRegistrationExportResult(progress.get(), result);
    }
    showDescriptorExportFailure(services, kind, result);
    return result.hr;
}

} // namespace vm
