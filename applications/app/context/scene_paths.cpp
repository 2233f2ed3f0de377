/*
 * Works on render scene nodes by their backslash-separated paths: it makes, finds, adds, changes,
 * removes and lists them. The calls that take a path resolve it through findSceneNode, and those
 * that deal with children then ask the node for its group interface. The add calls refuse an empty
 * name, a name with a separator and a name already taken in the group, so a path built from such
 * names leads to one node. The listing goes the other way and turns the tree into flat records
 * with full paths.
 */
#include "applications/app/context/scene_paths.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/scene/point_set_node.h"
#include "applications/render/scene/scene_node.h"

#include <cmath>
#include <cstring>

namespace vm {

namespace {

constexpr char16_t kPathSeparator = u'\\';
// Deeper trees are not built by the application; the listing stops there
// rather than recurse without end.
constexpr int kMaxListingDepth = 256;

// A separator inside a name would read as a step in the path: a node "a\b" could not be told from
// "b" inside "a".
bool usableName(const char16_t* name)
{
    if (!name || !*name)
        return false;
    for (const char16_t* c = name; *c; ++c)
        if (*c == kPathSeparator)
            return false;
    return true;
}

bool sameName(const char16_t* a, const char16_t* b) { return a && b && std::u16string_view(a) == b; }

HRESULT findGroup(IRenderScene* scene, const char16_t* path, ISceneGroup** out)
{
    Holder<ISceneNode> node;
    VM_RETURN_IF_FAILED(findSceneNode(scene, path, node.put()));
    return node->QueryInterface(ISceneGroup::IID_, reinterpret_cast<void**>(out));
}

// The child of `group` named `name`, or null.
Holder<ISceneNode> childNamed(ISceneGroup* group, const char16_t* name)
{
    // A child that cannot be fetched is passed over. Names are compared exactly, case included,
    // and a null name matches nothing.
    const std::uint32_t count = group->getChildCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        Holder<ISceneNode> child;
        if (SUCCEEDED(group->getChild(i, child.put())) && sameName(child->getName(), name))
            return child;
    }
    return nullptr;
}

std::uint32_t colourWord(const float rgba[4])
{
    std::uint32_t word = 0;
    // Stored as red, green, blue, alpha; the word is 0xAARRGGBB.
    const int shifts[4] = {16, 8, 0, 24};
    for (int i = 0; i < 4; ++i) {
        // The limits are tested before the cast, because a negative or too large float has no
        // defined unsigned value. Red 1, green 0.5, blue 0 and alpha 1 scale to 255, 128 (127.5
        // rounded up), 0 and 255, which gives 0xFFFF8000.
        const float scaled = std::round(rgba[i] * 255.0f);
        const std::uint32_t byte = scaled <= 0.0f ? 0u : scaled >= 255.0f ? 255u : static_cast<std::uint32_t>(scaled);
        word |= byte << shifts[i];
    }
    return word;
}

SceneNodeRecord recordOf(ISceneNode* node, const std::u16string& path)
{
    SceneNodeRecord record;
    record.path = path;
    record.kind = sceneNodeKindOf(node);
    const std::uint32_t mask = node->getViewMask();
    // In a record, 0 stands for the mask a node has from its creation, so a reader need not know
    // that value.
    record.viewMask = mask == kCreatedViewMask ? 0 : mask;
    if (record.kind == SceneNodeKind::Light) {
        Holder<IDirectionalLightNode> light = queryNode<IDirectionalLightNode>(node);
        std::uint64_t size = 0;
        const float* data = nullptr;
        // The size is checked before the floats are read. The direction is floats 0 to 2 and the
        // colour floats 4 to 7; float 3 is skipped. If a test fails, the record keeps its default
        // light.
        if (light && SUCCEEDED(light->getLightData(&size, &data)) && size >= kLightDataBytes) {
            for (int i = 0; i < 3; ++i)
                record.light.direction[i] = data[i];
            record.light.colour = colourWord(data + 4);
        }
    } else if (record.kind == SceneNodeKind::Points) {
        Holder<IScenePointSet> points = queryNode<IScenePointSet>(node);
        std::uint32_t count = 0;
        const ScenePoint* data = nullptr;
        if (points && SUCCEEDED(points->getPoints(&count, &data)))
            record.pointCount = count;
    }
    return record;
}

// Lists a node before its children, so whoever rebuilds the tree in this order meets a parent
// first. The root itself gets no record, and its children have paths without a leading separator:
// "a", then "a\b".
void listBelow(ISceneGroup* group, const std::u16string& prefix, int depth, std::vector<SceneNodeRecord>& out)
{
    if (depth > kMaxListingDepth)
        return;
    const std::uint32_t count = group->getChildCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        Holder<ISceneNode> child;
        if (FAILED(group->getChild(i, child.put())))
            continue;
        const char16_t* name = child->getName();
        std::u16string path = prefix.empty() ? std::u16string() : prefix + kPathSeparator;
        path += name ? name : u"";
        out.push_back(recordOf(child.get(), path));
        Holder<ISceneGroup> sub = queryNode<ISceneGroup>(child.get());
        if (sub)
            listBelow(sub.get(), path, depth + 1, out);
    }
}

} // namespace

