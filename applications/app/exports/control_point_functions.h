// The control-point data of exports: "ExportControlPoints" (per listed
// point its input position, the position in the project's Euclidean frame
// and in the export's output, its reconstructed position in its own
// system, kind, weight and name, and inside the body "ControlPointError"),
// "ExportControlPointsMeasurements" (per image measurement its image and
// pixel position, and inside the body "ImageMeasurementError") and
// "ToDMS" (degrees, minutes and seconds of an angle in degrees).
//
// Stored positions of geographic systems hold radians; the inlat, inlon,
// lat, lon, actualLat and actualLon variables are their degrees.
#pragma once

#include "applications/app/exports/export_transform.h"
#include "applications/core/templates/template_data_provider.h"
#include "applications/document/component/component.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>

namespace vm {

// The parts of an angle: the hemisphere (v > 0), whole degrees, whole
// minutes and the seconds of |v|.
struct DmsParts {
    bool positive;
    std::uint32_t degrees;
    std::uint32_t minutes;
    double seconds;
};
DmsParts toDms(double value);

// The pixel position of a normalised measurement (origin at the image
// centre, units of the larger side) in a w x h image, single precision.
void measurementPixel(float u, float v, std::uint32_t width, std::uint32_t height, float* x, float* y);

// `ids`/`count`: the store indices to export; with `all` every point of the
// store in store order. E_INVALIDARG for a missing pipeline, store or
// transform, or a count without indices. The component may be null.
HRESULT createControlPointTemplateFunctions(ITemplateDataProvider** out, ISfmPipeline* pipeline, IComponent* component,
                                            IControlPointStore* store, IExportTransform* transform,
                                            const std::uint32_t* ids, std::uint32_t count, bool all);

} // namespace vm
