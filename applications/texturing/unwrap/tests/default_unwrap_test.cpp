/*
 * Tests the chart unwrap from its parameters down to the UVs stored per part, plus the helpers
 * that scale charts and derive the options. The fixture builds a small wavy terrain cut into
 * parts. The tests unwrap it in fixed mode, or in adaptive mode with a texel size field handed in
 * directly or built from a component and a camera set, then read the texture maps back from the
 * model. StoredScene supplies that component and its cameras under a chosen similarity. The model
 * is shared state within a test, so makeTerrain has to run before anything else touches it, and a
 * later successful run works on parts that are already textured.
 */
#include "applications/document/component/component.h"
#include "applications/document/component/input_record_table.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/part_texture_map.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/mvs/surface/testing/fixed_camera_table.h"
#include "applications/texturing/unwrap/default_unwrap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vm {
namespace {

// Stands in for a progress receiver and cancels by count, not by time, so an abort lands on the
// same query in each run. The remaining callbacks accept their input and do nothing.
class CancelAfter final : public ComObject<CancelAfter, IProgressReportCallback> {
public:
    // Takes the argument that createObject is given after the output pointer. A value of 1 cancels
    // at the first query, and 5 lets four queries through.
    HRESULT init(int from)
    {
        from_ = from;
        return S_OK;
    }
    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    // The count grows before the comparison and is not reset, so once the answer is true it stays
    // true, however often the caller asks again.
    bool IsCancelled() override { return ++queries_ >= from_; }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    // Offers no child sink, so the queries made here are counted in one object.
    HRESULT CreateChildSink(IProgressReportCallback**) override { return E_NOTIMPL; }

private:
    int from_ = 1;
    int queries_ = 0;
};

// Holds the model under test. model_ is null until makeTerrain fills it; the cache it is created
// from belongs to the base fixture.
class DefaultUnwrapTest : public testing::ModelStoreTest {
protected:
    // A wavy terrain of n x n squares over [0, 1]^2, cut into `parts`
    // slices along x (each slice with its own vertices).
    void makeTerrain(int n, int parts)
    {
        ASSERT_EQ(createReconstructionForImport(cache_.get(), model_.put()), S_OK);
        IModelData* data = queryModelData(model_.get());
        ASSERT_TRUE(data);
        const double origin[3] = {0, 0, 0};
        for (int p = 0; p < parts; ++p) {
            // Integer bounds split the columns without gaps even when n is not a multiple of
            // parts: n = 20 in 3 parts gives 0..6, 6..13 and 13..20. Neighbours repeat the border
            // column, hence the + 1 in the vertex column count.
            const int c0 = n * p / parts, c1 = n * (p + 1) / parts;
            const int columns = c1 - c0 + 1;
            const auto v = std::uint32_t(columns * (n + 1));
            // Two triangles per square: n = 30 in 3 parts gives 2 * 10 * 30 = 600 for each part,
            // the number the first test expects.
            const auto t = std::uint32_t(2 * (c1 - c0) * n);
            Holder<IPartMesh> mesh;
            ASSERT_EQ(allocatePartMesh(mesh.put(), origin, makeVertexLayout(v, v, 0), makeTriangleLayout(t, t), 0, 0),
                      S_OK);
            Float4* positions = nullptr;
            VertexRecord* records = nullptr;
            VertexLayout vl{};
            MeshTriangle* triangles = nullptr;
            TriangleLayout tl{};
            ASSERT_EQ(mesh->getVertexArrays(&positions, &records, &vl), S_OK);
            ASSERT_EQ(mesh->getTriangleArray(&triangles, &tl), S_OK);
            for (int i = 0; i < columns; ++i)
                for (int j = 0; j <= n; ++j) {
                    // x counts from the start of the whole terrain, not of the slice, so the
                    // repeated border vertices of two parts get equal positions and heights.
                    const float x = float(c0 + i) / n, y = float(j) / n;
                    positions[i * (n + 1) + j] = {x, y, 0.05f * std::sin(9.0f * x) * std::cos(7.0f * y), 1.0f};
                    records[i * (n + 1) + j] = {1, std::uint32_t(i * (n + 1) + j), 0};
                }
            std::uint32_t k = 0;
            for (int i = 0; i + 1 < columns; ++i)
                for (int j = 0; j < n; ++j) {
                    // Vertices run along y first, so a + 1 is the next one in y and b = a + n + 1
                    // the next one in x. Both triangles share the diagonal from a to b + 1 and
                    // wind counterclockwise seen from +z, the side the cameras look from.
                    const std::uint32_t a = i * (n + 1) + j, b = a + n + 1;
                    triangles[k++] = {{a, b, b + 1}};
                    triangles[k++] = {{a, b + 1, a + 1}};
                }
            // The bounds come from the finished positions, so this has to follow the vertex loop.
            // The same box then goes to the model object and to the stored mesh.
            PartBox bounds{};
            ASSERT_EQ(data->computeRotatedBounds(mesh.get(), &bounds), S_OK);
            Holder<IModelObject> object;
            ASSERT_EQ(createModelObject(p, bounds, origin, cache_.get(), object.put()), S_OK);
            ASSERT_EQ(queryModelPart(object.get())->storeMesh(bounds, mesh.get()), S_OK);
            ASSERT_EQ(data->addModel(object.get()), S_OK);
        }
        ASSERT_EQ(data->recountModels(), S_OK);
    }

