#include "applications/ui/panels/input_selection_rows.h"

#include <iterator>

namespace vm {

namespace {

constexpr std::uint32_t kReadOnly = kRowReadOnly;
constexpr std::uint32_t kShownIfSet = kRowReadOnly | kRowHideWhenEmpty;

constexpr SettingsRow valueRow(std::uint16_t type, const char16_t* label, const char16_t* key, std::uint32_t id,
                               std::uint32_t flags, RowText defaultValue, const char16_t* description)
{
    SettingsRow row;
    row.type = type;
    row.label = label;
    row.key = key;
    row.rowId = id;
    row.flags = rowFlagBits(flags);
    row.defaultValue = defaultValue;
    row.description = description;
    return row;
}

constexpr SettingsRow rangedRow(std::uint16_t type, const char16_t* label, const char16_t* key, std::uint32_t id,
                                RowNumber minimum, RowNumber maximum, RowText defaultValue, const char16_t* description)
{
    SettingsRow row = valueRow(type, label, key, id, 0, defaultValue, description);
    row.minimum = minimum;
    row.maximum = maximum;
    return row;
}

constexpr SettingsRow choiceRow(const char16_t* label, const char16_t* key, std::uint32_t id,
                                const char16_t* description, const SettingsRowTable* entries)
{
    SettingsRow row = valueRow(kRowIntegerChoice, label, key, id, 0, u"0", description);
    row.children = entries;
    return row;
}

constexpr SettingsRow entry(const char16_t* label, std::int32_t value)
{
    SettingsRow row;
    row.label = label;
    row.minimum = RowNumber::of(value);
    return row;
}

constexpr SettingsRow groupRow(const char16_t* label, std::uint32_t id, const char16_t* description,
                               const SettingsRowTable* children)
{
    SettingsRow row;
    row.type = kRowGroup;
    row.label = label;
    row.rowId = id;
    row.description = description;
    // Groups start expanded.
    row.defaultValue = u"";
    row.children = children;
    return row;
}

constexpr SettingsRow when(const char16_t* key, std::int32_t value, const SettingsRowTable* children)
{
    SettingsRow row;
    row.type = kRowCondition;
    row.key = key;
    row.minimum = RowNumber::of(value);
    row.children = children;
    return row;
}

// A Boolean key compares as -1 when true.
constexpr std::int32_t kTrue = -1;

template <std::size_t N>
constexpr SettingsRowTable table(const SettingsRow (&rows)[N])
{
    return SettingsRowTable{GUID{}, static_cast<std::uint32_t>(N), rows};
}

constexpr SettingsRow floatRow(const char16_t* label, const char16_t* key, std::uint32_t id, std::uint32_t flags,
                               const char16_t* defaultValue, const char16_t* description)
{
    return valueRow(kRowFloat, label, key, id, flags, defaultValue, description);
}

// --- "Input" ---

constexpr SettingsRow kRiggingRows[] = {
    valueRow(kRowText, u"Rig Id", u"inpRigId", 130, kReadOnly, u"",
             u"Identifier of a rig mount, e.g. 4 synchronized cameras on a stick"),
    valueRow(kRowText, u"Rig Instance", u"inpRigInstance", 131, kReadOnly, u"",
             u"Identifier of a rig instance at some position, place1, place2, ..."),
    valueRow(kRowSignedInteger, u"Pose index", u"inpRigIndex", 132, kReadOnly, u"0",
             u"Camera index within the mounted rig"),
};
constexpr SettingsRowTable kRiggingTable = table(kRiggingRows);

constexpr SettingsRow kInputRows[] = {
    valueRow(kRowText, u"File name", u"inpFile", 1, kShownIfSet, u"(image)", u"Input file name and location"),
    valueRow(kRowText, u"Model", u"inpCamModel", 133, kShownIfSet, {}, u"Camera model and make"),
    valueRow(kRowText, u"Lens model", u"inpLensModel", 134, kShownIfSet, {}, u"Camera lens model"),
    valueRow(kRowSignedInteger, u"Width", u"inpWidth", 40, kReadOnly, u"0", u"Image width in pixels"),
    valueRow(kRowSignedInteger, u"Height", u"inpHeight", 41, kReadOnly, u"0", u"Image height in pixels"),
    valueRow(kRowText, u"Pixel format", u"inpWicPixelFormat", 137, kReadOnly, {}, u"Image pixel format"),
    valueRow(kRowSignedInteger, u"Features", u"inpFeatures", 2, kReadOnly, u"0", u"Count of detected image features"),
    groupRow(u"Rigging", 0x9031, u"Rigging parameters", &kRiggingTable),
};
constexpr SettingsRowTable kInputTable = table(kInputRows);

// --- "Editor" ---

constexpr SettingsRow kFeatureModes[] = {
    entry(u"Merge using overlaps", 0),
    entry(u"Use component features", 1),
    entry(u"Use all image features", 2),
};
constexpr SettingsRowTable kFeatureModeTable = table(kFeatureModes);

constexpr SettingsRow kRegisteredRows[] = {
    valueRow(kRowBoolean, u"Enable in component", u"aligEnableInComponent", 202, 0, u"true",
             u"Enable in model reconstruction"),
    valueRow(kRowBoolean, u"Lock relative pose", u"aligFixedSfm", 203, 0, u"true",
             u"Set a camera pose unchanged during registration"),
};
constexpr SettingsRowTable kRegisteredTable = table(kRegisteredRows);

constexpr SettingsRow kEditorRows[] = {
    choiceRow(u"Features source", u"aligFeaturesMode", 9, u"Image features mode", &kFeatureModeTable),
    valueRow(kRowBoolean, u"Enable alignment", u"inpEnabled", 4, 0, u"true",
             u"Enable/disable this image in the registration process"),
    valueRow(kRowBoolean, u"Enable meshing", u"inpMeshing", 11, 0, u"true",
             u"Enable/disable this image in the model computation/meshing"),
    valueRow(kRowBoolean, u"Enable texturing and coloring", u"inpTexturing", 6, 0, u"true",
             u"Enable/disable this image during texture calculation"),
    valueRow(kRowBoolean, u"Registered", u"aligIsReg", 200, kReadOnly, u"false",
             u"Indicates whether the input is registered or not"),
    when(u"aligIsReg", kTrue, &kRegisteredTable),
};
constexpr SettingsRowTable kEditorTable = table(kEditorRows);

// --- "Priors": pose ---

constexpr SettingsRow kRelativeSystemRows[] = {
    valueRow(kRowCoordinateSystem, u"Relative coordinates", u"inpPosePriorRelativeCs", 129, 0, {},
             u"Coordinate system for a pre-calibrated component"),
};
constexpr SettingsRowTable kRelativeSystemTable = table(kRelativeSystemRows);
constexpr SettingsRow kRelativeValidRows[] = {when(u"inpPosePriorRelativeHasCs", 1, &kRelativeSystemTable)};
constexpr SettingsRowTable kRelativeValidTable = table(kRelativeValidRows);

constexpr SettingsRow kPoseKinds[] = {
    entry(u"Unknown", 0),
    entry(u"Position", 1),
    entry(u"Position and orientation", 2),
    entry(u"Locked", 3),
};
constexpr SettingsRowTable kPoseKindTable = table(kPoseKinds);

constexpr SettingsRow kCartesianRows[] = {
    valueRow(kRowDouble, u"x", u"inpTx", 121, 0, u"0", u"X coordinate"),
    valueRow(kRowDouble, u"y", u"inpTy", 122, 0, u"0", u"Y coordinate"),
    valueRow(kRowDouble, u"z", u"inpTz", 123, 0, u"0", u"Z coordinate"),
};
constexpr SettingsRowTable kCartesianTable = table(kCartesianRows);

constexpr SettingsRow kGeographicRows[] = {
    valueRow(kRowText, u"Latitude", u"inpTy", 122, 0, {}, u"Latitude"),
    valueRow(kRowText, u"Longitude", u"inpTx", 121, 0, {}, u"Longitude"),
    valueRow(kRowDouble, u"Altitude", u"inpTz", 123, 0, u"0", u"Altitude"),
};
constexpr SettingsRowTable kGeographicTable = table(kGeographicRows);

#define VM_POSITION_ROWS                                                                           \
    valueRow(kRowCoordinateSystem, u"Absolute coordinates", u"inpPosePriorAbsoluteCs", 120, 0, {}, \
             u"Absolute position coordinate system"),                                              \
        when(u"inpPosePriorAbsoluteCsInput", 0, &kCartesianTable),                                 \
        when(u"inpPosePriorAbsoluteCsInput", 1, &kGeographicTable)

#define VM_ORIENTATION_ROWS                                                                                          \
    valueRow(kRowDouble, u"Yaw / Heading", u"inpRy", 125, 0, u"0", u"Yaw angle (rotation around y axis)"),           \
        valueRow(kRowDouble, u"Pitch / Elevation", u"inpRx", 124, 0, u"0", u"Pitch angle (rotation around x axis)"), \
        valueRow(kRowDouble, u"Roll / Bank", u"inpRz", 126, 0, u"0", u"Roll angle (rotation around z axis)")

constexpr SettingsRow kPositionRows[] = {VM_POSITION_ROWS};
constexpr SettingsRowTable kPositionTable = table(kPositionRows);
constexpr SettingsRow kPoseRows[] = {VM_POSITION_ROWS, VM_ORIENTATION_ROWS};
constexpr SettingsRowTable kPoseTable = table(kPoseRows);

#undef VM_POSITION_ROWS
#undef VM_ORIENTATION_ROWS

constexpr SettingsRow kPriorPoseRows[] = {
    valueRow(kRowText, u"Locked pose group", u"inpPosePriorRelativeGroup", 135, 0, {}, u"Locked pose group"),
    when(u"inpPosePriorRelativeValid", 1, &kRelativeValidTable),
    choiceRow(u"Absolute pose", u"inpPose", 127, u"Pose constraint type", &kPoseKindTable),
    when(u"inpPose", 1, &kPositionTable),
    when(u"inpPose", 2, &kPoseTable),
    when(u"inpPose", 3, &kPoseTable),
};
constexpr SettingsRowTable kPriorPoseTable = table(kPriorPoseRows);

// --- "Priors": calibration ---

constexpr SettingsRow kPriorKinds[] = {
    entry(u"Unknown", 0),
    entry(u"Approximate", 1),
    entry(u"Fixed", 2),
};
constexpr SettingsRowTable kPriorKindTable = table(kPriorKinds);

constexpr SettingsRow kIntrinsicRows[] = {
    rangedRow(kRowFloat, u"Focal length (35mm)", u"inpFocal", 102, RowNumber::ofReal(0.1), RowNumber::ofReal(100000.0),
              u"35", u"Camera focal length in the 35mm format"),
    floatRow(u"Principal point x [mm]", u"inpPPX", 103, 0, u"0",
             u"Deviation of the camera principal point in millimeters w.r.t. 35mm film format"),
    floatRow(u"Principal point y [mm]", u"inpPPY", 104, 0, u"0",
             u"Deviation of camera principal point in millimeters w.r.t. 35mm film format"),
    floatRow(u"Skew", u"inpSkew", 105, 0, u"0", u"Camera skew"),
    floatRow(u"Aspect ratio", u"inpAspect", 106, 0, u"1", u"Camera aspect ratio correction factor"),
};
constexpr SettingsRowTable kIntrinsicTable = table(kIntrinsicRows);

constexpr SettingsRow kCalibrationRows[] = {
    rangedRow(kRowSignedInteger, u"Calibration group", u"inpCalibrationGroup", 101, RowNumber::of(-1),
              RowNumber::of(999999), u"-1",
              u"Cameras with the same calibration group share the same calibration parameters"),
    choiceRow(u"Prior", u"inpCalibration", 100, u"Calibration prior", &kPriorKindTable),
    when(u"inpCalibration", 1, &kIntrinsicTable),
    when(u"inpCalibration", 2, &kIntrinsicTable),
};
constexpr SettingsRowTable kCalibrationTable = table(kCalibrationRows);

// --- Lens distortion: the coefficient rows each model shows ---

constexpr const char16_t* kRadialText = u"Distortion model radial coefficient";
constexpr const char16_t* kTangential1Text = u"Distortion model tangential coefficient 1";
constexpr const char16_t* kTangential2Text = u"Distortion model tangential coefficient 2";

// The six coefficient rows of one key family with their ids and flags.
#define VM_COEFFICIENT_ROWS(prefix, base, flags)                                                                       \
    constexpr SettingsRow prefix##Radial1 = floatRow(u"Radial 1", PREFIX u"Radial1", base, flags, u"0", kRadialText);  \
    constexpr SettingsRow prefix##Radial2 = floatRow(u"Radial 2", PREFIX u"Radial2", base + 1, flags, u"0",            \
                                                     kRadialText);                                                     \
    constexpr SettingsRow prefix##Radial3 = floatRow(u"Radial 3", PREFIX u"Radial3", base + 2, flags, u"0",            \
                                                     kRadialText);                                                     \
    constexpr SettingsRow prefix##Radial4 = floatRow(u"Radial 4", PREFIX u"Radial4", base + 3, flags, u"0",            \
                                                     kRadialText);                                                     \
    constexpr SettingsRow prefix##Tangential1 = floatRow(u"Tangential 1", PREFIX u"Tangential1", base + 4, flags,      \
                                                         u"0", kTangential1Text);                                      \
    constexpr SettingsRow prefix##Tangential2 = floatRow(u"Tangential 2", PREFIX u"Tangential2", base + 5, flags,      \
                                                         u"0", kTangential2Text);                                      \
    constexpr SettingsRow prefix##Division[] = {prefix##Radial1};                                                      \
    constexpr SettingsRow prefix##Brown3[] = {prefix##Radial1, prefix##Radial2, prefix##Radial3};                      \
    constexpr SettingsRow prefix##Brown4[] = {prefix##Radial1, prefix##Radial2, prefix##Radial3, prefix##Radial4};     \
    constexpr SettingsRow prefix##Brown3T[] = {prefix##Radial1, prefix##Radial2, prefix##Radial3, prefix##Tangential1, \
                                               prefix##Tangential2};                                                   \
    constexpr SettingsRow prefix##Brown4T[] = {prefix##Radial1, prefix##Radial2,     prefix##Radial3,                  \
                                               prefix##Radial4, prefix##Tangential1, prefix##Tangential2};             \
    constexpr SettingsRowTable prefix##DivisionTable = table(prefix##Division);                                        \
    constexpr SettingsRowTable prefix##Brown3Table = table(prefix##Brown3);                                            \
    constexpr SettingsRowTable prefix##Brown4Table = table(prefix##Brown4);                                            \
    constexpr SettingsRowTable prefix##Brown3TTable = table(prefix##Brown3T);                                          \
    constexpr SettingsRowTable prefix##Brown4TTable = table(prefix##Brown4T)

