/*
 * Builds a small measurement protocol as text, has readMeasurementProtocol parse it from a file
 * and, in one test, passes the parsed cameras, images and points on to buildProtocolComponent.
 * protocolText supplies the text, with the second image's omega angle and the line ending as
 * parameters; the fixture's write puts it into the temporary folder and returns the path to read.
 * The expected values are worked out from the numbers in that text, so a changed line there has to
 * be carried through the tests.
 */
#include "applications/document/component/measurement_protocol.h"

#include "applications/document/component/alignment_component.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

namespace vm {
namespace {

// One camera, two images (the second blocked); points 999, 1000 and 5 (never
// observed); image rows naming an unknown point and a negative id.
std::string protocolText(const char* angles2 = "10", const char* lineEnd = "\n")
{
    std::string s;
    // Ends every line with lineEnd, the last one included, so the same text serves for both kinds
    // of line ending.
    auto line = [&](const std::string& text) { s += text + lineEnd; };
    line("TRITOP measurement protocol");
    line("outlier factor: 3");
    line("camera 1");
    line("image  a.jpg  ok");
    line("image  b.jpg  (Blocked)");
    line("number of object points: 3");
    line("");
    line("id    x [mm]    y [mm]    z [mm]   x-dev.   y-dev.   z-dev.  deviat.  obs");
    line("999 100 200 300 0 0 0 0 2");
    line("1000 -10 -20 -30 0 0 0 0 1");
    line("5 1 2 3 0 0 0 0 0");
    line("camera 1");
    line("lense: 24");
    line("pixel size: 6");
    line("principle point: x = 12");
    line("                 y = -6");
    line("radial symetric : A1 = 0.1");
    line("                : A2 = 0.2");
    line("                : A3 = 0.3");
    line("radial asymetric: B1 = 0.4");
    line("                : B2 = 0.5");
    line("electric        : E1 = 0.6");
    line("                : E2 = 0.7");
    for (const char* image : {"a", "b"}) {
        line(std::string("image ") + image + ".jpg");
        line("projection center: x = 1000");
        line("                   y = 2000");
        line("                   Z = 3000");
        line(std::string("       angels: omega = ") + (image[0] == 'a' ? "0" : angles2));
        line("                 phi = 0");
        line("               kappa = 0");
        line("number of image points: 3");
        line("id    x [pix]    y [pix]   x-deviat.  x-deviat.");
        line("999 3000 2000 0 0");
        line("77 1 1 0 0");
        // Point 1000 sits in row 2 of the first image, since the unknown 77 before it still takes
        // up a row. In the second image the negative id stands in its place, which leaves 1000
        // with a single observation.
        line(image[0] == 'a' ? "1000 0 4000 0 0" : "-1 5 5 0 0");
    }
    return s;
}

class ProtocolTest : public testing::TempFolderTest {
protected:
    ProtocolTest() : TempFolderTest("vm-protocol") {}
    // Calls that leave out the name reuse p.txt and replace its content, as the loop over damaged
    // texts does.
    std::u16string write(const std::string& text, const char* name = "p.txt")
    {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the reader opens the file. Binary mode keeps the line ends as given; text mode on
        // Windows would add a second carriage return.
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return utf8ToUtf16((dir_ / name).string());
    }
};

TEST_F(ProtocolTest, ReadsCamerasImagesPointsAndObservations)
{
    MeasurementProtocol p;
    ASSERT_EQ(S_OK, readMeasurementProtocol(write(protocolText("0", "\r\n")).c_str(), p));
    ASSERT_EQ(1u, p.cameras.size());
    EXPECT_EQ(24, p.cameras[0].lens);
    EXPECT_EQ(0.7, p.cameras[0].e2);
    ASSERT_EQ(2u, p.images.size());
    EXPECT_FALSE(p.images[0].blocked);
    EXPECT_TRUE(p.images[1].blocked);
    // The expected path is the protocol's own folder, then images_1, then the name from the image
    // row. The test writes no image there, so reading must not depend on the picture being
    // present.
    EXPECT_EQ(utf8ToUtf16((dir_ / "images_1" / "b.jpg").string()), p.images[1].path);
    // Zero angles: the camera looks along -z with its y along -y.
    const double flip[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(flip[i], p.images[0].rotation.m[i]) << i;
    // t = -R C with C = (1000, 2000, 3000) and R = diag(1, -1, -1) gives (-1000, 2000, 3000),
    // still in the protocol's units.
    EXPECT_EQ(-1000, p.images[0].translation.x);
    EXPECT_EQ(2000, p.images[0].translation.y);
    EXPECT_EQ(3000, p.images[0].translation.z);
    ASSERT_EQ(3u, p.points.size());
    EXPECT_EQ(2u, p.points[0].observations.size()); // 999 in both images
    EXPECT_EQ(1u, p.points[1].observations.size()); // 1000 in the first
    EXPECT_TRUE(p.points[2].observations.empty());
    EXPECT_EQ(0u, p.points[1].observations[0].image);
    EXPECT_EQ(2u, p.points[1].observations[0].row);
}

TEST_F(ProtocolTest, TheComponentTakesTheCalibrationAndNormalisesObservations)
{
    MeasurementProtocol p;
    ASSERT_EQ(S_OK, readMeasurementProtocol(write(protocolText("90")).c_str(), p));
    // One entry per protocol image, in the same order: the input index the camera is to carry,
    // then the image's width and height in pixels.
    const std::vector<ProtocolInput> inputs = {{4, 6000, 4000}, {9, 6000, 4000}};
    Holder<IComponent> component;
    ASSERT_EQ(S_OK, buildProtocolComponent(p, inputs, component.put()));
    EXPECT_EQ(kProtocolCameraModel, component->getCameraModelCode());
    EXPECT_EQ(0x80000u, component->getFlags());
    CameraRecord first{}, second{};
    ASSERT_EQ(S_OK, component->getCamera(0, &first));
    ASSERT_EQ(S_OK, component->getCamera(1, &second));
    // A pixel size of 6 micrometres over 6000 pixels makes the image 36 mm wide, and the lens of
    // 24 mm is divided by that width.
    EXPECT_NEAR(24.0 / 36.0, first.intrinsics.focal, 1e-15);
    EXPECT_EQ(12.0 / 6000, first.intrinsics.cx);
    EXPECT_EQ(-6.0 / 6000, first.intrinsics.cy);
    EXPECT_EQ(0.1, first.intrinsics.k1);
    // The protocol lists A1 to A3 and no fourth radial term, so k4 stays zero.
    EXPECT_EQ(0.0, first.intrinsics.k4);
    EXPECT_EQ(0.5, first.intrinsics.p2);
    EXPECT_EQ(4u, first.inputIndex);
    EXPECT_EQ(0u, first.cameraFlags);
    // A blocked image still becomes a camera and keeps its index; the flag alone marks it.
    EXPECT_EQ(kCameraFlagBlocked, second.cameraFlags);
    // The component's lengths are the protocol's divided by 1000, so the centre's x of 1000 shows
    // up as -1 here.
    EXPECT_EQ(-1.0, first.translation.x);
    // omega = 90 degrees: M = Rx(90), R = diag(1, -1, -1) M^T, t = -R C.
    const double r[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(r[i], second.rotation.m[i], 1e-15) << i;
    EXPECT_NEAR(-1.0, second.translation.x, 1e-15);
    EXPECT_NEAR(3.0, second.translation.y, 1e-12);
    EXPECT_NEAR(-2.0, second.translation.z, 1e-12);
    TrackPoint* points = nullptr;
    std::int32_t count = 0;
    ASSERT_EQ(S_OK, component->getPoints(&points, &count));
    ASSERT_EQ(3, count);
    EXPECT_EQ(0.1, points[0].position[0]);
    EXPECT_EQ(1.0, points[0].position[3]);
    // Two observations, so the one in the blocked image is kept as well.
    ASSERT_EQ(2u, points[0].observationCount);
    EXPECT_EQ(0.0f, points[0].observations[0].x); // the image centre
    EXPECT_EQ(0.0f, points[0].observations[0].y);
    ASSERT_EQ(1u, points[1].observationCount);
    // Pixel (0, 4000) in a 6000 x 4000 image: (0 - 3000) / 6000 = -0.5 and (4000 - 2000) / 6000 =
    // 1/3. Both axes are divided by 6000, not y by the height.
    EXPECT_EQ(-0.5f, points[1].observations[0].x);
    EXPECT_FLOAT_EQ(2000.0f / 6000, points[1].observations[0].y);
    Holder<IAlignmentComponent> run;
    ASSERT_EQ(S_OK, component.queryTo(run));
    EXPECT_EQ(p.images[1].path, std::u16string(run->getRunText(1)));
}

TEST_F(ProtocolTest, DamagedProtocolsFailWithoutAResult)
{
    const std::string good = protocolText();
    // Changes the first occurrence only, so the damaged image count is that of the first image. A
    // pattern missing from the text makes replace throw, so a case cannot quietly test the
    // undamaged protocol.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // A key line that is not found gives the end-of-file code, while a line that is found but does
    // not parse gives E_INVALIDARG. A count set too high belongs to the second kind: the fourth
    // object point row would be the line "camera 1".
    const struct {
        std::string text;
        HRESULT result;
    } cases[] = {
        {replaced("outlier factor: 3", "outlier: 3"), STRSAFE_E_END_OF_FILE},
        {replaced("x-dev.   y-dev.", "x-dev. y-dev."), E_INVALIDARG},
        {replaced("lense: 24", "lense: many"), E_INVALIDARG},
        {replaced("principle point", "principal point"), STRSAFE_E_END_OF_FILE},
        {replaced("number of object points: 3", "number of object points: 4"), E_INVALIDARG},
        {replaced("number of image points: 3", "number of image points: 30"), E_INVALIDARG},
        {replaced("camera 1\nlense", std::string(1100, 'c') + "\nlense"), E_INVALIDARG},
        {good.substr(0, good.size() / 2), STRSAFE_E_END_OF_FILE},
        {"", STRSAFE_E_END_OF_FILE},
    };
    for (const auto& c : cases) {
        MeasurementProtocol p;
        // Seven cameras cannot come from the text, so finding them afterwards shows that a failed
        // read leaves the caller's protocol alone.
        p.cameras.resize(7);
        EXPECT_EQ(c.result, readMeasurementProtocol(write(c.text).c_str(), p)) << c.text.substr(0, 200);
        EXPECT_EQ(7u, p.cameras.size());
    }
    MeasurementProtocol p;
    EXPECT_TRUE(FAILED(readMeasurementProtocol(utf8ToUtf16((dir_ / "absent.txt").string()).c_str(), p)));
}

} // namespace
} // namespace vm
