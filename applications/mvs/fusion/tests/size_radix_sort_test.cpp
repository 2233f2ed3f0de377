/*
 * Sorts linked lists of nodes by the bit pattern of their float size and checks the order, the
 * stability for equal sizes and the place of negative sizes. sortList chains a vector's nodes in
 * index order, sorts them and collects the pointers from the returned head; these point into the
 * vector, which must outlive them.
 */
#include "applications/mvs/fusion/size_radix_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace vm {
namespace {

struct Node {
    float size;
    int order;
    Node* next;
};

std::vector<Node*> sortList(std::vector<Node>& nodes)
{
    for (std::size_t i = 0; i < nodes.size(); ++i)
        nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
    // The link accessor returns a reference, which lets the sort rewrite the links in place.
    Node* head = sortBySize(
        nodes.empty() ? nullptr : &nodes[0], [](Node* n) -> Node*& { return n->next; },
        [](const Node* n) { return sizeBitsOf(n->size); });
    std::vector<Node*> out;
    for (Node* n = head; n; n = n->next)
        out.push_back(n);
    return out;
}

TEST(SortBySize, SortsAscendingAndKeepsTheOrderOfEqualSizes)
{
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> pick(0, 40);
    std::vector<Node> nodes(5000);
    for (int i = 0; i < 5000; ++i) {
        // 5000 nodes share 41 draws, so equal sizes are certain and stability is really tested.
        const int k = pick(rng);
        // Sizes that differ in the low, the middle and the high bit groups.
        const float size = k < 10 ? 1.0f + float(k) * 1e-7f : k < 20 ? float(k) * 0.01f : float(k) * 1e6f;
        nodes[i] = {k == 40 ? 0.0f : size, i, nullptr};
    }
    const std::vector<Node*> sorted = sortList(nodes);
    ASSERT_EQ(sorted.size(), nodes.size());
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        ASSERT_LE(sorted[i - 1]->size, sorted[i]->size) << i;
        if (sorted[i - 1]->size == sorted[i]->size) {
            ASSERT_LT(sorted[i - 1]->order, sorted[i]->order) << i;
        }
    }
}

TEST(SortBySize, OrdersTheSizeWordAsUnsigned)
{
    // As words these are 0xBF800000, 0x40000000 and 0x3F000000, which gives the order 0.5, 2, -1.
    std::vector<Node> nodes = {{-1.0f, 0, nullptr}, {2.0f, 1, nullptr}, {0.5f, 2, nullptr}};
    const std::vector<Node*> sorted = sortList(nodes);
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0]->order, 2);
    EXPECT_EQ(sorted[1]->order, 1);
    EXPECT_EQ(sorted[2]->order, 0); // the sign bit makes it the largest word
    std::vector<Node> none;
    EXPECT_TRUE(sortList(none).empty());
}

} // namespace
} // namespace vm
