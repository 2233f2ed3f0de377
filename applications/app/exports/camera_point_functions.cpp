/*
 * Feeds a text template with the cameras, points and track observations of one component.
 * buildExportCameraTable makes the state the rest relies on: one slot per camera of the component
 * plus the export order, whose positions are the camera indices a template sees. The provider
 * keeps such a table, publishes run-wide values and two block functions in registerFunctions, and
 * each function refills one record and expands its block once per item. ExportTrack works inside
 * ExportPoints on the point being expanded. The naming and path helpers refuse text that does not
 * fit rather than cut it.
 */
#include "applications/app/exports/camera_point_functions.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/text/text_utilities.h"
#include "applications/imaging/input/image_input.h"
#include "platform/wide_format.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <set>

namespace vm {

namespace {

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Both kinds of separator count, even mixed: "shots\day/a.jpg" gives "a.jpg". A path without one
// is returned whole, and a path ending in one gives an empty name.
std::u16string_view fileNameOf(std::u16string_view path)
{
    std::size_t cut = 0;
    for (std::size_t i = 0; i < path.size(); ++i)
        if (isSeparator(path[i]))
            cut = i + 1;
    return path.substr(cut);
}

HRESULT copyField(std::u16string_view text, char16_t* buffer, std::uint32_t capacity)
{
    // The capacity includes the terminator: a field of 4 takes "jpg" but refuses "jpeg". A refused
    // text leaves the buffer as it was.
    if (text.size() >= capacity)
        return E_INVALIDARG;
    // An empty view may have no data at all.
    if (!text.empty())
        std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
    buffer[text.size()] = 0;
    return S_OK;
}

// Bodies that grow strings or containers run through here, so that a failed allocation is answered
// as an HRESULT instead of leaving the method as an exception.
template <class F>
HRESULT guarded(F&& f)
{
    return answerOutOfMemory([&] { return f(); });
}

// Refuses the mark for no input, an index past the input count and a lookup that succeeds without
// an object, so callers can use `out` without a further check after success.
HRESULT inputOf(ISfmPipeline* pipeline, const CameraRecord& camera, Holder<ISfmInput>& out)
{
    if (camera.inputIndex == kNoCameraInput || camera.inputIndex >= pipeline->getInputCount())
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(pipeline->getInput(camera.inputIndex, out.put()));
    return out ? S_OK : E_INVALIDARG;
}

} // namespace

// Slots are indexed by the component's camera index, the order by export position, and
// exportPosition leads back from one to the other. For cameras {7, 2}, order[0] is 7,
// slots[7].exportPosition is 0 and slots[2].exportPosition is 1. Cameras that are not exported
// keep an empty slot, so observations can be looked up directly by their camera index.
HRESULT buildExportCameraTable(IComponent* component, ISfmPipeline* pipeline, std::uint32_t count,
                               const std::uint32_t* cameras, CameraExportTable& out)
{
    if (!component || !pipeline || (count && !cameras))
        return E_INVALIDARG;
    TrackPoint* points = nullptr;
    std::int32_t pointCount = 0;
    VM_RETURN_IF_FAILED(component->getPoints(&points, &pointCount));
    const std::uint32_t cameraCount = component->getCameraCount();
    return guarded([&]() -> HRESULT {
        // The table is built apart and moved out at the end; a failure halfway leaves the caller's
        // table unchanged.
        CameraExportTable table;
        table.slots.assign(cameraCount, CameraExportSlot{});
        table.order.assign(cameras, cameras + count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t c = cameras[i];
            // The exported flag doubles as the check for duplicates: a camera listed twice finds
            // its slot already taken.
            if (c >= cameraCount || table.slots[c].exported)
                return E_INVALIDARG;
            CameraExportSlot& slot = table.slots[c];
            // The camera record has to be read before inputOf, which takes the input index from
            // it.
            VM_RETURN_IF_FAILED(component->getCamera(c, &slot.camera));
            Holder<ISfmInput> input;
            VM_RETURN_IF_FAILED(inputOf(pipeline, slot.camera, input));
            VM_RETURN_IF_FAILED(input->getSize(&slot.width, &slot.height));
            slot.exportPosition = i;
            slot.exported = 1;
            // A second copy is kept because describing or writing undistorted images later
            // replaces the camera's intrinsics in the slot.
            slot.initialIntrinsics = slot.camera.intrinsics;
        }
        for (std::int32_t p = 0; points && p < pointCount; ++p) {
            const TrackPoint& point = points[p];
            // exportPoints skips points by the same flag, which keeps these totals in step with
            // the blocks it writes.
            if ((point.pointFlags & kExportSkippedPointFlag) || !point.observations)
                continue;
            std::uint32_t seen = 0;
            for (std::uint32_t k = 0; k < point.observationCount; ++k) {
                const std::uint32_t c = point.observations[k].cameraIndex;
                if (c < cameraCount && table.slots[c].exported) {
                    ++table.slots[c].observationCount;
                    ++seen;
                }
            }
            // A point seen by two exported cameras and one other adds 2 measurements and 1 point;
            // a point seen only by other cameras adds nothing.
            table.measurementsCount += seen;
            if (seen)
                ++table.pointsCount;
        }
        out = std::move(table);
        return S_OK;
    });
}

// A capacity of 0 means no limit; otherwise it includes the terminator. "shots" and "a.png" give
// "shots/a.png", "shots\" keeps its own separator, and an empty folder gives the bare name instead
// of a path starting at the root.
HRESULT joinExportPath(std::u16string_view folder, std::u16string_view name, std::uint32_t capacity,
                       std::u16string& out)
{
    return guarded([&]() -> HRESULT {
        std::u16string joined(folder);
        if (!joined.empty() && !isSeparator(joined.back()))
            joined += u'/';
        joined += name;
        if (capacity && joined.size() >= capacity)
            return E_INVALIDARG;
        out = std::move(joined);
        return S_OK;
    });
}

HRESULT makeImageFileName(const CameraImageNaming& naming, std::u16string_view sourceName, std::uint32_t position,
                          std::u16string& out)
{
    return guarded([&]() -> HRESULT {
        std::u16string name;
        char16_t number[16];
        // Position 0 gives "00001" in mode 2, the prefix and "_00000" in mode 3, the prefix and
        // "_00001" in mode 4, and "00000" for a mode without a case. Five digits are a minimum:
        // position 123456 is written with six.
        switch (naming.mode) {
        case 2:
            formatText(number, 16, u"%05u", position + 1);
            name = number;
            break;
        case 3:
        case 4:
            formatText(number, 16, u"%05u", naming.mode == 3 ? position : position + 1);
            name = naming.prefix + u"_" + number;
            break;
        case 5: {
            // Only the last extension goes: "IMG.01.jpg" becomes "IMG.01". The name no longer
            // depends on the position, so inputs from different folders can lead to the same one.
            const std::size_t dot = sourceName.rfind(u'.');
            name = std::u16string(dot == std::u16string_view::npos ? sourceName : sourceName.substr(0, dot));
            break;
        }
        default:
            formatText(number, 16, u"%05u", position);
            name = number;
            break;
        }
        // The dot is added here, so the naming's extension must come without one.
        name += u'.';
        name += naming.extension;
        return joinExportPath(naming.folder, name, kExportFolderCapacity, out);
    });
}

HRESULT makeImageFileNames(const CameraImageNaming& naming, const std::vector<std::u16string>& sourcePaths,
                           std::vector<std::u16string>& out, IProgressReportCallback* progress)
{
    return guarded([&]() -> HRESULT {
        std::vector<std::u16string> names(sourcePaths.size());
        std::set<std::u16string> seen;
        for (std::size_t i = 0; i < sourcePaths.size(); ++i) {
            // The index in the list serves as the position, so the source paths must be in export
            // order for the numbers to match the exported cameras.
            const HRESULT hr = makeImageFileName(naming, fileNameOf(sourcePaths[i]), static_cast<std::uint32_t>(i),
                                                 names[i]);
            if (FAILED(hr)) {
                if (progress)
                    progress->ReportError(hr, textArgument(u"An image name does not fit its path."),
                                          sourcePaths[i].c_str());
                return hr;
            }
            // The full path is compared. In mode 5, "a/IMG.jpg" and "b/IMG.jpg" both lead to one
            // IMG file in the export folder, and the second is refused here.
            if (!seen.insert(names[i]).second) {
                if (progress)
                    progress->ReportError(E_INVALIDARG, textArgument(u"Two cameras would write the same image file."),
                                          names[i].c_str());
                return E_INVALIDARG;
            }
        }
        // The caller's list changes only after every name has been accepted.
        out = std::move(names);
        return S_OK;
    });
}

// The folder keeps its trailing separator and the extension its dot, so the three parts put
// together give the path again: "shots/a.b.jpg" is split into "shots/", "a.b" and ".jpg".
HRESULT splitExportImagePath(const char16_t* path, SplitImagePath& out)
{
    if (!path)
        return E_INVALIDARG;
    const std::u16string_view text(path);
    const std::u16string_view name = fileNameOf(text);
    const std::u16string_view folder = text.substr(0, text.size() - name.size());
    // Lengths are checked before anything is copied, so a refused path leaves `out` untouched. The
    // folder bound keeps one more place free than copyField asks for.
    if (folder.size() >= kExportFolderCapacity - 1 || name.size() >= kExportFileNameCapacity)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(copyField(folder, out.folder, kExportFolderCapacity));
    const std::size_t dot = name.rfind(u'.');
    const std::u16string_view stem = dot == std::u16string_view::npos ? name : name.substr(0, dot);
    // Without a dot this view is empty and has no data pointer, a case copyField allows for.
    const std::u16string_view extension = dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot);
    VM_RETURN_IF_FAILED(copyField(stem, out.name, kExportFileNameCapacity));
    return copyField(extension, out.extension, kExportFileNameCapacity);
}

