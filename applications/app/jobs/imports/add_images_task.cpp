/*
 * Adds images to the project's alignment front end, from a path list or a folder scan, and starts
 * feature detection in the background. The adding task collects all paths first, adds them one by
 * one with their folder's shared metadata, and notes inputs whose GPS treatment should change.
 * Only after the last image does it group calibrations and post one GPS task for the noted inputs,
 * so both steps see the complete set. The detection task is separate and gives way to a newer one.
 * The create functions at the end only package arguments; most checks of the services happen when
 * the adding task runs.
 */
#include "applications/app/jobs/imports/add_images_task.h"

#include "applications/app/context/image_decoder_filters.h"
#include "applications/app/context/shell_utilities.h"
#include "applications/app/jobs/alignment/align_task.h"
#include "applications/app/jobs/imports/calibration_groups.h"
#include "applications/app/jobs/imports/gps_ignore_task.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/tasks/coalescing_task.h"
#include "applications/core/templates/message_template.h"
#include "applications/imaging/codecs/wic_interfaces.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/import/image_collection.h"
#include "applications/imaging/input/image_input.h"
#include "applications/imaging/input/xmp_query_reader.h"
#include "platform/file_system.h"

#include <cstdio>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vm {

namespace {

constexpr std::uint32_t kFailedToAddImage = 7134;
// Classes answered by the sensor database; checkInputGps turns 2 into prior flags 512 and 3 into
// 1024.
constexpr std::uint32_t kGpsClassPosition = 2;
constexpr std::uint32_t kGpsClassPrecise = 3;

// The shared metadata of each folder, read at most once per run (a folder
// without the file is remembered too).
class FolderMetadataTable {
public:
    // Succeeds with a null reader when the folder has no usable shared metadata. Otherwise the
    // caller receives a reference of its own, while the table keeps one for the folder's next
    // image.
    HRESULT find(const std::u16string& path, IWICMetadataQueryReader** out)
    {
        *out = nullptr;
        const std::size_t slash = path.find_last_of(u"\\/");
        // The separator stays on the key, so the file name can be appended directly:
        // "D:/set/a.jpg" gives "D:/set/" and "D:/set/_common.xmp".
        const std::u16string folder = slash == std::u16string::npos ? path : path.substr(0, slash + 1);
        auto found = folders_.find(folder);
        if (found == folders_.end()) {
            Holder<IWICMetadataQueryReader> reader;
            Holder<IStream> stream;
            const std::u16string file = folder + u"_common.xmp";
            if (SUCCEEDED(createFileStream(stream.put(), file.c_str(), 0)) && stream) {
                // A shared file that cannot be read as metadata is treated like an absent one and
                // does not stop the import.
                if (FAILED(createXmpQueryReader(reader.put(), stream.detach())))
                    reader.reset();
            }
            // A null reader is stored too, which spares the next images of this folder another
            // attempt to open the file.
            found = folders_.emplace(folder, std::move(reader)).first;
        }
        *out = Holder<IWICMetadataQueryReader>(found->second).detach();
        return S_OK;
    }

private:
    std::unordered_map<std::u16string, Holder<IWICMetadataQueryReader>> folders_;
};

class AddImagesTask final : public ComObject<AddImagesTask, ITask> {
public:
    // Stores the arguments unchecked. A non-empty `paths` makes the run use the list, with
    // `baseFolder` passed to its parser; otherwise `baseFolder` is the folder to scan, and only
    // then do `filter` and `subfolders` matter.
    HRESULT init(const AppServices& services, std::u16string paths, std::u16string baseFolder, std::u16string filter,
                 bool subfolders)
    {
        services_ = services;
        paths_ = std::move(paths);
        baseFolder_ = std::move(baseFolder);
        filter_ = std::move(filter);
        subfolders_ = subfolders;
        return S_OK;
    }

    // Both arguments are ignored: progress goes to the sink obtained from the queues.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        return answerOutOfMemory([&] { return addImages(); });
    }

private:
    friend class ComObject<AddImagesTask, ITask>;
    ~AddImagesTask() override = default;

