// The frame a model export writes in: the export transform of the record's
// coordinate kind around the model's component, with the record's scales
// (0 meaning "not given") and the output system from the settings store.
#include "applications/app/exports/model/model_export_job.h"
#include "applications/app/exports/model/model_import.h"
#include "applications/core/math/ellipsoid.h"
#include "applications/document/component/component.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace vm {
namespace {

// Checks where exported points end up and what reaches the written files. The frame tests build a
// component, a parameter record and a store with the output system, create a frame from them and
// compare its points with positions computed separately. The stored model tests import a
// one-triangle OBJ into the fixture's cache, export it through a plain affine frame and examine
// the resulting file, once for added camera geometry and once for FBX camera nodes. The frame has
// to exist before the camera source and the export that use it.
constexpr char16_t kUtm32[] = u"+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs";

// A component with its points in its own frame; georeferenced, its frame
// sits near Munich with the axes east, north and up.
Holder<IComponent> makeComponent(bool georeferenced, Vector3* origin = nullptr, Matrix3* frame = nullptr)
{
    // A failure gives back an empty holder, which the callers test before they use the component.
    Holder<IInputRecordTable> table;
    Holder<IComponent> component;
    if (FAILED(createInputRecordTable(table.put())) ||
        FAILED(createComponent(GUID{}, 0x102, 0, 0, 0, 0, table.get(), component.put())))
        return {};
    if (georeferenced) {
        const Ellipsoid earth;
        // Latitude 48.1 and longitude 11.5 degrees are turned into radians for the call; the
        // height is 520 metres.
        const Vector3 o = earth.geodeticToEcef(48.1 / kRadiansToDegrees, 11.5 / kRadiansToDegrees, 520.0);
        // Transposed so that the matrix leads from the component's frame to the earth-centred one:
        // g times a point plus the origin is its earth-centred position, as the output system test
        // computes it.
        const Matrix3 g = transposed(earth.localFrameAtEcef(o));
        const double at[3] = {o.x, o.y, o.z};
        component->setOrigin(at);
        component->setGeoRotation(g.m);
        // The flag is added to those already set. Without it the component counts as not
        // georeferenced, whatever its origin and rotation.
        component->setFlags(component->getFlags() | kExportGeoreferencedFlag);
        if (origin)
            *origin = o;
        if (frame)
            *frame = g;
    }
    return component;
}

// The defaults go in first, because they would otherwise overwrite the kind, move and scale given
// by the test. Scales are stored as they come, zeros included.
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

// The definition is what the coordinates are computed with, the type the name shown for it; the
// frame hands them back as definition() and definitionName().
Holder<IPropertySet> outputStore(const char16_t* definition, const char16_t* type)
{
    Holder<IPropertySet> store;
    EXPECT_EQ(S_OK, createPropertySet(store.put()));
    EXPECT_EQ(S_OK, store->SetString(u"CoordinateSystemOutput", definition));
    EXPECT_EQ(S_OK, store->SetString(u"CoordinateSystemOutputType", type));
    return store;
}

// The first point is the component's own origin, the other two lie some hundred units away in
// different directions, so rotation errors show. The coordinates are exact in float, which keeps
// input rounding out of the comparisons.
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
        // A refused request must leave the pointer null, not half built.
        EXPECT_EQ(c.expected == S_OK, frame != nullptr);
        if (frame) {
            EXPECT_EQ(std::uint32_t(c.kind), frame->kind());
        }
    }
    std::unique_ptr<ModelExportFrame> frame;
    // Kind 0 needs no georeference but still needs a component.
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
    // Three points in, nine doubles out, packed as x, y, z for one point after the other.
    ASSERT_EQ(S_OK, frame->transformPoints(nullptr, 3, kPoints, out));
    double back[16];
    frame->matrix(back);
    // What the stored scale (0, 2, 0) has to act as. For the second point this gives 120.5 + 10 =
    // 130.5, 2 * (-80.25 - 20) = -200.5 and 12 + 5 = 17; scaling before moving would give y =
    // -180.5.
    const double effective[3] = {1, 2, 1};
    for (int i = 0; i < 3; ++i) {
        const float* p = &kPoints[i].x;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(effective[k] * (p[k] + move[k]), out[3 * i + k], 1e-4) << i << " " << k;
        // The sidecar's matrix takes the output back onto the model.
        for (int r = 0; r < 3; ++r) {
            // Four values per row, the last being the translation. For y the inverse is 0.5 * y +
            // 20, so -200.5 goes back to -80.25.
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
    // Same component, store, move and scale for both; only the kind differs, so any difference
    // between the outputs comes from it.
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
        // The expected position by a separate route: rotate into the earth-centred axes, add the
        // origin, then let the UTM system convert the point in place.
        double direct[3];
        for (int r = 0; r < 3; ++r)
            direct[r] = g(r, 0) * p[0] + g(r, 1) * p[1] + g(r, 2) * p[2] + (&origin.x)[r];
        ASSERT_EQ(S_OK, utm->transformPointsFromCommon(1, direct));
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(direct[k], a[3 * i + k], 1e-3) << i << " " << k;
            // The same shift for every point, a whole number of units.
            const double shift = a[3 * i + k] - b[3 * i + k];
            EXPECT_NEAR(a[k] - b[k], shift, 1e-3) << i << " " << k;
            // remainder() measures the distance to the nearest multiple, so a shift slightly below
            // a whole number of units still gives nearly 0, where fmod() would give nearly a full
            // unit.
            EXPECT_NEAR(0.0, std::remainder(shift, kExportFrameUnit), 1e-3) << i << " " << k;
        }
        // What is left after the shift is under one unit in easting and northing; the height is
        // not held to this.
        EXPECT_LT(std::fabs(b[3 * i]), kExportFrameUnit);
        EXPECT_LT(std::fabs(b[3 * i + 1]), kExportFrameUnit);
    }
    // The UTM easting near Munich is far from the rounded origin's zero.
    EXPECT_GT(std::fabs(a[0]), kExportFrameUnit);
}

