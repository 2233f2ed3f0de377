/*
 * Implements index-linked structures for mesh work: a balanced key tree, a chained hash map, a
 * two-level union-find and angle measurements over vertex fans. Links are array positions rather
 * than pointers, with kNoNode as the end mark, so they survive growth of the vectors. Tree
 * operations take the root from the caller, who must keep the value that insert writes back. The
 * union-find needs resetComponentForest before its other functions, and the fan functions read
 * tables that the caller owns.
 */
#include "applications/mesh/structures/mesh_helpers.h"

#include "applications/core/base/out_of_memory.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace vm {

void OrderedKeySet::update(std::uint32_t node)
{
    Node& n = nodes_[node];
    n.height = 1 + std::max(height(n.left), height(n.right));
}

// Lifts the right child, which must exist, above the node and returns it as the new subtree root;
// the caller has to store that index. The old node is updated first because its height feeds into
// the height of the lifted one.
std::uint32_t OrderedKeySet::rotateLeft(std::uint32_t node)
{
    const std::uint32_t up = nodes_[node].right;
    nodes_[node].right = nodes_[up].left;
    nodes_[up].left = node;
    update(node);
    update(up);
    return up;
}

std::uint32_t OrderedKeySet::rotateRight(std::uint32_t node)
{
    const std::uint32_t up = nodes_[node].left;
    nodes_[node].left = nodes_[up].right;
    nodes_[up].right = node;
    update(node);
    update(up);
    return up;
}

// Restores the rule that sibling heights differ by at most one, given that both subtrees already
// keep it. An inner child that is the taller one needs a first rotation: for 30 with left child
// 10, whose right child is 20, rotating 10 left and then 30 right puts 20 on top.
std::uint32_t OrderedKeySet::balance(std::uint32_t node)
{
    update(node);
    const int lean = int(height(nodes_[node].left)) - int(height(nodes_[node].right));
    if (lean > 1) {
        const std::uint32_t l = nodes_[node].left;
        if (height(nodes_[l].left) < height(nodes_[l].right))
            nodes_[node].left = rotateLeft(l);
        return rotateRight(node);
    }
    if (lean < -1) {
        const std::uint32_t r = nodes_[node].right;
        if (height(nodes_[r].right) < height(nodes_[r].left))
            nodes_[node].right = rotateRight(r);
        return rotateLeft(node);
    }
    return node;
}

HRESULT OrderedKeySet::insert(std::uint32_t& root, std::uint64_t key)
{
    if (root == kNoNode) {
        // Keeps node indices below kNoNode, which would otherwise be read as an empty link.
        if (nodes_.size() >= kNoNode - 1)
            return E_OUTOFMEMORY;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            nodes_.push_back(Node{key, kNoNode, kNoNode, 1});
            return S_OK;
        }));
        root = static_cast<std::uint32_t>(nodes_.size() - 1);
        return 0;
    }
    const std::uint64_t here = nodes_[root].key;
    if (key == here)
        return 1;
    // The link is copied to a local because the recursive call may grow nodes_, and a reference
    // into the vector would then dangle. It is written back after the call.
    std::uint32_t child = key < here ? nodes_[root].left : nodes_[root].right;
    const HRESULT hr = insert(child, key);
    // A duplicate (1) or a failure leaves this path unlinked and unrotated, so the tree keeps its
    // shape.
    if (hr != 0)
        return hr;
    if (key < here)
        nodes_[root].left = child;
    else
        nodes_[root].right = child;
    root = balance(root);
    return 0;
}

bool OrderedKeySet::contains(std::uint32_t root, std::uint64_t key) const
{
    while (root != kNoNode) {
        const Node& n = nodes_[root];
        if (key == n.key)
            return true;
        root = key < n.key ? n.left : n.right;
    }
    return false;
}

