/*
 * Collects from the parts of a model which vertices they have in common and how many triangles lie
 * on an edge once the parts are put together. Vertex keys are mapped to dense record ids that
 * carry a list of parts, and edges are stored as ordered pairs of such ids with a count. Jobs add
 * their part under the registry lock; the evaluation afterwards takes no lock and has to wait for
 * them. An edge with a count of 1 is treated as open, and from these edges come the marked
 * vertices and the holes. The lists are chained by vector index, with kNoSeamEntry as their end.
 */
#include "applications/mesh/seams/seam_registry.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/geometry/mesh_adjacency.h"
#include "applications/core/geometry/union_find.h"

#include <algorithm>
#include <map>
#include <new>

namespace vm {

namespace {

// For space 101 and index 6 with 8 buckets, 101 ^ 6 is 99 and the bucket is 3. `buckets` must not
// be 0, which is why callers check for an empty table or grow it first.
std::uint64_t keyBucket(const VertexKey& key, std::uint64_t buckets) { return (key.space ^ key.index) % buckets; }

} // namespace

std::uint32_t SeamVertexRegistry::find(const VertexKey& key) const
{
    // The table has no buckets until the first vertex is registered.
    if (buckets_.empty())
        return kNoSeamEntry;
    for (std::uint32_t k = buckets_[keyBucket(key, buckets_.size())]; k != kNoSeamEntry; k = keys_[k].next)
        if (sameVertexKey(keys_[k].key, key))
            return keys_[k].record;
    return kNoSeamEntry;
}

HRESULT SeamVertexRegistry::growKeyIndex(std::uint64_t bucketCount)
{
    // Doubling an empty table asks for 0 buckets, so the first growth arrives here and gets 4.
    if (bucketCount == 0)
        bucketCount = 4;
    // The new heads are allocated beside the old ones; if memory runs out, the old index is still
    // whole. The relinking that follows allocates nothing.
    std::vector<std::uint32_t> buckets;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        buckets.assign(bucketCount, kNoSeamEntry);
        return S_OK;
    }));
    for (std::uint32_t head : buckets_)
        for (std::uint32_t k = head; k != kNoSeamEntry;) {
            // The successor is read before the link is overwritten, otherwise the rest of the old
            // chain would be lost.
            const std::uint32_t next = keys_[k].next;
            const std::uint64_t b = keyBucket(keys_[k].key, bucketCount);
            keys_[k].next = buckets[b];
            buckets[b] = k;
            k = next;
        }
    buckets_.swap(buckets);
    return S_OK;
}

// A known key yields its existing id, and the part is appended if it is not listed yet. A new key
// gets the next record id. `pinned` counts at creation and is not changed for a known key.
HRESULT SeamVertexRegistry::registerVertex(std::uint32_t part, const VertexKey& key, std::uint8_t shared,
                                           std::uint32_t* id, std::uint8_t pinned)
{
    return answerOutOfMemory([&] {
        const std::uint32_t found = find(key);
        if (found != kNoSeamEntry) {
            Record& r = records_[found];
            // Once shared, a record stays shared, whatever later calls pass.
            r.shared = (r.shared == 1 || shared == 1) ? 1 : 0;
            *id = r.id;
            for (std::uint32_t n = r.partHead; n != kNoSeamEntry; n = partNodes_[n].next)
                if (partNodes_[n].part == part)
                    return S_OK;
            // The part goes to the front of the list, so the latest one is met first.
            partNodes_.push_back(PartNode{part, r.partHead});
            r.partHead = static_cast<std::uint32_t>(partNodes_.size() - 1);
            return S_OK;
        }
        partNodes_.push_back(PartNode{part, kNoSeamEntry});
        const auto recordId = static_cast<std::uint32_t>(records_.size());
        records_.push_back(Record{shared, pinned, recordId, static_cast<std::uint32_t>(partNodes_.size() - 1)});
        *id = recordId;
        // Keeps the average chain at four keys or fewer: with 4 buckets, the 17th key makes the
        // table grow to 8. Growth comes before the bucket is computed, since the bucket depends on
        // the table size.
        if (buckets_.empty() || keyCount_ >= 4 * buckets_.size())
            VM_RETURN_IF_FAILED(growKeyIndex(buckets_.size() * 2));
        std::uint32_t node;
        // Slots of removed keys are reused before the node array grows.
        if (!freeKeys_.empty()) {
            node = freeKeys_.back();
            freeKeys_.pop_back();
        } else {
            keys_.push_back(KeyNode{});
            node = static_cast<std::uint32_t>(keys_.size() - 1);
        }
        const std::uint64_t b = keyBucket(key, buckets_.size());
        keys_[node] = KeyNode{key, recordId, buckets_[b]};
        buckets_[b] = node;
        ++keyCount_;
        return S_OK;
    });
}

