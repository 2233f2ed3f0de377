#include "applications/app/online/model_upload_job.h"

#include "applications/app/context/app_services.h"
#include "applications/app/online/model_upload_fit.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/tasks/task.h"

#include <new>
#include <utility>

namespace vm {

namespace {

static_assert(kUploadFitEstimateTooLarge == kFitComputeLimits && kUploadFitTooManyTriangles == kFitReduceTriangles &&
              kUploadFitTooManyTextures == kFitReduceTextureCount &&
              kUploadFitTexturesTooLarge == kFitReduceTextureSide);

void beginStage(IProgressReportCallback* sink, std::uint32_t stage, float weight)
{
    if (sink)
        sink->BeginStage(stage, weight);
}

void endStage(IProgressReportCallback* sink, HRESULT hr)
{
    if (sink)
        sink->EndStage(hr, nullptr);
}

ModelLimits modelLimits(const UploadLimits& limits)
{
    return ModelLimits{limits.textureCountLimit, limits.textureExtentLimit, limits.triangleLimit, limits.sizeLimit};
}

// The model to upload: `model` itself when nothing has to be reduced, else
// the reduced copy "TITLE (SERVICE)".
HRESULT prepareModel(UploadModel& model, const std::u16string& title, const UploadLimits& limits,
                     std::uint32_t fitFlags, IProgressReportCallback* sink, std::shared_ptr<UploadModel>* out)
{
    ModelLimits fitted = modelLimits(limits);
    std::uint32_t flags = fitFlags;
    if (flags & kFitComputeLimits)
        VM_RETURN_IF_FAILED(fitModelToLimits(model, fitted, flags, kEstimateModelFactor, kEstimateTextureFactor));
    StringHolder name;
    VM_RETURN_IF_FAILED(formatString(name, u"%s (%s)", title.c_str(), ModelUploader::serviceName()));
    // The job holds the model for its run; the source is handed on without
    // a second owner.
    const std::shared_ptr<UploadModel> source(std::shared_ptr<UploadModel>(), &model);
    VM_RETURN_IF_FAILED(applyModelLimits(fitted, flags, sink, stringText(name), source, out));
    return *out ? S_OK : E_FAIL;
}

class ModelUploadJob final : public ComObject<ModelUploadJob, ITask> {
public:
    ModelUploadJob(IAppQueues* queues, std::shared_ptr<ModelUploader> uploader, std::shared_ptr<UploadModel> model,
                   UploadInfo info, bool simplify, UploadLimits limits, std::uint32_t fitFlags)
        : queues_(queues), uploader_(std::move(uploader)), model_(std::move(model)), info_(std::move(info)),
          simplify_(simplify), limits_(limits), fitFlags_(fitFlags)
    {
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback* given) override
    {
        Holder<IProgressReportCallback> sink(given);
        if (!sink)
            (void)queues_->getProgressSink(sink.put());
        const HRESULT hr = runModelJob(uploader_.get(), model_.get(), &info_, simplify_, &limits_, fitFlags_,
                                       sink.get());
        // What the job held goes with its run, not with the queue's copy.
        uploader_.reset();
        model_.reset();
        return hr;
    }

private:
    IAppQueues* queues_;
    std::shared_ptr<ModelUploader> uploader_;
    std::shared_ptr<UploadModel> model_;
    UploadInfo info_;
    bool simplify_;
    UploadLimits limits_;
    std::uint32_t fitFlags_;
};

} // namespace

HRESULT runModelJob(ModelUploader* uploader, UploadModel* model, const UploadInfo* info, bool simplify,
                    const UploadLimits* limits, std::uint32_t fitFlags, IProgressReportCallback* sink)
{
    if (!uploader || !model || !info || (simplify && !limits))
        return E_INVALIDARG;
    return answerOutOfMemory([&]() -> HRESULT {
        UploadInfo job = *info;
        if (job.title.empty()) {
            job.title = model->displayName();
            if (job.title.empty())
                job.title = defaultModelTitle(static_cast<const char16_t*>(nullptr));
        }
        beginStage(sink, kUploadJobStage, 1.0f);
        std::shared_ptr<UploadModel> prepared;
        HRESULT hr = S_OK;
        if (simplify) {
            beginStage(sink, kUploadPackageStage, 0.5f);
            hr = prepareModel(*model, job.title, *limits, fitFlags, sink, &prepared);
            endStage(sink, hr);
        }
        if (SUCCEEDED(hr)) {
            beginStage(sink, kUploadSendStage, simplify ? 0.5f : 1.0f);
            hr = uploader->upload(prepared ? *prepared : *model, job, sink);
            endStage(sink, hr);
        }
        // The preparation may hand back the model itself: only a copy is
        // deleted.
        if (FAILED(hr) && prepared && !isSameUploadModel(*prepared, *model))
            prepared->remove();
        endStage(sink, hr);
        return hr;
    });
}

HRESULT postModelJob(IAppQueues* queues, std::shared_ptr<ModelUploader> uploader, std::shared_ptr<UploadModel> model,
                     const UploadInfo* info, bool simplify, const UploadLimits* limits, std::uint32_t fitFlags)
{
    if (!queues || !uploader || !model || !info || (simplify && !limits))
        return E_INVALIDARG;
    return answerOutOfMemory([&]() -> HRESULT {
        auto* job = new (std::nothrow) ModelUploadJob(queues, std::move(uploader), std::move(model), *info, simplify,
                                                      limits ? *limits : UploadLimits{}, fitFlags);
        if (!job)
            return E_OUTOFMEMORY;
        Holder<ITask> task(static_cast<ITask*>(job));
        return queues->postProcessingTask(task.get());
    });
}

} // namespace vm
