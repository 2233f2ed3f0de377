/*
 * Runs the mesh selection operations on a stored two-part model and compares the resulting
 * per-vertex or per-triangle byte rows with values worked out by hand. The fixture builds the
 * model in SetUp, and the tests then select by edge length, box, region, combination or explicitly
 * set rows. Tests that use a ModelProcessor must open its scope on the model before building
 * masks, converting selections or running conversion jobs, and they close it at the end. Two stub
 * classes stand in for a spatial selection that tests only points and for rows of a kind the
 * conversion refuses. Expected rows depend on the fixture's exact coordinates and triangle order,
 * so moving one vertex changes results in several tests.
 */
#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/selection/model_selection_regions.h"
#include "applications/mesh/selection/part_selection_mask.h"
#include "applications/mesh/selection/selection_combinations.h"
#include "applications/mesh/selection/selection_jobs.h"
#include "applications/mesh/selection/tests/selection_model_fixture.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A spatial selection that tests points only (no box tests).
class PointsOnlySelection final : public ComObject<PointsOnlySelection, ISpatialSelection> {
public:
    HRESULT init(ISpatialSelection* inner)
    {
        // A null inner selection is stored as it is and then reported as E_INVALIDARG;
        // SelectPoints uses inner_ unchecked, so an object whose init failed must not be used.
        inner_ = Holder<ISpatialSelection>(inner);
        return inner ? S_OK : E_INVALIDARG;
    }
    HRESULT SelectPoints(const double origin[3], std::uint32_t part, const PointLayout& layout, std::uint32_t count,
                         std::uint32_t reserved, const void* points, std::uint8_t* flags) override
    {
        // Origin, part and layout pass through unchanged, so the point verdicts equal those of the
        // wrapped selection and a difference in the masks can only come from the absent box tests.
        return inner_->SelectPoints(origin, part, layout, count, reserved, points, flags);
    }

private:
    Holder<ISpatialSelection> inner_;
};

// Rows of a kind no selection has.
class ThirdKindRows final : public ComObject<ThirdKindRows, ISelectionRows> {
public:
    // The row calls all succeed without touching their buffers, so a job that fails on these rows
    // does so because of kind() and not because a read or write failed.
    HRESULT setRow(std::uint32_t, std::uint32_t, const std::uint8_t*) override { return S_OK; }
    HRESULT getRow(std::uint32_t, std::uint32_t, std::uint8_t*) override { return S_OK; }
    HRESULT getRowFlags(std::uint32_t, std::uint32_t, const std::uint32_t*, std::uint8_t*) override { return S_OK; }
    std::uint32_t kind() override { return 2; }
    HRESULT invertRows() override { return S_OK; }
};

// Part 0: a long triangle followed by a small one sharing its vertex 1;
// part 1: a unit triangle well inside the model's box.
class SelectionOverModelTest : public testing::SelectionModelTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first because makeModel stores the parts through its cache_.
        SelectionModelTest::SetUp();
        testing::SelectionTestPart p0, p1;
        // The part spans x 0 to 11 and y 0 to 10 with z flat at 0. Vertices 0 to 3 each touch one
        // of those x or y limits, while vertex 4 at (10, 1) touches none; the marginal test relies
        // on this.
        p0.positions = {{0, 0, 0, 1}, {10, 0, 0, 1}, {0, 10, 0, 1}, {11, 0, 0, 1}, {10, 1, 0, 1}};
        p0.ids = {0, 1, 2, 3, 4};
        p0.owned = 5;
        p0.triangles = {0, 1, 2, 1, 3, 4};
        p1.positions = {{3, 3, 0, 1}, {4, 3, 0, 1}, {3, 4, 0, 1}};
        // The numbers do not overlap part 0's 0 to 4, and each part owns all its vertices, so the
        // two parts share none and a row in one part never depends on the other.
        p1.ids = {10, 11, 12};
        p1.owned = 3;
        p1.triangles = {0, 1, 2};
        // A failed ASSERT inside makeModel leaves only that function, but it counts as a fatal
        // failure of SetUp, so the test body does not run on a half-built model.
        makeModel({p0, p1});
    }
};

