// The value vocabulary of the imaging component: pixel-format and container
// identifiers (the public values: stored formats and callers' constants
// name formats by them), its result codes, option enums and
// the small records its interfaces pass.
#pragma once

#include "platform/guid.h"
#include "platform/hresult.h"
#include "platform/variant.h"

#include <cstdint>

using BOOL = std::int32_t;
using WICPixelFormatGUID = GUID;
using REFWICPixelFormatGUID = const GUID&;
using WICColor = std::uint32_t;

// Origin and extent, not two corners: X = 10 and Width = 20 cover columns 10 to 29. The fields are
// signed, so code that takes a rectangle has to reject negative values, and should widen before
// adding X and Width, as the sum can overflow 32 bits.
struct WICRect {
    std::int32_t X;
    std::int32_t Y;
    std::int32_t Width;
    std::int32_t Height;
};

// ---------------------------------------------------------------------------
// Result codes.

inline constexpr HRESULT WINCODEC_ERR_WRONGSTATE = makeHresult(0x88982F04u);
// These numbers are part of the public interface and callers compare against them, so they must
// not be renumbered. The top bit is set in each, which makes FAILED true.
inline constexpr HRESULT WINCODEC_ERR_VALUEOUTOFRANGE = makeHresult(0x88982F05u);
inline constexpr HRESULT WINCODEC_ERR_UNKNOWNIMAGEFORMAT = makeHresult(0x88982F07u);
inline constexpr HRESULT WINCODEC_ERR_UNSUPPORTEDVERSION = makeHresult(0x88982F0Bu);
// WicStream returns this from Read, Write, Seek and Stat before a source is set; a second
// Initialize call gives WINCODEC_ERR_WRONGSTATE instead.
inline constexpr HRESULT WINCODEC_ERR_NOTINITIALIZED = makeHresult(0x88982F0Cu);
inline constexpr HRESULT WINCODEC_ERR_PROPERTYNOTFOUND = makeHresult(0x88982F40u);
inline constexpr HRESULT WINCODEC_ERR_PROPERTYNOTSUPPORTED = makeHresult(0x88982F41u);
inline constexpr HRESULT WINCODEC_ERR_CODECNOTHUMBNAIL = makeHresult(0x88982F44u);
// In WIC this is an ordinary answer for an image without a palette, so callers often go on rather
// than fail the decode.
inline constexpr HRESULT WINCODEC_ERR_PALETTEUNAVAILABLE = makeHresult(0x88982F45u);
inline constexpr HRESULT WINCODEC_ERR_CODECTOOMANYSCANLINES = makeHresult(0x88982F46u);
inline constexpr HRESULT WINCODEC_ERR_INTERNALERROR = makeHresult(0x88982F48u);
inline constexpr HRESULT WINCODEC_ERR_SOURCERECTDOESNOTMATCHDIMENSIONS = makeHresult(0x88982F49u);
inline constexpr HRESULT WINCODEC_ERR_COMPONENTNOTFOUND = makeHresult(0x88982F50u);
// Also the result of readWholeStream when a stream holds more than the caller's limit.
inline constexpr HRESULT WINCODEC_ERR_IMAGESIZEOUTOFRANGE = makeHresult(0x88982F51u);
inline constexpr HRESULT WINCODEC_ERR_BADIMAGE = makeHresult(0x88982F60u);
inline constexpr HRESULT WINCODEC_ERR_BADHEADER = makeHresult(0x88982F61u);
inline constexpr HRESULT WINCODEC_ERR_FRAMEMISSING = makeHresult(0x88982F62u);
inline constexpr HRESULT WINCODEC_ERR_BADSTREAMDATA = makeHresult(0x88982F70u);
// WicStream reports this when a write would cross the end of a region or memory block.
inline constexpr HRESULT WINCODEC_ERR_STREAMWRITE = makeHresult(0x88982F71u);
inline constexpr HRESULT WINCODEC_ERR_STREAMREAD = makeHresult(0x88982F72u);
inline constexpr HRESULT WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT = makeHresult(0x88982F80u);
inline constexpr HRESULT WINCODEC_ERR_UNSUPPORTEDOPERATION = makeHresult(0x88982F81u);
inline constexpr HRESULT WINCODEC_ERR_COMPONENTINITIALIZEFAILURE = makeHresult(0x88982F8Bu);
// A wrapped Win32 error (0x7A is 122, ERROR_INSUFFICIENT_BUFFER), so a range test on 0x88982Fxx
// does not catch it.
inline constexpr HRESULT WINCODEC_ERR_INSUFFICIENTBUFFER = makeHresult(0x8007007Au);
// This and the next three are second names for general codes. A switch that lists both names of a
// pair does not compile, because the case values are equal.
inline constexpr HRESULT WINCODEC_ERR_NOTIMPLEMENTED = E_NOTIMPL;
inline constexpr HRESULT WINCODEC_ERR_ABORTED = E_ABORT;
inline constexpr HRESULT WINCODEC_ERR_GENERIC_ERROR = E_FAIL;
inline constexpr HRESULT WINCODEC_ERR_INVALIDPARAMETER = E_INVALIDARG;

