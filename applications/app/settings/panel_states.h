// What settings panels remember from one run to the next.
//
// - Group states: which groups of rows the user expanded or collapsed, for
//   all panels together in one process-wide table keyed by the group row's
//   id (two panels whose groups share an id share the state). The main
//   window loads it while it is created and saves it when it is destroyed,
//   as the compressed binary value "panelstates" of the per-user section:
//   zlib (level 5) of a u64 little-endian count, then per entry the u32 row
//   id and one flag byte (1 expanded, 0 collapsed), bucket by bucket in
//   bucket order and, within a bucket, in chain order.
// - Panel states: the upper 8 bits of a panel's state word (collapsed,
//   maximised, advanced rows shown) as the DWORD "state" of the per-user
//   subkey "SP-" + its row table's braced upper-case GUID. A table whose
//   GUID is all zero has no subkey, so its panel never remembers.
//
// Main thread only: the table is not locked.
#pragma once

#include "platform/guid.h"
#include "platform/hresult.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vm {

inline constexpr const char16_t* kPanelStatesValueName = u"panelstates";
inline constexpr const char16_t* kPanelStateValueName = u"state";
// Only these bits of a panel's state word persist.
inline constexpr std::uint32_t kPersistentPanelStateMask = 0xFF000000u;
// The stored entry: u32 row id and one flag byte.
inline constexpr std::uint64_t kPanelStateEntryBytes = 5;
// The inflated bytes a load reads at most (the count and about a million
// entries): a value inflating to more only yields its first entries.
inline constexpr std::uint64_t kMaxPanelStateBytes = 8 + kPanelStateEntryBytes * (1u << 20);

// A chained hash table from a group row id to its expanded flag. The bucket
// is the id modulo the bucket count and new entries go to the front of
// their chain; the bucket count starts at 4 and doubles whenever the entries
// reach four times the buckets. Entries come from a pool that grows in
// chunks of 1024 and never shrinks; clearing hands them out again from the
// start of the pool.
class GroupStateTable {
public:
    GroupStateTable() = default;
    GroupStateTable(const GroupStateTable&) = delete;
    GroupStateTable& operator=(const GroupStateTable&) = delete;

    // Sets or adds the entry; row id 0 is never recorded.
    void record(std::uint32_t rowId, bool expanded);
    std::optional<bool> lookup(std::uint32_t rowId) const;
    // No entries; the bucket count and the pool's chunks are kept.
    void clear();
    std::uint64_t size() const { return count_; }
    std::uint64_t bucketCount() const { return buckets_.size(); }

    // Empties the table and fills it from the uncompressed bytes of a
    // stored value. E_FAIL for a count or entry cut short (the entries read
    // before it stay), E_INVALIDARG for a count the bytes cannot hold (5
    // bytes an entry), checked before the table is sized.
    HRESULT readEntries(const std::uint8_t* bytes, std::uint64_t size);
    // The same from the stored (compressed) value; a damaged zlib stream
    // counts as ending where it stopped inflating.
    HRESULT readValue(const std::uint8_t* bytes, std::uint64_t size);
    // The uncompressed bytes of the value, in bucket and chain order.
    std::vector<std::uint8_t> entryBytes() const;
    // The stored (compressed) value. E_OUTOFMEMORY or the stream's failure.
    HRESULT writeValue(std::vector<std::uint8_t>* out) const;

private:
    struct Entry {
        Entry* next = nullptr;
        std::uint32_t rowId = 0;
        bool expanded = false;
    };
    static constexpr std::uint64_t kChunkEntries = 1024;

    Entry* find(std::uint32_t rowId) const;
    Entry* takeEntry();
    void link(Entry* entry);
    void rehash(std::uint64_t bucketCount);

    std::vector<Entry*> buckets_;
    std::vector<std::unique_ptr<Entry[]>> chunks_;
    std::uint64_t poolChunk_ = 0; // the chunk entries are handed out of
    std::uint64_t poolUsed_ = 0; // entries handed out of that chunk
    std::uint64_t count_ = 0;
};

// The process's table of group states.
GroupStateTable& groupStateTable();

// Empties the table and fills it from "panelstates": 1 when the value is
// missing or cannot be read, else the result of reading it.
HRESULT loadPanelStates();
// Writes the whole table as "panelstates": S_OK or E_FAIL.
HRESULT savePanelStates();
void recordGroupState(std::uint32_t rowId, bool expanded);
std::optional<bool> lookupGroupState(std::uint32_t rowId);

// What the panel states need of a panel.
class PanelStateOwner {
public:
    virtual GUID rowTableGuid() const = 0;
    virtual std::uint32_t stateWord() const = 0;
    virtual void setStateWord(std::uint32_t state) = 0;

protected:
    ~PanelStateOwner() = default;
};

// "SP-{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; empty for an all-zero GUID.
std::u16string panelStateSubkey(const GUID& rowTable);

// Writes the upper 8 bits of the panel's state word as "state". E_FAIL
// for an all-zero row table GUID or a failed write.
HRESULT saveTreeItemState(const PanelStateOwner& panel);
// When "state" is stored, it becomes the panel's whole state word (S_OK);
// S_FALSE when nothing is stored, E_FAIL for an all-zero GUID.
HRESULT setTreeItemState(PanelStateOwner& panel);

} // namespace vm
