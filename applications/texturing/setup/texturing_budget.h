// The memory budget of a texturing run and the fixed records its set-up
// hands to the passes: the block render limits, the per-style pass values
// (pass limit, depth step, page layers), the colouring record of the
// visibility stage, and the names of the two block caches' disk stores.
//
// Budget: the reserve is twice one page over all layers plus 2e9 bytes;
// in MiB, available = 0.65 x physical - reserve and D = max(available,
// 4096) / 2; the wave budget is D x 1e6 bytes, split 0.7 / 0.3 between
// the image and depth caches in style 1 and evenly in style 2.
//
// Pure functions apart from computeTexturingBudget, which creates the
// run's page set; any thread.
#pragma once

#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mvs/colour/colouring_params.h"
#include "applications/texturing/atlas/camera_view_set.h"
#include "applications/texturing/inputs/texture_page_set.h"
#include "applications/texturing/inputs/texturing_pass_context.h"

#include <cstdint>
#include <string>

namespace vm {

// What one texturing style fixes.
struct TexturingStyleValues {
    std::uint64_t passLimit; // 100 (style 1) or 1,000,000 (style 2)
    std::uint32_t depthStep; // image pixels per depth cell: 4 or 2
    std::uint32_t layerIndex; // the page set's last layer: 2 or 0
};

// E_INVALIDARG for a style other than 1 or 2.
HRESULT texturingStyleValues(std::int32_t style, TexturingStyleValues* out);

// The block render limits of the texturing passes (the model frame is
// written by each block split into its own copy).
TextureBlockParams texturingRenderParams();

// The four memory values of the budget (block and texel totals 0) for a
// machine of `physicalBytes` and pages of `pageBytes` over all layers,
// `passLimit` from the style. E_INVALIDARG for a bad style.
HRESULT texturingBudgetFromMemory(std::uint64_t physicalBytes, std::uint64_t pageBytes, std::int32_t style,
                                  TexturingBudget* out);

struct TexturingBudgetResult {
    TextureBlockParams renderParams{};
    TexturingBudget budget{};
    TexturingStyleValues style{};
    Holder<ITexturePageSet> pages;
};

// The render limits, the style's values, the page set of layerIndex + 1
// layers over the model, and the budget from physicalMemoryBytes().
// E_INVALIDARG for a bad style or a null model; E_POINTER for a null out.
HRESULT computeTexturingBudget(IReconstruction* model, std::int32_t style, TexturingBudgetResult* out);

// The colouring record of the visibility stage: the defaults, then
// two bands, style 1, bias 0.25, reference 0, the atlas downscale, no
// preview, flags skip counts | skip masks (style 1) or skip counts
// (style 2), tiles of 3800, the depth step as visibility downscale and
// every GPU.
ColouringParams texturingColouringParams(std::int32_t style, std::int32_t atlasDownscale, std::uint32_t depthStep);

// The stem both cache stores of a model share: its identifier as
// XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX in upper-case hexadecimal.
std::u16string texturingStoreStem(const GUID& id);
inline std::u16string texturingImageStoreName(const GUID& id) { return texturingStoreStem(id) + u"ImageCP"; }
inline std::u16string texturingDepthStoreName(const GUID& id) { return texturingStoreStem(id) + u"DepthCP"; }

} // namespace vm
