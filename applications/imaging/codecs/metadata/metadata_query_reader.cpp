/*
 * Answers metadata queries over the EXIF and XMP bytes of JPEG and TIFF images. The create
 * functions locate those bytes and build a top reader that owns them in one block. A query path is
 * then resolved a step at a time: a step gives either a plain value or a child reader, and the
 * child gets the rest of the path. Child readers point into the top reader's block and hold a
 * reference to their parent, which keeps the block alive. Offsets and counts from the file are
 * checked when a directory is opened and again when an entry's value is read.
 */
#include "applications/imaging/codecs/metadata/metadata_query_reader.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/object_model.h"
#include "applications/imaging/codecs/codec_support.h"
#include "applications/imaging/codecs/metadata/query_path.h"
#include "applications/imaging/codecs/wic_types.h"

#include <bit>
#include <cstring>

namespace vm::imaging {
namespace {

// The values of these fields are offsets of further directories. answerStep maps the names exif,
// gps and interop to them, and entryValue turns them into child readers.
constexpr std::uint16_t kExifTag = 34665;
constexpr std::uint16_t kGpsTag = 34853;
constexpr std::uint16_t kInteropTag = 40965;
// Sub-directories nest a few levels in real files; deeper chains are damage.
constexpr std::uint32_t kMaxDirectoryDepth = 8;
constexpr std::uint32_t kLocationCapacity = 64;

// scanJpeg compares the first five bytes only and skips the sixth, whatever it holds.
const char kExifHeader[] = "Exif\0"; // followed by one more zero or 0xFF
// The terminating zero of the literal is part of the header: sizeof gives 29 for 28 characters,
// and scanJpeg compares and skips all 29.
const char kXmpHeader[] = "http://ns.adobe.com/xap/1.0/"; // followed by a zero

// Decides which steps answerStep accepts: a JpegRoot knows app1 and xmp, a TiffRoot ifd and xmp,
// an App1 only ifd, and a Directory tags and the names of sub-directories.
enum class ReaderKind { JpegRoot, TiffRoot, App1, Directory };

// A view of TIFF bytes that it does not own, read in the file's byte order. u16, u32 and u64 check
// no bounds, so the range must have passed fits or an equal test first.
struct TiffView {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool bigEndian = false;

