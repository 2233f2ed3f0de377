/*
 * Packs a list of images into one square RGBA atlas and keeps a texture node supplied with
 * something to show meanwhile. postTextureAtlas wraps a page table as an image list, sets up the
 * task and submits it. Invoke then runs the stages: a first image for the node, a small preview
 * atlas that grows image by image, and the full atlas. Both atlases use the same builder and
 * scaling step and share mipBuffer_ when their empty texels are filled. The container and the
 * listeners are reached through tasks posted to the main queue. The sizing functions near the end
 * do the arithmetic for cells, budget and side.
 */
#include "applications/app/jobs/model/image_atlas_task.h"

#include "applications/app/context/scene_replace_command.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/tasks/closures.h"
#include "applications/document/modelstore/texture_page_table.h"
#include "applications/imaging/codecs/com_scope.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/render/scene/texture_resource_node.h"
#include "libraries/devodedozovore/include/devodedozovore.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using Orvanta::DevodEdozoVore::CreateImagingFactory;

namespace vm {

namespace {

// Rounds down: 256 gives 8 and 300 gives 8 too. Both 0 and 1 give 0, which fillFromCoarserLevels
// takes as nothing to do.
std::uint32_t floorLog2(std::uint32_t value)
{
    std::uint32_t log = 0;
    while (value > 1) {
        value >>= 1;
        ++log;
    }
    return log;
}

// One atlas being filled: the image, its side, the cells per side and the
// cell side. The imaging factory is made when the first image is added.
struct AtlasBuilder {
    Holder<IRasterImage> image;
    Holder<IWICImagingFactory> factory;
    std::uint32_t side = 0;
    std::uint32_t cellsPerSide = 0;
    std::uint32_t cell = 0;

