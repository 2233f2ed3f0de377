// The window's XMP metadata export over a headless context: the dialog's
// six rows, the camera-mode rule its mode row follows (with the order of
// the announced keys), and where the dialog stands in the command.
#include "applications/ui/panels/xmp_export_command.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/project/component_entry.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "applications/core/properties/property_set.h"
#include "applications/ui/testing/scripted_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vm {
namespace {

// Adds nothing to ShellService, so the context under test gets whatever the base class does by
// itself.
struct NoServices final : ShellService {};

// Stands in for the window as the export commands see it. The questions about shift, the ortho
// view, measurements and ground control are answered no, which leaves the panel dialog and the
// context as the parts a test steers.
class FakeHost final : public ExportCommandHost {
public:
    ApplicationContext& context() override { return *appContext; }
    IFileDialogPresenter& fileDialogs() override { return files; }
    std::shared_ptr<HelpPageHost> helpPages() override { return nullptr; }
    bool shiftHeld() override { return false; }
    bool activeViewShowsOrtho() override { return false; }
    bool hasMeasurementsToExport(const AppServices&, IControlPointSet*) override { return false; }
    bool hasGroundControlToExport(const AppServices&, IControlPointSet*) override { return false; }
    // Refuses, so a command that strayed into a model export would return a failure here and not
    // pass unnoticed.
    HRESULT exportModel(const ModelExportTarget&) override { return E_NOTIMPL; }
    PanelDialogRunner* panelDialogs() override { return &runner; }

    // Borrowed from the fixture and null until SetUp assigns it. context() dereferences it
    // unchecked, so no command may run before that.
    ApplicationContext* appContext = nullptr;
    testing::ScriptedFiles files;
    // What the dialog returns, set by each test. Left empty, the runner returns S_FALSE, as if the
    // user had left the dialog without OK.
    std::function<HRESULT(const PanelDialogRequest&)> answer;
    int dialogs = 0;

    // Holds a reference to the host it is a member of; a copied host would carry a runner that
    // still counts in the first one.
    struct Runner final : PanelDialogRunner {
        explicit Runner(FakeHost& host) : host(host) {}
        HRESULT run(const PanelDialogRequest& request) override
        {
            // Counted before the answer is asked for, so a dialog that fails is still seen as
            // shown.
            ++host.dialogs;
            return host.answer ? host.answer(request) : S_FALSE;
        }
        FakeHost& host;
    } runner{*this};
};

// The keys of the settings-changed events, in the order heard.
class ChangedKeys final : public ComObject<ChangedKeys, IAppEventListener> {
public:
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        // The code is checked first because `data` is a SettingChange only for this event.
        if (code == kAppEventSettingChanged && data) {
            const auto* change = static_cast<const SettingChange*>(data);
            // A null key is kept as an empty string, so the announcement still counts and makes a
            // comparison with the expected list fail.
            keys.emplace_back(change->key ? change->key : u"");
        }
        return S_OK;
    }
    std::vector<std::u16string> keys;
};

class XmpExportCommandTest : public testing::TemporaryRegistryContext {
protected:
    void SetUp() override
    {
        // The base goes first here and last in TearDown, so the context started below lives wholly
        // within what the base sets up.
        testing::TemporaryRegistryContext::SetUp();
        host->appContext = startContext(ContextServices::of(services), &ui);
        ASSERT_NE(host->appContext, nullptr);
        ASSERT_EQ(host->appContext->startNewProject(), S_OK);
        // A borrowed pointer into the running context; tests use it to plant values and to read
        // what the command wrote.
        settings = host->appContext->userSettings();
        ASSERT_NE(settings, nullptr);
        // Registered last, so what the start and the new project announce is not recorded.
        ASSERT_EQ(host->appContext->addAppEventListener(heard.get()), S_OK);
    }
    // Undoes SetUp in reverse: the listener leaves while the context still exists, then the
    // context stops, then the base cleans up.
    void TearDown() override
    {
        (void)host->appContext->removeAppEventListener(heard.get());
        stop();
        testing::TemporaryRegistryContext::TearDown();
    }
    // Gives the context the component without which the XMP command fails. A failed ASSERT here
    // leaves only this helper; the calling test goes on.
    void addComponent()
    {
        Holder<ComponentEntry> entry;
        ASSERT_EQ(createComponentEntry(entry.put()), S_OK);
        Holder<testing_support::FakeComponent> component(new testing_support::FakeComponent(kComponentId, 3));
        ASSERT_EQ(entry->initComponentEntry(component.get(), 0, {}), S_OK);
        ASSERT_EQ(host->appContext->addComponent(entry.get(), -1), S_OK);
    }

