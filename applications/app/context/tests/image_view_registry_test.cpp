/*
 * Checks the image view registry and two matrix helpers against small COM objects written for the
 * purpose. The fixture tests register FakeView objects, which report a client rectangle and a
 * state, and then read back what the registry stored, painted or repainted. LoggingOverlay objects
 * write their draw and event calls into one shared log, so a single comparison covers order and
 * arguments. Overlays reach the registry in two ways, as listeners added to it and through the
 * FixedLists it was created with. The registry keeps entries of its own, so a test that moves a
 * view calls refreshImageViews before painting.
 */
#include "applications/app/context/image_view_registry.h"

#include "applications/render/scene/view_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// A view: its window counts repaints, its state is a 100 x 100 client
// area at `origin` on the screen showing `imageIndex`.
class FakeView final : public ComObject<FakeView, IViewWindow, IImageViewStateProvider> {
public:
    HRESULT invalidateView(bool) override
    {
        ++repaints;
        return S_OK;
    }
    HRESULT getCursorPosition(std::int32_t*, std::int32_t*) override { return E_NOTIMPL; }
    // The rectangle and the translation are in client coordinates; the registry moves them to the
    // screen by the view's origin. translateY is left as the caller set it, and the expected
    // inverse further down counts on zero there.
    HRESULT getImageViewState(ImageViewContext* state) override
    {
        state->imageIndex = imageIndex;
        state->viewKind = 0;
        state->subKind = subKind;
        state->rect = {0, 0, 100, 100};
        state->scale = 2.0;
        state->translateX = 10.0;
        return S_OK;
    }
    CursorPosition clientToScreen(CursorPosition client) override { return {client.x + origin.x, client.y + origin.y}; }
    HRESULT selectDashboardItem(std::int32_t value) override
    {
        selected.push_back(value);
        return S_OK;
    }

    // The class has several interface bases, so the way to IUnknown is spelled out through
    // IViewWindow. The tests compare the stored window with this very pointer, so both sides must
    // take the same way.
    IUnknown* window() { return static_cast<IViewWindow*>(this); }

    CursorPosition origin;
    std::int32_t imageIndex = 0;
    std::int32_t subKind = 0;
    int repaints = 0;
    std::vector<std::int32_t> selected;
};

// Adds nothing to IUnknown: it is only an identity by which removeRegistryListener can find a
// listener.
struct IOtherKey : IUnknown {
    static constexpr IID IID_ = makeGuid("E2F78BE8-0000-4000-8000-000000000001");
};

// An overlay that writes what it was asked into a shared log.
class LoggingOverlay final : public ComObject<LoggingOverlay, IImageViewOverlayDrawer, IOtherKey> {
public:
    // ComObject would answer IOtherKey for every overlay, because it is among the bases. The check
    // hides it unless answersKey is set, so the key picks out one chosen overlay.
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (iid == iidOf<IOtherKey>() && !answersKey)
            return E_NOINTERFACE;
        return ComObject::QueryInterface(iid, out);
    }
    HRESULT drawImageOverlay(const ImageViewContext& view, ImageDrawContext*) override
    {
        log->push_back(name + " one " + std::to_string(view.rect.left));
        return S_OK;
    }
    HRESULT drawPairOverlay(const ImageViewContext& view, const ImageViewContext& other, std::int32_t side,
                            ImageDrawContext*) override
    {
        log->push_back(name + " pair " + std::to_string(view.rect.left) + ">" + std::to_string(other.rect.left) +
                       " side " + std::to_string(side));
        return S_OK;
    }
    // data is read as an index for the two registration codes alone, since other codes may carry
    // something else or null. repaint is written on every call, also with false.
    HRESULT onEvent(std::uint32_t code, void* data, bool* repaint) override
    {
        std::string text = name + " event " + std::to_string(code);
        if (data && (code == kImageViewRegistered || code == kImageViewUnregistered))
            text += " index " + std::to_string(*static_cast<std::int32_t*>(data));
        log->push_back(text);
        *repaint = wantsRepaint;
        return S_OK;
    }

    std::string name;
    std::vector<std::string>* log = nullptr;
    bool wantsRepaint = false;
    bool answersKey = false;
};

// The list number is used as the array index, so it must be 0 or 1. The holders are copied out on
// each call, so a test can change the lists in between. With fail set, out is not touched.
class FixedLists final : public ImageViewOverlayLists {
public:
    HRESULT getOverlays(int list, std::vector<Holder<IImageViewOverlayDrawer>>* out) override
    {
        if (fail)
            return E_FAIL;
        *out = lists[list];
        return S_OK;
    }
    std::vector<Holder<IImageViewOverlayDrawer>> lists[2];
    bool fail = false;
};

