/*
 * Cuts the geometry of a model's part groups back to their part boxes and hands the result over as
 * a new model. recutModel opens the operation, runRecutGroups collects the parts, builds the
 * neighbour groups and starts the scheduler, and the scheduler's jobs come back through
 * runRecutGroup to cutWorkingMesh. There a group's working mesh is cut by a slightly grown box in
 * the turned frame, its colours are carried over, and vertices that landed on top of each other
 * are welded. The jobs share one RecutRun, and collection has to come first because it starts the
 * key space allocator that the cuts draw from.
 */
#include "applications/mesh/recut/recut_model.h"

#include "applications/core/math/matrix.h"
#include "applications/mesh/blocks/box_crop_cut.h"
#include "applications/mesh/groups/model_operation_steps.h"
#include "applications/mesh/groups/part_group_lists.h"
#include "applications/mesh/holes/close_holes.h"
#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/recut/vertex_colour_transfer.h"
#include "applications/mesh/seams/collect_model_parts.h"
#include "applications/mesh/seams/key_space_allocator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

namespace vm {
namespace {

// What the jobs need beyond their own group, reached through the scheduler's parameter pointer. It
// owns nothing: model and allocator belong to the run that fills it, so it must not outlive
// runRecutGroups.
struct RecutRun {
    IReconstruction* model = nullptr;
    Matrix3 rotation{};
    KeySpaceAllocator* allocator = nullptr;
};

// A cut can make several vertices at one place: where two box planes meet
// inside a face, each polygon clipped there makes its own, and next to a
// vertex that an earlier group cut onto a shared face it makes one a few
// ulps away. Each made vertex within `tolerance` of an earlier vertex (a
// kept one first) becomes that vertex, and the triangles that fold to a
// line or a point go; vertices no triangle keeps are dropped, the colours
// follow the vertices and the tags stay the working triangles.
HRESULT weldCutVertices(ITaggedPartMesh* cut, const CountedBuffer<CutVertexOrigin>& origins, float tolerance,
                        IPartVertexColours* colours, ITaggedPartMesh** out, IPartVertexColours** outColours)
{
    auto* tagged = dynamic_cast<TaggedPartMesh*>(cut);
    if (!tagged)
        return E_INVALIDARG;
    IPartMesh* mesh = tagged->mesh();
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout layout{};
    VM_RETURN_IF_FAILED(mesh->getVertexArrays(&positions, &records, &layout));
    MeshTriangle* triangles = nullptr;
    TriangleLayout triangleLayout{};
    VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &triangleLayout));
    const std::uint32_t vertexCount = layout.words[0], triangleCount = triangleLayout.words[0];
    // Origins are indexed by vertex below, so a shorter buffer would be read past its end.
    if (origins.size() < vertexCount)
        return E_INVALIDARG;
    std::vector<std::uint32_t> to(vertexCount);
    std::vector<std::uint8_t> removed(triangleCount, 0);
    bool merged = false;
    {
        const float cell = tolerance > 0 ? tolerance : 1e-30f;
        // Packs a cell into 63 bits, 21 for each axis. With a cell of 0.01, x = 0.025 falls in
        // cell 2 and x = -0.005 in cell -1, which the mask turns into 0x1FFFFF. Distant cells can
        // therefore share a key, which is harmless because a match still has to pass the distance
        // test.
        auto cellOf = [&](const Float4& p, int dx, int dy, int dz) {
            const auto q = [&](float v, int d) {
                return static_cast<std::uint64_t>(static_cast<std::int64_t>(std::floor(v / cell)) + d) & 0x1FFFFF;
            };
            return q(p.x, dx) << 42 | q(p.y, dy) << 21 | q(p.z, dz);
        };
        std::unordered_multimap<std::uint64_t, std::uint32_t> grid;
        // Pass 0 enters the kept vertices and pass 1 the made ones, so a made vertex can find a
        // kept one whatever their order in the array. Kept vertices are never merged with each
        // other, even when they coincide.
        for (std::uint32_t pass = 0; pass < 2; ++pass)
            for (std::uint32_t v = 0; v < vertexCount; ++v) {
                const bool made = origins[v].sourceVertex == kNoSlot;
                if (made != (pass == 1))
                    continue;
                to[v] = v;
                const Float4& p = positions[v];
                if (made) {
                    // A cell is as wide as the tolerance, so a partner within reach lies in the
                    // same cell or a direct neighbour. The loop conditions end the search at the
                    // first match, which need not be the nearest.
                    for (int dx = -1; dx <= 1 && to[v] == v; ++dx)
                        for (int dy = -1; dy <= 1 && to[v] == v; ++dy)
                            for (int dz = -1; dz <= 1 && to[v] == v; ++dz) {
                                const auto range = grid.equal_range(cellOf(p, dx, dy, dz));
                                for (auto it = range.first; it != range.second; ++it) {
                                    const Float4& o = positions[it->second];
                                    const float ex = o.x - p.x, ey = o.y - p.y, ez = o.z - p.z;
                                    // Compares squares to avoid the root. With a tolerance of
                                    // 0.001, an offset of 0.0006 in both x and y gives 7.2e-7
                                    // against 1e-6 and merges; 0.0008 in both gives 1.28e-6 and
                                    // stays apart.
                                    if (ex * ex + ey * ey + ez * ez <= tolerance * tolerance) {
                                        to[v] = it->second;
                                        merged = true;
                                        break;
                                    }
                                }
                            }
                }
                // A merged vertex is not entered, so whatever the grid returns maps to itself. One
                // lookup in `to` is then enough, with no chains to follow.
                if (to[v] == v)
                    grid.emplace(cellOf(p, 0, 0, 0), v);
            }
    }
    // S_FALSE passes as success but leaves the outputs unset, telling the caller to keep the cut
    // mesh, which has not been changed up to here.
    if (!merged)
        return S_FALSE;
    // Rewrites the corners in the cut mesh itself, so from here on a failure leaves that mesh
    // altered. If vertex 9 was welded to 4, triangle (4, 9, 7) becomes (4, 4, 7) and is marked for
    // removal.
    for (std::uint32_t t = 0; t < triangleCount; ++t) {
        std::uint32_t* c = triangles[t].v;
        for (int k = 0; k < 3; ++k)
            if (c[k] < vertexCount)
                c[k] = to[c[k]];
        removed[t] = c[0] == c[1] || c[1] == c[2] || c[0] == c[2];
    }
    Holder<ITriangleRemovalMap> map;
    VM_RETURN_IF_FAILED(createTriangleRemovalMap(map.put(), 0, mesh, removed.data(), triangleCount));
    Holder<ITaggedPartMesh> compacted;
    VM_RETURN_IF_FAILED(compactPartMeshWithTags(mesh, map.get(), compacted.put()));
    std::uint32_t cutTagCount = 0, tagCount = 0;
    std::uint32_t *cutTags = nullptr, *tags = nullptr;
    VM_RETURN_IF_FAILED(cut->getTriangleTags(&cutTagCount, &cutTags));
    VM_RETURN_IF_FAILED(compacted->getTriangleTags(&tagCount, &tags));
    // Compaction tags a triangle with its index in the cut mesh, so that index is exchanged for
    // the tag the cut had given it. If compacted triangle 3 was cut triangle 5 and that carried
    // tag 12, its 5 becomes 12.
    for (std::uint32_t i = 0; i < tagCount; ++i)
        tags[i] = tags[i] < cutTagCount ? cutTags[tags[i]] : kNoTag;
    if (colours && outColours) {
        Float4* source = nullptr;
        std::uint32_t n = 0;
        VM_RETURN_IF_FAILED(colours->getColours(&source, &n));
        const std::uint32_t* vertexMap = nullptr;
        VertexLayout kept{};
        VM_RETURN_IF_FAILED(map->getVertexMap(&vertexMap, &kept));
        Holder<IPartVertexColours> moved;
        VM_RETURN_IF_FAILED(createVertexColours(moved.put(), kept.words[0]));
        Float4* target = nullptr;
        std::uint32_t m = 0;
        VM_RETURN_IF_FAILED(moved->getColours(&target, &m));
        // The map leads from old vertex to new. A vertex that was welded away has no new index, so
        // its colour is dropped and the vertex it joined keeps its own.
        for (std::uint32_t v = 0; v < vertexCount && v < n; ++v)
            if (vertexMap[v] != kRemovedIndex && vertexMap[v] < m)
                target[vertexMap[v]] = source[v];
        *outColours = moved.detach();
    }
    *out = compacted.detach();
    return S_OK;
}

