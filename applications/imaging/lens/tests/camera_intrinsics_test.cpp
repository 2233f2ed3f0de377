/*
 * Pins down the conventions around camera model codes: how a code splits into family, form and
 * distortion, which names belong to the distortion indices, and how pixels map to normalised
 * coordinates. A last test covers the calibration group stored in a camera record. The tests are
 * table driven where possible and share no state.
 */
#include "applications/imaging/lens/camera_intrinsics.h"
#include "applications/imaging/lens/camera_record.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vm {
namespace {

// The same low byte under another form or family must give the same name, as 0x102 and 0x402 do. A
// low byte without a name, such as 0x08 or 0xFF, gives null, so callers have to check before using
// the string.
TEST(DistortionModelName, NamesTheLowByteOnly)
{
    const struct {
        CameraModelCode code;
        const char* name;
    } cases[] = {
        {0x000, "perspective"}, {0x001, "division"},      {0x102, "brown3"},       {0x103, "brown4"},
        {0x104, "brown3t2"},    {0x405, "brown4t2"},      {0x006, "rationalP2D1"}, {0x007, "rationalP2D1T2"},
        {0x402, "brown3"},      {0x01000301, "division"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_NE(distortionModelName(c.code), nullptr);
        EXPECT_STREQ(distortionModelName(c.code), c.name);
    }
    EXPECT_EQ(distortionModelName(0x008), nullptr);
    EXPECT_EQ(distortionModelName(0x4FF), nullptr);
}

// Matching is exact in case and spaces. Null and empty text both mean index 0, while "division"
// comes back as unknown although it has an index, so a caller that accepts it must test for it
// separately.
TEST(ParseDistortionModelName, NarrowNamesAreExactAndLeaveDivisionToTheCaller)
{
    const struct {
        const char* text;
        std::uint32_t index;
    } cases[] = {
        {"", 0},
        {"perspective", 0},
        {"none", 0},
        {"brown3", 2},
        {"brown4", 3},
        {"brown3t2", 4},
        {"brown4t2", 5},
        {"rationalP2D1", 6},
        {"rationalP2D1T2", 7},
        {"division", kUnknownDistortionName},
        {"Brown3", kUnknownDistortionName},
        {"brown3 ", kUnknownDistortionName},
        {" brown3", kUnknownDistortionName},
        {"brown", kUnknownDistortionName},
        {"rationalp2d1", kUnknownDistortionName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDistortionModelName(c.text), c.index);
    }
    EXPECT_EQ(parseDistortionModelName(nullptr), 0u);
}

// Unlike the narrow parser, this one answers 0 for text it does not recognise, the rational names
// included. A result of 0 therefore cannot tell a misspelt name from "none".
TEST(ParseDistortionModelName, WideNamesKnowDivisionAndNeverFail)
{
    const struct {
        const char16_t* text;
        std::uint32_t index;
    } cases[] = {
        {u"division", 1},       {u"brown3", 2},   {u"brown4", 3},  {u"brown3t2", 4},  {u"brown4t2", 5},
        {u"perspective", 0},    {u"none", 0},     {u"", 0},        {u"brown4 ", 0},   {u"rationalP2D1", 0},
        {u"rationalP2D1T2", 0}, {u"Division", 0}, {u"brown3t", 0}, {u"brown3t2x", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.index));
        EXPECT_EQ(parseProjectFileDistortionName(c.text), c.index);
    }
    EXPECT_EQ(parseProjectFileDistortionName(nullptr), 0u);
}

// The loops try 6 * 2 * 6 * 9 = 648 combinations, with kind placed in bit 16. Adding or removing a
// valid code within these ranges changes the count, so the 38 has to be updated with it.
TEST(CameraModelCodes, ThirtyEightCodesExist)
{
    int count = 0;
    for (std::uint32_t family = 0; family < 6; ++family)
        for (std::uint32_t kind = 0; kind < 2; ++kind)
            for (std::uint32_t form = 0; form < 6; ++form)
                for (std::uint32_t d = 0; d < 9; ++d)
                    if (isCameraModelCode(makeCameraModelCode(family, form, d) | (kind << 16)))
                        ++count;
    EXPECT_EQ(count, 38);
    EXPECT_TRUE(isCameraModelCode(0x01000405));
    EXPECT_TRUE(isCameraModelCode(0x03000300));
    EXPECT_FALSE(isCameraModelCode(0x02000301));
    EXPECT_FALSE(isCameraModelCode(0x202));
    EXPECT_FALSE(isCameraModelCode(0x00010102));
    EXPECT_EQ(makeCameraModelCode(kFamilyRig, kFormFullK, kDistortionBrown4T2), 0x01000405u);
    EXPECT_EQ(cameraModelForm(0x01000405), 4u);
    EXPECT_EQ(cameraModelFamily(0x03000300), 3u);
}

// Half the image size is subtracted and the result divided by the larger side: for 4000 x 3000 the
// corner (0, 0) gives -2000 / 4000 = -0.5 and -1500 / 4000 = -0.375. An empty image passes the
// coordinates through. The table values are exact in binary, so equality is tested without a
// tolerance in both directions.
TEST(NormalisedCoordinates, CentreIsOriginAndLargerSideIsUnit)
{
    const struct {
        double px, py;
        std::uint32_t w, h;
        double u, v;
    } cases[] = {
        {2000, 1500, 4000, 3000, 0.0, 0.0}, {0, 0, 4000, 3000, -0.5, -0.375}, {4000, 3000, 4000, 3000, 0.5, 0.375},
        {0, 0, 3000, 4000, -0.375, -0.5},   {0.5, 0.5, 1, 1, 0.0, 0.0},       {10, 20, 0, 0, 10.0, 20.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        double n[2];
        pixelToNormalised(c.px, c.py, c.w, c.h, n);
        EXPECT_EQ(n[0], c.u);
        EXPECT_EQ(n[1], c.v);
        double p[2];
        normalisedToPixel(n[0], n[1], c.w, c.h, p);
        EXPECT_EQ(p[0], c.px);
        EXPECT_EQ(p[1], c.py);
    }
}

TEST(CameraRecord, CalibrationGroupIsWrittenToAllFourCopies)
{
    CameraRecord record;
    // A non-zero fill makes untouched bytes recognisable, so the last check can show that the
    // neighbouring distortion group was not overwritten.
    std::memset(&record, 0xAB, sizeof record);
    setCalibrationGroup(record, 7);
    for (std::int32_t copy : record.calibrationGroup)
        EXPECT_EQ(copy, 7);
    EXPECT_EQ(record.distortionGroup, static_cast<std::int32_t>(0xABABABABu));
}

} // namespace
} // namespace vm
