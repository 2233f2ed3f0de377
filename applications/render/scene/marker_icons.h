// The control-point marker icons the 2-D views and the 3-D scene share:
// four groups of five, drawn once into one atlas that both the views'
// cursors and the scene's marker sprites take their pixels from.
#pragma once

#include "platform/hresult.h"

#include <array>
#include <cstdint>

namespace vm {

// The control-point markers: four groups of five icons, each a 9 x 9 base
// marker (hot spot 4, 4) and four 13 x 13 states (hot spot 6, 6): hovered,
// selected, hovered and selected, and the fourth state. Pixels are
// 0xAARRGGBB, row by row.
inline constexpr std::uint32_t kMarkerGroups = 4;
inline constexpr std::uint32_t kMarkerStates = 5;
inline constexpr std::uint32_t kMarkerIconCount = kMarkerGroups * kMarkerStates;
inline constexpr std::uint32_t kMarkerMaxSide = 13;

struct MarkerBitmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t hotX = 0;
    std::uint32_t hotY = 0;
    std::array<std::uint32_t, kMarkerMaxSide * kMarkerMaxSide> pixels{};
    std::uint32_t at(std::uint32_t x, std::uint32_t y) const { return pixels[y * width + x]; }
};

// The marker colour (0xRRGGBB) of a group and state.
std::uint32_t markerColour(std::uint32_t group, std::uint32_t state);
// Icon `index` (group = index / 5, state = index % 5); E_INVALIDARG past 19.
HRESULT makeMarkerBitmap(std::uint32_t index, MarkerBitmap& out);

// The 128 x 128 atlas of the 20 icons, each top-left in its 16 x 16 cell at
// x = 16 (i mod 5), y = 16 (i div 5); the rest transparent (0). The 32-bit
// values are 0xAARRGGBB, so in memory on this machine the bytes are B, G, R,
// A.
inline constexpr std::uint32_t kMarkerAtlasSide = 128;
inline constexpr std::uint32_t kMarkerAtlasCell = 16;
struct MarkerAtlas {
    std::array<std::uint32_t, kMarkerAtlasSide * kMarkerAtlasSide> pixels{};
    std::uint32_t at(std::uint32_t x, std::uint32_t y) const { return pixels[y * kMarkerAtlasSide + x]; }
};
void buildMarkerAtlas(MarkerAtlas& out);

struct TextureRect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};
// The icon's texture coordinates in the atlas; E_INVALIDARG past 19.
HRESULT markerAtlasRect(std::uint32_t index, TextureRect& out);

} // namespace vm
