#include "applications/mesh/groups/model_operation_steps.h"

namespace vm {

void beginModelStage(IProgressReportCallback* progress, std::uint32_t code, float weight)
{
    if (progress)
        progress->BeginStage(code, weight);
}

HRESULT endModelStage(IProgressReportCallback* progress, HRESULT hr)
{
    if (!progress)
        return hr;
    if (SUCCEEDED(hr) && progress->IsCancelled())
        hr = E_ABORT;
    progress->EndStage(hr, nullptr);
    return hr;
}

void discardCommittedModel(IReconstruction* model)
{
    if (!model)
        return;
    for (std::uint32_t i = 0; i < model->getModelCount(); ++i) {
        Holder<IModelObject> part;
        if (FAILED(model->getModel(i, part.put())) || !part)
            continue;
        IModelPart* edit = queryModelPart(part.get());
        if (!edit)
            continue;
        if (part->hasMesh())
            edit->removeMesh();
        if (part->hasColours())
            edit->removeColours();
        if (part->hasTextureMap())
            edit->removeTextureMap();
    }
}

void discardOperationResult(ModelProcessor& processor, IReconstruction** out)
{
    if (out && *out) {
        discardCommittedModel(*out);
        (*out)->Release();
        *out = nullptr;
    }
    discardResultParts(processor);
}

HRESULT commitModelStage(ModelProcessor& processor, IProgressReportCallback* progress, float weight,
                         IReconstruction** out)
{
    beginModelStage(progress, kStageCommitModel, weight);
    return endModelStage(progress, commitAsNewModel(processor, out, progress, nullptr));
}

} // namespace vm
