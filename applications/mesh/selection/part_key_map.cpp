#include "applications/mesh/selection/part_key_map.h"

#include "applications/core/geometry/union_find.h"
#include "applications/core/pools/job_list.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/part_vertex_colours.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/seams/mesh_description.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace vm {

namespace {

struct PartKeys {
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint32_t> global;
};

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
template <class Body>
HRESULT guarded(Body body)
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT loadPartMesh(IReconstruction* model, std::uint32_t part, Holder<IModelObject>& object, Holder<IPartMesh>& mesh,
                     MeshDescription& description)
{
    VM_RETURN_IF_FAILED(model->getModel(part, object.put()));
    if (!object->hasMesh())
        return S_FALSE;
    VM_RETURN_IF_FAILED(object->loadMesh(mesh.put()));
    if (!mesh)
        return S_FALSE;
    return getMeshDescription(mesh.get(), description);
}

std::uint32_t keyedVertexCount(const MeshDescription& d)
{
    return std::min(d.vertexTotal, d.owned.start + d.owned.count + d.shared.count);
}

const std::uint32_t* ownTriangles(const MeshDescription& d)
{
    return d.triangles + 3 * std::size_t{d.ownTriangles.start};
}

} // namespace

HRESULT labelVertices(std::uint32_t vertexCount, std::uint32_t triangleCount, const std::uint32_t* triangles,
                      std::uint32_t* keys, std::uint32_t* keyCount, std::uint32_t* sizes)
{
    if ((vertexCount && !keys) || (triangleCount && !triangles) || !keyCount)
        return E_POINTER;
    UnionFind uf;
    VM_RETURN_IF_FAILED(resetUnionFind(uf, vertexCount));
    for (std::uint32_t t = 0; t < triangleCount; ++t) {
        const std::uint32_t* c = triangles + 3 * std::size_t{t};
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
    for (std::uint32_t v = 0; v < vertexCount; ++v) {
        if (unionFindRoot(uf, v) == v)
            keys[v] = next++;
    }
    for (std::uint32_t v = 0; v < vertexCount; ++v)
        keys[v] = keys[unionFindRoot(uf, v)];
    if (sizes) {
        for (std::uint32_t k = 0; k < next; ++k)
            sizes[k] = 0;
        for (std::uint32_t v = 0; v < vertexCount; ++v)
            ++sizes[keys[v]];
    }
    *keyCount = next;
    return S_OK;
}

namespace {

struct LabellingContext {
    PartKeyMap* map = nullptr;
    std::mutex lock;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> identifiers;
    std::vector<std::vector<std::vector<std::uint32_t>>> keyIdentifiers;
};

// One part of the labelling: its keys and their sizes, and under the
// context's lock for the whole step the identifiers of its seam vertices,
// new ones numbered on from the count so far.
class LabellingJob final : public ComObject<LabellingJob, IPoolTask> {
public:
    HRESULT init(std::uint32_t part, ModelProcessor* processor, LabellingContext* context)
    {
        part_ = part;
        processor_ = processor;
        context_ = context;
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        bool pinned = false;
        HRESULT hr = guarded([&]() { return run(pinned); });
        if (processor_->residency->GetPinCount(part_) == 1) {
            const HRESULT released = unpinPart(*processor_, part_);
            if (FAILED(released))
                hr = released;
        } else if (pinned || SUCCEEDED(hr)) {
            hr = kPartReleaseNotPinned;
        }
        if (FAILED(hr))
            return hr;
        return reportPartDone(*processor_);
    }

private:
    HRESULT run(bool& pinned)
    {
        Holder<IModelObject> object;
        VM_RETURN_IF_FAILED(pinPart(*processor_, part_, object.put()));
        pinned = true;
        if (!object->hasMesh())
            return S_OK;
        Holder<IPartMesh> mesh;
        VM_RETURN_IF_FAILED(object->loadMesh(mesh.put()));
        if (!mesh)
            return S_OK;
        MeshDescription d;
        VM_RETURN_IF_FAILED(getMeshDescription(mesh.get(), d));
        const std::uint32_t n = keyedVertexCount(d);
        std::vector<std::uint32_t> keys(n), sizes(n);
        std::uint32_t keyCount = 0;
        VM_RETURN_IF_FAILED(
            labelVertices(n, d.ownTriangles.count, ownTriangles(d), keys.data(), &keyCount, sizes.data()));
        sizes.resize(keyCount);
        PartKeys& record = context_->map->parts[part_];
        record.sizes = std::move(sizes);
        record.global.assign(keyCount, kNoGlobalKey);
        std::vector<std::vector<std::uint32_t>> perKey(keyCount);
        if (d.keys) {
            const std::uint32_t sharedEnd = std::min(n, d.shared.start + d.shared.count);
            std::lock_guard<std::mutex> hold(context_->lock);
            auto& identifiers = context_->identifiers;
            for (std::uint32_t v = d.shared.start; v < sharedEnd; ++v) {
                const auto key = std::make_pair(d.keys[v].space, d.keys[v].index);
                auto found = identifiers.find(key);
                if (found == identifiers.end())
                    found = identifiers.emplace(key, static_cast<std::uint32_t>(identifiers.size())).first;
                perKey[keys[v]].push_back(found->second);
            }
        }
        context_->keyIdentifiers[part_] = std::move(perKey);
        return S_OK;
    }

    std::uint32_t part_ = 0;
    ModelProcessor* processor_ = nullptr;
    LabellingContext* context_ = nullptr;
};

} // namespace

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
    const std::uint32_t count = model->getModelCount();
    const HRESULT hr = guarded([&]() -> HRESULT {
        map->parts.resize(count);
        // Identifiers of the seam vertex keys, and per part the identifier of
        // each key's seam vertices (one list per key), filled by one
        // labelling job per part.
        LabellingContext context;
        context.map = map;
        context.keyIdentifiers.resize(count);
        ModelProcessor processor;
        HRESULT run = openModelProcessor(processor, 0, memoryBudget(0.5), model, progress);
        Holder<IJobList> jobs;
        if (SUCCEEDED(run))
            run = createJobList(jobs.put());
        for (std::uint32_t p = 0; p < count && SUCCEEDED(run); ++p) {
            const ModelPartInfo* record = partRecord(processor, p);
            Holder<IPoolTask> job;
            run = record ? createObject<IPoolTask, LabellingJob>(job.put(), p, &processor, &context) : E_FAIL;
            if (SUCCEEDED(run))
                run = jobs->Add(p, record->meshMemoryBytes, job.get());
        }
        if (SUCCEEDED(run) && count) {
            processor.progressDone = 0;
            run = runPartJobs(memoryBudget(0.5), jobs.get(), &processor, progress);
        }
        closeModelProcessor(processor);
        VM_RETURN_IF_FAILED(run);
        auto& identifiers = context.identifiers;
        auto& keyIdentifiers = context.keyIdentifiers;
        // Link the identifiers that meet in one key; the key's owned
        // vertices (its size less its seam vertices) add to the root.
        const auto idCount = static_cast<std::uint32_t>(identifiers.size());
        UnionFind global;
        VM_RETURN_IF_FAILED(resetUnionFind(global, idCount));
        for (std::uint32_t p = 0; p < count; ++p)
            for (const auto& ids : keyIdentifiers[p])
                for (std::size_t i = 1; i < ids.size(); ++i)
                    unionFindLink(global, ids[0], ids[i]);
        std::vector<std::uint32_t> rootSize(idCount, 0), globalOf(idCount, kNoGlobalKey);
        for (std::uint32_t id = 0; id < idCount; ++id)
            ++rootSize[unionFindRoot(global, id)];
        for (std::uint32_t p = 0; p < count; ++p)
            for (std::size_t k = 0; k < keyIdentifiers[p].size(); ++k) {
                const auto& ids = keyIdentifiers[p][k];
                if (!ids.empty()) {
                    rootSize[unionFindRoot(global, ids[0])] += map->parts[p].sizes[k] -
                                                               static_cast<std::uint32_t>(ids.size());
                }
            }
        for (std::uint32_t id = 0; id < idCount; ++id) {
            if (unionFindRoot(global, id) == id) {
                globalOf[id] = static_cast<std::uint32_t>(map->globalSizes.size());
                map->globalSizes.push_back(rootSize[id]);
            }
        }
        for (std::uint32_t p = 0; p < count; ++p)
            for (std::size_t k = 0; k < keyIdentifiers[p].size(); ++k)
                if (!keyIdentifiers[p][k].empty())
                    map->parts[p].global[k] = globalOf[unionFindRoot(global, keyIdentifiers[p][k][0])];
        return S_OK;
    });
    VM_RETURN_IF_FAILED(hr);
    *out = created.detach();
    return S_OK;
}

