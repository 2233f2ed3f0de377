// KeySpaceAllocator: hands out vertex key spaces that no part of a model
// uses yet. A collection run first records, for every part, the largest
// index met in each key space of its owned and shared vertices; each new
// space is then taken from a counter that starts at 100 and skips, in
// steps of 100, every space already met.
//
// Part jobs call it from worker threads: both operations take its lock.
#pragma once

#include "applications/mesh/structures/mesh_description.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace vm {

struct KeySpaceAllocator {
    // Key space -> the largest index met in it (compared signed).
    std::unordered_map<std::uint32_t, std::int32_t> largest;
    std::uint32_t counter = 0;
    std::mutex lock;
    bool lockReady = false;
};

// counter := 100. E_UNEXPECTED when already initialised.
HRESULT initKeySpaceAllocator(KeySpaceAllocator& allocator);
// Raises each key's space to at least its index; E_OUTOFMEMORY ends the
// call (what was recorded stays).
HRESULT recordKeySpaceMaxima(KeySpaceAllocator& allocator, std::uint64_t count, const VertexKey* keys);
// The next space past the counter, in steps of 100 past every space in
// use; it is recorded as used. E_UNEXPECTED after a million steps.
HRESULT allocateUniqueId(KeySpaceAllocator& allocator, std::uint32_t* space);

} // namespace vm
