/*
 * Stores the data of two kinds of highlight and reports changes as geometry changes. The camera
 * list is written in two steps: resize silently hands out the node's own block to fill, and commit
 * sends the notification. The region node takes centre, parameters and colour separately, each
 * setter notifying by itself, with a flag for each of the first two that tells unset from zero.
 */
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
            // The new block is obtained before the old one is freed, so a failed allocation leaves
            // records_ and count_ as they were. Once it succeeds, pointers from earlier resize or
            // getRecords calls are no longer valid.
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

    // Before the first resize this answers S_OK with count 0 and a null pointer. The block stays
    // the node's property, so the caller must not free it.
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

    // Points into the node, so a later setPosition changes what the caller sees; copy the values
    // to keep them.
    const float* getPosition() override { return valid_ ? position_ : nullptr; }

    HRESULT setParameters(const float* parameters) override
    {
        for (std::uint32_t k = 0; k < kMarkerParameterCount; ++k)
            parameters_[k] = parameters ? parameters[k] : 0.0f;
        // The flag, not the values, says whether parameters are set: three zeros passed in count
        // as set, null does not.
        hasParameters_ = parameters != nullptr;
        return notifyChange(NodeChangeFlags::ChangeGeometry);
    }

    HRESULT getParameters(float out[kMarkerParameterCount]) override
    {
        if (!out)
            return E_POINTER;
        if (!hasParameters_)
            return E_FAIL;
        for (std::uint32_t k = 0; k < kMarkerParameterCount; ++k)
            out[k] = parameters_[k];
        return S_OK;
    }

    HRESULT setColour(std::uint32_t colour) override
    {
        colour_ = colour;
        return notifyChange(NodeChangeFlags::ChangeGeometry);
    }

    std::uint32_t getColour() override { return colour_; }

private:
    float position_[3] = {};
    float parameters_[kMarkerParameterCount] = {};
    // Opaque, with red 255, green 215 and blue 0.
    std::uint32_t colour_ = 0xFFFFD700u;
    bool valid_ = false;
    bool hasParameters_ = false;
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
