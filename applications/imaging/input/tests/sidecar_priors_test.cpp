/*
 * Checks how GPS positions in an embedded packet and the keys of an `xov` sidecar end up in an
 * `ImageMetadata`. Each test builds XML text, opens a query reader over it, runs `readXmpGps` or
 * `readSidecarPriors` on a fresh image and compares the stored values and flag words. Images that
 * need earlier state get it set by hand before the read, since the readers change some bits and
 * must leave others alone. A coordinate system table supplies the two built-in systems that the
 * priors are expected to refer to.
 */
#include "applications/imaging/input/image_metadata.h"
#include "applications/imaging/input/xmp_query_reader.h"

#include "applications/core/base/object_model.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/imaging/codecs/metadata/tests/exif_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using vm::Holder;
using vm::ImageMetadata;

// Radians in one degree; the GPS cases state their expected values in degrees, while the prior
// holds radians.
constexpr double kDegree = 3.14159265358979323846 / 180.0;

// The body lands inside the start tag of `rdf:Description`, so it has to close that tag itself:
// `xov:Skew="0">` is complete, and child elements could follow the `>`. The helper adds just the
// end tags. Checks here are EXPECT rather than ASSERT because a fatal gtest assertion cannot be
// used in a function that returns a value.
Holder<IWICMetadataQueryReader> sidecarReader(const std::string& body)
{
    const std::string text = "<?xml version=\"1.0\"?>\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                             "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                             "<rdf:Description xmlns:xov=\"http://www.veldmark.example/xov/1.0/\" "
                             "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" " +
                             body + "</rdf:Description></rdf:RDF></x:xmpmeta>";
    IStream* stream = nullptr;
    EXPECT_EQ(vm::createMemoryStream(&stream, std::uint32_t(text.size())), S_OK);
    std::uint32_t written = 0;
    EXPECT_EQ(stream->Write(text.data(), std::uint32_t(text.size()), &written), S_OK);
    // The write left the position behind the last byte, so it is moved back to the start before
    // the reader gets the stream.
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    Holder<IWICMetadataQueryReader> reader;
    EXPECT_EQ(vm::createXmpQueryReader(reader.put(), stream), S_OK);
    return reader;
}

Holder<ICoordinateSystemTable> makeTable()
{
    Holder<ICoordinateSystemTable> table;
    EXPECT_EQ(CreateCoordinateSystemTable(table.put()), S_OK);
    return table;
}

// The holder is compared with the one in the image, so the tests check which system was chosen,
// not its contents.
Holder<ICoordinateSystem> builtIn(ICoordinateSystemTable* table, bool first)
{
    Holder<ICoordinateSystem> system;
    EXPECT_EQ(first ? table->getFirstBuiltInSystem(system.put()) : table->getSecondBuiltInSystem(system.put()), S_OK);
    return system;
}

