/*
 * Fills an empty render scene with its starting nodes: a grid, a "reconstruction" group with four
 * subgroups, and a "lights" group with four directional lights. Nodes are made one at a time,
 * given their view mask and then added to their parent. The light records are computed once and
 * shared by all callers. A failure ends the work at once, and what was added before it stays in
 * the scene.
 */
#include "applications/app/context/scene_setup.h"

#include "applications/app/context/scene_paths.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/scene/scene_node.h"

#include <array>
#include <cmath>

namespace vm {

namespace {

LightRecord makeLight(float x, float y, float z, std::uint32_t colour)
{
    LightRecord light{};
    light.direction[0] = x;
    light.direction[1] = y;
    light.direction[2] = z;
    light.colour = colour;
    return light;
}

HRESULT addNode(ISceneGroup* parent, IUnknown* child, std::uint32_t viewMask)
{
    // Grid, group and light come in through different interfaces; the query brings them all to the
    // node interface that addChild takes.
    Holder<ISceneNode> node = queryNode<ISceneNode>(child);
    if (!node)
        return E_NOINTERFACE;
    node->setViewMask(viewMask);
    const HRESULT hr = parent->addChild(node.get());
    // Turns other success codes into S_OK, so callers see either a failure or S_OK.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT addGroup(ISceneGroup* parent, const char16_t* name, std::uint32_t viewMask, Holder<ISceneGroup>& out)
{
    // `out` is filled before the group is added, so it holds the group even when adding fails.
    VM_RETURN_IF_FAILED(createGroupNode(out.put(), name));
    return addNode(parent, out.get(), viewMask);
}

} // namespace

const LightRecord* initialLights()
{
    // The angle between a cube's diagonal and a face normal; the four
    // directions share its sine and cosine, taken once in single precision.
    static const std::array<LightRecord, 4> lights = [] {
        // In radians, about 54.74 degrees: ca is about 0.577 and sa about 0.816. The first light
        // is then (0.408, 0.707, 0.577), whose squares 0.167 + 0.5 + 0.333 add up to 1. The first
        // three directions are perpendicular to each other; the fourth points straight down the z
        // axis.
        const float a = 0.9553166f;
        const float c45 = std::cos(0.78539816f);
        const float s45 = std::sin(0.78539816f);
        const float ca = std::cos(a);
        const float sa = std::sin(a);
        return std::to_array<LightRecord>({
            makeLight(c45 * ca, s45, c45 * sa, 0xFF4E87B4u),
            makeLight(c45 * ca, -s45, c45 * sa, 0xFFB4B4B4u),
            makeLight(-sa, 0.0f, c45 * sa, 0xFFB49C7Du),
            makeLight(0.0f, 0.0f, -1.0f, 0xFF803521u),
        });
    }();
    // The array is static, so the pointer stays valid after the call and must not be freed.
    return lights.data();
}

HRESULT setupRenderScene(IRenderScene* scene, IChangeListener* listener)
{
    if (!scene)
        return E_INVALIDARG;
    Holder<ISceneGroup> root;
    VM_RETURN_IF_FAILED(scene->getRoot(root.put()));
    Holder<IGridGeometry> grid;
    VM_RETURN_IF_FAILED(createGridNode(grid.put()));
    VM_RETURN_IF_FAILED(addNode(root.get(), grid.get(), kCreatedViewMask));

    // The reconstruction shows in the views of masks 1 and 8, its cameras
    // and models also in view 2.
    Holder<ISceneGroup> reconstruction;
    // The mask is a sum of bits: 9 is 8 + 1, and the 3 used below is 2 + 1.
    VM_RETURN_IF_FAILED(addGroup(root.get(), u"reconstruction", 9, reconstruction));
    struct Child {
        const char16_t* name;
        std::uint32_t viewMask;
    };
    // "geometry" and "cameras" are also spelled out in kSceneGeometryPath and kSceneCamerasPath; a
    // rename here must be made there too, or lookups by those paths fail.
    static const Child children[] = {{u"geometry", 1}, {u"cameras", 3}, {u"residuals", 1}, {u"models", 3}};
    for (const Child& child : children) {
        Holder<ISceneGroup> group;
        VM_RETURN_IF_FAILED(addGroup(reconstruction.get(), child.name, child.viewMask, group));
    }

    Holder<ISceneGroup> lights;
    VM_RETURN_IF_FAILED(addGroup(root.get(), u"lights", kCreatedViewMask, lights));
    const LightRecord* records = initialLights();
    for (int i = 0; i < 4; ++i) {
        // Gives "light0" to "light3". One character holds the number, so this works for at most
        // ten lights.
        const char16_t name[] = {u'l', u'i', u'g', u'h', u't', static_cast<char16_t>(u'0' + i), 0};
        Holder<IDirectionalLightNode> light;
        VM_RETURN_IF_FAILED(createNamedLightNode(name, light.put()));
        VM_RETURN_IF_FAILED(light->setLight(kDirectionalLightType, &records[i]));
        VM_RETURN_IF_FAILED(addNode(lights.get(), light.get(), kCreatedViewMask));
    }
    // Registered last, so the listener is not yet observing while the graph is built.
    if (listener)
        VM_RETURN_IF_FAILED(scene->addObserver(listener, NodeChangeFlags::ChangeTransform));
    return S_OK;
}

} // namespace vm
