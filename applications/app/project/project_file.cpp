/*
 * Converts a project between its XML text and the records and objects it stands for, and replaces
 * the project file on disk. Writing first numbers the coordinate systems in use through
 * CoordinateIndexMap, since the input elements refer to them by index. Reading walks the elements
 * with nested callbacks, fills a local ProjectContent and hands it out only when the root was read
 * without error. Both directions rely on the same attribute names, prior words and flag bits, so a
 * change in one needs its match in the other. Saving builds the text in memory, writes a temporary
 * file and moves it over the target.
 */
#include "applications/app/project/project_file.h"

#include "applications/coordsys/coordinate_system.h"
#include "applications/core/base/object_model.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/math/matrix.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/text/guid_text.h"
#include "applications/core/text/text_builder.h"
#include "applications/core/text/xml_text_codec.h"
#include "applications/core/xml/xml_pull_reader.h"
#include "applications/imaging/input/image_metadata.h"
#include "applications/imaging/lens/camera_intrinsics.h"
#include "platform/file_io.h"
#include "platform/file_system.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

namespace vm {

namespace {

// Masked out of the flags when an input is written, so an input with this bit alone gets no flags
// attribute.
constexpr std::uint32_t kInputFlagKeptByOpen = 0x2;
// Longest attribute text taken from a project file (units).
constexpr std::size_t kMaxAttributeUnits = 1u << 16;

// ---------------------------------------------------------------------------
// Number text, always with '.' whatever the locale.

void appendFixed(std::string& out, double value, int decimals)
{
    // Large enough for the longest case here: the largest double has 309 digits before the point,
    // and with a sign, the point and 15 decimals that makes 326 characters.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec == std::errc())
        out.append(buffer, result.ptr);
    else
        out += "nan";
}

void appendInt(std::string& out, std::int64_t value)
{
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Leaves the value open: the caller appends the text and the closing quote.
void appendAttribute(std::string& out, const char* name) { (out += ' ', out += name) += "=\""; }

void appendFixedAttribute(std::string& out, const char* name, double value, int decimals)
{
    appendAttribute(out, name);
    appendFixed(out, value, decimals);
    out += '"';
}

void appendIntAttribute(std::string& out, const char* name, std::int64_t value)
{
    appendAttribute(out, name);
    appendInt(out, value);
    out += '"';
}

// The word goes in unescaped, so it must hold no quote, ampersand or angle bracket; free text
// takes appendEscapedAttribute instead.
void appendWordAttribute(std::string& out, const char* name, const char* word)
{
    appendAttribute(out, name);
    (out += word) += '"';
}

HRESULT appendEscapedAttribute(std::string& out, const char* name, const char16_t* text)
{
    TextBuilder builder;
    const char* escaped = nullptr;
    // Escaping comes before anything is appended, so a failure here leaves the line unchanged; a
    // null text is written as an empty value.
    VM_RETURN_IF_FAILED(appendXmlEscapedUtf8(builder, text ? text : u"", &escaped));
    appendAttribute(out, name);
    (out += escaped) += '"';
    return S_OK;
}

HRESULT appendGuidAttribute(std::string& out, const char* name, const GUID& id)
{
    char text[kGuidTextBytes];
    VM_RETURN_IF_FAILED(formatGuid(id, text, sizeof text));
    appendWordAttribute(out, name, text);
    return S_OK;
}

// Tests the strongest kind first, because the bits add up: 0x403 holds all three and must give
// "fixed", while 0x3 gives "pose". readAbsolutePriorWord turns the words back into these sums.
const char* absolutePriorWord(std::uint32_t flags)
{
    if (flags & 0x400)
        return "fixed";
    if (flags & 0x2)
        return "pose";
    if (flags & 0x1)
        return "registered";
    return "disabled";
}

// Unlike in the absolute prior, the kinds are separate bits here; when both are set, "initial"
// wins.
const char* relativePriorWord(std::uint32_t flags)
{
    if (flags & 0x200)
        return "initial";
    if (flags & 0x400)
        return "fixed";
    return "disabled";
}

// When both bits of the group are set, "initial" wins. With neither, the caller still writes the
// value, marked "unknown".
const char* intrinsicsPriorWord(std::uint32_t flags, const IntrinsicsPriorGroup& group)
{
    if (flags & group.initial)
        return "initial";
    if (flags & group.exact)
        return "exact";
    return "unknown";
}

// ---------------------------------------------------------------------------
// Attribute values read back.

std::string narrowAscii(const char16_t* text)
{
    std::string out;
    // Text beyond 256 units is cut off, and a unit outside ASCII becomes "?", so it cannot pass
    // for a digit or a letter of a known word.
    for (; text && *text && out.size() < 256; ++text)
        out += *text < 128 ? static_cast<char>(*text) : '?';
    return out;
}

// A signed decimal, as written with "%d"; 0 when there is no number, and
// 0 when it does not fit 32 bits.
std::int32_t readInt(const char16_t* text)
{
    const std::string s = narrowAscii(text);
    const char* p = s.c_str();
    while (*p == ' ' || *p == '\t')
        ++p;
    // from_chars takes a minus sign but no plus sign, so a leading "+" is stepped over.
    if (*p == '+')
        ++p;
    std::int32_t value = 0;
    // Parsing stops at the first character that does not fit, so "12px" gives 12.
    const auto result = std::from_chars(p, s.c_str() + s.size(), value);
    return result.ec == std::errc() ? value : 0;
}

// Reads one number and returns where it ended, so that a list can be read by calling again. Null,
// with a value of 0, means that no number in range stood there.
const char* readDoubleAt(const char* p, const char* end, double& value)
{
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    if (p < end && *p == '+')
        ++p;
    double parsed = 0;
    const auto result = std::from_chars(p, end, parsed);
    if (result.ec != std::errc()) {
        value = 0;
        return nullptr;
    }
    value = parsed;
    return result.ptr;
}

double readDouble(const char16_t* text)
{
    const std::string s = narrowAscii(text);
    double value = 0;
    (void)readDoubleAt(s.c_str(), s.c_str() + s.size(), value);
    return value;
}

// The reverse of absolutePriorWord, with "oriented" taken as another spelling of "pose"; an
// unknown word counts as disabled.
std::uint32_t readAbsolutePriorWord(const char16_t* text)
{
    const std::string s = narrowAscii(text);
    if (s == "fixed")
        return 0x403;
    if (s == "oriented" || s == "pose")
        return 0x3;
    if (s == "registered")
        return 0x1;
    return 0;
}

std::uint32_t readRelativePriorWord(const char16_t* text)
{
    const std::string s = narrowAscii(text);
    if (s == "fixed")
        return 0x400;
    if (s == "initial")
        return 0x200;
    return 0;
}

void readIntrinsicsWord(ProjectInputRecord& record, const IntrinsicsPriorGroup& group, const char16_t* text)
{
    const std::string s = narrowAscii(text);
    // Clears the old kind first, so that the word decides alone: after "exact" the initial bit is
    // off. The group counts as present even for "unknown" or an unrecognised word.
    record.intrinsicsFlags &= ~(group.exact | group.initial);
    if (s == "exact")
        record.intrinsicsFlags |= group.exact;
    else if (s == "initial")
        record.intrinsicsFlags |= group.initial;
    record.intrinsicsFlags |= group.present;
}

HRESULT copyText(std::u16string& out, const char16_t* text)
{
    const std::size_t n = text ? std::char_traits<char16_t>::length(text) : 0;
    // Over-long text fails the read instead of being cut: 65536 units pass, 65537 do not.
    if (n > kMaxAttributeUnits)
        return E_INVALIDARG;
    out.assign(text ? text : u"", n);
    return S_OK;
}

HRESULT readGuid(const char16_t* text, GUID& out)
{
    if (!text || !*text)
        return E_FAIL;
    return parseGuidBraced(text, &out);
}

// Stores one attribute in the record. For poses, rig and intrinsics, masks and present flags also
// note which attributes occurred, so a written 0 can be told from a missing value. Unknown names
// are accepted without effect, and numbers that do not parse become 0; over-long text and
// malformed ids fail the read.
HRESULT readInputAttribute(ProjectInputRecord& r, const char* name, const char16_t* value)
{
    const std::string_view n(name ? name : "");
    if (n == "fileName")
        return copyText(r.fileName, value);
    if (n == "imageColorsWeight")
        r.colorsWeight = static_cast<float>(readDouble(value));
    else if (n == "imageDepthsWeight")
        r.depthsWeight = static_cast<float>(readDouble(value));
    else if (n == "imageDepthMapDownscale")
        r.depthMapDownscale = readInt(value);
    else if (n == "flags")
        r.flags = static_cast<std::uint32_t>(readInt(value));
    else if (n == "absX" || n == "absY" || n == "absZ") {
        // The axis is the letter's distance from 'X': "absZ" gives 'Z' - 'X' = 2, so position[2]
        // is set and the mask gains 1 << 2 = 4.
        const int axis = n[3] - 'X';
        r.position[axis] = readDouble(value);
        r.positionMask |= 1u << axis;
    } else if (n == "absRX" || n == "absRY" || n == "absRZ") {
        // The letter sits one place later here: in "absRY" n[4] is 'Y', which gives axis 1.
        const int axis = n[4] - 'X';
        r.anglesDegrees[axis] = readDouble(value);
        r.anglesMask |= 1u << axis;
    } else if (n == "absPrior") {
        r.absolutePriorPresent = true;
        r.absolutePrior = readAbsolutePriorWord(value);
    } else if (n == "absCs")
        r.absoluteSystemIndex = readInt(value);
    else if (n == "relGroup") {
        r.hasRelativeGroup = true;
        return copyText(r.relativeGroup, value);
    } else if (n == "relPrior") {
        r.relativePriorPresent = true;
        r.relativePrior = readRelativePriorWord(value);
    } else if (n == "relCs")
        r.relativeSystemIndex = readInt(value);
    else if (n == "calibrationGroup")
        r.calibrationGroup = readInt(value);
    else if (n == "distortionGroup")
        r.distortionGroup = readInt(value);
    else if (n == "rigId") {
        // The mask bit is set only after the id has parsed; the three rig bits sum to 7 when a
        // full rig was given.
        VM_RETURN_IF_FAILED(readGuid(value, r.rigId));
        r.rigMask |= 1;
    } else if (n == "rigInstance") {
        VM_RETURN_IF_FAILED(readGuid(value, r.rigInstance));
        r.rigMask |= 2;
    } else if (n == "rigCameraIndex") {
        r.rigCameraIndex = readInt(value);
        r.rigMask |= 4;
    } else if (n == "FocalLength35mm") {
        // The number stays in 35 mm terms: the factor of 35 applied in writing is not divided out
        // here.
        r.focal35 = readDouble(value);
        r.intrinsicsFlags |= kFocalPriorGroup.present;
    } else if (n == "FocalPrior")
        readIntrinsicsWord(r, kFocalPriorGroup, value);
    else if (n == "PrincipalPointU" || n == "PrincipalPointV") {
        (n.back() == 'U' ? r.principalU : r.principalV) = readDouble(value);
        r.intrinsicsFlags |= kPrincipalPriorGroup.present;
    } else if (n == "PrincipalPrior")
        readIntrinsicsWord(r, kPrincipalPriorGroup, value);
    else if (n == "Skew") {
        r.skew = readDouble(value);
        r.intrinsicsFlags |= kSkewPriorGroup.present;
    } else if (n == "SkewPrior")
        readIntrinsicsWord(r, kSkewPriorGroup, value);
    else if (n == "AspectRatio") {
        r.aspect = readDouble(value);
        r.intrinsicsFlags |= kAspectPriorGroup.present;
    } else if (n == "AspectRatioPrior")
        readIntrinsicsWord(r, kAspectPriorGroup, value);
    else if (n == "DistortionModel") {
        r.distortionModel = static_cast<std::int32_t>(parseProjectFileDistortionName(value));
        r.intrinsicsFlags |= kDistortionPriorGroup.present;
    } else if (n == "DistortionCoeficients") {
        const std::string s = narrowAscii(value);
        const char* p = s.c_str();
        const char* end = p + s.size();
        // Sets each coefficient: once a number is missing, p is null and the rest become 0, so
        // "0.1 0.2" gives 0.1, 0.2 and then zeros.
        for (double& k : r.distortion) {
            k = 0;
            if (p)
                p = readDoubleAt(p, end, k);
        }
        r.intrinsicsFlags |= kDistortionPriorGroup.present;
    } else if (n == "DistortionPrior")
        readIntrinsicsWord(r, kDistortionPriorGroup, value);
    return S_OK;
}

HRESULT readInputElement(IXmlPullReader* reader, ProjectContent& content)
{
    // Tested before the element is read, so an oversized list stops at its first surplus input.
    if (content.inputs.size() >= kMaxProjectInputs)
        return E_INVALIDARG;
    ProjectInputRecord record;
    // The attributes are collected in a separate record that is added after the last of them, so a
    // failed input leaves no half-filled entry.
    VM_RETURN_IF_FAILED(forEachChildItem(reader, [&](std::uint32_t kind, const char* name, const char16_t* value) {
        return kind == ItemNameValue ? readInputAttribute(record, name, value) : S_OK;
    }));
    content.inputs.push_back(std::move(record));
    return S_OK;
}

HRESULT readCoordinatesElement(IXmlPullReader* reader, ProjectContent& content)
{
    return forEachChildItem(reader, [&](std::uint32_t kind, const char* name, const char16_t*) -> HRESULT {
        if (kind != ItemStart || !name)
            return S_OK;
        const std::string_view n(name);
        if (n == "coordinateSystem") {
            if (content.coordinateSystems.size() >= kMaxProjectCoordinateSystems)
                return E_INVALIDARG;
            ProjectCoordinateSystemRecord record;
            // One bit per required attribute: name 1, params 2, index 4. Only the sum 7 is
            // accepted, so an element without an index, which reaches 3, fails the read.
            std::uint32_t seen = 0;
            VM_RETURN_IF_FAILED(
                forEachChildItem(reader, [&](std::uint32_t k, const char* a, const char16_t* v) -> HRESULT {
                    if (k != ItemNameValue || !a)
                        return S_OK;
                    const std::string_view attribute(a);
                    if (attribute == "name") {
                        seen |= 1;
                        return copyText(record.name, v);
                    }
                    if (attribute == "params") {
                        seen |= 2;
                        return copyText(record.definition, v);
                    }
                    if (attribute == "index") {
                        seen |= 4;
                        record.index = readInt(v);
                    }
                    return S_OK;
                }));
            if (seen != 7)
                return E_INVALIDARG;
            content.coordinateSystems.push_back(std::move(record));
        } else if (n == "projectCoordinates") {
            // This element is optional; without it projectSystemIndex keeps the value that
            // ProjectContent starts with.
            VM_RETURN_IF_FAILED(
                forEachChildItem(reader, [&](std::uint32_t k, const char* a, const char16_t* v) -> HRESULT {
                    if (k == ItemNameValue && a && std::string_view(a) == "index")
                        content.projectSystemIndex = readInt(v);
                    return S_OK;
                }));
        }
        return S_OK;
    });
}

HRESULT readSourceElement(IXmlPullReader* reader, ProjectContent& content)
{
    return forEachChildItem(reader, [&](std::uint32_t kind, const char* name, const char16_t*) -> HRESULT {
        if (kind == ItemStart && name && std::string_view(name) == "input")
            return readInputElement(reader, content);
        return S_OK;
    });
}

HRESULT readProjectRoot(IXmlPullReader* reader, ProjectContent& content, const ProjectElementReader& readOther,
                        IProgressReportCallback* progress)
{
    // Returns the result unchanged and, on failure, also sends the message to the progress
    // callback if there is one.
    const auto report = [progress](HRESULT hr, const char16_t* message) {
        if (FAILED(hr) && progress)
            (void)progress->ReportError(hr, textArgument(message), nullptr);
        return hr;
    };
    return forEachChildItem(reader, [&](std::uint32_t kind, const char* name, const char16_t*) -> HRESULT {
        if (kind != ItemStart || !name)
            return S_OK;
        const std::string_view n(name);
        if (n == "coordinates")
            return report(readCoordinatesElement(reader, content), kCoordinateTableErrorMessage);
        if (n == "source")
            return report(readSourceElement(reader, content), kImageListErrorMessage);
        // The callback answers S_FALSE for an element that is not its own, which then counts as
        // skipped. Any other answer, S_OK included, settles the element, and a failure goes up
        // without a report from here.
        if (readOther) {
            const HRESULT hr = readOther(reader, name, content);
            if (hr != S_FALSE)
                return hr;
        }
        ++content.skippedElements;
        return S_OK;
    });
}

} // namespace

// ---------------------------------------------------------------------------
// CoordinateIndexMap

void CoordinateIndexMap::add(std::int32_t index, ICoordinateSystem* system)
{
    // An index holds one system. The new reference is taken before the old one is released, so
    // replacing a system with itself cannot destroy it in between.
    for (auto& entry : entries_)
        if (entry.first == index) {
            if (system)
                system->AddRef();
            if (entry.second)
                entry.second->Release();
            entry.second = system;
            return;
        }
    if (system)
        system->AddRef();
    // A null system may be stored, which is why clear and shareWith test each pointer.
    entries_.emplace_back(index, system);
}

// Compares by pointer, so two objects with equal definitions are different systems here.
std::int32_t CoordinateIndexMap::indexOf(ICoordinateSystem* system) const
{
    if (!system)
        return kNoCoordinateIndex;
    for (const auto& entry : entries_)
        if (entry.second == system)
            return entry.first;
    return kNoCoordinateIndex;
}

// The pointer is borrowed: no reference is added, and the map's own reference lasts only while it
// keeps the entry.
ICoordinateSystem* CoordinateIndexMap::systemAt(std::int32_t index) const
{
    for (const auto& entry : entries_)
        if (entry.first == index)
            return entry.second;
    return nullptr;
}

void CoordinateIndexMap::clear()
{
    for (auto& entry : entries_)
        if (entry.second)
            entry.second->Release();
    entries_.clear();
}

HRESULT CoordinateIndexMap::shareWith(IObjectIndexMap* saving) const
{
    if (!saving)
        return E_INVALIDARG;
    // The index is passed as unsigned, so the -1 of the second built-in system arrives as
    // 4294967295.
    for (const auto& entry : entries_)
        if (entry.second)
            VM_RETURN_IF_FAILED(
                saving->Add(static_cast<const void*>(entry.second), static_cast<std::uint32_t>(entry.first)));
    return S_OK;
}

HRESULT CoordinateIndexMap::reset(ICoordinateSystemTable* table)
{
    clear();
    if (!table)
        return S_OK;
    // The built-in systems take the fixed indexes 0 and -1, which leaves 1 and up for the systems
    // a project writes out. If the table cannot give one of them, its index just stays free.
    Holder<ICoordinateSystem> first, second;
    if (SUCCEEDED(table->getFirstBuiltInSystem(first.put())))
        add(0, first.get());
    if (SUCCEEDED(table->getSecondBuiltInSystem(second.put())))
        add(-1, second.get());
    return S_OK;
}

// ---------------------------------------------------------------------------
// Writing

// The input readers mark the values a prior carries with the same bits.
static_assert(kPriorHasPosition == kPriorPositionValues && kPriorHasOrientation == kPriorRotationValues &&
              kPriorHasSystem == kPriorSystemValues && kFocalPriorGroup.present == kCalibrationFocalGiven);

namespace {

// The pose priors of an input: absolute position and orientation with
// their system, and the relative (sidecar) prior.
HRESULT appendPosePriorAttributes(IImageInput* input, const CoordinateIndexMap& map, std::int32_t projectSystemIndex,
                                  std::string& line)
{
    double pose[12] = {};
    std::uint32_t absolute = 0;
    Holder<ICoordinateSystem> absoluteSystem;
    if (SUCCEEDED(input->getPosePrior(pose, &absolute, absoluteSystem.put()))) {
        if (absolute & kPriorHasPosition) {
            appendFixedAttribute(line, "absX", pose[9], 15);
            appendFixedAttribute(line, "absY", pose[10], 15);
            appendFixedAttribute(line, "absZ", pose[11], 15);
        }
        if (absolute & kPriorHasOrientation) {
            // With pose[0] to pose[8] read row by row as Rz * Ry * Rx, pose[6] is -sin(RY). The
            // pairs pose[7], pose[8] and pose[3], pose[0] each share the factor cos(RY), which
            // atan2 cancels. A quarter turn about Z has pose[0] = 0 and pose[3] = 1, giving an
            // absRZ of 90.
            appendFixedAttribute(line, "absRX", std::atan2(pose[7], pose[8]) * kProjectDegreesPerRadian, 15);
            appendFixedAttribute(line, "absRY", std::asin(-pose[6]) * kProjectDegreesPerRadian, 15);
            appendFixedAttribute(line, "absRZ", std::atan2(pose[3], pose[0]) * kProjectDegreesPerRadian, 15);
        }
        if (absolute & kPriorKindSet)
            appendWordAttribute(line, "absPrior", absolutePriorWord(absolute));
        if (absolute & kPriorHasSystem) {
            // A system without an index was not written to the coordinates block, so the reference
            // is left out instead of pointing nowhere.
            const std::int32_t index = map.indexOf(absoluteSystem.get());
            if (index != kNoCoordinateIndex)
                appendIntAttribute(line, "absCs", index);
        }
    }
    const char16_t* group = input->getLabel();
    if (group && *group)
        VM_RETURN_IF_FAILED(appendEscapedAttribute(line, "relGroup", group));
    std::uint32_t relative = 0;
    GUID component{};
    std::uint64_t reserved = 0;
    // Reuses pose as a buffer; only the flags matter from here on, as the numbers of the relative
    // pose are not written.
    if (SUCCEEDED(input->getSidecarPose(pose, &relative, &component, &reserved))) {
        if (relative & kPriorKindSet)
            appendWordAttribute(line, "relPrior", relativePriorWord(relative));
        if ((relative & kPriorHasSystem) && projectSystemIndex != kNoCoordinateIndex)
            appendIntAttribute(line, "relCs", projectSystemIndex);
    }

    return S_OK;
}

// The calibration and distortion groups, the rig and the intrinsics prior
// of an input that can be edited.
HRESULT appendCalibrationAttributes(IImageInput* input, IImageInputEdit* edit, std::string& line)
{
    std::uint64_t groups = 0;
    if (SUCCEEDED(edit->getCalibrationGroups(&groups))) {
        // Two signed 32-bit groups share one 64-bit number, calibration in the low half and
        // distortion in the high half. 0x00000002FFFFFFFF gives distortion 2 and calibration -1,
        // and the negative one is not written.
        const auto calibration = static_cast<std::int32_t>(static_cast<std::uint32_t>(groups));
        const auto distortion = static_cast<std::int32_t>(static_cast<std::uint32_t>(groups >> 32));
        if (calibration >= 0)
            appendIntAttribute(line, "calibrationGroup", calibration);
        if (distortion >= 0)
            appendIntAttribute(line, "distortionGroup", distortion);
    }
    GUID rig{}, instance{};
    std::int32_t cameraIndex = -1;
    if (SUCCEEDED(input->getRig(&rig, &instance, &cameraIndex))) {
        VM_RETURN_IF_FAILED(appendGuidAttribute(line, "rigId", rig));
        VM_RETURN_IF_FAILED(appendGuidAttribute(line, "rigInstance", instance));
        appendIntAttribute(line, "rigCameraIndex", cameraIndex);
    }
    // Layout as used below: 0 focal length, 1 and 2 principal point, 3 aspect ratio, 4 skew, 5 to
    // 10 the six distortion coefficients.
    double values[11] = {};
    std::uint32_t intrinsics = 0;
    std::int32_t model = 0;
    VM_RETURN_IF_FAILED(input->getCalibrationPrior(values, &intrinsics, &model));
    if (intrinsics & kFocalPriorGroup.present) {
        // The prior holds the focal length divided by 35, so 1.5 is written as 52.500000.
        appendFixedAttribute(line, "FocalLength35mm", values[0] * 35.0, 6);
        appendWordAttribute(line, "FocalPrior", intrinsicsPriorWord(intrinsics, kFocalPriorGroup));
    }
    if (intrinsics & kPrincipalPriorGroup.present) {
        appendFixedAttribute(line, "PrincipalPointU", values[1], 6);
        appendFixedAttribute(line, "PrincipalPointV", values[2], 6);
        appendWordAttribute(line, "PrincipalPrior", intrinsicsPriorWord(intrinsics, kPrincipalPriorGroup));
    }
    if (intrinsics & kSkewPriorGroup.present) {
        appendFixedAttribute(line, "Skew", values[4], 6);
        appendWordAttribute(line, "SkewPrior", intrinsicsPriorWord(intrinsics, kSkewPriorGroup));
    }
    if (intrinsics & kAspectPriorGroup.present) {
        appendFixedAttribute(line, "AspectRatio", values[3], 6);
        appendWordAttribute(line, "AspectRatioPrior", intrinsicsPriorWord(intrinsics, kAspectPriorGroup));
    }
    if (intrinsics & kDistortionPriorGroup.present) {
        // A model without a name could not be written in a form the reader knows, so the save
        // fails here.
        const char* name = distortionModelName(static_cast<CameraModelCode>(model));
        if (!name)
            return E_UNEXPECTED;
        appendWordAttribute(line, "DistortionModel", name);
        appendAttribute(line, "DistortionCoeficients");
        for (int k = 0; k < 6; ++k) {
            if (k)
                line += ' ';
            appendFixed(line, values[5 + k], 6);
        }
        line += '"';
        appendWordAttribute(line, "DistortionPrior", intrinsicsPriorWord(intrinsics, kDistortionPriorGroup));
    }
    return S_OK;
}

} // namespace

HRESULT formatInputElement(IImageInput* input, const CoordinateIndexMap& map, std::int32_t projectSystemIndex,
                           std::string& line)
{
    if (!input)
        return E_INVALIDARG;
    // Starts the line afresh, so the caller may pass the same string for one input after another.
    line = "<input";
    VM_RETURN_IF_FAILED(appendEscapedAttribute(line, "fileName", input->getPath()));
    const float colors = input->getTexturingWeight();
    // The two weights and the downscale are written only when they differ from 1, which keeps
    // ordinary inputs short.
    if (colors != 1.0f)
        appendFixedAttribute(line, "imageColorsWeight", colors, 6);
    const float depths = input->getMeshingWeight();
    if (depths != 1.0f)
        appendFixedAttribute(line, "imageDepthsWeight", depths, 6);
    const std::int32_t downscale = input->getDepthMapDownscale();
    if (downscale != 1)
        appendIntAttribute(line, "imageDepthMapDownscale", downscale);
    const std::uint32_t flags = input->getInputFlags() & ~kInputFlagKeptByOpen;
    // Written as signed because readInt takes signed 32-bit numbers: a set top bit, 0x80000000,
    // becomes -2147483648 and reads back as the same bits.
    if (flags)
        appendIntAttribute(line, "flags", static_cast<std::int32_t>(flags));

    VM_RETURN_IF_FAILED(appendPosePriorAttributes(input, map, projectSystemIndex, line));
    // An input without the edit interface is no error; its element just ends without calibration
    // attributes.
    Holder<IImageInputEdit> edit;
    if (SUCCEEDED(input->QueryInterface(IImageInputEdit::IID_, reinterpret_cast<void**>(edit.put()))) && edit)
        VM_RETURN_IF_FAILED(appendCalibrationAttributes(input, edit.get(), line));
    line += "/>";
    return S_OK;
}

HRESULT writeProjectXml(IStream* stream, const ProjectWriteSource& source)
{
    if (!stream)
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        IndentedTextWriter writer;
        writer.attach(stream);
        VM_RETURN_IF_FAILED(writer.printIndented("<Veldmark version=\"%u.%u.%u.%u\">\r\n", source.version[0],
                                                 source.version[1], source.version[2], source.version[3]));
        writer.beginIndentedBlock(nullptr);

        CoordinateIndexMap map;
        VM_RETURN_IF_FAILED(map.reset(source.table));
        VM_RETURN_IF_FAILED(writer.beginIndentedBlock("<coordinates>\r\n"));
        // The systems this project refers to, written in the table's
        // creation order, so an unchanged project writes them unchanged.
        std::vector<ICoordinateSystem*> referred(source.systems.begin(), source.systems.end());
        // May be null; the table loop skips null systems before it compares, so a null here
        // matches nothing.
        referred.push_back(source.projectSystem);
        const std::uint32_t inputCount = source.frontEnd ? source.frontEnd->getInputCount() : 0;
        std::vector<Holder<ICoordinateSystem>> priorSystems;
        // A first pass over the inputs, only to collect the systems their priors refer to. An
        // input that cannot be fetched is passed over here, while the writing loop further down
        // returns its error.
        for (std::uint32_t i = 0; i < inputCount; ++i) {
            Holder<ISfmInput> input;
            double pose[12];
            std::uint32_t flags = 0;
            Holder<ICoordinateSystem> system;
            if (SUCCEEDED(source.frontEnd->getInput(i, input.put())) && input &&
                SUCCEEDED(input->getPosePrior(pose, &flags, system.put())) && system && (flags & kPriorHasSystem)) {
                // The raw pointer is stored before the move empties the holder. priorSystems keeps
                // the reference, so the address stays valid for the comparisons.
                referred.push_back(system.get());
                priorSystems.push_back(std::move(system));
            }
        }
        auto isReferred = [&](ICoordinateSystem* system) {
            for (ICoordinateSystem* r : referred)
                if (r == system)
                    return true;
            return false;
        };
        std::int32_t next = 1;
        const std::uint32_t tableCount = source.table ? source.table->getSystemCount() : 0;
        for (std::uint32_t t = 0; t < tableCount; ++t) {
            Holder<ICoordinateSystem> held;
            StringHolder name, definition;
            if (FAILED(source.table->getSystem(t, held.put(), name.put(), definition.put())))
                continue;
            ICoordinateSystem* system = held.get();
            // Passed over are systems that nothing refers to, the built-in ones already indexed by
            // reset, and a system the table lists a second time.
            if (!system || !isReferred(system) || map.indexOf(system) != kNoCoordinateIndex)
                continue;
            std::string line = "<coordinateSystem";
            VM_RETURN_IF_FAILED(appendEscapedAttribute(line, "name", stringText(name)));
            appendIntAttribute(line, "index", next);
            VM_RETURN_IF_FAILED(appendEscapedAttribute(line, "params", stringText(definition)));
            line += "/>\r\n";
            VM_RETURN_IF_FAILED(writer.writeIndented(line.c_str()));
            // The number moves on only for a system that was written: if the second of three is
            // not referred to, the first gets 1 and the third gets 2.
            map.add(next++, system);
        }
        // Looked up only now, since the project's system may get its index in the loop above. A
        // null or unlisted system leaves no projectCoordinates element.
        const std::int32_t projectIndex = map.indexOf(source.projectSystem);
        if (projectIndex != kNoCoordinateIndex)
            VM_RETURN_IF_FAILED(writer.printIndented("<projectCoordinates index=\"%d\"/>\r\n", projectIndex));
        VM_RETURN_IF_FAILED(writer.endIndentedBlock("</coordinates>\r\n"));
        // Comes before writeAfterSource is called, so that what it writes can refer to the same
        // indexes.
        if (source.coordinateIndexes)
            VM_RETURN_IF_FAILED(map.shareWith(source.coordinateIndexes));

        VM_RETURN_IF_FAILED(writer.beginIndentedBlock("<source>\r\n"));
        const std::uint32_t count = source.frontEnd ? source.frontEnd->getInputCount() : 0;
        std::string line;
        for (std::uint32_t i = 0; i < count; ++i) {
            Holder<ISfmInput> input;
            VM_RETURN_IF_FAILED(source.frontEnd->getInput(i, input.put()));
            VM_RETURN_IF_FAILED(formatInputElement(input.get(), map, projectIndex, line));
            line += "\r\n";
            VM_RETURN_IF_FAILED(writer.writeIndented(line.c_str()));
        }
        VM_RETURN_IF_FAILED(writer.endIndentedBlock("</source>\r\n"));
        // The callback's output lands inside the root, where readProjectRoot offers elements it
        // does not know to readOther.
        if (source.writeAfterSource)
            VM_RETURN_IF_FAILED(source.writeAfterSource(&writer));
        return writer.endIndentedBlock("</Veldmark>\r\n");
    });
}

