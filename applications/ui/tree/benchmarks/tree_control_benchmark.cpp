// The tree control's paint and hit test over lists of 10 to 100,000 rows,
// at the top and at the bottom: both step over what lies above the window
// by cached heights, so a long list should cost what a short one does.
#include "applications/ui/tree/tree_control.h"

#include "platform/ui/testing/recording_selection_drag.h"
#include "platform/ui/timer_host.h"

#include <benchmark/benchmark.h>

namespace vm {
namespace {

// Stands in for a window with fixed answers and drops the control's notifications, so the timings
// hold the control's own work. The 400 by 300 client area stays the same for each list length,
// which keeps the runs comparable.
class BenchHost final : public ITreeControlHost {
public:
    ScrollRect clientRect() const override { return {0, 0, 400, 300}; }
    void invalidate(const ScrollRect&, bool) override {}
    void scrollChanged(std::int32_t, std::int32_t) override {}
    bool cursorOverView() const override { return true; }
    void setCapture(bool) override {}
    void setSplitCursor(bool) override {}
    PaintPoint clientFromScreen(CursorPosition screen) const override { return {screen.x, screen.y}; }
    PaintPoint mainWindowFromClient(PaintPoint client) const override { return client; }
    IPaintContext* measuringContext() override { return &measure; }
    RecordingPaintContext measure;
};

class StillPointer final : public IInputState {
public:
    std::uint32_t modifiers() const override { return 0; }
    bool isKeyDown(HeldKey) const override { return false; }
    CursorPosition cursorPosition() const override { return {}; }
    void nudge() override {}
};

struct Fixture {
    explicit Fixture(std::int64_t rows) : control(host, timers, pointer, drags)
    {
        (void)createNamedTreeItem(root.put(), u"root");
        for (std::int64_t i = 0; i < rows; ++i) {
            Holder<ITreeItem> child;
            (void)createNamedTreeItem(child.put(), u"row");
            (void)root->addChild(child.get());
        }
        root->setExpanded(true);
        // The root is expanded before the layout so that its children count as rows. All this
        // happens in the constructor, which the benchmarks run ahead of their timed loops.
        control.setRoot(root.get());
        control.layout();
    }
    BenchHost host;
    ManualTimerHost timers;
    StillPointer pointer;
    testing::RecordingSelectionDragSource drags;
    Holder<ITreeItem> root;
    // Declared last: the constructor hands it the members above, and members are built in
    // declaration order and destroyed in reverse, so those exist before the control and outlive
    // it.
    TreeControl control;
};

void paintAt(benchmark::State& state, bool bottom)
{
    Fixture f(state.range(0));
    if (bottom)
        f.control.setY(f.control.maximumY());
    RecordingPaintContext paint;
    for (auto _ : state) {
        // The context records what is painted; without the clear, rows would pile up from one
        // iteration to the next and the loop would time that growth too.
        paint.clear();
        f.control.paint(paint);
        benchmark::DoNotOptimize(paint.rows().size());
    }
}

void BM_PaintTop(benchmark::State& state) { paintAt(state, false); }
void BM_PaintBottom(benchmark::State& state) { paintAt(state, true); }

void BM_HitTestBottom(benchmark::State& state)
{
    Fixture f(state.range(0));
    f.control.setY(f.control.maximumY());
    for (auto _ : state) {
        TreeHitInfo hit;
        // The point lies 20 pixels above the foot of the 300-pixel view, so with the scroll at its
        // maximum a long list is probed near its end.
        benchmark::DoNotOptimize(f.control.hitTest(60, 280, &hit));
    }
}

BENCHMARK(BM_PaintTop)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_PaintBottom)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_HitTestBottom)->Arg(10)->Arg(1000)->Arg(100000);

} // namespace
} // namespace vm

BENCHMARK_MAIN();
