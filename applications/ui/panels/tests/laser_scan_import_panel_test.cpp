// The laser-scan import's settings dialog over a headless context with the
// registry in a temporary folder: a scripted dialog shows the panel as the
// window does and answers it, and the steps after OK are recorded. The rows
// and their conditions, the noise-profile list, the refused OK without a
// custom folder, the shown defaults written on OK, the dialog shown again
// when the geodetic question asks for other coordinates, and Cancel.
#include "applications/ui/panels/laser_scan_import_panel.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/ui/settings/property_row.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vm {
namespace {

// Adds nothing to ShellService, so the context that SetUp starts runs on whatever that base class
// does by itself.
struct NoServices final : ShellService {};

// Both names matter to the tests: the second holds the UTF-8 pair C3 A9, which has to come out as
// the single character U+00E9. The letter after the escape must not be a hex digit, or the
// compiler would read it as part of the escape; "t" ends it. Each profile has two distances, one
// intensity and two noise factors, matching width 2 and height 1.
constexpr char kProfiles[] =
    "<NoiseProfiles>"
    "<profile desc=\"Generic time-of-flight scanner\" width=\"2\" height=\"1\" quality=\"3\">"
    "<distances>0 10</distances><intensities>0</intensities><noiseFactors>0.01 0.03</noiseFactors></profile>"
    "<profile desc=\"Phase scanner \xC3\xA9tendu\" width=\"2\" height=\"1\" quality=\"3\">"
    "<distances>0 5</distances><intensities>0</intensities><noiseFactors>0.01 0.03</noiseFactors></profile>"
    "</NoiseProfiles>";

// Parses the constant text anew on each call, so each panel gets a list of its own to keep. A
// failed parse is reported by EXPECT, because ASSERT cannot be used in a function that returns a
// value.
std::unique_ptr<laserscan::NoiseProfileList> readProfiles()
{
    ReadOnlyMemoryStream stream;
    initReadOnlyMemoryStream(stream);
    // The size leaves out the literal's closing NUL, so that the parser is given the XML text and
    // no stray zero byte after it.
    setReadOnlyMemoryStreamBuffer(stream, kProfiles, sizeof kProfiles - 1);
    std::unique_ptr<laserscan::NoiseProfileList> list;
    EXPECT_EQ(laserscan::createNoiseProfileList(&stream, &list), S_OK);
    return list;
}

// Stands in for the window a panel is created in. The calls to show, hide and place do nothing, as
// the tests look at rows and values and not at the screen.
class NullWindow final : public PanelWindow {
public:
    void show() override {}
    void hide() override {}
    void place(const PaintRect&) override {}
};

// A panel over a source as the window's dialog builds it.
class ShownPanel {
public:
    // Takes the listener and the settings from the source itself, then creates the item with the
    // source's row table, so the rows, conditions and values under test are the source's own. Both
    // holders are released when the constructor returns; after that the listener and store live on
    // through whatever references the panel or source has.
    ShownPanel(const AppServices& services, IPanelContentSource* source)
    {
        Holder<IPanelListener> sink;
        Holder<IPropertySet> store;
        EXPECT_EQ(S_OK, source->getPanelSink(sink.put()));
        EXPECT_EQ(S_OK, source->getPanelSettings(store.put()));
        EXPECT_EQ(S_OK, createSettingsPanelItem(panel_.put(), services, u"Import settings", kPanelNoNameId,
                                                kPanelDialogPanelFlags, source->getPanelRowTable(), store.get(),
                                                sink.get(), GUID{}));
        EXPECT_EQ(S_OK, panel_->create(&window_, PaintRect{0, 0, 400, 600}, 1, 0));
    }
    // Closes the panel while both members still exist, since a destructor's body runs before its
    // members are destroyed.
    ~ShownPanel() { (void)panel_->close(); }