    // Subtracts instead of adding, so a huge offset or length cannot wrap. With size 100, offset
    // 96 and 8 bytes, 8 is compared with the 4 that remain and refused.
    bool fits(std::uint64_t offset, std::uint64_t bytes) const { return offset <= size && bytes <= size - offset; }
    std::uint16_t u16(std::size_t at) const
    {
        return bigEndian ? std::uint16_t(data[at] << 8 | data[at + 1]) : std::uint16_t(data[at + 1] << 8 | data[at]);
    }
    std::uint32_t u32(std::size_t at) const
    {
        return bigEndian ? (std::uint32_t(data[at]) << 24 | std::uint32_t(data[at + 1]) << 16 |
                            std::uint32_t(data[at + 2]) << 8 | data[at + 3])
                         : (std::uint32_t(data[at + 3]) << 24 | std::uint32_t(data[at + 2]) << 16 |
                            std::uint32_t(data[at + 1]) << 8 | data[at]);
    }
    // u32 has already put the bytes of each half in order; what is left is which half comes first
    // in the file.
    std::uint64_t u64(std::size_t at) const
    {
        const std::uint64_t first = u32(at);
        const std::uint64_t second = u32(at + 4);
        return bigEndian ? (first << 32 | second) : (second << 32 | first);
    }
};

// Reads the TIFF header; false when it is not one.
bool openTiff(const std::uint8_t* data, std::size_t size, TiffView* view, std::uint32_t* firstDirectory)
{
    // The header is eight bytes: two for the byte order, two for the number 42 and four for the
    // offset of the first directory.
    if (size < 8)
        return false;
    if (data[0] == 'I' && data[1] == 'I')
        view->bigEndian = false;
    else if (data[0] == 'M' && data[1] == 'M')
        view->bigEndian = true;
    else
        return false;
    // The view has to be filled before u16 and u32 can read through it.
    view->data = data;
    view->size = size;
    // The offset read after this test is passed on unchecked; the init of a Directory reader tests
    // whether it lies inside the block.
    if (view->u16(2) != 42)
        return false;
    *firstDirectory = view->u32(4);
    return true;
}

// Bytes per element, indexed by the TIFF type code: type 3 gives 2, type 5 gives 8. Zero stands
// for an unknown code, which entryValue reports as not supported.
std::uint32_t fieldTypeSize(std::uint16_t type)
{
    static const std::uint8_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < sizeof(sizes) ? sizes[type] : 0;
}

// The text is a slice of a longer path and need not end in a zero at `length`. The final test
// refuses mere beginnings: "if" matches two letters of "ifd" but then finds the d instead of the
// end.
bool equalsAscii(const char16_t* text, std::size_t length, const char* ascii)
{
    for (std::size_t i = 0; i < length; ++i) {
        if (!ascii[i] || text[i] != char16_t(static_cast<unsigned char>(ascii[i])))
            return false;
    }
    return ascii[length] == 0;
}

// "{ushort=N}" with N decimal in 0..65535.
bool parseTagStep(const char16_t* step, std::size_t length, std::uint16_t* tag)
{
    static const char prefix[] = "{ushort=";
    const std::size_t prefixLength = sizeof(prefix) - 1;
    // The prefix has 8 characters, so the shortest step accepted has 10: prefix, one digit and the
    // closing brace.
    if (length <= prefixLength + 1 || step[length - 1] != u'}')
        return false;
    for (std::size_t i = 0; i < prefixLength; ++i) {
        if (step[i] != char16_t(prefix[i]))
            return false;
    }
    std::uint32_t value = 0;
    for (std::size_t i = prefixLength; i + 1 < length; ++i) {
        if (step[i] < u'0' || step[i] > u'9')
            return false;
        value = value * 10 + std::uint32_t(step[i] - u'0');
        // Testing after each digit keeps the sum in range for any number of digits: it reaches at
        // most 65535 * 10 + 9 = 655359 before the step is refused.
        if (value > 0xFFFF)
            return false;
    }
    *tag = static_cast<std::uint16_t>(value);
    return true;
}

template <class T>
T* allocateElements(std::uint64_t count)
{
    // A zero-length vector still gets a block, so that "present but empty"
    // differs from a failed allocation.
    return static_cast<T*>(allocateBlock(saturatingBytes(count ? count : 1, sizeof(T))));
}

// Adds the closing zero that the field in the file may lack. Null means that the allocation
// failed; otherwise the block belongs to the caller.
char* copyNarrow(const std::uint8_t* text, std::size_t length)
{
    char* copy = static_cast<char*>(allocateBlock(length + 1));
    if (copy) {
        if (length)
            std::memcpy(copy, text, length);
        copy[length] = 0;
    }
    return copy;
}

// Calls `visit(start, end)` for every non-empty zero-separated string of
// `bytes`; the last terminator is optional.
template <class Visit>
HRESULT forEachAsciiString(const std::uint8_t* bytes, std::uint32_t count, Visit visit)
{
    // For the six bytes A, B, 0, 0, C, D the visits are (0, 2) and (4, 6); the empty string at 3
    // is passed over.
    for (std::uint32_t start = 0; start < count;) {
        std::uint32_t end = start;
        while (end < count && bytes[end])
            ++end;
        if (end > start)
            VM_RETURN_IF_FAILED(visit(start, end));
        start = end + 1;
    }
    return S_OK;
}

// ASCII field: one string as VT_LPSTR, several zero-separated strings as a
// vector; empty strings (padding zeros) do not count.
HRESULT asciiValue(const std::uint8_t* bytes, std::uint32_t count, PROPVARIANT* value)
{
    // A first pass counts the strings and remembers where the first one lies, so that the vector
    // can be allocated at its exact length.
    std::uint32_t strings = 0;
    std::uint32_t firstStart = 0;
    std::uint32_t firstEnd = 0;
    forEachAsciiString(bytes, count, [&](std::uint32_t start, std::uint32_t end) {
        if (strings++ == 0) {
            firstStart = start;
            firstEnd = end;
        }
        return S_OK;
    });
    // A field of zeros only, or of no bytes, also ends up here: both positions are still 0 and the
    // value is an empty string, not an error.
    if (strings <= 1) {
        char* text = copyNarrow(bytes + firstStart, firstEnd - firstStart);
        if (!text)
            return E_OUTOFMEMORY;
        value->vt = VT_LPSTR;
        value->pszVal = text;
        return S_OK;
    }
    char** items = allocateElements<char*>(strings);
    if (!items)
        return E_OUTOFMEMORY;
    value->vt = VT_VECTOR | VT_LPSTR;
    value->calpstr.pElems = items;
    // The value is made a valid, empty vector before any string is copied, and the count grows
    // only after a copy has succeeded. If a later allocation fails, PropVariantClear therefore
    // frees exactly the strings made so far and the array.
    value->calpstr.cElems = 0;
    const HRESULT hr = forEachAsciiString(bytes, count, [&](std::uint32_t start, std::uint32_t end) {
        char* text = copyNarrow(bytes + start, end - start);
        if (!text)
            return E_OUTOFMEMORY;
        items[value->calpstr.cElems++] = text;
        return S_OK;
    });
    if (FAILED(hr))
        PropVariantClear(value);
    return hr;
}

// A field of `count` values of `width` bytes from `at`: one as the scalar
// member, several as the vector member.
template <class T, class Read>
HRESULT numericValue(VARTYPE type, std::uint32_t count, std::size_t at, std::uint32_t width, Read read,
                     T PROPVARIANT::*scalar, CountedElements<T> PROPVARIANT::*vector, PROPVARIANT* value)
{
    // A count of zero does not take this branch; it becomes a vector without elements.
    if (count == 1) {
        value->*scalar = read(at);
        value->vt = type;
        return S_OK;
    }
    // The type is set only after this allocation has succeeded, so on failure `value` is left as
    // it came.
    T* items = allocateElements<T>(count);
    if (!items)
        return E_OUTOFMEMORY;
    for (std::uint32_t i = 0; i < count; ++i)
        items[i] = read(at + std::size_t(i) * width);
    value->vt = VT_VECTOR | type;
    (value->*vector).cElems = count;
    (value->*vector).pElems = items;
    return S_OK;
}

// One node of the metadata tree. The three init overloads make a top reader from copied bytes, a
// top reader that takes over a block, and a child of another reader. GetMetadataByName comes from
// the base class, while answerPath resolves the first step here and forwards the rest.
class MetadataReader final : public LocatedQueryReader<MetadataReader, kLocationCapacity> {
public:
    // Only a top reader sets owned_. In a child it stays null, since its bytes belong to the top
    // reader.
    ~MetadataReader() override { freeBlock(owned_); }

