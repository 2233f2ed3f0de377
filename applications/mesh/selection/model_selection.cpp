/*
 * Keeps vertex and triangle selections as one bit array per model part and builds the part layouts
 * they rest on. A PartLayout copies the part records, a SelectionRowStore sizes its rows from
 * them, and ModelSelectionBase puts the set and row interfaces over that store; the two final
 * classes add the kind and the choice of interfaces. Callers exchange rows as one byte per item,
 * and the bits stay inside the store. Set operations read the argument through its interfaces, so
 * a view with readable rows works as well as a stored selection, and give a new selection.
 * Different rows may be written in parallel, but nothing guards one row against two writers.
 */
#include "applications/mesh/selection/model_selection.h"

#include "applications/core/base/memory.h"
#include "applications/core/tasks/parallel.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mesh/processor/model_processor.h"

#include <atomic>
#include <cstring>
#include <limits>

namespace vm {

namespace {

// ---------------------------------------------------------------------------
// Layout.

class PartLayout final : public ComObject<PartLayout, IPartLayout> {
public:
    // Takes a private copy of the records, so the caller may free its array as soon as this
    // returns. A null array is accepted only with a count of 0.
    HRESULT init(std::uint64_t count, const ModelPartInfo* records, const GUID& id)
    {
        if (count && !records)
            return E_INVALIDARG;
        // Bounds the count so that the byte size computed for the copy below cannot overflow.
        if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / sizeof(ModelPartInfo))
            return E_INVALIDARG;
        if (count) {
            records_ = static_cast<ModelPartInfo*>(allocateBlock(saturatingBytes(count, sizeof(ModelPartInfo))));
            if (!records_)
                return E_OUTOFMEMORY;
            std::memcpy(records_, records, count * sizeof(ModelPartInfo));
        }
        // Set only once the records are in place, so after a failed init partRecord answers null
        // for each index.
        count_ = count;
        id_ = id;
        return S_OK;
    }
    ~PartLayout() override { freeBlock(records_); }

    std::uint64_t partCount() override { return count_; }
    // Returns the pointer it was given, so a null out is tolerated and comes back as null.
    GUID* modelId(GUID* out) override
    {
        if (out)
            *out = id_;
        return out;
    }
    const ModelPartInfo* partRecord(std::uint64_t index) override
    {
        // The pointer leads into the layout's own block and is valid only while the layout lives.
        return index < count_ ? &records_[index] : nullptr;
    }

private:
    std::uint64_t count_ = 0;
    ModelPartInfo* records_ = nullptr;
    GUID id_{};
};

// ---------------------------------------------------------------------------
// Rows.

struct Row {
    // Item i is bit i % 64 of word i / 64. Null while the row has no items.
    std::uint64_t* bits = nullptr;
    // The number of items the block is taken to hold; setRow lowers it together with the length,
    // so the real block can be larger.
    std::uint64_t size = 0;
    // The number of set bits, which is also this row's share of selectedTotal_.
    std::uint64_t selected = 0;
    std::uint32_t length = 0;
};

// Item 70 is bit 6 of word 1. There is no range check, so callers test the index against the row
// length first.
inline bool rowBit(const Row& row, std::uint32_t i) { return (row.bits[i / 64] >> (i % 64)) & 1u; }

// Rounds up to whole words: 0 bits need 0 words, 64 need 1 and 65 need 2.
std::uint64_t wordCount(std::uint64_t bits) { return (bits + 63) / 64; }

// The row storage both selection classes embed.
class SelectionRowStore {
public:
    // Frees the bit blocks before the array that holds their pointers.
    ~SelectionRowStore()
    {
        for (std::uint64_t i = 0; i < rowCount_; ++i)
            freeBlock(rows_[i].bits);
        freeBlock(rows_);
    }

