// The properties of one rig: its braced GUID (read-only) and its name. A
// changed name loses its leading blanks, tabs and line breaks and renames
// the rig (marking the project modified); a name that is empty after that
// puts the rig's current name back into the row, and a row without any
// value shows the GUID text. Below its two rows the panel shows the rig's
// pose rows (a "Rig definition" row whose "Import" link imports a rig setup
// file into the rig, then one "Relative pose N" row per camera); they
// follow the rig's poses when they change. User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "applications/ui/panels/rig_pose_rows.h"
#include "applications/ui/settings/property_grid_panel.h"

#include <string>

namespace vm {

inline constexpr char16_t kRigIdKey[] = u"inpRigId";
inline constexpr char16_t kRigNameKey[] = u"inpRig";

class RigPropertiesPanel final : public ComObject<RigPropertiesPanel, IPanelListener, IPanelOwnRows> {
public:
    // Fills the store from the rig the alignment front end knows by `rig`
    // (without one the panel has no pose rows); E_OUTOFMEMORY when the
    // store cannot be made.
    HRESULT init(const AppServices& services, const GUID& rig);
    // The same for a rig held elsewhere (the rigs detected by the rig
    // wizard); E_INVALIDARG without one.
    HRESULT init(const AppServices& services, IRigDefinition* rig);

    // What the pose rows' clicks and the "Import" link do; by default the
    // clicks are broadcast from the main queue through the services'
    // events and the link runs importRigSetup with the services. Set
    // before the rows are built.
    void setPoseRowBroadcast(RigPoseBroadcast broadcast) { broadcast_ = std::move(broadcast); }
    void setPoseImportAction(PoseImportAction action) { import_ = std::move(action); }

    IPropertySet* store() const { return store_.get(); }
    static const SettingsRowTable* rowTable();
    // "Rig - " and the braced GUID: the title once the panel is pinned.
    std::u16string pinnedTitle() const;

    HRESULT onRowChanged(const char16_t* key, std::uint32_t rowId) override;
    HRESULT onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw) override;
    bool onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result) override;

    // The pose rows, after the table's rows.
    HRESULT appendPanelRows(PropertyGrid& grid) override;

private:
    friend class ComObject<RigPropertiesPanel, IPanelListener, IPanelOwnRows>;
    ~RigPropertiesPanel() override = default;

    HRESULT fill();
    HRESULT rename();
    // The rig given, else the one the front end knows now (may be null).
    Holder<IRigDefinition> definition() const;

    AppServices services_;
    GUID rig_{};
    Holder<IRigDefinition> given_;
    Holder<IPropertySet> store_;
    RigPoseBroadcast broadcast_;
    PoseImportAction import_;
};

} // namespace vm
