// Feeds the input to the tie-point and neighbour readers of `vmprobe
// depth-maps` over three image names; whatever they accept must stay inside
// the images and the points, and build a tie-point source.
#include "tools/vmprobe/probe_depth_maps_input.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::string> names = {"a.png", "b.png", "c.png"};
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vmprobe::DepthMapPoints points;
    std::string error;
    if (vmprobe::parseDepthMapPoints(text, names, points, error)) {
        // The arrays run in parallel: one record per image name, and one track and one colour per
        // point.
        if (points.records.size() != names.size() || points.tracks.size() != points.points.size() ||
            points.colours.size() != points.points.size())
            __builtin_trap();
        for (std::uint32_t image : points.trackImages)
            if (image >= names.size())
                __builtin_trap();
        // A colour fits in 24 bits; 0x1000000 is the first value that traps.
        for (std::uint32_t colour : points.colours)
            if (colour > 0xFFFFFF)
                __builtin_trap();
        for (const vm::TiePoint& p : points.points)
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
                __builtin_trap();
        // The arrays are passed as bare pointers into points, which is declared before source and
        // so outlives it. The image indexes were checked first, so a bad one traps above and not
        // inside the source.
        vm::TiePointArrays arrays{points.points.data(),  static_cast<std::uint32_t>(points.points.size()),
                                  points.indices.data(), points.indices.size(),
                                  points.records.data(), static_cast<std::uint32_t>(points.records.size()),
                                  points.tracks.data(),  points.trackImages.data(),
                                  points.trackImages.size()};
        vm::Holder<vm::IPointCameraLists> source;
        if (FAILED(vm::createTiePointSource(source.put(), arrays)))
            __builtin_trap();
    } else if (error.empty()) {
        __builtin_trap();
    }
    std::vector<std::vector<std::uint32_t>> neighbours;
    // Runs on the same text whether or not the points were accepted.
    if (vmprobe::parseDepthMapPairs(text, names, neighbours, error)) {
        // Entry i lists the neighbours of image i, which can't include itself: with three names,
        // list 1 may hold 0 and 2, while 1 or 3 traps.
        for (std::size_t i = 0; i < neighbours.size(); ++i)
            for (std::uint32_t n : neighbours[i])
                if (n >= names.size() || n == i)
                    __builtin_trap();
    }
    return 0;
}
