// The Configuration export of a settings group and the localisation table.
#include "applications/app/jobs/exports/settings_exports.h"

#include "applications/core/resources/string_resources.h"
#include "applications/core/streams/file_stream.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace vm {
namespace {

// Drives two exporters against files in a temporary folder. A property set goes out through an
// export task and comes back through the program's own reader, which proves that the two agree
// without fixing the file's layout. The localisation table is searched as raw text instead, so its
// line ends and tags are pinned exactly.
class SettingsExportsTest : public testing::TempFolderTest {
protected:
    SettingsExportsTest() : TempFolderTest("vm-settings-exports") {}
    std::string read(const std::filesystem::path& path)
    {
        // Binary mode keeps each \r\n as written; text mode on Windows would fold it and break the
        // checks on line ends.
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST(ConfigurationExportPathTest, XmlAppendedUnlessExactlyThere)
{
    EXPECT_EQ(u"/out/cfg.xml", configurationExportPath(u"/out", u"cfg"));
    EXPECT_EQ(u"/out/cfg.xml", configurationExportPath(u"/out/", u"cfg.xml"));
    // The extension is compared with case, so "cfg.XML" does not count as having it and gets a
    // second one.
    EXPECT_EQ(u"/out/cfg.XML.xml", configurationExportPath(u"/out", u"cfg.XML"));
    EXPECT_EQ(u"/out/a.b.txt.xml", configurationExportPath(u"/out", u"a.b.txt"));
}

TEST_F(SettingsExportsTest, AGroupWrittenReadsBackWithItsValues)
{
    Holder<IPropertySet> settings;
    ASSERT_EQ(S_OK, createPropertySet(settings.put()));
    settings->SetUInt32(u"gcpLogFileFormat", 1);
    settings->SetString(u"CoordinateSystemGcp", u"+proj=longlat +datum=WGS84 +no_defs");
    settings->SetDouble(u"sfmMaxFeaturesPerMpx", 12345);
    Holder<ITask> task;
    const std::u16string folder = utf8ToUtf16(dir_.string());
    // An empty name is refused when the task is made, before anything runs.
    EXPECT_EQ(E_INVALIDARG, createConfigurationExportTask(folder.c_str(), u"", settings.get(), nullptr, task.put()));
    ASSERT_EQ(S_OK, createConfigurationExportTask(folder.c_str(), u"group", settings.get(), nullptr, task.put()));
    ASSERT_EQ(S_OK, task->Invoke(0, nullptr));

    Holder<IStream> file;
    ASSERT_EQ(S_OK, openFileStream(utf8ToUtf16((dir_ / "group.xml").string()).c_str(), 0, file.put()));
    // Hands every text back as a Text value without parsing it, so the numbers read below come
    // from text.
    class Text final : public ConfigurationValueConverter {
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
    } converter;
    Holder<IPropertySet> back;
    GUID id{};
    ASSERT_EQ(S_OK, readConfigurationFile(file.get(), &converter, back.put(), &id));
    // The fallbacks 0 and "" differ from the stored values, so a key lost on the way fails here.
    EXPECT_EQ(1u, back->GetUInt32(u"gcpLogFileFormat", 0));
    EXPECT_EQ(std::u16string(u"+proj=longlat +datum=WGS84 +no_defs"), back->GetString(u"CoordinateSystemGcp", u""));
    EXPECT_EQ(12345.0, back->GetDouble(u"sfmMaxFeaturesPerMpx", 0));
}

TEST_F(SettingsExportsTest, LocalisationTableHoldsEveryStringEscaped)
{
    const std::filesystem::path path = dir_ / "strings.xml";
    ASSERT_EQ(S_OK, exportLocalizationTable(utf8ToUtf16(path.string()).c_str()));
    const std::string text = read(path);
    EXPECT_EQ(0u, text.find("<Localization>\r\n"));
    EXPECT_NE(std::string::npos, text.find("<string id=\"4519\">High</string>\n"));
    EXPECT_NE(std::string::npos, text.find("<stringtable id=\"ribbon\">"));
    // The closing tag is 15 characters and its line end 2, hence 17: nothing may follow them.
    EXPECT_EQ(text.size() - 17, text.rfind("</Localization>\r\n"));
    // No raw markup character inside a text.
    for (std::size_t at = text.find("\">"); at != std::string::npos; at = text.find("\">", at + 1)) {
        const std::size_t end = text.find("</string>", at);
        if (end == std::string::npos)
            break;
        // The match is two characters long. In `">High</string>` it sits at 0 and the end tag at
        // 6, so the text is 4 characters from 2.
        const std::string inner = text.substr(at + 2, end - at - 2);
        if (inner.find('\r') != std::string::npos || inner.find("<string") != std::string::npos)
            continue; // a table header, not a string
        EXPECT_EQ(std::string::npos, inner.find_first_of("<>\"\n")) << inner;
    }
    // The parent folder does not exist, and the export fails rather than making it.
    EXPECT_TRUE(FAILED(exportLocalizationTable(utf8ToUtf16((dir_ / "none" / "x.xml").string()).c_str())));
}

} // namespace
} // namespace vm
