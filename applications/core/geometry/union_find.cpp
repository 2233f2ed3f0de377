/*
 * Keeps disjoint sets as parent links in one flat array, where a root is an element that is its
 * own parent. Linking climbs to both roots and hangs one under the other, which lowers the group
 * count by one, while resetting and appending create single-element sets. Sizes stay current on
 * roots only, so read a set's size through its root.
 */
#include "applications/core/geometry/union_find.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace vm {

HRESULT resetUnionFind(UnionFind& uf, std::uint32_t n)
{
    if (uf.elements.size() < n) {
        const HRESULT hr = uf.elements.reallocate(n);
        if (FAILED(hr)) {
            uf.count = 0;
            uf.groups = 0;
            return hr;
        }
    }
    uf.count = n;
    uf.groups = n;
    UnionFindElement* e = uf.elements.data();
    for (std::uint32_t i = 0; i < n; ++i)
        e[i] = {0, i, 1};
    return S_OK;
}

HRESULT reserveUnionFind(UnionFind& uf, std::uint32_t capacity)
{
    if (uf.elements.size() >= capacity)
        return S_OK;
    const std::uint64_t doubled = 2 * uf.elements.size();
    CountedBuffer<UnionFindElement> grown;
    // Empty storage grows to 16 elements and 16 grow to 32, unless the request is larger still.
    const HRESULT hr = grown.reallocate(std::max<std::uint64_t>({capacity, doubled, 16}));
    if (FAILED(hr))
        return E_OUTOFMEMORY;
    if (uf.count != 0)
        std::memcpy(grown.data(), uf.elements.data(), sizeof(UnionFindElement) * uf.count);
    // The old storage is given up only after the copy, so the failure return above leaves every
    // element in place.
    uf.elements = std::move(grown);
    return S_OK;
}

HRESULT unionFindAppend(UnionFind& uf)
{
    // count + 1 would wrap to 0, and the reserve below would succeed without making room.
    if (uf.count == UINT32_MAX)
        return E_OUTOFMEMORY;
    const HRESULT hr = reserveUnionFind(uf, uf.count + 1);
    if (FAILED(hr))
        return hr;
    uf.elements[uf.count] = {0, uf.count, 1};
    ++uf.count;
    ++uf.groups;
    return S_OK;
}

std::uint32_t unionFindRoot(const UnionFind& uf, std::uint32_t a)
{
    const UnionFindElement* e = uf.elements.data();
    while (e[a].parent != a)
        a = e[a].parent;
    return a;
}

namespace {

std::uint32_t findAndShorten(UnionFind& uf, std::uint32_t a)
{
    const std::uint32_t root = unionFindRoot(uf, a);
    uf.elements[a].parent = root;
    return root;
}

} // namespace

HRESULT unionFindLink(UnionFind& uf, std::uint32_t a, std::uint32_t b)
{
    if (a >= uf.count || b >= uf.count)
        return E_INVALIDARG;
    const std::uint32_t ra = findAndShorten(uf, a);
    const std::uint32_t rb = findAndShorten(uf, b);
    // Joining a root to itself would double its size and lower the group count for nothing.
    if (ra == rb)
        return S_OK;
    UnionFindElement& ea = uf.elements[ra];
    UnionFindElement& eb = uf.elements[rb];
    if (ea.rank > eb.rank) {
        eb.parent = ra;
        ea.size += eb.size;
    } else {
        ea.parent = rb;
        eb.size += ea.size;
        if (ea.rank == eb.rank)
            ++eb.rank;
    }
    --uf.groups;
    return S_OK;
}

} // namespace vm