    // Counts the parts that have a texture map. It uses EXPECT because gtest's ASSERT macros need
    // a function returning void.
    int texturedParts()
    {
        int n = 0;
        for (std::uint32_t i = 0; i < model_->getModelCount(); ++i) {
            Holder<IModelObject> part;
            EXPECT_EQ(model_->getModel(i, part.put()), S_OK);
            n += part->hasTextureMap();
        }
        return n;
    }

    // Parameters for one texel size across all charts. The huge edge length amounts to no limit,
    // and the adaptive minimum and maximum can stay 0 because this mode does not need them.
    UnwrapParameters fixed(std::uint32_t side, std::int32_t gutter, float texel)
    {
        return {1e30f, side, gutter, 0.0f, 0.0f, texel, false};
    }

    Holder<IReconstruction> model_;
};

TEST_F(DefaultUnwrapTest, EveryTriangleGetsCoordinatesOnThePagesOfItsPart)
{
    makeTerrain(30, 3);
    UnwrapResult result{};
    double seconds = -1;
    ASSERT_EQ(unwrapChartsFromParameters(fixed(256, 2, 0.004f), model_.get(), nullptr, nullptr, &result, &seconds),
              S_OK);
    // seconds starts at -1, so this also proves that the call wrote it. The next check wants the
    // very same number in the model's calculation record.
    EXPECT_GE(seconds, 0.0);
    EXPECT_EQ(model_->getCalculationRecord()->durations[9], seconds);
    EXPECT_GT(result.meanCoveredFill, 0.0f);
    EXPECT_LE(result.meanCoveredFill, result.meanOccupiedFill);
    std::uint32_t lastPage = 0;
    // The parts must be visited in index order, because lastPage carries the end of one part into
    // the check of the next. The first part has to start on page 0.
    for (std::uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Holder<IModelObject> part;
        ASSERT_EQ(model_->getModel(i, part.put()), S_OK);
        Holder<IPartTextureMap> map;
        ASSERT_EQ(part->loadTextureMap(map.put()), S_OK);
        ASSERT_TRUE(map);
        const TextureMapLayout layout = map->getLayout();
        EXPECT_EQ(layout.pageSize, 256u);
        // A part starts on the page the previous part left open.
        EXPECT_EQ(layout.firstPage, lastPage);
        // Must stop the test: with a count of 0 on page 0, the unsigned subtraction below would
        // wrap around.
        ASSERT_GE(layout.pageCount, 1u);
        lastPage = layout.firstPage + layout.pageCount - 1;
        std::uint32_t uvCount = 0, triangleCount = 0;
        TextureUv* uvs = nullptr;
        TextureTriangle* records = nullptr;
        ASSERT_EQ(map->getUvs(&uvCount, &uvs), S_OK);
        ASSERT_EQ(map->getTriangleRecords(&triangleCount, &records), S_OK);
        EXPECT_EQ(triangleCount, 600u);
        for (std::uint32_t k = 0; k < uvCount; ++k) {
            // The upper bound is exclusive since a coordinate of 1 already lies past the last cell
            // of the page. A NaN fails both comparisons and is caught too.
            EXPECT_TRUE(uvs[k].u >= 0.0f && uvs[k].u < 1.0f) << uvs[k].u;
            EXPECT_TRUE(uvs[k].v >= 0.0f && uvs[k].v < 1.0f) << uvs[k].v;
        }
        for (std::uint32_t k = 0; k < triangleCount; ++k) {
            EXPECT_GE(records[k].page, layout.firstPage);
            EXPECT_LE(records[k].page, lastPage);
            // UV indices are local to the part, so they are checked against this map's own count.
            for (std::uint32_t uv : records[k].uv)
                EXPECT_LT(uv, uvCount);
        }
    }
    // At 0.004 per texel the flat unit square alone takes 250 x 250 = 62,500 of a page's 65,536
    // cells, which leaves too little for the slopes, the gutters and the gaps between charts.
    EXPECT_GT(lastPage, 0u); // the texel size needs more than one page
}

TEST_F(DefaultUnwrapTest, BadOptionsAndCancellationLeaveTheModelUntextured)
{
    makeTerrain(8, 2);
    UnwrapResult result{};
    struct Case {
        UnwrapParameters parameters;
        HRESULT expected;
    };
    const Case cases[] = {
        {fixed(7, 2, 0.01f), E_INVALIDARG}, // a side below one cell
        {fixed(256, 2, 0.0f), E_INVALIDARG},
        {{1e30f, 256, 2, 0.05f, 0.004f, 0.01f, true}, E_INVALIDARG}, // minimum above maximum
        {{0.0f, 256, 2, 0.0f, 0.0f, 0.01f, false}, E_INVALIDARG}, // no edge length
        {{1e30f, 256, 2, 0.004f, 0.05f, 0.01f, true}, E_INVALIDARG}, // adaptive without a field
    };
    // The cases share one model, so the count is checked after each call; a map left behind by one
    // case would otherwise show up under another.
    for (const Case& k : cases) {
        EXPECT_EQ(unwrapChartsFromParameters(k.parameters, model_.get(), nullptr, nullptr, &result), k.expected);
        EXPECT_EQ(texturedParts(), 0);
    }
    EXPECT_EQ(unwrapChartsFromParameters(fixed(256, 2, 0.01f), nullptr, nullptr, nullptr, &result), E_INVALIDARG);
    EXPECT_EQ(unwrapChartsFromParameters(fixed(256, 2, 0.01f), model_.get(), nullptr, nullptr, nullptr), E_INVALIDARG);

    // The three values stop the run at different depths. Expecting E_ABORT for 5 also requires
    // that an unwrap of this small terrain asks at least five times.
    for (int from : {1, 2, 5}) {
        Holder<IProgressReportCallback> sink;
        ASSERT_EQ((createObject<IProgressReportCallback, CancelAfter>(sink.put(), from)), S_OK);
        EXPECT_EQ(unwrapChartsFromParameters(fixed(256, 2, 0.01f), model_.get(), nullptr, sink.get(), &result),
                  E_ABORT);
        EXPECT_EQ(texturedParts(), 0);
    }
    // The same model must still unwrap after the three aborted runs, so they may leave nothing
    // behind that blocks a later one.
    EXPECT_EQ(unwrapChartsFromParameters(fixed(256, 2, 0.01f), model_.get(), nullptr, nullptr, &result), S_OK);
    EXPECT_EQ(texturedParts(), 2);
}

TEST_F(DefaultUnwrapTest, AdaptiveChartsTakeTheFinestCameraOverTheirVertices)
{
    makeTerrain(20, 2);
    // Two cameras looking down from z = 2 and z = 3 (f = 100) over every
    // point: the field is (2 - z) / 100, about 0.02.
    std::vector<CameraProjection> cameras = {{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, -1, 3}, 0.01},
                                             {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, -1, 2}, 0.01}};
    // Both cameras see each point. At z = 0 their depths are 3 and 2, which times 0.01 gives 0.03
    // and 0.02; the finer 0.02 should win. The records below point at this array, so it has to
    // outlive the field's creation.
    const std::uint32_t both[2] = {0, 1};
    std::vector<FieldPointRecord> points;
    // Points sit at the centres of a 20 x 20 grid: i = 21 gives column 1 and row 1, so (0.075,
    // 0.075).
    for (int i = 0; i < 400; ++i)
        points.push_back({{(i % 20 + 0.5) / 20, (i / 20 + 0.5) / 20, 0.0, 1.0}, 0, 2, both, 4});
    // The box reaches 0.1 up and down, which encloses the terrain's waves of at most 0.05, and the
    // transform is the identity. The input only borrows the vectors' storage, so both must be
    // complete before this point.
    TexelFieldInput input{{0, 0, -0.1f, 1, 1, 0.1f},
                          {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1},
                          points.size(),
                          points.data(),
                          2,
                          cameras.data()};
    Holder<ITexelSizeField> field;
    ASSERT_EQ(createTexelSizeField(field.put(), &input, 0.05f), S_OK);
    // The expected size of about 0.02 lies well inside 0.004 to 0.05, so clamping cannot decide
    // the outcome.
    const UnwrapParameters adaptive{1e30f, 256, 2, 0.004f, 0.05f, 0.01f, true};
    UnwrapResult result{};
    ASSERT_EQ(unwrapChartsFromParameters(adaptive, model_.get(), field.get(), nullptr, &result), S_OK);
    EXPECT_EQ(texturedParts(), 2);
    // Texels about twice as large as a fixed run at 0.01 cover fewer cells.
    UnwrapResult fixedResult{};
    // Doubling the texel edge quarters the cells: roughly 2,500 for the flat square in the
    // adaptive run against 10,000 here.
    ASSERT_EQ(unwrapChartsFromParameters(fixed(256, 2, 0.01f), model_.get(), nullptr, nullptr, &fixedResult), S_OK);
    EXPECT_LT(result.meanCoveredFill, fixedResult.meanCoveredFill);
}

