/*
 * Builds one small scene in memory, turns it into FBX bytes and checks what a reader gets back.
 * Most scene tests run buildScene, then serialise with writer 0 (binary) or 1 (text); the binary
 * form is parsed by readBinary into a Record tree, the text form is searched as a string. The
 * expected numbers in the tests follow from the values set in buildScene, so the two must change
 * together. The record tests feed readBinary cut, altered or too deeply nested data and expect a
 * failing result code.
 */
#include "libraries/importexport/fbx/fbx_records.h"
#include "libraries/importexport/fbx/fbx_scene.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

namespace vm::fbx {
namespace {

const Record* child(const Record& parent, const std::string& name)
{
    // A missing record marks the test as failed but does not end it, because EXPECT_NE carries on.
    // The null then reaches the caller, which is why records that are used repeatedly are followed
    // by an ASSERT_TRUE.
    const Record* found = parent.find(name);
    EXPECT_NE(nullptr, found) << name << " under " << parent.name;
    return found;
}

// The Properties70 entry of that name, or null.
const Record* property(const Record& owner, const std::string& name)
{
    const Record* table = owner.find("Properties70");
    if (!table)
        return nullptr;
    // An entry keeps its name in value 0. Entries without values are skipped before std::get,
    // which would throw on a first value of another type. With duplicate names the first entry
    // wins.
    for (const Record& p : table->children)
        if (!p.values.empty() && std::get<std::string>(p.values[0]) == name)
            return &p;
    return nullptr;
}

// A quad and a triangle with texture coordinates, two materials with
// textures, vertex colours, normals and one camera with an image.
Scene* buildScene(Manager& manager)
{
    // The pointers made here are plain, non-owning ones, so the Manager has to outlive the
    // returned Scene and everything reached from it.
    Scene* scene = manager.createScene("My Scene");
    scene->documentInfo = std::make_unique<DocumentInfo>();
    scene->documentInfo->title = "model";
    scene->documentInfo->keywords = "photogrammetry";
    scene->documentInfo->thumbnail.assign(kThumbnailBytes, 0x7f);
    Node* node = scene->createNode("meshNode");
    Mesh* mesh = scene->createMesh("model");
    node->mesh = mesh;
    scene->rootNode()->addChild(node);
    mesh->initControlPoints(5);
    // Point i is (i, i*i, -0.5i), so point 4 is (4, 16, -2). Different values per axis let a test
    // notice swapped coordinates.
    for (int i = 0; i < 5; ++i)
        mesh->controlPoints[i] = {double(i), double(i * i), -0.5 * i, 1.0};
    mesh->textureCoordinates = std::make_unique<LayerElement<Vector2>>();
    mesh->textureCoordinates->name = "UvCoordinatesAndMapping";
    mesh->textureCoordinates->mapping = Mapping::ByPolygonVertex;
    mesh->textureCoordinates->reference = Reference::IndexToDirect;
    mesh->textureCoordinates->direct = {{0, 0}, {1, 0}, {1, 1}, {0.25, 0.75}};
    // One entry per polygon corner: four for the quad and three for the triangle, in the order in
    // which the corners are added below. Each is an index into the four direct coordinates.
    mesh->textureCoordinates->index = {0, 1, 2, 3, 3, 2, 1};
    mesh->materials = std::make_unique<MaterialElement>();
    // One entry per polygon, an index into the node's material list: the quad takes the second
    // material and the triangle the first. Unequal values show whether the order survives.
    mesh->materials->index = {1, 0};
    mesh->colours = std::make_unique<LayerElement<Colour>>();
    mesh->colours->direct.assign(5, Colour{0.5, 0.25, 1.0, 1.0});
    mesh->normals = std::make_unique<LayerElement<Vector4>>();
    mesh->normals->direct.assign(5, Vector4{0, 0, 1, 1});
    mesh->beginPolygon();
    for (int v : {0, 1, 2, 3})
        mesh->addPolygonVertex(v);
    mesh->endPolygon();
    mesh->beginPolygon();
    for (int v : {4, 3, 2})
        mesh->addPolygonVertex(v);
    mesh->endPolygon();
    // Materials are pushed in index order, since the material element refers to them by position.
    // Both textures get the same object name on purpose of the count below: three textures must
    // come back although their names are equal.
    for (int t = 0; t < 2; ++t) {
        SurfacePhong* material = scene->createPhong("Material_u" + std::to_string(t + 1) + "_v1");
        FileTexture* texture = scene->createFileTexture("Diffuse Texture");
        texture->fileName = "tex_u" + std::to_string(t + 1) + "_v1.png";
        material->diffuseTexture = texture;
        node->materials.push_back(material);
    }
    Node* cameraNode = scene->createNode("IMG_0001.JPG");
    cameraNode->translation = {1, 2, 3};
    cameraNode->rotation = {10, -20, 30};
    Camera* camera = scene->createCamera("IMG_0001");
    camera->focalLength = 35;
    camera->apertureWidth = 1.4;
    camera->apertureHeight = 0.9;
    camera->apertureMode = 3;
    camera->gateFit = 4;
    FileTexture* image = scene->createFileTexture("Diffuse Texture");
    image->fileName = "photos/IMG_0001.JPG";
    camera->foregroundTexture = image;
    cameraNode->camera = camera;
    scene->rootNode()->addChild(cameraNode);
    return scene;
}

// Produces the file's bytes without writing a file; the path is there because initialize refuses
// an empty one. The version is set after initialize, the order the exporter demands.
std::string serialise(const Manager& manager, const Scene& scene, int writer)
{
    Exporter exporter(manager);
    EXPECT_EQ(S_OK, exporter.initialize(u"/tmp/unused.fbx", writer, manager.ioSettings()));
    EXPECT_EQ(S_OK, exporter.setFileExportVersion("FBX201400"));
    std::string bytes;
    EXPECT_EQ(S_OK, exporter.serialise(scene, bytes));
    return bytes;
}

TEST(FbxScene, BinaryFileReadsBackWithTheSceneContent)
{
    Manager manager;
    const Scene* scene = buildScene(manager);
    const std::string bytes = serialise(manager, *scene, 0);
    Record file;
    std::uint32_t version = 0;
    ASSERT_EQ(S_OK, readBinary(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), file, &version));
    // The version name FBX201400 chosen in serialise comes back as the number 7400, both from the
    // file header and from the FBXVersion record.
    EXPECT_EQ(7400u, version);
    const Record* header = child(file, "FBXHeaderExtension");
    ASSERT_TRUE(header);
    EXPECT_EQ(7400, std::get<std::int32_t>(child(*header, "FBXVersion")->values[0]));
    const Record* info = child(*header, "SceneInfo");
    ASSERT_TRUE(info);
    EXPECT_EQ("photogrammetry", std::get<std::string>(child(*child(*info, "MetaData"), "Keywords")->values[0]));
    EXPECT_EQ(kThumbnailBytes,
              std::get<RawBytes>(child(*child(*info, "Thumbnail"), "ImageData")->values[0]).bytes.size());

