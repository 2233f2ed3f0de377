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

// As above, and runs `undo` (which must not throw) before answering
// E_OUTOFMEMORY, for bodies that fill an output in place and must not leave
// it half filled, or that hold a lock the failure path has to give back.
template <class Body, class Undo>
HRESULT answerOutOfMemory(Body&& body, Undo&& undo) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        undo();
        return E_OUTOFMEMORY;
    }
}

// Runs `body` and answers `failed` in its place when memory runs out, for
// the questions that answer a flag, a count or a pointer rather than a
// result code.
template <class T, class Body>
T answerOnOutOfMemory(T failed, Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return failed;
    }
}

} // namespace vm
