/*
 * Checks what a PropertyValue of each type gives when it is read back as a number, a bool, a text
 * or an OLE variant, and how text objects are shared between copies. Small helpers build Text and
 * Double values and fetch text forms; most checks then run tables of inputs and exact expected
 * results through the variantTo functions. The tables matter most at the edges, where the
 * conversions clamp, wrap, saturate or stop parsing, and the rule differs by source and target
 * type. Each test builds its own values, so the tests can run in any order.
 */
#include "applications/core/properties/property_value.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace vm {
namespace {

PropertyValue textValue(const char16_t* text)
{
    PropertyValue v;
    EXPECT_EQ(S_OK, v.setText(text));
    return v;
}

PropertyValue doubleValue(double x)
{
    PropertyValue v;
    v.setDouble(x);
    return v;
}

// Checks the result code and returns the text. After an expected failure the buffer is not read,
// since it may hold no terminator, and the result is an empty string.
std::u16string textForm(const PropertyValue& v, HRESULT expected = S_OK)
{
    char16_t buffer[kPropertyTextCapacity];
    // Non-zero filler: a terminator found in the result must have been written by variantToText
    // and cannot be left over from zeroed memory.
    std::memset(buffer, 0x7F, sizeof buffer);
    EXPECT_EQ(expected, variantToText(v, buffer));
    return SUCCEEDED(expected) ? std::u16string(buffer) : std::u16string();
}

TEST(PropertyValueTest, NumbersConvertByType)
{
    PropertyValue u;
    u.setUInt32(4294967295u);
    // Conversions between the integer types clamp and do not wrap: the largest UInt32 reads as
    // 2147483647, not -1, and further down the Int32 -5 reads as 0 when unsigned.
    EXPECT_EQ(2147483647, variantToInt32(u));
    EXPECT_EQ(4294967295.0, variantToDouble(u));
    EXPECT_TRUE(variantToBool(u));

    PropertyValue i;
    i.setInt32(-5);
    EXPECT_EQ(0u, variantToUInt32(i));
    EXPECT_EQ(-5.0f, variantToFloat(i));

    PropertyValue b;
    b.setBool(0x102); // only the low byte counts
    EXPECT_EQ(1, variantToInt32(b));
    // The stored payload keeps the raw low byte, 2, while the numeric reads around it give 1. The
    // value is reduced to 0 or 1 on reading, not on storing.
    EXPECT_EQ(2u, b.payload);
    EXPECT_EQ(1u, variantToUInt32(b));
    EXPECT_EQ(1.0, variantToDouble(b));
    b.setBool(0x100);
    EXPECT_FALSE(variantToBool(b));

    struct DoubleCase {
        double x;
        std::int32_t i32;
        std::uint32_t u32;
        bool b;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Doubles are cut towards zero. As Int32, NaN and anything out of range give the minimum. As
    // UInt32, the low 32 bits of the whole number are kept: 1e10 less twice 4294967296 leaves
    // 1410065408, and -1.0 becomes 4294967295, unlike the Int32 source above, which clamps to 0.
    // 9.3e18 is beyond a signed 64-bit integer and gives 0. NaN counts as true because it is not
    // equal to zero.
    const DoubleCase cases[] = {
        {1e10, std::numeric_limits<std::int32_t>::min(), 1410065408u, true},
        {-1.0, -1, 4294967295u, true},
        {-2.9, -2, 4294967294u, true},
        {2.9, 2, 2u, true},
        {nan, std::numeric_limits<std::int32_t>::min(), 0u, true},
        {9.3e18, std::numeric_limits<std::int32_t>::min(), 0u, true},
        {2147483647.5, 2147483647, 2147483647u, true},
        {-2147483648.9, std::numeric_limits<std::int32_t>::min(), 2147483648u, true},
        {-2147483649.0, std::numeric_limits<std::int32_t>::min(), 2147483647u, true},
        {0.0, 0, 0u, false},
        {-0.0, 0, 0u, false},
    };
    for (const DoubleCase& c : cases) {
        const PropertyValue v = doubleValue(c.x);
        EXPECT_EQ(c.i32, variantToInt32(v)) << c.x;
        EXPECT_EQ(c.u32, variantToUInt32(v)) << c.x;
        EXPECT_EQ(c.b, variantToBool(v)) << c.x;
    }

    PropertyValue f;
    f.setFloat(0.1f);
    // A float is stored widened to Double, so reading it as a double shows the float's rounding
    // error, while the text form rounds that error away.
    EXPECT_EQ(PropertyValueType::Double, f.type);
    EXPECT_EQ(0.10000000149011612, variantToDouble(f));
    EXPECT_EQ(0.1f, variantToFloat(f));
    EXPECT_EQ(u"0.1", textForm(f));

    // A value that was never set reads as zero or false and does not fail.
    const PropertyValue nothing;
    EXPECT_EQ(0, variantToInt32(nothing));
    EXPECT_EQ(0.0, variantToDouble(nothing));
    EXPECT_FALSE(variantToBool(nothing));
}

TEST(PropertyValueTest, TextsAreReadAsNumbers)
{
    struct Case {
        const char16_t* text;
        std::int32_t i32;
        std::uint32_t u32;
        double d;
        bool b;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Each target type parses by its own rules. Int32 reads decimal only, so "0x10" stops at the x
    // and gives 0, while UInt32 honours the 0x and leading 0 prefixes: "010" is 10 signed but 8
    // unsigned, and "09" is 0 because 9 is no octal digit. Parsing skips leading blanks and stops
    // at the first character that does not fit. Only "1" or "true" in any case is true, with no
    // blanks around it. Unsigned reads negate modulo 2^32, so "-2147483649" gives 2147483647, but
    // saturate at 4294967295 once the digits themselves overflow.
    const Case cases[] = {
        {u"0x10", 0, 16u, 0.0, false},
        {u"010", 10, 8u, 10.0, false},
        {u"true", 0, 0u, 0.0, true},
        {u"TRUE", 0, 0u, 0.0, true},
        {u"tRuE", 0, 0u, 0.0, true},
        {u"1", 1, 1u, 1.0, true},
        {u"yes", 0, 0u, 0.0, false},
        {u"2", 2, 2u, 2.0, false},
        {u" 1", 1, 1u, 1.0, false},
        {u"true ", 0, 0u, 0.0, false},
        {u"12abc", 12, 12u, 12.0, false},
        {u"  \t-12.5e1x", -12, 4294967284u, -125.0, false},
        {u"+7", 7, 7u, 7.0, false},
        {u"-1", -1, 4294967295u, -1.0, false},
        {u"2147483648", 2147483647, 2147483648u, 2147483648.0, false},
        {u"-2147483649", std::numeric_limits<std::int32_t>::min(), 2147483647u, -2147483649.0, false},
        {u"99999999999", 2147483647, 4294967295u, 99999999999.0, false},
        {u"-99999999999", std::numeric_limits<std::int32_t>::min(), 4294967295u, -99999999999.0, false},
        {u"0xFFFFFFFF", 0, 4294967295u, 0.0, false},
        {u"0x1FFFFFFFF", 0, 4294967295u, 0.0, false},
        {u"-0x10", 0, 4294967280u, -0.0, false},
        {u"0x", 0, 0u, 0.0, false},
        {u"09", 9, 0u, 9.0, false},
        {u".5", 0, 0u, 0.5, false},
        {u"5.", 5, 5u, 5.0, false},
        {u"1e", 1, 1u, 1.0, false},
        {u"1e+", 1, 1u, 1.0, false},
        {u"e5", 0, 0u, 0.0, false},
        {u"-", 0, 0u, 0.0, false},
        {u"1e999", 1, 1u, inf, false},
        {u"-0.001e400", 0, 0u, -inf, false},
        {u"1e-999", 1, 1u, 0.0, false},
        {u"inf", 0, 0u, 0.0, false},
        {u"nan", 0, 0u, 0.0, false},
        {u"", 0, 0u, 0.0, false},
    };
    for (const Case& c : cases) {
        const PropertyValue v = textValue(c.text);
        // The label only serves failure messages. Cutting each unit down to a char loses nothing,
        // as the table's texts are ASCII.
        const std::string label(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        EXPECT_EQ(c.i32, variantToInt32(v)) << label;
        EXPECT_EQ(c.u32, variantToUInt32(v)) << label;
        EXPECT_EQ(c.d, variantToDouble(v)) << label;
        // -0.0 compares equal to 0.0, so the sign needs its own check. "-0x10" as a double reads
        // the minus and the 0, then stops, giving -0.0.
        EXPECT_EQ(std::signbit(c.d), std::signbit(variantToDouble(v))) << label;
        EXPECT_EQ(c.b, variantToBool(v)) << label;
    }

    // A long number goes through a heap copy; its value still reads right.
    std::u16string longNumber(300, u'0');
    longNumber += u"42.25";
    EXPECT_EQ(42.25, variantToDouble(textValue(longNumber.c_str())));

    // Setting the type by hand gives a Text value without a text object, a state the readers must
    // tolerate: null text, zero length, zero and false.
    PropertyValue noText;
    noText.type = PropertyValueType::Text;
    EXPECT_EQ(nullptr, variantText(noText));
    EXPECT_EQ(0u, variantToUInt32(noText));
    EXPECT_FALSE(variantToBool(noText));
    EXPECT_EQ(0u, variantTextLength(noText));
}

TEST(PropertyValueTest, TextForms)
{
    struct Case {
        PropertyValue value;
        const char16_t* text;
    };
    PropertyValue i, u, u0, b, f;
    i.setInt32(-42);
    u.setUInt32(255);
    u0.setUInt32(0);
    b.setBool(1);
    f.setBool(0);
    PropertyValue umax;
    umax.setUInt32(4294967295u);
    // Int32 prints in decimal, UInt32 as lowercase hex without padding. Doubles are rounded to
    // eight decimals and trailing zeros are dropped down to one, so 3.0 keeps its ".0" and
    // 0.000000004 becomes "0.0". 1e40 prints every digit of the nearest double, hence the odd
    // tail.
    const Case cases[] = {
        {PropertyValue{}, u"void"},
        {i, u"-42"},
        {u, u"0xff"},
        {u0, u"0x0"},
        {umax, u"0xffffffff"},
        {b, u"true"},
        {f, u"false"},
        {doubleValue(2.5), u"2.5"},
        {doubleValue(3.0), u"3.0"},
        {doubleValue(100.0), u"100.0"},
        {doubleValue(0.000000004), u"0.0"},
        {doubleValue(-0.0), u"-0.0"},
        {doubleValue(-1.125), u"-1.125"},
        {doubleValue(0.123456789), u"0.12345679"},
        {doubleValue(1e40), u"10000000000000000303786028427003666890752.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::u16string(c.text), textForm(c.value));

    textForm(doubleValue(1e60), E_FAIL); // the fixed-point form does not fit

    // 63 units and the terminator are the most that fit. With 64 the call fails before it touches
    // the buffer, which the marker 'k' proves.
    const std::u16string text63(63, u'x');
    EXPECT_EQ(text63, textForm(textValue(text63.c_str())));
    const std::u16string text64(64, u'x');
    char16_t buffer[kPropertyTextCapacity] = {u'k', 0};
    EXPECT_EQ(E_UNEXPECTED, variantToText(textValue(text64.c_str()), buffer));
    EXPECT_EQ(u'k', buffer[0]) << "nothing written";
    PropertyValue noText;
    noText.type = PropertyValueType::Text;
    EXPECT_EQ(E_FAIL, variantToText(noText, buffer));
    EXPECT_EQ(E_POINTER, variantToText(i, nullptr));

    // For values without a text object this is room to reserve, not an exact length: "-42" has
    // three characters but reports 33. The Text value reports its true length, 64, without a
    // terminator.
    EXPECT_EQ(5u, variantTextLength(PropertyValue{}));
    EXPECT_EQ(5u, variantTextLength(b));
    EXPECT_EQ(33u, variantTextLength(i));
    EXPECT_EQ(33u, variantTextLength(doubleValue(1.0)));
    EXPECT_EQ(64u, variantTextLength(textValue(text64.c_str())));
}

TEST(PropertyValueTest, CopiesShareTheTextObject)
{
    PropertyValue a = textValue(u"shared");
    IString* object = a.text.get();
    {
        PropertyValue b = a;
        EXPECT_EQ(object, b.text.get());
        PropertyValue c;
        c.setInt32(3);
        // Assigning over a value of another type must take on both the type and a reference to the
        // text.
        c = b;
        EXPECT_EQ(PropertyValueType::Text, c.type);
        EXPECT_EQ(object, c.text.get());
        // Release returns the remaining count, so an AddRef and Release pair reads it without
        // changing it: 3 goes to 4 and back to 3.
        object->AddRef();
        EXPECT_EQ(3u, object->Release()) << "a, b and c hold one reference each";
    }
    // With b and c out of scope, their references must be gone and only that of a is left.
    object->AddRef();
    EXPECT_EQ(1u, object->Release());

    StringHolder s = variantToString(a);
    EXPECT_EQ(object, s.get()) << "a text value hands out its own object";
    PropertyValue n;
    n.setUInt32(16);
    EXPECT_TRUE(stringEquals(variantToString(n), u"0x10"));
    // A double too long for the text form yields an empty holder, as there is no result code to
    // carry the failure.
    EXPECT_FALSE(variantToString(doubleValue(1e300)));

    PropertyValue shared;
    shared.setTextObject(object);
    EXPECT_EQ(object, shared.text.get());
    shared.clear();
    EXPECT_EQ(PropertyValueType::Void, shared.type);
    EXPECT_EQ(nullptr, variantText(shared)) << "only a Text value's text is read";

    PropertyValue ansi;
    // Each Latin-1 byte becomes the code unit of the same value, so 0xC4 turns into U+00C4. The x
    // ends the hex escape because it is not a hex digit.
    ASSERT_EQ(S_OK, ansi.setLatin1Text("\xC4x"));
    EXPECT_EQ(std::u16string(u"\u00C4x"), std::u16string(variantText(ansi)));
}

TEST(PropertyValueTest, AutomationVariants)
{
    struct FromCase {
        VARIANT variant;
        PropertyValueType type;
        double value;
    };
    // Sets the payload as raw 64 bits. Signed values in the table go through an unsigned type of
    // their own width first, so that -7 fills only the low 32 bits and is not sign-extended into
    // the rest.
    auto make = [](VARTYPE vt, std::uint64_t bits) {
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        v.bits = bits;
        return v;
    };
    // Every integer kind arrives as Int32 with its bits unchanged: 3000000000 less 4294967296
    // gives -1294967296. VT_BOOL also becomes an Int32, so VARIANT_TRUE is -1 here and not a Bool.
    const FromCase cases[] = {
        {make(VT_BOOL, std::uint16_t(VARIANT_TRUE)), PropertyValueType::Int32, -1.0},
        {make(VT_BOOL, 0), PropertyValueType::Int32, 0.0},
        {make(VT_UI4, 3000000000u), PropertyValueType::Int32, -1294967296.0},
        {make(VT_UINT, 4294967295u), PropertyValueType::Int32, -1.0},
        {make(VT_I4, std::uint32_t(-7)), PropertyValueType::Int32, -7.0},
        {make(VT_INT, 9), PropertyValueType::Int32, 9.0},
        {make(VT_R8, std::bit_cast<std::uint64_t>(0.25)), PropertyValueType::Double, 0.25},
        {make(VT_R4, std::bit_cast<std::uint32_t>(0.1f)), PropertyValueType::Double, double(0.1f)},
    };
    for (const FromCase& c : cases) {
        PropertyValue v;
        EXPECT_EQ(S_OK, variantFromOleVariant(v, c.variant)) << c.variant.vt;
        EXPECT_EQ(c.type, v.type) << c.variant.vt;
        EXPECT_EQ(c.value, variantToDouble(v)) << c.variant.vt;
    }

    // A variant type that cannot be converted must leave the target's old type and value alone.
    PropertyValue kept;
    kept.setUInt32(5);
    EXPECT_EQ(E_UNEXPECTED, variantFromOleVariant(kept, make(VT_EMPTY, 0)));
    EXPECT_EQ(PropertyValueType::UInt32, kept.type);
    EXPECT_EQ(5u, kept.uint32());

    VARIANT bstr;
    VariantInit(&bstr);
    bstr.vt = VT_BSTR;
    bstr.bstrVal = SysAllocString(u"h\u00E9llo");
    PropertyValue text;
    ASSERT_EQ(S_OK, variantFromOleVariant(text, bstr));
    EXPECT_EQ(std::u16string(u"h\u00E9llo"), std::u16string(variantText(text)));
    VariantClear(&bstr);

    // And back.
    VARIANT out;
    // out is passed without VariantInit, so the function must fill it without relying on what was
    // there.
    ASSERT_EQ(S_OK, variantToOleVariant(text, &out));
    EXPECT_EQ(VT_BSTR, out.vt);
    EXPECT_EQ(5u, SysStringLen(out.bstrVal));
    EXPECT_EQ(std::u16string(u"h\u00E9llo"), std::u16string(out.bstrVal));
    VariantClear(&out);

    PropertyValue i, u, b, d, nothing, noText;
    i.setInt32(-3);
    u.setUInt32(4000000000u);
    b.setBool(1);
    d.setDouble(1.5);
    noText.type = PropertyValueType::Text;
    // out is reused below without VariantClear, which is fine because numeric variants own nothing
    // that needs freeing.
    ASSERT_EQ(S_OK, variantToOleVariant(i, &out));
    EXPECT_EQ(VT_I4, out.vt);
    EXPECT_EQ(-3, out.lVal);
    // UInt32 leaves as VT_UI4, but VT_UI4 comes in as Int32 (see the table above), so a round trip
    // does not keep the type.
    ASSERT_EQ(S_OK, variantToOleVariant(u, &out));
    EXPECT_EQ(VT_UI4, out.vt);
    EXPECT_EQ(4000000000u, out.ulVal);
    ASSERT_EQ(S_OK, variantToOleVariant(b, &out));
    EXPECT_EQ(VT_BOOL, out.vt);
    EXPECT_EQ(VARIANT_TRUE, out.boolVal);
    ASSERT_EQ(S_OK, variantToOleVariant(d, &out));
    EXPECT_EQ(VT_R8, out.vt);
    EXPECT_EQ(1.5, out.dblVal);
    // A Void value leaves as the integer 0, not as VT_EMPTY.
    ASSERT_EQ(S_OK, variantToOleVariant(nothing, &out));
    EXPECT_EQ(VT_I4, out.vt);
    EXPECT_EQ(0, out.lVal);
    // Text without an object succeeds with a null BSTR, which OLE treats as an empty string.
    ASSERT_EQ(S_OK, variantToOleVariant(noText, &out));
    EXPECT_EQ(VT_BSTR, out.vt);
    EXPECT_EQ(nullptr, out.bstrVal);
    EXPECT_EQ(E_POINTER, variantToOleVariant(i, nullptr));
}

TEST(PropertyValueTest, TemplateArgumentsAsIntegers)
{
    const float f = -7.9f;
    const std::int32_t i = -2;
    const std::uint32_t u = 4000000000u;
    const char16_t* wide = u"123abc";
    const char* narrow = "99999999999";
    const std::uint8_t flag = 7;
    const std::uint16_t date[8] = {2024, 5, 3, 17, 12, 0, 0, 0};
    StringHolder s;
    ASSERT_EQ(S_OK, setString(s, u"42"));
    // Most argument types pass the address of their storage in the 64-bit word, while Double
    // passes its own bits. The word owns nothing, so the locals above must outlive the calls.
    auto word = [](const void* p) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)); };

    EXPECT_EQ(-7, variantToInt(word(&f), TemplateValueType::Float));
    EXPECT_EQ(-2, variantToInt(std::bit_cast<std::uint64_t>(-2.7), TemplateValueType::Double));
    EXPECT_EQ(10000000000, variantToInt(std::bit_cast<std::uint64_t>(1e10), TemplateValueType::Double));
    // The signed -2 is widened without its sign, 4294967296 - 2 = 4294967294, whereas the Float
    // and Double arguments above keep theirs.
    EXPECT_EQ(4294967294, variantToInt(word(&i), TemplateValueType::Int32)) << "32 bits taken as unsigned";
    EXPECT_EQ(4000000000, variantToInt(word(&u), TemplateValueType::UInt32));
    EXPECT_EQ(42, variantToInt(word(s.get()), TemplateValueType::StringObject));
    EXPECT_EQ(123, variantToInt(word(wide), TemplateValueType::WideText));
    // Text goes through the unsigned 32-bit reading and saturates, although the result type could
    // hold 99999999999.
    EXPECT_EQ(4294967295, variantToInt(word(narrow), TemplateValueType::NarrowText));
    EXPECT_EQ(0, variantToInt(word(date), TemplateValueType::DateTime));
    EXPECT_EQ(7, variantToInt(word(&flag), TemplateValueType::Bool));
    // A zero word is a null address for these codes; the call must answer 0 and not read through
    // it.
    for (std::uint32_t code : {0u, 2u, 3u, 4u, 5u, 6u, 8u})
        EXPECT_EQ(0, variantToInt(0, static_cast<TemplateValueType>(code))) << "null storage, code " << code;
}

} // namespace
} // namespace vm
