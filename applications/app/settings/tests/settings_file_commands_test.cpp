// The Save and Load dialogs of a settings panel: what each dialog asks
// for, the file the chosen folder and name give, the tasks that do the work
// on the main queue, and the cancel that writes and reads nothing.
#include "applications/app/settings/settings_file_commands.h"

#include "applications/app/settings/tests/panel_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vm {
namespace {

using testing::makeRow;
using testing::TestPanelRows;

// Handed to the rows below as the identity of the panel they describe.
constexpr GUID kPanelIdentity = makeGuid("E377B69D-FB4B-4833-9CBE-FF747B7AF6D9");

class SettingsFileCommandsTest : public testing::PanelContextTest {
protected:
    // The base SetUp has to come first, because panelStore and dir_ are used right after it. The
    // output folder is made empty for each test, which lets the tests count files in it.
    void SetUp() override
    {
        testing::PanelContextTest::SetUp();
        panel.store = panelStore.get();
        panel.rows = &rows;
        panel.listener = &listener;
        out = dir_ / "out";
        std::filesystem::create_directories(out);
    }
    // The folder as the window's dialogs give it: with its separator.
    std::u16string folder() const { return out.u16string() + u"/"; }
    std::string fileText(const std::filesystem::path& file) const
    {
        // Binary mode keeps the bytes as written, so two reads can be compared for equality
        // without line-end conversion.
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::size_t filesIn(const std::filesystem::path& where) const
    {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(where))
            ++count;
        return count;
    }

