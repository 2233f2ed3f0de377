// The image codec library Orvanta.DevodEdozoVore: the imaging factory that
// every image reader and writer of the system goes through. It wraps the
// platform factory and adds OpenEXR: ".exr" names open through the
// library's decoder, and the container GUID_ContainerFormatExr gives its
// encoder (half-float RGB and RGBA, float RGBA).
//
// It also cuts 360-degree panoramas held in memory into the six faces of a
// cube around the camera (`CreateImage360Cutter`): views 0 top, 1 bottom,
// 2 front, 3 back, 4 left, 5 right, square, of the side `GetFaceSize` gives.
//
// This is the library's boundary: the one home of its two exports, which
// the library defines and the program (the imaging group, the panorama
// import, the probe) calls. Only interface pointers cross; the exports have
// C linkage and are the library's only visible symbols.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "applications/imaging/codecs/wic_interfaces.h"

#include <cstdint>

namespace vm {

// A panorama cutter for one layout (0 to 8: cube cross horizontal and
// vertical, cube T horizontal and vertical, cube strip horizontal and
// vertical, 3 x 2 grid, equirectangular, cylindrical) and one sampling mode
// (0 nearest, 1 bilinear). Pixel type codes of sources and views: 0 BGRA,
// 1 RGBA (bytes), 2 RGBA floats, 3 grey byte, 4 grey float.
struct IImage360Cutter : IUnknown {
    static constexpr IID IID_ = makeGuid("02CCB5FB-0844-4555-9EE4-CC7FDF974988");
    // The canvas size of the layout's aspect (never smaller than the source;
    // a zero side comes back unchanged). The caller centres the source on a
    // zero canvas of that size.
    virtual void NormalizeSourceSize(std::uint32_t width, std::uint32_t height, std::uint32_t* widthOut,
                                     std::uint32_t* heightOut) = 0;
    // Side of the views cut from a source of this size (0 when too small).
    virtual void GetFaceSize(std::uint32_t width, std::uint32_t height, std::uint32_t* viewWidth,
                             std::uint32_t* viewHeight) = 0;
    // One view into a 16-byte aligned buffer of viewHeight rows of viewWidth
    // rounded up to a multiple of 4 pixels. E_NOTIMPL for an unknown pixel
    // code; E_INVALIDARG for null pointers, zero sizes, a view index
    // outside 0 to 5.
    virtual HRESULT CutToMemory(std::uint32_t srcWidth, std::uint32_t srcHeight, const void* source,
                                std::uint32_t viewWidth, std::uint32_t viewHeight, void* view,
                                std::int32_t pixelTypeCode, std::uint32_t viewIndex) = 0;
    // All six views, cut and encoded in parallel, into the six files (PNG for
    // codes 0, 1, 3, float TIFF for 2 and 4), each written under a temporary
    // name and moved into place. Progress 0/6 to 5/6 after each view; a
    // failing view is reported through ReportError (a cancellation only
    // ends the cut with E_ABORT) and no further view starts.
    virtual HRESULT CutToFiles(const void* source, std::uint32_t srcWidth, std::uint32_t srcHeight,
                               std::int32_t pixelTypeCode, const char16_t* const* fileNames,
                               IProgressReportCallback* progress) = 0;
};

} // namespace vm

namespace Orvanta::DevodEdozoVore {

using vm::IImage360Cutter;

// The factory every imaging operation of the program obtains: the platform
// factory with OpenEXR added, with one reference for the caller. E_POINTER
// for a null out pointer, E_OUTOFMEMORY, or the platform factory's failure.
extern "C" HRESULT CreateImagingFactory(IWICImagingFactory** out);

// E_NOTIMPL for a type or mode out of range, E_POINTER for a null out
// pointer, E_OUTOFMEMORY; otherwise a new cutter with one reference.
extern "C" HRESULT CreateImage360Cutter(std::uint32_t projectionType, std::uint32_t interpolationMode,
                                        IImage360Cutter** out);

} // namespace Orvanta::DevodEdozoVore
