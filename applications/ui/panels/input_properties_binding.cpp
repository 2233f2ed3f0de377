/*
 * Turns image inputs and their registered cameras into property values, and turns an edited row
 * back into a posted command. The fill functions write through a store's IPropertySetMerge, so
 * calling them for one input after another leaves combined values for a whole selection. The
 * functions that take a set clear the store and then walk the ids; those that take a single input
 * do not clear, so their caller decides where a set begins. Edits go the other way: the value is
 * read from the store by key and posted either for the cameras of a component or for the inputs
 * themselves.
 */
#include "applications/ui/panels/input_properties_binding.h"

#include "applications/app/jobs/alignment/input_edit_command.h"
#include "applications/app/jobs/alignment/lock_group_commands.h"
#include "applications/app/jobs/controlpoints/control_point_edit_commands.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/core/properties/merging_property_set.h"
#include "applications/core/text/guid_text.h"
#include "applications/document/component/component.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/input/image_input.h"
#include "applications/ui/component_state_queries.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace vm {

namespace {

constexpr double kRadiansToDegrees = 57.29577951308232;
// Factor from stored lens values to the values merged for the sheet: a stored focal of 0.8 becomes
// 28.
constexpr double kMillimetres35 = 35.0;
// Type text that stays in place when an input has no system or the table cannot describe it.
constexpr char16_t kUndefinedSystemType[] = u"Undefined";
constexpr char16_t kUnknownPixelFormat[] = u"Unknown";

// The equality merges of the collecting store.
class Collector {
public:
    // Keeps the bare pointer and takes no reference, so the Holder that supplied it must outlive
    // the Collector. The fill functions declare that Holder first in the same scope.
    explicit Collector(IPropertySetMerge* merge) : merge_(merge) {}