// A rotation by `angle` about z, then scale and translation.
SimilarityTransform turnedSimilarity(double angle, double scale, Vector3 translation)
{
    // Starting from the identity leaves the z row and column as they are, so only the upper 2 x 2
    // block has to be set.
    SimilarityTransform s = SimilarityTransform::identity();
    s.rotation(0, 0) = std::cos(angle), s.rotation(0, 1) = -std::sin(angle);
    s.rotation(1, 0) = std::sin(angle), s.rotation(1, 1) = std::cos(angle);
    s.translation = translation;
    s.scale = scale;
    return s;
}

// Rotates, then scales, then translates, so the translation is not scaled. With scale 2, no
// rotation and translation (5, 1, -3), the point (0.5, 0.5, 0) goes to (6, 2, -3).
Vector3 applySimilarity(const SimilarityTransform& s, const Vector3& p)
{
    const double q[3] = {p.x, p.y, p.z};
    double r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = s.scale * (s.rotation(i, 0) * q[0] + s.rotation(i, 1) * q[1] + s.rotation(i, 2) * q[2]) +
               (&s.translation.x)[i];
    return {r[0], r[1], r[2]};
}

// The terrain's component and cameras as alignment would hold them after a
// similarity `stored` was applied to the component: 400 tie points on the
// terrain seen by two cameras looking down from z = 2 and z = 3 (f = 100),
// everything mapped by `stored`.
struct StoredScene {
    Holder<IComponent> component;
    Holder<ICameraImageSource> cameras;