    // Sizes one clear row per part from the layout. The layout is only read here; keeping a
    // reference to it is up to the owner of the store.
    HRESULT init(IPartLayout* layout, std::uint32_t kind)
    {
        if (!layout)
            return E_INVALIDARG;
        kind_ = kind;
        layout->modelId(&modelId_);
        tag_ = GUID{};
        itemTotal_ = 0;
        selectedTotal_.store(0, std::memory_order_relaxed);
        const std::uint64_t count = layout->partCount();
        // Row indices are 32 bits wide in the interfaces, so a layout with more parts is refused
        // instead of having its count cut.
        if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / sizeof(Row) ||
            count > std::numeric_limits<std::uint32_t>::max())
            return E_INVALIDARG;
        if (count) {
            // Zeroed memory stands in for constructors: a Row of zero bytes has no bits, no length
            // and nothing selected.
            rows_ = allocateZeroed<Row>(count);
            if (!rows_)
                return E_OUTOFMEMORY;
        }
        // Set before the rows are filled, so if a later row fails the destructor still frees the
        // blocks made so far.
        rowCount_ = count;
        partCount_ = static_cast<std::uint32_t>(count);
        for (std::uint64_t i = 0; i < count; ++i) {
            const ModelPartInfo* record = layout->partRecord(i);
            if (kind != kVertexRows && kind != kTriangleRows)
                return E_INVALIDARG;
            if (!record)
                return E_INVALIDARG;
            Row& row = rows_[i];
            row.selected = 0;
            // The kind decides which count of the part record gives the row its length.
            row.length = kind == kVertexRows ? record->vertexCount : record->triangleCount;
            itemTotal_ += row.length;
            // A fresh row has size 0, so each part with items gets a block here, while an empty
            // part keeps a null one.
            if (row.size < row.length) {
                freeBlock(row.bits);
                row.bits = nullptr;
                row.size = 0;
                row.bits = allocateZeroed<std::uint64_t>(wordCount(row.length));
                if (!row.bits)
                    return E_OUTOFMEMORY;
            }
            row.size = row.length;
            if (row.bits)
                std::memset(row.bits, 0, wordCount(row.size) * sizeof(std::uint64_t));
        }
        return S_OK;
    }

    // Replaces the whole row, its length included, with the given flags. Flags 1, 0, 1 give the
    // word 5 and a count of 2.
    HRESULT setRow(std::uint32_t index, std::uint32_t length, const std::uint8_t* flags)
    {
        if (index >= partCount_)
            return E_INVALIDARG;
        if (length && !flags)
            return E_INVALIDARG;
        Row& row = rows_[index];
        // The old count leaves the total before the row changes and the new one joins at the end,
        // so the row is not counted twice.
        selectedTotal_.fetch_sub(row.selected, std::memory_order_relaxed);
        row.selected = 0;
        // A block is replaced only when the new row does not fit; a shorter one reuses it.
        if (length > row.size) {
            freeBlock(row.bits);
            row.bits = nullptr;
            row.size = 0;
            row.bits = allocateZeroed<std::uint64_t>(wordCount(length));
            if (!row.bits)
                return E_OUTOFMEMORY;
        }
        row.size = length;
        // The loop below only sets bits, so those of the previous contents have to go first.
        if (row.bits)
            std::memset(row.bits, 0, wordCount(length) * sizeof(std::uint64_t));
        std::uint64_t count = 0;
        for (std::uint32_t i = 0; i < length; ++i) {
            // Only the value 1 selects; any other byte, 2 or 255 for instance, leaves the item
            // clear.
            if (flags[i] == 1) {
                row.bits[i / 64] |= std::uint64_t{1} << (i % 64);
                ++count;
            }
        }
        row.length = length;
        row.selected = count;
        // Atomic because combineRows writes different rows of one selection from several threads.
        selectedTotal_.fetch_add(count, std::memory_order_relaxed);
        return S_OK;
    }

    HRESULT getRow(std::uint32_t index, std::uint32_t length, std::uint8_t* out) const
    {
        // A length below the row's is fine and reads its first items; a longer one is refused
        // rather than padded.
        if (index >= partCount_ || length > rows_[index].length)
            return E_INVALIDARG;
        if (length && !out)
            return E_POINTER;
        const Row& row = rows_[index];
        for (std::uint32_t i = 0; i < length; ++i)
            out[i] = rowBit(row, i) ? 1 : 0;
        return S_OK;
    }

