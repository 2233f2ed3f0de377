/*
 * Checks how the path of a missing image is settled: by a file the user locates, by a match in a
 * folder learned from that choice, or by a generated placeholder. The resolver tests queue answers
 * in the scripted prompts, then compare the returned code, the rewritten path, the prompts shown
 * and the errors reported. The resolver carries its state from one call to the next, so the order
 * of calls within a test matters. The fixture points VELDMARK_TEMP_DIR at its own folder, and
 * placeholders are expected in the Veldmark folder below it.
 */
#include "applications/imaging/import/missing_image_resolver.h"

#include "applications/imaging/codecs/wic_types.h"
#include "applications/core/tasks/testing/error_recording_sink.h"
#include "applications/imaging/image/imaging_helper.h"
#include "platform/testing/temp_folder_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace vm {
namespace {

namespace fs = std::filesystem;

// Answers questions and dialogs from a script (a missing answer is No or
// cancel) and records what was asked.
class ScriptedPrompts final : public UserPrompts {
public:
    bool askQuestion(const char16_t* title, const char16_t* text) override
    {
        // Title and text are joined with a bar so that a test can compare both in one string.
        asked.push_back(std::u16string(title) + u"|" + text);
        // The front answer is judged before it is popped. Questions and dialogs draw from the same
        // queue, so a script must list its answers in the order the prompts appear.
        const bool yes = !answers.empty() && answers.front() == u"yes";
        if (!answers.empty())
            answers.pop_front();
        return yes;
    }
    HRESULT chooseOpenFile(const char16_t* title, const char16_t*, const char16_t* pattern, const char16_t* initial,
                           const char16_t* folderValue, StringHolder& chosen) override
    {
        dialogs.push_back(std::u16string(title) + u"|" + pattern + u"|" + initial);
        // The resolver is expected to pass no folder value; a non-null one fails the test that is
        // running.
        EXPECT_EQ(folderValue, nullptr);
        std::u16string answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        // Any answer without the prefix is used up and acts as a cancel, which clears the chosen
        // path and returns S_FALSE. The prefix has 7 characters, so "locate=/a/b.jpg" yields
        // "/a/b.jpg".
        if (answer.rfind(u"locate=", 0) != 0)
            return chosen.reset(), S_FALSE;
        return setString(chosen, answer.c_str() + 7);
    }

    std::deque<std::u16string> answers;
    std::vector<std::u16string> asked;
    std::vector<std::u16string> dialogs;
};

// Widens byte by byte, which is exact for ASCII paths only: a two-byte UTF-8 character would turn
// into two UTF-16 units.
std::u16string u16(const fs::path& p)
{
    const std::string s = p.string();
    return std::u16string(s.begin(), s.end());
}

// Gives each test a private temp folder, scripted prompts and an error-recording sink, and puts
// the environment back afterwards.
class MissingImageTest : public testing::TempFolderTest {
protected:
    MissingImageTest() : TempFolderTest("vm-missing-image") {}
    void SetUp() override
    {
        TempFolderTest::SetUp();
        const char* before = std::getenv("VELDMARK_TEMP_DIR");
        // An unset variable and an empty one are told apart, so that TearDown can unset it or
        // restore the old text. The text is copied because a later setenv may invalidate the
        // pointer from getenv.
        hadTemp_ = before != nullptr;
        if (before)
            oldTemp_ = before;
        temp_ = dir_ / "temp";
        fs::create_directory(temp_);
        ::setenv("VELDMARK_TEMP_DIR", temp_.c_str(), 1);
        createObject<IProgressReportCallback, testing::ErrorRecordingSink>(progressHolder_.put());
        // Borrowed from progressHolder_, which keeps the sink alive; it gives the tests access to
        // the recorded errors.
        progress_ = static_cast<testing::ErrorRecordingSink*>(progressHolder_.get());
    }
    void TearDown() override
    {
        if (hadTemp_)
            ::setenv("VELDMARK_TEMP_DIR", oldTemp_.c_str(), 1);
        else
            ::unsetenv("VELDMARK_TEMP_DIR");
        TempFolderTest::TearDown();
    }
    void touch(const fs::path& p)
    {
        fs::create_directories(p.parent_path());
        // The content is not a decodable image, so files made here serve only tests that need a
        // file to exist. The temporary stream closes at the end of the statement, so the file is
        // complete on return.
        std::ofstream(p) << "image";
    }
    HRESULT resolve(MissingImageResolver& resolver, const fs::path& p, std::u16string& after)
    {
        StringHolder path;
        // EXPECT is used because ASSERT needs a function returning void. A null path after the
        // call is reported as empty text.
        EXPECT_EQ(setString(path, u16(p).c_str()), S_OK);
        const HRESULT hr = resolver.resolveMissingImage(path);
        after = stringText(path) ? stringText(path) : u"";
        return hr;
    }

