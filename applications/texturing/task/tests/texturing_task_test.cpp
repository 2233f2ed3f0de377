/*
 * Checks what texturingTask does around its passes: which kinds it runs, with what limits and
 * inputs, and what it reports on a refusal, a cancel or a failure. Each test works on a model with
 * one flat square part and one stored page, built in SetUp, plus fake cameras, images and progress
 * sink. The task gets fakeLookup as its launcher table, so the passes it runs are fakePass
 * instances that record their inputs in globals. Those globals outlive a single test, so SetUp
 * clears them.
 */
#include "applications/texturing/task/texturing_task.h"

#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/testing/model_store_fixture.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/mvs/depthmaps/tie_point_depth.h"
#include "applications/texturing/inputs/texture_page_set.h"
#include "platform/physical_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vm {
namespace {

// Cameras straight down on the plane z = 0; images of 640 x 480, f = 500.
class DownCameras final : public ComObject<DownCameras, IImageDepthRanges> {
public:
    // The length of this vector is the camera count. As the plane lies at z = 0, a height is also
    // the depth of the plane below that camera.
    std::vector<double> heights{0.09, 0.05, 0.18};
    CameraModelCode code = 0x100;

    std::uint32_t GetCount() override { return std::uint32_t(heights.size()); }
    HRESULT GetCameraDescription(std::int32_t index, const Vector3*, std::uint32_t downscale,
                                 CameraDescription* out) override
    {
        // Downscale 0 has to be refused before the divisions below. With downscale 2 the answer is
        // focal 250, centre (160, 120) and a 320 x 240 image.
        if (index < 0 || std::uint32_t(index) >= heights.size() || downscale == 0)
            return E_INVALIDARG;
        std::memset(out, 0, sizeof *out);
        const double s = 1.0 / downscale;
        const double k[9] = {500 * s, 0, 320 * s, 0, 500 * s, 240 * s, 0, 0, 1};
        std::memcpy(out->undistortedMatrix.m, k, sizeof k);
        out->rotation = Matrix3{};
        // A half turn about the x axis points the camera's z axis down. Taken as R * x + t, the
        // world origin lands at (0, 0, height), in front of the camera.
        out->rotation(0, 0) = 1;
        out->rotation(1, 1) = -1;
        out->rotation(2, 2) = -1;
        out->translation = {0, 0, heights[index]};
        out->intrinsics.focal = 500 * s;
        out->intrinsics.aspect = 1;
        out->width = 640 / downscale;
        out->height = 480 / downscale;
        return S_OK;
    }
    HRESULT GetCameraUsage(std::int32_t, CameraUsage* out) override
    {
        *out = CameraUsage{1, 1, 0, 1.0f, 1.0f, 1};
        return S_OK;
    }
    CameraModelCode GetPixelModelCode() override { return code; }
    // The range brackets the plane: height 0.09 gives about 0.045 to 0.18, with the real depth of
    // 0.09 inside it.
    HRESULT getDepthRange(std::uint32_t image, float* nearDepth, float* farDepth) override
    {
        if (image >= heights.size())
            return E_INVALIDARG;
        *nearDepth = float(heights[image] * 0.5);
        *farDepth = float(heights[image] * 2.0);
        return S_OK;
    }
};

// Answers sizes only: three images to match the three default heights, with the size the cameras
// have at downscale 1. Requests for pixels get E_NOTIMPL, so no test can depend on image content.
class SizedImages final : public ComObject<SizedImages, ICameraImageProvider> {
public:
    std::uint32_t GetCount() override { return 3; }
    HRESULT GetImageSize(std::int32_t index, std::uint32_t* size) override
    {
        if (index < 0 || index >= 3)
            return E_INVALIDARG;
        size[0] = 640;
        size[1] = 480;
        return S_OK;
    }
    HRESULT CreateImage(std::uint32_t, std::int32_t, IImageSource**) override { return E_NOTIMPL; }
    HRESULT CreateImageScaled(std::uint32_t, std::int32_t, std::uint32_t, std::uint32_t, IImageSource**) override
    {
        return E_NOTIMPL;
    }
};

// Records the stages and log lines; cancelled once `cancel` is set.
class RecordingSink final : public ComObject<RecordingSink, IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t code, float weight) override { stages.push_back({code, weight}); }
    // Reads the same flag as IsCancelled, so a cancel is seen both by callers that poll and by
    // callers that report progress.
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return cancel ? E_ABORT : S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    // Takes the format as a pointer to UTF-16 text and reads one variadic argument as unsigned. A
    // log call that reaches this sink must therefore pass real text and at least one such
    // argument; `logged` keeps the latest value.
    HRESULT Log(TextOrStringId format, ...) override
    {
        va_list args;
        va_start(args, format);
        const char16_t* f = reinterpret_cast<const char16_t*>(format);
        logs.emplace_back(f);
        logged = va_arg(args, unsigned);
        va_end(args);
        return S_OK;
    }
    bool IsCancelled() override { return cancel; }
    void EndStage(HRESULT outcome, std::int32_t*) override { ends.push_back(outcome); }
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    // The comma expression clears the caller's pointer before the failure is returned.
    HRESULT CreateChildSink(IProgressReportCallback** out) override { return *out = nullptr, E_NOTIMPL; }

    std::vector<std::pair<std::uint32_t, float>> stages;
    std::vector<HRESULT> ends;
    std::vector<std::u16string> logs;
    unsigned logged = 0;
    bool cancel = false;
};

