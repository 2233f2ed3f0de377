// The geometry of the ray of sight: the line a pixel's ray of sight makes
// in another camera's image, its drawable part and the walk that draws it
// through the lens, dotted in the colours of the view that owns it.
//
// Plain functions, no state; the lens is reached through two callbacks so
// the walk works the same for every camera model.
#pragma once

#include "applications/core/math/matrix.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace vm {

// The line and second colour (ARGB) of a view, by its registry position.
struct RaySightColours {
    std::uint32_t line;
    std::uint32_t second;
};
inline constexpr int kRaySightColourCount = 8;
// Positions past the table wrap around (a negative one counts as 0).
RaySightColours raySightColours(std::int32_t registryPosition);

// World to camera: a world point X has camera coordinates R X + t.
struct RaySightPose {
    Matrix3 rotation;
    Vector3 translation;
};

// The essential matrix [t]x R of the pose taking camera `from`'s
// coordinates to camera `to`'s: R = R_to R_from^T, t = t_to − R t_from (the
// centre of `from` in `to`'s frame). For rays x_from, x_to of one point,
// x_to^T E x_from = 0, so E x_from is the line of x_from in `to`'s image.
Matrix3 raySightEssential(const RaySightPose& to, const RaySightPose& from);

// The unit vector u with u^T E = 0 (the epipole in the first image of the
// pair, which sees the other camera's centre there); zero when E has rank
// below 2 everywhere (a zero matrix).
Vector3 raySightEpipole(const Matrix3& essential);

// The line a·x + b·y + c = 0 through two homogeneous points.
Vector3 raySightLineThrough(const Vector3& p, const Vector3& q);

struct RaySightRegion {
    double left, top, right, bottom;
};

// The part of the undistorted plane worth drawing in: the bounding box of
// the rectangle's corners and edge midpoints taken back through the lens
// (`undistort` maps a normalised image point to a ray; a ray with z = 0 is
// taken as it is), each side moved to 0.75 of its distance from the box
// centre. `rectangle` is the image's normalised rectangle.
RaySightRegion raySightDrawableRegion(const RaySightRegion& rectangle,
                                      const std::function<Vector3(double x, double y)>& undistort);

// A line as base + s · direction, s in [low, high].
struct RaySightSegment {
    double baseX, baseY;
    double dirX, dirY;
    double low, high;
};

// The line's part inside the region; none for a degenerate line (a = b = 0)
// or a line that misses the region.
std::optional<RaySightSegment> raySightClip(const Vector3& line, const RaySightRegion& region);

// The sample count a walk uses: at least 2, so the step never divides by
// zero.
int raySightSampleCount(int requested);

// Walks the segment from its midpoint outwards in both directions in steps
// of length / (n − 1), at most 2n steps each way. Each sample goes through
// `toPixel` (lens and view transform); a walk in a direction ends when the
// pixel leaves `image` grown by 10 % of its width and height on every side,
// when `toPixel` fails, or when the path turns back against its first
// step. Consecutive pixels are handed to `segment` (x0, y0, x1, y1).
void raySightWalk(const RaySightSegment& segment, int samples, const RaySightRegion& image,
                  const std::function<bool(double x, double y, double* px, double* py)>& toPixel,
                  const std::function<void(double x0, double y0, double x1, double y1)>& segmentOut);

// Draws one line of consecutive segments dotted into 32-bit pixels: the
// pixels alternate second, line, second … and the pattern runs on from one
// segment to the next. A segment's end pixel is left to the next one.
class RaySightPen {
public:
    explicit RaySightPen(RaySightColours colours) : colours_(colours) {}
    void segment(std::uint32_t* pixels, int width, int height, int x0, int y0, int x1, int y1);
    int counter() const { return counter_; }

private:
    RaySightColours colours_;
    int counter_ = 0;
};

} // namespace vm
