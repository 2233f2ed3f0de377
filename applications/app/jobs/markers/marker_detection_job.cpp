/*
 * Runs the marker search over a project's images and turns what it finds into control point
 * measurements. The task resolves input ids to file paths, then a parallel loop hands the images
 * out through a shared counter. Each thread owns a chain in which the detector passes candidates
 * to a decoder, and the decoder passes codes to a sink that appends to that thread's list. The
 * lists are merged under a mutex, thinned by name count and posted to the main queue. One failed
 * image ends the run before anything is posted. A chain must be set up before it processes an
 * image.
 */
#include "applications/app/jobs/markers/marker_detection_job.h"

#include "applications/app/context/shell_utilities.h"
#include "applications/app/jobs/controlpoints/measurement_commands.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/parallel.h"
#include "applications/core/tasks/task_posting.h"
#include "applications/core/templates/message_template.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "applications/imaging/markers/marker_codes.h"
#include "applications/imaging/markers/marker_detector.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vm {

// A null store gives type 0 and minimum 1, the same values used when a key is absent. The type is
// not checked here; MarkerThreadChain::setUp refuses one outside 0 to 3 when the job runs.
MarkerDetectionSettings readMarkerDetectionSettings(IPropertySet* settings)
{
    MarkerDetectionSettings out;
    if (settings) {
        out.markerType = settings->GetInt32(u"detectMarkersMarkerType", 0);
        out.minMeasurements = settings->GetUInt32(u"detectMarkersMinMeasurements", 1);
    }
    return out;
}

// The text doubles as the grouping key in filterMarkerMeasurements, so one type and code must give
// the same name in each image.
HRESULT markerPointName(std::int32_t type, std::uint32_t code, StringHolder& out)
{
    const char16_t* label = markerTypeLabel(type);
    if (!label)
        return E_NOTIMPL;
    // A space, up to ten digits (4294967295) and the ending 0 need 12 bytes.
    char digits[16];
    std::snprintf(digits, sizeof digits, " %u", code);
    char16_t text[128];
    std::size_t n = 0;
    // The label is cut at 100 characters; with at most 11 from `digits` and the ending 0, no more
    // than 112 of the 128 places are used.
    for (const char16_t* c = label; *c && n < 100; ++c)
        text[n++] = *c;
    for (const char* c = digits; *c; ++c)
        text[n++] = char16_t(*c);
    text[n] = 0;
    return setString(out, text);
}

HRESULT markerDetectionInputs(const std::vector<std::uint32_t>& selected, std::uint32_t inputCount,
                              std::vector<std::uint32_t>& out)
{
    return answerOutOfMemory([&] {
        out.clear();
        // A single selected id counts as no selection: {5} with 4 inputs gives 0, 1, 2, 3, while
        // {5, 7} is taken as it stands.
        if (selected.size() >= 2) {
            out = selected;
            return S_OK;
        }
        out.resize(inputCount);
        for (std::uint32_t i = 0; i < inputCount; ++i)
            out[i] = i;
        return S_OK;
    });
}

// Works in two passes, because an item can be judged only once all names are counted: with names
// A, B, A and a minimum of 2, both A items are kept and B is dropped. A minimum of 0 or 1 keeps
// everything. `*out` stays null unless the whole copy succeeds.
HRESULT filterMarkerMeasurements(IMeasurementList* merged, std::uint32_t minimum, IMeasurementList** out)
{
    if (!merged || !out)
        return E_POINTER;
    *out = nullptr;
    MeasurementItem* items = nullptr;
    std::uint32_t count = 0;
    VM_RETURN_IF_FAILED(merged->items(&items, &count));
    Holder<IMeasurementList> result;
    VM_RETURN_IF_FAILED(createMeasurementList(result.put()));
    VM_RETURN_IF_FAILED(answerOutOfMemory([&]() -> HRESULT {
        std::unordered_map<std::u16string, std::uint32_t> counts;
        auto nameOf = [&](const MeasurementItem& item) {
            // Items without a name are counted together under the empty text.
            const char16_t* text = item.name ? stringText(item.name.get()) : nullptr;
            return std::u16string(text ? text : u"");
        };
        for (std::uint32_t i = 0; i < count; ++i)
            ++counts[nameOf(items[i])];
        for (std::uint32_t i = 0; i < count; ++i) {
            if (counts[nameOf(items[i])] < minimum)
                continue;
            // A copy shares the name (one more reference).
            const MeasurementItem copy = items[i];
            MeasurementItem* slot = nullptr;
            VM_RETURN_IF_FAILED(result->append(&slot));
            *slot = copy;
        }
        return S_OK;
    }));
    *out = result.detach();
    return S_OK;
}

