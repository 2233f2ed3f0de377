// The GPU device choice in its panel dialog: the rows it shows, what OK
// stores, that Cancel stores nothing, and the box instead of a dialog when
// no device can be chosen.
#include "applications/ui/panels/gpu_selection_panel.h"

#include "applications/app/settings/tests/panel_test_support.h"
#include "platform/cuda/cuda_runtime.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vm {
namespace {

// Runs the GPU choice over a device table set by the test, with a dialog that records what it was
// given and then answers as the test says. The device table is set before the choice runs, because
// the rows come from it. RecordingDialog copies the rows and values, lets `edit` change the value
// store, and returns `answer`; the tests then read the device mask back from the user settings.
// The device table and the list of message boxes last longer than one run, so the fixture restores
// the first and the tests count the second.
cuda::DeviceDescription good(const char* name) { return {name, 7, 5, std::uint64_t(4) << 30}; }
// Differs from good() in memory alone: 200 MiB against 4 GiB, so a test that expects this device
// to be left out depends on its size. The cast to 64 bits comes before the shift because 4 << 30
// does not fit into 32 bits.
cuda::DeviceDescription weak(const char* name) { return {name, 7, 5, std::uint64_t(200) << 20}; }

// Fallback for reading the mask. No test stores this value, so an absent setting can be told from
// a stored mask of 0, which means that no device is ticked.
constexpr std::uint32_t kUnset = 0xABCD1234u;

// What the dialog was given and showed; `edit` plays the user on the
// shown values, then the dialog ends with `answer`.
class RecordingDialog final : public PanelDialogRunner {
public:
    // An owned copy of one row. The tests look at it after runGpuSelection has returned, when the
    // panel's own row table may be gone.
    struct Row {
        std::u16string label;
        std::u16string key;
        std::uint32_t rowId = 0;
        std::uint16_t type = 0;
        std::int32_t minimum = -1;
        std::int32_t maximum = -1;
        std::u16string defaultText;
        bool value = false;
    };

    // Records everything before `edit` runs, so the rows show what the panel proposed and not what
    // the user made of it. Rows are appended and never cleared: a dialog used for several runs
    // collects the rows of all of them.
    HRESULT run(const PanelDialogRequest& request) override
    {
        ++runs;
        templateId = request.templateId;
        // A string cannot be built from a null pointer, so a text missing from the request is
        // recorded as empty.
        title = request.title ? request.title : u"";
        heading = request.heading ? request.heading : u"";
        description = request.description ? request.description : u"";
        flags = request.flags;
        Holder<IPropertySet> values;
        EXPECT_EQ(S_OK, request.source->getPanelSettings(values.put()));
        const SettingsRowTable* table = request.source->getPanelRowTable();
        EXPECT_NE(nullptr, table);
        identity = table->identity;
        for (std::uint32_t i = 0; i < table->count; ++i) {
            const SettingsRow& row = table->rows[i];
            // The value is read with false as its fallback, so a row whose key is missing from the
            // store is recorded as unticked.
            rows.push_back({resolveRowText(row.label), row.key, row.rowId, row.type, row.minimum.integer,
                            row.maximum.integer, resolveRowText(row.defaultValue), values->GetBool(row.key, false)});
        }
        // Works on the store that the source handed out, which is how the changed ticks reach the
        // code that saves them after run() returns.
        if (edit)
            edit(values.get());
        return answer;
    }

