// Comparison of UTF-16 texts that may be null, with readable failures.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace vm::testing {

inline std::u16string textOf(const char16_t* text) { return text ? std::u16string(text) : std::u16string(u"<null>"); }

} // namespace vm::testing

#define EXPECT_TEXT(expected, actual) EXPECT_EQ(::vm::testing::textOf(expected), ::vm::testing::textOf(actual))
