/*
 * Tests the selection sets: their algebra, scopes and stamps, interfaces, filling and the walk
 * order of point sets. Most results are compared as sorted ids, because for those tests the order
 * does not matter. The point set tests instead compare the exact walk with OrderModel, a simple
 * table written here that follows the same insertion and growth rules. Operands are built by small
 * helpers, and `apply` lets one test body run each of the four operations.
 */
#include "applications/core/selection/id_set.h"

#include "applications/core/base/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vm {
namespace {

// Two scopes and two stamps that differ from each other and from GUID_NULL, so a test can tell
// which operand a result took its value from.
constexpr GUID kScopeA = makeGuid("11111111-0000-0000-0000-000000000001");
constexpr GUID kScopeB = makeGuid("11111111-0000-0000-0000-000000000002");
constexpr GUID kStampX = makeGuid("22222222-0000-0000-0000-00000000000A");
constexpr GUID kStampY = makeGuid("22222222-0000-0000-0000-00000000000B");

// Puts the number into Data1, where `walk` reads it back; the other fields are nonzero, so the
// GUID differs from one holding the bare number.
GUID docId(std::uint32_t n) { return GUID{n, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}}; }

// Builds a set through the filling function, which drops repeated ids. Its creation check does not
// stop the test; a failure is recorded and the holder is returned as it stands.
Holder<ICameraSet> cameras(const std::vector<std::uint32_t>& ids, const GUID& scope = GUID_NULL)
{
    Holder<ICameraSet> set;
    EXPECT_EQ(createIdSet(set.put(), std::uint32_t(ids.size()), ids.data(), scope), S_OK);
    return set;
}

// The ids in walk order, so duplicates stay visible.
template <class Itf, class Iterator>
std::vector<std::uint32_t> walk(Itf* set)
{
    std::vector<std::uint32_t> ids;
    Iterator it;
    // A null node marks the end, also for an empty set, where begin leaves it null at once.
    for (set->begin(it); it.node; it.table->next(it)) {
        // Document sets are keyed by GUID and the others by number, so the branch is chosen at
        // compile time; the unused one would not convert.
        if constexpr (std::is_same_v<Iterator, DocumentSetIterator>)
            ids.push_back(it.node->key.Data1);
        else
            ids.push_back(it.node->key);
    }
    return ids;
}

// Sorting removes the dependence on table order but not repeated ids, so an id linked twice would
// still fail a comparison. The set must answer ICameraSet.
std::vector<std::uint32_t> sortedIds(ISelectionSet* set)
{
    Holder<ICameraSet> typed;
    EXPECT_EQ(set->QueryInterface(ICameraSet::IID_, reinterpret_cast<void**>(typed.put())), S_OK);
    auto ids = walk<ICameraSet, IdSetIterator>(typed.get());
    std::sort(ids.begin(), ids.end());
    return ids;
}

enum class Op { Unite, Intersection, Difference, SymmetricDifference };

// `a` is the set the operation is called on. That matters for difference, and also for the scope
// and walk order of the result.
HRESULT apply(ISelectionSet* a, Op op, ISelectionSet* b, ISelectionSet** out)
{
    switch (op) {
    case Op::Unite:
        return a->unite(b, out);
    case Op::Intersection:
        return a->intersection(b, out);
    case Op::Difference:
        return a->difference(b, out);
    case Op::SymmetricDifference:
        return a->symmetricDifference(b, out);
    }
    return E_UNEXPECTED;
}