// How far the box grows before the cut, and the weld's tolerance: a
// millionth of the diagonal of the box that the working geometry spans in
// the turned frame together with the frame's origin, at least eight float
// ulps of its largest coordinate. The vertices an earlier group cut onto a
// shared face come back from the inverse turn a few ulps of their own
// coordinates to either side of it, and cutting them again would make new
// vertices on top of them. The region box says nothing about that rounding:
// a part bounded far outside its geometry would have its inner faces moved
// by a millionth of how far the box reaches.
HRESULT cutMargin(IPartMesh* working, const Matrix3& rotation, float* out)
{
    *out = 0;
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout layout{};
    VM_RETURN_IF_FAILED(working->getVertexArrays(&positions, &records, &layout));
    if (!positions)
        return S_OK;
    // Starting from zero is what brings the frame's origin into the box. A small part far out then
    // gets a margin that suits its coordinates: spanning 990 to 1000 on one axis and near zero on
    // the others, it gets about 0.001, not 0.00001.
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (std::uint32_t v = 0; v < layout.words[0]; ++v) {
        const double p[3] = {positions[v].x, positions[v].y, positions[v].z};
        for (int i = 0; i < 3; ++i) {
            const double c = rotation(i, 0) * p[0] + rotation(i, 1) * p[1] + rotation(i, 2) * p[2];
            // A NaN coordinate fails both comparisons and leaves the bounds as they were.
            lo[i] = std::min(lo[i], c);
            hi[i] = std::max(hi[i], c);
        }
    }
    const double dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
    // An infinite coordinate makes this non-finite, and the margin then falls back to zero so that
    // the box itself stays usable.
    const auto grow = static_cast<float>(1e-6 * std::sqrt(dx * dx + dy * dy + dz * dz));
    *out = std::isfinite(grow) ? grow : 0.0f;
    return S_OK;
}

