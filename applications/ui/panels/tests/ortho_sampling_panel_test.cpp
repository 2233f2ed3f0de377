/*
 * Checks that the sampling settings and the sampling tool hold one set of numbers: a distance, a
 * point count and a raw size of 36 bytes a point. A test writes the edited number into the store
 * and then calls the controller, which fits it to the grid of the tool's current view, puts the
 * fitted numbers into the store and the tool, and announces the other two keys. The grid needs a
 * drawn view, so tests that expect fitted numbers draw first. Further tests cover the check of
 * typed text, the stop callback run by the last controller, the command that toggles the tool with
 * its panel, and the row table.
 */
#include "applications/ui/panels/ortho_sampling_panel.h"

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/ortho/ortho_sampling_settings.h"
#include "applications/ui/panels/open_panel_task.h"
#include "applications/ui/views2d/tests/ortho_sampling_fakes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

class KeyRecorder final : public ComObject<KeyRecorder, IAppEventListener> {
public:
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        if (code == kAppEventSettingChanged && data) {
            const auto* change = static_cast<const SettingChange*>(data);
            // A change without a key is kept as an empty string, so it still shows as an extra
            // entry when the lists are compared.
            keys.emplace_back(change->key ? change->key : u"");
        }
        return S_OK;
    }
    std::vector<std::u16string> keys;
};

// A tool whose current view shows a 1000 × 500 frame of 0.1 units a pixel
// (Lx = 99.9, Ly = 49.9), a headless context and the per-user store.
struct SamplingControllerTest : ::testing::Test {
    void SetUp() override
    {
        ApplicationContext::Options options;
        ASSERT_EQ(S_OK, createApplicationContext(holder.put(), options));
        context = static_cast<ApplicationContext*>(holder.get());
        recorder = Holder<KeyRecorder>::adopt(new KeyRecorder());
        recorder->AddRef();
        ASSERT_EQ(S_OK, context->addAppEventListener(recorder.get()));
        ASSERT_EQ(S_OK, createPropertySet(store.put()));
        ASSERT_EQ(S_OK, (createObject<IOrthoProjection, testing::SamplingFakeProjection>(projection.put())));
        ASSERT_EQ(S_OK, (createObject<IOrthoSampler, testing::SamplingFakeSampler>(sampler.put())));
        OrthoSamplingPort port;
        port.contentOf = [this](const OrthoSamplingView&, OrthoMeasureContent* out) {
            out->projection = projection;
            out->sampler = sampler;
            return S_OK;
        };
        // Work handed over for the background or the main thread is accepted and dropped. No
        // result ever comes back, which leaves these tests with the numbers of the grid alone.
        port.runInBackground = [](std::function<void()>) { return S_OK; };
        port.runOnMain = [](std::function<void()>) { return S_OK; };
        ASSERT_EQ(S_OK, createOrthoSamplingTool(std::move(port), &viewKey, nullptr, tool.put()));
        ASSERT_EQ(S_OK, createOrthoSamplingController(controller.put(), context, tool.get(), store.get(),
                                                      [this] { ++stops; }));
    }
    // Draws one frame under the key that the tool was given for its current view. Without it an
    // edited row finds no grid to be fitted to, and the controller answers S_FALSE.
    void showView()
    {
        OrthoSamplingView view;
        view.key = &viewKey;
        view.zoom = 1000.0;
        ASSERT_EQ(S_OK, tool->draw(view, PixelBuffer{}, nullptr));
    }
    // Compares the store and the tool's entry with the same numbers, since an edit must reach
    // both. At 36 bytes a point, 20000 points are 720000 bytes and 98 points are 3528. The
    // defaults of 0 make a key that was never written fail here.
    void expectStored(double distance, std::int32_t count)
    {
        EXPECT_NEAR(distance, store->GetDouble(kOrthoSamplingDistanceKey, 0.0), 1e-12);
        EXPECT_EQ(count, store->GetInt32(kOrthoSamplingPointsCountKey, 0));
        EXPECT_EQ(36 * count, store->GetInt32(kOrthoSamplingRawSizeKey, 0));
        const SamplingViewEntry* entry = tool->entryOf(&viewKey);
        ASSERT_NE(nullptr, entry);
        EXPECT_NEAR(distance, entry->distance, 1e-12);
        EXPECT_EQ(std::uint32_t(count), entry->pointCount);
        EXPECT_EQ(std::uint32_t(36 * count), entry->rawSize);
    }