    // Lists the visible rows in grid order, so comparing the result checks both which rows show
    // and how they are ordered. Rows without a description or a key are left out.
    std::vector<std::u16string> keys() const
    {
        std::vector<std::u16string> out;
        for (PropertyRow* row : propertyGridPanelOf(panel_.get())->grid().visibleRows())
            if (row->row() && row->row()->key)
                out.emplace_back(row->row()->key);
        return out;
    }
    // Searches allRows, not the visibleRows that keys() uses, and returns the first match or null.
    // The key is compared as a string because == on two char16_t pointers would compare addresses.
    PropertyRow* row(const char16_t* key) const
    {
        for (PropertyRow* row : propertyGridPanelOf(panel_.get())->grid().allRows())
            if (row->row() && row->row()->key && std::u16string(row->row()->key) == key)
                return row;
        return nullptr;
    }
    // A missing row gives a marker text instead of a null dereference, so a comparison with the
    // expected value fails with a readable message.
    std::u16string shown(const char16_t* key) const
    {
        PropertyRow* found = row(key);
        return found ? found->formatValue() : u"(no row)";
    }
    // The captions a choice row's list holds once dropped down.
    std::vector<std::u16string> choices(const char16_t* key) const
    {
        std::vector<std::u16string> out;
        // A dynamic_cast of null is null, so a key without a row and a row that is not a choice
        // both give an empty list here.
        auto* choice = dynamic_cast<ChoiceRow*>(row(key));
        if (!choice)
            return out;
        // Options that are not static are read between openList and closeList. The captions are
        // copied as strings, so the result stays valid once the list is closed.
        if (!choice->hasStaticOptions()) {
            EXPECT_EQ(choice->openList(), S_OK);
        }
        for (const ChoiceOption& option : choice->options())
            out.push_back(option.caption);
        if (!choice->hasStaticOptions())
            choice->closeList();
        return out;
    }

private:
    // Declared before panel_ and so destroyed after it: the panel was given this window's address
    // and must not outlive it.
    NullWindow window_;
    Holder<IStackPanel> panel_;
};

// The keys of the settings-changed events, in the order heard.
class ChangedKeys final : public ComObject<ChangedKeys, IAppEventListener> {
public:
    // The code has to be checked before the cast, as data is read as a SettingChange for this one
    // event only. A null key is recorded as empty text, so the event still counts; other events
    // are ignored with S_OK.
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        if (code == kAppEventSettingChanged && data) {
            const auto* change = static_cast<const SettingChange*>(data);
            keys.emplace_back(change->key ? change->key : u"");
        }
        return S_OK;
    }
    std::vector<std::u16string> keys;
};

// Shows each request's panel to the next step of the script, which answers.
class ScriptedDialogs final : public PanelDialogRunner {
public:
    explicit ScriptedDialogs(const AppServices& services) : services_(services) {}
    // Records the texts first, so even a request without a source leaves its title behind. Then it
    // builds the panel, notes the visible keys before any edit, and lets the next step act. The
    // panel is closed on return, so a value seen in the next dialog was kept outside this panel.
    HRESULT run(const PanelDialogRequest& request) override
    {
        titles.emplace_back(request.title ? request.title : u"");
        headings.emplace_back(request.heading ? request.heading : u"");
        descriptions.emplace_back(request.description ? request.description : u"");
        if (!request.source)
            return E_INVALIDARG;
        ShownPanel panel(services_, request.source);
        shownKeys.push_back(panel.keys());
        // With no step left the dialog counts as cancelled. A loop that shows the dialog more
        // often than the script expects therefore ends, and the recorded titles reveal the extra
        // round.
        if (steps.empty())
            return S_FALSE;
        // The step is copied out and removed before it runs, because erasing it from the vector
        // destroys or moves the stored function. This also lets a step add further steps.
        const std::function<HRESULT(ShownPanel&)> step = steps.front();
        steps.erase(steps.begin());
        return step(panel);
    }

    // A step's result is the dialog's answer: S_OK for the OK button, S_FALSE for Cancel, and a
    // failure code for a dialog that could not run.
    std::vector<std::function<HRESULT(ShownPanel&)>> steps;
    // One entry per call of run in each of the three lists, so the size of titles is the number of
    // dialogs asked for.
    std::vector<std::u16string> titles, headings, descriptions;
    std::vector<std::vector<std::u16string>> shownKeys;

private:
    AppServices services_;
};

// One call of the steps after OK.
struct AfterOk {
    // Kept apart from sourceFolder because a null folder and an empty one both leave that text
    // empty.
    bool sourceGiven = false;
    std::u16string sourceFolder;
    std::u16string names;
    // The store's values at the time.
    std::int32_t registration = -1;
    // As with registration, -1 is also the fallback passed when the store is read, so it means
    // that the key held no number at the time of the call.
    std::int32_t pathType = -1;
    std::u16string customPath;
};

