/*
 * Checks the measures on grids and point rows small enough to work out by hand: the grid cells are
 * 3 by 4, so each triangle has edges 3, 4 and 5 and an area of 6. The fixture scales a grid,
 * stores it as a model and writes the turned frame into its header, after which a test only calls
 * the measure. Two wrapper classes hold one mesh per part in memory, so that a measure which
 * altered geometry would leave a trace to compare. The depth tests need no model and pass plain
 * arrays.
 */
#include "applications/mesh/measures/model_measures.h"

#include "applications/mesh/checks/tests/parts_model_fixture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

namespace vm {
namespace {

using testing::CheckPart;

// Turned by 30 degrees about z and 20 about x, one axis a row.
void turnedAxes(float axes[9])
{
    const double a = 30 * M_PI / 180, b = 20 * M_PI / 180;
    const double rz[9] = {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1};
    const double rx[9] = {1, 0, 0, 0, std::cos(b), -std::sin(b), 0, std::sin(b), std::cos(b)};
    // The product rx * rz turns about z first and then about x. It is summed in double and rounded
    // once, so the rows stay unit length and perpendicular to within float precision.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double s = 0;
            for (int k = 0; k < 3; ++k)
                s += rx[3 * r + k] * rz[3 * k + c];
            axes[3 * r + c] = static_cast<float>(s);
        }
}

// Adds a scaled grid and a settable frame to the parts fixture; model_ carries the result from
// makeGrid to the test.
class ModelMeasuresTest : public testing::PartsModelTest {
protected:
    // The two-part 4 x 4 grid at height z, its cells 3 x 4 (edges 3, 4 and
    // a diagonal of 5), in the given frame, with every link word negative
    // when asked.
    void makeGrid(float z, const float axes[9], bool negativeLinks)
    {
        std::vector<CheckPart> parts = gridParts(4, 2);
        for (CheckPart& part : parts) {
            for (Float4& p : part.positions) {
                p.x *= 3;
                p.y *= 4;
                p.z = z;
            }
            if (negativeLinks) {
                // Setting the top bit makes the word negative when read as a signed 32-bit number,
                // the form the border test looks at, and leaves the lower bits that tell vertices
                // apart.
                for (std::uint32_t& key : part.keys)
                    key |= 0x80000000u;
            }
        }
        // Written before and again after makeModel, so the header holds these axes when the test
        // measures, whatever the build does to the region.
        setAxes(axes);
        makeModel(parts);
        setAxes(axes);
    }

    void setAxes(const float axes[9])
    {
        // Creates a model only if there is none, which lets this run ahead of makeModel. A test
        // that wants a fresh model must reset model_ first.
        if (!model_) {
            ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model_.put()));
        }
        Holder<IModelData> data;
        ASSERT_EQ(S_OK, model_->QueryInterface(IModelData::IID_, reinterpret_cast<void**>(data.put())));
        // The size is spelt out because the parameter is a pointer, and sizeof on it would give
        // the pointer's size.
        std::memcpy(data->getHeaderForWrite()->region.axes, axes, 9 * sizeof(float));
    }

    static constexpr float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

TEST_F(ModelMeasuresTest, BoundsAndMeanEdgeOfAGridAboveTheGround)
{
    // Four cells of 3 make 12 in x and four of 4 make 16 in y. The grid is flat at height 5, so
    // both z bounds are 5.
    makeGrid(5, kIdentity, false);
    PartBox box{};
    ASSERT_EQ(computeModelBounds(model_.get(), &box), S_OK);
    EXPECT_FLOAT_EQ(box.min.x, 0);
    EXPECT_FLOAT_EQ(box.min.y, 0);
    EXPECT_FLOAT_EQ(box.min.z, 5); // the lowest vertex, not the ground
    EXPECT_FLOAT_EQ(box.max.x, 12);
    EXPECT_FLOAT_EQ(box.max.y, 16);
    EXPECT_FLOAT_EQ(box.max.z, 5);
    EXPECT_EQ(box.min.w, 1);
    EXPECT_EQ(box.max.w, 1);

    // Every triangle has the edges 3, 4 and 5.
    double mean = 0;
    // (3 + 4 + 5) / 3 = 4 for each triangle, and so for the whole model across both parts.
    ASSERT_EQ(meanEdgeLength(model_.get(), nullptr, &mean), S_OK);
    EXPECT_NEAR(mean, 4.0, 1e-7);
}