    // A top reader over copies of the EXIF TIFF block and the XMP packet.
    HRESULT init(ReaderKind kind, const GUID& format, const std::uint8_t* tiff, std::size_t tiffSize,
                 const std::uint8_t* xmp, std::size_t xmpSize)
    {
        const std::size_t total = tiffSize + xmpSize;
        // An image without metadata still gets a block and a reader, whose steps then answer that
        // the property was not found.
        std::uint8_t* block = static_cast<std::uint8_t*>(allocateBlock(total ? total : 1));
        if (!block)
            return E_OUTOFMEMORY;
        // An absent part comes as a null pointer with size zero, and memcpy must not be given a
        // null pointer.
        if (tiffSize)
            std::memcpy(block, tiff, tiffSize);
        if (xmpSize)
            std::memcpy(block + tiffSize, xmp, xmpSize);
        keepTop(kind, format, block, tiffSize, xmpSize);
        return S_OK;
    }

    // A top reader that keeps `block` (from allocateBlock) as its TIFF
    // bytes; the block is the reader's from here on and `block` is cleared.
    HRESULT init(ReaderKind kind, const GUID& format, std::uint8_t*& block, std::size_t size)
    {
        keepTop(kind, format, block, size, 0);
        // The parameter is a reference, so this clears the creator's own variable. The creator can
        // then free its pointer unconditionally without freeing the reader's block.
        block = nullptr;
        return S_OK;
    }

