/*
 * Sorts the parameter blocks of cameras into groups that are used together, then numbers those
 * groups. registerCamera adds one node per block and uses a hash table to recognise blocks that an
 * earlier camera brought in. splitGroupByStamp, given the same stamp and the first index
 * registerCamera returned, parts the groups of which the camera uses only some blocks.
 * assignGroupIndices finally gives each group an index and each block its offset inside the group.
 * Groups are linked lists threaded through the nodes, each node naming its leader.
 */
#include "applications/bundle/solver/parameter_group_registry.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/object_model.h"

#include <cstring>

namespace vm {

namespace {

// Type 2 with index 5 in 4 buckets gives (74 + 5) % 4 = 3. The bucket count must not be 0.
std::uint32_t bucketOf(std::uint32_t valueIndex, std::uint32_t type, std::uint32_t buckets)
{
    return (type * 37u + valueIndex) % buckets;
}

// Appends a node to a group list under construction: the first node leads
// the list and names itself, later ones name the first.
void appendToGroup(ParameterBlockNode*& head, ParameterBlockNode*& tail, ParameterBlockNode* node)
{
    if (!head) {
        head = node;
        node->leader = node;
    } else {
        node->leader = head;
        tail->next = node;
    }
    // The node's own next is left as it was, so a caller that relinks nodes of an existing list
    // has to end the new list itself, as splitGroupByStamp does.
    tail = node;
}

} // namespace

HRESULT resizeGroupArray(GrowableArray<BlockLayoutEntry>& array, std::uint64_t n) { return array.setSize(n); }

// Sorts by block index in three passes of 11, 11 and 10 bits, from the lowest up, relinking the
// nodes without allocating. Index 4099 = 2 * 2048 + 3 goes to bucket 3, then 2, then 0. Each pass
// must keep the order of equal keys, or it would undo the one before; appending at the tail
// ensures that. A null list stays null.
NeighbourNode* radixSortList(NeighbourNode* head)
{
    NeighbourNode* heads[2048];
    NeighbourNode* tails[2048];
    constexpr struct {
        unsigned shift;
        unsigned buckets;
    } kPasses[] = {{0, 2048}, {11, 2048}, {22, 1024}};
    for (const auto& pass : kPasses) {
        // tails needs no clearing: tails[k] is read only where heads[k] is set, and both are
        // written together.
        std::memset(heads, 0, sizeof(NeighbourNode*) * pass.buckets);
        for (NeighbourNode* n = head; n;) {
            NeighbourNode* next = n->next;
            const unsigned k = (n->block >> pass.shift) & (pass.buckets - 1);
            n->next = nullptr;
            if (heads[k])
                tails[k]->next = n;
            else
                heads[k] = n;
            tails[k] = n;
            n = next;
        }
        head = nullptr;
        NeighbourNode* tail = nullptr;
        for (unsigned k = 0; k < pass.buckets; ++k) {
            if (!heads[k])
                continue;
            if (tail)
                tail->next = heads[k];
            else
                head = heads[k];
            tail = tails[k];
        }
    }
    return head;
}

// Only the bucket array is freed here; the entries chained from it were handed out by
// tableEntries_.
ParameterGroupRegistry::~ParameterGroupRegistry() { freeBlock(buckets_); }

std::int64_t ParameterGroupRegistry::findBlock(std::uint32_t valueIndex, std::uint32_t type) const
{
    // Before the first registration there is no bucket array, and bucketOf would divide by zero.
    if (bucketCount_ == 0)
        return -1;
    for (const TableEntry* e = buckets_[bucketOf(valueIndex, type, bucketCount_)]; e; e = e->next)
        if (e->entry.blockId == valueIndex && e->entry.type == type)
            return static_cast<std::int64_t>(e->node);
    return -1;
}

// Moves the existing entries to n buckets, or 4 when n is 0, by relinking them. The new array is
// allocated first, so a failure leaves the old table usable.
HRESULT ParameterGroupRegistry::rehashBlockTable(std::uint32_t n)
{
    if (n == 0)
        n = 4;
    auto* fresh = static_cast<TableEntry**>(allocateBlock(saturatingBytes(n, sizeof(TableEntry*))));
    if (!fresh)
        return E_OUTOFMEMORY;
    std::memset(fresh, 0, sizeof(TableEntry*) * n);
    for (std::uint32_t b = 0; b < bucketCount_; ++b) {
        for (TableEntry* e = buckets_[b]; e;) {
            TableEntry* next = e->next;
            TableEntry*& head = fresh[bucketOf(e->entry.blockId, e->entry.type, n)];
            e->next = head;
            head = e;
            e = next;
        }
    }
    freeBlock(buckets_);
    buckets_ = fresh;
    bucketCount_ = n;
    return S_OK;
}

// Each entry gets a node, including blocks already known, so the camera's nodes fill the range
// from *first to *first + count - 1 that splitGroupByStamp walks.
HRESULT ParameterGroupRegistry::registerCamera(const ParameterBlockEntry* entries, std::uint32_t count,
                                               std::uint32_t stamp, std::uint64_t* first)
{
    *first = nodes_.handedOut();
    if (count != 0 && !entries)
        return E_INVALIDARG;
    if (bucketCount_ == 0)
        VM_RETURN_IF_FAILED(rehashBlockTable(0));
    // The camera's new blocks are used by it alone so far: one group.
    ParameterBlockNode* head = nullptr;
    ParameterBlockNode* tail = nullptr;
    for (std::uint32_t k = 0; k < count; ++k) {
        const ParameterBlockEntry& entry = entries[k];
        // An all-ones id is a block of this camera alone: never looked up,
        // never entered in the table.
        const bool shareable = entry.blockId != kUnsharedBlock;
        const std::int64_t known = shareable ? findBlock(entry.blockId, entry.type) : -1;
        // Room first, so that a failure leaves no half-made node or record.
        if (nodes_.handedOut() == nodes_.capacity())
            VM_RETURN_IF_FAILED(growNodeChunks());
        if (shareable && known < 0 && tableEntries_.handedOut() == tableEntries_.capacity())
            VM_RETURN_IF_FAILED(tableEntries_.addChunk());
        ParameterBlockNode* node = nullptr;
        (void)nodes_.takeNextSlot(&node);
        TableEntry* record = nullptr;
        if (shareable && known < 0)
            (void)tableEntries_.takeNextSlot(&record);
        *node = {entry, stamp, -1, -1, nullptr, nullptr, nullptr};
        // A known block gets a node that merely refers to the first one. The stamp goes on that
        // canonical node too, as it is the one in the group list where the split looks for it.
        if (known >= 0) {
            node->canonical = &nodes_[static_cast<std::uint64_t>(known)];
            node->canonical->stamp = stamp;
            continue;
        }
        if (!shareable) {
            appendToGroup(head, tail, node);
            continue;
        }
        const std::uint64_t index = nodes_.handedOut() - 1;
        *record = {entry, index, nullptr};
        TableEntry*& bucket = buckets_[bucketOf(entry.blockId, entry.type, bucketCount_)];
        record->next = bucket;
        bucket = record;
        // Keeps the chains at about four entries or fewer on average: 4 buckets become 8 when the
        // 16th entry arrives.
        if (tableEntries_.handedOut() >= 4 * std::uint64_t(bucketCount_))
            VM_RETURN_IF_FAILED(rehashBlockTable(bucketCount_ * 2));
        appendToGroup(head, tail, node);
    }
    return S_OK;
}

// Splits each group the camera touches into stamped and other nodes and returns how many landed
// among the others. If the group is A, B, C and the camera uses A and C, the result is A, C and B,
// and 1 is returned.
std::uint32_t ParameterGroupRegistry::splitGroupByStamp(std::uint32_t count, std::uint32_t stamp, std::uint64_t first)
{
    std::uint32_t moved = 0;
    ParameterBlockNode* last = nullptr;
    for (std::uint64_t i = first; i < first + count; ++i) {
        ParameterBlockNode* o = nodes_[i].canonical ? nodes_[i].canonical : &nodes_[i];
        ParameterBlockNode* g = o->leader ? o->leader : o;
        // Merely saves work: a group met again after its split holds stamped nodes only and would
        // come out unchanged.
        if (g == last)
            continue;
        last = g;
        ParameterBlockNode* usedHead = nullptr;
        ParameterBlockNode* usedTail = nullptr;
        ParameterBlockNode* otherHead = nullptr;
        ParameterBlockNode* otherTail = nullptr;
        for (ParameterBlockNode* n = g; n;) {
            ParameterBlockNode* next = n->next;
            if (n->stamp == stamp) {
                appendToGroup(usedHead, usedTail, n);
            } else {
                appendToGroup(otherHead, otherTail, n);
                ++moved;
            }
            n = next;
        }
        // The last node of either list may still point into the other: after the split of A, B, C
        // above, B would still lead to C.
        if (usedTail)
            usedTail->next = nullptr;
        if (otherTail)
            otherTail->next = nullptr;
    }
    return moved;
}

// bound is the largest number of groups allowed. The array is sized for it, then cut to the number
// found; one group more gives E_INVALIDARG.
HRESULT ParameterGroupRegistry::assignGroupIndices(GroupLayout& owner, std::uint64_t bound)
{
    VM_RETURN_IF_FAILED(resizeGroupArray(owner.blocks, bound));
    if (bound)
        std::memset(owner.blocks.data(), 0, static_cast<std::size_t>(bound) * sizeof(BlockLayoutEntry));
    owner.parameterCount = 0;
    std::uint64_t next = 0;
    for (std::uint64_t i = 0; i < nodes_.handedOut(); ++i) {
        ParameterBlockNode& node = nodes_[i];
        // Nodes that refer to a canonical one belong to no list, and an offset other than -1 shows
        // that the node's group has been walked already.
        if (node.canonical || node.offset != -1)
            continue;
        ParameterBlockNode* g = node.leader ? node.leader : &node;
        if (g->group == -1) {
            if (next >= bound) {
                (void)owner.blocks.setSize(next);
                return E_INVALIDARG;
            }
            g->group = static_cast<std::int32_t>(next++);
        }
        std::uint64_t size = 0;
        // Offsets count from the start of the group, not of the whole parameter vector: blocks of
        // 6, 3 and 1 parameters get 0, 6 and 9, and the group size is 10.
        for (ParameterBlockNode* n = g; n; n = n->next) {
            n->offset = static_cast<std::int32_t>(size);
            n->group = g->group;
            size += n->entry.count;
        }
        owner.parameterCount += size;
        owner.blocks[static_cast<std::uint64_t>(g->group)].size = static_cast<std::uint32_t>(size);
    }
    (void)owner.blocks.setSize(next);
    return S_OK;
}

} // namespace vm
