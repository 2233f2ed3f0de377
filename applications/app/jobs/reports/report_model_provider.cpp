/*
 * Serves model data to the report template: it registers functions that the template calls, fills
 * plain records whose addresses the template variables point at, and expands the function's own
 * argument text with those values. ExportModels walks the models of one component and keeps the
 * one being written in shared state, which the nested ExportTextureInfo reads. ModelStats,
 * ModelSettings and RenderMesh instead take a model id from the template text and search the
 * components of the given source. Prepare has to run before RenderMesh, which takes its default
 * output folder from the stored job, and registerFunctions sets the context used throughout. The
 * free functions at the end map style numbers to text ids, split an output name and build the view
 * for a rendered picture.
 */
#include "applications/app/jobs/reports/report_model_provider.h"

#include "applications/app/jobs/render/model_render.h"
#include "applications/app/jobs/reports/flyover_path.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/text/guid_text.h"
#include "applications/document/model/model_document.h"
#include "applications/document/modelstore/reconstruction_container.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace vm {

namespace {

// These tags tell the template how to read the memory at a variable's address, so a tag and its
// record field must change together: kString goes with an IString pointer, kWide with characters
// stored inside the record, kBool with a single byte.
constexpr auto kDouble = static_cast<std::uint32_t>(TemplateValueType::Double);
constexpr auto kUInt32 = static_cast<std::uint32_t>(TemplateValueType::UInt32);
constexpr auto kBool = static_cast<std::uint32_t>(TemplateValueType::Bool);
constexpr auto kNarrow = static_cast<std::uint32_t>(TemplateValueType::NarrowText);
constexpr auto kWide = static_cast<std::uint32_t>(TemplateValueType::WideText);
constexpr auto kString = static_cast<std::uint32_t>(TemplateValueType::StringObject);
// Tested against the component's flags in oneModel; without this bit the model's own unit scale is
// not asked for.
constexpr std::uint32_t kGeoreferencedFlag = 0x20000;

// The string members are borrowed pointers. The holders that own them are locals of oneModel and
// must live until the body has been expanded.
struct ModelRecord {
    IString* name;
    std::uint32_t vertices, triangles, parts;
    char guid[40];
    std::uint8_t textured, coloured;
    double unitSize;
    IString* units;
};

struct TextureRecord {
    IString* textureStyle;
    IString* unwrapStyle;
    std::uint32_t textureCount, resolutionX, resolutionY;
    double utilisation, quality, gutter, optimalTexel, texel;
};

// The order is shared with StatsRecord: entry k names times[k], and with "Str" appended it names
// texts[k]. Entry 6 is the total of the six before it, so a new stage has to go in front of it and
// the counts 6 and 7 in stats must follow.
constexpr const char* kStageNames[7] = {"modelDepthMapsTime", "modelMeshingTime", "modelPostprocessTime",
                                        "modelColoringTime",  "modelUnwrapTime",  "modelTexturingTime",
                                        "modelTotalTime"};

struct StatsRecord {
    double times[7];
    char16_t texts[7][32];
};

// Zero-initialised by its user, which gives an empty quality text and a factor of 0 when the model
// has no reconstruction header.
struct SettingsRecord {
    char16_t quality[32];
    std::uint32_t downscale;
};

// A text that cannot be loaded becomes an empty string rather than an error, so a missing
// translation does not stop the report and the variable still has a string object to point at.
HRESULT localised(std::uint32_t id, StringHolder& out)
{
    const char16_t* text = loadLocalizedString(id, out, nullptr);
    if (!text)
        return setString(out, u"");
    return S_OK;
}

// One object serves one component entry, but lookups by id go through source_ and can reach models
// of other components. The context pointer is borrowed and must stay valid for as long as the
// registered functions can be called.
class ModelDataProvider final : public ComObject<ModelDataProvider, PlainTemplateDataProvider> {
public:
    HRESULT init(IComponentEntry* entry, ReportComponentSource source)
    {
        if (!entry)
            return E_INVALIDARG;
        entry_.retain(entry);
        source_ = std::move(source);
        return S_OK;
    }
    std::uint32_t GetFlags() override { return 2; }
    HRESULT Prepare(const TemplateJob& job) override
    {
        // The job is copied field by field because the functions run after this call has returned.
        // Of the copy, this class reads back filePath alone, in renderMesh. The copying runs
        // inside answerOutOfMemory because it can allocate.
        return answerOutOfMemory([&] {
            job_.body = job.body;
            job_.fileName = job.fileName;
            job_.filePath = job.filePath;
            job_.progress = job.progress;
            return S_OK;
        });
    }
    HRESULT registerFunctions(TemplateContext* context) override
    {
        if (!context)
            return E_INVALIDARG;
        context_ = context;
        // The two functions registered here are available from the start. The texture, statistics
        // and settings functions are registered by models, inside its own call, so they belong in
        // the body of ExportModels.
        VM_RETURN_IF_FAILED(registerTemplateFunction(context, "ExportModels", call<&ModelDataProvider::models>, this));
        return registerTemplateFunction(context, "RenderMesh", call<&ModelDataProvider::renderMesh>, this);
    }

private:
    // The weight grows with the number of models: 250 models give 0.25, and none give 0.
    float expandWeight() override { return static_cast<float>(entry_->getModelCount() * 0.001); }

