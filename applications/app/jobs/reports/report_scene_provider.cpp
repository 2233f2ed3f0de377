/*
 * Lets a report template loop over the images, cameras, components, models, control points and
 * measurements of a scene. Registration ties each function name to a member function through a
 * small Call entry; dispatch opens a scope, sets the call's arguments as the template source and
 * runs the member. The member binds variables to a local record, then refills that record and
 * expands the body for each item. Texts in a record are borrowed pointers, so their holders must
 * live until the body has been expanded. Models and measurements first parse a leading argument
 * and start the body behind its comma.
 */
#include "applications/app/jobs/reports/report_scene_provider.h"

#include "applications/coordsys/coordinate_system.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/text/degree_text.h"
#include "applications/core/text/guid_text.h"
#include "applications/document/model/model_document.h"
#include "applications/imaging/input/image_input.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>

namespace vm {

namespace {

constexpr auto kDouble = static_cast<std::uint32_t>(TemplateValueType::Double);
constexpr auto kUInt32 = static_cast<std::uint32_t>(TemplateValueType::UInt32);
constexpr auto kInt32 = static_cast<std::uint32_t>(TemplateValueType::Int32);
constexpr auto kFloat = static_cast<std::uint32_t>(TemplateValueType::Float);
constexpr auto kBool = static_cast<std::uint32_t>(TemplateValueType::Bool);
constexpr auto kNarrow = static_cast<std::uint32_t>(TemplateValueType::NarrowText);
constexpr auto kString = static_cast<std::uint32_t>(TemplateValueType::StringObject);
// 180 divided by pi.
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr GUID kLaserScanKind = makeGuid("41320D78-E976-46E2-8215-731F5F2F0DCE");

HRESULT setText(StringHolder& holder, const char16_t* text, std::size_t n) { return setStringN(holder, text, n); }

// Descriptors bind variables to these fields by offset and type code, so a field's type must stay
// in step with its entry in the table of images(). The IString pointers own nothing; the TextSlots
// beside the record keep the texts alive.
struct ImageRecord {
    std::uint32_t index;
    IString* path;
    IString* name;
    IString* ext;
    std::uint32_t width, height;
    std::uint8_t georeferenced, latLong, pointCloud;
    std::int32_t calibrationType;
    double lat, lon, alt, x, y, z;
    IString* latGps;
    IString* lonGps;
    IString* altGps;
    double f, px, py, aspect, k1, k2, k3, k4, t1, t2;
};

// The GUID text lies in the record itself, while the name is borrowed from a holder in the loop
// that fills it.
struct ComponentRecord {
    char guid[40];
    IString* name;
    std::uint32_t cameras;
};

struct ModelRecord {
    char guid[40];
    IString* name;
    std::uint32_t triangles;
    std::uint32_t vertices;
};

struct PointRecord {
    std::uint32_t id;
    char guid[40];
    std::uint32_t measurements;
    IString* name;
};

// The position is in pixels, already converted from the stored form, and the index counts within
// one point's list.
struct MeasurementRecord {
    std::uint32_t index;
    std::uint32_t image;
    std::uint32_t feature;
    float x, y;
};

// The text slots of a record, released item by item.
struct TextSlots {
    std::vector<StringHolder> slots;
    explicit TextSlots(std::size_t n) : slots(n) {}
    // Takes over the text and returns the pointer to put into the record. That pointer is good
    // until the same slot is set or reset again.
    IString* set(std::size_t k, StringHolder&& text)
    {
        slots[k] = std::move(text);
        return slots[k].get();
    }
};

// The image's folder, name and extension texts, from its path.
HRESULT setImagePathTexts(ImageRecord& r, TextSlots& texts, const std::u16string& path)
{
    const std::size_t slash = path.find_last_of(u"\\/");
    const std::size_t nameStart = slash == std::u16string::npos ? 0 : slash + 1;
    std::size_t dot = path.rfind(u'.');
    // A dot that belongs to a folder is not an extension: "day.1/img" has its last dot before the
    // name, so the extension is empty and the name is "img".
    if (dot == std::u16string::npos || dot < nameStart)
        dot = path.size();
    StringHolder text;
    VM_RETURN_IF_FAILED(setText(text, path.c_str(), nameStart));
    r.path = texts.set(0, std::move(text));
    VM_RETURN_IF_FAILED(setText(text, path.c_str() + nameStart, dot - nameStart));
    r.name = texts.set(1, std::move(text));
    VM_RETURN_IF_FAILED(setText(text, path.c_str() + dot, path.size() - dot));
    r.ext = texts.set(2, std::move(text));
    return S_OK;
}

// A georeferenced pose prior's position: latitude, longitude and altitude,
// with their texts, in a geographic system, X, Y and Z in another.
HRESULT setImagePosePrior(ISfmInput* input, ImageRecord& r, TextSlots& texts)
{
    double pose[12] = {};
    std::uint32_t flags = 0;
    Holder<ICoordinateSystem> system;
    if (FAILED(input->getPosePrior(pose, &flags, system.put())) || !(flags & 1u))
        return S_OK;
    r.georeferenced = 1;
    bool geographic = false;
    // A missing system, or one that cannot say whether it is geographic, is handled like a
    // projected one: the raw values go out as X, Y and Z.
    if (system && SUCCEEDED(system->isGeographic(&geographic)) && geographic) {
        r.latLong = 1;
        // The geographic position is stored in radians with the longitude first, so index 10 is
        // the latitude. A value of 0.5 becomes about 28.648 degrees.
        r.lat = pose[10] * kDegreesPerRadian;
        r.lon = pose[9] * kDegreesPerRadian;
        r.alt = pose[11];
        StringHolder text;
        char16_t buffer[64];
        // The formatter gets the stored radians, not the degrees just put into the record.
        formatLatitudeDms(pose[10], 64, buffer);
        VM_RETURN_IF_FAILED(setString(text, buffer));
        r.latGps = texts.set(3, std::move(text));
        formatLongitudeDms(pose[9], 64, buffer);
        VM_RETURN_IF_FAILED(setString(text, buffer));
        r.lonGps = texts.set(4, std::move(text));
        char narrow[64];
        // Six decimals, so 123.5 reads "123.500000"; a text longer than 63 characters is cut.
        std::snprintf(narrow, sizeof narrow, "%f", pose[11]);
        VM_RETURN_IF_FAILED(setStringFromAnsi(text, narrow));
        r.altGps = texts.set(5, std::move(text));
    } else {
        r.x = pose[9];
        r.y = pose[10];
        r.z = pose[11];
    }
    return S_OK;
}

// Holds references to the component and the store for its whole life, but only a plain pointer to
// the context, which must therefore be alive when a function is called.
class SceneDataProvider final : public ComObject<SceneDataProvider, PlainTemplateDataProvider> {
public:
    HRESULT init(ReportComponentSource source, IComponent* component, IControlPointStore* store,
                 std::vector<std::uint32_t> points)
    {
        // These three are checked once here, and the loops use them without testing again. The
        // source's count and entry functions may be missing; the loops over entries test for that.
        if (!source.frontEnd || !component || !store)
            return E_INVALIDARG;
        source_ = std::move(source);
        component_.retain(component);
        store_.retain(store);
        points_ = std::move(points);
        return component->getId(&componentId_);
    }
    HRESULT registerFunctions(TemplateContext* context) override
    {
        if (!context)
            return E_INVALIDARG;
        context_ = context;
        // One row per template function. The calls_ array has a slot for each row, so a new row
        // needs a larger array too.
        static constexpr struct {
            const char* name;
            HRESULT (SceneDataProvider::*call)(const void*, std::uint64_t);
        } kFunctions[] = {
            {"IterateImages", &SceneDataProvider::images},
            {"IterateCameras", &SceneDataProvider::cameras},
            {"IterateComponents", &SceneDataProvider::components},
            {"IterateModels", &SceneDataProvider::models},
            {"IterateControlPoints", &SceneDataProvider::controlPoints},
            {"IterateMeasurements", &SceneDataProvider::measurements},
        };
        for (std::size_t k = 0; k < std::size(kFunctions); ++k) {
            // The address of the slot becomes the function's user data, so the provider must
            // outlive the context's use of the functions. A pointer to a member function does not
            // fit a void pointer, hence the slot.
            calls_[k] = {this, kFunctions[k].call};
            VM_RETURN_IF_FAILED(registerTemplateFunction(context, kFunctions[k].name, dispatch, &calls_[k]));
        }
        return S_OK;
    }

private:
    // A fixed weight, whatever the size of the scene.
    float expandWeight() override { return 0.5f; }

