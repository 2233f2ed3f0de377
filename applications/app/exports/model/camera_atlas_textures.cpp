/*
 * Builds the texture pages that carry the camera images on the frusta, and makes a single tile
 * from an image file. buildCameraAtlas takes tiles in camera order, has packCameraTiles lay them
 * out as raw pages, wraps each page in an image and then writes coordinates and triangle records
 * that refer to those pages. loadCameraTile yields a buffer in the form that buildCameraAtlas
 * expects of a tile, and an empty buffer after a failure, which becomes a blank tile there.
 */
#include "applications/app/exports/model/camera_atlas_textures.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/raster_image.h"

#include <cstring>
#include <new>

namespace vm {

// The layout is checked before the camera count, so a tile that does not fit is refused even when
// there are no cameras.
HRESULT buildCameraAtlas(std::uint32_t side, std::uint32_t firstTexture, std::uint32_t cameraCount,
                         const CameraAtlasTiles& tiles, CameraAtlas& out)
{
    out = CameraAtlas{};
    CameraAtlasLayout layout{};
    VM_RETURN_IF_FAILED(cameraAtlasLayout(side, tiles.tileWidth, tiles.tileHeight, &layout));
    if (cameraCount == 0)
        return S_OK;
    // Rounds up: 265 cameras at 264 tiles per page need 2 pages.
    const std::uint64_t pageCount = (std::uint64_t(cameraCount) + layout.tilesPerPage - 1) / layout.tilesPerPage;
    // Page numbers and coordinate indices are stored as signed 32-bit values, 16 coordinates to a
    // camera, so both ranges are checked in 64 bits before anything is allocated.
    if (std::uint64_t(firstTexture) + pageCount > 0x7FFFFFFFull || std::uint64_t(cameraCount) * 16 > 0x7FFFFFFFull)
        return E_INVALIDARG;
    return answerOutOfMemory(
        [&] {
            const std::size_t tileBytes = std::size_t(layout.tileWidth) * layout.tileHeight * 4;
            // packCameraTiles refuses a tile of the wrong size, so missing or wrongly sized ones
            // are replaced by zeroed tiles. Leaving them out would shift all later cameras to
            // other slots.
            std::vector<std::vector<std::uint8_t>> filled(cameraCount);
            for (std::uint32_t j = 0; j < cameraCount; ++j) {
                const bool given = j < tiles.tiles.size() && tiles.tiles[j].size() == tileBytes;
                filled[j] = given ? tiles.tiles[j] : std::vector<std::uint8_t>(tileBytes, 0);
            }
            std::vector<std::vector<std::uint8_t>> pages;
            VM_RETURN_IF_FAILED(packCameraTiles(layout, 4, filled, pages));
            for (const std::vector<std::uint8_t>& bytes : pages) {
                Holder<IRasterImage> image;
                VM_RETURN_IF_FAILED(makeRgba8Image(image.put(), side, side));
                std::memcpy(image->getPixels(), bytes.data(), bytes.size());
                out.pages.push_back(image);
            }
            out.coordinates.reserve(std::size_t(cameraCount) * 32);
            out.records.reserve(std::size_t(cameraCount) * kFrustumTriangleCount * 4);
            // A record is the page followed by three coordinate indices. With 3 textures before
            // the atlas and 264 tiles per page, camera 300 lies on page 3 + 1 = 4 and its
            // coordinates start at index 4800.
            for (std::uint32_t j = 0; j < cameraCount; ++j) {
                float uv[16][2];
                std::uint32_t page = 0;
                frustumTexCoords(layout, j, firstTexture, uv, &page);
                for (const auto& p : uv)
                    out.coordinates.insert(out.coordinates.end(), {p[0], p[1]});
                for (const auto& t : kFrustumTexTriangles) {
                    out.records.push_back(static_cast<std::int32_t>(page));
                    for (const std::uint32_t corner : t)
                        out.records.push_back(static_cast<std::int32_t>(16 * j + corner));
                }
            }
            return S_OK;
        },
        [&] { out = CameraAtlas{}; });
}

HRESULT loadCameraTile(const char16_t* path, std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& out)
{
    out.clear();
    if (!path || width == 0 || height == 0)
        return E_INVALIDARG;
    ImagingHelper helper;
    Holder<IWICBitmapSource> source;
    // The conversion fixes four bytes per pixel, on which the stride and buffer sizes below
    // depend.
    VM_RETURN_IF_FAILED(helper.openImageConverted(path, GUID_WICPixelFormat32bppBGRA, source.put()));
    std::uint32_t w = 0, h = 0;
    VM_RETURN_IF_FAILED(source->GetSize(&w, &h));
    const std::uint64_t bytes = std::uint64_t(w) * h * 4;
    // CopyPixels takes the buffer size as a 32-bit number. An image of 40000 x 30000 would need
    // 4.8 billion bytes and is refused.
    if (w == 0 || h == 0 || bytes >= 0xFFFFFFFFull)
        return E_INVALIDARG;
    return answerOutOfMemory(
        [&] {
            std::vector<std::uint8_t> pixels(static_cast<std::size_t>(bytes));
            VM_RETURN_IF_FAILED(source->CopyPixels(nullptr, w * 4, static_cast<std::uint32_t>(bytes), pixels.data()));
            out.resize(std::size_t(width) * height * 4);
            const HRESULT hr = resizeRgba8Pixels(WICBitmapInterpolationModeLinear, w, h, pixels.data(), 0, false, width,
                                                 height, out.data());
            // The buffer was sized before scaling, so it is emptied here; otherwise it would pass
            // for a valid tile by its size.
            if (FAILED(hr))
                out.clear();
            return hr;
        },
        [&] { out.clear(); });
}

} // namespace vm