// The prior's rows are edited; the registration's are results and read-only.
#define PREFIX u"inp"
VM_COEFFICIENT_ROWS(kPrior, 113, 0);
#undef PREFIX
#define PREFIX u"alig"
VM_COEFFICIENT_ROWS(kAligned, 230, kReadOnly);
#undef PREFIX
#undef VM_COEFFICIENT_ROWS

constexpr SettingsRow kDistortionModels[] = {
    entry(u"No lens distortion", 0),
    entry(u"Division", 1),
    entry(u"Brown3", 2),
    entry(u"Brown4", 3),
    entry(u"Brown3 with tangential", 4),
    entry(u"Brown4 with tangential", 5),
};
constexpr SettingsRowTable kDistortionModelTable = table(kDistortionModels);

constexpr SettingsRow kDistortionRows[] = {
    choiceRow(u"Model", u"inpDistortionModel", 112, u"Camera distortion model", &kDistortionModelTable),
    when(u"inpDistortionModel", 1, &kPriorDivisionTable),
    when(u"inpDistortionModel", 2, &kPriorBrown3Table),
    when(u"inpDistortionModel", 3, &kPriorBrown4Table),
    when(u"inpDistortionModel", 4, &kPriorBrown3TTable),
    when(u"inpDistortionModel", 5, &kPriorBrown4TTable),
};
constexpr SettingsRowTable kDistortionTable = table(kDistortionRows);

