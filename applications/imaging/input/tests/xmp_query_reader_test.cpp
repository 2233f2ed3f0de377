/*
 * Checks the query reader that answers metadata queries from a sidecar's XML. The tests write a
 * document into a memory stream, open a reader on it and ask for values by path: leaf elements and
 * attributes come back as text, elements with children as nested readers. Further tests cover
 * reader locations, documents without a description, malformed XML and bad arguments.
 */
#include "applications/imaging/input/xmp_query_reader.h"

#include "applications/core/base/object_model.h"
#include "applications/core/streams/memory_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using vm::Holder;

// An empty holder tells the caller that opening failed; `result` is for tests that need the code
// as well. The stream is not released here, because the create call takes over its reference.
Holder<IWICMetadataQueryReader> readerFor(const std::string& text, HRESULT* result = nullptr)
{
    IStream* stream = nullptr;
    EXPECT_EQ(vm::createMemoryStream(&stream, std::uint32_t(text.size())), S_OK);
    std::uint32_t written = 0;
    if (!text.empty()) {
        EXPECT_EQ(stream->Write(text.data(), std::uint32_t(text.size()), &written), S_OK);
    }
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    Holder<IWICMetadataQueryReader> reader;
    const HRESULT hr = vm::createXmpQueryReader(reader.put(), stream); // takes the stream reference
    if (result)
        *result = hr;
    return reader;
}

// `Version` is an attribute and the others are elements, so both forms are queried. `Rig` is also
// the beginning of `RigInstance`, which shows whether names are matched whole.
const char kSidecar[] = R"(<?xml version="1.0"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description xmlns:xov="http://www.veldmark.example/xov/1.0/" xov:Version="2">
   <xov:Rig>first</xov:Rig>
   <xov:RigInstance>second</xov:RigInstance>
   <xov:Calibration>
    <xov:Focal>1.25</xov:Focal>
    <xov:Deep><xov:Leaf>x</xov:Leaf></xov:Deep>
   </xov:Calibration>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>)";

// Ties the clearing of a PROPVARIANT to its scope, which frees the text or releases the interface
// it holds even when an ASSERT leaves the test early.
struct Value {
    PROPVARIANT v;
    Value() { PropVariantInit(&v); }
    ~Value() { PropVariantClear(&v); }
};

// Gives a marker for anything but text, so a wrong type fails the comparison instead of being read
// as a string pointer.
std::u16string textOf(const PROPVARIANT& v) { return v.vt == VT_LPWSTR ? std::u16string(v.pwszVal) : u"<none>"; }

TEST(XmpQueryReader, QueriesAnswerTextOrFail)
{
    Holder<IWICMetadataQueryReader> reader = readerFor(kSidecar);
    ASSERT_TRUE(reader);
    struct Case {
        const char16_t* query;
        HRESULT result;
        const char16_t* text;
    };
    // A path starts with a slash, and a backslash may separate later steps. `/xov:Ri` is a mere
    // prefix of two names and fails, as do a missing first slash and a slash with no name behind
    // it.
    const Case cases[] = {
        {u"/xov:Version", S_OK, u"2"},
        {u"/xov:Rig", S_OK, u"first"},
        {u"/xov:RigInstance", S_OK, u"second"},
        {u"/xov:Calibration/xov:Focal", S_OK, u"1.25"},
        {u"/xov:Calibration\\xov:Focal", S_OK, u"1.25"},
        {u"/xov:Ri", E_FAIL, nullptr},
        {u"xov:Version", E_FAIL, nullptr},
        {u"/", E_FAIL, nullptr},
        {u"/xov:Calibration/", E_FAIL, nullptr},
        {u"/xov:Missing", E_FAIL, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query, c.query + std::char_traits<char16_t>::length(c.query)));
        Value value;
        EXPECT_EQ(reader->GetMetadataByName(c.query, &value.v), c.result);
        if (c.text) {
            EXPECT_EQ(textOf(value.v), c.text);
        } else {
            // A failed query leaves the value empty, so the caller has no leftover to read.
            EXPECT_EQ(value.v.vt, VT_EMPTY);
        }
    }
}

