/*
 * Keeps the free component slots as a stack linked through the slot array itself: creation builds
 * it, taking pops the head and releasing pushes, so the slot released last is handed out next. One
 * lock guards the head; taking and releasing write a slot's other contents outside it, while the
 * slot is off the list.
 */
#include "applications/alignment/engine/component_slots.h"

#include "applications/core/base/memory.h"

#include <cstring>
#include <mutex>

namespace vm {
namespace {

// An empty list is a sentinel linked to its own address, so the slot must not be moved afterwards.
void resetPointList(SfmPoint& sentinel)
{
    sentinel.next = &sentinel;
    sentinel.previous = &sentinel;
}

void initialiseSlot(SfmComponent& slot, std::uint32_t index)
{
    std::memset(static_cast<void*>(&slot), 0, sizeof slot);
    resetPointList(slot.listSentinel);
    resetPointList(slot.pointSentinel);
    slot.cameraCountInComponent = 1;
    slot.state = kSlotFree;
    slot.minusOne = -1;
    slot.one = 1;
    slot.rotation[0] = slot.rotation[4] = slot.rotation[8] = 1.0;
    slot.scale = 1.0;
    slot.outputModelCode = 1;
    slot.index = index;
}

} // namespace

ComponentSlots::~ComponentSlots() { freeBlock(components_); }

HRESULT ComponentSlots::createComponentSlots(std::uint32_t n)
{
    const std::size_t bytes = saturatingBytes(n, sizeof(SfmComponent));
    auto* slots = static_cast<SfmComponent*>(allocateBlock(bytes));
    if (!slots && n)
        return E_OUTOFMEMORY;
    std::lock_guard<CriticalSection> guard(freeLock_);
    freeBlock(components_);
    components_ = slots;
    componentSlotCount_ = n;
    freeComponents_ = nullptr;
    // Pushing from the highest index down puts slot 0 on top: n = 3 pushes 2, 1, 0 and the list
    // reads 0, 1, 2.
    for (std::uint32_t i = n; i-- > 0;) {
        initialiseSlot(components_[i], i);
        components_[i].nextFree = freeComponents_;
        freeComponents_ = &components_[i];
    }
    return S_OK;
}

void ComponentSlots::claimEverySlot()
{
    std::lock_guard<CriticalSection> guard(freeLock_);
    freeComponents_ = nullptr;
}

HRESULT ComponentSlots::takeFreeComponent(SfmComponent** out)
{
    if (!out)
        return E_POINTER;
    SfmComponent* slot = nullptr;
    {
        std::lock_guard<CriticalSection> guard(freeLock_);
        slot = freeComponents_;
        if (slot)
            freeComponents_ = slot->nextFree;
    }
    if (!slot) {
        *out = nullptr;
        if (report_)
            (void)report_->ReportError(E_UNEXPECTED, textArgument(kNoFreeComponentMessage), nullptr);
        return E_UNEXPECTED;
    }
    slot->nextFree = nullptr;
    // Only these fields are renewed: state stays kSlotFree, and scale, rotation and flags keep
    // their last values.
    resetPointList(slot->pointSentinel);
    resetPointList(slot->listSentinel);
    slot->minusOne = -1;
    slot->counters[0] = slot->counters[1] = slot->counters[2] = 0;
    *out = slot;
    return S_OK;
}

void ComponentSlots::releaseComponent(SfmComponent* slot)
{
    slot->state = kSlotFree;
    slot->working[0] = slot->working[1] = slot->working[2] = 0;
    // The writes above come first because another thread may pop the slot once it is listed.
    std::lock_guard<CriticalSection> guard(freeLock_);
    slot->nextFree = freeComponents_;
    freeComponents_ = slot;
}

} // namespace vm