constexpr SettingsRow kLensRows[] = {
    rangedRow(kRowSignedInteger, u"Lens group", u"inpLensGroup", 111, RowNumber::of(-1), RowNumber::of(999999), u"-1",
              u"Cameras with the same lens group share the same distortion parameters"),
    choiceRow(u"Prior", u"inpDistortion", 110, u"Distortion prior", &kPriorKindTable),
    when(u"inpDistortion", 1, &kDistortionTable),
    when(u"inpDistortion", 2, &kDistortionTable),
};
constexpr SettingsRowTable kLensTable = table(kLensRows);

constexpr SettingsRow kPriorsRows[] = {
    groupRow(u"Prior pose", 0x9032, u"Camera pose constraints", &kPriorPoseTable),
    groupRow(u"Calibration", 0x9001, u"Pinhole camera internal calibration", &kCalibrationTable),
    groupRow(u"Lens distortion", 0x9002, u"Camera optics distortion parameters", &kLensTable),
};
constexpr SettingsRowTable kPriorsTable = table(kPriorsRows);

// --- "Registration" ---

constexpr SettingsRow kAlignedCalibrationRows[] = {
    floatRow(u"Focal length (35mm)", u"aligFocal", 220, kReadOnly, u"35", u"Camera focal length in the 35mm format"),
    floatRow(u"Principal point x [mm]", u"aligPPX", 221, kReadOnly, u"0",
             u"Deviation of the camera principal point in image pixels"),
    floatRow(u"Principal point y [mm]", u"aligPPY", 222, kReadOnly, u"0",
             u"Deviation of the camera principal point in image pixels"),
    floatRow(u"Skew", u"aligSkew", 223, kReadOnly, u"0", u"Camera skew"),
    floatRow(u"Aspect ratio", u"aligAspect", 224, kReadOnly, u"1", u"Camera aspect ratio correction factor"),
};
constexpr SettingsRowTable kAlignedCalibrationTable = table(kAlignedCalibrationRows);

