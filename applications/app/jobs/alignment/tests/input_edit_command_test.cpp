// The per-input step of the input property edit: flags, weights,
// calibration and pose priors, the sheet's rotation angles, and the undo
// of each; and the command's handling of a refused change.
#include "applications/app/jobs/alignment/input_edit_command.h"

#include "applications/imaging/input/testing/fake_image_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace vm {
namespace {

// Applies one InputEdit at a time to an in-memory input, checks the stored fields, and in most
// cases reverts the edit and checks the old state. applyInputEdit fills an InputEditRecord with
// what the undo needs, and revertInputEdit must get the same edit and that record back.
// EditableInput stores what is written to it, and Snapshot compares its state before and after.
// Angles and geographic positions enter in degrees and are stored in radians or as a rotation
// matrix, hence the constant.
constexpr double kPi = 3.14159265358979323846;

// A coordinate system whose instances differ only in whether they are geographic. Transforms and
// names answer E_NOTIMPL, so the positions checked in the tests are not the product of a
// conversion by this object.
class FakeSystem final : public ComObject<FakeSystem, ICoordinateSystem> {
public:
    // Receives the last argument given to createObject: true makes a geographic system, false a
    // projected one.
    HRESULT init(bool geo)
    {
        geographic = geo;
        return S_OK;
    }
    HRESULT transformPoints(std::uint32_t, double*) override { return E_NOTIMPL; }
    HRESULT transformPointWithFrame(double*, double*) override { return E_NOTIMPL; }
    // The comma operator stores the answer first and then yields S_OK as the return value; the
    // one-line overrides below work the same way.
    HRESULT isLocalSystem(bool* out) override { return *out = false, S_OK; }
    HRESULT getUnitsToMeter(double* factor) override { return *factor = 1.0, S_OK; }
    HRESULT transformPointsFromCommon(std::uint32_t, double*) override { return E_NOTIMPL; }
    HRESULT isGeographic(bool* out) override { return *out = geographic, S_OK; }
    // The out pointer is nulled even on failure, so a caller's holder never keeps a stale value.
    HRESULT getName(IString** out) override { return *out = nullptr, E_NOTIMPL; }
    HRESULT getProjectionName(IString** out) override { return *out = nullptr, E_NOTIMPL; }
    HRESULT getPrimeMeridianName(IString** out) override { return *out = nullptr, E_NOTIMPL; }
    HRESULT getUnitsShortName(IString** out) override { return *out = nullptr, E_NOTIMPL; }
    HRESULT getUnitsLongName(IString** out) override { return *out = nullptr, E_NOTIMPL; }
    bool geographic = false;
};

// An input that keeps everything written to it, as the image input does:
// bit 1 of the flags survives, the relative prior takes no system.
class EditableInput final : public testing::FakeImageInputBase<EditableInput, IImageInputEdit> {
public:
    HRESULT setInputFlags(std::uint32_t f) override
    {
        // Bit 1 is taken from the stored flags and the rest from the caller: with 0x1002 stored,
        // writing 0x1200 gives 0x1202.
        flags = (f & ~0x2u) | (flags & 0x2u);
        return S_OK;
    }
    HRESULT setTexturingWeight(float w) override { return texturingWeight = w, S_OK; }
    HRESULT setMeshingWeight(float w) override { return meshingWeight = w, S_OK; }
    HRESULT setDepthMapDownscale(std::int32_t d) override { return depthMapDownscale = d, S_OK; }
    HRESULT getCalibrationPrior(double* values, std::uint32_t* f, std::int32_t* model) override
    {
        // The size is that of the member array, so the caller must provide room for 11 doubles.
        std::memcpy(values, intrinsics, sizeof intrinsics);
        *f = calibrationFlags;
        *model = distortionModel;
        return S_OK;
    }
    HRESULT setCalibrationPrior(const double* values, std::uint32_t f, std::int32_t model) override
    {
        // Reads 11 doubles, so the caller must pass the full set even to change a single value.
        std::memcpy(intrinsics, values, sizeof intrinsics);
        calibrationFlags = f;
        distortionModel = model;
        return S_OK;
    }
    // Both groups travel in one 64-bit value, so changing one means reading the pair and writing
    // back the other half unchanged.
    HRESULT setCalibrationGroups(const std::uint64_t* g) override { return groups = *g, S_OK; }
    HRESULT getCalibrationGroups(std::uint64_t* g) override { return *g = groups, S_OK; }
    HRESULT setPosePrior(const double* pose, std::uint32_t f, ICoordinateSystem* system) override
    {
        // The pose is written whole: entries 0 to 8 are the rotation and 9 to 11 the position.
        std::memcpy(posePrior, pose, sizeof posePrior);
        posePriorFlags = f;
        posePriorSystem = system;
        return S_OK;
    }
    HRESULT setSidecarPoseFlags(std::uint32_t f, std::uint32_t reserved) override
    {
        // Refused before anything is stored, so the old flags survive a refused call.
        if (reserved)
            return E_NOTIMPL;
        sidecarFlags = f;
        return S_OK;
    }
    // A null text clears the label, as a null pointer cannot be assigned to a string.
    HRESULT setLabel(const char16_t* text) override { return label = text ? text : u"", S_OK; }

