#include "applications/ui/panels/rig_properties_panel.h"

#include "applications/core/text/guid_text.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <iterator>

namespace vm {

namespace {

constexpr SettingsRow rigRow(const char16_t* label, const char16_t* key, std::uint32_t id, std::uint32_t flags,
                             const char16_t* description)
{
    SettingsRow row;
    row.type = kRowText;
    row.label = label;
    row.key = key;
    row.rowId = id;
    row.flags = rowFlagBits(flags);
    row.defaultValue = u"";
    row.description = description;
    return row;
}

constexpr SettingsRow kRigRows[] = {
    rigRow(u"Rig ID", kRigIdKey, 1, kRowReadOnly, u"Rig unique identifier"),
    rigRow(u"Name", kRigNameKey, 2, 0, u"Rig-friendly name"),
};
constexpr SettingsRowTable kRigTable{GUID{}, static_cast<std::uint32_t>(std::size(kRigRows)), kRigRows};

std::u16string bracedGuid(const GUID& id)
{
    char16_t buffer[kGuidTextBytes] = {};
    return formatGuid(id, buffer) < 0 ? std::u16string() : std::u16string(buffer);
}

bool isLeadingBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

} // namespace

const SettingsRowTable* RigPropertiesPanel::rowTable() { return &kRigTable; }

std::u16string RigPropertiesPanel::pinnedTitle() const { return u"Rig - " + bracedGuid(rig_); }

HRESULT RigPropertiesPanel::init(const AppServices& services, const GUID& rig)
{
    services_ = services;
    rig_ = rig;
    VM_RETURN_IF_FAILED(createPropertySet(store_.put()));
    VM_RETURN_IF_FAILED(store_->SetString(kRigIdKey, bracedGuid(rig).c_str()));
    ISfmPipeline* frontEnd = services.stores ? services.stores->sfmPipeline() : nullptr;
    Holder<IRigDefinition> definition;
    if (frontEnd && SUCCEEDED(frontEnd->findRigDefinition(&rig_, definition.put())) && definition)
        VM_RETURN_IF_FAILED(store_->SetString(kRigNameKey, definition->getRigName() ? definition->getRigName() : u""));
    return S_OK;
}

HRESULT RigPropertiesPanel::rename()
{
    ISfmPipeline* frontEnd = services_.stores ? services_.stores->sfmPipeline() : nullptr;
    Holder<IRigDefinition> definition;
    if (frontEnd)
        (void)frontEnd->findRigDefinition(&rig_, definition.put());
    if (!store_->Contains(kRigNameKey) || store_->GetType(kRigNameKey) == 0)
        return store_->SetString(kRigNameKey, bracedGuid(rig_).c_str());
    const std::u16string typed = store_->GetString(kRigNameKey, u"");
    std::size_t start = 0;
    while (start < typed.size() && isLeadingBlank(typed[start]))
        ++start;
    const std::u16string name = typed.substr(start);
    if (name.empty()) {
        const char16_t* current = definition ? definition->getRigName() : nullptr;
        return store_->SetString(kRigNameKey, current ? current : u"");
    }
    if (start > 0)
        VM_RETURN_IF_FAILED(store_->SetString(kRigNameKey, name.c_str()));
    if (!definition)
        return E_FAIL;
    const char16_t* before = definition->getRigName();
    if (before && name == before)
        return S_FALSE;
    VM_RETURN_IF_FAILED(definition->setRigName(name.c_str()));
    if (services_.project)
        (void)services_.project->markProjectModified(true);
    return S_OK;
}

HRESULT RigPropertiesPanel::onRowChanged(const char16_t* key, std::uint32_t)
{
    if (!key || std::u16string_view(key) != kRigNameKey)
        return S_OK;
    return rename();
}

HRESULT RigPropertiesPanel::onPanelEvent(IStackPanel*, std::uint32_t, void*, bool* redraw)
{
    if (redraw)
        *redraw = false;
    return S_OK;
}

bool RigPropertiesPanel::onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result)
{
    if (result)
        *result = S_OK;
    // The pin button names the rig in the title and goes.
    if (button == 2 && panel) {
        (void)panel->setNameText(pinnedTitle().c_str());
        panel->setFlags(panel->getFlags() & ~0x8u);
    }
    return false;
}

} // namespace vm