TEST(IdSetAlgebra, OperationsGiveTheSetResults)
{
    struct Case {
        std::vector<std::uint32_t> a, b;
        Op op;
        std::vector<std::uint32_t> expected;
    };
    // Eighteen multiples of 4, more than the sixteen that a four-bucket table holds at four ids
    // per bucket. In the case that uses them with 4, 8 and 100, the shared 4 and 8 drop out and
    // 100 comes in, which leaves 17 ids.
    const std::vector<std::uint32_t> many = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 64, 68};
    const Case cases[] = {
        {{1, 2}, {2, 3}, Op::Unite, {1, 2, 3}},
        {{1, 2}, {2, 3}, Op::Intersection, {2}},
        {{1, 2}, {2, 3}, Op::Difference, {1}},
        {{1, 2}, {2, 3}, Op::SymmetricDifference, {1, 3}},
        {{}, {5}, Op::Unite, {5}},
        {{}, {5}, Op::Intersection, {}},
        {{5}, {}, Op::Difference, {5}},
        {{}, {}, Op::SymmetricDifference, {}},
        // Ids on one chain of a small table and past the first growth.
        {many,
         {4, 8, 100},
         Op::SymmetricDifference,
         {0, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 64, 68, 100}},
        {many, many, Op::Difference, {}},
        {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu}, Op::Intersection, {0xFFFFFFFFu}},
    };
    for (const Case& c : cases) {
        auto a = cameras(c.a);
        auto b = cameras(c.b);
        Holder<ISelectionSet> result;
        ASSERT_EQ(apply(a.get(), c.op, b.get(), result.put()), S_OK);
        EXPECT_EQ(sortedIds(result.get()), c.expected) << "op " << int(c.op);
        // The stored count is checked apart from the walk, since a wrong count would not show in
        // the ids.
        EXPECT_EQ(result->count(), c.expected.size());
        EXPECT_EQ(result->kind(), ICameraSet::IID_);
    }
}

TEST(IdSetAlgebra, ResultKeepsCallersScopeAndStampOnlyWhenBothAgree)
{
    struct Case {
        GUID stampA, stampB, expected;
    };
    const Case cases[] = {
        {kStampX, kStampX, kStampX},
        {kStampX, kStampY, GUID_NULL},
        {kStampX, GUID_NULL, GUID_NULL},
        {GUID_NULL, GUID_NULL, GUID_NULL},
    };
    for (Op op : {Op::Unite, Op::Intersection, Op::Difference, Op::SymmetricDifference}) {
        for (const Case& c : cases) {
            // The scopes differ in each case, so the expected kScopeA can only come from the left
            // operand. The stamps are set after filling because filling resets them.
            auto a = cameras({1, 2}, kScopeA);
            auto b = cameras({2, 3}, kScopeB);
            a->setStamp(c.stampA);
            b->setStamp(c.stampB);
            Holder<ISelectionSet> result;
            ASSERT_EQ(apply(a.get(), op, b.get(), result.put()), S_OK);
            EXPECT_EQ(result->scope(), kScopeA);
            EXPECT_EQ(result->stamp(), c.expected);
        }
    }
}

TEST(IdSetAlgebra, RefusesOtherKindsMissingOperandsAndNullOut)
{
    auto a = cameras({1, 2});
    Holder<IPointSet> points;
    ASSERT_EQ(createPointSet(points.put()), S_OK);
    ASSERT_EQ(points->add(1), S_OK);
    for (Op op : {Op::Unite, Op::Intersection, Op::Difference, Op::SymmetricDifference}) {
        // A marker address that is never dereferenced: it shows that a refused operation leaves
        // the out pointer untouched. A raw pointer is used because a Holder would try to release
        // the marker.
        ISelectionSet* result = reinterpret_cast<ISelectionSet*>(0x1);
        EXPECT_EQ(apply(a.get(), op, points.get(), &result), E_INVALIDARG);
        EXPECT_EQ(result, reinterpret_cast<ISelectionSet*>(0x1));
        EXPECT_EQ(apply(a.get(), op, nullptr, &result), E_INVALIDARG);
        // The work is done and the result released (a leak would show
        // under the address sanitizer).
        EXPECT_EQ(apply(a.get(), op, a.get(), nullptr), E_POINTER);
    }
    // Both sets hold id 1, but sets of different kinds do not intersect. The answer is false, not
    // an error.
    EXPECT_FALSE(a->intersects(points.get()));
}

TEST(IdSetAlgebra, AllocationFailureReleasesThePartialResult)
{
    std::vector<std::uint32_t> ids(64);
    for (std::uint32_t i = 0; i < 64; ++i)
        ids[i] = i;
    // The operands are built before any failure is injected, so what fails below is the union
    // itself.
    auto a = cameras(ids);
    auto b = cameras({1000});
    bool sawFailure = false;
    // Each round must end in one of two ways: E_OUTOFMEMORY with no result, or a complete union of
    // 65 ids, the 64 and 1000. The flag checked after the loop keeps the test from passing when no
    // allocation was refused.
    for (int after = 0; after < 8; ++after) {
        Holder<ISelectionSet> result;
        HRESULT hr;
        {
            // The inner block ends the injection before the checks, so allocations made by the
            // checks themselves are not affected.
            testing::FailAllocations fail(after);
            hr = a->unite(b.get(), result.put());
        }
        if (FAILED(hr)) {
            sawFailure = true;
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_FALSE(result);
        } else {
            EXPECT_EQ(result->count(), 65u);
        }
    }
    EXPECT_TRUE(sawFailure);
}

