/*
 * Feeds ortho projection data to report templates. Functions are registered by name with the
 * provider as their user pointer; when a template calls one, a static function forwards the
 * argument text to a member, which opens a scope, parses its arguments if it takes any, registers
 * variables by address and expands what is left of the text as the body. `save` differs in that it
 * writes an image and expands nothing. Registration has to come first, since it sets the context
 * they all parse from, and `Prepare` has to run before relative image paths are used.
 */
#include "applications/app/jobs/ortho/ortho_report_provider.h"

#include "applications/app/jobs/ortho/ortho_commands.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/containers/paged_store.h"
#include "applications/core/templates/template_value.h"
#include "applications/core/text/guid_text.h"
#include "applications/document/ortho/ortho_sampler.h"
#include "applications/ortho/ortho_layer_images.h"
#include "applications/ortho/ortho_volumes.h"
#include "platform/wide_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace vm {
namespace {

constexpr std::uint32_t typeCode(TemplateValueType t) { return static_cast<std::uint32_t>(t); }

// What "Project" needs: the sampler and the scale of the picture.
struct ProjectRecord {
    // Borrowed from the holder in `begin`, which keeps the sampler alive while the body is
    // expanded.
    IOrthoSampler* sampler;
    double scale;
};

class OrthoReportProvider;

// A template function carries a single user pointer, so the provider and the record of the
// enclosing call travel together here. The pair lives on the stack of `begin` and is valid only
// while that call is running.
struct ProjectBinding {
    OrthoReportProvider* provider;
    ProjectRecord* record;
};

// Copies at most `capacity` - 1 units and always adds the terminator: with a capacity of 64, a
// text of 100 units keeps its first 63. A null text gives an empty one. The capacity must be at
// least 1, because the terminator is written in every case.
HRESULT copyText(const char16_t* text, char16_t* buffer, std::size_t capacity)
{
    std::size_t n = 0;
    for (; text && text[n] && n + 1 < capacity; ++n)
        buffer[n] = text[n];
    buffer[n] = 0;
    return S_OK;
}

class OrthoReportProvider final : public ComObject<OrthoReportProvider, ITemplateDataProvider> {
public:
    // Null entries are dropped, so positions in the provider can differ from those in the caller's
    // array. The store may be null; `find` then searches the given documents instead.
    HRESULT init(IComponentStore* components, IOrthoDocument* const* documents, std::uint32_t count)
    {
        if (count && !documents)
            return E_INVALIDARG;
        components_.retain(components);
        for (std::uint32_t k = 0; k < count; ++k)
            if (documents[k])
                VM_RETURN_IF_FAILED(append(documents[k]));
        return S_OK;
    }

    std::uint32_t GetFlags() override { return kOrthoReportProviderFlags; }
    // Each output is optional. They are zeroed first, so a projection that cannot be read leaves
    // zeros and not a partial sum. Only the expansion gets a weight, in proportion to the pixels
    // of all documents.
    HRESULT GetWeights(float* prepare, float* expand, float* finish) override
    {
        if (prepare)
            *prepare = 0;
        if (expand)
            *expand = 0;
        if (finish)
            *finish = 0;
        double sum = 0;
        for (const Holder<IOrthoDocument>& d : documents_) {
            Holder<IOrthoProjection> projection;
            VM_RETURN_IF_FAILED(d->getOrthoProjection(projection.put()));
            OrthoFrame frame{};
            VM_RETURN_IF_FAILED(projection->GetFrame(&frame));
            // Both sides become double before they are multiplied: 70000 by 70000 is 4.9e9, which
            // would wrap in 32 bits.
            sum += double(frame.width) * double(frame.height) * kOrthoReportWeightPerPixel;
        }
        if (expand)
            *expand = float(sum);
        return S_OK;
    }
    // Keeps the job's path as the prefix for relative file names in `save`. Copying it can run out
    // of memory, which is answered with a code instead of an exception.
    HRESULT Prepare(const TemplateJob& job) override
    {
        return answerOutOfMemory([&] {
            outputFolder_ = job.filePath;
            return S_OK;
        });
    }
    HRESULT Finish() override { return S_OK; }
    HRESULT RegisterFunctions(ITemplateContext* host) override
    {
        if (!host)
            return E_INVALIDARG;
        TemplateContext* c = nullptr;
        VM_RETURN_IF_FAILED(host->GetTemplate(&c));
        // The context is a plain pointer obtained from the host, so the host is retained along
        // with it.
        host_.retain(host);
        return registerOrthoFunctions(c);
    }

