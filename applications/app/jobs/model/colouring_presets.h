// The colouring and texture-export records the model jobs hand the engine,
// read from the settings: type, style, bias, image downscale, fill-in, the
// optional colour reference camera, the device mask, and four light
// directions taken through the scene's "reconstruction" node transform.
//
// Threads: any thread; the scene is only read.
#pragma once

#include "applications/app/context/scene_paths.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/component/component.h"
#include "applications/mvs/colour/colouring_params.h"

#include <cstdint>

namespace vm {

// The colouring record. `modelCount` is the count of the model's statistics
// (0 without a model: the record's value is then 2). With colour
// normalisation on ("MvsDoColorNormalization"), the reference is the first
// camera whose input is "MvsColorReference"; none gives E_FAIL after the
// error text 7124 through `sink`. Without a "reconstruction" node the lights
// and colours stay unset and the lookup's failure is returned.
HRESULT readColouringSettings(IPropertySet* settings, IComponent* component, std::uint32_t modelCount,
                              IRenderScene* scene, IProgressReportCallback* sink, ColouringParams& out);

// The four light directions through the node transform (rows): each a point
// v = M (d, 1), normalised (zero stays zero, infinite gives NaN), w = 0.
void colouringLightDirections(const float nodeTransform[16], float out[4][4]);

struct TextureExportSettings {
    std::int32_t atlasDownscale;
    ColouringParams colouring;
    float memoryBudgetGiB;
    std::uint32_t flags; // bit 0 fill-in, bit 1 recolour
};

// floor(physical bytes / 2^30) - 10, at least 5.
float textureExportMemoryBudget(std::uint64_t physicalBytes);

// The export record over the colouring record.
HRESULT readTextureExportSettings(IPropertySet* settings, IComponent* component, std::uint32_t modelCount,
                                  IRenderScene* scene, IProgressReportCallback* sink, TextureExportSettings& out);

} // namespace vm
