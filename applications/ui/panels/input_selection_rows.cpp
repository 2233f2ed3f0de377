/*
 * Describes, as constant data built at compile time, which property rows an input selection shows.
 * Row arrays are wrapped into tables, and group, choice and condition rows point at further
 * tables, so the data forms trees defined leaves first. Two sets of roots come out of it: the four
 * panels reached through inputPanelInfo, and the per-kind tables of the properties panel handed
 * out by inputPropertiesRowGroups. Both sets share the pose, calibration, lens and rigging
 * subtrees, so a change there shows in both. Rows name their values by key; no value is read or
 * written here.
 */
#include "applications/ui/panels/input_selection_rows.h"

#include "applications/ui/panels/settings_row_makers.h"

#include <iterator>

namespace vm {

namespace {

constexpr std::uint32_t kReadOnly = kRowReadOnly;
// For facts that an input may lack, such as a lens model: the row can't be edited and disappears
// when its value is empty, instead of showing a blank line.
constexpr std::uint32_t kShownIfSet = kRowReadOnly | kRowHideWhenEmpty;

// A caption or help text of the string table.
constexpr RowText text(std::uint32_t id) { return RowText::id(id); }

using row_makers::groupRow;
using row_makers::table;
using row_makers::valueRow;
using row_makers::when;

// An editable number with limits. valueRow takes no limits, so they are set on the finished row;
// the flags are fixed at 0, so a read-only ranged row can't be made with this.
constexpr SettingsRow rangedRow(std::uint16_t type, RowText label, const char16_t* key, std::uint32_t id,
                                RowNumber minimum, RowNumber maximum, RowText defaultValue, RowText description)
{
    SettingsRow row = valueRow(type, label, key, id, 0, defaultValue, description);
    row.minimum = minimum;
    row.maximum = maximum;
    return row;
}

// An editable choice whose list of entries hangs in `children`. The default is fixed at "0", so an
// entry table used here needs an entry of value 0; the four in this code each start with one.
constexpr SettingsRow choiceRow(RowText label, const char16_t* key, std::uint32_t id, RowText description,
                                const SettingsRowTable* entries)
{
    SettingsRow row = valueRow(kRowIntegerChoice, label, key, id, 0, u"0", description);
    row.children = entries;
    return row;
}

// One entry of a choice. It has no key of its own; the value it stands for is kept in `minimum`,
// which is a limit in other rows. So entry(text(4273), 1) is the choice that stores 1.
constexpr SettingsRow entry(RowText label, std::int32_t value)
{
    SettingsRow row;
    row.label = label;
    row.minimum = RowNumber::of(value);
    return row;
}

// A Boolean key compares as -1 when true.
constexpr std::int32_t kTrue = -1;

// A float without limits, with flags left to the caller, because the same kind of row is edited
// among the priors and read-only among the results.
constexpr SettingsRow floatRow(RowText label, const char16_t* key, std::uint32_t id, std::uint32_t flags,
                               const char16_t* defaultValue, RowText description)
{
    return valueRow(kRowFloat, label, key, id, flags, defaultValue, description);
}

// --- "Input" ---

constexpr SettingsRow kRiggingRows[] = {
    valueRow(kRowText, text(4244), u"inpRigId", 130, kReadOnly, u"", text(4246)),
    valueRow(kRowText, text(4247), u"inpRigInstance", 131, kReadOnly, u"", text(4249)),
    valueRow(kRowSignedInteger, text(4250), u"inpRigIndex", 132, kReadOnly, u"0", text(4251)),
};
// Shared by the "Input" panel and the properties panel's rigging group. A table refers to its row
// array instead of holding the rows, so the array must live as long as the table; at namespace
// scope both last for the whole program.
constexpr SettingsRowTable kRiggingTable = table(kRiggingRows);

// The value rows are all read-only. File, camera model and lens model vanish when empty, while
// size, pixel format and feature count stay visible even without a value.
constexpr SettingsRow kInputRows[] = {
    valueRow(kRowText, text(3845), u"inpFile", 1, kShownIfSet, u"(image)", text(3847)),
    valueRow(kRowText, text(3848), u"inpCamModel", 133, kShownIfSet, {}, text(3849)),
    valueRow(kRowText, text(4378), u"inpLensModel", 134, kShownIfSet, {}, text(4379)),
    valueRow(kRowSignedInteger, text(3852), u"inpWidth", 40, kReadOnly, u"0", text(3853)),
    valueRow(kRowSignedInteger, text(3854), u"inpHeight", 41, kReadOnly, u"0", text(3855)),
    valueRow(kRowText, text(3856), u"inpWicPixelFormat", 137, kReadOnly, {}, text(3857)),
    valueRow(kRowSignedInteger, text(3858), u"inpFeatures", 2, kReadOnly, u"0", text(3859)),
    groupRow(text(4252), 0x9031, text(4253), &kRiggingTable),
};
constexpr SettingsRowTable kInputTable = table(kInputRows);

// --- "Editor" ---

constexpr SettingsRow kFeatureModes[] = {
    entry(text(3870), 0),
    entry(text(3872), 1),
    entry(text(3874), 2),
};
// Also used by the properties panel's feature source row, so both places offer the same values 0
// to 2.
constexpr SettingsRowTable kFeatureModeTable = table(kFeatureModes);

// Reached through the condition on aligIsReg in kEditorRows, so these switches appear for
// registered inputs. kInComponentRows repeats the keys and the ids 202 and 203 with its own
// wording; keep the two in step.
constexpr SettingsRow kRegisteredRows[] = {
    valueRow(kRowBoolean, text(3866), u"aligEnableInComponent", 202, 0, u"true", text(3867)),
    valueRow(kRowBoolean, text(3868), u"aligFixedSfm", 203, 0, u"true", text(3869)),
};
constexpr SettingsRowTable kRegisteredTable = table(kRegisteredRows);

// The read-only aligIsReg row shows the state, and the condition after it tests the same key. The
// test must use kTrue: compared with 1, a true Boolean, which counts as -1, would never match and
// the two switches would stay hidden.
constexpr SettingsRow kEditorRows[] = {
    choiceRow(text(3876), u"aligFeaturesMode", 9, text(3877), &kFeatureModeTable),
    valueRow(kRowBoolean, text(3878), u"inpEnabled", 4, 0, u"true", text(3879)),
    valueRow(kRowBoolean, text(3880), u"inpMeshing", 11, 0, u"true", text(3881)),
    valueRow(kRowBoolean, text(3882), u"inpTexturing", 6, 0, u"true", text(3883)),
    valueRow(kRowBoolean, text(3884), u"aligIsReg", 200, kReadOnly, u"false", text(3885)),
    when(u"aligIsReg", kTrue, &kRegisteredTable),
};
constexpr SettingsRowTable kEditorTable = table(kEditorRows);

// --- "Priors": pose ---

constexpr SettingsRow kRelativeSystemRows[] = {
    valueRow(kRowCoordinateSystem, text(4284), u"inpPosePriorRelativeCs", 129, 0, {}, text(4285)),
};
constexpr SettingsRowTable kRelativeSystemTable = table(kRelativeSystemRows);
// A condition inside a condition acts as "and": the coordinate system row needs
// inpPosePriorRelativeValid to be 1, tested in kPriorPoseRows, and then inpPosePriorRelativeHasCs
// to be 1 here. Both keys are compared with 1, not with kTrue.
constexpr SettingsRow kRelativeValidRows[] = {when(u"inpPosePriorRelativeHasCs", 1, &kRelativeSystemTable)};
constexpr SettingsRowTable kRelativeValidTable = table(kRelativeValidRows);

// The values are tied to the conditions on inpPose in kPriorPoseRows: 0 opens no further rows, 1
// opens the position, 2 and 3 open position and orientation. A new kind needs a condition there
// too.
constexpr SettingsRow kPoseKinds[] = {
    entry(text(4272), 0),
    entry(text(4273), 1),
    entry(text(4274), 2),
    entry(text(4275), 3),
};
constexpr SettingsRowTable kPoseKindTable = table(kPoseKinds);

// Shown while inpPosePriorAbsoluteCsInput is 0. The rows use the same keys and ids as the
// geographic ones, so the two tables must stay behind conditions that exclude each other.
constexpr SettingsRow kCartesianRows[] = {
    valueRow(kRowDouble, text(4254), u"inpTx", 121, 0, u"0", text(4255)),
    valueRow(kRowDouble, text(4256), u"inpTy", 122, 0, u"0", text(4257)),
    valueRow(kRowDouble, text(4258), u"inpTz", 123, 0, u"0", text(4259)),
};
constexpr SettingsRowTable kCartesianTable = table(kCartesianRows);

// The same three values as latitude, longitude and altitude. Latitude comes first but is inpTy,
// and longitude is inpTx, so the order is 122, 121, 123. The two angles are text rows, not
// doubles, and have no default.
constexpr SettingsRow kGeographicRows[] = {
    valueRow(kRowText, text(4260), u"inpTy", 122, 0, {}, u"Latitude"),
    valueRow(kRowText, text(4262), u"inpTx", 121, 0, {}, u"Longitude"),
    valueRow(kRowDouble, text(4264), u"inpTz", 123, 0, u"0", u"Altitude"),
};
constexpr SettingsRowTable kGeographicTable = table(kGeographicRows);

// Three initialisers as a macro, because one constant array can't be spliced into another. The
// position table and the pose table thus begin with identical rows: the coordinate system, then
// the Cartesian or the geographic values.
#define VM_POSITION_ROWS                                                                           \
    valueRow(kRowCoordinateSystem, text(4276), u"inpPosePriorAbsoluteCs", 120, 0, {}, text(4277)), \
        when(u"inpPosePriorAbsoluteCsInput", 0, &kCartesianTable),                                 \
        when(u"inpPosePriorAbsoluteCsInput", 1, &kGeographicTable)

// The rows appear in the order y, x, z, so their ids run 125, 124, 126. When moving a row, move
// key, id and texts together.
#define VM_ORIENTATION_ROWS                                                   \
    valueRow(kRowDouble, text(4266), u"inpRy", 125, 0, u"0", text(4267)),     \
        valueRow(kRowDouble, text(4268), u"inpRx", 124, 0, u"0", text(4269)), \
        valueRow(kRowDouble, text(4270), u"inpRz", 126, 0, u"0", text(4271))

constexpr SettingsRow kPositionRows[] = {VM_POSITION_ROWS};
constexpr SettingsRowTable kPositionTable = table(kPositionRows);
// The position rows followed by the orientation rows, six in all, as against three in
// kPositionRows.
constexpr SettingsRow kPoseRows[] = {VM_POSITION_ROWS, VM_ORIENTATION_ROWS};
constexpr SettingsRowTable kPoseTable = table(kPoseRows);

#undef VM_POSITION_ROWS
#undef VM_ORIENTATION_ROWS

// The group and the pose kind are always listed; the rest depends on values. With inpPose 2, for
// example, the conditions for 1 and 3 fail and kPoseTable appears once, though two conditions
// point at it.
constexpr SettingsRow kPriorPoseRows[] = {
    valueRow(kRowText, text(4288), u"inpPosePriorRelativeGroup", 135, 0, {}, text(4289)),
    when(u"inpPosePriorRelativeValid", 1, &kRelativeValidTable),
    choiceRow(text(4290), u"inpPose", 127, text(4291), &kPoseKindTable),
    when(u"inpPose", 1, &kPositionTable),
    when(u"inpPose", 2, &kPoseTable),
    when(u"inpPose", 3, &kPoseTable),
};
constexpr SettingsRowTable kPriorPoseTable = table(kPriorPoseRows);

// --- "Priors": calibration ---

constexpr SettingsRow kPriorKinds[] = {
    entry(text(4177), 0),
    entry(text(4178), 1),
    entry(text(4179), 2),
};
// Serves both the calibration and the lens distortion choice. In both, 0 leaves the numbers
// hidden, while 1 and 2 open the same rows, so those two kinds differ in the stored value and not
// in what can be edited.
constexpr SettingsRowTable kPriorKindTable = table(kPriorKinds);

// The focal length is the one limited value here: from 0.1 to 100000, which keeps zero and
// negative lengths out of its range. The others are plain floats that may be negative, with 0 as
// the neutral default and 1 for the aspect.
constexpr SettingsRow kIntrinsicRows[] = {
    rangedRow(kRowFloat, text(4230), u"inpFocal", 102, RowNumber::ofReal(0.1), RowNumber::ofReal(100000.0), u"35",
              text(4231)),
    floatRow(text(4232), u"inpPPX", 103, 0, u"0", text(4233)),
    floatRow(text(4234), u"inpPPY", 104, 0, u"0", text(4235)),
    floatRow(text(4236), u"inpSkew", 105, 0, u"0", text(4237)),
    floatRow(text(4238), u"inpAspect", 106, 0, u"1", text(4239)),
};
constexpr SettingsRowTable kIntrinsicTable = table(kIntrinsicRows);

// The group number runs from -1 to 999999 and starts at -1, so the limits must keep admitting -1.
// It is listed whatever the kind of prior, unlike the intrinsic rows below the choice.
constexpr SettingsRow kCalibrationRows[] = {
    rangedRow(kRowSignedInteger, text(4240), u"inpCalibrationGroup", 101, RowNumber::of(-1), RowNumber::of(999999),
              u"-1", text(4241)),
    choiceRow(text(4242), u"inpCalibration", 100, text(4243), &kPriorKindTable),
    when(u"inpCalibration", 1, &kIntrinsicTable),
    when(u"inpCalibration", 2, &kIntrinsicTable),
};
constexpr SettingsRowTable kCalibrationTable = table(kCalibrationRows);

// --- Lens distortion: the coefficient rows each model shows ---

// One key family of coefficient rows: the keys and row ids of radial 1 to
// 4 and tangential 1 and 2, the rows' flags and the first of the family's
// texts. Every model has its own label and help text for each row it
// shows: two ids per row from the first on, the models in order (Division,
// Brown3, Brown4, Brown3 and Brown4 with tangential).
struct CoefficientFamily {
    // Parallel to rowIds: one index picks both. Index 4 is the first tangential coefficient, also
    // for a model without radial 4.
    const char16_t* keys[6];
    std::uint32_t rowIds[6];
    std::uint32_t flags;
    // The family takes up 38 consecutive text ids from here, two for each of its 19 rows. The
    // prior's run from 4186 to 4223, and 4224 is already the caption of the model choice.
    std::uint32_t firstText;
};

// The prior's rows are edited; the registration's are results and read-only.
constexpr CoefficientFamily kPriorFamily{
    {u"inpRadial1", u"inpRadial2", u"inpRadial3", u"inpRadial4", u"inpTangential1", u"inpTangential2"},
    {113, 114, 115, 116, 117, 118},
    0,
    4186};
// The ids jump from 233 to 235 between radial 4 and tangential 1, so they are listed one by one
// and can't be computed from the index.
constexpr CoefficientFamily kAlignedFamily{
    {u"aligRadial1", u"aligRadial2", u"aligRadial3", u"aligRadial4", u"aligTangential1", u"aligTangential2"},
    {230, 231, 232, 233, 235, 236},
    kReadOnly,
    3982};

// Coefficient `k` as the `slot`-th row of all the models' rows.
constexpr SettingsRow coefficientRow(const CoefficientFamily& family, std::uint32_t slot, std::uint32_t k)
{
    // The slot picks the texts and `k` picks the value. The prior's slot 11 with k = 4 gets
    // caption 4186 + 22 = 4208, help text 4209, key inpTangential1 and row id 117.
    return floatRow(text(family.firstText + 2 * slot), family.keys[k], family.rowIds[k], family.flags, u"0",
                    text(family.firstText + 2 * slot + 1));
}

// The rows of each model: radial 1; radial 1 to 3; radial 1 to 4; radial
// 1 to 3 and both tangential; all six.
#define VM_COEFFICIENT_ROWS(prefix, family)                                                                   \
    constexpr SettingsRow prefix##Division[] = {coefficientRow(family, 0, 0)};                                \
    constexpr SettingsRow prefix##Brown3[] = {coefficientRow(family, 1, 0), coefficientRow(family, 2, 1),     \
                                              coefficientRow(family, 3, 2)};                                  \
    constexpr SettingsRow prefix##Brown4[] = {coefficientRow(family, 4, 0), coefficientRow(family, 5, 1),     \
                                              coefficientRow(family, 6, 2), coefficientRow(family, 7, 3)};    \
    constexpr SettingsRow prefix##Brown3T[] = {coefficientRow(family, 8, 0), coefficientRow(family, 9, 1),    \
                                               coefficientRow(family, 10, 2), coefficientRow(family, 11, 4),  \
                                               coefficientRow(family, 12, 5)};                                \
    constexpr SettingsRow prefix##Brown4T[] = {coefficientRow(family, 13, 0), coefficientRow(family, 14, 1),  \
                                               coefficientRow(family, 15, 2), coefficientRow(family, 16, 3),  \
                                               coefficientRow(family, 17, 4), coefficientRow(family, 18, 5)}; \
    constexpr SettingsRowTable prefix##DivisionTable = table(prefix##Division);                               \
    constexpr SettingsRowTable prefix##Brown3Table = table(prefix##Brown3);                                   \
    constexpr SettingsRowTable prefix##Brown4Table = table(prefix##Brown4);                                   \
    constexpr SettingsRowTable prefix##Brown3TTable = table(prefix##Brown3T);                                 \
    constexpr SettingsRowTable prefix##Brown4TTable = table(prefix##Brown4T)

