// A record of three four-float vectors, kept in growable arrays (capacity
// doubling from 4; a failed growth leaves the array unchanged): the
// neighbour boxes of the meshing geometry (minimum, maximum, and the cell
// index in the third vector's first lane) and the records of that shape of
// the unwrap and atlas code.
#pragma once

#include "applications/core/containers/growable_array.h"
#include "applications/core/math/matrix.h"

namespace vm {

struct Vector4fTriple {
    Vector4f v[3];
};
static_assert(sizeof(Vector4fTriple) == 48);

using Vector4fTripleArray = GrowableArray<Vector4fTriple>;

} // namespace vm
