// Importing run components: the points of a component from an earlier run
// become correspondences between the engine's features, so that its
// matches are not searched again; observations that cannot be found make
// the run match the component's cameras again.
#pragma once

#include "applications/alignment/engine/sfm_engine.h"
#include "applications/core/containers/chunked_array.h"

#include <cstdint>

namespace vm {

// From {camera index in the component, detected feature index} to the
// engine camera's feature index. Two candidate buckets per key; buckets
// hold chains of four-entry blocks.
class FeatureIdMap {
public:
    FeatureIdMap() = default;
    FeatureIdMap(const FeatureIdMap&) = delete;
    FeatureIdMap& operator=(const FeatureIdMap&) = delete;
    ~FeatureIdMap() { freeBlock(buckets_); }

    // 16 buckets below 68 features, else the smallest power of two not
    // below featureCount / 4.
    HRESULT create(std::uint64_t featureCount);
    const std::int32_t* find(std::uint32_t k0, std::uint32_t k1) const;
    // Doubles the buckets when the entries exceed eight per bucket.
    HRESULT insert(std::uint32_t k0, std::uint32_t k1, std::int32_t value);
    HRESULT grow();

    std::uint32_t bucketCount() const { return bucketCount_; }
    std::uint64_t size() const { return entries_; }
    std::uint32_t bucketSize(std::uint32_t b) const { return buckets_[b].count; }
    std::uint32_t firstBucket(std::uint32_t k0, std::uint32_t k1) const
    {
        return ((k1 * 89701u) ^ (k0 * 121296u)) & (bucketCount_ - 1);
    }
    std::uint32_t secondBucket(std::uint32_t k0, std::uint32_t k1) const
    {
        return ((k0 * 2739765u) ^ (k1 * 107236063u)) & (bucketCount_ - 1);
    }

private:
    struct Block {
        std::uint32_t keys[4][2];
        std::int32_t values[4];
        Block* next;
    };
    struct Bucket {
        std::uint32_t count;
        Block* head;
    };
    HRESULT place(std::uint32_t k0, std::uint32_t k1, std::int32_t value);
    const std::int32_t* findIn(const Bucket& bucket, std::uint32_t k0, std::uint32_t k1) const;

    Bucket* buckets_ = nullptr;
    std::uint32_t bucketCount_ = 0;
    std::uint64_t entries_ = 0;
    ChunkedArray<Block, 65536> pool_;
    Block* freeBlocks_ = nullptr;
};

// A correspondence of an imported point: a match in the pair of the two
// cameras, or, within one component slot, a point.
HRESULT addImportedCorrespondence(SfmEngine& engine, SfmFeature* a, SfmFeature* b, std::uint32_t flags);

// 0 when every observation was matched, 1 when the component's cameras
// are to be matched again, or a failure.
HRESULT importComponentMatches(SfmEngine& engine, IComponent* component);

// Gives the component's cameras their own match groups and asks the run to
// match before registering.
HRESULT markComponentCameras(SfmEngine& engine, IComponent* component);

} // namespace vm
