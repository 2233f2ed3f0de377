/*
 * Writes one sheet property to a set of alignment inputs and can put the old state back. The
 * command walks its inputs by index and, for Redo, calls applyInputEdit on each, which stores in
 * that input's record what it is about to overwrite; Undo makes the same walk with
 * revertInputEdit, which reads the record. Flag, calibration, group and pose rows each save and
 * restore in their own way, so a property must take matching branches in both functions. A record
 * can be reverted only after an apply with the same edit has filled it.
 */
#include "applications/app/jobs/alignment/input_edit_command.h"

#include "applications/app/context/app_services.h"
#include "applications/app/jobs/imports/gps_ignore_task.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/text/signed_coordinate.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace vm {

using namespace input_property;

namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;
// The sheet shows focal length and principal point in millimetres of a
// 35 mm frame.
constexpr double kFrameMillimetres = 35.0;

struct KeyOfId {
    std::int32_t id;
    const char16_t* key;
};

// kRotation (150) has no key here, so inputPropertyId cannot return it and callers must pass the
// number themselves.
constexpr KeyOfId kKeys[] = {
    {1, u"inpFile"},
    {2, u"inpFeatures"},
    {4, u"inpEnabled"},
    {6, u"inpTexturing"},
    {7, u"inpImageColorsWeight"},
    {8, u"inpImageDepthsWeight"},
    {9, u"aligFeaturesMode"},
    {10, u"inpImageDepthMapDownscale"},
    {11, u"inpMeshing"},
    {12, u"inpVisible"},
    {40, u"inpWidth"},
    {41, u"inpHeight"},
    {100, u"inpCalibration"},
    {101, u"inpCalibrationGroup"},
    {102, u"inpFocal"},
    {103, u"inpPPX"},
    {104, u"inpPPY"},
    {105, u"inpSkew"},
    {106, u"inpAspect"},
    {110, u"inpDistortion"},
    {111, u"inpLensGroup"},
    {112, u"inpDistortionModel"},
    {113, u"inpRadial1"},
    {114, u"inpRadial2"},
    {115, u"inpRadial3"},
    {116, u"inpRadial4"},
    {117, u"inpTangential1"},
    {118, u"inpTangential2"},
    {120, u"inpPosePriorAbsoluteCs"},
    {121, u"inpTx"},
    {122, u"inpTy"},
    {123, u"inpTz"},
    {124, u"inpRx"},
    {125, u"inpRy"},
    {126, u"inpRz"},
    {127, u"inpPose"},
    {128, u"inpPosePriorRelative"},
    {129, u"inpPosePriorRelativeCs"},
    {130, u"inpRigId"},
    {131, u"inpRigInstance"},
    {132, u"inpRigIndex"},
    {133, u"inpCamModel"},
    {134, u"inpLensModel"},
    {135, u"inpPosePriorRelativeGroup"},
};

// The group ids 101 and 111 lie among these ids but are left out: both groups are packed in a
// separate 64-bit value that applyGroup edits.
bool isCalibrationRow(std::int32_t p)
{
    return p == kCalibration || (p >= kFocal && p <= kAspect) || p == kDistortion ||
           (p >= kDistortionModel && p <= kTangential2);
}

// The intrinsics slot a calibration row edits (-1: flags only) and the edit
// marker it adds.
int calibrationSlot(std::int32_t p)
{
    switch (p) {
    case kFocal:
        return 0;
    case kPrincipalX:
        return 1;
    case kPrincipalY:
        return 2;
    // Aspect comes before skew in the stored array although the ids run the other way: 106 maps to
    // slot 3 and 105 to slot 4.
    case kAspect:
        return 3;
    case kSkew:
        return 4;
    default:
        // The six coefficients follow the five intrinsics: id 113 gives slot 5 and id 118 gives 5
        // + 5 = 10, the last of the eleven values. The distortion model and the two mode rows give
        // -1.
        return p >= kRadial1 && p <= kTangential2 ? 5 + (p - kRadial1) : -1;
    }
}

