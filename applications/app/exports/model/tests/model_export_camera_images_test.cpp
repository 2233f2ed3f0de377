// The undistorted camera images a model export writes beside its file:
// named and sized as the camera image settings say, only when they ask for
// them, and a camera whose image cannot be read fails the export without
// leaving a half-written file.
#include "applications/app/exports/model/model_export_job.h"
#include "applications/imaging/camera/testing/fake_camera_image_inputs.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace vm {
namespace {

namespace fs = std::filesystem;

class ModelExportCameraImagesTest : public testing::TempFolderTest {
protected:
    ModelExportCameraImagesTest() : TempFolderTest("vm-model-camera-images") {}

    void SetUp() override
    {
        testing::TempFolderTest::SetUp();
        fs::create_directories(dir_ / "photos");
        fs::create_directories(dir_ / "out");
    }

    // A photograph of w x h pixels in `container`, a gradient so that an
    // undistorted copy differs from it.
    void writePhoto(const fs::path& file, std::uint32_t w, std::uint32_t h, const GUID& container)
    {
        std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                std::uint8_t* p = &pixels[(std::size_t(y) * w + x) * 4];
                p[0] = std::uint8_t(x * 5);
                p[1] = std::uint8_t(y * 7);
                p[2] = std::uint8_t(x + y);
                p[3] = 255;
            }
        ImagingHelper helper;
        ASSERT_EQ(S_OK, helper.writeImageFile(utf8ToUtf16(file.string()).c_str(), container,
                                              GUID_WICPixelFormat32bppBGRA, w, h, w * 4, pixels.data()));
    }

    // Three cameras over a PNG (48 x 36), a JPEG (40 x 30) and a PNG
    // (36 x 48) photograph, each with some radial distortion.
    void makeProject(const char* missing = nullptr)
    {
        const struct {
            const char* name;
            std::uint32_t w, h;
            GUID container;
        } photos[] = {{"A.png", 48, 36, GUID_ContainerFormatPng},
                      {"B.jpg", 40, 30, GUID_ContainerFormatJpeg},
                      {"C.png", 36, 48, GUID_ContainerFormatPng}};
        ASSERT_EQ(S_OK, (createObject<testing::FakeSfmPipeline, testing::FakeSfmPipeline>(inputs_.put())));
        Holder<IInputRecordTable> table;
        ASSERT_EQ(S_OK, createInputRecordTable(table.put()));
        ASSERT_EQ(S_OK, createComponent(GUID{}, 0x102, 3, 0, 0, 0, table.get(), component_.put()));
        for (std::uint32_t i = 0; i < 3; ++i) {
            const fs::path file = dir_ / "photos" / photos[i].name;
            if (!missing || std::string(missing) != photos[i].name)
                writePhoto(file, photos[i].w, photos[i].h, photos[i].container);
            ASSERT_EQ(S_OK, inputs_->addInput(utf8ToUtf16(file.string()).c_str(), photos[i].w, photos[i].h,
                                              static_cast<std::int32_t>(i)));
            CameraRecord camera{};
            camera.rotation = Matrix3::identity();
            camera.translation = {-double(i), 0, 0};
            camera.intrinsics.focal = 0.9;
            camera.intrinsics.aspect = 1;
            camera.intrinsics.k1 = -0.08;
            camera.inputIndex = i;
            ASSERT_EQ(S_OK, component_->setCamera(i, camera));
        }
    }

    CameraImageSettings settings(std::uint8_t exportUndistorted)
    {
        CameraImageSettings s;
        setDefaultCameraImageSettings(&s);
        s.exportUndistorted = exportUndistorted;
        return s;
    }

    std::u16string modelFile() const { return utf8ToUtf16((dir_ / "out" / "m.obj").string()); }

    std::set<std::string> outputFiles() const
    {
        std::set<std::string> names;
        for (const fs::directory_entry& e : fs::directory_iterator(dir_ / "out"))
            names.insert(e.path().filename().string());
        return names;
    }

