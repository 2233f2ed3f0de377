/*
 * Drives the H.264 MP4 encoder through its public interface and checks both the files it makes and
 * the error codes it returns. One test encodes a flat colour, then reads the clip back with
 * ffprobe and ffmpeg, and is skipped when either program is missing. Others cover refused
 * settings, an output path that cannot be created, a full disk, and calls made out of order. A
 * shared helper runs the normal sequence of input size, start and samples, and leaves finish() to
 * the test so that its result can be checked separately.
 */
#include "platform/video/video_encoder.h"

#include "platform/testing/temp_folder_test.h"
#include "platform/video/testing/ffprobe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace vm::video {
namespace {

class VideoEncoderTest : public testing::TempFolderTest {
protected:
    VideoEncoderTest() : TempFolderTest("vm-video-encoder") {}

    // Writes `count` frames of one BGRA colour at the given input size.
    static HRESULT writeSolidFrames(IVideoEncoder& encoder, std::uint32_t width, std::uint32_t height, int count,
                                    std::uint32_t fps, const std::uint8_t (&bgra)[4])
    {
        HRESULT hr = encoder.setInputSize(width, height);
        if (FAILED(hr))
            return hr;
        // A failed start needs no check of its own: the loop condition sees it, no frame is
        // written, and the code is returned.
        hr = encoder.beginWriting();
        const std::size_t bytes = std::size_t(width) * height * 4;
        for (int i = 0; i < count && SUCCEEDED(hr); ++i) {
            std::unique_ptr<IVideoBuffer> buffer;
            hr = encoder.createBuffer(bytes, buffer);
            if (FAILED(hr))
                break;
            std::uint8_t* data = nullptr;
            hr = buffer->lock(&data, nullptr);
            if (FAILED(hr))
                break;
            for (std::size_t p = 0; p < bytes; p += 4)
                std::memcpy(data + p, bgra, 4);
            buffer->unlock();
            // A new buffer has length 0, and writeSample() refuses a buffer shorter than one
            // frame, so the length must be set before the buffer is handed over.
            buffer->setLength(bytes);
            // At 10 fps the times run 0, 1000000, 2000000 and so on, which the encoder turns back
            // into frame indexes 0, 1, 2.
            hr = encoder.writeSample(*buffer, i * frameDuration(fps), frameDuration(fps));
        }
        return hr;
    }
};

TEST(VideoFrameDuration, RoundsOneSecondOverTheRate)
{
    EXPECT_EQ(400000, frameDuration(25));
    // The exact value is 333333.33, so it rounds down; adding half the rate before dividing gives
    // 10000015 / 30, still 333333.
    EXPECT_EQ(333333, frameDuration(30));
    EXPECT_EQ(1428571, frameDuration(7));
    EXPECT_EQ(10000000, frameDuration(1));
    EXPECT_EQ(0, frameDuration(0));
}

// An odd output size is padded to even, a smaller input is scaled up, and
// the colours survive the trip through yuv420p in blue-green-red order.
TEST_F(VideoEncoderTest, WritesPaddedH264FramesThatDecodeToTheInputColour)
{
    if (!testing::haveProgram("ffprobe") || !testing::haveProgram("ffmpeg"))
        GTEST_SKIP() << "ffprobe and ffmpeg are needed to read the video back";
    const std::string path = (dir_ / "clip.mp4").string();
    std::unique_ptr<IVideoEncoder> encoder;
    // Both sides are odd, so 33 x 17 must come out as 34 x 18, with one padded column and one
    // padded row.
    ASSERT_EQ(S_OK, openH264Mp4Encoder(path, VideoOutput{33, 17, 10, 400000}, encoder));
    const std::uint8_t bgra[4] = {200, 40, 10, 0};
    ASSERT_EQ(S_OK, writeSolidFrames(*encoder, 20, 9, 7, 10, bgra));
    ASSERT_EQ(S_OK, encoder->finish());
    EXPECT_EQ(E_UNEXPECTED, encoder->finish());

    testing::ProbedVideo probed;
    ASSERT_TRUE(testing::probeVideo(path, probed));
    EXPECT_EQ("h264", probed.codec);
    EXPECT_EQ(34, probed.width);
    EXPECT_EQ(18, probed.height);
    EXPECT_EQ("yuv420p", probed.pixelFormat);
    EXPECT_EQ("10/1", probed.frameRate);
    // The encoder may hold frames back until finish() flushes it, so a full count also shows that
    // the flush reached the file.
    EXPECT_EQ(7, probed.frames);

    std::vector<unsigned char> rgb;
    ASSERT_TRUE(testing::decodeRgbFrames(path, rgb));
    // One frame is 34 x 18 x 3 = 1836 bytes, so seven make 12852 and the last starts at 11016.
    ASSERT_EQ(std::size_t(34) * 18 * 3 * 7, rgb.size());
    // The last frame, padding included; limited range and chroma
    // subsampling move a flat colour by a few units.
    const unsigned char* last = rgb.data() + std::size_t(34) * 18 * 3 * 6;
    for (std::size_t p = 0; p < std::size_t(34) * 18; ++p) {
        // The decoded order is red, green, blue, so input bytes {200, 40, 10} are expected back as
        // 10, 40, 200.
        ASSERT_NEAR(10, last[3 * p], 12) << p;
        ASSERT_NEAR(40, last[3 * p + 1], 12) << p;
        ASSERT_NEAR(200, last[3 * p + 2], 12) << p;
    }
}

TEST_F(VideoEncoderTest, RefusesOutputsItCannotWrite)
{
    // Each case has a single reason for refusal; the last has valid numbers and fails on its
    // extension, which names no known container.
    struct Case {
        const char* name;
        VideoOutput output;
        HRESULT expected;
    } cases[] = {
        {"a.mp4", {0, 10, 25, 1000000}, E_INVALIDARG},
        {"b.mp4", {10, 0, 25, 1000000}, E_INVALIDARG},
        {"c.mp4", {10, 10, 0, 1000000}, E_INVALIDARG},
        {"d.mp4", {kMaxVideoSide + 2, 10, 25, 1000000}, E_INVALIDARG},
        {"e.unknowncontainer", {10, 10, 25, 1000000}, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        std::unique_ptr<IVideoEncoder> encoder;
        const std::string path = (dir_ / c.name).string();
        EXPECT_EQ(c.expected, openH264Mp4Encoder(path, c.output, encoder)) << c.name;
        EXPECT_EQ(nullptr, encoder) << c.name;
        // The encoder creates the file as the last step of opening, so a refused output leaves
        // nothing on disk.
        EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
    }
}

TEST_F(VideoEncoderTest, AFolderThatCannotTakeTheFileFailsTheOpen)
{
    // A plain file where the folder should be.
    const std::filesystem::path notAFolder = dir_ / "plain";
    {
        std::FILE* f = std::fopen(notAFolder.c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fclose(f);
    }
    std::unique_ptr<IVideoEncoder> encoder;
    const HRESULT hr = openH264Mp4Encoder((notAFolder / "clip.mp4").string(), VideoOutput{16, 16, 25, 500000}, encoder);
    // Any failure code will do here, since the exact one comes from the system's answer to a path
    // that runs through a plain file.
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(nullptr, encoder);
}

TEST_F(VideoEncoderTest, AFullDiskFailsTheFinish)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    std::unique_ptr<IVideoEncoder> encoder;
    // The muxer is named by the extension; /dev/full has none, so a link
    // with one points at it.
    const std::filesystem::path link = dir_ / "full.mp4";
    std::filesystem::create_symlink("/dev/full", link);
    const HRESULT opened = openH264Mp4Encoder(link.string(), VideoOutput{64, 48, 25, 500000}, encoder);
    if (FAILED(opened))
        GTEST_SKIP() << "/dev/full cannot be opened for writing here";
    const std::uint8_t grey[4] = {128, 128, 128, 0};
    HRESULT hr = writeSolidFrames(*encoder, 64, 48, 30, 25, grey);
    // Output is buffered, so the disk error may show up during a write or only at finish();
    // whichever call meets it first must report a full disk.
    if (SUCCEEDED(hr))
        hr = encoder->finish();
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_DISK_FULL), hr);
}