TEST(XmpQueryReader, ElementsWithChildrenGiveNestedReaders)
{
    Holder<IWICMetadataQueryReader> reader = readerFor(kSidecar);
    ASSERT_TRUE(reader);
    Holder<IWICMetadataQueryReader> nested;
    {
        // The scope ends the variant's own reference to the nested reader, so that `nested` alone
        // holds it afterwards.
        Value value;
        ASSERT_EQ(reader->GetMetadataByName(u"/xov:Calibration", &value.v), S_OK);
        ASSERT_EQ(value.v.vt, VT_UNKNOWN);
        ASSERT_EQ(value.v.punkVal->QueryInterface(IWICMetadataQueryReader::IID_,
                                                  reinterpret_cast<void**>(nested.put())),
                  S_OK);
        Holder<vm::IXmpQueryReader> own;
        EXPECT_EQ(nested->QueryInterface(vm::IXmpQueryReader::IID_, reinterpret_cast<void**>(own.put())), S_OK);
    }
    reader = nullptr; // the nested reader keeps the document alive

    char16_t location[32] = {};
    // A start value that is not the answer, so the check shows that the call wrote the length.
    std::uint32_t length = 99;
    ASSERT_EQ(nested->GetLocation(0, nullptr, &length), S_OK);
    // `xov:Calibration` has 15 characters. The length leaves out the terminator, so a buffer of 15
    // is refused and one of 16 is enough.
    EXPECT_EQ(length, 15u);
    EXPECT_EQ(nested->GetLocation(15, location, &length), E_FAIL);
    ASSERT_EQ(nested->GetLocation(16, location, &length), S_OK);
    EXPECT_EQ(std::u16string(location), u"xov:Calibration");

    Value focal, deep;
    ASSERT_EQ(nested->GetMetadataByName(u"/xov:Focal", &focal.v), S_OK);
    EXPECT_EQ(textOf(focal.v), u"1.25");
    ASSERT_EQ(nested->GetMetadataByName(u"/xov:Deep", &deep.v), S_OK);
    EXPECT_EQ(deep.v.vt, VT_UNKNOWN);
    GUID format{};
    ASSERT_EQ(nested->GetContainerFormat(&format), S_OK);
    EXPECT_EQ(format, vm::GUID_XmpQueryReaderFormat);
}

TEST(XmpQueryReader, TopReaderHasAnEmptyLocation)
{
    Holder<IWICMetadataQueryReader> reader = readerFor(kSidecar);
    ASSERT_TRUE(reader);
    char16_t one[1] = {u'x'};
    std::uint32_t length = 7;
    // Even an empty location needs room for its terminator: a capacity of 0 fails when a buffer is
    // given, while 0 with a null buffer asks for the length.
    EXPECT_EQ(reader->GetLocation(0, one, &length), E_FAIL);
    ASSERT_EQ(reader->GetLocation(1, one, &length), S_OK);
    EXPECT_EQ(one[0], 0);
    ASSERT_EQ(reader->GetLocation(0, nullptr, &length), S_OK);
    EXPECT_EQ(length, 0u);
}

TEST(XmpQueryReader, DocumentsWithoutDescriptionAreReadFromTheirRoot)
{
    // The root element itself answers to its name here; the path does not start below it.
    Holder<IWICMetadataQueryReader> reader = readerFor("<xov:Version>3</xov:Version>");
    ASSERT_TRUE(reader);
    Value value;
    ASSERT_EQ(reader->GetMetadataByName(u"/xov:Version", &value.v), S_OK);
    EXPECT_EQ(textOf(value.v), u"3");
}

TEST(XmpQueryReader, MalformedDocumentsGiveNoReader)
{
    // The first text closes `a` while `b` is still open, and the second never ends its attribute
    // value.
    for (const char* text : {"<a><b></a>", "<a attr=\"x></a>"}) {
        SCOPED_TRACE(text);
        // Starts as success, so the check below passes only if the call reported a failure.
        HRESULT hr = S_OK;
        Holder<IWICMetadataQueryReader> reader = readerFor(text, &hr);
        EXPECT_TRUE(FAILED(hr));
        EXPECT_FALSE(reader);
    }
    Holder<IWICMetadataQueryReader> reader;
    EXPECT_EQ(vm::createXmpQueryReader(reader.put(), nullptr), E_INVALIDARG);
}

TEST(XmpQueryReader, NodeReaderArguments)
{
    IWICMetadataQueryReader* reader = nullptr;
    EXPECT_EQ(vm::createXmpNodeReader(&reader, u"xov:Calibration", nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(reader, nullptr);
    // The other pointers are null here too, so E_POINTER shows that the missing output is reported
    // ahead of them.
    EXPECT_EQ(vm::createXmpNodeReader(nullptr, u"xov:Calibration", nullptr, nullptr), E_POINTER);
}

} // namespace
