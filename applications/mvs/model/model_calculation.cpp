/*
 * Drives a model calculation from the job's inputs to a finished model or to stored depth maps.
 * The three entries that return a model share runCalculation, which creates the model, puts its
 * storage in place of the inputs' cache and calls calculateModel with a fresh context; the two
 * with a clean-up reach it through calculateAndClean. Once a phase has begun, errors travel in an
 * HRESULT instead of returning early, so the phase can still be closed. The calculation record is
 * copied into the context at the start and written back to the model at the end, on failure too.
 */
#include "applications/mvs/model/model_calculation.h"

#include "applications/mvs/model/depth_map_stage.h"
#include "applications/mvs/model/meshing_by_parts.h"
#include "applications/mvs/model/preview_meshing.h"
#include "applications/mvs/model/sparse_preview.h"
#include "applications/mvs/samples/depth_sample_stage.h"

#include <atomic>
#include <chrono>

namespace vm {

namespace {

// Counts from construction on the steady clock, so a change of the system time can't distort the
// recorded seconds.
class StageTimer {
public:
    StageTimer() : start_(std::chrono::steady_clock::now()) {}
    double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }

private:
    std::chrono::steady_clock::time_point start_;
};

std::atomic<const DepthMapDeviceCalls*> entryDeviceCalls{nullptr};

// The cast is unchecked: the pointer must belong to a Reconstruction object. Both drivers need it
// to write the calculation record back.
Reconstruction* concrete(IReconstruction* reconstruction) { return static_cast<Reconstruction*>(reconstruction); }

// A failed QueryInterface keeps its own code, while a failed getStore and a successful one that
// yields null both become E_FAIL. S_OK therefore means a non-null store.
HRESULT modelStorageOf(IReconstruction* reconstruction, IFileDiskCache** out)
{
    Holder<IModelData> data;
    VM_RETURN_IF_FAILED(reconstruction->QueryInterface(IModelData::IID_, reinterpret_cast<void**>(data.put())));
    if (FAILED(data->getStore(out)) || !*out)
        return E_FAIL;
    return S_OK;
}

// Steps shared by the model entries: a model, its storage in place of the
// inputs' cache, a fresh context and the driver.
HRESULT runCalculation(CalculationType type, const ModelCalculationInputs& inputs, IPropertySet* settings,
                       IComponent* component, const std::uint32_t* maxVertexCount, std::uint32_t* failedPartCount,
                       Holder<IReconstruction>& reconstruction)
{
    VM_RETURN_IF_FAILED(
        createReconstructionForCalculation(type == CalculationType::Full ? 1 : 0, inputs, reconstruction.put()));
    // Declared outside the context's block so that the storage is still held while the context is
    // destroyed; the copied inputs get it as a raw pointer.
    Holder<IFileDiskCache> storage;
    HRESULT hr = modelStorageOf(reconstruction.get(), storage.put());
    if (SUCCEEDED(hr)) {
        ModelCalculationInputs copied = inputs;
        copied.cache = storage.get();
        CalculationContext context;
        context.deviceCalls = entryDeviceCalls.load();
        // calculateModel refuses a null counter, so a full calculation without one counts into
        // this local. The preview types use it too, which leaves a caller's counter untouched.
        std::uint32_t scratch = 0;
        hr = calculateModel(context, type, copied, storage.get(), settings, component, maxVertexCount,
                            reconstruction.get(),
                            type == CalculationType::Full && failedPartCount ? failedPartCount : &scratch);
        destroyCalculationContext(context);
    }
    // Drops the partly calculated model, so no caller of this function can hand it out after a
    // failure.
    if (FAILED(hr))
        reconstruction = nullptr;
    return hr;
}

// The calculation's failure comes before the check of `out`, so the caller sees the real cause. A
// success status other than S_OK passes through unchanged together with the model.
HRESULT handOut(HRESULT hr, Holder<IReconstruction>& reconstruction, IReconstruction** out)
{
    if (FAILED(hr))
        return hr;
    if (!out)
        return E_POINTER;
    if (!reconstruction)
        return E_FAIL;
    *out = reconstruction.detach();
    return hr;
}

// Modes 0 and 2: the calculation, then the clean-up.
HRESULT calculateAndClean(CalculationType type, IComponent* component, const ModelCalculationInputs& inputs,
                          IPropertySet* settings, IReconstruction** out, std::uint32_t* failedPartCount)
{
    if (out)
        *out = nullptr;
    // Checked before a phase begins, so this return leaves none open and costs no calculation
    // time.
    if (!inputs.cleanup)
        return E_INVALIDARG;
    Holder<IProgressReportCallback> progress(inputs.progress);
    Holder<IReconstruction> reconstruction;
    beginCalculationStage(progress.get(), kModelJobPhaseCode, 0.9f);
    HRESULT hr = runCalculation(type, inputs, settings, component, nullptr, failedPartCount, reconstruction);
    hr = withCalculationCancel(progress.get(), hr);
    closeCalculationStage(progress.get(), hr);
    // The phases weigh 0.9 and 0.1, together the whole job. After a failed or cancelled
    // calculation the second one is not begun, and the status goes straight to handOut.
    if (SUCCEEDED(hr)) {
        beginCalculationStage(progress.get(), kModelJobPhaseCode, 0.1f);
        // The clean-up's own error code is dropped. The replacement, 0x05000000, has a clear sign
        // bit and so counts as a success: handOut still delivers the model, and the caller learns
        // of the defect from the status.
        if (FAILED(inputs.cleanup->cleanInPlace(reconstruction.get(), progress.get())))
            hr = kModelTopologyDefective;
        hr = withCalculationCancel(progress.get(), hr);
        closeCalculationStage(progress.get(), hr);
    }
    return handOut(hr, reconstruction, out);
}

} // namespace