constexpr SettingsRow kAlignedLensRows[] = {
    valueRow(kRowText, u"Model", u"aligLensModel", 237, kReadOnly, {}, u"Lens model"),
    when(u"aligLensModelId", 1, &kAlignedDivisionTable),
    when(u"aligLensModelId", 2, &kAlignedBrown3Table),
    when(u"aligLensModelId", 3, &kAlignedBrown4Table),
    when(u"aligLensModelId", 4, &kAlignedBrown3TTable),
    when(u"aligLensModelId", 5, &kAlignedBrown4TTable),
};
constexpr SettingsRowTable kAlignedLensTable = table(kAlignedLensRows);

constexpr SettingsRow kPoseErrorRows[] = {
    valueRow(kRowDouble, u"Error x", u"alignGcX", 250, kReadOnly, u"0", u"Alignment error in X direction"),
    valueRow(kRowDouble, u"Error y", u"alignGcY", 251, kReadOnly, u"0", u"Alignment error in Y direction"),
    valueRow(kRowDouble, u"Error z", u"alignGcZ", 252, kReadOnly, u"0", u"Alignment error in Z direction"),
    valueRow(kRowDouble, u"Total", u"alignGcTotal", 253, kReadOnly, u"0",
             u"Distance between calculated and defined position of a camera"),
};
constexpr SettingsRowTable kPoseErrorTable = table(kPoseErrorRows);
constexpr SettingsRow kPoseErrorGroup[] = {
    groupRow(u"Registration pose", 0x9003, u"Registration pose errors", &kPoseErrorTable),
};
constexpr SettingsRowTable kPoseErrorGroupTable = table(kPoseErrorGroup);

