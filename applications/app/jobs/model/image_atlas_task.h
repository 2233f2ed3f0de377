// The image atlas task: packs the texture images of a model into one square
// RGBA atlas with one equal square cell per image, for the 3-D views.
//
// The model display creates the task with the model's group (the
// container), its texture node and the list of images, and submits it to a
// worker queue. A run first gives the node something to show at once (the
// only image itself, made opaque, or a transparent 1 x 1 placeholder) and
// posts the node's entry into the container; then, when more than one
// image is packed, it fills a 1024 x 1024 preview atlas image by image,
// handing the preview to the node after each, builds the full atlas, fills
// its empty texels from the coarser levels, and hands it over too. The
// full atlas takes at most the memory budget (half the graphics memory, or
// 1 GiB) and at most 16384 pixels per side.
//
// Threads: the run is one task on a worker queue; the node receives its
// images on that thread. Everything that touches the container runs on the
// main queue (`onAtlasReady`, `onAtlasFailed`). `cancel` may come from any
// thread: it only asks the application's progress object to stop.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/jobs/suggestions/suggestion_engine.h"
#include "applications/core/image/image_source.h"
#include "applications/render/scene/scene_interfaces.h"

#include <cstdint>

namespace vm {

struct ITexturePageTable;

// Broadcast with the data word 0 when a run begins and 1 when it ends.
inline constexpr std::uint32_t kAppEventAtlasLoading = 0x5402;
inline constexpr std::uint32_t kAtlasLoadingStage = 18841;
inline constexpr std::uint32_t kPreviewAtlasSide = 1024;
inline constexpr std::uint32_t kMaxAtlasSide = 16384;
// The budget when the graphics memory is unknown.
inline constexpr std::uint64_t kFallbackAtlasBudget = 0x40000000ull;

// The images to pack, all drawn into cells of one side.
struct IAtlasImageList : IUnknown {
    static constexpr IID IID_ = makeGuid("4C0E6F0B-7D2E-4E59-9B1A-3F6A2C8D5E11");
    // Pixels per cell side of the full atlas before it is fitted to the
    // budget.
    virtual std::uint32_t getCellSide() = 0;
    virtual std::uint32_t getImageCount() = 0;
    // An RGBA8 raster image (type 0); the list may make it on the call.
    virtual HRESULT getImage(std::uint32_t index, IRasterImage** out) = 0;
};

// Whether a texture node shows its final image (the only image or the full
// atlas) rather than a stand-in; the model's texture node answers it.
struct ITextureLoadedFlag : IUnknown {
    static constexpr IID IID_ = makeGuid("9D3B27A4-61F8-4C0D-A7E2-58B0C4F1E926");
    virtual void setTextureLoaded(bool loaded) = 0;
};

// The container's handling of a failed or cancelled atlas; `node` is the
// texture node, or null when it is not a scene node.
struct IAtlasFailureHandler : IUnknown {
    static constexpr IID IID_ = makeGuid("D61A0F3E-2B7C-4A98-8E45-1C9F7B30A6D2");
    virtual HRESULT onAtlasFailed(ISceneNode* node) = 0;
};

// The smallest power of two whose square holds `count` cells; 0 for none.
std::uint32_t atlasCellsPerSide(std::uint32_t count);

// Half of the adapters' summed memory when the query succeeded and found
// some, else kFallbackAtlasBudget.
std::uint64_t atlasMemoryBudget(HRESULT queryResult, std::uint64_t summedAdapterBytes);

// The full atlas side for `cellsPerSide` cells of `cellSide` pixels within
// `budget` bytes of RGBA8: the cells at their own side when they fit, else
// the largest power-of-two cell side that fits, times the cells; at most
// kMaxAtlasSide either way. 0 when not even one pixel per cell fits.
std::uint32_t chooseAtlasSide(std::uint32_t cellSide, std::uint32_t cellsPerSide, std::uint64_t budget);

// The task answers ITask (the run) and ISuggestionControl, whose `cancel`
// asks the application's progress object to stop while a stage is open.
// Its `Invoke` gives the result of the run: when the run failed or was
// cancelled, the result of posting `onAtlasFailed`.
HRESULT createImageAtlasTask(ITask** out);

// Keeps the services (the queues, for posting, the progress object and the
// cancel request; the events, for the loading broadcasts), the container
// (an `ISceneGroupReference` that may answer IAtlasFailureHandler), the
// node (an `ITextureResource`, which may answer ITextureLoadedFlag) and the
// list, each with a reference, and the budget in bytes
// (atlasMemoryBudget). E_INVALIDARG for a null task, container, node or
// list, E_NOINTERFACE for a task of another kind or a node that takes no
// images, E_UNEXPECTED without the queues.
HRESULT initImageAtlasTask(ITask* task, const AppServices& services, IUnknown* container, IUnknown* node,
                           IAtlasImageList* images, std::uint64_t budget);

// A model's texture pages as the images to pack: the pages of the first
// layer, each loaded when the task asks for it, in cells of the page size.
// E_INVALIDARG for a null table; E_POINTER for a null out.
HRESULT createTexturePageAtlasList(IAtlasImageList** out, ITexturePageTable* pages);

// The atlas task over `pages` for the model's texture node, submitted to
// the processing queue (where it takes the place of a model's part loads
// for its run): the submission's result, or the setup's failure.
HRESULT postTextureAtlas(const AppServices& services, IUnknown* container, IUnknown* node, ITexturePageTable* pages,
                         std::uint64_t budget);

} // namespace vm
