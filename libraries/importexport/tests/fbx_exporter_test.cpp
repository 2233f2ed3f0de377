/*
 * Drives the FBX exporter through its streamed interface and compares what it wrote with the data
 * delivered. A test announces counts with Begin, delivers vertices, then triangles with their
 * coordinates, optionally materials, textures and cameras, and closes with Finish; the file is
 * read only after that. Binary output is parsed into a tree of records that small helpers search,
 * while text output is searched as a string. The exports of a test share one folder and one file
 * name, so a later export replaces an earlier file.
 */
#include "libraries/importexport/fbx/fbx_records.h"
#include "libraries/importexport/tests/export_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vm::importexport::testing {
namespace {

using Orvanta::ImportExport::CreateReconstructionExporterFbx;
using Orvanta::ImportExport::kFbxWriteFailure;

class FakeCameras final : public ComObject<FakeCameras, CameraExportSource> {
public:
    std::vector<CameraExportRecord> records;
    // Kind of the latest GetCamera call, stored even when the index is refused, so a test can see
    // what the exporter asked for.
    std::uint32_t lastKind = 0;

    // The pointer leads into `records` and holds only until that vector grows.
    HRESULT GetCameraCount(std::uint32_t* count, void** cameras) override
    {
        *count = static_cast<std::uint32_t>(records.size());
        *cameras = records.data();
        return S_OK;
    }
    HRESULT GetCamera(std::uint32_t kind, std::uint32_t index, void* record) override
    {
        lastKind = kind;
        if (index >= records.size())
            return E_INVALIDARG;
        // The destination is untyped: the caller must provide room for a whole CameraExportRecord.
        std::memcpy(record, &records[index], sizeof(CameraExportRecord));
        return S_OK;
    }
    HRESULT GetWriterValues(std::uint32_t* writerTag, std::uint64_t* writerContext) override
    {
        *writerTag = 0;
        *writerContext = 0;
        return S_OK;
    }
};

// Gives textures different contents and sets the top byte to 0xFF. Pixel (1, 2) of texture 3 is 7
// + 26 + 93 = 126, stored as 0xFF00007E.
std::uint32_t patterned(std::uint32_t x, std::uint32_t y, std::size_t t)
{
    return (x * 7 + y * 13 + std::uint32_t(t) * 31) | 0xFF000000u;
}

// Reports a missing record by name without ending the test, then returns null, so a caller that
// goes on with the record needs its own check.
const fbx::Record* find(const fbx::Record& parent, const char* name)
{
    const fbx::Record* r = parent.find(name);
    EXPECT_NE(nullptr, r) << name;
    return r;
}

// Matches a table entry by its first value, the property's name. The checks below read the data
// from value 4 on: a single number sits at 4, the parts of a vector at 4, 5 and 6.
const fbx::Record* property(const fbx::Record& owner, const std::string& name)
{
    if (const fbx::Record* table = owner.find("Properties70"))
        for (const fbx::Record& p : table->children)
            if (std::get<std::string>(p.values[0]) == name)
                return &p;
    ADD_FAILURE() << "no property " << name;
    return nullptr;
}

// The element type is part of the check, since std::get throws if the record holds another type. A
// missing record gives a shared empty vector, so the returned reference is valid either way.
template <class T>
const std::vector<T>& array(const fbx::Record& owner, const char* name)
{
    static const std::vector<T> none;
    const fbx::Record* r = find(owner, name);
    return r ? std::get<std::vector<T>>(r->values[0]) : none;
}

class FbxExporterTest : public vm::testing::TempFolderTest {
protected:
    FbxExporterTest() : TempFolderTest("vm-fbx-export") {}

    // Takes the parameters by value, so the caller's copy keeps its version text and can serve for
    // several exporters.
    Holder<IReconstructionExporter> fbx(XmlModelExportParams params, const char16_t* version = u"fbx 000 FBX201400")
    {
        // Cleared first because the copy below leaves out the terminator: the zeros behind the 17
        // characters of the default version end the text, and nothing of the earlier version
        // remains.
        std::memset(params.versionId, 0, sizeof params.versionId);
        std::memcpy(params.versionId, version, std::char_traits<char16_t>::length(version) * sizeof(char16_t));
        Holder<IReconstructionExporter> e;
        EXPECT_EQ(S_OK, CreateReconstructionExporterFbx(folderOf(dir_).c_str(), u"m", u"tex", &params, e.put()));
        return e;
    }

