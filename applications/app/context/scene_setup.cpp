#include "applications/app/context/scene_setup.h"

#include "applications/core/base/out_of_memory.h"

#include <array>
#include <cmath>
#include <vector>

namespace vm {

namespace {

constexpr char16_t kPathSeparator = u'\\';

struct SceneNode {
    SceneNodeRecord record;
    float transform[16];
};

void setIdentity(float matrix[16])
{
    for (int i = 0; i < 16; ++i)
        matrix[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

bool isChildOf(const std::u16string& path, const std::u16string& parent)
{
    if (parent.empty())
        return true;
    return path.size() > parent.size() + 1 && path.compare(0, parent.size(), parent) == 0 &&
           path[parent.size()] == kPathSeparator;
}

class RecordingRenderScene final : public ComObject<RecordingRenderScene, IRenderScene> {
public:
    HRESULT addNode(const char16_t* parentPath, const char16_t* name, SceneNodeKind kind,
                    const LightParameters* light) override
    {
        return answerOutOfMemory([&]() -> HRESULT {
            if (!name || !*name)
                return E_INVALIDARG;
            for (const char16_t* c = name; *c; ++c)
                if (*c == kPathSeparator)
                    return E_INVALIDARG;
            const std::u16string parent = parentPath ? parentPath : u"";
            if (!parent.empty() && !find(parent))
                return E_FAIL;
            const std::u16string path = parent.empty() ? std::u16string(name) : parent + kPathSeparator + name;
            if (find(path))
                return E_INVALIDARG;
            SceneNode node;
            node.record.path = path;
            node.record.kind = kind;
            if (light)
                node.record.light = *light;
            setIdentity(node.transform);
            nodes_.push_back(node);
            return S_OK;
        });
    }
    HRESULT setViewMask(const char16_t* path, std::uint32_t mask) override
    {
        SceneNode* node = path ? find(path) : nullptr;
        if (!node)
            return E_FAIL;
        node->record.viewMask = mask;
        return S_OK;
    }
    HRESULT setLocalTransform(const char16_t* path, const float matrix[16]) override
    {
        SceneNode* node = path ? find(path) : nullptr;
        if (!node || !matrix)
            return node ? E_INVALIDARG : E_FAIL;
        for (int i = 0; i < 16; ++i)
            node->transform[i] = matrix[i];
        return S_OK;
    }
    HRESULT getLocalTransform(const char16_t* path, float matrix[16]) override
    {
        SceneNode* node = path ? find(path) : nullptr;
        if (!node || !matrix)
            return node ? E_INVALIDARG : E_FAIL;
        for (int i = 0; i < 16; ++i)
            matrix[i] = node->transform[i];
        return S_OK;
    }
    HRESULT removeAllChildren(const char16_t* path) override
    {
        return answerOutOfMemory([&]() -> HRESULT {
            if (!path || !find(path))
                return E_FAIL;
            const std::u16string parent = path;
            std::erase_if(nodes_, [&](const SceneNode& n) { return isChildOf(n.record.path, parent); });
            return S_OK;
        });
    }
    HRESULT removeChild(const char16_t* path, const char16_t* name) override
    {
        return answerOutOfMemory([&]() -> HRESULT {
            // An empty path is the root, as for addNode.
            if (!path || !name || (*path && !find(path)))
                return E_FAIL;
            const std::u16string child = *path ? std::u16string(path) + kPathSeparator + name : std::u16string(name);
            if (!find(child))
                return S_FALSE;
            std::erase_if(
                nodes_, [&](const SceneNode& n) { return n.record.path == child || isChildOf(n.record.path, child); });
            return S_OK;
        });
    }
    HRESULT addChangeListener(IChangeListener* listener) override
    {
        return answerOutOfMemory([&]() -> HRESULT {
            if (!listener)
                return E_INVALIDARG;
            listeners_.emplace_back(listener);
            return S_OK;
        });
    }
    HRESULT deliverChanges() override { return S_OK; }
    HRESULT releaseContents() override
    {
        listeners_.clear();
        nodes_.clear();
        return S_OK;
    }
    bool hasNode(const char16_t* path) override { return path && find(path) != nullptr; }
    HRESULT setPointData(const char16_t* path, const float* vertices, const std::uint32_t* itemIds,
                         std::uint32_t count) override
    {
        SceneNode* node = path ? find(path) : nullptr;
        if (!node)
            return E_FAIL;
        if (node->record.kind != SceneNodeKind::Points || (count && (!vertices || !itemIds)))
            return E_INVALIDARG;
        node->record.pointCount = count;
        return S_OK;
    }
    std::uint32_t getNodeCount() override { return static_cast<std::uint32_t>(nodes_.size()); }
    HRESULT getNode(std::uint32_t index, SceneNodeRecord* out) override
    {
        if (!out)
            return E_POINTER;
        if (index >= nodes_.size())
            return E_INVALIDARG;
        *out = nodes_[index].record;
        return S_OK;
    }

private:
    SceneNode* find(const std::u16string& path)
    {
        for (SceneNode& node : nodes_)
            if (node.record.path == path)
                return &node;
        return nullptr;
    }

    std::vector<SceneNode> nodes_;
    std::vector<Holder<IChangeListener>> listeners_;
};

LightParameters makeLight(float x, float y, float z, std::uint32_t colour)
{
    LightParameters light{};
    light.direction[0] = x;
    light.direction[1] = y;
    light.direction[2] = z;
    light.colour = colour;
    return light;
}

} // namespace

HRESULT createRecordingRenderScene(IRenderScene** out) { return createObject<IRenderScene, RecordingRenderScene>(out); }

const LightParameters* initialLights()
{
    // The angle between a cube's diagonal and a face normal; the four
    // directions share its sine and cosine, taken once in single precision.
    static const std::array<LightParameters, 4> lights = [] {
        const float a = 0.9553166f;
        const float c45 = std::cos(0.78539816f);
        const float s45 = std::sin(0.78539816f);
        const float ca = std::cos(a);
        const float sa = std::sin(a);
        return std::to_array<LightParameters>({
            makeLight(c45 * ca, s45, c45 * sa, 0xFF4E87B4u),
            makeLight(c45 * ca, -s45, c45 * sa, 0xFFB4B4B4u),
            makeLight(-sa, 0.0f, c45 * sa, 0xFFB49C7Du),
            makeLight(0.0f, 0.0f, -1.0f, 0xFF803521u),
        });
    }();
    return lights.data();
}

HRESULT setupRenderScene(IRenderScene* scene, IChangeListener* listener)
{
    return answerOutOfMemory([&]() -> HRESULT {
        if (!scene)
            return E_INVALIDARG;
        if (listener)
            VM_RETURN_IF_FAILED(scene->addChangeListener(listener));
        VM_RETURN_IF_FAILED(scene->addNode(u"", u"grid", SceneNodeKind::Grid, nullptr));
        VM_RETURN_IF_FAILED(scene->addNode(u"", u"reconstruction", SceneNodeKind::Group, nullptr));
        VM_RETURN_IF_FAILED(scene->setViewMask(u"reconstruction", 9));
        struct Child {
            const char16_t* name;
            std::uint32_t viewMask;
        };
        static const Child children[] = {{u"geometry", 0}, {u"cameras", 3}, {u"residuals", 0}, {u"models", 3}};
        for (const Child& child : children) {
            VM_RETURN_IF_FAILED(scene->addNode(u"reconstruction", child.name, SceneNodeKind::Group, nullptr));
            if (child.viewMask) {
                const std::u16string path = std::u16string(u"reconstruction\\") + child.name;
                VM_RETURN_IF_FAILED(scene->setViewMask(path.c_str(), child.viewMask));
            }
        }
        VM_RETURN_IF_FAILED(scene->addNode(u"", u"lights", SceneNodeKind::Group, nullptr));
        const LightParameters* lights = initialLights();
        for (int i = 0; i < 4; ++i) {
            char16_t name[8] = {u'l', u'i', u'g', u'h', u't', static_cast<char16_t>(u'0' + i), 0, 0};
            VM_RETURN_IF_FAILED(scene->addNode(u"lights", name, SceneNodeKind::Light, &lights[i]));
        }
        return S_OK;
    });
}

} // namespace vm