// ---------------------------------------------------------------------------
// Reading

HRESULT readProjectXml(IStream* stream, ProjectContent& content)
{
    return readProjectXml(stream, content, ProjectElementReader());
}

HRESULT readProjectXml(IStream* stream, ProjectContent& content, const ProjectElementReader& readOther,
                       IProgressReportCallback* progress)
{
    if (!stream)
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        // Filled apart from the caller's content, which stays untouched unless the whole read
        // succeeds.
        ProjectContent read;
        Holder<IXmlPullReader> reader;
        VM_RETURN_IF_FAILED(createXmlPullReader(reader.put(), stream));
        for (;;) {
            std::uint32_t kind = 0;
            const char* name = nullptr;
            const char16_t* value = nullptr;
            VM_RETURN_IF_FAILED(reader->Next(&kind, &name, &value));
            // An end item before the root has been found means that there is no project to read.
            if (kind == ItemEnd)
                return E_FAIL;
            if (kind == ItemStart && name && std::string_view(name) == "Veldmark") {
                VM_RETURN_IF_FAILED(readProjectRoot(reader.get(), read, readOther, progress));
                break;
            }
            // Ends the search when the text runs out before a root was found.
            if (reader->IsAtEnd() && kind != ItemStart)
                return E_FAIL;
        }
        content = std::move(read);
        return S_OK;
    });
}

