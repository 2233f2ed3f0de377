// Settings files of a panel: what a save writes, what a load changes and
// announces, the files a panel refuses, and the secrets that never pass.
#include "applications/app/settings/panel_settings_file.h"

#include "applications/app/settings/tests/panel_test_support.h"
#include "applications/app/settings/tests/text_expect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace vm {
namespace {

using testing::makeCondition;
using testing::makeGroup;
using testing::makeRow;
using testing::TestPanelRows;

// The same GUID is spelled twice, as a value for the rows and as braced upper-case text for the
// files, so a change to one needs the same change to the other. The save test searches the written
// file for the text form.
constexpr GUID kPanelIdentity = makeGuid("E377B69D-FB4B-4833-9CBE-FF747B7AF6D9");
constexpr char kPanelIdentityText[] = "{E377B69D-FB4B-4833-9CBE-FF747B7AF6D9}";
constexpr char kOtherIdentityText[] = "{FA277437-BE1D-47B3-AC9A-87D271FD47D5}";

// Row ids follow from the position in this list: sfmCount gets 1000, sfmLimit 1001 and ::appName
// 1002. A row inserted ahead of these shifts the ids that the load test expects. The last row
// holds its child only while sfmMode equals 1, and its default of 0 keeps the child out.
std::vector<testing::TestRow> panelRows()
{
    return {
        makeRow(kRowSignedInteger, u"sfmCount", u"40000"),
        makeRow(kRowUnsignedInteger, u"sfmLimit", u"10"),
        makeRow(kRowText, u"::appName", u"default name"),
        makeRow(kRowPassword, u"appPassword"),
        makeRow(kRowText, u"::appUploadApiEndpoint"),
        makeRow(kRowText, u"appReadOnly", u"", kRowReadOnly),
        makeGroup({makeRow(kRowCoordinateSystem, u"sfmCrs")}),
        makeCondition(u"sfmMode", 1, {makeRow(kRowDouble, u"sfmOnlyInModeOne", u"0.5")}, u"0"),
    };
}

// Ties the rows, the panel's own store and the recording listener into one PanelSettingsContext,
// which tests pass to save and load together with files in the temporary directory.
class PanelSettingsFileTest : public testing::PanelContextTest {
protected:
    void SetUp() override
    {
        // The base has to run first, because it creates panelStore; taken earlier, the pointer put
        // into the context would be null.
        testing::PanelContextTest::SetUp();
        panel.store = panelStore.get();
        // The context only points at the rows, so a test can swap in another set, as long as that
        // set outlives the calls made with it.
        panel.rows = &rows;
        panel.listener = &listener;
    }
    std::u16string path(const char* name) const { return (dir_ / name).u16string(); }
    std::string fileText(const char* name) const
    {
        // Binary mode gives the bytes as they were written. A file that could not be opened reads
        // as an empty string, so a search for expected text then fails.
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void writeFile(const char* name, const std::string& text) const
    {
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before a load opens it.
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    std::string configuration(const char* identity, const std::string& entries) const
    {
        // Identity and entries are pasted in without XML escaping, so callers must pass text that
        // is already valid markup.
        return std::string("<?xml version=\"1.0\"?><Configuration id=\"") + identity + "\">" + entries +
               "</Configuration>";
    }
    std::vector<std::u16string> messageTitles()
    {
        std::vector<std::u16string> titles;
        for (const auto& message : ui.messages())
            titles.push_back(message.title);
        return titles;
    }
    // A value of each kind the file can carry, in all three stores.
    void fillStores()
    {
        ASSERT_EQ(S_OK, panelStore->SetInt32(u"sfmCount", 20000));
        ASSERT_EQ(S_OK, panelStore->SetUInt32(u"sfmLimit", 7));
        // The row's key is ::appName but the value is stored as appName: the prefix picks the
        // per-user store and is not part of the stored name.
        ASSERT_EQ(S_OK, user()->SetString(u"appName", u"mine"));
        ASSERT_EQ(S_OK, panelStore->SetString(u"appPassword", u"hunter2"));
        ASSERT_EQ(S_OK, user()->SetString(u"appUploadApiEndpoint", u"https://example.invalid/api"));
        ASSERT_EQ(S_OK, panelStore->SetString(u"appReadOnly", u"fixed"));
        ASSERT_EQ(S_OK, panelStore->SetString(u"sfmCrs", u"EPSG:4326"));
        // No row carries this key. It travels with the coordinate system row sfmCrs, and both are
        // expected in a saved file.
        ASSERT_EQ(S_OK, panelStore->SetString(u"sfmCrsType", u"WGS 84"));
        // Mode 0 does not meet the condition's compare value of 1, which keeps sfmOnlyInModeOne
        // out of both save and load.
        ASSERT_EQ(S_OK, panelStore->SetInt32(u"sfmMode", 0));
    }

    TestPanelRows rows{panelRows(), kPanelIdentity};
    testing::RecordingRowListener listener;
    PanelSettingsContext panel;
};

TEST_F(PanelSettingsFileTest, SaveWritesTheKeySetWithTheTableIdentityAndNoSecrets)
{
    fillStores();
    ASSERT_EQ(S_OK, savePanelSettingsFile(appServices, panel, path("a.xml").c_str()));
    const std::string text = fileText("a.xml");
    EXPECT_NE(std::string::npos, text.find(kPanelIdentityText)) << text;
    // Each search string spans both attributes, so it also fixes their order and the single space
    // between them.
    for (const char* entry :
         {"key=\"sfmCount\" value=\"20000\"", "key=\"sfmLimit\" value=\"7\"", "key=\"::appName\" value=\"mine\"",
          "key=\"sfmCrs\" value=\"EPSG:4326\"", "key=\"sfmCrsType\" value=\"WGS 84\"", "key=\"sfmMode\" value=\"0\""})
        EXPECT_NE(std::string::npos, text.find(entry)) << entry << "\n" << text;
    // A password row and an endpoint never reach the file, nor do keys
    // outside the key set (read-only rows, conditions that do not hold).
    for (const char* absent :
         {"hunter2", "appPassword", "example.invalid", "appUploadApiEndpoint", "appReadOnly", "sfmOnlyInModeOne"})
        EXPECT_EQ(std::string::npos, text.find(absent)) << absent << "\n" << text;
    EXPECT_TRUE(messageTitles().empty());
}

TEST_F(PanelSettingsFileTest, LoadWritesChangedKeysTypedByTheirRowsAndAnnouncesThem)
{
    fillStores();
    // The entries cover one case each: a changed number, an equal number, a per-user text, a key
    // without a row, a read-only row, a row under an unmet condition, and an unknown key. The last
    // three must be skipped without failing the load.
    writeFile("in.xml", configuration(kPanelIdentityText, "<entry key=\"sfmCount\" value=\"30000\"/>"
                                                          "<entry key=\"sfmLimit\" value=\"7\"/>"
                                                          "<entry key=\"::appName\" value=\"1.50\"/>"
                                                          "<entry key=\"sfmCrsType\" value=\"007\"/>"
                                                          "<entry key=\"appReadOnly\" value=\"changed\"/>"
                                                          "<entry key=\"sfmOnlyInModeOne\" value=\"9\"/>"
                                                          "<entry key=\"unknownKey\" value=\"1\"/>"));
    ASSERT_EQ(S_OK, loadPanelSettingsFile(appServices, panel, path("in.xml").c_str()));

    EXPECT_EQ(30000, panelStore->GetInt32(u"sfmCount", 0));
    EXPECT_EQ(static_cast<std::int32_t>(PropertyValueType::UInt32), panelStore->GetType(u"sfmLimit"));
    // Read as a number and written back, 1.50 could lose its last zero; the row's type is what
    // keeps it text.
    EXPECT_TEXT(u"1.50", user()->GetString(u"appName", nullptr)) << "a text row keeps the file's text";
    EXPECT_FALSE(panelStore->Contains(u"::appName")) << "the prefix addresses the per-user store";
    EXPECT_TEXT(u"007", panelStore->GetString(u"sfmCrsType", nullptr)) << "a name stays as the file gives it";
    EXPECT_TEXT(u"fixed", panelStore->GetString(u"appReadOnly", nullptr));
    EXPECT_FALSE(panelStore->Contains(u"sfmOnlyInModeOne"));
    EXPECT_FALSE(panelStore->Contains(u"unknownKey"));

    // Equal values (sfmLimit) are neither told nor announced; the type name
    // of a coordinate system has no row of its own.
    // Entries come in the loaded store's order.
    auto told = listener.changes;
    // Pairs sort by key first, and a colon sorts before letters, so ::appName leads the expected
    // list.
    std::sort(told.begin(), told.end());
    // The listener hears the key as the row spells it, prefix included, with the row's id. A key
    // without a row is told with id 0.
    EXPECT_EQ((std::vector<std::pair<std::u16string, std::uint32_t>>{
                  {u"::appName", 1002}, {u"sfmCount", 1000}, {u"sfmCrsType", 0}}),
              told);
    auto heard = announced();
    std::sort(heard.begin(), heard.end());
    // Application events name the store and the bare key instead, so ::appName arrives here as
    // user:appName.
    EXPECT_EQ((std::vector<std::u16string>{u"panel:sfmCount", u"panel:sfmCrsType", u"user:appName"}), heard);
}

// The identity matches and both entries are well formed, so only the keys themselves can stop
// them. The endpoint belongs to an ordinary text row, which shows that the protection does not
// depend on the password row type. Skipped entries still leave the result at S_OK.
TEST_F(PanelSettingsFileTest, LoadLeavesPasswordsAndProtectedKeysAlone)
{
    fillStores();
    writeFile("in.xml", configuration(kPanelIdentityText,
                                      "<entry key=\"appPassword\" value=\"stolen\"/>"
                                      "<entry key=\"::appUploadApiEndpoint\" value=\"https://elsewhere.invalid\"/>"));
    ASSERT_EQ(S_OK, loadPanelSettingsFile(appServices, panel, path("in.xml").c_str()));
    EXPECT_TEXT(u"hunter2", panelStore->GetString(u"appPassword", nullptr));
    EXPECT_TEXT(u"https://example.invalid/api", user()->GetString(u"appUploadApiEndpoint", nullptr));
    EXPECT_TRUE(listener.changes.empty());
    EXPECT_TRUE(announced().empty());
}

// Every value has to survive the trip through text and compare equal to what is stored. A number
// or string formatted differently on the way would show up here as a change.
TEST_F(PanelSettingsFileTest, LoadingTheFileJustSavedChangesAndAnnouncesNothing)
{
    fillStores();
    ASSERT_EQ(S_OK, savePanelSettingsFile(appServices, panel, path("a.xml").c_str()));
    (void)announced();
    ASSERT_EQ(S_OK, loadPanelSettingsFile(appServices, panel, path("a.xml").c_str()));
    EXPECT_TRUE(listener.changes.empty());
    EXPECT_TRUE(announced().empty());
}

TEST_F(PanelSettingsFileTest, RefusedFilesShowTheirMessageAndChangeNothing)
{
    fillStores();
    // The value 1 differs from the stored 20000, so a refused file that was applied even in part
    // would be noticed at the end.
    const std::string entry = "<entry key=\"sfmCount\" value=\"1\"/>";
    const std::string other = configuration(kOtherIdentityText, entry);
    const std::string good = configuration(kPanelIdentityText, entry);
    // The cut file loses 10 of the 16 characters of its closing tag and ends in "</Conf". Its
    // entry is complete by then, yet must not be applied. The third file is well-formed XML with
    // the wrong root element and gets the same title as the broken one.
    const struct {
        const char* name;
        std::string text;
        const char16_t* title;
    } cases[] = {
        {"other.xml", other, u"Wrong Configuration File"},
        {"cut.xml", good.substr(0, good.size() - 10), u"Syntax error"},
        {"none.xml", "<Other/>", u"Syntax error"},
    };
    for (const auto& c : cases) {
        writeFile(c.name, c.text);
        EXPECT_TRUE(FAILED(loadPanelSettingsFile(appServices, panel, path(c.name).c_str()))) << c.name;
        const auto messages = ui.messages();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(std::u16string(c.title), messages.back().title) << c.name;
    }
    // One message for each refused file, with none doubled.
    EXPECT_EQ(3u, ui.messages().size());
    EXPECT_EQ(20000, panelStore->GetInt32(u"sfmCount", 0));
    EXPECT_TRUE(announced().empty());
}

TEST_F(PanelSettingsFileTest, PanelWithoutIdentityAcceptsAnyFile)
{
    // Built without an identity argument, these rows report a zero GUID, and the file's id is then
    // not held against the panel.
    TestPanelRows anyRows(panelRows());
    panel.rows = &anyRows;
    writeFile("other.xml", configuration(kOtherIdentityText, "<entry key=\"sfmCount\" value=\"5\"/>"));
    ASSERT_EQ(S_OK, loadPanelSettingsFile(appServices, panel, path("other.xml").c_str()));
    EXPECT_EQ(5, panelStore->GetInt32(u"sfmCount", 0));
}

} // namespace
} // namespace vm
