// The OpenEXR decoder: one frame with the size, pixel format and pixels of
// the file's data window. The header is read and checked before the
// library opens the file, so that no damaged size reaches its allocations;
// pixels are decoded one scanline at a time into one row of the window's
// width and copied out.
#include "applications/core/base/memory.h"
#include "applications/core/streams/file_stream.h"
#include "applications/imaging/codecs/codec_support.h"
#include "libraries/devodedozovore/exr_codec.h"

#include <ImfAttribute.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfThreading.h>
#include <ImfVersion.h>

#include <cstring>
#include <string>
#include <vector>

namespace vm::exr {

// The decoder frame's second interface: the layout of IWICBitmapSource,
// answered at the frame's own address.
struct IExrBitmapSource : IWICBitmapSource {
    static constexpr IID IID_ = makeGuid("C1B1A402-8AA8-4379-B563-6EA03FA13F56");
};

namespace {

// Scanlines the library decodes together for a compression method.
std::uint64_t linesPerBlock(Imf::Compression compression)
{
    switch (compression) {
    case Imf::NO_COMPRESSION:
    case Imf::RLE_COMPRESSION:
    case Imf::ZIPS_COMPRESSION:
        return 1;
    case Imf::ZIP_COMPRESSION:
    case Imf::PXR24_COMPRESSION:
        return 16;
    case Imf::PIZ_COMPRESSION:
    case Imf::B44_COMPRESSION:
    case Imf::B44A_COMPRESSION:
    case Imf::DWAA_COMPRESSION:
        return 32;
    default:
        return 256;
    }
}

std::uint64_t bytesOfType(Imf::PixelType type) { return type == Imf::HALF ? 2 : 4; }

// The size checks of a header before the library opens the file: sides
// within the imaging layer's limit, and the blocks the library buffers
// within the decode limit.
HRESULT checkHeader(const Imf::Header& header)
{
    const IMATH_NAMESPACE::Box2i& window = header.dataWindow();
    const std::int64_t width = std::int64_t(window.max.x) - window.min.x + 1;
    const std::int64_t height = std::int64_t(window.max.y) - window.min.y + 1;
    if (width < 1 || height < 1)
        return WINCODEC_ERR_BADIMAGE;
    if (width > std::int64_t(imaging::kMaxImageSide) || height > std::int64_t(imaging::kMaxImageSide))
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    std::uint64_t pixelBytes = 0;
    for (Imf::ChannelList::ConstIterator c = header.channels().begin(); c != header.channels().end(); ++c) {
        pixelBytes += bytesOfType(c.channel().type);
        if (pixelBytes > 0xFFFFu)
            return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    }
    const std::uint64_t limit = imaging::decodeByteLimit();
    const std::uint64_t rowBytes = std::uint64_t(width) * pixelBytes;
    if (header.hasTileDescription()) {
        const Imf::TileDescription& tiles = header.tileDescription();
        if (tiles.xSize < 1 || tiles.ySize < 1 || tiles.xSize > width || tiles.ySize > height)
            return WINCODEC_ERR_BADIMAGE;
        const std::uint64_t across = (std::uint64_t(width) + tiles.xSize - 1) / tiles.xSize;
        const std::uint64_t down = (std::uint64_t(height) + tiles.ySize - 1) / tiles.ySize;
        if (across * down > (1u << 20) || rowBytes * tiles.ySize > limit)
            return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    } else if (rowBytes * linesPerBlock(header.compression()) > limit) {
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    }
    return S_OK;
}

// The value types the library knows and reads with a length of its own,
// whatever the stored size says: a stored size that differs would make it
// read the following attributes from other bytes than this walk does.
struct FixedValueType {
    const char* name;
    std::uint32_t bytes;
};
constexpr FixedValueType kFixedValueTypes[] = {{"box2i", 16},
                                               {"box2f", 16},
                                               {"chromaticities", 32},
                                               {"compression", 1},
                                               {"deepImageState", 1},
                                               {"double", 8},
                                               {"envmap", 1},
                                               {"float", 4},
                                               {"int", 4},
                                               {"keycode", 28},
                                               {"lineOrder", 1},
                                               {"m33f", 36},
                                               {"m33d", 72},
                                               {"m44f", 64},
                                               {"m44d", 128},
                                               {"rational", 8},
                                               {"tiledesc", 9},
                                               {"timecode", 8},
                                               {"v2i", 8},
                                               {"v2f", 8},
                                               {"v2d", 16},
                                               {"v3i", 12},
                                               {"v3f", 12},
                                               {"v3d", 24}};

// Values larger than this are not read back for the walk's own parse.
constexpr std::uint32_t kMaxParsedValue = 64u << 20;

std::int32_t littleInt(const unsigned char* p)
{
    std::int32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

// Whether a value of a variable-length type the library knows takes exactly
// its stored size when the library reads it.
bool variableValueFits(const std::string& type, const std::vector<unsigned char>& v, int maxName)
{
    const std::size_t size = v.size();
    if (type == "string")
        return true;
    if (type == "floatvector")
        return size % 4 == 0;
    if (type == "stringvector") {
        std::size_t at = 0;
        while (at < size) {
            if (size - at < 4)
                return false;
            const std::int32_t length = littleInt(v.data() + at);
            at += 4;
            if (length < 0 || std::size_t(length) > size - at)
                return false;
            at += std::size_t(length);
        }
        return true;
    }
    if (type == "chlist") {
        std::size_t at = 0;
        for (;;) {
            std::size_t length = 0;
            while (at + length < size && v[at + length] != 0)
                ++length;
            if (at + length >= size || int(length) > maxName)
                return false;
            if (length == 0)
                return at + 1 == size;
            at += length + 1;
            if (size - at < 16)
                return false;
            at += 16; // pixel type, linear flag, three reserved bytes, two samplings
        }
    }
    if (type == "preview") {
        if (size < 8)
            return false;
        const auto width = std::uint64_t(std::uint32_t(littleInt(v.data())));
        const auto height = std::uint64_t(std::uint32_t(littleInt(v.data() + 4)));
        return width <= 0xFFFFFFFFu && height <= 0xFFFFFFFFu && width * height <= (size - 8) / 4 &&
               8 + 4 * width * height == size;
    }
    return false;
}

// Walks the header's attributes before the library reads them, reading
// them as the library does: names and type names within the version's
// name length, no value larger than the rest of the stream (the library
// allocates it before reading), the sizes of the library's own types equal
// to what it will read, and no type it knows that this walk cannot follow.
// The reader stands after the version field.
HRESULT checkAttributeSizes(ExrStreamReader& reader, std::int32_t version)
{
    const int maxName = (version & 0x400) ? 255 : 31;
    for (int attributes = 0;; ++attributes) {
        std::string texts[2];
        for (int text = 0; text < 2; ++text) {
            char c = 0;
            for (;;) {
                reader.read(&c, 1);
                if (c == 0)
                    break;
                texts[text].push_back(c);
                if (int(texts[text].size()) > maxName)
                    return WINCODEC_ERR_BADIMAGE;
            }
            if (texts[text].empty())
                return text == 0 ? S_OK : WINCODEC_ERR_BADIMAGE; // the end of the header
        }
        char bytes[4];
        reader.read(bytes, 4);
        std::int32_t size = 0;
        std::memcpy(&size, bytes, 4);
        if (size < 0 || std::uint64_t(size) > reader.remaining() || attributes > 4096)
            return WINCODEC_ERR_BADIMAGE;
        const std::string& type = texts[1];
        if (Imf::Attribute::knownType(type.c_str())) {
            bool fixed = false;
            for (const FixedValueType& known : kFixedValueTypes)
                if (type == known.name) {
                    if (std::uint32_t(size) != known.bytes)
                        return WINCODEC_ERR_BADIMAGE;
                    fixed = true;
                }
            if (!fixed) {
                if (std::uint32_t(size) > kMaxParsedValue)
                    return WINCODEC_ERR_BADIMAGE;
                std::vector<unsigned char> value(static_cast<std::size_t>(size));
                if (size > 0)
                    reader.read(reinterpret_cast<char*>(value.data()), size);
                if (!variableValueFits(type, value, maxName))
                    return WINCODEC_ERR_BADIMAGE;
                continue;
            }
        }
        reader.seekg(reader.tellg() + std::uint64_t(size));
    }
}

class ExrFrameDecode final : public LibraryObject<ExrFrameDecode, IWICBitmapFrameDecode> {
public:
    ~ExrFrameDecode() override { releaseInterface(holder_); }

    HRESULT init(ExrFileHolder* holder)
    {
        assignInterface(holder_, holder);
        return S_OK;
    }

    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (iid == IExrBitmapSource::IID_) {
            IWICBitmapSource* self = this;
            *out = self;
            AddRef();
            return S_OK;
        }
        return LibraryObject::QueryInterface(iid, out);
    }

    HRESULT GetSize(std::uint32_t* width, std::uint32_t* height) override
    {
        if (!width || !height)
            return E_INVALIDARG;
        const IMATH_NAMESPACE::Box2i& window = holder_->input()->header().dataWindow();
        // The header passed the size checks when the decoder was made.
        *width = std::uint32_t(std::int64_t(window.max.x) - window.min.x + 1);
        *height = std::uint32_t(std::int64_t(window.max.y) - window.min.y + 1);
        return S_OK;
    }

    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override
    {
        VM_RETURN_IF_FAILED(choosePixelFormat());
        if (format)
            *format = chosen_->format;
        return S_OK;
    }

    HRESULT CopyPixels(const WICRect* rect, std::uint32_t stride, std::uint32_t bufferSize,
                       std::uint8_t* buffer) override
    {
        if (!buffer)
            return E_INVALIDARG;
        std::uint32_t width = 0, height = 0;
        VM_RETURN_IF_FAILED(GetSize(&width, &height));
        WICRect area{0, 0, std::int32_t(width), std::int32_t(height)};
        if (rect) {
            if (rect->X < 0 || rect->Y < 0 || rect->Width < 0 || rect->Height < 0 ||
                std::int64_t(rect->X) + rect->Width > width || std::int64_t(rect->Y) + rect->Height > height)
                return E_INVALIDARG;
            area = *rect;
        }
        VM_RETURN_IF_FAILED(choosePixelFormat());
        if (chosen_->channels > 4)
            return E_NOTIMPL;
        const std::uint64_t pixelBytes = chosen_->bytesPerPixel();
        const std::uint64_t rowBytes = std::uint64_t(area.Width) * pixelBytes;
        if (stride < rowBytes)
            return E_INVALIDARG;
        if (area.Height > 0 && bufferSize < rowBytes + std::uint64_t(stride) * std::uint64_t(area.Height - 1))
            return E_INVALIDARG;
        if (area.Width == 0 || area.Height == 0)
            return S_OK;

        const std::uint64_t rowBufferBytes = std::uint64_t(width) * pixelBytes;
        std::uint8_t* row = static_cast<std::uint8_t*>(allocateBlock(std::size_t(rowBufferBytes)));
        if (!row)
            return E_OUTOFMEMORY;
        HRESULT hr = S_OK;
        try {
            Imf::InputFile& file = *holder_->input();
            const IMATH_NAMESPACE::Box2i& window = file.header().dataWindow();
            // The slices start minX pixels before the row so that the
            // window's first column lands at its start; the address is
            // formed in integer arithmetic, since it may lie outside it.
            const std::uintptr_t origin = reinterpret_cast<std::uintptr_t>(row) -
                                          std::uintptr_t(std::int64_t(window.min.x) * std::int64_t(pixelBytes));
            Imf::FrameBuffer frame;
            for (std::uint32_t c = 0; c < chosen_->channels; ++c)
                frame.insert(kExrChannelNames[c],
                             Imf::Slice(Imf::PixelType(chosen_->pixelType),
                                        reinterpret_cast<char*>(origin + c * chosen_->bytesPerChannel),
                                        std::size_t(pixelBytes), 0, 1, 1, 0.0));
            file.setFrameBuffer(frame);
            for (std::int32_t r = 0; r < area.Height; ++r) {
                file.readPixels(window.min.y + area.Y + r);
                std::memcpy(buffer + std::uint64_t(r) * stride, row + std::uint64_t(area.X) * pixelBytes,
                            std::size_t(rowBytes));
            }
        } catch (...) {
            hr = currentExrFailure(holder_->streamFailure());
        }
        freeBlock(row);
        return hr;
    }

    HRESULT GetResolution(double*, double*) override { return E_NOTIMPL; }
    HRESULT CopyPalette(IWICPalette*) override { return E_NOTIMPL; }
    HRESULT GetMetadataQueryReader(IWICMetadataQueryReader**) override { return E_NOTIMPL; }
    HRESULT GetColorContexts(std::uint32_t, IWICColorContext**, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetThumbnail(IWICBitmapSource**) override { return E_NOTIMPL; }

private:
    // The library lists channels sorted by name: R, G, B gives "BGR", and
    // R, G, B, A gives "ABGR".
    HRESULT choosePixelFormat()
    {
        if (chosen_)
            return S_OK;
        const Imf::ChannelList& channels = holder_->input()->header().channels();
        char letters[5] = {};
        Imf::PixelType type = Imf::NUM_PIXELTYPES;
        int count = 0;
        for (Imf::ChannelList::ConstIterator c = channels.begin(); c != channels.end(); ++c) {
            const char* name = c.name();
            if (count == 4 || name[0] == 0 || name[1] != 0)
                return E_NOTIMPL;
            if (count > 0 && c.channel().type != type)
                return E_NOTIMPL;
            type = c.channel().type;
            letters[count++] = name[0];
        }
        if (count == 0 || type == Imf::UINT)
            return E_NOTIMPL;
        const ExrPixelFormat* entry = nullptr;
        if (std::strcmp(letters, "RGB") == 0 || std::strcmp(letters, "BGR") == 0)
            entry = type == Imf::HALF ? &kExrPixelFormats[0] : nullptr;
        else if (std::strcmp(letters, "ABGR") == 0 || std::strcmp(letters, "ARGB") == 0)
            entry = type == Imf::HALF ? &kExrPixelFormats[1] : &kExrPixelFormats[2];
        if (!entry)
            return E_NOTIMPL;
        chosen_ = entry;
        return S_OK;
    }

    ExrFileHolder* holder_ = nullptr;
    const ExrPixelFormat* chosen_ = nullptr;
};

class ExrDecoder final : public LibraryObject<ExrDecoder, IWICBitmapDecoder> {
public:
    ~ExrDecoder() override { releaseInterface(holder_); }

    HRESULT init(ExrFileHolder* holder)
    {
        assignInterface(holder_, holder);
        return S_OK;
    }

    HRESULT GetFrameCount(std::uint32_t* count) override
    {
        if (!count)
            return E_INVALIDARG;
        *count = 1;
        return S_OK;
    }
    HRESULT GetFrame(std::uint32_t index, IWICBitmapFrameDecode** out) override
    {
        if (index != 0)
            return E_INVALIDARG;
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return createObject<IWICBitmapFrameDecode, ExrFrameDecode>(out, holder_);
    }
    HRESULT QueryCapability(::IStream*, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT Initialize(::IStream*, WICDecodeOptions) override { return E_NOTIMPL; }
    HRESULT GetContainerFormat(GUID*) override { return E_NOTIMPL; }
    HRESULT GetDecoderInfo(IWICBitmapDecoderInfo**) override { return E_NOTIMPL; }
    HRESULT CopyPalette(IWICPalette*) override { return E_NOTIMPL; }
    HRESULT GetMetadataQueryReader(IWICMetadataQueryReader**) override { return E_NOTIMPL; }
    HRESULT GetPreview(IWICBitmapSource**) override { return E_NOTIMPL; }
    HRESULT GetColorContexts(std::uint32_t, IWICColorContext**, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetThumbnail(IWICBitmapSource**) override { return E_NOTIMPL; }

private:
    ExrFileHolder* holder_ = nullptr;
};

// Multi-part and deep files are not read: their further headers would
// escape the size checks.
constexpr int kUnreadVersionFlags = 0x800 | 0x1000;

} // namespace

HRESULT createExrDecoderOnStream(::IStream* stream, IWICBitmapDecoder** out)
{
    if (!stream || !out)
        return E_INVALIDARG;
    *out = nullptr;
    Holder<ExrFileHolder> holder;
    VM_RETURN_IF_FAILED((createObject<ExrFileHolder, ExrFileHolder>(holder.put())));
    std::unique_ptr<ExrStreamReader> reader;
    try {
        reader = std::make_unique<ExrStreamReader>(stream);
        const std::uint64_t start = reader->tellg();
        char head[8];
        reader->read(head, sizeof head);
        std::int32_t version = 0;
        std::memcpy(&version, head + 4, 4);
        if (!Imf::isImfMagic(head) || (version & 0xFF) != 2 || (version & kUnreadVersionFlags))
            return WINCODEC_ERR_BADIMAGE;
        VM_RETURN_IF_FAILED(checkAttributeSizes(*reader, version));
        reader->seekg(start + sizeof head);
        Imf::Header header;
        header.readFrom(*reader, version);
        VM_RETURN_IF_FAILED(checkHeader(header));
        reader->seekg(start);
        auto file = std::make_unique<Imf::InputFile>(*reader, Imf::globalThreadCount());
        holder->setInput(std::move(reader), std::move(file));
    } catch (...) {
        return currentExrFailure(reader ? reader->streamFailure() : S_OK);
    }
    return createObject<IWICBitmapDecoder, ExrDecoder>(out, holder.get());
}

HRESULT createExrDecoder(const char16_t* path, const GUID* vendor, IWICBitmapDecoder** out)
{
    if (!path || !out)
        return E_INVALIDARG;
    *out = nullptr;
    if (vendor)
        return E_INVALIDARG;
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(createFileStream(stream.put(), path, 0));
    return createExrDecoderOnStream(stream.get(), out);
}

} // namespace vm::exr