// ---------------------------------------------------------------------------
// Saving

HRESULT writeNewFileExclusively(const char16_t* path, const void* bytes, std::uint64_t size)
{
    // Null bytes are allowed with a size of zero, which makes an empty file.
    if (!path || (!bytes && size))
        return E_INVALIDARG;
    const HRESULT removed = deleteFile(path);
    // Having nothing to delete is fine; any other failure ends here, before a new file is opened.
    if (FAILED(removed) && removed != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) &&
        removed != HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
        return removed;
    FileHandle file = kInvalidFileHandle;
    // CREATE_NEW fails if the name exists, so a file that appeared since the delete is not
    // overwritten.
    VM_RETURN_IF_FAILED(openFile(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, &file));
    HRESULT hr = S_OK;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    while (size && SUCCEEDED(hr)) {
        // The count for one write is 32 bits wide, so large data goes in pieces of at most 1 GiB:
        // 2.5 GiB takes writes of 1, 1 and 0.5 GiB.
        const std::uint32_t chunk = size > (1u << 30) ? (1u << 30) : static_cast<std::uint32_t>(size);
        std::uint32_t written = 0;
        hr = writeFile(file, p, chunk, &written);
        if (SUCCEEDED(hr) && written != chunk)
            hr = E_FAIL;
        p += chunk;
        size -= chunk;
    }
    // Closed before the delete below, since the handle shares reading only; hr still holds the
    // error of the write.
    closeFile(file);
    if (FAILED(hr))
        (void)deleteFile(path);
    return hr;
}

