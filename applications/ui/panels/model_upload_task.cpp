// The upload dialog's tasks: the upload task on the processing queue
// (the package built first to learn its real size), the main-queue task
// that reopens the dialog on the SizeWarning page, and a dialog event
// posted to the main queue. Each task holds the dialog until it has run.
#include "applications/ui/panels/model_upload_dialog.h"

#include "applications/app/online/model_upload_fit.h"
#include "applications/app/online/model_upload_job.h"
#include "applications/core/base/object_model.h"
#include "applications/core/tasks/task.h"

#include <new>

namespace vm {

namespace {

constexpr std::uint32_t kCalculatingSizeStage = 0x6004;
constexpr float kCalculatingSizeWeight = 0.2f;
constexpr float kUploadWeight = 0.8f;

using DialogWork = std::function<HRESULT(ModelUploadDialog& dialog, IProgressReportCallback* sink)>;

class DialogTask final : public ComObject<DialogTask, ITask> {
public:
    DialogTask(std::shared_ptr<ModelUploadDialog> dialog, DialogWork work)
        : dialog_(std::move(dialog)), work_(std::move(work))
    {
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback* sink) override
    {
        // Moving the member out empties it, so a second run finds null and does nothing. It also
        // means the dialog's reference is dropped when this call returns, not when the queue frees
        // the task.
        const std::shared_ptr<ModelUploadDialog> dialog = std::move(dialog_);
        if (!dialog)
            return S_FALSE; // ran once already
        return work_(*dialog, sink);
    }

private:
    std::shared_ptr<ModelUploadDialog> dialog_;
    DialogWork work_;
};

HRESULT postDialogTask(const UploadTaskPoster& poster, bool mainQueue, std::shared_ptr<ModelUploadDialog> dialog,
                       DialogWork work)
{
    // A dialog whose weak pointer could not be locked arrives here as null, so the posting methods
    // below need no check of their own.
    if (!poster || !dialog)
        return E_UNEXPECTED;
    try {
        auto* made = new (std::nothrow) DialogTask(std::move(dialog), std::move(work));
        if (!made)
            return E_OUTOFMEMORY;
        Holder<ITask> task(static_cast<ITask*>(made));
        return poster(mainQueue, task.get());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

void beginStage(IProgressReportCallback* sink, std::uint32_t stage, float weight)
{
    if (sink)
        sink->BeginStage(stage, weight);
}

void endStage(IProgressReportCallback* sink, HRESULT result)
{
    if (sink)
        sink->EndStage(result, nullptr);
}

} // namespace

HRESULT ModelUploadDialog::postUploadTask()
{
    return postDialogTask(taskPoster_, false, weak_from_this().lock(),
                          [](ModelUploadDialog& dialog, IProgressReportCallback* given) {
                              // A sink handed over by the queue wins; the dialog's services are
                              // asked when there is none. The result may still be null, which
                              // beginStage and endStage accept. The holder keeps the sink alive
                              // for the whole job.
                              Holder<IProgressReportCallback> sink(given);
                              if (!sink && dialog.services_.progressSink)
                                  sink = dialog.services_.progressSink();
                              return dialog.runUploadTask(sink.get());
                          });
}

HRESULT ModelUploadDialog::postDialogStateTask(std::int32_t state)
{
    return postDialogTask(
        taskPoster_, true, weak_from_this().lock(),
        [state](ModelUploadDialog& dialog, IProgressReportCallback*) { return dialog.openUploadDialogWindow(state); });
}

HRESULT ModelUploadDialog::runUploadTask(IProgressReportCallback* sink)
{
    if (!uploader_ || !model_)
        return E_INVALIDARG;
    // The stages nest: this one spans the job, and the two inside it are weighted 0.2 for sizing
    // and 0.8 for the model job. A return below this point must first close whatever is still
    // open, innermost first.
    beginStage(sink, kUploadJobStage, 1.0f);
    beginStage(sink, kCalculatingSizeStage, kCalculatingSizeWeight);
    // Cleared first so that an earlier run's size does not linger while the package is being
    // built.
    packageSize_ = 0;
    std::uint64_t size = 0;
    HRESULT hr = uploader_->preparePackage(*model_, &size, sink);
    packageSize_ = size;
    endStage(sink, hr);
    if (FAILED(hr)) {
        endStage(sink, hr);
        return hr;
    }
    // A package exactly at the limit goes on: with a limit of 100, size 100 uploads and 101 opens
    // the warning page. Having to ask the user is not a failure, so the job stage closes with
    // S_OK.
    if (limits.sizeLimit < packageSize_) {
        endStage(sink, S_OK);
        // The warning now names the package's real size.
        return postDialogStateTask(kUploadPageSizeWarning);
    }
    beginStage(sink, kModelReduceStage, kUploadWeight);
    // The job works from a snapshot, so changes made to the dialog's info after this point do not
    // reach it.
    const UploadInfo copy = info;
    hr = runModelJob(uploader_.get(), model_.get(), &copy, false, &limits, fitFlags, sink);
    // The model stage ends first, then the job stage opened at the top, both with the job's
    // result.
    endStage(sink, hr);
    endStage(sink, hr);
    return hr;
}

HRESULT postUploadEvent(const std::shared_ptr<ModelUploadDialog>& dialog, const UploadDialogEvent& event)
{
    if (!dialog)
        return E_UNEXPECTED;
    // The caller's event may be gone by the time the main queue runs the task, so the lambda
    // carries its own copy.
    UploadDialogEvent copy = event;
    copy.cancel = nullptr; // nobody waits for the answer
    return postDialogTask(dialog->taskPoster(), true, dialog,
                          [copy](ModelUploadDialog& d, IProgressReportCallback*) { return d.onDialogEvent(copy); });
}

} // namespace vm
