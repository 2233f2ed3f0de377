/*
 * Checks counted strings and the variants that own them. A BSTR carries its length, so it may
 * contain zeros, and it also ends in a zero unit. A VARIANT of type VT_BSTR owns its text:
 * clearing frees it and copying duplicates it, so every string allocated here is released once,
 * directly or through its variant.
 */
#include "platform/variant.h"

#include <gtest/gtest.h>

#include <string>

TEST(VariantTest, StringsKnowTheirLength)
{
    BSTR s = SysAllocString(u"abc");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(3u, SysStringLen(s));
    EXPECT_EQ(std::u16string(u"abc"), std::u16string(s));
    SysFreeString(s);

    const char16_t withNul[] = {u'a', 0, u'b'};
    BSTR counted = SysAllocStringLen(withNul, 3);
    EXPECT_EQ(3u, SysStringLen(counted));
    EXPECT_EQ(u'b', counted[2]);
    EXPECT_EQ(0, counted[3]);
    SysFreeString(counted);

    // A null source with a length yields a string of that length whose first unit is zero.
    BSTR blank = SysAllocStringLen(nullptr, 2);
    EXPECT_EQ(2u, SysStringLen(blank));
    EXPECT_EQ(0, blank[0]);
    SysFreeString(blank);

    EXPECT_EQ(nullptr, SysAllocString(nullptr));
    EXPECT_EQ(0u, SysStringLen(nullptr));
    SysFreeString(nullptr);
    // With its terminator the string would take (0x7FFFFFFF + 1) * 2 = 0x100000000 bytes. It has
    // to be refused before the one-unit source is read.
    EXPECT_EQ(nullptr, SysAllocStringLen(u"", 0x7FFFFFFFu)) << "beyond the 32-bit byte length";
}

TEST(VariantTest, ClearFreesTheStringAndEmptiesTheVariant)
{
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(VT_EMPTY, v.vt);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"owned");
    EXPECT_EQ(S_OK, VariantClear(&v)); // the leak checker sees a missed free
    EXPECT_EQ(VT_EMPTY, v.vt);
    EXPECT_EQ(0u, v.bits);
    v.vt = VT_R8;
    v.dblVal = 2.5;
    EXPECT_EQ(S_OK, VariantClear(&v));
    EXPECT_EQ(E_INVALIDARG, VariantClear(nullptr));
}

TEST(VariantTest, CopyGivesTheCopyATextOfItsOwnAndReplacesWhatItHeld)
{
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_BSTR;
    const char16_t withNul[] = {u'x', 0, u'y'};
    source.bstrVal = SysAllocStringLen(withNul, 3);
    VARIANT copy;
    VariantInit(&copy);
    copy.vt = VT_BSTR;
    copy.bstrVal = SysAllocString(u"held before"); // freed by the copy (the leak check sees it)
    ASSERT_EQ(S_OK, VariantCopy(&copy, &source));
    ASSERT_EQ(VT_BSTR, copy.vt);
    EXPECT_NE(source.bstrVal, copy.bstrVal);
    EXPECT_EQ(3u, SysStringLen(copy.bstrVal)); // counted, not cut at the zero
    EXPECT_EQ(u'y', copy.bstrVal[2]);
    VariantClear(&source);
    EXPECT_EQ(u'x', copy.bstrVal[0]); // still there after the source went

    VARIANT number;
    VariantInit(&number);
    number.vt = VT_I2;
    number.iVal = -5;
    // The copy still holds a text here, which is freed before the number takes its place.
    ASSERT_EQ(S_OK, VariantCopy(&copy, &number));
    EXPECT_EQ(VT_I2, copy.vt);
    EXPECT_EQ(-5, copy.iVal);
    EXPECT_EQ(S_OK, VariantCopy(&copy, &copy));
    EXPECT_EQ(E_INVALIDARG, VariantCopy(nullptr, &copy));
    EXPECT_EQ(E_INVALIDARG, VariantCopy(&copy, nullptr));
}