HRESULT fillExportCameraRecord(const CameraExportTable& table, IExportTransform* transform, ISfmPipeline* pipeline,
                               std::uint32_t eulerOrder, std::uint32_t position, const char16_t* writtenPath,
                               ExportCameraRecord& out)
{
    // The tests run from left to right: the position is checked before it is used to look up the
    // camera, and the camera before it selects a slot.
    if (!transform || !pipeline || position >= table.order.size() || table.order[position] >= table.slots.size())
        return E_INVALIDARG;
    const CameraExportSlot& slot = table.slots[table.order[position]];
    Holder<ISfmInput> input;
    VM_RETURN_IF_FAILED(inputOf(pipeline, slot.camera, input));
    Holder<ICameraPoseConverter> poses;
    VM_RETURN_IF_FAILED(transform->QueryInterface(ICameraPoseConverter::IID_, reinterpret_cast<void**>(poses.put())));
    // The pose is made from the slot's camera, not from the component's. Once images were written
    // or described, the intrinsics in it are therefore those of the undistorted image.
    VM_RETURN_IF_FAILED(poses->ConvertCameraPose(eulerOrder, slot.camera, &out.pose));
    // Latitude and longitude are turned into degrees in place, which relies on the conversion
    // above having set both anew for this camera.
    out.pose.lat *= kRadiansToDegrees;
    out.pose.lon *= kRadiansToDegrees;
    out.width = slot.width;
    out.height = slot.height;
    // The scale is the larger side, 4000 for an image of 4000 x 3000.
    out.scale = slot.width > slot.height ? slot.width : slot.height;
    out.index = position;
    const char16_t* original = input->getPath();
    if (!original)
        original = u"";
    VM_RETURN_IF_FAILED(copyField(original, out.originalFile, kExportFolderCapacity));
    SplitImagePath split;
    // Without a written image, the path, name and extension describe the input file itself, while
    // originalFile names the input in both cases.
    VM_RETURN_IF_FAILED(splitExportImagePath(writtenPath ? writtenPath : original, split));
    // Whole arrays are copied by the size of the target, so each array of SplitImagePath must be
    // at least as large as its counterpart in the record.
    std::memcpy(out.imagePath, split.folder, sizeof out.imagePath);
    std::memcpy(out.imageName, split.name, sizeof out.imageName);
    std::memcpy(out.imageExt, split.extension, sizeof out.imageExt);
    return S_OK;
}

