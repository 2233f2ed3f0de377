/*
 * Builds small TIFF directories in memory, wraps them in a JPEG and checks what readExifDirectory
 * makes of them in an ImageMetadata. The synthetic cases share one path through readTiff: tag
 * bytes to JPEG, JPEG to query reader, reader to image fields. OneSensor serves as the sensor
 * database where the normalised focal length needs one. The text and rational helpers are called
 * directly, without a file, and the last tests make their own reader for a JPEG without Exif and
 * for a camera file.
 */
#include "applications/imaging/input/image_metadata.h"

#include "applications/core/base/object_model.h"
#include "applications/imaging/codecs/metadata/tests/exif_fixture.h"
#include "applications/imaging/input/tests/held_text.h"
#include "platform/system_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using vm::Holder;
using vm::ImageMetadata;
using vm::testing::TiffBuilder;
using vm::testing::textOf;

constexpr double kPi = 3.14159265358979323846;

// The result of the read is returned unchecked, so that the caller can assert on it. Making the
// reader is checked with EXPECT because a gtest ASSERT cannot be used in a function that returns a
// value.
HRESULT readTiff(const std::vector<std::uint8_t>& tiff, ImageMetadata& image, vm::ISensorDatabase* sensors = nullptr)
{
    const auto file = vm::testing::jpegWithSegments({}, {vm::testing::exifSegment(tiff)});
    Holder<IWICMetadataQueryReader> reader;
    EXPECT_EQ(vm::imaging::createImageMetadataReader(file.data(), file.size(), reader.put()), S_OK);
    return vm::readExifDirectory(image, reader.get(), sensors, nullptr);
}

// Knows the sensor width of a single camera. The other lookups fail and the stamp is constant, so
// only the width can influence a test.
class OneSensor final : public vm::ComObject<OneSensor, vm::ISensorDatabase> {
public:
    HRESULT getSensorWidth(const char16_t* camera, float* width) override
    {
        // The key is the joined camera name: make "Maker" and model "Cam" with one blank between
        // them, not the model alone.
        if (std::u16string(camera) != u"Maker Cam")
            return E_FAIL;
        *width = 6.0f;
        return S_OK;
    }
    HRESULT getGpsMode(const char16_t*, std::uint32_t*) override { return E_FAIL; }
    HRESULT getLens(const char16_t*, const double*, double*, std::uint32_t*, std::uint32_t*) override { return E_FAIL; }
    std::uint64_t getStamp() override { return 0; }
};

TEST(ExifDirectoryReader, CameraNamesSerialsOrientationAndDate)
{
    TiffBuilder b;
    // Index 0 is the root directory, which exists without being added. The new directory is
    // reached only through the link written below.
    const int exif = b.addDirectory();
    // The blanks around make and model are there to be trimmed. Each text is trimmed before the
    // two are joined, so the expected name has exactly one blank at the seam.
    b.ascii(0, 271, "  EASTMAN KODAK COMPANY ");
    b.ascii(0, 272, "KODAK Z612 ZOOM DIGITAL CAMERA  ");
    b.shorts(0, 274, {8});
    b.ascii(0, 42033, " SN-1 ");
    b.ascii(0, 42035, "Lens Co");
    b.ascii(0, 42036, "Zoom 1");
    b.ascii(0, 42037, "L-9");
    b.link(0, 34665, exif);
    b.ascii(exif, 36867, "2000:01:01 00:00:00");
    ImageMetadata image;
    ASSERT_EQ(readTiff(b.build(), image), S_OK);
    EXPECT_EQ(textOf(image.cameraName), u"EASTMAN KODAK COMPANY KODAK Z612 ZOOM DIGITAL CAMERA");
    EXPECT_EQ(textOf(image.serialNumber), u"SN-1");
    EXPECT_EQ(textOf(image.lensName), u"Lens Co Zoom 1");
    EXPECT_EQ(textOf(image.lensSerialNumber), u"L-9");
    EXPECT_EQ(image.orientation, 8);
    ASSERT_TRUE(image.hasCaptureTime);
    // File times count 100 ns steps from the start of 1601. 145731 days lie between then and the
    // start of 2000, and 145731 * 86400 * 10^7 gives this number, with no time zone shift applied.
    EXPECT_EQ(vm::fileTimeTicks(image.captureTime), 125911584000000000ull);
    EXPECT_EQ(image.priorFlags, 0u); // no GPS directory
}

