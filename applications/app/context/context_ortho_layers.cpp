/*
 * Turns an identifier and an image kind into a bitmap source: the lookup kept by init runs under
 * the lock to find the projection, and its raster is opened after the lock is released, through a
 * reference held locally.
 */
#include "applications/app/context/context_ortho_layers.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/document/ortho/ortho_raster_source.h"

#include <utility>

namespace vm {

HRESULT ContextOrthoLayers::init(OrthoProjectionLookup lookup)
{
    if (!lookup)
        return E_INVALIDARG;
    return answerOutOfMemory([&]() -> HRESULT {
        lookup_ = std::move(lookup);
        return S_OK;
    });
}

HRESULT ContextOrthoLayers::openOrthoLayer(const GUID& projection, std::uint32_t kind, IWICBitmapSource** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (kind != kImageKindDeepZoomColour && kind != kImageKindDeepZoomDepth)
        return E_INVALIDARG;
    Holder<IOrthoProjection> found;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!lookup_)
            return E_FAIL;
        VM_RETURN_IF_FAILED(lookup_(projection, found.put()));
    }
    if (!found)
        return E_FAIL;
    return kind == kImageKindDeepZoomColour ? createOrthoColorSource(found.get(), out)
                                            : createOrthoDepthSource(found.get(), out);
}

void ContextOrthoLayers::detach()
{
    // Declared before the guard and so destroyed after it: whatever the lookup captured is let go
    // once the lock is free again.
    OrthoProjectionLookup released;
    std::lock_guard<std::mutex> guard(lock_);
    released.swap(lookup_);
}

} // namespace vm