namespace {

// Turns each decoded target of the current image into a measurement item.
class TargetMeasurementSink final : public ComObject<TargetMeasurementSink, IMarkerDetectionSink> {
public:
    // The decoder calls this while process is running, so the image index and size must already be
    // those of the current image. Elements 2 and 5 of the matrix serve as the target's centre in
    // pixels. For a 4000 x 3000 image and a centre of (3000, 1000), x is (3000 - 2000) / 4000 =
    // 0.25 and y is (1000 - 1500) / 4000 = -0.125. Dividing both by the longer side keeps the
    // scale equal on the two axes.
    HRESULT onMarkerDetected(const MarkerDetection& detection) override
    {
        Matrix3 m;
        VM_RETURN_IF_FAILED(targetToImage(*detection.candidate, &m));
        const double side = double(std::max(width, height));
        const float x = float((m.m[2] - width * 0.5) / side);
        const float y = float((m.m[5] - height * 0.5) / side);
        StringHolder name;
        VM_RETURN_IF_FAILED(markerPointName(type, std::uint32_t(detection.code), name));
        return appendMeasurement(list, imageIndex, -1, x, y, name.get());
    }

    // A plain pointer without a reference: the list must outlive the detection runs that append to
    // it.
    IMeasurementList* list = nullptr;
    std::int32_t type = 0;
    std::uint32_t imageIndex = 0, width = 0, height = 0;
};

// The detector's candidate consumer: forwards to the decoder it holds.
class TargetDecoderSlot final : public ComObject<TargetDecoderSlot, IMarkerCandidateSink> {
public:
    HRESULT decodeMarker(const MarkerCandidate& candidate, const std::uint8_t* patch) override
    {
        // Without a decoder the candidate is answered with an error code, so a chain wired
        // incompletely does not pass for an image without markers.
        return decoder ? decoder->decodeMarker(candidate, patch) : kMarkerStageMissing;
    }
    Holder<IMarkerDecoder> decoder;
};

// One thread's chain, reused for every image the thread takes.
class MarkerThreadChain {
public:
    // Builds the stages and then links them: detector to slot, slot to decoder, decoder to sink.
    // `list` is not retained, so the caller keeps it alive for as long as it calls process.
    HRESULT setUp(std::int32_t type, IMeasurementList* list)
    {
        if (type < 0 || type > 3)
            return E_NOTIMPL;
        DetectorParams params;
        VM_RETURN_IF_FAILED(defaultDetectorParams(type, &params));
        VM_RETURN_IF_FAILED(createMarkerDetector(detector_.put(), &params));
        VM_RETURN_IF_FAILED(createBlobShapeFilter(filter_.put(), nullptr));
        VM_RETURN_IF_FAILED((createObject<TargetDecoderSlot, TargetDecoderSlot>(slot_.put())));
        VM_RETURN_IF_FAILED(createMarkerDecoder(type, slot_->decoder.put()));
        VM_RETURN_IF_FAILED((createObject<TargetMeasurementSink, TargetMeasurementSink>(sink_.put())));
        sink_->list = list;
        sink_->type = type;
        detector_->setShapeFilter(filter_.get());
        detector_->setCandidateSink(slot_.get());
        slot_->decoder->setDetectionSink(sink_.get());
        // Set last, so that a chain whose set-up stopped half way is refused by process.
        ready_ = true;
        return S_OK;
    }

    // Unlinks the sink before the members are released; `sink_` is declared last of the holders
    // and goes first. The null checks cover a setUp that failed before these stages existed.
    ~MarkerThreadChain()
    {
        if (slot_ && slot_->decoder)
            slot_->decoder->setDetectionSink(nullptr);
        if (detector_)
            detector_->releaseResources();
    }

    // Opens the image as 8-bit grey, wraps it in a thresholding source whose window depends on the
    // image size, and runs the detector over that. The results arrive through the sink, not
    // through the return value. If the run fails, markers found before that may already be in the
    // list.
    HRESULT process(const char16_t* path, std::uint32_t index)
    {
        if (!ready_)
            return E_UNEXPECTED;
        Holder<IWICBitmapSource> grey;
        VM_RETURN_IF_FAILED(helper_.openImageConverted(path, GUID_WICPixelFormat8bppGray, grey.put()));
        std::uint32_t w = 0, h = 0;
        VM_RETURN_IF_FAILED(grey->GetSize(&w, &h));
        ThresholdParams threshold;
        threshold.window = markerThresholdWindow(w, h);
        threshold.offsetMode = 1;
        threshold.offset = 15;
        Holder<IWICBitmapSource> binary;
        VM_RETURN_IF_FAILED(createBinarizingSource(binary.put(), &threshold, grey.get()));
        // These describe the current image to the sink and must be set before the run; left over
        // from the previous image, they would give wrong ids and coordinates.
        sink_->imageIndex = index;
        sink_->width = w;
        sink_->height = h;
        return runMarkerDetection(binary.get(), detector_.get());
    }

private:
    ImagingHelper helper_;
    Holder<IMarkerDetector> detector_;
    Holder<IBlobShapeFilter> filter_;
    Holder<TargetDecoderSlot> slot_;
    Holder<TargetMeasurementSink> sink_;
    bool ready_ = false;
};

// Keeps its own copies of the services, settings and ids, so nothing the caller passed by
// reference has to outlive the creation call.
class MarkerDetectionTask final : public ComObject<MarkerDetectionTask, ITask> {
public:
    HRESULT init(const AppServices& services, const MarkerDetectionSettings& settings,
                 const std::vector<std::uint32_t>& selected, IProgressReportCallback* progress)
    {
        services_ = services;
        progress_.retain(progress);
        settings_ = settings;
        return answerOutOfMemory([&] {
            selected_ = selected;
            return S_OK;
        });
    }

