/*
 * Checks vertex and triangle selections that keep one row of flags per model part, with row
 * lengths taken from a part layout. A layout is built from part records, a selection is created
 * over it, and flags go in and out through ISelectionRows while IVertexSelectionParts reports
 * lengths and counts. Both are faces of one object, so a write through the first must show in the
 * second. The byte vectors written in also serve as the reference for set operations, inversion
 * and containment.
 */
#include "applications/mesh/selection/model_selection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vm {
namespace {

constexpr GUID kModel = makeGuid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");

// A layout of parts with the given vertex counts (triangles: twice as many).
Holder<IPartLayout> layoutOf(const std::vector<std::uint32_t>& vertices)
{
    std::vector<ModelPartInfo> records(vertices.size());
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        // Fields other than the two counts stay zero. Twice as many triangles as vertices keeps
        // the two row lengths apart, so a selection sized by the wrong count shows.
        records[i] = ModelPartInfo{};
        records[i].vertexCount = vertices[i];
        records[i].triangleCount = 2 * vertices[i];
    }
    Holder<IPartLayout> layout;
    EXPECT_EQ(S_OK, createPartLayout(layout.put(), records.size(), records.data(), kModel));
    return layout;
}

template <class I>
Holder<I> query(IUnknown* object)
{
    Holder<I> out;
    EXPECT_EQ(S_OK, object->QueryInterface(iidOf<I>(), reinterpret_cast<void**>(out.put())));
    return out;
}

std::vector<std::uint8_t> rowOf(ISelectionRows* rows, std::uint32_t row, std::uint32_t length)
{
    // The filler 9 is neither 0 nor 1, so a byte that getRow leaves unwritten is noticed. The
    // length must not exceed the row's own, or the read is refused.
    std::vector<std::uint8_t> out(length, 9);
    EXPECT_EQ(S_OK, rows->getRow(row, length, out.data()));
    return out;
}

// A vertex selection over parts of 70, 0 and 5 vertices with the given rows.
struct Rows3 {
    // 70 items leave both the last byte and the last 64-bit word partly filled, and the empty part
    // in the middle makes a walk over the rows pass a zero length.
    Holder<IPartLayout> layout = layoutOf({70, 0, 5});
    Holder<ISelectionSet> set;
    Holder<ISelectionRows> rows;
    explicit Rows3(const std::vector<std::vector<std::uint8_t>>& content = {})
    {
        EXPECT_EQ(S_OK, createVertexSelection(set.put(), layout.get()));
        rows = query<ISelectionRows>(set.get());
        // Rows without an entry keep the state of a new selection, with nothing selected; an empty
        // entry writes a row of zero items.
        for (std::uint32_t i = 0; i < content.size(); ++i)
            EXPECT_EQ(S_OK, rows->setRow(i, static_cast<std::uint32_t>(content[i].size()), content[i].data()));
    }
};

// The same seed gives the same bytes, so expectations can be worked from a second copy. Bit 16 is
// taken because the low bits of such a generator repeat quickly, bit 0 simply alternating; the
// unsigned multiplication may wrap. Seed 1 gives x = 1103527590, and x >> 16 = 16838 is even, so
// the first byte is 0.
std::vector<std::uint8_t> pattern(std::uint32_t n, std::uint32_t seed)
{
    std::vector<std::uint8_t> out(n);
    std::uint32_t x = seed;
    for (auto& b : out) {
        x = x * 1103515245u + 12345u;
        b = (x >> 16) & 1u;
    }
    return out;
}

std::uint64_t ones(const std::vector<std::uint8_t>& v)
{
    std::uint64_t n = 0;
    for (auto b : v)
        n += b == 1;
    return n;
}

