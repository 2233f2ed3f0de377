// CellGrid: the collected samples of one node of the reconstruction region,
// sorted into cells, with the node's box and its sample pyramid. It answers
// ISampleSet (so it can also be stored as a plain sample set; it keeps no
// key index, so it answers no list by key) and, on a second table, ICellGrid,
// which writes its two blocks.
#pragma once

#include "applications/mvs/fusion/cell_grid_file.h"
#include "applications/mvs/fusion/sample_pyramid_file.h"
#include "applications/mvs/fusion/sample_set.h"

namespace vm {

struct ICellGrid : IUnknown {
    static constexpr IID IID_ = makeGuid("6CE37A66-2A82-46A2-A48B-BF61D21CB745");

    // nodeBoxMin then nodeBoxMax (32 bytes); E_INVALIDARG for null.
    virtual HRESULT getNodeBox(Vector4f* out) = 0;
    virtual HRESULT writeSamplePyramid(IStream* stream) = 0;
    // Leaves the stream right after the cell table.
    virtual HRESULT writeCellGrid(IStream* stream) = 0;
};

struct CellGridData {
    SampleSetData samples;
    Vector4f nodeBoxMin{};
    Vector4f nodeBoxMax{};
    CountedBuffer<CellRecord> cells;
    SamplePyramid pyramid;
};

// A cell grid over the data (taken over). E_INVALIDARG when the arrays do
// not fit together, the cells do not cover the points in order, or the
// pyramid's payload is not as long as its levels.
HRESULT createCellGridFromData(ICellGrid** out, CellGridData&& data);

} // namespace vm