    // Also callable with a context alone; the provider then holds nothing that keeps it alive, and
    // the caller must. Each entry stores `this`, so the provider has to outlive the registrations.
    // The first failure ends the call, with the earlier names already registered.
    HRESULT registerOrthoFunctions(TemplateContext* c)
    {
        if (!c)
            return E_INVALIDARG;
        c_ = c;
        VM_RETURN_IF_FAILED(registerTemplateFunction(c, "IterateOrthoProjections", &call<&Self::iterate>, this));
        VM_RETURN_IF_FAILED(registerTemplateFunction(c, "OrthoProjectionVolume", &call<&Self::volume>, this));
        VM_RETURN_IF_FAILED(registerTemplateFunction(c, "BeginOrthoProjections", &call<&Self::begin>, this));
        VM_RETURN_IF_FAILED(registerTemplateFunction(c, "SaveOrtho", &call<&Self::save>, this));
        return registerTemplateFunction(c, "ExportOrthoProjection", &call<&Self::exportProjection>, this);
    }

private:
    using Self = OrthoReportProvider;

    // Makes a plain function out of a member, because the engine calls back through a function
    // pointer and a user pointer. The member is a template argument, so each registered name has
    // its own instance and needs no dispatch at run time.
    template <HRESULT (Self::*Method)(const void*, std::uint64_t)>
    static HRESULT call(const void* arguments, std::uint64_t length, void* userData, const TemplateFunctionEntry*)
    {
        return (static_cast<Self*>(userData)->*Method)(arguments, length);
    }

    HRESULT append(IOrthoDocument* d)
    {
        // Growing the vector can throw; the wrapper makes that a failure code, which `init` passes
        // on.
        return answerOutOfMemory([&] {
            documents_.emplace_back(d);
            return S_OK;
        });
    }

    // A quoted identifier, braced (38 characters) or bare (36).
    HRESULT readIdentifier(GUID* id)
    {
        VM_RETURN_IF_FAILED(skipTemplateBlanks(c_));
        TemplateValue value;
        VM_RETURN_IF_FAILED(parseTemplateString(c_, &value, scratch_, false));
        std::string text;
        if (value.type == TemplateValueType::NarrowText) {
            text = static_cast<const char*>(value.ref);
        } else if (value.type == TemplateValueType::WideText) {
            const char16_t* wide = static_cast<const char16_t*>(value.ref);
            // One byte per UTF-16 unit keeps the positions tested below valid. A unit outside
            // ASCII becomes '?', which cannot be part of an identifier.
            for (; wide && *wide; ++wide)
                text.push_back(*wide < 128 ? char(*wide) : '?');
        } else {
            return E_INVALIDARG;
        }
        const char* start = text.c_str();
        if (!text.empty() && text[0] == '{') {
            // The opening brace is at position 0, the identifier at 1 to 36 and the closing brace
            // at 37, so 38 characters are the least that pass. Whatever follows the closing brace
            // is not looked at.
            if (text.size() <= 37 || text[37] != '}')
                return E_FAIL;
            ++start;
        } else if (text.size() < 36) {
            return E_FAIL;
        }
        char bare[37];
        // The length checks above ensure 36 readable characters from `start`, with or without the
        // brace.
        std::memcpy(bare, start, 36);
        bare[36] = 0;
        return parseGuid(bare, id);
    }

    HRESULT readNumber(double* out)
    {
        VM_RETURN_IF_FAILED(readTemplateNumber(c_, scratch_, out));
        return S_OK;
    }

    // Returns a copy of the text as UTF-8, so the layer name in `save` stays intact when the file
    // name is parsed with the same scratch store.
    HRESULT readQuotedText(std::string& out)
    {
        VM_RETURN_IF_FAILED(skipTemplateBlanks(c_));
        TemplateValue value;
        VM_RETURN_IF_FAILED(parseTemplateString(c_, &value, scratch_, false));
        if (value.type == TemplateValueType::NarrowText)
            out = static_cast<const char*>(value.ref);
        else if (value.type == TemplateValueType::WideText)
            out = utf16ToUtf8(static_cast<const char16_t*>(value.ref));
        else
            return E_INVALIDARG;
        return S_OK;
    }