    struct Call {
        SceneDataProvider* self;
        HRESULT (SceneDataProvider::*member)(const void*, std::uint64_t);
    };
    // Shared entry of all six functions. Each call gets a scope of its own, so the variables a
    // member registers do not mix with those of an enclosing loop.
    static HRESULT dispatch(const void* a, std::uint64_t n, void* data, const TemplateFunctionEntry*)
    {
        auto* call = static_cast<Call*>(data);
        SceneDataProvider* self = call->self;
        TemplateScopeGuard scope(self->context_);
        VM_RETURN_IF_FAILED(scope.result());
        // The members build strings and other containers, so running out of memory anywhere in
        // them, or in a body they expand, is turned into a failure code here.
        return answerOutOfMemory([&] {
            // Must come before the member runs, since models and measurements parse their first
            // argument from this source.
            setTemplateSource(self->context_, a, n);
            return (self->*call->member)(a, n);
        });
    }

    // Expands the call's text once from the given position. Expanding moves the position on, so
    // source and position are set again for each item. The start is 0 where the whole argument is
    // the body, and the place behind the comma where an argument comes first.
    HRESULT body(const void* arguments, std::uint64_t length, std::uint64_t start)
    {
        setTemplateSource(context_, arguments, length);
        context_->position = start;
        return expandTemplateRange(context_);
    }