    fs::path temp_;
    ScriptedPrompts prompts_;
    Holder<IProgressReportCallback> progressHolder_;
    testing::ErrorRecordingSink* progress_ = nullptr;

private:
    bool hadTemp_ = false;
    std::string oldTemp_;
};

// One resolver is used throughout, because the later steps depend on the folder learned in the
// second.
TEST_F(MissingImageTest, LocatedFolderIsLearnedForTheRestOfTheLoad)
{
    touch(dir_ / "new" / "a.jpg");
    touch(dir_ / "new" / "b.jpg");
    touch(dir_ / "here.jpg");
    MissingImageResolver resolver(&prompts_, progressHolder_.get());
    std::u16string after;

    // A path that exists comes back unchanged with S_OK and without a prompt.
    EXPECT_EQ(resolve(resolver, dir_ / "here.jpg", after), S_OK);
    EXPECT_EQ(after, u16(dir_ / "here.jpg"));
    EXPECT_FALSE(resolver.somethingMissing());
    EXPECT_TRUE(prompts_.asked.empty());

    // The first answer goes to the question, the second to the dialog it opens. S_FALSE then marks
    // a path that was replaced by a found file.
    prompts_.answers = {u"yes", u"locate=" + u16(dir_ / "new" / "a.jpg")};
    EXPECT_EQ(resolve(resolver, dir_ / "old" / "a.jpg", after), S_FALSE);
    EXPECT_EQ(after, u16(dir_ / "new" / "a.jpg"));
    ASSERT_EQ(prompts_.asked.size(), 1u);
    EXPECT_EQ(prompts_.asked[0], u"Open Scene|Could not find file \"" + u16(dir_ / "old" / "a.jpg") +
                                     u"\". Would you like to locate it manually? ");
    ASSERT_EQ(prompts_.dialogs.size(), 1u);
    EXPECT_EQ(prompts_.dialogs[0], u"Locate file 'a.jpg'|*.*|a.jpg");

    // Found in the learned folder without a question or a dialog.
    EXPECT_EQ(resolve(resolver, dir_ / "old" / "b.jpg", after), S_FALSE);
    EXPECT_EQ(after, u16(dir_ / "new" / "b.jpg"));
    EXPECT_EQ(prompts_.asked.size(), 1u);
    EXPECT_EQ(prompts_.dialogs.size(), 1u);

    // Every candidate failing opens the dialog at once (the user chose to
    // locate), and a cancel gives up with a report.
    EXPECT_EQ(resolve(resolver, dir_ / "old" / "c.jpg", after), E_FAIL);
    EXPECT_EQ(prompts_.asked.size(), 1u);
    EXPECT_EQ(prompts_.dialogs.size(), 2u);
    ASSERT_EQ(progress_->errors.size(), 1u);
    EXPECT_EQ(progress_->errors[0].code, E_FAIL);
    EXPECT_EQ(progress_->errors[0].message, stringIdArgument(7966));
    EXPECT_TRUE(resolver.somethingMissing());
    // Neither the match for b.jpg nor the cancelled dialog for c.jpg added a folder.
    EXPECT_EQ(resolver.learnedFolderCount(), 1u);
}

TEST_F(MissingImageTest, DecliningBothQuestionsGivesUp)
{
    MissingImageResolver resolver(&prompts_, progressHolder_.get());
    std::u16string after;
    // The first No declines locating the file, the second declines placeholders. The outcome is
    // one error, no dialog and no placeholder folder on disk.
    prompts_.answers = {u"no", u"no"};
    EXPECT_EQ(resolve(resolver, dir_ / "gone.jpg", after), E_FAIL);
    EXPECT_EQ(prompts_.asked.size(), 2u);
    EXPECT_TRUE(prompts_.dialogs.empty());
    ASSERT_EQ(progress_->errors.size(), 1u);
    EXPECT_EQ(progress_->errors[0].message, stringIdArgument(6177));
    EXPECT_FALSE(fs::exists(temp_ / "Veldmark"));
}

TEST_F(MissingImageTest, ViewerChoiceGivesPlaceholdersWithoutFurtherQuestions)
{
    MissingImageResolver resolver(&prompts_, progressHolder_.get());
    std::u16string after;
    prompts_.answers = {u"no", u"yes"};
    // A placeholder returns S_OK, unlike the S_FALSE of a located file.
    EXPECT_EQ(resolve(resolver, dir_ / "shoot 1" / "IMG_0001.JPG", after), S_OK);
    EXPECT_TRUE(resolver.alwaysPlaceholder());
    const fs::path folder = temp_ / "Veldmark";
    // The expected name is the whole path without separators and blanks: "/tmp/t/shoot
    // 1/IMG_0001.JPG" becomes "mock_tmptshoot1IMG_0001.jpeg".
    std::u16string name = u"mock_" + u16(dir_ / "shoot1").substr(1) + u"IMG_0001.jpeg";
    std::erase(name, u'/');
    EXPECT_EQ(after, u16(folder / std::string(name.begin(), name.end())));
    // The earlier Yes still holds, so the count of questions stays at two. From here on `after`
    // names this second placeholder, which is the one decoded below.
    EXPECT_EQ(resolve(resolver, dir_ / "second.png", after), S_OK);
    EXPECT_EQ(prompts_.asked.size(), 2u);
    EXPECT_TRUE(prompts_.dialogs.empty());

    struct stat info {};
    // lstat reports on the entry itself, so a symbolic link here would not pass for its target.
    // The folder must be open to its owner alone.
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The placeholder: 9 x 9, black with the grey mark in column 4.
    ImagingHelper imaging;
    Holder<IWICBitmapSource> image;
    ASSERT_EQ(imaging.openImageConverted(after.c_str(), GUID_WICPixelFormat24bppBGR, image.put()), S_OK);
    std::uint32_t width = 0, height = 0;
    ASSERT_EQ(image->GetSize(&width, &height), S_OK);
    ASSERT_EQ(width, 9u);
    ASSERT_EQ(height, 9u);
    // Nine rows of 27 bytes, that is nine pixels of three bytes with no row padding.
    std::uint8_t pixels[9 * 27] = {};
    ASSERT_EQ(image->CopyPixels(nullptr, 27, sizeof pixels, pixels), S_OK);
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 9; ++x) {
            // The mark covers rows 1 to 5 and row 7, with a dark gap at row 6.
            const bool mark = x == 4 && ((y >= 1 && y <= 5) || y == 7);
            // Reads the middle byte of the pixel, green in BGR order: x = 4, y = 7 is byte 7 * 27
            // + 4 * 3 + 1 = 202. The wide tolerances leave room for JPEG loss.
            const int value = pixels[y * 27 + x * 3 + 1];
            if (mark)
                EXPECT_NEAR(value, 128, 24) << x << "," << y;
            else
                EXPECT_LT(value, 64) << x << "," << y;
        }
    }
}

