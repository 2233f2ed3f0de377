/*
 * Adds neighbour statistics to the boundary collection and derives from them the vertices that
 * need repair. For a part, the base class first assigns record ids; then, under the registry lock,
 * statistics are appended for new records, neighbour directions are recorded and fans are counted.
 * These steps depend on that order, since merging groups ignores neighbours that are not listed
 * yet. When the parts are through, the marking step combines the statistics with the edge counts
 * and copies the chosen vertices into another registry.
 */
#include "applications/mesh/seams/repair_edge_collector.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/geometry/mesh_adjacency.h"
#include "applications/mesh/topology/mesh_topology.h"

#include <algorithm>
#include <new>

namespace vm {

namespace {

// Direction of the neighbour at corner j seen from the vertex at corner p:
// 1 when it follows the vertex in the triangle's winding, 0 when it
// precedes it (3, the vertex itself, is never asked for).
constexpr std::uint8_t kDirection[3][3] = {{3, 1, 0}, {0, 3, 1}, {1, 0, 3}};

// Answers 2 without a test, so v must be a corner of t.
unsigned cornerOf(const MeshTriangle& t, std::uint32_t v) { return t.v[0] == v ? 0 : t.v[1] == v ? 1 : 2; }

// The incident triangles of v in the adjacency.
const std::uint32_t* incident(const MeshAdjacency& adjacency, std::uint32_t v, std::uint32_t* count)
{
    // The returned pointer leads into the adjacency's own index array and is valid as long as that
    // array is not changed.
    const AdjacencyEntry e = adjacency.vertexTriangles.entries[v];
    *count = e.count;
    return adjacency.vertexTriangles.indices.data() + e.offset;
}

// The vertices with an id: owned and shared (the id table is sized to the
// vertex total, only these two ranges get ids).
std::uint32_t labelledEnd(const MeshDescription& mesh)
{
    // Summed in 64 bits and capped by the table size: 10 owned and 4 shared vertices with a total
    // of 12 give 12.
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t(mesh.owned.count) + mesh.shared.count, mesh.vertexTotal));
}

} // namespace

HRESULT RepairEdgeCollector::beginCollection(std::uint32_t partCount)
{
    // The base call fails on a second start, which leaves the flags of the first run untouched.
    VM_RETURN_IF_FAILED(PartEdgeCollector::beginCollection(partCount));
    return answerOutOfMemory([&] {
        partFlags_.assign(partCount, 0);
        return S_OK;
    });
}

std::uint32_t RepairEdgeCollector::findNeighbour(std::uint32_t record, std::uint32_t neighbour) const
{
    // A linear walk through the record's list, with the latest added neighbour first.
    for (std::uint32_t n = stats_[record].neighbourHead; n != kNoSeamEntry; n = neighbours_[n].next)
        if (neighbours_[n].id == neighbour)
            return n;
    return kNoSeamEntry;
}

std::uint32_t RepairEdgeCollector::groupOf(std::uint32_t node) const
{
    // Follows the links up to the node that has joined no other; that node stands for the group.
    // The walk ends because merging links one such root below a different one, so no cycle can
    // form.
    while (neighbours_[node].group != kNoSeamEntry)
        node = neighbours_[node].group;
    return node;
}

HRESULT RepairEdgeCollector::addNeighbourDirection(std::uint32_t record, std::uint32_t neighbour,
                                                   std::uint32_t direction)
{
    if (record >= stats_.size())
        return E_INVALIDARG;
    VertexStats& s = stats_[record];
    const std::uint32_t listed = findNeighbour(record, neighbour);
    // Two triangles wound the same way pass their common edge in opposite directions, so an
    // opposite meeting is normal and changes nothing. From vertex 0, triangles (0,1,2) and (0,2,3)
    // meet 2 with direction 0 and then 1. With (0,3,2) as the second, it is 0 twice and counts as
    // repeated. The comparison is with the direction of the first meeting, which stays stored.
    if (listed != kNoSeamEntry) {
        if (neighbours_[listed].direction == direction)
            ++s.repeatedDirections;
        return S_OK;
    }
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        // The new node starts as its own group and points to the old list head. Growing this
        // vector does not disturb `s`, which refers into `stats_`.
        neighbours_.push_back(Neighbour{neighbour, direction, kNoSeamEntry, s.neighbourHead});
        return S_OK;
    }));
    s.neighbourHead = static_cast<std::uint32_t>(neighbours_.size() - 1);
    ++s.neighbourGroups;
    return S_OK;
}

void RepairEdgeCollector::mergeNeighbourGroups(std::uint32_t record, std::uint32_t a, std::uint32_t b)
{
    if (record >= stats_.size())
        return;
    const std::uint32_t na = findNeighbour(record, a);
    const std::uint32_t nb = findNeighbour(record, b);
    if (na == kNoSeamEntry || nb == kNoSeamEntry)
        return;
    // Compares roots, not the nodes themselves, so that two neighbours already joined through a
    // third do not lower the group count again.
    const std::uint32_t ga = groupOf(na);
    const std::uint32_t gb = groupOf(nb);
    if (ga == gb)
        return;
    neighbours_[ga].group = gb;
    --stats_[record].neighbourGroups;
}