// What each fake pass saw.
struct PassCall {
    TexturingPassKind kind;
    // fakePass stores 0 here, as it is not told the code; the codes asked for are kept in gAsked.
    CameraModelCode code;
    std::uint64_t passLimit;
    bool depthCache;
    bool observations;
};
std::vector<PassCall> gCalls;
std::vector<CameraModelCode> gAsked;
HRESULT gResult = S_OK;
// Borrowed, not owned: the sink must outlive the pass that raises its flag. Null means that the
// passes cancel nothing.
RecordingSink* gCancelIn = nullptr;

// The kind is a template argument because the launcher signature has no parameter for it. Each
// kind so becomes a function of its own that can name itself in the record.
template <TexturingPassKind Kind>
HRESULT fakePass(TexturingPassContext& context, const TexturingPassInputs& inputs)
{
    gCalls.push_back({Kind, 0, inputs.budget->passLimit, inputs.depthCache != nullptr, bool(context.observations)});
    // The flag goes up in the middle of a pass, which still runs on and returns gResult. With
    // gResult at S_OK the task has to notice the cancel by itself.
    if (gCancelIn)
        gCancelIn->cancel = true;
    // A pass opens and closes every part's pages, as the real ones do.
    Holder<ITexturePageSet> pages;
    EXPECT_EQ(S_OK, inputs.atlas->QueryInterface(iidOf<ITexturePageSet>(), reinterpret_cast<void**>(pages.put())));
    for (std::uint32_t i = 0; pages && i < inputs.model->getModelCount(); ++i) {
        EXPECT_EQ(S_OK, pages->openPartPages(false, i));
        EXPECT_EQ(S_OK, pages->closePartPages(i));
    }
    return gResult;
}

// Lets texturingPassLauncher decide whether a kind and code are supported, and swaps in the fake
// for supported pairs only. The code is recorded first, so refused ones appear in gAsked too.
TexturingPassLauncher fakeLookup(TexturingPassKind kind, CameraModelCode code)
{
    gAsked.push_back(code);
    if (!texturingPassLauncher(kind, code))
        return nullptr;
    switch (kind) {
    case TexturingPassKind::First:
        return &fakePass<TexturingPassKind::First>;
    case TexturingPassKind::Second:
        return &fakePass<TexturingPassKind::Second>;
    default:
        return &fakePass<TexturingPassKind::Single>;
    }
}

// Cells along one side of the plane: 4 gives 25 vertices and 32 triangles.
constexpr std::uint32_t kGrid = 4;
constexpr std::uint32_t kSide = 64;

