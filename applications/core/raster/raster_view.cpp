/*
 * Fills the view and the rasteriser state that the drawing passes read. initRasterView derives the
 * clip box from the projection and target size, setupRasterTarget turns such a box into seven
 * planes, and setRasterSpans then adds the span limits from the stored size.
 */
#include "applications/core/raster/raster_view.h"

namespace vm {

HRESULT initRasterView(RasterView& view, float maxDepth, const Matrix4f& viewMatrix, const Matrix4f& projection,
                       std::uint32_t width, std::uint32_t height, std::uint32_t /*unused*/, const float* limit)
{
    view.view = viewMatrix;
    view.projection = projection;
    view.width = width;
    view.height = height;
    view.maxDepth = maxDepth;
    // Set before the clip box, whose near limit uses it. A projection(3, 2) of -0.5 gives 0.5, the
    // depth of clip z = 0.
    view.zOffset = -projection(3, 2);
    view.flag = 1;
    view.clipMin = {-0.01f, -0.01f, view.zOffset, 0.0f};
    view.clipMax = {static_cast<float>(width) - 0.99f, static_cast<float>(height) - 0.99f, maxDepth, 0.0f};
    if (limit) {
        // The limit is the last pixel index to keep: 39 gives 39.01, the same as the default for
        // width 40.
        view.clipMax.x = limit[0] + 0.01f;
        view.clipMax.y = limit[1] + 0.01f;
    }
    return S_OK;
}

namespace {

class NullTriangleSink final : public ComObject<NullTriangleSink, ITriangleSink> {
public:
    void onTriangle(std::uint32_t, const ClipVertex*, std::int32_t) override {}
};

} // namespace

HRESULT createNullTriangleSink(ITriangleSink** out)
{
    return createObject<ITriangleSink, NullTriangleSink>(out);
}

void setupRasterTarget(RasterState& state, void* context, std::uint8_t flag, float zOffset, float maxDepth,
                       const MeshRecord& mesh, std::uint32_t width, std::uint32_t height, const Vector4f& clipMin,
                       const Vector4f& clipMax, ITriangleSink* sink)
{
    state.sink.retain(sink);
    state.context = context;
    state.flag = flag;
    state.zOffset = zOffset;
    state.maxDepth = maxDepth;
    state.width = width;
    state.height = height;
    state.mesh = mesh;
    state.clipMin = clipMin;
    state.clipMax = clipMax;

    const Vector4f zero{0, 0, 0, 0};
    ClipPlane* p = state.planes;
    // b is zero where x/w - 0.5 equals the bound: with bound 39.01 and w = 2, at x = 79.02. The
    // near and far planes agree with their bounds only if clipMin.z is zOffset and clipMax.z is
    // maxDepth.
    p[kPlaneRight] = {zero, {-1, 0, 0, clipMax.x + 0.5f}, 0, -1.0f, clipMax.x};
    p[kPlaneBottom] = {zero, {0, -1, 0, clipMax.y + 0.5f}, 1, -1.0f, clipMax.y};
    p[kPlaneFar] = {{0, 0, maxDepth - zOffset, 0}, {0, 0, 1, 0}, 2, -1.0f, clipMax.z};
    p[kPlaneLeft] = {zero, {1, 0, 0, -(clipMin.x + 0.5f)}, 0, 1.0f, clipMin.x};
    p[kPlaneTop] = {zero, {0, 1, 0, -(clipMin.y + 0.5f)}, 1, 1.0f, clipMin.y};
    p[kPlaneNear] = {zero, {0, 0, 1, 0}, 2, 1.0f, clipMin.z};
    p[kPlaneW] = {zero, {0, 0, 0, 1}, 3, 1.0f, 0.0f};
}

void setRasterSpans(RasterState& state, void* depthBuffer)
{
    state.spanMin = {0, 0, 0, 0};
    state.spanMax = {static_cast<float>(state.width), static_cast<float>(state.height), 0, 0};
    state.depthBuffer = depthBuffer;
}

} // namespace vm
