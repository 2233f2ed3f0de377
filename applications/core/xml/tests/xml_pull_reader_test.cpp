#include "applications/core/xml/xml_pull_reader.h"

#include "applications/core/streams/memory_stream.h"
#include "applications/core/xml/byte_reader.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// One reader over a text kept alive by the fixture.
class PullReader {
public:
    explicit PullReader(std::string xml) : xml_(std::move(xml))
    {
        setReadOnlyMemoryStreamBuffer(stream_, xml_.data(), xml_.size());
        created_ = createXmlPullReader(reader_.put(), &stream_);
    }

    HRESULT created() const { return created_; }
    IXmlPullReader* operator->() { return reader_.get(); }

    // "kind name=value" of the next item, or "error XXXXXXXX".
    std::string next()
    {
        std::uint32_t kind = 99;
        const char* name = nullptr;
        const char16_t* value = nullptr;
        const HRESULT hr = reader_->Next(&kind, &name, &value);
        if (FAILED(hr)) {
            char code[32];
            std::snprintf(code, sizeof code, "error %08X", static_cast<unsigned>(hr));
            return code;
        }
        static const char* kinds[] = {"start", "value", "text", "end", "cdata", "decl", "xmldecl"};
        std::string out = kind < 7 ? kinds[kind] : "?";
        if (name)
            out += std::string(" ") + name;
        if (value)
            out += "=" + utf16ToUtf8(value);
        return out;
    }

private:
    std::string xml_;
    ReadOnlyMemoryStream stream_;
    Holder<IXmlPullReader> reader_;
    HRESULT created_ = E_FAIL;
};

std::string errorText(HRESULT hr)
{
    char code[32];
    std::snprintf(code, sizeof code, "error %08X", static_cast<unsigned>(hr));
    return code;
}

TEST(XmlPullReader, WalksAttributesTextChildrenAndSkipsUnentered)
{
    PullReader r("<?xml version=\"1.0\"?>\n<a x=\"1\" y='2'><b>t</b><c/><d><e/></d></a>");
    ASSERT_EQ(r.created(), S_OK);
    EXPECT_EQ(r.next(), "xmldecl= version=\"1.0\"");
    EXPECT_EQ(r.next(), "start a");
    ASSERT_EQ(r->Enter(), S_OK);
    EXPECT_EQ(std::string(r->GetPath()), "/a");
    EXPECT_EQ(r.next(), "value x=1");
    EXPECT_EQ(r.next(), "value y=2");
    EXPECT_EQ(r.next(), "value b=t");
    EXPECT_EQ(r.next(), "start c");
    EXPECT_EQ(r.next(), "start d"); // c skipped
    EXPECT_EQ(r.next(), "end");     // d skipped with its child
    EXPECT_EQ(r.next(), errorText(E_UNEXPECTED));
    EXPECT_EQ(r->Leave(), S_OK);
    EXPECT_EQ(std::string(r->GetPath()), "");
    EXPECT_EQ(r.next(), errorText(kReadPastEndOfData));
    EXPECT_TRUE(r->IsAtEnd());
}

TEST(XmlPullReader, TextOnlyElementsAndMixedText)
{
    {
        PullReader r("<a>text </a>");
        EXPECT_EQ(r.next(), "value a=text ");
    }
    {
        PullReader r("<a x=\"1\">text<b/></a>");
        EXPECT_EQ(r.next(), "start a");
        r->Enter();
        EXPECT_EQ(r.next(), "value x=1");
        EXPECT_EQ(r.next(), "text=text");
        EXPECT_EQ(r.next(), "start b");
    }
    {
        PullReader r("<a>text<b/></a>");
        EXPECT_EQ(r.next(), errorText(E_INVALIDARG));
    }
}

TEST(XmlPullReader, DecodesValuesAndText)
{
    PullReader r("<a v=\"&lt;&#65;&amp;&apos;&#x263A;\" w='say \"hi\"'><t>caf\xC3\xA9 \xF0\x9F\x98\x80 R&amp;D</t>"
                 "<l>caf\xE9</l></a>");
    EXPECT_EQ(r.next(), "start a");
    r->Enter();
    EXPECT_EQ(r.next(), "value v=<A&'\xE2\x98\xBA");
    EXPECT_EQ(r.next(), "value w=say \"hi\"");
    EXPECT_EQ(r.next(), "value t=caf\xC3\xA9 \xF0\x9F\x98\x80 R&D");
    EXPECT_EQ(r.next(), "value l=caf\xC3\xA9"); // a Latin-1 byte reads as its character
}

TEST(XmlPullReader, NamesWithHyphensCommentsCDataAndDeclarations)
{
    PullReader r("<!DOCTYPE x><my-tag><!-- note - -- --><b-1 k-2=\"v\"/><![CDATA[x>y&amp;]]></my-tag>");
    EXPECT_EQ(r.next(), "decl=DOCTYPE x");
    EXPECT_EQ(r.next(), "start my-tag");
    r->Enter();
    EXPECT_EQ(r.next(), "start b-1");
    r->Enter();
    EXPECT_EQ(std::string(r->GetPath()), "/my-tag/b-1");
    EXPECT_EQ(r.next(), "value k-2=v");
    EXPECT_EQ(r.next(), "end");
    EXPECT_EQ(r->Leave(), S_OK);
    EXPECT_EQ(r.next(), "cdata=x>y&amp;");
    EXPECT_EQ(r.next(), "end");
}