std::uint32_t calibrationMarker(std::int32_t p)
{
    switch (p) {
    case kFocal:
        return 0x1000000;
    case kPrincipalX:
    case kPrincipalY:
        return 0x2000000;
    case kSkew:
        return 0x8000000;
    case kAspect:
        return 0x10000000;
    default:
        return 0x4000000;
    }
}

// The input flag bit a boolean row clears for true and sets for false.
std::uint32_t toggleMask(std::int32_t p)
{
    switch (p) {
    case kEnabled:
        // Enabled spans its own bit 0x1 and the texturing and meshing bits 0x200 and 0x400, so
        // switching an input off or on also moves those two. With flags 0x200, off gives 0x601 and
        // on then gives 0, while undoing the first step gives 0x200 again.
        return 0x601;
    case kTexturing:
        return 0x200;
    case kMeshing:
        return 0x400;
    case kVisible:
        return 0x10000;
    default:
        return 0;
    }
}

// The pose is a row-major 3x3 rotation in entries 0 to 8, then the translation in 9 to 11.
struct PosePrior {
    double pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    std::uint32_t flags = 0;
    Holder<ICoordinateSystem> system;
};

// A failed read starts from the identity and the origin.
HRESULT readPosePrior(IImageInput* input, PosePrior& prior, bool failOnError)
{
    double pose[12];
    std::uint32_t flags = 0;
    ICoordinateSystem* system = nullptr;
    const HRESULT r = input->getPosePrior(pose, &flags, &system);
    if (FAILED(r))
        return failOnError ? r : S_OK;
    std::memcpy(prior.pose, pose, sizeof pose);
    prior.flags = flags;
    prior.system = Holder<ICoordinateSystem>::adopt(system);
    return S_OK;
}

bool isGeographicSystem(ICoordinateSystem* system)
{
    bool geographic = false;
    return system && SUCCEEDED(system->isGeographic(&geographic)) && geographic;
}

// Converts the edited value to the unit of the pose prior. The third coordinate, and all three in
// a system that is not geographic, pass as plain numbers; the first two in a geographic system are
// parsed as degrees, so 90 is stored as 1.570796.
HRESULT coordinateValue(const InputEdit& edit, ICoordinateSystem* system, double* out)
{
    if (edit.property == kTz || !isGeographicSystem(system)) {
        *out = variantToDouble(edit.value);
        return S_OK;
    }
    const char16_t* text = variantText(edit.value);
    char16_t buffer[kPropertyTextCapacity];
    if (!text) {
        VM_RETURN_IF_FAILED(variantToText(edit.value, buffer));
        text = buffer;
    }
    double degrees = 0.0;
    VM_RETURN_IF_FAILED(parseSignedCoordinate(text, &degrees));
    *out = degrees * kDegreesToRadians;
    return S_OK;
}

// Reads the whole prior, changes one part and writes everything back, since the setter takes
// values, flags and model together. The flags are saved for each row, the old model or slot value
// only where one is replaced.
HRESULT applyCalibration(IImageInput* input, const InputEdit& edit, InputEditRecord& record)
{
    Holder<IImageInputEdit> editable;
    if (FAILED(input->QueryInterface(IImageInputEdit::IID_, reinterpret_cast<void**>(editable.put()))) || !editable)
        return E_FAIL;
    double values[11] = {};
    std::uint32_t flags = 0;
    std::int32_t model = 0;
    VM_RETURN_IF_FAILED(input->getCalibrationPrior(values, &flags, &model));
    record.oldFlags = flags;
    const std::int32_t p = edit.property;
    const int slot = calibrationSlot(p);
    if (p == kCalibration) {
        // Clears both choices before setting one: 0x78C3 is 0x5082 and 0x2841 combined. 0x1B000000
        // joins the markers of focal length, principal point, skew and aspect.
        flags = (flags & ~0x78C3u) | 0x1B000000u;
        const std::int32_t kind = variantToInt32(edit.value);
        flags |= kind == 1 ? 0x5082u : kind == 2 ? 0x2841u : 0u;
    } else if (p == kDistortion) {
        flags &= ~0x30u;
        const std::int32_t kind = variantToInt32(edit.value);
        flags |= kind == 1 ? 0x4000020u : kind == 2 ? 0x4000010u : 0u;
    } else if (p == kDistortionModel) {
        VM_RETURN_IF_FAILED(record.oldValue.setInt32(model));
        model = variantToInt32(edit.value);
        flags |= calibrationMarker(p);
    } else {
        // The model and the two mode rows were taken above, so the slot is 0 to 10 here. The old
        // value is kept in stored units, before any division.
        VM_RETURN_IF_FAILED(record.oldValue.setDouble(values[slot]));
        const double v = variantToDouble(edit.value);
        // Focal length and principal point are stored as fractions of the frame: 50 mm gives 50 /
        // 35 = 1.428571.
        values[slot] = slot <= 2 ? v / kFrameMillimetres : v;
        flags |= calibrationMarker(p);
    }
    return editable->setCalibrationPrior(values, flags, model);
}

