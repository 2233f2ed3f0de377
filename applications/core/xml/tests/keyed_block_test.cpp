#include "applications/core/xml/keyed_block.h"

#include "applications/core/xml/tests/xml_test_streams.h"
#include "applications/core/xml/xml_tokenizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>

namespace vm {
namespace {

using testing::newOutputStream;
using testing::streamText;
using testing::TextStream;

struct Header {
    std::uint32_t magic;
    std::uint32_t version;
};
const FieldDescriptor kHeaderFields[] = {
    {"magic", FieldUInt32, 1, offsetof(Header, magic)},
    {"version", FieldUInt32, 1, offsetof(Header, version)},
};

struct Sample {
    bool flag;
    std::int32_t count;
    std::uint32_t mask;
    float ratio;
    double values[3];
    StringHolder token;
    PropertyValue property;
    GUID id;
    std::uint32_t colour;
    std::int32_t pair[2];
    char narrow[16];
    char16_t wide[16];
    StringHolder verbatim;
    StringHolder longVerbatim;
};

const FieldDescriptor kSampleFields[] = {
    {"flag", FieldBool, 1, offsetof(Sample, flag)},
    {"count", FieldInt32, 1, offsetof(Sample, count)},
    {"mask", FieldUInt32, 1, offsetof(Sample, mask)},
    {"ratio", FieldFloat, 1, offsetof(Sample, ratio)},
    {"values", FieldDouble, 3, offsetof(Sample, values)},
    {"token", FieldString, 1, offsetof(Sample, token)},
    {"property", FieldPropertyValue, 1, offsetof(Sample, property)},
    {"id", FieldGuid, 1, offsetof(Sample, id)},
    {"colour", FieldColor, 1, offsetof(Sample, colour)},
    {"pair", FieldIntPair, 1, offsetof(Sample, pair)},
    {"narrow", FieldNarrowChars, 16, offsetof(Sample, narrow)},
    {"wide", FieldWideChars, 16, offsetof(Sample, wide)},
    {"verbatim", FieldVerbatimString, 1, offsetof(Sample, verbatim)},
    {"longVerbatim", FieldVerbatimString, 1, offsetof(Sample, longVerbatim)},
};

Sample makeSample()
{
    Sample s{};
    s.flag = true;
    s.count = -42;
    s.mask = 4000000000u;
    s.ratio = 1.0f / 3.0f;
    s.values[0] = 0.1;
    s.values[1] = 1e-300;
    s.values[2] = -123456789.123456789;
    setString(s.token, u"tok\u00e9n");
    s.property.setText(u"prop");
    s.id = makeGuid("4806B8B7-0177-48D3-86CD-67B9A7C43679");
    s.colour = 0xFF000000u;
    s.pair[0] = -3;
    s.pair[1] = 7;
    std::strcpy(s.narrow, "na \"r\" <w>");
    std::memcpy(s.wide, u"w\u65e5 & \U0001F600", sizeof(u"w\u65e5 & \U0001F600"));
    setString(s.verbatim, u" R&D  say \"hi\" a<b>c \u00e9 ");
    const std::u16string longText = std::u16string(u"line one\n\tline two > & \" ' \U0001F600 ") + std::u16string(60, u'x');
    setString(s.longVerbatim, longText.c_str());
    return s;
}

std::string writeBlock(const char16_t* path, const void* record, const FieldDescriptor* fields, std::uint32_t count,
                       KeyedWriteMode mode = KeyedWriteMode::AddFields)
{
    XmlDocument doc;
    EXPECT_EQ(doc.resetXmlDocumentRoot(), S_OK);
    EXPECT_EQ(setKeyedBlock(doc, path, record, fields, count, mode), S_OK);
    Holder<IStream> out = newOutputStream();
    EXPECT_TRUE(SUCCEEDED(doc.writeXmlDocument(out.get())));
    return streamText(out.get());
}

TEST(KeyedBlock, EveryReadableTypeRoundTrips)
{
    const Sample in = makeSample();
    Header header{5786959, 1};
    XmlDocument doc;
    ASSERT_EQ(doc.resetXmlDocumentRoot(), S_OK);
    ASSERT_EQ(setKeyedBlock(doc, u"Model\\Header\\", &header, kHeaderFields, 2, KeyedWriteMode::AddFields), S_OK);
    ASSERT_EQ(setKeyedBlock(doc, u"Model\\", &in, kSampleFields, 14, KeyedWriteMode::AddFields), S_OK);
    Holder<IStream> out = newOutputStream();
    ASSERT_EQ(doc.writeXmlDocument(out.get()), S_OK);
    const std::string xml = streamText(out.get());
    EXPECT_NE(xml.find("ratio=\"0.33333334\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("values=\"0.1 1e-300 -123456789.12345679\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("colour=\"#ff000000\""), std::string::npos) << xml;

    Sample back{};
    Header headerBack{};
    KeyedBlockReader reader;
    ASSERT_EQ(reader.addKeyDescriptor("Model\\Header", &headerBack, kHeaderFields, 2), S_OK);
    ASSERT_EQ(reader.addKeyDescriptor("Model\\", &back, kSampleFields, 14), S_OK);
    TextStream stream(xml);
    ASSERT_EQ(reader.readKeyedBlock(stream.get()), S_FALSE);
    EXPECT_EQ(headerBack.magic, 5786959u);
    EXPECT_EQ(headerBack.version, 1u);
    EXPECT_EQ(back.flag, in.flag);
    EXPECT_EQ(back.count, in.count);
    EXPECT_EQ(back.mask, in.mask);
    EXPECT_EQ(back.ratio, in.ratio);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(back.values[i], in.values[i]);
    EXPECT_TRUE(holdersEqual(back.token, in.token));
    EXPECT_EQ(std::u16string(variantText(back.property)), u"prop");
    EXPECT_EQ(back.id, in.id);
    EXPECT_EQ(back.colour, in.colour);
    EXPECT_EQ(back.pair[0], -3);
    EXPECT_EQ(back.pair[1], 7);
    EXPECT_STREQ(back.narrow, in.narrow);
    EXPECT_EQ(std::u16string(back.wide), std::u16string(in.wide));
    EXPECT_TRUE(holdersEqual(back.verbatim, in.verbatim));
    EXPECT_TRUE(holdersEqual(back.longVerbatim, in.longVerbatim));
    EXPECT_EQ(reader.recordsReadForKey("Model\\"), 1u);
    EXPECT_EQ(reader.recordsReadForKey("Other"), 0u);
}

TEST(KeyedBlock, ReadsEntitiesUtf8AndLatin1)
{
    Sample back{};
    KeyedBlockReader reader;
    ASSERT_EQ(reader.addKeyDescriptor("Model", &back, kSampleFields, 14), S_OK);
    TextStream stream("<Model token=\"caf\xE9\" narrow=\"R&amp;D &#x263A;\" verbatim=\"&lt;&#233;&unknown;\">"
                      "<wide>  \xE6\x97\xA5 &amp; \xE9  </wide><longVerbatim><b x=\"1\">&amp;</b></longVerbatim></Model>");
    ASSERT_EQ(reader.readKeyedBlock(stream.get()), S_FALSE);
    EXPECT_TRUE(stringEquals(back.token, u"caf\u00e9"));
    EXPECT_STREQ(back.narrow, "R&D \xE2\x98\xBA");
    EXPECT_TRUE(stringEquals(back.verbatim, u"<\u00e9&unknown;"));
    EXPECT_EQ(std::u16string(back.wide), u"\u65e5 & \u00e9");
    EXPECT_TRUE(stringEquals(back.longVerbatim, u"<b x=\"1\">&</b>"));
}

TEST(KeyedBlock, FloatingPointValuesKeepEveryBit)
{
    struct Numbers {
        float f;
        double d;
    };
    const FieldDescriptor fields[] = {{"f", FieldFloat, 1, offsetof(Numbers, f)},
                                      {"d", FieldDouble, 1, offsetof(Numbers, d)}};
    const Numbers cases[] = {
        {0.1f, 0.1},
        {1.0f / 3.0f, 1.0 / 3.0},
        {std::numeric_limits<float>::denorm_min(), std::numeric_limits<double>::denorm_min()},
        {std::numeric_limits<float>::max(), std::numeric_limits<double>::max()},
        {-0.0f, -0.0},
        {16777217.0f, 9007199254740993.0},
        {123456.789f, 2.718281828459045},
    };
    for (const Numbers& in : cases) {
        const std::string xml = writeBlock(u"N", &in, fields, 2);
        Numbers back{};
        KeyedBlockReader reader;
        ASSERT_EQ(reader.addKeyDescriptor("N", &back, fields, 2), S_OK);
        TextStream stream(xml);
        ASSERT_EQ(reader.readKeyedBlock(stream.get()), S_FALSE) << xml;
        EXPECT_EQ(std::memcmp(&back.f, &in.f, sizeof in.f), 0) << xml;
        EXPECT_EQ(std::memcmp(&back.d, &in.d, sizeof in.d), 0) << xml;
    }
}

struct Matrix {
    double m[16];
};
const FieldDescriptor kMatrixFields[] = {{"m", FieldDouble, 16, offsetof(Matrix, m)}};

TEST(KeyedBlock, FieldTextsAreConvertedElementByElement)
{
    struct Case {
        const char16_t* text;
        HRESULT expected;
        double last;
    };
    const Case cases[] = {
        {u"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", S_OK, 16},
        {u"\t1 2 3\n", S_OK, 0},                                        // the rest stays zero
        {u"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17", E_UNEXPECTED, 16}, // one too many
        {u"1 2x", E_FAIL, 0},
    };
    for (const Case& c : cases) {
        Matrix m{};
        EXPECT_EQ(setFieldFromText(&m, kMatrixFields[0], c.text, false), c.expected);
        EXPECT_EQ(m.m[15], c.last);
        EXPECT_EQ(m.m[0], 1);
    }

    bool b = false;
    const FieldDescriptor flag = {"b", FieldBool, 1, 0};
    EXPECT_EQ(setFieldFromText(&b, flag, u"TRUE", false), S_OK);
    EXPECT_TRUE(b);
    EXPECT_EQ(setFieldFromText(&b, flag, u"yes", false), S_OK);
    EXPECT_FALSE(b);

    std::int32_t n = 5;
    const FieldDescriptor number = {"n", FieldInt32, 1, 0};
    EXPECT_EQ(setFieldFromText(&n, number, u"", false), S_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(setFieldFromText(&n, number, u"-7.9", false), S_OK);
    EXPECT_EQ(n, -7);

    std::int32_t pair[2] = {};
    const FieldDescriptor pairField = {"p", FieldIntPair, 1, 0};
    EXPECT_EQ(setFieldFromText(pair, pairField, u" 4 / -5 ", false), S_OK);
    EXPECT_EQ(pair[0], 4);
    EXPECT_EQ(pair[1], -5);
    EXPECT_EQ(setFieldFromText(pair, pairField, u"4 5", false), E_UNEXPECTED);

    std::uint32_t colour = 0;
    const FieldDescriptor colourField = {"c", FieldColor, 1, 0};
    EXPECT_EQ(setFieldFromText(&colour, colourField, u"#FF00aa", false), S_OK);
    EXPECT_EQ(colour, 0xFF00AAu);
    EXPECT_EQ(setFieldFromText(&colour, colourField, u"255", false), S_OK);
    EXPECT_EQ(colour, 255u);
    EXPECT_EQ(setFieldFromText(&colour, colourField, u"", false), S_OK);
    EXPECT_EQ(colour, 0xFF000000u);

    GUID g{};
    const FieldDescriptor guidField = {"g", FieldGuid, 1, 0};
    EXPECT_EQ(setFieldFromText(&g, guidField, u"4806B8B7-0177-48D3-86CD-67B9A7C4367", false), E_FAIL);
    EXPECT_EQ(setFieldFromText(&g, guidField, u"4806b8b7-0177-48d3-86cd-67b9a7c43679", false), S_OK);

    char small[4] = {};
    const FieldDescriptor chars = {"s", FieldNarrowChars, 4, 0};
    EXPECT_EQ(setFieldFromText(small, chars, u"abcd", false), E_UNEXPECTED);
    EXPECT_EQ(setFieldFromText(small, chars, u"  ab c  ", false), E_UNEXPECTED);
    EXPECT_EQ(setFieldFromText(small, chars, u"  a c  ", true), S_OK);
    EXPECT_STREQ(small, "a c");

    const FieldDescriptor pointer = {"p", FieldWideTextPointer, 1, 0};
    const FieldDescriptor unknown = {"u", 15, 1, 0};
    EXPECT_EQ(setFieldFromText(&g, pointer, u"x", false), E_UNEXPECTED);
    EXPECT_EQ(setFieldFromText(&g, unknown, u"x", false), E_UNEXPECTED);
    TextBuilder text;
    EXPECT_EQ(formatFieldText(&g, unknown, text, ' '), E_UNEXPECTED);
}

TEST(KeyedBlock, ReaderSkipsUnknownsAndHonoursPathsAndLimits)
{
    struct Point {
        std::int32_t x;
        std::int32_t y;
    };
    const FieldDescriptor pointFields[] = {{"x", FieldInt32, 1, offsetof(Point, x)},
                                           {"y", FieldInt32, 1, offsetof(Point, y)}};
    std::string xml = "<?xml version=\"1.0\"?>\r\n<!-- points -->\r\n<Doc><Unknown a=\"1\"><x>9</x><Deep><Points>"
                      "<p x=\"9\"/></Points></Deep></Unknown>\r\n<Points count=\"3\">";
    for (int i = 0; i < 60; ++i)
        xml += "<p x=\"" + std::to_string(i) + "\" y=\"" + std::to_string(-i) + "\" z=\"ignored\"><q>1</q></p>";
    xml += "</Points><Settings><m>1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16</m></Settings></Doc>";

    Point points[60] = {};
    Matrix matrix{};
    {
        KeyedBlockReader reader;
        ASSERT_EQ(reader.addKeyArrayDescriptor("Doc\\Points\\p\\", points, sizeof(Point), 60, pointFields, 2), S_OK);
        ASSERT_EQ(reader.addKeyDescriptor("Doc\\Settings", &matrix, kMatrixFields, 1), S_OK);
        TextStream stream(xml);
        ASSERT_EQ(reader.readKeyedBlock(stream.get()), S_FALSE);
        EXPECT_EQ(reader.recordsReadForKey("Doc\\Points\\p\\"), 60u);
        EXPECT_EQ(points[59].x, 59);
        EXPECT_EQ(points[59].y, -59);
        EXPECT_EQ(matrix.m[15], 16);
    }
    {
        Point few[50] = {};
        KeyedBlockReader reader;
        ASSERT_EQ(reader.addKeyArrayDescriptor("Doc\\Points\\p", few, sizeof(Point), 50, pointFields, 2), S_OK);
        TextStream stream(xml);
        EXPECT_EQ(reader.readKeyedBlock(stream.get()), E_UNEXPECTED);
        EXPECT_EQ(reader.recordsReadForKey("Doc\\Points\\p"), 50u);
        EXPECT_EQ(few[49].x, 49);
    }
}

TEST(KeyedBlock, MalformedInputIsRefused)
{
    std::int32_t n = 0;
    const FieldDescriptor fields[] = {{"n", FieldInt32, 1, 0}};
    std::string deep;
    for (unsigned i = 0; i < kMaxXmlDepth + 1; ++i)
        deep += "<A>";
    struct Case {
        std::string xml;
        HRESULT expected;
    };
    const Case cases[] = {
        {"text first", E_UNEXPECTED},
        {"<A><n>1<b/></n></A>", E_UNEXPECTED},
        {"<A n=\"1\"></B>", E_UNEXPECTED},
        {"<A " + std::string(200, 'q') + "=\"1\"/>", E_UNEXPECTED},
        {"<" + std::string(200, 'q') + "/>", E_FAIL},
        {"<A n=\"1x\"/>", E_FAIL},
        {deep, E_INVALIDARG},
        {"<Z>" + deep + "</Z>", E_INVALIDARG},
        {"<A n=\"5\">", S_FALSE},
        {"<A\\/><A\\B n=\"1\"/><A n=\"2\"/>", S_FALSE}, // backslashes in names match no path
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml.substr(0, 40));
        KeyedBlockReader reader;
        std::int32_t m = 0;
        ASSERT_EQ(reader.addKeyDescriptor("A", &n, fields, 1), S_OK);
        ASSERT_EQ(reader.addKeyDescriptor("A\\", &m, fields, 1), S_OK);
        TextStream stream(c.xml);
        EXPECT_EQ(reader.readKeyedBlock(stream.get()), c.expected);
    }
}

TEST(KeyedBlock, AllocationFailuresAreReported)
{
    const Sample in = makeSample();
    const std::string xml = writeBlock(u"Model", &in, kSampleFields, 14);
    for (int after = 0; after < 30; after += 2) {
        {
            XmlDocument doc;
            testing::FailAllocations fail(after, true);
            const HRESULT hr = setKeyedBlock(doc, u"Model", &in, kSampleFields, 14, KeyedWriteMode::AddFields);
            EXPECT_TRUE(hr == E_OUTOFMEMORY || hr == S_OK) << after;
        }
        Sample back{};
        KeyedBlockReader reader;
        ASSERT_EQ(reader.addKeyDescriptor("Model", &back, kSampleFields, 14), S_OK);
        TextStream stream(xml);
        testing::FailAllocations fail(after, true);
        const HRESULT hr = reader.readKeyedBlock(stream.get());
        EXPECT_TRUE(hr == E_OUTOFMEMORY || hr == S_FALSE) << after;
    }
}

TEST(KeyedBlock, WriteModes)
{
    std::int32_t one = 1;
    std::int32_t two = 2;
    const FieldDescriptor fields[] = {{"n", FieldInt32, 1, 0}};
    XmlDocument doc;
    ASSERT_EQ(doc.resetXmlDocumentRoot(), S_OK);
    ASSERT_EQ(setKeyedBlock(doc, u"Cfg/entry", &one, fields, 1, KeyedWriteMode::AddElement), S_OK);
    ASSERT_EQ(setKeyedBlock(doc, u"Cfg/entry", &two, fields, 1, KeyedWriteMode::AddElement), S_OK);
    ASSERT_EQ(setKeyedBlock(doc, u"Cfg\\Main\\", &one, fields, 1, KeyedWriteMode::SetFields), S_OK);
    ASSERT_EQ(setKeyedBlock(doc, u"Cfg\\Main", &two, fields, 1, KeyedWriteMode::SetFields), S_OK);
    ASSERT_EQ(setKeyedBlock(doc, u"Cfg\\Main", &one, fields, 1, KeyedWriteMode::SetMissingFields), S_OK);
    Holder<IStream> out = newOutputStream();
    ASSERT_EQ(doc.writeXmlDocument(out.get()), S_OK);
    EXPECT_EQ(streamText(out.get()), "<Cfg>\r\n  <entry n=\"1\"/>\r\n  <entry n=\"2\"/>\r\n  <Main n=\"2\"/>\r\n</Cfg>\r\n");
}

} // namespace
} // namespace vm
