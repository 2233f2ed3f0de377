#include "applications/core/base/owned_critical_section.h"

namespace vm {

HRESULT initOwnedCriticalSection(OwnedCriticalSection& lock)
{
    if (lock.section.has_value())
        return E_UNEXPECTED;
    lock.section.emplace(kLockSpinCount);
    return S_OK;
}

void deleteOwnedCriticalSection(OwnedCriticalSection& lock) { lock.section.reset(); }

} // namespace vm
