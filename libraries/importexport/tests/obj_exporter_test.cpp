/*
 * Exports small hand-made models into a temporary folder and compares the resulting OBJ, MTL and
 * PNG files with expected text and pixels. A test fills the parameters, creates an exporter
 * through obj() or the Txt factory, then calls it in a fixed order: Begin with the announced
 * counts, vertices, triangles, materials, textures, Finish; steps a test has no use for are left
 * out. Refusals are checked at the call that reports them and again at Finish, which must repeat
 * the error. FakeTexCoords and FakeTextures play the model's coordinate parts and images, so the
 * tests can also deliver indices that do not fit the announced counts.
 */
#include "libraries/importexport/tests/export_test_support.h"

#include "applications/imaging/image/imaging_helper.h"

#include <gtest/gtest.h>

namespace vm::importexport::testing {
namespace {

using Orvanta::ImportExport::CreateReconstructionExporterObj;
using Orvanta::ImportExport::CreateReconstructionExporterTxt;

// What follows the newmtl line when no texture is exported: there is no map_Kd line, and lines end
// in CRLF. It is compared byte for byte with the end of the MTL file.
const char* kMaterialBody = "Ka 1 1 1\r\nKd 1 1 1\r\nd 1\r\nNs 0\r\nillum 1\r\n";

class ObjExporterTest : public vm::testing::TempFolderTest {
protected:
    ObjExporterTest() : TempFolderTest("vm-obj-export") {}

