// The set-up of a texturing run, before any pass: the budget and the page
// set, the read level of every image with the levelled image sources and
// camera set, the texture block statistics, the texturing visibility with
// the depth source over it, the part texture reader and the block split
// job the passes share, and the two block caches with their disk stores.
//
// Stages (0x4000 each): the read levels (weight 0.025), the block
// statistics (0.025) and the visibility (0.45); a cancel seen when a stage
// ends turns its success into E_ABORT and ends the set-up.
//
// Runs on the driver's thread; the stages fork teams of their own.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/imaging/camera/camera_image_provider.h"
#include "applications/mvs/colour/image_depth_ranges.h"
#include "applications/texturing/inputs/texture_page_set.h"
#include "applications/texturing/inputs/texturing_pass_context.h"
#include "applications/texturing/records/part_camera_scores.h"
#include "applications/texturing/records/texturing_part.h"
#include "applications/texturing/setup/texturing_visibility.h"
#include "applications/texturing/tilecache/block_cache.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

inline constexpr std::uint32_t kTexturingSetupStage = 0x4000;

// Camera images served to a block cache as tile images: image i opened
// as the provider's image of format `pixelFormat`. E_POINTER, E_INVALIDARG
// for a null provider.
HRESULT createCameraTileSource(ITileImageSource** out, ICameraImageProvider* images);

struct TexturingCaches {
    Holder<IBlockCache> imageCache;
    Holder<IBlockCache> depthCache; // none without a depth source
    std::u16string imageStoreName;
    std::u16string depthStoreName;
};

// The image cache (kind 0, budget imageCacheBytes) over the colour images
// and, with a depth source, the depth cache (kind 5, depthCacheBytes),
// each with a store of the model data's disk cache named after the model's
// identifier. E_POINTER, E_INVALIDARG for a null model or colour source;
// the first failure is returned at once.
HRESULT createTexturingCaches(const TexturingBudget& budget, ICameraImageProvider* colourImages,
                              ICameraImageProvider* depthImages, IReconstruction* model, TexturingCaches* out);

struct TexturingSetup {
    Holder<ITexturePageSet> pages;
    Holder<IImageDepthRanges> cameraSet;
    Holder<IPartLabelMapLoader> partReader;
    Holder<IBlockSplitJobObject> blockBuilder;
    TexturingCaches caches;
    // The tie points as the passes' observations, which rank the blocks'
    // cameras; none without tie points.
    Holder<ICameraObservationSource> observations;
    TexturingBudget budget{};
    std::uint32_t depthStep = 0;
    // What the checks read besides.
    std::vector<std::uint32_t> levels;
    Holder<ICameraImageProvider> firstImages;
    Holder<ICameraImageProvider> colourImages;
    Holder<ICameraImageProvider> depthImages;
    Holder<ITexturingVisibility> visibility;
};

// `tiePoints` (may be null) feeds the mask pass of style 2, whose quality
// bytes the depth images then carry, and becomes the passes' observations. E_INVALIDARG for a texturing style
// other than 1 or 2 or a null input; E_POINTER for a null out; every
// step's failure unchanged.
HRESULT prepareTexturing(const TexturingParams& settings, ICameraImageProvider* firstImages,
                         ICameraImageProvider* colourImages, IImageDepthRanges* cameras, IReconstruction* model,
                         IProgressReportCallback* progress, TexturingSetup* out,
                         IPointCameraLists* tiePoints = nullptr);

} // namespace vm
