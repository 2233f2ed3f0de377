// The image codec library Orvanta.DevodEdozoVore: the imaging factory that
// every image reader and writer of the system goes through. It wraps the
// platform factory and adds OpenEXR: ".exr" names open through the
// library's decoder, and the container GUID_ContainerFormatExr gives its
// encoder (half-float RGB and RGBA, float RGBA).
//
// Only interface pointers cross the boundary; the export has C linkage and
// is the library's only visible symbol.
#pragma once

#include "applications/imaging/codecs/wic_interfaces.h"

namespace Orvanta::DevodEdozoVore {

// A new factory with one reference for the caller. E_POINTER for a null out
// pointer, E_OUTOFMEMORY, or the platform factory's failure.
extern "C" HRESULT CreateImagingFactory(IWICImagingFactory** out);

} // namespace Orvanta::DevodEdozoVore