// Takes the key out of the index but leaves its record and part list in place, so the ids of other
// records do not shift. Registering the same key again creates a new record.
bool SeamVertexRegistry::removeKey(const VertexKey& key)
{
    if (buckets_.empty())
        return false;
    // Points to the place that holds the current node's index, either the bucket head or the
    // previous node's `next`. Unlinking is therefore one assignment in both cases.
    std::uint32_t* link = &buckets_[keyBucket(key, buckets_.size())];
    while (*link != kNoSeamEntry) {
        const std::uint32_t k = *link;
        if (sameVertexKey(keys_[k].key, key)) {
            *link = keys_[k].next;
            // A slot that cannot go on the free list is only not reused.
            (void)answerOutOfMemory([&] {
                freeKeys_.push_back(k);
                return S_OK;
            });
            --keyCount_;
            return true;
        }
        link = &keys_[k].next;
    }
    return false;
}

bool SeamVertexRegistry::allPartsInSet(const VertexKey& key, std::uint32_t count, const std::uint32_t* parts) const
{
    const std::uint32_t id = find(key);
    // An unknown or pinned vertex is answered with false before the parts are looked at.
    if (id == kNoSeamEntry || records_[id].pinned)
        return false;
    std::uint64_t listed = 0;
    std::uint64_t matched = 0;
    for (std::uint32_t n = records_[id].partHead; n != kNoSeamEntry; n = partNodes_[n].next) {
        ++listed;
        for (std::uint32_t k = 0; k < count; ++k)
            if (parts[k] == partNodes_[n].part)
                ++matched;
    }
    // Parts 1 and 4 on record against a given set {1, 4, 6} make 2 matched of 2 listed, which is
    // true; {1, 6} makes 1 of 2. The given set must not repeat a part, because matches are counted
    // per entry.
    return matched >= listed;
}

// Returns a copy with the latest registered part first. The id must be that of an existing record.
std::vector<std::uint32_t> SeamVertexRegistry::partsOf(std::uint32_t id) const
{
    std::vector<std::uint32_t> parts;
    for (std::uint32_t n = records_[id].partHead; n != kNoSeamEntry; n = partNodes_[n].next)
        parts.push_back(partNodes_[n].part);
    return parts;
}

HRESULT SeamVertexRegistry::initLock()
{
    // Works once per registry, which also limits a collector to one run.
    if (lockReady_)
        return E_UNEXPECTED;
    lockReady_ = true;
    return S_OK;
}

// Expects the smaller id first; the callers sort the pair. Edges are hashed by that id alone, so
// the edges with the same lower vertex share a chain.
std::uint32_t EdgeCountTable::find(std::uint32_t low, std::uint32_t high) const
{
    if (buckets_.empty())
        return kNoSeamEntry;
    for (std::uint32_t k = buckets_[low % buckets_.size()]; k != kNoSeamEntry; k = edges_[k].next)
        if (edges_[k].low == low && edges_[k].high == high)
            return k;
    return kNoSeamEntry;
}

