// What the camera exports hand the exporters: the cameras of a component
// by their input index, without the cameras a filter rejects or whose
// input or camera leaves them out of exports, and the receiver an exporter
// answers when it wants every component of the project first.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/containers/growable_array.h"
#include "applications/document/component/component.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>

namespace vm {

// Input or camera flags that leave a camera out of an export: excluded
// from alignment (bit 0) or from meshing and exports (bit 2).
inline constexpr std::uint32_t kExportSkipMask = 5;

// Decides per input index whether its camera is exported.
struct IExportCameraFilter : IUnknown {
    static constexpr IID IID_ = makeGuid("2B71C0E4-5A93-4D8E-9F1A-6C3E8B2D4A17");
    virtual bool acceptsInput(std::uint32_t inputIndex) = 0;
};

// The camera indices of `component` sorted by their input index (equal
// indices in no fixed order), without the cameras the filter rejects and,
// unless `includeDisabled`, without those whose input is missing or whose
// input or camera flags hold a bit of kExportSkipMask. `out` stays as it
// was when no camera remains. E_INVALIDARG for a null component, front end
// (when inputs are looked at) or a camera record that cannot be read.
HRESULT orderExportCameras(IExportCameraFilter* filter, ISfmPipeline* pipeline, IComponent* component,
                           bool includeDisabled, GrowableArray<std::uint32_t>& out);

// What an exporter answers when it wants every component of the project
// first (handed from the last entry to the first).
struct IExportComponentReceiver : IUnknown {
    static constexpr IID IID_ = makeGuid("73820871-505F-41CC-9805-1A7E1108F329");
    virtual HRESULT addComponent(IComponent* component) = 0;
};

} // namespace vm
