/*
 * Drives the sampling tool through a port of recording callbacks and lets it draw into a 400 × 300
 * buffer in memory. Work the tool hands to the background or the main thread waits in vectors
 * until a test calls runQueued, so an edit, another view or a dropped view can be placed between a
 * draw and the count it asked for. The tests then compare the draw report, the tool's entries, the
 * recorded announcements and single pixels with numbers worked out by hand. The lattice functions
 * are also called directly, with spacings and positions no real view would give.
 */
#include "applications/ui/views2d/ortho_sampling_tool.h"

#include "applications/ui/views2d/ortho_cursor_readout.h"
#include "applications/ui/views2d/tests/ortho_sampling_fakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace vm {
namespace {

using FakeProjection = testing::SamplingFakeProjection;
using FakeSampler = testing::SamplingFakeSampler;

// Every text measures 200 × 16 whatever it says, so the place of the message box can be worked out
// without a font. The drawn texts and their rectangles are kept in the order of the calls.
class FixedTextPainter final : public ViewTextPainter {
public:
    bool measureText(const char16_t*, ViewTextLayout, const ViewRect&, std::int32_t* width,
                     std::int32_t* height) override
    {
        *width = 200;
        *height = 16;
        return true;
    }
    bool drawText(const char16_t* text, ViewTextLayout, const ViewRect& rect, std::uint32_t) override
    {
        drawn.push_back(text);
        rects.push_back(rect);
        return true;
    }
    std::vector<std::u16string> drawn;
    std::vector<ViewRect> rects;
};

// A 1000 × 500 projection of 0.1 units a pixel: distance 1 gives a pixel
// spacing of 10 and offsets 5 and 5. The view shows it `zoom` view pixels
// per normalised unit, centred at (200, 150) of a 400 × 300 buffer.
struct SamplingToolTest : ::testing::Test {
    // The fakes come before the tool because the tool is created with the projection. The port's
    // callbacks capture the fixture and read its fields when they are called, so a test can still
    // change storedDistance or projections after this.
    void SetUp() override
    {
        ASSERT_EQ(S_OK, (createObject<IOrthoProjection, FakeProjection>(projection.put())));
        ASSERT_EQ(S_OK, (createObject<IOrthoSampler, FakeSampler>(sampler.put())));
        OrthoSamplingPort port;
        // A view whose key is not in the map gets the shared projection, so a test registers just
        // the views that must show another one. The sampler is the same for all views.
        port.contentOf = [this](const OrthoSamplingView& view, OrthoMeasureContent* out) {
            const auto other = projections.find(view.key);
            out->projection = other == projections.end() ? projection : other->second;
            out->sampler = Holder<IOrthoSampler>(sampler.get());
            return S_OK;
        };
        port.storedDistance = [this] { return storedDistance; };
        // The work is queued and S_OK returned at once. Nothing runs on another thread, which lets
        // a test choose what happens before the count.
        port.runInBackground = [this](std::function<void()> work) {
            background.push_back(std::move(work));
            return S_OK;
        };
        port.runOnMain = [this](std::function<void()> work) {
            main.push_back(std::move(work));
            return S_OK;
        };
        port.announce = [this](double d, std::uint32_t c, std::uint32_t r) { announced.push_back({d, c, r}); };
        port.announceCoordinateSystem = [this](const std::u16string& name) { systems.push_back(name); };
        port.showStatus = [this](double d, std::uint32_t c, std::uint32_t r) { status.push_back({d, c, r}); };
        ASSERT_EQ(S_OK, createOrthoSamplingTool(std::move(port), &keys[0], projection.get(), tool.put()));
        // The fill tells a pixel nobody touched from one that was written with 0, as the markers'
        // transparent corners are.
        pixels.assign(std::size_t(400) * 300, kFill);
    }

