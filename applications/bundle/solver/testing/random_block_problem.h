// A random reduced camera problem for the solver tests and `vmprobe
// ba-blocksys`: system blocks, camera maps with full and partial pieces,
// residuals with random Jacobians, and the assembly as the adjuster runs it
// (cameras as work items, a residual linearised by its first camera, rows
// flushed after every item and finally, then the mirror pass).
//
// Test support only: it uses the standard library freely.
#pragma once

#include "applications/bundle/solver/block_ordering.h"
#include "applications/bundle/solver/block_sparse_system.h"
#include "applications/bundle/solver/row_accumulator.h"
#include "applications/core/tasks/parallel.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <utility>
#include <vector>


namespace vm::testing_support {

struct ProblemPiece {
    std::uint32_t block; // generated block index
    std::uint32_t offset;
    std::uint32_t length;
};

struct ProblemResidual {
    std::uint32_t rows;
    std::vector<std::uint32_t> cameras; // ascending
    std::vector<double> values;         // per row: the residual, then the Jacobian columns of each camera
};

struct RandomBlockProblem {
    std::vector<std::uint32_t> blockSizes;
    std::vector<std::vector<ProblemPiece>> cameras;
    std::vector<ProblemResidual> residuals;

    std::uint32_t cameraSize(std::uint32_t c) const
    {
        std::uint32_t v = 0;
        for (const ProblemPiece& p : cameras[c])
            v += p.length;
        return v;
    }
};

// Blocks of 1..12 scalars; block k is owned by camera k mod C (full, or as
// two partial pieces with one other piece between them), and every camera
// may use up to two more blocks (shared ones), all within 20 parameters;
// residuals of `rows` rows on 1..3 cameras.
inline RandomBlockProblem generateProblem(std::uint64_t seed, std::uint32_t blocks, std::uint32_t cameras,
                                          std::uint32_t residuals, std::uint32_t rows = 2)
{
    std::mt19937_64 rng(seed);
    auto below = [&rng](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    RandomBlockProblem problem;
    problem.blockSizes.resize(blocks);
    for (auto& s : problem.blockSizes)
        s = 1 + below(12);
    problem.cameras.resize(cameras);
    std::vector<std::vector<std::uint32_t>> chosen(cameras);
    for (std::uint32_t k = 0; k < blocks; ++k)
        chosen[k % cameras].push_back(k);
    for (std::uint32_t c = 0; c < cameras; ++c) {
        const std::uint32_t extra = below(3);
        for (std::uint32_t e = 0; e < extra; ++e)
            chosen[c].push_back(below(blocks));
        if (chosen[c].empty())
            chosen[c].push_back(below(blocks));
        std::uint32_t room = 20;
        std::vector<ProblemPiece>& pieces = problem.cameras[c];
        std::vector<ProblemPiece> deferred; // the second half of a split block
        std::set<std::uint32_t> used;
        for (std::uint32_t b : chosen[c]) {
            if (room == 0 || !used.insert(b).second)
                continue;
            const std::uint32_t size = problem.blockSizes[b];
            const std::uint32_t style = below(3); // 0 full, 1 one partial, 2 split in two
            if (style == 2 && size >= 3 && room >= 2) {
                const std::uint32_t cut = 1 + below(size - 1);
                const std::uint32_t first = std::min(cut, room - 1);
                pieces.push_back({b, 0, first});
                room -= first;
                const std::uint32_t second = std::min(size - cut, room);
                deferred.push_back({b, cut, second});
                room -= second;
            } else if (style == 1 && size >= 2) {
                const std::uint32_t length = std::min(1 + below(size - 1), room);
                const std::uint32_t offset = below(size - length + 1);
                pieces.push_back({b, offset, length});
                room -= length;
            } else {
                const std::uint32_t length = std::min(size, room);
                pieces.push_back({b, 0, length});
                room -= length;
            }
            if (!deferred.empty() && pieces.size() >= 2) {
                pieces.push_back(deferred.front());
                deferred.erase(deferred.begin());
            }
        }
        for (const ProblemPiece& p : deferred)
            pieces.push_back(p);
    }
    std::normal_distribution<double> normal(0.0, 1.0);
    problem.residuals.resize(residuals);
    for (ProblemResidual& r : problem.residuals) {
        r.rows = rows;
        const std::uint32_t count = 1 + below(std::min<std::uint32_t>(3, cameras));
        std::set<std::uint32_t> set;
        while (set.size() < count)
            set.insert(below(cameras));
        r.cameras.assign(set.begin(), set.end());
        std::uint32_t width = 1;
        for (std::uint32_t c : r.cameras)
            width += problem.cameraSize(c);
        r.values.resize(std::size_t(rows) * width);
        for (double& v : r.values)
            v = normal(rng);
    }
    return problem;
}

// Blocks of one camera, or of two cameras sharing a residual, each pair
// listed once in both directions, in the order first met.
inline std::vector<std::vector<std::uint32_t>> neighbourLists(const RandomBlockProblem& problem)
{
    std::vector<std::vector<std::uint32_t>> lists(problem.blockSizes.size());
    std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
    auto link = [&](std::uint32_t a, std::uint32_t b) {
        if (a == b || !seen.insert({std::min(a, b), std::max(a, b)}).second)
            return;
        lists[a].push_back(b);
        lists[b].push_back(a);
    };
    for (const auto& pieces : problem.cameras)
        for (const ProblemPiece& p : pieces)
            for (const ProblemPiece& q : pieces)
                link(p.block, q.block);
    for (const ProblemResidual& r : problem.residuals)
        for (std::uint32_t a : r.cameras)
            for (std::uint32_t b : r.cameras)
                if (a != b)
                    for (const ProblemPiece& p : problem.cameras[a])
                        for (const ProblemPiece& q : problem.cameras[b])
                            link(p.block, q.block);
    return lists;
}

// The problem laid out in a block order: layout entries in the new order
// (offsets are running sums), and the camera maps in new block indices.
struct OrderedProblem {
    std::vector<std::uint32_t> order;    // order[k] = generated block numbered k
    std::vector<std::uint32_t> newIndex; // generated block -> its number
    std::vector<NeighbourNode> nodes;
    std::vector<BlockLayoutEntry> layout;
    std::vector<std::vector<BlockPiece>> pieces;
    std::vector<CameraBlockMap> maps;
    std::vector<std::uint32_t> slots; // cameras in order: slot = camera
    std::uint64_t expected = 0;
    std::uint64_t scalars = 0;
};

// Orders the blocks by reverse Cuthill-McKee from the first block of
// smallest degree and lays the problem out in that order.
inline HRESULT orderProblem(const RandomBlockProblem& problem, OrderedProblem& out)
{
    const auto lists = neighbourLists(problem);
    const std::uint32_t blocks = static_cast<std::uint32_t>(problem.blockSizes.size());
    std::size_t total = 0;
    for (const auto& l : lists)
        total += l.size();
    // Graph in generated numbering for the ordering.
    std::vector<NeighbourNode> graphNodes(total);
    std::vector<BlockLayoutEntry> graph(blocks);
    std::size_t k = 0;
    for (std::uint32_t b = 0; b < blocks; ++b) {
        NeighbourNode* head = nullptr;
        for (std::size_t n = lists[b].size(); n-- > 0;) {
            graphNodes[k] = {head, lists[b][n]};
            head = &graphNodes[k++];
        }
        graph[b] = {head, problem.blockSizes[b], static_cast<std::uint32_t>(lists[b].size()), 0};
    }
    std::uint32_t start = 0;
    for (std::uint32_t b = 1; b < blocks; ++b)
        if (graph[b].degree < graph[start].degree)
            start = b;
    out.order.assign(blocks, 0);
    std::vector<std::uint8_t> visited(blocks);
    std::vector<BlockDegree> buffer(blocks);
    const HRESULT hr = orderReverseCuthillMcKee(out.order.data(), graph.data(), blocks, start, visited.data(),
                                                buffer.data());
    if (FAILED(hr))
        return hr;
    out.newIndex.assign(blocks, 0);
    for (std::uint32_t n = 0; n < blocks; ++n)
        out.newIndex[out.order[n]] = n;
    // Layout in the new order; each list keeps its order, in new indices.
    out.nodes.assign(total, NeighbourNode{});
    out.layout.assign(blocks, BlockLayoutEntry{});
    k = 0;
    out.scalars = 0;
    for (std::uint32_t n = 0; n < blocks; ++n) {
        const std::uint32_t b = out.order[n];
        NeighbourNode* head = nullptr;
        for (std::size_t i = lists[b].size(); i-- > 0;) {
            out.nodes[k] = {head, out.newIndex[lists[b][i]]};
            head = &out.nodes[k++];
        }
        out.layout[n] = {head, problem.blockSizes[b], static_cast<std::uint32_t>(lists[b].size()),
                         static_cast<std::uint32_t>(out.scalars)};
        out.scalars += problem.blockSizes[b];
    }
    out.expected = blocks + total / 2;
    const std::uint32_t cameras = static_cast<std::uint32_t>(problem.cameras.size());
    out.pieces.assign(cameras, {});
    out.maps.assign(cameras, CameraBlockMap{});
    out.slots.resize(cameras);
    for (std::uint32_t c = 0; c < cameras; ++c) {
        for (const ProblemPiece& p : problem.cameras[c])
            out.pieces[c].push_back({out.newIndex[p.block], p.offset, p.length, problem.blockSizes[p.block]});
        out.maps[c] = {problem.cameraSize(c), static_cast<std::uint32_t>(out.pieces[c].size()), out.pieces[c].data()};
        out.slots[c] = c;
    }
    return S_OK;
}

// Adds one residual to the rows of its cameras: camera a's row gets
// J_a^T J_a, -J_a^T r and J_a^T J_b for every later camera b.
inline HRESULT linearise(RowAccumulatorCache& cache, const RandomBlockProblem& problem, const ProblemResidual& r)
{
    std::vector<std::uint32_t> starts;
    std::uint32_t width = 1;
    for (std::uint32_t c : r.cameras) {
        starts.push_back(width);
        width += problem.cameraSize(c);
    }
    for (std::size_t a = 0; a < r.cameras.size(); ++a) {
        const std::uint32_t ca = r.cameras[a];
        const std::uint32_t va = problem.cameraSize(ca);
        const std::uint32_t ld = paddedRows(va);
        RowAccumulator* row = nullptr;
        HRESULT hr = cache.rowFor(ca, &row);
        if (FAILED(hr))
            return hr;
        double* diagonal = nullptr;
        hr = cache.blockFor(row, ca, &diagonal);
        if (FAILED(hr))
            return hr;
        double* gradient = RowAccumulatorCache::gradientOf(row);
        for (std::uint32_t k = 0; k < r.rows; ++k) {
            const double* line = r.values.data() + std::size_t(k) * width;
            const double* ja = line + starts[a];
            for (std::uint32_t c = 0; c < va; ++c) {
                gradient[c] -= ja[c] * line[0];
                for (std::uint32_t q = c; q < va; ++q) // the lower triangle with the diagonal
                    diagonal[c * ld + q] += ja[q] * ja[c];
            }
        }
        for (std::size_t b = a + 1; b < r.cameras.size(); ++b) {
            const std::uint32_t cb = r.cameras[b];
            const std::uint32_t vb = problem.cameraSize(cb);
            double* cross = nullptr;
            hr = cache.blockFor(row, cb, &cross);
            if (FAILED(hr))
                return hr;
            for (std::uint32_t k = 0; k < r.rows; ++k) {
                const double* line = r.values.data() + std::size_t(k) * width;
                for (std::uint32_t c = 0; c < vb; ++c)
                    for (std::uint32_t q = 0; q < va; ++q)
                        cross[c * ld + q] += line[starts[a] + q] * line[starts[b] + c];
            }
        }
    }
    return S_OK;
}

// The adjuster's assembly on `threads` threads: cameras as work items under
// a dynamic schedule, a flush after every item, the final flush of every
// cache, then the mirror pass. Caches are set up here.
inline HRESULT assemble(BlockSparseSystem& system, const RandomBlockProblem& problem, const OrderedProblem& ordered,
                        std::uint32_t threads)
{
    const std::uint32_t cameras = static_cast<std::uint32_t>(problem.cameras.size());
    std::vector<std::vector<std::uint32_t>> byFirstCamera(cameras);
    for (std::uint32_t i = 0; i < problem.residuals.size(); ++i)
        byFirstCamera[problem.residuals[i].cameras.front()].push_back(i);
    if (threads == 0)
        threads = 1;
    std::vector<std::unique_ptr<RowAccumulatorCache>> caches;
    for (std::uint32_t t = 0; t < threads; ++t) {
        caches.push_back(std::make_unique<RowAccumulatorCache>());
        const HRESULT hr = caches.back()->setUp(&system, system.blockCount(), cameras, ordered.slots.data(),
                                                ordered.slots.data(), ordered.maps.data());
        if (FAILED(hr))
            return hr;
    }
    system.resetValues();
    HRESULT failure = S_OK;
    std::mutex failureLock;
    const ParallelTeam team(threads);
    (void)parallelFor(team, cameras, 1, [&](std::uint64_t item, int thread) -> HRESULT {
        RowAccumulatorCache& cache = *caches[static_cast<std::size_t>(thread)];
        for (std::uint32_t i : byFirstCamera[static_cast<std::size_t>(item)]) {
            const HRESULT hr = linearise(cache, problem, problem.residuals[i]);
            if (FAILED(hr)) {
                const std::lock_guard<std::mutex> guard(failureLock);
                failure = hr;
            }
        }
        cache.flushUpTo(item + 1);
        return S_OK;
    });
    (void)parallelFor(team, threads, 1, [&](std::uint64_t t, int) -> HRESULT {
        caches[static_cast<std::size_t>(t)]->finishPass();
        return S_OK;
    });
    mirrorDiagonalBlocks(system);
    return failure;
}

// The dense sums A = sum J^T J and b = -sum J^T r in the ordered scalar
// numbering, for comparison.
inline void denseReference(const RandomBlockProblem& problem, const OrderedProblem& ordered, std::vector<double>& a,
                           std::vector<double>& b)
{
    const std::uint64_t n = ordered.scalars;
    a.assign(n * n, 0.0);
    b.assign(n, 0.0);
    for (const ProblemResidual& r : problem.residuals) {
        std::vector<std::uint64_t> index;
        for (std::uint32_t c : r.cameras)
            for (const BlockPiece& p : ordered.pieces[c])
                for (std::uint32_t k = 0; k < p.length; ++k)
                    index.push_back(ordered.layout[p.block].offset + p.offset + k);
        const std::size_t width = index.size() + 1;
        for (std::uint32_t k = 0; k < r.rows; ++k) {
            const double* line = r.values.data() + k * width;
            for (std::size_t i = 0; i < index.size(); ++i) {
                b[index[i]] -= line[1 + i] * line[0];
                for (std::size_t j = 0; j < index.size(); ++j)
                    a[index[i] * n + index[j]] += line[1 + i] * line[1 + j];
            }
        }
    }
}

} // namespace vm::testing_support
