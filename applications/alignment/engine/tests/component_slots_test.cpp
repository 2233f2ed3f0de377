#include "applications/alignment/engine/component_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>
#include <thread>
#include <vector>

namespace vm {
namespace {

// Threads of the growth and repair passes take and give back slots at the
// same time. Each thread repeatedly takes a slot, marks it as its own,
// checks nobody else holds it and gives it back; no slot may be handed to
// two threads at once, and afterwards every slot is free exactly once.
TEST(ComponentSlots, TakingAndReleasingFromManyThreadsNeverSharesASlot)
{
    constexpr std::uint32_t kSlots = 6;
    constexpr int kThreads = 8;
    constexpr int kRounds = 4000;
    ComponentSlots slots;
    ASSERT_EQ(S_OK, slots.createComponentSlots(kSlots));
    std::vector<std::atomic<int>> holder(kSlots);
    for (auto& h : holder)
        h.store(-1);
    std::atomic<int> shared{0};
    std::atomic<int> empty{0};
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kRounds; ++i) {
                SfmComponent* slot = nullptr;
                if (FAILED(slots.takeFreeComponent(&slot))) {
                    empty.fetch_add(1);
                    continue;
                }
                int expected = -1;
                if (!holder[slot->index].compare_exchange_strong(expected, t))
                    shared.fetch_add(1);
                holder[slot->index].store(-1);
                slots.releaseComponent(slot);
            }
        });
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(0, shared.load());
    // More threads than slots: some takes find the list empty, which is
    // refused without corrupting it.
    std::set<SfmComponent*> free;
    for (SfmComponent* s = slots.freeComponents(); s != nullptr && free.size() <= kSlots; s = s->nextFree)
        EXPECT_TRUE(free.insert(s).second);
    EXPECT_EQ(kSlots, free.size());
    for (std::uint32_t i = 0; i < kSlots; ++i)
        EXPECT_EQ(kSlotFree, slots[i].state);
}

// Loading hands every slot out at once: nothing is left to take, and the
// refusal leaves the out pointer null.
TEST(ComponentSlots, ClaimingEverySlotLeavesNoneToTake)
{
    ComponentSlots slots;
    ASSERT_EQ(S_OK, slots.createComponentSlots(3));
    slots.claimEverySlot();
    SfmComponent* slot = reinterpret_cast<SfmComponent*>(&slots);
    EXPECT_EQ(E_UNEXPECTED, slots.takeFreeComponent(&slot));
    EXPECT_EQ(nullptr, slot);
    EXPECT_EQ(E_POINTER, slots.takeFreeComponent(nullptr));
    slots.releaseComponent(&slots[2]);
    ASSERT_EQ(S_OK, slots.takeFreeComponent(&slot));
    EXPECT_EQ(&slots[2], slot);
}

} // namespace
} // namespace vm
