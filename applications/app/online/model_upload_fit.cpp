#include "applications/app/online/model_upload_fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vm {

namespace {

class Stage {
public:
    Stage(IProgressReportCallback* sink, float weight) : sink_(sink)
    {
        if (sink_)
            sink_->BeginStage(kModelReduceStage, weight);
    }
    HRESULT end(HRESULT hr)
    {
        if (sink_)
            sink_->EndStage(hr, nullptr);
        return hr;
    }

private:
    IProgressReportCallback* sink_;
};

HRESULT retextureStep(UploadModel& model, const ModelLimits& copy, IProgressReportCallback* progress)
{
    Stage stage(progress, 0.5f);
    return stage.end(model.retexture(copy.textureCount, copy.textureSide, progress));
}

HRESULT makeReducedModel(const ModelLimits& copy, std::uint32_t flags, IProgressReportCallback* progress,
                         const std::u16string& name, UploadModel& model, bool textured,
                         std::shared_ptr<UploadModel>* made)
{
    if (flags & kFitReduceTriangles) {
        Stage stage(progress, textured ? 0.5f : 1.0f);
        // The simplifier counts triangles in 32 bits.
        const std::uint64_t target = std::min<std::uint64_t>(copy.triangleTarget, 0xFFFFFFFFu);
        VM_RETURN_IF_FAILED(stage.end(model.simplify(target, name, progress, made)));
    } else {
        Stage stage(progress, 0.5f);
        VM_RETURN_IF_FAILED(stage.end(model.duplicate(name, progress, made)));
    }
    if (!*made)
        return E_FAIL;
    return textured ? retextureStep(**made, copy, progress) : S_OK;
}

} // namespace

ExportSizeEstimate UploadModel::exportEstimate() const
{
    ExportSizeEstimate estimate;
    estimate.textured = hasTexture();
    estimate.triangles = triangleCount();
    estimate.vertices = vertexCount();
    if (estimate.textured) {
        estimate.textureCount = 1;
        const double side = std::sqrt(double(texturePixels()));
        estimate.textureSide = side >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max() : std::uint32_t(side);
    }
    return estimate;
}

HRESULT UploadModel::duplicate(const std::u16string&, IProgressReportCallback*, std::shared_ptr<UploadModel>* out)
{
    if (out)
        out->reset();
    return E_NOTIMPL;
}

HRESULT UploadModel::retexture(std::uint32_t, std::uint32_t, IProgressReportCallback*) { return E_NOTIMPL; }

bool isSameUploadModel(const UploadModel& a, const UploadModel& b)
{
    if (&a == &b)
        return true;
    const GUID x = a.id(), y = b.id();
    return std::memcmp(&x, &y, sizeof x) == 0;
}

HRESULT estimateModelExportSize(const UploadModel& model, std::uint64_t* geometryBytes, std::uint64_t* textureBytes,
                                float geometryFactor, float textureFactor)
{
    if (!geometryBytes || !textureBytes)
        return E_POINTER;
    ExportSizeEstimate estimate = model.exportEstimate();
    if (!estimate.textured)
        estimate.texCoords = 0;
    const ExportBytes bytes = estimateExportBytes(estimate, geometryFactor, textureFactor);
    *geometryBytes = bytes.geometry;
    *textureBytes = bytes.texture;
    return S_OK;
}

HRESULT fitModelToLimits(const UploadModel& model, ModelLimits& limits, std::uint32_t& flags, float geometryFactor,
                         float textureFactor)
{
    ExportSizeEstimate estimate = model.exportEstimate();
    fitEstimateToLimits(estimate, limits, flags, geometryFactor, textureFactor);
    return S_OK;
}

HRESULT applyModelLimits(const ModelLimits& limits, std::uint32_t flags, IProgressReportCallback* progress,
                         const std::u16string& name, const std::shared_ptr<UploadModel>& model,
                         std::shared_ptr<UploadModel>* out)
{
    if (!out)
        return E_POINTER;
    out->reset();
    if (!model)
        return E_FAIL;
    const ExportSizeEstimate counts = model->exportEstimate();
    const ModelLimits copy = limitsForModelCopy(limits, counts);
    const bool reduce = (flags & kFitReduceTriangles) ||
                        (counts.textured && (flags & (kFitReduceTextureCount | kFitReduceTextureSide)));
    if (!reduce) {
        *out = model;
        return S_OK;
    }
    std::shared_ptr<UploadModel> made;
    const HRESULT hr = makeReducedModel(copy, flags, progress, name, *model, counts.textured, &made);
    if (FAILED(hr)) {
        if (made && !isSameUploadModel(*made, *model))
            made->remove();
        return hr;
    }
    *out = std::move(made);
    return S_OK;
}

} // namespace vm
