/*
 * Checks selections that combine two operands by a set operation and work out their answers when
 * asked, from the operands' point flags or their box and range states. Most tests combine
 * FakeOperand objects, which select by a predicate on x and record how they were called; others
 * use row-based vertex selections or axis boxes. Since indexPoints makes x equal to the point's
 * index, expected flags can be read as sets of indices. Beyond the results, the tests pin the
 * order of calls: the first operand is asked for all points at once, then the second chunk by
 * chunk with progress in between.
 */
#include "applications/mesh/selection/selection_combinations.h"

#include "applications/core/selection/testing/inert_set_face.h"
#include "applications/mesh/selection/inverted_selection.h"
#include "applications/mesh/selection/selection_wrappers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace vm {
namespace {

constexpr GUID kModel = makeGuid("7C1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
constexpr GUID kOtherKind = makeGuid("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
// The stride in bytes, then the byte offsets of the coordinates: 16 bytes hold the four floats
// that indexPoints writes per point.
constexpr PointLayout kPacked{16, 0, 4, 8};
constexpr double kNoOrigin[3] = {0, 0, 0};

// Queries an interface and returns a holder for the reference obtained. It uses EXPECT because the
// fatal ASSERT macros only work in functions that return void.
template <class I>
Holder<I> face(IUnknown* object)
{
    Holder<I> out;
    EXPECT_EQ(S_OK, object->QueryInterface(iidOf<I>(), reinterpret_cast<void**>(out.put())));
    return out;
}

// Points whose x is their index.
std::vector<float> indexPoints(std::uint32_t count)
{
    // Four floats per point; y, z and the padding stay zero, which keeps the points within the y
    // and z bounds of the axis boxes used further down.
    std::vector<float> p(std::size_t{count} * 4, 0.0f);
    for (std::uint32_t i = 0; i < count; ++i)
        p[4 * std::size_t{i}] = static_cast<float>(i);
    return p;
}

// A spatial operand selecting the points whose x the predicate accepts;
// selected points get `selectedByte` (any nonzero byte selects). It records
// each test's count, the x values it was given and the progress it receives,
// and answers fixed box and range states.
class FakeOperand final
    : public testing::InertSetFace<
          ComObject<FakeOperand, ISpatialSelection, ISelectionSet, ISpatialBoxTest, IRangeState, ISelectionProgress>> {
public:
    std::function<bool(float)> select = [](float) { return false; };
    std::uint8_t selectedByte = 1;
    GUID kindId = kVertexSelectionKind;
    GUID scopeId = kModel;
    GUID stampId{};
    // 0 means the box does not touch, 1 that it touches without being inside, 2 that it is inside,
    // which also counts as touching.
    std::int32_t box = 1;
    // Returned unchanged by rangeState, on the same scale of 0, 1 and 2 that combinedState works
    // with.
    std::int32_t range = 1;
    // The test numbered `failOnCall` (from 1) answers `failure`.
    std::uint32_t failOnCall = 0;
    HRESULT failure = E_FAIL;
    std::vector<std::uint32_t> counts;
    std::vector<float> seen;
    std::vector<std::uint32_t> progress;
    std::vector<const std::uint32_t*> rangeIndices;

    HRESULT SelectPoints(const double*, std::uint32_t, const PointLayout& layout, std::uint32_t count, std::uint32_t,
                         const void* points, std::uint8_t* flags) override
    {
        // Recorded before the failure check, so a failing call is counted too. The size is
        // therefore at least 1 when compared, and a failOnCall of 0 never matches.
        counts.push_back(count);
        if (counts.size() == failOnCall)
            return failure;
        const auto* bytes = static_cast<const std::uint8_t*>(points);
        for (std::uint32_t i = 0; i < count; ++i) {
            float x;
            // Copying the bytes reads the float at an arbitrary byte offset without relying on
            // alignment or on a cast between pointer types.
            std::memcpy(&x, bytes + std::size_t{i} * layout.stride + layout.x, 4);
            // Larger tests leave no x values, so a test split into one full chunk and a short rest
            // shows just the rest in `seen`.
            if (count < 64)
                seen.push_back(x);
            flags[i] = select(x) ? selectedByte : 0;
        }
        return S_OK;
    }

    bool BoxTouches(const OrientedBox&) override { return box != 0; }
    bool BoxInside(const OrientedBox&) override { return box == 2; }
    std::int32_t rangeState(std::uint32_t, std::uint32_t, const std::uint32_t* indices) override
    {
        // Keeps the address, not the indices, so that a test can tell whether the caller's own
        // array was passed on or null.
        rangeIndices.push_back(indices);
        return range;
    }
    void itemsTested(std::uint32_t done) override { progress.push_back(done); }
    // Goes through one named interface, because with several COM interfaces as bases a direct
    // conversion to IUnknown would be ambiguous.
    IUnknown* unknown() { return static_cast<ISpatialSelection*>(this); }

    const GUID& kind() override { return kindId; }
    const GUID& scope() override { return scopeId; }
    const GUID& stamp() override { return stampId; }
    void setStamp(const GUID& s) override { stampId = s; }
};

// The returned object stays open to changes: a test may alter its fields even after combining it,
// and the next call sees them, as when failOnCall is set between two tests of the same
// combination.
Holder<FakeOperand> operand(std::function<bool(float)> select)
{
    Holder<FakeOperand> o;
    o.retain(new FakeOperand());
    o->select = std::move(select);
    return o;
}

Holder<ISelectionSet> combination(CombinationOperation operation, IUnknown* first, IUnknown* second)
{
    Holder<ISelectionSet> out;
    EXPECT_EQ(S_OK, createSelectionCombination(out.put(), operation, first, second));
    return out;
}

// Runs one test over all points, four floats each, and returns one flag per point.
std::vector<std::uint8_t> flagsOf(IUnknown* set, const std::vector<float>& points)
{
    const auto count = static_cast<std::uint32_t>(points.size() / 4);
    // 9 is neither of the valid results, so a flag the combination failed to write shows up in the
    // comparison.
    std::vector<std::uint8_t> flags(count, 9);
    EXPECT_EQ(S_OK,
              face<ISpatialSelection>(set)->SelectPoints(kNoOrigin, 0, kPacked, count, 0, points.data(), flags.data()));
    return flags;
}

// A vertex selection of one part with the given flags.
Holder<ISelectionSet> rowsSelection(const std::vector<std::uint8_t>& row, const GUID& model = kModel)
{
    // The layout has a single part with as many vertices as there are flags, so row 0 covers the
    // whole selection and a flag's position is its point index.
    ModelPartInfo record{};
    record.vertexCount = static_cast<std::uint32_t>(row.size());
    Holder<IPartLayout> layout;
    EXPECT_EQ(S_OK, createPartLayout(layout.put(), 1, &record, model));
    Holder<ISelectionSet> set;
    EXPECT_EQ(S_OK, createVertexSelection(set.put(), layout.get()));
    EXPECT_EQ(S_OK, face<ISelectionRows>(set.get())->setRow(0, static_cast<std::uint32_t>(row.size()), row.data()));
    return set;
}

struct OperationCase {
    CombinationOperation operation;
    const char* name;
    // Indexed by point, that is by x from 0 to 7.
    std::array<std::uint8_t, 8> expected;
};

// First: odd x; second: x >= 4.
constexpr OperationCase kOperations[] = {
    {CombinationOperation::Union, "union", {0, 1, 0, 1, 1, 1, 1, 1}},
    {CombinationOperation::Intersection, "intersection", {0, 0, 0, 0, 0, 1, 0, 1}},
    {CombinationOperation::Difference, "difference", {0, 1, 0, 1, 0, 0, 0, 0}},
    {CombinationOperation::SymmetricDifference, "symmetric difference", {0, 1, 0, 1, 1, 0, 1, 0}},
};

TEST(SelectionCombinationTest, EachOperationCombinesTheOperandsFlagsIntoZeroOrOne)
{
    const std::vector<float> points = indexPoints(8);
    for (const OperationCase& c : kOperations) {
        Holder<FakeOperand> first = operand([](float x) { return static_cast<int>(x) % 2 == 1; });
        // Unequal nonzero bytes show that flags are combined as truth values. Point 5 is selected
        // by both operands: the symmetric difference must give 0 although 0xFF ^ 2 is 0xFD, and
        // the intersection must give 1 although 0xFF & 2 is 2.
        first->selectedByte = 0xFF;
        Holder<FakeOperand> second = operand([](float x) { return x >= 4; });
        second->selectedByte = 2;
        Holder<ISelectionSet> set = combination(c.operation, first->unknown(), second->unknown());
        const std::vector<std::uint8_t> flags = flagsOf(set.get(), points);
        EXPECT_EQ(std::vector<std::uint8_t>(c.expected.begin(), c.expected.end()), flags) << c.name;
    }
}

TEST(SelectionCombinationTest, TheSecondOperandIsAskedInChunksWithProgressAfterEach)
{
    // One point over a chunk is the smallest count that takes two calls to the second operand.
    const std::uint32_t n = kCombinationChunk + 1;
    const std::vector<float> points = indexPoints(n);
    Holder<FakeOperand> first = operand([](float) { return false; });
    // Selects one point in each chunk: 3 in the first, and n - 1 as the single point of the
    // second.
    Holder<FakeOperand> second = operand([n](float x) { return x == static_cast<float>(n - 1) || x == 3.0f; });
    Holder<ISelectionSet> set = combination(CombinationOperation::Union, first->unknown(), second->unknown());
    const std::vector<std::uint8_t> flags = flagsOf(set.get(), points);

    EXPECT_EQ((std::vector<std::uint32_t>{n}), first->counts);
    EXPECT_EQ((std::vector<std::uint32_t>{kCombinationChunk, 1}), second->counts);
    // The second chunk starts at the right point: only the last is selected there.
    EXPECT_EQ((std::vector<float>{static_cast<float>(n - 1)}), second->seen);
    EXPECT_EQ(1, flags[3]);
    EXPECT_EQ(1, flags[n - 1]);
    EXPECT_EQ(0, flags[n - 2]);
    // Progress starts with 0 and grows by a full chunk after each call, even when the chunk was
    // short: the second chunk holds one point, yet the last report is 2 * kCombinationChunk rather
    // than n. Code that shows progress must therefore accept a value above the number of points.
    EXPECT_EQ((std::vector<std::uint32_t>{0, kCombinationChunk, 2 * kCombinationChunk}), second->progress);
    EXPECT_TRUE(first->progress.empty());
}

TEST(SelectionCombinationTest, AProgressSinkSetOnTheCombinationReplacesTheSecondOperands)
{
    const std::vector<float> points = indexPoints(3);
    Holder<FakeOperand> first = operand([](float) { return false; });
    Holder<FakeOperand> second = operand([](float) { return false; });
    Holder<FakeOperand> sink = operand([](float) { return false; });
    Holder<ISelectionSet> set = combination(CombinationOperation::Union, first->unknown(), second->unknown());
    auto target = face<ISelectionProgressTarget>(set.get());
    // The second operand implements ISelectionProgress itself and would get the reports by
    // default; an explicit sink takes its place instead of being added.
    target->setProgressSink(sink.get());
    flagsOf(set.get(), points);
    EXPECT_EQ((std::vector<std::uint32_t>{0, kCombinationChunk}), sink->progress);
    EXPECT_TRUE(second->progress.empty());
    // Null turns reporting off rather than going back to the second operand: the sink keeps its
    // two reports from the first test, and the second operand still has none.
    target->setProgressSink(nullptr);
    flagsOf(set.get(), points);
    EXPECT_EQ(2u, sink->progress.size());
    EXPECT_TRUE(second->progress.empty());
}

TEST(SelectionCombinationTest, AFailingOperandEndsTheTestWithItsResultAndTheNextTestStartsAfresh)
{
    const std::uint32_t n = kCombinationChunk + 1;
    const std::vector<float> points = indexPoints(n);
    Holder<FakeOperand> first = operand([](float) { return true; });
    Holder<FakeOperand> second = operand([](float) { return true; });
    // Makes the first chunk fail, so a second call, for the one remaining point, would show in
    // `counts`.
    second->failOnCall = 1;
    second->failure = E_ABORT;
    Holder<ISelectionSet> set = combination(CombinationOperation::Intersection, first->unknown(), second->unknown());
    std::vector<std::uint8_t> flags(n);
    auto spatial = face<ISpatialSelection>(set.get());
    EXPECT_EQ(E_ABORT, spatial->SelectPoints(kNoOrigin, 0, kPacked, n, 0, points.data(), flags.data()));
    EXPECT_EQ((std::vector<std::uint32_t>{kCombinationChunk}), second->counts);
    // The 0 is reported before the first chunk is tried; a chunk that fails adds no report.
    EXPECT_EQ((std::vector<std::uint32_t>{0}), second->progress);

    second->progress.clear();
    // The second operand is now at its second call, so failOnCall no longer matches and the test
    // succeeds. Its progress begins at 0 again instead of carrying on from the aborted test.
    EXPECT_EQ(S_OK, spatial->SelectPoints(kNoOrigin, 0, kPacked, 2, 0, points.data(), flags.data()));
    EXPECT_EQ((std::vector<std::uint32_t>{0, kCombinationChunk}), second->progress);

    // The first operand has been asked once in each of the two tests above, so the next test is
    // its third call.
    first->failOnCall = 3;
    first->failure = E_OUTOFMEMORY;
    const std::size_t asked = second->counts.size();
    EXPECT_EQ(E_OUTOFMEMORY, spatial->SelectPoints(kNoOrigin, 0, kPacked, 2, 0, points.data(), flags.data()));
    EXPECT_EQ(asked, second->counts.size()); // the second is not asked after the first failed
}

TEST(SelectionCombinationTest, AListedTestGathersThePointsAndReportsNoProgress)
{
    const std::vector<float> points = indexPoints(8);
    Holder<FakeOperand> first = operand([](float x) { return x >= 5; });
    Holder<FakeOperand> second = operand([](float x) { return x == 2 || x == 7; });
    Holder<ISelectionSet> set = combination(CombinationOperation::SymmetricDifference, first->unknown(),
                                            second->unknown());
    // The flags come back in the order of this list, not by point index. Point 7 is selected by
    // both operands and gives 0, point 2 by the second alone and point 5 by the first alone, so
    // both give 1, and point 0 by neither.
    const std::uint32_t indices[] = {7, 2, 5, 0};
    std::uint8_t flags[4] = {9, 9, 9, 9};
    ASSERT_EQ(S_OK, face<IIndexedPointTest>(set.get())->SelectIndexedPoints(kNoOrigin, 0, kPacked, 4, indices,
                                                                            points.data(), flags));
    EXPECT_EQ((std::vector<std::uint8_t>{0, 1, 1, 0}), std::vector<std::uint8_t>(flags, flags + 4));
    // The second operand gets an ordinary SelectPoints call on points laid out in list order, so
    // it need not know about indices.
    EXPECT_EQ((std::vector<float>{7, 2, 5, 0}), second->seen);
    EXPECT_TRUE(second->progress.empty());
}

TEST(SelectionCombinationTest, RowsOperandsAreReadThroughTheirRows)
{
    const std::vector<std::uint8_t> row{1, 0, 1, 1, 0, 0};
    Holder<ISelectionSet> rows = rowsSelection(row);
    const std::vector<float> points = indexPoints(6);
    // Using the same set as both operands is allowed: united with itself it gives its own flags,
    // and its symmetric difference with itself is empty. The temporary combination lasts until the
    // end of the full expression, long enough for its flags to be read.
    EXPECT_EQ(row, flagsOf(combination(CombinationOperation::Union, rows.get(), rows.get()).get(), points));
    EXPECT_EQ(std::vector<std::uint8_t>(6, 0),
              flagsOf(combination(CombinationOperation::SymmetricDifference, rows.get(), rows.get()).get(), points));

    // Rows minus a spatial operand, and a listed test of the rows.
    Holder<FakeOperand> low = operand([](float x) { return x < 3; });
    Holder<ISelectionSet> minus = combination(CombinationOperation::Difference, rows.get(), low->unknown());
    // The rows select 0, 2 and 3; taking away x < 3 leaves point 3.
    EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0}), flagsOf(minus.get(), points));
    // Both listed points are set in the rows, but point 0 also has x < 3 and is taken away, so the
    // flags are 1 and 0.
    const std::uint32_t indices[] = {3, 0};
    std::uint8_t flags[2] = {9, 9};
    ASSERT_EQ(S_OK, face<IIndexedPointTest>(minus.get())
                        ->SelectIndexedPoints(kNoOrigin, 0, kPacked, 2, indices, points.data(), flags));
    EXPECT_EQ(1, flags[0]);
    EXPECT_EQ(0, flags[1]);
}