namespace {

// The descriptors hold their value type as a plain number; these short names keep the tables below
// readable.
constexpr auto kDouble = static_cast<std::uint32_t>(TemplateValueType::Double);
constexpr auto kUInt = static_cast<std::uint32_t>(TemplateValueType::UInt32);
constexpr auto kInt = static_cast<std::uint32_t>(TemplateValueType::Int32);
constexpr auto kBool = static_cast<std::uint32_t>(TemplateValueType::Bool);
constexpr auto kWide = static_cast<std::uint32_t>(TemplateValueType::WideText);
constexpr auto kStringObject = static_cast<std::uint32_t>(TemplateValueType::StringObject);

// The descriptors give the offset of a StringHolder, but an IString* is read there. A holder with
// a further member would break that.
static_assert(sizeof(StringHolder) == sizeof(IString*), "string variables read the holder's slot");

// The values that hold for the whole run. They live in the provider because the template variables
// refer to them by address.
struct RunRecord {
    std::uint32_t cameraCount;
    std::uint32_t pointsCount;
    std::uint32_t measurementsCount;
    std::uint32_t commonWidth;
    std::uint32_t commonHeight;
    std::int32_t isGeoreferenced;
    std::uint8_t isCoordSystemLatLon;
    StringHolder coordSystemName;
    StringHolder units;
    StringHolder unitsShort;
};

// The colour channels are widened to 32 bits since their descriptors declare them as kUInt.
struct PointRecord {
    std::uint32_t index;
    std::uint32_t trackLength;
    double x, y, z;
    std::uint32_t r, g, b;
};

// One observation of the current point, with the size of the image it was made in.
struct TrackRecord {
    std::uint32_t featureIndex;
    std::uint32_t imageIndex;
    double x, y;
    std::uint32_t scale, width, height;
};

// The template's name is made from the field's name, so renaming a field of CameraPoseRecord also
// renames the variable and existing templates no longer find it.
#define VM_POSE(name)                                                                         \
    {                                                                                         \
#name, kDouble, offsetof(ExportCameraRecord, pose) + offsetof(CameraPoseRecord, name) \
    }
// The rotation is read as nine doubles stored row by row: "R12" is element 3 * 1 + 2 = 5, at 40
// bytes from the start of r.
#define VM_ROT(name, i)                                                                             \
    {                                                                                               \
        name, kDouble, offsetof(ExportCameraRecord, pose) + offsetof(CameraPoseRecord, r) + 8 * (i) \
    }

// Each type must match its field exactly, since a value is found only by the record's address plus
// the offset. A wrong type would read foreign bytes without a message.
const TemplateVariableDescriptor kCameraVariables[] = {
    {"index", kUInt, offsetof(ExportCameraRecord, index)},
    {"width", kUInt, offsetof(ExportCameraRecord, width)},
    {"height", kUInt, offsetof(ExportCameraRecord, height)},
    {"scale", kUInt, offsetof(ExportCameraRecord, scale)},
    {"imagePath", kWide, offsetof(ExportCameraRecord, imagePath)},
    {"imageName", kWide, offsetof(ExportCameraRecord, imageName)},
    {"imageExt", kWide, offsetof(ExportCameraRecord, imageExt)},
    {"originalFile", kWide, offsetof(ExportCameraRecord, originalFile)},
    VM_POSE(x),
    VM_POSE(y),
    VM_POSE(z),
    VM_POSE(tx),
    VM_POSE(ty),
    VM_POSE(tz),
    VM_POSE(yaw),
    VM_POSE(pitch),
    VM_POSE(roll),
    VM_POSE(invYaw),
    VM_POSE(invPitch),
    VM_POSE(invRoll),
    VM_POSE(lat),
    VM_POSE(lon),
    VM_POSE(alt),
    VM_POSE(omega),
    VM_POSE(phi),
    VM_POSE(kappa),
    VM_POSE(f),
    VM_POSE(px),
    VM_POSE(py),
    VM_POSE(k1),
    VM_POSE(k2),
    VM_POSE(k3),
    VM_POSE(k4),
    VM_POSE(t1),
    VM_POSE(t2),
    VM_POSE(aspect),
    VM_POSE(skew),
    VM_ROT("R00", 0),
    VM_ROT("R01", 1),
    VM_ROT("R02", 2),
    VM_ROT("R10", 3),
    VM_ROT("R11", 4),
    VM_ROT("R12", 5),
    VM_ROT("R20", 6),
    VM_ROT("R21", 7),
    VM_ROT("R22", 8),
    VM_POSE(euclidx),
    VM_POSE(euclidy),
    VM_POSE(euclidz),
};
// Stops the build when an entry is lost or added unnoticed: 8 image values, 29 pose values, 9
// rotation elements and 3 euclid values.
static_assert(sizeof kCameraVariables / sizeof kCameraVariables[0] == 49);

#undef VM_POSE
#undef VM_ROT

const TemplateVariableDescriptor kPointVariables[] = {
    {"index", kUInt, offsetof(PointRecord, index)}, {"trackLength", kUInt, offsetof(PointRecord, trackLength)},
    {"x", kDouble, offsetof(PointRecord, x)},       {"y", kDouble, offsetof(PointRecord, y)},
    {"z", kDouble, offsetof(PointRecord, z)},       {"r", kUInt, offsetof(PointRecord, r)},
    {"g", kUInt, offsetof(PointRecord, g)},         {"b", kUInt, offsetof(PointRecord, b)},
};

const TemplateVariableDescriptor kTrackVariables[] = {
    {"featureIndex", kUInt, offsetof(TrackRecord, featureIndex)},
    {"imageIndex", kUInt, offsetof(TrackRecord, imageIndex)},
    {"x", kDouble, offsetof(TrackRecord, x)},
    {"y", kDouble, offsetof(TrackRecord, y)},
    {"scale", kUInt, offsetof(TrackRecord, scale)},
    {"width", kUInt, offsetof(TrackRecord, width)},
    {"height", kUInt, offsetof(TrackRecord, height)},
};

// The two flags differ in width: isGeoreferenced is a 32-bit integer, isCoordSystemLatLon a single
// byte.
const TemplateVariableDescriptor kRunVariables[] = {
    {"cameraCount", kUInt, offsetof(RunRecord, cameraCount)},
    {"pointsCount", kUInt, offsetof(RunRecord, pointsCount)},
    {"measurementsCount", kUInt, offsetof(RunRecord, measurementsCount)},
    {"commonWidth", kUInt, offsetof(RunRecord, commonWidth)},
    {"commonHeight", kUInt, offsetof(RunRecord, commonHeight)},
    {"isGeoreferenced", kInt, offsetof(RunRecord, isGeoreferenced)},
    {"isCoordSystemLatLon", kBool, offsetof(RunRecord, isCoordSystemLatLon)},
    {"coordSystemName", kStringObject, offsetof(RunRecord, coordSystemName)},
    {"units", kStringObject, offsetof(RunRecord, units)},
    {"unitsShort", kStringObject, offsetof(RunRecord, unitsShort)},
};

// Holds the table, the run values and the place in the current expansion. The context gets raw
// pointers to this object and to run_, so the object must live as long as that context expands
// templates. The current point is shared state, so one object cannot serve two expansions at once.
class CameraPointFunctions final : public ComObject<CameraPointFunctions, PlainTemplateDataProvider> {
public:
    HRESULT init(IExportTransform* transform, ISfmPipeline* pipeline, IComponent* component, std::uint32_t count,
                 const std::uint32_t* cameras, const std::vector<std::u16string>* writtenPaths,
                 std::uint32_t commonWidth, std::uint32_t commonHeight)
    {
        if (!transform || !pipeline || !component || (count && !cameras))
            return E_INVALIDARG;
        // A missing or empty list means that no images were written. Otherwise there must be one
        // path per camera in export order, because exportCameras picks it by position.
        if (writtenPaths && !writtenPaths->empty() && writtenPaths->size() != count)
            return E_INVALIDARG;
        transform_.retain(transform);
        pipeline_.retain(pipeline);
        component_.retain(component);
        VM_RETURN_IF_FAILED(buildExportCameraTable(component, pipeline, count, cameras, table_));
        return keep(writtenPaths, commonWidth, commonHeight);
    }

