/*
 * Provides template functions that expand a stretch of template text for control points, for their
 * image measurements, or for one angle. Each function opens a scope, fills a plain record,
 * registers the record's fields as variables and expands the text. The two listing functions also
 * register an error function inside their scope, which the expanded text can call with the ids the
 * listing supplied. The store's lock is held while a record is filled and released before the
 * expansion, since those nested functions take the lock themselves. registerFunctions has to run
 * first because it sets the context that the calls work on.
 */
#include "applications/app/exports/control_point_functions.h"

#include "applications/app/exports/control_point_error_calculator.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"
#include "applications/imaging/input/image_input.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

namespace vm {

// Splits the absolute value, so the sign survives only in `positive`, which is false for 0. For
// -12.5125 the degrees are 12, the remainder 0.5125 * 60 = 30.75 gives 30 minutes, and 0.75 * 60
// gives 45 seconds. Seconds keep their fraction.
DmsParts toDms(double value)
{
    DmsParts parts{};
    parts.positive = value > 0;
    const double a = std::fabs(value);
    const double degrees = std::floor(a);
    const double minutes = std::floor((a - degrees) * 60.0);
    parts.degrees = static_cast<std::uint32_t>(degrees);
    parts.minutes = static_cast<std::uint32_t>(minutes);
    parts.seconds = ((a - degrees) * 60.0 - minutes) * 60.0;
    return parts;
}

// Measurements are offsets from the image centre in units of the longer side. In a 4000 by 3000
// image, u = 0.25 and v = -0.1 give x = 4000 * 0.25 + 2000 = 3000 and y = -400 + 1500 = 1100.
void measurementPixel(float u, float v, std::uint32_t width, std::uint32_t height, float* x, float* y)
{
    const float m = static_cast<float>(width > height ? width : height);
    *x = m * u + static_cast<float>(width) / 2.0f;
    *y = m * v + static_cast<float>(height) / 2.0f;
}

namespace {

constexpr auto kDouble = static_cast<std::uint32_t>(TemplateValueType::Double);
constexpr auto kUInt = static_cast<std::uint32_t>(TemplateValueType::UInt32);
constexpr auto kBool = static_cast<std::uint32_t>(TemplateValueType::Bool);
constexpr auto kWide = static_cast<std::uint32_t>(TemplateValueType::WideText);
constexpr auto kStringObject = static_cast<std::uint32_t>(TemplateValueType::StringObject);

// The values a template sees for one point. The variables are tied to the fields by offset and
// type code, so a field whose type changes needs a matching code in the table below.
struct PointRecord {
    std::uint32_t index;
    StringHolder name;
    // One-byte flags holding 0 or 1, registered as kBool.
    std::uint8_t isGroundControl, isGroundTest, inputCoSysIsLatLon, isAligned;
    std::uint32_t calibrationType, measurementsCount;
    double weight;
    StringHolder inputCoSysName;
    // The point's stored coordinates as they are, and again as degrees. Both sets are filled for
    // any system; inputCoSysIsLatLon tells which one applies.
    double inx, iny, inz, inlat, inlon, inalt;
    // The known position in the common frame, before the export transform.
    double euclidx, euclidy, euclidz;
    // The known position after the export transform, with lat and lon being y and x turned into
    // degrees.
    double x, y, z, lat, lon, alt;
    // The reconstructed position in the point's own system. These stay 0 unless isAligned is 1.
    double actualx, actualy, actualz, actualLat, actualLon, actualAlt;
};

// The field name itself becomes the variable name, so renaming a field also renames the variable
// that templates use.
#define VM_FIELD(name, type)                     \
    {                                            \
#name, type, offsetof(PointRecord, name) \
    }
const TemplateVariableDescriptor kPointVariables[] = {
    VM_FIELD(index, kUInt),
    VM_FIELD(name, kStringObject),
    VM_FIELD(isGroundControl, kBool),
    VM_FIELD(isGroundTest, kBool),
    VM_FIELD(calibrationType, kUInt),
    VM_FIELD(measurementsCount, kUInt),
    VM_FIELD(weight, kDouble),
    VM_FIELD(inputCoSysName, kStringObject),
    VM_FIELD(inputCoSysIsLatLon, kBool),
    VM_FIELD(inx, kDouble),
    VM_FIELD(iny, kDouble),
    VM_FIELD(inz, kDouble),
    VM_FIELD(inlat, kDouble),
    VM_FIELD(inlon, kDouble),
    VM_FIELD(inalt, kDouble),
    VM_FIELD(euclidx, kDouble),
    VM_FIELD(euclidy, kDouble),
    VM_FIELD(euclidz, kDouble),
    VM_FIELD(x, kDouble),
    VM_FIELD(y, kDouble),
    VM_FIELD(z, kDouble),
    VM_FIELD(lat, kDouble),
    VM_FIELD(lon, kDouble),
    VM_FIELD(alt, kDouble),
    VM_FIELD(isAligned, kBool),
    VM_FIELD(actualx, kDouble),
    VM_FIELD(actualy, kDouble),
    VM_FIELD(actualz, kDouble),
    VM_FIELD(actualLat, kDouble),
    VM_FIELD(actualLon, kDouble),
    VM_FIELD(actualAlt, kDouble),
};
#undef VM_FIELD

// The text buffers include the terminating zero, and splitPath checks its parts against these same
// sizes, so the two have to change together.
struct MeasurementRecord {
    std::uint32_t measurementIndex, pointIndex, imageIndex;
    StringHolder pointName;
    char16_t imagePath[1024];
    char16_t imageName[260];
    char16_t imageExt[260];
    double x, y;
};

#define VM_FIELD(name, type)                           \
    {                                                  \
#name, type, offsetof(MeasurementRecord, name) \
    }
const TemplateVariableDescriptor kMeasurementVariables[] = {
    VM_FIELD(measurementIndex, kUInt),  VM_FIELD(pointIndex, kUInt), VM_FIELD(imageIndex, kUInt),
    VM_FIELD(pointName, kStringObject), VM_FIELD(imagePath, kWide),  VM_FIELD(imageName, kWide),
    VM_FIELD(imageExt, kWide),          VM_FIELD(x, kDouble),        VM_FIELD(y, kDouble),
};
#undef VM_FIELD

// cpError3D is a distance in the common frame, while the X, Y and Z errors are differences in the
// point's own system. For a geographic system X and Y are thus angles in radians, and the parts
// need not add up to the distance.
struct PointErrorRecord {
    std::uint32_t cpIndex;
    double cpError3D, cpErrorX, cpErrorY, cpErrorZ, maxPlacementError;
};
const TemplateVariableDescriptor kPointErrorVariables[] = {
    {"cpIndex", kUInt, offsetof(PointErrorRecord, cpIndex)},
    {"cpError3D", kDouble, offsetof(PointErrorRecord, cpError3D)},
    {"cpErrorX", kDouble, offsetof(PointErrorRecord, cpErrorX)},
    {"cpErrorY", kDouble, offsetof(PointErrorRecord, cpErrorY)},
    {"cpErrorZ", kDouble, offsetof(PointErrorRecord, cpErrorZ)},
    {"maxPlacementError", kDouble, offsetof(PointErrorRecord, maxPlacementError)},
};

// measurementId repeats the entry number that the template passed in.
struct MeasurementErrorRecord {
    std::uint32_t measurementId;
    double measurementError;
};
const TemplateVariableDescriptor kMeasurementErrorVariables[] = {
    {"measurementId", kUInt, offsetof(MeasurementErrorRecord, measurementId)},
    {"measurementError", kDouble, offsetof(MeasurementErrorRecord, measurementError)},
};

struct DmsRecord {
    std::uint8_t positiveHemisphere;
    std::uint32_t degrees, minutes;
    double seconds;
};
const TemplateVariableDescriptor kDmsVariables[] = {
    {"positiveHemisphere", kBool, offsetof(DmsRecord, positiveHemisphere)},
    {"degrees", kUInt, offsetof(DmsRecord, degrees)},
    {"minutes", kUInt, offsetof(DmsRecord, minutes)},
    {"seconds", kDouble, offsetof(DmsRecord, seconds)},
};

// The folder (with its separator), the name and the extension (from the
// last dot of the file name) of a path. E_FAIL when a part does not fit.
HRESULT splitPath(const char16_t* path, MeasurementRecord& out)
{
    // For "scans/a.b.jpg" the parts are "scans/", "a.b" and ".jpg". A null path counts as empty
    // and gives three empty parts.
    const std::u16string_view text(path ? path : u"");
    const std::size_t cut = text.find_last_of(u"\\/");
    const std::u16string_view folder = cut == std::u16string_view::npos ? std::u16string_view()
                                                                        : text.substr(0, cut + 1);
    // The dot is searched for in the file name alone, so a dot in a folder name does not start an
    // extension.
    const std::u16string_view file = text.substr(folder.size());
    const std::size_t dot = file.rfind(u'.');
    const std::u16string_view name = dot == std::u16string_view::npos ? file : file.substr(0, dot);
    const std::u16string_view extension = dot == std::u16string_view::npos ? std::u16string_view() : file.substr(dot);
    // The limits leave room for the terminating zero. All parts are checked before the first copy,
    // so a failure leaves the record unchanged.
    if (folder.size() >= 1024 || name.size() >= 260 || extension.size() >= 260)
        return E_FAIL;
    const auto copy = [](std::u16string_view part, char16_t* buffer) {
        // An empty view may have a null data pointer, which memcpy must not be given even for 0
        // bytes.
        if (!part.empty())
            std::memcpy(buffer, part.data(), part.size() * sizeof(char16_t));
        buffer[part.size()] = 0;
    };
    copy(folder, out.imagePath);
    copy(name, out.imageName);
    copy(extension, out.imageExt);
    return S_OK;
}

// Passes itself to the context as a plain user pointer, so the object has to exist for as long as
// the template can call its functions.
class ControlPointFunctions final : public ComObject<ControlPointFunctions, PlainTemplateDataProvider> {
public:
    // The component may be null; the pipeline, store and transform may not. With `all` set, the
    // listed ids are kept but not used.
    HRESULT init(ISfmPipeline* pipeline, IComponent* component, IControlPointStore* store, IExportTransform* transform,
                 const std::uint32_t* ids, std::uint32_t count, bool all)
    {
        if (!pipeline || !store || !transform || (count && !ids))
            return E_INVALIDARG;
        pipeline_.retain(pipeline);
        component_.retain(component);
        store_.retain(store);
        transform_.retain(transform);
        all_ = all;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            ids_.assign(ids, ids + count);
            return S_OK;
        }));
        // A missing calculator does not fail the creation. Point errors then expand nothing, and
        // measurement errors come out as 0.
        if (FAILED(createControlPointErrorCalculator(calculator_.put(), store, component, pipeline)))
            calculator_.reset();
        // The component's frame: common = A p + t when it is georeferenced.
        a_ = Matrix3::identity();
        // Without the flag the matrix stays the identity and the offset 0, so the component's
        // coordinates are used as common ones unchanged.
        if (component && (component->getFlags() & kExportGeoreferencedFlag)) {
            if (const double* g = component->getGeoRotation())
                std::memcpy(a_.m, g, sizeof a_.m);
            if (const double* o = component->getOrigin())
                t_ = {o[0], o[1], o[2]};
        }
        return S_OK;
    }

    std::uint32_t GetFlags() override { return 2; }

    HRESULT registerFunctions(TemplateContext* context) override
    {
        if (!context)
            return E_INVALIDARG;
        // Stored because the callbacks receive only the user pointer, not the context.
        context_ = context;
        VM_RETURN_IF_FAILED(registerTemplateFunction(context, "ExportControlPoints", pointsCall, this));
        VM_RETURN_IF_FAILED(
            registerTemplateFunction(context, "ExportControlPointsMeasurements", measurementsCall, this));
        return registerTemplateFunction(context, "ToDMS", dmsCall, this);
    }