    const Record* global = child(file, "GlobalSettings");
    ASSERT_TRUE(global);
    // In a property entry the first four values describe the property, so its data starts at index
    // 4. A vector goes on from there: x, y and z of a translation are values 4, 5 and 6.
    EXPECT_EQ(2, std::get<std::int32_t>(property(*global, "UpAxis")->values[4]));
    EXPECT_EQ(100.0, std::get<double>(property(*global, "UnitScaleFactor")->values[4]));

    const Record* objects = child(file, "Objects");
    ASSERT_TRUE(objects);
    const Record* geometry = child(*objects, "Geometry");
    ASSERT_TRUE(geometry);
    const auto& vertices = std::get<std::vector<double>>(child(*geometry, "Vertices")->values[0]);
    // Five points with three coordinates each; the fourth component is not stored. Index 13 is 4 *
    // 3 + 1, the y of point 4, which is 16.
    ASSERT_EQ(15u, vertices.size());
    EXPECT_EQ(16.0, vertices[13]);
    // The last corner of a polygon is stored as its bitwise complement, which marks the end
    // without a separate count. The quad 0,1,2,3 ends in ~3 = -4 and the triangle 4,3,2 in ~2 =
    // -3.
    EXPECT_EQ((std::vector<std::int32_t>{0, 1, 2, ~3, 4, 3, ~2}),
              std::get<std::vector<std::int32_t>>(child(*geometry, "PolygonVertexIndex")->values[0]));
    const Record* uv = child(*geometry, "LayerElementUV");
    ASSERT_TRUE(uv);
    EXPECT_EQ("UvCoordinatesAndMapping", std::get<std::string>(child(*uv, "Name")->values[0]));
    EXPECT_EQ("ByPolygonVertex", std::get<std::string>(child(*uv, "MappingInformationType")->values[0]));
    EXPECT_EQ("IndexToDirect", std::get<std::string>(child(*uv, "ReferenceInformationType")->values[0]));
    EXPECT_EQ((std::vector<std::int32_t>{0, 1, 2, 3, 3, 2, 1}),
              std::get<std::vector<std::int32_t>>(child(*uv, "UVIndex")->values[0]));
    const Record* materials = child(*geometry, "LayerElementMaterial");
    ASSERT_TRUE(materials);
    EXPECT_EQ("ByPolygon", std::get<std::string>(child(*materials, "MappingInformationType")->values[0]));
    EXPECT_EQ((std::vector<std::int32_t>{1, 0}),
              std::get<std::vector<std::int32_t>>(child(*materials, "Materials")->values[0]));
    const Record* layer = child(*geometry, "Layer");
    ASSERT_TRUE(layer);
    EXPECT_EQ(5u, layer->children.size()); // its version and four elements