    // Takes over a finished table, for instance one that writeCameraImages has already changed, so
    // the template describes the undistorted images. Building it anew from the component would
    // bring the original sizes and intrinsics back.
    HRESULT initFromTable(IExportTransform* transform, ISfmPipeline* pipeline, IComponent* component,
                          const CameraExportTable& table, const std::vector<std::u16string>& writtenPaths)
    {
        if (!transform || !pipeline || !component)
            return E_INVALIDARG;
        if (!writtenPaths.empty() && writtenPaths.size() != table.order.size())
            return E_INVALIDARG;
        transform_.retain(transform);
        pipeline_.retain(pipeline);
        component_.retain(component);
        VM_RETURN_IF_FAILED(guarded([&]() -> HRESULT {
            table_ = table;
            return S_OK;
        }));
        // No common image size is known on this way, so templates read 0 for both sides.
        return keep(&writtenPaths, 0, 0);
    }

    HRESULT keep(const std::vector<std::u16string>* writtenPaths, std::uint32_t commonWidth, std::uint32_t commonHeight)
    {
        // Without a list writtenPaths_ stays empty, which exportCameras takes as the sign to name
        // the input files.
        if (writtenPaths)
            VM_RETURN_IF_FAILED(guarded([&]() -> HRESULT {
                writtenPaths_ = *writtenPaths;
                return S_OK;
            }));
        run_.commonWidth = commonWidth;
        run_.commonHeight = commonHeight;
        return S_OK;
    }

