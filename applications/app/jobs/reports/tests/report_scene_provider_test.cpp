// The scene functions of reports over stand-in inputs, a hand-made
// component, stand-in component entries and a control-point store.
#include "applications/app/jobs/reports/report_scene_provider.h"

#include "applications/coordsys/coordinate_system.h"
#include "applications/imaging/input/testing/fake_image_input.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// Expands the functions that loop over images, cameras, components, models, control points and
// measurements. SetUp builds a new scene for each test: an empty input list, a component with two
// cameras and a control-point store. Tests add to that scene and then call expand, which makes a
// new provider and context each time, so the scene may change between two expansions. The outcome
// is left in `result`, which the next call overwrites.
constexpr GUID kComponentId = makeGuid("11111111-2222-3333-4444-555555555555");

class Input final : public testing::FakeImageInputBase<Input> {};

class Inputs final : public testing::SfmPipelineStub<Inputs> {
public:
    HRESULT getInput(std::uint32_t index, ISfmInput** out) override
    {
        if (index >= inputs.size())
            return E_INVALIDARG;
        *out = Holder<ISfmInput>(inputs[index].get()).detach();
        return S_OK;
    }
    std::uint32_t getInputCount() override { return static_cast<std::uint32_t>(inputs.size()); }
    // Returns a borrowed pointer for setting further fields. It stays valid as the list grows,
    // because the list moves its holders and not the inputs.
    Input* add(const char16_t* path, std::uint32_t w, std::uint32_t h)
    {
        Holder<Input> input(new Input);
        input->init(path, w, h, static_cast<std::int32_t>(inputs.size()));
        inputs.push_back(input);
        return input.get();
    }
    std::vector<Holder<Input>> inputs;
};

class SceneProviderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        inputs.retain(new Inputs);
        Holder<IInputRecordTable> table;
        ASSERT_EQ(createInputRecordTable(table.put()), S_OK);
        ASSERT_EQ(createComponent(GUID_NULL, 0x100, 2, 0, 0, 0, table.get(), component.put()), S_OK);
        component->setId(kComponentId);
        CameraRecord camera{};
        camera.inputIndex = 5;
        // Camera 1 is set before camera 0, so a listing in index order differs from one in the
        // order of setting. The indices 5 and 3 refer to no input in the list; the camera test
        // prints them as plain numbers.
        ASSERT_EQ(component->setCamera(1, camera), S_OK);
        camera.inputIndex = 3;
        ASSERT_EQ(component->setCamera(0, camera), S_OK);
        ASSERT_EQ(createControlPointStore(data.put()), S_OK);
        // The same object seen through its other interface, with a reference of its own.
        store = Holder<IControlPointStore>(static_cast<IControlPointStore*>(data.get()));
    }

    // `points` holds the indices of the control points to report. `components` is just the number
    // claimed by the source, whose entries cannot be read.
    std::u16string expand(const std::u16string& text, std::vector<std::uint32_t> points = {},
                          std::int32_t components = 0)
    {
        ReportComponentSource source;
        source.frontEnd.retain(inputs.get());
        source.count = [components] { return components; };
        // Fails for every index, so a count of 3 stands for three unreadable entries.
        source.entry = [](std::int32_t, IComponentEntry**) -> HRESULT { return E_FAIL; };
        Holder<ITemplateDataProvider> provider;
        EXPECT_EQ(createSceneDataProvider(provider.put(), source, component.get(), store.get(), points), S_OK);
        TemplateContext context(TemplateFlavour::LongLived);
        EXPECT_EQ(pushTemplateScope(&context), S_OK);
        EXPECT_EQ(static_cast<PlainTemplateDataProvider*>(provider.get())->registerFunctions(&context), S_OK);
        setTemplateSource(&context, text.c_str(), text.size());
        result = expandTemplate(&context);
        StringHolder out;
        EXPECT_EQ(templateOutputToString(&context, out.put()), S_OK);
        freeTemplateContext(&context);
        return stringText(out) ? std::u16string(stringText(out)) : std::u16string();
    }

    Holder<Inputs> inputs;
    Holder<IComponent> component;
    Holder<IControlPointStoreData> data;
    Holder<IControlPointStore> store;
    HRESULT result = E_FAIL;
};

TEST_F(SceneProviderTest, ImagePathsSplitIntoFolderNameAndExtension)
{
    EXPECT_EQ(expand(u"$IterateImages(x)"), u"");
    EXPECT_EQ(result, S_OK);
    // Only the last dot starts the extension, so IMG.0001 stays whole, and the letter case of .JPG
    // is kept.
    inputs->add(u"C:\\data\\IMG.0001.JPG", 4000, 3000);
    inputs->add(u"/srv/scan", 10, 20);
    inputs->add(u"bare.png", 1, 2);
    // The folder keeps its final separator, so folder, name and extension joined give the path
    // back. A missing part is empty: no extension for scan, no folder for bare.png.
    EXPECT_EQ(expand(u"$IterateImages([$(inputIndex) $(inputImagePath)|$(inputImageName)|$(inputImageExt) "
                     u"$(inputWidth)x$(inputHeight)])"),
              u"[0 C:\\data\\|IMG.0001|.JPG 4000x3000][1 /srv/|scan| 10x20][2 |bare|.png 1x2]");
    EXPECT_EQ(result, S_OK);
}