TEST(XmpGps, EmbeddedPacketAcrossDescriptionsWithAltitudeReference)
{
    // One packet and the prior it must give. With `found` false the expected numbers are 0, the
    // values of an image that nothing was written to.
    struct Case {
        const char* keys;
        bool found;
        double latitude, longitude, altitude;
    };
    // Degrees and minutes are joined by a comma: `48,46.668N` is 48 + 46.668/60 = 48.7778, and W
    // or S makes the value negative. `48 30N` has no comma and gives no prior. An altitude of
    // `7/0` still gives a prior, with height 0, while the unreadable `high` drops all three
    // values.
    const Case cases[] = {
        {"exif:GPSLatitude=\"48,46.668N\" exif:GPSLongitude=\"2,17.5W\" exif:GPSAltitude=\"1234/10\"", true,
         48.0 + 46.668 / 60.0, -(2.0 + 17.5 / 60.0), 123.4},
        {"exif:GPSLatitude=\"-33.868\" exif:GPSLongitude=\"151.2\" exif:GPSAltitude=\"25/2\" "
         "exif:GPSAltitudeRef=\"1\"",
         true, -33.868, 151.2, -12.5}, // below sea level
        {"exif:GPSLatitude=\"10\" exif:GPSLongitude=\"20\" exif:GPSAltitude=\"7\" exif:GPSAltitudeRef=\"0\"", true,
         10, 20, 7},
        {"exif:GPSLatitude=\"10\" exif:GPSLongitude=\"20\" exif:GPSAltitude=\"7/0\"", true, 10, 20, 0},
        {"exif:GPSLatitude=\"10\" exif:GPSLongitude=\"20\"", false, 0, 0, 0}, // all three are needed
        {"exif:GPSLatitude=\"48 30N\" exif:GPSLongitude=\"20\" exif:GPSAltitude=\"7\"", false, 0, 0, 0},
        {"exif:GPSLatitude=\"10\" exif:GPSLongitude=\"20\" exif:GPSAltitude=\"high\"", false, 0, 0, 0},
    };
    Holder<ICoordinateSystemTable> table = makeTable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // Position and the other keys sit in separate descriptions, as tools write them.
        const std::string packet = vm::testing::xmpPacket(
            {"xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Make=\"M\">",
             "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" " + std::string(c.keys) + ">"});
        Holder<IWICMetadataQueryReader> reader;
        ASSERT_EQ(vm::imaging::createXmpPacketReader(reinterpret_cast<const std::uint8_t*>(packet.data()),
                                                     packet.size(), reader.put()),
                  S_OK);
        ImageMetadata image;
        // Rows without a usable position return S_OK as well, so the flags below are what tells
        // the two outcomes apart.
        ASSERT_EQ(vm::readXmpGps(image, reader.get(), table.get()), S_OK);
        EXPECT_EQ(image.priorFlags, c.found ? 1u : 0u);
        // For a row that is not found the image's holder stays empty, so the comparison is false
        // and matches `found`.
        EXPECT_EQ(image.priorCoordinateSystem == builtIn(table.get(), true), c.found);
        // Longitude comes first and latitude second, the reverse of the order in the packet.
        EXPECT_NEAR(image.priorPosition[0], c.longitude * kDegree, 1e-12);
        EXPECT_NEAR(image.priorPosition[1], c.latitude * kDegree, 1e-12);
        EXPECT_NEAR(image.priorPosition[2], c.altitude, 1e-12);
    }
}

TEST(SidecarPriors, CalibrationKeysAndFlags)
{
    Holder<IWICMetadataQueryReader> reader = sidecarReader(
        "xov:Version=\"2\" xov:DistortionModel=\"brown4\" xov:CalibrationPrior=\"exact\" "
        "xov:DistortionCoeficients=\"0.1 -0.2 0.3 0.4 0.01 -0.02\" xov:FocalLength35mm=\"35\" xov:Skew=\"0.001\" "
        "xov:AspectRatio=\"1.01\" xov:PrincipalPointU=\"-0.01\" xov:PrincipalPointV=\"0.02\" "
        "xov:Rig=\"{6D623283-6C09-4E2B-B249-691D9B765223}\" xov:RigInstance=\"0123ABCD-6C09-4E2B-B249-691D9B765223\" "
        "xov:RigPoseIndex=\"3\" xov:InTexturing=\"false\" xov:InColoring=\"0\" xov:InMeshing=\"true\">");
    ImageMetadata image;
    // Starts with both focal bits (0x3) and 0x20 of the distortion pair set. The read has to clear
    // these before it sets the exact bits, and has to leave 0x5000 and 0x80 as they are.
    image.calibrationFlags = 0x50A3;
    ASSERT_EQ(vm::readSidecarPriors(image, reader.get(), nullptr), S_OK);
    EXPECT_EQ(image.distortionModel, 3);
    // Version 2 gives the focal length in 35mm terms: 35 / 35 = 1.0.
    EXPECT_DOUBLE_EQ(image.intrinsics.focal, 1.0);
    EXPECT_EQ(image.intrinsics.k1, 0.1);
    EXPECT_EQ(image.intrinsics.k4, 0.4);
    EXPECT_EQ(image.intrinsics.p2, -0.02);
    EXPECT_EQ(image.intrinsics.skew, 0.001);
    EXPECT_EQ(image.intrinsics.aspect, 1.01);
    EXPECT_EQ(image.intrinsics.cx, -0.01);
    EXPECT_EQ(image.intrinsics.cy, 0.02);
    // distortion exact (0x10), focal exact (0x1) and given (0x1000000),
    // principal point exact (0x40)
    EXPECT_EQ(image.calibrationFlags, 0x5000u | 0x80u | 0x40u | 0x10u | 0x1u | vm::kCalibrationFocalGiven);
    EXPECT_EQ(image.rigId.Data1, 0x6D623283u);
    EXPECT_EQ(image.rigInstanceId.Data1, 0x0123ABCDu);
    EXPECT_EQ(image.rigPoseIndex, 3);
    // `InColoring="0"` is accepted but leaves no bit, and `InMeshing="true"` excludes nothing, so
    // the texturing bit stands alone.
    EXPECT_EQ(image.inputFlags, vm::kInputNotInTexturing);
    // Without a `PosePrior` word and without a pose, the prior flags stay at 0.
    EXPECT_EQ(image.priorFlags, 0u);

    // Version 1 sidecars hold the normalised focal itself.
    ImageMetadata old;
    // The temporary reader lives until the end of the full expression, so `get()` stays valid
    // through the call. No `Version` key counts as version 1, and 1.0 is taken without the
    // division by 35.
    ASSERT_EQ(vm::readSidecarPriors(old, sidecarReader("xov:FocalLength35mm=\"1.0\" xov:CalibrationPrior=\"initial\">").get(),
                                    nullptr),
              S_OK);
    EXPECT_DOUBLE_EQ(old.intrinsics.focal, 1.0);
    EXPECT_EQ(old.calibrationFlags & 0x3, 0x2u);
}

TEST(SidecarPriors, PoseStepAndCoordinateSystems)
{
    const std::string rotation = "xov:Rotation=\"0 1 0 -1 0 0 0 0 1\" ";
    const std::string position = "xov:Position=\"10 20 30\" ";
    const std::string component = "xov:ComponentId=\"6D623283-6C09-4E2B-B249-691D9B765223\" ";
    // One sidecar and the flags it must leave. In the pose flags 0x1 is the position, 0x2 the
    // rotation, 0x100 a position from the sidecar, 0x200 initial and 0x800 rigid. The rigid row
    // therefore ends as 0x800 + 0x200 + 0x100 + 0x3 = 0xB03.
    struct Case {
        std::string keys;
        // Decides whether an exact prior with half a pose may stay exact. 0x50A0 lacks exact
        // intrinsics, so those rows fall back to initial.
        std::uint32_t calibrationFlags;
        // An absolute pose moves into the prior flags and leaves 0 here; relative, rigid and
        // metric poses keep their bits, as does a pose without a prior word.
        std::uint32_t xmpPoseFlags;
        // An absolute position alone gives 0x1 + 0x20000000 + 0x10000000 = 0x30000001. Relative
        // and rigid poses give 0.
        std::uint32_t priorFlags;
        int system; // 0 none, 1 first built-in, 2 second built-in
    };
    // An absolute pose also marks the values it carries (position 0x20000000,
    // rotation 0x40000000, system 0x10000000), which a saved project keeps.
    const Case cases[] = {
        {rotation + position + "xov:PosePrior=\"exact\">", 0x2851, 0, 0x70000403, 2},
        // exact with only a position falls back to initial unless the intrinsics are exact
        {position + "xov:PosePrior=\"exact\">", 0x50A0, 0, 0x30000001, 2},
        {position + "xov:PosePrior=\"exact\" xov:Coordinates=\"relative\" " + component + ">", 0x50A0, 0x301, 0, 0},
        // relative without a component is placed as absolute
        {position + "xov:PosePrior=\"initial\" xov:Coordinates=\"relative\">", 0x50A0, 0, 0x30000001, 2},
        {rotation + position + "xov:Coordinates=\"rigid\" " + component + "xov:PosePrior=\"initial\">", 0x50A0,
         0xB03, 0, 0},
        {rotation + position + "xov:PosePrior=\"metric\">", 0x50A0, 0xD03, 0x70000403, 2},
        {rotation + position + ">", 0x50A0, 0x103, 0, 0}, // no pose prior word: no pose step
    };
    Holder<ICoordinateSystemTable> table = makeTable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        ImageMetadata image;
        image.calibrationFlags = c.calibrationFlags;
        ASSERT_EQ(vm::readSidecarPriors(image, sidecarReader(c.keys).get(), table.get()), S_OK);
        EXPECT_EQ(image.xmpPoseFlags, c.xmpPoseFlags);
        EXPECT_EQ(image.priorFlags, c.priorFlags);
        // System 0 expects an empty holder, so a row without an absolute prior also proves that no
        // system was set.
        Holder<ICoordinateSystem> expected = c.system ? builtIn(table.get(), c.system == 1) : Holder<ICoordinateSystem>();
        EXPECT_TRUE(image.priorCoordinateSystem == expected);
        // Holds for each row, the last one included: the pose is copied to the prior arrays even
        // when no word turns it into a prior.
        EXPECT_EQ(image.priorPosition[2], 30.0);
    }
    // Without a table an absolute pose has no system to be given in.
    ImageMetadata image;
    // The same row gave 0x70000403 with a table. Here the flags collected on the way are set back
    // to 0 when the system turns out to be missing.
    ASSERT_EQ(vm::readSidecarPriors(image, sidecarReader(cases[0].keys).get(), nullptr), S_OK);
    EXPECT_EQ(image.priorFlags, 0u);
}

