/*
 * Answers row, count and range questions by asking the wrapped selection and flipping the reply on
 * its way out. Nothing is cached, so a later change to the wrapped rows shows in the next answer.
 * createInvertedSelection hands the set to init, which collects the interface pointers the other
 * methods forward to: rows_ carries the item data, selection_ the kind, scope and stamp. combine
 * reads this view through its own getRow, so it works on flags already complemented, and writes
 * into a fresh vertex selection. intersects reads the wrapped rows as they are.
 */
#include "applications/mesh/selection/inverted_selection.h"

#include "applications/core/base/memory.h"

#include <atomic>
#include <limits>
#include <vector>

namespace vm {

namespace {

// A byte of the wrapped rows turned into its complement: only 0 selects.
inline std::uint8_t complemented(std::uint8_t b) { return b == 0 ? 1 : 0; }

enum class Combination { SymmetricDifference, Intersection, Difference, Union };

// There is no ISelectionRows face, so rows cannot be written through the view; readSelectionRow
// falls back to IVertexSelectionParts and thereby gets the complemented flags.
class InvertedSelection final : public ComObject<InvertedSelection, IVertexSelectionParts, IComplementSource,
                                                 ISelectionSet, IRangeState, ISelectionLayout> {
public:
    // Must succeed before the object is used, since the forwarding methods call through rows_ and
    // selection_ without a null test.
    HRESULT init(ISelectionSet* set)
    {
        set_.retain(set);
        VM_RETURN_IF_FAILED(set->QueryInterface(iidOf<IVertexSelectionParts>(), reinterpret_cast<void**>(rows_.put())));
        // The range state is optional: without it the view answers none.
        (void)set->QueryInterface(iidOf<IRangeState>(), reinterpret_cast<void**>(range_.put()));
        // The result of this last query is the result of init: a set with vertex rows but no face
        // under the vertex kind is refused.
        return set->QueryInterface(kVertexSelectionKind, reinterpret_cast<void**>(selection_.put()));
    }

    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // IUnknown is answered through the same base as the rows, so identity comparisons see one
        // pointer.
        if (iid == iidOf<IVertexSelectionParts>() || iid == IID_IUnknown)
            return answerFace(static_cast<IVertexSelectionParts*>(this), out);
        if (iid == iidOf<IComplementSource>())
            return answerFace(static_cast<IComplementSource*>(this), out);
        if (iid == kVertexSelectionKind || iid == iidOf<ISelectionSet>())
            return answerFace(static_cast<ISelectionSet*>(this), out);
        // Offered only when init found range_, which is why rangeState can use it without a null
        // test.
        if (iid == iidOf<IRangeState>() && range_)
            return answerFace(static_cast<IRangeState*>(this), out);
        if (iid == iidOf<ISelectionLayout>())
            return answerFace(static_cast<ISelectionLayout*>(this), out);
        return E_NOINTERFACE;
    }

    // --- per-part rows
    HRESULT getRow(std::uint32_t row, std::uint32_t length, std::uint8_t* out) override
    {
        const HRESULT hr = rows_->getRow(row, length, out);
        if (SUCCEEDED(hr))
            for (std::uint32_t k = 0; k < length; ++k)
                out[k] = complemented(out[k]);
        return hr;
    }
    HRESULT getRowFlags(std::uint32_t row, std::uint32_t n, const std::uint32_t* indices, std::uint8_t* out) override
    {
        // out[k] belongs to indices[k], so wrapped flags 1, 0, 1 come back as 0, 1, 0. After a
        // failure the buffer stays as the wrapped call left it.
        const HRESULT hr = rows_->getRowFlags(row, n, indices, out);
        if (SUCCEEDED(hr))
            for (std::uint32_t k = 0; k < n; ++k)
                out[k] = complemented(out[k]);
        return hr;
    }
    std::uint64_t rowSelectedCount(std::uint32_t row) override
    {
        // Ten items with three selected in the wrapped row count as seven here.
        return rows_->rowLength(row) - rows_->rowSelectedCount(row);
    }
    std::uint32_t rowLength(std::uint32_t row) override { return rows_->rowLength(row); }
    std::uint64_t selectedTotal() override { return rows_->itemTotal() - rows_->selectedTotal(); }
    std::uint64_t itemTotal() override { return rows_->itemTotal(); }

