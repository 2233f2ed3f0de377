#include "applications/core/templates/message_template.h"

#include "applications/core/base/string_object.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vm {
namespace {

constexpr std::uint32_t kInt32 = 2;
constexpr std::uint32_t kUInt32 = 3;

// One set of named values that every case of the tables may use.
class MessageTemplateTest : public ::testing::Test {
protected:
    MessageTemplateTest()
    {
        add("count", TemplateValueType::Int32, &count_);
        add("minus1", TemplateValueType::Int32, &minus1_);
        add("result", TemplateValueType::UInt32, &result_);
        add("t", TemplateValueType::Double, &t_);
        add("nt", TemplateValueType::Double, &nt_);
        add("t399", TemplateValueType::Double, &t399_);
        add("milli", TemplateValueType::Double, &milli_);
        add("big", TemplateValueType::Double, &big_);
        add("five", TemplateValueType::Double, &five_);
        add("a", TemplateValueType::Int32, &a_);
        add("b", TemplateValueType::Int32, &b_);
        add("n", TemplateValueType::Int32, &n_);
        add("zero", TemplateValueType::Int32, &zero_);
        add("neg", TemplateValueType::Int32, &neg_);
        add("p", TemplateValueType::WideText, nullptr);
        add("e", TemplateValueType::WideText, u"");
        add("name", TemplateValueType::WideText, u"Ann");
        add("narrow", TemplateValueType::NarrowText, "bytes");
        add("f", TemplateValueType::Float, &f_);
        add("yes", TemplateValueType::Bool, &yes_);
        add("when", TemplateValueType::DateTime, &when_);
        add("obj", TemplateValueType::StringObject, &object_.slot());
        add("odd", TemplateValueType(9), &count_);
        add("badDate", TemplateValueType::DateTime, &badDate_);
        setString(object_, u"held");
    }

    void add(const char* name, TemplateValueType type, const void* value)
    {
        arguments_.push_back(MessageArgument{name, static_cast<std::uint32_t>(type), value});
    }

    HRESULT expand(const std::u16string& text, std::u16string* out)
    {
        StringHolder result;
        const HRESULT hr = formatMessageText(result, text.c_str(), static_cast<std::uint32_t>(arguments_.size()),
                                             arguments_.data());
        if (SUCCEEDED(hr))
            *out = stringText(result);
        return hr;
    }

