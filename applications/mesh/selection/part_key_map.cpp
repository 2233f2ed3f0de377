/*
 * Numbers the connected components of each part, ties them together across seams, and builds
 * vertex selections or new colours from the result. computePartKeyMap runs one job per part into a
 * shared builder and moves the finished arrays into the map. Both selection functions then take
 * the same path: key flags are set up from the map, raised, spread over the global keys and
 * scattered into a new selection. The spread has to follow the last flag raised and precede the
 * scatter.
 */
#include "applications/mesh/selection/part_key_map.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/geometry/union_find.h"
#include "applications/core/pools/job_list.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/selection/component_labelling.h"
#include "applications/mesh/selection/key_flag_jobs.h"
#include "applications/mesh/selection/selection_jobs.h"

#include <algorithm>
#include <new>
#include <vector>

namespace vm {

namespace {

// Parallel arrays indexed by the part's key: sizes[k] counts the vertices of key k inside this
// part alone, global[k] names its model-wide component or holds kNoGlobalKey.
struct PartKeys {
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint32_t> global;
};

// The getters hand out pointers into these vectors, not copies, so a caller must hold the map for
// as long as it reads them. computePartKeyMap fills the vectors before it gives the map out, and
// no interface method changes them afterwards.
class PartKeyMap final : public ComObject<PartKeyMap, IPartKeyMap> {
public:
    std::vector<PartKeys> parts;
    std::vector<std::uint32_t> globalSizes;

