// The two credentials dialogs as the main window shows them, offscreen:
// the "Map Credentials" dialog with OK only and "Set credentials" with OK
// and Cancel, each over the "Map settings" panel with its three rows and
// the token shown as stored.
#include "applications/ui/panels/map_settings_source.h"

#include "applications/app/context/testing/app_service_stubs.h"
#include "applications/core/base/string_object.h"
#include "applications/ui/qt/panel_dialog.h"
#include "applications/ui/qt/property_grid_widget.h"
#include "applications/ui/qt/qt_text.h"
#include "applications/ui/qt/testing/qt_test_application.h"
#include "applications/ui/testing/user_registry_test.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vm {
namespace {

// A list of exactly one provider with fixed name, host and token, so that every row of the panel
// has a known value.
class OneProvider final : public testing::MapProviderListStub<OneProvider> {
public:
    HRESULT getHost(char* out, std::uint64_t size) override
    {
        // Nine characters and the closing zero need 10 bytes. A smaller buffer is refused before
        // anything is written.
        if (size < 10)
            return E_FAIL;
        std::memcpy(out, "127.0.0.1", 10);
        return S_OK;
    }
    std::uint64_t getProviderCount() override { return 1; }
    HRESULT getProviderName(std::uint64_t index, IString** out) override
    {
        if (index != 0)
            return E_INVALIDARG;
        StringHolder name;
        // The name is built in a local holder and detached only on success, so the reference
        // passes to the caller and a failure leaves out untouched.
        VM_RETURN_IF_FAILED(setString(name, u"Tiles"));
        *out = name.detach();
        return S_OK;
    }
    HRESULT getStoredToken(char* out, std::uint64_t size) override
    {
        if (size < 4)
            return E_FAIL;
        // Three bytes above 0x7F and the closing zero. The test expects each byte back as the
        // character of the same number, so reading them as UTF-8 would break it.
        std::memcpy(out, "\xD0\x94\xFE", 4);
        return S_OK;
    }
};

// Shows the request in a real panel dialog, reads it, then answers as told.
class OffscreenDialogs final : public PanelDialogRunner {
public:
    // Stands in for the modal loop: the dialog is opened without blocking, read once it is on
    // screen, and closed as accepted. Content that cannot be set returns its error before anything
    // is shown or recorded.
    HRESULT run(const PanelDialogRequest& request) override
    {
        PanelDialog dialog(static_cast<std::int32_t>(request.templateId), AppServices{});
        dialog.setPanelDialogTitleText(toQString(request.title));
        dialog.setPanelDialogHeadingText(toQString(request.heading));
        VM_RETURN_IF_FAILED(
            dialog.setPanelDialogContentText(toQString(request.description), request.source, request.flags));
        dialog.open();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // Everything is copied out as values because the dialog is destroyed when this method
        // returns.
        Seen seen;
        seen.title = dialog.windowTitle();
        seen.heading = dialog.heading()->text();
        seen.panel = dialog.panelName();
        seen.hasCancel = dialog.cancelButton() != nullptr;
        // Without a panel widget the rows stay empty, and the comparison in the test then fails
        // rather than this loop.
        if (PropertyGridPanelWidget* widget = dialog.panelWidget())
            for (PropertyRow* row : widget->grid().allRows())
                seen.rows.push_back(row->formatValue());
        shown.push_back(seen);
        dialog.done(QDialog::Accepted);
        return S_OK;
    }
    struct Seen {
        QString title, heading, panel;
        bool hasCancel = false;
        std::vector<std::u16string> rows;
    };
    // One entry for each dialog that was run, in the order of the calls.
    std::vector<Seen> shown;
};

class MapCredentialsDialogTest : public testing::UserRegistryTest {
protected:
    MapCredentialsDialogTest() : UserRegistryTest("map_credentials_dialog") {}
    void SetUp() override
    {
        // The base class's set-up runs first, then the application is made, before any test body
        // builds a dialog.
        UserRegistryTest::SetUp();
        (void)qtTestApplication();
    }
};

TEST_F(MapCredentialsDialogTest, BothDialogsShowTheMapSettingsPanel)
{
    Holder<OneProvider> providers(new OneProvider);
    OffscreenDialogs dialogs;
    ASSERT_EQ(S_OK,
              runMapCredentialsDialog(MapCredentialsDialog::TokenMissing, providers.get(), AppServices{}, dialogs));
    ASSERT_EQ(S_OK,
              runMapCredentialsDialog(MapCredentialsDialog::SetCredentials, providers.get(), AppServices{}, dialogs));
    ASSERT_EQ(2u, dialogs.shown.size());
    // References into the vector stay valid because no further dialog is run after this point.
    const OffscreenDialogs::Seen& missing = dialogs.shown[0];
    EXPECT_EQ(QStringLiteral("Map Credentials"), missing.title);
    // Only the opening words are compared, so the rest of the heading may change freely.
    EXPECT_TRUE(missing.heading.startsWith(QStringLiteral("You have selected a map provider")));
    // The panel name differs by request: capital S here, small s for the second dialog. QString
    // compares case, so the two are not interchangeable.
    EXPECT_EQ(QStringLiteral("Map Settings"), missing.panel);
    EXPECT_FALSE(missing.hasCancel);
    const OffscreenDialogs::Seen& set = dialogs.shown[1];
    EXPECT_EQ(QStringLiteral("Set credentials"), set.title);
    EXPECT_EQ(QStringLiteral("Set new map credentials."), set.heading);
    EXPECT_EQ(QStringLiteral("Map settings"), set.panel);
    EXPECT_TRUE(set.hasCancel);
    // Both dialogs must list the same three values in this order: provider name, host, token.
    for (const OffscreenDialogs::Seen& seen : dialogs.shown)
        EXPECT_EQ((std::vector<std::u16string>{u"Tiles", u"127.0.0.1", u"\u00D0\u0094\u00FE"}), seen.rows);
}

} // namespace
} // namespace vm
