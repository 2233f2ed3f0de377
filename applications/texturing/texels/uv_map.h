// The texture-coordinate layer of a mesh as the unwrap and texturing code
// passes it around: UV points (u, v floats) and UV triangles (three u32
// indices into the points each). UV triangle t belongs to mesh triangle t;
// UV points are separate from mesh vertices, so a vertex on a chart seam
// has one UV point per chart. The integer part of a UV picks an atlas page,
// the fractional part is the place inside it.
//
// The map writes one stream block, never read back: the tag 'H' 'N' 'U' 0,
// u32 version 2, u64 point count and the points, u64 triangle count and
// the triangles, little-endian, in writes of at most 65,536 elements.
#pragma once

#include "applications/core/base/object_model.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

struct UvPoint {
    float u;
    float v;
};
static_assert(sizeof(UvPoint) == 8);

struct UvTriangle {
    std::uint32_t index[3];
};
static_assert(sizeof(UvTriangle) == 12);

inline constexpr std::uint32_t kUvMapBlockTag = 0x00554E48u; // bytes 'H' 'N' 'U' 0
inline constexpr std::uint32_t kUvMapBlockVersion = 2;
inline constexpr std::uint32_t kUvMapWriteElements = 65536;

struct IUvMap : IUnknown {
    static constexpr IID IID_ = makeGuid("8CA210E4-1305-4172-86EE-4B696E1E66B1");

    // 8 x points + 12 x triangles.
    virtual std::uint64_t GetByteSize() = 0;
    // The low 32 bits of the counts; the arrays are the map's, writable by
    // the map's creator until it shares the map.
    virtual HRESULT GetUvPoints(std::uint32_t* count, UvPoint** points) = 0;
    virtual HRESULT GetUvTriangles(std::uint32_t* count, UvTriangle** triangles) = 0;
    // The stream block; the first failing write's code, E_FAIL for a short
    // write.
    virtual HRESULT WriteUvMap(ISequentialStream* stream) = 0;
    virtual void Reserved() = 0;
};

// A map with room for the given counts, contents undefined. E_INVALIDARG
// when a byte size overflows.
HRESULT createUvMap(IUvMap** out, std::uint64_t pointCount, std::uint64_t triangleCount);

// The chart-layout factories, filled by the unwrap charts
// (texturing/charts): the sub-map of a triangle block (an ITwoArrayRecord,
// see extractLabelSubMap), the atlas map of a part's texture coordinates
// (an IPartTextureMap) over chartCount pages, and the cube-projection map
// of a part mesh with four parameters: maxChartWidth, maxChartHeight,
// smallIslandArea and islandTriangleLimit. E_INVALIDARG for missing inputs
// or a page count of 0, E_POINTER for a null out pointer.
HRESULT createUvMapSubset(IUvMap** out, IUvMap* source, IUnknown* triangleList);
HRESULT createLabelMap(IUvMap** out, std::uint32_t chartCount, IUnknown* mesh);
HRESULT createChartUvMap(IUvMap** out, IUnknown* mesh, const float* chartParameters);

} // namespace vm
