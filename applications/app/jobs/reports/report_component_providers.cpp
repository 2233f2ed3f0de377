/*
 * Gives export templates functions that look up component data, bind it to named variables and
 * expand a body text with them. Each provider remembers the template context in registerFunctions,
 * and its static callbacks turn the registered data pointer back into an object and call a member.
 * A call opens a scope, parses its leading arguments, notes where the body starts, registers
 * variables by address and then expands the body from there. The component and histogram providers
 * find their component through a ReportComponentSource on each call, while the camera errors
 * provider computes its figures in Prepare and later only reads them. The registered addresses
 * often belong to locals, so expansion has to finish before the function that owns them returns.
 */
#include "applications/app/jobs/reports/report_component_providers.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/text/guid_text.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace vm {

namespace {

// The descriptor tables carry the value type as a plain 32-bit number, so the enum values are cast
// once here. Each constant has to match the C++ type of the field it is paired with, because the
// field is reached only through an offset.
constexpr auto kDouble = static_cast<std::uint32_t>(TemplateValueType::Double);
constexpr auto kUInt32 = static_cast<std::uint32_t>(TemplateValueType::UInt32);
constexpr auto kFloat = static_cast<std::uint32_t>(TemplateValueType::Float);
constexpr auto kBool = static_cast<std::uint32_t>(TemplateValueType::Bool);
constexpr auto kNarrow = static_cast<std::uint32_t>(TemplateValueType::NarrowText);
constexpr auto kWide = static_cast<std::uint32_t>(TemplateValueType::WideText);
constexpr auto kString = static_cast<std::uint32_t>(TemplateValueType::StringObject);

// Reads the quoted component id and the comma after it.
HRESULT readComponentId(TemplateContext* c, PagedStore<char>& scratch, GUID* id)
{
    VM_RETURN_IF_FAILED(skipTemplateBlanks(c));
    TemplateValue text;
    VM_RETURN_IF_FAILED(parseTemplateString(c, &text, scratch, false));
    // Only a quoted text can be an id, so a number or an empty reference ends the call here
    // instead of reaching the GUID parser.
    if (text.type != TemplateValueType::NarrowText || !text.ref)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(parseGuidBraced(static_cast<const char*>(text.ref), id));
    // Consuming the comma leaves c->position on the first character after it.
    // ComponentReportProvider::bind relies on that and takes the position as the start of the
    // body.
    return expectTemplateChar(c, u',');
}

// Expands the body from `start` of the current call's arguments.
HRESULT expandBody(TemplateContext* c, const void* arguments, std::uint64_t length, std::uint64_t start)
{
    // Source and position are both set again because reading the arguments has moved the position,
    // and the histogram functions expand the same body several times. `start` is an offset into
    // this call's own arguments, not into the whole template.
    setTemplateSource(c, arguments, length);
    c->position = start;
    return expandTemplateRange(c);
}

// Reads an index or count argument as an integer. String objects and dates give 0 and are not
// converted, so such an argument selects camera 0 or bin 0, or asks for a histogram without bins.
std::int32_t argumentToInt(const TemplateValue& value)
{
    switch (value.type) {
    case TemplateValueType::StringObject:
    case TemplateValueType::DateTime:
        return 0;
    default:
        return templateValueToInt(value);
    }
}

// Answers both component functions from one code path. The two static callbacks differ only in the
// flag they pass to call(), which opens the scope, while bind() does the parsing, lookup and
// expansion. Nothing is cached, so each call looks its component up again.
class ComponentReportProvider final : public ComObject<ComponentReportProvider, PlainTemplateDataProvider> {
public:
    HRESULT init(ReportComponentSource source)
    {
        // A source without a lookup function is refused here, so bind() can call source_.find
        // without testing it.
        if (!source.find)
            return E_INVALIDARG;
        source_ = std::move(source);
        return S_OK;
    }
    HRESULT registerFunctions(TemplateContext* context) override
    {
        if (!context)
            return E_INVALIDARG;
        // The context is kept as a plain pointer and `this` is registered as callback data. Both
        // therefore have to stay valid for as long as the template can call these functions.
        context_ = context;
        VM_RETURN_IF_FAILED(registerTemplateFunction(context, "ComponentInfo", infoCall, this));
        return registerTemplateFunction(context, "ComponentStats", statsCall, this);
    }

private:
    float expandWeight() override { return 0.5f; }