    // Goes over the front end's inputs, not only those aligned in the component. A failure at one
    // image ends the call, and what was expanded before it is not taken back.
    HRESULT images(const void* arguments, std::uint64_t length)
    {
        TemplateContext* c = context_;
        ImageRecord r{};
        const TemplateVariableDescriptor table[] = {
            {"inputIndex", kUInt32, offsetof(ImageRecord, index)},
            {"inputImagePath", kString, offsetof(ImageRecord, path)},
            {"inputImageName", kString, offsetof(ImageRecord, name)},
            {"inputImageExt", kString, offsetof(ImageRecord, ext)},
            {"inputWidth", kUInt32, offsetof(ImageRecord, width)},
            {"inputHeight", kUInt32, offsetof(ImageRecord, height)},
            {"inputIsGeoreferenced", kBool, offsetof(ImageRecord, georeferenced)},
            {"inputIsLatLong", kBool, offsetof(ImageRecord, latLong)},
            {"inputIsPointCloud", kBool, offsetof(ImageRecord, pointCloud)},
            {"inputCalibrationPriorType", kInt32, offsetof(ImageRecord, calibrationType)},
            {"inputLat", kDouble, offsetof(ImageRecord, lat)},
            {"inputLon", kDouble, offsetof(ImageRecord, lon)},
            {"inputAlt", kDouble, offsetof(ImageRecord, alt)},
            {"inputX", kDouble, offsetof(ImageRecord, x)},
            {"inputY", kDouble, offsetof(ImageRecord, y)},
            {"inputZ", kDouble, offsetof(ImageRecord, z)},
            {"inputLatGPS", kString, offsetof(ImageRecord, latGps)},
            {"inputLonGPS", kString, offsetof(ImageRecord, lonGps)},
            {"inputAltGPS", kString, offsetof(ImageRecord, altGps)},
            {"inputF", kDouble, offsetof(ImageRecord, f)},
            {"inputPX", kDouble, offsetof(ImageRecord, px)},
            {"inputPY", kDouble, offsetof(ImageRecord, py)},
            {"inputAspect", kDouble, offsetof(ImageRecord, aspect)},
            {"inputK1", kDouble, offsetof(ImageRecord, k1)},
            {"inputK2", kDouble, offsetof(ImageRecord, k2)},
            {"inputK3", kDouble, offsetof(ImageRecord, k3)},
            {"inputK4", kDouble, offsetof(ImageRecord, k4)},
            {"inputT1", kDouble, offsetof(ImageRecord, t1)},
            {"inputT2", kDouble, offsetof(ImageRecord, t2)},
        };
        // Registered once, before the loop: the variables refer to the address of the record,
        // which is refilled in place.
        VM_RETURN_IF_FAILED(registerTemplateVariables(c, table, std::size(table), &r));
        ISfmPipeline* front = source_.frontEnd.get();
        // Slots 0 to 2 hold the folder, name and extension, slots 3 to 5 the latitude, longitude
        // and altitude texts.
        TextSlots texts(6);
        for (std::uint32_t i = 0; i < front->getInputCount(); ++i) {
            // Clears what the image before left, or an image without a pose prior would show its
            // neighbour's position. The record goes first, so that it holds no pointer to a text
            // the slots release.
            r = ImageRecord{};
            for (std::size_t k = 0; k < 6; ++k)
                texts.slots[k].reset();
            Holder<ISfmInput> input;
            VM_RETURN_IF_FAILED(front->getInput(i, input.put()));
            if (!input)
                return E_FAIL;
            r.index = i;
            // The GPS variables refer to string objects, so they start as empty strings rather
            // than null and a body can print them for images without a geographic position.
            for (std::size_t k = 3; k < 6; ++k) {
                StringHolder empty;
                VM_RETURN_IF_FAILED(setString(empty, u""));
                IString* slot = texts.set(k, std::move(empty));
                (k == 3 ? r.latGps : k == 4 ? r.lonGps : r.altGps) = slot;
            }
            GUID kind{};
            // An input whose class cannot be read counts as an image.
            r.pointCloud = SUCCEEDED(input->getClassId(&kind)) && kind == kLaserScanKind;
            VM_RETURN_IF_FAILED(input->getSize(&r.width, &r.height));
            // A null path becomes an empty one, which gives three empty texts.
            const std::u16string path = input->getPath() ? input->getPath() : u"";
            VM_RETURN_IF_FAILED(setImagePathTexts(r, texts, path));
            VM_RETURN_IF_FAILED(setImagePosePrior(input.get(), r, texts));
            double prior[11] = {};
            std::uint32_t priorKind = 0;
            std::int32_t model = 0;
            // A missing calibration prior is no failure: type and values stay 0. The size read
            // above is required.
            if (SUCCEEDED(input->getCalibrationPrior(prior, &priorKind, &model))) {
                r.calibrationType = static_cast<std::int32_t>(priorKind);
                // The focal length and principal point are scaled by 35, so a stored 0.8 is
                // reported as 28. The aspect and the distortion values go out as stored.
                r.f = prior[0] * 35;
                r.px = prior[1] * 35;
                r.py = prior[2] * 35;
                r.aspect = prior[3];
                // The indices jump from 3 to 5, since element 4 has no variable in the table.
                r.k1 = prior[5];
                r.k2 = prior[6];
                r.k3 = prior[7];
                r.k4 = prior[8];
                r.t1 = prior[9];
                r.t2 = prior[10];
            }
            VM_RETURN_IF_FAILED(body(arguments, length, 0));
        }
        return S_OK;
    }