    // A null value is merged as empty text, so an input without a path or a name still takes part
    // in the comparison.
    HRESULT text(const char16_t* key, const char16_t* value)
    {
        return merge_->MergeEqualString(key, value ? value : u"");
    }
    HRESULT real(const char16_t* key, double value) { return merge_->MergeEqualDouble(key, value); }
    HRESULT single(const char16_t* key, float value) { return merge_->MergeEqualFloat(key, value); }
    HRESULT unsignedValue(const char16_t* key, std::uint32_t value) { return merge_->MergeEqualUInt32(key, value); }
    HRESULT integer(const char16_t* key, std::int32_t value) { return merge_->MergeEqualInt32(key, value); }
    HRESULT boolean(const char16_t* key, bool value) { return merge_->MergeEqualBool(key, value ? 1 : 0); }
    // For keys the input has no value for at all, as distinct from a value of zero.
    HRESULT clear(const char16_t* key) { return merge_->MergeVoid(key); }

private:
    IPropertySetMerge* merge_;
};

std::u16string textOf(IString* text)
{
    // A null string, a failed GetBuffer and empty text all give an empty result, so callers cannot
    // tell them apart. The number of characters copied comes from GetLength.
    if (!text)
        return {};
    const char16_t* chars = nullptr;
    std::uint64_t count = 0;
    if (FAILED(text->GetBuffer(&chars, &count)) || !chars)
        return {};
    return std::u16string(chars, static_cast<std::size_t>(text->GetLength()));
}

std::u16string afterLastSeparator(const char16_t* path)
{
    const std::u16string text = path ? path : u"";
    // Both slash kinds count: "shots\day1/a.jpg" gives "a.jpg". Text without a separator comes
    // back whole, and text ending in one gives an empty name.
    const std::size_t cut = text.find_last_of(u"\\/");
    return cut == std::u16string::npos ? text : text.substr(cut + 1);
}

std::u16string bracedGuid(const GUID& id)
{
    char16_t buffer[kGuidTextBytes] = {};
    return formatGuid(id, buffer) < 0 ? std::u16string() : std::u16string(buffer);
}

// "%c%.0f,%.0f,%.6f": the hemisphere letter, degrees, minutes, seconds.
std::u16string degreesMinutesSeconds(double radians, char positive, char negative)
{
    // The magnitude is split step by step. For 0.5 radians the degrees are 28.647890, so whole is
    // 28; the rest times 60 is 38.873385, so minutes is 38; the rest of that times 60 gives
    // 52.403124 seconds. With 'N' as the positive letter the text is "N28,38,52.403124".
    double degrees = std::fabs(radians * kRadiansToDegrees);
    const double whole = std::floor(degrees);
    const double minutes = std::floor((degrees - whole) * 60.0);
    const double seconds = ((degrees - whole) * 60.0 - minutes) * 60.0;
    char buffer[64];
    // The sign survives only in the letter, since the numbers come from the absolute value. Zero
    // gets the positive letter.
    std::snprintf(buffer, sizeof buffer, "%c%.0f,%.0f,%.6f", radians < 0 ? negative : positive, whole, minutes,
                  seconds);
    // Widening char by char is enough because the formatted text is plain ASCII.
    return std::u16string(buffer, buffer + std::strlen(buffer));
}

// The type text and definition of a system; false when the table does not
// describe it.
bool describeSystem(ICoordinateSystemTable* systems, ICoordinateSystem* system, std::u16string& type,
                    std::u16string& definition)
{
    // On every failure type and definition keep what the caller put in them, which is why callers
    // set "Undefined" and empty text beforehand.
    if (!systems || !system)
        return false;
    StringHolder name, text;
    if (FAILED(systems->describeSystem(system, name.put(), text.put())))
        return false;
    type = textOf(name.get());
    definition = textOf(text.get());
    return true;
}

HRESULT fillFlags(Collector& out, IImageInput* input)
{
    // Each of these bits switches something off, so a property is true when its bit is clear.
    // Flags of 0x201 give inpEnabled and inpTexturing false, inpMeshing and inpVisible true.
    const std::uint32_t flags = input->getInputFlags();
    VM_RETURN_IF_FAILED(out.boolean(u"inpEnabled", (flags & 0x1u) == 0));
    VM_RETURN_IF_FAILED(out.boolean(u"inpTexturing", (flags & 0x200u) == 0));
    VM_RETURN_IF_FAILED(out.boolean(u"inpMeshing", (flags & 0x400u) == 0));
    return out.boolean(u"inpVisible", (flags & 0x10000u) == 0);
}

HRESULT fillRig(Collector& out, const InputFillSources& sources, IImageInput* input)
{
    GUID rig{}, instance{};
    std::int32_t index = 0;
    // An input without a rig merges only inpRigValid 0 and leaves the name and index keys alone,
    // so those keys reflect just the inputs that have a rig.
    if (FAILED(input->getRig(&rig, &instance, &index)))
        return out.unsignedValue(u"inpRigValid", 0);
    // The GUID texts are the fallback. They are replaced one at a time, and only when the front
    // end finds the object and it has a name.
    std::u16string rigName = bracedGuid(rig);
    std::u16string instanceName = bracedGuid(instance);
    if (sources.frontEnd) {
        Holder<IRigDefinition> definition;
        if (SUCCEEDED(sources.frontEnd->findRigDefinition(&rig, definition.put())) && definition &&
            definition->getRigName())
            rigName = definition->getRigName();
        Holder<IRigInstance> found;
        if (SUCCEEDED(sources.frontEnd->findRigInstance(&instance, found.put())) && found && found->getRigName())
            instanceName = found->getRigName();
    }
    VM_RETURN_IF_FAILED(out.text(u"inpRigId", rigName.c_str()));
    VM_RETURN_IF_FAILED(out.text(u"inpRigInstance", instanceName.c_str()));
    VM_RETURN_IF_FAILED(out.unsignedValue(u"inpRigIndex", static_cast<std::uint32_t>(index)));
    return out.unsignedValue(u"inpRigValid", 1);
}

HRESULT fillFile(Collector& out, IImageInput* input)
{
    VM_RETURN_IF_FAILED(out.text(u"inpFile", input->getPath()));
    VM_RETURN_IF_FAILED(out.text(u"inpShortName", afterLastSeparator(input->getPath()).c_str()));
    return out.unsignedValue(u"inpFeatures", input->getFeatureCount());
}

HRESULT fillAbsolutePrior(Collector& out, const InputFillSources& sources, IImageInput* input)
{
    // Elements 9 to 11 are the position; the start of the array is handed to rotationToSheetAngles
    // as the rotation.
    double pose[12] = {};
    std::uint32_t flags = 0;
    Holder<ICoordinateSystem> system;
    // A failed read is reset to zeros, no flags and no system, so nothing a failing call may have
    // written reaches the sheet. The input then merges position 0 and inpPose 0.
    if (FAILED(input->getPosePrior(pose, &flags, system.put()))) {
        std::fill(std::begin(pose), std::end(pose), 0.0);
        flags = 0;
        system.reset();
    }
    std::u16string type = kUndefinedSystemType, definition;
    bool geographic = false;
    // Both results are ignored on purpose of the presets: a failed description leaves "Undefined"
    // with an empty definition, and geographic starts as false.
    if (system) {
        (void)describeSystem(sources.systems, system.get(), type, definition);
        (void)system->isGeographic(&geographic);
    }
    VM_RETURN_IF_FAILED(out.text(u"inpPosePriorAbsoluteCs", definition.c_str()));
    VM_RETURN_IF_FAILED(out.text(u"inpPosePriorAbsoluteCsType", type.c_str()));
    // Geographic positions are angles in radians, east-west in element 9 and north-south in
    // element 10, and are merged as text. Other positions are merged as numbers under the same two
    // keys, so the value type of inpTx and inpTy depends on the system. Element 11 is a plain
    // number in both cases.
    if (geographic) {
        VM_RETURN_IF_FAILED(out.text(u"inpTx", degreesMinutesSeconds(pose[9], 'E', 'W').c_str()));
        VM_RETURN_IF_FAILED(out.text(u"inpTy", degreesMinutesSeconds(pose[10], 'N', 'S').c_str()));
    } else {
        VM_RETURN_IF_FAILED(out.real(u"inpTx", pose[9]));
        VM_RETURN_IF_FAILED(out.real(u"inpTy", pose[10]));
    }
    VM_RETURN_IF_FAILED(out.real(u"inpTz", pose[11]));
    VM_RETURN_IF_FAILED(out.unsignedValue(u"inpPosePriorAbsoluteCsInput", geographic ? 1 : 0));
    // The tests run from the strongest bit down, so the order matters: flags 0x403 give 3, 0x3
    // gives 2, 0x1 gives 1 and no listed bit gives 0.
    const std::uint32_t kind = (flags & 0x400u) ? 3 : (flags & 0x2u) ? 2 : (flags & 0x1u) ? 1 : 0;
    VM_RETURN_IF_FAILED(out.unsignedValue(u"inpPose", kind));
    // The sine of the pitch is clamped, so rounding never shows NaN.
    double angles[3] = {};
    rotationToSheetAngles(pose, angles);
    VM_RETURN_IF_FAILED(out.real(u"inpRx", angles[0] * kRadiansToDegrees));
    VM_RETURN_IF_FAILED(out.real(u"inpRy", angles[1] * kRadiansToDegrees));
    return out.real(u"inpRz", angles[2] * kRadiansToDegrees);
}

HRESULT fillMetadata(Collector& out, IImageInput* input)
{
    // An input that does not offer IImageMetadata is not an error: its three keys are left
    // unmerged and the fill goes on.
    Holder<IImageMetadata> metadata;
    if (FAILED(Holder<IImageInput>(input).queryTo(metadata)) || !metadata)
        return S_OK;
    StringHolder format;
    // Stays when the pixel format has no display name.
    std::u16string formatText = kUnknownPixelFormat;
    if (SUCCEEDED(pixelFormatDisplayName(metadata->getPixelFormat(), format)) && format)
        formatText = textOf(format.get());
    VM_RETURN_IF_FAILED(out.text(u"inpWicPixelFormat", formatText.c_str()));
    VM_RETURN_IF_FAILED(out.text(u"inpCamModel", metadata->getCameraName()));
    return out.text(u"inpLensModel", metadata->getLensName());
}

// The keys voided when the calibration prior cannot be read. Keys of the relative prior are among
// them because fillPriors then stops before fillRelativePrior and nothing else would touch them.
constexpr const char16_t* kCalibrationKeys[] = {
    u"inpDistortion",
    u"inpDistortionModel",
    u"inpRadial1",
    u"inpRadial2",
    u"inpRadial3",
    u"inpRadial4",
    u"inpTangential1",
    u"inpTangential2",
    u"inpCalibration",
    u"inpFocal",
    u"inpPPX",
    u"inpPPY",
    u"inpSkew",
    u"inpAspect",
    u"inpPosePriorRelative",
    u"inpPosePriorRelativeValid",
    u"inpPosePriorRelativeHasCs",
};

HRESULT fillCalibrationPrior(Collector& out, IImageInput* input, bool* read)
{
    // focal, cx, cy, aspect, skew, k1..k4, p1, p2
    double values[11] = {};
    std::uint32_t flags = 0;
    std::int32_t model = 0;
    *read = SUCCEEDED(input->getCalibrationPrior(values, &flags, &model));
    // An unreadable prior still returns S_OK. The caller learns of it through read, so one such
    // input does not break off the fill of a selection.
    if (!*read) {
        for (const char16_t* key : kCalibrationKeys)
            VM_RETURN_IF_FAILED(out.clear(key));
        return S_OK;
    }
    // The codes run against the bit order, and bit 0x2 wins: flags 0x1 give 2, 0x2 gives 1, and
    // 0x3 gives 1 as well.
    VM_RETURN_IF_FAILED(out.integer(u"inpCalibration", (flags & 0x2u) ? 1 : (flags & 0x1u) ? 2 : 0));
    // Focal length and principal point take the factor of 35; aspect and skew below are merged
    // unscaled. A cx of 0.02 becomes 0.7.
    VM_RETURN_IF_FAILED(out.single(u"inpFocal", static_cast<float>(values[0] * kMillimetres35)));
    VM_RETURN_IF_FAILED(out.single(u"inpPPX", static_cast<float>(values[1] * kMillimetres35)));
    VM_RETURN_IF_FAILED(out.single(u"inpPPY", static_cast<float>(values[2] * kMillimetres35)));
    VM_RETURN_IF_FAILED(out.single(u"inpAspect", static_cast<float>(values[3])));
    VM_RETURN_IF_FAILED(out.single(u"inpSkew", static_cast<float>(values[4])));
    // The same pattern as for inpCalibration: 0x20 gives 1 and wins over 0x10, which gives 2.
    VM_RETURN_IF_FAILED(out.integer(u"inpDistortion", (flags & 0x20u) ? 1 : (flags & 0x10u) ? 2 : 0));
    VM_RETURN_IF_FAILED(out.integer(u"inpDistortionModel", model));
    constexpr const char16_t* kCoefficients[] = {u"inpRadial1", u"inpRadial2",     u"inpRadial3",
                                                 u"inpRadial4", u"inpTangential1", u"inpTangential2"};
    // The key list follows the order of values from element 5 on: i = 0 reads k1 at 5 and i = 5
    // reads p2 at 10, the last element. Reordering either side alone would put coefficients under
    // the wrong keys.
    for (std::size_t i = 0; i < std::size(kCoefficients); ++i)
        VM_RETURN_IF_FAILED(out.single(kCoefficients[i], static_cast<float>(values[5 + i])));
    return S_OK;
}

HRESULT fillRelativePrior(Collector& out, const InputFillSources& sources, IImageInput* input)
{
    double pose[12] = {};
    std::uint32_t flags = 0;
    GUID component{};
    std::uint64_t systemWord = 0;
    const bool read = SUCCEEDED(input->getSidecarPose(pose, &flags, &component, &systemWord));
    // A pose read without any flag counts as no prior, the same as a failed read. Both zeros are
    // merged so that such an input still shows up in the comparison with inputs that have one.
    if (!read || flags == 0) {
        VM_RETURN_IF_FAILED(out.unsignedValue(u"inpPosePriorRelativeValid", 0));
        return out.unsignedValue(u"inpPosePriorRelativeHasCs", 0);
    }
    // Bit 0x400 is tested first, so flags 0x600 give 2, while 0x200 alone gives 1.
    VM_RETURN_IF_FAILED(out.integer(u"inpPosePriorRelative", (flags & 0x400u) ? 2 : (flags & 0x200u) ? 1 : 0));
    VM_RETURN_IF_FAILED(out.unsignedValue(u"inpPosePriorRelativeValid", 1));
    // inpPosePriorRelativeHasCs follows this bit alone. With the bit set but a zero word, or a
    // system the table cannot describe, it is still 1 while the two text keys are not merged.
    const bool hasSystem = (flags & 0x1u) != 0;
    if (hasSystem && systemWord) {
        // The fourth output carries a system object for inputs that have one.
        auto* system = reinterpret_cast<ICoordinateSystem*>(static_cast<std::uintptr_t>(systemWord));
        // The system is used through a bare pointer in this block: no reference is taken and none
        // is released.
        std::u16string type = kUndefinedSystemType, definition;
        if (describeSystem(sources.systems, system, type, definition)) {
            VM_RETURN_IF_FAILED(out.text(u"inpPosePriorRelativeCs", definition.c_str()));
            VM_RETURN_IF_FAILED(out.text(u"inpPosePriorRelativeCsType", type.c_str()));
        }
    }
    return out.unsignedValue(u"inpPosePriorRelativeHasCs", hasSystem ? 1 : 0);
}

HRESULT fillPriors(Collector& out, const InputFillSources& sources, IImageInput* input)
{
    // The result of getSize is ignored, so these zeros are the starting values if it fails.
    std::uint32_t width = 0, height = 0;
    (void)input->getSize(&width, &height);
    VM_RETURN_IF_FAILED(out.unsignedValue(u"inpWidth", width));
    VM_RETURN_IF_FAILED(out.unsignedValue(u"inpHeight", height));
    Holder<IImageInputEdit> edit;
    std::uint64_t groups = 0;
    // One 64-bit word carries both groups, the calibration group in the low half and the lens
    // group in the high half. 0xFFFFFFFF00000003 gives calibration group 3 and lens group -1. An
    // input without the edit interface, or whose read fails, voids both keys.
    if (SUCCEEDED(Holder<IImageInput>(input).queryTo(edit)) && edit && SUCCEEDED(edit->getCalibrationGroups(&groups))) {
        VM_RETURN_IF_FAILED(out.integer(u"inpCalibrationGroup", static_cast<std::int32_t>(groups & 0xFFFFFFFFu)));
        VM_RETURN_IF_FAILED(out.integer(u"inpLensGroup", static_cast<std::int32_t>(groups >> 32)));
    } else {
        VM_RETURN_IF_FAILED(out.clear(u"inpCalibrationGroup"));
        VM_RETURN_IF_FAILED(out.clear(u"inpLensGroup"));
    }
    VM_RETURN_IF_FAILED(out.text(u"inpPosePriorRelativeGroup", input->getLabel()));
    bool read = false;
    // Has to come before the relative prior: its read result decides whether fillRelativePrior
    // runs or its keys stay voided.
    VM_RETURN_IF_FAILED(fillCalibrationPrior(out, input, &read));
    if (!read)
        return S_OK;
    return fillRelativePrior(out, sources, input);
}

Holder<IPropertySetMerge> mergeOf(IPropertySet* store)
{
    // Stays empty for a null store and for one that does not offer the merge interface. The fill
    // functions answer both with E_INVALIDARG.
    Holder<IPropertySetMerge> merge;
    if (store)
        (void)Holder<IPropertySet>(store).queryTo(merge);
    return merge;
}

// Indexed by the model code, so the order is fixed: code 0 is "No lens distortion" and code 2 is
// "Brown3".
constexpr const char16_t* kDistortionNames[] = {
    u"No lens distortion", u"Division", u"Brown3", u"Brown4", u"Brown3 with tangential", u"Brown4 with tangential"};

} // namespace

