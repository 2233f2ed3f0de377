/*
 * Turns stored settings and a list of scan file names into a task that converts the scans and
 * hands the resulting face files to the alignment front end. Both entries, batch and dialog, read
 * the settings, make the noise model, look at the coordinate system of georeferenced scans and
 * then create the job. The job copies its texts at creation, so the caller's buffers may go
 * afterwards. When invoked it opens a stage, converts the files in list order through one import
 * run on a worker pool, and waits for that pool. Finished faces come back through addScanFile on
 * pool threads, which share the counter and the active progress sink with the invoking thread.
 */
#include "applications/app/jobs/imports/laser_scan_import_job.h"

#include "applications/coordsys/coordinate_system.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/pools/worker_pool.h"
#include "applications/core/properties/template_value_type.h"
#include "applications/core/tasks/parallel.h"
#include "applications/core/templates/message_template.h"
#include "libraries/laserscan/include/laserscan.h"
#include "platform/physical_memory.h"
#include "platform/wide_text.h"

#include <atomic>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

namespace vm::laserscan {

namespace {

// Message ids. Where a template cannot be formatted, an id is passed on by itself, without its
// argument.
constexpr std::uint32_t kImported = 7506;
constexpr std::uint32_t kFailedToImport = 7507;
constexpr std::uint32_t kImportingFiles = 7508;
constexpr std::uint32_t kNoiseProfileInvalid = 7509;
constexpr std::uint32_t kFailedToImportImage = 7135;
constexpr std::uint32_t kFailedToImportScan = 7136;
constexpr std::uint32_t kFailedToImportScanPlain = 7137;

bool endsWithSeparator(const std::u16string& text)
{
    return !text.empty() && (text.back() == u'/' || text.back() == u'\\');
}

// A relative path taken from the current folder, so that the faces of a
// scan named relatively meet the same names as the project's inputs named
// in full (and the other way round). Empty texts stay empty.
std::u16string absolutePath(const std::u16string& path)
{
    // With the current folder "/data", "scans/a.ptx" becomes "/data/scans/a.ptx", while
    // "/scans/a.ptx" is returned as it is.
    if (path.empty() || path.front() == u'/')
        return path;
    // The error_code overload reports failure without throwing; the path then stays relative.
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (error)
        return path;
    std::u16string folder = utf8ToUtf16(current.string());
    // The current folder usually has no separator at its end, but the root "/" has one, and a
    // second would give "//a.ptx".
    if (folder.empty() || folder.back() != u'/')
        folder.push_back(u'/');
    return folder + path;
}

std::u16string readText(IPropertySet* settings, const char16_t* key)
{
    // Copies the text, so the result does not depend on how long the store keeps its value; a null
    // value becomes an empty text.
    const char16_t* value = settings->GetString(key, u"");
    return value ? std::u16string(value) : std::u16string();
}

// One message with one named wide-text argument, written to the log.
void logMessage(IProgressReportCallback* progress, std::uint32_t id, const char* name, const char16_t* value)
{
    if (!progress)
        return;
    StringHolder text;
    const MessageArgument argument{name, static_cast<std::uint32_t>(TemplateValueType::WideText), value};
    // The line goes to Log as the argument of "%s", not as the format itself, so a percent sign in
    // a file name is not taken for a placeholder.
    const char16_t* line = formatMessageTemplate(id, 1, &argument, text);
    (void)progress->Log(line ? textArgument(u"%s") : stringIdArgument(id), line);
}

// Reports an error with one named wide-text argument. When the template of `id` gives no message,
// the string `fallback` is reported instead, without the value.
void reportFailure(IProgressReportCallback* progress, HRESULT code, std::uint32_t id, std::uint32_t fallback,
                   const char* name, const char16_t* value)
{
    if (!progress)
        return;
    StringHolder text;
    const MessageArgument argument{name, static_cast<std::uint32_t>(TemplateValueType::WideText), value};
    const char16_t* message = formatMessageTemplate(id, 1, &argument, text);
    (void)progress->ReportError(code, message ? textArgument(message) : stringIdArgument(fallback), nullptr);
}

// The task is its own ScanFileSink: run passes *this to the import, which calls addScanFile for
// the faces. The base is private, so outside code cannot use the job as a sink.
class LaserScanImportJob final : public ComObject<LaserScanImportJob, ITask>, private ScanFileSink {
public:
    // An id for this class itself, not for an interface; laserScanImportAddedCount uses it to tell
    // this job from other tasks.
    static constexpr IID IID_ = makeGuid("5D0B8C1E-7A43-4E55-9B0C-3F1E8A6D2C71");

