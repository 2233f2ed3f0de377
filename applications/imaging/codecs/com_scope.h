// The apartment calls that bracket imaging work. There is no COM runtime
// here; the calls keep the platform's per-thread bookkeeping so that code
// written against it balances the same way: the first initialisation of a
// thread answers S_OK, nested ones S_FALSE, a request for the other
// apartment kind RPC_E_CHANGED_MODE (not to be balanced), and each
// successful one is ended by one CoUninitialize.
#pragma once

#include "platform/hresult.h"

#include <cstdint>

inline constexpr std::uint32_t COINIT_MULTITHREADED = 0x0;
inline constexpr std::uint32_t COINIT_APARTMENTTHREADED = 0x2;
inline constexpr HRESULT RPC_E_CHANGED_MODE = makeHresult(0x80010106u);

HRESULT CoInitializeEx(void* reserved, std::uint32_t flags);
void CoUninitialize();