    HRESULT getRowFlags(std::uint32_t index, std::uint32_t n, const std::uint32_t* indices, std::uint8_t* out) const
    {
        // Indices may come in any order and may repeat, since each is looked up on its own.
        if (index >= partCount_)
            return E_INVALIDARG;
        if (n && (!indices || !out))
            return E_POINTER;
        const Row& row = rows_[index];
        for (std::uint32_t k = 0; k < n; ++k) {
            // An index out of range ends the call, and the flags before it have already been
            // written to `out`.
            if (indices[k] >= row.length)
                return E_INVALIDARG;
            out[k] = rowBit(row, indices[k]) ? 1 : 0;
        }
        return S_OK;
    }

    // Each row on its own: the counts add up the same on any team.
    HRESULT invertRows(ParallelTeam team)
    {
        // Inverts in place, a word at a time, and derives the new counts without counting bits.
        return parallelFor(team, rowCount_, 1, [&](std::uint64_t i, int) {
            Row& row = rows_[i];
            const std::uint64_t words = wordCount(row.length);
            for (std::uint64_t w = 0; w < words; ++w)
                row.bits[w] = ~row.bits[w];
            // Keeps the unused top bits of the last word at 0: for length 70 the mask is 63, which
            // leaves bits 0 to 5 of word 1. The test is needed because a length of 64 would give a
            // mask of 0 and wipe a full word, and an empty row has no last word.
            if (row.length % 64)
                row.bits[words - 1] &= (std::uint64_t{1} << (row.length % 64)) - 1;
            const std::uint64_t previous = row.selected;
            row.selected = row.length - previous;
            // The difference may be negative and wraps, which unsigned addition undoes: with
            // length 10 and 7 selected the new count is 3, and adding 3 - 7 lowers the total by 4.
            selectedTotal_.fetch_add(row.selected - previous, std::memory_order_relaxed);
            return S_OK;
        });
    }

    std::uint32_t partCount() const { return partCount_; }
    std::uint32_t kind() const { return kind_; }
    // While rows are being written on other threads this may be a value from between two updates.
    std::uint64_t selectedTotal() const { return selectedTotal_.load(std::memory_order_relaxed); }
    std::uint64_t itemTotal() const { return itemTotal_; }
    // A row out of range counts as empty here and in rowLength, whereas the calls that move flags
    // report an error.
    std::uint64_t rowSelected(std::uint32_t i) const { return i < partCount_ ? rows_[i].selected : 0; }
    std::uint32_t rowLength(std::uint32_t i) const { return i < partCount_ ? rows_[i].length : 0; }
    const GUID& modelId() const { return modelId_; }
    const GUID& tag() const { return tag_; }
    void setTag(const GUID& tag) { tag_ = tag; }

private:
    Row* rows_ = nullptr;
    std::uint64_t rowCount_ = 0;
    // Summed in 64 bits, because many rows of 32-bit length can exceed 32 bits together.
    std::uint64_t itemTotal_ = 0;
    // The sum of the selected counts of the rows, kept up to date so that asking for it needs no
    // walk over them.
    std::atomic<std::uint64_t> selectedTotal_{0};
    GUID tag_{};
    // Copied from the layout and answered as the scope of the selection.
    GUID modelId_{};
    std::uint32_t partCount_ = 0;
    std::uint32_t kind_ = 0;
};

enum class SetOperation { SymmetricDifference, Intersection, Difference, Union };

// Tests for the same two faces that readSelectionRow tries, so a set accepted here has a face to
// read rows from.
bool hasReadableRows(ISelectionSet* set)
{
    Holder<ISelectionRows> rows;
    if (SUCCEEDED(set->QueryInterface(iidOf<ISelectionRows>(), reinterpret_cast<void**>(rows.put()))))
        return true;
    Holder<IVertexSelectionParts> parts;
    return SUCCEEDED(set->QueryInterface(iidOf<IVertexSelectionParts>(), reinterpret_cast<void**>(parts.put())));
}