TEST(ModelSelectionTest, RowsSizeFromTheLayoutAndSelectOnlyBytesEqualToOne)
{
    Rows3 s;
    auto parts = query<IVertexSelectionParts>(s.set.get());
    EXPECT_EQ(75u, parts->itemTotal());
    EXPECT_EQ(70u, parts->rowLength(0));
    EXPECT_EQ(0u, parts->rowLength(1));
    EXPECT_EQ(0u, parts->selectedTotal());
    EXPECT_EQ(kVertexRows, s.rows->kind());
    EXPECT_EQ(kModel, s.set->scope());
    EXPECT_EQ(GUID{}, s.set->stamp());
    // A part without vertices: an empty read succeeds.
    EXPECT_EQ(S_OK, s.rows->getRow(1, 0, nullptr));

    std::vector<std::uint8_t> flags(70, 0);
    // Items 63 and 64 stand on either side of a 64-item boundary. The values 2 and 255 are not 1
    // and select nothing, which leaves a count of 3.
    flags[0] = 1, flags[63] = 1, flags[64] = 1, flags[69] = 2, flags[5] = 255;
    ASSERT_EQ(S_OK, s.rows->setRow(0, 70, flags.data()));
    std::vector<std::uint8_t> expected(70, 0);
    expected[0] = expected[63] = expected[64] = 1;
    EXPECT_EQ(expected, rowOf(s.rows.get(), 0, 70));
    EXPECT_EQ(3u, parts->rowSelectedCount(0));
    EXPECT_EQ(3u, parts->selectedTotal());

    // Rewritten shorter, then longer again: counts and bits follow.
    ASSERT_EQ(S_OK, s.rows->setRow(0, 64, flags.data()));
    // Item 64 falls off the end of a 64-item row, so only items 0 and 63 remain.
    EXPECT_EQ(2u, parts->selectedTotal());
    EXPECT_EQ(64u, parts->rowLength(0));
    ASSERT_EQ(S_OK, s.rows->setRow(0, 70, flags.data()));
    EXPECT_EQ(expected, rowOf(s.rows.get(), 0, 70));

    // Answers come in the order asked, not in item order: 64, 1, 63 give 1, 0, 1.
    const std::uint32_t indices[] = {64, 1, 63};
    std::uint8_t out[3] = {9, 9, 9};
    ASSERT_EQ(S_OK, s.rows->getRowFlags(0, 3, indices, out));
    EXPECT_EQ(1, out[0]);
    EXPECT_EQ(0, out[1]);
    EXPECT_EQ(1, out[2]);
}

// A selection made over another layout must not read or write past its
// rows: a row index at or past the part count and an item index at or past
// the row length are refused.
TEST(ModelSelectionTest, RowsAndItemsOutsideTheSelectionAreRefused)
{
    Rows3 s({pattern(70, 1)});
    const std::uint64_t before = selectedTotalOf(s.set.get());
    std::vector<std::uint8_t> flags(200, 1);
    std::uint8_t out[4] = {};
    // The first index is valid and the second is one past the last item, 69, so a single bad index
    // fails the whole call.
    const std::uint32_t past[] = {0, 70};
    const std::uint32_t emptyRow[] = {0};
    const std::uint32_t far[] = {5};
    EXPECT_EQ(E_INVALIDARG, s.rows->setRow(3, 5, flags.data()));
    EXPECT_EQ(E_INVALIDARG, s.rows->setRow(0xFFFFFFFFu, 5, flags.data()));
    EXPECT_EQ(E_INVALIDARG, s.rows->getRowFlags(0, 2, past, out));
    EXPECT_EQ(E_INVALIDARG, s.rows->getRowFlags(1, 1, emptyRow, out));
    EXPECT_EQ(E_INVALIDARG, s.rows->getRowFlags(2, 1, far, out));
    EXPECT_EQ(E_INVALIDARG, s.rows->getRowFlags(3, 1, emptyRow, out));
    EXPECT_EQ(E_INVALIDARG, s.rows->getRow(0, 71, flags.data()));
    // A row past the end is refused even for zero items, unlike the empty but existing row 1,
    // where reading nothing succeeds.
    EXPECT_EQ(E_INVALIDARG, s.rows->getRow(3, 0, flags.data()));
    EXPECT_EQ(before, selectedTotalOf(s.set.get()));
}

TEST(ModelSelectionTest, InvertingFlipsOnlyBitsBelowTheLengthAndTwiceRestores)
{
    const auto a = pattern(70, 3), c = pattern(5, 4);
    Rows3 s({a, {}, c});
    auto parts = query<IVertexSelectionParts>(s.set.get());
    const std::uint64_t total = parts->selectedTotal();
    ASSERT_EQ(ones(a) + ones(c), total);
    ASSERT_EQ(S_OK, s.rows->invertRows());
    EXPECT_EQ(75u - total, parts->selectedTotal());
    // Flipping two whole 64-bit words would turn 128 bits and overstate this count, so whatever
    // lies past item 69 must not be counted as selected.
    EXPECT_EQ(70u - ones(a), parts->rowSelectedCount(0));
    const auto inverted = rowOf(s.rows.get(), 0, 70);
    for (std::uint32_t i = 0; i < 70; ++i)
        EXPECT_EQ(a[i] ^ 1, inverted[i]) << i;
    // Growing the row after the inversion shows no stray bits past 70.
    ASSERT_EQ(S_OK, s.rows->invertRows());
    EXPECT_EQ(total, parts->selectedTotal());
    EXPECT_EQ(a, rowOf(s.rows.get(), 0, 70));
    EXPECT_EQ(c, rowOf(s.rows.get(), 2, 5));
}