    HRESULT partKeys(std::uint32_t part, std::uint32_t* count, const std::uint32_t** keys) override
    {
        if (part >= parts.size())
            return E_INVALIDARG;
        if (!count || !keys)
            return E_POINTER;
        *count = static_cast<std::uint32_t>(parts[part].global.size());
        *keys = parts[part].global.data();
        return S_OK;
    }
    HRESULT keySizes(std::uint32_t part, std::uint32_t* count, const std::uint32_t** sizes) override
    {
        if (part >= parts.size())
            return E_INVALIDARG;
        if (!count || !sizes)
            return E_POINTER;
        *count = static_cast<std::uint32_t>(parts[part].sizes.size());
        *sizes = parts[part].sizes.data();
        return S_OK;
    }
    HRESULT globalKeySizes(std::uint32_t* count, const std::uint32_t** sizes) override
    {
        if (!count || !sizes)
            return E_POINTER;
        *count = static_cast<std::uint32_t>(globalSizes.size());
        *sizes = globalSizes.data();
        return S_OK;
    }
    std::uint32_t globalKeyCount() override { return static_cast<std::uint32_t>(globalSizes.size()); }
    // Labels the caller's triangles afresh instead of looking anything up; the part is only
    // range-checked. The numbers agree with the map's keys only if the vertex count and triangles
    // are those the part was labelled with.
    HRESULT vertexKeys(std::uint32_t part, std::uint32_t vertexCount, std::uint32_t triangleCount,
                       const std::uint32_t* triangles, std::uint32_t* out) override
    {
        if (part >= parts.size())
            return E_INVALIDARG;
        std::uint32_t count = 0;
        return labelVertices(vertexCount, triangleCount, triangles, out, &count, nullptr);
    }
    std::uint32_t partCount() override { return static_cast<std::uint32_t>(parts.size()); }
};

// Runs `body` with the standard containers' allocation failures answered
// as E_OUTOFMEMORY.

} // namespace

HRESULT labelVertices(std::uint32_t vertexCount, std::uint32_t triangleCount, const std::uint32_t* triangles,
                      std::uint32_t* keys, std::uint32_t* keyCount, std::uint32_t* sizes)
{
    // Null arrays pass when their count is zero; keyCount is required even for an empty part,
    // which ends with a key count of 0.
    if ((vertexCount && !keys) || (triangleCount && !triangles) || !keyCount)
        return E_POINTER;
    UnionFind uf;
    VM_RETURN_IF_FAILED(resetUnionFind(uf, vertexCount));
    for (std::uint32_t t = 0; t < triangleCount; ++t) {
        const std::uint32_t* c = triangles + 3 * std::size_t{t};
        // A corner out of range drops the whole triangle, so its two other corners are not joined
        // by it either; linking it would index past the union-find.
        if (c[0] >= vertexCount || c[1] >= vertexCount || c[2] >= vertexCount)
            continue;
        unionFindLink(uf, c[0], c[1]);
        unionFindLink(uf, c[0], c[2]);
        unionFindLink(uf, c[1], c[2]);
    }
    // Roots numbered in vertex order: a root takes the next number when the
    // walk meets it, through its own vertex or the first vertex below it.
    constexpr std::uint32_t kUnset = 0xFFFFFFFFu;
    for (std::uint32_t v = 0; v < vertexCount; ++v)
        keys[v] = kUnset;
    std::uint32_t next = 0;
    // Numbers follow the index of the root, which need not be the lowest vertex of its component.
    // With five vertices and the single triangle 1, 3, 4 rooted at 3, this walk gives vertices 0,
    // 2 and 3 the keys 0, 1 and 2, and the next walk turns the array into 0, 2, 1, 2, 2.
    for (std::uint32_t v = 0; v < vertexCount; ++v) {
        if (unionFindRoot(uf, v) == v)
            keys[v] = next++;
    }
    // The array can be rewritten in place because a root maps to itself: its number is still there
    // whenever a later vertex of the component looks it up.
    for (std::uint32_t v = 0; v < vertexCount; ++v)
        keys[v] = keys[unionFindRoot(uf, v)];
    if (sizes) {
        // Just the first `next` entries are cleared and counted; the rest of the caller's array
        // keeps what it held. The counts add up to vertexCount.
        for (std::uint32_t k = 0; k < next; ++k)
            sizes[k] = 0;
        for (std::uint32_t v = 0; v < vertexCount; ++v)
            ++sizes[keys[v]];
    }
    *keyCount = next;
    return S_OK;
}

HRESULT computePartKeyMap(IPartKeyMap** out, IReconstruction* model, IProgressReportCallback* progress)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!model)
        return E_INVALIDARG;
    Holder<IPartKeyMap> created;
    VM_RETURN_IF_FAILED((createObject<IPartKeyMap, PartKeyMap>(created.put())));
    auto* map = static_cast<PartKeyMap*>(created.get());
    // The jobs are given the address of this local and its keys are read straight after
    // runJobsOnPool, so that call must not return while a job is still running.
    PartKeyMapBuilder builder;
    VM_RETURN_IF_FAILED(startComponentLabelling(builder, model, progress));
    const auto count = static_cast<std::uint32_t>(builder.parts.size());
    VM_RETURN_IF_FAILED(answerOutOfMemory([&]() {
        // Sized before the first job exists, so the elements do not move while jobs run side by
        // side.
        builder.keys.resize(count);
        return S_OK;
    }));
    Holder<IJobList> jobs;
    VM_RETURN_IF_FAILED(createJobList(jobs.put()));
    for (std::uint32_t p = 0; p < count; ++p) {
        const ModelPartInfo* record = model->getModelInfo(p);
        if (!record)
            return E_FAIL;
        Holder<IPoolTask> job;
        VM_RETURN_IF_FAILED(createComponentMappingJob(job.put(), p, &builder));
        VM_RETURN_IF_FAILED(jobs->Add(p, record->meshMemoryBytes, job.get()));
    }
    VM_RETURN_IF_FAILED(runJobsOnPool(jobs.get(), progress));
    VM_RETURN_IF_FAILED(answerOutOfMemory([&]() {
        map->parts.resize(count);
        for (std::uint32_t p = 0; p < count; ++p) {
            map->parts[p].sizes = std::move(builder.keys[p].sizes);
            map->parts[p].global = std::move(builder.keys[p].global);
        }
        map->globalSizes = builder.globalSizes;
        return S_OK;
    }));
    *out = created.detach();
    return S_OK;
}

