#include "applications/ui/scene_distance_label.h"

#include "applications/core/math/matrix.h"
#include "applications/core/text/text_utilities.h"

#include <cmath>

namespace vm {

namespace {

// The box's reach along the line's direction, in pixels. The box grows
// right and up from its pen position, so that going left or down it must
// clear its own width or height.
constexpr float kReachRight = 44.0f;
constexpr float kReachLeft = 38.0f;
constexpr float kReachUp = 22.0f;
constexpr float kReachDown = 32.0f;
constexpr float kUpRightStretch = 1.1f;
// The box's own offset: with no direction it sits about centred on the
// anchor.
constexpr float kCentreX = -25.0f;
constexpr float kCentreY = -8.0f;

Matrix4 toMatrix(const float m[16])
{
    Matrix4 out;
    for (int i = 0; i < 16; ++i)
        out.m[i] = m[i];
    return out;
}

// p x M for the row vector (p, w).
void transformRow(const Matrix4& m, const double p[3], double w, double out[4])
{
    for (int c = 0; c < 4; ++c)
        out[c] = p[0] * m(0, c) + p[1] * m(1, c) + p[2] * m(2, c) + w * m(3, c);
}

bool finite4(const double v[4])
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]) && std::isfinite(v[3]);
}

// A world point's pixel position (x right, y up from the bottom-left
// corner) and its clip depth; false behind the camera.
bool toScreen(const Matrix4& viewProjection, const SceneViewProjection& view, const double world[3], double out[3])
{
    double clip[4];
    transformRow(viewProjection, world, 1.0, clip);
    if (!finite4(clip) || !(clip[3] > 0.0))
        return false;
    out[0] = (clip[0] / clip[3] + 1.0) * 0.5 * view.width;
    out[1] = (clip[1] / clip[3] + 1.0) * 0.5 * view.height;
    out[2] = clip[2] / clip[3];
    return true;
}

// The anchor 40 pixels beyond the end, in the line node's frame; false
// when it cannot be found, the direction then being none.
bool anchorBeyondEnd(const SceneViewProjection& view, const Matrix4& nodeWorld, const double start[3],
                     const double end[3], double anchor[3], float direction[2])
{
    if (view.width == 0 || view.height == 0)
        return false;
    const Matrix4 viewProjection = toMatrix(view.viewProjection);
    double startWorld[4], endWorld[4];
    transformRow(nodeWorld, start, 1.0, startWorld);
    transformRow(nodeWorld, end, 1.0, endWorld);
    if (!(startWorld[3] != 0.0) || !(endWorld[3] != 0.0))
        return false;
    for (int k = 0; k < 3; ++k) {
        startWorld[k] /= startWorld[3];
        endWorld[k] /= endWorld[3];
    }
    double a[3], b[3];
    if (!toScreen(viewProjection, view, startWorld, a) || !toScreen(viewProjection, view, endWorld, b))
        return false;
    const double dx = b[0] - a[0];
    const double dy = b[1] - a[1];
    const double length = std::sqrt(dx * dx + dy * dy);
    if (!(length > 0.0) || !std::isfinite(length))
        return false;
    const double ux = dx / length;
    const double uy = dy / length;
    const double ndc[3] = {(b[0] + kDistanceLabelGap * ux) / (0.5 * view.width) - 1.0,
                           (b[1] + kDistanceLabelGap * uy) / (0.5 * view.height) - 1.0, b[2]};
    Matrix4 clipToWorld, worldToNode;
    if (invertMatrix4(viewProjection, clipToWorld) == 0.0 || invertMatrix4(nodeWorld, worldToNode) == 0.0)
        return false;
    double world[4], node[4];
    transformRow(clipToWorld, ndc, 1.0, world);
    if (!finite4(world) || world[3] == 0.0)
        return false;
    for (int k = 0; k < 3; ++k)
        world[k] /= world[3];
    transformRow(worldToNode, world, 1.0, node);
    if (!finite4(node) || node[3] == 0.0)
        return false;
    for (int k = 0; k < 3; ++k)
        anchor[k] = node[k] / node[3];
    direction[0] = static_cast<float>(ux);
    direction[1] = static_cast<float>(uy);
    return true;
}

} // namespace

void distanceLabelShift(float dx, float dy, float* penX, float* baselineY)
{
    if (!std::isfinite(dx) || !std::isfinite(dy)) {
        dx = 0.0f;
        dy = 0.0f;
    }
    const bool upRight = dx >= 0.0f && dy >= 0.0f;
    *penX = dx * (upRight ? kReachRight : kReachLeft) + kCentreX;
    *baselineY = dy * (dy >= 0.0f ? kReachUp : kReachDown) * (upRight ? kUpRightStretch : 1.0f) + kCentreY;
}

DistanceLabelPlacement placeDistanceLabel(const SceneViewProjection& view, const float nodeWorld[16],
                                          const float start[3], const float end[3])
{
    DistanceLabelPlacement out;
    const double s[3] = {start[0], start[1], start[2]};
    const double e[3] = {end[0], end[1], end[2]};
    double anchor[3];
    float direction[2] = {0.0f, 0.0f};
    if (anchorBeyondEnd(view, toMatrix(nodeWorld), s, e, anchor, direction)) {
        for (int k = 0; k < 3; ++k)
            out.anchor[k] = static_cast<float>(anchor[k]);
    } else {
        for (int k = 0; k < 3; ++k)
            out.anchor[k] = end[k];
        direction[0] = 0.0f;
        direction[1] = 0.0f;
    }
    distanceLabelShift(direction[0], direction[1], &out.penX, &out.baselineY);
    return out;
}

double distanceLabelMetres(IControlPointStore* store, IComponent* component, const float start[3], const float end[3])
{
    const double a[3] = {start[0], start[1], start[2]};
    const double b[3] = {end[0], end[1], end[2]};
    double calculated = 0.0;
    if (FAILED(calculatedPointDistance(store, component, a, b, &calculated)))
        return 0.0;
    return calculated * defaultUnitsToMetre(store);
}

HRESULT formatDistanceLabel(double metres, char16_t* text, std::size_t capacity)
{
    if (!text || capacity < 2)
        return E_INVALIDARG;
    return formatWideBounded(text, capacity * sizeof(char16_t), u"%.2f m", metres);
}

} // namespace vm