TEST_F(ModelMeasuresTest, AModelWithoutPartsHasTheEmptyBoxAndNoEdges)
{
    ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model_.put()));
    PartBox box{};
    ASSERT_EQ(computeModelBounds(model_.get(), &box), S_OK);
    EXPECT_EQ(box.min.x, FLT_MAX);
    EXPECT_EQ(box.max.z, -FLT_MAX);
    // Starting at -1 shows that the zeros are written by the calls and not left over.
    double mean = -1, area = -1;
    ASSERT_EQ(meanEdgeLength(model_.get(), nullptr, &mean), S_OK);
    EXPECT_EQ(mean, 0);
    // The inverted box of an empty model must not upset the area: no part is visited, and the
    // result is 0 with S_OK.
    ASSERT_EQ(measureSurfaceArea(1, model_.get(), nullptr, &area), S_OK);
    EXPECT_EQ(area, 0);
    EXPECT_EQ(meanEdgeLength(nullptr, nullptr, &mean), E_INVALIDARG);
    EXPECT_EQ(computeModelBounds(model_.get(), nullptr), E_INVALIDARG);
}

TEST(ProjectedArea, EachTriangleCountsOnThePlaneItFacesMost)
{
    const float c = static_cast<float>(std::cos(M_PI / 4)), s = static_cast<float>(std::sin(M_PI / 4));
    const Float4 flat[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
    // The flat triangle leaned over by 45 degrees about the x axis. Its normal is (0, -s, c) with
    // both parts about 0.707, so the measure gives about 0.354 although the true area is still
    // 0.5.
    const Float4 tilted[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, c, s, 1}};
    const MeshTriangle t[1] = {{{0, 1, 2}}};
    const std::uint8_t masked[1] = {1};
    EXPECT_NEAR(projectedArea(flat, t, 1, nullptr), 0.5, 1e-7);
    EXPECT_NEAR(projectedArea(tilted, t, 1, nullptr), 0.5 * c, 1e-6);
    EXPECT_EQ(projectedArea(flat, t, 1, masked), 0);
    // Two sides of 1 and a hypotenuse of the root of 2.
    EXPECT_NEAR(triangleEdgeLengthSum(flat, t, 1), 2 + std::sqrt(2.0), 1e-6);
}

TEST_F(ModelMeasuresTest, SurfaceAreaDropsLongEdgesAndBorderTriangles)
{
    struct Case {
        float limit;
        bool negativeLinks;
        bool turned;
        double expected;
    };
    // The grid has 32 triangles of area 6, 192 in all. With a limit just under 5 the squared limit
    // falls below 25 and every triangle goes. With negative links the two triangles whose corners
    // all lie on the rim go as well: 192 - 12 = 180.
    const Case cases[] = {
        {5, false, false, 192}, // equal to the limit: kept
        {std::nextafter(5.0f, 0.0f), false, false, 0}, // every diagonal too long
        {6, true, false, 180}, // the two corner triangles lie wholly on the border
        {6, false, false, 192}, // ... but only with negative links
        {6, false, true, 192}, // a turned frame: still the model's own area
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "limit " << c.limit << " negative " << c.negativeLinks);
        // makeGrid keeps a model that is already there, so each case has to start without one.
        model_.reset();
        float axes[9];
        // Here axes is a true array, so sizeof covers all nine floats.
        std::memcpy(axes, kIdentity, sizeof axes);
        if (c.turned)
            turnedAxes(axes);
        makeGrid(0, axes, c.negativeLinks);
        double area = -1;
        ASSERT_EQ(measureSurfaceArea(c.limit, model_.get(), nullptr, &area), S_OK);
        EXPECT_NEAR(area, c.expected, 1e-4);
    }
}

