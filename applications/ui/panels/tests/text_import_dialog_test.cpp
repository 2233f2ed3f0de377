// The text imports' importer dialogs over a headless context: the rows of
// the three panels, the format row's queries, the ground-control reset on
// every preparation, the boxes that say why nothing is imported, and the
// work-system question with its three answers, with a scripted dialog and
// a recording submit.
#include "applications/ui/panels/text_import_dialog.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/jobs/controlpoints/work_system_confirmation.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "applications/core/properties/property_set.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace vm {
namespace {

struct NoServices final : ShellService {};

// Two projected systems that differ only in their zone, and one geographic system. The work-system
// tests depend on that difference.
constexpr char16_t kUtm32[] = u"+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs";
constexpr char16_t kUtm33[] = u"+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs";
constexpr char16_t kLongLat[] = u"+proj=longlat +datum=WGS84 +no_defs";

// Three formats, chosen by their position from 0: a plain one, one whose name needs UTF-8
// decoding, and one whose reader the import does not support but which is still listed.
constexpr char kTwoFormats[] =
    "<?xml version=\"1.0\"?>\n<GroundControl>\n"
    "<format desc=\"Name, X, Y, Z\" reader=\"cvs\"><parser separator=\",\"><Name "
    "index=\"0\"/><X index=\"1\"/><Y index=\"2\"/><Altitude index=\"3\"/></parser></format>\n"
    "<format desc=\"L\xC3\xA4nge; Breite\" reader=\"cvs\"><parser separator=\";\"><Name "
    "index=\"0\"/><X index=\"1\"/><Y index=\"2\"/><Altitude index=\"3\"/></parser></format>\n"
    "<format desc=\"Binary survey\" reader=\"bin\"><parser/></format>\n"
    "</GroundControl>\n";

// Keeps the choices in the order they arrive, paired with their values, so a test can compare the
// whole list at once.
class RecordingFiller final : public ComObject<RecordingFiller, IComboFiller> {
public:
    HRESULT clearItems() override
    {
        items.clear();
        return S_OK;
    }
    HRESULT addItem(const char16_t* text, std::int32_t value) override
    {
        items.emplace_back(text, value);
        return S_OK;
    }
    std::vector<std::pair<std::u16string, std::int32_t>> items;
};

// The dialog: each run answers the next scripted result after `edit` had
// its go at the settings (the user's edits); S_FALSE when none is left.
struct ScriptedDialogs final : PanelDialogRunner {
    HRESULT run(const PanelDialogRequest& request) override
    {
        // The request is recorded before anything else, so its count tells how often a dialog was
        // shown, whatever the answer.
        requests.push_back(request);
        // The edit runs before the answer is taken, as a user changes settings before pressing a
        // button. The casts hold only because the dialogs run here have a TextImportPanel as their
        // source.
        if (edit)
            edit(static_cast<TextImportPanel&>(*static_cast<IPanelContentSource*>(request.source)));
        // Running out of answers counts as Cancel, so a test that scripts nothing is a cancelled
        // dialog and an unexpected extra showing cannot loop forever.
        if (answers.empty())
            return S_FALSE;
        const HRESULT answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    // Used up from the front, one for each showing.
    std::vector<HRESULT> answers;
    std::function<void(TextImportPanel&)> edit;
    std::vector<PanelDialogRequest> requests;
};

// Starts a headless context for each test, with its own folder of descriptor files, and offers a
// run() that passes the scripted dialogs and a recording submit to the import.
class TextImportDialogTest : public testing::TemporaryRegistryContext {
protected:
    void SetUp() override
    {
        testing::TemporaryRegistryContext::SetUp();
        context = startContext(ContextServices::of(services), &ui);
        ASSERT_NE(context, nullptr);
        settings = context->userSettings();
        ASSERT_NE(settings, nullptr);
        // The process id and the test name keep parallel test processes from writing into each
        // other's folder.
        folder = std::filesystem::temp_directory_path() /
                 ("vm_text_import_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
        descriptor = writeDescriptor("groundcontrol.xml", kTwoFormats);
    }
    void TearDown() override
    {
        // The context is stopped while its folder and the temporary registry still exist; the base
        // class then takes down the registry.
        stop();
        std::error_code ignored;
        // With the error code passed in, a failed clean-up is ignored instead of thrown out of
        // TearDown.
        std::filesystem::remove_all(folder, ignored);
        testing::TemporaryRegistryContext::TearDown();
    }
    std::u16string writeDescriptor(const char* name, const std::string& text)
    {
        const std::filesystem::path path = folder / name;
        // Binary mode keeps the bytes as given. The stream is a temporary that closes at the end
        // of this statement, so the file is complete before its path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path.u16string();
    }
    // A key that is not there reads as "(none)", which a comparison can tell from a key holding an
    // empty text.
    std::u16string setting(const char16_t* key)
    {
        const char16_t* text = settings->GetString(key, nullptr);
        return text ? text : u"(none)";
    }
    HRESULT run(TextImportKind kind, const std::u16string& descriptorPath)
    {
        return runTextImportDialog(
            AppServices(*context), kind, u"/data/points.csv", dialogs,
            [this](const AppServices&, TextImportWork& work) {
                // The work is moved into the list and success returned without importing anything.
                // Tests inspect what would have been imported, and a requested work-system change
                // is never carried out.
                submitted.push_back(std::move(work));
                return S_OK;
            },
            descriptorPath.c_str());
    }
    // Copies the texts of all boxes shown since the context started. Tests that loop over cases
    // therefore compare against a count taken before the run.
    std::vector<std::u16string> messageTexts()
    {
        std::vector<std::u16string> texts;
        for (const auto& message : ui.messages())
            texts.push_back(message.text);
        return texts;
    }

    NoServices services;
    HeadlessUiServices ui;
    ApplicationContext* context = nullptr;
    IPropertySet* settings = nullptr;
    std::filesystem::path folder;
    std::u16string descriptor;
    ScriptedDialogs dialogs;
    std::vector<TextImportWork> submitted;
};

TEST(TextImportRowsTest, ThePanelsShowTheFormatRowAndTheirCoordinateSystemRow)
{
    const struct {
        TextImportKind kind;
        GUID id;
        std::vector<std::u16string> keys;
        std::u16string systemHint;
    } cases[] = {
        {TextImportKind::Measurements, makeGuid("E80BAEB3-7A87-4889-B150-0CF6486D7089"), {u"cpsFileFormats"}, u""},
        {TextImportKind::FlightLog,
         makeGuid("93DBD041-AE1C-4631-89BC-D9430FCED843"),
         {u"gpsLogFileFormat", u"CoordinateSystemFlightLog"},
         u"Select a coordinate system for camera positions"},
        {TextImportKind::GroundControl,
         makeGuid("65E79B42-7042-4A81-B68D-0F835D913191"),
         {u"gcpLogFileFormat", u"CoordinateSystemGcp"},
         u"Select a coordinate system for ground control point positions"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        const SettingsRowTable& rows = textImportRowTable(c.kind);
        EXPECT_TRUE(rows.identity == c.id);
        // Stops the test on a mismatch, because the loop below indexes the expected keys by the
        // table's row count.
        ASSERT_EQ(rows.count, c.keys.size());
        EXPECT_EQ(rows.rows[0].type, kRowIntegerChoice);
        EXPECT_EQ(resolveRowText(rows.rows[0].label), u"File format");
        EXPECT_EQ(resolveRowText(rows.rows[0].defaultValue), u"0");
        // The choices cannot be part of the table: they come from the descriptor, and the panel
        // supplies them when the row asks for them.
        EXPECT_EQ(rows.rows[0].children, nullptr);
        for (std::size_t i = 0; i < rows.count; ++i)
            EXPECT_EQ(std::u16string(rows.rows[i].key), c.keys[i]);
        // Measurements carry no coordinate system, so their table ends after the format row.
        if (rows.count > 1) {
            EXPECT_EQ(rows.rows[1].type, kRowCoordinateSystem);
            EXPECT_EQ(resolveRowText(rows.rows[1].description), c.systemHint);
            // The type key is the system's key with "Type" appended, for example
            // CoordinateSystemGcp and CoordinateSystemGcpType.
            EXPECT_EQ(std::u16string(textImportDescription(c.kind).systemTypeKey), c.keys[1] + u"Type");
        }
    }
}

TEST_F(TextImportDialogTest, TheFormatRowListsEveryFormatAndShowsTheChosenOneOnlyForItsKey)
{
    Holder<TextImportPanel> panel(new TextImportPanel(TextImportKind::GroundControl));
    ASSERT_EQ(S_OK, loadGroundControlImportFormats(*panel.get(), settings, descriptor.c_str()));

    Holder<RecordingFiller> filler(new RecordingFiller);
    // What the last field of a query points to depends on the kind of query: a filler to receive
    // the choices here, the address of a string pointer for the value text further down.
    RowQuery fill{settings, u"gcpLogFileFormat", kRowQueryFillChoices, 0, filler.get()};
    ASSERT_EQ(S_OK, panel->onPanelEvent(nullptr, kAppEventRowQuery, &fill, nullptr));
    // Values follow the order in the file. The two UTF-8 bytes in the second name must come back
    // as one character.
    const std::vector<std::pair<std::u16string, std::int32_t>> wanted = {
        {u"Name, X, Y, Z", 0}, {u"L\u00E4nge; Breite", 1}, {u"Binary survey", 2}};
    EXPECT_EQ(filler->items, wanted);

    // The list ends at index 2, so 3 is the first index with no format and shows the placeholder
    // text.
    const struct {
        std::int32_t index;
        std::u16string shown;
    } texts[] = {{1, u"L\u00E4nge; Breite"}, {2, u"Binary survey"}, {3, u"undefined"}};
    for (const auto& t : texts) {
        // The panel was loaded once before the loop, so each text shows that the query reads the
        // index from the settings at that moment.
        ASSERT_EQ(S_OK, settings->SetInt32(u"gcpLogFileFormat", t.index));
        StringHolder shown;
        IString* slot = nullptr;
        RowQuery text{settings, u"gcpLogFileFormat", kRowQueryValueText, 0, &slot};
        ASSERT_EQ(S_OK, panel->onPanelEvent(nullptr, kAppEventRowQuery, &text, nullptr));
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(std::u16string(stringText(slot)), t.shown) << t.index;
        // The panel hands over a reference with the text, so the caller has to release it.
        slot->Release();
    }

    // Another key, or a key of the other imports, is not the choice's.
    for (const char16_t* key : {u"gpsLogFileFormat", u"CoordinateSystemGcp"}) {
        Holder<RecordingFiller> other(new RecordingFiller);
        RowQuery query{settings, key, kRowQueryFillChoices, 0, other.get()};
        // S_FALSE says that the query is not for this panel, and the filler must not have been
        // touched. The second key is even one of the panel's own rows, but not its format row.
        EXPECT_EQ(S_FALSE, panel->answerRowQuery(query));
        EXPECT_TRUE(other->items.empty());
    }
}

TEST_F(TextImportDialogTest, PreparingTheGroundControlPanelResetsItsSystemEveryTimeButKeepsTheFormat)
{
    // Each of these keys has a counterpart in which "Work" becomes "Gcp", and preparing the panel
    // copies the values across.
    const char16_t* const work[][2] = {
        {u"CoordinateSystemWorkType", u"UTM 32N"},   {u"CoordinateSystemWork", kUtm32},
        {u"CoordinateSystemWorkProjection", u"UTM"}, {u"CoordinateSystemWorkPrimeMeridian", u"Greenwich"},
        {u"CoordinateSystemWorkUnits", u"metre"},
    };
    for (const auto& pair : work)
        ASSERT_EQ(S_OK, settings->SetString(pair[0], pair[1]));
    ASSERT_EQ(S_OK, settings->SetInt32(u"CoordinateSystemWorkInput", 3));
    // The second pass changes the values again after a first preparation, which proves that the
    // reset happens every time and not just once.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        // The last dialog's choices.
        ASSERT_EQ(S_OK, settings->SetString(u"CoordinateSystemGcp", kUtm33));
        ASSERT_EQ(S_OK, settings->SetString(u"CoordinateSystemGcpUnits", u"foot"));
        ASSERT_EQ(S_OK, settings->SetInt32(u"CoordinateSystemGcpInput", 1));
        // A format chosen earlier must survive the reset; it is read back as index 1 at the end of
        // the pass.
        ASSERT_EQ(S_OK, settings->SetInt32(u"gcpLogFileFormat", 1));
        Holder<TextImportPanel> panel(new TextImportPanel(TextImportKind::GroundControl));
        // Preparation happens inside this load, which overwrites the zone 33 system, the feet and
        // the input of 1 set above.
        ASSERT_EQ(S_OK, loadGroundControlImportFormats(*panel.get(), settings, descriptor.c_str()));
        EXPECT_EQ(setting(u"CoordinateSystemGcpType"), u"UTM 32N");
        EXPECT_EQ(setting(u"CoordinateSystemGcp"), kUtm32);
        EXPECT_EQ(setting(u"CoordinateSystemGcpProjection"), u"UTM");
        EXPECT_EQ(setting(u"CoordinateSystemGcpPrimeMeridian"), u"Greenwich");
        EXPECT_EQ(setting(u"CoordinateSystemGcpUnits"), u"metre");
        EXPECT_EQ(settings->GetInt32(u"CoordinateSystemGcpInput", 0), 3);
        EXPECT_EQ(panel->choice().currentIndex(), 1u);
    }

    // The flight-log panel keeps its own system.
    ASSERT_EQ(S_OK, settings->SetString(u"CoordinateSystemFlightLog", kUtm33));
    // A root with no formats in it still loads successfully, which is all this part needs.
    const std::u16string logs = writeDescriptor("flightlogs.xml", "<FlightLogs/>");
    Holder<TextImportPanel> flight(new TextImportPanel(TextImportKind::FlightLog));
    ASSERT_EQ(S_OK, loadFlightLogImportFormats(*flight.get(), settings, logs.c_str()));
    EXPECT_EQ(setting(u"CoordinateSystemFlightLog"), kUtm33);
    // The panel was made for flight logs, so loading ground-control formats into it is refused.
    EXPECT_EQ(E_INVALIDARG, loadGroundControlImportFormats(*flight.get(), settings, logs.c_str()));
}

TEST_F(TextImportDialogTest, AnUnreadableDescriptorIsNamedAndNoDialogOpens)
{
    // A null text means that the file is not written at all; the other case exists but has words
    // in front of its root element.
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"missing.xml", nullptr},
        {"text_before_root.xml", "stray words <GroundControl></GroundControl>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string path = c.text ? writeDescriptor(c.name, c.text) : (folder / c.name).u16string();
        // Both cases share one context and its boxes add up, so only the increase by one is
        // checked.
        const std::size_t before = ui.messages().size();
        EXPECT_TRUE(FAILED(run(TextImportKind::GroundControl, path)));
        EXPECT_TRUE(dialogs.requests.empty());
        EXPECT_TRUE(submitted.empty());
        const std::vector<std::u16string> texts = messageTexts();
        ASSERT_EQ(texts.size(), before + 1);
        // The box must name the descriptor's full path, so the user can tell which file is at
        // fault.
        EXPECT_NE(texts.back().find(path), std::u16string::npos);
    }
}

TEST_F(TextImportDialogTest, OkIsRefusedWhileTheFormatRowShowsUndefined)
{
    // A descriptor without the root gives an empty list; an index beyond
    // a list does the same.
    const std::u16string empty = writeDescriptor("empty.xml",
                                                 "<Other><format desc=\"a\" reader=\"cvs\">x</format></Other>");
    // Index 0 in a list of none and index 7 in a list of three both leave the row without a
    // format.
    const struct {
        std::u16string path;
        std::int32_t index;
    } cases[] = {{empty, 0}, {descriptor, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        dialogs = {};
        ASSERT_EQ(S_OK, settings->SetInt32(u"gcpLogFileFormat", c.index));
        const std::size_t before = ui.messages().size();
        // The first OK is refused with a box and the dialog returns; the Cancel that follows ends
        // the run with S_FALSE.
        dialogs.answers = {S_OK, S_FALSE};
        EXPECT_EQ(S_FALSE, run(TextImportKind::GroundControl, c.path));
        // OK, the box, the dialog again (kept as it was), then Cancel.
        EXPECT_EQ(dialogs.requests.size(), 2u);
        EXPECT_EQ(ui.messages().size(), before + 1);
        EXPECT_TRUE(submitted.empty());
    }
    // Choosing a listed format in the dialog shown again lets OK through.
    dialogs = {};
    // The setting still holds 7 from the last case above, so the first OK is refused here too. The
    // edit waits for the second showing before it picks index 1.
    dialogs.answers = {S_OK, S_OK};
    int shown = 0;
    dialogs.edit = [&](TextImportPanel&) {
        if (++shown == 2)
            (void)settings->SetInt32(u"gcpLogFileFormat", 1);
    };
    EXPECT_EQ(S_OK, run(TextImportKind::GroundControl, descriptor));
    // Two OKs lead to a single submission, since the refused one must not hand over any work.
    ASSERT_EQ(submitted.size(), 1u);
    EXPECT_EQ(submitted[0].kind, TextImportKind::GroundControl);
    EXPECT_EQ(submitted[0].path, u"/data/points.csv");
}

TEST_F(TextImportDialogTest, AFormatWithoutAReaderIsNamedAndNothingIsImported)
{
    // Index 2 is the format with the "bin" reader, which is listed and can be chosen.
    ASSERT_EQ(S_OK, settings->SetInt32(u"gcpLogFileFormat", 2));
    // One answer is enough: unlike an undefined format, an unsupported reader ends the run with an
    // error instead of showing the dialog again.
    dialogs.answers = {S_OK};
    EXPECT_EQ(E_NOTIMPL, run(TextImportKind::GroundControl, descriptor));
    EXPECT_TRUE(submitted.empty());
    const std::vector<std::u16string> texts = messageTexts();
    ASSERT_EQ(texts.size(), 1u);
    // The box names the format as the user saw it in the list.
    EXPECT_NE(texts[0].find(u"Binary survey"), std::u16string::npos);

    // "gpx" is a reader of flight logs only.
    const ImportFormatEntry gpx{"Track", "gpx", "", nullptr};
    EXPECT_TRUE(textImportReaderKnown(TextImportKind::FlightLog, gpx));
    EXPECT_FALSE(textImportReaderKnown(TextImportKind::GroundControl, gpx));
    EXPECT_FALSE(textImportReaderKnown(TextImportKind::Measurements, gpx));
}

TEST_F(TextImportDialogTest, CancelImportsNothingAndTheDialogShowsTheImportsTexts)
{
    const struct {
        TextImportKind kind;
        const char* file;
        const char* root;
        std::u16string title;
        std::u16string heading;
    } cases[] = {
        {TextImportKind::Measurements, "m.xml", "ControlPointsMeasurements", u"Import Control Points Measurements",
         u"Import control points image measurements"},
        {TextImportKind::FlightLog, "f.xml", "FlightLogs", u"Import Flight Log", u"Import flight log"},
        {TextImportKind::GroundControl, "g.xml", "GroundControl", u"Import Ground Control", u"Import ground control"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Clears the recorded requests and leaves no answers, so the single showing is cancelled.
        dialogs = {};
        // Each kind looks for a root element of its own, so the file is built around the name in
        // the case.
        const std::u16string path = writeDescriptor(
            c.file, std::string("<") + c.root + "><format desc=\"d\" reader=\"cvs\">x</format></" + c.root + ">");
        EXPECT_EQ(S_FALSE, run(c.kind, path));
        ASSERT_EQ(dialogs.requests.size(), 1u);
        EXPECT_EQ(std::u16string(dialogs.requests[0].title), c.title);
        EXPECT_EQ(std::u16string(dialogs.requests[0].heading), c.heading);
        EXPECT_EQ(std::u16string(dialogs.requests[0].description), u"Importer settings");
        EXPECT_TRUE(submitted.empty());
    }
    // Checked once after the loop, so it covers all three kinds: cancelling shows no box.
    EXPECT_TRUE(ui.messages().empty());
}

TEST_F(TextImportDialogTest, TheWorkSystemQuestionsThreeAnswers)
{
    ASSERT_EQ(S_OK, settings->SetString(u"CoordinateSystemWorkType", u"UTM 32N"));
    ASSERT_EQ(S_OK, settings->SetString(u"CoordinateSystemWork", kUtm32));
    // `questions` is the number of boxes expected and `change` tells whether the submitted work
    // carries a new work system. Closing the box aborts the import, converting goes ahead without
    // a change, and setting goes ahead with one.
    const struct {
        TextImportKind kind;
        const char16_t* chosen;
        std::int32_t answer;
        HRESULT result;
        std::size_t questions;
        bool submitted;
        bool change;
    } cases[] = {
        {TextImportKind::GroundControl, kUtm33, kWorkSystemAnswerSet, S_OK, 1, true, true},
        {TextImportKind::GroundControl, kUtm33, kWorkSystemAnswerConvert, S_OK, 1, true, false},
        {TextImportKind::GroundControl, kUtm33, kChoiceBoxClosed, E_ABORT, 1, false, false},
        {TextImportKind::FlightLog, kUtm33, kChoiceBoxClosed, E_ABORT, 1, false, false},
        {TextImportKind::FlightLog, kUtm33, kWorkSystemAnswerSet, S_OK, 1, true, true},
        // The work system itself, or a geographic one, asks nothing.
        {TextImportKind::GroundControl, kUtm32, kChoiceBoxClosed, S_OK, 0, true, false},
        {TextImportKind::FlightLog, kLongLat, kChoiceBoxClosed, S_OK, 0, true, false},
    };
    const std::u16string logs = writeDescriptor(
        "flightlogs.xml", "<FlightLogs><format desc=\"d\" reader=\"cvs\">x</format></FlightLogs>");
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.kind) << " " << c.answer);
        // A fresh script for each case. The work system needs no reset, because the recording
        // submit never applies a change and it stays at zone 32.
        dialogs = {};
        submitted.clear();
        const std::size_t before = ui.messages().size();
        // Supplies the keys of the kind under test, so one edit serves both. The choice has to be
        // made during the dialog: for ground control, a system set earlier would be overwritten
        // when the panel is prepared.
        const TextImportDescription& description = textImportDescription(c.kind);
        dialogs.answers = {S_OK};
        // The user picks the system in the dialog.
        dialogs.edit = [&](TextImportPanel&) {
            (void)settings->SetString(description.systemTypeKey, u"chosen");
            (void)settings->SetString(description.systemKey, c.chosen);
        };
        // An answer is scripted only where a question is expected, so none is left over for a
        // later case.
        if (c.questions)
            ui.scriptAnswer(c.answer);
        const bool ground = c.kind == TextImportKind::GroundControl;
        EXPECT_EQ(c.result, run(c.kind, ground ? descriptor : logs));
        // The question is counted among the messages, so this also shows that no other box
        // appeared.
        EXPECT_EQ(ui.messages().size() - before, c.questions);
        // Stops here on a mismatch, because the check below reads the first submission.
        ASSERT_EQ(submitted.size(), c.submitted ? 1u : 0u);
        if (c.submitted) {
            EXPECT_EQ(submitted[0].workSystemChange != nullptr, c.change);
        }
    }
}

TEST_F(TextImportDialogTest, MeasurementsAskNoWorkSystemQuestion)
{
    // With an empty work system a ground-control import does ask once a system is chosen, so
    // silence here comes from the kind of import.
    ASSERT_EQ(S_OK, settings->SetString(u"CoordinateSystemWork", u""));
    const std::u16string path = writeDescriptor(
        "measurementsimport.xml",
        "<ControlPointsMeasurements><format desc=\"d\" reader=\"cvs\">x</format></ControlPointsMeasurements>");
    dialogs.answers = {S_OK};
    EXPECT_EQ(S_OK, run(TextImportKind::Measurements, path));
    EXPECT_TRUE(ui.messages().empty());
    ASSERT_EQ(submitted.size(), 1u);
    // A null change means that the import leaves the work system as it is.
    EXPECT_EQ(submitted[0].workSystemChange, nullptr);
}

TEST_F(TextImportDialogTest, WithoutAWorkSystemTheChosenOneIsAskedForAndNoChoiceAsksNothing)
{
    // The geographic system does raise the question here. It goes unasked only when there is a
    // work system, as in the test of the three answers.
    const struct {
        const char16_t* chosen;
        std::int32_t answer;
        HRESULT result;
        std::size_t questions;
        bool change;
    } cases[] = {
        {kUtm33, kWorkSystemAnswerSet, S_OK, 1, true},
        {kLongLat, kWorkSystemAnswerConvert, S_OK, 1, false},
        {kUtm33, kChoiceBoxClosed, E_ABORT, 1, false},
        // No system chosen: the import keeps the work system, unasked.
        {u"", kChoiceBoxClosed, S_OK, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.answer << " " << c.questions);
        // Emptied before the run, because preparing the ground-control panel copies the work
        // system. The dialog then starts with no system, and the edit decides alone.
        ASSERT_EQ(S_OK, settings->SetString(u"CoordinateSystemWork", u""));
        dialogs = {};
        submitted.clear();
        const std::size_t before = ui.messages().size();
        dialogs.answers = {S_OK};
        dialogs.edit = [&](TextImportPanel&) { (void)settings->SetString(u"CoordinateSystemGcp", c.chosen); };
        if (c.questions)
            ui.scriptAnswer(c.answer);
        EXPECT_EQ(c.result, run(TextImportKind::GroundControl, descriptor));
        EXPECT_EQ(ui.messages().size() - before, c.questions);
        // An aborted import must submit nothing and a successful one exactly once, including the
        // case where no system was chosen.
        EXPECT_EQ(submitted.size(), SUCCEEDED(c.result) ? 1u : 0u);
        // The aborted case leaves the list empty, so there is no first entry to look at.
        if (!submitted.empty()) {
            EXPECT_EQ(submitted[0].workSystemChange != nullptr, c.change);
        }
    }
}

TEST_F(TextImportDialogTest, TheWindowsEntriesRunTheDialogsFromTheProgramFolder)
{
    (void)writeDescriptor("flightlogs.xml", "<FlightLogs><format desc=\"d\" reader=\"gpx\">x</format></FlightLogs>");
    // The value is copied, because the pointer from getenv may no longer be valid once the
    // variable is set again.
    std::string saved;
    const char* before = std::getenv("VELDMARK_PROGRAM_DIR");
    if (before)
        saved = before;
    ::setenv("VELDMARK_PROGRAM_DIR", (folder.string() + "/").c_str(), 1);
    ImportEntries entries;
    std::vector<std::u16string> titles;
    // The runner notes the title and answers as Cancel would, so the entries are followed as far
    // as their dialog and no import begins.
    useTextImportDialogs(entries, [&](const PanelDialogRequest& request) {
        titles.emplace_back(request.title);
        return S_FALSE;
    });
    // Each entry must have been filled in before it can be called below.
    ASSERT_TRUE(entries.groundControl && entries.flightLog && entries.measurements);
    // groundcontrol.xml was written by SetUp and flightlogs.xml at the top of this test, so both
    // of these reach their dialog.
    EXPECT_EQ(S_FALSE, entries.groundControl(AppServices(*context), u"/data/a.csv"));
    EXPECT_EQ(S_FALSE, entries.flightLog(AppServices(*context), u"/data/b.gpx"));
    // No measurement descriptor there: its box, and no dialog.
    EXPECT_TRUE(FAILED(entries.measurements(AppServices(*context), u"/data/c.txt")));
    // Put back before the remaining checks, so a failure there leaves the environment as it was
    // found. A variable that was not set before is removed, not left empty.
    if (before)
        ::setenv("VELDMARK_PROGRAM_DIR", saved.c_str(), 1);
    else
        ::unsetenv("VELDMARK_PROGRAM_DIR");
    EXPECT_EQ(titles, (std::vector<std::u16string>{u"Import Ground Control", u"Import Flight Log"}));
    const std::vector<std::u16string> texts = messageTexts();
    // Only the missing descriptor produces a box; the two cancelled dialogs add none.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(u"measurementsimport.xml"), std::u16string::npos);
}

} // namespace
} // namespace vm
