/*
 * Drives the whole-model and single-part exports with an in-memory model and an exporter that
 * records its calls, so no real format writer takes part. A test builds a TestModel with
 * twoSquares, gives the recorder its parameters, runs the export through a frame, then compares
 * the recorded call order and copied arrays with values worked out by hand. The recorder's answers
 * to GetParams and GetState steer the export, so they must be set before the run. Calls and
 * triangles pile up inside a recorder, which is why a further export gets a fresh one.
 */
#include "applications/alignment/engine/testing/recording_progress.h"
#include "applications/app/exports/model/model_export_settings.h"
#include "applications/app/exports/model/model_export_stream.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace vm {
namespace {

// Records every call and what it was handed.
class RecordingExporter final : public IReconstructionExporter {
public:
    HRESULT QueryInterface(const IID&, void** out) override
    {
        // Clears the caller's pointer before refusing, so no stale interface is left in it; a null
        // out has nothing to clear and gets E_POINTER.
        return out ? (*out = nullptr, E_NOINTERFACE) : E_POINTER;
    }
    // The counts are constants because recorders live on the test's stack: Release must not delete
    // the object.
    std::uint32_t AddRef() override { return 2; }
    std::uint32_t Release() override { return 1; }

    HRESULT GetFileName(char16_t* buffer, std::uint32_t capacity) override
    {
        calls.push_back("GetFileName");
        // The capacity counts UTF-16 units and has to cover the terminator too, so a name of 9
        // units needs a capacity of at least 10.
        if (fileName.size() + 1 > capacity)
            return E_FAIL;
        std::memcpy(buffer, fileName.c_str(), (fileName.size() + 1) * sizeof(char16_t));
        return S_OK;
    }
    HRESULT GetParams(XmlModelExportParams* out) override
    {
        calls.push_back("GetParams");
        *out = params;
        return S_OK;
    }
    HRESULT GetState(std::int32_t* out) override
    {
        calls.push_back("GetState");
        *out = state;
        return S_OK;
    }
    HRESULT Begin(const ExportBeginRecord* record) override
    {
        calls.push_back("Begin");
        begin = *record;
        return S_OK;
    }
    HRESULT ReservedCall(float* value) override
    {
        calls.push_back("ReservedCall");
        reservedValue = *value;
        return S_OK;
    }
    HRESULT WriteVertices(std::uint32_t count, const double* positions, const std::uint32_t* colourArray,
                          const float* normalArray) override
    {
        calls.push_back("WriteVertices");
        // Three doubles per vertex. The arrays belong to the caller and the tests look at them
        // after the export has returned, so they are copied here.
        vertices.assign(positions, positions + 3 * std::size_t(count));
        colours = colourArray ? std::vector<std::uint32_t>(colourArray, colourArray + count)
                              : std::vector<std::uint32_t>();
        // Noted apart from the list, because an empty list could also come from a count of zero.
        gotColours = colourArray != nullptr;
        // Four floats per normal, not three; the fourth carries the marker that the normals test
        // looks at.
        normals = normalArray ? std::vector<float>(normalArray, normalArray + 4 * std::size_t(count))
                              : std::vector<float>();
        // Returned only after recording, so a vertex call that is told to fail still appears in
        // the call list.
        return failVertices;
    }
    HRESULT WriteTriangles(std::uint32_t count, const std::int32_t* indices, ITexCoordSource*) override
    {
        calls.push_back("WriteTriangles");
        // Appended rather than assigned: a whole-model export of twoSquares makes one call per
        // part, and the tests compare the joined list.
        triangles.insert(triangles.end(), indices, indices + 3 * std::size_t(count));
        return S_OK;
    }
    HRESULT EndGeometry() override { return record("EndGeometry"); }
    HRESULT WriteMaterials(ITextureSource*, IProgressReportCallback*) override { return record("WriteMaterials"); }
    HRESULT WriteTextures(ITextureSource*, IProgressReportCallback*) override { return record("WriteTextures"); }
    HRESULT WriteCameras(CameraExportSource*, CameraImageWriter* writer, IProgressReportCallback*) override
    {
        cameraWriterGiven = writer != nullptr;
        return record("WriteCameras");
    }
    HRESULT Finish() override { return record("Finish"); }

