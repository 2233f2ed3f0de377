// The camera views of a texturing run: per camera of the run's camera set
// a raster view of its ideal (undistorted) pinhole view, through which
// boxes are projected, and a window record with its image size, window
// matrix and intrinsics, from which the lens-window projector of the
// set's camera model finds the rectangle of the real photograph. On them
// sit the per-camera footprints of a box and the two widenings by the
// pixel margin: of the footprints and of the box itself.
//
// Built by one thread; read-only afterwards, so footprints may be asked
// for from several threads.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/growable_array.h"
#include "applications/mesh/blocks/block_description.h"
#include "applications/mvs/colour/image_depth_ranges.h"
#include "applications/texturing/atlas/lens_window_projector.h"

#include <cstdint>

namespace vm {

// The limits of one planning run.
struct TextureBlockParams {
    // Split while the summed footprint pixels times bytesPerPixel exceed it.
    std::uint64_t maxFootprintBytes;
    // Split while one footprint side, margin included, exceeds it.
    std::uint32_t maxFootprintSide;
    // The mesh bytes one block should hold (sets the triangle limit).
    std::uint64_t targetBlockBytes;
    std::uint32_t maxBlockTriangles;
    std::uint64_t bytesPerPixel;
    std::uint64_t reserved64;
    // Pixels added on every side of a footprint.
    std::uint32_t pixelMargin;
    // 1: only the mesh's own triangles are planned; else all of them.
    std::uint8_t shareMeshAccess;
    // Split while the texture area of the block's surface exceeds it.
    double maxBlockTexelArea;
    // Planning that would make more blocks, or more than 8 x maxBlocks kd
    // nodes, stops with E_OUTOFMEMORY: limits that no box can meet (a
    // margin wider than the side limit, a camera right at the surface)
    // would otherwise grow the tree without bound.
    std::uint32_t maxBlocks;
};

// The values of the model import path.
TextureBlockParams importTextureBlockParams();

// What the lens-window projector reads of one camera.
struct CameraWindowRecord {
    std::uint32_t width;
    std::uint32_t height;
    double matrix[9]; // camera ray to ideal-view pixels, by rows
    CameraIntrinsics intrinsics; // in pixels of the image
};

// A per-camera array of raster states, resized as a whole.
class RasterStateArray {
public:
    RasterStateArray() = default;
    RasterStateArray(const RasterStateArray&) = delete;
    RasterStateArray& operator=(const RasterStateArray&) = delete;
    ~RasterStateArray() { free(); }
    // Frees the old states (last first), then makes `count` empty ones.
    // E_INVALIDARG for a count whose byte size passes 2^63 - 1 (nothing
    // changed); E_OUTOFMEMORY leaves the array empty.
    HRESULT resize(std::uint64_t count);
    void free();
    std::uint64_t size() const { return count_; }
    CameraRasterState& operator[](std::uint64_t i) { return states_[i]; }
    const CameraRasterState& operator[](std::uint64_t i) const { return states_[i]; }

private:
    CameraRasterState* states_ = nullptr;
    std::uint64_t count_ = 0;
};

struct CameraViewSet {
    TextureBlockParams params{};
    Holder<IImageDepthRanges> cameras;
    RasterStateArray states;
    CountedBuffer<CameraWindowRecord> windows;
    Holder<ILensWindowProjector> projector;
};

// The clip vector of a camera point c: (K c - (0, 0, near), c.z); the view
// matrix takes a world point p to (R p + t, 1). Both for row vectors.
void buildCameraMatrices(const CameraDescription& camera, float nearDepth, Matrix4f& view, Matrix4f& projection);

// Takes the camera set, creates the projector of its model code (a code
// without one gives E_INVALIDARG), sizes the per-camera arrays and fills
// one raster state and window record per camera. A camera marked not for
// texturing, or whose view volume cannot be computed, is kept disabled.
// The camera set's failures unchanged, E_OUTOFMEMORY.
HRESULT prepareCameraViews(CameraViewSet& set, const TextureBlockParams& params, IImageDepthRanges* cameras);

// One camera's footprint of the box: false when the camera is disabled,
// does not see the box, or sees less than 100 square pixels of it.
bool computeCameraFootprint(const CameraViewSet& set, std::uint32_t camera, const Box& box,
                            ImageWindowRecord* footprint);

// Appends the footprints of the box for the listed cameras, in list order.
// E_OUTOFMEMORY.
HRESULT collectCameraFootprints(const CameraViewSet& set, std::uint64_t count, const std::uint32_t* cameras,
                                const Box& box, GrowableArray<ImageWindowRecord>& out);

// Widens every footprint whose camera still sees the box: minimum
// min(old - margin, new), maximum max(old + margin, new), on x and y of
// both rectangles.
void growCameraFootprints(const CameraViewSet& set, std::uint32_t margin, std::uint64_t count,
                          ImageWindowRecord* footprints, const Box& box);

// The box widened along its diagonal's unit vector by the mean over the
// footprints of margin x scale (fourth lanes 1); the box itself without
// footprints. A zero diagonal leaves it; an infinite one gives NaN.
Box expandBoxByPixelMargin(std::uint32_t margin, const Box& box, std::uint64_t count,
                           const ImageWindowRecord* footprints);

} // namespace vm
