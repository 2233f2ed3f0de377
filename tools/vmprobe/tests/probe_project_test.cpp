// Runs `vmprobe project` as a separate process and checks its pixels against
// a projection written out here from the camera file's own meaning,
// x ~ K R^T (X - C), on the fountain-P11 ground-truth cameras; and checks
// that malformed input ends in a message and a non-zero exit, never a crash.
#include "platform/testing/temp_folder_test.h"
#include "tools/vmprobe/tests/probe_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using vm::testing::ProbeRun;

// The list is taken by value, so putting the subcommand in front leaves the caller's arguments as
// they were.
vm::testing::ProbeRun runProbe(std::vector<std::string> args)
{
    args.insert(args.begin(), "project");
    return vm::testing::runProbe(args);
}

// Seventeen significant digits are enough for any double to survive the trip through text, so the
// probe computes with the same coordinates as expectedPixel.
std::string number(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// The data folder is looked up beside the source tree, not inside it. Without the environment
// variable the working directory is taken as the source tree.
fs::path camerasFolder()
{
    const char* root = std::getenv("VELDMARK_SOURCE_DIR");
    const fs::path base = root ? fs::path(root) : fs::current_path();
    return base / ".." / "shared" / "data" / "fountain-P11" / "gt_dense_cameras";
}

// k is row-major as well. A world point becomes camera coordinates through the transpose of r,
// after c has been subtracted.
struct CameraFile {
    double k[9];
    double r[9]; // row-major; columns are the camera axes in world coordinates
    double c[3];
};

// Reads 26 numbers in file order: K, three zeros, R, C, then the image size. The zeros and the
// size have to be present but are dropped.
bool readCamera(const fs::path& path, CameraFile& camera)
{
    std::ifstream in(path);
    double zeros[3], size[2];
    for (double& v : camera.k)
        in >> v;
    for (double& v : zeros)
        in >> v;
    for (double& v : camera.r)
        in >> v;
    for (double& v : camera.c)
        in >> v;
    in >> size[0] >> size[1];
    // A failed extraction makes all later ones fail too, so this single test covers the whole
    // file. Reaching the end of the file right after the last number is not a failure.
    return static_cast<bool>(in);
}

// u v of x ~ K R^T (X - C).
void expectedPixel(const CameraFile& cam, const double x[3], double& u, double& v)
{
    const double d[3] = {x[0] - cam.c[0], x[1] - cam.c[1], x[2] - cam.c[2]};
    double local[3];
    // Stepping through r by threes takes column i, which multiplies by the transpose without
    // building it.
    for (int i = 0; i < 3; ++i)
        local[i] = cam.r[i] * d[0] + cam.r[3 + i] * d[1] + cam.r[6 + i] * d[2];
    double h[3];
    for (int i = 0; i < 3; ++i)
        h[i] = cam.k[3 * i] * local[0] + cam.k[3 * i + 1] * local[1] + cam.k[3 * i + 2] * local[2];
    // h[2] must not be 0, so callers have to pass points that lie outside the camera's focal
    // plane.
    u = h[0] / h[2];
    v = h[1] / h[2];
}

TEST(ProbeProjectTest, AgreesWithAnIndependentProjectionOnFountainCameras)
{
    const fs::path folder = camerasFolder();
    // The skip also leaves the test body, so nothing below runs without the folder.
    if (!fs::is_directory(folder))
        GTEST_SKIP() << "no test data at " << folder;

    std::vector<fs::path> files;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".camera")
            files.push_back(e.path());
    // Guards against a partial data folder, with which the loop would check fewer cameras, or
    // none, and still pass.
    ASSERT_EQ(11u, files.size());

    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        CameraFile cam;
        ASSERT_TRUE(readCamera(file, cam));
        // Points in front of the camera at several depths and off-axis
        // offsets (world coordinates here are negative as often as not),
        // plus fixed points of the scene.
        std::vector<std::array<double, 3>> points = {{-0.5, -1.25, 0.75}, {0.0, 0.0, 0.0}};
        // Offsets along the camera's own axes, the last being the depth: 4, 9 and 25 are all in
        // front.
        const double offsets[][3] = {{-1.5, 0.4, 4}, {0.8, -0.9, 9}, {0.1, 0.2, 25}};
        for (const auto& o : offsets) {
            std::array<double, 3> x;
            // Computes X = C + R o, the inverse of the first step in expectedPixel, which for a
            // rotation R gets o back as the camera coordinates.
            for (int i = 0; i < 3; ++i)
                x[i] = cam.c[i] + cam.r[3 * i] * o[0] + cam.r[3 * i + 1] * o[1] + cam.r[3 * i + 2] * o[2];
            points.push_back(x);
        }
        for (const auto& x : points) {
            const ProbeRun r = runProbe({file.string(), number(x[0]), number(x[1]), number(x[2])});
            ASSERT_EQ(0, r.exitCode) << x[0] << " " << x[1] << " " << x[2];
            double u = 0, v = 0;
            std::istringstream out(r.out);
            ASSERT_TRUE(out >> u >> v) << r.out;
            // At least nine decimals are printed.
            const std::size_t dot = r.out.find('.');
            const std::size_t space = r.out.find(' ');
            ASSERT_NE(std::string::npos, dot);
            // Counts the digits between the point and the space, so only the first number is
            // measured: "400.000000000 200.0" has the point at 3 and the space at 13, and 13 - 3 -
            // 1 = 9.
            EXPECT_GE(space - dot - 1, 9u) << r.out;
            double eu, ev;
            expectedPixel(cam, x.data(), eu, ev);
            EXPECT_NEAR(eu, u, 1e-6);
            EXPECT_NEAR(ev, v, 1e-6);
        }
    }
}