// Starts from the calibration as it now stands and replaces only the edited slot or model, plus
// the full flag word. The mode rows have slot -1 and need the flags alone.
HRESULT revertCalibration(IImageInput* input, const InputEdit& edit, const InputEditRecord& record)
{
    Holder<IImageInputEdit> editable;
    double values[11] = {};
    std::uint32_t flags = 0;
    std::int32_t model = 0;
    VM_RETURN_IF_FAILED(input->getCalibrationPrior(values, &flags, &model));
    if (FAILED(input->QueryInterface(IImageInputEdit::IID_, reinterpret_cast<void**>(editable.put()))) || !editable)
        return E_FAIL;
    const int slot = calibrationSlot(edit.property);
    if (edit.property == kDistortionModel)
        model = record.oldValue.int32();
    else if (slot >= 0)
        values[slot] = record.oldValue.real();
    return editable->setCalibrationPrior(values, record.oldFlags, model);
}

// The two groups share one 64-bit number, calibration in the low half and lens in the high half.
// Setting the lens group of 0x0000000200000001 to 5 gives 0x0000000500000001.
HRESULT applyGroup(IImageInput* input, const InputEdit& edit, InputEditRecord& record)
{
    Holder<IImageInputEdit> editable;
    if (FAILED(input->QueryInterface(IImageInputEdit::IID_, reinterpret_cast<void**>(editable.put()))) || !editable)
        return E_FAIL;
    std::uint64_t groups = 0;
    (void)editable->getCalibrationGroups(&groups);
    const unsigned shift = edit.property == kLensGroup ? 32 : 0;
    VM_RETURN_IF_FAILED(record.oldValue.setInt32(static_cast<std::int32_t>(groups >> shift)));
    // The cast to unsigned comes before the widening: a calibration group of -1 must become
    // 0xFFFFFFFF, since sign extension would fill the lens half with ones as well.
    const auto value = static_cast<std::uint32_t>(variantToInt32(edit.value));
    groups = (groups & ~(0xFFFFFFFFull << shift)) | (std::uint64_t(value) << shift);
    (void)editable->setCalibrationGroups(&groups);
    return S_OK;
}

HRESULT revertGroup(IImageInput* input, const InputEdit& edit, const InputEditRecord& record)
{
    Holder<IImageInputEdit> editable;
    if (FAILED(input->QueryInterface(IImageInputEdit::IID_, reinterpret_cast<void**>(editable.put()))) || !editable)
        return E_FAIL;
    std::uint64_t groups = 0;
    (void)editable->getCalibrationGroups(&groups);
    const unsigned shift = edit.property == kLensGroup ? 32 : 0;
    groups = (groups & ~(0xFFFFFFFFull << shift)) | (std::uint64_t(record.oldValue.uint32()) << shift);
    (void)editable->setCalibrationGroups(&groups);
    return S_OK;
}

// The fixed axis swap between pose rotations and the sheet's angles.
constexpr double kSheetAxes[9] = {0, 0, -1, 1, 0, 0, 0, -1, 0};
// The swap P is itself a rotation, so its transpose undoes it: M = R * P on the way to the angles,
// R = M * transposed P on the way back.
constexpr double kSheetAxesTransposed[9] = {0, 1, 0, 0, 0, -1, -1, 0, 0};

