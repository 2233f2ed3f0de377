// Test support: PNG bytes written by the image helper, for the image files
// and the laser-scan faces the tests build.
#pragma once

#include "applications/core/streams/memory_stream.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/scans/testing/range_file_builders.h"

#include <cstdint>

namespace vm::testing {

// PNG bytes of width x height pixels of `format` (rows without gaps).
inline Bytes pngBytes(const GUID& format, std::uint32_t width, std::uint32_t height, std::uint32_t bytesPerPixel,
                      const void* pixels)
{
    Holder<IStream> stream;
    if (FAILED(createPagedMemoryStream(stream.put())))
        return {};
    ImagingHelper helper;
    if (FAILED(helper.writeBitmapToStream(stream.get(), GUID_ContainerFormatPng, format, width, height,
                                          width * bytesPerPixel, pixels)))
        return {};
    return streamBytes(stream.get());
}

} // namespace vm::testing