TEST(SelectionCombinationTest, TheSetOperationsMakeLazyCombinationsOverThisOne)
{
    const std::vector<float> points = indexPoints(8);
    Holder<FakeOperand> odd = operand([](float x) { return static_cast<int>(x) % 2 == 1; });
    Holder<FakeOperand> high = operand([](float x) { return x >= 4; });
    Holder<FakeOperand> six = operand([](float x) { return x == 6; });
    Holder<ISelectionSet> unionSet = combination(CombinationOperation::Union, odd->unknown(), high->unknown());
    // The count is not the number of selected points: six of the eight points are selected by this
    // union, and it still answers 1. Kind and scope are those the two operands share.
    EXPECT_EQ(1u, unionSet->count());
    EXPECT_EQ(kVertexSelectionKind, unionSet->kind());
    EXPECT_EQ(kModel, unionSet->scope());

    using Operation = HRESULT (ISelectionSet::*)(ISelectionSet*, ISelectionSet**);
    // Member function pointers let one loop run all four operations. Point 6 already belongs to
    // the union, so uniting changes nothing, and the difference equals the symmetric difference.
    const std::pair<Operation, std::vector<std::uint8_t>> operations[] = {
        {&ISelectionSet::difference, {0, 1, 0, 1, 1, 1, 0, 1}}, // this minus the argument
        {&ISelectionSet::intersection, {0, 0, 0, 0, 0, 0, 1, 0}},
        {&ISelectionSet::unite, {0, 1, 0, 1, 1, 1, 1, 1}},
        {&ISelectionSet::symmetricDifference, {0, 1, 0, 1, 1, 1, 0, 1}},
    };
    for (const auto& [operation, expected] : operations) {
        Holder<ISelectionSet> result;
        ASSERT_EQ(S_OK, (unionSet.get()->*operation)(static_cast<ISelectionSet*>(six.get()), result.put()));
        // The result has the earlier union as an operand, so this test passes through two levels
        // of combination.
        EXPECT_EQ(expected, flagsOf(result.get(), points));
    }

    // The vertex kind answers the set face.
    Holder<ISelectionSet> asKind;
    // The kind GUID is used as an interface id here. The pointer it yields is read as an
    // ISelectionSet, so it must be the same address as the set face.
    EXPECT_EQ(S_OK, unionSet->QueryInterface(kVertexSelectionKind, reinterpret_cast<void**>(asKind.put())));
    EXPECT_EQ(unionSet.get(), asKind.get());
    EXPECT_EQ(kVertexSelectionKind, face<ISelectionKind>(unionSet.get())->kind());
}