    static void imageSize(const fs::path& file, std::uint32_t* w, std::uint32_t* h)
    {
        *w = *h = 0;
        ImagingHelper helper;
        Holder<IWICBitmapSource> frame;
        ASSERT_EQ(S_OK, helper.openImageFrame(utf8ToUtf16(file.string()).c_str(), frame.put()));
        ASSERT_EQ(S_OK, frame->GetSize(w, h));
    }

    Holder<testing::FakeSfmPipeline> inputs_;
    Holder<IComponent> component_;
};

// The images land in the model's folder under the names of the settings'
// naming mode (the model's name is the prefix), at the sizes of their
// resolution settings, in export order, each camera then described by its
// written image without distortion.
TEST_F(ModelExportCameraImagesTest, ImagesAreWrittenBesideTheModelNamedAndSizedAsTheSettingsSay)
{
    makeProject();
    const std::vector<std::uint32_t> order = {2, 0, 1};
    struct Case {
        const char* name;
        std::uint32_t naming, resolution, downscale, width, height;
        const char16_t* extension;
        GUID container;
        std::vector<std::string> files; // in export order
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    } cases[] = {
        {"defaults",
         0,
         0,
         0,
         0,
         0,
         u"png",
         GUID_ContainerFormatPng,
         {"00000.png", "00001.png", "00002.png"},
         {{36, 48}, {48, 36}, {40, 30}}},
        {"prefixed from 1, halved, JPEG",
         4,
         0,
         2,
         0,
         0,
         u"jpg",
         GUID_ContainerFormatJpeg,
         {"m_00001.jpg", "m_00002.jpg", "m_00003.jpg"},
         {{18, 24}, {24, 18}, {20, 15}}},
        {"source names, fixed size",
         5,
         kImageSizeCustom,
         2,
         32,
         20,
         u"png",
         GUID_ContainerFormatPng,
         {"C.png", "A.png", "B.png"},
         {{32, 20}, {32, 20}, {32, 20}}},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
        CameraImageSettings s = settings(1);
        s.naming = c.naming;
        s.resolution = c.resolution;
        s.downscale = c.downscale;
        s.width = c.width;
        s.height = c.height;
        s.container = c.container;
        s.pixelFormat = c.container == GUID_ContainerFormatJpeg ? GUID_WICPixelFormat24bppBGR : s.pixelFormat;
        std::copy(c.extension, c.extension + std::char_traits<char16_t>::length(c.extension) + 1, s.extension);
        CameraExportTable table;
        std::vector<std::u16string> written;
        ASSERT_EQ(S_OK, writeModelExportCameraImages(component_.get(), inputs_.get(), order, s, modelFile().c_str(),
                                                     nullptr, table, written))
            << c.name;
        ASSERT_EQ(3u, written.size()) << c.name;
        EXPECT_EQ(std::set<std::string>(c.files.begin(), c.files.end()), outputFiles()) << c.name;
        for (std::size_t i = 0; i < 3; ++i) {
            const fs::path expected = dir_ / "out" / c.files[i];
            EXPECT_EQ(expected.string(), utf16ToUtf8(written[i].c_str())) << c.name;
            std::uint32_t w = 0, h = 0;
            imageSize(expected, &w, &h);
            EXPECT_EQ(c.sizes[i], std::make_pair(w, h)) << c.name << " " << c.files[i];
            const CameraExportSlot& slot = table.slots[order[i]];
            EXPECT_EQ(c.sizes[i], std::make_pair(slot.width, slot.height)) << c.name;
            EXPECT_EQ(0.0, slot.camera.intrinsics.k1) << c.name;
        }
    }
}

