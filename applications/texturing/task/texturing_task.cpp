#include "applications/texturing/task/texturing_task.h"

#include "applications/mesh/groups/model_frame.h"
#include "applications/texturing/inputs/block_split.h"
#include "applications/texturing/setup/texturing_budget.h"
#include "applications/texturing/setup/texturing_setup.h"

#include <chrono>
#include <new>

namespace vm {

namespace {

inline constexpr char16_t kNoTexturingPassFormat[] = u"Texturing: no texturing pass serves camera model 0x%03X.";

void beginStage(IProgressReportCallback* progress, float weight)
{
    if (progress)
        progress->BeginStage(kTexturingDriverPassStage, weight);
}

// A successful step meeting a cancel becomes E_ABORT; the stage ends with
// the outcome either way.
HRESULT endStage(IProgressReportCallback* progress, HRESULT hr)
{
    if (!progress)
        return hr;
    if (SUCCEEDED(hr) && progress->IsCancelled())
        hr = E_ABORT;
    progress->EndStage(hr, nullptr);
    return hr;
}

// The cameras in the model's frame, which the block split job cuts and
// projects the parts in: a frame point q is M^T q + origin in the world, so
// R' = R M^T and t' = R origin + t; everything else is the set's.
class FrameCameraSet final : public ComObject<FrameCameraSet, IImageDepthRanges> {
public:
    FrameCameraSet(IImageDepthRanges* cameras, const ModelFrame& frame) : cameras_(cameras), frame_(frame) {}

