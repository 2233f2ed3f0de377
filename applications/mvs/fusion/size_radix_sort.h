// sortBySize: a stable radix sort of a singly linked list by a 32-bit size
// word taken as an unsigned integer, in three passes over bits 0-10, 11-21
// and 22-31 with 2048 bucket lists each. For non-negative float sizes the
// bits order like the values, so the list comes out ascending.
#pragma once

#include <cstdint>
#include <cstring>

namespace vm {

// nextOf(node) names the node's link (a Node*&); sizeBitsOf(node) gives its
// size word. Returns the new head; the last node's link is null.
template <class Node, class NextOf, class SizeBitsOf>
Node* sortBySize(Node* head, NextOf nextOf, SizeBitsOf sizeBitsOf)
{
    constexpr int kBuckets = 2048;
    constexpr int kShifts[3] = {0, 11, 22};
    Node* heads[kBuckets];
    Node* tails[kBuckets];
    for (int shift : kShifts) {
        std::memset(heads, 0, sizeof heads);
        std::memset(tails, 0, sizeof tails);
        for (Node* node = head; node;) {
            Node* following = nextOf(node);
            const std::uint32_t b = (std::uint32_t(sizeBitsOf(node)) >> shift) & (kBuckets - 1);
            nextOf(node) = nullptr;
            if (tails[b])
                nextOf(tails[b]) = node;
            else
                heads[b] = node;
            tails[b] = node;
            node = following;
        }
        head = nullptr;
        Node* tail = nullptr;
        for (int b = 0; b < kBuckets; ++b) {
            if (!heads[b])
                continue;
            if (tail)
                nextOf(tail) = heads[b];
            else
                head = heads[b];
            tail = tails[b];
        }
    }
    return head;
}

// The size word of a float size: its bits.
inline std::uint32_t sizeBitsOf(float size)
{
    std::uint32_t bits;
    std::memcpy(&bits, &size, sizeof bits);
    return bits;
}

} // namespace vm