    // Covers the provider's own component only. The first variable is the camera's place in that
    // component, the second the input index its record holds, so the two differ as soon as an
    // input is left out of the component.
    HRESULT cameras(const void* arguments, std::uint64_t length)
    {
        struct Record {
            std::uint32_t index;
            std::uint32_t image;
        } r{};
        const TemplateVariableDescriptor table[] = {
            {"cameraIndex", kUInt32, offsetof(Record, index)},
            {"cameraImageIndex", kUInt32, offsetof(Record, image)},
        };
        VM_RETURN_IF_FAILED(registerTemplateVariables(context_, table, std::size(table), &r));
        for (std::uint32_t i = 0; i < component_->getCameraCount(); ++i) {
            CameraRecord camera{};
            VM_RETURN_IF_FAILED(component_->getCamera(i, &camera));
            r = Record{i, camera.inputIndex};
            VM_RETURN_IF_FAILED(body(arguments, length, 0));
        }
        return S_OK;
    }

    // Goes over all entries of the source, not just the component given to init. Without a count
    // function there are none, and the call succeeds with nothing expanded.
    HRESULT components(const void* arguments, std::uint64_t length)
    {
        ComponentRecord r{};
        const TemplateVariableDescriptor table[] = {
            {"componentGUID", kNarrow, offsetof(ComponentRecord, guid)},
            {"componentName", kString, offsetof(ComponentRecord, name)},
            {"componentCamerasCount", kUInt32, offsetof(ComponentRecord, cameras)},
        };
        VM_RETURN_IF_FAILED(registerTemplateVariables(context_, table, std::size(table), &r));
        const std::int32_t count = source_.count ? source_.count() : 0;
        for (std::int32_t i = 0; i < count && source_.entry; ++i) {
            Holder<IComponentEntry> entry;
            Holder<IComponent> component;
            // An entry that cannot be read is left out and does not fail the call.
            if (FAILED(source_.entry(i, entry.put())) || !entry || FAILED(entry->getComponent(component.put())) ||
                !component)
                continue;
            r = ComponentRecord{};
            GUID id{};
            // From here on the component counts as readable, so a failing id or name ends the call
            // instead of skipping the entry.
            VM_RETURN_IF_FAILED(component->getId(&id));
            formatReportGuid(id, r.guid);
            // Declared inside the loop but before the expansion, because the record only borrows
            // the name.
            StringHolder name;
            VM_RETURN_IF_FAILED(entry->getName(name.put()));
            r.name = name.get();
            r.cameras = component->getCameraCount();
            VM_RETURN_IF_FAILED(body(arguments, length, 0));
        }
        return S_OK;
    }

