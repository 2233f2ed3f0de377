/*
 * Supplies report templates with facts about the inputs and the project. Each provider registers
 * functions in a template context with itself as user data; a static callback casts that pointer
 * back, opens a scope, binds variables to a record and expands the call's body. The input
 * functions overwrite what is bound before each expansion, so the same variables show new values.
 * They read the front end at every call, while the project record is filled once in init.
 * registerFunctions must run before a callback, since it stores the context they work on.
 */
#include "applications/app/jobs/reports/report_providers.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/context_interfaces.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/templates/message_template.h"
#include "applications/core/text/guid_text.h"
#include "applications/imaging/input/image_input.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace vm {

namespace {

constexpr std::uint64_t kInitialBuckets = 4;
constexpr std::uint64_t kEntriesPerBucket = 4;
// Counts the terminator, so a bound text shows at most 255 units.
constexpr std::size_t kTextUnits = 256;

// The factors are widened to 64 bits first, so the sum stays below 2^48 and cannot wrap. Unequal
// factors let an image and its turned twin fall into different buckets: 1 x 2 gives 30111, bucket
// 3 of 4, and 2 x 1 gives 60201, bucket 1. The bucket count must not be 0.
std::uint64_t bucketOf(std::uint32_t width, std::uint32_t height, std::uint64_t buckets)
{
    return (static_cast<std::uint64_t>(width) * 30097u + static_cast<std::uint64_t>(height) * 7u) % buckets;
}

// The target must hold kTextUnits units. A null text becomes an empty one and a longer text is
// cut, but the result is terminated in each case.
void copyText(char16_t* out, const char16_t* text)
{
    std::size_t n = 0;
    for (; text && text[n] && n + 1 < kTextUnits; ++n)
        out[n] = text[n];
    out[n] = 0;
}

// The pointer carries no reference of its own, so callers use it within one call and do not store
// it. They take null as a project without inputs: the weight is 0 and no body is expanded.
ISfmPipeline* registeredFrontEnd()
{
    Holder<IApplicationContext> application;
    if (FAILED(getApplicationContext(application.put())) || !application)
        return nullptr;
    IProjectStores* stores = borrowInterface<IProjectStores>(application.get());
    return stores ? stores->sfmPipeline() : nullptr;
}

class InputStatisticsProvider final : public ComObject<InputStatisticsProvider, PlainTemplateDataProvider> {
public:
    HRESULT init(ISfmPipeline* frontEnd)
    {
        frontEnd_.retain(frontEnd);
        return S_OK;
    }
    std::uint32_t GetFlags() override { return 2; }
    HRESULT registerFunctions(TemplateContext* context) override
    {
        if (!context)
            return E_INVALIDARG;
        // A plain pointer: both callbacks work on the context registered last, which has to be
        // alive when they run.
        context_ = context;
        VM_RETURN_IF_FAILED(registerTemplateFunction(context, "ExportImageResolutionStats", resolutionCall, this));
        return registerTemplateFunction(context, "ExportCameraModels", modelsCall, this);
    }

private:
    // Without a front end from init the lookup is made anew at each use, so the provider follows
    // the registered application and holds none of its objects.
    ISfmPipeline* frontEnd() { return frontEnd_ ? frontEnd_.get() : registeredFrontEnd(); }
    // Grows with the work to do: 2500 inputs weigh 2.5.
    float expandWeight() override
    {
        ISfmPipeline* front = frontEnd();
        return static_cast<float>((front ? front->getInputCount() : 0) * 0.001);
    }

    static HRESULT resolutionCall(const void* arguments, std::uint64_t length, void* userData,
                                  const TemplateFunctionEntry*)
    {
        return static_cast<InputStatisticsProvider*>(userData)->resolutions(arguments, length);
    }
    static HRESULT modelsCall(const void* arguments, std::uint64_t length, void* userData, const TemplateFunctionEntry*)
    {
        return static_cast<InputStatisticsProvider*>(userData)->cameraModels(arguments, length);
    }