// Full products (signed zeros as the sums give them).
void multiply3(const double* a, const double* b, double* out)
{
    // Output cells are written while a and b are still being read, so out must be a separate
    // array.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
}

// Must run before the prior is changed. A missing system is saved as missing, so undo can take out
// the work system that an edit filled in.
void saveSystem(InputEditRecord& record, const PosePrior& prior)
{
    record.savedSystem = prior.system;
    record.oldFlags = prior.flags;
}

// A translation row: one coordinate of the pose prior, read in the prior's
// coordinate system (the work system when it has none).
HRESULT applyTranslation(IImageInput* input, const InputEdit& edit, InputEditRecord& record)
{
    const std::int32_t p = edit.property;
    PosePrior prior;
    VM_RETURN_IF_FAILED(readPosePrior(input, prior, false));
    saveSystem(record, prior);
    const int axis = p - kTx;
    VM_RETURN_IF_FAILED(record.oldValue.setDouble(prior.pose[9 + axis]));
    ICoordinateSystem* system = prior.system ? prior.system.get() : edit.workSystem;
    double value = 0.0;
    VM_RETURN_IF_FAILED(coordinateValue(edit, system, &value));
    prior.pose[9 + axis] = value;
    (void)input->setPosePrior(prior.pose, prior.flags | 0x30000000u, system);
    return S_OK;
}

// The relative prior's rows: its mode, or a coordinate system, which the
// input refuses.
HRESULT applyRelativePose(IImageInput* input, const InputEdit& edit, InputEditRecord& record)
{
    const std::int32_t p = edit.property;
    double pose[12];
    std::uint32_t flags = 0;
    GUID component{};
    std::uint64_t reserved = 0;
    (void)input->getSidecarPose(pose, &flags, &component, &reserved);
    record.oldFlags = flags;
    VM_RETURN_IF_FAILED(record.oldValue.setUInt32(flags));
    if (p == kRelativePose) {
        const std::uint32_t v = variantToUInt32(edit.value);
        // The two mode bits exclude each other, so both are cleared first: flags 0x400 with value
        // 1 become 0x80000200.
        const std::uint32_t bits = v == 1 ? 0x200u : v == 2 ? 0x400u : 0u;
        (void)input->setSidecarPoseFlags((flags & ~0x600u) | bits | 0x80000000u, 0);
        return S_OK;
    }
    // The input takes no coordinate system for its relative prior and
    // says so; that refusal is the step's result.
    return input->setSidecarPoseFlags(flags | 0x10000000u, edit.system ? 1u : 0u);
}

} // namespace

std::int32_t inputPropertyId(const char16_t* key)
{
    if (!key)
        return -1;
    // Comparing one unit past the length of the table's key takes in its terminator, so a shared
    // beginning is not a match: "inpCalibration" differs from "inpCalibrationGroup" at the
    // fifteenth unit.
    for (const KeyOfId& k : kKeys)
        if (std::char_traits<char16_t>::compare(k.key, key, std::char_traits<char16_t>::length(k.key) + 1) == 0)
            return k.id;
    return -1;
}

bool isReadOnlyInputProperty(std::int32_t p)
{
    return p == 1 || p == 2 || p == 40 || p == 41 || (p >= 130 && p <= 134);
}

// M is Rz(roll) * Rx(pitch) * Ry(yaw). Multiplied out, its last row is (-cos(pitch) sin(yaw),
// sin(pitch), cos(pitch) cos(yaw)), so m[7] alone gives pitch. Each atan2 takes two entries with
// the common factor cos(pitch), which cancels for a pitch inside 90 degrees either way.
void rotationToSheetAngles(const double r[9], double angles[3])
{
    double m[9];
    multiply3(r, kSheetAxes, m);
    // Rounding can push the sine a hair past one.
    angles[0] = std::asin(std::clamp(m[7], -1.0, 1.0));
    angles[1] = std::atan2(-m[6], m[8]);
    angles[2] = std::atan2(-m[1], m[4]);
}

