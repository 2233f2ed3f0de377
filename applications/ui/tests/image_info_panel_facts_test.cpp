/*
 * Tests how the info panel's facts are read from an image input, a component entry and the
 * highlight and cursor sets, and how facts become panel text. Reading and formatting are separate
 * steps: the read functions fill fact structures, and buildPanelText turns them into the lines
 * chosen by its flags. Stubs supply the inputs, so an expected text can be traced to values set a
 * few lines earlier. Fact structures are reused between calls, which also shows that a new read
 * clears what the last one left.
 */
#include "applications/ui/image_info_panel_facts.h"

#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/core/selection/id_set.h"
// The stand-in input uses the coordinate system interface it does not include.
#include "applications/alignment/engine/testing/feature_input.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"
#include "applications/ui/views2d/tests/overlay_test_entry.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

class NamedSystem final : public ComObject<NamedSystem, ICoordinateSystem> {
public:
    std::u16string name = u"WGS 84";
    bool geographic = true;

    // Points pass through unchanged, so the position shown in the panel comes from the input's own
    // numbers.
    HRESULT transformPoints(std::uint32_t, double*) override { return S_OK; }
    HRESULT transformPointWithFrame(double*, double*) override { return E_NOTIMPL; }
    HRESULT isLocalSystem(bool* out) override { return *out = false, S_OK; }
    HRESULT getUnitsToMeter(double* factor) override { return *factor = 1, S_OK; }
    HRESULT transformPointsFromCommon(std::uint32_t, double*) override { return E_NOTIMPL; }
    HRESULT isGeographic(bool* out) override { return *out = geographic, S_OK; }
    HRESULT getName(IString** out) override
    {
        // The holder releases the string if setting it fails; on success detach passes ownership
        // to the caller.
        StringHolder text;
        VM_RETURN_IF_FAILED(setString(text, name.c_str()));
        *out = text.detach();
        return S_OK;
    }
    // The comma expression stores null before it yields the code, so the caller's pointer is
    // defined even though the call fails.
    HRESULT getProjectionName(IString** out) override { return *out = nullptr, E_NOTIMPL; }
    HRESULT getPrimeMeridianName(IString** out) override { return *out = nullptr, E_NOTIMPL; }
    HRESULT getUnitsShortName(IString** out) override { return *out = nullptr, E_NOTIMPL; }
    HRESULT getUnitsLongName(IString** out) override { return *out = nullptr, E_NOTIMPL; }
};

// A geographic position prior shows latitude, longitude and altitude under
// the default system's name when the input names none; without any system
// the plain X, Y and Z lines follow.
TEST(ImageInfoPanelFactsTest, PositionPriorUnderTheDefaultSystem)
{
    Holder<testing::FeatureInput> input;
    ASSERT_EQ(S_OK, (createObject<testing::FeatureInput, testing::FeatureInput>(input.put(), 3072, 2048, 4)));
    input->poseResult = S_OK;
    input->posePriorFlags = kPanelPositionSet;
    // Entries 9 to 11 are longitude, latitude and altitude, with the angles in radians: 0.2 is
    // 11.46 degrees, shown as E11,27, and 0.8 is 45.84 degrees, shown as N45,50.
    input->posePrior[9] = 0.2;
    input->posePrior[10] = 0.8;
    input->posePrior[11] = 12.5;
    input->priorFlags = 0x1;
    // 0.5 is printed as 17.50mm, so the panel scales this value by 35.
    input->prior[0] = 0.5;
    Holder<NamedSystem> wgs;
    ASSERT_EQ(S_OK, (createObject<NamedSystem, NamedSystem>(wgs.put())));

    PanelInputFacts facts;
    StringHolder name;
    ASSERT_EQ(S_OK, readPanelInputFacts(input.get(), wgs.get(), facts, name));
    EXPECT_EQ(u"image4.jpg", std::u16string(facts.path));
    PanelText text;
    ASSERT_EQ(S_OK,
              buildPanelText(kPanelImageSize | kPanelCalibrationPrior | kPanelPositionPrior, &facts, nullptr, text));
    const std::u16string left(text.left);
    EXPECT_EQ(0u, left.find(u"3072x2048\nfocal: 17.50mm\ncoordinates : WGS 84\nlat: N45,50,"));
    EXPECT_NE(std::u16string::npos, left.find(u"\nlon: E11,27,"));
    // The altitude line is 13 characters long with both its line breaks, so finding it at size -
    // 13 means that it ends the text.
    EXPECT_EQ(left.size() - 13, left.find(u"\nalt : 12.50\n"));

    ASSERT_EQ(S_OK, readPanelInputFacts(input.get(), nullptr, facts, name));
    ASSERT_EQ(S_OK, buildPanelText(kPanelPositionPrior, &facts, nullptr, text));
    EXPECT_EQ(u"X: 0.20\nY: 0.80\nZ: 12.50\n", std::u16string(text.left));

    // An unreadable size and no prior: "invalid image" and nothing else.
    input->sizeResult = E_FAIL;
    input->priorResult = E_FAIL;
    input->poseResult = E_FAIL;
    // Failing parts do not fail the read as a whole; they leave their facts empty, so the width of
    // 3072 read before becomes 0.
    ASSERT_EQ(S_OK, readPanelInputFacts(input.get(), wgs.get(), facts, name));
    EXPECT_EQ(0u, facts.width);
    ASSERT_EQ(S_OK,
              buildPanelText(kPanelImageSize | kPanelCalibrationPrior | kPanelPositionPrior, &facts, nullptr, text));
    EXPECT_EQ(u"invalid image\n", std::u16string(text.left));
    EXPECT_EQ(E_POINTER, readPanelInputFacts(nullptr, wgs.get(), facts, name));
}

