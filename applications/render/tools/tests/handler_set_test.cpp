/*
 * Pins down how a handler set picks handlers by priority, removes them, attaches them, holds the
 * mouse capture and passes keys on. Tests fill a set with FakeHandler objects, whose fields decide
 * what they answer, then check returned pointers, the attached counts or the calls written to a
 * shared CallLog. Attachment tests first add the set to a router, because a set outside one leaves
 * its handlers unattached. The tests keep their own reference to each handler, so it can still be
 * examined after the set drops it.
 */
#include "applications/core/base/memory.h"
#include "applications/render/tools/handler_set.h"
#include "applications/render/tools/tests/input_test_support.h"
#include "applications/render/tools/view_host.h"
#include "applications/render/tools/view_input_router.h"

#include <gtest/gtest.h>

namespace vm {
namespace {

using testing::CallLog;
using testing::FakeCaptureWindow;
using testing::FakeHandler;

// The log may be null when a test does not look at calls. The default priority is above 0, so a
// handler takes part in lookups unless told otherwise.
Holder<FakeHandler> makeHandler(const char* name, CallLog* log, std::uint32_t priority = 1000)
{
    return Holder<FakeHandler>::adopt(new FakeHandler(name, log, priority));
}

// EXPECT rather than ASSERT, since ASSERT needs a void function; on failure the caller goes on
// with whatever the holder contains.
Holder<IHandlerSet> makeSet()
{
    Holder<IHandlerSet> set;
    EXPECT_EQ(S_OK, createHandlerSet(set.put()));
    return set;
}

// The handlers of the set in order, by the name of their fake.
std::vector<IViewInputHandler*> order(IHandlerSet* set)
{
    std::vector<IViewInputHandler*> out;
    for (std::uint32_t i = 0; i < set->getHandlerCount(); ++i) {
        Holder<IViewInputHandler> h;
        EXPECT_EQ(S_OK, set->getHandlerAt(i, h.put()));
        // The pointer outlives h without a reference of its own, so it is good only while the set
        // or the test holds the handler.
        out.push_back(h.get());
    }
    return out;
}

// Ties break in opposite directions: first and second both offer 2000 and first is found, yet with
// both cursors at 7 second's 22 is shown. Since weak is added before them and still loses,
// position matters only between equals.
TEST(HandlerSetTest, EqualPrioritiesGiveTheFirstHandlerAndTheLastCursor)
{
    Holder<IHandlerSet> set = makeSet();
    Holder<FakeHandler> weak = makeHandler("weak", nullptr, 500);
    Holder<FakeHandler> first = makeHandler("first", nullptr, 2000);
    Holder<FakeHandler> second = makeHandler("second", nullptr, 2000);
    first->cursor = 11;
    first->cursorPriority = 7;
    second->cursor = 22;
    second->cursorPriority = 7;
    for (FakeHandler* h : {weak.get(), first.get(), second.get()})
        ASSERT_EQ(S_OK, set->addHandler(h));

    const ViewInputEvent event{nullptr, ViewInputKind::Move, 0, 0, 0, 0};
    Holder<IViewInputHandler> found;
    ASSERT_EQ(S_OK, set->findHandler(&event, found.put()));
    EXPECT_EQ(static_cast<IViewInputHandler*>(first.get()), found.get());
    std::uint32_t priority = 0;
    ASSERT_EQ(S_OK, set->getPriority(&event, &priority));
    EXPECT_EQ(2000u, priority);

    std::uint32_t cursor = 0;
    ASSERT_EQ(S_OK, set->getCursor(nullptr, &cursor, &priority));
    EXPECT_EQ(22u, cursor);
    EXPECT_EQ(7u, priority);

    // Nobody interested: no handler, and the set's own priority is 0.
    for (FakeHandler* h : {weak.get(), first.get(), second.get()}) {
        h->priority = 0;
        h->cursorPriority = 0;
    }
    // Priority 0 means no interest, not merely the lowest rank. The miss must also leave found
    // empty, although an earlier lookup filled it.
    EXPECT_EQ(S_FALSE, set->findHandler(&event, found.put()));
    EXPECT_EQ(nullptr, found.get());
    ASSERT_EQ(S_OK, set->getPriority(&event, &priority));
    EXPECT_EQ(0u, priority);
    ASSERT_EQ(S_OK, set->getCursor(nullptr, &cursor, &priority));
    EXPECT_EQ(0u, cursor);
    EXPECT_EQ(E_POINTER, set->findHandler(&event, nullptr));
}

// The failing handler comes first and claims 9000, so the set must both ignore that number and
// carry on to reach 300. One handler's error does not become the set's result.
TEST(HandlerSetTest, FailingHandlersAreSkippedForThePriority)
{
    Holder<IHandlerSet> set = makeSet();
    Holder<FakeHandler> failing = makeHandler("failing", nullptr, 9000);
    failing->priorityResult = E_FAIL;
    Holder<FakeHandler> fine = makeHandler("fine", nullptr, 300);
    ASSERT_EQ(S_OK, set->addHandler(failing.get()));
    ASSERT_EQ(S_OK, set->addHandler(fine.get()));
    const ViewInputEvent event{nullptr, ViewInputKind::Move, 0, 0, 0, 0};
    std::uint32_t priority = 0;
    ASSERT_EQ(S_OK, set->getPriority(&event, &priority));
    EXPECT_EQ(300u, priority);
}

TEST(HandlerSetTest, RemovalByIdKeepsOrderAndByPointerFillsTheGap)
{
    Holder<IHandlerSet> set = makeSet();
    Holder<FakeHandler> h[5] = {makeHandler("a", nullptr), makeHandler("b", nullptr), makeHandler("c", nullptr),
                                makeHandler("d", nullptr), makeHandler("e", nullptr)};
    // Only b gets an identifier of its own, so removal by it can match no other handler.
    h[1]->identifier = makeGuid("0A4E8D55-1C57-4B8F-9E1D-6B2F0C3A7D11");
    for (auto& handler : h)
        ASSERT_EQ(S_OK, set->addHandler(handler.get()));
    // Gives the interface pointer that the set hands out, so that comparisons are between like
    // pointers.
    auto p = [&](int i) { return static_cast<IViewInputHandler*>(h[i].get()); };

    // By tool identifier, keeping the others in order.
    Holder<IViewInputHandler> found;
    ASSERT_EQ(S_OK, set->findHandlerById(h[1]->identifier, found.put()));
    EXPECT_EQ(p(1), found.get());
    EXPECT_TRUE(set->removeHandlerById(h[1]->identifier));
    EXPECT_EQ((std::vector<IViewInputHandler*>{p(0), p(2), p(3), p(4)}), order(set.get()));

    // By an interface the handler answers: the first that answers it goes.
    EXPECT_TRUE(set->removeHandlerById(iidOf<IToolIdentity>()));
    // All the fakes answer IToolIdentity, but a single call removes just one: a goes, and c, d and
    // e keep their order.
    EXPECT_EQ((std::vector<IViewInputHandler*>{p(2), p(3), p(4)}), order(set.get()));
    EXPECT_FALSE(set->removeHandlerById(makeGuid("7C0B6A0E-29D4-4C66-8B3B-2A1F7E5D9C01")));
    EXPECT_EQ(E_FAIL, set->findHandlerById(makeGuid("7C0B6A0E-29D4-4C66-8B3B-2A1F7E5D9C01"), found.put()));

    // By pointer: the last handler moves into the gap.
    EXPECT_TRUE(set->removeHandler(p(2)));
    // From c, d, e the removal of c puts e into slot 0 and leaves d in slot 1. Order decides ties,
    // so removing by pointer can change which of two equal handlers wins.
    EXPECT_EQ((std::vector<IViewInputHandler*>{p(4), p(3)}), order(set.get()));
    EXPECT_FALSE(set->removeHandler(p(2)));
    // Two handlers remain, so 2 is the first index out of range.
    EXPECT_EQ(E_INVALIDARG, set->getHandlerAt(2, found.put()));
    EXPECT_EQ(E_POINTER, set->getHandlerAt(0, nullptr));

    // By now b, a and c have left by identifier, interface and pointer, and d and e leave here.
    // The reference counts below therefore cover every way out of the set.
    set->removeAllHandlers();
    EXPECT_EQ(0u, set->getHandlerCount());
    // Only the tests' references remain.
    for (auto& handler : h)
        EXPECT_EQ(1u, testing::referencesOf(static_cast<IViewInputHandler*>(handler.get())));
}

TEST(HandlerSetTest, HandlersAreAttachedOnlyWhileTheSetIsAttached)
{
    CallLog log;
    Holder<IHandlerSet> set = makeSet();
    Holder<FakeHandler> early = makeHandler("early", &log);
    Holder<FakeHandler> late = makeHandler("late", &log);
    ASSERT_EQ(S_OK, set->addHandler(early.get()));
    EXPECT_EQ(0, early->attached);

    Holder<IViewInputRouter> router;
    ASSERT_EQ(S_OK, createViewInputRouter(router.put()));
    ASSERT_EQ(S_OK, router->addHandlerSet(set.get()));
    // Joining the router attaches what the set already holds; late, added afterwards, is attached
    // by addHandler itself.
    EXPECT_EQ(1, early->attached);
    ASSERT_EQ(S_OK, set->addHandler(late.get()));
    EXPECT_EQ(1, late->attached);

    // Both handlers answer this interface, and early goes because it was added first.
    EXPECT_TRUE(set->removeHandlerById(iidOf<IToolIdentity>()));
    EXPECT_EQ(0, early->attached);
    // The set still holds late, but leaving the router must detach it all the same.
    EXPECT_TRUE(router->removeHandlerSet(set.get()));
    EXPECT_EQ(0, late->attached);
    EXPECT_EQ((CallLog{"early attach", "late attach", "early detach", "late detach"}), log);
    EXPECT_EQ(E_INVALIDARG, set->addHandler(nullptr));
}

// A handler of another set, given to this set's removeHandler, keeps its
// attachment.
TEST(HandlerSetTest, RemovingAForeignHandlerLeavesItAttached)
{
    Holder<IViewInputRouter> router;
    ASSERT_EQ(S_OK, createViewInputRouter(router.put()));
    Holder<IHandlerSet> mine = makeSet();
    Holder<IHandlerSet> other = makeSet();
    ASSERT_EQ(S_OK, router->addHandlerSet(mine.get()));
    ASSERT_EQ(S_OK, router->addHandlerSet(other.get()));
    Holder<FakeHandler> own = makeHandler("own", nullptr);
    Holder<FakeHandler> foreign = makeHandler("foreign", nullptr);
    ASSERT_EQ(S_OK, mine->addHandler(own.get()));
    ASSERT_EQ(S_OK, other->addHandler(foreign.get()));

    // The set must find the pointer in its own list before detaching anything; otherwise foreign
    // would lose its attachment while other still lists it.
    EXPECT_FALSE(mine->removeHandler(foreign.get()));
    EXPECT_EQ(1, foreign->attached);
    EXPECT_EQ(1u, other->getHandlerCount());
    EXPECT_TRUE(mine->removeHandler(own.get()));
    EXPECT_EQ(0, own->attached);
    router->removeHandlerSet(mine.get());
    router->removeHandlerSet(other.get());
}

TEST(HandlerSetTest, AHandlerTheListCannotTakeIsNotAttached)
{
    Holder<IViewInputRouter> router;
    ASSERT_EQ(S_OK, createViewInputRouter(router.put()));
    Holder<IHandlerSet> set = makeSet();
    ASSERT_EQ(S_OK, router->addHandlerSet(set.get()));
    Holder<FakeHandler> h[5] = {makeHandler("a", nullptr), makeHandler("b", nullptr), makeHandler("c", nullptr),
                                makeHandler("d", nullptr), makeHandler("e", nullptr)};
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(S_OK, set->addHandler(h[i].get()));
    {
        // The failure is confined to this block, so the four adds before it and the checks after
        // it run with normal allocation.
        vm::testing::FailAllocations fail(0);
        EXPECT_EQ(E_OUTOFMEMORY, set->addHandler(h[4].get()));
    }
    // The set is in a router, so a successful add would have attached the handler at once. A count
    // of 0 shows that a failed add leaves no attachment behind for a handler the set does not own.
    EXPECT_EQ(0, h[4]->attached);
    EXPECT_EQ(4u, set->getHandlerCount());
    router->removeHandlerSet(set.get());
}

// The calls pass the previous handler, the new one and the view. Capture is taken only when the
// new handler wants it and a view is given, and it is held until no handler wants it or the set is
// destroyed.
TEST(HandlerSetTest, CaptureFollowsTheActiveHandlerOnTheHostsWindow)
{
    Holder<FakeCaptureWindow> window = Holder<FakeCaptureWindow>::adopt(new FakeCaptureWindow());
    Holder<IViewHost> host;
    ASSERT_EQ(S_OK, createViewHost(host.put(), window.get(), nullptr));
    Holder<IHandlerSet> set = makeSet();
    Holder<FakeHandler> dragging = makeHandler("dragging", nullptr);
    dragging->capture = true;
    Holder<FakeHandler> hovering = makeHandler("hovering", nullptr);

    // Not wanted: nothing is taken.
    ASSERT_EQ(S_OK, set->onHandlerChanged(nullptr, hovering.get(), host.get()));
    EXPECT_EQ(0, window->grabs);
    // Wanted, but no view to take it on.
    ASSERT_EQ(S_OK, set->onHandlerChanged(nullptr, dragging.get(), nullptr));
    EXPECT_EQ(0, window->grabs);
    // Wanted with the view: taken once, however often it is still wanted.
    ASSERT_EQ(S_OK, set->onHandlerChanged(nullptr, dragging.get(), host.get()));
    // The same handler is both previous and new here, as when a drag continues, and the grab count
    // must stay at 1.
    ASSERT_EQ(S_OK, set->onHandlerChanged(dragging.get(), dragging.get(), host.get()));
    EXPECT_TRUE(window->held);
    EXPECT_EQ(1, window->grabs);
    // The handler ended: released, without a view.
    ASSERT_EQ(S_OK, set->onHandlerChanged(dragging.get(), nullptr, nullptr));
    // That call named no view, so the set has to remember from the grab where to release.
    EXPECT_FALSE(window->held);
    EXPECT_EQ(1, window->releases);

    // A set that goes away holding the capture lets it go.
    ASSERT_EQ(S_OK, set->onHandlerChanged(nullptr, dragging.get(), host.get()));
    // Drops the test's reference to the set while the capture is held; no onHandlerChanged call
    // comes first to release it.
    set.reset();
    EXPECT_FALSE(window->held);
}

TEST(HandlerSetTest, KeysGoFromTheLastProviderUntilOneConsumes)
{
    CallLog log;
    Holder<IHandlerSet> set = makeSet();
    Holder<FakeHandler> a = makeHandler("a", &log);
    Holder<FakeHandler> b = makeHandler("b", &log);
    Holder<FakeHandler> c = makeHandler("c", &log);
    for (FakeHandler* h : {a.get(), b.get(), c.get()})
        ASSERT_EQ(S_OK, set->addHandler(h));
    const ViewKeyEvent key{nullptr, 0, 0x20};
    EXPECT_EQ(S_OK, set->onKey(&key));
    // S_OK does not stop a key: all three handlers hear it, the last added first.
    EXPECT_EQ((CallLog{"c key", "b key", "a key"}), log);
    log.clear();
    b->keyResult = E_ABORT;
    // E_ABORT from b ends the round and becomes the set's own result, so a never hears this key.
    EXPECT_EQ(E_ABORT, set->onKey(&key));
    EXPECT_EQ((CallLog{"c key", "b key"}), log);
}

TEST(HandlerSetTest, AnswersBothSetIdentitiesOnOneTable)
{
    Holder<IHandlerSet> set = makeSet();
    Holder<IInputHandlerSet> plain;
    ASSERT_EQ(S_OK, set.queryTo(plain));
    // Equal addresses mean the base interface is answered by the same object pointer, not by a
    // separate one.
    EXPECT_EQ(static_cast<IInputHandlerSet*>(set.get()), plain.get());
    EXPECT_EQ(E_POINTER, createHandlerSet(nullptr));
}

} // namespace
} // namespace vm
