/*
 * Reads small JSON texts through the stream-fed reader and the memory reader, and compares what
 * both make of them. readText builds a tree with either reader and describe turns the value at a
 * path into a short text, so the tables can pair paths with expected texts. The later tests pin
 * the failure codes, the nesting and length limits, and the order in which an object's members are
 * walked. The last test stands apart and checks parseBoolTextWide alone.
 */
#include "applications/core/json/json_reader.h"

#include "applications/core/streams/memory_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vm::Holder;
using vm::IJsonValue;
using vm::PropertyValueType;

// Reads one value of `text` through the stream reader (stream = true) or
// the memory reader.
HRESULT readText(const std::string& text, bool stream, Holder<IJsonValue>& out)
{
    // The reader is initialised and given its skip set before the stream is attached. The read
    // result waits in hr so that the stream is released from the reader after success and failure
    // alike; source is declared first and therefore outlives the reader.
    if (stream) {
        vm::ReadOnlyMemoryStream source;
        source.setBuffer(text.data(), text.size());
        vm::ByteReader reader;
        vm::initByteReader(reader);
        vm::setJsonSkipSet(reader);
        VM_RETURN_IF_FAILED(vm::attachByteReaderStream(reader, &source));
        const HRESULT hr = vm::readJsonValue(reader, out.put());
        vm::releaseByteReaderStream(reader);
        return hr;
    }
    vm::JsonMemoryReader reader;
    vm::initJsonMemoryReader(reader, text.data(), text.size());
    return vm::readJsonValue(reader, out.put());
}

// What a path leads to, as one short text: "object N", "array N", "null",
// "bool B", "number X", "text T" or "fail 0x...".
std::string describe(IJsonValue* root, const char16_t* path)
{
    // The kind is found by asking for the object interface, then the array interface; whatever
    // answers neither is taken to be a scalar and used without a null check.
    Holder<IJsonValue> found;
    const HRESULT hr = root->Lookup(path, found.put());
    if (FAILED(hr)) {
        // Exactly large enough: "fail 0x" is 7 characters, the eight hexadecimal digits make 15,
        // and the terminator fills the 16th.
        char code[16];
        std::snprintf(code, sizeof code, "fail 0x%08X", unsigned(hr));
        return code;
    }
    if (auto* object = vm::borrowInterface<vm::IJsonObject>(found.get()))
        return "object " + std::to_string(object->GetMemberCount());
    if (auto* array = vm::borrowInterface<vm::IJsonArray>(found.get()))
        return "array " + std::to_string(array->GetCount());
    const vm::PropertyValue* v = vm::borrowInterface<vm::IJsonScalar>(found.get())->GetValue();
    switch (v->type) {
    case PropertyValueType::Void:
        return "null";
    case PropertyValueType::Bool:
        return "bool " + std::to_string(v->uint32());
    case PropertyValueType::Double: {
        // 17 significant digits keep different doubles apart, while short values stay short:
        // 1000.0 gives "number 1000". The longest result, with sign, point and a three-digit
        // exponent, is 31 characters.
        char number[40];
        std::snprintf(number, sizeof number, "number %.17g", v->real());
        return number;
    }
    case PropertyValueType::Text: {
        std::string text = "text ";
        // Each UTF-16 unit is cut to one char, so expected texts have to be ASCII. A null text
        // reads like an empty one and gives "text ".
        for (const char16_t* p = vm::stringText(v->text); p && *p; ++p)
            text += char(*p);
        return text;
    }
    default:
        return "other";
    }
}

// The expected text is in the notation of describe and is compared whole.
struct PathCase {
    const char16_t* path;
    const char* expected;
};

// One text with the paths to try on it; the name serves only to label a failure.
struct DocumentCase {
    const char* name;
    std::string text;
    std::vector<PathCase> paths;
};