    // Call it after a successful Finish. The tree is returned by value; keep it in a variable for
    // as long as pointers from the helpers are in use.
    fbx::Record readBack(const char* name = "m.fbx")
    {
        const std::string bytes = readAll(dir_ / name);
        fbx::Record file;
        std::uint32_t version = 0;
        EXPECT_EQ(S_OK,
                  fbx::readBinary(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), file, &version));
        EXPECT_EQ(7400u, version);
        return file;
    }

    // Collects the matching children of "Objects" in file order, which the index-based checks rely
    // on. The pointers lead into `file`, which must outlive them.
    static std::vector<const fbx::Record*> objects(const fbx::Record& file, const std::string& kind)
    {
        std::vector<const fbx::Record*> out;
        if (const fbx::Record* o = file.find("Objects"))
            for (const fbx::Record& r : o->children)
                if (r.name == kind)
                    out.push_back(&r);
        return out;
    }
};

const double kPositions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 2, 1};
// One value for a vertex with red in the lowest byte: 0x000000FF is expected back as red 1.0, and
// 0x00010203 as red 3, green 2, blue 1. The top byte is zero here, yet the alpha read back is 1.
const std::uint32_t kColours[] = {0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0x00808080u, 0x00010203u};
// Four floats for a vertex, of which the file keeps three: 20 values go in and 15 are expected.
const float kNormals[] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0};

