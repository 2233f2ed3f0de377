/*
 * Runs the panorama import against real image files in a temporary folder. The fixture writes
 * gradient panoramas, builds the zero-separated name list and snapshots the folder. The first
 * tests check single helpers: face extension, interpolation mode, face cameras and face names. The
 * later ones cut whole panoramas, through the task or through cutPanoramas, and inspect what is
 * left on disk. Since face names depend on which files exist, the order in which a test creates
 * its files matters.
 */
#include "applications/app/jobs/imports/panorama_import_task.h"

#include "applications/app/project/rig_setup_file.h"
#include "applications/imaging/image/imaging_helper.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using Orvanta::DevodEdozoVore::CreateImage360Cutter;

namespace vm {
namespace {

namespace fs = std::filesystem;

class PanoramaImportTest : public testing::TempFolderTest {
protected:
    PanoramaImportTest() : TempFolderTest("vm-panorama-import") {}

    // An empty name gives the folder itself with a trailing separator, which the task tests pass
    // as the base folder.
    std::u16string path(const std::string& name) { return utf8ToUtf16((dir_ / name).string()); }

    // A smooth 2:1 panorama in 32-bit BGRA or 64-bit RGBA.
    void writePanorama(const std::string& name, std::uint32_t width, std::uint32_t height, bool wide = false)
    {
        // The ASSERT macros return only from this helper, so a failed write is recorded but the
        // calling test carries on.
        ImagingHelper helper;
        if (wide) {
            std::vector<std::uint16_t> pixels(std::size_t(width) * height * 4);
            for (std::uint32_t y = 0; y < height; ++y)
                for (std::uint32_t x = 0; x < width; ++x) {
                    std::uint16_t* p = &pixels[(std::size_t(y) * width + x) * 4];
                    // Dividing by the width keeps the ramp just under full scale: in a 256 wide
                    // image the last column gets 255 * 65535 / 256 = 65279, and 254 in the 8-bit
                    // branch.
                    p[0] = std::uint16_t(x * 65535 / width);
                    p[1] = std::uint16_t(y * 65535 / height);
                    p[2] = 30000;
                    p[3] = 65535;
                }
            ASSERT_EQ(S_OK,
                      helper.writeImageFile(path(name).c_str(), GUID_ContainerFormatPng, GUID_WICPixelFormat64bppRGBA,
                                            width, height, width * 8, pixels.data()));
            return;
        }
        std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                std::uint8_t* p = &pixels[(std::size_t(y) * width + x) * 4];
                p[0] = std::uint8_t(x * 255 / width);
                p[1] = std::uint8_t(y * 255 / height);
                p[2] = 128;
                // Full opacity matters to the centring test, which tells image rows from padding
                // rows by alpha alone.
                p[3] = 255;
            }
        ASSERT_EQ(S_OK, helper.writeImageFile(path(name).c_str(), GUID_ContainerFormatPng, GUID_WICPixelFormat32bppBGRA,
                                              width, height, width * 4, pixels.data()));
    }

    void touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }

    std::set<std::string> files()
    {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_))
            out.insert(e.path().filename().string());
        return out;
    }

    Holder<IImage360Cutter> cutter(std::uint32_t projection)
    {
        // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function with
        // a result. On failure the caller receives whatever the holder then contains.
        Holder<IImage360Cutter> out;
        EXPECT_EQ(S_OK, CreateImage360Cutter(projection, panoramaInterpolationMode(projection), out.put()));
        return out;
    }

    // Each name is closed by a zero and the list by one more, so "a" and "b" become a, 0, b, 0, 0.
    // The string's size therefore counts the terminators, and that size is passed on as the list
    // length.
    static std::u16string fileList(const std::vector<std::u16string>& names)
    {
        std::u16string list;
        for (const std::u16string& name : names) {
            list += name;
            list.push_back(u'\0');
        }
        list.push_back(u'\0');
        return list;
    }
};

TEST_F(PanoramaImportTest, FaceExtensionsKeepFloatAndWidePanoramasReadable)
{
    // No face may be named in a format the build cannot read back.
    const struct {
        std::uint32_t type;
        const char16_t* extension;
    } kCases[] = {
        {kPixelBgra8, u".png"},      {kPixelRgba8, u".png"},      {kPixelGray8, u".png"},
        {kPixelRgbaFloat, u".tiff"}, {kPixelGrayFloat, u".tiff"}, {kPixelRgba16, u".tiff"},
        {kPixelType8, u".tiff"},     {kPixelRgbaHalf, u".tiff"},  {kPixelRgbHalf, u".tiff"},
    };
    // Both sides are wrapped in strings so that the text is compared and not the address of a
    // literal.
    for (const auto& c : kCases)
        EXPECT_EQ(std::u16string(c.extension), std::u16string(panoramaFaceExtension(c.type))) << c.type;
}

TEST_F(PanoramaImportTest, InterpolationIsBilinearOnlyForTheUnfoldedLayouts)
{
    for (std::uint32_t p = 0; p < kPanoramaProjectionCount; ++p)
        EXPECT_EQ(p == 7 || p == 8 ? 1u : 0u, panoramaInterpolationMode(p)) << p;
}

