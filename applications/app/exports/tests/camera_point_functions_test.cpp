// The camera table, the camera and point template functions over a small
// component, and the names and paths of camera images.
#include "applications/alignment/engine/testing/recording_progress.h"
#include "applications/app/exports/camera_image_writer.h"
#include "applications/app/exports/camera_point_functions.h"
#include "applications/app/exports/control_point_functions.h"
#include "applications/app/exports/image_functions.h"
#include "applications/app/exports/template_exporter.h"
#include "applications/core/streams/file_stream.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/imaging/input/testing/listed_inputs.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace vm {
namespace {

namespace fs = std::filesystem;

using Input = testing::ListedImageInput;
using Inputs = testing::ListedInputs;

// Four cameras (inputs 0-3, camera c at x = c) and four points:
// 0 seen by cameras 0, 1 and 2; 1 flagged as skipped, seen by 0; 2 seen
// only by camera 1; 3 at infinity (w = 0), seen by camera 2.
struct Scene {
    // Held by its concrete type, not by an interface, so that tests can change paths and sizes or
    // remove inputs after the scene is built.
    Holder<Inputs> inputs;
    Holder<IComponent> component;
};

Scene makeScene()
{
    Scene s;
    EXPECT_EQ(S_OK, (createObject<Inputs, Inputs>(s.inputs.put())));
    // The paths cover a folder with an extension, a bare name without either, and a folder with a
    // name that has no extension.
    const char16_t* paths[] = {u"/data/a/IMG_1.JPG", u"/data/b/IMG_2.tif", u"noFolder", u"/data/IMG_4"};
    for (std::uint32_t i = 0; i < 4; ++i) {
        Holder<Input> input;
        // The widths 640 to 643 tell the inputs apart: a width of 642 in a result can only come
        // from input 2.
        EXPECT_EQ(S_OK,
                  (createObject<Input, Input>(input.put(), paths[i], 640 + i, 480, static_cast<std::int32_t>(i))));
        s.inputs->inputs.push_back(input);
    }
    Holder<IInputRecordTable> table;
    EXPECT_EQ(S_OK, createInputRecordTable(table.put()));
    // The counts 4, 4 and 6 size the arrays that the code below fills in place, so they have to
    // agree with its loops and with the length of `obs`.
    EXPECT_EQ(S_OK, createComponent(GUID{}, 0x102, 4, 4, 0, 6, table.get(), s.component.put()));
    for (std::uint32_t c = 0; c < 4; ++c) {
        CameraRecord camera{};
        camera.rotation = Matrix3::identity();
        // With an identity rotation the camera centre is the negated translation, so -c puts
        // camera c at x = c. The focal length 1 + c is different for each camera too.
        camera.translation = {-static_cast<double>(c), 0, 0};
        camera.intrinsics.focal = 1.0 + c;
        camera.intrinsics.aspect = 1;
        camera.inputIndex = c;
        EXPECT_EQ(S_OK, s.component->setCamera(c, camera));
    }
    TrackPoint* points = nullptr;
    PointObservation* observations = nullptr;
    std::int32_t n = 0;
    EXPECT_EQ(S_OK, s.component->getPoints(&points, &n));
    EXPECT_EQ(S_OK, s.component->getObservations(&observations, &n));
    // Each entry is camera, feature index, x and y. The entries are grouped by point: three for
    // point 0, then one each for points 1, 2 and 3. The feature indexes 10 to 15 are unique, so an
    // exported line shows which observation it came from.
    const PointObservation obs[6] = {{0, 10, 0.1f, 0.2f}, {1, 11, 0.3f, 0.4f}, {2, 12, 0.5f, 0.25f},
                                     {0, 13, 0, 0},       {1, 14, 0, 0},       {2, 15, -0.125f, 0}};
    std::memcpy(observations, obs, sizeof obs);
    // Homogeneous positions: {2, 4, 6, 2} is the point (1, 2, 3), which shows whether w is divided
    // out. The last one has w = 0 and must be exported without a division.
    const double positions[4][4] = {{2, 4, 6, 2}, {1, 1, 1, 1}, {5, 5, 5, 1}, {1, 2, 3, 0}};
    const std::uint32_t counts[4] = {3, 1, 1, 1};
    const std::uint32_t flags[4] = {0, kExportSkippedPointFlag, 0, 0};
    std::uint32_t first = 0;
    for (int p = 0; p < 4; ++p) {
        std::memcpy(points[p].position, positions[p], sizeof positions[p]);
        // Red is the lowest byte: point 0 gets red 1, green 2, blue 3 and point 3 gets four times
        // that, 4, 8, 12. The factor stays too small for a carry between the bytes.
        points[p].colour = 0x030201u * static_cast<std::uint32_t>(p + 1);
        points[p].pointFlags = flags[p];
        points[p].observationCount = counts[p];
        points[p].referenceIndex = -1;
        // Each point refers to its run inside the component's one observation array. `first` takes
        // the values 0, 3, 4 and 5, and the counts have to add up to the 6 observations.
        points[p].observations = observations + first;
        first += counts[p];
    }
    return s;
}

TEST(CameraExportTableTest, SlotsPerCameraPositionsByListAndCountsOfExportedObservations)
{
    Scene s = makeScene();
    // Deliberately not in camera order: camera 2 gets export position 0 and camera 0 position 1,
    // so an index into the component can't pass for a position in the export.
    const std::uint32_t order[] = {2, 0};
    CameraExportTable table;
    ASSERT_EQ(S_OK, buildExportCameraTable(s.component.get(), s.inputs.get(), 2, order, table));
    // One slot for each camera of the component, not only for the two exported ones, so that slots
    // can be looked up by camera index.
    ASSERT_EQ(4u, table.slots.size());
    EXPECT_EQ(1, table.slots[2].exported);
    EXPECT_EQ(0u, table.slots[2].exportPosition);
    EXPECT_EQ(1, table.slots[0].exported);
    EXPECT_EQ(1u, table.slots[0].exportPosition);
    EXPECT_EQ(0, table.slots[1].exported);
    EXPECT_EQ(0, table.slots[3].exported);
    EXPECT_EQ(642u, table.slots[2].width);
    EXPECT_EQ(3.0, table.slots[2].initialIntrinsics.focal);
    // Points 0 and 3 count; the skipped point 1 and point 2 (seen only by
    // camera 1) do not.
    EXPECT_EQ(2u, table.pointsCount);
    // Point 0 counts twice, for cameras 0 and 2, since camera 1 is not exported; point 3 adds one.
    // The observation of skipped point 1 is missing from camera 0's count too, which is why that
    // is 1 and not 2.
    EXPECT_EQ(3u, table.measurementsCount);
    EXPECT_EQ(1u, table.slots[0].observationCount);
    EXPECT_EQ(2u, table.slots[2].observationCount);
    EXPECT_EQ(0u, table.slots[1].observationCount);

    // Refused lists: one camera named twice, and index 4 where the last camera is 3.
    const std::uint32_t twice[] = {1, 1};
    const std::uint32_t beyond[] = {4};
    EXPECT_EQ(E_INVALIDARG, buildExportCameraTable(s.component.get(), s.inputs.get(), 2, twice, table));
    EXPECT_EQ(E_INVALIDARG, buildExportCameraTable(s.component.get(), s.inputs.get(), 1, beyond, table));
    // Camera 3 still exists in the component, but the input its record points to is gone, so
    // exporting it has to fail.
    s.inputs->inputs.pop_back();
    const std::uint32_t missing[] = {3};
    EXPECT_EQ(E_INVALIDARG, buildExportCameraTable(s.component.get(), s.inputs.get(), 1, missing, table));
}

// Gives each test an empty folder to export into, and `run` to expand a template there and get its
// text back.
class CameraPointExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs that run at the same time out of each other's folder.
        folder_ = fs::temp_directory_path() / ("vm-camera-export-" + std::to_string(::getpid()));
        // Clears what an earlier run with the same process id may have left behind; a folder that
        // doesn't exist is no error here.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Expands `body` with the functions of `provider` into out.txt and returns what the file then
    // holds. The result code goes out through `hr`, so that a test can show the text written up to
    // a failure. Relative names in the template resolve against the folder of out.txt.
    std::string run(ITemplateDataProvider* provider, const std::string& body, HRESULT* hr)
    {
        Holder<ITemplateExporter> exporter;
        EXPECT_EQ(S_OK, createTemplateExporter(exporter.put()));
        EXPECT_EQ(S_OK, exporter->AddProvider(provider));
        const std::u16string out = utf8ToUtf16((folder_ / "out.txt").string());
        Holder<IStream> stream;
        EXPECT_EQ(S_OK, createFileStream(stream.put(), out.c_str(), kFileStreamWrite | kFileStreamCreate));
        const std::string descriptor = "<body>" + body + "</body>";
        *hr = exporter->Export(descriptor.c_str(), out.c_str(), stream.get(), nullptr, nullptr);
        // The output stream is let go before the file is read, since text still held back in it
        // would be missing from the result.
        stream = nullptr;
        // Binary mode keeps line ends and bytes exactly as they were written.
        std::ifstream in(folder_ / "out.txt", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path folder_;
};

Holder<IExportTransform> projectFrame()
{
    // Default settings leave points where they are, so the coordinates in the expected texts are
    // those of the scene.
    Holder<IExportTransform> transform;
    EXPECT_EQ(S_OK, createExportTransform(transform.put(), ExportCoordinateSettings{}, nullptr));
    return transform;
}

TEST_F(CameraPointExportTest, CamerasInExportOrderAndTracksOfExportedCamerasOnly)
{
    Scene s = makeScene();
    const Holder<IExportTransform> transform = projectFrame();
    // Camera 2 comes before camera 0, so the expected lines show whether an index is an export
    // position or a camera index.
    const std::uint32_t order[] = {2, 0};
    Holder<ITemplateDataProvider> provider;
    ASSERT_EQ(S_OK, createCameraPointTemplateFunctions(provider.put(), transform.get(), s.inputs.get(),
                                                       s.component.get(), 2, order));
    HRESULT hr = E_FAIL;
    // The text after a function's last comma is its body, repeated for each camera, point or
    // observation, so line breaks belong to the body they stand in. ExportTrack is nested in the
    // body of ExportPoints because it lists the observations of the current point.
    const std::string text = run(
        provider.get(),
        "$(cameraCount:d) $(pointsCount:d) $(measurementsCount:d) $(units) $(unitsShort) $(coordSystemName)\n"
        "$ExportCameras($(index:d) [$(imagePath)][$(imageName)][$(imageExt)] $(x:.1f) $(f:.1f) $(width:d)\n)"
        "$ExportPoints(P$(index:d) L$(trackLength:d) $(r:d),$(g:d),$(b:d) $(x:.1f) $(y:.1f) $(z:.1f)"
        "$ExportTrack( <$(imageIndex:d) $(featureIndex:d) $(x:.3f) $(y:.3f) $(width:d)>)\n)",
        &hr);
    ASSERT_EQ(S_OK, hr) << text;
    // `index` and `imageIndex` are export positions: the track entry of camera 0 says 1. Points
    // keep their own numbers, P0 and P3, and a track keeps the order of its observations, so
    // position 1 stands before 0. Each width is that of the camera's input.
    EXPECT_EQ("2 2 3 meter m Grid Plane\n"
              "0 [][noFolder][] 2.0 3.0 642\n"
              "1 [/data/a/][IMG_1][.JPG] 0.0 1.0 640\n"
              // Camera 1 is not exported: its observation is not listed,
              // and the track length counts the two that are.
              "P0 L2 1,2,3 1.0 2.0 3.0 <1 10 0.100 0.200 640> <0 12 0.500 0.250 642>\n"
              "P3 L1 4,8,12 1.0 2.0 3.0 <0 15 -0.125 0.000 642>\n",
              text);
}

TEST_F(CameraPointExportTest, TrackOutsidePointsFailsAndWrittenImagesNameTheCameras)
{
    Scene s = makeScene();
    const Holder<IExportTransform> transform = projectFrame();
    const std::uint32_t order[] = {1};
    // One written file for each exported camera, in export order. When the list is given,
    // imagePath, imageName and imageExt describe the written file, and only originalFile still
    // names the input.
    const std::vector<std::u16string> written = {u"/out/cams_Attachments/00001.png"};
    Holder<ITemplateDataProvider> provider;
    ASSERT_EQ(S_OK, createCameraPointTemplateFunctions(provider.put(), transform.get(), s.inputs.get(),
                                                       s.component.get(), 1, order, &written));
    HRESULT hr = E_FAIL;
    const std::string text = run(provider.get(),
                                 "$ExportCameras([$(imagePath)][$(imageName)][$(imageExt)] $(originalFile))", &hr);
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ("[/out/cams_Attachments/][00001][.png] /data/b/IMG_2.tif", text);
    (void)run(provider.get(), "$ExportTrack(x)", &hr);
    // ExportTrack needs the current point that ExportPoints sets, so using it on its own fails the
    // export and is not expanded to an empty text.
    EXPECT_TRUE(FAILED(hr));

    // Two files for one exported camera: a list of another length can't be matched to the cameras
    // and is refused when the provider is created.
    const std::vector<std::u16string> wrongCount = {u"a.png", u"b.png"};
    Holder<ITemplateDataProvider> refused;
    EXPECT_EQ(E_INVALIDARG, createCameraPointTemplateFunctions(refused.put(), transform.get(), s.inputs.get(),
                                                               s.component.get(), 1, order, &wrongCount));
    EXPECT_EQ(E_INVALIDARG,
              createCameraPointTemplateFunctions(refused.put(), nullptr, s.inputs.get(), s.component.get(), 1, order));
    // A null order is refused when the count is 1, since there is no list to take the camera from.
    EXPECT_EQ(E_INVALIDARG, createCameraPointTemplateFunctions(refused.put(), transform.get(), s.inputs.get(),
                                                               s.component.get(), 1, nullptr));
}

// Two control points: a named ground control point in WGS 84 (stored in
// radians) placed where its coordinates say, and an unnamed tie point with
// one measurement at the centre of a 4000 x 3000 image.
TEST_F(CameraPointExportTest, ControlPointsInDegreesMeasurementsInPixelsAndToDms)
{
    Scene s = makeScene();
    // The size turns the centred measurement added below into pixel (2000, 1500).
    s.inputs->inputs[0]->width = 4000;
    s.inputs->inputs[0]->height = 3000;
    Holder<IControlPointStoreData> data;
    ASSERT_EQ(S_OK, createControlPointStore(data.put()));
    Holder<IControlPointStore> store(static_cast<IControlPointStore*>(data.get()));
    Holder<ICoordinateSystem> wgs84;
    ASSERT_EQ(S_OK, CreateCoordinateSystem(u"+proj=longlat +datum=WGS84 +no_defs", wgs84.put()));
    const double lat = 48.2084722, lon = 16.3725042;
    for (int i = 0; i < 2; ++i) {
        ControlPoint record{};
        ControlPoint* point = nullptr;
        // `point` refers to the record kept by the store, so the assignments below change the
        // stored control point and not the local `record`.
        ASSERT_EQ(S_OK, store->insertControlPoint(&record, 99, nullptr, &point));
        if (i == 0) {
            point->type = kControlPointGround;
            // Longitude is the first coordinate and latitude the second, both in radians; the
            // template prints them in degrees. Swapping them would exchange inlat and inlon in the
            // expected text.
            point->position[0] = lon / kRadiansToDegrees;
            point->position[1] = lat / kRadiansToDegrees;
            point->position[2] = 171.5;
            // The temporary holder takes a reference of its own and `detach` passes it to the
            // point, so `wgs84` stays usable for the second point and each point owns one
            // reference.
            point->coordinateSystem = Holder<ICoordinateSystem>(wgs84.get()).detach();
            StringHolder name;
            ASSERT_EQ(S_OK, setString(name, u"Base"));
            // `detach` hands the string over to the record; otherwise `name` would free it at the
            // end of this block.
            point->name = name.detach();
            // The conversion overwrites its argument, so it works on a copy and the point keeps
            // its position in radians.
            double common[3] = {point->position[0], point->position[1], point->position[2]};
            ASSERT_EQ(S_OK, coordsys::storedPositionToCommon(wgs84.get(), common));
            for (int k = 0; k < 3; ++k)
                point->measurements->position[k] = 2 * common[k];
            // The placed position is homogeneous with w = 2, and its coordinates were doubled to
            // match. The actual position and the zero error come out right only if w is divided
            // out.
            point->measurements->position[3] = 2;
            // This flag is what isAligned reports. The second point never gets it, so its error
            // function writes nothing.
            point->triangulated = 1;
        } else {
            point->coordinateSystem = Holder<ICoordinateSystem>(wgs84.get()).detach();
        }
    }
    ImageMeasurement measurement{};
    // Index 1 is the unnamed tie point. x and y stay 0 from the initialisation, which is the image
    // centre.
    measurement.controlPoint = 1;
    ASSERT_EQ(S_OK, store->addMeasurement(0, &measurement, nullptr, false, -1));
    const Holder<IExportTransform> transform = projectFrame();
    Holder<ITemplateDataProvider> provider;
    ASSERT_EQ(S_OK, createControlPointTemplateFunctions(provider.put(), s.inputs.get(), nullptr, store.get(),
                                                        transform.get(), nullptr, 0, true));
    HRESULT hr = E_FAIL;
    // ControlPointError and ImageMeasurementError write their body only when there is an error to
    // give, so the texts "|E" and "M" show whether they had one. Base expects E0.000, because it
    // was placed exactly at its own coordinates.
    const std::string text = run(
        provider.get(),
        "$ExportControlPoints([$(name)|$(isGroundControl)|$(inlat:.7f)|$(inlon:.7f)|"
        "$(inalt:.1f)|$(isAligned)|$(actualLat:.7f)|$(actualAlt:.3f)|$(measurementsCount:d)|"
        "$ToDMS(inlat,$(degrees:d) $(minutes:d) $(seconds:.1f))$ControlPointError(index,|E$(cpError3D:.3f))])"
        "$ExportControlPointsMeasurements(<$(pointName) $(imageName)$(imageExt) "
        "$(x:.1f) $(y:.1f)$ImageMeasurementError(pointIndex,measurementIndex,M)>)"
        "$ToDMS(-12.5,{$(positiveHemisphere) $(degrees:d) $(minutes:d) "
        "$(seconds:.1f)})",
        &hr);
    ASSERT_EQ(S_OK, hr) << text;
    // The tie point is not aligned: no error line; its measurement has no
    // reprojection error without a component: none either.
    const std::string second = "[point " + std::to_string(store->controlPointAt(1)->id) + "|false|0.0000000|";
    // The bracket closes straight after the zero angles, which shows that the tie point got no
    // error text.
    EXPECT_NE(std::string::npos, text.find("|0 0 0.0]")) << text;
    // Position 0 means that the ground control point comes first. Its seconds, 30.49992, are
    // rounded to 30.5 by the format, and its count of 0 shows that the measurement belongs to the
    // other point.
    EXPECT_EQ(0u, text.find("[Base|true|48.2084722|16.3725042|171.5|true|48.2084722|171.500|0|48 12 30.5|E0.000]"))
        << text;
    EXPECT_NE(std::string::npos, text.find(second)) << text;
    // The closing > follows the pixel position directly, so no M was written for this measurement.
    EXPECT_NE(std::string::npos,
              text.find("<point " + std::to_string(store->controlPointAt(1)->id) + " IMG_1.JPG 2000.0 1500.0>"))
        << text;
    // ToDMS works outside the point list too.
    EXPECT_NE(std::string::npos, text.find("{false 12 30 0.0}")) << text;
}

// Writes a w x h grey BGRA image in `container`.
void writeImage(const fs::path& path, std::uint32_t w, std::uint32_t h, const GUID& container)
{
    std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4);
    // Every fourth byte is the alpha value, kept opaque. The other bytes change along the image,
    // so the file has real content to compare.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : (i / 7) % 251);
    ImagingHelper helper;
    // A failing ASSERT leaves only this helper. The calling test goes on and then fails where it
    // uses the missing file.
    ASSERT_EQ(S_OK, helper.writeImageFile(utf8ToUtf16(path.string()).c_str(), container, GUID_WICPixelFormat32bppBGRA,
                                          w, h, w * 4, pixels.data()));
}

std::string bytesOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(CameraPointExportTest, SaveImageScalesCopiesOrReencodesAndGetImageInfoReadsSizes)
{
    // One landscape and one portrait image, so that fitting into a box and the relative sizes are
    // tried with either side as the larger one.
    writeImage(folder_ / "wide.jpg", 400, 300, GUID_ContainerFormatJpeg);
    writeImage(folder_ / "tall.png", 30, 40, GUID_ContainerFormatPng);
    Holder<ITemplateDataProvider> provider;
    ASSERT_EQ(S_OK, createImageTemplateFunctions(provider.put(), nullptr));
    const std::string wide = (folder_ / "wide.jpg").string();
    const std::string tall = (folder_ / "tall.png").string();
    HRESULT hr = E_FAIL;
    // The box 80 x 80 keeps the shape: 400 x 300 scaled by 0.2 is 80 x 60. A size of 0, 0 asks for
    // no scaling. For the 30 x 40 image the ratio is 0.75, and the relative sizes are taken from
    // the larger side: 30 / 40 and 40 / 40. A missing file reads as 0 x 0 and does not fail the
    // export.
    const std::string text = run(
        provider.get(),
        "$SaveImage(\"" + wide + "\",\"small.jpg\",80,80)$SaveImage(\"" + wide +
            "\",\"copy.JPG\",0,0)"
            "$SaveImage(\"" +
            tall +
            "\",\"tall.jpg\",0,0)"
            "$GetImageInfo(\"small.jpg\",[$(width:d) $(height:d)])$GetImageInfo(\"" +
            tall +
            "\",[$(ratio:.2f) $(relWidth:.2f) $(relHeight:.2f)])$GetImageInfo(\"missing.png\",[$(width:d) "
            "$(ratio:.1f)])",
        &hr);
    ASSERT_EQ(S_OK, hr) << text;
    EXPECT_EQ("[80 60][0.75 0.75 1.00][0 0.0]", text);
    // Same format and no scaling, so the file must be copied byte for byte; encoding a JPEG again
    // would change it. The format is matched without regard to case, as .jpg and .JPG show.
    EXPECT_EQ(bytesOf(folder_ / "wide.jpg"), bytesOf(folder_ / "copy.JPG"));
    ImagingHelper helper;
    Holder<IWICBitmapSource> frame;
    // The target has another extension than the source, so the image is encoded anew; opening it
    // shows that the result can be decoded.
    ASSERT_EQ(S_OK, helper.openImageFrame(utf8ToUtf16((folder_ / "tall.jpg").string()).c_str(), frame.put()));

    Holder<testing::RecordingProgress> progress;
    ASSERT_EQ(S_OK, (createObject<testing::RecordingProgress, testing::RecordingProgress>(progress.put())));
    GUID container{};
    // An extension without an encoder gives E_NOTIMPL, a path without an extension E_FAIL. In the
    // second path the dot belongs to a folder and must not count. Each failure reports one
    // message.
    EXPECT_EQ(E_NOTIMPL, imageContainerForPath(u"/a/b.webp", &container, progress.get()));
    EXPECT_EQ(E_FAIL, imageContainerForPath(u"/a.b/noExtension", &container, progress.get()));
    ASSERT_EQ(2u, progress->errors.size());
    // The whole message is compared, with the extensions in their order, so a change to the
    // supported formats changes this text as well.
    EXPECT_EQ(u"Unsupported file format '.webp'. Supported formats are: .jpe .jpeg .jpg .png .bmp .dib .gif .tiff .tif",
              progress->errors[0].message);
    EXPECT_EQ(S_OK, imageContainerForPath(u"x.TIF", &container, nullptr));
    EXPECT_EQ(GUID_ContainerFormatTiff, container);
}

// Hands out grey rasters of the size asked for and records the sizes.
class SizedImages final : public ComObject<SizedImages, ICameraImageProvider> {
public:
    // As many images as the scene has cameras. Each is 640 x 480, whatever size the camera's input
    // has.
    std::uint32_t GetCount() override { return 4; }
    HRESULT GetImageSize(std::int32_t, std::uint32_t* size) override
    {
        size[0] = 640;
        size[1] = 480;
        return S_OK;
    }
    HRESULT CreateImage(std::uint32_t format, std::int32_t camera, IImageSource** out) override
    {
        // The unscaled image is made by the scaled call at its own size, so both ways hand out the
        // same grey.
        return CreateImageScaled(format, camera, 640, 480, out);
    }
    HRESULT CreateImageScaled(std::uint32_t, std::int32_t, std::uint32_t w, std::uint32_t h,
                              IImageSource** out) override
    {
        Holder<IRasterImage> raster;
        VM_RETURN_IF_FAILED(createRasterImage(raster.put()));
        VM_RETURN_IF_FAILED(allocRgba8Pixels(raster.get(), w, h));
        std::memset(raster->getPixels(), 0x80, std::size_t(w) * h * 4);
        // QueryInterface adds the reference that the caller receives; the local holder releases
        // its own on return.
        return raster->QueryInterface(IImageSource::IID_, reinterpret_cast<void**>(out));
    }
};

TEST_F(CameraPointExportTest, WrittenImagesTakeTheirSizeAndTheSlotsTheirIntrinsics)
{
    Scene s = makeScene();
    const std::uint32_t order[] = {0, 2};
    struct Case {
        std::uint32_t downscale, fixedWidth, fixedHeight, width, height;
        // The focal length is in units of the larger side, and the aspect is the vertical scale
        // against the horizontal one. Halving changes neither. Going from 640 x 480 to 800 x 800
        // scales x by 1.25 and y by 5/3, so the focal length stays 640 * 1.25 / 800 = 1 and the
        // aspect becomes (5/3) / 1.25 = 4/3.
        double focal, aspect;
    } cases[] = {
        {0, 0, 0, 640, 480, 1.0, 1.0}, // own size
        {2, 0, 0, 320, 240, 1.0, 1.0}, // halved: normalised values stay
        {2, 800, 800, 800, 800, 1.0, 4.0 / 3.0}, // fixed size wins: stretched more in y
    };
    for (const Case& c : cases) {
        CameraExportTable table;
        // Built anew for each case, because writing the images changes sizes and intrinsics in the
        // slots; a second case would start from the results of the first.
        ASSERT_EQ(S_OK, buildExportCameraTable(s.component.get(), s.inputs.get(), 2, order, table));
        // Some distortion to lose: written images are undistorted, so the slot has to describe
        // them with k1 = 0 afterwards.
        table.slots[0].camera.intrinsics.k1 = 0.3;
        Holder<SizedImages> images;
        ASSERT_EQ(S_OK, (createObject<SizedImages, SizedImages>(images.put())));
        CameraImageNaming naming;
        naming.mode = 2;
        naming.folder = utf8ToUtf16(folder_.string());
        naming.extension = u"png";
        naming.downscale = c.downscale;
        naming.fixedWidth = c.fixedWidth;
        naming.fixedHeight = c.fixedHeight;
        std::vector<std::u16string> written;
        ASSERT_EQ(S_OK, writeCameraImages(images.get(), s.inputs.get(), naming, table, written, nullptr));
        ASSERT_EQ(2u, written.size());
        const CameraExportSlot& slot = table.slots[0];
        EXPECT_EQ(c.width, slot.width);
        EXPECT_EQ(c.height, slot.height);
        EXPECT_NEAR(c.focal, slot.camera.intrinsics.focal, 1e-12) << c.width;
        EXPECT_NEAR(c.aspect, slot.camera.intrinsics.aspect, 1e-12) << c.width;
        EXPECT_EQ(0.0, slot.camera.intrinsics.k1);
        // The written file is opened as well, since the template takes its sizes from the slots
        // and the two must agree.
        ImagingHelper helper;
        Holder<IWICBitmapSource> frame;
        ASSERT_EQ(S_OK, helper.openImageFrame(written[0].c_str(), frame.put()));
        std::uint32_t w = 0, h = 0;
        ASSERT_EQ(S_OK, frame->GetSize(&w, &h));
        EXPECT_EQ(c.width, w);
        EXPECT_EQ(c.height, h);
    }
    // Describing the images without writing them leaves the same slots.
    CameraExportTable described;
    ASSERT_EQ(S_OK, buildExportCameraTable(s.component.get(), s.inputs.get(), 2, order, described));
    described.slots[0].camera.intrinsics.k1 = 0.3;
    CameraImageNaming halved;
    halved.downscale = 2;
    halved.writeFiles = false;
    // Makes the same changes to the slots as writing does, without a provider or any files, so the
    // exported text is the same whether or not the images are written.
    describeUndistortedImages(halved, described);
    EXPECT_EQ(320u, described.slots[0].width); // input 0 is 640 x 480
    EXPECT_EQ(240u, described.slots[0].height);
    EXPECT_EQ(0.0, described.slots[0].camera.intrinsics.k1);
    // A principal point keeps its place in the image when it is resampled.
    CameraIntrinsics k{};
    k.focal = 1;
    k.aspect = 1;
    k.cx = 0.1;
    k.cy = -0.05;
    // Only the width is halved, so the larger side changes from the width 640 to the height 480
    // and every normalised value has to be converted to the new unit.
    const CameraIntrinsics r = resampledIntrinsics(k, 640, 480, 320, 480);
    // Pixel (0.1 * 640 + 320) = 384 of 640 becomes 192 of 320; normalised
    // by the new larger side 480.
    EXPECT_NEAR((192.0 - 160.0) / 480.0, r.cx, 1e-12);
    // The vertical offset stays at -0.05 * 640 = -32 pixels, but is now divided by 480.
    EXPECT_NEAR((-0.05 * 640 + 240 - 240) / 480.0, r.cy, 1e-12);
    EXPECT_NEAR(0.5 * 640 / 480.0, r.focal, 1e-12);
    // In pixels the focal length is now 320 across and still 640 down, a ratio of 2.
    EXPECT_NEAR(2.0, r.aspect, 1e-12);
}

TEST(CameraImageNamesTest, NamingModesJoinTheFolderWithOneSeparator)
{
    struct Case {
        // Mode 2 is the position counted from 1; 3 and 4 put the prefix in front and count from 0
        // and from 1; 5 takes the source name without its extension. Any other value, such as 0 or
        // 9 here, gives the bare position counted from 0.
        std::uint32_t mode;
        // A separator is added only where the folder lacks one. An empty folder gets none, since
        // the name would otherwise move to the root.
        const char16_t* folder;
        std::uint32_t position;
        const char16_t* expected;
    } cases[] = {
        {2, u"/out/", 0, u"/out/00001.png"},
        {2, u"/out", 0, u"/out/00001.png"},
        {3, u"/out/", 0, u"/out/cam_00000.png"},
        {4, u"C:\\out\\", 0, u"C:\\out\\cam_00001.png"},
        {5, u"/out/", 3, u"/out/IMG_0001.png"},
        {0, u"/out/", 7, u"/out/00007.png"},
        {9, u"", 12, u"00012.png"},
    };
    for (const Case& c : cases) {
        CameraImageNaming naming;
        naming.mode = c.mode;
        naming.folder = c.folder;
        naming.prefix = u"cam";
        naming.extension = u"png";
        std::u16string out;
        ASSERT_EQ(S_OK, makeImageFileName(naming, u"IMG_0001.JPG", c.position, out)) << c.mode;
        EXPECT_EQ(std::u16string(c.expected), out) << c.mode;
    }
    CameraImageNaming naming;
    naming.mode = 5;
    naming.extension = u"png";
    std::u16string out;
    // Without a dot the whole source name is the stem, and the new extension is appended.
    ASSERT_EQ(S_OK, makeImageFileName(naming, u"noDot", 0, out));
    EXPECT_EQ(u"noDot.png", out);
    // 1020 characters of folder, a separator and "IMG.png" make 1028, which is too long; the name
    // is refused and not cut.
    naming.folder = std::u16string(1020, u'f');
    EXPECT_EQ(E_INVALIDARG, makeImageFileName(naming, u"IMG.JPG", 0, out));
}

TEST(CameraImageNamesTest, SourceNamesThatMeetInOneOutputFileFailTheExport)
{
    CameraImageNaming naming;
    // The mode that takes names from the sources. It drops the folder and the extension, so
    // different sources can end up with the same output name.
    naming.mode = 5;
    naming.folder = u"/out/";
    naming.extension = u"png";
    struct Case {
        std::vector<std::u16string> sources;
        bool collides;
    } cases[] = {
        {{u"/a/IMG_1.JPG", u"/b/IMG_1.JPG"}, true}, // one name in two folders
        {{u"/a/IMG_1.JPG", u"/a/IMG_1.tif"}, true}, // one stem, two extensions
        {{u"/a/IMG_1.JPG", u"/a/IMG_2.JPG"}, false},
    };
    for (const Case& c : cases) {
        Holder<testing::RecordingProgress> progress;
        ASSERT_EQ(S_OK, (createObject<testing::RecordingProgress, testing::RecordingProgress>(progress.put())));
        std::vector<std::u16string> names;
        // The names of all images are made in one call, because a collision shows only when they
        // are compared with each other. If it went unnoticed, one image would overwrite another.
        const HRESULT hr = makeImageFileNames(naming, c.sources, names, progress.get());
        if (c.collides) {
            EXPECT_EQ(E_INVALIDARG, hr);
            ASSERT_EQ(1u, progress->errors.size());
            EXPECT_FALSE(progress->errors[0].message.empty());
        } else {
            EXPECT_EQ(S_OK, hr);
            EXPECT_EQ((std::vector<std::u16string>{u"/out/IMG_1.png", u"/out/IMG_2.png"}), names);
        }
    }
    // Numbered modes never collide, whatever the sources.
    naming.mode = 2;
    std::vector<std::u16string> names;
    // The same two sources as a collision above, but a numbered name depends only on the position.
    ASSERT_EQ(S_OK, makeImageFileNames(naming, {u"/a/x.jpg", u"/b/x.jpg"}, names, nullptr));
    EXPECT_EQ(u"/out/00002.png", names[1]);
}

TEST(CameraImageNamesTest, PathsSplitAtTheLastSeparatorAndOverlongPartsAreRefused)
{
    // The lengths mark the limits: a name may have 259 characters, not 260, and a folder with its
    // separator 1022, not 1023. In the first path the dot in "a.b" belongs to a folder, and in
    // "plain.tar.gz" only the last dot starts the extension.
    struct Case {
        std::u16string path;
        HRESULT hr;
        // Null where the text is not compared: in the refused rows, and for the very long parts,
        // where only acceptance matters.
        const char16_t* folder;
        const char16_t* name;
        const char16_t* extension;
    } cases[] = {
        {u"C:\\img\\a.b\\IMG.JPG", S_OK, u"C:\\img\\a.b\\", u"IMG", u".JPG"},
        {u"/d/a.b/name", S_OK, u"/d/a.b/", u"name", u""},
        {u"plain.tar.gz", S_OK, u"", u"plain.tar", u".gz"},
        {u"/d/" + std::u16string(260, u'n'), E_INVALIDARG, nullptr, nullptr, nullptr},
        {std::u16string(1022, u'd') + u"/x.png", E_INVALIDARG, nullptr, nullptr, nullptr},
        {u"/d/" + std::u16string(259, u'n'), S_OK, u"/d/", nullptr, u""},
        {std::u16string(1021, u'd') + u"/x.png", S_OK, nullptr, u"x", u".png"},
    };
    for (const Case& c : cases) {
        SplitImagePath split;
        EXPECT_EQ(c.hr, splitExportImagePath(c.path.c_str(), split)) << c.path.size();
        if (c.hr != S_OK)
            continue;
        if (c.folder) {
            EXPECT_EQ(std::u16string(c.folder), split.folder);
        }
        if (c.name) {
            EXPECT_EQ(std::u16string(c.name), split.name);
        }
        EXPECT_EQ(std::u16string(c.extension), split.extension);
    }
    std::u16string joined;
    // A trailing backslash already counts as the separator, even after a folder written with a
    // slash. The 0 sets no small limit, unlike the 8 and 9 below.
    EXPECT_EQ(S_OK, joinExportPath(u"/out\\", u"a.txt", 0, joined));
    EXPECT_EQ(u"/out\\a.txt", joined);
    // The limit includes the terminator: "/out/abc" has 8 characters and needs 9.
    EXPECT_EQ(E_INVALIDARG, joinExportPath(u"/out/", u"abc", 8, joined));
    EXPECT_EQ(S_OK, joinExportPath(u"/out/", u"abc", 9, joined));
}

// Counts the images asked for; every image fails to render.
class CountingImages final : public ComObject<CountingImages, ICameraImageProvider> {
public:
    std::uint32_t GetCount() override { return 4; }
    HRESULT GetImageSize(std::int32_t, std::uint32_t* size) override
    {
        size[0] = 8;
        size[1] = 6;
        return S_OK;
    }
    HRESULT CreateImage(std::uint32_t, std::int32_t, IImageSource**) override
    {
        ++asked;
        // Another code than the E_NOTIMPL of the scaled call, so the result of the writer shows
        // which of the two was asked and that its error was passed on unchanged.
        return E_ACCESSDENIED;
    }
    HRESULT CreateImageScaled(std::uint32_t, std::int32_t, std::uint32_t, std::uint32_t, IImageSource**) override
    {
        return E_NOTIMPL;
    }
    // Atomic, so the count stays right even if images are asked for from more than one thread.
    std::atomic<int> asked{0};
};

// The centre pixel (B, G, R) of a written image, decoded again.
std::vector<int> centrePixel(const std::u16string& path, std::uint32_t* w, std::uint32_t* h)
{
    ImagingHelper helper;
    Holder<IWICBitmapSource> frame;
    EXPECT_EQ(S_OK, helper.openImageConverted(path.c_str(), GUID_WICPixelFormat32bppBGRA, frame.put()));
    // A file that can't be opened gives an empty list, which matches no expected pixel, and avoids
    // using the empty holder.
    if (!frame)
        return {};
    EXPECT_EQ(S_OK, frame->GetSize(w, h));
    std::vector<std::uint8_t> pixels(std::size_t(*w) * *h * 4);
    EXPECT_EQ(S_OK, frame->CopyPixels(nullptr, *w * 4, static_cast<std::uint32_t>(pixels.size()), pixels.data()));
    // The row in the middle times the width, plus the middle column, times 4 bytes: for 160 x 120
    // that is (60 * 160 + 80) * 4 = 38720. Rows have no padding, because the stride passed above
    // is exactly w * 4.
    const std::size_t at = (std::size_t(*h / 2) * *w + *w / 2) * 4;
    return {pixels[at], pixels[at + 1], pixels[at + 2]};
}

TEST_F(CameraPointExportTest, ImagesAreWrittenInEveryContainerThePlatformEncodes)
{
    Scene s = makeScene();
    const std::uint32_t order[] = {0, 2};
    struct Case {
        const char16_t* extension;
        GUID container;
        GUID pixelFormat;
        // The first bytes of the file, which prove that the container was really used and not just
        // the extension. It is empty for TIFF, which may start in two ways, one for each byte
        // order, and is checked separately below.
        std::string magic;
        // JPEG is lossy and may move the grey by a few levels. The 64-bit format goes to 16 bits
        // per channel and back to 8, where rounding may cost one level. The others must return the
        // value exactly.
        int tolerance; // of the grey level read back
    } cases[] = {
        {u"png", GUID_ContainerFormatPng, GUID_WICPixelFormat32bppBGRA, "\x89PNG", 0},
        {u"jpg", GUID_ContainerFormatJpeg, GUID_WICPixelFormat24bppBGR, "\xFF\xD8", 3},
        {u"tif", GUID_ContainerFormatTiff, GUID_WICPixelFormat32bppBGRA, "", 0},
        {u"bmp", GUID_ContainerFormatBmp, GUID_WICPixelFormat24bppBGR, "BM", 0},
        {u"png", GUID_ContainerFormatPng, GUID_WICPixelFormat64bppRGBA, "\x89PNG", 1},
    };
    for (const Case& c : cases) {
        CameraExportTable table;
        ASSERT_EQ(S_OK, buildExportCameraTable(s.component.get(), s.inputs.get(), 2, order, table));
        Holder<SizedImages> images;
        ASSERT_EQ(S_OK, (createObject<SizedImages, SizedImages>(images.put())));
        CameraImageNaming naming;
        naming.mode = 3;
        naming.prefix = u"cams";
        naming.folder = utf8ToUtf16(folder_.string());
        naming.extension = c.extension;
        naming.container = c.container;
        naming.pixelFormat = c.pixelFormat;
        // 640 / 4 = 160 and 480 / 4 = 120, the size expected of each file.
        naming.downscale = 4;
        std::vector<std::u16string> written;
        // The first and the last case write the same PNG names into one folder, so an existing
        // image also has to be replaced without an error.
        ASSERT_EQ(S_OK, writeCameraImages(images.get(), s.inputs.get(), naming, table, written, nullptr))
            << utf16ToUtf8(c.extension);
        ASSERT_EQ(2u, written.size());
        for (const std::u16string& path : written) {
            const std::string bytes = bytesOf(fs::path(utf16ToUtf8(path.c_str())));
            if (!c.magic.empty()) {
                EXPECT_EQ(bytes.substr(0, c.magic.size()), c.magic) << utf16ToUtf8(path.c_str());
            } else {
                EXPECT_TRUE(bytes.rfind("II*", 0) == 0 || bytes.rfind("MM", 0) == 0) << utf16ToUtf8(path.c_str());
            }
            std::uint32_t w = 0, h = 0;
            const std::vector<int> centre = centrePixel(path, &w, &h);
            EXPECT_EQ(160u, w);
            EXPECT_EQ(120u, h);
            ASSERT_EQ(3u, centre.size());
            for (const int v : centre)
                EXPECT_NEAR(0x80, v, c.tolerance) << utf16ToUtf8(path.c_str());
            // No file with the added ending ".new" may be left beside a finished image.
            EXPECT_FALSE(fs::exists(utf16ToUtf8(path.c_str()) + ".new"));
        }
    }
}

TEST_F(CameraPointExportTest, AnImageLayerReplacesTheImageWhereItExists)
{
    // A has a layer file beside it and B has none, which is the only difference between the first
    // two cases.
    writeImage(folder_ / "A.jpg", 64, 48, GUID_ContainerFormatJpeg);
    writeImage(folder_ / "A_mask.png", 64, 48, GUID_ContainerFormatPng);
    writeImage(folder_ / "B.jpg", 64, 48, GUID_ContainerFormatJpeg);
    const std::string a = (folder_ / "A.jpg").string(), b = (folder_ / "B.jpg").string();
    const std::string dotted = (folder_ / "x.d" / "noext").string();
    struct Case {
        std::string path;
        const char16_t* suffix;
        std::string expected;
    } cases[] = {
        {a, u"_mask.png", (folder_ / "A_mask.png").string()},
        {b, u"_mask.png", b}, // no layer file: the image itself
        {a, u"", a},
        {dotted, u"_mask.png", dotted}, // the dot of a folder is no extension
    };
    for (const Case& c : cases) {
        // The layer path is the image path with its extension replaced by the suffix: A.jpg and
        // "_mask.png" give A_mask.png. It is used only if that file exists; an empty suffix leaves
        // the image itself.
        EXPECT_EQ(utf8ToUtf16(c.expected), layerImagePath(utf8ToUtf16(c.path), c.suffix)) << c.path;
    }

    // Written through the writer: camera 0's layer (white) is undistorted in
    // place of the provider's grey image, camera 2 has no layer.
    std::vector<std::uint8_t> white(std::size_t(640) * 480 * 4, 0xFF);
    {
        ImagingHelper helper;
        ASSERT_EQ(S_OK,
                  helper.writeImageFile(utf8ToUtf16((folder_ / "C_hdr.png").string()).c_str(), GUID_ContainerFormatPng,
                                        GUID_WICPixelFormat32bppBGRA, 640, 480, 640 * 4, white.data()));
    }
    Scene s = makeScene();
    // Neither C.jpg nor D.jpg is on disk, only C_hdr.png. Camera 0 can therefore become white only
    // through its layer, and camera 2 has to fall back to the provider.
    s.inputs->inputs[0]->path = utf8ToUtf16((folder_ / "C.jpg").string());
    s.inputs->inputs[2]->path = utf8ToUtf16((folder_ / "D.jpg").string());
    const std::uint32_t order[] = {0, 2};
    CameraExportTable table;
    ASSERT_EQ(S_OK, buildExportCameraTable(s.component.get(), s.inputs.get(), 2, order, table));
    Holder<SizedImages> images;
    ASSERT_EQ(S_OK, (createObject<SizedImages, SizedImages>(images.put())));
    Holder<IComponentCameras> cameras;
    // The writer gets the component's cameras here, since a layer is read from its file and has to
    // be undistorted by the writer itself, while the provider's images are used as they come.
    ASSERT_EQ(S_OK, s.component->QueryInterface(IComponentCameras::IID_, reinterpret_cast<void**>(cameras.put())));
    CameraImageNaming naming;
    naming.mode = 2;
    naming.folder = utf8ToUtf16((folder_ / "out").string());
    // The output goes into a folder of its own, which is created before the writer is called.
    fs::create_directories(folder_ / "out");
    naming.extension = u"png";
    naming.layerSuffix = u"_hdr.png";
    std::vector<std::u16string> written;
    ASSERT_EQ(S_OK, writeCameraImages(images.get(), s.inputs.get(), naming, table, written, nullptr, cameras.get()));
    ASSERT_EQ(2u, written.size());
    std::uint32_t w = 0, h = 0;
    // White against grey shows where each image came from. Only the centre is compared, which says
    // nothing about the borders after undistortion.
    EXPECT_EQ((std::vector<int>{255, 255, 255}), centrePixel(written[0], &w, &h));
    EXPECT_EQ(640u, w);
    EXPECT_EQ((std::vector<int>{0x80, 0x80, 0x80}), centrePixel(written[1], &w, &h));
}

TEST(CameraImageWriterTest, CollidingNamesAndOtherExtensionsFailBeforeAnyImageIsRendered)
{
    Scene s = makeScene();
    s.inputs->inputs[1]->path = u"/other/IMG_1.JPG"; // the name of camera 0's image in another folder
    const std::uint32_t order[] = {0, 1, 2};
    CameraExportTable table;
    ASSERT_EQ(S_OK, buildExportCameraTable(s.component.get(), s.inputs.get(), 3, order, table));
    Holder<CountingImages> images;
    ASSERT_EQ(S_OK, (createObject<CountingImages, CountingImages>(images.put())));
    CameraImageNaming naming;
    naming.mode = 5;
    // The folder is not created. The first two calls have to fail on the names and on the
    // container before it could matter.
    naming.folder = u"/nowhere/";
    naming.extension = u"png";
    std::vector<std::u16string> written;
    EXPECT_EQ(E_INVALIDARG, writeCameraImages(images.get(), s.inputs.get(), naming, table, written, nullptr));
    // Numbered names remove the collision, so the container is the only reason left for the next
    // refusal.
    naming.mode = 2;
    naming.container = makeGuid("0BADF00D-0000-4000-8000-000000000000"); // no encoder writes it
    EXPECT_EQ(E_NOTIMPL, writeCameraImages(images.get(), s.inputs.get(), naming, table, written, nullptr));
    // Both refusals came before any image was asked for, so a doomed export costs no rendering and
    // writes no files.
    EXPECT_EQ(0, images->asked.load());
    // Numbered names pass; the first failing image fails the export.
    naming.container = CameraImageNaming{}.container;
    EXPECT_EQ(E_ACCESSDENIED, writeCameraImages(images.get(), s.inputs.get(), naming, table, written, nullptr));
    // At least one, not exactly one: how many images were already asked for when the first failure
    // stops the export is left open.
    EXPECT_GE(images->asked.load(), 1);
    // A failed export hands out no paths, so the caller can't name images that were not written.
    EXPECT_TRUE(written.empty());
}

} // namespace
} // namespace vm
