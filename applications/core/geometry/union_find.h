// UnionFind: disjoint sets over the elements 0 .. n - 1, linked by rank, with
// the group count kept current. The mesh code sizes one per question (the
// fans around a vertex, the connected parts of a selection) and reuses its
// storage between questions.
//
// Not synchronised: each caller owns its structure.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

struct UnionFindElement {
    std::uint32_t rank;
    std::uint32_t parent;
    std::uint32_t size;
};
static_assert(sizeof(UnionFindElement) == 12);

struct UnionFind {
    // Capacity is the buffer's count; only the first `count` are in use.
    CountedBuffer<UnionFindElement> elements;
    std::uint32_t count = 0;
    std::uint32_t groups = 0;
};

// Every element its own root with rank 0 and size 1; groups = n. Storage is
// replaced only when too small. On failure the structure is left empty
// (count and groups 0) so that no caller reads groups of a set it could not
// size.
HRESULT resetUnionFind(UnionFind& uf, std::uint32_t n);

// Adds the element `count` as a set of its own (rank 0, size 1), for
// structures that grow an element at a time. Storage grows to at least
// twice its capacity when full, the elements kept; on E_OUTOFMEMORY nothing
// changed. reserveUnionFind makes room ahead so that appends up to that
// capacity cannot fail.
HRESULT unionFindAppend(UnionFind& uf);
HRESULT reserveUnionFind(UnionFind& uf, std::uint32_t capacity);

// Joins the sets of a and b: the root of smaller rank goes under the other;
// on equal ranks a's root goes under b's, whose rank rises. Only the two
// starting elements are pointed straight at their roots. E_INVALIDARG for an
// element outside 0 .. count - 1, with nothing changed.
HRESULT unionFindLink(UnionFind& uf, std::uint32_t a, std::uint32_t b);

// The root of a's set, without changing anything; a must be below count.
std::uint32_t unionFindRoot(const UnionFind& uf, std::uint32_t a);

} // namespace vm
