// The render scene as the context uses it, a stand-in scene that keeps its
// nodes as a list of paths, and the initial graph every project starts
// from. The real scene (with its renderer) replaces the stand-in through
// SceneService::createRenderScene.
#pragma once

#include "applications/app/context/context_interfaces.h"

#include <cstdint>
#include <string>

namespace vm {

// Points: a point node of a model (vertices of four floats: x, y, z and the
// packed colour's bits; an item id each).
enum class SceneNodeKind : std::uint32_t { Group = 0, Grid = 1, Light = 2, Points = 3 };

// A light node's parameter record: a unit direction, then the colour.
struct LightParameters {
    float direction[3];
    std::uint32_t colour;
};
static_assert(sizeof(LightParameters) == 16);

struct SceneNodeRecord {
    std::u16string path; // names joined by a backslash
    SceneNodeKind kind = SceneNodeKind::Group;
    std::uint32_t viewMask = 0; // 0: as created
    LightParameters light{};
    std::uint32_t pointCount = 0; // a point node's committed points
};

struct IRenderScene : IUnknown {
    static constexpr IID IID_ = makeGuid("858EF4F6-18F2-47F9-8E62-0800783C43F9");
    // Adds a node under the node at `parentPath` (empty: the root). Names
    // are unique among siblings: E_INVALIDARG for a taken, empty or
    // backslash-carrying name, E_FAIL for an unknown parent.
    virtual HRESULT addNode(const char16_t* parentPath, const char16_t* name, SceneNodeKind kind,
                            const LightParameters* light) = 0;
    // E_FAIL for an unknown path.
    virtual HRESULT setViewMask(const char16_t* path, std::uint32_t mask) = 0;
    virtual HRESULT setLocalTransform(const char16_t* path, const float matrix[16]) = 0;
    virtual HRESULT removeAllChildren(const char16_t* path) = 0;
    // The child and its descendants (empty path: a child of the root);
    // S_FALSE when there is no such child.
    virtual HRESULT removeChild(const char16_t* path, const char16_t* name) = 0;
    // One reference each, dropped by releaseContents.
    virtual HRESULT addChangeListener(IChangeListener* listener) = 0;
    // Tells the listeners about the nodes changed since the last call (the
    // pump calls it); a scene without live nodes has nothing to tell.
    virtual HRESULT deliverChanges() = 0;
    virtual HRESULT releaseContents() = 0;
    virtual std::uint32_t getNodeCount() = 0;
    // Nodes in the order they were added. E_INVALIDARG past the count.
    virtual HRESULT getNode(std::uint32_t index, SceneNodeRecord* out) = 0;
    // The node's local transform (identity when never set).
    virtual HRESULT getLocalTransform(const char16_t* path, float matrix[16]) = 0;
    virtual bool hasNode(const char16_t* path) = 0;
    // Fills and commits a point node: `count` vertices of four floats and
    // as many item ids. E_FAIL for an unknown path, E_INVALIDARG for a node
    // of another kind.
    virtual HRESULT setPointData(const char16_t* path, const float* vertices, const std::uint32_t* itemIds,
                                 std::uint32_t count) = 0;
};

HRESULT createRecordingRenderScene(IRenderScene** out);

// The four lights of the initial graph, directions in single precision.
const LightParameters* initialLights();

// Builds the initial graph in an empty scene and registers `listener`
// (may be null) for its changes. The first failure is returned.
HRESULT setupRenderScene(IRenderScene* scene, IChangeListener* listener);

} // namespace vm
