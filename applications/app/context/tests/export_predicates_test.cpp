// The questions the export and region commands ask: ground control and
// measurements to export, with and without a filter, the search limit,
// the store's lock, and the reconstruction region of the current
// component.
#include "applications/app/context/export_predicates.h"

#include "applications/app/context/scene_paths.h"
#include "applications/app/context/tests/context_fixture.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/document/controlpoints/control_point_store.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace vm {
namespace {

// Points with a type and a measurement count; counts how often records are
// read and whether every lock was let go.
class PointStore final : public EmptyControlPointStoreOf<ComObject<PointStore, IControlPointStore>> {
public:
    // Adds a point with a measurement list in which only the count is set, so code under test may
    // rely on the count but finds no measurements behind it.
    void addPoint(std::int32_t id, std::int32_t type, std::uint32_t measurements)
    {
        lists_.emplace_back();
        lists_.back().count = measurements;
        ControlPoint point{};
        point.id = id;
        point.type = type;
        points_.push_back(point);
        // Adding a list can move the whole vector, which would leave the earlier points with
        // pointers to freed memory. Every point is therefore linked again after each addition.
        // Both vectors grow together, so index i in one belongs to index i in the other.
        for (std::size_t i = 0; i < points_.size(); ++i)
            points_[i].measurements = &lists_[i];
    }
    std::uint32_t getControlPointCount() override
    {
        // Zero means that nothing is claimed, and the real number of points is given.
        return claimedCount ? claimedCount : static_cast<std::uint32_t>(points_.size());
    }
    ControlPoint* controlPointAt(std::uint32_t index) override
    {
        // Counted before the range check, so reads past the held records count too; the search
        // limit test depends on this.
        ++reads;
        return index < points_.size() ? &points_[index] : nullptr;
    }
    // Locking only moves a counter, up here and down in unlock. Zero afterwards means the calls
    // were balanced, not that a lock was ever taken.
    void lock() override { ++locks; }
    void unlock() override { --locks; }

    // A count the store claims without holding the records.
    std::uint32_t claimedCount = 0;
    int reads = 0;
    int locks = 0;

private:
    std::vector<PointMeasurementList> lists_;
    std::vector<ControlPoint> points_;
};

// Puts a store of the test's own into a started context. `store_` keeps a reference, so the test
// can add points and read the counters after the context has taken the store.
class ExportPredicatesTest : public context_testing::ContextFixture {
protected:
    void SetUp() override
    {
        start();
        store_ = Holder<PointStore>(new PointStore);
        // The store is given without a document root, which is enough for the context to accept
        // it.
        ASSERT_EQ(S_OK, context->setDocument(nullptr, store_.get()));
    }
    Holder<IControlPointSet> filterOf(const std::vector<std::uint32_t>& ids)
    {
        Holder<IControlPointSet> set;
        // EXPECT is used because ASSERT cannot stand in a function that returns a value. An empty
        // id list still gives a set, and an empty set lets no point through, unlike a null filter,
        // which lets all through.
        EXPECT_EQ(S_OK, createEmptyLike(set.put(), GUID{}));
        for (std::uint32_t id : ids)
            EXPECT_EQ(S_OK, set->add(id));
        return set;
    }