    // Takes a component's GUID in quotes and braces, a comma and the body. The GUID text has the
    // form componentGUID is compared by, so a call nested in a component loop can name that loop's
    // component.
    HRESULT models(const void* arguments, std::uint64_t length)
    {
        TemplateContext* c = context_;
        PagedStore<char> scratch{1024};
        VM_RETURN_IF_FAILED(skipTemplateBlanks(c));
        TemplateValue text;
        VM_RETURN_IF_FAILED(parseTemplateString(c, &text, scratch, false));
        // Only a plain quoted text is accepted as the id; another type of value answers
        // E_UNEXPECTED.
        if (text.type != TemplateValueType::NarrowText || !text.ref)
            return E_UNEXPECTED;
        GUID id{};
        VM_RETURN_IF_FAILED(parseGuidBraced(static_cast<const char*>(text.ref), &id));
        VM_RETURN_IF_FAILED(expectTemplateChar(c, u','));
        // The body begins right behind the comma. The position is kept because each expansion
        // moves it, and each model must start here again.
        const std::uint64_t start = c->position;
        Holder<IComponentEntry> found;
        const std::int32_t count = source_.count ? source_.count() : 0;
        // Stops at the first entry whose component has the id. Entries that cannot be read are
        // passed over, so an unreadable one ends as not found.
        for (std::int32_t i = 0; i < count && source_.entry && !found; ++i) {
            Holder<IComponentEntry> entry;
            Holder<IComponent> component;
            GUID own{};
            if (SUCCEEDED(source_.entry(i, entry.put())) && entry && SUCCEEDED(entry->getComponent(component.put())) &&
                component && SUCCEEDED(component->getId(&own)) && own == id)
                found = std::move(entry);
        }
        // An unknown component is a failure, while a known one without models succeeds and expands
        // nothing.
        if (!found)
            return E_FAIL;
        ModelRecord r{};
        const TemplateVariableDescriptor table[] = {
            {"modelGUID", kNarrow, offsetof(ModelRecord, guid)},
            {"modelName", kString, offsetof(ModelRecord, name)},
            {"modelTrianglesCount", kUInt32, offsetof(ModelRecord, triangles)},
            {"modelVerticesCount", kUInt32, offsetof(ModelRecord, vertices)},
        };
        VM_RETURN_IF_FAILED(registerTemplateVariables(c, table, std::size(table), &r));
        for (std::uint32_t m = 0; m < found->getModelCount(); ++m) {
            Holder<IComponentItem> item;
            VM_RETURN_IF_FAILED(found->getModel(m, item.put()));
            if (!item)
                return E_FAIL;
            r = ModelRecord{};
            GUID modelId{};
            VM_RETURN_IF_FAILED(item->getItemId(&modelId));
            formatReportGuid(modelId, r.guid);
            StringHolder name;
            VM_RETURN_IF_FAILED(item->getItemName(name.put()));
            r.name = name.get();
            Holder<IModelDocument> document;
            // The item need not offer the model interface, and a model may have no reconstruction
            // header. Both cases still expand the body, with counts of 0.
            if (SUCCEEDED(item->QueryInterface(IModelDocument::IID_, reinterpret_cast<void**>(document.put()))) &&
                document) {
                if (const ReconstructionHeader* header = document->getReconstructionHeader()) {
                    r.triangles = static_cast<std::uint32_t>(header->totalTriangles);
                    r.vertices = static_cast<std::uint32_t>(header->totalVertices);
                }
            }
            VM_RETURN_IF_FAILED(body(arguments, length, start));
        }
        return S_OK;
    }