// Two parts over a 2 x 2 texture grid: part one uses textures 0 and 1,
// part two texture 3 and has an untextured triangle.
TEST_F(FbxExporterTest, TexturedTwoPartExportCarriesCoordinatesMaterialsColoursNormalsAndCameras)
{
    XmlModelExportParams params = initialParams();
    params.colorMode = 0;
    params.exportNormals = 1;
    auto e = fbx(params);
    char16_t name[260];
    ASSERT_EQ(S_OK, e->GetFileName(name, 260)); // before Begin
    EXPECT_EQ(folderOf(dir_) + u"m.fbx", name);

    // The announced totals cover both parts: five vertices come as 3 + 2, four triangles as 2 + 2
    // and seven coordinates as 4 + 3.
    const ExportBeginRecord r{1, 5, 4, 4, 4, 7, 0x100};
    Holder<FakeTexCoords> first, second;
    ASSERT_EQ(S_OK, (createObject<FakeTexCoords, FakeTexCoords>(first.put())));
    ASSERT_EQ(S_OK, (createObject<FakeTexCoords, FakeTexCoords>(second.put())));
    first->textures = 2;
    first->uv = {0, 0, 1, 0, 0, 1, 0.5f, 0.5f};
    first->triangles = {1, 0, 1, 2, 0, 1, 3, 2};
    second->first = 3;
    second->textures = 1;
    second->uv = {0.25f, 0.25f, 0.75f, 0.25f, 0.5f, 0.75f};
    // The second triangle has texture -1, so its three coordinate indices carry no meaning.
    second->triangles = {3, 2, 1, 0, -1, 0, 0, 0};
    // Vertex indices count over the whole export, unlike the coordinate indices, which start at
    // zero in each part.
    const std::int32_t firstTriangles[] = {0, 1, 2, 1, 3, 2};
    const std::int32_t secondTriangles[] = {2, 3, 4, 0, 2, 4};
    Holder<FakeTextures> textures;
    ASSERT_EQ(S_OK, (createObject<FakeTextures, FakeTextures>(textures.put())));
    for (int t = 0; t < 4; ++t)
        textures->add(4, patterned);

    Holder<FakeCameras> cameras;
    ASSERT_EQ(S_OK, (createObject<FakeCameras, FakeCameras>(cameras.put())));
    const double c = std::cos(0.3), s = std::sin(0.3);
    CameraExportRecord camera{
        u"IMG_0001", u"photos/", u".JPG", 600, 400, 600, {1, 2, 3}, 1.1, 0.01, -0.02, {c, -s, 0, s, c, 0, 0, 0, 1}};
    cameras->records.push_back(camera);
    camera.imageName = u"IMG_0002";
    // Changes only the entries that differ: the others are already zero, so the matrix becomes
    // diag(1, -1, -1).
    camera.rotation[0] = 1, camera.rotation[1] = 0, camera.rotation[3] = 0, camera.rotation[4] = -1;
    camera.rotation[8] = -1;
    cameras->records.push_back(camera);

    ASSERT_EQ(S_OK, e->Begin(&r));
    ASSERT_EQ(S_OK, e->WriteVertices(3, kPositions, kColours, kNormals));
    // The second delivery continues at vertex 3, hence offsets of 3 * 3 positions, 3 colours and 3
    // * 4 normal values.
    ASSERT_EQ(S_OK, e->WriteVertices(2, kPositions + 9, kColours + 3, kNormals + 12));
    ASSERT_EQ(S_OK, e->WriteTriangles(2, firstTriangles, first.get()));
    ASSERT_EQ(S_OK, e->WriteTriangles(2, secondTriangles, second.get()));
    ASSERT_EQ(S_OK, e->EndGeometry());
    ASSERT_EQ(S_OK, e->WriteMaterials(textures.get(), nullptr));
    ASSERT_EQ(S_OK, e->WriteTextures(textures.get(), nullptr));
    ASSERT_EQ(S_OK, e->WriteCameras(cameras.get(), nullptr, nullptr));
    EXPECT_EQ(5u, cameras->lastKind);
    ASSERT_EQ(S_OK, e->Finish());
    // Texture 3 lies in column 1, row 1 of the 2 x 2 grid, and names count both from one.
    EXPECT_TRUE(std::filesystem::exists(dir_ / "tex_u2_v2.png"));

    const fbx::Record file = readBack();
    const auto geometries = objects(file, "Geometry");
    ASSERT_EQ(1u, geometries.size());
    const fbx::Record& g = *geometries[0];
    EXPECT_EQ((std::vector<double>(kPositions, kPositions + 15)), array<double>(g, "Vertices"));
    // FBX marks the last corner of a polygon by storing its complement, so ~2 is -3 and ends the
    // triangle.
    EXPECT_EQ((std::vector<std::int32_t>{0, 1, ~2, 1, 3, ~2, 2, 3, ~4, 0, 2, ~4}),
              array<std::int32_t>(g, "PolygonVertexIndex"));
    const fbx::Record* uv = find(g, "LayerElementUV");
    ASSERT_TRUE(uv);
    EXPECT_EQ(std::string("UvCoordinatesAndMapping"), std::get<std::string>(find(*uv, "Name")->values[0]));
    const auto& direct = array<double>(*uv, "UV");
    // Seven pairs in delivery order. Values 6 and 7 are the first part's coordinate 3; values 12
    // and 13 are the second part's coordinate 2, now number 4 + 2 = 6. Its v of 0.75 arrives
    // without being flipped.
    ASSERT_EQ(14u, direct.size());
    EXPECT_EQ(0.5, direct[6]);
    EXPECT_EQ(0.5, direct[12]);
    EXPECT_EQ(0.75, direct[13]);
    // Second part's indices start at the first part's four coordinates;
    // the untextured triangle points at coordinate 0.
    EXPECT_EQ((std::vector<std::int32_t>{0, 1, 2, 1, 3, 2, 6, 5, 4, 0, 0, 0}), array<std::int32_t>(*uv, "UVIndex"));
    const fbx::Record* materialElement = find(g, "LayerElementMaterial");
    ASSERT_TRUE(materialElement);
    // One entry for each triangle, equal to its texture number; the untextured triangle falls back
    // to material 0 and -1 is not written.
    EXPECT_EQ((std::vector<std::int32_t>{1, 0, 3, 0}), array<std::int32_t>(*materialElement, "Materials"));
    const fbx::Record* colours = find(g, "LayerElementColor");
    ASSERT_TRUE(colours);
    const auto& rgba = array<double>(*colours, "Colors");
    ASSERT_EQ(20u, rgba.size());
    EXPECT_EQ(1.0, rgba[0]);
    // The division is done in float and then widened, because the comparison is exact and 128 /
    // 255.0 in double would give a different value.
    EXPECT_EQ(double(128 / 255.0f), rgba[12]);
    EXPECT_EQ(double(3 / 255.0f), rgba[16]);
    EXPECT_EQ(double(1 / 255.0f), rgba[18]);
    EXPECT_EQ(1.0, rgba[19]);
    EXPECT_EQ(15u, array<double>(*find(g, "LayerElementNormal"), "Normals").size());

    const auto materials = objects(file, "Material");
    ASSERT_EQ(4u, materials.size());
    // The column changes fastest: texture 1 is u2_v1 and texture 2 is u1_v2.
    const char* names[] = {"Material_u1_v1", "Material_u2_v1", "Material_u1_v2", "Material_u2_v2"};
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(names[t], std::get<fbx::ObjectName>(materials[t]->values[1]).name);
    const auto textureObjects = objects(file, "Texture");
    // Four model textures followed by one image for each of the two cameras, so entry 5 is the
    // second camera's photo.
    ASSERT_EQ(6u, textureObjects.size());
    EXPECT_EQ(std::string("tex_u1_v1.png"), std::get<std::string>(find(*textureObjects[0], "FileName")->values[0]));
    EXPECT_EQ(std::string("photos/IMG_0002.JPG"),
              std::get<std::string>(find(*textureObjects[5], "FileName")->values[0]));

    // Cameras: position, the Euler angles of R^T F and the film sizes.
    const auto attributes = objects(file, "NodeAttribute");
    ASSERT_EQ(2u, attributes.size());
    // The record's lengths are relative to the image width, which is mapped to 36 mm: 1.1 becomes
    // a focal length of 39.6. Film sizes are in inches, so the height is 400 / 600 * 36 = 24 mm,
    // divided by 25.4, about 0.945. The horizontal offset changes sign.
    EXPECT_DOUBLE_EQ(1.1 * 36, std::get<double>(property(*attributes[0], "FocalLength")->values[4]));
    EXPECT_DOUBLE_EQ(1.0 * 36 / 25.4, std::get<double>(property(*attributes[0], "FilmWidth")->values[4]));
    EXPECT_DOUBLE_EQ(400.0 / 600 * 36 / 25.4, std::get<double>(property(*attributes[0], "FilmHeight")->values[4]));
    EXPECT_DOUBLE_EQ(400.0 / 600, std::get<double>(property(*attributes[0], "FilmAspectRatio")->values[4]));
    EXPECT_DOUBLE_EQ(0.01 * -36 / 25.4, std::get<double>(property(*attributes[0], "FrontPlaneOffsetX")->values[4]));
    EXPECT_EQ(4, std::get<std::int32_t>(property(*attributes[0], "GateFit")->values[4]));
    std::vector<const fbx::Record*> cameraModels;
    // The mesh may have a "Model" record as well, so cameras are picked by the third value.
    for (const fbx::Record* m : objects(file, "Model"))
        if (std::get<std::string>(m->values[2]) == "Camera")
            cameraModels.push_back(m);
    ASSERT_EQ(2u, cameraModels.size());
    EXPECT_EQ("IMG_0001.JPG", std::get<fbx::ObjectName>(cameraModels[0]->values[1]).name);
    EXPECT_EQ(3.0, std::get<double>(property(*cameraModels[0], "Lcl Translation")->values[6]));
    // F of (pi, pi/2, 0) is, to rounding, [[0,0,1],[0,-1,0],[1,0,0]]; with
    // R = Rz(0.3) rows first, P = R^T F has P20 = 1, so the second angle is
    // -90 degrees; the second camera's R = diag(1, -1, -1) gives P =
    // [[0,0,1],[0,1,0],[-1,0,0]]: angles (0, 90, 0).
    const fbx::Record* rotation = property(*cameraModels[1], "Lcl Rotation");
    ASSERT_TRUE(rotation);
    // Only the middle angle is compared, with a tolerance: at 90 degrees either way the first and
    // third angles turn about the same axis and are not determined separately.
    EXPECT_NEAR(90.0, std::get<double>(rotation->values[5]), 1e-6);
    EXPECT_NEAR(-90.0, std::get<double>(property(*cameraModels[0], "Lcl Rotation")->values[5]), 1e-6);
}

