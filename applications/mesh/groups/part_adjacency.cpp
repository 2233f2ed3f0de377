/*
 * Turns a seam registry into a graph of touching parts, and the holes of a collector into groups
 * of parts. For the graph, control runs from the registry's keys to a list of packed pairs, which
 * is then checked and laid out as one slice of neighbours per part. Both steps pack a pair with
 * the higher part in the upper 32 bits, so they must change together. The hole groups don't use
 * the graph: they are index ranges into one shared array, with a taken flag beside each range.
 */
#include "applications/mesh/groups/part_adjacency.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/mesh/structures/mesh_helpers.h"

#include <algorithm>
#include <new>
#include <unordered_set>

namespace vm {

// The order of the arguments does not matter: (2, 5) and (5, 2) both look up 5 << 32 | 2, the
// packing that buildPartAdjacency stores. A part paired with itself is not found, since stored
// pairs have lower < higher.
std::uint32_t PartAdjacency::findPair(std::uint32_t a, std::uint32_t b) const
{
    const std::uint64_t key = (std::uint64_t(std::max(a, b)) << 32) | std::min(a, b);
    const auto it = pairTable.find(key);
    return it == pairTable.end() ? kNoSeamEntry : it->second;
}

HRESULT collectAdjacentPartPairs(const SeamVertexRegistry& registry, std::vector<std::uint64_t>& out)
{
    out.clear();
    return answerOutOfMemory([&] {
        std::unordered_set<std::uint64_t> seen;
        // Held in 64 bits so that the product in the key below is not cut to 32 bits.
        const std::uint64_t partCount = registry.partCount;
        registry.forEachKey([&](const VertexKey&, std::uint32_t id) {
            const auto parts = registry.partsOf(id);
            // A key listed by p parts yields p(p-1)/2 pairs, so a key that belongs to one part
            // yields none.
            for (std::size_t k = 0; k < parts.size(); ++k)
                for (std::size_t l = k + 1; l < parts.size(); ++l) {
                    const std::uint64_t c = std::min(parts[k], parts[l]), d = std::max(parts[k], parts[l]);
                    // The set only filters repeats; its key is a compact number, not the output
                    // format. With 10 parts, the pair 3 and 7 is remembered as 7 + 10 * 3 = 37 and
                    // written out as 7 << 32 | 3.
                    if (seen.insert(d + partCount * c).second)
                        out.push_back((d << 32) | c);
                }
        });
        return S_OK;
    });
}

HRESULT buildPartAdjacency(PartAdjacency& adjacency, std::uint32_t partCount, std::uint64_t pairCount,
                           const std::uint64_t* pairs)
{
    // A null array is fine with a count of zero, which is what an empty vector may pass.
    if (pairCount && !pairs)
        return E_INVALIDARG;
    // The old contents are gone from here on, even if a pair is rejected below.
    adjacency = PartAdjacency{};
    adjacency.partCount = partCount;
    return answerOutOfMemory(
        [&] {
            OrderedKeySet set;
            std::uint32_t root = kNoNode;
            for (std::uint64_t i = 0; i < pairCount; ++i) {
                const auto lower = static_cast<std::uint32_t>(pairs[i]);
                const auto higher = static_cast<std::uint32_t>(pairs[i] >> 32);
                // With lower < higher < partCount, lower * partCount + higher is unique per pair,
                // and the later passes can index the part records without checks.
                if (lower >= higher || higher >= partCount)
                    return E_INVALIDARG;
                const HRESULT hr = set.insert(root, std::uint64_t(lower) * partCount + higher);
                // The value 1 marks a repeated pair. It is not a failure code, so it has to be
                // tested before the macro, which would let it through.
                if (hr == 1)
                    return E_INVALIDARG;
                VM_RETURN_IF_FAILED(hr);
            }
            adjacency.parts.assign(partCount, PartAdjacency::PartRecord{0, 0, 0});
            adjacency.pairs.resize(pairCount);
            for (std::uint64_t i = 0; i < pairCount; ++i) {
                const auto lower = static_cast<std::uint32_t>(pairs[i]);
                const auto higher = static_cast<std::uint32_t>(pairs[i] >> 32);
                adjacency.pairs[i] = PartAdjacency::Pair{lower, higher, 0};
                ++adjacency.parts[lower].degree;
                ++adjacency.parts[higher].degree;
                adjacency.pairTable.emplace((std::uint64_t(higher) << 32) | lower, static_cast<std::uint32_t>(i));
            }
            // Turns degrees into slice offsets. The pairs (0,1) and (0,2) over three parts give
            // degrees 2, 1, 1, hence offsets 0, 2, 3 and a sum of 4. The degree is zeroed because
            // the next loop uses it as the fill position and so counts it up to the same value
            // again.
            std::uint32_t sum = 0;
            for (auto& p : adjacency.parts) {
                p.offset = sum;
                sum += p.degree;
                p.degree = 0;
            }
            // The extra element keeps the offset of a last part without neighbours inside the
            // array.
            adjacency.incidentPairs.assign(std::uint64_t(sum) + 1, 0);
            adjacency.neighbours.assign(std::uint64_t(sum) + 1, 0);
            for (std::uint64_t i = 0; i < pairCount; ++i) {
                const auto& pair = adjacency.pairs[i];
                // Each pair is entered once from either end. For the pairs above, neighbours
                // becomes 1, 2, 0, 0 and incidentPairs 0, 1, 0, 1, followed by the spare zero.
                for (auto [part, other] : {std::pair{pair.lower, pair.higher}, std::pair{pair.higher, pair.lower}}) {
                    auto& record = adjacency.parts[part];
                    adjacency.incidentPairs[record.offset + record.degree] = static_cast<std::uint32_t>(i);
                    adjacency.neighbours[record.offset + record.degree] = other;
                    ++record.degree;
                }
            }
            return S_OK;
        },
        [&] { adjacency = PartAdjacency{}; });
}

HRESULT partAdjacencyFromRegistry(const SeamVertexRegistry& registry, PartAdjacency& out)
{
    std::vector<std::uint64_t> pairs;
    VM_RETURN_IF_FAILED(collectAdjacentPartPairs(registry, pairs));
    return buildPartAdjacency(out, registry.partCount, pairs.size(), pairs.data());
}

namespace {

// Has no lock of its own, so callers must serialise access to the taken flags.
class HolePartGroupList final : public ComObject<HolePartGroupList, IPartGroupList> {
public:
    HRESULT init(const PartEdgeCollector* collector)
    {
        if (!collector)
            return E_INVALIDARG;
        HoleList holes;
        VM_RETURN_IF_FAILED(collector->listHoleParts(holes));
        return answerOutOfMemory([&] {
            const std::size_t n = holes.holes.size();
            std::vector<std::uint8_t> pruned(n, 0);
            // std::includes needs both ranges sorted, so the parts of each hole must be in
            // ascending order.
            auto contains = [&](const HoleList::Range& big, const HoleList::Range& small) {
                const auto* b = holes.indices.data() + big.first;
                const auto* s = holes.indices.data() + small.first;
                return std::includes(b, b + big.count, s, s + small.count);
            };
            // Skipping groups already pruned keeps two equal groups from removing each other. For
            // {1,2}, {1,2,3}, {1,2,3} the first falls to the second, the second to the third, and
            // the third stays.
            for (std::size_t j = 0; j < n; ++j)
                for (std::size_t i = 0; i < n; ++i)
                    if (i != j && !pruned[i] && holes.holes[i].count >= holes.holes[j].count &&
                        contains(holes.holes[i], holes.holes[j])) {
                        pruned[j] = 1;
                        break;
                    }
            for (std::size_t j = 0; j < n; ++j)
                if (!pruned[j])
                    groups_.push_back(holes.holes[j]);
            // Moved only after the pruning, which still reads the array. The ranges stay valid
            // because the parts of dropped groups are left in place.
            parts_ = std::move(holes.indices);
            taken_.assign(groups_.size(), 0);
            partCount_ = collector->partCountOf();
            return S_OK;
        });
    }

