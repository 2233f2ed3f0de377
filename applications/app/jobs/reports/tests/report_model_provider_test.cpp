// The model functions of reports: where RenderMesh writes, the style
// names, and the calls over a component entry with stand-in items.
#include "applications/app/jobs/reports/report_model_provider.h"

#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/jobs/reports/flyover_path.h"
#include "applications/app/jobs/testing/one_part_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vm {
namespace {

// Checks report model code at three levels: plain helpers that split an image file name or turn a
// style number into a text id, template functions expanded through a TemplateContext, and the view
// maths of renderMeshView, tested by projecting world points back into pixels. The template tests
// make a provider from an entry and a source of callbacks, push a scope, register the functions,
// set the text, expand, read the output and then free the context, in that order. The tests on a
// real entry also need an application context with a started project, which TearDown shuts down.
TEST(RenderTargetTest, FolderBaseNameAndFormat)
{
    struct Case {
        const char16_t* name;
        HRESULT result;
        const char16_t* folder;
        const char16_t* base;
        std::uint32_t format;
        const char16_t* extension;
    };
    // The extension picks the format number: .jpeg and .jpg both give 3 and come back as .jpg,
    // while .png gives 2. Letter case counts, so .PNG is refused. A dot in a folder is not taken
    // for an extension: /tmp/a.b/view has none and is refused too.
    const Case cases[] = {
        {u"C:\\out\\view.jpeg", S_OK, u"C:\\out\\", u"view", 3, u".jpg"},
        {u"/tmp/a.b/view.png", S_OK, u"/tmp/a.b/", u"view", 2, u".png"},
        // A bare name goes beside the report, not into the root folder.
        {u"view.jpg", S_OK, u"/reports/", u"view", 3, u".jpg"},
        {u"view.PNG", E_INVALIDARG, u"", u"", 0, u""},
        {u"view.tif", E_INVALIDARG, u"", u"", 0, u""},
        {u"/tmp/a.b/view", E_INVALIDARG, u"", u"", 0, u""},
    };
    for (const Case& c : cases) {
        RenderTarget target;
        ASSERT_EQ(splitRenderTarget(c.name, u"/reports/", &target), c.result);
        // Rows that expect a refusal stop here, so their empty strings and zero are placeholders
        // and say nothing about what the target holds after a failure.
        if (c.result != S_OK)
            continue;
        EXPECT_EQ(target.folder, c.folder);
        EXPECT_EQ(target.baseName, c.base);
        EXPECT_EQ(target.format, c.format);
        EXPECT_EQ(target.extension, c.extension);
    }
}

TEST(ModelStyleTextTest, TablesEndInUnknown)
{
    // The ids do not follow the style numbers in order: 3 gives 4529 but 4 gives 4528, so the
    // mapping cannot be replaced by adding an offset to the first id.
    EXPECT_EQ(texturingStyleText(1), 4526u);
    EXPECT_EQ(texturingStyleText(3), 4529u);
    EXPECT_EQ(texturingStyleText(4), 4528u);
    EXPECT_EQ(texturingStyleText(0), kUnknownStyleText);
    EXPECT_EQ(unwrapStyleText(2), 4533u);
    EXPECT_EQ(unwrapStyleText(7), kUnknownStyleText);
    EXPECT_EQ(reconstructionQualityText(1), 4535u);
    EXPECT_EQ(reconstructionQualityText(3), kUnknownStyleText);
}

class ModelProviderTest : public ::testing::Test {
protected:
    // Expands one text with a new provider and context and returns what was written. The outcome
    // of the expansion goes to `result` instead of being checked here, because some tests expect a
    // failure. The other steps use EXPECT, since ASSERT does not compile in a function that
    // returns a value.
    std::u16string expand(const std::u16string& text)
    {
        ReportComponentSource source;
        source.count = [] { return 1; };
        Holder<testing_support::FakeEntry> held(entry.get());
        // The lambda keeps its own holder, so the entry lives as long as the source can be called.
        // Each call takes a new reference and detaches it, which leaves the release to the caller.
        source.entry = [held](std::int32_t, IComponentEntry** out) -> HRESULT {
            *out = Holder<IComponentEntry>(held.get()).detach();
            return S_OK;
        };
        Holder<ITemplateDataProvider> provider;
        EXPECT_EQ(createModelDataProvider(provider.put(), entry.get(), source), S_OK);
        TemplateContext context(TemplateFlavour::LongLived);
        EXPECT_EQ(pushTemplateScope(&context), S_OK);
        // The cast is unchecked. It relies on createModelDataProvider making a
        // PlainTemplateDataProvider, the type through which registerFunctions is called.
        EXPECT_EQ(static_cast<PlainTemplateDataProvider*>(provider.get())->registerFunctions(&context), S_OK);
        setTemplateSource(&context, text.c_str(), text.size());
        result = expandTemplate(&context);
        StringHolder out;
        // Reading the output has to succeed even after a failed expansion, and it has to come
        // before the context is freed.
        EXPECT_EQ(templateOutputToString(&context, out.put()), S_OK);
        freeTemplateContext(&context);
        // The text may be null, and building a string from a null pointer is undefined, so null
        // becomes an empty string.
        return stringText(out) ? std::u16string(stringText(out)) : std::u16string();
    }
    Holder<testing_support::FakeEntry> entry{new testing_support::FakeEntry(u"c", 2)};
    // Starts as a failure, so that a test reading it before an expansion does not see success.
    HRESULT result = E_FAIL;
};

TEST_F(ModelProviderTest, CallsWithoutModelsAndBadArguments)
{
    // The fake entry has no models, so the body is not expanded even once: the brackets meet and
    // the call still succeeds.
    EXPECT_EQ(expand(u"[$ExportModels(never)]"), u"[]");
    EXPECT_EQ(result, S_OK);
    struct Case {
        const char16_t* text;
        HRESULT expected;
    };
    // The first two rows name the same absent model and differ by one comma. The second gives
    // E_INVALIDARG and not E_FAIL, so a malformed call is reported ahead of a model that cannot be
    // found.
    const Case cases[] = {
        // No model of that id.
        {u"$RenderMesh(\"{00000000-0000-0000-0000-000000000001}\",\"a.png\",10,10,0,)", E_FAIL},
        // The comma after the camera index is missing.
        {u"$RenderMesh(\"{00000000-0000-0000-0000-000000000001}\",\"a.png\",10,10,0)", E_INVALIDARG},
        // Model functions are known inside ExportModels only.
        {u"$ModelStats(\"{00000000-0000-0000-0000-000000000001}\",x)", E_INVALIDARG},
    };
    for (const Case& c : cases) {
        expand(c.text);
        // The message needs narrow characters; copying them one by one is enough because these
        // templates are plain ASCII.
        EXPECT_EQ(result, c.expected) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    }
    // The null out pointer decides the answer here, although the source has no callbacks either.
    EXPECT_EQ(createModelDataProvider(nullptr, entry.get(), {}), E_POINTER);
}

// A project's own component entry, whose list items stand for the model
// documents without being them.
class ModelProviderEntryTest : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp makes the test framework skip the test body, so the tests can use
    // context_ without checking it.
    void SetUp() override
    {
        ApplicationContext::Options options;
        options.ui = &ui_;
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        // A borrowed pointer to the object that holder_ owns; it is valid only while holder_ keeps
        // its reference.
        context_ = static_cast<ApplicationContext*>(holder_.get());
        ASSERT_EQ(S_OK, context_->startNewProject());
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp failed, and context_ is still null if the context could
        // not be created.
        if (context_)
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
    }
    // Declared before holder_ and therefore destroyed after it, because the context was given a
    // pointer to this object.
    HeadlessUiServices ui_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
};

