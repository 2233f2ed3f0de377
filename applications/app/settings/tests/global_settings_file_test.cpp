#include "applications/app/settings/global_settings_file.h"

#include "applications/app/settings/settings_store.h"

#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vm {
namespace {

namespace fs = std::filesystem;

class GlobalSettingsFileTest : public vm::testing::TempFolderTest {
protected:
    GlobalSettingsFileTest() : TempFolderTest("vm-global-settings") {}

    std::u16string path(const std::string& name) const { return utf8ToUtf16((dir_ / name).string()); }
    std::string bytes(const std::string& name) const
    {
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    Holder<IPropertySet> store()
    {
        Holder<IPropertySet> s;
        EXPECT_EQ(createPropertySet(s.put()), S_OK);
        EXPECT_EQ(s->SetUInt32(u"sfmMaxFeaturesPerMpx", 12345), S_OK);
        EXPECT_EQ(s->SetString(u"appVersion", u"1.0.2.1"), S_OK);
        EXPECT_EQ(s->SetString(u"appUploadApiEndpoint", u"https://example.invalid/api"), S_OK);
        EXPECT_EQ(s->SetString(u"appUpdateDownloadUrl", u"https://example.invalid/setup"), S_OK);
        EXPECT_EQ(s->SetString(u"appUploadRelayAddress", u"https://relay.example.invalid"), S_OK);
        EXPECT_EQ(s->SetString(u"appUploadLoginAddresses", u"https://id.example.invalid/login"), S_OK);
        EXPECT_EQ(s->SetString(u"appUploadRelayClient", u"client.example.invalid"), S_OK);
        return s;
    }
};

TEST(GlobalSettingsFileNames, ExportNamesAndTheExtensionTest)
{
    struct Case {
        const char16_t* in;
        const char16_t* out;
    };
    const Case commandLine[] = {
        {u"s", u"s.vmconfig"},
        {u"s.vmconfig", u"s.vmconfig"},
        {u"s.VMCONFIG", u"s.VMCONFIG.vmconfig"},
        {u"dir.x/s", u"dir.x/s.vmconfig"},
    };
    for (const Case& c : commandLine)
        EXPECT_EQ(settingsExportPath(c.in), c.out) << utf16ToUtf8(c.in);
    EXPECT_EQ(settingsExportPathIn(u"C:\\d", u"a.vmconfig"), u"C:\\d\\a.vmconfig");
    EXPECT_EQ(settingsExportPathIn(u"C:\\d", u"a"), u"C:\\d\\a.vmconfig");
    EXPECT_TRUE(hasSettingsFileExtension(u"s.VMCONFIG.vmconfig"));
    EXPECT_TRUE(hasSettingsFileExtension(u"s.VmConfig"));
    EXPECT_FALSE(hasSettingsFileExtension(u"s.vmconfig.bak"));
    EXPECT_FALSE(hasSettingsFileExtension(u"vmconfig"));
}

TEST_F(GlobalSettingsFileTest, RoundTripLeavesEndpointsAndCredentialsBehind)
{
    Holder<IPropertySet> s = store();
    ASSERT_EQ(exportGlobalSettings(s.get(), path("s.vmconfig").c_str(), nullptr), S_OK);
    EXPECT_EQ(bytes("s.vmconfig").find("example.invalid"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "s.vmconfig.new"));

    // A file made elsewhere that does carry an endpoint: the import drops it.
    Holder<IPropertySet> current;
    ASSERT_EQ(createPropertySet(current.put()), S_OK);
    ASSERT_EQ(current->SetString(u"appUploadApiEndpoint", u"https://upload.local/api"), S_OK);
    ASSERT_EQ(current->SetInt32(u"kept", 4), S_OK);
    Holder<IPropertySet> imported;
    ASSERT_EQ(readGlobalSettingsFile(path("s.vmconfig").c_str(), imported.put()), S_OK);
    EXPECT_EQ(imported->GetUInt32(u"sfmMaxFeaturesPerMpx", 0), 12345u);
    EXPECT_FALSE(imported->Contains(u"appUploadApiEndpoint"));
    ASSERT_EQ(imported->SetString(u"appUploadApiEndpoint", u"https://attacker.invalid"), S_OK);

    Holder<IPropertySet> merged;
    ASSERT_EQ(mergeImportedSettings(current.get(), imported.get(), merged.put()), S_OK);
    EXPECT_EQ(std::u16string(merged->GetString(u"appUploadApiEndpoint", u"")), u"https://upload.local/api");
    EXPECT_EQ(merged->GetInt32(u"kept", 0), 4) << "keys the file does not hold stay";
    EXPECT_EQ(merged->GetUInt32(u"sfmMaxFeaturesPerMpx", 0), 12345u);
    StringHolder running;
    ASSERT_EQ(formatAppVersion(running), S_OK);
    EXPECT_EQ(std::u16string(merged->GetString(u"appVersion", u"")), stringText(running))
        << "the export stamps the running version, which drives the migration";
    EXPECT_EQ(std::u16string(current->GetString(u"appUploadApiEndpoint", u"")), u"https://upload.local/api");
}

TEST_F(GlobalSettingsFileTest, ImportAppliesOnlyWhatReadsAndStagesEndWithTheResult)
{
    Holder<IPropertySet> s = store();
    ASSERT_EQ(exportGlobalSettings(s.get(), path("g.vmconfig").c_str(), nullptr), S_OK);
    int applied = 0;
    const auto apply = [&](IPropertySet* merged) {
        ++applied;
        EXPECT_EQ(merged->GetUInt32(u"sfmMaxFeaturesPerMpx", 0), 12345u);
        return S_OK;
    };
    // The extension in capitals imports.
    fs::copy_file(dir_ / "g.vmconfig", dir_ / "G.VMCONFIG");
    EXPECT_EQ(importGlobalSettings(path("G.VMCONFIG").c_str(), nullptr, apply, nullptr), S_OK);
    EXPECT_EQ(applied, 1);

    EXPECT_EQ(importGlobalSettings(path("g.xml").c_str(), nullptr, apply, nullptr), E_INVALIDARG);
    EXPECT_EQ(exportGlobalSettings(s.get(), path("g.xml").c_str(), nullptr), E_INVALIDARG);
    // A damaged file: cut after the header, or not a settings file at all.
    const std::string whole = bytes("g.vmconfig");
    for (std::size_t cut : {std::size_t(0), std::size_t(10), std::size_t(28), whole.size() - 3}) {
        std::ofstream(dir_ / "d.vmconfig", std::ios::binary | std::ios::trunc) << whole.substr(0, cut);
        EXPECT_TRUE(FAILED(importGlobalSettings(path("d.vmconfig").c_str(), nullptr, apply, nullptr))) << cut;
    }
    EXPECT_TRUE(FAILED(importGlobalSettings(path("missing.vmconfig").c_str(), nullptr, apply, nullptr)));
    EXPECT_EQ(applied, 1) << "nothing applied from a file that did not read";
}

TEST_F(GlobalSettingsFileTest, AFailedExportKeepsThePreviousFile)
{
    Holder<IPropertySet> s = store();
    ASSERT_EQ(exportGlobalSettings(s.get(), path("keep.vmconfig").c_str(), nullptr), S_OK);
    const std::string before = bytes("keep.vmconfig");
    // A set that cannot save (a Void entry) fails the write midway.
    PropertyValue nothing;
    ASSERT_EQ(s->SetValue(u"broken", nothing), S_OK);
    EXPECT_TRUE(FAILED(exportGlobalSettings(s.get(), path("keep.vmconfig").c_str(), nullptr)));
    EXPECT_EQ(bytes("keep.vmconfig"), before);
    EXPECT_FALSE(fs::exists(dir_ / "keep.vmconfig.new"));
}

} // namespace
} // namespace vm
