/*
 * Checks how a model is prepared for upload: the export parameters, the quarter turn from Z up to
 * Y up, the texture size estimate, the hosting settings and the OBJ files written to disk. The
 * first tests call the functions on plain numbers. The last two build a small model in a store
 * through the fixture, write it to a folder and parse the files back, once with vertex colours and
 * once with a texture. They also compare the size estimates with the model and the written image,
 * so the writer and the estimate must change together.
 */
#include "applications/app/online/model_upload_document.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/document/modelstore/texture_page_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vm {
namespace {

namespace fs = std::filesystem;

TEST(UploadExportParamsTest, ColoursOnlyWithoutTextureAndTheFirstObjVersion)
{
    struct Case {
        bool textured, coloured;
        std::int32_t colorMode;
        std::uint8_t texturing;
    };
    // Colour mode 0 is expected just for a coloured model without texture. With both, the texture
    // wins and the mode is 2, the same as with neither.
    for (const Case& c : {Case{false, true, 0, 0}, Case{false, false, 2, 0}, Case{true, true, 2, 1}}) {
        Orvanta::ModelExport::XmlModelExportParams params{};
        ASSERT_EQ(fillUploadExportParams(&params, c.textured, c.coloured), S_OK);
        EXPECT_EQ(params.colorMode, c.colorMode) << c.textured << c.coloured;
        EXPECT_EQ(params.exportTexturing, c.texturing);
        EXPECT_EQ(params.binaryFormat, 0);
        EXPECT_EQ(params.writeInfoFile, 0);
        EXPECT_EQ(params.exportNormals, 0);
        EXPECT_EQ(params.textureOneFile, 1);
        EXPECT_EQ(params.oneFileMaxResolution, 8192);
        EXPECT_EQ(params.oneFilePowerOfTwo, 0) << "no power-of-two rounding";
        EXPECT_EQ(params.constantColor, 0xFFFFFFFFu);
        EXPECT_EQ(std::u16string(params.textureFormat), u"jpg");
        // Sixteen decimals in exponent form are 17 significant digits, enough to read a double
        // back unchanged.
        EXPECT_EQ(std::string(params.numberFormat), "%.16e");
        EXPECT_EQ(params.exportByParts, 0);
        EXPECT_EQ(params.exportCameras, 0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(params.scale[i], 1.0);
            EXPECT_EQ(params.move[i], 0.0);
        }
        // Just the prefix with its space is compared, so the version number after it may change.
        const std::u16string version(params.versionId);
        EXPECT_EQ(version.substr(0, 4), u"obj ") << "the OBJ format, not the provider's default";
    }
}

TEST(UploadFrameTest, QuarterTurnSwapsRowsOneAndTwoAndNegatesTheNewRowTwo)
{
    double m[16];
    // Sixteen different values, so that a misplaced entry or a wrong sign shows up at its index.
    for (int i = 0; i < 16; ++i)
        m[i] = i + 1;
    turnUploadMatrix(m);
    // The first three columns are turned and the fourth is not: 9, 10, 11 move up and 5, 6, 7 move
    // down negated, while 8 and 12 stay in their rows.
    const double expected[16] = {1, 2, 3, 4, 9, 10, 11, 8, -5, -6, -7, 12, 13, 14, 15, 16};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m[i], expected[i]) << i;
}

