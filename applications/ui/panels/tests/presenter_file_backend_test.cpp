// A picker through a file-dialog presenter: the request the presenter sees
// (its filters, start folder and no value of its own to remember) and the
// choice made back from its paths.
#include "applications/ui/panels/presenter_file_backend.h"

#include "applications/app/settings/tests/temporary_registry.h"
#include "applications/ui/testing/scripted_files.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

using namespace std::string_literals;

using RecordingPresenter = testing::ScriptedFiles;

// presenterRequest turns the picker's description of a dialog into a presenter's request. Each
// filter pair becomes "text (pattern)" and the pairs are joined with ";;".
TEST(PresenterFileBackend, RequestCarriesTheFiltersTheStartAndTheSelection)
{
    FileDialogShow show;
    show.kind = FileDialogKind::Save;
    show.title = u"Export";
    show.filters = {{u"Stanford", u"*.ply"}, {u"Wavefront", u"*.obj"}};
    show.initialName = u"mesh";
    show.folder = u"/out/";
    show.defaultExtension = u"ply";
    // The multi-select bit is what sets request.multiple, here even for a save dialog.
    show.flags = kSaveDialogFlags | kPickerAllowMultiSelect;
    const FileDialogRequest request = presenterRequest(show);
    EXPECT_EQ(FileDialogKind::Save, request.kind);
    EXPECT_EQ(u"Stanford (*.ply);;Wavefront (*.obj)", request.filter);
    EXPECT_EQ(u"/out/", request.folder);
    EXPECT_TRUE(request.folderValue.empty());
    EXPECT_EQ(u"mesh", request.initialName);
    EXPECT_EQ(u"ply", request.defaultExtension);
    EXPECT_TRUE(request.multiple);
}

TEST(PresenterFileBackend, PathsSplitIntoFolderNamesAndTheMatchingFilter)
{
    FileDialogShow show;
    show.filters = {{u"Stanford", u"*.ply"}, {u"Images", u"*.jpg"}};
    FileDialogChoice choice;
    // The first path decides the folder. The third lies in /elsewhere/ and is dropped, which
    // leaves two names under /data/.
    ASSERT_TRUE(choiceFromPaths(show, {u"/data/a.JPG", u"/data/b.jpg", u"/elsewhere/c.jpg"}, choice));
    EXPECT_EQ(u"/data/", choice.folder);
    EXPECT_EQ((std::vector<std::u16string>{u"a.JPG", u"b.jpg"}), choice.names);
    // The filter index counts from 1, so the second pair gives 2. The upper-case extension of
    // a.JPG does not get in the way of the match with *.jpg.
    EXPECT_EQ(2u, choice.filterIndex);

    show.filterIndex = 2;
    ASSERT_TRUE(choiceFromPaths(show, {u"/data/readme"}, choice));
    EXPECT_EQ(2u, choice.filterIndex); // no match: the one asked for

    // Three results that cannot be split are refused: no path at all, a name without a folder, and
    // a folder without a name.
    EXPECT_FALSE(choiceFromPaths(show, {}, choice));
    EXPECT_FALSE(choiceFromPaths(show, {u"nofolder.ply"}, choice));
    EXPECT_FALSE(choiceFromPaths(show, {u"/data/"}, choice));

    // For a folder dialog the whole path is the folder and no separator is added, unlike the
    // "/data/" of a file choice. The same choice object served the file cases above, so the empty
    // names also show that old ones do not linger.
    show.kind = FileDialogKind::Folder;
    ASSERT_TRUE(choiceFromPaths(show, {u"/data/out"}, choice));
    EXPECT_EQ(u"/data/out", choice.folder);
    EXPECT_TRUE(choice.names.empty());
}

// Pickers remember folders in the registry, so these tests run over the temporary one. The backend
// takes the presenter by reference and is declared after it, because members are built in the
// order of declaration.
class PresenterPickerTest : public testing::TemporaryRegistry {
protected:
    RecordingPresenter presenter;
    PresenterFileBackend backend{presenter};
};