    // --- complement source
    HRESULT complementedSelection(ISelectionSet** out) override
    {
        if (!out)
            return E_POINTER;
        if (!selection_)
            return E_FAIL;
        *out = selection_.get();
        (*out)->AddRef();
        // The caller owns the reference just added and must release it.
        return S_OK;
    }

    // --- set face
    std::uint32_t count() override
    {
        const std::uint64_t total = selectedTotal();
        // The total is 64 bits wide and the answer 32, so it is clamped: 5,000,000,000 selected
        // items are reported as 4,294,967,295 instead of wrapping to 705,032,704.
        return total > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                                 : static_cast<std::uint32_t>(total);
    }
    const GUID& kind() override { return selection_->kind(); }
    const GUID& scope() override { return selection_->scope(); }
    const GUID& stamp() override { return selection_->stamp(); }
    // Writes through: stamping the view also restamps the wrapped selection.
    void setStamp(const GUID& stamp) override { selection_->setStamp(stamp); }
    // Containment: the complement holds the argument when no item the
    // argument selects is selected in the wrapped rows.
    bool intersects(ISelectionSet* other) override
    {
        if (!other)
            return false;
        std::vector<std::uint8_t> mine;
        std::vector<std::uint8_t> theirs;
        for (std::uint32_t row = 0; row < partCount(); ++row) {
            const std::uint32_t n = rows_->rowLength(row);
            mine.resize(n);
            theirs.resize(n);
            // A row that either side cannot deliver counts as not contained.
            if (FAILED(rows_->getRow(row, n, mine.data())) || FAILED(readSelectionRow(other, row, n, theirs.data())))
                return false;
            // `mine` holds the uncomplemented flags, so a 1 on both sides is an item the view
            // lacks. Wrapped 1, 0 with argument 0, 1 passes; argument 1, 1 fails at the first
            // item.
            for (std::uint32_t k = 0; k < n; ++k)
                if (theirs[k] == 1 && mine[k] == 1)
                    return false;
        }
        return true;
    }
    bool containsGuid(const GUID&) override { return false; }
    bool containsId(std::uint32_t id) override { return !selection_->containsId(id); }
    HRESULT symmetricDifference(ISelectionSet* other, ISelectionSet** out) override
    {
        return combine(other, Combination::SymmetricDifference, out);
    }
    HRESULT intersection(ISelectionSet* other, ISelectionSet** out) override
    {
        return combine(other, Combination::Intersection, out);
    }
    HRESULT difference(ISelectionSet* other, ISelectionSet** out) override
    {
        return combine(other, Combination::Difference, out);
    }
    HRESULT unite(ISelectionSet* other, ISelectionSet** out) override
    {
        return combine(other, Combination::Union, out);
    }

    // --- range state
    std::int32_t rangeState(std::uint32_t part, std::uint32_t count, const std::uint32_t* indices) override
    {
        const std::int32_t state = range_->rangeState(part, count, indices);
        // A partly selected range is still partly selected once inverted, so 1 stays 1; a value
        // other than 0 and 2 also becomes 1.
        return state == 2 ? 0 : state == 0 ? 2 : 1;
    }

    // --- layout
    HRESULT getLayout(IPartLayout** out) override
    {
        Holder<ISelectionLayout> layout;
        VM_RETURN_IF_FAILED(set_->QueryInterface(iidOf<ISelectionLayout>(), reinterpret_cast<void**>(layout.put())));
        return layout->getLayout(out);
    }

private:
    std::uint32_t partCount()
    {
        Holder<IPartLayout> layout;
        if (FAILED(getLayout(layout.put())))
            return 0;
        const std::uint64_t count = layout->partCount();
        // Rows are addressed with 32 bits, so a larger count gives 0, as does a layout that cannot
        // be had.
        return count > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(count);
    }

