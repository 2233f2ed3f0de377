// Compile-time bookkeeping shared by the elimination templates: monomials as
// exponent tuples and the template column each product of an equation term
// and a row multiplier falls into.
#pragma once

#include <array>
#include <cstddef>

namespace vm::detail {

template <int V>
struct Monomial {
    int e[V];
};

template <int V>
constexpr Monomial<V> times(const Monomial<V>& a, const Monomial<V>& b)
{
    Monomial<V> m{};
    for (int k = 0; k < V; ++k)
        m.e[k] = a.e[k] + b.e[k];
    return m;
}

template <int V, std::size_t N>
constexpr int columnOf(const std::array<Monomial<V>, N>& columns, const Monomial<V>& m)
{
    for (std::size_t c = 0; c < N; ++c) {
        bool same = true;
        for (int k = 0; k < V; ++k)
            same = same && columns[c].e[k] == m.e[k];
        if (same)
            return int(c);
    }
    return -1;
}

// True when every product of a column table found its column (none is -1).
template <class Table>
constexpr bool everyProductHasAColumn(const Table& table)
{
    for (const auto& row : table)
        for (int c : row)
            if (c < 0)
                return false;
    return true;
}

} // namespace vm::detail