TEST_F(PresenterPickerTest, PickerRemembersTheFolderWithItsSeparatorAndStartsThereNextTime)
{
    FilePicker picker(backend);
    picker.setSaveMode();
    // The extension comes first and the description second; the built filter reads "Global
    // Settings File (*.vmconfig)".
    ASSERT_EQ(S_OK, picker.addFileTypeFilter(u"vmconfig", u"Global Settings File"));
    std::u16string filter;
    ASSERT_EQ(S_OK, picker.buildFilterString(filter));
    // The scripted paths are what the next dialog answers with, and an empty list plays a cancel.
    presenter.paths = {u"/out/g.vmconfig"};
    ASSERT_TRUE(
        picker.showOpenFileDialog(u"Export Global Settings", filter, u"exportGlobalConfigPath", 1, false, u"vmconfig"));
    // Only the folder part of the chosen file is stored, with its closing separator.
    EXPECT_EQ(u"/out/", readAppRegistryString(u"exportGlobalConfigPath", u"", RegistryHive::CurrentUser));
    // Nothing was remembered when the first dialog opened, so it was given no start folder.
    EXPECT_TRUE(presenter.requests.back().folder.empty());

    presenter.paths.clear(); // cancelled
    EXPECT_FALSE(
        picker.showOpenFileDialog(u"Export Global Settings", filter, u"exportGlobalConfigPath", 1, false, u"vmconfig"));
    // The second dialog starts in the folder the first one stored, and its cancel leaves the
    // stored value as it was.
    EXPECT_EQ(u"/out/", presenter.requests.back().folder);
    EXPECT_EQ(u"Global Settings File (*.vmconfig)", presenter.requests.back().filter);
    EXPECT_EQ(u"/out/", readAppRegistryString(u"exportGlobalConfigPath", u"", RegistryHive::CurrentUser));
}

// The way back from presenterRequest: a presenter's filter text is taken apart into the pairs a
// picker works with.
TEST(PresenterFileBackend, PresenterFiltersSplitIntoTextsAndPatterns)
{
    using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;
    EXPECT_EQ((Pairs{{u"Veldmark Project Files", u"*.vmproj"}, {u"All Files", u"*.*"}}),
              parsePresenterFilter(u"Veldmark Project Files (*.vmproj);;All Files (*.*)"));
    // Several patterns inside one pair of brackets stay together as one string and are not split
    // at the space.
    EXPECT_EQ((Pairs{{u"Images", u"*.jpg *.png"}}), parsePresenterFilter(u"Images (*.jpg *.png)"));
    // An entry without brackets serves as both text and pattern, and the closing ";;" adds no
    // empty pair.
    EXPECT_EQ((Pairs{{u"*.txt", u"*.txt"}}), parsePresenterFilter(u"*.txt;;"));
    EXPECT_TRUE(parsePresenterFilter(u"").empty());
}

// PickerFilePresenter wraps another presenter and does the remembering itself: it reads the start
// folder from the registry value named in folderValue, asks the inner presenter, and stores the
// chosen folder afterwards.
TEST_F(PresenterPickerTest, PickerPresenterRemembersWithTheSeparatorAndKeepsThePresentersAnswers)
{
    PickerFilePresenter pickers(presenter);
    FileDialogRequest request;
    request.kind = FileDialogKind::Save;
    request.title = u"Export Global Settings";
    request.filter = u"Global Settings File (*.vmconfig)";
    request.defaultExtension = u"vmconfig";
    request.folderValue = u"exportGlobalConfigPath";
    presenter.paths = {u"/out/g.vmconfig"};
    std::vector<std::u16string> chosen;
    ASSERT_TRUE(pickers.choose(request, chosen));
    EXPECT_EQ(std::vector<std::u16string>{u"/out/g.vmconfig"}, chosen);
    EXPECT_EQ(u"/out/", readAppRegistryString(u"exportGlobalConfigPath", u"", RegistryHive::CurrentUser));
    // This reference points into the recorded requests, so it must not be used after the next
    // dialog, whose push may move the vector.
    const FileDialogRequest& first = presenter.requests.back();
    // The value name is taken out before the request goes on, which keeps the inner presenter from
    // remembering the folder a second time.
    EXPECT_TRUE(first.folderValue.empty());
    EXPECT_EQ(u"Global Settings File (*.vmconfig)", first.filter);
    EXPECT_EQ(u"vmconfig", first.defaultExtension);

    presenter.paths.clear();
    EXPECT_FALSE(pickers.choose(request, chosen));
    // The list still held the first call's path, so a cancel has to empty it as well as return
    // false.
    EXPECT_TRUE(chosen.empty());
    EXPECT_EQ(u"/out/", presenter.requests.back().folder);
    EXPECT_EQ(u"/out/", readAppRegistryString(u"exportGlobalConfigPath", u"", RegistryHive::CurrentUser));

    // Folders start without their trailing separators and come back
    // without the closing one.
    ASSERT_TRUE(writeAppRegistryString(u"imagePath", u"/data/out//", RegistryHive::CurrentUser));
    // Starts from a fresh request so that the filter and extension of the save dialog do not carry
    // over into the folder dialog.
    request = FileDialogRequest{};
    request.kind = FileDialogKind::Folder;
    request.folderValue = u"imagePath";
    presenter.paths = {u"/data/new"};
    ASSERT_TRUE(pickers.choose(request, chosen));
    // Both closing separators of the stored "/data/out//" are gone, not just one.
    EXPECT_EQ(u"/data/out", presenter.requests.back().folder);
    EXPECT_EQ(std::vector<std::u16string>{u"/data/new"}, chosen);
    // The stored form gets a separator although the path handed to the caller has none.
    EXPECT_EQ(u"/data/new/", readAppRegistryString(u"imagePath", u"", RegistryHive::CurrentUser));
}