HRESULT EdgeCountTable::grow(std::uint64_t bucketCount)
{
    if (bucketCount == 0)
        bucketCount = 4;
    std::vector<std::uint32_t> buckets;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        buckets.assign(bucketCount, kNoSeamEntry);
        return S_OK;
    }));
    // Nodes are relinked in place, so edge positions in `edges_` do not change.
    for (std::uint32_t head : buckets_)
        for (std::uint32_t k = head; k != kNoSeamEntry;) {
            const std::uint32_t next = edges_[k].next;
            const std::uint64_t b = edges_[k].low % bucketCount;
            edges_[k].next = buckets[b];
            buckets[b] = k;
            k = next;
        }
    buckets_.swap(buckets);
    return S_OK;
}

// Does not look for an existing entry; both callers have done so before.
HRESULT EdgeCountTable::insert(std::uint32_t low, std::uint32_t high, std::int32_t count)
{
    if (buckets_.empty() || edges_.size() >= 4 * buckets_.size())
        VM_RETURN_IF_FAILED(grow(buckets_.size() * 2));
    return answerOutOfMemory([&] {
        const std::uint64_t b = low % buckets_.size();
        edges_.push_back(Edge{low, high, count, buckets_[b]});
        buckets_[b] = static_cast<std::uint32_t>(edges_.size() - 1);
        return S_OK;
    });
}

HRESULT EdgeCountTable::add(std::uint32_t a, std::uint32_t b, std::int32_t count)
{
    const std::uint32_t low = std::min(a, b), high = std::max(a, b);
    const std::uint32_t k = find(low, high);
    if (k != kNoSeamEntry) {
        // Counts add up over the parts: one triangle on an edge in each of two parts gives 2, so
        // the edge is no longer open.
        edges_[k].count += count;
        return S_OK;
    }
    return insert(low, high, count);
}

HRESULT EdgeCountTable::insertIfAbsent(std::uint32_t a, std::uint32_t b, std::int32_t count)
{
    const std::uint32_t low = std::min(a, b), high = std::max(a, b);
    // An edge already present keeps its count, where `add` would raise it.
    if (find(low, high) != kNoSeamEntry)
        return S_OK;
    return insert(low, high, count);
}

std::int32_t EdgeCountTable::count(std::uint32_t a, std::uint32_t b) const
{
    const std::uint32_t k = find(std::min(a, b), std::max(a, b));
    // -1 tells a missing edge from a stored count, and the order of a and b does not matter.
    return k == kNoSeamEntry ? -1 : edges_[k].count;
}

HRESULT PartEdgeCollector::beginCollection(std::uint32_t partCount)
{
    registry_.partCount = partCount;
    return registry_.initLock();
}

// Works in three steps: register the shared vertices, add the triangle counts of the edges found
// among them, then enter the part's boundary edges. The lock is taken for the registry and table
// updates, while the edge searches run outside it so that other jobs can proceed.
HRESULT PartEdgeCollector::collectPart(std::uint32_t part, const MeshDescription& mesh, MeshAdjacency& adjacency,
                                       std::vector<std::uint32_t>& idTable)
{
    const auto* triangles = reinterpret_cast<const MeshTriangle*>(mesh.triangles);
    const std::uint32_t triangleCount = mesh.ownTriangles.count;
    const std::uint32_t sharedStart = mesh.shared.start;
    const std::uint32_t sharedEnd = sharedStart + mesh.shared.count;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        idTable.assign(mesh.vertexTotal, kNoSeamEntry);
        return S_OK;
    }));
    {
        std::lock_guard guard(registry_.lock());
        // The shared vertices need their ids before the first edge pass, which looks up both ends
        // in `idTable`.
        for (std::uint32_t v = sharedStart; v < sharedEnd; ++v)
            VM_RETURN_IF_FAILED(registry_.registerVertex(part, mesh.keys[v], 1, &idTable[v], 0));
    }
    GrowableArray<VertexPair> edges;
    VM_RETURN_IF_FAILED(uniqueEdges(adjacency, sharedEnd, triangles, edges, sharedStart));
    {
        std::lock_guard guard(registry_.lock());
        for (std::uint64_t k = 0; k < edges.size(); ++k) {
            const VertexPair e = edges[k];
            // The number of this part's triangles on the edge; the table adds the numbers of the
            // other parts.
            const auto t = static_cast<std::int32_t>(edgeTriangleCount(adjacency, e.low, e.high, triangles));
            VM_RETURN_IF_FAILED(edges_.add(idTable[e.low], idTable[e.high], t));
        }
    }
    VM_RETURN_IF_FAILED(boundaryEdges(adjacency, triangles, triangleCount, edges));
    std::lock_guard guard(registry_.lock());
    for (std::uint64_t k = 0; k < edges.size(); ++k) {
        const VertexPair e = edges[k];
        // An end that is not registered yet is entered as not shared. Its id goes into the table,
        // so a vertex on two boundary edges is registered once by this part.
        for (std::uint32_t v : {e.low, e.high})
            if (idTable[v] == kNoSeamEntry)
                VM_RETURN_IF_FAILED(registry_.registerVertex(part, mesh.keys[v], 0, &idTable[v], 0));
        // An edge from the first pass is left as it is. If two parts have counted it to 2, its
        // appearance in this part's boundary does not turn it back to 1.
        VM_RETURN_IF_FAILED(edges_.insertIfAbsent(idTable[e.low], idTable[e.high], 1));
    }
    return S_OK;
}

