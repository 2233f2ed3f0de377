/*
 * Keeps one block of elements, aligned to 16 bytes, that a producer sizes and fills between lock
 * and unlock and consumers read through getInfo. The block grows when a lock asks for more than it
 * holds and is kept for smaller requests. getInfo does not look at the lock count, and its pointer
 * lasts until a later lock grows the block or the buffer is destroyed.
 */
#include "applications/render/scene/element_buffer.h"

#include "applications/core/base/memory.h"

#include <atomic>

namespace vm {

namespace {

class ElementBuffer final : public ComObject<ElementBuffer, IElementBuffer> {
public:
    HRESULT init(std::uint32_t format)
    {
        format_ = format;
        return S_OK;
    }

    ~ElementBuffer() override { freeBlock(data_); }

    std::uint32_t getFormat() override { return format_; }

    HRESULT getInfo(std::uint32_t* count, std::uint32_t* elementSize, void** data) override
    {
        if (!count || !elementSize || !data)
            return E_POINTER;
        *count = count_;
        *elementSize = elementSize_;
        *data = data_;
        return S_OK;
    }

    HRESULT lock(std::uint32_t count, std::uint32_t elementSize, void** data) override
    {
        if (!data)
            return E_POINTER;
        // Testing and counting in one step: two producers racing for the
        // buffer cannot both see it free.
        std::int64_t expected = 0;
        if (!locks_.compare_exchange_strong(expected, 1, std::memory_order_acquire))
            return E_FAIL;
        const std::size_t bytes = saturatingBytes(count, elementSize);
        if (bytes > capacity_) {
            // The old block goes before the new one is requested, so a failed allocation leaves a
            // null pointer with no capacity and no elements.
            freeBlock(data_);
            data_ = nullptr;
            capacity_ = 0;
            count_ = 0;
            void* block = allocateAlignedBlock(bytes, 16);
            if (!block) {
                locks_.store(0, std::memory_order_release);
                return E_OUTOFMEMORY;
            }
            data_ = block;
            capacity_ = bytes;
        }
        count_ = count;
        elementSize_ = elementSize;
        *data = data_;
        return S_OK;
    }

    HRESULT unlock() override
    {
        std::int64_t current = locks_.load(std::memory_order_relaxed);
        // A failed exchange reloads current, so the count cannot fall below 0 when two threads
        // unlock at once.
        while (current > 0)
            if (locks_.compare_exchange_weak(current, current - 1, std::memory_order_release))
                return S_OK;
        return S_FALSE;
    }

    HRESULT setCount(std::uint32_t count) override
    {
        // The product is taken in 64 bits and cannot wrap. With 1200 bytes of storage and 12-byte
        // elements, 100 passes and 101 (1212 bytes) fails.
        if (std::uint64_t(count) * elementSize_ > capacity_)
            return E_FAIL;
        count_ = count;
        return S_OK;
    }

private:
    std::uint32_t format_ = 0;
    void* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::uint32_t count_ = 0;
    std::uint32_t elementSize_ = 0;
    std::atomic<std::int64_t> locks_{0};
};

} // namespace

HRESULT createPixelBuffer(IElementBuffer** out, std::uint32_t format)
{
    if (!out)
        return E_POINTER;
    return createObject<IElementBuffer, ElementBuffer>(out, format);
}

} // namespace vm