    std::uint32_t GetCount() override { return cameras_->GetCount(); }
    HRESULT GetCameraDescription(std::int32_t index, const Vector3* originOffset, std::uint32_t downscale,
                                 CameraDescription* out) override
    {
        VM_RETURN_IF_FAILED(cameras_->GetCameraDescription(index, originOffset, downscale, out));
        const Matrix3 r = out->rotation;
        const double* o = frame_.origin;
        const double* m = frame_.matrix;
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                out->rotation(row, col) = r(row, 0) * m[col] + r(row, 1) * m[3 + col] + r(row, 2) * m[6 + col];
        out->translation = {r(0, 0) * o[0] + r(0, 1) * o[1] + r(0, 2) * o[2] + out->translation.x,
                            r(1, 0) * o[0] + r(1, 1) * o[1] + r(1, 2) * o[2] + out->translation.y,
                            r(2, 0) * o[0] + r(2, 1) * o[1] + r(2, 2) * o[2] + out->translation.z};
        return S_OK;
    }
    HRESULT GetCameraUsage(std::int32_t index, CameraUsage* out) override
    {
        return cameras_->GetCameraUsage(index, out);
    }
    CameraModelCode GetPixelModelCode() override { return cameras_->GetPixelModelCode(); }
    HRESULT getDepthRange(std::uint32_t image, float* nearDepth, float* farDepth) override
    {
        return cameras_->getDepthRange(image, nearDepth, farDepth);
    }

private:
    Holder<IImageDepthRanges> cameras_;
    ModelFrame frame_;
};

struct PassRun {
    TexturingSetup* setup;
    const TexturingParams* settings;
    IPointCameraLists* selection;
    IModelData* modelData;
    IReconstruction* model;
    IProgressReportCallback* progress;
};

// One pass in a zeroed context that gets the observations; the context's
// camera array and references go whatever the outcome.
HRESULT runPass(const PassRun& run, TexturingPassLauncher launcher, bool withDepthCache)
{
    TexturingSetup& s = *run.setup;
    TexturingPassInputs inputs;
    inputs.budget = &s.budget;
    inputs.params = run.settings;
    inputs.atlas = s.pages.get();
    inputs.imageCache = s.caches.imageCache.get();
    inputs.depthCache = withDepthCache ? s.caches.depthCache.get() : nullptr;
    inputs.depthDownscale = static_cast<std::int32_t>(s.depthStep);
    inputs.partLoader = s.partReader.get();
    inputs.blockJob = s.blockBuilder.get();
    inputs.cameraSet = s.cameraSet.get();
    inputs.partInput = run.selection;
    inputs.modelData = run.modelData;
    inputs.model = run.model;
    inputs.progress = run.progress;
    // The passes run on the team of the job's thread.
    inputs.team = ParallelTeam::ofThisThread();
    TexturingPassContext context{};
    context.observations = Holder<IUnknown>(s.observations.get());
    const HRESULT hr = launcher(context, inputs);
    context.cameras.free();
    releasePassContextReferences(context);
    return hr;
}

} // namespace

HRESULT runTexturing(const TexturingParams& settings, ICameraImageProvider* firstImages,
                     ICameraImageProvider* colourImages, IImageDepthRanges* cameras, IPointCameraLists* selection,
                     IModelData* modelData, IReconstruction* model, IProgressReportCallback* progress,
                     TexturingLauncherLookup lookup)
{
    const std::int32_t style = settings.texturingStyle;
    if ((style != 1 && style != 2) || !cameras || !model)
        return E_INVALIDARG;
    if (!lookup)
        lookup = &texturingPassLauncher;
    // One code stands for every camera of the run; a code without a pass
    // would leave the pages as they were while reporting success.
    const CameraModelCode code = cameras->GetPixelModelCode();
    const TexturingPassLauncher first = lookup(style == 1 ? TexturingPassKind::First : TexturingPassKind::Single, code);
    const TexturingPassLauncher second = style == 1 ? lookup(TexturingPassKind::Second, code) : nullptr;
    if (!first || (style == 1 && !second)) {
        if (progress)
            (void)progress->Log(textArgument(kNoTexturingPassFormat), static_cast<unsigned>(code));
        return E_INVALIDARG;
    }

    TexturingSetup setup;
    VM_RETURN_IF_FAILED(
        prepareTexturing(settings, firstImages, colourImages, cameras, model, progress, &setup, selection));
    {
        // The block split job works in the model's frame, the pass records
        // keep the world cameras.
        ModelFrame frame{};
        VM_RETURN_IF_FAILED(getModelFrame(model, &frame));
        Holder<IImageDepthRanges> frameCameras(new (std::nothrow) FrameCameraSet(setup.cameraSet.get(), frame));
        if (!frameCameras)
            return E_OUTOFMEMORY;
        const BlockSplitJob job{texturingRenderParams(), Holder<IReconstruction>(model), frameCameras};
        setup.blockBuilder.reset();
        VM_RETURN_IF_FAILED(createBlockSplitJobObject(setup.blockBuilder.put(), job));
    }
    const PassRun run{&setup, &settings, selection, modelData, model, progress};
    HRESULT hr = S_OK;
    if (style == 1) {
        beginStage(progress, 0.25f);
        hr = endStage(progress, runPass(run, first, true));
        if (FAILED(hr))
            return hr;
        setup.budget.passLimit = 1000000;
        VM_RETURN_IF_FAILED(setup.pages->countPageReferences());
        beginStage(progress, 0.25f);
        hr = endStage(progress, runPass(run, second, false));
    } else {
        beginStage(progress, 0.5f);
        hr = endStage(progress, runPass(run, first, true));
    }
    if (FAILED(hr))
        return hr;
    // The caches' disk stores and the camera set go before the pages are
    // written.
    setup.cameraSet.reset();
    setup.partReader.reset();
    setup.blockBuilder.reset();
    setup.caches.imageCache.reset();
    setup.caches.depthCache.reset();
    return setup.pages->finishPages(true);
}

HRESULT texturingTask(const TexturingParams& settings, ICameraImageProvider* firstImages,
                      ICameraImageProvider* colourImages, IImageDepthRanges* cameras, IPointCameraLists* selection,
                      IReconstruction* model, IProgressReportCallback* progress, TexturingLauncherLookup lookup)
{
    const auto start = std::chrono::steady_clock::now();
    if (!model)
        return E_INVALIDARG;
    Holder<IModelData> data;
    VM_RETURN_IF_FAILED(model->QueryInterface(iidOf<IModelData>(), reinterpret_cast<void**>(data.put())));
    VM_RETURN_IF_FAILED(
        runTexturing(settings, firstImages, colourImages, cameras, selection, data.get(), model, progress, lookup));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // The record is handed out read-only; its durations are the tasks' to
    // write.
    const_cast<CalculationRecord*>(model->getCalculationRecord())->durations[kTexturingDurationSlot] = elapsed.count();
    return data->recountModels();
}

} // namespace vm