    // Fills both holders. A pointCount of 0 gives a component without points while the two cameras
    // are still made, which the input checks below rely on.
    void make(const SimilarityTransform& stored, std::uint32_t pointCount = 400)
    {
        Holder<IInputRecordTable> table;
        ASSERT_EQ(createInputRecordTable(table.put()), S_OK);
        ASSERT_EQ(createComponent(GUID{}, 0x102, 2, pointCount, 0, 2 * pointCount, table.get(), component.put()), S_OK);
        TrackPoint* points = nullptr;
        PointObservation* observations = nullptr;
        std::int32_t n = 0;
        ASSERT_EQ(component->getPoints(&points, &n), S_OK);
        ASSERT_EQ(component->getObservations(&observations, &n), S_OK);
        for (std::uint32_t i = 0; i < pointCount; ++i) {
            const Vector3 p = applySimilarity(stored, {(i % 20 + 0.5) / 20, (i / 20 + 0.5) / 20, 0.0});
            points[i] = TrackPoint{};
            // The weight is 2 and the coordinates are doubled to match, so a reader that skipped
            // the division by the weight would see the point twice as far out and the sizes would
            // come out wrong.
            points[i].position[0] = 2 * p.x, points[i].position[1] = 2 * p.y, points[i].position[2] = 2 * p.z;
            points[i].position[3] = 2; // homogeneous
            points[i].observationCount = 2;
            // Point i owns slots 2i and 2i + 1 of the component's observation array, one for each
            // camera; the array was sized as 2 * pointCount for this.
            points[i].observations = observations + 2 * i;
            observations[2 * i] = {0, 0, 0.0f, 0.0f};
            observations[2 * i + 1] = {1, 0, 0.0f, 0.0f};
        }
        // Must be the same similarity that moved the points above, because
        // componentToModelSimilarity undoes what is recorded here.
        component->setSimilarity(stored);
        testing::FixedCamera fixedCameras[2];
        for (int k = 0; k < 2; ++k) {
            testing::FixedCamera& c = fixedCameras[k];
            // With f = 100 and the principal point in the middle of 200 pixels, a camera at height
            // 2 sees 2 units to each side, so the whole unit terrain is in view. The empty
            // rotation and centre are filled in below.
            c = {{100, 0, 100, 0, 100, 100, 0, 0, 1}, {}, {}, 200, 200, 1.0f};
            const Vector3 centre = applySimilarity(stored, {0.5, 0.5, k == 0 ? 3.0 : 2.0});
            c.C[0] = centre.x, c.C[1] = centre.y, c.C[2] = centre.z;
            // Axes x, -y, -z of the model, turned with the component.
            const double axes[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
            // Row r becomes the stored rotation applied to axis r. The scale is left out so that
            // the rows keep unit length; it acts on the centre only.
            for (int r = 0; r < 3; ++r)
                for (int col = 0; col < 3; ++col)
                    c.R[3 * r + col] = axes[3 * r] * stored.rotation(col, 0) +
                                       axes[3 * r + 1] * stored.rotation(col, 1) +
                                       axes[3 * r + 2] * stored.rotation(col, 2);
        }
        ASSERT_EQ(testing::createFixedCameraTable(cameras.put(), fixedCameras, 2), S_OK);
    }
};

// Copies the UVs out, so they stay usable after the map is released and after another run replaces
// it. A missing map yields an empty vector, which callers must check for.
std::vector<TextureUv> partUvs(IReconstruction* model, std::uint32_t index)
{
    Holder<IModelObject> part;
    EXPECT_EQ(model->getModel(index, part.put()), S_OK);
    Holder<IPartTextureMap> map;
    EXPECT_EQ(part->loadTextureMap(map.put()), S_OK);
    std::uint32_t count = 0;
    TextureUv* uvs = nullptr;
    if (!map || FAILED(map->getUvs(&count, &uvs)))
        return {};
    return std::vector<TextureUv>(uvs, uvs + count);
}

TEST_F(DefaultUnwrapTest, ComponentToModelSimilarityUndoesTheComponentsAndAppliesThePose)
{
    makeTerrain(2, 1);
    const SimilarityTransform pose = turnedSimilarity(0.3, 1.5, {1, 2, 3});
    // Copies the transform into the model header as raw bytes, so the header field must have the
    // same layout as SimilarityTransform.
    std::memcpy(queryModelData(model_.get())->getHeaderForWrite()->transform, &pose, sizeof pose);
    const SimilarityTransform stored = turnedSimilarity(-1.1, 0.25, {-4, 0.5, 7});
    StoredScene scene;
    scene.make(stored, 1);
    SimilarityTransform toModel{};
    ASSERT_EQ(componentToModelSimilarity(model_.get(), scene.component.get(), &toModel), S_OK);
    // A point placed by the component's similarity lands where the pose puts it.
    const Vector3 raw{0.3, -0.8, 2.0};
    // Both routes start from the same raw point. The wanted transform is the pose after the
    // inverse of the stored similarity, so its scale should be 1.5 / 0.25 = 6.
    const Vector3 q = applySimilarity(toModel, applySimilarity(stored, raw)), expected = applySimilarity(pose, raw);
    EXPECT_NEAR(q.x, expected.x, 1e-12);
    EXPECT_NEAR(q.y, expected.y, 1e-12);
    EXPECT_NEAR(q.z, expected.z, 1e-12);
    EXPECT_EQ(componentToModelSimilarity(model_.get(), nullptr, &toModel), E_INVALIDARG);
    SimilarityTransform flat = pose;
    // A pose of scale 0 would collapse the model to a point, and it is refused although the
    // component's own similarity can still be inverted.
    flat.scale = 0;
    std::memcpy(queryModelData(model_.get())->getHeaderForWrite()->transform, &flat, sizeof flat);
    EXPECT_EQ(componentToModelSimilarity(model_.get(), scene.component.get(), &toModel), E_INVALIDARG);
}

TEST_F(DefaultUnwrapTest, AdaptiveFieldOverTheComponentAgreesInEveryComponentPlacement)
{
    makeTerrain(20, 2);
    const UnwrapParameters adaptive{1e30f, 256, 2, 0.004f, 0.05f, 0.01f, true};
    // The same scene with the component as aligned and after a similarity:
    // its points and cameras both come back into the model's frame, so the
    // charts get the same sizes.
    std::vector<std::vector<TextureUv>> runs[2];
    UnwrapResult results[2]{};
    const SimilarityTransform placements[2] = {SimilarityTransform::identity(), turnedSimilarity(1.2, 2.0, {5, 1, -3})};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        StoredScene scene;
        scene.make(placements[k]);
        // Must be computed anew for each placement, since it depends on the similarity stored in
        // that scene's component. The camera set gets the same transform, which brings points and
        // cameras into one frame.
        SimilarityTransform toModel{};
        ASSERT_EQ(componentToModelSimilarity(model_.get(), scene.component.get(), &toModel), S_OK);
        Holder<IModelCameraSet> cameras;
        ASSERT_EQ(createModelCameraSet(cameras.put(), scene.cameras.get(), &toModel), S_OK);
        ASSERT_EQ(unwrapChartsFromParameters(adaptive, scene.component.get(), cameras.get(), model_.get(), nullptr,
                                             &results[k]),
                  S_OK);
        // The UVs have to be taken now, as the next pass of the outer loop textures the same model
        // again.
        for (std::uint32_t i = 0; i < 2; ++i)
            runs[k].push_back(partUvs(model_.get(), i));
    }
    // The fills must match exactly, whereas the UVs below may differ by the rounding of the
    // similarity. Their tolerance of 1e-5 is about 0.0026 cells on a page of 256.
    EXPECT_EQ(results[0].meanCoveredFill, results[1].meanCoveredFill);
    for (std::uint32_t i = 0; i < 2; ++i) {
        // Equal sizes keep the loop inside both vectors, and the check for emptiness stops two
        // failed reads from passing as agreement.
        ASSERT_EQ(runs[0][i].size(), runs[1][i].size());
        ASSERT_FALSE(runs[0][i].empty());
        for (std::size_t j = 0; j < runs[0][i].size(); ++j) {
            EXPECT_NEAR(runs[0][i][j].u, runs[1][i][j].u, 1e-5) << j;
            EXPECT_NEAR(runs[0][i][j].v, runs[1][i][j].v, 1e-5) << j;
        }
    }
    // The nearer camera's depth / f is about 0.02: the charts lie between
    // fixed runs with coarser and finer texels.
    StoredScene none;
    none.make(SimilarityTransform::identity());
    Holder<IModelCameraSet> empty;
    ASSERT_EQ(createModelCameraSet(empty.put(), nullptr, nullptr), S_OK);
    UnwrapResult coarse{}, fine{};
    ASSERT_EQ(unwrapChartsFromParameters(fixed(256, 2, 0.03f), none.component.get(), empty.get(), model_.get(), nullptr,
                                         &coarse),
              S_OK);
    ASSERT_EQ(unwrapChartsFromParameters(fixed(256, 2, 0.013f), none.component.get(), empty.get(), model_.get(),
                                         nullptr, &fine),
              S_OK);
    // For the flat square the cell counts are about 1,111 at 0.03, 2,500 at 0.02 and 5,917 at
    // 0.013, so the adaptive result should fall between the two with a clear margin.
    EXPECT_LT(coarse.meanCoveredFill, results[0].meanCoveredFill);
    EXPECT_LT(results[0].meanCoveredFill, fine.meanCoveredFill);
}

