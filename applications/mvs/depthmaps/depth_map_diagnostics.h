// The diagnostic results of a finished depth map, emitted through the
// progress sink's intermediate-result report when the settings ask for
// them: five colour images of the samples, the distances between the
// image's tie points and the depth surface, and a triangle mesh of the
// depth map. The records live on the caller's stack for the duration of the
// report; nothing is emitted without a sink.
#pragma once

#include "applications/core/base/string_object.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/image/image_source.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/mvs/depthmaps/depth_kernel_records.h"
#include "applications/mvs/depthmaps/mvs_camera.h"
#include "applications/mvs/depthmaps/tie_point_depth.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kDepthSimImagesResult = 0x20000004u;
inline constexpr std::uint32_t kDepthMapMeshResult = 0x20000007u;
inline constexpr std::uint32_t kTiePointDistancesResult = 0x20000012u;
inline constexpr char16_t kDepthSimResultName[] = u"OVDepthSimMap";
inline constexpr char16_t kTiePointDistancesName[] = u"DistancesToTiePoints";
// Tie points farther from the surface than this many pixels are left out.
inline constexpr float kTiePointDistanceLimit = 50.0f;
// A mesh edge spans at most this many pixel footprints in depth.
inline constexpr float kMeshFootprints = 20.0f;

struct CountedItems {
    std::uint64_t capacity;
    std::uint64_t count;
    const void* items;
};

struct DepthSimIntermediate {
    std::uint32_t reserved;
    std::uint64_t itemIndex;
    IString* name;
    IRasterImage* depth;
    IRasterImage* cost;
    IRasterImage* texture;
    IRasterImage* spread;
    IRasterImage* support;
    CountedItems unused[2];
};

struct TiePointDistance {
    float x;
    float y;
    float distance;
    float zero;
};
static_assert(sizeof(TiePointDistance) == 16);

struct TiePointDistances {
    IString* name;
    std::uint32_t itemIndex;
    CountedItems items; // TiePointDistance
    float minimum;
    float mean;
    float limit;
    float median;
    std::uint32_t width;
};

struct MeshVertex {
    float x, y, z;
};
struct MeshTriangle {
    std::uint32_t a, b, c;
};

struct DepthMapMesh {
    IString* name;
    std::uint32_t itemIndex;
    CountedItems vertices;  // MeshVertex
    CountedItems triangles; // MeshTriangle
};

// RGBA8 images of the samples (width x height): depth between the 5th and
// 95th percentile of the valid depths (depth > 0, cost code < 128; the
// minimum and maximum from 0 with 100 or fewer), cost 0..255, texture 0..50
// (white from 50), support 0..32 and spread 0..6.
HRESULT makeDepthSimImages(const DepthSample* samples, std::uint32_t width, std::uint32_t height,
                           IRasterImage** depth, IRasterImage** cost, IRasterImage** texture,
                           IRasterImage** support, IRasterImage** spread);

// Ascending by the third float.
void heapSortByThird(TiePointDistance* items, std::uint64_t count);

// The five images as kDepthSimImagesResult.
HRESULT reportDepthSimImages(std::uint64_t itemIndex, const DepthSample* samples, std::uint32_t width,
                             std::uint32_t height, IProgressReportCallback* progress);

// The distances, in pixels at the surface's depth, between the tie points
// of the depth camera's image (its last observation record) and the
// surface of `samples` (the depth camera's window). E_FAIL without a record
// for the image; the source's failures unchanged.
HRESULT collectTiePointDistances(const MvsCamera& depthCamera, IPointCameraLists* tiePoints, const DepthSample* samples,
                                 GrowableArray<TiePointDistance>& items, float* minimum, float* mean, float* median);
HRESULT reportTiePointDistances(const MvsCamera& depthCamera, std::uint32_t itemIndex, IPointCameraLists* tiePoints,
                                const DepthSample* samples, IProgressReportCallback* progress);

// The mesh of the depth camera's window: per 2 x 2 cell the triangles whose
// corners have depths within 20 footprints of the cell's top-left corner.
HRESULT buildDepthMapMesh(const MvsCamera& depthCamera, const DepthSample* samples,
                          GrowableArray<MeshVertex>& vertices, GrowableArray<MeshTriangle>& triangles);
HRESULT reportDepthMapMesh(const MvsCamera& depthCamera, std::uint32_t itemIndex, const DepthSample* samples,
                           IProgressReportCallback* progress);

} // namespace vm