    // The matrix maps a normalised point n to (zoom · n.x + 200, zoom · n.y + 150), so n = (0, 0)
    // lands in the middle of the buffer.
    OrthoSamplingView viewOf(const void* key, double zoom)
    {
        OrthoSamplingView view;
        view.key = key;
        view.viewKind = kOrthoViewKind;
        view.imageToView[0] = zoom;
        view.imageToView[2] = 200.0;
        view.imageToView[4] = zoom;
        view.imageToView[5] = 150.0;
        view.zoom = zoom;
        return view;
    }
    HRESULT draw(const void* key, double zoom)
    {
        return tool->draw(viewOf(key, zoom), PixelBuffer{pixels.data(), 400, 300}, &text);
    }
    // Runs the background queue before the main one, so main work queued by a background task
    // still runs in the same call. Each queue is moved out and cleared first: a task may push to
    // the queue it came from without disturbing the loop, and that new work waits for the next
    // call.
    void runQueued()
    {
        for (auto queue : {&background, &main}) {
            auto work = std::move(*queue);
            queue->clear();
            for (auto& w : work)
                w();
        }
    }
    // Rows of 400 pixels from the top, without a range check: x has to stay below 400 and y below
    // 300.
    std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * 400 + std::size_t(x)]; }

    // One call of announce or showStatus. In these tests raw is the count times 36.
    struct Numbers {
        double distance;
        std::uint32_t count;
        std::uint32_t raw;
    };
    static constexpr std::uint32_t kFill = 0x12345678u;

    Holder<IOrthoProjection> projection;
    Holder<IOrthoSampler> sampler;
    std::map<const void*, Holder<IOrthoProjection>> projections;
    Holder<OrthoSamplingTool> tool;
    double storedDistance = 1.0;
    std::vector<std::function<void()>> background;
    std::vector<std::function<void()>> main;
    std::vector<Numbers> announced;
    std::vector<Numbers> status;
    std::vector<std::u16string> systems;
    std::vector<std::uint32_t> pixels;
    FixedTextPainter text;
    // The values are not used; the address of each element serves as the key of one view.
    int keys[20] = {};
};

// The spacing B picks the marker: 15 gives the 3-pixel one, 20 the 7-pixel one and 30 the 11-pixel
// one, with 29.99 still below that step. A tighter B is multiplied by ten until it is wide enough.
// Zoom 250 gives 2.5, so every 10th sample is shown at 25; zoom 99 gives 0.99, then 9.9, which is
// still too tight, then 99 with every 100th.
TEST_F(SamplingToolTest, PatternSkipAndMessageFollowTheOnScreenSpacing)
{
    // B = zoom / 1000 × 10.
    const struct {
        double zoom;
        std::int32_t pattern;
        std::uint64_t skip;
        double spacing;
    } cases[] = {
        {1500.0, 3, 1, 15.0}, {2000.0, 7, 1, 20.0}, {2999.0, 7, 1, 29.99}, {3000.0, 11, 1, 30.0},
        {250.0, 7, 10, 25.0}, {25.0, 7, 100, 25.0}, {99.0, 11, 100, 99.0},
    };
    for (const auto& c : cases) {
        // The cases share one buffer and one painter, so what the last case left has to go first.
        pixels.assign(pixels.size(), kFill);
        text.drawn.clear();
        ASSERT_EQ(S_OK, draw(&keys[0], c.zoom)) << c.zoom;
        const SamplingDrawReport report = tool->lastDraw(&keys[0]);
        EXPECT_TRUE(report.drawn) << c.zoom;
        EXPECT_EQ(c.pattern, report.pattern) << c.zoom;
        EXPECT_EQ(c.skip, report.skip) << c.zoom;
        EXPECT_NEAR(c.spacing, report.spacing, 1e-9) << c.zoom;
        if (c.skip > 1) {
            ASSERT_EQ(2u, text.drawn.size()) << c.zoom;
            EXPECT_EQ(u"Every " + std::u16string(c.skip == 10 ? u"10" : u"100") + u"ith sample is shown.",
                      report.message);
            // Two texts are drawn when samples are skipped, and the message about the skip is the
            // second.
            EXPECT_EQ(report.message, text.drawn[1]);
        } else {
            EXPECT_TRUE(text.drawn.empty()) << c.zoom;
            EXPECT_TRUE(report.message.empty()) << c.zoom;
        }
    }
}