constexpr SettingsRow kRegistrationRows[] = {
    groupRow(u"Calibration", 0x9001, u"Camera internal calibration", &kAlignedCalibrationTable),
    groupRow(u"Lens distortion", 0x9002, u"Brown's lens distortion parameters", &kAlignedLensTable),
    when(u"alignGcValid", 1, &kPoseErrorGroupTable),
};
constexpr SettingsRowTable kRegistrationTable = table(kRegistrationRows);

// --- The input properties panel: one table per kind of selection ---

constexpr GUID kInputPropertiesTableId = makeGuid("6C575232-38EA-4CF1-9850-17A0F9C24F16");
constexpr SettingsRowTable kNoRows{GUID{}, 0, nullptr};

template <std::size_t N>
constexpr SettingsRowTable propertiesTable(const SettingsRow (&rows)[N])
{
    return SettingsRowTable{kInputPropertiesTableId, static_cast<std::uint32_t>(N), rows};
}

constexpr SettingsRow kDepthWeightRows[] = {
    rangedRow(kRowFloat, u"Weight in meshing", u"inpImageDepthsWeight", 8, RowNumber::ofReal(0.0),
              RowNumber::ofReal(1000.0), u"1.0f", u"Weight of this image during model calculation"),
};
constexpr SettingsRowTable kDepthWeightTable = table(kDepthWeightRows);

