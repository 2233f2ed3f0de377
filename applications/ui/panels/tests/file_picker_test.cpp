// The pickers over a fake dialog and temporary registry hives: the filter
// list and its text, the indices in and out, the chosen names, the folders
// with their separator, the remembered folders and extensions, and the
// export's name check with its message.
#include "applications/ui/panels/file_picker.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace vm {
namespace {

using namespace std::string_literals;

// Answers each dialog with the next queued choice; an empty slot or an
// empty queue cancels.
class FakeDialogs final : public FileDialogBackend {
public:
    // Records the request before it looks at the queue, so a cancelled dialog also leaves an entry
    // in shown and tests can inspect what it was asked.
    bool show(const FileDialogShow& request, FileDialogChoice& choice) override
    {
        shown.push_back(request);
        if (answers.empty())
            return false;
        // The answer is moved out before pop_front, which destroys the queue's front element.
        std::optional<FileDialogChoice> answer = std::move(answers.front());
        answers.pop_front();
        if (!answer)
            return false;
        choice = std::move(*answer);
        // Answers queued through answer() leave error at its default, so they count as confirmed.
        // An error code that a test reads back after such an answer was therefore set by the
        // picker and not by this fake.
        return choice.error == 0;
    }
    // Queues a confirmed choice. filterIndex is one-based, as the dialog reports it, so the
    // default of 1 means the first filter. Folder and names are passed on exactly as given, which
    // lets tests vary the trailing separator and the number of names.
    void answer(std::u16string folder, std::vector<std::u16string> names, std::uint32_t filterIndex = 1)
    {
        FileDialogChoice choice;
        choice.folder = std::move(folder);
        choice.names = std::move(names);
        choice.filterIndex = filterIndex;
        answers.emplace_back(std::move(choice));
    }
    void cancel() { answers.emplace_back(std::nullopt); }

    std::vector<FileDialogShow> shown;
    std::deque<std::optional<FileDialogChoice>> answers;
};

std::u16string stored(const char16_t* name)
{
    return readAppRegistryString(name, u"<none>", RegistryHive::CurrentUser);
}

class FilePickerTest : public testing::TemporaryRegistry {
protected:
    // Pickers are locals of the test bodies and keep using this object after construction, so
    // answers may be queued at any time before the dialog that consumes them. As a fixture member
    // it outlives them.
    FakeDialogs dialogs;
};

TEST(FilePickerFilters, ExtensionsAreStoredAndFoundWithoutLeadingStarsAndDots)
{
    FakeDialogs dialogs;
    FilePicker picker(dialogs);
    // Only the leading run of stars and dots is dropped: "**..obj" loses all four characters,
    // while the inner dot of "tar.gz" stays.
    const struct {
        const char16_t* given;
        const char16_t* kept;
    } cases[] = {{u"*.xml", u"xml"}, {u".ply", u"ply"}, {u"**..obj", u"obj"}, {u"tar.gz", u"tar.gz"}};
    // All filters go into one picker in table order, so the position in the table is also the
    // expected filter index. A failed add stops the test, because the next loop reads filter(i)
    // for each row.
    for (const auto& c : cases)
        ASSERT_EQ(S_OK, picker.addFileTypeFilter(c.given, u"Some files"));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].kept, picker.filter(i).extension);
        EXPECT_EQ(static_cast<std::int32_t>(i), picker.findFilterIndex(cases[i].kept));
    }
    // Exact and case-sensitive; the given form with its "*." is not a key.
    EXPECT_EQ(-1, picker.findFilterIndex(u"XML"));
    EXPECT_EQ(-1, picker.findFilterIndex(u"*.xml"));
    EXPECT_EQ(-1, FilePicker(dialogs).findFilterIndex(u"xml"));
}

