/*
 * Turns a style number and the machine's physical memory into the figures a texturing run works
 * with. computeTexturingBudget ties the steps together: the style's values decide how many layers
 * the page set gets, and that set's page size then feeds texturingBudgetFromMemory. The colouring
 * record and the store stem are separate helpers that depend on no earlier call.
 */
#include "applications/texturing/setup/texturing_budget.h"

#include "platform/physical_memory.h"

#include <algorithm>
#include <cstdio>

namespace vm {

HRESULT texturingStyleValues(std::int32_t style, TexturingStyleValues* out)
{
    if (!out)
        return E_POINTER;
    if (style == 1)
        *out = {100, 4, 2};
    else if (style == 2)
        *out = {1000000, 2, 0};
    else
        return E_INVALIDARG;
    return S_OK;
}

TextureBlockParams texturingRenderParams()
{
    TextureBlockParams p{};
    p.maxFootprintBytes = 100000000000ull;
    p.maxFootprintSide = 2048;
    p.targetBlockBytes = 500000000ull;
    p.maxBlockTriangles = 10000000u;
    p.bytesPerPixel = 4;
    p.reserved64 = 1000000000ull;
    p.pixelMargin = 64;
    p.shareMeshAccess = 0;
    p.maxBlockTexelArea = 500000.0;
    p.maxBlocks = 1u << 20;
    return p;
}

HRESULT texturingBudgetFromMemory(std::uint64_t physicalBytes, std::uint64_t pageBytes, std::int32_t style,
                                  TexturingBudget* out)
{
    TexturingStyleValues values{};
    // The style is checked before the pointer, so a bad style gives E_INVALIDARG even when out is
    // null.
    VM_RETURN_IF_FAILED(texturingStyleValues(style, &values));
    if (!out)
        return E_POINTER;
    constexpr double kMiB = 1048576.0;
    // With 16 GiB, pages of 50,000,000 bytes and style 1, the reserve is 2,100,000,000 bytes,
    // about 2002.7 MiB. 0.65 x 16384 less that leaves about 8646.9, so d is about 4323.4 and the
    // total about 4.32e9 bytes: 3.03e9 for images, 1.30e9 for depth.
    const std::uint64_t reserved = 2 * pageBytes + 2000000000ull;
    const double available = 0.65 * (double(physicalBytes) / kMiB) - double(reserved) / kMiB;
    // The subtraction is done in doubles, so a reserve larger than the memory share goes negative
    // instead of wrapping, and the floor catches it. At the floor d is 2048 and the total
    // 2,048,000,000 bytes.
    const double d = std::max(available, 4096.0) * 0.5;
    const double imageShare = style == 1 ? 0.7 : 0.5;
    const double depthShare = style == 1 ? 0.3 : 0.5;
    *out = TexturingBudget{};
    out->imageCacheBytes = static_cast<std::uint64_t>(imageShare * d * 1000000.0);
    out->depthCacheBytes = static_cast<std::uint64_t>(depthShare * d * 1000000.0);
    out->totalBytes = static_cast<std::uint64_t>(d * 1000000.0);
    out->reservedBytes = reserved;
    out->passLimit = values.passLimit;
    return S_OK;
}

HRESULT computeTexturingBudget(IReconstruction* model, std::int32_t style, TexturingBudgetResult* out)
{
    if (!out)
        return E_POINTER;
    TexturingBudgetResult result;
    result.renderParams = texturingRenderParams();
    VM_RETURN_IF_FAILED(texturingStyleValues(style, &result.style));
    if (!model)
        return E_INVALIDARG;
    // layerIndex is the last layer, hence the + 1: three layers in style 1, one in style 2. The
    // set must exist before the budget, which reads its page size.
    VM_RETURN_IF_FAILED(createTexturePageSet(result.pages.put(), result.style.layerIndex + 1, model));
    if (!result.pages)
        return E_FAIL;
    VM_RETURN_IF_FAILED(
        texturingBudgetFromMemory(physicalMemoryBytes(), result.pages->pageBytes(), style, &result.budget));
    *out = std::move(result);
    return S_OK;
}

ColouringParams texturingColouringParams(std::int32_t style, std::int32_t atlasDownscale, std::uint32_t depthStep)
{
    ColouringParams p = defaultColouringParams();
    p.bandMode = 1;
    p.photoConsistencyStyle = 1;
    p.photoConsistencyBias = 0.25f;
    p.colourReferenceIndex = 0;
    p.imagesDownscale = atlasDownscale;
    p.preview = 0;
    p.flags = style == 1 ? (kColouringSkipCounts | kColouringSkipMasks) : style == 2 ? kColouringSkipCounts : 0u;
    p.maxTileSide = 3800;
    p.visibilityDownscale = static_cast<std::int32_t>(depthStep);
    p.gpuDeviceMask = -1;
    return p;
}

std::u16string texturingStoreStem(const GUID& id)
{
    char text[40];
    // The text is 32 digits and 4 hyphens, 36 characters plus the terminator, which fits the
    // 40-byte buffer. Being plain ASCII, it widens to UTF-16 one character at a time.
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", unsigned(id.Data1),
                  unsigned(id.Data2), unsigned(id.Data3), id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3],
                  id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    return std::u16string(text, text + 36);
}

} // namespace vm
