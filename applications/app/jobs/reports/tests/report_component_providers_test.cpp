// The component, camera errors and histogram providers of reports,
// expanded through the template language over hand-made components.
#include "applications/app/jobs/reports/report_component_providers.h"

#include "applications/core/templates/message_template.h"
#include "applications/imaging/input/testing/fake_image_input.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// The literal is repeated as quoted text inside the templates below, with and without braces, so a
// change here has to be made there as well.
constexpr GUID kId = makeGuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");

class Input final : public testing::FakeImageInputBase<Input> {};

class Inputs final : public testing::SfmPipelineStub<Inputs> {
public:
    // Hands out a reference the caller must release, while the list keeps its own. An index past
    // the list fails and leaves `out` unwritten; the missing-input test relies on that code.
    HRESULT getInput(std::uint32_t index, ISfmInput** out) override
    {
        if (index >= inputs.size())
            return E_INVALIDARG;
        *out = Holder<ISfmInput>(inputs[index].get()).detach();
        return S_OK;
    }
    std::uint32_t getInputCount() override { return static_cast<std::uint32_t>(inputs.size()); }
    // The input's index is the list size before the push, so the first input gets 0 and the second
    // 1, equal to its position for `getInput`.
    void add(std::uint32_t w, std::uint32_t h)
    {
        Holder<Input> input(new Input);
        input->init(u"x.jpg", w, h, static_cast<std::int32_t>(inputs.size()));
        inputs.push_back(input);
    }
    std::vector<Holder<Input>> inputs;
};

// Cameras at the origin looking down +z; every track has `length`
// observations, those of camera 0 `offset` pixels beside the projection.
Holder<IComponent> componentOf(std::uint32_t cameras, std::uint32_t tracks, std::uint32_t length, float offset,
                               float scale)
{
    Holder<IInputRecordTable> table;
    EXPECT_EQ(createInputRecordTable(table.put()), S_OK);
    Holder<IComponent> component;
    // The observation count is widened before the multiplication, so tracks times length cannot
    // wrap at 32 bits.
    EXPECT_EQ(createComponent(GUID_NULL, 0x100, cameras, tracks, 0, std::uint64_t{tracks} * length, table.get(),
                              component.put()),
              S_OK);
    component->setId(kId);
    // These pointers lead into arrays the component owns: the loops below fill the component in
    // place, and the pointers must not outlive it. `n` is reused and its counts are not looked at.
    CameraRecord* records = nullptr;
    TrackPoint* points = nullptr;
    PointObservation* obs = nullptr;
    std::int32_t n = 0;
    EXPECT_EQ(component->getCameras(&records, &n), S_OK);
    EXPECT_EQ(component->getPoints(&points, &n), S_OK);
    EXPECT_EQ(component->getObservations(&obs, &n), S_OK);
    // `inputIndex` is set whether or not the pipeline has such an input. Three cameras over the
    // fixture's two inputs therefore leave camera 2 pointing at nothing, which one test wants.
    for (std::uint32_t i = 0; i < cameras; ++i) {
        records[i] = CameraRecord{};
        records[i].rotation = Matrix3::identity();
        records[i].intrinsics.focal = 1.0;
        records[i].intrinsics.aspect = 1.0;
        records[i].inputIndex = i;
    }
    ICameraModelProjector* projector = component->getCameraModelObject();
    for (std::uint32_t p = 0; p < tracks; ++p) {
        points[p] = TrackPoint{};
        // Points lie 0.01 apart along x at depth 5, in homogeneous coordinates, so the fourth
        // component has to be 1.
        points[p].position[0] = 0.01 * p;
        points[p].position[2] = 5;
        points[p].position[3] = 1;
        points[p].observationCount = length;
        // Tracks share one observation array: track p owns the slice from p * length up to, but
        // not including, (p + 1) * length. With length 2, track 3 starts at 6.
        points[p].observations = obs + std::size_t{p} * length;
        for (std::uint32_t k = 0; k < length; ++k) {
            // Cameras take turns, so a track longer than the camera count sees the same camera
            // again: length 12 over 2 cameras gives six observations to each.
            const std::uint32_t camera = k % cameras;
            double projected[3] = {};
            projector->ProjectWorldPoint(records[camera], points[p].position, projected);
            // Observations are stored in units of the image size rather than pixels. An offset of
            // 1 pixel at scale 1000 becomes 0.001, which the providers report as 1.00 for the 1000
            // by 500 inputs; another input width would need another scale.
            const float dx = camera == 0 ? offset / scale : 0.0f;
            points[p].observations[k] = PointObservation{camera, 0, static_cast<float>(projected[0] + dx),
                                                         static_cast<float>(projected[1])};
        }
    }
    return component;
}