// ---------------------------------------------------------------------------
// Option values.

using WICDecodeOptions = std::uint32_t;
// With on-demand caching metadata may be read long after the decoder was created, so the stream
// must stay usable until then. The option types are aliases of one integer type, so the compiler
// does not notice swapped arguments.
inline constexpr WICDecodeOptions WICDecodeMetadataCacheOnDemand = 0;
inline constexpr WICDecodeOptions WICDecodeMetadataCacheOnLoad = 1;

using WICBitmapEncoderCacheOption = std::uint32_t;
// Ordinals, not bits: 2 is a choice of its own, and values must not be combined with |.
inline constexpr WICBitmapEncoderCacheOption WICBitmapEncoderCacheInMemory = 0;
inline constexpr WICBitmapEncoderCacheOption WICBitmapEncoderCacheTempFile = 1;
inline constexpr WICBitmapEncoderCacheOption WICBitmapEncoderNoCache = 2;

using WICBitmapInterpolationMode = std::uint32_t;
inline constexpr WICBitmapInterpolationMode WICBitmapInterpolationModeNearestNeighbor = 0;
inline constexpr WICBitmapInterpolationMode WICBitmapInterpolationModeLinear = 1;
inline constexpr WICBitmapInterpolationMode WICBitmapInterpolationModeCubic = 2;
inline constexpr WICBitmapInterpolationMode WICBitmapInterpolationModeFant = 3;
inline constexpr WICBitmapInterpolationMode WICBitmapInterpolationModeHighQualityCubic = 4;

using WICBitmapDitherType = std::uint32_t;
inline constexpr WICBitmapDitherType WICBitmapDitherTypeNone = 0;

using WICBitmapPaletteType = std::uint32_t;
inline constexpr WICBitmapPaletteType WICBitmapPaletteTypeCustom = 0;

using WICBitmapCreateCacheOption = std::uint32_t;
using WICBitmapAlphaChannelOption = std::uint32_t;

using WICComponentType = std::uint32_t;
// Unlike the options above, these are single bits and can be combined: decoders and encoders
// together are 0x1 | 0x2 = 0x3.
inline constexpr WICComponentType WICDecoder = 0x1;
inline constexpr WICComponentType WICEncoder = 0x2;
inline constexpr WICComponentType WICPixelFormatConverter = 0x4;
inline constexpr WICComponentType WICMetadataReader = 0x8;
inline constexpr WICComponentType WICMetadataWriter = 0x10;
inline constexpr WICComponentType WICPixelFormat = 0x20;
// The union of the six bits above (1 + 2 + 4 + 8 + 16 + 32 = 63); a new component bit has to be
// added here too.
inline constexpr WICComponentType WICAllComponents = 0x3F;

using WICComponentEnumerateOptions = std::uint32_t;
inline constexpr WICComponentEnumerateOptions WICComponentEnumerateDefault = 0;

// Access bits of CreateDecoderFromFilename and IWICStream::InitializeFromFilename.
inline constexpr std::uint32_t WIC_GENERIC_READ = 0x80000000u;
// Same bit as GENERIC_WRITE, which InitializeFromFilename tests. Read and write together,
// 0xC0000000, therefore also take the temporary-file path.
inline constexpr std::uint32_t WIC_GENERIC_WRITE = 0x40000000u;

// One property of an encoder's option bag (IPropertyBag2).
struct PROPBAG2 {
    std::uint32_t dwType;
    // Type of the value that belongs to this property; the value itself travels in a separate
    // VARIANT.
    VARTYPE vt;
    std::uint16_t cfType;
    std::uint32_t dwHint;
    // A bare pointer: copying the record copies only the address, so the text must outlive every
    // copy.
    char16_t* pstrName;
    CLSID clsid;
};

// ---------------------------------------------------------------------------
// Container formats.

inline constexpr GUID GUID_ContainerFormatBmp = makeGuid("0AF1D87E-FCFE-4188-BDEB-A7906471CBE3");
// Container identifiers share no common pattern, so they can only be compared whole.
inline constexpr GUID GUID_ContainerFormatPng = makeGuid("1B7CFAF4-713F-473C-BBCD-6137425FAEAF");
inline constexpr GUID GUID_ContainerFormatJpeg = makeGuid("19E4A5AA-5662-4FC5-A0C0-1758028E1057");
inline constexpr GUID GUID_ContainerFormatTiff = makeGuid("163BCC30-E2E9-4F0B-961D-A3E9FDB788A3");
inline constexpr GUID GUID_ContainerFormatWmp = makeGuid("57A37CAA-367A-4540-916B-F183C5093A4B");
// OpenEXR, written by the image codec library's encoder.
inline constexpr GUID GUID_ContainerFormatExr = makeGuid("8355EF90-1C27-4C25-93E2-EF544CCAC96D");

// ---------------------------------------------------------------------------
// Pixel formats.