class TexturingTaskTest : public testing::ModelStoreTest {
protected:
    void SetUp() override
    {
        ModelStoreTest::SetUp();
        // A fixed 8 GiB, so that the tests do not follow the memory size of the machine; TearDown
        // sets the figure to 0 again.
        vm::testing::setPhysicalMemoryBytes(8ull << 30);
        ASSERT_EQ(S_OK, createReconstructionForImport(cache_.get(), model_.put()));
        Holder<ITexturePageTable> table;
        ASSERT_EQ(S_OK, model_->getTexturePageTable(table.put()));
        Holder<ITexturePageWriter> pages;
        ASSERT_EQ(S_OK, table.queryTo(pages));
        ASSERT_EQ(S_OK, pages->addLayer(kPixelBgra8));
        Holder<IRasterImage> page;
        ASSERT_EQ(S_OK, makeRgba8Image(page.put(), kSide, kSide));
        // Page 0 of layer 0 is the page that the triangles made by addPlane refer to.
        ASSERT_EQ(S_OK, pages->storePage(0, 0, page.get()));
        addPlane();
        cameras_ = Holder<DownCameras>(new DownCameras);
        images_ = Holder<SizedImages>(new SizedImages);
        sink_ = Holder<RecordingSink>(new RecordingSink);
        params_.exportAtlasDownscale = 1;
        params_.texturingStyle = 2;
        gCalls.clear();
        gAsked.clear();
        gResult = S_OK;
        gCancelIn = nullptr;
    }
    void TearDown() override
    {
        vm::testing::setPhysicalMemoryBytes(0);
        // The model was created over cache_, so it is released before the base fixture is torn
        // down.
        model_.reset();
        ModelStoreTest::TearDown();
    }

    void addPlane()
    {
        IModelData* data = queryModelData(model_.get());
        const double origin[3] = {0, 0, 0};
        const std::uint32_t v = (kGrid + 1) * (kGrid + 1), t = 2 * kGrid * kGrid;
        Holder<IPartMesh> mesh;
        ASSERT_EQ(S_OK,
                  allocatePartMesh(mesh.put(), origin, makeVertexLayout(v, v, 0), makeTriangleLayout(t, t), 0, 0));
        Float4* p = nullptr;
        VertexRecord* r = nullptr;
        VertexLayout vl{};
        MeshTriangle* tris = nullptr;
        TriangleLayout tl{};
        ASSERT_EQ(S_OK, mesh->getVertexArrays(&p, &r, &vl));
        ASSERT_EQ(S_OK, mesh->getTriangleArray(&tris, &tl));
        std::vector<TextureUv> uvs(v);
        std::vector<TextureTriangle> uvTriangles(t);
        for (std::uint32_t i = 0; i <= kGrid; ++i)
            for (std::uint32_t j = 0; j <= kGrid; ++j) {
                const std::uint32_t k = i * (kGrid + 1) + j;
                // Vertices are 0.5 apart and UVs 0.225, from 0.05 to 0.95, which keeps them off
                // the page border. For i = 1, j = 2: k = 7, position (-0.5, 0, 0), UV (0.275,
                // 0.5).
                p[k] = {-1.0f + 2.0f * float(i) / kGrid, -1.0f + 2.0f * float(j) / kGrid, 0, 1};
                r[k] = {1, k, 0};
                uvs[k] = {0.05f + 0.9f * float(i) / kGrid, 0.05f + 0.9f * float(j) / kGrid};
            }
        for (std::uint32_t i = 0; i < kGrid; ++i)
            for (std::uint32_t j = 0; j < kGrid; ++j) {
                // Cell i = 1, j = 2 has a = 7, b = 12, f = 12 and fills triangles 12 (7, 12, 13)
                // and 13 (7, 13, 8). Both run counter-clockwise seen from above, where the cameras
                // are. The UV triangles reuse the indices because there is one UV per vertex.
                const std::uint32_t a = i * (kGrid + 1) + j, b = a + kGrid + 1, f = 2 * (i * kGrid + j);
                tris[f] = {{a, b, b + 1}};
                tris[f + 1] = {{a, b + 1, a + 1}};
                uvTriangles[f] = {0, {a, b, b + 1}};
                uvTriangles[f + 1] = {0, {a, b + 1, a + 1}};
            }
        PartBox bounds{};
        ASSERT_EQ(S_OK, data->computeRotatedBounds(mesh.get(), &bounds));
        Holder<IModelObject> part;
        ASSERT_EQ(S_OK, createModelObject(0, bounds, origin, cache_.get(), part.put()));
        ASSERT_EQ(S_OK, queryModelPart(part.get())->storeMesh(bounds, mesh.get()));
        Holder<IPartTextureMap> map;
        ASSERT_EQ(S_OK, createTextureMapFrom(map.put(), v, uvs.data(), t, uvTriangles.data(), kSide, 0, 1));
        ASSERT_EQ(S_OK, queryModelPart(part.get())->storeTextureMap(map.get()));
        ASSERT_EQ(S_OK, data->addModel(part.get()));
        ASSERT_EQ(S_OK, data->recountModels());
    }