    HRESULT record(const char* name)
    {
        calls.push_back(name);
        return S_OK;
    }
    std::string joined() const
    {
        std::string s;
        for (const std::string& c : calls)
            s += (s.empty() ? "" : " ") + c;
        return s;
    }

    XmlModelExportParams params{};
    std::int32_t state = 0;
    std::u16string fileName;
    HRESULT failVertices = S_OK;
    std::vector<std::string> calls;
    ExportBeginRecord begin{};
    // Starts away from 0, so finding 0 after an export also proves that ReservedCall was made.
    float reservedValue = -1.0f;
    std::vector<double> vertices;
    std::vector<std::uint32_t> colours;
    bool gotColours = false;
    std::vector<float> normals;
    std::vector<std::int32_t> triangles;
    bool cameraWriterGiven = false;
};

struct TestPart {
    // Added to the part-local positions to place the part in the model: local x = 1 with origin x
    // = 1 lies at x = 2.
    double origin[3] = {0, 0, 0};
    // Own vertices first, then the border vertices, so borders[i] describes vertices[own + i].
    std::vector<ModelExportPoint> vertices;
    std::uint32_t own = 0;
    std::vector<PartBorderRecord> borders;
    // Three part-local indices per triangle; they may point at own and border vertices alike.
    std::vector<std::uint32_t> triangles;
    std::vector<float> colours; // empty: none
};

class TestModel final : public ModelStreamSource {
public:
    std::vector<TestPart> parts;
    std::uint32_t partCount() override { return static_cast<std::uint32_t>(parts.size()); }
    HRESULT part(std::uint32_t index, ModelStreamPart* out) override
    {
        // An index outside the model throws here instead of reading past the list.
        TestPart& p = parts.at(index);
        *out = ModelStreamPart{};
        for (int k = 0; k < 3; ++k)
            out->origin[k] = p.origin[k];
        // The arrays are lent, not copied: they stay valid only while the model lives and its
        // parts are not resized.
        out->vertices = p.vertices.data();
        out->ownVertexCount = p.own;
        out->borderVertexCount = static_cast<std::uint32_t>(p.borders.size());
        out->borders = p.borders.data();
        out->triangles = p.triangles.data();
        out->triangleCount = static_cast<std::uint32_t>(p.triangles.size() / 3);
        out->hasColours = !p.colours.empty();
        out->colours = p.colours.empty() ? nullptr : p.colours.data();
        // Derived from the array, so a test can shorten the colours and make the count disagree
        // with the vertices: 8 floats give 2 colours.
        out->colourCount = static_cast<std::uint32_t>(p.colours.size() / 4);
        return S_OK;
    }
    // A model without textures. The expected call lists still hold WriteMaterials and
    // WriteTextures, so those calls do not depend on a texture source.
    ITextureSource* textures() override { return nullptr; }
    std::uint32_t textureSide() override { return 0; }
};

// Two unit squares side by side in two parts: the shared edge x = 1 as two
// border vertices with the same keys in both parts; part 0 also has an
// unused vertex. Colours in (b, g, r, a).
TestModel twoSquares(bool colourSecond = true)
{
    TestModel model;
    TestPart a;
    // Vertices 0 and 1 are the left edge, 2 is the unused one, and 3 and 4 are the border vertices
    // at (1,0) and (1,1).
    a.vertices = {{0, 0, 0, 1}, {0, 1, 0, 1}, {5, 5, 5, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}};
    a.own = 3;
    a.borders = {{7, 8, 0}, {7, 9, 0}};
    a.triangles = {0, 3, 4, 0, 4, 1};
    a.colours = {10, 20, 30, 255, 11, 21, 31, 255, 12, 22, 32, 255, 13, 23, 33, 255, 14, 24, 34, 255};
    TestPart b;
    b.origin[0] = 1.0; // part-local coordinates from x = 1
    // With the origin added these are (2,0), (2,1), (1,1) and (1,0); the last two are the shared
    // edge.
    b.vertices = {{1, 0, 0, 1}, {1, 1, 0, 1}, {0, 1, 0, 1}, {0, 0, 0, 1}};
    b.own = 2;
    // The keys stand in the opposite order to part 0, so matching border vertices by their place
    // in the list instead of by key would swap the two ends of the edge.
    b.borders = {{7, 9, 0}, {7, 8, 0}};
    b.triangles = {3, 0, 1, 3, 1, 2};
    // The border colours of this part, 200 and 201, differ from part 0's 13 and 14 at the same
    // points, so the output shows which part's colour was kept.
    if (colourSecond)
        b.colours = {40, 50, 60, 255, 41, 51, 61, 255, 200, 200, 200, 255, 201, 201, 201, 255};
    model.parts = {a, b};
    return model;
}

XmlModelExportParams paramsWith(std::uint8_t normals, std::int32_t colourMode)
{
    XmlModelExportParams p;
    // The defaults are filled in first; run after the two assignments, they could overwrite them.
    setModelExportDefaults(&p, u"obj 001 OBJ");
    p.exportNormals = normals;
    p.colorMode = colourMode;
    return p;
}

// A scale of one with zeros leaves coordinates unchanged, so expected positions can be read
// straight from the parts.
const double kUnit[3] = {1, 1, 1};
const double kZero[3] = {0, 0, 0};

TEST(ModelStreaming, SharedBorderVerticesBecomeOneOutputVertex)
{
    TestModel model = twoSquares();
    RecordingExporter exporter;
    exporter.params = paramsWith(0, 0);
    AffineModelExportFrame frame(kUnit, kZero);
    ASSERT_EQ(exportModelToExporter(&exporter, model, frame, {}), S_OK);
    // Each part brings its own WriteTriangles, but the vertices of all parts arrive in a single
    // call before them, since the triangles index the merged list.
    EXPECT_EQ(exporter.joined(), "GetParams GetState Begin ReservedCall WriteVertices WriteTriangles WriteTriangles "
                                 "EndGeometry WriteMaterials WriteTextures Finish");
    EXPECT_EQ(exporter.reservedValue, 0.0f);
    // 3 own + 2 border of part 0, then the 2 own of part 1.
    const std::vector<double> expected = {0, 0, 0, 0, 1, 0, 5, 5, 5, 1, 0, 0, 1, 1, 0, 2, 0, 0, 2, 1, 0};
    EXPECT_EQ(exporter.vertices, expected);
    EXPECT_EQ(exporter.begin.reserved, 1u);
    // 5 + 4 vertices go in and 7 come out, because the two border vertices of part 1 are already
    // there. The unused vertex is counted and written as well.
    EXPECT_EQ(exporter.begin.vertexCount, 7u);
    EXPECT_EQ(exporter.begin.triangleCount, 4u);
    EXPECT_EQ(exporter.begin.flags & 0xFF, 1u);
    // Part 1's local indices 0, 1, 2, 3 map to 5, 6, 4, 3: its own vertices follow the five of
    // part 0, and its borders resolve to part 0's by key. So {3, 0, 1} becomes {3, 5, 6} and {3,
    // 1, 2} becomes {3, 6, 4}.
    const std::vector<std::int32_t> triangles = {0, 3, 4, 0, 4, 1, 3, 5, 6, 3, 6, 4};
    EXPECT_EQ(exporter.triangles, triangles);
    // The shared vertices keep the lower part's colour; red in the low byte.
    ASSERT_EQ(exporter.colours.size(), 7u);
    // Stored (10, 20, 30, 255) in b, g, r, a order packs to alpha FF, blue 0A, green 14, red 1E.
    EXPECT_EQ(exporter.colours[0], 0xFF0A141Eu);
    // 13, 23, 33 from part 0. Taking part 1's colour for the same point would give C9 in all three
    // lower bytes.
    EXPECT_EQ(exporter.colours[3], 0xFF0D1721u);
    EXPECT_EQ(exporter.colours[4], 0xFF0E1822u);
    EXPECT_EQ(exporter.colours[5], 0xFF28323Cu);
}

// One vertex array serves the whole model, so a single part without colours drops them for all,
// and the export still succeeds.
TEST(ModelStreaming, ColoursOnlyWhenEveryPartHasThem)
{
    struct Case {
        const char* name;
        bool colourSecond;
        std::int32_t colourMode;
        bool expected;
    };
    const Case cases[] = {
        {"all parts coloured", true, 0, true},
        {"second part without colours", false, 0, false},
        {"one colour mode", true, 1, false},
        {"no colour mode", true, 2, false},
    };
    for (const Case& c : cases) {
        TestModel model = twoSquares(c.colourSecond);
        RecordingExporter exporter;
        exporter.params = paramsWith(0, c.colourMode);
        AffineModelExportFrame frame(kUnit, kZero);
        ASSERT_EQ(exportModelToExporter(&exporter, model, frame, {}), S_OK) << c.name;
        EXPECT_EQ(exporter.gotColours, c.expected) << c.name;
        // The low byte of the flags given to Begin has to agree with what WriteVertices later
        // receives; the higher bits are masked out as not under test.
        EXPECT_EQ(exporter.begin.flags & 0xFF, c.expected ? 1u : 0u) << c.name;
    }
}

// The export gets pointers to the model's own index arrays. Renumbering for the merged list must
// therefore happen in a copy, or part 1's {3, 0, 1} would stay behind as {3, 5, 6} and a second
// export would go wrong.
TEST(ModelStreaming, StoredTrianglesKeepTheirPartIndices)
{
    TestModel model = twoSquares();
    const std::vector<std::uint32_t> before = model.parts[1].triangles;
    RecordingExporter exporter;
    exporter.params = paramsWith(1, 0);
    AffineModelExportFrame frame(kUnit, kZero);
    ASSERT_EQ(exportModelToExporter(&exporter, model, frame, {}), S_OK);
    EXPECT_EQ(model.parts[1].triangles, before);
    EXPECT_EQ(model.parts[0].triangles, (std::vector<std::uint32_t>{0, 3, 4, 0, 4, 1}));
}

TEST(ModelStreaming, NormalsAreUnitMeansAndUnusedVerticesKeepTheMarker)
{
    TestModel model = twoSquares();
    RecordingExporter exporter;
    exporter.params = paramsWith(1, 0);
    const double scale[3] = {2, 2, 2};
    AffineModelExportFrame frame(scale, kZero);
    ASSERT_EQ(exportModelToExporter(&exporter, model, frame, {}), S_OK);
    // Seven merged vertices with four floats each.
    ASSERT_EQ(exporter.normals.size(), 28u);
    for (int v = 0; v < 7; ++v) {
        const float* n = &exporter.normals[4 * v];
        // Vertex 2 belongs to no triangle, so it has no faces to average: its direction stays zero
        // and the fourth float holds 2^-23. Used vertices have 0 there.
        if (v == 2) {
            EXPECT_EQ(n[0], 0.0f);
            EXPECT_EQ(n[2], 0.0f);
            EXPECT_EQ(n[3], std::ldexp(1.0f, -23));
        } else {
            // Both squares lie in the plane z = 0 and wind counter-clockwise seen from +z, so the
            // mean normal is +z even on the shared edge.
            EXPECT_NEAR(n[2], 1.0f, 1e-6) << v;
            EXPECT_EQ(n[3], 0.0f) << v;
        }
    }
    // Vertex 6 is part 1's local (1, 1, 0): 1 plus the origin 1 is 2, times the scale 2 is 4.
    EXPECT_EQ(exporter.vertices[3 * 6], 4.0) << "the frame's scale applies";

    // Off: no normals reach the exporter.
    RecordingExporter plain;
    plain.params = paramsWith(0, 0);
    ASSERT_EQ(exportModelToExporter(&plain, model, frame, {}), S_OK);
    EXPECT_TRUE(plain.normals.empty());
}

class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name keep test runs side by side out of each other's folders.
        folder_ = std::filesystem::temp_directory_path() /
                  ("vm_stream_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can come round again, so leftovers under the same name are removed before
        // the folder is made.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
};

// Once Begin has run, EndGeometry and Finish must follow even after a failure, while materials,
// textures and the sidecar are left out. The sidecar's file name is only asked for after Finish.
TEST_F(ScratchFolder, FailuresStillEndTheExporterAndWriteNoSidecar)
{
    struct Case {
        const char* name;
        bool cancelAtVertices;
        HRESULT failVertices;
        std::uint8_t triangles;
        HRESULT expected;
        const char* calls;
    };
    const Case cases[] = {
        {"cancelled", true, S_OK, 1, E_ABORT, "GetParams GetState Begin ReservedCall WriteVertices EndGeometry Finish"},
        {"vertices fail", false, E_FAIL, 1, E_FAIL,
         "GetParams GetState Begin ReservedCall WriteVertices EndGeometry Finish"},
        {"no triangles", false, S_OK, 0, S_OK,
         "GetParams GetState Begin ReservedCall WriteVertices EndGeometry WriteMaterials WriteTextures Finish "
         "GetFileName"},
    };
    for (const Case& c : cases) {
        TestModel model = twoSquares();
        RecordingExporter exporter;
        exporter.params = paramsWith(0, 0);
        exporter.params.writeInfoFile = 1;
        exporter.params.exportTriangles = c.triangles;
        exporter.failVertices = c.failVertices;
        // The case's index in the name gives each case its own file, so a sidecar from one case
        // cannot be mistaken for another's.
        const std::filesystem::path file = folder_ / (std::string("m") + std::to_string(&c - cases) + ".obj");
        exporter.fileName = utf8ToUtf16(file.string());
        // Cancels once the vertex stage begins.
        class CancelAtVertices final : public IProgressReportCallback {
        public:
            HRESULT QueryInterface(const IID&, void** out) override
            {
                return out ? (*out = nullptr, E_NOINTERFACE) : E_POINTER;
            }
            std::uint32_t AddRef() override { return 2; }
            std::uint32_t Release() override { return 1; }
            void BeginStage(std::uint32_t, float weight) override
            {
                // The vertex stage is recognised by its weight alone, compared exactly. If that
                // weight changes in the export, the cancelled case no longer cancels. The flag
                // latches, so later stages cannot undo it.
                cancelled = cancelled || (armed && weight == 0.1f);
            }
            HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
            HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
            HRESULT Log(TextOrStringId, ...) override { return S_OK; }
            // In the cancelled case WriteVertices is still in the expected calls: the cancellation
            // takes effect after the vertices are handed over, before the first triangles.
            bool IsCancelled() override { return cancelled; }
            void EndStage(HRESULT, std::int32_t*) override {}
            HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
            HRESULT CreateChildSink(IProgressReportCallback** out) override
            {
                return out ? (*out = nullptr, E_NOTIMPL) : E_POINTER;
            }
            bool armed = false;
            bool cancelled = false;
        } progress;
        // Unarmed, the same callback lets the other cases run through, so their outcome comes from
        // the exporter or the parameters.
        progress.armed = c.cancelAtVertices;
        ModelStreamExtras extras;
        extras.progress = &progress;
        AffineModelExportFrame frame(kUnit, kZero);
        EXPECT_EQ(exportModelToExporter(&exporter, model, frame, extras), c.expected) << c.name;
        EXPECT_EQ(exporter.joined(), c.calls) << c.name;
        // The recorder writes no model file, so only the sidecar, named by adding its ending to
        // the full file name, can appear in the folder.
        EXPECT_EQ(std::filesystem::exists(file.string() + ".vmInfo"), SUCCEEDED(c.expected)) << c.name;
    }
}

// The state is checked before Begin, so nothing has been opened and neither EndGeometry nor Finish
// is due.
TEST(ModelStreaming, AnotherStateIsNotWritten)
{
    TestModel model = twoSquares();
    RecordingExporter exporter;
    exporter.params = paramsWith(0, 0);
    exporter.state = 1;
    AffineModelExportFrame frame(kUnit, kZero);
    EXPECT_EQ(exportModelToExporter(&exporter, model, frame, {}), E_NOTIMPL);
    EXPECT_EQ(exporter.joined(), "GetParams GetState");
}

// A part exported alone is not merged with its neighbour: part 0 gives 5 vertices and part 1 gives
// 4, border vertices included, and the triangles keep their local numbers.
TEST(ModelPartStreaming, OnePartKeepsItsBorderVerticesAndLocalIndices)
{
    TestModel model = twoSquares();
    for (std::uint32_t part = 0; part < 2; ++part) {
        RecordingExporter exporter;
        exporter.params = paramsWith(0, 0);
        exporter.params.exportCameras = 1;
        AffineModelExportFrame frame(kUnit, kZero);
        ASSERT_EQ(exportModelPartToExporter(&exporter, part, model, frame, {}), S_OK);
        const TestPart& p = model.parts[part];
        EXPECT_EQ(exporter.begin.vertexCount, p.vertices.size());
        ASSERT_EQ(exporter.vertices.size(), 3 * p.vertices.size());
        // The origin still applies: part 1's first vertex has local x = 1 and is written at 2.
        EXPECT_EQ(exporter.vertices[0], p.vertices[0].x + p.origin[0]);
        EXPECT_EQ(exporter.triangles, std::vector<std::int32_t>(p.triangles.begin(), p.triangles.end()));
        const bool textures = exporter.joined().find("WriteTextures") != std::string::npos;
        EXPECT_EQ(textures, part == 0) << "textures are written with part 0 only";
        EXPECT_NE(exporter.joined().find("WriteMaterials"), std::string::npos);
    }
}

TEST(ModelPartStreaming, BadPartsAreRefused)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough, because the lambdas below capture nothing.
        void (*spoil)(TestModel&);
        HRESULT expected;
    };
    // Part 1 has 4 vertices, so 8 floats are 2 colours too few, and 4 is the first corner index
    // out of range.
    const Case cases[] = {
        {"colour mode 0 without colours", [](TestModel& m) { m.parts[1].colours.clear(); }, E_UNEXPECTED},
        {"fewer colours than vertices", [](TestModel& m) { m.parts[1].colours.resize(8); }, E_FAIL},
        {"corner outside the part", [](TestModel& m) { m.parts[1].triangles[4] = 4; }, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        TestModel model = twoSquares();
        c.spoil(model);
        RecordingExporter exporter;
        exporter.params = paramsWith(0, 0);
        AffineModelExportFrame frame(kUnit, kZero);
        EXPECT_EQ(exportModelPartToExporter(&exporter, 1, model, frame, {}), c.expected) << c.name;
        // The part is checked before Begin, so a refused part leaves no half-written output
        // behind.
        EXPECT_EQ(exporter.joined(), "GetParams GetState") << c.name;
        RecordingExporter whole;
        whole.params = paramsWith(0, 0);
        if (c.expected != E_UNEXPECTED) { // the whole model drops colours a part lacks
            EXPECT_EQ(exportModelToExporter(&whole, model, frame, {}), c.expected) << c.name;
        }
    }
}

} // namespace
} // namespace vm