    std::uint32_t GetFlags() override { return 3; }
    HRESULT Prepare(const TemplateJob& job) override
    {
        // Used later by exportCameras for each pose. Without this call the order keeps its initial
        // value of 5.
        eulerOrder_ = job.eulerOrder;
        return S_OK;
    }

    HRESULT registerFunctions(TemplateContext* context) override
    {
        if (!context)
            return E_INVALIDARG;
        // The context is kept without a reference, and the block functions work on it later.
        context_ = context;
        run_.cameraCount = static_cast<std::uint32_t>(table_.order.size());
        run_.pointsCount = table_.pointsCount;
        run_.measurementsCount = table_.measurementsCount;
        const std::int32_t kind = transform_->GetKind();
        // Only these two kinds have a coordinate system to ask for names and units; for the others
        // the fixed texts of the else branch apply and the run counts as not georeferenced.
        if (kind == kExportOutputSystem || kind == kExportShiftedOutputSystem) {
            const char16_t* type = transform_->GetDefinition2();
            const char16_t* definition = transform_->GetDefinition();
            Holder<ICoordinateSystem> system;
            // The second definition goes in first, as the type. Missing texts are passed as empty
            // ones, not as null.
            VM_RETURN_IF_FAILED(CreateCoordinateSystem(type ? type : u"", definition ? definition : u"", system.put()));
            VM_RETURN_IF_FAILED(system->getUnitsLongName(run_.units.put()));
            VM_RETURN_IF_FAILED(system->getUnitsShortName(run_.unitsShort.put()));
            // A missing name is replaced, whether the call fails or succeeds without a string.
            // Missing units, in contrast, fail the registration.
            if (FAILED(system->getName(run_.coordSystemName.put())) || !run_.coordSystemName)
                VM_RETURN_IF_FAILED(setString(run_.coordSystemName, u"Project Output"));
            bool geographic = false;
            VM_RETURN_IF_FAILED(system->isGeographic(&geographic));
            run_.isGeoreferenced = 1;
            run_.isCoordSystemLatLon = geographic ? 1 : 0;
        } else {
            VM_RETURN_IF_FAILED(setString(run_.units, u"meter"));
            VM_RETURN_IF_FAILED(setString(run_.unitsShort, u"m"));
            VM_RETURN_IF_FAILED(setString(run_.coordSystemName, u"Grid Plane"));
            run_.isGeoreferenced = 0;
            run_.isCoordSystemLatLon = 0;
        }
        // The offsets of kRunVariables are applied to the address of run_, so it has to be the
        // member and not a local copy.
        VM_RETURN_IF_FAILED(
            registerTemplateVariables(context, kRunVariables, sizeof kRunVariables / sizeof kRunVariables[0], &run_));
        VM_RETURN_IF_FAILED(registerTemplateFunction(context, "ExportCameras", camerasCall, this));
        return registerTemplateFunction(context, "ExportPoints", pointsCall, this);
    }

private:
    friend class ComObject<CameraPointFunctions, PlainTemplateDataProvider>;
    ~CameraPointFunctions() override = default;

