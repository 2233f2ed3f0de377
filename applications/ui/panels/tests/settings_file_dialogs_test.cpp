// A settings panel's Save and Load dialogs through the window's pickers:
// each dialog starts in the folder its own value remembers, the folder
// chosen is remembered with its separator, and the file is that folder
// joined with the chosen name.
#include "applications/app/settings/settings_file_commands.h"

#include "applications/app/settings/tests/panel_test_support.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "applications/core/base/string_object.h"
#include "applications/ui/panels/presenter_file_backend.h"
#include "applications/ui/testing/scripted_files.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing::makeRow;
using testing::TestPanelRows;

// The window's UI services as far as the dialogs go: one filter shown as
// "Name (pattern)" and the folder value, through the pickers.
class PickerUi final : public UiServices {
public:
    explicit PickerUi(IFileDialogPresenter& files) : pickers_(files) {}
    // An open request has no default extension; the null passed for it becomes an empty string in
    // request().
    HRESULT chooseOpenFile(const char16_t* title, const char16_t* filterName, const char16_t* filterPattern,
                           const char16_t* initialName, const char16_t* folderValue, StringHolder& chosen) override
    {
        return choose(
            request(FileDialogKind::Open, title, filterName, filterPattern, initialName, nullptr, folderValue), chosen);
    }
    HRESULT chooseSaveFile(const char16_t* title, const char16_t* filterName, const char16_t* filterPattern,
                           const char16_t* initialName, const char16_t* defaultExtension, const char16_t* folderValue,
                           StringHolder& chosen) override
    {
        return choose(
            request(FileDialogKind::Save, title, filterName, filterPattern, initialName, defaultExtension, folderValue),
            chosen);
    }
    bool hasMainWindow() override { return false; }
    void deliverToMainWindow(std::uint32_t, void*) override {}
    // Keeps only the title, so that a test can tell whether any message was shown, and answers 2
    // without waiting for a user.
    std::int32_t showMessage(const char16_t* title, const char16_t*, std::uint32_t) override
    {
        messages.emplace_back(title ? title : u"");
        return 2;
    }
    void setWaitCursor(bool) override {}
    std::vector<std::u16string> messages;

private:
    // Turns null arguments into empty strings, and a null pattern into "*". "Configuration Files"
    // with "*.xml" becomes "Configuration Files (*.xml)", the text the test compares.
    static FileDialogRequest request(FileDialogKind kind, const char16_t* title, const char16_t* filterName,
                                     const char16_t* filterPattern, const char16_t* initialName,
                                     const char16_t* defaultExtension, const char16_t* folderValue)
    {
        FileDialogRequest out;
        out.kind = kind;
        out.title = title ? title : u"";
        out.filter = std::u16string(filterName ? filterName : u"") + u" (" + (filterPattern ? filterPattern : u"*") +
                     u")";
        out.initialName = initialName ? initialName : u"";
        out.defaultExtension = defaultExtension ? defaultExtension : u"";
        out.folderValue = folderValue ? folderValue : u"";
        return out;
    }
    // Clears the result first, so a cancelled dialog leaves no earlier path behind. A refusal by
    // the picker and an empty list of paths both count as cancelled and give S_FALSE; of several
    // paths only the first is used.
    HRESULT choose(const FileDialogRequest& request, StringHolder& chosen)
    {
        chosen.reset();
        std::vector<std::u16string> paths;
        if (!pickers_.choose(request, paths) || paths.empty())
            return S_FALSE;
        return setString(chosen, paths.front().c_str());
    }

    PickerFilePresenter pickers_;
};

class SettingsFileDialogsTest : public testing::TemporaryRegistryContext {
protected:
    void SetUp() override
    {
        testing::TemporaryRegistryContext::SetUp();
        context = startContext(ContextServices::of(services_), &ui);
        ASSERT_NE(nullptr, context);
        ASSERT_EQ(S_OK, createPropertySet(store.put()));
        // The panel gets plain pointers to the fixture's store and rows, so both have to outlive
        // every command that is run on it.
        panel.store = store.get();
        panel.rows = &rows;
        out = dir_ / "out";
        other = dir_ / "other";
        // Both folders must exist beforehand: the export writes into the first, and copy_file,
        // which creates no directories, copies into the second.
        std::filesystem::create_directories(out);
        std::filesystem::create_directories(other);
    }
    // Builds the form in which a folder is remembered, so a test can also append a file name to it
    // directly.
    static std::u16string withSeparator(const std::filesystem::path& folder) { return folder.u16string() + u"/"; }
    // A value that was never written reads as an empty string.
    std::u16string remembered(const char16_t* value)
    {
        return readAppRegistryString(value, u"", RegistryHive::CurrentUser);
    }

