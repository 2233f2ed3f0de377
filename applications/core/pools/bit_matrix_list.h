// Square bit matrices of the texturing passes (which pairs of n items
// relate), kept in a growable list of matrices of one side length.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>

namespace vm {

struct IBitMatrix : IUnknown {
    static constexpr IID IID_ = makeGuid("8B7C47D5-BECA-4BCC-9576-34B12A1BE423");

    // n * n / 8 + 1 bytes, zero at creation.
    virtual std::uint8_t* GetBits() = 0;
};

struct IBitMatrixList : IUnknown {
    static constexpr IID IID_ = makeGuid("CAD347C9-EE7E-496E-85E6-7C3C5B1BE2BD");

    virtual std::uint32_t GetSideLength() = 0;
    virtual std::uint32_t GetCount() = 0;
    // Appends a zeroed matrix of the list's side length.
    virtual HRESULT AddMatrix() = 0;
    // E_INVALIDARG for an index not below the count, E_POINTER for a null
    // out pointer, E_UNEXPECTED for a slot without a matrix.
    virtual HRESULT GetMatrixBits(std::uint32_t index, std::uint8_t** out) = 0;
    // Sets a new side length for the matrices added from now on and adds
    // one; on failure the side length is unchanged.
    virtual HRESULT SetSideLengthAndAdd(std::uint32_t n) = 0;
};

// Byte size of a matrix of side n.
constexpr std::uint64_t bitMatrixBytes(std::uint32_t n)
{
    return static_cast<std::uint64_t>(n) * n / 8 + 1;
}

HRESULT createBitMatrix(IBitMatrix** out, std::uint32_t n);
// The list starts with one matrix.
HRESULT createBitMatrixList(IBitMatrixList** out, std::uint32_t n);

} // namespace vm
