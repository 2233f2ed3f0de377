/*
 * Checks that importing an OBJ file puts its vertices where the model had them. The tests write a
 * small OBJ, some with a .vmInfo sidecar beside it, import it into the fixture's cache and compare
 * the stored positions with numbers worked out by hand or with the points that were exported. The
 * sidecar has to be on disk before the import runs. A malformed sidecar is passed over without an
 * error, while texture coordinates in unusable tiles make the import fail and leave the returned
 * model null.
 */
#include "applications/app/exports/model/model_export_job.h"
#include "applications/app/exports/model/model_import.h"
#include "applications/app/exports/model/model_import_layout.h"
#include "applications/app/exports/model/model_sidecar.h"
#include "applications/core/math/ellipsoid.h"
#include "applications/document/component/component.h"
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vm {
namespace {

// Nine rotation values, three of translation, then the scale at index 12, the same order in which
// the round trip test fills its own array.
const double kIdentitySimilarity[13] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};

class ModelImportTest : public testing::ModelStoreTest {
protected:
    std::u16string write(const std::string& name, const std::string& text)
    {
        const std::filesystem::path file = dir_ / name;
        // The stream is a temporary that closes at the end of this statement, so the text is
        // complete on disk before the path reaches the importer. Binary mode keeps line ends as
        // given.
        std::ofstream(file, std::ios::binary) << text;
        return utf8ToUtf16(file.string());
    }
    HRESULT import(const std::u16string& path, Holder<IReconstruction>& model)
    {
        return importModelFile(path.c_str(), cache_.get(), GUID{}, kIdentitySimilarity, model.put());
    }
    // The stored positions of the single part, origin added.
    std::vector<double> positions(IReconstruction* model)
    {
        std::vector<double> out;
        Holder<IModelObject> part;
        Holder<IPartMesh> mesh;
        // A failure yields an empty list, which cannot equal the nine numbers a test expects, so
        // the test fails without a null mesh being used.
        if (FAILED(model->getModel(0, part.put())) || FAILED(part->loadMesh(mesh.put())))
            return out;
        Float4* p = nullptr;
        std::uint32_t n = 0;
        mesh->getPositions(&p, &n);
        // Positions are floats relative to this origin; adding the double origin makes the sum a
        // double.
        const double* o = mesh->getOrigin();
        for (std::uint32_t i = 0; i < n; ++i)
            out.insert(out.end(), {p[i].x + o[0], p[i].y + o[1], p[i].z + o[2]});
        return out;
    }
};

const char kTriangle[] = "v 2 0 0\nv 4 0 0\nv 2 6 0\nf 1 2 3\n";

TEST_F(ModelImportTest, SidecarPlacesTheVerticesBack)
{
    const std::u16string path = write("m.obj", kTriangle);
    // Written at scale 2 and moved by (0, 0, 10): the matrix takes output
    // coordinates back to the model.
    write("m.obj.vmInfo", "<Model transformToModel=\"0.5 0 0 0 0 0.5 0 0 0 0 0.5 -5 0 0 0 1\">"
                          "<Header magic=\"5786959\" version=\"1\"/></Model>");
    Holder<IReconstruction> model;
    ASSERT_EQ(import(path, model), S_OK);
    ASSERT_EQ(model->getModelCount(), 1u);
    // Coordinates are halved, then z drops by 5: (4, 0, 0) becomes (2, 0, -5) and (2, 6, 0)
    // becomes (1, 3, -5). These values are exact in binary, so no tolerance is needed.
    EXPECT_EQ(positions(model.get()), (std::vector<double>{1, 0, -5, 2, 0, -5, 1, 3, -5}));
}

// Exported in a component's frame with its sidecar, the vertices come back
// where they were: the sidecar's matrix is the export transform's, which
// for the project frame carries the component's similarity, and for an
// output system leads in front of that system.
TEST_F(ModelImportTest, ExportFrameAndImportPlacementRoundTrip)
{
    // Multiples of 0.25, so the cast to float further down loses nothing.
    const double model[3][3] = {{0.5, -1.25, 2}, {3, 0.75, -0.5}, {-2, 4, 1.5}};
    struct Case {
        bool georeferenced;
        std::int32_t kind;
    } cases[] = {{false, 0}, {true, 0}, {true, 1}, {true, 2}};
    // Gives each case its own file, r0.obj to r3.obj, so that no case can pick up the sidecar of
    // an earlier one.
    int index = 0;
    for (const Case& c : cases) {
        Holder<IInputRecordTable> table;
        Holder<IComponent> component;
        ASSERT_EQ(S_OK, createInputRecordTable(table.put()));
        ASSERT_EQ(S_OK, createComponent(GUID{}, 0x102, 0, 0, 0, 0, table.get(), component.put()));
        SimilarityTransform similarity = SimilarityTransform::identity();
        similarity.scale = 2.0;
        similarity.translation = {0, 0, 3};
        // A quarter turn about z. Its transpose differs from it, so a rotation applied the wrong
        // way round would show.
        similarity.rotation = {{0, -1, 0, 1, 0, 0, 0, 0, 1}};
        component->setSimilarity(similarity);
        if (c.georeferenced) {
            const Ellipsoid earth;
            // The divisor is 180 / pi, turning degrees into radians. Longitude 11.5 lies within
            // UTM zone 32, the output system set below.
            const Vector3 o = earth.geodeticToEcef(48.1 / 57.29577951308232, 11.5 / 57.29577951308232, 520.0);
            const double at[3] = {o.x, o.y, o.z};
            component->setOrigin(at);
            component->setGeoRotation(transposed(earth.localFrameAtEcef(o)).m);
            component->setFlags(component->getFlags() | kExportGeoreferencedFlag);
        }
        Holder<IPropertySet> store;
        ASSERT_EQ(S_OK, createPropertySet(store.put()));
        ASSERT_EQ(S_OK,
                  store->SetString(u"CoordinateSystemOutput", u"+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs"));
        XmlModelExportParams params{};
        setModelExportDefaults(&params, nullptr);
        params.coordinateKind = c.kind;
        // Set after the defaults, which would otherwise overwrite them. One axis is moved and
        // another one scaled, so the sidecar has to undo the export settings as well as the
        // component's similarity.
        params.move[0] = 10;
        params.scale[1] = 3;
        std::unique_ptr<ModelExportFrame> frame;
        ASSERT_EQ(S_OK, createModelExportFrame(component.get(), params, store.get(), nullptr, frame));
        ModelExportPoint points[3];
        for (int i = 0; i < 3; ++i)
            points[i] = {float(model[i][0]), float(model[i][1]), float(model[i][2]), 1.0f};
        double out[9];
        ASSERT_EQ(S_OK, frame->transformPoints(nullptr, 3, points, out));
        std::string text;
        char line[160];
        for (int i = 0; i < 3; ++i) {
            // Seventeen significant digits bring a double back unchanged. Projected coordinates
            // can run to millions of metres, where the usual six digits would exceed the tolerance
            // below.
            std::snprintf(line, sizeof line, "v %.17g %.17g %.17g\n", out[3 * i], out[3 * i + 1], out[3 * i + 2]);
            text += line;
        }
        text += "f 1 2 3\n";
        const std::u16string path = write("r" + std::to_string(index++) + ".obj", text);
        ASSERT_EQ(S_OK, writeModelSidecar(path.c_str(), *frame, params, writeDefaultCameraImageSettings));
        const SimilarityTransform& s = *component->getSimilarity();
        double values[13];
        for (int k = 0; k < 9; ++k)
            values[k] = s.rotation.m[k];
        values[9] = s.translation.x;
        values[10] = s.translation.y;
        values[11] = s.translation.z;
        values[12] = s.scale;
        Holder<IReconstruction> imported;
        // Origin and geo rotation are handed over just for the georeferenced cases; the plain case
        // passes null for both.
        ASSERT_EQ(S_OK, importModelFile(path.c_str(), cache_.get(), GUID{}, values,
                                        c.georeferenced ? component->getOrigin() : nullptr,
                                        c.georeferenced ? component->getGeoRotation() : nullptr, imported.put()));
        const std::vector<double> back = positions(imported.get());
        ASSERT_EQ(9u, back.size());
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(model[i / 3][i % 3], back[i], 1e-3) << c.georeferenced << " " << c.kind << " " << i;
    }
}

TEST_F(ModelImportTest, BadSidecarKeepsThePointsAsRead)
{
    const std::u16string path = write("b.obj", kTriangle);
    // Four matrix numbers stand where the valid sidecar has sixteen, and the magic differs too.
    // The import still succeeds, and the vertices keep the file's coordinates.
    write("b.obj.vmInfo", "<Model transformToModel=\"0.5 0 0 0\"><Header magic=\"1\" version=\"1\"/></Model>");
    Holder<IReconstruction> model;
    ASSERT_EQ(import(path, model), S_OK);
    EXPECT_EQ(positions(model.get()), (std::vector<double>{2, 0, 0, 4, 0, 0, 2, 6, 0}));
}

TEST_F(ModelImportTest, FilesThatAddressHugeOrNegativeTilesAreRefused)
{
    struct Case {
        const char* name;
        std::string text;
        HRESULT expected;
    };
    // In the first case u reaches tile 1, giving two columns, and row 225001 of column 0 is tile
    // 225001 * 2 + 0 = 450002. In the second, u from -1.5 to -1.2 lies left of tile 0, beside a
    // triangle in tile 2.
    const Case cases[] = {
        {"tile 450,002",
         "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.1 225001.1\nvt 0.2 225001.2\nvt 0.3 225001.3\nvt 1.5 0.5\n"
         "f 1/1 2/2 3/3\nf 1/4 2/4 3/4\n",
         E_INVALIDARG},
        {"u = -1.5 beside u = 2.5",
         "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt -1.5 0.2\nvt -1.2 0.3\nvt -1.4 0.5\nvt 2.5 0.2\nvt 2.6 0.3\nvt 2.7 0.5\n"
         "f 1/1 2/2 3/3\nf 1/4 2/5 3/6\n",
         kImportCornersInDifferentTiles},
    };
    for (const Case& c : cases) {
        const std::u16string path = write("t.obj", c.text);
        Holder<IReconstruction> model;
        EXPECT_EQ(import(path, model), c.expected) << c.name;
        EXPECT_EQ(model.get(), nullptr) << c.name;
    }
}

} // namespace
} // namespace vm