    HRESULT init(const char16_t* sourceFolder, const char16_t* names, std::uint64_t length,
                 const char16_t* outputFolder, const ScanImportOptions& options, std::unique_ptr<NoiseModel> noise,
                 const ScanImportTarget& target)
    {
        // The copies below can run out of memory; the wrapper makes that a failed HRESULT, and
        // init returns before it takes the noise model.
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            if (sourceFolder)
                sourceFolder_ = sourceFolder;
            if (outputFolder)
                outputFolder_ = outputFolder;
            if (options.coordinateSystemType)
                coordinateSystemType_ = options.coordinateSystemType;
            if (options.coordinateSystemDefinition)
                coordinateSystemDefinition_ = options.coordinateSystemDefinition;
            // The names up to the empty one (or the end of the text).
            std::uint64_t start = 0;
            // Example: "a", 0, "b", 0, 0 has length 5. The 0 at index 1 closes "a" and that at 3
            // closes "b"; at index 4 the start is also 4, so the name is empty and the list ends.
            // Characters after the last 0 are not taken as a name.
            for (std::uint64_t i = 0; i < length; ++i) {
                if (names[i] != 0)
                    continue;
                if (i == start)
                    break;
                names_.emplace_back(names + start, names + i);
                start = i + 1;
            }
            return S_OK;
        }));
        options_ = options;
        // The copied options still point at the caller's texts, so both pointers are turned to the
        // job's own copies. A null stays null and does not become an empty text.
        options_.coordinateSystemType = options.coordinateSystemType ? coordinateSystemType_.c_str() : nullptr;
        options_.coordinateSystemDefinition = options.coordinateSystemDefinition ? coordinateSystemDefinition_.c_str()
                                                                                 : nullptr;
        noise_ = std::move(noise);
        frontEnd_ = Holder<ISfmPipeline>(target.frontEnd);
        progress_ = Holder<IProgressReportCallback>(target.progress);
        return S_OK;
    }

    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // The job's own id answers the object itself, for its count.
        if (out && iid == IID_) {
            // The caller receives a counted reference and has to release it.
            AddRef();
            *out = this;
            return S_OK;
        }
        return ComObject::QueryInterface(iid, out);
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback* sink) override
    {
        // The sink given at creation wins over the one passed to Invoke.
        IProgressReportCallback* progress = progress_ ? progress_.get() : sink;
        // Set before run starts, because addScanFile gets no sink as a parameter and reads this
        // field from pool threads.
        activeProgress_ = progress;
        if (progress)
            progress->BeginStage(kLaserScanImportStage, 1.0f);
        // Reset for each run, so invoking the job again does not add to the earlier count.
        added_.store(0);
        HRESULT result = S_OK;
        // An allocation failure inside run comes back as a result instead of leaving Invoke, so
        // EndStage below still closes the stage opened above.
        result = answerOutOfMemory([&] {
            result = run(progress);
            return result;
        });
        if (progress)
            progress->EndStage(result, nullptr);
        return result;
    }

    std::uint32_t addedCount() const { return added_.load(); }