    static HRESULT infoCall(const void* a, std::uint64_t n, void* self, const TemplateFunctionEntry*)
    {
        return static_cast<ComponentReportProvider*>(self)->call(a, n, false);
    }
    static HRESULT statsCall(const void* a, std::uint64_t n, void* self, const TemplateFunctionEntry*)
    {
        return static_cast<ComponentReportProvider*>(self)->call(a, n, true);
    }

    // One record per ComponentInfo call, read by the template through the offsets in the table
    // below. The ids are character arrays inside the record, whereas the name is a borrowed
    // pointer that the StringHolder in bind() keeps alive.
    struct Info {
        IString* name;
        char id[40];
        char runId[40];
        std::uint32_t cameras;
        std::uint32_t points;
        std::uint32_t controlPointsUsed;
        std::uint32_t constraintsUsed;
    };
    // Counterpart of Info for ComponentStats. The field types follow the tags in its table:
    // uint32_t for kUInt32, float for kFloat, one byte for kBool and an embedded char16_t array
    // for kWide.
    struct Stats {
        std::uint32_t projections;
        float trackLength;
        float maxError;
        float medianError;
        float meanError;
        std::uint8_t georeferenced;
        std::uint8_t metric;
        char16_t alignmentTime[32];
    };

    HRESULT call(const void* arguments, std::uint64_t length, bool stats)
    {
        TemplateContext* c = context_;
        // The scope is opened before bind() registers anything and closes after bind() has
        // returned. If it cannot be opened, its result is returned and nothing is registered.
        TemplateScopeGuard scope(c);
        VM_RETURN_IF_FAILED(scope.result());
        return bind(arguments, length, stats);
    }

    HRESULT bind(const void* arguments, std::uint64_t length, bool stats)
    {
        TemplateContext* c = context_;
        setTemplateSource(c, arguments, length);
        PagedStore<char> scratch{1024};
        GUID id{};
        VM_RETURN_IF_FAILED(readComponentId(c, scratch, &id));
        // Remembers the body start now, as expandBody sets the source again and needs the offset
        // to skip the id argument.
        const std::uint64_t body = c->position;
        Holder<IComponent> component;
        StringHolder name;
        const HRESULT found = source_.find(id, component.put(), name.put());
        VM_RETURN_IF_FAILED(found);
        // S_FALSE is a success code, so the failure check above lets an unknown id through. It is
        // turned into an error here, before the empty component could be used.
        if (found == S_FALSE || !component)
            return E_FAIL;
        if (!stats) {
            Info info{};
            info.name = name.get();
            GUID value{};
            (void)component->getId(&value);
            formatReportGuid(value, info.id);
            // Cleared between the two reads because the result of getRunId is ignored. Without
            // this, a failed read would print the component's own id as its reconstruction id.
            value = GUID{};
            (void)component->getRunId(&value);
            formatReportGuid(value, info.runId);
            info.cameras = component->getCameraCount();
            std::int32_t points = 0;
            VM_RETURN_IF_FAILED(component->getPointCount(&points));
            // The count arrives signed. A negative value becomes 0 instead of wrapping to a huge
            // unsigned number, for example -1 to 4294967295.
            info.points = static_cast<std::uint32_t>(std::max(points, 0));
            const TemplateVariableDescriptor table[] = {
                {"componentName", kString, offsetof(Info, name)},
                {"componentId", kNarrow, offsetof(Info, id)},
                {"componentReconstructionId", kNarrow, offsetof(Info, runId)},
                {"componentCamerasCount", kUInt32, offsetof(Info, cameras)},
                {"componentPointsCount", kUInt32, offsetof(Info, points)},
                {"componentControlPointsCountUsed", kUInt32, offsetof(Info, controlPointsUsed)},
                {"componentConstraintsCountUsed", kUInt32, offsetof(Info, constraintsUsed)},
            };
            // The table holds offsets and &info is the base they are added to. The record is a
            // local of this block, so the expansion below must run while the block is still
            // active.
            VM_RETURN_IF_FAILED(registerTemplateVariables(c, table, std::size(table), &info));
            return expandBody(c, arguments, length, body);
        }
        ComponentReprojectionStats computed;
        VM_RETURN_IF_FAILED(computeComponentReprojectionStats(component.get(), source_.frontEnd.get(),
                                                              takeReprojectionStatsRequest(), &computed));
        Stats record{};
        record.projections = computed.measurements;
        record.trackLength = computed.meanTrackLength;
        record.maxError = computed.maxError;
        record.medianError = computed.medianError;
        record.meanError = computed.meanError;
        // The comparison is needed because the field is one byte wide. The masked value is either
        // 0 or 0x20000, and the low byte of 0x20000 is 0, so storing it directly would give 0 in
        // both cases.
        record.georeferenced = (component->getFlags() & 0x20000u) != 0 ? 1 : 0;
        const std::u16string time = formatReportDuration(0);
        // The extra element carries the terminator along. A text such as 00h:00m:00s has 11
        // characters and so fills 12 of the 32 places.
        std::copy_n(time.c_str(), std::min<std::size_t>(time.size() + 1, std::size(record.alignmentTime)),
                    record.alignmentTime);
        const TemplateVariableDescriptor table[] = {
            {"componentTotalProjection", kUInt32, offsetof(Stats, projections)},
            {"componentAverageTrackLength", kFloat, offsetof(Stats, trackLength)},
            {"componentMaximalError", kFloat, offsetof(Stats, maxError)},
            {"componentMedianError", kFloat, offsetof(Stats, medianError)},
            {"componentMeanError", kFloat, offsetof(Stats, meanError)},
            {"componentIsGeoreferenced", kBool, offsetof(Stats, georeferenced)},
            {"componentMetric", kBool, offsetof(Stats, metric)},
            {"componentAlignmentTime", kWide, offsetof(Stats, alignmentTime)},
        };
        VM_RETURN_IF_FAILED(registerTemplateVariables(c, table, std::size(table), &record));
        return expandBody(c, arguments, length, body);
    }