struct RegistryFixture : ::testing::Test {
    // The registry gets the address of lists and asks it again at later events and paints, so
    // lists has to outlive it. That holds because members are destroyed in reverse order and lists
    // is declared first.
    void SetUp() override { ASSERT_EQ(S_OK, createImageViewRegistry(registry.put(), &lists)); }

    Holder<FakeView> makeView(std::int32_t x, std::int32_t y, std::int32_t image = 0)
    {
        Holder<FakeView> view;
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's arguments.
        EXPECT_EQ(S_OK, (createObject<FakeView, FakeView>(view.put())));
        view->origin = {x, y};
        view->imageIndex = image;
        return view;
    }

    std::int32_t add(FakeView* view, std::int32_t value = 0)
    {
        // -7 is neither a valid index nor the -1 of a failed registration, so an index left
        // unwritten shows up in the caller's comparison.
        std::int32_t index = -7;
        EXPECT_EQ(S_OK, registry->registerImageView(&index, view->window(), view, value));
        return index;
    }

    Holder<LoggingOverlay> makeOverlay(const std::string& name)
    {
        Holder<LoggingOverlay> overlay;
        EXPECT_EQ(S_OK, (createObject<LoggingOverlay, LoggingOverlay>(overlay.put())));
        overlay->name = name;
        // The log is borrowed, so an overlay must not be called after the fixture is gone.
        overlay->log = &log;
        return overlay;
    }

    FixedLists lists;
    Holder<IImageViewRegistry> registry;
    std::vector<std::string> log;
};

// A covers 0 to 100 in x and y while B is placed around it. With B at x = 104 the gap is 104 - 100
// = 4 and they touch; at 105 it is 5 and they do not. An overlap of 3 px still counts as touching,
// a position past the corner does not. In the last case B shows no image, so A has no neighbour,
// yet B still finds A: what counts is the neighbour's image.
TEST_F(RegistryFixture, NeighboursTouchAcrossGapsBelowFivePixels)
{
    struct Case {
        const char* what;
        std::int32_t x;
        std::int32_t y;
        std::int32_t image;
        // The side of A that B touches, and of B that A touches; -1 none.
        std::int32_t sideOfA;
        std::int32_t sideOfB;
    };
    const Case cases[] = {
        {"right, 4 px", 104, 0, 0, ImageViewSide::Right, ImageViewSide::Left},
        {"right, 5 px", 105, 0, 0, -1, -1},
        {"left, 4 px", -104, 0, 3, ImageViewSide::Left, ImageViewSide::Right},
        {"below, 4 px", 0, 104, 0, ImageViewSide::Below, ImageViewSide::Above},
        {"below, 5 px", 0, 105, 0, -1, -1},
        {"above, 4 px, shifted", 50, -104, 0, ImageViewSide::Above, ImageViewSide::Below},
        {"below, overlapping by 3 px", 0, 97, 0, ImageViewSide::Below, ImageViewSide::Above},
        {"diagonal", 104, 104, 0, -1, -1},
        {"right, 4 px, without image", 104, 0, -1, -1, ImageViewSide::Left},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Holder<IImageViewRegistry> fresh;
        ASSERT_EQ(S_OK, createImageViewRegistry(fresh.put(), &lists));
        // add registers through the member, so it has to be replaced as well. A new registry for
        // each case makes A index 0 and B index 1 again and leaves the listener of the previous
        // case behind.
        registry = fresh;
        Holder<FakeView> a = makeView(0, 0);
        Holder<FakeView> b = makeView(c.x, c.y, c.image);
        const std::int32_t ia = add(a.get());
        const std::int32_t ib = add(b.get());
        Holder<LoggingOverlay> overlay = makeOverlay("L");
        ASSERT_EQ(S_OK, registry->addRegistryListener(overlay.get()));

        log.clear();
        ASSERT_EQ(S_OK, registry->paintViewOverlays(ia, nullptr));
        std::vector<std::string> expected;
        if (c.sideOfA >= 0)
            expected.push_back("L pair 0>" + std::to_string(c.x) + " side " + std::to_string(c.sideOfA));
        expected.push_back("L one 0");
        EXPECT_EQ(expected, log);

        log.clear();
        ASSERT_EQ(S_OK, registry->paintViewOverlays(ib, nullptr));
        expected.clear();
        if (c.sideOfB >= 0)
            expected.push_back("L pair " + std::to_string(c.x) + ">0 side " + std::to_string(c.sideOfB));
        expected.push_back("L one " + std::to_string(c.x));
        EXPECT_EQ(expected, log);

        // Only a touching neighbour that shows an image is repainted.
        a->repaints = b->repaints = 0;
        registry->invalidateAdjacentViews(ia);
        // The side of A decides here, so in the last case B is not repainted, although it touches
        // A when seen from its own side.
        EXPECT_EQ(c.sideOfA >= 0 ? 1 : 0, b->repaints);
        EXPECT_EQ(0, a->repaints);
    }
}