    // Expands in the order of the list given to init, and a point listed twice appears twice. A
    // point that cannot be read ends the call here.
    HRESULT controlPoints(const void* arguments, std::uint64_t length)
    {
        PointRecord r{};
        const TemplateVariableDescriptor table[] = {
            {"controlPointId", kUInt32, offsetof(PointRecord, id)},
            {"controlPointGUID", kNarrow, offsetof(PointRecord, guid)},
            {"controlPointMeasurementsCount", kUInt32, offsetof(PointRecord, measurements)},
            {"controlPointName", kString, offsetof(PointRecord, name)},
        };
        VM_RETURN_IF_FAILED(registerTemplateVariables(context_, table, std::size(table), &r));
        for (std::uint32_t index : points_) {
            ControlPoint* point = nullptr;
            VM_RETURN_IF_FAILED(store_->getControlPoint(index, &point));
            if (!point)
                return E_FAIL;
            r = PointRecord{};
            // The id comes from the point and can differ from its index in the store. It is the
            // value IterateMeasurements looks for.
            r.id = static_cast<std::uint32_t>(point->id);
            formatReportGuid(point->guid, r.guid);
            // A point without a measurement list has a count of 0.
            r.measurements = point->measurements ? point->measurements->count : 0;
            StringHolder name;
            const char16_t* given = store_->getControlPointName(index);
            if (given && *given) {
                VM_RETURN_IF_FAILED(setString(name, given));
            } else {
                char buffer[32];
                // The made-up name uses the store index, not the id: an unnamed point at index 7
                // is called "Point7".
                std::snprintf(buffer, sizeof buffer, "Point%d", static_cast<int>(index));
                VM_RETURN_IF_FAILED(setStringFromAnsi(name, buffer));
            }
            r.name = name.get();
            VM_RETURN_IF_FAILED(body(arguments, length, 0));
        }
        return S_OK;
    }

