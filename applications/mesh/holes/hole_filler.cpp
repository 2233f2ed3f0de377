/*
 * Pairs the half-edges of a triangle mesh and closes its small border loops with new triangles
 * over the vertices already there. CornerTwinTable::build has to run first on the same mesh;
 * HoleFiller::init then takes the table, and fillHoles looks for open corners to start from. For
 * each, traceHoleLoop lists the loop as linked nodes and fillHole clips ears off a heap ordered by
 * diagonal length. A clip adds its triangle to the twin table and to output_, and the per-vertex
 * states_ keep loops from being filled twice.
 */
#include "applications/mesh/holes/hole_filler.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/mesh/structures/corner_edges.h"

#include <algorithm>
#include <new>

namespace vm {

HRESULT CornerTwinTable::reserve(std::uint64_t corners)
{
    return answerOutOfMemory([&] {
        while (std::uint64_t(pages_.size()) * kPageSize < corners) {
            pages_.emplace_back(new Entry[kPageSize]);
            std::fill_n(pages_.back().get(), kPageSize, Entry{-1, 1});
        }
        return S_OK;
    });
}

HRESULT CornerTwinTable::build(const MeshDescription& mesh)
{
    const std::uint32_t n = mesh.ownTriangles.count;
    const std::uint32_t used = mesh.shared.start + mesh.shared.count;
    if (n > mesh.triangleTotal || std::uint64_t(n) * 3 > 0x7FFFFFFFu || mesh.shared.start < mesh.owned.count)
        return E_INVALIDARG;
    for (std::uint64_t c = 0; c < std::uint64_t(n) * 3; ++c)
        if (mesh.triangles[c] >= used)
            return E_INVALIDARG;
    pages_.clear();
    VM_RETURN_IF_FAILED(reserve(std::uint64_t(n) * 3));
    // The first corner of an edge is paired with the second, every later
    // corner with the first.
    CornerEdges edges;
    const HRESULT built = edges.build(mesh.triangles, n, used, /*partners=*/true);
    VM_RETURN_IF_FAILED(built);
    if (built != S_OK)
        return E_INVALIDARG;
    // Twins need not be mutual: with corners 5, 9 and 12 on one edge, 5 and 9 point at each other,
    // 12 points at 5, and only 5 is the representative.
    for (std::uint32_t h = 0; h < 3 * n; ++h) {
        const std::uint32_t partner = edges.partner(h);
        setTwin(h, partner == kNoCornerPartner ? -1 : static_cast<std::int32_t>(partner));
        setRepresentative(h, partner == kNoCornerPartner || partner > h ? 1 : 0);
    }
    triangles_ = n;
    return S_OK;
}

HRESULT CornerTwinTable::addTriangle()
{
    const std::uint64_t corners = (std::uint64_t(triangles_) + 1) * 3;
    if (corners > 0x7FFFFFFFu)
        return E_OUTOFMEMORY;
    VM_RETURN_IF_FAILED(reserve(corners));
    for (std::uint32_t k = 0; k < 3; ++k) {
        setTwin(3 * triangles_ + k, -1);
        setRepresentative(3 * triangles_ + k, 1);
    }
    ++triangles_;
    return S_OK;
}

HRESULT HoleFiller::init(std::int32_t maximumHoleSize, const MeshDescription& mesh, CornerTwinTable* twins)
{
    if (!twins || twins->triangleCount() != mesh.ownTriangles.count)
        return E_INVALIDARG;
    mesh_ = mesh;
    twins_ = twins;
    ownedCount_ = mesh.owned.count;
    baseTriangles_ = mesh.ownTriangles.count;
    std::uint32_t open = 0;
    for (std::uint32_t h = 0; h < 3 * baseTriangles_; ++h)
        if (twins->twin(h) < 0 && (owned(vertexOf(h)) || owned(vertexOf(nextCorner(h)))))
            ++open;
    openCorners_ = open;
    // A loop of k edges takes at most k - 2 triangles, so twice the open corners is ample room,
    // and a cap of n + 2 shuts out no loop.
    const std::uint64_t n = 2ull * open;
    // A loop needs at least three edges, and a maximum below 4 admits none;
    // a negative maximum must not turn into a huge unsigned one.
    maximumLoop_ = maximumHoleSize < 4 ? 0
                                       : static_cast<std::uint32_t>(std::min<std::uint64_t>(maximumHoleSize, n + 2));
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        output_.clear();
        output_.reserve(n);
        // States: 0 untouched, 1 traced, 2 used by a new triangle, 3 barred from loops.
        states_.assign(mesh.vertexTotal, 0);
        return S_OK;
    }));
    excludeMultiFanVertices();
    return S_OK;
}

