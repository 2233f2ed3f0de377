/*
 * Checks that a catalogue of coordinate systems is read from XML, refused when damaged, reproduced
 * after writing, and built from PROJ's own list. The load helper feeds text through a memory
 * stream and entry copies one record into strings that can be compared. One sample document serves
 * the reading, truncation and round-trip tests, so a change to it affects all three.
 */
#include "applications/coordsys/coordinate_system.h"

#include "applications/core/streams/memory_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using vm::Holder;

// The stream ends with this function, and a literal argument's temporary string ends with the
// calling statement. Tests read entries after that, so the database must not depend on either.
HRESULT load(const std::string& text, Holder<ICoordinateSystemDatabase>& database)
{
    vm::ReadOnlyMemoryStream stream;
    vm::initReadOnlyMemoryStream(stream);
    vm::setReadOnlyMemoryStreamBuffer(stream, text.data(), text.size());
    return CreateCoordinateSystemDatabase(&stream, database.put());
}

struct Entry {
    std::string code, description, definition;
};

// The expectation does not stop the test, so a failed lookup reaches the null check; building a
// std::string from a null pointer would be undefined behaviour.
Entry entry(ICoordinateSystemDatabase* database, std::uint32_t index)
{
    const char* code = nullptr;
    const char* description = nullptr;
    const char* definition = nullptr;
    EXPECT_EQ(database->getEntry(index, &code, &description, &definition), S_OK);
    if (!code)
        return {};
    return {code, description, definition};
}

