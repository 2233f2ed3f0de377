/*
 * Exercises two wrappers around vertex selections: a view that turns ranged reads into index
 * lists, and a model wrapper that passes operations to an inner selection and turns to a table of
 * fallback functions when that one fails. Real selections are built over a one-part layout, while
 * RecordingRows logs how it was read, so tests can check the pattern of calls as well as the
 * flags. The fallback functions log into namespace-level variables, which the fixture resets
 * around its tests.
 */
#include "applications/mesh/selection/selection_wrappers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vm {
namespace {

constexpr GUID kModel = makeGuid("7C1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
constexpr GUID kTag = makeGuid("22222222-3333-4444-5555-666666666666");

// Queries an interface the object must have, with the Holder owning the returned reference. A
// failure is recorded but does not stop the test.
template <class I>
Holder<I> face(IUnknown* object)
{
    Holder<I> out;
    EXPECT_EQ(S_OK, object->QueryInterface(iidOf<I>(), reinterpret_cast<void**>(out.put())));
    return out;
}

// A vertex selection of one part with the given flags.
Holder<ISelectionSet> selectionOf(const std::vector<std::uint8_t>& row)
{
    // The vertex count follows the row, so that setRow below covers the whole part.
    ModelPartInfo record{};
    record.vertexCount = static_cast<std::uint32_t>(row.size());
    Holder<IPartLayout> layout;
    EXPECT_EQ(S_OK, createPartLayout(layout.put(), 1, &record, kModel));
    Holder<ISelectionSet> set;
    EXPECT_EQ(S_OK, createVertexSelection(set.put(), layout.get()));
    EXPECT_EQ(S_OK, face<ISelectionRows>(set.get())->setRow(0, static_cast<std::uint32_t>(row.size()), row.data()));
    return set;
}

std::vector<std::uint8_t> rowOf(IUnknown* set, std::uint32_t length)
{
    // Prefilled with 9, which is neither 0 nor 1, so a byte left unwritten shows up in a
    // comparison.
    std::vector<std::uint8_t> out(length, 9);
    EXPECT_EQ(S_OK, face<IVertexSelectionParts>(set)->getRow(0, length, out.data()));
    return out;
}

// Rows of one part in which the odd items are selected. They record every
// read and, like rows of another program part might, do not check the
// indices they are given; the list read numbered `failingList` (from 1)
// fails.
class RecordingRows final : public ComObject<RecordingRows, IVertexSelectionParts, IRangeState> {
public:
    explicit RecordingRows(std::uint32_t length) : length_(length) {}

    HRESULT getRow(std::uint32_t, std::uint32_t length, std::uint8_t* out) override
    {
        counted.push_back(length);
        for (std::uint32_t i = 0; i < length; ++i)
            out[i] = i & 1;
        return S_OK;
    }
    HRESULT getRowFlags(std::uint32_t, std::uint32_t n, const std::uint32_t* indices, std::uint8_t* out) override
    {
        lists.emplace_back(indices, indices + n);
        for (std::uint32_t k = 0; k < n; ++k)
            out[k] = indices[k] & 1;
        // The list was stored above, so the size already includes this read: 2 fails the second
        // one, and the default 0 matches none. The flags are written even when the read fails.
        return lists.size() == failingList ? E_FAIL : S_OK;
    }
    // The number of odd indices below the length: 5 items have 1 and 3, so 2.
    std::uint64_t rowSelectedCount(std::uint32_t) override { return length_ / 2; }
    std::uint32_t rowLength(std::uint32_t) override { return length_; }
    std::uint64_t selectedTotal() override { return length_ / 2; }
    std::uint64_t itemTotal() override { return length_; }
    // Differs from the 1 a view answers for rows without a range state, so a test can tell that
    // this object was asked.
    std::int32_t rangeState(std::uint32_t, std::uint32_t, const std::uint32_t*) override { return 2; }

    std::vector<std::uint32_t> counted;
    std::vector<std::vector<std::uint32_t>> lists;
    std::size_t failingList = 0;

private:
    std::uint32_t length_;
};

Holder<RecordingRows> recordingRows(std::uint32_t length) { return Holder<RecordingRows>(new RecordingRows(length)); }

Holder<ISelectionSetView> viewOf(IVertexSelectionParts* rows)
{
    Holder<ISelectionSetView> view;
    EXPECT_EQ(S_OK, wrapSelectionSet(view.put(), rows));
    return view;
}

TEST(SelectionSetViewTest, ARangedReadGoesOutInListsOfAtMost16384Indices)
{
    Holder<RecordingRows> rows = recordingRows(50000);
    Holder<ISelectionSetView> view = viewOf(rows.get());
    // 40000 items from 5000 end at 45000, inside the part, and split into 16384 + 16384 + 7232.
    view->setRangeStart(5000);
    std::vector<std::uint8_t> out(40000, 9);
    ASSERT_EQ(S_OK, view->apply(0, 40000, nullptr, out.data()));
    ASSERT_EQ(3u, rows->lists.size());
    const std::uint32_t sizes[] = {16384, 16384, 7232};
    // Runs on across the lists, so a gap or overlap between pieces fails: the second list has to
    // begin at 5000 + 16384 = 21384.
    std::uint32_t next = 5000;
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(sizes[i], rows->lists[i].size()) << i;
        for (std::uint32_t index : rows->lists[i])
            ASSERT_EQ(next++, index);
    }
    // Flags land at the offset within the request, not at the item's index: out[0] belongs to item
    // 5000 and is 0.
    for (std::uint32_t k = 0; k < out.size(); ++k)
        ASSERT_EQ((5000 + k) & 1, out[k]) << k;
    EXPECT_TRUE(rows->counted.empty());

    // The range is used up: the next read without a list is a counted one.
    ASSERT_EQ(S_OK, view->apply(0, 10, nullptr, out.data()));
    EXPECT_EQ(std::vector<std::uint32_t>{10}, rows->counted);
    EXPECT_EQ(3u, rows->lists.size());
}

TEST(SelectionSetViewTest, ARangeMustLieInsideThePart)
{
    struct Case {
        std::int32_t start;
        std::uint32_t count;
        HRESULT result;
        std::size_t lists; // list reads made
        std::size_t counted; // counted reads made
    };
    // The part has 100 items. 90 + 10 ends exactly at 100 and passes, 90 + 11 = 101 is refused,
    // and a start of 100 is still a range, but one that can hold no item.
    const Case cases[] = {
        {90, 10, S_OK, 1, 0},         {0, 100, S_OK, 1, 0},         {100, 0, S_OK, 0, 0},
        {90, 11, E_INVALIDARG, 0, 0}, {100, 1, E_INVALIDARG, 0, 0}, {0, 0xFFFFFFFFu, E_INVALIDARG, 0, 0},
        {101, 5, S_OK, 0, 1}, // past the end: no range, a counted read
        {-1, 5, S_OK, 0, 1},
    };
    for (const Case& c : cases) {
        Holder<RecordingRows> rows = recordingRows(100);
        Holder<ISelectionSetView> view = viewOf(rows.get());
        view->setRangeStart(c.start);
        std::vector<std::uint8_t> out(128, 9);
        EXPECT_EQ(c.result, view->apply(0, c.count, nullptr, out.data())) << c.start << "+" << c.count;
        EXPECT_EQ(c.lists, rows->lists.size()) << c.start << "+" << c.count;
        EXPECT_EQ(c.counted, rows->counted.size()) << c.start << "+" << c.count;
        if (c.result == E_INVALIDARG) {
            EXPECT_EQ(std::vector<std::uint8_t>(128, 9), out) << "nothing read";
        }
        // A refused range is gone as well.
        EXPECT_EQ(S_OK, view->apply(0, 1, nullptr, out.data()));
        // Without a list or a range this read must be a counted one; a range still pending would
        // have made it a list read.
        EXPECT_EQ(c.counted + 1, rows->counted.size());
    }
}

TEST(SelectionSetViewTest, ListsAreForwardedAndTheFirstFailureEndsARange)
{
    Holder<RecordingRows> rows = recordingRows(100000);
    Holder<ISelectionSetView> view = viewOf(rows.get());
    // 99999 is the last index of the part and odd, so its flag is 1; 7 before 3 shows that the
    // order is kept.
    const std::uint32_t indices[] = {7, 3, 99999};
    std::uint8_t out[3] = {9, 9, 9};
    view->setRangeStart(0); // a list wins over the range, which it ends
    ASSERT_EQ(S_OK, view->apply(0, 3, indices, out));
    ASSERT_EQ(1u, rows->lists.size());
    EXPECT_EQ((std::vector<std::uint32_t>{7, 3, 99999}), rows->lists[0]);
    EXPECT_EQ(1, out[2]);

    // The size of lists decides which read fails, so the earlier read is cleared for 2 to mean the
    // second piece of this range.
    rows->lists.clear();
    rows->failingList = 2;
    view->setRangeStart(10);
    // 60000 items would take four lists, three of 16384 and one of 10848; stopping at the failure
    // leaves two.
    std::vector<std::uint8_t> flags(60000);
    EXPECT_EQ(E_FAIL, view->apply(0, 60000, nullptr, flags.data()));
    EXPECT_EQ(2u, rows->lists.size());
}

TEST(SelectionSetViewTest, AttachKeepsTheBoundsAndRangeStateOfTheSelection)
{
    Holder<ISelectionSet> selection = selectionOf({0, 1, 1});
    selection->setStamp(kTag);
    Holder<ISelectionSetView> view = viewOf(face<IVertexSelectionParts>(selection.get()).get());
    EXPECT_EQ(kModel, view->firstBounds());
    EXPECT_EQ(kTag, view->secondBounds());
    // A selection without a range state answers "some or unknown".
    EXPECT_EQ(1, face<IRangeState>(view.get())->rangeState(0, 0, nullptr));

    EXPECT_EQ(E_INVALIDARG, view->attach(nullptr));
    EXPECT_EQ(kTag, view->secondBounds());
    std::uint8_t out[3] = {9, 9, 9};
    ASSERT_EQ(S_OK, view->apply(0, 3, nullptr, out));
    EXPECT_EQ(1, out[2]) << "still the first selection";

    // Rows without a set face have no bounds; their range state is asked.
    Holder<RecordingRows> rows = recordingRows(4);
    // Set while the old selection is attached. If it survived the attach, the read below would
    // arrive as a list and not as a counted read.
    view->setRangeStart(0);
    ASSERT_EQ(S_OK, view->attach(rows.get()));
    EXPECT_EQ(GUID{}, view->secondBounds());
    EXPECT_EQ(2, face<IRangeState>(view.get())->rangeState(0, 0, nullptr));
    ASSERT_EQ(S_OK, view->apply(0, 3, nullptr, out));
    EXPECT_EQ(1u, rows->counted.size()) << "attaching forgets a pending range";

    Holder<ISelectionSetView> none;
    EXPECT_EQ(E_INVALIDARG, wrapSelectionSet(none.put(), nullptr));
    EXPECT_EQ(nullptr, none.get());
}

// What the fallback combinations were asked.
struct FallbackCall {
    std::string operation;
    IUnknown* first = nullptr;
    IUnknown* second = nullptr;
};
std::vector<FallbackCall> fallbackCalls;
Holder<ISelectionSet> fallbackResult;

// The template argument gives each combination a function of its own, which logs its name and
// hands out the preset result. Plain function pointers carry no state, hence the namespace-level
// variables.
template <const char* Name>
HRESULT recordCombination(IUnknown* first, IUnknown* second, ISelectionSet** out)
{
    fallbackCalls.push_back({Name, first, second});
    return fallbackResult.copyTo(out);
}

// Named arrays, because a string literal cannot be a template argument.
constexpr char kXor[] = "xor";
constexpr char kAnd[] = "and";
constexpr char kAndNot[] = "and-not";
constexpr char kOr[] = "or";
// Filled by position, so the order xor, and, and-not, or matters.
constexpr SelectionCombinations kRecording{&recordCombination<kXor>, &recordCombination<kAnd>,
                                           &recordCombination<kAndNot>, &recordCombination<kOr>};

class ModelSelectionWrapperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fallbackCalls.clear();
        fallbackResult = selectionOf({1, 1, 1, 1});
        ASSERT_EQ(S_OK, createModelSelectionWrapper(wrapper.put(), rowsOf(inner), kRecording));
    }
    // Drops the reference in the namespace-level variable, which would otherwise keep the set
    // alive past the test.
    void TearDown() override { fallbackResult.reset(); }

    static IVertexSelectionParts* rowsOf(const Holder<ISelectionSet>& set)
    {
        return borrowInterface<IVertexSelectionParts>(set.get());
    }

    // Declared before the wrapper, so it is built first and destroyed last.
    Holder<ISelectionSet> inner = selectionOf({1, 0, 1, 0});
    Holder<ISelectionSet> wrapper;
};

