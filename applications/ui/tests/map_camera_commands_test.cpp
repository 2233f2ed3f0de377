// The map views' "Cameras" command: when it may be chosen, its check mark,
// and the overlay pushed or stopped with the display bit, which a failure
// puts back.
#include "applications/ui/map_camera_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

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

TEST(MapCameraCommands, TheBitPushesAndStopsTheOverlayAndAFailedPushPutsItBack)
{
    auto host = std::make_shared<RecordingHost>();
    host->gps = 5;
    host->flags = 0x8;
    CommandRegistry commands;
    ASSERT_EQ(registerMapCameraCommands(commands, host), S_OK);
    std::uint32_t id = 0;
    ASSERT_TRUE(commands.resolve("ID_SHOW_CAMERAS_IN_MAPS", id));
    EXPECT_EQ(id, kCommandShowCamerasInMaps);
    EXPECT_EQ(commands.invoke(id), S_OK);
    EXPECT_EQ(host->flags, 0x18u);
    EXPECT_EQ(commands.state(id).checked, 1);
    EXPECT_EQ(commands.invoke(id), S_OK);
    EXPECT_EQ(host->flags, 0x8u);
    EXPECT_EQ(host->calls, (std::vector<std::string>{"push", "stop"}));

    host->pushResult = E_OUTOFMEMORY;
    EXPECT_EQ(commands.invoke(id), E_OUTOFMEMORY);
    EXPECT_EQ(host->flags, 0x8u);
    EXPECT_EQ(commands.state(id).checked, 0);

    // Without GPS inputs or a georeference the command is refused.
    host->gps = 2;
    EXPECT_EQ(commands.invoke(id), E_ACCESSDENIED);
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
    toggles.setDisplayFlags(kMapDisplayCameras);
    EXPECT_EQ(host.flags, kMapDisplayCameras);
    EXPECT_EQ(camerasInMapsState(host).checked, 1);
    EXPECT_EQ(toggles.startCameraMapTool(), S_OK);
    EXPECT_EQ(toggles.stopCameraMapTool(), S_OK);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"push", "stop"}));
    EXPECT_FALSE(toggles.gpsResidualsShown());
    toggles.setGpsResidualsShown(true);
    EXPECT_TRUE(toggles.linkShown());
    host.gps = 2;
    EXPECT_FALSE(toggles.camerasAvailable());
}

} // namespace
} // namespace vm