TEST_F(SamplingToolTest, MarkersAreCopiedWithTheirTransparentPixelsAndKeepThePhase)
{
    // Zoom 4000: B = 40, the 11 × 11 marker. The first sample (5, 5) of the
    // 1000 × 500 frame lies at 200 + 4000 (5 − 500) / 1000 = −1780, far left
    // of the buffer, so the start moves in by whole steps: x = 20 + 40 k.
    ASSERT_EQ(S_OK, draw(&keys[0], 4000.0));
    const SamplingDrawReport report = tool->lastDraw(&keys[0]);
    ASSERT_EQ(11, report.pattern);
    // y of the first sample: 150 + 4000 (5 − 250) / 1000 = −830 → 10 + 40 k.
    const int cx = 220;
    // Column 5 of x = 20 + 40 k and row 4 of y = 10 + 40 k: a marker far enough from the edges to
    // be whole.
    const int cy = 170;
    // The marker's middle line, from 5 pixels before the centre to 5 after. It reads the same in
    // both directions, and the marker's middle column holds the same colours, so one table serves
    // both checks.
    const std::uint32_t line[11] = {kSamplingMarkerGrey,  kSamplingMarkerBlack, kSamplingMarkerGrey,
                                    kSamplingMarkerBlack, kSamplingMarkerGrey,  kSamplingMarkerGrey,
                                    kSamplingMarkerGrey,  kSamplingMarkerBlack, kSamplingMarkerGrey,
                                    kSamplingMarkerBlack, kSamplingMarkerGrey};
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(line[i], at(cx - 5 + i, cy)) << i;
        EXPECT_EQ(line[i], at(cx, cy - 5 + i)) << i;
    }
    // The marker's transparent corners are written too; between markers
    // the buffer is untouched.
    EXPECT_EQ(0u, at(cx - 5, cy - 5));
    EXPECT_EQ(0u, at(cx + 5, cy + 5));
    // (240, 190) is halfway to the next marker in both directions, while a marker reaches just 5
    // pixels from its centre.
    EXPECT_EQ(kFill, at(cx + 20, cy + 20));
    EXPECT_EQ(kSamplingMarkerGrey, at(cx + 40, cy));
    // Nothing is drawn past the lattice's last phase inside the buffer and
    // no sample is lost at its edges: 10 columns (20 … 380) by 8 rows (10 … 290).
    EXPECT_EQ(10u * 8u, report.markers);
}

// Zoom 250 is used because its spacing of 2.5 forces a skip, and the message is drawn for skips
// alone.
TEST_F(SamplingToolTest, TheMessageShadeStartsTenPixelsLeftOfAndAboveTheText)
{
    ASSERT_EQ(S_OK, draw(&keys[0], 250.0));
    // Text 200 × 16, two lines, 10 pixels in from the right and bottom:
    // box (190, 258)–(390, 290); the shade from (180, 248) to the corner.
    ASSERT_EQ(2u, text.rects.size());
    EXPECT_EQ((ViewRect{190, 258, 390, 274}), text.rects[0]);
    EXPECT_EQ((ViewRect{190, 274, 390, 290}), text.rects[1]);
    // The first two probes are the shade's outermost corners; the next two lie one pixel left of
    // it and one pixel above it.
    EXPECT_EQ(kSamplingMessageShade, at(180, 248));
    EXPECT_EQ(kSamplingMessageShade, at(399, 299));
    EXPECT_NE(kSamplingMessageShade, at(179, 260));
    EXPECT_NE(kSamplingMessageShade, at(250, 247));
}