// Builds M in the order that rotationToSheetAngles takes apart, so the two must change together.
// With all angles zero M is the identity and the result is the transposed axis swap itself.
void sheetAnglesToRotation(const double angles[3], double r[9])
{
    const double ca = std::cos(angles[0]), sa = std::sin(angles[0]);
    const double cb = std::cos(angles[1]), sb = std::sin(angles[1]);
    const double cg = std::cos(angles[2]), sg = std::sin(angles[2]);
    const double rx[9] = {1, 0, 0, 0, ca, -sa, 0, sa, ca};
    const double ry[9] = {cb, 0, sb, 0, 1, 0, -sb, 0, cb};
    const double rz[9] = {cg, -sg, 0, sg, cg, 0, 0, 0, 1};
    double zx[9], n[9];
    multiply3(rz, rx, zx);
    multiply3(zx, ry, n);
    multiply3(n, kSheetAxesTransposed, r);
}

// Toggles are tried first, then calibration rows, then the single cases. Each editing branch fills
// the record before it writes, so a value that cannot be saved ends the step with the input
// unchanged.
HRESULT applyInputEdit(IImageInput* input, const InputEdit& edit, InputEditRecord& record)
{
    if (!input)
        return E_INVALIDARG;
    const std::int32_t p = edit.property;
    // Redo reuses the records, so a system saved by an earlier run is dropped here.
    record.savedSystem = nullptr;
    if (const std::uint32_t mask = toggleMask(p)) {
        const std::uint32_t flags = input->getInputFlags();
        VM_RETURN_IF_FAILED(record.oldValue.setUInt32(flags));
        (void)input->setInputFlags(variantToBool(edit.value) ? flags & ~mask : flags | mask);
        return S_OK;
    }
    if (isCalibrationRow(p))
        return applyCalibration(input, edit, record);
    switch (p) {
    case kFeaturesMode:
    case kRotation: {
        const std::uint32_t flags = input->getInputFlags();
        VM_RETURN_IF_FAILED(record.oldValue.setUInt32(flags));
        const std::uint32_t v = variantToUInt32(edit.value);
        // Features mode uses 0x10 for value 0, 0x20 for 1 and neither bit otherwise. Rotation
        // keeps the low two bits of the value in bits 11 and 12 and adds 0x2000: value 2 gives
        // 0x1000 + 0x2000 = 0x3000.
        std::uint32_t next = 0;
        if (p == kFeaturesMode)
            next = (flags & ~0x30u) | (v == 0 ? 0x10u : v == 1 ? 0x20u : 0u);
        else
            next = (flags & ~0x1800u) | ((v & 3u) << 11) | 0x2000u;
        (void)input->setInputFlags(next);
        return S_OK;
    }
    case kColoursWeight:
        VM_RETURN_IF_FAILED(record.oldValue.setDouble(input->getTexturingWeight()));
        (void)input->setTexturingWeight(variantToFloat(edit.value));
        return S_OK;
    case kDepthsWeight:
        VM_RETURN_IF_FAILED(record.oldValue.setDouble(input->getMeshingWeight()));
        (void)input->setMeshingWeight(variantToFloat(edit.value));
        return S_OK;
    case kDepthMapDownscale:
        VM_RETURN_IF_FAILED(record.oldValue.setUInt32(static_cast<std::uint32_t>(input->getDepthMapDownscale())));
        (void)input->setDepthMapDownscale(static_cast<std::int32_t>(variantToUInt32(edit.value)));
        return S_OK;
    case kCalibrationGroup:
    case kLensGroup:
        return applyGroup(input, edit, record);
    case kAbsoluteSystem: {
        PosePrior prior;
        VM_RETURN_IF_FAILED(readPosePrior(input, prior, false));
        saveSystem(record, prior);
        (void)input->setPosePrior(prior.pose, prior.flags | 0x10000000u, edit.system);
        return S_OK;
    }
    case kTx:
    case kTx + 1:
    case kTz:
        return applyTranslation(input, edit, record);
    case kRx:
    case kRy:
    case kRz: {
        PosePrior prior;
        VM_RETURN_IF_FAILED(readPosePrior(input, prior, false));
        saveSystem(record, prior);
        // All twelve numbers are kept because rebuilding the matrix from three angles rewrites all
        // nine rotation entries, with rounding. Undo can then write back the exact old pose.
        std::memcpy(record.oldPose, prior.pose, sizeof prior.pose);
        ICoordinateSystem* system = prior.system ? prior.system.get() : edit.workSystem;
        double angles[3];
        rotationToSheetAngles(prior.pose, angles);
        angles[p - kRx] = variantToDouble(edit.value) * kDegreesToRadians;
        sheetAnglesToRotation(angles, prior.pose);
        (void)input->setPosePrior(prior.pose, prior.flags | 0x50000000u, system);
        return S_OK;
    }
    case kPose: {
        PosePrior prior;
        VM_RETURN_IF_FAILED(readPosePrior(input, prior, false));
        saveSystem(record, prior);
        const std::uint32_t v = variantToUInt32(edit.value);
        // Mask 0x403 joins the bits of the three modes, so nothing of the former mode remains:
        // flags 0x403 with value 1 become 0x80000001.
        const std::uint32_t bits = v == 1 ? 0x1u : v == 2 ? 0x3u : v == 3 ? 0x403u : 0u;
        ICoordinateSystem* system = prior.system ? prior.system.get() : edit.workSystem;
        (void)input->setPosePrior(prior.pose, (prior.flags & ~0x403u) | bits | 0x80000000u, system);
        return S_OK;
    }
    case kRelativePose:
    case kRelativeSystem:
        return applyRelativePose(input, edit, record);
    case kRelativeGroup:
        VM_RETURN_IF_FAILED(record.oldValue.setText(input->getLabel()));
        (void)input->setLabel(variantText(edit.value));
        return S_OK;
    default:
        return S_OK;
    }
}

