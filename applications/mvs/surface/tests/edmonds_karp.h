// A plain Edmonds-Karp maximum flow over a capacity map, the independent
// reference of the graph-cut tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <queue>
#include <vector>

namespace vm::testing {

// The maximum flow from s to t; cap[u][v] is the capacity of u -> v.
inline std::int64_t edmondsKarp(std::vector<std::map<std::uint32_t, std::int64_t>> cap, std::uint32_t s, std::uint32_t t)
{
    const std::size_t n = cap.size();
    for (std::size_t u = 0; u < n; ++u)
        for (const auto& [v, c] : cap[u])
            cap[v].emplace(static_cast<std::uint32_t>(u), 0);
    std::int64_t total = 0;
    for (;;) {
        std::vector<std::int64_t> parent(n, -1);
        parent[s] = s;
        std::queue<std::uint32_t> q;
        q.push(s);
        while (!q.empty() && parent[t] < 0) {
            const std::uint32_t u = q.front();
            q.pop();
            for (const auto& [v, c] : cap[u])
                if (c > 0 && parent[v] < 0) {
                    parent[v] = u;
                    q.push(v);
                }
        }
        if (parent[t] < 0)
            return total;
        std::int64_t delta = std::numeric_limits<std::int64_t>::max();
        for (std::uint32_t v = t; v != s; v = static_cast<std::uint32_t>(parent[v]))
            delta = std::min(delta, cap[parent[v]][v]);
        for (std::uint32_t v = t; v != s; v = static_cast<std::uint32_t>(parent[v])) {
            cap[parent[v]][v] -= delta;
            cap[v][static_cast<std::uint32_t>(parent[v])] += delta;
        }
        total += delta;
    }
}

} // namespace vm::testing