TEST(SidecarPriors, SidecarWithoutPoseKeepsTheGpsPrior)
{
    // None of these carries a rotation or a position. The last three still run the exact, metric
    // and coordinates branches, and the relative one falls back to absolute for want of a
    // component, so each branch has to hold back by itself.
    const char* sidecars[] = {
        "xov:CalibrationPrior=\"initial\" xov:FocalLength35mm=\"1.2\">",
        "xov:PosePrior=\"exact\">",
        "xov:PosePrior=\"metric\">",
        "xov:Coordinates=\"relative\" xov:PosePrior=\"initial\">",
    };
    Holder<ICoordinateSystemTable> table = makeTable();
    // The GPS prior uses the first built-in system and the sidecar pose the second, so a wrongly
    // replaced system shows up in the comparison.
    Holder<ICoordinateSystem> gpsSystem = builtIn(table.get(), true);
    for (const char* keys : sidecars) {
        SCOPED_TRACE(keys);
        ImageMetadata image;
        image.priorFlags = vm::kPriorGpsPosition;
        image.priorPosition[0] = 0.04;
        image.priorPosition[1] = 0.85;
        image.priorPosition[2] = 120.0;
        image.priorCoordinateSystem = gpsSystem;
        ASSERT_EQ(vm::readSidecarPriors(image, sidecarReader(keys).get(), table.get()), S_OK);
        EXPECT_EQ(image.priorFlags, 1u);
        EXPECT_EQ(image.priorPosition[0], 0.04);
        EXPECT_EQ(image.priorPosition[1], 0.85);
        EXPECT_EQ(image.priorPosition[2], 120.0);
        EXPECT_TRUE(image.priorCoordinateSystem == gpsSystem);
    }
}

