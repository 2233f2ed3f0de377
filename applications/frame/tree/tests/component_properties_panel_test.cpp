// The component properties panel over a real application context: its
// rows and texts, renaming with the unique-name rule, the statistics that
// arrive through the main queue, and the open-panel request.
#include "applications/frame/tree/component_properties_panel.h"

#include "applications/alignment/engine/alignment_run_record.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/jobs/common/delete_commands.h"
#include "applications/app/project/component_entry.h"
#include "applications/ui/main_frame_events.h"
#include "applications/ui/panels/settings_stack_panels.h"
#include "applications/ui/panels/testing/fixed_stack_hosts.h"
#include "applications/ui/scrollable_view.h"
#include "applications/ui/tree/cell_row.h"
#include "platform/threading.h"
#include "platform/ui/timer_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vm {
namespace {

using namespace testing_support;

std::u16string text(IPropertySet* values, const char16_t* key)
{
    const char16_t* value = values->GetString(key, nullptr);
    return value ? value : u"<none>";
}

// Decimal digits have the same codes in char and char16_t, so widening them one by one is enough:
// 12 becomes u"12".
std::u16string countText(std::uint32_t count)
{
    const std::string digits = std::to_string(count);
    return std::u16string(digits.begin(), digits.end());
}

// A null text is turned into an empty string, because building a std::u16string from a null
// pointer is undefined.
std::u16string nameOf(IComponentEntry* entry)
{
    StringHolder name;
    EXPECT_EQ(S_OK, entry->getName(name.put()));
    return stringText(name) ? stringText(name) : u"";
}

TEST(ComponentPanelTextsTest, SensitivityAndEngineNameTheirTexts)
{
    // The samples sit on both sides of the limits: 20.0 still gets 4521 and 20.5 already 4522,
    // 100.0 stays at 4522, and 200.0 gets 4523 while 201.0 gets 4524. A negative value gets 4518.
    const struct {
        float sensitivity;
        std::uint32_t text;
    } sensitivities[] = {{-1.0f, 4518},  {0.0f, 4521},   {20.0f, 4521}, {20.5f, 4522},
                         {100.0f, 4522}, {200.0f, 4523}, {201.0f, 4524}};
    for (const auto& c : sensitivities)
        EXPECT_EQ(c.text, detectorSensitivityTextId(c.sensitivity)) << c.sensitivity;
    // Codes 1 to 3 have texts of their own. The neighbours 0 and 4 and the negative code all get
    // 4518, the id a negative sensitivity also gets.
    const struct {
        std::int32_t code;
        std::uint32_t text;
    } engines[] = {{0, 4518}, {1, 4515}, {2, 4516}, {3, 4517}, {4, 4518}, {-1, 4518}};
    for (const auto& c : engines)
        EXPECT_EQ(c.text, alignmentEngineTextId(c.code)) << c.code;

    // The text is in braces with upper-case digits even though the id was given in lower case. An
    // all-zero id is written out in full and not left blank.
    EXPECT_EQ(u"{0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3}",
              componentIdText(makeGuid("0a1b2c3d-4e5f-6a7b-8c9d-aebfc0d1e2f3")));
    EXPECT_EQ(u"{00000000-0000-0000-0000-000000000000}", componentIdText(GUID{}));
}

// Every keyed row of the table and its groups, depth first.
void collectRows(const SettingsRowTable& table, std::vector<const SettingsRow*>& out)
{
    for (std::uint32_t i = 0; i < table.count; ++i) {
        // A parent goes in before its children. The pointers lead into the table itself, so they
        // are good only as long as the table lives.
        out.push_back(&table.rows[i]);
        if (table.rows[i].children)
            collectRows(*table.rows[i].children, out);
    }
}

TEST(ComponentPanelTableTest, OnlyTheNameIsEditableAndTheStatisticsWaitForTheirValues)
{
    const SettingsRowTable* table = componentPanelRowTable();
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(kComponentPanelTableId, table->identity);
    std::vector<const SettingsRow*> rows;
    collectRows(*table, rows);
    int keyed = 0;
    for (const SettingsRow* row : rows) {
        // collectRows gathers rows without a key as well. They are skipped here because the string
        // views below need a non-null key.
        if (!row->key)
            continue;
        ++keyed;
        const bool readOnly = (rowFlags(*row) & kRowReadOnly) != 0;
        // For the name row the comparison is false, so the read-only flag has to be clear; for
        // every other key it is true, so the flag has to be set.
        EXPECT_EQ(std::u16string_view(row->key) != kComponentNameKey, readOnly)
            << ::testing::PrintToString(std::u16string(row->key));
        if (std::u16string_view(row->key).starts_with(u"inp")) {
            EXPECT_TRUE(row->defaultValue.isId());
            EXPECT_EQ(kProcessingText, row->defaultValue.stringId());
        }
        // The run record keeps the downscale as a float, but the row shows a whole number: the
        // values test stores 2.0f and reads back 2.
        if (std::u16string_view(row->key) == u"cmpDownscale") {
            EXPECT_EQ(kRowSignedInteger, row->type);
        }
    }
    // The exact count keeps the loop from passing on an empty or shortened table. Adding or
    // removing a keyed row means changing this number too.
    EXPECT_EQ(26, keyed);
}

// Fixture for the tests that need a context. It records the hints and the changed indexes the
// context reports, keeps the added entries alive and holds one ComponentProperties at a time,
// which open() replaces.
struct ComponentPanelTest : ProjectContextFixture {
    void SetUp() override
    {
        start();
        // The event code decides what `data` points at, a HintRequest or a component index, so
        // each cast is made only after its code has matched. Text and index are copied, so nothing
        // points into the event once the call returns.
        listener->onEvent = [this](std::uint32_t code, void* data) {
            if (code == kFrameEventShowHint && data)
                hints.emplace_back(static_cast<const HintRequest*>(data)->text);
            if (code == kFrameEventComponentChanged && data)
                changedIndexes.push_back(*static_cast<const std::uint32_t*>(data));
        };
    }
    void TearDown() override
    {
        // The order matters: the properties object was made with the context's services and an
        // entry, so it goes first, then the entries, and the base class takes the context down
        // last.
        properties.reset();
        entries.clear();
        ProjectContextFixture::TearDown();
    }