constexpr SettingsRow kInComponentRows[] = {
    valueRow(kRowBoolean, u"Enable in component", u"aligEnableInComponent", 202, 0, u"true",
             u"Enable images in meshing and continue"),
    valueRow(kRowBoolean, u"Lock pose for continue", u"aligFixedSfm", 203, 0, u"true",
             u"Set camera relative pose unchanged during the next registration, you can define relative pose "
             u"groups in prior pose settings."),
};
constexpr SettingsRowTable kInComponentTable = table(kInComponentRows);

constexpr SettingsRow kRigGroupRows[] = {groupRow(u"Rigging", 36913, u"Rigging parameters", &kRiggingTable)};
constexpr SettingsRowTable kRigGroupTable = table(kRigGroupRows);

constexpr SettingsRow kResultRows[] = {
    groupRow(u"Registration calibration", 36868, u"Camera internal calibration", &kAlignedCalibrationTable),
    groupRow(u"Registration lens distortion", 36869, u"Camera distortion parameters", &kAlignedLensTable),
    when(u"alignGcValid", 0, &kNoRows),
    when(u"alignGcValid", 1, &kPoseErrorGroupTable),
};
constexpr SettingsRowTable kResultTable = table(kResultRows);

constexpr SettingsRow kFileRow = valueRow(kRowText, u"File name", u"inpFile", 1, kShownIfSet, u"",
                                          u"Input file name and location");
constexpr SettingsRow featuresRow(const char16_t* description)
{
    return valueRow(kRowSignedInteger, u"Features", u"inpFeatures", 2, kReadOnly, u"0", description);
}
constexpr SettingsRow featureSourceRow(const char16_t* label, const char16_t* description)
{
    return choiceRow(label, u"aligFeaturesMode", 9, description, &kFeatureModeTable);
}
constexpr SettingsRow enabledRow(const char16_t* description)
{
    return valueRow(kRowBoolean, u"Enable alignment", u"inpEnabled", 4, 0, u"true", description);
}
constexpr SettingsRow downscaleRow(const char16_t* label, const char16_t* description)
{
    return rangedRow(kRowSignedInteger, label, u"inpImageDepthMapDownscale", 10, RowNumber::of(1), RowNumber::of(100),
                     u"1", description);
}
constexpr SettingsRow poseGroupRow(const char16_t* label, std::uint32_t id)
{
    return groupRow(label, id, u"Camera pose constraints", &kPriorPoseTable);
}

constexpr const char16_t* kFeatureSource = u"Feature source";
constexpr const char16_t* kFeatureMode = u"Image feature mode";
constexpr const char16_t* kFeaturesSource = u"Features source";
constexpr const char16_t* kFeaturesMode = u"Image features mode";
constexpr const char16_t* kAlignmentText = u"Enable/disable this image in registration process";
constexpr const char16_t* kTheAlignmentText = u"Enable/disable this image in the registration process";
constexpr const char16_t* kDownscale = u"Downscale for depth maps";
constexpr const char16_t* kDownscaleText = u"Image downscale factor for depth-map computation";

// Rows 9 to 18 of every table but the first three after the feature
// source: visibility, the enable switches, the weights, the downscale and
// the registration state.
#define VM_ENABLE_ROWS(enabled, downscale)                                                                         \
    valueRow(kRowBoolean, u"Visible", u"inpVisible", 12, 0, u"false",                                              \
             u"Enable or disable rendering of camera cone in 3D views"),                                           \
        enabled,                                                                                                   \
        valueRow(kRowBoolean, u"Enable meshing", u"inpMeshing", 11, 0, u"true",                                    \
                 u"Enable/disable this image in model computation/meshing"),                                       \
        valueRow(kRowBoolean, u"Enable texturing and coloring", u"inpTexturing", 6, 0, u"true",                    \
                 u"Enable/disable this image during texture calculation"),                                         \
        rangedRow(kRowFloat, u"Weight in texturing", u"inpImageColorsWeight", 7, RowNumber::ofReal(0.0),           \
                  RowNumber::ofReal(1.0), u"1.0f", u"Weight of this image during texturing/coloring calculation"), \
        when(u"WeightInMeshingAllowed", 0, &kNoRows), when(u"WeightInMeshingAllowed", 1, &kDepthWeightTable),      \
        downscale,                                                                                                 \
        valueRow(kRowBoolean, u"Registered", u"aligIsReg", 200, kReadOnly, u"false",                               \
                 u"Indicates whether the input is registered or not"),                                             \
        when(u"aligIsReg", kTrue, &kInComponentTable)

