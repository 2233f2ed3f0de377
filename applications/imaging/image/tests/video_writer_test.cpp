/*
 * Checks how a video writer turns frames into timed samples, first over a fake encoder and then by
 * writing real files. In the fake setup each frame goes through the writer to FakeEncoder, which
 * hands out FakeBuffer objects and notes sizes, begins and samples in an EncoderLog that the test
 * reads afterwards. The same log carries the failures to inject, so a test can change the
 * encoder's answers between frames although the writer owns the encoder. The file tests go through
 * createVideoWriter and look at the folder or read the result back with ffprobe.
 */
#include "applications/imaging/image/video_writer.h"

#include "platform/testing/temp_folder_test.h"
#include "platform/video/testing/ffprobe.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace vm {
namespace {

// What the fake encoder was asked to do, shared with the test after the
// writer took the encoder.
struct EncoderLog {
    // Holds accepted sizes only; a refused one leaves no entry.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> inputSizes;
    // Counts attempts, including those answered with beginFailure.
    int begins = 0;
    int finishes = 0;
    struct Sample {
        std::int64_t time, duration;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Sample> samples;

    // Failures to inject.
    HRESULT refuseInputWidth = S_OK; // answered for an input of width 13
    HRESULT beginFailure = S_OK;
    HRESULT bufferFailure = S_OK;
    HRESULT lockFailure = S_OK;
};

// Starts out filled with 0xEE and with length 0, so bytes the writer failed to copy, or a length
// it failed to set, show up in what written() returns.
class FakeBuffer final : public video::IVideoBuffer {
public:
    FakeBuffer(EncoderLog& log, std::size_t bytes) : log_(log), data_(bytes, 0xEE) {}
    HRESULT lock(std::uint8_t** data, std::size_t* capacity) override
    {
        // On failure the output arguments stay untouched, so the writer has to look at the result
        // before using them.
        if (FAILED(log_.lockFailure))
            return log_.lockFailure;
        *data = data_.data();
        *capacity = data_.size();
        return S_OK;
    }
    HRESULT unlock() override { return S_OK; }
    HRESULT setLength(std::size_t bytes) override
    {
        length_ = bytes;
        return S_OK;
    }
    std::vector<std::uint8_t> written() const { return {data_.begin(), data_.begin() + std::ptrdiff_t(length_)}; }

private:
    EncoderLog& log_;
    std::vector<std::uint8_t> data_;
    std::size_t length_ = 0;
};

// Keeps a reference to the log, which must therefore outlive the writer that owns this encoder.
class FakeEncoder final : public video::IVideoEncoder {
public:
    explicit FakeEncoder(EncoderLog& log) : log_(log) {}
    HRESULT setInputSize(std::uint32_t width, std::uint32_t height) override
    {
        // Width 13 alone triggers the refusal, so one test can mix refused and accepted frames
        // without resetting the log.
        if (width == 13 && FAILED(log_.refuseInputWidth))
            return log_.refuseInputWidth;
        log_.inputSizes.emplace_back(width, height);
        return S_OK;
    }
    HRESULT beginWriting() override
    {
        ++log_.begins;
        return log_.beginFailure;
    }
    HRESULT createBuffer(std::size_t bytes, std::unique_ptr<video::IVideoBuffer>& out) override
    {
        if (FAILED(log_.bufferFailure))
            return log_.bufferFailure;
        out = std::make_unique<FakeBuffer>(log_, bytes);
        return S_OK;
    }
    HRESULT writeSample(video::IVideoBuffer& buffer, std::int64_t time, std::int64_t duration) override
    {
        // The bytes are copied at once because the buffer belongs to the caller and may be gone
        // after the call. The cast holds since createBuffer makes no other kind of buffer.
        log_.samples.push_back({time, duration, static_cast<FakeBuffer&>(buffer).written()});
        return S_OK;
    }
    HRESULT finish() override
    {
        ++log_.finishes;
        return S_OK;
    }

private:
    EncoderLog& log_;
};

// A test picture whose pixels depend on the seed and the position, so swapped, repeated or shifted
// frames compare unequal. Rows are packed without padding, which lets bytes() be compared directly
// with a sample.
struct Frame {
    std::uint32_t width, height;
    std::vector<std::uint32_t> pixels;
    Frame(std::uint32_t w, std::uint32_t h, std::uint32_t seed) : width(w), height(h), pixels(std::size_t(w) * h)
    {
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = seed * 0x01000193u + std::uint32_t(i);
    }
    HRESULT writeTo(IFrameSink* sink) const { return sink->writeFrame(pixels.data(), packFrameSize(width, height)); }
    std::vector<std::uint8_t> bytes() const
    {
        std::vector<std::uint8_t> out(pixels.size() * 4);
        std::memcpy(out.data(), pixels.data(), out.size());
        return out;
    }
};

class VideoWriterRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        // At 25 frames a second each frame lasts 400000 units, as time is counted in
        // ten-millionths of a second.
        ASSERT_EQ(S_OK, createVideoWriterOver(writer.put(), std::make_unique<FakeEncoder>(log), 25,
                                              [this](std::uint32_t id) { messages.push_back(id); }));
    }
    // Declared before the writer so that it is destroyed after it: the encoder inside the writer
    // refers to this log, and the message callback to the vector below.
    EncoderLog log;
    std::vector<std::uint32_t> messages;
    Holder<IFrameSink> writer;
};