// The callbacks capture a Holder by value, so the component lives as long as the source or a copy
// of it does, even after the test lets its own reference go.
ReportComponentSource sourceOf(IComponent* component, ISfmPipeline* inputs)
{
    ReportComponentSource source;
    Holder<IComponent> held(component);
    source.find = [held](const GUID& id, IComponent** out, IString** name) -> HRESULT {
        GUID own{};
        held->getId(&own);
        // A miss is S_FALSE, which SUCCEEDED accepts, and both outputs stay unwritten. A caller
        // has to compare with S_OK before it uses them.
        if (!(own == id))
            return S_FALSE;
        *out = Holder<IComponent>(held.get()).detach();
        return createStaticString(name, u"Component 1");
    };
    source.current = [held](IComponent** out) -> HRESULT {
        *out = Holder<IComponent>(held.get()).detach();
        return S_OK;
    };
    source.frontEnd.retain(inputs);
    return source;
}

// Runs one template against one provider: opens a scope, registers the provider's functions in it,
// then expands. The first failing step skips the rest and its code goes to `result`. The provider
// must really be a PlainTemplateDataProvider, as the cast is unchecked.
std::u16string expand(ITemplateDataProvider* provider, const std::u16string& text, HRESULT* result)
{
    TemplateContext context(TemplateFlavour::LongLived);
    std::u16string out;
    HRESULT hr = pushTemplateScope(&context);
    if (SUCCEEDED(hr))
        hr = static_cast<PlainTemplateDataProvider*>(provider)->registerFunctions(&context);
    if (SUCCEEDED(hr)) {
        setTemplateSource(&context, text.c_str(), text.size());
        hr = expandTemplate(&context);
    }
    // The output is fetched even after a failure, so a caller may get the text produced up to that
    // point. It has to be copied before the context is freed.
    StringHolder expanded;
    if (SUCCEEDED(templateOutputToString(&context, expanded.put())) && stringText(expanded))
        out = stringText(expanded);
    freeTemplateContext(&context);
    *result = hr;
    return out;
}

// Every test starts with two inputs of 1000 by 500, enough for cameras 0 and 1 but not for a
// third.
class ReportProvidersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        inputs.retain(new Inputs);
        inputs->add(1000, 500);
        inputs->add(1000, 500);
    }
    Holder<Inputs> inputs;
};

