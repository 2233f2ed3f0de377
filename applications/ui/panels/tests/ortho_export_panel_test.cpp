// The ortho export's settings dialog over a headless context with the
// registry in a temporary folder: a scripted dialog shows the panel as the
// window does (a settings panel over the source's rows, store and sink,
// hearing the application's events) and answers it. The rows by format and
// kind, the tile formats and the png default, the quality row after the
// posted announcement, the boxes after OK, and the commands' flow from the
// save dialog.
#include "applications/ui/panels/ortho_export_panel.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/jobs/ortho/ortho_export_settings.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "applications/core/base/string_object.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/core/tasks/application_context_interface.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/ui/panels/export_commands.h"
#include "applications/ui/settings/property_row.h"
#include "applications/ui/testing/scripted_files.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vm {
namespace {

struct NoServices final : ShellService {};

constexpr GUID kBmpFormat = makeGuid("0AF1D87E-FCFE-4188-BDEB-A7906471CBE3");

// Copies the extension without its terminating zero; the value-initialised entry supplies that
// zero. The length is not checked, so the text must be shorter than the entry's extension array.
ImageEncoderEntry encoder(const GUID& container, const char16_t* extension)
{
    ImageEncoderEntry entry{};
    entry.container = container;
    for (int k = 0; extension[k]; ++k)
        entry.extension[k] = extension[k];
    return entry;
}

// The lambda keeps its own copy of the list, so the lister may outlive the caller's vector. A
// failing append ends the listing with that failure. The order matters: the tile format setting
// stores a position in this list, so {bmp, jpg, png} makes jpg 1.
OrthoEncoderLister listOf(std::vector<ImageEncoderEntry> entries)
{
    return [entries](GrowableArray<ImageEncoderEntry>& out) {
        for (const ImageEncoderEntry& e : entries)
            VM_RETURN_IF_FAILED(out.append(&e, 1));
        return S_OK;
    };
}

const ImageEncoderEntry kTiff = encoder(GUID_ContainerFormatTiff, u"tif");
const ImageEncoderEntry kPng = encoder(GUID_ContainerFormatPng, u"png");
const ImageEncoderEntry kJpeg = encoder(GUID_ContainerFormatJpeg, u"jpg");
const ImageEncoderEntry kBmp = encoder(kBmpFormat, u"bmp");
// kml and kmz serve these tests as export formats only; they never appear among the listed tile
// encoders.
const ImageEncoderEntry kKml = encoder(kOrthoKmlFormat, u"kml");
const ImageEncoderEntry kKmz = encoder(kOrthoKmzFormat, u"kmz");

// Gives the panel a window to be created on without drawing or placing anything.
class NullWindow final : public PanelWindow {
public:
    void show() override {}
    void hide() override {}
    void place(const PaintRect&) override {}
};

// Hands the application's events to the panel, as the dialog does.
class PanelEvents final : public ComObject<PanelEvents, IAppEventListener> {
public:
    explicit PanelEvents(IStackPanel* panel) : panel_(panel) {}
    // The redraw flag is dropped because there is nothing to repaint; the tests read the rows from
    // the grid afterwards.
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        bool redraw = false;
        return panel_->onAppEvent(code, data, &redraw);
    }

private:
    // Not owned. The listener must be unregistered before the panel goes away, which ShownPanel's
    // destructor sees to.
    IStackPanel* panel_;
};

