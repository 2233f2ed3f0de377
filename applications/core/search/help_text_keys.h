// Case-insensitive keys of the help search: the name hash taken over the
// upper-cased units (only a-z are raised), and the hash-table key policy of
// the tables keyed by such names (element names, class words, trigrams).
#pragma once

#include "applications/core/base/string_object.h"

#include <cstdint>

namespace vm {

inline char16_t upperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 0x20) : c; }

// The keyed containers' shift-and-add hash over the upper-cased units.
std::uint32_t hashUpperText(const char16_t* text);
// Equal texts when a-z and A-Z are taken alike; a null text equals only
// null.
bool equalTextNoCase(const char16_t* a, const char16_t* b);

// Keys held as string objects, looked up by text without regard to case.
struct NoCaseStringKey {
    using Key = StringHolder;
    using Lookup = const char16_t*;
    static std::uint32_t hash(Lookup text) { return hashUpperText(text); }
    static std::uint32_t storedHash(const Key& key) { return hashUpperText(stringText(key)); }
    static bool equals(const Key& stored, Lookup text) { return equalTextNoCase(stringText(stored), text); }
};

} // namespace vm
