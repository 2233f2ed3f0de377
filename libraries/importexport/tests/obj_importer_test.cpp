/*
 * Writes short OBJ and MTL texts to a temporary folder, imports them and compares the arrays the
 * importer hands out. The fixture's import() does the round trip: it saves the text as m.obj,
 * creates the importer and, on success, copies its arrays into an Imported through copyOut. Tests
 * needing materials write the MTL file first, since it is read while the importer is created.
 * Expected values use indices from 0, while the faces in the texts count from 1.
 */
#include "libraries/importexport/tests/export_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <vector>

namespace vm::importexport::testing {
namespace {

using Orvanta::ImportExport::CreateReconstructionImporterObj;
using Orvanta::ImportExport::kObjFaceMalformed;
using Orvanta::ImportExport::kObjFaceNormalOutOfRange;
using Orvanta::ImportExport::kObjFaceTexCoordOutOfRange;
using Orvanta::ImportExport::kObjFaceVertexOutOfRange;
using Orvanta::ModelImport::IReconstructionImporter;
using Orvanta::ModelImport::isObjImportPath;

// Owned copies of the importer's arrays, so they can still be compared after import() has let the
// importer go.
struct Imported {
    std::vector<std::array<double, 3>> vertices;
    // Blue, green, red, alpha in the range 0 to 255; empty if no vertex of the file has a colour.
    std::vector<std::array<float, 4>> colours;
    std::vector<std::array<float, 4>> normals;
    std::vector<std::array<double, 2>> uv;
    std::vector<std::array<std::int32_t, 3>> triangles;
    // The texture number, then three coordinate indices.
    std::vector<std::array<std::int32_t, 4>> texTriangles;
    std::vector<std::array<std::int32_t, 3>> normalTriangles;
    std::vector<std::u16string> textures;
};

// Calls one of the importer's array getters and copies the result. T has to be laid out like one
// counted item, since count * sizeof(T) bytes are read: a count of 5 with three doubles per vertex
// takes 120 bytes.
template <class T, class E>
std::vector<T> copyOut(HRESULT (IReconstructionImporter::*get)(std::uint64_t*, const E**), IReconstructionImporter* r)
{
    std::uint64_t count = 0;
    const E* items = nullptr;
    EXPECT_EQ(S_OK, (r->*get)(&count, &items));
    std::vector<T> out(count);
    // An empty array may come with a null pointer, which must not reach memcpy.
    if (count)
        std::memcpy(out.data(), items, count * sizeof(T));
    return out;
}

class ObjImporterTest : public vm::testing::TempFolderTest {
protected:
    ObjImporterTest() : TempFolderTest("vm-obj-import") {}

