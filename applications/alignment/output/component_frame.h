// The coordinate frame a written component is published in: georeferenced
// components sit in a local east-north-up frame of the earth ellipsoid with
// their origin near the middle of their points, others are levelled by the
// ground-frame estimator and scaled to a standard size. Both rest on a
// robust extent of the component's cameras and points.
#pragma once

#include "applications/alignment/engine/sfm_engine.h"
#include "applications/core/math/similarity_transform.h"
#include "applications/document/component/component.h"

#include <cstdint>

namespace vm {

// Component flags of written components.
inline constexpr std::uint32_t kWrittenGeoreferencedFlags = 0xB0400;
inline constexpr std::uint32_t kWrittenGeoreferencedPoseGroupFlags = 0xB0100;
inline constexpr std::uint32_t kWrittenScaledFlags = 0x90400;
inline constexpr std::uint32_t kWrittenFreeFlags = 0x10400;

// Stable least-significant-digit radix sort of n floats in three passes of
// 11, 11 and 10 bits over keys ordered as the floats are; the sorted values
// end in `scratch` (n entries). `keys` is used as the second buffer.
void sortFloatKeys(float* keys, float* scratch, std::uint64_t n);

// {centre x, y, z, range x, y, z}: quartile ranges along x and y, and along
// z the narrowest window holding all but equal shares at both ends, of the
// camera centres and the points without flag 0x2. E_FAIL with at most four
// cameras and points together; E_OUTOFMEMORY.
HRESULT robustExtent(IComponent* component, double extent[6]);

// What the frame gives the component.
struct ComponentFrame {
    SimilarityTransform similarity = SimilarityTransform::identity();
    double origin[3] = {0, 0, 0};
    double localFrame[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double displayScale = 1.0;
};

// Sets the component's flags and computes its frame from the slot: the
// slot's reference position and the engine's local-frame flag for a
// georeferenced slot (flag 0x1), the ground-frame estimator over the front
// end otherwise (E_INVALIDARG without a front end; its failure returned).
HRESULT computeComponentFrame(SfmEngine& engine, ISfmPipeline* frontEnd, IComponent* component,
                              const SfmComponent& slot, ComponentFrame* out);

// computeComponentFrame, then the scale, local frame, origin and similarity
// are applied to the component; a failure is returned with the component
// unchanged apart from its flags.
HRESULT applyComponentFrame(SfmEngine& engine, ISfmPipeline* frontEnd, IComponent* component,
                            const SfmComponent& slot);

} // namespace vm
