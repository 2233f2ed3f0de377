// The Mesh export's settings page over a real context and a temporary
// registry, shown in a real settings panel without a window: the rows each
// kind of format and model gets, the per-format store and its copies into
// the per-user store, the version list, the info-file warning, the camera
// keys and the image choices reached through the hooks.
#include "applications/ui/panels/model_export_panel.h"

#include "applications/app/context/application_context.h"
#include "applications/app/settings/tests/panel_test_support.h"
#include "applications/core/base/string_object.h"
#include "applications/ui/panels/exporter_settings_page.h"
#include "applications/ui/settings/property_row.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing::narrowForTest;

// Shows a model export page in a settings panel with no real window and checks the rows, the
// page's store and the per-user store after each edit. The fixture's open() builds a page from
// facts and hooks, hands its row table, store and the page itself to a new panel, and then points
// the event forwarder at that panel. An edit commits text on a row and pumps the application
// before the test reads anything back. Fake image choices write to a log kept by the fixture, so a
// test can see which keys reached them and in what order. The tests outside the fixture work on a
// text function and on the static row tables alone.
class NullWindow final : public PanelWindow {
public:
    void show() override {}
    void hide() override {}
    void place(const PaintRect&) override {}
};

// Hands every application event to the panel, as the dialog does.
class PanelEventForwarder final : public ComObject<PanelEventForwarder, IAppEventListener> {
public:
    // Between closeGrid() and the end of the next open() there is no panel, and an event is then
    // answered with S_OK. The redraw request is dropped because nothing is painted here.
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        bool redraw = false;
        return panel ? panel->onAppEvent(code, data, &redraw) : S_OK;
    }
    // Holds no reference. open() sets it once the grid is created and closeGrid() clears it before
    // the grid goes.
    IStackPanel* panel = nullptr;
};

// Answers for its two keys, records what reaches it.
class FakeImageChoice final : public ModelExportImageChoice {
public:
    // Both choices of a page write to the same log, so an entry starts with the image key of the
    // choice that wrote it.
    struct Log {
        std::vector<std::u16string> filled;
        std::vector<std::u16string> changed;
    };
    explicit FakeImageChoice(Log& log, HRESULT extensionResult) : log_(log), extensionResult_(extensionResult) {}

    // The two keys arrive here, not in the constructor. Until this has run both are empty, and a
    // query for a real key gets S_FALSE.
    HRESULT fill(IPropertySet* store, const char16_t* imageKey, const char16_t* pixelKey) override
    {
        store_ = store;
        imageKey_ = imageKey;
        pixelKey_ = pixelKey;
        log_.filled.push_back(imageKey_ + u"/" + pixelKey_);
        return S_OK;
    }
    void onKeyChanged(const char16_t* key) override { log_.changed.push_back(imageKey_ + u":" + key); }
    HRESULT answerRowQuery(RowQuery& query) override
    {
        // The keys are compared by their text, not by pointer. S_FALSE means the key is not one of
        // this choice's two.
        if (!query.key || (query.key != imageKey_ && query.key != pixelKey_))
            return S_FALSE;
        // A query for the value text gets the image key plus " choice", a text that no real format
        // row would show. Other kinds of query for its keys succeed with the result untouched.
        if (query.kind == kRowQueryValueText) {
            StringHolder text;
            VM_RETURN_IF_FAILED(setString(text, (imageKey_ + u" choice").c_str()));
            return text.copyTo(static_cast<IString**>(query.result));
        }
        return S_OK;
    }
    // The two choices give different extensions, so the answer tells which of them the page asked.
    // The text is written even when the configured result is a failure.
    HRESULT chosenExtension(std::u16string& out) override
    {
        out = imageKey_ == kTextureImageFormatKey ? u"jpg" : u"tif";
        return extensionResult_;
    }

private:
    Log& log_;
    HRESULT extensionResult_;
    IPropertySet* store_ = nullptr;
    std::u16string imageKey_;
    std::u16string pixelKey_;
};

