// The measurement of ortho projections between two levels: the cut and
// fill volumes and the 2-D and 3-D areas of every projection of a set,
// summed in the unit of the first one, delivered to a listener (event
// 0x509C with an OrthoVolumeResult) and written as display texts into a
// settings store, each text then announced through the main queue.
//
// Each ortho document caches the values of its own depth range (equal
// levels, the default); a measurement between other levels is never read
// from that cache nor stored in it, so the properties keep showing the
// projection's own volumes.
//
// Threads: the task runs once on any queue; the cancel operation may be
// called from any thread before or during the run.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/string_object.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/core/tasks/task.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kAppEventOrthoVolumes = 0x509C;
// "Non-metric coordinate system!" and "(sum)".
inline constexpr std::uint32_t kOrthoNonMetricText = 11002;
inline constexpr std::uint32_t kOrthoSumText = 11003;

inline constexpr char16_t kOrthoCutVolumeKey[] = u"orthoProjectionCutVolume";
inline constexpr char16_t kOrthoFillVolumeKey[] = u"orthoProjectionFillVolume";
inline constexpr char16_t kOrthoArea2DKey[] = u"orthoProjectionArea2D";
inline constexpr char16_t kOrthoArea3DKey[] = u"orthoProjectionArea3D";

// The data of event 0x509C, borrowed for the call.
struct OrthoVolumeResult {
    double cut = 0;
    double fill = 0;
    double area2d = 0;
    double area3d = 0;
    StringHolder unit; // the first projection's short unit name, "u" without a system
};

struct IOrthoVolumeCancel : IUnknown {
    static constexpr IID IID_ = makeGuid("6E0F2B7A-91C4-4D5E-A3B8-5F17C2D9E041");
    // Sets the cancel flag: the run ends with E_ABORT before its next block
    // or projection and delivers nothing.
    virtual void cancelOrthoVolumes() = 0;
};

// E_INVALIDARG without the component list, the project's state or a
// projection set, with neither a store nor a listener, or with a store but
// without the queues and the event broadcast its texts are announced
// through. Equal levels measure every projection over its own depth range
// [-D/2, D/2]. The task also answers IOrthoVolumeCancel.
HRESULT createOrthoVolumeTask(ITask** out, const AppServices& services, IDocumentSet* projections, IPropertySet* store,
                              IAppEventListener* listener, double lower, double upper);

// The three ways the program starts one: the report's (a listener, the
// projections' own ranges), the 2-D view's (a listener and its levels) and
// the property panel's (a store, the own ranges).
HRESULT createReportOrthoVolumeTask(ITask** out, const AppServices& services, IDocumentSet* projections,
                                    IAppEventListener* listener);
HRESULT createViewOrthoVolumeTask(ITask** out, const AppServices& services, IDocumentSet* projections,
                                  IAppEventListener* listener, double lower, double upper);
HRESULT createPanelOrthoVolumeTask(ITask** out, const AppServices& services, IDocumentSet* projections,
                                   IPropertySet* store);

} // namespace vm