    // The rows below use index 0 for the focal length, 2 for the vertical principal point, 3 for
    // the aspect and 10 for the second tangential term.
    double intrinsics[11] = {};
    std::uint32_t calibrationFlags = 0;
    std::int32_t distortionModel = 0;
    // The calibration group is the low half (3) and the lens group the high half (5). They differ,
    // so writing to the wrong half shows.
    std::uint64_t groups = 0x0000000500000003ull;
};

// Everything the edits touch, for comparing before and after.
struct Snapshot {
    std::uint32_t flags, calibrationFlags, poseFlags, sidecarFlags;
    std::int32_t model, downscale;
    // The texturing weight and the meshing weight, in the order in which snapshot() fills them.
    float colours, depths;
    std::uint64_t groups;
    double intrinsics[11], pose[12];
    // Compared by identity; the snapshot does not keep the system alive.
    ICoordinateSystem* system;
    std::u16string label;
    // The double arrays are compared byte by byte, so an undo must restore the exact bits: even
    // -0.0 in place of 0.0 counts as a change. A field added to the struct has to be added here as
    // well, or its undo goes unchecked.
    bool operator==(const Snapshot& o) const
    {
        return flags == o.flags && calibrationFlags == o.calibrationFlags && poseFlags == o.poseFlags &&
               sidecarFlags == o.sidecarFlags && model == o.model && downscale == o.downscale && colours == o.colours &&
               depths == o.depths && groups == o.groups &&
               std::memcmp(intrinsics, o.intrinsics, sizeof intrinsics) == 0 &&
               std::memcmp(pose, o.pose, sizeof pose) == 0 && system == o.system && label == o.label;
    }
};

Snapshot snapshot(const EditableInput& in)
{
    // The initialisers follow the declaration order of Snapshot. Arrays cannot be initialised from
    // other arrays, so they start empty and are copied below.
    Snapshot s{in.flags,
               in.calibrationFlags,
               in.posePriorFlags,
               in.sidecarFlags,
               in.distortionModel,
               in.depthMapDownscale,
               in.texturingWeight,
               in.meshingWeight,
               in.groups,
               {},
               {},
               in.posePriorSystem,
               in.label};
    std::memcpy(s.intrinsics, in.intrinsics, sizeof s.intrinsics);
    std::memcpy(s.pose, in.posePrior, sizeof s.pose);
    return s;
}

Holder<EditableInput> newInput()
{
    Holder<EditableInput> input;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ((createObject<EditableInput, EditableInput>(input.put(), u"a.jpg")), S_OK);
    // Non-zero starting values show whether an edit keeps the bits it does not own: the features
    // mode turns 0x1002 into 0x1022, leaving the rest as it was.
    input->flags = 0x1002;
    input->intrinsics[0] = 0.8;
    input->calibrationFlags = 0x41;
    input->label = u"{old}";
    return input;
}

// This helper and the three below wrap PropertyValue's setters, so that a table row can build its
// value in place.
PropertyValue boolValue(bool b)
{
    PropertyValue v;
    v.setBool(b);
    return v;
}
PropertyValue doubleValue(double x)
{
    PropertyValue v;
    v.setDouble(x);
    return v;
}
PropertyValue intValue(std::int32_t x)
{
    PropertyValue v;
    v.setInt32(x);
    return v;
}
PropertyValue textValue(const char16_t* t)
{
    PropertyValue v;
    v.setText(t);
    return v;
}

TEST(InputEdit, EachRowWritesItsFieldsAndUndoRestoresTheInputExactly)
{
    // The switch bits in the flags mean "off": texturing off adds 0x200, meshing off 0x400 and
    // visible off 0x10000. Disabling the input adds 0x601, which includes the texturing and
    // meshing bits, so 0x1002 becomes 0x1603. Enabling an input that is already enabled leaves
    // 0x1002.
    struct Case {
        std::int32_t property;
        // A plain function pointer: the lambdas capture nothing, so each check can use only the
        // input and constants.
        PropertyValue value;
        // Checks the input after the edit.
        bool (*check)(const EditableInput&);
    };
    // Focal length and principal point are divided by 35 before storing: 35.0 becomes 1.0 and 3.5
    // becomes 0.1, while the aspect is stored as given. These rows also add a bit for the part
    // they changed to the initial 0x41: 0x1000000 for focal, 0x2000000 for principal point,
    // 0x4000000 for distortion and its model, 0x10000000 for aspect. The calibration row replaces
    // the old low bits instead of adding to them. Pose choice 0 still sets the top bit, so it
    // differs from a pose that was never edited.
    const Case cases[] = {
        {input_property::kEnabled, boolValue(false), [](const EditableInput& in) { return in.flags == 0x1603u; }},
        {input_property::kEnabled, boolValue(true), [](const EditableInput& in) { return in.flags == 0x1002u; }},
        {input_property::kTexturing, boolValue(false), [](const EditableInput& in) { return in.flags == 0x1202u; }},
        {input_property::kMeshing, boolValue(false), [](const EditableInput& in) { return in.flags == 0x1402u; }},
        {input_property::kVisible, boolValue(false), [](const EditableInput& in) { return in.flags == 0x11002u; }},
        {input_property::kFeaturesMode, intValue(1), [](const EditableInput& in) { return in.flags == 0x1022u; }},
        {input_property::kRotation, intValue(2), [](const EditableInput& in) { return in.flags == 0x3002u; }},
        {input_property::kColoursWeight, doubleValue(0.25),
         [](const EditableInput& in) { return in.texturingWeight == 0.25f; }},
        {input_property::kDepthMapDownscale, intValue(4),
         [](const EditableInput& in) { return in.depthMapDownscale == 4; }},
        {input_property::kCalibration, intValue(1),
         [](const EditableInput& in) { return in.calibrationFlags == (0x1B000000u | 0x5082u); }},
        {input_property::kCalibration, intValue(2),
         [](const EditableInput& in) { return in.calibrationFlags == (0x1B000000u | 0x2841u); }},
        {input_property::kFocal, doubleValue(35.0),
         [](const EditableInput& in) { return in.intrinsics[0] == 1.0 && in.calibrationFlags == 0x1000041u; }},
        {input_property::kPrincipalY, doubleValue(3.5),
         [](const EditableInput& in) { return in.intrinsics[2] == 0.1 && in.calibrationFlags == 0x2000041u; }},
        {input_property::kAspect, doubleValue(1.5),
         [](const EditableInput& in) { return in.intrinsics[3] == 1.5 && in.calibrationFlags == 0x10000041u; }},
        {input_property::kDistortion, intValue(2),
         [](const EditableInput& in) { return in.calibrationFlags == 0x4000051u; }},
        {input_property::kDistortionModel, intValue(3),
         [](const EditableInput& in) { return in.distortionModel == 3 && in.calibrationFlags == 0x4000041u; }},
        {input_property::kTangential2, doubleValue(0.01),
         [](const EditableInput& in) { return in.intrinsics[10] == 0.01; }},
        {input_property::kCalibrationGroup, intValue(9),
         [](const EditableInput& in) { return in.groups == 0x0000000500000009ull; }},
        {input_property::kLensGroup, intValue(9),
         [](const EditableInput& in) { return in.groups == 0x0000000900000003ull; }},
        {input_property::kPose, intValue(3), [](const EditableInput& in) { return in.posePriorFlags == 0x80000403u; }},
        {input_property::kPose, intValue(0), [](const EditableInput& in) { return in.posePriorFlags == 0x80000000u; }},
        {input_property::kTz, textValue(u"12.5"), [](const EditableInput& in) { return in.posePrior[11] == 12.5; }},
        {input_property::kRelativePose, intValue(2),
         [](const EditableInput& in) { return in.sidecarFlags == 0x80000400u; }},
        {input_property::kRelativeGroup, textValue(u"{G}"), [](const EditableInput& in) { return in.label == u"{G}"; }},
        // An id outside the table changes nothing.
        {5, intValue(1), [](const EditableInput& in) { return snapshot(in) == snapshot(*newInput().get()); }},
    };
    for (const Case& c : cases) {
        // A fresh input for each row, so no result depends on the row before it.
        Holder<EditableInput> input = newInput();
        const Snapshot before = snapshot(*input.get());
        InputEdit edit;
        edit.property = c.property;
        edit.value = c.value;
        // The record belongs to one apply; the revert below gets it with the same edit.
        InputEditRecord record;
        ASSERT_EQ(applyInputEdit(input.get(), edit, record), S_OK) << c.property;
        EXPECT_TRUE(c.check(*input.get())) << c.property;
        ASSERT_EQ(revertInputEdit(input.get(), edit, record), S_OK) << c.property;
        EXPECT_TRUE(snapshot(*input.get()) == before) << c.property;
    }
}

TEST(InputEdit, PositionsOfAGeographicPriorAreDegreeTextsStoredAsRadians)
{
    Holder<FakeSystem> geographic, projected;
    ASSERT_EQ((createObject<FakeSystem, FakeSystem>(geographic.put(), true)), S_OK);
    ASSERT_EQ((createObject<FakeSystem, FakeSystem>(projected.put(), false)), S_OK);
    Holder<EditableInput> input = newInput();
    input->posePriorSystem = geographic.get();
    InputEdit edit;
    edit.property = input_property::kTx;
    // The letter gives the sign: west is negative, so this is -14.5 degrees, about -0.253 radians.
    edit.value = textValue(u"W14.5");
    InputEditRecord record;
    ASSERT_EQ(applyInputEdit(input.get(), edit, record), S_OK);
    // Compared exactly, so the conversion has to be this one multiplication by pi / 180.
    EXPECT_EQ(input->posePrior[9], -14.5 * 0.017453292519943295);
    EXPECT_EQ(input->posePriorFlags, 0x30000000u);
    // Heights take the plain number.
    edit.property = input_property::kTz;
    // The system is still geographic, yet the third coordinate is neither parsed as degrees nor
    // converted.
    edit.value = textValue(u"14.5");
    ASSERT_EQ(applyInputEdit(input.get(), edit, record), S_OK);
    EXPECT_EQ(input->posePrior[11], 14.5);

    // A prior without a system is written with the work system.
    Holder<EditableInput> bare = newInput();
    // The position ids are consecutive, so this is the second coordinate, stored at index 10.
    edit.property = input_property::kTx + 1;
    edit.value = textValue(u"S10");
    edit.workSystem = geographic.get();
    // The pose read fails only during the apply, which makes the input look as if it had no prior;
    // it is set back before the revert.
    bare->posePriorResult = E_FAIL;
    ASSERT_EQ(applyInputEdit(bare.get(), edit, record), S_OK);
    bare->posePriorResult = S_OK;
    // South is negative like west: -10 degrees, about -0.175 radians.
    EXPECT_EQ(bare->posePrior[10], -10 * 0.017453292519943295);
    EXPECT_EQ(bare->posePriorSystem, geographic.get());
    // A failed pose read starts from the identity.
    EXPECT_EQ(bare->posePrior[0], 1.0);
    // The undo takes away the work system along with the value, so the input is again without a
    // system.
    ASSERT_EQ(revertInputEdit(bare.get(), edit, record), S_OK);
    EXPECT_EQ(bare->posePriorSystem, nullptr);
    EXPECT_EQ(bare->posePrior[10], 0.0);
}

TEST(InputEdit, OneAngleChangesAndTheOtherTwoStay)
{
    Holder<EditableInput> input = newInput();
    // Radians in the sheet's order. The first angle is recovered through an arcsine, so the three
    // angles are unique only while it stays clear of 90 degrees; 20 is well inside.
    const double start[3] = {20 * kPi / 180, -35 * kPi / 180, 110 * kPi / 180};
    sheetAnglesToRotation(start, input->posePrior);
    const Snapshot before = snapshot(*input.get());
    InputEdit edit;
    edit.property = input_property::kRy;
    // The edit takes degrees, so 90 must read back as pi / 2 below.
    edit.value = doubleValue(90.0);
    InputEditRecord record;
    ASSERT_EQ(applyInputEdit(input.get(), edit, record), S_OK);
    double angles[3];
    rotationToSheetAngles(input->posePrior, angles);
    // A tolerance is needed because the angles went through a matrix and back; the two unedited
    // ones are rebuilt as well, not left untouched.
    EXPECT_NEAR(angles[0], start[0], 1e-12);
    EXPECT_NEAR(angles[1], kPi / 2, 1e-12);
    EXPECT_NEAR(angles[2], start[2], 1e-12);
    // A rotation edit sets 0x50000000 where a position edit sets 0x30000000: 0x10000000 is common
    // to both, and the other bit tells them apart.
    EXPECT_EQ(input->posePriorFlags, 0x50000000u);
    ASSERT_EQ(revertInputEdit(input.get(), edit, record), S_OK);
    EXPECT_TRUE(snapshot(*input.get()) == before);

    // An all-zero rotation reads as three zero angles.
    Holder<EditableInput> zero = newInput();
    // The new input's matrix is all zeros and so no rotation at all; taken as three zero angles,
    // it turns into a plain 30 degree turn about one axis.
    edit.property = input_property::kRz;
    edit.value = doubleValue(30.0);
    ASSERT_EQ(applyInputEdit(zero.get(), edit, record), S_OK);
    rotationToSheetAngles(zero->posePrior, angles);
    EXPECT_NEAR(angles[0], 0.0, 1e-12);
    EXPECT_NEAR(angles[1], 0.0, 1e-12);
    EXPECT_NEAR(angles[2], kPi / 6, 1e-12);
}

TEST(InputEdit, APitchSinePastOneByRoundingGivesNinetyDegreesNotNaN)
{
    // The sine of pitch is M21 = -R22 (M = R * P); a hair beyond one.
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, -1.0000000000000002};
    double angles[3];
    // The last entry is the next double beyond -1, so the sine comes out as 1.0000000000000002. An
    // arcsine of that is NaN, so the value has to be limited to 1 first, which gives exactly pi /
    // 2.
    rotationToSheetAngles(rotation, angles);
    EXPECT_FALSE(std::isnan(angles[0]));
    EXPECT_DOUBLE_EQ(angles[0], kPi / 2);
}

