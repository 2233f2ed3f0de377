// What colouring and texturing read of a component's photographs: the
// camera image source and provider over its cameras, the tie points with
// the cameras that see them, and each image's depth range from those.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/imaging/camera/camera_image_provider.h"
#include "applications/imaging/camera/camera_image_source.h"
#include "applications/mvs/colour/image_depth_ranges.h"
#include "applications/mvs/depthmaps/point_visibility_lists.h"

namespace vm {

struct IComponent;
struct ISfmPipeline;

struct ComponentImageInputs {
    Holder<ICameraImageSource> source;
    Holder<ICameraImageProvider> provider;
    Holder<IPointCameraLists> tiePoints;
    Holder<IImageDepthRanges> ranges;
};

// The inputs of `component` over the images of `frontEnd`; the first
// failure is the answer, `out` then partly filled.
HRESULT makeComponentImageInputs(ISfmPipeline* frontEnd, IComponent* component, ComponentImageInputs& out);

} // namespace vm
