/*
 * Turns the inside and outside labels of a tetrahedralisation into a triangle mesh. Two walks over
 * the tetrahedra use the same face test: the first marks the used vertices in the samples' link
 * fields and counts faces per run, the second writes triangles at offsets summed from those
 * counts. In between, the marks become dense vertex indices, which the second walk reads back.
 * Labels and link fields must therefore not be changed by anything else during the call.
 */
#include "applications/mvs/surface/surface_extraction.h"

#include "applications/core/base/object_model.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/tasks/parallel.h"
#include "applications/mvs/surface/graph_cut.h"
#include "applications/mvs/tetra/tetra_predicates.h"

#include <algorithm>
#include <atomic>

namespace vm {
namespace {

constexpr std::uint32_t kUnused = 0xFFFFFFFFu;

// Shared by the worker threads; the loops poll failed() and skip their remaining work once a
// progress call has failed.
struct ProgressCounter {
    IProgressReportCallback* sink;
    std::uint32_t total;
    std::atomic<std::uint64_t> counter{0};
    FirstFailure failure{};

    bool failed() const { return failure.failed(); }
    void step()
    {
        // fetch_add gives each caller its own value, so just one thread meets a given multiple of
        // 2^18 = 262144 and reports it.
        const std::uint64_t value = counter.fetch_add(1, std::memory_order_relaxed) + 1;
        if (value % (std::uint64_t{1} << 18) != 0)
            return;
        const HRESULT hr =
            reportProgress(sink, static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xFFFFFFFFu)), total);
        failure.record(hr);
    }
};

bool isSurfaceFace(const PartTetrahedralization& tetra, std::uint64_t t, int k)
{
    // The tetrahedron number sits above two low bits: reference 22 means tetrahedron 5.
    // kNoNeighbour names no record, so it is tested before the lookup.
    const std::uint32_t r = tetra.records[t].neighbour[k];
    return r == kNoNeighbour || (tetra.records[r >> 2].flow.state & 3) == kLabelOutside;
}

// f(k) for every face k of tetrahedron t that lies on the surface: t is not
// outside, and the hull or an outside tetrahedron lies across the face.
template <class F>
void forEachSurfaceFace(const PartTetrahedralization& tetra, std::uint64_t t, F f)
{
    if ((tetra.records[t].flow.state & 3) == kLabelOutside)
        return;
    for (int k = 0; k < 4; ++k)
        if (isSurfaceFace(tetra, t, k))
            f(k);
}

} // namespace

HRESULT extractSurface(IProgressReportCallback* progress, const PartTetrahedralization& tetra, SampleStore& samples,
                       PartSurfaceMesh& mesh)
{
    const std::uint64_t n = tetra.count;
    const std::uint64_t vertexCount = samples.size();
    // Tetrahedron t uses the vertex pointers 4 * t to 4 * t + 3. They must point into samples,
    // because marks set through them are read back from samples[i].
    if (tetra.records.size() < n || tetra.vertices.size() < 4 * n)
        return E_INVALIDARG;
    ProgressCounter pc{progress,
                       static_cast<std::uint32_t>(std::min<std::uint64_t>(2 * (vertexCount + n), 0xFFFFFFFFu))};
    for (std::uint64_t i = 0; i < vertexCount; ++i)
        samples[i].link = 0;

    // The tetrahedra in runs of kRun; every run's faces go to the triangles
    // at the run's own offset, in tetrahedron order, so that the triangles'
    // order does not depend on the threads.
    constexpr std::uint64_t kRun = 16384;
    // Rounds up: 40000 tetrahedra give 3 runs, the last one with 7232.
    const std::uint64_t runs = (n + kRun - 1) / kRun;
    CountedBuffer<std::uint64_t> runFaces;
    VM_RETURN_IF_FAILED(runFaces.reallocate(std::max<std::uint64_t>(runs, 1) + 1));
    const ParallelTeam team = ParallelTeam::ofThisThread();
    (void)parallelFor(team, runs, 1, [&](std::uint64_t run, int) -> HRESULT {
        std::uint64_t count = 0;
        for (std::uint64_t t = run * kRun; t < std::min(n, (run + 1) * kRun); ++t) {
            if (pc.failed())
                break;
            // Tetrahedra of different runs share vertices, so threads may mark the same record at
            // once. Relaxed order is enough, as they all store 1.
            forEachSurfaceFace(tetra, t, [&](int k) {
                for (int c = 0; c < 3; ++c)
                    std::atomic_ref<std::uint64_t>(tetra.vertices[4 * t + kTetraFaces[k][c]]->link)
                        .store(1, std::memory_order_relaxed);
                ++count;
            });
            pc.step();
        }
        runFaces[run] = count;
        return S_OK;
    });
    if (pc.failed())
        return pc.failure.result();

    std::uint64_t used = 0;
    // Marks 1, 0, 1 become 0, kUnused, 1. kUnused is never handed out as an index.
    for (std::uint64_t i = 0; i < vertexCount; ++i) {
        SampleRecord& r = samples[i];
        if (r.link == 1 && used < kUnused)
            r.link = used++;
        else
            r.link = kUnused;
    }
    if (used >= kUnused)
        return E_OUTOFMEMORY;

    std::uint64_t faces = 0;
    // Counts 5, 0, 7 become offsets 0, 5, 5, with 12 faces in all.
    for (std::uint64_t run = 0; run < runs; ++run) {
        const std::uint64_t count = runFaces[run];
        runFaces[run] = faces;
        faces += count;
    }
    VM_RETURN_IF_FAILED(mesh.triangles.setSize(faces));
    (void)parallelFor(team, runs, 1, [&](std::uint64_t run, int) -> HRESULT {
        // The run's slots are its own, so no lock is needed; this holds because the walk finds
        // exactly the faces counted before.
        std::uint64_t slot = runFaces[run];
        for (std::uint64_t t = run * kRun; t < std::min(n, (run + 1) * kRun); ++t) {
            if (pc.failed())
                break;
            forEachSurfaceFace(tetra, t, [&](int k) {
                MeshTriangle tri{};
                for (int c = 0; c < 3; ++c)
                    tri.v[c] = surfaceVertexIndex(*tetra.vertices[4 * t + kTetraFaces[k][c]]);
                mesh.triangles[slot++] = tri;
            });
            pc.step();
        }
        return S_OK;
    });
    if (pc.failed())
        return pc.failure.result();

    VM_RETURN_IF_FAILED(mesh.vertices.setSize(used));
    VM_RETURN_IF_FAILED(mesh.positions.setSize(used));
(void)parallelFor(team, vertexCount, 16384, [&](std::uint64_t i, int) -> HRESULT {
        if (pc.failed())
            return S_OK;
        const SampleRecord& r = samples[i];
        const std::uint32_t j = surfaceVertexIndex(r);
        // Used samples have distinct indices, so the threads write different elements. Camera
        // start and count stay 0 here.
        if (j != kUnused) {
            mesh.positions[j] = Vector4f{r.x, r.y, r.z, r.w};
            mesh.vertices[j] = SurfaceVertexRecord{r.level, static_cast<std::int32_t>(r.code), 0, 0, samples.radius(i)};
        }
        pc.step();
        return S_OK;
    });
    return pc.failure.result();
}

} // namespace vm
