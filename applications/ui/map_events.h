// What the map panes, the base map and the map settings tell each other:
// the application events about the tile provider and its credentials, the
// commands of the "Map" ribbon context and the two credentials dialogs.
#pragma once

#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// The selected provider changed (no data): the base maps load anew.
inline constexpr std::uint32_t kAppEventMapProviderChanged = 0x5201;
// The user's access token changed (no data).
inline constexpr std::uint32_t kAppEventMapCredentialsChanged = 0x520D;

// The "Map" ribbon context and its commands.
inline constexpr std::uint32_t kMapRibbonContext = 33200;
inline constexpr std::uint32_t kMapProviderCommand = 33401;
inline constexpr std::uint32_t kShowCamerasInMapsCommand = 33441;
inline constexpr std::uint32_t kMapGpsResidualsCommand = 33465;

// The two credentials dialogs: the one shown when a provider that needs a
// token is chosen without one ("Map Credentials"), and the one the
// credentials prompt of a refusing provider opens ("Set credentials").
enum class MapCredentialsDialog : std::uint32_t { TokenMissing = 0, SetCredentials = 1 };

// Opens a credentials dialog modally. The map items hold one borrowed; the
// main window supplies it (ui/panels/map_settings_source.h runs the panel
// dialog). User-interface thread only.
class MapCredentialsPrompt {
public:
    // S_OK after OK, S_FALSE after Cancel; a failure to show it.
    virtual HRESULT openCredentialsDialog(MapCredentialsDialog which) = 0;

protected:
    ~MapCredentialsPrompt() = default;
};

} // namespace vm