HRESULT cutWorkingMesh(PartGroupJob& job, IPartMesh* working, IPartVertexColours* colours, IUnknown** outMesh,
                       IPartVertexColours** outColours)
{
    if (!outMesh)
        return E_POINTER;
    *outMesh = nullptr;
    if (colours && !outColours)
        return E_POINTER;
    if (outColours)
        *outColours = nullptr;
    // This is the `&run` that runRecutGroups hands to scheduler.init; the cast relies on the two
    // agreeing on the type.
    const auto* run = static_cast<const RecutRun*>(job.scheduler().parameter());
    if (!run || !run->model || !run->allocator || !working)
        return E_FAIL;
    const ModelPartInfo* info = run->model->getModelInfo(job.group());
    if (!info)
        return E_FAIL;
    float margin = 0;
    VM_RETURN_IF_FAILED(cutMargin(working, run->rotation, &margin));
    const Float4 &lo = info->partBoxMin, &hi = info->partBoxMax;
    // Grows outwards on all six sides: with a margin of 0.001, an extent of 10 to 20 becomes 9.999
    // to 20.001. The fourth components pass through unchanged.
    const Box box{{lo.x - margin, lo.y - margin, lo.z - margin, lo.w},
                  {hi.x + margin, hi.y + margin, hi.z + margin, hi.w}};
    std::uint32_t space = 0;
    // The allocator is shared by the jobs, so each cut asks it for an id of its own and doesn't
    // reuse one from another group.
    VM_RETURN_IF_FAILED(allocateUniqueId(*run->allocator, &space));
    Holder<ITaggedPartMesh> cut;
    CountedBuffer<CutVertexOrigin> origins;
    VM_RETURN_IF_FAILED(cutPartMeshAlongBox(&run->rotation, box, working, space, cut.put(), &origins));
    Holder<IPartVertexColours> cutColours;
    // Must come before the weld: origins describe the vertices as the cut numbered them, and
    // welding renumbers them.
    if (colours)
        VM_RETURN_IF_FAILED(transferVertexColours(working, colours, origins, cutColours.put()));
    Holder<ITaggedPartMesh> welded;
    Holder<IPartVertexColours> weldedColours;
    // The box margin doubles as the weld tolerance, so both allow for the same rounding.
    const HRESULT weld = weldCutVertices(cut.get(), origins, margin, cutColours.get(), welded.put(),
                                         cutColours ? weldedColours.put() : nullptr);
    VM_RETURN_IF_FAILED(weld);
    // Mesh and colours are replaced together, since the welded colours follow the welded
    // numbering. On S_FALSE the cut and its colours go out as they are.
    if (weld == S_OK) {
        cut = std::move(welded);
        cutColours = std::move(weldedColours);
    }
    if (outColours)
        *outColours = cutColours.detach();
    *outMesh = cut.detach();
    return S_OK;
}

