/*
 * Runs the chart unwrap on a model in the chosen style and fills its texture pages with a
 * checkerboard. runUnwrapStyle derives the parameters from settings and model figures, then either
 * probes once at a given texel size or hands ChartUnwrapProbe to the count-fitting search. Each
 * probe works on the model itself, so page counts are read back from its parts' texture maps and
 * the last successful run supplies the reported fills. storeCheckerboardPages is a separate step
 * that takes a side and a count from its caller.
 */
#include "applications/app/jobs/model/unwrap_runs.h"

#include "applications/document/modelstore/part_texture_map.h"
#include "applications/document/modelstore/texture_page_table.h"
#include "applications/imaging/image/raster_image.h"

#include <algorithm>
#include <cmath>

namespace vm {
namespace {

// BGRA8 pixels (the descriptor's low half) in one channel set (its high
// half), as the unwraps' placeholder pages are kept.
constexpr std::uint64_t kCheckerboardLayer = 0x100000000ull;

// Connects the texel-size search to the real unwrap. It holds its own copy of the parameters but
// only plain pointers to the model, field and progress, which must outlive it.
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
        // The share is the inverse of the divisor, 0.25 for a divisor of 4; a divisor of 0 counts
        // as 1 to avoid dividing by zero.
        if (progress_ != nullptr)
            progress_->BeginStage(kUnwrapProbeStage, 1.0f / static_cast<float>(std::max(divisor, 1u)));
        UnwrapResult fills{};
        HRESULT hr = unwrapChartsFromParameters(parameters_, model_, field_, progress_, &fills);
        if (SUCCEEDED(hr) && cancelRequested())
            hr = E_ABORT;
        if (progress_ != nullptr)
            progress_->EndStage(hr, nullptr);
        if (FAILED(hr))
            return hr;
        // Reached only by a run that neither failed nor was cancelled, so last keeps the fills of
        // the latest completed run.
        last = fills;
        out->textures = countModelTexturePages(model_);
        out->meanFill = fills.meanCoveredFill;
        out->lastFill = fills.lastCoveredFill;
        out->lastOccupiedFill = fills.lastOccupiedFill;
        return S_OK;
    }

    // Without a progress callback there is no source of cancellation, and the run goes to its end.
    bool cancelRequested() override { return progress_ != nullptr && progress_->IsCancelled(); }
    void beginStage(std::uint32_t code, float weight) override
    {
        if (progress_ != nullptr)
            progress_->BeginStage(code, weight);
    }
    void endStage(HRESULT result) override
    {
        if (progress_ != nullptr)
            progress_->EndStage(result, nullptr);
    }

    // Has to be called before the first probe when the layout picks a side smaller than the
    // maximum in the settings.
    void setSide(std::uint32_t side) { parameters_.textureSide = side; }

    UnwrapResult last{};

private:
    UnwrapParameters parameters_;
    IReconstruction* model_;
    ITexelSizeField* field_;
    IProgressReportCallback* progress_;
};

} // namespace

// Gives the end of the highest page range, not a sum, since parts may share pages: ranges 0..1 and
// 1..3 give 4. Parts without a loadable texture map are skipped.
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
        if (layout.pageCount > 0)
            pages = std::max(pages, layout.firstPage + layout.pageCount);
    }
    return pages;
}

UnwrapParameters unwrapChartParameters(const UnwrapSettings& settings, const UnwrapModelFigures& figures)
{
    UnwrapParameters p{};
    // The edge limit scales with the mesh: an average edge of 0.02 and a factor of 10 give 0.2.
    p.maxEdgeLength = static_cast<float>(figures.averageEdgeLength * settings.largeTriangleFactor);
    p.textureSide = settings.maxTextureSide;
    p.gutter = static_cast<std::int32_t>(settings.gutter);
    p.minTexelSize = static_cast<float>(
        texelSizeOfChoice(settings.minTexelSizeType, figures.optimalTexelSize, settings.minTexelSize));
    p.maxTexelSize = static_cast<float>(
        texelSizeOfChoice(settings.maxTexelSizeType, figures.optimalTexelSize, settings.maxTexelSize));
    // In the texture-count style this is only a starting value, as each probe overwrites it with
    // its own size.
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
        // The negated comparisons also reject NaN, and they keep zero out of the division below.
        if (!(texel > 0.0) || !(figures.area > 0.0))
            return E_INVALIDARG;
        // Assumes charts cover 60% of a page. Area 6 at texel size 0.001 needs 10,000,000 texels;
        // with maximum side 8192 and one page, the layout is 1 page of 4096. x0 is then about
        // 0.00077, finer than the optimal size because the page has room to spare.
        run.layout = fitTextureLayout(figures.area / (0.6 * texel * texel), settings.maxTextureSide,
                                      settings.maxTextureCount);
        probe.setSide(run.layout.side);
        const double side = run.layout.side;
        const double x0 = std::sqrt(figures.area / (0.6 * run.layout.count * side * side));
        hr = fitTexelSizeToTextureCount(probe, figures.area, run.layout, x0, &run.texelSize);
    } else {
        // Fixed and adaptive styles run once at the requested size; no page limit is applied here,
        // and the layout is left unset.
        UnwrapProbeOutcome outcome;
        hr = probe.probe(base.texelSize, 1, &outcome);
        run.texelSize = base.texelSize;
    }
    if (FAILED(hr))
        return hr;
    run.fills = probe.last;
    run.textures = countModelTexturePages(model);
    *result = run;
    return S_OK;
}

HRESULT storeCheckerboardPages(IReconstruction* model, std::uint32_t side, std::uint32_t count)
{
    // Checked before the page table is touched, so a refused call leaves the existing pages as
    // they were.
    if (model == nullptr || side == 0 || side > kMaxTexturePageSize || count > kMaxTexturePageCount)
        return E_INVALIDARG;
    Holder<ITexturePageTable> table;
    VM_RETURN_IF_FAILED(model->getTexturePageTable(table.put()));
    if (!table)
        return E_UNEXPECTED;
    Holder<ITexturePageWriter> writer;
    VM_RETURN_IF_FAILED(table.queryTo(writer));
    VM_RETURN_IF_FAILED(writer->clearPages());
    VM_RETURN_IF_FAILED(writer->addLayer(kCheckerboardLayer));
    // Zero pages is a valid request: the old pages are cleared and the layer is added, but no
    // image is made.
    if (count == 0)
        return S_OK;
    Holder<IRasterImage> image;
    VM_RETURN_IF_FAILED(makeRgba8Image(image.put(), side, side));
    auto* pixels = static_cast<std::uint32_t*>(image->getPixels());
    if (pixels == nullptr)
        return E_OUTOFMEMORY;
    // Rows are written without padding, and the index is widened before multiplying. Pixel (0,0)
    // is black, (8,0) white and (8,8) black again. Both colours have equal red, green and blue, so
    // channel order makes no difference.
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x)
            pixels[std::size_t(y) * side + x] = unwrapCheckerboardPixel(x, y);
    // One image serves every page, so its pixels must be complete before the first store.
    for (std::uint32_t page = 0; page < count; ++page)
        VM_RETURN_IF_FAILED(writer->storePage(0, page, image.get()));
    return S_OK;
}

} // namespace vm