// The exporters' cameras describe the images written beside the model
// (their names, sizes and intrinsics on them), and without written images
// the cameras' own.
TEST_F(ModelExportCameraImagesTest, ExportedCamerasDescribeTheWrittenImages)
{
    makeProject();
    const std::vector<std::uint32_t> order = {2, 0};
    CameraImageSettings s = settings(1);
    s.downscale = 2;
    CameraExportTable table;
    std::vector<std::u16string> written;
    ASSERT_EQ(S_OK, writeModelExportCameraImages(component_.get(), inputs_.get(), order, s, modelFile().c_str(),
                                                 nullptr, table, written));
    // The frusta and images as the job collects them: the photographs.
    std::vector<FrustumCamera> cameras;
    std::vector<FrustumCameraImage> images;
    for (const std::uint32_t j : order) {
        CameraRecord record{};
        ASSERT_EQ(S_OK, component_->getCamera(j, &record));
        const std::uint32_t w = j == 2 ? 36 : 48, h = j == 2 ? 48 : 36;
        cameras.push_back(frustumCameraFromRecord(record, w, h));
        images.push_back({utf8ToUtf16((dir_ / "photos" / (j == 2 ? "C.png" : "A.png")).string()), w, h});
    }
    const double unit[3] = {1, 1, 1}, zero[3] = {0, 0, 0};
    AffineModelExportFrame frame(unit, zero);
    struct Case {
        const char* name;
        bool withWritten;
        const char16_t* names[2];
        std::uint32_t widths[2], heights[2];
    } cases[] = {
        {"written", true, {u"00000", u"00001"}, {18, 24}, {24, 18}},
        {"own", false, {u"C", u"A"}, {36, 48}, {48, 36}},
    };
    for (const Case& c : cases) {
        Holder<CameraExportSource> source;
        const std::vector<std::u16string> none;
        ASSERT_EQ(S_OK, createExportedCameraSource(cameras, images, order, table, c.withWritten ? written : none, frame,
                                                   source.put()))
            << c.name;
        for (std::uint32_t i = 0; i < 2; ++i) {
            CameraExportRecord r{};
            ASSERT_EQ(S_OK, source->GetCamera(kCameraExportRecordKind, i, &r)) << c.name;
            EXPECT_EQ(std::u16string(c.names[i]), std::u16string(r.imageName)) << c.name << " " << i;
            EXPECT_EQ(c.widths[i], r.imageWidth) << c.name << " " << i;
            EXPECT_EQ(c.heights[i], r.imageHeight) << c.name << " " << i;
            // Focal and principal point over the larger side stay what the
            // camera has; the centre is the camera's.
            EXPECT_NEAR(0.9, r.focalLength, 1e-12) << c.name;
            EXPECT_NEAR(0.5 * c.widths[i] / std::max(c.widths[i], c.heights[i]), r.principalPointX, 1e-12) << c.name;
            EXPECT_NEAR(double(order[i]), r.position[0], 1e-9) << c.name;
        }
    }
    // Written images must cover every camera, and their cameras the table.
    Holder<CameraExportSource> source;
    EXPECT_EQ(E_INVALIDARG,
              createExportedCameraSource(cameras, images, order, table, {written[0]}, frame, source.put()));
    EXPECT_EQ(E_INVALIDARG, createExportedCameraSource(cameras, images, {2, 7}, table, written, frame, source.put()));
}

TEST_F(ModelExportCameraImagesTest, NothingIsWrittenWhenTheSettingsDoNotAskForImages)
{
    makeProject();
    CameraExportTable table;
    std::vector<std::u16string> written;
    EXPECT_EQ(S_FALSE, writeModelExportCameraImages(component_.get(), inputs_.get(), {0, 1, 2}, settings(0),
                                                    modelFile().c_str(), nullptr, table, written));
    EXPECT_TRUE(written.empty());
    EXPECT_TRUE(outputFiles().empty());
}

// A photograph that is not there fails the export with a failure code; its
// image is never written, and no temporary file stays behind.
TEST_F(ModelExportCameraImagesTest, AMissingImageFileFailsWithoutAHalfWrittenFile)
{
    makeProject("B.jpg");
    CameraExportTable table;
    std::vector<std::u16string> written;
    const HRESULT hr = writeModelExportCameraImages(component_.get(), inputs_.get(), {0, 1, 2}, settings(1),
                                                    modelFile().c_str(), nullptr, table, written);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_TRUE(written.empty());
    const std::set<std::string> files = outputFiles();
    EXPECT_EQ(0u, files.count("00001.png"));
    for (const std::string& name : files) {
        EXPECT_EQ(std::string::npos, name.find(".new")) << name;
        std::uint32_t w = 0, h = 0;
        imageSize(dir_ / "out" / name, &w, &h); // what is there is whole
        EXPECT_GT(w, 0u) << name;
    }
}

} // namespace
} // namespace vm
