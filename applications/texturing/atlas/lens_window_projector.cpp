/*
 * Bounds the outline of an ideal view's rectangle in the distorted photograph.
 * createLensWindowProjector looks the model code up in a fixed table and hands the matching
 * projection function on to the new object. Each computeSourceWindow call then samples 16 outline
 * points, takes each back through the inverted matrix to a camera ray, projects that ray with the
 * stored function and grows a clamped bound. The function pointer is the object's one field and is
 * called without a null check, so init must have run first.
 */
#include "applications/texturing/atlas/lens_window_projector.h"

#include "applications/core/math/matrix.h"
#include "applications/imaging/lens/lens_projection.h"

#include <algorithm>
#include <cfloat>

namespace vm {

namespace {

using LensProjector = void (*)(const CameraIntrinsics&, const double[3], float[2]);

struct ProjectorEntry {
    std::uint32_t code;
    LensProjector project;
};

// Focal-only forms add no principal point; the shared projectors compute
// in double and narrow only the stored pixel.
constexpr ProjectorEntry kProjectors[] = {
    {0x000, projectUndistortedFocalF}, {0x300, projectUndistortedFocalF}, {0x100, projectUndistortedCentreF},
    {0x200, projectUndistortedFullKF}, {0x400, projectUndistortedFullKF}, {0x001, projectDivisionFocalF},
    {0x301, projectDivisionFocalF},    {0x101, projectDivisionCentreF},   {0x201, projectDivisionFullKF},
    {0x401, projectDivisionFullKF},    {0x102, projectBrown3CentreF},     {0x402, projectBrown3FullKF},
    {0x103, projectBrown4CentreF},     {0x403, projectBrown4FullKF},      {0x104, projectBrown3T2CentreF},
    {0x404, projectBrown3T2FullKF},    {0x105, projectBrown4T2CentreF},   {0x405, projectBrown4T2FullKF},
};

// Matches the exact code; nullptr means no entry, as for 0x302, although 0x102 and 0x402 are
// present.
LensProjector findProjector(std::uint32_t code)
{
    for (const ProjectorEntry& e : kProjectors)
        if (e.code == code)
            return e.project;
    return nullptr;
}

class LensWindowProjector final : public ComObject<LensWindowProjector, ILensWindowProjector> {
public:
    void computeSourceWindow(std::uint32_t width, std::uint32_t height, const double matrix[9],
                             const CameraIntrinsics& intrinsics, const float rectMin[4], const float rectMax[4],
                             float windowMin[4], float windowMax[4]) override;

    HRESULT init(LensProjector project)
    {
        project_ = project;
        return S_OK;
    }

private:
    LensProjector project_ = nullptr;
};

void LensWindowProjector::computeSourceWindow(std::uint32_t width, std::uint32_t height, const double matrix[9],
                                              const CameraIntrinsics& intrinsics, const float rectMin[4],
                                              const float rectMax[4], float windowMin[4], float windowMax[4])
{
    float points[16][2];
    lensWindowOutline(rectMin, rectMax, points);
    for (int k = 0; k < 4; ++k) {
        // The bound starts inside out so that the first point sets both ends. Lanes 2 and 3 are
        // not written again on the normal path and keep these extremes, so a caller may use lanes
        // 0 and 1 only.
        windowMin[k] = FLT_MAX;
        windowMax[k] = -FLT_MAX;
    }
    Matrix3 m;
    for (int i = 0; i < 9; ++i)
        m.m[i] = matrix[i];
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    for (const auto& p : points) {
        // The inverse is taken again for every point, as the window of one
        // point does not depend on the others.
        Matrix3 inverse;
        bool singular = false;
        invertMatrix3(m, inverse, &singular);
        // The matrix does not change between points, so this fires on the first one or not at all,
        // and no partial bound is returned. Here all four lanes become 0.
        if (singular) {
            for (int k = 0; k < 4; ++k)
                windowMin[k] = windowMax[k] = 0.0f;
            return;
        }
        const double x = p[0], y = p[1];
        // Multiplies the inverse by (x, y, 1). With focal 500 and centre (320, 240), the point
        // (820, 240) gives the ray (1, 0, 1); the ray is passed on without being normalised.
        const double ray[3] = {inverse(0, 0) * x + inverse(0, 1) * y + inverse(0, 2),
                               inverse(1, 0) * x + inverse(1, 1) * y + inverse(1, 2),
                               inverse(2, 0) * x + inverse(2, 1) * y + inverse(2, 2)};
        float uv[2];
        project_(intrinsics, ray, uv);
        // The upper limit is the size, not the last pixel index: for a width of 640, 700 becomes
        // 640. A rectangle that projects wholly left of the image gets 0 at both ends, a window of
        // zero width.
        const float u = std::min(std::max(uv[0], 0.0f), w);
        const float v = std::min(std::max(uv[1], 0.0f), h);
        windowMin[0] = std::min(windowMin[0], u);
        windowMin[1] = std::min(windowMin[1], v);
        windowMax[0] = std::max(windowMax[0], u);
        windowMax[1] = std::max(windowMax[1], v);
    }
}

} // namespace

void lensWindowOutline(const float rectMin[4], const float rectMax[4], float points[16][2])
{
    const float corners[4][2] = {
        {rectMin[0], rectMin[1]}, {rectMax[0], rectMin[1]}, {rectMax[0], rectMax[1]}, {rectMin[0], rectMax[1]}};
    for (int k = 0; k < 4; ++k) {
        points[k][0] = corners[k][0];
        points[k][1] = corners[k][1];
    }
    int n = 4;
    for (int k = 0; k < 4; ++k) {
        const float* a = corners[k];
        const float* b = corners[(k + 1) % 4];
        // An edge from (4, 0) to (4, 8) steps by (0, 2) and adds (4, 2), (4, 4) and (4, 6). Its
        // end corner is left out because the first loop stored it, which makes 4 + 4 * 3 = 16
        // points.
        const float step[2] = {(b[0] - a[0]) * 0.25f, (b[1] - a[1]) * 0.25f};
        float q[2] = {a[0], a[1]};
        for (int s = 0; s < 3; ++s) {
            q[0] += step[0];
            q[1] += step[1];
            points[n][0] = q[0];
            points[n][1] = q[1];
            ++n;
        }
    }
}

HRESULT createLensWindowProjector(std::uint32_t modelCode, ILensWindowProjector** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    const LensProjector project = findProjector(modelCode);
    if (!project)
        return E_INVALIDARG;
    return createObject<ILensWindowProjector, LensWindowProjector>(out, project);
}

} // namespace vm