    // An entry named `name` over a component of 3 cameras and 7 points
    // made by `run`, added at the end of the list.
    IComponentEntry* addEntry(const char16_t* name, const AlignmentRunRecord& run = {})
    {
        Holder<IInputRecordTable> table;
        // The record is handed over as raw bytes without a length, so the pointer has to lead to a
        // complete AlignmentRunRecord.
        EXPECT_EQ(S_OK, createInputRecordTableWith(table.put(), reinterpret_cast<const std::uint8_t*>(&run)));
        Holder<IComponent> component;
        // idOf(77) is the run id that the values test looks for under kComponentRunIdKey. The
        // component's own id is a different value, read with getId.
        EXPECT_EQ(S_OK, createComponent(idOf(77), kCameraModelCodes[0], 3, 7, 0, 0, table.get(), component.put()));
        Holder<ComponentEntry> entry;
        EXPECT_EQ(S_OK, createComponentEntry(entry.put()));
        EXPECT_EQ(S_OK, entry->initComponentEntry(component.get(), 0, {}));
        EXPECT_EQ(S_OK, entry->setName(name, {}));
        EXPECT_EQ(S_OK, context->addComponent(entry.get(), -1));
        entries.emplace_back(entry.get());
        // The returned pointer is borrowed. The holder in `entries` keeps the object alive until
        // TearDown, also when the vector grows and moves its holders.
        return entries.back().get();
    }
    void open(IComponentEntry* entry, ComponentStatsFunction compute = nullptr)
    {
        // The earlier object is let go before the next is made, so one test can open several
        // entries in turn. A failed ASSERT in this helper leaves the helper only, not the test
        // that called it.
        properties.reset();
        ASSERT_EQ(S_OK, createComponentProperties(properties.put(), AppServices(context), entry, compute));
    }
    // Types `name` into the name row as the panel does: the value stored,
    // then the owner told.
    void edit(const char16_t* name)
    {
        ASSERT_EQ(S_OK, properties->values()->SetString(kComponentNameKey, name));
        (void)properties->onRowChanged(kComponentNameKey, 1);
    }