InputFillSources inputFillSources(const AppServices& services)
{
    InputFillSources sources;
    // Either service may be absent, which leaves its sources at their defaults. The fill functions
    // test each source before they use it, and those that walk a set and need the front end answer
    // E_FAIL without it.
    if (services.stores) {
        sources.frontEnd = services.stores->sfmPipeline();
        sources.systems = services.stores->coordinateSystemTable();
        sources.workSystem = services.stores->workCoordinateSystem();
    }
    if (services.settings)
        sources.appConfig = services.settings->userSettings();
    return sources;
}

HRESULT fillInputProperties(const InputFillSources& sources, IImageInput* input, std::uint32_t inputId,
                            IPropertySet* store, std::uint32_t groups)
{
    (void)inputId;
    Holder<IPropertySetMerge> merge = mergeOf(store);
    if (!input || !merge)
        return E_INVALIDARG;
    Collector out(merge.get());
    // Comes from the user settings and not from the input; 0 when there are no settings or the key
    // is absent.
    const std::int32_t allowed = sources.appConfig ? sources.appConfig->GetInt32(u"WeightInMeshingAllowed", 0) : 0;
    VM_RETURN_IF_FAILED(out.unsignedValue(u"WeightInMeshingAllowed", static_cast<std::uint32_t>(allowed)));
    VM_RETURN_IF_FAILED(out.single(u"inpImageColorsWeight", input->getTexturingWeight()));
    VM_RETURN_IF_FAILED(out.single(u"inpImageDepthsWeight", input->getMeshingWeight()));
    VM_RETURN_IF_FAILED(
        out.unsignedValue(u"inpImageDepthMapDownscale", static_cast<std::uint32_t>(input->getDepthMapDownscale())));
    // The values above are merged whatever groups holds; the mask selects only the blocks from
    // here on.
    if (groups & kInputFillFlags)
        VM_RETURN_IF_FAILED(fillFlags(out, input));
    if (groups & kInputFillRig)
        VM_RETURN_IF_FAILED(fillRig(out, sources, input));
    if (groups & kInputFillFile)
        VM_RETURN_IF_FAILED(fillFile(out, input));
    if (groups & kInputFillAbsolutePrior)
        VM_RETURN_IF_FAILED(fillAbsolutePrior(out, sources, input));
    if (groups & kInputFillMetadata)
        VM_RETURN_IF_FAILED(fillMetadata(out, input));
    if (groups & kInputFillPriors)
        VM_RETURN_IF_FAILED(fillPriors(out, sources, input));
    return S_OK;
}

