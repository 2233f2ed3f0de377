// The text of a held string as the input readers' tests compare it: the
// whole held length, and empty for an empty holder.
#pragma once

#include "applications/core/base/string_object.h"

#include <cstdint>
#include <string>

namespace vm::testing {

inline std::u16string textOf(const StringHolder& s)
{
    if (!s)
        return u"";
    const char16_t* chars = nullptr;
    std::uint64_t count = 0;
    s->GetBuffer(&chars, &count);
    return std::u16string(chars, std::size_t(s->GetLength()));
}

} // namespace vm::testing