HRESULT RepairEdgeCollector::appendVertexStats()
{
    return answerOutOfMemory([&] {
        // Keeps the position in `stats_` equal to the record id. Existing entries hold what
        // earlier parts added and are not reset. Records that another job has registered meanwhile
        // may get their empty entry here as well.
        for (std::uint32_t id = static_cast<std::uint32_t>(stats_.size()); id < registry_.recordCount(); ++id)
            stats_.push_back(VertexStats{id, 0, 0, 0, 0, kNoSeamEntry});
        return S_OK;
    });
}

HRESULT RepairEdgeCollector::recordNeighbourDirections(const MeshDescription& mesh, MeshAdjacency& adjacency,
                                                       const std::vector<std::uint32_t>& ids)
{
    const auto* triangles = reinterpret_cast<const MeshTriangle*>(mesh.triangles);
    const std::uint32_t end = labelledEnd(mesh);
    for (std::uint32_t v = 0; v < end; ++v) {
        if (ids[v] == kNoSeamEntry)
            continue;
        std::uint32_t count = 0;
        const std::uint32_t* list = incident(adjacency, v, &count);
        for (std::uint32_t k = 0; k < count; ++k) {
            const MeshTriangle& t = triangles[list[k]];
            const unsigned p = cornerOf(t, v);
            for (unsigned j = 0; j < 3; ++j) {
                const std::uint32_t w = t.v[j];
                // A neighbour without a record id cannot be matched with other parts; fans made up
                // of such neighbours are counted separately as loose.
                if (w == v || ids[w] == kNoSeamEntry)
                    continue;
                VM_RETURN_IF_FAILED(addNeighbourDirection(ids[v], ids[w], kDirection[p][j]));
            }
        }
    }
    return S_OK;
}

HRESULT RepairEdgeCollector::countVertexFans(const MeshDescription& mesh, MeshAdjacency& adjacency,
                                             const std::vector<std::uint32_t>& ids)
{
    const auto* triangles = reinterpret_cast<const MeshTriangle*>(mesh.triangles);
    const std::uint32_t end = labelledEnd(mesh);
    // The scratch containers live outside the loop so that their storage is reused from vertex to
    // vertex.
    UnionFind fans;
    GrowableArray<std::uint8_t> seen;
    GrowableArray<std::uint64_t> pairs;
    std::vector<std::uint32_t> rim;
    std::vector<std::uint32_t> firstOfFan;
    return answerOutOfMemory([&] {
        for (std::uint32_t v = 0; v < end; ++v) {
            if (ids[v] == kNoSeamEntry)
                continue;
            VertexStats& s = stats_[ids[v]];
            std::uint32_t count = 0;
            const std::uint32_t* list = incident(adjacency, v, &count);

            // Every meeting of a neighbour after its second.
            rim.clear();
            // Collects the two other corners of the incident triangles. After sorting, the length
            // of a run of equal values is the number of triangles that contain the edge from v to
            // that neighbour.
            for (std::uint32_t k = 0; k < count; ++k)
                for (const std::uint32_t w : triangles[list[k]].v)
                    if (w != v)
                        rim.push_back(w);
            std::sort(rim.begin(), rim.end());
            for (std::size_t a = 0; a < rim.size();) {
                std::size_t b = a;
                while (b < rim.size() && rim[b] == rim[a])
                    ++b;
                // Two triangles on an edge are normal. A run of 3 adds 1 and a run of 5 adds 3.
                if (b - a > 2)
                    s.extraIncidences = static_cast<std::uint16_t>(s.extraIncidences + (b - a - 2));
                a = b;
            }

            // Fans without a registered neighbour.
            std::uint32_t groups = 0;
            VM_RETURN_IF_FAILED(countFans(adjacency, v, triangles, fans, &groups));
            std::uint32_t loose = 0;
            VM_RETURN_IF_FAILED(countUnlabelledFans(v, ids.data(), adjacency, triangles, fans, seen, &loose));
            // Added to the earlier value, because the vertex may have loose fans in several parts.
            s.looseFans = static_cast<std::uint16_t>(s.looseFans + loose);

            // Registered neighbours met in one fan belong to one group.
            collectFanNeighbours(v, ids.data(), adjacency, triangles, pairs);
            // Indexed by the root position of a fan, which is a position in v's triangle list,
            // hence `count` slots.
            firstOfFan.assign(count, kNoSeamEntry);
            for (std::uint64_t k = 0; k < pairs.size(); ++k) {
                // The upper half of a pair is the neighbour's record id, the lower half the
                // position of a triangle in v's list: 0x0000000700000002 is neighbour 7 at
                // position 2.
                const auto neighbour = static_cast<std::uint32_t>(pairs[k] >> 32);
                const auto position = static_cast<std::uint32_t>(pairs[k] & 0xFFFFFFFFu);
                std::uint32_t& first = firstOfFan[unionFindRoot(fans, position)];
                // The first neighbour met in a fan is the anchor to which the others are joined.
                // Neighbours 5, 8 and 9 in one fan merge as (5,8) and (5,9), which turns three
                // groups into one.
                if (first == kNoSeamEntry)
                    first = neighbour;
                else if (first != neighbour)
                    mergeNeighbourGroups(ids[v], first, neighbour);
            }
        }
        return S_OK;
    });
}

