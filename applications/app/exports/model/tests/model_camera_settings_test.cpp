// The camera image settings a model export carries: read from a settings
// file beside the "ModelExport\\" block, written behind it, and handed to
// the sidecar of every exported file.
#include "applications/app/exports/model/model_export_job.h"
#include "applications/app/exports/model/model_export_settings.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/testing/byte_stream.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/document/modelstore/testing/stored_test_part.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vm {
namespace {

// Holds the block's header and no image settings, so whatever image settings come out of reading
// it are the defaults.
constexpr char kHeaderOnly[] = "<ModelExport><Header magic=\"5786949\" version=\"1\"/></ModelExport>\n";
// A second top-level element, not a child of the block. Joined to kHeaderOnly it makes a text with
// two roots, which the reader has to accept. Its values differ from the defaults, so a tree that
// was skipped would be noticed.
constexpr char kImageTree[] = "<CalibrationExportSettings undistortImagesExtension=\"tif\" exportDisabled=\"1\" "
                              "undistortDownscaleFactor=\"4\" undistortImageNameSuffix=\"_u\"/>\n";

// Uses EXPECT because an ASSERT cannot return from a function with a result. After a failed read
// the holder may be empty, so callers check it before use.
Holder<IModelExportSettings> settingsFrom(const std::string& text)
{
    Holder<IStream> stream = testing::pagedStreamOver(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    Holder<IModelExportSettings> settings;
    EXPECT_EQ(S_OK, createModelExportSettingsFromXml(stream.get(), settings.put()));
    return settings;
}

// Turns a zero-terminated text into a string so that EXPECT_EQ compares characters; two char16_t
// pointers would be compared by address.
std::u16string wide(const char16_t* text) { return text; }

// The image settings may stand on either side of the block with the same result. The extension
// does not choose the file format: a text that says tif and names no container still gets the
// default container and pixel format.
TEST(ModelExportImageSettings, ComeFromTheSettingsTextAndDefaultWithoutIt)
{
    struct Case {
        const char* name;
        std::string text;
        const char16_t* extension;
        std::uint8_t exportDisabled;
        std::uint32_t downscale;
    } cases[] = {
        {"header only", kHeaderOnly, u"png", 0, 0},
        {"tree after the block", std::string(kHeaderOnly) + kImageTree, u"tif", 1, 4},
        {"tree before the block", std::string(kImageTree) + kHeaderOnly, u"tif", 1, 4},
    };
    CameraImageSettings defaults;
    setDefaultCameraImageSettings(&defaults);
    for (const Case& c : cases) {
        Holder<IModelExportSettings> settings = settingsFrom(c.text);
        ASSERT_TRUE(settings) << c.name;
        const CameraImageSettings* images = settings->getImageSettings();
        ASSERT_NE(nullptr, images) << c.name;
        EXPECT_EQ(wide(c.extension), wide(images->extension)) << c.name;
        EXPECT_EQ(c.exportDisabled, images->exportDisabled) << c.name;
        EXPECT_EQ(c.downscale, images->downscale) << c.name;
        // The container and pixel format keep their defaults.
        EXPECT_EQ(0, std::memcmp(&defaults.container, &images->container, sizeof(GUID))) << c.name;
        EXPECT_EQ(0, std::memcmp(&defaults.pixelFormat, &images->pixelFormat, sizeof(GUID))) << c.name;
    }
}

TEST(ModelExportImageSettings, WrittenBehindTheBlockAndReadBackAlike)
{
    Holder<IModelExportSettings> settings = settingsFrom(std::string(kHeaderOnly) + kImageTree);
    ASSERT_TRUE(settings);
    // The pointer leads to the object's own settings, so the change goes into the written text and
    // into the copy made further down.
    settings->getImageSettings()->width = 640;
    Holder<IStream> written;
    ASSERT_EQ(S_OK, createPagedMemoryStream(written.put()));
    ASSERT_EQ(S_OK, settings->write(written.get()));
    // Writing leaves the position behind the text; without the rewind the reader would start at
    // the end and find nothing.
    ASSERT_EQ(S_OK, written->Seek(0, STREAM_SEEK_SET, nullptr));
    Holder<IModelExportSettings> back;
    ASSERT_EQ(S_OK, createModelExportSettingsFromXml(written.get(), back.put()));
    // Comparing raw bytes is stricter than comparing fields: it also covers whatever lies behind
    // the terminators of the extension and suffix arrays, so reading has to restore those bytes
    // alike.
    EXPECT_EQ(0, std::memcmp(settings->getParams(), back->getParams(), sizeof(XmlModelExportParams)));
    EXPECT_EQ(0, std::memcmp(settings->getImageSettings(), back->getImageSettings(), sizeof(CameraImageSettings)));

    // A record made in the program takes the image settings it is given.
    CameraImageSettings images = *settings->getImageSettings();
    Holder<IModelExportSettings> made;
    ASSERT_EQ(S_OK, createModelExportSettings(settings->getParams(), made.put(), &images));
    EXPECT_EQ(640u, made->getImageSettings()->width);
    // The parameters do not carry the image settings. Although they come from an object whose
    // extension is tif, leaving out the third argument gives png again.
    ASSERT_EQ(S_OK, createModelExportSettings(settings->getParams(), made.put()));
    EXPECT_EQ(wide(u"png"), wide(made->getImageSettings()->extension));
}

// The model export's image settings and the camera exports' settings
// object read each other's "CalibrationExportSettings\\" text, field for
// field, and start from the same defaults.
TEST(ModelExportImageSettings, ReadAndWrittenAlikeByTheCameraExportSettings)
{
    CameraImageSettings defaults;
    setDefaultCameraImageSettings(&defaults);
    const CalibrationExportRecord calibration = defaultCalibrationExportRecord();
    // Both sides must agree on these defaults, because expectSame below compares neither the
    // container nor the pixel format.
    EXPECT_EQ(0, std::memcmp(&defaults.container, &calibration.container, sizeof(GUID)));
    EXPECT_EQ(0, std::memcmp(&defaults.pixelFormat, &calibration.pixelFormat, sizeof(GUID)));
    EXPECT_EQ(wide(defaults.extension), wide(calibration.extension));

    CameraImageSettings images = defaults;
    images.downscale = 3;
    images.naming = 2;
    images.fit = 1;
    images.resolution = 1;
    images.principal = 1;
    // One half is exact in binary, so it survives the way through text and can be compared with
    // EXPECT_EQ.
    images.cutOut = 0.5f;
    images.maxPixels = 12345;
    images.background = 77;
    images.width = 640;
    images.height = 480;
    images.undistort = 1;
    // sizeof of the literal counts its terminator, four char16_t or 8 bytes here, so nothing of
    // the former text remains readable behind the new one.
    std::memcpy(images.extension, u"tif", sizeof(u"tif"));
    std::memcpy(images.suffix, u"_und", sizeof(u"_und"));
    images.exportUndistorted = 1;
    images.exportDisabled = 1;
    // Holds images by reference, so images must stay unchanged until the last call. Checking field
    // by field names the field that was lost, and way tells in which direction.
    const auto expectSame = [&](const CameraImageSettings& got, const char* way) {
        EXPECT_EQ(images.downscale, got.downscale) << way;
        EXPECT_EQ(images.naming, got.naming) << way;
        EXPECT_EQ(images.fit, got.fit) << way;
        EXPECT_EQ(images.resolution, got.resolution) << way;
        EXPECT_EQ(images.principal, got.principal) << way;
        EXPECT_EQ(images.cutOut, got.cutOut) << way;
        EXPECT_EQ(images.maxPixels, got.maxPixels) << way;
        EXPECT_EQ(images.background, got.background) << way;
        EXPECT_EQ(images.width, got.width) << way;
        EXPECT_EQ(images.height, got.height) << way;
        EXPECT_EQ(images.undistort, got.undistort) << way;
        EXPECT_EQ(wide(images.extension), wide(got.extension)) << way;
        EXPECT_EQ(wide(images.suffix), wide(got.suffix)) << way;
        EXPECT_EQ(images.exportUndistorted, got.exportUndistorted) << way;
        EXPECT_EQ(images.exportDisabled, got.exportDisabled) << way;
    };

    Holder<IStream> written;
    ASSERT_EQ(S_OK, createPagedMemoryStream(written.put()));
    // First direction: the model export's writer produces the tree alone, without a ModelExport
    // block, and the camera exports' reader takes it.
    ASSERT_EQ(S_OK, writeCameraImageSettings(images, written.get()));
    ASSERT_EQ(S_OK, written->Seek(0, STREAM_SEEK_SET, nullptr));
    Holder<ICalibrationExportSettings> calibrationSettings;
    ASSERT_EQ(S_OK, createCalibrationExportSettingsFromStream(calibrationSettings.put(), written.get()));
    expectSame(*calibrationSettings->GetSettings(), "model text into the camera exports");

    Holder<ICalibrationExportSettings> made;
    // Opposite direction, through a stream of its own, so that nothing written by the first half
    // can be read here by mistake.
    ASSERT_EQ(S_OK, createCalibrationExportSettings(made.put(), images));
    Holder<IStream> saved;
    ASSERT_EQ(S_OK, createPagedMemoryStream(saved.put()));
    ASSERT_EQ(S_OK, made->Save(saved.get()));
    ASSERT_EQ(S_OK, saved->Seek(0, STREAM_SEEK_SET, nullptr));
    CameraImageSettings back;
    ASSERT_EQ(S_OK, readCameraImageSettings(saved.get(), &back));
    expectSame(back, "camera exports' text into the model export");
}

// Adds nothing to the store fixture, which supplies cache_ and dir_; it only gives the test a
// suite name of its own.
class ExportSidecarImagesTest : public testing::ModelStoreTest {};

// Exports one model of two parts twice, as a single file and as one file per part, and reads each
// sidecar back with the reader used for settings files. A sidecar is therefore itself a settings
// text.
TEST_F(ExportSidecarImagesTest, EverySidecarHoldsTheExportsImageSettings)
{
    Holder<IReconstruction> model;
    ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model.put()));
    IModelData* data = queryModelData(model.get());
    for (std::int32_t p = 0; p < 2; ++p) {
        // Part p fills the box from x = p to p + 1. The vertex numbers run on across the parts, 0
        // to 2 and then 3 to 5, while the triangle indices start at 0 in both.
        const float x = float(p);
        const PartBox region{{x, 0, -1, 0}, {x + 1, 1, 1, 0}};
        ASSERT_EQ(S_OK,
                  testing::addStoredTestPart(data, cache_.get(), p, {{x, 0, 0, 1}, {x + 1, 0, 0, 1}, {x, 1, 0, 1}},
                                             {std::uint32_t(3 * p), std::uint32_t(3 * p + 1), std::uint32_t(3 * p + 2)},
                                             3, {0, 1, 2}, nullptr, region));
    }
    ASSERT_EQ(S_OK, data->recountModels());
    Holder<IModelExportSettings> settings = settingsFrom(std::string(kHeaderOnly) + kImageTree);
    ASSERT_TRUE(settings);
    // A copy, so switching on the info file leaves the settings object alone. The image settings
    // are not part of these parameters and go to the export as an argument of their own.
    XmlModelExportParams params = *settings->getParams();
    params.writeInfoFile = 1;
    const double zero[3] = {0, 0, 0};
    const double unit[3] = {1, 1, 1};
    AffineModelExportFrame frame(unit, zero);
    for (std::uint8_t byParts : {0, 1}) {
        params.exportByParts = byParts;
        // The two rounds share a folder, so they use different names; a sidecar left by the first
        // round cannot pass for one of the second.
        const std::filesystem::path file = dir_ / (byParts ? "parts.obj" : "whole.obj");
        ASSERT_EQ(S_OK, exportStoredModel(model.get(), params, utf8ToUtf16(file.string()).c_str(), frame, nullptr,
                                          nullptr, nullptr, settings->getImageSettings()));
        // By parts, the part index goes between stem and extension as seven digits counted from 0,
        // so parts.obj becomes parts_0000000.obj and parts_0000001.obj. The sidecar's ending
        // follows the full file name.
        const std::vector<std::string> sidecars = byParts ? std::vector<std::string>{"parts_0000000.obj.vmInfo",
                                                                                     "parts_0000001.obj.vmInfo"}
                                                          : std::vector<std::string>{"whole.obj.vmInfo"};
        for (const std::string& name : sidecars) {
            // Binary mode hands the reader the bytes as they are on disk, with no line-end
            // translation.
            std::ifstream in(dir_ / name, std::ios::binary);
            ASSERT_TRUE(in) << name;
            std::stringstream text;
            text << in.rdbuf();
            Holder<IModelExportSettings> back = settingsFrom(text.str());
            ASSERT_TRUE(back) << name;
            // The header-only case above yields png and 0, so finding tif and 1 here shows that
            // the settings given to the export arrived and were not replaced by defaults.
            EXPECT_EQ(wide(u"tif"), wide(back->getImageSettings()->extension)) << name;
            EXPECT_EQ(1, back->getImageSettings()->exportDisabled) << name;
            EXPECT_EQ(wide(u"_u"), wide(back->getImageSettings()->suffix)) << name;
        }
    }
}

} // namespace
} // namespace vm