    // Adapts a member function to the plain callback the template expects; self is the provider
    // passed at registration. The scope guard is built before the member registers its variables
    // and destroyed after it returns, and the source is set to the argument text so that the
    // member can parse it from there.
    template <HRESULT (ModelDataProvider::*member)(const void*, std::uint64_t)>
    static HRESULT call(const void* a, std::uint64_t n, void* self, const TemplateFunctionEntry*)
    {
        auto* provider = static_cast<ModelDataProvider*>(self);
        TemplateScopeGuard scope(provider->context_);
        VM_RETURN_IF_FAILED(scope.result());
        return answerOutOfMemory([&] {
            setTemplateSource(provider->context_, a, n);
            return (provider->*member)(a, n);
        });
    }

    // Sets both source and position again, because the previous pass over the same text, and the
    // functions nested in it, have moved them. Without this a second model would not start at the
    // beginning of the body.
    HRESULT body(const void* arguments, std::uint64_t length, std::uint64_t start)
    {
        setTemplateSource(context_, arguments, length);
        context_->position = start;
        return expandTemplateRange(context_);
    }

    // The quoted model id and its comma; a text that is no id leaves it zero.
    HRESULT readModelId(GUID* id)
    {
        *id = GUID{};
        PagedStore<char> scratch{1024};
        VM_RETURN_IF_FAILED(skipTemplateBlanks(context_));
        TemplateValue text;
        VM_RETURN_IF_FAILED(parseTemplateString(context_, &text, scratch, false));
        if (text.type != TemplateValueType::NarrowText || !text.ref)
            return E_INVALIDARG;
        (void)parseGuidBraced(static_cast<const char*>(text.ref), id);
        return expectTemplateChar(context_, u',');
    }

    // The model of that id in any component; E_FAIL for none.
    HRESULT findModel(const GUID& id, IModelDocument** out)
    {
        // A source without a count function is treated as having no components, so the search ends
        // in E_FAIL. Entries and items that cannot be read are passed over, so one bad component
        // does not hide a model in a later one.
        const std::int32_t count = source_.count ? source_.count() : 0;
        for (std::int32_t i = 0; i < count && source_.entry; ++i) {
            Holder<IComponentEntry> entry;
            if (FAILED(source_.entry(i, entry.put())) || !entry)
                continue;
            for (std::uint32_t m = 0; m < entry->getModelCount(); ++m) {
                Holder<IComponentItem> item;
                GUID own{};
                if (SUCCEEDED(entry->getModel(m, item.put())) && item && SUCCEEDED(item->getItemId(&own)) && own == id)
                    return item->queryItemObject(IModelDocument::IID_, reinterpret_cast<void**>(out));
            }
        }
        return E_FAIL;
    }

