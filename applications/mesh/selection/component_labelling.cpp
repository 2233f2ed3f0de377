/*
 * Labels the connected components of a model split into parts, joins those that meet at seam
 * vertices, and paints parts by component. Labelling jobs turn seam keys into identifiers and
 * union triangle corners into the builder's shared forest, under its lock. Once they have all
 * finished, resolveGlobalKeys flattens that forest into global keys. Mapping jobs then relabel
 * each part on its own and look those keys up, while colour jobs work from a finished part key map
 * instead of the builder. Jobs borrow the builder or the parameters through plain pointers, which
 * must outlive them.
 */
#include "applications/mesh/selection/component_labelling.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/pools/job_list.h"
#include "applications/core/tasks/parallel.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/part_vertex_colours.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mesh/selection/selection_jobs.h"

#include <algorithm>
#include <ctime>
#include <new>

namespace vm {

namespace {

// The part's mesh, a fresh copy from the model; S_FALSE for a part
// without one.
HRESULT readPartMesh(IReconstruction* model, std::uint32_t part, Holder<IModelObject>& object, Holder<IPartMesh>& mesh,
                     MeshDescription& description)
{
    VM_RETURN_IF_FAILED(model->getModel(part, object.put()));
    if (!object)
        return E_FAIL;
    // S_FALSE is a success code and passes VM_RETURN_IF_FAILED, so callers test for it separately
    // before they use the description. The holders go back to the caller, which keeps object and
    // mesh alive while it reads through the description's pointers.
    if (!object->hasMesh())
        return S_FALSE;
    VM_RETURN_IF_FAILED(object->loadMesh(mesh.put()));
    if (!mesh)
        return S_FALSE;
    return getMeshDescription(mesh.get(), description);
}

// The owned and shared vertices.
std::uint32_t keyedVertexCount(const MeshDescription& d)
{
    // Counts on the shared range following the owned one. With owned vertices 0 to 99, 20 shared
    // and a total of 130, the result is 120, and vertices 120 to 129 get no key.
    return std::min(d.vertexTotal, d.owned.start + d.owned.count + d.shared.count);
}

std::uint32_t sharedEnd(const MeshDescription& d, std::uint32_t n)
{
    // Clamped to n because the loops up to this end index arrays of n entries.
    return std::min(n, d.shared.start + d.shared.count);
}

// Triangles that fail this are skipped whole, since the local forest has no element for a corner
// at or past n.
bool cornersWithin(const std::uint32_t* c, std::uint32_t n) { return c[0] < n && c[1] < n && c[2] < n; }

// The root of an identifier's group without shortening the path, so that
// several threads may walk the forest at once.
std::uint32_t readGroupRoot(const ComponentForest& forest, std::uint32_t group)
{
    while (forest.groups[group].parent != group)
        group = forest.groups[group].parent;
    return group;
}

class PartComponentJob final : public ComObject<PartComponentJob, IPoolTask> {
public:
    HRESULT init(std::uint32_t part, PartKeyMapBuilder* builder)
    {
        if (!builder)
            return E_INVALIDARG;
        part_ = part;
        builder_ = builder;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return runPartComponentJob(*builder_, part_); }

private:
    std::uint32_t part_ = 0;
    PartKeyMapBuilder* builder_ = nullptr;
};

// Fills one entry of builder->keys and otherwise only reads the builder, so jobs of different
// parts need no lock. It has to run after resolveGlobalKeys, which fills the identifierKeys it
// depends on.
class ComponentMappingJob final : public ComObject<ComponentMappingJob, IPoolTask> {
public:
    HRESULT init(std::uint32_t part, PartKeyMapBuilder* builder)
    {
        if (!builder)
            return E_INVALIDARG;
        part_ = part;
        builder_ = builder;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (part_ >= builder_->keys.size())
            return E_INVALIDARG;
        return answerOutOfMemory([&]() -> HRESULT {
            Holder<IModelObject> object;
            Holder<IPartMesh> mesh;
            MeshDescription d;
            const HRESULT read = readPartMesh(builder_->model.get(), part_, object, mesh, d);
            VM_RETURN_IF_FAILED(read);
            PartKeyRecord& record = builder_->keys[part_];
            // Cleared before the S_FALSE test, so a part without a mesh ends with an empty record
            // and not with that of an earlier run.
            record.sizes.clear();
            record.global.clear();
            if (read == S_FALSE)
                return S_OK;
            std::vector<std::uint32_t> vertexKeys, vertexGlobal;
            VM_RETURN_IF_FAILED(labelPartComponents(*builder_, d, record.sizes, vertexKeys, vertexGlobal));
            record.global.assign(record.sizes.size(), kNoGlobalKey);
            // Reduces the per-vertex answer to one entry per key. Vertices of one key all carry
            // the same global key, so repeated writes agree: vertex keys {0, 0, 1} with vertex
            // globals {none, none, 7} give {none, 7}.
            for (std::size_t v = 0; v < vertexKeys.size(); ++v)
                if (vertexGlobal[v] != kNoGlobalKey)
                    record.global[vertexKeys[v]] = vertexGlobal[v];
            return S_OK;
        });
    }

private:
    std::uint32_t part_ = 0;
    PartKeyMapBuilder* builder_ = nullptr;
};

class ComponentColourJob final : public ComObject<ComponentColourJob, IPoolTask> {
public:
    HRESULT init(std::uint32_t part, const ComponentColourParameters* parameters)
    {
        if (!parameters || !parameters->model || !parameters->map || !parameters->globalColours)
            return E_INVALIDARG;
        part_ = part;
        parameters_ = parameters;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        return answerOutOfMemory([&]() { return run(); });
    }

private:
    HRESULT run()
    {
        Holder<IModelObject> object;
        Holder<IPartMesh> mesh;
        MeshDescription d;
        const HRESULT read = readPartMesh(parameters_->model, part_, object, mesh, d);
        VM_RETURN_IF_FAILED(read);
        if (read == S_FALSE)
            return S_OK;
        std::uint32_t count = 0;
        const std::uint32_t* keys = nullptr;
        VM_RETURN_IF_FAILED(parameters_->map->partKeys(part_, &count, &keys));
        const std::uint32_t n = keyedVertexCount(d);
        std::vector<std::uint32_t> vertexKeys(n);
        VM_RETURN_IF_FAILED(parameters_->map->vertexKeys(
            part_, n, d.ownTriangles.count, d.triangles + 3 * std::size_t{d.ownTriangles.start}, vertexKeys.data()));
        // The generator starts over in every part, so with a seed other than 0 key k has the same
        // table colour in every part.
        ColourRandom random(colourSeed(parameters_->seed));
        // Colours are drawn for every key, including those that will use a global colour, so that
        // entry k depends on the seed and k alone.
        std::vector<Float4> partColours(count);
        for (Float4& c : partColours)
            c = randomComponentColour(random);
        Holder<IPartVertexColours> colours;
        if (object->hasColours())
            VM_RETURN_IF_FAILED(object->loadColours(colours.put()));
        Float4* data = nullptr;
        std::uint32_t colourCount = 0;
        if (colours)
            VM_RETURN_IF_FAILED(colours->getColours(&data, &colourCount));
        if (!colours || !data || colourCount < d.vertexTotal) {
            // No colour record (or a short one): a buffer of the part's
            // vertex count, the entries no key covers left 0.
            Holder<IPartVertexColours> fresh;
            VM_RETURN_IF_FAILED(createVertexColours(fresh.put(), d.vertexTotal));
            Float4* freshData = nullptr;
            std::uint32_t freshCount = 0;
            VM_RETURN_IF_FAILED(fresh->getColours(&freshData, &freshCount));
            // Colours from a short record are kept: 3 colours for 5 vertices fill entries 0 to 2,
            // and entries 3 and 4 become 0.
            for (std::uint32_t v = 0; v < freshCount; ++v)
                freshData[v] = v < colourCount && data ? data[v] : Float4{0, 0, 0, 0};
            // Replaced only after the copy, because data was obtained from the record that colours
            // held until now.
            colours = std::move(fresh);
            data = freshData;
            colourCount = freshCount;
        }
        const std::vector<Float4>& global = *parameters_->globalColours;
        for (std::uint32_t v = 0; v < n && v < colourCount; ++v) {
            const std::uint32_t k = vertexKeys[v];
            // Keeps both keys[k] and partColours[k] in range; such a vertex keeps the colour it
            // had.
            if (k >= count)
                continue;
            // A key whose global number has no entry in the global table falls back to the part's
            // own table.
            data[v] = keys[k] < global.size() ? global[keys[k]] : partColours[k];
        }
        Holder<IModelPart> writable;
        VM_RETURN_IF_FAILED(object.queryTo(writable));
        return writable->storeColours(colours.get());
    }