TEST_F(FbxExporterTest, GatheredExportHasOneMaterialAndUdimTilesAreNumbered)
{
    XmlModelExportParams params = initialParams();
    params.colorMode = 2;
    params.textureOneFile = 1;
    const ExportBeginRecord r{1, 3, 1, 3, 4, 3, 0x100};
    Holder<FakeTexCoords> part;
    ASSERT_EQ(S_OK, (createObject<FakeTexCoords, FakeTexCoords>(part.put())));
    part->textures = 1;
    // The part starts at texture 2, so its single triangle names texture 2 of the three announced.
    part->first = 2;
    part->uv = {0, 0, 1, 0, 0, 1};
    part->triangles = {2, 0, 1, 2};
    const std::int32_t triangle[] = {0, 1, 2};
    {
        // Lives in its own block, so this exporter is released before the second export writes the
        // same file.
        auto e = fbx(params);
        ASSERT_EQ(S_OK, e->Begin(&r));
        ASSERT_EQ(S_OK, e->WriteVertices(3, kPositions, nullptr, nullptr));
        ASSERT_EQ(S_OK, e->WriteTriangles(1, triangle, part.get()));
        ASSERT_EQ(S_OK, e->Finish());
        const fbx::Record file = readBack();
        const auto materials = objects(file, "Material");
        ASSERT_EQ(1u, materials.size());
        EXPECT_EQ("Material_u1_v1", std::get<fbx::ObjectName>(materials[0]->values[1]).name);
        const fbx::Record& g = *objects(file, "Geometry")[0];
        // Texture 2 maps to material 0, since all textures now share one image.
        EXPECT_EQ((std::vector<std::int32_t>{0}), array<std::int32_t>(*find(g, "LayerElementMaterial"), "Materials"));
        EXPECT_EQ(nullptr, g.find("LayerElementColor"));
        // Texture 2 sits in column 0 of row 1 of the 2 x 2 grid (8 pixels
        // of content in an 8-pixel image): u halves, v moves down.
        const auto& uv = array<double>(*find(g, "LayerElementUV"), "UV");
        ASSERT_EQ(6u, uv.size());
        // A u or v of 0 stays 0 and a value of 1 becomes 0.5, so the texture fills the range from
        // 0 to 0.5 in both directions.
        EXPECT_DOUBLE_EQ(0.0, uv[0]);
        EXPECT_DOUBLE_EQ(0.0, uv[1]);
        EXPECT_DOUBLE_EQ(0.5, uv[2]);
        EXPECT_DOUBLE_EQ(0.5, uv[5]);
    }
    params.textureOneFile = 0;
    params.textureTileType = 2;
    auto e = fbx(params);
    ASSERT_EQ(S_OK, e->Begin(&r));
    // No vertices or triangles are delivered and Finish still succeeds; the three materials follow
    // from the texture count given to Begin.
    ASSERT_EQ(S_OK, e->Finish());
    const fbx::Record udim = readBack();
    const auto materials = objects(udim, "Material");
    ASSERT_EQ(3u, materials.size());
    // UDIM numbers start at 1001 and rise by one with each column, so three textures give 1001 to
    // 1003.
    for (int t = 0; t < 3; ++t)
        EXPECT_EQ("Material." + std::to_string(1001 + t), std::get<fbx::ObjectName>(materials[t]->values[1]).name);
}

