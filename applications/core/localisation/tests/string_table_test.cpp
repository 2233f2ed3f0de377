/*
 * Feeds small XML documents to the string table reader and to the language list, and checks what
 * look-ups return and which error a bad file gives. Table tests read from a memory stream; list
 * tests write real files into a temporary folder, since the list is created from a folder path.
 */
#include "applications/core/localisation/language_list.h"
#include "applications/core/localisation/string_table.h"

#include "applications/core/streams/memory_stream.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vm {
namespace {

HRESULT tableFromText(const std::string& xml, IStringTable** out)
{
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(createMemoryStream(stream.put(), static_cast<std::uint32_t>(xml.size())));
    std::uint32_t written = 0;
    VM_RETURN_IF_FAILED(stream->Write(xml.data(), static_cast<std::uint32_t>(xml.size()), &written));
    // Writing leaves the stream at its end; without going back to the start the reader would find
    // no data.
    VM_RETURN_IF_FAILED(stream->Seek(0, 0, nullptr));
    return createStringTable(stream.get(), out);
}

TEST(StringTableTest, ReadsNumericNamedAndChildTables)
{
    // The document collects the special cases: an element before the root, an id that only looks
    // like hexadecimal, a signed id after a blank, a repeated id, an unknown element with a string
    // in it, an empty string element and a table without an id.
    const std::string xml = R"(<?xml version="1.0" encoding="utf-8"?>
<Other><string id="1">skipped</string></Other>
<Localization>
  <stringtable id="global" name="Global texts">
    <string id="101">Open</string>
    <string id="0x10">hex is not read</string>
    <string id=" -2">minus two</string>
    <string id="title">Caf&#233;</string>
    <string id="101">Open later</string>
    <unknown><string id="5">inside an unknown element</string></unknown>
    <string/>
  </stringtable>
  <stringtable name="no id"><string id="9">dropped</string></stringtable>
</Localization>)";
    Holder<IStringTable> root;
    ASSERT_EQ(S_OK, tableFromText(xml, root.put()));
    Holder<IStringTable> global;
    ASSERT_EQ(S_OK, root->GetChild(u"global", global.put()));
    EXPECT_EQ(std::u16string(u"Open later"), global->GetTextById(101));
    EXPECT_EQ(std::u16string(u"hex is not read"), global->GetTextById(0));
    EXPECT_EQ(std::u16string(u"minus two"), global->GetTextById(0xFFFFFFFEu));
    EXPECT_EQ(std::u16string(u"Caf\u00e9"), global->GetText(u"title"));
    EXPECT_EQ(nullptr, global->GetText(u"Title"));
    EXPECT_EQ(nullptr, global->GetTextById(5));
    EXPECT_EQ(std::u16string(u"Global texts"), root->GetText(u"global")); // a child's name is a string of its parent
    EXPECT_EQ(nullptr, root->GetTextById(9));
    Holder<IStringTable> missing;
    EXPECT_EQ(E_FAIL, root->GetChild(u"never", missing.put()));
    EXPECT_EQ(E_POINTER, root->GetChild(u"global", nullptr));
    Holder<IStringTable> alias;
    EXPECT_EQ(S_OK, root->QueryInterface(IID_IStringTableAlias, reinterpret_cast<void**>(alias.put())));
    EXPECT_EQ(root.get(), alias.get());
}

TEST(StringTableTest, RefusesBadFiles)
{
    const auto nested = [](int levels) {
        std::string xml = "<Localization>";
        for (int i = 0; i < levels; ++i)
            xml += "<stringtable id=\"t\">";
        for (int i = 0; i < levels; ++i)
            xml += "</stringtable>";
        return xml + "</Localization>";
    };
    // Tables directly under the root are at level 1, so 16 nested tables reach the limit and the
    // 17th passes it.
    const std::string deep = nested(17);
    const std::string deepEnough = nested(16);
    struct Case {
        std::string xml;
        HRESULT hr;
    };
    // An id without text fails, whether the element is empty or holds just another element. A
    // `string` with text but no attributes reaches the table as a name-value item rather than as
    // an element, so it is ignored.
    const Case cases[] = {
        {"<Strings></Strings>", HRESULT_FROM_WIN32(1100)}, // the document ends before a table
        {"<Localization><string id=\"1\"/></Localization>", E_FAIL},
        {"<Localization><string id=\"1\"><b/></string></Localization>", E_FAIL},
        {"<Localization><string>a text-only child reads as a value</string></Localization>", S_OK},
        {deep, E_INVALIDARG},
        {deepEnough, S_OK},
    };
    for (const Case& c : cases) {
        Holder<IStringTable> table;
        const HRESULT hr = tableFromText(c.xml, table.put());
        EXPECT_EQ(c.hr, hr) << c.xml.substr(0, 60);
        EXPECT_EQ(c.hr == S_OK, table.get() != nullptr);
    }
}

