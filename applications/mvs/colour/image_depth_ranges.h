// Image depth ranges: per image of a camera table, the near and far depth of
// its scene, estimated from the tie points the image observes. The object
// wraps the camera table, answers its four operations unchanged and adds
// the range of an image.
//
// Threads: built by one thread; read-only afterwards, so any thread may
// ask it while it holds a reference.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/imaging/camera/camera_image_source.h"
#include "applications/mvs/depthmaps/point_visibility_lists.h"

#include <cstdint>

namespace vm {

struct DepthRange {
    float nearDepth;
    float farDepth;
};

struct IImageDepthRanges : ICameraImageSource {
    static constexpr IID IID_ = makeGuid("DE3DDD6C-3A21-4FBB-98FA-782EE84ED882");
    // E_INVALIDARG for an image at or past the image count.
    virtual HRESULT getDepthRange(std::uint32_t image, float* nearDepth, float* farDepth) = 0;
};

// The range of one image's accepted depths (m of them, in `depths`, which
// is reordered): the extremes for up to 10 depths, else the 5 % and 90 %
// order statistics; then far x 1.5, near x 0.1 raised to far / 10000. A
// near below 0.001 (or no depth) gives (0, 0).
DepthRange depthRangeOfDepths(float* depths, std::uint64_t m);

// E_POINTER for a null out, E_INVALIDARG for a null table or tie points;
// the table's and the tie points' failures unchanged; E_OUTOFMEMORY. A list
// that names an image past the table's count gives E_INVALIDARG; one whose
// run leaves the index array or names a point past the points, E_FAIL.
HRESULT createImageDepthRanges(IImageDepthRanges** out, ICameraImageSource* cameras, IPointListsView* tiePoints);

} // namespace vm