    static constexpr GUID kComponentId = makeGuid("0F5E1B27-6C3A-4D84-9B21-7A3C5E2D1F60");

    NoServices services;
    HeadlessUiServices ui;
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    IPropertySet* settings = nullptr;
    Holder<ChangedKeys> heard{new ChangedKeys};
};

TEST(XmpExportRowsTest, SixRowsOverTheApplicationSettingsWithTheFourModes)
{
    const SettingsRowTable& rows = xmpExportRowGroup();
    const struct {
        const char16_t* key;
        const char16_t* label;
        std::uint16_t type;
    } wanted[] = {
        {u"xmpCamera", u"Camera export mode", kRowIntegerChoice},
        {u"xmpMerge", u"Merge with existing XMP files", kRowBoolean},
        {u"xmpRig", u"Export rigging setup", kRowBoolean},
        {u"xmpCalibGroups", u"Export camera calibration groups", kRowBoolean},
        {u"xmpFlags", u"Include editor options", kRowBoolean},
        {u"xmpExGps", u"Replace EXIF GPS with optimized values", kRowBoolean},
    };
    // Has to be an ASSERT: the loop indexes `wanted` by the table's count, and a longer table
    // would read past its end.
    ASSERT_EQ(rows.count, std::size(wanted));
    for (std::size_t i = 0; i < rows.count; ++i) {
        const SettingsRow& row = rows.rows[i];
        EXPECT_EQ(std::u16string(row.key), wanted[i].key) << i;
        EXPECT_EQ(resolveRowText(row.label), wanted[i].label) << i;
        EXPECT_EQ(row.type, wanted[i].type) << i;
        // The mode row starts at 1, which is "Export as draft" in the list below; the five
        // switches start on.
        EXPECT_EQ(std::u16string(row.defaultValue.text()), i == 0 ? u"1" : u"true") << i;
    }
    const SettingsRowTable* modes = rows.rows[0].children;
    ASSERT_NE(modes, nullptr);
    const char16_t* labels[] = {u"Do not export", u"Export as draft - initial starting poses",
                                u"Export as exact - relative poses are precise",
                                u"Export as locked - fixed in further calculations"};
    ASSERT_EQ(modes->count, 4u);
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(resolveRowText(modes->rows[i].label), labels[i]) << i;
        // A choice stores its `minimum` as the setting's value, so position and value must agree:
        // the third label, at index 2, is mode 2.
        EXPECT_EQ(modes->rows[i].minimum.integer, static_cast<std::int32_t>(i)) << i;
    }
}

