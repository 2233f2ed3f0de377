// The size fit of an upload's model job: the fit over the model's counts
// and the reduced copy made under the fitted limits, simplified and/or
// re-textured, as a new model of the model's component.
//
// Threads: the processing thread (inside the model job).
#pragma once

#include "applications/app/jobs/model/model_fit.h"
#include "applications/app/online/model_upload.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vm {

// The progress stage of each step of a reduced copy.
inline constexpr std::uint32_t kModelReduceStage = 0x4999;

// The estimated export bytes of the model (texture coordinates counted
// only for a textured model). E_POINTER for a null output.
HRESULT estimateModelExportSize(const UploadModel& model, std::uint64_t* geometryBytes, std::uint64_t* textureBytes,
                                float geometryFactor, float textureFactor);

// Runs the fit on the model's counts: lowers `limits` and sets `flags`.
HRESULT fitModelToLimits(const UploadModel& model, ModelLimits& limits, std::uint32_t& flags, float geometryFactor,
                         float textureFactor);

// The model reduced to the limits as `flags` ask: simplified to the
// triangle target (kFitReduceTriangles), then re-textured when textured; or,
// for a textured model with too many or too large textures, copied and
// re-textured; otherwise `model` itself. A new model that a later step
// fails on is deleted again. E_POINTER for a null `out`.
HRESULT applyModelLimits(const ModelLimits& limits, std::uint32_t flags, IProgressReportCallback* progress,
                         const std::u16string& name, const std::shared_ptr<UploadModel>& model,
                         std::shared_ptr<UploadModel>* out);

// Whether two upload models are the same model of the project.
bool isSameUploadModel(const UploadModel& a, const UploadModel& b);

} // namespace vm