TEST_F(SceneProviderTest, PositionVariablesNeverCarryOverFromThePreviousInput)
{
    Holder<ICoordinateSystem> wgs84;
    ASSERT_EQ(CreateCoordinateSystem(u"EPSG:4326", wgs84.put()), S_OK);
    Input* geographic = inputs->add(u"a.jpg", 10, 10);
    // Elements 9 to 11 hold the position. In a geographic system the first two are angles in
    // radians: 0.5 prints as 28.64788975654 degrees of longitude and 0.25 as 14.3239 of latitude.
    geographic->posePrior[9] = 0.5;
    geographic->posePrior[10] = 0.25;
    geographic->posePrior[11] = 100;
    geographic->posePriorFlags = 1;
    geographic->posePriorSystem = wgs84.get();
    // No coordinate system is set, so 7, 8 and 9 come out as X, Y and Z, and the longitude,
    // latitude and altitude of the input before it must be back at zero.
    Input* projected = inputs->add(u"b.jpg", 10, 10);
    projected->posePrior[9] = 7;
    projected->posePrior[10] = 8;
    projected->posePrior[11] = 9;
    projected->posePriorFlags = 1;
    inputs->add(u"c.jpg", 10, 10); // no prior
    const std::u16string out = expand(
        u"$IterateImages([$(inputIsGeoreferenced) $(inputIsLatLong) $(inputLon:.11f) $(inputLat:.4f) "
        u"$(inputAlt) $(inputX) $(inputY) $(inputZ) '$(inputAltGPS)'])");
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(out, u"[true true 28.64788975654 14.3239 100 0 0 0 '100.000000']"
                   u"[true false 0.00000000000 0.0000 0 7 8 9 '']"
                   u"[false false 0.00000000000 0.0000 0 0 0 0 '']");
    // The input belongs to the fixture and outlives wgs84, so the link is cleared while the system
    // still exists.
    geographic->posePriorSystem = nullptr;
}

TEST_F(SceneProviderTest, CamerasAndSkippedComponents)
{
    EXPECT_EQ(expand(u"$IterateCameras($(cameraIndex):$(cameraImageIndex) )"), u"0:3 1:5 ");
    EXPECT_EQ(result, S_OK);
    // Entries that cannot be read are left out, the last one too, and the
    // call still succeeds.
    EXPECT_EQ(expand(u"$IterateComponents(x)", {}, 3), u"");
    EXPECT_EQ(result, S_OK);
    // The id is that of the fixture's component, but no entry can be read to match it. Unlike the
    // loop over components, a request for one particular component then fails.
    expand(u"$IterateModels(\"{11111111-2222-3333-4444-555555555555}\",x)", {}, 3);
    EXPECT_EQ(result, E_FAIL);
    expand(u"$IterateModels(\"{11111111-2222-3333-4444-555555555555}\")", {}, 3);
    EXPECT_LT(result, 0);
}

TEST_F(SceneProviderTest, ControlPointsAndTheirMeasurementsInPixels)
{
    inputs->add(u"a.jpg", 4000, 3000);
    // Eight points, so that index 7 exists and points 1 to 6 can be left out of the report.
    for (int i = 0; i < 8; ++i) {
        ControlPoint record{};
        ASSERT_EQ(store->insertControlPoint(&record, 99, nullptr, nullptr), S_OK);
    }
    StringHolder name;
    ASSERT_EQ(setString(name, u"Base"), S_OK);
    // Ownership of the string passes to the stored point; the other points stay without a name.
    store->controlPointAt(0)->name = name.detach();
    inputs->add(u"b.jpg", 4000, 3000);
    for (std::uint32_t image : {0u, 1u}) {
        ImageMeasurement m{};
        // Measured from the image centre in units of the width: 0 x 4000 + 2000 = 2000 and 0.5 x
        // 4000 + 2000 = 4000. The y left at 0 gives the middle row, 1500.
        m.x = image == 0 ? 0.0f : 0.5f;
        m.controlPoint = 7;
        ASSERT_EQ(store->addMeasurement(image, &m, nullptr, false, -1), S_OK);
    }
    const std::int32_t id = store->controlPointAt(7)->id;
    const std::u16string points = expand(
        u"$IterateControlPoints($(controlPointName)/$(controlPointId)/$(controlPointMeasurementsCount) )", {0, 7});
    EXPECT_EQ(result, S_OK);
    // A point without a name is shown as Point7. The expected id is built as a single character,
    // which works for ids 0 to 9.
    EXPECT_EQ(points, u"Base/0/0 Point7/" + std::u16string(1, char16_t(u'0' + id)) + u"/2 ");
    // The templates below contain the id 7 as text, so they make sense only if the store gave out
    // that id.
    ASSERT_EQ(id, 7);
    EXPECT_EQ(expand(u"$IterateMeasurements(7,[$(measurementIndex) $(measurementImage) $(measurementImageX) "
                     u"$(measurementImageY)])",
                     {0, 7}),
              u"[0 0 2000 1500][1 1 4000 1500]");
    EXPECT_EQ(result, S_OK);
    // An id that is not in the report writes nothing and succeeds, whereas the missing comma in
    // the last call is an error.
    EXPECT_EQ(expand(u"$IterateMeasurements(99,x)", {0, 7}), u"");
    EXPECT_EQ(result, S_OK);
    expand(u"$IterateMeasurements(7 x)", {0, 7});
    EXPECT_LT(result, 0);
}

} // namespace
} // namespace vm
