/*
 * Checks how camera, lens and focal data from a photo's EXIF and XMP blocks merge into one
 * ImageMetadata, and how the order of reading them changes the result. frameReader builds a small
 * JPEG in memory whose two blocks name different cameras, while OneLens answers as the sensor
 * database and records the lens queries it gets. The tests compare the merged fields and the
 * recorded queries for both orders, then cover null readers and a focal text that cannot be
 * parsed.
 */
#include "applications/imaging/input/image_metadata.h"

#include "applications/core/base/object_model.h"
#include "applications/imaging/codecs/metadata/tests/exif_fixture.h"
#include "applications/imaging/input/tests/held_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vm::Holder;
using vm::ImageMetadata;
using vm::testing::TiffBuilder;
using vm::testing::textOf;

// Knows one lens, under the key "Xmp CamWide 10".
class OneLens final : public vm::ComObject<OneLens, vm::ISensorDatabase> {
public:
    HRESULT getSensorWidth(const char16_t*, float*) override { return E_FAIL; }
    HRESULT getGpsMode(const char16_t*, std::uint32_t*) override { return E_FAIL; }
    HRESULT getLens(const char16_t* key, const double* focal, double* coefficients, std::uint32_t* model,
                    std::uint32_t* prior) override
    {
        // The query is recorded before the key is compared, so a refused lookup still shows up in
        // the lists. focal is read without a check and must not be null.
        keys.push_back(key);
        focals.push_back(*focal);
        if (std::u16string(key) != u"Xmp CamWide 10")
            return E_FAIL;
        // Writes 0.5, 1.5 and so on up to 5.5, so the caller's buffer must hold six doubles. The
        // third value, 2.5, is the one the first test expects in k3.
        for (int i = 0; i < 6; ++i)
            coefficients[i] = 0.5 + i;
        *model = 2;
        *prior = vm::kLensPriorExact;
        return S_OK;
    }
    std::uint64_t getStamp() override { return 0; }

    std::vector<std::u16string> keys;
    std::vector<double> focals;
};

// xmpKeys is pasted into the last XMP block as attribute text, which lets each test add one key.
// The bytes go into the caller's vector; declare it before the reader built over them, so that it
// is destroyed later.
Holder<IWICMetadataQueryReader> frameReader(std::vector<std::uint8_t>& file, const std::string& xmpKeys)
{
    TiffBuilder b;
    const int exif = b.addDirectory();
    b.ascii(0, 271, "Maker");
    b.ascii(0, 272, "Cam");
    b.link(0, 34665, exif);
    b.shorts(exif, 41989, {14}); // 14 mm equivalent: a wide angle
    const std::string packet = vm::testing::xmpPacket(
        {"xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Make=\"Xmp\" tiff:Model=\"Cam\">",
         "xmlns:aux=\"http://ns.adobe.com/exif/1.0/aux/\" aux:Lens=\"Wide 10\">",
         "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" " + xmpKeys + ">"});
    file = vm::testing::jpegWithSegments({}, {vm::testing::exifSegment(b.build()), vm::testing::xmpSegment(packet)});
    Holder<IWICMetadataQueryReader> reader;
    EXPECT_EQ(vm::imaging::createImageMetadataReader(file.data(), file.size(), reader.put()), S_OK);
    return reader;
}

TEST(EmbeddedMetadata, OrderOfSourcesAndLensPriors)
{
    struct Case {
        std::uint32_t openFlags;
        const char16_t* cameraName;
        std::int32_t distortionModel;
        std::uint32_t calibrationFlags;
        double k4;
    };
    const Case cases[] = {
        // EXIF first, so XMP's camera wins and the database knows its lens.
        {0, u"Xmp Cam", 2, 0x5080 | 0x10 | 0x2, 0.0},
        // XMP first: the EXIF camera wins, its lens is unknown; the wide
        // angle still drops the default distortion prior.
        {vm::kOpenXmpFirst, u"Maker Cam", 0, 0x5080 | 0x2, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.openFlags);
        std::vector<std::uint8_t> file;
        Holder<IWICMetadataQueryReader> reader = frameReader(file, "exif:GPSLatitude=\"1\"");
        OneLens lenses;
        ImageMetadata image;
        ASSERT_EQ(vm::readEmbeddedMetadata(image, &lenses, reader.get(), c.openFlags, nullptr), S_OK);
        EXPECT_EQ(textOf(image.cameraName), c.cameraName);
        EXPECT_EQ(image.distortionModel, c.distortionModel);
        EXPECT_EQ(image.calibrationFlags, c.calibrationFlags);
        // 14 / 35 = 0.4. Both orders give the same focal because the XMP of this test carries no
        // focal length.
        EXPECT_DOUBLE_EQ(image.intrinsics.focal, 0.4);
        // A single query shows that the database is asked with the winning camera alone. Its key
        // joins camera and lens without a separator: "Xmp Cam" and "Wide 10" give "Xmp CamWide
        // 10".
        ASSERT_EQ(lenses.keys.size(), 1u);
        EXPECT_EQ(lenses.keys[0], std::u16string(c.cameraName) + u"Wide 10");
        EXPECT_DOUBLE_EQ(lenses.focals[0], 0.4);
        EXPECT_EQ(image.intrinsics.k3, c.distortionModel ? 2.5 : 0.0);
        EXPECT_EQ(image.intrinsics.k4, c.k4);
    }
}

TEST(EmbeddedMetadata, ErrorsAndAbsentReaders)
{
    ImageMetadata image;
    // A null reader gives S_FALSE, a success code, so it can be told apart from both a failure and
    // metadata that was applied.
    EXPECT_EQ(vm::readEmbeddedMetadata(image, nullptr, nullptr, 0, nullptr), S_FALSE);
    EXPECT_EQ(vm::applyXmpReader(image, nullptr, nullptr, nullptr), S_FALSE);
    // A focal text that does not parse fails the frame, in either order.
    for (std::uint32_t flags : {0u, vm::kOpenXmpFirst}) {
        std::vector<std::uint8_t> file;
        Holder<IWICMetadataQueryReader> reader = frameReader(file, "exif:FocalLength=\"5mm\"");
        OneLens lenses;
        ImageMetadata other;
        EXPECT_EQ(vm::readEmbeddedMetadata(other, &lenses, reader.get(), flags, nullptr), E_FAIL);
        // The failure has to come before the lens lookup, whichever block is read first.
        EXPECT_TRUE(lenses.keys.empty());
    }
}

} // namespace
