// The boundary between the standard library's containers and strings,
// which throw std::bad_alloc when memory runs out, and the operations that
// answer result codes, which must not let an exception out: an escaping
// exception would end the process.
#pragma once

#include "platform/hresult.h"

#include <new>

namespace vm {

// Runs `body`, which answers an HRESULT, and answers E_OUTOFMEMORY in its
// place when a standard container or string in it runs out of memory. What
// `body` changed before the failure stays changed: bodies make their
// allocations before they change shared state.
template <class Body>
HRESULT answerOutOfMemory(Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

} // namespace vm