    // A child reader of `parent`, over the same blocks.
    HRESULT init(MetadataReader* parent, ReaderKind kind, const GUID& format, const char* step, std::uint32_t directory)
    {
        // tiff_ and xmp_ below are borrowed from the parent. This reference, repeated up the
        // chain, keeps the top reader and its block alive for as long as a child exists.
        parent_.retain(parent);
        kind_ = kind;
        format_ = format;
        tiff_ = parent->tiff_;
        tiffSize_ = parent->tiffSize_;
        xmp_ = parent->xmp_;
        xmpSize_ = parent->xmpSize_;
        directory_ = directory;
        if (kind == ReaderKind::Directory) {
            // The parent chain of directories, to refuse loops.
            depth_ = parent->kind_ == ReaderKind::Directory ? parent->depth_ + 1 : 0;
            // The first directory has depth 0, so eight nested directories (0 to 7) are accepted
            // and a ninth is refused.
            if (depth_ >= kMaxDirectoryDepth)
                return WINCODEC_ERR_BADMETADATAHEADER;
            // A directory whose offset already occurs among its ancestors would lead round in a
            // circle. The walk ends at the first reader that is not a directory; the cast holds
            // because parent_ is only set from a MetadataReader.
            for (const MetadataReader* up = parent; up && up->kind_ == ReaderKind::Directory;
                 up = static_cast<const MetadataReader*>(up->parent_.get())) {
                if (up->directory_ == directory)
                    return WINCODEC_ERR_BADMETADATAHEADER;
            }
            TiffView view;
            std::uint32_t first = 0;
            if (!openTiff(tiff_, tiffSize_, &view, &first) || !view.fits(directory, 2))
                return WINCODEC_ERR_BADMETADATAHEADER;
            entries_ = view.u16(directory);
            // Checks the whole table at once, 12 bytes an entry: three entries need 2 + 36 = 38
            // bytes from the directory's offset. tagValue reads entries without a further check
            // and depends on this one.
            if (!view.fits(std::uint64_t(directory) + 2, std::uint64_t(entries_) * 12))
                return WINCODEC_ERR_BADMETADATAHEADER;
        }
        setChildLocation(*parent, step, std::strlen(step));
        return S_OK;
    }

    const GUID& containerFormat() const { return format_; }

    // The value of "/step/rest" below this reader.
    HRESULT answerPath(const char16_t* step, std::size_t length, PROPVARIANT* value)
    {
        // `step` points into the whole path, so a zero right after the step means that it is the
        // last one and its answer is the result.
        if (!step[length])
            return answerStep(step, length, value);
        PROPVARIANT child;
        PropVariantInit(&child);
        VM_RETURN_IF_FAILED(answerStep(step, length, &child));
        // A plain value in the middle of a path, as in /ifd/{ushort=271}/x, has nothing below it.
        if (child.vt != VT_UNKNOWN || !child.punkVal) {
            PropVariantClear(&child);
            return WINCODEC_ERR_PROPERTYNOTFOUND;
        }
        Holder<IWICMetadataQueryReader> reader;
        HRESULT hr = child.punkVal->QueryInterface(IWICMetadataQueryReader::IID_,
                                                   reinterpret_cast<void**>(reader.put()));
        // QueryInterface has given `reader` a reference of its own, so the variant can let go of
        // its reference before the query goes on.
        PropVariantClear(&child);
        if (FAILED(hr))
            return WINCODEC_ERR_PROPERTYNOTFOUND;
        // The rest starts at the slash after the step: for /app1/ifd/exif with the step app1, the
        // child is asked for /ifd/exif.
        return reader->GetMetadataByName(step + length, value);
    }

private:
    // Makes this a top reader owning `block`: the TIFF bytes, then the XMP
    // packet.
    void keepTop(ReaderKind kind, const GUID& format, std::uint8_t* block, std::size_t tiffSize, std::size_t xmpSize)
    {
        kind_ = kind;
        format_ = format;
        owned_ = block;
        tiff_ = block;
        tiffSize_ = tiffSize;
        // Without a packet this is the end of the block and must not be read; xmpSize_ tells
        // whether there is one.
        xmp_ = block + tiffSize;
        xmpSize_ = xmpSize;
        setTopLocation();
    }

