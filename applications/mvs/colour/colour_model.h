// Vertex colouring of a calculated model: every vertex of every part gets a
// colour from the photographs. Parts are loaded in batches within a memory
// budget; the camera tiles that see a batch are loaded in chunks within a
// second budget; every tile adds its weighted colours into the batch's
// accumulators; each part is then finished (bands combined, unseen
// vertices filled in, normalised) into a new colour entry, and the new
// entries replace the old ones only when every part succeeded.
//
// Two modes: preview colouring lets every camera colour the vertices that
// the part mesh's camera lists give for it; full colouring lets every tile
// colour the vertices that its visibility raster shows it sees.
//
// Threads: one colouring runs on the caller's thread, which hands work to
// colouringThreadCount() workers: tile images are loaded by a worker pool
// within a memory budget; parts are loaded, finished and stored by OpenMP
// loops over the batch (dynamic schedule) and accumulated by static loops
// over spans of vertices, each vertex written by one worker, so the
// colours do not depend on the worker count.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/geometry/mesh_adjacency.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/imaging/camera/camera_image_provider.h"
#include "applications/mvs/colour/colouring_params.h"
#include "applications/mvs/colour/image_depth_ranges.h"
#include "applications/mvs/colour/vertex_colour_accumulation.h"

#include <cstdint>

namespace vm {

// Stage codes of the colouring.
inline constexpr std::uint32_t kColouringStage = 0x2034;
inline constexpr std::uint32_t kVisibilitySetUpStage = 0x3601;
inline constexpr std::uint32_t kVisibilityMapsStage = 0x3602;
inline constexpr std::uint32_t kColourBatchesStage = 0x3700;
inline constexpr std::uint32_t kColourBatchStage = 0x3701;

// Durations of the calculation record written here (doubles, seconds).
inline constexpr int kVisibilityDurationSlot = 6;
inline constexpr int kColouringDurationSlot = 7;

// One part of the current batch.
struct PartColourItem {
    CountedBuffer<Float4> accumulatorA;
    CountedBuffer<Float4> accumulatorB;
    CountedBuffer<Float4> positions;
    CountedBuffer<Float4> normals;
    CountedBuffer<MeshTriangle> triangles;
    // Preview: per camera (offset, count) into cameraVertices.
    AdjacencyTable cameraVertexLists;
    double origin[3] = {0, 0, 0};
    std::uint32_t partIndex = 0;
    std::uint64_t vertexCount = 0;
    // Preview: no camera's list names a vertex twice, so a list's vertices
    // can be shared out among workers.
    bool uniqueCameraLists = false;
};

// Per camera below `cameraCount`, (offset, count) into one list of the
// vertices the mesh's camera lists name for it, a camera's lists kept in
// their order. Lists of other cameras are left out. E_INVALIDARG for a list
// outside the mesh's index list; E_OUTOFMEMORY.
HRESULT buildCameraVertexLists(IPartMesh* mesh, std::uint32_t cameraCount, AdjacencyTable& out);

// Loads the part's mesh (with its camera lists in preview), its positions,
// triangles and unit vertex normals, zeroed accumulators and the origin.
// Seam-only vertices (past the interior and boundary ranges) are dropped
// from the camera lists: the part that owns them colours them.
// E_INVALIDARG for a triangle or a camera list naming a vertex the mesh
// does not have.
HRESULT fillPartColourItem(PartColourItem& item, bool preview, std::uint32_t partIndex, IReconstruction* model,
                           std::uint32_t cameraCount);

// The visibility side of full colouring.
struct ColourVisibility {
    virtual ~ColourVisibility() = default;
    // The tiles (copies, in order) that see a part of the batch.
    virtual HRESULT selectTiles(const std::uint32_t* batch, std::uint32_t batchCount, const MvsCameraArray& tiles,
                                MvsCameraArray* out) = 0;
    // One raster of width x height records per listed tile.
    virtual HRESULT rasters(const MvsCameraArray& tiles, const std::uint32_t* chunk, std::uint32_t count,
                            CountedBuffer<VisibilityRecord>* out) = 0;
};

// One tile's RGBA8 pixels (R in the low byte) from the provider's image of
// its camera at the tile's full image size. Pixels of the provider's BGRA
// images are put in that order.
HRESULT loadTileImage(ICameraImageProvider* provider, const MvsCamera& tile, IRasterImage** out);

// A colouring pass over `model`; `visibility` null means preview
// colouring, which the parameters must ask for (E_NOTIMPL otherwise, also
// for full colouring without visibility). The physical memory decides the
// budgets.
HRESULT runColouringPass(const ColouringParams& params, ColourVisibility* visibility,
                         ICameraImageProvider* imageProvider, IImageDepthRanges* depthRanges,
                         IPointListsView* tiePoints, IReconstruction* model, IProgressReportCallback* progress);

} // namespace vm