    // Works in two passes, because a count is final only after the last input: first the sizes of
    // all inputs are tallied, laser scans included, then the body is expanded once per distinct
    // size.
    HRESULT resolutions(const void* arguments, std::uint64_t length)
    {
        TemplateContext* c = context_;
        TemplateScopeGuard scope(c);
        VM_RETURN_IF_FAILED(scope.result());
        ResolutionCount record{};
        const TemplateVariableDescriptor table[] = {
            {"imageWidth", static_cast<std::uint32_t>(TemplateValueType::Int32), offsetof(ResolutionCount, width)},
            {"imageHeight", static_cast<std::uint32_t>(TemplateValueType::Int32), offsetof(ResolutionCount, height)},
            {"imageCount", static_cast<std::uint32_t>(TemplateValueType::Int32), offsetof(ResolutionCount, count)},
        };
        // From here on failures travel in hr instead of returning early, so the scope is popped
        // while the record its variables point at still exists.
        HRESULT hr = registerTemplateVariables(c, table, sizeof table / sizeof table[0], &record);
        ResolutionTable sizes;
        ISfmPipeline* front = frontEnd();
        for (std::uint32_t i = 0; SUCCEEDED(hr) && front && i < front->getInputCount(); ++i) {
            Holder<ISfmInput> input;
            hr = front->getInput(i, input.put());
            std::uint32_t w = 0, h = 0;
            if (SUCCEEDED(hr))
                hr = input ? input->getSize(&w, &h) : E_FAIL;
            if (SUCCEEDED(hr))
                hr = sizes.add(w, h);
        }
        if (SUCCEEDED(hr)) {
            std::vector<ResolutionCount> rows;
            // Copying the rows allocates, so the copy runs where running out of memory becomes a
            // failure code.
            hr = answerOutOfMemory([&] {
                rows = sizes.rows();
                return S_OK;
            });
            for (std::size_t k = 0; SUCCEEDED(hr) && k < rows.size(); ++k) {
                // The variables are bound to the address of this record, so assigning it is what
                // gives the body its next row.
                record = rows[k];
                setTemplateSource(c, arguments, length);
                hr = expandTemplateRange(c);
            }
        }
        scope.pop();
        return hr;
    }

    // Collects the distinct names first and expands the body afterwards. Inputs named A, B, A
    // expand it twice, for A and then B.
    HRESULT cameraModels(const void* arguments, std::uint64_t length)
    {
        TemplateContext* c = context_;
        TemplateScopeGuard scope(c);
        VM_RETURN_IF_FAILED(scope.result());
        char16_t model[kTextUnits] = {};
        HRESULT hr = registerTemplateVariable(c, "cameraModel", static_cast<std::uint32_t>(TemplateValueType::WideText),
                                              model);
        // The models in the order they were first met, each once.
        std::vector<std::pair<std::u16string, std::uint32_t>> models;
        ISfmPipeline* front = frontEnd();
        for (std::uint32_t i = 0; SUCCEEDED(hr) && front && i < front->getInputCount(); ++i) {
            Holder<ISfmInput> input;
            hr = front->getInput(i, input.put());
            if (FAILED(hr) || !input) {
                hr = FAILED(hr) ? hr : E_FAIL;
                break;
            }
            // An input that cannot tell its class is treated as a camera image and stays in the
            // list.
            GUID kind{};
            if (SUCCEEDED(input->getClassId(&kind)) && kind == kLaserScanInputType)
                continue;
            // The name may point into text owned by the metadata or by the fallback holder below.
            // Both live to the end of this pass, after the list has made its own copy.
            const char16_t* name = nullptr;
            Holder<IImageMetadata> metadata;
            if (SUCCEEDED(input->QueryInterface(IImageMetadata::IID_, reinterpret_cast<void**>(metadata.put()))) &&
                metadata)
                name = metadata->getCameraName();
            StringHolder unknown;
            if (!name || !*name) {
                // The literal covers the case where the message text cannot be loaded; a loaded
                // text replaces it.
                name = u"Unknown Camera";
                if (SUCCEEDED(formatMessageById(unknown, kUnknownCameraText, 0)) && stringText(unknown))
                    name = stringText(unknown);
            }
            // Names are compared in full and case-sensitively by a linear search, which suits the
            // few models a project has.
            hr = answerOutOfMemory([&] {
                for (auto& entry : models)
                    if (entry.first == name)
                        return ++entry.second, S_OK;
                models.emplace_back(name, 1);
                return S_OK;
            });
        }
        for (std::size_t k = 0; SUCCEEDED(hr) && k < models.size(); ++k) {
            // The bound buffer is refilled in place. Names longer than 255 units were kept apart
            // in the list but are cut here.
            copyText(model, models[k].first.c_str());
            setTemplateSource(c, arguments, length);
            hr = expandTemplateRange(c);
        }
        scope.pop();
        return hr;
    }