TEST_F(DefaultUnwrapTest, TheComponentDriverChecksItsInputsBeforeTheField)
{
    makeTerrain(8, 2);
    StoredScene scene;
    scene.make(SimilarityTransform::identity());
    StoredScene bare;
    bare.make(SimilarityTransform::identity(), 0);
    Holder<IModelCameraSet> cameras, empty, broken;
    ASSERT_EQ(createModelCameraSet(cameras.put(), scene.cameras.get(), nullptr), S_OK);
    ASSERT_EQ(createModelCameraSet(empty.put(), nullptr, nullptr), S_OK);
    // The calibration matrix is all zeros, so no projection can be derived from it, although
    // rotation and centre are well formed.
    testing::FixedCamera unusable{{0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 5}, 8, 8, 1.0f};
    Holder<ICameraImageSource> unusableSource;
    ASSERT_EQ(testing::createFixedCameraTable(unusableSource.put(), &unusable, 1), S_OK);
    ASSERT_EQ(createModelCameraSet(broken.put(), unusableSource.get(), nullptr), S_OK);
    const UnwrapParameters adaptive{1e30f, 256, 2, 0.004f, 0.05f, 0.01f, true};
    const UnwrapParameters reversed{1e30f, 256, 2, 0.05f, 0.004f, 0.01f, true};
    // The pointers are borrowed from the holders above, which live until the end of the test.
    struct Case {
        const char* what;
        UnwrapParameters parameters;
        IComponent* component;
        IModelCameraSet* cameras;
        HRESULT expected;
    };
    // The codes separate three kinds of failure: E_INVALIDARG for arguments that can be rejected
    // by themselves, E_UNEXPECTED when no point is left to build a field from, and E_FAIL when a
    // camera cannot be used.
    const Case cases[] = {
        {"no component", adaptive, nullptr, cameras.get(), E_INVALIDARG},
        {"no camera set", fixed(256, 2, 0.01f), scene.component.get(), nullptr, E_INVALIDARG},
        {"minimum above maximum", reversed, scene.component.get(), cameras.get(), E_INVALIDARG},
        {"no points", adaptive, bare.component.get(), cameras.get(), E_UNEXPECTED},
        {"points seen by no camera of the set", adaptive, scene.component.get(), empty.get(), E_UNEXPECTED},
        {"a camera without geometry", adaptive, scene.component.get(), broken.get(), E_FAIL},
    };
    UnwrapResult result{};
    for (const Case& k : cases) {
        EXPECT_EQ(unwrapChartsFromParameters(k.parameters, k.component, k.cameras, model_.get(), nullptr, &result),
                  k.expected)
            << k.what;
        EXPECT_EQ(texturedParts(), 0) << k.what;
    }
    // The fixed mode reads neither: an empty component and set serve.
    EXPECT_EQ(unwrapChartsFromParameters(fixed(256, 2, 0.01f), bare.component.get(), empty.get(), model_.get(), nullptr,
                                         &result),
              S_OK);
    EXPECT_EQ(texturedParts(), 2);
}

