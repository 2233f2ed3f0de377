// The undirected edges of a triangle list found through an index array over
// each edge's lower vertex instead of a hash table: corner c = 3t + k is
// the edge of triangle t from corner k to corner (k + 1) mod 3, and the
// corners of one edge are bucketed under its lower vertex, so the whole
// table costs two passes over the corners and one sort per (small) bucket.
// Every corner learns how many corners share its edge and a partner: the
// first corner of the edge (the lowest index) is paired with the second,
// every later one with the first, as a table filled corner by corner would
// pair them. Not synchronised: each caller owns its table.
#pragma once

#include "platform/hresult.h"

#include <cstdint>
#include <memory>

namespace vm {

inline constexpr std::uint32_t kNoCornerPartner = 0xFFFFFFFFu;

class CornerEdges {
public:
    // The edges of the `triangleCount` triangles at `corners` (three vertex
    // indices each), every index below `vertexCount`; `partners` chooses
    // whether the partner of each corner is kept. S_FALSE leaves the table
    // empty when an index is out of range or the corners do not fit 32-bit
    // indices (the caller counts such a list another way); E_OUTOFMEMORY.
    HRESULT build(const std::uint32_t* corners, std::uint64_t triangleCount, std::uint64_t vertexCount, bool partners);

    std::uint32_t cornerCount() const { return cornerCount_; }
    // How many corners lie on the edge of corner c (at least one).
    std::uint32_t uses(std::uint32_t c) const { return uses_[c]; }
    // The partner of corner c (see the header comment); kNoCornerPartner
    // for an edge of one corner. Only after a build with partners.
    std::uint32_t partner(std::uint32_t c) const { return partners_[c]; }

private:
    std::unique_ptr<std::uint32_t[]> uses_;
    std::unique_ptr<std::uint32_t[]> partners_;
    std::uint32_t cornerCount_ = 0;
};

} // namespace vm