    ReportComponentSource source_;
    TemplateContext* context_ = nullptr;
};

// Collects per-camera error figures in Prepare and serves them to three levels of nested calls:
// CameraErrors picks a camera, ReprojectionError or TrackingError picks one of its distributions,
// and Distribution picks a bin. Without a successful Prepare the results are empty, so each camera
// index counts as out of range and expands to nothing.
class CameraErrorsProvider final : public ComObject<CameraErrorsProvider, PlainTemplateDataProvider> {
public:
    HRESULT init(ISfmPipeline* images, IComponent* component)
    {
        if (!images || !component)
            return E_INVALIDARG;
        images_.retain(images);
        component_.retain(component);
        return S_OK;
    }
    // Each output is optional and a null pointer is skipped. Preparing is rated twice as heavy as
    // expanding, since the pass over all observations happens there, and finishing costs nothing.
    HRESULT GetWeights(float* prepare, float* expand, float* finish) override
    {
        if (prepare)
            *prepare = 1.0f;
        if (expand)
            *expand = 0.5f;
        if (finish)
            *finish = 0;
        return S_OK;
    }
    HRESULT Prepare(const TemplateJob&) override
    {
        const HRESULT hr = answerOutOfMemory([&] { return compute(); });
        // Leaves empty vectors after a failure, so that camera() finds no valid index and cannot
        // show figures from an earlier or partial run.
        if (FAILED(hr))
            results_ = CameraErrorResults{};
        return hr;
    }
    HRESULT registerFunctions(TemplateContext* context) override
    {
        if (!context)
            return E_INVALIDARG;
        context_ = context;
        return registerTemplateFunction(context, "CameraErrors", cameraCall, this);
    }
    const CameraErrorResults& results() const { return results_; }

private:
    // Fills the results in three passes: one coverage grid per camera from the size of its image,
    // then every observation of every point, then the closing step for each camera. The grids must
    // be initialised first because the observation pass marks them and reads their scale.
    HRESULT compute()
    {
        results_ = CameraErrorResults{};
        CameraRecord* cameras = nullptr;
        std::int32_t count = 0;
        VM_RETURN_IF_FAILED(component_->getCameras(&cameras, &count));
        const auto n = static_cast<std::size_t>(std::max(count, 0));
        // Everything is gathered in a local and moved to results_ at the very end, so an early
        // return never publishes half-filled vectors. All four vectors get n entries and share the
        // camera index.
        CameraErrorResults r;
        r.coverage.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            Holder<ISfmInput> input;
            VM_RETURN_IF_FAILED(images_->getInput(cameras[i].inputIndex, input.put()));
            if (!input)
                return E_FAIL;
            std::uint32_t w = 0, h = 0;
            VM_RETURN_IF_FAILED(input->getSize(&w, &h));
            VM_RETURN_IF_FAILED(r.coverage[i].init(w, h));
        }
        TrackPoint* points = nullptr;
        std::int32_t pointCount = 0;
        VM_RETURN_IF_FAILED(component_->getPoints(&points, &pointCount));
        r.reprojection.resize(n);
        r.trackLength.resize(n);
        r.observations.assign(n, 0);
        ICameraModelProjector* projector = component_->getCameraModelObject();
        if (!projector)
            return E_FAIL;
        for (std::int32_t p = 0; p < pointCount; ++p) {
            const TrackPoint& track = points[p];
            // Testing the pointer in the loop condition makes a point without an observation array
            // contribute nothing, even if its count is not zero.
            for (std::uint32_t k = 0; track.observations && k < track.observationCount; ++k) {
                const PointObservation& o = track.observations[k];
                // An observation of a camera outside the array is skipped before any vector is
                // indexed. With n = 3 the valid indexes are 0 to 2, so index 3 is dropped and not
                // counted.
                if (o.cameraIndex >= n)
                    continue;
                const std::uint32_t cam = o.cameraIndex;
                ++r.observations[cam];
                double projected[3] = {};
                projector->ProjectWorldPoint(cameras[cam], track.position, projected);
                ImageCoverageGrid& grid = r.coverage[cam];
                grid.mark(o.x, o.y);
                // The difference is taken in the units of the observation and scaled by the factor
                // of that image's grid. With a scale of 1000, offsets of 0.003 and 0.004 become 3
                // and 4, and the error added below is 5.
                const double dx = (projected[0] - o.x) * grid.scale;
                const double dy = (projected[1] - o.y) * grid.scale;
                r.reprojection[cam].add(std::sqrt(dx * dx + dy * dy), kReprojectionErrorRange);
                // Counts the other observations of the same point. A point with 5 observations
                // adds 4 to each of the cameras that see it, and a point seen once adds 0.
                r.trackLength[cam].add(static_cast<double>(track.observationCount) - 1.0, kTrackLengthRange);
            }
        }
        // The closing step needs the final observation count, so it can only run after all points
        // are done. It gets the same range constant that was used when the values were added, and
        // the two must stay equal for the bins to keep their meaning.
        for (std::size_t j = 0; j < n; ++j) {
            r.reprojection[j].finish(r.observations[j], kReprojectionErrorRange);
            r.trackLength[j].finish(r.observations[j], kTrackLengthRange);
            r.coverage[j].finish();
        }
        results_ = std::move(r);
        return S_OK;
    }

