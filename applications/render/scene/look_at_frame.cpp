/*
 * Builds three perpendicular axes from two cross products and writes them, with the eye, as the
 * rows of a 4 x 4 matrix.
 */
#include "applications/render/scene/look_at_frame.h"

#include <cmath>

namespace vm {

namespace {

void normalise(float v[3])
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0.0f)
        for (int i = 0; i < 3; ++i)
            v[i] /= length;
}

void cross(const float a[3], const float b[3], float out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

} // namespace

void lookAtCameraFrame(const float eye[3], const float target[3], const float up[3], float out[16])
{
    float z[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    normalise(z);
    float x[3];
    // The operand order sets the handedness: eye (0, 0, -5), target at the origin and up (0, 1, 0)
    // give z = (0, 0, 1), x = (1, 0, 0) and y = (0, 1, 0).
    cross(up, z, x);
    normalise(x);
    float y[3];
    // z and x are perpendicular unit vectors by now, so y needs no normalise; up itself need not
    // be unit length or perpendicular to z.
    cross(z, x, y);
    const float* rows[4] = {x, y, z, eye};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 3; ++c)
            out[r * 4 + c] = rows[r][c];
        out[r * 4 + 3] = r == 3 ? 1.0f : 0.0f;
    }
}

} // namespace vm
