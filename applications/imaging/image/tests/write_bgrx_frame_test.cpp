// The frame path under the image-sequence writer, over a recording encoder:
// which format is offered, how the rows go out, the JPEG quality option
// and the commits' failures.
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/testing/recording_frame_encoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

using testing::RecordingEncoder;
using testing::RecordingFrame;

// A 3 x 2 frame whose bytes count up, the fourth byte of each pixel too.
std::vector<std::uint8_t> countingFrame()
{
    // Six pixels of four bytes make 24 bytes, numbered 1 to 24, so a row takes 12 bytes and the
    // second row starts at the value 13.
    std::vector<std::uint8_t> pixels(3 * 2 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = std::uint8_t(i + 1);
    return pixels;
}

// Builds what a 24-bit frame should hold: indices 3, 7, 11 and so on are dropped, so 1 2 3 4 5 6 7
// 8 becomes 1 2 3 5 6 7. The 24 bytes of the counting frame shrink to 18, with no padding between
// the rows.
std::vector<std::uint8_t> withoutFourthBytes(const std::vector<std::uint8_t>& pixels)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < pixels.size(); ++i)
        if (i % 4 != 3)
            out.push_back(pixels[i]);
    return out;
}

// Each case makes its own fixture, so the recorded writes and commit counts start afresh. `holder`
// owns the encoder; `encoder` is a borrowed view of the same object and is valid only while the
// fixture lives.
struct EncoderFixture {
    Holder<IWICBitmapEncoder> holder;
    RecordingEncoder* encoder = nullptr;
    EncoderFixture()
    {
        // The inner parentheses keep the comma between the template arguments from splitting the
        // macro's own arguments. A constructor cannot use the ASSERT macros, because they return
        // from the function.
        EXPECT_EQ(S_OK, (createObject<IWICBitmapEncoder, RecordingEncoder>(holder.put())));
        encoder = static_cast<RecordingEncoder*>(holder.get());
        encoder->handsOptions = true;
    }
};

TEST(WriteBgrxFrame, OffersAlphaOnlyWhenAskedAndWritesWhatTheEncoderTakes)
{
    using Writes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    const std::vector<std::uint8_t> pixels = countingFrame();
    // A pair in `writes` is one call: the number of rows, then the bytes per row. Four-byte pixels
    // go out as both rows at once, 3 x 4 = 12 bytes each; three-byte pixels go out one row per
    // call, 3 x 3 = 9 bytes each. The last case shows that the answered format decides the layout,
    // even where no alpha was asked for.
    const struct Case {
        const char* name;
        bool alpha;
        GUID answer;
        GUID offered;
        Writes writes;
        bool keepsFourthByte;
    } cases[] = {
        // An encoder that takes the offer as it stands.
        {"alpha taken", true, GUID_NULL, GUID_WICPixelFormat32bppBGRA, {{2, 12}}, true},
        {"no alpha taken", false, GUID_NULL, GUID_WICPixelFormat24bppBGR, {{1, 9}, {1, 9}}, false},
        // An encoder that answers another format.
        {"alpha refused", true, GUID_WICPixelFormat24bppBGR, GUID_WICPixelFormat32bppBGRA, {{1, 9}, {1, 9}}, false},
        {"no alpha, BGRA answered", false, GUID_WICPixelFormat32bppBGRA, GUID_WICPixelFormat24bppBGR, {{2, 12}}, true},
    };
    for (const Case& c : cases) {
        EncoderFixture fixture;
        RecordingFrame& frame = fixture.encoder->frame();
        // GUID_NULL in the table stands for "no other answer" and becomes a null pointer.
        // Otherwise the frame points into `cases`, which outlives the fixture.
        frame.answer = c.answer == GUID_NULL ? nullptr : &c.answer;
        ASSERT_EQ(S_OK, writeBgrxFrame(fixture.holder.get(), GUID_ContainerFormatPng, -1, c.alpha, 3, 2, pixels.data()))
            << c.name;
        EXPECT_EQ(c.offered, frame.offered) << c.name;
        EXPECT_EQ(c.writes, frame.writes) << c.name;
        EXPECT_EQ(c.keepsFourthByte ? pixels : withoutFourthBytes(pixels), frame.bytes) << c.name;
        EXPECT_EQ(1, frame.commits) << c.name;
        EXPECT_EQ(1, fixture.encoder->commits) << c.name;
    }
}