TEST(SelectionCombinationTest, ThreadsTestingThroughOneCombinationEachGetTheirOwnFlags)
{
    // Stateless operands: the only shared state is the combination's buffer.
    const double lo1[3] = {0, -1, -1}, hi1[3] = {3000, 1, 1};
    const double lo2[3] = {2000, -1, -1}, hi2[3] = {9000, 1, 1};
    Holder<ISpatialSelection> first, second;
    ASSERT_EQ(S_OK, createAxisBoxSelection(first.put(), lo1, hi1));
    ASSERT_EQ(S_OK, createAxisBoxSelection(second.put(), lo2, hi2));
    Holder<ISelectionSet> set = combination(CombinationOperation::SymmetricDifference, first.get(), second.get());
    auto spatial = face<ISpatialSelection>(set.get());
    constexpr int kThreads = 4;
    constexpr std::uint32_t kPoints = 4096;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop variable changes while threads
    // start; the rest is captured by reference and outlives the threads, which are joined below.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Thread t's points start at x = 1500 t: each sees another mix.
            std::vector<float> points = indexPoints(kPoints);
            // Thread 0 covers x from 0 to 4095 and thread 3 from 4500 to 8595, so flags that
            // leaked from one thread's test into another's would often differ from the expected
            // ones.
            for (std::uint32_t i = 0; i < kPoints; ++i)
                points[4 * std::size_t{i}] += 1500.0f * t;
            std::vector<std::uint8_t> flags(kPoints);
            for (int round = 0; round < 50; ++round) {
                // Each thread counts its failures in its own element of `wrong`, so the counters
                // need no lock; they are compared after the joins, on the main thread.
                if (FAILED(spatial->SelectPoints(kNoOrigin, 0, kPacked, kPoints, 0, points.data(), flags.data())))
                    ++wrong[t];
                for (std::uint32_t i = 0; i < kPoints; ++i) {
                    const float x = points[4 * std::size_t{i}];
                    // Unequal truth values mean exactly one box holds the point: x = 1000 gives 1,
                    // x = 2500 lies in both and gives 0, x = 5000 gives 1. Bounds count as inside.
                    const bool expected = (x <= 3000) != (x >= 2000 && x <= 9000);
                    wrong[t] += flags[i] != (expected ? 1 : 0);
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(std::vector<int>(kThreads, 0), wrong);
}

TEST(SelectionCombinationTest, AWrappedSelectionFallsBackOnTheLazyCombinations)
{
    // Rows cannot combine with a spatial operand themselves; the wrapper's
    // fallback makes the combination.
    Holder<ISelectionSet> rows = rowsSelection({1, 1, 0, 0});
    Holder<IVertexSelectionParts> parts = face<IVertexSelectionParts>(rows.get());
    Holder<ISelectionSet> wrapper;
    ASSERT_EQ(S_OK, createModelSelectionWrapper(wrapper.put(), parts.get()));
    Holder<FakeOperand> odd = operand([](float x) { return static_cast<int>(x) % 2 == 1; });
    Holder<ISelectionSet> own;
    // Shows that the rows refuse this operand by themselves, so the success below comes from the
    // wrapper.
    ASSERT_TRUE(FAILED(rows->unite(static_cast<ISelectionSet*>(odd.get()), own.put())));
    Holder<ISelectionSet> united;
    ASSERT_EQ(S_OK, wrapper->unite(static_cast<ISelectionSet*>(odd.get()), united.put()));
    // Points 0 and 1 come from the rows, 1 and 3 from the odd predicate.
    EXPECT_EQ((std::vector<std::uint8_t>{1, 1, 0, 1}), flagsOf(united.get(), indexPoints(4)));
}

TEST(SelectionCombinationTest, OperandsThatCannotBeCombinedLeaveNoObject)
{
    Holder<FakeOperand> vertices = operand([](float) { return true; });
    Holder<FakeOperand> triangles = operand([](float) { return true; });
    triangles->kindId = kOtherKind;
    Holder<ICameraSet> cameras;
    ASSERT_EQ(S_OK, createCameraSet(cameras.put()));

    Holder<ISelectionSet> out;
    // The error tells the reasons apart: different kinds give E_UNEXPECTED, a camera set on either
    // side E_NOTIMPL, a null operand E_INVALIDARG and a null out pointer E_POINTER. The out
    // pointer is checked for null after the first two failures.
    EXPECT_EQ(E_UNEXPECTED, combineSelectionsOr(vertices->unknown(), triangles->unknown(), out.put()));
    EXPECT_EQ(nullptr, out.get());
    EXPECT_EQ(E_NOTIMPL, combineSelectionsAnd(vertices->unknown(), cameras.get(), out.put()));
    EXPECT_EQ(nullptr, out.get());
    EXPECT_EQ(E_NOTIMPL, combineSelectionsXor(cameras.get(), vertices->unknown(), out.put()));
    EXPECT_EQ(E_INVALIDARG, combineSelectionsAndNot(vertices->unknown(), nullptr, out.put()));
    EXPECT_EQ(E_POINTER, combineSelectionsOr(vertices->unknown(), vertices->unknown(), nullptr));
}

TEST(SelectionCombinationTest, OperandsOfDifferentModelsShareNoScope)
{
    Holder<FakeOperand> a = operand([](float) { return true; });
    Holder<FakeOperand> b = operand([](float) { return true; });
    // kOtherKind merely serves as a GUID that differs from kModel. Unlike different kinds,
    // different scopes do not prevent the combination; it is made and reports the zero GUID as its
    // scope.
    b->scopeId = kOtherKind;
    EXPECT_EQ(GUID{}, combination(CombinationOperation::Union, a->unknown(), b->unknown())->scope());
}

TEST(SelectionCombinationTest, TheStateRuleIsConservative)
{
    // Rows: first operand's state 0, 1, 2; columns: the second's.
    struct StateCase {
        CombinationOperation operation;
        std::int32_t expected[3][3];
    };
    // State 0 means none, 1 some and 2 all. The answer 1 promises nothing, so it is given wherever
    // the rule does not commit itself: all minus none gives 1 although everything stays selected.
    // Firm answers are 2 for a union with an operand at 2, and 0 for a union or intersection of
    // two empty operands or for none minus all.
    const StateCase cases[] = {
        {CombinationOperation::Union, {{0, 1, 2}, {1, 1, 2}, {2, 2, 2}}},
        {CombinationOperation::Intersection, {{0, 1, 1}, {1, 1, 1}, {1, 1, 1}}},
        {CombinationOperation::Difference, {{1, 1, 0}, {1, 1, 1}, {1, 1, 1}}},
        {CombinationOperation::SymmetricDifference, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}},
    };
    for (const StateCase& c : cases)
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                EXPECT_EQ(c.expected[a][b], combinedState(c.operation, a, b))
                    << static_cast<int>(c.operation) << " " << a << " " << b;
}

TEST(SelectionCombinationTest, RangeAndBoxStatesAskBothOperands)
{
    Holder<FakeOperand> first = operand([](float) { return false; });
    Holder<FakeOperand> second = operand([](float) { return false; });
    // None minus all is the one pair for which the difference gives a firm 0, so the result proves
    // that both operands' states were used in the right order.
    first->range = 0;
    second->range = 2;
    first->box = 0;
    second->box = 2;
    Holder<ISelectionSet> difference = combination(CombinationOperation::Difference, first->unknown(),
                                                   second->unknown());
    const std::uint32_t indices[] = {1, 2};
    EXPECT_EQ(0, face<IRangeState>(difference.get())->rangeState(0, 2, indices));
    // Comparing addresses shows that the first operand receives the caller's own index array,
    // while the second is called with null.
    EXPECT_EQ((std::vector<const std::uint32_t*>{indices}), first->rangeIndices);
    EXPECT_EQ((std::vector<const std::uint32_t*>{nullptr}), second->rangeIndices);

    auto boxes = face<ISpatialBoxTest>(difference.get());
    const OrientedBox box{};
    // The box states 0 and 2 follow the same rule: the difference gives 0, so the box does not
    // touch, and the union gives 2, so it is inside.
    EXPECT_FALSE(boxes->BoxTouches(box));
    Holder<ISelectionSet> unionSet = combination(CombinationOperation::Union, first->unknown(), second->unknown());
    EXPECT_TRUE(face<ISpatialBoxTest>(unionSet.get())->BoxInside(box));

    // Rows operands without a state of their own count as "some".
    Holder<ISelectionSet> rows = rowsSelection({1, 1});
    // The first operand's state is 0 and the rows count as 1, so the union is 1: the box touches
    // but is not inside, even though both rows are selected.
    Holder<ISelectionSet> withRows = combination(CombinationOperation::Union, first->unknown(), rows.get());
    EXPECT_EQ(1, face<IRangeState>(withRows.get())->rangeState(0, 2, nullptr));
    EXPECT_TRUE(face<ISpatialBoxTest>(withRows.get())->BoxTouches(box));
    EXPECT_FALSE(face<ISpatialBoxTest>(withRows.get())->BoxInside(box));
}

} // namespace
} // namespace vm
