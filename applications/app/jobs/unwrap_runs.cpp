/*
 * Unwraps a model's charts with the texel size that the chosen style asks for and reports the
 * pages and fill. runUnwrapStyle turns settings and figures into parameters, then either lets a
 * fitting routine call the probe with its own texel sizes or probes once with a fixed one. The
 * probe object carries the state between these steps: it holds the parameters that each unwrap
 * uses and the figures of the last one that succeeded. The page total is read from the model
 * itself, so it has to be counted after the unwrap.
 */
#include "applications/app/jobs/unwrap_runs.h"

#include <algorithm>
#include <cmath>

namespace vm {
namespace {

class ChartUnwrapProbe final : public IUnwrapProbe {
public:
    ChartUnwrapProbe(const UnwrapParameters& base, IReconstruction* model, ITexelSizeField* field,
                     IProgressReportCallback* progress)
        : parameters_(base), model_(model), field_(field), progress_(progress)
    {
    }

    HRESULT probe(double texelSize, std::uint32_t divisor, UnwrapProbeOutcome* out) override
    {
        parameters_.texelSize = static_cast<float>(texelSize);
        // The stage's weight is one part in `divisor`: 4 gives 0.25, and 0 is treated as 1 so the
        // division stays defined.
        if (progress_ != nullptr)
            progress_->BeginStage(kUnwrapProbeStage, 1.0f / static_cast<float>(std::max(divisor, 1u)));
        UnwrapResult fills{};
        HRESULT hr = unwrapChartsFromParameters(parameters_, model_, field_, progress_, &fills);
        // A cancel noticed after a successful unwrap turns it into E_ABORT before EndStage, so the
        // stage closes with the same code the caller gets.
        if (SUCCEEDED(hr) && cancelRequested())
            hr = E_ABORT;
        if (progress_ != nullptr)
            progress_->EndStage(hr, nullptr);
        if (FAILED(hr))
            return hr;
        // Reached only on success, so a failed or cancelled probe leaves the earlier figures in
        // place.
        last = fills;
        out->textures = countModelTexturePages(model_);
        out->meanFill = fills.meanCoveredFill;
        out->lastFill = fills.lastCoveredFill;
        out->lastOccupiedFill = fills.lastOccupiedFill;
        return S_OK;
    }

    bool cancelRequested() override { return progress_ != nullptr && progress_->IsCancelled(); }

    void setSide(std::uint32_t side) { parameters_.textureSide = side; }

    UnwrapResult last{};

private:
    UnwrapParameters parameters_;
    IReconstruction* model_;
    ITexelSizeField* field_;
    IProgressReportCallback* progress_;
};

} // namespace

std::uint32_t countModelTexturePages(IReconstruction* model)
{
    std::uint32_t pages = 0;
    if (model == nullptr)
        return 0;
    for (std::uint32_t i = 0; i < model->getModelCount(); ++i) {
        Holder<IModelObject> part;
        if (FAILED(model->getModel(i, part.put())) || !part || !part->hasTextureMap())
            continue;
        Holder<IPartTextureMap> map;
        if (FAILED(part->loadTextureMap(map.put())) || !map)
            continue;
        const TextureMapLayout layout = map->getLayout();
        // Takes the highest page end, not a sum: parts on pages 0-1 and 2-4 give 5, and parts
        // sharing a page count it once.
        if (layout.pageCount > 0)
            pages = std::max(pages, layout.firstPage + layout.pageCount);
    }
    return pages;
}

UnwrapParameters unwrapChartParameters(const UnwrapSettings& settings, const UnwrapModelFigures& figures)
{
    UnwrapParameters p{};
    p.maxEdgeLength = static_cast<float>(figures.averageEdgeLength * settings.largeTriangleFactor);
    p.textureSide = settings.maxTextureSide;
    p.gutter = static_cast<std::int32_t>(settings.gutter);
    p.minTexelSize = static_cast<float>(
        texelSizeOfChoice(settings.minTexelSizeType, figures.optimalTexelSize, settings.minTexelSize));
    p.maxTexelSize = static_cast<float>(
        texelSizeOfChoice(settings.maxTexelSizeType, figures.optimalTexelSize, settings.maxTexelSize));
    p.texelSize = static_cast<float>(
        settings.style == UWS_FIXED_TEXEL_SIZE || settings.style == UWS_ADAPTIVE_TEXEL_SIZE
            ? texelSizeOfChoice(settings.fixedTexelSizeType, figures.optimalTexelSize, settings.fixedTexelSize)
            : figures.optimalTexelSize);
    p.adaptiveTexelSize = settings.style == UWS_ADAPTIVE_TEXEL_SIZE;
    return p;
}

HRESULT runUnwrapStyle(const UnwrapSettings& settings, const UnwrapModelFigures& figures, IReconstruction* model,
                       ITexelSizeField* field, IProgressReportCallback* progress, UnwrapRunResult* result)
{
    if (model == nullptr || result == nullptr)
        return E_INVALIDARG;
    if (settings.style > UWS_ADAPTIVE_TEXEL_SIZE)
        return E_INVALIDARG;
    const UnwrapParameters base = unwrapChartParameters(settings, figures);
    ChartUnwrapProbe probe(base, model, field, progress);
    UnwrapRunResult run;
    HRESULT hr = S_OK;
    if (settings.style == UWS_MAXIMAL_TEXTURE_COUNT) {
        const double texel = figures.optimalTexelSize;
        // Written as negated comparisons so that NaN is refused along with zero and negative
        // values.
        if (!(texel > 0.0) || !(figures.area > 0.0))
            return E_INVALIDARG;
        run.layout = fitTextureLayout(figures.area / (0.6 * texel * texel), settings.maxTextureSide,
                                      settings.maxTextureCount);
        // The side must be set before the fit starts, because each probe unwraps with the stored
        // parameters.
        probe.setSide(run.layout.side);
        const double side = run.layout.side;
        // Starting texel size at which the area takes 0.6 of the layout's texels: area 60 on one
        // page of side 100 gives sqrt(60 / 6000) = 0.1.
        const double x0 = std::sqrt(figures.area / (0.6 * run.layout.count * side * side));
        hr = fitTexelSizeToTextureCount(probe, figures.area, run.layout, x0, &run.texelSize);
    } else {
        UnwrapProbeOutcome outcome;
        hr = probe.probe(base.texelSize, 1, &outcome);
        run.texelSize = base.texelSize;
    }
    if (FAILED(hr))
        return hr;
    // The caller's result is written only past this point, so a failure leaves it untouched.
    run.fills = probe.last;
    run.textures = countModelTexturePages(model);
    *result = run;
    return S_OK;
}

} // namespace vm
