#include "applications/render/scene/highlight_nodes.h"

#include "applications/core/base/memory.h"
#include "applications/render/scene/scene_block_bytes.h"
#include "applications/render/scene/scene_node.h"

namespace vm {

namespace {

class CameraHighlightNode final : public SceneNodeObject<CameraHighlightNode, ICameraHighlightList> {
public:
    ~CameraHighlightNode() override { freeBlock(records_); }

    HRESULT init(const char16_t* name) { return setName(name); }

    HRESULT resize(std::uint32_t count, CameraFrustumRecord** records) override
    {
        if (count == 0)
            return E_INVALIDARG;
        if (!records)
            return E_POINTER;
        if (count != count_) {
            std::size_t bytes = 0;
            if (!sceneBlockBytes(count, sizeof(CameraFrustumRecord), &bytes))
                return E_OUTOFMEMORY;
            auto* block = static_cast<CameraFrustumRecord*>(allocateBlock(bytes));
            if (!block)
                return E_OUTOFMEMORY;
            freeBlock(records_);
            records_ = block;
            count_ = count;
        }
        *records = records_;
        return S_OK;
    }

    HRESULT commit() override { return notifyChange(NodeChangeFlags::ChangeGeometry); }

    HRESULT getRecords(std::uint32_t* count, const CameraFrustumRecord** records) override
    {
        if (!count || !records)
            return E_POINTER;
        *count = count_;
        *records = records_;
        return S_OK;
    }

private:
    CameraFrustumRecord* records_ = nullptr;
    std::uint32_t count_ = 0;
};

class HighlightRegionNode final : public SceneNodeObject<HighlightRegionNode, IHighlightRegionNode> {
public:
    HRESULT init() { return setName(u"suggestedGcpX"); }

    HRESULT setPosition(const float* position) override
    {
        for (int k = 0; k < 3; ++k)
            position_[k] = position ? position[k] : 0.0f;
        valid_ = position != nullptr;
        return notifyChange(NodeChangeFlags::ChangeGeometry);
    }

    const float* getPosition() override { return valid_ ? position_ : nullptr; }

private:
    float position_[3] = {};
    bool valid_ = false;
};

} // namespace

HRESULT createCameraHighlightNode(ICameraHighlightList** out, const char16_t* name)
{
    return createSceneNode<ICameraHighlightList, CameraHighlightNode>(out, name);
}

HRESULT createHighlightRegionNode(IHighlightRegionNode** out)
{
    return createSceneNode<IHighlightRegionNode, HighlightRegionNode>(out);
}

} // namespace vm
