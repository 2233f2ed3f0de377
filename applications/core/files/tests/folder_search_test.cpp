/*
 * Runs flat and recursive folder searches, pattern matching, ignore lists and folder containers
 * against real files in a temporary folder. The fixture gives each test an empty root; the test
 * fills it through write(), starts a search on rootText(), and either collects the reported names
 * with names() or steps the search by hand. Reported names are joined with backslashes, while the
 * paths handed to the file system use forward slashes. names() uses a search up, so a test that
 * wants an entry afterwards calls First() before Current().
 */
#include "applications/core/files/file_container.h"
#include "applications/core/files/folder_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using vm::Holder;
using vm::IFolderSearch;

// One byte becomes one unit, which is right for ASCII text; narrow() goes the other way under the
// same limit.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::string narrow(const char16_t* s)
{
    std::string out;
    for (; *s; ++s)
        out += char(*s);
    return out;
}

class FolderTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's own name is part of the path, so two different tests running at the same time
        // do not share a tree.
        root = std::filesystem::temp_directory_path() /
               ("vm_folder_search_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A run that was cut short may have left its folder behind, and old files in it would show
        // up in the listings.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    void write(const std::string& relative, const std::string& content = "x")
    {
        const auto p = root / relative;
        std::filesystem::create_directories(p.parent_path());
        std::FILE* f = std::fopen(p.c_str(), "wb");
        // A failed assertion returns from write() alone; the calling test carries on without the
        // file.
        ASSERT_NE(f, nullptr);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }

    // Every name the search reports, with "/" after a folder's name.
    static std::vector<std::string> names(IFolderSearch* search)
    {
        std::vector<std::string> out;
        // Starts from the entry the search stands on and does not rewind it.
        for (; !search->IsDone(); search->Next()) {
            const vm::FolderSearchEntry* e = search->Current();
            out.push_back(narrow(e->name) + ((e->attributes & vm::kFolderAttribute) ? "/" : ""));
            // Ends a search that would run in circles, so that it fails on its result instead of
            // hanging the test.
            if (out.size() > 1000)
                break;
        }
        return out;
    }

    std::u16string rootText() const { return wide(root.string()); }
    std::filesystem::path root;
};

// Entries come in an order that ignores case (sub before Sub2), and the entries of a folder follow
// at the place where the folder would stand. The dot folder .cache is the exception: it is
// reported itself, and hidden.txt inside it does not appear.
TEST_F(FolderTree, RecursiveSearchNamesEntriesRelativeToTheRoot)
{
    write("a.txt", "hello");
    write("sub/b.txt");
    write("sub/deeper/c.htm");
    write(".cache/hidden.txt");
    write("Sub2/D.HTM");
    Holder<IFolderSearch> search;
    ASSERT_EQ(vm::createRecursiveFolderSearch(search.put(), rootText().c_str(), u"*"), S_OK);
    // A folder just entered shows its "." under the bare name; the folder
    // itself is not reported.
    const std::vector<std::string> expected = {
        "./",
        "\\../",
        "\\.cache/",
        "\\a.txt",
        "./",
        "\\sub\\../",
        "\\sub\\b.txt",
        "./",
        "\\sub\\deeper\\../",
        "\\sub\\deeper\\c.htm",
        "./",
        "\\Sub2\\../",
        "\\Sub2\\D.HTM",
    };
    EXPECT_EQ(names(search.get()), expected);

    // The pattern applies in every folder, to folder names too.
    ASSERT_EQ(vm::createRecursiveFolderSearch(search.put(), rootText().c_str(), u"*.htm"), E_FAIL);
    // Nothing inside sub or Sub2 starts with s, so both folders are reported themselves. The first
    // name has no leading backslash.
    ASSERT_EQ(vm::createRecursiveFolderSearch(search.put(), rootText().c_str(), u"s*"), S_OK);
    EXPECT_EQ(names(search.get()), (std::vector<std::string>{"sub/", "\\Sub2/"}));

    ASSERT_EQ(vm::createFolderSearch(search.put(), rootText().c_str(), u"*.TXT"), S_OK);
    ASSERT_EQ(names(search.get()), (std::vector<std::string>{"a.txt"}));
    // names() ran the search to its end; First() makes Current() usable again. The size of 5 is
    // the length of "hello".
    ASSERT_EQ(search->First(), S_OK);
    EXPECT_EQ(search->Current()->size, 5u);
    EXPECT_EQ(search->Current()->validMask, 15u);
    EXPECT_GT(search->Current()->lastWriteTime, 130000000000000000ull); // after 2012
}

