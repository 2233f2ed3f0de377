/*
 * Turns a view pixel into a world-space ray, sends it through the scene to find what lies under
 * the pixel, and supplies the line, triangle, sphere and plane tests that go with such rays.
 * Matrices are sixteen floats for row vectors, with the position in elements 12 to 14. Ray
 * directions are not scaled to unit length: one step along a pixel ray is one unit of view depth,
 * which lets pickRay use a hit's depth directly as the distance along the ray. A pick record goes
 * through preparePickRecord first and pickRay second.
 */
#include "applications/render/scene/pick_ray.h"

#include "applications/core/selection/selection_holder.h"
#include "applications/core/tasks/application_context_registry.h"

#include <cmath>
#include <cstring>

namespace vm {

namespace {

// Kept in double so that the hit point is not computed from the rounded floats stored in the
// record.
struct Ray {
    double origin[3];
    double direction[3];
};

// The camera's projection and pose for a view of that size.
struct ViewMatrices {
    float projection[16];
    float camera[16];
    double nx;
    double ny;
};

// Width and height must not be 0, as both divide. In an 800 x 600 view the pixel (400, 150) gives
// nx = 0 and ny = 0.5.
HRESULT viewMatrices(IViewCamera* camera, std::uint32_t width, std::uint32_t height, float x, float y,
                     ViewMatrices& out)
{
    VM_RETURN_IF_FAILED(camera->getProjectionMatrix(out.projection, width, height));
    VM_RETURN_IF_FAILED(camera->getCameraMatrix(out.camera));
    // The pixel's corner, not its centre: pixel (0, 0) is the view's
    // top-left corner.
    out.nx = 2.0 * x / width - 1.0;
    // Pixel rows count downwards and view coordinates upwards, hence the changed sign.
    out.ny = -2.0 * y / height + 1.0;
    return S_OK;
}

// Element 11 carries the view depth into w. A parallel projection has 0 there, so its w does not
// depend on depth.
bool isPerspective(const float projection[16]) { return projection[11] != 0.0f; }

// Undoes the projection's scale to find how far the pixel lies from the view axis. With
// projection[0] = 2 and nx = 0.5 that is 0.25 along the camera's x axis: a perspective ray leans
// by 0.25 per unit of depth from the camera position, a parallel ray starts 0.25 to the side and
// runs straight ahead.
Ray rayOf(const ViewMatrices& m)
{
    const float* c = m.camera;
    const double right = m.nx / m.projection[0];
    const double up = m.ny / m.projection[5];
    double offset[3];
    for (int i = 0; i < 3; ++i)
        offset[i] = right * c[i] + up * c[4 + i];
    Ray ray{};
    const bool perspective = isPerspective(m.projection);
    for (int i = 0; i < 3; ++i) {
        ray.origin[i] = c[12 + i] + (perspective ? 0.0 : offset[i]);
        ray.direction[i] = c[8 + i] + (perspective ? offset[i] : 0.0);
    }
    return ray;
}

void storeRay(const Ray& ray, float origin[4], float direction[4])
{
    for (int i = 0; i < 3; ++i) {
        origin[i] = static_cast<float>(ray.origin[i]);
        direction[i] = static_cast<float>(ray.direction[i]);
    }
    // With w 1 for a point and 0 for a direction, dot4 against a plane applies the plane's offset
    // to the origin alone.
    origin[3] = 1.0f;
    direction[3] = 0.0f;
}

// The inverse of the camera matrix. A pose is a rotation and a position,
// but anything may have been stored: a general inverse, and the rotation's
// transpose where that has none.
void invertCamera(const float m[16], double out[16])
{
    // Gauss-Jordan elimination: the matrix on the left, the identity on the right. Once the left
    // half has become the identity, the right half is the inverse.
    double a[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c)
            a[r][c] = c < 4 ? m[r * 4 + c] : (c - 4 == r ? 1.0 : 0.0);
    bool singular = false;
    for (int col = 0; col < 4 && !singular; ++col) {
        // Taking the largest remaining entry as pivot keeps the division below accurate, and it is
        // 0 only when the whole rest of the column is.
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col]))
                pivot = r;
        if (a[pivot][col] == 0.0) {
            singular = true;
            break;
        }
        if (pivot != col)
            for (int c = 0; c < 8; ++c)
                std::swap(a[pivot][c], a[col][c]);
        const double inv = 1.0 / a[col][col];
        for (int c = 0; c < 8; ++c)
            a[col][c] *= inv;
        for (int r = 0; r < 4; ++r) {
            if (r == col || a[r][col] == 0.0)
                continue;
            const double f = a[r][col];
            for (int c = 0; c < 8; ++c)
                a[r][c] -= f * a[col][c];
        }
    }
    if (!singular) {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                out[r * 4 + c] = a[r][c + 4];
        return;
    }
    // The elimination has changed `a`, so this starts again from `m`. The transposed 3 x 3 block
    // must be in place first, because the position below is multiplied by it.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r * 4 + c] = m[c * 4 + r];
    for (int c = 0; c < 3; ++c) {
        double t = 0.0;
        for (int k = 0; k < 3; ++k)
            t += m[12 + k] * out[k * 4 + c];
        out[12 + c] = -t;
    }
    out[3] = out[7] = out[11] = 0.0;
    out[15] = 1.0;
}