    // The variables are registered once, against the address of r, and oneModel refills that same
    // record for each model. The loop stops at the first failure; a component without models
    // succeeds and writes nothing.
    HRESULT models(const void* arguments, std::uint64_t length)
    {
        TemplateContext* c = context_;
        ModelRecord r{};
        const TemplateVariableDescriptor table[] = {
            {"modelName", kString, offsetof(ModelRecord, name)},
            {"modelVertexCount", kUInt32, offsetof(ModelRecord, vertices)},
            {"modelTriangleCount", kUInt32, offsetof(ModelRecord, triangles)},
            {"modelPartCount", kUInt32, offsetof(ModelRecord, parts)},
            {"modelGuid", kNarrow, offsetof(ModelRecord, guid)},
            {"modelIsTextured", kBool, offsetof(ModelRecord, textured)},
            {"modelIsColored", kBool, offsetof(ModelRecord, coloured)},
            {"modelUnitSize", kDouble, offsetof(ModelRecord, unitSize)},
            {"modelUnits", kString, offsetof(ModelRecord, units)},
        };
        VM_RETURN_IF_FAILED(registerTemplateVariables(c, table, std::size(table), &r));
        VM_RETURN_IF_FAILED(
            registerTemplateFunction(c, "ExportTextureInfo", call<&ModelDataProvider::textureInfo>, this));
        VM_RETURN_IF_FAILED(registerTemplateFunction(c, "ModelStats", call<&ModelDataProvider::stats>, this));
        VM_RETURN_IF_FAILED(registerTemplateFunction(c, "ModelSettings", call<&ModelDataProvider::settings>, this));
        HRESULT hr = S_OK;
        for (std::uint32_t m = 0; SUCCEEDED(hr) && m < entry_->getModelCount(); ++m) {
            hr = oneModel(m, r, arguments, length);
        }
        // Done on failure as well. Once it is cleared, textureInfo finds no current model and
        // answers S_FALSE instead of describing the last one written.
        current_.reset();
        return hr;
    }

    // Loads model m into current_ and r, then expands the body. The order matters: nested
    // functions run during the expansion, so both must be complete by then.
    HRESULT oneModel(std::uint32_t m, ModelRecord& r, const void* arguments, std::uint64_t length)
    {
        Holder<IComponentItem> item;
        VM_RETURN_IF_FAILED(entry_->getModel(m, item.put()));
        if (!item)
            return E_FAIL;
        current_.reset();
        VM_RETURN_IF_FAILED(item->queryItemObject(IModelDocument::IID_, reinterpret_cast<void**>(current_.put())));
        // Clears what the previous model left, so a model without a reconstruction header shows
        // zero counts and false flags, not its predecessor's.
        r = ModelRecord{};
        StringHolder name, units;
        VM_RETURN_IF_FAILED(item->getItemName(name.put()));
        r.name = name.get();
        GUID id{};
        VM_RETURN_IF_FAILED(item->getItemId(&id));
        formatReportGuid(id, r.guid);
        if (const ReconstructionHeader* header = current_->getReconstructionHeader()) {
            r.vertices = static_cast<std::uint32_t>(header->totalVertices);
            r.triangles = static_cast<std::uint32_t>(header->totalTriangles);
            r.parts = header->modelCount;
            // Textured means that the header counts as many textured parts as parts: with 3 parts
            // of which 2 are textured the flag is false. The coloured flag works the same way.
            r.textured = header->texturedModelCount == header->modelCount;
            r.coloured = header->colouredModelCount == header->modelCount;
        }
        Holder<IComponent> component;
        const bool georeferenced = SUCCEEDED(current_->getComponentObject(component.put())) && component &&
                                   (component->getFlags() & kGeoreferencedFlag);
        r.unitSize = 1;
        // Without georeferencing, or when the scale or its unit name is unavailable, the size is 1
        // and the name is the generic localised text. The size is set again because the failed
        // call may already have written to it.
        if (!georeferenced || FAILED(current_->getUnitScale(units.put(), &r.unitSize)) || !units) {
            r.unitSize = 1;
            VM_RETURN_IF_FAILED(localised(kUnitsText, units));
        }
        r.units = units.get();
        return body(arguments, length, 0);
    }