    // The row's own value is 40000. The tests store 20000 or 30000, so a value found later can be
    // told from the row's.
    TestPanelRows rows{{makeRow(kRowSignedInteger, u"sfmCount", u"40000")}, kPanelIdentity};
    testing::RecordingRowListener listener;
    PanelSettingsContext panel;
    std::filesystem::path out;
};

// A panel's owner that counts its living copies.
class Owner final : public ComObject<Owner, IUnknown> {
public:
    // Static, so the count outlives the objects and can be read after the last one is gone. A test
    // that uses it has to see 0 before it starts.
    static inline int alive = 0;
    Owner() { ++alive; }

private:
    // The destructor is private, so outside code can neither delete an Owner nor put one on the
    // stack; ComObject, as a friend, destroys it.
    friend class ComObject<Owner, IUnknown>;
    ~Owner() override { --alive; }
};

TEST(SettingsFilePathTest, TheChosenNameJoinsTheFolderAsGiven)
{
    struct Case {
        const char16_t* folder;
        const char16_t* name;
        const char16_t* path;
    };
    // Only a name ending in lower-case ".xml" is kept as it is. "preset.XML" and "pre.set" both
    // get the extension added, and the dot in the folder "v1.2" does not count as one. An empty
    // folder adds no separator.
    for (const Case& c : {
             Case{u"/data/out/", u"preset.xml", u"/data/out/preset.xml"},
             Case{u"/data/out/", u"preset.XML", u"/data/out/preset.XML.xml"},
             Case{u"/data/out/", u"preset", u"/data/out/preset.xml"},
             Case{u"/data/out/", u"pre.set", u"/data/out/pre.set.xml"},
             Case{u"/data/v1.2/", u"preset", u"/data/v1.2/preset.xml"},
             Case{u"", u"preset.xml", u"preset.xml"},
         })
        EXPECT_EQ(std::u16string(c.path), settingsFileExportPath(c.folder, c.name)) << testing::narrowForTest(c.name);

    // The separator stays with the folder, so folder and name put together give the chosen path
    // again. A bare name gives an empty folder.
    const ChosenFile chosen = splitChosenPath(u"/data/out/al.xml");
    EXPECT_EQ(u"/data/out/", chosen.folder);
    EXPECT_EQ(u"al.xml", chosen.name);
    const ChosenFile bare = splitChosenPath(u"al.xml");
    EXPECT_EQ(u"", bare.folder);
    EXPECT_EQ(u"al.xml", bare.name);
}

TEST_F(SettingsFileCommandsTest, ExportAsksItsDialogAndWritesFromTheMainQueue)
{
    ASSERT_EQ(S_OK, panelStore->SetInt32(u"sfmCount", 20000));
    // The scripted answer has no extension; the file appears as al.xml all the same.
    ui.scriptSaveFile(folder() + u"al");
    ASSERT_EQ(S_OK, runExportSettingsCommand(appServices, panel));
    ASSERT_EQ(1u, ui.saveDialogs().size());
    const auto asked = ui.saveDialogs()[0];
    EXPECT_EQ(u"Export Settings", asked.title);
    EXPECT_EQ(u"Configuration Files", asked.filterName);
    EXPECT_EQ(u"*.xml", asked.filterPattern);
    EXPECT_EQ(u"exportSettingsPath", asked.folderValue);
    // The task writes; nothing is there before it has run.
    EXPECT_EQ(0u, filesIn(out));
    (void)context->pumpApplication();
    const std::string text = fileText(out / "al.xml");
    EXPECT_NE(std::string::npos, text.find("key=\"sfmCount\" value=\"20000\"")) << text;
    // A single file means the export leaves no temporary file next to its result.
    EXPECT_EQ(1u, filesIn(out));
    EXPECT_TRUE(ui.messages().empty());
}

TEST_F(SettingsFileCommandsTest, ImportAsksItsDialogAndLoadsFromTheMainQueue)
{
    ASSERT_EQ(S_OK, panelStore->SetInt32(u"sfmCount", 20000));
    // The file is made without a dialog, so the later check on the dialogs sees the import alone.
    ASSERT_EQ(S_OK, postSettingsExport(appServices, folder().c_str(), u"al.xml", panel));
    (void)context->pumpApplication();
    ASSERT_TRUE(std::filesystem::exists(out / "al.xml"));

    // The store now differs from the file, 30000 against 20000, so a return to 20000 can only come
    // from the import.
    ASSERT_EQ(S_OK, panelStore->SetInt32(u"sfmCount", 30000));
    ui.scriptOpenFile(folder() + u"al.xml");
    ASSERT_EQ(S_OK, importPanelSettingsCommand(appServices, panel));
    ASSERT_EQ(1u, ui.openDialogs().size());
    const auto asked = ui.openDialogs()[0];
    EXPECT_EQ(u"Import Settings", asked.title);
    EXPECT_EQ(u"Configuration Files", asked.filterName);
    EXPECT_EQ(u"*.xml", asked.filterPattern);
    // Import and export each have their own folder value, so the dialogs do not share one.
    EXPECT_EQ(u"importSettingsPath", asked.folderValue);
    // The command has returned S_OK, but the value changes only when the queued task runs.
    EXPECT_EQ(30000, panelStore->GetInt32(u"sfmCount", 0));
    (void)context->pumpApplication();
    EXPECT_EQ(20000, panelStore->GetInt32(u"sfmCount", 0));
    EXPECT_TRUE(ui.messages().empty());
}

TEST_F(SettingsFileCommandsTest, CancelledDialogsWriteAndReadNothing)
{
    ASSERT_EQ(S_OK, panelStore->SetInt32(u"sfmCount", 20000));
    ASSERT_EQ(S_OK, postSettingsExport(appServices, folder().c_str(), u"al.xml", panel));
    (void)context->pumpApplication();
    const std::string before = fileText(out / "al.xml");
    ASSERT_FALSE(before.empty());

    // With 30000 in the store and 20000 in the file, a stray export would change the file and a
    // stray import would change the store.
    ASSERT_EQ(S_OK, panelStore->SetInt32(u"sfmCount", 30000));
    // An empty path is how the scripted dialog reports a cancel. The commands treat it as a normal
    // end and return S_OK.
    ui.scriptSaveFile(u"");
    EXPECT_EQ(S_OK, runExportSettingsCommand(appServices, panel));
    ui.scriptOpenFile(u"");
    EXPECT_EQ(S_OK, importPanelSettingsCommand(appServices, panel));
    (void)context->pumpApplication();
    EXPECT_EQ(before, fileText(out / "al.xml"));
    EXPECT_EQ(1u, filesIn(out));
    EXPECT_EQ(30000, panelStore->GetInt32(u"sfmCount", 0));
    EXPECT_TRUE(listener.changes.empty());
    EXPECT_TRUE(ui.messages().empty());
    // Both dialogs were really asked, so the silence above is due to the cancel and not to a
    // command that stopped earlier.
    EXPECT_EQ(1u, ui.saveDialogs().size());
    EXPECT_EQ(1u, ui.openDialogs().size());
}

TEST_F(SettingsFileCommandsTest, TheTasksKeepTheirPanelAndRefuseEmptyNames)
{
    {
        Holder<IUnknown> owner(new Owner);
        panel.owner = owner.get();
    }
    // The context alone does not keep its owner alive: with the local holder gone, the count is
    // back at 0.
    ASSERT_EQ(0, Owner::alive);
    {
        Holder<IUnknown> owner(new Owner);
        panel.owner = owner.get();
        Holder<ITask> task;
        ASSERT_EQ(S_OK, createPanelSettingsImportTask(task.put(), appServices, folder().c_str(), u"x.xml", panel));
        // The test gives up its own reference, so from here to the reset of the task only the task
        // can keep the owner alive.
        owner.reset();
        EXPECT_EQ(1, Owner::alive);
        task.reset();
        EXPECT_EQ(0, Owner::alive);
    }
    // The owner is destroyed by now and the context holds no reference to it, so the pointer is
    // cleared before the context is used again.
    panel.owner = nullptr;

    Holder<ITask> task;
    // Bad names are refused when the task is created or posted, before anything can run. A missing
    // place for the result is told apart from a bad name by E_POINTER.
    EXPECT_EQ(E_INVALIDARG, createPanelSettingsImportTask(task.put(), appServices, folder().c_str(), u"", panel));
    EXPECT_EQ(E_INVALIDARG, postSettingsExport(appServices, folder().c_str(), u"", panel));
    EXPECT_EQ(E_INVALIDARG, createSettingsExportTask(task.put(), appServices, nullptr, panel));
    EXPECT_EQ(E_POINTER, createSettingsExportTask(nullptr, appServices, u"/x.xml", panel));
    // A file that is not there is the task's failure.
    ASSERT_EQ(S_OK, createPanelSettingsImportTask(task.put(), appServices, folder().c_str(), u"none.xml", panel));
    // Creation succeeded although the file does not exist, because the file is looked for only
    // when the task runs.
    EXPECT_TRUE(FAILED(task->Invoke(0, nullptr)));
    EXPECT_EQ(0u, filesIn(out));
}

} // namespace
} // namespace vm
