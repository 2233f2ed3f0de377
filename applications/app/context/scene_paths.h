// The render scene as the application's code speaks to it: nodes named by
// backslash paths from the root's children down (an empty path is the
// root), kinds the application makes, and a depth-first listing of what
// the scene holds. Sibling names are kept unique here, so a path names one
// node.
//
// Threads: the main thread, as every scene change.
#pragma once

#include "applications/render/scene/grid_light_nodes.h"
#include "applications/render/scene/scene_interfaces.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

// The groups of the initial graph that hold the current component's
// cameras and its geometry.
inline constexpr char16_t kSceneCamerasPath[] = u"reconstruction\\cameras";
inline constexpr char16_t kSceneGeometryPath[] = u"reconstruction\\geometry";

// Points: a point set whose values are the points' item ids. Other: a kind
// the application does not make through these helpers.
enum class SceneNodeKind : std::uint32_t { Group = 0, Grid = 1, Light = 2, Points = 3, Other = 4 };

// What the listing tells of a node.
struct SceneNodeRecord {
    std::u16string path; // names joined by a backslash, without the root
    SceneNodeKind kind = SceneNodeKind::Group;
    // 0 while the node shows in the views a node is created for (mask 1).
    std::uint32_t viewMask = 0;
    // A light's unit direction and colour word as the node holds them.
    LightRecord light{};
    std::uint32_t pointCount = 0; // a point set's committed points
};

inline constexpr std::uint32_t kCreatedViewMask = 1;

// A node of `kind` not in any scene yet, named `name` (null: no name); a
// light is set from `light` when given. E_INVALIDARG for Other.
HRESULT createKindNode(SceneNodeKind kind, const char16_t* name, const LightRecord* light, ISceneNode** out);

// E_FAIL for an unknown path (or a path through a node that is not a
// group); null or empty: the root.
HRESULT findSceneNode(IRenderScene* scene, const char16_t* path, ISceneNode** out);
bool hasSceneNode(IRenderScene* scene, const char16_t* path);

// Adds `node` under the group at `parentPath`: E_INVALIDARG for a node
// without a usable name (empty or holding a backslash) or one whose name a
// sibling has, E_FAIL for an unknown parent, E_NOINTERFACE for a parent
// that is not a group.
HRESULT addSceneChild(IRenderScene* scene, const char16_t* parentPath, ISceneNode* node);
// The same for a new node of `kind`.
HRESULT addSceneNode(IRenderScene* scene, const char16_t* parentPath, const char16_t* name, SceneNodeKind kind,
                     const LightRecord* light = nullptr);

// E_FAIL for an unknown path; E_INVALIDARG for a null matrix.
HRESULT setSceneViewMask(IRenderScene* scene, const char16_t* path, std::uint32_t mask);
HRESULT setSceneTransform(IRenderScene* scene, const char16_t* path, const float matrix[16]);
HRESULT getSceneTransform(IRenderScene* scene, const char16_t* path, float matrix[16]);

// Every child of the node at `path` with its descendants; E_FAIL for an
// unknown path, S_OK for a node that holds none.
HRESULT removeSceneChildren(IRenderScene* scene, const char16_t* path);
// The child named `name` of the group at `parentPath` with its
// descendants; S_FALSE when there is no such child, E_FAIL for an unknown
// parent.
HRESULT removeSceneChild(IRenderScene* scene, const char16_t* parentPath, const char16_t* name);

// Fills and commits the point set at `path`: `count` vertices of four
// floats (x, y, z and the packed colour word's bits) and as many item ids.
// E_FAIL for an unknown path, E_INVALIDARG for a node of another kind or
// missing arrays.
HRESULT setScenePoints(IRenderScene* scene, const char16_t* path, const float* vertices, const std::uint32_t* itemIds,
                       std::uint32_t count);

// The nodes below the root, depth first: a node, then its children in
// index order.
HRESULT listSceneNodes(IRenderScene* scene, std::vector<SceneNodeRecord>& out);

// Shuts a scene down when it goes out of scope. Attached nodes hold their
// scene, so a scene is freed only once it was shut down.
class SceneShutdown {
public:
    explicit SceneShutdown(IRenderScene* scene) : scene_(scene) {}
    ~SceneShutdown()
    {
        if (scene_)
            (void)scene_->shutdown();
    }
    SceneShutdown(const SceneShutdown&) = delete;
    SceneShutdown& operator=(const SceneShutdown&) = delete;

private:
    IRenderScene* scene_;
};

// The kind a node is listed as.
SceneNodeKind sceneNodeKindOf(ISceneNode* node);

} // namespace vm
