/*
 * Exercises the control-point store in memory and through its stored block. The first tests edit a
 * store directly and check that image arrays, point lists, constraints and references stay
 * consistent when points come and go. The stream tests save and load through ContextByteStream, or
 * assemble blocks byte by byte with Block to reach older versions and malformed counts.
 * expectTwinsHold states the central rule: a point's list entry and the measurement in its image's
 * array refer to each other, and neither exists alone.
 */
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/document/controlpoints/testing/context_byte_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace vm {
namespace {

// Keeps the texts a load reports so tests can compare them. allowBad decides whether a load with
// invalid points fails with an error or goes on with a log line.
class RecordingHost final : public ControlPointStoreHost {
public:
    bool allowBad = false;
    std::vector<std::u16string> errors, logs;
    ICoordinateSystem* workCoordinateSystem() override { return nullptr; }
    HRESULT createTriangulator(IComponent*, IControlPointTriangulator**) override { return E_NOTIMPL; }
    bool enableBadControlPoints() override { return allowBad; }
    void reportLoadError(const char16_t* text) override { errors.emplace_back(text); }
    void writeLog(const char16_t* text) override { logs.emplace_back(text); }
};

// The host may be null for tests that never load a block. A host that is given must outlive the
// store, which is why stream tests keep theirs in the fixture.
Holder<IControlPointStoreData> newStore(ControlPointStoreHost* host = nullptr)
{
    Holder<IControlPointStoreData> store;
    EXPECT_EQ(createControlPointStore(store.put()), S_OK);
    store->setHost(host);
    return store;
}

// Appends an unnamed point and returns its index, not its id. The two are equal only while nothing
// but points has been added at the end and none removed.
std::uint32_t addPoint(IControlPointStore* store)
{
    ControlPoint record{};
    std::uint32_t index = 0;
    EXPECT_EQ(store->insertControlPoint(&record, 0xFFFFFFFFu, &index, nullptr), S_OK);
    return index;
}

// Adds a measurement of the point at an index in image `input`. The final -1 requests no
// particular id, so the store assigns one. The result is S_FALSE when the point is already
// measured in that image.
HRESULT measure(IControlPointStore* store, std::int32_t point, std::uint32_t input, float x, bool suggested = false)
{
    ImageMeasurement m{x, 0.5f, {1.0f, 1.0f}, 0, point, 0};
    return store->addMeasurement(input, &m, nullptr, suggested, -1);
}

// End points that a kind does not use stay -1, the value for an unset end point.
DistanceConstraint constraint(std::uint32_t kind, std::int32_t a, std::int32_t b, std::int32_t c = -1,
                              std::int32_t d = -1)
{
    DistanceConstraint record{};
    record.kind = kind;
    record.endpoints[0] = a;
    record.endpoints[1] = b;
    record.endpoints[2] = c;
    record.endpoints[3] = d;
    record.value = 2.5;
    return record;
}

// Every list entry has a twin measurement of its point, and every image
// measurement has exactly one entry.
void expectTwinsHold(IControlPointStore* store, const std::vector<std::uint32_t>& inputs)
{
    std::size_t entries = 0, measurements = 0;
    // First direction: each entry, defined or suggested, must lead to a measurement that names the
    // same point.
    for (std::uint32_t p = 0; p < store->getControlPointCount(); ++p) {
        ControlPoint* point = store->controlPointAt(p);
        for (bool suggested : {false, true}) {
            const PointMeasurementList* list = suggested ? point->suggested : point->measurements;
            for (std::uint32_t e = 0; e < list->count; ++e) {
                std::uint32_t n = 0;
                const ImageMeasurement* array = store->getImageMeasurements(list->entries()[e].inputId, &n, suggested);
                // Checked before the array is read. A failure leaves only this helper; the calling
                // test goes on.
                ASSERT_LT(list->entries()[e].twinIndex, n);
                EXPECT_EQ(array[list->entries()[e].twinIndex].controlPoint, static_cast<std::int32_t>(p));
                ++entries;
            }
        }
    }
    // Second direction, by counting: a measurement without an entry makes this total larger.
    // `inputs` must name each measured image once, or the totals differ in a store that is
    // correct.
    for (std::uint32_t input : inputs)
        for (bool suggested : {false, true}) {
            std::uint32_t n = 0;
            store->getImageMeasurements(input, &n, suggested);
            measurements += n;
        }
    EXPECT_EQ(entries, measurements);
}

TEST(ControlPointStoreTest, MeasurementsStayTwinnedThroughAddAndRemove)
{
    auto store = newStore();
    const auto a = static_cast<std::int32_t>(addPoint(store.get()));
    const auto b = static_cast<std::int32_t>(addPoint(store.get()));
    const auto c = static_cast<std::int32_t>(addPoint(store.get()));
    EXPECT_EQ(store->controlPointAt(a)->measurements->flags & kMeasurementListEnabled, 0u);
    // The first suggestion enables the defined list too.
    ASSERT_EQ(measure(store.get(), a, 7, 0.1f, true), S_OK);
    EXPECT_EQ(store->controlPointAt(a)->measurements->flags & kMeasurementListEnabled, kMeasurementListEnabled);
    // A second measurement in one image, of either kind, changes nothing.
    EXPECT_EQ(measure(store.get(), a, 7, 0.2f, false), S_FALSE);
    EXPECT_EQ(measure(store.get(), a, 7, 0.2f, true), S_FALSE);
    EXPECT_EQ(store->controlPointAt(a)->measurements->count, 0u);
    // The suggestion for a lies in the image's other array, so b takes position 0 among the
    // defined measurements of image 7 and c takes position 1.
    ASSERT_EQ(measure(store.get(), b, 7, 0.3f), S_OK);
    ASSERT_EQ(measure(store.get(), c, 7, 0.4f), S_OK);
    ASSERT_EQ(measure(store.get(), a, 8, 0.5f), S_OK);
    expectTwinsHold(store.get(), {7, 8});

    // Removing b's measurement moves c's into its place and rewrites c's twin.
    ImageMeasurement copy{};
    // Neither a position nor -1, so the check below proves that the call wrote it.
    std::int32_t position = -2;
    EXPECT_TRUE(store->removeMeasurement(b, 7, &copy, false, &position));
    EXPECT_EQ(position, 0);
    // The copy no longer belongs to a point, so its index is cleared while its coordinates are
    // kept.
    EXPECT_EQ(copy.controlPoint, -1);
    EXPECT_FLOAT_EQ(copy.x, 0.3f);
    std::uint32_t n = 0;
    const ImageMeasurement* defined = store->getImageMeasurements(7, &n, false);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(defined[0].controlPoint, c);
    EXPECT_EQ(store->controlPointAt(c)->measurements->entries()[0].twinIndex, 0u);
    EXPECT_FALSE(store->removeMeasurement(b, 7, nullptr, false, nullptr));
    expectTwinsHold(store.get(), {7, 8});

    // Moving writes both views.
    ASSERT_EQ(store->setMeasurementPosition(7, 0, 0.9f, 0.8f, false), S_OK);
    EXPECT_FLOAT_EQ(store->controlPointAt(c)->measurements->entries()[0].x, 0.9f);
    // One measurement is left in image 7, so position 1 is past the end; image 99 has no
    // measurements at all.
    EXPECT_EQ(store->setMeasurementPosition(7, 1, 0.9f, 0.8f, false), E_INVALIDARG);
    EXPECT_EQ(store->setMeasurementPosition(99, 0, 0.9f, 0.8f, false), E_INVALIDARG);
}

TEST(ControlPointStoreTest, ListsRefuseMoreEntriesThanOnePageHolds)
{
    auto store = newStore();
    const auto p = static_cast<std::int32_t>(addPoint(store.get()));
    // Each measurement needs an image of its own, since a repeat in one image would give S_FALSE
    // and not fill the list.
    for (std::uint32_t i = 0; i < kMaxMeasurementListEntries; ++i)
        ASSERT_EQ(measure(store.get(), p, i, 0.0f), S_OK) << i;
    // The refused measurement must not change the count.
    EXPECT_EQ(measure(store.get(), p, kMaxMeasurementListEntries, 0.0f), E_UNEXPECTED);
    EXPECT_EQ(store->controlPointAt(p)->measurements->count, kMaxMeasurementListEntries);
}

TEST(ControlPointStoreTest, InsertAndRemoveRenumberReferences)
{
    auto store = newStore();
    for (int i = 0; i < 3; ++i)
        addPoint(store.get());
    ASSERT_EQ(measure(store.get(), 2, 5, 0.1f), S_OK);
    auto distance = constraint(0, 0, 2);
    auto angle = constraint(1, 0, 1, 2);
    ASSERT_EQ(store->addDistanceConstraint(&distance, nullptr), S_OK);
    ASSERT_EQ(store->addDistanceConstraint(&angle, nullptr), S_OK);

    // Insert at 1: references at or above 1 move up.
    ControlPoint record{};
    std::uint32_t index = 0;
    ASSERT_EQ(store->insertControlPoint(&record, 1, &index, nullptr), S_OK);
    EXPECT_EQ(index, 1u);
    // The distance goes from 0, 2 to 0, 3 and the angle from 0, 1, 2 to 0, 2, 3. The measurement
    // of point 2 now names point 3.
    EXPECT_EQ(store->getDistanceConstraint(0)->endpoints[1], 3);
    EXPECT_EQ(store->getDistanceConstraint(1)->endpoints[1], 2);
    std::uint32_t n = 0;
    EXPECT_EQ(store->getImageMeasurements(5, &n, false)[0].controlPoint, 3);
    expectTwinsHold(store.get(), {5});

    // Removing point 2 deletes the angle that uses it and keeps the distance.
    const std::int32_t distanceId = store->getDistanceConstraint(0)->id;
    // Index 2 is the former point 1, the angle's vertex. The distance 0, 3 does not use it and
    // becomes 0, 2.
    EXPECT_TRUE(store->removeControlPoint(2));
    ASSERT_EQ(store->getDistanceConstraintCount(), 1u);
    EXPECT_EQ(store->getDistanceConstraint(0)->id, distanceId);
    EXPECT_EQ(store->getDistanceConstraint(0)->endpoints[1], 2);
    EXPECT_EQ(store->getImageMeasurements(5, &n, false)[0].controlPoint, 2);
    // Removing the measured point empties the image's array.
    EXPECT_TRUE(store->removeControlPoint(2));
    store->getImageMeasurements(5, &n, false);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(store->getDistanceConstraintCount(), 0u);
    EXPECT_EQ(store->getControlPointCount(), 2u);
    // Suggestion states follow the points: with two points left, index 1 has a state and index 2
    // has none.
    EXPECT_EQ(store->getSuggestionState(1) != nullptr, true);
    EXPECT_EQ(store->getSuggestionState(2), nullptr);
}

TEST(ControlPointStoreTest, NamesAndIdsComeFromTheStore)
{
    auto store = newStore();
    const double position[3] = {1, 2, 3};
    ASSERT_EQ(store->addControlPoint(u"Alpha", position, nullptr), S_OK);
    addPoint(store.get());
    addPoint(store.get());
    addPoint(store.get());
    ASSERT_EQ(store->addControlPoint(u"ALPHA", position, nullptr), S_OK); // updates, no new point
    EXPECT_EQ(store->getControlPointCount(), 4u);
    EXPECT_EQ(store->findControlPointByName(u"alpha"), 0);
    // This point was added without a name, yet the lookup finds it as "Point 3". The next call
    // shows that adding does not use that fallback and creates a fifth point.
    EXPECT_EQ(store->findControlPointByName(u"Point 3"), 3);
    ASSERT_EQ(store->addControlPoint(u"point 3", position, nullptr), S_OK); // compares stored names only
    EXPECT_EQ(store->getControlPointCount(), 5u);
    // One counter for points, measurements and constraints.
    ASSERT_EQ(measure(store.get(), 1, 9, 0.0f), S_OK);
    auto distance = constraint(0, 0, 1);
    DistanceConstraint* added = nullptr;
    ASSERT_EQ(store->addDistanceConstraint(&distance, &added), S_OK);
    // The points took ids 0 to 4, and updating Alpha used none. The measurement therefore gets 5
    // and the constraint 6.
    EXPECT_EQ(store->controlPointAt(4)->id, 4);
    EXPECT_EQ(store->getImageMeasurements(9, nullptr, false)[0].id, 5);
    EXPECT_EQ(added->id, 6);
    EXPECT_EQ(store->findDistanceConstraintById(6), 0);
    // Removal takes an index, not an id; the only constraint is at index 0.
    EXPECT_EQ(store->removeDistanceConstraint(1), E_FAIL);

    // The suggestion point.
    EXPECT_FALSE(store->getSuggestionPoint(nullptr, nullptr));
    const float at[3] = {1, 2, 3};
    store->setSuggestionPoint(at, nullptr);
    PointMeasurementList* list = nullptr;
    // Starts with a GUID that is not null, so the check proves that the call overwrites it.
    GUID guid = kControlPointStoreKind;
    ASSERT_TRUE(store->getSuggestionPoint(&list, &guid));
    EXPECT_EQ(guid, GUID_NULL);
    // Three coordinates go in and the fourth is filled with 1.
    EXPECT_EQ(list->position[3], 1.0);
    // A null position removes the suggestion point.
    store->setSuggestionPoint(nullptr, nullptr);
    EXPECT_FALSE(store->getSuggestionPoint(&list, nullptr));
}

TEST(ControlPointStoreTest, SameConstraintCases)
{
    struct Case {
        const char* what;
        DistanceConstraint added, existing;
        bool same;
    };
    // End points are compared by what the kind means. A distance ignores order and an angle fixes
    // its middle vertex. A rectangle is a closed ring, so 2, 3, 0, 1 and 1, 0, 3, 2 match 0, 1, 2,
    // 3, while 0, 2, 1, 3 runs along a diagonal and does not. A line compares its three points as
    // a set. Kinds must agree in their upper bits too, and for an unknown type the end points are
    // not compared.
    const Case cases[] = {
        {"distance swapped", constraint(0, 1, 2), constraint(0, 2, 1), true},
        {"distance other", constraint(0, 1, 3), constraint(0, 2, 1), false},
        {"disabled twin", constraint(kConstraintKindDisabled, 1, 2), constraint(0, 1, 2), false},
        {"upper bits differ", constraint(0x200000, 1, 2), constraint(0, 1, 2), false},
        {"angle ends swapped", constraint(1, 0, 1, 2), constraint(1, 2, 1, 0), true},
        {"angle other vertex", constraint(1, 1, 0, 2), constraint(1, 0, 1, 2), false},
        {"rectangle rotated", constraint(4, 2, 3, 0, 1), constraint(4, 0, 1, 2, 3), true},
        {"rectangle reversed", constraint(4, 1, 0, 3, 2), constraint(4, 0, 1, 2, 3), true},
        {"rectangle crossed", constraint(4, 0, 2, 1, 3), constraint(4, 0, 1, 2, 3), false},
        {"line as set", constraint(7, 2, 0, 1), constraint(7, 0, 1, 2), true},
        {"line other point", constraint(7, 2, 0, 3), constraint(7, 0, 1, 2), false},
        {"unknown type", constraint(9, 1, 2), constraint(9, 3, 4), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sameConstraint(c.added, c.existing), c.same) << c.what;
    auto store = newStore();
    for (int i = 0; i < 3; ++i)
        addPoint(store.get());
    // The second is the first with its ends swapped, so adding it must fail and leave one
    // constraint.
    auto first = constraint(0, 0, 1), again = constraint(0, 1, 0);
    ASSERT_EQ(store->addDistanceConstraint(&first, nullptr), S_OK);
    EXPECT_EQ(store->addDistanceConstraint(&again, nullptr), E_FAIL);
    EXPECT_EQ(store->getDistanceConstraintCount(), 1u);
}

TEST(ControlPointQueriesTest, ReferenceFollowsItsPointAcrossRemovals)
{
    auto store = newStore();
    for (int i = 0; i < 3; ++i)
        addPoint(store.get());
    const std::int32_t firstId = store->controlPointAt(0)->id;
    const std::int32_t lastId = store->controlPointAt(2)->id;
    // A reference pairs an index with an id. The id decides, and the index is a hint that
    // resolving corrects in place.
    ControlPointRef last{2, lastId};
    ControlPointRef first{0, firstId};
    ControlPointRef stale{1, lastId};
    EXPECT_EQ(resolveControlPointRef(store.get(), last), 2);
    // A wrong index is mended from the id.
    EXPECT_EQ(resolveControlPointRef(store.get(), stale), 2);
    EXPECT_EQ(stale.index, 2);
    ASSERT_TRUE(store->removeControlPoint(0));
    // The last point moved from index 2 to 1 when point 0 was removed, and its id finds it there.
    EXPECT_EQ(resolveControlPointRef(store.get(), last), 1);
    EXPECT_EQ(last.index, 1);
    // The id is gone, so the index becomes -1 although another point now occupies index 0.
    EXPECT_EQ(resolveControlPointRef(store.get(), first), -1);
    EXPECT_EQ(first.index, -1);
    ControlPointRef none{1, lastId};
    EXPECT_EQ(resolveControlPointRef(nullptr, none), -1);
}

TEST(ControlPointQueriesTest, MeasurementsOfAPointInAnImage)
{
    auto store = newStore();
    const auto p = static_cast<std::int32_t>(addPoint(store.get()));
    ASSERT_EQ(measure(store.get(), p, 3, 0.25f), S_OK);
    ASSERT_EQ(measure(store.get(), p, 4, 0.75f, true), S_OK);
    const std::int32_t id = store->controlPointAt(p)->id;
    struct Case {
        std::uint32_t input;
        HRESULT any;
        std::uint32_t suggested;
        float x;
        HRESULT onlySuggested;
    };
    // Result 0 is S_OK and 1 is S_FALSE. Image 3 has a defined measurement, image 4 a suggested
    // one and image 5 none, so the query for suggestions alone succeeds only for image 4.
    const Case cases[] = {{3, 0, 0, 0.25f, 1}, {4, 0, 1, 0.75f, 0}, {5, 1, 0, 0.0f, 1}};
    for (const Case& c : cases) {
        ImageMeasurement m{};
        // Starts at 7 to show that the flag is written even when nothing is found.
        std::uint32_t suggested = 7;
        EXPECT_EQ(getImageMeasurement(store.get(), &m, &suggested, id, c.input), c.any) << c.input;
        EXPECT_EQ(suggested, c.suggested) << c.input;
        EXPECT_FLOAT_EQ(m.x, c.x) << c.input;
        EXPECT_EQ(getSuggestedMeasurement(store.get(), nullptr, id, c.input), c.onlySuggested) << c.input;
    }
    // An unknown point is an error, unlike a known point without a measurement in the image, which
    // gives S_FALSE.
    EXPECT_EQ(getImageMeasurement(store.get(), nullptr, nullptr, id + 50, 3), E_UNEXPECTED);
    EXPECT_EQ(getImageMeasurement(nullptr, nullptr, nullptr, id, 3), E_FAIL);
    // An entry whose twin index lies outside its image's array is not found.
    store->controlPointAt(p)->measurements->entries()[0].twinIndex = 9;
    EXPECT_EQ(findPointMeasurement(nullptr, store.get(), store->controlPointAt(p), 3, false), 0);
    EXPECT_EQ(findControlPointWithLists(store.get(), p), store->controlPointAt(p));
    EXPECT_EQ(findControlPointWithLists(store.get(), -1), nullptr);
    EXPECT_EQ(findControlPointWithLists(store.get(), 5), nullptr);
}

// Editing from two threads without `lock`/`unlock` keeps the store whole:
// every operation takes the lock itself.
TEST(ControlPointStoreTest, OperationsLockThemselves)
{
    auto store = newStore();
    for (int i = 0; i < 8; ++i)
        addPoint(store.get());
    // Both threads get the same first image, so they compete for the same points in images 100 to
    // 103. Results are ignored because they depend on timing: a measurement may already exist or
    // be gone.
    auto work = [&](std::uint32_t firstInput) {
        for (int round = 0; round < 200; ++round)
            for (std::int32_t p = 0; p < 8; ++p) {
                measure(store.get(), p, firstInput + round % 4, 0.1f);
                if (round % 3 == 0)
                    store->removeMeasurement(p, firstInput + (round + 1) % 4, nullptr, false, nullptr);
                (void)store->getImageMeasurements(firstInput, nullptr, false);
                (void)store->findMeasurementById(firstInput, round, false);
            }
    };
    std::thread other(work, 100);
    work(100);
    other.join();
    // Which measurements remain is not predictable, so only the twin rule is checked, after the
    // other thread has ended.
    expectTwinsHold(store.get(), {100, 101, 102, 103});
}

// ---------------------------------------------------------------------------
// The stored block.

class ControlPointStreamTest : public ::testing::Test {
protected:
    // Saving and loading translate coordinate-system indexes through separate maps, and the store
    // refuses a stream without one.
    void SetUp() override
    {
        ASSERT_EQ(createSavingIndexMap(saving.indexes.put()), S_OK);
        ASSERT_EQ(createLoadingIndexMap(loading.indexes.put()), S_OK);
    }
    // Rewinds the shared stream, so one test can load several blocks in turn.
    HRESULT load(IControlPointStoreData* store, const std::vector<unsigned char>& bytes)
    {
        loading.bytes = bytes;
        loading.position = 0;
        return store->deserializeControlPoints(&loading);
    }
    testing::ContextByteStream saving, loading;
    RecordingHost host;
};

// Little-endian block writer for blocks of any version.
struct Block {
    std::vector<unsigned char> bytes;
    // Appends the bytes of the value as they lie in memory. The argument's type sets the field
    // width, so counts of 64 bits need an explicit std::uint64_t and a bare -1 writes four bytes.
    template <class T>
    Block& put(const T& v)
    {
        const auto* p = reinterpret_cast<const unsigned char*>(&v);
        bytes.insert(bytes.end(), p, p + sizeof(T));
        return *this;
    }
    // The length counts UTF-16 units, and no terminator follows.
    Block& text(const std::u16string& s)
    {
        put(static_cast<std::uint32_t>(s.size()));
        for (char16_t c : s)
            put(c);
        return *this;
    }
    Block& header(std::uint32_t version, std::uint32_t points, std::uint32_t sets, std::uint32_t constraints)
    {
        return put(0x4D424350u).put(version).put(points).put(sets).put(constraints);
    }
    // Writes only the head of a list. The count is the number of entries the point expects; the
    // measurements themselves come later, in the image sets.
    Block& list(std::uint32_t count, std::uint32_t flags = 1)
    {
        for (double v : {0.0, 0.0, 0.0, 0.0})
            put(v);
        return put(0u).put(flags).put(count).put(-1);
    }
    // Name, type, six doubles, GUID, weights.
    Block& pointStart(std::uint8_t type, std::uint8_t guidByte)
    {
        text(u"").put(type);
        for (int i = 0; i < 6; ++i)
            put(double(i));
        GUID guid{};
        guid.Data1 = guidByte;
        put(guid);
        // A 3 by 3 matrix with 10 on the diagonal, at positions 0, 4 and 8.
        for (int i = 0; i < 9; ++i)
            put(i % 4 == 0 ? 10.0 : 0.0);
        return *this;
    }
    // The 64-bit zero is the count of rejected images.
    Block& v6Point(std::uint32_t definedCount, std::uint32_t suggestedCount = 0)
    {
        pointStart(0, 1).put(-1).list(definedCount).list(suggestedCount).put(std::uint64_t(0));
        return put(GUID{});
    }
    // One array of an image set. A version 6 set is an image id followed by two of these, defined
    // first and then suggested. Each record carries the same stored id, 77.
    Block& measurements(const std::vector<std::int32_t>& points)
    {
        put(std::uint64_t(points.size()));
        for (std::int32_t p : points)
            put(ImageMeasurement{0.25f, 0.5f, {1, 1}, 0, p, 77});
        return *this;
    }
    Block& distance(std::int32_t a, std::int32_t b)
    {
        put(0u).text(u"d").put(a).put(b).put(-1).put(-1).put(3.0).put(0.0).put(0u);
        return *this;
    }
};

TEST_F(ControlPointStreamTest, SaveAndLoadRenumbersIdsInFileOrder)
{
    auto store = newStore();
    for (int i = 0; i < 3; ++i)
        addPoint(store.get());
    auto distance = constraint(0, 0, 2);
    ASSERT_EQ(store->addDistanceConstraint(&distance, nullptr), S_OK);
    // Point 1 measured in image 20 first, then image 10 (set 10 comes first).
    ASSERT_EQ(measure(store.get(), 0, 10, 0.1f), S_OK);
    ASSERT_EQ(measure(store.get(), 1, 20, 0.2f), S_OK);
    // Point 1's list now runs image 20, then 10, while the image sets run 10, then 20. Loading
    // rebuilds the list in set order, which the checks below rely on.
    ASSERT_EQ(measure(store.get(), 1, 10, 0.3f), S_OK);
    ASSERT_EQ(measure(store.get(), 2, 20, 0.4f, true), S_OK);
    store->getSuggestionState(2)->rejectedImages.push_back(33);
    ASSERT_EQ(store->serializeControlPoints(&saving), S_OK);

    // Ids are given out again in file order: points 0 to 2, set 10 takes 3 and 4, set 20 takes 5
    // and 6, and the constraint takes 7. Before the save the constraint had 3, because it was
    // added ahead of the measurements.
    auto loaded = newStore(&host);
    ASSERT_EQ(load(loaded.get(), saving.bytes), S_OK);
    ASSERT_EQ(loaded->getControlPointCount(), 3u);
    for (std::int32_t p = 0; p < 3; ++p)
        EXPECT_EQ(loaded->controlPointAt(p)->id, p);
    // Set 10 (defined 0, 1), set 20 (defined 1, suggested 2), constraint.
    std::uint32_t n = 0;
    const ImageMeasurement* ten = loaded->getImageMeasurements(10, &n, false);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(ten[0].id, 3);
    EXPECT_EQ(ten[1].id, 4);
    EXPECT_EQ(loaded->getImageMeasurements(20, &n, false)[0].id, 5);
    EXPECT_EQ(loaded->getImageMeasurements(20, &n, true)[0].id, 6);
    EXPECT_EQ(loaded->getDistanceConstraint(0)->id, 7);
    EXPECT_EQ(loaded->getDistanceConstraint(0)->endpoints[1], 2);
    // The point's list follows set order now.
    const PointMeasurementList* list = loaded->controlPointAt(1)->measurements;
    ASSERT_EQ(list->count, 2u);
    EXPECT_EQ(list->entries()[0].inputId, 10u);
    EXPECT_EQ(list->entries()[1].inputId, 20u);
    EXPECT_EQ(loaded->getSuggestionState(2)->rejectedImages, std::vector<std::uint32_t>{33});
    expectTwinsHold(loaded.get(), {10, 20});

    // What was read saves to the same bytes.
    testing::ContextByteStream again;
    again.indexes = saving.indexes;
    ASSERT_EQ(loaded->serializeControlPoints(&again), S_OK);
    testing::ContextByteStream twice;
    twice.indexes = saving.indexes;
    // Compares the second save with the third, not with the first, since the first load may change
    // ids and list order.
    auto reloaded = newStore(&host);
    ASSERT_EQ(load(reloaded.get(), again.bytes), S_OK);
    ASSERT_EQ(reloaded->serializeControlPoints(&twice), S_OK);
    EXPECT_EQ(again.bytes, twice.bytes);
}

TEST_F(ControlPointStreamTest, EmptyStreamIsAnEmptyStoreAndTheContextIsRequired)
{
    auto store = newStore(&host);
    EXPECT_EQ(load(store.get(), {}), S_OK);
    EXPECT_EQ(store->getControlPointCount(), 0u);
    // This stream has no index map. The untouched position and size below show that the store
    // refuses it before reading or writing a byte.
    testing::ContextByteStream bare;
    bare.bytes = {1, 2, 3};
    EXPECT_EQ(store->deserializeControlPoints(&bare), E_INVALIDARG);
    EXPECT_EQ(bare.position, 0u);
    EXPECT_EQ(store->serializeControlPoints(&bare), E_INVALIDARG);
    EXPECT_EQ(bare.bytes.size(), 3u);
    // A non-empty block must carry the tag.
    auto other = newStore(&host);
    EXPECT_EQ(load(other.get(), {'P', 'C', 'B', 'X', 6, 0, 0, 0}), E_FAIL);
}

TEST_F(ControlPointStreamTest, OlderVersionsLoad)
{
    // Version 2: a bare count, every point enabled, new GUIDs.
    Block v2;
    // The point has no list heads, only the count 1, and image 7 has a single array, as this
    // version holds no suggestions.
    v2.header(2, 1, 1, 0).pointStart(1, 5).put(1u).put(7u).measurements({0});
    auto store = newStore(&host);
    ASSERT_EQ(load(store.get(), v2.bytes), S_OK);
    const ControlPoint* point = store->controlPointAt(0);
    EXPECT_EQ(point->measurements->flags & kMeasurementListEnabled, kMeasurementListEnabled);
    EXPECT_EQ(point->measurements->position[3], 1.0);
    EXPECT_EQ(point->measurements->count, 1u);
    EXPECT_EQ(point->suggested->count, 0u);
    // The block stores 5 in the GUID, so a different value shows that it was replaced.
    EXPECT_NE(point->guid.Data1, 5u);
    EXPECT_EQ(point->type, 1);

    // Versions 4 and 5 differ only in keeping the GUID.
    for (std::uint32_t version : {4u, 5u}) {
        Block block;
        // These versions store one list per point. Its flags are 0 here, to show that the stored
        // flags are used and the list is not enabled as in version 2.
        block.header(version, 1, 0, 0).pointStart(0, 9).put(-1).list(0, 0);
        auto loaded = newStore(&host);
        ASSERT_EQ(load(loaded.get(), block.bytes), S_OK) << version;
        EXPECT_EQ(loaded->controlPointAt(0)->guid.Data1 == 9u, version == 5) << version;
        EXPECT_EQ(loaded->controlPointAt(0)->measurements->flags, 0u);
    }
}

TEST_F(ControlPointStreamTest, InvalidMeasurementsAndEndPointsFailUnlessAllowed)
{
    // A capacity of 1 while two sets measure the point; a constraint end
    // point of 99.
    Block overfull;
    // Images 3 and 4 both measure point 0, whose list expects one entry, so the second measurement
    // is the invalid one.
    overfull.header(6, 1, 2, 0)
        .v6Point(1)
        .put(3u)
        .measurements({0})
        .measurements({})
        .put(4u)
        .measurements({0})
        .measurements({});
    Block badEnd;
    badEnd.header(6, 2, 0, 1).v6Point(0).v6Point(0).distance(0, 99);
    for (const Block* block : {&overfull, &badEnd}) {
        // Assigning clears the texts and the switch but keeps the address, so stores that hold a
        // pointer to the host stay valid.
        host = RecordingHost{};
        auto store = newStore(&host);
        EXPECT_EQ(load(store.get(), block->bytes), E_FAIL);
        ASSERT_EQ(host.errors.size(), 1u);
        EXPECT_EQ(host.errors[0], u"The scene contains invalid control points.");

        host = RecordingHost{};
        host.allowBad = true;
        auto kept = newStore(&host);
        ASSERT_EQ(load(kept.get(), block->bytes), S_OK);
        // Each block has one fault, so the same load now succeeds with a count of 1 in the log and
        // no refusal.
        ASSERT_EQ(host.logs.size(), 1u);
        EXPECT_EQ(host.logs[0], u"The scene contains 1 invalid control points.");
    }
    // The host still allows invalid points from the last pass of the loop.
    auto store = newStore(&host);
    ASSERT_EQ(load(store.get(), badEnd.bytes), S_OK);
    const DistanceConstraint* kept = store->getDistanceConstraint(0);
    EXPECT_EQ(kept->endpoints[0], 0);
    // The end point 99 is replaced by -1, and the flag records which end point was lost. The valid
    // end keeps its index.
    EXPECT_EQ(kept->endpoints[1], -1);
    EXPECT_EQ(kept->flags, constraintEndpointUnset(1));
}

TEST_F(ControlPointStreamTest, CountsAreCheckedBeforeAnyAllocation)
{
    struct Case {
        const char* what;
        Block block;
        HRESULT expected;
    };
    std::vector<Case> cases;
    cases.push_back({"points", Block().header(6, 0x80000000u, 0, 0), E_INVALIDARG});
    cases.push_back({"sets", Block().header(6, 0, 0x80000000u, 0), E_INVALIDARG});
    cases.push_back({"constraints", Block().header(6, 0, 0, 0x80000000u), E_INVALIDARG});
    Block longName;
    longName.header(6, 1, 0, 0).put(0x80000000u);
    // Bytes follow the length, so the case is not simply a stream that stops there.
    longName.bytes.resize(longName.bytes.size() + 300);
    cases.push_back({"text", longName, E_INVALIDARG});
    Block measurementsCount;
    // The count is 2 to the power 40, too large for 32 bits, so a reader that cut it down would
    // see 0 and accept it.
    measurementsCount.header(6, 0, 1, 0).put(1u).put(std::uint64_t(1) << 40);
    cases.push_back({"measurements", measurementsCount, E_INVALIDARG});
    Block rejected;
    rejected.header(6, 1, 0, 0).pointStart(0, 1).put(-1).list(0).list(0).put(std::uint64_t(1) << 40);
    cases.push_back({"rejected images", rejected, E_INVALIDARG});
    Block capacity;
    // 5000 is more than one list can hold, so it gives the same error as adding one measurement
    // too many.
    capacity.header(6, 1, 0, 0).v6Point(5000);
    cases.push_back({"list capacity", capacity, E_UNEXPECTED});
    Block truncated;
    truncated.header(6, 1, 0, 1).v6Point(0).distance(0, 0);
    // One missing byte at the very end of the last constraint must fail the whole load.
    truncated.bytes.resize(truncated.bytes.size() - 1);
    cases.push_back({"truncated", truncated, E_FAIL});
    cases.push_back({"version", Block().header(7, 0, 0, 0), E_FAIL});
    for (const Case& c : cases) {
        // Each case gets a store of its own, so a failed load cannot affect the next.
        auto store = newStore(&host);
        EXPECT_EQ(load(store.get(), c.block.bytes), c.expected) << c.what;
    }
}

// Image sets keep the order in which their images were first measured,
// whichever kind and point measured them.
TEST(ControlPointStoreTest, ImageSetsAreListedInSetOrder)
{
    auto store = newStore();
    addPoint(store.get());
    addPoint(store.get());
    // A null buffer of size 0 asks only for the number of sets.
    EXPECT_EQ(store->getImageSetInputs(nullptr, 0), 0u);
    ASSERT_EQ(measure(store.get(), 1, 7, 0.1f, true), S_OK);
    ASSERT_EQ(measure(store.get(), 0, 3, 0.2f), S_OK);
    // Image 7 already has a set from the suggestion, so this defined measurement adds none and the
    // order stays 7, 3, 5.
    ASSERT_EQ(measure(store.get(), 0, 7, 0.3f), S_OK);
    ASSERT_EQ(measure(store.get(), 1, 5, 0.4f), S_OK);
    std::uint32_t inputs[4] = {0, 0, 0, 0};
    ASSERT_EQ(store->getImageSetInputs(inputs, 4), 3u);
    EXPECT_EQ(std::vector<std::uint32_t>(inputs, inputs + 3), (std::vector<std::uint32_t>{7, 3, 5}));
    std::uint32_t first[1] = {0};
    // The result is the full number of sets even when the buffer holds fewer, so a caller can tell
    // that it needs more room.
    EXPECT_EQ(store->getImageSetInputs(first, 1), 3u);
    EXPECT_EQ(first[0], 7u);
}

} // namespace
} // namespace vm