namespace {

// Writes the output rows from the key flags through a processor of the
// model.
HRESULT scatterIntoNewSelection(IReconstruction* model, SelectionKeyFlags& flags, IProgressReportCallback* progress,
                                ISelectionSet** out)
{
    // Until the detach the holder owns the selection, so a failure below releases it and leaves
    // *out as the caller set it, which is null in both callers.
    Holder<ISelectionSet> selection;
    VM_RETURN_IF_FAILED(createVertexSelectionForModel(selection.put(), model));
    {
        ModelProcessor processor;
        ModelProcessorScope scope;
        VM_RETURN_IF_FAILED(scope.open(processor, 0, memoryBudget(0.5), model, progress));
        VM_RETURN_IF_FAILED(scatterSelectionKeys(processor, flags, progress, selection.get()));
    }
    *out = selection.detach();
    return S_OK;
}

// Every key of global key g in every part.
HRESULT flagGlobalKey(SelectionKeyFlags& flags, std::uint32_t g)
{
    if (g < flags.global.size())
        flags.global[g] = 1;
    return spreadGlobalKeyFlags(flags);
}

} // namespace

HRESULT selectMaximalComponent(IReconstruction* model, IPartKeyMap* map, IProgressReportCallback* progress,
                               ISelectionSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!model || !map)
        return E_INVALIDARG;
    std::uint32_t globalCount = 0;
    const std::uint32_t* globalSizes = nullptr;
    VM_RETURN_IF_FAILED(map->globalKeySizes(&globalCount, &globalSizes));
    bool found = false;
    std::uint32_t bestPart = 0, bestKey = 0, bestGlobal = kNoGlobalKey;
    std::uint64_t bestSize = 0;
    for (std::uint32_t p = 0; p < map->partCount(); ++p) {
        std::uint32_t count = 0, sizeCount = 0;
        const std::uint32_t* keys = nullptr;
        const std::uint32_t* sizes = nullptr;
        VM_RETURN_IF_FAILED(map->partKeys(p, &count, &keys));
        VM_RETURN_IF_FAILED(map->keySizes(p, &sizeCount, &sizes));
        for (std::uint32_t k = 0; k < count && k < sizeCount; ++k) {
            // kNoGlobalKey is the largest 32-bit value and so is not below globalCount, which
            // sends such a key to its size within the part. With global keys {kNoGlobalKey, 2},
            // part sizes {50, 10} and globalSizes[2] = 70, key 0 weighs 50 and key 1 weighs 70 and
            // wins.
            const std::uint64_t size = keys[k] < globalCount ? globalSizes[keys[k]] : sizes[k];
            // Strictly larger: ties keep the first part, then the first key.
            if (size > bestSize) {
                found = true;
                bestSize = size;
                bestPart = p;
                bestKey = k;
                bestGlobal = keys[k];
            }
        }
    }
    SelectionKeyFlags flags;
    VM_RETURN_IF_FAILED(initSelectionKeyFlags(flags, map));
    // Without any key nothing is flagged and the selection stays empty.
    if (found && bestGlobal < globalCount) {
        VM_RETURN_IF_FAILED(flagGlobalKey(flags, bestGlobal));
    } else {
        if (found && bestPart < flags.parts.size() && bestKey < flags.parts[bestPart].flags.size())
            flags.parts[bestPart].flags[bestKey] = 1;
        VM_RETURN_IF_FAILED(spreadGlobalKeyFlags(flags));
    }
    return scatterIntoNewSelection(model, flags, progress, out);
}

