// The registry with which the problem preparation groups parameter blocks:
// camera after camera it registers every block a camera lists, recognises
// blocks shared with earlier cameras (equal value index and type), and
// splits groups so that a group ends as a set of blocks used by exactly the
// same cameras; each group then becomes one block of the reduced system.
//
// Nodes live in chunks of 1024 and never move, so the pointers between them
// stay valid. Used on the preparing thread only; nothing is locked.
#pragma once

#include "applications/bundle/records/bundle_records.h"
#include "applications/bundle/solver/block_sparse_system.h"
#include "applications/core/containers/chunked_array.h"
#include "applications/core/containers/growable_array.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

struct ParameterBlockNode {
    ParameterBlockEntry entry;
    std::uint32_t stamp; // the last camera (counted from 1) using the block
    std::int32_t offset; // position in the group's parameters; -1 until numbered
    std::int32_t group; // -1 until numbered
    ParameterBlockNode* leader; // first node of the group; null or itself for a leader
    ParameterBlockNode* next; // next node of the group
    ParameterBlockNode* canonical; // the earlier camera's node of a shared block, else null
};

// The groups as system blocks, and the total number of parameters.
struct GroupLayout {
    GrowableArray<BlockLayoutEntry> blocks;
    std::uint64_t parameterCount = 0;
};

// Makes the array hold n records: growth to max(n, 4), copying the count
// records; E_OUTOFMEMORY leaves it unchanged; a smaller n only sets the count.
HRESULT resizeGroupArray(GrowableArray<BlockLayoutEntry>& array, std::uint64_t n);

// Stable ascending sort of a list by its 32-bit key, in three radix passes
// (bits 0-10, 11-21, 22-31); needs no allocation.
NeighbourNode* radixSortList(NeighbourNode* head);

class ParameterGroupRegistry {
public:
    static constexpr std::uint64_t kNodesPerChunk = 1024;

    ParameterGroupRegistry() = default;
    ~ParameterGroupRegistry();
    ParameterGroupRegistry(const ParameterGroupRegistry&) = delete;
    ParameterGroupRegistry& operator=(const ParameterGroupRegistry&) = delete;

    // Registers the blocks of camera number `stamp` (from 1): a block seen
    // before (equal id and type; an all-ones id is never shared) gets a node
    // naming the earlier one, which takes the stamp; the camera's new blocks
    // form one group. `*first` is the index of the camera's first node. E_OUTOFMEMORY leaves the registry usable but
    // with the camera partly registered.
    HRESULT registerCamera(const ParameterBlockEntry* entries, std::uint32_t count, std::uint32_t stamp,
                           std::uint64_t* first);

    // Splits the groups touched by the `count` nodes from `first` into the
    // part used by camera `stamp` and the rest, keeping node order; returns
    // the number of nodes moved to the rest.
    std::uint32_t splitGroupByStamp(std::uint32_t count, std::uint32_t stamp, std::uint64_t first);

    // Numbers the groups in registry order, sets each node's offset and
    // group, and fills `owner` with one entry per group (its size) and the
    // total parameter count. E_INVALIDARG, before anything is stored past
    // it, when there are more than `bound` groups.
    HRESULT assignGroupIndices(GroupLayout& owner, std::uint64_t bound);

    // Re-buckets the block table into n buckets (4 when n is 0);
    // E_OUTOFMEMORY leaves it unchanged.
    HRESULT rehashBlockTable(std::uint32_t n);
    // Room for 1024 more nodes; E_OUTOFMEMORY leaves the registry unchanged.
    HRESULT growNodeChunks() { return nodes_.addChunk(); }

    std::uint64_t nodeCount() const { return nodes_.handedOut(); }
    std::uint64_t nodeCapacity() const { return nodes_.capacity(); }
    ParameterBlockNode& node(std::uint64_t i) { return nodes_[i]; }
    std::uint32_t bucketCount() const { return bucketCount_; }
    // The node index registered for (value index, type), or -1.
    std::int64_t findBlock(std::uint32_t valueIndex, std::uint32_t type) const;

private:
    struct TableEntry {
        ParameterBlockEntry entry;
        std::uint64_t node;
        TableEntry* next;
    };

    ChunkedArray<ParameterBlockNode, kNodesPerChunk> nodes_;
    ChunkedArray<TableEntry, kNodesPerChunk> tableEntries_;
    TableEntry** buckets_ = nullptr;
    std::uint32_t bucketCount_ = 0;
};

} // namespace vm
