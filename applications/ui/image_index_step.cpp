/*
 * Moves an image index by a signed step under one of several rules, tried in a fixed order: a
 * multiple selection first, then camera order, then the plain input range with or without the
 * registered filter. gatherImageStepInputs copies what the step needs out of the application
 * services, and stepImageIndex works on that copy alone. Filtered moves go through walkFrom, which
 * searches from a start that clampTo has already held to the range.
 */
#include "applications/ui/image_index_step.h"

#include "applications/app/context/shell_utilities.h"
#include "applications/document/component/component.h"
#include "applications/imaging/lens/camera_record.h"

#include <algorithm>

namespace vm {

namespace {

// Needs a count of at least 1, since std::clamp is undefined when its upper bound falls below 0;
// stepImageIndex returns early on an empty range.
std::int32_t clampTo(std::int64_t value, std::uint32_t count)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, static_cast<std::int64_t>(count) - 1));
}

// From `start` the first index that `wanted` accepts in the step's
// direction, else in the other; `start` when none does. Both walks are
// bounded by the range, so an empty match set ends them.
template <class Wanted>
std::int32_t walkFrom(std::int32_t start, std::int32_t step, std::uint32_t count, Wanted wanted)
{
    const std::int32_t first = step < 1 ? -1 : 1;
    // With 5 images of which 1 and 3 are wanted, start 2 and step 1 give 3; start 4 finds nothing
    // upwards and turns back to 3.
    for (const std::int32_t direction : {first, -first})
        for (std::int64_t at = start; at >= 0 && at < static_cast<std::int64_t>(count); at += direction)
            if (wanted(static_cast<std::uint32_t>(at)))
                return static_cast<std::int32_t>(at);
    return start;
}

} // namespace

std::int32_t stepImageIndex(const ImageStepInputs& inputs, std::int32_t current, std::int32_t step, bool cameraOrder,
                            bool registeredOnly)
{
    const std::uint32_t n = inputs.inputCount;
    if (n == 0)
        return -1;
    // Added in 64 bits, so a step near the int32 limits cannot wrap before it is clamped.
    const std::int64_t target = std::int64_t{current} + step;
    if (inputs.selectedImages.size() > 1) {
        std::vector<bool> selected(n, false);
        for (std::uint32_t image : inputs.selectedImages)
            if (image < n)
                selected[image] = true;
        return walkFrom(clampTo(target, n), step, n, [&](std::uint32_t at) { return selected[at]; });
    }
    if (cameraOrder) {
        if (!inputs.hasComponent)
            return current;
        const auto& cameras = inputs.cameraImages;
        // A negative current must not reach the cast, where -1 would be searched for as
        // 4294967295.
        const auto own = current < 0 ? cameras.end()
                                     : std::find(cameras.begin(), cameras.end(), static_cast<std::uint32_t>(current));
        if (own == cameras.end())
            return -1;
        const std::int64_t camera = (own - cameras.begin()) + std::int64_t{step};
        const std::uint32_t image = cameras[clampTo(camera, static_cast<std::uint32_t>(cameras.size()))];
        return image < n ? static_cast<std::int32_t>(image) : -1;
    }
    const std::int32_t start = clampTo(target, n);
    if (!registeredOnly || !inputs.hasComponent)
        return start;
    std::vector<bool> registered(n, false);
    for (std::uint32_t image : inputs.cameraImages)
        if (image < n)
            registered[image] = true;
    return walkFrom(start, step, n, [&](std::uint32_t at) { return registered[at]; });
}

ImageStepInputs gatherImageStepInputs(const AppServices& services)
{
    ImageStepInputs inputs;
    inputs.inputCount = services.stores ? services.stores->alignmentInputCount() : 0;
    Holder<ICameraSet> images;
    if (SUCCEEDED(getServiceIdSet(services.selection.get(), images.put())) && images && images->count() > 1) {
        IdSetIterator it;
        for (images->begin(it); it.node; it.table->next(it))
            inputs.selectedImages.push_back(it.node->key);
    }
    Holder<IComponentEntry> entry;
    Holder<IComponent> component;
    if (services.components && SUCCEEDED(services.components->getCurrentComponent(entry.put())) && entry &&
        SUCCEEDED(entry->getComponent(component.put())) && component) {
        inputs.hasComponent = true;
        const std::uint32_t count = component->getCameraCount();
        // Caps just the first allocation, at 1048576 entries; a longer list still grows through
        // push_back.
        inputs.cameraImages.reserve(std::min<std::uint32_t>(count, 1u << 20));
        for (std::uint32_t i = 0; i < count; ++i) {
            CameraRecord camera{};
            // An unreadable camera still takes a slot, because the position in this list is the
            // camera index that camera order steps through.
            inputs.cameraImages.push_back(SUCCEEDED(component->getCamera(i, &camera)) ? camera.inputIndex
                                                                                      : kNoCameraInput);
        }
    }
    return inputs;
}

} // namespace vm