    // Takes a point id, a comma and the body, and expands the body once per measurement of that
    // point. An id that is not in the list succeeds with nothing expanded.
    HRESULT measurements(const void* arguments, std::uint64_t length)
    {
        TemplateContext* c = context_;
        TemplateValue value;
        VM_RETURN_IF_FAILED(readTemplateArgument(c, &value));
        // String objects and date values are not converted but read as 0, so such an argument
        // looks for the point with id 0.
        const std::int32_t wanted = value.type == TemplateValueType::StringObject ||
                                            value.type == TemplateValueType::DateTime
                                        ? 0
                                        : templateValueToInt(value);
        VM_RETURN_IF_FAILED(expectTemplateChar(c, u','));
        const std::uint64_t start = c->position;
        MeasurementRecord r{};
        const TemplateVariableDescriptor table[] = {
            {"measurementIndex", kUInt32, offsetof(MeasurementRecord, index)},
            {"measurementImage", kUInt32, offsetof(MeasurementRecord, image)},
            {"measurementFeature", kUInt32, offsetof(MeasurementRecord, feature)},
            {"measurementImageX", kFloat, offsetof(MeasurementRecord, x)},
            {"measurementImageY", kFloat, offsetof(MeasurementRecord, y)},
        };
        VM_RETURN_IF_FAILED(registerTemplateVariables(c, table, std::size(table), &r));
        for (std::uint32_t index : points_) {
            ControlPoint* point = nullptr;
            // A point that cannot be read is passed over and does not fail the call.
            if (FAILED(store_->getControlPoint(index, &point)) || !point || point->id != wanted)
                continue;
            const PointMeasurementList* list = point->measurements;
            // A point without a list skips the loop and still ends the search below.
            for (std::uint32_t k = 0; list && k < list->count; ++k) {
                const PointMeasurementEntry& e = list->entries()[k];
                Holder<ISfmInput> input;
                VM_RETURN_IF_FAILED(source_.frontEnd->getInput(e.inputId, input.put()));
                if (!input)
                    return E_FAIL;
                std::uint32_t w = 0, h = 0;
                VM_RETURN_IF_FAILED(input->getSize(&w, &h));
                // Stored positions are measured from the image centre in units of the longer side.
                // In a 4000 x 3000 image, x 0.25 and y -0.1 become 1000 + 2000 = 3000 and -400 +
                // 1500 = 1100 pixels.
                const float side = static_cast<float>(std::max(w, h));
                r = MeasurementRecord{k, e.inputId, e.twinIndex, side * e.x + 0.5f * static_cast<float>(w),
                                      side * e.y + 0.5f * static_cast<float>(h)};
                VM_RETURN_IF_FAILED(body(arguments, length, start));
            }
            // The first point with the id ends the walk, so a point listed twice does not repeat
            // its measurements.
            return S_OK;
        }
        return S_OK;
    }

    ReportComponentSource source_;
    Holder<IComponent> component_;
    Holder<IControlPointStore> store_;
    // Indices into the control point store, not point ids.
    std::vector<std::uint32_t> points_;
    GUID componentId_{};
    // The context holds the addresses of these slots, so they sit in a fixed array that never
    // moves them.
    Call calls_[6] = {};
    TemplateContext* context_ = nullptr;
};

} // namespace

// The source and the point list are moved into the provider, so it works on its own list and later
// changes to the caller's do not reach it.
HRESULT createSceneDataProvider(ITemplateDataProvider** out, ReportComponentSource source, IComponent* component,
                                IControlPointStore* store, std::vector<std::uint32_t> controlPoints)
{
    return createObject<ITemplateDataProvider, SceneDataProvider>(out, std::move(source), component, store,
                                                                  std::move(controlPoints));
}

} // namespace vm
