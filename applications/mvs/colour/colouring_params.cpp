/*
 * Fills in the default settings and turns installed memory into byte and megabyte budgets. The
 * functions are plain arithmetic on their arguments, share no state and can be called in any
 * order.
 */
#include "applications/mvs/colour/colouring_params.h"

#include <cstring>

namespace vm {

ColouringParams defaultColouringParams()
{
    ColouringParams p;
    // Clears the gap and reserved bytes too, and leaves the light directions, the colour reference
    // index and preview at zero, since nothing below sets them.
    std::memset(&p, 0, sizeof p);
    const float colours[4][4] = {
        {180.0f, 135.0f, 78.0f, 382.5f},
        {180.0f, 180.0f, 180.0f, 382.5f},
        {124.5f, 156.0f, 180.0f, 382.5f},
        {33.0f, 52.5f, 127.5f, 382.5f},
    };
    std::memcpy(p.lightColours, colours, sizeof colours);
    p.ambientColour[0] = p.ambientColour[1] = p.ambientColour[2] = 60.0f;
    p.ambientColour[3] = 127.5f;
    p.bandMode = 1;
    p.photoConsistencyStyle = 2;
    p.photoConsistencyBias = 0.25f;
    p.imagesDownscale = 2;
    p.flags = kColouringFillIn;
    p.maxTileSide = 3800;
    p.visibilityDownscale = 2;
    p.gpuDeviceMask = -1;
    return p;
}

ColouringBudgets colouringBudgets(std::uint64_t physicalBytes, std::uint32_t threads, std::int32_t maxTileSide)
{
    const double b = 0.75 * static_cast<double>(physicalBytes);
    const double side = static_cast<double>(maxTileSide);
    const double tiles = static_cast<double>(threads) * side * side * 8.0;
    // With 16 GiB, 8 threads and tiles of 3800, b is 12 GiB and tiles is 924,160,000 bytes; 0.1 b
    // is about 1.29 billion, so tiles is taken.
    const double chunk = 0.1 * b < tiles ? 0.1 * b : tiles;
    ColouringBudgets budgets{};
    budgets.partBudget = static_cast<std::uint64_t>(0.8 * b);
    budgets.chunkBudgetA = budgets.chunkBudgetB = static_cast<std::uint64_t>(chunk);
    return budgets;
}

VisibilityBudgets visibilityBudgets(std::uint64_t physicalBytes, bool masksOn)
{
    VisibilityBudgets budgets{};
    budgets.memoryMB = static_cast<float>(static_cast<double>(physicalBytes) * (1.0 / 1048576.0) * 0.75);
    budgets.groupBudgetMB = budgets.memoryMB * (masksOn ? 0.2f : 0.5f);
    budgets.maskBudgetMB = masksOn ? budgets.memoryMB * 0.3f : 0.0f;
    budgets.partBudget = static_cast<std::uint64_t>(double(budgets.memoryMB) * 0.5 * 1048576.0);
    return budgets;
}

float maskCacheBudgetMB(float maskBudgetMB, std::uint64_t largestImagePixels, std::uint32_t imageCount)
{
    const double imageMB = static_cast<double>(largestImagePixels) * 4.0 / 1048576.0;
    // Five images of 4 MB each are counted as 20, so the cap is 80 MB: a larger budget is lowered
    // to it, a smaller one is returned unchanged.
    const double images = imageCount > 20 ? double(imageCount) : 20.0;
    const double cap = imageMB * images;
    return double(maskBudgetMB) > cap ? float(cap) : maskBudgetMB;
}

} // namespace vm