    // Describes the model that models is currently writing, so it depends on current_. The body is
    // skipped with S_FALSE, which is not a failure, unless the whole model is textured; the
    // separate test for zero parts is needed because 0 textured of 0 parts would pass the
    // comparison.
    HRESULT textureInfo(const void* arguments, std::uint64_t length)
    {
        IModelDocument* model = current_.get();
        const ReconstructionHeader* header = model ? model->getReconstructionHeader() : nullptr;
        if (!header || header->texturedModelCount != header->modelCount || header->modelCount == 0)
            return S_FALSE;
        TextureRecord r{};
        const TemplateVariableDescriptor table[] = {
            {"modelTextureStyle", kString, offsetof(TextureRecord, textureStyle)},
            {"modelUnwrapStyle", kString, offsetof(TextureRecord, unwrapStyle)},
            {"modelTextureCount", kUInt32, offsetof(TextureRecord, textureCount)},
            {"modelTextureResolutionX", kUInt32, offsetof(TextureRecord, resolutionX)},
            {"modelTextureResolutionY", kUInt32, offsetof(TextureRecord, resolutionY)},
            {"modelTextureUtilization", kDouble, offsetof(TextureRecord, utilisation)},
            {"modelTextureQuality", kDouble, offsetof(TextureRecord, quality)},
            {"modelGutterSize", kDouble, offsetof(TextureRecord, gutter)},
            {"modelOptimalTexelSize", kDouble, offsetof(TextureRecord, optimalTexel)},
            {"modelTexelSize", kDouble, offsetof(TextureRecord, texel)},
        };
        VM_RETURN_IF_FAILED(registerTemplateVariables(context_, table, std::size(table), &r));
        StringHolder texturing, unwrap;
        VM_RETURN_IF_FAILED(localised(texturingStyleText(model->getTexturingStyle()), texturing));
        VM_RETURN_IF_FAILED(localised(unwrapStyleText(model->getUnwrappingStyle()), unwrap));
        r.textureStyle = texturing.get();
        r.unwrapStyle = unwrap.get();
        r.utilisation = model->getTexturesUtilization();
        r.gutter = model->getChartsGutterSize();
        r.optimalTexel = model->getMinimalTexelSize();
        r.texel = model->getTexelSize();
        // The ratio of the optimal to the actual texel size: an optimal size of 0.002 with an
        // actual size of 0.004 gives 0.5, and coarser textures give smaller values.
        r.quality = r.optimalTexel / r.texel;
        return body(arguments, length, 0);
    }

    // Registers the variables first, then reads the model id and expands what follows its comma.
    // The record and the built names are locals that stay in scope until that expansion has
    // finished.
    HRESULT stats(const void*, std::uint64_t)
    {
        StatsRecord r{};
        for (std::size_t k = 0; k < 7; ++k) {
            VM_RETURN_IF_FAILED(registerTemplateVariable(context_, kStageNames[k], kDouble, &r.times[k]));
        }
        char names[7][40];
        for (std::size_t k = 0; k < 7; ++k) {
            // The longest name, "modelPostprocessTimeStr", takes 24 bytes with its terminator, so
            // 40 leaves room; a longer stage name would have to be checked against that size.
            std::snprintf(names[k], sizeof names[k], "%sStr", kStageNames[k]);
            VM_RETURN_IF_FAILED(registerTemplateVariable(context_, names[k], kWide, r.texts[k]));
        }
        GUID id{};
        VM_RETURN_IF_FAILED(readModelId(&id));
        const std::uint64_t start = context_->position;
        Holder<IModelDocument> model;
        // The model is looked up so that an unknown id fails the call; nothing is read from it
        // here.
        VM_RETURN_IF_FAILED(findModel(id, model.put()));
        // The model documents keep no stage times yet: every stage is 0.
        for (std::size_t k = 0; k < 6; ++k)
            r.times[6] += r.times[k];
        for (std::size_t k = 0; k < 7; ++k) {
            const std::u16string text = formatReportDuration(static_cast<float>(r.times[k]));
            // At most 31 of the 32 characters are written, and the last stays zero from the
            // record's initialisation. A text of 5 characters is copied as 6 with its terminator;
            // one of 40 is cut to 31 and still ends properly.
            std::copy_n(text.c_str(), std::min<std::size_t>(text.size() + 1, 31), r.texts[k]);
        }
        return expandRest(start);
    }

