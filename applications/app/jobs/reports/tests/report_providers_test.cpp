// The report providers of the project's inputs and information, expanded
// through the template language over a stand-in front end.
#include "applications/app/jobs/reports/report_providers.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_interfaces.h"
#include "applications/app/context/context_services.h"
#include "applications/app/context/ui_services.h"
#include "applications/core/templates/message_template.h"
#include "applications/imaging/input/testing/fake_image_input.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// Expands the input statistics and project information functions over fake images, and checks the
// table that counts image sizes. Inputs plays the front end: tests fill it with add, and it counts
// the requests for an input so that a test can tell whether images were read. The statistics
// provider is built on it directly. For project information, FrontEndServices hands the same
// Inputs to an ApplicationContext, so a test can still change an image after the project has
// started; there the provider is released before the context shuts down.
class Input final : public testing::FakeImageInputBase<Input, IImageMetadata> {
public:
    GUID getPixelFormat() override { return GUID{}; }
    float getFocalLengthMm() override { return 0; }
    const char16_t* getCameraName() override { return camera.empty() ? nullptr : camera.c_str(); }
    const char16_t* getSerialNumber() override { return nullptr; }
    const char16_t* getLensName() override { return nullptr; }
    const char16_t* getLensSerialNumber() override { return nullptr; }
    HRESULT getOrientation(std::int32_t*) override { return E_NOTIMPL; }
    HRESULT getCaptureTime(FILETIME*) override { return E_NOTIMPL; }
    std::u16string camera;
};

class Inputs final : public testing::SfmPipelineStub<Inputs> {
public:
    // Hands out a new reference that the caller must release. The request is counted before the
    // range check, so a refused index counts as a read too.
    HRESULT getInput(std::uint32_t index, ISfmInput** out) override
    {
        ++reads;
        if (index >= inputs.size())
            return E_INVALIDARG;
        *out = Holder<ISfmInput>(inputs[index].get()).detach();
        return S_OK;
    }
    std::uint32_t getInputCount() override { return static_cast<std::uint32_t>(inputs.size()); }
    // The list size before the push becomes the input's index, so indices run from 0 in the order
    // of adding. An empty camera name is later reported as null, the same as no name.
    void add(std::uint32_t w, std::uint32_t h, std::u16string camera = {}, GUID kind = GUID{})
    {
        Holder<Input> input(new Input);
        input->init(u"x.jpg", w, h, static_cast<std::int32_t>(inputs.size()));
        input->camera = std::move(camera);
        input->kind = kind;
        inputs.push_back(input);
    }
    std::vector<Holder<Input>> inputs;
    // Inputs handed out, so that a test sees whether their metadata was read.
    int reads = 0;
};

// Expands `text` with the provider's functions registered.
std::u16string expand(ITemplateDataProvider* provider, const char16_t* text,
                      HRESULT (*registerFunctions)(ITemplateDataProvider*, TemplateContext*), HRESULT* result)
{
    // The register function is a parameter because the two providers have separate ones. The first
    // failing step decides the result and skips the rest, yet the output is still fetched and the
    // context is freed on either path.
    TemplateContext context(TemplateFlavour::LongLived);
    std::u16string out;
    HRESULT hr = pushTemplateScope(&context);
    if (SUCCEEDED(hr))
        hr = registerFunctions(provider, &context);
    if (SUCCEEDED(hr)) {
        setTemplateSource(&context, text, std::u16string(text).size());
        hr = expandTemplate(&context);
    }
    StringHolder expanded;
    // Needs both checks: the conversion can fail, and a successful one may still leave a null
    // text.
    if (SUCCEEDED(templateOutputToString(&context, expanded.put())) && stringText(expanded))
        out = stringText(expanded);
    freeTemplateContext(&context);
    *result = hr;
    return out;
}

