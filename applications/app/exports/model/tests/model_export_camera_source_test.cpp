// The camera source a model export hands to the exporters that write
// cameras: records carried into the output frame, intrinsics divided by the
// larger image side, image paths split into folder, name and extension.
#include "applications/app/exports/model/model_export_cameras.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace vm {
namespace {

// Builds camera sources from frusta, image descriptions and an affine frame, then reads the
// records back and compares them with values worked out in the tests. The same tilted camera feeds
// each test, and recordOf fetches one record by index. The last test hands the factory input it
// has to refuse and expects an error code and a holder that stays empty. A source is created
// through put() before any record is read from it.
FrustumCamera tilted()
{
    FrustumCamera camera{};
    const double c = std::cos(0.4), s = std::sin(0.4);
    // Focal length 800 and principal point (300, 200) are in pixels; with the 600 by 400 image of
    // the first test the point lies at the image centre.
    const double K[9] = {800, 0, 300, 0, 800, 200, 0, 0, 1};
    // A turn of 0.4 radians about z, one camera axis per row. The first two rows mix x and y, so
    // swapped rows and columns or a lost sign show up in the comparison.
    const double R[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) {
        camera.K[i] = K[i];
        camera.R[i] = R[i];
    }
    camera.centre[0] = 1;
    camera.centre[1] = -2;
    camera.centre[2] = 5;
    return camera;
}

CameraExportRecord recordOf(CameraExportSource* source, std::uint32_t index)
{
    CameraExportRecord record{};
    // EXPECT, because ASSERT needs a void function; after a failure the caller still gets a record
    // and goes on with its own checks.
    EXPECT_EQ(S_OK, source->GetCamera(kCameraExportRecordKind, index, &record));
    return record;
}

TEST(ModelExportCameraSource, CarriesCentresAndAxesIntoTheFrame)
{
    const FrustumCamera camera = tilted();
    struct Case {
        const char* name;
        double scale[3];
        double move[3];
    } cases[] = {
        {"identity", {1, 1, 1}, {0, 0, 0}},
        {"scaled and moved", {2.5, 2.5, 2.5}, {100, -40, 7}},
        {"mirrored in x", {-1, 1, 1}, {0, 0, 3}},
        {"stretched in z", {1, 1, 4}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Scale comes before move: in the second case the centre (1, -2, 5) lands at 2.5 * 1 + 100
        // = 102.5, 2.5 * -2 - 40 = -45 and 2.5 * 5 + 7 = 19.5.
        AffineModelExportFrame frame(c.scale, c.move);
        Holder<CameraExportSource> source;
        ASSERT_EQ(S_OK,
                  createModelExportCameraSource({camera}, {{u"/data/photos/IMG_7.JPG", 600, 400}}, frame, source.put()))
            << c.name;
        std::uint32_t count = 0;
        void* list = nullptr;
        ASSERT_EQ(S_OK, source->GetCameraCount(&count, &list)) << c.name;
        EXPECT_EQ(1u, count) << c.name;
        const CameraExportRecord r = recordOf(source.get(), 0);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(c.scale[k] * camera.centre[k] + c.move[k], r.position[k], 1e-9) << c.name;
        // Each axis scaled per coordinate by the frame, then made unit.
        for (int row = 0; row < 3; ++row) {
            // Axes are directions, so the move is left out. With z stretched by 4 the third axis
            // becomes (0, 0, 4) and returns to (0, 0, 1) once divided by its length.
            double axis[3], length = 0;
            for (int k = 0; k < 3; ++k) {
                axis[k] = c.scale[k] * camera.R[3 * row + k];
                length += axis[k] * axis[k];
            }
            length = std::sqrt(length);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(axis[k] / length, r.rotation[3 * row + k], 1e-6) << c.name << " row " << row;
        }
        EXPECT_EQ(600u, r.imageWidth) << c.name;
        EXPECT_EQ(400u, r.imageHeight) << c.name;
        EXPECT_EQ(600u, r.normalisingSize) << c.name;
        // All three intrinsics share the divisor 600, the y value too: 200 / 600 = 0.333, not 200
        // / 400.
        EXPECT_DOUBLE_EQ(800.0 / 600, r.focalLength) << c.name;
        EXPECT_DOUBLE_EQ(300.0 / 600, r.principalPointX) << c.name;
        EXPECT_DOUBLE_EQ(200.0 / 600, r.principalPointY) << c.name;
    }
}

TEST(ModelExportCameraSource, SplitsImagePathsAndKeepsTextsWhileItLives)
{
    const FrustumCamera camera = tilted();
    const double unit[3] = {1, 1, 1}, zero[3] = {0, 0, 0};
    AffineModelExportFrame frame(unit, zero);
    // The folder ends at the last slash or backslash and keeps it; the extension starts at the
    // last dot after that. So "a.b.tif" gives "a.b" and ".tif", while the dot in "dir.d/" stays in
    // the folder. Generated names count from zero.
    struct Case {
        const char16_t* path;
        const char16_t* folder;
        const char16_t* name;
        const char16_t* extension;
    } cases[] = {
        {u"/data/photos/IMG_7.JPG", u"/data/photos/", u"IMG_7", u".JPG"},
        {u"C:\\shots\\a.b.tif", u"C:\\shots\\", u"a.b", u".tif"},
        {u"plain", u"", u"plain", u""},
        {u"dir.d/noext", u"dir.d/", u"noext", u""},
        {u"", u"", u"Camera_00004", u""}, // no image: named by its position
        {u"", u"", u"Camera_00005", u""},
    };
    std::vector<FrustumCamera> cameras;
    std::vector<ModelExportCameraImage> images;
    for (const Case& c : cases) {
        cameras.push_back(camera);
        // Taller than wide, so here the height, 500, has to become the normalising size.
        images.push_back({c.path, 300, 500});
    }
    Holder<CameraExportSource> source;
    ASSERT_EQ(S_OK, createModelExportCameraSource(cameras, images, frame, source.put()));
    images.clear(); // the source holds its own texts
    for (std::uint32_t i = 0; i < std::size(cases); ++i) {
        const CameraExportRecord r = recordOf(source.get(), i);
        EXPECT_EQ(std::u16string(cases[i].folder), std::u16string(r.imageFolder)) << i;
        EXPECT_EQ(std::u16string(cases[i].name), std::u16string(r.imageName)) << i;
        EXPECT_EQ(std::u16string(cases[i].extension), std::u16string(r.imageExtension)) << i;
        EXPECT_EQ(500u, r.normalisingSize) << i;
    }
    CameraExportRecord record{};
    // The index equal to the number of cameras is the first one out of range.
    EXPECT_EQ(E_INVALIDARG, source->GetCamera(kCameraExportRecordKind, std::uint32_t(std::size(cases)), &record));
    EXPECT_EQ(E_INVALIDARG, source->GetCamera(kCameraExportRecordKind + 1, 0, &record));
    EXPECT_EQ(E_POINTER, source->GetCamera(kCameraExportRecordKind, 0, nullptr));
    // Started at 7 so that the zeros expected below can only come from the call.
    std::uint32_t writerTag = 7;
    std::uint64_t writerContext = 7;
    EXPECT_EQ(S_OK, source->GetWriterValues(&writerTag, &writerContext));
    EXPECT_EQ(0u, writerTag);
    EXPECT_EQ(0u, writerContext);
}

TEST(ModelExportCameraSource, RefusesWhatItCannotDescribe)
{
    const FrustumCamera camera = tilted();
    FrustumCamera broken = camera;
    broken.centre[1] = std::nan("");
    // A scale of 0 in z shrinks the tilted camera's third axis (0, 0, 1) to length zero, which
    // leaves no direction to make unit.
    const double unit[3] = {1, 1, 1}, zero[3] = {0, 0, 0}, flat[3] = {1, 1, 0};
    AffineModelExportFrame frame(unit, zero);
    AffineModelExportFrame collapsing(flat, zero);
    const ModelExportCameraImage image{u"a.jpg", 10, 10};
    struct Case {
        const char* name;
        std::vector<FrustumCamera> cameras;
        std::vector<ModelExportCameraImage> images;
        ModelExportFrame* frame;
    } cases[] = {
        {"fewer images than cameras", {camera, camera}, {image}, &frame},
        {"zero image width", {camera}, {{u"a.jpg", 0, 10}}, &frame},
        {"zero image height", {camera}, {{u"a.jpg", 10, 0}}, &frame},
        {"centre not finite", {broken}, {image}, &frame},
        {"frame collapses an axis", {camera}, {image}, &collapsing},
    };
    for (const Case& c : cases) {
        Holder<CameraExportSource> source;
        EXPECT_EQ(E_INVALIDARG, createModelExportCameraSource(c.cameras, c.images, *c.frame, source.put())) << c.name;
        EXPECT_FALSE(source) << c.name;
    }
    Holder<CameraExportSource> empty;
    ASSERT_EQ(S_OK, createModelExportCameraSource({}, {}, frame, empty.put()));
    std::uint32_t count = 9;
    void* list = nullptr;
    EXPECT_EQ(S_OK, empty->GetCameraCount(&count, &list));
    EXPECT_EQ(0u, count);
}

} // namespace
} // namespace vm