TEST_F(RegistryFixture, EntriesAreCopiesAndFreedOnesAreReused)
{
    Holder<FakeView> first = makeView(300, 200, 4);
    Holder<LoggingOverlay> overlay = makeOverlay("L");
    ASSERT_EQ(S_OK, registry->addRegistryListener(overlay.get()));
    ASSERT_EQ(0, add(first.get(), 17));

    ImageViewContext entry;
    ASSERT_EQ(S_OK, registry->getImageViewEntry(0, &entry));
    EXPECT_EQ(first->window(), entry.window);
    EXPECT_EQ(4, entry.imageIndex);
    EXPECT_EQ(17, entry.registrationValue);
    // The client rectangle and the similarity are stored on the screen.
    EXPECT_EQ(300, entry.rect.left);
    // The bottom edge is the client's 100 plus the origin's 200. translateX becomes 10 + 300 =
    // 310, and the inverse follows: 1 / 2 = 0.5, -310 / 2 = -155 across and -200 / 2 = -100 down.
    EXPECT_EQ(300, entry.rect.bottom);
    EXPECT_DOUBLE_EQ(310.0, entry.translateX);
    EXPECT_DOUBLE_EQ(2.0, entry.matrix[0]);
    EXPECT_DOUBLE_EQ(310.0, entry.matrix[4]);
    EXPECT_DOUBLE_EQ(0.5, entry.inverse[0]);
    EXPECT_DOUBLE_EQ(-155.0, entry.inverse[4]);
    EXPECT_DOUBLE_EQ(-100.0, entry.inverse[5]);

    // Many later registrations move the array; the copy stays whole.
    std::vector<Holder<FakeView>> more;
    for (int i = 0; i < 40; ++i) {
        more.push_back(makeView(i, 0));
        // The first view holds entry 0, so the loop's views get 1 to 40.
        EXPECT_EQ(i + 1, add(more.back().get()));
    }
    EXPECT_EQ(first->window(), entry.window);
    EXPECT_EQ(300, entry.rect.left);
    EXPECT_EQ(41, registry->getImageViewCount());
    EXPECT_TRUE(log.empty()) << "registering into fresh entries tells no listener";

    // Unregistering frees the entry, the next registration reuses it and
    // says so.
    ASSERT_EQ(S_OK, registry->unregisterImageView(0));
    // A freed entry cannot be freed twice, but its index stays in range: reading it succeeds and
    // gives a null window and -1 for the image and the kind.
    EXPECT_EQ(E_INVALIDARG, registry->unregisterImageView(0));
    ASSERT_EQ(S_OK, registry->getImageViewEntry(0, &entry));
    EXPECT_EQ(nullptr, entry.window);
    EXPECT_EQ(-1, entry.imageIndex);
    EXPECT_EQ(-1, entry.viewKind);
    Holder<FakeView> again = makeView(0, 0);
    EXPECT_EQ(0, add(again.get()));
    // These are the events of the whole test, 22017 when entry 0 is freed and 22016 when it is
    // taken again.
    EXPECT_EQ((std::vector<std::string>{"L event 22017 index 0", "L event 22016 index 0"}), log);
    // Reuse leaves the array at 41 entries, so 41 is the first index past the end in the check
    // below.
    EXPECT_EQ(41, registry->getImageViewCount());

    EXPECT_EQ(E_INVALIDARG, registry->getImageViewEntry(41, &entry));
    EXPECT_EQ(E_INVALIDARG, registry->getImageViewEntry(-1, &entry));
    EXPECT_EQ(E_POINTER, registry->getImageViewEntry(0, nullptr));
    std::int32_t index = 0;
    EXPECT_EQ(E_INVALIDARG, registry->registerImageView(&index, nullptr, again.get(), 0));
    // The failed registration has replaced the 0 that index held before.
    EXPECT_EQ(-1, index);
}