TEST(ResolutionTableTest, SizesAreCountedAndComeInBucketOrderAcrossGrowth)
{
    ResolutionTable table;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(S_OK, table.add(4000, 3000));
    // The same two numbers swapped must count as a size of their own.
    ASSERT_EQ(S_OK, table.add(3000, 4000));
    std::vector<ResolutionCount> rows = table.rows();
    ASSERT_EQ(2u, rows.size());
    // One bit per expected size, since the rows may come in either order; 3 at the end means that
    // both were found.
    std::uint32_t seen = 0;
    for (const ResolutionCount& r : rows) {
        if (r.width == 4000 && r.height == 3000) {
            EXPECT_EQ(3u, r.count);
            seen |= 1;
        }
        if (r.width == 3000 && r.height == 4000) {
            EXPECT_EQ(1u, r.count);
            seen |= 2;
        }
    }
    EXPECT_EQ(3u, seen);

    // Seventeen sizes: the table doubles to 8 buckets at the seventeenth.
    ResolutionTable grown;
    // Both sides change with i, giving 17 different sizes from 100x50 to 116x98.
    for (std::uint32_t i = 0; i < 17; ++i)
        ASSERT_EQ(S_OK, grown.add(100 + i, 50 + 3 * i));
    // A size already in the table only raises its count, so after growth there are still 17 rows
    // in 8 buckets, and 100x50 stands at 2.
    ASSERT_EQ(S_OK, grown.add(100, 50));
    EXPECT_EQ(8u, grown.bucketCount());
    rows = grown.rows();
    ASSERT_EQ(17u, rows.size());
    std::uint64_t last = 0;
    for (const ResolutionCount& r : rows) {
        // Repeats the table's bucket formula and must change along with it. For 100x50 it gives
        // 3010050 % 8 = 2, and for 101x53 it gives 3040168 % 8 = 0, so the size added second comes
        // out ahead of the first.
        const std::uint64_t bucket = (std::uint64_t(r.width) * 30097 + std::uint64_t(r.height) * 7) % 8;
        // Equal buckets are allowed, because 17 sizes have to share 8 of them.
        EXPECT_GE(bucket, last);
        last = bucket;
        EXPECT_EQ(r.width == 100 ? 2u : 1u, r.count);
    }
}

TEST(InputStatisticsProviderTest, ResolutionsAndCameraModelsOfTheInputs)
{
    Holder<Inputs> front(new Inputs);
    front->add(3072, 2048);
    // An empty name and the missing one above must end up as the same unknown camera.
    front->add(3072, 2048, u"");
    front->add(2832, 2128, u"Canon EOS 5D");
    front->add(2832, 2128, u"Canon EOS 5D");
    front->add(8000, 4000, u"Scanner", kLaserScanInputType);
    Holder<ITemplateDataProvider> provider;
    ASSERT_EQ(S_OK, createInputStatisticsProvider(provider.put(), front.get()));
    EXPECT_EQ(2u, provider->GetFlags());
    // The starting values differ from the expected ones, so a weight that was not written would
    // show.
    float prepare = -1, cost = 0, finish = -1;
    ASSERT_EQ(S_OK, provider->GetWeights(&prepare, &cost, &finish));
    EXPECT_NEAR(0.005, cost, 1e-6);
    EXPECT_EQ(0.0f, prepare);
    EXPECT_EQ(0.0f, finish);

    HRESULT hr = E_FAIL;
    const std::u16string sizes = expand(provider.get(),
                                        u"$ExportImageResolutionStats([$(imageWidth)x$(imageHeight):$(imageCount)])",
                                        registerInputStatisticsFunctions, &hr);
    EXPECT_EQ(S_OK, hr);
    // The laser scan counts among the sizes.
    for (const char16_t* row : {u"[3072x2048:2]", u"[2832x2128:2]", u"[8000x4000:1]"})
        EXPECT_NE(std::u16string::npos, sizes.find(row)) << std::string(sizes.begin(), sizes.end());
    // A row such as [3072x2048:2] has 13 characters. The total length therefore rules out extra or
    // repeated rows, which the search for each row in no fixed order would miss.
    EXPECT_EQ(3u * 13u, sizes.size()) << std::string(sizes.begin(), sizes.end());

    const std::u16string models = expand(provider.get(), u"$ExportCameraModels(<$(cameraModel)>)",
                                         registerInputStatisticsFunctions, &hr);
    EXPECT_EQ(S_OK, hr);
    // Five inputs give two names: both nameless images share one entry, the repeated camera
    // appears once, and the laser scan is left out although it has a name.
    EXPECT_EQ(u"<Unknown Camera><Canon EOS 5D>", models);

    Holder<Inputs> none(new Inputs);
    Holder<ITemplateDataProvider> empty;
    ASSERT_EQ(S_OK, createInputStatisticsProvider(empty.put(), none.get()));
    // Without inputs neither body is expanded, so just the text around the calls remains.
    EXPECT_EQ(u"ab", expand(empty.get(), u"a$ExportImageResolutionStats(x)$ExportCameraModels(y)b",
                            registerInputStatisticsFunctions, &hr));
}

class FrontEndServices final : public AlignmentService {
public:
    // Ignores its settings and gives out the one shared front end with a new reference, so the
    // images a test adds are the ones the project sees.
    HRESULT createSfmPipeline(IPropertySet*, ICoordinateSystemTable*, IControlPointStore*, IDiskCache*,
                              ISensorDatabase*, IMetadataCache*, ISfmPipeline** out) override
    {
        *out = Holder<ISfmPipeline>(frontEnd.get()).detach();
        return S_OK;
    }
    // Public, so that tests can add images before the project starts and alter them later.
    Holder<Inputs> frontEnd{new Inputs};
};

