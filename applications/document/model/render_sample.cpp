#include "applications/document/model/render_sample.h"

#include "applications/core/streams/stream_copy.h"

#include <cstring>

namespace vm {

namespace {

struct StoredSample {
    std::uint32_t tag;
    std::uint32_t version;
    std::uint32_t limit;
    std::uint32_t reserved;
    std::uint64_t pointCount;
    GUID reconstructionId;
};
static_assert(sizeof(StoredSample) == 40);

class StandInRenderSample final : public ComObject<StandInRenderSample, IRenderSample> {
public:
    HRESULT init(const StoredSample& stored)
    {
        stored_ = stored;
        return S_OK;
    }
    std::uint32_t getLimit() override { return stored_.limit; }
    std::uint64_t getPointCount() override { return stored_.pointCount; }
    HRESULT update(std::uint32_t) override { return S_OK; }
    HRESULT save(IStream* stream) override
    {
        if (!stream)
            return E_INVALIDARG;
        return writeExactly(stream, &stored_, sizeof stored_);
    }

private:
    StoredSample stored_{};
};

} // namespace

HRESULT createRenderSample(std::uint32_t limit, IReconstruction* reconstruction, IUnknown*, IRenderSample** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!reconstruction)
        return E_INVALIDARG;
    StoredSample stored{kRenderSampleTag, kRenderSampleVersion, limit, 0, 0, {}};
    const std::uint64_t total = reconstruction->getHeader()->totalPointCount;
    stored.pointCount = total < limit ? total : limit;
    VM_RETURN_IF_FAILED(reconstruction->getId(&stored.reconstructionId));
    return createObject<IRenderSample, StandInRenderSample>(out, stored);
}

HRESULT readRenderSample(IStream* stream, IRenderSample** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!stream)
        return E_INVALIDARG;
    StoredSample stored{};
    VM_RETURN_IF_FAILED(readExactly(stream, &stored, 8));
    if (stored.tag != kRenderSampleTag)
        return E_INVALIDARG;
    if (stored.version != kRenderSampleVersion)
        return kRenderSampleOtherVersion;
    VM_RETURN_IF_FAILED(readExactly(stream, reinterpret_cast<std::uint8_t*>(&stored) + 8, sizeof stored - 8));
    return createObject<IRenderSample, StandInRenderSample>(out, stored);
}

} // namespace vm