HRESULT saveProjectFileWith(const char16_t* basePath, HRESULT (*write)(IStream*, void*), void* writeState,
                            HRESULT (*afterMove)(void*), void* afterState)
{
    if (!basePath || !*basePath || !write)
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        const std::u16string base(basePath);
        // For the base path "a/b" the target is "a/b.vmproj" and the temporary "a/b.vmproj.new",
        // side by side so that the move stays within one folder.
        const std::u16string target = base + u".vmproj";
        const std::u16string temporary = target + u".new";
        VM_RETURN_IF_FAILED(createFolders(basePath));

        Holder<IStream> memory;
        VM_RETURN_IF_FAILED(createPagedMemoryStream(memory.put()));
        // The content is made in memory first, so a failing writer leaves the project file on disk
        // as it was.
        VM_RETURN_IF_FAILED(write(memory.get(), writeState));
        std::uint64_t size = 0;
        // Origin 2 is the end of the stream, so the position returned is the size; the next call
        // goes back to the start for Read.
        VM_RETURN_IF_FAILED(memory->Seek(0, 2, &size));
        VM_RETURN_IF_FAILED(memory->Seek(0, 0, nullptr));
        std::string bytes(static_cast<std::size_t>(size), '\0');
        std::uint32_t read = 0;
        if (size > 0xFFFFFFFFu)
            return E_OUTOFMEMORY;
        VM_RETURN_IF_FAILED(memory->Read(bytes.data(), static_cast<std::uint32_t>(size), &read));
        if (read != size)
            return E_FAIL;

        VM_RETURN_IF_FAILED(writeNewFileExclusively(temporary.c_str(), bytes.data(), bytes.size()));
        // The old project file stays in place until this move; when the move fails, the temporary
        // is removed and the error returned.
        const HRESULT moved = moveFileReplacing(temporary.c_str(), target.c_str());
        if (FAILED(moved)) {
            (void)deleteFile(temporary.c_str());
            return moved;
        }
        // Runs only when the new file is in place; its failure is returned even though the project
        // file has already been replaced.
        return afterMove ? afterMove(afterState) : S_OK;
    });
}

} // namespace vm