    std::size_t models = 0, materialsSeen = 0, textures = 0;
    const Record* cameraModel = nullptr;
    const Record* attribute = nullptr;
    for (const Record& object : objects->children) {
        models += object.name == "Model";
        materialsSeen += object.name == "Material";
        textures += object.name == "Texture";
        // Both nodes are written as Model records, so the subtype in value 2 tells the camera's
        // node from the mesh's. Value 0 holds the object's id and value 1 its name with its class.
        if (object.name == "Model" && std::get<std::string>(object.values[2]) == "Camera")
            cameraModel = &object;
        if (object.name == "NodeAttribute")
            attribute = &object;
    }
    EXPECT_EQ(2u, models);
    EXPECT_EQ(2u, materialsSeen);
    EXPECT_EQ(3u, textures);
    ASSERT_TRUE(cameraModel && attribute);
    EXPECT_EQ("IMG_0001.JPG", std::get<ObjectName>(cameraModel->values[1]).name);
    EXPECT_EQ("Model", std::get<ObjectName>(cameraModel->values[1]).className);
    const Record* translation = property(*cameraModel, "Lcl Translation");
    ASSERT_TRUE(translation);
    // The translation was (1, 2, 3), so value 6 is z.
    EXPECT_EQ(3.0, std::get<double>(translation->values[6]));
    EXPECT_EQ(35.0, std::get<double>(property(*attribute, "FocalLength")->values[4]));
    EXPECT_EQ(3, std::get<std::int32_t>(property(*attribute, "ApertureMode")->values[4]));
    EXPECT_EQ(4, std::get<std::int32_t>(property(*attribute, "GateFit")->values[4]));

    // Every connection names objects that exist (0 is the root).
    std::set<std::int64_t> ids{0};
    // The ids are collected before the connections are read, so that a link may name any object
    // regardless of the order in the file.
    for (const Record& object : objects->children)
        ids.insert(std::get<std::int64_t>(object.values[0]));
    const Record* connections = child(file, "Connections");
    ASSERT_TRUE(connections);
    std::size_t propertyLinks = 0;
    for (const Record& c : connections->children) {
        EXPECT_TRUE(ids.count(std::get<std::int64_t>(c.values[1])));
        EXPECT_TRUE(ids.count(std::get<std::int64_t>(c.values[2])));
        if (std::get<std::string>(c.values[0]) == "OP")
            ++propertyLinks;
    }
    // An OP link ties an object to a named property of another. Three are expected: a diffuse
    // texture for each of the two materials and the camera's foreground image.
    EXPECT_EQ(3u, propertyLinks);
}

TEST(FbxScene, SettingsLeaveOutMaterialsAndTextures)
{
    Manager manager;
    manager.setIOSettings(std::make_unique<IOSettings>());
    // Turning off materials is expected to drop their textures too, although the texture setting
    // itself is not touched here.
    manager.ioSettings()->setBool(kExportMaterials, false);
    const Scene* scene = buildScene(manager);
    const std::string bytes = serialise(manager, *scene, 0);
    Record file;
    ASSERT_EQ(S_OK, readBinary(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), file, nullptr));
    std::size_t materials = 0, textures = 0;
    for (const Record& object : file.find("Objects")->children) {
        materials += object.name == "Material";
        textures += object.name == "Texture";
    }
    EXPECT_EQ(0u, materials);
    EXPECT_EQ(1u, textures); // the camera's image stays
}

TEST(FbxScene, TextFileHasTheHeaderLineAndObjectNames)
{
    Manager manager;
    const Scene* scene = buildScene(manager);
    const std::string text = serialise(manager, *scene, 1);
    EXPECT_EQ(0u, text.find("; FBX 7.4.0 project file\n"));
    EXPECT_NE(std::string::npos, text.find("\"Model::meshNode\", \"Mesh\""));
    EXPECT_NE(std::string::npos, text.find("PolygonVertexIndex: *7 {"));
    // The same corner list as in the binary test, with the complements written out as -4 and -3;
    // the *7 above is the number of entries.
    EXPECT_NE(std::string::npos, text.find("a: 0,1,2,-4,4,3,-3\n"));
    EXPECT_NE(std::string::npos, text.find("C: \"OP\","));
    EXPECT_EQ(std::string::npos, text.find("FileId"));
}