// Widening one factor makes each product of two floats exact, which matters when large terms
// nearly cancel.
double dot3(const float* a, const float* b) { return double{a[0]} * b[0] + double{a[1]} * b[1] + double{a[2]} * b[2]; }

double dot4(const float* a, const float* b) { return dot3(a, b) + double{a[3]} * b[3]; }

void cross3(const float* a, const float* b, float* out)
{
    // Computed into locals first, so `out` may be one of the inputs.
    const float x = a[1] * b[2] - a[2] * b[1];
    const float y = a[2] * b[0] - a[0] * b[2];
    const float z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

} // namespace

void preparePickRecord(PickRecord* record)
{
    if (!record)
        return;
    *record = PickRecord{};
    // pickRay does not reset the best depth or the hit node. A record used again without this call
    // would still carry its old node and be reported as an object hit.
    record->bestDepth = kPickStartDepth;
    record->bestDistanceSquared = kPickStartDepth;
    record->pickCategories = PickCategories::All;
    record->maxDistanceSquared = kPickMaxDistanceSquared;
}

HRESULT rayFromPixel(IViewCamera* camera, std::uint32_t width, std::uint32_t height, float x, float y, float origin[4],
                     float direction[4])
{
    if (!camera || !origin || !direction)
        return E_POINTER;
    ViewMatrices m;
    VM_RETURN_IF_FAILED(viewMatrices(camera, width, height, x, y, m));
    storeRay(rayOf(m), origin, direction);
    return S_OK;
}