TEST(XmlPullReader, FindChildElement)
{
    PullReader r("<root><xmp:a/><b/><c>1</c></root>");
    EXPECT_EQ(r.next(), "start root");
    ASSERT_EQ(findChildElement(r.operator->(), "a", true), S_OK);
    EXPECT_EQ(r.next(), "start b");
    PullReader s("<root><xmp:a/><b/></root>");
    EXPECT_EQ(s.next(), "start root");
    EXPECT_EQ(findChildElement(s.operator->(), "a", false), E_FAIL);
}

// The walk sees every item of the entered child (unentered grandchildren
// only as their start), leaves it so that the parent's next sibling
// follows, and stops at the first failing item with that failure.
TEST(XmlPullReader, ForEachChildItemWalksOneElementAndStopsAtAFailure)
{
    PullReader r("<root><a x=\"1\">t<b><c/></b></a><d/></root>");
    ASSERT_EQ(r.next(), "start root");
    ASSERT_EQ(r->Enter(), S_OK);
    ASSERT_EQ(r.next(), "start a");
    std::vector<std::string> seen;
    ASSERT_EQ(forEachChildItem(r.operator->(),
                               [&](std::uint32_t kind, const char* name, const char16_t*) {
                                   seen.push_back(std::to_string(kind) + (name ? name : ""));
                                   return S_OK;
                               }),
              S_OK);
    EXPECT_EQ(seen, (std::vector<std::string>{"1x", "2", "0b"}));
    EXPECT_EQ(r.next(), "start d");

    PullReader f("<root><a/><b/><c/></root>");
    ASSERT_EQ(f.next(), "start root");
    int calls = 0;
    EXPECT_EQ(forEachChildItem(f.operator->(),
                               [&](std::uint32_t, const char* name, const char16_t*) {
                                   ++calls;
                                   return std::string(name) == "a" ? E_ABORT : S_OK;
                               }),
              E_ABORT);
    EXPECT_EQ(calls, 1);
}

TEST(XmlPullReader, MalformedInputFailsCleanly)
{
    struct Case {
        const char* xml;
        HRESULT expected;
    };
    const Case cases[] = {
        {"<a></b>", E_INVALIDARG},
        {"</a>", E_INVALIDARG},
        {"<?php x?>", E_INVALIDARG},
        {"<!-x-->", E_INVALIDARG},
        {"<![CDAT[x]]>", E_INVALIDARG},
        {"<a x=1/>", E_INVALIDARG},
        {"<a x \"1\"/>", E_INVALIDARG},
        {"<a><b>", kReadPastEndOfData},
        {"<a x=\"1", kReadPastEndOfData},
        {"text", E_INVALIDARG},
        {"", kReadPastEndOfData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        PullReader r(c.xml);
        ASSERT_EQ(r.created(), S_OK);
        HRESULT hr = S_OK;
        // Walk everything: enter each element, stop at the first failure.
        for (int i = 0; i < 20 && SUCCEEDED(hr); ++i) {
            std::uint32_t kind = 0;
            hr = r->Next(&kind, nullptr, nullptr);
            if (SUCCEEDED(hr) && kind == ItemStart)
                r->Enter();
            if (SUCCEEDED(hr) && kind == ItemEnd)
                hr = r->Leave();
        }
        EXPECT_EQ(hr, c.expected);
    }
    // A name of 512 bytes does not fit the name buffer.
    PullReader longName("<" + std::string(511, 'n') + "/><" + std::string(512, 'n') + "/>");
    EXPECT_EQ(longName.next(), "start " + std::string(511, 'n'));
    EXPECT_EQ(longName.next(), errorText(E_INVALIDARG));
}

TEST(XmlPullReader, ReadsAcrossBufferRefills)
{
    std::string xml = "<list>";
    for (int i = 0; i < 2000; ++i)
        xml += "<item n=\"" + std::to_string(i) + "\">\xC3\xA9</item>";
    xml += "</list>";
    PullReader r(xml);
    EXPECT_EQ(r.next(), "start list");
    r->Enter();
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(r.next(), "start item") << i;
        r->Enter();
        ASSERT_EQ(r.next(), "value n=" + std::to_string(i));
        ASSERT_EQ(r.next(), "text=\xC3\xA9");
        ASSERT_EQ(r.next(), "end");
        ASSERT_EQ(r->Leave(), S_OK);
    }
    EXPECT_EQ(r.next(), "end");
}

TEST(XmlPullReader, EmptyStream)
{
    PullReader r("");
    ASSERT_EQ(r.created(), S_OK);
    EXPECT_TRUE(r->IsAtEnd());
    EXPECT_EQ(r.next(), errorText(kReadPastEndOfData));
    IXmlPullReader* none = nullptr;
    EXPECT_EQ(createXmlPullReader(&none, nullptr), E_INVALIDARG);
}

} // namespace
} // namespace vm
