// The map views' "Cameras" command: when it may be chosen, its check mark,
// the window's press handed to the map view's base map, and the overlay
// pushed or stopped with the display bit, which a failure puts back.
#include "applications/ui/map_camera_commands.h"

#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/core/base/string_object.h"
#include "applications/ui/map_objects_world.h"
#include "applications/ui/map_view_2d.h"
#include "applications/ui/testing/empty_image_loader.h"
#include "applications/ui/testing/map_view_fakes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// Holds the flags, counts and overlay results that the command reads. Flag changes are not logged
// in calls, so tests check flags directly and use calls for the overlay alone.
struct RecordingHost final : MapCameraCommandHost {
    std::uint32_t flags = 0;
    std::uint32_t gps = 0;
    std::uint32_t component = 0;
    HRESULT pushResult = S_OK;
    std::vector<std::string> calls;

    std::uint32_t getFlags() override { return flags; }
    void setFlags(std::uint32_t f) override { flags = f; }
    HRESULT pushCameraOverlay() override
    {
        // Logged before the result is returned, so a push that is set to fail still counts as an
        // attempt.
        calls.emplace_back("push");
        return pushResult;
    }
    HRESULT postStopCameraOverlay() override
    {
        calls.emplace_back("stop");
        return S_OK;
    }
    std::uint32_t gpsInputCount() override { return gps; }
    std::uint32_t currentComponentFlags() override { return component; }
};

TEST(MapCameraCommands, EnabledByThreeGpsInputsOrAGeoreferencedComponent)
{
    struct Case {
        std::uint32_t gps, component, flags;
        bool enabled;
        std::int32_t checked;
    };
    // Two inputs are too few and three are enough. Without GPS inputs, component bit 0x20000 or
    // 0x80000 enables the command by itself, and 0x40000 does not. The check mark needs the
    // display bit 0x10 and an enabled command together: the first row has the bit set but shows no
    // mark. The extra 0x8 has no influence.
    const Case cases[] = {
        {0, 0, 0x10, false, 0},       {2, 0, 0, false, 0},         {3, 0, 0, true, 0},
        {3, 0, 0x10 | 0x8, true, 1},  {0, 0x20000, 0x10, true, 1}, {0, 0x80000, 0, true, 0},
        {0, 0x40000, 0x10, false, 0},
    };
    for (const Case& c : cases) {
        RecordingHost host;
        host.gps = c.gps;
        host.component = c.component;
        host.flags = c.flags;
        const CommandState state = camerasInMapsState(host);
        EXPECT_EQ(state.enabled, c.enabled) << c.gps << " " << c.component;
        EXPECT_EQ(state.checked, c.checked) << c.gps << " " << c.component;
    }
}

// A providers list that names its one provider and nothing more.
class OneProvider final : public testing::MapProviderListStub<OneProvider> {
public:
    std::uint64_t getProviderCount() override { return 1; }
    HRESULT getProviderName(std::uint64_t, IString** out) override
    {
        // The string is built in a holder and handed over only on success. After a failed
        // setString, out is left untouched.
        StringHolder name;
        VM_RETURN_IF_FAILED(setString(name, u"OpenStreet"));
        *out = name.detach();
        return S_OK;
    }
};

class NullWindow final : public SourceViewWindow {
public:
    // There is no real window behind this one, so the view has to cope with a null object and with
    // repaint requests that do nothing.
    IUnknown* windowObject() override { return nullptr; }
    void invalidate(bool) override {}
    void repaintNow() override {}
    bool renderTargetOutOfDate() override { return false; }
};

// A map view over the application's kind of source, whose base map toggles
// the host's state, and the window's command routed to that view.
struct RoutedCamerasFixture : ::testing::Test {
    void SetUp() override
    {
        host.gps = 5;
        // A bit unrelated to the cameras. It lets the tests see that a toggle changes its own bit
        // and keeps the rest.
        host.flags = 0x8;
        BaseMapSetup setup;
        setup.providers = providers.get();
        setup.cameras = &toggles;
        Holder<IDashboardSource> source;
        // The source is needed before the content that carries it, and the content before
        // setViewObject. The view is created and given its size in between.
        ASSERT_EQ(S_OK, createMapViewSource(source.put(), setup, GUID{}, &world));
        ASSERT_EQ(S_OK, (createObject<IViewImageLoader, testing::EmptyLoader>(loader.put())));
        ASSERT_EQ(S_OK, (createObject<testing::FakeContent, testing::FakeContent>(content.put())));
        content->source = source;
        ASSERT_EQ(S_OK, view.onCreate(&window, nullptr, loader.get()));
        view.setClientRect({0, 0, 400, 300});
        ASSERT_EQ(S_OK, view.setViewObject(content.get()));
        // The route counts each query or press before it looks at the view. When viewShown is
        // false it returns false without touching the view, which the registry treats as a command
        // nobody handles.
        ASSERT_EQ(S_OK, registerMapCameraCommands(commands, [this](std::uint32_t id, std::int32_t code, void* state) {
                      ++routed;
                      return viewShown && view.onCommand(id, code, state, {});
                  }));
        ASSERT_TRUE(commands.resolve("ID_SHOW_CAMERAS_IN_MAPS", id));
    }
    // Balances onCreate while the window, loader and content are all still alive.
    void TearDown() override { view.onDestroy(); }