namespace {

// Per part one flag per key, and one flag per global key; parts with no
// flagged key, or with every key flagged, are not read.
struct KeyFlags {
    std::vector<std::vector<std::uint8_t>> parts;
    // Set to 1 by several gather jobs at once.
    std::vector<std::uint8_t> global;
};

enum class KeyPass { Gather, Scatter };

// One part of a key-flag pass through the processor: gather flags the keys
// of the input's selected vertices and their global keys; scatter writes
// the row of the vertices whose keys are flagged.
class KeyFlagJob final : public ComObject<KeyFlagJob, IPoolTask> {
public:
    HRESULT init(KeyPass pass, std::uint32_t part, ModelProcessor* processor, IPartKeyMap* map, KeyFlags* flags,
                 IVertexSelectionParts* input, ISelectionRows* output)
    {
        pass_ = pass;
        part_ = part;
        processor_ = processor;
        map_ = map;
        flags_ = flags;
        input_ = input;
        output_ = output;
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        HRESULT hr = guarded([&]() { return run(); });
        if (processor_->residency->GetPinCount(part_) == 1) {
            const HRESULT released = unpinPart(*processor_, part_);
            if (FAILED(released))
                hr = released;
        } else if (pinned_ || SUCCEEDED(hr)) {
            hr = kPartReleaseNotPinned;
        }
        if (FAILED(hr))
            return hr;
        return reportPartDone(*processor_);
    }

private:
    HRESULT run()
    {
        const ModelPartInfo* record = partRecord(*processor_, part_);
        if (!record)
            return E_FAIL;
        Holder<IModelObject> object;
        VM_RETURN_IF_FAILED(pinPart(*processor_, part_, object.put()));
        pinned_ = true;
        std::vector<std::uint8_t> row(record->vertexCount, 0);
        MeshDescription d;
        Holder<IPartMesh> mesh;
        if (object->hasMesh()) {
            VM_RETURN_IF_FAILED(object->loadMesh(mesh.put()));
            if (mesh)
                VM_RETURN_IF_FAILED(getMeshDescription(mesh.get(), d));
        }
        const std::uint32_t n = mesh ? keyedVertexCount(d) : 0;
        std::vector<std::uint32_t> keys(n);
        if (n)
            VM_RETURN_IF_FAILED(map_->vertexKeys(part_, n, d.ownTriangles.count, ownTriangles(d), keys.data()));
        std::vector<std::uint8_t>& keyFlags = flags_->parts[part_];
        if (pass_ == KeyPass::Gather) {
            const std::uint32_t length = std::min(n, input_->rowLength(part_));
            VM_RETURN_IF_FAILED(input_->getRow(part_, length, row.data()));
            std::fill(keyFlags.begin(), keyFlags.end(), std::uint8_t{0});
            for (std::uint32_t v = 0; v < length; ++v)
                if (row[v] == 1 && keys[v] < keyFlags.size())
                    keyFlags[keys[v]] = 1;
            std::uint32_t count = 0;
            const std::uint32_t* global = nullptr;
            VM_RETURN_IF_FAILED(map_->partKeys(part_, &count, &global));
            for (std::uint32_t k = 0; k < count && k < keyFlags.size(); ++k)
                if (keyFlags[k] && global[k] < flags_->global.size())
                    std::atomic_ref<std::uint8_t>(flags_->global[global[k]]).store(1, std::memory_order_relaxed);
            return S_OK;
        }
        for (std::uint32_t v = 0; v < n && v < row.size(); ++v)
            row[v] = keys[v] < keyFlags.size() && keyFlags[keys[v]] ? 1 : 0;
        return output_->setRow(part_, static_cast<std::uint32_t>(row.size()), row.data());
    }