// Each element covers a parser case: a '>' inside a quoted value, an explicit closing tag, a
// missing attribute, nesting in another element, character references, single quotes, an unknown
// attribute, a child element and a bare tag.
constexpr char kSample[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- systems -->\n"
    "<Catalogue><Note kind=\"a>b\">text</Note>\n"
    "<CoordinateSystems authority=\"epsg\">\n"
    "  <cs id=\"4326\" desc=\"WGS 84\" params=\"+proj=longlat +datum=WGS84 +no_defs\"/>\n"
    "  <cs id=\"32632\" desc=\"WGS 84 / UTM zone 32N\" params=\"+proj=utm +zone=32 +datum=WGS84\"></cs>\n"
    "  <cs id=\"1\" desc=\"no definition\"/>\n"
    "  <group><cs id=\"2\" desc=\"nested\" params=\"+proj=geocent\"/></group>\n"
    "  <cs id=\"3\" desc=\"R&amp;D &lt;&#233;&gt; &quot;x&quot;\" params='+proj=geocent +datum=WGS84' extra=\"1\">"
    "<child/></cs>\n"
    "  <cs/>\n"
    "</CoordinateSystems>\n"
    "<CoordinateSystems authority=\"second\"><cs id=\"9\" desc=\"late\" params=\"x\"/></CoordinateSystems>\n"
    "</Catalogue>\n";

TEST(CoordinateSystemDatabase, ReadsEntriesInFileOrder)
{
    Holder<ICoordinateSystemDatabase> database;
    ASSERT_EQ(load(kSample, database), S_OK);
    const char* authority = nullptr;
    ASSERT_EQ(database->getAuthorityName(&authority), S_OK);
    EXPECT_STREQ(authority, "epsg");
    std::uint32_t count = 0;
    ASSERT_EQ(database->getEntryCount(&count), S_OK);
    // Only 4326, 32632 and 3 count. Left out are 1 (no params), 2 (inside a group), the bare tag,
    // and 9, which belongs to a second list.
    ASSERT_EQ(count, 3u);
    const Entry first = entry(database.get(), 0);
    EXPECT_EQ(first.code, "4326");
    EXPECT_EQ(first.description, "WGS 84");
    EXPECT_EQ(first.definition, "+proj=longlat +datum=WGS84 +no_defs");
    EXPECT_EQ(entry(database.get(), 1).code, "32632");
    const Entry third = entry(database.get(), 2);
    EXPECT_EQ(third.code, "3");
    // The reference &#233; is U+00E9, which takes the two bytes C3 A9 in UTF-8; the named
    // references become plain characters.
    EXPECT_EQ(third.description, "R&D <\xC3\xA9> \"x\"");
    EXPECT_EQ(third.definition, "+proj=geocent +datum=WGS84");

    const char* code = nullptr;
    // Valid indices are 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(database->getEntry(3, &code, &code, &code), E_INVALIDARG);
    EXPECT_EQ(database->getEntry(0, nullptr, &code, &code), E_POINTER);
}

TEST(CoordinateSystemDatabase, SkipsEntriesWithOverlongTexts)
{
    const std::string longText(40000, 'a');
    // The first entry has a 40000-character description and the second is ordinary. Dropping the
    // first must not fail the load or lose its neighbour.
    const std::string text = "<CoordinateSystems authority=\"x\"><cs id=\"1\" desc=\"" + longText +
                             "\" params=\"p\"/><cs id=\"2\" desc=\"d\" params=\"p\"/></CoordinateSystems>";
    Holder<ICoordinateSystemDatabase> database;
    ASSERT_EQ(load(text, database), S_OK);
    std::uint32_t count = 0;
    ASSERT_EQ(database->getEntryCount(&count), S_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(entry(database.get(), 0).code, "2");
}

TEST(CoordinateSystemDatabase, DamagedFilesFailWithoutADatabase)
{
    const std::string full(kSample);
    // Every cut before the end of the first root element.
    const std::size_t rootEnd = full.find("</CoordinateSystems>") + std::strlen("</CoordinateSystems>");
    // The longest cut lacks just the final '>' of the closing tag, so even that must be reported
    // as an incomplete document.
    for (std::size_t cut = 0; cut < rootEnd; ++cut) {
        Holder<ICoordinateSystemDatabase> database;
        const HRESULT hr = load(full.substr(0, cut), database);
        EXPECT_TRUE(FAILED(hr)) << cut;
        EXPECT_FALSE(database) << cut;
    }
    // In turn: a root of another name, an attribute without an equals sign, and a value without an
    // attribute name.
    const char* damaged[] = {
        "<Other/>",
        "<CoordinateSystems authority=\"x\"><cs id=\"1\" desc\"d\"/></CoordinateSystems>",
        "<CoordinateSystems authority=\"x\"><cs id=\"1\" =\"d\"/></CoordinateSystems>",
    };
    for (const char* text : damaged) {
        Holder<ICoordinateSystemDatabase> database;
        EXPECT_TRUE(FAILED(load(text, database))) << text;
    }
    // None of the 2000 nested elements is closed, so the parser has to return an error from deep
    // inside the nesting.
    std::string deep = "<CoordinateSystems>";
    for (int i = 0; i < 2000; ++i)
        deep += "<a>";
    Holder<ICoordinateSystemDatabase> database;
    EXPECT_TRUE(FAILED(load(deep, database)));
    EXPECT_EQ(CreateCoordinateSystemDatabase(nullptr, database.put()), E_INVALIDARG);
}

TEST(CoordinateSystemDatabase, WrittenDatabaseReadsBack)
{
    Holder<ICoordinateSystemDatabase> original;
    ASSERT_EQ(load(kSample, original), S_OK);
    Holder<IStream> stream;
    ASSERT_EQ(vm::createPagedMemoryStream(stream.put()), S_OK);
    ASSERT_EQ(vm::coordsys::writeCoordinateSystemDatabase(original.get(), stream.get()), S_OK);
    // Writing leaves the position behind the data, so the stream is rewound before it is read.
    ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    Holder<ICoordinateSystemDatabase> copy;
    ASSERT_EQ(CreateCoordinateSystemDatabase(stream.get(), copy.put()), S_OK);
    std::uint32_t count = 0;
    ASSERT_EQ(copy->getEntryCount(&count), S_OK);
    ASSERT_EQ(count, 3u);
    // The third description contains &, <, > and quotes, so it matches only if the writer escapes
    // them again.
    for (std::uint32_t i = 0; i < count; ++i) {
        const Entry a = entry(original.get(), i);
        const Entry b = entry(copy.get(), i);
        EXPECT_EQ(a.code, b.code);
        EXPECT_EQ(a.description, b.description);
        EXPECT_EQ(a.definition, b.definition);
    }
}

TEST(CoordinateSystemDatabase, BuildsFromProjsOwnList)
{
    Holder<ICoordinateSystemDatabase> database;
    ASSERT_EQ(vm::coordsys::createProjCoordinateSystemDatabase("EPSG", database.put()), S_OK);
    const char* authority = nullptr;
    ASSERT_EQ(database->getAuthorityName(&authority), S_OK);
    EXPECT_STREQ(authority, "epsg");
    std::uint32_t count = 0;
    ASSERT_EQ(database->getEntryCount(&count), S_OK);
    // A loose lower bound, so the test does not depend on the exact size of the installed PROJ
    // database.
    EXPECT_GT(count, 1000u);
    bool found = false;
    // Searches by code because the position of an entry in PROJ's list is not assumed, and stops
    // at the first match.
    for (std::uint32_t i = 0; i < count && !found; ++i) {
        const Entry e = entry(database.get(), i);
        if (e.code != "32632")
            continue;
        found = true;
        EXPECT_EQ(e.description, "WGS 84 / UTM zone 32N");
        // Every definition is one the library accepts.
        Holder<ICoordinateSystem> system;
        EXPECT_EQ(CreateCoordinateSystem(e.definition.c_str(), system.put()), S_OK) << e.definition;
    }
    EXPECT_TRUE(found);
    Holder<ICoordinateSystemDatabase> none;
    EXPECT_TRUE(FAILED(vm::coordsys::createProjCoordinateSystemDatabase("", none.put())));
}

} // namespace