TEST_F(ModelSelectionWrapperTest, EveryOperationReachesTheWrappedSelection)
{
    EXPECT_EQ((std::vector<std::uint8_t>{1, 0, 1, 0}), rowOf(wrapper.get(), 4));
    EXPECT_EQ(2u, face<IVertexSelectionParts>(wrapper.get())->selectedTotal());
    EXPECT_EQ(2u, wrapper->count());
    EXPECT_EQ(kVertexSelectionKind, wrapper->kind());
    EXPECT_EQ(kModel, wrapper->scope());
    wrapper->setStamp(kTag);
    EXPECT_EQ(kTag, inner->stamp());
    Holder<ISelectionSet> asModel;
    // The kind also serves as an interface id; asking for it must give the wrapper itself, not the
    // inner selection.
    EXPECT_EQ(S_OK, wrapper->QueryInterface(kVertexSelectionKind, reinterpret_cast<void**>(asModel.put())));
    EXPECT_EQ(wrapper.get(), asModel.get());

    // The wrapped selection combines itself: no fallback.
    Holder<ISelectionSet> other = selectionOf({0, 0, 1, 1});
    Holder<ISelectionSet> united;
    ASSERT_EQ(S_OK, wrapper->unite(other.get(), united.put()));
    // {1, 0, 1, 0} united with {0, 0, 1, 1}; the fallback would have answered four ones.
    EXPECT_EQ((std::vector<std::uint8_t>{1, 0, 1, 1}), rowOf(united.get(), 4));
    EXPECT_TRUE(fallbackCalls.empty());
}