    // Uses the progress callback given at creation, not the one passed in here. With no inputs the
    // stage is skipped, the filtered list is empty and the job succeeds.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (!services_.stores)
            return E_UNEXPECTED;
        ISfmPipeline* frontEnd = services_.stores->sfmPipeline();
        if (!frontEnd)
            return E_UNEXPECTED;
        std::vector<std::uint32_t> inputs;
        VM_RETURN_IF_FAILED(markerDetectionInputs(selected_, frontEnd->getInputCount(), inputs));
        std::vector<std::u16string> paths;
        // Paths are fetched before the threads start, so the loop works on plain strings and does
        // not call the pipeline. An input that can't be fetched or has no path leaves an empty
        // string, which runLoop later treats as a failed image.
        VM_RETURN_IF_FAILED(answerOutOfMemory([&]() -> HRESULT {
            paths.resize(inputs.size());
            for (std::size_t i = 0; i < inputs.size(); ++i) {
                Holder<ISfmInput> input;
                if (SUCCEEDED(frontEnd->getInput(inputs[i], input.put())) && input && input->getPath())
                    paths[i] = input->getPath();
            }
            return S_OK;
        }));
        Holder<IMeasurementList> merged;
        VM_RETURN_IF_FAILED(createMeasurementList(merged.put()));
        HRESULT status = S_OK;
        if (!inputs.empty()) {
            if (progress_)
                progress_->BeginStage(kDetectMarkersStage, 1.0f);
            status = runLoop(inputs, paths, merged.get());
            // Runs on failure too, so that the stage begun above is closed in either case.
            if (progress_)
                progress_->EndStage(status, nullptr);
        }
        if (FAILED(status))
            return status;
        Holder<IMeasurementList> result;
        VM_RETURN_IF_FAILED(filterMarkerMeasurements(merged.get(), settings_.minMeasurements, result.put()));
        std::uint32_t count = 0;
        VM_RETURN_IF_FAILED(result->items(nullptr, &count));
        // Nothing passed the filter: no command is posted and there is no queue to wait for.
        if (count == 0)
            return S_OK;
        VM_RETURN_IF_FAILED(postAddMeasurementsList(services_, result.get(), progress_.get()));
        // The steps after this one must see the points: wait until the main
        // queue has run the command (E_ABORT when the program shuts down).
        return waitForMainQueue();
    }

private:
    // Returns the first failure recorded by a thread. `lock` guards `status`, `processed` and
    // `merged`; `inputs` and `paths` are only read. Threads finish in no fixed order, so items in
    // `merged` are not sorted by image.
    HRESULT runLoop(const std::vector<std::uint32_t>& inputs, const std::vector<std::u16string>& paths,
                    IMeasurementList* merged)
    {
        std::mutex lock;
        HRESULT status = S_OK;
        std::uint32_t processed = 0;
        const std::uint32_t total = std::uint32_t(inputs.size());
        std::atomic<std::uint64_t> next{0};
        auto body = [&](int) -> HRESULT {
            // Declared before the chain, so it is destroyed after it; the chain's sink holds a
            // plain pointer to this list.
            Holder<IMeasurementList> own;
            HRESULT result = createMeasurementList(own.put());
            MarkerThreadChain chain;
            if (SUCCEEDED(result))
                result = chain.setUp(settings_.markerType, own.get());
            // A thread whose set-up failed takes no image; the others share
            // them all through the counter.
            while (SUCCEEDED(result)) {
                // Each value is handed out once, so no image is searched twice. Relaxed order is
                // enough, as the counter publishes no other data; results are passed on under the
                // mutex.
                const std::uint64_t k = next.fetch_add(1, std::memory_order_relaxed);
                if (k >= inputs.size())
                    break;
                HRESULT image = paths[k].empty() ? E_FAIL : chain.process(paths[k].c_str(), inputs[k]);
                // Taken after the slow image work. Holding it while reporting keeps the progress
                // count rising in step and the reports from overlapping.
                std::lock_guard<std::mutex> guard(lock);
                if (SUCCEEDED(image)) {
                    ++processed;
                    const HRESULT reported = reportProgress(progress_.get(), processed, total);
                    // A failing progress report, such as a cancellation, stops this thread with
                    // that code. Otherwise a failure recorded by another thread stops it with
                    // E_ABORT, which can't replace the recorded code because `status` is already
                    // set.
                    result = FAILED(reported) ? reported : FAILED(status) ? E_ABORT : image;
                } else {
                    // The first failure is kept and logged; later ones just end their own thread.
                    if (SUCCEEDED(status)) {
                        status = image;
                        logFailure(image, inputs[k], paths[k]);
                    }
                    result = image;
                }
            }
            std::lock_guard<std::mutex> guard(lock);
            // A thread that stopped on a failure contributes nothing, which loses no result since
            // the job fails as a whole.
            if (SUCCEEDED(result) && own) {
                MeasurementItem* items = nullptr;
                std::uint32_t count = 0;
                result = own->items(&items, &count);
                for (std::uint32_t i = 0; SUCCEEDED(result) && i < count; ++i) {
                    const MeasurementItem copy = items[i];
                    MeasurementItem* slot = nullptr;
                    result = merged->append(&slot);
                    if (SUCCEEDED(result))
                        *slot = copy;
                }
            }
            // Failures from set-up, progress reports and merging are recorded here. Threads still
            // working notice after their next image and stop.
            if (FAILED(result) && SUCCEEDED(status))
                status = result;
            return S_OK;
        };
        const HRESULT region = parallelRegion(
            ParallelTeam::ofThisThread(), [] { return S_OK; }, body);
        // The body returns S_OK even after a failure, so `status` comes first; `region` matters
        // only when no thread recorded one.
        return FAILED(status) ? status : region;
    }