// Each use defines five row arrays and five tables named after the prefix. Slots run on through
// the models (0, 1 to 3, 4 to 7, 8 to 12, 13 to 18), while `k` starts again at 0 in each. Adding a
// row to an early model would shift the texts of all the later ones.
VM_COEFFICIENT_ROWS(kPrior, kPriorFamily);
VM_COEFFICIENT_ROWS(kAligned, kAlignedFamily);
#undef VM_COEFFICIENT_ROWS

// The values 1 to 5 follow the order of the models in the coefficient tables, and the conditions
// on inpDistortionModel rely on that. The value 0 matches no condition and shows no coefficients.
constexpr SettingsRow kDistortionModels[] = {
    entry(text(4180), 0), entry(text(4181), 1), entry(text(4182), 2),
    entry(text(4183), 3), entry(text(4184), 4), entry(text(4185), 5),
};
constexpr SettingsRowTable kDistortionModelTable = table(kDistortionModels);

// At most one condition holds at a time. That matters because the five tables repeat keys and row
// ids: radial 1 has id 113 in each of them.
constexpr SettingsRow kDistortionRows[] = {
    choiceRow(text(4224), u"inpDistortionModel", 112, text(4225), &kDistortionModelTable),
    when(u"inpDistortionModel", 1, &kPriorDivisionTable),
    when(u"inpDistortionModel", 2, &kPriorBrown3Table),
    when(u"inpDistortionModel", 3, &kPriorBrown4Table),
    when(u"inpDistortionModel", 4, &kPriorBrown3TTable),
    when(u"inpDistortionModel", 5, &kPriorBrown4TTable),
};
constexpr SettingsRowTable kDistortionTable = table(kDistortionRows);

