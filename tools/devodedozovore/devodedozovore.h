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
// Only interface pointers cross the boundary; the export has C linkage and
// is the library's only visible symbol.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "applications/imaging/codecs/panorama_cutter_export.h"
#include "applications/imaging/codecs/wic_interfaces.h"

#include <cstdint>

namespace Orvanta::DevodEdozoVore {

// A new factory with one reference for the caller. E_POINTER for a null out
// pointer, E_OUTOFMEMORY, or the platform factory's failure.
extern "C" HRESULT CreateImagingFactory(IWICImagingFactory** out);

// The panorama cutter (`IImage360Cutter`, `CreateImage360Cutter`) is
// declared in applications/imaging/codecs/panorama_cutter_export.h, where
// the program's import reaches it.
using vm::IImage360Cutter;
extern "C" HRESULT CreateImage360Cutter(std::uint32_t projectionType, std::uint32_t interpolationMode,
                                        IImage360Cutter** out);

} // namespace Orvanta::DevodEdozoVore
