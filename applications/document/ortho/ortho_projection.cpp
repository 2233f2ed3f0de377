#include "applications/document/ortho/ortho_projection.h"

#include "applications/core/streams/stream_copy.h"
#include "applications/core/text/guid_value.h"

namespace vm {

namespace {

// Stored: tag, version, id, component id, two raster values, the 13
// similarity values, the layer bits; little-endian.
class StandInProjection final
    : public ComObject<StandInProjection, IOrthoProjection, IGuidValue> {
public:
    HRESULT init() { return S_OK; }
    HRESULT init(const StandInOrthoProjection& content)
    {
        content_ = content;
        return S_OK;
    }
    HRESULT getId(GUID* out) override
    {
        if (!out)
            return E_POINTER;
        *out = content_.id;
        return S_OK;
    }
    HRESULT getComponentId(GUID* out) override
    {
        if (!out)
            return E_POINTER;
        *out = content_.componentId;
        return S_OK;
    }
    void getRasterValues(double out[2]) override
    {
        out[0] = content_.rasterValues[0];
        out[1] = content_.rasterValues[1];
    }
    const SimilarityTransform* getSimilarity() override { return &content_.similarity; }
    bool hasLayerItem(std::uint32_t index) override { return index < 2 && content_.layers[index]; }
    HRESULT save(IStream* stream) override
    {
        if (!stream)
            return E_POINTER;
        const std::uint32_t head[2] = {kOrthoProjectionTag, kStandInOrthoProjectionVersion};
        VM_RETURN_IF_FAILED(writeExactly(stream, head, sizeof head));
        VM_RETURN_IF_FAILED(writeExactly(stream, &content_.id, 16));
        VM_RETURN_IF_FAILED(writeExactly(stream, &content_.componentId, 16));
        VM_RETURN_IF_FAILED(writeExactly(stream, content_.rasterValues, 16));
        VM_RETURN_IF_FAILED(writeExactly(stream, &content_.similarity, sizeof(SimilarityTransform)));
        const std::uint32_t layers = (content_.layers[0] ? 1u : 0u) | (content_.layers[1] ? 2u : 0u);
        return writeExactly(stream, &layers, 4);
    }
    HRESULT FormatText(char16_t* buffer, std::uint64_t size) override
    {
        return formatGuidText(content_.id, buffer, size);
    }

    HRESULT load(IStream* stream)
    {
        std::uint32_t head[2] = {};
        VM_RETURN_IF_FAILED(readExactly(stream, head, sizeof head));
        if (head[0] != kOrthoProjectionTag || head[1] != kStandInOrthoProjectionVersion)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(readExactly(stream, &content_.id, 16));
        VM_RETURN_IF_FAILED(readExactly(stream, &content_.componentId, 16));
        VM_RETURN_IF_FAILED(readExactly(stream, content_.rasterValues, 16));
        VM_RETURN_IF_FAILED(readExactly(stream, &content_.similarity, sizeof(SimilarityTransform)));
        std::uint32_t layers = 0;
        VM_RETURN_IF_FAILED(readExactly(stream, &layers, 4));
        if (layers > 3)
            return E_INVALIDARG;
        content_.layers[0] = (layers & 1) != 0;
        content_.layers[1] = (layers & 2) != 0;
        return S_OK;
    }

private:
    StandInOrthoProjection content_{};
};

} // namespace

HRESULT createStandInOrthoProjection(const StandInOrthoProjection& content, IOrthoProjection** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IOrthoProjection, StandInProjection>(out, content);
}

HRESULT loadOrthoProjection(IStream* stream, IFileDiskCache*, IOrthoProjection** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!stream)
        return E_INVALIDARG;
    Holder<IOrthoProjection> made;
    VM_RETURN_IF_FAILED((createObject<IOrthoProjection, StandInProjection>(made.put())));
    VM_RETURN_IF_FAILED(static_cast<StandInProjection*>(made.get())->load(stream));
    *out = made.detach();
    return S_OK;
}

HRESULT createRegionFromProjection(IOrthoProjection* projection, IReconstructionRegion** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!projection)
        return E_INVALIDARG;
    RegionBlock block{};
    VM_RETURN_IF_FAILED(setString(block.globalCoordinateSystem, u"NONE"));
    VM_RETURN_IF_FAILED(setString(block.globalCoordinateSystemName, u"NONE"));
    const double centre[3] = {0, 0, 0};
    return createRegionRecord(out, block, centre, *projection->getSimilarity());
}

} // namespace vm
