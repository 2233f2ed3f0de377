// Points of a model part given in a coordinate system, placed in a
// component's work frame: local = rotation (g - origin), g the point in the
// common frame. A part is handed over as its box centre C (system
// coordinates, double) and points relative to it (floats); the transformer
// answers with points relative to an offset, the local position of C, so
// that parts far from the frame's origin keep float precision on both
// sides.
//
// Point arrays hold four floats per point (x, y, z and a fourth that the
// transformer leaves as it is).
#pragma once

#include "applications/coordsys/coordinate_system.h"

#include <cstdint>

namespace vm::coordsys {

struct IPartTransformer : IUnknown {
    static constexpr IID IID_ = makeGuid("85BAEF49-4587-44EA-B2A9-D10E53DA4E74");
    // The part's box sampled on a lattice and transformed, relative to the
    // offset: its minimum and maximum bound the transformed box, however
    // the system bends it. Lives as long as the transformer.
    virtual const float* getPointList() = 0;
    virtual std::uint32_t getPointListCount() = 0;
    // `count` points relative to C into the local frame relative to the
    // offset, in place. E_FAIL when the system cannot express one of them
    // (the array is then left as it was); E_POINTER for a null array with
    // a count.
    virtual HRESULT transformArray(std::uint32_t count, float* points) = 0;
};

// The transformer of a part whose box, relative to `centre`, runs from
// `boxMin` to `boxMax`; `rotation` is row-major. The point list samples
// the box on a lattice of the same number of points an axis, at least 2 and
// at most what keeps it within `listLimit` points (below 8 the corners).
// `offset` receives rotation (common(centre) - origin).
// E_INVALIDARG for a null system, a box whose minimum exceeds its maximum
// or that is not finite; E_FAIL when the system cannot express the centre
// or a lattice point; E_POINTER for null pointers.
HRESULT createPartTransformer(ICoordinateSystem* system, const double origin[3], const double centre[3],
                              std::uint32_t listLimit, const float boxMin[3], const float boxMax[3],
                              const double rotation[9], double offset[3], IPartTransformer** out);

} // namespace vm::coordsys
