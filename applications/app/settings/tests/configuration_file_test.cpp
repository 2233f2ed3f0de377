#include "applications/app/settings/configuration_file.h"

#include "applications/core/streams/memory_stream.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vm {
namespace {

// Every key is declared as text, so the reader infers the types.
class TextConverter final : public ConfigurationValueConverter {
public:
    HRESULT valueFromText(const char16_t*, const char16_t* text, SettingValue* out) override
    {
        out->type = SettingValue::Text;
        out->text = text;
        return S_OK;
    }
    HRESULT textFromValue(const char16_t*, const PropertyValue& value, std::u16string& out) override
    {
        out = settingValueText(value);
        return S_OK;
    }
};

Holder<IStream> streamOf(const std::string& text)
{
    Holder<IStream> stream;
    EXPECT_EQ(createPagedMemoryStream(stream.put()), S_OK);
    std::uint32_t written = 0;
    EXPECT_EQ(stream->Write(text.data(), static_cast<std::uint32_t>(text.size()), &written), S_OK);
    EXPECT_EQ(stream->Seek(0, 0, nullptr), S_OK);
    return stream;
}

std::string streamText(IStream* stream)
{
    std::uint64_t end = 0;
    EXPECT_EQ(stream->Seek(0, 2, &end), S_OK);
    EXPECT_EQ(stream->Seek(0, 0, nullptr), S_OK);
    std::string text(end, '\0');
    std::uint32_t read = 0;
    if (end) {
        EXPECT_EQ(stream->Read(text.data(), static_cast<std::uint32_t>(end), &read), S_OK);
    }
    return text;
}

TEST(ConfigurationFile, InfersTheTypeOfTextDeclaredValues)
{
    struct Case {
        const char16_t* text;
        std::int32_t type;
        double number; // the value as a number, for the numeric types
    };
    const Case cases[] = {
        {u"0x1f", SettingValue::UInt32, 31},   {u"0x1F", SettingValue::Text, 0},
        {u"0x01f", SettingValue::Text, 0},     {u"007", SettingValue::Double, 7},
        {u"TRUE", SettingValue::Boolean, 1},   {u"false", SettingValue::Boolean, 0},
        {u"", SettingValue::Double, 0},        {u"-12", SettingValue::Int32, -12},
        {u"+12", SettingValue::Double, 12},    {u"2147483648", SettingValue::Double, 2147483648.0},
        {u"1.5  ", SettingValue::Double, 1.5}, {u"1.5x", SettingValue::Text, 0},
        {u"2e3", SettingValue::Double, 2000},  {u"inf", SettingValue::Text, 0},
        {u"abc", SettingValue::Text, 0},       {u"0xffffffff", SettingValue::UInt32, 4294967295.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf16ToUtf8(c.text));
        const SettingValue v = inferSettingValue(c.text);
        ASSERT_EQ(v.type, c.type);
        switch (v.type) {
        case SettingValue::UInt32:
            EXPECT_EQ(double(v.uint32), c.number);
            break;
        case SettingValue::Int32:
            EXPECT_EQ(double(v.int32), c.number);
            break;
        case SettingValue::Double:
            EXPECT_EQ(v.number, c.number);
            break;
        case SettingValue::Boolean:
            EXPECT_EQ(v.boolean, c.number != 0);
            break;
        default:
            EXPECT_EQ(v.text, c.text);
        }
    }
}

TEST(ConfigurationFile, ReadsEntriesInFileOrderAndTheIdentifierInBothForms)
{
    const GUID expected = makeGuid("9C9C0510-1A2B-4C3D-8E9F-0123456789AB");
    for (const char* id : {"{9C9C0510-1A2B-4C3D-8E9F-0123456789AB}", "9C9C0510-1A2B-4C3D-8E9F-0123456789AB"}) {
        SCOPED_TRACE(id);
        TextConverter converter;
        const std::string text = std::string("<?xml version=\"1.0\"?><other><x/></other><Configuration id=\"") + id +
                                 "\"><note>skip</note><entry key=\"b\" value=\"0x1f\" extra=\"1\"/>"
                                 "<entry key=\"a\" value=\"1.25\"/><entry value=\"lost\"/>"
                                 "<entry key=\"b\" value=\"TRUE\"/></Configuration>";
        Holder<IStream> stream = streamOf(text);
        Holder<IPropertySet> settings;
        GUID identifier{};
        std::vector<std::u16string> order;
        ASSERT_EQ(readConfigurationFile(stream.get(), &converter, settings.put(), &identifier, &order), S_OK);
        EXPECT_EQ(identifier, expected);
        EXPECT_EQ(order, (std::vector<std::u16string>{u"b", u"a"}));
        EXPECT_EQ(settings->GetType(u"b"), std::int32_t(PropertyValueType::Bool)) << "the later entry wins";
        EXPECT_EQ(settings->GetDouble(u"a", 0), 1.25);
    }
}

TEST(ConfigurationFile, RefusesFilesWithoutTheElementOrWithABadIdentifier)
{
    const char* bad[] = {
        "",
        "<?xml version=\"1.0\"?>",
        "<root><Configuration/></root>", // nested: an element end comes first
        "<Configuration id=\"{9C9C0510-1A2B-4C3D-8E9F-0123456789AB\"/>",
        "<Configuration id=\"9C9C0510-1A2B-4C3D-8E9F\"/>",
        "<Configuration id=\"{9C9C0510-1A2B-4C3D-8E9F-0123456789AZ}\"/>",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        TextConverter converter;
        Holder<IStream> stream = streamOf(text);
        Holder<IPropertySet> settings;
        GUID identifier{};
        EXPECT_TRUE(FAILED(readConfigurationFile(stream.get(), &converter, settings.put(), &identifier)));
        EXPECT_FALSE(settings);
    }
    TextConverter converter;
    Holder<IStream> none = streamOf("<Configuration><entry key=\"k\" value=\"x\"/></Configuration>");
    Holder<IPropertySet> settings;
    GUID identifier = makeGuid("9C9C0510-1A2B-4C3D-8E9F-0123456789AB");
    ASSERT_EQ(readConfigurationFile(none.get(), &converter, settings.put(), &identifier), S_OK);
    EXPECT_EQ(identifier, GUID{}) << "no id reads as zero";
}

TEST(ConfigurationFile, WrittenFilesReadBackWithTheirTypesAndEscapes)
{
    Holder<IPropertySet> settings;
    ASSERT_EQ(createPropertySet(settings.put()), S_OK);
    ASSERT_EQ(settings->SetInt32(u"count", -7), S_OK);
    ASSERT_EQ(settings->SetDouble(u"scale", 0.1), S_OK);
    ASSERT_EQ(settings->SetBool(u"on", 1), S_OK);
    ASSERT_EQ(settings->SetString(u"name", u"a <b> & \"c\""), S_OK);
    ASSERT_EQ(settings->SetString(u"hidden", u"secret"), S_OK);
    const GUID id = makeGuid("996D9468-0000-4000-8000-00000000000A");
    TextConverter converter;
    Holder<IStream> stream;
    ASSERT_EQ(createPagedMemoryStream(stream.put()), S_OK);
    ASSERT_EQ(writeConfigurationFile(
                  stream.get(), settings.get(),
                  [](const char16_t* key) { return std::u16string_view(key) != u"hidden"; }, &converter, &id),
              S_OK);
    const std::string text = streamText(stream.get());
    EXPECT_NE(text.find("<Configuration id=\"{996D9468-0000-4000-8000-00000000000A}\">"), std::string::npos) << text;
    EXPECT_EQ(text.find("hidden"), std::string::npos) << "the filter keeps keys out";

    ASSERT_EQ(stream->Seek(0, 0, nullptr), S_OK);
    Holder<IPropertySet> back;
    GUID readId{};
    ASSERT_EQ(readConfigurationFile(stream.get(), &converter, back.put(), &readId), S_OK);
    EXPECT_EQ(readId, id);
    EXPECT_EQ(back->GetInt32(u"count", 0), -7);
    EXPECT_EQ(back->GetDouble(u"scale", 0), 0.1) << "17 digits give the same double";
    EXPECT_TRUE(back->GetBool(u"on", false));
    EXPECT_EQ(std::u16string(back->GetString(u"name", u"")), u"a <b> & \"c\"");
    EXPECT_FALSE(back->Contains(u"hidden"));
}

} // namespace
} // namespace vm
