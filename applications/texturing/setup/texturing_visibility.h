// The visibility of a model in the cameras of a texturing run. The object
// keeps one depth camera per camera of the run's camera set (the camera at
// its read level divided by the depth step, as the colouring engine sets
// its cameras up) and draws depth images of the whole model with the
// engine's z-buffer drawing. It serves two requests: the depth image of
// one camera (to the depth cache, through the depth source), and the best
// cameras of every vertex of a mesh.
//
// Vertex lists: the usable cameras (valid depth range) go in order into
// batches that take cameras while their summed depth-image cost (w x h x
// 12 bytes, in MiB) is below L = physical MiB x 0.75 x 0.5, so a batch
// holds at least one. Each batch's depth images are drawn, then every
// camera of it is offered to every vertex: a vertex counts as seen when it
// projects strictly inside the camera's depth image (the camera the image
// was drawn with, at the image's own size) and its depth agrees with the
// image's within 10 w / f; its score is (f / w)^2 times the cosine
// between its normal and the direction to the camera.
//
// Depth images keep the engine's marks: undrawn pixels at depth -1 and,
// with the mask pass, the quality bytes of every pixel.
//
// Threads: requests run on the calling thread, one at a time; images of a
// batch are drawn in a loop on the team and the vertex test is a loop
// over the vertices in which each vertex's list is written by its own
// iteration.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mvs/colour/colouring_params.h"
#include "applications/mvs/colour/image_depth_ranges.h"
#include "applications/mvs/colour/vertex_colour_accumulation.h"
#include "applications/mvs/depthmaps/mvs_camera.h"
#include "applications/mvs/depthmaps/point_visibility_lists.h"
#include "applications/texturing/inputs/depth_source.h"
#include "applications/texturing/inputs/vertex_view_lists.h"

#include <cstdint>
#include <vector>

namespace vm {

inline constexpr std::uint32_t kTexturingVisibilityPrepareStage = 0x3601;
inline constexpr std::uint32_t kTexturingVisibilityComputeStage = 0x3602;
inline constexpr std::uint32_t kTexturingVisibilityBatchStage = 0x3603;

// w x h x 12 bytes in MiB.
double depthImageCostMiB(std::uint32_t width, std::uint32_t height);
// Physical MiB x 0.75 x 0.5.
double visibilityBatchLimitMiB(std::uint64_t physicalBytes);
// ends[k] is one past the last camera of batch k: a batch takes the next
// camera while the sum of the costs before it is below the limit.
void splitVisibilityBatches(const double* costs, std::uint32_t count, double limitMiB,
                            std::vector<std::uint32_t>& ends);

// The best cameras of every vertex of one mesh, with the positions and
// normals the lists point at.
struct VertexVisibility {
    std::vector<Float4> positions;
    std::vector<Float4> normals;
    VertexCameraLists lists;
    std::uint32_t vertexCount = 0;
    std::uint32_t batchCount = 0;
};

struct ITexturingVisibility : IDepthGridSet {
    static constexpr IID IID_ = makeGuid("8D6C2B4E-7A13-4F95-B2E0-3C9A5D17E468");
    // E_INVALIDARG for K = 0 (a list of no slots has nowhere to keep a
    // camera) or a null mesh; E_POINTER for a null out.
    virtual HRESULT computeVertexVisibility(IPartMesh* mesh, std::uint32_t maxCameras,
                                            IProgressReportCallback* progress, VertexVisibility* out) = 0;
    // The depth camera of camera i, E_INVALIDARG past the cameras.
    virtual HRESULT depthCamera(std::uint32_t camera, const MvsCamera** out) = 0;
    virtual std::uint32_t cameraCount() = 0;
};

// Sets up the depth cameras of `cameras` (the run's levelled camera set)
// at the settings' visibility downscale (the depth step) under stages
// 0x3601 and 0x3602, and records the elapsed seconds as the model's
// visibility duration when they exceed the one recorded. When the
// settings keep the mask pass (no kColouringSkipMasks) and the levelled
// images and the tie points are given, every depth image also carries the
// engine's quality bytes (photo-consistency, depth discontinuity, focus)
// from the mask pass over a camera work list of the depth cameras.
// E_POINTER, E_INVALIDARG for a null model or camera set or a depth step
// below 1; the camera set's and the work list's failures unchanged.
HRESULT createTexturingVisibility(ITexturingVisibility** out, const ColouringParams& settings, IReconstruction* model,
                                  IImageDepthRanges* cameras, IProgressReportCallback* progress,
                                  ICameraImageProvider* images = nullptr, IPointCameraLists* tiePoints = nullptr);

// Offers one camera's depth image to every vertex of `visibility`: the
// projection is the depth camera's in the mesh frame at `origin`, the
// image size the depth image's.
void offerDepthImageToVertices(VertexVisibility& visibility, const MvsCamera& camera, const double origin[3],
                               std::uint32_t identifier, const VisibilityRecord* image);

} // namespace vm
