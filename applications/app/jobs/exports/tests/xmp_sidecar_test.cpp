// XMP sidecars out: the fields one camera writes under each camera mode,
// their number forms, the geodetic block and its altitude limits, the
// export frame, the merge into an old sidecar and the safe replacement of
// a sidecar when a step fails.
#include "applications/app/jobs/exports/xmp_sidecar.h"

#include "applications/core/math/ellipsoid.h"
#include "applications/core/streams/file_stream.h"
#include "applications/imaging/input/testing/fake_image_input.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vm {
namespace {

// Tests what goes into an XMP sidecar and how the file replaces an older one. The field tests
// write one camera into an XML document in memory and read back the names and values under its
// description, so order and number forms are checked without a file. The mode tests cover the step
// before that, where one camera mode is turned into the separate settings the writer reads. The
// file tests then write real sidecars, with and without merging, and block single steps with
// folders to see what survives a failure.
class Image final : public testing::FakeImageInputBase<Image> {};

// Keeps the low byte of each character, which is enough for the ASCII names and values compared
// here. A null text gives an empty string.
std::string narrow(const char16_t* text)
{
    std::string out;
    for (; text && *text; ++text)
        out += static_cast<char>(*text);
    return out;
}

// Names and values of the description's children, in document order.
std::vector<std::pair<std::string, std::string>> fieldsOf(const XmlDocument& document)
{
    std::vector<std::pair<std::string, std::string>> out;
    // A document without a description gives an empty list rather than a crash, which the check
    // for "nothing written" relies on.
    XmlNode* description = document.findXmlChild(kXmpDescriptionPath);
    for (XmlNode* child = description ? description->children : nullptr; child; child = child->next) {
        // A value that is not text comes out as an empty string, so such a field still shows up by
        // name.
        const char16_t* value = child->value.type == PropertyValueType::Text ? stringText(child->value.text) : nullptr;
        out.emplace_back(narrow(stringText(child->name)), narrow(value));
    }
    return out;
}

// A repeated name keeps its last value here, so order and duplicates have to be checked through
// namesOf.
std::map<std::string, std::string> mapOf(const XmlDocument& document)
{
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : fieldsOf(document))
        out[name] = value;
    return out;
}

std::vector<std::string> namesOf(const XmlDocument& document)
{
    std::vector<std::string> out;
    for (const auto& field : fieldsOf(document))
        out.push_back(field.first);
    return out;
}

// The numbers are picked to be recognisable in the output: focal 0.75 times 35 gives 26.25, and k1
// leads the list of distortion coefficients. Calls that need another camera change a copy.
CameraRecord sampleCamera()
{
    CameraRecord camera{};
    camera.rotation = Matrix3::identity();
    camera.translation = Vector3{1.5, -2.25, 3};
    camera.intrinsics.focal = 0.75;
    camera.intrinsics.aspect = 1;
    camera.intrinsics.cx = 0.01;
    camera.intrinsics.k1 = -0.1;
    setCalibrationGroup(camera, 4);
    camera.distortionGroup = 5;
    return camera;
}

// Takes the settings through the same step as the program, instead of setting the derived keys by
// hand. EXPECT is used because GoogleTest's ASSERT macros cannot return from a function that gives
// back a value.
Holder<IPropertySet> settingsOfMode(std::int32_t mode)
{
    Holder<IPropertySet> settings;
    EXPECT_EQ(S_OK, createPropertySet(settings.put()));
    EXPECT_EQ(S_OK, settings->SetInt32(u"xmpCamera", mode));
    EXPECT_EQ(S_OK, applyXmpCameraMode(settings.get(), u"xmpCamera", nullptr));
    return settings;
}