TEST(ScaleChartsToTexels, EachChartTakesItsSmallestVertexSizeClamped)
{
    // Three one-triangle charts over mesh vertices 0..8 with field values
    // whose minimum is inside, below and above [0.01, 0.1].
    Holder<IUvMap> map;
    ASSERT_EQ(createUvMap(map.put(), 9, 3), S_OK);
    UvPoint* p = nullptr;
    UvTriangle* t = nullptr;
    map->GetUvPoints(nullptr, &p);
    map->GetUvTriangles(nullptr, &t);
    // All corners share one value because only the scaling matters: afterwards u equals the
    // chart's factor and v twice that.
    for (std::uint32_t k = 0; k < 9; ++k)
        p[k] = {1.0f, 2.0f};
    // No two triangles share a UV point, so grouping by UV edges has to yield three separate
    // charts.
    for (std::uint32_t c = 0; c < 3; ++c)
        t[c] = {{3 * c, 3 * c + 1, 3 * c + 2}};
    ChartSet set;
    ASSERT_EQ(groupChartsByUvEdges(set, map.get()), S_OK);
    ASSERT_EQ(set.chartCount, 3u);
    const MeshTriangle mesh[3] = {{{0, 1, 2}}, {{3, 4, 5}}, {{6, 7, 8}}};
    // The minima per triangle are 0.02, 0.001 and 0.2. Clamped to the range they become 0.02, 0.01
    // and 0.1, so the factors are 50, 100 and 10. The larger values in each triple must have no
    // effect.
    const float sizes[9] = {0.05f, 0.02f, 0.04f, 0.001f, 0.5f, 0.5f, 0.2f, 0.3f, 1.0f};
    UnwrapOptions options = makeUnwrapOptions({1.0f, 256, 2, 0.01f, 0.1f, 0.01f, true});
    ASSERT_EQ(scaleChartsToTexels(set, options, mesh, sizes), S_OK);
    const float expected[3] = {1.0f / 0.02f, 1.0f / 0.01f, 1.0f / 0.1f};
    for (std::uint32_t c = 0; c < 3; ++c)
        for (std::uint32_t k = 0; k < 3; ++k) {
            EXPECT_FLOAT_EQ(set.uvs[3 * c + k].u, expected[c]) << c;
            EXPECT_FLOAT_EQ(set.uvs[3 * c + k].v, 2.0f * expected[c]) << c;
        }
    // Adaptive scaling looks up sizes through the mesh triangles' vertex indices, so it cannot
    // work without them.
    EXPECT_EQ(scaleChartsToTexels(set, options, nullptr, sizes), E_INVALIDARG);
}