TEST(MeasurementSet, ValuesTravelWithTheirIds)
{
    // The second 1 carries 99, 99, which must not replace 10, 11. In the other set, id 2 carries
    // values unlike 20, 21, so the union below shows whose values win for a shared id: those of
    // the set it is called on.
    const std::uint32_t idsA[] = {1, 2, 1};
    const MeasurementValues valuesA[] = {{10, 11}, {20, 21}, {99, 99}};
    const std::uint32_t idsB[] = {2, 3};
    const MeasurementValues valuesB[] = {{-1u, -1u}, {30, 31}};
    Holder<IMeasurementSet> a, b;
    ASSERT_EQ(createMeasurementSet(a.put()), S_OK);
    ASSERT_EQ(createMeasurementSet(b.put()), S_OK);
    ASSERT_EQ(fillIdMap(a.get(), 3, idsA, valuesA), S_OK);
    ASSERT_EQ(fillIdMap(b.get(), 2, idsB, valuesB), S_OK);
    // A repeated id keeps the values of its first occurrence.
    EXPECT_EQ(a->count(), 2u);
    ASSERT_NE(a->findValues(1), nullptr);
    EXPECT_EQ(a->findValues(1)->first, 10u);
    EXPECT_EQ(a->findValues(7), nullptr);

    Holder<ISelectionSet> result;
    ASSERT_EQ(a->unite(b.get(), result.put()), S_OK);
    Holder<IMeasurementSet> united;
    ASSERT_EQ(result->QueryInterface(IMeasurementSet::IID_, reinterpret_cast<void**>(united.put())), S_OK);
    struct Expect {
        std::uint32_t id, first, second;
    };
    for (const Expect& e : {Expect{1, 10, 11}, Expect{2, 20, 21}, Expect{3, 30, 31}}) {
        const MeasurementValues* v = united->findValues(e.id);
        ASSERT_NE(v, nullptr) << e.id;
        EXPECT_EQ(v->first, e.first);
        EXPECT_EQ(v->second, e.second);
    }
    MeasurementSetIterator it;
    united->begin(it);
    ASSERT_NE(it.node, nullptr);
    // The address is compared, not the contents: findValues points at the value inside the walked
    // node and does not make a copy.
    EXPECT_EQ(united->findValues(it.node->key), &it.node->value);
}

TEST(DocumentSet, GuidElementsAndMembershipByElementType)
{
    const GUID ids[] = {docId(1), docId(2), docId(1)};
    Holder<IDocumentSet> docs, others;
    ASSERT_EQ(createDocumentSet(docs.put()), S_OK);
    ASSERT_EQ(fillDocumentSet(docs.get(), 3, ids), S_OK);
    EXPECT_EQ(docs->count(), 2u);
    ASSERT_EQ(createSingleDocumentSet(others.put(), docId(2)), S_OK);

    Holder<ISelectionSet> result;
    // {1, 2} against {2} leaves document 1 alone.
    ASSERT_EQ(docs->symmetricDifference(others.get(), result.put()), S_OK);
    EXPECT_TRUE(result->containsGuid(docId(1)));
    EXPECT_FALSE(result->containsGuid(docId(2)));
    EXPECT_TRUE(docs->intersects(others.get()));

    // The numbers in the camera set equal the Data1 of the GUIDs asked for, even with the other
    // fields zero. Neither set may treat one element type as the other, so each answer is false.
    auto cams = cameras({1, 2, 0});
    for (std::uint32_t n : {0u, 1u, 2u}) {
        EXPECT_FALSE(docs->containsId(n));
        EXPECT_FALSE(cams->containsGuid(docId(n)));
        EXPECT_FALSE(cams->containsGuid(GUID{n, 0, 0, {}}));
    }
}