    // Creates an OBJ exporter for the test's folder; name goes into the OBJ and MTL file names,
    // base into those of the texture images. EXPECT_EQ is used because ASSERT_EQ only compiles in
    // functions returning void, so a failed creation is reported but does not stop the test here.
    Holder<IReconstructionExporter> obj(const XmlModelExportParams& params, const char16_t* name = u"m",
                                        const char16_t* base = u"tex")
    {
        Holder<IReconstructionExporter> e;
        EXPECT_EQ(S_OK, CreateReconstructionExporterObj(folderOf(dir_).c_str(), name, base, &params, e.put()));
        return e;
    }
};

// The unit square in the plane z = 0, three doubles per vertex: (0,0), (1,0), (0,1) and (1,1).
const double kPositions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
// Two triangles covering the square, with indices counted from 0. OBJ counts from 1, so {1, 3, 2}
// has to appear in the file as "f 2 4 3".
const std::int32_t kTriangles[] = {0, 1, 2, 1, 3, 2};

// Gives neighbouring pixels and different textures different values, so swapped or shifted images
// show up. The alpha byte is 40 for texture 0 and 90 for texture 1, hence not opaque: pixel (1,0)
// of texture 1 is 0x5A000026.
std::uint32_t patterned(std::uint32_t x, std::uint32_t y, std::size_t t)
{
    return (x * 7 + y * 13 + std::uint32_t(t) * 31) | (std::uint32_t(40 + 50 * t) << 24);
}

std::string header(const char* kind) { return std::string("# \r\n# Wavefront ") + kind; }

TEST_F(ObjExporterTest, UntexturedExportOfAModelWithCoordinatesWritesPlainFaces)
{
    XmlModelExportParams params = initialParams();
    params.exportTexturing = 0;
    params.colorMode = 1;
    // Red sits in the lowest byte: 0xFF, 0x80 and 0x00 become 1.000000, 0.501961 (128 / 255) and
    // 0.000000 in the vertex lines.
    params.constantColor = 0x000080FFu;
    // Applies to the positions only; the colours below still come out with six decimals.
    std::strcpy(params.numberFormat, "%.1f");
    auto e = obj(params);
    // From the second number on: 4 vertices, 2 triangles, 1 texture of 4 pixels a side and 4
    // coordinates. Texture and coordinates are announced although texturing is off, and must leave
    // no trace in the faces.
    const ExportBeginRecord r{1, 4, 2, 1, 4, 4, 0x100};
    ASSERT_EQ(S_OK, e->Begin(&r));
    ASSERT_EQ(S_OK, e->WriteVertices(4, kPositions, nullptr, nullptr));
    ASSERT_EQ(S_OK, e->WriteTriangles(2, kTriangles, nullptr));
    ASSERT_EQ(S_OK, e->Finish());
    const std::string file = readAll(dir_ / "m.obj");
    EXPECT_EQ(0u, file.find(header("OBJ file")));
    // Only the start and the end of the file are pinned down; whatever the header holds between
    // them is not compared.
    const std::string tail = "# 4 vertices, 2 faces\r\n# \r\nmtllib m.mtl\r\n\r\ng default\r\nusemtl m_Material\r\n"
                             "v 0.0 0.0 0.0 1.000000 0.501961 0.000000\r\nv 1.0 0.0 0.0 1.000000 0.501961 0.000000\r\n"
                             "v 0.0 1.0 0.0 1.000000 0.501961 0.000000\r\nv 1.0 1.0 0.0 1.000000 0.501961 0.000000\r\n"
                             "f 1 2 3\r\nf 2 4 3\r\n";
    // Must hold before the subtraction below, which would wrap around for a file shorter than the
    // expected tail.
    ASSERT_GE(file.size(), tail.size());
    EXPECT_EQ(tail, file.substr(file.size() - tail.size()));
    const std::string mtl = readAll(dir_ / "m.mtl");
    // 25 is the length of the expected text up to the end of the newmtl line: 4 + 2 + 17 + 2
    // characters, counting each CRLF as two.
    EXPECT_EQ(std::string("# \r\n\r\nnewmtl m_Material\r\n") + kMaterialBody,
              mtl.substr(mtl.size() - 25 - std::strlen(kMaterialBody)));
}

// The grid: tile suffixes and the offsets of the coordinates.
TEST_F(ObjExporterTest, TiledCoordinatesAndMaterialsFollowTheTextureGrid)
{
    // One tile numbering scheme, with the texture to use and the three places where its tile must
    // show: material name, first coordinate and image name.
    struct Case {
        std::int32_t tileType;
        std::uint32_t textures;
        std::int32_t texture;
        const char* usemtl;
        const char* vt;
        const char* mapKd;
    };
    // The first coordinate delivered is (0.25, 0.5). Five textures form three columns, so texture
    // 4 lies in the second column of the second row: suffix _u2_v2, coordinate (1.25, 1.5). Type 2
    // has ten columns and numbers from 1001: texture 12 gives 1013 and an offset of (2, 1). Type 1
    // keeps the suffix of type 0 but leaves the coordinate unshifted.
    const Case cases[] = {
        {0, 5, 4, "usemtl m_Material_u2_v2", "vt 1.250000 1.500000", "map_Kd tex_u2_v2.png"},
        {2, 23, 12, "usemtl m_Material.1013", "vt 2.250000 1.500000", "map_Kd tex.1013.png"},
        {1, 5, 4, "usemtl m_Material_u2_v2", "vt 0.250000 0.500000", "map_Kd tex_u2_v2.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usemtl);
        XmlModelExportParams params = initialParams();
        params.textureTileType = c.tileType;
        params.colorMode = 2;
        auto e = obj(params);
        const ExportBeginRecord r{1, 4, 1, c.textures, 4, 3, 0x100};
        Holder<FakeTexCoords> part;
        ASSERT_EQ(S_OK, (createObject<FakeTexCoords, FakeTexCoords>(part.put())));
        // The part's own range starts at this texture and holds one, yet the triangle below names
        // the texture by its index in the whole model, not relative to the part.
        part->first = std::uint32_t(c.texture);
        part->textures = 1;
        part->uv = {0.25f, 0.5f, 0.75f, 0.5f, 0.5f, 0.75f};
        part->triangles = {c.texture, 0, 1, 2};
        ASSERT_EQ(S_OK, e->Begin(&r));
        ASSERT_EQ(S_OK, e->WriteVertices(4, kPositions, nullptr, nullptr));
        ASSERT_EQ(S_OK, e->WriteTriangles(1, kTriangles, part.get()));
        // Without a texture source the materials must still be written, map_Kd lines included; the
        // names depend on the tile alone.
        ASSERT_EQ(S_OK, e->WriteMaterials(nullptr, nullptr));
        ASSERT_EQ(S_OK, e->Finish());
        const std::string file = readAll(dir_ / "m.obj");
        EXPECT_NE(std::string::npos, file.find(std::string(c.vt) + "\r\n"));
        EXPECT_NE(std::string::npos, file.find(std::string("g default\r\n") + c.usemtl + "\r\nf 1/1 2/2 3/3\r\n"));
        EXPECT_NE(std::string::npos, readAll(dir_ / "m.mtl").find(std::string(c.mapKd) + "\r\n"));
    }
}

// Blanks separate words in OBJ and MTL lines, so names that are referred to from inside a file get
// underscores. The OBJ file itself is not referred to and keeps its blank: "my model.obj" points
// to "my_model.mtl".
TEST_F(ObjExporterTest, NamesWithBlanksAreSanitisedInTheFilesTheyReferTo)
{
    XmlModelExportParams params = initialParams();
    params.colorMode = 2;
    auto e = obj(params, u"my model", u"Model 1");
    const ExportBeginRecord r{1, 4, 1, 1, 4, 3, 0x100};
    Holder<FakeTexCoords> part;
    ASSERT_EQ(S_OK, (createObject<FakeTexCoords, FakeTexCoords>(part.put())));
    part->textures = 1;
    part->uv = {0, 0, 1, 0, 0, 1};
    part->triangles = {0, 0, 1, 2};
    Holder<FakeTextures> textures;
    ASSERT_EQ(S_OK, (createObject<FakeTextures, FakeTextures>(textures.put())));
    textures->add(4, patterned);
    ASSERT_EQ(S_OK, e->Begin(&r));
    ASSERT_EQ(S_OK, e->WriteVertices(4, kPositions, nullptr, nullptr));
    ASSERT_EQ(S_OK, e->WriteTriangles(1, kTriangles, part.get()));
    ASSERT_EQ(S_OK, e->WriteMaterials(textures.get(), nullptr));
    ASSERT_EQ(S_OK, e->WriteTextures(textures.get(), nullptr));
    ASSERT_EQ(S_OK, e->Finish());
    EXPECT_NE(std::string::npos, readAll(dir_ / "my model.obj").find("mtllib my_model.mtl\r\n"));
    EXPECT_NE(std::string::npos, readAll(dir_ / "my_model.mtl").find("map_Kd Model_1_u1_v1.png\r\n"));
    // The image on disk must carry the same altered name that map_Kd gives, or the reference would
    // lead nowhere.
    EXPECT_TRUE(std::filesystem::exists(dir_ / "Model_1_u1_v1.png"));
    char16_t name[260];
    ASSERT_EQ(S_OK, e->GetFileName(name, 260));
    EXPECT_EQ(folderOf(dir_) + u"my model.obj", name);
}

// The Txt factory is used to export textures without geometry. The written image must have alpha
// 255 throughout, and making it opaque must not change the pixels the source owns.
TEST_F(ObjExporterTest, TextureFilesAreOpaqueCopiesAndTheModelsTexturesStayAsTheyWere)
{
    Holder<FakeTextures> textures;
    ASSERT_EQ(S_OK, (createObject<FakeTextures, FakeTextures>(textures.put())));
    textures->add(8, patterned);
    textures->add(8, patterned);
    std::vector<std::uint32_t> before(64);
    // Snapshot of the second texture before the export: 8 x 8 pixels of 4 bytes are 256 bytes. It
    // serves both to check the source afterwards and to work out the expected file.
    std::memcpy(before.data(), textures->images[1]->getPixels(), 256);
    XmlModelExportParams params = initialParams();
    Holder<IReconstructionExporter> e;
    ASSERT_EQ(S_OK, CreateReconstructionExporterTxt(folderOf(dir_).c_str(), u"m", u"t", &params, e.put()));
    const ExportBeginRecord r{1, 0, 0, 2, 8, 0, 0};
    ASSERT_EQ(S_OK, e->Begin(&r));
    ASSERT_EQ(S_OK, e->WriteTextures(textures.get(), nullptr));
    ASSERT_EQ(S_OK, e->Finish());
    EXPECT_EQ(0, std::memcmp(before.data(), textures->images[1]->getPixels(), 256));
    char16_t name[260];
    ASSERT_EQ(S_OK, e->GetFileName(name, 260));
    // The exporter reports the name of an OBJ file, although no such file exists after this
    // export.
    EXPECT_EQ(folderOf(dir_) + u"m.obj", name);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "m.obj"));