// Declared ahead because combineRows creates selections, while the classes it would name are
// defined further down and themselves call combineRows.
HRESULT createSelectionOfKind(ISelectionSet** out, std::uint32_t kind, IPartLayout* layout);

// The set operations on a selection's rows `a` with argument `other`; the
// result is a new selection of `kind` over `layout`.
HRESULT combineRows(SelectionRowStore& a, std::uint32_t kind, IPartLayout* layout, ISelectionSet* other,
                    SetOperation operation, ISelectionSet** out, ParallelTeam team)
{
    if (!other)
        return E_INVALIDARG;
    Holder<ISelectionSet> created;
    VM_RETURN_IF_FAILED(createSelectionOfKind(created.put(), kind, layout));
    Holder<ISelectionRows> target;
    VM_RETURN_IF_FAILED(created->QueryInterface(iidOf<ISelectionRows>(), reinterpret_cast<void**>(target.put())));
    // Refused once, up front, instead of by each row. The inverted view answers E_INVALIDARG in
    // the same case.
    if (!hasReadableRows(other))
        return E_NOTIMPL;
    // Each row on its own; the first failure ends the loop.
    const HRESULT combined = parallelFor(team, a.partCount(), 1, [&](std::uint64_t i, int) -> HRESULT {
        const auto row = static_cast<std::uint32_t>(i);
        const std::uint32_t n = a.rowLength(row);
        // One block holds three arrays of n bytes: for n = 4 the argument starts at 0, this
        // selection at 4 and the result at 8. A null block is an error only when the row has
        // items.
        auto* buffer = static_cast<std::uint8_t*>(allocateBlock(saturatingBytes(n, 3)));
        if (!buffer && n)
            return E_OUTOFMEMORY;
        std::uint8_t* fb = buffer;
        std::uint8_t* fa = buffer + n;
        std::uint8_t* fr = buffer + 2 * std::size_t{n};
        // The argument is read with this row's length, so an argument from the row store fails if
        // its row is shorter and is cut off if it is longer.
        HRESULT hr = readSelectionRow(other, row, n, fb);
        if (SUCCEEDED(hr))
            hr = a.getRow(row, n, fa);
        if (SUCCEEDED(hr)) {
            for (std::uint32_t k = 0; k < n; ++k) {
                switch (operation) {
                case SetOperation::SymmetricDifference:
                    fr[k] = fa[k] ^ fb[k];
                    break;
                case SetOperation::Intersection:
                    fr[k] = fa[k] & fb[k];
                    break;
                case SetOperation::Difference:
                    // The argument minus this selection: fa = 1, 1, 0 and fb = 1, 0, 1 give 0, 0,
                    // 1. Lazy selections subtract the other way round.
                    fr[k] = fb[k] & static_cast<std::uint8_t>(fa[k] ^ 1u);
                    break;
                case SetOperation::Union:
                    fr[k] = fa[k] | fb[k];
                    break;
                }
            }
            // Each pass of the loop writes a different row of the target, which setRow allows in
            // parallel.
            hr = target->setRow(row, n, fr);
        }
        // Reached after success and failure alike, so the buffer does not leak when a read fails.
        freeBlock(buffer);
        return hr;
    });
    if (FAILED(combined))
        return combined;
    // `out` is tested only now, so with a null one the finished selection is dropped by its
    // holder. The result keeps the stamp it was created with; neither operand's is copied.
    if (!out)
        return E_POINTER;
    *out = created.detach();
    return S_OK;
}

