// The display point sample of a model container (the sample behind the
// document's render sample): at most a requested
// number of its vertices, spread evenly over every part's vertex list, each
// with its position, colour and the connected component it belongs to.
// The views draw it; it can be flagged by view volumes and by component
// size, recoloured from the model, and stored as a 'DRM\0' block of
// version 5, the tag and version of the document's render sample.
//
// Stream block (little-endian): tag, u32 version, step (double), requested
// maximum (u32), sample count (u32), the model identifier (16 bytes); then
// the arrays, each a u64 element count and the elements: per-part ranges
// {first, count} (u32 each), colours (u32 0xAARRGGBB), positions (three
// doubles), vertex indices (u32), component ids (u32, all ones for none)
// and component sizes (u32, in triangles). Flags are not stored.
//
// The reader checks the arrays against the stream and against each other
// (ranges tiling [0, sample count) in part order, every per-sample array of
// the sample count, component ids below the size count), so that the part
// views handed out never reach past the arrays.
#pragma once

#include "applications/document/model/render_sample.h"
#include "applications/document/modelstore/reconstruction_container.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kNoComponent = 0xFFFFFFFFu;

// A view volume: the frame's origin row, then its three axis rows, and
// the mode (1 flags the samples inside, 2 those outside, 3 clears the flag
// of those inside, 4 of those outside; others are skipped).
struct SampleVolume {
    float rows[4][4];
    std::uint32_t mode;
};
static_assert(sizeof(SampleVolume) == 68);

struct IModelPointSample : IUnknown {
    static constexpr IID IID_ = makeGuid("1EF87516-A11B-4169-95FB-A52A2207B010");
    virtual std::uint32_t requestedMaximum() = 0;
    virtual std::uint32_t sampleCount() = 0;
    virtual double step() = 0;
    virtual std::uint32_t partCount() = 0;
    // E_FAIL for another model than the one sampled; the first failing
    // part's code.
    virtual HRESULT recolour(IReconstruction* model) = 0;
    // Views of the arrays at the part's range; E_INVALIDARG for a part out
    // of range. Any out pointer may be null.
    virtual HRESULT partSamples(std::uint32_t part, const double** positions, const std::uint32_t** componentIds,
                                const std::uint32_t** colours, const std::uint8_t** flags, std::uint32_t* count) = 0;
    // The first sample of a part and the sampled vertex indices of the
    // whole sample.
    virtual std::uint32_t partFirst(std::uint32_t part) = 0;
    virtual const std::uint32_t* vertexIndices() = 0;
    virtual std::uint32_t componentCount() = 0;
    virtual const std::uint32_t* componentSizes() = 0;
    // Flags every sample whose component has fewer triangles than
    // `threshold` (samples without a component are left).
    virtual void flagSmallComponents(std::uint32_t threshold) = 0;
    virtual void flagByVolumes(const SampleVolume* volumes, std::uint32_t count) = 0;
    virtual void clearFlags() = 0;
    virtual std::uint32_t flaggedCount() = 0;
    virtual HRESULT write(IStream* stream) = 0;
};

// step = max(1, vertex total / requested maximum); every part samples the
// vertex indices trunc(s) for s = 0, step, 2 step, ... while s < n - 1.
HRESULT createPointSampleFromModel(IModelPointSample** out, std::uint32_t requestedMaximum, IReconstruction* model);
// The same, where a part whose geometry or colours cannot be read gives no
// samples instead of failing (the model document's sample).
HRESULT createPointSampleOfReadableParts(IModelPointSample** out, std::uint32_t requestedMaximum,
                                         IReconstruction* model);
// E_INVALIDARG for another tag, arrays past the stream or arrays that do
// not agree; kRenderSampleOtherVersion for another version; E_FAIL for a
// short stream.
HRESULT createPointSampleFromStream(IModelPointSample** out, IStream* stream);

} // namespace vm