TEST_F(FbxExporterTest, TextWriterWritesTheTextForm)
{
    XmlModelExportParams params = initialParams();
    params.exportTexturing = 0;
    params.colorMode = 1;
    // The digits of the version text choose the form: 001 gives text here, 000 gives binary in the
    // other tests.
    auto e = fbx(params, u"fbx 001 FBX201400");
    const ExportBeginRecord r{1, 3, 1, 0, 0, 0, 0};
    const std::int32_t triangle[] = {0, 1, 2};
    ASSERT_EQ(S_OK, e->Begin(&r));
    ASSERT_EQ(S_OK, e->WriteVertices(3, kPositions, nullptr, nullptr));
    // Null coordinates are accepted because texturing is switched off for this export.
    ASSERT_EQ(S_OK, e->WriteTriangles(1, triangle, nullptr));
    ASSERT_EQ(S_OK, e->Finish());
    const std::string text = readAll(dir_ / "m.fbx");
    EXPECT_EQ(0u, text.find("; FBX 7.4.0 project file\n"));
    // The number after the asterisk is the array's length: one triangle has three corners.
    EXPECT_NE(std::string::npos, text.find("PolygonVertexIndex: *3 {"));
    EXPECT_EQ(std::string::npos, text.find("LayerElementUV"));
    EXPECT_EQ(std::string::npos, text.find("Material::"));
}