TEST(FilePickerFilters, FilterTextHoldsEachPairWithZerosAndAFinalZero)
{
    FakeDialogs dialogs;
    FilePicker picker(dialogs);
    std::u16string text;
    ASSERT_EQ(S_OK, picker.buildFilterString(text));
    // The s suffix keeps the embedded zero: the expected text is one character long, not empty. An
    // empty list still yields the final zero.
    EXPECT_EQ(u"\0"s, text);

    ASSERT_EQ(S_OK, picker.addFileTypeFilter(u"*.xml", u"Coordinate systems definition file"));
    ASSERT_EQ(S_OK, picker.addFileTypeFilter(u".ply", u"Mesh"));
    ASSERT_EQ(S_OK, picker.buildFilterString(text));
    // The pattern is rebuilt as "*." plus the stored extension, so ".ply" comes back as "*.ply".
    // Of the two zeros at the end, one closes the last pattern and the other closes the list.
    EXPECT_EQ(u"Coordinate systems definition file\0*.xml\0Mesh\0*.ply\0\0"s, text);

    const auto pairs = parseFilterText(text);
    // The final zero ends the walk and does not produce a third, empty pair.
    ASSERT_EQ(2u, pairs.size());
    EXPECT_EQ(u"Mesh", pairs[1].first);
    EXPECT_EQ(u"*.ply", pairs[1].second);
    // A text cut short or without its pattern ends the walk.
    EXPECT_EQ(1u, parseFilterText(u"A\0*.a\0B"s).size());
    EXPECT_TRUE(parseFilterText(u"A"s).empty());
}

TEST(FilePickerFilters, BothTextsMustFitTheirBlock)
{
    FakeDialogs dialogs;
    FilePicker picker(dialogs);
    const std::u16string extension(45, u'e');
    const std::u16string fits(2000, u'd'); // 45 + 2000 = 2045 characters: 4096 bytes with terminators
    const std::u16string over(2001, u'd');
    EXPECT_EQ(S_OK, picker.addFileTypeFilter(extension.c_str(), fits.c_str()));
    EXPECT_EQ(E_UNEXPECTED, picker.addFileTypeFilter(extension.c_str(), over.c_str()));
    // The stripped stars and dots do not count.
    EXPECT_EQ(S_OK, picker.addFileTypeFilter((u"*." + extension).c_str(), fits.c_str()));
    EXPECT_EQ(E_POINTER, picker.addFileTypeFilter(nullptr, u"x"));
    // Of the four calls two succeeded, so a refused filter leaves no entry behind and the indices
    // of the others do not shift.
    EXPECT_EQ(2u, picker.filterCount());
}

TEST(FilePickerNames, SafeNamesReplaceBlanksAndNonAscii)
{
    // The emoji is two UTF-16 units but gives a single underscore, so the text can get shorter.
    // 0x7f is the last ASCII code and is kept, which pins the upper bound.
    const struct {
        std::u16string given;
        std::u16string safe;
        bool changed;
    } cases[] = {
        {u"my mesh", u"my_mesh", true}, {u"plain-name_1", u"plain-name_1", false},
        {u"caf\u00e9", u"caf_", true},  {u"a\U0001F600b", u"a_b", true}, // one character, one "_"
        {u"\x7f", u"\x7f", false},
    };
    for (const auto& c : cases) {
        // The name is edited in place, so each row works on a copy. The return value tells only
        // whether anything was replaced.
        std::u16string name = c.given;
        EXPECT_EQ(c.changed, makeSafeFileName(name));
        EXPECT_EQ(c.safe, name);
    }
}