HRESULT PartEdgeCollector::finishCollection(SeamVertexRegistry& out)
{
    out.partCount = registry_.partCount;
    // Rejects an output registry that is already in use, before anything is written to its
    // records.
    VM_RETURN_IF_FAILED(out.initLock());
    std::vector<std::uint8_t> marked;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        marked.assign(registry_.recordCount(), 0);
        return S_OK;
    }));
    edges_.forEach([&](const EdgeCountTable::Edge& e) {
        if (e.count != 1)
            return;
        // An open edge can also have ends that are not shared; those are not passed on.
        for (std::uint32_t id : {e.low, e.high})
            if (registry_.record(id).shared == 1)
                marked[id] = 1;
    });
    HRESULT hr = S_OK;
    registry_.forEachKey([&](const VertexKey& key, std::uint32_t id) {
        if (FAILED(hr) || !marked[id])
            return;
        for (std::uint32_t part : registry_.partsOf(id)) {
            std::uint32_t outId = 0;
            // One call per part rebuilds the whole part list in the output record, and the pinned
            // state is carried over.
            hr = out.registerVertex(part, key, 1, &outId, registry_.record(id).pinned);
            if (FAILED(hr))
                return;
        }
    });
    return hr;
}

HRESULT PartEdgeCollector::extractHoles(HoleList& out) const
{
    out = HoleList{};
    return answerOutOfMemory([&] {
        // Maps record ids to consecutive numbers in the order of their first use, so that the
        // union-find covers just the vertices on open edges.
        std::map<std::uint32_t, std::uint32_t> local;
        std::vector<std::uint32_t> vertices;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> holeEdges;
        auto number = [&](std::uint32_t id) {
            auto [it, added] = local.emplace(id, static_cast<std::uint32_t>(vertices.size()));
            if (added)
                vertices.push_back(id);
            return it->second;
        };
        edges_.forEach([&](const EdgeCountTable::Edge& e) {
            if (e.count != 1)
                return;
            const std::uint32_t a = number(e.low);
            const std::uint32_t b = number(e.high);
            holeEdges.emplace_back(a, b);
        });
        const auto n = static_cast<std::uint32_t>(vertices.size());
        UnionFind uf;
        VM_RETURN_IF_FAILED(resetUnionFind(uf, n));
        // Joins the two ends of each open edge, so a hole is a connected set of such edges. Two
        // loops that touch in one vertex come out as a single hole.
        for (auto [a, b] : holeEdges)
            VM_RETURN_IF_FAILED(unionFindLink(uf, a, b));
        std::vector<std::uint32_t> component(n, kNoSeamEntry);
        std::vector<std::uint32_t> rootNumber(n, kNoSeamEntry);
        std::uint32_t holes = 0;
        for (std::uint32_t v = 0; v < n; ++v) {
            const std::uint32_t root = unionFindRoot(uf, v);
            // Numbers the roots by their first appearance, which gives the holes consecutive
            // numbers from 0.
            if (rootNumber[root] == kNoSeamEntry)
                rootNumber[root] = holes++;
        }
        // The vertices are grouped by counting: sizes first, then start positions, then the
        // entries. Sizes 3 and 4 give the starts 0 and 3.
        out.holes.assign(holes, HoleList::Range{0, 0});
        for (std::uint32_t v = 0; v < n; ++v) {
            component[v] = rootNumber[unionFindRoot(uf, v)];
            ++out.holes[component[v]].count;
        }
        std::uint32_t first = 0;
        for (auto& h : out.holes) {
            h.first = first;
            first += h.count;
        }
        // One element more than there are vertices; the last one stays 0 and lies outside the hole
        // ranges.
        out.indices.assign(std::uint64_t(n) + 1, 0);
        std::vector<std::uint32_t> fill(holes, 0);
        for (std::uint32_t v = 0; v < n; ++v) {
            const std::uint32_t h = component[v];
            // Stores the registry's record id, not the local number, so that the result can be
            // used with `partsOf`.
            out.indices[out.holes[h].first + fill[h]++] = vertices[v];
        }
        return S_OK;
    });
}

