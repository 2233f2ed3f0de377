/*
 * Loads the images that a mesh's materials name into square pages of one size, and builds the
 * texture map that refers to those pages by number. The side is settled first, then the byte
 * budget is checked, and only then are pages allocated and filled. Building the map does not touch
 * the images, but it needs the side and page count of the loaded pages and triangles whose texture
 * numbers lie below that count.
 */
#include "applications/app/exports/model/model_import_textures.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/raster_image.h"
#include "platform/wide_text.h"

#include <cstring>
#include <filesystem>
#include <new>

namespace vm {

namespace {

bool fileExists(const std::u16string& path)
{
    // This overload reports a failed query through `error` and answers false, so a file that
    // cannot be queried counts as absent.
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(utf16ToUtf8(path)), error);
}

HRESULT imageSize(const std::u16string& path, std::uint32_t* width, std::uint32_t* height)
{
    ImagingHelper helper;
    Holder<IWICBitmapSource> source;
    VM_RETURN_IF_FAILED(helper.openImageFrame(path.c_str(), source.put()));
    return source->GetSize(width, height);
}

HRESULT readPage(const std::u16string& path, std::uint32_t side, IRasterImage* page)
{
    ImagingHelper helper;
    Holder<IWICBitmapSource> source;
    VM_RETURN_IF_FAILED(helper.openImageConverted(path.c_str(), GUID_WICPixelFormat32bppBGRA, source.put()));
    std::uint32_t width = 0, height = 0;
    VM_RETURN_IF_FAILED(source->GetSize(&width, &height));
    // Rows are copied with the page's own stride, so only an image of exactly this size fits. If
    // the first file found is 512 wide, a later one of 1024 ends the load here.
    if (width != side || height != side)
        return E_FAIL;
    auto* pixels = static_cast<std::uint8_t*>(page->getPixels());
    const std::uint32_t stride = side * 4;
    // In blocks of rows, so that no single copy nears 4 GiB.
    for (std::uint32_t top = 0; top < side; top += 4096) {
        // The last block takes what is left: a side of 5000 is read as 4096 rows and then 904. At
        // side 16384, the largest let through below, a full block is 65536 * 4096 bytes, or 256
        // MiB, which fits the 32-bit size argument.
        const std::uint32_t rows = side - top < 4096 ? side - top : 4096;
        const WICRect rect{0, std::int32_t(top), std::int32_t(side), std::int32_t(rows)};
        VM_RETURN_IF_FAILED(source->CopyPixels(&rect, stride, stride * rows, pixels + std::size_t(top) * stride));
    }
    return S_OK;
}

} // namespace

HRESULT loadImportedTextures(const std::u16string& folder, const std::vector<std::u16string>& names,
                             std::uint32_t count, std::uint32_t side, std::vector<Holder<IRasterImage>>& pages)
{
    pages.clear();
    if (count == 0)
        return S_OK;
    if (count > kMaxImportTextures)
        return E_INVALIDARG;
    // The search stops at the first file that exists, whichever page it belongs to. Later files
    // are not measured here; readPage compares them with this side.
    for (const std::u16string& name : names) {
        if (name.empty() || !fileExists(folder + name))
            continue;
        std::uint32_t width = 0, height = 0;
        VM_RETURN_IF_FAILED(imageSize(folder + name, &width, &height));
        if (width != height || width == 0)
            return kImportTextureNotSquare;
        side = width;
        break;
    }
    // This also covers a zero side from the caller, which the budget check would let pass.
    if (side == 0 || side > 16384)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(checkImportTextureBytes(count, side, kImportTextureByteBudget));
    // Tiling can give more pages than there are names. One name and five tiles leave all five
    // pages blank, although that file, if it exists, has still set the side.
    const bool named = names.size() >= count;
    return answerOutOfMemory(
        [&] {
            for (std::uint32_t i = 0; i < count; ++i) {
                Holder<IRasterImage> page;
                VM_RETURN_IF_FAILED(makeRgba8Image(page.put(), side, side));
                // Clearing first gives a page without a file zeros in all four channels, alpha
                // included.
                std::memset(page->getPixels(), 0, std::size_t(side) * side * 4);
                if (named && !names[i].empty() && fileExists(folder + names[i]))
                    VM_RETURN_IF_FAILED(readPage(folder + names[i], side, page.get()));
                pages.push_back(page);
            }
            return S_OK;
        },
        [&] { pages.clear(); });
}

HRESULT createImportedTextureMap(const std::vector<double>& coordinates,
                                 const std::vector<ImportTexTriangle>& triangles, std::uint32_t side,
                                 std::uint32_t pageCount, IPartTextureMap** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    const std::size_t uvCount = coordinates.size() / 2;
    // Both counts are narrowed to 32 bits in the final call, so larger ones are refused before
    // anything is allocated.
    if (uvCount >= 0xFFFFFFFFull || triangles.size() >= 0xFFFFFFFFull)
        return E_INVALIDARG;
    std::vector<TextureUv> uvs;
    std::vector<TextureTriangle> records;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        uvs.resize(uvCount);
        for (std::size_t i = 0; i < uvCount; ++i)
            uvs[i] = {float(coordinates[2 * i]), float(coordinates[2 * i + 1])};
        records.resize(triangles.size());
        for (std::size_t t = 0; t < triangles.size(); ++t) {
            const ImportTexTriangle& r = triangles[t];
            // Page numbers and corners are tested here as well, so the map does not depend on the
            // caller having run the earlier checks, and the casts to unsigned below cannot change
            // a value.
            if (r.texture < 0 || std::uint32_t(r.texture) >= pageCount)
                return E_INVALIDARG;
            TextureTriangle& record = records[t];
            record.page = static_cast<std::uint32_t>(r.texture);
            for (int k = 0; k < 3; ++k) {
                if (r.corner[k] < 0 || std::size_t(r.corner[k]) >= uvCount)
                    return E_INVALIDARG;
                record.uv[k] = static_cast<std::uint32_t>(r.corner[k]);
            }
        }
        return S_OK;
    }));
    return createTextureMapFrom(out, static_cast<std::uint32_t>(uvCount), uvs.data(),
                                static_cast<std::uint32_t>(records.size()), records.data(), side, 0, pageCount);
}

} // namespace vm
