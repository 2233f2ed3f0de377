#include "applications/app/folders/app_folders.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/ui_services.h"
#include "applications/core/base/string_object.h"
#include "platform/testing/program_folders.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace vm {
namespace {

namespace fs = std::filesystem;

class FoldersFixture : public testing::TempFolderTest {
protected:
    FoldersFixture() : TempFolderTest("vm-app-folders") {}
    void SetUp() override
    {
        TempFolderTest::SetUp();
        if (HasFatalFailure())
            return;
        testing::pointProgramFoldersBelow(dir_);
        ASSERT_EQ(createPropertySet(settings_.put()), S_OK);
    }
    void TearDown() override
    {
        testing::clearProgramFolders();
        TempFolderTest::TearDown();
    }
    std::u16string path(const std::string& relative) const { return utf8ToUtf16((dir_ / relative).string()); }
    std::string folderOf(IDiskCache* cache) const
    {
        Holder<IFileDiskCache> files;
        EXPECT_EQ(cache->QueryInterface(iidOf<IFileDiskCache>(), reinterpret_cast<void**>(files.put())), S_OK);
        return files ? utf16ToUtf8(files->getFolder()) : std::string();
    }
    std::string systemCache() const { return (dir_ / "tmp/Veldmark/").string(); }

    Holder<IPropertySet> settings_;
    HeadlessUiServices ui_;
    MemoryContextLog log_;
};

using AppFoldersTest = FoldersFixture;

TEST_F(AppFoldersTest, DataSensorAndHelpPaths)
{
    char16_t buffer[kAppPathChars];
    ASSERT_EQ(getAppDataFolder(buffer, kAppPathChars), S_OK);
    EXPECT_EQ(utf16ToUtf8(buffer), (dir_ / "data/Orvanta/Veldmark").string());
    EXPECT_TRUE(fs::is_directory(dir_ / "data/Orvanta/Veldmark"));
    ASSERT_EQ(getSensorsDatabasePath(buffer, kAppPathChars), S_OK);
    EXPECT_EQ(utf16ToUtf8(buffer), (dir_ / "data/Orvanta/Veldmark/sensorsdb.xml").string());
    EXPECT_EQ(getSensorsDatabasePath(buffer, 10), E_FAIL);

    struct Case {
        const char16_t* program;
        HRESULT result;
        const char16_t* help;
    };
    const std::u16string tooLong = u"/" + std::u16string(300, u'a');
    const Case cases[] = {
        {u"/opt/veldmark/bin/Veldmark", S_OK, u"/opt/veldmark/bin/./help/"},
        {u"C:\\Program Files/Orvanta\\Veldmark.exe", S_OK, u"C:\\Program Files/Orvanta\\./help/"},
        {u"D:/a\\b/Veldmark.exe", S_OK, u"D:/a\\b/./help/"},
        {u"Veldmark", E_FAIL, u""},
        {tooLong.c_str(), E_FAIL, u""},
    };
    for (const Case& c : cases) {
        buffer[0] = 0;
        EXPECT_EQ(helpFolderOf(c.program, buffer, kAppPathChars), c.result) << utf16ToUtf8(c.program);
        if (c.result == S_OK) {
            EXPECT_EQ(std::u16string(buffer), std::u16string(c.help));
        }
    }
    EXPECT_EQ(helpFolderOf(u"/a/b", buffer, 5), E_FAIL);
    EXPECT_EQ(getHelpFolder(buffer, kAppPathChars), S_OK);

    // No database and no catalogue in a fresh folder: failures, no crash.
    Holder<ISensorDatabase> sensors;
    EXPECT_TRUE(FAILED(openSensorDatabase(sensors.put())));
    Translator translator;
    EXPECT_TRUE(FAILED(translator.openCatalogue()));
    EXPECT_EQ(translator.languageId(), 0u);
}

class FakeTable final : public ComObject<FakeTable, IStringTable> {
public:
    HRESULT init(bool withGlobal)
    {
        withGlobal_ = withGlobal;
        return S_OK;
    }
    const char16_t* GetText(const char16_t*) override { return nullptr; }
    const char16_t* GetTextById(std::uint32_t) override { return nullptr; }
    HRESULT GetChild(const char16_t* id, IStringTable** out) override
    {
        if (!out)
            return E_POINTER;
        if (!withGlobal_ || std::u16string(id) != u"global")
            return E_FAIL;
        return createObject<IStringTable, FakeTable>(out, false);
    }
    const char16_t* GetId() override { return nullptr; }
    const char16_t* GetName() override { return nullptr; }

private:
    bool withGlobal_ = false;
};

TEST_F(AppFoldersTest, TranslatorKeepsThePreviousLanguageWhenTheNewOneHasNoGlobalTable)
{
    Translator translator;
    Holder<IStringTable> table;
    EXPECT_EQ(translator.getTranslationTable(table.put()), E_FAIL);
    EXPECT_EQ(translator.setTranslator(7, nullptr), E_INVALIDARG);

    Holder<IStringTable> german;
    Holder<IStringTable> broken;
    ASSERT_EQ((createObject<IStringTable, FakeTable>(german.put(), true)), S_OK);
    ASSERT_EQ((createObject<IStringTable, FakeTable>(broken.put(), false)), S_OK);
    ASSERT_EQ(translator.setTranslator(1031, german.get()), S_OK);
    ASSERT_EQ(translator.getTranslationTable(table.put()), S_OK);
    Holder<IStringTable> kept = table;
    EXPECT_EQ(translator.setTranslator(1036, broken.get()), E_FAIL);
    EXPECT_EQ(translator.languageId(), 1031u);
    ASSERT_EQ(translator.getTranslationTable(table.put()), S_OK);
    EXPECT_EQ(table.get(), kept.get());
}

std::u16string gFastDrive;
std::u16string fastDrive() { return gFastDrive; }
bool alwaysOtherDrive(const char16_t*, const char16_t*) { return false; }
bool alwaysSameDrive(const char16_t*, const char16_t*) { return true; }

using CacheLocationTest = FoldersFixture;

// Each stored location against the folder the cache opens in, the code
// stored afterwards and the messages shown.
TEST_F(CacheLocationTest, StoredLocationsOpenTheirFolders)
{
    const std::string project = (dir_ / "project").string();
    const std::string custom = (dir_ / "custom").string();
    fs::create_directories(dir_ / "blocked");
    std::ofstream(dir_ / "blocked/file") << "x";
    const std::string blocked = (dir_ / "blocked/file/sub").string();
    struct Case {
        const char* name;
        std::int32_t code; // -1: not stored
        const char* customFolder;
        const char* projectPath;
        std::string expectedFolder;
        std::int32_t storedAfter;
        std::u16string message; // empty: none
    };
    const Case cases[] = {
        {"program folder", 0, nullptr, nullptr, (dir_ / "program/temp/").string(), 0, u""},
        {"system folder", 1, nullptr, nullptr, systemCache(), 1, u""},
        {"project folder", 2, nullptr, project.c_str(), project + "/temp/", 2, u""},
        // Without a project: the system folder for this run, nothing
        // stored, nobody asked.
        {"project code without a project", 2, nullptr, nullptr, systemCache(), 2, u""},
        {"custom folder", 3, custom.c_str(), nullptr, custom + "/", 3, u""},
        {"custom folder that cannot be made", 3, blocked.c_str(), nullptr, systemCache(), 1,
         u"Unable to map to the customized temp folder. Restarting application temp location to the system temp "
         u"folder."},
        // A value no version writes: the system folder, logged, no message.
        {"invalid code 7", 7, nullptr, nullptr, systemCache(), 1, u""},
        {"invalid code -3", -3, nullptr, nullptr, systemCache(), 1, u""},
        // Automatic after the first run: the system folder, stored as 1.
        {"automatic, not the first run", 4, nullptr, nullptr, systemCache(), 1, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessUiServices ui;
        MemoryContextLog log;
        ASSERT_EQ(settings_->Clear(), S_OK);
        if (c.code != -1) {
            ASSERT_EQ(settings_->SetInt32(kAppCacheLocationKey, c.code), S_OK);
        }
        if (c.customFolder) {
            ASSERT_EQ(settings_->SetString(kAppCacheCustomLocationKey, utf8ToUtf16(c.customFolder).c_str()), S_OK);
        }
        CacheLocationRequest request;
        request.settings = settings_.get();
        const std::u16string projectPath = c.projectPath ? utf8ToUtf16(c.projectPath) : u"";
        request.projectPath = c.projectPath ? projectPath.c_str() : nullptr;
        request.ui = &ui;
        request.log = &log;
        request.filteringButtonState = 5;
        Holder<IDiskCache> cache;
        ASSERT_EQ(openConfiguredDiskCache(request, cache.put()), S_OK);
        EXPECT_EQ(folderOf(cache.get()), c.expectedFolder);
        EXPECT_EQ(settings_->GetInt32(kAppCacheLocationKey, -100), c.storedAfter);
        const auto messages = ui.messages();
        if (c.message.empty()) {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text, c.message);
            EXPECT_EQ(messages[0].title, u"Veldmark");
        }
        EXPECT_EQ(log.lines().size(), c.code == 7 || c.code == -3 ? 1u : 0u);
    }
}

TEST_F(CacheLocationTest, FirstRunProposesTheFastDriveOnlyWhenTheTempFolderIsElsewhere)
{
    gFastDrive = path("ssd/");
    const std::u16string proposal = path("ssd/") + u"Veldmark.Temp/";
    struct Case {
        const char* name;
        bool (*sameDrive)(const char16_t*, const char16_t*);
        std::u16string drive;
        std::int32_t answer;
        bool asked;
        std::int32_t stored;
        std::string folder;
    };
    const Case cases[] = {
        {"answer no", alwaysOtherDrive, gFastDrive, 7, true, 1, systemCache()},
        {"answer yes", alwaysOtherDrive, gFastDrive, kAnswerYes, true, 3, utf16ToUtf8(proposal)},
        {"temp already on the fast drive", alwaysSameDrive, gFastDrive, kAnswerYes, false, 1, systemCache()},
        {"no fast drive", alwaysOtherDrive, u"", kAnswerYes, false, 1, systemCache()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gFastDrive = c.drive;
        HeadlessUiServices ui;
        ui.scriptAnswer(c.answer);
        ASSERT_EQ(settings_->Clear(), S_OK);
        CacheLocationRequest request;
        request.settings = settings_.get();
        request.ui = &ui;
        request.filteringButtonState = -1;
        request.chooseFastDrive = fastDrive;
        request.sameDrive = c.sameDrive;
        Holder<IDiskCache> cache;
        ASSERT_EQ(openConfiguredDiskCache(request, cache.put()), S_OK);
        EXPECT_EQ(folderOf(cache.get()), c.folder);
        EXPECT_EQ(settings_->GetInt32(kAppCacheLocationKey, -100), c.stored);
        const auto messages = ui.messages();
        ASSERT_EQ(messages.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(messages[0].title, u"Veldmark Cache");
            EXPECT_NE(messages[0].text.find(u"\"" + proposal + u"\""), std::u16string::npos);
            EXPECT_EQ(messages[0].flags, kMessageYesNo | kMessageIconQuestion);
        }
        if (c.stored == 3) {
            EXPECT_EQ(std::u16string(settings_->GetString(kAppCacheCustomLocationKey, u"")), proposal);
        }
    }
}

TEST_F(CacheLocationTest, UnusableSystemFolderFailsWithItsMessage)
{
    std::ofstream(dir_ / "not-a-folder") << "x";
    ::setenv("VELDMARK_TEMP_DIR", (dir_ / "not-a-folder").string().c_str(), 1);
    ASSERT_EQ(settings_->SetInt32(kAppCacheLocationKey, 3), S_OK);
    ASSERT_EQ(settings_->SetString(kAppCacheCustomLocationKey, path("not-a-folder/x").c_str()), S_OK);
    Holder<IDiskCache> cache;
    EXPECT_TRUE(FAILED(openConfiguredDiskCache(settings_.get(), nullptr, &ui_, 1, cache.put())));
    const auto messages = ui_.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].text, u"Failed to create the application temp.");
    EXPECT_EQ(messages[1].flags, kMessageOk | kMessageIconWarning);
    EXPECT_EQ(settings_->GetInt32(kAppCacheLocationKey, -100), 1);
    EXPECT_EQ(openConfiguredDiskCache(settings_.get(), nullptr, &ui_, 1, nullptr), E_POINTER);

