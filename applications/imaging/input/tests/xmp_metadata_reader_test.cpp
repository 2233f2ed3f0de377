/*
 * Checks the camera, focal and capture time keys read from embedded XMP packets, and the small
 * text parsers behind them. Packets are built with several descriptions, so each test also shows
 * that a key is found whichever description holds it. The parser tests call the functions directly
 * with wide text and need no reader.
 */
#include "applications/imaging/input/image_metadata.h"

#include "applications/core/base/object_model.h"
#include "applications/imaging/codecs/metadata/tests/exif_fixture.h"
#include "applications/imaging/input/tests/held_text.h"
#include "platform/system_time.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vm::Holder;
using vm::ImageMetadata;
using vm::testing::textOf;

// The attributes go into the second description, behind one that declares namespaces only. A
// reader that stopped at the first would find none of them.
Holder<IWICMetadataQueryReader> packetReader(const std::string& attributes)
{
    const std::string packet = vm::testing::xmpPacket(
        {"xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" xmlns:aux=\"http://ns.adobe.com/exif/1.0/aux/\">",
         "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" " + attributes + ">"});
    Holder<IWICMetadataQueryReader> reader;
    EXPECT_EQ(vm::imaging::createXmpPacketReader(reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size(),
                                                 reader.put()),
              S_OK);
    return reader;
}

TEST(XmpMetadataReader, CameraKeysAcrossDescriptions)
{
    // Blanks at the ends of each value are trimmed and those inside are kept: ` Canon ` and `EOS
    // 5D ` join to `Canon EOS 5D`. The date is an element rather than an attribute, and both forms
    // must answer.
    const std::string packet = vm::testing::xmpPacket({
        "xmlns:tiff=\"t\" tiff:Make=\" Canon \" tiff:Model=\"EOS 5D \">",
        "xmlns:aux=\"a\" aux:SerialNumber=\" 123 \" aux:Lens=\" EF 24mm \">",
        "xmlns:exif=\"e\"><exif:DateTimeOriginal>2014-03-15T12:30:00</exif:DateTimeOriginal>",
    });
    Holder<IWICMetadataQueryReader> reader;
    ASSERT_EQ(vm::imaging::createXmpPacketReader(reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size(),
                                                 reader.put()),
              S_OK);
    ImageMetadata image;
    ASSERT_EQ(vm::readXmpCamera(image, reader.get()), S_OK);
    EXPECT_EQ(textOf(image.cameraName), u"Canon EOS 5D");
    EXPECT_EQ(textOf(image.serialNumber), u"123");
    EXPECT_EQ(textOf(image.lensName), u"EF 24mm");
    EXPECT_TRUE(image.hasCaptureTime);
}

TEST(XmpMetadataReader, FocalKeysAndTheirErrors)
{
    // `focal` is the normalised length and `focalMm` the length in millimetres. A `focalMm` of -1
    // means the read ended before storing one.
    struct Case {
        const char* attributes;
        HRESULT result;
        double focal;
        float focalMm;
    };
    // In the second row 4000 pixels at 1000 per centimetre (unit 3) make a sensor 40 mm wide, so
    // 50 mm gives 1.25. The 35mm key must be a whole integer, so `35/1` fails although the plain
    // focal length accepts a ratio. In the last row 50 mm is already stored when `wide` fails.
    const Case cases[] = {
        {"exif:FocalLengthIn35mmFilm=\"70\" exif:FocalLength=\"585/100\"", S_OK, 2.0, 5.85f},
        {"exif:FocalLength=\"50/1\" exif:PixelXDimension=\"4000\" exif:PixelYDimension=\"3000\" "
         "exif:FocalPlaneXResolution=\"1000/1\" exif:FocalPlaneYResolution=\"1000/1\" "
         "exif:FocalPlaneResolutionUnit=\"3\"",
         S_OK, 50.0 / 40.0, 50.0f},
        {"exif:FocalLength=\"50/ 2\"", S_OK, 0.0, 25.0f}, // no sensor size: focal unchanged
        {"exif:FocalLength=\"50/1x\"", E_FAIL, 0.0, -1.0f},
        {"exif:FocalLengthIn35mmFilm=\"35/1\"", E_FAIL, 0.0, -1.0f},
        {"exif:FocalLength=\"50/1\" exif:PixelXDimension=\"wide\"", E_FAIL, 0.0, 50.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        Holder<IWICMetadataQueryReader> reader = packetReader(c.attributes);
        ASSERT_TRUE(reader);
        ImageMetadata image;
        image.width = 4000;
        image.height = 3000;
        EXPECT_EQ(vm::readXmpFocal(image, reader.get(), nullptr), c.result);
        EXPECT_NEAR(image.intrinsics.focal, c.focal, 1e-6);
        EXPECT_NEAR(image.focalMm, c.focalMm, 1e-6);
        EXPECT_EQ(image.inputFlags & 0x2, 0u); // only the raw reader flags missing plane tags
    }
}

TEST(XmpMetadataReader, RatiosAndPriorWords)
{
    struct Ratio {
        const char16_t* text;
        HRESULT result;
        std::int32_t n, d;
    };
    // Blanks may follow the slash or the last digit but not come before the slash, so `5/  2  `
    // passes and `5 /2` fails. A missing denominator reads as 1, and 99999999999 exceeds 32 bits.
    const Ratio ratios[] = {
        {u"35", S_OK, 35, 1},    {u"585/100", S_OK, 585, 100}, {u"5/  2  ", S_OK, 5, 2}, {u"-3/4", S_OK, -3, 4},
        {u"5 /2", E_FAIL, 0, 0}, {u"5/", E_FAIL, 0, 0},        {u"", E_FAIL, 0, 0},      {u"1.5", E_FAIL, 0, 0},
        {u"99999999999", E_FAIL, 0, 0},
    };
    for (const Ratio& r : ratios) {
        std::int32_t n = 0, d = 0;
        EXPECT_EQ(vm::parseIntRatio(r.text, &n, &d), r.result);
        if (r.result == S_OK) {
            EXPECT_EQ(n, r.n);
            EXPECT_EQ(d, r.d);
        }
    }
    double n = 0, d = 0;
    ASSERT_EQ(vm::parseRealRatio(u"1.5/ 2", &n, &d), S_OK);
    EXPECT_EQ(n, 1.5);
    EXPECT_EQ(d, 2.0);
    ASSERT_EQ(vm::parseRealRatio(u"-12.25", &n, &d), S_OK);
    EXPECT_EQ(d, 1.0);
    // A trailing unit is refused rather than ignored.
    EXPECT_EQ(vm::parseRealRatio(u"1.5m", &n, &d), E_FAIL);

    // Three words share the value 3, and 0 stands for an unknown word. The comparison is
    // case-sensitive and covers the whole word, so `Exact` and `exactly` both give 0.
    EXPECT_EQ(vm::parsePriorWord(u"initial"), 1u);
    EXPECT_EQ(vm::parsePriorWord(u"exact"), 2u);
    EXPECT_EQ(vm::parsePriorWord(u"georef"), 3u);
    EXPECT_EQ(vm::parsePriorWord(u"locked"), 3u);
    EXPECT_EQ(vm::parsePriorWord(u"Exact"), 0u);
    EXPECT_EQ(vm::parsePriorWord(u"exactly"), 0u);
}

} // namespace