// A null node, a node whose getKind answers false and an unknown kind come out as Other, so
// callers need no error path.
SceneNodeKind sceneNodeKindOf(ISceneNode* node)
{
    GUID kind{};
    if (!node || !node->getKind(&kind))
        return SceneNodeKind::Other;
    if (kind == kGroupNodeKind)
        return SceneNodeKind::Group;
    if (kind == kGridNodeKind)
        return SceneNodeKind::Grid;
    if (kind == kDirectionalLightKind)
        return SceneNodeKind::Light;
    if (kind == kPointSetKind)
        return SceneNodeKind::Points;
    return SceneNodeKind::Other;
}

HRESULT createKindNode(SceneNodeKind kind, const char16_t* name, const LightRecord* light, ISceneNode** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The factories hand out different interfaces; the new object is held here as IUnknown so that
    // one query after the switch can fetch its node interface.
    Holder<IUnknown> made;
    switch (kind) {
    case SceneNodeKind::Group: {
        Holder<ISceneGroup> group;
        VM_RETURN_IF_FAILED(createGroupNode(group.put(), name));
        made.retain(group.get());
        break;
    }
    case SceneNodeKind::Grid: {
        Holder<IGridGeometry> grid;
        VM_RETURN_IF_FAILED(createGridNode(grid.put()));
        made.retain(grid.get());
        break;
    }
    case SceneNodeKind::Light: {
        Holder<IDirectionalLightNode> node;
        VM_RETURN_IF_FAILED(createNamedLightNode(name, node.put()));
        // Without a light record the node keeps what its factory gave it. The other kinds ignore
        // the record.
        if (light)
            VM_RETURN_IF_FAILED(node->setLight(kDirectionalLightType, light));
        made.retain(node.get());
        break;
    }
    case SceneNodeKind::Points: {
        Holder<IScenePointSet> points;
        VM_RETURN_IF_FAILED(createPointSetNode(points.put(), name));
        made.retain(points.get());
        break;
    }
    default:
        return E_INVALIDARG;
    }
    Holder<ISceneNode> node = queryNode<ISceneNode>(made.get());
    if (!node)
        return E_NOINTERFACE;
    // The grid's factory names it "grid"; the name asked for wins.
    if (kind == SceneNodeKind::Grid && name)
        VM_RETURN_IF_FAILED(node->setName(name));
    *out = node.detach();
    return S_OK;
}

HRESULT findSceneNode(IRenderScene* scene, const char16_t* path, ISceneNode** out)
{
    if (!out)
        return E_POINTER;
    if (!scene)
        return E_INVALIDARG;
    // A null or empty path goes to the scene as null, and the scene's answer is returned
    // unchanged.
    if (!path || !*path)
        return scene->findNodeByPath(nullptr, out);
    Holder<ISceneNode> node;
    // Found into a local holder, so the caller's pointer is not touched on failure. Out of memory
    // and E_POINTER pass through; other failures become E_FAIL.
    const HRESULT hr = scene->findNodeByPath(path, node.put());
    // A name of a node that is not a group inside the path: no such node.
    if (FAILED(hr))
        return hr == E_OUTOFMEMORY || hr == E_POINTER ? hr : E_FAIL;
    *out = node.detach();
    return S_OK;
}

bool hasSceneNode(IRenderScene* scene, const char16_t* path)
{
    Holder<ISceneNode> node;
    // A null path is refused here because findSceneNode accepts one. An empty path is looked up.
    return scene && path && SUCCEEDED(findSceneNode(scene, path, node.put()));
}

