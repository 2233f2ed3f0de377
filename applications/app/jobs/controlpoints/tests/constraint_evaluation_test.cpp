// The distances of distance constraints and the evaluation pass of the
// constraint lists, over a context holding a real store and a current
// component.
#include "applications/app/context/tests/context_fixture.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/jobs/controlpoints/constraint_status.h"

#include <cmath>
#include <string>

namespace vm {
namespace {

using namespace context_testing;
using testing_support::FakeEntry;
using testing_support::makeEntry;

// Hands the store the work system the test chooses.
class WorkSystemHost final : public ControlPointStoreHost {
public:
    // Null until useFeet fills it; the evaluation then leaves distances unscaled and names their
    // unit "unit".
    ICoordinateSystem* workCoordinateSystem() override { return work.get(); }
    // No triangulator is offered, so the positions that the tests need are written into the points
    // by hand in addPoint.
    HRESULT createTriangulator(IComponent*, IControlPointTriangulator**) override { return E_NOTIMPL; }
    bool enableBadControlPoints() override { return false; }
    void reportLoadError(const char16_t*) override {}
    void writeLog(const char16_t*) override {}
    Holder<ICoordinateSystem> work;
};

constexpr double kFootInMetres = 0.3048;

// Holds the store, which is also the context's document, together with the host that gives it a
// work system. SetUp leaves the component out, since one test needs the pass to fail without it;
// the tests call makeCurrent when they want one.
class ConstraintEvaluationTest : public ContextFixture {
protected:
    void SetUp() override
    {
        start();
        ASSERT_EQ(createControlPointStore(data.put()), S_OK);
        data->setHost(&host);
        store = Holder<IControlPointStore>(static_cast<IControlPointStore*>(data.get()));
        ASSERT_EQ(context->setDocument(context->documentRoot(), store.get()), S_OK);
        // Points in the earth-centred frame: the conversion keeps the
        // coordinates as they are.
        ASSERT_EQ(CreateCoordinateSystem(u"EPSG:4978", geocentric.put()), S_OK);
    }
    void makeCurrent()
    {
        entry = makeEntry(u"scene", 2);
        ASSERT_EQ(context->addComponent(entry.get(), -1), S_OK);
        ASSERT_EQ(context->setCurrentComponent(entry.get()), S_OK);
    }
    // The context was given the store as well, so the host pointer is taken back before the host
    // member goes away.
    void TearDown() override { data->setHost(nullptr); }

    // A point with one defined measurement; `w` 0 leaves it without a
    // triangulated position. Without `own` it has no system of its own,
    // and this context has no ground-point system to convert it.
    std::uint32_t addPoint(double x, double y, double z, double w = 1.0, bool triangulated = true, bool own = true)
    {
        // The index returned here also serves as the point's id, in the measurement below and as
        // an end point in addConstraint.
        std::uint32_t index = 0;
        EXPECT_EQ(addNewControlPoint(store.get(), nullptr, &index, -1, 0xFFFFFFFFu), S_OK);
        // One defined measurement keeps the point from counting as an unassigned end point.
        ImageMeasurement m{0.1f, 0.2f, {1, 1}, 0, static_cast<std::int32_t>(index), 0};
        EXPECT_EQ(store->addMeasurement(1, &m, nullptr, false, -1), S_OK);
        ControlPoint* point = store->controlPointAt(index);
        // Homogeneous coordinates: the point (4, 6, 3) with w = 2 is stored as (8, 12, 6, 2), and
        // w = 0 gives all zeros, which stand for no position.
        const double p[4] = {x * w, y * w, z * w, w};
        for (int k = 0; k < 4; ++k)
            point->measurements->position[k] = p[k];
        point->triangulated = triangulated ? 1 : 0;
        if (own) {
            geocentric->AddRef();
            point->coordinateSystem = geocentric.get();
        }
        return index;
    }
    // Returns the id given by the store, or -1 when the store hands back no record.
    std::int32_t addConstraint(std::uint32_t kind, std::int32_t a, std::int32_t b, std::int32_t c, double value,
                               std::uint32_t flags = 0)
    {
        DistanceConstraint record{};
        record.kind = kind;
        record.endpoints[0] = a;
        record.endpoints[1] = b;
        record.endpoints[2] = c;
        record.endpoints[3] = -1;
        record.value = value;
        record.flags = flags;
        DistanceConstraint* added = nullptr;
        EXPECT_EQ(store->addDistanceConstraint(&record, &added), S_OK);
        return added ? added->id : -1;
    }
    void useFeet()
    {
        ASSERT_EQ(CreateCoordinateSystem(u"+proj=utm +zone=32 +ellps=WGS84 +units=ft +no_defs", host.work.put()), S_OK);
        // The factor is checked at once, so that a different reading of the foot unit shows here
        // and not as wrong distances in the tests.
        double factor = 0;
        ASSERT_EQ(host.work->getUnitsToMeter(&factor), S_OK);
        ASSERT_NEAR(factor, kFootInMetres, 1e-9);
    }