    std::vector<Holder<IComponentEntry>> entries;
    Holder<ComponentProperties> properties;
    std::vector<std::u16string> hints;
    std::vector<std::uint32_t> changedIndexes;
};

TEST_F(ComponentPanelTest, TheValuesShowTheEntryItsComponentAndTheRun)
{
    AlignmentRunRecord run{};
    run.version = 3;
    run.preset = 1;
    run.maxFeaturesPerImage = 40000;
    run.downscale = 2.0f;
    // Just above the limit of 20, so the panel has to show the next text, High.
    run.detectorSensitivity = 20.5f;
    run.georeferenced = 1;
    // 3725 seconds are 1 * 3600 + 2 * 60 + 5, shown below as 01h:02m:05s.
    run.runSeconds = 3725.0;
    IComponentEntry* entry = addEntry(u"Fountain", run);
    open(entry);
    IPropertySet* values = properties->values();
    EXPECT_EQ(u"Fountain", text(values, kComponentNameKey));
    Holder<IComponent> component;
    ASSERT_EQ(S_OK, entry->getComponent(component.put()));
    GUID id{};
    ASSERT_EQ(S_OK, component->getId(&id));
    EXPECT_EQ(componentIdText(id), text(values, kComponentIdKey));
    EXPECT_EQ(componentIdText(idOf(77)), text(values, kComponentRunIdKey));
    // The default of -1 can't be a count, so a missing value is not taken for a real one.
    EXPECT_EQ(3, values->GetInt32(kComponentCamerasKey, -1));
    EXPECT_EQ(7, values->GetInt32(kComponentPointsKey, -1));
    // No result has been applied yet, so all five statistics rows hold the waiting text and not a
    // zero that would look like a measurement.
    for (const char16_t* key : {kMeasurementCountKey, kTrackLengthKey, kMaxErrorKey, kMedianErrorKey, kMeanErrorKey})
        EXPECT_EQ(u"< processing >", text(values, key));
    EXPECT_EQ(u"Veldmark", text(values, u"cmpPipeline"));
    EXPECT_EQ(u"Draft", text(values, u"cmpSfmMode"));
    EXPECT_EQ(u"High", text(values, u"cmpDetectorSensitivity"));
    EXPECT_EQ(40000, values->GetInt32(u"cmpMaxFeatures", -1));
    EXPECT_EQ(2, values->GetInt32(u"cmpDownscale", -1));
    // Each default is the opposite of the expected answer, so a key that was never set can't pass.
    // The metric flag was not set in the record and has to be stored as false.
    EXPECT_TRUE(values->GetBool(u"sfmGeoRef", false));
    EXPECT_FALSE(values->GetBool(u"sfmMetric", true));
    EXPECT_EQ(u"01h:02m:05s", text(values, u"cmpTime"));

    // The same run with version 1 in place of 3: the version picks the pipeline text, so the row
    // now reads Imported.
    run.version = 1;
    open(addEntry(u"Imported", run));
    EXPECT_EQ(u"Imported", text(properties->values(), u"cmpPipeline"));
    // A default record gives an unknown pipeline but still a mode: its preset reads as High, where
    // preset 1 read as Draft.
    open(addEntry(u"Nothing"));
    EXPECT_EQ(u"Unknown", text(properties->values(), u"cmpPipeline"));
    EXPECT_EQ(u"High", text(properties->values(), u"cmpSfmMode"));
}

TEST_F(ComponentPanelTest, RenamesFollowTheUniqueNameRuleAndOnlyAChangeMarksTheProject)
{
    // Added first, this entry takes index 0 and the name Other. Fountain therefore has index 1,
    // which the change events below must carry, and renaming it to Other has to clash.
    addEntry(u"Other");
    IComponentEntry* entry = addEntry(u"Fountain");
    // The three outcomes: a blank text, tabs included, is refused with a hint; the same name again
    // is neither refused nor a change; a new name is stored and marks the project, with " (1)"
    // added when another component already has it.
    const struct {
        const char16_t* typed;
        const char16_t* stored;
        bool modified;
        bool refused;
    } cases[] = {
        {u"", u"Fountain", false, true},       {u"   ", u"Fountain", false, true},
        {u"\t ", u"Fountain", false, true},    {u"Fountain", u"Fountain", false, false},
        {u"Other", u"Other (1)", true, false}, {u"Square", u"Square", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::u16string(c.typed)));
        // Each case starts again from Fountain. The name is set before the panel opens, and the
        // modified mark and the recorded lists are cleared after that, so that only the edit
        // itself is counted.
        ASSERT_EQ(S_OK, static_cast<ComponentEntry*>(entry)->setName(u"Fountain", {}));
        open(entry);
        context->markProjectModified(false);
        hints.clear();
        changedIndexes.clear();
        edit(c.typed);
        EXPECT_EQ(c.stored, nameOf(entry));
        // edit() has already put the typed text into the store. After a refusal or a clash the
        // panel must write the stored name back, or the row would keep showing "   " or "Other".
        EXPECT_EQ(c.stored, text(properties->values(), kComponentNameKey)) << "the panel shows the stored name";
        EXPECT_EQ(c.modified, context->isProjectModified());
        EXPECT_EQ(c.refused ? 1u : 0u, hints.size());
        // EXPECT does not stop the test, so the list is checked again before its first element is
        // read.
        if (c.refused && !hints.empty()) {
            EXPECT_EQ(u"Enter a component name.", hints[0]);
        }
        if (c.modified) {
            // ASSERT is needed here, as the next line would read past the end of an empty list.
            // Index 1 is Fountain, added after Other.
            ASSERT_EQ(1u, changedIndexes.size());
            EXPECT_EQ(1u, changedIndexes[0]);
        }
    }
}