private:
    // The destructor is private, so the base template needs this access to destroy the object.
    friend class ComObject<ControlPointFunctions, PlainTemplateDataProvider>;
    ~ControlPointFunctions() override = default;

    // One millionth per listed point: 250000 points weigh 0.25.
    float expandWeight() override { return static_cast<float>(listed().size() * 0.000001); }

    // The callbacks are static functions, and `user` is the `this` given at registration. The same
    // holds for the four that follow.
    static HRESULT pointsCall(const void* a, std::uint64_t n, void* user, const TemplateFunctionEntry*)
    {
        return static_cast<ControlPointFunctions*>(user)->exportPoints(a, n);
    }
    static HRESULT measurementsCall(const void* a, std::uint64_t n, void* user, const TemplateFunctionEntry*)
    {
        return static_cast<ControlPointFunctions*>(user)->exportMeasurements(a, n);
    }
    static HRESULT dmsCall(const void* a, std::uint64_t n, void* user, const TemplateFunctionEntry*)
    {
        return static_cast<ControlPointFunctions*>(user)->dms(a, n);
    }
    static HRESULT pointErrorCall(const void* a, std::uint64_t n, void* user, const TemplateFunctionEntry*)
    {
        return static_cast<ControlPointFunctions*>(user)->pointError(a, n);
    }
    static HRESULT measurementErrorCall(const void* a, std::uint64_t n, void* user, const TemplateFunctionEntry*)
    {
        return static_cast<ControlPointFunctions*>(user)->measurementError(a, n);
    }

    // A whole number argument followed by its comma.
    HRESULT readIndexArgument(TemplateContext* c, std::uint32_t* out)
    {
        TemplateValue value;
        VM_RETURN_IF_FAILED(readTemplateArgument(c, &value));
        VM_RETURN_IF_FAILED(expectTemplateChar(c, u','));
        templateValueToDouble(&value);
        // Written as a negated comparison so that NaN is refused as well. The upper bound keeps
        // the cast in range, and a fraction is cut off: 3.7 becomes 3.
        if (!(value.number >= 0) || value.number > 4294967295.0)
            return E_INVALIDARG;
        *out = static_cast<std::uint32_t>(value.number);
        return S_OK;
    }

    // The store index of an identifier (the caller holds the lock); -1.
    std::int32_t indexById(std::uint32_t id)
    {
        // Identifiers in the store are signed, so a value above 0x7FFFFFFF would turn negative in
        // the cast and is answered as not found.
        return id > 0x7FFFFFFFu ? -1 : store_->findControlPointById(static_cast<std::int32_t>(id));
    }

    // The point's known position against its reconstructed one: their
    // distance in the common frame, the differences (reconstructed less
    // known) in the point's own system, and its largest reprojection error.
    // An unaligned point expands nothing.
    HRESULT pointError(const void* arguments, std::uint64_t length)
    {
        TemplateContext* c = context_;
        TemplateScopeGuard scope(c);
        VM_RETURN_IF_FAILED(scope.result());
        setTemplateSource(c, arguments, length);
        std::uint32_t id = 0;
        HRESULT hr = readIndexArgument(c, &id);
        PointErrorRecord record{};
        bool aligned = false;
        if (SUCCEEDED(hr)) {
            store_->lock();
            // Templates pass the identifier that exportPoints gave them as `index`, which is not
            // the position in the store.
            const std::int32_t index = indexById(id);
            ControlPoint* point = index >= 0 ? store_->controlPointAt(static_cast<std::uint32_t>(index)) : nullptr;
            if (!point) {
                hr = E_INVALIDARG;
            } else if (point->measurements && point->measurements->position[3] != 0.0 &&
                       std::isfinite(point->measurements->position[3])) {
                aligned = true;
                // Starting from zeros matters: the test below reads the fourth values even when no
                // calculator has written them.
                double first[4] = {}, second[4] = {};
                float maxError = 0.0f;
                hr = calculator_
                         ? calculator_->GetPointPositions(static_cast<std::uint32_t>(index), first, second, &maxError)
                         : E_INVALIDARG;
                // Only a point the calculator places has an error.
                if (hr == S_FALSE || first[3] == 0.0 || second[3] == 0.0) {
                    aligned = false;
                    hr = S_OK;
                } else if (SUCCEEDED(hr)) {
                    // Row 0 is the known position and row 1 the reconstructed one, both divided by
                    // their fourth value and moved into the common frame.
                    double placed[2][3];
                    for (int j = 0; j < 2; ++j) {
                        const double* h = j == 0 ? first : second;
                        const Vector3 local = {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
                        Vector3 common;
                        multiplyMatrix3Vector(a_, local, common);
                        placed[j][0] = common.x + t_.x;
                        placed[j][1] = common.y + t_.y;
                        placed[j][2] = common.z + t_.z;
                    }
                    // The distance has to be taken before the conversion below, which overwrites
                    // both rows with coordinates of the point's own system.
                    const double dx = placed[1][0] - placed[0][0], dy = placed[1][1] - placed[0][1],
                                 dz = placed[1][2] - placed[0][2];
                    record.cpError3D = std::sqrt(dx * dx + dy * dy + dz * dz);
                    Holder<ICoordinateSystem> system;
                    hr = store_->getControlPointCoordinateSystem(static_cast<std::uint32_t>(index), system.put());
                    // A point without a system keeps its differences in the common frame.
                    if (SUCCEEDED(hr) && system) {
                        hr = coordsys::commonToStoredPosition(system.get(), placed[0]);
                        if (SUCCEEDED(hr))
                            hr = coordsys::commonToStoredPosition(system.get(), placed[1]);
                    }
                    record.cpErrorX = placed[1][0] - placed[0][0];
                    record.cpErrorY = placed[1][1] - placed[0][1];
                    record.cpErrorZ = placed[1][2] - placed[0][2];
                    record.maxPlacementError = maxError;
                    // The identifier from the template, not the store index.
                    record.cpIndex = id;
                }
            }
            // The record now holds copies of all it needs, so the text can be expanded without the
            // lock.
            store_->unlock();
        }
        if (SUCCEEDED(hr) && aligned)
            hr = registerTemplateVariables(c, kPointErrorVariables,
                                           sizeof kPointErrorVariables / sizeof kPointErrorVariables[0], &record);
        if (SUCCEEDED(hr) && aligned)
            hr = expandTemplateRange(c);
        // The registered variables refer to the local record, so the scope is closed before the
        // record goes away.
        scope.pop();
        return hr;
    }

    // The reprojection error of one measurement of a point; a negative or
    // undefined error expands nothing.
    HRESULT measurementError(const void* arguments, std::uint64_t length)
    {
        TemplateContext* c = context_;
        TemplateScopeGuard scope(c);
        VM_RETURN_IF_FAILED(scope.result());
        setTemplateSource(c, arguments, length);
        std::uint32_t id = 0, entry = 0;
        HRESULT hr = readIndexArgument(c, &id);
        if (SUCCEEDED(hr))
            hr = readIndexArgument(c, &entry);
        MeasurementErrorRecord record{};
        if (SUCCEEDED(hr)) {
            store_->lock();
            const std::int32_t index = indexById(id);
            ControlPoint* point = index >= 0 ? store_->controlPointAt(static_cast<std::uint32_t>(index)) : nullptr;
            // Without a calculator the error is 0.
            const float error = !point
                                    ? -1.0f
                                    : (calculator_
                                           ? calculator_->GetMeasurementError(static_cast<std::uint32_t>(index), entry)
                                           : 0.0f);
            store_->unlock();
            if (!point)
                hr = E_INVALIDARG;
            record.measurementId = entry;
            record.measurementError = error;
            // S_FALSE serves inside this method as the sign for no error to show. It counts as
            // success, which is why the steps below compare with S_OK instead of using SUCCEEDED.
            if (SUCCEEDED(hr) && (error < 0.0f || !std::isfinite(error)))
                hr = S_FALSE;
        }
        if (hr == S_OK)
            hr = registerTemplateVariables(c, kMeasurementErrorVariables,
                                           sizeof kMeasurementErrorVariables / sizeof kMeasurementErrorVariables[0],
                                           &record);
        if (hr == S_OK)
            hr = expandTemplateRange(c);
        scope.pop();
        // Turned back into S_OK so that a measurement without an error does not look special to
        // the caller.
        return hr == S_FALSE ? S_OK : hr;
    }

    // Returns positions in the store, not identifiers: the callers pass them to controlPointAt.
    // With `all_` set and 3 points the list is 0, 1, 2.
    std::vector<std::uint32_t> listed()
    {
        if (!all_)
            return ids_;
        std::vector<std::uint32_t> every(store_->getControlPointCount());
        for (std::uint32_t i = 0; i < every.size(); ++i)
            every[i] = i;
        return every;
    }

    // A missing or empty name is replaced by one made from the identifier, such as "point 7".
    HRESULT pointName(const ControlPoint& point, StringHolder& out)
    {
        if (point.name && stringText(point.name) && *stringText(point.name))
            return setString(out, stringText(point.name));
        return formatString(out, u"point %d", point.id);
    }

    // The caller holds the store's lock and passes a freshly cleared record, because the `actual`
    // fields and isAligned are written only for a point with a placement.
    HRESULT fillPoint(std::uint32_t index, PointRecord& r)
    {
        ControlPoint* point = store_->controlPointAt(index);
        if (!point)
            return E_INVALIDARG;
        Holder<ICoordinateSystem> system;
        VM_RETURN_IF_FAILED(store_->getControlPointCoordinateSystem(index, system.put()));
        // A point without a coordinate system fails here and so ends the listing, while pointError
        // accepts one.
        if (!system)
            return E_FAIL;
        bool geographic = false;
        VM_RETURN_IF_FAILED(system->isGeographic(&geographic));
        // A system without a readable name gets an empty string, so the variable always has a
        // string object behind it.
        if (FAILED(system->getName(r.inputCoSysName.put())) || !r.inputCoSysName)
            VM_RETURN_IF_FAILED(setString(r.inputCoSysName, u""));
        r.inputCoSysIsLatLon = geographic ? 1 : 0;
        r.inx = point->position[0];
        r.iny = point->position[1];
        r.inz = r.inalt = point->position[2];
        // Geographic positions are stored as longitude, latitude and height with angles in
        // radians, so latitude comes from y: 0.5 becomes about 28.65 degrees.
        r.inlat = r.iny * kRadiansToDegrees;
        r.inlon = r.inx * kRadiansToDegrees;
        const PointMeasurementList* list = point->measurements;
        // The fourth value is checked before it is used as divisor. A point that fails the test is
        // still listed, with isAligned at 0.
        if (list && list->position[3] != 0.0 && std::isfinite(list->position[3])) {
            const Vector3 local = {list->position[0] / list->position[3], list->position[1] / list->position[3],
                                   list->position[2] / list->position[3]};
            Vector3 common;
            multiplyMatrix3Vector(a_, local, common);
            double actual[3] = {common.x + t_.x, common.y + t_.y, common.z + t_.z};
            // Converts in place, from the common frame to the point's own system.
            VM_RETURN_IF_FAILED(coordsys::commonToStoredPosition(system.get(), actual));
            r.actualx = actual[0];
            r.actualy = actual[1];
            r.actualz = r.actualAlt = actual[2];
            r.actualLat = actual[1] * kRadiansToDegrees;
            r.actualLon = actual[0] * kRadiansToDegrees;
            r.isAligned = 1;
        }
        // One array is carried through two conversions, first to the common frame and then by the
        // export transform. Each step overwrites it, so the euclid values must be taken in
        // between.
        double p[3] = {point->position[0], point->position[1], point->position[2]};
        VM_RETURN_IF_FAILED(coordsys::storedPositionToCommon(system.get(), p));
        r.euclidx = p[0];
        r.euclidy = p[1];
        r.euclidz = p[2];
        VM_RETURN_IF_FAILED(transform_->ConvertPoint(p));
        r.x = p[0];
        r.y = p[1];
        r.z = r.alt = p[2];
        r.lat = p[1] * kRadiansToDegrees;
        r.lon = p[0] * kRadiansToDegrees;
        // A test point sets both flags, since anything but a tie point counts as ground control.
        r.isGroundControl = point->type != kControlPointTie ? 1 : 0;
        r.isGroundTest = point->type == kControlPointTest ? 1 : 0;
        r.calibrationType = static_cast<std::uint32_t>(point->type);
        // This is the identifier, which ControlPointError expects back as its argument.
        r.index = static_cast<std::uint32_t>(point->id);
        r.measurementsCount = list ? list->count : 0;
        r.weight = point->weights[0];
        return pointName(*point, r.name);
    }

    // Expands the same text once for each listed point. The first failure stops the loop and
    // becomes the result, but the scope and the record are still cleaned up.
    HRESULT exportPoints(const void* arguments, std::uint64_t length)
    {
        TemplateContext* c = context_;
        std::vector<std::uint32_t> indices;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            indices = listed();
            return S_OK;
        }));
        TemplateScopeGuard scope(c);
        VM_RETURN_IF_FAILED(scope.result());
        auto* record = new (std::nothrow) PointRecord{};
        // Registered after the scope was opened, together with the point's variables.
        HRESULT result = registerTemplateFunction(c, "ControlPointError", pointErrorCall, this);
        if (SUCCEEDED(result))
            result = record ? registerTemplateVariables(c, kPointVariables,
                                                        sizeof kPointVariables / sizeof kPointVariables[0], record)
                            : E_OUTOFMEMORY;
        // One record serves all points, as the variables were registered with its address. It is
        // cleared on each turn so that an unaligned point does not show the reconstructed position
        // of the one before.
        for (std::size_t k = 0; SUCCEEDED(result) && k < indices.size(); ++k) {
            *record = PointRecord{};
            store_->lock();
            result = fillPoint(indices[k], *record);
            // Released before the expansion, because the text may call ControlPointError, which
            // takes the lock itself.
            store_->unlock();
            if (FAILED(result))
                break;
            // Expanding consumes the source, so it is set to the start of the text again for each
            // point.
            setTemplateSource(c, arguments, length);
            result = expandTemplateRange(c);
        }
        // The variables refer to the record, so the scope has to be closed before the record is
        // deleted.
        scope.pop();
        delete record;
        return result;
    }

    // Works like exportPoints with an inner loop, so the text is expanded once per measurement.
    // Points without measurements produce no output.
    HRESULT exportMeasurements(const void* arguments, std::uint64_t length)
    {
        TemplateContext* c = context_;
        std::vector<std::uint32_t> indices;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            indices = listed();
            return S_OK;
        }));
        TemplateScopeGuard scope(c);
        VM_RETURN_IF_FAILED(scope.result());
        // A failed allocation gives null instead of an exception; it is turned into E_OUTOFMEMORY
        // below, which also keeps the loop from running.
        auto* record = new (std::nothrow) MeasurementRecord{};
        HRESULT result = registerTemplateFunction(c, "ImageMeasurementError", measurementErrorCall, this);
        if (SUCCEEDED(result))
            result = record ? registerTemplateVariables(c, kMeasurementVariables,
                                                        sizeof kMeasurementVariables / sizeof kMeasurementVariables[0],
                                                        record)
                            : E_OUTOFMEMORY;
        for (std::size_t k = 0; SUCCEEDED(result) && k < indices.size(); ++k) {
            std::vector<PointMeasurementEntry> entries;
            std::uint32_t id = 0;
            store_->lock();
            const ControlPoint* point = store_->controlPointAt(indices[k]);
            if (!point) {
                result = E_INVALIDARG;
            } else {
                id = static_cast<std::uint32_t>(point->id);
                result = pointName(*point, record->pointName);
                if (SUCCEEDED(result) && point->measurements) {
                    // The entries are copied under the lock, so the inner loop can expand text
                    // unlocked without relying on the store's list.
                    result = answerOutOfMemory([&] {
                        entries.assign(point->measurements->entries(),
                                       point->measurements->entries() + point->measurements->count);
                        return result;
                    });
                }
            }
            store_->unlock();
            for (std::size_t m = 0; SUCCEEDED(result) && m < entries.size(); ++m) {
                Holder<ISfmInput> input;
                result = pipeline_->getInput(entries[m].inputId, input.put());
                // An image that cannot be found ends the whole listing with an error; it is not
                // skipped.
                if (FAILED(result) || !input) {
                    result = FAILED(result) ? result : E_FAIL;
                    break;
                }
                result = splitPath(input->getPath(), *record);
                std::uint32_t w = 0, h = 0;
                // The size is needed to turn the stored offsets into pixels.
                if (SUCCEEDED(result))
                    result = input->getSize(&w, &h);
                if (FAILED(result))
                    break;
                float x = 0, y = 0;
                measurementPixel(entries[m].x, entries[m].y, w, h, &x, &y);
                // The position in the point's list, which with pointIndex forms the arguments that
                // ImageMeasurementError expects.
                record->measurementIndex = static_cast<std::uint32_t>(m);
                record->pointIndex = id;
                record->imageIndex = entries[m].inputId;
                record->x = x;
                record->y = y;
                setTemplateSource(c, arguments, length);
                result = expandTemplateRange(c);
            }
        }
        scope.pop();
        delete record;
        return result;
    }

    // Reads one number and its comma, then expands the rest with the parts of the angle. The store
    // is not touched, so no lock is taken.
    HRESULT dms(const void* arguments, std::uint64_t length)
    {
        TemplateContext* c = context_;
        TemplateScopeGuard scope(c);
        VM_RETURN_IF_FAILED(scope.result());
        setTemplateSource(c, arguments, length);
        TemplateValue value;
        HRESULT hr = readTemplateArgument(c, &value);
        if (SUCCEEDED(hr))
            hr = expectTemplateChar(c, u',');
        DmsRecord record{};
        if (SUCCEEDED(hr)) {
            templateValueToDouble(&value);
            const DmsParts parts = toDms(value.number);
            record.positiveHemisphere = parts.positive ? 1 : 0;
            record.degrees = parts.degrees;
            record.minutes = parts.minutes;
            record.seconds = parts.seconds;
            hr = registerTemplateVariables(c, kDmsVariables, sizeof kDmsVariables / sizeof kDmsVariables[0], &record);
        }
        if (SUCCEEDED(hr))
            hr = expandTemplateRange(c);
        scope.pop();
        return hr;
    }

    Holder<ISfmPipeline> pipeline_;
    Holder<IComponent> component_;
    Holder<IControlPointStore> store_;
    Holder<IExportTransform> transform_;
    // Positions in the store, in the order given; ignored when `all_` is set.
    std::vector<std::uint32_t> ids_;
    bool all_ = false;
    Holder<IControlPointErrorCalculator> calculator_; // null when it cannot be made
    // Together with `t_` this maps component coordinates to the common frame as a_ * p + t_. Both
    // are set in init and not changed afterwards.
    Matrix3 a_ = Matrix3::identity();
    Vector3 t_ = {0, 0, 0};
    // A plain pointer without a reference, null until registerFunctions has run.
    TemplateContext* context_ = nullptr;
};

} // namespace

// The arguments after `out` are those of init, in the same order, and init does the checking.
HRESULT createControlPointTemplateFunctions(ITemplateDataProvider** out, ISfmPipeline* pipeline, IComponent* component,
                                            IControlPointStore* store, IExportTransform* transform,
                                            const std::uint32_t* ids, std::uint32_t count, bool all)
{
    return createObject<ITemplateDataProvider, ControlPointFunctions>(out, pipeline, component, store, transform, ids,
                                                                      count, all);
}

} // namespace vm