TEST_F(ModelSelectionWrapperTest, AnOperationTheSelectionCannotDoIsDoneByTheFallback)
{
    // A camera set has no rows: the vertex selection refuses to combine with it.
    Holder<ICameraSet> cameras;
    ASSERT_EQ(S_OK, createCameraSet(cameras.put()));
    using Operation = HRESULT (ISelectionSet::*)(ISelectionSet*, ISelectionSet**);
    const std::pair<Operation, const char*> operations[] = {
        {&ISelectionSet::symmetricDifference, kXor},
        {&ISelectionSet::intersection, kAnd},
        {&ISelectionSet::difference, kAndNot},
        {&ISelectionSet::unite, kOr},
    };
    for (const auto& [operation, name] : operations) {
        Holder<ISelectionSet> own;
        // Proves that the inner selection fails by itself, so the success below can come from the
        // fallback alone.
        ASSERT_TRUE(FAILED((inner.get()->*operation)(cameras.get(), own.put()))) << name;
        fallbackCalls.clear();
        Holder<ISelectionSet> result;
        EXPECT_EQ(S_OK, (wrapper.get()->*operation)(cameras.get(), result.put())) << name;
        EXPECT_EQ(fallbackResult.get(), result.get()) << name;
        ASSERT_EQ(1u, fallbackCalls.size()) << name;
        EXPECT_EQ(name, fallbackCalls[0].operation);
        // The fallback gets the rows of the wrapped selection, not the wrapper. Both sides are
        // converted from the rows interface, since an object with several interfaces can have
        // several IUnknown addresses.
        EXPECT_EQ(static_cast<IUnknown*>(rowsOf(inner)), fallbackCalls[0].first) << name;
        EXPECT_EQ(static_cast<IUnknown*>(cameras.get()), fallbackCalls[0].second) << name;
    }

    // The generic combinations cannot take a camera set either (it offers
    // neither points nor rows): the operation is reported as not done.
    Holder<ISelectionSet> generic;
    ASSERT_EQ(S_OK, createModelSelectionWrapper(generic.put(), rowsOf(inner)));
    Holder<ISelectionSet> result;
    EXPECT_EQ(E_NOTIMPL, generic->unite(cameras.get(), result.put()));
    EXPECT_EQ(nullptr, result.get());
}