HRESULT PartEdgeCollector::listHoleParts(HoleList& out) const
{
    HoleList holes;
    // Extracted into a local list first, so a failure here leaves `out` as it was.
    VM_RETURN_IF_FAILED(extractHoles(holes));
    out = HoleList{};
    return answerOutOfMemory([&] {
        // Holds for each part the last hole that listed it. Comparing with the current hole number
        // removes duplicates without clearing the table between holes.
        std::vector<std::uint32_t> seen(registry_.partCount, kNoSeamEntry);
        out.holes.assign(holes.holes.size(), HoleList::Range{0, 0});
        std::uint32_t first = 0;
        for (std::uint32_t h = 0; h < holes.holes.size(); ++h) {
            std::vector<std::uint32_t> parts;
            for (std::uint32_t k = 0; k < holes.holes[h].count; ++k)
                for (std::uint32_t part : registry_.partsOf(holes.indices[holes.holes[h].first + k]))
                    if (part < seen.size() && seen[part] != h) {
                        seen[part] = h;
                        parts.push_back(part);
                    }
            std::sort(parts.begin(), parts.end());
            // Parts {0, 2} for the first hole and {2} for the second give the ranges (0, 2) and
            // (2, 1) over the indices 0, 2, 2.
            out.holes[h] = HoleList::Range{first, static_cast<std::uint32_t>(parts.size())};
            first += static_cast<std::uint32_t>(parts.size());
            out.indices.insert(out.indices.end(), parts.begin(), parts.end());
        }
        // Closes the list with one extra 0, in the same layout as `extractHoles`.
        out.indices.push_back(0);
        return S_OK;
    });
}

HRESULT collectPartMesh(PartEdgeCollector& collector, std::uint32_t part, IPartMesh* mesh)
{
    MeshDescription description;
    VM_RETURN_IF_FAILED(getMeshDescription(mesh, description));
    MeshAdjacency adjacency;
    HRESULT hr = initMeshAdjacency(adjacency, std::uint64_t(description.owned.count) + description.shared.count,
                                   reinterpret_cast<const MeshTriangle*>(description.triangles),
                                   description.ownTriangles.count);
    if (SUCCEEDED(hr)) {
        std::vector<std::uint32_t> ids;
        // A virtual call, so a derived collector adds its own steps here. The id table and the
        // adjacency belong to this call and are not shared between jobs.
        hr = collector.collectPart(part, description, adjacency, ids);
    }
    // Reached after a failed setup or collection as well, so the adjacency is released on these
    // paths too.
    freeMeshAdjacency(adjacency);
    return hr;
}

} // namespace vm
