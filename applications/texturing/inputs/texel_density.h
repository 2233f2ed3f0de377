// The texel density of a model part in one camera: how many image pixels
// fall on one texel wherever the part is seen. Every triangle is clipped and
// projected with the software rasteriser (no pixel is written); each
// front-facing piece of its fan adds one to the bin of its linear ratio
// sqrt(image area) / sqrt(texel area): bins 0 to 4 for the ratio truncated,
// bin 5 for 5 or more. The texturing set-up chooses each camera's image
// downscale level from these counts.
//
// Runs in round toward +infinity for the whole call and puts the thread's
// mode back on every path; keeps all its state on the calling thread and
// writes only the caller's histogram.
#pragma once

#include "applications/core/raster/raster_view.h"
#include "applications/document/modelstore/part_texture_map.h"

#include <cstdint>

namespace vm {

struct RasterCamera {
    Matrix4f viewMatrix; // model to camera, row vectors
    Matrix4f projectionMatrix; // camera to clip; x/w and y/w are image pixels
    Vector4f clipMin;
    Vector4f clipMax;
    std::int32_t imageWidth;
    std::int32_t imageHeight;
    float depthNear; // the raster target's depth offset
    float depthFar; // and its largest depth
    std::uint8_t targetFlag;
};

struct TexelDensityHistogram {
    std::uint32_t bins[6];
};

// The part's triangles (mesh) with their texture triangles, triangle t of
// the map belonging to triangle t of the mesh; texel corners are
// (u s - 0.5, (1 - v) s - 0.5). Only pieces whose orientation
// (float) is negative count; pieces of texel root area at most 2^-23 are
// skipped. E_INVALIDARG for a side of 0, fewer texture triangles than mesh
// triangles, or an index past its array (nothing added); the map's
// failures unchanged.
HRESULT accumulateTexelDensityHistogram(const RasterCamera& camera, std::int32_t textureSide, const MeshRecord& mesh,
                                        IPartTextureMap* coordinates, TexelDensityHistogram& histogram);

} // namespace vm
