/*
 * Runs the colouring of a whole model as weighted progress stages and records how long each phase
 * took. Preview colouring calls the colouring pass at once with no visibility maps; every other
 * mode is handed to the full entry, which sets up a VisibilityMaps object, computes what it lacks
 * and passes it to the same colouring pass. A failed stage returns at once, so the colouring
 * duration is written and the model recounted only after the pass has succeeded.
 */
#include "applications/mvs/colour/model_colouring.h"

#include "applications/mvs/colour/visibility_maps.h"
#include "applications/mvs/records/calculation_records.h"

#include <chrono>

namespace vm {

namespace {

// The calculation record lives in the model object; the interface hands it
// out read-only, the colouring durations are its to write.
CalculationRecord& writableRecord(IReconstruction* model)
{
    return *const_cast<CalculationRecord*>(model->getCalculationRecord());
}

} // namespace

HRESULT colourModel(const ColouringParams& params, ICameraImageProvider* imageProvider, IImageDepthRanges* depthRanges,
                    IPointCameraLists* tiePoints, IReconstruction* model, IProgressReportCallback* progress)
{
    if (!model)
        return E_INVALIDARG;
    Holder<IFileDiskCache> store;
    // A model that does not offer the cache interface fails here, before its record is changed or
    // a stage begins.
    VM_RETURN_IF_FAILED(queryMeshInterfaceAndCall(model, store.put()));
    if (params.preview != 1)
        return colourModelWithVisibility(params, imageProvider, depthRanges, tiePoints, model, progress);
    // Preview draws no maps, so a time left by an earlier full run is cleared; this holds even if
    // the pass then fails.
    writableRecord(model).durations[kVisibilityDurationSlot] = 0.0;
    const auto start = std::chrono::steady_clock::now();
    beginCalculationStage(progress, kColouringStage, 1.0f);
    HRESULT hr = runColouringPass(params, nullptr, imageProvider, depthRanges, tiePoints, model, progress);
    // The stage is ended on failure too, and the value it returns is the one that counts from here
    // on.
    hr = endCalculationStage(progress, hr);
    if (FAILED(hr))
        return hr;
    writableRecord(model).durations[kColouringDurationSlot] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    IModelData* data = queryModelData(model);
    return data ? data->recountModels() : E_NOINTERFACE;
}

HRESULT colourModelWithVisibility(const ColouringParams& params, ICameraImageProvider* imageProvider,
                                  IImageDepthRanges* depthRanges, IPointCameraLists* tiePoints, IReconstruction* model,
                                  IProgressReportCallback* progress)
{
    if (!model)
        return E_INVALIDARG;
    if (params.preview == 1)
        return E_NOTIMPL;
    CalculationRecord& record = *const_cast<CalculationRecord*>(model->getCalculationRecord());
    const auto start = std::chrono::steady_clock::now();
    VisibilityMaps maps;
    beginCalculationStage(progress, kVisibilitySetUpStage, 0.01f);
    VM_RETURN_IF_FAILED(
        endCalculationStage(progress, maps.init(params, model, depthRanges, imageProvider, tiePoints, progress)));
    // Read before the maps are computed, as the share still to do falls to 0 afterwards. The three
    // stage weights sum to 1: with h = 1 they are 0.01, 0.5 and 0.49, with h = 0 they are 0.01, 0
    // and 0.99.
    const float h = maps.fractionWithoutMap();
    beginCalculationStage(progress, kVisibilityMapsStage, h * 0.5f);
    VM_RETURN_IF_FAILED(endCalculationStage(progress, maps.computeVisibilityMaps()));
    const double visibilityTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The time covers set-up and maps and is only ever raised: a run that finds its maps stored is
    // short and must not replace the time it took to make them.
    if (visibilityTime > record.durations[kVisibilityDurationSlot])
        record.durations[kVisibilityDurationSlot] = visibilityTime;
    const auto colouringStart = std::chrono::steady_clock::now();
    beginCalculationStage(progress, kColouringStage, 1.0f - h * 0.5f - 0.01f);
    VM_RETURN_IF_FAILED(endCalculationStage(
        progress, runColouringPass(params, &maps, imageProvider, depthRanges, tiePoints, model, progress)));
    record.durations[kColouringDurationSlot] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - colouringStart).count();
    IModelData* data = queryModelData(model);
    return data ? data->recountModels() : E_NOINTERFACE;
}

} // namespace vm