std::uint32_t OrderedKeySet::floor(std::uint32_t root, std::uint32_t fallback, std::uint64_t key) const
{
    std::uint32_t best = fallback;
    while (root != kNoNode) {
        const Node& n = nodes_[root];
        if (n.key == key)
            return root;
        // A smaller key is the best candidate so far, and a closer one can only be to its right.
        // With keys 10, 20 and 30 under root 20, a search for 25 notes 20, finds 30 too large and
        // returns the node of 20.
        if (n.key < key) {
            best = root;
            root = n.right;
        } else {
            root = n.left;
        }
    }
    return best;
}

void OrderedKeySet::collect(std::uint32_t root, std::vector<std::uint64_t>& out) const
{
    if (root == kNoNode)
        return;
    // Visiting left, node, right yields ascending order. Keys are appended, so anything already in
    // the output stays in front.
    collect(nodes_[root].left, out);
    out.push_back(nodes_[root].key);
    collect(nodes_[root].right, out);
}

HRESULT assignU64Array(std::vector<std::uint64_t>& array, const std::uint64_t* source, std::uint64_t count)
{
    // The limit is tested before the end pointer is formed from count. The source must not lie
    // inside the array itself, as vector::assign forbids that.
    if (count > (std::uint64_t(1) << 60) - 1)
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        array.assign(source, source + count);
        return S_OK;
    });
}

HRESULT PairIdentifierMap::rehash(std::uint64_t bucketCount)
{
    if (bucketCount == 0)
        bucketCount = 4;
    // The new bucket array is allocated before any chain is touched, so a failed allocation leaves
    // the old buckets and links usable.
    std::vector<std::uint32_t> buckets;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        buckets.assign(bucketCount, kNoNode);
        return S_OK;
    }));
    for (std::uint32_t k = 0; k < entries_.size(); ++k) {
        Entry& e = entries_[k];
        const std::uint64_t b = (e.a ^ e.b) % bucketCount;
        e.next = buckets[b];
        buckets[b] = k;
    }
    buckets_.swap(buckets);
    return S_OK;
}

HRESULT PairIdentifierMap::identifier(std::uint32_t a, std::uint32_t b, std::uint32_t value, std::uint32_t* out)
{
    if (!out)
        return E_POINTER;
    if (!buckets_.empty()) {
        // The pair is ordered: (3, 5) and (5, 3) share a bucket through the XOR but get different
        // identifiers. For a pair already present the stored value is kept and the new one is
        // ignored.
        for (std::uint32_t k = buckets_[(a ^ b) % buckets_.size()]; k != kNoNode; k = entries_[k].next)
            if (entries_[k].a == a && entries_[k].b == b) {
                *out = entries_[k].identifier;
                return S_OK;
            }
    }
    const auto next = static_cast<std::uint32_t>(entries_.size());
    *out = next;
    HRESULT grown = S_OK;
    // The first insertion creates 4 buckets, and the one that finds 16 entries grows them to 8.
    // Growth must precede the bucket computation below, which depends on the bucket count.
    if (buckets_.empty() || entries_.size() >= 4 * buckets_.size())
        grown = rehash(buckets_.size() * 2);
    // If growth fails while older buckets exist, the entry is still added to their longer chains
    // and the failure is returned at the end. With no buckets at all, nothing is stored.
    if (buckets_.empty())
        return grown;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        entries_.push_back(Entry{a, b, value, next, kNoNode});
        return S_OK;
    }));
    const std::uint64_t bucket = (a ^ b) % buckets_.size();
    entries_.back().next = buckets_[bucket];
    buckets_[bucket] = next;
    return grown;
}

bool PairIdentifierMap::find(std::uint32_t a, std::uint32_t b, std::uint32_t* out) const
{
    if (buckets_.empty())
        return false;
    for (std::uint32_t k = buckets_[(a ^ b) % buckets_.size()]; k != kNoNode; k = entries_[k].next)
        if (entries_[k].a == a && entries_[k].b == b) {
            if (out)
                *out = entries_[k].identifier;
            return true;
        }
    return false;
}