TEST_F(PanoramaImportTest, FaceCamerasAreRotationsOfAUnitCube)
{
    // The rows follow the face order top, bottom, front, back, left, right, with z pointing up.
    // Anything that indexes faces by number relies on this order.
    const double kForward[6][3] = {{0, 0, 1}, {0, 0, -1}, {0, 1, 0}, {0, -1, 0}, {-1, 0, 0}, {1, 0, 0}};
    for (std::uint32_t i = 0; i < kPanoramaFaceCount; ++i) {
        RigCamera camera{};
        ASSERT_EQ(S_OK, panoramaFaceCamera(i, &camera));
        const double* r = camera.rotation;
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                // The dot products of all row pairs must be exactly 1 or 0. No tolerance is used,
                // so a matrix built from rounded sines and cosines would fail here.
                const double dot = r[a * 3] * r[b * 3] + r[a * 3 + 1] * r[b * 3 + 1] + r[a * 3 + 2] * r[b * 3 + 2];
                EXPECT_EQ(a == b ? 1.0 : 0.0, dot) << i;
            }
        // Orthonormal rows alone would also admit a mirror image; a determinant of +1 rules that
        // out.
        const double det = r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) +
                           r[2] * (r[3] * r[7] - r[4] * r[6]);
        EXPECT_EQ(1.0, det) << i;
        // The viewing axis (third row) of each face in the table's order.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(kForward[i][k], r[6 + k]) << i;
        EXPECT_EQ(0.0, camera.translation[0] + camera.translation[1] + camera.translation[2]);
        EXPECT_EQ(0.5, camera.intrinsics[0]);
        EXPECT_EQ(1.0, camera.intrinsics[3]);
        EXPECT_EQ(0x2951u, camera.priorFlags);
        EXPECT_EQ(kRigPoseExact, camera.priorFlags & kRigPoseKnownMask);
    }
    RigCamera camera{};
    // Six is one past the last face and must be refused.
    EXPECT_EQ(E_INVALIDARG, panoramaFaceCamera(6, &camera));
}