TEST_F(VideoWriterRules, SizesChangeTheInputAndOnlyTheFirstBeginsWriting)
{
    // Five frames with two changes of size give three setInputSize calls. Going back to 4 x 3
    // counts as a change, because the comparison is with the size in force and not with sizes seen
    // earlier.
    const Frame frames[] = {{4, 3, 1}, {4, 3, 2}, {6, 2, 3}, {6, 2, 4}, {4, 3, 5}};
    for (const Frame& frame : frames)
        ASSERT_EQ(S_OK, frame.writeTo(writer.get()));
    using Size = std::pair<std::uint32_t, std::uint32_t>;
    EXPECT_EQ((std::vector<Size>{{4, 3}, {6, 2}, {4, 3}}), log.inputSizes);
    EXPECT_EQ(1, log.begins);
    ASSERT_EQ(5u, log.samples.size());
    for (std::size_t k = 0; k < 5; ++k) {
        // Times run 0, 400000, 800000 and so on; a change of size neither restarts nor shifts
        // them.
        EXPECT_EQ(std::int64_t(k) * 400000, log.samples[k].time) << k;
        EXPECT_EQ(400000, log.samples[k].duration) << k;
        EXPECT_EQ(frames[k].bytes(), log.samples[k].bytes) << k;
    }
    EXPECT_TRUE(messages.empty());
    // S_FALSE is a success code, so callers must compare the value itself; SUCCEEDED would not
    // tell it from S_OK.
    EXPECT_EQ(S_FALSE, writer->isOpen());
    EXPECT_EQ(S_OK, writer->finish());
    EXPECT_EQ(1, log.finishes);
}

TEST_F(VideoWriterRules, ARefusedInputSizeIsShownOncePerFrameAndWritesNothing)
{
    const HRESULT refusal = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    log.refuseInputWidth = refusal;
    // The same refused size is sent twice to show that a refusal is not remembered as the current
    // size: the second frame asks the encoder again and gives its own message.
    EXPECT_EQ(refusal, Frame(13, 2, 1).writeTo(writer.get()));
    EXPECT_EQ(refusal, Frame(13, 2, 1).writeTo(writer.get()));
    EXPECT_EQ((std::vector<std::uint32_t>{kVideoCodecRefusedTextId, kVideoCodecRefusedTextId}), messages);
    EXPECT_EQ(0, log.begins);
    EXPECT_TRUE(log.samples.empty());
    // The refused frames take no time, and the first size that is taken
    // still begins writing.
    ASSERT_EQ(S_OK, Frame(4, 4, 2).writeTo(writer.get()));
    EXPECT_EQ(1, log.begins);
    ASSERT_EQ(1u, log.samples.size());
    EXPECT_EQ(0, log.samples[0].time);
    // A refusal after writing began leaves the old size in force.
    EXPECT_EQ(refusal, Frame(13, 1, 3).writeTo(writer.get()));
    // The size is still 4 x 4, so no new setInputSize call follows and the list keeps its single
    // entry.
    ASSERT_EQ(S_OK, Frame(4, 4, 4).writeTo(writer.get()));
    EXPECT_EQ(1u, log.inputSizes.size());
    EXPECT_EQ(1, log.begins);
}