// Gives the export tests a small stored model and a way to count what was written. The folder and
// the model cache come from the base fixture.
class StoredModelExportTest : public testing::ModelStoreTest {
protected:
    Holder<IReconstruction> triangle()
    {
        const std::filesystem::path file = dir_ / "t.obj";
        // The temporary stream is closed at the end of this statement, so the text is complete on
        // disk before the import opens it.
        std::ofstream(file, std::ios::binary) << "v 0 0 0\nv 4 0 0\nv 0 3 0\nf 1 2 3\n";
        const double identity[13] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
        Holder<IReconstruction> out;
        EXPECT_EQ(S_OK, importModelFile(utf8ToUtf16(file.string()).c_str(), cache_.get(), GUID{}, identity, out.put()));
        return out;
    }
    // The counts of "v" and "f" lines.
    std::pair<int, int> counts(const std::filesystem::path& file)
    {
        std::ifstream in(file);
        std::string line;
        int v = 0, f = 0;
        while (std::getline(in, line)) {
            // rfind with position 0 matches only at the start of the line, and the space keeps
            // "vn" and "vt" lines out. The result adds 1 or 0.
            v += line.rfind("v ", 0) == 0;
            f += line.rfind("f ", 0) == 0;
        }
        return {v, f};
    }
};

// A camera 10 units above the plane of the triangle. Its y and z axes are both flipped, so it
// looks down while the rotation stays a proper one, and the principal point (200, 150) is the
// centre of a 400 by 300 image.
FrustumCamera lookingDown(double x, double y)
{
    FrustumCamera camera{};
    const double K[9] = {500, 0, 200, 0, 500, 150, 0, 0, 1};
    const double R[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    for (int i = 0; i < 9; ++i) {
        camera.K[i] = K[i];
        camera.R[i] = R[i];
    }
    camera.centre[0] = x;
    camera.centre[1] = y;
    camera.centre[2] = 10;
    return camera;
}

TEST_F(StoredModelExportTest, CamerasAsAModelPartAddTheirFrustaAndAnEmptyListAddsNothing)
{
    Holder<IReconstruction> model = triangle();
    ASSERT_TRUE(model);
    const double zero[3] = {0, 0, 0};
    const double unit[3] = {1, 1, 1};
    AffineModelExportFrame frame(unit, zero);
    XmlModelExportParams params{};
    ASSERT_EQ(S_OK, setDefaultModelExportParams(&params)); // with the provider's OBJ version
    params.writeInfoFile = 0;
    const std::vector<FrustumCamera> none, two = {lookingDown(0, 0), lookingDown(2, 1)};
    // Each camera adds a closed shape of 8 vertices and 12 triangles, so two add 16 and 24 to the
    // model's 3 and 1. The first case passes the same two cameras with the option off and expects
    // them to be ignored.
    struct Case {
        const char* name;
        bool asPart;
        const std::vector<FrustumCamera>* cameras;
        int vertices, faces;
    } cases[] = {
        {"plain.obj", false, &two, 3, 1},
        {"empty.obj", true, &none, 3, 1},
        {"cameras.obj", true, &two, 3 + 16, 1 + 24},
    };
    for (const Case& c : cases) {
        // The record is shared by the cases, and this is the one field that changes between them.
        params.camerasAsModelPart = c.asPart;
        const std::filesystem::path file = dir_ / c.name;
        ASSERT_EQ(S_OK,
                  exportStoredModel(model.get(), params, utf8ToUtf16(file.string()).c_str(), frame, nullptr, c.cameras))
            << c.name;
        EXPECT_EQ(std::make_pair(c.vertices, c.faces), counts(file)) << c.name;
    }
}

// An FBX export asked for its cameras writes one camera node per camera of
// the source it is given, named after the camera's image; without
// "exportCameras" the source is left alone.
TEST_F(StoredModelExportTest, FbxExportWritesTheCamerasOfItsSource)
{
    Holder<IReconstruction> model = triangle();
    ASSERT_TRUE(model);
    const double zero[3] = {0, 0, 0};
    const double unit[3] = {1, 1, 1};
    AffineModelExportFrame frame(unit, zero);
    XmlModelExportParams params{};
    ASSERT_EQ(S_OK, setDefaultModelExportParams(&params));
    params.writeInfoFile = 0;
    Holder<Orvanta::ImportExport::IFormatsProvider> provider;
    ASSERT_EQ(S_OK,
              Orvanta::ImportExport::CreateFormatsProvider(Orvanta::ImportExport::kExportFormats, provider.put()));
    std::uint32_t fbx = 0;
    ASSERT_EQ(S_OK, provider->FindFormat(u"fbx", &fbx));
    // Replaces the version set by the defaults, so it has to follow them; the version id is what
    // selects FBX as the output format. The last argument is the room in versionId.
    ASSERT_EQ(S_OK, provider->GetVersionId(fbx, 0, params.versionId, 128));
    Holder<CameraExportSource> cameras;
    ASSERT_EQ(S_OK,
              createModelExportCameraSource({lookingDown(0, 0), lookingDown(2, 1)},
                                            {{u"photos/IMG_0101.jpg", 400, 300}, {u"photos/IMG_0102.jpg", 400, 300}},
                                            frame, cameras.put()));
    // Reads the raw bytes. A std::string may contain zero bytes, so the search below also works
    // past them in a binary file.
    const auto fileText = [](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    struct Case {
        const char* name;
        std::uint8_t exportCameras;
        bool written;
    } cases[] = {{"with.fbx", 1, true}, {"without.fbx", 0, false}};
    for (const Case& c : cases) {
        params.exportCameras = c.exportCameras;
        const std::filesystem::path file = dir_ / c.name;
        // The source is handed over in both cases; only exportCameras decides whether it is used.
        ASSERT_EQ(S_OK, exportStoredModel(model.get(), params, utf8ToUtf16(file.string()).c_str(), frame, nullptr,
                                          nullptr, nullptr, nullptr, cameras.get()))
            << c.name;
        const std::string text = fileText(file);
        // An empty or unreadable file contains no names either, and without this check the
        // "without" case would pass on it.
        ASSERT_FALSE(text.empty()) << c.name;
        // One comparison serves both cases: the name has to be there when cameras are asked for
        // and absent when they are not. It is searched for without its "photos/" folder.
        EXPECT_EQ(c.written, text.find("IMG_0101.jpg") != std::string::npos) << c.name;
        EXPECT_EQ(c.written, text.find("IMG_0102.jpg") != std::string::npos) << c.name;
    }
}

} // namespace
} // namespace vm
