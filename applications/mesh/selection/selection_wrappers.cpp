/*
 * Stands two adapters in front of a vertex selection's per-part rows. One forwards row reads and
 * set questions to two faces of the same wrapped object, and goes to a table of combination
 * functions when the wrapped set's own operation returns a failure. The other answers row reads
 * through a single entry point, where a range start set beforehand is consumed by the next read
 * and turned into index lists. In both, attach must succeed before other calls, since the reads
 * use the held selection without a null check.
 */
#include "applications/mesh/selection/selection_wrappers.h"

#include "applications/core/base/out_of_memory.h"

#include <algorithm>
#include <vector>

namespace vm {

namespace {

class ModelSelectionWrapper final
    : public ComObject<ModelSelectionWrapper, IVertexSelectionParts, ISelectionSet, IModelSelectionWrapper> {
public:
    HRESULT init(IVertexSelectionParts* selection, const SelectionCombinations& fallback)
    {
        fallback_ = fallback;
        return attach(selection);
    }

    // The bases each bring their own IUnknown, so the IUnknown request is answered from one fixed
    // face; COM identity comparisons depend on that pointer not varying. Answering
    // kVertexSelectionKind as well lets this wrapper pass the check in attach and be wrapped
    // again.
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (iid == iidOf<IVertexSelectionParts>() || iid == IID_IUnknown)
            return answerFace(static_cast<IVertexSelectionParts*>(this), out);
        if (iid == kVertexSelectionKind || iid == iidOf<ISelectionSet>())
            return answerFace(static_cast<ISelectionSet*>(this), out);
        if (iid == iidOf<IModelSelectionWrapper>())
            return answerFace(static_cast<IModelSelectionWrapper*>(this), out);
        return E_NOINTERFACE;
    }

    // Both faces are obtained before either member changes, so a refused selection leaves the old
    // pair intact and rows and set never come from different objects. The query uses the vertex
    // kind rather than the general set identifier, which turns away sets of another kind.
    HRESULT attach(IVertexSelectionParts* selection) override
    {
        if (!selection)
            return E_INVALIDARG;
        Holder<ISelectionSet> face;
        VM_RETURN_IF_FAILED(selection->QueryInterface(kVertexSelectionKind, reinterpret_cast<void**>(face.put())));
        if (!face)
            return E_NOINTERFACE;
        inner_.retain(selection);
        innerSet_ = std::move(face);
        return S_OK;
    }

    // --- per-part rows
    HRESULT getRow(std::uint32_t row, std::uint32_t length, std::uint8_t* out) override
    {
        return inner_->getRow(row, length, out);
    }
    HRESULT getRowFlags(std::uint32_t row, std::uint32_t n, const std::uint32_t* indices, std::uint8_t* out) override
    {
        return inner_->getRowFlags(row, n, indices, out);
    }
    std::uint64_t rowSelectedCount(std::uint32_t row) override { return inner_->rowSelectedCount(row); }
    std::uint32_t rowLength(std::uint32_t row) override { return inner_->rowLength(row); }
    std::uint64_t selectedTotal() override { return inner_->selectedTotal(); }
    std::uint64_t itemTotal() override { return inner_->itemTotal(); }

    // --- set face
    std::uint32_t count() override { return innerSet_->count(); }
    const GUID& kind() override { return innerSet_->kind(); }
    const GUID& scope() override { return innerSet_->scope(); }
    const GUID& stamp() override { return innerSet_->stamp(); }
    // Writes through to the wrapped selection, so its other holders see the new stamp too.
    void setStamp(const GUID& stamp) override { innerSet_->setStamp(stamp); }
    bool intersects(ISelectionSet* other) override { return innerSet_->intersects(other); }
    bool containsGuid(const GUID& id) override { return innerSet_->containsGuid(id); }
    bool containsId(std::uint32_t id) override { return innerSet_->containsId(id); }
    HRESULT symmetricDifference(ISelectionSet* other, ISelectionSet** out) override
    {
        return orFallback(innerSet_->symmetricDifference(other, out), fallback_.symmetricDifference, other, out);
    }
    HRESULT intersection(ISelectionSet* other, ISelectionSet** out) override
    {
        return orFallback(innerSet_->intersection(other, out), fallback_.intersection, other, out);
    }
    HRESULT difference(ISelectionSet* other, ISelectionSet** out) override
    {
        return orFallback(innerSet_->difference(other, out), fallback_.difference, other, out);
    }
    HRESULT unite(ISelectionSet* other, ISelectionSet** out) override
    {
        return orFallback(innerSet_->unite(other, out), fallback_.unite, other, out);
    }

private:
    // The wrapped operation has already run when this is entered. Any failure code leads to the
    // combination, not just E_NOTIMPL, and the combination's result then replaces the original
    // error. It receives the rows face, not the set face.
    HRESULT orFallback(HRESULT own, SelectionCombination combination, ISelectionSet* other, ISelectionSet** out)
    {
        if (SUCCEEDED(own))
            return own;
        return combination ? combination(inner_.get(), other, out) : E_NOTIMPL;
    }