    // Binary mode keeps the line ends as the test spells them, both LF and CRLF. The stream closes
    // on return, so the text is on disk before it is read.
    void write(const char* name, const std::string& text)
    {
        std::ofstream out(dir_ / name, std::ios::binary);
        out << text;
    }
    // Returns the importer's result and fills out only on success. Each call overwrites m.obj, so
    // one test can import several texts in turn.
    HRESULT import(const std::string& obj, Imported* out = nullptr)
    {
        write("m.obj", obj);
        const std::string path = (dir_ / "m.obj").string();
        Holder<IReconstructionImporter> r;
        const HRESULT hr = CreateReconstructionImporterObj(std::u16string(path.begin(), path.end()).c_str(), nullptr,
                                                           r.put());
        if (FAILED(hr)) {
            // A failed creation must not leave an object behind.
            EXPECT_EQ(nullptr, r.get());
            return hr;
        }
        if (out) {
            out->vertices = copyOut<std::array<double, 3>>(&IReconstructionImporter::GetVertices, r.get());
            out->colours = copyOut<std::array<float, 4>>(&IReconstructionImporter::GetVertexColors, r.get());
            out->normals = copyOut<std::array<float, 4>>(&IReconstructionImporter::GetNormals, r.get());
            out->uv = copyOut<std::array<double, 2>>(&IReconstructionImporter::GetTexCoords, r.get());
            out->triangles = copyOut<std::array<std::int32_t, 3>>(&IReconstructionImporter::GetTriangles, r.get());
            out->texTriangles = copyOut<std::array<std::int32_t, 4>>(&IReconstructionImporter::GetTexCoordTriangles,
                                                                     r.get());
            out->normalTriangles = copyOut<std::array<std::int32_t, 3>>(&IReconstructionImporter::GetNormalTriangles,
                                                                        r.get());
            for (std::uint32_t i = 0; i < r->GetTextureCount(); ++i)
                out->textures.push_back(r->GetTextureName(i));
            // One past the last texture must give null, not a stale or empty name.
            EXPECT_EQ(nullptr, r->GetTextureName(r->GetTextureCount()));
        }
        return hr;
    }
};

using Tri = std::array<std::int32_t, 3>;
using TexTri = std::array<std::int32_t, 4>;
using Colour = std::array<float, 4>;

// Polygons become fans around their first corner: "2/4 3/3 4/2 5/1" gives (1 2 3) and (1 3 4). A
// face naming a vertex or a coordinate twice is left out, but a repeated normal does no harm.
TEST_F(ObjImporterTest, FansFormsCommentsAndDroppedFaces)
{
    Imported m;
    ASSERT_EQ(S_OK, import("# head\r\nv 0 0 0\r\nv 1 0 0 # tail\r\nv 1 1 0\r\nv 0 1 0\r\nv 2 2 2\r\n"
                           "vt 0 0\nvt 1 0\nvt 1 1 0.5\nvt 0 1\nvn 0 0 1\nvn 0 1 0\nvn 1 0 0\n"
                           "g grp\ns 1\n"
                           "f 1 2 3 4\r\n" // quad: (0 1 2) (0 2 3)
                           "f 1/1 2/2 2/3\n" // vertex twice: dropped
                           "f 1/1 2/1 3/2\n" // coordinate twice: dropped
                           "f 1/1/1 2/2/2 3/3/3\n" // all three
                           "f 1//1 3//2 4//3 5//1 # pentagon-ish\n"
                           "f 2/4 3/3 4/2 5/1\n",
                           &m));
    ASSERT_EQ(5u, m.vertices.size());
    EXPECT_EQ((std::array<double, 3>{1, 0, 0}), m.vertices[1]);
    EXPECT_TRUE(m.colours.empty());
    ASSERT_EQ(4u, m.uv.size());
    // The file gives this coordinate a third number, 0.5, which is ignored.
    EXPECT_EQ((std::array<double, 2>{1, 1}), m.uv[2]);
    ASSERT_EQ(3u, m.normals.size());
    // The fourth component is not in the file; it is filled with 1.
    EXPECT_EQ((Colour{0, 1, 0, 1}), m.normals[1]);
    // Seven triangles: two from the quad, none from the dropped faces, one from the full form and
    // two from each of the last two faces.
    EXPECT_EQ((std::vector<Tri>{{0, 1, 2}, {0, 2, 3}, {0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {1, 2, 3}, {1, 3, 4}}),
              m.triangles);
    // Holds entries only for faces with coordinates, so it is shorter than the triangle list.
    // Without a material the texture number is 0.
    EXPECT_EQ((std::vector<TexTri>{{0, 0, 1, 2}, {0, 3, 2, 1}, {0, 3, 1, 0}}), m.texTriangles);
    // The last entry ends with normal 0 again, from corners 1//1, 4//3 and 5//1.
    EXPECT_EQ((std::vector<Tri>{{0, 1, 2}, {0, 1, 2}, {0, 2, 0}}), m.normalTriangles);
}

// Decimal indices (a leading zero is no octal), and indices that do not
// fit 32 bits give the code of their kind instead of wrapping into range.
TEST_F(ObjImporterTest, CornerIndicesAreDecimalAndRangeChecked)
{
    std::string ten;
    for (int i = 0; i < 10; ++i)
        ten += "v " + std::to_string(i) + " 0 0\n";
    const std::string uvn = "vt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\nvn 0 1 0\nvn 1 0 0\n";
    Imported m;
    // Read as octal, 010 would be 8 and give index 7; the decimal 10 gives index 9, the last
    // vertex.
    ASSERT_EQ(S_OK, import(ten + "f 010 1 2\n", &m));
    EXPECT_EQ((std::vector<Tri>{{9, 0, 1}}), m.triangles);

    // Ten vertices, three coordinates and three normals come first, so 11 and 4 are the first
    // numbers out of range. 4294967297 is 2^32 + 1 and would pass as 1 if cut to 32 bits;
    // 4000000000 would turn negative as a signed number. Corners that are not written as plain
    // numbers in a known form give E_FAIL instead.
    const struct {
        const char* face;
        HRESULT expected;
    } cases[] = {
        {"f 11 1 2", kObjFaceVertexOutOfRange},
        {"f 0 1 2", kObjFaceVertexOutOfRange},
        {"f -1 1 2", kObjFaceVertexOutOfRange},
        {"f 4294967297 1 2", kObjFaceVertexOutOfRange},
        {"f 4000000000 1 2", kObjFaceVertexOutOfRange},
        {"f 99999999999999999999999 1 2", kObjFaceVertexOutOfRange},
        {"f 1/4294967297 2/2 3/3", kObjFaceTexCoordOutOfRange},
        {"f 1/4 2/2 3/3", kObjFaceTexCoordOutOfRange},
        {"f 1//4294967297 2//2 3//3", kObjFaceNormalOutOfRange},
        {"f 1//4 2//2 3//3", kObjFaceNormalOutOfRange},
        {"f 1 2/2 3/3", kObjFaceTexCoordOutOfRange}, // a missing coordinate would be handed out
        {"f 1 2", kObjFaceMalformed},
        {"f", kObjFaceMalformed},
        {"f 1/x 1 1", E_FAIL},
        {"f 0x1 2 3", E_FAIL},
        {"f 1/2/3/4 2 3", E_FAIL},
        {"f 1// 2 3", E_FAIL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, import(ten + uvn + c.face + "\n")) << c.face;
}

// Once a vertex has a colour every vertex has one, white where the file
// gave none (before and after), so colours stay parallel to the vertices.
TEST_F(ObjImporterTest, MixedColouredAndPlainVerticesStayParallel)
{
    Imported m;
    // The fourth vertex has a blank after its colour and the last a comment after its position;
    // neither may be taken for a colour value.
    ASSERT_EQ(S_OK, import("v 1 2 3\nv 0 0 0 1 0.5 0\nv 4 5 6\nv 7 8 9 0 0 1.0 \nv 1 1 1 #c\n", &m));
    ASSERT_EQ(5u, m.vertices.size());
    EXPECT_EQ((std::array<double, 3>{7, 8, 9}), m.vertices[3]);
    const Colour white{255, 255, 255, 255};
    // The file's red, green, blue are turned round and scaled by 255: "1 0.5 0" becomes 0, 127.5,
    // 255, with the half kept.
    EXPECT_EQ((std::vector<Colour>{white, {0, 127.5f, 255, 255}, white, {255, 0, 0, 255}, white}), m.colours);
}

TEST_F(ObjImporterTest, NumbersOfTheOwnReader)
{
    Imported m;
    ASSERT_EQ(S_OK, import("v +1.5 -2.25e2 3E-1\nv .5 -.25e+1 7.\nv x 1 2\n", &m));
    ASSERT_EQ(3u, m.vertices.size());
    // Compared exactly. 3E-1 must equal 3.0 / 10.0; multiplying 3 by 0.1 would miss it in the last
    // bit.
    EXPECT_EQ((std::array<double, 3>{1.5, -225, 3.0 / 10.0}), m.vertices[0]);
    EXPECT_EQ((std::array<double, 3>{0.5, -2.5, 7}), m.vertices[1]);
    // "x" is no number: the three fields read 0 and "x 1 2" are skipped.
    EXPECT_EQ((std::array<double, 3>{0, 0, 0}), m.vertices[2]);
    // An exponent far beyond the range of a double refuses the whole file.
    EXPECT_EQ(E_INVALIDARG, import("v 1e99999999999 0 0\n"));
}

// Tokens may have up to 4095 characters; a line with an unknown keyword of that length is merely
// skipped. The third text has short tokens only, so it is refused for the length of its line.
TEST_F(ObjImporterTest, LongTokensAndLinesAreRefused)
{
    EXPECT_EQ(E_INVALIDARG, import("v 1 2 3\n" + std::string(4096, 'a') + "\n"));
    EXPECT_EQ(S_OK, import("v 1 2 3\n" + std::string(4095, 'a') + "\n"));
    EXPECT_EQ(E_INVALIDARG, import("v 1 2 3\nf 1 1 1" + std::string(4100, ' ') + "1\n"));
}

TEST_F(ObjImporterTest, MaterialsWithTexturesOnly)
{
    // Only materials with a map_Kd enter the texture list, in file order. The name "a" occurs
    // twice and yields two textures; x.png, behind the stray "v" line, yields none.
    write("m.mtl", "newmtl plain\nKd 1 1 1\n"
                   "newmtl a\nKa 1 1 1\nmap_Kd a.png\n"
                   "newmtl b\nmap_Kd b.jpg\n"
                   "newmtl a\nmap_Kd a2.png\n"
                   "newmtl dropped\nv\nmap_Kd x.png\n"
                   "newmtl last\n");
    Imported m;
    // A material file that does not exist is passed over without failing the import.
    ASSERT_EQ(S_OK, import("mtllib m.mtl\nmtllib missing.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 1 1\n"
                           "f 1/1 2/2 3/3\nusemtl b\nf 1/1 2/2 3/3\nusemtl a\nf 1/1 2/2 3/3\n"
                           "usemtl nothing\nf 1/1 2/2 3/3\nusemtl plain\nf 1/1 2/2 3/3\nUSEMTL b\nf 1/1 2/2 3/3\n",
                           &m));
    EXPECT_EQ((std::vector<std::u16string>{u"a.png", u"b.jpg", u"a2.png"}), m.textures);
    std::vector<std::int32_t> materials;
    for (const auto& t : m.texTriangles)
        materials.push_back(t[0]);
    // No usemtl yet gives 0, b gives 1, and a gives 2, the later of its two definitions. An
    // unknown material, one without a texture and the upper-case keyword leave the choice at 2.
    EXPECT_EQ((std::vector<std::int32_t>{0, 1, 2, 2, 2, 2}), materials);
}

TEST_F(ObjImporterTest, Utf8NamesOfMaterialFilesAndTextures)
{
    // The first texture name is valid UTF-8 for U+5730. The byte FF cannot occur in UTF-8, so that
    // name is taken byte by byte and FF becomes U+00FF.
    write("\xC3\xA4.mtl", "newmtl m\nmap_Kd \xE5\x9C\xB0.png\nnewmtl n\nmap_Kd raw\xFF.png\n");
    Imported m;
    ASSERT_EQ(S_OK, import("mtllib \xC3\xA4.mtl\n", &m));
    EXPECT_EQ((std::vector<std::u16string>{u"\u5730.png", u"raw\u00FF.png"}), m.textures);
}

TEST_F(ObjImporterTest, MissingFileAndImporterChoice)
{
    Holder<IReconstructionImporter> r;
    const std::string path = (dir_ / "none.obj").string();
    const HRESULT hr = CreateReconstructionImporterObj(std::u16string(path.begin(), path.end()).c_str(), nullptr,
                                                       r.put());
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(nullptr, r.get());
    EXPECT_EQ(E_POINTER, CreateReconstructionImporterObj(u"x.obj", nullptr, nullptr));
    // The extension counts in all lower or all upper case, dot included; mixed case is not
    // recognised.
    EXPECT_TRUE(isObjImportPath(u"/a/b.obj"));
    EXPECT_TRUE(isObjImportPath(u"b.OBJ"));
    EXPECT_FALSE(isObjImportPath(u"b.Obj"));
    EXPECT_FALSE(isObjImportPath(u"b.fbx"));
    EXPECT_FALSE(isObjImportPath(u"obj"));
}

} // namespace
} // namespace vm::importexport::testing