TEST_F(SelectionOverModelTest, EdgeLengthKeepsTheVerticesOfEveryQualifyingTriangle)
{
    Holder<ISelectionSet> longEdges, shortEdges;
    ASSERT_EQ(S_OK, selectByEdgeLength(5, kLongEdges, model_.get(), nullptr, longEdges.put()));
    // Vertex 1 belongs to both triangles. The long one (edges 10, 10 and about 14.1) sets it, and
    // the later small one (longest edge about 1.41) must not clear it.
    EXPECT_EQ((Bytes{1, 1, 1, 0, 0}), row(longEdges.get(), 0));
    EXPECT_EQ((Bytes{0, 0, 0}), row(longEdges.get(), 1));
    ASSERT_EQ(S_OK, selectByEdgeLength(5, kShortEdges, model_.get(), nullptr, shortEdges.put()));
    // The same vertex 1 now comes from the small triangle, although the long triangle before it
    // does not qualify.
    EXPECT_EQ((Bytes{0, 1, 0, 1, 1}), row(shortEdges.get(), 0));
    EXPECT_EQ((Bytes{1, 1, 1}), row(shortEdges.get(), 1));
    // A raw pointer shows that a refused mode leaves the output null, so a caller has nothing to
    // release.
    ISelectionSet* none = nullptr;
    EXPECT_EQ(E_INVALIDARG, selectByEdgeLength(5, 2, model_.get(), nullptr, &none));
    EXPECT_EQ(nullptr, none);
}

// The box's extremes lie on the shrunk box's outside; a part inside it is
// not given a job and keeps an empty row.
TEST_F(SelectionOverModelTest, MarginalVerticesLieOutsideTheShrunkBox)
{
    Holder<ISelectionSet> marginal;
    ASSERT_EQ(S_OK, selectMarginalVertices(model_.get(), nullptr, marginal.put()));
    // Only vertex 4 stays unselected. The box has no depth in z, and that flat axis must not make
    // every vertex marginal.
    EXPECT_EQ((Bytes{1, 1, 1, 1, 0}), row(marginal.get(), 0));
    EXPECT_EQ((Bytes{0, 0, 0}), row(marginal.get(), 1));
}

TEST_F(SelectionOverModelTest, TriangleRowsNeedTwoSelectedVertices)
{
    Holder<IPartLayout> layout;
    ASSERT_EQ(S_OK, createPartLayoutFromModel(layout.put(), model_.get()));
    Holder<ISelectionSet> vertices;
    ASSERT_EQ(S_OK, createVertexSelection(vertices.put(), layout.get()));
    Holder<ISelectionRows> rows;
    ASSERT_EQ(S_OK, vertices.queryTo(rows));
    // Triangle (0, 1, 2) has one selected vertex, 1, and fails; triangle (1, 3, 4) has two, 1 and
    // 3, and passes. Hence the row {0, 1} below.
    const Bytes flags = {0, 1, 0, 1, 0};
    ASSERT_EQ(S_OK, rows->setRow(0, 5, flags.data()));
    // The processor is declared before the scope so that it is destroyed after it, also when a
    // failed ASSERT returns before close().
    ModelProcessor processor;
    ModelProcessorScope scope;
    ASSERT_EQ(S_OK, scope.open(processor, 0, memoryBudget(0.5), model_.get(), nullptr));
    Holder<ISelectionSet> triangles;
    ASSERT_EQ(S_OK, toTriangleSelection(processor, vertices.get(), nullptr, triangles.put()));
    Holder<ISelectionRows> triangleRows;
    ASSERT_EQ(S_OK, triangles.queryTo(triangleRows));
    EXPECT_EQ(kTriangleRows, triangleRows->kind());
    // The buffer starts at 9, a value no row entry takes, so an entry left unwritten would show in
    // the comparison.
    Bytes got(2, 9);
    ASSERT_EQ(S_OK, triangleRows->getRow(0, 2, got.data()));
    EXPECT_EQ((Bytes{0, 1}), got);
    // A triangle selection is handed back as it is.
    Holder<ISelectionSet> again;
    ASSERT_EQ(S_OK, toTriangleSelection(processor, triangles.get(), nullptr, again.put()));
    // Comparing the pointers proves that no copy was made: the result is a second reference to the
    // same object, so a change through one is seen through the other.
    EXPECT_EQ(triangles.get(), again.get());
    scope.close();
}

} // namespace
} // namespace vm