TEST(UnwrapOptions, ChartWidthFollowsTheFixedTexelSizeInBothModes)
{
    const UnwrapOptions fixedMode = makeUnwrapOptions({1.0f, 8192, 2, 0.001f, 0.01f, 0.002f, false});
    const UnwrapOptions adaptive = makeUnwrapOptions({1.0f, 8192, 2, 0.001f, 0.01f, 0.002f, true});
    // 8192 * 0.002 is a page 16.384 units wide, and divided by 3.3 that gives about 4.96. Adaptive
    // mode must reach the same width even though its own bounds differ from 0.002.
    EXPECT_FLOAT_EQ(fixedMode.maxChartWidth, 8192 * 0.002f / 3.3f);
    EXPECT_FLOAT_EQ(adaptive.maxChartWidth, fixedMode.maxChartWidth);
    // The area stands for 1024 texels: 0.004096 at the fixed size of 0.002, but 0.001024 in
    // adaptive mode, which takes the minimum of 0.001 instead.
    EXPECT_FLOAT_EQ(fixedMode.smallIslandArea, 0.002f * 0.002f * 1024);
    EXPECT_FLOAT_EQ(adaptive.smallIslandArea, 0.001f * 0.001f * 1024);
    EXPECT_EQ(adaptive.islandTriangleLimit, 8);
    // Equal bounds are accepted.
    EXPECT_EQ(checkUnwrapOptions(makeUnwrapOptions({1.0f, 8192, 2, 0.01f, 0.01f, 0.002f, true})), S_OK);
}

} // namespace
} // namespace vm
