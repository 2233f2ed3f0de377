// The lock every object of the system owns: a recursive critical section
// with a flag that says whether it has been set up, so that an object's
// teardown can always delete it, also after a failed or missing
// initialisation, and a second initialisation is caught instead of
// silently replacing a lock another thread may hold.
#pragma once

#include "platform/hresult.h"
#include "platform/threading.h"

#include <cstdint>
#include <optional>

namespace vm {

// Every lock of the system asks for this spin count (the platform layer
// accepts and ignores it).
inline constexpr std::uint32_t kLockSpinCount = 4000;

struct OwnedCriticalSection {
    std::optional<CriticalSection> section;

    bool isInitialised() const { return section.has_value(); }
    // Only valid once initialised.
    CriticalSection& get() { return *section; }
};

// E_UNEXPECTED when already initialised (the first one stays usable).
HRESULT initOwnedCriticalSection(OwnedCriticalSection& lock);
// Does nothing for a lock that was never initialised.
void deleteOwnedCriticalSection(OwnedCriticalSection& lock);

// Holds a critical section for a scope; `releaseLockGuard` leaves it early
// (once), the destructor leaves it if still held.
class LockGuard {
public:
    explicit LockGuard(CriticalSection& section) : section_(&section) { section_->enter(); }
    explicit LockGuard(OwnedCriticalSection& lock) : LockGuard(lock.get()) {}
    ~LockGuard() { release(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

    void release()
    {
        if (section_) {
            CriticalSection* section = section_;
            section_ = nullptr;
            section->leave();
        }
    }

private:
    CriticalSection* section_;
};

inline void releaseLockGuard(LockGuard& guard) { guard.release(); }

} // namespace vm