HRESULT revertInputEdit(IImageInput* input, const InputEdit& edit, const InputEditRecord& record)
{
    if (!input)
        return E_INVALIDARG;
    const std::int32_t p = edit.property;
    // These rows all saved the full flag word, so one write restores them, including the texturing
    // and meshing bits that the enabled row moved.
    if (toggleMask(p) || p == kFeaturesMode || p == kRotation) {
        (void)input->setInputFlags(record.oldValue.uint32());
        return S_OK;
    }
    if (isCalibrationRow(p))
        return revertCalibration(input, edit, record);
    switch (p) {
    case kColoursWeight:
        (void)input->setTexturingWeight(static_cast<float>(record.oldValue.real()));
        return S_OK;
    case kDepthsWeight:
        (void)input->setMeshingWeight(static_cast<float>(record.oldValue.real()));
        return S_OK;
    case kDepthMapDownscale:
        (void)input->setDepthMapDownscale(static_cast<std::int32_t>(record.oldValue.uint32()));
        return S_OK;
    case kCalibrationGroup:
    case kLensGroup:
        return revertGroup(input, edit, record);
    case kAbsoluteSystem:
    case kPose: {
        // The edit left the pose numbers alone, so the present ones are written back with the
        // saved flags and system.
        PosePrior prior;
        VM_RETURN_IF_FAILED(readPosePrior(input, prior, false));
        (void)input->setPosePrior(prior.pose, record.oldFlags, record.savedSystem.get());
        return S_OK;
    }
    case kTx:
    case kTx + 1:
    case kTz: {
        PosePrior prior;
        // A failed read must stop this step: only one coordinate comes from the record, and the
        // other eleven numbers would otherwise be the identity defaults.
        VM_RETURN_IF_FAILED(readPosePrior(input, prior, true));
        prior.pose[9 + (p - kTx)] = record.oldValue.real();
        return input->setPosePrior(prior.pose, record.oldFlags, record.savedSystem.get());
    }
    case kRx:
    case kRy:
    case kRz:
        (void)input->setPosePrior(record.oldPose, record.oldFlags, record.savedSystem.get());
        return S_OK;
    case kRelativePose:
    case kRelativeSystem:
        (void)input->setSidecarPoseFlags(record.oldFlags, 0);
        return S_OK;
    case kRelativeGroup:
        (void)input->setLabel(variantText(record.oldValue));
        return S_OK;
    default:
        return S_OK;
    }
}