// Tells whether each item selected in `other` is also selected in `a`. An argument without
// readable rows counts as not contained.
bool containsRows(SelectionRowStore& a, ISelectionSet* other, ParallelTeam team)
{
    if (!other || !hasReadableRows(other))
        return false;
    // A row that cannot be read ends the loop and leaves the answer as the
    // rows read so far gave it.
    std::atomic<bool> answer{true};
    (void)parallelFor(team, a.partCount(), 1, [&](std::uint64_t i, int) -> HRESULT {
        const auto row = static_cast<std::uint32_t>(i);
        const std::uint32_t n = a.rowLength(row);
        // Two arrays in one block: the argument's flags first, this selection's n bytes further
        // on.
        auto* buffer = static_cast<std::uint8_t*>(allocateBlock(saturatingBytes(n, 2)));
        if (!buffer && n)
            return E_OUTOFMEMORY;
        HRESULT hr = readSelectionRow(other, row, n, buffer);
        if (SUCCEEDED(hr))
            hr = a.getRow(row, n, buffer + n);
        if (SUCCEEDED(hr)) {
            for (std::uint32_t k = 0; k < n; ++k) {
                // Only an item the argument has and this selection lacks decides against
                // containment; with argument 1, 0 and own flags 1, 1 the answer stays true.
                if (buffer[k] && !buffer[n + k]) {
                    // The flag only ever changes from true to false, so it does not matter which
                    // thread gets here first. The break leaves this row alone; other rows may
                    // still be read.
                    answer.store(false, std::memory_order_relaxed);
                    break;
                }
            }
        }
        freeBlock(buffer);
        return hr;
    });
    return answer.load();
}

// ---------------------------------------------------------------------------
// The two selection classes: the primary interface, the set face and the
// rows face, all over one store.

// ISelectionRows::kind and ISelectionSet::kind share a name; each face
// answers through its own adapter.
struct SelectionRowsFace : ISelectionRows {
    // The two `kind` methods take the same arguments but return different types, so a single class
    // could not override both; renaming each one in its own base removes the clash.
    std::uint32_t kind() override { return rowKind(); }
    virtual std::uint32_t rowKind() = 0;
};

struct SelectionSetFace : ISelectionSet {
    const GUID& kind() override { return setKind(); }
    virtual const GUID& setKind() = 0;
};

// Implements the set and row methods once for both selection classes. Derived supplies kRowKind
// and kKind as static members, besides QueryInterface and rowKind.
template <class Derived, class Primary, class... Secondary>
class ModelSelectionBase : public ComObject<Derived, Primary, Secondary..., ISelectionLayout> {
public:
    HRESULT getLayout(IPartLayout** out) override
    {
        if (!out)
            return E_POINTER;
        *out = layout_.get();
        (*out)->AddRef();
        // The caller receives a reference of its own and has to release it.
        return S_OK;
    }

    HRESULT init(IPartLayout* layout)
    {
        // The store goes first because it rejects a null layout, so layout_ is retained only for a
        // valid one.
        VM_RETURN_IF_FAILED(store_.init(layout, Derived::kRowKind));
        layout_.retain(layout);
        return S_OK;
    }

    // ISelectionSet
    std::uint32_t count() override
    {
        const std::uint64_t total = store_.selectedTotal();
        // Clamped to the largest 32-bit value; selectedTotal gives the exact number.
        return total > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                                 : static_cast<std::uint32_t>(total);
    }
    const GUID& setKind() override { return Derived::kKind; }
    // Selections over layouts with the same model id answer equal scopes.
    const GUID& scope() override { return store_.modelId(); }
    const GUID& stamp() override { return store_.tag(); }
    void setStamp(const GUID& stamp) override { store_.setTag(stamp); }
    // Asks whether the argument lies wholly inside this selection, not whether the two overlap.
    bool intersects(ISelectionSet* other) override { return containsRows(store_, other, ParallelTeam::ofThisThread()); }
    bool containsGuid(const GUID&) override { return false; }
    bool containsId(std::uint32_t) override { return false; }
    HRESULT symmetricDifference(ISelectionSet* other, ISelectionSet** out) override
    {
        return combineRows(store_, Derived::kRowKind, layout_.get(), other, SetOperation::SymmetricDifference, out,
                           ParallelTeam::ofThisThread());
    }
    HRESULT intersection(ISelectionSet* other, ISelectionSet** out) override
    {
        return combineRows(store_, Derived::kRowKind, layout_.get(), other, SetOperation::Intersection, out,
                           ParallelTeam::ofThisThread());
    }
    HRESULT difference(ISelectionSet* other, ISelectionSet** out) override
    {
        return combineRows(store_, Derived::kRowKind, layout_.get(), other, SetOperation::Difference, out,
                           ParallelTeam::ofThisThread());
    }
    HRESULT unite(ISelectionSet* other, ISelectionSet** out) override
    {
        return combineRows(store_, Derived::kRowKind, layout_.get(), other, SetOperation::Union, out,
                           ParallelTeam::ofThisThread());
    }

