// Tables built from the observation lists of a reconstruction, in the shape of
// the mesh adjacency tables: for every value (point) the owners (cameras) that
// observe it, for every owner the values it observes, and the inverse of a
// table. Rows that receive nothing have the entry {kNoAdjacency, 0}; index
// slots left unused hold kNoAdjacency.
//
// The observation lists are checked before use: a record whose run leaves the
// index list, a value outside the table or an owner outside the row count
// gives E_INVALIDARG. Failures of the source are passed on.
#pragma once

#include "applications/core/geometry/mesh_adjacency.h"
#include "applications/core/math/observation_source.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// One row per value of the source's row count, listing the owner of every
// record that lists the value, records in order (a record that lists a
// value twice contributes its owner twice).
HRESULT buildValueOwnersTable(IObservationSource* source, AdjacencyTable& table);

// `rowCount` rows, one per owner: the distinct values of the owner's records,
// in the order first met. Values must lie below the source's value count.
// rowCount may not exceed 0xFFFFFFFD.
HRESULT buildOwnerValuesTable(IObservationSource* source, std::uint32_t rowCount, AdjacencyTable& table);

// The inverse relation with `outputRows` rows: row v lists, in increasing
// order, the input rows that list v.
HRESULT transposeTable(std::uint32_t outputRows, const AdjacencyTable& in, AdjacencyTable& out);

// E_INVALIDARG unless the table has `rowCount` rows, every row lies inside
// the index array and every listed value is below `valueLimit`.
HRESULT checkAdjacencyTable(const AdjacencyTable& table, std::uint64_t rowCount, std::uint64_t valueLimit);

} // namespace vm