    HRESULT init(std::uint32_t atlasSide, std::uint32_t cells)
    {
        // The last test catches more cells than pixels per side, which would make the cell side 0:
        // a side of 1024 for 2048 cells is refused.
        if (atlasSide == 0 || cells == 0 || atlasSide / cells == 0)
            return E_INVALIDARG;
        side = atlasSide;
        cellsPerSide = cells;
        cell = atlasSide / cells;
        return FAILED(makeRgba8Image(image.put(), side, side)) ? E_OUTOFMEMORY : S_OK;
    }
    // Widened before the multiplication. At the largest side, 16384, this is 2^30 bytes, which
    // still fits the 32-bit size that scaleIntoCell hands to CopyPixels.
    std::uint64_t totalBytes() const { return std::uint64_t(side) * side * 4; }
    // The bytes of one whole row of cells. This equals `cell` pixel rows of the atlas only while
    // the side is a whole multiple of the cells per side. The power of two from atlasCellsPerSide
    // keeps that true for the 1024 preview and for a side capped at 16384.
    std::uint64_t cellRowBytes() const { return std::uint64_t(cell) * cell * cellsPerSide * 4; }
    std::uint8_t* pixels() { return static_cast<std::uint8_t*>(image->getPixels()); }
};

// Scales the image into cell `index` with the platform's linear scaler.
HRESULT scaleIntoCell(AtlasBuilder& atlas, std::uint32_t index, IRasterImage* image)
{
    if (!image)
        return E_INVALIDARG;
    Holder<IWICBitmapSource> source;
    VM_RETURN_IF_FAILED(image->QueryInterface(IWICBitmapSource::IID_, reinterpret_cast<void**>(source.put())));
    if (!atlas.factory)
        VM_RETURN_IF_FAILED(CreateImagingFactory(atlas.factory.put()));
    Holder<IWICBitmapScaler> scaler;
    VM_RETURN_IF_FAILED(atlas.factory->CreateBitmapScaler(scaler.put()));
    VM_RETURN_IF_FAILED(scaler->Initialize(source.get(), atlas.cell, atlas.cell, WICBitmapInterpolationModeLinear));
    // Byte position of the cell's top left texel: the column along the first pixel row, plus the
    // full cell rows above. With a side of 1024 and 4 cells per side the cell is 256, so index 5
    // is column 1, row 1: 1 * 256 * 4 + 1 * 1048576 = 1049600.
    const std::uint64_t offset = std::uint64_t(index % atlas.cellsPerSide) * atlas.cell * 4 +
                                 std::uint64_t(index / atlas.cellsPerSide) * atlas.cellRowBytes();
    // An index past the last cell lands at or beyond the end: index 16 in a 4 by 4 atlas gives
    // exactly the total of 4194304 bytes. Without this test the size below would wrap around.
    if (offset >= atlas.totalBytes())
        return E_INVALIDARG;
    // The scaler does its work in this call. The null rectangle asks for the whole scaled cell,
    // and the stride is that of the atlas, not of the cell, so each scaled row lands under the one
    // before. No pixel format is converted here; stride and offset count 4 bytes per texel.
    return scaler->CopyPixels(nullptr, atlas.side * 4, static_cast<std::uint32_t>(atlas.totalBytes() - offset),
                              atlas.pixels() + offset);
}

// Fills the empty texels of the atlas's first `height` rows from their
// coarser levels, `levels` of them, kept in `buffer`, which grows to
// `grownBytes(needed)` when it is too small.
template <class Growth>
HRESULT fillFromCoarserLevels(std::vector<std::uint8_t>& buffer, std::uint32_t width, std::uint32_t height,
                              std::uint32_t levels, void* pixels, Growth grownBytes)
{
    // An area one texel wide or high has no coarser level to take colours from.
    if (levels == 0)
        return S_OK;
    const std::uint64_t needed = maskedPyramidBufferBytes(width, height, levels);
    // The buffer grows but is not shrunk here, so later calls for smaller areas reuse it. A vector
    // reports a failed allocation by throwing, hence the wrapper that turns the resize into an
    // HRESULT.
    if (buffer.size() < needed)
        VM_RETURN_IF_FAILED(answerOutOfMemory([&]() -> HRESULT {
            buffer.resize(grownBytes(needed));
            return S_OK;
        }));
    return buildMaskedRgbaPyramid(width, height, levels, pixels, buffer.data(), buffer.size());
}

// A copy the node may keep while the preview goes on being filled.
HRESULT snapshot(IRasterImage* image, IRasterImage** out)
{
    Holder<IRasterImage> copy;
    if (FAILED(makeRgba8Image(copy.put(), image->getWidth(), image->getHeight())))
        return E_OUTOFMEMORY;
    // Copies the texels as one block, which relies on both images having 4 bytes per texel and no
    // padding between rows.
    std::memcpy(copy->getPixels(), image->getPixels(), std::size_t(image->getWidth()) * image->getHeight() * 4);
    *out = copy.detach();
    return S_OK;
}

// Tells the application's listeners on the main queue that an atlas is
// loading (0) or done (1).
class AtlasEventTask final : public ComObject<AtlasEventTask, ITask> {
public:
    HRESULT init(IAppEvents* events, std::uintptr_t state)
    {
        if (!events)
            return E_INVALIDARG;
        events_.retain(events);
        state_ = state;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // The state travels as the pointer value itself, not as an address, so a listener must not
        // dereference it and there is nothing to free.
        return events_->dispatchAppEvent(kAppEventAtlasLoading, reinterpret_cast<void*>(state_));
    }

private:
    Holder<IAppEvents> events_;
    std::uintptr_t state_ = 0;
};

// How initImageAtlasTask recognises the task among other tasks.
struct IImageAtlasSetup : IUnknown {
    static constexpr IID IID_ = makeGuid("2E8F5C71-A04B-4B3D-9C6E-7F1D28A94B05");
    virtual HRESULT setup(const AppServices& services, IUnknown* container, IUnknown* node, IAtlasImageList* images,
                          std::uint64_t budget) = 0;
};

// One object serves three roles: the run, its cancellation and the setup. It is created empty, and
// Invoke refuses to run until setup has given it a node and a list.
class ImageAtlasTask final : public ComObject<ImageAtlasTask, ITask, ISuggestionControl, IImageAtlasSetup> {
public:
    HRESULT setup(const AppServices& services, IUnknown* container, IUnknown* node, IAtlasImageList* images,
                  std::uint64_t budget) override
    {
        if (!container || !node || !images)
            return E_INVALIDARG;
        if (!services.queues)
            return E_UNEXPECTED;
        // The node is queried before any member is assigned, so a failed setup leaves the task as
        // it was.
        Holder<ITextureResource> texture;
        VM_RETURN_IF_FAILED(node->QueryInterface(ITextureResource::IID_, reinterpret_cast<void**>(texture.put())));
        queues_ = services.queues;
        events_ = services.events;
        container_.retain(container);
        node_ = std::move(texture);
        images_.retain(images);
        budget_ = budget;
        // A context without a progress object runs unreported.
        (void)queues_->getProgressSink(progress_.put());
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override;

    void cancel() override
    {
        // May be called before setup, when there are no queues yet. The run itself is not
        // interrupted here; it finds the request through its progress object.
        if (queues_)
            (void)queues_->requestProcessingCancel();
    }

    // On the main queue: the node takes its predecessor's place in the
    // container, directly and outside the undo history.
    HRESULT onAtlasReady(std::uint32_t, IProgressReportCallback*)
    {
        Holder<ISceneNode> scene;
        if (!container_ || !node_ ||
            FAILED(node_->QueryInterface(ISceneNode::IID_, reinterpret_cast<void**>(scene.put()))))
            return E_INVALIDARG;
        Holder<IUndoableCommand> replace;
        VM_RETURN_IF_FAILED(createReplaceObjectCommand(replace.put(), container_.get(), scene.get()));
        return replace->Execute();
    }

    HRESULT onAtlasFailed(std::uint32_t, IProgressReportCallback*)
    {
        // A node that is not a scene node does not stop the report: the handler then gets null. A
        // container without a handler does stop it, with E_NOINTERFACE.
        Holder<ISceneNode> scene;
        if (node_)
            (void)node_->QueryInterface(ISceneNode::IID_, reinterpret_cast<void**>(scene.put()));
        Holder<IAtlasFailureHandler> handler;
        if (!container_ ||
            FAILED(container_->QueryInterface(IAtlasFailureHandler::IID_, reinterpret_cast<void**>(handler.put()))))
            return E_NOINTERFACE;
        return handler->onAtlasFailed(scene.get());
    }

private:
    using Callback = HRESULT (ImageAtlasTask::*)(std::uint32_t, IProgressReportCallback*);

    // Wraps one of the two main queue callbacks above as a task. The result tells whether posting
    // worked, not what the callback later returned.
    HRESULT postCallback(Callback callback)
    {
        if (!queues_)
            return E_UNEXPECTED;
        Holder<ITask> task;
        VM_RETURN_IF_FAILED(createBoundMemberTask(task.put(), this, callback, 0));
        return queues_->postMainTask(task.get());
    }
    void postLoadingEvent(std::uintptr_t state)
    {
        Holder<ITask> task;
        // The second pair of parentheses is needed because SUCCEEDED is a macro, and the comma
        // between the template arguments would otherwise split its argument. A broadcast that
        // cannot be made or posted is dropped without failing the run.
        if (events_ && SUCCEEDED((createObject<ITask, AtlasEventTask>(task.put(), events_.get(), state))))
            (void)queues_->postMainTask(task.get());
    }
    void setLoaded(bool loaded)
    {
        if (loadedFlag_)
            loadedFlag_->setTextureLoaded(loaded);
    }
    HRESULT report(std::uint32_t done, std::uint32_t total) { return reportProgress(progress_.get(), done, total); }

    HRESULT showFirstImage(bool* large);
    HRESULT buildAtlasImages(std::uint32_t side, IRasterImage** out);
    HRESULT addImage(AtlasBuilder& preview, AtlasBuilder& full, std::uint32_t index);
    HRESULT buildAtlasMips(std::uint32_t width, std::uint32_t height, void* pixels);
    HRESULT runStages();

    Holder<IAppQueues> queues_;
    Holder<IAppEvents> events_;
    // The texels of the coarser levels of the atlas last filled.
    std::vector<std::uint8_t> mipBuffer_;
    Holder<IUnknown> container_;
    Holder<ITextureResource> node_;
    // Looked up anew by each run and left null when the node does not offer it; setLoaded then
    // does nothing.
    Holder<ITextureLoadedFlag> loadedFlag_;
    Holder<IAtlasImageList> images_;
    Holder<IProgressReportCallback> progress_;
    std::uint64_t budget_ = kFallbackAtlasBudget;
    // Taken from the list once per run and then kept. Progress totals, cell positions and both
    // atlas sizes depend on these three, so they must not change while the atlases are being
    // filled.
    std::uint32_t count_ = 0;
    std::uint32_t cellSide_ = 0;
    std::uint32_t cellsPerSide_ = 0;
};

// The only image within the budget is shown itself, opaque, and is final;
// otherwise a transparent pixel stands in until the atlas is there.
HRESULT ImageAtlasTask::showFirstImage(bool* large)
{
    // Computed in doubles because the product of three 32-bit numbers can exceed 64 bits. A single
    // cell of 4096 needs 67108864 bytes. `large` really means that an atlas has to be built: it is
    // also true for two tiny images.
    const double bytes = double(cellSide_) * double(cellSide_) * double(count_) * 4.0;
    *large = count_ != 1 || double(budget_) < bytes;
    Holder<IRasterImage> image;
    if (*large) {
        if (FAILED(makeRgba8Image(image.put(), 1, 1)))
            return E_OUTOFMEMORY;
    } else {
        // This image goes to the node without scaling or copying, so its type and pixels are
        // checked first. The loop below writes alpha straight into the image the list returned.
        VM_RETURN_IF_FAILED(images_->getImage(0, image.put()));
        if (!image || image->getPixelType() != 0 || !image->getPixels())
            return E_INVALIDARG;
        auto* pixels = static_cast<std::uint8_t*>(image->getPixels());
        const std::size_t texels = std::size_t(image->getWidth()) * image->getHeight();
        for (std::size_t i = 0; i < texels; ++i)
            pixels[i * 4 + 3] = 0xFF;
        setLoaded(true);
    }
    return node_->setImage(image.get());
}

HRESULT ImageAtlasTask::addImage(AtlasBuilder& preview, AtlasBuilder& full, std::uint32_t index)
{
    // Each image counts as three steps: loading, the preview, the full atlas. With 4 images, index
    // 2 reports 6, 7 and 8 of 12.
    const std::uint32_t total = 3 * count_;
    VM_RETURN_IF_FAILED(report(3 * index, total));
    Holder<IRasterImage> image;
    // Loaded once and used for both atlases. The reference ends with this call, so the task itself
    // does not hold on to earlier source images.
    VM_RETURN_IF_FAILED(images_->getImage(index, image.put()));
    VM_RETURN_IF_FAILED(report(3 * index + 1, total));
    VM_RETURN_IF_FAILED(scaleIntoCell(preview, index, image.get()));
    // The preview's levels cover the rows filled so far, whole: the
    // pyramid reads rows without gaps.
    const std::uint32_t usedWidth = (index % cellsPerSide_ + 1) * preview.cell;
    const std::uint32_t usedHeight = (index / cellsPerSide_ + 1) * preview.cell;
    // The rows grow as images are added, so doubling the request keeps the buffer from being
    // reallocated at each new row of cells.
    VM_RETURN_IF_FAILED(fillFromCoarserLevels(mipBuffer_, preview.side, usedHeight,
                                              floorLog2(std::min(usedWidth, usedHeight)), preview.pixels(),
                                              [](std::uint64_t needed) { return needed * 2; }));
    VM_RETURN_IF_FAILED(report(3 * index + 2, total));
    // The node gets a copy because the next call writes into the preview again. The full atlas's
    // cell comes last, so the new preview is on view before that scaling starts.
    Holder<IRasterImage> shown;
    VM_RETURN_IF_FAILED(snapshot(preview.image.get(), shown.put()));
    VM_RETURN_IF_FAILED(node_->setImage(shown.get()));
    return scaleIntoCell(full, index, image.get());
}

HRESULT ImageAtlasTask::buildAtlasMips(std::uint32_t width, std::uint32_t height, void* pixels)
{
    // The full atlas is filled in a single call, so there is no need to reserve for growth as the
    // preview does. A used area of 2048 by 1024 gives 10 levels.
    return fillFromCoarserLevels(mipBuffer_, width, height, floorLog2(std::min(width, height)), pixels,
                                 [](std::uint64_t needed) { return needed + 8; });
}

HRESULT ImageAtlasTask::buildAtlasImages(std::uint32_t side, IRasterImage** out)
{
    if (progress_)
        progress_->BeginStage(kAtlasLoadingStage, 1.0f);
    AtlasBuilder full;
    AtlasBuilder preview;
    // Failures are gathered in hr instead of returning at once, so that EndStage is reached for
    // the stage opened above.
    HRESULT hr = full.init(side, cellsPerSide_);
    // The preview sets its own limit on the number of images: above 1048576 the cells per side
    // reach 2048, a 1024 preview has less than one pixel per cell, and init refuses it.
    if (SUCCEEDED(hr))
        hr = preview.init(kPreviewAtlasSide, cellsPerSide_);
    for (std::uint32_t i = 0; SUCCEEDED(hr) && i < count_; ++i)
        hr = addImage(preview, full, i);
    if (progress_)
        progress_->EndStage(hr, nullptr);
    // A cancelled run becomes a failure here, so an atlas that may be incomplete is not handed to
    // the node as the final one.
    if (FAILED(hr) || isCancelled(progress_.get()))
        return FAILED(hr) ? hr : E_ABORT;
    // Rounds up to whole rows of cells. With 5 images and 4 cells per side, 2 rows are used, and
    // of a side of 2048 the first 2048 * 2 / 4 = 1024 pixel rows are filled. The rows below stay
    // as they are.
    const std::uint32_t rows = (count_ + cellsPerSide_ - 1) / cellsPerSide_;
    const std::uint32_t usedHeight = static_cast<std::uint32_t>(std::uint64_t(side) * rows / cellsPerSide_);
    VM_RETURN_IF_FAILED(buildAtlasMips(side, usedHeight, full.pixels()));
    *out = full.image.detach();
    return S_OK;
}

HRESULT ImageAtlasTask::runStages()
{
    // Cleared first because the query may fail, and a flag from an earlier run must not remain.
    // The flag is optional, so the query's result is ignored.
    loadedFlag_.reset();
    (void)node_->QueryInterface(ITextureLoadedFlag::IID_, reinterpret_cast<void**>(loadedFlag_.put()));
    setLoaded(false);
    count_ = images_->getImageCount();
    cellSide_ = images_->getCellSide();
    cellsPerSide_ = atlasCellsPerSide(count_);
    // Without images or cells there is nothing to pack the cells by.
    if (count_ == 0 || cellSide_ == 0)
        return E_INVALIDARG;
    bool large = false;
    // The node must hold an image before its entry into the container is posted, since the main
    // queue may run that task at once.
    VM_RETURN_IF_FAILED(showFirstImage(&large));
    VM_RETURN_IF_FAILED(postCallback(&ImageAtlasTask::onAtlasReady));
    if (!large)
        return S_OK;
    const std::uint32_t side = chooseAtlasSide(cellSide_, cellsPerSide_, budget_);
    // The node's entry has already been posted by now, so this failure is followed by
    // onAtlasFailed rather than by the absence of the node.
    if (side == 0)
        return E_OUTOFMEMORY;
    Holder<IRasterImage> atlas;
    VM_RETURN_IF_FAILED(buildAtlasImages(side, atlas.put()));
    setLoaded(true);
    return node_->setImage(atlas.get());
}

HRESULT ImageAtlasTask::Invoke(std::uint32_t, IProgressReportCallback*)
{
    if (!node_ || !images_)
        return E_UNEXPECTED;
    // The whole run is one stage. buildAtlasImages opens another with the same number inside it,
    // so the begin and end calls have to stay nested.
    if (progress_)
        progress_->BeginStage(kAtlasLoadingStage, 1.0f);
    postLoadingEvent(0);
    // A success, including S_FALSE for a thread already initialised this way, must be balanced by
    // CoUninitialize; a failure must not be. The imaging objects are locals of the calls below
    // runStages and are released before that.
    const HRESULT apartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    HRESULT hr = runStages();
    if (SUCCEEDED(apartment))
        CoUninitialize();
    // A cancelled run counts as failed even if its stages succeeded. From here hr is the result of
    // the posting, so EndStage is told success once the failure callback has been queued.
    if (FAILED(hr) || isCancelled(progress_.get()))
        hr = postCallback(&ImageAtlasTask::onAtlasFailed);
    if (progress_)
        progress_->EndStage(hr, nullptr);
    // Sent whatever the result, so that listeners told of a start are told of the end too.
    postLoadingEvent(1);
    return hr;
}

} // namespace

std::uint32_t atlasCellsPerSide(std::uint32_t count)
{
    if (count == 0)
        return 0;
    // k becomes the base 2 logarithm of the count, rounded up. The shift is done in 64 bits
    // because counts above 2^31 take k to 32.
    std::uint32_t k = 0;
    while ((std::uint64_t(1) << k) < count)
        ++k;
    // Halves k, rounding up, so the square has at least 2^k cells. For 5 images k is 3, giving 4
    // per side and 16 cells; for 16 images k is 4, also giving 4; for one image k is 0, giving 1.
    return 1u << ((k + 1) / 2);
}

std::uint64_t atlasMemoryBudget(HRESULT queryResult, std::uint64_t summedAdapterBytes)
{
    if (FAILED(queryResult) || summedAdapterBytes == 0)
        return kFallbackAtlasBudget;
    // Adapters with 6 GiB in all give a budget of 3 GiB.
    return summedAdapterBytes / 2;
}

std::uint32_t chooseAtlasSide(std::uint32_t cellSide, std::uint32_t cellsPerSide, std::uint64_t budget)
{
    if (cellSide == 0 || cellsPerSide == 0)
        return 0;
    const double cells = double(cellsPerSide) * double(cellsPerSide);
    // With a budget of 2 GiB, cells of 5000 at 4 per side need 1.6 billion bytes and fit. Their
    // side of 20000 is then capped at 16384, which makes each cell 4096.
    if (double(cellSide) * double(cellSide) * cells * 4.0 <= double(budget))
        return static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::uint64_t(cellSide) * cellsPerSide, kMaxAtlasSide));
    // The largest cell side the budget allows, before rounding. Below 1, including for a budget of
    // 0, no cell would get a pixel.
    const float root = std::sqrt(static_cast<float>(double(budget) / (cells * 4.0)));
    if (!(root >= 1.0f))
        return 0;
    // Rounds the root down to a power of two. For cells of 8192 at 4 per side and a budget of
    // 600000000 bytes the root is about 3061, the fitted cell 2048 and the atlas side 8192.
    std::uint64_t fitted = 1;
    while (double(fitted * 2) <= double(root))
        fitted *= 2;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(fitted * cellsPerSide, kMaxAtlasSide));
}