TEST_F(FilePickerTest, OpenAsksWithTheModesFlagsAndIndicesGoInOneBasedAndComeOutZeroBased)
{
    FilePicker picker(dialogs);
    ASSERT_EQ(S_OK, picker.addFileTypeFilter(u"xml", u"Definitions"));
    ASSERT_EQ(S_OK, picker.addFileTypeFilter(u"txt", u"Text"));
    std::u16string filter;
    ASSERT_EQ(S_OK, picker.buildFilterString(filter));
    picker.setInitialName(u"start.txt");
    dialogs.answer(u"/data", {u"defs.txt"}, 2);
    // The null value name means no folder is looked up, hence the empty start folder checked
    // below. Filter index 2 goes to the dialog unchanged, and the answer's 2 is reported as 1.
    ASSERT_TRUE(picker.showOpenFileDialog(u"Load", filter, nullptr, 2, false, u"txt"));

    // The reference holds only until the next dialog, since recording another request may
    // reallocate the vector. Later checks call back() again.
    const FileDialogShow& shown = dialogs.shown.back();
    EXPECT_EQ(FileDialogKind::Open, shown.kind);
    EXPECT_EQ(kOpenDialogFlags, shown.flags);
    EXPECT_EQ(2u, shown.filterIndex);
    ASSERT_EQ(2u, shown.filters.size());
    EXPECT_EQ(u"*.txt", shown.filters[1].second);
    EXPECT_EQ(u"start.txt", shown.initialName);
    EXPECT_EQ(u"txt", shown.defaultExtension);
    EXPECT_TRUE(shown.folder.empty());
    EXPECT_EQ(1u, picker.chosenFilterIndex());
    EXPECT_EQ(u"/data/", picker.chosenFolder());
    // The string literal makes this a comparison of characters and not of addresses, even if the
    // accessor returns a plain pointer.
    EXPECT_EQ(u"defs.txt"s, picker.firstChosenName());

    // The same picker is switched over: both the dialog kind and the base flags change, and the
    // multiple selection flag is added on top of them.
    picker.setSaveMode();
    dialogs.answer(u"/data/", {u"out.txt"});
    ASSERT_TRUE(picker.showOpenFileDialog(u"Save", filter, nullptr, 1, true, nullptr));
    EXPECT_EQ(FileDialogKind::Save, dialogs.shown.back().kind);
    EXPECT_EQ(kSaveDialogFlags | kPickerAllowMultiSelect, dialogs.shown.back().flags);
    EXPECT_EQ(u"/data/", picker.chosenFolder()); // one separator, not two
    EXPECT_EQ(0u, picker.chosenFilterIndex());
}

TEST_F(FilePickerTest, SeveralNamesCountTheirTerminatorsAndTheFolderIsRemembered)
{
    FilePicker picker(dialogs);
    dialogs.answer(u"/data", {u"a.jpg", u"bc.jpg"});
    ASSERT_TRUE(picker.showOpenFileDialog(u"Add", u"Images\0*.jpg\0\0"s, u"imagePath", 1, true, nullptr));
    EXPECT_EQ(u"/data/", picker.chosenFolder());
    // Each name counts with its own zero, plus one zero for the end of the list: 6 + 7 + 1 = 14.
    EXPECT_EQ((5u + 1) + (6u + 1) + 1, picker.chosenNamesLength());
    EXPECT_EQ(2u, picker.chosenNames().size());
    EXPECT_EQ(u"/data/", stored(u"imagePath"));

    // The next dialog starts there; a cancel keeps the value and the
    // previous names are gone.
    dialogs.cancel();
    EXPECT_FALSE(picker.showOpenFileDialog(u"Add", u"Images\0*.jpg\0\0"s, u"imagePath", 1, true, nullptr));
    EXPECT_EQ(u"/data/", dialogs.shown.back().folder);
    EXPECT_EQ(u"/data/", stored(u"imagePath"));
    EXPECT_TRUE(picker.chosenNames().empty());
    EXPECT_EQ(0u, picker.chosenNamesLength());
}

TEST_F(FilePickerTest, AnswersThePickerCannotTakeFail)
{
    FilePicker picker(dialogs);
    const std::u16string filter = u"All\0*.*\0\0"s;
    // Two names where one was asked for, a confirmed dialog without a name.
    dialogs.answer(u"/data", {u"a", u"b"});
    // Multiple selection is off here, so two names are refused although the dialog itself was
    // confirmed.
    EXPECT_FALSE(picker.showOpenFileDialog(u"Open", filter, u"imagePath", 1, false, nullptr));
    dialogs.answer(u"/data", {});
    EXPECT_FALSE(picker.showOpenFileDialog(u"Open", filter, u"imagePath", 1, false, nullptr));
    // The folder is remembered only once the answer has been accepted; neither refused answer
    // wrote "/data".
    EXPECT_EQ(u"<none>", stored(u"imagePath"));

    // More names than the dialog's buffer holds: the platform's error.
    std::vector<std::u16string> many(2, std::u16string(kPickerNameCapacity / 2, u'n'));
    dialogs.answer(u"/data", many);
    EXPECT_FALSE(picker.showOpenFileDialog(u"Open", filter, u"imagePath", 1, true, nullptr));
    EXPECT_EQ(kPickerBufferTooSmall, picker.lastDialogError());
    EXPECT_EQ(u"<none>", stored(u"imagePath"));
}

