#include "applications/mesh/selection/inverted_selection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vm {
namespace {

constexpr GUID kModel = makeGuid("3A1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
constexpr GUID kTag = makeGuid("11111111-2222-3333-4444-555555555555");

// A vertex selection over parts of the given lengths with the given rows.
Holder<ISelectionSet> selectionOf(const std::vector<std::vector<std::uint8_t>>& rows)
{
    std::vector<ModelPartInfo> records(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        records[i] = ModelPartInfo{};
        records[i].vertexCount = static_cast<std::uint32_t>(rows[i].size());
    }
    Holder<IPartLayout> layout;
    EXPECT_EQ(S_OK, createPartLayout(layout.put(), records.size(), records.data(), kModel));
    Holder<ISelectionSet> set;
    EXPECT_EQ(S_OK, createVertexSelection(set.put(), layout.get()));
    Holder<ISelectionRows> access;
    EXPECT_EQ(S_OK, set->QueryInterface(iidOf<ISelectionRows>(), reinterpret_cast<void**>(access.put())));
    for (std::uint32_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(S_OK, access->setRow(i, static_cast<std::uint32_t>(rows[i].size()), rows[i].data()));
    return set;
}

Holder<ISelectionSet> inverted(ISelectionSet* set)
{
    set->AddRef();
    Holder<ISelectionSet> out;
    EXPECT_EQ(S_OK, createInvertedSelection(out.put(), set));
    return out;
}

template <class I>
Holder<I> face(IUnknown* object)
{
    Holder<I> out;
    EXPECT_EQ(S_OK, object->QueryInterface(iidOf<I>(), reinterpret_cast<void**>(out.put())));
    return out;
}

std::vector<std::vector<std::uint8_t>> rowsOf(ISelectionSet* set, const std::vector<std::uint32_t>& lengths)
{
    auto parts = face<IVertexSelectionParts>(set);
    std::vector<std::vector<std::uint8_t>> out;
    for (std::uint32_t i = 0; i < lengths.size(); ++i) {
        out.emplace_back(lengths[i], 9);
        EXPECT_EQ(S_OK, parts->getRow(i, lengths[i], out.back().data()));
    }
    return out;
}

// Rows of 70, 0 and 5 vertices (the first crosses a 64-bit word).
const std::vector<std::vector<std::uint8_t>> kRows = [] {
    std::vector<std::vector<std::uint8_t>> rows{std::vector<std::uint8_t>(70), {}, {1, 0, 0, 1, 1}};
    for (std::size_t k = 0; k < 70; ++k)
        rows[0][k] = (k * 7 + 3) % 5 == 0;
    return rows;
}();
const std::vector<std::uint32_t> kLengths{70, 0, 5};

TEST(InvertedSelection, FlagsAndCountsAreTheComplementAndTwiceGivesTheFirstSelection)
{
    auto set = selectionOf(kRows);
    auto once = inverted(set.get());
    auto parts = face<IVertexSelectionParts>(once.get());
    const auto rows = rowsOf(once.get(), kLengths);
    const auto original = face<IVertexSelectionParts>(set.get());
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(kLengths[i], parts->rowLength(i));
        EXPECT_EQ(kLengths[i] - original->rowSelectedCount(i), parts->rowSelectedCount(i));
        for (std::uint32_t k = 0; k < kLengths[i]; ++k)
            EXPECT_EQ(kRows[i][k] ? 0 : 1, rows[i][k]) << i << " " << k;
    }
    EXPECT_EQ(75u, parts->itemTotal());
    EXPECT_EQ(75u - original->selectedTotal(), parts->selectedTotal());
    EXPECT_EQ(75u - original->selectedTotal(), once->count());
    const std::uint32_t indices[] = {4, 1, 3};
    std::uint8_t flags[3] = {9, 9, 9};
    ASSERT_EQ(S_OK, parts->getRowFlags(2, 3, indices, flags));
    EXPECT_EQ((std::vector<std::uint8_t>{0, 1, 0}), std::vector<std::uint8_t>(flags, flags + 3));
    // A refused read is not inverted.
    std::uint8_t untouched[6] = {7, 7, 7, 7, 7, 7};
    EXPECT_EQ(E_INVALIDARG, parts->getRow(2, 6, untouched));

    auto twice = inverted(once.get());
    EXPECT_EQ(kRows, rowsOf(twice.get(), kLengths));
    EXPECT_EQ(original->selectedTotal(), face<IVertexSelectionParts>(twice.get())->selectedTotal());

    // Nothing selected: the complement reads all ones.
    auto empty = selectionOf({std::vector<std::uint8_t>(9, 0)});
    auto all = inverted(empty.get());
    EXPECT_EQ(9u, all->count());
    EXPECT_EQ((std::vector<std::vector<std::uint8_t>>{std::vector<std::uint8_t>(9, 1)}), rowsOf(all.get(), {9}));
}

TEST(InvertedSelection, FacesShareOneCountAndForwardTheSetQuestions)
{
    auto set = selectionOf(kRows);
    set->setStamp(kTag);
    auto view = inverted(set.get());
    EXPECT_EQ(kVertexSelectionKind, view->kind());
    EXPECT_EQ(kModel, view->scope());
    EXPECT_EQ(kTag, view->stamp());
    EXPECT_FALSE(view->containsGuid(kModel));
    EXPECT_TRUE(view->containsId(5)); // a vertex selection holds no ids
    // The complement source hands out the wrapped set.
    auto source = face<IComplementSource>(view.get());
    Holder<ISelectionSet> wrapped;
    ASSERT_EQ(S_OK, source->complementedSelection(wrapped.put()));
    EXPECT_EQ(set.get(), wrapped.get());
    EXPECT_EQ(E_POINTER, source->complementedSelection(nullptr));
    // All faces move one count: two references here plus one per face held.
    auto parts = face<IVertexSelectionParts>(view.get());
    EXPECT_EQ(4u, view->AddRef());
    EXPECT_EQ(3u, parts->Release());
    // A vertex selection has no range state, so the view answers none.
    void* range = nullptr;
    EXPECT_EQ(E_NOINTERFACE, view->QueryInterface(iidOf<IRangeState>(), &range));
    EXPECT_EQ(nullptr, range);
}

TEST(InvertedSelection, CreationRefusesWhatItCannotWrapAndReleasesTheSet)
{
    Holder<ISelectionSet> out;
    EXPECT_EQ(E_INVALIDARG, createInvertedSelection(out.put(), nullptr));
    auto triangles = [] {
        ModelPartInfo record{};
        record.vertexCount = 3;
        record.triangleCount = 1;
        Holder<IPartLayout> layout;
        EXPECT_EQ(S_OK, createPartLayout(layout.put(), 1, &record, kModel));
        Holder<ISelectionSet> set;
        EXPECT_EQ(S_OK, createTriangleSelection(set.put(), layout.get()));
        return set;
    }();
    triangles->AddRef();
    EXPECT_EQ(E_NOINTERFACE, createInvertedSelection(out.put(), triangles.get()));
    // The reference handed over was released: ours is the only one left.
    EXPECT_EQ(2u, triangles->AddRef());
    EXPECT_EQ(1u, triangles->Release());
}

// Containment of the complement: it holds O when nothing O selects is
// selected in the wrapped rows; S = {1} and O = {1, 2} is not held.
TEST(InvertedSelection, ContainmentAsksWhetherTheArgumentAvoidsTheWrappedRows)
{
    auto s = selectionOf({{0, 1, 0, 0}});
    auto complement = inverted(s.get());
    struct Case {
        std::vector<std::uint8_t> other;
        bool held;
    };
    const Case cases[] = {{{0, 1, 1, 0}, false}, {{1, 0, 1, 1}, true}, {{0, 0, 0, 0}, true}, {{0, 1, 0, 0}, false}};
    for (const Case& c : cases) {
        auto other = selectionOf({c.other});
        EXPECT_EQ(c.held, complement->intersects(other.get()));
        // The argument may itself be a view.
        auto otherView = inverted(other.get());
        bool avoided = true;
        for (std::size_t k = 0; k < 4; ++k)
            avoided = avoided && !(c.other[k] == 0 && k == 1);
        EXPECT_EQ(avoided, complement->intersects(otherView.get()));
    }
    EXPECT_FALSE(complement->intersects(nullptr));
}

// Combinations of a complement: new vertex selections over the wrapped
// layout, with the argument minus this for the difference.
TEST(InvertedSelection, CombinationsMakeNewSelectionsOfTheComplement)
{
    auto s = selectionOf({{1, 1, 0, 0}, {0, 1}});
    auto complement = inverted(s.get()); // {0,0,1,1}, {1,0}
    auto other = selectionOf({{0, 1, 0, 1}, {1, 1}});
    using Op = HRESULT (ISelectionSet::*)(ISelectionSet*, ISelectionSet**);
    struct Case {
        Op op;
        std::vector<std::vector<std::uint8_t>> want;
    };
    const Case cases[] = {
        {&ISelectionSet::unite, {{0, 1, 1, 1}, {1, 1}}},
        {&ISelectionSet::intersection, {{0, 0, 0, 1}, {1, 0}}},
        {&ISelectionSet::difference, {{0, 1, 0, 0}, {0, 1}}},
        {&ISelectionSet::symmetricDifference, {{0, 1, 1, 0}, {0, 1}}},
    };
    for (const Case& c : cases) {
        Holder<ISelectionSet> result;
        ASSERT_EQ(S_OK, (complement.get()->*c.op)(other.get(), result.put()));
        EXPECT_EQ(c.want, rowsOf(result.get(), {4, 2}));
        EXPECT_EQ(kModel, result->scope());
        // The result is a selection of its own, with rows to combine again.
        Holder<ISelectionRows> rows;
        EXPECT_EQ(S_OK, result->QueryInterface(iidOf<ISelectionRows>(), reinterpret_cast<void**>(rows.put())));
    }
    // A plain selection combined with a view reads the view's rows.
    Holder<ISelectionSet> united;
    ASSERT_EQ(S_OK, other->unite(complement.get(), united.put()));
    EXPECT_EQ((std::vector<std::vector<std::uint8_t>>{{0, 1, 1, 1}, {1, 1}}), rowsOf(united.get(), {4, 2}));
    Holder<ISelectionSet> none;
    EXPECT_EQ(E_INVALIDARG, complement->unite(nullptr, none.put()));
}

} // namespace
} // namespace vm
