/*
 * Joins two selections into one object that keeps no result flags and works out each answer on
 * request. An Operand hides whether a selection is tested by geometry or read from stored rows,
 * and CombinationCore pairs two of them with one work buffer, one progress sink and one lock.
 * SelectionCombinationObject fixes the operation at compile time and forwards its interface calls
 * to the core, where flags go through combineFlag and range or box states through combinedState. A
 * combination answers ISpatialSelection itself, so it can be an operand in turn and combinations
 * nest into trees.
 */
#include "applications/mesh/selection/selection_combinations.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/mesh/selection/inverted_selection.h"
#include "applications/mesh/selection/lazy_selection_set.h"
#include "applications/mesh/selection/selection_wrappers.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace vm {

namespace {

// Queries into a local holder first, so a refused interface leaves the slot as it was. The operand
// code then reads an empty slot as "not offered" instead of handling an error code.
template <class I>
void queryOptional(IUnknown* object, Holder<I>& slot)
{
    Holder<I> found;
    if (SUCCEEDED(object->QueryInterface(iidOf<I>(), reinterpret_cast<void**>(found.put()))))
        slot = std::move(found);
}

// One operand: tested as a spatial selection, or read through a view of its
// rows, where item k of a part is the part's k-th point.
struct Operand {
    // After a successful take, exactly one of spatial and view is set, and the test methods choose
    // their path by that. indexed and boxes are filled only alongside spatial, while range and set
    // may stay empty for either sort of operand.
    Holder<ISpatialSelection> spatial;
    Holder<IIndexedPointTest> indexed;
    Holder<ISpatialBoxTest> boxes;
    Holder<ISelectionSetView> view;
    Holder<IRangeState> range;
    Holder<ISelectionSet> set;

    // Geometry is preferred to rows: an object that offers both is tested by its points, and its
    // rows are not asked for.
    HRESULT take(IUnknown* object)
    {
        if (!object)
            return E_INVALIDARG;
        queryOptional(object, spatial);
        if (spatial) {
            queryOptional(object, indexed);
            queryOptional(object, boxes);
        } else {
            Holder<IVertexSelectionParts> rows;
            queryOptional(object, rows);
            if (!rows)
                return E_NOTIMPL;
            VM_RETURN_IF_FAILED(wrapSelectionSet(view.put(), rows.get()));
        }
        // An operand read through a view also takes its range states from that view, so states and
        // flags have the same source.
        if (view)
            queryOptional(view.get(), range);
        else
            queryOptional(object, range);
        queryOptional(object, set);
        return S_OK;
    }

    // The flags of items start .. start + count - 1 of a request without an
    // index list, whose points begin at `points`.
    HRESULT testRange(const double origin[3], std::uint32_t part, const PointLayout& layout, std::uint32_t start,
                      std::uint32_t count, const void* points, std::uint8_t* out)
    {
        // The caller has already moved `points` to the first item of the chunk, so a spatial
        // operand needs no start. A view finds its items by number and gets no points, so it must
        // be told the start, which is 1048576 for the second chunk of a long request.
        if (spatial)
            return spatial->SelectPoints(origin, part, layout, count, 0, points, out);
        // Setting the start and applying are two calls on a shared view, so no other test of this
        // combination may come between them. The lock in testPoints covers both.
        view->setRangeStart(static_cast<std::int32_t>(start));
        return view->apply(part, count, nullptr, out);
    }

    // The flags of the listed items; a spatial operand without the indexed
    // test is given the listed points gathered.
    HRESULT testListed(const double origin[3], std::uint32_t part, const PointLayout& layout, std::uint32_t count,
                       const std::uint32_t* indices, const void* points, std::uint8_t* out)
    {
        // The listed numbers are already the part's own item numbers, so a view takes them
        // unchanged and the points play no part.
        if (view)
            return view->apply(part, count, indices, out);
        if (indexed)
            return indexed->SelectIndexedPoints(origin, part, layout, count, indices, points, out);
        // The vector may throw when memory runs out, and the wrapper keeps that from escaping a
        // method that reports by HRESULT.
        return answerOutOfMemory([&] {
            std::vector<float> gathered(std::size_t{count} * 3);
            const auto* bytes = static_cast<const std::uint8_t*>(points);
            // With a stride of 16 and indices {5, 2}, the loop reads from bytes 80 and 32 and
            // stores points 0 and 1, so out[k] still belongs to indices[k].
            for (std::uint32_t k = 0; k < count; ++k) {
                const std::uint8_t* p = bytes + std::size_t{indices[k]} * layout.stride;
                // Copying bytes avoids reading a float through a pointer that the stride or offset
                // may leave misaligned.
                std::memcpy(&gathered[3 * std::size_t{k}], p + layout.x, 4);
                std::memcpy(&gathered[3 * std::size_t{k} + 1], p + layout.y, 4);
                std::memcpy(&gathered[3 * std::size_t{k} + 2], p + layout.z, 4);
            }
            // The gathered points are packed floats, 12 bytes each with x, y and z at 0, 4 and 8,
            // so the request's own layout no longer applies.
            return spatial->SelectPoints(origin, part, PointLayout{12, 0, 4, 8}, count, 0, gathered.data(), out);
        });
    }