// Two choices decide in turn: inpDistortion must be 1 or 2 before the model choice appears, and
// the model then selects the coefficients. With inpDistortion 0 the model row is hidden too,
// whatever model is stored.
constexpr SettingsRow kLensRows[] = {
    rangedRow(kRowSignedInteger, text(4226), u"inpLensGroup", 111, RowNumber::of(-1), RowNumber::of(999999), u"-1",
              text(4227)),
    choiceRow(text(4228), u"inpDistortion", 110, text(4229), &kPriorKindTable),
    when(u"inpDistortion", 1, &kDistortionTable),
    when(u"inpDistortion", 2, &kDistortionTable),
};
constexpr SettingsRowTable kLensTable = table(kLensRows);

// The group ids 0x9001 and 0x9002 come back in the "Registration" panel for other groups. They
// differ within each panel, but the rows of these two panels can't be joined in one table without
// new ids.
constexpr SettingsRow kPriorsRows[] = {
    groupRow(text(3860), 0x9032, text(3861), &kPriorPoseTable),
    groupRow(text(3862), 0x9001, text(3863), &kCalibrationTable),
    groupRow(text(3864), 0x9002, text(3865), &kLensTable),
};
constexpr SettingsRowTable kPriorsTable = table(kPriorsRows);

// --- "Registration" ---

