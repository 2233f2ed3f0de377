// ExactPositionSet: which exact point positions (x, y and z as floats) have
// been seen, and nothing else: the image-triangle centroids that the ray
// votes leave for the facet weights. Two positions are the same when their
// three coordinates compare equal as floats (a zero of either sign is one
// value; a position with a NaN equals none, not even itself, so each insert
// of one adds an entry).
//
// Open addressing with linear probing over 16-byte slots at most half full,
// the capacity a power of two that doubles when an insert would pass half:
// a lookup of a set far larger than the caches mostly reads one cache line.
//
// Not synchronised: one thread inserts; any number may look up once the
// inserts are over.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

class ExactPositionSet {
public:
    // Empties the set and sizes it for about n positions before it grows.
    // E_OUTOFMEMORY leaves the set as it was.
    HRESULT init(std::uint64_t n);

    // S_OK when the position was added, S_FALSE when it was there;
    // E_OUTOFMEMORY when the set had to grow and could not (it keeps its
    // entries).
    HRESULT insert(float x, float y, float z);

    bool contains(float x, float y, float z) const;

    std::uint64_t size() const { return count_; }
    std::uint64_t capacity() const { return slots_.size(); }

    void free();

private:
    struct Slot {
        float x, y, z;
        std::uint32_t used;
    };

    std::uint64_t slotOf(float x, float y, float z) const;
    HRESULT resize(std::uint64_t slots);

    CountedBuffer<Slot> slots_;
    std::uint64_t count_ = 0;
    int shift_ = 64;
};

} // namespace vm
