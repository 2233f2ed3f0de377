/*
 * Keeps the settings of the grid and the directional light as plain fields that are read back
 * through getters. Each setter checks its input, stores the values and ends in notifyChange with a
 * geometry or light bit. The light is converted once, in setLight, and getLightData hands out the
 * finished block. The create functions share one template that builds the node and names it.
 */
#include "applications/render/scene/grid_light_nodes.h"

#include "applications/render/scene/scene_node.h"

#include <cmath>
#include <limits>

namespace vm {

namespace {

class GridNode final : public SceneNodeObject<GridNode, IGridGeometry> {
public:
    HRESULT setGrid(float cellSize, std::uint32_t halfCount) override
    {
        // Written so that a NaN cell size is refused too.
        if (!(cellSize > 0.0f) || halfCount > kMaxGridHalfCount)
            return E_INVALIDARG;
        cellSize_ = cellSize;
        halfCount_ = halfCount;
        return notifyChange(NodeChangeFlags::ChangeGeometry);
    }
    float getCellSize() override { return cellSize_; }
    std::uint32_t getHalfCount() override { return halfCount_; }

private:
    float cellSize_ = 1.0f;
    std::uint32_t halfCount_ = kMaxGridHalfCount;
};

class DirectionalLightNode final : public SceneNodeObject<DirectionalLightNode, IDirectionalLightNode> {
public:
    HRESULT setLight(std::uint32_t type, const LightRecord* record) override
    {
        // Stored before the checks, so getLightType answers the type last asked for even when the
        // call fails; after a refused type data_ still holds the previous light.
        type_ = type;
        if (type != kDirectionalLightType)
            return E_NOTIMPL;
        if (!record)
            return E_INVALIDARG;
        const float x = record->direction[0];
        const float y = record->direction[1];
        const float z = record->direction[2];
        const float length = std::sqrt(x * x + y * y + z * z);
        // The length is tested, not the components. Dividing by an infinite length would turn
        // finite components into 0 and infinite ones into NaN, so all four values become NaN
        // together.
        if (std::isinf(length)) {
            const float nan = std::numeric_limits<float>::quiet_NaN();
            data_[0] = data_[1] = data_[2] = data_[3] = nan;
        } else if (length == 0.0f) {
            data_[0] = data_[1] = data_[2] = data_[3] = 0.0f;
        } else {
            data_[0] = x / length;
            data_[1] = y / length;
            data_[2] = z / length;
            data_[3] = 0.0f;
        }
        // The record's colour is 0xAARRGGBB.
        const std::uint32_t colour = record->colour;
        // For 0x80FF0000 this gives red 1, green and blue 0, and alpha 128 / 255, about 0.502;
        // alpha sits in the top byte but is stored last.
        data_[4] = static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
        data_[5] = static_cast<float>((colour >> 8) & 0xFF) / 255.0f;
        data_[6] = static_cast<float>(colour & 0xFF) / 255.0f;
        data_[7] = static_cast<float>((colour >> 24) & 0xFF) / 255.0f;
        hasData_ = true;
        return notifyChange(NodeChangeFlags::ChangeLight);
    }
    HRESULT getLightData(std::uint64_t* size, const float** data) override
    {
        if (!size || !data)
            return E_INVALIDARG;
        // The pointer handed out below is the node's own array: it lives as long as the node, and
        // the next setLight rewrites it in place.
        if (!hasData_)
            return E_FAIL;
        *size = kLightDataBytes;
        *data = data_;
        return S_OK;
    }
    std::uint32_t getLightType() override { return type_; }

private:
    alignas(16) float data_[8] = {};
    static_assert(sizeof(data_) == kLightDataBytes);
    bool hasData_ = false;
    std::uint32_t type_ = kDirectionalLightType;
};

template <class I, class T>
HRESULT createNamed(I** out, const char16_t* name)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The Holder keeps the node until naming has succeeded, so a failure on the way releases it
    // and leaves *out null.
    Holder<I> made;
    VM_RETURN_IF_FAILED((createObject<I, T>(made.put())));
    if (name) {
        Holder<ISceneNode> node;
        VM_RETURN_IF_FAILED(made->QueryInterface(ISceneNode::IID_, reinterpret_cast<void**>(node.put())));
        VM_RETURN_IF_FAILED(node->setName(name));
    }
    *out = made.detach();
    return S_OK;
}

} // namespace

HRESULT createGridNode(IGridGeometry** out) { return createNamed<IGridGeometry, GridNode>(out, u"grid"); }

HRESULT createLightNode(IDirectionalLightNode** out)
{
    return createNamed<IDirectionalLightNode, DirectionalLightNode>(out, nullptr);
}

HRESULT createNamedLightNode(const char16_t* name, IDirectionalLightNode** out)
{
    return createNamed<IDirectionalLightNode, DirectionalLightNode>(out, name);
}

} // namespace vm
