// The importer settings dialogs of the three text imports (control-point
// measurements, flight logs, ground control): the panel with its
// format-choice row and, for flight logs and ground control, its
// coordinate-system row, the preparation of the panel from the descriptor
// in the program folder, and the window's flow from the chosen file to the
// import on the processing queue.
//
// Unlike the batch, the window says why nothing is imported: a descriptor
// that cannot be read names its file, OK is refused (the dialog shown
// again) while the format row shows "undefined", and a format of a reader
// the import does not know names the format.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/jobs/imports/import_formats.h"
#include "applications/core/base/object_model.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/ui/import_commands.h"
#include "applications/ui/panels/gpu_selection_panel.h"
#include "applications/ui/panels/open_panel_task.h"
#include "applications/ui/settings/property_grid_panel.h"
#include "applications/ui/settings/settings_row_table.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vm {

enum class TextImportKind : std::uint32_t { Measurements = 0, FlightLog = 1, GroundControl = 2 };

// The boxes of the window's flow.
inline constexpr std::uint32_t kTextImportDescriptorUnreadableId = 36210;
inline constexpr std::uint32_t kTextImportNoFormatId = 36211;
inline constexpr std::uint32_t kTextImportUnknownReaderId = 36212;
inline constexpr std::uint32_t kTextImportBoxHeight = 240;

// Row ids of the panels.
inline constexpr std::uint32_t kTextImportFormatRow = 1;
inline constexpr std::uint32_t kTextImportSystemRow = 2;

// What one import's dialog and descriptor are.
struct TextImportDescription {
    const char16_t* title;
    const char16_t* heading;
    const char16_t* description;
    const char16_t* descriptorFile;
    const char* descriptorRoot;
    const char16_t* formatKey;
    // The coordinate-system row's key (its type under key + "Type"); null
    // for measurements.
    const char16_t* systemKey;
    const char16_t* systemTypeKey;
};
const TextImportDescription& textImportDescription(TextImportKind kind);

// The rows of one import's panel, with its panel id.
const SettingsRowTable& textImportRowTable(TextImportKind kind);

// One import's panel over the application's settings: the rows of its
// kind, the format choice answering the row queries for its own key (the
// choices, in list order at 0, 1, ..., and the current text); other keys
// and events are left to the panel.
class TextImportPanel final : public ComObject<TextImportPanel, IPanelContentSource, IPanelListener> {
public:
    explicit TextImportPanel(TextImportKind kind) : kind_(kind) {}

    // Binds the choice to the panel's key, `settings` and `list`; the
    // ground-control panel first copies the work system onto its own
    // (every time, so its row never keeps the last choice). E_INVALIDARG
    // without settings or list.
    HRESULT prepare(IPropertySet* settings, IImportFormatList* list);

    TextImportKind kind() const { return kind_; }
    const ImportFormatChoice& choice() const { return choice_; }

    // --- IPanelContentSource ---
    HRESULT getPanelSettings(IPropertySet** out) override { return copyPanelSettings(store_.get(), out); }
    HRESULT getPanelSink(IPanelListener** out) override { return copyPanelSink(this, out); }
    const SettingsRowTable* getPanelRowTable() override { return &textImportRowTable(kind_); }

    // --- IPanelListener ---
    HRESULT onRowChanged(const char16_t*, std::uint32_t) override { return S_OK; }
    HRESULT onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw) override;
    bool onPanelButton(IStackPanel*, std::int32_t, HRESULT* result) override
    {
        if (result)
            *result = S_OK;
        return false;
    }

    // The answer to one row query: S_FALSE for another key or kind.
    HRESULT answerRowQuery(RowQuery& query) const;

private:
    TextImportKind kind_;
    Holder<IPropertySet> store_;
    ImportFormatChoice choice_;
};

// Prepare a panel from the descriptor in the program folder (or the file
// `descriptorPath` when given): the descriptor's reading failure is
// returned and the panel is left unbound.
HRESULT loadMeasurementImportFormats(TextImportPanel& panel, IPropertySet* settings,
                                     const char16_t* descriptorPath = nullptr);
HRESULT loadFlightLogImportFormats(TextImportPanel& panel, IPropertySet* settings,
                                   const char16_t* descriptorPath = nullptr);
HRESULT loadGroundControlImportFormats(TextImportPanel& panel, IPropertySet* settings,
                                       const char16_t* descriptorPath = nullptr);
HRESULT loadTextImportFormats(TextImportPanel& panel, IPropertySet* settings, const char16_t* descriptorPath = nullptr);

// Whether an import of `kind` has a reader for the entry's kind.
bool textImportReaderKnown(TextImportKind kind, const ImportFormatEntry& entry);

// The import the dialog chose: the file, and the change of the work
// system that runs first (may be null).
struct TextImportWork {
    TextImportKind kind = TextImportKind::Measurements;
    std::u16string path;
    Holder<IUndoableCommand> workSystemChange;
};
using TextImportSubmit = std::function<HRESULT(const AppServices&, TextImportWork&)>;
// Posts the work to the processing queue: the change, then the import with
// the application's settings.
HRESULT postTextImportWork(const AppServices& services, TextImportWork& work);

// The window's flow for `path`: the panel prepared (an unreadable
// descriptor: the box naming it, its code), the dialog (anything but OK:
// S_FALSE, nothing imported; OK while the format row shows "undefined":
// the box, and the dialog again), a format without a reader (the box
// naming it, E_NOTIMPL), for flight logs and ground control the work-system
// question (its E_ABORT ends it), then `submit` and its code.
HRESULT runTextImportDialog(const AppServices& services, TextImportKind kind, const std::u16string& path,
                            PanelDialogRunner& dialogs, const TextImportSubmit& submit = postTextImportWork,
                            const char16_t* descriptorPath = nullptr);

// The three text-import entries of the window's import commands through
// their dialogs, run by `runDialog`.
void useTextImportDialogs(ImportEntries& entries, std::function<HRESULT(const PanelDialogRequest&)> runDialog);

} // namespace vm
