// The thumbnail PNG: a complete new file moved over the target, never the
// target rewritten in place, and nothing left behind.
#include "applications/app/jobs/exports/png_thumbnail.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vm {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PngThumbnailTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() /
                  ("vm-thumbnail-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

TEST_F(PngThumbnailTest, TheNewFileReplacesTheOldOneWhole)
{
    const fs::path target = folder_ / "thumb.png";
    const fs::path reader = folder_ / "reader.png";
    {
        std::ofstream(target, std::ios::binary) << "the earlier thumbnail";
    }
    // A reader that holds the earlier file (here a second name of it) must
    // keep seeing it whole: writing into the target in place would change it.
    fs::create_hard_link(target, reader);

    Holder<IRasterImage> image;
    ASSERT_EQ(S_OK, makeRgba8Image(image.put(), 4, 3));
    ASSERT_EQ(S_OK, writePngThumbnail(utf8ToUtf16(target.string()).c_str(), image.get()));

    EXPECT_EQ("the earlier thumbnail", readAll(reader));
    const std::string written = readAll(target);
    ASSERT_GE(written.size(), 8u);
    EXPECT_EQ(std::string("\x89PNG\r\n\x1a\n", 8), written.substr(0, 8));
    ImagingHelper helper;
    Holder<IWICBitmapSource> frame;
    ASSERT_EQ(S_OK, helper.openImageFrame(utf8ToUtf16(target.string()).c_str(), frame.put()));
    std::uint32_t width = 0, height = 0;
    ASSERT_EQ(S_OK, frame->GetSize(&width, &height));
    EXPECT_EQ(4u, width);
    EXPECT_EQ(3u, height);
    // Only the two names remain: no temporary file is left.
    EXPECT_EQ(2, std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
}

TEST_F(PngThumbnailTest, AFailedWriteLeavesTheTargetAndNoTemporaryFile)
{
    // The target is a folder that holds a file, so the final move fails.
    const fs::path target = folder_ / "thumb.png";
    fs::create_directories(target);
    {
        std::ofstream(target / "inside", std::ios::binary) << "x";
    }
    Holder<IRasterImage> image;
    ASSERT_EQ(S_OK, makeRgba8Image(image.put(), 2, 2));
    EXPECT_TRUE(FAILED(writePngThumbnail(utf8ToUtf16(target.string()).c_str(), image.get())));
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));

    Holder<IRasterImage> empty;
    ASSERT_EQ(S_OK, createRasterImage(empty.put()));
    EXPECT_TRUE(FAILED(writePngThumbnail(u"/nowhere/thumb.png", empty.get())));
    EXPECT_EQ(E_INVALIDARG, writePngThumbnail(nullptr, image.get()));
    EXPECT_EQ(E_INVALIDARG, writePngThumbnail(u"x.png", nullptr));
}

} // namespace
} // namespace vm
