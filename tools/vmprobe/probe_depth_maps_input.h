// The text inputs of `vmprobe depth-maps`: tie points ("X Y Z NAME NAME...",
// the images that observe the point, at least two) and neighbour lists
// ("REF N1 N2 ..."), both over the scene's image names.
#pragma once

#include "applications/mvs/depthmaps/tie_point_depth.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vmprobe {

// What a run needs of the tie points: the arrays of an in-memory source,
// one observation record per image (in image order, possibly empty).
struct DepthMapPoints {
    std::vector<vm::TiePoint> points;
    std::vector<vm::TiePointTrack> tracks;
    std::vector<std::uint32_t> trackImages;
    std::vector<std::uint32_t> indices;
    std::vector<vm::TiePointObservations> records;
    // Per point its colour, 0xRRGGBB: a line's optional last word #RRGGBB,
    // else 0x808080.
    std::vector<std::uint32_t> colours;
};

// Lines and points at most; a text beyond them is refused.
inline constexpr std::size_t kMaxDepthMapPoints = 1u << 20;

// False with `error` set for an unknown name, a coordinate that is not a
// finite number, a last word starting with '#' that is not six hexadecimal
// digits after it, fewer than two names, a name listed twice on one line, or
// too many points. Empty lines are skipped.
bool parseDepthMapPoints(std::string_view text, const std::vector<std::string>& names, DepthMapPoints& out,
                         std::string& error);

// neighbours[i] = the images listed after image i's name; images without a
// line get none. False for an unknown name, a reference listed twice, or a
// reference among its own neighbours.
bool parseDepthMapPairs(std::string_view text, const std::vector<std::string>& names,
                        std::vector<std::vector<std::uint32_t>>& neighbours, std::string& error);

} // namespace vmprobe
