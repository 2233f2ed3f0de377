/*
 * Keeps zero-filled bit matrices in a growable list and hands out raw pointers to their bits. The
 * list stores the side length used for the next matrix, and both ways of adding go through
 * addMatrixOfSide.
 */
#include "applications/core/pools/bit_matrix_list.h"

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/interface_array.h"

#include <limits>

namespace vm {

namespace {

class BitMatrix final : public ComObject<BitMatrix, IBitMatrix> {
public:
    // For n = 3 this is 9 / 8 + 1 = 2 bytes, enough for 9 bits.
    HRESULT init(std::uint32_t n) { return bits_.reallocateFilled(bitMatrixBytes(n), 0); }
    std::uint8_t* GetBits() override { return bits_.data(); }

private:
    CountedBuffer<std::uint8_t> bits_;
};

class BitMatrixList final : public ComObject<BitMatrixList, IBitMatrixList> {
public:
    HRESULT init(std::uint32_t n)
    {
        // Set first, because AddMatrix reads it.
        side_ = n;
        return AddMatrix();
    }

    std::uint32_t GetSideLength() override { return side_; }
    std::uint32_t GetCount() override { return static_cast<std::uint32_t>(matrices_.size()); }

    HRESULT AddMatrix() override { return addMatrixOfSide(side_); }

    HRESULT GetMatrixBits(std::uint32_t index, std::uint8_t** out) override
    {
        if (index >= GetCount())
            return E_INVALIDARG;
        if (!out)
            return E_POINTER;
        IBitMatrix* matrix = matrices_[index];
        if (!matrix)
            return E_UNEXPECTED;
        *out = matrix->GetBits();
        return S_OK;
    }

    HRESULT SetSideLengthAndAdd(std::uint32_t n) override
    {
        VM_RETURN_IF_FAILED(addMatrixOfSide(n));
        // Matrices added earlier keep their old size, so the side length need not fit every index.
        side_ = n;
        return S_OK;
    }

private:
    HRESULT addMatrixOfSide(std::uint32_t n)
    {
        // Keeps the count within the 32 bits GetCount returns.
        if (matrices_.size() >= std::numeric_limits<std::uint32_t>::max())
            return E_OUTOFMEMORY;
        IBitMatrix* matrix = nullptr;
        VM_RETURN_IF_FAILED(createBitMatrix(&matrix, n));
        // Takes over the creation reference, so it is released on each way out.
        Holder<IBitMatrix> held = Holder<IBitMatrix>::adopt(matrix);
        return matrices_.push(held);
    }

    std::uint32_t side_ = 0;
    InterfaceArray<IBitMatrix> matrices_;
};

} // namespace

HRESULT createBitMatrix(IBitMatrix** out, std::uint32_t n)
{
    return createObject<IBitMatrix, BitMatrix>(out, n);
}

HRESULT createBitMatrixList(IBitMatrixList** out, std::uint32_t n)
{
    return createObject<IBitMatrixList, BitMatrixList>(out, n);
}

} // namespace vm