    Holder<IApplicationContext> holder;
    ApplicationContext* context = nullptr;
    Holder<KeyRecorder> recorder;
    Holder<IPropertySet> store;
    Holder<IOrthoProjection> projection;
    Holder<IOrthoSampler> sampler;
    Holder<OrthoSamplingTool> tool;
    Holder<OrthoSamplingController> controller;
    int stops = 0;
    int viewKey = 0;
};

// The three steps edit one key after the other and expect events for the two others, in the order
// of the row table. The edited key gets no event, even where the fitted number differs from the
// typed one.
TEST_F(SamplingControllerTest, EachEditedNumberGivesTheOtherTwoAndOnlyThoseAreAnnounced)
{
    showView();
    // Distance 0.5: 200 columns, trunc(499 / (999 / 200.8)) = 100 rows.
    ASSERT_EQ(S_OK, store->SetDouble(kOrthoSamplingDistanceKey, 0.5));
    EXPECT_EQ(S_OK, controller->onRowChanged(kOrthoSamplingDistanceKey, kOrthoSamplingDistanceRow));
    expectStored(0.5, 20000);
    EXPECT_EQ((std::vector<std::u16string>{kOrthoSamplingPointsCountKey, kOrthoSamplingRawSizeKey}), recorder->keys);

    // 100 points fit as 14 × 7 = 98, the distance Ly / 6.
    recorder->keys.clear();
    ASSERT_EQ(S_OK, store->SetInt32(kOrthoSamplingPointsCountKey, 100));
    EXPECT_EQ(S_OK, controller->onRowChanged(kOrthoSamplingPointsCountKey, kOrthoSamplingPointsCountRow));
    // Seven rows have six gaps, hence 49.9 / 6 = 8.3167. The typed 100 is itself rewritten to 98
    // in the store, though the events name the distance and the raw size.
    expectStored(49.9 / 6.0, 98);
    EXPECT_EQ((std::vector<std::u16string>{kOrthoSamplingDistanceKey, kOrthoSamplingRawSizeKey}), recorder->keys);

    // A raw size of 3600 bytes asks for 100 points.
    recorder->keys.clear();
    ASSERT_EQ(S_OK, store->SetInt32(kOrthoSamplingRawSizeKey, 3600));
    EXPECT_EQ(S_OK, controller->onRowChanged(kOrthoSamplingRawSizeKey, kOrthoSamplingRawSizeRow));
    expectStored(49.9 / 6.0, 98);
    // Distance and count are the same as before this edit and are announced all the same, so an
    // event does not mean that the value differs.
    EXPECT_EQ((std::vector<std::u16string>{kOrthoSamplingDistanceKey, kOrthoSamplingPointsCountKey}), recorder->keys);
}

// A refused number is no error to the caller: the controller answers S_OK and writes the held
// numbers over it. Each pass must leave 0.5 and 20000 behind, because the next one starts from
// them.
TEST_F(SamplingControllerTest, ANumberTheGridRefusesIsReplacedByTheOneItHolds)
{
    showView();
    ASSERT_EQ(S_OK, store->SetDouble(kOrthoSamplingDistanceKey, 0.5));
    ASSERT_EQ(S_OK, controller->onRowChanged(kOrthoSamplingDistanceKey, kOrthoSamplingDistanceRow));
    // Under 36 bytes there is not one point: the grid keeps its numbers,
    // and so do the store and the tool, the edited row included.
    for (const auto& [key, row, value] : {std::tuple{kOrthoSamplingRawSizeKey, kOrthoSamplingRawSizeRow, 20},
                                          std::tuple{kOrthoSamplingPointsCountKey, kOrthoSamplingPointsCountRow, 0},
                                          std::tuple{kOrthoSamplingPointsCountKey, kOrthoSamplingPointsCountRow, -5}}) {
        ASSERT_EQ(S_OK, store->SetInt32(key, value));
        EXPECT_EQ(S_OK, controller->onRowChanged(key, row));
        expectStored(0.5, 20000);
    }
}

