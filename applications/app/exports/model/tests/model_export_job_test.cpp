// The frame a model export writes in: the export transform of the record's
// coordinate kind around the model's component, with the record's scales
// (0 meaning "not given") and the output system from the settings store.
#include "applications/app/exports/model/model_export_job.h"
#include "applications/core/math/ellipsoid.h"
#include "applications/document/component/component.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace vm {
namespace {

constexpr char16_t kUtm32[] = u"+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs";

// A component with its points in its own frame; georeferenced, its frame
// sits near Munich with the axes east, north and up.
Holder<IComponent> makeComponent(bool georeferenced, Vector3* origin = nullptr, Matrix3* frame = nullptr)
{
    Holder<IInputRecordTable> table;
    Holder<IComponent> component;
    if (FAILED(createInputRecordTable(table.put())) ||
        FAILED(createComponent(GUID{}, 0x102, 0, 0, 0, 0, table.get(), component.put())))
        return {};
    if (georeferenced) {
        const Ellipsoid earth;
        const Vector3 o = earth.geodeticToEcef(48.1 / kRadiansToDegrees, 11.5 / kRadiansToDegrees, 520.0);
        const Matrix3 g = transposed(earth.localFrameAtEcef(o));
        const double at[3] = {o.x, o.y, o.z};
        component->setOrigin(at);
        component->setGeoRotation(g.m);
        component->setFlags(component->getFlags() | kExportGeoreferencedFlag);
        if (origin)
            *origin = o;
        if (frame)
            *frame = g;
    }
    return component;
}

XmlModelExportParams record(std::int32_t kind, const double move[3], const double scale[3])
{
    XmlModelExportParams params{};
    setModelExportDefaults(&params, nullptr);
    params.coordinateKind = kind;
    for (int k = 0; k < 3; ++k) {
        params.move[k] = move[k];
        params.scale[k] = scale[k];
    }
    return params;
}

Holder<IPropertySet> outputStore(const char16_t* definition, const char16_t* type)
{
    Holder<IPropertySet> store;
    EXPECT_EQ(S_OK, createPropertySet(store.put()));
    EXPECT_EQ(S_OK, store->SetString(u"CoordinateSystemOutput", definition));
    EXPECT_EQ(S_OK, store->SetString(u"CoordinateSystemOutputType", type));
    return store;
}

const ModelExportPoint kPoints[3] = {{0, 0, 0, 1}, {120.5f, -80.25f, 12, 1}, {-300, 410, 3.5f, 1}};

TEST(ModelExportFrameTest, KindsOneAndTwoNeedAGeoreferencedComponent)
{
    const double move[3] = {0, 0, 0};
    const double unit[3] = {1, 1, 1};
    struct Case {
        bool georeferenced;
        std::int32_t kind;
        HRESULT expected;
    } cases[] = {
        {false, 0, S_OK}, {false, 1, E_INVALIDARG}, {false, 2, E_INVALIDARG},
        {true, 0, S_OK},  {true, 1, S_OK},          {true, 2, S_OK},
    };
    Holder<IPropertySet> store = outputStore(kUtm32, u"UTM 32");
    for (const Case& c : cases) {
        Holder<IComponent> component = makeComponent(c.georeferenced);
        ASSERT_TRUE(component);
        std::unique_ptr<ModelExportFrame> frame;
        EXPECT_EQ(c.expected,
                  createModelExportFrame(component.get(), record(c.kind, move, unit), store.get(), nullptr, frame))
            << c.georeferenced << " " << c.kind;
        EXPECT_EQ(c.expected == S_OK, frame != nullptr);
        if (frame)
            EXPECT_EQ(std::uint32_t(c.kind), frame->kind());
    }
    std::unique_ptr<ModelExportFrame> frame;
    EXPECT_EQ(E_INVALIDARG, createModelExportFrame(nullptr, record(0, move, unit), nullptr, nullptr, frame));
}

TEST(ModelExportFrameTest, ProjectFrameMovesThenScalesAndAStoredZeroScaleCountsAsOne)
{
    Holder<IComponent> component = makeComponent(false);
    ASSERT_TRUE(component);
    const double move[3] = {10, -20, 5};
    const double scale[3] = {0, 2, 0}; // x and z not given, as a settings file holding only its header
    const XmlModelExportParams params = record(0, move, scale);
    std::unique_ptr<ModelExportFrame> frame;
    ASSERT_EQ(S_OK, createModelExportFrame(component.get(), params, nullptr, nullptr, frame));
    // The record keeps what it read.
    EXPECT_EQ(0.0, params.scale[0]);
    double out[9];
    ASSERT_EQ(S_OK, frame->transformPoints(nullptr, 3, kPoints, out));
    double back[16];
    frame->matrix(back);
    const double effective[3] = {1, 2, 1};
    for (int i = 0; i < 3; ++i) {
        const float* p = &kPoints[i].x;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(effective[k] * (p[k] + move[k]), out[3 * i + k], 1e-4) << i << " " << k;
        // The sidecar's matrix takes the output back onto the model.
        for (int r = 0; r < 3; ++r) {
            const double* row = back + 4 * r;
            const double q = row[0] * out[3 * i] + row[1] * out[3 * i + 1] + row[2] * out[3 * i + 2] + row[3];
            EXPECT_NEAR(p[r], q, 1e-4) << i << " " << r;
        }
    }
    // Distinct points stay distinct: a scale of 0 taken as it stands would
    // put every vertex onto one coordinate.
    EXPECT_GT(std::fabs(out[3] - out[6]), 100.0);
    // Without a store the output system is the default's.
    ASSERT_NE(nullptr, frame->definition());
    EXPECT_EQ(std::u16string(u"+proj=geocent +ellps=WGS84 +no_defs"), frame->definition());
    EXPECT_EQ(std::u16string(u"local:1 - Euclidean"), frame->definitionName());
}

TEST(ModelExportFrameTest, OutputSystemsTakeTheComponentFrameAndTheShiftedOneARoundedOrigin)
{
    Vector3 origin{};
    Matrix3 g = Matrix3::identity();
    Holder<IComponent> component = makeComponent(true, &origin, &g);
    ASSERT_TRUE(component);
    Holder<IPropertySet> store = outputStore(kUtm32, u"UTM 32");
    const double move[3] = {0, 0, 0};
    const double unit[3] = {1, 1, 1};
    std::unique_ptr<ModelExportFrame> system, shifted;
    ASSERT_EQ(S_OK, createModelExportFrame(component.get(), record(1, move, unit), store.get(), nullptr, system));
    ASSERT_EQ(S_OK, createModelExportFrame(component.get(), record(2, move, unit), store.get(), nullptr, shifted));
    EXPECT_EQ(std::u16string(kUtm32), system->definition());
    EXPECT_EQ(std::u16string(u"UTM 32"), system->definitionName());
    double a[9], b[9];
    ASSERT_EQ(S_OK, system->transformPoints(nullptr, 3, kPoints, a));
    ASSERT_EQ(S_OK, shifted->transformPoints(nullptr, 3, kPoints, b));
    Holder<ICoordinateSystem> utm;
    ASSERT_EQ(S_OK, CreateCoordinateSystem(kUtm32, utm.put()));
    for (int i = 0; i < 3; ++i) {
        const float* p = &kPoints[i].x;
        double direct[3];
        for (int r = 0; r < 3; ++r)
            direct[r] = g(r, 0) * p[0] + g(r, 1) * p[1] + g(r, 2) * p[2] + (&origin.x)[r];
        ASSERT_EQ(S_OK, utm->transformPointsFromCommon(1, direct));
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(direct[k], a[3 * i + k], 1e-3) << i << " " << k;
            // The same shift for every point, a whole number of units.
            const double shift = a[3 * i + k] - b[3 * i + k];
            EXPECT_NEAR(a[k] - b[k], shift, 1e-3) << i << " " << k;
            EXPECT_NEAR(0.0, std::remainder(shift, kExportFrameUnit), 1e-3) << i << " " << k;
        }
        EXPECT_LT(std::fabs(b[3 * i]), kExportFrameUnit);
        EXPECT_LT(std::fabs(b[3 * i + 1]), kExportFrameUnit);
    }
    // The UTM easting near Munich is far from the rounded origin's zero.
    EXPECT_GT(std::fabs(a[0]), kExportFrameUnit);
}

} // namespace
} // namespace vm