TEST_F(ModelMeasuresTest, AFlatSquareInEightTurnedPartsKeepsItsArea)
{
    // The square [-1, 1] x [-1, 1] at z = 0 in eight columns of eight
    // squares, a part each; the shared column vertices are copies in both
    // neighbours. The masks are made in the turned frame; measured there
    // too, the square would shrink to 4 cos 20 degrees.
    constexpr std::uint32_t n = 8;
    // Steps of 0.25 from -1 to 1, all exact in float, so the copies of a seam vertex in two
    // neighbours agree to the bit.
    const auto at = [](std::uint32_t i) { return -1.0f + 2.0f * float(i) / float(n); };
    std::vector<CheckPart> parts(n);
    for (std::uint32_t p = 0; p < n; ++p) {
        CheckPart& part = parts[p];
        // Maps a corner of the column, row y and side k, to its place in the part's vertex list.
        // It is needed because the two passes do not append vertices row by row.
        std::vector<std::uint32_t> slot(2 * (n + 1));
        // The first pass adds the owned vertices and the second the shared ones, which keeps owned
        // vertices at the front of the list. Only the outer edges of the first and last columns
        // are owned: parts 0 and 7 own 9 vertices each, and the six between own none.
        for (int pass = 0; pass < 2; ++pass)
            for (std::uint32_t y = 0; y <= n; ++y)
                for (std::uint32_t k = 0; k < 2; ++k) {
                    const std::uint32_t x = p + k;
                    const bool shared = (k == 0 && p > 0) || (k == 1 && p + 1 < n);
                    if (shared != (pass == 1))
                        continue;
                    slot[2 * y + k] = static_cast<std::uint32_t>(part.keys.size());
                    // The key depends only on the grid position, so the right side of part p and
                    // the left side of part p + 1 produce the same keys. x stays at or below 8, so
                    // rows spaced by 100 cannot collide.
                    part.keys.push_back(y * 100 + x);
                    part.positions.push_back(Float4{at(x), at(y), 0, 1});
                    part.owned += !shared;
                }
        for (std::uint32_t y = 0; y < n; ++y) {
            // The four corners in order around the square: lower left, lower right, upper right,
            // upper left. Both triangles share the diagonal from a to c and have the same winding.
            const std::uint32_t a = slot[2 * y], b = slot[2 * y + 1], c = slot[2 * y + 3], d = slot[2 * y + 2];
            part.triangles.insert(part.triangles.end(), {a, b, c, a, c, d});
        }
        part.boxLow = at(p);
        part.boxHigh = at(p + 1);
    }
    float axes[9];
    turnedAxes(axes);
    makeModel(parts);
    setAxes(axes);
    double area = 0;
    // A limit of 10 is far above the longest edge, about 0.35, and the keys are not negative, so
    // no triangle is masked. 128 triangles of 0.03125 give 4.
    ASSERT_EQ(measureSurfaceArea(10, model_.get(), nullptr, &area), S_OK);
    EXPECT_NEAR(area, 4.0, 4e-6);
}