constexpr SettingsRow kAlignedCalibrationRows[] = {
    floatRow(text(4022), u"aligFocal", 220, kReadOnly, u"35", text(4023)),
    floatRow(text(4024), u"aligPPX", 221, kReadOnly, u"0", text(4025)),
    floatRow(text(4026), u"aligPPY", 222, kReadOnly, u"0", text(4027)),
    floatRow(text(4028), u"aligSkew", 223, kReadOnly, u"0", text(4029)),
    floatRow(text(4030), u"aligAspect", 224, kReadOnly, u"1", text(4031)),
};
// Shared by the "Registration" panel and the properties panel's result rows. The keys and ids are
// separate from the prior's, so showing a result never touches the value the user entered.
constexpr SettingsRowTable kAlignedCalibrationTable = table(kAlignedCalibrationRows);

// The visible row shows the model as text, while the conditions test aligLensModelId, a number
// that has no row of its own. Its values select models in the same order as the prior's 1 to 5.
constexpr SettingsRow kAlignedLensRows[] = {
    valueRow(kRowText, text(4020), u"aligLensModel", 237, kReadOnly, {}, text(4021)),
    when(u"aligLensModelId", 1, &kAlignedDivisionTable),
    when(u"aligLensModelId", 2, &kAlignedBrown3Table),
    when(u"aligLensModelId", 3, &kAlignedBrown4Table),
    when(u"aligLensModelId", 4, &kAlignedBrown3TTable),
    when(u"aligLensModelId", 5, &kAlignedBrown4TTable),
};
constexpr SettingsRowTable kAlignedLensTable = table(kAlignedLensRows);

