/*
 * Tests how a pane settles on a view type, makes or reuses the client for it, and passes sources,
 * cursors, drags and events on to that client. The pane gets its clients from the registry's
 * factories, asks the host for preferences and cursor objects, and tells the window which client
 * to show. Fakes play window, host and clients and record what they are told. A test acts on pane_
 * and then reads the client, those records and the switch button. A type outside the allowed mask
 * gives way to the source's wish for that dimension class, and without a wish to the default type.
 */
#include "applications/ui/context_view.h"

#include "applications/app/context/application_context.h"
#include "applications/core/base/object_model.h"
#include "platform/ui/timer_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vm {
namespace {

// Every type the table knows.
constexpr std::uint32_t kAllTypes = 0x1FFF;
// A type's number is not its bit: the 13 bits of kAllTypes cover types with numbers up to 30, so
// masks have to be built through this function.
std::uint32_t bitOf(std::uint32_t type) { return 1u << contextViewTypeMaskBit(type); }

class TestClient final : public ClientWindow {
public:
    // A refusal leaves the earlier source in place, and the pane then has to look for a type that
    // suits the new one.
    HRESULT setSource(IUnknown* object, bool explicitChoice) override
    {
        (void)explicitChoice;
        if (!acceptSources)
            return E_FAIL;
        source = Holder<IUnknown>(object);
        return S_OK;
    }
    bool onAttach(bool attached) override
    {
        attaches.push_back(attached);
        return true;
    }
    // Zero leaves the decision to the pane; another answer is passed on to the caller unchanged.
    std::int32_t dragQuery(std::uint32_t code, IUnknown* object) override
    {
        (void)code, (void)object;
        return dragAnswer;
    }

    // Null is recorded too, because a null object is how the pane takes the extra item away again.
    HRESULT setExtraObject(IUnknown* object) override
    {
        extras.emplace_back(object);
        return S_OK;
    }

    bool acceptSources = true;
    std::int32_t dragAnswer = 0;
    Holder<IUnknown> source;
    std::vector<Holder<IUnknown>> extras;
    std::vector<bool> attaches;
};

// Stands for a view context: the view types it asks for per class.
class TestViewContext final : public ComObject<TestViewContext, IViewContext> {
public:
    std::uint32_t capabilities() override { return 0; }
    std::uint32_t preferredViewType(std::uint32_t dimensionClass) override
    {
        // Zero means that the context asks for no type. Classes above 3 also get zero, which keeps
        // the index inside the array.
        return dimensionClass < 4 ? preferred[dimensionClass] : 0;
    }
    HRESULT createViewContent(IListContent**) override { return E_FAIL; }
    HRESULT createPanel(IPanelContent**) override { return E_FAIL; }
    HRESULT createAuxiliaryContent(IUnknown**) override { return E_FAIL; }
    HRESULT createMapViewContent(IUnknown**) override { return E_NOTIMPL; }
    HRESULT createSceneContent(IPropertyContent**) override { return E_FAIL; }
    HRESULT createSelection(IObjectSelection**) override { return E_FAIL; }

    std::uint32_t preferred[4] = {0, 0, 0, 0};
};

Holder<TestViewContext> makeContext()
{
    Holder<TestViewContext> context;
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns one. The inner parentheses keep the comma between the template arguments from
    // splitting the macro's arguments.
    EXPECT_EQ((createObject<TestViewContext, TestViewContext>(context.put())), S_OK);
    return context;
}

class TestPaneWindow final : public ContextViewWindow {
public:
    void* paneWindow() override { return this; }
    bool paneVisible() const override { return visible; }
    // A fixed width makes the switch button's place predictable: the tests expect it at 300 less
    // an offset that depends on the type.
    std::int32_t paneWidth() const override { return 300; }
    // Keeps the last state told for each window. The fixture passes a client's own address as its
    // window, so tests look the state up by client pointer.
    void showClientWindow(void* window, bool shown) override { shownWindows[window] = shown; }
    void placeSwitch(const SwitchRect& place) override { switchPlace = place; }
    void repaintPane() override {}