// A part whose loaded mesh is one object held in memory, as a working copy
// is, so that a measure that changed it would be seen.
class HeldMeshPart final : public ComObject<HeldMeshPart, IModelObject> {
public:
    // Loads the mesh once and keeps it. Both load methods then hand out this same object, while
    // the other calls go to the wrapped part.
    HRESULT init(IModelObject* inner)
    {
        inner_.retain(inner);
        return inner->loadMesh(mesh_.put());
    }
    HRESULT getKeyText(char16_t* buffer, std::uint64_t size) override { return inner_->getKeyText(buffer, size); }
    GUID getModelId() override { return inner_->getModelId(); }
    // Answers with the full mesh too, so a change made through either way of loading would reach
    // the object the test inspects.
    HRESULT loadMeshShape(IPartMesh** out) override { return mesh_.copyTo(out); }
    HRESULT loadMesh(IPartMesh** out) override { return mesh_.copyTo(out); }
    HRESULT loadColours(IPartVertexColours** out) override { return inner_->loadColours(out); }
    HRESULT loadTextureMap(IPartTextureMap** out) override { return inner_->loadTextureMap(out); }
    HRESULT loadTextureMapAgain(IPartTextureMap** out) override { return inner_->loadTextureMapAgain(out); }
    HRESULT getTextureMapHeader(TextureMapLayout* out) override { return inner_->getTextureMapHeader(out); }
    const ModelPartInfo* getPartInfo() override { return inner_->getPartInfo(); }
    std::uint32_t getVertexCount() override { return inner_->getVertexCount(); }
    std::uint8_t hasMesh() override { return inner_->hasMesh(); }
    std::uint8_t hasTextureMap() override { return inner_->hasTextureMap(); }
    std::uint8_t hasColours() override { return inner_->hasColours(); }
    void getOrigin(double out[3]) override { inner_->getOrigin(out); }
    void getPartBox(PartBox* out) override { inner_->getPartBox(out); }
    void getBounds(PartBox* out) override { inner_->getBounds(out); }
    std::int32_t getPartIndex() override { return inner_->getPartIndex(); }
    HRESULT writeModelObject(IStream* stream) override { return inner_->writeModelObject(stream); }

    Holder<IPartMesh> mesh_;

private:
    Holder<IModelObject> inner_;
};

// Wraps a model so that getModel gives the same held part on each call. Without it, a second load
// might bring a fresh copy and a change to the first would go unseen.
class HeldMeshModel final : public ComObject<HeldMeshModel, IReconstruction> {
public:
    HRESULT init(IReconstruction* inner)
    {
        inner_.retain(inner);
        // All parts are wrapped up front, in order, so index i here is index i of the wrapped
        // model. The first failure ends the setup and is returned.
        for (std::uint32_t i = 0; i < inner->getModelCount(); ++i) {
            Holder<IModelObject> part;
            VM_RETURN_IF_FAILED(inner->getModel(i, part.put()));
            Holder<IModelObject> held;
            VM_RETURN_IF_FAILED((createObject<IModelObject, HeldMeshPart>(held.put(), part.get())));
            parts_.push_back(held);
        }
        return S_OK;
    }
    HRESULT getKeyText(char16_t* buffer, std::uint64_t size) override { return inner_->getKeyText(buffer, size); }
    void getRegionRotation(double out[9]) override { inner_->getRegionRotation(out); }
    void getRegionRotationTransposed(double out[9]) override { inner_->getRegionRotationTransposed(out); }
    GUID getReconstructionId() override { return inner_->getReconstructionId(); }
    GUID getComponentId() override { return inner_->getComponentId(); }
    std::uint32_t getModelCount() override { return inner_->getModelCount(); }
    // at() throws on an index past the end. Callers that stay below getModelCount do not meet it,
    // since one held part was made for each.
    HRESULT getModel(std::uint32_t i, IModelObject** out) override { return parts_.at(i).copyTo(out); }
    HRESULT writeReconstruction(IStream* stream) override { return inner_->writeReconstruction(stream); }
    // Fixed answers, as the surface area does not ask about textures or colours.
    bool allModelsTextured() override { return false; }
    bool allModelsColoured() override { return false; }
    const ReconstructionHeader* getHeader() override { return inner_->getHeader(); }
    const CalculationRecord* getCalculationRecord() override { return inner_->getCalculationRecord(); }
    const ModelPartInfo* getModelInfo(std::uint32_t i) override { return inner_->getModelInfo(i); }
    std::uint32_t getModelVertexCount(std::uint32_t i) override { return inner_->getModelVertexCount(i); }
    HRESULT getPartTree(const PartTreeNode** nodes, std::uint32_t* count, std::int32_t* root) override
    {
        return inner_->getPartTree(nodes, count, root);
    }
    HRESULT exportPartTree(PartTreeNode* buffer, std::uint32_t count, std::int32_t* root) override
    {
        return inner_->exportPartTree(buffer, count, root);
    }
    void getSimilarityTransform(double out[13]) override { inner_->getSimilarityTransform(out); }
    HRESULT getTexturePageTable(ITexturePageTable** out) override { return inner_->getTexturePageTable(out); }

private:
    Holder<IReconstruction> inner_;
    std::vector<Holder<IModelObject>> parts_;
};

