/*
 * Checks the owned lock and the event helpers through what another thread and zero-time waits
 * observe. A lock is initialised, entered, released and deleted in that order, and can then be
 * initialised anew; an event slot is null whenever it holds no event.
 */
#include "applications/core/base/owned_critical_section.h"
#include "applications/core/pools/event_handle.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace vm;

TEST(LocksAndEventsTest, SecondInitialisationFailsAndKeepsTheFirstLock)
{
    OwnedCriticalSection lock;
    ASSERT_EQ(S_OK, initOwnedCriticalSection(lock));
    LockGuard outer(lock);
    EXPECT_EQ(E_UNEXPECTED, initOwnedCriticalSection(lock));
    {
        LockGuard inner(lock); // recursive entry on the same thread
    }
    bool otherEntered = true;
    // The attempt has to come from another thread, since the section is recursive and would let
    // its owner in again. The join comes before the flag is read.
    std::thread([&] {
        otherEntered = lock.get().tryEnter();
        if (otherEntered)
            lock.get().leave();
    }).join();
    EXPECT_FALSE(otherEntered) << "the lock held before the failed re-initialisation is still held";
    // Released by hand, as the section is deleted below while the guard is still in scope.
    releaseLockGuard(outer);
    releaseLockGuard(outer); // a second release leaves nothing twice
    std::thread([&] {
        otherEntered = lock.get().tryEnter();
        if (otherEntered)
            lock.get().leave();
    }).join();
    EXPECT_TRUE(otherEntered);
    deleteOwnedCriticalSection(lock);
    EXPECT_FALSE(lock.isInitialised());
    EXPECT_EQ(S_OK, initOwnedCriticalSection(lock)) << "usable again after deletion";
    deleteOwnedCriticalSection(lock);
}

TEST(LocksAndEventsTest, DeletingANeverInitialisedLockDoesNothing)
{
    OwnedCriticalSection lock;
    deleteOwnedCriticalSection(lock);
    EXPECT_FALSE(lock.isInitialised());
}

TEST(LocksAndEventsTest, EventsStartUnsignalledAndFailedCreationLeavesANullSlot)
{
    EventHandle autoReset = nullptr;
    EventHandle manual = nullptr;
    ASSERT_EQ(S_OK, createAutoResetEvent(&autoReset));
    ASSERT_EQ(S_OK, createManualResetEvent(&manual));
    EXPECT_EQ(WaitResult::Timeout, waitForEvent(autoReset, 0));
    EXPECT_EQ(WaitResult::Timeout, waitForEvent(manual, 0));
    autoReset->set();
    manual->set();
    EXPECT_EQ(WaitResult::Signalled, waitForEvent(autoReset, 0));
    // The first successful wait reset this event; the manual one below stays signalled through
    // both waits.
    EXPECT_EQ(WaitResult::Timeout, waitForEvent(autoReset, 0));
    EXPECT_EQ(WaitResult::Signalled, waitForEvent(manual, 0));
    EXPECT_EQ(WaitResult::Signalled, waitForEvent(manual, 0));
    closeHandleIfSet(autoReset);
    closeHandleIfSet(manual);
    EXPECT_EQ(nullptr, autoReset);
    closeHandleIfSet(autoReset); // already closed: nothing happens

    // Starts non-null, so the null check below proves that the failed creation wrote the slot.
    EventHandle failed = reinterpret_cast<EventHandle>(1);
    vm::testing::failEventCreationAfter(0);
    const HRESULT hr = createManualResetEvent(&failed);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_NE(HRESULT_FROM_WIN32(0), hr);
    EXPECT_EQ(nullptr, failed);
    closeHandleIfSet(failed);
    EXPECT_EQ(E_POINTER, createAutoResetEvent(nullptr));
}

} // namespace
