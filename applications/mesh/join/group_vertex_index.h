// One numbering of the vertices of a list of parts in which a seam vertex
// that several parts hold counts once: per part a map from its owned and
// shared vertices to joined indices, the joined count, the mean origin, and
// the merged boundary lists with the number of distinct joined vertices in
// each. Built by one thread; read-only afterwards.
//
// Owned vertices get new indices without a key look-up: a vertex on a cut
// lies in the shared range of every part that holds it.
#pragma once

#include "applications/document/modelstore/reconstruction_container.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vm {

struct IGroupVertexIndex : IUnknown {
    static constexpr IID IID_ = makeGuid("2764F313-0608-4DE1-B013-66FC3486D750");
    // The part must be below the list's part count.
    virtual HRESULT getPartVertexMap(std::uint32_t part, std::uint32_t* count, const std::uint32_t** out) = 0;
};

struct MergedBoundaryList {
    std::uint32_t k0;
    std::uint32_t k1;
    std::int32_t offset;
    std::uint32_t count;
};

class GroupVertexIndex final : public ComObject<GroupVertexIndex, IGroupVertexIndex> {
public:
    HRESULT getPartVertexMap(std::uint32_t part, std::uint32_t* count, const std::uint32_t** out) override;

    HRESULT init(IReconstruction* parts);
    std::uint32_t joinedCount() const { return joinedCount_; }
    std::uint64_t boundaryIndexTotal() const { return boundaryTotal_; }
    const double* meanOrigin() const { return origin_; }
    std::uint32_t firstJoined(std::uint32_t part) const { return firstJoined_[part]; }
    const std::vector<std::uint32_t>& map(std::uint32_t part) const { return maps_[part]; }
    const std::vector<MergedBoundaryList>& lists() const { return lists_; }
    // The merged list of (k0, k1), or -1.
    std::int64_t findList(std::uint32_t k0, std::uint32_t k1) const;

private:
    std::unordered_map<std::uint64_t, std::uint32_t> keys_;
    std::vector<std::vector<std::uint32_t>> maps_;
    std::vector<std::uint32_t> firstJoined_;
    std::unordered_map<std::uint64_t, std::uint32_t> listTable_;
    std::vector<MergedBoundaryList> lists_;
    std::uint64_t boundaryTotal_ = 0;
    std::uint32_t joinedCount_ = 0;
    double origin_[3] = {0, 0, 0};
};

// The index over the parts of `parts`.
HRESULT createGroupVertexIndex(GroupVertexIndex** out, IReconstruction* parts);

} // namespace vm