TEST_F(ComponentPanelTest, OtherRowsAndTheCloseRequestLeaveTheNameAlone)
{
    IComponentEntry* entry = addEntry(u"Fountain");
    open(entry);
    context->markProjectModified(false);
    // The new text waits in the store without the owner being told. A change of another row, or a
    // null key, must not carry it over into the entry.
    ASSERT_EQ(S_OK, properties->values()->SetString(kComponentNameKey, u"Typed"));
    EXPECT_EQ(S_OK, properties->onRowChanged(u"cmpCams", 3));
    EXPECT_EQ(S_OK, properties->onRowChanged(nullptr, 0));
    EXPECT_EQ(u"Fountain", nameOf(entry));
    EXPECT_FALSE(context->isProjectModified());
}

TEST_F(ComponentPanelTest, TheNameRowFollowsRenamesOfItsOwnComponentAndTheTitleStays)
{
    addEntry(u"Other");
    IComponentEntry* entry = addEntry(u"Fountain");
    open(entry);
    Holder<IStackPanel> panel;
    // The properties object serves the panel twice, through its value store and as the listener
    // that is told of row changes.
    ASSERT_EQ(S_OK, createSettingsPanelItem(panel.put(), AppServices(context), nullptr, 4734, kComponentPanelFlags,
                                            componentPanelRowTable(), properties->values(), properties.get(), GUID{}));
    const std::u16string title = panel->getNameText();
    // The entry is renamed behind the panel's back. The store keeps the old text until a change
    // event with this component's own index reaches the panel.
    ASSERT_EQ(S_OK, static_cast<ComponentEntry*>(entry)->setName(u"Square", {}));
    bool redraw = false;
    std::uint32_t other = 0;
    // Index 0 is Other. The entry is already called Square, but an event about another component
    // must not refresh the row.
    ASSERT_EQ(S_OK, panel->onAppEvent(kFrameEventComponentChanged, &other, &redraw));
    EXPECT_EQ(u"Fountain", text(properties->values(), kComponentNameKey));
    std::uint32_t own = 1;
    ASSERT_EQ(S_OK, panel->onAppEvent(kFrameEventComponentChanged, &own, &redraw));
    EXPECT_EQ(u"Square", text(properties->values(), kComponentNameKey));
    EXPECT_TRUE(redraw);
    EXPECT_EQ(title, panel->getNameText());
    EXPECT_EQ(4734u, panel->getNameId()) << "the stack still finds the panel by its type id";
    // With two components, index 9 names nothing. The panel must accept such an event and not fail
    // on it.
    std::uint32_t past = 9;
    EXPECT_EQ(S_OK, panel->onAppEvent(kFrameEventComponentChanged, &past, &redraw));
}