TEST_F(ReportProvidersTest, CameraErrorsGiveEachCamerasDistributionsAndCoverage)
{
    // Camera 0 sees every point 1 pixel off, camera 1 exactly.
    Holder<IComponent> component = componentOf(2, 4, 2, 1.0f, 1000);
    Holder<ITemplateDataProvider> provider;
    ASSERT_EQ(createCameraErrorsDataObject(provider.put(), inputs.get(), component.get()), S_OK);
    // The results read below are filled by this call, and the pointer to them belongs to the
    // provider.
    ASSERT_EQ(provider->Prepare(TemplateJob{}), S_OK);
    const CameraErrorResults* r = cameraErrorResults(provider.get());
    ASSERT_NE(r, nullptr);
    // Four tracks of two observations give each of the two cameras four observations. The expected
    // track length mean is 1 although a track holds two observations.
    ASSERT_EQ(r->observations.size(), 2u);
    EXPECT_EQ(r->observations[0], 4u);
    EXPECT_NEAR(r->reprojection[0].mean, 1.0, 1e-3);
    EXPECT_NEAR(r->reprojection[1].max, 0.0, 1e-3);
    EXPECT_EQ(r->trackLength[1].mean, 1.0);

    HRESULT hr = E_FAIL;
    // Distribution index 15 is the last of 16 entries and 16 is one past the end, which prints N/A
    // instead of failing. Camera indices 2 and -1 lie outside the two cameras: their bodies vanish
    // and the expansion still succeeds.
    const std::u16string out = expand(
        provider.get(),
        u"$CameraErrors(0,n=$(numPoints) $ReprojectionError(mean=$(mean:.2f) size=$(distributionSize) "
        u"$Distribution(16,[$(ithValue)])$Distribution(15,[$(ithValue:.1f)]))"
        u" $TrackingError(t=$(mean:.0f)))"
        u"$CameraErrors(2,never)$CameraErrors(-1,never)",
        &hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(out, u"n=4 mean=1.00 size=16 [N/A][0.0] t=1");
}

TEST_F(ReportProvidersTest, CameraErrorsPreparationStopsOnAMissingInput)
{
    Holder<IComponent> component = componentOf(3, 2, 3, 0.0f, 1000); // camera 2 has no input
    Holder<ITemplateDataProvider> provider;
    ASSERT_EQ(createCameraErrorsDataObject(provider.put(), inputs.get(), component.get()), S_OK);
    EXPECT_EQ(provider->Prepare(TemplateJob{}), E_INVALIDARG);
    // The failure leaves no partial results: cameras 0 and 1 have inputs, yet nothing is kept for
    // them.
    EXPECT_TRUE(cameraErrorResults(provider.get())->observations.empty());
    EXPECT_EQ(createCameraErrorsDataObject(provider.put(), nullptr, component.get()), E_INVALIDARG);
}

TEST_F(ReportProvidersTest, HistogramsCountPerBinAndUnknownComponentsFail)
{
    // Two-observation tracks land in bin 2 of bins of width 1.
    Holder<IComponent> component = componentOf(2, 3, 2, 0.6f, 1000);
    Holder<ITemplateDataProvider> provider;
    ASSERT_EQ(createHistogramFunctionsProvider(provider.put(), sourceOf(component.get(), inputs.get())), S_OK);
    HRESULT hr = E_FAIL;
    // The arguments are component id, bin width, bin count and a body expanded once per bin.
    // `histValue` is the bin's upper edge, (index + 1) * width, and `histCumsum` already includes
    // the current bin, so bin 2 prints 2:3:3:3/3.
    std::u16string out = expand(provider.get(),
                                u"$TracksStats(\"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\",1,4,"
                                u"$(histIndex):$(histCount):$(histValue):$(histCumsum)/$(histTotalSum) )",
                                &hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(out, u"0:0:1:0/3 1:0:2:0/3 2:3:3:3/3 3:0:4:3/3 ");

    // A twelve-observation track is counted nowhere in ten bins of width 1.
    Holder<IComponent> long12 = componentOf(2, 1, 12, 0.0f, 1000);
    Holder<ITemplateDataProvider> longProvider;
    ASSERT_EQ(createHistogramFunctionsProvider(longProvider.put(), sourceOf(long12.get(), inputs.get())), S_OK);
    out = expand(longProvider.get(),
                 u"$TracksStats(\"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\",1,10,$(histCount))$(histTotalSum)", &hr);
    EXPECT_EQ(hr, E_INVALIDARG); // histTotalSum is gone with the call's scope
    out = expand(longProvider.get(), u"$TracksStats(\"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\",1,10,$(histCount))",
                 &hr);
    EXPECT_EQ(hr, S_OK);
    // 12 / 1 is past the last bin, 9, and the track is dropped rather than clamped into that bin,
    // which would end the text in 1.
    EXPECT_EQ(out, u"0000000000");

    // Track errors 0.6 px, bins of 0.25 px: bin 2.
    out = expand(provider.get(), u"$TiePointsHistogram(\"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\",0.25,4,$(histCount))",
                 &hr);
    EXPECT_EQ(hr, S_OK);
    // 0.6 / 0.25 is 2.4, hence bin 2 for all three tracks. The error is not averaged over a
    // track's two observations: 0.3 would fall into bin 1. The id is written without braces here
    // and is accepted too.
    EXPECT_EQ(out, u"0030");

    struct Case {
        const char16_t* text;
        HRESULT expected;
    };
    // The first id is unknown, so the S_FALSE of `find` surfaces as E_INVALIDARG. The third case
    // names an existing component and still gets E_NOTIMPL.
    const Case failures[] = {
        {u"$TracksStats(\"{00000000-0000-0000-0000-000000000001}\",1,4,x)", E_INVALIDARG},
        {u"$CamerasConnectivityStats(anything)", E_NOTIMPL},
        {u"$TiePoints3DHistogram(\"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\",1,4,x)", E_NOTIMPL},
    };
    for (const Case& c : failures) {
        expand(provider.get(), c.text, &hr);
        EXPECT_EQ(hr, c.expected) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    }
}

TEST_F(ReportProvidersTest, HistogramWidthsMayBeQuotedTexts)
{
    // Track errors 0.6 px: bin 2 of bins of 0.25 px, bin 0 of bins of 1 px.
    Holder<IComponent> component = componentOf(2, 3, 2, 0.6f, 1000);
    Holder<ITemplateDataProvider> provider;
    ASSERT_EQ(createHistogramFunctionsProvider(provider.put(), sourceOf(component.get(), inputs.get())), S_OK);
    struct Case {
        const char16_t* width;
        const char16_t* expected;
    };
    // A width may be a bare number, an expression or a quoted text with blanks, an exponent or a
    // unit behind the number. The first four rows mean 0.25 and the last three mean 1, so equal
    // rows must give equal text.
    const Case cases[] = {
        {u"0.25", u"0@0.25 0@0.5 3@0.75 0@1 "},
        {u"\"0.25\"", u"0@0.25 0@0.5 3@0.75 0@1 "},
        {u"\"0.25px\"", u"0@0.25 0@0.5 3@0.75 0@1 "},
        {u" \" 0.25 \" ", u"0@0.25 0@0.5 3@0.75 0@1 "},
        {u"\"1\"", u"3@1 0@2 0@3 0@4 "},
        {u"\"1.0e0 px\"", u"3@1 0@2 0@3 0@4 "},
        {u"(2-1)", u"3@1 0@2 0@3 0@4 "},
    };
    for (const Case& c : cases) {
        HRESULT hr = E_FAIL;
        const std::u16string text = u"$TiePointsHistogram(\"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\"," +
                                    std::u16string(c.width) + u",4,$(histCount)@$(histValue) )";
        const std::u16string out = expand(provider.get(), text, &hr);
        const std::string label(c.width, c.width + std::char_traits<char16_t>::length(c.width));
        EXPECT_EQ(hr, S_OK) << label;
        EXPECT_EQ(out, c.expected) << label;
    }
    // A quoted width that does not end stops the expansion.
    HRESULT hr = S_OK;
    // `hr` starts as S_OK, so the failure checked below can only come from this expansion.
    expand(provider.get(), u"$TiePointsHistogram(\"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\",\"0.25,4,x)", &hr);
    EXPECT_TRUE(FAILED(hr));
}

TEST_F(ReportProvidersTest, ComponentInfoAndStats)
{
    Holder<IComponent> component = componentOf(2, 5, 2, 1.0f, 1000);
    // The flag is added to the present ones, as setFlags takes the whole value.
    component->setFlags(component->getFlags() | 0x20000u); // georeferenced
    Holder<ITemplateDataProvider> provider;
    ASSERT_EQ(createReportDataObject(provider.put(), sourceOf(component.get(), inputs.get())), S_OK);
    HRESULT hr = E_FAIL;
    const std::u16string out = expand(
        provider.get(),
        u"$ComponentInfo(\"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\",$(componentName) $(componentId) "
        u"$(componentCamerasCount)/$(componentPointsCount))"
        u"$ComponentStats(\"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\", $(componentTotalProjection) "
        u"$(componentAverageTrackLength:.1f) $(componentMeanError:.2f) $(componentAlignmentTime) "
        u"$(componentIsGeoreferenced))",
        &hr);
    EXPECT_EQ(hr, S_OK);
    // Five tracks of two observations make 10 projections and an average length of 2.0. The mean
    // error is 1.00, not 0.50, so it is taken per track and not over both cameras' observations.
    // The blank before 10 comes from the template: blanks after an argument's comma are kept.
    EXPECT_EQ(out, u"Component 1 {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0} 2/5 10 2.0 1.00 00h:00m:00s true");
    expand(provider.get(), u"$ComponentInfo(\"{00000000-0000-0000-0000-000000000001}\",x)", &hr);
    // The same S_FALSE from `find` ends as E_FAIL here, while the histogram functions turn it into
    // E_INVALIDARG.
    EXPECT_EQ(hr, E_FAIL);
}

TEST(ReportDurationTest, HoursDaysAndNegative)
{
    // 3725 is 3600 + 2 * 60 + 5. The day part appears once there is a whole day: 90061 is 86400 +
    // 3661, one day and 01h:01m:01s. A negative duration has no reading and prints dashes.
    EXPECT_EQ(formatReportDuration(3725), u"01h:02m:05s");
    EXPECT_EQ(formatReportDuration(90061), u"01d 01h:01m:01s");
    EXPECT_EQ(formatReportDuration(-1), u"---");
}

} // namespace
} // namespace vm
