/*
 * Tests the FBX import at two levels: importFbxScene on scenes built in memory, and
 * CreateReconstructionImporterFbx on files. One small textured scene serves most tests. A test
 * imports it as it stands, changes one detail and expects a certain result code, or serialises it
 * and checks that the file gives the same triangles. Results from files are compared through a map
 * keyed by corner positions, because the vertex order may change on the way. The scene objects are
 * created through a Manager, which each test keeps alive while it uses them.
 */
#include "libraries/importexport/fbx_importer.h"

#include "libraries/importexport/tests/export_test_support.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace vm::importexport::testing {
namespace {

using namespace vm::fbx;
using Orvanta::ImportExport::CreateReconstructionImporterFbx;
using Orvanta::ImportExport::kFbxColourMapping;
using Orvanta::ImportExport::kFbxSceneFailure;
using Orvanta::ImportExport::kFbxTextureMapping;
using Orvanta::ImportExport::kFbxTextureUse;
using Orvanta::ImportExport::kFbxUnsupportedMapping;
using Orvanta::ModelImport::IReconstructionImporter;

using Tri = std::array<std::int32_t, 3>;
using TexTri = std::array<std::int32_t, 4>;

// A quad and a triangle under a group node: coordinates by polygon vertex,
// index to direct; two textured materials by polygon; colours by control
// point.
Scene* texturedScene(Manager& manager)
{
    Scene* scene = manager.createScene("My Scene");
    Node* group = scene->createNode("group");
    Node* node = scene->createNode("meshNode");
    scene->rootNode()->addChild(group);
    group->addChild(node);
    Mesh* mesh = scene->createMesh("model");
    node->mesh = mesh;
    mesh->initControlPoints(5);
    for (int i = 0; i < 5; ++i)
        mesh->controlPoints[i] = {0.1 * i, double(i * i), -0.5 * i, 1.0};
    mesh->textureCoordinates = std::make_unique<LayerElement<Vector2>>();
    mesh->textureCoordinates->mapping = Mapping::ByPolygonVertex;
    mesh->textureCoordinates->reference = Reference::IndexToDirect;
    mesh->textureCoordinates->direct = {{0, 0}, {1, 0}, {1, 1}, {0.25, 0.75}};
    // One entry for each of the 4 + 3 corners, numbered on through both polygons: the triangle's
    // corners are 4, 5 and 6 and use coordinates 3, 2 and 1.
    mesh->textureCoordinates->index = {0, 1, 2, 3, 3, 2, 1};
    mesh->materials = std::make_unique<MaterialElement>();
    // The quad takes material 1 and the triangle material 0, so a mix-up of polygon order and
    // material order would show.
    mesh->materials->index = {1, 0};
    mesh->colours = std::make_unique<LayerElement<Colour>>();
    mesh->colours->direct.assign(5, Colour{0.5, 0.25, 1.0, 0.3});
    mesh->beginPolygon();
    for (int v : {0, 1, 2, 3})
        mesh->addPolygonVertex(v);
    mesh->endPolygon();
    mesh->beginPolygon();
    for (int v : {4, 3, 2})
        mesh->addPolygonVertex(v);
    mesh->endPolygon();
    for (int t = 0; t < 2; ++t) {
        SurfacePhong* material = scene->createPhong("Material_u" + std::to_string(t + 1) + "_v1");
        FileTexture* texture = scene->createFileTexture("Diffuse Texture");
        // Mixes both kinds of separator; the import is expected to keep only what follows the last
        // one.
        texture->fileName = "C:\\models/tex_u" + std::to_string(t + 1) + "_v1.png";
        material->diffuseTexture = texture;
        node->materials.push_back(material);
    }
    return scene;
}

// Relies on the shape built above, root then group then mesh node, and serves only scenes from
// texturedScene.
Mesh& meshOf(Scene& scene) { return *scene.rootNode()->children[0]->children[0]->mesh; }
Node& nodeOf(Scene& scene) { return *scene.rootNode()->children[0]->children[0]; }

template <class T>
std::vector<T> items(const ImportArray<T>& a)
{
    return std::vector<T>(a.data(), a.data() + a.size());
}

TEST(FbxImporter, FansCornersMaterialsColoursAndRoundedPoints)
{
    Manager manager;
    Scene* scene = texturedScene(manager);
    ImportResult result;
    ASSERT_EQ(S_OK, importFbxScene(*scene, result));
    // A polygon is split as a fan from its first corner: the quad 0, 1, 2, 3 gives (0, 1, 2) and
    // (0, 2, 3), while the triangle stays as it is.
    EXPECT_EQ((std::vector<Tri>{{0, 1, 2}, {0, 2, 3}, {4, 3, 2}}), items(result.triangles));
    // Corners numbered over all polygons, then through the index array.
    EXPECT_EQ((std::vector<TexTri>{{1, 0, 1, 2}, {1, 0, 2, 3}, {0, 3, 2, 1}}), items(result.texTriangles));
    EXPECT_EQ(4u, result.texCoords.size());
    // Positions pass through float and are widened again, so 0.1 comes back as double(0.1f); the
    // next line proves that the rounding took place.
    EXPECT_EQ(double(0.1f), result.vertices[1][0]);
    EXPECT_NE(0.1, result.vertices[1][0]);
    ASSERT_EQ(2u, result.textureNames.size());
    EXPECT_EQ(u"tex_u1_v1.png", result.textureNames[0]);
    EXPECT_EQ(u"tex_u2_v1.png", result.textureNames[1]);
    ASSERT_EQ(5u, result.colours.size());
    // Red and blue change places and alpha becomes 1: {0.5, 0.25, 1.0, 0.3} is read as {1.0, 0.25,
    // 0.5, 1.0}.
    EXPECT_EQ((ImportColour{1.0f, 0.25f, 0.5f, 1.0f}), result.colours[0]);
    EXPECT_TRUE(result.normals.empty());
}

TEST(FbxImporter, WalkFindsTheMeshThatTheStackMeetsFirst)
{
    Manager manager;
    Scene* scene = manager.createScene("s");
    ImportResult result;
    // A scene without a mesh is a success with an empty result, not a failure.
    ASSERT_EQ(S_OK, importFbxScene(*scene, result));
    EXPECT_TRUE(result.vertices.empty());
    // Two meshes side by side: the last child is visited next.
    for (int n = 1; n <= 2; ++n) {
        Node* node = scene->createNode("n");
        node->mesh = scene->createMesh("m");
        // The meshes get 3 and 6 points, so the vertex count tells which one was imported. Six
        // means the last child, and also that the two were not joined.
        node->mesh->initControlPoints(n * 3);
        node->mesh->beginPolygon();
        for (int v : {0, 1, 2})
            node->mesh->addPolygonVertex(v);
        node->mesh->endPolygon();
        scene->rootNode()->addChild(node);
    }
    ASSERT_EQ(S_OK, importFbxScene(*scene, result));
    EXPECT_EQ(6u, result.vertices.size());
    EXPECT_TRUE(result.texTriangles.empty());
    EXPECT_TRUE(result.textureNames.empty());
}

TEST(FbxImporter, EveryIndexIsCheckedBeforeUse)
{
    // Each entry spoils one detail of the good scene. Several use the first value past the end,
    // such as vertex 5 of five points or coordinate 4 of four, to catch limits that are off by
    // one.
    const std::vector<std::pair<const char*, std::function<void(Scene&)>>> cases = {
        {"negative polygon vertex", [](Scene& s) { meshOf(s).polygonVertices[1] = -1; }},
        {"polygon vertex past the points", [](Scene& s) { meshOf(s).polygonVertices[5] = 5; }},
        {"polygon start past the vertices", [](Scene& s) { meshOf(s).polygonStarts[1] = 99; }},
        {"negative coordinate index", [](Scene& s) { meshOf(s).textureCoordinates->index[2] = -3; }},
        {"coordinate index past the array", [](Scene& s) { meshOf(s).textureCoordinates->index[6] = 4; }},
        {"short coordinate index array", [](Scene& s) { meshOf(s).textureCoordinates->index.pop_back(); }},
        {"direct corners past the coordinates",
         [](Scene& s) { meshOf(s).textureCoordinates->reference = Reference::Direct; }},
        {"control-point coordinates short",
         [](Scene& s) {
             // Coordinates by control point need an entry for each of the five points, and only
             // four are given.
             meshOf(s).textureCoordinates->mapping = Mapping::ByControlPoint;
             meshOf(s).textureCoordinates->index = {0, 1, 2, 3};
         }},
        {"negative material", [](Scene& s) { meshOf(s).materials->index[0] = -1; }},
        {"material past the node's materials", [](Scene& s) { meshOf(s).materials->index[1] = 2; }},
        {"material index per polygon missing", [](Scene& s) { meshOf(s).materials->index.pop_back(); }},
        {"all-same with two indices", [](Scene& s) { meshOf(s).materials->mapping = Mapping::AllSame; }},
        {"unknown reference", [](Scene& s) { meshOf(s).textureCoordinates->reference = static_cast<Reference>(7); }},
        {"unknown mapping", [](Scene& s) { meshOf(s).textureCoordinates->mapping = static_cast<Mapping>(9); }},
        {"colours short", [](Scene& s) { meshOf(s).colours->direct.pop_back(); }},
        {"missing material", [](Scene& s) { nodeOf(s).materials[1] = nullptr; }},
    };
    for (const auto& [name, damage] : cases) {
        // Built anew for each case, so one change cannot hide or cause the result of the next.
        Manager manager;
        Scene* scene = texturedScene(manager);
        damage(*scene);
        ImportResult result;
        EXPECT_EQ(kFbxSceneFailure, importFbxScene(*scene, result)) << name;
    }
}

TEST(FbxImporter, UnsupportedMappingsAndTextureKinds)
{
    // Here the data is consistent but of a kind the import does not handle, and the code tells
    // which element was at fault: a mapping, the colours, or a texture's mapping or use.
    const std::vector<std::tuple<const char*, HRESULT, std::function<void(Scene&)>>> cases = {
        {"coordinates by polygon", kFbxUnsupportedMapping,
         [](Scene& s) { meshOf(s).textureCoordinates->mapping = Mapping::ByPolygon; }},
        {"materials by vertex", kFbxUnsupportedMapping,
         [](Scene& s) { meshOf(s).materials->mapping = Mapping::ByPolygonVertex; }},
        {"colours by polygon vertex", kFbxColourMapping,
         [](Scene& s) { meshOf(s).colours->mapping = Mapping::ByPolygonVertex; }},
        {"texture by projection", kFbxTextureMapping,
         [](Scene& s) { nodeOf(s).materials[1]->diffuseTexture->mappingType = 0; }},
        {"texture not of standard use", kFbxTextureUse,
         [](Scene& s) { nodeOf(s).materials[0]->diffuseTexture->textureUse = 1; }},
    };
    for (const auto& [name, expected, change] : cases) {
        Manager manager;
        Scene* scene = texturedScene(manager);
        change(*scene);
        ImportResult result;
        EXPECT_EQ(expected, importFbxScene(*scene, result)) << name;
    }
    // One all-same material index gives every triangle that material.
    Manager manager;
    Scene* scene = texturedScene(manager);
    meshOf(*scene).materials->mapping = Mapping::AllSame;
    // An all-same mapping takes exactly one index; leaving the two entries in place is one of the
    // failures tested above.
    meshOf(*scene).materials->index = {1};
    ImportResult result;
    ASSERT_EQ(S_OK, importFbxScene(*scene, result));
    for (const TexTri& t : items(result.texTriangles))
        EXPECT_EQ(1, t[0]);
}

TEST(FbxImporter, MaterialsWithoutTexturesKeepTheCoordinatesAndGiveNoNames)
{
    // Removes the texture of either material in turn, since a single untextured material is enough
    // to drop the names.
    for (int untextured : {0, 1}) {
        Manager manager;
        Scene* scene = texturedScene(manager);
        nodeOf(*scene).materials[untextured]->diffuseTexture = nullptr;
        ImportResult result;
        ASSERT_EQ(S_OK, importFbxScene(*scene, result)) << untextured;
        EXPECT_TRUE(result.textureNames.empty());
        EXPECT_EQ(4u, result.texCoords.size());
        // With no names left each material number becomes 0, while the coordinate indices stay as
        // in the textured import.
        EXPECT_EQ((std::vector<TexTri>{{0, 0, 1, 2}, {0, 0, 2, 3}, {0, 3, 2, 1}}), items(result.texTriangles));
    }
}

// Triangles as position triples, each with its texture name and corner
// coordinates: independent of the order assimp gives the points in.
using Keyed = std::map<std::array<double, 9>, std::pair<std::u16string, std::array<double, 6>>>;

// Builds the map from the importer's flat arrays. Triangles with the same corner positions in the
// same order would share one entry, so the scene must not contain duplicates.
Keyed keyed(IReconstructionImporter* r)
{
    std::uint64_t nv = 0, nt = 0, nuv = 0, ntt = 0;
    const double* v = nullptr;
    const double* uv = nullptr;
    const std::int32_t* t = nullptr;
    const std::int32_t* tt = nullptr;
    r->GetVertices(&nv, &v);
    r->GetTriangles(&nt, &t);
    r->GetTexCoords(&nuv, &uv);
    r->GetTexCoordTriangles(&ntt, &tt);
    EXPECT_EQ(nt, ntt);
    Keyed out;
    // Stops at the shorter of the two lists, so a mismatch, already reported above, does not lead
    // to reads past the end.
    for (std::uint64_t k = 0; k < nt && k < ntt; ++k) {
        std::array<double, 9> key{};
        std::array<double, 6> coords{};
        for (int c = 0; c < 3; ++c) {
            for (int a = 0; a < 3; ++a)
                key[3 * c + a] = v[3 * t[3 * k + c] + a];
            // Texture triangles take four integers, the texture first, hence the 1 + c: corner 2
            // of triangle 1 is entry 4 + 1 + 2 = 7.
            coords[2 * c] = uv[2 * tt[4 * k + 1 + c]];
            coords[2 * c + 1] = uv[2 * tt[4 * k + 1 + c] + 1];
        }
        const char16_t* name = r->GetTextureName(static_cast<std::uint32_t>(tt[4 * k]));
        // A null name is stored as an empty string, so the entry can still be compared.
        out[key] = {name ? name : u"", coords};
    }
    return out;
}

class FbxFileImportTest : public vm::testing::TempFolderTest {
protected:
    FbxFileImportTest() : TempFolderTest("vm-fbx-import") {}