    // ISelectionRows
    HRESULT setRow(std::uint32_t row, std::uint32_t length, const std::uint8_t* flags) override
    {
        return store_.setRow(row, length, flags);
    }
    HRESULT getRow(std::uint32_t row, std::uint32_t length, std::uint8_t* out) override
    {
        return store_.getRow(row, length, out);
    }
    HRESULT getRowFlags(std::uint32_t row, std::uint32_t n, const std::uint32_t* indices, std::uint8_t* out) override
    {
        return store_.getRowFlags(row, n, indices, out);
    }
    // Changes this selection itself, unlike createInvertedSelection, which leaves the rows alone
    // and flips the answers.
    HRESULT invertRows() override { return store_.invertRows(ParallelTeam::ofThisThread()); }

    std::uint64_t rowSelectedCount(std::uint32_t row) override { return store_.rowSelected(row); }
    std::uint64_t selectedTotal() override { return store_.selectedTotal(); }

protected:
    SelectionRowStore store_;
    // Kept so that set operations can create their result over the same parts, and for getLayout.
    Holder<IPartLayout> layout_;
};

// The vertex variant also reports row lengths and the item total, which the inverted view needs to
// complement counts.
class VertexSelection final
    : public ModelSelectionBase<VertexSelection, IVertexSelectionParts, SelectionSetFace, SelectionRowsFace> {
public:
    static constexpr std::uint32_t kRowKind = kVertexRows;
    // A reference to the global GUID, so setKind can return it without pointing at a temporary.
    static constexpr const GUID& kKind = kVertexSelectionKind;

    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // The kind GUID doubles as an interface id and yields the set face; the inverted view's
        // init relies on this.
        if (iid == kVertexSelectionKind)
            return answerFace(static_cast<ISelectionSet*>(this), out);
        // Several bases derive from IUnknown, so one of them has to be picked for it each time, or
        // identity comparisons would differ.
        if (iid == iidOf<ISelectionRows>() || iid == IID_IUnknown)
            return answerFace(static_cast<ISelectionRows*>(this), out);
        if (iid == iidOf<IVertexSelectionParts>())
            return answerFace(static_cast<IVertexSelectionParts*>(this), out);
        if (iid == iidOf<ISelectionLayout>())
            return answerFace(static_cast<ISelectionLayout*>(this), out);
        if (iid == iidOf<ISelectionSet>())
            return answerFace(static_cast<ISelectionSet*>(this), out);
        return E_NOINTERFACE;
    }
    std::uint32_t rowKind() override { return kRowKind; }
    std::uint32_t rowLength(std::uint32_t row) override { return store_.rowLength(row); }
    std::uint64_t itemTotal() override { return store_.itemTotal(); }
};

