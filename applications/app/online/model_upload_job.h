// The model job of an upload: the title the user left empty becomes the
// model's name, then inside the stage kUploadJobStage the model is, when
// asked, first prepared for the account's limits (kUploadPackageStage,
// half the weight): a reduced copy "TITLE (SERVICE)" of its component, or
// the model itself when nothing has to be reduced; then the uploader's
// `upload` runs on it (kUploadSendStage, the rest of the weight). A
// reduced copy is deleted again when the upload fails; the model itself
// never is.
//
// With the fit flag kUploadFitEstimateTooLarge the limits are first
// fitted to the model's size estimate (`fitModelToLimits` with the factors
// kEstimateModelFactor and kEstimateTextureFactor); the other flags then
// say what `applyModelLimits` reduces.
//
// Threads: postModelJob runs on any thread and queues the job on the
// processing queue; runModelJob is the job's body on the calling thread.
#pragma once

#include "applications/app/online/model_upload.h"

#include <cstdint>
#include <memory>

namespace vm {

struct IAppQueues;

inline constexpr std::uint32_t kUploadJobStage = 0x6000;

// What the size estimate found (the dialog's fit flags).
inline constexpr std::uint32_t kUploadFitEstimateTooLarge = 1;
inline constexpr std::uint32_t kUploadFitTooManyTriangles = 2;
inline constexpr std::uint32_t kUploadFitTooManyTextures = 4;
inline constexpr std::uint32_t kUploadFitTexturesTooLarge = 8;

// Estimated bytes taken as real bytes when the reduction is planned.
inline constexpr float kEstimateModelFactor = 0.25f;
inline constexpr float kEstimateTextureFactor = 0.2f;

// E_INVALIDARG when the uploader, the model or the info is missing, or a
// reduction is asked without limits; else the reduction's or the upload's
// result.
HRESULT runModelJob(ModelUploader* uploader, UploadModel* model, const UploadInfo* info, bool simplify,
                    const UploadLimits* limits, std::uint32_t fitFlags, IProgressReportCallback* sink);

// Queues runModelJob on the processing queue of `queues` with copies of
// the info and limits; the job holds the uploader and the model until it
// has run. The job reports to the sink the queue hands it, else to the
// progress sink of `queues`.
HRESULT postModelJob(IAppQueues* queues, std::shared_ptr<ModelUploader> uploader, std::shared_ptr<UploadModel> model,
                     const UploadInfo* info, bool simplify, const UploadLimits* limits, std::uint32_t fitFlags);

} // namespace vm
