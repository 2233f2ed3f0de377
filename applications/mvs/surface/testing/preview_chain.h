// Test support: the preview chain of the part geometry over one sample set,
// from the samples to the repaired surface, without smoothing: the samples
// inside the clip box into a fresh point set, the widened box Q, the base
// lattice over Q, one block pass and the merge (both boxes Q), then the
// surface stages with a sample set and a camera source. Call under
// RoundDownScope.
#pragma once

#include "applications/core/math/matrix.h"
#include "applications/mvs/surface/part_surface_stages.h"
#include "applications/mvs/tetra/block_tetrahedra.h"
#include "applications/mvs/tetra/part_geometry_context.h"
#include "applications/mvs/tetra/part_tetrahedralization.h"
#include "applications/mvs/tetra/point_set_assembly.h"

namespace vm::testing {

struct PreviewChain {
    PartGeometryContext part;
    BlockGrid grid;
    PartTetrahedralization tetra;
    PartSurfaceState surface;
    // Stops before a stage runs when set (0: run everything).
    std::uint32_t stopBefore = 0;
};

// Up to the block merge. The clip box is (-1e38, 1e38) on every axis.
inline HRESULT tetrahedralizeSampleSet(PreviewChain& chain, ISampleSet* samples, Vector4f* outO, Vector4f* outC)
{
    Vector4f grid[2];
    VM_RETURN_IF_FAILED(samples->getGrid(grid, nullptr));
    const Vector4f O = grid[0], C = grid[1];
    const Vector4f* points = nullptr;
    const float* radii = nullptr;
    std::uint64_t n = 0;
    VM_RETURN_IF_FAILED(samples->getPointsAndRadii(&points, &radii, &n));
    const Vector4f clipMin{-1e38f, -1e38f, -1e38f, 0.0f}, clipMax{1e38f, 1e38f, 1e38f, 0.0f};
    VM_RETURN_IF_FAILED(chain.part.pointHash.init(n / 4));
    SampleRecord* list = nullptr;
    Vector4f q[2];
    VM_RETURN_IF_FAILED(addChunkSamples(chain.part, clipMin, clipMax, 0, n, points, radii, &list, &q[0], &q[1]));
    previewSampleBox(O, C, clipMin, clipMax, q);
    VM_RETURN_IF_FAILED(prepareBlockThreadStates(chain.grid, nullptr));
    VM_RETURN_IF_FAILED(layBaseLattice(chain.grid, O, C, q[0], q[1], q[0], q[1], chain.part.samples));
    VM_RETURN_IF_FAILED(buildBlockGrid(chain.grid, O, C, q[0], q[1]));
    VM_RETURN_IF_FAILED(runBlockPass(chain.grid, list));
    VM_RETURN_IF_FAILED(mergeBlockTetrahedra(chain.tetra, chain.grid, q[0], q[1], q[0], q[1]));
    *outO = O;
    *outC = C;
    return S_OK;
}

inline HRESULT runPreviewChain(PreviewChain& chain, ISampleSet* samples, IDepthSampleSource* cameras,
                               const MvsGeometryParams& params, IProgressReportCallback* progress)
{
    Vector4f O{}, C{};
    VM_RETURN_IF_FAILED(tetrahedralizeSampleSet(chain, samples, &O, &C));
    preparePartSurfaceState(chain.surface, chain.part, chain.tetra, samples, cameras, params, O, C, progress, true);
    return runPartSurfaceStages(chain.surface);
}

} // namespace vm::testing
