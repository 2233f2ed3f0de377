// The descriptor-driven exports as the window starts them: the camera
// selection checked against the current component (with a question when
// they disagree), the save dialog offering one file type per format of the
// kind's descriptor file, and the chosen format run exactly as the command
// line runs it (runChosenTemplateExport) with the per-user settings, on
// the processing queue.
//
// The dialog is a seam (ExportSaveDialog) so that the window, the harness
// and the tests each answer it their own way.
//
// User-interface thread, except the queued run.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/exports/calibration_export.h"
#include "applications/core/selection/id_set.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vm {

// Texts of the selection questions and the registration export's failure.
inline constexpr std::uint32_t kNoSelectedCamerasText = 6179;
inline constexpr std::uint32_t kUnregisteredSelectedCamerasText = 6180;
inline constexpr std::uint32_t kProgramNameCaption = 6000;
inline constexpr std::uint32_t kCalibrationDescriptorUnreadable = 7105; // "Error parsing calibration.xml."
inline constexpr std::uint32_t kRegistrationExportStage = 0x5060;

// The image selection to export. No selection or an empty one: S_OK and
// null. Not interactive: the selection as it is. Interactive: when none of
// the component's cameras is selected, question 6179 (Yes: null, the whole
// component); when only some of the selection are cameras of the
// component, question 6180 (Yes: the selection); a No ends with S_FALSE
// and null. E_POINTER for a null out.
HRESULT checkCameraSelection(const AppServices& services, bool interactive, IComponent* component, ICameraSet** out);

// One file type of the save dialog: the format's extension (its mask
// without leading "*" and "."), description and remembered key (mask and
// list index, exportFileTypeKey).
struct ExportFileType {
    std::u16string extension;
    std::u16string description;
    std::u16string key;
};

// The formats the dialog offers, in list order (those that require
// georeferencing only for a georeferenced component), each with its file
// type; the n-th file type is the n-th of these.
struct OfferedExportFormat {
    ExportFormat format;
    std::uint32_t index = 0;
    ExportFileType type;
};
HRESULT listOfferedExportFormats(IExportFormatList* list, bool georeferenced, std::vector<OfferedExportFormat>& out);

// What the save dialog is asked to show, and what was chosen.
struct ExportSaveRequest {
    std::u16string title;
    // Registry values remembering the folder and the file type's key.
    std::u16string folderValue;
    std::u16string typeValue;
    std::vector<ExportFileType> types;
};
struct ExportSaveChoice {
    // Ends with a separator (or is empty).
    std::u16string folder;
    std::u16string fileName;
    // 0-based into the request's types.
    std::uint32_t typeIndex = 0;
};
class ExportSaveDialog {
public:
    virtual ~ExportSaveDialog() = default;
    // False when cancelled.
    virtual bool show(const ExportSaveRequest& request, ExportSaveChoice& choice) = 0;
};

// The outcome of the window's descriptor export.
struct DescriptorExportResult {
    // S_OK once the run is queued; S_FALSE when the user declined or
    // cancelled; else the failure.
    HRESULT hr = S_OK;
    // The failure was the descriptor file's.
    bool descriptorUnreadable = false;
    // The failure came from the format's settings step.
    bool settingsFailed = false;
    // What the settings step said of its failure (may be empty).
    std::u16string message;
};

// What the settings step between the save dialog and the run is shown:
// the export, its component and camera selection (may be null), the
// format list (for a format changed in the step) and the chosen file.
struct ExportSettingsRequest {
    ExportKind kind = ExportKind::Registration;
    IComponent* component = nullptr;
    ICameraSet* cameras = nullptr;
    // The project's inputs (may be null: none).
    ISfmPipeline* inputs = nullptr;
    IExportFormatList* list = nullptr;
    bool georeferenced = false;
    const char16_t* folder = u"";
    const char16_t* fileName = u"";
};

// The step's outcome: the format to run (the chosen one on entry), the
// template's custom values (null: the format has none) and, for a
// failure, its text.
struct ExportSettingsOutcome {
    ExportFormat format;
    Holder<IPropertySet> customValues;
    std::u16string message;
};

// The settings of the chosen format, asked of the user. S_OK runs the
// export, S_FALSE ends it quietly, a failure ends it with the outcome's
// message.
class ExportSettingsStep {
public:
    virtual ~ExportSettingsStep() = default;
    virtual HRESULT run(const ExportSettingsRequest& request, ExportSettingsOutcome& outcome) = 0;
};

// The report after a window's run that wrote camera images (how their
// pixel formats changed), run on the main queue once the run succeeded.
using ExportImagesReport =
    std::function<HRESULT(ISfmPipeline* inputs, IComponent* component, const ChosenExportImages& images)>;

// The window's export of `kind`: the component, the camera selection
// checked interactively, the save dialog, the settings step (when one is
// given) over the chosen format, then the run of the format with the
// per-user settings, the step's custom values and `controlPoints` (may be
// null: all of them) posted to the processing queue. The run is the
// interactive one: when it wrote camera images, `report` (may be null)
// follows it on the main queue.
DescriptorExportResult runCalibrationExportCommand(const AppServices& services, ExportKind kind,
                                                   IControlPointSet* controlPoints, ExportSaveDialog& dialog,
                                                   ExportSettingsStep* settings = nullptr,
                                                   ExportImagesReport report = nullptr);

// The text of a failure that ended the window's export before its run was
// queued, for the box captioned with the export's title; empty for the
// outcomes that stay silent (success, S_FALSE, E_ABORT).
std::u16string descriptorExportFailureText(ExportKind kind, const DescriptorExportResult& result);

// How the registration export's outcome is reported to `progress` (may be
// null): a cancel (E_ABORT) and a declined export (S_FALSE) silently;
// every failure inside a stage 0x5060 of weight 1.0, as 7105 when the
// descriptor could not be read and with its own code's message otherwise.
void reportRegistrationExportResult(IProgressReportCallback* progress, const DescriptorExportResult& result);

} // namespace vm