// The samples lack the seconds, use dashes, name month 13, hold blanks for digits or carry text
// after the seconds. A bad date does not fail the read, which still returns S_OK.
TEST(ExifDirectoryReader, DatesOutsideTheFixedFormAreNoCaptureTime)
{
    for (const char* date : {"2000:01:01 00:00", "2000-01-01 00:00:00", "2000:13:01 00:00:00", "    :  :     :  :  ",
                             "2000:01:01 00:00:00 extra"}) {
        SCOPED_TRACE(date);
        TiffBuilder b;
        const int exif = b.addDirectory();
        b.link(0, 34665, exif);
        b.ascii(exif, 36867, date);
        ImageMetadata image;
        // Set beforehand so that the reader has to clear the flag; merely leaving it alone would
        // fail the test.
        image.hasCaptureTime = true;
        ASSERT_EQ(readTiff(b.build(), image), S_OK);
        EXPECT_FALSE(image.hasCaptureTime);
    }
}

TEST(ExifDirectoryReader, GpsPositionsWithTheirReferences)
{
    struct Case {
        const char* latitudeRef;
        const char* longitudeRef;
        int altitudeRef; // -1: tag absent
        bool altitude;
        double latitude, longitude, height;
    };
    // The file holds the latitude as 48 degrees, 46668/1000 minutes and 0 seconds, about 48.7778
    // degrees. The longitude uses all three parts: 2 degrees, 17 minutes and 305/10 seconds, about
    // 2.2918 degrees.
    const double lat = 48.0 + 46.668 / 60.0;
    const double lon = 2.0 + 17.0 / 60.0 + 30.5 / 3600.0;
    const Case cases[] = {
        {"N", "E", 0, true, lat, lon, 123.45},
        {"S", "W", -1, true, -lat, -lon, 123.45},
        {"N", "E", 1, true, lat, lon, -123.45}, // below sea level
        {"N", "E", 1, false, lat, lon, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.latitudeRef) + c.longitudeRef + std::to_string(c.altitudeRef));
        TiffBuilder b;
        const int gps = b.addDirectory();
        b.link(0, 34853, gps);
        b.ascii(gps, 1, c.latitudeRef);
        b.rationals(gps, 2, {{48, 1}, {46668, 1000}, {0, 1}});
        b.ascii(gps, 3, c.longitudeRef);
        b.rationals(gps, 4, {{2, 1}, {17, 1}, {305, 10}});
        if (c.altitudeRef >= 0)
            b.bytes(gps, 5, 1, {std::uint8_t(c.altitudeRef)});
        // Altitude is optional. Without the tag the position still counts, with flag 1 and height
        // 0, even when an altitude reference is present.
        if (c.altitude)
            b.rationals(gps, 6, {{12345, 100}});
        ImageMetadata image;
        ASSERT_EQ(readTiff(b.build(), image), S_OK);
        EXPECT_EQ(image.priorFlags, 1u);
        // The position is stored in radians with longitude at index 0 and latitude at index 1, the
        // reverse of the tag order. Height at index 2 is not an angle and is compared as it
        // stands.
        EXPECT_NEAR(image.priorPosition[1] * 180.0 / kPi, c.latitude, 1e-5);
        EXPECT_NEAR(image.priorPosition[0] * 180.0 / kPi, c.longitude, 1e-5);
        EXPECT_NEAR(image.priorPosition[2], c.height, 0.01);
    }
}