// A context over the stand-in front end with a new project started.
void startNewProject(HeadlessUiServices& ui, FrontEndServices& services, Holder<IApplicationContext>& holder,
                     ApplicationContext** context)
{
    ApplicationContext::Options options;
    options.ui = &ui;
    options.services = ContextServices::of(services);
    ASSERT_EQ(S_OK, createApplicationContext(holder.put(), options));
    *context = static_cast<ApplicationContext*>(holder.get());
    ASSERT_EQ(S_OK, (*context)->startNewProject());
}

TEST(ProjectInfoProviderTest, ImagesWithGpsIsCountedOnceAndOnlyItIsAnEntry)
{
    // The services and the user interface are declared before the holder, so they are destroyed
    // after the context that uses them.
    HeadlessUiServices ui;
    FrontEndServices services;
    for (int i = 0; i < 4; ++i)
        services.frontEnd->add(100, 100);
    services.frontEnd->inputs[1]->posePriorFlags = 1; // position used
    // Has a nonzero value without the lowest bit, so a plain test for nonzero flags would wrongly
    // count 2 images.
    services.frontEnd->inputs[2]->posePriorFlags = 0x100; // another bit only
    Holder<IApplicationContext> holder;
    ApplicationContext* context = nullptr;
    ASSERT_NO_FATAL_FAILURE(startNewProject(ui, services, holder, &context));
    {
        // The enclosing block releases the provider before the context is shut down.
        Holder<ITemplateDataProvider> provider;
        ASSERT_EQ(S_OK, createProjectInfoProvider(provider.put(), context));
        // Counted at the first use; a prior changed later is not seen.
        TemplateValue value;
        const void* reference = nullptr;
        ASSERT_EQ(S_OK, getProjectInfoVariable(provider.get(), "imagesWithGps", &value, &reference));
        EXPECT_EQ(TemplateValueType::Int32, value.type);
        // The value arrives through the reference pointer, which may be read as a 32-bit integer
        // because the type was checked just above.
        EXPECT_EQ(1, *static_cast<const std::int32_t*>(reference));
        // A new count would now give 2. The expansion below still prints 1, which shows that the
        // first count was kept.
        services.frontEnd->inputs[3]->posePriorFlags = 1;
        // Although the template below can use imageCount, this lookup does not answer it.
        EXPECT_EQ(E_INVALIDARG, getProjectInfoVariable(provider.get(), "imageCount", &value, &reference));

        HRESULT hr = E_FAIL;
        EXPECT_EQ(u"4|0|1",
                  expand(provider.get(), u"$ExportProjectInfo($(imageCount)|$(componentCount)|$(imagesWithGps))",
                         registerProjectInfoFunctions, &hr));
        EXPECT_EQ(S_OK, hr);
        // Outside the call its variables do not exist.
        expand(provider.get(), u"$(imageCount)", registerProjectInfoFunctions, &hr);
        EXPECT_TRUE(FAILED(hr));
    }
    EXPECT_EQ(S_OK, context->shutdownApplicationContext());
}

// A new project without a file has no path, no components and no ids; a
// template that never calls the function reads no image, and the lazy
// variable's name is matched with its letter case.
TEST(ProjectInfoProviderTest, ANewProjectHasNoPathComponentsOrIdsAndUnusedCountsReadNothing)
{
    HeadlessUiServices ui;
    FrontEndServices services;
    for (int i = 0; i < 3; ++i)
        services.frontEnd->add(100, 100);
    Holder<IApplicationContext> holder;
    ApplicationContext* context = nullptr;
    ASSERT_NO_FATAL_FAILURE(startNewProject(ui, services, holder, &context));
    {
        Holder<ITemplateDataProvider> provider;
        ASSERT_EQ(S_OK, createProjectInfoProvider(provider.put(), context));
        HRESULT hr = E_FAIL;
        EXPECT_EQ(u"plain", expand(provider.get(), u"plain", registerProjectInfoFunctions, &hr));
        EXPECT_EQ(S_OK, hr);
        TemplateValue value;
        const void* reference = nullptr;
        // Differs from the known name only in the capitals of GPS, and must be refused without
        // starting a count.
        EXPECT_EQ(E_INVALIDARG, getProjectInfoVariable(provider.get(), "imagesWithGPS", &value, &reference));
        // Covers the project start, the plain template and the refused name together, as the
        // counter is not reset in between.
        EXPECT_EQ(0, services.frontEnd->reads) << "no image was read for a template that asks for nothing";

        // The brackets make empty values visible: path and ids come out as empty text, while the
        // component count prints 0.
        EXPECT_EQ(u"[]|0|[]|[]",
                  expand(provider.get(),
                         u"$ExportProjectInfo([$(projectPath)]|$(componentCount)|[$(actualComponentGUID)]|"
                         u"[$(actualModelGUID)])",
                         registerProjectInfoFunctions, &hr));
        EXPECT_EQ(S_OK, hr);
    }
    EXPECT_EQ(S_OK, context->shutdownApplicationContext());
}

} // namespace
} // namespace vm
