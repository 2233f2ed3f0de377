// Texture and surface bindings of the backend: which array each reference
// reads and with which settings.
#include "platform/cuda/cuda_runtime.h"

#include "platform/cuda/runtime_state.h"

namespace vm::cuda {

using detail::ArrayObject;
using detail::DeviceState;
using detail::fail;

using detail::findArray;

// ---------------------------------------------------------------------------
// Textures and surfaces

Error setTextureSettings(TextureRef ref, const TextureSettings& settings)
{
    // The settings sit in the reference's own slot beside the array pointer, so they can be set
    // before anything is bound and stay when another array is bound.
    VM_CUDA_CURRENT_DEVICE(device);
    // The value indexes `textures` below, so Count and anything above it must be turned away
    // first.
    if (ref >= TextureRef::Count)
        return fail(kErrorInvalidValue);
    device.textures[static_cast<std::size_t>(ref)].settings = settings;
    return kSuccess;
}

Error getTextureSettings(TextureRef ref, TextureSettings* settings)
{
    VM_CUDA_CURRENT_DEVICE(device);
    if (ref >= TextureRef::Count || !settings)
        return fail(kErrorInvalidValue);
    *settings = device.textures[static_cast<std::size_t>(ref)].settings;
    return kSuccess;
}

Error bindTextureToArray(TextureRef ref, ArrayHandle handle, const ChannelFormat& format)
{
    VM_CUDA_CURRENT_DEVICE(device);
    if (ref >= TextureRef::Count)
        return fail(kErrorInvalidValue);
    ArrayObject* array = findArray(device, handle);
    if (!array)
        return fail(kErrorInvalidResourceHandle);
    const bool layered = (array->flags & kArrayLayered) != 0;
    // A reference that is not layered takes a plain 2-D array only, whose depth is 0; an array of
    // depth 4 without the layered flag is refused. A layered reference accepts whatever depth its
    // array has.
    if (!(format == array->format) || layered != textureIsLayered(ref) || (!layered && array->depth != 0))
        return fail(kErrorInvalidValue);
    // The slot points at the array object itself, so texels copied into the array later need no
    // new bind.
    device.textures[static_cast<std::size_t>(ref)].array = array;
    return kSuccess;
}

Error unbindTexture(TextureRef ref)
{
    VM_CUDA_CURRENT_DEVICE(device);
    if (ref >= TextureRef::Count)
        return fail(kErrorInvalidValue);
    // Only the pointer is cleared; the settings remain for the next bind, and unbinding an empty
    // slot succeeds.
    device.textures[static_cast<std::size_t>(ref)].array = nullptr;
    return kSuccess;
}

Error bindSurfaceToArray(SurfaceRef ref, ArrayHandle handle, const ChannelFormat& format)
{
    VM_CUDA_CURRENT_DEVICE(device);
    if (ref >= SurfaceRef::Count)
        return fail(kErrorInvalidValue);
    ArrayObject* array = findArray(device, handle);
    if (!array)
        return fail(kErrorInvalidResourceHandle);
    const bool layered = (array->flags & kArrayLayered) != 0;
    // Surfaces also need the load/store flag. A refused bind returns before the slot is written,
    // so the earlier binding stays.
    if (!(format == array->format) || !(array->flags & kArraySurfaceLoadStore) || layered != surfaceIsLayered(ref) ||
        (!layered && array->depth != 0))
        return fail(kErrorInvalidValue);
    device.surfaces[static_cast<std::size_t>(ref)].array = array;
    return kSuccess;
}

} // namespace vm::cuda