    HRESULT addImages();
    HRESULT checkInputGps(ISfmInput* input);
    HRESULT finishAddImages();

    AppServices services_;
    std::u16string paths_;
    std::u16string baseFolder_;
    std::u16string filter_;
    bool subfolders_ = false;
    // Read from the settings once per run, before the first image, so that all images of a run are
    // judged alike.
    bool ignoreGps_ = false;
    // The inputs collected for the GPS decision with their wanted flags,
    // in collection order.
    std::vector<std::pair<std::uint32_t, std::int32_t>> gpsInputs_;
};

// The early returns all lie before BeginStage. After it, every failure is carried in `result` down
// to EndStage, so a stage once begun is also ended; keep to this when adding steps.
HRESULT AddImagesTask::addImages()
{
    if (!services_.queues || !services_.stores || !services_.settings || !services_.project)
        return E_UNEXPECTED;
    Holder<IProgressReportCallback> sink;
    (void)services_.queues->getProgressSink(sink.put());
    Holder<ISfmPipeline> frontEnd(services_.stores->sfmPipeline());
    if (!sink || !frontEnd)
        return E_UNEXPECTED;

    // Collection: nothing is added or marked when it fails.
    std::vector<std::u16string> list;
    // createAddImagesTask appends two terminators, so an empty list still has length 2. The first
    // character therefore decides, not the length alone.
    if (!paths_.empty() && paths_[0] != 0) {
        VM_RETURN_IF_FAILED(parseImageList(paths_.c_str(), baseFolder_.c_str(), 0, list));
    } else if (!baseFolder_.empty()) {
        const HRESULT collected = collectFolderImages(baseFolder_.c_str(), filter_.c_str(), subfolders_, list);
        // The collection answers any unreadable folder alike; a folder that
        // is not there at all is the common mistake, and its own code says so.
        if (FAILED(collected))
            return FAILED(fileExists(baseFolder_.c_str())) ? HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) : collected;
    } else {
        return E_UNEXPECTED;
    }

    IPropertySet* settings = services_.settings->userSettings();
    const bool groupByExif = settings && settings->GetBool(u"AppGroupCalibrationsExif", false);
    const bool forceEqual = settings && settings->GetBool(u"AppForceEqualCalibration", false);
    ignoreGps_ = settings && settings->GetBool(u"AppIgnoreExifGPS", false);
    // Taken before the first addition: with 40 inputs present it is 40, and the grouping below
    // starts there, leaving the earlier inputs out.
    const std::uint32_t firstNew = frontEnd->getInputCount();

    sink->BeginStage(kAddImagesStage, 1.0f);
    HRESULT result = S_OK;
    std::int32_t addedCount = 0;
    FolderMetadataTable folders;
    gpsInputs_.clear();
    const auto count = static_cast<std::uint32_t>(list.size());
    // The first failure ends the loop. Inputs added up to then stay in the front end, but get
    // neither calibration groups nor a GPS task.
    for (std::uint32_t i = 0; i < count && SUCCEEDED(result); ++i) {
        const std::u16string& path = list[i];
        Holder<IWICMetadataQueryReader> shared;
        result = folders.find(path, shared.put());
        if (FAILED(result))
            break;
        Holder<ISfmInput> input;
        // `shared` may be null here. S_FALSE is a success that is not counted as an addition,
        // though the input is still announced and its GPS checked.
        const HRESULT addResult = frontEnd->addInput(path.c_str(), shared.get(), 0, input.put());
        if (FAILED(addResult)) {
            StringHolder message;
            const MessageArgument argument{"imageName", static_cast<std::uint32_t>(TemplateValueType::WideText),
                                           path.c_str()};
            const char16_t* text = formatMessageTemplate(kFailedToAddImage, 1, &argument, message);
            (void)sink->ReportError(addResult, text ? textArgument(text) : stringIdArgument(kFailedToAddImage),
                                    nullptr);
            result = addResult;
            break;
        }
        if (addResult != S_FALSE)
            ++addedCount;
        // The event's data is the address of the input pointer.
        ISfmInput* newInput = input.get();
        (void)sink->ReportIntermediateResult(kAddImagesInputAdded, &newInput);
        if (input)
            result = checkInputGps(input.get());
        // The sink's answer becomes the result, so a failure code from it stops the run. Progress
        // is zero-based: three images report 0, 1 and 2 of 3.
        if (SUCCEEDED(result))
            result = sink->ReportProgress(i, count);
    }
    if (SUCCEEDED(result)) {
        // Equal calibration wins when both settings are on; the two groupings are never combined.
        if (forceEqual)
            result = applyConstantCalibrationGroups(frontEnd.get(), firstNew, nullptr);
        else if (groupByExif)
            result = applyMetadataCalibrationGroups(frontEnd.get(), firstNew, nullptr);
        if (SUCCEEDED(result))
            result = finishAddImages();
    }
    // Reached on failure too, with the count so far. The project is marked modified in either
    // case, since some images may have been added before the error.
    sink->EndStage(result, &addedCount);
    (void)services_.project->markProjectModified(true);
    return result;
}