class LaserScanImportPanelTest : public testing::TemporaryRegistryContext {
protected:
    // The order matters: the base class prepares the temporary registry, the context then starts
    // over it, and the dialogs come last because they copy the services taken from that context.
    void SetUp() override
    {
        testing::TemporaryRegistryContext::SetUp();
        context = startContext(ContextServices::of(shellServices), &ui);
        ASSERT_NE(context, nullptr);
        services = AppServices(context);
        dialogs = std::make_unique<ScriptedDialogs>(services);
        // Both hooks capture the fixture and look at its members when called, so a test can change
        // againAnswers or read profileLoads after SetUp has run.
        hooks.loadProfiles = [this] {
            ++profileLoads;
            return withProfiles ? readProfiles() : nullptr;
        };
        hooks.afterOk = [this](const AppServices&, const char16_t* source, const char16_t* names, std::uint64_t length,
                               bool* showAgain) {
            AfterOk call;
            call.sourceGiven = source != nullptr;
            call.sourceFolder = source ? source : u"";
            // Assigned with its length, since the list of names holds NULs between its entries and
            // a plain C string would end at the first one.
            call.names.assign(names, length);
            // Read from the store during the call and not afterwards. This is what lets a test
            // show that the values had already been written when the steps after OK began.
            call.registration = store()->GetInt32(kLasRegistrationKey, -1);
            call.pathType = store()->GetInt32(kLasOutputPathTypeKey, -1);
            call.customPath = store()->GetString(kLasCustomPathKey, u"(unset)");
            calls.push_back(call);
            *showAgain = !againAnswers.empty() && againAnswers.front();
            // Answers are used up one per call. An empty list means "do not show again", so a test
            // that sets nothing gets a single round.
            if (!againAnswers.empty())
                againAnswers.erase(againAnswers.begin());
            return S_OK;
        };
    }
    // The dialogs hold services of the context and go before it is stopped; the base class tears
    // down last, after the context that was started over its registry.
    void TearDown() override
    {
        dialogs.reset();
        stop();
        testing::TemporaryRegistryContext::TearDown();
    }
    IPropertySet* store() { return context->userSettings(); }
    HRESULT run(const std::vector<std::u16string>& paths, const char16_t* source)
    {
        return runLaserScanImportDialog(services, paths, source, *dialogs, hooks);
    }
    // Sets the panel up directly over the user's settings, without the dialog run around it.
    // Passing false gives a panel with no profile list.
    Holder<LaserScanImportPanel> panel(bool profiles)
    {
        Holder<LaserScanImportPanel> made(new LaserScanImportPanel);
        EXPECT_EQ(made->setUp(store(), profiles ? readProfiles() : nullptr), S_OK);
        return made;
    }

    // This and ui are members because the context works with them from SetUp until stop() in
    // TearDown, and the fixture's members outlive both calls.
    NoServices shellServices;
    HeadlessUiServices ui;
    ApplicationContext* context = nullptr;
    AppServices services;
    std::unique_ptr<ScriptedDialogs> dialogs;
    LaserScanDialogHooks hooks;
    bool withProfiles = true;
    int profileLoads = 0;
    std::vector<bool> againAnswers;
    std::vector<AfterOk> calls;
};

using Keys = std::vector<std::u16string>;
// The keys are written out here instead of being taken from the panel's header, so a changed key
// makes the row comparisons fail. Users' stored settings depend on these names.
constexpr char16_t kReg[] = u"lasRegistration";
constexpr char16_t kGeo[] = u"lasGeoreferenced";
constexpr char16_t kCs[] = u"CoordinateSystemGcp";
constexpr char16_t kChannel[] = u"lasFeatureInputChannel";
constexpr char16_t kNoise[] = u"lasNoiseProfile";
constexpr char16_t kPathType[] = u"lasOutputPathType";
constexpr char16_t kCustom[] = u"lasCustomPath";

