// The frame target set of a batch of frames: per frame one depth buffer of
// floats and up to three layers of 32-bit pixels, W values a row. The
// renderer's workers write the buffers of different frames at once.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/imaging/image/raster_image.h"

#include <cstdint>

namespace vm {

struct IFrameTargetSet : IUnknown {
    static constexpr IID IID_ = makeGuid("91A478A1-ACAD-4A50-A7B0-72EBF508774C");
    // Writes the clear values into every buffer again.
    virtual HRESULT Reset() = 0;
    virtual std::uint32_t GetWidth() = 0;
    virtual std::uint32_t GetHeight() = 0;
    virtual std::uint32_t GetFrameCount() = 0;
    virtual std::uint32_t GetLayerCount() = 0;
    // E_INVALIDARG for a frame or layer out of range.
    virtual HRESULT GetDepthBuffer(std::uint32_t frame, float** out) = 0;
    virtual HRESULT GetLayerBuffer(std::uint32_t layer, std::uint32_t frame, std::uint32_t** out) = 0;
};

// An empty set. It also answers IImageByteSize: 4 x the elements of the
// depth buffers and of the layers' buffers.
HRESULT createFrameTargetSet(IFrameTargetSet** out);
// More than three layers: E_INVALIDARG, the set unchanged. Otherwise the
// depth buffers and then the layers are made and cleared, stopping at the
// first allocation failure (E_OUTOFMEMORY).
HRESULT initFrameTargetSet(IFrameTargetSet* set, float depthClear, std::uint32_t layerClear, std::uint32_t layers,
                           std::uint32_t frames, std::uint32_t width, std::uint32_t height);

} // namespace vm