constexpr SettingsRow kPoseErrorRows[] = {
    valueRow(kRowDouble, text(4040), u"alignGcX", 250, kReadOnly, u"0", text(4041)),
    valueRow(kRowDouble, text(4042), u"alignGcY", 251, kReadOnly, u"0", text(4043)),
    valueRow(kRowDouble, text(4044), u"alignGcZ", 252, kReadOnly, u"0", text(4045)),
    valueRow(kRowDouble, text(4046), u"alignGcTotal", 253, kReadOnly, u"0", text(4047)),
};
constexpr SettingsRowTable kPoseErrorTable = table(kPoseErrorRows);
// The group is wrapped in a table of its own because a condition points at a table, not at a row.
// When alignGcValid is not 1, the group's heading goes as well as its four values.
constexpr SettingsRow kPoseErrorGroup[] = {
    groupRow(text(4048), 0x9003, text(4049), &kPoseErrorTable),
};
constexpr SettingsRowTable kPoseErrorGroupTable = table(kPoseErrorGroup);

constexpr SettingsRow kRegistrationRows[] = {
    groupRow(text(3908), 0x9001, text(3909), &kAlignedCalibrationTable),
    groupRow(text(3910), 0x9002, text(3911), &kAlignedLensTable),
    when(u"alignGcValid", 1, &kPoseErrorGroupTable),
};
constexpr SettingsRowTable kRegistrationTable = table(kRegistrationRows);