HRESULT createImageAtlasTask(ITask** out) { return createObject<ITask, ImageAtlasTask>(out); }

HRESULT initImageAtlasTask(ITask* task, const AppServices& services, IUnknown* container, IUnknown* node,
                           IAtlasImageList* images, std::uint64_t budget)
{
    if (!task)
        return E_INVALIDARG;
    Holder<IImageAtlasSetup> setup;
    VM_RETURN_IF_FAILED(task->QueryInterface(IImageAtlasSetup::IID_, reinterpret_cast<void**>(setup.put())));
    return setup->setup(services, container, node, images, budget);
}

namespace {

// Shows the first layer of a page table as an image list. Nothing is cached here: each getImage
// call asks the table for the page again.
class TexturePageAtlasList final : public ComObject<TexturePageAtlasList, IAtlasImageList> {
public:
    HRESULT init(ITexturePageTable* pages)
    {
        pages_.retain(pages);
        return S_OK;
    }
    std::uint32_t getCellSide() override { return pages_->getPageSize(); }
    // A table without layers counts as empty, so getImage refuses every index before asking for
    // layer 0, and a run over the list ends with E_INVALIDARG.
    std::uint32_t getImageCount() override { return pages_->getLayerCount() == 0 ? 0 : pages_->getPageCount(); }
    HRESULT getImage(std::uint32_t index, IRasterImage** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (index >= getImageCount())
            return E_INVALIDARG;
        return pages_->loadPage(0, index, out);
    }

private:
    // The destructor is private so that holders cannot delete the list directly; the friend
    // declaration gives ComObject access to it.
    friend class ComObject<TexturePageAtlasList, IAtlasImageList>;
    ~TexturePageAtlasList() override = default;
    Holder<ITexturePageTable> pages_;
};

} // namespace

HRESULT createTexturePageAtlasList(IAtlasImageList** out, ITexturePageTable* pages)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!pages)
        return E_INVALIDARG;
    return createObject<IAtlasImageList, TexturePageAtlasList>(out, pages);
}

HRESULT postTextureAtlas(const AppServices& services, IUnknown* container, IUnknown* node, ITexturePageTable* pages,
                         std::uint64_t budget)
{
    // Tested first because the queues are used in the last line. A null table is refused by the
    // list's factory, and a null container or node by the task's setup.
    if (!services.queues)
        return E_UNEXPECTED;
    Holder<IAtlasImageList> list;
    VM_RETURN_IF_FAILED(createTexturePageAtlasList(list.put(), pages));
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createImageAtlasTask(task.put()));
    VM_RETURN_IF_FAILED(initImageAtlasTask(task.get(), services, container, node, list.get(), budget));
    return services.queues->postProcessingTask(task.get());
}

} // namespace vm