// Hands the context's events to a panel, as the settings stack does.
class PanelEventForwarder final : public ComObject<PanelEventForwarder, IAppEventListener> {
public:
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        bool redraw = false;
        // The redraw answer is dropped, as these tests have no real window to repaint. Without a
        // panel the event counts as handled.
        return panel ? panel->onAppEvent(code, data, &redraw) : S_OK;
    }
    // Borrowed, not counted: the forwarder has to be taken off the context before the panel goes
    // away.
    IStackPanel* panel = nullptr;
};

// Lets panel->create run without a real window; the tests talk to the panel's rows directly.
class SilentWindow final : public PanelWindow {
public:
    void show() override {}
    void hide() override {}
    void place(const PaintRect&) override {}
};

TEST_F(ComponentPanelTest, EditsThroughThePanelRefuseBlankNamesAndReadOnlyRows)
{
    IComponentEntry* entry = addEntry(u"Fountain");
    open(entry);
    Holder<IStackPanel> panel;
    ASSERT_EQ(S_OK, createSettingsPanelItem(panel.put(), AppServices(context), nullptr, 4734, kComponentPanelFlags,
                                            componentPanelRowTable(), properties->values(), properties.get(), GUID{}));
    SilentWindow window;
    ASSERT_EQ(S_OK, panel->create(&window, PaintRect{0, 0, 300, 600}, 1, 0));
    Holder<PanelEventForwarder> forwarder(new PanelEventForwarder);
    forwarder->panel = panel.get();
    // There is no settings stack in this test, so without the forwarder the panel would hear none
    // of the context's events.
    ASSERT_EQ(S_OK, context->addAppEventListener(forwarder.get()));
    // Some grid rows have no settings row or no key, so both are checked before the key is
    // compared. The result is null when no row matches, which the callers check with ASSERT.
    const auto row = [&](const char16_t* key) -> PropertyRow* {
        for (PropertyRow* candidate : propertyGridPanelOf(panel.get())->grid().allRows())
            if (candidate->row() && candidate->row()->key && std::u16string_view(candidate->row()->key) == key)
                return candidate;
        return nullptr;
    };
    context->markProjectModified(false);

    PropertyRow* cameras = row(kComponentCamerasKey);
    ASSERT_NE(nullptr, cameras);
    // A read-only row answers Unchanged, not Refused, and gives no message. The text 5 is a valid
    // number, so it is the row's flag that keeps the value at 3.
    EXPECT_EQ(RowCommit::Unchanged, cameras->commitText(u"5").kind);
    EXPECT_EQ(3, properties->values()->GetInt32(kComponentCamerasKey, -1));

    PropertyRow* name = row(kComponentNameKey);
    ASSERT_NE(nullptr, name);
    // Refused at the row, before it takes the text: the editor says so.
    const RowCommit blank = name->commitText(u"   ");
    EXPECT_EQ(RowCommit::Refused, blank.kind);
    EXPECT_EQ(u"Enter a component name.", blank.message);
    EXPECT_EQ(u"Fountain", nameOf(entry));
    EXPECT_EQ(u"Fountain", name->editText()) << "the row shows the old name again";
    EXPECT_EQ(1u, hints.size());
    EXPECT_FALSE(context->isProjectModified());

    (void)name->commitText(u"Square");
    EXPECT_EQ(u"Square", nameOf(entry));
    EXPECT_EQ(u"Square", name->editText());
    EXPECT_TRUE(context->isProjectModified());
    EXPECT_TRUE(properties->isEntryListed());

    (void)context->removeAppEventListener(forwarder.get());
    (void)panel->close();
    // The listener is gone and the panel closed by now, so only the properties object is asked.
    // The entry itself lives on in `entries`; what has ended is its place in the context's list.
    ASSERT_EQ(S_OK, context->removeComponentAt(0));
    EXPECT_FALSE(properties->isEntryListed());
}