    float expandWeight() override
    {
        // The count stays 0 if the call fails, so the weight then rests on the cameras alone.
        std::int32_t points = 0;
        (void)component_->getPointCount(&points);
        // One millionth per camera or point, but at least 0.1: 200 cameras and 499,800 points give
        // 0.5, and anything below 100,000 items gives the minimum.
        const float weight = static_cast<float>((table_.order.size() + (points > 0 ? points : 0)) * 0.000001);
        return weight > 0.1f ? weight : 0.1f;
    }

    // The context calls plain functions, so this one and the two after it turn the registered user
    // pointer back into the object and pass the block on.
    static HRESULT camerasCall(const void* arguments, std::uint64_t length, void* user, const TemplateFunctionEntry*)
    {
        return static_cast<CameraPointFunctions*>(user)->exportCameras(arguments, length);
    }
    static HRESULT pointsCall(const void* arguments, std::uint64_t length, void* user, const TemplateFunctionEntry*)
    {
        return static_cast<CameraPointFunctions*>(user)->exportPoints(arguments, length);
    }
    static HRESULT trackCall(const void* arguments, std::uint64_t length, void* user, const TemplateFunctionEntry*)
    {
        return static_cast<CameraPointFunctions*>(user)->exportTrack(arguments, length);
    }