// Fills the record with the ray and a pixel-centred matrix, lets the scene record its best hit,
// and falls back to a plane through the world origin. The hit point is filled in even when the
// scene's test fails; that result is returned at the end.
HRESULT pickRay(IRenderScene* scene, IUnknown* view, IViewCamera* camera, std::uint32_t width, std::uint32_t height,
                float x, float y, PickRecord* record)
{
    if (!camera || !record)
        return E_POINTER;
    record->hitFlags = 0;
    ViewMatrices m;
    VM_RETURN_IF_FAILED(viewMatrices(camera, width, height, x, y, m));
    const Ray ray = rayOf(m);
    storeRay(ray, record->rayOrigin, record->rayDirection);

    // The projection with its third output made the view depth, so that
    // nodes rank hits by depth in parallel views too (where w is 1).
    double projection[16];
    for (int i = 0; i < 16; ++i)
        projection[i] = m.projection[i];
    projection[10] = 1.0;
    projection[14] = 0.0;
    double inverse[16];
    invertCamera(m.camera, inverse);
    const double halfWidth = width / 2.0;
    const double halfHeight = height / 2.0;
    // Works out one row of inverse camera times projection at a time, then shifts it so that the
    // picked pixel becomes the origin, in units of pixels. After division by w, a point at 0.26
    // with nx = 0.25 in a view 800 wide lands at 0.01 * 400 = 4 pixels to the right.
    for (int r = 0; r < 4; ++r) {
        double row[4];
        for (int c = 0; c < 4; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += inverse[r * 4 + k] * projection[k * 4 + c];
            row[c] = sum;
        }
        float* out = record->pickMatrix + r * 4;
        out[0] = static_cast<float>((row[0] - m.nx * row[3]) * halfWidth);
        out[1] = static_cast<float>((row[1] - m.ny * row[3]) * halfHeight);
        out[2] = static_cast<float>(row[2]);
        out[3] = static_cast<float>(row[3]);
    }
    // The width of one pixel in view units at depth 1, taken along the longer side of the view:
    // projection[0] = 2 and a width of 800 give 1 / (2 * 400) = 0.00125.
    record->depthPenalty = height < width ? static_cast<float>(1.0 / std::fabs(m.projection[0] * halfWidth))
                                          : static_cast<float>(1.0 / std::fabs(m.projection[5] * halfHeight));
    record->view = view;

    const HRESULT result = scene ? scene->hitTest(record) : S_OK;
    double distance = 0.0;
    if (record->hitNode) {
        record->hitFlags |= PickHitFlags::ObjectHit;
        distance = record->bestDepth;
    } else {
        // The z axis stands in as normal should the camera not supply one, so the result of the
        // call can be ignored.
        float plane[4] = {0.0f, 0.0f, 1.0f, 0.0f};
        (void)camera->getUpDirection(plane);
        // From the origin (0, 0, 10) along (0.5, 0, -1) the plane z = 0 is met at distance 10, in
        // (5, 0, 0). A plane behind the origin gives a negative distance, and a ray parallel to it
        // leaves 0, which makes the ray's origin the hit point.
        const double denominator = dot4(record->rayDirection, plane);
        if (denominator != 0.0)
            distance = -dot4(record->rayOrigin, plane) / denominator;
        record->bestDepth = static_cast<float>(distance);
    }
    // Set for object and plane hits alike; ObjectHit is what tells them apart.
    record->hitFlags |= PickHitFlags::PointValid | PickHitFlags::DistanceValid;
    for (int i = 0; i < 3; ++i)
        record->hitPoint[i] = static_cast<float>(ray.origin[i] + distance * ray.direction[i]);
    record->hitPoint[3] = 1.0f;
    return result;
}

// As computed, the segment runs from p to a, and b is the point whose distance is measured. For p
// (0, 0), a (4, 0) and b (2, 3), t is 8 / 16 = 0.5 and the distance 3; with b (7, 4), t is 1.75,
// so the distance to the end a counts, which is 5. When p and a coincide, the distance from b to p
// is returned.
float pointSegmentDistance2D(const float p[2], const float a[2], const float b[2])
{
    const float cx = a[0] - p[0];
    const float cy = a[1] - p[1];
    const float dx = b[0] - p[0];
    const float dy = b[1] - p[1];
    const float length2 = cx * cx + cy * cy;
    if (length2 > 0.0f) {
        const float t = (dx * cx + dy * cy) / length2;
        if (t > 1.0f)
            return std::hypot(a[0] - b[0], a[1] - b[1]);
        if (t >= 0.0f)
            return std::hypot(dx - t * cx, dy - t * cy);
    }
    return std::hypot(dx, dy);
}

