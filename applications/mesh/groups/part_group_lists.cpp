/*
 * Builds the group lists that decide which parts are worked on together. One list comes from
 * shared seam vertices, one narrows that list to chosen parts by renumbering its groups, and one
 * compares bounding boxes. The seam-based factories read a registry only while the list is built,
 * so a local registry is enough. The narrowed list holds a reference to the full one and forwards
 * to it, so the taken flags exist once.
 */
#include "applications/mesh/groups/part_group_lists.h"

#include "applications/core/base/out_of_memory.h"

#include <cmath>
#include <mutex>
#include <new>
#include <vector>

namespace vm {

namespace {

// All groups lie end to end in parts_, and ranges_ holds the offset and size of each. The arrays
// stay as they are after init, so a pointer from groupParts can be used after the lock is
// released; only the taken flags change.
class PartAdjacencyTable final : public ComObject<PartAdjacencyTable, IPartGroupList> {
public:
    HRESULT init(const SeamVertexRegistry* registry)
    {
        if (!registry)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(partAdjacencyFromRegistry(*registry, adjacency_));
        return answerOutOfMemory([&] {
            const std::uint32_t n = adjacency_.partCount;
            ranges_.resize(n);
            std::uint32_t offset = 0;
            for (std::uint32_t i = 0; i < n; ++i) {
                // The extra one is the part itself, so a part without neighbours still forms a
                // group of one. Degrees 2, 1, 1 give sizes 3, 2, 2 at offsets 0, 3, 5.
                const std::uint32_t size = (i < adjacency_.parts.size() ? adjacency_.parts[i].degree : 0) + 1;
                ranges_[i] = {offset, size};
                offset += size;
            }
            parts_.assign(std::uint64_t(offset) + 1, 0);
            for (std::uint32_t i = 0; i < n; ++i) {
                // The part comes first, then its neighbours in pair order. With the pairs (0,1)
                // and (0,2) the array reads 0, 1, 2, then 1, 0, then 2, 0.
                parts_[ranges_[i].first] = i;
                const auto& record = adjacency_.parts[i];
                for (std::uint32_t k = 0; k < record.degree; ++k)
                    parts_[ranges_[i].first + 1 + k] = adjacency_.neighbours[record.offset + k];
            }
            return S_OK;
        });
    }