// --- The input properties panel: one table per kind of selection ---

constexpr GUID kInputPropertiesTableId = makeGuid("6C575232-38EA-4CF1-9850-17A0F9C24F16");
// The target of a condition that shows nothing. Its row pointer is null, so code that walks tables
// must go by the count of 0 before it touches the rows.
constexpr SettingsRowTable kNoRows{GUID{}, 0, nullptr};

// Like the row makers' table(), but with an explicit table id. N is deduced from the array, so the
// count can't drift from the rows; condition rows count as rows as well.
template <std::size_t N>
constexpr SettingsRowTable propertiesTable(const SettingsRow (&rows)[N])
{
    return SettingsRowTable{kInputPropertiesTableId, static_cast<std::uint32_t>(N), rows};
}

// Shown while WeightInMeshingAllowed is 1. The limit here is 1000, whereas the weight in texturing
// stops at 1.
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

// A table around one group, so that the condition on inpRigValid can hide heading and rows
// together. The id 36913 is 0x9031, the id that the "Input" panel gives its rigging group.
constexpr SettingsRow kRigGroupRows[] = {groupRow(u"Rigging", 36913, u"Rigging parameters", &kRiggingTable)};
constexpr SettingsRowTable kRigGroupTable = table(kRigGroupRows);

// Opened for registered inputs by the tables below. The image table also holds prior calibration
// and distortion groups, so the results use 36868 and 36869 here against 36871 and 36872 there,
// and no group id appears twice in one table.
constexpr SettingsRow kResultRows[] = {
    groupRow(u"Registration calibration", 36868, u"Camera internal calibration", &kAlignedCalibrationTable),
    groupRow(u"Registration lens distortion", 36869, u"Camera distortion parameters", &kAlignedLensTable),
    when(u"alignGcValid", 0, &kNoRows),
    when(u"alignGcValid", 1, &kPoseErrorGroupTable),
};
constexpr SettingsRowTable kResultTable = table(kResultRows);