    // Callback data for the two functions registered inside a CameraErrors body. It lives on the
    // stack of camera(), which is still running while the body is expanded.
    struct CameraCall {
        CameraErrorsProvider* self;
        std::uint32_t camera;
    };
    // Callback data for Distribution, one level deeper. It points at a distribution inside
    // results_, so those vectors must not change while a template is being expanded.
    struct DistributionCall {
        CameraErrorsProvider* self;
        const ErrorDistribution* distribution;
    };

    static HRESULT cameraCall(const void* a, std::uint64_t n, void* self, const TemplateFunctionEntry*)
    {
        return static_cast<CameraErrorsProvider*>(self)->camera(a, n);
    }
    // The camera index needs no check here, because camera() tests it before it registers this
    // callback.
    static HRESULT reprojectionCall(const void* a, std::uint64_t n, void* data, const TemplateFunctionEntry*)
    {
        auto* call = static_cast<CameraCall*>(data);
        return call->self->distribution(a, n, call->self->results_.reprojection[call->camera]);
    }
    static HRESULT trackingCall(const void* a, std::uint64_t n, void* data, const TemplateFunctionEntry*)
    {
        auto* call = static_cast<CameraCall*>(data);
        return call->self->distribution(a, n, call->self->results_.trackLength[call->camera]);
    }
    static HRESULT binCall(const void* a, std::uint64_t n, void* data, const TemplateFunctionEntry*)
    {
        auto* call = static_cast<DistributionCall*>(data);
        return call->self->bin(a, n, *call->distribution);
    }

    // Runs a body inside its own template scope. The guard is destroyed only after body() has
    // returned, so the names registered by a nested call remain available for the whole of its
    // expansion.
    template <typename Body>
    HRESULT inScope(Body body)
    {
        TemplateScopeGuard scope(context_);
        VM_RETURN_IF_FAILED(scope.result());
        return body();
    }

