/*
 * Checks camera frusta in three layers: the depth, eight corners and twelve triangles of a single
 * frustum, the packing of camera tiles into square texture pages, and a model wrapper that adds
 * the frusta of a camera list as one more part. The wrapper's test computes its expected corners
 * with frustumDepth and frustumVertices, so it relies on the earlier tests, which pin those two
 * down with fixed numbers. Centres travel as flat x, y, z triples, K and R as row-major 3 x 3
 * arrays. Unusable input gives E_INVALIDARG, except in frustumDepth, which falls back to 1.
 */
#include "applications/app/exports/model/camera_frustum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace vm {
namespace {

TEST(FrustumDepth, TenthOfTheNearestOtherCamera)
{
    // Centres at x = 0, 1 and 3: the nearest neighbour is 1 away for the first two and 2 away for
    // the last, hence 0.1, 0.1 and 0.2.
    const std::vector<float> line = {0, 0, 0, 1, 0, 0, 3, 0, 0};
    EXPECT_FLOAT_EQ(frustumDepth(line, 0, 50.0), 0.1f);
    EXPECT_FLOAT_EQ(frustumDepth(line, 1, 50.0), 0.1f);
    EXPECT_FLOAT_EQ(frustumDepth(line, 2, 50.0), 0.2f);
    EXPECT_EQ(frustumDepth(line, 3, 50.0), 1.0f) << "outside the list";
    // A lone camera: a tenth of the model's diagonal, not 3.4e37.
    const std::vector<float> lone = {5, 5, 5};
    EXPECT_FLOAT_EQ(frustumDepth(lone, 0, 42.0), 4.2f);
    // With neither a neighbour nor a diagonal to scale by, the depth is 1, so it never becomes
    // zero, which frustumVertices refuses.
    EXPECT_EQ(frustumDepth(lone, 0, 0.0), 1.0f);
    EXPECT_EQ(frustumDepth({}, 0, 42.0), 1.0f);
}

TEST(FrustumGeometry, VerticesAlongTheViewingAxis)
{
    FrustumCamera camera{};
    // 400 x 300 pixels, focal 500, principal point at the centre.
    const double K[9] = {500, 0, 200, 0, 500, 150, 0, 0, 1};
    // Looking along -z: right +x, down -y.
    const double R[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    for (int i = 0; i < 9; ++i) {
        camera.K[i] = K[i];
        camera.R[i] = R[i];
    }
    camera.centre[0] = 10;
    camera.centre[1] = 20;
    camera.centre[2] = 30;
    float v[8][3];
    ASSERT_EQ(frustumVertices(camera, 0.4, v), S_OK);
    // With focal 500, cx 200 and depth 0.4, e is 1.0, so the two rings of four corners lie 0.5 and
    // 1.0 along the axis. d is 4/3, the width over the height: the far ring reaches 0.2 up and
    // down and 0.267 sideways.
    const double e = 500.0 / 200.0 * 0.4, d = 200.0 / 150.0;
    for (int r = 0; r < 2; ++r) {
        const double along = r == 0 ? e / 2 : e, h = r == 0 ? 0.1 : 0.2;
        const double sx[4] = {-1, 1, 1, -1}, sy[4] = {-1, -1, 1, 1};
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(v[4 * r + k][0], 10 + sx[k] * h * d, 1e-5);
            // The minus sign comes from the second row of R: image down is world -y, so a corner
            // with sy = -1 lies above the centre.
            EXPECT_NEAR(v[4 * r + k][1], 20 - sy[k] * h, 1e-5);
            EXPECT_NEAR(v[4 * r + k][2], 30 - along, 1e-5);
        }
    }
    // A closed surface: every edge used twice, in opposite directions.
    std::multiset<std::pair<std::uint32_t, std::uint32_t>> edges;
    for (const auto& t : kFrustumTriangles)
        for (int k = 0; k < 3; ++k)
            edges.insert({t[k], t[(k + 1) % 3]});
    // Twelve triangles give 36 directed edges. The multiset keeps repeats, so a triangle wound the
    // wrong way shows up as a count of 0 or 2 for some reversed edge.
    EXPECT_EQ(edges.size(), 36u);
    for (const auto& e2 : edges)
        EXPECT_EQ(edges.count({e2.second, e2.first}), 1u) << e2.first << "-" << e2.second;

    struct Bad {
        const char* name;
        int index;
        double value;
        double depth;
    };
    // The expected extents divide by cx and cy, so a zero in either leaves no finite frustum. The
    // zero depth row writes back the focal length K already has, so only its depth differs.
    const Bad bad[] = {{"k02 zero", 2, 0.0, 0.4},
                       {"k12 zero", 5, 0.0, 0.4},
                       {"zero depth", 0, 500, 0.0},
                       {"infinite focal", 0, INFINITY, 0.4}};
    for (const Bad& b : bad) {
        FrustumCamera spoilt = camera;
        spoilt.K[b.index] = b.value;
        EXPECT_EQ(frustumVertices(spoilt, b.depth, v), E_INVALIDARG) << b.name;
    }
}

TEST(CameraAtlas, TilesPerPageAndRefusedSizes)
{
    CameraAtlasLayout layout;
    ASSERT_EQ(cameraAtlasLayout(4096, 120, 80, &layout), S_OK);
    // Whole tiles only: 4096 / 120 = 34.1 gives 34, 4096 / 80 = 51.2 gives 51, and 34 * 51 = 1734.
    EXPECT_EQ(layout.tilesPerRow, 34u);
    EXPECT_EQ(layout.tilesPerColumn, 51u);
    EXPECT_EQ(layout.tilesPerPage, 1734u);
    float uv[16][2];
    std::uint32_t page = 0;
    // Numbering starts at page 3 with 1734 tiles a page, so camera 1734 is tile 0 of page 4. Its
    // corner is half a texel inside the tile, and v runs upwards from the bottom of the page.
    frustumTexCoords(layout, 1734, 3, uv, &page);
    EXPECT_EQ(page, 4u);
    EXPECT_FLOAT_EQ(uv[0][0], 0.5f / 4096);
    EXPECT_FLOAT_EQ(uv[0][1], 1.0f - 0.5f / 4096);
    frustumTexCoords(layout, 1733, 3, uv, &page);
    EXPECT_EQ(page, 3u);
    // Camera 1733 is the last tile of page 3, in column 33. Its right edge is at 34 * 120 = 4080,
    // and half a texel inwards gives 4079.5.
    EXPECT_FLOAT_EQ(uv[2][0], (34 * 120 - 0.5f) / 4096);

    const std::uint32_t refused[][3] = {{4096, 5000, 80}, {4096, 120, 5000}, {4096, 0, 80}, {4096, 120, 0}, {0, 1, 1}};
    for (const auto& r : refused)
        EXPECT_EQ(cameraAtlasLayout(r[0], r[1], r[2], &layout), E_INVALIDARG) << r[0] << " " << r[1] << " " << r[2];
}

TEST(CameraAtlas, TileSizeFromTheMeanAspect)
{
    std::uint32_t w = 0, h = 0;
    ASSERT_EQ(cameraTileSize({400, 300, 300, 400}, false, 0, &w, &h), S_OK);
    EXPECT_EQ(h, 180u);
    // The portrait image does not pull the ratio towards square: averaging 4/3 with 3/4 would give
    // a width of about 187, not 240.
    EXPECT_EQ(w, 240u);
    ASSERT_EQ(cameraTileSize({400, 300}, true, 4096, &w, &h), S_OK);
    EXPECT_EQ(h, 180u) << "clamped";
    std::vector<std::uint32_t> many;
    for (int i = 0; i < 100000; ++i)
        many.insert(many.end(), {400, 300});
    ASSERT_EQ(cameraTileSize(many, true, 1024, &w, &h), S_OK);
    // A 1024 page shared by 100000 cameras leaves about 10 pixels each, so the height stops at its
    // lower bound of 8. The width, 8 * 4/3 = 10.67, is cut down to 10.
    EXPECT_EQ(h, 8u);
    EXPECT_EQ(w, 10u);
    EXPECT_EQ(cameraTileSize({}, false, 0, &w, &h), E_INVALIDARG) << "no cameras: no mean aspect";
    EXPECT_EQ(cameraTileSize({400, 0}, false, 0, &w, &h), E_INVALIDARG);
}

TEST(CameraAtlas, EveryPageStartsBlank)
{
    CameraAtlasLayout layout;
    ASSERT_EQ(cameraAtlasLayout(4, 2, 2, &layout), S_OK); // four tiles a page
    std::vector<std::vector<std::uint8_t>> tiles;
    for (int i = 0; i < 5; ++i)
        tiles.emplace_back(2 * 2 * 4, std::uint8_t(10 * (i + 1)));
    std::vector<std::vector<std::uint8_t>> pages;
    ASSERT_EQ(packCameraTiles(layout, 4, tiles, pages), S_OK);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0][0], 10);
    EXPECT_EQ(pages[0][(2 * 4 + 2) * 4], 40) << "tile 3 at column 1, row 1";
    EXPECT_EQ(pages[1][0], 50);
    // The second page holds one camera; the rest is blank, not page one's.
    EXPECT_EQ(pages[1][2 * 4], 0);
    EXPECT_EQ(pages[1][(2 * 4 + 2) * 4], 0);

    // Corner pixels take the mean of their edge.
    ASSERT_EQ(cameraAtlasLayout(3, 3, 3, &layout), S_OK);
    std::vector<std::uint8_t> tile(3 * 3 * 4, 0);
    for (int x = 0; x < 3; ++x)
        tile[x * 4] = static_cast<std::uint8_t>(30 * x); // top row 0, 30, 60
    // The result replaces what pages held from the call before. The second argument is the bytes
    // per pixel, so a 3 x 3 tile must have 36 bytes; the 5-byte tile below is refused.
    ASSERT_EQ(packCameraTiles(layout, 4, {tile}, pages), S_OK);
    EXPECT_EQ(pages[0][0], 30) << "top-left: mean of the top row";
    EXPECT_EQ(pages[0][2 * 4], 20) << "top-right: mean of the right column (60, 0, 0)";
    EXPECT_EQ(packCameraTiles(layout, 4, {std::vector<std::uint8_t>(5)}, pages), E_INVALIDARG);
}

