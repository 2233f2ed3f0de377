// The texturing task: the driver that turns a model's texture pages into a
// photographic texture. `runTexturing` checks the style and the cameras'
// camera model, runs the set-up, then one visibility-based pass (style 2)
// or two photo-consistency passes (style 1, the page-use counts prepared
// between them) through the launcher of the camera model's instance, and
// commits the pages with alpha clearing. `texturingTask` times the run into
// the calculation record and recounts the model statistics.
//
// Stages: every pass runs in its own stage 0x4001 (weight 0.25 each in
// style 1, 0.5 in style 2). A stage whose step succeeded ends with E_ABORT
// when the user cancelled; a failed step ends the run: no further pass, no
// page-use preparation, no commit, no duration.
//
// Threads: the texturing job's processing thread; the set-up forks teams
// of its own, the passes run on the team that thread was handed.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/imaging/camera/camera_image_provider.h"
#include "applications/mvs/colour/image_depth_ranges.h"
#include "applications/mvs/depthmaps/point_visibility_lists.h"
#include "applications/texturing/inputs/texturing_pass_context.h"
#include "applications/texturing/passes/texturing_pass_launchers.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kTexturingDriverPassStage = 0x4001;
// The texturing duration's slot in the calculation record (seconds).
inline constexpr int kTexturingDurationSlot = 8;

// How the driver finds a pass's launcher; texturingPassLauncher unless a
// caller puts another one in.
using TexturingLauncherLookup = TexturingPassLauncher (*)(TexturingPassKind kind, CameraModelCode code);

// E_INVALIDARG, before anything is created, for a style other than 1 or 2,
// a null camera set or model, or a camera-model code no pass serves (with a
// log line naming the code). The set-up's, a pass's, the page-use
// preparation's and the commit's failures are answered unchanged. Every
// pass gets the set-up's observations and the image selection (may be
// null) as its part input.
HRESULT runTexturing(const TexturingParams& settings, ICameraImageProvider* firstImages,
                     ICameraImageProvider* colourImages, IImageDepthRanges* cameras, IPointCameraLists* selection,
                     IModelData* modelData, IReconstruction* model, IProgressReportCallback* progress,
                     TexturingLauncherLookup lookup = nullptr);

// runTexturing over the model's own model data; on success the seconds of
// the run (set-up, passes and commit) go into the calculation record's
// texturing slot and the answer is the statistics recount's.
HRESULT texturingTask(const TexturingParams& settings, ICameraImageProvider* firstImages,
                      ICameraImageProvider* colourImages, IImageDepthRanges* cameras, IPointCameraLists* selection,
                      IReconstruction* model, IProgressReportCallback* progress,
                      TexturingLauncherLookup lookup = nullptr);

} // namespace vm
