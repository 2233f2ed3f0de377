/*
 * Exercises the element buffer's lock protocol: lock sizes the storage and hands out its address,
 * unlock releases it, and getInfo and setCount read or change what the last lock left behind. Each
 * test builds its own buffer through makeBuffer and runs as one sequence, so later expectations
 * depend on the locks and unlocks before them. The last test drives the same protocol from several
 * threads, with a barrier separating the rounds.
 */
#include "applications/render/scene/element_buffer.h"

#include "applications/core/base/memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <thread>
#include <vector>

namespace vm {
namespace {

Holder<IElementBuffer> makeBuffer(std::uint32_t format)
{
    Holder<IElementBuffer> buffer;
    EXPECT_EQ(createPixelBuffer(buffer.put(), format), S_OK);
    return buffer;
}

TEST(ElementBufferTest, NewBufferIsEmptyWithItsFormat)
{
    Holder<IElementBuffer> buffer = makeBuffer(ElementFormat::TriangleIndices);
    EXPECT_EQ(buffer->getFormat(), 9u);
    // Non-zero start values, and a non-null data pointer, show that getInfo writes all three
    // outputs even for an empty buffer.
    std::uint32_t count = 7, size = 7;
    void* data = &count;
    ASSERT_EQ(buffer->getInfo(&count, &size, &data), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(buffer->getInfo(nullptr, &size, &data), E_POINTER);
    EXPECT_EQ(buffer->getInfo(&count, nullptr, &data), E_POINTER);
    EXPECT_EQ(buffer->getInfo(&count, &size, nullptr), E_POINTER);
    EXPECT_EQ(createPixelBuffer(nullptr, 0), E_POINTER);
}

TEST(ElementBufferTest, SecondLockFailsAndLeavesTheFirstValid)
{
    Holder<IElementBuffer> buffer = makeBuffer(ElementFormat::Vertices);
    void* first = nullptr;
    ASSERT_EQ(buffer->lock(4, 16, &first), S_OK);
    // Four elements of 16 bytes are 64 bytes, so byte 63, read back after the refused lock, is the
    // last one.
    std::memset(first, 0x5A, 64);
    void* second = nullptr;
    EXPECT_EQ(buffer->lock(100, 16, &second), E_FAIL);
    EXPECT_EQ(second, nullptr);
    std::uint32_t count = 0, size = 0;
    void* data = nullptr;
    ASSERT_EQ(buffer->getInfo(&count, &size, &data), S_OK);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(data, first);
    EXPECT_EQ(static_cast<unsigned char*>(data)[63], 0x5A);
    // The refused lock was not counted: one unlock frees the buffer.
    EXPECT_EQ(buffer->unlock(), S_OK);
    EXPECT_EQ(buffer->lock(2, 16, &second), S_OK);
    EXPECT_EQ(buffer->unlock(), S_OK);
    // A surplus unlock reports S_FALSE and must not unbalance the state: the next lock still
    // succeeds.
    EXPECT_EQ(buffer->unlock(), S_FALSE);
    EXPECT_EQ(buffer->lock(2, 16, &second), S_OK);
}

TEST(ElementBufferTest, SetCountStaysWithinTheStorage)
{
    Holder<IElementBuffer> buffer = makeBuffer(ElementFormat::Vertices);
    void* data = nullptr;
    ASSERT_EQ(buffer->lock(10, 16, &data), S_OK);
    for (int i = 0; i < 160; ++i)
        static_cast<unsigned char*>(data)[i] = static_cast<unsigned char>(i);
    ASSERT_EQ(buffer->unlock(), S_OK);
    EXPECT_EQ(buffer->setCount(5), S_OK);
    // The limit is the storage of 10 elements, not the current count: 11 is refused here, while 10
    // is accepted below although the count is then 5.
    EXPECT_EQ(buffer->setCount(11), E_FAIL);
    std::uint32_t count = 0, size = 0;
    void* after = nullptr;
    ASSERT_EQ(buffer->getInfo(&count, &size, &after), S_OK);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(after, data);
    EXPECT_EQ(static_cast<unsigned char*>(after)[79], 79);
    EXPECT_EQ(buffer->setCount(10), S_OK);
    // A smaller lock keeps the storage; a larger one replaces it.
    ASSERT_EQ(buffer->lock(3, 16, &after), S_OK);
    EXPECT_EQ(after, data);
    ASSERT_EQ(buffer->unlock(), S_OK);
    ASSERT_EQ(buffer->lock(100, 16, &after), S_OK);
    ASSERT_EQ(buffer->unlock(), S_OK);
    EXPECT_EQ(buffer->setCount(100), S_OK);
}

TEST(ElementBufferTest, SizesBeyondMemoryAreRefusedAndUnlock)
{
    Holder<IElementBuffer> buffer = makeBuffer(ElementFormat::Vertices);
    void* data = nullptr;
    // The product wraps to 1 in 32 bits.
    EXPECT_EQ(buffer->lock(0xFFFFFFFFu, 0xFFFFFFFFu, &data), E_OUTOFMEMORY);
    EXPECT_EQ(data, nullptr);
    {
        // No allocation succeeds inside this block. The lock after it must work, so a lock that
        // fails for memory may not leave the buffer locked.
        vm::testing::FailAllocations fail(0);
        EXPECT_EQ(buffer->lock(4, 4, &data), E_OUTOFMEMORY);
    }
    ASSERT_EQ(buffer->lock(4, 4, &data), S_OK);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(buffer->setCount(0xFFFFFFFFu), E_FAIL);
    EXPECT_EQ(buffer->lock(1, 1, nullptr), E_POINTER);
    EXPECT_EQ(buffer->unlock(), S_OK);
}

TEST(ElementBufferTest, RacingProducersNeverShareTheBuffer)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    Holder<IElementBuffer> buffer = makeBuffer(ElementFormat::Values);
    std::atomic<int> winners{0};
    std::atomic<int> overlaps{0};
    // The completion step runs on one thread after all have arrived and before any is released, so
    // it can reset the state without a race. Both no winner and more than one count as an error.
    std::barrier start(kThreads, [&]() noexcept {
        // Between rounds, with every producer waiting: the winner of the
        // round left the buffer locked; free it for the next round.
        if (winners.exchange(0) != 1)
            overlaps.fetch_add(1);
        (void)buffer->unlock();
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&]() {
            for (int round = 0; round < kRounds; ++round) {
                void* data = nullptr;
                // Each thread tries once a round and the winner does not unlock, so a second
                // success in the round can only mean a shared buffer.
                if (buffer->lock(1, 4, &data) == S_OK)
                    winners.fetch_add(1);
                start.arrive_and_wait();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    // The last completion step has already unlocked the buffer, so nothing may be left to free.
    EXPECT_EQ(buffer->unlock(), S_FALSE);
}

} // namespace
} // namespace vm
