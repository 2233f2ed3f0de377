// Vertex colouring of a model and colour normalisation, as the commands
// and the batch start them, and the point buffers that the exports read.
//
// Threads: the start functions run on any thread and post their task to
// the processing queue; the tasks run there. The point buffers are filled
// on the caller's thread.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/core/tasks/task.h"
#include "applications/document/model/model_document.h"

#include <cstdint>

namespace vm {

// Progress stage codes: the colouring (its two sub-stages too) and the
// colour normalisation.
inline constexpr std::uint32_t kVertexColouringStage = 8;
inline constexpr std::uint32_t kColourNormalizationStage = 0x5053;

// The colouring task: mode 0 full colouring, 1 the preview; `model` null
// colours the active model when the task runs. Without one, "Model not
// selected." goes through the progress sink and the task fails. On success
// the model's component hears 0x5092 {entry, model}, the sparse points are
// hidden and the model is shown; the window title refresh is posted once
// however many colourings end together.
HRESULT createVertexColouringTask(ITask** out, const AppServices& services, std::uint32_t mode, IModelDocument* model);

// The GPU check when the colouring needs a device (the full mode); its
// failure is the answer and nothing is posted. Then the task goes to the
// processing queue.
HRESULT startVertexColouring(const AppServices& services, std::uint32_t mode, IModelDocument* model);
// The check alone, as `startVertexColouring` makes it: S_OK for the
// preview.
HRESULT checkVertexColouringGpu(IAppShell* shell, std::uint32_t mode);

// The colour normalisation job: its stage 0x5053, one step of one.
HRESULT createColourNormalizationTask(ITask** out, IAppQueues* queues);
HRESULT startColourNormalization(IAppQueues* queues);

// Chunks of the point buffers.
inline constexpr std::uint64_t kExportPointChunk = 4194304;
inline constexpr std::uint64_t kExportTriangleChunk = 8388608;
// The first triangle count that a 32-bit index buffer cannot hold.
inline constexpr std::uint64_t kExportTriangleLimit = 357913942;

// One coloured point of an export: the position and 0xFF c0 c1 c2 from the
// most significant byte down.
struct ExportPoint {
    float x;
    float y;
    float z;
    std::uint32_t colour;
};
static_assert(sizeof(ExportPoint) == 16);

// A colour channel as a byte: clamped to 0..255 (NaN gives 0), then
// truncated.
std::uint8_t exportColourByte(float value);

// Coloured points (kind 0): `positions` and `colours` four floats per
// point, the origin added after its conversion to single precision, inside
// stage 0x4999; progress (chunk, chunks) after each chunk of
// kExportPointChunk points, at least one. A failing progress call ends the
// fill with its code.
HRESULT fillExportPoints(const float* positions, const float* colours, const double origin[3], std::uint64_t count,
                         IProgressReportCallback* progress, ExportPoint* out);
// Triangle indices (kind 9): the first and third index of each triangle
// swapped, in chunks of kExportTriangleChunk triangles with progress after
// each; E_UNEXPECTED from kExportTriangleLimit triangles on.
HRESULT fillExportTriangles(const std::uint32_t* indices, std::uint64_t triangles, IProgressReportCallback* progress,
                            std::uint32_t* out);

} // namespace vm