TEST(XmpCameraFieldsTest, EachCameraModeWritesItsFieldsInOrder)
{
    // Written in every mode, even mode 0, since these fields depend on neither pose nor
    // calibration.
    const std::vector<std::string> tail = {
        "xov:CalibrationGroup", "xov:DistortionGroup", "xov:Rig",       "xov:RigInstance",
        "xov:RigPoseIndex",     "xov:InTexturing",     "xov:InMeshing", "xmlns:xov"};
    // Goes between the pose and the tail in modes 1 to 3, as one block.
    const std::vector<std::string> calibration = {
        "xov:DistortionModel", "xov:DistortionCoeficients", "xov:FocalLength35mm", "xov:Skew",
        "xov:AspectRatio",     "xov:PrincipalPointU",       "xov:PrincipalPointV", "xov:CalibrationPrior"};
    struct Case {
        std::int32_t mode;
        std::vector<std::string> pose;
        const char* posePrior;
        const char* coordinates;
        const char* calibrationPrior;
    };
    // Null marks a mode without pose and calibration fields. The pose prior and the calibration
    // prior are separate: mode 3 locks the pose while its calibration stays "exact".
    const Case cases[] = {
        {0, {}, nullptr, nullptr, nullptr},
        {1, {"xov:PosePrior", "xov:Rotation", "xov:Position", "xov:Coordinates"}, "initial", "absolute", "initial"},
        {2,
         {"xov:PosePrior", "xov:Rotation", "xov:Position", "xov:Coordinates", "xov:ComponentId"},
         "exact",
         "relative",
         "exact"},
        {3, {"xov:PosePrior", "xov:Rotation", "xov:Position", "xov:Coordinates"}, "locked", "absolute", "exact"},
    };
    Holder<Image> image(new Image);
    image->path = u"/x/a.jpg";
    image->hasRig = true;
    image->rigId = makeGuid("11111111-2222-3333-4444-555555555555");
    image->rigPoseIndex = 3;
    // One flag clears one field: InMeshing becomes 0 below while InTexturing stays 1.
    image->flags = kInputNoMeshing;
    const GUID component = makeGuid("AABBCCDD-0011-2233-4455-66778899AABB");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const Holder<IPropertySet> settings = settingsOfMode(c.mode);
        XmlDocument document;
        ASSERT_EQ(S_OK, document.resetXmlDocumentRoot());
        // The first 0 is the distortion code, written as "perspective". The second holds the
        // component's flags; without the georeferenced one no geodetic fields join the list.
        ASSERT_EQ(S_OK, writeXmpCameraFields(sampleCamera(), component, 0, 0, image.get(), document, settings.get()));
        // Puts the blocks together in file order. Mode 2 gives 1 + 5 + 8 + 8 = 22 names, mode 0
        // only 1 + 8 = 9.
        std::vector<std::string> expected = {"xov:Version"};
        expected.insert(expected.end(), c.pose.begin(), c.pose.end());
        if (c.calibrationPrior)
            expected.insert(expected.end(), calibration.begin(), calibration.end());
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(expected, namesOf(document));
        // The map is const, so fields are read with at(), which throws on a missing name instead
        // of quietly adding an empty one.
        const auto fields = mapOf(document);
        EXPECT_EQ("2", fields.at("xov:Version"));
        if (c.posePrior) {
            EXPECT_EQ(c.posePrior, fields.at("xov:PosePrior"));
            EXPECT_EQ(c.coordinates, fields.at("xov:Coordinates"));
            EXPECT_EQ(c.calibrationPrior, fields.at("xov:CalibrationPrior"));
            EXPECT_EQ("1 0 0 0 1 0 0 0 1", fields.at("xov:Rotation"));
            EXPECT_EQ("1.5 -2.25 3", fields.at("xov:Position"));
            EXPECT_EQ("26.25", fields.at("xov:FocalLength35mm"));
            // Always six numbers, with zeros in their shortest form.
            EXPECT_EQ("-0.1 0 0 0 0 0", fields.at("xov:DistortionCoeficients"));
            EXPECT_EQ("perspective", fields.at("xov:DistortionModel"));
        }
        // Relative coordinates mean nothing without knowing which component they belong to, so the
        // id goes out in this mode alone.
        if (c.mode == 2) {
            EXPECT_EQ("{AABBCCDD-0011-2233-4455-66778899AABB}", fields.at("xov:ComponentId"));
        }
        EXPECT_EQ("4", fields.at("xov:CalibrationGroup"));
        EXPECT_EQ("{11111111-2222-3333-4444-555555555555}", fields.at("xov:Rig"));
        EXPECT_EQ("3", fields.at("xov:RigPoseIndex"));
        EXPECT_EQ("1", fields.at("xov:InTexturing"));
        EXPECT_EQ("0", fields.at("xov:InMeshing"));
        EXPECT_EQ(kXovNamespace, fields.at("xmlns:xov"));
    }
}

