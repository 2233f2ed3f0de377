#include "applications/ui/panels/camera_pose_panel.h"

#include "applications/ui/panels/camera_pose_values.h"
#include "applications/ui/panels/settings_row_makers.h"

#include <string_view>

namespace vm {

namespace {

using row_makers::entry;
using row_makers::table;
using row_makers::valueRow;
using row_makers::when;
using row_makers::yesNoRow;

constexpr SettingsRow angleRow(const char16_t* label, const char16_t* key, std::uint32_t id,
                               const char16_t* description)
{
    SettingsRow row = valueRow(kRowFloat, label, key, id, 0, u"0", description);
    row.minimum = RowNumber::ofReal(-180.0);
    row.maximum = RowNumber::ofReal(180.0);
    return row;
}

constexpr SettingsRow kKinds[] = {
    entry(u"Unknown", 0, u"Align cameras automatically"),
    entry(u"Draft, registration will be optimized", 1, u"Use camera registration as initialization"),
    entry(u"Exact, use existing registration", 2, u"Assume that cameras are registered precisely"),
};
constexpr SettingsRowTable kKindTable = table(kKinds);

constexpr SettingsRow kindRow(const char16_t* label, const char16_t* description)
{
    SettingsRow row = valueRow(kRowIntegerChoice, label, kCameraPoseKindKey, 3, 0, u"0", description);
    row.children = &kKindTable;
    return row;
}

constexpr SettingsRow kPoseRows[] = {
    valueRow(kRowFloat, u"x", kCameraPoseXKey, 4, 0, u"0", u"X coordinate"),
    valueRow(kRowFloat, u"y", kCameraPoseYKey, 5, 0, u"0", u"Y coordinate"),
    valueRow(kRowFloat, u"z", kCameraPoseZKey, 6, 0, u"0", u"Z coordinate"),
    angleRow(u"Yaw / Heading", kCameraPoseYawKey, 7, u"Rotation of camera around X axis"),
    angleRow(u"Pitch / Elevation", kCameraPosePitchKey, 8, u"Rotation of camera around Y axis"),
    angleRow(u"Roll / Bank", kCameraPoseRollKey, 9, u"Rotation of camera around Z axis"),
};
constexpr SettingsRowTable kPoseTable = table(kPoseRows);

constexpr SettingsRow kIndexRow = valueRow(kRowSignedInteger, u"Pose index", kCameraPoseIndexKey, 1, kRowReadOnly, u"0",
                                           u"Camera index within the mounted rig");

constexpr SettingsRow isReferenceRow()
{
    SettingsRow row = yesNoRow(u"Is referenced", kCameraPoseIsReferenceKey, 2, false,
                               u"If TRUE, other camera poses are referenced from this pose. Rotation and position of "
                               u"the <span style=\"color: #cc8143\">reference</span> pose are both zero");
    row.flags = rowFlagBits(kRowReadOnly);
    return row;
}

// The six pose rows show for a draft or an exact pose only.
constexpr SettingsRow kReferenceRows[] = {
    kIndexRow,
    isReferenceRow(),
    kindRow(u"Pose", u"Other transformations will be relative to this pose"),
    when(kCameraPoseKindKey, 1, &kPoseTable),
    when(kCameraPoseKindKey, 2, &kPoseTable),
};
constexpr SettingsRow kRelativeRows[] = {
    kIndexRow,
    isReferenceRow(),
    kindRow(u"Relative pose", u"Transformation relative to a reference pose"),
    when(kCameraPoseKindKey, 1, &kPoseTable),
    when(kCameraPoseKindKey, 2, &kPoseTable),
};
constexpr SettingsRowTable kReferenceTable = table(kReferenceRows);
constexpr SettingsRowTable kRelativeTable = table(kRelativeRows);

bool isAngleKey(std::u16string_view key)
{
    return key == kCameraPoseYawKey || key == kCameraPosePitchKey || key == kCameraPoseRollKey;
}

int coordinateOf(std::u16string_view key)
{
    if (key == kCameraPoseXKey)
        return 0;
    if (key == kCameraPoseYKey)
        return 1;
    if (key == kCameraPoseZKey)
        return 2;
    return -1;
}

} // namespace

const SettingsRowTable* CameraPosePanel::rowTable(bool reference)
{
    return reference ? &kReferenceTable : &kRelativeTable;
}

const SettingsRowTable* CameraPosePanel::rowTable() const { return rowTable(index_ == 0); }

HRESULT CameraPosePanel::init(IRigDefinition* rig, std::uint32_t index)
{
    if (!rig)
        return E_POINTER;
    if (index >= rig->getRigCameraCount())
        return E_INVALIDARG;
    rig_ = Holder<IRigDefinition>(rig);
    index_ = index;
    VM_RETURN_IF_FAILED(createPropertySet(store_.put()));
    return fill();
}

HRESULT CameraPosePanel::fill()
{
    RigCamera camera{};
    VM_RETURN_IF_FAILED(rig_->getRigCamera(index_, &camera));
    VM_RETURN_IF_FAILED(store_->SetInt32(kCameraPoseIndexKey, static_cast<std::int32_t>(index_)));
    VM_RETURN_IF_FAILED(store_->SetBool(kCameraPoseIsReferenceKey, index_ == 0));
    const CameraPoseAngles angles = cameraPoseAnglesFromRotation(camera.rotation);
    VM_RETURN_IF_FAILED(store_->SetDouble(kCameraPoseYawKey, angles.yawDegrees));
    VM_RETURN_IF_FAILED(store_->SetDouble(kCameraPosePitchKey, angles.pitchDegrees));
    VM_RETURN_IF_FAILED(store_->SetDouble(kCameraPoseRollKey, angles.rollDegrees));
    VM_RETURN_IF_FAILED(store_->SetDouble(kCameraPoseXKey, camera.translation[0]));
    VM_RETURN_IF_FAILED(store_->SetDouble(kCameraPoseYKey, camera.translation[1]));
    VM_RETURN_IF_FAILED(store_->SetDouble(kCameraPoseZKey, camera.translation[2]));
    return store_->SetInt32(kCameraPoseKindKey, static_cast<std::int32_t>(cameraPoseKindFromFlags(camera.priorFlags)));
}

HRESULT CameraPosePanel::onRowChanged(const char16_t* key, std::uint32_t)
{
    if (!key || !rig_)
        return S_OK;
    const std::u16string_view changed(key);
    const int coordinate = coordinateOf(changed);
    if (changed != kCameraPoseKindKey && coordinate < 0 && !isAngleKey(changed))
        return S_OK;
    RigCamera camera{};
    VM_RETURN_IF_FAILED(rig_->getRigCamera(index_, &camera));
    if (changed == kCameraPoseKindKey)
        setCameraPoseChoice(camera, store_->GetInt32(kCameraPoseKindKey, 0));
    else if (coordinate >= 0)
        camera.translation[coordinate] = store_->GetDouble(key, camera.translation[coordinate]);
    else
        setCameraPoseAngles(camera,
                            {store_->GetDouble(kCameraPoseYawKey, 0.0), store_->GetDouble(kCameraPosePitchKey, 0.0),
                             store_->GetDouble(kCameraPoseRollKey, 0.0)});
    return rig_->setRigCamera(index_, &camera);
}

HRESULT CameraPosePanel::onPanelEvent(IStackPanel*, std::uint32_t code, void*, bool* redraw)
{
    if (redraw)
        *redraw = false;
    if (code != kAppEventRigPosesChanged || !rig_)
        return S_OK;
    VM_RETURN_IF_FAILED(fill());
    if (redraw)
        *redraw = true;
    return S_OK;
}

bool CameraPosePanel::onPanelButton(IStackPanel*, std::int32_t, HRESULT* result)
{
    if (result)
        *result = S_OK;
    return false;
}

} // namespace vm
