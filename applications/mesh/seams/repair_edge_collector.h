// RepairEdgeCollector: the collector of the clean.
//
// It runs the boundary collection, then keeps per registered vertex the
// statistics of its neighbours over all parts: how many groups they form
// (neighbours that share a fan in some part are one group), fans without a
// registered neighbour, neighbours met in more than two triangles, and
// neighbours met twice in the same direction. Per part it flags an owned
// vertex that is not manifold. `markRepairVertices` then keeps the vertices
// to repair: those on an edge of three or more triangles and those whose
// statistics say that the parts together do not form one consistently
// oriented fan around them.
//
// The statistics and the neighbour lists are touched only under the
// collector's lock; the part flags are written by the part's own job.
#pragma once

#include "applications/mesh/seams/seam_registry.h"

#include <cstdint>
#include <vector>

namespace vm {

class RepairEdgeCollector final : public PartEdgeCollector {
public:
    struct VertexStats {
        std::uint32_t id;
        std::uint16_t neighbourGroups;
        std::uint16_t looseFans;
        std::uint16_t extraIncidences;
        std::uint16_t repeatedDirections;
        std::uint32_t neighbourHead; // kNoSeamEntry: none
    };
    struct Neighbour {
        std::uint32_t id;
        std::uint32_t direction; // 1: follows the vertex in a triangle's winding, 0: precedes it
        std::uint32_t group;     // the neighbour node this one's group joined, or kNoSeamEntry
        std::uint32_t next;
    };

    HRESULT beginCollection(std::uint32_t partCount) override;
    HRESULT collectPart(std::uint32_t part, const MeshDescription& mesh, MeshAdjacency& adjacency,
                        std::vector<std::uint32_t>& idTable) override;
    // Initialises `out` (fresh) as finishCollection does, then marks.
    HRESULT finishRepair(SeamVertexRegistry& out);
    // Registers into `out` every vertex to repair, with all its parts.
    HRESULT markRepairVertices(SeamVertexRegistry& out) const;
    // The parts with an owned vertex that is not manifold, ascending.
    HRESULT flaggedParts(std::vector<std::uint32_t>& out) const;

    const VertexStats& stats(std::uint32_t id) const { return stats_[id]; }
    std::uint64_t statsCount() const { return stats_.size(); }

    // A neighbour w of record r, met in a triangle in `direction`: a
    // repeated direction when w is listed with it, else a new group.
    HRESULT addNeighbourDirection(std::uint32_t record, std::uint32_t neighbour, std::uint32_t direction);
    // Joins the groups of neighbours a and b of record r; one group fewer
    // when both are listed in different groups.
    void mergeNeighbourGroups(std::uint32_t record, std::uint32_t a, std::uint32_t b);

private:
    HRESULT appendVertexStats();
    HRESULT recordNeighbourDirections(const MeshDescription& mesh, MeshAdjacency& adjacency,
                                      const std::vector<std::uint32_t>& ids);
    HRESULT countVertexFans(const MeshDescription& mesh, MeshAdjacency& adjacency,
                            const std::vector<std::uint32_t>& ids);
    HRESULT flagNonManifoldPart(std::uint32_t part, const MeshDescription& mesh, MeshAdjacency& adjacency);
    std::uint32_t findNeighbour(std::uint32_t record, std::uint32_t neighbour) const;
    std::uint32_t groupOf(std::uint32_t node) const;

    std::vector<VertexStats> stats_;
    std::vector<Neighbour> neighbours_;
    std::vector<std::uint8_t> partFlags_;
};

} // namespace vm