constexpr SettingsRow kImageRows[] = {
    kFileRow,
    valueRow(kRowText, u"Model", u"inpCamModel", 133, kShownIfSet, u"", u"Camera model and make"),
    valueRow(kRowText, u"Lens model", u"inpLensModel", 134, kShownIfSet, u"", u"Camera lens model"),
    valueRow(kRowSignedInteger, u"Width", u"inpWidth", 40, kReadOnly, u"0", u"Image width in pixels"),
    valueRow(kRowSignedInteger, u"Height", u"inpHeight", 41, kReadOnly, u"0", u"Image height in pixels"),
    valueRow(kRowText, u"Pixel format", u"inpWicPixelFormat", 137, kReadOnly, u"", u"Image pixel format"),
    featuresRow(u"Number of detected image features"),
    featureSourceRow(kFeatureSource, kFeatureMode),
    VM_ENABLE_ROWS(enabledRow(kAlignmentText), downscaleRow(kDownscale, u"Image downscale factor for depth-map "
                                                                        u"computation.")),
    when(u"inpRigValid", 1, &kRigGroupTable),
    poseGroupRow(u"Prior pose", 36870),
    groupRow(u"Prior calibration", 36871, u"Pinhole camera internal calibration", &kCalibrationTable),
    groupRow(u"Prior lens distortion", 36872, u"Distortion coefficients", &kLensTable),
    when(u"aligIsReg", kTrue, &kResultTable),
};

constexpr SettingsRow kLaserScanRows[] = {
    kFileRow,
    featuresRow(u"Count of features detected"),
    featureSourceRow(kFeaturesSource, kFeaturesMode),
    VM_ENABLE_ROWS(enabledRow(kAlignmentText), downscaleRow(kDownscale, u"Image downscale factor for depth-map "
                                                                        u"computation.")),
    poseGroupRow(u"Prior pose", 36870),
    when(u"inpRigValid", 1, &kRigGroupTable),
    when(u"aligIsReg", kTrue, &kResultTable),
};

constexpr SettingsRow kOtherKindRows[] = {
    kFileRow,
    featuresRow(u"Number of detected features"),
    featureSourceRow(kFeaturesSource, kFeaturesMode),
    VM_ENABLE_ROWS(enabledRow(kTheAlignmentText), downscaleRow(kDownscale, kDownscaleText)),
    poseGroupRow(u"Pose constraints", 36873),
    when(u"inpRigValid", 1, &kRigGroupTable),
    when(u"aligIsReg", kTrue, &kResultTable),
};

constexpr SettingsRow kMixedKindRows[] = {
    featureSourceRow(kFeatureSource, kFeatureMode),
    VM_ENABLE_ROWS(enabledRow(kTheAlignmentText), downscaleRow(u"Downscale for depth-map", kDownscaleText)),
    poseGroupRow(u"Pose constraints", 36873),
    when(u"inpRigValid", 1, &kRigGroupTable),
    when(u"aligIsReg", kTrue, &kResultTable),
};

#undef VM_ENABLE_ROWS

constexpr SettingsRowTable kImageTable = propertiesTable(kImageRows);
constexpr SettingsRowTable kLaserScanTable = propertiesTable(kLaserScanRows);
constexpr SettingsRowTable kOtherKindTable = propertiesTable(kOtherKindRows);
constexpr SettingsRowTable kMixedKindTable = propertiesTable(kMixedKindRows);

constexpr InputPanelInfo kPanels[kInputPanelCount] = {
    {u"Input", 4740, 0x201, &kInputTable},
    {u"Editor", 4742, 0x1, &kEditorTable},
    {u"Priors", 4743, 0x1, &kPriorsTable},
    {u"Registration", 4744, 0x1, &kRegistrationTable},
};

} // namespace

const InputPanelInfo& inputPanelInfo(InputPanel panel) { return kPanels[static_cast<std::uint32_t>(panel)]; }

SelectionRowGroups inputPropertiesRowGroups()
{
    SelectionRowGroups groups;
    groups.images = &kImageTable;
    groups.laserScans = &kLaserScanTable;
    groups.other = &kOtherKindTable;
    groups.mixed = &kMixedKindTable;
    return groups;
}

} // namespace vm
