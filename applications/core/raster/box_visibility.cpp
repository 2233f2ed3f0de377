/*
 * Decides whether a box shows in a camera view, and how large, by two tests that complete each
 * other. One counts the corners of the view volume that lie inside the box, which finds a box that
 * swallows the view; the other clips the box's triangles against the view, which finds a box with
 * a face in sight. testBoxInCameraView sets everything up for a single answer. For many boxes,
 * fillCameraRasterState prepares the camera once and projectBoxToCamera then reuses its corners
 * and matrix, so the state must be filled first.
 */
#include "applications/core/raster/box_visibility.h"

#include "applications/core/raster/triangle_rasterizer.h"

#include <cmath>

namespace vm {

// Three indices to a triangle and two triangles in a row to a face: 0 4 1 and 1 4 5 cover the face
// 0 1 5 4. The array is cast to MeshTriangle below, so the indices must stay packed in threes.
const std::uint32_t kBoxTriangles[36] = {0, 4, 1, 1, 4, 5, 1, 5, 6, 1, 6, 2, 2, 6, 7, 2, 7, 3,
                                         3, 7, 4, 3, 4, 0, 0, 1, 3, 1, 2, 3, 7, 5, 4, 7, 6, 5};

namespace {

// Serves both as the smallest usable w before a division and as the least thickness of a box that
// can hold view corners.
constexpr float kTinyW = 1.1920929e-7f;

Vector4f sub3(const Vector4f& a, const Vector4f& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }

bool allFinite(const Vector4f& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

// (n.q - n.p) / |n|.
float signedDistance(const Vector4f& n, const Vector4f& p, const Vector4f& q)
{
    const float length = std::sqrt(dot3f(n, n));
    return (dot3f(n, q) - dot3f(n, p)) / length;
}

// Expects normals that point into the box; a point on a face counts as inside. The negated
// comparison also turns NaN into outside: a zero normal makes the distance 0/0, so a box with a
// collapsed face contains no point.
bool insideAllPlanes(const Vector4f points[6], const Vector4f normals[6], const Vector4f& q)
{
    for (int f = 0; f < 6; ++f)
        if (!(signedDistance(normals[f], points[f], q) >= 0.0f))
            return false;
    return true;
}

// Faces by their corners (the normal is spanned from the first corner to the
// second and to the last) and a corner of the opposite face.
constexpr int kFaces[6][5] = {
    {0, 1, 2, 3, 4}, {4, 5, 6, 7, 0}, {0, 1, 5, 4, 3}, {1, 2, 6, 5, 0}, {2, 3, 7, 6, 1}, {3, 0, 4, 7, 1},
};

// Hands box corners to the clipper by triangle and corner number. The second output is left
// untouched, as a box has nothing more to supply.
struct BoxCorners {
    const MeshRecord* mesh;
    void corner(std::uint32_t triangle, int k, Vector4f& position, Vector4f&) const
    {
        position = mesh->vertices[mesh->triangles[triangle].v[k]];
    }
};

} // namespace

HRESULT computeViewVolumeCorners(const RasterView& view, Vector4f out[8])
{
    Matrix4f inverseView, inverseProjection, inverse;
    invertMatrix4f(inverseView, nullptr, view.view);
    invertMatrix4f(inverseProjection, nullptr, view.projection);
    // Vectors are rows here, so a point passes through view and then projection, and the inverse
    // has to undo the projection first.
    multiplyMatrix4f(inverse, inverseProjection, inverseView);

    const float xs[4] = {view.clipMin.x + 0.5f, view.clipMax.x + 0.5f, view.clipMax.x + 0.5f, view.clipMin.x + 0.5f};
    const float ys[4] = {view.clipMin.y + 0.5f, view.clipMin.y + 0.5f, view.clipMax.y + 0.5f, view.clipMax.y + 0.5f};
    // Depths are held less zOffset, which the next lines add back before working out w.
    const float zs[2] = {0.0f, view.maxDepth - view.zOffset};
    for (int i = 0; i < 8; ++i) {
        const float z = zs[i / 4];
        // This is the w the projection would give at that depth. It is zero when projection(2, 3)
        // is zero, as in a parallel projection, or when the depth with its offset is zero; 1 then
        // keeps x and y from collapsing to zero.
        float w = (z + view.zOffset) * view.projection(2, 3);
        if (w == 0.0f)
            w = 1.0f;
        // x and y are screen positions after the division by w, so they are multiplied by w again;
        // z was never divided.
        const Vector4f h{xs[i % 4] * w, ys[i % 4] * w, z, w};
        Vector4f r;
        float* lanes = &r.x;
        for (int j = 0; j < 4; ++j)
            lanes[j] = ((h.x * inverse(0, j) + h.y * inverse(1, j)) + h.z * inverse(2, j)) + h.w * inverse(3, j);
        // Written as a negated comparison so that NaN is refused as well. Corners already stored
        // in out stay there on failure.
        if (!(std::fabs(r.w) >= kTinyW) || !std::isfinite(r.w))
            return E_VIEW_CORNER_UNREACHABLE;
        out[i] = {r.x / r.w, r.y / r.w, r.z / r.w, 1.0f};
        if (!allFinite(out[i]))
            return E_VIEW_CORNER_UNREACHABLE;
    }
    return S_OK;
}

void computeBoxPlanes(const Vector4f corners[8], Vector4f points[6], Vector4f normals[6])
{
    for (int f = 0; f < 6; ++f) {
        const Vector4f& p = corners[kFaces[f][0]];
        Vector4f n = normalize3f(cross3f(sub3(corners[kFaces[f][1]], p), sub3(corners[kFaces[f][3]], p)));
        // The opposite corner must lie on the positive side, whichever way the face is wound. In a
        // unit box, faces 0 1 2 3 and 4 5 6 7 span the same normal, so exactly one of them is
        // flipped to point inward.
        if (signedDistance(n, p, corners[kFaces[f][4]]) < 0.0f)
            n = {-n.x, -n.y, -n.z, -n.w};
        points[f] = p;
        normals[f] = n;
    }
}

HRESULT testBoxInCameraView(const RasterView& view, const Vector4f corners[8], std::uint8_t* visible)
{
    Holder<ITriangleSink> sink;
    VM_RETURN_IF_FAILED(createNullTriangleSink(sink.put()));
    MeshRecord mesh;
    mesh.vertices = corners;
    mesh.vertexCount = 8;
    mesh.triangles = reinterpret_cast<const MeshTriangle*>(kBoxTriangles);
    mesh.triangleCount = 12;
    Matrix4f mvp;
    multiplyMatrix4f(mvp, view.view, view.projection);
    RasterState state;
    setupRasterTarget(state, &mvp, view.flag, view.zOffset, view.maxDepth, mesh, view.width, view.height,
                      view.clipMin, view.clipMax, sink.get());
    setRasterSpans(state, nullptr);

    Vector4f viewCorners[8];
    HRESULT hr = computeViewVolumeCorners(view, viewCorners);
    if (FAILED(hr)) {
        state.sink.reset();
        return hr;
    }
    Vector4f points[6], normals[6];
    computeBoxPlanes(corners, points, normals);
    std::uint8_t seen = 0;
    // One view corner inside the box settles the answer and saves the clipping. This test is also
    // needed for a box around the whole view, whose faces may all lie outside it.
    for (const Vector4f& q : viewCorners)
        if (insideAllPlanes(points, normals, q)) {
            seen = 1;
            break;
        }
    if (!seen) {
        BoxCorners source{&mesh};
        // Stops at the first triangle of which anything is left, since only a yes or no is wanted.
        for (std::uint32_t t = 0; t < 12 && !seen; ++t) {
            const ClipVertex* poly = nullptr;
            if (raster::clipTriangle(state, mvp, t, source, &poly) >= 1)
                seen = 1;
        }
    }
    state.sink.reset();
    *visible = seen;
    return S_OK;
}

HRESULT fillCameraRasterState(CameraRasterState& state, const RasterView& view, float footprintScale,
                              std::uint8_t enabled)
{
    state.view = view;
    multiplyMatrix4f(state.viewProjection, view.view, view.projection);
    // On failure the view and matrix have already been replaced, so the state must not be used.
    VM_RETURN_IF_FAILED(computeViewVolumeCorners(view, state.viewCorners));
    for (int i = 0; i < 36; ++i)
        state.boxTriangles[i] = kBoxTriangles[i];
    VM_RETURN_IF_FAILED(createNullTriangleSink(state.sink.put()));
    state.footprintScale = footprintScale;
    for (auto& b : state.cameraRecord)
        b = 0;
    state.cameraRecord[1] = enabled;
    return S_OK;
}

void buildBoxMeshContext(BoxMeshContext& context, const Matrix4f& matrix, const Box& box,
                         const std::uint32_t* triangles)
{
    const float x[2] = {box.min.x, box.max.x};
    const float y[2] = {box.min.y, box.max.y};
    const float z[2] = {box.min.z, box.max.z};
    static constexpr int kX[4] = {0, 1, 1, 0};
    static constexpr int kY[4] = {0, 0, 1, 1};
    // Corner 6, for example, has i % 4 = 2 and i / 4 = 1, which gives x1, y1, z1. computeBoxPlanes
    // and the triangle table depend on this order.
    for (int i = 0; i < 8; ++i)
        context.corners[i] = {x[kX[i % 4]], y[kY[i % 4]], z[i / 4], 1.0f};
    // The mesh points into this very context, so a copied context would still refer to the corners
    // of the first. The triangle indices are borrowed too and must outlive it.
    context.mesh.vertices = context.corners;
    context.mesh.vertexCount = 8;
    context.mesh.triangles = reinterpret_cast<const MeshTriangle*>(triangles);
    context.mesh.triangleCount = 12;
    context.matrix = matrix;
}

namespace {

// Works from an inside-out rectangle, where the first point within the starting limits sets both
// ends. fmin and fmax pass over a NaN lane and keep the other value.
void widen(ScreenRect& rect, const Vector4f& v)
{
    rect.min = {std::fmin(rect.min.x, v.x), std::fmin(rect.min.y, v.y), std::fmin(rect.min.z, v.z),
                std::fmin(rect.min.w, v.w)};
    rect.max = {std::fmax(rect.max.x, v.x), std::fmax(rect.max.y, v.y), std::fmax(rect.max.z, v.z),
                std::fmax(rect.max.w, v.w)};
}

} // namespace

// Sets the count afresh but only raises the footprint and widens the rectangle, so the caller must
// give both their starting values.
void countViewCornersInBox(const CameraRasterState& state, const BoxMeshContext& context, std::uint32_t* count,
                           const Box& box, float* footprint, ScreenRect* rect)
{
    *count = 0;
    // Also catches a box whose minimum lies above its maximum, since the difference is then
    // negative.
    if (box.max.x - box.min.x < kTinyW || box.max.y - box.min.y < kTinyW || box.max.z - box.min.z < kTinyW)
        return;
    const RasterView& v = state.view;
    // Same order as view corners 4 to 7, so that farScreen[i - 4] is the screen position of
    // viewCorners[i].
    const Vector4f farScreen[4] = {{v.clipMin.x, v.clipMin.y, v.clipMax.z, 1.0f},
                                   {v.clipMax.x, v.clipMin.y, v.clipMax.z, 1.0f},
                                   {v.clipMax.x, v.clipMax.y, v.clipMax.z, 1.0f},
                                   {v.clipMin.x, v.clipMax.y, v.clipMax.z, 1.0f}};
    Vector4f points[6], normals[6];
    computeBoxPlanes(context.corners, points, normals);
    for (int i = 0; i < 8; ++i) {
        if (!insideAllPlanes(points, normals, state.viewCorners[i]))
            continue;
        ++*count;
        if (i >= 4) {
            const float f = state.footprintScale * v.clipMax.z;
            if (f > *footprint)
                *footprint = f;
            widen(*rect, farScreen[i - 4]);
        }
    }
}

// The rectangle starts inside out, from clipMax to clipMin, ready for widen. A box out of view
// with no view corner inside leaves it so, with footprint 0, so check *visible before using
// either.
HRESULT projectBoxToCamera(const CameraRasterState& state, const Box& box, std::uint8_t* visible,
                           float* footprint, ScreenRect* rect)
{
    const RasterView& v = state.view;
    BoxMeshContext context;
    buildBoxMeshContext(context, state.viewProjection, box, state.boxTriangles);
    RasterState raster;
    setupRasterTarget(raster, &context, 1, v.zOffset, v.maxDepth, context.mesh, v.width, v.height, v.clipMin,
                      v.clipMax, state.sink.get());
    setRasterSpans(raster, nullptr);

    *footprint = 0.0f;
    *rect = {v.clipMax, v.clipMin};
    std::uint32_t count = 0;
    countViewCornersInBox(state, context, &count, box, footprint, rect);
    // With all eight corners inside, the box holds the whole view and clipping can be skipped; the
    // far corners have already set the footprint.
    if (count == 8) {
        *visible = 1;
        *rect = {v.clipMin, v.clipMax};
    } else {
        *visible = 0;
        BoxCorners source{&context.mesh};
        // Every triangle is clipped, even after one was found visible, because each may widen the
        // rectangle or raise the footprint.
        for (std::uint32_t t = 0; t < 12; ++t) {
            const ClipVertex* poly = nullptr;
            const int fan = raster::clipTriangle(raster, context.matrix, t, source, &poly);
            if (fan < 1)
                continue;
            // A fan of n triangles has n + 2 vertices: a triangle cut to a quadrilateral gives a
            // fan of 2 and four vertices.
            for (int i = 0; i < fan + 2; ++i) {
                const float f = state.footprintScale * poly[i].screen.z;
                if (f > *footprint)
                    *footprint = f;
                widen(*rect, poly[i].screen);
            }
            *visible = 1;
        }
        if (count >= 2 && !*visible) {
            *visible = 1;
            *rect = {v.clipMin, v.clipMax};
            *footprint = state.footprintScale * v.maxDepth;
        }
    }
    raster.sink.reset();
    return S_OK;
}

} // namespace vm