    RecordingHost host;
    // Keeps using the host it is given, so the host must be declared before it.
    MapCameraToggles toggles{host};
    Holder<OneProvider> providers{new OneProvider};
    AppMapObjectsWorld world{AppServices{}, nullptr, MapObjectsWorldHooks{}};
    Holder<IViewImageLoader> loader;
    Holder<testing::FakeContent> content;
    NullWindow window;
    MapView2D view;
    CommandRegistry commands;
    std::uint32_t id = 0;
    bool viewShown = true;
    int routed = 0;
};

TEST_F(RoutedCamerasFixture, OnePressOfTheWindowsCommandTogglesTheBaseMapsStateOnce)
{
    EXPECT_EQ(id, kCommandShowCamerasInMaps);
    EXPECT_EQ(commands.state(id).checked, 0);
    EXPECT_EQ(commands.invoke(id), S_OK);
    // 0x8 with 0x10 added gives 0x18. A press handled twice would switch the bit on and off again
    // and leave 0x8.
    EXPECT_EQ(host.flags, 0x18u);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"push"}));
    EXPECT_EQ(commands.state(id).checked, 1);
    EXPECT_EQ(commands.invoke(id), S_OK);
    EXPECT_EQ(host.flags, 0x8u);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"push", "stop"}));

    // A failed push puts the bit back: no false check mark.
    host.pushResult = E_OUTOFMEMORY;
    // The press itself still reports S_OK, so the failure can be seen only in the flags and the
    // check mark.
    EXPECT_EQ(commands.invoke(id), S_OK);
    EXPECT_EQ(host.flags, 0x8u);
    EXPECT_EQ(commands.state(id).checked, 0);

    // Without GPS inputs or a georeference the command is refused.
    host.gps = 2;
    // Availability is worked out again at the press: with the count now at 2, the command that
    // worked a moment ago is refused.
    EXPECT_EQ(commands.invoke(id), E_ACCESSDENIED);
    EXPECT_EQ(host.flags, 0x8u);
}

TEST_F(RoutedCamerasFixture, ResidualsFollowTheShownCamerasThroughTheSameRoute)
{
    std::uint32_t residuals = 0;
    ASSERT_TRUE(commands.resolve("ID_MAP_GPSRESIDUALS_ENABLE", residuals));
    EXPECT_EQ(residuals, kMapGpsResidualsCommand);
    // GPS inputs alone are not enough for the residuals. The host has 5, but the cameras are not
    // displayed yet.
    EXPECT_FALSE(commands.state(residuals).enabled);
    EXPECT_EQ(commands.invoke(residuals), E_ACCESSDENIED);
    // Sets the display bit through the window's command, which is what unlocks the residuals on
    // the next query.
    ASSERT_EQ(commands.invoke(id), S_OK);
    EXPECT_TRUE(commands.state(residuals).enabled);
    EXPECT_EQ(commands.state(residuals).checked, 0);
    EXPECT_EQ(commands.invoke(residuals), S_OK);
    EXPECT_TRUE(toggles.linkShown());
    EXPECT_EQ(commands.state(residuals).checked, 1);
    EXPECT_EQ(commands.invoke(residuals), S_OK);
    EXPECT_FALSE(toggles.linkShown());
}

TEST_F(RoutedCamerasFixture, WithoutAMapViewTheCommandIsDisabledAndChangesNothing)
{
    viewShown = false;
    const CommandState state = commands.state(id);
    EXPECT_FALSE(state.enabled);
    EXPECT_EQ(state.checked, 0);
    EXPECT_EQ(commands.invoke(id), E_ACCESSDENIED);
    EXPECT_EQ(host.flags, 0x8u);
    EXPECT_TRUE(host.calls.empty());
    // Shows that the route was really asked. The exact number is left open, as state queries and
    // presses both count.
    EXPECT_GT(routed, 0);
    // An empty route is turned down at registration, before it could be called.
    EXPECT_EQ(registerMapCameraCommands(commands, nullptr), E_INVALIDARG);
}

// The base map's toggles change the state the command shows: the same
// flags, the same overlay, and the residuals switch the overlay links by.
TEST(MapCameraCommands, TheBaseMapTogglesShareTheCommandsState)
{
    RecordingHost host;
    host.gps = 3;
    MapCameraToggles toggles(host);
    EXPECT_TRUE(toggles.camerasAvailable());
    // The flags start at 0, so equality with kMapDisplayCameras shows that the value reaches the
    // host unchanged and is not kept in a copy.
    toggles.setDisplayFlags(kMapDisplayCameras);
    EXPECT_EQ(host.flags, kMapDisplayCameras);
    EXPECT_EQ(camerasInMapsState(host).checked, 1);
    EXPECT_EQ(toggles.startCameraMapTool(), S_OK);
    EXPECT_EQ(toggles.stopCameraMapTool(), S_OK);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"push", "stop"}));
    EXPECT_FALSE(toggles.gpsResidualsShown());
    // The residuals switch and linkShown read the same state, so setting one is enough for the
    // overlay's links to follow.
    toggles.setGpsResidualsShown(true);
    EXPECT_TRUE(toggles.linkShown());
    // Lowering the count after construction shows that the toggles ask the host each time.
    host.gps = 2;
    EXPECT_FALSE(toggles.camerasAvailable());
}

} // namespace
} // namespace vm