TEST_F(FilePickerTest, FolderBrowserStartsWithoutTrailingSeparatorsAndRemembersOne)
{
    // The stored text ends in a backslash followed by a slash. Both are stripped for the start
    // folder, so separators of either kind and in any number must be handled.
    ASSERT_TRUE(writeAppRegistryString(u"exportSettingsPath", u"/data/out\\/", RegistryHive::CurrentUser));
    FolderBrowser browser(dialogs);
    // A folder choice has no names. The file picker refuses such an answer, but the browser
    // accepts it.
    dialogs.answer(u"/data/out", {});
    ASSERT_TRUE(browser.browseForFolderWithTexts(u"Choose", u"Pick a folder", u"exportSettingsPath"));
    const FileDialogShow& shown = dialogs.shown.back();
    EXPECT_EQ(FileDialogKind::Folder, shown.kind);
    EXPECT_EQ(u"/data/out", shown.folder);
    EXPECT_EQ(u"Pick a folder", shown.text);
    EXPECT_EQ(u"OK", shown.labels.ok);
    EXPECT_EQ(u"&Make New Folder", shown.labels.newFolder);
    EXPECT_EQ(u"To view subfolders, click the symbol next to a folder.", shown.labels.hint);
    EXPECT_EQ(u"/data/out/", browser.chosenFolder());
    EXPECT_EQ(u"/data/out/", stored(u"exportSettingsPath"));

    dialogs.cancel();
    // The second entry point starts from the value written above, "/data/out/", again without its
    // separator. Cancelling clears the chosen folder but leaves the stored one.
    EXPECT_FALSE(browser.browseForFolder(kFolderDialogOk, kFolderDialogHint, u"exportSettingsPath"));
    EXPECT_EQ(u"/data/out", dialogs.shown.back().folder);
    EXPECT_TRUE(browser.chosenFolder().empty());
    EXPECT_EQ(u"/data/out/", stored(u"exportSettingsPath"));
}

// The export dialog over a running context, whose message boxes are
// recorded.
class ExportFileDialogTest : public testing::TemporaryRegistryContext {
protected:
    // The base SetUp has to be called explicitly and comes first, as the context is started on top
    // of what it prepares. If the assertion fails, the test body does not run, so tests can use
    // context without checking it.
    void SetUp() override
    {
        TemporaryRegistryContext::SetUp();
        context = startContext(ContextServices{}, &ui);
        ASSERT_NE(nullptr, context);
    }
    // Fills in everything but the filters, which each test adds itself. The default name contains
    // a blank on purpose, so that a test can see whether the proposal was made safe.
    static void describeMesh(ExportFileDialog& dialog)
    {
        dialog.setSaveMode();
        dialog.defaultName = u"my mesh";
        dialog.title = u"Export mesh";
        dialog.folderValueName = u"exportMeshPath";
        dialog.extensionValueName = u"exportMeshExtension";
    }

    HeadlessUiServices ui;
    ApplicationContext* context = nullptr;
    FakeDialogs dialogs;
};