TEST_F(ModelMeasuresTest, SurfaceAreaLeavesHeldGeometryBitForBit)
{
    float axes[9];
    turnedAxes(axes);
    // An uneven height and a turned frame, so that turning the stored positions and turning them
    // back would very likely leave rounding in some of the bits.
    makeGrid(0.37f, axes, false);
    Holder<IReconstruction> held;
    ASSERT_EQ(S_OK, (createObject<IReconstruction, HeldMeshModel>(held.put(), model_.get())));
    std::vector<std::vector<Float4>> before;
    for (std::uint32_t i = 0; i < held->getModelCount(); ++i) {
        Holder<IModelObject> part;
        ASSERT_EQ(S_OK, held->getModel(i, part.put()));
        Holder<IPartMesh> mesh;
        ASSERT_EQ(S_OK, part->loadMesh(mesh.put()));
        Float4* p = nullptr;
        std::uint32_t n = 0;
        ASSERT_EQ(S_OK, mesh->getPositions(&p, &n));
        // Copies the values; keeping only the pointer would compare the mesh with itself.
        before.emplace_back(p, p + n);
    }
    double area = 0;
    ASSERT_EQ(measureSurfaceArea(10, held.get(), nullptr, &area), S_OK);
    // Guards against a pass in which no geometry was measured and so nothing could have changed.
    EXPECT_GT(area, 0);
    for (std::uint32_t i = 0; i < held->getModelCount(); ++i) {
        Holder<IModelObject> part;
        ASSERT_EQ(S_OK, held->getModel(i, part.put()));
        Holder<IPartMesh> mesh;
        ASSERT_EQ(S_OK, part->loadMesh(mesh.put()));
        Float4* p = nullptr;
        std::uint32_t n = 0;
        ASSERT_EQ(S_OK, mesh->getPositions(&p, &n));
        ASSERT_EQ(n, before[i].size());
        // Compares bytes, so a changed w or a zero that turned into a negative zero is caught,
        // which comparing floats by value could miss.
        EXPECT_EQ(std::memcmp(p, before[i].data(), n * sizeof(Float4)), 0) << "part " << i;
    }
}

// Camera c looks along +z from z = -(c + 1): its depth of a point is z + c + 1.
std::vector<DepthCamera> shiftedCameras(std::uint32_t n)
{
    // depthScale stays at its default of 1, so the depths are not rescaled.
    std::vector<DepthCamera> cameras(n);
    for (std::uint32_t c = 0; c < n; ++c) {
        Matrix4& m = cameras[c].worldToView;
        m = Matrix4{};
        for (int k = 0; k < 4; ++k)
            m(k, k) = 1;
        m(3, 2) = 1; // the fourth component is the depth
        m(3, 3) = c + 1.0;
    }
    return cameras;
}