private:
    friend class ComObject<LaserScanImportJob, ITask>;
    // Private, with the base as friend, so that the object is deleted through its reference count
    // and not directly.
    ~LaserScanImportJob() override = default;

    HRESULT run(IProgressReportCallback* progress)
    {
        const auto count = static_cast<std::int32_t>(names_.size());
        if (progress) {
            StringHolder text;
            const MessageArgument argument{"count", static_cast<std::uint32_t>(TemplateValueType::Int32), &count};
            const char16_t* line = formatMessageTemplate(kImportingFiles, 1, &argument, text);
            (void)progress->Log(line ? textArgument(u"%s") : stringIdArgument(kImportingFiles), line);
        }
        if (names_.empty())
            return S_OK;

        Holder<IWorkerPool> pool;
        // Half of the available threads, rounded up: 8 gives 4, 7 gives 4, and 1 still gives 1.
        const auto threads = static_cast<std::uint32_t>((parallelMaxThreads() + 1) / 2);
        VM_RETURN_IF_FAILED(createWorkerPool(pool.put(), physicalMemoryBytes(), threads, progress));
        // Declared after the pool, so it is destroyed first, while the pool it was given still
        // exists. It works with the job's options, noise model and sink, which the job holds
        // throughout the run.
        ScanImportRun import(options_, *noise_, *this, pool.get(), progress);
        // Faces never replace a file that is already an input.
        const std::uint32_t inputs = frontEnd_->getInputCount();
        for (std::uint32_t i = 0; i < inputs; ++i) {
            Holder<ISfmInput> input;
            if (SUCCEEDED(frontEnd_->getInput(i, input.put())) && input && input->getPath())
                import.addTakenName(absolutePath(input->getPath()));
        }

        HRESULT result = S_OK;
        // Each file gets an equal share of the progress, 0.25 for four files. The return on an
        // empty list above keeps this from dividing by zero.
        const float weight = 1.0f / static_cast<float>(names_.size());
        for (const std::u16string& name : names_) {
            if (progress)
                progress->BeginStage(kLaserScanFileStage, weight);
            // Plain joining, so a source folder has to end with its separator: "/scans/" and
            // "a.ptx" give "/scans/a.ptx". In a batch the folder is empty and the name is already
            // the path.
            const std::u16string path = absolutePath(sourceFolder_ + name);
            result = import.convertScanFile(path.c_str(), absolutePath(outputFolder_));
            // An abort is not reported as an error, but like any failure it ends the loop below,
            // and the remaining files are not started.
            if (FAILED(result) && result != E_ABORT)
                reportFailure(progress, result, kFailedToImportScan, kFailedToImportScanPlain, "path", path.c_str());
            if (progress)
                progress->EndStage(result, nullptr);
            if (FAILED(result))
                break;
        }
        // Also called after a failed file, since work already on the pool may still call back into
        // this job. A failure from the loop takes precedence over one found while waiting.
        const HRESULT waited = import.waitAll();
        if (SUCCEEDED(result) && FAILED(waited))
            result = waited;
        if (SUCCEEDED(result) && progress) {
            progress->BeginStage(kLaserScanAddedStage, 0.01f);
            // The closing stage carries the count as a signed 32-bit value by address; it is
            // reached only when every file and the wait succeeded.
            auto added = static_cast<std::int32_t>(added_.load());
            progress->EndStage(S_OK, &added);
        }
        return result;
    }

    // From the pool's threads; the import hands the files over one at a
    // time.
    HRESULT addScanFile(const char16_t* path) override
    {
        added_.fetch_add(1);
        const HRESULT hr = frontEnd_->addInput(path, nullptr, 0, nullptr);
        IProgressReportCallback* progress = activeProgress_;
        if (SUCCEEDED(hr)) {
            logMessage(progress, kImported, "filename", path);
        } else {
            logMessage(progress, kFailedToImport, "filename", path);
            // A refused file is both logged and reported as an error, and its code goes back to
            // the import. The same id serves as template and as fallback here.
            reportFailure(progress, hr, kFailedToImportImage, kFailedToImportImage, "filename", path);
        }
        return hr;
    }

    std::u16string sourceFolder_;
    std::u16string outputFolder_;
    std::u16string coordinateSystemType_;
    std::u16string coordinateSystemDefinition_;
    std::vector<std::u16string> names_;
    // Its coordinate system texts point into the two strings above, so those must not be changed
    // after init.
    ScanImportOptions options_;
    std::unique_ptr<NoiseModel> noise_;
    Holder<ISfmPipeline> frontEnd_;
    Holder<IProgressReportCallback> progress_;
    // Not owned; it is either the sink held in progress_ or the one lent to Invoke.
    IProgressReportCallback* activeProgress_ = nullptr;
    std::atomic<std::uint32_t> added_{0};
};

