/*
 * Wraps finished cell grid data in an object that answers both as a sample set and as a cell grid.
 * The factory passes the data to init, which checks that samples, cell table and pyramid agree
 * before it takes them over. The write methods then hand the stored arrays to the block writers.
 */
#include "applications/mvs/fusion/cell_grid.h"

#include "applications/mvs/fusion/sample_set_object.h"

#include <utility>

namespace vm {

namespace {

class CellGrid final : public SampleSetObject<CellGrid, ICellGrid> {
public:
    HRESULT init(CellGridData&& data)
    {
        // Every check comes before the first move, so rejected data has not been moved from.
        VM_RETURN_IF_FAILED(checkSampleSetArrays(data.samples));
        std::uint64_t running = 0;
        // The cells must follow one another without gap or overlap. Counts 2, 0, 3 need first
        // points 0, 2, 2 and five points in all; an empty cell shares its start with the next one.
        for (std::uint64_t i = 0; i < data.cells.size(); ++i) {
            if (data.cells.data()[i].firstPoint != running)
                return E_INVALIDARG;
            running += data.cells.data()[i].pointCount;
        }
        if (running != data.samples.points.size())
            return E_INVALIDARG;
        std::uint64_t payload = 0;
        for (const PyramidLevelDescriptor& level : data.pyramid.levels)
            payload += pyramidLevelBytes(level);
        if (payload != data.pyramid.bytes.size())
            return E_INVALIDARG;
        data_ = std::move(data.samples);
        nodeBoxMin_ = data.nodeBoxMin;
        nodeBoxMax_ = data.nodeBoxMax;
        cells_ = std::move(data.cells);
        pyramid_.bytes = std::move(data.pyramid.bytes);
        for (std::uint32_t i = 0; i < kPyramidLevels; ++i)
            pyramid_.levels[i] = data.pyramid.levels[i];
        return S_OK;
    }

    // ISampleSet, ISampleKind and IUnknown are one pointer; ICellGrid is the
    // second table.
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        void* answer = nullptr;
        if (iid == ISampleSet::IID_ || iid == ISampleKind::IID_ || iid == IID_IUnknown)
            answer = primary();
        else if (iid == ICellGrid::IID_)
            answer = static_cast<ICellGrid*>(this);
        else
            return E_NOINTERFACE;
        // A null out makes the call a mere question: it gets S_OK and no reference is taken.
        if (out) {
            *out = answer;
            AddRef();
        }
        return S_OK;
    }

    HRESULT getNodeBox(Vector4f* out) override
    {
        if (!out)
            return E_INVALIDARG;
        // The caller provides room for two vectors.
        out[0] = nodeBoxMin_;
        out[1] = nodeBoxMax_;
        return S_OK;
    }

    HRESULT writeSamplePyramid(IStream* stream) override { return writeSamplePyramidBlock(stream, pyramid_); }

    HRESULT writeCellGrid(IStream* stream) override
    {
        return writeCellGridBlock(stream, data_, cells_.data(), cells_.size());
    }

private:
    Vector4f nodeBoxMin_{};
    Vector4f nodeBoxMax_{};
    CountedBuffer<CellRecord> cells_;
    SamplePyramid pyramid_;
};

} // namespace

HRESULT createCellGridFromData(ICellGrid** out, CellGridData&& data)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ICellGrid, CellGrid>(out, std::move(data));
}

} // namespace vm