TEST(SamplingLatticeTest, DegenerateSpacingsAndPositionsDrawNothingAndEnd)
{
    std::vector<std::uint32_t> pixels(100, 7u);
    const PixelBuffer buffer{pixels.data(), 10, 10};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The last number is the spacing. The first four cases spoil the spacing, the other three keep
    // it at 12 and spoil one position.
    const SamplingLattice cases[] = {
        {0, 0, 10, 10, 0.0},  {0, 0, 10, 10, nan}, {0, 0, 10, 10, -3.0},  {0, 0, 10, 10, inf},
        {nan, 0, 10, 10, 12}, {0, 0, inf, 10, 12}, {0, -inf, 10, 10, 12},
    };
    for (const SamplingLattice& lattice : cases) {
        SamplingDrawReport report;
        drawSamplingLattice(lattice, buffer, report);
        EXPECT_FALSE(report.drawn);
        EXPECT_EQ(0u, report.markers);
    }
    for (std::uint32_t p : pixels)
        EXPECT_EQ(7u, p);

    // The tiniest positive spacing ends its decimation; huge but finite
    // positions are held before they become pixels.
    SamplingDrawReport report;
    // 5e-324 is the smallest positive double. Tenfold steps would need more than 320 rounds to
    // reach a drawable spacing, while 10^19 is the last power of ten a 64-bit skip can hold, so
    // the loop needs an end of its own.
    drawSamplingLattice({-1e300, -1e300, 1e300, 1e300, 5e-324}, buffer, report);
    drawSamplingLattice({-1e300, 1e300, 1e300, -1e300, 10.0}, buffer, report);
    EXPECT_LE(report.markers, 4u);

    // A frame without extent lays out no lattice.
    OrthoSamplingView view;
    SamplingLattice out;
    EXPECT_FALSE(layoutSamplingLattice(view, 0, 10, 1.0, 0.5, 0.5, &out));
    // The frame is sound this time, so the refusal comes from the zoom alone.
    view.zoom = nan;
    EXPECT_FALSE(layoutSamplingLattice(view, 10, 10, 1.0, 0.5, 0.5, &out));
}

TEST_F(SamplingToolTest, ADegenerateFrameDrawsNothing)
{
    // One pixel: no spacing can be computed, B would be 0.
    auto* fake = static_cast<FakeProjection*>(projection.get());
    fake->width = 1;
    fake->height = 1;
    ASSERT_EQ(S_OK, draw(&keys[0], 250.0));
    EXPECT_FALSE(tool->lastDraw(&keys[0]).drawn);
    for (std::uint32_t p : pixels)
        ASSERT_EQ(kFill, p);
}

TEST_F(SamplingToolTest, TheCountIsComputedInTheBackgroundWithItsOwnGridAndAnnouncedOnMain)
{
    ASSERT_EQ(S_OK, draw(&keys[0], 1000.0));
    // The draw itself counts nothing: it queues one task, and no number is announced until that
    // task has run.
    ASSERT_EQ(1u, background.size());
    EXPECT_TRUE(announced.empty());
    // Another view of another frame draws before the task runs: the tool's
    // grid now holds that frame, which the task must not see.
    Holder<IOrthoProjection> small;
    ASSERT_EQ(S_OK, (createObject<IOrthoProjection, FakeProjection>(small.put())));
    static_cast<FakeProjection*>(small.get())->width = 200;
    static_cast<FakeProjection*>(small.get())->height = 100;
    // The second projection differs in its identifier as well as its size, so the two cannot be
    // taken for the same one.
    static_cast<FakeProjection*>(small.get())->id = makeGuid("6E0F4C11-2B1A-4C55-9D7E-3A2B1C0D9E90");
    projections[&keys[1]] = small;
    ASSERT_EQ(S_OK, draw(&keys[1], 1000.0));
    runQueued();
    runQueued();
    ASSERT_EQ(2u, announced.size());
    // 1000 × 500 at distance 1: 100 × 50 points.
    EXPECT_EQ(5000u, announced[0].count);
    // 1000 pixels of 0.1 units are 100 units, or 100 columns at distance 1; 500 pixels give 50
    // rows. The raw figure is 36 for each of the 5000 points.
    EXPECT_EQ(5000u * 36u, announced[0].raw);
    EXPECT_EQ(1.0, announced[0].distance);
    EXPECT_EQ(5000u, tool->entryOf(&keys[0])->pointCount);
    // 200 × 100: 20 × 10.
    EXPECT_EQ(200u, announced[1].count);
    EXPECT_EQ(std::u16string(u"Local"), systems.back());
}

