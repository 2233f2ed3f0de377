// The measurement suggestion engine: for control points with a 3-D
// position, or for a bare position, it finds the cameras of the current
// component that see tie points near it, projects the position into their
// images and turns the projections into suggested measurements (new ones,
// and moves of existing ones when the point moved). One engine does one
// run on the background queue; it reads the store under its lock and
// changes it only through command groups posted to the main queue.
//
// Point runs are counted process-wide: while one is prepared or running,
// another is refused with E_FAIL. A prepared run that is released without
// having run (its submission failed, or the queue dropped it) takes itself
// off the count.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/object_model.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/command_group.h"
#include "applications/core/tasks/task.h"
#include "applications/document/component/component.h"
#include "applications/document/controlpoints/measurement_list.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kAppEventSuggestionReady = 0x580A;
// Inputs with any of these flags never get suggestions.
inline constexpr std::uint32_t kUnsuggestedInputFlags = 0x10005;
// The tie points within this factor of the nearest one's distance vote.
inline constexpr double kSuggestionVoteRatio = 40.0;

struct ISuggestionControl : IUnknown {
    static constexpr IID IID_ = makeGuid("B1AB4811-DDD0-478D-A289-58F2BBA306CA");
    virtual void cancel() = 0;
};

// Whether the homogeneous point projects in front of the camera and inside
// its image (`width` by `height` pixels); `out` gets the normalised
// projection (x and y over the larger side, origin at the centre).
bool projectsInsideImage(ICameraModelProjector* projector, const CameraRecord& camera, const double point[4],
                         std::uint32_t width, std::uint32_t height, float out[2]);

// Prepared engines, not submitted: the caller runs their task. The point
// forms count as a point run from here on.
HRESULT prepareSuggestionForControlPoints(const AppServices& services, ISelectionSet* ids, bool report, ITask** out);
HRESULT prepareSuggestionForControlPoint(const AppServices& services, std::int32_t pointId, ITask** out);
// `silent`: the run keeps its new measurements for `silentResult`.
HRESULT prepareSuggestionForPosition(const AppServices& services, const double position[4], bool silent, ITask** out);
// The new measurements of a silent run that has run.
HRESULT silentResult(ITask* engine, IMeasurementList** out);

// Prepared and submitted to the background queue.
HRESULT suggestForControlPoint(const AppServices& services, std::int32_t pointId);
HRESULT suggestForControlPoints(const AppServices& services, ISelectionSet* ids, bool report);
HRESULT suggestForPosition(const AppServices& services, const double position[4], ISuggestionControl** control);

// "Activate Control Points & Suggest Measurements": enables the points of
// `ids` (every point that is not triangulated when null), then starts a
// reported point run for `ids` (every point when null) when it runs.
HRESULT createActivateAndSuggestGroup(const AppServices& services, ISelectionSet* ids, ICommandGroup** out);
HRESULT postActivateAndSuggest(const AppServices& services, ISelectionSet* ids);

// The project's point runs prepared and not yet finished or released.
std::int64_t pointSuggestionRuns(IProjectState* project);
// The project's engines submitted and not yet finished or released, of
// every kind.
std::int64_t pendingSuggestionRuns(IProjectState* project);

} // namespace vm