TEST_F(VideoWriterRules, AnEmptyFrameIsRefusedBeforeAnythingIsSet)
{
    // A valid pointer is passed so that the size is the only reason to refuse. One zero side is
    // enough, as 5 x 0 shows.
    const std::uint32_t pixel = 0;
    EXPECT_EQ(E_INVALIDARG, writer->writeFrame(&pixel, packFrameSize(0, 0)));
    EXPECT_EQ(E_INVALIDARG, writer->writeFrame(&pixel, packFrameSize(5, 0)));
    EXPECT_TRUE(log.inputSizes.empty());
    EXPECT_EQ(0, log.begins);
    ASSERT_EQ(S_OK, Frame(2, 2, 1).writeTo(writer.get()));
    ASSERT_EQ(1u, log.samples.size());
    EXPECT_EQ(0, log.samples[0].time);
}

TEST_F(VideoWriterRules, AFailedBeginIsAnsweredAndTriedAgain)
{
    log.beginFailure = E_ACCESSDENIED;
    EXPECT_EQ(E_ACCESSDENIED, Frame(2, 2, 1).writeTo(writer.get()));
    EXPECT_TRUE(log.samples.empty());
    // The first frame left writing not begun, so the next one calls beginWriting again. That makes
    // two begins but one sample, since the failed frame wrote nothing.
    log.beginFailure = S_OK;
    ASSERT_EQ(S_OK, Frame(2, 2, 2).writeTo(writer.get()));
    EXPECT_EQ(2, log.begins);
    EXPECT_EQ(1u, log.samples.size());
}

// A frame whose buffer cannot be filled is skipped, never written as
// whatever the buffer held; its time slot stays empty.
TEST_F(VideoWriterRules, AFrameThatCannotBeCopiedIsSkippedWithItsError)
{
    ASSERT_EQ(S_OK, Frame(3, 2, 1).writeTo(writer.get()));
    // The buffer is made but can't be locked, which uses up slot 1. The null pixels below use up
    // slot 2 in the same way, so the last frame lands in slot 3 at 1200000.
    log.lockFailure = E_ACCESSDENIED;
    EXPECT_EQ(E_ACCESSDENIED, Frame(3, 2, 2).writeTo(writer.get()));
    log.lockFailure = S_OK;
    EXPECT_EQ(E_POINTER, writer->writeFrame(nullptr, packFrameSize(3, 2)));
    const Frame last(3, 2, 4);
    ASSERT_EQ(S_OK, last.writeTo(writer.get()));
    ASSERT_EQ(2u, log.samples.size());
    EXPECT_EQ(0, log.samples[0].time);
    EXPECT_EQ(3 * 400000, log.samples[1].time);
    EXPECT_EQ(last.bytes(), log.samples[1].bytes);
}

TEST_F(VideoWriterRules, ABufferThatCannotBeMadeTakesNoTime)
{
    // Here the failure comes a step earlier than a failed lock, before a slot is taken, so the
    // next frame still starts at time 0.
    log.bufferFailure = E_OUTOFMEMORY;
    EXPECT_EQ(E_OUTOFMEMORY, Frame(3, 2, 1).writeTo(writer.get()));
    log.bufferFailure = S_OK;
    ASSERT_EQ(S_OK, Frame(3, 2, 2).writeTo(writer.get()));
    ASSERT_EQ(1u, log.samples.size());
    EXPECT_EQ(0, log.samples[0].time);
}

