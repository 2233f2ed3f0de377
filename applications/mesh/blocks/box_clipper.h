// Classifying a mesh triangle against an axis-aligned box and clipping it
// to the box. Classification is half-open (min <= v < max on x, y and z);
// clipping is closed, so a corner exactly on a plane stays in the polygon
// and never makes an intersection. Every polygon vertex says where it
// comes from: a corner of the triangle, or the clip plane that made it and
// the triangle edges it lies on, with its weights (s, t) in the triangle.
//
// Clip planes 0 to 5 keep x <= max.x, y <= max.y, z <= max.z, x >= min.x,
// y >= min.y, z >= min.z; the straddle mask uses the same bits.
//
// A clipper is a plain record over the caller's arrays; one per thread.
#pragma once

#include "applications/document/modelstore/model_store_types.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kNoCorner = 0xFFFFFFFFu;
inline constexpr int kMaxPolygonVertices = 9; // 3 corners + 6 planes

struct PolygonVertex {
    Float4 position;
    // (s, t, 0, 0): the point is V0 + s (V1 - V0) + t (V2 - V0).
    float weights[4];
    // 0, 1 or 2 for a corner of the triangle, kNoCorner for a clip point.
    std::uint32_t corner;
    // 0 for a corner, clip plane + 1 for a clip point.
    std::uint32_t plane;
    // Bit k: the point lies on edge k (0 = V0-V1, 1 = V1-V2, 2 = V2-V0).
    std::uint8_t edgeMask;
};

struct BoxClipper {
    const Float4* positions = nullptr;
    const std::uint32_t* faces = nullptr; // three vertex indices a face
    PolygonVertex polygon[2][kMaxPolygonVertices];
    float boxMin[4] = {};
    float boxMax[4] = {};
};

// Writes the face's corners into `polygon` (callers pass clipper.polygon[0])
// and says which planes the triangle crosses (`straddleMask`), whether a
// corner lies inside and whether all do. False when every corner lies
// beyond one face of the box.
bool classifyTriangleInBox(BoxClipper& clipper, std::uint32_t face, PolygonVertex* polygon, std::uint32_t* straddleMask,
                           bool* anyInside, bool* allInside);

// Clips clipper.polygon[0] against the planes of `planeMask`, in plane
// order; *polygon receives the buffer holding the result and
// *triangleCount its vertex count minus 2 (0 or less: nothing is left).
void clipTriangleToBox(BoxClipper& clipper, std::uint32_t planeMask, PolygonVertex** polygon,
                       std::int32_t* triangleCount);

} // namespace vm