std::uint32_t HoleFiller::vertexOf(std::uint32_t h) const
{
    const std::uint32_t t = h / 3;
    if (t < baseTriangles_)
        return mesh_.triangles[h];
    return output_[t - baseTriangles_].v[h % 3];
}

// Compares the length of the fan walked from each open corner with the number of triangles at its
// vertex. Fans of 2 and 3 triangles at one vertex give 5 incident but walks of 2 and 3, so the
// vertex gets state 3 and no loop passes through it.
void HoleFiller::excludeMultiFanVertices()
{
    std::vector<std::uint32_t> incident(mesh_.vertexTotal, 0);
    for (std::uint32_t h = 0; h < 3 * baseTriangles_; ++h)
        ++incident[mesh_.triangles[h]];
    for (std::uint32_t h = 0; h < 3 * baseTriangles_; ++h) {
        if (twins_->twin(h) >= 0)
            continue;
        const std::uint32_t v = vertexOf(h);
        const std::uint32_t limit = std::min(incident[v] + 2, baseTriangles_);
        std::uint32_t steps = 0;
        std::uint32_t c = h;
        while (true) {
            ++steps;
            const std::int32_t t = twins_->twin(prevCorner(c));
            if (t < 0 || static_cast<std::uint32_t>(t) == h || steps > limit)
                break;
            c = static_cast<std::uint32_t>(t);
        }
        if (steps != incident[v])
            states_[v] = 3;
        if (steps > incident[v])
            for (std::uint32_t k = 0; k < 3; ++k)
                states_[vertexOf(3 * (h / 3) + k)] = 3;
    }
}

// Turns around the vertex where h ends until it meets the open half-edge leaving it, which is the
// next border edge. The step limit ends a walk that circles without finding one.
HRESULT HoleFiller::nextOpenCorner(std::uint32_t h, std::uint32_t* out) const
{
    std::uint32_t c = nextCorner(h);
    const std::uint32_t limit = twins_->triangleCount();
    for (std::uint32_t steps = 0; twins_->twin(c) >= 0; ++steps) {
        if (steps > limit)
            return kFanWalkUnbounded;
        c = nextCorner(static_cast<std::uint32_t>(twins_->twin(c)));
    }
    *out = c;
    return S_OK;
}

// Node 0 is the corner after `start` and the last node is `start` itself. An early return leaves
// the vertices passed so far in state 1, so a later start on a loop that is too long cannot fill a
// piece of it.
HRESULT HoleFiller::traceHoleLoop(std::uint32_t start, bool* closed)
{
    *closed = false;
    nodes_.clear();
    std::uint32_t b = start;
    std::uint32_t count = 0;
    while (true) {
        VM_RETURN_IF_FAILED(nextOpenCorner(b, &b));
        ++count;
        // With a maximum of 5, a loop of 4 edges closes at count 4 and one of 5 is given up here.
        if (count >= maximumLoop_)
            return S_OK;
        const std::uint32_t v = vertexOf(b), w = vertexOf(nextCorner(b));
        if (!owned(v) || !owned(w) || states_[v] != 0)
            return S_OK;
        states_[v] = 1;
        const auto index = static_cast<std::uint32_t>(nodes_.size());
        nodes_.push_back(Node{v, b, -1, 0.0, index == 0 ? 0 : index - 1, 0});
        if (index > 0)
            nodes_[index - 1].next = index;
        if (b == start)
            break;
    }
    nodes_.front().prev = static_cast<std::uint32_t>(nodes_.size() - 1);
    nodes_.back().next = 0;
    *closed = true;
    return S_OK;
}