// The mode row sets the four keys it drives and announces them at once, so
// the dialog's rows show them; "Do not export" announces the pose before it
// clears the calibration, and leaves precision and relations alone.
TEST_F(XmpExportCommandTest, TheModeRowSetsAndAnnouncesTheKeysItDrives)
{
    Holder<XmpExportSettingsSource> source;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    ASSERT_EQ(
        (createObject<XmpExportSettingsSource, XmpExportSettingsSource>(source.put(), AppServices(host->appContext))),
        S_OK);
    Holder<IPropertySet> store;
    ASSERT_EQ(source->getPanelSettings(store.put()), S_OK);
    EXPECT_EQ(store.get(), settings) << "the dialog edits the application's settings";
    Holder<IPanelListener> sink;
    ASSERT_EQ(source->getPanelSink(sink.put()), S_OK);
    EXPECT_EQ(source->getPanelRowTable(), &xmpExportRowGroup());
    const std::vector<std::u16string> all = {u"xmpPose", u"xmpCalib", u"xmpPrecision", u"xmpComponentMode"};
    // The cases share one settings object and depend on their order. Mode 0 expects precision 3
    // and relations 0 because mode 3 left them so. Mode 7 and the xmpMerge row expect mode 1's
    // values untouched: had the merge row applied the stored mode 2, precision would be 2, not 1.
    const struct {
        const char16_t* changed;
        std::int32_t mode;
        std::int32_t pose, precision, relations;
        bool calibration;
        std::vector<std::u16string> announced;
    } cases[] = {
        {u"xmpCamera", 2, 2, 2, 1, true, all},
        {u"xmpCamera", 3, 2, 3, 0, true, all},
        {u"xmpCamera", 0, 0, 3, 0, false, {u"xmpPose", u"xmpPose", u"xmpCalib", u"xmpPrecision", u"xmpComponentMode"}},
        {u"xmpCamera", 1, 2, 1, 0, true, all},
        {u"xmpCamera", 7, 2, 1, 0, true, {}},
        {u"xmpMerge", 2, 2, 1, 0, true, {}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(settings->SetInt32(u"xmpCamera", c.mode), S_OK);
        // Cleared after the mode is stored, so only what onRowChanged announces is compared.
        heard->keys.clear();
        EXPECT_EQ(sink->onRowChanged(c.changed, 1), S_OK);
        EXPECT_EQ(heard->keys, c.announced) << c.mode;
        // No case expects -1, so a key that was never written fails the check.
        EXPECT_EQ(settings->GetInt32(u"xmpPose", -1), c.pose) << c.mode;
        EXPECT_EQ(settings->GetInt32(u"xmpPrecision", -1), c.precision) << c.mode;
        EXPECT_EQ(settings->GetInt32(u"xmpComponentMode", -1), c.relations) << c.mode;
        EXPECT_EQ(settings->GetBool(u"xmpCalib", true) != 0, c.calibration) << c.mode;
    }
}

// The dialog comes after the mode was applied and before the question;
// anything but OK ends the command there.
TEST_F(XmpExportCommandTest, TheDialogStandsBetweenTheModeAndTheQuestion)
{
    CommandRegistry registry;
    ASSERT_EQ(registerExportCommands(registry, host), S_OK);
    const Command* command = registry.find(kCommandExportXmp);
    ASSERT_NE(command, nullptr);
    // Without a component the handler fails before it reaches the dialog, hence the count of 0
    // below.
    EXPECT_TRUE(FAILED(command->handler())) << "no component";
    EXPECT_EQ(host->dialogs, 0);

    addComponent();
    ASSERT_EQ(settings->SetInt32(u"xmpCamera", 2), S_OK);
    // Differs from the 2 that mode 2 writes, so reading 2 inside the dialog proves the mode was
    // applied first.
    ASSERT_EQ(settings->SetInt32(u"xmpPrecision", 1), S_OK);
    const char16_t* question = u"XMP metadata will be stored next to image files. Do you want to continue?";
    const struct {
        HRESULT dialog;
        HRESULT result;
        bool asked;
    } cases[] = {
        {S_FALSE, S_FALSE, false}, {E_FAIL, E_FAIL, false}, {S_OK, S_FALSE, true}, // the question answered No
    };
    for (const auto& c : cases) {
        host->dialogs = 0;
        std::int32_t precisionSeen = -1;
        // Captures this round's locals by reference; the next round installs a new answer before
        // the handler runs again.
        host->answer = [&](const PanelDialogRequest& request) {
            EXPECT_EQ(std::u16string(request.title), u"XMP metadata export");
            EXPECT_EQ(std::u16string(request.heading), kXmpExportDialogText);
            EXPECT_EQ(std::u16string(request.description), u"Export settings");
            auto* source = dynamic_cast<XmpExportSettingsSource*>(request.source);
            // EXPECT with an `if`, since ASSERT returns without a value and cannot be used in a
            // lambda that returns an HRESULT.
            EXPECT_NE(source, nullptr);
            if (source) {
                EXPECT_EQ(source->getPanelRowTable(), &xmpExportRowGroup());
            }
            precisionSeen = settings->GetInt32(u"xmpPrecision", -1);
            return c.dialog;
        };
        // Messages pile up over the rounds, so each round compares against the count it started
        // with.
        const std::size_t before = ui.messages().size();
        ui.defaultAnswer = 7;
        EXPECT_EQ(command->handler(), c.result);
        EXPECT_EQ(host->dialogs, 1);
        EXPECT_EQ(precisionSeen, 2) << "the mode is applied before the dialog shows";
        const std::vector<HeadlessUiServices::Message> shown = ui.messages();
        // Stops the test before back() could be called on an empty list.
        ASSERT_EQ(shown.size(), before + (c.asked ? 1u : 0u));
        if (c.asked) {
            EXPECT_EQ(shown.back().text, question);
            EXPECT_EQ(shown.back().title, u"Metadata Export (XMP)");
        }
        // The command left 2 behind; back to 1, so the next round proves the order anew.
        ASSERT_EQ(settings->SetInt32(u"xmpPrecision", 1), S_OK);
    }
}

} // namespace
} // namespace vm