    // Resolves a single step. The root kinds and App1 return inside the switch; only a Directory
    // goes on to the tag lookup below it.
    HRESULT answerStep(const char16_t* step, std::size_t length, PROPVARIANT* value)
    {
        switch (kind_) {
        case ReaderKind::JpegRoot:
            // The size test makes a JPEG without an EXIF segment answer that there is no app1 at
            // all, instead of giving a child that fails later.
            if (equalsAscii(step, length, "app1") && tiffSize_)
                return childValue(ReaderKind::App1, GUID_MetadataFormatApp1, "app1", 0, value);
            if (equalsAscii(step, length, "xmp") && xmpSize_)
                return xmpValue(xmp_, xmpSize_, value);
            return WINCODEC_ERR_PROPERTYNOTFOUND;
        case ReaderKind::TiffRoot:
        case ReaderKind::App1: {
            TiffView view;
            std::uint32_t first = 0;
            if (equalsAscii(step, length, "ifd")) {
                if (!openTiff(tiff_, tiffSize_, &view, &first))
                    return WINCODEC_ERR_BADMETADATAHEADER;
                return childValue(ReaderKind::Directory, GUID_MetadataFormatIfd, "ifd", first, value);
            }
            // A TIFF keeps its XMP packet in field 700 of the first directory, so the reader
            // queries itself for that field and opens the bytes it gets.
            if (kind_ == ReaderKind::TiffRoot && equalsAscii(step, length, "xmp")) {
                PROPVARIANT packet;
                PropVariantInit(&packet);
                HRESULT hr = GetMetadataByName(u"/ifd/{ushort=700}", &packet);
                if (SUCCEEDED(hr)) {
                    // Field type 1 arrives as a byte vector and type 7 as a blob. Both store a
                    // count and a pointer in the same place of the variant, so caub reads either.
                    const bool bytes = packet.vt == (VT_VECTOR | VT_UI1) || packet.vt == VT_BLOB;
                    hr = bytes ? xmpValue(packet.caub.pElems, packet.caub.cElems, value)
                               : WINCODEC_ERR_PROPERTYNOTFOUND;
                }
                PropVariantClear(&packet);
                return hr;
            }
            return WINCODEC_ERR_PROPERTYNOTFOUND;
        }
        case ReaderKind::Directory:
            break;
        }
        // The names are short forms of tags: exif and {ushort=34665} lead to the same entry.
        std::uint16_t tag = 0;
        if (equalsAscii(step, length, "exif"))
            tag = kExifTag;
        else if (equalsAscii(step, length, "gps"))
            tag = kGpsTag;
        else if (equalsAscii(step, length, "interop"))
            tag = kInteropTag;
        else if (!parseTagStep(step, length, &tag))
            return WINCODEC_ERR_PROPERTYNOTFOUND;
        return tagValue(tag, value);
    }

    HRESULT childValue(ReaderKind kind, const GUID& format, const char* step, std::uint32_t directory,
                       PROPVARIANT* value)
    {
        IWICMetadataQueryReader* child = nullptr;
        // The new reader's only reference passes to the variant, and PropVariantClear releases it.
        // The extra parentheses keep the commas of the template arguments from splitting the
        // macro's argument.
        VM_RETURN_IF_FAILED(
            (createObject<IWICMetadataQueryReader, MetadataReader>(&child, this, kind, format, step, directory)));
        value->vt = VT_UNKNOWN;
        value->punkVal = child;
        return S_OK;
    }

    static HRESULT xmpValue(const std::uint8_t* packet, std::size_t size, PROPVARIANT* value)
    {
        IWICMetadataQueryReader* reader = nullptr;
        VM_RETURN_IF_FAILED(createXmpPacketReader(packet, size, &reader));
        value->vt = VT_UNKNOWN;
        value->punkVal = reader;
        return S_OK;
    }