// Has no IVertexSelectionParts face, so createInvertedSelection turns a triangle selection down
// with E_NOINTERFACE.
class TriangleSelection final
    : public ModelSelectionBase<TriangleSelection, ITriangleSelectionParts, ITriangleSelectionMarker, SelectionSetFace,
                                SelectionRowsFace> {
public:
    static constexpr std::uint32_t kRowKind = kTriangleRows;
    static constexpr const GUID& kKind = kTriangleSelectionKind;

    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // Unlike the vertex class, the kind id yields the marker interface here; the set face has
        // to be asked for by its own id.
        if (iid == kTriangleSelectionKind)
            return answerFace(static_cast<ITriangleSelectionMarker*>(this), out);
        if (iid == iidOf<ISelectionRows>() || iid == IID_IUnknown)
            return answerFace(static_cast<ISelectionRows*>(this), out);
        if (iid == iidOf<ITriangleSelectionParts>())
            return answerFace(static_cast<ITriangleSelectionParts*>(this), out);
        if (iid == iidOf<ISelectionLayout>())
            return answerFace(static_cast<ISelectionLayout*>(this), out);
        if (iid == iidOf<ISelectionSet>())
            return answerFace(static_cast<ISelectionSet*>(this), out);
        return E_NOINTERFACE;
    }
    std::uint32_t rowKind() override { return kRowKind; }
};

// The one place where a row kind is mapped to a class; a kind other than these two is an invalid
// argument.
HRESULT createSelectionOfKind(ISelectionSet** out, std::uint32_t kind, IPartLayout* layout)
{
    if (kind == kVertexRows)
        return createObject<ISelectionSet, VertexSelection>(out, layout);
    if (kind == kTriangleRows)
        return createObject<ISelectionSet, TriangleSelection>(out, layout);
    return E_INVALIDARG;
}

// Moves the caller's reference into `taken` and clears the caller's pointer, so it cannot be
// released twice. A null layout behind the pointer gets through here and is rejected when the
// store is initialised.
HRESULT consume(IPartLayout** layout, Holder<IPartLayout>& taken)
{
    if (!layout)
        return E_INVALIDARG;
    taken.attach(*layout);
    *layout = nullptr;
    return S_OK;
}

} // namespace

HRESULT createPartLayout(IPartLayout** out, std::uint64_t count, const ModelPartInfo* records, const GUID& modelId)
{
    return createObject<IPartLayout, PartLayout>(out, count, records, modelId);
}

HRESULT createPartLayoutFromModel(IPartLayout** out, IReconstruction* model)
{
    if (!model)
        return E_INVALIDARG;
    const std::uint32_t count = model->getModelCount();
    // A temporary array, since createPartLayout wants the records in one block while the model
    // hands them out singly.
    ModelPartInfo* records = allocateZeroed<ModelPartInfo>(count);
    // For a model without parts a null array is acceptable.
    if (!records && count)
        return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    // Ends at the first part without a record, and then no layout is created.
    for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
        const ModelPartInfo* record = model->getModelInfo(i);
        if (record)
            records[i] = *record;
        else
            hr = E_FAIL;
    }
    // The reconstruction id becomes the model id of the layout and so the scope of selections
    // built on it.
    if (SUCCEEDED(hr))
        hr = createPartLayout(out, count, records, model->getReconstructionId());
    // The layout has made its own copy by now, or creation has failed; either way the array is
    // done with.
    freeBlock(records);
    return hr;
}

HRESULT createPartLayoutFromProcessor(IPartLayout** out, ModelProcessor& processor)
{
    // Tested first because the model id is read from the source at the end.
    if (!processor.source)
        return E_FAIL;
    const std::uint32_t count = partCount(processor);
    ModelPartInfo* records = allocateZeroed<ModelPartInfo>(count);
    if (!records && count)
        return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    for (std::uint32_t i = 0; i < count && SUCCEEDED(hr); ++i) {
        const ModelPartInfo* record = partRecord(processor, i);
        if (record)
            records[i] = *record;
        else
            hr = E_FAIL;
    }
    if (SUCCEEDED(hr))
        hr = createPartLayout(out, count, records, processor.source->getReconstructionId());
    freeBlock(records);
    return hr;
}

HRESULT createVertexSelection(ISelectionSet** out, IPartLayout* layout)
{
    return createSelectionOfKind(out, kVertexRows, layout);
}