// Notes the input when its pose prior carries other flags than wanted. With GPS ignored, the
// wanted value is 0 and the sensor database is not asked. Otherwise the camera's class decides,
// and an unnamed camera, a failed look-up or class 0 leaves the input as it is.
HRESULT AddImagesTask::checkInputGps(ISfmInput* input)
{
    std::uint32_t wanted = 0;
    if (!ignoreGps_) {
        ISensorDatabase* sensors = services_.stores->sensorDatabase();
        if (!sensors)
            return S_OK;
        Holder<IImageMetadata> metadata;
        if (FAILED(input->QueryInterface(IImageMetadata::IID_, reinterpret_cast<void**>(metadata.put()))) || !metadata)
            return S_OK;
        const char16_t* key = metadata->getCameraName();
        std::uint32_t gpsClass = 0;
        if (!key || !*key || FAILED(sensors->getGpsMode(key, &gpsClass)) || gpsClass == 0)
            return S_OK;
        wanted = gpsClass == kGpsClassPosition ? 512u : gpsClass == kGpsClassPrecise ? 1024u : 0u;
    }
    double pose[12] = {};
    std::uint32_t flags = 0;
    ICoordinateSystem* system = nullptr;
    VM_RETURN_IF_FAILED(input->getPosePrior(pose, &flags, &system));
    // The coordinate system itself is not used; the holder only releases the reference that came
    // with the prior.
    Holder<ICoordinateSystem> keep = Holder<ICoordinateSystem>::adopt(system);
    // Flags of 0 need no change. Example for a class 2 camera, wanted 512: a prior with 1024 is
    // noted as (index, 512), one with 512 is passed over.
    if (flags != 0 && flags != wanted) {
        const std::int32_t index = input->getInputIndex();
        // A negative index would turn into a huge unsigned id in the cast below.
        if (index < 0)
            return E_UNEXPECTED;
        gpsInputs_.emplace_back(static_cast<std::uint32_t>(index), static_cast<std::int32_t>(wanted));
    }
    return S_OK;
}

// Hands all noted inputs to a single GPS task; with none noted, nothing is posted.
HRESULT AddImagesTask::finishAddImages()
{
    if (gpsInputs_.empty())
        return S_OK;
    Holder<ICameraSet> inputs;
    VM_RETURN_IF_FAILED(createCameraSet(inputs.put()));
    std::unordered_map<std::uint32_t, std::int32_t> wanted;
    for (const auto& [index, flags] : gpsInputs_) {
        // An index noted twice goes into the set once and keeps its first flags. Example: (7,512),
        // (3,0), (7,512) leave 3 and 7; if the set yields 3 first, the flags become 0, 512.
        if (wanted.emplace(index, flags).second)
            VM_RETURN_IF_FAILED(inputs->add(index));
    }
    // The task pairs the i-th flags with the i-th index the set yields,
    // which is not the order the inputs were collected in.
    std::vector<std::int32_t> flags;
    IdSetIterator it;
    for (inputs->begin(it); it.node; it.table->next(it))
        flags.push_back(wanted[it.node->key]);
    return postGpsIgnoreTask(services_, inputs.get(), flags.data(), static_cast<std::uint32_t>(flags.size()));
}