    HRESULT tagValue(std::uint16_t tag, PROPVARIANT* value)
    {
        // Only the raw bytes are kept in the reader, so the view with its byte order is rebuilt
        // from the header for each lookup.
        TiffView view;
        std::uint32_t first = 0;
        if (!openTiff(tiff_, tiffSize_, &view, &first))
            return WINCODEC_ERR_BADMETADATAHEADER;
        // Searches from the start without relying on sorted tags; if a tag occurs twice, the first
        // entry wins. Entry 2 of a directory at 8 starts at 8 + 2 + 24 = 34.
        for (std::uint32_t i = 0; i < entries_; ++i) {
            const std::size_t entry = std::size_t(directory_) + 2 + std::size_t(i) * 12;
            if (view.u16(entry) == tag)
                return entryValue(view, tag, entry, value);
        }
        return WINCODEC_ERR_PROPERTYNOTFOUND;
    }

    // Decodes one 12-byte entry: the tag at 0, the type at 2, the count at 4, and at 8 either the
    // value or its offset.
    HRESULT entryValue(const TiffView& view, std::uint16_t tag, std::size_t entry, PROPVARIANT* value)
    {
        const std::uint16_t type = view.u16(entry + 2);
        const std::uint32_t count = view.u32(entry + 4);
        const std::uint32_t width = fieldTypeSize(type);
        if (!width)
            return WINCODEC_ERR_PROPERTYNOTSUPPORTED;
        // The product needs 64 bits: 0x20000000 elements of 8 bytes would wrap to zero in 32 bits
        // and pass the check below.
        const std::uint64_t bytes = std::uint64_t(count) * width;
        std::uint64_t at = entry + 8;
        // Up to four bytes sit in the entry itself, more are stored elsewhere. Two 16-bit values
        // (4 bytes) are read in place, three (6 bytes) through the offset.
        if (bytes > 4)
            at = view.u32(entry + 8);
        // Covers the complete value, so the copies and reads below do no bounds checks of their
        // own.
        if (!view.fits(at, bytes))
            return WINCODEC_ERR_BADMETADATAHEADER;
        const std::size_t start = static_cast<std::size_t>(at);

        // Only a single 32-bit offset opens a sub-directory. With another type or count the field
        // is returned as ordinary data.
        if ((tag == kExifTag || tag == kGpsTag || tag == kInteropTag) && (type == 4 || type == 13) && count == 1) {
            const char* step = tag == kExifTag ? "exif" : tag == kGpsTag ? "gps" : "interop";
            const GUID& format = tag == kExifTag  ? GUID_MetadataFormatExif
                                 : tag == kGpsTag ? GUID_MetadataFormatGps
                                                  : GUID_MetadataFormatInterop;
            // The offset may still point anywhere; the child's init checks its range, its depth
            // and whether it repeats an ancestor.
            return childValue(ReaderKind::Directory, format, step, view.u32(start), value);
        }

        switch (type) {
        case 2:
            return asciiValue(view.data + start, count, value);
        // Untyped bytes become a blob whatever their number, so a single byte is no scalar here,
        // unlike type 1.
        case 7: {
            std::uint8_t* copy = allocateElements<std::uint8_t>(count);
            if (!copy)
                return E_OUTOFMEMORY;
            if (count)
                std::memcpy(copy, view.data + start, count);
            value->vt = VT_BLOB;
            value->blob.cbSize = count;
            value->blob.pBlobData = copy;
            return S_OK;
        }
        case 1:
            return numericValue<std::uint8_t>(
                VT_UI1, count, start, 1, [&](std::size_t p) { return view.data[p]; }, &PROPVARIANT::bVal,
                &PROPVARIANT::caub, value);
        case 6:
            return numericValue<std::int8_t>(
                VT_I1, count, start, 1, [&](std::size_t p) { return std::int8_t(view.data[p]); }, &PROPVARIANT::cVal,
                &PROPVARIANT::cac, value);
        case 3:
            return numericValue<std::uint16_t>(
                VT_UI2, count, start, 2, [&](std::size_t p) { return view.u16(p); }, &PROPVARIANT::uiVal,
                &PROPVARIANT::caui, value);
        case 8:
            return numericValue<std::int16_t>(
                VT_I2, count, start, 2, [&](std::size_t p) { return std::int16_t(view.u16(p)); }, &PROPVARIANT::iVal,
                &PROPVARIANT::cai, value);
        case 4:
        case 13:
            return numericValue<std::uint32_t>(
                VT_UI4, count, start, 4, [&](std::size_t p) { return view.u32(p); }, &PROPVARIANT::ulVal,
                &PROPVARIANT::caul, value);
        case 9:
            return numericValue<std::int32_t>(
                VT_I4, count, start, 4, [&](std::size_t p) { return std::int32_t(view.u32(p)); }, &PROPVARIANT::lVal,
                &PROPVARIANT::cal, value);
        case 5:
            // Numerator low, denominator high, whatever the file's byte order.
            return numericValue<std::uint64_t>(
                VT_UI8, count, start, 8,
                [&](std::size_t p) { return std::uint64_t(view.u32(p + 4)) << 32 | view.u32(p); }, &PROPVARIANT::uhVal,
                &PROPVARIANT::cauh, value);
        // Packed like type 5. For -1/2 the low half is 0xFFFFFFFF and the high half 2; because u32
        // is unsigned, the negative numerator does not spill into the denominator.
        case 10:
            return numericValue<std::int64_t>(
                VT_I8, count, start, 8,
                [&](std::size_t p) { return std::int64_t(std::uint64_t(view.u32(p + 4)) << 32 | view.u32(p)); },
                &PROPVARIANT::hVal, &PROPVARIANT::cah, value);
        // The bits are put in order as an integer first and then reinterpreted, not converted, as
        // a floating-point number.
        case 11:
            return numericValue<float>(
                VT_R4, count, start, 4, [&](std::size_t p) { return std::bit_cast<float>(view.u32(p)); },
                &PROPVARIANT::fltVal, &PROPVARIANT::caflt, value);
        case 12:
            return numericValue<double>(
                VT_R8, count, start, 8, [&](std::size_t p) { return std::bit_cast<double>(view.u64(p)); },
                &PROPVARIANT::dblVal, &PROPVARIANT::cadbl, value);
        default:
            return WINCODEC_ERR_PROPERTYNOTSUPPORTED;
        }
    }