    Holder<PointStore> store_;
};

TEST_F(ExportPredicatesTest, APointCountsByItsKindAndTheFilterHoldsItsId)
{
    // The four points separate the two questions: a bare tie point answers neither, a ground point
    // only the first, a measured tie point only the second, and a measured check point both.
    store_->addPoint(1, kControlPointTie, 0);
    store_->addPoint(2, kControlPointGround, 0);
    store_->addPoint(3, kControlPointTie, 2);
    store_->addPoint(4, kControlPointTest, 1);
    struct Case {
        const char* name;
        bool filtered;
        std::vector<std::uint32_t> ids;
        bool ground;
        bool measurements;
    };
    // For example, {1, 3} selects two tie points, so there is no ground control, but point 3 has 2
    // measurements and the second answer is yes. Id 9 matches no point, so both answers are no.
    const Case cases[] = {
        {"no filter", false, {}, true, true},
        {"empty filter", true, {}, false, false},
        {"a bare tie point", true, {1}, false, false},
        {"a ground point without measurements", true, {2}, true, false},
        {"a measured tie point", true, {3}, false, true},
        {"a measured check point", true, {4}, true, true},
        {"an id no point has", true, {9}, false, false},
        {"tie points only", true, {1, 3}, false, true},
    };
    const AppServices services(context);
    for (const Case& c : cases) {
        Holder<IControlPointSet> filter = c.filtered ? filterOf(c.ids) : Holder<IControlPointSet>();
        EXPECT_EQ(c.ground, hasGroundControlToExport(services, filter.get())) << c.name;
        EXPECT_EQ(c.measurements, hasMeasurementsToExport(services, filter.get())) << c.name;
        // Checked after each case because the search can end early at a match or run to the end,
        // and both ways must release the lock.
        EXPECT_EQ(0, store_->locks) << c.name;
    }
}

TEST_F(ExportPredicatesTest, AboveTenThousandPointsTheAnswerIsYesWithoutLooking)
{
    const AppServices services(context);
    Holder<IControlPointSet> nothing = filterOf({});
    // One above the limit, while the store holds no record at all. The yes can therefore come only
    // from the count, and it comes even with an empty filter that would otherwise make the answer
    // no.
    store_->claimedCount = kControlPointSearchLimit + 1;
    EXPECT_TRUE(hasGroundControlToExport(services, nullptr));
    EXPECT_TRUE(hasMeasurementsToExport(services, nothing.get()));
    EXPECT_EQ(0, store_->reads);
    // At the limit the records are read (here none answers).
    store_->claimedCount = kControlPointSearchLimit;
    // Every read gives null here, and the search must pass over it and go on.
    EXPECT_FALSE(hasGroundControlToExport(services, nullptr));
    // The reads were still zero before this search, so the total shows that each claimed index was
    // asked exactly once.
    EXPECT_EQ(static_cast<int>(kControlPointSearchLimit), store_->reads);
    EXPECT_EQ(0, store_->locks);
}

TEST_F(ExportPredicatesTest, WithoutAStoreOrAComponentTheAnswerIsNo)
{
    // Setting neither a root nor a store reports E_FAIL, which is expected here. The default
    // AppServices below cover the other case, where there is no context to ask.
    ASSERT_EQ(E_FAIL, context->setDocument(nullptr, nullptr));
    EXPECT_FALSE(hasGroundControlToExport(AppServices(context), nullptr));
    EXPECT_FALSE(hasMeasurementsToExport(AppServices(context), nullptr));
    EXPECT_FALSE(hasGroundControlToExport(AppServices{}, nullptr));
    EXPECT_FALSE(hasReconstructionBox(AppServices{}));
}

TEST_F(ExportPredicatesTest, TheRegionCountsOnlyWithACurrentComponent)
{
    IRenderScene* scene = context->renderScene();
    ASSERT_NE(nullptr, scene);
    const AppServices services(context);
    Holder<testing_support::FakeEntry> entry = testing_support::makeEntry(u"a", 3);
    ASSERT_EQ(S_OK, context->addComponent(entry.get(), -1));
    ASSERT_EQ(S_OK, context->setCurrentComponent(entry.get()));
    // A current component alone is not enough; the box node is still absent.
    EXPECT_FALSE(hasReconstructionBox(services));
    // The group is the parent of the box node, so it must exist before the box is added. It is
    // created only where the scene does not have it yet.
    if (!hasSceneNode(scene, u"reconstruction")) {
        ASSERT_EQ(S_OK, addSceneNode(scene, u"", u"reconstruction", SceneNodeKind::Group, nullptr));
    }
    ASSERT_EQ(S_OK, addSceneNode(scene, u"reconstruction", u"reconstructionBox", SceneNodeKind::Group, nullptr));
    EXPECT_TRUE(hasReconstructionBox(services));
    // With its only component removed the context has no current one, and the answer turns to no
    // although the test does not remove the box node itself.
    ASSERT_EQ(S_OK, context->removeComponentAt(0));
    EXPECT_FALSE(hasReconstructionBox(services));
}

} // namespace
} // namespace vm
