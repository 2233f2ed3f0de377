// A work list of whole images, assembled from given cameras: item i shows
// image i whole, and its neighbours are the whole images listed for it,
// all of them primary. The depth-map checks and tests run the stage over
// such lists; the stage's own builders make tiled lists from a component.
#pragma once

#include "applications/mvs/depthmaps/depth_map_work_list.h"

#include <cstdint>

namespace vm {

// `cameras` holds one whole-image record per image (set up);
// neighbours[neighbourFirst[i] .. neighbourFirst[i + 1] - 1] are the
// neighbour images of item i (neighbourFirst has imageCount + 1 entries).
// E_INVALIDARG for a neighbour index outside the images or lists that do
// not agree; the list's own checks otherwise.
HRESULT createWholeImageWorkList(const DepthMapParams& params, const MvsCamera* cameras, std::uint32_t imageCount,
                                 const std::uint32_t* neighbours, const std::uint32_t* neighbourFirst,
                                 IFileDiskCache* cache, IDepthMapWorkList** out);

} // namespace vm
