// What a model document needs of the 3-D scene and view to show itself:
// nodes by path (groups and point nodes), the view's display mode, the
// mesh display builder of the model tools and the tasks and commands that
// follow a scene change. The application answers it over its render scene;
// the document reaches it through its host.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/math/matrix.h"

#include <cstdint>

namespace vm {

struct IModelDocument;

// The view's display modes.
inline constexpr std::uint32_t kDisplayPoints = 1;
inline constexpr std::uint32_t kDisplaySolid = 2;
inline constexpr std::uint32_t kDisplaySweet = 3;
inline constexpr std::uint32_t kDisplayAutomatic = 4;
// The triangle budget of the mesh display builder without a GPU.
inline constexpr std::uint64_t kDefaultTriangleBudget = 10000000;

class ModelScene {
public:
    virtual ~ModelScene() = default;

    // Nodes, by path (names joined by a backslash).
    virtual bool hasNode(const char16_t* path) = 0;
    virtual HRESULT addGroupNode(const char16_t* parentPath, const char16_t* name) = 0;
    // S_FALSE when there is no such child.
    virtual HRESULT removeChild(const char16_t* parentPath, const char16_t* name) = 0;
    virtual HRESULT removeAllChildren(const char16_t* path) = 0;
    virtual HRESULT setTransform(const char16_t* path, const Matrix4f& matrix) = 0;
    // The names of the node's children, in order, each ended by a zero
    // unit, the list by a second one; the text lives until the next call.
    virtual const char16_t* childNames(const char16_t* path) = 0;
    // A point node under `parentPath` with both colours (0, 0, 0, 1), its
    // model index, `count` vertices of four floats and as many item ids,
    // committed.
    virtual HRESULT addPointNode(const char16_t* parentPath, const char16_t* name, std::uint32_t model,
                                 const float* vertices, const std::uint32_t* itemIds, std::uint32_t count) = 0;

    // The view: re-chooses its display mode for the active item and gives
    // it; stores a mode through a posted task.
    virtual std::uint32_t chooseRenderMode() = 0;
    virtual HRESULT postDisplayMode(std::uint32_t mode) = 0;

    // The mesh display builder.
    virtual HRESULT buildModelMeshNodes(IModelDocument* document, std::uint32_t mode, const Matrix4f* clip) = 0;
    virtual HRESULT buildModelPartMeshNode(IModelDocument* document, std::uint32_t model, std::uint32_t mode,
                                           const Matrix4f* clip) = 0;
    virtual void showRestrictedRenderingMessage() = 0;

    // Work that follows on the main queue.
    virtual HRESULT postModelPartTask(bool shown, const GUID& documentId, std::uint32_t model) = 0;
    virtual HRESULT postHighlightTasks() = 0;
    virtual HRESULT postRemoveReconstructionBox() = 0;
    virtual HRESULT postReplaceRegionFromMatrix(const GUID& componentId, const Matrix4f& box) = 0;
    virtual HRESULT refreshClippingBox(const GUID& componentId) = 0;
    virtual bool isUndoing() = 0;
};

// Keeps the points whose (x, y, z, 1) M has first three components of
// absolute value at most 1 (no division; NaN stays); all without M.
// Writes the kept points as x, y, z and the colour's bits, and their item
// ids; returns the kept count.
std::uint32_t clipDisplayPoints(const double* positions, const std::uint32_t* itemIds, const std::uint32_t* colours,
                                std::uint32_t count, const Matrix4f* m, float* vertices, std::uint32_t* keptIds);

} // namespace vm