    // Unlike body, this keeps the source set by call and moves only the position, so that the id
    // read from the front of the arguments is not written into the report.
    HRESULT expandRest(std::uint64_t start)
    {
        context_->position = start;
        return expandTemplateRange(context_);
    }

    HRESULT settings(const void*, std::uint64_t)
    {
        SettingsRecord r{};
        VM_RETURN_IF_FAILED(registerTemplateVariable(context_, "modelQuality", kWide, r.quality));
        VM_RETURN_IF_FAILED(registerTemplateVariable(context_, "modelImageDownscaleFactor", kUInt32, &r.downscale));
        GUID id{};
        VM_RETURN_IF_FAILED(readModelId(&id));
        const std::uint64_t start = context_->position;
        Holder<IModelDocument> model;
        VM_RETURN_IF_FAILED(findModel(id, model.put()));
        // A model without a header is no error: the body is still expanded, with the empty quality
        // and zero factor from the initialisation.
        if (const ReconstructionHeader* header = model->getReconstructionHeader()) {
            r.downscale = header->downscaleFactor;
            StringHolder text;
            if (loadLocalizedString(reconstructionQualityText(header->qualityLevel), text, nullptr) &&
                stringText(text)) {
                const char16_t* q = stringText(text);
                std::size_t n = 0;
                // Stopping at 31 keeps the final zero of the array as terminator.
                for (; q[n] && n < 31; ++n)
                    r.quality[n] = q[n];
            }
        }
        return expandRest(start);
    }

