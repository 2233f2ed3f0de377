/*
 * Converts a tool panel's descriptor into settings row tables and makes the listener that drives
 * the marker detection panel. The conversion works from the inside out and keeps its arrays in a
 * PanelRowStorage, because the tables refer to them by pointer; storage and tables have to live
 * equally long. The factory's createTool wraps a DetectMarkersTool in an owner that forwards row
 * changes and panel events to it, and that handles the closing of the panel itself. The path for
 * generated sheets comes from a separate function object that runs a Save dialog.
 */
#include "applications/ui/panels/marker_tool_panel.h"

#include "applications/app/context/application_context.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/ui/panels/file_picker.h"
#include "applications/ui/panels/presenter_file_backend.h"
#include "applications/ui/presenters.h"

#include <new>

namespace vm {

namespace {

// The sheets' Save dialog's title.
constexpr std::uint32_t kSheetDialogTitle = 4453;

// A kind outside the four cases leaves *type untouched and fails, which ends the whole conversion.
HRESULT rowTypeOf(ToolPanelRowKind kind, std::uint16_t* type)
{
    switch (kind) {
    case ToolPanelRowKind::Integer:
        *type = kRowUnsignedInteger;
        return S_OK;
    case ToolPanelRowKind::Button:
        *type = kRowCommandButton;
        return S_OK;
    case ToolPanelRowKind::Group:
        *type = kRowGroup;
        return S_OK;
    case ToolPanelRowKind::Choice:
        *type = kRowIntegerChoice;
        return S_OK;
    }
    return E_UNEXPECTED;
}

// Each choice becomes a row whose minimum carries the choice's value: a choice of value 4 gives an
// entry with minimum 4. The data pointer is taken only after the last push_back, since growth may
// move the entries.
const SettingsRowTable* choiceTable(const ToolPanelRow& row, PanelRowStorage& storage)
{
    std::vector<SettingsRow>& entries = storage.rows.emplace_back();
    for (std::uint32_t i = 0; i < row.choiceCount; ++i) {
        SettingsRow entry;
        entry.label = row.choices[i].label;
        entry.minimum = RowNumber::of(row.choices[i].value);
        entry.description = row.choices[i].help;
        entries.push_back(entry);
    }
    // The returned address is kept in a parent row while further tables are added, so
    // storage.tables must not move its elements when it grows.
    return &storage.tables.emplace_back(
        SettingsRowTable{GUID{}, static_cast<std::uint32_t>(entries.size()), entries.data()});
}

HRESULT convertRows(const ToolPanelDescriptor& panel, const GUID& identity, PanelRowStorage& storage,
                    const SettingsRowTable** out)
{
    // Collected locally because the nested calls add to storage as well. Children are stored
    // before their parent: for three plain rows of which one is a group of two, the group's table
    // with count 2 goes in first and the panel's with count 3 last.
    std::vector<SettingsRow> rows;
    for (std::uint32_t i = 0; i < panel.rowCount; ++i) {
        const ToolPanelRow& source = panel.rows[i];
        SettingsRow row;
        VM_RETURN_IF_FAILED(rowTypeOf(source.kind, &row.type));
        row.label = source.label;
        row.key = source.key;
        row.rowId = source.id;
        row.minimum = RowNumber::of(static_cast<std::int32_t>(source.minimum));
        row.maximum = RowNumber::of(static_cast<std::int32_t>(source.maximum));
        // A button shows its caption where other rows keep their default.
        row.defaultValue = source.kind == ToolPanelRowKind::Button ? source.caption : source.defaultValue;
        row.description = source.help;
        // A group without a descriptor, or a choice without a list, is kept as a row without
        // children and is not an error.
        if (source.kind == ToolPanelRowKind::Group && source.group)
            VM_RETURN_IF_FAILED(convertRows(*source.group, GUID{}, storage, &row.children));
        else if (source.kind == ToolPanelRowKind::Choice && source.choices)
            row.children = choiceTable(source, storage);
        rows.push_back(row);
    }
    // The data pointer is taken from the vector in its final place, after the move.
    std::vector<SettingsRow>& kept = storage.rows.emplace_back(std::move(rows));
    *out = &storage.tables.emplace_back(
        SettingsRowTable{identity, static_cast<std::uint32_t>(kept.size()), kept.data()});
    return S_OK;
}

// The panel's owner: the tool, and the close of its own panel.
class MarkerToolPanelOwner final : public ComObject<MarkerToolPanelOwner, IPanelListener> {
public:
    HRESULT init(IPropertySet* settings, DetectMarkersTool::Actions actions,
                 std::function<HRESULT(std::int32_t)> closePanel)
    {
        closePanel_ = std::move(closePanel);
        return tool_.init(settings, std::move(actions));
    }
    HRESULT settings(IPropertySet** out) { return tool_.getSettingsStore(out); }