TEST(IdSetQueries, IntersectsIteratesAndAnswersItsInterfaces)
{
    auto a = cameras({1, 2});
    auto empty = cameras({});
    EXPECT_FALSE(a->intersects(empty.get()));
    EXPECT_FALSE(empty->intersects(a.get()));
    EXPECT_FALSE(a->intersects(nullptr));
    // The temporary holder lives to the end of the full expression, so the set is still valid
    // during the call.
    EXPECT_TRUE(a->intersects(cameras({5, 2}).get()));
    EXPECT_FALSE(a->intersects(cameras({5, 6}).get()));

    IdSetIterator it;
    // The iterator starts with a bad node to prove that begin overwrites it for an empty set.
    // begin returns the same iterator it was given.
    it.node = reinterpret_cast<const IdElementTable::Node*>(0x1);
    EXPECT_EQ(&empty->begin(it), &it);
    EXPECT_EQ(it.node, nullptr);

    Holder<ICameraSet> single;
    ASSERT_EQ(createSingleIdSet(single.put(), 42), S_OK);
    EXPECT_EQ(single->count(), 1u);
    single->begin(it);
    ASSERT_NE(it.node, nullptr);
    EXPECT_EQ(it.node->key, 42u);
    EXPECT_EQ(single->scope(), GUID_NULL);
    EXPECT_EQ(single->stamp(), GUID_NULL);

    // The kind answers as the class interface, the shared interface and the
    // holder form; IUnknown gives the class interface.
    Holder<ISelectionKind> kind;
    ASSERT_EQ(single->QueryInterface(ISelectionKind::IID_, reinterpret_cast<void**>(kind.put())), S_OK);
    EXPECT_EQ(kind->kind(), ICameraSet::IID_);
    Holder<IUnknown> identity;
    // Asking for IUnknown through a different interface must give the pointer of the class
    // interface, since COM compares objects by that pointer.
    ASSERT_EQ(kind->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.put())), S_OK);
    EXPECT_EQ(static_cast<void*>(identity.get()), static_cast<void*>(single.get()));
    Holder<ISelectionSet> shared;
    EXPECT_EQ(kind->QueryInterface(ISelectionSet::IID_, reinterpret_cast<void**>(shared.put())), S_OK);
    Holder<IPointSet> wrong;
    EXPECT_EQ(single->QueryInterface(IPointSet::IID_, reinterpret_cast<void**>(wrong.put())), E_NOINTERFACE);
}

TEST(IdSetFilling, FillDeduplicatesButAddDoesNot)
{
    // Three of the four ids are 3, so the filled set counts 2.
    const std::uint32_t ids[] = {3, 3, 5, 3};
    Holder<ICameraSet> filled;
    ASSERT_EQ(createIdSetFrom(filled.put(), 4, ids), S_OK);
    EXPECT_EQ(filled->count(), 2u);

    // add links without looking: callers that may repeat an id test first.
    ASSERT_EQ(filled->add(5), S_OK);
    EXPECT_EQ(filled->count(), 3u);
    auto walked = walk<ICameraSet, IdSetIterator>(filled.get());
    EXPECT_EQ(std::count(walked.begin(), walked.end(), 5u), 2);

    // Refilling resets scope and stamp; the class must fit the fill.
    Holder<IControlPointSet> points;
    ASSERT_EQ(createSingleControlPointSet(points.put(), 9), S_OK);
    points->setStamp(kStampX);
    // The first two ids are both 3. With the repeat dropped as above, the count of 2 expected
    // below is that 3 plus the 9 already present: filling adds to the elements while it resets
    // scope and stamp.
    ASSERT_EQ(fillIdSet(points.get(), 2, ids, kScopeB), S_OK);
    EXPECT_EQ(points->scope(), kScopeB);
    EXPECT_EQ(points->stamp(), GUID_NULL);
    EXPECT_EQ(points->count(), 2u);

    Holder<IMeasurementSet> measurements;
    ASSERT_EQ(createMeasurementSet(measurements.put()), S_OK);
    Holder<IDocumentSet> docs;
    ASSERT_EQ(createDocumentSet(docs.put()), S_OK);
    // Measurement elements need values and document elements need GUIDs, so a fill with bare ids
    // is refused for both, as are a null set and null input with a nonzero count.
    EXPECT_EQ(fillIdSet(measurements.get(), 1, ids, kScopeA), E_INVALIDARG);
    EXPECT_EQ(fillIdSet(docs.get(), 1, ids, kScopeA), E_INVALIDARG);
    EXPECT_EQ(fillIdSet(nullptr, 1, ids, kScopeA), E_INVALIDARG);
    EXPECT_EQ(fillIdSet(points.get(), 1, nullptr, kScopeA), E_INVALIDARG);
    EXPECT_EQ(fillIdMap(measurements.get(), 1, ids, nullptr), E_INVALIDARG);
    EXPECT_EQ(fillDocumentSet(docs.get(), 1, nullptr), E_INVALIDARG);
    EXPECT_EQ(createIdSetFrom(nullptr, 1, ids), E_POINTER);
}