HRESULT fillRegistrationProperties(IComponent* component, IImageInput* input, std::uint32_t inputId,
                                   IPropertySet* store)
{
    Holder<IPropertySetMerge> merge = mergeOf(store);
    if (!input || !merge)
        return E_INVALIDARG;
    Collector out(merge.get());
    const std::uint32_t flags = input->getInputFlags();
    // Bit 0x10 wins: flags 0x10 and 0x30 give 0, 0x20 gives 1, neither gives 2. It is merged
    // before the camera lookup because it belongs to the input and holds for unregistered ones
    // too.
    VM_RETURN_IF_FAILED(out.integer(u"aligFeaturesMode", (flags & 0x10u) ? 0 : (flags & 0x20u) ? 1 : 2));
    CameraRecord camera{};
    // No component and no camera for this input are ordinary cases: only aligIsReg false is
    // merged, and the camera keys below stay untouched by this input.
    if (!component || FAILED(findCameraByInputId(component, inputId, nullptr, &camera)))
        return out.boolean(u"aligIsReg", false);
    VM_RETURN_IF_FAILED(out.boolean(u"aligIsReg", true));
    // The disabled bit is turned round into "enabled", while the fixed bit below is passed on as
    // it is.
    VM_RETURN_IF_FAILED(out.boolean(u"aligEnableInComponent", (camera.cameraFlags & kCameraFlagDisabled) == 0));
    VM_RETURN_IF_FAILED(out.boolean(u"aligFixedSfm", (camera.cameraFlags & kCameraFlagFixed) != 0));
    const CameraIntrinsics& k = camera.intrinsics;
    // The same scaling as for the calibration prior, so aligned and prior values can be compared
    // directly.
    VM_RETURN_IF_FAILED(out.single(u"aligFocal", static_cast<float>(k.focal * kMillimetres35)));
    VM_RETURN_IF_FAILED(out.single(u"aligPPX", static_cast<float>(k.cx * kMillimetres35)));
    VM_RETURN_IF_FAILED(out.single(u"aligPPY", static_cast<float>(k.cy * kMillimetres35)));
    VM_RETURN_IF_FAILED(out.single(u"aligSkew", static_cast<float>(k.skew)));
    VM_RETURN_IF_FAILED(out.single(u"aligAspect", static_cast<float>(k.aspect)));
    // Only the low byte selects the model: a code of 0x102 gives id 2 and "Brown3". An id of 6 or
    // more has no name in the table and is merged with empty text.
    const std::uint32_t model = component->getCameraModelCode() & 0xFFu;
    VM_RETURN_IF_FAILED(out.integer(u"aligLensModelId", static_cast<std::int32_t>(model)));
    VM_RETURN_IF_FAILED(
        out.text(u"aligLensModel", model < std::size(kDistortionNames) ? kDistortionNames[model] : u""));
    // Listed in the order of kKeys below, which pairs values and keys by position.
    const double coefficients[] = {k.k1, k.k2, k.k3, k.k4, k.p1, k.p2};
    constexpr const char16_t* kKeys[] = {u"aligRadial1", u"aligRadial2",     u"aligRadial3",
                                         u"aligRadial4", u"aligTangential1", u"aligTangential2"};
    for (std::size_t i = 0; i < std::size(kKeys); ++i)
        VM_RETURN_IF_FAILED(out.single(kKeys[i], static_cast<float>(coefficients[i])));
    return S_OK;
}