TEST(TypicalDepth, WeightedQuarterQuantileOverTheCamerasPoints)
{
    const std::vector<DepthCamera> cameras = shiftedCameras(2);
    // Points at z = 0 .. 7 along the z axis.
    std::vector<Float4> points;
    for (int i = 0; i < 8; ++i)
        points.push_back({0, 0, static_cast<float>(i), 1});
    const std::uint32_t indices[] = {0, 1, 2, 3, 4, 5, 6, 7, 6, 7};
    // The lists share one index array: camera 0 takes its first eight entries and camera 1 the two
    // from position 8, points 6 and 7. The third list is empty and must not alter the mean.
    const CameraPointList lists[] = {{0, 0, 8}, {1, 8, 2}, {1, 0, 0}};
    DepthPointLists o{points.data(), 8, indices, 10, lists, 3};

    // Camera 0: 8 depths 1 .. 8, the 2nd smallest is 2; camera 1: depths 8
    // and 9, fewer than four, its smallest is 8. Weighted: (8 x 2 + 2 x 8) / 10.
    float depth = 0;
    ASSERT_EQ(estimateTypicalDepth(cameras.data(), 2, &o, nullptr, &depth), S_OK);
    EXPECT_FLOAT_EQ(depth, 3.2f);

    // A region around z in (0.5, 5.5): camera 1 keeps nothing and adds
    // nothing; camera 0 keeps depths 2 .. 6 and its 1st smallest is 2.
    ReconstructionRegionBox region{{0, 0, 3}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 1, 2.5f}};
    // Only camera 0 has weight now: 5 x 2 / 5 = 2.
    ASSERT_EQ(estimateTypicalDepth(cameras.data(), 2, &o, &region, &depth), S_OK);
    EXPECT_FLOAT_EQ(depth, 2.0f);

    // The box's boundary is outside: z = 1 and z = 5 on the faces drop out.
    region.halfExtents[2] = 2;
    // With a half extent of 2 about z = 3 only z = 2, 3 and 4 lie strictly inside.
    ASSERT_EQ(estimateTypicalDepth(cameras.data(), 2, &o, &region, &depth), S_OK);
    EXPECT_FLOAT_EQ(depth, 3.0f); // depths 3, 4, 5 kept
}

TEST(TypicalDepth, NoPointsGiveZeroAndBadListsAreRejected)
{
    const std::vector<DepthCamera> cameras = shiftedCameras(1);
    const Float4 points[] = {{0, 0, 1, 1}, {0, 0, 2, 1}};
    const std::uint32_t indices[] = {0, 1};
    float depth = -1;

    // There are two ways to end up without a depth: a list with no points, and a list whose points
    // all fall outside the region. Both must give S_FALSE and write 0 over the -1.
    const CameraPointList empty[] = {{0, 0, 0}};
    DepthPointLists none{points, 2, indices, 2, empty, 1};
    EXPECT_EQ(estimateTypicalDepth(cameras.data(), 1, &none, nullptr, &depth), S_FALSE);
    EXPECT_EQ(depth, 0.0f);
    ReconstructionRegionBox far{{100, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 1, 1}};
    const CameraPointList all[] = {{0, 0, 2}};
    DepthPointLists outside{points, 2, indices, 2, all, 1};
    depth = -1;
    EXPECT_EQ(estimateTypicalDepth(cameras.data(), 1, &outside, &far, &depth), S_FALSE);
    EXPECT_EQ(depth, 0.0f);

    // The point count is varied apart from the array, so the last case claims one point while the
    // array still holds two.
    struct Bad {
        CameraPointList list;
        std::uint32_t pointCount;
    };
    // Each entry breaks one rule while the others hold. The second asks for positions 1 and 2 of a
    // two-entry index array. The third would end at 1 if its sum were taken in 32 bits, and so
    // look as if it fitted.
    const Bad bad[] = {
        {{1, 0, 2}, 2}, // camera past the cameras
        {{0, 1, 2}, 2}, // list past the index array
        {{0, 0xFFFFFFFFu, 2}, 2}, // offset that would wrap
        {{0, 0, 2}, 1}, // index past the points
    };
    for (const Bad& b : bad) {
        DepthPointLists o{points, b.pointCount, indices, 2, &b.list, 1};
        EXPECT_EQ(estimateTypicalDepth(cameras.data(), 1, &o, nullptr, &depth), E_INVALIDARG);
    }
    // The same call with one required pointer missing at a time. The null region is allowed and
    // means that no point is filtered.
    EXPECT_EQ(estimateTypicalDepth(nullptr, 1, &none, nullptr, &depth), E_INVALIDARG);
    EXPECT_EQ(estimateTypicalDepth(cameras.data(), 1, nullptr, nullptr, &depth), E_INVALIDARG);
    EXPECT_EQ(estimateTypicalDepth(cameras.data(), 1, &none, nullptr, nullptr), E_INVALIDARG);
}

} // namespace
} // namespace vm