// The longitude is whole, but a latitude of two rationals instead of three spoils the pair, so
// neither coordinate is stored. The read as a whole still succeeds.
TEST(ExifDirectoryReader, GpsOfAnotherShapeChangesNothing)
{
    TiffBuilder b;
    const int gps = b.addDirectory();
    b.link(0, 34853, gps);
    b.rationals(gps, 2, {{48, 1}, {46, 1}}); // two parts only
    b.rationals(gps, 4, {{2, 1}, {17, 1}, {30, 1}});
    ImageMetadata image;
    ASSERT_EQ(readTiff(b.build(), image), S_OK);
    EXPECT_EQ(image.priorFlags, 0u);
    EXPECT_EQ(image.priorPosition[0], 0.0);
}

TEST(ExifDirectoryReader, NormalisedFocalFromTheBestSource)
{
    struct Case {
        const char* name;
        bool f35;
        bool planeTags;
        bool sensorKnown;
        double focal;
        // Expected state of input flag 0x2. It is set when neither the 35-mm equivalent nor the
        // database gave the focal length, so the focal-plane case has it set despite a usable
        // focal of 0.14625.
        bool noSensorFlag;
    };
    // 5.85 mm; 35-mm equivalent 35 -> 1; focal plane: 4000 px at 1000 px/cm
    // = 40 mm -> 5.85 / 40; sensor database 6 mm -> 5.85 / 6.
    const Case cases[] = {
        {"35-mm equivalent wins", true, true, true, 1.0, false},
        {"sensor database", false, true, true, 5.85 / 6.0, false},
        {"focal-plane tags", false, true, false, 5.85 / 40.0, true},
        {"nothing usable", false, false, false, 0.0, true},
    };
    OneSensor sensors;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder b;
        const int exif = b.addDirectory();
        b.ascii(0, 271, "Maker");
        // "Maker Other" is a name OneSensor refuses, so the unknown-sensor cases run with the same
        // database object as the others.
        b.ascii(0, 272, c.sensorKnown ? "Cam" : "Other");
        b.link(0, 34665, exif);
        b.rationals(exif, 37386, {{585, 100}});
        if (c.f35)
            b.shorts(exif, 41989, {35});
        if (c.planeTags) {
            b.longs(exif, 40962, {4000});
            b.longs(exif, 40963, {3000});
            b.rationals(exif, 41486, {{1000, 1}});
            b.rationals(exif, 41487, {{1000, 1}});
            b.shorts(exif, 41488, {3});
        }
        ImageMetadata image;
        // The size agrees with the pixel dimensions in tags 40962 and 40963, so the focal-plane
        // resolution applies to the image without rescaling.
        image.width = 4000;
        image.height = 3000;
        ASSERT_EQ(readTiff(b.build(), image, &sensors), S_OK);
        EXPECT_NEAR(image.focalMm, 5.85f, 1e-6);
        EXPECT_NEAR(image.intrinsics.focal, c.focal, 1e-6);
        // Calibration flag 0x2 goes together with a focal length: it must be clear when the focal
        // stays 0.
        EXPECT_EQ((image.calibrationFlags & 0x2) != 0, c.focal != 0.0);
        EXPECT_EQ((image.inputFlags & 0x2) != 0, c.noSensorFlag);
    }
}

