// The names `vmprobe` commands give pixel formats and file containers.
#pragma once

#include "applications/imaging/codecs/wic_types.h"

#include <string>

namespace vmprobe {

// "24bppBGR", "32bppBGRA", "64bppRGBA", ... (a "GUID_WICPixelFormat" prefix
// is allowed). False for a name not in the table.
bool formatByName(const char* name, GUID* format);
// The name formatByName takes ("64bppRGBAHalf"); the braced GUID for a
// format not in the table.
std::string formatName(const GUID& format);
// The container of the path's extension (png, jpg, jpeg, tif, tiff, bmp,
// jxr, wdp; any case). False for any other.
bool containerForPath(const std::string& path, GUID* container);

} // namespace vmprobe
