// The image views' define-distance tool over two fake image views side by
// side on the screen: drags within a view and into the other, the right
// click that stops the tool, the constraint's record, the band it draws,
// and the count of attached tools that only attach and detach move.
#include "applications/ui/alignment_analysis_commands.h"
#include "applications/ui/control_point_pick_mode.h"
#include "applications/ui/define_distance_image_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vm {
namespace {

namespace M = ViewInputModifier;
namespace K = ViewInputKind;
namespace S = DefineDistanceState;

// A window identity of its own.
class FakeWindow final : public ComObject<FakeWindow, IViewWindow> {
public:
    HRESULT invalidateView(bool) override { return S_OK; }
    HRESULT getCursorPosition(std::int32_t*, std::int32_t*) override { return E_NOTIMPL; }
};

MeasurementDisplayItem marker(std::int32_t x, std::int32_t y, std::int32_t point)
{
    MeasurementDisplayItem item;
    item.x = x;
    item.y = y;
    item.pointIndex = point;
    item.measurementKey = static_cast<std::uint32_t>(100 + point);
    return item;
}

// Store indices 0 (A) and 1 (B), ids 70 and 71; C (index 2, id 72) is only
// suggested. The left view (screen 0..400) shows A at (100, 100) and C at
// (300, 250); the right view (screen 400..800) shows A at (50, 50) and B at
// (200, 200). A third window is a view of another kind.
struct FakeApplication {
    Holder<FakeWindow> left{new FakeWindow};
    Holder<FakeWindow> right{new FakeWindow};
    Holder<FakeWindow> other{new FakeWindow};
    std::vector<DistanceConstraint> added;
    std::vector<std::int32_t> ids{70, 71, 72};
    int stops = 0;
    int pickOffs = 0;
    int redraws = 0;

    DistanceImageView view(IUnknown* window) const
    {
        DistanceImageView v;
        v.view.window = window;
        v.view.viewKind = window == other.get() ? 4 : 0;
        v.view.imageIndex = window == left.get() ? 5 : 6;
        v.screenX = window == left.get() ? 0 : window == right.get() ? 400 : 0;
        v.screenY = window == other.get() ? 300 : 0;
        v.width = 400;
        v.height = 300;
        return v;
    }

    DefineDistanceToolPort port()
    {
        DefineDistanceToolPort port;
        port.viewOf = [this](IUnknown* host, DistanceImageView* out) {
            if (host != left.get() && host != right.get() && host != other.get())
                return E_FAIL;
            *out = view(host);
            return S_OK;
        };
        port.imageViews = [this] {
            return std::vector<DistanceImageView>{view(other.get()), view(left.get()), view(right.get())};
        };
        port.collectLists = [this](const ImageViewContext& v, MeasurementDisplayLists* out) {
            if (v.window == left.get()) {
                out->defined = {marker(100, 100, 0)};
                out->suggested = {marker(300, 250, 2)};
            } else if (v.window == right.get()) {
                out->defined = {marker(50, 50, 0), marker(200, 200, 1)};
            } else {
                return E_FAIL;
            }
            return S_OK;
        };
        port.invalidateImageViews = [this] { ++redraws; };
        port.pointIdAt = [this](std::int32_t index) {
            return index >= 0 && static_cast<std::size_t>(index) < ids.size() ? ids[index] : -1;
        };
        port.resolvePoint = [this](ControlPointRef& ref) {
            const auto at = std::find(ids.begin(), ids.end(), ref.id);
            ref.index = at == ids.end() ? -1 : static_cast<std::int32_t>(at - ids.begin());
            return ref.index;
        };
        port.addConstraint = [this](const DistanceConstraint& record) {
            added.push_back(record);
            return S_OK;
        };
        port.leavePickMode = [this] { ++pickOffs; };
        port.postStop = [this] {
            ++stops;
            return S_OK;
        };
        return port;
    }
};

// Drives one handler as the router does: the active handler keeps the
// events it bids for and ends at the first it does not or when `process`
// finishes the run.
class Driver {
public:
    explicit Driver(DefineDistanceImageTool* tool) : tool_(tool) {}

