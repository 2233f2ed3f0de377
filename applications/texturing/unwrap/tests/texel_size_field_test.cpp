#include "applications/document/component/input_record_table.h"
#include "applications/texturing/unwrap/texel_size_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace vm {
namespace {

// Camera 0 looks along +x from x = -10, camera 1 along -x from x = +10,
// both with f = 100 and every point inside their images: the finer one at
// x is the nearer, depth / f = (10 - |x|) / 100.
std::vector<CameraProjection> facingCameras()
{
    CameraProjection a{{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 10}, 0.01};
    CameraProjection b{{0, 0, 0, 0}, {0, 0, 0, 0}, {-1, 0, 0, 10}, 0.01};
    return {a, b};
}

struct Scene {
    std::vector<FieldPointRecord> points;
    std::vector<CameraProjection> cameras = facingCameras();
    TexelFieldInput input{};

    // n points spread over [-5, 5] x [0, 1] x [0, 1], each seen by the
    // cameras listed.
    Scene(std::size_t n, const std::uint32_t* observations, std::uint32_t observationCount, unsigned seed = 3)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> x(-5.0, 5.0), unit(0.0, 1.0);
        points.resize(n);
        for (auto& p : points)
            p = {{x(rng), unit(rng), unit(rng), 1.0}, 0, observationCount, observations, 4};
        input.box[0] = -5, input.box[1] = 0, input.box[2] = 0;
        input.box[3] = 5, input.box[4] = 1, input.box[5] = 1;
        const double identity[13] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::copy(identity, identity + 13, input.transform);
        refresh();
    }
    void refresh()
    {
        input.pointCount = points.size();
        input.points = points.data();
        input.cameraCount = std::uint32_t(cameras.size());
        input.cameras = cameras.data();
    }
};

const std::uint32_t kBoth[2] = {0, 1};
const std::uint32_t kFirst[1] = {0};

TEST(TexelSizeField, PointSplitsStopAt256PointsAndSplitAtTheMeanAbove)
{
    struct Case {
        std::size_t points;
        bool split;
    };
    for (const Case& k : {Case{256, false}, Case{257, true}}) {
        Scene scene(k.points, kFirst, 1);
        Holder<ITexelSizeField> field;
        ASSERT_EQ(createTexelSizeField(field.put(), &scene.input, 0.5f), S_OK);
        // One observing camera: no volume split.
        EXPECT_EQ(field->GetNodeCount() != 0, k.split) << k.points;
        EXPECT_EQ(field->GetLeafCount(), field->GetNodeCount() + 1);
    }
}

TEST(TexelSizeField, LeavesNameTheFinestCameraAndQueriesReuseTheStack)
{
    Scene scene(5000, kBoth, 2);
    Holder<ITexelSizeField> field;
    ASSERT_EQ(createTexelSizeField(field.put(), &scene.input, 0.5f), S_OK);
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> x(-5.0, 5.0), unit(0.0, 1.0);
    std::vector<Float4> vertices;
    for (int i = 0; i < 2000; ++i)
        vertices.push_back({float(x(rng)), float(unit(rng)), float(unit(rng)), 1.0f});
    // An offset the vertices are relative to.
    const double offset[3] = {0.25, 0.0, 0.0};
    for (auto& v : vertices)
        v.x = float(std::clamp(double(v.x) - 0.25, -5.0, 4.7));
    const double lo[3] = {-5, 0, 0}, hi[3] = {5, 1, 1};
    std::vector<float> values(vertices.size());
    ASSERT_EQ(field->EvaluateTexelSizes(std::uint32_t(vertices.size()), vertices.data(), offset, lo, hi, values.data()),
              S_OK);
    int checked = 0;
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        const double px = double(vertices[i].x) + 0.25;
        if (std::fabs(px) < 0.7) // leaves reaching across x = 0 may name either camera
            continue;
        ++checked;
        EXPECT_NEAR(values[i], (10.0 - std::fabs(px)) / 100.0, 1e-6) << px;
    }
    EXPECT_GT(checked, 1500);

    const double outside[3] = {-5, 0, 0}, tooFar[3] = {5.6, 1, 1};
    EXPECT_EQ(field->EvaluateTexelSizes(0, nullptr, offset, outside, tooFar, nullptr), E_INVALIDARG);
}