// Tests owned vertices and stops at the first irregular one, since one is enough to flag the part.
// It needs no lock: a job writes the element of its own part, and the vector is not resized during
// collection.
HRESULT RepairEdgeCollector::flagNonManifoldPart(std::uint32_t part, const MeshDescription& mesh,
                                                 MeshAdjacency& adjacency)
{
    if (part >= partFlags_.size())
        return E_INVALIDARG;
    const auto* triangles = reinterpret_cast<const MeshTriangle*>(mesh.triangles);
    const std::uint32_t owned = std::min(mesh.owned.count, labelledEnd(mesh));
    UnionFind scratch;
    for (std::uint32_t v = 0; v < owned; ++v) {
        bool regular = true;
        VM_RETURN_IF_FAILED(isRegularVertex(adjacency, v, triangles, scratch, &regular));
        if (!regular) {
            partFlags_[part] = 1;
            break;
        }
    }
    return S_OK;
}

HRESULT RepairEdgeCollector::collectPart(std::uint32_t part, const MeshDescription& mesh, MeshAdjacency& adjacency,
                                         std::vector<std::uint32_t>& idTable)
{
    // Must come first, because it fills `idTable`, which the steps below read. It has released the
    // registry lock by the time it returns, so the lock can be taken again here.
    VM_RETURN_IF_FAILED(PartEdgeCollector::collectPart(part, mesh, adjacency, idTable));
    {
        std::lock_guard guard(registry_.lock());
        VM_RETURN_IF_FAILED(appendVertexStats());
        VM_RETURN_IF_FAILED(recordNeighbourDirections(mesh, adjacency, idTable));
        VM_RETURN_IF_FAILED(countVertexFans(mesh, adjacency, idTable));
    }
    return flagNonManifoldPart(part, mesh, adjacency);
}

// Reads the registry, the edges and the statistics without taking the lock, so it belongs after
// the last part has been collected.
HRESULT RepairEdgeCollector::markRepairVertices(SeamVertexRegistry& out) const
{
    std::vector<std::uint8_t> marked;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        marked.assign(registry_.recordCount(), 0);
        return S_OK;
    }));
    edges_.forEach([&](const EdgeCountTable::Edge& e) {
        // The edge ends are record ids and therefore index `marked` directly.
        if (e.count > 2)
            marked[e.low] = marked[e.high] = 1;
    });
    for (const VertexStats& s : stats_) {
        if (s.id >= marked.size())
            continue;
        // A sound vertex has a single fan over all parts: one neighbour group and no loose fan, or
        // one loose fan and no group. One of each already means two separate fans, so the vertex
        // is marked.
        if (s.neighbourGroups > 1 || s.extraIncidences > 0 || s.looseFans > 1 ||
            (s.looseFans > 0 && s.neighbourGroups > 0) || s.repeatedDirections > 0)
            marked[s.id] = 1;
    }
    HRESULT hr = S_OK;
    registry_.forEachKey([&](const VertexKey& key, std::uint32_t id) {
        // The visit cannot be broken off from here, so after a failure the remaining keys are
        // passed over.
        if (FAILED(hr) || !marked[id])
            return;
        hr = answerOutOfMemory([&] {
            for (std::uint32_t part : registry_.partsOf(id)) {
                std::uint32_t outId = 0;
                // Repeating the call with the same key adds one more part to the same output
                // record.
                hr = out.registerVertex(part, key, 1, &outId, 0);
                if (FAILED(hr))
                    return hr;
            }
            return hr;
        });
    });
    return hr;
}

HRESULT RepairEdgeCollector::finishRepair(SeamVertexRegistry& out)
{
    out.partCount = registry_.partCount;
    // Fails for an output registry that was initialised before, so nothing is mixed into earlier
    // results.
    VM_RETURN_IF_FAILED(out.initLock());
    return markRepairVertices(out);
}

HRESULT RepairEdgeCollector::flaggedParts(std::vector<std::uint32_t>& out) const
{
    out.clear();
    return answerOutOfMemory([&] {
        // Walking by part number is what makes the result ascending.
        for (std::uint32_t p = 0; p < partFlags_.size(); ++p)
            if (partFlags_[p] == 1)
                out.push_back(p);
        return S_OK;
    });
}

} // namespace vm