HRESULT calculateModel(CalculationContext& context, CalculationType type, const ModelCalculationInputs& inputs,
                       IFileDiskCache* modelStorage, IPropertySet* settings, IComponent* component,
                       const std::uint32_t* maxVertexCount, IReconstruction* reconstruction,
                       std::uint32_t* failedPartCount)
{
    // `component`, `maxVertexCount` and `settings` are not checked here, since not every type
    // needs them. The counter is required for every type because it is cleared below.
    if (!inputs.imageProvider || !inputs.cameraTable || !inputs.tiePoints || !inputs.cache ||
        !inputs.depthMapSettings || !inputs.parameters || !inputs.colouringSettings || !modelStorage ||
        !reconstruction || !failedPartCount)
        return E_INVALIDARG;
    context.modelStorage = Holder<IFileDiskCache>(modelStorage);
    *failedPartCount = 0;
    context.statistics = *reconstruction->getCalculationRecord();
    context.settings = Holder<IPropertySet>(settings);
    IProgressReportCallback* progress = inputs.progress;
    // From here on there is no early return: every path must reach the matching
    // closeCalculationStage at the end.
    beginCalculationStage(progress, kCalculationPhaseCode, 1.0f);

    HRESULT hr = initCalculationContext(context, inputs);
    if (SUCCEEDED(hr) && (type == CalculationType::Full || type == CalculationType::PreviewMesh)) {
        // The weights 0.495 for depth maps, 0.005 for depth samples and 0.5 for meshing add up to
        // 1.0 of the calculation phase.
        hr = runDepthMapStage(context, 0.495f);
        if (SUCCEEDED(hr))
            hr = runDepthSampleStage(context, 0.005f);
        // Lives in this scope because meshingBounds may point to it until the meshing returns.
        // Without a region box, or if an earlier stage failed, the pointer stays null.
        RegionInFrame region{};
        const RegionInFrame* meshingBounds = nullptr;
        if (SUCCEEDED(hr) && context.hasRegionBox == 1) {
            Holder<IDepthSampleSource> depthSamples;
            hr = depthSamplesOf(context, depthSamples.put());
            if (SUCCEEDED(hr))
                hr = meshingBoundsOf(context, depthSamples.get(), &region, &meshingBounds);
        }
        if (SUCCEEDED(hr)) {
            const StageTimer timer;
            beginCalculationStage(progress, kMeshingPhaseCode, 0.5f);
            if (type == CalculationType::Full)
                hr = meshByParts(context, meshingBounds, reconstruction, failedPartCount);
            else
                hr = meshPreview(context, maxVertexCount, meshingBounds, reconstruction);
            hr = withCalculationCancel(progress, hr);
            closeCalculationStage(progress, hr);
            // Written whether the meshing succeeded or not. If an earlier stage failed, this is
            // skipped and the duration copied from the model's record stays.
            context.statistics.durations[kMeshingStageSeconds] = timer.seconds();
        }
    } else if (SUCCEEDED(hr) && type == CalculationType::SparsePreview) {
        const StageTimer timer;
        // No depth stage runs for this type, so the preview takes the full weight of the
        // calculation phase.
        beginCalculationStage(progress, kMeshingPhaseCode, 1.0f);
        hr = calculateSparsePreview(context, component, reconstruction);
        hr = withCalculationCancel(progress, hr);
        closeCalculationStage(progress, hr);
        context.statistics.durations[kMeshingStageSeconds] = timer.seconds();
    }

    // Also covers the paths that skipped meshing, such as a failed start or depth stage, which the
    // checks inside the branches don't reach.
    hr = withCalculationCancel(progress, hr);
    closeCalculationStage(progress, hr);
    concrete(reconstruction)->calculation() = context.statistics;
    return hr;
}

