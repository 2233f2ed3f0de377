// The surface between the inside and the outside tetrahedra of a cut part:
// one triangle per face of an inside tetrahedron whose neighbour is outside
// or missing (the hull), wound by the face table so that it faces out of
// the inside; only the vertices those triangles use, numbered densely in
// their sample order, each with its position and size and its
// SurfaceVertexRecord.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "applications/mvs/surface/surface_mesh.h"
#include "applications/mvs/tetra/part_tetrahedralization.h"
#include "applications/mvs/tetra/sample_records.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// The surface vertex index a sample record received from extractSurface,
// or 0xFFFFFFFF when no surface triangle uses it. The link field holds it
// until something else writes the field.
inline std::uint32_t surfaceVertexIndex(const SampleRecord& r) { return static_cast<std::uint32_t>(r.link); }

// Replaces the mesh's triangles, positions and vertex records by the
// surface of the labelled tetrahedralisation; the triangle order follows
// thread timing, each triangle's corner order does not. Every sample
// record's link field is overwritten. 0, E_OUTOFMEMORY or the first failing
// progress code.
HRESULT extractSurface(IProgressReportCallback* progress, const PartTetrahedralization& tetra, SampleStore& samples,
                       PartSurfaceMesh& mesh);

} // namespace vm