// The component's part: the camera's intrinsics by input key and the
// registration record of the key from the component's input table.
TEST(ImageInfoPanelFactsTest, CameraAndRegistrationRecordByKey)
{
    Holder<testing::OverlayTestEntry> entry;
    ASSERT_EQ(S_OK, (createObject<testing::OverlayTestEntry, testing::OverlayTestEntry>(entry.put())));
    Holder<IInputRecordTable> table;
    ASSERT_EQ(S_OK, createInputRecordTable(table.put()));
    // The status comes first, then the two numbers that the panel shows as (5/40).
    const std::int32_t failed[kInputRecordValueCount] = {static_cast<std::int32_t>(kStatusScaleNotStable), 5, 40};
    ASSERT_EQ(S_OK, table->setEntry(7, failed));
    ASSERT_EQ(S_OK, createComponent(GUID{}, 0x100, 1, 0, 0, 0, table.get(), entry->component.put()));
    CameraRecord camera{};
    // Three different values identify their places in the flat array read below: focal at 0, k3 at
    // 7 and p2 at 10.
    camera.intrinsics.focal = 1.1;
    camera.intrinsics.k3 = 0.2;
    camera.intrinsics.p2 = 0.01;
    ASSERT_EQ(S_OK, entry->component->setCamera(0, camera));
    // Key 4 has a camera but no record, and key 7 a record but no camera, so each read must fill
    // one half and leave the other unset.
    entry->cameraByKey[4] = 0;

    PanelComponentFacts facts;
    ASSERT_EQ(S_OK, readPanelComponentFacts(entry.get(), 4, 812, facts));
    EXPECT_EQ(812u, facts.observationCount);
    ASSERT_TRUE(facts.hasIntrinsics);
    EXPECT_EQ(1.1, facts.intrinsics[0]);
    EXPECT_EQ(0.2, facts.intrinsics[7]);
    EXPECT_EQ(0.01, facts.intrinsics[10]);
    EXPECT_FALSE(facts.hasStatus);

    ASSERT_EQ(S_OK, readPanelComponentFacts(entry.get(), 7, 0, facts));
    // The structure still held the intrinsics of key 4, so the read itself has to reset the flag.
    EXPECT_FALSE(facts.hasIntrinsics);
    ASSERT_TRUE(facts.hasStatus);
    PanelInputFacts input;
    input.path = u"0007.jpg";
    PanelText text;
    ASSERT_EQ(S_OK, buildPanelText(kPanelStatus, &input, &facts, text));
    EXPECT_EQ(u"scale not stable (5/40)", std::u16string(text.bottom));
    EXPECT_EQ(E_POINTER, readPanelComponentFacts(nullptr, 7, 0, facts));
}

class OneInputPipeline final : public testing::SfmPipelineStub<OneInputPipeline> {
public:
    // The temporary Holder takes a reference of its own and detach hands it to the caller, so the
    // member's reference stays in place.
    HRESULT getInput(std::uint32_t index, ISfmInput** out) override
    {
        *out = nullptr;
        if (index != 0 || !input)
            return E_INVALIDARG;
        *out = Holder<ISfmInput>(input.get()).detach();
        return S_OK;
    }
    std::uint32_t getInputCount() override { return input ? 1 : 0; }
    Holder<ISfmInput> input;
};

