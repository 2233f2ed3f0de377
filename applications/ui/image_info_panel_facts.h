// Reads the information panel's facts from the project: the input of the
// alignment front end and the current component's entry. The image list
// view calls these for its panel image before laying the panel out.
#pragma once

#include "applications/core/base/string_object.h"
#include "applications/ui/image_info_panel.h"

#include <cstdint>

struct ICoordinateSystem;

namespace vm {

struct IImageInput;
struct IComponentEntry;
struct ISfmPipeline;
struct ISceneViews;

// The input's part of the panel. The prior's coordinate system is the
// input's own, else `defaultSystem` (may be null); its name is kept in
// `systemName`, which `out.systemName` points into. E_POINTER for a null
// input (no panel then).
HRESULT readPanelInputFacts(IImageInput* input, ICoordinateSystem* defaultSystem, PanelInputFacts& out,
                            StringHolder& systemName);

// The component's part for the input `key`: the observation count the
// caller counted, the camera's intrinsics when the entry has a camera for
// the key, and the registration status record (code and two counts) from
// the component's input record table when it holds the key. E_POINTER for
// a null entry.
HRESULT readPanelComponentFacts(IComponentEntry* entry, std::uint32_t key, std::uint32_t observationCount,
                                PanelComponentFacts& out);

// Everything the panel of one image reads, with the storage its texts
// point into. Not copyable: the facts point into the holder.
struct PanelFacts {
    PanelFacts() = default;
    PanelFacts(const PanelFacts&) = delete;
    PanelFacts& operator=(const PanelFacts&) = delete;

    bool hasInput = false;
    PanelInputFacts input;
    bool hasComponent = false;
    PanelComponentFacts component;
    StringHolder systemName;

    const PanelInputFacts* inputFacts() const { return hasInput ? &input : nullptr; }
    const PanelComponentFacts* componentFacts() const { return hasComponent ? &component : nullptr; }
};

// The facts of image `image` of the front end's inputs and of the current
// component entry (null without one). An image the front end does not
// have (a negative index or one past the count) leaves `hasInput` false,
// which gives no panel; its error is returned.
HRESULT readPanelFacts(ISfmPipeline* inputs, std::int32_t image, ICoordinateSystem* defaultSystem,
                       IComponentEntry* current, std::uint32_t observationCount, PanelFacts& out);

// The image set an object answers (the highlight, an editor tool): its
// count and first id; an empty set for an object that is no image set.
PanelIdSet panelIdSetOf(IUnknown* object);

// The panel's image: the single image of the highlighted set (may be
// null), else the single image of the first cursor view (editor-tool slot
// 0 of `views`, may be null), else -1.
std::int32_t panelImageOf(IUnknown* highlighted, ISceneViews* views);

} // namespace vm