TEST_F(MissingImageTest, LongNamesStayWithinAFileName)
{
    MissingImageResolver resolver(&prompts_, progressHolder_.get());
    std::u16string after;
    prompts_.answers = {u"no", u"yes"};
    const std::string longName = std::string(300, 'n') + ".jpg";
    EXPECT_EQ(resolve(resolver, dir_ / "x" / longName, after), S_OK);
    const std::string file = fs::path(std::string(after.begin(), after.end())).filename().string();
    // 5 + 245 + 5 characters make 255, a common limit for one file name. The folders in front of
    // the long name are what the cut drops first.
    EXPECT_EQ(file, "mock_" + std::string(245, 'n') + ".jpeg");
    EXPECT_TRUE(fs::exists(temp_ / "Veldmark" / file));
}

TEST_F(MissingImageTest, PlantedFolderLinkIsRefused)
{
    const fs::path elsewhere = dir_ / "elsewhere";
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, temp_ / "Veldmark");
    StringHolder path;
    ASSERT_EQ(setString(path, u16(dir_ / "gone.jpg").c_str()), S_OK);
    // Called without a resolver, so the code of the refusal itself is seen. The path must keep its
    // text, and nothing may be written through the link.
    EXPECT_EQ(createMockImage(path), E_ACCESSDENIED);
    EXPECT_EQ(std::u16string(stringText(path)), u16(dir_ / "gone.jpg"));
    EXPECT_TRUE(fs::is_empty(elsewhere));

    // Another user's or an open folder is refused the same way.
    fs::remove(temp_ / "Veldmark");
    fs::create_directory(temp_ / "Veldmark");
    // Sets mode 0750 explicitly, since the mode given by create_directory depends on the umask.
    // Access for the group is enough to be refused.
    fs::permissions(temp_ / "Veldmark", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_EQ(createMockImage(path), E_ACCESSDENIED);
    EXPECT_TRUE(fs::is_empty(temp_ / "Veldmark"));
}

// Needs no fixture, as only names are computed.
TEST(MockImageName, DropsSeparatorsAndMasksWideCharacters)
{
    // `name` is the flattened path, `file` the placeholder's file name. The emoji is two UTF-16
    // units and so gives two underscores. The extension is cut after flattening, so "/a.b/name"
    // becomes "a.bname" and then "mock_a.jpeg".
    struct Case {
        std::u16string path;
        std::u16string name;
        std::u16string file;
    } cases[] = {
        {u"D:\\Shoot 2\\IMG_0001.JPG", u"DShoot2IMG_0001.JPG", u"mock_DShoot2IMG_0001.jpeg"},
        {u"/photos/caf\u00E9.tif", u"photoscaf_.tif", u"mock_photoscaf_.jpeg"},
        {u"/p/\U0001F600.jpg", u"p__.jpg", u"mock_p__.jpeg"},
        {u"/p/no extension", u"pnoextension", u"mock_pnoextension.jpeg"},
        {u"/a.b/name", u"a.bname", u"mock_a.jpeg"},
        {u"/" + std::u16string(300, u'x'), std::u16string(259, u'x'), u"mock_" + std::u16string(245, u'x') + u".jpeg"},
    };
    for (const Case& c : cases) {
        char16_t name[kMockNameCapacity];
        ASSERT_EQ(makeMockImageName(c.path.c_str(), name), S_OK);
        EXPECT_EQ(std::u16string(name), c.name);
        StringHolder file;
        ASSERT_EQ(makeMockFileName(c.path.c_str(), file), S_OK);
        EXPECT_EQ(std::u16string(stringText(file)), c.file);
    }
}

} // namespace
} // namespace vm
