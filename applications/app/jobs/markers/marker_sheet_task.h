// The sheet task behind "generate markers": writes the marker sheets of the
// first codes of a type (applications/imaging/markers/marker_sheets.h) as
// one progress stage of the application; and the marker-generation settings
// object that the generator panel binds to the application's settings.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/object_model.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/task.h"

#include <atomic>
#include <cstdint>

namespace vm {

// The sheet task's progress stage.
inline constexpr std::uint32_t kGenerateMarkersStage = 31;

// E_UNEXPECTED from Invoke without the queues; otherwise the result of
// writeMarkerSheets, with which the stage also ends.
HRESULT createMarkerSheetTask(ITask** out, IAppQueues* queues, const char16_t* path, std::int32_t type,
                              std::uint32_t count);

// The settings the generator reads ("detectMarkersMarkerType", 0, and
// "generateMarkersCount", 4), held from the application's store.
class MarkerGenerationSettings {
public:
    MarkerGenerationSettings() = default;
    ~MarkerGenerationSettings();
    MarkerGenerationSettings(const MarkerGenerationSettings&) = delete;
    MarkerGenerationSettings& operator=(const MarkerGenerationSettings&) = delete;

    // Counts the object as live (once) and takes the application's settings
    // store (releasing a previous one); E_UNEXPECTED when there is none.
    HRESULT bindSettings(ISettingsStores* settings);
    std::int32_t markerType() const;
    std::uint32_t count() const;

    static std::uint32_t instanceCount();
    static std::atomic<std::uint32_t>* instanceCounter();

private:
    Holder<IPropertySet> settings_;
    bool counted_ = false;
};

} // namespace vm