// The tie-point set's walk order as its documentation gives it: a chained
// table whose bucket count starts at 4 and doubles before an insertion
// that finds four ids per bucket, each id pushed onto the head of bucket
// id mod count, a rehash relinking the old buckets in order; walked bucket
// by bucket, each chain newest first.
class OrderModel {
public:
    // Does not look for repeats, just like add on the real set, so callers must pass distinct ids
    // or test with `has` first.
    void insert(std::uint32_t id)
    {
        // With no buckets the test is 0 >= 0, so the first insertion creates the four. After that
        // the 17th id grows the table to 8 buckets, the 33rd to 16 and the 65th to 32, each time
        // before the id is placed.
        if (count_ >= 4 * buckets_.size())
            grow();
        auto& chain = buckets_[id % buckets_.size()];
        chain.insert(chain.begin(), id);
        ++count_;
    }
    bool has(std::uint32_t id) const
    {
        // A model that has had no insertion has no buckets, and the modulo below would divide by
        // zero.
        if (buckets_.empty())
            return false;
        const auto& chain = buckets_[id % buckets_.size()];
        return std::find(chain.begin(), chain.end(), id) != chain.end();
    }
    std::vector<std::uint32_t> walk() const
    {
        std::vector<std::uint32_t> ids;
        for (const auto& chain : buckets_)
            ids.insert(ids.end(), chain.begin(), chain.end());
        return ids;
    }

private:
    void grow()
    {
        std::vector<std::vector<std::uint32_t>> fresh(buckets_.empty() ? 4 : 2 * buckets_.size());
        // Pushing at the head again reverses ids that stay together. After 0 and then 8, bucket 0
        // of four walks as 8, 0; with eight buckets both still land in bucket 0, which now walks
        // as 0, 8. The real table must show the same effect.
        for (const auto& chain : buckets_)
            for (std::uint32_t id : chain)
                fresh[id % fresh.size()].insert(fresh[id % fresh.size()].begin(), id);
        buckets_ = std::move(fresh);
    }

    std::vector<std::vector<std::uint32_t>> buckets_;
    std::size_t count_ = 0;
};

OrderModel modelOf(const std::vector<std::uint32_t>& ids)
{
    OrderModel model;
    for (std::uint32_t id : ids)
        model.insert(id);
    return model;
}

// The result the documented operation gives, in walk order: ids of this set
// in its walk order, then (union, symmetric difference) the other's.
std::vector<std::uint32_t> modelResult(const OrderModel& a, Op op, const OrderModel& b)
{
    OrderModel result;
    for (std::uint32_t id : a.walk()) {
        const bool inB = b.has(id);
        // For intersection this keeps ids that are in b; for difference and symmetric difference
        // it keeps those that are not. With a = {1, 2} and b = {2, 3}, intersection keeps 2 and
        // the other two keep 1.
        if (op == Op::Unite || (op == Op::Intersection) == inB)
            result.insert(id);
    }
    // Union can test against the result, which already holds all of a. Symmetric difference has to
    // test against a: in the example above, 2 was left out of the result, and a test against the
    // result would bring it in again.
    if (op == Op::Unite || op == Op::SymmetricDifference)
        for (std::uint32_t id : b.walk())
            if (op == Op::Unite ? !result.has(id) : !a.has(id))
                result.insert(id);
    return result.walk();
}

// Adds the ids one by one in the given order, because the order of insertion decides the walk. The
// ids must be distinct, since add does not check.
Holder<IPointSet> pointsAdded(const std::vector<std::uint32_t>& ids, const GUID& scope)
{
    Holder<IPointSet> set;
    EXPECT_EQ(createEmptyLike(set.put(), scope), S_OK);
    for (std::uint32_t id : ids)
        EXPECT_EQ(set->add(id), S_OK);
    return set;
}

