/*
 * Counts open initialisations and remembers the apartment kind separately for each thread. Nested
 * calls must ask for the same kind; once the count is back at zero, the next call may choose
 * either.
 */
#include "applications/imaging/codecs/com_scope.h"

namespace {
thread_local std::uint32_t tInitialisations = 0;
thread_local std::uint32_t tApartment = 0;
} // namespace

HRESULT CoInitializeEx(void* reserved, std::uint32_t flags)
{
    if (reserved)
        return E_INVALIDARG;
    const std::uint32_t apartment = flags & COINIT_APARTMENTTHREADED;
    if (tInitialisations > 0) {
        if (apartment != tApartment)
            return RPC_E_CHANGED_MODE;
        ++tInitialisations;
        return S_FALSE;
    }
    tApartment = apartment;
    tInitialisations = 1;
    return S_OK;
}

void CoUninitialize()
{
    if (tInitialisations > 0)
        --tInitialisations;
}