// Squared length of the diagonal that clipping this node would draw between its neighbours; the
// order is that of the lengths, so no root is needed.
double HoleFiller::keyOf(std::uint32_t node) const
{
    const Float4& a = mesh_.positions[nodes_[nodes_[node].prev].vertex];
    const Float4& b = mesh_.positions[nodes_[nodes_[node].next].vertex];
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return static_cast<double>(dx * dx + dy * dy + dz * dz);
}

void HoleFiller::siftUp(std::uint32_t i)
{
    while (i > 0) {
        const std::uint32_t parent = (i - 1) / 2;
        if (!(nodes_[heap_[parent]].key > nodes_[heap_[i]].key))
            break;
        std::swap(heap_[parent], heap_[i]);
        // heapIndex has to follow each swap, because heapUpdate finds a node's slot through it.
        nodes_[heap_[parent]].heapIndex = static_cast<std::int32_t>(parent);
        nodes_[heap_[i]].heapIndex = static_cast<std::int32_t>(i);
        i = parent;
    }
}

void HoleFiller::siftDown(std::uint32_t i)
{
    const auto size = static_cast<std::uint32_t>(heap_.size());
    while (true) {
        const std::uint32_t left = 2 * i + 1, right = 2 * i + 2;
        if (left >= size)
            break;
        std::uint32_t child = left;
        // The right child only when strictly smaller.
        if (right < size && nodes_[heap_[right]].key < nodes_[heap_[left]].key)
            child = right;
        if (!(nodes_[heap_[child]].key < nodes_[heap_[i]].key))
            break;
        std::swap(heap_[child], heap_[i]);
        nodes_[heap_[child]].heapIndex = static_cast<std::int32_t>(child);
        nodes_[heap_[i]].heapIndex = static_cast<std::int32_t>(i);
        i = child;
    }
}

void HoleFiller::heapPush(std::uint32_t node)
{
    heap_.push_back(node);
    nodes_[node].heapIndex = static_cast<std::int32_t>(heap_.size() - 1);
    siftUp(static_cast<std::uint32_t>(heap_.size() - 1));
}

std::uint32_t HoleFiller::heapPop()
{
    const std::uint32_t top = heap_.front();
    nodes_[top].heapIndex = -1;
    heap_.front() = heap_.back();
    heap_.pop_back();
    if (!heap_.empty()) {
        nodes_[heap_.front()].heapIndex = 0;
        siftDown(0);
    }
    return top;
}

// Gives a node the key for its new neighbours. One popped earlier because its ear was refused goes
// back into the heap, as the ear may be possible now.
void HoleFiller::heapUpdate(std::uint32_t node)
{
    const double key = keyOf(node);
    if (nodes_[node].heapIndex < 0) {
        nodes_[node].key = key;
        heapPush(node);
        return;
    }
    const auto i = static_cast<std::uint32_t>(nodes_[node].heapIndex);
    const bool up = i > 0 && key < nodes_[heap_[(i - 1) / 2]].key;
    nodes_[node].key = key;
    if (up)
        siftUp(i);
    else
        siftDown(i);
}

// h runs from p to the tip n, and x is the vertex q beyond it. If the edge after h is open too, p,
// n and q are already one triangle and the ear would lie back to back with it. Otherwise the fan
// at p is searched for a closed edge to x, which the ear would give a third triangle.
bool HoleFiller::canClipEar(std::uint32_t h, std::uint32_t x) const
{
    if (twins_->twin(nextCorner(h)) < 0)
        return false;
    const std::uint32_t limit = twins_->triangleCount();
    std::uint32_t c = h;
    for (std::uint32_t steps = 0;; ++steps) {
        if (steps > limit)
            return false;
        if (twins_->twin(c) >= 0 && (vertexOf(c) == x || vertexOf(nextCorner(c)) == x))
            return false;
        const std::int32_t t = twins_->twin(prevCorner(c));
        if (t < 0 || static_cast<std::uint32_t>(t) == h)
            return true;
        c = static_cast<std::uint32_t>(t);
    }
}