    std::uint32_t groupCount() override { return static_cast<std::uint32_t>(groups_.size()); }
    HRESULT isGroupTaken(std::uint32_t index, std::uint8_t* out) override
    {
        if (index >= groups_.size() || !out)
            return E_INVALIDARG;
        *out = taken_[index];
        return S_OK;
    }
    HRESULT groupParts(std::uint32_t index, std::uint32_t* count, const std::uint32_t** parts) override
    {
        if (index >= groups_.size() || !count || !parts)
            return E_INVALIDARG;
        *count = groups_[index].count;
        *parts = parts_.data() + groups_[index].first;
        return S_OK;
    }
    HRESULT markGroupTaken(std::uint32_t index) override
    {
        if (index >= groups_.size())
            return E_INVALIDARG;
        taken_[index] = 1;
        return S_OK;
    }

private:
    std::vector<HoleList::Range> groups_;
    std::vector<std::uint32_t> parts_;
    std::vector<std::uint8_t> taken_;
    std::uint32_t partCount_ = 0;
};

} // namespace

HRESULT createHolePartGroupList(IPartGroupList** out, const PartEdgeCollector* collector)
{
    if (!out)
        return E_POINTER;
    return createObject<IPartGroupList, HolePartGroupList>(out, collector);
}

} // namespace vm
