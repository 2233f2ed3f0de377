#include "applications/mesh/seams/key_space_allocator.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

TEST(KeySpaceAllocatorTest, HandsOutSpacesNoPartUses)
{
    KeySpaceAllocator allocator;
    ASSERT_EQ(S_OK, initKeySpaceAllocator(allocator));
    EXPECT_EQ(E_UNEXPECTED, initKeySpaceAllocator(allocator));
    // Consecutive keys of one space, a space met again later, and an index
    // above 2^31 that counts as negative.
    const std::vector<VertexKey> keys = {{101, 4, 0}, {101, 9, 0}, {101, 2, 0}, {7, 3, 0},
                                         {101, 12, 0}, {7, 0x80000001u, 0}, {201, 0, 0}};
    ASSERT_EQ(S_OK, recordKeySpaceMaxima(allocator, keys.size(), keys.data()));
    EXPECT_EQ(12, allocator.largest.at(101));
    EXPECT_EQ(3, allocator.largest.at(7));
    std::uint32_t space = 0;
    // 101 and 201 are in use.
    ASSERT_EQ(S_OK, allocateUniqueId(allocator, &space));
    EXPECT_EQ(301u, space);
    ASSERT_EQ(S_OK, allocateUniqueId(allocator, &space));
    EXPECT_EQ(302u, space);
    EXPECT_EQ(0, allocator.largest.at(302));
    EXPECT_EQ(E_POINTER, allocateUniqueId(allocator, nullptr));

    KeySpaceAllocator fresh;
    ASSERT_EQ(S_OK, initKeySpaceAllocator(fresh));
    ASSERT_EQ(S_OK, allocateUniqueId(fresh, &space));
    EXPECT_EQ(101u, space);
}

} // namespace
} // namespace vm
