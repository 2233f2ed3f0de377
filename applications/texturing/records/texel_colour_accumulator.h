// The colour-cluster accumulator of the two-pass texturing mode's first
// pass: per texel point of a texture block it collects YCbCr samples from
// every camera window that sees the point and groups them into colour
// clusters; the reduction keeps the K clusters with the most samples as
// mean colours with their sample counts.
//
// A sample passes, in this order of meaning: a point in front of the camera
// (P.z > 0), a facing test (cosine to the camera at least 0.2588; a NaN
// product does not reject), the depth rectangle (always), the colour window
// (pixel trunc(x' + 0.5), so -0.9 gives column 0), full opacity (alpha 255)
// and, with depth cells, the depth test |w - d| < 10 e w / K[0][0]. Colour
// pixel centres are at whole coordinates of the camera's K; no half-pixel
// conversion is made.
//
// A sample joins the cluster whose reference colour is nearest within a
// squared distance below 1225 (the lower label on ties) and moves that
// reference a twentieth of the difference toward itself, truncated toward
// zero; otherwise it starts a cluster. A point stores at most 100 samples:
// later ones are dropped and start no cluster.
//
// Threads: calls on one accumulator must not overlap; distinct accumulators
// are independent. The texel points and the camera table are borrowed and
// must outlive the accumulator.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/imaging/lens/camera_intrinsics.h"
#include "applications/texturing/inputs/depth_source.h"
#include "applications/texturing/inputs/texturing_pass_context.h"
#include "applications/texturing/texels/texel_rasterisers.h"
#include "applications/texturing/tilecache/block_cache.h"

#include <cstdint>

namespace vm {

// A texel's surface point relative to the model origin and its packed
// normal (x in bits 16-23, y in 8-15, z in 0-7, each byte * 2/255 - 1).
using TexelPoint = SurfaceTexel;

struct ColourCluster {
    float y;
    float cb;
    float cr;
    float count;
};
static_assert(sizeof(ColourCluster) == 16);

inline constexpr std::uint32_t kMaxColourClusters = 10;
inline constexpr std::uint32_t kMaxStoredSamples = 100;
// What getDataSize counts for one point's sample store.
inline constexpr std::uint64_t kSampleStoreDataSize = 402;

struct ITexelColourAccumulator : IUnknown {
    static constexpr IID IID_ = makeGuid("0466E713-C003-4F8D-A99D-C904E29B7348");

    // 402 per sample store plus 16 per output record.
    virtual std::uint64_t getDataSize() = 0;
    // One camera's windows: the colour window's pixels (B, G, R, A, rows of
    // x1 - x0 + 1) and the depth window in depth cells (image pixels over
    // depthDownscale), its cells optional. E_INVALIDARG for a non-zero mode,
    // a camera index past the table or a zero downscale, E_POINTER for a
    // missing rectangle or colour pixels; nothing changes then. Every other
    // condition only rejects samples.
    virtual HRESULT addCameraSamples(const double origin[3], std::int32_t mode, std::uint32_t cameraIndex,
                                     const PixelRect* colourRect, const std::uint8_t* colourPixels,
                                     std::uint32_t depthDownscale, const PixelRect* depthRect,
                                     const DepthGridCell* depthCells) = 0;
    // Fills K records a point (point-major) from the stores, which stay as
    // they are: the clusters with the most samples, then all-zero records.
    virtual HRESULT reduceColourClusters() = 0;
    // point count x K records of the last reduction.
    virtual HRESULT getClusterColours(std::uint32_t* count, const ColourCluster** records) = 0;
};

// The accumulator of the camera-model instance of `code`. E_NOTIMPL for
// K above 10, E_INVALIDARG for a code no pass serves, null points or
// cameras with a non-zero count, or point count x K of 2^32 or more;
// E_POINTER for a null out; E_OUTOFMEMORY.
HRESULT createTexelColourAccumulator(ITexelColourAccumulator** out, CameraModelCode code, std::uint32_t k,
                                     std::uint32_t cameraCount, const TexturingCamera* cameras,
                                     std::uint32_t pointCount, const TexelPoint* points);

// The bilinear depth of a grid of width x height cells (row-major) at
// (x, y): a copy of the cell at the clamped floor position whose depth is
// interpolated, extrapolating linearly past the border cells. A grid of one
// row or column uses that row or column for both neighbours; an empty grid
// gives a NaN depth. A NaN coordinate gives a NaN depth.
void sampleDepthGridBilinear(float x, float y, std::int32_t width, std::int32_t height, const DepthGridCell* cells,
                             DepthGridCell* result);

// One colour of the clusters: label and sample count.
struct ClusterCount {
    std::uint8_t label;
    std::uint8_t count;
};

// Leaves the k pairs with the largest counts in the first k of the n pairs
// (a median-of-three selection; among equal counts every second one met
// goes to the upper side).
void selectTopClusters(std::uint32_t k, ClusterCount* pairs, std::uint32_t n);

} // namespace vm
