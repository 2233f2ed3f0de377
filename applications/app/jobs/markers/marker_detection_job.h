// The marker detection job: every image is searched for coded targets of
// the configured type on a parallel team (each thread with its own
// detection chain and measurement list), every decoded code becomes a
// control point named after its type and code ("1x12 71") with one defined
// measurement per image it was found in, markers found in fewer images
// than the minimum are dropped, and the result goes to the "Add Control
// Points Measurements" command on the main queue. The job waits for that
// queue before it returns, so the steps after it see the points.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/core/tasks/task.h"
#include "applications/document/controlpoints/measurement_list.h"

#include <cstdint>
#include <vector>

namespace vm {

// The job's progress stage.
inline constexpr std::uint32_t kDetectMarkersStage = 30;
// "Failed to detect markers in image ID $(id)." and "... "$(path)".".
inline constexpr std::uint32_t kFailedToDetectMarkersId = 5076;
inline constexpr std::uint32_t kFailedToDetectMarkersPath = 5077;

struct MarkerDetectionSettings {
    std::int32_t markerType = 0;
    std::uint32_t minMeasurements = 1;
};

// "detectMarkersMarkerType" (0) and "detectMarkersMinMeasurements" (1).
MarkerDetectionSettings readMarkerDetectionSettings(IPropertySet* settings);

// "%s %u" of the type's label and the code; E_NOTIMPL for other types.
HRESULT markerPointName(std::int32_t type, std::uint32_t code, StringHolder& out);

// The inputs to search: the selected ids when at least two are selected,
// otherwise every input.
HRESULT markerDetectionInputs(const std::vector<std::uint32_t>& selected, std::uint32_t inputCount,
                              std::vector<std::uint32_t>& out);

// The items whose point name occurs at least `minimum` times, in order.
HRESULT filterMarkerMeasurements(IMeasurementList* merged, std::uint32_t minimum, IMeasurementList** out);

// Searches one image file and appends one item per decoded target:
// (cx - w/2, cy - h/2) / max(w, h), named by markerPointName, image id
// `inputIndex`.
HRESULT detectMarkersInImageFile(const char16_t* path, std::int32_t type, std::uint32_t inputIndex,
                                 IMeasurementList* list);

// The job over the ids given (a copy the caller took on its own thread).
HRESULT createMarkerDetectionTask(ITask** out, const AppServices& services, const MarkerDetectionSettings& settings,
                                  const std::vector<std::uint32_t>& selectedInputs, IProgressReportCallback* progress);

// Reads the settings and takes a copy of the selected input ids now (on
// the calling thread) for the job it creates; the job never reads the
// selection itself.
HRESULT startMarkerDetection(const AppServices& services, ITask** out);

} // namespace vm