// The faults of a streamed export: deliveries past the announced counts,
// a texturing export without coordinates, a second Begin and a Finish
// without a scene.
TEST_F(FbxExporterTest, DeliveriesOutsideTheAnnouncedCountsAreRefused)
{
    XmlModelExportParams params = initialParams();
    params.colorMode = 2;
    const ExportBeginRecord r{1, 3, 1, 1, 4, 3, 0x100};
    const std::int32_t triangle[] = {0, 1, 2};
    // With three vertices the highest valid index is 2, so 3 is the first one past the end.
    const std::int32_t outside[] = {0, 1, 3};
    Holder<FakeTexCoords> part;
    ASSERT_EQ(S_OK, (createObject<FakeTexCoords, FakeTexCoords>(part.put())));
    part->textures = 1;
    // Four pairs, one more than the three announced; a later block cuts them down to match.
    part->uv = {0, 0, 1, 0, 0, 1, 1, 1};
    part->triangles = {0, 0, 1, 2};
    {
        auto e = fbx(params);
        ASSERT_EQ(S_OK, e->Begin(&r));
        // Refused although the record is the same one: an exporter takes a single Begin.
        EXPECT_EQ(E_UNEXPECTED, e->Begin(&r));
    }
    {
        auto e = fbx(params);
        ASSERT_EQ(S_OK, e->Begin(&r));
        // The refused four must not count towards the total, or the full three on the next line
        // would not fit. After those three even one more vertex is too many.
        EXPECT_EQ(E_INVALIDARG, e->WriteVertices(4, kPositions, nullptr, nullptr));
        ASSERT_EQ(S_OK, e->WriteVertices(3, kPositions, nullptr, nullptr));
        EXPECT_EQ(E_INVALIDARG, e->WriteVertices(1, kPositions, nullptr, nullptr));
        EXPECT_EQ(E_INVALIDARG, e->WriteTriangles(1, outside, nullptr));
        EXPECT_EQ(E_INVALIDARG, e->WriteTriangles(1, triangle, part.get())); // four coordinates, three announced
        // Any failure code will do here. The file check has to come before the last block, which
        // does write m.fbx.
        EXPECT_NE(S_OK, e->Finish());
        EXPECT_FALSE(std::filesystem::exists(dir_ / "m.fbx"));
    }
    {
        // Six floats are three pairs, which is the announced number, so the first delivery passes
        // and repeating it exceeds the totals.
        part->uv.resize(6);
        auto e = fbx(params);
        ASSERT_EQ(S_OK, e->Begin(&r));
        ASSERT_EQ(S_OK, e->WriteVertices(3, kPositions, nullptr, nullptr));
        ASSERT_EQ(S_OK, e->WriteTriangles(1, triangle, part.get()));
        EXPECT_EQ(E_INVALIDARG, e->WriteTriangles(1, triangle, part.get()));
    }
    {
        // No coordinate at all: no texture-coordinate element.
        part->uv.clear();
        part->triangles = {-1, 0, 0, 0};
        auto e = fbx(params);
        ASSERT_EQ(S_OK, e->Begin(&r));
        ASSERT_EQ(S_OK, e->WriteVertices(3, kPositions, nullptr, nullptr));
        ASSERT_EQ(S_OK, e->WriteTriangles(1, triangle, part.get()));
        ASSERT_EQ(S_OK, e->Finish());
        const fbx::Record file = readBack();
        EXPECT_EQ(nullptr, objects(file, "Geometry")[0]->find("LayerElementUV"));
    }
    auto unused = fbx(params);
    // Begin was not called, so there is no scene to write and Finish answers its own failure code.
    EXPECT_EQ(kFbxWriteFailure, unused->Finish());
}

} // namespace
} // namespace vm::importexport::testing
