// The point lists of an image pair of a component, by camera index: what
// the image views draw between two neighbouring photographs. A live tie
// point has bit 0 of its flags set and bit 2 clear.
//
// Plain reads of the component's arrays; the caller keeps the component
// alive for the call.
#pragma once

#include "applications/app/context/context_interfaces.h"
#include "applications/document/component/component.h"

#include <cstdint>
#include <vector>

namespace vm {

inline constexpr std::uint32_t kLiveTiePointFlag = 0x1u;
inline constexpr std::uint32_t kRemovedTiePointFlag = 0x4u;

inline bool isLiveTiePoint(std::uint32_t pointFlags)
{
    return (pointFlags & kLiveTiePointFlag) != 0 && (pointFlags & kRemovedTiePointFlag) == 0;
}

// For every tie point, live or not, its observations in camera a plus those
// in camera b, halved; summed. 0 when the points cannot be read.
std::uint32_t countSharedPoints(IComponent* component, std::uint32_t a, std::uint32_t b);

// Per camera index, the observations of live tie points in that camera
// (observations of cameras past the camera count are left out). The
// component's failures pass through with `out` emptied.
HRESULT countCameraObservations(IComponent* component, std::vector<std::uint32_t>* out);

// One record per live tie point observed in both cameras (the last
// observation of each camera counts), up to `capacity`; the first two words
// of each record are left as they are. S_FALSE when records were left out
// for lack of room; the component's failure to read its points passes
// through.
HRESULT fillPointPairs(IComponent* component, std::uint32_t a, std::uint32_t b, PointPairRecord* out,
                       std::uint32_t capacity, std::uint32_t* written);

} // namespace vm