// The lambda runs at compile time and sets fields by name, so the fields it leaves out keep their
// defaults. The row and the table below have static storage because the hook hands out the table's
// address.
constexpr SettingsRow kUndistortedRows[] = {[] {
    SettingsRow row;
    row.label = u"Image naming";
    row.key = u"calexUndistortNaming";
    row.rowId = 900;
    row.type = kRowUnsignedInteger;
    row.defaultValue = u"1";
    return row;
}()};
// The 1 is the row count and must match the array's length.
constexpr SettingsRowTable kUndistorted{{}, 1, kUndistortedRows};

// The arguments stand in the order of the struct's fields, and five bare bools are easily swapped.
// For example (true, false, false, false, true) is a format with a file type and a number format
// and nothing else.
ModelFormatCapabilities capabilities(bool fileType, bool texturing, bool normals, bool cameras, bool numbers)
{
    return {fileType, texturing, normals, cameras, numbers};
}

class ModelExportPanelTest : public testing::PanelContextTest {
protected:
    void SetUp() override
    {
        PanelContextTest::SetUp();
        // A fatal failure in the base class only returns from its own SetUp, so it has to be
        // checked here before the context is used.
        if (HasFatalFailure())
            return;
        // Registered once for the whole test, while the panel it points at changes with each
        // open().
        forwarder = Holder<PanelEventForwarder>(new PanelEventForwarder);
        ASSERT_EQ(S_OK, context->addAppEventListener(forwarder.get()));
    }
    void TearDown() override
    {
        // The grid goes before the page whose rows and store it shows, and both go before the base
        // class takes down the context they work over.
        closeGrid();
        page.reset();
        if (context)
            (void)context->removeAppEventListener(forwarder.get());
        PanelContextTest::TearDown();
    }
    void closeGrid()
    {
        // Cleared first, so that events raised while the grid closes do not reach it. With no grid
        // open, as on the first open(), nothing else happens.
        forwarder->panel = nullptr;
        if (grid)
            (void)grid->close();
        grid.reset();
    }
    static ModelExportPanelFacts facts(const char16_t* extension, ModelFormatCapabilities can)
    {
        ModelExportPanelFacts out;
        out.folder = u"/out/";
        out.extension = extension;
        out.capabilities = can;
        // The order matters: the version tests expect the last entry as the default and the index
        // as the saved value. The first text contains the separator itself, so a row has to match
        // it as a whole.
        out.versions = {{u"v1", u"One | first"}, {u"v2", u"Two"}};
        return out;
    }
    ModelExportPanelHooks hooks(HRESULT extensionResult = S_OK)
    {
        ModelExportPanelHooks out;
        // The factory captures the fixture for its log, so the hooks must not outlive the test.
        // Each call makes a new choice.
        out.makeImageChoice = [this, extensionResult] {
            return std::unique_ptr<ModelExportImageChoice>(new FakeImageChoice(imageLog, extensionResult));
        };
        // The store is ignored; the same one-row table is returned whatever the settings are.
        out.undistortedImageRows = [](IPropertySet*) { return &kUndistorted; };
        return out;
    }
    // Fills the page and shows it in a settings panel.
    void open(const ModelExportPanelFacts& with, const ModelExportPanelHooks& using_ = {})
    {
        // The old grid and page go first, so a test can call open() again and see what a newly
        // built page reads from the per-user store.
        closeGrid();
        page.reset();
        // A failing ASSERT leaves open() but not the test that called it, which then goes on
        // without a page or grid.
        ASSERT_EQ(S_OK, createModelExportPanel(appServices, with, using_, page.put()));
        ASSERT_EQ(S_OK, createSettingsPanelItem(grid.put(), appServices, u"Export Model", kPanelNoNameId, 0,
                                                page->getPanelRowTable(), page->store(), page.get(), GUID{}));
        ASSERT_EQ(S_OK, grid->create(&window, PaintRect{0, 0, 400, 900}, 1, 0));
        // Set last, so events reach the grid only after it has been created.
        forwarder->panel = grid.get();
    }
    std::vector<std::u16string> labels()
    {
        // Collected anew at each call, because an edit can add or remove rows.
        std::vector<std::u16string> out;
        for (PropertyRow* row : propertyGridPanelOf(grid.get())->grid().allRows())
            out.push_back(row->name());
        return out;
    }
    bool shows(const char16_t* label)
    {
        const std::vector<std::u16string> all = labels();
        return std::find(all.begin(), all.end(), label) != all.end();
    }
    // Gives the first row with exactly this label, or null. Look the row up again after an edit
    // instead of keeping the pointer, as the edit may have removed it.
    PropertyRow* row(const char16_t* label)
    {
        for (PropertyRow* candidate : propertyGridPanelOf(grid.get())->grid().allRows())
            if (candidate->name() == label)
                return candidate;
        return nullptr;
    }
    std::u16string shown(const char16_t* label)
    {
        PropertyRow* found = row(label);
        // An ASSERT cannot be used in a function that returns a value. The placeholder text makes
        // the caller's comparison fail too, where a null row would crash.
        EXPECT_NE(nullptr, found) << narrowForTest(label);
        return found ? found->formatValue() : u"<absent>";
    }
    void edit(const char16_t* label, const char16_t* text)
    {
        PropertyRow* found = row(label);
        ASSERT_NE(nullptr, found) << narrowForTest(label);
        // The commit must report a change, so editing a row to the value it already has fails the
        // test. The pump that follows lets queued work run before the caller looks at rows and
        // stores.
        ASSERT_EQ(RowCommit::Changed, found->commitText(text).kind) << narrowForTest(label);
        (void)context->pumpApplication();
    }

