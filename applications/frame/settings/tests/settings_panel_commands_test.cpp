// The settings commands' task reaches the main window's panel host on the
// main queue with the panel's table, flags and the per-user store.
#include "applications/frame/settings/settings_panel_commands.h"

#include "applications/app/settings/tests/panel_test_support.h"
#include "applications/ui/panels/open_panel_task.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

// One call on the panel host. The members stand in the order of the braced lists in
// RecordingPanelHost, so moving one means changing both lists. The pointers are kept for
// comparison only.
struct OpenRequest {
    bool create = false;
    std::int32_t typeId = 0;
    GUID identity{};
    std::uint32_t flags = 0;
    const SettingsRowTable* table = nullptr;
    IPropertySet* store = nullptr;
    IPanelListener* sink = nullptr;
    bool bringToFront = false;
};

// Stands in for the main window's host. Both entry points answer S_OK and make no panel; the first
// field tells them apart, false from openPanel and true from createPanel.
class RecordingPanelHost final : public PanelHost {
public:
    HRESULT openPanel(const char16_t*, std::int32_t typeId, const GUID& identity, std::uint32_t flags,
                      const SettingsRowTable* table, IPropertySet* store, IPanelListener* sink,
                      bool bringToFront) override
    {
        requests.push_back({false, typeId, identity, flags, table, store, sink, bringToFront});
        return S_OK;
    }
    HRESULT createPanel(const char16_t*, std::int32_t typeId, const GUID& identity, std::uint32_t flags,
                        const SettingsRowTable* table, IPropertySet* store, IPanelListener* sink,
                        bool bringToFront) override
    {
        requests.push_back({true, typeId, identity, flags, table, store, sink, bringToFront});
        return S_OK;
    }
    std::vector<OpenRequest> requests;
};

class SettingsPanelCommandsTest : public testing::PanelContextTest {
protected:
    void TearDown() override
    {
        // The host is a member of the fixture, so it is unregistered before the base tears down
        // and before the member is destroyed; otherwise the registered pointer would dangle.
        setPanelHost(nullptr);
        PanelContextTest::TearDown();
    }
    RecordingPanelHost host_;
};

TEST_F(SettingsPanelCommandsTest, TheTaskOpensThePanelOfTheTableOnTheUserStore)
{
    setPanelHost(&host_);
    const SettingsPanelTable& alignment = settingsPanelTable(SettingsPanelKind::Alignment);
    ASSERT_EQ(S_OK, postOpenSettingsPanel(appServices, alignment));
    EXPECT_TRUE(host_.requests.empty()) << "served on the main queue";
    (void)announced(); // runs the main queue
    ASSERT_EQ(1u, host_.requests.size());
    const OpenRequest& request = host_.requests[0];
    EXPECT_TRUE(request.create);
    // 4714 and 211 are the alignment panel's title id and flags, written out so that a changed
    // table entry fails here.
    EXPECT_EQ(4714, request.typeId);
    EXPECT_EQ(GUID{}, request.identity);
    EXPECT_EQ(211u, request.flags);
    EXPECT_EQ(alignment.rows, request.table);
    EXPECT_EQ(user(), request.store);
    EXPECT_EQ(nullptr, request.sink);
    EXPECT_TRUE(request.bringToFront);

    // Default services fail the guard, so the call returns before it makes a task.
    EXPECT_EQ(E_UNEXPECTED, postOpenSettingsPanel(AppServices{}, alignment));
}

} // namespace
} // namespace vm