    ImagingHelper helper;
    Holder<IWICBitmapSource> written;
    // Two textures form two columns in one row, so the second is u2_v1.
    const std::string path = (dir_ / "t_u2_v1.png").string();
    ASSERT_EQ(S_OK, helper.openImageConverted(std::u16string(path.begin(), path.end()).c_str(),
                                              GUID_WICPixelFormat32bppBGRA, written.put()));
    std::vector<std::uint32_t> pixels(64);
    // A null rectangle asks for the whole image; 32 is the byte length of a row of 8 pixels.
    ASSERT_EQ(S_OK, written->CopyPixels(nullptr, 32, 256, reinterpret_cast<std::uint8_t*>(pixels.data())));
    for (std::size_t i = 0; i < 64; ++i)
        ASSERT_EQ(before[i] | 0xFF000000u, pixels[i]) << i;
}

// The tile side is the maximum resolution divided by the number of columns. With 2 / 3 = 0 no
// pixel is left for a texture, so Begin has to refuse and Finish has to repeat the refusal.
TEST_F(ObjExporterTest, GatheredImageNeedsATileOfAtLeastOnePixel)
{
    XmlModelExportParams params = initialParams();
    params.textureOneFile = 1;
    params.oneFileMaxResolution = 2; // three columns for five textures
    auto e = obj(params);
    const ExportBeginRecord r{1, 4, 1, 5, 64, 3, 0x100};
    EXPECT_EQ(E_INVALIDARG, e->Begin(&r));
    EXPECT_EQ(E_INVALIDARG, e->Finish());
    // The smallest value that works: 3 / 3 gives tiles of one pixel.
    params.oneFileMaxResolution = 3;
    auto fits = obj(params);
    EXPECT_EQ(S_OK, fits->Begin(&r));
}

// One colour per texture, whatever the position, so scaling down cannot mix different values and
// the result can be compared exactly. Both alphas are below 255 to show whether the file is made
// opaque.
std::uint32_t uniform(std::uint32_t, std::uint32_t, std::size_t t) { return t == 0 ? 0x40102030u : 0x80C0B0A0u; }

// Two 8-pixel textures, at most 8 pixels: two columns of 4-pixel tiles
// (each texture scaled down by half), the second grid row written as zeros.
TEST_F(ObjExporterTest, GatheredImageScalesTilesAndFillsTheRestWithZeros)
{
    Holder<FakeTextures> textures;
    ASSERT_EQ(S_OK, (createObject<FakeTextures, FakeTextures>(textures.put())));
    textures->add(8, uniform);
    textures->add(8, uniform);
    XmlModelExportParams params = initialParams();
    params.textureOneFile = 1;
    params.oneFileMaxResolution = 8;
    Holder<IReconstructionExporter> e;
    ASSERT_EQ(S_OK, CreateReconstructionExporterTxt(folderOf(dir_).c_str(), u"m", u"g", &params, e.put()));
    const ExportBeginRecord r{1, 0, 0, 2, 8, 0, 0};
    ASSERT_EQ(S_OK, e->Begin(&r));
    ASSERT_EQ(S_OK, e->WriteTextures(textures.get(), nullptr));
    ASSERT_EQ(S_OK, e->Finish());

    ImagingHelper helper;
    Holder<IWICBitmapSource> written;
    // All textures go into a single image, which carries the name of the first tile.
    const std::string path = (dir_ / "g_u1_v1.png").string();
    ASSERT_EQ(S_OK, helper.openImageConverted(std::u16string(path.begin(), path.end()).c_str(),
                                              GUID_WICPixelFormat32bppBGRA, written.put()));
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ASSERT_EQ(S_OK, written->GetSize(&width, &height));
    ASSERT_EQ(8u, width);
    ASSERT_EQ(8u, height);
    std::vector<std::uint32_t> pixels(64);
    ASSERT_EQ(S_OK, written->CopyPixels(nullptr, 32, 256, reinterpret_cast<std::uint8_t*>(pixels.data())));
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) {
            // Pixel (5,2) lies in the right tile and is 0xFFC0B0A0; pixel (0,4) lies in the unused
            // second row and is 0, alpha included. Opaque alpha is thus set for tiles only.
            const std::uint32_t want = y >= 4 ? 0u : (x < 4 ? 0xFF102030u : 0xFFC0B0A0u);
            ASSERT_EQ(want, pixels[y * 8 + x]) << x << "," << y;
        }
    // The sources keep their alpha.
    EXPECT_EQ(0x40102030u, static_cast<std::uint32_t*>(textures->images[0]->getPixels())[0]);
}

