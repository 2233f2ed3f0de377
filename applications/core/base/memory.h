// The heap behind strings and containers. Allocation never throws: a null
// result is answered with E_OUTOFMEMORY by the caller. Tests can make the
// n-th following allocation of the current thread fail, to reach the
// failure paths that real memory exhaustion would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace vm {

void* allocateBlock(std::size_t bytes);
void* reallocateBlock(void* block, std::size_t bytes);
void freeBlock(void* block);

// A block whose address is a multiple of `alignment` (a power of two, at
// least the size of a pointer), for data read as aligned 16-byte pairs;
// released with freeBlock. Fails like allocateBlock, injected failures
// included; a bad alignment fails too.
void* allocateAlignedBlock(std::size_t bytes, std::size_t alignment);

// bytes = count * size, saturated: an overflowing product is requested as
// the largest size so the allocation fails instead of wrapping.
constexpr std::size_t saturatingBytes(std::uint64_t count, std::size_t size)
{
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size)
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(count * size);
}

// A zero-filled block of `count` records of T (plain records only), null
// when it cannot be had; released with freeBlock.
template <class T>
T* allocateZeroed(std::uint64_t count)
{
    const std::size_t bytes = saturatingBytes(count, sizeof(T));
    T* block = static_cast<T*>(allocateBlock(bytes));
    if (block && count)
        std::memset(static_cast<void*>(block), 0, bytes);
    return block;
}

// One record of T on the heap, made by `make` (null when it cannot be had)
// and destroyed with its holder; for records too large to keep inline.
template <class T>
class HeapRecord {
public:
    HeapRecord() = default;
    ~HeapRecord() { reset(); }
    HeapRecord(const HeapRecord&) = delete;
    HeapRecord& operator=(const HeapRecord&) = delete;

    T* make()
    {
        reset();
        void* block = allocateBlock(sizeof(T));
        record_ = block ? new (block) T() : nullptr;
        return record_;
    }
    void reset()
    {
        if (record_) {
            record_->~T();
            freeBlock(record_);
            record_ = nullptr;
        }
    }
    T* get() const { return record_; }
    T* operator->() const { return record_; }
    T& operator*() const { return *record_; }

private:
    T* record_ = nullptr;
};

namespace testing {
// The `after`-th following allocation on this thread fails (0 = the next
// one), and every one after it too while `sticky` is set; -1 turns the
// injection off.
void failAllocationAfter(int after, bool sticky = false);

// Makes the chosen allocation fail for the guard's lifetime and turns the
// injection off again however the scope is left.
class FailAllocations {
public:
    explicit FailAllocations(int after, bool sticky = false) { failAllocationAfter(after, sticky); }
    ~FailAllocations() { failAllocationAfter(-1); }
    FailAllocations(const FailAllocations&) = delete;
    FailAllocations& operator=(const FailAllocations&) = delete;
};
} // namespace testing

} // namespace vm
