/*
 * Takes the window's export from the camera selection to a queued run of the chosen format.
 * runCalibrationExportCommand gathers what the run needs into one Setup, step by step, and leaves
 * at the first step that fails or is declined. DescriptorExportTask then takes the Setup over,
 * runs on the processing queue and, for written camera images, runs a second time on the main
 * queue for the report. The command's result therefore tells how the start went, while the run's
 * own outcome goes to the progress sink and back to the queue. The last two functions turn a
 * result into text for a box or into a progress error.
 */
#include "applications/app/exports/descriptor_export.h"

#include "applications/app/context/message_boxes.h"
#include "applications/app/context/shell_utilities.h"
#include "applications/app/exports/export_transform.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/localisation/localized_string.h"

#include <string>
#include <utility>

namespace vm {

namespace {

constexpr std::uint32_t kQuestionHeight = 180;
// The one answer that lets a question pass; any other value from the message box counts as No.
constexpr std::int32_t kAnswerYes = 6;

// The job codes the window's descriptor exports run under.
std::uint32_t exportJobCode(ExportKind kind)
{
    // Registration uses the same constant as reportRegistrationExportResult, so a failed start and
    // a real run show up under one stage code.
    switch (kind) {
    case ExportKind::Registration:
        return kRegistrationExportStage;
    case ExportKind::PointCloud:
        return 0x5069;
    default:
        return 0x5059;
    }
}

// How many of the component's cameras show an input of the selection.
std::uint32_t countSelectedComponentCameras(IComponent* component, ICameraSet* selection)
{
    // A null component counts as zero cameras, and a camera that cannot be read is left out.
    // Either can bring the count to 0, which makes checkCameraSelection ask about the whole
    // component.
    std::uint32_t count = 0;
    const std::uint32_t cameras = component ? component->getCameraCount() : 0;
    for (std::uint32_t i = 0; i < cameras; ++i) {
        CameraRecord camera;
        if (SUCCEEDED(component->getCamera(i, &camera)) && selection->containsId(camera.inputIndex))
            ++count;
    }
    return count;
}

// Turns each byte into one char16_t. The cast through unsigned char stops sign extension: byte
// 0xE9 becomes 0x00E9, not 0xFFE9. Null gives an empty string.
std::u16string widened(const char* text)
{
    std::u16string out;
    for (const char* c = text ? text : ""; *c; ++c)
        out += static_cast<char16_t>(static_cast<unsigned char>(*c));
    return out;
}

// Strips the whole leading run of "*" and ".", and nothing after it: "*.csv" gives "csv",
// "*.tar.gz" gives "tar.gz" and "*.*" gives an empty extension.
std::u16string maskExtension(const char* mask)
{
    const char* c = mask ? mask : "";
    while (*c == '*' || *c == '.')
        ++c;
    return widened(c);
}

// The chosen format's run on the processing queue, inside the kind's job;
// when it wrote camera images and a report is given, the task posts itself
// to the main queue for the report.
class DescriptorExportTask final : public ComObject<DescriptorExportTask, ITask> {
public:
    // What the run needs, held by value or by an owning holder, because the command has usually
    // returned, and its locals are gone, when the queue gets to the task.
    struct Setup {
        AppServices services;
        ExportKind kind = ExportKind::Registration;
        Holder<IExportFormatList> list; // owns the format's texts
        ExportFormat format;
        Holder<IComponent> component;
        Holder<ICameraSet> cameras;
        Holder<IControlPointSet> controlPoints;
        // The template's custom values; null: none.
        Holder<IPropertySet> customValues;
        std::u16string outputPath;
        ExportImagesReport report;
    };
    // Moves the contents out of the caller's Setup, which must not be read afterwards.
    HRESULT init(Setup* setup)
    {
        setup_ = std::move(*setup);
        return S_OK;
    }
    // Serves two runs of the same object, told apart by reporting_: first the export on the
    // processing queue, then the report on the main queue. Progress goes to the sink of the
    // queues, not to the callback passed in.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (reporting_) {
            reporting_ = false;
            return setup_.report(setup_.services.stores ? setup_.services.stores->sfmPipeline() : nullptr,
                                 setup_.component.get(), images_);
        }
        // Progress is optional: without a sink the export still runs, with a null callback.
        Holder<IProgressReportCallback> sink;
        if (!setup_.services.queues || FAILED(setup_.services.queues->getProgressSink(sink.put())))
            sink.reset();
        if (sink)
            sink->BeginStage(exportJobCode(setup_.kind), 1.0f);
        const HRESULT hr = runChosenTemplateExport(
            setup_.services, setup_.kind, setup_.component.get(), setup_.format, setup_.outputPath.c_str(), nullptr,
            setup_.cameras.get(), setup_.controlPoints.get(), sink.get(), setup_.customValues.get(), &images_);
        if (sink)
            sink->EndStage(hr, nullptr);
        // The flag is set before posting because the main queue may start the second run before
        // postMainTask returns. If posting fails the flag is taken back and the report is dropped,
        // but the export keeps its own result.
        if (SUCCEEDED(hr) && images_.written && setup_.report && setup_.services.queues) {
            reporting_ = true;
            if (FAILED(setup_.services.queues->postMainTask(this)))
                reporting_ = false;
        }
        return hr;
    }

private:
    Setup setup_;
    // Filled by the export run and read by the report run, so it has to live in the task between
    // the two.
    ChosenExportImages images_;
    // The next run is the report on the main queue.
    bool reporting_ = false;
};

