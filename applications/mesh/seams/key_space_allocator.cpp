/*
 * Keeps, under one lock, the largest index met in each key space and hands out space numbers that
 * are absent from that map. Recording has to be finished before the first allocation, otherwise a
 * number still to be met in a part could be given away.
 */
#include "applications/mesh/seams/key_space_allocator.h"

#include "applications/core/base/out_of_memory.h"

#include <new>

namespace vm {

HRESULT initKeySpaceAllocator(KeySpaceAllocator& allocator)
{
    std::lock_guard guard(allocator.lock);
    if (allocator.lockReady)
        return E_UNEXPECTED;
    allocator.lockReady = true;
    allocator.counter = 100;
    return S_OK;
}

HRESULT recordKeySpaceMaxima(KeySpaceAllocator& allocator, std::uint64_t count, const VertexKey* keys)
{
    if (count && !keys)
        return E_POINTER;
    std::lock_guard guard(allocator.lock);
    return answerOutOfMemory([&] {
        std::int32_t* entry = nullptr;
        std::uint32_t space = 0;
        for (std::uint64_t k = 0; k < count; ++k) {
            const auto index = static_cast<std::int32_t>(keys[k].index);
            // A run of keys in one space looks the map up once. The cached pointer survives later
            // insertions, because a rehash of an unordered_map does not move its elements.
            if (!entry || keys[k].space != space) {
                space = keys[k].space;
                auto [it, added] = allocator.largest.try_emplace(space, index);
                entry = &it->second;
                if (added)
                    continue;
            }
            if (index > *entry)
                *entry = index;
        }
        return S_OK;
    });
}

HRESULT allocateUniqueId(KeySpaceAllocator& allocator, std::uint32_t* space)
{
    if (!space)
        return E_POINTER;
    std::lock_guard guard(allocator.lock);
    // The first candidate after initialisation is 101; if 101 and 201 are in use, the result is
    // 301.
    ++allocator.counter;
    std::uint32_t steps = 0;
    while (allocator.largest.count(allocator.counter)) {
        if (++steps > 1000000)
            return E_UNEXPECTED;
        allocator.counter += 100;
    }
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        allocator.largest.emplace(allocator.counter, 0);
        return S_OK;
    }));
    *space = allocator.counter;
    return S_OK;
}

} // namespace vm
