// A stand-in observation source for tests of the code that builds tables from
// observation lists: the test fills the vectors, and can make any operation
// fail to see the failure passed on.
#pragma once

#include "applications/core/math/observation_source.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vm::testing {

class FakeObservationSource final : public ComObject<FakeObservationSource, IObservationSource> {
public:
    HRESULT getObservationRecords(const ObservationRecord** out, std::uint32_t* count) override
    {
        if (!out || !count)
            return E_POINTER;
        if (FAILED(recordsResult))
            return recordsResult;
        *out = records.data();
        *count = static_cast<std::uint32_t>(records.size());
        return S_OK;
    }
    HRESULT getRowCount(std::uint32_t* out) override
    {
        if (!out)
            return E_POINTER;
        if (FAILED(rowCountResult))
            return rowCountResult;
        *out = rowCount;
        return S_OK;
    }
    HRESULT getObservationIndices(const std::uint32_t** out, std::uint32_t* count) override
    {
        if (!out || !count)
            return E_POINTER;
        if (FAILED(indicesResult))
            return indicesResult;
        *out = indices.data();
        *count = static_cast<std::uint32_t>(indices.size());
        return S_OK;
    }
    HRESULT getValueCount(std::uint32_t* out) override
    {
        if (!out)
            return E_POINTER;
        if (FAILED(valueCountResult))
            return valueCountResult;
        *out = valueCount;
        return S_OK;
    }

    // Appends a record of `owner` over the given values.
    void addRecord(std::uint32_t owner, std::initializer_list<std::uint32_t> values)
    {
        records.push_back({0, owner, static_cast<std::uint32_t>(indices.size()),
                           static_cast<std::uint32_t>(values.size())});
        indices.insert(indices.end(), values.begin(), values.end());
    }

    std::vector<ObservationRecord> records;
    std::vector<std::uint32_t> indices;
    std::uint32_t rowCount = 0;
    std::uint32_t valueCount = 0;
    HRESULT recordsResult = S_OK;
    HRESULT rowCountResult = S_OK;
    HRESULT indicesResult = S_OK;
    HRESULT valueCountResult = S_OK;
};

} // namespace vm::testing