    testing::PanelServices services_;
    testing::ScriptedFiles files;
    // Has to stay below files, which it refers to: members are built in the order of their
    // declaration.
    PickerUi ui{files};
    ApplicationContext* context = nullptr;
    Holder<IPropertySet> store;
    // The single row names sfmCount, the property the test exports and then imports again.
    TestPanelRows rows{{makeRow(kRowSignedInteger, u"sfmCount", u"40000")}};
    PanelSettingsContext panel;
    std::filesystem::path out;
    std::filesystem::path other;
};

TEST_F(SettingsFileDialogsTest, EachDialogStartsInItsOwnRememberedFolderAndJoinsTheNameToIt)
{
    const AppServices services(context);
    ASSERT_EQ(S_OK, store->SetInt32(u"sfmCount", 20000));
    // The chosen name has no extension, yet the file expected below is al.xml.
    files.answers.push_back({withSeparator(out) + u"al"});
    ASSERT_EQ(S_OK, runExportSettingsCommand(services, panel));
    (void)context->pumpApplication();
    EXPECT_TRUE(std::filesystem::exists(out / "al.xml"));
    EXPECT_EQ(withSeparator(out), remembered(kExportSettingsFolderValue));
    ASSERT_EQ(1u, files.requests.size());
    EXPECT_EQ(u"Configuration Files (*.xml)", files.requests[0].filter);
    // Nothing has been exported yet, so the dialog gets no starting folder.
    EXPECT_TRUE(files.requests[0].folder.empty());

    // Cancelled: it started where the last export went, and the folder and
    // the file stay.
    const auto written = std::filesystem::last_write_time(out / "al.xml");
    // The store now differs from the file. Had the cancelled export written after all, al.xml
    // would hold 30000 and the import further down would not bring back 20000.
    ASSERT_EQ(S_OK, store->SetInt32(u"sfmCount", 30000));
    // No answer is queued, so the dialog counts as cancelled, and the command still returns S_OK.
    ASSERT_EQ(S_OK, runExportSettingsCommand(services, panel));
    (void)context->pumpApplication();
    ASSERT_EQ(2u, files.requests.size());
    EXPECT_EQ(withSeparator(out), files.requests[1].folder);
    EXPECT_EQ(written, std::filesystem::last_write_time(out / "al.xml"));
    EXPECT_EQ(withSeparator(out), remembered(kExportSettingsFolderValue));

    // The import remembers its own folder, not the export's.
    std::filesystem::copy_file(out / "al.xml", other / "in.xml");
    files.answers.push_back({withSeparator(other) + u"in.xml"});
    ASSERT_EQ(S_OK, importPanelSettingsCommand(services, panel));
    ASSERT_EQ(3u, files.requests.size());
    // Empty although the export's folder is already remembered, which shows that the two values
    // are kept apart.
    EXPECT_TRUE(files.requests[2].folder.empty());
    EXPECT_EQ(u"Configuration Files (*.xml)", files.requests[2].filter);
    (void)context->pumpApplication();
    // The store held 30000 just before, so 20000 can only have come from the imported file.
    EXPECT_EQ(20000, store->GetInt32(u"sfmCount", 0));
    EXPECT_EQ(withSeparator(other), remembered(kImportSettingsFolderValue));
    EXPECT_EQ(withSeparator(out), remembered(kExportSettingsFolderValue));

    // Again no answer is queued: the cancelled import serves to show the folder its dialog starts
    // in.
    ASSERT_EQ(S_OK, importPanelSettingsCommand(services, panel));
    EXPECT_EQ(withSeparator(other), files.requests.back().folder);
    // Neither the finished dialogs nor the cancelled ones may have shown a message.
    EXPECT_TRUE(ui.messages.empty());
}

} // namespace
} // namespace vm
