// A work list over the images of a depth test scene: item i is the whole
// image i, and its neighbours are all the other images in order, every one
// of them primary.
#pragma once

#include "applications/mvs/depthmaps/depth_map_work_list.h"
#include "applications/mvs/depthmaps/tests/depth_test_scene.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vm::testing {

inline Holder<IDepthMapWorkList> makeSceneWorkList(const std::vector<MvsCamera>& images)
{
    const std::size_t n = images.size();
    std::vector<WorkItem> items(n);
    std::vector<MvsCamera> neighbours;
    std::vector<ItemNeighbourRange> ranges(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::memset(&items[i], 0, sizeof items[i]);
        copyToWorkItem(&items[i], images[i]);
        items[i].index = std::uint32_t(i);
        ranges[i] = {std::uint32_t(neighbours.size()), std::uint32_t(n - 1), std::uint32_t(n - 1)};
        for (std::size_t k = 0; k < n; ++k)
            if (k != i) {
                MvsCamera record;
                EXPECT_EQ(S_OK, cropDepthCamera(&record, images[k].window, images[k], 1));
                neighbours.push_back(record);
            }
    }
    DepthMapWorkListParts parts;
    DepthMapParamsInput input;
    parts.params = makeDepthMapParams(input);
    parts.imageCameras = images.data();
    parts.imageCount = n;
    parts.items = items.data();
    parts.itemCount = n;
    parts.neighbourCameras = neighbours.data();
    parts.neighbourCount = neighbours.size();
    parts.itemNeighbours = ranges.data();
    Holder<IDepthMapWorkList> list;
    EXPECT_EQ(S_OK, createDepthMapWorkListFromParts(parts, nullptr, nullptr, list.put()));
    return list;
}

inline std::vector<MvsCamera> sceneImageCameras(const DepthTestScene& scene)
{
    std::vector<MvsCamera> images{scene.reference};
    images.insert(images.end(), scene.neighbours.begin(), scene.neighbours.end());
    return images;
}

} // namespace vm::testing
