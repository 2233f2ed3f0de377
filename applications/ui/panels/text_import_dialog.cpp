/*
 * Takes a chosen text file through its settings dialog to an import task on the processing queue.
 * The three kinds share one flow and differ by a row table and a description, both picked by
 * TextImportKind. runTextImportDialog loads the format list into a panel, repeats the dialog until
 * a format is found, checks its reader, asks about the work system and hands the result to a
 * submit function, by default postTextImportWork. The settings are the shared state: the dialog
 * rows write the format and coordinate system there, and the later steps read them back by the
 * same keys.
 */
#include "applications/ui/panels/text_import_dialog.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_tasks.h"
#include "applications/app/context/message_boxes.h"
#include "applications/app/jobs/controlpoints/work_system_confirmation.h"
#include "applications/app/jobs/imports/text_import_entries.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/properties/template_value_type.h"
#include "applications/core/templates/message_template.h"
#include "applications/ui/panels/settings_row_makers.h"
#include "platform/wide_text.h"

#include <new>
#include <string_view>
#include <utility>

namespace vm {

namespace {

using namespace row_makers;

constexpr GUID kMeasurementPanelId = makeGuid("E80BAEB3-7A87-4889-B150-0CF6486D7089");
constexpr GUID kFlightLogPanelId = makeGuid("93DBD041-AE1C-4631-89BC-D9430FCED843");
constexpr GUID kGroundControlPanelId = makeGuid("65E79B42-7042-4A81-B68D-0F835D913191");

// The format row of all three panels; only the settings key differs. The default "0" is the value
// answerRowQuery gives to the first format in the list.
constexpr SettingsRow formatRow(const char16_t* key)
{
    return valueRow(kRowIntegerChoice, u"File format", key, kTextImportFormatRow, 0, u"0", u"File format");
}

constexpr SettingsRow kMeasurementRows[] = {formatRow(kMeasurementFormatKey)};
// The coordinate-system key is repeated in kDescriptions, where askWorkSystem finds it. Both
// spellings must stay equal, or the question would read a setting the row never wrote. The
// ground-control rows have the same tie.
constexpr SettingsRow kFlightLogRows[] = {
    formatRow(kFlightLogFormatKey),
    valueRow(kRowCoordinateSystem, u"Coordinate system", u"CoordinateSystemFlightLog", kTextImportSystemRow, 0, {},
             u"Select a coordinate system for camera positions"),
};
constexpr SettingsRow kGroundControlRows[] = {
    formatRow(kGroundControlFormatKey),
    valueRow(kRowCoordinateSystem, u"Coordinate system", u"CoordinateSystemGcp", kTextImportSystemRow, 0, {},
             u"Select a coordinate system for ground control point positions"),
};
constexpr SettingsRowTable kMeasurementTable = table(kMeasurementRows, kMeasurementPanelId);
constexpr SettingsRowTable kFlightLogTable = table(kFlightLogRows, kFlightLogPanelId);
constexpr SettingsRowTable kGroundControlTable = table(kGroundControlRows, kGroundControlPanelId);

// Indexed by the number of the kind, so the order must follow the enum: 0 measurements, 1 flight
// log, 2 ground control. The null keys of the first entry make askWorkSystem skip its question.
const TextImportDescription kDescriptions[] = {
    {u"Import Control Points Measurements", u"Import control points image measurements", u"Importer settings",
     kMeasurementFormatsFile, kMeasurementFormatsRoot, kMeasurementFormatKey, nullptr, nullptr},
    {u"Import Flight Log", u"Import flight log", u"Importer settings", kFlightLogFormatsFile, kFlightLogFormatsRoot,
     kFlightLogFormatKey, u"CoordinateSystemFlightLog", u"CoordinateSystemFlightLogType"},
    {u"Import Ground Control", u"Import ground control", u"Importer settings", kGroundControlFormatsFile,
     kGroundControlFormatsRoot, kGroundControlFormatKey, u"CoordinateSystemGcp", u"CoordinateSystemGcpType"},
};

const TextImportDescription& describe(TextImportKind kind)
{
    const auto index = static_cast<std::size_t>(kind);
    // A value outside the enum, say 5, gets the measurement description instead of reading past
    // the array.
    return kDescriptions[index < std::size(kDescriptions) ? index : 0];
}

// A box of one text argument, captioned by the dialog's title.
void showTextBox(const AppServices& services, TextImportKind kind, std::uint32_t textId, const char* name,
                 const char16_t* value)
{
    // Built even without a value, but then the count passed below is 0, so the null name and value
    // are not offered as an argument.
    const MessageArgument argument{name, static_cast<std::uint32_t>(TemplateValueType::WideText), value};
    StringHolder text;
    const char16_t* message = formatMessageTemplate(textId, value ? 1 : 0, &argument, text);
    if (message)
        (void)showKindMessageBox(services, message, describe(kind).title, kTextImportBoxHeight, false, 0, kBoxClose);
}

// A task that runs `body` with the progress sink it is invoked with.
class TextImportTask final : public ComObject<TextImportTask, ITask> {
public:
    // Takes the work over and keeps its own copy of the services, because Invoke runs from the
    // queue after the dialog's flow has returned.
    TextImportTask(const AppServices& services, TextImportWork work) : services_(services), work_(std::move(work)) {}
    HRESULT Invoke(std::uint32_t, IProgressReportCallback* progress) override
    {
        const char16_t* path = work_.path.c_str();
        switch (work_.kind) {
        case TextImportKind::FlightLog:
            return runFlightLogImportAfterDialog(services_, path, work_.workSystemChange.get(), progress);
        case TextImportKind::GroundControl:
            return runGroundControlImportAfterDialog(services_, path, work_.workSystemChange.get(), progress);
        case TextImportKind::Measurements:
            // Leaves the switch for the measurement import below, as does a value outside the
            // enum. The work-system change is not passed on there; askWorkSystem leaves it null
            // for measurements.
            break;
        }
        return runMeasurementImport(services_, path, nullptr, progress);
    }

private:
    AppServices services_;
    TextImportWork work_;
};

// The work-system question for the system the dialog left; none without a
// system chosen (the import then keeps the work system).
HRESULT askWorkSystem(const AppServices& services, const TextImportDescription& description, IPropertySet* settings,
                      Holder<IUndoableCommand>& change)
{
    if (!description.systemKey)
        return S_OK;
    const char16_t* definition = settings->GetString(description.systemKey, nullptr);
    if (!definition || !*definition)
        return S_OK;
    // Copied into an owned string, as the type is below, so neither value depends on how long the
    // pointer from GetString stays valid.
    const std::u16string chosen = definition;
    const std::u16string type = settings->GetString(description.systemTypeKey, u"");
    return confirmWorkCoordinateSystem(services, type.c_str(), chosen.c_str(), change.put());
}

// Shows the dialog until OK finds a format or the user leaves it.
HRESULT runUntilFormatChosen(const AppServices& services, TextImportPanel& panel, PanelDialogRunner& dialogs,
                             ImportFormatEntry& entry)
{
    const TextImportDescription& description = describe(panel.kind());
    PanelDialogRequest request;
    request.title = description.title;
    request.heading = description.heading;
    request.description = description.description;
    // Borrowed: the caller must keep the panel alive until the loop ends.
    request.source = &panel;
    for (;;) {
        const HRESULT shown = dialogs.run(request);
        // Failures pass through unchanged and other success codes become S_FALSE, so the caller
        // gets S_OK only when `entry` has been filled.
        if (shown != S_OK)
            return FAILED(shown) ? shown : S_FALSE;
        if (SUCCEEDED(panel.choice().currentEntry(&entry)))
            return S_OK;
        // The same request is shown again after the box. The loop ends only when the dialog
        // returns something other than S_OK or a format is found.
        showTextBox(services, panel.kind(), kTextImportNoFormatId, nullptr, nullptr);
    }
}

} // namespace

const TextImportDescription& textImportDescription(TextImportKind kind) { return describe(kind); }

const SettingsRowTable& textImportRowTable(TextImportKind kind)
{
    switch (kind) {
    case TextImportKind::FlightLog:
        return kFlightLogTable;
    case TextImportKind::GroundControl:
        return kGroundControlTable;
    case TextImportKind::Measurements:
        break;
    }
    // The same fallback as in describe(), so the rows and the description agree even for a value
    // outside the enum.
    return kMeasurementTable;
}

HRESULT TextImportPanel::prepare(IPropertySet* settings, IImportFormatList* list)
{
    if (!settings || !list)
        return E_INVALIDARG;
    // Runs before the choice is bound, so the settings already hold the work system even if the
    // binding then fails.
    if (kind_ == TextImportKind::GroundControl)
        VM_RETURN_IF_FAILED(copyWorkSystemToGroundControl(settings));
    VM_RETURN_IF_FAILED(choice_.bind(describe(kind_).formatKey, settings, list));
    // Stored last: after a failed bind the panel keeps the store it had before.
    store_ = Holder<IPropertySet>(settings);
    return S_OK;
}

HRESULT TextImportPanel::answerRowQuery(RowQuery& query) const
{
    // Compares the text of the key, not the pointer. S_FALSE tells the caller that this row is not
    // answered here.
    if (!query.key || std::u16string_view(query.key) != describe(kind_).formatKey)
        return S_FALSE;
    if (query.kind == kRowQueryValueText)
        return answerRowQueryText(query, utf8ToUtf16(choice_.currentText()).c_str());
    if (query.kind != kRowQueryFillChoices)
        return S_FALSE;
    // The result pointer is a combo filler only for the fill query, so the cast must stay below
    // the check of the kind.
    auto* filler = static_cast<IComboFiller*>(query.result);
    if (!filler)
        return E_POINTER;
    // Emptied first, so a repeated query does not list the formats twice.
    VM_RETURN_IF_FAILED(filler->clearItems());
    const std::vector<std::string> choices = choice_.choices();
    for (std::size_t i = 0; i < choices.size(); ++i) {
        const std::u16string text = utf8ToUtf16(choices[i]);
        // The list position becomes the item's value: two formats get 0 and 1. A failure midway
        // returns at once, with the earlier items already added.
        VM_RETURN_IF_FAILED(filler->addItem(text.c_str(), static_cast<std::int32_t>(i)));
    }
    return S_OK;
}

HRESULT TextImportPanel::onPanelEvent(IStackPanel*, std::uint32_t code, void* data, bool* redraw)
{
    // Cleared before any return, so the caller never reads an unset flag; the pointer itself may
    // be null.
    if (redraw)
        *redraw = false;
    if (code != kAppEventRowQuery || !data)
        return S_OK;
    // The answer builds strings and a vector, which can throw when memory runs out, while callers
    // of this interface expect an HRESULT.
    return answerOutOfMemory([&] { return answerRowQuery(*static_cast<RowQuery*>(data)); });
}

HRESULT loadTextImportFormats(TextImportPanel& panel, IPropertySet* settings, const char16_t* descriptorPath)
{
    const TextImportDescription& description = describe(panel.kind());
    Holder<IImportFormatList> list;
    // Returns before prepare(), so with an unreadable descriptor the ground-control settings are
    // not overwritten either.
    VM_RETURN_IF_FAILED(
        openImportFormatList(description.descriptorFile, description.descriptorRoot, list.put(), descriptorPath));
    return panel.prepare(settings, list.get());
}

HRESULT loadMeasurementImportFormats(TextImportPanel& panel, IPropertySet* settings, const char16_t* descriptorPath)
{
    // A panel of another kind is refused before anything is opened; otherwise the general loader
    // would follow the panel's own kind and load a different descriptor. The two loaders below
    // guard their kinds likewise.
    return panel.kind() == TextImportKind::Measurements ? loadTextImportFormats(panel, settings, descriptorPath)
                                                        : E_INVALIDARG;
}

HRESULT loadFlightLogImportFormats(TextImportPanel& panel, IPropertySet* settings, const char16_t* descriptorPath)
{
    return panel.kind() == TextImportKind::FlightLog ? loadTextImportFormats(panel, settings, descriptorPath)
                                                     : E_INVALIDARG;
}

HRESULT loadGroundControlImportFormats(TextImportPanel& panel, IPropertySet* settings, const char16_t* descriptorPath)
{
    return panel.kind() == TextImportKind::GroundControl ? loadTextImportFormats(panel, settings, descriptorPath)
                                                         : E_INVALIDARG;
}

bool textImportReaderKnown(TextImportKind kind, const ImportFormatEntry& entry)
{
    if (!entry.reader)
        return false;
    const std::string_view reader(entry.reader);
    // An exact, case-sensitive match. "cvs" is accepted for each kind, "gpx" for flight logs
    // alone, so a ground-control format with reader "gpx" gives false.
    return reader == "cvs" || (kind == TextImportKind::FlightLog && reader == "gpx");
}

HRESULT postTextImportWork(const AppServices& services, TextImportWork& work)
{
    // Checked before the work is moved from, so the caller still has it whole after this failure.
    if (!services.queues)
        return E_UNEXPECTED;
    // Empties `work` into the task; the caller must not use its path or change afterwards.
    auto* task = new (std::nothrow) TextImportTask(services, std::move(work));
    if (!task)
        return E_OUTOFMEMORY;
    Holder<ITask> holder(static_cast<ITask*>(task));
    return services.queues->postProcessingTask(holder.get());
}

HRESULT runTextImportDialog(const AppServices& services, TextImportKind kind, const std::u16string& path,
                            PanelDialogRunner& dialogs, const TextImportSubmit& submit, const char16_t* descriptorPath)
{
    IPropertySet* settings = services.settings ? services.settings->userSettings() : nullptr;
    if (!settings)
        return E_FAIL;
    Holder<TextImportPanel> panel(new (std::nothrow) TextImportPanel(kind));
    if (!panel)
        return E_OUTOFMEMORY;
    const HRESULT loaded = loadTextImportFormats(*panel.get(), settings, descriptorPath);
    // A failure to bind the panel also ends here, with the same box and its own code returned.
    if (FAILED(loaded)) {
        // Names the file that was really tried: the given path, or the descriptor's own file when
        // the path is null or empty.
        const std::u16string file = descriptorPath && *descriptorPath ? std::u16string(descriptorPath)
                                                                      : describe(kind).descriptorFile;
        showTextBox(services, kind, kTextImportDescriptorUnreadableId, "file", file.c_str());
        return loaded;
    }
    ImportFormatEntry entry{};
    const HRESULT chosen = runUntilFormatChosen(services, *panel.get(), dialogs, entry);
    // Compared with S_OK and not tested by FAILED, because S_FALSE, the user leaving the dialog,
    // must end the flow too.
    if (chosen != S_OK)
        return chosen;
    // Stands before the work-system question, so the user is not asked about an import that cannot
    // run.
    if (!textImportReaderKnown(kind, entry)) {
        const std::u16string name = utf8ToUtf16(entry.desc ? entry.desc : "");
        showTextBox(services, kind, kTextImportUnknownReaderId, "format", name.c_str());
        return E_NOTIMPL;
    }
    TextImportWork work;
    work.kind = kind;
    work.path = path;
    // A failure, E_ABORT among them, returns here and nothing is submitted. With no system chosen
    // the change stays null and the flow goes on.
    VM_RETURN_IF_FAILED(askWorkSystem(services, describe(kind), settings, work.workSystemChange));
    return submit ? submit(services, work) : E_UNEXPECTED;
}

void useTextImportDialogs(ImportEntries& entries, std::function<HRESULT(const PanelDialogRequest&)> runDialog)
{
    struct Runner final : PanelDialogRunner {
        explicit Runner(std::function<HRESULT(const PanelDialogRequest&)> run) : runner(std::move(run)) {}
        // An empty function gives an error code; calling it would throw std::bad_function_call.
        HRESULT run(const PanelDialogRequest& request) override { return runner ? runner(request) : E_UNEXPECTED; }
        std::function<HRESULT(const PanelDialogRequest&)> runner;
    };
    // Shared, because the entries keep using the runner after this function has returned; it lives
    // as long as the last of them.
    auto runner = std::make_shared<Runner>(std::move(runDialog));
    const auto entryOf = [runner](TextImportKind kind) {
        return [runner, kind](const AppServices& services, const std::u16string& path) {
            // Leaves out the last two arguments, so the work goes to postTextImportWork and the
            // format list comes from the kind's own descriptor.
            return runTextImportDialog(services, kind, path, *runner);
        };
    };
    entries.measurements = entryOf(TextImportKind::Measurements);
    entries.flightLog = entryOf(TextImportKind::FlightLog);
    entries.groundControl = entryOf(TextImportKind::GroundControl);
}

} // namespace vm