    // Left empty when the user presses the button without touching a row.
    std::function<void(IPropertySet*)> edit;
    // S_OK plays OK, S_FALSE plays Cancel, and a failure code plays a dialog that could not be
    // shown.
    HRESULT answer = S_OK;
    int runs = 0;
    std::uint32_t templateId = 0;
    std::u16string title;
    std::u16string heading;
    std::u16string description;
    std::uint32_t flags = 0;
    GUID identity{};
    std::vector<Row> rows;
};

class GpuSelectionPanelTest : public testing::PanelContextTest {
protected:
    // The table is set through a free function and would stay in force for the next test, so it is
    // put back here.
    void TearDown() override
    {
        cuda::restoreDefaultDeviceTable();
        testing::PanelContextTest::TearDown();
    }
    // Gives kUnset when the setting is absent; reading does not create it.
    std::uint32_t storedMask() { return user()->GetUInt32(kSelectedGpuDevicesSetting, kUnset); }
    // The boxes of the whole test so far, so a loop has to expect one more on each pass.
    std::vector<HeadlessUiServices::Message> boxes() { return ui.messages(); }
};

TEST_F(GpuSelectionPanelTest, WithoutASettingEveryDeviceIsTickedAndOkStoresTheListedDevices)
{
    cuda::setDeviceTable({good("First card"), good("Second card")});
    // Makes sure the test starts without a stored mask; otherwise the ticks below could come from
    // a setting and not from the default.
    ASSERT_EQ(kUnset, storedMask());
    RecordingDialog dialog;
    EXPECT_EQ(S_OK, runGpuSelection(appServices, dialog));

    EXPECT_EQ(1, dialog.runs);
    EXPECT_EQ(328u, dialog.templateId);
    EXPECT_EQ(u"Selected GPU Devices", dialog.title);
    EXPECT_EQ(u"Select GPU devices to use.", dialog.heading);
    EXPECT_EQ(u"GPU Devices:", dialog.description);
    EXPECT_EQ(0x1008000u, dialog.flags);
    EXPECT_EQ(GUID{}, dialog.identity);
    ASSERT_EQ(2u, dialog.rows.size());
    const char16_t* labels[] = {u"First card", u"Second card"};
    for (std::uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const RecordingDialog::Row& row = dialog.rows[i];
        EXPECT_EQ(labels[i], row.label);
        EXPECT_EQ(gpuChoiceKey(i), row.key);
        // Row ids run on from 35184 in row order, so the second card has 35185.
        EXPECT_EQ(35184u + i, row.rowId);
        EXPECT_EQ(kRowBoolean, row.type);
        EXPECT_EQ(0, row.minimum);
        EXPECT_EQ(1, row.maximum);
        EXPECT_EQ(u"true", row.defaultText);
        EXPECT_TRUE(row.value);
    }
    // Devices 0 and 1 are ticked: 1 | 2 = 3. Before the run there was no setting, so OK wrote it
    // although the user changed nothing.
    EXPECT_EQ(0x3u, storedMask());
    EXPECT_TRUE(boxes().empty());
}

// The stored mask becomes the ticks (by device index) and OK stores the
// ticked listed devices only.
TEST_F(GpuSelectionPanelTest, OkStoresAFreshMaskOfTheTickedListedDevices)
{
    // `stored` and `saved` are masks by device index, while `shown` goes by row position. With
    // device 1 left out, row 1 is device 2, so a stored 0x4 ticks the second row and is saved as
    // 0x4 again.
    struct Case {
        const char* what;
        std::vector<cuda::DeviceDescription> devices;
        std::uint32_t stored;
        std::vector<bool> shown;
        std::vector<std::u16string> untick;
        std::uint32_t saved;
    };
    // In the second case all 32 bits are stored, but the listed devices are 0 and 2, so OK saves 1
    // | 4 = 5. The mask is built anew from the rows, so bits of devices without a row do not
    // survive.
    const Case cases[] = {
        {"untick every device", {good("a"), good("b")}, 0x3, {true, true}, {u"gpuId0", u"gpuId1"}, 0x0},
        // Device 1 is not usable: positions 0 and 1 are devices 0 and 2.
        {"unlisted device's bit cleared", {good("a"), weak("b"), good("c")}, 0xFFFFFFFF, {true, true}, {}, 0x5},
        {"only the unlisted bit set", {good("a"), weak("b"), good("c")}, 0x2, {false, false}, {}, 0x0},
        {"position is not the device", {good("a"), weak("b"), good("c")}, 0x4, {false, true}, {}, 0x4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cuda::setDeviceTable(c.devices);
        // Stored again for each case, because OK in the case before has overwritten the mask.
        ASSERT_EQ(S_OK, user()->SetUInt32(kSelectedGpuDevicesSetting, c.stored));
        RecordingDialog dialog;
        dialog.edit = [&](IPropertySet* values) {
            for (const std::u16string& key : c.untick)
                ASSERT_EQ(S_OK, values->SetBool(key.c_str(), 0));
        };
        EXPECT_EQ(S_OK, runGpuSelection(appServices, dialog));
        // Stops the test on a wrong row count, since the loop below indexes the rows by the
        // expected count.
        ASSERT_EQ(c.shown.size(), dialog.rows.size());
        for (std::size_t i = 0; i < c.shown.size(); ++i) {
            EXPECT_EQ(c.shown[i], dialog.rows[i].value) << i;
            // The default text follows the stored mask too; it is "true" for every row only when
            // all listed devices are ticked.
            EXPECT_EQ(c.shown[i] ? u"true" : u"false", dialog.rows[i].defaultText) << i;
        }
        EXPECT_EQ(c.saved, storedMask());
    }
}

TEST_F(GpuSelectionPanelTest, CancelOrAFailedDialogStoresNothing)
{
    cuda::setDeviceTable({good("a"), good("b")});
    RecordingDialog dialog;
    // Unticking a device makes a wrong save visible: it would store 0x2 and not leave 0x3 or the
    // absent setting.
    dialog.edit = [](IPropertySet* values) { ASSERT_EQ(S_OK, values->SetBool(u"gpuId0", 0)); };
    dialog.answer = S_FALSE;
    // The dialog's own result is passed back unchanged, here and for the failure below.
    EXPECT_EQ(S_FALSE, runGpuSelection(appServices, dialog));
    EXPECT_EQ(kUnset, storedMask()) << "an absent setting stays absent";

    // The second half starts from an existing mask, which must be kept just as the absent one was.
    ASSERT_EQ(S_OK, user()->SetUInt32(kSelectedGpuDevicesSetting, 0x3));
    EXPECT_EQ(S_FALSE, runGpuSelection(appServices, dialog));
    dialog.answer = E_FAIL;
    EXPECT_EQ(E_FAIL, runGpuSelection(appServices, dialog));
    EXPECT_EQ(0x3u, storedMask());
    // The dialog ran all three times, so the results above are its answers and not an early
    // return.
    EXPECT_EQ(3, dialog.runs);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(GpuSelectionPanelTest, WithoutAUsableDeviceTheBoxShowsAndNoDialog)
{
    // No device at all, and one device with too little memory; both end in the same box.
    const std::vector<cuda::DeviceDescription> machines[] = {{}, {weak("small")}};
    std::size_t shown = 0;
    for (const auto& devices : machines) {
        cuda::setDeviceTable(devices);
        // A mask from a machine with more devices. It must outlive a run in which nothing can be
        // chosen.
        ASSERT_EQ(S_OK, user()->SetUInt32(kSelectedGpuDevicesSetting, 0x7));
        RecordingDialog dialog;
        EXPECT_NE(S_OK, runGpuSelection(appServices, dialog));
        EXPECT_EQ(0, dialog.runs);
        EXPECT_EQ(0x7u, storedMask());
        const std::vector<HeadlessUiServices::Message> messages = boxes();
        // One box per pass, so the list holds 1 message after the first machine and 2 after the
        // second.
        ASSERT_EQ(++shown, messages.size());
        EXPECT_EQ(u"No Sufficient CUDA Capable Devices Found.", messages.back().title);
        // A find result of 0 means that the text begins with this sentence; what follows it is
        // left open.
        EXPECT_EQ(0u, messages.back().text.find(u"Application requires at least one nVidia GPU"));
        EXPECT_EQ(240u, messages.back().height);
    }
    RecordingDialog unused;
    // Without services the call fails with its own code before it reaches the dialog.
    EXPECT_EQ(E_UNEXPECTED, runGpuSelection(AppServices{}, unused));
    EXPECT_EQ(0, unused.runs);
}

// The panel as its dialog and the open-panel task take it: the value store,
// itself as the listener, and a listener that leaves everything alone.
TEST_F(GpuSelectionPanelTest, PanelAnswersAsASettingsSourceAndAQuietListener)
{
    cuda::setDeviceTable({good("a")});
    Holder<GpuSelectionPanel> panel;
    EXPECT_EQ(E_POINTER, createGpuSelectionPanel(nullptr, user()));
    ASSERT_EQ(S_OK, createGpuSelectionPanel(panel.put(), user()));

    Holder<IPanelContentSource> source;
    // The panel is both a content source and a listener, so the cast names the base through which
    // IUnknown is reached.
    ASSERT_EQ(S_OK, Holder<IUnknown>(static_cast<IPanelContentSource*>(panel.get())).queryTo(source));
    Holder<IPropertyContent> content;
    ASSERT_EQ(S_OK, source.queryTo(content));
    // IPropertyContent is a base of the content source, and the query has to give that same
    // interface pointer.
    EXPECT_EQ(static_cast<IPropertyContent*>(source.get()), content.get());
    EXPECT_EQ(E_POINTER, source->getPanelSettings(nullptr));
    Holder<IPropertySet> values;
    ASSERT_EQ(S_OK, source->getPanelSettings(values.put()));
    // The very store of the panel's choice, not a copy; edits made in the dialog would otherwise
    // be lost to the panel.
    EXPECT_EQ(panel->choice().values.get(), values.get());
    Holder<IPanelListener> sink;
    ASSERT_EQ(S_OK, source->getPanelSink(sink.put()));
    EXPECT_EQ(static_cast<IPanelListener*>(panel.get()), sink.get());

    // Starts as true so that the check below proves that the listener wrote false. `result` starts
    // as E_FAIL for the same reason.
    bool redraw = true;
    EXPECT_EQ(S_OK, sink->onPanelEvent(nullptr, 0x5500, nullptr, &redraw));
    EXPECT_FALSE(redraw);
    HRESULT result = E_FAIL;
    EXPECT_FALSE(sink->onPanelButton(nullptr, 2, &result));
    EXPECT_EQ(S_OK, result);
    EXPECT_EQ(S_OK, sink->onRowChanged(u"gpuId0", 35184));

    // An unbuilt panel has no store to give.
    Holder<GpuSelectionPanel> empty(new GpuSelectionPanel);
    EXPECT_EQ(E_FAIL, empty->getPanelSettings(values.put()));

    // The by-name task carries the panel's rows and store.
    Holder<ITask> task;
    EXPECT_EQ(S_OK, createOpenPanelTaskByName(task.put(), u"GPU Devices:", GUID{}, source.get()));
}

} // namespace
} // namespace vm
