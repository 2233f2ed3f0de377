// The kind of a set of selected inputs: all images, all laser scans, all
// inputs of one other kind, a mixture, or no answer. The input property
// panels choose their row group by it.
#pragma once

#include "applications/core/selection/id_set.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kSelectionInputNone = 0;
inline constexpr std::uint32_t kSelectionInputImages = 1;
inline constexpr std::uint32_t kSelectionInputLaserScans = 2;
inline constexpr std::uint32_t kSelectionInputOther = 3;
inline constexpr std::uint32_t kSelectionInputMixed = 4;

// The image kind and the laser-scan kind of an input's class id.
inline constexpr GUID kImageInputKind = makeGuid("0FFABE60-5CBE-43A9-AE45-79B4B4C95BB2");
inline constexpr GUID kLaserScanInputKindId = makeGuid("41320D78-E976-46E2-8215-731F5F2F0DCE");

// Walks the set in its order: the first input's kind fixes the answer
// (images, laser scans or other), a later input of another kind makes it
// mixed. No set, an empty set, a missing front end or an input the front
// end cannot hand out give kSelectionInputNone.
std::uint32_t selectionInputKind(ISfmPipeline* frontEnd, ICameraSet* inputs);

} // namespace vm