TEST(UploadFrameTest, TurnedPointsGoBackThroughTheFrameMatrix)
{
    // Unequal scales and moves on the three axes, so that swapping two axes or turning before
    // scaling gives different numbers.
    const double scale[3] = {2, 3, 4}, move[3] = {1, -2, 5};
    AffineModelExportFrame base(scale, move);
    QuarterTurnExportFrame frame(base);
    const double offset[3] = {10, 20, 30};
    const ModelExportPoint points[2] = {{1, 2, 3, 1}, {-4, 0.5f, 7, 1}};
    double plain[6], turned[6];
    ASSERT_EQ(base.transformPoints(offset, 2, points, plain), S_OK);
    ASSERT_EQ(frame.transformPoints(offset, 2, points, turned), S_OK);
    // The matrix runs from export coordinates to model coordinates, the opposite way to
    // transformPoints.
    double back[16];
    frame.matrix(back);
    for (int i = 0; i < 2; ++i) {
        const double* p = plain + 3 * i;
        const double* t = turned + 3 * i;
        // Compared exactly, because the turn just reorders and negates what the base frame
        // returned: (x, y, z) becomes (x, z, -y).
        EXPECT_EQ(t[0], p[0]);
        EXPECT_EQ(t[1], p[2]) << "up axis Z becomes Y";
        EXPECT_EQ(t[2], -p[1]);
        // The matrix takes the turned output back to the model point.
        for (int r = 0; r < 3; ++r) {
            const double model = back[4 * r] * t[0] + back[4 * r + 1] * t[1] + back[4 * r + 2] * t[2] + back[4 * r + 3];
            // The expected point includes the offset: the first one is (11, 22, 33). The tolerance
            // is there because undoing a scale of 3 is not exact in binary.
            const double given = offset[r] + (r == 0 ? points[i].x : r == 1 ? points[i].y : points[i].z);
            EXPECT_NEAR(model, given, 1e-9) << i << r;
        }
    }
}

TEST(UploadTexturePixelsTest, TilesOfEveryPageWithinTheTextureSide)
{
    struct Case {
        std::uint64_t pages, side, pixels;
    };
    // The rows follow one rule: tiles a side are the square root of the pages rounded up, a tile
    // is the smaller of the page side and 8192 / tiles, and the texture is tiles times tile,
    // squared. Ten pages of 100 give 4 tiles, 400 a side. In the last row 2^26 + 1 pages need
    // 8,193 tiles, and 8192 / 8193 is 0 in whole numbers.
    const Case cases[] = {
        {0, 512, 0}, // no pages, no texture
        {3, 0, 0}, // pages without pixels
        {1, 512, 512 * 512}, // one page is the texture
        {4, 512, 1024 * 1024}, // two tiles a side
        {5, 8, 24 * 24}, // three a side, not rounded up to a power of two
        {10, 100, 400 * 400}, // four a side for ten pages
        {1, 10000, 8192ull * 8192}, // a page over the side shrinks to it
        {4, 8192, 8192ull * 8192}, // tiles of half the side
        {5, 4096, 8190ull * 8190}, // 8192 / 3 = 2730 a tile
        {1u << 20, 64, 8192ull * 8192}, // 1024 a side of 8 pixels
        {(1u << 26) + 1, 64, 0}, // more tiles a side than pixels: nothing fits
    };
    for (const Case& c : cases)
        EXPECT_EQ(uploadTexturePixels(c.pages, c.side), c.pixels) << c.pages << " pages of " << c.side;
}

