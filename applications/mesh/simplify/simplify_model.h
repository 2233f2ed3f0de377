// The model-level entries of the simplification: whether reducing a whole
// model as one mesh fits in memory, and the reduction of a model joined
// into one mesh.
#pragma once

#include "applications/document/modelstore/model_store_types.h"
#include "applications/mesh/simplify/simplify_budget.h"
#include "platform/hresult.h"

#include <cstdint>
#include <vector>

namespace vm {

struct IReconstruction;
struct IPartMesh;
struct IPartVertexColours;
struct MeshDescription;
struct SimplifyInput;
struct SimplifyOutput;

// What the caller asks of a simplification.
struct SimplificationParams {
    double relative = 0.0; // fraction of the triangles to keep
    std::uint64_t absolute = 0; // the lowest target
    double edgeLengthLimit = 0.0;
    std::uint8_t preserveParts = 0;
};

// The recorded counts and stored byte sizes of every part of `model`.
std::vector<PartFigures> modelPartFigures(IReconstruction* model);

// The estimate of estimateSimplifyMemoryFromTotals with the model header's
// triangle and vertex totals, the parts' records, 0.6 of the physical
// memory as the budget and the physical memory itself. S_OK; E_POINTER for
// a missing model or output.
HRESULT estimateSimplifyMemory(IReconstruction* model, std::uint64_t target, std::uint8_t* fits,
                               std::uint32_t* largest);

// The engine's input of the mesh `d` describes: its positions and
// triangles, its owned vertices movable, and `colours` when they cover every
// vertex (none otherwise). E_OUTOFMEMORY.
HRESULT fillSimplifyInput(const MeshDescription& d, const Float4* colours, std::uint32_t colourCount,
                          SimplifyInput& input);

// The part mesh of an engine's output over the mesh `d` describes: the
// output's vertices with their source keys and layout (the vertices behind
// the movable range keep the source's shared count), every triangle the
// mesh's own, and the source's camera lists with the vertices that went
// dropped. `colours` (may be null) are the source's, carried to the
// surviving vertices into `outColours`.
HRESULT buildSimplifiedPartMesh(const MeshDescription& d, const double origin[3], const SimplifyOutput& result,
                                const Float4* colours, std::uint32_t colourCount, IPartMesh** outMesh,
                                IPartVertexColours** outColours);

// Joins every part of `model` into one mesh and reduces it to `goal`
// triangles, the run's counts starting from `initial` (the model's total
// before an earlier pass reduced it). A goal at or above the model's total
// hands out the joined model unreduced.
HRESULT simplifyJoinedModel(IReconstruction* model, std::uint64_t goal, std::uint64_t initial, double edgeLengthLimit,
                            IReconstruction** out);

// The whole-model entry: every part reduced alone first, then the parts
// kept and reduced in groups, or joined into one mesh when the parts are
// not to be preserved and the one-mesh estimate fits in memory.
HRESULT simplifyModel(IReconstruction* model, const SimplificationParams& params, IReconstruction** out,
                      std::uint32_t* corrupted);

} // namespace vm