    HRESULT onRowChanged(const char16_t* key, std::uint32_t rowId) override
    {
        // A null key together with row id 0 is the request to close the panel, not a change of a
        // row. Everything else goes to the tool by its row id alone; the key is not passed on.
        if (!key && rowId == 0)
            return closePanel_ ? closePanel_(kDetectMarkersToolPanelType) : E_NOTIMPL;
        return tool_.onPanelCommand(true, rowId, 0);
    }
    HRESULT onPanelEvent(IStackPanel*, std::uint32_t code, void* data, bool* redraw) override
    {
        if (redraw)
            *redraw = false;
        // The tool's answer in this flag goes no further; the caller sees only the result code.
        bool handled = false;
        return tool_.onPanelEvent(code, data, &handled);
    }
    bool onPanelButton(IStackPanel*, std::int32_t, HRESULT* result) override
    {
        if (result)
            *result = S_OK;
        return false;
    }

private:
    DetectMarkersTool tool_;
    std::function<HRESULT(std::int32_t)> closePanel_;
};

} // namespace

HRESULT convertPanelDescriptor(const ToolPanelDescriptor& panel, PanelRowStorage& storage, const SettingsRowTable** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The conversion grows vectors, which can throw std::bad_alloc, hence the wrapper. convertRows
    // writes *out as its last step, so it is still null after a failure.
    return answerOutOfMemory([&] { return convertRows(panel, panel.id, storage, out); });
}

const SettingsRowTable* markerDetectionRowTable()
{
    struct Converted {
        Converted() { (void)convertPanelDescriptor(detectMarkersPanelDescriptor(), storage, &table); }
        PanelRowStorage storage;
        const SettingsRowTable* table = nullptr;
    };
    // Converted at the first call and kept until the program ends, storage included, as the table
    // points into it. A failed conversion is not tried again: the answer then stays null.
    static const Converted converted;
    return converted.table;
}

std::function<bool(std::u16string&)> markerSheetPathChooser(IFileDialogPresenter* files, AppServices services)
{
    // Without a presenter the returned function is empty, so a caller has to test it before
    // calling.
    if (!files)
        return {};
    // The services are copied into the function, but the presenter is captured as a bare pointer
    // and has to outlive it.
    return [files, services](std::u16string& path) {
        PresenterFileBackend backend(*files);
        ExportFileDialog dialog(backend, services);
        dialog.setSaveMode();
        StringHolder title;
        const char16_t* text = loadLocalizedString(kSheetDialogTitle, title, u"Choose file for generated markers");
        dialog.title = text ? text : u"";
        dialog.defaultName = u"markers";
        dialog.folderValueName = u"exportGenerateMarkersPath";
        dialog.extensionValueName = u"exportGenerateMarkersExtension";
        // A filter that cannot be added counts the same as a cancelled dialog: the answer is false
        // and path keeps its old value.
        if (FAILED(dialog.addFileTypeFilter(u"png", u"Portable Network Graphics (PNG)")) ||
            !dialog.showFileDialog(false))
            return false;
        path = dialog.chosenFolder() + dialog.firstChosenName();
        return !path.empty();
    };
}

MarkerDetectionToolFactory::MarkerDetectionToolFactory(ApplicationContext& context, Setup setup)
    : context_(context), setup_(std::move(setup))
{
}

// Counts live tools in the whole program, not only those of this factory, so the answer follows
// the lifetime of the tool objects.
bool MarkerDetectionToolFactory::panelOpen() { return DetectMarkersTool::liveCount() > 0; }

HRESULT MarkerDetectionToolFactory::createTool(IPanelListener** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    const AppServices services(context_);
    IPropertySet* settings = services.settings ? services.settings->userSettings() : nullptr;
    // The functions of setup_ are passed without a move, so the factory still has them for the
    // next tool. The settings may be null here and are handed on as they are.
    return createObject<IPanelListener, MarkerToolPanelOwner>(
        out, settings, detectMarkersToolActions(services, setup_.chooseSheetPath), setup_.closePanel);
}

HRESULT MarkerDetectionToolFactory::getToolSettings(IPanelListener* tool, IPropertySet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Only an owner made by createTool passes this cast. Another kind of listener, or null, gives
    // a null result and so E_INVALIDARG.
    auto* owner = dynamic_cast<MarkerToolPanelOwner*>(tool);
    return owner ? owner->settings(out) : E_INVALIDARG;
}

} // namespace vm
