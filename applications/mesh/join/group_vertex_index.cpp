/*
 * Numbers the vertices of all parts in a single pass in part order, then answers look-ups from the
 * stored tables. Vertices of a shared range are matched through a hash of their keys, so the first
 * part that holds one decides its joined index. The same pass merges the boundary lists by their
 * number pair and counts what each part adds, which depends on the numbering just made for that
 * part.
 */
#include "applications/mesh/join/group_vertex_index.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/mesh/structures/mesh_description.h"

#include <new>

namespace vm {

namespace {

// The first number fills the upper 32 bits, so (1, 2) and (2, 1) give different keys and no two
// pairs collide.
std::uint64_t pairKey(std::uint32_t a, std::uint32_t b) { return (std::uint64_t(a) << 32) | b; }

} // namespace

// The returned pointer refers to the index's own storage, so it must not outlive the index. A part
// without a mesh answers S_OK with a count of 0.
HRESULT GroupVertexIndex::getPartVertexMap(std::uint32_t part, std::uint32_t* count, const std::uint32_t** out)
{
    if (!count || !out)
        return E_POINTER;
    if (part >= maps_.size())
        return E_INVALIDARG;
    *count = static_cast<std::uint32_t>(maps_[part].size());
    *out = maps_[part].data();
    return S_OK;
}

std::int64_t GroupVertexIndex::findList(std::uint32_t k0, std::uint32_t k1) const
{
    const auto it = listTable_.find(pairKey(k0, k1));
    return it == listTable_.end() ? -1 : it->second;
}

HRESULT GroupVertexIndex::init(IReconstruction* parts)
{
    if (!parts)
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        const std::uint32_t n = parts->getModelCount();
        maps_.assign(n, {});
        firstJoined_.assign(n, 0);
        double sums[3] = {0, 0, 0};
        for (std::uint32_t i = 0; i < n; ++i) {
            Holder<IModelObject> part;
            VM_RETURN_IF_FAILED(parts->getModel(i, part.put()));
            double origin[3] = {};
            part->getOrigin(origin);
            for (int k = 0; k < 3; ++k)
                sums[k] += origin[k];
            // Taken before the part is numbered: a joined index below this value was given out by
            // an earlier part.
            firstJoined_[i] = joinedCount_;
            if (!part->hasMesh())
                continue;
            Holder<IPartMesh> mesh;
            VM_RETURN_IF_FAILED(part->loadMesh(mesh.put()));
            MeshDescription d;
            VM_RETURN_IF_FAILED(getMeshDescription(mesh.get(), d));
            const std::uint32_t owned = d.owned.count;
            const std::uint32_t mapped = owned + d.shared.count;
            auto& map = maps_[i];
            map.assign(mapped, 0xFFFFFFFFu);
            for (std::uint32_t v = 0; v < owned; ++v)
                map[v] = joinedCount_++;
            for (std::uint32_t v = d.shared.start; v < d.shared.start + d.shared.count; ++v) {
                const VertexKey& key = d.keys[v];
                // An existing key keeps its number and emplace changes nothing; the count moves on
                // only for a new key.
                auto [it, added] = keys_.emplace(pairKey(key.space, key.index), joinedCount_);
                if (added)
                    ++joinedCount_;
                map[v] = it->second;
            }
            boundaryTotal_ += d.indexCount;
            for (std::uint32_t r = 0; r < d.cameraListCount; ++r) {
                const CameraListRecord& list = d.cameraLists[r];
                std::uint32_t extra = 0, earlier = 0;
                for (std::uint32_t k = 0; k < list.count; ++k) {
                    const std::uint32_t v = d.indexList[list.offset + k];
                    if (v >= mapped)
                        ++extra;
                    else if (v >= owned && map[v] < firstJoined_[i])
                        ++earlier;
                }
                // With 12 entries, 2 outside the map and 3 numbered by earlier parts, 7 remain.
                // copyPart skips by the same two tests and uses the summed count as its limit, so
                // both must change together.
                const std::uint32_t fresh = list.count - extra - earlier;
                auto [it, added] = listTable_.emplace(pairKey(list.camera, list.second),
                                                      static_cast<std::uint32_t>(lists_.size()));
                if (added)
                    lists_.push_back(MergedBoundaryList{list.camera, list.second, -1, fresh});
                else
                    lists_[it->second].count += fresh;
            }
        }
        // Parts without a mesh count in the mean too; with no parts the origin stays zero.
        if (n)
            for (int k = 0; k < 3; ++k)
                origin_[k] = sums[k] / n;
        return S_OK;
    });
}

HRESULT createGroupVertexIndex(GroupVertexIndex** out, IReconstruction* parts)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    IGroupVertexIndex* index = nullptr;
    VM_RETURN_IF_FAILED((createObject<IGroupVertexIndex, GroupVertexIndex>(&index, parts)));
    *out = static_cast<GroupVertexIndex*>(index);
    return S_OK;
}

} // namespace vm
