/*
 * Moves the vertices of a triangle mesh in place, each towards the mean of its neighbours by a
 * factor of its own. smoothPartMesh checks the input, sizes the buffers in SmoothingState and runs
 * the steps in a fixed order: adjacency, classes with first radii, spreading of the radii, rough
 * vertices, then the full passes. The records array carries results between steps, and its radius
 * field turns from a distance into a factor on the way. Positions are written by the last two
 * steps alone, so classes and factors all come from the input shape.
 */
#include "applications/mvs/partmesh/mesh_smoothing.h"

#include "applications/core/base/object_model.h"
#include "applications/core/math/rounding_mode_scope.h"
#include "applications/core/tasks/parallel.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>

namespace vm {

namespace {

// Also caps the team: 1024 items make one chunk and so one worker, 1025 make two.
constexpr std::int64_t kChunk = 1024;

// Runs f(i) for i in [0, n) on the calling thread's team, no larger than
// the work, every worker in the caller's rounding mode and restoring its own.
template <class F>
void parallelFor(std::uint64_t n, F f)
{
    // The rounding mode belongs to a thread, so it is read on the calling thread; read inside the
    // region, a worker would see its own.
    const int mode = std::fegetround();
    const std::uint64_t chunks = (n + kChunk - 1) / kChunk;
    const ParallelTeam team(std::min<std::uint64_t>(chunks == 0 ? 1 : chunks,
                                                    static_cast<std::uint64_t>(ParallelTeam::ofThisThread().size())));
    ParallelChunks runs(n, kChunk);
    (void)parallelRegion(team, [] { return S_OK; }, [&](int) -> HRESULT {
        const RoundingModeScope callerMode(mode);
        std::uint64_t first = 0, end = 0;
        while (runs.next(first, end))
            for (std::uint64_t i = first; i < end; ++i)
                f(i);
        return S_OK;
    });
}

HRESULT report(SmoothingState& state, std::uint32_t done)
{
    state.progressCount = done;
    if (!state.progress)
        return S_OK;
    const HRESULT hr = state.progress->ReportProgress(done, state.progressTotal);
    return FAILED(hr) ? hr : S_OK;
}

float squared3(const Vector4f& a, const Vector4f& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

float distance3(const Vector4f& a, const Vector4f& b) { return std::sqrt(squared3(a, b)); }

// The mean of X over the vertex's listed neighbours (count > 0).
Vector4f neighbourMean(const SmoothingState& state, const SmoothingVertex& r, const Vector4f* x)
{
    // All four lanes are averaged, so the size in w is smoothed along with the position. A count
    // of 0 would make the inverse infinite and the result NaN.
    Vector4f s{0, 0, 0, 0};
    for (std::uint32_t e = 0; e < r.count; ++e) {
        const Vector4f& p = x[state.neighbours[r.first + e].vertex];
        s.x += p.x;
        s.y += p.y;
        s.z += p.z;
        s.w += p.w;
    }
    const float inv = 1.0f / static_cast<float>(r.count);
    return Vector4f{s.x * inv, s.y * inv, s.z * inv, s.w * inv};
}

Vector4f towards(const Vector4f& x, const Vector4f& mean, float lambda)
{
    return Vector4f{x.x + lambda * (mean.x - x.x), x.y + lambda * (mean.y - x.y), x.z + lambda * (mean.z - x.z),
                    x.w + lambda * (mean.w - x.w)};
}

// One weighted step S(X -> Y).
void weightedStep(const SmoothingState& state, std::uint64_t n, const Vector4f* x, Vector4f* y)
{
    // x and y must be different buffers, since one worker reads neighbours that another may be
    // writing. The radius field must already hold the factor left by propagateSmoothingRadii.
    parallelFor(n, [&](std::uint64_t i) {
        const SmoothingVertex& r = state.records[i];
        if ((r.flags & kSmoothFixed) || r.count == 0) {
            // Unmoved values are copied too, because the passes alternate between buffers and the
            // next one reads them from y.
            y[i] = x[i];
            return;
        }
        y[i] = towards(x[i], neighbourMean(state, r, x), r.radius);
    });
}

void pinAnchors(const SmoothingMesh& mesh, Vector4f* x)
{
    for (std::uint64_t i = 0; i < mesh.anchorCount; ++i) {
        const SeamAnchor& a = mesh.anchors[i];
        x[a.vertex].x = a.x;
        x[a.vertex].y = a.y;
        x[a.vertex].z = a.z;
    }
}

// A point on a face counts as outside, and so does one with a NaN coordinate.
bool strictlyInside(const Vector4f& p, const GeometryBox& box)
{
    return box.min.x < p.x && p.x < box.max.x && box.min.y < p.y && p.y < box.max.y && box.min.z < p.z &&
           p.z < box.max.z;
}

HRESULT checkMesh(const SmoothingMesh& mesh)
{
    if (mesh.vertexCount && (!mesh.positions || !mesh.vertices))
        return E_POINTER;
    if (mesh.triangleCount && !mesh.triangles)
        return E_POINTER;
    // Each triangle adds three neighbour entries, and both their running total and the vertex
    // numbers are 32 bits wide.
    if (mesh.vertexCount > 0xFFFFFFFFu || mesh.triangleCount > 0xFFFFFFFFu / 3)
        return E_INVALIDARG;
    for (std::uint64_t t = 0; t < mesh.triangleCount; ++t)
        for (int k = 0; k < 3; ++k)
            if (mesh.triangles[t].v[k] >= mesh.vertexCount)
                return E_INVALIDARG;
    for (std::uint64_t v = 0; v < mesh.vertexCount; ++v) {
        const SurfaceVertexRecord& r = mesh.vertices[v];
        // Summed in 64 bits, so a start near the 32-bit limit cannot wrap to a small value and
        // pass.
        if (r.cameraCount && (!mesh.cameraIndices || std::uint64_t(r.cameraStart) + r.cameraCount > mesh.cameraIndexCount))
            return E_INVALIDARG;
    }
    for (std::uint64_t i = 0; i < mesh.anchorCount; ++i)
        if (mesh.anchors[i].vertex >= mesh.vertexCount)
            return E_INVALIDARG;
    return S_OK;
}

} // namespace

void initSmoothingState(SmoothingState& state, IProgressReportCallback* progress, float discontinuity, float weight)
{
    state.progress = progress;
    state.discontinuity = discontinuity;
    state.spikeFactor = 2.0f;
    state.roughWeight = 0.95f;
    state.weight = weight;
    state.steps = 3;
    state.iterations = 3;
    state.progressCount = 0;
    state.progressTotal = 2 + 2 * state.steps * state.iterations;
}

// Builds one flat neighbour array with a slice per vertex in two passes, count and then fill. A
// corner lists just the next corner of its triangle, so inside a consistently wound surface a
// neighbour shared by two triangles appears once. Triangles (0,1,2) and (0,2,3) give counts 2, 1,
// 2, 1 and starts 0, 2, 3, 5, and vertex 0 lists 1 and 2. The caller must have sized records.
HRESULT buildSmoothingNeighbours(SmoothingState& state, const SmoothingMesh& mesh)
{
    const std::uint64_t n = mesh.vertexCount;
    SmoothingVertex* rec = state.records.data();
    std::memset(static_cast<void*>(rec), 0, n * sizeof(SmoothingVertex));
    for (std::uint64_t t = 0; t < mesh.triangleCount; ++t)
        for (int k = 0; k < 3; ++k)
            ++rec[mesh.triangles[t].v[k]].count;
    std::uint32_t running = 0;
    for (std::uint64_t v = 0; v < n; ++v) {
        rec[v].first = running;
        running += rec[v].count;
        // Reset to serve as the fill position below, which brings it back to the same total.
        rec[v].count = 0;
    }
    VM_RETURN_IF_FAILED(state.neighbours.setSize(running));
    for (std::uint64_t t = 0; t < mesh.triangleCount; ++t) {
        const MeshTriangle& tri = mesh.triangles[t];
        for (int k = 0; k < 3; ++k) {
            SmoothingVertex& r = rec[tri.v[k]];
            state.neighbours[r.first + r.count] = SmoothingNeighbour{tri.v[(k + 1) % 3], static_cast<std::uint32_t>(t)};
            ++r.count;
        }
    }
    return report(state, 1);
}

HRESULT classifySmoothingVertices(SmoothingState& state, const SmoothingMesh& mesh)
{
    const std::uint64_t n = mesh.vertexCount;
    std::uint32_t cameraSlots = 0;
    for (std::uint64_t i = 0; i < mesh.cameraIndexCount; ++i)
        cameraSlots = std::max(cameraSlots, mesh.cameraIndices[i] + 1);
    GrowableArray<std::uint32_t> stamps;
    VM_RETURN_IF_FAILED(stamps.setSize(cameraSlots));
    if (cameraSlots)
        std::memset(stamps.data(), 0, cameraSlots * sizeof(std::uint32_t));
    // A mark that grows by one per tested vertex saves clearing the table. The first mark is 1, so
    // zeroed slots match nothing, and the vertex limit in checkMesh keeps it from wrapping.
    std::uint32_t stamp = 0;
    const float spike = state.spikeFactor;

    for (std::uint64_t j = 0; j < n; ++j) {
        SmoothingVertex& r = state.records[j];
        const SurfaceVertexRecord& sv = mesh.vertices[j];
        const Vector4f& p = mesh.positions[j];
        r.flags = 0;
        if (sv.code < 0) {
            r.flags = kSmoothRough;
            if (mesh.clipBox && !strictlyInside(p, *mesh.clipBox))
                r.flags = kSmoothFixed;
        } else if (sv.code > 0x3FFFFFFF) {
            r.flags = kSmoothRough;
        } else {
            if (r.count > 0) {
                const Vector4f mean = neighbourMean(state, r, mesh.positions);
                // The allowed distance from the mean grows with the vertex's size: with factor 2
                // and w = 0.5 the limit is 1, so a mean 1.2 away gives 1.44 > 1 and a rough
                // vertex.
                const float limit = spike * p.w;
                if (squared3(p, mean) > limit * limit)
                    r.flags = kSmoothRough;
            }
            if (r.flags == 0) {
                ++stamp;
                for (std::uint32_t c = 0; c < sv.cameraCount; ++c)
                    stamps[mesh.cameraIndices[sv.cameraStart + c]] = stamp;
                std::uint32_t counted = 0;
                for (std::uint32_t e = 0; e < r.count; ++e) {
                    const SurfaceVertexRecord& nv = mesh.vertices[state.neighbours[r.first + e].vertex];
                    for (std::uint32_t c = 0; c < nv.cameraCount; ++c) {
                        if (stamps[mesh.cameraIndices[nv.cameraStart + c]] == stamp) {
                            ++counted;
                            // One shared camera is enough; going on could count the same neighbour
                            // twice.
                            break;
                        }
                    }
                }
                // A vertex without neighbours passes as 0 == 0, while one with neighbours but no
                // cameras fails and keeps flags 0.
                if (counted == r.count)
                    r.flags = kSmoothConsistent;
            }
        }
        // The first two classes get a distance, which the propagation compares with edge lengths.
        // Rough and fixed vertices get their final factor at once, as the propagation leaves them
        // out.
        switch (r.flags) {
        case 0:
            r.radius = sv.radius * state.discontinuity;
            break;
        case kSmoothConsistent:
            r.radius = sv.radius;
            break;
        case kSmoothRough:
            r.radius = state.roughWeight;
            break;
        default:
            r.radius = 0.0f;
            break;
        }
    }
    return report(state, 2);
}

// Lets a large radius spread along edges, losing the edge length on each, and then turns the radii
// into factors. Over edges of length 1, a radius of 4 raises the next vertex to 3 and the one
// after to 2, unless they already have more. Rough and fixed vertices neither give nor take.
HRESULT propagateSmoothingRadii(SmoothingState& state, const SmoothingMesh& mesh)
{
    const std::uint64_t n = mesh.vertexCount;
    const Vector4f* P = mesh.positions;
    auto participates = [&](std::uint32_t v) {
        return (state.records[v].flags & (kSmoothRough | kSmoothFixed)) == 0;
    };
    GrowableArray<std::uint32_t> queue, next;
    auto relax = [&](std::uint32_t j, GrowableArray<std::uint32_t>& into) -> HRESULT {
        const SmoothingVertex& r = state.records[j];
        for (std::uint32_t e = 0; e < r.count; ++e) {
            const std::uint32_t d = state.neighbours[r.first + e].vertex;
            if (!participates(d))
                continue;
            const float candidate = state.records[j].radius - distance3(P[d], P[j]);
            SmoothingVertex& rd = state.records[d];
            // A candidate never exceeds the radius it came from, so radii stay within the largest
            // start value and the rounds come to an end.
            if (rd.radius < candidate) {
                rd.radius = candidate;
                if (!(rd.flags & kSmoothQueued)) {
                    rd.flags |= kSmoothQueued;
                    VM_RETURN_IF_FAILED(into.push(d));
                }
            }
        }
        return S_OK;
    };
    for (std::uint64_t j = 0; j < n; ++j)
        if (participates(static_cast<std::uint32_t>(j)))
            VM_RETURN_IF_FAILED(relax(static_cast<std::uint32_t>(j), queue));
    while (!queue.empty()) {
        next.setSize(0);
        // Cleared before any vertex is relaxed, so one raised again during this round can enter
        // the next queue.
        for (std::uint32_t v : queue)
            state.records[v].flags &= ~kSmoothQueued;
        for (std::uint32_t v : queue)
            VM_RETURN_IF_FAILED(relax(v, next));
        queue.swapArrayContents(next);
    }
    VM_RETURN_IF_FAILED(report(state, 3));

    state.rough.setSize(0);
    const float w = state.weight;
    for (std::uint64_t v = 0; v < n; ++v) {
        SmoothingVertex& r = state.records[v];
        if (r.flags & kSmoothRough) {
            VM_RETURN_IF_FAILED(state.rough.push(static_cast<std::uint32_t>(v)));
            continue;
        }
        if (r.flags & kSmoothFixed)
            continue;
        // The factor is the neighbours' mean closeness. With weight 1.5 and radius 2, scale2 is 9;
        // neighbours at distances 0 and 3 add 1 and 1 / (1 + 2 * 9 / 9) = 1/3, which averages to
        // 2/3.
        const float scale = w * r.radius;
        const float scale2 = scale * scale;
        float sum = 0.0f;
        for (std::uint32_t e = 0; e < r.count; ++e) {
            const float d2 = squared3(P[v], P[state.neighbours[r.first + e].vertex]);
            // A zero radius keeps only neighbours in the same place (0 / 0
            // would be NaN).
            sum += scale2 > 0.0f ? 1.0f / (1.0f + 2.0f * d2 / scale2) : (d2 == 0.0f ? 1.0f : 0.0f);
        }
        r.radius = r.count ? sum / static_cast<float>(r.count) : 0.0f;
        r.flags = kSmoothConsistent;
    }
    return report(state, 4);
}

void smoothRoughVertices(SmoothingState& state, const SmoothingMesh& mesh)
{
    if (state.rough.empty())
        return;
    Vector4f* P = mesh.positions;
    Vector4f* A = state.a.data();
    // The half steps write rough entries alone, so the rest of A must be filled first for the
    // second half to read. Anchored vertices that are not rough stand at their anchors in A, while
    // the mesh positions stay unpinned here.
    std::memcpy(static_cast<void*>(A), P, mesh.vertexCount * sizeof(Vector4f));
    pinAnchors(mesh, A);
    const std::uint32_t* rough = state.rough.data();
    const std::uint64_t count = state.rough.size();
    auto half = [&](const Vector4f* x, Vector4f* y) {
        parallelFor(count, [&](std::uint64_t k) {
            const std::uint32_t i = rough[k];
            const SmoothingVertex& r = state.records[i];
            y[i] = r.count ? towards(x[i], neighbourMean(state, r, x), 0.5f) : x[i];
        });
    };
    for (std::uint32_t s = 0; s < state.steps; ++s) {
        half(P, A);
        half(A, P);
    }
}

void smoothWithDetailRestore(SmoothingState& state, const SmoothingMesh& mesh)
{
    const std::uint64_t n = mesh.vertexCount;
    Vector4f* P = mesh.positions;
    Vector4f* A = state.a.data();
    Vector4f* B = state.b.data();
    const std::uint32_t K = state.iterations, m = state.steps;
    for (std::uint32_t k = 1; k <= K; ++k) {
        for (std::uint32_t s = 0; s < m; ++s) {
            weightedStep(state, n, P, A);
            weightedStep(state, n, A, P);
        }
        // P must survive this pass for the difference below, so the steps go between A and B. With
        // m = 3 they number 1 + 4 + 1 = 6, as many as P had above, and end in A.
        if (m > 0) {
            weightedStep(state, n, P, B);
            for (std::uint32_t s = 0; s + 1 < m; ++s) {
                weightedStep(state, n, B, A);
                weightedStep(state, n, A, B);
            }
            weightedStep(state, n, B, A);
        } else {
            std::memcpy(static_cast<void*>(A), P, n * sizeof(Vector4f));
        }
        // With P at 5 and its smoothed copy at 4 the vertex goes to 6. A fixed vertex is equal in
        // both and does not move.
        parallelFor(n, [&](std::uint64_t i) {
            P[i] = Vector4f{2.0f * P[i].x - A[i].x, 2.0f * P[i].y - A[i].y, 2.0f * P[i].z - A[i].z,
                            2.0f * P[i].w - A[i].w};
        });
        if (mesh.anchorCount == 0)
            continue;
        // At k = K the blend factor would be 1 and leave the vertex where smoothing put it, so the
        // anchors are set outright.
        if (k == K) {
            pinAnchors(mesh, P);
            continue;
        }
        // The size lane keeps its smoothed value during the blends.
        const float s = static_cast<float>(k) / static_cast<float>(K);
        // Early iterations pull hardest: with K = 3, an anchor at 0 and a vertex at 3, k = 1 puts
        // it at 1 and k = 2 at 2.
        for (std::uint64_t i = 0; i < mesh.anchorCount; ++i) {
            const SeamAnchor& a = mesh.anchors[i];
            Vector4f& p = P[a.vertex];
            p.x = a.x + s * (p.x - a.x);
            p.y = a.y + s * (p.y - a.y);
            p.z = a.z + s * (p.z - a.z);
        }
    }
}

HRESULT smoothPartMesh(SmoothingState& state, const SmoothingMesh& mesh)
{
    VM_RETURN_IF_FAILED(checkMesh(mesh));
    const std::uint64_t n = mesh.vertexCount;
    VM_RETURN_IF_FAILED(state.a.setSize(n));
    VM_RETURN_IF_FAILED(state.b.setSize(n));
    VM_RETURN_IF_FAILED(state.records.setSize(n));
    VM_RETURN_IF_FAILED(buildSmoothingNeighbours(state, mesh));
    VM_RETURN_IF_FAILED(classifySmoothingVertices(state, mesh));
    // Held back so that rough vertices already listed still move when, say, the last progress
    // report fails; the detail pass is then skipped.
    const HRESULT propagated = propagateSmoothingRadii(state, mesh);
    smoothRoughVertices(state, mesh);
    if (FAILED(propagated))
        return propagated;
    smoothWithDetailRestore(state, mesh);
    return S_OK;
}

} // namespace vm
