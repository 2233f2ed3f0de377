/*
 * Backs two property panels with a property set each: init copies the item's values into the
 * store, and onRowChanged carries an edit to the item and then refreshes the store from it. The
 * rig instance panel writes a trimmed name back, while the rig definition panel runs an import
 * action and reads the camera count again. A row change that arrives before init is ignored,
 * because there is no item to apply it to.
 */
#include "applications/ui/panels/rig_item_panels.h"

#include "applications/app/jobs/rigs/rig_setup_import.h"
#include "applications/core/text/guid_text.h"
#include "applications/ui/panels/settings_row_makers.h"

#include <string_view>

namespace vm {

namespace {

using row_makers::table;
using row_makers::valueRow;

constexpr SettingsRow kInstanceRows[] = {
    valueRow(kRowText, u"Rig pose ID", kRigInstanceIdKey, 1, kRowReadOnly, u"", u"Unique rig pose identifier"),
    valueRow(kRowText, u"Name", kRigInstanceNameKey, 2, 0, u"", u"Name of the rig pose"),
};
constexpr SettingsRowTable kInstanceTable = table(kInstanceRows);

// Pressing this button is handled in RigDefinitionPanel::onRowChanged under the row's key, not in
// onPanelButton.
constexpr SettingsRow importButton()
{
    SettingsRow row = valueRow(kRowCommandButton, u"Import rig definition", kRigSetupImportKey, 2, 0, u"Import",
                               u"Import rig definition from a file");
    return row;
}

constexpr SettingsRow kDefinitionRows[] = {
    valueRow(kRowSignedInteger, u"Number of cameras in the rig", kRigCameraCountKey, 1, kRowReadOnly, u"0",
             u"Number of cameras in the rig"),
    importButton(),
};
constexpr SettingsRowTable kDefinitionTable = table(kDefinitionRows);

bool isLeadingBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// If the GUID cannot be formatted the result is empty, so the ID row stays blank and init still
// succeeds.
std::u16string bracedGuid(const GUID& id)
{
    char16_t buffer[kGuidTextBytes] = {};
    return formatGuid(id, buffer, kGuidTextBytes) < 0 ? std::u16string() : std::u16string(buffer);
}

} // namespace

// Trims the front only: "  Rig 1 " becomes "Rig 1 " with its last blank kept. Text made of blanks
// alone gives an empty string.
std::u16string withoutLeadingBlanks(std::u16string_view text)
{
    std::size_t start = 0;
    while (start < text.size() && isLeadingBlank(text[start]))
        ++start;
    return std::u16string(text.substr(start));
}

// --- rig instance ---

const SettingsRowTable* RigInstancePanel::rowTable() { return &kInstanceTable; }

HRESULT RigInstancePanel::init(IRigInstance* instance)
{
    if (!instance)
        return E_POINTER;
    instance_ = Holder<IRigInstance>(instance);
    VM_RETURN_IF_FAILED(createPropertySet(store_.put()));
    GUID id{};
    VM_RETURN_IF_FAILED(instance->getInstanceId(&id));
    VM_RETURN_IF_FAILED(store_->SetString(kRigInstanceIdKey, bracedGuid(id).c_str()));
    const char16_t* name = instance->getRigName();
    return store_->SetString(kRigInstanceNameKey, name ? name : u"");
}

// Changes of other rows and a null key are answered S_OK without touching the instance.
HRESULT RigInstancePanel::onRowChanged(const char16_t* key, std::uint32_t)
{
    if (!key || std::u16string_view(key) != kRigInstanceNameKey || !instance_)
        return S_OK;
    const std::u16string typed = store_->GetString(kRigInstanceNameKey, u"");
    const std::u16string name = withoutLeadingBlanks(typed);
    if (!name.empty())
        VM_RETURN_IF_FAILED(instance_->setRigName(name.c_str()));
    // Trimming can only shorten the text, so comparing lengths shows whether anything was removed.
    // " Rig" has 4 characters and "Rig" has 3, so the row is written again; "Rig" typed as such
    // leaves it alone. Text of blanks alone is not passed to setRigName, and the row returns to
    // the current name.
    if (name.empty() || name.size() != typed.size()) {
        const char16_t* current = instance_->getRigName();
        VM_RETURN_IF_FAILED(store_->SetString(kRigInstanceNameKey, current ? current : u""));
    }
    return S_OK;
}

HRESULT RigInstancePanel::onPanelEvent(IStackPanel*, std::uint32_t, void*, bool* redraw)
{
    if (redraw)
        *redraw = false;
    return S_OK;
}

bool RigInstancePanel::onPanelButton(IStackPanel*, std::int32_t, HRESULT* result)
{
    if (result)
        *result = S_OK;
    return false;
}

// --- rig definition ---

const SettingsRowTable* RigDefinitionPanel::rowTable() { return &kDefinitionTable; }

HRESULT RigDefinitionPanel::init(const AppServices& services, IRigDefinition* rig)
{
    // services is captured by value, so the button can still use it after the caller's object is
    // gone.
    return init(rig, [services](IRigDefinition* target) { return importRigSetup(services, target); });
}

// Both arguments are checked before a member is set, so a rejected call leaves the panel as it
// was.
HRESULT RigDefinitionPanel::init(IRigDefinition* rig, ImportAction import)
{
    if (!rig)
        return E_POINTER;
    if (!import)
        return E_INVALIDARG;
    rig_ = Holder<IRigDefinition>(rig);
    import_ = std::move(import);
    VM_RETURN_IF_FAILED(createPropertySet(store_.put()));
    return store_->SetInt32(kRigCameraCountKey, static_cast<std::int32_t>(rig->getRigCameraCount()));
}

HRESULT RigDefinitionPanel::onRowChanged(const char16_t* key, std::uint32_t)
{
    if (!key || std::u16string_view(key) != kRigSetupImportKey || !rig_)
        return S_OK;
    // A failed import returns its code and leaves the shown count alone. Otherwise the count is
    // taken from the rig as it stands when the action returns.
    VM_RETURN_IF_FAILED(import_(rig_.get()));
    return store_->SetInt32(kRigCameraCountKey, static_cast<std::int32_t>(rig_->getRigCameraCount()));
}

HRESULT RigDefinitionPanel::onPanelEvent(IStackPanel*, std::uint32_t, void*, bool* redraw)
{
    if (redraw)
        *redraw = false;
    return S_OK;
}

bool RigDefinitionPanel::onPanelButton(IStackPanel*, std::int32_t, HRESULT* result)
{
    if (result)
        *result = S_OK;
    return false;
}

} // namespace vm