    // Runs the task without tie points; the one image fake serves as both image arguments.
    HRESULT texture()
    {
        return texturingTask(params_, images_.get(), images_.get(), cameras_.get(), nullptr, model_.get(), sink_.get(),
                             &fakeLookup);
    }
    double duration() { return model_->getCalculationRecord()->durations[kTexturingDurationSlot]; }

    Holder<IReconstruction> model_;
    Holder<DownCameras> cameras_;
    Holder<SizedImages> images_;
    Holder<RecordingSink> sink_;
    TexturingParams params_{};
};

TEST_F(TexturingTaskTest, RefusesOtherStylesBeforeAnything)
{
    // 0 and 3 lie just outside the accepted styles 1 and 2. The empty gAsked below shows that the
    // refusal comes even before the launcher lookup.
    for (int style : {0, 3, -1}) {
        params_.texturingStyle = style;
        EXPECT_EQ(E_INVALIDARG, texture()) << style;
    }
    EXPECT_TRUE(gAsked.empty());
    EXPECT_TRUE(sink_->stages.empty()) << "no set-up stage ran";
    EXPECT_EQ(0.0, duration());
}

TEST_F(TexturingTaskTest, CameraModelWithoutPassIsRefusedWithItsCode)
{
    for (int style : {1, 2})
        for (CameraModelCode code : {CameraModelCode{0x002}, CameraModelCode{0x202}, CameraModelCode{0x106}}) {
            params_.texturingStyle = style;
            cameras_->code = code;
            // One sink serves all six combinations, so the logs are cleared to count a single line
            // for each, while the stages must stay empty over the whole loop.
            sink_->logs.clear();
            EXPECT_EQ(E_INVALIDARG, texture()) << style << " " << code;
            ASSERT_EQ(1u, sink_->logs.size());
            EXPECT_EQ(unsigned(code), sink_->logged);
        }
    EXPECT_TRUE(gCalls.empty());
    EXPECT_TRUE(sink_->stages.empty()) << "refused before the set-up";
    EXPECT_EQ(0.0, duration());
}

TEST_F(TexturingTaskTest, StyleTwoRunsOnePassWithTheDepthCache)
{
    // This has to be a code with a launcher, because fakeLookup returns null for the others.
    cameras_->code = 0x300;
    ASSERT_EQ(S_OK, texture());
    ASSERT_EQ(1u, gCalls.size());
    EXPECT_EQ(TexturingPassKind::Single, gCalls[0].kind);
    EXPECT_EQ(1000000u, gCalls[0].passLimit);
    EXPECT_TRUE(gCalls[0].depthCache);
    std::vector<std::uint32_t> passStages;
    for (const auto& [code, weight] : sink_->stages)
        if (code == kTexturingDriverPassStage) {
            passStages.push_back(code);
            EXPECT_EQ(0.5f, weight);
        }
    EXPECT_EQ(1u, passStages.size());
    EXPECT_GT(duration(), 0.0);
}