    bool visible = true;
    std::map<void*, bool> shownWindows;
    SwitchRect switchPlace{};
};

class TestPaneHost final : public ContextViewHost {
public:
    std::uint32_t preferredViewType(IUnknown* source, std::uint32_t dimensionClass) override
    {
        // The cast is unchecked, so a source given to a pane in these tests has to be a
        // TestViewContext.
        return static_cast<TestViewContext*>(source)->preferredViewType(dimensionClass);
    }
    HRESULT cursorObject(std::int32_t cursor, IUnknown** out) override
    {
        auto found = cursors.find(cursor);
        // A cursor without an entry reports failure. Tests erase an entry to let a cursor lose its
        // object.
        if (found == cursors.end())
            return E_FAIL;
        return found->second.copyTo(out);
    }
    // The out pointer carries a reference that belongs to the caller, hence the AddRef before it
    // is stored.
    HRESULT draggedViewContext(IUnknown* dragObject, IUnknown** out) override
    {
        // The tests drag the view context itself.
        dragObject->AddRef();
        *out = dragObject;
        return S_OK;
    }
    bool assignDropToCursor(IUnknown* viewContext, std::int32_t cursor) override
    {
        (void)viewContext;
        assignedCursor = cursor;
        return true;
    }
    bool shiftDown() const override { return shift; }
    bool hasMainFrame() const override { return frame; }
    void broadcastAppEvent(std::uint32_t code, void* data) override
    {
        if (code == kAppEventPaneClientSwitched)
            switches.push_back(*static_cast<ClientSwitchRecord*>(data));
    }
    void paneTypeChanged(ContextView& pane, std::uint32_t oldType, std::uint32_t newType) override
    {
        (void)pane;
        typeChanges.emplace_back(oldType, newType);
    }

    std::map<std::int32_t, Holder<IUnknown>> cursors;
    bool shift = false;
    bool frame = true;
    std::int32_t assignedCursor = -1;
    std::vector<ClientSwitchRecord> switches;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> typeChanges;
};

class ContextViewTest : public ::testing::Test {
protected:
    ContextViewTest()
    {
        addClient({5});
        addClient({12});
        addClient({16, 24});
        // Type 9 has a factory that counts its calls but returns an empty client, unlike types
        // such as 6 that have no factory here.
        registry_.add({9}, [this](ContextView&, void*) {
            ++made_[9];
            return ContextViewClient{}; // cannot be created
        });
        pane_.setAllowedViewTypes(kAllTypes, 5);
        pane_.setSwitch(&switch_);
    }

    // Registers one factory for a group of types, which then share a client. The client is filed
    // under the group's first type, so {16, 24} is found with clientOf(16).
    void addClient(std::initializer_list<std::uint32_t> types)
    {
        const std::uint32_t key = *types.begin();
        // The key is captured by value because the factory runs long after the initializer list is
        // gone.
        registry_.add(types, [this, key](ContextView&, void*) {
            ++made_[key];
            // Making a client again for the same key destroys the earlier one. That is fine for
            // the panes built inside loops, since each is gone before the next asks.
            clients_[key] = std::make_unique<TestClient>();
            clients_[key]->setBusyIndicator(&timers_, &busyBar_);
            return ContextViewClient{clients_[key].get(), clients_[key].get()};
        });
    }
    TestClient* clientOf(std::uint32_t key) { return clients_[key].get(); }

    class NullSwitchHost final : public ViewTypeSwitchHost {
        void resizeSwitch(std::int32_t, std::int32_t) override {}
        void repaintSwitch() override {}
        void setMouseCapture(bool) override {}
        bool holdsMouseCapture() const override { return false; }
        bool pointerInside() const override { return false; }
        void notifyPane(std::uint32_t, std::uint32_t) override {}
    };

    class IdleBusyBar final : public BusyBar {
        void start() override {}
        void stopRunning() override {}
        bool running() const override { return false; }
    };