TEST_F(ModelProviderEntryTest, ModelsOfARealEntryAreFoundThroughTheirItems)
{
    Holder<IModelDocument> model;
    Holder<ComponentEntry> entry;
    ASSERT_EQ(S_OK,
              testing::addOnePartModel(context_, makeGuid("3A1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"), model, &entry));
    ASSERT_EQ(S_OK, model->setName(u"Ball"));
    ReportComponentSource source;
    source.count = [] { return 1; };
    source.entry = [entry](std::int32_t, IComponentEntry** out) -> HRESULT {
        *out = Holder<IComponentEntry>(entry.get()).detach();
        return S_OK;
    };
    Holder<ITemplateDataProvider> provider;
    ASSERT_EQ(createModelDataProvider(provider.put(), entry.get(), source), S_OK);
    TemplateContext context(TemplateFlavour::LongLived);
    ASSERT_EQ(pushTemplateScope(&context), S_OK);
    ASSERT_EQ(static_cast<PlainTemplateDataProvider*>(provider.get())->registerFunctions(&context), S_OK);
    // The model's name, and its stats found again by its id.
    const std::u16string text = u"[$ExportModels($(modelName) $ModelSettings(\"$(modelGuid)\",ok))]";
    // The inner $(modelGuid) supplies the quoted id for ModelSettings, so "ok" appears only if
    // that id leads back to a model of the entry. The name Ball was set on the document itself,
    // which shows that the entry's item reaches it.
    setTemplateSource(&context, text.c_str(), text.size());
    EXPECT_EQ(expandTemplate(&context), S_OK);
    StringHolder out;
    EXPECT_EQ(templateOutputToString(&context, out.put()), S_OK);
    freeTemplateContext(&context);
    EXPECT_EQ(std::u16string(stringText(out) ? stringText(out) : u""), u"[Ball ok]");
}

