/*
 * Exercises slot allocation, growth by chunks, removal by type mask and failed allocation in a
 * ResidualArray. Each test takes raw slots from the array, places Tagged records in them where it
 * needs contents, and reads them back by index. A Tagged record's kind decides which mask removes
 * it, while its id shows where the record ended up.
 */
#include "applications/bundle/priors/residual_array.h"

#include "applications/core/base/memory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vm {
namespace {

struct Tagged {
    const ResidualBlockOps* ops;
    std::uint32_t kind;
    std::uint32_t id;
};

const ResidualBlockOps kTaggedOps = {
    [](void*, LinearizationContext*) {},
    [](const void* self, const AdjustedCamera*) { return double(static_cast<const Tagged*>(self)->id); },
    [](void*, BlockAccessor*, LinearizationContext*, double*) { return S_OK; },
    [](void*, std::uint32_t) {},
    [](const void*, std::uint32_t*) { return 0u; },
    [](const void* self, std::uint32_t* words) {
        // The removal masks are matched against this word. The kinds are single bits, so mask 16
        // meets kind 16 and neither 2 nor 64.
        words[0] = static_cast<const Tagged*>(self)->kind;
        words[1] = 0;
        return 2u;
    },
};

std::uint32_t idAt(const ResidualArray& a, std::uint64_t i) { return static_cast<const Tagged*>(a.record(i))->id; }

TEST(ResidualArray, FreshSlotsHoldTheEmptyResidual)
{
    ResidualArray a;
    void* first = nullptr;
    // One slot more than a chunk of 32, so the last pass has to grow a store that already holds
    // live slots.
    for (int i = 0; i < 33; ++i) {
        void* slot = nullptr;
        ASSERT_EQ(a.allocateResidualBlock(&slot), S_OK);
        if (i == 0)
            first = slot;
        EXPECT_EQ(residualOps(slot), &kEmptyResidualOps);
    }
    EXPECT_EQ(a.count(), 33u);
    EXPECT_EQ(a.capacity(), 64u); // the 33rd grew the store by one chunk
    EXPECT_EQ(a.record(0), first); // chunks never move
    // Index 40 lies past count() but inside the capacity, so a new chunk has to be filled with
    // empty residuals as a whole, not slot by slot on allocation.
    const ResidualBlockOps* empty = a.ops(40);
    double cost = -1.0;
    EXPECT_EQ(empty->evaluateCost(a.record(40), nullptr), 0.0);
    EXPECT_EQ(empty->linearize(a.record(40), nullptr, nullptr, &cost), S_OK);
    EXPECT_EQ(cost, -1.0); // not even the cost is written
    std::uint32_t ids[4];
    EXPECT_EQ(empty->getBlockIds(a.record(40), ids), 0u);
    EXPECT_EQ(nextInBlock(a.slot(40)), kNoResidual);
    static_assert(isResidualRecord<Tagged>() && isResidualRecord<EmptyResidual>());
}

TEST(ResidualArray, RemovalByMaskMovesTheLastSlotsIntoHoles)
{
    ResidualArray a;
    const std::uint32_t kinds[] = {2, 16, 2, 64, 16};
    for (std::uint32_t i = 0; i < 5; ++i) {
        void* slot = nullptr;
        ASSERT_EQ(a.allocateResidualBlock(&slot), S_OK);
        placeResidual(slot, Tagged{&kTaggedOps, kinds[i], i});
    }
    a.removeResiduals(0x100); // meets nothing: all kept in order
    ASSERT_EQ(a.count(), 5u);
    for (std::uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(idAt(a, i), i);
    // The last record matches as well, so it must be dropped and not used to fill the hole.
    a.removeResiduals(16); // ids 1 and 4 go; 3 moves into the hole at 1
    ASSERT_EQ(a.count(), 3u);
    EXPECT_EQ(idAt(a, 0), 0u);
    EXPECT_EQ(idAt(a, 1), 3u);
    EXPECT_EQ(idAt(a, 2), 2u);
    // A slot handed out again keeps its old contents until rebuilt.
    void* slot = nullptr;
    ASSERT_EQ(a.allocateResidualBlock(&slot), S_OK);
    EXPECT_EQ(residualOps(slot), &kTaggedOps);
    // The reused slot still holds a Tagged record and so meets the mask too. The second call
    // covers removal from an empty array.
    a.removeResiduals(0xFFFFFFFFu);
    EXPECT_EQ(a.count(), 0u);
    a.removeResiduals(0xFFFFFFFFu);
    EXPECT_EQ(a.count(), 0u);
}

TEST(ResidualArray, FailedGrowthLeavesTheStoreAndANullSlot)
{
    ResidualArray a;
    // Starts non-null so that the null check below proves the failed call wrote the slot.
    void* slot = reinterpret_cast<void*>(1);
    {
        vm::testing::FailAllocations fail(0);
        EXPECT_EQ(a.allocateResidualBlock(&slot), E_OUTOFMEMORY);
    }
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(a.count(), 0u);
    EXPECT_EQ(a.capacity(), 0u);
    EXPECT_EQ(a.allocateResidualBlock(nullptr), E_POINTER);
}

} // namespace
} // namespace vm
