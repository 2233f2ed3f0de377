// The final charts of a part from its cube-projection map: triangles that
// share an edge of the 3-D mesh stay together only when they lie in the
// same cube-projection chart and carry the same flag. The flag marks
// triangles that should take no texture space: those lying wholly outside
// the parts box that belong to a neighbouring part (a negative second
// field in every corner's vertex record), and those with an over-long
// edge. Every chart gets its own copies of its UV points, and a chart of
// flagged triangles is shrunk to a few texels.
#pragma once

#include "applications/document/modelstore/part_mesh.h"
#include "applications/texturing/texels/uv_map.h"

#include <cstdint>

namespace vm {

struct ChartSplitInput {
    Float4 boxMin;
    Float4 boxMax;
    float maxEdgeLength;
    float chartSize; // the larger extent of a shrunk chart
};

struct ChartSplitCounts {
    std::uint32_t chartCount = 0;
    std::uint32_t flaggedCharts = 0;
};

// The split map (as many triangles as the input's). E_POINTER for a null
// out pointer; E_UNEXPECTED when the map's triangle count is not the
// mesh's; E_INVALIDARG for indices past the vertices or UV points.
HRESULT splitChartsByLabels(const ChartSplitInput& input, std::uint32_t vertexCount, const Float4* positions,
                            const VertexRecord* records, std::uint32_t triangleCount, const MeshTriangle* triangles,
                            IUvMap* labelMap, IUvMap** out, ChartSplitCounts* counts = nullptr);
HRESULT splitChartsByLabels(const ChartSplitInput& input, IPartMesh* mesh, IUvMap* labelMap, IUvMap** out,
                            ChartSplitCounts* counts = nullptr);

} // namespace vm