TEST(JsonReader, LenientDocumentsReadTheSameThroughBothReaders)
{
    const DocumentCase cases[] = {
        {"strict",
         R"({"a": [1, 2.5, "x"], "b": true, "c": null})",
         {{u"a", "array 3"},
          {u"a/0", "number 1"},
          {u"a/1", "number 2.5"},
          {u"a/2", "text x"},
          {u"b", "bool 1"},
          {u"c", "null"},
          {u"d", "fail 0x80004005"},
          {u"/", "object 3"},
          {u"//a//1", "number 2.5"}}},
        {"without commas or colons",
         R"({"a" [1 2.5 "x"] "b" true "c" null})",
         {{u"a", "array 3"}, {u"a/2", "text x"}, {u"b", "bool 1"}, {u"c", "null"}}},
        {"a member without a value is 0", R"({"a":})", {{u"a", "number 0"}}},
        {"no escapes in strings", R"(["a\"b"])", {{u"0", "text a\\"}, {u"1", "text b\""}}},
        {"blanks after the opening quote are lost", R"([" ,x y"])", {{u"0", "text x y"}}},
        {"bare words",
         R"([TRUE, 0, nulls, -, 1e3, yes])",
         {{u"0", "bool 1"},
          {u"1", "number 0"},
          {u"2", "text nulls"},
          {u"3", "text -"},
          {u"4", "number 1000"},
          {u"5", "text yes"}}},
        {"array indices",
         R"([[10, 11, 12, 13, 14, 15, 16, 17, 18]])",
         {{u"0/010", "number 18"}, {u"0/0x2", "number 12"}, {u"0/9", "fail 0x80004005"}, {u"0/x", "fail 0x80004005"}}},
        {"the member added last wins", R"({"k": 1, "k": 2})", {{u"k", "number 2"}, {u"", "object 2"}}},
        {"a scalar takes no path", R"(5)", {{u"", "number 5"}, {u"a", "fail 0x80004005"}}},
    };
    for (const DocumentCase& c : cases) {
        for (const bool stream : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (stream ? " (stream)" : " (memory)"));
            Holder<IJsonValue> root;
            // An assertion that ends the test, because describe calls through root, which is null
            // after a failed read.
            ASSERT_EQ(readText(c.text, stream, root), S_OK);
            for (const PathCase& p : c.paths) {
                SCOPED_TRACE(std::string(p.path, p.path + std::char_traits<char16_t>::length(p.path)));
                EXPECT_EQ(describe(root.get(), p.path), p.expected);
            }
        }
    }
}

TEST(JsonReader, LongDocumentsAcrossTheStreamReadersBuffer)
{
    // About 14,900 characters. Each item's text equals its index, so a lost or repeated item shows
    // up as a wrong text, and "last" shows that the reader is still in step after the long array.
    std::string text = "{\"items\": [";
    for (int i = 0; i < 2000; ++i)
        text += (i ? ", \"" : "\"") + std::to_string(i) + "\"";
    text += "], \"last\": 7}";
    for (const bool stream : {true, false}) {
        SCOPED_TRACE(stream ? "stream" : "memory");
        Holder<IJsonValue> root;
        ASSERT_EQ(readText(text, stream, root), S_OK);
        EXPECT_EQ(describe(root.get(), u"items"), "array 2000");
        EXPECT_EQ(describe(root.get(), u"items/1999"), "text 1999");
        EXPECT_EQ(describe(root.get(), u"items/1024"), "text 1024");
        EXPECT_EQ(describe(root.get(), u"last"), "number 7");
    }
}

TEST(JsonReader, EndOfDataInsideAValue)
{
    // Cut off after a member, after an item, right after the opening brace and inside a name. The
    // two readers report the end with different codes, but neither hands out a partial tree.
    for (const char* text : {R"({"a": 1)", "[1, 2", "{", R"({"name)"}) {
        SCOPED_TRACE(text);
        Holder<IJsonValue> root;
        EXPECT_EQ(readText(text, true, root), vm::kReadPastEndOfData);
        EXPECT_EQ(readText(text, false, root), E_INVALIDARG);
        EXPECT_FALSE(root);
    }
}

TEST(JsonReader, NestingIsLimitedSoDeepInputCannotExhaustTheStack)
{
    // This text is also cut off, which the stream reader would report as kReadPastEndOfData.
    // Expecting E_INVALIDARG from both readers shows that the depth limit stops them before the
    // end is reached: 512 open arrays pass, the 513th is refused.
    const std::string tooDeep(200000, '[');
    const std::string deepest = std::string(512, '[') + std::string(512, ']');
    const std::string oneTooMany = std::string(513, '[') + std::string(513, ']');
    for (const bool stream : {true, false}) {
        SCOPED_TRACE(stream ? "stream" : "memory");
        Holder<IJsonValue> root;
        EXPECT_EQ(readText(tooDeep, stream, root), E_INVALIDARG);
        EXPECT_EQ(readText(oneTooMany, stream, root), E_INVALIDARG);
        EXPECT_EQ(readText(deepest, stream, root), S_OK);
    }
}

TEST(JsonReader, AClosingBraceInsideAnArrayIsRefusedRatherThanReadForever)
{
    // The brace comes in place of the first item, after an item, and in an array nested in an
    // object.
    for (const char* text : {"[}", "[1 }", R"({"a" [true }]})"}) {
        SCOPED_TRACE(text);
        for (const bool stream : {true, false}) {
            Holder<IJsonValue> root;
            EXPECT_EQ(readText(text, stream, root), E_INVALIDARG);
        }
    }
    // In an object the brace ends a member without a value, as before.
    Holder<IJsonValue> root;
    EXPECT_EQ(readText(R"({"a" })", false, root), S_OK);
}

