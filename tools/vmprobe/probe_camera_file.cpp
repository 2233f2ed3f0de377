/*
 * Reads a camera file into memory and turns its text into 26 checked doubles. loadCameraFile runs
 * two stages, the bounded read and the parse, and the second starts only if the first succeeded.
 * Each failure prints its own message, so a caller only has to look at the bool. The array may be
 * partly overwritten when the result is false.
 */
#include "tools/vmprobe/probe_camera_file.h"

#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_numbers.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace vmprobe {
namespace {

// A camera file is a few hundred bytes; anything far larger is not one.
constexpr long kMaxCameraFileBytes = 64 * 1024;

bool readCameraFile(const char* command, const char* path, std::string& text)
{
    vm::GrowableArray<std::uint8_t> bytes;
    const HRESULT hr = readWholeFile(path, bytes, kMaxCameraFileBytes);
    // E_INVALIDARG alone does not prove that the file is too big, so the size is tested as well;
    // any other failure gets the general message with its code.
    if (hr == E_INVALIDARG && bytes.size() > static_cast<std::uint64_t>(kMaxCameraFileBytes)) {
        std::fprintf(stderr, "vmprobe %s: '%s' is larger than %ld bytes; not a camera file\n", command, path,
                     kMaxCameraFileBytes);
        return false;
    }
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe %s: cannot read '%s': 0x%08" PRIX32 "\n", command, path,
                     static_cast<std::uint32_t>(hr));
        return false;
    }
    text.assign(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(bytes.size()));
    return true;
}

} // namespace

bool parseCameraFile(const char* command, const char* path, const std::string& text,
                     double (&numbers)[kCameraNumbers])
{
    int count = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\f' || *p == '\v'))
            ++p;
        if (p == end)
            break;
        const char* tokenEnd = p;
        while (tokenEnd < end && !(*tokenEnd == ' ' || *tokenEnd == '\t' || *tokenEnd == '\r' ||
                                   *tokenEnd == '\n' || *tokenEnd == '\f' || *tokenEnd == '\v'))
            ++tokenEnd;
        // Tested before the store, since numbers[26] would lie past the array; a 27th token is
        // refused even if it is not a number.
        if (count == kCameraNumbers) {
            std::fprintf(stderr, "vmprobe %s: '%s' has more than %d numbers\n", command, path, kCameraNumbers);
            return false;
        }
        if (!parseFiniteNumber(p, tokenEnd, numbers[count])) {
            // The token is not null-terminated, so the precision bounds the print, at 40
            // characters at most.
            std::fprintf(stderr, "vmprobe %s: '%s': value %d ('%.*s') is not a finite number\n", command, path,
                         count + 1, static_cast<int>(tokenEnd - p > 40 ? 40 : tokenEnd - p), p);
            return false;
        }
        ++count;
        p = tokenEnd;
    }
    // Only too few values can get here, as the loop has refused a surplus; a blank file arrives
    // with count 0.
    if (count != kCameraNumbers) {
        std::fprintf(stderr, "vmprobe %s: '%s' has %d numbers; a camera file has %d\n", command, path, count,
                     kCameraNumbers);
        return false;
    }
    const double width = numbers[24];
    const double height = numbers[25];
    // 1920.5 is refused because its floor is 1920; 0 fails the lower bound.
    if (!(width >= 1 && height >= 1 && width == std::floor(width) && height == std::floor(height))) {
        std::fprintf(stderr, "vmprobe %s: '%s': image size %g x %g is not a positive whole size\n", command,
                     path, width, height);
        return false;
    }
    return true;
}

bool loadCameraFile(const char* command, const char* path, double (&numbers)[kCameraNumbers])
{
    std::string text;
    return readCameraFile(command, path, text) && parseCameraFile(command, path, text, numbers);
}

} // namespace vmprobe
