/*
 * Builds a two-part model with a shared seam in a model store, streams it through
 * exportModelToExporter and checks what the exporter receives. makeModel turns each PartSpec into
 * a stored mesh with colours; StoredModelStreamSource reads that model, a frame maps the
 * coordinates, and CollectingExporter keeps the result as plain arrays. One test compares the
 * stream with the joined mesh's vertex count and checks seam colour and stored triangles; the
 * other repeats the positions with different fourth values. The expected numbers follow from the
 * order of parts and keys in makeModel, so a change there shifts them.
 */
#include "applications/app/exports/model/model_export_job.h"
#include "applications/app/exports/model/model_export_settings.h"
#include "applications/app/exports/model/stored_model_stream.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/mesh/join/join_model_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vm {
namespace {

// One part as plain data. keys and positions run in parallel, and the triangles index them within
// this part, not within the whole model.
struct PartSpec {
    double origin[3];
    std::vector<VertexRecord> keys; // owned first
    std::uint32_t owned;
    std::vector<Float4> positions;
    std::vector<MeshTriangle> triangles;
};

// Copies a spec into a newly allocated mesh. Vertices split into owned and the rest: part 0 has 4
// keys with 2 owned, which leaves 2 held for the seam. A failed allocation gives an empty holder.
Holder<IPartMesh> meshOf(const PartSpec& s)
{
    const auto v = static_cast<std::uint32_t>(s.keys.size());
    const auto t = static_cast<std::uint32_t>(s.triangles.size());
    Holder<IPartMesh> mesh;
    if (FAILED(allocatePartMesh(mesh.put(), s.origin, makeVertexLayout(v, s.owned, v - s.owned),
                                makeTriangleLayout(t, t), 1, 0)))
        return {};
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    VertexLayout layout{};
    mesh->getVertexArrays(&positions, &records, &layout);
    // The arrays were sized by the number of keys and std::copy checks no bounds, so positions
    // must not be longer than keys.
    std::copy(s.keys.begin(), s.keys.end(), records);
    std::copy(s.positions.begin(), s.positions.end(), positions);
    MeshTriangle* tris = nullptr;
    TriangleLayout tl{};
    mesh->getTriangleArray(&tris, &tl);
    std::copy(s.triangles.begin(), s.triangles.end(), tris);
    return mesh;
}

// Collects the vertices and triangles handed to it.
class CollectingExporter final : public IReconstructionExporter {
public:
    HRESULT QueryInterface(const IID&, void** out) override
    {
        return out ? (*out = nullptr, E_NOINTERFACE) : E_POINTER;
    }
    // Fixed counts: the exporter lives on the test's stack, so releasing a reference must not
    // delete it.
    std::uint32_t AddRef() override { return 2; }
    std::uint32_t Release() override { return 1; }
    HRESULT GetFileName(char16_t*, std::uint32_t) override { return E_FAIL; }
    HRESULT GetParams(XmlModelExportParams* out) override
    {
        setModelExportDefaults(out, nullptr);
        return S_OK;
    }
    HRESULT GetState(std::int32_t* out) override
    {
        *out = 0;
        return S_OK;
    }
    HRESULT Begin(const ExportBeginRecord* record) override
    {
        // Copied, because the test reads the record after the export has returned.
        begin = *record;
        return S_OK;
    }
    HRESULT ReservedCall(float*) override { return S_OK; }
    HRESULT WriteVertices(std::uint32_t count, const double* positions, const std::uint32_t* c, const float*) override
    {
        // Replaces what was there, while triangles are appended: the vertices are expected in one
        // call, the triangles may come in several. A position is three doubles.
        vertices.assign(positions, positions + 3 * std::size_t(count));
        if (c)
            colours.assign(c, c + count);
        return S_OK;
    }
    HRESULT WriteTriangles(std::uint32_t count, const std::int32_t* indices, ITexCoordSource*) override
    {
        triangles.insert(triangles.end(), indices, indices + 3 * std::size_t(count));
        return S_OK;
    }
    HRESULT EndGeometry() override { return S_OK; }
    HRESULT WriteMaterials(ITextureSource*, IProgressReportCallback*) override { return S_OK; }
    HRESULT WriteTextures(ITextureSource*, IProgressReportCallback*) override { return S_OK; }
    HRESULT WriteCameras(CameraExportSource*, CameraImageWriter*, IProgressReportCallback*) override { return S_OK; }
    HRESULT Finish() override { return S_OK; }