    KeyPass pass_ = KeyPass::Gather;
    std::uint32_t part_ = 0;
    ModelProcessor* processor_ = nullptr;
    IPartKeyMap* map_ = nullptr;
    KeyFlags* flags_ = nullptr;
    IVertexSelectionParts* input_ = nullptr;
    ISelectionRows* output_ = nullptr;
    bool pinned_ = false;
};

// Runs one key-flag job for every part that `wanted` names, within half
// the physical memory.
template <class Wanted>
HRESULT runKeyPass(ModelProcessor& processor, KeyPass pass, IPartKeyMap* map, KeyFlags& flags,
                   IVertexSelectionParts* input, ISelectionRows* output, IProgressReportCallback* progress,
                   Wanted wanted)
{
    processor.progressDone = 0;
    Holder<IJobList> jobs;
    VM_RETURN_IF_FAILED(createJobList(jobs.put()));
    for (std::uint32_t p = 0; p < partCount(processor) && p < flags.parts.size(); ++p) {
        if (!wanted(p))
            continue;
        const ModelPartInfo* record = partRecord(processor, p);
        if (!record)
            return E_FAIL;
        Holder<IPoolTask> job;
        const HRESULT made = createObject<IPoolTask, KeyFlagJob>(job.put(), pass, p, &processor, map, &flags, input,
                                                                 output);
        VM_RETURN_IF_FAILED(made);
        VM_RETURN_IF_FAILED(jobs->Add(p, record->meshMemoryBytes, job.get()));
    }
    if (jobs->GetCount() == 0)
        return S_OK;
    return runPartJobs(memoryBudget(0.5), jobs.get(), &processor, progress);
}

bool anyFlag(const std::vector<std::uint8_t>& f)
{
    return std::any_of(f.begin(), f.end(), [](std::uint8_t b) { return b != 0; });
}

bool allFlags(const std::vector<std::uint8_t>& f)
{
    return std::all_of(f.begin(), f.end(), [](std::uint8_t b) { return b != 0; });
}

// Writes each part's row: the vertices whose key is flagged. Parts with
// none or all keys flagged are not read.
HRESULT scatterKeyFlags(IReconstruction* model, IPartKeyMap* map, KeyFlags& flags, IProgressReportCallback* progress,
                        ISelectionSet** out)
{
    Holder<IPartLayout> layout;
    VM_RETURN_IF_FAILED(createPartLayoutFromModel(layout.put(), model));
    Holder<ISelectionSet> selection;
    VM_RETURN_IF_FAILED(createVertexSelection(selection.put(), layout.get()));
    Holder<ISelectionRows> rows;
    VM_RETURN_IF_FAILED(selection.queryTo(rows));
    Holder<IVertexSelectionParts> parts;
    VM_RETURN_IF_FAILED(selection.queryTo(parts));
    const HRESULT filled = guarded([&]() -> HRESULT {
        for (std::uint32_t p = 0; p < flags.parts.size() && p < layout->partCount(); ++p) {
            if (!flags.parts[p].empty() && allFlags(flags.parts[p])) {
                std::vector<std::uint8_t> ones(parts->rowLength(p), 1);
                VM_RETURN_IF_FAILED(rows->setRow(p, static_cast<std::uint32_t>(ones.size()), ones.data()));
            }
        }
        return S_OK;
    });
    VM_RETURN_IF_FAILED(filled);
    ModelProcessor processor;
    HRESULT hr = openModelProcessor(processor, 0, memoryBudget(0.5), model, progress);
    if (SUCCEEDED(hr))
        hr = runKeyPass(processor, KeyPass::Scatter, map, flags, nullptr, rows.get(), progress,
                        [&](std::uint32_t p) { return anyFlag(flags.parts[p]) && !allFlags(flags.parts[p]); });
    closeModelProcessor(processor);
    VM_RETURN_IF_FAILED(hr);
    *out = selection.detach();
    return S_OK;
}

HRESULT initKeyFlags(IPartKeyMap* map, KeyFlags& flags)
{
    return guarded([&]() -> HRESULT {
        flags.parts.resize(map->partCount());
        flags.global.assign(map->globalKeyCount(), 0);
        for (std::uint32_t p = 0; p < map->partCount(); ++p) {
            std::uint32_t count = 0;
            const std::uint32_t* keys = nullptr;
            VM_RETURN_IF_FAILED(map->partKeys(p, &count, &keys));
            flags.parts[p].assign(count, 0);
        }
        return S_OK;
    });
}

// Flags every key of global key g in every part.
HRESULT flagGlobalKey(IPartKeyMap* map, KeyFlags& flags, std::uint32_t g)
{
    for (std::uint32_t p = 0; p < map->partCount(); ++p) {
        std::uint32_t count = 0;
        const std::uint32_t* keys = nullptr;
        VM_RETURN_IF_FAILED(map->partKeys(p, &count, &keys));
        for (std::uint32_t k = 0; k < count; ++k)
            if (keys[k] == g)
                flags.parts[p][k] = 1;
    }
    return S_OK;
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
            const std::uint64_t size = keys[k] < globalCount ? globalSizes[keys[k]] : sizes[k];
            if (size > bestSize) {
                found = true;
                bestSize = size;
                bestPart = p;
                bestKey = k;
                bestGlobal = keys[k];
            }
        }
    }
    KeyFlags flags;
    VM_RETURN_IF_FAILED(initKeyFlags(map, flags));
    if (found) {
        if (bestGlobal == kNoGlobalKey)
            flags.parts[bestPart][bestKey] = 1;
        else
            VM_RETURN_IF_FAILED(flagGlobalKey(map, flags, bestGlobal));
    }
    return scatterKeyFlags(model, map, flags, progress, out);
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
    KeyFlags flags;
    VM_RETURN_IF_FAILED(initKeyFlags(map, flags));
    // Parts with none or all of their vertices selected flag their keys
    // without being read; the others are read by the gather pass.
    std::vector<std::uint8_t> gather(flags.parts.size(), 0);
    for (std::uint32_t p = 0; p < flags.parts.size(); ++p) {
        const std::uint64_t selected = parts->rowSelectedCount(p);
        const ModelPartInfo* record = model->getModelInfo(p);
        if (!record)
            return E_FAIL;
        if (selected == 0)
            continue;
        if (selected == record->vertexCount)
            std::fill(flags.parts[p].begin(), flags.parts[p].end(), std::uint8_t{1});
        else
            gather[p] = 1;
    }
    ModelProcessor processor;
    HRESULT hr = openModelProcessor(processor, 0, memoryBudget(0.5), model, progress);
    if (SUCCEEDED(hr))
        hr = runKeyPass(processor, KeyPass::Gather, map, flags, parts.get(), nullptr, progress,
                        [&](std::uint32_t p) { return gather[p] != 0; });
    closeModelProcessor(processor);
    VM_RETURN_IF_FAILED(hr);
    // The global flags of the fully selected parts, then all global flags
    // back into every part's keys.
    for (int round = 0; round < 2; ++round) {
        for (std::uint32_t p = 0; p < flags.parts.size(); ++p) {
            std::uint32_t count = 0;
            const std::uint32_t* keys = nullptr;
            VM_RETURN_IF_FAILED(map->partKeys(p, &count, &keys));
            for (std::uint32_t k = 0; k < count && k < flags.parts[p].size(); ++k) {
                if (keys[k] >= flags.global.size())
                    continue;
                if (round == 0 && flags.parts[p][k])
                    flags.global[keys[k]] = 1;
                else if (round == 1 && flags.global[keys[k]])
                    flags.parts[p][k] = 1;
            }
        }
    }
    return scatterKeyFlags(model, map, flags, progress, out);
}