HRESULT resetComponentForest(ComponentForest& forest, std::uint32_t elements, std::uint32_t groups)
{
    VM_RETURN_IF_FAILED(answerOutOfMemory(
        [&] {
            forest.elements.resize(elements);
            forest.groups.resize(groups);
            return S_OK;
        },
        [&] {
            forest.elements.clear();
            forest.groups.clear();
        }));
    // Each element starts as its own root without a group. Since resize keeps old values, every
    // entry is overwritten here.
    for (std::uint32_t i = 0; i < elements; ++i)
        forest.elements[i] = {i, 0, 1, kNoNode};
    for (std::uint32_t g = 0; g < groups; ++g)
        forest.groups[g] = {g, 0, 0};
    forest.setCount = elements;
    forest.groupCount = groups;
    return S_OK;
}

std::uint32_t componentRoot(ComponentForest& forest, std::uint32_t element)
{
    std::uint32_t root = element;
    while (forest.elements[root].parent != root)
        root = forest.elements[root].parent;
    // The second pass points the nodes on the path straight at the root, which shortens later
    // lookups. For the chain 3, 2, 1, 0 it relinks 3 and 2 to 0 and stops at 1.
    while (forest.elements[element].parent != root) {
        const std::uint32_t up = forest.elements[element].parent;
        forest.elements[element].parent = root;
        element = up;
    }
    return root;
}

std::uint32_t groupRoot(ComponentForest& forest, std::uint32_t group)
{
    if (group == kNoNode)
        return kNoNode;
    std::uint32_t root = group;
    while (forest.groups[root].parent != root)
        root = forest.groups[root].parent;
    while (forest.groups[group].parent != root) {
        const std::uint32_t up = forest.groups[group].parent;
        forest.groups[group].parent = root;
        group = up;
    }
    return root;
}

void unionComponents(ComponentForest& forest, std::uint32_t a, std::uint32_t b)
{
    unionComponents(forest, forest, a, b);
}

void unionComponents(ComponentForest& elements, ComponentForest& groups, std::uint32_t a, std::uint32_t b)
{
    const std::uint32_t ra = componentRoot(elements, a);
    const std::uint32_t rb = componentRoot(elements, b);
    if (ra == rb)
        return;
    auto& ea = elements.elements[ra];
    auto& eb = elements.elements[rb];
    const std::uint32_t ga = groupRoot(groups, ea.group);
    const std::uint32_t gb = groupRoot(groups, eb.group);
    std::uint32_t group = kNoNode;
    if (ga != kNoNode && gb != kNoNode) {
        // Two sets already in the same group leave its size alone, since both are counted there.
        if (ga == gb) {
            group = ga;
        } else {
            auto& x = groups.groups[ga];
            auto& y = groups.groups[gb];
            const bool aUnder = x.rank < y.rank;
            group = aUnder ? gb : ga;
            const std::uint32_t other = aUnder ? ga : gb;
            groups.groups[other].parent = group;
            groups.groups[group].size += groups.groups[other].size;
            if (x.rank == y.rank)
                ++groups.groups[group].rank;
            --groups.groupCount;
        }
    } else if (ga != kNoNode) {
        group = ga;
        // A set without a group joins the other's group and adds its own size. This has to happen
        // before the sets are merged below, because the surviving root's size then covers both.
        groups.groups[ga].size += eb.size;
    } else if (gb != kNoNode) {
        group = gb;
        groups.groups[gb].size += ea.size;
    }
    // The root of lower rank goes below the other, and on a tie ra stays on top and its rank grows
    // by one.
    const bool aUnder = ea.rank < eb.rank;
    const std::uint32_t root = aUnder ? rb : ra;
    const std::uint32_t other = aUnder ? ra : rb;
    const bool sameRank = ea.rank == eb.rank;
    elements.elements[other].parent = root;
    elements.elements[root].size += elements.elements[other].size;
    if (sameRank)
        ++elements.elements[root].rank;
    // The group is recorded on the surviving root alone, so an element's group must be looked up
    // through componentRoot.
    elements.elements[root].group = group;
    --elements.setCount;
}

