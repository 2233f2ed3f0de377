#include "applications/core/geometry/union_find.h"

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