TEST_F(ModelProviderEntryTest, RenderMeshColoursFollowTheModel)
{
    // Texturing draws nothing of a model without textures: its vertex
    // colours instead; texturing as soon as one part is textured.
    struct Case {
        // One number per part, where nonzero means textured. The wanted result is 1 for vertex
        // colours and 0 for texturing, so {0, 1}, with one textured part of two, wants 0.
        std::vector<std::uint8_t> textured;
        std::uint32_t want;
    };
    const Case cases[] = {{{0}, 1}, {{0, 0}, 1}, {{1}, 0}, {{0, 1}, 0}};
    // A component for the models to belong to.
    Holder<IModelDocument> first;
    ASSERT_EQ(S_OK, testing::addOnePartModel(context_, makeGuid("4A1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"), first));
    for (const Case& c : cases) {
        testing::TestContainer content;
        for (std::uint8_t t : c.textured) {
            testing::TestPart part{};
            part.items[0] = 1;
            part.items[1] = 1;
            // Of the three items set here, this is the one that differs between the cases.
            part.items[2] = t;
            content.models.push_back(part);
        }
        Holder<IReconstruction> reconstruction;
        ASSERT_EQ(S_OK, testing::createTestReconstruction(content, nullptr, reconstruction.put()));
        Holder<IModelDocument> model;
        ASSERT_EQ(S_OK, createModelDocument(context_->modelDocumentHost(), model.put(), reconstruction.get()));
        EXPECT_EQ(c.want, renderMeshColourType(model.get())) << c.textured.size();
    }
    // No model at all is answered like a model without textures.
    EXPECT_EQ(1u, renderMeshColourType(nullptr));
}

// Where a view record puts a world point, in pixels of a w x h image, and
// its camera-space depth.
struct Seen {
    double x, y, z;
};
// Follows a point through the record: rotation by rows plus translation gives camera space, the
// four parameter rows give clip space, and the division by clip[3] gives a range of -1 to 1 that
// is stretched over the image.
Seen project(const ViewCameraRecord& v, const double p[3], std::uint32_t w, std::uint32_t h)
{
    double c[4];
    for (int i = 0; i < 3; ++i)
        c[i] = v.rotation[3 * i] * p[0] + v.rotation[3 * i + 1] * p[1] + v.rotation[3 * i + 2] * p[2] +
               v.translation[i];
    c[3] = 1;
    double clip[4];
    for (int r = 0; r < 4; ++r) {
        // Reads four floats in a row starting at x, so each parameter row must stay four packed
        // floats.
        const float* row = &v.parameters[r].x;
        clip[r] = row[0] * c[0] + row[1] * c[1] + row[2] * c[2] + row[3] * c[3];
    }
    // Clip y points up while pixel rows count down, hence the minus sign: a ratio of 1 lands on
    // row 0 and -1 on row h. The depth returned is the camera-space one, not the clip value.
    return {w / 2.0 * (clip[0] / clip[3] + 1), h / 2.0 * (1 - clip[1] / clip[3]), c[2]};
}

