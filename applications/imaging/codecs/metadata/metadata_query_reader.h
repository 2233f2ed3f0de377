// Metadata query readers over the bytes of an image file: the APP1 segments
// of a JPEG (EXIF directory and XMP packet) and the directories of a TIFF.
//
// Query paths are "/"-separated steps. A JPEG answers "/app1" (and so
// "/app1/ifd") and "/xmp"; a TIFF answers "/ifd" and "/xmp" (tag 700). A
// directory answers "/{ushort=N}" for its tag N, "/exif" and "/gps" for its
// sub-directories; tags that point at a sub-directory (34665, 34853, 40965)
// give a child reader (VT_UNKNOWN) instead of the offset. An XMP reader
// answers "/prefix:Name" from the attributes and elements of every
// rdf:Description of the packet; a leaf gives its text (VT_LPWSTR), an
// element with children a child reader.
//
// Directory values: BYTE and UNDEFINED vectors, ASCII as VT_LPSTR (several
// strings as a vector), SHORT, LONG, SSHORT, SLONG, FLOAT, DOUBLE with their
// widths, RATIONAL as VT_UI8 and SRATIONAL as VT_I8; a count other than one
// gives the vector of that type, UNDEFINED always VT_BLOB.
//
// Every offset and count is checked against the block; a directory whose
// sub-directory points back at itself or at one of its parents is refused;
// a damaged value fails its own query only.
#pragma once

#include "applications/imaging/codecs/metadata/prop_variant.h"
#include "platform/unknown.h"

#include <cstddef>
#include <cstdint>

struct IEnumString;

inline constexpr HRESULT WINCODEC_ERR_BADMETADATAHEADER = makeHresult(0x88982F63u);

struct IWICMetadataQueryReader : IUnknown {
    static constexpr IID IID_ = makeGuid("30989668-E1C9-4597-B395-458EEDB808DF");
    virtual HRESULT GetContainerFormat(GUID* format) = 0;
    // The reader's path from the top reader ("/app1/ifd/exif").
    virtual HRESULT GetLocation(std::uint32_t capacity, char16_t* buffer, std::uint32_t* actual) = 0;
    // `value` is taken as empty. WINCODEC_ERR_PROPERTYNOTFOUND for a path
    // that names nothing; E_INVALIDARG for a null name or value.
    virtual HRESULT GetMetadataByName(const char16_t* name, PROPVARIANT* value) = 0;
    virtual HRESULT GetEnumerator(IEnumString** out) = 0;
};

inline constexpr GUID GUID_MetadataFormatApp1 = makeGuid("8FD3DFC3-F951-492B-817F-69C2E6D9A5B0");
inline constexpr GUID GUID_MetadataFormatIfd = makeGuid("537396C6-2D8A-4BB6-9BF8-2F0A8E2A3ADF");
inline constexpr GUID GUID_MetadataFormatExif = makeGuid("1C3C4F9D-B84A-467D-9493-36CFBD59EA57");
inline constexpr GUID GUID_MetadataFormatGps = makeGuid("7134AB8A-9351-44AD-AF62-448DB6B502EC");
inline constexpr GUID GUID_MetadataFormatInterop = makeGuid("ED686F8E-681F-4C8B-BD41-A8ADDBF6B3FC");
inline constexpr GUID GUID_MetadataFormatXmp = makeGuid("BB5ACC38-F216-4CEC-A6C5-5F6E739763A9");
inline constexpr GUID GUID_MetadataFormatXmpStruct = makeGuid("22383CF1-ED17-4E2E-AF17-D85B8F6B30D0");

namespace vm::imaging {

// Largest metadata block a reader keeps (a TIFF keeps its whole file).
inline constexpr std::size_t kMaxMetadataBlock = std::size_t(1) << 30;

// A reader over the metadata of a JPEG or TIFF file held in `data`; the
// bytes it needs are copied. S_FALSE with a null reader for other formats;
// a JPEG or TIFF whose metadata is damaged still gets a reader (its queries
// fail). E_OUTOFMEMORY, E_POINTER.
HRESULT createImageMetadataReader(const std::uint8_t* data, std::size_t size, IWICMetadataQueryReader** out);

// createImageMetadataReader over `block` (from allocateBlock, `size` bytes
// used), which the call takes whatever its result: a TIFF reader keeps the
// block itself instead of a copy of the whole file; for other files the
// block is freed once the reader has copied what it needs.
HRESULT createImageMetadataReaderTaking(std::uint8_t* block, std::size_t size, IWICMetadataQueryReader** out);

// A reader over a TIFF structure (byte-order mark, directory offset, ...)
// as an EXIF APP1 segment holds it after "Exif\0\0"; it answers "/ifd".
HRESULT createTiffMetadataReader(const std::uint8_t* data, std::size_t size, IWICMetadataQueryReader** out);

// A reader over an XMP packet (the XML text, any encoding prefix removed).
// The parse failure when it is not well-formed.
HRESULT createXmpPacketReader(const std::uint8_t* data, std::size_t size, IWICMetadataQueryReader** out);

} // namespace vm::imaging