HRESULT colourConnectedComponents(IReconstruction* model, IPartKeyMap* map, IProgressReportCallback*,
                                  std::uint32_t seed)
{
    if (!model || !map)
        return E_INVALIDARG;
    ColourRandom random(seed ? seed : static_cast<std::uint32_t>(std::time(nullptr)));
    auto colour = [&]() {
        float lanes[3];
        // Filled from the third draw to the first.
        for (int i = 2; i >= 0; --i)
            lanes[i] = static_cast<float>(255.0 - (random.next() / 32767.0) * 0.5 * 255.0);
        return Float4{lanes[0], lanes[1], lanes[2], 1.0f};
    };
    return guarded([&]() -> HRESULT {
        std::vector<Float4> globalColours(map->globalKeyCount());
        for (auto& c : globalColours)
            c = colour();
        for (std::uint32_t p = 0; p < map->partCount(); ++p) {
            Holder<IModelObject> object;
            Holder<IPartMesh> mesh;
            MeshDescription d;
            const HRESULT loaded = loadPartMesh(model, p, object, mesh, d);
            VM_RETURN_IF_FAILED(loaded);
            if (loaded == S_FALSE)
                continue;
            std::uint32_t count = 0;
            const std::uint32_t* keys = nullptr;
            VM_RETURN_IF_FAILED(map->partKeys(p, &count, &keys));
            const std::uint32_t n = keyedVertexCount(d);
            std::vector<std::uint32_t> vertexKeys(n);
            VM_RETURN_IF_FAILED(map->vertexKeys(p, n, d.ownTriangles.count, ownTriangles(d), vertexKeys.data()));
            std::vector<Float4> partColours(count);
            for (auto& c : partColours)
                c = colour();
            // A part without colours gets a buffer of its vertex count.
            Holder<IPartVertexColours> colours;
            if (object->hasColours())
                VM_RETURN_IF_FAILED(object->loadColours(colours.put()));
            Float4* data = nullptr;
            std::uint32_t colourCount = 0;
            if (colours)
                VM_RETURN_IF_FAILED(colours->getColours(&data, &colourCount));
            if (!colours || !data || colourCount < d.vertexTotal) {
                Holder<IPartVertexColours> fresh;
                VM_RETURN_IF_FAILED(createVertexColours(fresh.put(), d.vertexTotal));
                Float4* freshData = nullptr;
                std::uint32_t freshCount = 0;
                VM_RETURN_IF_FAILED(fresh->getColours(&freshData, &freshCount));
                for (std::uint32_t v = 0; v < freshCount; ++v)
                    freshData[v] = v < colourCount && data ? data[v] : Float4{0, 0, 0, 0};
                colours = std::move(fresh);
                data = freshData;
                colourCount = freshCount;
            }
            for (std::uint32_t v = 0; v < n && v < colourCount; ++v) {
                const std::uint32_t k = vertexKeys[v];
                if (k >= count)
                    continue;
                data[v] = keys[k] < globalColours.size() ? globalColours[keys[k]] : partColours[k];
            }
            Holder<IModelPart> writable;
            VM_RETURN_IF_FAILED(object.queryTo(writable));
            VM_RETURN_IF_FAILED(writable->storeColours(colours.get()));
        }
        return S_OK;
    });
}

} // namespace vm