    HRESULT exportCameras(const void* arguments, std::uint64_t length)
    {
        TemplateContext* c = context_;
        // The camera variables are registered inside this scope and are gone after its pop, so
        // they do not leak into the text around the block.
        TemplateScopeGuard scope(c);
        VM_RETURN_IF_FAILED(scope.result());
        // The record carries several fixed path buffers and is therefore kept off the stack. It is
        // registered once; each camera overwrites it, and the block reads the new values from the
        // same addresses.
        auto* record = new (std::nothrow) ExportCameraRecord{};
        HRESULT result = record ? registerTemplateVariables(
                                      c, kCameraVariables, sizeof kCameraVariables / sizeof kCameraVariables[0], record)
                                : E_OUTOFMEMORY;
        for (std::uint32_t i = 0; SUCCEEDED(result) && i < table_.order.size(); ++i) {
            const char16_t* written = writtenPaths_.empty() ? nullptr : writtenPaths_[i].c_str();
            result = fillExportCameraRecord(table_, transform_.get(), pipeline_.get(), eulerOrder_, i, written,
                                            *record);
            if (FAILED(result))
                break;
            // The block's text is set again for each camera, so that each pass starts at its
            // beginning.
            setTemplateSource(c, arguments, length);
            result = expandTemplateRange(c);
        }
        // The scope goes first because its variables point into the record. The loop ends with a
        // break instead of a return so that failures pass here as well.
        scope.pop();
        delete record;
        return result;
    }

    HRESULT exportPoints(const void* arguments, std::uint64_t length)
    {
        TemplateContext* c = context_;
        TrackPoint* points = nullptr;
        std::int32_t count = 0;
        VM_RETURN_IF_FAILED(component_->getPoints(&points, &count));
        TemplateScopeGuard scope(c);
        VM_RETURN_IF_FAILED(scope.result());
        PointRecord record{};
        HRESULT result = registerTemplateVariables(c, kPointVariables,
                                                   sizeof kPointVariables / sizeof kPointVariables[0], &record);
        // ExportTrack is registered within this scope, which ties it to the inside of an
        // ExportPoints block.
        if (SUCCEEDED(result))
            result = registerTemplateFunction(c, "ExportTrack", trackCall, this);
        for (std::int32_t p = 0; SUCCEEDED(result) && points && p < count; ++p) {
            const TrackPoint& point = points[p];
            if (point.pointFlags & kExportSkippedPointFlag)
                continue;
            // A point that no exported camera sees gets no block. The index stays that of the
            // component's point array, so the written indices can have gaps.
            const std::uint32_t seen = trackLength(point);
            if (!seen)
                continue;
            // Set before the block is expanded, since a nested ExportTrack reads the point from
            // here.
            current_ = &point;
            double xyz[3] = {point.position[0], point.position[1], point.position[2]};
            const double w = point.position[3];
            // The position is homogeneous: (2, 4, 6, 2) stands for (1, 2, 3). With w at 0 the
            // coordinates are used undivided.
            if (w != 0.0)
                for (double& v : xyz)
                    v /= w;
            // The transform changes xyz in place and needs the divided coordinates.
            result = transform_->TransformPoint(xyz);
            if (FAILED(result))
                break;
            record.index = static_cast<std::uint32_t>(p);
            record.trackLength = seen;
            record.x = xyz[0];
            record.y = xyz[1];
            record.z = xyz[2];
            // Red lies in the lowest byte: 0x00336699 gives r 153, g 102 and b 51. The top byte is
            // ignored.
            record.r = point.colour & 0xFF;
            record.g = (point.colour >> 8) & 0xFF;
            record.b = (point.colour >> 16) & 0xFF;
            setTemplateSource(c, arguments, length);
            result = expandTemplateRange(c);
        }
        // Cleared so that a later ExportTrack fails instead of reading the last point.
        current_ = nullptr;
        scope.pop();
        return result;
    }

