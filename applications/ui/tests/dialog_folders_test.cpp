// The file dialogs' remembered folders: where a dialog starts and what its
// choice leaves for the next one.
#include "applications/ui/dialog_folders.h"
#include "applications/ui/testing/user_registry_test.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

class DialogFolderTest : public testing::UserRegistryTest {
protected:
    DialogFolderTest() : UserRegistryTest("vm-dialog-folders") {}
};

TEST_F(DialogFolderTest, TheChosenFolderIsWhereTheSameDialogStartsNextTime)
{
    // Nothing remembered yet: the initial name as it stands.
    EXPECT_EQ(dialogStartPath(u"projectPath", u"site.vmproj"), u"site.vmproj");
    EXPECT_EQ(rememberDialogFolder(u"projectPath", u"/data/sites/north.vmproj", false), S_OK);
    EXPECT_EQ(dialogStartPath(u"projectPath", u"site.vmproj"), u"/data/sites/site.vmproj");
    EXPECT_EQ(dialogStartPath(u"projectPath", u""), u"/data/sites/");
    // A name with a folder of its own, or another dialog's value, is not
    // moved.
    EXPECT_EQ(dialogStartPath(u"projectPath", u"/tmp/dump.dmp"), u"/tmp/dump.dmp");
    EXPECT_EQ(dialogStartPath(u"imagePath", u"a.jpg"), u"a.jpg");
    EXPECT_EQ(dialogStartPath(u"", u"a.jpg"), u"a.jpg");
    // A folder dialog remembers the folder itself; the root stays the root.
    EXPECT_EQ(rememberDialogFolder(u"imagePath", u"/photos/day1", true), S_OK);
    EXPECT_EQ(dialogStartPath(u"imagePath", u"a.jpg"), u"/photos/day1/a.jpg");
    EXPECT_EQ(rememberDialogFolder(u"rootPath", u"/x.vmproj", false), S_OK);
    EXPECT_EQ(dialogStartPath(u"rootPath", u"y.vmproj"), u"/y.vmproj");
}

TEST_F(DialogFolderTest, NothingIsRememberedWithoutAValueOrAFolder)
{
    EXPECT_EQ(rememberDialogFolder(u"", u"/data/a.vmproj", false), S_FALSE);
    EXPECT_EQ(rememberDialogFolder(u"projectPath", u"", false), S_FALSE);
    EXPECT_EQ(rememberDialogFolder(u"projectPath", u"a.vmproj", false), S_FALSE);
    std::u16string stored;
    EXPECT_TRUE(FAILED(registryGetString(RegistryHive::CurrentUser, appRegistrySection(), u"projectPath", &stored)));
}

} // namespace
} // namespace vm
