// The region a selection covers, cut out of a model stored as parts: the
// triangle filters of the vertex colours and the texture map, the region
// job that reduces one part to its selected triangles, and the crop of a
// model to a selection (or to everything but it) into a new model.
#pragma once

#include "applications/core/pools/pool_task.h"
#include "applications/core/selection/id_set.h"
#include "applications/document/modelstore/part_texture_map.h"
#include "applications/document/modelstore/part_vertex_colours.h"
#include "applications/document/modelstore/tagged_part_mesh.h"
#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/selection/model_selection.h"

#include <cstdint>

namespace vm {

// Region job modes: 0 keeps the vertices kept triangles use; 1 also marks
// the vertices a kept and a removed triangle share as the new cut boundary.
inline constexpr std::uint32_t kRegionCrop = 0;
inline constexpr std::uint32_t kRegionMarkCut = 1;

// The colours of the vertices the filter (made over `source`) keeps, at
// their new indices; the count is one more than the largest new index (at
// least 1). E_INVALIDARG for a null argument or fewer colours than the
// source has vertex slots.
HRESULT filterVertexColours(ITriangleRemovalMap* filter, IPartMesh* source, IPartVertexColours* colours,
                            IPartVertexColours** out);

// The texture triangles of the kept triangles at their new indices, the
// texture coordinates they use renumbered in index order (count at least
// 1), and the page layout as it was. E_INVALIDARG for a null argument, a
// map with fewer triangle records than the source has triangle slots, or a
// record naming a coordinate the map does not hold.
HRESULT filterTextureMap(ITriangleRemovalMap* filter, IPartMesh* source, IPartTextureMap* map, IPartTextureMap** out);

// Reduces part `part` of the processor to its own triangles that the
// selection selects: an unselected part is cleared, a fully selected one
// is not loaded, any other is filtered with its colours and texture map and
// stored with its record's box. E_INVALIDARG without processor or
// selection, or for another mode.
HRESULT createRegionJob(IPoolTask** out, std::uint32_t part, std::uint32_t mode, ModelProcessor* processor,
                        ITriangleSelectionParts* selection);

// The selection (of any model kind) as a triangle selection of the
// processor, complemented when `complement` is set, then one region job of
// mode 0 per part. *out = the triangle selection the jobs used.
HRESULT runSelectionCrop(ModelProcessor& processor, ISelectionSet* selection, bool complement,
                         IProgressReportCallback* progress, ISelectionSet** out);

// A new model of the selected triangles of `model` (a triangle with at
// least two selected vertices for a vertex selection); only the parts that
// keep a triangle are in it. E_INVALIDARG without model or selection.
HRESULT cropToSelection(IReconstruction* model, ISelectionSet* selection, IProgressReportCallback* progress,
                        IReconstruction** out);
// The same over the triangles the selection does not select.
HRESULT removeSelectedTriangles(IReconstruction* model, ISelectionSet* selection, IProgressReportCallback* progress,
                                IReconstruction** out);

} // namespace vm