// --- Statistics ---

// The fake computation: the request number as the count, unless a newer
// request has started. It runs on the background thread.
HRESULT fakeStatistics(IComponent*, ISfmPipeline*, std::uint32_t request, ComponentReprojectionStats* out)
{
    // An outdated request leaves `out` untouched: when request 1 gets to run after request 2 was
    // made, 1 < 2 ends it here.
    if (request < latestReprojectionStatsRequest())
        return E_ABORT;
    // Using the request number as the count lets a test see which request's result reached the
    // rows. The other four values are exact in binary, so their six-decimal texts are exact too.
    out->measurements = request;
    out->meanTrackLength = 2.5f;
    out->maxError = 1.25f;
    out->medianError = 0.5f;
    out->meanError = 0.75f;
    return S_OK;
}

HRESULT failingStatistics(IComponent*, ISfmPipeline*, std::uint32_t, ComponentReprojectionStats*) { return E_FAIL; }

// Sets its event when run: run after other background tasks, it tells
// that they are done.
class MarkerTask final : public ComObject<MarkerTask, ITask> {
public:
    // Holds a reference and not a copy, so the event has to outlive the task's run.
    explicit MarkerTask(Event& done) : done_(done) {}
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        done_.set();
        return S_OK;
    }

private:
    Event& done_;
};

void waitForBackground(ApplicationContext* context)
{
    // This relies on background tasks running in the order they were posted: once the marker has
    // run, whatever was posted before it is done. The wait has a limit, so a stuck task fails the
    // test and does not hang it.
    Event done(true);
    Holder<ITask> marker(new MarkerTask(done));
    ASSERT_EQ(S_OK, context->postBackgroundTask(marker.get()));
    ASSERT_EQ(WaitResult::Signalled, done.wait(static_cast<std::uint32_t>(kThreadWaitBound.count())));
}

TEST_F(ComponentPanelTest, StatisticsArriveThroughTheMainQueue)
{
    open(addEntry(u"Fountain"), &fakeStatistics);
    Holder<IPropertySet> values;
    // Asking for the settings starts the computation. The store handed out is the one values()
    // returns, so results written later show up through either pointer.
    ASSERT_EQ(S_OK, properties->getPanelSettings(values.put()));
    EXPECT_EQ(properties->values(), values.get());
    const std::uint32_t request = properties->lastRequest();
    EXPECT_EQ(request, latestReprojectionStatsRequest());
    waitForBackground(context);
    // Computed, but only the main queue writes the rows.
    EXPECT_FALSE(properties->statisticsReady());
    EXPECT_EQ(u"< processing >", text(values.get(), kMeasurementCountKey));
    pump();
    ASSERT_TRUE(properties->statisticsReady());
    // The expected count is taken from the request, not fixed, because the request counter is
    // shared by all panels and keeps rising from one to the next.
    EXPECT_EQ(countText(request), text(values.get(), kMeasurementCountKey));
    EXPECT_EQ(u"2.500000", text(values.get(), kTrackLengthKey));
    EXPECT_EQ(u"1.250000", text(values.get(), kMaxErrorKey));
    EXPECT_EQ(u"0.500000", text(values.get(), kMedianErrorKey));
    EXPECT_EQ(u"0.750000", text(values.get(), kMeanErrorKey));

    // Ready statistics are not asked for again.
    ASSERT_EQ(S_OK, properties->getPanelSettings(values.put()));
    EXPECT_EQ(request, properties->lastRequest());
}