TEST_F(VideoEncoderTest, SamplesNeedTheStartAndAnInputSize)
{
    std::unique_ptr<IVideoEncoder> encoder;
    ASSERT_EQ(S_OK, openH264Mp4Encoder((dir_ / "order.mp4").string(), VideoOutput{16, 16, 25, 500000}, encoder));
    std::unique_ptr<IVideoBuffer> buffer;
    ASSERT_EQ(S_OK, encoder->createBuffer(16 * 16 * 4, buffer));
    ASSERT_EQ(S_OK, buffer->setLength(16 * 16 * 4));
    // The buffer is filled to size, so the refusal comes from the call order and not from the
    // length.
    EXPECT_EQ(E_UNEXPECTED, encoder->writeSample(*buffer, 0, 400000));
    EXPECT_EQ(E_INVALIDARG, encoder->setInputSize(0, 16));
    EXPECT_EQ(E_INVALIDARG, encoder->setInputSize(16, kMaxVideoSide + 1));
    ASSERT_EQ(S_OK, encoder->setInputSize(16, 16));
    ASSERT_EQ(S_OK, encoder->beginWriting());
    EXPECT_EQ(E_UNEXPECTED, encoder->beginWriting());
    // A buffer shorter than a frame of the input size is refused, not read.
    ASSERT_EQ(S_OK, buffer->setLength(16 * 16 * 4 - 1));
    EXPECT_EQ(E_INVALIDARG, encoder->writeSample(*buffer, 0, 400000));
    // One byte over the capacity of 1024 is refused, and the length stays at 1023 until the next
    // call.
    EXPECT_EQ(E_INVALIDARG, buffer->setLength(16 * 16 * 4 + 1));
    ASSERT_EQ(S_OK, buffer->setLength(16 * 16 * 4));
    EXPECT_EQ(S_OK, encoder->writeSample(*buffer, 0, 400000));
    EXPECT_EQ(S_OK, encoder->finish());
    EXPECT_EQ(E_UNEXPECTED, encoder->writeSample(*buffer, 400000, 400000));
}

} // namespace
} // namespace vm::video