// The format is compared as a whole and with regard to case, so neither "PNG" nor the shortened
// "pn" finds an encoder.
TEST_F(ObjExporterTest, TextureFormatMustNameAnEncoderExactly)
{
    Holder<FakeTextures> textures;
    ASSERT_EQ(S_OK, (createObject<FakeTextures, FakeTextures>(textures.put())));
    textures->add(4, patterned);
    for (const char16_t* format : {u"PNG", u"", u"pn"}) {
        XmlModelExportParams params = initialParams();
        // The copy below brings no terminator. Clearing first supplies it and keeps leftovers of a
        // longer earlier name from completing "pn".
        std::memset(params.textureFormat, 0, sizeof params.textureFormat);
        std::memcpy(params.textureFormat, format, std::char_traits<char16_t>::length(format) * 2);
        auto e = obj(params);
        const ExportBeginRecord r{1, 0, 0, 1, 4, 0, 0};
        // Begin does not look at the format yet. The error comes from the first call that needs it
        // and stays until Finish.
        ASSERT_EQ(S_OK, e->Begin(&r));
        EXPECT_EQ(E_UNEXPECTED, e->WriteMaterials(textures.get(), nullptr));
        EXPECT_EQ(E_UNEXPECTED, e->WriteTextures(textures.get(), nullptr));
        EXPECT_EQ(E_UNEXPECTED, e->Finish());
    }
}

