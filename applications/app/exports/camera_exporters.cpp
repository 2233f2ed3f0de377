/*
 * Gathers the cameras that pass the filter and the skip flags as pairs, sorts them by input index
 * and hands back only the camera indices.
 */
#include "applications/app/exports/camera_exporters.h"

#include <algorithm>

namespace vm {
namespace {

struct CameraPair {
    std::uint32_t inputIndex;
    std::uint32_t camera;
};

} // namespace

HRESULT orderExportCameras(IExportCameraFilter* filter, ISfmPipeline* pipeline, IComponent* component,
                           bool includeDisabled, GrowableArray<std::uint32_t>& out)
{
    if (!component || (!includeDisabled && !pipeline))
        return E_INVALIDARG;
    GrowableArray<CameraPair> pairs;
    const std::uint32_t count = component->getCameraCount();
    for (std::uint32_t j = 0; j < count; ++j) {
        CameraRecord record{};
        if (FAILED(component->getCamera(j, &record)))
            return E_INVALIDARG;
        if (filter && !filter->acceptsInput(record.inputIndex))
            continue;
        // With includeDisabled the front end is not touched, which is why it may be null in that
        // case.
        if (!includeDisabled) {
            Holder<ISfmInput> input;
            if (FAILED(pipeline->getInput(record.inputIndex, input.put())) || !input)
                continue;
            if ((input->getInputFlags() & kExportSkipMask) || (record.cameraFlags & kExportSkipMask))
                continue;
        }
        if (pairs.size() == pairs.capacity())
            VM_RETURN_IF_FAILED(pairs.reserve(pairs.capacity() < 4 ? 4 : pairs.capacity() * 2));
        VM_RETURN_IF_FAILED(pairs.push({record.inputIndex, j}));
    }
    // Leaving before setSize keeps the caller's array as it was.
    if (pairs.size() == 0)
        return S_OK;
    auto byInput = [](const CameraPair& a, const CameraPair& b) { return a.inputIndex < b.inputIndex; };
    // The heap sort works in place and needs no further memory, but it is not stable, so cameras
    // sharing an input may swap.
    std::make_heap(pairs.data(), pairs.data() + pairs.size(), byInput);
    std::sort_heap(pairs.data(), pairs.data() + pairs.size(), byInput);
    VM_RETURN_IF_FAILED(out.setSize(pairs.size()));
    // The slots of the output follow the sorted pairs one to one.
    for (std::uint64_t i = 0; i < pairs.size(); ++i)
        out[i] = pairs[i].camera;
    return S_OK;
}

} // namespace vm