TEST(HostingSettingsTest, EndpointCaFileAndWebAddress)
{
    struct Case {
        const char16_t* endpoint;
        const char16_t* web;
        HRESULT result;
        std::string host;
        std::uint16_t port;
        std::string webAddress;
    };
    // The first row also shows that the web address loses its trailing slash, and the second that
    // a missing port means 443. A null stands for a setting that is not stored, as opposed to an
    // empty one.
    const Case cases[] = {
        {u"127.0.0.1:8443", u"https://127.0.0.1:9/", S_OK, "127.0.0.1", 8443, "https://127.0.0.1:9"},
        {u"example.test", u"https://example.test", S_OK, "example.test", 443, "https://example.test"},
        {nullptr, u"https://example.test", E_INVALIDARG, "", 0, ""},
        {u"example.test:0", u"https://example.test", E_INVALIDARG, "", 0, ""},
        {u"example.test", nullptr, E_INVALIDARG, "", 0, ""},
    };
    for (const Case& c : cases) {
        Holder<IPropertySet> settings;
        ASSERT_EQ(createPropertySet(settings.put()), S_OK);
        if (c.endpoint) {
            ASSERT_EQ(settings->SetString(u"appUploadApiEndpoint", c.endpoint), S_OK);
        }
        if (c.web) {
            ASSERT_EQ(settings->SetString(u"appUploadWebAddress", c.web), S_OK);
        }
        // Set for every row, so a refusal comes from the endpoint or the web address and not from
        // a missing CA file.
        ASSERT_EQ(settings->SetString(u"appNetworkCaFile", u"/tmp/ca.pem"), S_OK);
        HostingEndpoint endpoint;
        std::string web;
        const HRESULT hr = readHostingSettings(settings.get(), endpoint, web);
        EXPECT_EQ(hr, c.result) << utf16ToUtf8(c.endpoint ? c.endpoint : u"(none)");
        // The outputs are compared just after success; the refused rows hold fillers.
        if (hr != S_OK)
            continue;
        EXPECT_EQ(endpoint.host, c.host);
        EXPECT_EQ(endpoint.port, c.port);
        EXPECT_EQ(endpoint.caFile, "/tmp/ca.pem");
        EXPECT_EQ(web, c.webAddress);
    }
}

// Provides the small model both file tests share. makeModel must run first, since model_ is empty
// until then.
class UploadObjFilesTest : public testing::ModelStoreTest {
protected:
    // One part with a coloured quad of two triangles at origin (100, 0, 0).
    void makeModel()
    {
        const double origin[3] = {100, 0, 0};
        const std::uint32_t v = 4, t = 2;
        Holder<IPartMesh> mesh;
        ASSERT_EQ(S_OK,
                  allocatePartMesh(mesh.put(), origin, makeVertexLayout(v, v, 0), makeTriangleLayout(t, t), 1, 0));
        Float4* positions = nullptr;
        VertexRecord* records = nullptr;
        VertexLayout layout{};
        mesh->getVertexArrays(&positions, &records, &layout);
        // Positions are relative to the part's origin, so the last corner lies at (100, 2, 3) in
        // the model. Its Z of 3 is the one height that differs, which makes the turn visible in
        // the file.
        const Float4 p[4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 2, 0, 1}, {0, 2, 3, 1}};
        for (std::uint32_t i = 0; i < v; ++i) {
            positions[i] = p[i];
            records[i] = VertexRecord{1, i, 0};
        }
        MeshTriangle* tris = nullptr;
        TriangleLayout tl{};
        mesh->getTriangleArray(&tris, &tl);
        // The two triangles share the edge from corner 0 to corner 2, so four vertices serve six
        // corners.
        tris[0] = MeshTriangle{{0, 1, 2}};
        tris[1] = MeshTriangle{{0, 2, 3}};
        ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model_.put()));
        // Relative to the origin like the positions, and just large enough for the four corners.
        const PartBox box{{0, 0, 0, 0}, {1, 2, 3, 0}};
        Holder<IModelObject> part;
        ASSERT_EQ(S_OK, createModelObject(0, box, origin, cache_.get(), part.put()));
        // Mesh and colours are stored before the part joins the model, and the recount comes last
        // so that it sees the finished part.
        ASSERT_EQ(S_OK, queryModelPart(part.get())->storeMesh(box, mesh.get()));
        // One colour for each vertex, in vertex order; the count must match the mesh.
        std::vector<Float4> colours(v, Float4{10, 20, 30, 255});
        Holder<IPartVertexColours> buffer;
        ASSERT_EQ(S_OK, createVertexColoursFrom(buffer.put(), v, colours.data()));
        ASSERT_EQ(S_OK, queryModelPart(part.get())->storeColours(buffer.get()));
        ASSERT_EQ(S_OK, queryModelData(model_.get())->addModel(part.get()));
        ASSERT_EQ(S_OK, queryModelData(model_.get())->recountModels());
    }
    Holder<IReconstruction> model_;
};