// A panel over a source as the window's dialog builds it; listens to the
// application's events while it lives.
class ShownPanel {
public:
    // The store and sink come from the source first because the settings item is built over them.
    // EXPECT is used throughout since gtest's ASSERT macros cannot be used in a constructor; after
    // a failure here the remaining steps still run.
    ShownPanel(const AppServices& services, IPanelContentSource* source) : services_(services)
    {
        Holder<IPanelListener> sink;
        Holder<IPropertySet> store;
        EXPECT_EQ(S_OK, source->getPanelSink(sink.put()));
        EXPECT_EQ(S_OK, source->getPanelSettings(store.put()));
        const SettingsRowTable* table = source->getPanelRowTable();
        EXPECT_EQ(S_OK,
                  createSettingsPanelItem(panel_.put(), services, u"Export ortho projection settings", kPanelNoNameId,
                                          kPanelDialogPanelFlags, table, store.get(), sink.get(), GUID{}));
        EXPECT_EQ(S_OK, panel_->create(&window_, PaintRect{0, 0, 400, 600}, 1, 0));
        // Registered only after create has run, so no event reaches a panel that has not been set
        // up yet.
        events_ = Holder<PanelEvents>(new PanelEvents(panel_.get()));
        EXPECT_EQ(S_OK, services_.events->addAppEventListener(events_.get()));
    }
    // Unregisters before closing, so an event announced in between cannot reach a closed panel.
    ~ShownPanel()
    {
        (void)services_.events->removeAppEventListener(events_.get());
        (void)panel_->close();
    }

    // The keys of the shown rows, in order.
    std::vector<std::u16string> keys() const
    {
        std::vector<std::u16string> out;
        // Walks the visible rows only, which is what lets the tests see a row appear or vanish.
        // Rows without a descriptor or key are left out of the result.
        for (PropertyRow* row : propertyGridPanelOf(panel_.get())->grid().visibleRows())
            if (row->row() && row->row()->key)
                out.emplace_back(row->row()->key);
        return out;
    }
    // Searches all rows, hidden ones included, and returns null for an unknown key. Finding a row
    // here therefore does not show that it is visible; keys() answers that.
    PropertyRow* row(const char16_t* key) const
    {
        for (PropertyRow* row : propertyGridPanelOf(panel_.get())->grid().allRows())
            if (row->row() && row->row()->key && std::u16string(row->row()->key) == key)
                return row;
        return nullptr;
    }
    // A missing row yields a text no setting has, so the comparison fails readably instead of
    // dereferencing null.
    std::u16string shown(const char16_t* key) const
    {
        PropertyRow* found = row(key);
        return found ? found->formatValue() : u"(no row)";
    }

private:
    AppServices services_;
    // Declared before panel_, which is given its address: members are destroyed in reverse order,
    // so the window outlives the panel.
    NullWindow window_;
    Holder<IStackPanel> panel_;
    Holder<PanelEvents> events_;
};

// The dialog: keeps each request, shows the panel to `script`, answers.
class ScriptedDialogs final : public PanelDialogRunner {
public:
    explicit ScriptedDialogs(const AppServices& services) : services_(services) {}
    HRESULT run(const PanelDialogRequest& request) override
    {
        // Recorded before the source is checked, so a request without a source is counted as well.
        // Null texts are kept as empty strings.
        requests.push_back({request.title ? request.title : u"", request.heading ? request.heading : u"",
                            request.description ? request.description : u"", request.flags});
        if (!request.source)
            return E_INVALIDARG;
        // The panel lives only for this call and is closed by the time the caller has the answer.
        // A script has to copy what it wants to keep; a row pointer taken from the panel must not
        // be used later.
        ShownPanel panel(services_, request.source);
        if (script)
            script(panel);
        return answer;
    }

    struct Request {
        std::u16string title, heading, description;
        std::uint32_t flags = 0;
    };
    std::vector<Request> requests;
    // May be left empty; the panel is then still built and closed, and only the answer matters.
    std::function<void(ShownPanel&)> script;
    // S_OK plays the user's OK and S_FALSE a cancelled dialog.
    HRESULT answer = S_OK;

private:
    AppServices services_;
};