    std::int32_t count_ = 5;
    std::int32_t minus1_ = -1;
    std::uint32_t result_ = 3735928559u;
    double t_ = 2.5;
    double nt_ = -2.5;
    double t399_ = 3.99;
    double milli_ = 0.001;
    double big_ = 1e20;
    double five_ = 0.05;
    std::int32_t a_ = 1;
    std::int32_t b_ = 3;
    std::int32_t n_ = 3;
    std::int32_t zero_ = 0;
    std::int32_t neg_ = -2;
    float f_ = 0.5f;
    std::uint8_t yes_ = 1;
    TemplateDateTime when_{2026, 12, 3, 16, 3, 8, 6, 250};
    TemplateDateTime badDate_{2026, 14, 9, 1, 0, 0, 0, 0};
    StringHolder object_;
    std::vector<MessageArgument> arguments_;
};

TEST_F(MessageTemplateTest, RendersValuesAndFormats)
{
    struct Case {
        const char16_t* text;
        const char16_t* expected;
    };
    const Case cases[] = {
        {u"$(count)", u"5"},
        {u"$(count:05)", u"00005"},
        {u"$(count:4)", u"   5"},
        {u"$(count:-4)|", u"5   |"},
        {u"$(result:x)", u"deadbeef"},
        {u"$(minus1:x)", u"ffffffff"},
        {u"$(result)", u"3735928559"},
        {u"$(t:.3f)", u"2.500"},
        {u"$(t:.0f)", u"3"},
        {u"$(nt:.0f)", u"-3"},
        {u"$(t399:d)", u"3"},
        {u"$(milli)", u"1.e-003"},
        {u"$(big)", u"1.e+020"},
        {u"$(five)", u"5.e-002"},
        {u"$(0)", u"0"},
        {u"$(1)", u"1"},
        {u"$(0.1)", u"0.1"},
        {u"$(t)", u"2.5"},
        {u"$(123.25)", u"123.25"},
        {u"$(123.25:.2)", u"1.2e+002"},
        {u"$(99.99:.3)", u"100"},
        {u"$(1e3)", u"1000"},
        {u"$(f)", u"0.5"},
        {u"$(a + b * 2)", u"7"},
        {u"$((a + b) * 2)", u"8"},
        {u"$( count / 2 )", u"2.5"},
        {u"$(-count)", u"-5"},
        {u"$(- -2)", u"2"},
        {u"$(count + 0:x)", u"5"},
        {u"$(1/0)", u"inf"},
        {u"$(-1/0)", u"-inf"},
        {u"$(0/0)", u"nan"},
        {u"$(1/0:d)", u"-2147483648"},
        {u"$(0/0:x)", u"0"},
        {u"$(4294967296 + 7:d)", u"7"},
        {u"$(p)", u"(null)"},
        {u"$(e)|", u"|"},
        {u"$(name:-5)|", u"Ann  |"},
        {u"$(name:05)", u"00Ann"},
        {u"$(narrow)", u"bytes"},
        {u"$(obj)", u"held"},
        {u"$(yes)", u"true"},
        {u"$(FALSE)", u"false"},
        {u"$(when)", u"Wed, Dec 16, 2026 03:08:06"},
        {u"$(badDate)", u"Unk, Unk 1, 2026 00:00:00"},
        {u"cost $$5 and end$$", u"cost $5 and end$"},
    };
    for (const Case& c : cases) {
        std::u16string out;
        ASSERT_EQ(S_OK, expand(c.text, &out)) << utf16ToUtf8(c.text);
        EXPECT_EQ(std::u16string(c.expected), out) << utf16ToUtf8(c.text);
    }
}

TEST_F(MessageTemplateTest, BuiltInFunctions)
{
    struct Case {
        const char16_t* text;
        const char16_t* expected;
    };
    const Case cases[] = {
        {u"$if(n, Add $(n) more.)", u" Add 3 more."},
        {u"$if(zero, x)", u""},
        {u"$if(neg, x)", u""},
        {u"[$test(p, [$(p)])]", u"[]"},
        {u"$test(e, [$(e)])", u" []"},
        {u"$test(0/0, nan)", u" nan"},
        {u"$if(\"abc\" < \"abd\", y)", u" y"},
        {u"$if(\"ab\" < \"abc\", y)", u" y"},
        {u"$if(\"b\" <= \"a\", y)", u""},
        {u"$if(\"$(name)\" == \"Ann\", hi $(name))", u" hi Ann"},
        {u"$if(t = = 2.5, y)", u" y"},
        {u"$if(t >= 3, y)", u""},
        {u"$if(0/0 == 0/0, y)", u""},
        {u"$if(0/0 != 0/0, y)", u" y"},
        {u"$if(count > a, $if(yes, deep))", u"  deep"},
        {u"$LoadString(4519, none)", u"High"},
        {u"$LoadString(5, none)", u" none"},
        {u"$if(name < \"B\", y)", u" y"},
    };
    for (const Case& c : cases) {
        std::u16string out;
        ASSERT_EQ(S_OK, expand(c.text, &out)) << utf16ToUtf8(c.text);
        EXPECT_EQ(std::u16string(c.expected), out) << utf16ToUtf8(c.text);
    }
}

TEST_F(MessageTemplateTest, BadTemplatesFailWhole)
{
    const std::u16string longName(64, u'v');
    struct Case {
        std::u16string text;
        HRESULT expected;
    };
    const Case cases[] = {
        {u"$", E_INVALIDARG},
        {u"abc$", E_INVALIDARG},
        {u"$(nope)", E_INVALIDARG},
        {u"$(count", E_INVALIDARG},
        {u"$(count:q)", E_INVALIDARG},
        {u"$(count:99999999)", E_INVALIDARG},
        {u"$(#)", E_INVALIDARG},
        {u"$(1e)", E_INVALIDARG},
        {u"$nofunc(x)", E_INVALIDARG},
        {u"$if n", E_INVALIDARG},
        {u"$if(n, x", E_INVALIDARG},
        {u"$if(n)", E_INVALIDARG},
        {u"$if(a = b, x)", E_INVALIDARG},
        {u"$if(a ! b, x)", E_INVALIDARG},
        {u"$if(name < 3, x)", E_UNEXPECTED},
        {u"$if(narrow < \"x\", x)", E_UNEXPECTED}, // 8-bit text against a UTF-16 literal
        {u"$LoadString(\"5\", none)", E_INVALIDARG}, // a literal is no expression there
        {u"$if(obj == obj, x)", E_UNEXPECTED},
        {u"$if(when, x)", E_UNEXPECTED},
        {u"$if(\"abc, x)", E_UNEXPECTED},
        {u"$if(\"a)b\" == \"x\", y)", E_UNEXPECTED}, // the argument ends at the quoted ")"
        {u"$(name + 1)", E_INVALIDARG},
        {u"$(odd)", E_INVALIDARG},
        {u"$(" + longName + u")", E_INVALIDARG},
        {u"$" + longName + u"(x)", E_INVALIDARG},
    };
    for (const Case& c : cases) {
        std::u16string out;
        EXPECT_EQ(c.expected, expand(c.text, &out)) << utf16ToUtf8(c.text);
    }
}

TEST_F(MessageTemplateTest, DeepNestingFailsInsteadOfExhaustingTheStack)
{
    const std::size_t depth = 100000;
    const std::u16string negations = u"$(" + std::u16string(depth, u'-') + u"1)";
    const std::u16string parentheses = u"$(" + std::u16string(depth, u'(') + u"1" + std::u16string(depth, u')') + u")";
    std::u16string callText;
    for (std::size_t i = 0; i < 2000; ++i)
        callText += u"$test(1,";
    callText += std::u16string(2000, u')');
    const std::u16string calls = callText;
    for (const std::u16string* text : {&negations, &parentheses, &calls}) {
        std::u16string out;
        EXPECT_EQ(E_INVALIDARG, expand(*text, &out));
    }
    // Moderate nesting still works.
    std::u16string out;
    ASSERT_EQ(S_OK, expand(u"$(" + std::u16string(100, u'(') + u"count" + std::u16string(100, u')') + u")", &out));
    EXPECT_EQ(u"5", out);
}

TEST_F(MessageTemplateTest, EntryPointsById)
{
    StringHolder out;
    ASSERT_EQ(S_OK, formatMessageById(out, 4584, 0));
    EXPECT_EQ(std::u16string(u"Brown3"), stringText(out));

    // An id with no text fails rather than expanding nothing.
    setString(out, u"before");
    EXPECT_EQ(E_FAIL, formatMessageById(out, 65000, 1, "count", kInt32, &count_));
    EXPECT_EQ(std::u16string(u"before"), stringText(out));
    EXPECT_EQ(nullptr, formatMessageTemplate(65000, 0, nullptr, out));

    char16_t buffer[9];
    EXPECT_EQ(buffer, formatResourceString(buffer, 9, 4583, 1, "result", kUInt32, &result_));
    EXPECT_EQ(std::u16string(u"Division"), buffer);
    // The result and its terminator must fit.
    EXPECT_EQ(nullptr, formatResourceString(buffer, 8, 4583, 0));

    PagedByteBuffer arena;
    void* odd = nullptr;
    ASSERT_EQ(S_OK, arenaAlloc(arena, 3, &odd)); // leaves the arena at an odd offset
    const char16_t* text = expandTemplateText(arena, 4582, 0, nullptr);
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(text) % alignof(char16_t));
    EXPECT_EQ(std::u16string(u"No lens distortion"), text);
}

} // namespace
} // namespace vm