    HRESULT camera(const void* arguments, std::uint64_t length)
    {
        return inScope([&]() -> HRESULT {
            TemplateContext* c = context_;
            setTemplateSource(c, arguments, length);
            TemplateValue value;
            VM_RETURN_IF_FAILED(readTemplateArgument(c, &value));
            const std::int32_t index = argumentToInt(value);
            // An index beyond the cameras is not an error. The call succeeds and expands nothing,
            // so with 3 cameras index 3 leaves a gap in the report and the export carries on.
            if (index < 0 || static_cast<std::size_t>(index) >= results_.observations.size())
                return S_OK;
            VM_RETURN_IF_FAILED(expectTemplateChar(c, u','));
            const std::uint64_t body = c->position;
            const auto i = static_cast<std::size_t>(index);
            CameraCall call{this, static_cast<std::uint32_t>(index)};
            // Registers addresses inside results_ rather than copies made here. Only Prepare
            // replaces those vectors, and it must not run during an expansion.
            VM_RETURN_IF_FAILED(registerTemplateVariable(c, "numPoints", kUInt32, &results_.observations[i]));
            VM_RETURN_IF_FAILED(registerTemplateVariable(c, "imageCoverage", kUInt32, &results_.coverage[i].covered));
            VM_RETURN_IF_FAILED(registerTemplateFunction(c, "ReprojectionError", reprojectionCall, &call));
            VM_RETURN_IF_FAILED(registerTemplateFunction(c, "TrackingError", trackingCall, &call));
            return expandBody(c, arguments, length, body);
        });
    }

    // Serves both error kinds, as the caller has already chosen the distribution. These functions
    // take no argument besides the body, so the expansion starts at offset 0 and nothing is parsed
    // first.
    HRESULT distribution(const void* arguments, std::uint64_t length, const ErrorDistribution& d)
    {
        return inScope([&]() -> HRESULT {
            TemplateContext* c = context_;
            // Registration takes an address, so the constant is given a variable of its own. Being
            // static, that variable outlives the call.
            static const std::uint32_t size = kDistributionBins;
            const TemplateVariableDescriptor table[] = {
                {"min", kDouble, offsetof(ErrorDistribution, min)},
                {"max", kDouble, offsetof(ErrorDistribution, max)},
                {"mean", kDouble, offsetof(ErrorDistribution, mean)},
                {"stdev", kDouble, offsetof(ErrorDistribution, stdev)},
                {"median", kDouble, offsetof(ErrorDistribution, median)},
                {"mode", kDouble, offsetof(ErrorDistribution, mode)},
                {"minDistBin", kDouble, offsetof(ErrorDistribution, minDistBin)},
                {"maxDistBin", kDouble, offsetof(ErrorDistribution, maxDistBin)},
            };
            VM_RETURN_IF_FAILED(registerTemplateVariables(c, table, std::size(table), &d));
            VM_RETURN_IF_FAILED(registerTemplateVariable(c, "distributionSize", kUInt32, &size));
            DistributionCall call{this, &d};
            VM_RETURN_IF_FAILED(registerTemplateFunction(c, "Distribution", binCall, &call));
            return expandBody(c, arguments, length, 0);
        });
    }

    HRESULT bin(const void* arguments, std::uint64_t length, const ErrorDistribution& d)
    {
        return inScope([&]() -> HRESULT {
            TemplateContext* c = context_;
            setTemplateSource(c, arguments, length);
            TemplateValue value;
            VM_RETURN_IF_FAILED(readTemplateArgument(c, &value));
            const std::int32_t i = argumentToInt(value);
            VM_RETURN_IF_FAILED(expectTemplateChar(c, u','));
            const std::uint64_t body = c->position;
            static const char kNotAvailable[] = "N/A";
            // The same name is bound with one of two types: a number for a valid bin, a text
            // otherwise. Index -1 therefore still expands the body and shows N/A, unlike camera(),
            // which expands nothing for a bad index.
            if (i >= 0 && i < static_cast<std::int32_t>(kDistributionBins))
                VM_RETURN_IF_FAILED(registerTemplateVariable(c, "ithValue", kDouble, &d.bins[i]));
            else
                VM_RETURN_IF_FAILED(registerTemplateVariable(c, "ithValue", kNarrow, kNotAvailable));
            return expandBody(c, arguments, length, body);
        });
    }