HRESULT fillSelectedInputs(const InputFillSources& sources, ICameraSet* inputs, IComponent* component,
                           IPropertySet* store)
{
    if (!store)
        return E_INVALIDARG;
    // Must come before the first merge, since merges combine with what the store already holds and
    // would mix in the previous selection. A null set therefore leaves an empty store and
    // succeeds.
    VM_RETURN_IF_FAILED(store->Clear());
    if (!inputs)
        return S_OK;
    if (!sources.frontEnd)
        return E_FAIL;
    IdSetIterator it;
    for (inputs->begin(it); it.node; it.table->next(it)) {
        const std::uint32_t id = it.node->key;
        Holder<ISfmInput> input;
        VM_RETURN_IF_FAILED(sources.frontEnd->getInput(id, input.put()));
        // A lookup that succeeds without an object is treated as a failure. Any failure ends the
        // walk and leaves the values merged so far in the store.
        if (!input)
            return E_FAIL;
        VM_RETURN_IF_FAILED(fillInputProperties(sources, input.get(), id, store, kInputFillAll));
        VM_RETURN_IF_FAILED(fillRegistrationProperties(component, input.get(), id, store));
    }
    return S_OK;
}

namespace {

// The aligned camera's centre minus the input's position prior, both in the
// component's frame: the prior goes through its own system (or the work
// system when it has none) into common coordinates, then the component's
// origin is taken off and its rotation applied. False when the input has no
// position prior, the component is not georeferenced or the prior cannot be
// expressed.
bool positionDifference(const InputFillSources& sources, IComponent* component, IImageInput* input,
                        const CameraRecord& camera, double out[3])
{
    if ((component->getFlags() & kComponentPriorFlagsMask) == 0)
        return false;
    double pose[12] = {};
    std::uint32_t flags = 0;
    Holder<ICoordinateSystem> system;
    // The position flag is tested as well, because a prior may be readable without holding a
    // position.
    if (FAILED(input->getPosePrior(pose, &flags, system.put())) || (flags & kPosePriorPosition) == 0)
        return false;
    ICoordinateSystem* transform = system ? system.get() : sources.workSystem;
    double p[3] = {pose[9], pose[10], pose[11]};
    // With neither a system of its own nor a work system, the position is used as it stands.
    if (transform && FAILED(coordsys::storedPositionToCommon(transform, p)))
        return false;
    // A missing origin counts as zero and a missing rotation as identity, so either may be null.
    const double* origin = component->getOrigin();
    const double* rotation = component->getGeoRotation();
    double d[3] = {};
    for (int i = 0; i < 3; ++i)
        d[i] = p[i] - (origin ? origin[i] : 0.0);
    double prior[3] = {};
    // The rotation is nine values row by row, with row r starting at 3 * r.
    for (int r = 0; r < 3; ++r)
        prior[r] = rotation ? rotation[3 * r] * d[0] + rotation[3 * r + 1] * d[1] + rotation[3 * r + 2] * d[2] : d[r];
    // The camera's centre is -R^T t.
    const Matrix3& R = camera.rotation;
    const Vector3& t = camera.translation;
    // R is indexed (row, column), so each line runs down one column, which applies the transpose.
    // With R the identity and t = (1, 2, 3) the centre is (-1, -2, -3); a prior of (-1, -2, -5)
    // then gives the difference (0, 0, 2).
    const double centre[3] = {-(R(0, 0) * t.x + R(1, 0) * t.y + R(2, 0) * t.z),
                              -(R(0, 1) * t.x + R(1, 1) * t.y + R(2, 1) * t.z),
                              -(R(0, 2) * t.x + R(1, 2) * t.y + R(2, 2) * t.z)};
    for (int i = 0; i < 3; ++i) {
        out[i] = centre[i] - prior[i];
        // One axis that is not finite rejects the whole difference and keeps NaN out of the
        // maxima. out may be partly written by then, so it counts only when the result is true.
        if (!std::isfinite(out[i]))
            return false;
    }
    return true;
}

// Merges the position difference of one registered input: the largest
// signed difference per axis and the largest length over the set, and
// "alignGcValid" 1; an input without one merges "alignGcValid" 0 only.
HRESULT fillPositionDifference(IPropertySetMerge* merge, const InputFillSources& sources, IComponent* component,
                               IImageInput* input, const CameraRecord& camera)
{
    double difference[3] = {};
    if (!positionDifference(sources, component, input, camera, difference))
        return merge->MergeEqualUInt32(u"alignGcValid", 0);
    VM_RETURN_IF_FAILED(merge->MergeMaxDouble(u"alignGcX", difference[0]));
    VM_RETURN_IF_FAILED(merge->MergeMaxDouble(u"alignGcY", difference[1]));
    VM_RETURN_IF_FAILED(merge->MergeMaxDouble(u"alignGcZ", difference[2]));
    // The total is taken per input before merging, so it cannot be worked out from the merged
    // axes. Differences (3, 4, 0) and (5, 0, -1) merge to 5, 4 and 0, but the lengths are 5 and
    // about 5.099, so the total is 5.099.
    const double total = std::sqrt(difference[0] * difference[0] + difference[1] * difference[1] +
                                   difference[2] * difference[2]);
    VM_RETURN_IF_FAILED(merge->MergeMaxDouble(u"alignGcTotal", total));
    return merge->MergeEqualUInt32(u"alignGcValid", 1);
}

} // namespace

