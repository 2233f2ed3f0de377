// The depth-map cache filled from a scene's true surface: test support that
// stands in for the depth estimation in `vmprobe mesh-parts` and
// `vmprobe model-calc --truth`.
#pragma once

#include "applications/mvs/depthmaps/depth_kernel_records.h"
#include "applications/mvs/model/depth_map_stage.h"
#include "applications/mvs/records/calculation_context.h"
#include "platform/hresult.h"
#include "tools/vmprobe/probe_depth_maps_run.h"
#include "tools/vmprobe/probe_mesh_stats.h"

#include <vector>

namespace vmprobe {

// Reads the true surface of an OBJ file: at least one triangle, every face
// index naming a vertex, finite coordinates; false (with a message) otherwise.
bool loadTruth(const char* name, ObjMesh& mesh);

// The depth of MESH in the window of `camera` as the depth-map stage's samples.
HRESULT drawTruthDepth(const vm::MvsCamera& camera, const ObjMesh& mesh, std::vector<vm::DepthSample>& samples);

// The probe's camera set (one whole-image item per image) stored where the
// depth-map stage keeps its camera set, unless one is stored there already.
HRESULT storeWholeImageCameraSet(vm::CalculationContext& context, const vm::DepthMapSettings& settings,
                                 DepthMapRun& run);

// Every camera-set item without a stored map gets the map of the true surface
// and its depth result; the enabled filter kinds are marked as applied.
HRESULT fillDepthCache(vm::CalculationContext& context, const ObjMesh& truth);

} // namespace vmprobe
