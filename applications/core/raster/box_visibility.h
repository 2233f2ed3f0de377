// Whether a box can be seen in a raster view, and where and how large it
// appears there. Both use the view volume's corners in world coordinates,
// the box's inward face planes and the rasteriser's clipper on the box's
// twelve triangles; neither scans a pixel.
#pragma once

#include "applications/core/raster/raster_view.h"

#include <cstdint>

// A view-volume corner cannot be brought back to world coordinates (a
// singular or degenerate view or projection).
inline constexpr HRESULT E_VIEW_CORNER_UNREACHABLE = makeHresult(0x86000008u);

namespace vm {

// Minimum and maximum point; the fourth lanes are carried, never tested.
struct Box {
    Vector4f min;
    Vector4f max;
};

// A kd-tree node; a negative child ~i names leaf i.
struct KdNode {
    std::uint32_t axis;
    float split;
    std::int32_t below;
    std::int32_t above;
};
static_assert(sizeof(KdNode) == 16);

// Screen-space rectangle: minimum and maximum screen vectors (x, y shifted
// by half a pixel, depth, w).
struct ScreenRect {
    Vector4f min;
    Vector4f max;
};

// The twelve triangles of a box whose corners 0-3 run around one face and
// 4-7 around the opposite one (corner 4 opposite 0, ...).
extern const std::uint32_t kBoxTriangles[36];

// The eight view-volume corners: first the four at clip z = 0, then the four
// at the far limit, each group (min x, min y), (max x, min y), (max x, max y),
// (min x, max y) of the clip box. E_VIEW_CORNER_UNREACHABLE when a corner's
// fourth component is below 1.1920929e-7 in magnitude or anything is not
// finite.
HRESULT computeViewVolumeCorners(const RasterView& view, Vector4f out[8]);

// Six face planes (a corner of the face and its unit normal, pointing into
// the box; a zero cross product gives a zero normal).
void computeBoxPlanes(const Vector4f corners[8], Vector4f points[6], Vector4f normals[6]);

// *visible = 1 when the box reaches into the view's clip box (guard band
// and depth range included) or contains a view-volume corner. The out byte
// is written only on success.
HRESULT testBoxInCameraView(const RasterView& view, const Vector4f corners[8], std::uint8_t* visible);

// What box projection reads of one camera.
struct CameraRasterState {
    RasterView view;
    Matrix4f viewProjection;
    Vector4f viewCorners[8];
    std::uint32_t boxTriangles[36];
    Holder<ITriangleSink> sink;
    float footprintScale = 0.0f; // world size of a pixel per unit of depth
    std::uint8_t cameraRecord[16] = {}; // byte 1 is the enabled flag
};

// Fills a state from a view, a footprint scale and the enabled byte (until
// the atlas's camera views fill it). E_VIEW_CORNER_UNREACHABLE for a view
// whose corners cannot be computed; E_OUTOFMEMORY.
HRESULT fillCameraRasterState(CameraRasterState& state, const RasterView& view, float footprintScale,
                              std::uint8_t enabled);

struct BoxMeshContext {
    Vector4f corners[8];
    MeshRecord mesh;
    Matrix4f matrix;
};

// Corners 0 (x0,y0,z0), 1 (x1,y0,z0), 2 (x1,y1,z0), 3 (x0,y1,z0), 4-7 the same
// at z1, fourth lanes 1.
void buildBoxMeshContext(BoxMeshContext& context, const Matrix4f& matrix, const Box& box,
                         const std::uint32_t* triangles);

// Counts the view corners inside the box (none for a box flat on an axis);
// far corners inside raise the footprint and widen the rectangle.
void countViewCornersInBox(const CameraRasterState& state, const BoxMeshContext& context, std::uint32_t* count,
                           const Box& box, float* footprint, ScreenRect* rect);

// Always S_OK. A box that holds the whole view volume gives the whole clip
// box; one that holds two or more view corners without a face reaching into
// the view gives the whole clip box and the far footprint.
HRESULT projectBoxToCamera(const CameraRasterState& state, const Box& box, std::uint8_t* visible,
                           float* footprint, ScreenRect* rect);

} // namespace vm