    std::uint32_t part_ = 0;
    const ComponentColourParameters* parameters_ = nullptr;
};

} // namespace

HRESULT initComponentLabelling(PartKeyMapBuilder& builder, IReconstruction* model, IProgressReportCallback* progress)
{
    if (!model)
        return E_INVALIDARG;
    if (builder.lockReady)
        return E_UNEXPECTED;
    // Set before the steps that can fail, so a builder whose preparation failed is refused as well
    // and a new one is needed.
    builder.lockReady = true;
    builder.model = Holder<IReconstruction>(model);
    builder.progress = Holder<IProgressReportCallback>(progress);
    const std::uint32_t count = model->getModelCount();
    return answerOutOfMemory([&]() -> HRESULT {
        builder.parts.assign(count, PartLabellingRecord{});
        // Summed in 64 bits so that the limit test below sees the true total. A key met by several
        // parts is counted once for each of them, which makes the sum an upper bound for the
        // identifiers.
        std::uint64_t shared = 0;
        for (std::uint32_t p = 0; p < count; ++p) {
            const ModelPartInfo* record = model->getModelInfo(p);
            if (!record)
                return E_FAIL;
            if (record->hasMesh)
                shared += std::min(record->boundaryVertexCount, record->vertexCount);
        }
        // Identifiers must stay below kNoNode, which marks an element without a group and a root
        // not yet looked up.
        if (shared >= kNoNode)
            return E_INVALIDARG;
        builder.identifierCount = 0;
        VM_RETURN_IF_FAILED(resetComponentForest(builder.global, 0, static_cast<std::uint32_t>(shared)));
        for (auto& group : builder.global.groups)
            group.size = 1;
        return S_OK;
    });
}

// Works in two locked steps with a private forest between them. The identifiers tie that forest's
// shared vertices to groups of the model-wide one, so uniting two corners can also merge
// components found by other parts.
HRESULT runPartComponentJob(PartKeyMapBuilder& builder, std::uint32_t part)
{
    if (part >= builder.parts.size())
        return E_INVALIDARG;
    return answerOutOfMemory([&]() -> HRESULT {
        Holder<IModelObject> object;
        Holder<IPartMesh> mesh;
        MeshDescription d;
        const HRESULT read = readPartMesh(builder.model.get(), part, object, mesh, d);
        VM_RETURN_IF_FAILED(read);
        PartLabellingRecord& record = builder.parts[part];
        // The record keeps the zeros from initComponentLabelling, so the part adds no components
        // and no identifiers.
        if (read == S_FALSE)
            return S_OK;
        const std::uint32_t n = keyedVertexCount(d);
        // Without keys the stop equals the start, so the loops over shared vertices do nothing and
        // these vertices are treated like owned ones.
        const std::uint32_t sharedStop = d.keys ? sharedEnd(d, n) : d.shared.start;
        // Identifiers of the shared vertices; kNoNode for the owned ones.
        ComponentForest local;
        VM_RETURN_IF_FAILED(resetComponentForest(local, n, 0));
        {
            // Held across the whole loop so that the new identifiers form one unbroken range. If
            // 10 exist and the part's keys yield 4, 10, 11, the record gets first 10 and count 2;
            // identifier 4 stays with the part that introduced it.
            std::lock_guard<std::mutex> hold(builder.lock);
            record.firstIdentifier = builder.identifierCount;
            HRESULT hr = S_OK;
            for (std::uint32_t v = d.shared.start; v < sharedStop && SUCCEEDED(hr); ++v) {
                std::uint32_t id = 0;
                // A failed growth still hands out the identifier (the key
                // is not stored) and ends the step.
                hr = builder.identifiers.identifier(d.keys[v].space, d.keys[v].index, 0, &id);
                if (id >= builder.identifierCount)
                    builder.identifierCount = id + 1;
                // Tested before the identifier is stored as a group, since the unions use it to
                // index the model-wide groups.
                if (SUCCEEDED(hr) && id >= builder.global.groups.size())
                    hr = E_UNEXPECTED;
                if (SUCCEEDED(hr))
                    local.elements[v].group = id;
            }
            record.identifierCount = builder.identifierCount - record.firstIdentifier;
            VM_RETURN_IF_FAILED(hr);
        }
        // Shared vertices count nothing locally while the unions run, so
        // that a global component counts each of them once (its
        // identifier's 1) and every owned vertex once.
        for (std::uint32_t v = d.shared.start; v < sharedStop; ++v)
            local.elements[v].size = 0;
        {
            // The unions change builder.global, which all labelling jobs share, so the lock covers
            // the whole triangle loop.
            std::lock_guard<std::mutex> hold(builder.lock);
            for (std::uint32_t t = 0; t < d.ownTriangles.count; ++t) {
                const std::uint32_t* c = d.triangles + 3 * std::size_t{d.ownTriangles.start + t};
                if (!cornersWithin(c, n))
                    continue;
                unionComponents(local, builder.global, c[0], c[1]);
                unionComponents(local, builder.global, c[0], c[2]);
                unionComponents(local, builder.global, c[1], c[2]);
            }
        }
        // Adds the shared vertices back for the part's own statistics: 5 owned and 2 shared
        // vertices now give a local size of 7. This must follow the unions, or the seam vertices
        // would enter the global sizes twice. It touches only the local forest and needs no lock.
        for (std::uint32_t v = d.shared.start; v < sharedStop; ++v) {
            const std::uint32_t root = componentRoot(local, v);
            local.elements[v].parent = root;
            local.elements[root].size += 1;
        }
        std::uint64_t largest = 0;
        std::uint32_t components = 0;
        // Roots are their own parents, so this counts components; a vertex without triangles is
        // one by itself.
        for (std::uint32_t v = 0; v < n; ++v)
            if (local.elements[v].parent == v) {
                ++components;
                largest = std::max(largest, local.elements[v].size);
            }
        record.largest = static_cast<std::uint32_t>(largest);
        record.componentCount = components;
        return S_OK;
    });
}

HRESULT createPartComponentJob(IPoolTask** out, std::uint32_t part, PartKeyMapBuilder* builder)
{
    return createObject<IPoolTask, PartComponentJob>(out, part, builder);
}

// Reads the forest without the lock, so every labelling job must have finished.
HRESULT resolveGlobalKeys(PartKeyMapBuilder& builder, ParallelTeam team)
{
    const std::uint32_t idCount = builder.identifierCount;
    if (idCount > builder.global.groups.size())
        return E_UNEXPECTED;
    return answerOutOfMemory([&]() -> HRESULT {
        std::vector<std::uint32_t> roots(idCount, kNoNode);
        // Every identifier belongs to the one part that handed it out, so
        // each thread writes only its parts' records and identifiers.
        (void)parallelFor(team, builder.parts.size(), 1, [&](std::uint64_t p, int) {
            PartLabellingRecord& record = builder.parts[p];
            const std::uint64_t end = std::uint64_t{record.firstIdentifier} + record.identifierCount;
            for (std::uint64_t id = record.firstIdentifier; id < end && id < idCount; ++id) {
                const std::uint32_t root = readGroupRoot(builder.global, static_cast<std::uint32_t>(id));
                roots[id] = root;
                const std::uint64_t size = builder.global.groups[root].size;
                // Sizes are 64-bit in the forest and are capped at the largest 32-bit value in the
                // records.
                if (size > record.largest)
                    record.largest = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0xFFFFFFFFu));
            }
            return S_OK;
        });
        for (std::uint32_t id = 0; id < idCount; ++id) {
            // Looks up any identifier the parallel pass left unset. Pointing the others straight
            // at their roots on the way does not disturb these walks, because the roots stay the
            // same.
            if (roots[id] == kNoNode)
                roots[id] = readGroupRoot(builder.global, id);
            builder.global.groups[id].parent = roots[id];
        }
        builder.identifierKeys.assign(idCount, kNoGlobalKey);
        builder.globalSizes.clear();
        // With roots {0, 0, 2, 0, 2}, identifier 0 gets global key 0 and identifier 2 gets key 1.
        // The next loop spreads them to {0, 0, 1, 0, 1}.
        for (std::uint32_t id = 0; id < idCount; ++id)
            if (roots[id] == id) {
                builder.identifierKeys[id] = static_cast<std::uint32_t>(builder.globalSizes.size());
                const std::uint64_t size = builder.global.groups[id].size;
                builder.globalSizes.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0xFFFFFFFFu)));
            }
        // Safe to do in place, because a root's entry is assigned to itself and so still holds its
        // key when other identifiers read it.
        for (std::uint32_t id = 0; id < idCount; ++id)
            builder.identifierKeys[id] = builder.identifierKeys[roots[id]];
        return S_OK;
    });
}