class ProbeProjectInputTest : public vm::testing::TempFolderTest {
protected:
    ProbeProjectInputTest() : TempFolderTest("vmprobe-project") {}

    // Returns the path so that a case table can create its file inline. Binary mode stores the
    // text byte for byte, and the temporary stream closes at the end of its statement, so the file
    // is complete before a probe opens it.
    std::string write(const std::string& name, const std::string& content)
    {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
};

// K, zeros, R = I, C = (0, 0, -5); the image size follows.
const std::string kCameraWithoutSize = "1000 0 500\n0 1000 400\n0 0 1\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n0 0 -5\n";
// Built from the string above, which therefore has to stay first: globals in one source file are
// initialised from top to bottom.
const std::string kGoodCamera = kCameraWithoutSize + "1000 800\n";

// A leading minus must not be taken for an option. With X - C = (-1, -2, 10), u = (1000 * -1 + 500
// * 10) / 10 = 400 and v = (1000 * -2 + 400 * 10) / 10 = 200.
TEST_F(ProbeProjectInputTest, NegativeCoordinatesArePositional)
{
    const std::string file = write("good.camera", kGoodCamera);
    // Camera at z = -5 looking along +z: (-1, -2, 5) is 10 in front.
    ProbeRun r = runProbe({file, "-1", "-2", "5"});
    ASSERT_EQ(0, r.exitCode);
    double u = 0, v = 0;
    std::istringstream(r.out) >> u >> v;
    EXPECT_DOUBLE_EQ(400.0, u);
    EXPECT_DOUBLE_EQ(200.0, v);

    // A plus sign, an exponent and a negative zero are accepted as well; z = -4 is one unit in
    // front of the camera.
    r = runProbe({file, "+1e-1", "-0", "-4"});
    EXPECT_EQ(0, r.exitCode);
}

TEST_F(ProbeProjectInputTest, BadInputExitsNonZero)
{
    const std::string good = write("good.camera", kGoodCamera);
    // The blanks are followed by a complete camera, so the size of the file is the only thing
    // wrong with it.
    std::string big(70 * 1024, ' ');
    big += kGoodCamera;
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    // All files are written while this table is being initialised, before the first run. Cutting
    // four characters off the good camera removes "1000", so the word and NaN cases replace just
    // the first number. In the last case z equals that of the camera centre, which makes the depth
    // 0.
    const Case cases[] = {
        {"no arguments", {}},
        {"too few coordinates", {good, "1", "2"}},
        {"too many coordinates", {good, "1", "2", "3", "4"}},
        {"coordinate not a number", {good, "1", "x", "3"}},
        {"coordinate with trailing text", {good, "1", "2m", "3"}},
        {"coordinate not finite", {good, "1", "inf", "3"}},
        {"missing file", {(dir_ / "none.camera").string(), "1", "2", "3"}},
        {"empty file", {write("empty.camera", ""), "1", "2", "3"}},
        {"short file", {write("short.camera", "1000 0 500 0 1000 400 0 0 1 0 0 0"), "1", "2", "3"}},
        {"extra number", {write("long.camera", kGoodCamera + "7\n"), "1", "2", "3"}},
        {"word in file", {write("word.camera", "fx" + kGoodCamera.substr(4)), "1", "2", "3"}},
        {"NaN in file", {write("nan.camera", "nan" + kGoodCamera.substr(4)), "1", "2", "3"}},
        {"bad image size", {write("size.camera", kCameraWithoutSize + "-3 800\n"), "1", "2", "3"}},
        {"oversized file", {write("big.camera", big), "1", "2", "3"}},
        {"point in the focal plane", {good, "1", "2", "-5"}},
    };
    for (const Case& c : cases) {
        const ProbeRun r = runProbe(c.args);
        EXPECT_NE(0, r.exitCode) << c.name;
        // A shell reports death by a signal as 128 plus the signal number, for instance 139 for a
        // segmentation fault, so a plain non-zero check would let a crash pass.
        EXPECT_LT(r.exitCode, 128) << c.name << ": the probe must not crash";
        // Nothing may be printed before the failure is noticed, or a caller could take part of an
        // answer for a result.
        EXPECT_EQ("", r.out) << c.name;
    }
}

} // namespace