HRESULT addSceneChild(IRenderScene* scene, const char16_t* parentPath, ISceneNode* node)
{
    if (!scene || !node || !usableName(node->getName()))
        return E_INVALIDARG;
    Holder<ISceneGroup> group;
    VM_RETURN_IF_FAILED(findGroup(scene, parentPath, group.put()));
    // A second child of the same name could not be told from the first by its path.
    if (childNamed(group.get(), node->getName()))
        return E_INVALIDARG;
    const HRESULT hr = group->addChild(node);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT addSceneNode(IRenderScene* scene, const char16_t* parentPath, const char16_t* name, SceneNodeKind kind,
                     const LightRecord* light)
{
    if (!scene || !usableName(name))
        return E_INVALIDARG;
    Holder<ISceneGroup> group;
    VM_RETURN_IF_FAILED(findGroup(scene, parentPath, group.put()));
    if (childNamed(group.get(), name))
        return E_INVALIDARG;
    // Made only after the parent and the name have passed, so a refused call creates no node.
    Holder<ISceneNode> node;
    VM_RETURN_IF_FAILED(createKindNode(kind, name, light, node.put()));
    const HRESULT hr = group->addChild(node.get());
    return FAILED(hr) ? hr : S_OK;
}

HRESULT setSceneViewMask(IRenderScene* scene, const char16_t* path, std::uint32_t mask)
{
    Holder<ISceneNode> node;
    // A null path fails instead of being taken like an empty one, so a missing argument does not
    // change another node. The calls below do the same.
    if (!path || FAILED(findSceneNode(scene, path, node.put())))
        return E_FAIL;
    node->setViewMask(mask);
    return S_OK;
}

HRESULT setSceneTransform(IRenderScene* scene, const char16_t* path, const float matrix[16])
{
    Holder<ISceneNode> node;
    if (!path || FAILED(findSceneNode(scene, path, node.put())))
        return E_FAIL;
    if (!matrix)
        return E_INVALIDARG;
    const HRESULT hr = node->setLocalTransform(matrix);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT getSceneTransform(IRenderScene* scene, const char16_t* path, float matrix[16])
{
    Holder<ISceneNode> node;
    if (!path || FAILED(findSceneNode(scene, path, node.put())))
        return E_FAIL;
    if (!matrix)
        return E_INVALIDARG;
    // The caller gets a copy of the 16 floats, which later changes to the node do not affect.
    std::memcpy(matrix, node->getLocalTransform(), 16 * sizeof(float));
    return S_OK;
}

HRESULT removeSceneChildren(IRenderScene* scene, const char16_t* path)
{
    Holder<ISceneNode> node;
    if (!path || FAILED(findSceneNode(scene, path, node.put())))
        return E_FAIL;
    Holder<ISceneGroup> group = queryNode<ISceneGroup>(node.get());
    // A node that is not a group has no children to remove, which counts as success.
    return group ? group->removeAllChildren() : S_OK;
}

HRESULT removeSceneChild(IRenderScene* scene, const char16_t* parentPath, const char16_t* name)
{
    if (!parentPath || !name)
        return E_FAIL;
    Holder<ISceneNode> parent;
    if (FAILED(findSceneNode(scene, parentPath, parent.put())))
        return E_FAIL;
    Holder<ISceneGroup> group = queryNode<ISceneGroup>(parent.get());
    // S_FALSE tells that the parent exists but has no such child, or is not a group; a missing
    // parent is E_FAIL.
    Holder<ISceneNode> child = group ? childNamed(group.get(), name) : nullptr;
    if (!child)
        return S_FALSE;
    VM_RETURN_IF_FAILED(group->removeChild(child.get()));
    // What the child held goes with it: nothing keeps a removed subtree.
    (void)child->reset();
    return S_OK;
}

HRESULT setScenePoints(IRenderScene* scene, const char16_t* path, const float* vertices, const std::uint32_t* itemIds,
                       std::uint32_t count)
{
    Holder<ISceneNode> node;
    if (!path || FAILED(findSceneNode(scene, path, node.put())))
        return E_FAIL;
    Holder<IScenePointSet> points = queryNode<IScenePointSet>(node.get());
    // Null arrays are accepted with a count of 0, which empties the set.
    if (!points || (count && (!vertices || !itemIds)))
        return E_INVALIDARG;
    std::uint32_t held = 0;
    const ScenePoint* current = nullptr;
    VM_RETURN_IF_FAILED(points->getPoints(&held, &current));
    // Skipped when the set is empty and stays empty. Otherwise points and values are resized to
    // the same count, so that point i and id i belong together.
    if (count || held) {
        ScenePoint* target = nullptr;
        VM_RETURN_IF_FAILED(points->resizePoints(count, &target));
        std::uint32_t* values = nullptr;
        VM_RETURN_IF_FAILED(points->resizePointValues(count, &values));
        if (count) {
            if (!target || !values)
                return E_OUTOFMEMORY;
            // Four floats a vertex, the fourth the colour word's bits: the
            // point record's layout.
            static_assert(sizeof(ScenePoint) == 4 * sizeof(float));
            // Reads 4 floats a point: for 1000 points, 16000 bytes of vertices and 4000 bytes of
            // ids.
            std::memcpy(target, vertices, static_cast<std::size_t>(count) * sizeof(ScenePoint));
            std::memcpy(values, itemIds, static_cast<std::size_t>(count) * sizeof(std::uint32_t));
        }
    }
    return points->commitPoints();
}

HRESULT listSceneNodes(IRenderScene* scene, std::vector<SceneNodeRecord>& out)
{
    out.clear();
    if (!scene)
        return E_INVALIDARG;
    Holder<ISceneGroup> root;
    VM_RETURN_IF_FAILED(scene->getRoot(root.put()));
    // The strings and the vector can throw when memory runs out, so the walk runs inside
    // answerOutOfMemory.
    return answerOutOfMemory([&]() -> HRESULT {
        listBelow(root.get(), std::u16string(), 0, out);
        return S_OK;
    });
}

} // namespace vm
