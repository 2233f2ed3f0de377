/*
 * Checks the reading of a text file with a 3x4 projection matrix and its decomposition into
 * intrinsics, rotation and position. Camera composes such a matrix from known parts, the fixture
 * writes it to a temporary file, and the tests compare what comes back with those parts.
 * Malformed, singular and absent files are covered too, with their result codes and the fields
 * they must leave alone.
 */
#include "applications/imaging/input/image_metadata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using vm::ImageMetadata;

// Widens byte by byte, which is correct for ASCII paths such as the one built in SetUp.
std::u16string widePath(const std::string& path) { return std::u16string(path.begin(), path.end()); }

class ProjectionFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name keep parallel runs and the tests of this fixture from sharing a
        // file. The file itself is not created here, which the missing-file test relies on.
        path_ = "/tmp/vm_projection_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_P.txt";
    }
    void TearDown() override { std::remove(path_.c_str()); }
    void write(const std::string& text)
    {
        // trunc lets a loop write case after case without remains of a longer text. The stream
        // closes on return, so the data is flushed before read() opens the file.
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out << text;
    }
    HRESULT read(ImageMetadata& image) { return vm::readProjectionFile(image, widePath(path_).c_str()); }

    std::string path_;
};

// A camera at C looking along a rotated axis, with K = [fx t cx; 0 fy cy; 0 0 1].
struct Camera {
    double k[3][3] = {{1000, 2, 1010}, {0, 1100, 770}, {0, 0, 1}};
    double r[3][3];
    double c[3] = {5, -3, 12};

    Camera()
    {
        const double a = 0.3, b = -0.2, g = 1.1;
        const double rx[3][3] = {{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}};
        const double ry[3][3] = {{std::cos(b), 0, std::sin(b)}, {0, 1, 0}, {-std::sin(b), 0, std::cos(b)}};
        const double rz[3][3] = {{std::cos(g), -std::sin(g), 0}, {std::sin(g), std::cos(g), 0}, {0, 0, 1}};
        double t[3][3];
        // Gives r = rz * ry * rx. The product goes through t because mul writes out while it still
        // reads its inputs, so out must not be the same array as a or b.
        mul(rz, ry, t);
        mul(t, rx, r);
    }
    static void mul(const double a[3][3], const double b[3][3], double out[3][3])
    {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    }
    // P = scale * K [R | -R C].
    std::string text(double scale) const
    {
        double m[3][3];
        mul(k, r, m);
        double t[3];
        for (int i = 0; i < 3; ++i)
            t[i] = -(r[i][0] * c[0] + r[i][1] * c[1] + r[i][2] * c[2]);
        std::ostringstream out;
        // 17 significant digits bring a double back unchanged from text, so the tight tolerances
        // below measure the decomposition and not the printing.
        out.precision(17);
        for (int i = 0; i < 3; ++i) {
            // Fourth column: K times the translation -R C computed above.
            const double p = k[i][0] * t[0] + k[i][1] * t[1] + k[i][2] * t[2];
            out << scale * m[i][0] << ' ' << scale * m[i][1] << ' ' << scale * m[i][2] << ' ' << scale * p << '\n';
        }
        return out.str();
    }
};

// Scaled and negated matrices describe the same camera: the position must
// not scale and the camera must not flip.
TEST_F(ProjectionFile, DecomposesIntoTheCameraWhateverTheScale)
{
    const Camera camera;
    for (double scale : {1.0, 2.5, -1.0, -0.001}) {
        SCOPED_TRACE(scale);
        // The header line is written for scale 1 alone, so the loop covers files with and without
        // it.
        write((scale == 1.0 ? "CONTOUR\n" : "") + camera.text(scale));
        ImageMetadata image;
        image.width = 2000;
        image.height = 1500;
        ASSERT_EQ(read(image), S_OK);
        // Lengths are in units of the image width, cy included, and the principal point is
        // measured from the image centre. So cx = (1010 - 1000) / 2000 = 0.005 and cy = (770 -
        // 750) / 2000 = 0.01, while aspect is 1100 / 1000 = 1.1.
        EXPECT_NEAR(image.intrinsics.focal, 1000.0 / 2000.0, 1e-9);
        EXPECT_NEAR(image.intrinsics.aspect, 1.1, 1e-9);
        EXPECT_NEAR(image.intrinsics.skew, 2.0 / 2000.0, 1e-9);
        EXPECT_NEAR(image.intrinsics.cx, 10.0 / 2000.0, 1e-9);
        EXPECT_NEAR(image.intrinsics.cy, 20.0 / 2000.0, 1e-9);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(image.xmpPosition[i], camera.c[i], 1e-7);
            EXPECT_NEAR(image.priorPosition[i], camera.c[i], 1e-7);
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(image.xmpRotation[i * 3 + j], camera.r[i][j], 1e-9);
        }
        EXPECT_EQ(image.xmpPoseFlags, 0x302u);
        EXPECT_EQ(image.priorFlags, 0x403u);
        EXPECT_EQ(image.calibrationFlags, 0x2851u);
    }
}

TEST_F(ProjectionFile, BadFilesFailAndLeaveThePriors)
{
    const Camera camera;
    struct Case {
        std::string text;
        HRESULT result;
    };
    // A wrong header word gives E_UNEXPECTED, and so does a matrix that cannot be inverted: in the
    // fifth text the second row is twice the first. Too few numbers, or a twelfth that is not a
    // number, give E_FAIL.
    const Case cases[] = {
        {"CONTOURS\n" + camera.text(1), E_UNEXPECTED},
        {"Contour " + camera.text(1), E_UNEXPECTED},
        {"1 2 3 4 5 6 7 8 9 10 11", E_FAIL},
        {"1 2 3 4 5 6 7 8 9 10 11 x", E_FAIL},
        {"1 2 3 4 2 4 6 8 0 0 1 0", E_UNEXPECTED}, // singular M
        {"", E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        write(c.text);
        ImageMetadata image;
        image.width = 2000;
        image.height = 1500;
        EXPECT_EQ(read(image), c.result);
        EXPECT_EQ(image.priorFlags, 0u);
        EXPECT_EQ(image.calibrationFlags, vm::kCalibrationDefault);
    }
}

TEST_F(ProjectionFile, MissingFileIsNoError)
{
    ImageMetadata image;
    image.width = 10;
    // S_OK alone therefore does not tell that a matrix was read; priorFlags staying 0 does.
    EXPECT_EQ(read(image), S_OK);
    EXPECT_EQ(image.priorFlags, 0u);
}

} // namespace
