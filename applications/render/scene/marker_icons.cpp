/*
 * Draws the marker icons pixel by pixel and packs them into one atlas. An index splits into a
 * group (quotient by kMarkerStates) and a state (remainder); the group picks the atlas row, the
 * state the column. makeMarkerBitmap draws one icon, buildMarkerAtlas copies it into its cell, and
 * markerAtlasRect computes the matching texture coordinates without drawing, so icon sizes and
 * cell spacing must agree between them.
 */
#include "applications/render/scene/marker_icons.h"

#include <cmath>

namespace vm {
namespace {

constexpr std::uint32_t kOpaque = 0xFF000000u;
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
constexpr std::uint32_t kBlack = 0xFF000000u;

// Group colours (base, hovered, selected, hovered and selected, fourth).
constexpr std::uint32_t kMarkerColours[kMarkerGroups][kMarkerStates] = {
    {0x0054A8, 0x54A800, 0x0054A8, 0x54A800, 0xA85400},
    {0x0054A8, 0x54A800, 0x0054A8, 0x54A800, 0xA85400},
    {0xFF55A1, 0x54A800, 0xFF55A1, 0x54A800, 0xA85400},
    {0x2B2B2B, 0x707070, 0x2B2B2B, 0x707070, 0xA85400},
};

} // namespace

// The table's colours carry no alpha bits, so a caller that needs an opaque pixel adds them, as
// makeMarkerBitmap does with kOpaque. A group or state out of range gives 0.
std::uint32_t markerColour(std::uint32_t group, std::uint32_t state)
{
    return group < kMarkerGroups && state < kMarkerStates ? kMarkerColours[group][state] : 0;
}

HRESULT makeMarkerBitmap(std::uint32_t index, MarkerBitmap& out)
{
    if (index >= kMarkerIconCount)
        return E_INVALIDARG;
    const std::uint32_t group = index / kMarkerStates;
    const std::uint32_t state = index % kMarkerStates;
    const std::uint32_t colour = kOpaque | markerColour(group, state);
    out = MarkerBitmap{};
    const bool base = state == 0;
    // Odd sides give the icon a centre pixel: 9 / 2 = 4 and 13 / 2 = 6 leave as many pixels on
    // either side.
    out.width = out.height = base ? 9 : 13;
    out.hotX = out.hotY = out.width / 2;
    for (std::uint32_t y = 0; y < out.height; ++y) {
        for (std::uint32_t x = 0; x < out.width; ++x) {
            const double dx = static_cast<double>(x) - out.hotX;
            const double dy = static_cast<double>(y) - out.hotY;
            // Distance from the hot spot in pixels. In the 9 pixel icon an offset of (2, 0) is
            // white at 2.0, (2, 1) is coloured at 2.24, and the corner (4, 4) at 5.66 keeps the
            // value 0.
            const double d = std::sqrt(dx * dx + dy * dy);
            std::uint32_t pixel = 0;
            if (base) {
                // A ring of the group colour around a white ring round one
                // black pixel on the hot spot.
                if (d < 0.5)
                    pixel = kBlack;
                else if (d < 2.1)
                    pixel = kWhite;
                else if (d < 4.3)
                    pixel = colour;
            } else {
                // A ring of the state colour between white borders, open in
                // the middle so the measured spot stays visible.
                if (d >= 2.5 && d < 3.5)
                    pixel = kWhite;
                else if (d >= 3.5 && d < 5.0)
                    pixel = colour;
                else if (d >= 5.0 && d < 6.3)
                    pixel = kWhite;
            }
            out.pixels[y * out.width + x] = pixel;
        }
    }
    return S_OK;
}

void buildMarkerAtlas(MarkerAtlas& out)
{
    out.pixels.fill(0);
    for (std::uint32_t i = 0; i < kMarkerIconCount; ++i) {
        MarkerBitmap icon;
        (void)makeMarkerBitmap(i, icon);
        // Icons sit in the top left corner of their cell, which must be at least 13 texels wide
        // and high, or an icon would run into its neighbour.
        const std::uint32_t left = kMarkerAtlasCell * (i % kMarkerStates);
        const std::uint32_t top = kMarkerAtlasCell * (i / kMarkerStates);
        for (std::uint32_t y = 0; y < icon.height; ++y)
            for (std::uint32_t x = 0; x < icon.width; ++x)
                out.pixels[(top + y) * kMarkerAtlasSide + left + x] = icon.at(x, y);
    }
}

HRESULT markerAtlasRect(std::uint32_t index, TextureRect& out)
{
    if (index >= kMarkerIconCount)
        return E_INVALIDARG;
    // Repeats the sides set in makeMarkerBitmap, and 0.125 has to equal kMarkerAtlasCell /
    // kMarkerAtlasSide, so a change to one of these must be made here too. With five states, index
    // 7 is group 1, state 2: left is 0.25 and top 0.125.
    const double side = (index % kMarkerStates) == 0 ? 9.0 : 13.0;
    out.left = (index % kMarkerStates) * 0.125;
    out.top = (index / kMarkerStates) * 0.125;
    out.right = out.left + side / kMarkerAtlasSide;
    out.bottom = out.top + side / kMarkerAtlasSide;
    return S_OK;
}

} // namespace vm
