// A picker through a file-dialog presenter: the request the presenter sees
// (its filters, start folder and no value of its own to remember) and the
// choice made back from its paths.
#include "applications/ui/panels/presenter_file_backend.h"

#include "applications/app/settings/tests/temporary_registry.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

using namespace std::string_literals;

class RecordingPresenter final : public IFileDialogPresenter {
public:
    bool choose(const FileDialogRequest& request, std::vector<std::u16string>& chosen) override
    {
        requests.push_back(request);
        chosen = paths;
        return !paths.empty();
    }
    std::vector<FileDialogRequest> requests;
    std::vector<std::u16string> paths;
};

TEST(PresenterFileBackend, RequestCarriesTheFiltersTheStartAndTheSelection)
{
    FileDialogShow show;
    show.kind = FileDialogKind::Save;
    show.title = u"Export";
    show.filters = {{u"Stanford", u"*.ply"}, {u"Wavefront", u"*.obj"}};
    show.initialName = u"mesh";
    show.folder = u"/out/";
    show.defaultExtension = u"ply";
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
    ASSERT_TRUE(choiceFromPaths(show, {u"/data/a.JPG", u"/data/b.jpg", u"/elsewhere/c.jpg"}, choice));
    EXPECT_EQ(u"/data/", choice.folder);
    EXPECT_EQ((std::vector<std::u16string>{u"a.JPG", u"b.jpg"}), choice.names);
    EXPECT_EQ(2u, choice.filterIndex);

    show.filterIndex = 2;
    ASSERT_TRUE(choiceFromPaths(show, {u"/data/readme"}, choice));
    EXPECT_EQ(2u, choice.filterIndex); // no match: the one asked for

    EXPECT_FALSE(choiceFromPaths(show, {}, choice));
    EXPECT_FALSE(choiceFromPaths(show, {u"nofolder.ply"}, choice));
    EXPECT_FALSE(choiceFromPaths(show, {u"/data/"}, choice));

    show.kind = FileDialogKind::Folder;
    ASSERT_TRUE(choiceFromPaths(show, {u"/data/out"}, choice));
    EXPECT_EQ(u"/data/out", choice.folder);
    EXPECT_TRUE(choice.names.empty());
}

class PresenterPickerTest : public testing::TemporaryRegistry {
protected:
    RecordingPresenter presenter;
    PresenterFileBackend backend{presenter};
};

TEST_F(PresenterPickerTest, PickerRemembersTheFolderWithItsSeparatorAndStartsThereNextTime)
{
    FilePicker picker(backend);
    picker.setSaveMode();
    ASSERT_EQ(S_OK, picker.addFileTypeFilter(u"vmconfig", u"Global Settings File"));
    std::u16string filter;
    ASSERT_EQ(S_OK, picker.buildFilterString(filter));
    presenter.paths = {u"/out/g.vmconfig"};
    ASSERT_TRUE(
        picker.showOpenFileDialog(u"Export Global Settings", filter, u"exportGlobalConfigPath", 1, false, u"vmconfig"));
    EXPECT_EQ(u"/out/", readAppRegistryString(u"exportGlobalConfigPath", u"", RegistryHive::CurrentUser));
    EXPECT_TRUE(presenter.requests.back().folder.empty());

    presenter.paths.clear(); // cancelled
    EXPECT_FALSE(
        picker.showOpenFileDialog(u"Export Global Settings", filter, u"exportGlobalConfigPath", 1, false, u"vmconfig"));
    EXPECT_EQ(u"/out/", presenter.requests.back().folder);
    EXPECT_EQ(u"Global Settings File (*.vmconfig)", presenter.requests.back().filter);
    EXPECT_EQ(u"/out/", readAppRegistryString(u"exportGlobalConfigPath", u"", RegistryHive::CurrentUser));
}

} // namespace
} // namespace vm