HRESULT fillInputAlignmentSet(const InputFillSources& sources, ICameraSet* inputs, IComponent* component,
                              IPropertySet* store)
{
    if (!store)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(store->Clear());
    Holder<IPropertySetMerge> merge = mergeOf(store);
    if (!merge)
        return E_INVALIDARG;
    Collector out(merge.get());
    // Tells whether registration values are still being merged. It can only turn from true to
    // false during the walk, so the result depends on the order of the ids: if the second of three
    // is not registered, the first merges its camera values, the second only aligIsReg false, and
    // the third only aligFeaturesMode, each besides its input properties.
    bool aligning = component != nullptr;
    // Merged before the set is looked at, so the key is there even for a null or empty set.
    if (!aligning)
        VM_RETURN_IF_FAILED(out.boolean(u"aligIsReg", false));
    if (!inputs)
        return S_OK;
    if (!sources.frontEnd)
        return E_FAIL;
    IdSetIterator it;
    for (inputs->begin(it); it.node; it.table->next(it)) {
        const std::uint32_t id = it.node->key;
        Holder<ISfmInput> input;
        // The result is held back and not returned at once, because a read failure is handled in
        // two ways below, depending on aligning.
        HRESULT basic = sources.frontEnd->getInput(id, input.put());
        if (SUCCEEDED(basic) && !input)
            basic = E_FAIL;
        if (SUCCEEDED(basic))
            basic = fillInputProperties(sources, input.get(), id, store, kInputFillAll);
        CameraRecord camera{};
        if (SUCCEEDED(basic) && !aligning) {
            // fillRegistrationProperties is no longer called at this point, so the mode it would
            // merge is merged here. The mapping has to stay the same in both places, or one
            // selection would mix two meanings.
            const std::uint32_t flags = input->getInputFlags();
            VM_RETURN_IF_FAILED(out.integer(u"aligFeaturesMode", (flags & 0x10u) ? 0 : (flags & 0x20u) ? 1 : 2));
            continue;
        }
        // Without registration values to end, an unreadable input fails the whole call.
        if (FAILED(basic) && !aligning)
            return basic;
        // The first input the component does not hold, or that cannot be
        // read, ends the registration values for the rest of the set.
        if (FAILED(basic) || FAILED(findCameraByInputId(component, id, nullptr, &camera))) {
            aligning = false;
            VM_RETURN_IF_FAILED(out.boolean(u"aligIsReg", false));
            continue;
        }
        VM_RETURN_IF_FAILED(fillRegistrationProperties(component, input.get(), id, store));
        // Uses the camera found above; fillRegistrationProperties does its own lookup by the same
        // id.
        VM_RETURN_IF_FAILED(fillPositionDifference(merge.get(), sources, component, input.get(), camera));
        for (const char16_t* key : {u"aligMaxErr", u"aligMedErr", u"aligMeanErr"})
            VM_RETURN_IF_FAILED(merge->MergeMaxInt32(key, 0));
    }
    return S_OK;
}