    // Names the image by its path, or by its input id when the path is empty. If the template
    // yields no text, the message id is reported instead.
    void logFailure(HRESULT code, std::uint32_t id, const std::u16string& path)
    {
        if (!progress_)
            return;
        StringHolder message;
        const char16_t* text = nullptr;
        std::uint32_t textId = kFailedToDetectMarkersId;
        if (!path.empty()) {
            textId = kFailedToDetectMarkersPath;
            const MessageArgument argument{"path", std::uint32_t(TemplateValueType::WideText), path.c_str()};
            text = formatMessageTemplate(textId, 1, &argument, message);
        } else {
            const MessageArgument argument{"id", std::uint32_t(TemplateValueType::UInt32), &id};
            text = formatMessageTemplate(textId, 1, &argument, message);
        }
        (void)progress_->ReportError(code, text ? textArgument(text) : stringIdArgument(textId), nullptr);
    }

    AppServices services_;
    Holder<IProgressReportCallback> progress_;
    MarkerDetectionSettings settings_;
    std::vector<std::uint32_t> selected_;
};

} // namespace

// Runs a single chain on the calling thread, without progress reports or the minimum filter;
// `list` receives the items directly.
HRESULT detectMarkersInImageFile(const char16_t* path, std::int32_t type, std::uint32_t inputIndex,
                                 IMeasurementList* list)
{
    if (!path || !list)
        return E_POINTER;
    MarkerThreadChain chain;
    VM_RETURN_IF_FAILED(chain.setUp(type, list));
    return chain.process(path, inputIndex);
}

HRESULT createMarkerDetectionTask(ITask** out, const AppServices& services, const MarkerDetectionSettings& settings,
                                  const std::vector<std::uint32_t>& selectedInputs, IProgressReportCallback* progress)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The front end, and what the posted "Add Control Points Measurements"
    // command uses.
    if (!services.stores || !services.queues || !services.events || !services.project)
        return E_INVALIDARG;
    return createObject<ITask, MarkerDetectionTask>(out, services, settings, selectedInputs, progress);
}

HRESULT startMarkerDetection(const AppServices& services, ITask** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!services.settings || !services.queues)
        return E_INVALIDARG;
    const MarkerDetectionSettings settings = readMarkerDetectionSettings(services.settings->userSettings());
    std::vector<std::uint32_t> selected;
    Holder<ICameraSet> set;
    // A selection that can't be read is treated as empty, so the job then covers all inputs
    // instead of failing.
    if (SUCCEEDED(getServiceIdSet(services.selection.get(), set.put())) && set) {
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            IdSetIterator it;
            for (set->begin(it); it.node; it.table->next(it))
                selected.push_back(it.node->key);
            return S_OK;
        }));
    }
    Holder<IProgressReportCallback> progress;
    (void)services.queues->getProgressSink(progress.put());
    // The sink's result is ignored above: without one, the job is still created and skips its
    // stage and failure reports.
    return createMarkerDetectionTask(out, services, settings, selected, progress.get());
}

} // namespace vm
