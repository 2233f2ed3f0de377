// The render sample of a model container: the bounded set of points the
// views draw for it, with the display limit it was built for. It is derived
// data, rebuilt from the container whenever it is missing, cannot be read
// or its limit changed; its stream is a 'DRM\0' block of version 5.
//
// The interface the model document uses; the sample behind it is the
// display point sample (point_sample.h).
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
    // Reads the colours of the sampled vertices again from the container
    // (E_FAIL for another container than the one sampled; the argument is
    // the caller's).
    virtual HRESULT update(IReconstruction* reconstruction, std::uint32_t argument) = 0;
    // The block; the first failing write's code.
    virtual HRESULT save(IStream* stream) = 0;
    // The display points of model `model` of `modelCount`, in sample order:
    // positions (x, y, z each), component ids and packed colours.
    // E_INVALIDARG for a model index out of range.
    virtual HRESULT getDisplayPoints(std::uint32_t model, std::uint32_t modelCount, GrowableArray<double>& positions,
                                     GrowableArray<std::uint32_t>& itemIds, GrowableArray<std::uint32_t>& colours) = 0;
};

// A sample of at most `limit` points of the container; parts whose
// geometry cannot be read show no points. `progress` may be null.
HRESULT createRenderSample(std::uint32_t limit, IReconstruction* reconstruction, IUnknown* progress,
                           IRenderSample** out);
// As createPointSampleFromStream: E_INVALIDARG for another tag or arrays
// that do not agree, kRenderSampleOtherVersion for another version, E_FAIL
// for a short stream.
HRESULT readRenderSample(IStream* stream, IRenderSample** out);

} // namespace vm