    std::int32_t rangeState(std::uint32_t part, std::uint32_t count, const std::uint32_t* indices)
    {
        // Without a range face the answer is 1, which promises nothing and leaves the decision to
        // the point test.
        return range ? range->rangeState(part, count, indices) : 1;
    }

    std::int32_t boxState(const OrientedBox& box)
    {
        if (!boxes)
            return 1;
        // Inside is asked first because a box that lies wholly inside also touches; asking for
        // touch first would lower a 2 to a 1.
        return boxes->BoxInside(box) ? 2 : boxes->BoxTouches(box) ? 1 : 0;
    }
};

// Any nonzero byte counts as selected. Under exclusive or, 2 and 1 therefore give 0, where
// comparing the raw bytes would give 1. Union is handled after the switch, so a value outside the
// enum also combines as a union.
inline std::uint8_t combineFlag(CombinationOperation operation, std::uint8_t a, std::uint8_t b)
{
    const bool x = a != 0;
    const bool y = b != 0;
    switch (operation) {
    case CombinationOperation::SymmetricDifference:
        return x != y ? 1 : 0;
    case CombinationOperation::Intersection:
        return x && y ? 1 : 0;
    case CombinationOperation::Difference:
        return x && !y ? 1 : 0;
    case CombinationOperation::Union:
        break;
    }
    return x || y ? 1 : 0;
}

// The shared state and algorithm of the four combination classes.
class CombinationCore {
public:
    HRESULT init(IUnknown* first, IUnknown* second)
    {
        VM_RETURN_IF_FAILED(first_.take(first));
        VM_RETURN_IF_FAILED(second_.take(second));
        kind_ = kVertexSelectionKind;
        if (first_.set && second_.set) {
            // Kinds can only be compared when both operands have a set face; a purely spatial
            // operand goes with either kind.
            if (first_.set->kind() != second_.set->kind())
                return E_UNEXPECTED;
            // Differing scopes are no error: the combination then keeps the default scope instead
            // of claiming one that fits half of it.
            if (first_.set->scope() == second_.set->scope())
                scope_ = first_.set->scope();
        } else if (first_.set || second_.set) {
            scope_ = (first_.set ? first_.set : second_.set)->scope();
        }
        if (first_.set)
            kind_ = first_.set->kind();
        // One byte for each point of the largest chunk, 1048576 in all, is allocated here once and
        // reused by the tests. Each combination in a nested tree holds its own buffer.
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            work_.resize(kCombinationChunk);
            return S_OK;
        }));
        queryOptional(second, progress_);
        return S_OK;
    }

    // The caller's flags double as the accumulator: the first operand writes its answer there for
    // the whole request, then each chunk of the second is folded in. On failure their content is
    // not a result, since some chunks may be combined and others hold the first operand's answer
    // alone.
    HRESULT testPoints(CombinationOperation operation, const double origin[3], std::uint32_t part,
                       const PointLayout& layout, std::uint32_t count, const std::uint32_t* indices, const void* points,
                       std::uint8_t* flags)
    {
        if (count && (!points || !flags))
            return E_POINTER;
        // The lock is held over the operands' tests and the progress reports too. A sink must
        // therefore not call back into setProgressSink or a point test of this same combination,
        // as the mutex is not recursive.
        std::lock_guard<std::mutex> lock(mutex_);
        HRESULT hr = indices ? first_.testListed(origin, part, layout, count, indices, points, flags)
                             : first_.testRange(origin, part, layout, 0, count, points, flags);
        if (FAILED(hr))
            return hr;
        if (!indices && progress_) {
            progressBase_ = progressBase_ < 0 ? 0 : progressBase_;
            progress_->itemsTested(static_cast<std::uint32_t>(progressBase_));
        }
        const auto* bytes = static_cast<const std::uint8_t*>(points);
        std::uint32_t chunk = 0;
        // A request for 2500000 points runs as chunks of 1048576, 1048576 and 402848, so work_ is
        // never overrun.
        for (std::uint32_t done = 0; done < count; done += kCombinationChunk, ++chunk) {
            const std::uint32_t n = std::min(count - done, kCombinationChunk);
            // With a list only the index pointer advances, because the indices count from the
            // start of `points`. Without one, the points pointer itself advances by whole strides.
            hr = indices ? second_.testListed(origin, part, layout, n, indices + done, points, work_.data())
                         : second_.testRange(origin, part, layout, done, n, bytes + std::size_t{done} * layout.stride,
                                             work_.data());
            // Leaves the loop instead of returning, so that the progress base below is reset after
            // a failure as well.
            if (FAILED(hr))
                break;
            for (std::uint32_t k = 0; k < n; ++k)
                flags[done + k] = combineFlag(operation, flags[done + k], work_[k]);
            if (!indices && progress_)
                progress_->itemsTested(static_cast<std::uint32_t>(progressBase_) + (chunk + 1) * kCombinationChunk);
        }
        progressBase_ = -1;
        return hr;
    }

    std::int32_t rangeState(CombinationOperation operation, std::uint32_t part, std::uint32_t count,
                            const std::uint32_t* indices)
    {
        const std::int32_t a = first_.rangeState(part, count, indices);
        const std::int32_t b = second_.rangeState(part, count, nullptr);
        return combinedState(operation, a, b);
    }

    std::int32_t boxState(CombinationOperation operation, const OrientedBox& box)
    {
        const std::int32_t a = first_.boxState(box);
        const std::int32_t b = second_.boxState(box);
        return combinedState(operation, a, b);
    }

    void setProgressSink(ISelectionProgress* sink)
    {
        // Waits for a running point test, so a single test reports to one sink from beginning to
        // end.
        std::lock_guard<std::mutex> lock(mutex_);
        progress_.retain(sink);
    }

    const GUID& kind() const { return kind_; }
    const GUID& scope() const { return scope_; }