    // The order of these members matters. The switch takes its host and the timers, and the pane
    // takes the registry, window and host, so both come after what they refer to and are destroyed
    // before it.
    ManualTimerHost timers_;
    IdleBusyBar busyBar_;
    std::map<std::uint32_t, std::unique_ptr<TestClient>> clients_;
    std::map<std::uint32_t, int> made_;
    ContextViewClientRegistry registry_;
    TestPaneWindow window_;
    TestPaneHost host_;
    NullSwitchHost switchHost_;
    ViewTypeSwitch switch_{switchHost_, timers_};
    ContextView pane_{3, &registry_, window_, host_};
};

TEST_F(ContextViewTest, NamesItsWindowByIndex) { EXPECT_EQ(pane_.windowName(), "VMView[3]"); }

// Stored types come back through the switch: whatever the pane refuses
// falls back to the default type.
TEST_F(ContextViewTest, RefusedOrUnknownTypesFallBackToTheDefault)
{
    const std::uint32_t sideMask = bitOf(8) | bitOf(9) | bitOf(16);
    // With no source set there is no preference to ask for, so a refused type goes straight to the
    // default. The last row has an empty mask and still yields 5: the default is not itself held
    // against the mask.
    const struct {
        std::uint32_t mask;
        std::uint32_t defaultType;
        std::uint32_t requested;
        std::uint32_t expected;
    } cases[] = {
        {kAllTypes, 5, 12, 12},
        {kAllTypes, 5, 99, 5},
        {kAllTypes, 5, 0, 5},
        {kAllTypes, 5, 0xFFFFFFFF, 5},
        {kAllTypes & ~bitOf(30), 5, 30, 5},
        {kAllTypes, 5, 24, 24},
        {sideMask, 16, 5, 16},
        {sideMask, 16, 8, 8},
        {sideMask, 16, 12, 16},
        {0, 5, 12, 5},
    };
    for (const auto& c : cases) {
        TestPaneWindow window;
        TestPaneHost host;
        ContextView pane(1, &registry_, window, host);
        pane.setAllowedViewTypes(c.mask, c.defaultType);
        pane.setContextViewType(c.requested);
        EXPECT_EQ(pane.currentViewType(), c.expected) << c.requested << " in mask " << c.mask;
    }
}

TEST_F(ContextViewTest, RefusedTypeTakesTheSourcePreferenceOfItsClassFirst)
{
    auto context = makeContext();
    context->preferred[1] = 29;
    context->preferred[2] = 10;
    pane_.setContextViewType(12);
    ASSERT_EQ(pane_.setContextViewSource(context.get(), false), S_OK); // the console takes it
    // The mask is narrowed only after the source is in place. Types 5 and 6 are now refused while
    // 29 and 10 stay allowed, so each request below has to go through the source's wish for its
    // class.
    pane_.setAllowedViewTypes(kAllTypes & ~bitOf(5) & ~bitOf(6), 12);
    pane_.setContextViewType(5); // class 1: the source's 29
    EXPECT_EQ(pane_.currentViewType(), 29u);
    pane_.setContextViewType(6); // class 2: the source's 10
    EXPECT_EQ(pane_.currentViewType(), 10u);
    pane_.setContextViewType(99); // class 3: nothing there, the default
    EXPECT_EQ(pane_.currentViewType(), 12u);
}

TEST_F(ContextViewTest, FollowedCursorIsZeroToThreeOrNone)
{
    // While following, a number outside 0 to 3 becomes -1. Once following is off the request no
    // longer counts: a pane that held 3 ends at 1 whether 0 or -1 is asked for, and one that held
    // none stays at -1.
    const struct {
        bool follow;
        std::int32_t start;
        std::int32_t requested;
        std::int32_t expected;
    } cases[] = {
        {true, -1, 0, 0},  {true, -1, 3, 3},   {true, 2, 9, -1}, {true, 2, 4, -1},  {true, 1, -7, -1},
        {true, 1, -1, -1}, {false, -1, 2, -1}, {false, 3, 0, 1}, {false, 3, -1, 1}, {false, 1, 2, 1},
    };
    for (const auto& c : cases) {
        TestPaneWindow window;
        TestPaneHost host;
        ContextView pane(1, &registry_, window, host);
        pane.setAllowedViewTypes(kAllTypes, 12);
        // The console keeps a cursor without asking for its object.
        pane.setContextViewType(12);
        // The start cursor has to be set before following is turned off, because afterwards the
        // pane does not take a new one.
        pane.setFollowedCursor(c.start);
        if (!c.follow)
            pane.disableCursorFollowing();
        pane.setFollowedCursor(c.requested);
        EXPECT_EQ(pane.followedCursor(), c.expected) << c.follow << " " << c.start << " → " << c.requested;
    }
}

TEST_F(ContextViewTest, CursorCommandsObeyTheFollowingRule)
{
    // The command numbers for the cursors are consecutive, so the first one plus 2 stands for
    // cursor 2.
    EXPECT_TRUE(pane_.onCommand(kCommandFollowFirstCursor + 2, 0));
    EXPECT_EQ(pane_.followedCursor(), 2);
    EXPECT_TRUE(pane_.isCommandChecked(kCommandFollowFirstCursor + 2));
    EXPECT_TRUE(pane_.onCommand(kCommandFollowNoCursor, 0));
    EXPECT_TRUE(pane_.isCommandChecked(kCommandFollowNoCursor));
    pane_.disableCursorFollowing();
    pane_.onCommand(kCommandFollowFirstCursor + 3, 0);
    EXPECT_EQ(pane_.followedCursor(), -1); // not following: left alone
}

TEST_F(ContextViewTest, SwitchKeepsClientsAndTellsThemTheyWereDetached)
{
    pane_.setContextViewType(12);
    TestClient* console = clientOf(12);
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(pane_.client(), console);
    console->setActive(true);
    // Gives the client an active flag and a pending timer, so the checks after the switch can show
    // that detaching clears both.
    console->startBusyIndicator();
    ASSERT_TRUE(console->busyTimerPending());

    pane_.setContextViewType(5);
    TestClient* image = clientOf(5);
    EXPECT_EQ(pane_.client(), image);
    // The type to return to belongs to the layouts; a switch keeps it.
    EXPECT_EQ(pane_.previousViewType(), 0u);
    EXPECT_FALSE(console->isActive());
    EXPECT_FALSE(console->busyTimerPending());
    // The detached client still exists, which is why it can be read here and can come back later
    // without its factory.
    EXPECT_EQ(console->attaches, (std::vector<bool>{true, false}));
    EXPECT_FALSE(window_.shownWindows[console]);
    EXPECT_TRUE(window_.shownWindows[image]);

    pane_.setContextViewType(12);
    EXPECT_EQ(pane_.client(), console);
    EXPECT_EQ(made_[12], 1); // kept, not made again
    EXPECT_EQ(console->attaches, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(window_.shownWindows[console]);
    EXPECT_FALSE(window_.shownWindows[image]);

    // Three type changes make three broadcasts. The first has no old window because the pane
    // started without a client.
    ASSERT_EQ(host_.switches.size(), 3u);
    EXPECT_EQ(host_.switches[0].oldWindow, nullptr);
    EXPECT_EQ(host_.switches[0].newWindow, console);
    EXPECT_EQ(host_.switches[1].oldWindow, console);
    EXPECT_EQ(host_.switches[1].newWindow, image);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> changes = {{0, 12}, {12, 5}, {5, 12}};
    EXPECT_EQ(host_.typeChanges, changes);
    EXPECT_EQ(switch_.shownType(), 12u);
}

TEST_F(ContextViewTest, TypesWithoutAClientLeaveThePaneWithout)
{
    auto context = makeContext();
    pane_.setContextViewType(12);
    ASSERT_EQ(pane_.setContextViewSource(context.get(), false), S_OK);
    // Types 6 and 30 have no factory and 9 has one that fails; the pane must end up the same way
    // for all three.
    for (std::uint32_t type : {6u, 30u, 9u}) {
        pane_.setContextViewType(type);
        EXPECT_EQ(pane_.currentViewType(), type);
        EXPECT_EQ(pane_.client(), nullptr) << type;
        EXPECT_FALSE(pane_.isClientActive());
        EXPECT_EQ(host_.switches.back().newWindow, nullptr);
        EXPECT_EQ(switch_.shownType(), type); // the button still names it
        EXPECT_EQ(pane_.source(), context.get()); // the source stays
    }
    // A list-like type asks the source first: it asks for none here.
    pane_.setContextViewType(20);
    EXPECT_EQ(pane_.currentViewType(), 5u);
    // The failing factory is asked again on the next visit.
    pane_.setContextViewType(12);
    pane_.setContextViewType(9);
    // One call came from the loop above and one from this visit. An empty result is not
    // remembered, whereas a made client is.
    EXPECT_EQ(made_[9], 2);
}

TEST_F(ContextViewTest, WithoutAFrameTheSwitchStopsAfterTheOldClientWent)
{
    pane_.setContextViewType(12);
    host_.frame = false;
    pane_.setContextViewType(5);
    // The type changes and the old client is hidden even without a main frame. The factory call
    // and the broadcast are what is left out, so the one record is from the first switch.
    EXPECT_EQ(pane_.currentViewType(), 5u);
    EXPECT_EQ(pane_.client(), nullptr);
    EXPECT_EQ(made_[5], 0);
    EXPECT_FALSE(window_.shownWindows[clientOf(12)]);
    EXPECT_EQ(host_.switches.size(), 1u);
}

TEST_F(ContextViewTest, HelpTypesShareOneClientAndTheButtonMovesForHelp)
{
    pane_.setContextViewType(16);
    TestClient* help = clientOf(16);
    // The button sits 66 pixels from the right edge for type 16 and 50 for type 24, although the
    // client stays the same, so its place follows the type.
    EXPECT_EQ(window_.switchPlace.x, 300 - 66);
    pane_.setContextViewType(24);
    EXPECT_EQ(pane_.client(), help);
    EXPECT_EQ(made_[16], 1);
    EXPECT_EQ(contextViewTypeName(pane_.currentViewType()), "1D");
    EXPECT_EQ(window_.switchPlace.x, 300 - 50);
    EXPECT_EQ(window_.switchPlace.y, 8);
}

TEST_F(ContextViewTest, HiddenPaneMakesItsClientWhenShown)
{
    window_.visible = false;
    pane_.setContextViewType(12);
    // The type is already 12, but the client waits until the pane is shown.
    EXPECT_EQ(pane_.client(), nullptr);
    window_.visible = true;
    pane_.paneShown(true);
    EXPECT_EQ(pane_.client(), clientOf(12));
    pane_.paneShown(false);
    // The pane lets go of its client when hidden, though the window fake still says visible: the
    // argument decides. The fixture owns the client, so it can still be looked up.
    EXPECT_EQ(pane_.client(), nullptr);
    EXPECT_FALSE(window_.shownWindows[clientOf(12)]);
}

TEST_F(ContextViewTest, ActivateSetsTheClientsActiveFlag)
{
    pane_.setContextViewType(5);
    pane_.activate(1);
    EXPECT_TRUE(pane_.isClientActive());
    pane_.activate(0);
    EXPECT_FALSE(pane_.isClientActive());
}

TEST_F(ContextViewTest, CursorMarkerShowsTheFollowedCursorsColour)
{
    pane_.setContextViewType(5);
    // No object is registered for either cursor, so the marker follows the cursor's number and not
    // what the cursor holds.
    pane_.setFollowedCursor(0);
    EXPECT_EQ(switch_.cursorMarker(), 0xFFFFA155u);
    pane_.setFollowedCursor(3);
    EXPECT_EQ(switch_.cursorMarker(), 0xFFA155FFu);
    pane_.setContextViewType(12); // the console shows no marker
    EXPECT_EQ(switch_.cursorMarker(), 0u);
}

TEST_F(ContextViewTest, ExplicitSourceStopsFollowingEvenWhenTheClientTakesIt)
{
    auto context = makeContext();
    pane_.setContextViewType(5);
    pane_.setFollowedCursor(1);
    // The second argument marks the source as the user's own choice. The client accepts it without
    // a change of type, and following must end all the same.
    ASSERT_EQ(pane_.setContextViewSource(context.get(), true), S_OK);
    EXPECT_EQ(pane_.followedCursor(), -1);
    EXPECT_EQ(clientOf(5)->source.get(), context.get());
    Holder<IUnknown> shown;
    EXPECT_EQ(pane_.getContextViewObject(shown.put()), S_OK);
    EXPECT_EQ(shown.get(), context.get());
    EXPECT_EQ(pane_.getContextViewObject(nullptr), E_POINTER);
}

TEST_F(ContextViewTest, RefusedSourceSwitchesToTheTypeItPrefers)
{
    auto context = makeContext();
    context->preferred[1] = 16;
    context->preferred[3] = 12;
    pane_.setContextViewType(5);
    clientOf(5)->acceptSources = false;
    // With type 16 masked out, the wish for class 1 cannot be met. That leaves 12, the wish for
    // class 3, as the only one the pane can use.
    pane_.setAllowedViewTypes(kAllTypes & ~bitOf(16), 5);
    ASSERT_EQ(pane_.setContextViewSource(context.get(), false), S_OK);
    EXPECT_EQ(pane_.currentViewType(), 12u);
    EXPECT_EQ(pane_.source(), context.get());
}

TEST_F(ContextViewTest, FollowedCursorObjectIsShown)
{
    auto context = makeContext();
    host_.cursors[2] = Holder<IUnknown>(context.get());
    pane_.setContextViewType(5);
    pane_.setFollowedCursor(2);
    EXPECT_EQ(clientOf(5)->source.get(), context.get());
    EXPECT_EQ(pane_.followedCursor(), 2);

    host_.cursors.erase(2);
    std::uint32_t slot = 2;
    // The event's data points to the number of the changed cursor. The pane asks the host again,
    // gets a failure and clears the client's source.
    pane_.onAppEvent(kAppEventEditorToolChanged, &slot);
    EXPECT_EQ(clientOf(5)->source.get(), nullptr);
}

TEST_F(ContextViewTest, AMapPaneShowsItsCursorsObjectBesideItsSource)
{
    // Added after the pane was built. The pane looks factories up when it switches, so this one is
    // still found.
    addClient({29});
    auto context = makeContext();
    host_.cursors[1] = Holder<IUnknown>(context.get());
    pane_.setContextViewType(29);
    TestClient* map = clientOf(29);
    ASSERT_NE(map, nullptr);
    Holder<IUnknown> source = map->source;
    // Calls made during the switch are dropped, so the counts below cover only the cursor changes.
    map->extras.clear();
    pane_.setFollowedCursor(1);
    ASSERT_EQ(map->extras.size(), 1u);
    EXPECT_EQ(map->extras[0].get(), context.get());
    EXPECT_EQ(map->source.get(), source.get()) << "the map source stays";

    // The cursor's object goes: the temporary item goes with it.
    host_.cursors.erase(1);
    std::uint32_t slot = 1;
    pane_.onAppEvent(kAppEventEditorToolChanged, &slot);
    ASSERT_EQ(map->extras.size(), 2u);
    EXPECT_EQ(map->extras[1].get(), nullptr);
    // The map keeps its source throughout; the cursor's object travels through setExtraObject, not
    // setSource.
    EXPECT_EQ(map->source.get(), source.get());
}

TEST_F(ContextViewTest, DropShowsTheContextOrAssignsItToTheCursorWithShift)
{
    auto context = makeContext();
    context->preferred[1] = 5;
    context->preferred[3] = 5;
    pane_.setContextViewType(12);
    // The client answers 0 here, so the pane decides: it accepts the context because it asks for a
    // type, and turns down the unknown code 7.
    EXPECT_EQ(pane_.dragQuery(kDragMayAccept, context.get()), 1);
    EXPECT_EQ(pane_.dragQuery(7, context.get()), 0);

    pane_.setFollowedCursor(1);
    host_.shift = true;
    // With shift held and a cursor followed, the drop goes to that cursor and the pane itself
    // keeps its source and its cursor.
    EXPECT_EQ(pane_.dragQuery(kDragDrop, context.get()), 1);
    EXPECT_EQ(host_.assignedCursor, 1);
    EXPECT_EQ(pane_.source(), nullptr); // left alone
    EXPECT_EQ(pane_.followedCursor(), 1);

    host_.shift = false;
    // Without shift the same drop counts as an explicit choice: the pane shows the context and
    // stops following.
    EXPECT_EQ(pane_.dragQuery(kDragDrop, context.get()), 1);
    EXPECT_EQ(pane_.source(), context.get());
    EXPECT_EQ(pane_.followedCursor(), -1);

    auto nothing = makeContext(); // asks for no type
    EXPECT_EQ(pane_.dragQuery(kDragMayAccept, nothing.get()), 0);
    // The client's own answer comes first.
    pane_.setContextViewType(5);
    clientOf(5)->dragAnswer = 3;
    EXPECT_EQ(pane_.dragQuery(kDragMayAccept, nothing.get()), 3);
}

} // namespace
} // namespace vm
