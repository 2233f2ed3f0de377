// The ISampleSet operations shared by the objects that carry collected
// samples (the sample set and the cell grid).
#pragma once

#include "applications/mvs/fusion/sample_set.h"

#include <cstdint>
#include <utility>

namespace vm {

// E_INVALIDARG unless there is one radius per point, every pair names a
// point and every list lies within the pairs.
HRESULT checkSampleSetArrays(const SampleSetData& data);

// The ISampleSet operations over SampleSetData and a key index, for the
// objects that carry collected samples (the sample set and the cell grid).
// Derived fills data_ and, when it answers lists by key, builds keyIndex_.
template <class Derived, class... Secondary>
class SampleSetObject : public ComObject<Derived, ISampleSet, Secondary...> {
public:
    std::uint32_t partIndex() override { return data_.partIndex; }

    bool hasList(std::uint32_t key) override { return keyIndex_.contains(key); }

    HRESULT getList(std::uint32_t key, std::uint32_t, std::uint32_t expectedCount, std::uint32_t listCount,
                    Vector4f* outPoints, float* outWeights, SampleListHeader* outHeader) override
    {
        if (!outPoints || !outWeights || !outHeader)
            return E_POINTER;
        const ImageList* list = listOf(key);
        if (listCount == 0 || !list || list->pairCount != expectedCount)
            return E_INVALIDARG;
        for (std::uint32_t i = 0; i < list->pairCount; ++i) {
            const ObservationPair& pair = data_.pairs.data()[list->firstPair + i];
            outPoints[i] = data_.points.data()[pair.pointIndex];
            outWeights[i] = pair.weight;
        }
        *outHeader = {data_.min, data_.max, list->pairCount, {0, 0, 0}};
        return S_OK;
    }

    HRESULT getListCount(std::uint32_t key, std::uint32_t, std::uint32_t* outCount, std::uint32_t* outOne) override
    {
        if (!outCount || !outOne)
            return E_POINTER;
        const ImageList* list = listOf(key);
        if (!list)
            return E_INVALIDARG;
        *outCount = list->pairCount;
        *outOne = 1;
        return S_OK;
    }

    HRESULT getPoints(const Vector4f** outData, std::uint64_t* outCount) override
    {
        if (!outData || !outCount)
            return E_POINTER;
        *outData = data_.points.data();
        *outCount = data_.points.size();
        return S_OK;
    }

    HRESULT getPointsAndRadii(const Vector4f** outPoints, const float** outRadii, std::uint64_t* outCount) override
    {
        if (!outPoints || !outRadii || !outCount)
            return E_POINTER;
        *outPoints = data_.points.data();
        *outRadii = data_.radii.data();
        *outCount = data_.points.size();
        return S_OK;
    }

    HRESULT getPairs(const ObservationPair** outData, std::uint64_t* outCount) override
    {
        if (!outData || !outCount)
            return E_POINTER;
        *outData = data_.pairs.data();
        *outCount = data_.pairs.size();
        return S_OK;
    }

    HRESULT getLists(const ImageList** outData, std::uint64_t* outCount) override
    {
        if (!outData || !outCount)
            return E_POINTER;
        *outData = data_.lists.data();
        *outCount = data_.lists.size();
        return S_OK;
    }

    HRESULT reserved() override { return S_OK; }

    HRESULT getGrid(Vector4f* outOriginAndCell, Vector4f* outBounds) override
    {
        if (!outOriginAndCell)
            return E_INVALIDARG;
        outOriginAndCell[0] = data_.origin;
        outOriginAndCell[1] = data_.cellSize;
        if (outBounds) {
            outBounds[0] = data_.min;
            outBounds[1] = data_.max;
        }
        return S_OK;
    }

    HRESULT writeSampleSet(IStream* stream) override { return writeSampleSetBlock(stream, data_); }

protected:
    const ImageList* listOf(std::uint32_t key) const
    {
        const auto* node = keyIndex_.find(key);
        return node ? &data_.lists.data()[node->value] : nullptr;
    }

    // Lists in order, each at the head of its bucket, so that of two lists
    // of one key the later one is found.
    HRESULT buildKeyIndex()
    {
        const std::uint64_t lists = data_.lists.size();
        if (lists > 0xFFFFFFFFull)
            return E_OUTOFMEMORY;
        if (keyIndex_.bucketCount() < lists)
            VM_RETURN_IF_FAILED(keyIndex_.presize(lists));
        for (std::uint64_t i = 0; i < lists; ++i)
            VM_RETURN_IF_FAILED(keyIndex_.insert(data_.lists.data()[i].imageKey, std::uint32_t(i)));
        return S_OK;
    }

    SampleSetData data_;
    IdMap<std::uint32_t> keyIndex_;
};

} // namespace vm
