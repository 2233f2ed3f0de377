// The sample records of a part's point set: one record per point that takes
// part in the tetrahedralisation, kept in pages of 65536 that never move, so
// tetrahedra can point at their corners. Beside every record a radius (-1
// for grid sites and far-field points).
//
// The link field is reused along the way: the next record of a new-point
// list, then of a block's point list, then the chain of points sharing a
// finest pyramid cell, all ones once the point has been inserted, and at
// last the two 32-bit vertex tetrahedron references (front in the low half,
// back in the high half) that the block merge writes.
#pragma once

#include "applications/core/containers/chunked_array.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

struct alignas(16) SampleRecord {
    float x, y, z, w;
    std::uint64_t link;
    std::uint32_t code;
    std::uint32_t level;
};
static_assert(sizeof(SampleRecord) == 32);

inline constexpr std::uint64_t kNoLink = ~std::uint64_t(0);
inline constexpr std::uint32_t kOuterSiteCode = 0xFFFFFFFFu;
inline constexpr std::uint32_t kGridSiteBit = 0x80000000u;
inline constexpr std::uint32_t kFarFieldBit = 0x40000000u;

inline SampleRecord* linkedSample(const SampleRecord& r)
{
    return (r.link == 0 || r.link == kNoLink) ? nullptr : reinterpret_cast<SampleRecord*>(r.link);
}

inline void setLinkedSample(SampleRecord& r, const SampleRecord* next)
{
    r.link = next ? std::uint64_t(reinterpret_cast<std::uintptr_t>(next)) : kNoLink;
}

class SampleStore {
public:
    static constexpr std::uint64_t kPage = 65536;

    // A new record (a copy of `record`) with its radius; its address stays
    // valid until free. E_OUTOFMEMORY leaves the store as it was.
    HRESULT append(const SampleRecord& record, float radius, SampleRecord** out = nullptr);

    std::uint64_t size() const { return count_; }
    SampleRecord& operator[](std::uint64_t i) { return records_[i]; }
    const SampleRecord& operator[](std::uint64_t i) const { return records_[i]; }
    float& radius(std::uint64_t i) { return radii_[i]; }
    float radius(std::uint64_t i) const { return radii_[i]; }

    // The index of a record of this store; false for any other address.
    bool indexOf(const SampleRecord* record, std::uint64_t* out) const;

    void free();

private:
    ChunkedArray<SampleRecord, kPage> records_;
    ChunkedArray<float, kPage> radii_;
    std::uint64_t count_ = 0;
};

} // namespace vm