HRESULT makeRecutGroupJob(PartTaskScheduler& scheduler, std::uint32_t group, std::uint32_t count,
                          const std::uint32_t* parts, ITask** out)
{
    return createPartGroupJob(out, 1, runRecutGroup, 0, group, count, parts, &scheduler);
}

} // namespace

HRESULT runRecutGroup(PartGroupJob& job, IPartMesh* working, IPartVertexColours* colours, const MergeCounters&,
                      IProgressReportCallback*, IUnknown** outMesh, IPartVertexColours** outColours)
{
    const HRESULT hr = cutWorkingMesh(job, working, colours, outMesh, outColours);
    // Progress advances even when the cut failed, so a failed group still counts as done. The
    // cut's error takes precedence over one from the progress step.
    const HRESULT progress = advanceGroupProgress(job);
    return FAILED(hr) ? hr : progress;
}

HRESULT runRecutGroups(std::uint64_t budget, ModelProcessor& processor, IProgressReportCallback* progress,
                       std::uint32_t* corrupted)
{
    if (!processor.source)
        return E_FAIL;
    KeySpaceAllocator allocator; // started by the collection run
    PartEdgeCollector collector;
    SeamVertexRegistry registry;
    beginModelStage(progress, kStageRecutCollect, 0.3f);
    HRESULT hr = endModelStage(progress, collectModelParts(processor, progress, collector, &allocator));
    if (SUCCEEDED(hr))
        hr = collector.finishCollection(registry);
    // The jobs share this registry, so its lock has to exist before the scheduler starts; one that
    // is already set up is left alone.
    if (SUCCEEDED(hr) && !registry.lockReady())
        hr = registry.initLock();
    Holder<IPartGroupList> groups;
    if (SUCCEEDED(hr))
        hr = createPartBoxNeighbours(groups.put(), processor.source.get());
    RecutRun run;
    run.model = processor.source.get();
    run.allocator = &allocator;
    double m[9];
    processor.source->getRegionRotation(m);
    // The nine values are stored row by row, so m[5] becomes rotation(1, 2).
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            run.rotation(i, j) = m[3 * i + j];
    // Declared after the run, registry, groups and allocator it is given pointers to, so it is
    // destroyed before them.
    PartTaskScheduler scheduler;
    if (SUCCEEDED(hr)) {
        beginModelStage(progress, kStageRecutGroups, 0.7f);
        // A lambda so that an early return inside it still reaches the endModelStage that closes
        // the outer stage, and the corrupted count after it.
        auto groupRun = [&]() -> HRESULT {
            beginModelStage(progress, kStageInitGroups, 0.1f);
            processor.progressDone = 0;
            VM_RETURN_IF_FAILED(endModelStage(progress, scheduler.init(&processor, groups.get(), makeRecutGroupJob,
                                                                       &run, &registry, nullptr, progress)));
            VM_RETURN_IF_FAILED(fitBudgetToGroups(processor, groups.get()));
            beginModelStage(progress, kStageRunGroups, 0.8f);
            return endModelStage(progress, scheduler.runGroups(budget));
        };
        hr = endModelStage(progress, groupRun());
    }
    // Counted whether or not the run succeeded, so a caller can read it after a failure too; the
    // exit for a missing source leaves it untouched.
    if (corrupted)
        *corrupted = countCorruptedParts(processor);
    return hr;
}

HRESULT recutModel(IReconstruction* model, IProgressReportCallback* progress, IReconstruction** out,
                   std::uint32_t* corrupted)
{
    if (!model || !out)
        return E_INVALIDARG;
    *out = nullptr;
    // The commit happens inside the operation and is reached once the groups have succeeded; after
    // a failed run, nothing is committed to `out`.
    return runModelOperation(kProcessColours, memoryBudget(0.25), model, progress, out,
                             [&](ModelProcessor& processor) -> HRESULT {
                                 VM_RETURN_IF_FAILED(runRecutGroups(memoryBudget(0.5), processor, progress, corrupted));
                                 return commitModelStage(processor, progress, 0.1f, out);
                             });
}

} // namespace vm
