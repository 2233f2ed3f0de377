/*
 * Checks the sample generator by its files, its camera geometry and its pictures. One test writes
 * whole samples into temporary directories and compares their bytes by relative path. Another
 * parses the camera text back into numbers and projects a small marker with arithmetic of its own,
 * so the renderer is held against what the file says and not against projectPoint. The remaining
 * tests measure the coverage and contrast of the rendered relief and hand renderView scenes whose
 * arrays disagree.
 */
#include "tools/vmsample/sample_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace vmsample {
namespace {

namespace fs = std::filesystem;

// Holds a path under the system's temporary directory and removes whatever lies there at both ends
// of its life. The directory itself is not created here, so that is left to writeSample.
struct TempDir {
    fs::path path;
    explicit TempDir(const char* name)
    {
        path = fs::temp_directory_path() / (std::string("vmsample_test_") + name + "_" +
                                            std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        // The name is built from the test run's random seed and can repeat between runs, so
        // leftovers of an earlier run must go before the files are counted.
        fs::remove_all(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

std::string fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Relative path -> bytes of every file under `root`.
std::vector<std::pair<std::string, std::string>> treeBytes(const fs::path& root)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files.emplace_back(fs::relative(entry.path(), root).string(), fileBytes(entry.path()));
    // Directory iteration has no defined order. Sorting by relative path lets index k mean the
    // same file in two trees and puts 0000.jpg ahead of everything under truth.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(SampleScene, OneSeedWritesTheSameBytesAndAnotherSeedOtherViews)
{
    TempDir a("a"), b("b"), c("c");
    std::string message;
    ASSERT_EQ(S_OK, writeSample(a.path.string(), 7, message)) << message;
    ASSERT_EQ(S_OK, writeSample(b.path.string(), 7, message)) << message;
    ASSERT_EQ(S_OK, writeSample(c.path.string(), 8, message)) << message;
    const auto first = treeBytes(a.path), second = treeBytes(b.path), other = treeBytes(c.path);
    // Eight views, eight cameras and the mesh; nothing left under a
    // temporary name.
    ASSERT_EQ(17u, first.size());
    for (const auto& [name, bytes] : first)
        EXPECT_EQ(std::string::npos, name.find("partial")) << name;
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t k = 0; k < first.size(); ++k) {
        EXPECT_EQ(first[k].first, second[k].first);
        // Compared inside EXPECT_TRUE so that a failure prints the file's name and not two whole
        // binary files.
        EXPECT_TRUE(first[k].second == second[k].second) << first[k].first;
    }
    ASSERT_EQ(first.size(), other.size());
    EXPECT_NE(first[0].second, other[0].second); // 0000.jpg
    EXPECT_EQ("0000.jpg", first[0].first);
    EXPECT_NE(fileBytes(a.path / "truth" / "relief.obj"), fileBytes(c.path / "truth" / "relief.obj"));
}

// The camera numbers as the benchmark's camera files hold them.
struct CameraFile {
    double K[9], R[9], C[3], width, height;
};

// Splits the text by position alone: numbers 0-8 are K, 9-11 the zeros, 12-20 R, 21-23 C, then 24
// the width and 25 the height.
CameraFile parseCameraFile(const std::string& text)
{
    std::istringstream in(text);
    std::vector<double> n;
    for (double x; in >> x;)
        n.push_back(x);
    EXPECT_EQ(26u, n.size());
    // EXPECT_EQ does not leave the function, so a text of the wrong length is cut or padded with
    // zeros here to keep the copies below within the vector.
    n.resize(26);
    CameraFile f{};
    std::copy(n.begin(), n.begin() + 9, f.K);
    for (int k = 9; k < 12; ++k)
        EXPECT_EQ(0.0, n[k]);
    std::copy(n.begin() + 12, n.begin() + 21, f.R);
    std::copy(n.begin() + 21, n.begin() + 24, f.C);
    f.width = n[24];
    f.height = n[25];
    return f;
}

// K R^T (X - C) divided by its third value.
void fileProjection(const CameraFile& f, const double X[3], double* u, double* v)
{
    // p is the offset from the centre measured along the camera's axes. Axis j is column j of the
    // row-major R, hence the stride of three: R[j], R[3 + j], R[6 + j].
    double p[3], q[3];
    for (int j = 0; j < 3; ++j)
        p[j] = f.R[j] * (X[0] - f.C[0]) + f.R[3 + j] * (X[1] - f.C[1]) + f.R[6 + j] * (X[2] - f.C[2]);
    for (int i = 0; i < 3; ++i)
        q[i] = f.K[3 * i] * p[0] + f.K[3 * i + 1] * p[1] + f.K[3 * i + 2] * p[2];
    *u = q[0] / q[2];
    *v = q[1] / q[2];
}

// A square of side `side` around X in a plane of constant z, one white page.
SampleScene markerScene(const double X[3], double side)
{
    SampleScene s;
    const float h = float(side / 2);
    const float x = float(X[0]), y = float(X[1]), z = float(X[2]);
    // The corners run round the square in order. The triangles share the diagonal 0-2, and the
    // inside test below relies on consecutive corners forming an edge.
    s.vertices = {{x - h, y - h, z, 1}, {x + h, y - h, z, 1}, {x + h, y + h, z, 1}, {x - h, y + h, z, 1}};
    s.triangles = {{{0, 1, 2}}, {{0, 2, 3}}};
    // All corners read the same spot of an all-white page, so the marker has one colour that
    // differs from kBackground.
    s.uvs = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    s.pageSize = 2;
    s.page.assign(4, 0x00FFFFFFu);
    return s;
}

TEST(SampleScene, AWorldPointIsDrawnWhereItsCameraFileProjectsIt)
{
    const std::vector<SampleCamera> cameras = sampleCameras();
    ASSERT_EQ(kViewCount, cameras.size());
    const double points[][3] = {{0.0, 0.0, 0.1}, {1.3, -0.7, 0.25}, {-1.6, 0.9, -0.1}, {0.4, 1.2, 0.6}};
    for (std::uint32_t k = 0; k < cameras.size(); ++k) {
        const CameraFile f = parseCameraFile(cameraFileText(cameras[k]));
        EXPECT_EQ(double(kViewWidth), f.width);
        EXPECT_EQ(double(kViewHeight), f.height);
        // R is a rotation: orthonormal columns, determinant +1.
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                // The dot product of columns a and b: 1 for a column with itself, 0 for two
                // different ones.
                const double dot = f.R[a] * f.R[b] + f.R[3 + a] * f.R[3 + b] + f.R[6 + a] * f.R[6 + b];
                EXPECT_NEAR(a == b ? 1.0 : 0.0, dot, 1e-9);
            }
        const double det = f.R[0] * (f.R[4] * f.R[8] - f.R[5] * f.R[7]) - f.R[1] * (f.R[3] * f.R[8] - f.R[5] * f.R[6]) +
                           f.R[2] * (f.R[3] * f.R[7] - f.R[4] * f.R[6]);
        EXPECT_NEAR(1.0, det, 1e-9);
        for (const auto& X : points) {
            std::vector<std::uint32_t> pixels;
            const SampleScene marker = markerScene(X, 0.2);
            ASSERT_EQ(S_OK, renderView(marker, cameras[k], pixels));
            // The marker's corners through the file's camera; a pixel
            // (col, row) covers [col, col + 1) x [row, row + 1), so it is
            // expected drawn when its centre lies inside the projected quad.
            double qu[4], qv[4];
            for (int c = 0; c < 4; ++c) {
                const double corner[3] = {marker.vertices[c].x, marker.vertices[c].y, marker.vertices[c].z};
                fileProjection(f, corner, &qu[c], &qv[c]);
            }
            // A point is inside when it lies on the same side of all four edges. Only agreement of
            // the signs counts, so the quad may wind either way in the picture. For the quad
            // (0,0), (10,0), (10,10), (0,10) the point (5,5) gives 50 four times, while (15,5)
            // gives 50 and then -50 and is refused at the second edge.
            auto inside = [&](double x, double y) {
                int sign = 0;
                for (int c = 0; c < 4; ++c) {
                    const int d = (c + 1) % 4;
                    const double side = (qu[d] - qu[c]) * (y - qv[c]) - (qv[d] - qv[c]) * (x - qu[c]);
                    const int s = side > 0 ? 1 : -1;
                    if (sign != 0 && s != sign)
                        return false;
                    sign = s;
                }
                return true;
            };
            std::size_t drawn = 0, mismatched = 0;
            for (std::uint32_t row = 0; row < kViewHeight; ++row)
                for (std::uint32_t col = 0; col < kViewWidth; ++col) {
                    const bool isDrawn = pixels[row * kViewWidth + col] != kBackground;
                    drawn += isDrawn;
                    // Counts errors of both kinds: pixels drawn outside the quad and pixels left
                    // undrawn inside it.
                    mismatched += isDrawn != inside(col + 0.5, row + 0.5);
                }
            // A half-pixel slip would miss a whole row or column of the
            // marker's 20 or so.
            EXPECT_GT(drawn, 250u) << "view " << k;
            // The small allowance is for pixel centres that fall almost on an edge, where rounding
            // may decide either way.
            EXPECT_LE(mismatched, 4u) << "view " << k << " point " << X[0] << "," << X[1];
        }
    }
}

TEST(SampleScene, EveryViewIsFilledWithTheReliefAndItsDetail)
{
    SampleScene scene;
    buildReliefScene(3, scene);
    ASSERT_EQ(2 * scene.vertices.size(), scene.uvs.size());
    for (const SampleCamera& camera : sampleCameras()) {
        std::vector<std::uint32_t> pixels;
        ASSERT_EQ(S_OK, renderView(scene, camera, pixels));
        std::size_t background = 0;
        double sum = 0, squares = 0;
        for (std::uint32_t p : pixels) {
            background += p == kBackground;
            const double grey = ((p & 0xFF) + ((p >> 8) & 0xFF) + ((p >> 16) & 0xFF)) / 3.0;
            sum += grey;
            squares += grey * grey;
        }
        // The spread is the root of the mean square less the squared mean. Half the pixels at 0
        // and half at 100 would give 5000 - 2500 and so 50.
        const double n = double(pixels.size());
        EXPECT_LT(double(background) / n, 0.1);
        // Texture, not a flat wall: a grey spread of well over 20 levels.
        EXPECT_GT(std::sqrt(squares / n - (sum / n) * (sum / n)), 20.0);
    }
}

TEST(SampleScene, ARenderOfAnInconsistentSceneIsRefused)
{
    SampleScene scene = markerScene(std::vector<double>{0, 0, 0}.data(), 0.1);
    // Leaves seven floats where four vertices need eight.
    scene.uvs.pop_back();
    std::vector<std::uint32_t> pixels;
    EXPECT_EQ(E_INVALIDARG, renderView(scene, sampleCameras()[0], pixels));
    // Built afresh so that the page size is the only thing wrong: a side of 4 asks for 16 texels
    // and the page holds 4.
    scene = markerScene(std::vector<double>{0, 0, 0}.data(), 0.1);
    scene.pageSize = 4;
    EXPECT_EQ(E_INVALIDARG, renderView(scene, sampleCameras()[0], pixels));
}

} // namespace
} // namespace vmsample