    // Null in a top reader.
    Holder<IWICMetadataQueryReader> parent_;
    std::uint8_t* owned_ = nullptr;
    ReaderKind kind_ = ReaderKind::JpegRoot;
    GUID format_ = GUID_ContainerFormatJpeg;
    const std::uint8_t* tiff_ = nullptr;
    std::size_t tiffSize_ = 0;
    const std::uint8_t* xmp_ = nullptr;
    std::size_t xmpSize_ = 0;
    // The offset, entry count and nesting depth have a meaning only in a Directory reader.
    std::uint32_t directory_ = 0;
    std::uint32_t entries_ = 0;
    std::uint32_t depth_ = 0;
};

// Finds the first EXIF and the first XMP APP1 segment of a JPEG; the scan
// stops at the start of the scan data or at the first damaged marker.
void scanJpeg(const std::uint8_t* data, std::size_t size, const std::uint8_t** exif, std::size_t* exifSize,
              const std::uint8_t** xmp, std::size_t* xmpSize)
{
    // Starts behind the two-byte start marker, which the caller has already recognised.
    std::size_t at = 2;
    // Four bytes hold a marker and its length, so both can be read without another check.
    while (at + 4 <= size) {
        if (data[at] != 0xFF)
            return;
        const std::uint8_t marker = data[at + 1];
        if (marker == 0xFF) {
            ++at; // fill byte
            continue;
        }
        // These markers stand alone and have no length field, so only their two bytes are skipped.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return;
        const std::size_t length = std::size_t(data[at + 2]) << 8 | data[at + 3];
        // The length counts its own two bytes but not the marker, hence the minimum of 2. The loop
        // condition guarantees at + 4 <= size, so the subtraction cannot wrap.
        if (length < 2 || length > size - at - 2)
            return;
        const std::uint8_t* body = data + at + 4;
        const std::size_t bodySize = length - 2;
        if (marker == 0xE1) {
            // The caller must pass both pointers in as null, since null means not found yet; later
            // segments of the same kind are ignored.
            if (!*exif && bodySize >= 6 && std::memcmp(body, kExifHeader, 5) == 0) {
                *exif = body + 6;
                *exifSize = bodySize - 6;
            } else if (!*xmp && bodySize >= sizeof(kXmpHeader) &&
                       std::memcmp(body, kXmpHeader, sizeof(kXmpHeader)) == 0) {
                *xmp = body + sizeof(kXmpHeader);
                *xmpSize = bodySize - sizeof(kXmpHeader);
            }
        }
        // Two marker bytes plus the length: with a length of 16 the body has 14 bytes and the next
        // marker is 18 bytes on.
        at += 2 + length;
    }
}

HRESULT createRoot(ReaderKind kind, const GUID& format, const std::uint8_t* tiff, std::size_t tiffSize,
                   const std::uint8_t* xmp, std::size_t xmpSize, IWICMetadataQueryReader** out)
{
    return createObject<IWICMetadataQueryReader, MetadataReader>(out, kind, format, tiff, tiffSize, xmp, xmpSize);
}

} // namespace

HRESULT createImageMetadataReader(const std::uint8_t* data, std::size_t size, IWICMetadataQueryReader** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!data)
        return E_INVALIDARG;
    // A JPEG gets a reader even if the scan finds neither EXIF nor XMP.
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
        const std::uint8_t* exif = nullptr;
        const std::uint8_t* xmp = nullptr;
        std::size_t exifSize = 0;
        std::size_t xmpSize = 0;
        scanJpeg(data, size, &exif, &exifSize, &xmp, &xmpSize);
        return createRoot(ReaderKind::JpegRoot, GUID_ContainerFormatJpeg, exif, exifSize, xmp, xmpSize, out);
    }
    TiffView view;
    std::uint32_t first = 0;
    if (openTiff(data, size, &view, &first)) {
        // S_FALSE passes SUCCEEDED although the out pointer is null, so callers have to test the
        // pointer too. The JPEG branch needs no such limit, as a segment's length field ends at
        // 65535.
        if (size > kMaxMetadataBlock)
            return S_FALSE;
        return createRoot(ReaderKind::TiffRoot, GUID_ContainerFormatTiff, data, size, nullptr, 0, out);
    }
    return S_FALSE;
}