    std::uint32_t send(IUnknown* host, std::uint32_t kind, std::uint32_t modifiers, std::int32_t x, std::int32_t y)
    {
        const ViewInputEvent event{host, kind, modifiers, x, y, 0};
        std::uint32_t priority = 0;
        EXPECT_EQ(tool_->getPriority(&event, &priority), S_OK);
        if (active_ && priority == 0) {
            (void)tool_->end(host);
            active_ = false;
        }
        if (!active_ && priority != 0) {
            if (FAILED(tool_->begin(&event))) {
                (void)tool_->end(nullptr);
                return priority;
            }
            active_ = true;
        }
        if (active_ && tool_->process(&event) != S_OK) {
            (void)tool_->end(host);
            active_ = false;
        }
        return priority;
    }

    // Press, the moves with the button held, and the release.
    void drag(IUnknown* host, std::vector<std::pair<std::int32_t, std::int32_t>> path)
    {
        send(host, K::Press, M::LeftButton, path.front().first, path.front().second);
        for (const auto& [x, y] : path)
            send(host, K::Move, M::LeftButton, x, y);
        send(host, K::Move, 0, path.back().first, path.back().second);
    }

    bool active() const { return active_; }

private:
    DefineDistanceImageTool* tool_;
    bool active_ = false;
};

class DefineDistanceToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(createDefineDistanceImageTool(app.port(), tool.put()), S_OK);
        // Whatever an earlier tool left: a move without buttons settles it.
        Driver(tool.get()).send(app.left.get(), K::Move, 0, 390, 290);
        Driver(tool.get()).send(app.left.get(), K::Move, 0, 390, 290);
        ASSERT_EQ(defineDistanceState(), S::Idle);
        app.stops = 0;
        app.added.clear();
    }

    FakeApplication app;
    Holder<DefineDistanceImageTool> tool;
};

TEST_F(DefineDistanceToolTest, DragsBetweenMeasurements)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::int32_t, std::int32_t>> path;
        std::int32_t second; // store index, -1 for none
    };
    // Positions are in the left view's pixels: the right view starts at 400.
    const Case cases[] = {
        {"onto A in the other view", {{101, 99}, {300, 80}, {451, 51}}, -1},
        {"into the other view onto B", {{100, 100}, {420, 150}, {602, 198}}, 1},
        {"onto B and away again", {{100, 100}, {600, 200}, {700, 120}}, -1},
        {"onto the suggested C", {{100, 100}, {299, 252}}, 2},
        {"off the views", {{100, 100}, {900, 120}}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.added.clear();
        Driver driver(tool.get());
        driver.send(app.left.get(), K::Press, M::LeftButton, c.path.front().first, c.path.front().second);
        ASSERT_EQ(defineDistanceState(), S::Dragging);
        EXPECT_EQ(tool->firstPoint().index, 0);
        EXPECT_EQ(tool->firstPoint().id, 70);
        for (const auto& [x, y] : c.path)
            driver.send(app.left.get(), K::Move, M::LeftButton, x, y);
        EXPECT_EQ(tool->secondPointIndex(), c.second);
        driver.send(app.left.get(), K::Move, 0, c.path.back().first, c.path.back().second);
        EXPECT_FALSE(driver.active());
        EXPECT_EQ(defineDistanceState(), S::Finished);
        if (c.second < 0) {
            EXPECT_TRUE(app.added.empty());
        } else {
            ASSERT_EQ(app.added.size(), 1u);
            EXPECT_EQ(app.added[0].kind, 0u);
            EXPECT_EQ(app.added[0].endpoints[0], 0);
            EXPECT_EQ(app.added[0].endpoints[1], c.second);
            EXPECT_EQ(app.added[0].flags, kConstraintFirstValueUnset);
            EXPECT_EQ(tool->secondPoint().id, app.ids[c.second]);
        }
        driver.send(app.left.get(), K::Move, 0, 390, 290);
        EXPECT_EQ(defineDistanceState(), S::Idle);
    }
    EXPECT_EQ(app.stops, 0);
}