// Does not size builder.keys; that has to happen before mapping jobs run.
HRESULT startComponentLabelling(PartKeyMapBuilder& builder, IReconstruction* model, IProgressReportCallback* progress)
{
    VM_RETURN_IF_FAILED(initComponentLabelling(builder, model, progress));
    Holder<IJobList> jobs;
    VM_RETURN_IF_FAILED(createJobList(jobs.put()));
    for (std::uint32_t p = 0; p < builder.parts.size(); ++p) {
        const ModelPartInfo* record = model->getModelInfo(p);
        if (!record)
            return E_FAIL;
        Holder<IPoolTask> job;
        VM_RETURN_IF_FAILED(createPartComponentJob(job.put(), p, &builder));
        VM_RETURN_IF_FAILED(jobs->Add(p, record->meshMemoryBytes, job.get()));
    }
    // The resolution on the next line relies on all jobs being done when this call returns, as it
    // takes no lock.
    VM_RETURN_IF_FAILED(runJobsOnPool(jobs.get(), progress));
    return resolveGlobalKeys(builder, ParallelTeam::ofThisThread());
}

// Numbers the components afresh from the mesh, since the labelling jobs keep only counts and sizes
// per part. Before the resolution identifierKeys is empty, and every vertex would come out with
// kNoGlobalKey.
HRESULT labelPartComponents(const PartKeyMapBuilder& builder, const MeshDescription& mesh,
                            std::vector<std::uint32_t>& keySizes, std::vector<std::uint32_t>& vertexKeys,
                            std::vector<std::uint32_t>& vertexGlobal)
{
    return answerOutOfMemory([&]() -> HRESULT {
        const std::uint32_t n = keyedVertexCount(mesh);
        // Sized for the worst case, in which every vertex is a component of its own; the sizes are
        // cut to the real key count afterwards.
        vertexKeys.assign(n, 0);
        keySizes.assign(n, 0);
        std::uint32_t keyCount = 0;
        VM_RETURN_IF_FAILED(labelVertices(n, mesh.ownTriangles.count,
                                          mesh.triangles + 3 * std::size_t{mesh.ownTriangles.start}, vertexKeys.data(),
                                          &keyCount, keySizes.data()));
        keySizes.resize(keyCount);
        std::vector<std::uint32_t> keyGlobal(keyCount, kNoGlobalKey);
        const std::uint32_t stop = mesh.keys ? sharedEnd(mesh, n) : mesh.shared.start;
        for (std::uint32_t v = mesh.shared.start; v < stop; ++v) {
            std::uint32_t id = 0;
            // Shared vertices of one component were united during labelling, so their identifiers
            // lead to the same global key and it does not matter which write comes last.
            if (builder.identifiers.find(mesh.keys[v].space, mesh.keys[v].index, &id) &&
                id < builder.identifierKeys.size())
                keyGlobal[vertexKeys[v]] = builder.identifierKeys[id];
        }
        vertexGlobal.resize(n);
        // Owned vertices get their global key through their component: vertex keys {0, 0, 1} with
        // key globals {4, none} give {4, 4, none}.
        for (std::uint32_t v = 0; v < n; ++v)
            vertexGlobal[v] = keyGlobal[vertexKeys[v]];
        return S_OK;
    });
}