TEST_F(LaserScanImportPanelTest, TheRowsShowWhileTheirConditionsHold)
{
    struct Case {
        const char* what;
        std::int32_t registration; // -1: unset
        int georeferenced; // -1: unset
        std::int32_t pathType; // -1: unset
        Keys keys;
    };
    // The georeference row needs registration 2 or 4, the coordinate system needs that and the
    // tick, and the custom folder needs path type 1. With 0, 1, 1 the tick is stored as true, yet
    // both the georeference and coordinate rows stay hidden. With 3, 1, 2 neither value is a known
    // one, and all three conditional rows are hidden.
    const Case cases[] = {
        {"all unset: draft", -1, -1, -1, {kReg, kGeo, kChannel, kNoise, kPathType}},
        {"exact", 2, 0, 0, {kReg, kGeo, kChannel, kNoise, kPathType}},
        {"draft georeferenced", 4, 1, 0, {kReg, kGeo, kCs, kChannel, kNoise, kPathType}},
        {"exact georeferenced, custom", 2, 1, 1, {kReg, kGeo, kCs, kChannel, kNoise, kPathType, kCustom}},
        {"unregistered keeps no georeference", 0, 1, 1, {kReg, kChannel, kNoise, kPathType, kCustom}},
        {"an unknown registration", 3, 1, 2, {kReg, kChannel, kNoise, kPathType}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The store lasts for the whole loop, so the keys a case may set are removed first.
        // Without this an "unset" case would still see the previous case's numbers.
        for (const char16_t* key : {kReg, kGeo, kPathType})
            (void)store()->Remove(key);
        if (c.registration >= 0) {
            ASSERT_EQ(store()->SetInt32(kReg, c.registration), S_OK);
        }
        if (c.georeferenced >= 0) {
            ASSERT_EQ(store()->SetBool(kGeo, static_cast<std::uint8_t>(c.georeferenced)), S_OK);
        }
        if (c.pathType >= 0) {
            ASSERT_EQ(store()->SetInt32(kPathType, c.pathType), S_OK);
        }
        // Set up after the values are stored, so that the panel meets them as it would when a
        // dialog opens.
        Holder<LaserScanImportPanel> source = panel(true);
        ShownPanel shown(services, source.get());
        EXPECT_EQ(shown.keys(), c.keys);
    }
}

TEST_F(LaserScanImportPanelTest, UnsetRowsShowThePanelsDefaultsAndTheChoicesInOrder)
{
    Holder<LaserScanImportPanel> source = panel(true);
    ShownPanel shown(services, source.get());
    EXPECT_EQ(shown.shown(kReg), u"Draft, registration will be optimized");
    EXPECT_EQ(shown.shown(kChannel), u"Color");
    EXPECT_EQ(shown.shown(kNoise), u"Generic time-of-flight scanner");
    EXPECT_EQ(shown.shown(kPathType), u"With original files");
    // The position in the list is not the stored number: "Draft" is the second choice but is
    // stored as 4. It is also the default, although it does not come first.
    EXPECT_EQ(shown.choices(kReg), (Keys{u"Exact, use an existing registration",
                                         u"Draft, registration will be optimized", u"Unregistered"}));
    EXPECT_EQ(shown.choices(kChannel), (Keys{u"Color", u"Intensity"}));
    EXPECT_EQ(shown.choices(kPathType), (Keys{u"With original files", u"Custom"}));
    // The profiles' names in file order, from 8-bit text.
    EXPECT_EQ(shown.choices(kNoise), (Keys{u"Generic time-of-flight scanner", u"Phase scanner \u00E9tendu"}));
}

TEST_F(LaserScanImportPanelTest, TheNoiseRowNamesTheChosenProfileOrUndefined)
{
    Holder<LaserScanImportPanel> loaded = panel(true);
    Holder<LaserScanImportPanel> missing = panel(false);
    EXPECT_FALSE(missing->profilesLoaded());
    // The stored number is an index into the profile list. With two profiles 0 and 1 give names,
    // while 2, one past the end, and -1 give "undefined"; without a list even 0 does.
    const struct {
        LaserScanImportPanel* panel;
        std::int32_t value;
        const char16_t* text;
    } cases[] = {
        {loaded.get(), 0, u"Generic time-of-flight scanner"},
        {loaded.get(), 1, u"Phase scanner \u00E9tendu"},
        {loaded.get(), 2, u"undefined"},
        {loaded.get(), -1, u"undefined"},
        {missing.get(), 0, u"undefined"},
    };
    for (const auto& c : cases) {
        // Both panels read the same store, so the value is set before a new view is opened for
        // each case.
        ASSERT_EQ(store()->SetInt32(kNoise, c.value), S_OK);
        ShownPanel shown(services, c.panel);
        EXPECT_EQ(shown.shown(kNoise), c.text) << c.value;
    }
    // Without a list the row has no choices; only the panel's own key is
    // answered.
    ShownPanel shown(services, missing.get());
    EXPECT_EQ(shown.choices(kNoise), Keys{});
    // A query for another row's text is declined with S_FALSE, even by the panel that has its
    // profiles loaded.
    RowQuery other;
    other.key = kChannel;
    other.kind = kRowQueryValueText;
    EXPECT_EQ(loaded->answerRowQuery(other), S_FALSE);
}

// An untouched OK runs what the dialog showed: draft registration, colour,
// the first profile, beside the original files.
TEST_F(LaserScanImportPanelTest, OkWritesTheShownValueOfEveryUnsetKey)
{
    // A key held without a value is as unset as a missing one.
    ASSERT_EQ(store()->SetValue(kReg, PropertyValue{}), S_OK);
    // Makes sure the empty value really left the key in place. Otherwise the test would only
    // repeat the case of a missing key.
    ASSERT_TRUE(store()->Contains(kReg));
    dialogs->steps.push_back([](ShownPanel&) { return S_OK; });
    ASSERT_EQ(run({u"room.ptx"}, u"/scans/"), S_OK);
    ASSERT_EQ(calls.size(), 1u);
    // Taken inside the hook, so a 4 here means the default was in the store before the steps after
    // OK ran, not merely by the end.
    EXPECT_EQ(calls[0].registration, 4);
    EXPECT_EQ(store()->GetInt32(kReg, -1), 4);
    // The key's presence is checked separately, and the read below falls back to true, so that
    // false can only come from a stored value.
    EXPECT_TRUE(store()->Contains(kGeo));
    EXPECT_FALSE(store()->GetBool(kGeo, true));
    EXPECT_EQ(store()->GetInt32(kChannel, -1), 0);
    EXPECT_EQ(store()->GetInt32(kNoise, -1), 0);
    EXPECT_EQ(store()->GetInt32(kPathType, -1), 0);
    EXPECT_EQ(std::u16string(store()->GetString(kCustom, u"(unset)")), u"");
    EXPECT_FALSE(store()->Contains(kCs)) << "the coordinate system shows none";
    // Announced as edits are, so that the store is saved with them.
    Holder<ChangedKeys> heard(new ChangedKeys);
    // The listener joins after the run has ended, so it hears only what is still waiting to be
    // delivered. The keys arrive while the application is pumped, in the order of the rows, with
    // the custom folder included although its row was hidden.
    ASSERT_EQ(context->addAppEventListener(heard.get()), S_OK);
    for (int i = 0; i < 8; ++i)
        (void)context->pumpApplication();
    (void)context->removeAppEventListener(heard.get());
    EXPECT_EQ(heard->keys, (Keys{kReg, kGeo, kChannel, kNoise, kPathType, kCustom}));

    // Values set stay as they are.
    ASSERT_EQ(store()->SetInt32(kReg, 0), S_OK);
    dialogs->steps.push_back([](ShownPanel&) { return S_OK; });
    ASSERT_EQ(run({u"room.ptx"}, u"/scans/"), S_OK);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].registration, 0);
}