TEST_F(PanoramaImportTest, TakenFaceNamesAreNumberedPerFace)
{
    // Both the plain top name and number 0 are taken, so top moves on to 1, while left only has
    // its plain name taken and gets 0. The other faces stay unnumbered, so the faces of one
    // panorama can carry different numbers.
    touch("pano_top.png");
    touch("pano_top0.png");
    touch("pano_left.png");
    PanoramaFaceNames names;
    ASSERT_EQ(S_OK, makePanoramaFaceNames(path("pano.jpg"), kPixelBgra8, names));
    const char* kExpected[6] = {"pano_top1.png", "pano_bottom.png", "pano_front.png",
                                "pano_back.png", "pano_left0.png",  "pano_right.png"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(path(kExpected[i]), names[i]) << i;
    // A dot in a folder name is not the extension's.
    fs::create_directory(dir_ / "a.b");
    // Cutting at the last dot of the whole path would drop ".b/pano" and put the faces beside the
    // folder instead of inside it.
    ASSERT_EQ(S_OK, makePanoramaFaceNames(path("a.b/pano"), kPixelRgbaFloat, names));
    EXPECT_EQ(path("a.b/pano_top.tiff"), names[0]);
}

TEST_F(PanoramaImportTest, CutsSixFacesAndWritesAReadableRigFile)
{
    writePanorama("pano.png", 256, 128);
    writePanorama("wide.png", 256, 128, true);
    // The second name starts with a space and a tab, which have to be trimmed before it is joined
    // to the folder.
    const std::u16string list = fileList({u"pano.png", u" \twide.png"});
    const std::u16string folder = path("");
    Holder<ITask> task;
    ASSERT_EQ(S_OK, createPanoramaImportTask(nullptr, list.c_str(), list.size(), folder.c_str(), 7, task.put()));
    // Without a project the add steps cannot be built: the faces and the rig
    // file stay.
    EXPECT_EQ(E_UNEXPECTED, task->Invoke(0, nullptr));
    std::vector<PanoramaFaceNames> faces;
    std::u16string rigFile;
    // The results stay readable after the failed Invoke, which is how the test learns the names
    // that were chosen.
    ASSERT_EQ(S_OK, panoramaImportResults(task.get(), faces, rigFile));
    ASSERT_EQ(2u, faces.size());
    EXPECT_EQ(path("pano_top.png"), faces[0][0]);
    EXPECT_EQ(path("pano_right.png"), faces[0][5]);
    // The 16-bit source yields TIFF faces and the 8-bit one PNG, within the same run.
    EXPECT_EQ(path("wide_top.tiff"), faces[1][0]);
    for (const PanoramaFaceNames& panorama : faces)
        for (const std::u16string& face : panorama) {
            ImagingHelper helper;
            Holder<IWICBitmapSource> frame;
            ASSERT_EQ(S_OK, helper.openImageFrame(face.c_str(), frame.put())) << utf16ToUtf8(face);
            std::uint32_t w = 0, h = 0;
            ASSERT_EQ(S_OK, frame->GetSize(&w, &h));
            // A face is a quarter of the panorama's width: 256 / 4 = 64.
            EXPECT_EQ(64u, w);
            EXPECT_EQ(64u, h);
        }
    const std::string rigName = fs::path(utf16ToUtf8(rigFile)).filename().string();
    EXPECT_EQ(kRigFileNameLength, rigName.size());
    EXPECT_EQ(dir_ / rigName, fs::path(utf16ToUtf8(rigFile)));
    std::vector<RigCamera> poses;
    ASSERT_EQ(S_OK, readRigSetupFilePath(rigFile.c_str(), poses));
    // Two panoramas were cut, yet the file holds six poses: the rig is described once, not per
    // panorama.
    ASSERT_EQ(6u, poses.size());
    for (std::uint32_t i = 0; i < 6; ++i) {
        RigCamera expected{};
        ASSERT_EQ(S_OK, panoramaFaceCamera(i, &expected));
        EXPECT_EQ(kRigPoseExact, poses[i].priorFlags);
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ(expected.rotation[k], poses[i].rotation[k]) << i;
    }
}

TEST_F(PanoramaImportTest, AFailingPanoramaRemovesOnlyThisRunsFaces)
{
    writePanorama("a.png", 256, 128);
    writePanorama("b.png", 256, 128);
    writePanorama("c.png", 256, 128);
    // A third of the file keeps the PNG signature but loses image data, so the failure comes from
    // a damaged panorama and not an unknown format.
    fs::resize_file(dir_ / "b.png", fs::file_size(dir_ / "b.png") / 3);
    // This takes the plain top name, so the run has to number its own top face, and the cleanup
    // must remove that one and leave this file.
    touch("a_top.png"); // an earlier run's face
    const std::set<std::string> before = files();
    std::vector<PanoramaFaceNames> written;
    Holder<IImage360Cutter> c = cutter(7);
    // The damaged file is second, so faces of the first panorama may already exist when the run
    // fails. Comparing whole folder listings catches both leftovers and files deleted by mistake.
    EXPECT_TRUE(FAILED(cutPanoramas(c.get(), {path("a.png"), path("b.png"), path("c.png")}, nullptr, written)));
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(before, files());
    // A panorama the decoder does not know fails the first load the same way.
    touch("junk.png");
    EXPECT_TRUE(FAILED(cutPanoramas(c.get(), {path("junk.png"), path("a.png")}, nullptr, written)));
    // The one extra file is junk.png itself.
    EXPECT_EQ(before.size() + 1, files().size());
}

TEST_F(PanoramaImportTest, APanoramaOffTheLayoutsAspectIsCentredOnZeroRows)
{
    // A 256 x 100 equirectangular panorama sits 14 rows down on a 256 x 128
    // canvas: the top face (looking up) sees only the zero rows near the
    // pole, the front face the image.
    const std::uint32_t width = 256, height = 100;
    writePanorama("flat.png", width, height);
    Holder<IImage360Cutter> c = cutter(7);
    std::uint32_t cw = 0, ch = 0;
    c->NormalizeSourceSize(width, height, &cw, &ch);
    ASSERT_EQ(256u, cw);
    ASSERT_EQ(128u, ch);
    std::vector<PanoramaFaceNames> written;
    ASSERT_EQ(S_OK, cutPanoramas(c.get(), {path("flat.png")}, nullptr, written));
    ASSERT_EQ(1u, written.size());
    auto centreAlpha = [&](const std::u16string& face) {
        ImagingHelper helper;
        Holder<IWICBitmapSource> frame;
        EXPECT_EQ(S_OK, helper.openImageConverted(face.c_str(), GUID_WICPixelFormat32bppBGRA, frame.put()));
        std::uint32_t w = 0, h = 0;
        EXPECT_EQ(S_OK, frame->GetSize(&w, &h));
        std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4);
        EXPECT_EQ(S_OK, frame->CopyPixels(nullptr, w * 4, std::uint32_t(pixels.size()), pixels.data()));
        // Alpha is the fourth byte of a BGRA pixel. In a 64 x 64 face the centre is pixel 32 * 64
        // + 32 = 2080, so the byte read is 8323.
        return pixels[(std::size_t(h / 2) * w + w / 2) * 4 + 3];
    };
    EXPECT_EQ(0, centreAlpha(written[0][0]));
    EXPECT_EQ(0, centreAlpha(written[0][1]));
    EXPECT_EQ(255, centreAlpha(written[0][2]));
}

TEST_F(PanoramaImportTest, AnEmptyListDoesNothing)
{
    // The literal holds an explicit zero and the implicit terminator, which makes the length of 2
    // passed below valid.
    const char16_t list[] = u"\0";
    Holder<ITask> task;
    ASSERT_EQ(S_OK, createPanoramaImportTask(nullptr, list, 2, path("").c_str(), 7, task.put()));
    EXPECT_EQ(S_FALSE, task->Invoke(0, nullptr));
    // An empty folder also shows that no rig file is written for an empty list.
    EXPECT_TRUE(files().empty());
}

} // namespace
} // namespace vm