// Unlike calculateModel, this checks just the model itself and leaves the inputs to
// initCalculationContext. The record is written back after a failure as well.
HRESULT calculateDepthMapsOnly(CalculationContext& context, const ModelCalculationInputs& inputs,
                               IPropertySet* settings, IReconstruction* reconstruction)
{
    if (!reconstruction)
        return E_INVALIDARG;
    context.statistics = *reconstruction->getCalculationRecord();
    context.settings = Holder<IPropertySet>(settings);
    HRESULT hr = initCalculationContext(context, inputs);
    if (SUCCEEDED(hr))
        hr = runDepthMapStage(context, 1.0f);
    concrete(reconstruction)->calculation() = context.statistics;
    return hr;
}

HRESULT calculateModelNormal(const ModelCalculationInputs& inputs, IPropertySet* settings, IReconstruction** out,
                             std::uint32_t* failedPartCount)
{
    return calculateAndClean(CalculationType::Full, nullptr, inputs, settings, out, failedPartCount);
}

HRESULT calculatePreviewFromSparsePoints(IComponent* component, const ModelCalculationInputs& inputs,
                                         IPropertySet* settings, IReconstruction** out)
{
    return calculateAndClean(CalculationType::SparsePreview, component, inputs, settings, out, nullptr);
}

// There is no clean-up here, so `inputs.cleanup` may be null and the single job phase carries the
// full weight of 1.0.
HRESULT calculatePreviewMesh(const std::uint32_t* maxVertexCount, const ModelCalculationInputs& inputs,
                             IPropertySet* settings, IReconstruction** out)
{
    if (out)
        *out = nullptr;
    Holder<IProgressReportCallback> progress(inputs.progress);
    Holder<IReconstruction> reconstruction;
    beginCalculationStage(progress.get(), kModelJobPhaseCode, 1.0f);
    HRESULT hr = runCalculation(CalculationType::PreviewMesh, inputs, settings, nullptr, maxVertexCount, nullptr,
                                reconstruction);
    hr = withCalculationCancel(progress.get(), hr);
    closeCalculationStage(progress.get(), hr);
    return handOut(hr, reconstruction, out);
}