HRESULT createVertexSelectionConsuming(ISelectionSet** out, IPartLayout** layout)
{
    Holder<IPartLayout> taken;
    VM_RETURN_IF_FAILED(consume(layout, taken));
    // The new selection retains the layout for itself, and `taken` then gives up the caller's
    // reference, also when creation fails.
    return createSelectionOfKind(out, kVertexRows, taken.get());
}

HRESULT createTriangleSelection(ISelectionSet** out, IPartLayout* layout)
{
    return createSelectionOfKind(out, kTriangleRows, layout);
}

HRESULT createTriangleSelectionConsuming(ISelectionSet** out, IPartLayout** layout)
{
    Holder<IPartLayout> taken;
    VM_RETURN_IF_FAILED(consume(layout, taken));
    return createSelectionOfKind(out, kTriangleRows, taken.get());
}

HRESULT createTriangleSelectionRowsConsuming(ISelectionRows** out, IPartLayout** layout)
{
    Holder<ISelectionSet> set;
    VM_RETURN_IF_FAILED(createTriangleSelectionConsuming(set.put(), layout));
    if (!out)
        return E_POINTER;
    // The query adds the reference the caller gets, which keeps the object alive once `set` lets
    // go of its own.
    return set->QueryInterface(iidOf<ISelectionRows>(), reinterpret_cast<void**>(out));
}

HRESULT createVertexSelectionForModel(ISelectionSet** out, IReconstruction* model)
{
    IPartLayout* layout = nullptr;
    VM_RETURN_IF_FAILED(createPartLayoutFromModel(&layout, model));
    // The consuming variant takes over the layout reference, so nothing has to be released here on
    // success or failure.
    return createVertexSelectionConsuming(out, &layout);
}

HRESULT createVertexSelectionForProcessor(ISelectionSet** out, ModelProcessor& processor)
{
    IPartLayout* layout = nullptr;
    VM_RETURN_IF_FAILED(createPartLayoutFromProcessor(&layout, processor));
    return createVertexSelectionConsuming(out, &layout);
}

HRESULT createTriangleSelectionForProcessor(ISelectionSet** out, ModelProcessor& processor)
{
    IPartLayout* layout = nullptr;
    VM_RETURN_IF_FAILED(createPartLayoutFromProcessor(&layout, processor));
    return createTriangleSelectionConsuming(out, &layout);
}

HRESULT readSelectionRow(ISelectionSet* set, std::uint32_t row, std::uint32_t length, std::uint8_t* out)
{
    if (!set)
        return E_INVALIDARG;
    Holder<ISelectionRows> rows;
    // Tried first because both stored selection classes offer it, whatever their kind.
    if (SUCCEEDED(set->QueryInterface(iidOf<ISelectionRows>(), reinterpret_cast<void**>(rows.put()))))
        return rows->getRow(row, length, out);
    Holder<IVertexSelectionParts> parts;
    // Reached by sets that can be read but not written, such as the inverted view, whose flags
    // arrive already complemented.
    if (SUCCEEDED(set->QueryInterface(iidOf<IVertexSelectionParts>(), reinterpret_cast<void**>(parts.put()))))
        return parts->getRow(row, length, out);
    return E_NOINTERFACE;
}

// Gives the full 64-bit total where ISelectionSet::count would clamp it. A null set, or one with
// neither face, counts as 0.
std::uint64_t selectedTotalOf(ISelectionSet* selection)
{
    if (!selection)
        return 0;
    Holder<IVertexSelectionParts> vertices;
    // For an inverted view this is the number of items the wrapped selection leaves out.
    if (SUCCEEDED(selection->QueryInterface(iidOf<IVertexSelectionParts>(), reinterpret_cast<void**>(vertices.put()))))
        return vertices->selectedTotal();
    Holder<ITriangleSelectionParts> triangles;
    if (SUCCEEDED(
            selection->QueryInterface(iidOf<ITriangleSelectionParts>(), reinterpret_cast<void**>(triangles.put()))))
        return triangles->selectedTotal();
    return 0;
}

} // namespace vm