TEST(ModelSelectionTest, SetOperationsCombineRowByRowWithTheArgumentMinusThisForDifference)
{
    const auto a0 = pattern(70, 5), a2 = pattern(5, 6), b0 = pattern(70, 7), b2 = pattern(5, 8);
    Rows3 a({a0, {}, a2}), b({b0, {}, b2});
    // The stamp goes on the receiver, so the zero stamp found on each result shows that it is not
    // carried over.
    a.set->setStamp(makeGuid("11111111-2222-3333-4444-555555555555"));
    struct Case {
        const char* name;
        HRESULT (ISelectionSet::*operation)(ISelectionSet*, ISelectionSet**);
        // x is the receiver's bit and y the argument's; both are 0 or 1, so x ^ 1 is the negation.
        // For the difference, x = 0 and y = 1 give 1, while x = 1 and y = 0 give 0.
        std::uint8_t (*expected)(std::uint8_t, std::uint8_t);
    };
    const Case cases[] = {
        {"symmetric difference", &ISelectionSet::symmetricDifference,
         [](std::uint8_t x, std::uint8_t y) -> std::uint8_t { return x ^ y; }},
        {"intersection", &ISelectionSet::intersection,
         [](std::uint8_t x, std::uint8_t y) -> std::uint8_t { return x & y; }},
        {"difference", &ISelectionSet::difference,
         [](std::uint8_t x, std::uint8_t y) -> std::uint8_t { return y & (x ^ 1); }},
        {"union", &ISelectionSet::unite, [](std::uint8_t x, std::uint8_t y) -> std::uint8_t { return x | y; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Holder<ISelectionSet> result;
        ASSERT_EQ(S_OK, (a.set.get()->*c.operation)(b.set.get(), result.put()));
        auto rows = query<ISelectionRows>(result.get());
        auto parts = query<IVertexSelectionParts>(result.get());
        EXPECT_EQ(GUID{}, result->stamp());
        std::uint64_t sum = 0;
        // Indexed by part. The null stands for the empty part 1, which the loop below leaves out,
        // so it is not dereferenced.
        const std::vector<std::uint8_t>* as[] = {&a0, nullptr, &a2};
        const std::vector<std::uint8_t>* bs[] = {&b0, nullptr, &b2};
        for (std::uint32_t row : {0u, 2u}) {
            const auto got = rowOf(rows.get(), row, parts->rowLength(row));
            for (std::size_t i = 0; i < got.size(); ++i)
                EXPECT_EQ(c.expected((*as[row])[i], (*bs[row])[i]), got[i]) << row << " " << i;
            EXPECT_EQ(ones(got), parts->rowSelectedCount(row));
            sum += parts->rowSelectedCount(row);
        }
        EXPECT_EQ(sum, parts->selectedTotal());
    }
}

TEST(ModelSelectionTest, AnArgumentWithShorterRowsOrFewerPartsFailsWithoutAResult)
{
    Rows3 a({pattern(70, 9)});
    // One vertex less, or two parts less, is enough to fail: combining item by item would need an
    // item 69 in part 0, or a part 2, that the argument does not have.
    Holder<IPartLayout> shorter = layoutOf({69, 0, 5});
    Holder<IPartLayout> fewer = layoutOf({70});
    for (IPartLayout* layout : {shorter.get(), fewer.get()}) {
        Holder<ISelectionSet> b;
        ASSERT_EQ(S_OK, createVertexSelection(b.put(), layout));
        ISelectionSet* result = nullptr;
        EXPECT_EQ(E_INVALIDARG, a.set->unite(b.get(), &result));
        EXPECT_EQ(nullptr, result);
        EXPECT_EQ(E_INVALIDARG, a.set->difference(b.get(), &result));
        EXPECT_EQ(nullptr, result);
    }
    ISelectionSet* result = nullptr;
    EXPECT_EQ(E_INVALIDARG, a.set->intersection(nullptr, &result));
    EXPECT_EQ(nullptr, result);
}

// Here intersects asks whether each item selected in the argument is also selected in the
// receiver. It therefore holds for an empty argument and fails for an empty receiver against a
// selection with items.
TEST(ModelSelectionTest, ContainmentHoldsForItselfAnEmptyArgumentAndNoParts)
{
    auto a0 = pattern(70, 10);
    Rows3 a({a0}), empty, more;
    EXPECT_TRUE(a.set->intersects(a.set.get()));
    EXPECT_TRUE(a.set->intersects(empty.set.get()));
    EXPECT_FALSE(empty.set->intersects(a.set.get()));
    // Switching the first two items on and then clearing one in the copy makes b0 smaller than a0
    // by exactly item 1, so containment must hold one way and fail the other.
    a0[0] = 1, a0[1] = 1;
    auto b0 = a0;
    b0[1] = 0;
    ASSERT_EQ(S_OK, more.rows->setRow(0, 70, b0.data()));
    ASSERT_EQ(S_OK, a.rows->setRow(0, 70, a0.data()));
    EXPECT_TRUE(a.set->intersects(more.set.get()));
    EXPECT_FALSE(more.set->intersects(a.set.get()));
    EXPECT_FALSE(a.set->intersects(nullptr));

    Holder<IPartLayout> none = layoutOf({});
    Holder<ISelectionSet> n1, n2;
    ASSERT_EQ(S_OK, createVertexSelection(n1.put(), none.get()));
    ASSERT_EQ(S_OK, createVertexSelection(n2.put(), none.get()));
    EXPECT_TRUE(n1->intersects(n2.get()));
}

TEST(ModelSelectionTest, TheTwoClassesAnswerTheirOwnInterfaces)
{
    Holder<IPartLayout> layout = layoutOf({4, 3});
    Holder<ISelectionSet> vertices, triangles;
    ASSERT_EQ(S_OK, createVertexSelection(vertices.put(), layout.get()));
    ASSERT_EQ(S_OK, createTriangleSelection(triangles.put(), layout.get()));
    struct Case {
        IID iid;
        bool vertex, triangle;
    };
    // The kind GUIDs double as interface ids: each class answers its own and refuses the other's.
    // The layout is not offered as a face of either.
    const Case cases[] = {
        {IID_IUnknown, true, true},
        {iidOf<IVertexSelectionParts>(), true, false},
        {iidOf<ITriangleSelectionParts>(), false, true},
        {kVertexSelectionKind, true, false},
        {kTriangleSelectionKind, false, true},
        {iidOf<ISelectionSet>(), true, true},
        {iidOf<ISelectionRows>(), true, true},
        {iidOf<IPartLayout>(), false, false},
    };
    for (const Case& c : cases) {
        void* out = nullptr;
        EXPECT_EQ(c.vertex ? S_OK : E_NOINTERFACE, vertices->QueryInterface(c.iid, &out));
        if (out)
            static_cast<IUnknown*>(out)->Release();
        // Cleared so that a refused second query cannot lead to releasing the first pointer again.
        out = nullptr;
        EXPECT_EQ(c.triangle ? S_OK : E_NOINTERFACE, triangles->QueryInterface(c.iid, &out));
        if (out)
            static_cast<IUnknown*>(out)->Release();
    }
    EXPECT_EQ(kVertexSelectionKind, vertices->kind());
    EXPECT_EQ(kTriangleSelectionKind, triangles->kind());
    EXPECT_EQ(kTriangleRows, query<ISelectionRows>(triangles.get())->kind());
    // Triangle rows count triangles.
    std::vector<std::uint8_t> flags(8, 1);
    auto rows = query<ISelectionRows>(triangles.get());
    EXPECT_EQ(E_INVALIDARG, rows->getRow(0, 9, flags.data()));
    EXPECT_EQ(S_OK, rows->getRow(0, 8, flags.data()));
    // The IUnknown of every face is the same object.
    Holder<IUnknown> u1 = query<IUnknown>(vertices.get());
    // The inner holder is a temporary that lives until the end of the statement, long enough for
    // the outer query.
    Holder<IUnknown> u2 = query<IUnknown>(query<IVertexSelectionParts>(vertices.get()).get());
    EXPECT_EQ(u1.get(), u2.get());
}

TEST(ModelSelectionTest, FactoriesCheckTheirArgumentsAndConsumeTheLayout)
{
    ISelectionSet* out = nullptr;
    EXPECT_EQ(E_INVALIDARG, createVertexSelection(&out, nullptr));
    EXPECT_EQ(nullptr, out);
    IPartLayout* layout = nullptr;
    std::vector<ModelPartInfo> records(1, ModelPartInfo{});
    ASSERT_EQ(S_OK, createPartLayout(&layout, 1, records.data(), kModel));
    // The consuming factories take over the caller's reference and clear its pointer, even when
    // they fail, as here for want of an output. The caller must not release the layout afterwards
    // and needs a new one for the next call.
    EXPECT_EQ(E_POINTER, createVertexSelectionConsuming(nullptr, &layout));
    EXPECT_EQ(nullptr, layout);
    EXPECT_EQ(E_INVALIDARG, createPartLayout(&layout, 2, nullptr, kModel));
    GUID id{};
    ASSERT_EQ(S_OK, createPartLayout(&layout, 1, records.data(), kModel));
    // modelId writes the id to the caller's variable and returns that variable's address.
    EXPECT_EQ(&id, layout->modelId(&id));
    EXPECT_EQ(kModel, id);
    EXPECT_EQ(nullptr, layout->partRecord(1));
    ISelectionRows* rows = nullptr;
    ASSERT_EQ(S_OK, createTriangleSelectionRowsConsuming(&rows, &layout));
    EXPECT_EQ(nullptr, layout);
    EXPECT_EQ(kTriangleRows, rows->kind());
    // rows is a plain pointer here, so its reference is given back by hand.
    rows->Release();
}

} // namespace
} // namespace vm
