/*
 * Stores texture pages as PNG entries in a disk cache and keeps just the index in memory: layer
 * descriptors, the common page size and the page count. Pages enter through storePage, which
 * encodes an image, or copyPageFrom, which imports another table's file, and loadPage decodes them
 * again and checks them against the index. A layer has to be added before its pages, because these
 * calls look up its descriptor. Reading and writing the table itself moves the index through a
 * stream, without pixels.
 */
#include "applications/document/modelstore/texture_page_table.h"

#include "applications/core/streams/stream_arrays.h"
#include "applications/core/streams/stream_copy.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/raster_image.h"

#include <cstring>

namespace vm {

namespace {

constexpr std::uint32_t kPathChars = 260;

// The tag and version are read first and the two sizes in a second step, so an unknown block is
// refused before its sizes are looked at. The size assertion guards the layout that these two
// 8-byte reads rely on.
struct PageTableHeader {
    std::uint32_t tag;
    std::uint32_t version;
    std::uint32_t pageSize;
    std::uint32_t pageCount;
};
static_assert(sizeof(PageTableHeader) == 16);

} // namespace

HRESULT TexturePageTable::init(IFileDiskCache* store, IGuidValue* key)
{
    store_.retain(store);
    key_.retain(key);
    return S_OK;
}

HRESULT TexturePageTable::FormatText(char16_t* buffer, std::uint64_t size)
{
    if (!key_)
        return E_UNEXPECTED;
    return key_->FormatText(buffer, size);
}

// The index stays as it is, so later page calls look for the same entries in the new store.
HRESULT TexturePageTable::setStore(IFileDiskCache* store)
{
    store_.retain(store);
    return S_OK;
}

HRESULT TexturePageTable::getLayer(std::uint32_t index, std::uint64_t* out)
{
    if (!out)
        return E_POINTER;
    if (index >= layers_.size())
        return E_INVALIDARG;
    *out = layers_[index];
    return S_OK;
}

// Passing this check lets callers index layers_ directly. The page limit keeps the sub-index
// within 32 bits: layer 255 with page 2^24 - 1 gives 0xFFFFFFFF. The page is not compared with
// pageCount_, so a store may extend the table.
HRESULT TexturePageTable::checkPage(std::uint32_t layer, std::uint32_t page) const
{
    if (layer >= layers_.size() || layer >= kMaxTextureLayers || page >= kMaxTexturePageCount)
        return E_INVALIDARG;
    return S_OK;
}

HRESULT TexturePageTable::addLayer(std::uint64_t descriptor)
{
    if (layers_.size() >= kMaxTextureLayers)
        return E_INVALIDARG;
    return layers_.push(descriptor);
}

HRESULT TexturePageTable::storePage(std::uint32_t layer, std::uint32_t page, IRasterImage* image)
{
    if (!image)
        return E_INVALIDARG;
    Holder<IRasterImage> hold(image);
    VM_RETURN_IF_FAILED(checkPage(layer, page));
    const std::uint32_t width = image->getWidth();
    // The first page stored fixes the page size and later ones have to match it until clearPages
    // resets it to 0. The low 32 bits of the layer's descriptor are its pixel type.
    if (width != image->getHeight() || width > kMaxTexturePageSize || (pageSize_ != 0 && pageSize_ != width) ||
        image->getPixelType() != static_cast<std::uint32_t>(layers_[layer]))
        return E_INVALIDARG;
    if (!store_ || !key_)
        return E_UNEXPECTED;
    // A layer may be declared with another pixel type, but pages are encoded from BGRA pixels
    // alone.
    if (image->getPixelType() != kPixelBgra8)
        return E_UNEXPECTED;
    const void* pixels = image->getPixels();
    const HRESULT hr = writeEntryReplacing(store_.get(), kTexturePageEntryCode, key_.get(),
                                           texturePageSubIndex(layer, page), [&](IStream* stream) -> HRESULT {
                                               ImagingHelper helper;
                                               return helper.writeBitmapToStream(
                                                   stream, GUID_ContainerFormatPng, GUID_WICPixelFormat32bppBGRA,
                                                   width, width, width * 4, pixels);
                                           });
    // The index changes after the entry is written, so a failed write leaves the size and count as
    // they were.
    VM_RETURN_IF_FAILED(hr);
    // The count is the highest stored page plus one, not the number of stored entries: storing
    // page 5 in an empty table makes it 6.
    if (page + 1 > pageCount_)
        pageCount_ = page + 1;
    pageSize_ = width;
    return S_OK;
}

// With a null out the page is still opened, decoded and copied in full, so the call also proves
// that the pixels can be read.
HRESULT TexturePageTable::loadPage(std::uint32_t layer, std::uint32_t page, IRasterImage** out)
{
    if (out)
        *out = nullptr;
    VM_RETURN_IF_FAILED(checkPage(layer, page));
    if (!store_ || !key_)
        return E_UNEXPECTED;
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(
        store_->openEntryStream(kTexturePageEntryCode, key_.get(), texturePageSubIndex(layer, page), stream.put()));
    if (static_cast<std::uint32_t>(layers_[layer]) != kPixelBgra8)
        return E_UNEXPECTED;
    ImagingHelper helper;
    Holder<IWICBitmapSource> source;
    VM_RETURN_IF_FAILED(
        helper.openImageStreamConverted(stream.get(), nullptr, GUID_WICPixelFormat32bppBGRA, source.put()));
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    VM_RETURN_IF_FAILED(source->GetSize(&width, &height));
    // The decoded size has to agree with the index before a buffer is made from pageSize_, since
    // CopyPixels below is told to fill exactly that square.
    if (width != pageSize_ || height != pageSize_ || pageSize_ == 0 || pageSize_ > kMaxTexturePageSize)
        return E_UNEXPECTED;
    Holder<IRasterImage> image;
    VM_RETURN_IF_FAILED(makeRgba8Image(image.put(), pageSize_, pageSize_));
    // At the largest size, 16384, this is 2^30 bytes, which still fits the 32-bit argument of
    // CopyPixels.
    const std::uint64_t bytes = std::uint64_t(pageSize_) * pageSize_ * 4;
    VM_RETURN_IF_FAILED(source->CopyPixels(nullptr, pageSize_ * 4, static_cast<std::uint32_t>(bytes),
                                           static_cast<std::uint8_t*>(image->getPixels())));
    if (out)
        *out = image.detach();
    return S_OK;
}

// The layer is tested against the fixed limit and not against layers_, so an entry can be removed
// without its layer being in the table. The page count is left alone.
HRESULT TexturePageTable::deletePage(std::uint32_t layer, std::uint32_t page)
{
    if (layer >= kMaxTextureLayers || page >= kMaxTexturePageCount)
        return E_INVALIDARG;
    if (!store_ || !key_)
        return E_UNEXPECTED;
    return store_->removeEntry(kTexturePageEntryCode, key_.get(), texturePageSubIndex(layer, page));
}

HRESULT TexturePageTable::clearPages()
{
    // The entries go first because the loops take their ranges from the index. If a removal fails,
    // the layers and counts are still there and the call can be repeated. An empty table clears
    // without a store or key.
    const std::uint32_t layers = static_cast<std::uint32_t>(layers_.size());
    for (std::uint32_t p = 0; p < pageCount_; ++p)
        for (std::uint32_t j = 0; j < layers; ++j)
            VM_RETURN_IF_FAILED(deletePage(j, p));
    layers_.setSize(0);
    pageSize_ = 0;
    pageCount_ = 0;
    return S_OK;
}

HRESULT TexturePageTable::copyPageFrom(std::uint32_t layer, std::uint32_t page, std::uint32_t sourceLayer,
                                       std::uint32_t sourcePage, ITexturePageTable* source)
{
    if (!source)
        return E_INVALIDARG;
    Holder<ITexturePageTable> hold(source);
    VM_RETURN_IF_FAILED(checkPage(layer, page));
    if (sourceLayer >= kMaxTextureLayers || sourcePage >= kMaxTexturePageCount)
        return E_INVALIDARG;
    const std::uint32_t sourceSize = source->getPageSize();
    if (pageSize_ != 0 && pageSize_ != sourceSize)
        return E_INVALIDARG;
    std::uint64_t descriptor = 0;
    VM_RETURN_IF_FAILED(source->getLayer(sourceLayer, &descriptor));
    // The file is imported without being decoded, so the pixel types are compared here through the
    // low halves of the two descriptors.
    if (static_cast<std::uint32_t>(descriptor) != static_cast<std::uint32_t>(layers_[layer]))
        return E_INVALIDARG;
    if (!store_ || !key_)
        return E_UNEXPECTED;
    Holder<IGuidValue> sourceKey;
    VM_RETURN_IF_FAILED(source->QueryInterface(iidOf<IGuidValue>(), reinterpret_cast<void**>(sourceKey.put())));
    char16_t path[kPathChars] = {};
    // The path comes from this table's store under the source's key, so the source's pages have to
    // be reachable through store_.
    VM_RETURN_IF_FAILED(store_->getFileName(kTexturePageEntryCode, sourceKey.get(),
                                            texturePageSubIndex(sourceLayer, sourcePage), false, kPathChars, path));
    VM_RETURN_IF_FAILED(
        importEntryReplacing(store_.get(), kTexturePageEntryCode, key_.get(), texturePageSubIndex(layer, page), path));
    if (page + 1 > pageCount_)
        pageCount_ = page + 1;
    pageSize_ = sourceSize;
    return S_OK;
}

HRESULT TexturePageTable::copyLayersFrom(ITexturePageTable* source)
{
    if (!source)
        return E_INVALIDARG;
    Holder<ITexturePageTable> hold(source);
    // The old pages are removed before the source's layers are read, so a later failure does not
    // bring them back. Afterwards the page size and count are 0.
    VM_RETURN_IF_FAILED(clearPages());
    const std::uint32_t n = source->getLayerCount();
    for (std::uint32_t j = 0; j < n; ++j) {
        std::uint64_t descriptor = 0;
        VM_RETURN_IF_FAILED(source->getLayer(j, &descriptor));
        VM_RETURN_IF_FAILED(addLayer(descriptor));
    }
    return S_OK;
}

HRESULT TexturePageTable::copyAllFrom(ITexturePageTable* source)
{
    if (!source)
        return E_INVALIDARG;
    Holder<ITexturePageTable> hold(source);
    VM_RETURN_IF_FAILED(copyLayersFrom(source));
    const std::uint32_t pages = source->getPageCount();
    if (pages > kMaxTexturePageCount)
        return E_INVALIDARG;
    const std::uint32_t layers = getLayerCount();
    // Layers were copied in the same order, so each page keeps its layer and page number. The
    // first failure ends the copy and leaves the pages copied so far in the table.
    for (std::uint32_t p = 0; p < pages; ++p)
        for (std::uint32_t j = 0; j < layers; ++j)
            VM_RETURN_IF_FAILED(copyPageFrom(j, p, j, p, source));
    return S_OK;
}

HRESULT TexturePageTable::writeTexturePageTable(IStream* stream)
{
    if (!stream)
        return E_INVALIDARG;
    Holder<IStream> hold(stream);
    // The order is tag, version, page size, page count, then the layer array, and read expects the
    // same.
    const std::uint32_t head[2] = {kTexturePageTableTag, kTexturePageTableVersion};
    VM_RETURN_IF_FAILED(writeExactly(stream, head, sizeof(head)));
    const std::uint32_t sizes[2] = {pageSize_, pageCount_};
    VM_RETURN_IF_FAILED(writeExactly(stream, sizes, sizeof(sizes)));
    return writeStreamArray(stream, layers_);
}

HRESULT TexturePageTable::read(IStream* stream)
{
    if (!stream)
        return E_INVALIDARG;
    Holder<IStream> hold(stream);
    PageTableHeader header{};
    VM_RETURN_IF_FAILED(readExactly(stream, &header, 8));
    if (header.tag != kTexturePageTableTag || header.version != kTexturePageTableVersion)
        return kTextureBlockUnknown;
    VM_RETURN_IF_FAILED(readExactly(stream, &header.pageSize, 8));
    if (header.pageCount > kMaxTexturePageCount)
        return E_INVALIDARG;
    GrowableArray<std::uint64_t> layers;
    VM_RETURN_IF_FAILED(readStreamArray(stream, layers));
    // Layers are appended to those already present, so both counts share the limit: 200 present
    // and 100 read would be refused.
    if (layers_.size() + layers.size() > kMaxTextureLayers)
        return E_INVALIDARG;
    // Members are touched only from here on, after the whole block has been read and checked.
    VM_RETURN_IF_FAILED(layers_.append(layers.data(), layers.size()));
    pageSize_ = header.pageSize;
    pageCount_ = header.pageCount;
    return S_OK;
}

ITexturePageWriter* borrowTexturePageWriter(IUnknown* textureSet)
{
    if (!textureSet)
        return nullptr;
    ITexturePageWriter* writer = nullptr;
    if (FAILED(textureSet->QueryInterface(ITexturePageWriter::IID_, reinterpret_cast<void**>(&writer))) || !writer)
        return nullptr;
    writer->Release();
    return writer;
}

HRESULT createTexturePageTable(ITexturePageTable** out, IFileDiskCache* store, IGuidValue* key)
{
    return createObject<ITexturePageTable, TexturePageTable>(out, store, key);
}

HRESULT readTexturePageTable(ITexturePageTable** out, IFileDiskCache* store, IGuidValue* key, IStream* stream)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<ITexturePageTable> table;
    VM_RETURN_IF_FAILED(createTexturePageTable(table.put(), store, key));
    // The cast holds because createTexturePageTable makes this class. The table is handed out
    // after a successful read, so on failure the caller is left with null.
    VM_RETURN_IF_FAILED(static_cast<TexturePageTable*>(table.get())->read(stream));
    *out = table.detach();
    return S_OK;
}

} // namespace vm