TEST_F(RegistryFixture, EventsReachListenersThenBothListsAndRepaintWhenAsked)
{
    Holder<FakeView> view = makeView(0, 0);
    Holder<FakeView> dashboard = makeView(200, 0);
    dashboard->subKind = kDashboardViewSubKind;
    add(view.get());
    add(dashboard.get(), 9);
    // Only the view with the dashboard's subKind is told its registration value, here 9.
    EXPECT_EQ(std::vector<std::int32_t>{9}, dashboard->selected);

    Holder<LoggingOverlay> listener = makeOverlay("L");
    listener->answersKey = true;
    Holder<LoggingOverlay> a = makeOverlay("A");
    Holder<LoggingOverlay> b = makeOverlay("B");
    Holder<LoggingOverlay> c = makeOverlay("C");
    ASSERT_EQ(S_OK, registry->addRegistryListener(listener.get()));
    lists.lists[0] = {Holder<IImageViewOverlayDrawer>(a.get()), Holder<IImageViewOverlayDrawer>(b.get())};
    lists.lists[1] = {Holder<IImageViewOverlayDrawer>(c.get())};

    registry->onRegistryAppEvent(0x5300, nullptr);
    // 0x5300 is 21248. The first list is asked from its end, B before A, so that the overlay
    // painted last hears an event first.
    EXPECT_EQ((std::vector<std::string>{"L event 21248", "B event 21248", "A event 21248", "C event 21248"}), log);
    EXPECT_EQ(0, view->repaints);
    c->wantsRepaint = true;
    registry->onRegistryAppEvent(0x5300, nullptr);
    // One overlay asking is enough, and each registered view is repainted once for the event.
    EXPECT_EQ(1, view->repaints);
    EXPECT_EQ(1, dashboard->repaints);

    // Display flags repaint only when they change.
    registry->setViewDisplayFlags(ImageViewDisplay::Matches | ImageViewDisplay::SharedPoints);
    EXPECT_EQ(2, view->repaints);
    // 0x03 is the same two flags written as a number, so nothing changes and the count stays at 2:
    // one repaint from the event, one from the first flags call.
    registry->setViewDisplayFlags(0x03);
    EXPECT_EQ(2, view->repaints);
    EXPECT_EQ(0x03u, registry->getViewDisplayFlags());

    // Painting: pairs by the listeners then the first list, then each
    // view's own drawing by the first list then the listeners.
    view->imageIndex = 0;
    dashboard->origin = {103, 0};
    // At x = 103 the dashboard is 3 px from the other view and touches it. The registry's entry
    // still holds x = 200 from the registration, so it must be refreshed before the paint.
    registry->refreshImageViews();
    log.clear();
    ASSERT_EQ(S_OK, registry->paintViewOverlays(0, nullptr));
    // The first list runs forwards here, unlike for events, and C of the second list draws
    // nothing.
    EXPECT_EQ((std::vector<std::string>{"L pair 0>103 side 1", "A pair 0>103 side 1", "B pair 0>103 side 1", "A one 0",
                                        "B one 0", "L one 0"}),
              log);
    lists.fail = true;
    EXPECT_EQ(E_FAIL, registry->paintViewOverlays(0, nullptr));
    lists.fail = false;

    // A listener goes by the key it answers.
    EXPECT_FALSE(registry->removeRegistryListener(iidOf<IViewWindow>()));
    EXPECT_TRUE(registry->removeRegistryListener(iidOf<IOtherKey>()));
    EXPECT_FALSE(registry->removeRegistryListener(iidOf<IOtherKey>()));
    log.clear();
    registry->onRegistryAppEvent(1, nullptr);
    // With the listener removed, the three overlays of the two lists are left.
    EXPECT_EQ(3u, log.size());
}

TEST(ImageViewMatrixTest, ComposesAndInverts)
{
    const double affine[6] = {0.0, 1.0, -1.0, 0.0, 0.25, -0.5};
    double m[6];
    // The scale applies to the affine's own translation before the new one is added: 0.25 * 4 + 10
    // = 11 and -0.5 * 4 + 20 = 18.
    composeSimilarity2D(affine, 4.0, 10.0, 20.0, m);
    const double expected[6] = {0.0, 4.0, -4.0, 0.0, 11.0, 18.0};
    for (int i = 0; i < 6; ++i)
        EXPECT_DOUBLE_EQ(expected[i], m[i]);
    double inv[6];
    ASSERT_TRUE(invertAffine2D(m, inv));
    // (3, 5) there and back.
    const double x = 3 * m[0] + 5 * m[2] + m[4];
    // The point lands on x = 5 * -4 + 11 = -9 and y = 3 * 4 + 18 = 30, from where the inverse has
    // to bring it back.
    const double y = 3 * m[1] + 5 * m[3] + m[5];
    EXPECT_DOUBLE_EQ(3.0, x * inv[0] + y * inv[2] + inv[4]);
    EXPECT_DOUBLE_EQ(5.0, x * inv[1] + y * inv[3] + inv[5]);
    const double singular[6] = {1.0, 2.0, 2.0, 4.0, 0.0, 0.0};
    // The determinant is 1 * 4 - 2 * 2 = 0. The call fails but still writes inv: the inversion
    // above left 0 in inv[0] and -4.5 in inv[4], and the values of the identity replace them.
    EXPECT_FALSE(invertAffine2D(singular, inv));
    EXPECT_DOUBLE_EQ(1.0, inv[0]);
    EXPECT_DOUBLE_EQ(0.0, inv[4]);
}

} // namespace
} // namespace vm
