/*
 * Checks the caller's neighbour lists, copies the cameras into temporary item and neighbour
 * records and passes these to createDepthMapWorkListFromParts, which makes the list. After the
 * allocations, errors travel in hr instead of returning early, so that both record blocks are
 * freed at the end.
 */
#include "applications/mvs/depthmaps/whole_image_work_list.h"

#include "applications/core/containers/counted_buffer.h"

namespace vm {

HRESULT createWholeImageWorkList(const DepthMapParams& params, const MvsCamera* cameras, std::uint32_t imageCount,
                                 const std::uint32_t* neighbours, const std::uint32_t* neighbourFirst,
                                 IFileDiskCache* cache, IDepthMapWorkList** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!cameras || !neighbourFirst || neighbourFirst[0] != 0)
        return E_INVALIDARG;
    // The starts must not decrease, as each count is a difference of two neighbouring starts: {0,
    // 2, 5} gives item 0 two neighbours and item 1 three.
    for (std::uint32_t i = 0; i < imageCount; ++i)
        if (neighbourFirst[i + 1] < neighbourFirst[i])
            return E_INVALIDARG;
    const std::uint32_t neighbourCount = neighbourFirst[imageCount];
    if (neighbourCount && !neighbours)
        return E_INVALIDARG;
    for (std::uint32_t k = 0; k < neighbourCount; ++k)
        if (neighbours[k] >= imageCount)
            return E_INVALIDARG;

    // Asks for at least one record, so that a null result can be taken as lack of memory even when
    // there are no images or neighbours.
    WorkItem* items = allocWorkItems(imageCount ? imageCount : 1);
    MvsCamera* neighbourCameras = allocMvsCameras(neighbourCount ? neighbourCount : 1);
    CountedBuffer<ItemNeighbourRange> ranges;
    HRESULT hr = items && neighbourCameras ? ranges.reallocate(imageCount) : E_OUTOFMEMORY;
    for (std::uint32_t i = 0; SUCCEEDED(hr) && i < imageCount; ++i) {
        copyToWorkItem(&items[i], cameras[i]);
        items[i].index = i;
        ranges[i] = {neighbourFirst[i], neighbourFirst[i + 1] - neighbourFirst[i],
                     neighbourFirst[i + 1] - neighbourFirst[i]};
    }
    // Neighbour k keeps its place from the caller's flat list, which is what lets the ranges above
    // reuse neighbourFirst directly.
    for (std::uint32_t k = 0; SUCCEEDED(hr) && k < neighbourCount; ++k) {
        const MvsCamera& image = cameras[neighbours[k]];
        hr = cropDepthCamera(&neighbourCameras[k], image.window, image, image.usable);
    }
    if (SUCCEEDED(hr)) {
        DepthMapWorkListParts parts;
        parts.params = params;
        parts.imageCameras = cameras;
        parts.imageCount = imageCount;
        parts.items = items;
        parts.itemCount = imageCount;
        parts.neighbourCameras = neighbourCameras;
        parts.neighbourCount = neighbourCount;
        parts.itemNeighbours = ranges.data();
        hr = createDepthMapWorkListFromParts(parts, cache, nullptr, out);
    }
    freeMvsCameras(items);
    freeMvsCameras(neighbourCameras);
    return hr;
}

} // namespace vm
