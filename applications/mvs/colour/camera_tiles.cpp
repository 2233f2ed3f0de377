/*
 * Cuts each camera image into a grid of windows and turns each window into its own camera record.
 * buildCameraTiles drives the rest: for each camera it asks modelCameraSeesRegion whether the
 * region concerns it, gets the image size at the tile scale, takes the grid from tileGridOf and
 * crops one whole-image record to each window from tileWindow. Records are appended camera by
 * camera, so the output order follows the camera order.
 */
#include "applications/mvs/colour/camera_tiles.h"

#include <cstring>

namespace vm {

TileGrid tileGridOf(std::int32_t width, std::int32_t height, std::int32_t maxSide)
{
    if (maxSide < 1)
        maxSide = 1;
    // A width of 5000 with maxSide 2048 gives 5000, then 2500, then 1666, so nx is 3 and tw 1666.
    // The three columns cover 4998 pixels and the last two pixels fall outside the grid.
    TileGrid grid{1, 1, 0, 0};
    while (width / grid.nx > maxSide)
        ++grid.nx;
    while (height / grid.ny > maxSide)
        ++grid.ny;
    grid.tw = width / grid.nx;
    grid.th = height / grid.ny;
    return grid;
}

ViewWindow tileWindow(const TileGrid& grid, std::int32_t width, std::int32_t height, std::int32_t c,
                      std::int32_t r)
{
    ViewWindow w{};
    w.imageWidth = width;
    w.imageHeight = height;
    // The products are formed in 64 bits and clamped before narrowing. With tw 1666, column 1
    // spans 1666 to 3331, both ends included.
    const std::int64_t x0 = std::int64_t(c) * grid.tw;
    const std::int64_t x1 = (std::int64_t(c) + 1) * grid.tw - 1;
    const std::int64_t y0 = std::int64_t(r) * grid.th;
    const std::int64_t y1 = (std::int64_t(r) + 1) * grid.th - 1;
    w.x0 = static_cast<std::int32_t>(x0 < 0 ? 0 : x0);
    w.x1 = static_cast<std::int32_t>(x1 > width - 1 ? width - 1 : x1);
    w.y0 = static_cast<std::int32_t>(y0 < 0 ? 0 : y0);
    w.y1 = static_cast<std::int32_t>(y1 > height - 1 ? height - 1 : y1);
    return w;
}

HRESULT modelCameraSeesRegion(IReconstruction* model, IPointListsView* tiePoints, std::uint32_t image, bool* sees)
{
    const ReconstructionHeader* header = model->getHeader();
    if (header->hasRegion != 1) {
        *sees = true;
        return S_OK;
    }
    CameraRegionBox region{};
    // The header's region is copied bytewise into the box type that cameraSeesRegion takes, so
    // both must keep the same size and layout.
    static_assert(sizeof region == sizeof header->region);
    std::memcpy(&region, &header->region, sizeof region);
    return cameraSeesRegion(image, region, tiePoints, sees);
}

HRESULT buildCameraTiles(TileScale scale, std::int32_t margin, IReconstruction* model, IPointListsView* tiePoints,
                         ICameraImageSource* cameras, std::int32_t maxTileSide, std::int32_t downscale,
                         MvsCameraArray* out)
{
    if (!out)
        return E_POINTER;
    // Tie points are read just for the region test, so they may be null when the model has no
    // region.
    if (!model || !cameras || (!tiePoints && model->getHeader()->hasRegion == 1) || downscale < 1)
        return E_INVALIDARG;
    out->count = 0;
    const std::uint32_t count = cameras->GetCount();
    for (std::uint32_t f = 0; f < count; ++f) {
        bool sees = true;
        VM_RETURN_IF_FAILED(modelCameraSeesRegion(model, tiePoints, f, &sees));
        const auto index = static_cast<std::int32_t>(f);
        CameraUsage usage{};
        VM_RETURN_IF_FAILED(cameras->GetCameraUsage(index, &usage));
        // The factor is multiplied in 64 bits so that a product too large for the 32-bit argument
        // below is refused instead of wrapping.
        std::uint64_t m = static_cast<std::uint64_t>(downscale);
        if (scale == TileScale::kCameraDownscale)
            m *= usage.depthMapDownscale;
        if (m == 0 || m > 0xFFFFFFFFu)
            return E_INVALIDARG;
        CameraDescription description{};
        VM_RETURN_IF_FAILED(
            cameras->GetCameraDescription(index, nullptr, static_cast<std::uint32_t>(m), &description));
        // The skip comes after the camera calls, so a failing call ends the build even for a
        // camera outside the region. The upper limits keep the casts to int32 below in range.
        if (!sees || description.width <= 64 || description.height <= 64 || description.width > 0x7FFFFFFFu ||
            description.height > 0x7FFFFFFFu)
            continue;
        // Set up once per image; the tiles are all crops of this record.
        MvsCamera whole;
        VM_RETURN_IF_FAILED(setupDepthCamera(&whole, f, description, usage, usage.texturing));
        const auto width = static_cast<std::int32_t>(description.width);
        const auto height = static_cast<std::int32_t>(description.height);
        const TileGrid grid = tileGridOf(width, height, maxTileSide);
        for (std::int32_t r = 0; r < grid.ny; ++r) {
            for (std::int32_t c = 0; c < grid.nx; ++c) {
                MvsCamera tile;
                const ViewWindow window = tileWindow(grid, width, height, c, r);
                VM_RETURN_IF_FAILED(cropDepthCameraWindow(&tile, margin, window, whole, usage.texturing));
                VM_RETURN_IF_FAILED(appendMvsCamera(out, tile));
            }
        }
    }
    return S_OK;
}

} // namespace vm