    // The project code without a project stands in the system folder for
    // this run: its failure is that folder's, and the code stays.
    HeadlessUiServices ui;
    ASSERT_EQ(settings_->SetInt32(kAppCacheLocationKey, 2), S_OK);
    EXPECT_TRUE(FAILED(openConfiguredDiskCache(settings_.get(), nullptr, &ui, 1, cache.put())));
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_EQ(ui.messages()[0].text, u"Failed to create the application temp.");
    EXPECT_EQ(settings_->GetInt32(kAppCacheLocationKey, -100), 2);
}

TEST_F(CacheLocationTest, ClosingWithClearLeavesAnEmptyIndexOnDisk)
{
    ASSERT_EQ(settings_->SetInt32(kAppCacheLocationKey, 1), S_OK);
    Holder<IDiskCache> cache;
    ASSERT_EQ(openConfiguredDiskCache(settings_.get(), nullptr, &ui_, 1, cache.put()), S_OK);
    Holder<IFileDiskCache> files;
    ASSERT_EQ(cache->QueryInterface(iidOf<IFileDiskCache>(), reinterpret_cast<void**>(files.put())), S_OK);
    char16_t name[kAppPathChars];
    ASSERT_EQ(files->getFileName(1, nullptr, 0, true, kAppPathChars, name), S_OK);
    std::ofstream(fs::path(utf16ToUtf8(name))) << "data";
    ASSERT_EQ(closeDiskCache(cache.get(), true), S_OK);
    EXPECT_FALSE(fs::exists(utf16ToUtf8(name)));
    const auto index = fs::path(systemCache()) / "index.ovdb";
    ASSERT_TRUE(fs::exists(index));
    EXPECT_EQ(fs::file_size(index), 28u);
    EXPECT_EQ(closeDiskCache(nullptr, true), S_OK);
}

} // namespace
} // namespace vm
