// The panels of a rig instance and of a rig definition as a whole. A rig
// instance shows its braced GUID (read-only) and its name: a changed name
// loses its leading blanks, tabs and line breaks, and the row then shows
// the instance's name as it stands whenever something was removed or
// nothing was left. A rig definition shows its camera count and a button
// that imports a rig setup file into it. User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "applications/ui/settings/property_grid_panel.h"

#include <functional>
#include <string>

namespace vm {

inline constexpr char16_t kRigInstanceIdKey[] = u"rigposeID";
inline constexpr char16_t kRigInstanceNameKey[] = u"rigposeName";
inline constexpr char16_t kRigCameraCountKey[] = u"vmpsCountOfCamerakey";
inline constexpr char16_t kRigSetupImportKey[] = u"vmpsImportKey";

// The text without its leading spaces, tabs, carriage returns and line
// feeds.
std::u16string withoutLeadingBlanks(std::u16string_view text);

class RigInstancePanel final : public ComObject<RigInstancePanel, IPanelListener> {
public:
    // Fills the store from the instance; E_POINTER for a null one.
    HRESULT init(IRigInstance* instance);

    IPropertySet* store() const { return store_.get(); }
    static const SettingsRowTable* rowTable();

    HRESULT onRowChanged(const char16_t* key, std::uint32_t rowId) override;
    HRESULT onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw) override;
    bool onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result) override;

private:
    friend class ComObject<RigInstancePanel, IPanelListener>;
    ~RigInstancePanel() override = default;

    Holder<IRigInstance> instance_;
    Holder<IPropertySet> store_;
};

class RigDefinitionPanel final : public ComObject<RigDefinitionPanel, IPanelListener> {
public:
    // What the import button runs for the rig.
    using ImportAction = std::function<HRESULT(IRigDefinition* rig)>;

    // Fills the store from the rig; the button runs importRigSetup with
    // `services` (the Open dialog, then the queued import).
    HRESULT init(const AppServices& services, IRigDefinition* rig);
    // The same with the button's action given; E_INVALIDARG without one.
    HRESULT init(IRigDefinition* rig, ImportAction import);

    IPropertySet* store() const { return store_.get(); }
    static const SettingsRowTable* rowTable();

    HRESULT onRowChanged(const char16_t* key, std::uint32_t rowId) override;
    HRESULT onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw) override;
    bool onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result) override;

private:
    friend class ComObject<RigDefinitionPanel, IPanelListener>;
    ~RigDefinitionPanel() override = default;

    Holder<IRigDefinition> rig_;
    ImportAction import_;
    Holder<IPropertySet> store_;
};

} // namespace vm