namespace {

// The system of a coordinate-system row, from the type text and the
// definition the store holds.
HRESULT lookUpRowSystem(const AppServices& services, IPropertySet* store, std::uint32_t rowId,
                        Holder<ICoordinateSystem>& out)
{
    // Every id other than the absolute one is taken as the relative row, so callers must pass only
    // these two.
    const bool absolute = rowId == static_cast<std::uint32_t>(input_property::kAbsoluteSystem);
    const char16_t* typeKey = absolute ? u"inpPosePriorAbsoluteCsType" : u"inpPosePriorRelativeCsType";
    const char16_t* systemKey = absolute ? u"inpPosePriorAbsoluteCs" : u"inpPosePriorRelativeCs";
    ICoordinateSystemTable* systems = services.stores ? services.stores->coordinateSystemTable() : nullptr;
    if (!systems)
        return E_FAIL;
    // Reads back the text keys that the prior fills merge. A key that is absent is passed on as
    // empty text, and a success without a system becomes E_FAIL below.
    VM_RETURN_IF_FAILED(
        systems->GetCoordinateSystem(store->GetString(typeKey, u""), store->GetString(systemKey, u""), out.put()));
    return out ? S_OK : E_FAIL;
}

HRESULT postComponentRowEdit(const AppServices& services, ICameraSet* inputs, IComponentEntry* entry,
                             std::uint32_t rowId, const PropertyValue& value)
{
    // The caller's entry is preferred; only when it is null is the component service asked for
    // one.
    Holder<IComponentEntry> target(entry);
    if (!target) {
        if (!services.components)
            return E_FAIL;
        VM_RETURN_IF_FAILED(services.components->getComponent(-1, target.put()));
    }
    if (!target)
        return E_FAIL;
    Holder<ICameraSet> cameras;
    VM_RETURN_IF_FAILED(createCameraSet(cameras.put()));
    IdSetIterator it;
    for (inputs->begin(it); it.node; it.table->next(it)) {
        // The selection holds input ids while the edit works on camera indices. 0xFFFFFFFF means
        // the component has no camera for that input, and such inputs are skipped.
        const std::uint32_t camera = target->getCameraIndexByInput(it.node->key);
        if (camera != 0xFFFFFFFFu)
            VM_RETURN_IF_FAILED(cameras->add(camera));
    }
    // With no selected input registered, nothing is posted, and S_FALSE tells this apart from a
    // posted edit.
    if (cameras->count() == 0)
        return S_FALSE;
    return postEditCameraProperties(services, target.get(), cameras.get(), static_cast<std::int32_t>(rowId), value);
}

} // namespace