TEST_F(ComponentPanelTest, OnlyTheNewestRequestDeliversValues)
{
    open(addEntry(u"Fountain"), &fakeStatistics);
    Holder<IPropertySet> values;
    ASSERT_EQ(S_OK, properties->getPanelSettings(values.put()));
    const std::uint32_t first = properties->lastRequest();
    // The first result has not been applied yet, so asking again makes a second request with a
    // higher number. Once statistics are ready, asking makes none.
    ASSERT_EQ(S_OK, properties->getPanelSettings(values.put()));
    const std::uint32_t second = properties->lastRequest();
    EXPECT_GT(second, first);
    waitForBackground(context);
    pump();
    ASSERT_TRUE(properties->statisticsReady());
    EXPECT_EQ(countText(second), text(values.get(), kMeasurementCountKey));

    // A late result of the older request changes nothing.
    ComponentReprojectionStats stale{};
    stale.measurements = 1;
    // S_FALSE says the result was not used. The check is by request number at delivery, so it also
    // covers a computation that finished before it could notice the newer request.
    EXPECT_EQ(S_FALSE, properties->applyStatistics(first, stale));
    EXPECT_EQ(countText(second), text(values.get(), kMeasurementCountKey));
}

TEST_F(ComponentPanelTest, AFailedComputationLeavesTheRowsProcessing)
{
    open(addEntry(u"Fountain"), &failingStatistics);
    Holder<IPropertySet> values;
    ASSERT_EQ(S_OK, properties->getPanelSettings(values.put()));
    waitForBackground(context);
    pump();
    // The main queue has been run, so the rows are not merely waiting for it: a failure delivers
    // no values, and the waiting text stays.
    EXPECT_FALSE(properties->statisticsReady());
    EXPECT_EQ(u"< processing >", text(values.get(), kMeanErrorKey));
}

// Several panels asking at once from the main thread while the background
// computes: the shared request counter and the rows stay race-free.
TEST_F(ComponentPanelTest, RequestsFromSeveralPanelsDoNotRace)
{
    IComponentEntry* entry = addEntry(u"Fountain");
    std::vector<Holder<ComponentProperties>> panels(4);
    for (auto& panel : panels) {
        ASSERT_EQ(S_OK, createComponentProperties(panel.put(), AppServices(context), entry, &fakeStatistics));
        Holder<IPropertySet> values;
        ASSERT_EQ(S_OK, panel->getPanelSettings(values.put()));
        // Running the main queue inside the loop mixes the writing of rows with computations still
        // going on in the background.
        pump();
    }
    waitForBackground(context);
    pump();
    // Only the last panel is sure to be ready. An earlier one may have had its request overtaken
    // by the next panel's, depending on timing.
    EXPECT_TRUE(panels.back()->statisticsReady());
    panels.clear();
}

// --- Opening ---

struct OpenRequest {
    bool open = false;
    std::int32_t typeId = 0;
    std::uint32_t flags = 0;
    const SettingsRowTable* table = nullptr;
    // The holders keep the store and the listener alive after the host's call has returned, so the
    // test can look at them later.
    Holder<IPropertySet> store;
    Holder<IPanelListener> sink;
};

// Notes each request and makes no panel. `open` tells the two calls apart: true from openPanel,
// false from createPanel.
class RecordingPanelHost final : public PanelHost {
public:
    HRESULT openPanel(const char16_t*, std::int32_t typeId, const GUID&, std::uint32_t flags,
                      const SettingsRowTable* table, IPropertySet* store, IPanelListener* sink, bool) override
    {
        requests.push_back({true, typeId, flags, table, Holder<IPropertySet>(store), Holder<IPanelListener>(sink)});
        return S_OK;
    }
    HRESULT createPanel(const char16_t*, std::int32_t typeId, const GUID&, std::uint32_t flags,
                        const SettingsRowTable* table, IPropertySet* store, IPanelListener* sink, bool) override
    {
        requests.push_back({false, typeId, flags, table, Holder<IPropertySet>(store), Holder<IPanelListener>(sink)});
        return S_OK;
    }
    std::vector<OpenRequest> requests;
};