TEST(TexelSizeField, LeafAndNodeIndicesPastSixteenBitsStayExact)
{
    // Two observing cameras everywhere: the volume split runs down to 16
    // times the mean volume per point, about n / 16 leaves.
    Scene scene(640000, kBoth, 2);
    Holder<ITexelSizeField> field;
    ASSERT_EQ(createTexelSizeField(field.put(), &scene.input, 0.5f), S_OK);
    ASSERT_GT(field->GetLeafCount(), 32767u);
    ASSERT_GT(field->GetNodeCount(), 32767u);
    int wrong = 0;
    for (int i = 0; i <= 2000; ++i) {
        const double p[3] = {-5.0 + 10.0 * i / 2000.0 * 0.9999, 0.3, 0.6};
        if (std::fabs(p[0]) < 0.05)
            continue;
        wrong += field->GetLeafCamera(p) != (p[0] < 0 ? 0 : 1);
    }
    EXPECT_EQ(wrong, 0);
}

TEST(TexelSizeField, UnknownCamerasAreSkippedAndUncoveredRegionsFail)
{
    // Observations naming cameras the field does not have.
    const std::uint32_t unknownAndFirst[3] = {7, 0, 1u << 30};
    Scene mixed(300, unknownAndFirst, 3);
    Holder<ITexelSizeField> field;
    ASSERT_EQ(createTexelSizeField(field.put(), &mixed.input, 0.5f), S_OK);
    const double p[3] = {2.0, 0.5, 0.5};
    EXPECT_EQ(field->GetLeafCamera(p), 0);

    const std::uint32_t unknown[1] = {2};
    Scene unseen(300, unknown, 1);
    EXPECT_EQ(createTexelSizeField(field.put(), &unseen.input, 0.5f), E_UNEXPECTED);

    // No point inside the box (points on the enlarged box's upper bound
    // are outside), excluded points, and a camera that sees nothing of a
    // leaf centre (the default value).
    Scene empty(10, kFirst, 1);
    for (auto& point : empty.points)
        point.position[0] = 5.5;
    EXPECT_EQ(createTexelSizeField(field.put(), &empty.input, 0.5f), E_UNEXPECTED);
    for (auto& point : empty.points)
        point.position[0] = 1.0, point.flags = kFieldPointExcluded;
    EXPECT_EQ(createTexelSizeField(field.put(), &empty.input, 0.5f), E_UNEXPECTED);

    Scene behind(50, kFirst, 1);
    behind.cameras[0].r2[3] = -20; // every point behind the camera
    ASSERT_EQ(createTexelSizeField(field.put(), &behind.input, 0.25f), S_OK);
    const Float4 v{0.0f, 0.5f, 0.5f, 1.0f};
    const double zero[3] = {0, 0, 0}, lo[3] = {-1, 0, 0}, hi[3] = {1, 1, 1};
    float value = 0;
    ASSERT_EQ(field->EvaluateTexelSizes(1, &v, zero, lo, hi, &value), S_OK);
    EXPECT_EQ(value, 0.25f);

    EXPECT_EQ(createTexelSizeField(field.put(), nullptr, 0.5f), E_INVALIDARG);
    EXPECT_EQ(createTexelSizeField(nullptr, &behind.input, 0.5f), E_POINTER);
}

// Cameras that see every point at the image centre at a fixed depth (f =
// 100): camera 0 at depth 2, camera 1 at depth 1, the finer. `failing`
// names a camera whose projection cannot be read.
class DepthCameras final : public ComObject<DepthCameras, IModelCameraSet> {
public:
    HRESULT init(std::int32_t failing)
    {
        failing_ = failing;
        return S_OK;
    }
    std::uint32_t GetCameraCount() override { return 2; }
    HRESULT GetCameraProjection(std::uint32_t camera, const Vector3* offset, std::uint32_t downscale,
                                CameraProjectionRecord* out) override
    {
        if (camera >= 2 || !out || offset || downscale != 1)
            return E_INVALIDARG;
        if (std::int32_t(camera) == failing_)
            return E_FAIL;
        *out = CameraProjectionRecord{100, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, camera == 0 ? 2.0 : 1.0}};
        return S_OK;
    }

