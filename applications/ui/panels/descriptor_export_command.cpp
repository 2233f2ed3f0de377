/*
 * Takes a descriptor export from the window's command to its result and shows a box if it fails.
 * The settings step is built first, when the window has panel dialogs, and goes into the run
 * together with a callback that reports on written camera images. The run's result then passes to
 * the log, for a registration, and to the failure box before its code is returned.
 */
#include "applications/ui/panels/descriptor_export_command.h"

#include "applications/app/jobs/exports/camera_export_report.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/ui/panels/export_failure_box.h"

#include <optional>
#include <string>

namespace vm {

namespace {

// The failure's own text (the parser's or the settings step's message)
// when it has one; without memory for it, the code's message.
void showFailure(const AppServices& services, ExportKind kind, const DescriptorExportResult& result)
{
    if (SUCCEEDED(result.hr) || result.hr == E_ABORT)
        return;
    std::u16string text;
    (void)answerOutOfMemory([&] {
        text = descriptorExportFailureText(kind, result);
        return S_OK;
    });
    StringHolder caption;
    (void)showExportFailure(services, loadLocalizedString(exportKindInfo(kind).titleId, caption, u""), result.hr,
                            text.c_str());
}

// The pixel-format box after a run that wrote camera images.
HRESULT showImagesReport(const AppServices& services, ISfmPipeline* inputs, IComponent* component,
                         const ChosenExportImages& images)
{
    CameraExportSettings settings;
    CameraExportReport report;
    VM_RETURN_IF_FAILED(setCameraExportReport(services, images.naming, settings, report));
    // S_FALSE tells that nothing went wrong but there was no report to make.
    if (!settings.report || !report)
        return S_FALSE;
    return report(component, inputs, settings, static_cast<std::uint32_t>(images.cameras.size()),
                  images.cameras.data());
}

} // namespace

HRESULT runDescriptorExportCommand(const AppServices& services, ExportKind kind, IControlPointSet* controlPoints,
                                   ExportSaveDialog& save, const DescriptorExportWindow* window)
{
    // An optional declared out here lets the step be built only when there are dialogs and still
    // live until the run call below has used the pointer to it.
    std::optional<ExporterSettingsStep> step;
    if (window && window->dialogs)
        step.emplace(services, *window->dialogs, window->imageRows ? window->imageRows() : ExporterImageRows{},
                     window->coordinateSystems);
    // The callback keeps its own copy of `services`, so it stays usable after this function has
    // returned and the caller's reference is gone.
    const DescriptorExportResult result = runCalibrationExportCommand(
        services, kind, controlPoints, save, step ? &*step : nullptr,
        [services](ISfmPipeline* inputs, IComponent* component, const ChosenExportImages& images) {
            return showImagesReport(services, inputs, component, images);
        });
    // The registration's failures also go to the log.
    if (kind == ExportKind::Registration) {
        // Skipped without a queue service or a progress sink; the code returned to the caller
        // stays the same either way.
        Holder<IProgressReportCallback> progress;
        if (services.queues && SUCCEEDED(services.queues->getProgressSink(progress.put())))
            reportRegistrationExportResult(progress.get(), result);
    }
    showFailure(services, kind, result);
    return result.hr;
}

} // namespace vm