namespace {

// Takes the cross product of the two edges leaving the first vertex, so the direction follows the
// vertex order. On false the output is left unwritten.
bool triangleNormal(const VertexFanTable& table, std::uint32_t triangle, Float4* normal)
{
    const MeshTriangle& t = table.triangles[triangle];
    const Float4& p0 = table.positions[t.v[0]];
    const Float4& p1 = table.positions[t.v[1]];
    const Float4& p2 = table.positions[t.v[2]];
    const double ux = p1.x - p0.x, uy = p1.y - p0.y, uz = p1.z - p0.z;
    const double vx = p2.x - p0.x, vy = p2.y - p0.y, vz = p2.z - p0.z;
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (length < 1e-12)
        return false;
    *normal = Float4{float(nx / length), float(ny / length), float(nz / length), 0.0f};
    return true;
}

} // namespace

float arcCosDegrees(float cosine)
{
    // Rounding can push the dot product of two unit vectors slightly past 1, which would make the
    // square root below invalid.
    const float c = std::clamp(cosine, -1.0f, 1.0f);
    const float x = std::fabs(c);
    const float p = 1.5707963050f +
                    x * (-0.2145988016f +
                         x * (0.0889789874f +
                              x * (-0.0501743046f +
                                   x * (0.0308918810f +
                                        x * (-0.0170881256f + x * (0.0066700901f + x * -0.0012624911f))))));
    // The polynomial serves magnitudes from 0 to 1; negative input uses acos(-x) = pi - acos(x).
    // An input of 0 gives about 90 degrees, 1 gives 0 and -1 about 180.
    float angle = std::sqrt(1.0f - x) * p;
    if (c < 0)
        angle = 3.14159265f - angle;
    return angle * 57.295776f;
}

bool firstFanNormal(std::uint32_t vertex, const VertexFanTable& table, std::uint32_t* position, Float4* normal)
{
    // A fan value of 0x0000000300000010 means 3 triangles, starting at entry 16 of the triangle
    // list.
    const std::uint64_t fan = table.fans[vertex];
    const auto count = static_cast<std::uint32_t>(fan >> 32);
    const auto offset = static_cast<std::uint32_t>(fan);
    for (std::uint32_t k = 0; k < count; ++k)
        if (triangleNormal(table, table.triangleList[offset + k], normal)) {
            *position = k;
            return true;
        }
    return false;
}

bool fanNormalSpread(std::uint32_t vertex, const VertexFanTable& table, float* largest, float* smallest)
{
    std::uint32_t first = 0;
    Float4 n0{};
    if (!firstFanNormal(vertex, table, &first, &n0))
        return false;
    const std::uint64_t fan = table.fans[vertex];
    const auto count = static_cast<std::uint32_t>(fan >> 32);
    const auto offset = static_cast<std::uint32_t>(fan);
    bool any = false;
    float hi = 0, lo = 0;
    // Angles are measured against the first normal, not between all pairs. Earlier fan entries
    // were already found degenerate, so the scan starts just after it.
    for (std::uint32_t k = first + 1; k < count; ++k) {
        Float4 n{};
        if (!triangleNormal(table, table.triangleList[offset + k], &n))
            continue;
        const float angle = arcCosDegrees(n0.x * n.x + n0.y * n.y + n0.z * n.z);
        // The first angle sets both bounds; otherwise the initial 0 would stay as the minimum.
        // Angles of 10, 40 and 25 give 40 and 10.
        hi = any ? std::max(hi, angle) : angle;
        lo = any ? std::min(lo, angle) : angle;
        any = true;
    }
    if (any) {
        *largest = hi;
        *smallest = lo;
    }
    return any;
}

} // namespace vm