    Holder<IVertexSelectionParts> inner_;
    Holder<ISelectionSet> innerSet_;
    SelectionCombinations fallback_;
};

class SelectionSetView final : public ComObject<SelectionSetView, ISelectionSetView, IRangeState> {
public:
    HRESULT init(IVertexSelectionParts* selection) { return attach(selection); }

    HRESULT attach(IVertexSelectionParts* selection) override
    {
        if (!selection)
            return E_INVALIDARG;
        set_.retain(selection);
        // Cleared first so that a selection without the set face cannot inherit the previous one's
        // bounds. The values are copies: a later setStamp on the selection does not show here.
        first_ = GUID{};
        second_ = GUID{};
        Holder<ISelectionSet> face;
        if (SUCCEEDED(selection->QueryInterface(iidOf<ISelectionSet>(), reinterpret_cast<void**>(face.put()))) &&
            face) {
            first_ = face->scope();
            second_ = face->stamp();
        }
        Holder<IRangeState> range;
        (void)selection->QueryInterface(iidOf<IRangeState>(), reinterpret_cast<void**>(range.put()));
        // Assigned even when the query found nothing, which drops the range state of the selection
        // held before.
        range_ = std::move(range);
        rangeStart_ = -1;
        return S_OK;
    }

    HRESULT apply(std::uint32_t part, std::uint32_t count, const std::uint32_t* indices, std::uint8_t* out) override
    {
        // Taken and cleared before any branch, so a read with an index list or a failing read also
        // uses up the range.
        const std::int32_t start = rangeStart_;
        rangeStart_ = -1;
        if (indices)
            return set_->getRowFlags(part, count, indices, out);
        const std::uint32_t extent = set_->rowLength(part);
        const auto first = static_cast<std::uint32_t>(start);
        // The sign is tested because -1 converts to 4294967295. With an extent of 5, start 6 reads
        // from the beginning of the part, while start 5 goes on as a range and can only satisfy a
        // count of 0.
        if (start < 0 || first > extent)
            return set_->getRow(part, count, out);
        return applyRange(part, first, count, extent, out);
    }

    void setRangeStart(std::int32_t start) override { rangeStart_ = start; }
    const GUID& firstBounds() override { return first_; }
    const GUID& secondBounds() override { return second_; }

    std::int32_t rangeState(std::uint32_t part, std::uint32_t count, const std::uint32_t* indices) override
    {
        return range_ ? range_->rangeState(part, count, indices) : 1;
    }

private:
    // The items first .. first + count - 1, which must all lie in the part.
    HRESULT applyRange(std::uint32_t part, std::uint32_t first, std::uint32_t count, std::uint32_t extent,
                       std::uint8_t* out)
    {
        // Added in 64 bits: first 10 with count 4294967290 would wrap to 4 in 32 bits and pass the
        // check.
        if (std::uint64_t{first} + count > extent)
            return E_INVALIDARG;
        if (count && !out)
            return E_POINTER;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            // The first list is the longest, so one sizing serves the whole loop; the buffer is a
            // member and is reused by later reads.
            chunk_.resize(std::min(count, kSelectionRangeChunk));
            return S_OK;
        }));
        HRESULT result = S_OK;
        // A count of 40000 is read as 16384, 16384 and 7232 indices. On a failure, flags from
        // earlier lists stay in the output.
        for (std::uint32_t done = 0; done < count;) {
            const std::uint32_t n = std::min(count - done, kSelectionRangeChunk);
            for (std::uint32_t k = 0; k < n; ++k)
                chunk_[k] = first + done + k;
            result = set_->getRowFlags(part, n, chunk_.data(), out + done);
            if (FAILED(result))
                break;
            done += n;
        }
        return result;
    }

    Holder<IVertexSelectionParts> set_;
    Holder<IRangeState> range_;
    GUID first_{};
    GUID second_{};
    std::int32_t rangeStart_ = -1;
    std::vector<std::uint32_t> chunk_;
};

} // namespace

HRESULT createModelSelectionWrapper(ISelectionSet** out, IVertexSelectionParts* selection,
                                    const SelectionCombinations& fallback)
{
    return createObject<ISelectionSet, ModelSelectionWrapper>(out, selection, fallback);
}

// A null selection is refused by attach, reached through init.
HRESULT wrapSelectionSet(ISelectionSetView** out, IVertexSelectionParts* selection)
{
    return createObject<ISelectionSetView, SelectionSetView>(out, selection);
}

} // namespace vm
