// The list of web map tile providers and the one selected.
//
// The providers come from "mapproviders.xml" beside the program (see
// map_provider_file.h); a missing file, or one that yields no usable
// provider, leaves the built-in provider alone, whose host and port are the
// settings "mapDefaultProviderHost" and "mapDefaultProviderPort", read each
// time they are asked for so that a change applies to the next tile.
//
// Threads: the list is made on the user-interface thread; afterwards its
// entries never change, so the tile loader's threads read them without a
// lock. The selected index is atomic (the user may pick another provider
// while tiles load), and the token sits behind a small lock because a
// main-queue task may replace it while a loader thread formats a request.
// The token is held scrambled; it is unscrambled only into a local buffer
// while a request path is formatted.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/member_interfaces.h"
#include "applications/app/members/map_provider_file.h"
#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/containers/growable_array.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace vm {

struct IPropertySet;

// The settings the built-in provider's endpoint comes from ("appConfig").
inline constexpr char16_t kMapDefaultHostKey[] = u"mapDefaultProviderHost";
inline constexpr char16_t kMapDefaultPortKey[] = u"mapDefaultProviderPort";
inline constexpr char16_t kMapDefaultHost[] = u"tile.openstreetmap.org";
inline constexpr std::int32_t kMapDefaultPort = 443;
inline constexpr char16_t kMapSelectionKey[] = u"mapProviderSelectionIndex";
inline constexpr char16_t kMapTokenValueName[] = u"mapToken";
inline constexpr char16_t kMapProvidersFileName[] = u"mapproviders.xml";

// The port that selects TLS; every other port is plain HTTP.
inline constexpr std::uint16_t kMapTlsPort = 443;
// Token bytes kept; a stored value this long or longer is refused.
inline constexpr std::uint32_t kMapTokenCapacity = 199;
inline constexpr std::uint32_t kMapTokenRefusedLength = 201;

// The range of the port setting, for the command line's "-set" check: S_OK
// for another key or a port from 1 to 65535, else E_INVALIDARG with the
// message.
HRESULT checkMapProviderSetting(std::u16string_view key, double value, std::string* message);

// Scrambles or unscrambles (the same operation) `count` bytes in place.
void scrambleMapToken(char* bytes, std::uint64_t count);

// What the list reads and writes besides its file. Every member may be
// null: without a settings source the built-in provider uses the defaults
// above and a selection is not stored; without a log nothing is written.
struct MapProviderListSetup {
    // Full path of the providers file; null reads none.
    const char16_t* providersFile = nullptr;
    // Borrowed; must outlive the list.
    ISettingsStores* settings = nullptr;
    IAppQueues* log = nullptr;
};

class MapProviderList final : public ComObject<MapProviderList, IMapProviderList> {
public:
    MapProviderList() = default;
    ~MapProviderList() override;

    // Stores the index and names the token value. E_OUTOFMEMORY.
    HRESULT init(std::int32_t selectedIndex, const MapProviderListSetup& setup = {});
    // Reads the providers file and the stored token, or falls back to the
    // built-in provider. E_OUTOFMEMORY; a bad file or token is no error.
    HRESULT load();

    // Before the list is shared only. Copies of the four texts (null
    // allowed); the numbers of the built-in provider. E_OUTOFMEMORY leaves
    // the list as it was.
    HRESULT appendProvider(const char16_t* name, const char16_t* prefix, const char16_t* postfix, const char16_t* url);
    HRESULT appendProvider(const MapProviderEntry& entry);
    std::uint64_t providerCount() const { return providers_.size(); }
    // The provider's name, or null for an index out of range.
    const char16_t* providerName(std::uint64_t index) const;
    std::int32_t selectedIndex() const { return selectedIndex_.load(); }
    const char16_t* tokenValueName() const { return stringText(tokenValueName_); }
    std::int32_t references() const { return referenceCount(); }

    HRESULT buildTileRequest(char* out, std::uint64_t size, std::int32_t zoom, std::int32_t row,
                             std::int32_t column) override;
    HRESULT getHost(char* out, std::uint64_t size) override;
    std::uint16_t getPort() override;
    std::uint16_t getZoomLevels() override;
    std::uint32_t getTileResolution() override;
    std::uint64_t getProviderCount() override { return providers_.size(); }
    HRESULT getProviderName(std::uint64_t index, IString** out) override;
    std::int32_t getSelectedIndex() override { return selectedIndex_.load(); }
    HRESULT selectProvider(std::int32_t index) override;
    HRESULT getStoredToken(char* out, std::uint64_t size) override;
    HRESULT setToken(const char16_t* text) override;
    bool hasToken() override;
    bool needsToken() override;

private:
    // The entry the selection names; entry 0 for an index out of range.
    const MapProviderEntry* selected() const;
    // The built-in provider's endpoint from the settings, else the defaults.
    HRESULT defaultHost(StringHolder& out) const;
    std::uint16_t defaultPort() const;
    HRESULT hostOf(const MapProviderEntry& entry, StringHolder& out) const;
    // "?access_token=..." when the provider needs the token and the
    // connection may carry it; empty otherwise. E_FAIL for a token that
    // would break the request line.
    HRESULT tokenPart(const MapProviderEntry& entry, char* out, std::uint64_t size);
    void loadToken();
    void log(const char16_t* line) const;

    GrowableArray<MapProviderEntry> providers_;
    std::atomic<std::int32_t> selectedIndex_{0};
    StringHolder tokenValueName_;
    MapProviderListSetup setup_;
    std::mutex tokenLock_;
    char token_[kMapTokenCapacity + 1] = {};
    std::uint32_t tokenLength_ = 0;
    // The log says once per selection why a token was held back.
    std::atomic<bool> tokenWithheldLogged_{false};
};

// Creates and loads the list. E_POINTER, E_OUTOFMEMORY.
HRESULT createMapProviderList(IMapProviderList** out, std::int32_t selectedIndex, const MapProviderListSetup& setup);

} // namespace vm