TEST_F(FolderTree, SizesBeyond32Bits)
{
    // A sparse file: 5 GiB of size without the blocks.
    write("big.bin");
    // 5 GiB is 0x140000000, so a size cut to 32 bits would read 0x40000000, which is 1 GiB.
    std::filesystem::resize_file(root / "big.bin", 5368709120ull);
    Holder<IFolderSearch> search;
    ASSERT_EQ(vm::createFolderSearch(search.put(), rootText().c_str(), u"big.*"), S_OK);
    ASSERT_FALSE(search->IsDone());
    EXPECT_EQ(search->Current()->size, 5368709120ull);
    EXPECT_EQ(search->Current()->attributes & vm::kFolderAttribute, 0u);
}

TEST_F(FolderTree, FlatSearchesAndMissingFolders)
{
    Holder<IFolderSearch> search;
    // A null pattern matches everything, and an empty folder still has its two dot entries.
    ASSERT_EQ(vm::createFolderSearch(search.put(), rootText().c_str(), nullptr), S_OK);
    EXPECT_EQ(names(search.get()), (std::vector<std::string>{"./", "../"}));
    EXPECT_EQ(search->Next(), S_OK); // already done
    ASSERT_EQ(search->First(), S_OK);
    // Two entries: the first Next moves to "..", the second runs off the end and says S_FALSE. One
    // more call after that gives S_OK again, so loops have to test IsDone and not the result of
    // Next.
    EXPECT_EQ(search->Next(), S_OK);
    EXPECT_EQ(search->Next(), S_FALSE);

    ASSERT_EQ(vm::createFolderSearch(search.put(), rootText().c_str(), u"*.xyz"), S_OK);
    EXPECT_TRUE(search->IsDone());
    // With no match at all the recursive search fails to be created, where the flat one above
    // succeeds and is done at once.
    EXPECT_EQ(vm::createRecursiveFolderSearch(search.put(), rootText().c_str(), u"*.xyz"), E_FAIL);
    write("file");
    const std::u16string file = rootText() + u"/file";
    EXPECT_EQ(vm::createFolderSearch(search.put(), file.c_str(), nullptr), E_UNEXPECTED);
    EXPECT_EQ(vm::createRecursiveFolderSearch(search.put(), (rootText() + u"/none").c_str(), nullptr), E_UNEXPECTED);
    EXPECT_TRUE(vm::folderPatternMatches(u"?", u"."));
    // The stars take "xx" and "yy", and letters match without regard to case. The pattern has to
    // use up the whole name, so the extra "c" below fails.
    EXPECT_TRUE(vm::folderPatternMatches(u"*a*b", u"xxAyyB"));
    EXPECT_FALSE(vm::folderPatternMatches(u"*a*b", u"xxAyyBc"));
}

TEST_F(FolderTree, LinksToAnOpenFolderAreNotEnteredAgain)
{
    write("sub/b.txt");
    // One link leads to the root and one to the folder that contains it; both targets are still
    // being listed when the link is met.
    std::filesystem::create_directory_symlink(root, root / "sub" / "loop");
    std::filesystem::create_directory_symlink(root / "sub", root / "sub" / "self");
    Holder<IFolderSearch> search;
    ASSERT_EQ(vm::createRecursiveFolderSearch(search.put(), rootText().c_str(), u"*"), S_OK);
    const std::vector<std::string> got = names(search.get());
    // Entering either link would repeat the tree over and over; the links themselves must still be
    // listed.
    EXPECT_LT(got.size(), 20u);
    EXPECT_NE(std::find(got.begin(), got.end(), "\\sub\\loop/"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "\\sub\\self/"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "\\sub\\b.txt"), got.end());
}

