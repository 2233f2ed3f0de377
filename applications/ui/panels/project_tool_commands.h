// The ribbon's control-point suggestion commands (Suggest Points, Clear
// and Reset Suggested Points), the report export, the import of the
// global settings after a question and an Open dialog, and the
// reconstruction region from the inputs' GPS positions; each with its
// update rule and help page.
//
// What they need of the window and the jobs that do their work go through
// ProjectToolCommandHost. Main thread only.
#pragma once

#include "applications/app/jobs/common/help_page_task.h"
#include "applications/core/selection/id_set.h"
#include "applications/ui/command_registry.h"
#include "platform/hresult.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vm {

class ApplicationContext;
class IFileDialogPresenter;

inline constexpr std::uint32_t kCommandImportGlobalSettings = 33404; // ID_IMPORT_GLOBAL_SETTINGS
inline constexpr std::uint32_t kCommandExportReport = 32916; // ID_EXPORT_REPORT
inline constexpr std::uint32_t kCommandSuggestPoints = 33455; // ID_SUGGEST_CP_MEASUREMENTS
inline constexpr std::uint32_t kCommandClearSuggestedPoints = 33456; // ID_CLEAR_SUGGESTED_CP_MEASUREMENTS
inline constexpr std::uint32_t kCommandResetSuggestedPoints = 33457; // ID_RESET_SUGGESTED_CP_MEASUREMENTS
inline constexpr std::uint32_t kCommandGpsRegionNorthSouth = 33437; // ID_GPS_AUTO_BOX_NORTH_SOUTH
inline constexpr std::uint32_t kCommandGpsRegionBestFitting = 33438; // ID_GPS_AUTO_BOX_BEST_FITTING

// The question before the import: its text, caption and kind (OK and
// Cancel, with "Don't show again"); only the answer 1 goes on.
inline constexpr std::uint32_t kImportSettingsQuestionText = 6217;
inline constexpr std::uint32_t kImportSettingsQuestionCaption = 6216;
inline constexpr std::uint32_t kImportSettingsQuestionKind = 0x80000001u;
inline constexpr std::int32_t kImportSettingsGoOn = 1;
inline constexpr std::uint32_t kImportSettingsTitle = 7966;

class ProjectToolCommandHost {
public:
    virtual ~ProjectToolCommandHost() = default;
    virtual ApplicationContext& context() = 0;
    // Where help pages open; null while there is none.
    virtual std::shared_ptr<HelpPageHost> helpPages() = 0;
    virtual IFileDialogPresenter& fileDialogs() = 0;
    // The message box of the question (text, caption, kind above) and its
    // answer.
    virtual std::int32_t askBeforeSettingsImport() = 0;
    // The settings file read and made the per-user store.
    virtual HRESULT importSettingsFile(const std::u16string& path) = 0;
    virtual HRESULT exportReport() = 0;
    // Whether the current component holds a reconstruction.
    virtual bool hasReconstruction() = 0;
    // How many control points the project's store holds.
    virtual std::uint32_t controlPointCount() = 0;
    // The selected control points and measurements (E_FAIL for none).
    virtual HRESULT getSelectedPoints(IControlPointSet** out) = 0;
    virtual HRESULT getSelectedMeasurements(IMeasurementSet** out) = 0;
    // The suggestion run for the points (null: all of them).
    virtual HRESULT suggestForPoints(IControlPointSet* points) = 0;
    // The suggestions of the measurements, or of the points (null: all),
    // cleared and banned.
    virtual HRESULT clearSuggestionsOf(IMeasurementSet* measurements) = 0;
    virtual HRESULT clearSuggestionsOfPoints(IControlPointSet* points) = 0;
    // The cleared and banned suggestions of the points enabled again.
    virtual HRESULT resetSuggestionsOfPoints(IControlPointSet* points) = 0;
    // How many inputs carry a GPS position.
    virtual std::uint32_t gpsInputCount() = 0;
    // The region from their positions, `orient` for the best-fitting turn.
    virtual HRESULT regionFromGps(bool orient) = 0;
};

// Registers the commands above; one registered pending takes its work, one
// registered already under its name is left alone. The registry's first
// refusal is returned.
HRESULT registerProjectToolCommands(CommandRegistry& registry, std::shared_ptr<ProjectToolCommandHost> host);

} // namespace vm