TEST_F(ExportFileDialogTest, NoFilterShowsNothing)
{
    ExportFileDialog dialog(dialogs, AppServices(context));
    EXPECT_FALSE(dialog.showFileDialog(true));
    // The fake records even cancelled dialogs, so an empty list proves that the call returned
    // before reaching the dialog.
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(ExportFileDialogTest, RememberedExtensionSelectsItsFilterElseTheFirst)
{
    // "obj" is the second filter added below and gives the one-based index 2. "stl" matches no
    // filter and falls back to 1.
    for (const auto& [remembered, index] : {std::pair{u"obj", 2u}, std::pair{u"stl", 1u}}) {
        ASSERT_TRUE(writeAppRegistryString(u"exportMeshExtension", remembered, RegistryHive::CurrentUser));
        ExportFileDialog dialog(dialogs, AppServices(context));
        describeMesh(dialog);
        ASSERT_EQ(S_OK, dialog.addFileTypeFilter(u"*.ply", u"Stanford"));
        ASSERT_EQ(S_OK, dialog.addFileTypeFilter(u"*.obj", u"Wavefront"));
        dialogs.cancel();
        EXPECT_FALSE(dialog.showFileDialog(false));
        EXPECT_EQ(index, dialogs.shown.back().filterIndex);
        // The default extension follows the selected filter and not the remembered text: with
        // "stl" stored the dialog gets "ply".
        EXPECT_EQ(index == 2 ? u"obj" : u"ply", dialogs.shown.back().defaultExtension);
    }
    EXPECT_EQ(u"stl", stored(u"exportMeshExtension")); // a cancel writes nothing
}

TEST_F(ExportFileDialogTest, NameCheckRefusesBlanksWithTheMessageAndReopensWithTheSafeName)
{
    ExportFileDialog dialog(dialogs, AppServices(context));
    describeMesh(dialog);
    ASSERT_EQ(S_OK, dialog.addFileTypeFilter(u"*.ply", u"Stanford"));
    ASSERT_EQ(S_OK, dialog.addFileTypeFilter(u"*.obj", u"Wavefront"));
    // The first answer contains a blank and leads to the message and a second dialog; the second
    // answer passes and ends the loop.
    dialogs.answer(u"/out", {u"my mesh.obj"}, 2);
    dialogs.answer(u"/out", {u"my_mesh.obj"}, 2);
    ASSERT_TRUE(dialog.showFileDialog(true));

    ASSERT_EQ(2u, dialogs.shown.size());
    EXPECT_EQ(u"my_mesh", dialogs.shown[0].initialName); // the proposal is made safe first
    // This proposal comes from the refused answer "my mesh.obj", made safe and without its
    // extension.
    EXPECT_EQ(u"my_mesh", dialogs.shown[1].initialName);
    EXPECT_EQ(kSaveDialogFlags, dialogs.shown[0].flags);
    EXPECT_EQ(u"Export mesh", dialogs.shown[0].title);
    const auto messages = ui.messages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(u"Processing...", messages[0].title);
    EXPECT_EQ(u"The file name can't contain Unicode characters and/or spaces.", messages[0].text);
    // The name is reported without its extension. The type is given by the zero-based filter
    // index, here 1 for "obj".
    EXPECT_EQ(u"my_mesh", dialog.chosenName());
    EXPECT_EQ(1u, dialog.chosenFilterIndex());
    EXPECT_EQ(u"obj", stored(u"exportMeshExtension"));
    EXPECT_EQ(u"/out/", stored(u"exportMeshPath"));
}

TEST_F(ExportFileDialogTest, WithoutTheCheckAnyNameIsTakenAndTheProjectNamesTheProposal)
{
    // The last part of the project path replaces defaultName as the proposal. With the check off,
    // its blank is kept.
    ASSERT_EQ(S_OK, context->setProjectPath(u"/projects/scene one"));
    ExportFileDialog dialog(dialogs, AppServices(context));
    describeMesh(dialog);
    ASSERT_EQ(S_OK, dialog.addFileTypeFilter(u"*.ply", u"Stanford"));
    dialogs.answer(u"/out", {u"my mesh.v2.ply"});
    ASSERT_TRUE(dialog.showFileDialog(false));
    EXPECT_EQ(u"scene one", dialogs.shown[0].initialName);
    // Only the last extension is cut off, so the dot in "my mesh.v2" survives.
    EXPECT_EQ(u"my mesh.v2", dialog.chosenName());
    EXPECT_TRUE(ui.messages().empty());
    // Without the check the extension is not remembered either.
    EXPECT_EQ(u"<none>", stored(u"exportMeshExtension"));
}

TEST_F(ExportFileDialogTest, AFilterBeyondTheListIsRefusedAndACancelStopsTheLoop)
{
    ExportFileDialog dialog(dialogs, AppServices(context));
    describeMesh(dialog);
    ASSERT_EQ(S_OK, dialog.addFileTypeFilter(u"*.ply", u"Stanford"));
    // The name itself would pass the check, so the refusal comes from index 3 in a list of one
    // filter.
    dialogs.answer(u"/out", {u"mesh.ply"}, 3);
    EXPECT_FALSE(dialog.showFileDialog(true));
    EXPECT_EQ(u"<none>", stored(u"exportMeshExtension"));

    dialogs.answer(u"/out", {u"bad name.ply"});
    dialogs.cancel();
    EXPECT_FALSE(dialog.showFileDialog(true));
    // The single message belongs to "bad name.ply". The filter index refused earlier in this test
    // showed none, and neither did the cancel.
    EXPECT_EQ(1u, ui.messages().size());
}

} // namespace
} // namespace vm
