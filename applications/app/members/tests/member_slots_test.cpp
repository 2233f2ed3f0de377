/*
 * Exercises two small value holders directly: a flag whose exchange answers the previous value,
 * and a text slot that owns a copy of what it is given.
 */
#include "applications/app/members/member_slots.h"
#include "applications/core/base/memory.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

TEST(MemberSlots, ExchangeFlagAnswersTheValueBefore)
{
    ExchangeFlag flag;
    EXPECT_EQ(flag.exchange(1), 0u);
    EXPECT_EQ(flag.exchange(0), 1u);
    // Only the low byte is kept.
    EXPECT_EQ(flag.exchange(0x1FF), 0u);
    EXPECT_EQ(flag.value(), 0xFFu);
    // 0x100 has a zero low byte, so it stores 0, while the answer is still the 0xFF kept from
    // 0x1FF.
    EXPECT_EQ(flag.exchange(0x100), 0xFFu);
    EXPECT_EQ(flag.value(), 0u);
}

TEST(MemberSlots, EntityTextIsACopyAndNullClearsIt)
{
    EntityText text;
    EXPECT_EQ(text.text(), nullptr);
    EXPECT_EQ(text.setText(nullptr), S_OK);
    EXPECT_EQ(text.text(), nullptr);

    char16_t source[] = u"map";
    ASSERT_EQ(text.setText(source), S_OK);
    source[0] = u'x';
    EXPECT_EQ(std::u16string(text.text()), u"map");
    ASSERT_EQ(text.setText(u""), S_OK);
    ASSERT_NE(text.text(), nullptr);
    EXPECT_EQ(std::u16string(text.text()), u"");

    ASSERT_EQ(text.setText(u"Site map"), S_OK);
    const char16_t* before = text.text();
    {
        vm::testing::FailAllocations fail(0);
        EXPECT_EQ(text.setText(u"Other"), E_OUTOFMEMORY);
    }
    // Comparing the pointer, not just the characters, shows that a failed copy left the old buffer
    // in place.
    EXPECT_EQ(text.text(), before);
    EXPECT_EQ(std::u16string(text.text()), u"Site map");

    EXPECT_EQ(text.setText(nullptr), S_OK);
    EXPECT_EQ(text.text(), nullptr);
}

} // namespace
} // namespace vm