class LanguageListTest : public vm::testing::TempFolderTest {
protected:
    LanguageListTest() : TempFolderTest("vm-languages") {}
    void put(const std::string& name, const std::string& content) const
    {
        // The temporary stream closes at the end of the statement, so the content is written out
        // before the list reads it. Binary mode keeps the bytes unchanged.
        std::ofstream(dir_ / name, std::ios::binary) << content;
    }
    std::u16string folder() const { return utf8ToUtf16(dir_.string()); }
};

TEST_F(LanguageListTest, LoadsEntriesAndOpensTheirTables)
{
    // The first entry gives its fields as attributes, the second as child elements; both forms
    // must read alike. A language id may be hexadecimal (0x407) or octal: 012 is 1*8 + 2 = 10. The
    // second root element is not read, so the count is 2.
    put("languages.xml", R"(<Localization>
  <language lang="de-DE" langID="0x407" name="Deutsch" source="de.xml"/>
  <language><lang>fr-FR</lang><langID>012</langID><name>Fran&#231;ais</name><source>fr.xml</source></language>
  <other lang="x"/>
</Localization>
<Localization><language lang="never" name="read" source="x"/></Localization>)");
    put("de.xml", R"(<Localization><stringtable id="global"><string id="101">&#214;ffnen</string></stringtable></Localization>)");
    Holder<ILanguageList> list;
    ASSERT_EQ(S_OK, createLanguageList(folder().c_str(), list.put()));
    ASSERT_EQ(2u, list->GetCount());
    LanguageEntry entry{};
    ASSERT_EQ(S_OK, list->GetLanguage(0, &entry));
    EXPECT_EQ(std::u16string(u"de-DE"), entry.lang);
    EXPECT_EQ(0x407, entry.langID);
    ASSERT_EQ(S_OK, list->GetLanguage(1, &entry));
    EXPECT_EQ(std::u16string(u"Fran\u00e7ais"), entry.name);
    EXPECT_EQ(10, entry.langID); // octal
    EXPECT_EQ(E_INVALIDARG, list->GetLanguage(2, &entry));

    Holder<IStringTable> table;
    ASSERT_EQ(S_OK, list->OpenStringTable(0, table.put()));
    Holder<IStringTable> global;
    ASSERT_EQ(S_OK, table->GetChild(u"global", global.put()));
    EXPECT_EQ(std::u16string(u"\u00d6ffnen"), global->GetTextById(101));
    // The missing file did not stop the list from loading: a source is opened only when its table
    // is asked for.
    EXPECT_TRUE(FAILED(list->OpenStringTable(1, table.put()))); // fr.xml does not exist
    EXPECT_EQ(E_POINTER, list->OpenStringTable(0, nullptr));
}

TEST_F(LanguageListTest, EntryWithoutSourceFailsTheWholeList)
{
    put("languages.xml", R"(<Localization><language lang="de" name="Deutsch"/></Localization>)");
    Holder<ILanguageList> list;
    EXPECT_EQ(E_INVALIDARG, createLanguageList(folder().c_str(), list.put()));
    EXPECT_EQ(nullptr, list.get());
    // With the list file gone the exact error is left open; the test asks only for a failure.
    std::filesystem::remove(dir_ / "languages.xml");
    EXPECT_TRUE(FAILED(createLanguageList(folder().c_str(), list.put())));
}

} // namespace
} // namespace vm