inline constexpr GUID GUID_WICPixelFormatDontCare = makeGuid("6FDDC324-4E03-4BFE-B185-3D77768DC900");
// Many formats here differ only in the last byte, while others, such as 32bppRGB, are unrelated
// values, so neither a prefix nor a range test identifies a format. Indexed pixels are palette
// positions and mean nothing without the palette.
inline constexpr GUID GUID_WICPixelFormat8bppIndexed = makeGuid("6FDDC324-4E03-4BFE-B185-3D77768DC904");
// One bit per pixel, so row sizes must round up to whole bytes: 10 pixels need (10 + 7) / 8 = 2
// bytes.
inline constexpr GUID GUID_WICPixelFormatBlackWhite = makeGuid("6FDDC324-4E03-4BFE-B185-3D77768DC905");
inline constexpr GUID GUID_WICPixelFormat8bppGray = makeGuid("6FDDC324-4E03-4BFE-B185-3D77768DC908");
inline constexpr GUID GUID_WICPixelFormat16bppGray = makeGuid("6FDDC324-4E03-4BFE-B185-3D77768DC90B");
// The channel order is the byte order in memory, blue first here. A row of 10 pixels holds 30
// bytes, or 32 when rows are aligned to 4.
inline constexpr GUID GUID_WICPixelFormat24bppBGR = makeGuid("6FDDC324-4E03-4BFE-B185-3D77768DC90C");
inline constexpr GUID GUID_WICPixelFormat24bppRGB = makeGuid("6FDDC324-4E03-4BFE-B185-3D77768DC90D");
// The fourth byte is padding, not alpha; reading it as alpha can turn an opaque image transparent.
inline constexpr GUID GUID_WICPixelFormat32bppBGR = makeGuid("6FDDC324-4E03-4BFE-B185-3D77768DC90E");
inline constexpr GUID GUID_WICPixelFormat32bppBGRA = makeGuid("6FDDC324-4E03-4BFE-B185-3D77768DC90F");
// Colours are already multiplied by alpha: a straight 200 at alpha 128 is stored as about 100 (200
// * 128 / 255). Treating it as 32bppBGRA darkens translucent pixels.
inline constexpr GUID GUID_WICPixelFormat32bppPBGRA = makeGuid("6FDDC324-4E03-4BFE-B185-3D77768DC910");
// One float per pixel, the same 4 bytes as the colour formats above, so pixel size alone does not
// tell formats apart.
inline constexpr GUID GUID_WICPixelFormat32bppGrayFloat = makeGuid("6FDDC324-4E03-4BFE-B185-3D77768DC911");
inline constexpr GUID GUID_WICPixelFormat32bppRGB = makeGuid("D98C6B95-3EFE-47D6-BB25-EB1748AB0CF1");
inline constexpr GUID GUID_WICPixelFormat32bppRGBA = makeGuid("F5C7AD2D-6A8D-43DD-A7A8-A29935261AE9");
inline constexpr GUID GUID_WICPixelFormat32bppPRGBA = makeGuid("3CC4A650-A527-4D37-A916-3142C7EBEDBA");
inline constexpr GUID GUID_WICPixelFormat48bppRGB = makeGuid("6FDDC324-4E03-4BFE-B185-3D77768DC915");
inline constexpr GUID GUID_WICPixelFormat48bppBGR = makeGuid("E605A384-B468-46CE-BB2E-36F180E64313");
inline constexpr GUID GUID_WICPixelFormat64bppRGBA = makeGuid("6FDDC324-4E03-4BFE-B185-3D77768DC916");
inline constexpr GUID GUID_WICPixelFormat64bppBGRA = makeGuid("1562FF7C-D352-46F9-979E-42976B792246");
inline constexpr GUID GUID_WICPixelFormat96bppRGBFloat = makeGuid("E3FED78F-E8DB-4ACF-84C1-E97F6136B327");
inline constexpr GUID GUID_WICPixelFormat128bppRGBAFloat = makeGuid("6FDDC324-4E03-4BFE-B185-3D77768DC919");
// Three floats and an unused fourth: 16 bytes per pixel against 12 for 96bppRGBFloat.
inline constexpr GUID GUID_WICPixelFormat128bppRGBFloat = makeGuid("6FDDC324-4E03-4BFE-B185-3D77768DC91B");
// Same 8 bytes as 64bppRGBA, but each channel is a 16-bit float: 1.0 is 0x3C00, which read as an
// integer would be 15360 of 65535.
inline constexpr GUID GUID_WICPixelFormat64bppRGBAHalf = makeGuid("6FDDC324-4E03-4BFE-B185-3D77768DC93A");
inline constexpr GUID GUID_WICPixelFormat48bppRGBHalf = makeGuid("6FDDC324-4E03-4BFE-B185-3D77768DC93B");
inline constexpr GUID GUID_WICPixelFormat16bppGrayHalf = makeGuid("6FDDC324-4E03-4BFE-B185-3D77768DC93E");