// No frame is drawn here, so the tool has no grid for its current view. The controller then
// answers S_FALSE, which is a success code, and leaves the dependent keys unwritten and
// unannounced.
TEST_F(SamplingControllerTest, WithoutTheCurrentViewsFrameNothingChanges)
{
    ASSERT_EQ(S_OK, store->SetDouble(kOrthoSamplingDistanceKey, 0.5));
    EXPECT_EQ(S_FALSE, controller->onRowChanged(kOrthoSamplingDistanceKey, kOrthoSamplingDistanceRow));
    EXPECT_EQ(0, store->GetInt32(kOrthoSamplingPointsCountKey, 0));
    EXPECT_TRUE(recorder->keys.empty());
    // Starts as true so that false proves the controller wrote the flag.
    bool redraw = true;
    EXPECT_EQ(S_OK, controller->onPanelEvent(nullptr, 0x5500, nullptr, &redraw));
    EXPECT_FALSE(redraw);
}

TEST_F(SamplingControllerTest, TheLastControllerToGoStopsTheTool)
{
    const std::uint32_t before = orthoSamplingControllerCount();
    Holder<OrthoSamplingController> second;
    ASSERT_EQ(S_OK, createOrthoSamplingController(second.put(), context, tool.get(), store.get(), [this] { ++stops; }));
    EXPECT_EQ(before + 1, orthoSamplingControllerCount());
    // The second controller still uses the tool, so releasing the first must not stop it.
    controller = nullptr;
    EXPECT_EQ(0, stops);
    second = nullptr;
    EXPECT_EQ(1, stops);
    EXPECT_EQ(0u, orthoSamplingControllerCount());
}

TEST_F(SamplingControllerTest, NumbersBelowTheirRowsLimitAreRefusedBeforeTheyAreStored)
{
    const struct {
        const char16_t* key;
        std::uint32_t row;
        const char16_t* text;
        HRESULT answer;
    } cases[] = {
        {kOrthoSamplingDistanceKey, kOrthoSamplingDistanceRow, u"0", S_FALSE},
        {kOrthoSamplingDistanceKey, kOrthoSamplingDistanceRow, u"-1.5", S_FALSE},
        {kOrthoSamplingDistanceKey, kOrthoSamplingDistanceRow, u"0.00005", S_FALSE},
        {kOrthoSamplingDistanceKey, kOrthoSamplingDistanceRow, u"0.0001", S_OK},
        {kOrthoSamplingDistanceKey, kOrthoSamplingDistanceRow, u"0.5 ", S_OK},
        // Not a number: the row refuses it itself.
        {kOrthoSamplingDistanceKey, kOrthoSamplingDistanceRow, u"abc", S_OK},
        {kOrthoSamplingPointsCountKey, kOrthoSamplingPointsCountRow, u"0", S_FALSE},
        {kOrthoSamplingPointsCountKey, kOrthoSamplingPointsCountRow, u"1", S_OK},
        {kOrthoSamplingRawSizeKey, kOrthoSamplingRawSizeRow, u"-36", S_FALSE},
        // A raw size under one point is the grid's to replace, not the row's.
        {kOrthoSamplingRawSizeKey, kOrthoSamplingRawSizeRow, u"20", S_OK},
        {kOrthoSamplingCoordinateSystemKey, kOrthoSamplingCoordinateSystemRow, u"0", S_OK},
    };
    for (const auto& c : cases) {
        std::u16string refusal;
        EXPECT_EQ(c.answer, controller->checkRowText(c.key, c.row, c.text, &refusal)) << std::u16string(c.text).size();
        EXPECT_EQ(c.answer == S_FALSE, !refusal.empty());
    }
}

// The stack as the open-panel task sees it: what it was asked to open,
// holding the owner as a shown panel does.
class RecordingPanels final : public PanelHost {
public:
    struct Opened {
        std::int32_t typeId;
        GUID identity;
        std::uint32_t flags;
        const SettingsRowTable* table;
        IPropertySet* store;
    };
    HRESULT openPanel(const char16_t*, std::int32_t typeId, const GUID& identity, std::uint32_t flags,
                      const SettingsRowTable* table, IPropertySet* store, IPanelListener* sink, bool) override
    {
        opened.push_back({typeId, identity, flags, table, store});
        owners.emplace_back(sink);
        return S_OK;
    }
    HRESULT createPanel(const char16_t* name, std::int32_t typeId, const GUID& identity, std::uint32_t flags,
                        const SettingsRowTable* table, IPropertySet* store, IPanelListener* sink, bool front) override
    {
        return openPanel(name, typeId, identity, flags, table, store, sink, front);
    }
    std::vector<Opened> opened;
    std::vector<Holder<IPanelListener>> owners;
};

