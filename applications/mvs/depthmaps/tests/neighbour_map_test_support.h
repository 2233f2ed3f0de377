// A slanted plane seen by a reference camera at the origin and a neighbour
// moved sideways (scene cameras of depth_test_scene.h), with the depth maps
// both cameras would hold of it, for the tests of the passes over stored
// depth maps.
#pragma once

#include "applications/mvs/depthmaps/depth_map_filtering.h"
#include "applications/mvs/depthmaps/tests/depth_test_scene.h"

#include <cstring>
#include <vector>

namespace vm::testing {

// World plane Z = z0 + slope X; cameras share the focal length, each has
// its principal point at the centre of its own image.
struct SlantedPlane {
    double z0 = 10.0;
    double slope = 0.6;
    double focal = 60.0;

    // Depth at image position px (row independent) of the camera whose
    // centre is at x = centreX.
    double depthAt(double centreX, int width, double px) const
    {
        return (z0 + slope * centreX) / (1.0 - slope * (px - 0.5 * width) / focal);
    }
    // The map of that camera: texel (i, j) the depth at pixel centre
    // (i + 0.5, j + 0.5), with spread code `spread`.
    std::vector<cuda::Float2> map(double centreX, int width, int height, float spread) const
    {
        std::vector<cuda::Float2> m(std::size_t(width) * height);
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i)
                m[std::size_t(j) * width + i] = {float(depthAt(centreX, width, i + 0.5)), spread};
        return m;
    }
};

// Copies a width x height map into staging buffer `index` (rows of the
// staging width); the rest of the buffer holds no depth.
inline void stageMap(MapStaging& staging, int index, const std::vector<cuda::Float2>& map, int width, int height)
{
    for (int k = 0; k < staging.width * staging.height; ++k)
        staging.buffers[index][k] = {-1.0f, 0.0f};
    for (int j = 0; j < height; ++j)
        std::memcpy(staging.buffers[index] + std::size_t(j) * staging.width, map.data() + std::size_t(j) * width,
                    std::size_t(width) * sizeof(cuda::Float2));
}

// The smallest and largest positive depth of a map.
inline cuda::Float2 mapRange(const std::vector<cuda::Float2>& map)
{
    cuda::Float2 range = kEmptyDepthRange;
    for (const cuda::Float2& t : map)
        if (t.x > 0.0f) {
            range.x = t.x < range.x ? t.x : range.x;
            range.y = t.x > range.y ? t.x : range.y;
        }
    return range;
}

} // namespace vm::testing