// Finds the point on the line through p along d that comes nearest to the line through q along e.
// For p at the origin, d (1, 0, 0), q (3, 5, 2) and e (0, 1, 0), g is -1 and t is 3, so the result
// is (3, 0, 0).
HRESULT closestPointOnLine(const float p[3], const float d[3], const float q[3], const float e[3], float out[3])
{
    if (!p || !d || !q || !e || !out)
        return E_POINTER;
    const float qp[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
    const double k = dot3(e, d);
    const double m = dot3(e, e);
    // Zero when the lines are parallel or a direction has no length; no single nearest point
    // exists then.
    const double g = k * k - m * dot3(d, d);
    if (g == 0.0)
        return E_FAIL;
    const double t = (dot3(e, qp) * k - dot3(qp, d) * m) / g;
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<float>(p[i] + t * d[i]);
    return S_OK;
}

bool rayTriangle(const float origin[3], const float direction[3], const float a[3], const float b[3], const float c[3],
                 float* t)
{
    const float edge1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float edge2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    float h[3];
    cross3(direction, edge2, h);
    // Near 0 when the ray runs along the triangle's plane. Its sign is not looked at, so both
    // faces can be hit.
    const double det = dot3(edge1, h);
    if (std::fabs(det) < 1e-8)
        return false;
    const float s[3] = {origin[0] - a[0], origin[1] - a[1], origin[2] - a[2]};
    // u is the weight of corner b and v that of c; a is left with 1 - u - v, so u + v above 1 lies
    // beyond the edge from b to c.
    const double u = dot3(s, h) / det;
    if (u < 0.0 || u > 1.0)
        return false;
    float q[3];
    cross3(s, edge1, q);
    const double v = dot3(direction, q) / det;
    if (v < 0.0 || u + v > 1.0)
        return false;
    // Hits behind the origin count: the tools that use this want the line.
    if (t)
        *t = static_cast<float>(dot3(edge2, q) / det);
    return true;
}

HRESULT raySphere(const float origin[3], const float direction[3], const float centre[3], float radius, float* t)
{
    const float b[3] = {origin[0] - centre[0], origin[1] - centre[1], origin[2] - centre[2]};
    const double bb = 2.0 * dot3(direction, b);
    const double aa = dot3(direction, direction);
    const double disc = bb * bb - 4.0 * aa * (dot3(b, b) - double{radius} * radius);
    if (disc < 0.0 || aa == 0.0)
        return E_FAIL;
    // The smaller root, where the line enters the sphere. From the origin along (0, 0, 1) a sphere
    // of radius 2 around (0, 0, 5) gives disc = 16 and t = (10 - 4) / 2 = 3. It is negative when
    // the ray starts inside.
    if (t)
        *t = static_cast<float>((-bb - std::sqrt(disc)) / (2.0 * aa));
    return S_OK;
}

HRESULT rayPlanePoint(const float origin[4], const float direction[4], const float plane[4], float out[4])
{
    const double den = dot4(direction, plane);
    // Rays grazing the plane would land far away from anything on screen.
    if (std::fabs(den) < 0.02)
        return E_FAIL;
    // f is the distance along the ray with its sign reversed, hence the subtraction. The loop
    // covers w too, so an origin with w 1 and a direction with w 0 give a point with w 1.
    const double f = dot4(origin, plane) / den;
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<float>(origin[i] - f * direction[i]);
    return S_OK;
}

HRESULT rayPlaneDistance(const float origin[4], const float direction[4], const float plane[4], float* t)
{
    // The limit is much lower than in rayPlanePoint, so flatter rays still get a distance here.
    const double den = dot4(direction, plane);
    if (std::fabs(den) < 1e-4)
        return E_FAIL;
    if (t)
        *t = static_cast<float>(-dot4(origin, plane) / den);
    return S_OK;
}

HRESULT facingFrame(float out[16], IViewCamera* camera, const float reference[16])
{
    if (!out || !camera || !reference)
        return E_POINTER;
    if (camera->getProjectionType() & ViewProjection::FixedViewBit) {
        // Elements 0, 5 and 10 become 1, so the axes are those of the world.
        for (int i = 0; i < 12; ++i)
            out[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    } else {
        float n[4];
        VM_RETURN_IF_FAILED(camera->getUpDirection(n));
        float row0[3];
        // The first row is perpendicular to the reference's z axis and to n, the second to the
        // first row and n, so the frame turns about n to follow the reference.
        cross3(reference + 8, n, row0);
        float row1[3];
        cross3(row0, n, row1);
        for (int i = 0; i < 3; ++i) {
            out[i] = row0[i];
            out[4 + i] = row1[i];
            out[8 + i] = n[i];
        }
        out[3] = out[7] = out[11] = 0.0f;
    }
    // Both branches take their position from the reference.
    std::memcpy(out + 12, reference + 12, 4 * sizeof(float));
    return S_OK;
}

// Goes from the application context to its selection provider, then to the holder and its current
// selection. A missing context or provider is reported as E_FAIL, while errors from the later two
// calls are passed on as they are.
HRESULT getSelection(IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IApplicationContext> context;
    if (FAILED(getApplicationContext(context.put())) || !context)
        return E_FAIL;
    Holder<ISelectionProvider> provider;
    if (FAILED(context->QueryInterface(ISelectionProvider::IID_, reinterpret_cast<void**>(provider.put()))))
        return E_FAIL;
    Holder<ISelectionHolder> holder;
    VM_RETURN_IF_FAILED(provider->GetSelectionHolder(holder.put()));
    return holder->Get(out);
}

} // namespace vm