TEST_F(DefineDistanceToolTest, PointsThatMovedOrWentAreResolvedAtTheRelease)
{
    Driver driver(tool.get());
    driver.send(app.left.get(), K::Press, M::LeftButton, 100, 100);
    driver.send(app.left.get(), K::Move, M::LeftButton, 600, 200);
    // Meanwhile a point before A is added (A and B move up one) and B goes.
    app.ids = {60, 70, 99, 72};
    driver.send(app.left.get(), K::Move, 0, 600, 200);
    ASSERT_EQ(app.added.size(), 1u);
    EXPECT_EQ(app.added[0].endpoints[0], 1);
    EXPECT_EQ(app.added[0].endpoints[1], -1);
    EXPECT_EQ(app.added[0].flags, kConstraintFirstValueUnset | constraintEndpointUnset(1));
}

// The release ends the gesture: a press right after it, without a move
// between, starts the next drag.
TEST_F(DefineDistanceToolTest, DragsBackToBack)
{
    Driver driver(tool.get());
    driver.drag(app.left.get(), {{100, 100}, {600, 200}});
    EXPECT_EQ(defineDistanceState(), S::Finished);
    driver.drag(app.right.get(), {{200, 200}, {-100, 250}});
    EXPECT_EQ(defineDistanceState(), S::Finished);
    ASSERT_EQ(app.added.size(), 2u);
    EXPECT_EQ(app.added[0].endpoints[0], 0);
    EXPECT_EQ(app.added[0].endpoints[1], 1);
    // From B in the right view onto the suggested C in the left one.
    EXPECT_EQ(app.added[1].endpoints[0], 1);
    EXPECT_EQ(app.added[1].endpoints[1], 2);
}

TEST_F(DefineDistanceToolTest, BidsOnlyForWhatStartsOrRunsATool)
{
    struct Case {
        const char* what;
        IUnknown* host;
        std::uint32_t kind;
        std::uint32_t modifiers;
        std::int32_t x, y;
        std::uint32_t priority;
    };
    const Case cases[] = {
        {"hover over a marker", app.left.get(), K::Move, 0, 100, 100, 0},
        {"left click on a marker", app.left.get(), K::Click, M::LeftButton, 100, 100, 0},
        {"left press off the markers", app.left.get(), K::Press, M::LeftButton, 150, 150, 0},
        {"left press on a marker of another kind of view", app.other.get(), K::Press, M::LeftButton, 100, 100, 0},
        {"right click in another kind of view", app.other.get(), K::Click, M::RightButton, 10, 10, 0},
        {"left press with the right button", app.left.get(), K::Press, M::LeftButton | M::RightButton, 100, 100, 0},
        {"left press on a marker with Shift", app.left.get(), K::Press, M::LeftButton | M::Shift, 102, 98,
         kDefineDistancePriority},
        {"right click", app.right.get(), K::Click, M::RightButton, 10, 10, kDefineDistancePriority},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ViewInputEvent event{c.host, c.kind, c.modifiers, c.x, c.y, 0};
        std::uint32_t priority = 7;
        EXPECT_EQ(tool->getPriority(&event, &priority), S_OK);
        EXPECT_EQ(priority, c.priority);
        // Asking again answers the same; nothing starts before `begin`.
        EXPECT_EQ(tool->getPriority(&event, &priority), S_OK);
        EXPECT_EQ(priority, c.priority);
        EXPECT_EQ(defineDistanceState(), S::Idle);
    }
}