// The commands' view of the application: a real context, scripted file dialogs and the fixture's
// dialog runner. The other members give fixed answers. appContext must be set before a command
// runs, since context() dereferences it.
class FakeHost final : public ExportCommandHost {
public:
    ApplicationContext& context() override { return *appContext; }
    IFileDialogPresenter& fileDialogs() override { return files; }
    std::shared_ptr<HelpPageHost> helpPages() override { return nullptr; }
    bool shiftHeld() override { return false; }
    // Fixed to true for the commands; the enabling rule itself is tested by passing the flag
    // straight to orthoExportTargetShown.
    bool activeViewShowsOrtho() override { return true; }
    bool hasMeasurementsToExport(const AppServices&, IControlPointSet*) override { return false; }
    bool hasGroundControlToExport(const AppServices&, IControlPointSet*) override { return false; }
    HRESULT exportModel(const ModelExportTarget&) override { return E_NOTIMPL; }
    PanelDialogRunner* panelDialogs() override { return dialogs; }

    ApplicationContext* appContext = nullptr;
    testing::ScriptedFiles files;
    // Not owned, and may be null, which plays a host that cannot show settings dialogs.
    PanelDialogRunner* dialogs = nullptr;
};

class OrthoExportPanelTest : public testing::TemporaryRegistryContext {
protected:
    // The order is needed: the base sets up the temporary registry before the context starts, the
    // services are taken from the running context, and the dialogs copy those services. The host
    // is filled in before the commands are registered with it.
    void SetUp() override
    {
        testing::TemporaryRegistryContext::SetUp();
        context = startContext(ContextServices::of(shellServices), &ui);
        ASSERT_NE(context, nullptr);
        services = AppServices(context);
        dialogs = std::make_unique<ScriptedDialogs>(services);
        host->appContext = context;
        host->dialogs = dialogs.get();
        ASSERT_EQ(registerExportCommands(registry, host), S_OK);
        // The process id keeps test processes running at the same time out of each other's folder.
        folder = std::filesystem::temp_directory_path() /
                 ("vm-ortho-export-panel-" + std::to_string(static_cast<unsigned long>(::getpid())));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override
    {
        // The dialogs hold a copy of the services, so they go before the context stops. The host
        // keeps its raw pointer to them, so no command may run after this.
        dialogs.reset();
        stop();
        // With an error code, remove_all reports a failed removal instead of throwing out of the
        // teardown.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        testing::TemporaryRegistryContext::TearDown();
    }
    IPropertySet* store() { return context->userSettings(); }
    void pump()
    {
        // A fixed number of passes lets work posted during one pass run in a later one, and the
        // loop still ends if something keeps posting.
        for (int i = 0; i < 8; ++i)
            (void)context->pumpApplication();
    }
    // With the default encoders the tile format indices are bmp 0, jpg 1 and png 2, which the
    // tests below rely on. Initialising the panel can already write to the user store, before
    // anything is shown.
    Holder<OrthoExportPanel> panel(const ImageEncoderEntry& format, std::int32_t kind,
                                   std::vector<ImageEncoderEntry> encoders = {kBmp, kJpeg, kPng})
    {
        Holder<OrthoExportPanel> made(new OrthoExportPanel(services));
        EXPECT_EQ(S_OK, initOrthoExportPanel(*made.get(), format, kind, listOf(std::move(encoders))));
        return made;
    }
    // Calls the handler directly without asking whether the command is enabled. An id that was not
    // registered gives E_INVALIDARG.
    HRESULT run(std::uint32_t id)
    {
        const Command* command = registry.find(id);
        return command ? command->handler() : E_INVALIDARG;
    }
    // An empty name gives the folder with a trailing separator, the form used when only a
    // directory is passed.
    std::u16string path(const char* name) const { return utf8ToUtf16((folder / name).string()); }

    NoServices shellServices;
    HeadlessUiServices ui;
    ApplicationContext* context = nullptr;
    AppServices services;
    std::unique_ptr<ScriptedDialogs> dialogs;
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    CommandRegistry registry;
    std::filesystem::path folder;
};

constexpr char16_t kWorld[] = u"exportOrthoWorldFile";
constexpr char16_t kAxes[] = u"exportOrthoWorldCoordSystemAxesType";
constexpr char16_t kInfo[] = u"exportOrthoInfoFile";
constexpr char16_t kCompression[] = u"exportOrthoCompression";
constexpr char16_t kPixel[] = u"exportOrthoPixelType";
constexpr char16_t kAppend[] = u"exportOrthoAppendNameToFileName";
constexpr char16_t kBigTiff[] = u"exportOrthoAsBigTiff";
constexpr char16_t kTileFormat[] = u"exportOrthoPyramidImageFileFormat";
constexpr char16_t kQuality[] = u"exportOrthoPyramidImageQuality";
constexpr char16_t kTileSize[] = u"exportOrthoPyramidTileSize";

// Compares whole key lists, so a row too many, one missing or a changed order all fail. The pixel
// type comes with surface models, compression and BigTIFF with tiff, the tile rows with kml and
// kmz, and the axes row only while the world file is on.
TEST_F(OrthoExportPanelTest, TheRowsFollowTheFormatTheKindAndTheWorldFile)
{
    using Keys = std::vector<std::u16string>;
    const struct Case {
        const char* what;
        ImageEncoderEntry format;
        std::int32_t kind;
        bool worldFile;
        Keys keys;
    } cases[] = {
        {"tiff orthophoto",
         kTiff,
         kOrthoExportOrthophoto,
         true,
         {kWorld, kAxes, kInfo, kCompression, kAppend, kBigTiff}},
        {"tiff surface model",
         kTiff,
         kOrthoExportSurfaceModel,
         true,
         {kWorld, kAxes, kInfo, kCompression, kPixel, kAppend, kBigTiff}},
        {"tiff without world file",
         kTiff,
         kOrthoExportOrthophoto,
         false,
         {kWorld, kInfo, kCompression, kAppend, kBigTiff}},
        {"png orthophoto", kPng, kOrthoExportOrthophoto, true, {kWorld, kAxes, kInfo, kAppend}},
        {"jpeg surface model", kJpeg, kOrthoExportSurfaceModel, true, {kWorld, kAxes, kInfo, kPixel, kAppend}},
        {"kml orthophoto", kKml, kOrthoExportOrthophoto, true, {kWorld, kAxes, kInfo, kTileFormat, kTileSize, kAppend}},
        {"kmz surface model",
         kKmz,
         kOrthoExportSurfaceModel,
         true,
         {kWorld, kAxes, kInfo, kPixel, kTileFormat, kTileSize, kAppend}},
    };
    for (const Case& c : cases) {
        // Writes the opposite of what the case needs: an orthophoto starts with true and must end
        // with false, a surface model the other way round. A panel that left the value alone would
        // fail.
        SCOPED_TRACE(c.what);
        // "exportDSM" is stale from the other command; the rows rewrite it.
        ASSERT_EQ(S_OK, store()->SetBool(kOrthoExportDsmKey, c.kind == kOrthoExportOrthophoto ? 1 : 0));
        // The world file is removed rather than set to true, so these cases also check that a
        // missing value counts as on. The store is shared by all cases, hence the reset in each
        // one.
        if (c.worldFile)
            ASSERT_EQ(S_OK, store()->Remove(kWorld));
        else
            ASSERT_EQ(S_OK, store()->SetBool(kWorld, 0));
        Holder<OrthoExportPanel> source = panel(c.format, c.kind);
        ShownPanel shown(services, source.get());
        EXPECT_EQ(shown.keys(), c.keys);
        EXPECT_EQ(store()->GetBool(kOrthoExportDsmKey, false), c.kind == kOrthoExportSurfaceModel);
    }
    // The defaults as the job reads them.
    ASSERT_EQ(S_OK, store()->Remove(kWorld));
    // A pyramid export of a surface model has the axes, pixel type and tile size rows together, so
    // one panel is enough for the three defaults.
    Holder<OrthoExportPanel> source = panel(kKml, kOrthoExportSurfaceModel);
    ShownPanel shown(services, source.get());
    EXPECT_EQ(shown.shown(kAxes), u"Projected");
    EXPECT_EQ(shown.shown(kPixel), u"Altitude");
    EXPECT_EQ(shown.shown(kTileSize), u"1024x1024");
}

// Default-constructed services carry no user store. Initialising still succeeds and the row table
// is the same shared object, compared by address; only what needs values fails. The sink is handed
// out too, but reporting a change to it gives E_FAIL.
TEST_F(OrthoExportPanelTest, WithoutTheUserStoreThePanelHasNoValuesButStillItsRows)
{
    Holder<OrthoExportPanel> source(new OrthoExportPanel(AppServices{}));
    EXPECT_EQ(S_OK, initOrthoExportPanel(*source.get(), kTiff, kOrthoExportSurfaceModel, listOf({kPng})));
    Holder<IPropertySet> values;
    EXPECT_EQ(source->getPanelSettings(values.put()), E_FAIL);
    EXPECT_EQ(source->getPanelSettings(nullptr), E_POINTER);
    EXPECT_EQ(source->getPanelRowTable(), &orthoExportTiffRows());
    Holder<IPanelListener> sink;
    EXPECT_EQ(source->getPanelSink(sink.put()), S_OK);
    EXPECT_EQ(sink->onRowChanged(kTileFormat, 0), E_FAIL);
}

// The choice is made while the panel is initialised and goes straight to the store. With {png,
// bmp, png, jpg} both 0 and 2 match and the later one, 2, is stored.
TEST_F(OrthoExportPanelTest, PngBecomesTheTileFormatOnlyWhileNoneWasChosen)
{
    const struct Case {
        const char* what;
        std::vector<ImageEncoderEntry> encoders;
        bool stored;
        std::int32_t before;
        std::int32_t after;
    } cases[] = {
        {"png fourth", {kBmp, kJpeg, kTiff, kPng}, false, 0, 3},
        {"the last exact png wins", {kPng, kBmp, kPng, kJpeg}, false, 0, 2},
        {"capitals do not count", {kBmp, encoder(GUID_ContainerFormatPng, u"PNG")}, false, 0, -1},
        {"a choice is kept", {kBmp, kJpeg, kTiff, kPng}, true, 0, 0},
        {"only -1 is unchosen", {kBmp, kPng}, true, -2, -2},
        {"-1 stored counts as unchosen", {kBmp, kPng}, true, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.stored)
            ASSERT_EQ(S_OK, store()->SetInt32(kTileFormat, c.before));
        else
            ASSERT_EQ(S_OK, store()->Remove(kTileFormat));
        (void)panel(kKml, kOrthoExportOrthophoto, c.encoders);
        // Reading with -1 as the default makes a missing value and a stored -1 look the same, so
        // the capitals case shows only that no format was picked.
        EXPECT_EQ(store()->GetInt32(kTileFormat, -1), c.after);
    }
}

TEST_F(OrthoExportPanelTest, TheTileFormatListsTheExtensionsAndNamesAStaleIndexUndefined)
{
    ASSERT_EQ(S_OK, store()->SetInt32(kTileFormat, 1));
    Holder<OrthoExportPanel> source = panel(kKmz, kOrthoExportOrthophoto);
    ShownPanel shown(services, source.get());
    EXPECT_EQ(shown.shown(kTileFormat), u"jpg");
    auto* row = dynamic_cast<ChoiceRow*>(shown.row(kTileFormat));
    ASSERT_NE(row, nullptr);
    // The options are read while the list is open, and the captions are checked together with the
    // values because the value is what gets stored.
    ASSERT_EQ(S_OK, row->openList());
    std::vector<std::pair<std::u16string, std::int32_t>> listed;
    for (const ChoiceOption& option : row->options())
        listed.emplace_back(option.caption, option.value);
    row->closeList();
    const std::vector<std::pair<std::u16string, std::int32_t>> want = {{u"bmp", 0}, {u"jpg", 1}, {u"png", 2}};
    EXPECT_EQ(listed, want);

    // With three encoders the valid indices are 0 to 2, so 3 is the first one past the end. It is
    // not -1, so initialising does not replace it with png and the row has to name it somehow.
    ASSERT_EQ(S_OK, store()->SetInt32(kTileFormat, 3));
    Holder<OrthoExportPanel> stale = panel(kKmz, kOrthoExportOrthophoto);
    ShownPanel again(services, stale.get());
    EXPECT_EQ(again.shown(kTileFormat), u"undefined");
}

TEST_F(OrthoExportPanelTest, AJpegTileFormatShowsTheQualityRowOnceTheAnnouncementRan)
{
    ASSERT_EQ(S_OK, store()->Remove(kTileFormat));
    Holder<OrthoExportPanel> source = panel(kKml, kOrthoExportOrthophoto);
    ShownPanel shown(services, source.get());
    // Nothing was stored, so initialising picked png at index 2. The test has to start from a
    // format other than jpg for the quality row to be hidden.
    ASSERT_EQ(store()->GetInt32(kTileFormat, -1), 2);
    const std::vector<std::u16string> without = {kWorld, kAxes, kInfo, kTileFormat, kTileSize, kAppend};
    const std::vector<std::u16string> with = {kWorld, kAxes, kInfo, kTileFormat, kQuality, kTileSize, kAppend};
    EXPECT_EQ(shown.keys(), without);

    ASSERT_NE(shown.row(kTileFormat), nullptr);
    // Committing the caption stores its index: jpg becomes 1.
    EXPECT_EQ(shown.row(kTileFormat)->commitText(u"jpg").kind, RowCommit::Changed);
    EXPECT_EQ(store()->GetInt32(kTileFormat, -1), 1);
    // Written at once, announced later: the rows stay as they were within
    // the change.
    EXPECT_EQ(store()->GetUInt32(kOrthoPyramidIsJpegKey, 7), 1u);
    EXPECT_EQ(shown.keys(), without);
    pump();
    EXPECT_EQ(shown.keys(), with);
    EXPECT_EQ(shown.shown(kQuality), u"80");

    // The way back: the flag drops to 0 at once, and the quality row again stays until the pump.
    EXPECT_EQ(shown.row(kTileFormat)->commitText(u"bmp").kind, RowCommit::Changed);
    EXPECT_EQ(store()->GetUInt32(kOrthoPyramidIsJpegKey, 7), 0u);
    pump();
    EXPECT_EQ(shown.keys(), without);
}

// A failure that was told comes back as S_FALSE, so the caller does not report it a second time.
// S_OK, S_FALSE and E_ABORT pass through unchanged and without a message.
TEST_F(OrthoExportPanelTest, FailuresAfterOkAreToldWithTheExportsCaptionUnlessSilent)
{
    const struct Case {
        HRESULT result;
        HRESULT answer;
        const char16_t* caption;
        const char16_t* text;
    } cases[] = {
        {kOrthoNotSelected, S_FALSE, u"Export Ortho Projection", u"Ortho projection not selected."},
        {kOrthoNotKmlReady, S_FALSE, u"KML/KMZ Export Failed", nullptr},
        // A tile format outside the encoder list, and the like.
        {E_INVALIDARG, S_FALSE, u"Export Ortho Projection", u"The parameter is incorrect."},
        {E_OUTOFMEMORY, S_FALSE, u"Export Ortho Projection",
         u"Not enough memory resources are available to complete "
         u"this operation."},
        {S_OK, S_OK, nullptr, nullptr},
        {S_FALSE, S_FALSE, nullptr, nullptr},
        {E_ABORT, E_ABORT, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.result));
        // The messages pile up over the cases, so each case compares with the count before its own
        // call.
        const std::size_t before = ui.messages().size();
        EXPECT_EQ(tellOrthoExportResult(services, c.result), c.answer);
        const std::vector<HeadlessUiServices::Message> messages = ui.messages();
        if (!c.caption) {
            EXPECT_EQ(messages.size(), before);
            continue;
        }
        ASSERT_EQ(messages.size(), before + 1);
        EXPECT_EQ(messages.back().title, c.caption);
        // A null text marks the case whose message is checked only for a phrase it must contain.
        if (c.text)
            EXPECT_EQ(messages.back().text, c.text);
        else
            EXPECT_NE(messages.back().text.find(u"GPS (WGS 84)"), std::u16string::npos);
    }
}

