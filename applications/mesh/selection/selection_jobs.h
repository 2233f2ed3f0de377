// Selections computed one part at a time: the vertices outside a box (the
// marginal vertices of a model), the vertices of triangles by edge length,
// and vertex selections turned into triangle rows. The flag routines work
// on one part's mesh description; the operations run one job per part
// through a model processor, each job writing only its own row.
//
// The vertices of a part are those of its owned and shared ranges and its
// triangles are its own triangles; the row length of a part is the vertex
// (or triangle) count of its part record.
#pragma once

#include "applications/core/math/matrix.h"
#include "applications/core/pools/job_list.h"
#include "applications/core/pools/pool_task.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/mesh/selection/model_selection.h"
#include "applications/mesh/structures/mesh_description.h"

#include <cstdint>

namespace vm {

struct IReconstruction;
struct ModelProcessor;

inline constexpr std::uint32_t kLongEdges = 0;
inline constexpr std::uint32_t kShortEdges = 1;

// flags[v] = 1 when the turned position of vertex v (rotation * p) has an
// x, y or z below `min` or above `max` (a NaN coordinate never flags), for
// v below `count`. The fourth components are ignored.
void flagVerticesOutsideBox(const MeshDescription& mesh, const Matrix3& rotation, const Float4& min, const Float4& max,
                            std::uint32_t count, std::uint8_t* flags);

// flags[v] = 1 when any of v's own triangles qualifies: mode 0 when one of
// its squared edge lengths (float) is above threshold² (double), mode 1
// when one is below it (an edge equal to the threshold never qualifies).
// Vertices at or past `count` are not written. E_INVALIDARG for another
// mode, with nothing written.
HRESULT flagVerticesByEdgeLength(const MeshDescription& mesh, double threshold, std::uint32_t mode, std::uint32_t count,
                                 std::uint8_t* flags);

// out[t] = 1 for each own triangle t with at least two selected vertices
// (`vertexFlags` holds `vertexCount` bytes; an index past it counts as not
// selected), for t below `triangleCount`; the rest of `out` is 0.
void flagTrianglesFromVertices(const MeshDescription& mesh, const std::uint8_t* vertexFlags, std::uint32_t vertexCount,
                               std::uint32_t triangleCount, std::uint8_t* out);

// The union of the parts' stored bounding boxes, shrunk by one thousandth
// of its extent on every side.
PartBox marginalBox(IReconstruction* model);

// Runs every job of the list (its data the job's cost) on a pool of its
// own within half the physical memory, one worker per thread of the
// parallel loops; the sink serves as cancellation. S_OK for an empty list.
HRESULT runJobsOnPool(IJobList* jobs, IProgressReportCallback* progress);

// What the box selection jobs share: the vertices whose turned position
// lies outside [min, max] (x, y and z) are selected in `output`.
struct BoxSelectionParameters {
    Float4 min{};
    Float4 max{};
    ISelectionRows* output = nullptr;
    IReconstruction* model = nullptr;
};

// What the edge-length jobs share.
struct EdgeLengthParameters {
    ISelectionRows* output = nullptr;
    IReconstruction* model = nullptr;
    double threshold = 0;
    std::uint32_t mode = kLongEdges;
};

// One part's row, read from a fresh copy of the part out of the model
// (the parameters are borrowed and outlive the job). E_INVALIDARG for null
// parameters or parameters without output or model.
HRESULT createBoxSelectionJob(IPoolTask** out, std::uint32_t part, const BoxSelectionParameters* parameters);
HRESULT createEdgeLengthSelectionJob(IPoolTask** out, std::uint32_t part, const EdgeLengthParameters* parameters);
// One part's row of `*output` (its reference taken over and the slot
// cleared on every path) from `input` through the part's selection mask:
// vertex rows as the mask, triangle rows by the two-vertex rule, E_NOTIMPL
// for rows of another kind. Counts the part done through the processor
// after the row is written or the job failed.
HRESULT createSelectionConversionJob(IPoolTask** out, std::uint32_t part, ModelProcessor* processor, IUnknown* input,
                                     ISelectionRows** output);

// The vertices outside the marginal box; parts whose stored box lies
// inside it are not loaded and keep empty rows.
HRESULT selectMarginalVertices(IReconstruction* model, IProgressReportCallback* progress, ISelectionSet** out);
// The vertices of triangles with an edge longer (mode 0) or shorter (mode
// 1) than the threshold.
HRESULT selectByEdgeLength(double threshold, std::uint32_t mode, IReconstruction* model,
                           IProgressReportCallback* progress, ISelectionSet** out);

// Writes every part's row of `output` from `input`, a vertex selection or
// a spatial selection (part masks): vertex rows as the mask, triangle rows
// by the two-vertex rule. E_NOTIMPL for rows of another kind; E_INVALIDARG
// for an input that is neither.
HRESULT convertSelection(ModelProcessor& processor, IUnknown* input, IProgressReportCallback* progress,
                         ISelectionSet* output);
// The selection itself when it is a triangle selection, else a new one
// filled by `convertSelection`.
HRESULT toTriangleSelection(ModelProcessor& processor, ISelectionSet* selection, IProgressReportCallback* progress,
                            ISelectionSet** out);

// The selection itself when it has vertex rows; else, for a vertex
// selection without rows (a view) or a spatial selection, a new vertex
// selection filled by `convertSelection`; E_UNEXPECTED for anything else,
// a triangle selection included.
HRESULT toVertexSelectionRows(ModelProcessor& processor, IUnknown* selection, IProgressReportCallback* progress,
                              ISelectionRows** out);

} // namespace vm