    // With a store, the id is looked up through the project's components; without one, only the
    // documents given at creation can be named. The projection is handed out together with the
    // document that it came from.
    HRESULT find(const GUID& id, Holder<IOrthoDocument>& document, Holder<IOrthoProjection>& projection)
    {
        document.reset();
        if (components_) {
            Holder<IComponentEntry> entry;
            VM_RETURN_IF_FAILED(findOrthoDocumentById(components_.get(), id, entry.put(), document.put()));
        } else {
            // The loop does not stop at a match, so if two documents share an id the later one is
            // used.
            for (const Holder<IOrthoDocument>& d : documents_) {
                GUID candidate{};
                if (d->getId(&candidate) && candidate == id)
                    document = d;
            }
            if (!document)
                return E_FAIL;
        }
        VM_RETURN_IF_FAILED(document->getOrthoProjection(projection.put()));
        // A document without a projection is a failure, so callers can use the projection without
        // testing it.
        return projection ? S_OK : E_FAIL;
    }

    // Expands its body once per document, in the order given at creation; without documents
    // nothing is expanded and the call succeeds. The variables are registered once, by address,
    // and only their contents change from pass to pass.
    HRESULT iterate(const void* arguments, std::uint64_t length)
    {
        TemplateScopeGuard scope(c_);
        VM_RETURN_IF_FAILED(scope.result());
        std::uint32_t index = 0;
        char16_t guid[kGuidTextBytes] = {};
        char16_t name[1024] = {};
        VM_RETURN_IF_FAILED(registerTemplateVariable(c_, "orthoIndex", typeCode(TemplateValueType::UInt32), &index));
        VM_RETURN_IF_FAILED(registerTemplateVariable(c_, "orthoGuid", typeCode(TemplateValueType::WideText), guid));
        VM_RETURN_IF_FAILED(registerTemplateVariable(c_, "orthoName", typeCode(TemplateValueType::WideText), name));
        for (std::size_t k = 0; k < documents_.size(); ++k) {
            // Counts from 0, so a template that wants to number from 1 has to add it.
            index = std::uint32_t(k);
            GUID id{};
            documents_[k]->getId(&id);
            formatGuid(id, guid);
            copyText(documents_[k]->getName(), name, 1024);
            // Each pass has to start at the beginning of the body again, since expanding it has
            // moved through the text.
            setTemplateSource(c_, arguments, length);
            VM_RETURN_IF_FAILED(expandTemplateRange(c_));
        }
        return S_OK;
    }

    // The arguments are the identifier and a comma; all text after the comma is the body, in which
    // the four results can be used.
    HRESULT volume(const void* arguments, std::uint64_t length)
    {
        setTemplateSource(c_, arguments, length);
        TemplateScopeGuard scope(c_);
        VM_RETURN_IF_FAILED(scope.result());
        GUID id{};
        VM_RETURN_IF_FAILED(readIdentifier(&id));
        VM_RETURN_IF_FAILED(expectTemplateChar(c_, u','));
        Holder<IOrthoDocument> document;
        Holder<IOrthoProjection> projection;
        VM_RETURN_IF_FAILED(find(id, document, projection));
        OrthoFrame frame{};
        VM_RETURN_IF_FAILED(projection->GetFrame(&frame));
        double a = 0, b = 0;
        // Both levels come from the projection's frame; the template has no argument to choose
        // them.
        orthoVolumeLevels(frame, 0, 0, &a, &b);
        OrthoVolumeValues v;
        VM_RETURN_IF_FAILED(computeOrthoVolumes(nullptr, projection.get(), a, b, &v));
        const std::uint32_t d = typeCode(TemplateValueType::Double);
        // The variables refer to the fields of `v` directly, so it has to stay in place until the
        // expansion returns.
        VM_RETURN_IF_FAILED(registerTemplateVariable(c_, "orthoCutVolume", d, &v.cut));
        VM_RETURN_IF_FAILED(registerTemplateVariable(c_, "orthoFillVolume", d, &v.fill));
        VM_RETURN_IF_FAILED(registerTemplateVariable(c_, "orthoArea2d", d, &v.area2d));
        VM_RETURN_IF_FAILED(registerTemplateVariable(c_, "orthoArea3d", d, &v.area3d));
        return expandTemplateRange(c_);
    }

