/*
 * Runs the extension filter on a table of cases, and the folder scan and the image list parser on
 * real files in a temporary folder. The folder tests lay out files with touch, call
 * collectFolderImages or parseImageList, and compare paths from which narrowAll has cut the
 * folder. Result order is part of what is checked, as nothing is sorted before a comparison. The
 * tests of nesting and fan-out expect the exact code E_UNEXPECTED.
 */
#include "applications/imaging/import/image_collection.h"

#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vm {
namespace {

namespace fs = std::filesystem;

std::u16string wide(const std::string& text) { return utf8ToUtf16(text); }

// Only a leading `strip` is cut. A path outside the folder, such as "/abs/z.jpg", stays absolute
// and so shows that it was not joined to the base.
std::vector<std::string> narrowAll(const std::vector<std::u16string>& list, const std::string& strip)
{
    std::vector<std::string> out;
    for (const auto& p : list) {
        std::string n = utf16ToUtf8(p);
        if (n.rfind(strip, 0) == 0)
            n = n.substr(strip.size());
        out.push_back(n);
    }
    return out;
}

// A double-zero-terminated list of texts.
std::u16string pathList(std::initializer_list<const char16_t*> texts)
{
    // An empty text would look like the end of the list, so a blank line has to be given as "\t".
    std::u16string out;
    for (const char16_t* t : texts) {
        out += t;
        out.push_back(0);
    }
    out.push_back(0);
    return out;
}

TEST(ImageCollection, ExtensionFilter)
{
    struct Case {
        const char16_t* extension;
        const char16_t* filter;
        bool match;
    };
    // The whole extension has to match, not a prefix: ".jp" fails against ".jpg", and ".gz" fails
    // against an entry that begins at ".tar". Null on either side is no match, not an error.
    const Case cases[] = {
        {u".JPG", u"*.jpg;", true},
        {u".jpeg", u"*.jpg;", false},
        {u".jp", u"*.jpg;", false},
        {u".png", u"*.jpg;*.png;", true},
        {u".tif", u"*.jpg;*.tif", true}, // a last entry without ";"
        {u".imagelist", u"*.lsp;*.imagelist;", true},
        {u".tar.gz", u"*.tar.gz;", true}, // the entry runs from its first "."
        {u".gz", u"*.tar.gz;", false},
        {u"", u"*;", false},
        {nullptr, u"*.jpg;", false},
        {u".jpg", nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchesExtensionFilter(c.extension, c.filter), c.match)
            << (c.extension ? utf16ToUtf8(c.extension) : "null") << " in "
            << (c.filter ? utf16ToUtf8(c.filter) : "null");
}

class ImageCollectionFolder : public testing::TempFolderTest {
protected:
    ImageCollectionFolder() : TempFolderTest("vm-image-collection") {}

    void touch(const std::string& relative, const std::string& text = "")
    {
        // The stream below is a temporary, closed at the end of its statement, so the file is
        // complete when a test scans the folder. Binary mode keeps "\r\n" as written.
        fs::create_directories((dir_ / relative).parent_path());
        std::ofstream(dir_ / relative, std::ios::binary) << text;
    }
    std::string root() const { return dir_.string() + "/"; }
    HRESULT collect(bool subfolders, std::vector<std::string>& out, const char16_t* filter = u"*.jpg;*.png;")
    {
        std::vector<std::u16string> list;
        const HRESULT r = collectFolderImages(wide(dir_.string()).c_str(), filter, subfolders, list);
        out = narrowAll(list, root());
        return r;
    }
};

TEST_F(ImageCollectionFolder, ListsInFoldedNameOrderAndSkipsDotNames)
{
    for (const char* name : {"b.JPG", "a.jpg", "A.jpg", "_x.jpg", "B2.jpg", "c.txt", ".hidden.jpg", "Z.png",
                             "sub/s.jpg", ".git/h.jpg", "noext"})
        touch(name);
    std::vector<std::string> found;
    ASSERT_EQ(collect(false, found), S_OK);
    // Letters compare as capitals: '_' comes after 'Z', and "b.JPG" before "B2.jpg" since '.'
    // sorts below '2'. Names equal but for case still have a fixed order, "A.jpg" first although
    // it was created later.
    EXPECT_EQ(found, (std::vector<std::string>{"A.jpg", "a.jpg", "b.JPG", "B2.jpg", "Z.png", "_x.jpg"}));
    ASSERT_EQ(collect(true, found), S_OK);
    // The subfolder takes its place among the file names, so "sub/s.jpg" falls between "B2.jpg"
    // and "Z.png"; ".git" is not entered.
    EXPECT_EQ(found,
              (std::vector<std::string>{"A.jpg", "a.jpg", "b.JPG", "B2.jpg", "sub/s.jpg", "Z.png", "_x.jpg"}));
}

TEST_F(ImageCollectionFolder, EmptyAndMissingFolders)
{
    std::vector<std::string> found;
    EXPECT_EQ(collect(true, found), S_OK);
    EXPECT_TRUE(found.empty());
    std::vector<std::u16string> list;
    EXPECT_EQ(collectFolderImages(wide(root() + "missing/").c_str(), u"*.jpg;", true, list), E_FAIL);
    EXPECT_TRUE(list.empty());
}

TEST_F(ImageCollectionFolder, LinkLoopsEndAndEachFolderIsEnteredOnce)
{
    touch("a/one.jpg");
    touch("a/b/two.jpg");
    fs::create_directory_symlink(dir_ / "a", dir_ / "a" / "b" / "up");   // loop back
    fs::create_directory_symlink(dir_, dir_ / "a" / "root");              // loop to the start
    std::vector<std::string> found;
    ASSERT_EQ(collect(true, found), S_OK);
    // Each image comes once, by the path without a link in it. "b" sorts before "one.jpg", so the
    // image inside it leads.
    EXPECT_EQ(found, (std::vector<std::string>{"a/b/two.jpg", "a/one.jpg"}));
}

TEST_F(ImageCollectionFolder, DeepFoldersKeepTheirFullPaths)
{
    // 24 names of 120 letters with their '/' make 2904 units, 2912 with "deep.jpg": far above a
    // 260-unit path buffer, while each name stays within 255 bytes.
    std::string relative;
    for (int level = 0; level < 24; ++level)
        relative += std::string(120, static_cast<char>('a' + level % 26)) + "/";
    touch(relative + "deep.jpg");
    std::vector<std::string> found;
    ASSERT_EQ(collect(true, found), S_OK);
    EXPECT_EQ(found, (std::vector<std::string>{relative + "deep.jpg"}));
}

TEST_F(ImageCollectionFolder, ListsFoundByTheScanAreExpandedRelativeToThemselves)
{
    touch("x.jpg");
    // None of the images these two lists name exists on disk: listed paths are taken without a
    // check, and one named twice is kept twice. The default filter holds no list extension, yet
    // both lists are expanded.
    touch("lists/inner.imagelist", "  p.jpg\r\n\r\nq\\r.jpg\n");
    touch("main.IMAGELIST", "lists/inner.imagelist\n/abs/z.jpg\n");
    std::vector<std::string> found;
    ASSERT_EQ(collect(true, found), S_OK);
    // "lists/" holds no image itself; the list it holds was expanded when
    // the scan reached it, and again through "main".
    EXPECT_EQ(found, (std::vector<std::string>{"lists/p.jpg", "lists/q/r.jpg", "lists/p.jpg", "lists/q/r.jpg",
                                               "/abs/z.jpg", "x.jpg"}));
}

TEST_F(ImageCollectionFolder, PathListAtLevelZero)
{
    touch("l.imagelist", "one.jpg\n");
    const std::u16string base = wide(root());
    // Blanks and '\r' around a text are trimmed, the "\t" text is skipped, '\' becomes '/', and
    // paths with a drive or a leading '/' are not joined to the base.
    const std::u16string lines = pathList({u"  a.jpg \r", u"\t", u"C:\\x\\y.jpg", u"/abs/z.jpg", u"sub\\w.jpg",
                                           u"L.imagelist", u"l.imagelist"});
    std::vector<std::u16string> list;
    // "L.imagelist" does not exist: the parse ends there with what came before.
    EXPECT_TRUE(FAILED(parseImageList(lines.c_str(), base.c_str(), 0, list)));
    // The four paths before the failing text stay in the list; "one.jpg" is absent because the
    // "l.imagelist" after it is not reached.
    EXPECT_EQ(narrowAll(list, root()), (std::vector<std::string>{"a.jpg", "C:/x/y.jpg", "/abs/z.jpg", "sub/w.jpg"}));

    list.clear();
    const std::u16string good = pathList({u"l.imagelist", u"b.png"});
    ASSERT_EQ(parseImageList(good.c_str(), base.c_str(), 0, list), S_OK);
    EXPECT_EQ(narrowAll(list, root()), (std::vector<std::string>{"one.jpg", "b.png"}));
}

TEST_F(ImageCollectionFolder, NestingIsLimited)
{
    // l0 includes l1 ... l(n-1) names an image: n nested lists below the path list.
    auto chain = [&](int n) {
        // chain(16) writes l0 to l15, and l15 names the image. Each length has its own folder, so
        // the 17-list chain cannot pick up files of the shorter one.
        for (int i = 0; i < n; ++i)
            touch("n" + std::to_string(n) + "/l" + std::to_string(i) + ".imagelist",
                  i + 1 < n ? "l" + std::to_string(i + 1) + ".imagelist\n" : "end.jpg\n");
        return wide(root() + "n" + std::to_string(n) + "/");
    };
    const std::u16string lines = pathList({u"l0.imagelist"});
    std::vector<std::u16string> list;
    ASSERT_EQ(parseImageList(lines.c_str(), chain(16).c_str(), 0, list), S_OK);
    EXPECT_EQ(list.size(), 1u);
    list.clear();
    EXPECT_EQ(parseImageList(lines.c_str(), chain(17).c_str(), 0, list), E_UNEXPECTED);
    EXPECT_TRUE(list.empty());

    touch("self.imagelist", "a.jpg\nself.imagelist\n");
    list.clear();
    const std::u16string self = pathList({u"self.imagelist"});
    EXPECT_EQ(parseImageList(self.c_str(), wide(root()).c_str(), 0, list), E_UNEXPECTED);
}

TEST_F(ImageCollectionFolder, ListsThatFanOutAreReadABoundedNumberOfTimes)
{
    // Each of 16 nested lists names the next one 16 times: within the nesting
    // limit, but 16^15 reads. The parse ends with a code instead.
    for (int i = 0; i < 16; ++i) {
        std::string text;
        for (int k = 0; k < 16; ++k)
            text += i + 1 < 16 ? "f" + std::to_string(i + 1) + ".imagelist\n" : "x.jpg\n";
        touch("fan/f" + std::to_string(i) + ".imagelist", text);
    }
    const std::u16string lines = pathList({u"f0.imagelist"});
    std::vector<std::u16string> list;
    EXPECT_EQ(parseImageList(lines.c_str(), wide(root() + "fan/").c_str(), 0, list), E_UNEXPECTED);
    list.clear();
    // The bound has to hold when a folder scan reaches the lists as well, not just for a direct
    // parse.
    EXPECT_EQ(collectFolderImages(wide(root() + "fan").c_str(), u"*.jpg;*.imagelist;", false, list), E_UNEXPECTED);
}

} // namespace
} // namespace vm