    Holder<ISfmPipeline> images_;
    Holder<IComponent> component_;
    CameraErrorResults results_;
    TemplateContext* context_ = nullptr;
};

// Expands a body once for every bin of a histogram. The callbacks share histogram() and expand()
// and differ only in the Filler value, which tells fill() what to measure. bins_ holds the counts
// of the latest call and is sized and zeroed again by each one.
class HistogramFunctions final : public ComObject<HistogramFunctions, PlainTemplateDataProvider> {
public:
    HRESULT init(ReportComponentSource source)
    {
        if (!source.find)
            return E_INVALIDARG;
        source_ = std::move(source);
        return S_OK;
    }
    std::uint32_t GetFlags() override { return 2; }
    HRESULT registerFunctions(TemplateContext* context) override
    {
        if (!context)
            return E_INVALIDARG;
        context_ = context;
        VM_RETURN_IF_FAILED(registerTemplateFunction(context, "TiePointsHistogram", tiePointsCall, this));
        VM_RETURN_IF_FAILED(registerTemplateFunction(context, "TiePoints3DHistogram", tiePoints3dCall, this));
        VM_RETURN_IF_FAILED(registerTemplateFunction(context, "TracksStats", tracksCall, this));
        return registerTemplateFunction(context, "CamerasConnectivityStats", connectivityCall, this);
    }

private:
    enum class Filler { TiePoints, TiePoints3D, Tracks };

    // Makes the expected effort grow with the number of reference points in the current component:
    // 2,000,000 points give 2.0. Comparing with S_OK matters because S_FALSE, the answer for no
    // current component, is a success code. Every such case weighs 0.
    float expandWeight() override
    {
        Holder<IComponent> component;
        TrackPoint* points = nullptr;
        std::int32_t count = 0;
        if (!source_.current || source_.current(component.put()) != S_OK || !component ||
            FAILED(component->getReferencePoints(&points, &count)))
            return 0;
        return static_cast<float>(std::max(count, 0) * 0.000001);
    }

    static HRESULT tiePointsCall(const void* a, std::uint64_t n, void* self, const TemplateFunctionEntry*)
    {
        return static_cast<HistogramFunctions*>(self)->histogram(a, n, Filler::TiePoints);
    }
    static HRESULT tiePoints3dCall(const void* a, std::uint64_t n, void* self, const TemplateFunctionEntry*)
    {
        return static_cast<HistogramFunctions*>(self)->histogram(a, n, Filler::TiePoints3D);
    }
    static HRESULT tracksCall(const void* a, std::uint64_t n, void* self, const TemplateFunctionEntry*)
    {
        return static_cast<HistogramFunctions*>(self)->histogram(a, n, Filler::Tracks);
    }
    static HRESULT connectivityCall(const void*, std::uint64_t, void*, const TemplateFunctionEntry*)
    {
        return E_NOTIMPL;
    }

    // The scope encloses the guarded part, and expand() runs inside answerOutOfMemory because
    // sizing the bins and the camera scales allocates memory.
    HRESULT histogram(const void* arguments, std::uint64_t length, Filler filler)
    {
        TemplateScopeGuard scope(context_);
        VM_RETURN_IF_FAILED(scope.result());
        return answerOutOfMemory([&] { return expand(arguments, length, filler); });
    }

