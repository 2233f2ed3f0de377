// The decoding steps below both the imaging helper and the laser-scan
// reader: frame 0 of a decoder or of an image inside a stream, and a frame
// brought to a pixel format. They take the imaging factory as given, so the
// scan reader decodes its embedded colour image the same way the helper
// decodes any image stream.
#pragma once

#include "applications/imaging/codecs/wic_interfaces.h"

namespace vm {

// Frame 0 of a decoder, asked once more when the first answer is
// E_INVALIDARG. E_FAIL when the decoder succeeds without a frame.
HRESULT openFirstFrame(IWICBitmapDecoder* decoder, IWICBitmapSource** out);

// Frame 0 of an image starting at the stream's current position, decoded
// through `factory` (a region of the stream from there on, so the decoder
// sees the image's first byte at offset 0).
HRESULT decodeFirstFrame(IWICImagingFactory* factory, IStream* stream, const GUID* vendor, IWICBitmapSource** out);

// `source` itself (one added reference) when it is in `pixelFormat`,
// otherwise createFormatConverterFor.
HRESULT convertToPixelFormat(const GUID& pixelFormat, IWICBitmapSource* source, IWICBitmapSource** out);
HRESULT createFormatConverterFor(IWICBitmapSource* source, const GUID& pixelFormat, IWICBitmapSource** out);

} // namespace vm
