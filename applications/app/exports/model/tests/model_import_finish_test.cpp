// What an import does with a mesh once read: its colours, or shading from
// its normals, and the split of a model too large for one part.
#include "applications/app/exports/model/model_import.h"
#include "applications/core/resources/string_resources.h"
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vm {
namespace {

// Leaves positions as they are in the file, so the tests can compare coordinates directly.
const double kIdentitySimilarity[13] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};

class ImportFinishTest : public testing::ModelStoreTest {
protected:
    HRESULT import(const std::string& name, const std::string& text, Holder<IReconstruction>& model,
                   const ImportShading* shading = nullptr)
    {
        const std::filesystem::path file = dir_ / name;
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before the import opens the file. An existing file of the same name is replaced, which
        // lets a test reuse one name in a loop.
        std::ofstream(file, std::ios::binary) << text;
        return importModelFile(utf8ToUtf16(file.string()).c_str(), cache_.get(), GUID{}, kIdentitySimilarity, nullptr,
                               nullptr, model.put(), shading);
    }
    // Reads part 0 only, which is enough for meshes this small. A failure gives an empty list, so
    // callers check the size before they index it.
    std::vector<Float4> colours(IReconstruction* model)
    {
        Holder<IModelObject> part;
        Holder<IPartVertexColours> stored;
        Float4* c = nullptr;
        std::uint32_t n = 0;
        if (FAILED(model->getModel(0, part.put())) || FAILED(part->loadColours(stored.put())) ||
            FAILED(stored->getColours(&c, &n)))
            return {};
        // Copied, because the array belongs to the stored colours, which are released on return.
        return std::vector<Float4>(c, c + n);
    }
};

// A triangle facing +z, one facing +x, and a vertex of no triangle.
const char kTwoFacings[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
                           "v 5 0 0\nv 5 1 0\nv 5 0 1\n"
                           "v 9 9 9\n"
                           "f 1 2 3\nf 4 5 6\n";

// A vertex gets the ambient light plus what each light adds by its angle to the normal. With the
// defaults the +z face gets 20 + 200 = 220, while the +x face is at right angles to the light and
// keeps 20. The lone vertex has no normal and also gets the ambient light alone.
TEST_F(ImportFinishTest, AMeshWithoutColoursIsShadedFromItsNormals)
{
    struct Case {
        const char* name;
        bool ownLights;
        float up, side, alone; // red of the +z face, the +x face, the lone vertex
    } cases[] = {
        // Ambient 20 and one light of 200 along +z.
        {"default lights", false, 220, 20, 20},
        // Ambient 5, light 100 along +x, light 300 along +z (clamped).
        {"the component's lights", true, 254, 105, 5},
    };
    // Zeroed first, so what is not set below adds no light.
    ImportShading lights{};
    lights.ambient = Float4{5, 5, 5, 0};
    lights.directions[0] = Float4{1, 0, 0, 0};
    // A direction points from the surface towards the light: +x brightens the face whose normal is
    // +x, giving 5 + 100 = 105.
    lights.colours[0] = Float4{100, 100, 100, 0};
    lights.directions[1] = Float4{0, 0, 1, 0};
    // 5 + 300 = 305 is past the range and ends at 254, not 255.
    lights.colours[1] = Float4{300, 300, 300, 0};
    for (const Case& c : cases) {
        Holder<IReconstruction> model;
        ASSERT_EQ(S_OK, import("plain.obj", kTwoFacings, model, c.ownLights ? &lights : nullptr)) << c.name;
        const std::vector<Float4> read = colours(model.get());
        // The vertex of no triangle is kept too, so the file's order holds: 0 to 2 face +z, 3 to 5
        // face +x, and 6 stands alone.
        ASSERT_EQ(7u, read.size()) << c.name;
        // Colours are stored as b, g, r, a, so z is red and w is alpha.
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(c.up, read[i].z) << c.name << " " << i;
        // The +x face: its normal is +x or -x by its winding; (5,0,0),
        // (5,1,0), (5,0,1) turns to +x.
        for (int i = 3; i < 6; ++i)
            EXPECT_FLOAT_EQ(c.side, read[i].z) << c.name << " " << i;
        EXPECT_FLOAT_EQ(c.alone, read[6].z) << c.name;
        EXPECT_FLOAT_EQ(255.0f, read[0].w);
    }
    // A file's own colours are kept.
    Holder<IReconstruction> model;
    ASSERT_EQ(S_OK, import("coloured.obj", "v 0 0 0 1 0 0\nv 1 0 0 1 0 0\nv 0 1 0 1 0 0\nf 1 2 3\n", model));
    const std::vector<Float4> read = colours(model.get());
    ASSERT_EQ(3u, read.size());
    EXPECT_NE(read[0].x, read[0].z); // red, not a grey shade
}

// A sidecar that cannot be used does not fail the import: the call still returns S_OK, the
// vertices stay as read, and only the outcome tells the caller.
TEST_F(ImportFinishTest, TheImportSaysWhetherItsSidecarPlacedTheVertices)
{
    // A 4 x 4 matrix that halves the coordinates, so the second vertex moves from x = 4 to x = 2.
    const char kScaled[] = "<Model transformToModel=\"0.5 0 0 0 0 0.5 0 0 0 0 0.5 0 0 0 0 1\">"
                           "<Header magic=\"5786959\" version=\"1\"/></Model>";
    // The same matrix under a different magic. If it were applied all the same, x would be 2
    // instead of 4.
    const char kOtherMagic[] = "<Model transformToModel=\"0.5 0 0 0 0 0.5 0 0 0 0 0.5 0 0 0 0 1\">"
                               "<Header magic=\"1\" version=\"1\"/></Model>";
    struct Case {
        const char* name;
        const char* sidecar; // null: none
        PlacementOutcome outcome;
        float x; // of the second vertex, read as 4
    } cases[] = {
        {"none", nullptr, PlacementOutcome::NoSidecar, 4},
        {"placed", kScaled, PlacementOutcome::Converted, 2},
        {"another magic", kOtherMagic, PlacementOutcome::Failed, 4},
    };
    int index = 0;
    for (const Case& c : cases) {
        // A new name per case, so a sidecar left by an earlier case is not found by a later one.
        const std::string name = "placed" + std::to_string(index++) + ".obj";
        // The sidecar is found by the model's full name plus the ending, as in placed1.obj.vmInfo,
        // and must be there before the import starts.
        if (c.sidecar)
            std::ofstream(dir_ / (name + ".vmInfo"), std::ios::binary) << c.sidecar;
        std::ofstream(dir_ / name, std::ios::binary) << "v 2 0 0\nv 4 0 0\nv 2 6 0\nf 1 2 3\n";
        Holder<IReconstruction> model;
        // Anything but the expected outcome before the call.
        PlacementOutcome outcome = c.outcome == PlacementOutcome::Failed ? PlacementOutcome::Converted
                                                                         : PlacementOutcome::Failed;
        ASSERT_EQ(S_OK, importModelFile(utf8ToUtf16((dir_ / name).string()).c_str(), cache_.get(), GUID{},
                                        kIdentitySimilarity, nullptr, nullptr, model.put(), nullptr, &outcome))
            << c.name;
        EXPECT_EQ(c.outcome, outcome) << c.name;
        Holder<IModelObject> part;
        Holder<IPartMesh> mesh;
        ASSERT_EQ(S_OK, model->getModel(0, part.put()));
        ASSERT_EQ(S_OK, part->loadMesh(mesh.put()));
        Float4* p = nullptr;
        std::uint32_t n = 0;
        ASSERT_EQ(S_OK, mesh->getPositions(&p, &n));
        ASSERT_EQ(3u, n);
        // Mesh positions are relative to the part's origin, so the origin is added back before
        // comparing with the file's coordinate.
        EXPECT_FLOAT_EQ(c.x, float(p[1].x + mesh->getOrigin()[0])) << c.name;
    }
    const char16_t* warning = findStringResource(kImportPlacementFailedString);
    ASSERT_NE(nullptr, warning);
    EXPECT_NE(std::u16string::npos, std::u16string(warning).find(u"info file"));
}

// An edge is non-manifold when more than two triangles share it. In the second mesh the edge
// between vertices 2 and 3 belongs to all three triangles; in the first it belongs to two.
TEST_F(ImportFinishTest, NonManifoldEdgesAreFoundForTheirWarning)
{
    struct Case {
        const char* name;
        const char* obj;
        bool nonManifold;
    } cases[] = {
        {"two triangles over one edge", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 2 4 3\n", false},
        {"three triangles over one edge", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 0 0 1\nf 1 2 3\nf 2 4 3\nf 2 3 5\n",
         true},
    };
    for (const Case& c : cases) {
        Holder<IReconstruction> model;
        ASSERT_EQ(S_OK, import("topology.obj", c.obj, model)) << c.name;
        // Starts as the wrong answer, so a call that returns S_OK without setting it fails the
        // test.
        bool nonManifold = !c.nonManifold;
        ASSERT_EQ(S_OK, importedModelHasNonManifoldEdges(model.get(), &nonManifold)) << c.name;
        EXPECT_EQ(c.nonManifold, nonManifold) << c.name;
    }
    bool flag = true;
    EXPECT_EQ(E_INVALIDARG, importedModelHasNonManifoldEdges(nullptr, &flag));
    // The flag is cleared even when the call is refused, so a caller that ignores the result sees
    // no warning.
    EXPECT_FALSE(flag);
    ASSERT_NE(nullptr, findStringResource(kNonManifoldImportTitle));
    ASSERT_NE(nullptr, findStringResource(kNonManifoldImportText));
}

TEST_F(ImportFinishTest, AModelAboveTheCapIsSplitIntoPartsWithinIt)
{
    // A 10 x 10 grid of squares: 200 triangles.
    std::ostringstream obj;
    // 11 x 11 = 121 vertices, with j running fastest.
    for (int i = 0; i <= 10; ++i)
        for (int j = 0; j <= 10; ++j)
            obj << "v " << i << ' ' << j << " 0\n";
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j) {
            // OBJ indices start at 1, and a step in i is 11 vertices. For i = j = 0, a is 1 and b
            // is 12, giving the triangles 1 12 13 and 1 13 2.
            const int a = i * 11 + j + 1, b = a + 11;
            obj << "f " << a << ' ' << b << ' ' << b + 1 << "\nf " << a << ' ' << b + 1 << ' ' << a + 1 << '\n';
        }
    Holder<IReconstruction> model;
    ASSERT_EQ(S_OK, import("grid.obj", obj.str(), model));
    ASSERT_EQ(200u, model->getHeader()->totalTriangles);

    Holder<IReconstruction> same;
    // A model exactly at the cap is not split: the caller gets the same object back, and S_FALSE,
    // itself a success code, tells this apart from a real split.
    EXPECT_EQ(S_FALSE, repartitionModel(200, model.get(), same.put()));
    EXPECT_EQ(model.get(), same.get());

    Holder<IReconstruction> split;
    ASSERT_EQ(S_OK, repartitionModel(60, model.get(), split.put()));
    ASSERT_TRUE(split);
    // 200 triangles at no more than 60 per part need at least 4 parts, as three hold only 180.
    EXPECT_GE(split->getModelCount(), 4u);
    std::uint64_t owned = 0;
    std::set<std::int32_t> numbers;
    for (std::uint32_t i = 0; i < split->getModelCount(); ++i) {
        const ModelPartInfo* info = split->getModelInfo(i);
        ASSERT_NE(nullptr, info);
        EXPECT_LE(info->triangleCount, 60u) << i;
        owned += info->triangleCount;
        Holder<IModelObject> part;
        ASSERT_EQ(S_OK, split->getModel(i, part.put()));
        numbers.insert(part->getPartIndex());
    }
    // A lower bound only, so the test does not rule out a triangle being counted in more than one
    // part.
    EXPECT_GE(owned, 200u); // every triangle lands in a part
    // A set drops duplicates, so equal sizes mean that no two parts share a part index.
    EXPECT_EQ(split->getModelCount(), numbers.size());
    EXPECT_EQ(E_INVALIDARG, repartitionModel(0, model.get(), split.put()));
    EXPECT_EQ(E_POINTER, repartitionModel(60, model.get(), nullptr));
}

} // namespace
} // namespace vm
