/*
 * Holds the constant row tables of the dialog, the object that serves them, and the command that
 * ties them to the batch task. The command reads once whether components exist, and that one flag
 * picks the table and goes on to the task, so the rows shown and the run posted agree. Row edits
 * and the task meet in the same settings object.
 */
#include "applications/ui/panels/batch_process_panel.h"

#include "applications/app/jobs/model/batch_model_task.h"
#include "applications/ui/panels/settings_row_makers.h"

namespace vm {

namespace {

using row_makers::entry;
using row_makers::groupRow;
using row_makers::table;
using row_makers::valueRow;
using row_makers::yesNoRow;

// Row ids: the labels' string ids.
constexpr std::uint32_t kDetailRow = 3102;
constexpr std::uint32_t kColouriseRow = 3104;
constexpr std::uint32_t kTextureRow = 3106;
constexpr std::uint32_t kAlignRow = 3108;
constexpr std::uint32_t kModelGroupRow = 3110;

constexpr SettingsRow kDetailEntries[] = {
    entry(RowText::id(3099), 0),
    entry(RowText::id(3100), 1),
    entry(RowText::id(3101), 2),
};
constexpr SettingsRowTable kDetailTable = table(kDetailEntries);

// The choice row is built in two steps: valueRow makes the row, then the entry table is attached
// as its children. The default "1" matches the entry with value 1, labelled by string 3100.
constexpr SettingsRow detailRow()
{
    SettingsRow row = valueRow(kRowIntegerChoice, RowText::id(3102), kBatchDetailSetting, kDetailRow, 0, u"1",
                               RowText::id(3103));
    row.children = &kDetailTable;
    return row;
}

constexpr SettingsRow kModelRows[] = {
    detailRow(),
    yesNoRow(RowText::id(3104), kBatchColouriseSetting, kColouriseRow, false, RowText::id(3105)),
    yesNoRow(RowText::id(3106), kBatchTextureSetting, kTextureRow, false, RowText::id(3107)),
};
// Serves both as the whole dialog and as the children of the group below, so a row added to
// kModelRows appears in both forms.
constexpr SettingsRowTable kModelTable = table(kModelRows);

constexpr SettingsRow kAlignAndModelRows[] = {
    yesNoRow(RowText::id(3108), kBatchAlignSetting, kAlignRow, true, RowText::id(3109)),
    groupRow(RowText::id(3110), kModelGroupRow, RowText(u""), &kModelTable),
};
constexpr SettingsRowTable kAlignAndModelTable = table(kAlignAndModelRows);

} // namespace

// Both tables are constants with static lifetime, so the pointer stays valid and nobody frees it.
const SettingsRowTable* batchProcessRowTable(bool componentsPresent)
{
    return componentsPresent ? &kModelTable : &kAlignAndModelTable;
}

HRESULT BatchSettingsPanel::init(IPropertySet* settings, bool componentsPresent)
{
    if (!settings)
        return E_FAIL;
    settings_.retain(settings);
    // Fixed here, so the row set stays the same while the dialog is open.
    componentsPresent_ = componentsPresent;
    return S_OK;
}

HRESULT BatchSettingsPanel::onPanelEvent(IStackPanel* /*panel*/, std::uint32_t /*code*/, void* /*data*/, bool* redraw)
{
    if (redraw)
        *redraw = false;
    return S_OK;
}

bool BatchSettingsPanel::onPanelButton(IStackPanel* /*panel*/, std::int32_t /*button*/, HRESULT* result)
{
    if (result)
        *result = S_OK;
    return false;
}

HRESULT startBatchProcess(const AppServices& services, PanelDialogRunner& dialog)
{
    IPropertySet* settings = services.settings ? services.settings->userSettings() : nullptr;
    if (!settings)
        return E_FAIL;
    // The list's own lock guards the count.
    const bool componentsPresent = services.components && services.components->getComponentCount() > 0;
    Holder<BatchSettingsPanel> panel;
    // The inner parentheses stop the macro from splitting the call at the comma between the
    // template arguments.
    VM_RETURN_IF_FAILED(
        (createObject<BatchSettingsPanel, BatchSettingsPanel>(panel.put(), settings, componentsPresent)));
    const PanelDialogTexts texts(kBatchProcessTitleId, kBatchProcessHeadingId, kBatchProcessDescriptionId);
    const HRESULT answer = dialog.run(texts.request(panel.get()));
    // Anything but S_OK ends here unchanged, a failure code as well as the S_FALSE of Cancel.
    if (answer != S_OK)
        return answer;
    return postBatchModelTask(services, settings, componentsPresent);
}

} // namespace vm