namespace {

// Holds one record per input for its whole life. Each Redo refills the records and Undo reads
// them, so a second Redo without an Undo between would save the edited state as the old one.
class EditSfmInputCommand final : public UndoableCommandObject<EditSfmInputCommand> {
public:
    HRESULT init(const AppServices& services, ICameraSet* inputs, std::int32_t property, const PropertyValue& value,
                 ICoordinateSystem* system)
    {
        if (!services.stores || !services.events || !services.project || !inputs || isReadOnlyInputProperty(property))
            return E_INVALIDARG;
        services_ = services;
        inputs_.retain(inputs);
        edit_.property = property;
        edit_.value = value;
        // The edit carries plain pointers; this reference keeps its system valid for as long as
        // the command lives.
        system_.retain(system);
        edit_.system = system;
        return answerOutOfMemory([&] {
            records_.resize(inputs->count());
            IdSetIterator it;
            std::size_t i = 0;
            // The loop also stops at the size of the records, so a set that yields more ids than
            // it counted cannot write past the end.
            for (inputs->begin(it); it.node && i < records_.size(); it.table->next(it), ++i)
                records_[i].inputIndex = it.node->key;
            return S_OK;
        });
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return Redo(); }
    HRESULT Redo() override
    {
        return walk([&](IImageInput* input, InputEditRecord& record) { return applyInputEdit(input, edit_, record); });
    }
    HRESULT Undo() override
    {
        return walk([&](IImageInput* input, InputEditRecord& record) { return revertInputEdit(input, edit_, record); });
    }
    HRESULT GetName(IString** out) override { return createStaticString(out, u"EditSfmInputCommand"); }

private:
    friend class ComObject<EditSfmInputCommand, IUndoableCommand>;
    ~EditSfmInputCommand() override = default;

    template <class F>
    HRESULT walk(F&& step)
    {
        ISfmPipeline* frontEnd = services_.stores->sfmPipeline();
        if (!frontEnd)
            return E_FAIL;
        Holder<ISfmPipeline> keep(frontEnd);
        // Fetched on each walk, so a Redo uses the work system of that moment and not the one from
        // creation.
        edit_.workSystem = services_.stores->workCoordinateSystem();
        for (InputEditRecord& record : records_) {
            Holder<ISfmInput> input;
            VM_RETURN_IF_FAILED(frontEnd->getInput(record.inputIndex, input.put()));
            if (!input)
                return E_INVALIDARG;
            VM_RETURN_IF_FAILED(step(input.get(), record));
        }
        (void)services_.events->dispatchAppEvent(kAppEventInputsChanged, inputs_.get());
        (void)services_.project->markProjectModified(true);
        return S_OK;
    }

    AppServices services_;
    Holder<ICameraSet> inputs_;
    Holder<ICoordinateSystem> system_;
    InputEdit edit_;
    std::vector<InputEditRecord> records_;
};

} // namespace

HRESULT createEditSfmInputCommand(IUndoableCommand** out, const AppServices& services, ICameraSet* inputs,
                                  std::int32_t property, const PropertyValue& value, ICoordinateSystem* system)
{
    return createObject<IUndoableCommand, EditSfmInputCommand>(out, services, inputs, property, value, system);
}

HRESULT postEditSfmInputCommand(const AppServices& services, ICameraSet* inputs, std::int32_t property,
                                const PropertyValue& value, ICoordinateSystem* system)
{
    // The command's init does not look at the queues, so they are tested here before anything is
    // created.
    if (!services.queues)
        return E_INVALIDARG;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createEditSfmInputCommand(command.put(), services, inputs, property, value, system));
    return services.queues->postMainTask(command.get());
}

} // namespace vm