    std::uint32_t groupCount() override { return static_cast<std::uint32_t>(ranges_.size()); }
    HRESULT isGroupTaken(std::uint32_t index, std::uint8_t* out) override
    {
        std::lock_guard guard(lock_);
        if (index >= ranges_.size() || !out)
            return E_INVALIDARG;
        *out = adjacency_.parts[index].flag;
        return S_OK;
    }
    HRESULT groupParts(std::uint32_t index, std::uint32_t* count, const std::uint32_t** parts) override
    {
        std::lock_guard guard(lock_);
        if (index >= ranges_.size() || !count || !parts)
            return E_INVALIDARG;
        *count = ranges_[index].second;
        *parts = parts_.data() + ranges_[index].first;
        return S_OK;
    }
    HRESULT markGroupTaken(std::uint32_t index) override
    {
        std::lock_guard guard(lock_);
        if (index >= ranges_.size())
            return E_INVALIDARG;
        // The taken flag lives in the adjacency record, which buildPartAdjacency sets to zero.
        adjacency_.parts[index].flag = 1;
        return S_OK;
    }

private:
    PartAdjacency adjacency_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges_;
    std::vector<std::uint32_t> parts_;
    std::mutex lock_;
};

// Index k here means group chosen_[k] of the inner list. With chosen_ = {2, 5}, index 1 reads and
// marks the inner group 5. Each method checks the index against chosen_ before using it.
class PartSubsetView final : public ComObject<PartSubsetView, IPartGroupList> {
public:
    HRESULT init(IPartGroupList* inner, std::vector<std::uint32_t>* chosen)
    {
        inner_.retain(inner);
        // Takes over the caller's vector without allocating, so this step can't run out of memory;
        // the caller is left with an empty one.
        chosen_.swap(*chosen);
        return S_OK;
    }
    std::uint32_t groupCount() override { return static_cast<std::uint32_t>(chosen_.size()); }
    HRESULT isGroupTaken(std::uint32_t index, std::uint8_t* out) override
    {
        if (index >= chosen_.size())
            return E_INVALIDARG;
        return inner_->isGroupTaken(chosen_[index], out);
    }
    HRESULT groupParts(std::uint32_t index, std::uint32_t* count, const std::uint32_t** parts) override
    {
        if (index >= chosen_.size())
            return E_INVALIDARG;
        return inner_->groupParts(chosen_[index], count, parts);
    }
    HRESULT markGroupTaken(std::uint32_t index) override
    {
        if (index >= chosen_.size())
            return E_INVALIDARG;
        return inner_->markGroupTaken(chosen_[index]);
    }

private:
    Holder<IPartGroupList> inner_;
    std::vector<std::uint32_t> chosen_;
};

// The relation is not symmetric: the grown region box of one part is tested against the geometry
// box of the other, so a may list i while i does not list a.
class PartBoxNeighbours final : public ExplicitPartGroupList<PartBoxNeighbours> {
public:
    HRESULT init(IReconstruction* model)
    {
        if (!model)
            return E_INVALIDARG;
        return answerOutOfMemory([&] {
            const std::uint32_t n = model->getModelCount();
            // Both boxes of every part are gathered first, so a missing record ends the call
            // before any group is built.
            std::vector<PartBox> region(n), geometry(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                const ModelPartInfo* info = model->getModelInfo(i);
                if (!info)
                    return E_FAIL;
                region[i] = PartBox{info->partBoxMin, info->partBoxMax};
                geometry[i] = PartBox{info->boundsMin, info->boundsMax};
            }
            groups_.assign(n, {});
            taken_.assign(n, 0);
            for (std::uint32_t a = 0; a < n; ++a) {
                const float dx = region[a].max.x - region[a].min.x, dy = region[a].max.y - region[a].min.y,
                            dz = region[a].max.z - region[a].min.z;
                // The margin is 0.01 long along the diagonal and is split over the axes. Sides of
                // 3, 4 and 0 give a length of 5 and margins of about 0.006, 0.008 and 0.
                const float squared = dx * dx + dy * dy + dz * dz;
                const float length = std::sqrt(squared);
                float m[3] = {0, 0, 0};
                if (std::isinf(squared)) {
                    // Comparisons with NaN are false, so no part can be found apart from this box.
                    // The squared length also overflows to infinity for finite sides above about
                    // 1.8e19.
                    m[0] = m[1] = m[2] = NAN;
                } else if (length > 0) {
                    m[0] = dx / length * 0.01f;
                    m[1] = dy / length * 0.01f;
                    m[2] = dz / length * 0.01f;
                }
                const float lo[3] = {region[a].min.x - m[0], region[a].min.y - m[1], region[a].min.z - m[2]};
                const float hi[3] = {region[a].max.x + m[0], region[a].max.y + m[1], region[a].max.z + m[2]};
                for (std::uint32_t i = 0; i < n; ++i) {
                    const float gmin[3] = {geometry[i].min.x, geometry[i].min.y, geometry[i].min.z};
                    const float gmax[3] = {geometry[i].max.x, geometry[i].max.y, geometry[i].max.z};
                    bool apart = false;
                    for (int k = 0; k < 3; ++k)
                        if (gmax[k] < lo[k] || gmin[k] > hi[k])
                            apart = true;
                    // The part joins its own group even if its geometry lies outside its region
                    // box. Members are in ascending order, so it need not come first.
                    if (i == a || !apart)
                        groups_[a].push_back(i);
                }
            }
            return S_OK;
        });
    }
};

} // namespace

HRESULT createPartAdjacencyList(IPartGroupList** out, const PartEdgeCollector* collector)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!collector)
        return E_INVALIDARG;
    return createObject<IPartGroupList, PartAdjacencyTable>(out, &collector->registry());
}

HRESULT createSeamPartSubsetList(IPartGroupList** out, PartEdgeCollector* collector)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!collector)
        return E_INVALIDARG;
    // A local registry suffices, since the table copies what it needs into its own adjacency
    // during creation.
    SeamVertexRegistry finished;
    VM_RETURN_IF_FAILED(collector->finishCollection(finished));
    return createRegistryPartSubsetList(out, &finished);
}

HRESULT createRegistryPartSubsetList(IPartGroupList** out, const SeamVertexRegistry* registry)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!registry)
        return E_INVALIDARG;
    Holder<IPartGroupList> table;
    VM_RETURN_IF_FAILED((createObject<IPartGroupList, PartAdjacencyTable>(table.put(), registry)));
    std::vector<std::uint32_t> chosen;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        // One mark per part removes repeats, and reading the marks in order gives ascending part
        // numbers. Records naming the parts 4, 1 and 4 yield {1, 4}.
        std::vector<std::uint8_t> bits(registry->partCount, 0);
        for (std::uint32_t id = 0; id < registry->recordCount(); ++id)
            for (std::uint32_t part : registry->partsOf(id))
                if (part < bits.size())
                    bits[part] = 1;
        for (std::uint32_t p = 0; p < bits.size(); ++p)
            if (bits[p])
                chosen.push_back(p);
        return S_OK;
    }));
    return createObject<IPartGroupList, PartSubsetView>(out, table.get(), &chosen);
}

HRESULT createPartBoxNeighbours(IPartGroupList** out, IReconstruction* model)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IPartGroupList, PartBoxNeighbours>(out, model);
}

} // namespace vm
