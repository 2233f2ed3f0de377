// SparsePointExtent: the robust box of an aligned component's tie points,
// which the application turns into the reconstruction region. Along an up
// axis and two horizontal axes (given, or the principal axes of the points
// in the plane across up) it finds where the point density rises sharply at
// either end, after leaving out the points flagged as removed and the points
// seen only from far away (scale at least four times the median scale).
//
// Holds the component and the front end with one reference each and the
// component's point array as it was at creation. One thread at a time.
#pragma once

#include "applications/alignment/ground/point_extent.h"
#include "applications/core/base/object_model.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/math/matrix.h"
#include "applications/document/component/component.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>

namespace vm {

// E_POINTER for a null out, E_INVALIDARG for a null front end or component;
// the component's point query failure is returned. The object answers
// IPointExtent, whose estimateExtent gives E_FAIL without points,
// E_UNEXPECTED for a point without observations or an empty kept set, and
// the failures of the component, front end and image inputs unchanged.
HRESULT createSparsePointExtent(IPointExtent** out, ISfmPipeline* frontEnd, IComponent* component);

// Two unit vectors u and v across n, with (u, v, n) right-handed when n is a
// unit vector; n is kept as given.
struct PlaneBasis {
    Vector3 u, v, n;
};
void planeBasis(const Vector3& n, PlaneBasis& out);

// A growable list of point indexes. growCandidateList makes room for n
// entries: the capacity doubles from 4 until it reaches n, the contents are
// kept; on E_OUTOFMEMORY the old list stays.
struct CandidateList {
    CountedBuffer<std::uint32_t> items; // items.size() is the capacity
    std::uint64_t count = 0;
};
HRESULT growCandidateList(CandidateList& list, std::uint64_t n);

// The kept points' principal axes across `up`: axis X along the larger
// spread, axis Y completing a right-handed frame with up. Points with more
// than two observations weigh 1, the others 0.01 in the centroid and 1e-4
// in the scatter.
void estimateHorizontalAxes(const Vector3& up, const TrackPoint* points, const std::uint32_t* kept,
                            std::uint64_t keptCount, Vector3& axisX, Vector3& axisY);

// The position in the ascending `values` (sorted in place, n > 0) where the
// density within `width` rises the most clearly, as its value.
float findTailEdge(float* values, std::uint64_t n, double width);

} // namespace vm