// The model serves for its storage and its calculation record; it is released on return and not
// handed out. Both early returns come before the context exists, so there is nothing to destroy.
HRESULT precomputeDepthMaps(const ModelCalculationInputs& inputs, IPropertySet* settings)
{
    Holder<IReconstruction> reconstruction;
    VM_RETURN_IF_FAILED(createReconstructionForCalculation(1, inputs, reconstruction.put()));
    Holder<IFileDiskCache> storage;
    VM_RETURN_IF_FAILED(modelStorageOf(reconstruction.get(), storage.put()));
    ModelCalculationInputs copied = inputs;
    copied.cache = storage.get();
    CalculationContext context;
    context.deviceCalls = entryDeviceCalls.load();
    const HRESULT hr = calculateDepthMapsOnly(context, copied, settings, reconstruction.get());
    destroyCalculationContext(context);
    return hr;
}

// Null settings give the fallback of every key. The limits are looked up just when the caller asks
// for them, and the mode does not depend on them.
std::uint32_t chooseCalculationMode(ModelCommand command, IPropertySet* settings, CalculationLimits* limits)
{
    auto flag = [settings](const char16_t* key, bool fallback) {
        return settings ? settings->GetBool(key, fallback) : fallback;
    };
    auto count = [settings](const char16_t* key, std::uint32_t fallback) {
        return settings ? settings->GetUInt32(key, fallback) : fallback;
    };
    auto factor = [settings](const char16_t* key, float fallback) {
        return settings ? settings->GetFloat(key, fallback) : fallback;
    };
    constexpr std::uint32_t kModelVertexLimit = 10000000;
    constexpr std::uint32_t kPartVertexLimit = 5000000;
    const bool precompute = flag(u"PrecomputeDepthmaps", false);
    // These values and mode 0 also hold for a command outside the three cases below.
    CalculationLimits chosen{kPartVertexLimit, 1.0f};
    std::uint32_t mode = 0;
    switch (command) {
    case ModelCommand::Preview:
        // The sparse preview wins over precomputing: with default settings the mode is 2 even if
        // "PrecomputeDepthmaps" is true. With "MvsPreviewUseSfm" false it is 3 when precomputing,
        // otherwise 1.
        mode = flag(u"MvsPreviewUseSfm", true) ? 2 : (precompute ? 3 : 1);
        if (limits)
            chosen = {count(u"MvsPreviewMaxVetrexCountInModel", kModelVertexLimit),
                      factor(u"MvsPreviewDecimationFactor", 2.0f)};
        break;
    case ModelCommand::NormalDetail: {
        const bool previewMode = flag(u"MvsNormalDoPreviewMode", false);
        // Precomputing wins over the preview mode here, but the vertex limit below still follows
        // previewMode. With both flags true the result is mode 3 with the model limit, 10000000 by
        // default.
        mode = precompute ? 3 : (previewMode ? 1 : 0);
        if (limits)
            chosen = {previewMode ? count(u"MvsNormalMaxVetrexCountInModel", kModelVertexLimit)
                                  : count(u"MvsNormalMaxVetrexCountInPart", kPartVertexLimit),
                      factor(u"MvsNormalDecimationFactor", 1.0f)};
        break;
    }
    case ModelCommand::HighDetail:
        mode = precompute ? 3 : 0;
        if (limits)
            chosen = {kPartVertexLimit, factor(u"MvsHighDecimationFactor", 1.0f)};
        break;
    }
    if (limits)
        *limits = chosen;
    return mode;
}

namespace testing {
// Takes effect for entries that create their context afterwards. The pointer is stored, not the
// table, so the table must outlive those runs.
void setCalculationDeviceCalls(const DepthMapDeviceCalls* calls) { entryDeviceCalls.store(calls); }
} // namespace testing

} // namespace vm
