// The pose of one camera of a rig definition: its index, whether it is the
// reference, its kind (unknown, draft, exact) and, for a draft or exact
// pose, its position and yaw, pitch and roll in degrees. Each edit is
// written back into the rig at once; the panel fills itself again when the
// rig's poses change. User-interface thread only.
#pragma once

#include "applications/app/jobs/rigs/rig_setup_import.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "applications/ui/settings/property_grid_panel.h"

#include <cstdint>

namespace vm {

inline constexpr char16_t kCameraPoseIndexKey[] = u"camposeID";
inline constexpr char16_t kCameraPoseIsReferenceKey[] = u"camposeIsRef";
inline constexpr char16_t kCameraPoseKindKey[] = u"camposeRelPose";
inline constexpr char16_t kCameraPoseXKey[] = u"camposeX";
inline constexpr char16_t kCameraPoseYKey[] = u"camposeY";
inline constexpr char16_t kCameraPoseZKey[] = u"camposeZ";
inline constexpr char16_t kCameraPoseYawKey[] = u"camposeYaw";
inline constexpr char16_t kCameraPosePitchKey[] = u"camposePitch";
inline constexpr char16_t kCameraPoseRollKey[] = u"camposeRoll";

class CameraPosePanel final : public ComObject<CameraPosePanel, IPanelListener> {
public:
    // Fills the store from camera `index` of `rig`; E_POINTER for a null
    // rig, E_INVALIDARG for an index not below its camera count.
    HRESULT init(IRigDefinition* rig, std::uint32_t index);

    IPropertySet* store() const { return store_.get(); }
    // The reference camera's table labels its kind row "Pose", the others'
    // "Relative pose".
    const SettingsRowTable* rowTable() const;
    static const SettingsRowTable* rowTable(bool reference);

    HRESULT onRowChanged(const char16_t* key, std::uint32_t rowId) override;
    HRESULT onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw) override;
    bool onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result) override;

private:
    friend class ComObject<CameraPosePanel, IPanelListener>;
    ~CameraPosePanel() override = default;

    HRESULT fill();

    Holder<IRigDefinition> rig_;
    std::uint32_t index_ = 0;
    Holder<IPropertySet> store_;
};

} // namespace vm