TEST(ExifDirectoryReader, RawTextConversion)
{
    char buffer[8];
    PROPVARIANT v;
    PropVariantInit(&v);
    char narrow[] = "abc";
    v.vt = VT_LPSTR;
    // The variant only borrows arrays on the stack. It must not be passed to PropVariantClear,
    // which would try to free them.
    v.pszVal = narrow;
    ASSERT_EQ(vm::propVariantToText(v, buffer, 8), S_OK);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(vm::propVariantToText(v, buffer, 3), E_INVALIDARG); // no room for the terminator
    // Wide characters keep just their low byte: 0x0141 becomes 0x41, so the result is "xA". No
    // code page is involved.
    char16_t wide[] = {u'x', char16_t(0x0141), 0};
    v.vt = VT_LPWSTR;
    v.pwszVal = wide;
    ASSERT_EQ(vm::propVariantToText(v, buffer, 8), S_OK);
    EXPECT_EQ(std::string(buffer), std::string("x\x41"));
    char one[] = "ab";
    char two[] = "cd";
    // Strings of a vector are joined without a separator.
    char* items[] = {one, two};
    v.vt = VT_VECTOR | VT_LPSTR;
    v.calpstr.cElems = 2;
    v.calpstr.pElems = items;
    ASSERT_EQ(vm::propVariantToText(v, buffer, 8), S_OK);
    EXPECT_STREQ(buffer, "abcd");
    v.vt = VT_UI4;
    EXPECT_EQ(vm::propVariantToText(v, buffer, 8), E_UNEXPECTED);

    char16_t padded[] = u"  a b  ";
    vm::trimBlanks(padded);
    EXPECT_EQ(std::u16string(padded), u"a b");
    // A rational is packed with the numerator in the low and the denominator in the high 32 bits.
    // 5/0 gives 0 instead of infinity, and 0xFFFFFFFE is read as signed, so 5/-2 is -2.5.
    EXPECT_EQ(vm::rationalToFloat(std::uint64_t(0) << 32 | 5), 0.0f);
    EXPECT_EQ(vm::rationalToFloat(std::uint64_t(0xFFFFFFFEu) << 32 | 5), -2.5f);
    EXPECT_EQ(vm::focalPlaneUnitToMm(2), 25.4f);
    EXPECT_EQ(vm::focalPlaneUnitToMm(4), 1.0f);
}

// S_FALSE is a success code, so FAILED() does not catch it; a caller that cares has to compare the
// result itself.
TEST(ExifDirectoryReader, FilesWithoutExifGiveFalse)
{
    const auto file = vm::testing::jpegWithSegments({}, {});
    Holder<IWICMetadataQueryReader> reader;
    ASSERT_EQ(vm::imaging::createImageMetadataReader(file.data(), file.size(), reader.put()), S_OK);
    ImageMetadata image;
    EXPECT_EQ(vm::readExifDirectory(image, reader.get(), nullptr, nullptr), S_FALSE);
    EXPECT_EQ(image.orientation, -1);
}

// A real camera file, when the shared data set is there.
TEST(ExifDirectoryReader, KodakFileFromTheSharedDataSet)
{
    const char* root = std::getenv("VELDMARK_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : ".") + "/../shared/data/sceaux-castle/images/100_7100.JPG",
                     std::ios::binary);
    if (!in)
        GTEST_SKIP() << "shared data set not present";
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Holder<IWICMetadataQueryReader> reader;
    ASSERT_EQ(vm::imaging::createImageMetadataReader(file.data(), file.size(), reader.put()), S_OK);
    ImageMetadata image;
    image.width = 2832;
    image.height = 2128;
    ASSERT_EQ(vm::readExifDirectory(image, reader.get(), nullptr, nullptr), S_OK);
    EXPECT_EQ(textOf(image.cameraName), u"EASTMAN KODAK COMPANY KODAK Z612 ZOOM DIGITAL CAMERA");
    EXPECT_NEAR(image.focalMm, 5.85f, 1e-6);
    // No sensor database is passed, so this focal length has to come from the file's own tags.
    EXPECT_NEAR(image.intrinsics.focal, 1.0, 1e-9);
    ASSERT_TRUE(image.hasCaptureTime);
    EXPECT_EQ(vm::fileTimeTicks(image.captureTime), 129313681870000000ull);
    EXPECT_EQ(image.priorFlags, 0u);
}

} // namespace