TEST(JsonReader, StringsAndWordsHaveLengthLimits)
{
    struct Case {
        std::string text;
        HRESULT result;
    };
    // A quoted string may hold 4096 characters, whether it is a value or a member name. A bare
    // word may hold only 4095, one fewer.
    const Case cases[] = {
        {"[\"" + std::string(4096, 'a') + "\"]", S_OK},
        {"[\"" + std::string(4097, 'a') + "\"]", E_INVALIDARG},
        {"{\"" + std::string(4097, 'n') + "\" 1}", E_INVALIDARG},
        {"[" + std::string(4095, 'w') + "]", S_OK},
        {"[" + std::string(4096, 'w') + "]", E_INVALIDARG},
    };
    for (const Case& c : cases) {
        // The length identifies the case; the text itself would flood the output.
        SCOPED_TRACE(c.text.size());
        for (const bool stream : {true, false}) {
            Holder<IJsonValue> root;
            EXPECT_EQ(readText(c.text, stream, root), c.result);
        }
    }
}

TEST(JsonValues, ItemsPastTheCountAreNullAndMembersWalkBucketByBucket)
{
    Holder<IJsonValue> root;
    ASSERT_EQ(readText("[1]", false, root), S_OK);
    auto* array = vm::borrowInterface<vm::IJsonArray>(root.get());
    ASSERT_NE(array, nullptr);
    EXPECT_NE(array->GetItem(0), nullptr);
    EXPECT_EQ(array->GetItem(1), nullptr);
    // The largest index catches a bounds check written as index + 1 <= count, which would wrap to
    // 0 and let it through.
    EXPECT_EQ(array->GetItem(~std::uint64_t(0)), nullptr);

    // Names whose hashes fall in buckets 1, 1 and 0 of the first four: the
    // walk gives bucket 0 first, then bucket 1 newest first.
    Holder<IJsonValue> object;
    ASSERT_EQ(readText(R"({"a": 1, "e": 2, "d": 3})", false, object), S_OK);
    auto* members = vm::borrowInterface<vm::IJsonObject>(object.get());
    ASSERT_NE(members, nullptr);
    // Pairs of bucket and name in the order of adding. Three members leave the table at its first
    // four buckets, so the remainder by 4 gives the bucket.
    std::vector<std::pair<std::uint32_t, std::string>> expected;
    for (const char16_t* name : {u"a", u"e", u"d"})
        expected.emplace_back(vm::hashText(name) % 4, std::string(1, char(name[0])));
    vm::JsonMemberCursor cursor;
    ASSERT_EQ(members->First(&cursor), S_OK);
    std::vector<std::string> walked;
    for (; !(cursor == std::default_sentinel); ++cursor)
        walked.push_back(std::string(1, char(vm::stringText(cursor->key)[0])));
    std::vector<std::string> byBucket;
    // Going backwards through the pairs for each bucket puts the newest first. With buckets 1, 1
    // and 0 for a, e and d, the expected walk is d, e, a.
    for (std::uint32_t bucket = 0; bucket < 4; ++bucket) {
        for (auto it = expected.rbegin(); it != expected.rend(); ++it) {
            if (it->first == bucket)
                byBucket.push_back(it->second);
        }
    }
    EXPECT_EQ(walked, byBucket);
    EXPECT_NE(members->Get(u"e"), nullptr);
    EXPECT_EQ(members->Get(u"z"), nullptr);
}

TEST(JsonValues, LookupNeedsAnOutPointer)
{
    // The null check has to hold both for a path that descends to an item and for "/", which ends
    // at the root itself.
    Holder<IJsonValue> root;
    ASSERT_EQ(readText("{\"a\": [1]}", true, root), S_OK);
    EXPECT_EQ(root->Lookup(u"a/0", nullptr), E_POINTER);
    EXPECT_EQ(root->Lookup(u"/", nullptr), E_POINTER);
}

TEST(ParseBoolTextWide, WordsAndWhatMayFollowThem)
{
    struct Case {
        const char16_t* text;
        HRESULT result;
        std::uint8_t value;
    };
    // The value is written on failure too: "truex" and "10" are recognised, giving 1, and then
    // refused with E_FAIL for what follows, while an unknown or empty word gives 0 with
    // E_UNEXPECTED.
    const Case cases[] = {
        {u"  TRUE", S_OK, 1},  {u"truex", E_FAIL, 1}, {u"yes", E_UNEXPECTED, 0}, {u"0", S_OK, 0},
        {u"False\t", S_OK, 0}, {u"1 ", S_OK, 1},      {u"10", E_FAIL, 1},        {u"", E_UNEXPECTED, 0},
    };
    for (const Case& c : cases) {
        // Starts at 9, which no case expects, so a value left unwritten fails the comparison.
        std::uint8_t value = 9;
        EXPECT_EQ(vm::parseBoolTextWide(c.text, &value), c.result);
        EXPECT_EQ(value, c.value);
    }
}

} // namespace