TEST_F(LaserScanImportPanelTest, TheDialogShowsItsTextsAndHandsTheNamesOnWithTheirFolder)
{
    // Rows are edited by caption, and the store must receive the number behind it: "Intensity" and
    // the second profile both become 1, as checked below.
    dialogs->steps.push_back([](ShownPanel& panel) {
        EXPECT_EQ(panel.row(kChannel)->commitText(u"Intensity").kind, RowCommit::Changed);
        EXPECT_EQ(panel.row(kNoise)->commitText(u"Phase scanner \u00E9tendu").kind, RowCommit::Changed);
        return S_OK;
    });
    ASSERT_EQ(run({u"a.ptx", u"b.e57"}, u"/scans/"), S_OK);
    ASSERT_EQ(dialogs->titles.size(), 1u);
    EXPECT_EQ(dialogs->titles[0], u"Laser Scan Import");
    EXPECT_EQ(dialogs->headings[0], u"Import laser scanner point clouds.");
    EXPECT_EQ(dialogs->descriptions[0], u"Import settings");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].sourceGiven);
    EXPECT_EQ(calls[0].sourceFolder, u"/scans/");
    // Each name ends with a NUL and one more NUL closes the list: 5 + 1 + 5 + 1 + 1 = 13. The
    // explicit length is needed because the string constructor would otherwise stop after "a.ptx".
    EXPECT_EQ(calls[0].names, std::u16string(u"a.ptx\0b.e57\0\0", 13));
    EXPECT_EQ(store()->GetInt32(kChannel, -1), 1);
    EXPECT_EQ(store()->GetInt32(kNoise, -1), 1);

    // A drop: full paths and no source folder.
    dialogs->steps.push_back([](ShownPanel&) { return S_OK; });
    ASSERT_EQ(run({u"/data/room.ptx"}, nullptr), S_OK);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[1].sourceGiven);
    // A single full path has the same form: 14 characters, its NUL and the closing NUL make 16.
    EXPECT_EQ(calls[1].names, std::u16string(u"/data/room.ptx\0\0", 16));
}

