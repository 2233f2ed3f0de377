// The ground-control lines of the probe's synthetic scenes, read from text:
// the work coordinate system, the control points and their measurements in
// the images. Kept apart from the commands so the fuzz target reaches it.
// Every count, index and number is checked before use; a bad input gives
// false with a message naming the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vmprobe {

inline constexpr std::uint32_t kMaxGcpPoints = 1u << 16;
inline constexpr std::uint32_t kMaxGcpMarks = 1u << 20;
inline constexpr std::size_t kMaxGcpSystemLength = 4096;

struct GcpPoint {
    std::int32_t type = 0; // 1 known position, 0 tie point, 2 not used for alignment
    double position[3] = {0, 0, 0}; // work-system coordinates; NaN and infinities pass unchanged
};

struct GcpMark {
    std::uint32_t point = 0;
    std::uint32_t image = 0;
    double x = 0.0, y = 0.0; // pixels from the top-left corner of the top-left pixel
};

struct GcpLines {
    std::string system; // the `crs` definition; empty without one
    std::vector<GcpPoint> points;
    std::vector<GcpMark> marks;
};

// "crs DEFINITION" (the rest of the line, once), "gcp K TYPE X Y Z" (K its
// position among the gcp lines, TYPE 0, 1 or 2; coordinates may be nan or
// inf) and "mark K I X Y" (finite pixel coordinates), in any order; '#'
// starts a comment and blank lines are skipped. Refused: other records,
// missing or extra fields, a line cut short, a mark of a point that no gcp
// line gives or of an image at or beyond `imageCount`, and too many points
// or marks.
bool parseGcpLines(const char* text, std::size_t length, std::uint32_t imageCount, GcpLines& out,
                   std::string& error);

} // namespace vmprobe