    Holder<ISfmPipeline> frontEnd_;
    TemplateContext* context_ = nullptr;
};

class ProjectInfoProvider final
    : public ComObject<ProjectInfoProvider, PlainTemplateDataProvider, ITemplateValueProvider> {
public:
    // Everything but the GPS count is read now, so later changes to the project do not show in the
    // report. The stores, the project and the components are required; the front end may be null
    // and then counts as no images.
    HRESULT init(const AppServices& services)
    {
        if (!services.stores || !services.project || !services.components)
            return E_INVALIDARG;
        frontEnd_.retain(services.stores->sfmPipeline());
        // A failed name or path is not an error: the holder stays empty and the report shows an
        // empty text.
        StringHolder name, path;
        (void)services.project->getProjectName(name.put());
        (void)services.project->getProjectPath(path.put());
        copyText(record_.projectName, stringText(name));
        copyText(record_.projectPath, stringText(path));
        record_.imageCount = frontEnd_ ? frontEnd_->getInputCount() : 0;
        // A negative count becomes 0 before the cast, which would otherwise turn -1 into
        // 4294967295.
        record_.componentCount = static_cast<std::uint32_t>(std::max(0, services.components->getComponentCount()));
        // Without a current component or an active model the ids stay
        // empty, not the text of a zero id.
        GUID component{}, model{};
        if (SUCCEEDED(services.components->getCurrentComponentId(&component)) && component != GUID{})
            formatGuid(component, record_.componentGuid);
        if (SUCCEEDED(services.components->getActiveItemId(&model)) && model != GUID{})
            formatGuid(model, record_.modelGuid);
        return S_OK;
    }
    HRESULT registerFunctions(TemplateContext* context) override
    {
        if (!context)
            return E_INVALIDARG;
        context_ = context;
        return registerTemplateFunction(context, "ExportProjectInfo", infoCall, this);
    }
    // The answer points at the member itself, so it is good only while the provider lives. Only
    // the type is written into the value.
    HRESULT GetValue(const char* name, TemplateValue* value, const void** reference) override
    {
        if (!name || !value || !reference || std::strcmp(name, "imagesWithGps") != 0)
            return E_INVALIDARG;
        if (imagesWithGps_ < 0)
            VM_RETURN_IF_FAILED(countImagesWithGps());
        value->type = TemplateValueType::Int32;
        *reference = &imagesWithGps_;
        return S_OK;
    }

private:
    // The two long texts must be kTextUnits units, the size copyText writes up to. A GUID in
    // braces needs 38 characters and a terminator, which 40 units hold.
    struct Record {
        char16_t projectName[kTextUnits];
        char16_t projectPath[kTextUnits];
        std::uint32_t imageCount;
        std::uint32_t componentCount;
        char16_t componentGuid[40];
        char16_t modelGuid[40];
    };

    static HRESULT infoCall(const void* arguments, std::uint64_t length, void* userData, const TemplateFunctionEntry*)
    {
        return static_cast<ProjectInfoProvider*>(userData)->info(arguments, length);
    }

    HRESULT info(const void* arguments, std::uint64_t length)
    {
        TemplateContext* c = context_;
        TemplateScopeGuard scope(c);
        VM_RETURN_IF_FAILED(scope.result());
        const TemplateVariableDescriptor table[] = {
            {"projectName", static_cast<std::uint32_t>(TemplateValueType::WideText), offsetof(Record, projectName)},
            {"projectPath", static_cast<std::uint32_t>(TemplateValueType::WideText), offsetof(Record, projectPath)},
            {"imageCount", static_cast<std::uint32_t>(TemplateValueType::UInt32), offsetof(Record, imageCount)},
            {"componentCount", static_cast<std::uint32_t>(TemplateValueType::UInt32), offsetof(Record, componentCount)},
            {"actualComponentGUID", static_cast<std::uint32_t>(TemplateValueType::WideText),
             offsetof(Record, componentGuid)},
            {"actualModelGUID", static_cast<std::uint32_t>(TemplateValueType::WideText), offsetof(Record, modelGuid)},
        };
        // Binds the member record, not a local one, since its values are the same for each call.
        HRESULT hr = registerTemplateVariables(c, table, sizeof table / sizeof table[0], &record_);
        if (SUCCEEDED(hr))
            hr = registerTemplateValueProvider(c, "imagesWithGps", this);
        // Counting before the expansion makes a failed count fail this call rather than surface in
        // the middle of the body. A later call finds the count no longer negative and expands with
        // what was counted.
        if (SUCCEEDED(hr) && imagesWithGps_ < 0)
            hr = countImagesWithGps();
        if (SUCCEEDED(hr)) {
            setTemplateSource(c, arguments, length);
            hr = expandTemplateRange(c);
        }
        scope.pop();
        return hr;
    }

    // Once: a failure keeps what was counted and is not retried.
    HRESULT countImagesWithGps()
    {
        // Leaving -1 marks the count as taken, even if the walk below stops early. If input 4
        // cannot be read and two before it had a position, the count stays 2.
        imagesWithGps_ = 0;
        for (std::uint32_t i = 0; frontEnd_ && i < record_.imageCount; ++i) {
            Holder<ISfmInput> input;
            VM_RETURN_IF_FAILED(frontEnd_->getInput(i, input.put()));
            if (!input)
                return E_FAIL;
            double pose[12] = {};
            std::uint32_t flags = 0;
            Holder<ICoordinateSystem> system;
            // An input without a readable pose prior is simply not counted, whereas an input that
            // cannot be fetched ends the walk with a failure.
            if (SUCCEEDED(input->getPosePrior(pose, &flags, system.put())) && (flags & 1u))
                ++imagesWithGps_;
        }
        return S_OK;
    }

    Record record_{};
    Holder<ISfmPipeline> frontEnd_;
    TemplateContext* context_ = nullptr;
    std::int32_t imagesWithGps_ = -1;
};

} // namespace

