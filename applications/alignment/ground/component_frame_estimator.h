// ComponentFrameEstimator: levels a freshly aligned component that has no
// georeference. From the cameras' image axes it finds the scene's up
// direction (robust scoring of candidate directions, checked against the
// spread of the tie points and oriented by the cameras), and from the
// density of the tie points along up it finds the ground height; the
// answer is a rotation with rows (e1, e2, up) and a translation that moves
// the ground point under the cameras to the origin (X maps to R X + t, as
// applyComponentSimilarity takes it). Through IPointExtent it also gives a
// robust box of the tie points along three axes.
//
// Holds the component and the front end (for each camera's image
// orientation) with one reference each, and the component's point array as
// it was at creation. Not synchronised: one thread at a time. The random
// candidates come from the calling thread's runtime generator.
//
// Errors: E_POINTER for null outputs; input lookups fail as the front end
// answers; E_OUTOFMEMORY when a value buffer cannot be had; the extent gives
// E_FAIL without points and E_UNEXPECTED when no valid point projects.
#pragma once

#include "applications/alignment/ground/point_extent.h"
#include "applications/core/base/object_model.h"
#include "applications/document/component/component.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>

namespace vm {

struct IGroundFrameEstimator : IUnknown {
    static constexpr IID IID_ = makeGuid("23BA3C61-354F-4BFB-8F0A-7E459974551E");

    // A non-zero low byte of `flags` takes (0, 0, 1) as up without looking
    // at the cameras; the ground offset is computed either way. `rotation`
    // is 3 x 3 row-major, `translation` three doubles.
    virtual HRESULT estimateGroundFrame(std::uint32_t flags, double* rotation, double* translation) = 0;
};

// Flags of estimateGroundFrame.
inline constexpr std::uint32_t kGroundFrameKeepUpAxis = 0x1;

// E_INVALIDARG for a null front end or component, E_POINTER for a null out;
// the component's point query failure is returned.
HRESULT createFrameEstimator(IGroundFrameEstimator** out, ISfmPipeline* inputs, IComponent* component);

} // namespace vm