    static HRESULT projectCall(const void* arguments, std::uint64_t length, void* userData,
                               const TemplateFunctionEntry*);

    // Opens a block in which the template can call `Project`. The sampler and the scale are
    // prepared once here and shared by all those calls, so that marking many points does not
    // create a sampler for each.
    HRESULT begin(const void* arguments, std::uint64_t length)
    {
        setTemplateSource(c_, arguments, length);
        TemplateScopeGuard scope(c_);
        VM_RETURN_IF_FAILED(scope.result());
        GUID id{};
        VM_RETURN_IF_FAILED(readIdentifier(&id));
        VM_RETURN_IF_FAILED(expectTemplateChar(c_, u','));
        double boxWidth = 0, boxHeight = 0;
        VM_RETURN_IF_FAILED(readNumber(&boxWidth));
        VM_RETURN_IF_FAILED(expectTemplateChar(c_, u','));
        VM_RETURN_IF_FAILED(readNumber(&boxHeight));
        VM_RETURN_IF_FAILED(expectTemplateChar(c_, u','));
        Holder<IOrthoDocument> document;
        Holder<IOrthoProjection> projection;
        VM_RETURN_IF_FAILED(find(id, document, projection));
        std::uint32_t width = 0, height = 0;
        VM_RETURN_IF_FAILED(projection->GetSize(&width, &height));
        Holder<IOrthoSampler> sampler;
        VM_RETURN_IF_FAILED(createOrthoSampler(projection.get(), sampler.put()));
        // The smaller ratio makes the whole picture fit the box without distortion. For a box of
        // 640.9 by 480.5 and a raster of 2000 by 1000, the ratios are 480 / 1000 = 0.48 and 640 /
        // 2000 = 0.32; with 0.32 the picture takes 640 by 320.
        ProjectRecord record{sampler.get(),
                             std::min(std::trunc(boxHeight) / double(height), std::trunc(boxWidth) / double(width))};
        ProjectBinding binding{this, &record};
        // Registered inside this call's scope with data from its stack, so `Project` belongs to
        // the body expanded next and must not be called after it.
        VM_RETURN_IF_FAILED(registerTemplateFunction(c_, "Project", &Self::projectCall, &binding));
        return expandTemplateRange(c_);
    }

    HRESULT project(ProjectRecord* record)
    {
        double p[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            VM_RETURN_IF_FAILED(readTemplateNumber(c_, scratch_, &p[k]));
            // The third number needs its comma as well: it separates the coordinates from the
            // body.
            VM_RETURN_IF_FAILED(expectTemplateChar(c_, u','));
        }
        const Vector3 pixel = record->sampler->SourceToPixel({p[0], p[1], p[2]});
        // With a scale of 0.32, the raster pixel (500, 250) lands at (160, 80) in the report. The
        // results are fractional and are not rounded.
        double x = pixel.x * record->scale, y = pixel.y * record->scale;
        const std::uint32_t d = typeCode(TemplateValueType::Double);
        VM_RETURN_IF_FAILED(registerTemplateVariable(c_, "oxpx", d, &x));
        VM_RETURN_IF_FAILED(registerTemplateVariable(c_, "oypx", d, &y));
        return expandTemplateRange(c_);
    }

