// Fakes for the widget tests: a pivot object that answers one box and
// records what it was asked, a transform-handler list it hands out, a tool
// geometry with a mesh the test writes, and the view block of a view
// camera computed as the render target computes it.
#pragma once

#include "applications/core/math/matrix.h"
#include "applications/render/scene/view_camera_node.h"
#include "applications/render/tools/interaction_tool.h"
#include "applications/render/tools/pivot_manager.h"
#include "applications/render/tools/tool_geometry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vm::testing {

// Matrices here serve row vectors, so a translation sits in elements 12 to 14.
inline constexpr float kIdentity16[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The camera's pose, projection and view-projection for a width x height
// target (row vectors: world x inverse(pose) x projection).
inline void fillViewBlock(IViewCamera* camera, std::uint32_t width, std::uint32_t height, RenderViewBlock* out)
{
    // ASSERT returns from this helper only. After a failure the rest of the block stays unfilled
    // and the caller goes on, with the test marked as failed.
    ASSERT_EQ(camera->getCameraMatrix(out->cameraToWorld), S_OK);
    ASSERT_EQ(camera->getProjectionMatrix(out->projection, width, height), S_OK);
    Matrix4f pose;
    Matrix4f projection;
    std::memcpy(pose.m, out->cameraToWorld, sizeof pose.m);
    std::memcpy(projection.m, out->projection, sizeof projection.m);
    Matrix4f inverse;
    invertMatrix4f(inverse, nullptr, pose);
    Matrix4f product;
    // With row vectors the left factor applies first: a world point goes through the inverse pose
    // into camera space and then through the projection. Swapping the factors would give a
    // different matrix.
    multiplyMatrix4f(product, inverse, projection);
    std::memcpy(out->viewProjection, product.m, sizeof product.m);
    out->width = width;
    out->height = height;
}

class FakeHandlerList final : public ComObject<FakeHandlerList, ITransformHandlerList> {
public:
    FakeHandlerList() { setInitialReferenceCount(1); }
    std::uint32_t getCount() override { return 0; }
    // The list is empty, so there is no valid index and each request is refused.
    HRESULT getHandler(std::uint32_t, ITransformHandler**) override { return E_INVALIDARG; }
};

// Answers every box question with `box` and `result`.
class FakePivotQueries final : public ComObject<FakePivotQueries, IPivotQueries> {
public:
    FakePivotQueries()
    {
        setInitialReferenceCount(1);
        // With an identity frame the box's min and max read directly as world coordinates until a
        // test writes another frame.
        std::memcpy(box.frame, kIdentity16, sizeof box.frame);
    }
    HRESULT getHandlers(IUnknown* items, ITransformHandlerList** out) override
    {
        // The argument is noted before the result is checked, so a refused request can be
        // inspected too. On refusal the out parameter is not written.
        handlersAskedFor = items;
        if (FAILED(handlersResult))
            return handlersResult;
        return list->QueryInterface(ITransformHandlerList::IID_, reinterpret_cast<void**>(out));
    }
    HRESULT computeSelectionBounds(ITransformHandlerList* handlers, std::uint32_t frameType, IUnknown* reference,
                                   BoundsInFrame* out) override
    {
        // queryToolBox passes the descriptor's query as frameType and the render target's camera
        // as reference, so these fields show what a geometry asked for. The box is written even
        // when result is a failure.
        lastHandlers = handlers;
        lastQuery = frameType;
        lastReference = reference;
        *out = box;
        return result;
    }
    HRESULT computeSelectionFrame(ITransformHandlerList*, std::uint32_t, IUnknown*, float out[16]) override
    {
        // The size is taken from box.frame because out is a pointer here, and sizeof out would be
        // the size of a pointer.
        std::memcpy(out, box.frame, sizeof box.frame);
        return result;
    }

    BoundsInFrame box{};
    HRESULT result = S_OK;
    HRESULT handlersResult = S_OK;
    // adopt takes over the one reference the constructor set, without adding another.
    Holder<FakeHandlerList> list = Holder<FakeHandlerList>::adopt(new FakeHandlerList);
    IUnknown* handlersAskedFor = nullptr;
    ITransformHandlerList* lastHandlers = nullptr;
    std::uint32_t lastQuery = 0;
    IUnknown* lastReference = nullptr;
};

// A geometry whose mesh and world matrix the test writes.
class FakeGeometry final : public ComObject<FakeGeometry, IToolGeometry, IRenderable> {
public:
    FakeGeometry() { setInitialReferenceCount(1); }

    // A triangle of `part` through three points (x, y, z).
    void addTriangle(std::int32_t part, const float a[3], const float b[3], const float c[3])
    {
        // Four floats make a vertex, and triangles share none. For the second triangle 12 floats
        // are already stored, so first is 3 and the indices are 3, 4 and 5.
        const auto first = static_cast<std::uint32_t>(vertices.size() / 4);
        for (const float* p : {a, b, c})
            vertices.insert(vertices.end(), {p[0], p[1], p[2], 1.0f});
        triangles.push_back({{first, first + 1, first + 2}, static_cast<std::uint32_t>(part), 0, 0, 0});
    }

    HRESULT invalidate() override
    {
        // getPickMesh reports this count as its changeCounter. Highlighting does not raise it
        // here, although it does in the descriptor geometry.
        ++invalidations;
        return S_OK;
    }
    IUnknown* getActiveView() override { return activeView; }
    HRESULT getFrame(IUnknown*, float out[16]) override
    {
        // The matrix is copied even when frameResult is a failure, and the view makes no
        // difference.
        std::memcpy(out, world, sizeof world);
        return frameResult;
    }
    HRESULT getPickMesh(IUnknown* view, ToolPickMesh* out) override
    {
        out->vertexCount = static_cast<std::uint32_t>(vertices.size() / 4);
        // These pointers lead into the vectors, so a mesh is valid only until the test adds to
        // them. The part count is the length of glow, which addTriangle does not extend: the test
        // sizes it itself.
        out->vertices = vertices.data();
        out->triangleCount = static_cast<std::uint32_t>(triangles.size());
        out->triangles = triangles.data();
        out->partCount = static_cast<std::uint32_t>(glow.size());
        out->glow = glow.data();
        out->changeCounter = invalidations;
        return getFrame(view, out->world);
    }
    HRESULT setActiveView(IUnknown* view) override
    {
        activeView = view;
        return S_OK;
    }
    bool setHighlight(std::uint32_t part) override
    {
        highlights.push_back(part);
        // The answer is fixed by the test and does not depend on whether the part differs from the
        // last one.
        return highlightChanges;
    }
    HRESULT beginInteraction() override
    {
        ++begins;
        return S_OK;
    }
    HRESULT endInteraction() override
    {
        ++ends;
        return S_OK;
    }
    HRESULT bind(ITransformHandlerList* target, IPivotQueries* pivot) override
    {
        ++binds;
        // The pointers are noted without a reference, and also when bindResult is a failure.
        boundTarget = target;
        boundPivot = pivot;
        return bindResult;
    }
    HRESULT unbind() override
    {
        ++unbinds;
        // Both pointers are cleared even when unbindResult reports a failure.
        boundTarget = nullptr;
        boundPivot = nullptr;
        return unbindResult;
    }
    GUID* getKind(GUID* out) override
    {
        *out = IOverlayGeometry::IID_;
        return out;
    }
    std::uint32_t getViewMask() override { return viewMask; }
    void setViewMask(std::uint32_t mask) override { viewMask = mask; }

    std::vector<float> vertices;
    std::vector<OverlayTriangle> triangles;
    std::vector<float> glow;
    float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    HRESULT frameResult = S_OK;
    HRESULT bindResult = S_OK;
    HRESULT unbindResult = S_OK;
    bool highlightChanges = true;
    std::uint32_t viewMask = 1;

    std::uint32_t invalidations = 0;
    IUnknown* activeView = nullptr;
    std::vector<std::uint32_t> highlights;
    int begins = 0;
    int ends = 0;
    int binds = 0;
    int unbinds = 0;
    ITransformHandlerList* boundTarget = nullptr;
    IPivotQueries* boundPivot = nullptr;
};

} // namespace vm::testing