TEST_F(SamplingControllerTest, SampleStartsTheToolWithItsPanelAndThenStopsBoth)
{
    // The fixture's controller and tool go first: the command starts from none.
    controller = nullptr;
    tool = nullptr;
    ASSERT_EQ(0u, orthoSamplingToolCount());
    // Releasing the fixture's controller, the last one, ran the stop callback once, so the count
    // starts again from 0.
    stops = 0;
    RecordingPanels panels;
    setPanelHost(&panels);
    Holder<OrthoSamplingTool> started;
    OrthoSamplingCommandHost host;
    host.services = AppServices(context);
    host.createTool = [this](OrthoSamplingTool** out) {
        OrthoSamplingPort port;
        return createOrthoSamplingTool(std::move(port), &viewKey, nullptr, out);
    };
    // Holds the made tool, so that it still exists when the command is pressed the second time.
    host.startTool = [&started](OrthoSamplingTool* made) {
        started.retain(made);
        return S_OK;
    };
    host.stopTool = [this] { ++stops; };
    ASSERT_EQ(S_OK, toggleOrthoSamplingTool(host));
    ASSERT_TRUE(started);
    // The panel is opened by a posted task, so the loop has to run before the host sees the
    // request.
    for (int i = 0; i < 4; ++i)
        (void)context->pumpApplication();
    ASSERT_EQ(1u, panels.opened.size());
    EXPECT_EQ(kOrthoSamplingPanelType, panels.opened[0].typeId);
    EXPECT_EQ(GUID{}, panels.opened[0].identity);
    EXPECT_EQ(kOrthoSamplingPanelFlags, panels.opened[0].flags);
    EXPECT_EQ(&samplingPanelRows(), panels.opened[0].table);
    EXPECT_EQ(context->userSettings(), panels.opened[0].store);
    EXPECT_EQ(1u, orthoSamplingControllerCount());
    EXPECT_EQ(0, stops);

    // Pressed again: the tool is stopped and the panel is closed, not
    // opened again.
    ASSERT_EQ(S_OK, toggleOrthoSamplingTool(host));
    for (int i = 0; i < 4; ++i)
        (void)context->pumpApplication();
    // This stop comes from the command's stopTool. The controller still lives in panels.owners and
    // has added none.
    EXPECT_EQ(1, stops);
    EXPECT_EQ(1u, panels.opened.size());
    // The closed panel lets its owner go, the last one: it stops the tool.
    panels.owners.clear();
    EXPECT_EQ(2, stops);
    // The host is a local object, so the registered pointer must be cleared before it goes.
    setPanelHost(nullptr);
}

TEST(SamplingPanelRows, TheTableNamesItsKeysAndRanges)
{
    const SettingsRowTable& table = samplingPanelRows();
    EXPECT_EQ(kOrthoSamplingRowsIdentity, table.identity);
    ASSERT_EQ(4u, table.count);
    const struct {
        std::uint32_t rowId;
        const char16_t* key;
        std::uint16_t type;
    } expected[] = {
        {4100, u"orthoSamplingDistance", kRowDouble},
        {4102, u"orthoSamplingPointsCount", kRowSignedInteger},
        {4103, u"orthoSamplingRawSize", kRowSignedInteger},
        {4101, u"orthoSamplingCoordinateSystem", kRowText},
    };
    // The order of the rows is part of the check and differs from the order of the ids: 4101 comes
    // last.
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(expected[i].rowId, table.rows[i].rowId);
        EXPECT_EQ(std::u16string(expected[i].key), table.rows[i].key);
        EXPECT_EQ(expected[i].type, table.rows[i].type);
    }
    // The same 0.0001 that the check of typed text takes as the lowest distance.
    EXPECT_EQ(0.0001, table.rows[0].minimum.real);
    EXPECT_EQ(1000000.0, table.rows[0].maximum.real);
    EXPECT_NE(0u, rowFlags(table.rows[3]) & kRowReadOnly);
}

} // namespace
} // namespace vm