TEST_F(FolderTree, FoldersTooDeepForASearchPathAreSkippedWithTheirSiblingsListed)
{
    // A chain of folders whose search paths outgrow 259 units part way down.
    std::string deep = "z";
    // Each round adds a separator and 40 letters, so the limit is crossed between two levels of
    // the chain.
    while (root.string().size() + deep.size() < 300)
        deep += "/" + std::string(40, 'd');
    write(deep + "/bottom.txt");
    write("z/sibling.txt");
    write("zz.txt");
    Holder<IFolderSearch> search;
    ASSERT_EQ(vm::createRecursiveFolderSearch(search.put(), rootText().c_str(), u"*"), S_OK);
    const std::vector<std::string> got = names(search.get());
    // names() puts a slash after a folder, which allows one character more than 259.
    for (const std::string& n : got)
        EXPECT_LE(n.size(), 260u);
    EXPECT_NE(std::find(got.begin(), got.end(), "\\z\\sibling.txt"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "\\zz.txt"), got.end());
    for (const std::string& n : got)
        EXPECT_EQ(n.find("bottom.txt"), std::string::npos);
}

TEST_F(FolderTree, IgnoreListsAndFolderContainers)
{
    // The spaces after the first name are not part of it, as the lookups below show; those lookups
    // do respect case.
    write("searchIgnoreFileList.txt", "Thumbs.db   \n\\sub\\b.txt\n");
    vm::WideTextBuffer list;
    ASSERT_EQ(vm::readIgnoreList(list, (rootText() + u"/").c_str()), S_OK);
    EXPECT_TRUE(vm::isNameInList(list, u"Thumbs.db"));
    EXPECT_FALSE(vm::isNameInList(list, u"thumbs.db"));
    EXPECT_TRUE(vm::isNameInList(list, u"\\sub\\b.txt"));
    EXPECT_FALSE(vm::isNameInList(vm::WideTextBuffer{}, u"Thumbs.db"));

    Holder<vm::IFileContainer> container;
    ASSERT_EQ(vm::createFolderContainer(container.put(), rootText().c_str()), S_OK);
    Holder<IStream> file;
    ASSERT_EQ(container->CreateFile(u"x.bin", 0, file.put()), S_OK);
    ASSERT_EQ(file->Write("abc", 3, nullptr), S_OK);
    // Lets go of the stream before the size on disk is checked.
    file.reset();
    EXPECT_EQ(std::filesystem::file_size(root / "x.bin"), 3u);
    ASSERT_EQ(container->OpenFile(u"x.bin", 0, file.put()), S_OK);
    EXPECT_EQ(container->CreateFile(nullptr, 0, file.put()), E_INVALIDARG);
    Holder<IFolderSearch> search;
    ASSERT_EQ(container->CreateSearch(search.put(), u"*.bin", 1), S_OK);
    EXPECT_EQ(narrow(search->Current()->name), "x.bin");
    EXPECT_EQ(container->CreateSearch(nullptr, u"*", 0), E_POINTER);
    vm::StringHolder path;
    ASSERT_EQ(container->GetPath(path), S_OK);
    EXPECT_EQ(narrow(vm::stringText(path)), root.string());
    // The path may be set before the folder exists; it has to exist by the time a file is created
    // in it.
    ASSERT_EQ(vm::setFolderContainerPath(container.get(), (rootText() + u"/sub").c_str()), S_OK);
    std::filesystem::create_directories(root / "sub");
    ASSERT_EQ(container->CreateFile(u"y.bin", 0, file.put()), S_OK);
    file.reset();
    EXPECT_TRUE(std::filesystem::exists(root / "sub" / "y.bin"));
    EXPECT_EQ(container->Close(), S_OK);
}

} // namespace
