// The descriptor exports' settings page over a headless context with the
// registry in a temporary folder and a scripted panel dialog: the facts
// the page writes, its parameter rows and their refusals, the hint, when
// the dialog is shown and with which flags, the typed values handed to
// the run, the run-time rows, and the command's boxes for failures that
// end it before its run.
#include "applications/ui/panels/exporter_settings_page.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/streams/testing/byte_stream.h"
#include "applications/imaging/input/testing/fake_image_input.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"
#include "applications/ui/panels/descriptor_export_command.h"
#include "applications/ui/panels/panel_dialog_layout.h"
#include "applications/ui/settings/property_row.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace vm {
namespace {

// Adds nothing to ShellService, so the base's own behaviour answers whatever a context asks of it.
// It can be instantiated because the base leaves no pure virtual function open.
struct NoServices final : ShellService {};

// A dialog that records its requests and answers as told; `during` runs
// while it is open, with the page as the dialog sees it.
class ScriptedDialogs final : public PanelDialogRunner {
public:
    // Records first and answers last. The texts are copied into owned strings, with null stored as
    // empty, so a test can compare them after the request is gone; a null title and an empty one
    // therefore look the same in the record.
    HRESULT run(const PanelDialogRequest& request) override
    {
        Shown shown;
        shown.title = request.title ? request.title : u"";
        shown.heading = request.heading ? request.heading : u"";
        shown.description = request.description ? request.description : u"";
        shown.flags = request.flags;
        shown.table = request.source ? request.source->getPanelRowTable() : nullptr;
        shown.source = request.source;
        requests.push_back(shown);
        // The record is already in `requests` here, so a callback may use requests.back() to reach
        // the open dialog's source. `answer` is read after the callback returns, so the callback
        // could still change it.
        if (during)
            during(request.source);
        return answer;
    }
    struct Shown {
        std::u16string title, heading, description;
        std::uint32_t flags = 0;
        const SettingsRowTable* table = nullptr;
        // A bare pointer without a reference of its own. It is good while the dialog is open;
        // afterwards it holds only if the test still keeps the page, which a test calling
        // page()->prepare() on a temporary does not.
        IPanelContentSource* source = nullptr;
    };
    std::vector<Shown> requests;
    // S_OK stands for accepting the dialog and S_FALSE for cancelling it; prepare() hands S_FALSE
    // back to its caller.
    HRESULT answer = S_OK;
    std::function<void(IPanelContentSource*)> during;
};

// Fills a parameter record directly, without going through descriptor text, so
// makeCustomParameterRow can be given limits, lengths and empty names exactly as a case needs
// them. The strings are copied, which lets callers pass the c_str() of a temporary.
FormatParameter parameter(const char* name, const char* type, const char* variable, double min = 0, double max = 0,
                          const char* fallback = "", const char* hint = "")
{
    FormatParameter p;
    // Zeroing matters for the fields not set below, such as nameStrId: while it is zero the label
    // comes from `name`. snprintf then cuts a text to its field and terminates it.
    std::memset(&p, 0, sizeof p);
    std::snprintf(p.name, sizeof p.name, "%s", name);
    std::snprintf(p.type, sizeof p.type, "%s", type);
    std::snprintf(p.variable, sizeof p.variable, "%s", variable);
    std::snprintf(p.defaultValue, sizeof p.defaultValue, "%s", fallback);
    std::snprintf(p.hint, sizeof p.hint, "%s", hint);
    p.min = min;
    p.max = max;
    return p;
}

// Gives each test a fresh context over the temporary registry, plus a folder for descriptor files.
// The pages of one test share `store`, so a value written by one prepare() is still there for the
// next unless it is written again.
class ExporterSettingsPageTest : public testing::TemporaryRegistryContext {
protected:
    void SetUp() override
    {
        // The base goes first because the context started next works on the registry it sets up,
        // and `store` can only be fetched from a started context.
        testing::TemporaryRegistryContext::SetUp();
        context = startContext(ContextServices::of(services), &ui);
        // A fatal failure here skips the test body but not TearDown, which then runs without a
        // context and with `folder` still empty.
        ASSERT_NE(context, nullptr);
        store = context->userSettings();
        // The process id keeps test processes running side by side out of each other's folder.
        // Tests within one process reuse the name, which is why TearDown removes the folder.
        folder = std::filesystem::temp_directory_path() /
                 ("vm-exporter-page-" + std::to_string(static_cast<unsigned long>(::getpid())));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override
    {
        // The context was handed `services` and `ui`, which are members of this fixture, so it is
        // stopped while they still exist and before the base takes its registry away.
        stop();
        // The error_code overload reports a failed removal instead of throwing out of TearDown.
        // The environment variable is cleared after it for every test, since the environment
        // outlives the test and an early assertion would skip a cleanup in the body.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        (void)unsetenv("VELDMARK_PROGRAM_DIR");
        testing::TemporaryRegistryContext::TearDown();
    }
    // The formats of a descriptor text.
    Holder<IExportFormatList> formats(const std::string& root, const std::string& body)
    {
        // The same root name wraps the text and is passed to the parser, so the two match by
        // construction. `body` may hold several formats; they are indexed in the order of the
        // text, from 0.
        const std::string text = "<" + root + ">" + body + "</" + root + ">";
        Holder<IStream> stream = testing::pagedStreamOver(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                          text.size());
        Holder<IExportFormatList> list;
        // EXPECT rather than ASSERT, because an ASSERT macro can't be used in a function that
        // returns a value. A failed parse is reported, but the test goes on with whatever list it
        // got.
        EXPECT_EQ(createExportFormatList(stream.get(), root.c_str(), list.put()), S_OK);
        return list;
    }
    ExportFormat first(IExportFormatList* list)
    {
        ExportFormat format;
        EXPECT_EQ(list->GetFormat(0, &format), S_OK);
        return format;
    }
    // Leaves component, cameras and inputs at their defaults; a test about cameras sets them
    // itself. The fixture does not create "/out/": folder and file name are there to be compared
    // as text in the store.
    ExportSettingsRequest request(ExportKind kind, IExportFormatList* list)
    {
        ExportSettingsRequest r;
        r.kind = kind;
        r.list = list;
        r.folder = u"/out/";
        r.fileName = u"cams.txt";
        return r;
    }
    // A new page starts without parameter rows and without a noted format change, so nothing but
    // the store carries over from an earlier page. It is built without image row callbacks; a test
    // that needs them constructs its own.
    Holder<ExporterSettingsPage> page() { return Holder<ExporterSettingsPage>(new ExporterSettingsPage(context)); }

    NoServices services;
    // messages() collects over the whole test, so the counts compared below are running totals and
    // not the boxes of the last call.
    HeadlessUiServices ui;
    ApplicationContext* context = nullptr;
    IPropertySet* store = nullptr;
    std::filesystem::path folder;
};

TEST(CustomParameterRowTest, TypesAndLimitsFollowTheParameter)
{
    // Limits of an "int" are cut towards zero: 1.9 to 7.5 becomes 1 to 7, and -2.7 to -0.5 becomes
    // -2 to 0. A "float" keeps 0.25 and 2.5. A "date" is an integer row too, but its limits 3 and
    // 9 are dropped and both read 0.
    const struct Case {
        const char* type;
        double min, max;
        std::uint16_t code;
        std::int32_t intMin, intMax;
        double realMin, realMax;
    } cases[] = {
        {"int", 1.9, 7.5, kRowSignedInteger, 1, 7, 1.0, 7.0}, {"int", -2.7, -0.5, kRowSignedInteger, -2, 0, -2.0, 0.0},
        {"float", 0.25, 2.5, kRowDouble, 0, 0, 0.25, 2.5},    {"date", 3.0, 9.0, kRowSignedInteger, 0, 0, 0.0, 0.0},
        {"bool", 0, 1, kRowBoolean, 0, 0, 0.0, 0.0},          {"string", 0, 0, kRowText, 0, 0, 0.0, 0.0},
        {"color", 0, 0, kRowColour, 0, 0, 0.0, 0.0},          {"file", 0, 0, kRowFile, 0, 0, 0.0, 0.0},
        {"folder", 0, 0, kRowFolder, 0, 0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        CustomParameterTexts texts;
        SettingsRow row;
        std::u16string failure;
        // The second argument is the parameter's position and ends up in the row id: 5 gives
        // 0xF00005.
        ASSERT_EQ(makeCustomParameterRow(parameter("Digits", c.type, "vmDigits", c.min, c.max, "3", "How many"), 5,
                                         texts, row, &failure),
                  S_OK)
            << c.type;
        EXPECT_EQ(row.type, c.code) << c.type;
        EXPECT_EQ(row.rowId, 0xF00005u);
        EXPECT_EQ(std::u16string(row.key), u"vmDigits");
        EXPECT_EQ(resolveRowText(row.label), u"Digits");
        // The default is passed on as text whatever the type, so even the colour and folder rows
        // hold "3" here. Typing happens later, in collectCustomParameterValues.
        EXPECT_EQ(resolveRowText(row.defaultValue), u"3");
        EXPECT_EQ(resolveRowText(row.description), u"How many");
        // The limits are read through the member that belongs to the row's type. The real columns
        // of the table count for kRowDouble alone; the integer columns cover all the other types.
        if (c.code == kRowDouble) {
            EXPECT_EQ(row.minimum.real, c.realMin) << c.type;
            EXPECT_EQ(row.maximum.real, c.realMax) << c.type;
        } else {
            EXPECT_EQ(row.minimum.integer, c.intMin) << c.type;
            EXPECT_EQ(row.maximum.integer, c.intMax) << c.type;
        }
    }
    // No default and no hint: neither is given to the row.
    CustomParameterTexts texts;
    SettingsRow row;
    // The failure text is optional: null is accepted for it. Empty default and hint strings must
    // come out as null texts, not as empty ones.
    ASSERT_EQ(makeCustomParameterRow(parameter("Label", "string", "vmLabel"), 0, texts, row, nullptr), S_OK);
    EXPECT_TRUE(row.defaultValue.isNull());
    EXPECT_TRUE(row.description.isNull());
}

TEST(CustomParameterRowTest, BadParametersAndProgramSettingsAreRefusedByName)
{
    // Names and variables are read into 255 characters; hints and
    // defaults may run longer.
    const std::string longText(512, 'x');
    // The longest name or variable that is accepted; both are tried at this length.
    const std::string longest(255, 'x');
    const struct Case {
        FormatParameter p;
        HRESULT hr;
        // Null where the row is accepted and there is no failure to look at. With an empty
        // variable the failure names the parameter by its label; with an empty name there is
        // nothing to quote, so it says that instead.
        const char16_t* named; // a text the failure holds
    } cases[] = {
        {parameter("Label", "string", ""), E_UNEXPECTED, u"Label"},
        {parameter("", "string", "vmLabel"), E_UNEXPECTED, u"no usable name"},
        {parameter(longest.c_str(), "string", "vmLabel"), S_OK, nullptr},
        {parameter("Label", "string", longest.c_str()), S_OK, nullptr},
        {parameter("Label", "string", "vmLabel", 0, 0, std::string(511, 'd').c_str()), S_OK, nullptr},
        {parameter("Label", "string", "vmLabel", 0, 0, "", longText.c_str()), E_UNEXPECTED, u"hint"},
        {parameter("Label", "string", "vmLabel", 0, 0, longText.c_str()), E_UNEXPECTED, u"default"},
        // Program settings: a protected key and one with a central default.
        {parameter("Web", "string", "appUploadWebAddress"), E_UNEXPECTED, u"\"appUploadWebAddress\""},
        {parameter("Down", "int", "calexDownscale"), E_UNEXPECTED, u"\"calexDownscale\""},
    };
    for (const Case& c : cases) {
        CustomParameterTexts texts;
        SettingsRow row;
        std::u16string failure;
        EXPECT_EQ(makeCustomParameterRow(c.p, 0, texts, row, &failure), c.hr) << c.p.variable;
        if (c.named) {
            // Searches for a part of the failure, so the wording around the name may change
            // without breaking the test. What must stay is that the user can tell which parameter
            // or setting is meant.
            EXPECT_NE(failure.find(c.named), std::u16string::npos) << utf16ToUtf8(failure);
        }
    }
    // A name string id without a text is no label.
    FormatParameter p = parameter("Label", "string", "vmLabel");
    // The name "Label" is still in the record, yet the row is refused: a string id that is set
    // takes precedence, and there is no falling back to the name.
    p.nameStrId = 65000;
    CustomParameterTexts texts;
    SettingsRow row;
    EXPECT_EQ(makeCustomParameterRow(p, 0, texts, row, nullptr), E_UNEXPECTED);
}

TEST_F(ExporterSettingsPageTest, TheDialogShowsWhenTheFormatOrTheKindNeedsIt)
{
    // Formats support georeferencing unless they say not.
    const Holder<IExportFormatList> plain = formats("Structure",
                                                    "<format desc=\"Plain\" writer=\"cvs\" "
                                                    "mask=\"*.txt\" supportsGeoref=\"0\"><body>x</body></format>");
    // One format that has nothing to set runs through three kinds. The point cloud export goes on
    // without a dialog, while the other two show one anyway and add option 64 to the panel flags.
    const struct Case {
        ExportKind kind;
        bool dialog;
        std::uint32_t flags;
    } cases[] = {
        {ExportKind::PointCloud, false, 0},
        {ExportKind::Registration, true, kPanelDialogPanelFlags | 64u},
        {ExportKind::GroundControl, true, kPanelDialogPanelFlags | 64u},
    };
    for (const Case& c : cases) {
        // 7 is a marker that prepare() does not write itself. It survives when no dialog is
        // needed, and becomes 0 when a dialog is shown for a format without settings. The last
        // part of the test sees 1, for a format with a parameter.
        ASSERT_EQ(store->SetInt32(u"calexExportSettingsVisible", 7), S_OK);
        ScriptedDialogs dialogs;
        ExportFormat format = first(plain.get());
        EXPECT_EQ(page()->prepare(request(c.kind, plain.get()), format, dialogs), S_OK);
        ASSERT_EQ(dialogs.requests.size(), c.dialog ? 1u : 0u);
        EXPECT_EQ(store->GetInt32(u"calexExportSettingsVisible", -1), c.dialog ? 0 : 7);
        // These three facts are checked in every round, so they must be written even when the
        // dialog is skipped.
        EXPECT_EQ(std::u16string(store->GetString(u"calexFileFormat", u"")), u"Plain");
        EXPECT_EQ(std::u16string(store->GetString(u"calexFileName", u"")), u"cams.txt");
        EXPECT_EQ(std::u16string(store->GetString(u"calexFolder", u"")), u"/out/");
        if (c.dialog) {
            EXPECT_EQ(dialogs.requests[0].flags, c.flags);
            EXPECT_EQ(dialogs.requests[0].description, u"Exporter settings");
            EXPECT_EQ(dialogs.requests[0].table, &exporterSettingsRowTable());
        }
    }
    // A parameter makes the point cloud's dialog needed, without option 64.
    const Holder<IExportFormatList> own = formats("Structure",
                                                  "<format desc=\"Own\" writer=\"cvs\" mask=\"*.txt\" "
                                                  "supportsGeoref=\"0\"><parameter name=\"Label\" type=\"string\" "
                                                  "variable=\"vmLabel\"/><body>x</body></format>");
    ScriptedDialogs dialogs;
    // A cancelled dialog comes back from prepare() as S_FALSE, which is a success code: FAILED()
    // does not catch it, so callers have to compare for it. The facts written before the dialog
    // stay in the store, as the last check shows.
    dialogs.answer = S_FALSE;
    ExportFormat format = first(own.get());
    EXPECT_EQ(page()->prepare(request(ExportKind::PointCloud, own.get()), format, dialogs), S_FALSE);
    ASSERT_EQ(dialogs.requests.size(), 1u);
    // Compared for equality, so option 64 must be absent although the dialog is shown: it depends
    // on the kind and not on the dialog being needed.
    EXPECT_EQ(dialogs.requests[0].flags, kPanelDialogPanelFlags);
    EXPECT_EQ(dialogs.requests[0].title, u"Export Point Cloud");
    EXPECT_EQ(store->GetInt32(u"calexExportSettingsVisible", -1), 1);
}

// Two inputs of 40 x 30 and 64 x 48, both enabled.
class TwoInputs final : public testing::SfmPipelineStub<TwoInputs> {
public:
    TwoInputs()
    {
        for (std::uint32_t i = 0; i < 2; ++i) {
            inputs[i] = Holder<testing::FakeImageInput>(new testing::FakeImageInput);
            // The two sizes differ so that the size in the store tells which camera was scanned
            // last: 64 x 48 when both are scanned, 40 x 30 when the selection holds camera 0
            // alone.
            inputs[i]->width = i == 0 ? 40 : 64;
            inputs[i]->height = i == 0 ? 30 : 48;
        }
    }
    // The caller receives a reference of its own and has to release it, hence the AddRef. For an
    // index of 2 or more, `out` is left untouched.
    HRESULT getInput(std::uint32_t index, ISfmInput** out) override
    {
        if (index >= 2)
            return E_INVALIDARG;
        *out = inputs[index].get();
        (*out)->AddRef();
        return S_OK;
    }
    std::uint32_t getInputCount() override { return 2; }
    Holder<testing::FakeImageInput> inputs[2];
};

TEST_F(ExporterSettingsPageTest, DisabledCamerasAreAskedAboutOnlyBesideEnabledOnes)
{
    Holder<TwoInputs> inputs(new TwoInputs);
    const Holder<IExportFormatList> plain = formats("Structure", "<format desc=\"Plain\" writer=\"cvs\" "
                                                                 "mask=\"*.txt\" supportsGeoref=\"0\">x</format>");
    // Flag values 1 and 4 both count as disabled. Flags {0, 4} without a selection mix enabled and
    // disabled, so the question is asked and the export setting stays false. Flags {1, 0} with
    // camera 0 selected leave a disabled camera alone, so it is exported without asking.
    const struct Case {
        std::uint32_t flags[2]; // camera flags of inputs 0 and 1
        std::vector<std::uint32_t> selected;
        std::uint32_t hasDisabled;
        bool exportDisabled;
    } cases[] = {
        {{0, 0}, {}, 0, false},  {{0, 4}, {}, 1, false},
        {{1, 1}, {}, 0, true}, // all disabled: exported, nothing to ask
        {{0, 1}, {0}, 0, false}, // the disabled one is not exported
        {{1, 0}, {0}, 0, true},
    };
    for (const Case& c : cases) {
        Holder<testing_support::FakeComponent> component(
            new testing_support::FakeComponent(testing_support::idOf(1), 2));
        for (std::uint32_t i = 0; i < 2; ++i) {
            CameraRecord r{};
            r.rotation = Matrix3::identity();
            // Ties the record to its input, from which the image size is taken.
            r.inputIndex = i;
            r.cameraFlags = c.flags[i];
            component->records.push_back(r);
        }
        // Stays null when the case selects nothing, and then all cameras of the component are
        // scanned, not none.
        Holder<ICameraSet> selection;
        if (!c.selected.empty()) {
            ASSERT_EQ(
                createIdSetFrom(selection.put(), static_cast<std::uint32_t>(c.selected.size()), c.selected.data()),
                S_OK);
        }
        // Reset in every round because the store is shared: the third case leaves true behind, and
        // the fourth expects false.
        ASSERT_EQ(store->SetBool(u"calexExportDisabled", 0), S_OK);
        ExportSettingsRequest r = request(ExportKind::PointCloud, plain.get());
        r.component = component.get();
        r.cameras = selection.get();
        r.inputs = inputs.get();
        ScriptedDialogs dialogs;
        ExportFormat format = first(plain.get());
        EXPECT_EQ(page()->prepare(r, format, dialogs), S_OK);
        // The fallback 9 can't be mistaken for a written value, so a fact that was never stored
        // fails the comparison even where 0 is expected.
        EXPECT_EQ(store->GetUInt32(u"calexHasDisabled", 9), c.hasDisabled) << c.flags[0] << c.flags[1];
        EXPECT_EQ(store->GetBool(u"calexExportDisabled", false), c.exportDisabled) << c.flags[0] << c.flags[1];
        // The plain format needs no dialog for a point cloud, so a dialog here can come from the
        // disabled cameras alone.
        EXPECT_EQ(dialogs.requests.size(), c.hasDisabled ? 1u : 0u) << c.flags[0] << c.flags[1];
        // The size of the last camera scanned.
        EXPECT_EQ(store->GetUInt32(u"calexUndistResWidth", 0), c.selected.empty() ? 64u : 40u);
        EXPECT_EQ(store->GetUInt32(u"calexUndistResHeight", 0), c.selected.empty() ? 48u : 30u);
    }
}

// Lets a settings panel be created and laid out without a window on a screen; the calls that would
// show, hide or move it do nothing.
class QuietWindow final : public PanelWindow {
public:
    void show() override {}
    void hide() override {}
    void place(const PaintRect&) override {}
};

// The keys of the rows a settings panel builds over the page, as the
// dialog would show it.
std::vector<std::u16string> shownKeys(const AppServices& services, ExporterSettingsPage& page)
{
    // Both come from the page itself, as they would for a dialog. The sink is needed as well as
    // the store: the parameter rows are not in the fixed table but are asked for through the sink
    // while the panel is built.
    Holder<IPropertySet> store;
    Holder<IPanelListener> sink;
    EXPECT_EQ(page.getPanelSettings(store.put()), S_OK);
    EXPECT_EQ(page.getPanelSink(sink.put()), S_OK);
    Holder<IStackPanel> panel;
    EXPECT_EQ(createSettingsPanelItem(panel.put(), services, u"Exporter settings", kPanelNoNameId,
                                      kPanelDialogPanelFlags, page.getPanelRowTable(), store.get(), sink.get(), GUID{}),
              S_OK);
    QuietWindow window;
    // Rows exist once the panel has been created, so it has to come before the grid is read.
    EXPECT_EQ(panel->create(&window, PaintRect{0, 0, 300, 600}, 1, 0), S_OK);
    // Copied as strings while the panel is open, so the result does not depend on rows that may go
    // away when it is closed.
    std::vector<std::u16string> keys;
    // Rows without a description or without a key are left out, so the result lists settings only.
    for (PropertyRow* row : propertyGridPanelOf(panel.get())->grid().allRows())
        if (row->row() && row->row()->key)
            keys.emplace_back(row->row()->key);
    (void)panel->close();
    return keys;
}

TEST_F(ExporterSettingsPageTest, TheShownRowsFollowTheFactsOfTheExport)
{
    const Holder<IExportFormatList> list = formats(
        "Calibration", "<format desc=\"Plain\" writer=\"cvs\" mask=\"*.a\" supportsGeoref=\"0\">x</format>"
                       "<format desc=\"Own\" writer=\"cvs\" mask=\"*.b\"><parameter name=\"Label\" type=\"string\" "
                       "variable=\"vmLabel\"/><body>x</body></format>"
                       "<format desc=\"Images\" writer=\"cvs\" mask=\"*.c\" undistortImages=\"1\" "
                       "requiresEqualResolution=\"1\">x</format>");
    // In the order in which the panel shows them, because the second part compares the whole list
    // and not just membership.
    const std::vector<std::u16string> transform = {u"MvsExportcoordinatesystemtypeString",
                                                   u"MvsExportMoveX",
                                                   u"MvsExportMoveY",
                                                   u"MvsExportMoveZ",
                                                   u"MvsExportScaleX",
                                                   u"MvsExportScaleY",
                                                   u"MvsExportScaleZ"};
    const auto contains = [](const std::vector<std::u16string>& keys, const char16_t* key) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    // Nothing to set: only the format and the file name.
    Holder<ExporterSettingsPage> p = page();
    ScriptedDialogs dialogs;
    ExportFormat format = first(list.get());
    ASSERT_EQ(p->prepare(request(ExportKind::Registration, list.get()), format, dialogs), S_OK);
    // A comparison of the whole list, so one additional row fails it. This format switches
    // georeferencing off, which keeps the transformation rows away.
    EXPECT_EQ(shownKeys(context, *p.get()), (std::vector<std::u16string>{u"calexFileFormat", u"calexFileName"}));

    // A parameter: its row after the file name, then the transformation.
    p = page();
    // The second format says nothing about georeferencing and so supports it. The store still
    // holds the facts of the first format, so prepare() must overwrite them for the right rows to
    // appear.
    ASSERT_EQ(list->GetFormat(1, &format), S_OK);
    ASSERT_EQ(p->prepare(request(ExportKind::Registration, list.get()), format, dialogs), S_OK);
    std::vector<std::u16string> expected = {u"calexFileFormat", u"calexFileName", u"vmLabel"};
    expected.insert(expected.end(), transform.begin(), transform.end());
    EXPECT_EQ(shownKeys(context, *p.get()), expected);

    // Undistorted images at one resolution: the custom size rows, no mode.
    p = page();
    ASSERT_EQ(list->GetFormat(2, &format), S_OK);
    ASSERT_EQ(p->prepare(request(ExportKind::Registration, list.get()), format, dialogs), S_OK);
    // Checked by membership, not order. The resolution mode is missing because the format demands
    // one resolution and leaves no choice. The request has no component, so there are no disabled
    // cameras to ask about either.
    const std::vector<std::u16string> keys = shownKeys(context, *p.get());
    for (const char16_t* key : {u"calexExportUndistoted", u"calexUndistortImageFormat", u"calexUndistResWidth",
                                u"calexUndistResHeight", u"calexUndistPrincipal", u"MvsExportMoveX"})
        EXPECT_TRUE(contains(keys, key)) << utf16ToUtf8(key);
    for (const char16_t* key : {u"calexUndistResMode", u"calexImageLayerOptions", u"calexExportDisabled"})
        EXPECT_FALSE(contains(keys, key)) << utf16ToUtf8(key);
}

TEST_F(ExporterSettingsPageTest, UndistortionRequirementsMakeTheFormatUndistort)
{
    // Neither format asks for undistorted images outright. A only has a requirement on the
    // principal point, and B even says undistortImages="0", but its equal resolution requirement
    // overrides that.
    const Holder<IExportFormatList> list = formats(
        "Calibration", "<format desc=\"A\" writer=\"cvs\" mask=\"*.a\" undistortPrincipal=\"1\">x</format>"
                       "<format desc=\"B\" writer=\"cvs\" mask=\"*.b\" undistortImages=\"0\" "
                       "requiresEqualResolution=\"1\">x</format>");
    for (std::uint32_t n = 0; n < 2; ++n) {
        ExportFormat format;
        ASSERT_EQ(list->GetFormat(n, &format), S_OK);
        ScriptedDialogs dialogs;
        bool initialised = false;
        ExporterImageRows rows;
        // Stands in for the image rows' setup. It must receive the page's own store and the
        // undistort value after the requirements were applied; passing the descriptor's 0 for B
        // would leave `initialised` false, as would not being called at all.
        rows.init = [&](IPropertySet* s, IComponent*, ISfmPipeline*, ICameraSet*, bool undistort) {
            initialised = s == store && undistort;
            return S_OK;
        };
        Holder<ExporterSettingsPage> p(new ExporterSettingsPage(context, rows));
        EXPECT_EQ(p->prepare(request(ExportKind::Registration, list.get()), format, dialogs), S_OK);
        // prepare() changes the caller's format: the flag is set in the object passed in, so later
        // steps using that object see the derived value.
        EXPECT_EQ(format.flags[kFormatUndistortImages], 1) << n;
        EXPECT_EQ(store->GetUInt32(u"calexHasUndistort", 0), 1u) << n;
        EXPECT_EQ(store->GetUInt32(u"calexRequiresUndistortPrincipal", 9), n == 0 ? 1u : 0u);
        EXPECT_EQ(store->GetUInt32(u"calexRequiresEqualResolution", 9), n == 1 ? 1u : 0u);
        EXPECT_EQ(store->GetInt32(u"calexExportSettingsVisible", -1), 1);
        EXPECT_TRUE(initialised) << n;
    }
}

TEST_F(ExporterSettingsPageTest, TheHintIsAskedFirstAndNoEndsQuietly)
{
    const Holder<IExportFormatList> list = formats(
        "Calibration", "<format desc=\"Hinted\" writer=\"cvs\" mask=\"*.csv\"><hint text=\"Only the cameras are "
                       "written.\"/><body>x</body></format>");
    // 7 is the answer No and 6 is Yes. No ends prepare() with S_FALSE before the settings dialog
    // is reached; Yes goes on to it.
    for (const std::int32_t answer : {7, 6}) {
        // The answer has to be in place before prepare(), which asks while it runs.
        ui.scriptAnswer(answer);
        ScriptedDialogs dialogs;
        ExportFormat format = first(list.get());
        EXPECT_EQ(page()->prepare(request(ExportKind::Registration, list.get()), format, dialogs),
                  answer == 6 ? S_OK : S_FALSE);
        // Fatal, since back() on an empty list would be undefined.
        ASSERT_FALSE(ui.messages().empty());
        EXPECT_EQ(ui.messages().back().text, u"Only the cameras are written.");
        EXPECT_EQ(ui.messages().back().title, u"Export Registration");
        EXPECT_EQ(dialogs.requests.size(), answer == 6 ? 1u : 0u);
    }
}

TEST_F(ExporterSettingsPageTest, ValuesAreTypedByTheParameterAndMissingOnesTakeTheirDefault)
{
    const Holder<IExportFormatList> list = formats(
        "Calibration",
        "<format desc=\"P\" writer=\"cvs\" mask=\"*.p\">"
        "<parameter name=\"Digits\" type=\"int\" variable=\"vmDigits\" default=\"4\" min=\"1.9\" max=\"7.5\"/>"
        "<parameter name=\"Ratio\" type=\"float\" variable=\"vmRatio\" default=\"2.5\"/>"
        "<parameter name=\"On\" type=\"bool\" variable=\"vmOn\" default=\"true\"/>"
        "<parameter name=\"Tint\" type=\"color\" variable=\"vmTint\" default=\"0xFF\"/>"
        "<parameter name=\"Label\" type=\"string\" variable=\"vmLabel\" default=\"south\"/>"
        "<parameter name=\"When\" type=\"date\" variable=\"vmWhen\"/>"
        "<body>x</body></format>");
    // Stored as the batch's settings files give them: texts.
    ASSERT_EQ(store->SetString(u"vmDigits", u"3"), S_OK);
    ASSERT_EQ(store->SetString(u"vmLabel", u"north"), S_OK);
    // The parameters are read and collected directly, without prepare() or a dialog, so the values
    // come from the store and the defaults alone.
    Holder<ExporterSettingsPage> p = page();
    ASSERT_EQ(p->readCustomParameters(first(list.get())), S_OK);
    ASSERT_EQ(p->customRowCount(), 6u);
    EXPECT_EQ(p->customRow(0).minimum.integer, 1);
    EXPECT_EQ(p->customRow(0).maximum.integer, 7);
    Holder<IPropertySet> values;
    // A stored text wins over the default and is converted to the parameter's type: "3" gives the
    // integer 3 although the default is 4. "vmRatio" is not stored, so its default gives the
    // double 2.5.
    ASSERT_EQ(p->collectCustomParameterValues(values.put()), S_OK);
    ASSERT_TRUE(values);
    // The colour's default 0xFF becomes an unsigned value, written back in lower case as 0xff. The
    // date has neither a stored value nor a default and still appears in the set, as integer 0.
    const struct Case {
        const char16_t* key;
        PropertyValueType type;
        const char16_t* text;
    } cases[] = {
        {u"vmDigits", PropertyValueType::Int32, u"3"},   {u"vmRatio", PropertyValueType::Double, u"2.5"},
        {u"vmOn", PropertyValueType::Bool, u"true"},     {u"vmTint", PropertyValueType::UInt32, u"0xff"},
        {u"vmLabel", PropertyValueType::Text, u"north"}, {u"vmWhen", PropertyValueType::Int32, u"0"},
    };
    for (const Case& c : cases) {
        const PropertyValue* value = values->FindValue(c.key);
        ASSERT_NE(value, nullptr) << utf16ToUtf8(c.key);
        EXPECT_EQ(value->type, c.type) << utf16ToUtf8(c.key);
        char16_t text[kPropertyTextCapacity] = {};
        if (value->type == PropertyValueType::Text) {
            EXPECT_EQ(std::u16string(variantText(*value)), c.text);
        } else if (value->type == PropertyValueType::Bool) {
            EXPECT_EQ(variantToBool(*value), std::u16string(c.text) == u"true");
        } else {
            ASSERT_EQ(variantToText(*value, text), S_OK);
            EXPECT_EQ(std::u16string(text), c.text) << utf16ToUtf8(c.key);
        }
    }
    // Without parameters there is no set.
    const Holder<IExportFormatList> none = formats("Calibration",
                                                   "<format desc=\"N\" writer=\"cvs\" mask=\"*.n\">x</format>");
    // Reading another format on the same page replaces the six rows instead of adding to them.
    // With no parameters left, collecting still succeeds but leaves the set null, so callers must
    // check for that.
    ASSERT_EQ(p->readCustomParameters(first(none.get())), S_OK);
    Holder<IPropertySet> nothing;
    EXPECT_EQ(p->collectCustomParameterValues(nothing.put()), S_OK);
    EXPECT_FALSE(nothing);
}

TEST_F(ExporterSettingsPageTest, TheCustomRowsAreAnsweredAtRunTimeAndAFormatChangeIsNoted)
{
    const Holder<IExportFormatList> list = formats(
        "Calibration", "<format desc=\"P\" writer=\"cvs\" mask=\"*.p\"><parameter name=\"Label\" type=\"string\" "
                       "variable=\"vmLabel\"/><body>x</body></format>");
    Holder<ExporterSettingsPage> p = page();
    const auto childRows = [&] {
        // A non-null marker that must never be dereferenced. It shows that the page writes null
        // into the result when it has no parameters, which an untouched variable starting at null
        // could not show.
        const SettingsRowTable* rows = reinterpret_cast<const SettingsRowTable*>(1);
        RowQuery query;
        query.store = store;
        query.key = u"calexHasCustomProps";
        query.kind = kRowQueryChildRows;
        // The answer travels back through this pointer, while the event's return value only says
        // that it was handled.
        query.result = &rows;
        bool redraw = true;
        EXPECT_EQ(p->onPanelEvent(nullptr, kAppEventRowQuery, &query, &redraw), S_OK);
        return rows;
    };
    EXPECT_EQ(childRows(), nullptr);
    ASSERT_EQ(p->readCustomParameters(first(list.get())), S_OK);
    const SettingsRowTable* rows = childRows();
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->count, 1u);
    EXPECT_EQ(std::u16string(rows->rows[0].key), u"vmLabel");

    // A change to another key must not mark the format as changed. The sink has to look at the
    // key, since it is told about other settings too.
    SettingChange other{store, u"calexFileName"};
    EXPECT_EQ(p->onPanelEvent(nullptr, kAppEventSettingChanged, &other, nullptr), S_OK);
    EXPECT_FALSE(p->formatChanged());
    SettingChange change{store, u"calexFileFormat"};
    EXPECT_EQ(p->onPanelEvent(nullptr, kAppEventSettingChanged, &change, nullptr), S_OK);
    EXPECT_TRUE(p->formatChanged());
}

TEST_F(ExporterSettingsPageTest, TheStepLooksAChangedFormatUpAgainByItsText)
{
    const Holder<IExportFormatList> list = formats("Calibration",
                                                   "<format desc=\"First\" writer=\"cvs\" mask=\"*.a\">one</format>"
                                                   "<format desc=\"Second\" writer=\"cvs\" mask=\"*.b\">two</format>");
    // "Second" is found in the list, so its body "two" replaces the one chosen before. "Third"
    // matches no format: the run fails, names the missing text in its message and leaves the
    // earlier format with body "one" in place.
    const struct Case {
        const char16_t* chosen;
        HRESULT hr;
        const char* body;
    } cases[] = {{u"Second", S_OK, "two"}, {u"Third", E_FAIL, "one"}};
    for (const Case& c : cases) {
        ScriptedDialogs dialogs;
        dialogs.during = [&](IPanelContentSource*) {
            // A settings file loaded in the dialog changes the format.
            ASSERT_EQ(store->SetString(u"calexFileFormat", c.chosen), S_OK);
            SettingChange change{store, u"calexFileFormat"};
            Holder<IPanelListener> sink;
            // Works because the request is recorded before the callback runs. The change is then
            // reported to the sink by hand, as it is this event that makes the page note a new
            // format.
            ASSERT_EQ(dialogs.requests.back().source->getPanelSink(sink.put()), S_OK);
            (void)sink->onPanelEvent(nullptr, kAppEventSettingChanged, &change, nullptr);
        };
        ExporterSettingsStep step(context, dialogs);
        ExportSettingsOutcome outcome;
        // The step starts from the format already chosen, so it must be filled in before run(),
        // which may replace it.
        outcome.format = first(list.get());
        EXPECT_EQ(step.run(request(ExportKind::Registration, list.get()), outcome), c.hr);
        EXPECT_EQ(std::string(outcome.format.body), c.body);
        if (FAILED(c.hr)) {
            EXPECT_NE(outcome.message.find(u"Third"), std::u16string::npos);
        }
    }
}

// A save dialog that chooses the given file and type, or cancels.
class ChoosingSave final : public ExportSaveDialog {
public:
    // Fills in the choice even when it reports a cancel, so the caller has to go by the returned
    // bool and not by the choice. Type 0 is the first format of the descriptor.
    bool show(const ExportSaveRequest&, ExportSaveChoice& choice) override
    {
        ++shown;
        choice.folder = folder;
        choice.fileName = u"cams.txt";
        choice.typeIndex = 0;
        return !cancel;
    }
    std::u16string folder;
    bool cancel = false;
    int shown = 0;
};

TEST_F(ExporterSettingsPageTest, FailuresBeforeTheRunAreShownInABoxAndCancelsAreNot)
{
    // The command looks for the descriptor in the folder this variable names. The folder starts
    // out empty, and the test puts its own calibration.xml there step by step.
    ASSERT_EQ(setenv("VELDMARK_PROGRAM_DIR", (folder.string() + "/").c_str(), 1), 0);
    ChoosingSave save;
    save.folder = utf8ToUtf16(folder.string() + "/");
    ScriptedDialogs dialogs;
    DescriptorExportWindow window;
    window.dialogs = &dialogs;

    // No descriptor file: its failure, captioned with the export's title.
    EXPECT_TRUE(FAILED(runDescriptorExportCommand(context, ExportKind::Registration, nullptr, save, &window)));
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_EQ(ui.messages().back().title, u"Export Registration");
    EXPECT_EQ(ui.messages().back().text, u"Error parsing calibration.xml.");

    // A parameter that would write a program setting.
    std::ofstream(folder / "calibration.xml")
        << "<Calibration><format desc=\"Bad\" writer=\"cvs\" mask=\"*.txt\"><parameter name=\"Web\" "
           "type=\"string\" variable=\"appUploadWebAddress\"/><body>x</body></format></Calibration>";
    // The temporary stream closed the file at the end of its statement, so the command reads it
    // complete. The refusal reaches the user with the name of the setting in it.
    EXPECT_EQ(runDescriptorExportCommand(context, ExportKind::Registration, nullptr, save, &window), E_UNEXPECTED);
    ASSERT_EQ(ui.messages().size(), 2u);
    EXPECT_EQ(ui.messages().back().title, u"Export Registration");
    EXPECT_NE(ui.messages().back().text.find(u"appUploadWebAddress"), std::u16string::npos);
    // The bad parameter is refused before the settings dialog opens, so no value for a program
    // setting can be typed.
    EXPECT_TRUE(dialogs.requests.empty());

    // Cancel in the settings dialog and in the save dialog: no box.
    std::ofstream(folder / "calibration.xml")
        << "<Calibration><format desc=\"Good\" writer=\"cvs\" mask=\"*.txt\"><body>x</body></format></Calibration>";
    // The same path with a usable descriptor: one settings dialog is shown this time, and its
    // cancel is returned as S_FALSE.
    dialogs.answer = S_FALSE;
    EXPECT_EQ(runDescriptorExportCommand(context, ExportKind::Registration, nullptr, save, &window), S_FALSE);
    EXPECT_EQ(dialogs.requests.size(), 1u);
    save.cancel = true;
    EXPECT_EQ(runDescriptorExportCommand(context, ExportKind::Registration, nullptr, save, &window), S_FALSE);
    // Still the two boxes of the failures above, so neither cancel added one.
    EXPECT_EQ(ui.messages().size(), 2u);
    DescriptorExportResult aborted;
    // E_ABORT is a failure code, unlike S_FALSE, yet it yields an empty text: an aborted run gives
    // the user nothing to read.
    aborted.hr = E_ABORT;
    EXPECT_TRUE(descriptorExportFailureText(ExportKind::Registration, aborted).empty());
}

TEST(ShippedDescriptorsTest, EveryKindHasATemplateFormatBesideTheProgram)
{
    // Uses the real descriptors and not texts written by the test, so an edit that breaks one of
    // them fails here. File name and root come from exportKindInfo, the same pair that the parser
    // is given.
    ASSERT_EQ(setenv("VELDMARK_PROGRAM_DIR", VM_SHIPPED_DESCRIPTORS, 1), 0);
    for (const ExportKind kind :
         {ExportKind::Registration, ExportKind::PointCloud, ExportKind::Measurements, ExportKind::GroundControl}) {
        const ExportKindInfo& info = exportKindInfo(kind);
        Holder<IExportFormatList> list;
        ASSERT_EQ(openExportFormatList(info.descriptor, info.root, list.put()), S_OK) << info.root;
        bool template_ = false;
        for (std::uint32_t n = 0; n < list->GetCount(); ++n) {
            ExportFormat format;
            ASSERT_EQ(list->GetFormat(n, &format), S_OK);
            // One format per kind is enough: its writer must be "cvs" and its body neither null
            // nor empty. The others may use another writer, but GetFormat must succeed for all of
            // them.
            template_ = template_ || (std::strcmp(format.writer, "cvs") == 0 && format.body && *format.body);
        }
        EXPECT_TRUE(template_) << info.root;
    }
    // This test has no fixture to clear the variable, and tests running later in the process would
    // otherwise read the shipped folder.
    ASSERT_EQ(unsetenv("VELDMARK_PROGRAM_DIR"), 0);
}

} // namespace
} // namespace vm
