// ComponentSlots: the component slots of one run, one per camera in use
// when the inputs are loaded, and the list of the free ones. A slot is
// free (state 3), a single camera (1) or a component (2); slot i keeps its
// index i for the life of the run.
//
// Threads: taking and releasing a slot may happen on any thread; the free
// list has its own lock, taken last (no other lock is taken under it). The
// contents of a slot in use are guarded by its stripe, `componentLock`,
// which is taken before the engine's main lock.
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "applications/core/tasks/progress_report.h"
#include "platform/threading.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kStripedLockCount = 32;

// The text of the report when no component slot is free.
inline constexpr char16_t kNoFreeComponentMessage[] = u"Internal error MSS_AC001";

class ComponentSlots {
public:
    ComponentSlots() = default;
    ComponentSlots(const ComponentSlots&) = delete;
    ComponentSlots& operator=(const ComponentSlots&) = delete;
    ~ComponentSlots();

    // Where a missing free slot is reported (not referenced; may be null).
    void setReport(IProgressReportCallback* report) { report_ = report; }

    // Replaces the slots by n fresh free ones, slot 0 first in the free
    // list. E_OUTOFMEMORY leaves the earlier slots as they were.
    HRESULT createComponentSlots(std::uint32_t n);
    // Hands every slot out at once: loading gives camera j slot j.
    void claimEverySlot();
    // Pops a free slot with fresh point lists; E_UNEXPECTED with an
    // internal-error report when none is free.
    HRESULT takeFreeComponent(SfmComponent** out);
    // Marks the slot free and puts it first in the free list.
    void releaseComponent(SfmComponent* slot);

    std::uint32_t count() const { return componentSlotCount_; }
    SfmComponent* data() { return components_; }
    const SfmComponent* data() const { return components_; }
    SfmComponent& operator[](std::uint32_t i) { return components_[i]; }
    const SfmComponent& operator[](std::uint32_t i) const { return components_[i]; }
    // The head of the free list (null when every slot is in use).
    SfmComponent* freeComponents() const { return freeComponents_; }

    // The stripe that guards a component slot.
    CriticalSection& componentLock(std::uint32_t slotIndex) { return stripedLocks_[slotIndex % kStripedLockCount]; }

private:
    SfmComponent* components_ = nullptr;
    std::uint32_t componentSlotCount_ = 0;
    SfmComponent* freeComponents_ = nullptr;
    IProgressReportCallback* report_ = nullptr;
    CriticalSection freeLock_{4000};
    CriticalSection stripedLocks_[kStripedLockCount];
};

} // namespace vm
