// The properties of one rig: its braced GUID (read-only) and its name. A
// changed name loses its leading blanks, tabs and line breaks and renames
// the rig (marking the project modified); a name that is empty after that
// puts the rig's current name back into the row, and a row without any
// value shows the GUID text. User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/ui/settings/property_grid_panel.h"

#include <string>

namespace vm {

inline constexpr char16_t kRigIdKey[] = u"inpRigId";
inline constexpr char16_t kRigNameKey[] = u"inpRig";

class RigPropertiesPanel final : public ComObject<RigPropertiesPanel, IPanelListener> {
public:
    // Fills the store from the rig; E_OUTOFMEMORY when it cannot be made.
    HRESULT init(const AppServices& services, const GUID& rig);

    IPropertySet* store() const { return store_.get(); }
    static const SettingsRowTable* rowTable();
    // "Rig - " and the braced GUID: the title once the panel is pinned.
    std::u16string pinnedTitle() const;

    HRESULT onRowChanged(const char16_t* key, std::uint32_t rowId) override;
    HRESULT onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw) override;
    bool onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result) override;

private:
    friend class ComObject<RigPropertiesPanel, IPanelListener>;
    ~RigPropertiesPanel() override = default;

    HRESULT rename();

    AppServices services_;
    GUID rig_{};
    Holder<IPropertySet> store_;
};

} // namespace vm