// Indices from outside must be checked before they are used or written. A refused delivery has to
// spoil the whole export, and the file of an earlier export must survive it unchanged.
TEST_F(ObjExporterTest, DeliveriesPointingOutsideTheModelAreRefused)
{
    struct Case {
        const char* what;
        std::vector<std::int32_t> vertexIndices;
        // Four numbers per triangle: the texture, then the coordinate index of each corner.
        std::vector<std::int32_t> coordinateTriangles;
        std::uint32_t firstTexture;
    };
    // Each row breaks one limit of a model with 4 vertices, 2 textures, 1 triangle and 3
    // coordinates. Texture -1 means untextured, so -2 is the first value refused on that side. A
    // part starting at texture 1 with 2 textures would reach 3, one past the list.
    const Case cases[] = {
        {"texture index past the list", {0, 1, 2}, {2, 0, 1, 2}, 0},
        {"texture index below -1", {0, 1, 2}, {-2, 0, 1, 2}, 0},
        {"coordinate index past the part's", {0, 1, 2}, {0, 0, 1, 3}, 0},
        {"negative coordinate index", {0, 1, 2}, {1, -1, 1, 2}, 0},
        {"vertex index past the count", {0, 1, 4}, {0, 0, 1, 2}, 0},
        {"part's textures past the list", {0, 1, 2}, {0, 0, 1, 2}, 1},
        {"more triangles than announced", {0, 1, 2, 0, 1, 2}, {0, 0, 1, 2, 0, 0, 1, 2}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The temporary stream closes at the end of the statement, so the file is complete
            // before the exporter is created.
            std::ofstream(dir_ / "m.obj", std::ios::binary) << "earlier";
        }
        XmlModelExportParams params = initialParams();
        params.colorMode = 2;
        auto e = obj(params);
        const ExportBeginRecord r{1, 4, 1, 2, 4, 3, 0x100};
        Holder<FakeTexCoords> part;
        ASSERT_EQ(S_OK, (createObject<FakeTexCoords, FakeTexCoords>(part.put())));
        part->first = c.firstTexture;
        part->textures = 2;
        part->uv = {0, 0, 1, 0, 0, 1};
        part->triangles = c.coordinateTriangles;
        ASSERT_EQ(S_OK, e->Begin(&r));
        ASSERT_EQ(S_OK, e->WriteVertices(4, kPositions, nullptr, nullptr));
        // Three indices make a triangle, so the last case hands over 6 / 3 = 2 where 1 was
        // announced.
        const auto n = static_cast<std::uint32_t>(c.vertexIndices.size() / 3);
        EXPECT_EQ(E_INVALIDARG, e->WriteTriangles(n, c.vertexIndices.data(), part.get()));
        EXPECT_EQ(E_INVALIDARG, e->Finish());
        EXPECT_EQ("earlier", readAll(dir_ / "m.obj"));
    }
}

