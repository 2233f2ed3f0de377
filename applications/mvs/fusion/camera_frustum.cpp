/*
 * Turns a camera record into six world-space planes and tests axis-aligned boxes against them.
 * Both builders invert the camera matrix, choose an image rectangle (the whole image, or the
 * bounds of a projected box) and state the planes in camera coordinates, which storePlanes then
 * carries into world space. The box test reads the group and lane layout that storePlanes writes,
 * so the two must change together.
 */
#include "applications/mvs/fusion/camera_frustum.h"

#include <algorithm>

namespace vm {

namespace {

// A plane over camera coordinates: p . (x', y', z', w') >= 0.
struct CameraPlane {
    float p[4];
};

Matrix4f cameraToWorld(const DepthSampleCamera& camera)
{
    // Four consecutive floats of the record form one column, so rows[12] to rows[14] are the
    // translation: the camera centre in world space.
    Matrix4f m;
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            m(row, column) = camera.rows[4 * column + row];
    return m;
}

Matrix4f worldToCamera(const DepthSampleCamera& camera)
{
    Matrix4f inverse;
    invertMatrix4f(inverse, nullptr, cameraToWorld(camera));
    return inverse;
}

// Substitutes (x', y', z', w') = M^-1 (X, 1) into the six camera planes and
// stores the world coefficients lane by lane.
void storePlanes(const Matrix4f& inverse, const CameraPlane (&planes)[6], CameraFrustum& out)
{
    // The loop below writes lanes 0 to 2 only; this clears lane 3.
    for (int g = 0; g < 2; ++g)
        for (int c = 0; c < 4; ++c)
            out.group[g][c] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int k = 0; k < 6; ++k) {
        // Planes 0 to 2 go to group 0 and planes 3 to 5 to group 1; plane 4 lands in group 1, lane
        // 1.
        const int g = k / 3;
        const int lane = k % 3;
        for (int c = 0; c < 4; ++c) {
            // p . (M^-1 X) equals (p M^-1) . X, so world coefficient c is p times column c of the
            // inverse.
            float sum = planes[k].p[0] * inverse(0, c);
            for (int r = 1; r < 4; ++r)
                sum = sum + planes[k].p[r] * inverse(r, c);
            float* v = &out.group[g][c].x;
            v[lane] = sum;
        }
    }
}

void buildForRectangle(const DepthSampleCamera& camera, const Matrix4f& inverse, float lx, float ly, float ux, float uy,
                       CameraFrustum& out)
{
    const float f = camera.depthLimit;
    // x'/z' >= lx is written as x' - lx z' >= 0, which avoids the division and is equivalent only
    // for z' > 0; the third plane asks for that. With lx = 100, the point x' = 250, z' = 2 gives
    // 50 and is inside.
    const CameraPlane planes[6] = {
        {{1.0f, 0.0f, -lx, 0.0f}}, {{0.0f, 1.0f, -ly, 0.0f}}, {{0.0f, 0.0f, 1.0f, 0.0f}},
        {{-1.0f, 0.0f, ux, 0.0f}}, {{0.0f, -1.0f, uy, 0.0f}}, {{0.0f, 0.0f, -1.0f, f}},
    };
    storePlanes(inverse, planes, out);
}

float imageWidth(const DepthSampleCamera& c) { return float(c.piecesX) * c.pieceWidth; }
float imageHeight(const DepthSampleCamera& c) { return float(c.piecesY) * c.pieceHeight; }

} // namespace

void buildCameraFrustum(const DepthSampleCamera& camera, CameraFrustum& out)
{
    // x' - 0 z' is x' itself: the whole image is the rectangle from (0, 0).
    buildForRectangle(camera, worldToCamera(camera), 0.0f, 0.0f, imageWidth(camera), imageHeight(camera), out);
}

void buildBoxFrustum(const DepthSampleCamera& camera, const Vector4f& boxMin, const Vector4f& boxMax,
                     CameraFrustum& out)
{
    const Matrix4f inverse = worldToCamera(camera);
    const float w = imageWidth(camera);
    const float h = imageHeight(camera);
    const float cx = camera.rows[12], cy = camera.rows[13], cz = camera.rows[14];
    const bool centreInside = boxMin.x <= cx && cx <= boxMax.x && boxMin.y <= cy && cy <= boxMax.y &&
                              boxMin.z <= cz && cz <= boxMax.z;
    // Around the camera centre some corners lie behind the camera, and projected corners no longer
    // bound what is seen of the box.
    if (centreInside) {
        buildForRectangle(camera, inverse, 0.0f, 0.0f, w, h, out);
        return;
    }
    // The bounds start inverted, so lx cannot end above w nor ux below 0. With the clamps after
    // the loop, a box wholly beside the image gives a rectangle of zero width at that edge, not a
    // reversed one.
    float lx = w, ly = h, ux = 0.0f, uy = 0.0f;
    for (int corner = 0; corner < 8; ++corner) {
        // Bits 0, 1 and 2 of the corner number choose max over min in x, y and z: corner 5 is
        // (max, min, max).
        const float X[3] = {corner & 1 ? boxMax.x : boxMin.x, corner & 2 ? boxMax.y : boxMin.y,
                            corner & 4 ? boxMax.z : boxMin.z};
        float p[3];
        for (int r = 0; r < 3; ++r)
            p[r] = ((inverse(r, 0) * X[0] + inverse(r, 1) * X[1]) + inverse(r, 2) * X[2]) + inverse(r, 3);
        // A corner level with or behind the camera gets a tiny positive depth. That avoids
        // dividing by zero and keeps the signs of p[0] and p[1], so such a corner usually pushes
        // the bound far out, and the clamps bring it back to the image edge.
        const float z = p[2] > 1e-10f ? p[2] : 1e-10f;
        const float u = p[0] / z;
        const float v = p[1] / z;
        lx = std::min(lx, u);
        ly = std::min(ly, v);
        ux = std::max(ux, u);
        uy = std::max(uy, v);
    }
    lx = std::max(lx, 0.0f);
    ly = std::max(ly, 0.0f);
    ux = std::min(ux, w);
    uy = std::min(uy, h);
    buildForRectangle(camera, inverse, lx, ly, ux, uy, out);
}

bool boxInFrustum(const Vector4f& boxMin, const Vector4f& boxMax, const CameraFrustum& frustum)
{
    for (int g = 0; g < 2; ++g) {
        const float* a = &frustum.group[g][0].x;
        const float* b = &frustum.group[g][1].x;
        const float* c = &frustum.group[g][2].x;
        const float* d = &frustum.group[g][3].x;
        for (int lane = 0; lane < 3; ++lane) {
            bool anyInside = false;
            for (int corner = 0; corner < 8 && !anyInside; ++corner) {
                const float x = corner & 1 ? boxMax.x : boxMin.x;
                const float y = corner & 2 ? boxMax.y : boxMin.y;
                const float z = corner & 4 ? boxMax.z : boxMin.z;
                const float value = ((a[lane] * x + b[lane] * y) + c[lane] * z) + d[lane];
                // Written as a negation so that a NaN counts as inside and the box is kept.
                anyInside = !(value <= 0.0f);
            }
            if (!anyInside)
                return false;
        }
    }
    // True is not proof of sight: a box near an edge of the volume can be outside it without being
    // wholly outside one single plane.
    return true;
}

} // namespace vm