    // A new vertex selection of this complement and the argument's rows,
    // with the operand order of the selections: `difference` yields the
    // argument minus this.
    HRESULT combine(ISelectionSet* other, Combination operation, ISelectionSet** out)
    {
        if (!other)
            return E_INVALIDARG;
        Holder<IPartLayout> layout;
        VM_RETURN_IF_FAILED(getLayout(layout.put()));
        Holder<ISelectionSet> created;
        // Built over the same layout, the new selection starts with clear rows of the lengths the
        // layout records.
        VM_RETURN_IF_FAILED(createVertexSelection(created.put(), layout.get()));
        Holder<ISelectionRows> target;
        VM_RETURN_IF_FAILED(created->QueryInterface(iidOf<ISelectionRows>(), reinterpret_cast<void**>(target.put())));
        std::vector<std::uint8_t> a;
        std::vector<std::uint8_t> b;
        for (std::uint32_t row = 0; row < partCount(); ++row) {
            const std::uint32_t n = rows_->rowLength(row);
            a.resize(n);
            b.resize(n);
            VM_RETURN_IF_FAILED(getRow(row, n, a.data()));
            const HRESULT read = readSelectionRow(other, row, n, b.data());
            // An argument without a readable row face is reported as a bad argument; other read
            // errors pass through unchanged.
            if (read == E_NOINTERFACE)
                return E_INVALIDARG;
            VM_RETURN_IF_FAILED(read);
            for (std::uint32_t k = 0; k < n; ++k) {
                const std::uint8_t x = a[k];
                // Reduced to 0 or 1 because the operations below are bitwise: a 2 would turn a
                // union into 1 | 2 = 3, which setRow does not count as selected.
                const std::uint8_t y = b[k] == 1 ? 1 : 0;
                switch (operation) {
                case Combination::SymmetricDifference:
                    a[k] = x ^ y;
                    break;
                case Combination::Intersection:
                    a[k] = x & y;
                    break;
                case Combination::Difference:
                    // Wrapped flags 1, 0, 0 give x = 0, 1, 1; with y = 1, 1, 0 the result is 1, 0,
                    // 0.
                    a[k] = y & (x ^ 1u);
                    break;
                case Combination::Union:
                    a[k] = x | y;
                    break;
                }
            }
            // setRow packs the bytes into bits of its own, so both buffers can be reused for the
            // next row.
            VM_RETURN_IF_FAILED(target->setRow(row, n, a.data()));
        }
        // The stamp carries over only when both operands agree on it.
        if (stamp() == other->stamp())
            created->setStamp(stamp());
        if (!out)
            return E_POINTER;
        *out = created.detach();
        return S_OK;
    }

    // The view's own reference on the wrapped set, used to ask for its layout.
    Holder<ISelectionSet> set_;
    Holder<IVertexSelectionParts> rows_;
    // Null when the wrapped selection has no range state.
    Holder<IRangeState> range_;
    // The face found under the vertex kind; it is also what complementedSelection hands out.
    Holder<ISelectionSet> selection_;
};

} // namespace

HRESULT createInvertedSelection(ISelectionSet** out, ISelectionSet* ownedSet)
{
    Holder<ISelectionSet> taken;
    // Attached before any test, so each return below releases the caller's reference.
    taken.attach(ownedSet);
    if (!taken)
        return E_INVALIDARG;
    Holder<ISelectionSet> created;
    // init takes a reference of its own, so the set outlives `taken`. The extra parentheses keep
    // the comma between the template arguments from splitting the macro argument.
    VM_RETURN_IF_FAILED((createObject<ISelectionSet, InvertedSelection>(created.put(), taken.get())));
    if (!out)
        return E_POINTER;
    *out = created.detach();
    return S_OK;
}

} // namespace vm