    // Declared ahead of the page and the grid, so it is destroyed after them; the grid is given
    // its address on creation.
    NullWindow window;
    Holder<PanelEventForwarder> forwarder;
    Holder<ModelExportPanel> page;
    Holder<IStackPanel> grid;
    FakeImageChoice::Log imageLog;
};

TEST_F(ModelExportPanelTest, TheRowsFollowWhatTheFormatCanStoreAndTheModel)
{
    struct Case {
        const char* what;
        ModelFormatCapabilities can;
        bool textured;
        bool ownSystem;
        std::vector<const char16_t*> present;
        std::vector<const char16_t*> absent;
    };
    // The first two cases differ only in the model being textured and the last two only in its own
    // coordinate system, so a changed row can be put down to that one fact. The ply case is
    // textured as well, yet gets no texturing rows because its format cannot store them.
    const Case cases[] = {
        {"obj, untextured model",
         capabilities(false, true, true, false, true),
         false,
         false,
         {u"Export vertex normals", u"Number format", u"Export vertex colors", u"Export cameras as a model part"},
         {u"File type", u"Texturing settings", u"Export textures", u"Export cameras"}},
        {"obj, textured model",
         capabilities(false, true, true, false, true),
         true,
         false,
         {u"Texturing settings", u"Export textures", u"Texture file format", u"Tile type"},
         {u"Texture maximal side", u"Use pow2 texture size", u"File type"}},
        {"ply",
         capabilities(true, false, false, false, true),
         true,
         false,
         {u"File type", u"Number format"},
         {u"Export vertex normals", u"Texturing settings", u"Export cameras"}},
        {"fbx, textured",
         capabilities(false, true, true, true, false),
         true,
         false,
         {u"Texturing settings", u"Export vertex normals", u"Export cameras"},
         {u"File type", u"Number format"}},
        {"fbx, model with its own system",
         capabilities(false, true, true, true, false),
         true,
         true,
         {u"Model coordinate system", u"Export cameras"},
         {u"Texturing settings", u"Export vertex normals", u"Coordinate system"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The extension is obj in each case, the ply and fbx ones included: the rows follow the
        // capabilities, not the extension.
        ModelExportPanelFacts with = facts(u"obj", c.can);
        with.modelTextured = c.textured;
        with.modelCoordinateSystem = c.ownSystem;
        with.modelCoordinateSystemName = u"Site grid";
        open(with);
        for (const char16_t* label : c.present)
            EXPECT_TRUE(shows(label)) << narrowForTest(label);
        for (const char16_t* label : c.absent)
            EXPECT_FALSE(shows(label)) << narrowForTest(label);
        // The page reports narrowed capabilities. A model with its own coordinate system loses
        // texturing and normals even where the format has them, as in the last case: true && !true
        // is false. Cameras are not narrowed there, so their row stays.
        EXPECT_EQ(page->capabilities().texturing, c.can.texturing && !c.ownSystem);
        EXPECT_EQ(page->capabilities().normals, c.can.normals && !c.ownSystem);
        if (c.ownSystem)
            EXPECT_EQ(u"Site grid", shown(u"Model coordinate system"));
    }
}

TEST_F(ModelExportPanelTest, OnlyAGeoreferencedComponentOffersTheCoordinateSystemChoice)
{
    ModelExportPanelFacts with = facts(u"obj", capabilities(false, true, true, false, true));
    open(with);
    // ASSERT, because the next line reads through the row.
    ASSERT_NE(nullptr, row(u"Coordinate system"));
    EXPECT_EQ(RowEditor::Text, row(u"Coordinate system")->editor());
    EXPECT_EQ(u"Grid plane", shown(u"Coordinate system"));

    // The same facts with one flag turned on, so this flag alone turns the fixed text into a
    // choice.
    with.georeferenced = true;
    open(with);
    ASSERT_NE(nullptr, row(u"Coordinate system"));
    EXPECT_EQ(RowEditor::Choice, row(u"Coordinate system")->editor());
    edit(u"Coordinate system", u"Shifted project output");
    EXPECT_EQ(2u, page->store()->GetUInt32(u"MvsExportcoordinatesystemtype", 0));
}

TEST_F(ModelExportPanelTest, EachFormatReadsAndKeepsItsOwnSettings)
{
    // A per-user key is the extension followed by the page's key, here "ply" and
    // "MvsExportFileType". Both entries must be there before open(), since the page reads them
    // when it is built.
    ASSERT_EQ(S_OK, user()->SetUInt32(u"plyMvsExportFileType", 1));
    ASSERT_EQ(S_OK, user()->SetUInt32(u"objMvsMeshExportNumberFormat", 3));
    open(facts(u"ply", capabilities(true, false, false, false, true)));
    EXPECT_EQ(u"ASCII", shown(u"File type"));
    // There is no ply entry for this key, so the row shows its default without the store gaining a
    // value. Taking the obj entry of 3 by mistake would show "Double 10", as the next page does.
    EXPECT_EQ(u"16 Scientific", shown(u"Number format"));
    // The prefix is removed; other formats' entries are not taken.
    EXPECT_EQ(1u, page->store()->GetUInt32(u"MvsExportFileType", 0));
    EXPECT_FALSE(page->store()->Contains(u"MvsMeshExportNumberFormat"));

    open(facts(u"obj", capabilities(false, true, true, false, true)));
    EXPECT_EQ(u"Double 10", shown(u"Number format"));
    edit(u"Export vertex normals", u"true");
    edit(u"Number format", u"Double 6");
    EXPECT_TRUE(user()->GetBool(u"objMvsMeshExportNormals", false));
    // The saved value is the choice's number, 2 for "Double 6", not its text.
    EXPECT_EQ(2u, user()->GetUInt32(u"objMvsMeshExportNumberFormat", 0));
    EXPECT_FALSE(user()->Contains(u"plyMvsMeshExportNormals"));
    EXPECT_FALSE(user()->Contains(u"MvsMeshExportNormals"));
    // The written keys stay in the page's store.
    EXPECT_FALSE(user()->Contains(u"objMvsMeshExportNormalsAllowed"));
    EXPECT_EQ(1u, user()->GetUInt32(u"plyMvsExportFileType", 0));

    // The next page of the same format shows what was chosen.
    open(facts(u"obj", capabilities(false, true, true, false, true)));
    // This is a new page, so these values can only have come from the per-user store.
    EXPECT_EQ(u"True", shown(u"Export vertex normals"));
    EXPECT_EQ(u"Double 6", shown(u"Number format"));
}

TEST_F(ModelExportPanelTest, TheVersionDefaultsToTheLastAndAStaleOneShowsUndefined)
{
    open(facts(u"obj", capabilities(false, true, true, false, true)));
    EXPECT_EQ(u"Two", shown(u"Format version"));
    ASSERT_NE(nullptr, page->chosenVersionId());
    // Wrapped in a string so that the texts are compared and not the addresses.
    EXPECT_EQ(std::u16string(u"v2"), page->chosenVersionId());
    edit(u"Format version", u"One | first");
    EXPECT_EQ(std::u16string(u"v1"), page->chosenVersionId());
    // The index is saved, not the id. The fallback of -1 tells a missing entry from index 0.
    EXPECT_EQ(0, user()->GetInt32(u"objModelExportFormatVersion", -1));

    // With two versions the valid indexes are 0 and 1, so 7 points past the list. The id is then
    // null, which callers have to expect.
    ASSERT_EQ(S_OK, user()->SetInt32(u"objModelExportFormatVersion", 7));
    open(facts(u"obj", capabilities(false, true, true, false, true)));
    EXPECT_EQ(u"undefined", shown(u"Format version"));
    EXPECT_EQ(nullptr, page->chosenVersionId());
}

TEST_F(ModelExportPanelTest, TurningTheInfoFileOffWarnsOncePerChangeAndTurningItOnNever)
{
    open(facts(u"obj", capabilities(false, true, true, false, true)));
    EXPECT_EQ(u"True", shown(u"Export an info file"));
    edit(u"Export an info file", u"false");
    // The count is asserted because the first message is read next.
    ASSERT_EQ(1u, ui.messages().size());
    EXPECT_EQ(kModelExportDialogTitle, ui.messages()[0].title);
    EXPECT_EQ(kInfoFileOffWarning, ui.messages()[0].text);
    edit(u"Export an info file", u"true");
    EXPECT_EQ(1u, ui.messages().size());
    edit(u"Export an info file", u"false");
    EXPECT_EQ(2u, ui.messages().size());
    // The fallback is true, so a missing entry would fail the check.
    EXPECT_FALSE(user()->GetBool(u"objMvsMeshExportInfoFile", true));
    // A change of another key warns of nothing, whatever the info file says.
    edit(u"Export vertex colors", u"false");
    EXPECT_EQ(2u, ui.messages().size());
}

TEST_F(ModelExportPanelTest, RowsUnderAChangedSwitchComeAndGo)
{
    ModelExportPanelFacts with = facts(u"fbx", capabilities(false, true, true, true, false));
    with.modelTextured = true;
    // The hooks are needed here because the row under "Undistort images" comes from them.
    open(with, hooks());
    EXPECT_FALSE(shows(u"Random part color"));
    edit(u"Save mesh by parts", u"true");
    EXPECT_TRUE(shows(u"Random part color"));

    // One switch swaps two rows: the tile type goes and the maximal side comes, already showing
    // its default of 8192.
    edit(u"Export to a single texture file", u"true");
    EXPECT_FALSE(shows(u"Tile type"));
    EXPECT_TRUE(shows(u"Texture maximal side"));
    EXPECT_EQ(u"8192", shown(u"Texture maximal side"));

    // The undistorted images' rows come from the hook, under both switches.
    EXPECT_FALSE(shows(u"Undistort images"));
    edit(u"Export cameras", u"true");
    // "Undistort images" starts turned on, so the hook's row appears together with it as soon as
    // cameras are exported.
    EXPECT_TRUE(shows(u"Undistort images"));
    EXPECT_TRUE(shows(u"Image naming"));
    edit(u"Undistort images", u"false");
    EXPECT_FALSE(shows(u"Image naming"));

    edit(u"Export textures", u"false");
    EXPECT_FALSE(shows(u"Texture file format"));
}

TEST_F(ModelExportPanelTest, TheCameraKeysFollowTheSelectionsCameras)
{
    struct Case {
        std::uint32_t disabled;
        std::uint32_t enabled;
        std::uint32_t hasDisabled;
        bool exportDisabled;
    };
    // With no disabled cameras both answers are no. With one disabled and two enabled the page
    // notes the disabled one but does not export it by default. With two disabled and none
    // enabled, disabled cameras are exported.
    const Case cases[] = {{0, 3, 0, false}, {1, 2, 1, false}, {2, 0, 1, true}};
    for (const Case& c : cases) {
        // The trace packs both counts into one number: one disabled and two enabled give 12.
        SCOPED_TRACE(c.disabled * 10 + c.enabled);
        ModelExportPanelFacts with = facts(u"obj", capabilities(false, true, true, false, true));
        with.disabledCameras = c.disabled;
        with.enabledCameras = c.enabled;
        with.lastImageWidth = 4000;
        with.lastImageHeight = 3000;
        open(with);
        IPropertySet* s = page->store();
        // A fallback of 9 is never an expected value, so a key that was not written fails the
        // check.
        EXPECT_EQ(c.hasDisabled, s->GetUInt32(u"calexHasDisabled", 9));
        EXPECT_EQ(c.exportDisabled, s->GetBool(u"calexExportDisabled", false));
        EXPECT_EQ(std::u16string(u"/out/"), s->GetString(u"calexFolder", u""));
        EXPECT_EQ(4000u, s->GetUInt32(u"calexUndistResWidth", 0));
        EXPECT_EQ(3000u, s->GetUInt32(u"calexUndistResHeight", 0));
        EXPECT_EQ(0u, s->GetUInt32(u"calexRequiresEqualResolution", 9));
        // Without cameras to export the record only says whether disabled
        // cameras go along.
        CalibrationExportRecord record = defaultCalibrationExportRecord();
        ASSERT_EQ(S_OK, page->readCameraRecord(record, nullptr));
        EXPECT_EQ(c.exportDisabled ? 1 : 0, record.exportDisabled);
        EXPECT_EQ(0, record.undistort);
    }
}

TEST_F(ModelExportPanelTest, BothImageChoicesAreBoundFilledAndToldOfEveryChange)
{
    ModelExportPanelFacts with = facts(u"obj", capabilities(false, true, true, false, true));
    with.modelTextured = true;
    open(with, hooks());
    // The undistorted images' choice is filled first and the texture choice second; the entries
    // below depend on that order.
    ASSERT_EQ(2u, imageLog.filled.size());
    EXPECT_EQ(u"calexUndistortImageFormat/calexUndistortPixelFormat", imageLog.filled[0]);
    EXPECT_EQ(u"MvsMeshExportTexImgFormat/MvsMeshExportTexPixFormat", imageLog.filled[1]);
    // The texture format row shows the choice's text.
    EXPECT_EQ(u"MvsMeshExportTexImgFormat choice", shown(u"Texture file format"));
    // The edited key belongs to neither choice, yet both must hear of it.
    edit(u"Export texture alpha", u"true");
    EXPECT_NE(
        std::find(imageLog.changed.begin(), imageLog.changed.end(), u"calexUndistortImageFormat:MvsMeshExportTexAlpha"),
        imageLog.changed.end());
    EXPECT_NE(
        std::find(imageLog.changed.begin(), imageLog.changed.end(), u"MvsMeshExportTexImgFormat:MvsMeshExportTexAlpha"),
        imageLog.changed.end());
    std::u16string extension;
    EXPECT_EQ(S_OK, page->chosenTextureExtension(extension));
    // "jpg" comes from the texture choice; "tif" would mean that the page had asked the
    // undistorted images' choice.
    EXPECT_EQ(u"jpg", extension);

    // Without hooks there is no texture choice and no extension.
    open(with);
    // The string still holds "jpg" from the call above, so finding it empty shows that the page
    // clears it when there is no choice.
    EXPECT_EQ(S_FALSE, page->chosenTextureExtension(extension));
    EXPECT_TRUE(extension.empty());
}

TEST(ModelExportPanelTexts, AVersionShowsBothTextsOrTheFirstAlone)
{
    // The separator appears only when there is a second text, so a lone text has no trailing bar.
    EXPECT_EQ(u"FBX 2020 | binary", formatVersionText(u"FBX 2020", u"binary"));
    EXPECT_EQ(u"obj 1", formatVersionText(u"obj 1", u""));
}

// Every labelled row of a table, nested ones too, as key -> the string ids
// of its labels (groups under their own label's id with an empty key);
// a literal label counts as id 0; conditions (whose label is the value
// they compare with) and empty labels not at all.
void collectLabels(const SettingsRowTable& table, std::map<std::u16string, std::set<std::uint32_t>>& out)
{
    for (std::uint32_t i = 0; i < table.count; ++i) {
        const SettingsRow& row = table.rows[i];
        const bool empty = !row.label.isId() && (!row.label.text() || !*row.label.text());
        // A set keeps repeated labels of one key as a single entry. Groups have no key and so
        // gather under the empty one.
        if (row.type != kRowCondition && !empty)
            out[row.key ? row.key : u""].insert(row.label.isId() ? row.label.stringId() : 0);
        // A condition adds no label of its own, but its children are still walked. An integer
        // choice's children are skipped, so they add nothing to the map.
        if (row.children && row.type != kRowIntegerChoice)
            collectLabels(*row.children, out);
    }
}

// The rows the model page shares with the descriptor exports' page show the
// string table's texts under the same ids, so both read (and translate)
// alike.
TEST(ModelExportPanelTexts, SharedRowsTakeTheExporterPagesStringIds)
{
    std::map<std::u16string, std::set<std::uint32_t>> model, exporter;
    collectLabels(modelExportRowTable(), model);
    collectLabels(exporterSettingsRowTable(), exporter);
    for (const char16_t* key : {u"MvsExportMoveX", u"MvsExportMoveY", u"MvsExportMoveZ", u"MvsExportScaleX",
                                u"MvsExportScaleY", u"MvsExportScaleZ", u"MvsExportcoordinatesystemtype",
                                u"MvsExportcoordinatesystemtypeString", u"calexExportUndistoted"}) {
        SCOPED_TRACE(narrowForTest(key));
        // Presence is checked first because operator[] would add an empty set for a missing key,
        // and two empty sets compare equal.
        ASSERT_EQ(1u, model.count(key));
        ASSERT_EQ(1u, exporter.count(key));
        // Literal labels all count as 0, so two different literal texts would pass the comparison
        // below. This check rules that out.
        EXPECT_EQ(0u, model[key].count(0)) << "a literal label";
        EXPECT_EQ(exporter[key], model[key]);
    }
    // The transformation groups: "Export transformation settings" and
    // "Scene transformation".
    for (std::uint32_t group : {3582u, 3578u}) {
        EXPECT_EQ(1u, model[u""].count(group)) << group;
        EXPECT_EQ(1u, exporter[u""].count(group)) << group;
    }
}

} // namespace
} // namespace vm