TEST(FbxScene, UnknownWriterAndVersionAreRefused)
{
    Manager manager;
    Exporter exporter(manager);
    EXPECT_EQ(E_INVALIDARG, exporter.initialize(u"/tmp/x.fbx", 2, nullptr));
    EXPECT_EQ(E_INVALIDARG, exporter.initialize(u"", 0, nullptr));
    // Both initialize calls before this were refused, so the exporter still counts as not
    // initialised and the version call fails for its order, not for its name. After a successful
    // initialize, a version name it does not support gives E_INVALIDARG instead.
    EXPECT_EQ(E_UNEXPECTED, exporter.setFileExportVersion("FBX201400"));
    ASSERT_EQ(S_OK, exporter.initialize(u"/tmp/x.fbx", 0, nullptr));
    EXPECT_EQ(E_INVALIDARG, exporter.setFileExportVersion("FBX201600"));
}

// Damaged copies of a valid file: truncations at every 97th byte and
// flipped bytes never read outside the data and mostly fail.
TEST(FbxRecords, DamagedBinaryIsRefusedWithoutReadingPastTheEnd)
{
    Manager manager;
    const Scene* scene = buildScene(manager);
    const std::string bytes = serialise(manager, *scene, 0);
    std::size_t refused = 0, cases = 0;
    // The cuts stop 200 bytes before the end, so nothing is claimed about files that lose just
    // their tail. The subtraction is unsigned and needs a serialised scene longer than 200 bytes.
    // The first cut is 0, which covers empty input.
    for (std::size_t cut = 0; cut < bytes.size() - 200; cut += 97) {
        // The copy holds just the bytes before the cut, so a read beyond them leaves the vector's
        // data instead of landing in the rest of the valid file.
        std::vector<std::uint8_t> copy(bytes.begin(), bytes.begin() + cut);
        Record file;
        refused += FAILED(readBinary(copy.data(), copy.size(), file, nullptr));
        ++cases;
    }
    EXPECT_EQ(cases, refused);
    // A record claiming a huge compressed array in a tiny file.
    Record root;
    Record& big = root.add("Big");
    big.values.emplace_back(std::vector<double>(4096, 1.0));
    std::string packed;
    ASSERT_EQ(S_OK, writeBinary(root, kFbxVersion, packed));
    // The search starts at byte 43, behind the file header, the record's fixed fields and the
    // three letters of its name, so that a letter d further forward is not taken for the array's
    // type code.
    const std::size_t at = packed.find('d', 27 + 13 + 3);
    ASSERT_NE(std::string::npos, at);
    const std::uint32_t huge = 0x7fffffff;
    // The element count follows the type code directly. The new value claims 2147483647 doubles,
    // about 17 GB, in place of 4096, and the reader has to refuse it.
    std::memcpy(&packed[at + 1], &huge, 4);
    Record file;
    EXPECT_EQ(E_FAIL, readBinary(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size(), file, nullptr));
}

TEST(FbxRecords, DeepNestingIsRefused)
{
    Record root;
    Record* at = &root;
    // Each pass goes one level down and gives each record a single child, so no second add to the
    // same parent can move the record that the pointer refers to. The writer accepts this depth;
    // the limit is the reader's.
    for (std::uint32_t i = 0; i < kMaxRecordDepth + 3; ++i)
        at = &at->add("N");
    std::string bytes;
    ASSERT_EQ(S_OK, writeBinary(root, kFbxVersion, bytes));
    Record file;
    EXPECT_EQ(E_FAIL, readBinary(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), file, nullptr));
}

// assimp, where it is installed, reads both forms with the mesh, the
// materials and the camera (it splits the quad, so three faces).
TEST(FbxScene, AssimpReadsBothForms)
{
    // The shell returns a non-zero status when the command is not found, and the test is then
    // skipped rather than failed.
    if (std::system("command -v assimp >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "assimp is not installed";
    Manager manager;
    const Scene* scene = buildScene(manager);
    for (int writer : {0, 1}) {
        // The process id keeps test runs at the same time apart, and the writer number keeps the
        // two forms apart.
        const std::string path = "/tmp/vm-fbx-scene-" + std::to_string(getpid()) + "-" + std::to_string(writer) +
                                 ".fbx";
        {
            // The inner block closes the stream, which flushes the file before assimp opens it.
            std::ofstream out(path, std::ios::binary);
            const std::string bytes = serialise(manager, *scene, writer);
            out.write(bytes.data(), std::streamsize(bytes.size()));
        }
        const std::string command = "assimp info " + path + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_TRUE(pipe);
        std::string output;
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        // pclose waits for the command to end, so the file is removed after assimp has read it and
        // before the checks, which may fail.
        pclose(pipe);
        std::remove(path.c_str());
        EXPECT_NE(std::string::npos, output.find("Cameras:            1")) << output;
        EXPECT_NE(std::string::npos, output.find("Materials:          2")) << output;
        EXPECT_NE(std::string::npos, output.find("Faces:              3")) << output;
    }
}

} // namespace
} // namespace vm::fbx
