/*
 * Builds adjacency tables by counting: one pass counts the entries of each row, assignOffsets
 * turns the counts into offsets, and a second pass over the same input appends the values. Input
 * is validated before it is used as an index, which is why append has no checks of its own. Both
 * observation builders start from readObservations, and transposeTable can invert a table of the
 * same shape. A failure part way can leave the output table partly built, so its contents count
 * only after S_OK.
 */
#include "applications/core/geometry/neighbourhood_tables.h"

#include <cstring>
#include <limits>

namespace vm {

namespace {

// assignOffsets adds up 32-bit offsets, so each builder refuses a larger total before calling it.
constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();

// The pointers are handed out by the source and are not freed here.
struct Observations {
    const ObservationRecord* records = nullptr;
    std::uint32_t recordCount = 0;
    std::uint32_t rows = 0;
    const std::uint32_t* indices = nullptr;
    std::uint32_t indexCount = 0;
};

// On success every record's run lies inside the index list, so the builders can step through first
// + count in 32 bits. The listed values are not checked here, because each builder has its own
// limit for them.
HRESULT readObservations(IObservationSource* source, Observations& obs)
{
    if (!source)
        return E_POINTER;
    VM_RETURN_IF_FAILED(source->getObservationRecords(&obs.records, &obs.recordCount));
    VM_RETURN_IF_FAILED(source->getRowCount(&obs.rows));
    VM_RETURN_IF_FAILED(source->getObservationIndices(&obs.indices, &obs.indexCount));
    // A null list is accepted as long as its count is zero.
    if ((obs.recordCount && !obs.records) || (obs.indexCount && !obs.indices))
        return E_POINTER;
    for (std::uint32_t k = 0; k < obs.recordCount; ++k) {
        const ObservationRecord& r = obs.records[k];
        // Summed in 64 bits: first = 4294967295 with count = 2 would wrap to 1 in 32 bits and
        // pass.
        if (std::uint64_t{r.first} + r.count > obs.indexCount)
            return E_INVALIDARG;
    }
    return S_OK;
}

// Every row empty, every index slot unused.
HRESULT resetTable(AdjacencyTable& table, std::uint64_t rows, std::uint64_t slots)
{
    VM_RETURN_IF_FAILED(table.entries.reallocate(rows));
    for (AdjacencyEntry& e : table.entries)
        e = {kNoAdjacency, 0};
    return table.indices.reallocateFilled(slots, 0xFF);
}

// Rows with something to list get running offsets; their counts restart at
// 0 for the fill pass.
void assignOffsets(AdjacencyTable& table)
{
    std::uint32_t offset = 0;
    for (AdjacencyEntry& e : table.entries) {
        // Counts 2, 0, 3 give offsets 0, kNoAdjacency, 2; an empty row keeps the entry it was
        // reset to.
        if (e.count == 0)
            continue;
        e.offset = offset;
        offset += e.count;
        e.count = 0;
    }
}

// The index array holds one slot more than the list it mirrors, and never
// fewer than the entries counted (records may share runs of the list).
std::uint64_t slotsFor(std::uint64_t listLength, std::uint64_t listed)
{
    // A list of 5 with 5 entries counted gives 6 slots; if shared runs bring the count to 9, it
    // gives 9.
    return listed > listLength + 1 ? listed : listLength + 1;
}

// The row's count serves as its write cursor. The fill pass must repeat exactly the pairs that
// were counted, or a row would run into the next one.
void append(AdjacencyTable& table, std::uint32_t row, std::uint32_t value)
{
    AdjacencyEntry& e = table.entries[row];
    table.indices[e.offset + e.count++] = value;
}

} // namespace

HRESULT checkAdjacencyTable(const AdjacencyTable& table, std::uint64_t rowCount, std::uint64_t valueLimit)
{
    if (table.entries.size() != rowCount)
        return E_INVALIDARG;
    const std::uint64_t slots = table.indices.size();
    for (const AdjacencyEntry& e : table.entries) {
        // The offset of an empty row is kNoAdjacency, which would fail the range test, so such
        // rows are passed over.
        if (e.count == 0)
            continue;
        if (std::uint64_t{e.offset} + e.count > slots)
            return E_INVALIDARG;
        for (std::uint32_t k = 0; k < e.count; ++k) {
            if (table.indices[e.offset + k] >= valueLimit)
                return E_INVALIDARG;
        }
    }
    return S_OK;
}

// Example with 3 rows: owner 7 lists values 0 and 2, then owner 4 lists 2. The counts are 1, 0, 2,
// the offsets 0, none, 1, and the indices 7, 7, 4 plus one unused slot. Owners are copied without
// a range check.
HRESULT buildValueOwnersTable(IObservationSource* source, AdjacencyTable& table)
{
    Observations obs;
    VM_RETURN_IF_FAILED(readObservations(source, obs));
    VM_RETURN_IF_FAILED(table.entries.reallocate(obs.rows));
    for (AdjacencyEntry& e : table.entries)
        e = {kNoAdjacency, 0};
    std::uint64_t listed = 0;
    for (std::uint32_t k = 0; k < obs.recordCount; ++k) {
        const ObservationRecord& r = obs.records[k];
        for (std::uint32_t p = r.first; p < r.first + r.count; ++p) {
            const std::uint32_t v = obs.indices[p];
            // Must come before the increment, which uses v as a row number.
            if (v >= obs.rows)
                return E_INVALIDARG;
            ++table.entries[v].count;
        }
        listed += r.count;
        // No row count can exceed the total, so passing this test also means that none of them has
        // wrapped.
        if (listed > kMaxOffset)
            return E_INVALIDARG;
    }
    VM_RETURN_IF_FAILED(table.indices.reallocateFilled(slotsFor(obs.indexCount, listed), 0xFF));
    assignOffsets(table);
    for (std::uint32_t k = 0; k < obs.recordCount; ++k) {
        const ObservationRecord& r = obs.records[k];
        for (std::uint32_t p = r.first; p < r.first + r.count; ++p)
            append(table, obs.indices[p], r.owner);
    }
    return S_OK;
}

HRESULT buildOwnerValuesTable(IObservationSource* source, std::uint32_t rowCount, AdjacencyTable& table)
{
    // Row r marks its values with r + 2, which must not wrap onto the
    // buffer's initial zeros.
    if (rowCount > 0xFFFFFFFDu)
        return E_INVALIDARG;
    Observations obs;
    VM_RETURN_IF_FAILED(readObservations(source, obs));
    std::uint32_t valueCount = 0;
    VM_RETURN_IF_FAILED(source->getValueCount(&valueCount));
    VM_RETURN_IF_FAILED(table.entries.reallocate(rowCount));
    for (AdjacencyEntry& e : table.entries)
        e = {kNoAdjacency, 0};
    std::uint64_t listed = 0;
    for (std::uint32_t k = 0; k < obs.recordCount; ++k) {
        const ObservationRecord& r = obs.records[k];
        // The owner is the row number here, so it is checked before it indexes the entries.
        if (r.owner >= rowCount)
            return E_INVALIDARG;
        for (std::uint32_t p = r.first; p < r.first + r.count; ++p) {
            // These values later index stamps, which has valueCount elements.
            if (obs.indices[p] >= valueCount)
                return E_INVALIDARG;
        }
        listed += r.count;
        if (listed > kMaxOffset)
            return E_INVALIDARG;
        table.entries[r.owner].count += r.count;
    }
    VM_RETURN_IF_FAILED(table.indices.reallocateFilled(slotsFor(obs.indexCount, listed), 0xFF));
    assignOffsets(table);
    for (std::uint32_t k = 0; k < obs.recordCount; ++k) {
        const ObservationRecord& r = obs.records[k];
        for (std::uint32_t p = r.first; p < r.first + r.count; ++p)
            append(table, r.owner, obs.indices[p]);
    }

    // Holds, for each value, the mark of the last row that kept it. Since every row has its own
    // mark, the buffer need not be cleared between rows.
    CountedBuffer<std::uint32_t> stamps;
    VM_RETURN_IF_FAILED(stamps.reallocateFilled(valueCount, 0));
    for (std::uint32_t row = 0; row < rowCount; ++row) {
        AdjacencyEntry& e = table.entries[row];
        // An empty row's offset is kNoAdjacency; the start of the array is used instead, and the
        // loops below do not run.
        std::uint32_t* list = table.indices.data() + (e.count ? e.offset : 0);
        const std::uint32_t mark = row + 2;
        std::uint32_t kept = 0;
        // Compacts in place; kept never passes k, so no value is overwritten before it is read. In
        // row 0 (mark 2) the list 5, 3, 5 becomes 5, 3, kNoAdjacency and the count drops to 2.
        for (std::uint32_t k = 0; k < e.count; ++k) {
            const std::uint32_t v = list[k];
            if (stamps[v] == mark)
                continue;
            stamps[v] = mark;
            list[kept++] = v;
        }
        for (std::uint32_t k = kept; k < e.count; ++k)
            list[k] = kNoAdjacency;
        e.count = kept;
    }
    return S_OK;
}

HRESULT transposeTable(std::uint32_t outputRows, const AdjacencyTable& in, AdjacencyTable& out)
{
    // Resetting the output would wipe the input before it is read.
    if (&in == &out)
        return E_INVALIDARG;
    // Using outputRows as the value limit makes every listed value a valid output row for the
    // loops below.
    VM_RETURN_IF_FAILED(checkAdjacencyTable(in, in.entries.size(), outputRows));
    // Row numbers become 32-bit values in the output, so the last row may be at most 4294967295.
    if (in.entries.size() > std::uint64_t{kMaxOffset} + 1)
        return E_INVALIDARG;
    std::uint64_t listed = 0;
    for (const AdjacencyEntry& e : in.entries)
        listed += e.count;
    if (listed > kMaxOffset)
        return E_INVALIDARG;
    // Rows of the input may overlap in its index array, so the entries counted can outnumber its
    // slots.
    const std::uint64_t slots = listed > in.indices.size() ? listed : in.indices.size();
    VM_RETURN_IF_FAILED(resetTable(out, outputRows, slots));
    for (const AdjacencyEntry& e : in.entries) {
        for (std::uint32_t k = 0; k < e.count; ++k)
            ++out.entries[in.indices[e.offset + k]].count;
    }
    assignOffsets(out);
    // Walking the rows upwards is what puts each output row in increasing order: input rows {1}
    // and {0, 1} give output rows {1} and {0, 1}. A value listed twice in one row yields that row
    // twice.
    for (std::uint64_t row = 0; row < in.entries.size(); ++row) {
        const AdjacencyEntry& e = in.entries[row];
        for (std::uint32_t k = 0; k < e.count; ++k)
            append(out, in.indices[e.offset + k], static_cast<std::uint32_t>(row));
    }
    return S_OK;
}

} // namespace vm