// The noise model of the chosen profile; its failure is logged.
HRESULT chooseNoiseModel(const LaserScanImportSettings& read, const NoiseProfileList* profiles,
                         IProgressReportCallback* progress, std::unique_ptr<NoiseModel>* out)
{
    // An index that names no profile does not fail here, because getNoiseProfile then takes the
    // built-in one; a failure means that no model could be made.
    const HRESULT hr = getNoiseProfile(profiles, read.noiseProfile, out);
    if (FAILED(hr) && progress)
        (void)progress->Log(stringIdArgument(kNoiseProfileInvalid));
    return hr;
}

} // namespace

ScanImportOptions LaserScanImportSettings::options() const
{
    ScanImportOptions options;
    options.flags = flags;
    options.featureInputChannel = featureInputChannel;
    // Without the bit, the two texts keep the defaults of ScanImportOptions.
    if (flags & kScanImportGeoreferenced) {
        options.coordinateSystemType = coordinateSystemType.c_str();
        options.coordinateSystemDefinition = coordinateSystemDefinition.c_str();
    }
    return options;
}

HRESULT readLaserScanImportSettings(IPropertySet* settings, ScanImportEntry entry, const char16_t* sourceFolder,
                                    LaserScanImportSettings* out)
{
    if (!out)
        return E_POINTER;
    if (!settings)
        return E_FAIL;
    return answerOutOfMemory([&] {
        // Filled locally and moved out at the end, so a failure leaves *out as it was.
        LaserScanImportSettings read;
        const std::int32_t registration = settings->GetInt32(u"lasRegistration", 0);
        read.flags = registration;
        // With a registration of 0 the georeferenced setting is not even read. A registration of 2
        // with the setting true gives 2 | 1 = 3.
        if (registration != 0 && settings->GetBool(u"lasGeoreferenced", false))
            read.flags |= kScanImportGeoreferenced;
        if (read.flags & kScanImportGeoreferenced) {
            read.coordinateSystemType = readText(settings, u"CoordinateSystemGcpType");
            read.coordinateSystemDefinition = readText(settings, u"CoordinateSystemGcp");
        }
        read.featureInputChannel = settings->GetInt32(u"lasFeatureInputChannel", 0);
        read.noiseProfile = settings->GetInt32(u"lasNoiseProfile", 0);
        const std::int32_t pathType = settings->GetInt32(u"lasOutputPathType", 0);
        // A path type of 2 shows the difference: the dialog takes the custom folder, while a batch
        // leaves the output folder empty.
        const bool custom = entry == ScanImportEntry::Batch ? pathType == 1 : pathType != 0;
        if (custom) {
            read.outputFolder = readText(settings, u"lasCustomPath");
            if (!endsWithSeparator(read.outputFolder))
                read.outputFolder.push_back(u'/');
        } else if (entry == ScanImportEntry::Dialog && sourceFolder) {
            read.outputFolder = sourceFolder;
        }
        *out = std::move(read);
        return S_OK;
    });
}

HRESULT getNoiseProfile(const NoiseProfileList* profiles, std::int32_t index, std::unique_ptr<NoiseModel>* out)
{
    if (!out)
        return E_POINTER;
    out->reset();
    NoiseProfile profile;
    // The sign is tested before the cast, which would turn -1 into 4294967295. Assigning the whole
    // built-in profile also replaces anything a failed getProfile may have written.
    if (!profiles || index < 0 || FAILED(profiles->getProfile(static_cast<std::uint32_t>(index), &profile)))
        profile = builtInNoiseProfile();
    return createNoiseModel(profile, out);
}