// Answers with a check box state and a file type of its own, or fails
// with an error.
class AnsweringPresenter final : public FullAnswerFilePresenter {
public:
    // Success depends on the paths alone. A reply without paths returns false, yet the answer is
    // still copied out, which lets a test pass an error through a failed dialog.
    bool chooseAnswer(const FileDialogRequest& request, FileDialogAnswer& answer) override
    {
        requests.push_back(request);
        answer = reply;
        return !reply.paths.empty();
    }
    std::vector<FileDialogRequest> requests;
    FileDialogAnswer reply;
};

TEST_F(PresenterPickerTest, CheckBoxAndFileTypeGoThroughThePickersBothWays)
{
    AnsweringPresenter inner;
    PickerFilePresenter pickers(inner);

    FileDialogRequest folder;
    folder.kind = FileDialogKind::Folder;
    folder.title = u"Add All Images in the Folder";
    folder.text = u"Select the folder.";
    folder.folderValue = u"imagePath";
    folder.checkLabel = u"Include Subfolders";
    // Offered as checked and answered as unchecked below, so that the two directions cannot be
    // mistaken for each other.
    folder.checked = true;
    inner.reply.paths = {u"/data/photos"};
    inner.reply.checked = false;
    FileDialogAnswer answer;
    ASSERT_TRUE(pickers.chooseAnswer(folder, answer));
    const FileDialogRequest& shown = inner.requests.back();
    EXPECT_EQ(u"Include Subfolders", shown.checkLabel);
    EXPECT_TRUE(shown.checked);
    EXPECT_EQ(u"Select the folder.", shown.text);
    EXPECT_FALSE(answer.checked);
    EXPECT_EQ(std::vector<std::u16string>{u"/data/photos"}, answer.paths);

    // A presenter that knows no check box leaves the state as offered.
    PickerFilePresenter plain(presenter);
    presenter.paths = {u"/data/photos"};
    // The answer object still says unchecked from the call before, so a checked result here must
    // come from the request.
    ASSERT_TRUE(plain.chooseAnswer(folder, answer));
    EXPECT_TRUE(answer.checked);

    FileDialogRequest open;
    open.kind = FileDialogKind::Open;
    open.filter = u"Stanford (*.ply);;Images (*.jpg);;All Files (*.*)";
    open.fileType = 2;
    // Answered types count from 0, unlike the picker's filter index. With three filters, 0 and 2
    // are taken as they are; -1 and 7 lie outside, so a.jpg matches the Images filter and gives 1.
    struct TypeCase {
        std::int32_t answered;
        std::int32_t expected;
    };
    // The presenter's type wins; none, or one beyond the filters, leaves
    // the name's extension to decide.
    for (const TypeCase& c : {TypeCase{0, 0}, TypeCase{2, 2}, TypeCase{-1, 1}, TypeCase{7, 1}}) {
        SCOPED_TRACE(c.answered);
        inner.reply = FileDialogAnswer{};
        inner.reply.paths = {u"/data/a.jpg"};
        inner.reply.fileType = c.answered;
        ASSERT_TRUE(pickers.chooseAnswer(open, answer));
        EXPECT_EQ(2u, inner.requests.back().fileType);
        EXPECT_EQ(c.expected, answer.fileType);
    }

    // A failed dialog passes its error on.
    inner.reply = FileDialogAnswer{};
    // The reset reply has no paths, so the dialog counts as failed and the error is the only thing
    // left to pass on.
    inner.reply.error = kPickerBufferTooSmall;
    EXPECT_FALSE(pickers.chooseAnswer(open, answer));
    EXPECT_EQ(kPickerBufferTooSmall, answer.error);
}

} // namespace
} // namespace vm
