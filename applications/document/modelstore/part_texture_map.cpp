/*
 * Builds, measures and serializes the texture mapping of a model part: coordinates, triangle
 * records, a four-field layout and, after a full version-6 read, decoded page images. The create
 * functions pass sizes and optional source arrays on to init, while the read functions share
 * readMap, which makes an empty map and lets read fill it. Reading runs strictly forward through
 * head, layout, coordinates, triangles and inline pages, so each step relies on the previous one
 * having stopped exactly at its end. Writing produces the newest version and leaves the page
 * images out.
 */
#include "applications/document/modelstore/part_texture_map.h"

#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/stream_arrays.h"
#include "applications/core/streams/stream_copy.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/raster_image.h"

#include <cstring>

namespace vm {

namespace {

constexpr std::uint32_t kMaxInlinePageSize = 16384;

// Bytes from the stream's position to its end; 0 when it cannot tell.
std::uint64_t bytesLeft(IStream* stream)
{
    std::uint64_t position = 0;
    if (FAILED(stream->Seek(0, STREAM_SEEK_CUR, &position)))
        return 0;
    const std::uint64_t size = streamSize(stream);
    // A position past the end gives 0 instead of wrapping round to a huge unsigned size.
    return size > position ? size - position : 0;
}

// Decodes one inline page into a new BGRA raster image.
HRESULT decodePage(const std::uint8_t* bytes, std::uint32_t size, IRasterImage** out)
{
    Holder<IStream> memory;
    VM_RETURN_IF_FAILED(createMemoryStream(memory.put(), size));
    VM_RETURN_IF_FAILED(writeExactly(memory.get(), bytes, size));
    // Writing left the position at the end of the copy; the decoder has to start at its first
    // byte.
    VM_RETURN_IF_FAILED(memory->Seek(0, STREAM_SEEK_SET, nullptr));
    ImagingHelper helper;
    Holder<IWICBitmapSource> source;
    VM_RETURN_IF_FAILED(helper.openImageStreamConverted(memory.get(), nullptr, GUID_WICPixelFormat32bppBGRA,
                                                        source.put()));
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    VM_RETURN_IF_FAILED(source->GetSize(&width, &height));
    // Pages are at most 16384 pixels on a side; a larger claim is damage,
    // refused before its pixels are allocated.
    if (width == 0 || height == 0 || width > kMaxInlinePageSize || height > kMaxInlinePageSize)
        return E_INVALIDARG;
    Holder<IRasterImage> image;
    VM_RETURN_IF_FAILED(makeRgba8Image(image.put(), width, height));
    // With both sides at most 16384 this is at most 16384 * 16384 * 4 = 1073741824, so the
    // narrowing to 32 bits below loses nothing. Rows are packed, width * 4 bytes each.
    const std::uint64_t bytesTotal = std::uint64_t(width) * height * 4;
    VM_RETURN_IF_FAILED(source->CopyPixels(nullptr, width * 4, static_cast<std::uint32_t>(bytesTotal),
                                           static_cast<std::uint8_t*>(image->getPixels())));
    *out = image.detach();
    return S_OK;
}

} // namespace

// A null source only sizes its array, leaving the caller to fill it through the getters. The
// layout is set before the arrays, so it is already changed when an allocation fails.
HRESULT PartTextureMap::init(std::uint32_t uvCount, const TextureUv* uvs, std::uint32_t triangleCount,
                             const TextureTriangle* records, std::uint32_t pageSize, std::uint32_t firstPage,
                             std::uint32_t pageCount)
{
    layout_ = TextureMapLayout{uvCount, pageSize, pageCount, firstPage};
    if (uvs)
        VM_RETURN_IF_FAILED(uvs_.assign(uvs, uvCount));
    else
        VM_RETURN_IF_FAILED(uvs_.reallocate(uvCount));
    if (records)
        return triangles_.assign(records, triangleCount);
    return triangles_.reallocate(triangleCount);
}

// Hands out the object's own array, not a copy: writes through the pointer change the map, and the
// pointer must not outlive the map.
HRESULT PartTextureMap::getUvs(std::uint32_t* count, TextureUv** out)
{
    if (!count || !out)
        return E_POINTER;
    *count = static_cast<std::uint32_t>(uvs_.size());
    *out = uvs_.data();
    return S_OK;
}

HRESULT PartTextureMap::getTriangleRecords(std::uint32_t* count, TextureTriangle** out)
{
    if (!count || !out)
        return E_POINTER;
    *count = static_cast<std::uint32_t>(triangles_.size());
    *out = triangles_.data();
    return S_OK;
}

std::uint64_t PartTextureMap::getByteSize()
{
    // 8 and 16 are the element sizes asserted in the header; each page image counts 4 bytes per
    // pixel, and empty list entries are skipped.
    std::uint64_t bytes = uvs_.size() * 8 + triangles_.size() * 16;
    for (std::uint64_t i = 0; i < pageImages_.size(); ++i)
        if (IRasterImage* image = pageImages_[i])
            bytes += std::uint64_t(image->getWidth()) * image->getHeight() * 4;
    return bytes;
}

HRESULT PartTextureMap::writeTextureMap(IStream* stream)
{
    if (!stream)
        return E_INVALIDARG;
    Holder<IStream> hold(stream);
    const std::uint32_t head[2] = {kTextureMapTag, kTextureMapVersion};
    VM_RETURN_IF_FAILED(writeExactly(stream, head, sizeof(head)));
    // The layout goes out as its raw 16 bytes, so the order of its fields is part of the block
    // format.
    VM_RETURN_IF_FAILED(writeExactly(stream, &layout_, sizeof(layout_)));
    VM_RETURN_IF_FAILED(writeStreamArray(stream, uvs_));
    return writeStreamArray(stream, triangles_);
}

// The block stores all 8-byte values first, then all sizes, then the page bytes back to back.
// Pages are appended in stored order, so list index i is inline page i. On failure the pages
// decoded so far stay in the list.
HRESULT PartTextureMap::readInlinePages(IStream* stream, std::uint32_t count)
{
    // n discarded 8-byte values and n sizes must fit what is left.
    if (std::uint64_t(count) * 12 > bytesLeft(stream))
        return E_INVALIDARG;
    CountedBuffer<std::uint64_t> ignored;
    CountedBuffer<std::uint32_t> sizes;
    VM_RETURN_IF_FAILED(ignored.reallocate(count));
    VM_RETURN_IF_FAILED(sizes.reallocate(count));
    VM_RETURN_IF_FAILED(readExactly(stream, ignored.data(), count * 8));
    VM_RETURN_IF_FAILED(readExactly(stream, sizes.data(), count * 4));
    for (std::uint32_t i = 0; i < count; ++i) {
        // Checked again for each page, since every page read leaves less for the next, and before
        // the buffer is allocated. When the stream cannot tell its size, any nonempty page is
        // refused here.
        if (sizes[i] > bytesLeft(stream))
            return E_INVALIDARG;
        CountedBuffer<std::uint8_t> bytes;
        VM_RETURN_IF_FAILED(bytes.reallocate(sizes[i]));
        VM_RETURN_IF_FAILED(readExactly(stream, bytes.data(), sizes[i]));
        Holder<IRasterImage> image;
        VM_RETURN_IF_FAILED(decodePage(bytes.data(), sizes[i], image.put()));
        VM_RETURN_IF_FAILED(pageImages_.push(image));
    }
    return S_OK;
}

// With full false it stops after the layout fields, leaving the arrays and page list untouched.
HRESULT PartTextureMap::read(IStream* stream, bool full)
{
    if (!stream)
        return E_INVALIDARG;
    Holder<IStream> hold(stream);
    std::uint32_t head[2] = {};
    VM_RETURN_IF_FAILED(readExactly(stream, head, sizeof(head)));
    // Another tag or version gets its own result code, so a caller can tell an unknown block from
    // a damaged one.
    if (head[0] != kTextureMapTag || (head[1] != 6 && head[1] != 7))
        return kTextureBlockUnknown;
    std::uint32_t pageSize = 0;
    std::uint32_t imageCount = 0;
    if (head[1] == 7) {
        VM_RETURN_IF_FAILED(readExactly(stream, &layout_, sizeof(layout_)));
    } else {
        // Version 6 has three fields where version 7 has the 16-byte layout; reading 16 bytes here
        // would swallow the start of the coordinate array.
        std::uint32_t old[3] = {};
        VM_RETURN_IF_FAILED(readExactly(stream, old, sizeof(old)));
        pageSize = old[1];
        imageCount = old[2];
    }
    if (full) {
        VM_RETURN_IF_FAILED(readStreamArray(stream, uvs_));
        VM_RETURN_IF_FAILED(readStreamArray(stream, triangles_));
        // Users can index the coordinates without checking again; with no coordinates, a single
        // triangle is enough to refuse the block.
        for (const TextureTriangle& t : triangles_)
            if (t.uv[0] >= uvs_.size() || t.uv[1] >= uvs_.size() || t.uv[2] >= uvs_.size())
                return E_INVALIDARG;
        if (head[1] == 6 && imageCount > 0)
            VM_RETURN_IF_FAILED(readInlinePages(stream, imageCount));
    }
    // Set last because the coordinate count comes from the array just read; a header-only read
    // therefore reports 0 coordinates, yet still the stored page size and count. Pages are
    // numbered from 0 until setLayout or layout() changes that.
    if (head[1] == 6)
        layout_ = TextureMapLayout{static_cast<std::uint32_t>(uvs_.size()), pageSize, imageCount, 0};
    return S_OK;
}

HRESULT createTextureMap(IPartTextureMap** out, std::uint32_t uvCount, std::uint32_t triangleCount,
                         std::uint32_t pageSize, std::uint32_t firstPage, std::uint32_t pageCount)
{
    return createObject<IPartTextureMap, PartTextureMap>(out, uvCount, static_cast<const TextureUv*>(nullptr),
                                                         triangleCount, static_cast<const TextureTriangle*>(nullptr),
                                                         pageSize, firstPage, pageCount);
}

HRESULT createTextureMapFrom(IPartTextureMap** out, std::uint32_t uvCount, const TextureUv* uvs,
                             std::uint32_t triangleCount, const TextureTriangle* records, std::uint32_t pageSize,
                             std::uint32_t firstPage, std::uint32_t pageCount)
{
    // Without this check init would take the null for a request to size the array only, and the
    // caller would get unfilled data with a success code.
    if ((uvCount > 0 && !uvs) || (triangleCount > 0 && !records))
        return E_INVALIDARG;
    return createObject<IPartTextureMap, PartTextureMap>(out, uvCount, uvs, triangleCount, records, pageSize,
                                                         firstPage, pageCount);
}

namespace {

HRESULT readMap(IPartTextureMap** out, IStream* stream, bool full)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IPartTextureMap> map;
    VM_RETURN_IF_FAILED(createTextureMap(map.put(), 0, 0, 0, 0, 0));
    // The cast holds because createTextureMap makes a PartTextureMap. If reading fails, the holder
    // drops the half-filled map and the caller's pointer stays null.
    VM_RETURN_IF_FAILED(static_cast<PartTextureMap*>(map.get())->read(stream, full));
    *out = map.detach();
    return S_OK;
}

} // namespace

HRESULT readTextureMap(IPartTextureMap** out, IStream* stream)
{
    return readMap(out, stream, true);
}

HRESULT readTextureMapHeader(IPartTextureMap** out, IStream* stream)
{
    return readMap(out, stream, false);
}

} // namespace vm
