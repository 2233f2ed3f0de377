// The program's built-in string resources (16-bit id to text) and its HTML
// page resources (8-bit templates found by name or number). Both are
// compiled into the program from the text files beside this header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vm {

struct StringResource {
    std::uint16_t id;
    const char16_t* text;
};

struct PageResource {
    std::uint16_t number;
    const char* name;
    const unsigned char* bytes;
    std::uint64_t size;
};

// The text of an id, or null. Ids beyond 16 bits are never present.
const char16_t* findStringResource(std::uint32_t id);

// Copies the text of an id into the buffer, cut to capacity - 1
// characters and terminated; returns the number of characters copied, 0
// when the id has no text (the buffer then holds an empty text).
std::uint64_t loadStringResource(std::uint32_t id, char16_t* buffer, std::uint64_t capacity);

// A page by its name (compared exactly) or number; null when absent.
const PageResource* findPageResource(const char* name);
const PageResource* findPageResourceByNumber(std::uint32_t number);

namespace resources {
extern const StringResource kStringResources[];
extern const std::size_t kStringResourceCount;
extern const PageResource kPageResources[];
extern const std::size_t kPageResourceCount;
} // namespace resources

} // namespace vm
