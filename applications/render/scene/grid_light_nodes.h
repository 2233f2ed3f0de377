// The ground grid and the directional lights: small nodes that carry a few
// parameters for the renderer and draw nothing themselves. Neither is hit
// by picks and both report the base bounds.
#pragma once

#include "applications/render/scene/scene_interfaces.h"

#include <cstdint>

namespace vm {

struct IGridGeometry : IUnknown {
    static constexpr IID IID_ = kGridNodeKind;
    // E_INVALIDARG (values kept) for a cell size that is not positive or
    // more than 100 cells from the origin to an edge; notifies a geometry
    // change.
    virtual HRESULT setGrid(float cellSize, std::uint32_t halfCount) = 0;
    virtual float getCellSize() = 0;
    // Cells from the origin to each edge: the renderer draws 2 x halfCount
    // + 1 lines each way.
    virtual std::uint32_t getHalfCount() = 0;
};

inline constexpr std::uint32_t kMaxGridHalfCount = 100;

// What a light is set from: a direction and a colour 0xAARRGGBB.
struct LightRecord {
    float direction[3];
    std::uint32_t colour;
};
static_assert(sizeof(LightRecord) == 16);

inline constexpr std::uint32_t kDirectionalLightType = 0;
// The stored data: the unit direction with w = 0, then red, green, blue
// and alpha as floats in [0, 1].
inline constexpr std::uint64_t kLightDataBytes = 32;

struct IDirectionalLightNode : IUnknown {
    static constexpr IID IID_ = kDirectionalLightKind;
    // Stores the type; a type other than directional answers E_NOTIMPL and
    // keeps the old data. A directional light stores the direction made
    // unit length (a zero vector stays zero, an infinite one becomes four
    // NaNs) and notifies a light change.
    virtual HRESULT setLight(std::uint32_t type, const LightRecord* record) = 0;
    // E_INVALIDARG for null outs, E_FAIL before the first light was set.
    virtual HRESULT getLightData(std::uint64_t* size, const float** data) = 0;
    virtual std::uint32_t getLightType() = 0;
};

// Cell size 1, 100 cells each way, named "grid".
HRESULT createGridNode(IGridGeometry** out);
// No name and no light data yet.
HRESULT createLightNode(IDirectionalLightNode** out);
HRESULT createNamedLightNode(const char16_t* name, IDirectionalLightNode** out);

} // namespace vm
