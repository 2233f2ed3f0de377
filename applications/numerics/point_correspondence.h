// One point correspondence between image A and image B, the record that the
// two-view estimators sample and score.
#pragma once

#include <cstdint>

namespace vm {

// 32 bytes. Points are homogeneous, in normalised image coordinates (the
// alignment engine builds them with w = 1). `reference` identifies the match
// the caller built the record from; nothing in the numerical code reads it.
struct PointCorrespondence {
    std::uint64_t reference;
    float x1, y1, w1; // image A
    float x2, y2, w2; // image B
};
static_assert(sizeof(PointCorrespondence) == 32);

} // namespace vm
