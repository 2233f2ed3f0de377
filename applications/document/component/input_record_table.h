// InputRecordTable: the inputs a component was made from. A 72-byte record
// that describes the run or import which made the component (opaque here),
// and a map from a 32-bit input index to nine 32-bit values.
//
// The map chains its entries in buckets (key mod bucket count, four buckets
// at the first insertion, doubled beyond four entries per bucket) and takes
// its nodes from pages of 1024 that live as long as the table. The order of
// enumeration (buckets upwards, newest key first within a bucket) is the
// order of the entries in the stored 'PRBM' block.
//
// Stored form: "PRBM", a u32 version (3 is written; 1 to 3 are read), the u32
// entry count and one compressed section holding the record and the
// entries.
#pragma once

#include "applications/core/base/object_model.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kInputRecordTableTag = 0x4D425250u; // "PRBM"
inline constexpr std::uint32_t kInputRecordTableVersion = 3;
inline constexpr std::uint32_t kInputRecordSize = 72;
inline constexpr std::uint32_t kInputRecordValueCount = 9;

struct IInputRecordEnumerator : IUnknown {
    static constexpr IID IID_ = makeGuid("4409A119-12AD-468F-B5D2-B153B8ED6BFF");

    virtual bool isDone() = 0;
    virtual void moveNext() = 0;
    virtual void reset() = 0;
    // The table's entry count when the enumerator was made.
    virtual std::uint32_t getCount() = 0;
    // E_POINTER for a null out; E_FAIL once done.
    virtual HRESULT getCurrent(std::uint32_t* key, std::int32_t values[kInputRecordValueCount]) = 0;
};

struct IInputRecordTable : IUnknown {
    static constexpr IID IID_ = makeGuid("C1DB4695-6927-4234-9369-7D0EF00EEE85");

    virtual std::uint8_t* getRecord() = 0;
    virtual HRESULT setEntry(std::uint32_t key, const std::int32_t values[kInputRecordValueCount]) = 0;
    // E_FAIL when the key is absent.
    virtual HRESULT getEntry(std::uint32_t key, std::int32_t values[kInputRecordValueCount]) = 0;
    // The enumerator walks the table's map without a reference: the table
    // must outlive it and stay unchanged while it is used.
    virtual HRESULT createEnumerator(IInputRecordEnumerator** out) = 0;
    virtual HRESULT writeInputRecordTable(IStream* stream) = 0;
    virtual std::uint32_t getEntryCount() = 0;
};

// An empty table with an all-zero record.
HRESULT createInputRecordTable(IInputRecordTable** out);
// An empty table whose record is a copy of the 72 bytes, all zero for null.
HRESULT createInputRecordTableWith(IInputRecordTable** out, const std::uint8_t* record);
// Reads a 'PRBM' block into the table. Short data E_FAIL, a wrong tag or
// version E_UNEXPECTED, a section larger than the stream E_INVALIDARG;
// entries read before a failure stay in the table. An empty table
// enumerates the entries in their stored order afterwards, so that writing
// it again gives the same block.
HRESULT readInputRecordTable(IInputRecordTable* table, IStream* stream);
// A new table read from the stream; handed out only on success.
HRESULT loadInputRecordTable(IInputRecordTable** out, IStream* stream);

} // namespace vm
