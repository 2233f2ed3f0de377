/*
 * Turns the usable CUDA devices into yes/no rows, has a modal dialog edit their ticks, and stores
 * the outcome once the dialog ends with OK. runGpuSelection drives the sequence:
 * createGpuSelectionPanel builds the rows, PanelDialogTexts supplies the strings, the runner shows
 * both, and save writes the choice. The rows point into strings held by the same panel, so the
 * panel must outlive the table it hands out. S_FALSE is an ordinary outcome here, which is why
 * results are compared with S_OK instead of being tested with FAILED.
 */
#include "applications/ui/panels/gpu_selection_panel.h"

#include "applications/app/context/message_boxes.h"
#include "applications/core/localisation/localized_string.h"

#include <cstring>

namespace vm {

namespace {

// Row texts hold at most this many characters.
constexpr std::size_t kRowTextLimit = 1023;

// The device's name widened byte by byte, cut to the row text limit.
HRESULT deviceName(std::uint32_t device, std::u16string& out)
{
    char name[kRowTextLimit + 1] = {};
    VM_RETURN_IF_FAILED(getCudaDeviceName(static_cast<int>(device), name, sizeof(name)));
    // Ends the text even if the name filled the whole buffer; the loop below stops at the zero.
    name[kRowTextLimit] = '\0';
    out.clear();
    // Going through unsigned char keeps a byte such as 0xE9 at U+00E9; where char is signed, a
    // direct cast would give 0xFFE9.
    for (const char* c = name; *c; ++c)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
    return S_OK;
}

} // namespace

HRESULT GpuSelectionPanel::build(IPropertySet* settings)
{
    // Emptied first and given its count and rows last, so an early return leaves a table without
    // rows instead of a half-filled one.
    table_ = SettingsRowTable{};
    GpuDeviceChoice choice;
    const HRESULT built = buildGpuDeviceChoice(settings, choice);
    if (built != S_OK)
        return built;
    for (std::uint32_t i = 0; i < choice.count; ++i) {
        RowTexts& texts = texts_[i];
        VM_RETURN_IF_FAILED(deviceName(choice.devices[i], texts.label));
        texts.key = gpuChoiceKey(i);
        SettingsRow& row = rows_[i];
        row = SettingsRow{};
        row.label = texts.label.c_str();
        row.key = texts.key.c_str();
        row.rowId = kGpuRowIdBase + i;
        row.type = kRowBoolean;
        row.minimum = RowNumber::of(0);
        row.maximum = RowNumber::of(1);
        // A key missing from the store reads as ticked.
        row.defaultValue = choice.values->GetBool(row.key, true) ? u"true" : u"false";
        row.description = u"";
    }
    choice_ = choice;
    table_.count = choice.count;
    table_.rows = rows_;
    return S_OK;
}

HRESULT GpuSelectionPanel::getPanelSink(IPanelListener** out) { return copyPanelSink(this, out); }

HRESULT GpuSelectionPanel::onPanelEvent(IStackPanel* /*panel*/, std::uint32_t /*code*/, void* /*data*/, bool* redraw)
{
    if (redraw)
        *redraw = false;
    return S_OK;
}

bool GpuSelectionPanel::onPanelButton(IStackPanel* /*panel*/, std::int32_t /*button*/, HRESULT* result)
{
    if (result)
        *result = S_OK;
    return false;
}

HRESULT createGpuSelectionPanel(GpuSelectionPanel** out, IPropertySet* settings)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<GpuSelectionPanel> panel(new (std::nothrow) GpuSelectionPanel);
    if (!panel)
        return E_OUTOFMEMORY;
    // Both S_FALSE and a failure leave `out` null, and the holder then drops the half-built panel.
    const HRESULT built = panel->build(settings);
    if (built != S_OK)
        return built;
    *out = panel.detach();
    return S_OK;
}

PanelDialogTexts::PanelDialogTexts(std::uint32_t titleId, std::uint32_t headingId, std::uint32_t descriptionId)
{
    (void)loadLocalizedString(titleId, title_, u"");
    (void)loadLocalizedString(headingId, heading_, u"");
    (void)loadLocalizedString(descriptionId, description_, u"");
}

PanelDialogRequest PanelDialogTexts::request(IPanelContentSource* source) const
{
    PanelDialogRequest out;
    out.templateId = kPanelDialogTemplateOkCancel;
    out.title = stringText(title_) ? stringText(title_) : u"";
    out.heading = stringText(heading_) ? stringText(heading_) : u"";
    out.description = stringText(description_) ? stringText(description_) : u"";
    out.source = source;
    out.flags = kPanelDialogPanelFlags;
    return out;
}

HRESULT runGpuSelection(const AppServices& services, PanelDialogRunner& dialog)
{
    if (!services.settings)
        return E_UNEXPECTED;
    IPropertySet* settings = services.settings->userSettings();
    Holder<GpuSelectionPanel> panel;
    const HRESULT built = createGpuSelectionPanel(panel.put(), settings);
    if (built != S_OK) {
        (void)showMessageBoxKind(services, kNoCudaDeviceTextId, kNoCudaDeviceCaptionId, kBoxClose,
                                 kNoCudaDeviceBoxHeight);
        return built;
    }
    const PanelDialogTexts texts(kGpuSelectionTitleId, kGpuSelectionHeadingId, kGpuSelectionDescriptionId);
    // S_FALSE from a cancelled dialog returns here too, before the mask is written.
    const HRESULT answer = dialog.run(texts.request(panel.get()));
    if (answer != S_OK)
        return answer;
    return panel->save(settings);
}

} // namespace vm