TEST(SidecarPriors, MalformedValuesEndTheReading)
{
    // Expected codes follow the kind of value: words, number lists and booleans fail with
    // E_UNEXPECTED, integers and GUIDs with E_FAIL. `ComponentId=""` is an error although a
    // missing key is not, and `-1` is a readable integer that the rig index refuses for its sign.
    struct Case {
        const char* keys;
        HRESULT result;
    };
    const Case cases[] = {
        {"xov:DistortionModel=\"fisheye\">", E_UNEXPECTED},
        {"xov:DistortionModel=\"aVeryLongDistortionModelNameBeyond31\">", E_UNEXPECTED},
        {"xov:DistortionCoeficients=\"0.1 0.2 0.3 0.4 0.5\">", E_UNEXPECTED},
        {"xov:DistortionCoeficients=\"0.1 0.2 0.3 0.4 0.5 0.6 0.7\">", E_UNEXPECTED},
        {"xov:FocalLength35mm=\"1.2mm\">", E_UNEXPECTED},
        {"xov:FocalLength35mm=\"1e999\">", E_UNEXPECTED},
        {"xov:Rotation=\"1 0 0 0 1 0 0 0 x\">", E_UNEXPECTED},
        {"xov:ComponentId=\"\">", E_FAIL},
        {"xov:Rig=\"not-a-guid\">", E_FAIL},
        {"xov:Version=\"two\">", E_FAIL},
        {"xov:RigPoseIndex=\"-1\">", E_FAIL},
        {"xov:InMeshing=\"maybe\">", E_UNEXPECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // A new image for each row, because a read that fails midway keeps the values it stored
        // before the error.
        ImageMetadata image;
        EXPECT_EQ(vm::readSidecarPriors(image, sidecarReader(c.keys).get(), nullptr), c.result);
    }
    // `division` is the one model name the reader maps itself, to 1, before asking the general
    // name lookup.
    ImageMetadata image;
    EXPECT_EQ(vm::readSidecarPriors(image, sidecarReader("xov:DistortionModel=\"division\">").get(), nullptr), S_OK);
    EXPECT_EQ(image.distortionModel, 1);
}

} // namespace
