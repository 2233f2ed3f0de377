// Small structures the mesh operations share: an ordered set of 64-bit
// keys (a height-balanced tree that only answers "present" or "inserted"),
// a map from key pairs to consecutive identifiers, a union-find whose sets
// belong to groups that are joined with them, and the normal spread of a
// vertex fan. The half-edge twin table is the core's triangle edge table.
// None is synchronised: each caller owns its structure.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/document/modelstore/part_mesh.h"

#include <cstdint>
#include <vector>

namespace vm {

inline constexpr std::uint32_t kNoNode = 0xFFFFFFFFu;

// Nodes live in one array and name their children by index; each keeps the
// height of its subtree, so an insertion costs O(log n).
class OrderedKeySet {
public:
    // 1 when the key is present, 0 when it was inserted, E_OUTOFMEMORY when
    // no node could be allocated (the set is unchanged). `root` is the slot
    // of the subtree root (kNoNode for an empty tree); it receives the
    // possibly new root.
    HRESULT insert(std::uint32_t& root, std::uint64_t key);
    bool contains(std::uint32_t root, std::uint64_t key) const;
    // The node of the largest key not above `key` in the subtree, else
    // `fallback`.
    std::uint32_t floor(std::uint32_t root, std::uint32_t fallback, std::uint64_t key) const;
    std::uint64_t keyOf(std::uint32_t node) const { return nodes_[node].key; }
    std::uint32_t height(std::uint32_t node) const { return node == kNoNode ? 0 : nodes_[node].height; }
    std::uint64_t size() const { return nodes_.size(); }
    // The keys of a subtree in ascending order.
    void collect(std::uint32_t root, std::vector<std::uint64_t>& out) const;
    void clear() { nodes_.clear(); }

private:
    struct Node {
        std::uint64_t key;
        std::uint32_t left;
        std::uint32_t right;
        std::uint32_t height;
    };
    void update(std::uint32_t node);
    std::uint32_t rotateLeft(std::uint32_t node);
    std::uint32_t rotateRight(std::uint32_t node);
    std::uint32_t balance(std::uint32_t node);
    std::vector<Node> nodes_;
};

// E_INVALIDARG when count exceeds 2^60 - 1; E_OUTOFMEMORY.
HRESULT assignU64Array(std::vector<std::uint64_t>& array, const std::uint64_t* source, std::uint64_t count);

// Key pairs (a, b) with a value, each given the next identifier from 0.
// Buckets are indexed by (a XOR b) mod bucket count; the bucket array
// doubles when the entry count reaches four times the bucket count.
class PairIdentifierMap {
public:
    struct Entry {
        std::uint32_t a;
        std::uint32_t b;
        std::uint32_t value;
        std::uint32_t identifier;
        std::uint32_t next;
    };
    // S_OK with the identifier of (a, b), stored with `value` when new. A
    // failed growth still hands out the next identifier and returns the
    // failure.
    HRESULT identifier(std::uint32_t a, std::uint32_t b, std::uint32_t value, std::uint32_t* out);
    // The identifier of (a, b) when present; nothing is added.
    bool find(std::uint32_t a, std::uint32_t b, std::uint32_t* out) const;
    // Rebuilds the buckets (4 when 0); E_OUTOFMEMORY leaves the map as it was.
    HRESULT rehash(std::uint64_t bucketCount);
    const std::vector<Entry>& entries() const { return entries_; }
    std::uint64_t bucketCount() const { return buckets_.size(); }

private:
    std::vector<std::uint32_t> buckets_;
    std::vector<Entry> entries_;
};

// A union-find over elements whose sets each belong to a group; groups form
// a union-find of their own and are joined whenever two of their sets are.
struct ComponentForest {
    struct Element {
        std::uint32_t parent;
        std::uint32_t rank;
        std::uint64_t size;
        std::uint32_t group; // kNoNode: none yet
    };
    struct Group {
        std::uint32_t parent;
        std::uint32_t rank;
        std::uint64_t size;
    };
    std::vector<Element> elements;
    std::vector<Group> groups;
    std::uint64_t setCount = 0;
    std::uint64_t groupCount = 0;
};

// `elements` singleton sets, each of size 1, and `groups` groups of size 0.
HRESULT resetComponentForest(ComponentForest& forest, std::uint32_t elements, std::uint32_t groups);
std::uint32_t componentRoot(ComponentForest& forest, std::uint32_t element);
std::uint32_t groupRoot(ComponentForest& forest, std::uint32_t group);
void unionComponents(ComponentForest& forest, std::uint32_t a, std::uint32_t b);
// The same union with the elements of one forest and the groups of another
// (a forest of elements owned by one caller whose groups are shared).
void unionComponents(ComponentForest& elements, ComponentForest& groups, std::uint32_t a, std::uint32_t b);

// Per vertex (triangle count << 32 | offset of its first entry) into a list
// of triangle indices.
struct VertexFanTable {
    const std::uint64_t* fans = nullptr;
    const std::uint32_t* triangleList = nullptr;
    const Float4* positions = nullptr;
    const MeshTriangle* triangles = nullptr;
};

// The first triangle of the fan whose cross product is at least 1e-12 long:
// its position in the fan and its unit normal (w = 0).
bool firstFanNormal(std::uint32_t vertex, const VertexFanTable& table, std::uint32_t* position, Float4* normal);
// The largest and smallest angle (degrees) between the first normal and the
// normals of the fan's other non-degenerate triangles; false when no other
// triangle has a normal.
bool fanNormalSpread(std::uint32_t vertex, const VertexFanTable& table, float* largest, float* smallest);
// Arc cosine in degrees by the polynomial of Abramowitz and Stegun 4.4.46.
float arcCosDegrees(float cosine);

} // namespace vm
