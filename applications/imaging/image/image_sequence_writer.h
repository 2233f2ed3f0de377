// The image-sequence writer: a frame sink that writes every frame as a
// numbered image file, prefix + "_" + the frame number (six digits at
// least, from 000000) + the extension.
//
// Frame numbers are never reused: the number advances with every
// writeFrame, whether or not its name could be formed or its file written,
// so a failed frame leaves a gap. A frame that cannot be written (no
// folder, a full disk) answers the file's error. Nothing is prepared or
// completed around the frames: the sink is always open.
#pragma once

#include "applications/imaging/image/frame_sink.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vm {

// Writes one 32-bit frame (as IFrameSink's) as the image file `path`.
struct IImageFileWriter : IUnknown {
    static constexpr IID IID_ = makeGuid("0B7E71E4-F8C7-4855-9D05-A887AF381B96");
    virtual HRESULT writeImageFile(const char16_t* path, const std::uint32_t* pixels, std::uint64_t size) = 0;
};

// `container` is GUID_ContainerFormatPng or GUID_ContainerFormatJpeg;
// `quality` is a JPEG's quality in percent (negative: the encoder's
// default); `alpha` offers the frames with their fourth byte as alpha.
HRESULT createImageSequenceWriter(IFrameSink** out, const std::u16string& prefix, const std::u16string& extension,
                                  const GUID& container, std::int32_t quality, bool alpha = false);

// The longest file name a frame may get, in UTF-16 units with the
// terminator.
inline constexpr std::size_t kSequenceNameCapacity = 32768;

// The name of frame `number`: prefix, "_", the number with six digits at
// least, the extension. STRSAFE_E_INSUFFICIENT_BUFFER when it would not
// fit kSequenceNameCapacity.
HRESULT formatSequenceFrameName(const std::u16string& prefix, std::int32_t number, const std::u16string& extension,
                                std::u16string& name);

} // namespace vm
