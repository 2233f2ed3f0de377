// Query paths and reader locations, shared by the directory readers and the
// XMP reader.
#pragma once

#include <cstddef>

namespace vm::imaging {

// The first step of a query path "/step/rest": its start, its length in
// `length` (up to the next "/" or the end). Null for a path that does not
// start with "/".
inline const char16_t* firstQueryStep(const char16_t* name, std::size_t* length)
{
    if (name[0] != u'/')
        return nullptr;
    const char16_t* step = name + 1;
    std::size_t n = 0;
    while (step[n] && step[n] != u'/')
        ++n;
    *length = n;
    return step;
}

// A child reader's location: the parent's, "/" and `length` characters of
// the step, cut to `capacity` characters including the terminator. The top
// reader's lone "/" is not doubled. A parent already at the capacity stays
// cut there rather than running past the end.
template <class Char>
void childLocation(const char16_t* parent, const Char* step, std::size_t length, char16_t* location,
                   std::size_t capacity)
{
    std::size_t at = 0;
    while (parent[at] && at + 1 < capacity) {
        location[at] = parent[at];
        ++at;
    }
    if (at == 1)
        at = 0;
    if (at + 1 < capacity)
        location[at++] = u'/';
    for (std::size_t i = 0; i < length && at + 1 < capacity; ++i)
        location[at++] = char16_t(step[i]);
    location[at] = 0;
}

} // namespace vm::imaging