HRESULT createLaserScanImportJob(ITask** out, const char16_t* sourceFolder, const char16_t* names, std::uint64_t length,
                                 const char16_t* outputFolder, const ScanImportOptions& options,
                                 std::unique_ptr<NoiseModel>& noise, const ScanImportTarget& target)
{
    // Taken before the checks, so the caller's pointer is emptied on the early returns too, and
    // the model is then freed here.
    std::unique_ptr<NoiseModel> taken = std::move(noise);
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!names || !taken || !target.frontEnd)
        return E_INVALIDARG;
    return createObject<ITask, LaserScanImportJob>(out, sourceFolder, names, length, outputFolder, options,
                                                   std::move(taken), target);
}

std::uint32_t laserScanImportAddedCount(ITask* job)
{
    Holder<LaserScanImportJob> own;
    // Another kind of task does not know this id and fails the query, which gives 0. The holder
    // releases the reference on return.
    if (!job || FAILED(job->QueryInterface(LaserScanImportJob::IID_, reinterpret_cast<void**>(own.put()))))
        return 0;
    return own->addedCount();
}

HRESULT createBatchLaserScanImportJob(ITask** out, const char16_t* paths, std::uint64_t length, IPropertySet* settings,
                                      const NoiseProfileList* profiles, const ScanImportTarget& target)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    LaserScanImportSettings read;
    VM_RETURN_IF_FAILED(readLaserScanImportSettings(settings, ScanImportEntry::Batch, nullptr, &read));
    std::unique_ptr<NoiseModel> noise;
    VM_RETURN_IF_FAILED(chooseNoiseModel(read, profiles, target.progress, &noise));
    if (read.flags & kScanImportGeoreferenced) {
        Holder<ICoordinateSystem> system;
        // Made only to check the definition before a job exists; the object is dropped at the end
        // of the block, and the job receives the text.
        VM_RETURN_IF_FAILED(CreateCoordinateSystem(read.coordinateSystemDefinition.c_str(), system.put()));
    }
    // The options point into `read`, which lives until the job has made its copies. The null
    // source folder leaves the paths as given.
    return createLaserScanImportJob(out, nullptr, paths, length, read.outputFolder.c_str(), read.options(), noise,
                                    target);
}

HRESULT finishLaserScanImportDialog(ITask** job, bool* showAgain, const char16_t* sourceFolder, const char16_t* names,
                                    std::uint64_t length, IPropertySet* settings, const NoiseProfileList* profiles,
                                    const ScanImportTarget& target, const std::function<GeodeticAnswer()>& ask)
{
    if (!job || !showAgain)
        return E_POINTER;
    *job = nullptr;
    *showAgain = false;
    LaserScanImportSettings read;
    VM_RETURN_IF_FAILED(readLaserScanImportSettings(settings, ScanImportEntry::Dialog, sourceFolder, &read));
    std::unique_ptr<NoiseModel> noise;
    // Done before the question, so an unusable profile ends the import without asking the user
    // anything.
    VM_RETURN_IF_FAILED(chooseNoiseModel(read, profiles, target.progress, &noise));
    if (read.flags & kScanImportGeoreferenced) {
        Holder<ICoordinateSystem> system;
        bool geographic = false;
        // The question needs a system that could be made, is geographic, and has an `ask` to call;
        // an empty std::function would throw when called.
        if (SUCCEEDED(CreateCoordinateSystem(read.coordinateSystemDefinition.c_str(), system.put())) && system &&
            SUCCEEDED(system->isGeographic(&geographic)) && geographic && ask) {
            // Two answers return S_OK with a null job, so callers have to test *job and not just
            // the result; *showAgain tells the two apart. ImportAnyway goes on to create the job.
            switch (ask()) {
            case GeodeticAnswer::SelectDifferent:
                *showAgain = true;
                return S_OK;
            case GeodeticAnswer::Cancel:
                return S_OK;
            case GeodeticAnswer::ImportAnyway:
                break;
            }
        }
    }
    return createLaserScanImportJob(job, sourceFolder, names, length, read.outputFolder.c_str(), read.options(), noise,
                                    target);
}

} // namespace vm::laserscan