TEST(VideoWriterDurations, FollowTheRate)
{
    const struct {
        std::uint32_t fps;
        // Ten million units are divided by the rate and rounded to the nearest: 30 gives 333333
        // and 60 gives 166667, up from 166666.67.
        std::int64_t duration;
    } cases[] = {{25, 400000}, {30, 333333}, {5, 2000000}, {60, 166667}};
    for (const auto& c : cases) {
        EncoderLog log;
        Holder<IFrameSink> writer;
        ASSERT_EQ(S_OK, createVideoWriterOver(writer.put(), std::make_unique<FakeEncoder>(log), c.fps));
        for (std::uint32_t k = 0; k < 3; ++k)
            ASSERT_EQ(S_OK, Frame(2, 2, k).writeTo(writer.get()));
        ASSERT_EQ(3u, log.samples.size());
        // Times are multiples of the rounded duration, so at 60 frames a second the third sample
        // starts at 333334, not 333333.
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_EQ(std::int64_t(k) * c.duration, log.samples[k].time) << c.fps;
    }
}

class VideoWriterFiles : public testing::TempFolderTest {
protected:
    VideoWriterFiles() : TempFolderTest("vm-video-writer") {}
    std::u16string path(const char* name) const { return utf8ToUtf16((dir_ / name).string()); }
};

TEST_F(VideoWriterFiles, WindowsMediaVideoIsRefusedAndWritesNothing)
{
    Holder<IFrameSink> writer;
    int messages = 0;
    // The refusal must come before a file is created and without a message; the caller learns of
    // it from the result and the empty holder.
    EXPECT_EQ(E_NOTIMPL, createVideoWriter(writer.put(), path("clip.wmv"), 4000000, 25, 64, 48, VideoSubtype::Wmv3,
                                           [&](std::uint32_t) { ++messages; }));
    EXPECT_EQ(nullptr, writer.get());
    EXPECT_EQ(0, messages);
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
    // A subtype outside the known ones is an invalid argument, unlike Wmv3, which is known but not
    // implemented.
    EXPECT_EQ(E_INVALIDARG, createVideoWriter(writer.put(), path("clip.mp4"), 4000000, 25, 64, 48, VideoSubtype(7)));
    EXPECT_EQ(E_POINTER, createVideoWriter(nullptr, path("clip.mp4"), 4000000, 25, 64, 48, VideoSubtype::H264));
}

TEST_F(VideoWriterFiles, AFolderThatCannotTakeTheFileIsReported)
{
    // A plain file stands where the folder should be, so opening the path below it fails whatever
    // rights the test runs with.
    const std::filesystem::path plain = dir_ / "plain";
    std::FILE* file = std::fopen(plain.c_str(), "w");
    ASSERT_NE(nullptr, file);
    std::fclose(file);
    Holder<IFrameSink> writer;
    const HRESULT hr = createVideoWriter(writer.put(), utf8ToUtf16((plain / "clip.mp4").string()), 4000000, 25, 64, 48,
                                         VideoSubtype::H264);
    // The exact code is left open, as it depends on how the platform reports the failed path.
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(nullptr, writer.get());
}

// Frames of the output size and of another size (scaled) make one H.264
// stream of the output size with one frame per call.
TEST_F(VideoWriterFiles, WritesAnMp4ThatFfprobeReads)
{
    if (!testing::haveProgram("ffprobe"))
        GTEST_SKIP() << "ffprobe is needed to read the video back";
    Holder<IFrameSink> writer;
    ASSERT_EQ(S_OK, createVideoWriter(writer.put(), path("fly.mp4"), 2000000, 5, 80, 60, VideoSubtype::H264));
    for (std::uint32_t k = 0; k < 12; ++k) {
        // The last four frames have another size with odd sides, so they must be scaled to 80 x
        // 60. The count of 12 below shows that none was dropped at the change.
        const Frame frame = k < 8 ? Frame(80, 60, k) : Frame(41, 31, k);
        ASSERT_EQ(S_OK, frame.writeTo(writer.get())) << k;
    }
    // The file has to be finished before it is probed, because an MP4 can't be read without the
    // index written at the end.
    ASSERT_EQ(S_OK, writer->finish());
    testing::ProbedVideo probed;
    ASSERT_TRUE(testing::probeVideo((dir_ / "fly.mp4").string(), probed));
    EXPECT_EQ("h264", probed.codec);
    EXPECT_EQ(80, probed.width);
    EXPECT_EQ(60, probed.height);
    EXPECT_EQ("5/1", probed.frameRate);
    EXPECT_EQ(12, probed.frames);
}

} // namespace
} // namespace vm