// The new triangle (n, p, q) runs against the border: g (n to p) pairs with h, g + 2 (q to n) with
// a, and g + 1 (p to q) is the border edge that replaces both. a and b are found before a twin is
// set, since the walks stop at open edges.
HRESULT HoleFiller::clipEar(std::uint32_t h, std::uint32_t* newCorner)
{
    std::uint32_t a = 0, b = 0;
    VM_RETURN_IF_FAILED(nextOpenCorner(h, &a));
    VM_RETURN_IF_FAILED(nextOpenCorner(a, &b));
    const std::uint32_t p = vertexOf(h), n = vertexOf(a), q = vertexOf(b);
    const std::uint32_t g = 3 * twins_->triangleCount();
    VM_RETURN_IF_FAILED(twins_->addTriangle());
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        output_.push_back(MeshTriangle{{n, p, q}});
        return S_OK;
    }));
    twins_->setTwin(h, static_cast<std::int32_t>(g));
    twins_->setTwin(g, static_cast<std::int32_t>(h));
    twins_->setRepresentative(g, 0);
    twins_->setTwin(a, static_cast<std::int32_t>(g + 2));
    twins_->setTwin(g + 2, static_cast<std::int32_t>(a));
    twins_->setRepresentative(g + 2, 0);
    // With three edges left, b ends at p, so the third side is paired too and the hole is shut.
    if (vertexOf(nextCorner(b)) == p) {
        twins_->setTwin(b, static_cast<std::int32_t>(g + 1));
        twins_->setTwin(g + 1, static_cast<std::int32_t>(b));
        twins_->setRepresentative(g + 1, 0);
    }
    *newCorner = g + 1;
    return S_OK;
}

HRESULT HoleFiller::fillHole(std::uint32_t start)
{
    bool closed = false;
    VM_RETURN_IF_FAILED(traceHoleLoop(start, &closed));
    if (!closed)
        return S_OK;
    heap_.clear();
    for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
        nodes_[i].key = keyOf(i);
        heapPush(i);
    }
    auto remaining = static_cast<std::uint32_t>(nodes_.size());
    // A hole of 4 edges takes two clips, from 4 to 3 to 2. When the ears left are all refused, the
    // heap runs empty and the rest stays open.
    while (remaining > 2 && !heap_.empty()) {
        const std::uint32_t n = heapPop();
        const std::uint32_t p = nodes_[n].prev, q = nodes_[n].next;
        if (!canClipEar(nodes_[p].corner, nodes_[q].vertex))
            continue;
        std::uint32_t corner = 0;
        VM_RETURN_IF_FAILED(clipEar(nodes_[p].corner, &corner));
        const MeshTriangle& t = output_.back();
        for (std::uint32_t v : t.v)
            states_[v] = 2;
        nodes_[p].corner = corner;
        nodes_[p].next = q;
        nodes_[q].prev = p;
        --remaining;
        heapUpdate(p);
        heapUpdate(q);
    }
    return S_OK;
}

HRESULT HoleFiller::fillHoles()
{
    if (maximumLoop_ == 0)
        return S_OK;
    // The bound grows as triangles are added, but their vertices are in state 2 and start nothing.
    for (std::uint32_t h = 0; h < 3 * twins_->triangleCount(); ++h) {
        const std::uint32_t v = vertexOf(h), w = vertexOf(nextCorner(h));
        if (states_[v] == 0 && twins_->twin(h) < 0 && owned(v) && owned(w))
            VM_RETURN_IF_FAILED(fillHole(h));
    }
    return S_OK;
}

std::vector<VertexKey> HoleFiller::filledVertexKeys() const
{
    std::vector<VertexKey> keys;
    for (std::uint32_t v = 0; v < ownedCount_; ++v)
        if (states_[v] == 2)
            keys.push_back(mesh_.keys[v]);
    return keys;
}

} // namespace vm