TEST_F(UploadObjFilesTest, WritesTheTurnedColouredModelUnderTheModelBaseName)
{
    makeModel();
    const fs::path folder = dir_ / "pkg";
    fs::create_directories(folder);
    ASSERT_EQ(writeUploadObjFiles(model_.get(), utf8ToUtf16(folder.string() + "/"), nullptr), S_OK);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    // rfind with position 0 looks at the start of the name alone, so this is a prefix test.
    for (const std::string& n : names)
        EXPECT_EQ(n.rfind("model", 0), 0u) << n << " is not named by the model base name";
    ASSERT_TRUE(fs::exists(folder / "model.obj"));
    std::ifstream in(folder / "model.obj");
    std::string line;
    std::vector<std::vector<double>> vertices;
    std::size_t faces = 0;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string tag;
        s >> tag;
        if (tag == "v") {
            std::vector<double> values;
            double x;
            // Reads numbers to the end of the line: three for a plain vertex, six when a colour
            // follows the position.
            while (s >> x)
                values.push_back(x);
            vertices.push_back(values);
        } else if (tag == "f")
            ++faces;
    }
    EXPECT_EQ(faces, 2u);
    // Must stop the test when it fails, because vertices[3] is indexed below.
    ASSERT_EQ(vertices.size(), 4u);
    // (100, 2, 3) in the model becomes (100, 3, -2); colours follow.
    ASSERT_GE(vertices[3].size(), 6u) << "vertex colours are written for an untextured coloured model";
    EXPECT_NEAR(vertices[3][0], 100, 1e-9);
    EXPECT_NEAR(vertices[3][1], 3, 1e-9);
    EXPECT_NEAR(vertices[3][2], -2, 1e-9);
    EXPECT_EQ(0u, uploadTexturePixels(model_.get())) << "a coloured model has no texture to estimate";
    const ExportSizeEstimate estimate = storedModelExportEstimate(model_.get());
    EXPECT_FALSE(estimate.textured);
    EXPECT_TRUE(estimate.coloured);
    EXPECT_EQ(0u, estimate.texCoords);
    EXPECT_EQ(0u, estimate.textureCount);
}

