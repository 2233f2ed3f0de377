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
    HRESULT getDisplayPoints(std::uint32_t model, std::uint32_t modelCount, GrowableArray<double>& positions,
                             GrowableArray<std::uint32_t>& itemIds, GrowableArray<std::uint32_t>& colours) override
    {
        if (model >= modelCount)
            return E_INVALIDARG;
        std::uint64_t count = stored_.pointCount / modelCount + (model < stored_.pointCount % modelCount ? 1 : 0);
        if (count > kMaxDisplayPointsPerModel)
            return E_OUTOFMEMORY;
        VM_RETURN_IF_FAILED(positions.setSize(count * 3));
        VM_RETURN_IF_FAILED(itemIds.setSize(count));
        VM_RETURN_IF_FAILED(colours.setSize(count));
        // A fixed sequence per container and model.
        std::uint64_t state = 0x9E3779B97F4A7C15ull ^ (std::uint64_t(model) << 32);
        const auto* idBytes = reinterpret_cast<const std::uint8_t*>(&stored_.reconstructionId);
        for (int k = 0; k < 16; ++k)
            state = (state ^ idBytes[k]) * 0x100000001B3ull;
        const auto next = [&state]() {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return static_cast<std::uint32_t>(state >> 32);
        };
        for (std::uint64_t p = 0; p < count; ++p) {
            for (int c = 0; c < 3; ++c)
                positions[p * 3 + c] = -1.5 + 3.0 * (next() / 4294967296.0);
            itemIds[p] = static_cast<std::uint32_t>(p);
            colours[p] = next() | 0xFF000000u;
        }
        return S_OK;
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
    const std::uint64_t total = reconstruction->getHeader()->totalVertices;
    stored.pointCount = total < limit ? total : limit;
    stored.reconstructionId = reconstruction->getReconstructionId();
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