    // Observations of exported cameras only: their image index is the
    // camera's export position, which other cameras do not have.
    std::uint32_t trackLength(const TrackPoint& point) const
    {
        std::uint32_t n = 0;
        // Uses the same test as the loop of exportTrack, so the announced length equals the number
        // of blocks that follow.
        for (std::uint32_t k = 0; point.observations && k < point.observationCount; ++k)
            if (exportedSlot(point.observations[k].cameraIndex))
                ++n;
        return n;
    }

    // The only way from an observation to a slot: null for an index outside the table and for a
    // camera that is not exported. The pointer stays valid as long as table_ is not changed.
    const CameraExportSlot* exportedSlot(std::uint32_t camera) const
    {
        return camera < table_.slots.size() && table_.slots[camera].exported ? &table_.slots[camera] : nullptr;
    }

    HRESULT exportTrack(const void* arguments, std::uint64_t length)
    {
        // Reached when no point is being expanded.
        if (!current_)
            return E_UNEXPECTED;
        TemplateContext* c = context_;
        const TrackPoint& point = *current_;
        // The names x and y exist in the surrounding point block too. Their own scope ends before
        // that block goes on, so its x and y are the point's again.
        TemplateScopeGuard scope(c);
        VM_RETURN_IF_FAILED(scope.result());
        TrackRecord record{};
        HRESULT result = registerTemplateVariables(c, kTrackVariables,
                                                   sizeof kTrackVariables / sizeof kTrackVariables[0], &record);
        for (std::uint32_t k = 0; SUCCEEDED(result) && point.observations && k < point.observationCount; ++k) {
            const PointObservation& o = point.observations[k];
            const CameraExportSlot* slot = exportedSlot(o.cameraIndex);
            if (!slot)
                continue;
            record.featureIndex = o.featureIndex;
            // The same number as `index` in an ExportCameras block, so a reader of the output can
            // join observations and cameras.
            record.imageIndex = slot->exportPosition;
            record.width = slot->width;
            record.height = slot->height;
            record.scale = slot->width > slot->height ? slot->width : slot->height;
            // The image position goes out as the observation stores it, without rescaling to the
            // size of a written image.
            record.x = o.x;
            record.y = o.y;
            setTemplateSource(c, arguments, length);
            result = expandTemplateRange(c);
        }
        scope.pop();
        return result;
    }

    // These three are held with a reference for the provider's whole life; the context and the
    // current point below are only borrowed.
    Holder<IExportTransform> transform_;
    Holder<ISfmPipeline> pipeline_;
    Holder<IComponent> component_;
    CameraExportTable table_;
    std::vector<std::u16string> writtenPaths_;
    RunRecord run_{};
    TemplateContext* context_ = nullptr;
    const TrackPoint* current_ = nullptr;
    std::uint32_t eulerOrder_ = 5;
};

} // namespace

HRESULT createCameraPointTemplateFunctions(ITemplateDataProvider** out, IExportTransform* transform,
                                           ISfmPipeline* pipeline, IComponent* component, std::uint32_t count,
                                           const std::uint32_t* cameras,
                                           const std::vector<std::u16string>* writtenPaths, std::uint32_t commonWidth,
                                           std::uint32_t commonHeight)
{
    // The arguments after `out` are those of init, in the same order.
    return createObject<ITemplateDataProvider, CameraPointFunctions>(out, transform, pipeline, component, count,
                                                                     cameras, writtenPaths, commonWidth, commonHeight);
}

HRESULT createCameraPointTemplateFunctionsFromTable(ITemplateDataProvider** out, IExportTransform* transform,
                                                    ISfmPipeline* pipeline, IComponent* component,
                                                    const CameraExportTable& table,
                                                    const std::vector<std::u16string>& writtenPaths)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The object is created by hand because its set-up is initFromTable and not init. The holder
    // releases it if that fails, and `out` then stays null.
    Holder<CameraPointFunctions> made(new (std::nothrow) CameraPointFunctions());
    if (!made)
        return E_OUTOFMEMORY;
    // Only after this succeeds does the holder give its reference to the caller.
    VM_RETURN_IF_FAILED(made->initFromTable(transform, pipeline, component, table, writtenPaths));
    *out = made.detach();
    return S_OK;
}

} // namespace vm