// The image is looked up in the front end by index, and the component by
// the input's own key; an index the front end lacks gives no panel.
TEST(ImageInfoPanelFactsTest, FactsOfAnImageByIndex)
{
    Holder<OneInputPipeline> pipeline;
    ASSERT_EQ(S_OK, (createObject<OneInputPipeline, OneInputPipeline>(pipeline.put())));
    Holder<testing::FeatureInput> input;
    // Key 9 differs from index 0, so a component lookup by index instead of key would miss the
    // camera.
    ASSERT_EQ(S_OK, (createObject<testing::FeatureInput, testing::FeatureInput>(input.put(), 640, 480, 9)));
    pipeline->input = Holder<ISfmInput>(input.get());
    Holder<testing::OverlayTestEntry> entry;
    ASSERT_EQ(S_OK, (createObject<testing::OverlayTestEntry, testing::OverlayTestEntry>(entry.put())));
    Holder<IInputRecordTable> table;
    ASSERT_EQ(S_OK, createInputRecordTable(table.put()));
    ASSERT_EQ(S_OK, createComponent(GUID{}, 0x100, 1, 0, 0, 0, table.get(), entry->component.put()));
    CameraRecord camera{};
    camera.intrinsics.focal = 0.9;
    ASSERT_EQ(S_OK, entry->component->setCamera(0, camera));
    entry->cameraByKey[9] = 0;

    PanelFacts facts;
    ASSERT_EQ(S_OK, readPanelFacts(pipeline.get(), 0, nullptr, entry.get(), 3, facts));
    ASSERT_NE(nullptr, facts.inputFacts());
    ASSERT_NE(nullptr, facts.componentFacts());
    EXPECT_EQ(640u, facts.input.width);
    EXPECT_EQ(0.9, facts.component.intrinsics[0]);
    EXPECT_EQ(3u, facts.component.observationCount);

    // A missing component is no error: the read succeeds and componentFacts() answers null.
    ASSERT_EQ(S_OK, readPanelFacts(pipeline.get(), 0, nullptr, nullptr, 0, facts));
    EXPECT_EQ(nullptr, facts.componentFacts());
    // Index 1 is one past the single input. After these failures inputFacts() is null although the
    // earlier reads had filled it.
    for (std::int32_t bad : {-1, 1, 100000})
        EXPECT_FALSE(SUCCEEDED(readPanelFacts(pipeline.get(), bad, nullptr, entry.get(), 0, facts))) << bad;
    EXPECT_EQ(nullptr, facts.inputFacts());
}

class CursorViews final : public testing::SceneViewsStub<CursorViews> {
public:
    // The output is cleared before the checks, so a failed call leaves no old pointer behind.
    HRESULT getEditorTool(std::uint32_t slot, IUnknown** out) override
    {
        *out = nullptr;
        if (slot >= 4 || !tools[slot])
            return E_FAIL;
        *out = Holder<IUnknown>(tools[slot].get()).detach();
        return S_OK;
    }
    Holder<IUnknown> tools[4];
};

// The highlight's single image first, else the first cursor view's single
// image; other slots, sets of other kinds and larger sets count for none.
TEST(ImageInfoPanelFactsTest, ImageSetsOfTheHighlightAndTheFirstCursorView)
{
    Holder<ICameraSet> one;
    Holder<ICameraSet> two;
    ASSERT_EQ(S_OK, createCameraSet(one.put()));
    ASSERT_EQ(S_OK, createCameraSet(two.put()));
    ASSERT_EQ(S_OK, one->add(6));
    ASSERT_EQ(S_OK, two->add(2));
    ASSERT_EQ(S_OK, two->add(3));
    Holder<IPointSet> points;
    ASSERT_EQ(S_OK, createPointSet(points.put()));
    // The point set holds the same id as the first image set, so its answer of -1 below is due to
    // its kind.
    ASSERT_EQ(S_OK, points->add(6));

    EXPECT_EQ(6, panelImageOf(one.get(), nullptr));
    EXPECT_EQ(-1, panelImageOf(two.get(), nullptr));
    EXPECT_EQ(-1, panelImageOf(points.get(), nullptr));
    // Both ids can be read from this set, so panelImageOf answers -1 for it because of its size.
    EXPECT_EQ(2u, panelIdSetOf(two.get()).count);

    Holder<CursorViews> views;
    ASSERT_EQ(S_OK, (createObject<CursorViews, CursorViews>(views.put())));
    Holder<ICameraSet> cursor;
    ASSERT_EQ(S_OK, createCameraSet(cursor.put()));
    ASSERT_EQ(S_OK, cursor->add(9));
    views->tools[1] = Holder<IUnknown>(one.get());
    // Slot 1 holds a set with a single image and still does not count while slot 0 is empty.
    EXPECT_EQ(-1, panelImageOf(two.get(), views.get()));
    views->tools[0] = Holder<IUnknown>(cursor.get());
    EXPECT_EQ(9, panelImageOf(two.get(), views.get()));
    EXPECT_EQ(9, panelImageOf(nullptr, views.get()));
    // Highlight and cursor view now both offer a single image, and the highlight's 6 wins over the
    // view's 9.
    EXPECT_EQ(6, panelImageOf(one.get(), views.get()));
    EXPECT_EQ(0u, panelIdSetOf(nullptr).count);
}

} // namespace
} // namespace vm