private:
    std::int32_t failing_ = -1;
};

TEST(TexelSizeField, AComponentsPointsAreReadAsItStoresThem)
{
    // 300 kept points over [-5, 5] x [0, 1]^2 in homogeneous form (w = 4):
    // camera 0 observes those at x < 0, camera 1 the others; 100 excluded
    // points at x < 0 are observed by camera 1 only. Each point's first
    // observation names a camera the set does not have, and every feature
    // index names none either.
    Holder<IInputRecordTable> table;
    ASSERT_EQ(createInputRecordTable(table.put()), S_OK);
    Holder<IComponent> component;
    ASSERT_EQ(createComponent(GUID{}, 0x102, 2, 400, 0, 800, table.get(), component.put()), S_OK);
    TrackPoint* points = nullptr;
    PointObservation* observations = nullptr;
    std::int32_t n = 0;
    ASSERT_EQ(component->getPoints(&points, &n), S_OK);
    ASSERT_EQ(component->getObservations(&observations, &n), S_OK);
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> x(-5.0, 5.0), unit(0.0, 1.0);
    for (int i = 0; i < 400; ++i) {
        const bool excluded = i >= 300;
        // Evenly spread, so that the split at the mean parts x < 0 from x > 0.
        const double px = excluded ? -std::fabs(x(rng)) : -5.0 + 10.0 * (i + 0.5) / 300.0;
        points[i] = TrackPoint{};
        const double p[4] = {4 * px, 4 * unit(rng), 4 * unit(rng), 4};
        std::copy(p, p + 4, points[i].position);
        points[i].pointFlags = excluded ? 2u : 0u;
        points[i].observationCount = 2;
        points[i].observations = observations + 2 * i;
        observations[2 * i] = {7, 9, 0.0f, 0.0f};
        observations[2 * i + 1] = {excluded || px >= 0 ? 1u : 0u, 9, 0.0f, 0.0f};
    }
    const float box[6] = {-5, 0, 0, 5, 1, 1};
    const double identity[13] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    Holder<IModelCameraSet> cameras;
    ASSERT_EQ((createObject<IModelCameraSet, DepthCameras>(cameras.put(), -1)), S_OK);
    Holder<ITexelSizeField> field;
    ASSERT_EQ(createTexelSizeFieldFromComponent(field.put(), box, identity, component.get(), cameras.get(), 0.5f),
              S_OK);
    // The left keeps camera 0: the excluded points do not make the finer
    // camera 1 a candidate there.
    const double left[3] = {-3, 0.5, 0.5}, right[3] = {3, 0.5, 0.5};
    EXPECT_EQ(field->GetLeafCamera(left), 0);
    EXPECT_EQ(field->GetLeafCamera(right), 1);
    const Float4 v[2] = {{-3, 0.5f, 0.5f, 1}, {3, 0.5f, 0.5f, 1}};
    const double zero[3] = {0, 0, 0}, lo[3] = {-3, 0.5, 0.5}, hi[3] = {3, 0.5, 0.5};
    float values[2] = {};
    ASSERT_EQ(field->EvaluateTexelSizes(2, v, zero, lo, hi, values), S_OK);
    EXPECT_FLOAT_EQ(values[0], 0.02f);
    EXPECT_FLOAT_EQ(values[1], 0.01f);

    // The first camera whose projection cannot be read ends the build.
    Holder<IModelCameraSet> failing;
    ASSERT_EQ((createObject<IModelCameraSet, DepthCameras>(failing.put(), 1)), S_OK);
    EXPECT_EQ(createTexelSizeFieldFromComponent(field.put(), box, identity, component.get(), failing.get(), 0.5f),
              E_FAIL);
    EXPECT_EQ(createTexelSizeFieldFromComponent(field.put(), box, identity, nullptr, cameras.get(), 0.5f),
              E_INVALIDARG);
    EXPECT_EQ(createTexelSizeFieldFromComponent(nullptr, box, identity, component.get(), cameras.get(), 0.5f),
              E_POINTER);
}

} // namespace
} // namespace vm