// Within a delivery the textured triangles are written first. An untextured one then takes the
// part's first coordinate for all corners and stays under the current material.
TEST_F(ObjExporterTest, UntexturedTrianglesOfATexturedPartComeLastAndTheTextureCarriesOver)
{
    XmlModelExportParams params = initialParams();
    params.colorMode = 2;
    auto e = obj(params);
    const ExportBeginRecord r{1, 4, 4, 1, 4, 6, 0x100};
    Holder<FakeTexCoords> a;
    Holder<FakeTexCoords> b;
    ASSERT_EQ(S_OK, (createObject<FakeTexCoords, FakeTexCoords>(a.put())));
    ASSERT_EQ(S_OK, (createObject<FakeTexCoords, FakeTexCoords>(b.put())));
    a->textures = b->textures = 1;
    a->uv = b->uv = {0, 0, 1, 0, 0, 1};
    // Triangle 0 is untextured and triangle 1 uses texture 0, so the file shows "f 2/1 4/2 3/3"
    // before "f 1/1 2/1 3/1".
    a->triangles = {-1, 0, 0, 0, 0, 0, 1, 2};
    b->triangles = {0, 2, 1, 0, 0, 0, 0, 0};
    // The untextured triangle's coordinate indices are never read.
    a->triangles[1] = 99;
    ASSERT_EQ(S_OK, e->Begin(&r));
    ASSERT_EQ(S_OK, e->WriteVertices(4, kPositions, nullptr, nullptr));
    ASSERT_EQ(S_OK, e->WriteTriangles(2, kTriangles, a.get()));
    ASSERT_EQ(S_OK, e->WriteTriangles(2, kTriangles, b.get()));
    ASSERT_EQ(S_OK, e->Finish());
    const std::string file = readAll(dir_ / "m.obj");
    // Coordinate numbers run on across deliveries: the second part's three follow the first part's
    // three, so its local indices 2, 1, 0 become 6, 5, 4.
    EXPECT_NE(std::string::npos, file.find("usemtl m_Material_u1_v1\r\nf 2/1 4/2 3/3\r\nf 1/1 2/1 3/1\r\n"
                                           "vt 0.000000 0.000000\r\nvt 1.000000 0.000000\r\nvt 0.000000 1.000000\r\n"
                                           "f 1/6 2/5 3/4\r\nf 2/4 4/4 3/4\r\n"));
    // Both parts use the same texture, so the material is selected once and not repeated for the
    // second delivery.
    EXPECT_EQ(1u, [&] {
        std::size_t n = 0;
        for (std::size_t at = file.find("usemtl m_Material_"); at != std::string::npos;
             at = file.find("usemtl m_Material_", at + 1))
            ++n;
        return n;
    }());
}

} // namespace
} // namespace vm::importexport::testing