// The first row of the tables for one kind of input; the mixed table leaves it out. The default is
// empty here, unlike "(image)" in the "Input" panel.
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
// The factor runs from 1 to 100 with 1, no reduction, as the default; a factor of 0 lies outside
// the range.
constexpr SettingsRow downscaleRow(const char16_t* label, const char16_t* description)
{
    return rangedRow(kRowSignedInteger, label, u"inpImageDepthMapDownscale", 10, RowNumber::of(1), RowNumber::of(100),
                     u"1", description);
}
// The heading and id vary, 36870 for "Prior pose" and 36873 for "Pose constraints", but the rows
// below are the "Priors" panel's own pose rows.
constexpr SettingsRow poseGroupRow(const char16_t* label, std::uint32_t id)
{
    return groupRow(label, id, u"Camera pose constraints", &kPriorPoseTable);
}

// These near-equal captions are not duplicates: image and mixed tables use the singular pair,
// laser scans and other kinds the plural one. Merging them would change the text shown.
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

// The fullest table: eight rows of its own, ten from VM_ENABLE_ROWS and five at the end. Camera,
// lens, size and pixel format, and the prior calibration and distortion groups, appear in this one
// alone.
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

// A laser scan has no prior calibration or distortion groups, yet once registered it shows
// kResultTable like an image, including the registration's calibration and distortion.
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

// For a selection of several kinds, this keeps to values that the other three tables also offer.
// File name and feature count are left out, so it starts with the feature source.
constexpr SettingsRow kMixedKindRows[] = {
    featureSourceRow(kFeatureSource, kFeatureMode),
    VM_ENABLE_ROWS(enabledRow(kTheAlignmentText), downscaleRow(u"Downscale for depth-map", kDownscaleText)),
    poseGroupRow(u"Pose constraints", 36873),
    when(u"inpRigValid", 1, &kRigGroupTable),
    when(u"aligIsReg", kTrue, &kResultTable),
};

#undef VM_ENABLE_ROWS

// All four tables carry the same id, so the id tells that a table belongs to the properties panel
// but not which kind of selection it describes.
constexpr SettingsRowTable kImageTable = propertiesTable(kImageRows);
constexpr SettingsRowTable kLaserScanTable = propertiesTable(kLaserScanRows);
constexpr SettingsRowTable kOtherKindTable = propertiesTable(kOtherKindRows);
constexpr SettingsRowTable kMixedKindTable = propertiesTable(kMixedKindRows);

// Indexed by the value of InputPanel, so the order must follow that enumeration. An entry too many
// fails to compile, but one too few would compile and leave a last panel without rows.
constexpr InputPanelInfo kPanels[kInputPanelCount] = {
    {u"Input", 4740, 0x201, &kInputTable},
    {u"Editor", 4742, 0x1, &kEditorTable},
    {u"Priors", 4743, 0x1, &kPriorsTable},
    {u"Registration", 4744, 0x1, &kRegistrationTable},
};

} // namespace

// The value is used as an index without a check, so it must be below kInputPanelCount; the count
// itself is not a panel. The reference stays valid for the whole program.
const InputPanelInfo& inputPanelInfo(InputPanel panel) { return kPanels[static_cast<std::uint32_t>(panel)]; }

// Returned by value, but the four pointers lead to constants that last as long as the program, so
// the caller may keep them and has nothing to release.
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