TEST(InputEdit, ARelativeSystemIsRefusedByTheInputAndTheRefusalReturned)
{
    Holder<FakeSystem> system;
    ASSERT_EQ((createObject<FakeSystem, FakeSystem>(system.put(), false)), S_OK);
    Holder<EditableInput> input = newInput();
    // A non-zero start, so that a refused edit that cleared or overwrote the flags would be
    // noticed.
    input->sidecarFlags = 0x200;
    InputEdit edit;
    edit.property = input_property::kRelativeSystem;
    edit.system = system.get();
    InputEditRecord record;
    // The input's own error code comes back unchanged instead of a general failure.
    EXPECT_EQ(applyInputEdit(input.get(), edit, record), E_NOTIMPL);
    EXPECT_EQ(input->sidecarFlags, 0x200u);
    // Without a system the same row is accepted and adds 0x10000000 to the 0x200 already there.
    edit.system = nullptr;
    EXPECT_EQ(applyInputEdit(input.get(), edit, record), S_OK);
    EXPECT_EQ(input->sidecarFlags, 0x10000200u);
}

TEST(InputEdit, CalibrationRowsNeedTheEditInterface)
{
    // This fake does not offer IImageInputEdit, which the calibration group is written through, so
    // the edit fails instead of being skipped silently.
    Holder<testing::FakeImageInput> plain;
    ASSERT_EQ((createObject<testing::FakeImageInput, testing::FakeImageInput>(plain.put(), u"a.jpg")), S_OK);
    InputEdit edit;
    edit.property = input_property::kCalibrationGroup;
    edit.value = intValue(1);
    InputEditRecord record;
    EXPECT_EQ(applyInputEdit(plain.get(), edit, record), E_FAIL);
    // Ids 129 and 130 are neighbours on either side of the read-only limit.
    EXPECT_TRUE(isReadOnlyInputProperty(130));
    EXPECT_FALSE(isReadOnlyInputProperty(129));
    EXPECT_EQ(inputPropertyId(u"inpRy"), 125);
    // Names must match in full: "inpR" is only the beginning of "inpRy" and gives -1.
    EXPECT_EQ(inputPropertyId(u"inpR"), -1);
}

} // namespace
} // namespace vm