TEST(WriteBgrxFrame, AnEncoderThatTakesNeitherFormatWritesNoPixels)
{
    EncoderFixture fixture;
    // This format also has four bytes per pixel, but it is neither of the two the writer handles,
    // so a matching pixel size alone must not let it through.
    fixture.encoder->frame().answer = &GUID_WICPixelFormat32bppBGR;
    const std::vector<std::uint8_t> pixels = countingFrame();
    EXPECT_EQ(E_UNEXPECTED,
              writeBgrxFrame(fixture.holder.get(), GUID_ContainerFormatPng, -1, false, 3, 2, pixels.data()));
    EXPECT_TRUE(fixture.encoder->frame().writes.empty());
}

// A frame whose file could not be completed (a full disk shows at the
// commits) is a failed frame.
TEST(WriteBgrxFrame, AnswersTheFirstFailingCommit)
{
    const HRESULT full = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    // The third case fails both commits with different codes, which is what tells "the first
    // failure wins" from "the last failure wins".
    const struct {
        HRESULT frameCommit, encoderCommit, expected;
    } cases[] = {
        {full, S_OK, full},
        {S_OK, full, full},
        {E_ACCESSDENIED, full, E_ACCESSDENIED},
        {S_OK, S_OK, S_OK},
    };
    const std::vector<std::uint8_t> pixels = countingFrame();
    for (const auto& c : cases) {
        EncoderFixture fixture;
        fixture.encoder->frame().commitResult = c.frameCommit;
        fixture.encoder->commitResult = c.encoderCommit;
        EXPECT_EQ(c.expected,
                  writeBgrxFrame(fixture.holder.get(), GUID_ContainerFormatJpeg, 90, false, 3, 2, pixels.data()));
        // Checked for every case, so the encoder must be committed once even when the frame's
        // commit has already failed.
        EXPECT_EQ(1, fixture.encoder->commits);
    }
}

TEST(WriteBgrxFrame, OnlyJpegGetsTheQualityAsAFraction)
{
    // Quality is given in hundredths: 90 becomes 0.9 and 75 becomes 0.75. Zero is a real quality
    // and is written; -1 means that no option is set, and the PNG case ignores its 90.
    const struct {
        GUID container;
        std::int32_t quality;
        bool written;
        float value;
    } cases[] = {
        {GUID_ContainerFormatJpeg, 90, true, 0.9f}, {GUID_ContainerFormatJpeg, 75, true, 0.75f},
        {GUID_ContainerFormatJpeg, 0, true, 0.0f},  {GUID_ContainerFormatJpeg, -1, false, 0.0f},
        {GUID_ContainerFormatPng, 90, false, 0.0f},
    };
    const std::vector<std::uint8_t> pixels = countingFrame();
    for (const auto& c : cases) {
        EncoderFixture fixture;
        ASSERT_EQ(S_OK, writeBgrxFrame(fixture.holder.get(), c.container, c.quality, false, 3, 2, pixels.data()));
        const auto& written = fixture.encoder->options().written;
        // This has to be an ASSERT: `written[0]` is read below and exists only when the count
        // matched.
        ASSERT_EQ(c.written ? 1u : 0u, written.size()) << c.quality;
        if (c.written) {
            EXPECT_EQ(u"ImageQuality", written[0].name);
            EXPECT_EQ(VT_R4, written[0].type);
            // The floats are compared exactly, so the fraction has to round to the same float as
            // the literal, not merely come close to it.
            EXPECT_EQ(c.value, written[0].value);
        }
    }
}

} // namespace
} // namespace vm