private:
    Operand first_;
    Operand second_;
    Holder<ISelectionProgress> progress_;
    std::int32_t progressBase_ = -1;
    std::vector<std::uint8_t> work_;
    std::mutex mutex_;
    GUID kind_{};
    GUID scope_{};
};

// One class per operation, each a thin shell over the core. The operation is a template argument,
// so it needs no field and cannot change during the object's life.
template <CombinationOperation Operation>
class SelectionCombinationObject final
    : public LazySelectionSet<SelectionCombinationObject<Operation>, ISpatialSelection, IIndexedPointTest,
                              ISpatialBoxTest, IRangeState, ISelectionKind, ISelectionProgressTarget> {
public:
    HRESULT init(IUnknown* first, IUnknown* second) { return core_.init(first, second); }

    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // IUnknown is answered with the same face as ISelectionSet, which keeps the object's COM
        // identity stable. The kind is compared at run time because it depends on the first
        // operand.
        if (iid == iidOf<ISelectionSet>() || iid == IID_IUnknown || iid == core_.kind())
            return answerFace(static_cast<ISelectionSet*>(this), out);
        if (iid == iidOf<ISpatialSelection>())
            return answerFace(static_cast<ISpatialSelection*>(this), out);
        if (iid == iidOf<IIndexedPointTest>())
            return answerFace(static_cast<IIndexedPointTest*>(this), out);
        if (iid == iidOf<ISpatialBoxTest>())
            return answerFace(static_cast<ISpatialBoxTest*>(this), out);
        if (iid == iidOf<IRangeState>())
            return answerFace(static_cast<IRangeState*>(this), out);
        if (iid == iidOf<ISelectionKind>())
            return answerFace(static_cast<ISelectionKind*>(this), out);
        if (iid == iidOf<ISelectionProgressTarget>())
            return answerFace(static_cast<ISelectionProgressTarget*>(this), out);
        return E_NOINTERFACE;
    }

    // --- point tests
    HRESULT SelectPoints(const double origin[3], std::uint32_t part, const PointLayout& layout, std::uint32_t count,
                         std::uint32_t, const void* points, std::uint8_t* flags) override
    {
        // The null index list is what tells the core to treat the request as a contiguous range.
        return core_.testPoints(Operation, origin, part, layout, count, nullptr, points, flags);
    }
    HRESULT SelectIndexedPoints(const double origin[3], std::uint32_t part, const PointLayout& layout,
                                std::uint32_t count, const std::uint32_t* indices, const void* points,
                                std::uint8_t* flags) override
    {
        // Without this check a missing list would reach the core as a null pointer and be taken
        // for a range request.
        if (count && !indices)
            return E_POINTER;
        return core_.testPoints(Operation, origin, part, layout, count, indices, points, flags);
    }

    void setProgressSink(ISelectionProgress* sink) override { core_.setProgressSink(sink); }

    // --- states
    bool BoxTouches(const OrientedBox& box) override { return core_.boxState(Operation, box) != 0; }
    // Only a union can reach state 2, so for the other three operations this answers false for
    // every box.
    bool BoxInside(const OrientedBox& box) override { return core_.boxState(Operation, box) == 2; }
    std::int32_t rangeState(std::uint32_t part, std::uint32_t count, const std::uint32_t* indices) override
    {
        return core_.rangeState(Operation, part, count, indices);
    }

    // --- set face
    const GUID& kind() override { return core_.kind(); }
    const GUID& scope() override { return core_.scope(); }