    // Reads id, bin width and bin count in that order, counts the values into bins_, then walks
    // the bins. All arguments are parsed before the component is looked up, so a malformed call
    // fails without touching bins_.
    HRESULT expand(const void* arguments, std::uint64_t length, Filler filler)
    {
        TemplateContext* c = context_;
        setTemplateSource(c, arguments, length);
        PagedStore<char> scratch{1024};
        GUID id{};
        VM_RETURN_IF_FAILED(readComponentId(c, scratch, &id));
        // The width may be quoted: a text gives its leading number.
        double width = 0.0;
        VM_RETURN_IF_FAILED(readTemplateNumber(c, scratch, &width));
        TemplateValue value;
        VM_RETURN_IF_FAILED(expectTemplateChar(c, u','));
        VM_RETURN_IF_FAILED(readTemplateArgument(c, &value));
        const std::int32_t count = argumentToInt(value);
        VM_RETURN_IF_FAILED(expectTemplateChar(c, u','));
        const std::uint64_t body = c->position;
        Holder<IComponent> component;
        StringHolder name;
        const HRESULT found = source_.find(id, component.put(), name.put());
        VM_RETURN_IF_FAILED(found);
        if (found == S_FALSE || !component)
            return E_INVALIDARG;
        // A negative count is treated as zero bins. The loop at the end then has nothing to do and
        // the body is not expanded at all.
        bins_.assign(static_cast<std::size_t>(std::max(count, 0)), 0);
        VM_RETURN_IF_FAILED(fill(component.get(), filler, width));
        // Sums only what landed in a bin. Values past the last bin are not part of the total, so
        // it can be smaller than the number of tracks.
        std::uint32_t total = 0, largest = 0;
        for (std::uint32_t b : bins_) {
            total += b;
            largest = std::max(largest, b);
        }
        // The variables are registered once on the address of this record, and the loop rewrites
        // the record before each expansion. It has to be the same object for all bins, or the
        // template would go on reading the first one.
        struct Bin {
            std::uint32_t index;
            std::uint32_t count;
            double value;
            std::uint32_t cumsum;
        } bin{};
        VM_RETURN_IF_FAILED(registerTemplateVariable(c, "histTotalSum", kUInt32, &total));
        VM_RETURN_IF_FAILED(registerTemplateVariable(c, "histMaxCount", kUInt32, &largest));
        const TemplateVariableDescriptor table[] = {
            {"histIndex", kUInt32, offsetof(Bin, index)},
            {"histCount", kUInt32, offsetof(Bin, count)},
            {"histValue", kDouble, offsetof(Bin, value)},
            {"histCumsum", kUInt32, offsetof(Bin, cumsum)},
        };
        VM_RETURN_IF_FAILED(registerTemplateVariables(c, table, std::size(table), &bin));
        for (std::size_t i = 0; i < bins_.size(); ++i) {
            bin.index = static_cast<std::uint32_t>(i);
            bin.count = bins_[i];
            // With width 0.5 and counts 3, 1 and 2, the passes show the values 0.5, 1.0 and 1.5
            // and the running sums 3, 4 and 6. The last sum equals histTotalSum.
            bin.value = static_cast<double>(i + 1) * width;
            bin.cumsum += bins_[i];
            VM_RETURN_IF_FAILED(expandBody(c, arguments, length, body));
        }
        return S_OK;
    }

    void count(float binPosition)
    {
        // Written as a negated comparison so that NaN is rejected together with negative
        // positions. The upper test comes before the integer conversion, which is undefined for a
        // float that does not fit the target type.
        if (!(binPosition >= 0) || binPosition >= static_cast<float>(bins_.size()))
            return;
        // The conversion cuts off the fraction, so bin k takes positions from k up to but not
        // including k + 1. The bound is then tested once more as an integer, independent of how
        // the size was rounded to float.
        const auto k = static_cast<std::uint64_t>(binPosition);
        if (k < bins_.size())
            ++bins_[k];
    }

    // Turns each measured value into a bin position by dividing it by the width. For tracks with
    // width 2, a point with 5 observations has position 2.5 and lands in bin 2, whose histValue is
    // 6.
    HRESULT fill(IComponent* component, Filler filler, double width)
    {
        std::fill(bins_.begin(), bins_.end(), 0u);
        if (filler == Filler::TiePoints3D)
            return E_NOTIMPL;
        // A width of 0 makes this infinite in IEEE arithmetic. The products are then infinite or
        // NaN, and count() drops both, so the histogram stays empty without an extra check.
        const float r = 1.0f / static_cast<float>(width);
        TrackPoint* points = nullptr;
        std::int32_t pointCount = 0;
        VM_RETURN_IF_FAILED(component->getPoints(&points, &pointCount));
        // Track lengths need only the points, so this case returns before the camera scales and
        // the projector are fetched.
        if (filler == Filler::Tracks) {
            for (std::int32_t i = 0; i < pointCount; ++i)
                count(static_cast<float>(points[i].observationCount) * r);
            return S_OK;
        }
        std::vector<float> scales;
        VM_RETURN_IF_FAILED(cameraPixelScales(component, source_.frontEnd.get(), &scales));
        CameraRecord* cameras = nullptr;
        std::int32_t cameraCount = 0;
        VM_RETURN_IF_FAILED(component->getCameras(&cameras, &cameraCount));
        ICameraModelProjector* projector = component->getCameraModelObject();
        // A point with fewer than two observations is left out of the error histogram, whereas the
        // track histogram above counts it. The totals of the two can therefore differ for the same
        // component.
        for (std::int32_t i = 0; i < pointCount; ++i)
            if (points[i].observationCount > 1)
                count(trackReprojectionError(projector, cameras, static_cast<std::uint32_t>(cameraCount), points[i],
                                             scales) *
                      r);
        return S_OK;
    }

