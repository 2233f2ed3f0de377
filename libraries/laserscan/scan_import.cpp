/*
 * Turns one source scan file into scan point files. convertScanFile picks a reader by extension,
 * reserves an output base name and passes the run itself to the reader as the receiver of its
 * scans. submitScan converts a scan at once when there is no pool, and otherwise wraps it in a
 * task that the pool runs later. Either way the conversion gets this run as its file sink, so
 * finished files come back through addScanFile. Queued tasks point at the run and at its noise
 * model, so both must stay alive until the pool has finished with them.
 */
#include "libraries/laserscan/include/laserscan.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/tasks/task.h"
#include "libraries/laserscan/ptx_reader.h"

#include <new>

namespace vm::laserscan {

namespace {

constexpr char16_t kRenamed[] = u"Scan files of \"%s\" are named \"%s_N.lsp\": the first name is taken";

// Owns the points and the base name, but only borrows the noise model, the sink and the progress
// callback. The description is copied with its text pointers, so the coordinate system strings
// must also outlive the task.
class ScanConversionTask final : public ComObject<ScanConversionTask, ITask> {
public:
    void prepare(const ScanDescription& description, std::vector<ScanPoint>&& points, std::u16string base,
                 const NoiseModel& noise, ScanFileSink& files, IProgressReportCallback* progress)
    {
        description_ = description;
        points_ = std::move(points);
        base_ = std::move(base);
        noise_ = &noise;
        files_ = &files;
        progress_ = progress;
    }
    // Needs prepare first, since it dereferences the noise and sink pointers. Progress goes to the
    // callback stored there, not to the one passed in.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        const HRESULT hr = convertScan(description_, points_, base_, *noise_, *files_, progress_);
        points_ = {};
        return hr;
    }

private:
    ScanDescription description_;
    std::vector<ScanPoint> points_;
    std::u16string base_;
    const NoiseModel* noise_ = nullptr;
    ScanFileSink* files_ = nullptr;
    IProgressReportCallback* progress_ = nullptr;
};

// Only the text is folded, and only A to Z, so the suffix must be given in lower case: "ROOM.PTX"
// matches ".ptx".
bool endsWithIgnoringCase(std::u16string_view text, std::u16string_view suffix)
{
    if (text.size() < suffix.size())
        return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char16_t c = text[text.size() - suffix.size() + i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != suffix[i])
            return false;
    }
    return true;
}

} // namespace

ScanImportRun::ScanImportRun(const ScanImportOptions& options, const NoiseModel& noise, ScanFileSink& files,
                             IWorkerPool* pool, IProgressReportCallback* progress)
    : options_(options), noise_(noise), files_(files), pool_(pool), progress_(progress)
{
}

HRESULT ScanImportRun::convertScanFile(const char16_t* path, std::u16string_view outputFolder)
{
    if (!path)
        return E_INVALIDARG;
    const std::u16string_view view(path);
    const bool ptx = endsWithIgnoringCase(view, u".ptx");
    const bool e57 = endsWithIgnoringCase(view, u".e57");
    // A file of another type is skipped as a success, before a name is reserved for it.
    if (!ptx && !e57)
        return S_OK;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        // With scan.ptx and scan.e57 in one folder, both want "scan"; the second gets "scan_2" and
        // the change is logged.
        const std::u16string wanted = makeScanOutputBase(view, outputFolder);
        base_ = names_.reserveBase(wanted);
        if (base_ != wanted && progress_)
            progress_->Log(textArgument(kRenamed), path, base_.c_str());
        return S_OK;
    }));
    return ptx ? readPtxFile(path, &options_, progress_, this) : convertE57File(path, &options_, progress_, this);
}

HRESULT ScanImportRun::waitForBudget(std::uint64_t bytes) { return pool_ ? pool_->WaitForBudget(bytes) : S_OK; }

HRESULT ScanImportRun::submitScan(const ScanDescription& description, std::vector<ScanPoint>&& points)
{
    // Taken before the points are moved into a task, when their count can still be read.
    const std::uint64_t cost = scanConversionCost(points.size(), description.pixelsPerRadianX);
    if (!pool_)
        return convertScan(description, points, base_, noise_, *this, progress_);
    VM_RETURN_IF_FAILED(pool_->WaitForBudget(cost));
    Holder<ScanConversionTask> task;
    VM_RETURN_IF_FAILED((createObject<ScanConversionTask, ScanConversionTask>(task.put())));
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        // The task gets its own copy of the base, because the next convertScanFile call replaces
        // base_ while earlier tasks may still be waiting.
        task->prepare(description, std::move(points), base_, noise_, *this, progress_);
        return S_OK;
    }));
    return pool_->Submit(cost, task.get());
}

HRESULT ScanImportRun::waitAll() { return pool_ ? pool_->WaitAll() : S_OK; }

HRESULT ScanImportRun::addScanFile(const char16_t* path)
{
    // Pool tasks can finish together, so the lock lets one call at a time through to the sink.
    const std::lock_guard lock(addition_);
    added_.fetch_add(1);
    return files_.addScanFile(path);
}

} // namespace vm::laserscan
