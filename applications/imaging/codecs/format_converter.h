// The platform's format converter and scaler, and WICConvertBitmapSource.
//
// The converter delivers any known format in any other (see
// pixel_layout.h for the arithmetic and the grey weights). The scaler keeps
// its source's format and offers four modes:
// - nearest neighbour: the source pixel whose area holds the target
//   pixel's centre, copied unchanged;
// - linear: two taps per axis at the target pixel's centre;
// - cubic: four taps per axis with the Catmull-Rom kernel (Keys, a = -0.5);
//   high-quality cubic is served by the same kernel;
// - fant: each target pixel is the area-weighted mean of the source pixels
//   it covers (a box filter with exact coverage), in both directions.
// Pixel centres map as (x + 0.5) * source / target - 0.5; taps beyond the
// edge repeat the edge pixel. Results saturate at the format's range.
#pragma once

#include "applications/imaging/codecs/wic_interfaces.h"

namespace vm::imaging {

HRESULT createFormatConverter(IWICFormatConverter** out);
HRESULT createBitmapScaler(IWICBitmapScaler** out);

// `source` itself (one added reference) when it is in `format` already,
// otherwise an initialised converter.
HRESULT convertBitmapSource(const GUID& format, IWICBitmapSource* source, IWICBitmapSource** out);

} // namespace vm::imaging

// The platform's free function of that name.
HRESULT WICConvertBitmapSource(REFWICPixelFormatGUID format, IWICBitmapSource* source, IWICBitmapSource** out);