    HRESULT save(const void* arguments, std::uint64_t length)
    {
        setTemplateSource(c_, arguments, length);
        TemplateScopeGuard scope(c_);
        VM_RETURN_IF_FAILED(scope.result());
        GUID id{};
        VM_RETURN_IF_FAILED(readIdentifier(&id));
        VM_RETURN_IF_FAILED(expectTemplateChar(c_, u','));
        std::string layerName, file;
        VM_RETURN_IF_FAILED(readQuotedText(layerName));
        VM_RETURN_IF_FAILED(expectTemplateChar(c_, u','));
        std::uint32_t layer = 0;
        // The names are compared exactly, so "Color" is refused. This happens before the file name
        // is read.
        if (layerName == "color")
            layer = kLayerImageColour;
        else if (layerName == "depth")
            layer = kLayerImageDepth;
        else if (layerName == "altitude")
            layer = kLayerImageAltitude;
        else
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(readQuotedText(file));
        VM_RETURN_IF_FAILED(expectTemplateChar(c_, u','));
        double maxWidth = 0, maxHeight = 0;
        VM_RETURN_IF_FAILED(readNumber(&maxWidth));
        VM_RETURN_IF_FAILED(expectTemplateChar(c_, u','));
        VM_RETURN_IF_FAILED(readNumber(&maxHeight));
        // Written as a negated range so that NaN, for which every comparison is false, is refused
        // as well. The limit is 2^32, which keeps the casts below defined; they cut fractions, so
        // 799.9 becomes 799.
        if (!(maxWidth >= 0 && maxWidth < 4294967296.0 && maxHeight >= 0 && maxHeight < 4294967296.0))
            return E_INVALIDARG;
        Holder<IOrthoDocument> document;
        Holder<IOrthoProjection> projection;
        VM_RETURN_IF_FAILED(find(id, document, projection));
        std::u16string path;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            path = utf8ToUtf16(file);
            // A leading slash or backslash, or a colon in second place as in a drive letter, marks
            // the path as absolute, whichever platform this runs on.
            const bool absolute = !path.empty() &&
                                  (path[0] == u'/' || path[0] == u'\\' || (path.size() > 1 && path[1] == u':'));
            // The two texts are joined as they are, so the separator has to be at the end of the
            // folder: "out/" and "a.png" give "out/a.png".
            if (!absolute)
                path = outputFolder_ + path;
            return S_OK;
        }));
        return saveOrthoLayerImage(projection.get(), layer, path.c_str(), std::uint32_t(maxWidth),
                                   std::uint32_t(maxHeight));
    }

    // Describes one projection to its body: name, raster size, pixel size, coordinate system and
    // ids. All values are gathered before the first variable is registered, so a failed query ends
    // the call without expanding anything.
    HRESULT exportProjection(const void* arguments, std::uint64_t length)
    {
        setTemplateSource(c_, arguments, length);
        TemplateScopeGuard scope(c_);
        VM_RETURN_IF_FAILED(scope.result());
        GUID id{};
        VM_RETURN_IF_FAILED(readIdentifier(&id));
        VM_RETURN_IF_FAILED(expectTemplateChar(c_, u','));
        Holder<IOrthoDocument> document;
        Holder<IOrthoProjection> projection;
        VM_RETURN_IF_FAILED(find(id, document, projection));
        const char16_t* definition = projection->GetCoordinateSystemDefinition();
        Holder<ICoordinateSystem> system;
        VM_RETURN_IF_FAILED(CreateCoordinateSystem(definition ? definition : u"", system.put()));
        Holder<IOrthoSampler> sampler;
        VM_RETURN_IF_FAILED(createOrthoSampler(projection.get(), sampler.put()));
        StringHolder unitsLong, unitsShort, meridian, projectionName;
        VM_RETURN_IF_FAILED(system->getUnitsLongName(unitsLong.put()));
        VM_RETURN_IF_FAILED(system->getUnitsShortName(unitsShort.put()));
        VM_RETURN_IF_FAILED(system->getPrimeMeridianName(meridian.put()));
        VM_RETURN_IF_FAILED(system->getProjectionName(projectionName.put()));
        // Storage for all the variables below. Over-long texts are cut to these sizes by
        // `copyText`.
        struct Record {
            char16_t name[1024];
            std::uint32_t width, height;
            double uppx, uppy;
            char16_t type[1024], units[256], unitsShort[64], meridian[256], projection[256];
            char guid[kGuidTextBytes], component[kGuidTextBytes];
        };
        // The texts alone take 2880 units, or 5760 bytes, so the record is put on the heap instead
        // of the stack. The vector must not be resized after the registrations, because they point
        // into its element.
        std::vector<Record> holder;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            holder.resize(1);
            return S_OK;
        }));
        Record& r = holder[0];
        std::memset(&r, 0, sizeof r);
        copyText(document->getName(), r.name, 1024);
        VM_RETURN_IF_FAILED(projection->GetSize(&r.width, &r.height));
        VM_RETURN_IF_FAILED(sampler->GetPixelSize(&r.uppx, &r.uppy));
        copyText(projection->GetCoordinateSystemName(), r.type, 1024);
        copyText(stringText(unitsLong), r.units, 256);
        copyText(stringText(unitsShort), r.unitsShort, 64);
        copyText(stringText(meridian), r.meridian, 256);
        copyText(stringText(projectionName), r.projection, 256);
        // `orthoGUID` is the projection's own id in narrow text, whereas `orthoGuid` in `iterate`
        // is the document's id in wide text. A template has to keep the two spellings apart.
        GUID projectionId{}, componentId{};
        VM_RETURN_IF_FAILED(projection->GetId(&projectionId));
        VM_RETURN_IF_FAILED(projection->GetSourceModelId(&componentId));
        VM_RETURN_IF_FAILED(formatGuid(projectionId, r.guid, sizeof r.guid));
        VM_RETURN_IF_FAILED(formatGuid(componentId, r.component, sizeof r.component));
        const std::uint32_t wide = typeCode(TemplateValueType::WideText), u32 = typeCode(TemplateValueType::UInt32),
                            d = typeCode(TemplateValueType::Double), narrow = typeCode(TemplateValueType::NarrowText);
        VM_RETURN_IF_FAILED(registerTemplateVariable(c_, "orthoName", wide, r.name));
        VM_RETURN_IF_FAILED(registerTemplateVariable(c_, "orthoWidth", u32, &r.width));
        VM_RETURN_IF_FAILED(registerTemplateVariable(c_, "orthoHeight", u32, &r.height));
        VM_RETURN_IF_FAILED(registerTemplateVariable(c_, "orthoUppx", d, &r.uppx));
        VM_RETURN_IF_FAILED(registerTemplateVariable(c_, "orthoUppy", d, &r.uppy));
        VM_RETURN_IF_FAILED(registerTemplateVariable(c_, "orthoCoordType", wide, r.type));
        VM_RETURN_IF_FAILED(registerTemplateVariable(c_, "orthoCoordUnits", wide, r.units));
        VM_RETURN_IF_FAILED(registerTemplateVariable(c_, "orthoCoordUnitsShort", wide, r.unitsShort));
        VM_RETURN_IF_FAILED(registerTemplateVariable(c_, "orthoCoordPrimeMeridian", wide, r.meridian));
        VM_RETURN_IF_FAILED(registerTemplateVariable(c_, "orthoCoordProjection", wide, r.projection));
        VM_RETURN_IF_FAILED(registerTemplateVariable(c_, "orthoGUID", narrow, r.guid));
        VM_RETURN_IF_FAILED(registerTemplateVariable(c_, "componentGUID", narrow, r.component));
        return expandTemplateRange(c_);
    }

    Holder<IComponentStore> components_;
    // The order here gives the sequence and the index that templates see in
    // `IterateOrthoProjections`.
    std::vector<Holder<IOrthoDocument>> documents_;
    Holder<ITemplateContext> host_;
    // Null until the functions are registered; all parsing and expanding goes through it.
    TemplateContext* c_ = nullptr;
    // Shared by all parsing calls of the provider, so text that has to last is copied out before
    // the next value is read.
    PagedStore<char> scratch_{65536};
    std::u16string outputFolder_;
};

// Takes provider and record from the pair that `begin` registered. It opens a scope of its own
// within that call's, so each `Project` registers its two coordinates separately from the others.
HRESULT OrthoReportProvider::projectCall(const void* arguments, std::uint64_t length, void* userData,
                                         const TemplateFunctionEntry*)
{
    auto* binding = static_cast<ProjectBinding*>(userData);
    OrthoReportProvider* self = binding->provider;
    setTemplateSource(self->c_, arguments, length);
    TemplateScopeGuard scope(self->c_);
    VM_RETURN_IF_FAILED(scope.result());
    return self->project(binding->record);
}

} // namespace

HRESULT createOrthoReportDataObject(ITemplateDataProvider** out, IComponentStore* components,
                                    IOrthoDocument* const* documents, std::uint32_t count)
{
    // A null array is accepted with a count of 0. Such a provider can still answer functions that
    // name a projection by id, provided it has a component store.
    if (!documents && count)
        return E_INVALIDARG;
    return createObject<ITemplateDataProvider, OrthoReportProvider>(out, components, documents, count);
}

} // namespace vm