TEST_F(DefineDistanceToolTest, RightClickAndReleaseStopsTheTool)
{
    Driver driver(tool.get());
    EXPECT_EQ(driver.send(app.right.get(), K::Click, M::RightButton, 10, 10), kDefineDistancePriority);
    EXPECT_EQ(defineDistanceState(), S::StopOnRelease);
    EXPECT_EQ(app.stops, 0);
    EXPECT_EQ(driver.send(app.right.get(), K::Move, 0, 10, 10), kDefineDistancePriority);
    EXPECT_EQ(app.stops, 1);
    EXPECT_FALSE(driver.active());
    EXPECT_EQ(defineDistanceState(), S::Finished);
    // What is left of the gesture passes while a button is held; without
    // one, or with the next press, the tool is idle again.
    EXPECT_EQ(driver.send(app.right.get(), K::Move, M::RightButton, 120, 20), 0u);
    EXPECT_EQ(defineDistanceState(), S::Finished);
    EXPECT_EQ(driver.send(app.right.get(), K::Move, 0, 120, 20), 0u);
    EXPECT_EQ(defineDistanceState(), S::Idle);
    EXPECT_EQ(driver.send(app.right.get(), K::Click, M::RightButton, 10, 10), kDefineDistancePriority);
    EXPECT_EQ(driver.send(app.right.get(), K::Move, 0, 10, 10), kDefineDistancePriority);
    EXPECT_EQ(app.stops, 2);
    EXPECT_EQ(driver.send(app.right.get(), K::Press, M::LeftButton, 120, 20), 0u);
    EXPECT_EQ(defineDistanceState(), S::Idle);
    EXPECT_TRUE(app.added.empty());
}

// The band's pixels: light or dark on the line and one pixel to either
// side, nothing two pixels off; the marker sprite at its ends.
TEST_F(DefineDistanceToolTest, DrawsTheBandInEveryImageViewWhileDragging)
{
    std::vector<std::uint32_t> pixels(400 * 300, 0);
    ImageDrawContext paint{pixels.data(), 400, 300, app.left.get()};
    ImageViewContext entry;
    entry.window = app.left.get();
    EXPECT_EQ(tool->drawImageOverlay(entry, &paint), S_FALSE);

    Driver driver(tool.get());
    driver.send(app.left.get(), K::Press, M::LeftButton, 100, 100);
    driver.send(app.left.get(), K::Move, M::LeftButton, 200, 100);
    ASSERT_EQ(tool->drawImageOverlay(entry, &paint), S_OK);
    const auto at = [&pixels](int x, int y) { return pixels[static_cast<std::size_t>(x + 400 * y)]; };
    const auto inBand = [](std::uint32_t p) { return p == kDistanceBandLight || p == kDistanceBandDark; };
    for (int x = 120; x < 199; ++x) {
        SCOPED_TRACE(std::to_string(x));
        EXPECT_TRUE(inBand(at(x, 100)));
        EXPECT_TRUE(inBand(at(x, 99)));
        EXPECT_TRUE(inBand(at(x, 101)));
        EXPECT_EQ(at(x, 97), 0u);
        EXPECT_EQ(at(x, 103), 0u);
    }
    EXPECT_NE(at(120, 100), at(121, 100));
    MarkerBitmap sprite;
    ASSERT_EQ(makeMarkerBitmap(kDistanceMarkerIcon, sprite), S_OK);
    ASSERT_EQ(sprite.width, 13u);
    const int cornerX = 100 - 6;
    const int cornerY = 100 - 6;
    for (std::uint32_t y = 0; y < 13; ++y)
        for (std::uint32_t x = 0; x < 13; ++x)
            if (sprite.at(x, y) >> 24) {
                EXPECT_EQ(at(cornerX + int(x), cornerY + int(y)), sprite.at(x, y));
            }

    // Onto B in the right view: the band ends at B's marker there, and the
    // right view draws it at its own place, a second sprite at B.
    driver.send(app.left.get(), K::Move, M::LeftButton, 601, 199);
    std::vector<std::uint32_t> rightPixels(400 * 300, 0);
    ImageDrawContext rightPaint{rightPixels.data(), 400, 300, app.right.get()};
    entry.window = app.right.get();
    ASSERT_EQ(tool->drawImageOverlay(entry, &rightPaint), S_OK);
    for (std::uint32_t y = 0; y < 13; ++y)
        for (std::uint32_t x = 0; x < 13; ++x)
            if (sprite.at(x, y) >> 24) {
                EXPECT_EQ(rightPixels[194 + x + 400 * (194 + y)], sprite.at(x, y));
            }
    // On the band halfway from A (-300, 100) to B (200, 200), not under a
    // sprite.
    EXPECT_TRUE(inBand(rightPixels[100 + 400 * 180]) || inBand(rightPixels[100 + 400 * 181]));
    driver.send(app.left.get(), K::Move, 0, 601, 199);
    std::fill(pixels.begin(), pixels.end(), 0u);
    entry.window = app.left.get();
    EXPECT_EQ(tool->drawImageOverlay(entry, &paint), S_FALSE);
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](std::uint32_t p) { return p == 0; }));
}

