// The length label of the 3-D views' distance drag: where it sits beside
// the line's end on the screen, the length it shows and its text.
//
// Matrices are 16 row-major floats used with row vectors (p' = p x M), as
// in the render scene. Pure functions; any thread.
#pragma once

#include "applications/app/project/constraint_distance.h"
#include "platform/hresult.h"

#include <cstddef>
#include <cstdint>

namespace vm {

// How far beyond the line's end the label's anchor lies, in pixels.
inline constexpr float kDistanceLabelGap = 40.0f;
inline constexpr float kDistanceLabelScale = 0.75f;
inline constexpr std::uint32_t kDistanceLabelColour = 0xFFFFFFFFu;
// Room for "%.2f m" of any finite double and the terminator.
inline constexpr std::size_t kDistanceLabelCapacity = 400;

// What the placement reads of a view: the world-to-clip matrix (clip depth
// 0 to 1) and the viewport in pixels.
struct SceneViewProjection {
    float viewProjection[16] = {};
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct DistanceLabelPlacement {
    // The text's anchor in the line node's frame.
    float anchor[3] = {};
    // The text box's shift from the anchor in pixels, x right and y up.
    float penX = 0.0f;
    float baselineY = 0.0f;
};

// The shift of the text box from its anchor for the line's unit direction
// on the screen (x right, y up): the box goes to the side the line points
// to, further when it points down, where the box hangs below its baseline.
// A direction that is not finite counts as none.
void distanceLabelShift(float dx, float dy, float* penX, float* baselineY);

// The label for the line from `start` to `end` (the line node's frame;
// `nodeWorld` its world transform) seen through `view`: the anchor lies
// 40 pixels beyond the end's screen position along the line, at the end's
// depth. A line whose ends meet on the screen, an end behind the camera, an
// empty viewport or a singular matrix put the anchor on the end and take
// the direction as none.
DistanceLabelPlacement placeDistanceLabel(const SceneViewProjection& view, const float nodeWorld[16],
                                          const float start[3], const float end[3]);

// The drag's length in metres: the calculated distance of the constraints
// (the work frame's distance in the default system's units, see
// calculatedPointDistance) converted by that system's units-to-metre
// factor, so that a system in feet or in degrees still reads metres.
// `store` and `component` may be null (no factor, no work frame).
double distanceLabelMetres(IControlPointStore* store, IComponent* component, const float start[3], const float end[3]);

// "%.2f m" into `text` (`capacity` characters); E_INVALIDARG for a buffer
// that is missing or too short.
HRESULT formatDistanceLabel(double metres, char16_t* text, std::size_t capacity);

} // namespace vm