HRESULT createComponentMappingJob(IPoolTask** out, std::uint32_t part, PartKeyMapBuilder* builder)
{
    return createObject<IPoolTask, ComponentMappingJob>(out, part, builder);
}

// With 0, jobs that start in different seconds draw different tables.
std::uint32_t colourSeed(std::uint32_t seed) { return seed ? seed : static_cast<std::uint32_t>(std::time(nullptr)); }

Float4 randomComponentColour(ColourRandom& random)
{
    // A draw of 0 gives 255 and one of 32767 gives 127.5, so the three lanes stay in the brighter
    // half of a 0 to 255 scale while the fourth is 1. Filling them in another order would change
    // the colours a given seed produces.
    float lanes[3];
    // Filled from the third draw to the first.
    for (int i = 2; i >= 0; --i)
        lanes[i] = static_cast<float>(255.0 - (random.next() / 32767.0) * 0.5 * 255.0);
    return Float4{lanes[0], lanes[1], lanes[2], 1.0f};
}

// All colour jobs may share one parameter block, since they only read it; the block and the colour
// table it points to must stay alive until the last job has run.
HRESULT createComponentColourJob(IPoolTask** out, std::uint32_t part, const ComponentColourParameters* parameters)
{
    return createObject<IPoolTask, ComponentColourJob>(out, part, parameters);
}

} // namespace vm
