// The recent-file list: its order and limit, removal by path, and what it
// keeps in and reads back from the per-user hive.
#include "applications/ui/recent_file_list.h"
#include "applications/ui/testing/user_registry_test.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace vm {
namespace {

using Paths = std::vector<std::u16string>;

TEST(RecentFileList, NewestFirstWithoutDuplicatesUpToItsCapacity)
{
    // Traced with a capacity of three: a; b a; a b, as the second a moves up instead of repeating;
    // A a b; then c pushes b out and leaves c A a.
    RecentFileList list(3);
    for (const char16_t* path : {u"/p/a.vmproj", u"/p/b.vmproj", u"/p/a.vmproj", u"/p/A.vmproj", u"/p/c.vmproj"})
        ASSERT_EQ(list.add(path), S_OK);
    // a came back to the top once; A is another file; b fell off the end.
    EXPECT_EQ(list.entries(), (Paths{u"/p/c.vmproj", u"/p/A.vmproj", u"/p/a.vmproj"}));
    // Null, empty and one character over the limit are refused before the list changes, so the
    // size below is still three.
    EXPECT_EQ(list.add(nullptr), E_INVALIDARG);
    EXPECT_EQ(list.add(u""), E_INVALIDARG);
    EXPECT_EQ(list.add(std::u16string(kRecentFileMaxPath + 1, u'x').c_str()), E_INVALIDARG);
    EXPECT_EQ(list.entries().size(), 3u);
    // The default of ten also decides which stored value is out of reach in the damaged-values
    // test further down.
    EXPECT_EQ(RecentFileList().capacity(), 10u);
}

TEST(RecentFileList, RemovingTakesTheFirstExactMatchOnly)
{
    RecentFileList list;
    // Each add goes to the top, so adding c, b, a gives the order a, b, c that the rows below
    // start from.
    for (const char16_t* path : {u"/p/c", u"/p/b", u"/p/a"})
        ASSERT_EQ(list.add(path), S_OK);
    struct Case {
        const char16_t* path;
        HRESULT result;
        Paths after;
    };
    const Case cases[] = {
        {u"/p/B", S_FALSE, {u"/p/a", u"/p/b", u"/p/c"}}, // case matters
        {u"/p/b/", S_FALSE, {u"/p/a", u"/p/b", u"/p/c"}}, // so does a trailing slash
        {u"/p/b", S_OK, {u"/p/a", u"/p/c"}},
        {u"/p/b", S_FALSE, {u"/p/a", u"/p/c"}}, // already gone
        {nullptr, E_INVALIDARG, {u"/p/a", u"/p/c"}},
    };
    // The rows share one list and run in order: the second "/p/b" gives S_FALSE only because the
    // row before it took the entry out.
    for (const Case& c : cases) {
        EXPECT_EQ(removeFromRecentFileList(&list, c.path), c.result);
        EXPECT_EQ(list.entries(), c.after);
    }
    // The window without a list.
    EXPECT_EQ(removeFromRecentFileList(nullptr, u"/p/a"), E_FAIL);
    // With both arguments null the answer is still E_FAIL, so the missing list is reported ahead
    // of the bad path.
    EXPECT_EQ(removeFromRecentFileList(nullptr, nullptr), E_FAIL);
}

TEST(RecentFileList, TheRemovalTaskKeepsItsPathAndRemovesWhenItRuns)
{
    RecentFileList list;
    ASSERT_EQ(list.add(u"/p/a"), S_OK);
    std::u16string path = u"/p/a";
    Holder<ITask> task;
    ASSERT_EQ(createRecentFileRemovalTask(task.put(), &list, path.c_str()), S_OK);
    // Overwriting the caller's string shows that the task holds its own copy; a kept pointer would
    // not make it look for "/p/a" later.
    path = u"/p/z";
    EXPECT_EQ(list.entries().size(), 1u) << "nothing before the task runs";
    EXPECT_EQ(task->Invoke(0, nullptr), S_OK);
    EXPECT_TRUE(list.entries().empty());
    // A task can be invoked again; the path is gone by then, which is S_FALSE and not an error.
    EXPECT_EQ(task->Invoke(0, nullptr), S_FALSE);

    // A null path is refused when the task is created, while a null list is accepted there and
    // reported only by Invoke.
    EXPECT_EQ(createRecentFileRemovalTask(task.put(), &list, nullptr), E_INVALIDARG);
    EXPECT_EQ(createRecentFileRemovalTask(nullptr, &list, u"/p/a"), E_POINTER);
    ASSERT_EQ(createRecentFileRemovalTask(task.put(), nullptr, u"/p/a"), S_OK);
    EXPECT_EQ(task->Invoke(0, nullptr), E_FAIL) << "no list";
}

TEST(RecentFileList, MenuTextsKeepTheNameAndAsMuchOfThePathAsFits)
{
    struct Case {
        const char16_t* path;
        std::size_t length;
        const char16_t* shown;
    };
    // The long path has 34 characters. Leading folders give way to "..." until the text fits: with
    // survey kept it is 28 long and fits 30, with only 2026 it is exactly 21, with no folder 16.
    // At 15 even that is too long, so the bare name remains. A relative path gets no leading
    // slash.
    const Case cases[] = {
        {u"/p/site.vmproj", 30, u"/p/site.vmproj"},
        {u"/home/anna/survey/2026/site.vmproj", 34, u"/home/anna/survey/2026/site.vmproj"}, // just fits
        {u"/home/anna/survey/2026/site.vmproj", 30, u"/.../survey/2026/site.vmproj"},
        {u"/home/anna/survey/2026/site.vmproj", 21, u"/.../2026/site.vmproj"},
        {u"/home/anna/survey/2026/site.vmproj", 20, u"/.../site.vmproj"},
        {u"/home/anna/survey/2026/site.vmproj", 15, u"site.vmproj"},
        {u"/home/anna/survey/2026/site.vmproj", 5, u"site.vmproj"}, // a name is never cut
        {u"relative/folder/of/site.vmproj", 22, u".../of/site.vmproj"},
        {u"no-folder-at-all-but-long.vmproj", 10, u"no-folder-at-all-but-long.vmproj"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(recentFileDisplayName(c.path, c.length), c.shown) << "at most " << c.length;
    // Without a length argument the default applies. The expected text has 29 characters, and
    // keeping the folder q would make it 31.
    EXPECT_EQ(recentFileDisplayName(u"/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/project-file-name.vmproj"),
              u"/.../project-file-name.vmproj");
}

class RecentFileStoreTest : public testing::UserRegistryTest {
protected:
    RecentFileStoreTest() : UserRegistryTest("vm-recent-files") {}
};

TEST_F(RecentFileStoreTest, SavedEntriesReadBackInOrderAndAShorterListDropsTheRest)
{
    RecentFileList list;
    // Nothing stored yet: an empty list.
    ASSERT_EQ(list.add(u"/stale"), S_OK);
    // Loading replaces what the list held instead of merging, and a key with no values counts as
    // success.
    EXPECT_EQ(list.load(RegistryHive::CurrentUser), S_OK);
    EXPECT_TRUE(list.entries().empty());

    for (const char16_t* path : {u"/p/one.vmproj", u"/p/zwei \u00fc.vmproj", u"/p/three.vmproj"})
        ASSERT_EQ(list.add(path), S_OK);
    ASSERT_EQ(list.save(RegistryHive::CurrentUser), S_OK);
    std::u16string first;
    // File1 holds the newest entry, here the one added last, so reading the numbers upwards
    // restores the order.
    ASSERT_EQ(registryGetString(RegistryHive::CurrentUser, kRecentFileKey, u"File1", &first), S_OK);
    EXPECT_EQ(first, u"/p/three.vmproj");

    RecentFileList again;
    ASSERT_EQ(again.load(RegistryHive::CurrentUser), S_OK);
    EXPECT_EQ(again.entries(), list.entries());

    ASSERT_EQ(again.removeFirst(u"/p/three.vmproj"), S_OK);
    ASSERT_EQ(again.save(RegistryHive::CurrentUser), S_OK);
    RecentFileList third;
    // A fresh list can only show what the hive holds, not what an earlier object still had in
    // memory.
    ASSERT_EQ(third.load(RegistryHive::CurrentUser), S_OK);
    EXPECT_EQ(third.entries(), (Paths{u"/p/zwei \u00fc.vmproj", u"/p/one.vmproj"}));
}

TEST_F(RecentFileStoreTest, DamagedOrExtraValuesAreSkipped)
{
    const auto hive = RegistryHive::CurrentUser;
    ASSERT_EQ(registrySetString(hive, kRecentFileKey, u"File1", u"/p/a"), S_OK);
    ASSERT_EQ(registrySetDword(hive, kRecentFileKey, u"File2", 7), S_OK); // not a text
    ASSERT_EQ(registrySetString(hive, kRecentFileKey, u"File3", u""), S_OK);
    ASSERT_EQ(registrySetString(hive, kRecentFileKey, u"File4", u"/p/a"), S_OK); // twice
    const std::u16string tooLong(kRecentFileMaxPath + 1, u'y');
    ASSERT_EQ(registrySetString(hive, kRecentFileKey, u"File5", tooLong.c_str()), S_OK);
    // These bytes spell "/q" in little-endian UTF-16, so it is the REG_BINARY type that rules the
    // value out, not its content.
    const std::uint8_t bytes[4] = {'/', 0, 'q', 0};
    ASSERT_EQ(registrySetValue(hive, kRecentFileKey, u"File6", REG_BINARY, bytes, sizeof bytes), S_OK);
    ASSERT_EQ(registrySetString(hive, kRecentFileKey, u"File7", u"/p/b"), S_OK);
    // Only two good entries come before this one, so the list still has room; the number eleven
    // lies past the ten slots that are read.
    ASSERT_EQ(registrySetString(hive, kRecentFileKey, u"File11", u"/p/past-the-capacity"), S_OK);
    RecentFileList list;
    ASSERT_EQ(list.load(hive), S_OK);
    // File7 is found after five unusable values, so a bad value is passed over and does not end
    // the reading or fail the load.
    EXPECT_EQ(list.entries(), (Paths{u"/p/a", u"/p/b"}));
}

} // namespace
} // namespace vm