    // Reads its arguments in the order id, file name, width, height, camera index, and expects a
    // comma after each, the last included. It expands no body; its result is the picture handed to
    // renderSnapshot.
    HRESULT renderMesh(const void*, std::uint64_t)
    {
        TemplateContext* c = context_;
        GUID id{};
        VM_RETURN_IF_FAILED(readModelId(&id));
        PagedStore<char> scratch{1024};
        VM_RETURN_IF_FAILED(skipTemplateBlanks(c));
        TemplateValue file;
        VM_RETURN_IF_FAILED(parseTemplateString(c, &file, scratch, false));
        if (file.type != TemplateValueType::NarrowText || !file.ref)
            return E_INVALIDARG;
        std::u16string name;
        // The cast to unsigned char keeps bytes above 127 from being sign-extended: 0xE9 becomes
        // U+00E9, not U+FFE9.
        for (const char* p = static_cast<const char*>(file.ref); *p; ++p)
            name.push_back(static_cast<unsigned char>(*p));
        VM_RETURN_IF_FAILED(expectTemplateChar(c, u','));
        std::int32_t numbers[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            TemplateValue value;
            VM_RETURN_IF_FAILED(readTemplateArgument(c, &value));
            VM_RETURN_IF_FAILED(expectTemplateChar(c, u','));
            // Width and height count texts as 0; the camera index reads them.
            const bool text = value.type == TemplateValueType::NarrowText ||
                              value.type == TemplateValueType::WideText ||
                              value.type == TemplateValueType::StringObject;
            numbers[k] = k < 2 && text ? 0 : templateValueToInt(value);
        }
        Holder<IModelDocument> model;
        VM_RETURN_IF_FAILED(findModel(id, model.put()));
        RenderTarget target;
        VM_RETURN_IF_FAILED(splitRenderTarget(name, job_.filePath, &target));
        // This also catches sizes given as text, which were read as 0 above. The test must come
        // before the casts, since a negative number would turn into a huge unsigned size.
        if (numbers[0] <= 0 || numbers[1] <= 0)
            return E_INVALIDARG;
        const auto width = static_cast<std::uint32_t>(numbers[0]);
        const auto height = static_cast<std::uint32_t>(numbers[1]);
        // Taken from the model found, not from entry_, because the id may belong to another
        // component and the camera index counts within that one.
        Holder<IComponent> component;
        VM_RETURN_IF_FAILED(model->getComponentObject(component.put()));
        if (!component)
            return E_FAIL;
        FlyoverPath flyover;
        // The path is computed just for camera -1. For other indexes it stays empty, and
        // renderMeshView does not look at it.
        if (numbers[2] == -1) {
            if (FAILED(computeFlyoverPath(flyover, component.get(), source_.frontEnd.get())))
                return E_INVALIDARG;
        }
        RenderRequest request;
        ViewCameraRecord view{};
        VM_RETURN_IF_FAILED(renderMeshView(component.get(), &flyover, numbers[2], width, height, &view));
        // Works on the view in place, so it has to follow renderMeshView and come before the
        // snapshot.
        placeViewOnModel(modelPlacementOf(model.get()), &view);
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            request.folder = target.folder;
            request.name = target.baseName;
            return S_OK;
        }));
        request.width = width;
        request.height = height;
        request.outputType = target.format;
        request.bitRate = 24000;
        request.framesPerSecond = 1;
        request.framesBetweenViews = 1;
        request.maxFrames = 1;
        request.component = component;
        request.snapshotCamera = 0;
        request.randomPartColour = false;
        request.renderType = kRenderColoured;
        request.background = 0;
        request.colourType = renderMeshColourType(model.get());
        request.shadingType = 0;
        return renderSnapshot(request, view, model.get(), nullptr);
    }

    Holder<IComponentEntry> entry_;
    // Gives findModel access to the components, and computeFlyoverPath its front end.
    ReportComponentSource source_;
    // Set by oneModel, read by textureInfo, and empty outside a run of models.
    Holder<IModelDocument> current_;
    TemplateJob job_;
    TemplateContext* context_ = nullptr;
};

} // namespace

// Styles start at 1 here, and the last two ids are not in numeric order: style 3 gives 4529 and
// style 4 gives 4528. That is why a table is used and not an addition; 0 and values above 4 give
// the unknown text.
std::uint32_t texturingStyleText(std::uint32_t style)
{
    static constexpr std::uint32_t kIds[] = {4526, 4527, 4529, 4528};
    return style >= 1 && style <= 4 ? kIds[style - 1] : kUnknownStyleText;
}

// Styles start at 0 here: 0, 1 and 2 give 4531, 4532 and 4533.
std::uint32_t unwrapStyleText(std::uint32_t style) { return style <= 2 ? 4531 + style : kUnknownStyleText; }

// Qualities 0 to 2 give 4534 to 4536, directly after the unwrap texts, so neither range can grow
// without new ids.
std::uint32_t reconstructionQualityText(std::uint32_t quality)
{
    return quality <= 2 ? 4534 + quality : kUnknownStyleText;
}