// A model of one part with one triangle.
class OnePartModel final : public ModelStreamSource {
public:
    std::uint32_t partCount() override { return 1; }
    HRESULT part(std::uint32_t index, ModelStreamPart* out) override
    {
        if (index != 0)
            return E_INVALIDARG;
        *out = ModelStreamPart{};
        // The part refers to this object's arrays, so the model must outlive its use. Fields not
        // set here, such as colours and border vertices, stay as the reset above left them.
        out->vertices = vertices_;
        out->ownVertexCount = 3;
        out->triangles = triangles_;
        out->triangleCount = 1;
        return S_OK;
    }
    ITextureSource* textures() override { return nullptr; }
    std::uint32_t textureSide() override { return 0; }

private:
    ModelExportPoint vertices_[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
    std::uint32_t triangles_[3] = {0, 1, 2};
};

FrustumCamera cameraAt(double x, double y, double z)
{
    FrustumCamera camera{};
    const double K[9] = {500, 0, 200, 0, 500, 150, 0, 0, 1};
    const double R[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    for (int i = 0; i < 9; ++i) {
        camera.K[i] = K[i];
        camera.R[i] = R[i];
    }
    camera.centre[0] = x;
    camera.centre[1] = y;
    camera.centre[2] = z;
    return camera;
}

TEST(CameraFrustumModel, AddsOnePartOfFrustaAfterTheModelsParts)
{
    OnePartModel model;
    // Far from the origin, as a georeferenced frame's cameras may be.
    const std::vector<FrustumCamera> cameras = {cameraAt(5e5, 2e5, 30), cameraAt(5e5 + 2, 2e5, 30),
                                                cameraAt(5e5, 2e5 + 5, 31)};
    CameraFrustumModel frusta;
    ASSERT_EQ(S_OK, frusta.init(model, cameras, 10.0));
    ASSERT_EQ(2u, frusta.partCount());
    ModelStreamPart own{};
    ASSERT_EQ(S_OK, frusta.part(0, &own));
    EXPECT_EQ(3u, own.ownVertexCount);
    ModelStreamPart part{};
    ASSERT_EQ(S_OK, frusta.part(1, &part));
    ASSERT_EQ(24u, part.ownVertexCount);
    ASSERT_EQ(36u, part.triangleCount);
    EXPECT_EQ(0u, part.borderVertexCount);
    ASSERT_TRUE(part.hasColours && part.colours);
    EXPECT_EQ(24u, part.colourCount);
    EXPECT_EQ(255.0f, part.colours[4 * 23 + 2]);
    // Each camera's eight vertices where its frustum puts them, origin
    // added; the depth a tenth of the nearest other centre.
    const float centres[9] = {0, 0, 0, 2, 0, 0, 0, 5, 1};
    // The neighbour distances are 2, 2 and sqrt(26), so the depths are 0.2, 0.2 and about 0.51.
    const std::vector<float> relative(centres, centres + 9);
    for (std::uint32_t c = 0; c < 3; ++c) {
        float expected[8][3];
        ASSERT_EQ(S_OK, frustumVertices(cameras[c], frustumDepth(relative, c, 10.0), expected));
        for (std::uint32_t v = 0; v < 8; ++v) {
            const ModelExportPoint& p = part.vertices[8 * c + v];
            const double at[3] = {p.x + part.origin[0], p.y + part.origin[1], p.z + part.origin[2]};
            // The expected corners are floats near 5e5, where neighbouring values are 0.03125
            // apart; the tolerance has to cover that rounding.
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(double(expected[v][k]), at[k], 0.05) << c << " " << v << " " << k;
            // Relative to the part origin the float error stays small.
            EXPECT_LT(std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z), 100.0f);
        }
        for (std::uint32_t t = 0; t < 12; ++t)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(8 * c + kFrustumTriangles[t][k], part.triangles[3 * (12 * c + t) + k]);
    }
    EXPECT_EQ(E_INVALIDARG, frusta.part(2, &part));
}

TEST(CameraFrustumModel, NoCamerasAddNoPartAndAnUnusableCameraIsRefused)
{
    OnePartModel model;
    CameraFrustumModel frusta;
    ASSERT_EQ(S_OK, frusta.init(model, {}, 10.0));
    EXPECT_EQ(1u, frusta.partCount());
    ModelStreamPart part{};
    EXPECT_EQ(E_INVALIDARG, frusta.part(1, &part));
    FrustumCamera flat = cameraAt(0, 0, 0);
    flat.K[5] = 0; // k12
    // One unusable camera fails the whole list, and the usable one before it must not leave a part
    // behind.
    EXPECT_EQ(E_INVALIDARG, frusta.init(model, {cameraAt(1, 1, 1), flat}, 10.0));
    EXPECT_EQ(1u, frusta.partCount());
}

} // namespace
} // namespace vm