// Takes over `block` whatever the result: it ends up in the reader or is freed here, so the caller
// must not touch it afterwards.
HRESULT createImageMetadataReaderTaking(std::uint8_t* block, std::size_t size, IWICMetadataQueryReader** out)
{
    TiffView view;
    std::uint32_t first = 0;
    if (out && block && size <= kMaxMetadataBlock && openTiff(block, size, &view, &first)) {
        *out = nullptr;
        // The block may have been read with room to spare.
        if (void* trimmed = reallocateBlock(block, size))
            block = static_cast<std::uint8_t*>(trimmed);
        // These four arguments select the init overload that takes the block by reference and
        // clears it, which avoids a second copy of the file.
        const HRESULT hr = createObject<IWICMetadataQueryReader, MetadataReader>(out, ReaderKind::TiffRoot,
                                                                                 GUID_ContainerFormatTiff, block, size);
        freeBlock(block); // null once the reader has it
        return hr;
    }
    // Reached by JPEG data, oversized blocks and bad arguments. This function copies what it needs
    // or reports the error, so the block can be freed right after it.
    const HRESULT hr = createImageMetadataReader(block, size, out);
    freeBlock(block);
    return hr;
}

// Does not look at the header: bytes that are no TIFF, even none at all, still give a reader, and
// its ifd step then reports a bad header.
HRESULT createTiffMetadataReader(const std::uint8_t* data, std::size_t size, IWICMetadataQueryReader** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!data && size)
        return E_INVALIDARG;
    // Unlike createImageMetadataReader, which answers S_FALSE for a TIFF of this size, this is a
    // failure.
    if (size > kMaxMetadataBlock)
        return E_OUTOFMEMORY;
    return createRoot(ReaderKind::TiffRoot, GUID_ContainerFormatTiff, data, size, nullptr, 0, out);
}

} // namespace vm::imaging
