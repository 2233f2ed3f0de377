/*
 * Finds built-in texts by binary search in a table sorted by id, and built-in pages by a linear
 * scan over name or number. The copying loader goes through the same search, and an absent entry
 * gives null instead of an error.
 */
#include "applications/core/resources/string_resources.h"

#include <cstring>

namespace vm {

const char16_t* findStringResource(std::uint32_t id)
{
    if (id > 0xFFFF)
        return nullptr;
    std::size_t low = 0;
    // The range is half-open, so mid stays below the count and an empty table skips the loop.
    std::size_t high = resources::kStringResourceCount;
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        const std::uint16_t at = resources::kStringResources[mid].id;
        if (at == id)
            return resources::kStringResources[mid].text;
        if (at < id)
            low = mid + 1;
        else
            high = mid;
    }
    return nullptr;
}

std::uint64_t loadStringResource(std::uint32_t id, char16_t* buffer, std::uint64_t capacity)
{
    if (!buffer || capacity == 0)
        return 0;
    const char16_t* text = findStringResource(id);
    std::uint64_t n = 0;
    if (text)
        for (; n + 1 < capacity && text[n]; ++n)
            buffer[n] = text[n];
    // The loop stops with n at most capacity - 1, so the terminator fits: capacity 5 puts it at
    // index 4 at the latest.
    buffer[n] = 0;
    return n;
}

const PageResource* findPageResource(const char* name)
{
    if (!name)
        return nullptr;
    for (std::size_t i = 0; i < resources::kPageResourceCount; ++i)
        if (std::strcmp(resources::kPageResources[i].name, name) == 0)
            return &resources::kPageResources[i];
    return nullptr;
}

const PageResource* findPageResourceByNumber(std::uint32_t number)
{
    for (std::size_t i = 0; i < resources::kPageResourceCount; ++i)
        if (resources::kPageResources[i].number == number)
            return &resources::kPageResources[i];
    return nullptr;
}

} // namespace vm
