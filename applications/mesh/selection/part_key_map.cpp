#include "applications/mesh/selection/part_key_map.h"

#include "applications/core/geometry/union_find.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/part_vertex_colours.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mesh/seams/mesh_description.h"

#include <algorithm>
#include <ctime>
#include <map>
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

HRESULT computePartKeyMap(IPartKeyMap** out, IReconstruction* model, IProgressReportCallback*)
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
        // each key's seam vertices (one list per key).
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> identifiers;
        std::vector<std::vector<std::vector<std::uint32_t>>> keyIdentifiers(count);
        for (std::uint32_t p = 0; p < count; ++p) {
            Holder<IModelObject> object;
            Holder<IPartMesh> mesh;
            MeshDescription d;
            const HRESULT loaded = loadPartMesh(model, p, object, mesh, d);
            VM_RETURN_IF_FAILED(loaded);
            if (loaded == S_FALSE)
                continue;
            const std::uint32_t n = keyedVertexCount(d);
            std::vector<std::uint32_t> keys(n), sizes(n);
            std::uint32_t keyCount = 0;
            VM_RETURN_IF_FAILED(
                labelVertices(n, d.ownTriangles.count, ownTriangles(d), keys.data(), &keyCount, sizes.data()));
            sizes.resize(keyCount);
            map->parts[p].sizes = std::move(sizes);
            map->parts[p].global.assign(keyCount, kNoGlobalKey);
            keyIdentifiers[p].resize(keyCount);
            if (!d.keys)
                continue;
            const std::uint32_t sharedEnd = std::min(n, d.shared.start + d.shared.count);
            for (std::uint32_t v = d.shared.start; v < sharedEnd; ++v) {
                const auto key = std::make_pair(d.keys[v].space, d.keys[v].index);
                auto found = identifiers.find(key);
                if (found == identifiers.end())
                    found = identifiers.emplace(key, static_cast<std::uint32_t>(identifiers.size())).first;
                keyIdentifiers[p][keys[v]].push_back(found->second);
            }
        }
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

// Per part one flag per key; parts with no flagged key are not read.
struct KeyFlags {
    std::vector<std::vector<std::uint8_t>> parts;
};

// Writes each part's row: the vertices whose key is flagged.
HRESULT scatterKeyFlags(IReconstruction* model, IPartKeyMap* map, const KeyFlags& flags, ISelectionSet** out)
{
    Holder<IPartLayout> layout;
    VM_RETURN_IF_FAILED(createPartLayoutFromModel(layout.put(), model));
    Holder<ISelectionSet> selection;
    VM_RETURN_IF_FAILED(createVertexSelection(selection.put(), layout.get()));
    Holder<ISelectionRows> rows;
    VM_RETURN_IF_FAILED(selection.queryTo(rows));
    Holder<IVertexSelectionParts> parts;
    VM_RETURN_IF_FAILED(selection.queryTo(parts));
    const HRESULT hr = guarded([&]() -> HRESULT {
        for (std::uint32_t p = 0; p < map->partCount() && p < flags.parts.size(); ++p) {
            const auto& keyFlags = flags.parts[p];
            bool any = false, all = true;
            for (std::uint8_t f : keyFlags) {
                any = any || f;
                all = all && f;
            }
            const std::uint32_t length = parts->rowLength(p);
            if (!any)
                continue;
            std::vector<std::uint8_t> row(length, 0);
            if (all) {
                row.assign(length, 1);
            } else {
                Holder<IModelObject> object;
                Holder<IPartMesh> mesh;
                MeshDescription d;
                const HRESULT loaded = loadPartMesh(model, p, object, mesh, d);
                VM_RETURN_IF_FAILED(loaded);
                if (loaded == S_FALSE)
                    continue;
                const std::uint32_t n = keyedVertexCount(d);
                std::vector<std::uint32_t> keys(n);
                VM_RETURN_IF_FAILED(map->vertexKeys(p, n, d.ownTriangles.count, ownTriangles(d), keys.data()));
                for (std::uint32_t v = 0; v < n && v < length; ++v)
                    row[v] = keys[v] < keyFlags.size() && keyFlags[keys[v]] ? 1 : 0;
            }
            VM_RETURN_IF_FAILED(rows->setRow(p, length, row.data()));
        }
        return S_OK;
    });
    VM_RETURN_IF_FAILED(hr);
    *out = selection.detach();
    return S_OK;
}

HRESULT initKeyFlags(IPartKeyMap* map, KeyFlags& flags)
{
    return guarded([&]() -> HRESULT {
        flags.parts.resize(map->partCount());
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

HRESULT selectMaximalComponent(IReconstruction* model, IPartKeyMap* map, IProgressReportCallback*, ISelectionSet** out)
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
    return scatterKeyFlags(model, map, flags, out);
}

HRESULT selectConnectedComponents(IReconstruction* model, IPartKeyMap* map, ISelectionSet* input,
                                  IProgressReportCallback*, ISelectionSet** out)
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
    std::vector<std::uint8_t> globalFlags;
    const HRESULT hr = guarded([&]() -> HRESULT {
        globalFlags.assign(map->globalKeyCount(), 0);
        for (std::uint32_t p = 0; p < map->partCount(); ++p) {
            const std::uint64_t selected = parts->rowSelectedCount(p);
            if (selected == 0)
                continue;
            std::uint32_t count = 0;
            const std::uint32_t* keys = nullptr;
            VM_RETURN_IF_FAILED(map->partKeys(p, &count, &keys));
            const ModelPartInfo* record = model->getModelInfo(p);
            if (record && selected == record->vertexCount) {
                flags.parts[p].assign(count, 1);
            } else {
                Holder<IModelObject> object;
                Holder<IPartMesh> mesh;
                MeshDescription d;
                const HRESULT loaded = loadPartMesh(model, p, object, mesh, d);
                VM_RETURN_IF_FAILED(loaded);
                if (loaded == S_FALSE)
                    continue;
                const std::uint32_t n = keyedVertexCount(d);
                std::vector<std::uint32_t> vertexKeys(n);
                VM_RETURN_IF_FAILED(map->vertexKeys(p, n, d.ownTriangles.count, ownTriangles(d), vertexKeys.data()));
                const std::uint32_t length = std::min(n, parts->rowLength(p));
                std::vector<std::uint8_t> row(length);
                VM_RETURN_IF_FAILED(parts->getRow(p, length, row.data()));
                for (std::uint32_t v = 0; v < length; ++v)
                    if (row[v] == 1 && vertexKeys[v] < count)
                        flags.parts[p][vertexKeys[v]] = 1;
            }
            for (std::uint32_t k = 0; k < count; ++k)
                if (flags.parts[p][k] && keys[k] < globalFlags.size())
                    globalFlags[keys[k]] = 1;
        }
        // The global flags back into every part's keys.
        for (std::uint32_t p = 0; p < map->partCount(); ++p) {
            std::uint32_t count = 0;
            const std::uint32_t* keys = nullptr;
            VM_RETURN_IF_FAILED(map->partKeys(p, &count, &keys));
            for (std::uint32_t k = 0; k < count; ++k)
                if (keys[k] < globalFlags.size() && globalFlags[keys[k]])
                    flags.parts[p][k] = 1;
        }
        return S_OK;
    });
    VM_RETURN_IF_FAILED(hr);
    return scatterKeyFlags(model, map, flags, out);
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
