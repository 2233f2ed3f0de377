// The model-wide record of seam vertices and the collectors that fill it.
//
// Copies of one vertex in several parts carry one key. A collector passes
// every part once: it registers the part's shared vertices and counts, for
// every edge between them, the triangles all parts have on it; edges on a
// part's border enter with count 1 (their owned endpoints are registered on
// demand). Count 1 then bounds a hole of the whole model, 2 is interior and
// above 2 non-manifold. `finishCollection` keeps the shared vertices that
// lie on a hole, each with all the parts that hold it.
//
// `collectPart` may run on several threads at once: the collector's tables
// are touched only under its lock; the per-part work (description,
// adjacency, edge lists) runs outside it. Registry operations take no lock
// themselves.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/mesh/structures/mesh_description.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace vm {

struct MeshAdjacency;

inline constexpr std::uint32_t kNoSeamEntry = 0xFFFFFFFFu;

class SeamVertexRegistry {
public:
    struct Record {
        std::uint8_t shared;
        std::uint8_t pinned;
        std::uint32_t id;
        std::uint32_t partHead; // first part-list node (the newest part)
    };

    // S_OK with the record's id; the part is listed once, at the front when
    // new; a record's shared byte never goes back to 0. E_OUTOFMEMORY.
    HRESULT registerVertex(std::uint32_t part, const VertexKey& key, std::uint8_t shared, std::uint32_t* id,
                           std::uint8_t pinned);
    // Relinks the key index into n buckets (4 when 0); E_OUTOFMEMORY leaves
    // it unchanged.
    HRESULT growKeyIndex(std::uint64_t bucketCount);
    // The key becomes unreachable; its record stays.
    bool removeKey(const VertexKey& key);
    // False when the key is absent or pinned; else whether every listed part
    // of its record is among `parts`.
    bool allPartsInSet(const VertexKey& key, std::uint32_t count, const std::uint32_t* parts) const;
    // The record of a key, or kNoSeamEntry.
    std::uint32_t find(const VertexKey& key) const;

    std::uint32_t recordCount() const { return static_cast<std::uint32_t>(records_.size()); }
    const Record& record(std::uint32_t id) const { return records_[id]; }
    void setPinned(std::uint32_t id, std::uint8_t pinned) { records_[id].pinned = pinned; }
    // The parts of a record, newest first.
    std::vector<std::uint32_t> partsOf(std::uint32_t id) const;
    // Every reachable key with its record, bucket by bucket.
    template <class F>
    void forEachKey(F&& f) const
    {
        for (std::uint32_t head : buckets_)
            for (std::uint32_t k = head; k != kNoSeamEntry; k = keys_[k].next)
                f(keys_[k].key, keys_[k].record);
    }
    std::uint64_t keyCount() const { return keyCount_; }
    std::uint64_t bucketCount() const { return buckets_.size(); }

    // E_UNEXPECTED when already initialised.
    HRESULT initLock();
    bool lockReady() const { return lockReady_; }
    std::mutex& lock() { return lock_; }
    std::uint32_t partCount = 0;

private:
    struct KeyNode {
        VertexKey key;
        std::uint32_t record;
        std::uint32_t next;
    };
    struct PartNode {
        std::uint32_t part;
        std::uint32_t next;
    };
    std::vector<Record> records_;
    std::vector<PartNode> partNodes_;
    std::vector<KeyNode> keys_;
    std::vector<std::uint32_t> freeKeys_;
    std::vector<std::uint32_t> buckets_;
    std::uint64_t keyCount_ = 0;
    std::mutex lock_;
    bool lockReady_ = false;
};

// Triangles per edge between two registry ids, over the whole model.
class EdgeCountTable {
public:
    struct Edge {
        std::uint32_t low;
        std::uint32_t high;
        std::int32_t count;
        std::uint32_t next;
    };
    // Adds `count` to the edge, or inserts it with `count`.
    HRESULT add(std::uint32_t a, std::uint32_t b, std::int32_t count);
    // Inserts the edge with `count` unless present.
    HRESULT insertIfAbsent(std::uint32_t a, std::uint32_t b, std::int32_t count);
    // -1 when absent.
    std::int32_t count(std::uint32_t a, std::uint32_t b) const;
    template <class F>
    void forEach(F&& f) const
    {
        for (std::uint32_t head : buckets_)
            for (std::uint32_t k = head; k != kNoSeamEntry; k = edges_[k].next)
                f(edges_[k]);
    }

private:
    std::uint32_t find(std::uint32_t low, std::uint32_t high) const;
    HRESULT insert(std::uint32_t low, std::uint32_t high, std::int32_t count);
    HRESULT grow(std::uint64_t bucketCount);
    std::vector<Edge> edges_;
    std::vector<std::uint32_t> buckets_;
};

// Per hole (or per hole's parts) a range of an index array.
struct HoleList {
    struct Range {
        std::uint32_t first;
        std::uint32_t count;
    };
    std::vector<Range> holes;
    std::vector<std::uint32_t> indices;
};

class PartEdgeCollector {
public:
    virtual ~PartEdgeCollector() = default;
    // E_UNEXPECTED when already begun.
    virtual HRESULT beginCollection(std::uint32_t partCount);
    // One part; `idTable` is scratch of at least the vertex total.
    virtual HRESULT collectPart(std::uint32_t part, const MeshDescription& mesh, MeshAdjacency& adjacency,
                                std::vector<std::uint32_t>& idTable);
    // `out` must be fresh.
    HRESULT finishCollection(SeamVertexRegistry& out);
    HRESULT extractHoles(HoleList& out) const;
    HRESULT listHoleParts(HoleList& out) const;

    SeamVertexRegistry& registry() { return registry_; }
    const SeamVertexRegistry& registry() const { return registry_; }
    std::uint32_t partCountOf() const { return registry_.partCount; }
    const EdgeCountTable& edges() const { return edges_; }
    EdgeCountTable& edges() { return edges_; }

protected:
    SeamVertexRegistry registry_;
    EdgeCountTable edges_;
};

// The collector of simplification, close holes, topology check and the
// post-steps.
class BoundaryEdgeCollector final : public PartEdgeCollector {};

// Describes the mesh, builds its adjacency over the owned and shared
// vertices and the part's own triangles, and collects it.
HRESULT collectPartMesh(PartEdgeCollector& collector, std::uint32_t part, IPartMesh* mesh);

} // namespace vm