TEST_F(OrthoExportPanelTest, TheCommandsShowTheDialogAfterTheSaveDialogAndStopWithoutAProjection)
{
    const struct Case {
        std::uint32_t id;
        const char16_t* title;
        const char* file;
        bool surfaceModel;
    } cases[] = {
        {kCommandExportOrthophoto, u"Save Ortho Photo", "o.tif", false},
        {kCommandExportDem, u"Save Digital Surface Model", "d.tif", true},
    };
    // The rows outlive the loop: the script stays set for the runs after it.
    std::vector<std::u16string> rows;
    // Copies the keys while the panel exists; it is gone once the command returns.
    dialogs->script = [&rows](ShownPanel& panel) { rows = panel.keys(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        host->files.requests.clear();
        dialogs->requests.clear();
        host->files.paths = {path(c.file)};
        rows.clear();
        const std::size_t before = ui.messages().size();
        // The missing selection has already been told to the user, so the command answers S_FALSE
        // rather than an error.
        EXPECT_EQ(run(c.id), S_FALSE);
        ASSERT_EQ(host->files.requests.size(), 1u);
        const FileDialogRequest& request = host->files.requests.front();
        EXPECT_EQ(request.kind, FileDialogKind::Save);
        EXPECT_EQ(request.title, c.title);
        EXPECT_EQ(request.initialName, u"orthoProjection");
        EXPECT_EQ(request.defaultExtension, u"tif");
        const std::u16string pyramids =
            u";;Google Keyhole Markup Language (KML) (*.kml);;Zipped Google Keyhole Markup Language (KMZ) (*.kmz)";
        // Guards the subtraction in the next check: with a shorter filter the unsigned difference
        // would wrap and substr would throw. Only the end of the filter is compared, so the
        // formats listed before the pyramids stay open.
        ASSERT_GT(request.filter.size(), pyramids.size());
        EXPECT_EQ(request.filter.substr(request.filter.size() - pyramids.size()), pyramids);
        // The settings dialog of the chosen TIFF format.
        ASSERT_EQ(dialogs->requests.size(), 1u);
        EXPECT_EQ(dialogs->requests[0].title, u"Export ortho projection");
        EXPECT_EQ(dialogs->requests[0].heading, u"Export ortho projection.");
        EXPECT_EQ(dialogs->requests[0].description, u"Export ortho projection settings");
        EXPECT_EQ(dialogs->requests[0].flags, kPanelDialogPanelFlags);
        ASSERT_GE(rows.size(), 4u);
        // The world file is on by default, so world file, axes and info file take places 0 to 2
        // and compression is at 3. The size check above keeps the index in range.
        EXPECT_EQ(rows[3], kCompression);
        EXPECT_EQ(std::find(rows.begin(), rows.end(), kPixel) != rows.end(), c.surfaceModel);
        // Nothing is selected: the user is told after OK, nothing is written.
        ASSERT_EQ(ui.messages().size(), before + 1);
        EXPECT_EQ(ui.messages().back().title, u"Export Ortho Projection");
        EXPECT_EQ(ui.messages().back().text, u"Ortho projection not selected.");
        EXPECT_FALSE(std::filesystem::exists(folder / c.file));
    }
    // A cancelled settings dialog, then a cancelled save dialog, tell
    // nothing.
    const std::size_t before = ui.messages().size();
    // The save dialog still has the path of the last case, so this run gets as far as the settings
    // dialog. The last case left one recorded request, which makes two.
    dialogs->answer = S_FALSE;
    EXPECT_EQ(run(kCommandExportOrthophoto), S_FALSE);
    EXPECT_EQ(dialogs->requests.size(), 2u);
    // No path plays a cancelled save dialog. The count staying at two shows that the settings
    // dialog was not reached.
    host->files.paths.clear();
    EXPECT_EQ(run(kCommandExportOrthophoto), S_FALSE);
    EXPECT_EQ(dialogs->requests.size(), 2u);
    EXPECT_EQ(ui.messages().size(), before);
}

// Both early stops are told to the user and answer S_FALSE. The messages are counted from zero
// here, since each test has its own fixture.
TEST_F(OrthoExportPanelTest, PyramidsOfAnUnreferencedSceneAndAMissingFormatListStopBeforeTheDialog)
{
    host->files.paths = {path("k.kml")};
    EXPECT_EQ(run(kCommandExportOrthophoto), S_FALSE);
    EXPECT_TRUE(dialogs->requests.empty());
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_EQ(ui.messages()[0].title, u"KML/KMZ Export Failed");
    EXPECT_NE(ui.messages()[0].text.find(u"not geo-referenced"), std::u16string::npos);

    // The tile formats cannot be listed: told, and no dialog.
    OrthoExportDialogPorts ports;
    ports.dialogs = dialogs.get();
    // Fails without appending anything. The failure reaches the user as the system text for
    // E_FAIL, under the general export caption.
    ports.listEncoders = [](GrowableArray<ImageEncoderEntry>&) { return E_FAIL; };
    const std::u16string where = path("");
    EXPECT_EQ(runOrthoExportDialog(services, ports, where.c_str(), u"o", kTiff, kOrthoExportOrthophoto), S_FALSE);
    EXPECT_TRUE(dialogs->requests.empty());
    ASSERT_EQ(ui.messages().size(), 2u);
    EXPECT_EQ(ui.messages()[1].title, u"Export Ortho Projection");
    EXPECT_EQ(ui.messages()[1].text, u"Unspecified error.");

    // Without a way to show the dialog the command fails for TIFF.
    host->dialogs = nullptr;
    host->files.paths = {path("o.tif")};
    EXPECT_EQ(run(kCommandExportOrthophoto), E_UNEXPECTED);
}

TEST_F(OrthoExportPanelTest, TheCommandsAreEnabledByAnOrthoViewOrASelectedDocument)
{
    // The flag for a shown ortho view is enough by itself; nothing is selected yet. The later
    // checks pass false so that only the selection decides.
    EXPECT_TRUE(orthoExportTargetShown(services, true));
    EXPECT_FALSE(orthoExportTargetShown(services, false));
    Holder<ISelectionHolder> holder;
    ASSERT_EQ(S_OK, context->GetSelectionHolder(holder.put()));
    Holder<IDocumentSet> documents;
    ASSERT_EQ(S_OK, createDocumentSet(documents.put()));
    ASSERT_EQ(S_OK, holder->Set(documents.get()));
    // An empty document set does not count as a selected document.
    EXPECT_FALSE(orthoExportTargetShown(services, false));
    // The set is changed after it was handed to the holder and is not set again, so the answer has
    // to come from the set's current content.
    ASSERT_EQ(S_OK, documents->add(makeGuid("6F1C2B7A-0D3E-4A59-8B21-9C4D5E6F7A80")));
    EXPECT_TRUE(orthoExportTargetShown(services, false));
    // The window's selection holds the set as its member.
    Holder<IObjectSelection> held;
    IUnknown* members[] = {documents.get()};
    ASSERT_EQ(S_OK, createObjectSelection(held.put(), 1, members));
    ASSERT_EQ(S_OK, holder->Set(held.get()));
    EXPECT_TRUE(orthoExportTargetShown(services, false));
    // The document set still has its document, but the camera set has replaced it as the
    // selection, so it no longer enables the export.
    Holder<ICameraSet> cameras;
    ASSERT_EQ(S_OK, createCameraSet(cameras.put()));
    ASSERT_EQ(S_OK, holder->Set(cameras.get()));
    EXPECT_FALSE(orthoExportTargetShown(services, false));
}

} // namespace
} // namespace vm