    ReportComponentSource source_;
    std::vector<std::uint32_t> bins_;
    TemplateContext* context_ = nullptr;
};

} // namespace

ReportComponentSource reportComponentSourceOf(const AppServices& services)
{
    ReportComponentSource source;
    // Without these services the source is returned with no functions set. The providers that take
    // a source notice this in init and answer E_INVALIDARG.
    if (!services.stores || !services.components)
        return source;
    // The lambdas capture this holder by value, so each keeps its own reference to the store and
    // none of them depends on `services` after the return.
    Holder<IComponentStore> held = services.components;
    source.frontEnd.retain(services.stores->sfmPipeline());
    source.find = [held](const GUID& id, IComponent** component, IString** name) -> HRESULT {
        Holder<IComponentEntry> entry;
        // A failed lookup is reported as S_FALSE, meaning that no component has this id. Failures
        // after this point concern an entry that exists and are passed on as real errors.
        if (FAILED(held->findComponentEntryById(id, entry.put())) || !entry)
            return S_FALSE;
        VM_RETURN_IF_FAILED(entry->getComponent(component));
        return entry->getName(name);
    };
    source.count = [held]() { return held->getComponentCount(); };
    source.entry = [held](std::int32_t index, IComponentEntry** entry) { return held->getComponent(index, entry); };
    // Folds a failure and a null result into S_FALSE, so callers have a single case for no current
    // component. The pointer is looked at only when the call succeeded.
    source.current = [held](IComponent** component) -> HRESULT {
        const HRESULT hr = held->getCurrentComponentObject(component);
        return FAILED(hr) || !*component ? S_FALSE : S_OK;
    };
    return source;
}

// The parameter is a reference to the array, so sizeof gives 40 and not the size of a pointer. The
// braced form takes 38 characters and a terminator. If formatting fails the text is empty, so
// callers always get a terminated string.
void formatReportGuid(const GUID& id, char (&text)[40])
{
    if (FAILED(formatGuid(id, text, sizeof text)))
        text[0] = 0;
}

HRESULT createReportDataObject(ITemplateDataProvider** out, ReportComponentSource source)
{
    return createObject<ITemplateDataProvider, ComponentReportProvider>(out, std::move(source));
}

HRESULT createCameraErrorsDataObject(ITemplateDataProvider** out, ISfmPipeline* images, IComponent* component)
{
    return createObject<ITemplateDataProvider, CameraErrorsProvider>(out, images, component);
}

HRESULT createHistogramFunctionsProvider(ITemplateDataProvider** out, ReportComponentSource source)
{
    return createObject<ITemplateDataProvider, HistogramFunctions>(out, std::move(source));
}

// The cast gives null for a null pointer and for any other kind of provider. A camera errors
// provider that holds no computed data yields a pointer to empty vectors, so check their size as
// well. The pointer refers into the provider and is valid only while that lives.
const CameraErrorResults* cameraErrorResults(ITemplateDataProvider* provider)
{
    auto* known = dynamic_cast<CameraErrorsProvider*>(provider);
    return known ? &known->results() : nullptr;
}

std::u16string formatReportDuration(double seconds)
{
    // The negated test also catches NaN, which fails every comparison.
    if (!(seconds >= 0))
        return u"---";
    // The cap keeps the conversion within the range of long long, even for infinity. It also
    // bounds the day count to 11 digits, so the text fits the buffer easily.
    const auto total = static_cast<long long>(std::min(seconds, 1e15));
    const long long days = total / 86400, h = total / 3600 % 24, m = total / 60 % 60, s = total % 60;
    char buffer[64];
    if (days > 0)
        std::snprintf(buffer, sizeof buffer, "%02lldd %02lldh:%02lldm:%02llds", days, h, m, s);
    else
        std::snprintf(buffer, sizeof buffer, "%02lldh:%02lldm:%02llds", h, m, s);
    // The formatted text is plain ASCII, so widening it one character at a time gives correct
    // UTF-16.
    return std::u16string(buffer, buffer + std::strlen(buffer));
}

} // namespace vm