TEST_F(TexturingTaskTest, EveryPassGetsTheTiePointsAsObservations)
{
    const TiePoint points[2] = {{0.1f, 0.1f, 0, 1}, {0.5f, 0.5f, 0, 1}};
    const std::uint32_t indices[3] = {0, 0, 1};
    // The arrays have to agree: records 0 and 1 belong to point 0 and record 2 to point 1, which
    // the tracks repeat as start 0, length 2 and start 2, length 1.
    const TiePointObservations records[3] = {{0, 0, 0, 1}, {0, 1, 1, 1}, {0, 2, 2, 1}};
    const TiePointTrack tracks[2] = {{0, 2}, {2, 1}};
    const std::uint32_t trackImages[3] = {0, 1, 2};
    const TiePointArrays arrays{points, 2, indices, 3, records, 3, tracks, trackImages, 3};
    Holder<IPointCameraLists> tiePoints;
    ASSERT_EQ(S_OK, createTiePointSource(tiePoints.put(), arrays));
    params_.texturingStyle = 1;
    // Called directly because texture() passes null for the tie points.
    ASSERT_EQ(S_OK, texturingTask(params_, images_.get(), images_.get(), cameras_.get(), tiePoints.get(), model_.get(),
                                  sink_.get(), &fakeLookup));
    ASSERT_EQ(2u, gCalls.size());
    EXPECT_TRUE(gCalls[0].observations);
    EXPECT_TRUE(gCalls[1].observations);
}

TEST_F(TexturingTaskTest, StyleOneRaisesThePassLimitBetweenItsPasses)
{
    params_.texturingStyle = 1;
    ASSERT_EQ(S_OK, texture());
    ASSERT_EQ(2u, gCalls.size());
    EXPECT_EQ(TexturingPassKind::First, gCalls[0].kind);
    EXPECT_EQ(100u, gCalls[0].passLimit);
    EXPECT_TRUE(gCalls[0].depthCache);
    EXPECT_EQ(TexturingPassKind::Second, gCalls[1].kind);
    EXPECT_EQ(1000000u, gCalls[1].passLimit);
    EXPECT_FALSE(gCalls[1].depthCache);
    int passStages = 0;
    for (const auto& [code, weight] : sink_->stages)
        if (code == kTexturingDriverPassStage) {
            ++passStages;
            // Two passes of 0.25 add up to the 0.5 that style 2 gives its single pass.
            EXPECT_EQ(0.25f, weight);
        }
    EXPECT_EQ(2, passStages);
    EXPECT_GT(duration(), 0.0);
}

TEST_F(TexturingTaskTest, CancelOrFailureInTheFirstPassStopsEverything)
{
    params_.texturingStyle = 1;
    struct Case {
        HRESULT pass;
        bool cancel;
        HRESULT expected;
    };
    // The cases fix the precedence: a cancel turns a successful pass into E_ABORT, but a pass's
    // own failure is kept even if a cancel came as well.
    for (const Case& c : {Case{S_OK, true, E_ABORT}, Case{E_FAIL, false, E_FAIL}, Case{E_FAIL, true, E_FAIL}}) {
        gCalls.clear();
        // A cancelled sink stays cancelled, so each case gets a new one, and gCancelIn is set
        // again so that it does not point at the old one.
        sink_ = Holder<RecordingSink>(new RecordingSink);
        gResult = c.pass;
        gCancelIn = c.cancel ? sink_.get() : nullptr;
        EXPECT_EQ(c.expected, texture());
        ASSERT_EQ(1u, gCalls.size()) << "no second pass";
        ASSERT_FALSE(sink_->ends.empty());
        EXPECT_EQ(c.expected, sink_->ends.back()) << "the pass stage ends with the outcome";
        EXPECT_EQ(0.0, duration()) << "no duration after a failure";
    }
}

} // namespace
} // namespace vm