// Splits a name such as "img/a.png" into folder "img/", base name "a" and format 2. The folder
// keeps its separator, and the report folder is used when the name has none. On failure the target
// is left untouched.
HRESULT splitRenderTarget(const std::u16string& name, const std::u16string& reportFolder, RenderTarget* out)
{
    if (!out)
        return E_POINTER;
    const std::size_t slash = name.find_last_of(u"\\/");
    const std::size_t fileStart = slash == std::u16string::npos ? 0 : slash + 1;
    const std::size_t dot = name.rfind(u'.');
    // A dot inside the folder part is no extension: in "a.b/c" the dot is at 1 and the file starts
    // at 4, so the name is refused.
    if (dot == std::u16string::npos || dot < fileStart)
        return E_INVALIDARG;
    const std::u16string extension = name.substr(dot);
    // The comparison is case-sensitive, so ".JPG" is refused. Both accepted JPEG spellings end up
    // as ".jpg".
    if (extension == u".jpeg" || extension == u".jpg") {
        out->format = 3;
        out->extension = u".jpg";
    } else if (extension == u".png") {
        out->format = 2;
        out->extension = u".png";
    } else {
        return E_INVALIDARG;
    }
    out->folder = slash == std::u16string::npos ? reportFolder : name.substr(0, fileStart);
    out->baseName = name.substr(fileStart, dot - fileStart);
    return S_OK;
}

// Uses the component's camera of the given index, or for -1 the first pose of the flyover path,
// which must then have at least one direction.
HRESULT renderMeshView(IComponent* component, const FlyoverPath* flyover, std::int32_t camera, std::uint32_t width,
                       std::uint32_t height, ViewCameraRecord* out)
{
    if (!out)
        return E_POINTER;
    if (!component || width == 0 || height == 0)
        return E_INVALIDARG;
    if (camera != -1) {
        CameraRecord record{};
        VM_RETURN_IF_FAILED(component->getCamera(static_cast<std::uint32_t>(camera), &record));
        keyViewOfCamera(record, width, height, out);
        return S_OK;
    }
    if (!flyover || flyover->directionCount() == 0)
        return E_INVALIDARG;
    Matrix4f pose{};
    VM_RETURN_IF_FAILED(flyover->cameraStep(0, nullptr, pose));
    // The pose's rows are the camera's x, y (up) and z (forward) axes and
    // its eye; the view turns x and y round, so that y points down.
    CameraRecord record{};
    double* r = record.rotation.m;
    // Turning two axes round together keeps the rotation a proper one; negating a single row would
    // mirror the picture.
    for (int j = 0; j < 3; ++j) {
        r[j] = -double(pose(0, j));
        r[3 + j] = -double(pose(1, j));
        r[6 + j] = double(pose(2, j));
    }
    const double eye[3] = {pose(3, 0), pose(3, 1), pose(3, 2)};
    // The translation is minus the rotation applied to the eye, which puts the eye at the camera's
    // origin. With pose axes x, y, z and the eye at (0, 0, -5), the rotation is diag(-1, -1, 1)
    // and the translation (0, 0, 5), so the world origin lies 5 in front of the camera.
    record.translation = Vector3{-(r[0] * eye[0] + r[1] * eye[1] + r[2] * eye[2]),
                                 -(r[3] * eye[0] + r[4] * eye[1] + r[5] * eye[2]),
                                 -(r[6] * eye[0] + r[7] * eye[1] + r[8] * eye[2])};
    record.intrinsics.focal = flyover->zoom();
    keyViewOfCamera(record, width, height, out);
    return S_OK;
}

// One part with a texture map is enough for 0; a model without such a part, or no model, gives 1.
// This is looser than modelIsTextured, which needs the textured count to match the part count.
std::uint32_t renderMeshColourType(IModelDocument* model)
{
    if (!model)
        return 1;
    for (std::uint32_t i = 0; i < model->getModelCount(); ++i) {
        const ModelPartInfo* info = model->getModelInfo(i);
        if (info && info->hasTextureMap)
            return 0;
    }
    return 1;
}

// The arguments go on to init, which refuses a null entry with E_INVALIDARG and otherwise keeps a
// reference to it for the provider's lifetime.
HRESULT createModelDataProvider(ITemplateDataProvider** out, IComponentEntry* entry, ReportComponentSource source)
{
    return createObject<ITemplateDataProvider, ModelDataProvider>(out, entry, std::move(source));
}

} // namespace vm