private:
    CombinationCore core_;
};

template <CombinationOperation Operation>
HRESULT makeCombination(ISelectionSet** out, IUnknown* first, IUnknown* second)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Operands are checked after `out` has been cleared, so the caller finds null there on this
    // failure.
    if (!first || !second)
        return E_INVALIDARG;
    return createObject<ISelectionSet, SelectionCombinationObject<Operation>>(out, first, second);
}

} // namespace

// A 1 commits to nothing: it sends the caller on to test points, while 0 and 2 let it skip them. A
// value outside the enum ends in that same 1.
std::int32_t combinedState(CombinationOperation operation, std::int32_t first, std::int32_t second)
{
    switch (operation) {
    case CombinationOperation::Union:
        return first == 2 || second == 2 ? 2 : first != 0 || second != 0 ? 1 : 0;
    case CombinationOperation::Intersection:
        return first != 0 || second != 0 ? 1 : 0;
    case CombinationOperation::Difference:
        // Only nothing minus everything is reported as empty. The pair (2, 0) gives 1, so a full
        // first operand is still tested point by point.
        return first == 0 && second == 2 ? 0 : 1;
    case CombinationOperation::SymmetricDifference:
        break;
    }
    return 1;
}

HRESULT createSelectionCombination(ISelectionSet** out, CombinationOperation operation, IUnknown* first,
                                   IUnknown* second)
{
    // Turns the run-time operation into a template instance; union also catches values outside the
    // enum.
    switch (operation) {
    case CombinationOperation::SymmetricDifference:
        return makeCombination<CombinationOperation::SymmetricDifference>(out, first, second);
    case CombinationOperation::Intersection:
        return makeCombination<CombinationOperation::Intersection>(out, first, second);
    case CombinationOperation::Difference:
        return makeCombination<CombinationOperation::Difference>(out, first, second);
    case CombinationOperation::Union:
        break;
    }
    return makeCombination<CombinationOperation::Union>(out, first, second);
}

// These four share the SelectionCombination signature, so that their addresses can fill the table
// kGenericSelectionCombinations.
HRESULT combineSelectionsXor(IUnknown* first, IUnknown* second, ISelectionSet** out)
{
    return makeCombination<CombinationOperation::SymmetricDifference>(out, first, second);
}
HRESULT combineSelectionsAnd(IUnknown* first, IUnknown* second, ISelectionSet** out)
{
    return makeCombination<CombinationOperation::Intersection>(out, first, second);
}
HRESULT combineSelectionsAndNot(IUnknown* first, IUnknown* second, ISelectionSet** out)
{
    return makeCombination<CombinationOperation::Difference>(out, first, second);
}
HRESULT combineSelectionsOr(IUnknown* first, IUnknown* second, ISelectionSet** out)
{
    return makeCombination<CombinationOperation::Union>(out, first, second);
}

} // namespace vm
