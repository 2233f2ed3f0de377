// The per-vertex colour accumulation of vertex colouring: one camera tile
// projected over a part's vertices, each vertex adding its pixel's colour
// with a weight made of the view angle, the resolution, a radial falloff
// from the image centre and, with visibility maps, the depth test and the
// pixel's quality bytes. Then the finishing of a part: the two bands
// combined, unseen vertices filled in from their neighbours and the colours
// normalised.
//
// Threads: every call writes only the accumulators it is given; callers run
// different vertex ranges or parts on different threads.
#pragma once

#include "applications/core/geometry/mesh_adjacency.h"
#include "applications/core/math/camera_matrix_block.h"
#include "applications/document/modelstore/model_store_types.h"
#include "applications/mvs/colour/colouring_params.h"
#include "applications/mvs/depthmaps/mvs_camera.h"

#include <cstdint>

namespace vm {

// One pixel of a visibility map.
struct VisibilityRecord {
    float depth;
    std::uint8_t photoConsistency;
    std::uint8_t depthDiscontinuity;
    std::uint8_t focus;
    std::uint8_t reserved;
};
static_assert(sizeof(VisibilityRecord) == 8);

inline constexpr float kVisibilityFarDepth = 3.4028235e38f;
inline constexpr float kVisibilityDrawnLimit = 3.4028235e37f;
inline constexpr VisibilityRecord kInitialVisibilityRecord = {kVisibilityFarDepth, 255, 0, 0, 0};

// RGBA8 pixels, R in the low byte, rows without gaps.
struct Rgba8View {
    const std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct VisibilityView {
    const VisibilityRecord* records = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A tile camera re-expressed in a part's frame.
struct ColourCamera {
    CameraMatrixBlock matrices;
    float focal;
    std::int32_t width;      // tile pixels
    std::int32_t height;
    float left;              // tile origin in the whole image
    float top;
    float fullWidth;
    float fullHeight;
    float gain;              // the camera's colour weight
};

// The tile camera's matrices in a frame at `origin`: t gains R x origin
// (in double), then the matrices are derived.
HRESULT tileCameraBlock(const MvsCamera& tile, const double origin[3], CameraMatrixBlock& block);

// The matrices of tileCameraBlock and the tile's window and weight.
HRESULT setUpColourCamera(const MvsCamera& tile, const double origin[3], ColourCamera* out);

// The radial falloff at tile pixel (u, v): 1 at the image centre, at least
// 0.001 from the middle of an image side outwards.
float radialFalloff(const ColourCamera& camera, float u, float v);

// Sampled bilinearly with coordinates clamped to the image; four floats.
void sampleBilinearRgba8(const Rgba8View& image, float x, float y, float out[4]);

// Sampled bilinearly by cell: the cell trunc(x), trunc(y) clamped to
// [0, width - 2] and [0, height - 2], the weights x - trunc(x) and
// y - trunc(y) taken before the clamp: pixel (i, j) comes back exactly at
// (i, j) below the last column and row, and positions outside the image
// reuse the border cell with weights outside [0, 1]. An image one pixel
// wide or high uses that pixel for both neighbours of its axis; an empty
// image gives zeros.
void sampleBilinearRgba8ByCell(const Rgba8View& image, float x, float y, float out[4]);

// The photo-consistency threshold: 255, or for style 1 with a bias above 0
// trunc(min(255, bias x 255)).
std::uint32_t photoConsistencyThreshold(std::int32_t style, float bias);
// The photo-consistency weight; 1 for a bias at or below 0.
float photoConsistencyWeight(float bias, std::uint8_t pc);
float depthDiscontinuityWeight(std::uint8_t dd);

// A point under a camera block's projection (row vectors): the first two
// homogeneous image coordinates and the depth.
struct BlockProjection {
    float qx, qy, depth;
};
inline BlockProjection projectByBlock(const float* p, float x, float y, float z)
{
    return {x * p[0] + y * p[4] + z * p[8] + p[12], x * p[1] + y * p[5] + z * p[9] + p[13],
            x * p[3] + y * p[7] + z * p[11] + p[15]};
}

struct ColourTargets {
    Float4* accumulatorA;        // detail band (or the only one)
    Float4* accumulatorB;        // base band; unused in single-band mode
    const Float4* positions;
    const Float4* normals;
};

// Preview accumulation over the listed vertices (or all `vertexCount` when
// `vertices` is null). `base` is the half-size image in two-band mode.
void accumulateFromCameraList(const ColouringParams& params, const ColourCamera& camera, const Rgba8View& image,
                              const Rgba8View* base, const ColourTargets& targets, const std::uint32_t* vertices,
                              std::uint64_t vertexCount);

// Full accumulation over every vertex, with the tile's visibility raster.
void accumulateWithVisibility(const ColouringParams& params, const ColourCamera& camera, const Rgba8View& image,
                              const Rgba8View* base, const VisibilityView& visibility, const ColourTargets& targets,
                              std::uint64_t vertexCount);

// Two bands into accumulatorA: where the base band has weight, its mean
// plus the detail mean, clamped to 0..254 with w 1; elsewhere zero.
void combineColourBands(Float4* accumulatorA, const Float4* accumulatorB, std::uint64_t vertexCount);

// Uncoloured vertices (w <= 0) take the distance-weighted sum of their
// coloured neighbours, ring by ring, at most 100 rings.
HRESULT fillInVertexColours(Float4* accumulators, const Float4* positions, const AdjacencyTable& neighbours,
                            std::uint64_t vertexCount);

// The stored colours: accumulator / w clamped to 0..254 with w 1, or pure
// green (0, 255, 0, 1) for an uncoloured vertex.
void normaliseVertexColours(const Float4* accumulators, Float4* colours, std::uint64_t vertexCount);

} // namespace vm