TEST_F(ModelSelectionWrapperTest, AFailedAttachLeavesTheWrapperAsItWas)
{
    Holder<IModelSelectionWrapper> attach = face<IModelSelectionWrapper>(wrapper.get());
    EXPECT_EQ(E_INVALIDARG, attach->attach(nullptr));
    Holder<RecordingRows> bare = recordingRows(4); // rows without a set face
    EXPECT_EQ(E_NOINTERFACE, attach->attach(bare.get()));
    EXPECT_EQ((std::vector<std::uint8_t>{1, 0, 1, 0}), rowOf(wrapper.get(), 4));
    EXPECT_EQ(2u, wrapper->count());

    Holder<ISelectionSet> other = selectionOf({0, 1, 1, 1});
    // A successful attach replaces the inner selection: the count goes from 2 to 3.
    ASSERT_EQ(S_OK, attach->attach(rowsOf(other)));
    EXPECT_EQ(3u, wrapper->count());
    EXPECT_EQ((std::vector<std::uint8_t>{0, 1, 1, 1}), rowOf(wrapper.get(), 4));

    Holder<ISelectionSet> none;
    EXPECT_EQ(E_INVALIDARG, createModelSelectionWrapper(none.put(), nullptr));
    EXPECT_EQ(E_NOINTERFACE, createModelSelectionWrapper(none.put(), bare.get()));
    EXPECT_EQ(nullptr, none.get());
}

} // namespace
} // namespace vm