HRESULT postInputRowEdit(const AppServices& services, ICameraSet* inputs, IComponentEntry* entry,
                         const InputRowEdit& edit)
{
    if (!inputs || !edit.store || !edit.key)
        return E_INVALIDARG;
    // Ids 1000 to 1003, both ends included, are declined before the store is read.
    if (edit.rowId >= 1000 && edit.rowId <= 1003)
        return S_FALSE;
    PropertyValue* found = edit.store->FindValue(edit.key);
    // A missing or void value gives nothing to apply, so no command is posted.
    if (!found || found->type == PropertyValueType::Void)
        return S_FALSE;
    // Copied here so that the posting calls work on a value of their own and not on the pointer
    // into the store.
    const PropertyValue value = *found;
    // These two rows belong to the camera within a component; the remaining rows edit the input
    // itself.
    if (edit.rowId == static_cast<std::uint32_t>(kCameraPropertyEnabled) ||
        edit.rowId == static_cast<std::uint32_t>(kCameraPropertyFixed))
        return postComponentRowEdit(services, inputs, entry, edit.rowId, value);
    // Stays null for rows that are not coordinate systems. For the two that are, a failed lookup
    // returns before anything is posted.
    Holder<ICoordinateSystem> system;
    if (edit.rowId == static_cast<std::uint32_t>(input_property::kAbsoluteSystem) ||
        edit.rowId == static_cast<std::uint32_t>(input_property::kRelativeSystem))
        VM_RETURN_IF_FAILED(lookUpRowSystem(services, edit.store, edit.rowId, system));
    return postEditSfmInputCommand(services, inputs, static_cast<std::int32_t>(edit.rowId), value, system.get());
}

} // namespace vm
