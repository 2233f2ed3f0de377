/*
 * Checks how mesh parts and model selections are written as JSON, using small hand-made data. The
 * mesh tests copy bytes into element buffers, attach them to a part's slots and compare what
 * addMeshPartFields adds to an object. The selection tests write rows or build rectangle regions,
 * pass them to modelSelectionJson and flatten the result to plain number lists for comparison.
 * Stored rows can be listed without a model, while a region is resolved against the model passed
 * along with it.
 */
#include "applications/core/selection/id_set.h"
#include "applications/mesh/selection/inverted_selection.h"
#include "applications/mesh/selection/model_selection.h"
#include "applications/mesh/selection/model_selection_regions.h"
#include "applications/mesh/selection/screen_regions.h"
#include "applications/mesh/selection/tests/selection_model_fixture.h"
#include "applications/render/scene/element_buffer.h"
#include "applications/render/scene/point_set_node.h"
#include "tools/vmwin/scene_dump.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vm::vmwin {
namespace {

// Copies count * elementSize bytes between lock and unlock, so the source must hold at least that
// many. For example, 3 elements of 4 bytes read 12 bytes.
Holder<IElementBuffer> buffer(std::uint32_t format, std::uint32_t count, std::uint32_t elementSize, const void* bytes)
{
    Holder<IElementBuffer> out;
    EXPECT_EQ(createPixelBuffer(out.put(), format), S_OK);
    void* data = nullptr;
    EXPECT_EQ(out->lock(count, elementSize, &data), S_OK);
    std::memcpy(data, bytes, std::size_t(count) * elementSize);
    (void)out->unlock();
    return out;
}

// A value that is absent or not an array gives an empty list, so a missing field shows up as a
// mismatch in the comparison.
std::vector<double> numbers(const QJsonValue& value)
{
    std::vector<double> out;
    for (const QJsonValue& v : value.toArray())
        out.push_back(v.toDouble());
    return out;
}

// Three vertices of x, y, z, u, v (and padding past them) and one
// triangle, laid out as a case says.
struct PartCase {
    const char* name;
    // Set on the part and expected back unchanged as renderMode.
    std::uint32_t mode;
    std::uint32_t stride; // bytes a vertex
    std::uint32_t triangleElement; // 4: one index an element, 12: one triangle
    // Without the slot, the expected modelVertex is each vertex's own index: 0, 1, 2.
    bool modelSlot;
    // True for the strides of 20 and 24. The 16-byte case has 4 bytes after the position, yet no
    // uv is expected from it.
    bool hasUv;
};

TEST(SceneDump, MeshPartFieldsFollowTheSlotsWhateverTheirElementSizes)
{
    const PartCase cases[] = {
        {"textured, model slot, index elements", 2, 20, 4, true, true},
        {"textured, padded stride, triangle elements", 2, 24, 12, true, true},
        {"lit, no model slot", 1, 12, 12, false, false},
        {"coloured, 16-byte vertices", 3, 16, 4, false, false},
    };
    // The sixth float, 9, is padding that only the 24-byte stride keeps. It would turn up in the
    // positions or uv if vertices were stepped through with the wrong stride.
    const float corners[3][6] = {{1, 2, 3, 0.25f, 0.75f, 9}, {4, 5, 6, 0.5f, 0.5f, 9}, {7, 8, 9, 1, 0, 9}};
    // Out of order on purpose of the check: the dump must keep the stored sequence 2, 0, 1, not a
    // sorted one.
    const std::uint32_t indices[3] = {2, 0, 1};
    const std::uint32_t model[3] = {7, 5, 6};
    for (const PartCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> vertices(3 * c.stride, 0);
        // Each vertex starts at i * stride and takes at most the 24 bytes a corner has. A stride
        // of 12 keeps x, y, z only; 20 adds u and v.
        for (int i = 0; i < 3; ++i)
            std::memcpy(vertices.data() + i * c.stride, corners[i], c.stride < 24 ? c.stride : 24);
        Holder<IMeshGeometry> part;
        ASSERT_EQ(createMeshPartNode(part.put(), u"p0_3"), S_OK);
        ASSERT_EQ(part->setShadingMode(c.mode), S_OK);
        ASSERT_EQ(
            part->setData(MeshDataSlot::Vertices, buffer(ElementFormat::Vertices, 3, c.stride, vertices.data()).get()),
            S_OK);
        // The same 12 bytes are described in two ways: 12 / 4 = 3 elements of one index, or 12 /
        // 12 = 1 element of a whole triangle. The dumped triangles must be equal for both.
        ASSERT_EQ(part->setData(
                      MeshDataSlot::TriangleIndices,
                      buffer(ElementFormat::TriangleIndices, 12 / c.triangleElement, c.triangleElement, indices).get()),
                  S_OK);
        if (c.modelSlot)
            ASSERT_EQ(part->setData(MeshDataSlot::VertexValues, buffer(ElementFormat::Values, 3, 4, model).get()),
                      S_OK);
        QJsonObject out;
        addMeshPartFields(part.get(), out);
        EXPECT_EQ(out["renderMode"].toInt(), int(c.mode));
        EXPECT_EQ(numbers(out["positions"]), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
        EXPECT_EQ(numbers(out["triangles"]), (std::vector<double>{2, 0, 1}));
        const std::vector<double> modelVertex = c.modelSlot ? std::vector<double>{7, 5, 6}
                                                            : std::vector<double>{0, 1, 2};
        EXPECT_EQ(numbers(out["modelVertex"]), modelVertex);
        if (c.hasUv)
            EXPECT_EQ(numbers(out["uv"]), (std::vector<double>{0.25, 0.75, 0.5, 0.5, 1, 0}));
        else
            EXPECT_FALSE(out.contains("uv"));
    }
}

TEST(SceneDump, LargeOrEmptyPartsGiveOnlyTheirMode)
{
    Holder<IMeshGeometry> empty;
    ASSERT_EQ(createMeshPartNode(empty.put(), u"p1_2"), S_OK);
    QJsonObject none;
    addMeshPartFields(empty.get(), none);
    // No shading mode was set here, so 1 is what a newly created part reports.
    EXPECT_EQ(none["renderMode"].toInt(), 1);
    EXPECT_FALSE(none.contains("positions"));

    // Tests both sides of the limit: a part with exactly kMaxDumpedPartVertices is still listed,
    // one vertex more leaves the positions out.
    for (const std::uint32_t count : {kMaxDumpedPartVertices, kMaxDumpedPartVertices + 1}) {
        SCOPED_TRACE(count);
        std::vector<float> vertices(std::size_t(count) * 3, 1.0f);
        Holder<IMeshGeometry> part;
        ASSERT_EQ(createMeshPartNode(part.put(), u"p0_2"), S_OK);
        ASSERT_EQ(
            part->setData(MeshDataSlot::Vertices, buffer(ElementFormat::Vertices, count, 12, vertices.data()).get()),
            S_OK);
        QJsonObject out;
        addMeshPartFields(part.get(), out);
        EXPECT_EQ(out.contains("positions"), count <= kMaxDumpedPartVertices);
        // Three numbers a vertex when listed. A missing key reads as an empty array, hence the 0.
        EXPECT_EQ(out["positions"].toArray().size(), count <= kMaxDumpedPartVertices ? qsizetype(count) * 3 : 0);
    }
}

// One model value for two vertices cannot be matched up, so the dump gives 0, 1 and the stored 4
// does not appear.
TEST(SceneDump, ModelVertexSlotOfTheWrongLengthFallsBackToTheIdentity)
{
    const float vertices[6] = {0, 0, 0, 1, 1, 1};
    const std::uint32_t model[1] = {4};
    Holder<IMeshGeometry> part;
    ASSERT_EQ(createMeshPartNode(part.put(), u"p0_2"), S_OK);
    ASSERT_EQ(part->setData(MeshDataSlot::Vertices, buffer(ElementFormat::Vertices, 2, 12, vertices).get()), S_OK);
    ASSERT_EQ(part->setData(MeshDataSlot::VertexValues, buffer(ElementFormat::Values, 1, 4, model).get()), S_OK);
    QJsonObject out;
    addMeshPartFields(part.get(), out);
    EXPECT_EQ(numbers(out["modelVertex"]), (std::vector<double>{0, 1}));
    // No triangle buffer was attached, and the key is left out altogether instead of holding an
    // empty array.
    EXPECT_FALSE(out.contains("triangles"));
}

// Two parts: 3 vertices and 1 triangle, then 2 vertices and 3 triangles.
Holder<IPartLayout> twoParts(const GUID& model)
{
    ModelPartInfo records[2]{};
    records[0].vertexCount = 3;
    records[0].triangleCount = 1;
    records[1].vertexCount = 2;
    records[1].triangleCount = 3;
    Holder<IPartLayout> layout;
    EXPECT_EQ(createPartLayout(layout.put(), 2, records, model), S_OK);
    return layout;
}

// The outer index is the part and each inner vector holds one byte per vertex or triangle of it.
// The function returns void so that ASSERT can stop it at the first failing call.
void setRows(ISelectionSet* selection, const std::vector<std::vector<std::uint8_t>>& rows)
{
    Holder<ISelectionRows> faces;
    ASSERT_EQ(selection->QueryInterface(ISelectionRows::IID_, reinterpret_cast<void**>(faces.put())), S_OK);
    for (std::uint32_t r = 0; r < rows.size(); ++r)
        ASSERT_EQ(faces->setRow(r, static_cast<std::uint32_t>(rows[r].size()), rows[r].data()), S_OK);
}

// Each part's row as [part, selected indices...].
std::vector<std::vector<double>> rowsOf(const QJsonValue& dumped)
{
    // The first number of a line is the part, not a selected index. Part 0 with items 0 and 2
    // becomes {0, 0, 2}, and part 1 with nothing selected becomes {1}.
    std::vector<std::vector<double>> out;
    for (const QJsonValue& row : dumped.toObject()["rows"].toArray()) {
        std::vector<double> line{row.toObject()["part"].toDouble()};
        for (const double index : numbers(row.toObject()["selected"]))
            line.push_back(index);
        out.push_back(line);
    }
    return out;
}

TEST(SceneDump, ModelSelectionGivesItsModelKindAndEveryPartsSelectedItems)
{
    const GUID model = makeGuid("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");
    Holder<ISelectionSet> vertices;
    ASSERT_EQ(createVertexSelection(vertices.put(), twoParts(model).get()), S_OK);
    // Only a byte of 1 selects.
    setRows(vertices.get(), {{1, 0, 1}, {0, 0}});
    QJsonValue dumped = modelSelectionJson(vertices.get());
    // The id was parsed without braces, but the dump writes it with them.
    EXPECT_EQ(dumped.toObject()["model"].toString(), "{0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9}");
    EXPECT_EQ(dumped.toObject()["kind"].toString(), "vertices");
    EXPECT_EQ(rowsOf(dumped), (std::vector<std::vector<double>>{{0, 0, 2}, {1}}));

    Holder<ISelectionSet> triangles;
    ASSERT_EQ(createTriangleSelection(triangles.put(), twoParts(model).get()), S_OK);
    // The row lengths 1 and 3 follow the triangle counts; the vertex counts of the same parts are
    // 3 and 2, so mixing up the two would show.
    setRows(triangles.get(), {{0}, {1, 0, 1}});
    dumped = modelSelectionJson(triangles.get());
    EXPECT_EQ(dumped.toObject()["kind"].toString(), "triangles");
    EXPECT_EQ(rowsOf(dumped), (std::vector<std::vector<double>>{{0}, {1, 0, 2}})) << "rows are the triangles' length";

    // A view without rows of its own reads through its parts.
    Holder<ISelectionSet> inverted;
    ASSERT_EQ(createInvertedSelection(inverted.put(), vertices.get()), S_OK);
    (void)vertices.detach();
    // The complement of the rows set above: part 0 held 0 and 2, which leaves 1; part 1 held
    // nothing, which leaves both 0 and 1.
    EXPECT_EQ(rowsOf(modelSelectionJson(inverted.get())), (std::vector<std::vector<double>>{{0, 1}, {1, 0, 1}}));
}

// JSON null is kept apart from a model selection that holds nothing, which still lists its parts
// with empty rows.
TEST(SceneDump, NoModelSelectionOrASetOfAnotherKindIsNull)
{
    EXPECT_TRUE(modelSelectionJson(nullptr).isNull());
    Holder<ICameraSet> cameras;
    ASSERT_EQ(createCameraSet(cameras.put()), S_OK);
    EXPECT_TRUE(modelSelectionJson(cameras.get()).isNull());
}

// Two parts of three vertices on the x axis at 0, 1, 2 and 10, 11, 12.
class LazyModelSelectionDump : public testing::SelectionModelTest {
protected:
    void SetUp() override
    {
        SelectionModelTest::SetUp();
        testing::SelectionTestPart p0, p1;
        p0.positions = {{0, 0, 1, 1}, {1, 0, 1, 1}, {2, 0, 1, 1}};
        p0.ids = {0, 1, 2};
        p0.owned = 3;
        p0.triangles = {0, 1, 2};
        p1.positions = {{10, 0, 1, 1}, {11, 0, 1, 1}, {12, 0, 1, 1}};
        // These ids differ from the positions in the part. The dump is expected to list 0, 1, 2
        // for this part, so ids leaking into it would be noticed.
        p1.ids = {10, 11, 12};
        p1.owned = 3;
        p1.triangles = {0, 1, 2};
        makeModel({p0, p1});
    }

    // The rectangle region x in [lo, hi] of the model, seen head on.
    Holder<ISelectionSet> rect(float lo, float hi)
    {
        // With the identity matrix, vertex x and y compare directly with the rectangle. Its y
        // range of -1 to 1 takes in every vertex, as all have y = 0, so only lo and hi decide.
        static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        Holder<ISpatialSelection> tester;
        EXPECT_EQ(S_OK, createRectSpatialSelection(tester.put(), identity, PickRect{lo, -1, hi, 1}));
        Holder<ISelectionSet> region;
        EXPECT_EQ(S_OK, createRectRegion(region.put(), tester.get(), RegionBounds{}, model_->getReconstructionId()));
        return region;
    }
};

TEST_F(LazyModelSelectionDump, ARegionAndALazyCombinationListTheVerticesTheyHold)
{
    // Covers x = 1 and 2 in part 0 and x = 10 in part 1, giving indices 1, 2 and 0. The half steps
    // keep the edges off the vertices, so the result does not hang on whether a bound is
    // inclusive.
    Holder<ISelectionSet> first = rect(0.5f, 10.5f);
    QJsonValue dumped = modelSelectionJson(first.get(), model_.get());
    EXPECT_EQ(dumped.toObject()["kind"].toString(), "vertices");
    EXPECT_EQ(rowsOf(dumped), (std::vector<std::vector<double>>{{0, 1, 2}, {1, 0}}));

    // Holds only x = 11, index 1 of part 1. United with the first region, part 1 grows from {0} to
    // {0, 1} and part 0 stays as it was.
    Holder<ISelectionSet> second = rect(10.5f, 11.5f);
    Holder<ISelectionSet> both;
    ASSERT_EQ(S_OK, first->unite(second.get(), both.put()));
    EXPECT_EQ(rowsOf(modelSelectionJson(both.get(), model_.get())),
              (std::vector<std::vector<double>>{{0, 1, 2}, {1, 0, 1}}));

    // Without the model to read, a region cannot be listed; rows need none.
    EXPECT_TRUE(modelSelectionJson(first.get(), nullptr).isNull());
    // Nothing is selected in this new set, so each part appears with an empty row even though no
    // model is passed.
    Holder<ISelectionSet> rows;
    ASSERT_EQ(S_OK, createVertexSelectionForModel(rows.put(), model_.get()));
    EXPECT_EQ(rowsOf(modelSelectionJson(rows.get(), nullptr)), (std::vector<std::vector<double>>{{0}, {1}}));
}

} // namespace
} // namespace vm::vmwin