// Detects features with the preset settings. It holds no state but the services, so dropping a
// waiting instance loses nothing that a later one would not do again.
class BackgroundDetectionTask final : public ComObject<BackgroundDetectionTask, ITask, ICoalescingTask> {
public:
    HRESULT init(const AppServices& services)
    {
        if (!services.stores || !services.settings || !services.queues)
            return E_INVALIDARG;
        services_ = services;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Holder<ISfmPipeline> frontEnd(services_.stores->sfmPipeline());
        IPropertySet* settings = services_.settings->userSettings();
        if (!frontEnd || !settings)
            return E_UNEXPECTED;
        Holder<IPropertySet> preset;
        VM_RETURN_IF_FAILED(makePresetSettings(settings, u"sfm\\0\\", preset.put()));
        // Must come before the detection call, which takes no settings of its own.
        VM_RETURN_IF_FAILED(frontEnd->setSfmSettingsStore(preset.get()));
        Holder<IProgressReportCallback> sink;
        (void)services_.queues->getProgressSink(sink.put());
        // The sink may be null here, as a failure to get it is ignored; the adding task refuses to
        // run without one.
        return frontEnd->detectFeaturesInBackground(sink.get());
    }
    // Says yes to whatever task it is asked about, without looking at it.
    bool IsSupersededBy(ITask*) override { return true; }
    HRESULT OnDropped() override { return S_OK; }
    // Only requests the cancellation through the queues and returns at once; it does not wait for
    // Invoke to end.
    HRESULT CancelRunning() override
    {
        (void)services_.queues->requestProcessingCancel();
        return S_OK;
    }

private:
    friend class ComObject<BackgroundDetectionTask, ITask, ICoalescingTask>;
    ~BackgroundDetectionTask() override = default;
    AppServices services_;
};

} // namespace

HRESULT createAddFilesTask(ITask** out, const AppServices& services, const char16_t* paths, std::uint64_t length)
{
    return createAddImagesTask(out, services, paths, length, nullptr);
}

HRESULT createBackgroundDetectionTask(ITask** out, const AppServices& services)
{
    return createObject<ITask, BackgroundDetectionTask>(out, services);
}

// `length` counts UTF-16 units and may span embedded zeros, so the text is copied by length, not
// up to the first terminator. Without `baseFolder` an empty text is stored, and an empty list then
// makes the run fail with E_UNEXPECTED.
HRESULT createAddImagesTask(ITask** out, const AppServices& services, const char16_t* paths, std::uint64_t length,
                            const char16_t* baseFolder)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!paths)
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        std::u16string list(paths, static_cast<std::size_t>(length));
        // The list always ends with an empty text.
        list.push_back(0);
        list.push_back(0);
        return createObject<ITask, AddImagesTask>(
            out, services, std::move(list), std::u16string(baseFolder ? baseFolder : u""), std::u16string(), false);
    });
}

// The path list stays empty, which is what sends addImages to the folder scan. An empty `folder`
// is accepted here, but the run then answers E_UNEXPECTED.
HRESULT createAddFolderTask(ITask** out, const AppServices& services, const char16_t* folder, const char16_t* filter,
                            bool includeSubfolders)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!folder || !filter)
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        return createObject<ITask, AddImagesTask>(out, services, std::u16string(), std::u16string(folder),
                                                  std::u16string(filter), includeSubfolders);
    });
}

// Reports no failure: both results are dropped, and the caller gets whatever patterns were
// gathered.
std::u16string imageFolderFilter()
{
    // Without decoders the scan still finds the point clouds and lists.
    std::vector<ImageDecoderInfo> decoders;
    (void)enumerateImageDecoders(decoders);
    std::u16string patterns;
    (void)imageFolderPatterns(decoders, patterns);
    return patterns;
}

} // namespace vm
