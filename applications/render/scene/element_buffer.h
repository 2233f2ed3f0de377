// A lockable block of fixed-size elements with a format code, through which
// producers hand vertex, index and value arrays to their consumers (the
// overlays, the mask filters, the renderer). One producer fills it between
// lock and unlock; a second lock fails rather than waits.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>

namespace vm {

// Format codes.
namespace ElementFormat {
// Vertex data; elements of 12, 16 and 20 bytes occur, x, y and z first.
inline constexpr std::uint32_t Vertices = 0;
// Triangle indices: three u32 a triangle, element size 4.
inline constexpr std::uint32_t TriangleIndices = 9;
// One u32 value an element, element size 4.
inline constexpr std::uint32_t Values = 10;
} // namespace ElementFormat

struct IElementBuffer : IUnknown {
    static constexpr IID IID_ = makeGuid("ACD47190-2717-43B3-B060-81DFF0F718C8");
    virtual std::uint32_t getFormat() = 0;
    // E_POINTER when any out is null.
    virtual HRESULT getInfo(std::uint32_t* count, std::uint32_t* elementSize, void** data) = 0;
    // E_FAIL when already locked (the first lock stays valid). Otherwise
    // grows the storage to count x elementSize bytes when it is smaller
    // (contents not kept), keeps count and size and hands out the data;
    // E_OUTOFMEMORY, with the buffer unlocked, when that cannot be had.
    virtual HRESULT lock(std::uint32_t count, std::uint32_t elementSize, void** data) = 0;
    // S_FALSE when the buffer was not locked.
    virtual HRESULT unlock() = 0;
    // E_FAIL when count x element size exceeds the storage; no
    // reallocation.
    virtual HRESULT setCount(std::uint32_t count) = 0;
};

// An empty unlocked buffer of that format.
HRESULT createPixelBuffer(IElementBuffer** out, std::uint32_t format);

} // namespace vm