// The quad with five 8-pixel pages and its two triangles mapped onto page 0
// and page 3.
TEST_F(UploadObjFilesTest, TexturedModelGoesAsOneJpegOfEveryPageWithoutColours)
{
    // The model keeps its vertex colours and gains a texture, so this also tests that the texture
    // takes precedence in the files.
    makeModel();
    Holder<ITexturePageTable> table;
    ASSERT_EQ(S_OK, model_->getTexturePageTable(table.put()));
    // A plain pointer, not a holder: `table` stays in scope for as long as the writer is used.
    ITexturePageWriter* writer = borrowTexturePageWriter(table.get());
    ASSERT_NE(nullptr, writer);
    // The layer is added before pages are stored into it as layer 0.
    ASSERT_EQ(S_OK, writer->addLayer(0));
    constexpr std::uint32_t kPages = 5, kSide = 8;
    // A different pattern value for each page, from 0 to 160, which stays within a byte.
    for (std::uint32_t p = 0; p < kPages; ++p)
        ASSERT_EQ(S_OK, writer->storePage(0, p, testing::patternImage(kSide, std::uint8_t(40 * p)).get()));
    const TextureUv uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Pages 1, 2 and 4 have no triangle, yet they must still count towards the texture's size.
    const TextureTriangle records[2] = {{0, {0, 1, 2}}, {3, {0, 2, 3}}};
    Holder<IPartTextureMap> map;
    ASSERT_EQ(S_OK, createTextureMapFrom(map.put(), 4, uv, 2, records, kSide, 0, kPages));
    Holder<IModelObject> part;
    ASSERT_EQ(S_OK, model_->getModel(0, part.put()));
    ASSERT_EQ(S_OK, queryModelPart(part.get())->storeTextureMap(map.get()));
    // makeModel has already recounted, but the texture map was stored after that, so the totals
    // are taken again before the estimate is read.
    ASSERT_EQ(S_OK, queryModelData(model_.get())->recountModels());
    const ExportSizeEstimate estimate = storedModelExportEstimate(model_.get());
    EXPECT_TRUE(estimate.textured);
    EXPECT_EQ(4u, estimate.texCoords);
    EXPECT_EQ(kPages, estimate.textureCount);
    EXPECT_EQ(kSide, estimate.textureSide);

    const fs::path folder = dir_ / "pkg";
    fs::create_directories(folder);
    ASSERT_EQ(writeUploadObjFiles(model_.get(), utf8ToUtf16(folder.string() + "/"), nullptr), S_OK);
    std::vector<std::string> images, others;
    // The conditional picks one of the two lists by reference: the OBJ and the material file go to
    // `others`, and whatever remains must be the texture.
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        (e.path().extension() == ".obj" || e.path().extension() == ".mtl" ? others : images).push_back(name);
    }
    std::sort(others.begin(), others.end());
    EXPECT_EQ((std::vector<std::string>{"model.mtl", "model.obj"}), others);
    // Stops the test when it fails, since images[0] is used from here on.
    ASSERT_EQ(1u, images.size()) << "one texture file for every page";
    EXPECT_EQ(0u, images[0].rfind("tex", 0)) << images[0];
    EXPECT_EQ(".jpg", fs::path(images[0]).extension().string());

    // Three tiles a side, 24 pixels: no rounding up to a power of two.
    // The fit estimate counts the pixels the texture was written with.
    ImagingHelper helper;
    Holder<IWICBitmapSource> written;
    ASSERT_EQ(S_OK, helper.openImageConverted(utf8ToUtf16((folder / images[0]).string()).c_str(),
                                              GUID_WICPixelFormat32bppBGRA, written.put()));
    std::uint32_t width = 0, height = 0;
    ASSERT_EQ(S_OK, written->GetSize(&width, &height));
    EXPECT_EQ(24u, width);
    EXPECT_EQ(24u, height);
    // 24 * 24 = 576 on both sides. The width is widened first so that the product is formed in 64
    // bits.
    EXPECT_EQ(std::uint64_t(width) * height, uploadTexturePixels(model_.get()));

    std::ifstream in(folder / "model.obj");
    std::string line;
    std::size_t textured = 0, coordinates = 0;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string tag;
        s >> tag;
        if (tag == "v") {
            std::vector<double> values;
            double x;
            while (s >> x)
                values.push_back(x);
            EXPECT_EQ(3u, values.size()) << "no vertex colours on a textured model: " << line;
        } else if (tag == "vt") {
            ++coordinates;
        } else if (tag == "f") {
            std::string corner;
            std::size_t withUv = 0;
            // A corner is "v", "v/vt", "v//vn" or "v/vt/vn". "7/3" counts and "7//2" does not,
            // because its slash is followed by another; a corner without a slash ends the &&
            // before the index is formed.
            while (s >> corner)
                withUv += corner.find('/') != std::string::npos && corner[corner.find('/') + 1] != '/';
            // A face counts when all three of its corners carry a texture coordinate.
            textured += withUv == 3;
        }
    }
    EXPECT_EQ(2u, textured) << "both faces carry texture coordinates";
    // A lower bound, so the writer may share coordinates between the faces or repeat them.
    EXPECT_GE(coordinates, 3u);
    std::ifstream mtl(folder / "model.mtl");
    // The parentheses around the first iterator keep this line from being read as a function
    // declaration.
    const std::string materials((std::istreambuf_iterator<char>(mtl)), std::istreambuf_iterator<char>());
    // The material must name the image found in the folder, or a viewer would show the model
    // without its texture.
    EXPECT_NE(std::string::npos, materials.find("map_Kd " + images[0])) << materials;
}

} // namespace
} // namespace vm