    std::u16string path(const char* name) const { return utf8ToUtf16((dir_ / name).string()); }
    void write(const char* name, const std::string& bytes) const
    {
        std::ofstream out(dir_ / name, std::ios::binary);
        out << bytes;
    }
    // Returns the textured scene as file bytes, in binary form for writer 0 and as text for writer
    // 1.
    std::string exported(int writer) const
    {
        Manager manager;
        Scene* scene = texturedScene(manager);
        Exporter exporter(manager);
        EXPECT_EQ(S_OK, exporter.initialize(u"/tmp/unused.fbx", writer, nullptr));
        std::string bytes;
        EXPECT_EQ(S_OK, exporter.serialise(*scene, bytes));
        return bytes;
    }
};

TEST_F(FbxFileImportTest, BinaryAndTextFilesReadBackThroughTheLayer)
{
    Manager manager;
    ImportResult expected;
    // The in-memory import is the reference, so this test checks that the file route agrees with
    // it; the values themselves are checked in the scene tests.
    ASSERT_EQ(S_OK, importFbxScene(*texturedScene(manager), expected));
    // The expected triangles, keyed the same way.
    Keyed want;
    for (std::size_t k = 0; k < expected.triangles.size(); ++k) {
        std::array<double, 9> key{};
        std::array<double, 6> coords{};
        for (int c = 0; c < 3; ++c) {
            for (int a = 0; a < 3; ++a)
                key[3 * c + a] = expected.vertices[expected.triangles[k][c]][a];
            coords[2 * c] = expected.texCoords[expected.texTriangles[k][1 + c]][0];
            coords[2 * c + 1] = expected.texCoords[expected.texTriangles[k][1 + c]][1];
        }
        want[key] = {expected.textureNames[expected.texTriangles[k][0]], coords};
    }
    for (int writer : {0, 1}) {
        write("m.fbx", exported(writer));
        Holder<IReconstructionImporter> r;
        ASSERT_EQ(S_OK, CreateReconstructionImporterFbx(path("m.fbx").c_str(), nullptr, r.put())) << writer;
        // Doubles are compared exactly. The reference positions are already rounded to float, so
        // the file route has to arrive at the same rounded values.
        EXPECT_EQ(want, keyed(r.get())) << writer;
        std::uint64_t n = 0;
        const float* colours = nullptr;
        r->GetVertexColors(&n, &colours);
        std::uint64_t nv = 0;
        // A null pointer asks for the count alone.
        r->GetVertices(&nv, nullptr);
        ASSERT_EQ(nv, n);
        // Each vertex has the same colour, so these checks hold whatever order the vertices arrive
        // in.
        for (std::uint64_t k = 0; k < n; ++k) {
            EXPECT_FLOAT_EQ(1.0f, colours[4 * k]);
            EXPECT_FLOAT_EQ(0.25f, colours[4 * k + 1]);
            EXPECT_FLOAT_EQ(0.5f, colours[4 * k + 2]);
            EXPECT_FLOAT_EQ(1.0f, colours[4 * k + 3]);
        }
        r->GetNormals(&n, nullptr);
        EXPECT_EQ(0u, n);
    }
}

// The layer keeps the file's node order, so the walk meets the last of
// two meshes side by side first.
TEST_F(FbxFileImportTest, LayerSceneKeepsTheFileOrderOfNodes)
{
    Manager writing;
    Scene* scene = writing.createScene("My Scene");
    for (const char* name : {"first", "second"}) {
        Node* node = scene->createNode(name);
        node->mesh = scene->createMesh(name);
        // Three points for the first mesh and four for the second, so the vertex count at the end
        // tells them apart.
        node->mesh->initControlPoints(name[0] == 'f' ? 3 : 4);
        node->mesh->beginPolygon();
        for (int v = 0; v < static_cast<int>(node->mesh->controlPoints.size()); ++v) {
            // The points lie on a parabola, so no three are in line and no triangle is degenerate.
            node->mesh->controlPoints[v] = {double(v), double(v * v), 1.0, 1.0};
            node->mesh->addPolygonVertex(v);
        }
        node->mesh->endPolygon();
        node->materials.push_back(scene->createPhong(std::string("m_") + name));
        scene->rootNode()->addChild(node);
    }
    Exporter exporter(writing);
    ASSERT_EQ(S_OK, exporter.initialize(path("two.fbx"), 0, nullptr));
    ASSERT_EQ(S_OK, exporter.exportScene(*scene));

    Manager reading;
    Scene* read = reading.createScene("My Scene");
    Importer importer(reading);
    ASSERT_EQ(S_OK, importer.initialize(path("two.fbx"), -1, nullptr));
    EXPECT_TRUE(importer.isFbx());
    ASSERT_TRUE(importer.importScene(*read));
    // Depth first: every node with a mesh, in the file's order.
    std::vector<std::string> meshNodes;
    std::vector<const Node*> stack{read->rootNode()};
    while (!stack.empty()) {
        const Node* node = stack.back();
        stack.pop_back();
        if (node->mesh)
            meshNodes.push_back(node->name);
        // Children are pushed in reverse so that the first is popped first. This gives file order,
        // unlike the import's own walk, which meets the last child first.
        for (auto child = node->children.rbegin(); child != node->children.rend(); ++child)
            stack.push_back(*child);
    }
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), meshNodes);
    ImportResult result;
    ASSERT_EQ(S_OK, importFbxScene(*read, result));
    // Four vertices identify the second mesh, and its four-cornered polygon is split into two
    // triangles.
    EXPECT_EQ(4u, result.vertices.size());
    EXPECT_EQ(2u, result.triangles.size());
}

