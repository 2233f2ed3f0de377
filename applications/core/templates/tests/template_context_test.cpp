#include "applications/core/templates/template_context.h"

#include "applications/core/base/string_object.h"
#include "applications/core/resources/string_resources.h"
#include "applications/core/templates/message_template.h"

#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vm {
namespace {

std::u16string expandIn(TemplateContext& context, const std::u16string& text, HRESULT* hr = nullptr)
{
    resetTemplateOutput(&context);
    setTemplateSource(&context, text.c_str(), text.size());
    const HRESULT result = expandTemplate(&context);
    if (hr)
        *hr = result;
    Holder<IString> out;
    if (FAILED(result) || FAILED(templateOutputToString(&context, out.put())))
        return u"<failed>";
    return stringText(out.get());
}

class CountingProvider final : public ComObject<CountingProvider, ITemplateValueProvider> {
public:
    HRESULT GetValue(const char* name, TemplateValue* value, const void** reference) override
    {
        ++calls;
        if (std::string(name) != "depth")
            return E_INVALIDARG;
        value->type = TemplateValueType::Double;
        *reference = &number;
        return S_OK;
    }
    int calls = 0;
    double number = 12.5;
};

TEST(TemplateContextTest, InnerScopesHideOuterNamesUntilPopped)
{
    TemplateContext context(TemplateFlavour::LongLived);
    std::int32_t outer = 1;
    std::int32_t inner = 2;
    ASSERT_EQ(S_OK, pushTemplateScope(&context));
    ASSERT_EQ(S_OK, registerTemplateVariable(&context, "v", 2, &outer));
    ASSERT_EQ(S_OK, pushTemplateScope(&context));
    ASSERT_EQ(S_OK, registerTemplateVariable(&context, "v", 2, &inner));
    EXPECT_EQ(u"2", expandIn(context, u"$(v)"));
    popTemplateScope(&context);
    EXPECT_EQ(u"1", expandIn(context, u"$(v)"));
    // The storage is read at expansion time.
    outer = 7;
    EXPECT_EQ(u"7", expandIn(context, u"$(v)"));
}

// A guard's scope hides the outer names only while the guard holds it: it
// goes on an early return, on an exception and on an early `pop`, and a
// later pop leaves the outer scope alone.
TEST(TemplateContextTest, ScopeGuardPopsOnEveryWayOut)
{
    TemplateContext context(TemplateFlavour::LongLived);
    std::int32_t outer = 1;
    std::int32_t inner = 2;
    ASSERT_EQ(S_OK, pushTemplateScope(&context));
    ASSERT_EQ(S_OK, registerTemplateVariable(&context, "v", 2, &outer));
    TemplateScope* const outerScope = context.scopes;
    auto shadow = [&](TemplateScopeGuard& scope) {
        ASSERT_EQ(S_OK, scope.result());
        ASSERT_EQ(S_OK, registerTemplateVariable(&context, "v", 2, &inner));
        EXPECT_EQ(u"2", expandIn(context, u"$(v)"));
    };
    auto leaveEarly = [&]() -> HRESULT {
        TemplateScopeGuard scope(&context);
        shadow(scope);
        return E_ABORT;
    };
    EXPECT_EQ(E_ABORT, leaveEarly());
    EXPECT_EQ(outerScope, context.scopes);
    EXPECT_THROW(
        {
            TemplateScopeGuard scope(&context);
            shadow(scope);
            throw std::runtime_error("expansion");
        },
        std::runtime_error);
    EXPECT_EQ(outerScope, context.scopes);
    {
        TemplateScopeGuard scope(&context);
        shadow(scope);
        scope.pop();
        EXPECT_EQ(u"1", expandIn(context, u"$(v)"));
        scope.pop();
    }
    EXPECT_EQ(outerScope, context.scopes);
    EXPECT_EQ(u"1", expandIn(context, u"$(v)"));
    // A push that failed pops nothing.
    {
        TemplateScopeGuard scope(nullptr);
        EXPECT_EQ(E_POINTER, scope.result());
    }
    EXPECT_EQ(outerScope, context.scopes);
}

TEST(TemplateContextTest, VariablesComeBeforeProvidersAndProvidersAreReleased)
{
    Holder<ITemplateValueProvider> provider;
    ASSERT_EQ(S_OK, (createObject<ITemplateValueProvider, CountingProvider>(provider.put())));
    auto* counting = static_cast<CountingProvider*>(provider.get());
    {
        TemplateContext context(TemplateFlavour::LongLived);
        ASSERT_EQ(S_OK, pushTemplateScope(&context));
        std::int32_t shadow = 3;
        ASSERT_EQ(S_OK, registerTemplateValueProvider(&context, "depth", provider.get()));
        ASSERT_EQ(S_OK, registerTemplateValueProvider(&context, "other", provider.get()));
        EXPECT_EQ(u"12.5", expandIn(context, u"$(depth)"));
        EXPECT_EQ(1, counting->calls);
        ASSERT_EQ(S_OK, registerTemplateVariable(&context, "depth", 2, &shadow));
        EXPECT_EQ(u"3", expandIn(context, u"$(depth)"));
        EXPECT_EQ(1, counting->calls);
        HRESULT hr = S_OK;
        expandIn(context, u"$(other)", &hr);
        EXPECT_EQ(E_INVALIDARG, hr); // the provider's own failure passes through
        EXPECT_EQ(3u, provider->AddRef() - 1);
        provider->Release();
    }
    EXPECT_EQ(1u, provider->AddRef() - 1); // both scope references released
    provider->Release();
}

TEST(TemplateContextTest, TablesGrowAndLaterRegistrationsWin)
{
    TemplateContext context(TemplateFlavour::Message);
    ASSERT_EQ(S_OK, pushTemplateScope(&context));
    static const char* const kNames[] = {"v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9",
                                         "w0", "w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9"};
    std::int32_t values[20];
    std::vector<TemplateVariableDescriptor> table;
    for (std::uint32_t i = 0; i < 20; ++i) {
        values[i] = std::int32_t(i * 10);
        table.push_back({kNames[i], 2, i * sizeof(std::int32_t)});
    }
    ASSERT_EQ(S_OK, registerTemplateVariables(&context, table.data(), table.size(), values));
    std::u16string all;
    std::u16string expected;
    for (std::uint32_t i = 0; i < 20; ++i) {
        all += u"$(" + utf8ToUtf16(kNames[i]) + u") ";
        expected += utf8ToUtf16(std::to_string(i * 10)) + u" ";
    }
    EXPECT_EQ(expected, expandIn(context, all));
    std::int32_t replacement = -4;
    ASSERT_EQ(S_OK, registerTemplateVariable(&context, "v3", 2, &replacement));
    EXPECT_EQ(u"-4", expandIn(context, u"$(v3)"));
}

struct Redirect {
    std::u16string seen;
};

// A function that reads its arguments by pointing the context elsewhere.
HRESULT redirectingFunction(const void* arguments, std::uint64_t length, void* userData, const TemplateFunctionEntry*)
{
    auto* context = static_cast<TemplateContext*>(userData);
    const std::u16string args(static_cast<const char16_t*>(arguments), length);
    static const char16_t kOther[] = u"elsewhere";
    setTemplateSource(context, kOther, 9);
    char name[64];
    VM_RETURN_IF_FAILED(readTemplateName(context, name));
    return writeTemplateText(context, args.c_str(), args.size());
}

TEST(TemplateContextTest, FunctionCallsRestoreTheSourceAndResumeAfterTheirArguments)
{
    TemplateContext context(TemplateFlavour::LongLived);
    ASSERT_EQ(S_OK, pushTemplateScope(&context));
    ASSERT_EQ(S_OK, registerTemplateFunction(&context, "redirect", redirectingFunction, &context));
    EXPECT_EQ(u"a[x (y) z]b", expandIn(context, u"a[$redirect (x (y) z)]b"));
}

TEST(TemplateContextTest, StringLiteralsOfTheFileFlavour)
{
    TemplateContext context(TemplateFlavour::File);
    ASSERT_EQ(S_OK, pushTemplateScope(&context));
    std::int32_t n = 42;
    ASSERT_EQ(S_OK, registerTemplateVariable(&context, "n", 2, &n));
    PagedStore<char> scratch(kLiteralStorePage);
    struct Case {
        const char16_t* text;
        bool escapes;
        HRESULT hr;
        const char* value;
    };
    const Case cases[] = {
        {u" \"a\\\"b\"", true, S_OK, "a\"b"},       {u" \"a\\\"b\"", false, S_OK, "a\\"},
        {u"\"n=$(n)\" rest", false, S_OK, "n=42"},  {u"\"open", false, E_UNEXPECTED, nullptr},
        {u"\"ends\\", true, E_UNEXPECTED, nullptr}, {u"plain", false, E_INVALIDARG, nullptr},
    };
    for (const Case& c : cases) {
        const std::u16string text = c.text;
        setTemplateSource(&context, text.c_str(), text.size());
        TemplateValue value;
        const HRESULT hr = parseTemplateString(&context, &value, scratch, c.escapes);
        if (!c.value) {
            EXPECT_EQ(c.hr, hr) << utf16ToUtf8(c.text);
            continue;
        }
        ASSERT_TRUE(SUCCEEDED(hr)) << utf16ToUtf8(c.text);
        EXPECT_EQ(TemplateValueType::NarrowText, value.type);
        EXPECT_STREQ(c.value, static_cast<const char*>(value.ref));
    }
    EXPECT_EQ(0u, context.output8.size()); // literals leave the output alone

    const std::u16string tooLong = u"\"" + std::u16string(1024, u'x') + u"\"";
    setTemplateSource(&context, tooLong.c_str(), tooLong.size());
    TemplateValue value;
    EXPECT_EQ(E_UNEXPECTED, parseTemplateString(&context, &value, scratch, false));
}

TEST(TemplateContextTest, OutputFlavoursConvertCharacterWidths)
{
    // UTF-16 into 8-bit output: Latin-1 stays one byte, anything wider is "?".
    TemplateContext file(TemplateFlavour::File);
    ASSERT_EQ(S_OK, pushTemplateScope(&file));
    const std::u16string text = u"a\u00e9\u20ac$(1+1)";
    setTemplateSource(&file, text.c_str(), text.size());
    ASSERT_EQ(S_OK, expandTemplateToBytes(&file));
    EXPECT_EQ(E_UNEXPECTED, expandTemplate(&file));
    ASSERT_EQ(4u, file.output8.size());
    EXPECT_EQ('a', *file.output8.at(0));
    EXPECT_EQ(static_cast<char>(0xE9), *file.output8.at(1));
    EXPECT_EQ('?', *file.output8.at(2));
    EXPECT_EQ('2', *file.output8.at(3));

    // An HTML page resource: 8-bit in, UTF-16 out.
    TemplateContext page(TemplateFlavour::Page);
    ASSERT_EQ(S_OK, pushTemplateScope(&page));
    const char* product = "Veldmark";
    ASSERT_EQ(S_OK, registerTemplateVariable(&page, "product", 6, product));
    ASSERT_EQ(S_OK, registerBuiltinTemplateFunctions(&page));
    Holder<IString> html;
    ASSERT_EQ(S_OK, loadTextResource(&page, html.put(), findPageResource("about.html")));
    EXPECT_EQ(std::u16string(u"<html><head><title>Unknown</title></head><body><p>Veldmark</p></body></html>\n"),
              stringText(html.get()));
    EXPECT_EQ(E_FAIL, loadTextResource(&page, html.put(), findPageResource("missing.html")));
}

TEST(TemplateContextTest, ValueConversions)
{
    const float f = -2.75f;
    const std::int32_t i = -9;
    const std::uint32_t u = 0xFFFFFFF0u;
    const std::uint8_t yes = 1;
    const TemplateDateTime noDate{0, 0, 0, 0, 12, 0, 0, 0};
    struct Case {
        TemplateValue value;
        std::int32_t asInt;
        bool empty;
    };
    const Case cases[] = {
        {TemplateValue::ofRef(TemplateValueType::Float, &f), -2, false},
        {TemplateValue::ofDouble(-0.0), 0, true},
        {TemplateValue::ofDouble(3.99e12), static_cast<std::int32_t>(3990000000000ll & 0xFFFFFFFF), false},
        {TemplateValue::ofRef(TemplateValueType::Int32, &i), -9, false},
        {TemplateValue::ofRef(TemplateValueType::UInt32, &u), -16, false},
        {TemplateValue::ofRef(TemplateValueType::Bool, &yes), 1, false},
        {TemplateValue::ofRef(TemplateValueType::WideText, u" -37x"), -37, false},
        {TemplateValue::ofRef(TemplateValueType::NarrowText, "abc"), 0, false},
        {TemplateValue::ofRef(TemplateValueType::WideText, nullptr), 0, true},
        {TemplateValue::ofRef(TemplateValueType::DateTime, &noDate), 0, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.asInt, templateValueToInt(c.value)) << static_cast<int>(c.value.type);
        EXPECT_EQ(c.empty, isTemplateValueEmpty(c.value)) << static_cast<int>(c.value.type);
    }
}

TEST(TemplateContextTest, ValuesAsDoublesReadTextsAsTheirLeadingNumber)
{
    const float f = -2.75f;
    const std::int32_t i = -9;
    const std::uint32_t u = 0xFFFFFFF0u;
    const std::uint8_t yes = 1;
    const TemplateDateTime date{2024, 5, 3, 17, 12, 0, 0, 0};
    StringHolder text;
    ASSERT_EQ(S_OK, setString(text, u" 2.5e1 units"));
    IString* const slot = text.get();
    IString* const emptySlot = nullptr;
    struct Case {
        TemplateValue value;
        double expected;
    };
    const Case cases[] = {
        {TemplateValue::ofRef(TemplateValueType::Float, &f), -2.75},
        {TemplateValue::ofDouble(0.1), 0.1},
        {TemplateValue::ofRef(TemplateValueType::Int32, &i), -9.0},
        {TemplateValue::ofRef(TemplateValueType::UInt32, &u), 4294967280.0},
        {TemplateValue::ofRef(TemplateValueType::Bool, &yes), 1.0},
        {TemplateValue::ofRef(TemplateValueType::DateTime, &date), 0.0},
        {TemplateValue::ofRef(TemplateValueType::StringObject, &slot), 25.0},
        {TemplateValue::ofRef(TemplateValueType::StringObject, &emptySlot), 0.0},
        {TemplateValue::ofRef(TemplateValueType::WideText, u"0.25px"), 0.25},
        {TemplateValue::ofRef(TemplateValueType::WideText, u"-1"), -1.0},
        {TemplateValue::ofRef(TemplateValueType::NarrowText, "2.5x"), 2.5},
        {TemplateValue::ofRef(TemplateValueType::NarrowText, "1"), 1.0},
        {TemplateValue::ofRef(TemplateValueType::NarrowText, "abc"), 0.0},
        {TemplateValue::ofRef(TemplateValueType::NarrowText, nullptr), 0.0},
        {TemplateValue::ofRef(TemplateValueType::Int32, nullptr), 0.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, variantToDouble(c.value)) << static_cast<int>(c.value.type);
}

TEST(TemplateContextTest, NumericArgumentsMayBeQuoted)
{
    TemplateContext context(TemplateFlavour::LongLived);
    ASSERT_EQ(S_OK, pushTemplateScope(&context));
    const double half = 0.5;
    const char* label = "3.5 m";
    ASSERT_EQ(S_OK, registerTemplateVariable(&context, "half", 1, &half));
    ASSERT_EQ(S_OK, registerTemplateVariable(&context, "label", 6, label));
    PagedStore<char> scratch(kLiteralStorePage);
    struct Case {
        const char16_t* text;
        HRESULT hr;
        double value;
    };
    const Case cases[] = {
        {u" 0.25,", S_OK, 0.25},         {u"\"0.25\",", S_OK, 0.25},
        {u" \"0.25px\" ,", S_OK, 0.25},  {u"\"1\"", 1, 1.0}, // the argument ended the text
        {u"\"$(half*3)\",", S_OK, 1.5},  {u"half+1,", S_OK, 1.5},
        {u"label,", S_OK, 3.5},          {u"\"none\",", S_OK, 0.0},
        {u"\"open", E_UNEXPECTED, -1.0}, {u"   ", E_INVALIDARG, -1.0},
        {u"\"0.25\"+1,", S_OK, 0.25}, // the caller then finds no comma
    };
    // The source stays alive after the loop: the last case's rest is read.
    std::u16string text;
    for (const Case& c : cases) {
        text = c.text;
        setTemplateSource(&context, text.c_str(), text.size());
        double value = -1.0;
        EXPECT_EQ(c.hr, readTemplateNumber(&context, scratch, &value)) << utf16ToUtf8(c.text);
        EXPECT_EQ(c.value, value) << utf16ToUtf8(c.text);
    }
    EXPECT_EQ(E_INVALIDARG, expectTemplateChar(&context, u','));
    popTemplateScope(&context);
}

TEST(TemplateContextTest, ParseBoolText)
{
    struct Case {
        const char* text;
        HRESULT hr;
        bool value;
    };
    const Case cases[] = {
        {"TRUE", S_OK, true},         {"  false", S_OK, false}, {"1 tail", S_OK, true},    {"0\t", S_OK, false},
        {"yes", E_UNEXPECTED, false}, {"truex", E_FAIL, false}, {"", E_UNEXPECTED, false},
    };
    for (const Case& c : cases) {
        bool value = !c.value;
        EXPECT_EQ(c.hr, parseBoolText(c.text, &value)) << c.text;
        if (c.hr == S_OK) {
            EXPECT_EQ(c.value, value) << c.text;
        }
    }
}

} // namespace
} // namespace vm
