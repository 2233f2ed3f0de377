// Which parts touch: the unordered pairs of parts that share a seam vertex,
// with per part its pairs and neighbours; and one part group per hole, the
// parts that hold its vertices, without the groups another group contains.
#pragma once

#include "applications/mesh/processor/part_group_list.h"
#include "applications/mesh/seams/seam_registry.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vm {

struct PartAdjacency {
    struct Pair {
        std::uint32_t lower;
        std::uint32_t higher;
        std::uint8_t flag;
    };
    struct PartRecord {
        std::uint8_t flag;
        std::uint32_t offset;
        std::uint32_t degree;
    };
    std::vector<Pair> pairs;
    // Per part (sliced by its record): its pair indices and the other part
    // of each pair, in pair order.
    std::vector<std::uint32_t> incidentPairs;
    std::vector<std::uint32_t> neighbours;
    std::vector<PartRecord> parts;
    // (higher << 32 | lower) -> pair index.
    std::unordered_map<std::uint64_t, std::uint32_t> pairTable;
    std::uint32_t partCount = 0;

    // The pair index, or kNoSeamEntry.
    std::uint32_t findPair(std::uint32_t a, std::uint32_t b) const;
};

// Every unordered pair of parts that share a key, once, as
// (higher << 32 | lower), in order of first appearance.
HRESULT collectAdjacentPartPairs(const SeamVertexRegistry& registry, std::vector<std::uint64_t>& out);
// E_INVALIDARG for a pair whose lower part is not below its higher one, a
// part not below the count, or a repeated pair.
HRESULT buildPartAdjacency(PartAdjacency& adjacency, std::uint32_t partCount, std::uint64_t pairCount,
                           const std::uint64_t* pairs);
HRESULT partAdjacencyFromRegistry(const SeamVertexRegistry& registry, PartAdjacency& out);

// One group per hole of the collector; a group whose parts another
// remaining group holds (with at least as many parts) is dropped, so of two
// equal groups the later one stays.
HRESULT createHolePartGroupList(IPartGroupList** out, const PartEdgeCollector* collector);

} // namespace vm