    ExportBeginRecord begin{};
    std::vector<double> vertices;
    std::vector<std::uint32_t> colours;
    std::vector<std::int32_t> triangles;
};

class StoredModelStreamTest : public testing::ModelStoreTest {
protected:
    // Part 0 owns A, B and holds the seam vertices S1, S2; part 1 owns C
    // and holds S1, S2 (listed in the other order). Origins 10 and 20.
    // Every position's fourth value is `w`.
    void makeModel(float w = 1)
    {
        // A key that appears in both parts stands for one vertex. S1 and S2 do, so the 4 + 3
        // stored vertices are 5 different ones.
        const VertexRecord a{1, 0, 0}, b{1, 1, 0}, s1{9, 0, 5}, s2{9, 1, 0}, c{2, 0, 0};
        const std::vector<PartSpec> parts = {
            PartSpec{{10, 0, 0},
                     {a, b, s1, s2},
                     2,
                     {{0, 0, 0, w}, {1, 0, 0, w}, {5, 1, 0, w}, {5, 2, 0, w}},
                     {{{0, 1, 2}}, {{1, 3, 2}}}},
            PartSpec{{20, 0, 0}, {c, s2, s1}, 1, {{1, 1, 0, w}, {-5, 2, 0, w}, {-5, 1, 0, w}}, {{{2, 1, 0}}}},
        };
        ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model_.put()));
        for (std::uint32_t p = 0; p < parts.size(); ++p) {
            const PartBox box{{float(p), 0, 0, 0}, {float(p + 1), 1, 1, 0}};
            Holder<IModelObject> part;
            ASSERT_EQ(S_OK, createModelObject(std::int32_t(p), box, parts[p].origin, cache_.get(), part.put()));
            ASSERT_EQ(S_OK, queryModelPart(part.get())->storeMesh(box, meshOf(parts[p]).get()));
            std::vector<Float4> colours(parts[p].keys.size());
            // The first channel encodes part and place: S1 is 2 in part 0 and 12 in part 1, so the
            // test can tell whose colour was kept.
            for (std::uint32_t k = 0; k < colours.size(); ++k)
                colours[k] = Float4{float(10 * p + k), 0, 0, 255};
            Holder<IPartVertexColours> buffer;
            ASSERT_EQ(S_OK, createVertexColoursFrom(buffer.put(), std::uint32_t(colours.size()), colours.data()));
            ASSERT_EQ(S_OK, queryModelPart(part.get())->storeColours(buffer.get()));
            ASSERT_EQ(S_OK, queryModelData(model_.get())->addModel(part.get()));
        }
        ASSERT_EQ(S_OK, queryModelData(model_.get())->recountModels());
    }
    Holder<IReconstruction> model_;
};

TEST_F(StoredModelStreamTest, StreamsTheSameVertexSetAsTheJoinedMesh)
{
    makeModel();
    StoredModelStreamSource source(model_.get());
    CollectingExporter exporter;
    const double unit[3] = {1, 1, 1}, zero[3] = {0, 0, 0};
    // Scale 1 and shift 0, so the expected numbers are just origin plus local position, as in 10 +
    // 5 = 15 for the seam.
    AffineModelExportFrame frame(unit, zero);
    ASSERT_EQ(exportModelToExporter(&exporter, source, frame, {}), S_OK);

    Holder<IReconstruction> joined;
    Holder<GroupVertexIndex> index;
    ASSERT_EQ(S_OK, joinModelParts(model_.get(), joined.put(), index.put()));
    ASSERT_EQ(exporter.begin.vertexCount, index->joinedCount());
    // A, B, S1, S2 of part 0 at x = 10 + local, then C at 21.
    const std::vector<double> expected = {10, 0, 0, 11, 0, 0, 15, 1, 0, 15, 2, 0, 21, 1, 0};
    EXPECT_EQ(exporter.vertices, expected);
    // Part 1's triangle (S1, S2, C) on the merged seam vertices.
    const std::vector<std::int32_t> triangles = {0, 1, 2, 1, 3, 2, 2, 3, 4};
    EXPECT_EQ(exporter.triangles, triangles);
    ASSERT_EQ(exporter.colours.size(), 5u);
    EXPECT_EQ(exporter.colours[2], 0xFF020000u) << "seam colour from part 0, not part 1's 0xFF0C0000";
    // C is the first vertex of part 1, colour 10, which is 0x0A.
    EXPECT_EQ(exporter.colours[4], 0xFF0A0000u);
    // Streaming leaves the stored triangles as they were.
    Holder<IModelObject> part;
    ASSERT_EQ(S_OK, model_->getModel(1, part.put()));
    Holder<IPartMesh> mesh;
    ASSERT_EQ(S_OK, part->loadMesh(mesh.put()));
    MeshTriangle* tris = nullptr;
    TriangleLayout tl{};
    ASSERT_EQ(S_OK, mesh->getTriangleArray(&tris, &tl));
    EXPECT_EQ(tris[0].v[0], 2u);
    // This is the telling check: renumbering in place would leave 4 here, while v[0] is 2 either
    // way.
    EXPECT_EQ(tris[0].v[2], 0u);
}

TEST_F(StoredModelStreamTest, AStoredPositionsFourthValueIsNoWeightOfTheExportFrame)
{
    // Stored meshes leave the fourth value of a position unused; the export
    // frame divides by w, so 0 would give NaN and 7 a seventh.
    for (const float w : {0.0f, 7.0f}) {
        makeModel(w);
        StoredModelStreamSource source(model_.get());
        CollectingExporter exporter;
        Holder<IExportTransform> transform;
        ASSERT_EQ(S_OK, createExportTransform(transform.put(), ExportCoordinateSettings{}, nullptr));
        TransformModelExportFrame frame(transform.get());
        ASSERT_EQ(exportModelToExporter(&exporter, source, frame, {}), S_OK) << w;
        const std::vector<double> expected = {10, 0, 0, 11, 0, 0, 15, 1, 0, 15, 2, 0, 21, 1, 0};
        // Checked before the loop, which indexes the received values by the expected count.
        ASSERT_EQ(exporter.vertices.size(), expected.size()) << w;
        for (std::size_t k = 0; k < expected.size(); ++k)
            EXPECT_NEAR(exporter.vertices[k], expected[k], 1e-5) << "w " << w << " value " << k;
    }
}

} // namespace
} // namespace vm
