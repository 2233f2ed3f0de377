// The "Map settings" panel: the selected tile provider's name and host and
// the user's access token, over the application's provider list. The
// panel shows the token as it is stored, scrambled; typing a new one
// replaces it through a main-queue task that stores it (setToken) and
// announces the change (0x520D). A typed token that could not go into a
// request line (a blank or control character, a character above 0xFF, or
// more than 199 characters) is refused by the row with a message and
// nothing changes. The name and host rows are read-only.
//
// The same source serves the settings stack of the map panes and the two
// modal credentials dialogs (runMapCredentialsDialog).
//
// User-interface thread only; the token task runs on the main queue.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/member_interfaces.h"
#include "applications/core/base/object_model.h"
#include "applications/ui/map_events.h"
#include "applications/ui/panels/gpu_selection_panel.h"
#include "applications/ui/panels/open_panel_task.h"
#include "applications/ui/panels/panel_stack.h"
#include "applications/ui/settings/property_grid_panel.h"
#include "applications/ui/settings/settings_row_table.h"

#include <cstdint>
#include <string>

namespace vm {

// The panel: its type id (also its title's string id) and row table.
inline constexpr std::int32_t kMapSettingsPanelTypeId = 4738;
inline constexpr GUID kMapSettingsTableId = makeGuid("21DB1FE4-76C9-4B06-BE57-46367E308898");
inline constexpr char16_t kMapSettingsPanelName[] = u"Map settings";
inline constexpr char16_t kMapNameRowKey[] = u"mapName";
inline constexpr char16_t kMapUrlRowKey[] = u"mapUrl";
inline constexpr char16_t kMapTokenRowKey[] = u"mapToken";
// The row captions and descriptions.
inline constexpr std::uint32_t kMapNameCaptionId = 3023;
inline constexpr std::uint32_t kMapNameDescriptionId = 3024;
inline constexpr std::uint32_t kMapUrlCaptionId = 3025;
inline constexpr std::uint32_t kMapUrlDescriptionId = 3026;
inline constexpr std::uint32_t kMapTokenCaptionId = 3027;
inline constexpr std::uint32_t kMapTokenDescriptionId = 3028;
// The message of a refused token.
inline constexpr std::uint32_t kMapTokenRefusedId = 3029;
// The colours of the map settings' stack (0x00BBGGRR): text and background.
inline constexpr std::uint32_t kMapSettingsTextColour = 0xA4A4A4u;
inline constexpr std::uint32_t kMapSettingsBackground = 0x202020u;
// How much of the host and of the stored token the panel shows.
inline constexpr std::uint32_t kMapSettingsHostBytes = 100;
inline constexpr std::uint32_t kMapSettingsTokenBytes = 200;

// The credentials dialogs: template, title, heading and the panel's name
// (which also names the dialog's remembered place).
struct MapCredentialsDialogTexts {
    std::int32_t templateId;
    std::uint32_t titleId;
    std::uint32_t headingId;
    std::uint32_t descriptionId;
};
inline constexpr MapCredentialsDialogTexts kTokenMissingDialog{kPanelDialogTemplateOk, 10051, 10052, 10053};
inline constexpr MapCredentialsDialogTexts kSetCredentialsDialog{kPanelDialogTemplateOkCancel, 10122, 10123, 10124};
const MapCredentialsDialogTexts& mapCredentialsDialogTexts(MapCredentialsDialog which);

// The panel's rows.
const SettingsRowTable& mapSettingsRowTable();

// Whether a typed token may be stored: at most 199 characters, each from
// 0x21 to 0xFF except DEL. An empty text clears the token.
bool isAcceptableMapToken(std::u16string_view text);

class MapSettingsSource final
    : public ComObject<MapSettingsSource, IPanelContentSource, IPanelListener, IPanelTextRowCheck> {
public:
    // Holds the list and fills the values. E_INVALIDARG without a list;
    // E_OUTOFMEMORY.
    HRESULT init(IMapProviderList* providers, const AppServices& services);

    // The values from the list: the selected provider's name and host and
    // the stored (scrambled) token.
    HRESULT fillValues();
    // Puts the panel into a settings stack: refills the values, then lets
    // a shown "Map settings" panel read them again, or makes the panel and
    // appends it.
    HRESULT addToStack(PanelStack& stack);
    // Before the stack paints: a panel not made yet (or since 0x520D) is
    // added first; a failure empties the stack, otherwise the stack is laid
    // out and repainted. S_FALSE when the panel was there.
    HRESULT preparePaint(PanelStack& stack);
    // The painting of the stack's content: preparePaint, then, whatever it
    // answered, the painter takes the map settings' text colour. Texts of a
    // paint context leave the background as it is, so they stand on the
    // stack's own background (kMapSettingsBackground). preparePaint's
    // answer.
    HRESULT paint(PanelStack& stack, IPaintContext& painter);
    // The stack's own reaction to an application event: 0x520D marks the
    // panel for a refill and repaints; 0x5201 reads the values again into
    // the shown panel and repaints when that worked.
    HRESULT onStackAppEvent(PanelStack& stack, std::uint32_t code);
    bool panelCreated() const { return panelCreated_; }
    IPropertySet* values() const { return values_.get(); }
    IMapProviderList* providers() const { return providers_.get(); }

    // Stores the token and announces it: what the main-queue task runs.
    HRESULT storeToken(const char16_t* text);

    // --- IPanelContentSource ---
    HRESULT getPanelSettings(IPropertySet** out) override { return values_.copyTo(out); }
    HRESULT getPanelSink(IPanelListener** out) override;
    const SettingsRowTable* getPanelRowTable() override { return &mapSettingsRowTable(); }

    // --- IPanelListener ---
    HRESULT onRowChanged(const char16_t* key, std::uint32_t rowId) override;
    HRESULT onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw) override;
    bool onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result) override;

    // --- IPanelTextRowCheck ---
    HRESULT checkRowText(const char16_t* key, std::uint32_t rowId, const char16_t* text,
                         std::u16string* refusal) override;

private:
    Holder<IMapProviderList> providers_;
    Holder<IPropertySet> values_;
    AppServices services_;
    bool panelCreated_ = false;
};

// E_POINTER for a null out; init's failure.
HRESULT createMapSettingsSource(MapSettingsSource** out, IMapProviderList* providers, const AppServices& services);

// One of the two credentials dialogs over a new source for `providers`:
// the dialog's answer (S_OK for OK, S_FALSE for Cancel) or the failure to
// set it up.
HRESULT runMapCredentialsDialog(MapCredentialsDialog which, IMapProviderList* providers, const AppServices& services,
                                PanelDialogRunner& dialogs);

// The prompt the map items open dialogs through: the panel dialogs of the
// main window over the application's provider list. Both borrowed.
class PanelMapCredentialsPrompt final : public MapCredentialsPrompt {
public:
    PanelMapCredentialsPrompt(PanelDialogRunner& dialogs, const AppServices& services)
        : dialogs_(dialogs), services_(services)
    {
    }
    // E_UNEXPECTED without the application's provider list.
    HRESULT openCredentialsDialog(MapCredentialsDialog which) override;

private:
    PanelDialogRunner& dialogs_;
    AppServices services_;
};

} // namespace vm
