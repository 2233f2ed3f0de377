// `vmprobe undistort`: the undistorted bitmap source from outside. The
// argument reader and the geometry step are apart from the command so the
// fuzz target can drive them without files.
#pragma once

#include "applications/imaging/camera/undistorted_bitmap_source.h"

#include <cstdint>
#include <string>

namespace vmprobe {

struct UndistortOptions {
    std::string in, out;
    vm::CameraModelCode code = 0;
    bool haveCode = false;
    vm::CameraIntrinsics intrinsics{};
    bool haveIntrinsics = false;
    std::int32_t fit = 2, resolution = 2, principal = 1;
    std::uint32_t format = 0;
    bool haveSourceSize = false;
    std::uint32_t sourceSize[2] = {0, 0};
    bool haveSize = false;
    std::uint32_t size[2] = {0, 0};
    bool haveCutOut = false;
    double cutOut = 1.0;
    bool haveScale = false;
    double scale = 1.0;
    bool haveMaxPixels = false;
    std::uint32_t maxPixels = 0;
    std::string backHex; // empty: all zero
};

// argv[0] is the subcommand name, argv[1] IN, argv[2] OUT. False with a
// message for anything malformed; numbers may be NaN or infinite (the
// object must cope with them), counts must fit in 32 bits.
bool parseUndistortArguments(int argc, const char* const* argv, UndistortOptions& options, std::string& error);

// The factory of an output pixel type (0, 2, 6, 7 or 9); null for others.
vm::UndistortedSourceFactory undistortFactoryOf(std::uint32_t pixelType);

// The back value: 2 x bytesPerPixel hex digits, or zeros when empty.
bool parseBackValue(const std::string& hex, std::uint32_t bytesPerPixel, std::uint8_t out[16]);

// Creates the object for `options` over `source` (may be null) and applies
// the setters in the order the export of undistorted images uses.
HRESULT createConfiguredSource(const UndistortOptions& options, IWICBitmapSource* source,
                               vm::IUndistortedBitmapSource** out);

} // namespace vmprobe