namespace vm {
namespace {

// A box holding part 1's box wholly: part 1 is selected without being
// read, part 0 (which the box crosses) is read and tested per vertex; a
// box far away reads nothing.
TEST_F(SelectionOverModelTest, SpatialMasksReadOnlyThePartsTheBoxCrosses)
{
    ModelProcessor processor;
    ModelProcessorScope scope;
    ASSERT_EQ(S_OK, scope.open(processor, 0, memoryBudget(0.5), model_.get(), nullptr));
    struct Case {
        double min[3], max[3];
        Bytes vertices0, vertices1;
        bool loaded0, loaded1;
        Bytes triangles0, triangles1;
    };
    // In the first box, x 2.5 to 10.5 admits vertices 1 and 4 of part 0 but not 3 at x = 11.
    // Triangle (1, 3, 4) thus has two selected vertices and (0, 1, 2) only one. Part 1, spanning 3
    // to 4 in x and y, lies wholly inside.
    const Case cases[] = {
        {{2.5, -0.5, -1}, {10.5, 5, 1}, {0, 1, 0, 0, 1}, {1, 1, 1}, true, false, {0, 1}, {1}},
        {{50, 50, 50}, {60, 60, 60}, {0, 0, 0, 0, 0}, {0, 0, 0}, false, false, {0, 0}, {0}},
    };
    for (const Case& c : cases) {
        Holder<ISpatialSelection> box;
        ASSERT_EQ(S_OK, createAxisBoxSelection(box.put(), c.min, c.max));
        PartSelectionMask masks[2];
        for (std::uint32_t p = 0; p < 2; ++p)
            ASSERT_EQ(S_OK, initPartSelectionMask(masks[p], p, processor, box.get()));
        EXPECT_EQ(c.vertices0, masks[0].vertices);
        EXPECT_EQ(c.vertices1, masks[1].vertices);
        // The loaded flags are compared before any triangle mask is requested, so they show what
        // the vertex masks alone needed.
        EXPECT_EQ(c.loaded0, masks[0].loaded);
        EXPECT_EQ(c.loaded1, masks[1].loaded);
        const std::uint8_t* triangles = nullptr;
        std::uint32_t count = 0;
        ASSERT_EQ(S_OK, getTriangleMask(masks[0], &triangles, &count));
        // The bytes are copied out before the next call points the same two variables at the other
        // part's mask.
        EXPECT_EQ(c.triangles0, Bytes(triangles, triangles + count));
        ASSERT_EQ(S_OK, getTriangleMask(masks[1], &triangles, &count));
        EXPECT_EQ(c.triangles1, Bytes(triangles, triangles + count));
        // Part 1 is selected wholly or not at all in both cases, so its triangle mask too must
        // come without reading the mesh.
        EXPECT_FALSE(masks[1].loaded);
    }
    PartSelectionMask mask;
    Holder<IPartLayout> layout;
    ASSERT_EQ(S_OK, createPartLayoutFromModel(layout.put(), model_.get()));
    // A part layout is a valid object but no selection, and it is refused with the same code as a
    // null one.
    EXPECT_EQ(E_INVALIDARG, initPartSelectionMask(mask, 0, processor, layout.get()));
    EXPECT_EQ(E_INVALIDARG, initPartSelectionMask(mask, 0, processor, nullptr));
    // The conversion takes a spatial selection too.
    const double lo[3] = {2.5, -0.5, -1}, hi[3] = {10.5, 5, 1};
    Holder<ISpatialSelection> box;
    ASSERT_EQ(S_OK, createAxisBoxSelection(box.put(), lo, hi));
    Holder<ISelectionSet> triangles;
    ASSERT_EQ(S_OK, createTriangleSelectionForProcessor(triangles.put(), processor));
    ASSERT_EQ(S_OK, convertSelection(processor, box.get(), nullptr, triangles.get()));
    // One triangle from each part: (1, 3, 4) in part 0 and the single triangle of part 1.
    EXPECT_EQ(2u, selectedTotalOf(triangles.get()));
    // And into vertex rows; rows are handed back as they are.
    Holder<ISelectionRows> vertexRows, same;
    ASSERT_EQ(S_OK, toVertexSelectionRows(processor, box.get(), nullptr, vertexRows.put()));
    EXPECT_EQ(kVertexRows, vertexRows->kind());
    Bytes got(3, 9);
    ASSERT_EQ(S_OK, vertexRows->getRow(1, 3, got.data()));
    EXPECT_EQ((Bytes{1, 1, 1}), got);
    ASSERT_EQ(S_OK, toVertexSelectionRows(processor, vertexRows.get(), nullptr, same.put()));
    EXPECT_EQ(vertexRows.get(), same.get());
    ISelectionRows* none = nullptr;
    // The layout offers neither rows nor a spatial test. This conversion answers E_UNEXPECTED,
    // where initPartSelectionMask gave E_INVALIDARG for the same object.
    EXPECT_EQ(E_UNEXPECTED, toVertexSelectionRows(processor, layout.get(), nullptr, &none));
    EXPECT_EQ(nullptr, none);
    // Triangle rows are not handed back as vertex rows.
    EXPECT_EQ(E_UNEXPECTED, toVertexSelectionRows(processor, triangles.get(), nullptr, &none));
    EXPECT_EQ(nullptr, none);
    scope.close();
}

// A lazy combination of vertex rows and a box region is realised part by
// part: the rows are read at each part's own index and the region tests the
// part's points about the part's origin.
TEST_F(SelectionOverModelTest, ACombinationOfRowsAndARegionBecomesRows)
{
    ModelProcessor processor;
    ModelProcessorScope scope;
    ASSERT_EQ(S_OK, scope.open(processor, 0, memoryBudget(0.5), model_.get(), nullptr));
    Holder<ISelectionSet> picked;
    ASSERT_EQ(S_OK, createVertexSelectionForModel(picked.put(), model_.get()));
    Holder<ISelectionRows> pickedRows;
    ASSERT_EQ(S_OK, picked.queryTo(pickedRows));
    const Bytes row0{1, 1, 0, 0, 0}, row1{0, 0, 1};
    ASSERT_EQ(S_OK, pickedRows->setRow(0, 5, row0.data()));
    ASSERT_EQ(S_OK, pickedRows->setRow(1, 3, row1.data()));
    // x in [9, 12], y in [-0.5, 1.5]: part 0's vertices 1, 3 and 4.
    const float matrix[16] = {1.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10.5f, 0.5f, 0, 1};
    Holder<ISelectionSet> region;
    // The region takes the scope of the picked rows, so both operands of each combination carry
    // the same one.
    ASSERT_EQ(S_OK, createModelBoxRegion(region.put(), matrix, RegionBounds{}, picked->scope()));
    struct Case {
        SelectionCombination combine;
        Bytes part0, part1;
    };
    // For part 0 the operands are {1, 1, 0, 0, 0} and {0, 1, 0, 1, 1}. Vertex 0 is only picked, 1
    // is in both, and 3 and 4 are only in the region, so each operator gives a different row. The
    // order matters for and-not: it keeps picked vertices outside the region.
    const Case cases[] = {
        {&combineSelectionsOr, {1, 1, 0, 1, 1}, {0, 0, 1}},
        {&combineSelectionsAndNot, {1, 0, 0, 0, 0}, {0, 0, 1}},
        {&combineSelectionsAnd, {0, 1, 0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        Holder<ISelectionSet> combined;
        ASSERT_EQ(S_OK, c.combine(picked.get(), region.get(), combined.put()));
        Holder<ISelectionRows> rows;
        ASSERT_EQ(S_OK, toVertexSelectionRows(processor, combined.get(), nullptr, rows.put()));
        Bytes got0(5, 9), got1(3, 9);
        ASSERT_EQ(S_OK, rows->getRow(0, 5, got0.data()));
        ASSERT_EQ(S_OK, rows->getRow(1, 3, got1.data()));
        EXPECT_EQ(c.part0, got0);
        EXPECT_EQ(c.part1, got1);
    }
    scope.close();
}

// The job factories check their arguments; the conversion job takes over
// the output reference on every path and refuses rows of a third kind.
TEST_F(SelectionOverModelTest, JobFactoriesCheckTheirArgumentsAndConversionRefusesAThirdKind)
{
    Holder<ISelectionSet> selection;
    ASSERT_EQ(S_OK, createVertexSelectionForModel(selection.put(), model_.get()));
    Holder<ISelectionRows> rows;
    ASSERT_EQ(S_OK, selection.queryTo(rows));
    IPoolTask* job = nullptr;
    BoxSelectionParameters box;
    EdgeLengthParameters edges;
    EXPECT_EQ(E_INVALIDARG, createBoxSelectionJob(&job, 0, nullptr));
    // Default parameters name no output and no model, so they are refused like a null pointer.
    EXPECT_EQ(E_INVALIDARG, createBoxSelectionJob(&job, 0, &box));
    EXPECT_EQ(E_INVALIDARG, createEdgeLengthSelectionJob(&job, 0, nullptr));
    EXPECT_EQ(E_INVALIDARG, createEdgeLengthSelectionJob(&job, 0, &edges));
    edges.output = rows.get();
    edges.model = model_.get();
    edges.threshold = 5;
    // The parameters are complete by now, which leaves the null output pointer as the only cause
    // of the error.
    EXPECT_EQ(E_POINTER, createEdgeLengthSelectionJob(nullptr, 0, &edges));
    Holder<IPoolTask> made;
    ASSERT_EQ(S_OK, createEdgeLengthSelectionJob(made.put(), 0, &edges));
    // The job is invoked directly, without a pool, and writes into the rows behind `selection`.
    // The mode was left at its default, and the expected row is the long-edge one.
    ASSERT_EQ(S_OK, made->Invoke(0, nullptr));
    EXPECT_EQ((Bytes{1, 1, 1, 0, 0}), row(selection.get(), 0));

    ModelProcessor processor;
    ModelProcessorScope scope;
    ASSERT_EQ(S_OK, scope.open(processor, 0, memoryBudget(0.5), model_.get(), nullptr));
    ISelectionRows* output = nullptr;
    // copyTo gives `output` a reference of its own, which the factory must take. It comes back
    // null even from a refused call, so the caller must not release it afterwards.
    rows.copyTo(&output);
    EXPECT_EQ(E_INVALIDARG, createSelectionConversionJob(&job, 0, nullptr, selection.get(), &output));
    EXPECT_EQ(nullptr, output);
    EXPECT_EQ(E_INVALIDARG, createSelectionConversionJob(&job, 0, &processor, nullptr, &output));
    EXPECT_EQ(nullptr, job);
    Holder<ISelectionRows> third;
    ASSERT_EQ(S_OK, (createObject<ISelectionRows, ThirdKindRows>(third.put())));
    third.copyTo(&output);
    // Creation succeeds although the kind is unusable; the refusal comes only from Invoke, so
    // callers must check the job's result as well.
    ASSERT_EQ(S_OK, createSelectionConversionJob(made.put(), 0, &processor, selection.get(), &output));
    EXPECT_EQ(nullptr, output);
    EXPECT_EQ(E_NOTIMPL, made->Invoke(0, nullptr));
    scope.close();
}

// Vertices of selected triangles carry 1, of unselected ones 2, and the
// vertices on the border between them 3.
TEST_F(SelectionOverModelTest, TriangleRowsGiveBorderFlagsPerVertex)
{
    Holder<IPartLayout> layout;
    ASSERT_EQ(S_OK, createPartLayoutFromModel(layout.put(), model_.get()));
    Holder<ISelectionSet> triangles;
    ASSERT_EQ(S_OK, createTriangleSelection(triangles.put(), layout.get()));
    Holder<ISelectionRows> rows;
    ASSERT_EQ(S_OK, triangles.queryTo(rows));
    // Triangle (0, 1, 2) gives its vertices 1 and the unselected (1, 3, 4) gives 2. Vertex 1 lies
    // in both and gets 1 | 2 = 3.
    const Bytes first{1, 0};
    ASSERT_EQ(S_OK, rows->setRow(0, 2, first.data()));
    Holder<ITriangleSelectionParts> parts;
    ASSERT_EQ(S_OK, triangles.queryTo(parts));
    Holder<IModelObject> object;
    ASSERT_EQ(S_OK, model_->getModel(0, object.put()));
    Holder<IPartMesh> mesh;
    ASSERT_EQ(S_OK, object->loadMesh(mesh.put()));
    Bytes flags;
    ASSERT_EQ(S_OK, triangleSelectionVertexFlags(0, mesh.get(), parts.get(), flags));
    EXPECT_EQ((Bytes{1, 3, 1, 2, 2}), flags);
    // Part 1's row is too short for part 0's mesh.
    EXPECT_EQ(E_INVALIDARG, triangleSelectionVertexFlags(1, mesh.get(), parts.get(), flags));
    // A null mesh is refused with an error code before anything is read from it.
    EXPECT_EQ(E_INVALIDARG, triangleSelectionVertexFlags(0, nullptr, parts.get(), flags));
}

// Without the box tests every part is read and tested vertex by vertex,
// with the same masks as with them.
TEST_F(SelectionOverModelTest, ASpatialSelectionWithoutBoxTestsReadsEveryPart)
{
    ModelProcessor processor;
    ModelProcessorScope scope;
    ASSERT_EQ(S_OK, scope.open(processor, 0, memoryBudget(0.5), model_.get(), nullptr));
    const double lo[3] = {2.5, -0.5, -1}, hi[3] = {10.5, 5, 1};
    Holder<ISpatialSelection> box, points;
    ASSERT_EQ(S_OK, createAxisBoxSelection(box.put(), lo, hi));
    ASSERT_EQ(S_OK, (createObject<ISpatialSelection, PointsOnlySelection>(points.put(), box.get())));
    // These are the masks the same box gives with its box tests, so leaving the tests out changes
    // how much is read but not what is selected.
    const Bytes expected[2] = {{0, 1, 0, 0, 1}, {1, 1, 1}};
    for (std::uint32_t p = 0; p < 2; ++p) {
        PartSelectionMask mask;
        ASSERT_EQ(S_OK, initPartSelectionMask(mask, p, processor, points.get()));
        EXPECT_TRUE(mask.loaded) << p;
        EXPECT_EQ(expected[p], mask.vertices) << p;
        // The counts of the tested vertices decide the two flags then.
        EXPECT_EQ(p == 1, mask.allSelected) << p;
        EXPECT_FALSE(mask.noneSelected) << p;
        // Without box tests nothing can be decided from the part's box, so testPartBox sets both
        // flags to false, even for part 1, where allSelected was true just before.
        testPartBox(mask, points.get(), *partRecord(processor, p));
        EXPECT_FALSE(mask.allSelected || mask.noneSelected) << p;
        // The real box selection decides from the part record alone: part 1's box lies inside it,
        // while part 0's crosses it.
        testPartBox(mask, box.get(), *partRecord(processor, p));
        EXPECT_EQ(p == 1, mask.allSelected) << p;
    }
    scope.close();
}

} // namespace
} // namespace vm
