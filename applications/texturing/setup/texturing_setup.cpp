/*
 * Assembles what a texturing run needs before its passes start. prepareTexturing computes the
 * budget, selects image levels and cameras, counts blocks, builds visibility and a depth provider
 * on top of it, then creates the loaders and caches. The order matters, since each later step
 * takes objects that an earlier one put into the setup. The two adapter classes let the block
 * caches read camera images as tiles, and createTexturingCaches pairs them with disk stores named
 * after the model.
 */
#include "applications/texturing/setup/texturing_setup.h"

#include "applications/core/image/image_source.h"
#include "applications/mvs/records/calculation_records.h"
#include "applications/texturing/inputs/cache_entry_store.h"
#include "applications/texturing/inputs/depth_source.h"
#include "applications/texturing/setup/block_statistics.h"
#include "applications/texturing/setup/image_levels.h"
#include "applications/texturing/setup/texturing_budget.h"

namespace vm {

namespace {

// Presents one camera image as a tile source by forwarding to the IImageSource it holds. The size
// and copy methods use image_ without a check, so init must have succeeded first.
class CameraTileImage final : public ComObject<CameraTileImage, ITileSourceImage> {
public:
    HRESULT init(IImageSource* image)
    {
        image_ = Holder<IImageSource>(image);
        return image ? S_OK : E_INVALIDARG;
    }
    std::uint32_t GetWidth() override { return image_->getWidth(); }
    std::uint32_t GetHeight() override { return image_->getHeight(); }
    HRESULT CopyRect(const PixelRect& rect, void* block, std::uint64_t blockBytes, std::uint32_t rowStride) override
    {
        // copyPixels takes a 32-bit size, so a larger one is refused rather than cut down:
        // 4294967296 would otherwise arrive as 0.
        if (!block || blockBytes > UINT32_MAX)
            return E_INVALIDARG;
        const ImageRect r{rect.x0, rect.y0, rect.x1, rect.y1};
        return image_->copyPixels(&r, block, static_cast<std::uint32_t>(blockBytes), rowStride);
    }

private:
    Holder<IImageSource> image_;
};

// Opens camera images by index for a block cache. Each OpenImage call asks the provider for an
// image in the requested pixel format and wraps it in a CameraTileImage; nothing is kept here
// between calls except the provider.
class CameraTileSource final : public ComObject<CameraTileSource, ITileImageSource> {
public:
    HRESULT init(ICameraImageProvider* images)
    {
        images_ = Holder<ICameraImageProvider>(images);
        return images ? S_OK : E_INVALIDARG;
    }
    HRESULT OpenImage(std::uint32_t image, std::uint32_t pixelFormat, ITileSourceImage** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // The range is tested while the index is still unsigned, before the cast to the signed
        // type that CreateImage takes.
        if (image >= images_->GetCount())
            return E_INVALIDARG;
        Holder<IImageSource> source;
        VM_RETURN_IF_FAILED(images_->CreateImage(pixelFormat, static_cast<std::int32_t>(image), source.put()));
        return createObject<ITileSourceImage, CameraTileImage>(out, source.get());
    }

private:
    Holder<ICameraImageProvider> images_;
};

// Builds one cache from a named store on disk and a tile source over the given provider. The image
// and depth caches both go through here and differ in name, provider, budget and kind.
HRESULT openCache(IFileDiskCache* disk, const std::u16string& name, ICameraImageProvider* images, std::uint64_t budget,
                  std::int32_t kind, Holder<IBlockCache>& out)
{
    Holder<ICacheEntryStore> store;
    VM_RETURN_IF_FAILED(openCacheEntryStore(disk, name.c_str(), store.put()));
    Holder<ITileImageSource> source;
    VM_RETURN_IF_FAILED(createCameraTileSource(source.put(), images));
    // The descriptor carries raw pointers, so the two local holders must stay alive until the
    // cache has been created.
    const BlockCacheDescriptor descriptor{source.get(), store.get(), budget, kind, 1};
    VM_RETURN_IF_FAILED(createTexturingBlockCache(descriptor, out.put()));
    return out ? S_OK : E_FAIL;
}

} // namespace

HRESULT createCameraTileSource(ITileImageSource** out, ICameraImageProvider* images)
{
    return createObject<ITileImageSource, CameraTileSource>(out, images);
}

HRESULT createTexturingCaches(const TexturingBudget& budget, ICameraImageProvider* colourImages,
                              ICameraImageProvider* depthImages, IReconstruction* model, TexturingCaches* out)
{
    if (!out)
        return E_POINTER;
    if (!model || !colourImages)
        return E_INVALIDARG;
    IModelData* data = queryModelData(model);
    if (!data)
        return E_NOINTERFACE;
    Holder<IFileDiskCache> disk;
    VM_RETURN_IF_FAILED(data->getStore(disk.put()));
    TexturingCaches caches;
    // Both names come from the same identifier and differ in their suffix alone, which keeps the
    // two stores of one model apart on the shared disk cache.
    const GUID id = model->getReconstructionId();
    caches.imageStoreName = texturingImageStoreName(id);
    caches.depthStoreName = texturingDepthStoreName(id);
    VM_RETURN_IF_FAILED(
        openCache(disk.get(), caches.imageStoreName, colourImages, budget.imageCacheBytes, 0, caches.imageCache));
    // Depth images are optional. Without them depthCache stays empty, although depthStoreName is
    // already set.
    if (depthImages)
        VM_RETURN_IF_FAILED(openCache(disk.get(), caches.depthStoreName, depthImages, budget.depthCacheBytes,
                                      std::int32_t(kDepthGridFormatCode), caches.depthCache));
    *out = std::move(caches);
    return S_OK;
}

HRESULT prepareTexturing(const TexturingParams& settings, ICameraImageProvider* firstImages,
                         ICameraImageProvider* colourImages, IImageDepthRanges* cameras, IReconstruction* model,
                         IProgressReportCallback* progress, TexturingSetup* out, IPointCameraLists* tiePoints)
{
    if (!out)
        return E_POINTER;
    const std::int32_t style = settings.texturingStyle;
    if (style != 1 && style != 2)
        return E_INVALIDARG;
    if (!firstImages || !colourImages || !cameras || !model)
        return E_INVALIDARG;
    // Everything is gathered in a local setup and moved to out at the very end, so a failure on
    // the way leaves the caller's object untouched.
    TexturingSetup setup;
    TexturingBudgetResult budget;
    VM_RETURN_IF_FAILED(computeTexturingBudget(model, style, &budget));
    setup.pages = budget.pages;
    setup.budget = budget.budget;
    setup.depthStep = budget.style.depthStep;
    // A downscale of zero or below counts as 1, while a positive one is kept, so 0 gives 1 and 4
    // gives 4.
    const auto baseLevel = static_cast<std::uint32_t>(settings.exportAtlasDownscale > 0 ? settings.exportAtlasDownscale
                                                                                        : 1);

    beginCalculationStage(progress, kTexturingSetupStage, 0.025f);
    ImageLevelSelection levels;
    // The result is kept in hr instead of returned at once, so that endCalculationStage also runs
    // when the work failed. The later stages follow the same pattern.
    HRESULT hr = selectImageLevels(model, baseLevel, firstImages, colourImages, cameras, progress, &levels);
    VM_RETURN_IF_FAILED(endCalculationStage(progress, hr));
    // From here on the steps use the providers and camera set that the selection returned, not the
    // ones passed in as parameters.
    setup.levels = levels.levels;
    setup.firstImages = levels.firstImages;
    setup.colourImages = levels.colourImages;
    setup.cameraSet = levels.cameras;

    beginCalculationStage(progress, kTexturingSetupStage, 0.025f);
    TextureBlockTotals totals;
    hr = countTextureBlocks(budget.renderParams, model, setup.cameraSet.get(), progress, &totals);
    VM_RETURN_IF_FAILED(endCalculationStage(progress, hr));
    // The memory step left these two totals at 0, as they depend on the selected cameras.
    setup.budget.blockCount = totals.blocks;
    setup.budget.texelCount = totals.texels;

    beginCalculationStage(progress, kTexturingSetupStage, 0.45f);
    const ColouringParams colouring = texturingColouringParams(style, std::int32_t(baseLevel), setup.depthStep);
    hr = createTexturingVisibility(setup.visibility.put(), colouring, model, setup.cameraSet.get(), progress,
                                   setup.firstImages.get(), tiePoints);
    // The depth provider reads from the visibility result, so it is created only if that
    // succeeded, and still within the same stage. Either failure reaches the check below through
    // hr.
    if (SUCCEEDED(hr)) {
        IDepthGridSet* grids = setup.visibility.get();
        // Takes a further reference on the grid set before its raw pointer goes to the provider,
        // apart from the one setup.visibility holds.
        grids->AddRef();
        hr = createDepthSourceProvider(setup.depthImages.put(), grids, setup.firstImages.get());
    }
    VM_RETURN_IF_FAILED(endCalculationStage(progress, hr));

    Holder<ITexturePageTable> table;
    VM_RETURN_IF_FAILED(model->getTexturePageTable(table.put()));
    if (!table)
        return E_FAIL;
    VM_RETURN_IF_FAILED(createModelLabelMapLoader(setup.partReader.put(), model, table->getPageCount()));
    // The job gets the same render limits and camera set that countTextureBlocks used, so the
    // split works under the limits the totals were counted with.
    const BlockSplitJob job{budget.renderParams, Holder<IReconstruction>(model), setup.cameraSet};
    VM_RETURN_IF_FAILED(createBlockSplitJobObject(setup.blockBuilder.put(), job));
    // Must follow the visibility stage, which fills setup.depthImages; before it the depth cache
    // would be skipped as if no depth images existed.
    VM_RETURN_IF_FAILED(
        createTexturingCaches(setup.budget, setup.colourImages.get(), setup.depthImages.get(), model, &setup.caches));
    // Tie points may be null, in which case observations stays empty.
    if (tiePoints)
        VM_RETURN_IF_FAILED(createTiePointObservationSource(setup.observations.put(), tiePoints));
    // Catches a step that reported success but left one of these holders empty, before anything is
    // handed to the caller.
    if (!setup.pages || !setup.partReader || !setup.blockBuilder || !setup.cameraSet)
        return E_FAIL;
    *out = std::move(setup);
    return S_OK;
}

} // namespace vm