HRESULT selectConnectedComponents(IReconstruction* model, IPartKeyMap* map, ISelectionSet* input,
                                  IProgressReportCallback* progress, ISelectionSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!model || !map || !input)
        return E_INVALIDARG;
    Holder<IVertexSelectionParts> parts;
    if (FAILED(input->QueryInterface(iidOf<IVertexSelectionParts>(), reinterpret_cast<void**>(parts.put()))))
        return E_INVALIDARG;
    SelectionKeyFlags flags;
    VM_RETURN_IF_FAILED(initSelectionKeyFlags(flags, map));
    // Parts with none or all of their vertices selected answer for their
    // keys without being read; a wholly selected part flags the global
    // keys of its keys too.
    for (std::uint32_t p = 0; p < flags.parts.size(); ++p) {
        const ModelPartInfo* record = model->getModelInfo(p);
        if (!record)
            return E_FAIL;
        SelectionKeyFlags::Part& part = flags.parts[p];
        const std::uint64_t selected = parts->rowSelectedCount(p);
        part.nothingSelected = selected == 0 ? 1 : 0;
        // The test for non-zero keeps an empty part from counting as wholly selected: 0 selected
        // of 0 vertices sets nothingSelected alone, so the two flags are never both 1.
        part.everythingSelected = selected != 0 && selected == record->vertexCount ? 1 : 0;
        if (!part.everythingSelected)
            continue;
        std::fill(part.flags.begin(), part.flags.end(), std::uint8_t{1});
        std::uint32_t count = 0;
        const std::uint32_t* keys = nullptr;
        VM_RETURN_IF_FAILED(map->partKeys(p, &count, &keys));
        for (std::uint32_t k = 0; k < count; ++k)
            if (keys[k] < flags.global.size())
                flags.global[keys[k]] = 1;
    }
    {
        ModelProcessor processor;
        ModelProcessorScope scope;
        VM_RETURN_IF_FAILED(scope.open(processor, 0, memoryBudget(0.5), model, progress));
        VM_RETURN_IF_FAILED(gatherSelectionKeys(processor, parts.get(), progress, flags));
    }
    // Runs after the loop and the gathering have both raised their flags; one raised later would
    // not reach the component's keys in other parts.
    VM_RETURN_IF_FAILED(spreadGlobalKeyFlags(flags));
    return scatterIntoNewSelection(model, flags, progress, out);
}

HRESULT colourConnectedComponents(IReconstruction* model, IPartKeyMap* map, IProgressReportCallback* progress,
                                  std::uint32_t seed)
{
    if (!model || !map)
        return E_INVALIDARG;
    std::vector<Float4> globalColours;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&]() {
        // One generator draws the global colours in key order before any job starts, so a
        // component gets the same colour in every part it crosses, whatever order the jobs run in.
        ColourRandom random(colourSeed(seed));
        globalColours.resize(map->globalKeyCount());
        for (Float4& c : globalColours)
            c = randomComponentColour(random);
        return S_OK;
    }));
    // This struct and the colour vector live in this frame and the jobs point at them, so
    // runJobsOnPool must not return before the last job is done.
    ComponentColourParameters parameters;
    parameters.model = model;
    parameters.map = map;
    parameters.globalColours = &globalColours;
    parameters.seed = seed;
    Holder<IJobList> jobs;
    VM_RETURN_IF_FAILED(createJobList(jobs.put()));
    // The smaller count keeps p valid for both the model and the map; parts beyond it get no job
    // here.
    const std::uint32_t count = std::min(model->getModelCount(), map->partCount());
    for (std::uint32_t p = 0; p < count; ++p) {
        const ModelPartInfo* record = model->getModelInfo(p);
        if (!record)
            return E_FAIL;
        Holder<IPoolTask> job;
        VM_RETURN_IF_FAILED(createComponentColourJob(job.put(), p, &parameters));
        VM_RETURN_IF_FAILED(jobs->Add(p, record->meshMemoryBytes + record->colourMemoryBytes, job.get()));
    }
    return runJobsOnPool(jobs.get(), progress);
}

} // namespace vm