TEST_F(SamplingToolTest, ALateCountDoesNotUndoAnEditedSampling)
{
    ASSERT_EQ(S_OK, draw(&keys[0], 1000.0));
    // The edit falls between the draw and the count it queued. The late task would bring 5000 for
    // distance 1, and the entry has to keep 1234.
    ASSERT_EQ(S_OK, tool->setCurrentSampling(0.5, 1234, 1234 * 36));
    runQueued();
    runQueued();
    EXPECT_TRUE(announced.empty());
    EXPECT_EQ(1234u, tool->entryOf(&keys[0])->pointCount);
    ASSERT_EQ(1u, status.size());
    // An edit is reported through showStatus and not through announce, which stays silent here.
    EXPECT_EQ(0.5, status[0].distance);
    // The edit marks the entry dirty: the next draw lays the lattice out
    // for 0.5 (spacing 5).
    ASSERT_EQ(S_OK, draw(&keys[0], 1000.0));
    // 0.5 units are 5 pixels of 0.1, and zoom 1000 shows a 1000-pixel frame at one view pixel
    // each: 1000 / 1000 × 5 = 5.
    EXPECT_NEAR(5.0, tool->entryOf(&keys[0])->spacing, 1e-9);
}

TEST_F(SamplingToolTest, CurrentSamplingAndProjectionNeedTheCurrentViewsEntry)
{
    Holder<IOrthoSampler> s;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    Holder<IOrthoProjection> p;
    EXPECT_EQ(E_FAIL, tool->getCurrentSampling(s.put(), &w, &h));
    EXPECT_EQ(E_FAIL, tool->getCurrentProjection(p.put()));
    // Setting without a current view is no error: it answers S_FALSE and shows no status, while
    // the getters fail.
    EXPECT_EQ(S_FALSE, tool->setCurrentSampling(2.0, 1, 36));
    EXPECT_TRUE(status.empty());
    // There is no current view yet, and the answer is E_POINTER instead of E_FAIL, so the pointer
    // is checked before the entry is looked up.
    EXPECT_EQ(E_POINTER, tool->getCurrentSampling(nullptr, &w, &h));
    EXPECT_EQ(E_POINTER, tool->getCurrentProjection(nullptr));

    ASSERT_EQ(S_OK, draw(&keys[0], 1000.0));
    ASSERT_EQ(S_OK, tool->getCurrentSampling(s.put(), &w, &h));
    EXPECT_EQ(sampler.get(), s.get());
    EXPECT_EQ(1000u, w);
    EXPECT_EQ(500u, h);
    ASSERT_EQ(S_OK, tool->getCurrentProjection(p.put()));
    EXPECT_EQ(projection.get(), p.get());
}

// The tool has 16 entries, which the first loop fills with one use each. Two more draws bring view
// 0 to three uses and one more brings view 1 to two, so entry 2 is the first with a single use and
// gives way to view 16.
TEST_F(SamplingToolTest, SeventeenViewsRecycleTheLeastUsedEntryAndTheEarliestOnATie)
{
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(S_OK, draw(&keys[i], 1000.0));
    // View 0 drawn twice more, view 1 once more: entry 2 is the first of
    // the least use.
    ASSERT_EQ(S_OK, draw(&keys[0], 1000.0));
    ASSERT_EQ(S_OK, draw(&keys[0], 1000.0));
    ASSERT_EQ(S_OK, draw(&keys[1], 1000.0));
    ASSERT_EQ(S_OK, draw(&keys[16], 1000.0));
    EXPECT_EQ(&keys[16], tool->entryAt(2).viewKey);
    EXPECT_EQ(nullptr, tool->entryOf(&keys[2]));
    EXPECT_EQ(&keys[16], tool->currentViewKey());
    // This second use lifts entry 2 above the entries used once; otherwise it could tie with them
    // and, being the earliest, be taken again instead of entry 3.
    ASSERT_EQ(S_OK, draw(&keys[16], 1000.0));
    ASSERT_EQ(S_OK, draw(&keys[17], 1000.0));
    EXPECT_EQ(&keys[17], tool->entryAt(3).viewKey);
}