// "Custom" without a folder: OK is refused with a message and the dialog
// comes again with its values; a folder then lets it through.
TEST_F(LaserScanImportPanelTest, OkIsRefusedWhileCustomHasNoFolder)
{
    // Set to something other than the default, so that "Intensity" in the second dialog proves the
    // values survived the refusal.
    ASSERT_EQ(store()->SetInt32(kChannel, 1), S_OK);
    dialogs->steps.push_back([](ShownPanel& panel) {
        EXPECT_EQ(panel.row(kPathType)->commitText(u"Custom").kind, RowCommit::Changed);
        return S_OK;
    });
    dialogs->steps.push_back([](ShownPanel& panel) {
        EXPECT_EQ(panel.shown(kPathType), u"Custom");
        EXPECT_EQ(panel.shown(kChannel), u"Intensity");
        EXPECT_EQ(panel.row(kCustom)->commitText(u"/out").kind, RowCommit::Changed);
        return S_OK;
    });
    ASSERT_EQ(run({u"room.ptx"}, u"/scans/"), S_OK);
    EXPECT_EQ(dialogs->titles.size(), 2u);
    const std::vector<HeadlessUiServices::Message> messages = ui.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, u"Laser Scan Import");
    // Only a part of the message is compared, which leaves its wording free to change around the
    // words "custom folder".
    EXPECT_NE(messages[0].text.find(u"custom folder"), std::u16string::npos);
    ASSERT_EQ(calls.size(), 1u) << "nothing runs before the folder is given";
    EXPECT_EQ(calls[0].pathType, 1);
    EXPECT_EQ(calls[0].customPath, u"/out");

    // Refused, then cancelled: nothing runs.
    ASSERT_EQ(store()->SetString(kCustom, u""), S_OK);
    dialogs->steps.push_back([](ShownPanel&) { return S_OK; });
    dialogs->steps.push_back([](ShownPanel&) { return S_FALSE; });
    // Cancel reaches the caller as S_OK and not as the dialog's S_FALSE, so the result alone does
    // not tell whether anything was imported.
    EXPECT_EQ(run({u"room.ptx"}, u"/scans/"), S_OK);
    EXPECT_EQ(ui.messages().size(), 2u);
    EXPECT_EQ(calls.size(), 1u);
}

// "Select Different Coordinates" reopens the whole dialog (the profiles
// read again) with the values kept; Cancel imports nothing.
TEST_F(LaserScanImportPanelTest, AskingForOtherCoordinatesShowsTheDialogAgain)
{
    // One answer for each pass through the steps after OK: the first asks for the dialog again,
    // the second lets the run end.
    againAnswers = {true, false};
    dialogs->steps.push_back([](ShownPanel& panel) {
        EXPECT_EQ(panel.row(kGeo)->commitText(u"true").kind, RowCommit::Changed);
        return S_OK;
    });
    dialogs->steps.push_back([](ShownPanel& panel) {
        // The tick is kept, so the coordinate system shows.
        EXPECT_EQ(panel.row(kCs) != nullptr, true);
        return S_OK;
    });
    ASSERT_EQ(run({u"room.ptx"}, u"/scans/"), S_OK);
    EXPECT_EQ(dialogs->titles.size(), 2u);
    // Two dialogs and two loads: the list is read for each showing and not carried over from the
    // first.
    EXPECT_EQ(profileLoads, 2);
    EXPECT_EQ(calls.size(), 2u);
    ASSERT_EQ(dialogs->shownKeys.size(), 2u);
    EXPECT_EQ(dialogs->shownKeys[1], (Keys{kReg, kGeo, kCs, kChannel, kNoise, kPathType}));

    // Cancel at once: 0, nothing after it, nothing written.
    calls.clear();
    // The OK above wrote this key. It is removed so that finding it afterwards would mean that
    // Cancel had written something.
    ASSERT_EQ(store()->Remove(kReg), S_OK);
    dialogs->steps.push_back([](ShownPanel&) { return S_FALSE; });
    EXPECT_EQ(run({u"room.ptx"}, u"/scans/"), S_OK);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(store()->Contains(kReg));
}