TEST(RenderMeshViewTest, ACameraAsAKeyViewWithItsPerspective)
{
    Holder<testing_support::FakeComponent> component(new testing_support::FakeComponent(GUID{}, 2));
    component->records.resize(2);
    CameraRecord& c = component->records[1];
    c.rotation = Matrix3{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    // With the identity rotation, this puts the plane z = 0 at depth 5 and z = 5 at depth 10.
    c.translation = Vector3{0, 0, 5};
    // Focal length and principal point are fractions of the image size: 0.8 x 800 = 640 pixels,
    // and a cx of 0.01 x 800 = 8 pixels right of the middle.
    c.intrinsics.focal = 0.8;
    c.intrinsics.cx = 0.01;
    ViewCameraRecord view{};
    ASSERT_EQ(renderMeshView(component.get(), nullptr, 1, 800, 600, &view), S_OK);
    // A point at depth 5 one unit right and down lands f W / 5 = 128 pixels
    // off the principal point (400 + 8, 300) both ways: square pixels at
    // the requested size, and a projection that divides by depth.
    const double p[3] = {1, 1, 0};
    const Seen seen = project(view, p, 800, 600);
    EXPECT_NEAR(seen.x, 408 + 128, 1e-3);
    EXPECT_NEAR(seen.y, 300 + 128, 1e-3);
    // The same offset at depth 10 gives 640 / 10 = 64 pixels, half of the 128 above.
    const double far[3] = {1, 1, 5};
    const Seen half = project(view, far, 800, 600);
    EXPECT_NEAR(half.x, 408 + 64, 1e-3);
    EXPECT_NEAR(half.y, 300 + 64, 1e-3);
    // Cameras the component does not have answer its failure; no view
    // without a size.
    EXPECT_EQ(renderMeshView(component.get(), nullptr, 2, 800, 600, &view), E_NOTIMPL);
    // -1 asks for the flyover viewpoint, but -2 has no such meaning and counts as a missing
    // camera, like index 2 of two records.
    EXPECT_EQ(renderMeshView(component.get(), nullptr, -2, 800, 600, &view), E_NOTIMPL);
    EXPECT_EQ(renderMeshView(component.get(), nullptr, 1, 0, 600, &view), E_INVALIDARG);
}

TEST(RenderMeshViewTest, TheFlyoverViewpointLooksAtThePathsCentre)
{
    Holder<testing_support::FakeComponent> component(new testing_support::FakeComponent(GUID{}, 0));
    ViewCameraRecord view{};
    FlyoverPath empty;
    // The flyover viewpoint needs a computed path: one that was never computed is refused just
    // like a null one.
    EXPECT_EQ(renderMeshView(component.get(), &empty, -1, 800, 600, &view), E_INVALIDARG);
    EXPECT_EQ(renderMeshView(component.get(), nullptr, -1, 800, 600, &view), E_INVALIDARG);

    // Cameras above a grid of points round (1, 2, 3).
    std::vector<FlyoverCamera> cameras;
    // Six cameras about 60 degrees apart (1.047 radians) on a circle of radius 20, ten units above
    // the middle of the points.
    for (int i = 0; i < 6; ++i) {
        FlyoverCamera f;
        f.width = 1000;
        f.height = 800;
        // Has to match the larger of width and height, here 1000.
        f.inverseLargerSide = 1.0f / 1000.0f;
        f.focal = 1.2;
        const double a = i * 1.047;
        f.centre[0] = 1 + 20 * std::cos(a);
        f.centre[1] = 2 + 20 * std::sin(a);
        f.centre[2] = 13;
        cameras.push_back(f);
    }
    std::vector<TrackPoint> points;
    std::vector<PointObservation> seenByAll;
    // One list of observations, one per camera, serves all the points. They keep a pointer into
    // it, so it must be complete before the first point is made and must not grow afterwards.
    for (std::uint32_t k = 0; k < cameras.size(); ++k)
        seenByAll.push_back({k, 0, 0, 0});
    // Seven steps along each axis make 343 points, placed evenly about (1, 2, 3).
    for (int i = -3; i <= 3; ++i)
        for (int j = -3; j <= 3; ++j)
            for (int k = -3; k <= 3; ++k) {
                TrackPoint p{};
                p.position[0] = 1 + i;
                p.position[1] = 2 + j;
                p.position[2] = 3 + k;
                p.position[3] = 1;
                p.observations = seenByAll.data();
                p.observationCount = static_cast<std::uint32_t>(seenByAll.size());
                points.push_back(p);
            }
    FlyoverPath path;
    ASSERT_EQ(path.compute(cameras.data(), static_cast<std::uint32_t>(cameras.size()), points.data(), points.size()),
              S_OK);
    ASSERT_GT(path.directionCount(), 0u);
    ASSERT_EQ(renderMeshView(component.get(), &path, -1, 800, 600, &view), S_OK);
    // A rotation (orthonormal, determinant +1) ...
    const double* r = view.rotation;
    // The determinant tells a rotation from a mirrored view, which would give -1.
    const double det = r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) +
                       r[2] * (r[3] * r[7] - r[4] * r[6]);
    EXPECT_NEAR(det, 1, 1e-5);
    // ... that puts the centre ahead in the middle of the image, with the
    // path's zoom as the focal length and the world's up towards the top.
    const Seen centre = project(view, path.centre(), 800, 600);
    EXPECT_NEAR(centre.x, 400, 1e-2);
    EXPECT_NEAR(centre.y, 300, 1e-2);
    EXPECT_NEAR(centre.z, path.distance(), 1e-3 * path.distance());
    // Clip space is two units wide, so a focal length given as a fraction of the width appears
    // doubled: 800 / 2 x 2 x zoom is zoom x 800 pixels.
    EXPECT_FLOAT_EQ(view.parameters[0].x, float(2 * kFlyoverDefaultZoom));
    const double above[3] = {path.centre()[0], path.centre()[1], path.centre()[2] + 1};
    // One unit higher in world z must give a smaller row number, since rows count from the top.
    EXPECT_LT(project(view, above, 800, 600).y, 300);
}

} // namespace
} // namespace vm