TEST(XmpCameraFieldsTest, PoseSettingsSwitchesAndUnknownModels)
{
    Holder<IPropertySet> settings;
    ASSERT_EQ(S_OK, createPropertySet(settings.put()));
    // With these four groups off, what remains is the version, the pose fields and the namespace.
    for (const char16_t* key : {u"xmpCalib", u"xmpCalibGroups", u"xmpRig", u"xmpFlags"})
        ASSERT_EQ(S_OK, settings->SetBool(key, 0));
    struct Case {
        std::int32_t pose;
        std::vector<std::string> names;
    };
    // Pose 1 drops the rotation and keeps the position, pose 3 drops both but still writes the
    // prior and the coordinates, and pose 0 writes no pose field.
    const Case cases[] = {
        {1, {"xov:Version", "xov:PosePrior", "xov:Position", "xov:Coordinates", "xmlns:xov"}},
        {3, {"xov:Version", "xov:PosePrior", "xov:Coordinates", "xmlns:xov"}},
        {0, {"xov:Version", "xmlns:xov"}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(S_OK, settings->SetInt32(u"xmpPose", c.pose));
        XmlDocument document;
        ASSERT_EQ(S_OK, document.resetXmlDocumentRoot());
        // A null image is accepted.
        ASSERT_EQ(S_OK, writeXmpCameraFields(sampleCamera(), GUID{}, 2, 0, nullptr, document, settings.get()));
        EXPECT_EQ(c.names, namesOf(document)) << c.pose;
    }
    // A distortion code without a name writes nothing at all.
    XmlDocument document;
    ASSERT_EQ(S_OK, document.resetXmlDocumentRoot());
    // Calibration is switched off here, so the code's name would not be written anyway. The call
    // still fails, and it does so before even the version field is added.
    EXPECT_EQ(E_UNEXPECTED, writeXmpCameraFields(sampleCamera(), GUID{}, 8, 0, nullptr, document, settings.get()));
    EXPECT_TRUE(namesOf(document).empty());
}

TEST(XmpCameraFieldsTest, GeodeticFieldsAndAltitudeLimits)
{
    struct Altitude {
        double metres;
        const char* text; // null: no form fits
    };
    // The first choice is ten-thousandths, cut and not rounded: 123.45678 gives 1234567. 214748
    // metres gives 2147480000, just below 2147483647, while 300000.75 would give 3000007500 and
    // falls back to whole metres over 1. Beyond that, and for infinity, there is no form.
    const Altitude altitudes[] = {
        {123.45678, "1234567/10000"}, {-0.5, "-5000/10000"}, {214748.0, "2147480000/10000"}, {300000.75, "300000/1"},
        {-300000.75, "-300000/1"},    {3e9, nullptr},        {1.0 / 0.0, nullptr},
    };
    for (const Altitude& a : altitudes) {
        std::string text;
        // The return value says whether a form was found; the text is compared only then.
        EXPECT_EQ(a.text != nullptr, formatXmpAltitude(a.metres, text)) << a.metres;
        if (a.text) {
            EXPECT_EQ(a.text, text) << a.metres;
        }
    }

    Holder<IPropertySet> settings;
    ASSERT_EQ(S_OK, createPropertySet(settings.put()));
    // Pose and calibration are off, which shows that the geodetic fields do not depend on either
    // switch.
    ASSERT_EQ(S_OK, settings->SetInt32(u"xmpPose", 0));
    ASSERT_EQ(S_OK, settings->SetBool(u"xmpCalib", 0));
    struct Place {
        double latitude;
        double longitude;
        double height;
        const char* lat;
        const char* lon;
        const char* alt;
    };
    const Place places[] = {
        {0, 0, 0, "0.000000000000000N", "0.000000000000000E", "0/10000"},
        {-30, -60, 500, "30.000000000000000S", "60.000000000000000W", "5000000/10000"},
    };
    const double kRadiansPerDegree = 0.017453292519943295;
    for (const Place& p : places) {
        CameraRecord camera = sampleCamera();
        // Places the camera at a known point on or above the ellipsoid, so the writer has to
        // recover latitude, longitude and height from Earth-centred coordinates. The angles go in
        // as radians.
        camera.translation = Ellipsoid().geodeticToEcef(p.latitude * kRadiansPerDegree, p.longitude * kRadiansPerDegree,
                                                        p.height);
        XmlDocument document;
        ASSERT_EQ(S_OK, document.resetXmlDocumentRoot());
        ASSERT_EQ(S_OK,
                  writeXmpCameraFields(camera, GUID{}, 0, kComponentGeoreferenced, nullptr, document, settings.get()));
        auto fields = mapOf(document);
        // At the zero point the text is compared digit for digit, which also pins the fifteen
        // decimals and that zero counts as N and E.
        if (p.latitude == 0 && p.longitude == 0) {
            EXPECT_EQ(p.lat, fields["xov:latitude"]);
            EXPECT_EQ(p.lon, fields["xov:longitude"]);
        }
        // Elsewhere the last digits of the iteration may differ: compare the
        // value and its hemisphere.
        EXPECT_NEAR(std::abs(p.latitude), std::atof(fields["xov:latitude"].c_str()), 1e-9);
        // The sign is carried by the last letter and not by the number: latitude -30 is written as
        // 30 with S, longitude -60 as 60 with W.
        EXPECT_EQ(p.lat[std::strlen(p.lat) - 1], fields["xov:latitude"].back());
        EXPECT_NEAR(std::abs(p.longitude), std::atof(fields["xov:longitude"].c_str()), 1e-9);
        EXPECT_EQ(p.lon[std::strlen(p.lon) - 1], fields["xov:longitude"].back());
        // XML names are case-sensitive, so this is a different field from xov:Version.
        EXPECT_EQ("2.2.0.0", fields["xov:version"]);
        // The conversion stops at the slash, giving 5000000 for "5000000/10000". A tolerance of 10
        // units is one millimetre.
        const long long numerator = std::atoll(fields["xov:altitude"].c_str());
        EXPECT_NEAR(p.height * 10000, static_cast<double>(numerator), 10.0);
        EXPECT_NE(std::string::npos, fields["xov:altitude"].find("/10000"));
    }

    // A centre far beyond any altitude field: no geodetic field, a warning.
    CameraRecord far = sampleCamera();
    // 1e13 metres from the centre is far past what an altitude field can hold. Latitude and
    // longitude are left out with it, so the block is written whole or not at all, and the call
    // still succeeds.
    far.translation = Vector3{1e13, 0, 0};
    XmlDocument document;
    ASSERT_EQ(S_OK, document.resetXmlDocumentRoot());
    std::vector<std::u16string> warnings;
    ASSERT_EQ(S_OK, writeXmpCameraFields(far, GUID{}, 0, kComponentGeoreferenced, nullptr, document, settings.get(),
                                         [&](const char16_t* line) { warnings.emplace_back(line); }));
    EXPECT_EQ(0u, mapOf(document).count("xov:altitude"));
    EXPECT_EQ(0u, mapOf(document).count("xov:latitude"));
    EXPECT_EQ(1u, warnings.size());
    // Without the georeferenced flag nothing geodetic is written.
    XmlDocument plain;
    ASSERT_EQ(S_OK, plain.resetXmlDocumentRoot());
    ASSERT_EQ(S_OK, writeXmpCameraFields(sampleCamera(), GUID{}, 0, 0, nullptr, plain, settings.get()));
    EXPECT_EQ(0u, mapOf(plain).count("xov:latitude"));
}

TEST(XmpCameraModeTest, ModesSetTheirKeysAndAnnounceInOrder)
{
    struct Case {
        std::int32_t mode;
        std::int32_t pose, precision, componentMode;
        bool calib;
        std::vector<std::string> announced;
    };
    const std::vector<std::string> order = {"xmpPose", "xmpCalib", "xmpPrecision", "xmpComponentMode"};
    // Mode 0 changes the pose and the calibration switch but announces all four keys, xmpPose
    // twice. In modes 1 to 3 the precision equals the mode, and mode 2 alone sets the component
    // mode to 1. Modes outside 0 to 3 change and announce nothing.
    const Case cases[] = {
        {0, 0, 7, 7, false, {"xmpPose", "xmpPose", "xmpCalib", "xmpPrecision", "xmpComponentMode"}},
        {1, 2, 1, 0, true, order},
        {2, 2, 2, 1, true, order},
        {3, 2, 3, 0, true, order},
        {4, 7, 7, 7, true, {}},
        {-1, 7, 7, 7, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Holder<IPropertySet> store;
        ASSERT_EQ(S_OK, createPropertySet(store.put()));
        // No mode writes 7, so a 7 found afterwards means the key was left alone.
        for (const char16_t* key : {u"xmpPose", u"xmpPrecision", u"xmpComponentMode"})
            ASSERT_EQ(S_OK, store->SetInt32(key, 7));
        ASSERT_EQ(S_OK, store->SetBool(u"xmpCalib", 1));
        ASSERT_EQ(S_OK, store->SetInt32(u"xmpCamera", c.mode));
        std::vector<std::string> announced;
        auto notify = [&](const char16_t* key) { announced.push_back(narrow(key)); };
        (void)applyXmpCameraMode(store.get(), u"xmpCamera", notify);
        EXPECT_EQ(c.pose, store->GetInt32(u"xmpPose", -9));
        EXPECT_EQ(c.precision, store->GetInt32(u"xmpPrecision", -9));
        EXPECT_EQ(c.componentMode, store->GetInt32(u"xmpComponentMode", -9));
        // The fallback is the opposite of the expected value, so a missing key cannot pass.
        EXPECT_EQ(c.calib, store->GetBool(u"xmpCalib", !c.calib));
        EXPECT_EQ(c.announced, announced);
        // Another key changes nothing.
        announced.clear();
        ASSERT_EQ(S_OK, store->SetInt32(u"xmpCamera", 1));
        // The mode is applied only when the changed key is the mode's own. Feeding the announced
        // xmpPose back in therefore ends here with S_FALSE.
        EXPECT_EQ(S_FALSE, applyXmpCameraMode(store.get(), u"xmpPose", notify));
        EXPECT_TRUE(announced.empty());
    }
}

TEST(XmpSidecarPathTest, TheExtensionOfTheFileNameIsReplaced)
{
    // Only the last dot after the last separator starts an extension. The dot in "survey.2019"
    // belongs to a folder, so xmp is added to IMG_1 there, for both kinds of slash.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"/photos/IMG_1.JPG", u"/photos/IMG_1.xmp"},
        {u"/survey.2019/IMG_1", u"/survey.2019/IMG_1.xmp"},
        {u"C:\\survey.2019\\IMG_1", u"C:\\survey.2019\\IMG_1.xmp"},
        {u"a.b.tif", u"a.b.xmp"},
        {u"plain", u"plain.xmp"},
    };
    for (const auto& [image, sidecar] : cases)
        EXPECT_EQ(std::u16string(sidecar), xmpSidecarPath(image));
}

// Gives each test an image path in a fresh folder and the place where its sidecar must appear. The
// image itself does not exist on disk.
class XmpSidecarFileTest : public testing::TempFolderTest {
protected:
    XmpSidecarFileTest() : TempFolderTest("vm-xmp-sidecar") {}
    void SetUp() override
    {
        TempFolderTest::SetUp();
        image_ = Holder<Image>(new Image);
        image_->path = utf8ToUtf16((dir_ / "IMG_1.JPG").string());
        sidecar_ = dir_ / "IMG_1.xmp";
    }
    std::string read(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void write(const std::filesystem::path& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }
    // Passes null settings, so the file tests run on the writer's defaults.
    HRESULT writeSidecar(bool merge, HRESULT* moveFailure = nullptr, XmpComponentFrame frame = {})
    {
        return writeXmpSidecar(sampleCamera(), image_.get(), merge, true, frame, nullptr, nullptr, {}, moveFailure);
    }
    std::map<std::string, std::string> sidecarFields()
    {
        XmlDocument document;
        // S_FALSE is the answer expected from parsing a complete sidecar. It counts as success, so
        // FAILED() would not notice it.
        EXPECT_EQ(S_FALSE, loadSidecarForMergeKeepingPriors(document));
        return mapOf(document);
    }
    // Opens the sidecar and parses it as it stands, dropping no field. A file that cannot be
    // opened gives its failure back.
    HRESULT loadSidecarForMergeKeepingPriors(XmlDocument& document)
    {
        Holder<IStream> stream;
        VM_RETURN_IF_FAILED(openFileStream(utf8ToUtf16(sidecar_.string()).c_str(), 0, stream.put()));
        return document.parseXmlStream(stream.get());
    }

    Holder<Image> image_;
    std::filesystem::path sidecar_;
};

// Mixes what a merge has to tell apart: foreign fields to keep, xov fields as attributes, as
// elements and nested, and a foreign element that holds nothing but an xov child. The prefixes are
// bound to other addresses than the writer's, so the test shows which declarations are replaced.
const char kOldSidecar[] = "<x:xmpmeta xmlns:x=\"old:meta\">\r\n"
                           " <rdf:RDF xmlns:rdf=\"old:rdf\">\r\n"
                           "  <rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xov=\"old:xov\""
                           " dc:format=\"image/jpeg\" xov:Version=\"1\" xov:Skew=\"9\">\r\n"
                           "   <dc:creator>Someone</dc:creator>\r\n"
                           "   <xov:Rotation>1 2 3 4 5 6 7 8 9</xov:Rotation>\r\n"
                           "   <xov:Extra><xov:Inner>1</xov:Inner></xov:Extra>\r\n"
                           "   <dc:rights><xov:Only>x</xov:Only></dc:rights>\r\n"
                           "  </rdf:Description>\r\n"
                           " </rdf:RDF>\r\n"
                           "</x:xmpmeta>\r\n";

TEST_F(XmpSidecarFileTest, TheExportFrameAndTheMergeIntoAnOldSidecar)
{
    XmpComponentFrame frame;
    frame.origin[0] = 10;
    frame.origin[1] = 20;
    frame.origin[2] = 30;
    ASSERT_EQ(S_OK, writeSidecar(false, nullptr, frame));
    auto fields = sidecarFields();
    // With no rotation the position is the origin minus the translation: 10 - 1.5, 20 + 2.25 and
    // 30 - 3.
    EXPECT_EQ("8.5 22.25 27", fields["xov:Position"]);
    EXPECT_EQ("2", fields["xov:Version"]);

    // A rotated frame: R' = R M and C = s - R'^T t.
    frame = XmpComponentFrame{};
    // A quarter turn about z. The frame was reset just before, so the origin is zero again and
    // only the rotation acts.
    const double m[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    std::copy(m, m + 9, frame.rotation);
    ASSERT_EQ(S_OK, writeSidecar(false, nullptr, frame));
    fields = sidecarFields();
    // The sample camera's rotation is the identity, so the product is the frame's matrix itself.
    EXPECT_EQ("0 -1 0 1 0 0 0 0 1", fields["xov:Rotation"]);
    // R'^T t = (t1, -t0, t2) = (-2.25, -1.5, 3).
    EXPECT_EQ("2.25 1.5 -3", fields["xov:Position"]);

    write(sidecar_, kOldSidecar);
    ASSERT_EQ(S_OK, writeSidecar(true));
    // Both working files must be gone after a successful replacement, the backup as well as the
    // new file.
    EXPECT_FALSE(std::filesystem::exists(sidecar_.string() + ".bak"));
    EXPECT_FALSE(std::filesystem::exists(sidecar_.string() + ".new"));
    const std::string text = read(sidecar_);
    EXPECT_NE(std::string::npos, text.find("dc:format=\"image/jpeg\""));
    // Short element texts come back as attributes, which RDF reads alike.
    EXPECT_NE(std::string::npos, text.find("dc:creator=\"Someone\""));
    // Old xov data goes in whatever shape it was stored. Skew is written again with the camera's
    // own value, so it is the old 9 that must not be found.
    EXPECT_EQ(std::string::npos, text.find("xov:Skew=\"9\""));
    EXPECT_EQ(std::string::npos, text.find("xov:Extra"));
    EXPECT_EQ(std::string::npos, text.find("1 2 3 4 5 6 7 8 9"));
    // An element left without children goes.
    EXPECT_EQ(std::string::npos, text.find("dc:rights"));
    // The old declarations for x and rdf are kept as they were, while xov is bound to the writer's
    // own namespace.
    EXPECT_NE(std::string::npos, text.find("xmlns:x=\"old:meta\""));
    EXPECT_NE(std::string::npos, text.find("xmlns:rdf=\"old:rdf\""));
    EXPECT_NE(std::string::npos, text.find(std::string("xmlns:xov=\"") + kXovNamespace + "\""));
    EXPECT_EQ(std::string::npos, text.find("old:xov"));
    // The foreign attribute stays ahead of the new fields.
    EXPECT_LT(text.find("dc:format"), text.find("xov:Version"));
}

TEST_F(XmpSidecarFileTest, AFailedReplacementKeepsTheOldSidecar)
{
    write(sidecar_, kOldSidecar);
    // The new file cannot be made: the old sidecar stays byte for byte.
    std::filesystem::create_directories(sidecar_.string() + ".new/blocker");
    // A folder with something in it sits at the new file's name, so it can neither be opened as a
    // file nor removed by a plain delete.
    EXPECT_TRUE(FAILED(writeSidecar(false)));
    EXPECT_EQ(kOldSidecar, read(sidecar_));
    // The old sidecar is not moved aside until the new file has been made, so there is no backup
    // to find.
    EXPECT_FALSE(std::filesystem::exists(sidecar_.string() + ".bak"));
    // The blocker has to go, or the next stage would fail at this step and never reach the move.
    std::filesystem::remove_all(sidecar_.string() + ".new");

    // The old sidecar cannot move aside: E_FAIL with the file system's code.
    std::filesystem::create_directories(sidecar_.string() + ".bak/blocker");
    // Starts as a success, so a failure found afterwards must have been put there by the call.
    HRESULT moveFailure = S_OK;
    EXPECT_EQ(E_FAIL, writeSidecar(false, &moveFailure));
    EXPECT_TRUE(FAILED(moveFailure));
    EXPECT_EQ(kOldSidecar, read(sidecar_));
    // By now the new file had been written; it is cleared away when the move fails.
    EXPECT_FALSE(std::filesystem::exists(sidecar_.string() + ".new"));
    std::filesystem::remove_all(sidecar_.string() + ".bak");

    // A sidecar that does not parse stops a merge and stays untouched.
    const std::string broken = "<x:xmpmeta><rdf:RDF></x:xmpmeta";
    write(sidecar_, broken);
    // Merging has to read the old file first, so a parse error ends the call before anything is
    // replaced.
    EXPECT_TRUE(FAILED(writeSidecar(true)));
    EXPECT_EQ(broken, read(sidecar_));
    // Without merge it is replaced.
    EXPECT_EQ(S_OK, writeSidecar(false));
    EXPECT_EQ("2", sidecarFields()["xov:Version"]);
    // A camera left out of exports is skipped without a file.
    std::filesystem::remove(sidecar_);
    CameraRecord excluded = sampleCamera();
    excluded.cameraFlags = kCameraFlagExcluded;
    // S_FALSE sets a skipped camera apart from one that was written, and still counts as success.
    EXPECT_EQ(S_FALSE, writeXmpSidecar(excluded, image_.get(), true, true, {}, nullptr, nullptr));
    EXPECT_FALSE(std::filesystem::exists(sidecar_));
}

// Four threads make 25 merges each into one sidecar. Every write goes through the same .new and
// .bak names, and a merge also reads the current file, so writers that overlapped could take or
// lose each other's files.
TEST_F(XmpSidecarFileTest, WritersOfOneSidecarDoNotInterleave)
{
    std::vector<std::thread> threads;
    // Sized before the threads start and written by index, so no two threads touch the same
    // element. Starting at E_FAIL makes a thread that never finished count as failed.
    std::vector<HRESULT> results(4, E_FAIL);
    for (std::size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            HRESULT hr = S_OK;
            // Stops at the first failure, so that its code is what gets stored and not the result
            // of a later round.
            for (int i = 0; i < 25 && SUCCEEDED(hr); ++i)
                hr = writeSidecar(true);
            results[t] = hr;
        });
    // The results may be read only after every thread has been joined.
    for (std::thread& thread : threads)
        thread.join();
    for (HRESULT hr : results)
        EXPECT_EQ(S_OK, hr);
    // A sidecar that still parses and holds its version field shows that the last write left a
    // whole file.
    EXPECT_EQ("2", sidecarFields()["xov:Version"]);
    EXPECT_FALSE(std::filesystem::exists(sidecar_.string() + ".bak"));
}

} // namespace
} // namespace vm