HRESULT ResolutionTable::add(std::uint32_t width, std::uint32_t height)
{
    return answerOutOfMemory([&] {
        if (buckets_.empty())
            buckets_.resize(kInitialBuckets);
        // Known sizes are looked for before the table may grow, so repeats of a size never cause a
        // doubling.
        for (ResolutionCount& e : buckets_[bucketOf(width, height, buckets_.size())])
            if (e.width == width && e.height == height)
                return ++e.count, S_OK;
        // With 4 buckets the limit is 16 entries, so the 17th distinct size doubles the table to 8
        // buckets.
        if (entries_ >= kEntriesPerBucket * buckets_.size()) {
            // The larger table is filled apart and swapped in when complete, so running out of
            // memory here leaves the old one whole. Entries of a new bucket all come from one old
            // bucket, because the count exactly doubles, and so keep their order.
            std::vector<std::vector<ResolutionCount>> grown(buckets_.size() * 2);
            for (const auto& bucket : buckets_)
                for (const ResolutionCount& e : bucket)
                    grown[bucketOf(e.width, e.height, grown.size())].push_back(e);
            buckets_.swap(grown);
        }
        // The bucket is computed again because growing changes the divisor.
        buckets_[bucketOf(width, height, buckets_.size())].push_back({width, height, 1});
        ++entries_;
        return S_OK;
    });
}

// The order follows the buckets, not the inputs: with 4 buckets 2 x 1 (bucket 1) comes before 1 x
// 2 (bucket 3), whichever was added first.
std::vector<ResolutionCount> ResolutionTable::rows() const
{
    std::vector<ResolutionCount> out;
    for (const auto& bucket : buckets_)
        out.insert(out.end(), bucket.begin(), bucket.end());
    return out;
}

HRESULT createInputStatisticsProvider(ITemplateDataProvider** out, ISfmPipeline* frontEnd)
{
    return createObject<ITemplateDataProvider, InputStatisticsProvider>(out, frontEnd);
}

// The cast checks that the provider is of this file's own class; null or a provider of another
// class gives E_INVALIDARG.
HRESULT registerInputStatisticsFunctions(ITemplateDataProvider* provider, TemplateContext* context)
{
    auto* known = dynamic_cast<InputStatisticsProvider*>(provider);
    return known ? known->registerFunctions(context) : E_INVALIDARG;
}

HRESULT createProjectInfoProvider(ITemplateDataProvider** out, const AppServices& services)
{
    return createObject<ITemplateDataProvider, ProjectInfoProvider>(out, services);
}

HRESULT registerProjectInfoFunctions(ITemplateDataProvider* provider, TemplateContext* context)
{
    auto* known = dynamic_cast<ProjectInfoProvider*>(provider);
    return known ? known->registerFunctions(context) : E_INVALIDARG;
}

// May be called before any report is expanded; the first request then walks the inputs to take the
// count.
HRESULT getProjectInfoVariable(ITemplateDataProvider* provider, const char* name, TemplateValue* value,
                               const void** reference)
{
    auto* known = dynamic_cast<ProjectInfoProvider*>(provider);
    return known ? known->GetValue(name, value, reference) : E_INVALIDARG;
}

} // namespace vm
