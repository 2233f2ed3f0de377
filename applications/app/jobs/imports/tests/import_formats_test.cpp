// The import-format descriptors: the lenient reading of the list, the
// parser descriptions of delimited formats and the format choice.
#include "applications/app/jobs/imports/import_formats.h"

#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace vm {
namespace {

// Descriptor text is parsed from memory where its contents matter and from files where the search
// for the file matters. The list tests use readList, which returns an empty holder when reading
// fails and passes the code out only if asked, and compare the descriptions gathered by descs. The
// remaining tests take the later steps: turning the parser description of an entry into columns,
// and choosing an entry through an index kept in a property set.
Holder<IImportFormatList> readList(const std::string& text, const char* root, HRESULT* hr = nullptr)
{
    Holder<IImportFormatList> list;
    const HRESULT result = readImportFormatListFromBytes(text.data(), text.size(), root, list.put());
    if (hr)
        *hr = result;
    return list;
}

// A null list gives an empty vector, so a failed read shows up as a mismatch and not as a crash.
// The texts are copied, which lets them be compared by content.
std::vector<std::string> descs(IImportFormatList* list)
{
    std::vector<std::string> out;
    for (std::uint32_t i = 0; list && i < list->count(); ++i) {
        ImportFormatEntry entry{};
        EXPECT_EQ(S_OK, list->getEntry(i, &entry));
        out.emplace_back(entry.desc);
    }
    return out;
}

TEST(ImportFormatListTest, IncompleteEntriesVanishAndLaterOnesMoveUp)
{
    // Only two entries qualify. Formats under another root or after the closing root tag are
    // ignored; within the root, the first has no content, the second no reader, and the third is
    // not a format element.
    const std::string text = "<?xml version=\"1.0\"?>\n<!-- formats -->\n<Other><format desc='x' reader='cvs'>"
                             "<parser/></format></Other>\n"
                             "<GroundControl>\n"
                             "  <format desc=\"empty\" reader=\"cvs\"/>\n"
                             "  <format desc=\"no reader\"><parser/></format>\n"
                             "  <other desc='skipped' reader='cvs'><parser/></other>\n"
                             "  <format desc='A &amp; B' reader=cvs fileExt=\"txt\"><parser separator=\",\">"
                             "<X index=\"1\"/></parser></format>\n"
                             "  <format reader='gpx' desc='second'><parser/></format>\n"
                             "</GroundControl>\n<format desc='after' reader='cvs'><parser/></format>";
    HRESULT hr = E_FAIL;
    Holder<IImportFormatList> list = readList(text, kGroundControlFormatsRoot, &hr);
    ASSERT_EQ(S_OK, hr);
    // The entity stays as written in the file: the reader hands out attribute text without
    // decoding it.
    EXPECT_EQ((std::vector<std::string>{"A &amp; B", "second"}), descs(list.get()));
    ImportFormatEntry entry{};
    ASSERT_EQ(S_OK, list->getEntry(0, &entry));
    // The value stood without quotes in the text and is accepted all the same.
    EXPECT_STREQ("cvs", entry.reader);
    EXPECT_STREQ("txt", entry.fileExt);
    // The format is the raw inner markup of the entry, left for a later step to parse.
    EXPECT_STREQ("<parser separator=\",\"><X index=\"1\"/></parser>", entry.format);
    ASSERT_EQ(S_OK, list->getEntry(1, &entry));
    // An attribute that is absent comes back as null, not as empty text.
    EXPECT_EQ(nullptr, entry.fileExt);
    EXPECT_EQ(E_INVALIDARG, list->getEntry(2, &entry));
    EXPECT_EQ(E_POINTER, list->getEntry(0, nullptr));
}

TEST(ImportFormatListTest, RootErrorsAndLimits)
{
    struct Case {
        // The limit cases build their text at run time. A description of 1023 characters is
        // accepted and one of 1024 refused; an attribute name of 64 characters and a content of
        // 65536 are refused too.
        std::string text;
        HRESULT expected;
        std::uint32_t count;
    };
    // Missing end tags are forgiven: an entry whose content runs to the end still counts, but a
    // tag cut off inside an attribute yields none. Stray text before the root or between entries
    // aborts. A format nested in another belongs to the outer one's content, so that case counts
    // two and not three, and a closing bracket inside quotes doesn't end the tag.
    const Case cases[] = {
        {"", S_OK, 0},
        {"<FlightLogs><format desc='a' reader='cvs'><parser/></format></FlightLogs>", S_OK, 0},
        {"text before <GroundControl/>", E_ABORT, 0},
        {"<GroundControl> stray <format desc='a' reader='cvs'>x</format></GroundControl>", E_ABORT, 0},
        {"<GroundControl><format desc='a' reader='cvs'>x</format>", S_OK, 1},
        {"<GroundControl><format desc='a' reader='cvs'>unterminated", S_OK, 1},
        {"<GroundControl><format " + std::string(64, 'n') + "='1' desc='a' reader='cvs'>x</format>", E_UNEXPECTED, 0},
        {"<GroundControl><format desc='" + std::string(1024, 'd') + "' reader='cvs'>x</format>", E_UNEXPECTED, 0},
        {"<GroundControl><format desc='" + std::string(1023, 'd') + "' reader='cvs'>x</format>", S_OK, 1},
        {"<GroundControl><format desc='a' reader='cvs'>" + std::string(65536, 'x') + "</format>", E_UNEXPECTED, 0},
        {"<GroundControl><format desc='a' reader='cvs'><format>nested</format></format>"
         "<format desc='b' reader='cvs'>y</format>",
         S_OK, 2},
        {"<GroundControl><format desc='a' reader='cvs'><x a='>'/></format></GroundControl>", S_OK, 1},
        {"<GroundControl><format desc='a", S_OK, 0},
    };
    for (const Case& c : cases) {
        // E_FAIL is expected by none of the cases, so a result that was never written would be
        // noticed.
        HRESULT hr = E_FAIL;
        Holder<IImportFormatList> list = readList(c.text, kGroundControlFormatsRoot, &hr);
        // Shortened because some of these texts run to tens of thousands of characters.
        EXPECT_EQ(c.expected, hr) << c.text.substr(0, 80);
        if (SUCCEEDED(c.expected)) {
            ASSERT_TRUE(list);
            EXPECT_EQ(c.count, list->count()) << c.text.substr(0, 80);
        } else {
            EXPECT_FALSE(list);
        }
    }
    Holder<IImportFormatList> list;
    EXPECT_EQ(E_INVALIDARG, readImportFormatList(nullptr, "GroundControl", list.put()));
    // With both pointers null the answer is E_POINTER, so the missing output is reported ahead of
    // the missing stream.
    EXPECT_EQ(E_POINTER, readImportFormatList(nullptr, "GroundControl", nullptr));
}

TEST(DelimitedFormatTest, ColumnsSetsAliasesAndRooms)
{
    // The number is the longest format text the column takes. For X it is 7, just enough for
    // degrees.
    const std::vector<std::pair<std::string, std::uint32_t>> names = {{"Name", 15}, {"X", 7}, {"Y", 7}};
    // Longitude has no column of its own; its settings land in X.
    const std::vector<std::pair<std::string, std::string>> aliases = {{"Longitude", "X"}};
    DelimitedFormat format;
    // The index of Y is given as a child element and not as an attribute, and both forms are read.
    ASSERT_EQ(S_OK, readDelimitedFormat("<parser separator=\";,\" comment=\"#%\"><Name index=\"0\" format=\"Name\"/>"
                                        "<X index=\"1\"/><Longitude index=\"4\" format=\"degrees\"/>"
                                        "<Y><index>2</index></Y></parser>",
                                        names, aliases, format));
    EXPECT_EQ(";,", format.separators);
    EXPECT_EQ("#%", format.comments);
    EXPECT_EQ(0, format.column("Name")->index);
    EXPECT_EQ("Name", format.column("Name")->format);
    EXPECT_EQ(4, format.column("X")->index); // the later of X and Longitude
    EXPECT_TRUE(format.column("X")->degrees());
    EXPECT_EQ(2, format.column("Y")->index);
    EXPECT_FALSE(format.column("Y")->degrees());

    // The same object is used again, so the checks below also show that the earlier columns and
    // separators are cleared. An index of -1 stands for a column that was not described.
    ASSERT_EQ(S_OK, readDelimitedFormat("<parser/>", names, aliases, format));
    EXPECT_EQ("", format.separators);
    EXPECT_FALSE(format.column("X")->present());
    EXPECT_EQ(-1, format.column("Name")->index);

    // A text above its room fails the whole description.
    EXPECT_EQ(E_UNEXPECTED, readDelimitedFormat("<parser separator=\"12345678\"/>", names, aliases, format));
    // degreesX has 8 characters, one more than the room of X. The two Name lines below test the
    // same edge at 15 and 16.
    EXPECT_EQ(E_UNEXPECTED, readDelimitedFormat("<parser><X format=\"degreesX\"/></parser>", names, aliases, format));
    EXPECT_EQ(S_OK, readDelimitedFormat("<parser><Name format=\"fifteen-chars-x\"/></parser>", names, aliases, format));
    EXPECT_EQ(E_UNEXPECTED,
              readDelimitedFormat("<parser><Name format=\"sixteen-chars-xy\"/></parser>", names, aliases, format));
}

class ImportFormatFileTest : public testing::TempFolderTest {
protected:
    ImportFormatFileTest() : TempFolderTest("vm-import-formats") {}
};

TEST_F(ImportFormatFileTest, OpensFromTheProgramFolderNotTheCurrentOne)
{
    // Two files of the same name with different descriptions show by the result which one was
    // opened.
    std::ofstream(dir_ / "groundcontrol.xml") << "<GroundControl><format desc='beside' reader='cvs'>p</format>"
                                                 "</GroundControl>";
    const std::filesystem::path current = std::filesystem::current_path();
    std::filesystem::create_directories(dir_ / "cwd");
    std::ofstream(dir_ / "cwd" / "groundcontrol.xml") << "<GroundControl><format desc='current' reader='cvs'>p"
                                                         "</format></GroundControl>";
    const char* before = std::getenv("VELDMARK_PROGRAM_DIR");
    // Copied because the setenv call below may change or free the text that getenv points to.
    const std::string saved = before ? before : "";
    ::setenv("VELDMARK_PROGRAM_DIR", dir_.string().c_str(), 1);
    std::filesystem::current_path(dir_ / "cwd");
    Holder<IImportFormatList> list;
    // The code is kept and checked only after the folder and the environment are restored. An
    // ASSERT here would return at once on failure and leave both changed for the tests that
    // follow.
    const HRESULT hr = openImportFormatList(kGroundControlFormatsFile, kGroundControlFormatsRoot, list.put());
    std::filesystem::current_path(current);
    // A variable that was not set before is removed again, since an empty value is not the same as
    // none.
    if (before)
        ::setenv("VELDMARK_PROGRAM_DIR", saved.c_str(), 1);
    else
        ::unsetenv("VELDMARK_PROGRAM_DIR");
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ(std::vector<std::string>{"beside"}, descs(list.get()));

    // An explicit path wins; a missing file is the file system's error.
    const std::u16string other = utf8ToUtf16((dir_ / "cwd" / "groundcontrol.xml").string());
    ASSERT_EQ(S_OK,
              openImportFormatList(kGroundControlFormatsFile, kGroundControlFormatsRoot, list.put(), other.c_str()));
    EXPECT_EQ(std::vector<std::string>{"current"}, descs(list.get()));
    const std::u16string missing = utf8ToUtf16((dir_ / "none.xml").string());
    EXPECT_TRUE(FAILED(openImportFormatList(nullptr, kGroundControlFormatsRoot, list.put(), missing.c_str())));
    // The holder still had the list from the previous open, so this shows that a failed open also
    // clears it.
    EXPECT_FALSE(list);
}

TEST(ImportFormatChoiceTest, IndexEntryAndText)
{
    Holder<IImportFormatList> list = readList("<GroundControl><format desc='first' reader='cvs'>a</format>"
                                              "<format desc='second' reader='gpx'>b</format></GroundControl>",
                                              kGroundControlFormatsRoot);
    Holder<IPropertySet> store;
    ASSERT_EQ(S_OK, createPropertySet(store.put()));
    ImportFormatChoice choice;
    // Before bind there is neither a store nor a list, and the text is still a valid string and
    // not null.
    EXPECT_STREQ("undefined", choice.currentText());
    EXPECT_EQ(E_INVALIDARG, choice.bind(nullptr, store.get(), list.get()));
    EXPECT_EQ(E_INVALIDARG, choice.bind(kGroundControlFormatKey, nullptr, list.get()));
    EXPECT_EQ(E_INVALIDARG, choice.bind(kGroundControlFormatKey, store.get(), nullptr));
    ASSERT_EQ(S_OK, choice.bind(kGroundControlFormatKey, store.get(), list.get()));
    // Nothing has been stored under the key yet, and an index that is not set counts as 0, the
    // first entry.
    EXPECT_EQ(0u, choice.currentIndex());
    EXPECT_STREQ("first", choice.currentText());
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), choice.choices());
    // The index is changed directly in the store without a new bind, so the choice has to look it
    // up on each request.
    store->SetUInt32(kGroundControlFormatKey, 1);
    ImportFormatEntry entry{};
    ASSERT_EQ(S_OK, choice.currentEntry(&entry));
    EXPECT_STREQ("gpx", entry.reader);
    // The list has entries 0 and 1. An index beyond them is neither clamped nor reset: the entry
    // is refused and the text falls back to undefined.
    store->SetUInt32(kGroundControlFormatKey, 2);
    EXPECT_EQ(E_INVALIDARG, choice.currentEntry(&entry));
    EXPECT_STREQ("undefined", choice.currentText());
}

} // namespace
} // namespace vm
