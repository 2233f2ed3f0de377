/*
 * Picks a template instantiation at run time by pass kind and camera code, and lets it carry the
 * caller's inputs into a context before the pass runs. texturingPassLauncher turns the code into a
 * table slot; the launchTexturingPass it returns copies the records, retains the shared objects,
 * builds the camera array and ends in executeTexturingPass. The context is what ties the steps
 * together, so it must be filled before the task is initialised on it.
 */
#include "applications/texturing/passes/texturing_pass_launchers.h"

#include "applications/texturing/inputs/camera_model_instances.h"

#include <algorithm>

namespace vm {

namespace {

// A code of each instance, in instance order.
constexpr CameraModelCode kInstanceCodes[kCameraModelInstanceCount] = {0x100, 0x200, 0x001, 0x201, 0x101, 0x102, 0x402,
                                                                       0x104, 0x404, 0x103, 0x403, 0x105, 0x405, 0x000};

// Rotation is flattened row by row, so rotation(1, 2) lands at index 5, the same order in which
// the accumulation code indexes the projection.
TexturingCamera texturingCameraOf(const CameraDescription& d, float weight)
{
    TexturingCamera c{};
    std::copy(d.undistortedMatrix.m, d.undistortedMatrix.m + 9, c.projection);
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            c.rotation[3 * row + col] = d.rotation(row, col);
    c.translation[0] = d.translation.x;
    c.translation[1] = d.translation.y;
    c.translation[2] = d.translation.z;
    c.intrinsics = d.intrinsics;
    c.width = d.width;
    c.height = d.height;
    c.weight = weight;
    return c;
}

template <class I>
void store(Holder<I>& slot, I* value)
{
    slot.retain(value);
}

template <TexturingPassKind Kind, CameraModelCode Code>
HRESULT launchTexturingPass(TexturingPassContext& context, const TexturingPassInputs& in)
{
    if (!in.model || !in.budget || !in.params)
        return E_POINTER;
    if (in.model->getModelCount() == 0)
        return S_OK;
    context.budget = *in.budget;
    context.pixelKind = 0;
    context.params = *in.params;
    context.depthDownscale = in.depthDownscale;
    context.team = in.team;
    store(context.partLoader, in.partLoader);
    store(context.blockJob, in.blockJob);
    store(context.partInput, in.partInput);
    store(context.modelData, in.modelData);
    store(context.model, in.model);
    store(context.progress, in.progress);
    store(context.cameraSet, in.cameraSet);
    store(context.atlas, in.atlas);
    store(context.imageCache, in.imageCache);
    store(context.depthCache, Kind == TexturingPassKind::Second ? nullptr : in.depthCache);
    store(context.observations, in.observations);

    const std::uint32_t n = in.cameraSet ? in.cameraSet->GetCount() : 0;
    VM_RETURN_IF_FAILED(resizeTexturingCameraArray(context.cameras, n));
    // The count is asked for again and the smaller answer wins: a set that grew cannot write past
    // the n records made above, and one that shrank is not asked for cameras it no longer has.
    const std::uint32_t count = std::min(n, in.cameraSet ? in.cameraSet->GetCount() : 0);
    for (std::uint32_t i = 0; i < count; ++i) {
        CameraDescription d{};
        VM_RETURN_IF_FAILED(in.cameraSet->GetCameraDescription(static_cast<std::int32_t>(i), nullptr, 1, &d));
        CameraUsage usage{};
        VM_RETURN_IF_FAILED(in.cameraSet->GetCameraUsage(static_cast<std::int32_t>(i), &usage));
        context.cameras.data()[i] = texturingCameraOf(d, usage.colorsWeight);
    }
    return executeTexturingPass(context, Kind, Code);
}

// Expands the codes into one function pointer per instance. The index is not checked here, so the
// caller must pass a slot below kCameraModelInstanceCount.
template <TexturingPassKind Kind, std::size_t... I>
constexpr TexturingPassLauncher launcherOf(std::size_t instance, std::index_sequence<I...>)
{
    constexpr TexturingPassLauncher table[] = {&launchTexturingPass<Kind, kInstanceCodes[I]>...};
    return table[instance];
}

} // namespace

TexturingPassLauncher texturingPassLauncher(TexturingPassKind kind, CameraModelCode code)
{
    const int instance = cameraModelInstance(code);
    if (instance == 0)
        return nullptr;
    // Instances count from 1 because 0 means none, while the table counts from 0: instance 3 reads
    // slot 2, code 0x001.
    const auto slot = static_cast<std::size_t>(instance - 1);
    constexpr auto all = std::make_index_sequence<kCameraModelInstanceCount>{};
    switch (kind) {
    case TexturingPassKind::First:
        return launcherOf<TexturingPassKind::First>(slot, all);
    case TexturingPassKind::Second:
        return launcherOf<TexturingPassKind::Second>(slot, all);
    case TexturingPassKind::Single:
        return launcherOf<TexturingPassKind::Single>(slot, all);
    }
    return nullptr;
}

HRESULT executeTexturingPass(TexturingPassContext& context, TexturingPassKind kind, CameraModelCode code)
{
    TexturingPassTask task;
    const HRESULT initialised = initTexturingPassTask(task, &context, kind, code);
    const HRESULT ran = SUCCEEDED(initialised) ? runTexturingPass(task) : initialised;
    // The statistics live in the task, so they are read before it is destroyed; a failed
    // initialisation skips the run but still comes through here.
    for (int s = 0; s < 8; ++s)
        context.statistics[s] = task.statistics[s].load();
    destroyTexturingPassTask(task);
    return ran;
}

} // namespace vm
