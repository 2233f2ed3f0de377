// Camera files of the test photographs: whitespace-separated numbers, K
// (3 x 3, row-major), three zeros, R (3 x 3, row-major, columns are the
// camera's axes in world coordinates), the centre C, then width and height.
#pragma once

#include <string>

namespace vmprobe {

inline constexpr int kCameraNumbers = 9 + 3 + 9 + 3 + 2;

// Exactly kCameraNumbers finite numbers and nothing else, the last two a
// positive whole image size. False with a message on standard error
// ("vmprobe COMMAND: ...") for anything else.
bool parseCameraFile(const char* command, const char* path, const std::string& text,
                     double (&numbers)[kCameraNumbers]);
// Reads (at most 64 KiB) and parses the file.
bool loadCameraFile(const char* command, const char* path, double (&numbers)[kCameraNumbers]);

} // namespace vmprobe
