// The platform's decoder, frame, encoder and codec-information shapes over
// the whole-image codec functions of codec_support.h.
//
// A decoder reads its stream from the current position to the end when it
// is initialised and decodes frame 0 at once, so a damaged file fails
// there; the frame then serves any rectangle from memory. An encoder's
// frame collects its rows, encodes them at the frame's Commit, and the
// encoder's Commit writes the file in one pass and commits the stream.
#pragma once

#include "applications/imaging/codecs/codec_support.h"
#include "applications/imaging/codecs/wic_interfaces.h"

namespace vm::imaging {

HRESULT createCodecDecoder(const CodecDescription& codec, IWICBitmapDecoder** out);
HRESULT createCodecEncoder(const CodecDescription& codec, IWICBitmapEncoder** out);
// An IWICBitmapEncoderInfo (encoder == true) or IWICBitmapDecoderInfo.
HRESULT createCodecInfo(const CodecDescription& codec, bool encoder, IUnknown** out);

// A frame over a decoded image; takes the pixels from `image`. The frame
// hands out `metadata` (may be null: the frame has none) as its query reader.
HRESULT createImageFrame(ImageBuffer& image, IWICBitmapFrameDecode** out, IWICMetadataQueryReader* metadata = nullptr);

// The format an encoder of `codec` writes when offered `offered`.
GUID negotiateEncoderFormat(const CodecDescription& codec, const GUID& offered);

} // namespace vm::imaging