// Builds the dialog's request. The types are pushed in the order of `offered`, which is what lets
// the caller use choice.typeIndex as an index into `offered`.
HRESULT askSaveFile(const ExportKindInfo& info, const std::vector<OfferedExportFormat>& offered,
                    ExportSaveDialog& dialog, ExportSaveChoice& choice, bool& chosen)
{
    ExportSaveRequest request;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        StringHolder title;
        const char16_t* text = loadLocalizedString(info.titleId, title, u"");
        request.title = text ? text : u"";
        // The folder is remembered under one name for all kinds, the file type under the kind's
        // descriptor name, so kinds with different descriptors keep separate types.
        request.folderValue = u"exportPath";
        request.typeValue = info.descriptor;
        for (const OfferedExportFormat& entry : offered)
            request.types.push_back(entry.type);
        return S_OK;
    }));
    chosen = dialog.show(request, choice);
    return S_OK;
}

// Wraps any code in a result, S_OK and S_FALSE included, not just failures.
DescriptorExportResult failed(HRESULT hr, bool descriptor = false)
{
    DescriptorExportResult result;
    result.hr = hr;
    result.descriptorUnreadable = descriptor;
    return result;
}

// The settings step over the chosen format; it may change the format and
// gives the template's custom values.
DescriptorExportResult runSettingsStep(ExportSettingsStep& step, const ExportSettingsRequest& request,
                                       ExportFormat& format, Holder<IPropertySet>& customValues)
{
    ExportSettingsOutcome outcome;
    // Starts from the chosen format, so a step that leaves the outcome alone runs that format
    // unchanged.
    outcome.format = format;
    const HRESULT hr = step.run(request, outcome);
    // S_FALSE also ends here, but with settingsFailed false, so a cancelled step is not taken for
    // an error. The caller's format and custom values stay untouched.
    if (hr != S_OK) {
        DescriptorExportResult result = failed(hr);
        result.settingsFailed = FAILED(hr);
        result.message = std::move(outcome.message);
        return result;
    }
    format = outcome.format;
    customValues = std::move(outcome.customValues);
    return failed(S_OK);
}

// Writes eight digits from the highest four bits down; E_FAIL gives "0x80004005".
std::u16string hexCode(HRESULT hr)
{
    static const char16_t digits[] = u"0123456789ABCDEF";
    std::u16string out = u"0x";
    for (int shift = 28; shift >= 0; shift -= 4)
        out += digits[(static_cast<std::uint32_t>(hr) >> shift) & 0xF];
    return out;
}

} // namespace

HRESULT checkCameraSelection(const AppServices& services, bool interactive, IComponent* component, ICameraSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // A selection that cannot be read is treated like an empty one: S_OK with a null `out`, so the
    // export is not narrowed.
    Holder<ICameraSet> selection;
    if (FAILED(getServiceIdSet(services.selection.get(), selection.put())) || !selection || selection->count() == 0)
        return S_OK;
    if (interactive) {
        const std::uint32_t selected = countSelectedComponentCameras(component, selection.get());
        if (selected == 0) {
            if (showMessageBoxKind(services, kNoSelectedCamerasText, kProgramNameCaption, kBoxYesNo, kQuestionHeight) !=
                kAnswerYes)
                return S_FALSE;
            return S_OK; // the whole component
        }
        // With 10 selected images of which 7 are cameras of the component, 7 differs from 10 and
        // the question is asked. Yes hands on the selection of 10 as it is, without removing the
        // other 3.
        if (selected != selection->count() &&
            showMessageBoxKind(services, kUnregisteredSelectedCamerasText, kProgramNameCaption, kBoxYesNo,
                               kQuestionHeight) != kAnswerYes)
            return S_FALSE;
    }
    *out = selection.detach();
    return S_OK;
}

HRESULT listOfferedExportFormats(IExportFormatList* list, bool georeferenced, std::vector<OfferedExportFormat>& out)
{
    if (!list)
        return E_INVALIDARG;
    out.clear();
    const std::uint32_t count = list->GetCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        OfferedExportFormat entry;
        VM_RETURN_IF_FAILED(list->GetFormat(i, &entry.format));
        if (entry.format.flags[kFormatRequiresGeoref] && !georeferenced)
            continue;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            // The index counts in the full list, not among the offered formats. If the second of
            // three needs georeferencing and is left out, the entries carry 0 and 2, so their
            // remembered keys do not depend on the component.
            entry.index = i;
            entry.type.extension = maskExtension(entry.format.mask);
            entry.type.description = widened(entry.format.desc);
            entry.type.key = exportFileTypeKey(entry.format, i);
            out.push_back(std::move(entry));
            return S_OK;
        }));
    }
    return S_OK;
}