// Through the program's steps after OK: a georeferenced import in a
// geographic system asks; its first button (6) shows the dialog again, and
// Cancel or the close box (2) ends it with 0 and nothing posted.
TEST_F(LaserScanImportPanelTest, TheGeodeticQuestionsAnswersReopenOrEndTheDialog)
{
    ASSERT_EQ(context->startNewProject(), S_OK);
    // With no hook set, the run takes its built-in steps, which ask the geodetic question through
    // ui.
    hooks.afterOk = nullptr;
    ASSERT_EQ(store()->SetInt32(kReg, 4), S_OK);
    ASSERT_EQ(store()->SetBool(kGeo, 1), S_OK);
    ASSERT_EQ(store()->SetString(kCs, u"+proj=longlat +datum=WGS84 +no_defs"), S_OK);
    ASSERT_EQ(store()->SetString(u"CoordinateSystemGcpType", u"epsg:4326 (WGS 84)"), S_OK);
    // An answer of 6 leads to another dialog and 2 ends the run, so 6, 6, 2 takes three dialogs
    // and three questions. No case answers "Import Anyway".
    const struct {
        std::vector<std::int32_t> answers;
        std::size_t dialogs;
    } cases[] = {{{6, 2}, 2}, {{2}, 1}, {{6, 6, 2}, 3}};
    for (const auto& c : cases) {
        // Titles and messages pile up over the whole test, so each case counts from where the one
        // before it stopped.
        const std::size_t shownBefore = dialogs->titles.size();
        const std::size_t asked = ui.messages().size();
        // Each question follows one dialog closed with OK, so every answer is queued together with
        // the step that closes the dialog before it.
        for (const std::int32_t answer : c.answers) {
            ui.scriptAnswer(answer);
            dialogs->steps.push_back([](ShownPanel& panel) {
                EXPECT_NE(panel.row(kCs), nullptr) << "the values are kept";
                return S_OK;
            });
        }
        EXPECT_EQ(run({u"room.ptx"}, u"/no/such/folder/"), S_OK);
        EXPECT_EQ(dialogs->titles.size() - shownBefore, c.dialogs);
        const std::vector<HeadlessUiServices::Message> messages = ui.messages();
        ASSERT_EQ(messages.size() - asked, c.answers.size());
        EXPECT_EQ(messages.back().title, u"Verify Coordinate System");
        EXPECT_EQ(messages.back().buttons[0], u"Select Different Coordinates");
        EXPECT_EQ(messages.back().buttons[1], u"Import Anyway");
        EXPECT_EQ(messages.back().buttons[2], u"Cancel");
        // Steps left over from a case that ended early would otherwise answer the dialogs of the
        // next one.
        dialogs->steps.clear();
    }
    EXPECT_EQ(context->userSettings()->GetInt32(kReg, -1), 4);
}

TEST_F(LaserScanImportPanelTest, FailuresOfTheDialogAndMissingInputsEndIt)
{
    // A failing dialog is not a cancelled one: its code reaches the caller, while S_FALSE would be
    // turned into S_OK.
    dialogs->steps.push_back([](ShownPanel&) { return E_FAIL; });
    EXPECT_EQ(run({u"room.ptx"}, u"/scans/"), E_FAIL);
    EXPECT_TRUE(calls.empty());
    // No step is queued for these two calls. A dialog shown by mistake would count as cancelled
    // and give S_OK, so the error codes show that the inputs were turned down.
    EXPECT_EQ(run({}, u"/scans/"), E_INVALIDARG);
    EXPECT_EQ(runLaserScanImportDialog(AppServices{}, {u"room.ptx"}, nullptr, *dialogs, hooks), E_UNEXPECTED);
    // The steps after OK fail: their code.
    hooks.afterOk = [](const AppServices&, const char16_t*, const char16_t*, std::uint64_t, bool*) {
        return E_OUTOFMEMORY;
    };
    dialogs->steps.push_back([](ShownPanel&) { return S_OK; });
    EXPECT_EQ(run({u"room.ptx"}, u"/scans/"), E_OUTOFMEMORY);
}

} // namespace
} // namespace vm