TEST(PointSetAlgebra, ResultsWalkInTheDocumentedOrder)
{
    // Many ids share buckets of the small tables; 70 ids grow a table
    // three times. Insertion orders differ between the operands.
    std::vector<std::uint32_t> a, b;
    // The factors 37 and 97 share no divisor, so the 70 ids are distinct: 0, 148, 296, 56 and so
    // on. All are multiples of 4, so they share one bucket while the table has four.
    for (std::uint32_t i = 0; i < 70; ++i)
        a.push_back((i * 37u) % 97u * 4u);
    // The remainders modulo 61 are distinct, and the 0 to 2 added is less than the step of 8, so
    // no id repeats. Only the ids with nothing added are multiples of 4 and can also occur in `a`.
    for (std::uint32_t i = 0; i < 45; ++i)
        b.push_back((i * 53u) % 61u * 8u + (i % 3u));
    // Both orders of a and b are tried because the walk depends on which set is the left one. The
    // last pair stays in a four-bucket table: 8, 4, 0, 16, 12 all fall into bucket 0 and walk as
    // 12, 16, 0, 4, 8.
    const std::vector<std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>>> operands = {
        {a, b}, {b, a}, {a, a}, {a, {}}, {{}, b}, {{8, 4, 0, 16, 12}, {4, 20, 0}},
    };
    for (const auto& [left, right] : operands) {
        auto setA = pointsAdded(left, kScopeA);
        auto setB = pointsAdded(right, kScopeB);
        const OrderModel modelA = modelOf(left), modelB = modelOf(right);
        // The operand's own walk is checked first, since the order of each result is derived from
        // it.
        ASSERT_EQ((walk<IPointSet, IdSetIterator>(setA.get())), modelA.walk());
        for (Op op : {Op::Unite, Op::Intersection, Op::Difference, Op::SymmetricDifference}) {
            Holder<ISelectionSet> result;
            ASSERT_EQ(apply(setA.get(), op, setB.get(), result.put()), S_OK);
            Holder<IPointSet> typed;
            ASSERT_EQ(result->QueryInterface(IPointSet::IID_, reinterpret_cast<void**>(typed.put())), S_OK);
            EXPECT_EQ((walk<IPointSet, IdSetIterator>(typed.get())), modelResult(modelA, op, modelB))
                << "op " << int(op) << " sizes " << left.size() << "/" << right.size();
            EXPECT_EQ(result->scope(), kScopeA);
        }
    }
}

TEST(PointSetAlgebra, SelfUnionEmptyIntersectionStampsAndOtherKinds)
{
    auto points = pointsAdded({3, 1, 4, 15, 9}, kScopeA);
    points->setStamp(kStampX);
    // Both operands are the same object, so no id may be added twice and the stamps agree, which
    // keeps kStampX.
    Holder<ISelectionSet> self;
    ASSERT_EQ(points->unite(points.get(), self.put()), S_OK);
    EXPECT_EQ(self->count(), 5u);
    EXPECT_EQ(self->stamp(), kStampX);

    // Intersecting with an empty set of another owner: empty, this owner.
    auto empty = pointsAdded({}, kScopeB);
    Holder<ISelectionSet> none;
    ASSERT_EQ(points->intersection(empty.get(), none.put()), S_OK);
    EXPECT_EQ(none->count(), 0u);
    EXPECT_EQ(none->scope(), kScopeA);
    // The empty set was never stamped, so the two stamps differ and the result has none.
    EXPECT_EQ(none->stamp(), GUID_NULL);
    EXPECT_FALSE(empty->intersects(points.get()));
    EXPECT_TRUE(points->intersects(self.get()));

    auto camerasSet = cameras({3});
    for (Op op : {Op::Unite, Op::Intersection, Op::Difference, Op::SymmetricDifference}) {
        Holder<ISelectionSet> out;
        EXPECT_EQ(apply(points.get(), op, camerasSet.get(), out.put()), E_INVALIDARG);
        EXPECT_FALSE(out);
    }
    EXPECT_FALSE(points->intersects(camerasSet.get()));
}

} // namespace
} // namespace vm
