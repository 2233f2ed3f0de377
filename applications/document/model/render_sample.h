// The render sample of a model container: the bounded set of points the
// views draw for it, with the display limit it was built for. It is derived
// data, rebuilt from the container whenever it is missing or its limit
// changed; its stream is a 'DRM\0' block of version 5.
//
// Only the interface the model document uses is fixed here; the stand-in
// below keeps the limit, the point count it would hold and the container's
// id until the rendering stage provides the real sample; its display points
// are made from those, spread over the models, inside the cube [-1.5, 1.5]^3.
#pragma once

#include "applications/core/containers/growable_array.h"
#include "applications/document/modelstore/reconstruction_container.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kRenderSampleTag = 0x004D5244; // 'D', 'R', 'M', 0
inline constexpr std::uint32_t kRenderSampleVersion = 5;
// The reader's answer for a block of another version: the document then
// has no sample and rebuilds one.
inline constexpr HRESULT kRenderSampleOtherVersion = static_cast<HRESULT>(0x85000001u);

struct IRenderSample : IUnknown {
    static constexpr IID IID_ = makeGuid("5C2E9A41-0B7D-4E63-91F8-D4A07B3E6C15");
    // The display limit the sample was built for.
    virtual std::uint32_t getLimit() = 0;
    virtual std::uint64_t getPointCount() = 0;
    // Refreshes the sample from the container (the argument is the caller's).
    virtual HRESULT update(std::uint32_t argument) = 0;
    virtual HRESULT save(IStream* stream) = 0;
    // The display points of model `model` of `modelCount`, in sample order:
    // positions (x, y, z each), item ids and packed colours. E_INVALIDARG
    // for a model index out of range.
    virtual HRESULT getDisplayPoints(std::uint32_t model, std::uint32_t modelCount, GrowableArray<double>& positions,
                                     GrowableArray<std::uint32_t>& itemIds, GrowableArray<std::uint32_t>& colours) = 0;
};

// The most display points a stand-in sample hands out for one model.
inline constexpr std::uint64_t kMaxDisplayPointsPerModel = 1u << 24;

// A sample of at most `limit` points of the container; `progress` may be
// null.
HRESULT createRenderSample(std::uint32_t limit, IReconstruction* reconstruction, IUnknown* progress,
                           IRenderSample** out);
// E_INVALIDARG for another tag, kRenderSampleOtherVersion for another
// version, E_FAIL for a short stream.
HRESULT readRenderSample(IStream* stream, IRenderSample** out);

} // namespace vm