TEST_F(SamplingToolTest, TheNothingKindChangesNoEntryAndADroppedViewStartsAfresh)
{
    OrthoSamplingView nothing = viewOf(&keys[0], 1000.0);
    nothing.viewKind = kSamplingNothingKind;
    EXPECT_EQ(S_FALSE, tool->draw(nothing, PixelBuffer{pixels.data(), 400, 300}, &text));
    EXPECT_EQ(nullptr, tool->entryOf(&keys[0]));
    EXPECT_TRUE(background.empty());

    ASSERT_EQ(S_OK, draw(&keys[0], 1000.0));
    ASSERT_NE(nullptr, tool->entryOf(&keys[0]));
    // The view host drops the view: its entries go in every live tool.
    resetOrthoOverlayEntries(&keys[0]);
    EXPECT_EQ(nullptr, tool->entryOf(&keys[0]));
    Holder<IOrthoProjection> p;
    EXPECT_EQ(E_FAIL, tool->getCurrentProjection(p.put()));
    // A count task of the dropped view finds no entry to fill.
    runQueued();
    runQueued();
    EXPECT_TRUE(announced.empty());
}

TEST_F(SamplingToolTest, ActivatingAKnownViewAnnouncesItsNumbersAgain)
{
    ASSERT_EQ(S_OK, draw(&keys[0], 1000.0));
    runQueued();
    runQueued();
    ASSERT_EQ(S_OK, draw(&keys[1], 1000.0));
    runQueued();
    runQueued();
    // Drops the numbers of the two counts, so what is found below comes from the activation. No
    // queue is run after it: the 5000 is the count the entry already held.
    announced.clear();
    ASSERT_EQ(S_OK, tool->activateView(viewOf(&keys[0], 1000.0)));
    EXPECT_EQ(&keys[0], tool->currentViewKey());
    ASSERT_EQ(1u, announced.size());
    EXPECT_EQ(5000u, announced[0].count);
}

TEST_F(SamplingToolTest, TheActivatedViewBecomesEveryToolsCurrentOneWithItsProjection)
{
    Holder<IOrthoProjection> second;
    ASSERT_EQ(S_OK, (createObject<IOrthoProjection, FakeProjection>(second.put())));
    projections[&keys[1]] = second;
    ASSERT_EQ(S_OK, draw(&keys[0], 1000.0));
    ASSERT_EQ(S_OK, draw(&keys[1], 1000.0));
    runQueued();
    runQueued();

    struct Case {
        const void* key;
        std::int32_t kind;
        const void* current;
        IOrthoProjection* projection;
    };
    // The cases build on each other. The third expects view 0 because the second made it current,
    // and a view of kind 0 must not change that.
    const Case cases[] = {
        {&keys[1], kOrthoViewKind, &keys[1], second.get()},
        {&keys[0], kOrthoViewKind, &keys[0], projection.get()},
        // A view that shows no ortho projection leaves the current one.
        {&keys[1], 0, &keys[0], projection.get()},
    };
    for (const Case& c : cases) {
        // The trace shows the index of the case, which a failed check inside the loop would not
        // tell.
        SCOPED_TRACE(&c - cases);
        OrthoSamplingView view = viewOf(c.key, 1000.0);
        view.viewKind = c.kind;
        activateOrthoSamplingTools(view);
        EXPECT_EQ(c.current, tool->currentViewKey());
        Holder<IOrthoProjection> shown;
        ASSERT_EQ(S_OK, tool->getCurrentProjection(shown.put()));
        EXPECT_EQ(c.projection, shown.get());
    }
}

TEST_F(SamplingToolTest, TheToolAnswersItsIdentifierAndIsCounted)
{
    // Taken while the fixture's tool is alive, so the count has to fall by one once that tool is
    // gone.
    const std::uint32_t before = orthoSamplingToolCount();
    EXPECT_EQ(tool.get(), currentOrthoSamplingTool());
    Holder<IUnknown> asTool;
    EXPECT_EQ(S_OK, tool->QueryInterface(kOrthoSamplingToolId, reinterpret_cast<void**>(asTool.put())));
    GUID id{};
    ASSERT_EQ(S_OK, tool->getToolIdentifier(&id));
    EXPECT_EQ(kOrthoSamplingToolId, id);
    // The queried pointer holds a reference of its own. Were it kept, clearing the fixture's
    // holder would not destroy the tool and the count would not change.
    asTool = nullptr;
    tool = nullptr;
    EXPECT_EQ(before - 1, orthoSamplingToolCount());
}

} // namespace
} // namespace vm
