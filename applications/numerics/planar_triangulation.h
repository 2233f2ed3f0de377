// The Delaunay triangulation of a set of points in the plane. The depth-map
// stage turns the tie points seen in an image (position, depth, index) into
// triangles whose corners carry known depths.
//
// The points are inserted in ascending y (ties by x) inside an enclosing
// triangle of three artificial vertices (index -1); triangles whose
// circumcircle lies wholly above the sweep position are set aside, so the
// work per point stays small for spread-out inputs. Triangles touching an
// artificial vertex are reported too; callers skip them by their index.
//
// Threads: one object serves one thread at a time.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstddef>
#include <cstdint>

namespace vm {

// A vertex record: the position, two values carried unchanged, two link
// fields the triangulation may overwrite, and the caller's index at byte
// 32 (-1 for the artificial vertices).
struct PlanarVertex {
    float x;
    float y;
    float carried[2];
    void* binLink;
    void* frontLink;
    std::int32_t index;
    std::uint8_t padding[12];
};
static_assert(sizeof(PlanarVertex) == 48);
static_assert(offsetof(PlanarVertex, index) == 32);

struct ITriangulator2D : IUnknown {
    static constexpr IID IID_ = makeGuid("C38B31D3-B10B-467D-B9D3-32E8D9216919");

    // Triangulates `count` records in place: the array is sorted by y, then
    // x, and its link fields overwritten. E_INVALIDARG for a null array or
    // a coordinate that is not finite or beyond 1e30 in size;
    // S_FALSE with no triangles for fewer than three records or input
    // without area (all on one horizontal or vertical line); E_NOTIMPL
    // when constrained edges are asked for; E_OUTOFMEMORY, after which the
    // triangle list is empty. A record repeated at the same position is
    // part of no triangle. Earlier results are discarded.
    virtual HRESULT triangulate(PlanarVertex* vertices, std::uint32_t count, const std::uint32_t* constraints,
                                std::uint32_t constraintCount) = 0;
    // Triangles of the last run, those touching an artificial vertex
    // included.
    virtual std::uint32_t getTriangleCount() = 0;
    // Three vertex pointers per triangle (into the caller's array or the
    // object's artificial vertices), counter-clockwise in a y-up frame.
    // E_POINTER for a null output, E_INVALIDARG when `capacity` (in
    // triangles) is below the count.
    virtual HRESULT getTriangles(const PlanarVertex** out, std::uint32_t capacity) = 0;
    // Vertices added by constrained edges: none.
    virtual std::uint32_t getAddedVertexCount() = 0;
    virtual HRESULT getAddedVertices(PlanarVertex* out, std::uint32_t capacity) = 0;
};

HRESULT createTriangulator2D(ITriangulator2D** out);

} // namespace vm