// Attaching counts a tool and suspends pick mode, detaching takes both
// back; making or dropping another tool meanwhile changes neither.
TEST(DefineDistanceToolCount, OnlyAttachAndDetachMoveTheCount)
{
    FakeApplication app;
    const std::uint32_t count = defineDistanceActiveCount();
    const std::uint32_t suspension = controlPointPickSuspension();
    Holder<DefineDistanceImageTool> first;
    ASSERT_EQ(createDefineDistanceImageTool(app.port(), first.put()), S_OK);
    EXPECT_EQ(defineDistanceActiveCount(), count);
    ASSERT_EQ(first->attach(nullptr), S_OK);
    EXPECT_EQ(defineDistanceActiveCount(), count + 1);
    EXPECT_EQ(controlPointPickSuspension(), suspension + 1);
    EXPECT_EQ(app.pickOffs, 1);
    {
        Holder<DefineDistanceImageTool> second;
        ASSERT_EQ(createDefineDistanceImageTool(app.port(), second.put()), S_OK);
        EXPECT_EQ(defineDistanceActiveCount(), count + 1);
        ASSERT_EQ(second->attach(nullptr), S_OK);
        EXPECT_EQ(defineDistanceActiveCount(), count + 2);
        ASSERT_EQ(first->detach(nullptr), S_OK);
        EXPECT_EQ(defineDistanceActiveCount(), count + 1);
        ASSERT_EQ(second->detach(nullptr), S_OK);
        EXPECT_EQ(defineDistanceActiveCount(), count);
        ASSERT_EQ(second->attach(nullptr), S_OK);
        EXPECT_EQ(defineDistanceActiveCount(), count + 1);
        first.reset();
        EXPECT_EQ(defineDistanceActiveCount(), count + 1);
        ASSERT_EQ(second->detach(nullptr), S_OK);
    }
    EXPECT_EQ(defineDistanceActiveCount(), count);
    EXPECT_EQ(controlPointPickSuspension(), suspension);
}

TEST(DefineDistanceToolIdentity, AnswersItsIdentifierAsInterfaceAndTool)
{
    FakeApplication app;
    Holder<DefineDistanceImageTool> tool;
    ASSERT_EQ(createDefineDistanceImageTool(app.port(), tool.put()), S_OK);
    GUID id{};
    ASSERT_EQ(tool->getToolIdentifier(&id), S_OK);
    EXPECT_EQ(id, kImageDistanceToolId);
    Holder<IUnknown> answer;
    ASSERT_EQ(tool->QueryInterface(kImageDistanceToolId, reinterpret_cast<void**>(answer.put())), S_OK);
    Holder<IUnknown> identity;
    ASSERT_EQ(tool->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.put())), S_OK);
    EXPECT_EQ(answer.get(), identity.get());
    EXPECT_EQ(tool->QueryInterface(kSceneDistanceToolId, nullptr), E_NOINTERFACE);
    EXPECT_EQ(tool->createImageDistanceConstraint(), S_FALSE);
}

} // namespace
} // namespace vm