TEST_F(FbxFileImportTest, OtherFormatsImportAndBadFilesFail)
{
    // The path reaches the file system as UTF-8.
    write("m\xc3\xa4\xe2\x82\xac.off", "OFF\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n");
    Holder<IReconstructionImporter> r;
    // The file name has characters of two and three UTF-8 bytes, so a conversion byte by byte
    // would not find the file.
    ASSERT_EQ(S_OK, CreateReconstructionImporterFbx(path("m\xc3\xa4\xe2\x82\xac.off").c_str(), nullptr, r.put()));
    std::uint64_t n = 0;
    r->GetTriangles(&n, nullptr);
    EXPECT_EQ(2u, n); // the quad arrives whole and is fanned

    const std::string binary = exported(0);
    // An empty string stands for a file that does not exist. The 27 bytes are the length of a
    // binary FBX header, the signature and version number without a record.
    const std::vector<std::pair<const char*, std::string>> bad = {
        {"missing", ""},
        {"truncated", binary.substr(0, binary.size() / 2)},
        {"header only", binary.substr(0, 27)},
        {"random", std::string(300, '\x5a')},
    };
    for (const auto& [name, bytes] : bad) {
        // Looks at the first byte, which is the terminator for the empty string: then no file is
        // written and the path names one that is absent.
        if (*bytes.c_str())
            write("bad.fbx", bytes);
        Holder<IReconstructionImporter> failed;
        const std::u16string p = path(*bytes.c_str() ? "bad.fbx" : "none.fbx");
        EXPECT_EQ(E_FAIL, CreateReconstructionImporterFbx(p.c_str(), nullptr, failed.put())) << name;
        // A failed creation must leave the holder empty as well as return the error.
        EXPECT_EQ(nullptr, failed.get()) << name;
    }
}

