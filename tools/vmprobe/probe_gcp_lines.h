// The ground-control lines of the probe's synthetic scenes, read from text:
// the work coordinate system, the control points and their measurements in
// the images. One record reader serves every scene reader that takes these
// lines (`sfm-georef` among its other records, `sfm-roundtrip --gcp` on
// their own); kept apart from the commands so the fuzz targets reach it.
// Every count, index and number is checked before use; a bad input gives
// false with a message naming the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vmprobe {

inline constexpr std::uint32_t kMaxGcpPoints = 1u << 16;
inline constexpr std::uint32_t kMaxGcpMarks = 1u << 20;
inline constexpr std::size_t kMaxGcpSystemLength = 4096;

// Control point K of a scene (K is its position among the gcp lines).
struct GcpPoint {
    std::int32_t type = 0; // 1 known position, 0 tie point, 2 not used for alignment
    double position[3] = {0, 0, 0}; // work-system coordinates; NaN and infinities pass unchanged
};

// A measurement of a control point in an image.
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

// One record of a scene whose first word is `kind` and whose remaining
// fields (comment removed) are `rest`:
//   crs DEFINITION     the rest of the line, blanks trimmed (once, at most
//                      kMaxGcpSystemLength characters);
//   gcp K TYPE X Y Z   K the number of gcp lines before it, TYPE 0, 1 or 2,
//                      coordinates any number (nan and inf kept as they are);
//   mark K I X Y       K and I any indices (see checkGcpReferences), (X, Y)
//                      finite.
// Returns nullptr when read into `out`, else what is wrong with the line;
// `known` is false (and nothing is read) for another kind of record.
const char* readGcpRecord(std::string_view kind, std::string_view rest, GcpLines& out, bool& known);

// False, with a message, when a mark names a point that no gcp line gives
// or an image at or beyond `imageCount`.
bool checkGcpReferences(const GcpLines& lines, std::size_t imageCount, std::string& error);

// A text of crs, gcp and mark records only, in any order; '#' starts a
// comment and blank lines are skipped. Refused besides what readGcpRecord
// refuses: other records, a NUL character, a last line cut short (without
// its newline), a mark of an image at or beyond `imageCount` (on its line)
// and a mark of a point that no gcp line gives (once all are read).
bool parseGcpLines(const char* text, std::size_t length, std::uint32_t imageCount, GcpLines& out,
                   std::string& error);

} // namespace vmprobe