DescriptorExportResult runCalibrationExportCommand(const AppServices& services, ExportKind kind,
                                                   IControlPointSet* controlPoints, ExportSaveDialog& dialog,
                                                   ExportSettingsStep* settings, ExportImagesReport report)
{
    DescriptorExportTask::Setup setup;
    setup.services = services;
    setup.report = std::move(report);
    setup.kind = kind;
    // Takes a reference of its own, since the queued run may outlast the caller's.
    setup.controlPoints.retain(controlPoints);
    HRESULT hr = getExportComponent(services, setup.component.put());
    if (FAILED(hr))
        return failed(hr);
    // Compared with S_OK rather than tested with FAILED, so that a No (S_FALSE) stops the export
    // too.
    hr = checkCameraSelection(services, true, setup.component.get(), setup.cameras.put());
    if (hr != S_OK)
        return failed(hr);
    const ExportKindInfo& info = exportKindInfo(kind);
    hr = openExportFormatList(info.descriptor, info.root, setup.list.put());
    if (FAILED(hr))
        return failed(hr, true);
    const bool georeferenced = (setup.component->getFlags() & kExportGeoreferencedFlag) != 0;
    std::vector<OfferedExportFormat> offered;
    hr = listOfferedExportFormats(setup.list.get(), georeferenced, offered);
    if (FAILED(hr))
        return failed(hr);
    if (offered.empty())
        return failed(E_FAIL);
    ExportSaveChoice choice;
    bool chosen = false;
    hr = askSaveFile(info, offered, dialog, choice, chosen);
    if (FAILED(hr))
        return failed(hr);
    if (!chosen || choice.fileName.empty())
        return failed(S_FALSE);
    // The n-th file type is the n-th offered format; one without a body
    // has nothing to write.
    if (choice.typeIndex >= offered.size())
        return failed(E_INVALIDARG);
    // Copies the record but not its texts, which belong to setup.list; the list must travel with
    // the format into the task.
    setup.format = offered[choice.typeIndex].format;
    if (!setup.format.body || !*setup.format.body)
        return failed(S_FALSE);
    // The request borrows pointers from setup and choice, so they are good only while the step
    // runs.
    if (settings) {
        ExportSettingsRequest request;
        request.kind = kind;
        request.component = setup.component.get();
        request.cameras = setup.cameras.get();
        request.inputs = services.stores ? services.stores->sfmPipeline() : nullptr;
        request.list = setup.list.get();
        request.georeferenced = georeferenced;
        request.folder = choice.folder.c_str();
        request.fileName = choice.fileName.c_str();
        DescriptorExportResult step = runSettingsStep(*settings, request, setup.format, setup.customValues);
        if (step.hr != S_OK)
            return step;
    }
    hr = answerOutOfMemory([&] {
        // The folder ends with a separator or is empty, so plain joining gives the path.
        setup.outputPath = choice.folder + choice.fileName;
        return S_OK;
    });
    if (FAILED(hr))
        return failed(hr);
    if (!services.queues)
        return failed(E_INVALIDARG);
    Holder<ITask> task;
    // The task empties setup here; nothing below may use it. Success from here on means queued,
    // not exported.
    hr = createObject<ITask, DescriptorExportTask>(task.put(), &setup);
    if (SUCCEEDED(hr))
        hr = services.queues->postProcessingTask(task.get());
    return failed(hr);
}

// The most specific text wins: the settings step's own message, then the unreadable descriptor,
// then the two general texts with the code. S_FALSE passes SUCCEEDED and so stays silent.
std::u16string descriptorExportFailureText(ExportKind kind, const DescriptorExportResult& result)
{
    if (SUCCEEDED(result.hr) || result.hr == E_ABORT)
        return {};
    if (!result.message.empty())
        return result.message;
    const ExportKindInfo& info = exportKindInfo(kind);
    if (result.descriptorUnreadable)
        return u"Error parsing " + std::u16string(info.descriptor) + u".";
    if (result.settingsFailed)
        return u"The export settings could not be prepared (error " + hexCode(result.hr) + u").";
    return u"The export could not be started (error " + hexCode(result.hr) + u").";
}

void reportRegistrationExportResult(IProgressReportCallback* progress, const DescriptorExportResult& result)
{
    if (SUCCEEDED(result.hr) || result.hr == E_ABORT || !progress)
        return;
    // The stage exists just to carry the error; it is closed with the original code whatever
    // ReportError answers.
    progress->BeginStage(kRegistrationExportStage, 1.0f);
    (void)progress->ReportError(
        result.hr, result.descriptorUnreadable ? stringIdArgument(kCalibrationDescriptorUnreadable) : 0, nullptr);
    progress->EndStage(result.hr, nullptr);
}

} // namespace vm