// A file that cannot be imported (a password would be the SDK's case) fails
// at once: standard input is never read, so a batch process cannot block.
TEST_F(FbxFileImportTest, StandardInputIsNeverRead)
{
    // Checks the mapping of the password status directly, as the file used below is merely
    // damaged.
    EXPECT_EQ(E_FAIL, importFailure(ImportStatus::PasswordNeeded));
    std::string damaged = exported(0);
    // Loses its last 200 bytes, so the import has to fail.
    damaged.resize(damaged.size() - 200);
    write("locked.fbx", damaged);
    int pipeEnds[2];
    ASSERT_EQ(0, pipe(pipeEnds));
    // The bytes are waiting before the import starts, so an import that did read standard input
    // would take them and the count at the end would drop.
    ASSERT_EQ(7, ::write(pipeEnds[1], "secret\n", 7));
    // Keeps the real standard input so that it can be put back for the rest of the process.
    const int savedStdin = dup(0);
    ASSERT_EQ(0, dup2(pipeEnds[0], 0));
    Holder<IReconstructionImporter> r;
    // The result is stored and checked only after standard input has been restored.
    const HRESULT hr = CreateReconstructionImporterFbx(path("locked.fbx").c_str(), nullptr, r.put());
    dup2(savedStdin, 0);
    close(savedStdin);
    EXPECT_EQ(E_FAIL, hr);
    // Every byte is still waiting in the pipe.
    fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
    // The read end no longer blocks: the write end is still open, so if the bytes were gone a
    // blocking read would hang instead of failing the check.
    char left[16] = {};
    EXPECT_EQ(7, read(pipeEnds[0], left, sizeof(left)));
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

} // namespace
} // namespace vm::importexport::testing