TEST_F(ComponentPanelTest, OpeningPostsThePanelToTheMainQueue)
{
    RecordingPanelHost host;
    setPanelHost(&host);
    IComponentEntry* entry = addEntry(u"Fountain");
    ASSERT_EQ(S_OK, openComponentPropertiesPanel(*context, entry));
    EXPECT_TRUE(host.requests.empty());
    pump();
    // The host is a local object, so it is unregistered before the first ASSERT that could leave
    // the test and destroy it while still registered.
    setPanelHost(nullptr);
    ASSERT_EQ(1u, host.requests.size());
    const OpenRequest& request = host.requests[0];
    EXPECT_TRUE(request.open);
    EXPECT_EQ(4734, request.typeId);
    EXPECT_EQ(27u, request.flags);
    EXPECT_EQ(componentPanelRowTable(), request.table);
    ASSERT_TRUE(request.store);
    EXPECT_EQ(u"Fountain", text(request.store.get(), kComponentNameKey));
    EXPECT_TRUE(request.sink);
    // The recorded references are dropped first, then any background work is finished and its
    // result taken from the main queue before the fixture goes down.
    host.requests.clear();
    waitForBackground(context);
    pump();

    // Three kinds of wrong input get three different codes: no entry, services without a context,
    // and a null place for the result.
    EXPECT_EQ(E_INVALIDARG, openComponentPropertiesPanel(*context, nullptr));
    EXPECT_EQ(E_UNEXPECTED, openComponentPropertiesPanel(AppServices{}, entry));
    ComponentProperties** none = nullptr;
    EXPECT_EQ(E_POINTER, createComponentProperties(none, AppServices(context), entry));
}

// --- In the main window's settings stack ---

TEST_F(ComponentPanelTest, ThePanelOpensInTheStackAndLeavesItWithItsComponent)
{
    // Declaration order matters: the stack refers to the host, the scrolling view and the timers,
    // so they are declared before it and destroyed after it.
    testing::FixedStackHost host{600};
    testing::FixedScrollHost scrollHost{600};
    ManualTimerHost timers;
    testing::FixedColumn column{600, 300};
    ScrollableView scrolling(scrollHost, timers);
    PanelStack stack(host, scrolling, timers);
    stack.onWindowCreated();
    auto frame = std::make_unique<SettingsStackPanels>(stack, column, AppServices(context));
    setPanelHost(frame.get());

    addEntry(u"Other");
    IComponentEntry* entry = addEntry(u"Fountain");
    ASSERT_EQ(S_OK, openComponentPropertiesPanel(*context, entry));
    pump();
    const std::int32_t index = stack.findPanelById(kComponentPanelTypeId);
    ASSERT_GE(index, 0);
    IStackPanel* panel = stack.getPanelAt(index);
    EXPECT_EQ(u"Selected component(s)", std::u16string(panel->getNameText()));
    EXPECT_EQ(kComponentPanelTypeId, static_cast<std::int32_t>(panel->getNameId()));

    // Another component goes: the panel stays.
    bool redraw = false;
    // The index stays 0 for both removals. The first takes Other, which moves Fountain from 1 to
    // 0, so the second takes Fountain.
    std::uint32_t removed = 0;
    ASSERT_EQ(S_OK, context->removeComponentAt(0));
    ASSERT_EQ(S_OK, panel->onAppEvent(kAppEventComponentRemoved, &removed, &redraw));
    pump();
    EXPECT_GE(stack.findPanelById(kComponentPanelTypeId), 0);

    // Its own component goes: the panel is closed on the main queue.
    ASSERT_EQ(S_OK, context->removeComponentAt(0));
    ASSERT_EQ(S_OK, panel->onAppEvent(kAppEventComponentRemoved, &removed, &redraw));
    // Closing at once could destroy the panel while its own onAppEvent is still running, so the
    // close is queued and takes effect in the next pump().
    EXPECT_GE(stack.findPanelById(kComponentPanelTypeId), 0) << "not inside the panel's own event";
    pump();
    EXPECT_LT(stack.findPanelById(kComponentPanelTypeId), 0);

    // First no new panel can be opened, then the background work and its queued results are
    // finished, and only then do the frame and the stack's window go.
    setPanelHost(nullptr);
    waitForBackground(context);
    pump();
    frame.reset();
    stack.onWindowDestroyed();
}

} // namespace
} // namespace vm
