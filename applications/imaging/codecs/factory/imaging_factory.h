// The imaging factory of this platform layer: IWICImagingFactory over our
// codecs (BMP, PNG, JPEG, TIFF; JPEG XR named but not yet decoded), the
// format converter and the scaler. The program reaches it only through
// `CreateImagingFactory`, the export of the image codec library above the
// codecs (libraries/devodedozovore/include/devodedozovore.h), which wraps it
// to add OpenEXR.
//
// Decoders are found by content: the preferred vendor GUID (callers pass a
// container GUID) is tried first, then every codec in turn; a stream no
// codec recognises gives WINCODEC_ERR_COMPONENTNOTFOUND. Operations that
// no part of the program calls (palettes, clippers, flip-rotators, colour
// contexts, bitmaps, metadata writers) answer E_NOTIMPL.
#pragma once

#include "applications/imaging/codecs/wic_interfaces.h"

namespace vm::imaging {

// The platform-level factory (the stand-in for creating the platform's
// imaging factory class). One reference to the caller.
HRESULT createPlatformImagingFactory(IWICImagingFactory** out);

} // namespace vm::imaging