    WorkSystemHost host;
    Holder<ICoordinateSystem> geocentric;
    Holder<IControlPointStoreData> data;
    Holder<IControlPointStore> store;
    Holder<FakeEntry> entry;
};

TEST_F(ConstraintEvaluationTest, DistancesComeFromTheBestPositionInWorkUnits)
{
    makeCurrent();
    useFeet();
    const auto a = static_cast<std::int32_t>(addPoint(1, 2, 3));
    // Triangulated with w = 2: divided before the distance is taken.
    const auto b = static_cast<std::int32_t>(addPoint(4, 6, 3, 2.0));
    // Only a suggested position.
    const auto c = static_cast<std::int32_t>(addPoint(0, 0, 0, 0.0, false));
    const double suggested[4] = {2, 4, 14, 2}; // (1, 2, 7)
    for (int k = 0; k < 4; ++k)
        store->controlPointAt(static_cast<std::uint32_t>(c))->suggested->position[k] = suggested[k];
    // Neither list of this point has a position, so its distances come out as -1 while the defined
    // value is still converted.
    const auto none = static_cast<std::int32_t>(addPoint(0, 0, 0, 0.0, false));

    struct Case {
        std::int32_t first, second;
        double defined, computed;
    };
    // From (1, 2, 3) to (4, 6, 3) the differences are 3 and 4, hence 5 m or about 16.404 ft; the
    // defined 10 m become about 32.808 ft.
    const Case cases[] = {
        {a, b, 10.0 / kFootInMetres, 5.0 / kFootInMetres},
        {a, c, 10.0 / kFootInMetres, 4.0 / kFootInMetres}, // from the suggested list
        {a, none, 10.0 / kFootInMetres, -1.0},
        {none, b, 10.0 / kFootInMetres, -1.0},
    };
    for (const Case& k : cases) {
        const std::int32_t id = addConstraint(0, k.first, k.second, -1, 10.0);
        double defined = 0, computed = 0;
        ASSERT_EQ(computeConstraintDistances(context, id, &defined, &computed), S_OK) << k.first << "-" << k.second;
        EXPECT_NEAR(defined, k.defined, 1e-9) << k.first << "-" << k.second;
        EXPECT_NEAR(computed, k.computed, 1e-9) << k.first << "-" << k.second;
    }

    // The failures: no such id, an end point that is no point, no store.
    double defined = 7, computed = 7;
    EXPECT_EQ(computeConstraintDistances(context, 12345, &defined, &computed), E_UNEXPECTED);
    const std::int32_t dangling = addConstraint(0, a, -1, -1, 1.0, 0x200);
    EXPECT_EQ(computeConstraintDistances(context, dangling, &defined, &computed), E_FAIL);
    // With a null out pointer the same id gives E_POINTER rather than the E_FAIL of its missing
    // end point, so the pointers are checked before the end points.
    EXPECT_EQ(computeConstraintDistances(context, dangling, nullptr, &computed), E_POINTER);
    EXPECT_EQ(computeConstraintDistances(nullptr, dangling, &defined, &computed), E_FAIL);
    // The point has a position but no system, so the conversion fails and the call reports E_FAIL,
    // unlike a point without a position, which gives S_OK and -1.
    const auto unconvertible = static_cast<std::int32_t>(addPoint(9, 9, 9, 1.0, true, false));
    const std::int32_t failing = addConstraint(0, a, unconvertible, -1, 1.0);
    EXPECT_EQ(computeConstraintDistances(context, failing, &defined, &computed), E_FAIL);
}

TEST_F(ConstraintEvaluationTest, APassFillsEveryEntryAndKeepsTheWorstGroupState)
{
    makeCurrent();
    // No work system is set in this test, so lengths stay as entered. The points lie on the axes,
    // and the distances from p0 can be read off: 10.1, 10.3 and 50.
    const auto p0 = static_cast<std::int32_t>(addPoint(0, 0, 0));
    const auto p1 = static_cast<std::int32_t>(addPoint(10.1, 0, 0));
    const auto p2 = static_cast<std::int32_t>(addPoint(0, 10.3, 0));
    const auto p3 = static_cast<std::int32_t>(addPoint(0, 0, 50));
    const auto lost = static_cast<std::int32_t>(addPoint(0, 0, 0, 0.0, false));
    addConstraint(0, p0, p2, -1, 10.0); // 0.3 off: the error limit as a float
    addConstraint(0, p0, p1, -1, 10.0); // 0.1 off: a warning after the error
    addConstraint(kConstraintKindDisabled, p0, p3, -1, 10.0, kConstraintDisabled); // far off, disabled
    addConstraint(1, p0, p1, p2, 90.0); // an angle gets no distances
    addConstraint(0, p0, lost, -1, 10.0); // the second end point is not triangulated
    addConstraint(0, p1, p3, -1, 0.0, kConstraintFirstValueUnset);
    const auto unconvertible = static_cast<std::int32_t>(addPoint(99, 0, 0, 1.0, true, false));
    addConstraint(0, p0, unconvertible, -1, 10.0); // far off, but its distance fails

    ConstraintGroupEvaluation group;
    group.errorState = 0x70000 | 0x1; // a previous pass's state and an unrelated bit
    // A finished pass returns 1, not S_OK, and so does the call below that finds the group already
    // evaluated.
    ASSERT_EQ(evaluateConstraints(context, group), 1);
    EXPECT_TRUE(group.evaluated);
    // The warning of the second constraint does not displace the error of the first, and bit 0x1
    // outlives the pass.
    EXPECT_EQ(group.errorState, kConstraintGroupError | kConstraintGroupWarning | 0x1u);
    ASSERT_EQ(group.entries.size(), 7u);

    struct Expected {
        double defined, computed;
        std::uint32_t status;
    };
    // Rows follow the order of the addConstraint calls. A failed conversion sets both distances to
    // -1 but no status bit; a missing position sets the computed one alone to -1 and marks the end
    // point.
    const Expected expected[] = {
        {10.0, 10.3, 0},
        {10.0, 10.1, 0},
        {10.0, 50.0, 0},
        {0.0, 0.0, 0},
        {10.0, -1.0, kSecondEndPointSingular},
        {0.0, std::hypot(10.1, 50.0), kConstraintDistanceUndefined},
        {-1.0, -1.0, 0},
    };
    for (std::size_t i = 0; i < group.entries.size(); ++i) {
        EXPECT_NEAR(group.entries[i].definedDistance, expected[i].defined, 1e-9) << i;
        EXPECT_NEAR(group.entries[i].computedDistance, expected[i].computed, 1e-9) << i;
        EXPECT_EQ(group.entries[i].status, expected[i].status) << i;
        EXPECT_EQ(std::u16string(group.entries[i].unit), u"unit") << i;
    }

    // The entries feed the status texts of the list.
    ConstraintStatusTexts texts;
    formatConstraintStatus(*store->getDistanceConstraint(1), group.entries[1], texts);
    EXPECT_EQ(std::u16string(texts.computed.text), u"c: 10.100unit");
    EXPECT_EQ(std::u16string(texts.error.text), u" e: +0.100unit");
    formatConstraintStatus(*store->getDistanceConstraint(4), group.entries[4], texts);
    EXPECT_EQ(std::u16string(texts.status.text), u"singular end point");
    EXPECT_EQ(std::u16string(texts.computed.text), u"");

    // An evaluated group is not rebuilt until it is invalidated.
    addConstraint(0, p2, p3, -1, 1.0);
    // The eighth constraint is in the store, yet the group keeps its seven entries until evaluated
    // is cleared.
    ASSERT_EQ(evaluateConstraints(context, group), 1);
    EXPECT_EQ(group.entries.size(), 7u);
    group.evaluated = false;
    ASSERT_EQ(evaluateConstraints(context, group), 1);
    EXPECT_EQ(group.entries.size(), 8u);
}

TEST_F(ConstraintEvaluationTest, TheWorkSystemNamesTheUnitAndAPassNeedsAComponent)
{
    ConstraintGroupEvaluation without;
    // A failed pass leaves evaluated false, so the same group can be tried again once a component
    // is current.
    EXPECT_EQ(evaluateConstraints(context, without), E_FAIL);
    EXPECT_FALSE(without.evaluated);

    makeCurrent();
    useFeet();
    const auto p0 = static_cast<std::int32_t>(addPoint(0, 0, 0));
    const auto p1 = static_cast<std::int32_t>(addPoint(0, 3.048, 0));
    addConstraint(0, p0, p1, -1, 3.048);
    ConstraintGroupEvaluation group;
    ASSERT_EQ(evaluateConstraints(context, group), 1);
    ASSERT_EQ(group.entries.size(), 1u);
    EXPECT_EQ(std::u16string(group.entries[0].unit), u"ft");
    EXPECT_NEAR(group.entries[0].computedDistance, 10.0, 1e-9);
    // Both the defined value and the distance are 3.048 m, or 10 ft, so they agree. Converting
    // only one of them would leave them 6.952 apart, far past the error limit.
    EXPECT_EQ(group.errorState, 0u);
}

} // namespace
} // namespace vm
