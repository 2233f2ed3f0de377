#include "applications/app/members/map_provider_list.h"

#include "applications/core/properties/property_set.h"
#include "applications/core/properties/setting_range.h"
#include "applications/core/streams/file_stream.h"
#include "platform/registry.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace vm {

namespace {

// The scramble key: any four bytes do; below 0x80 each, so that no byte of
// an ASCII token scrambles to zero and cuts the stored text short.
constexpr std::uint8_t kTokenKey[4] = {0x3B, 0x71, 0x0E, 0x5C};

// Longest prefix or postfix a provider may carry, and what is kept of it.
constexpr std::uint64_t kMaxAffixLength = 100;
constexpr std::uint64_t kAffixCapacity = 100; // 99 characters and the terminator

// Narrows to the low byte of each unit, at most capacity - 1 characters.
void narrowText(const char16_t* text, char* out, std::uint64_t capacity)
{
    std::uint64_t n = 0;
    for (; text && text[n] && n + 1 < capacity; ++n)
        out[n] = static_cast<char>(text[n] & 0xFF);
    out[n] = 0;
}

// A byte that would end or split the request line, or that a server reads
// as something else than the text: blanks, controls and DEL.
bool breaksRequestLine(const char* text)
{
    for (; *text; ++text) {
        const auto c = static_cast<unsigned char>(*text);
        if (c <= 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

bool isLoopbackHost(const char16_t* host)
{
    const std::u16string h = host ? host : u"";
    return h == u"localhost" || h == u"::1" || h == u"[::1]" || h.rfind(u"127.", 0) == 0;
}

std::uint64_t lengthOf(IString* s) { return s ? s->GetLength() : 0; }

const char16_t* textOf(IString* s)
{
    const char16_t* text = stringText(s);
    return text ? text : u"";
}

const SettingRange kSettingRanges[] = {
    {kMapDefaultPortKey, "port of the default map tile server", SettingKind::Whole, 1, 65535},
};

} // namespace

HRESULT checkMapProviderSetting(std::u16string_view key, double value, std::string* message)
{
    return checkSettingValue(kSettingRanges, key, value, message);
}

void scrambleMapToken(char* bytes, std::uint64_t count)
{
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto b = static_cast<std::uint8_t>(bytes[i]) ^ kTokenKey[i % 4];
        bytes[i] = static_cast<char>(static_cast<std::uint8_t>(b + 128));
    }
}

MapProviderList::~MapProviderList()
{
    // The text member first, then the entries from the last to the first.
    tokenValueName_.reset();
    for (std::uint64_t i = providers_.size(); i > 0; --i)
        releaseMapProviderEntry(providers_[i - 1]);
    std::memset(token_, 0, sizeof token_);
}

HRESULT MapProviderList::init(std::int32_t selectedIndex, const MapProviderListSetup& setup)
{
    selectedIndex_.store(selectedIndex);
    setup_ = setup;
    // The file path is only read while loading.
    return setString(tokenValueName_, kMapTokenValueName);
}

HRESULT MapProviderList::load()
{
    bool fromFile = false;
    Holder<IStream> stream;
    if (setup_.providersFile && SUCCEEDED(openFileStream(setup_.providersFile, 0, stream.put())) && stream) {
        MapProviderFileResult result;
        VM_RETURN_IF_FAILED(readMapProviderFile(stream.get(), providers_, &result));
        if (result.recordsSkipped > 0)
            log(u"Map providers: a provider with unusable zoom levels, tile size or port was skipped.");
        fromFile = providers_.size() > 0;
    }
    setup_.providersFile = nullptr;
    if (fromFile) {
        loadToken();
    } else {
        MapProviderEntry builtIn{};
        builtIn.tileResolution = 256;
        builtIn.zoomLevel = 20;
        builtIn.connectionPort = kMapTlsPort;
        builtIn.user = false;
        builtIn.builtIn = true;
        StringHolder texts[4];
        VM_RETURN_IF_FAILED(setString(texts[0], u"OpenStreet"));
        VM_RETURN_IF_FAILED(setString(texts[1], u""));
        VM_RETURN_IF_FAILED(setString(texts[2], u".png"));
        VM_RETURN_IF_FAILED(setString(texts[3], u""));
        builtIn.name = texts[0].get();
        builtIn.prefix = texts[1].get();
        builtIn.postfix = texts[2].get();
        builtIn.url = texts[3].get();
        VM_RETURN_IF_FAILED(providers_.push(builtIn));
        for (StringHolder& text : texts)
            (void)text.detach();
    }
    const std::int32_t index = selectedIndex_.load();
    if (index < 0 || static_cast<std::uint64_t>(index) >= providers_.size())
        selectedIndex_.store(0);
    return S_OK;
}

void MapProviderList::loadToken()
{
    const std::u16string stored = readAppRegistryString(tokenValueName(), u"", RegistryHive::CurrentUser);
    std::lock_guard<std::mutex> lock(tokenLock_);
    tokenLength_ = 0;
    token_[0] = 0;
    if (stored.size() >= kMapTokenRefusedLength) {
        // A damaged or foreign value must not keep the program from starting.
        log(u"Map providers: the stored access token is too long and was dropped.");
        return;
    }
    std::uint32_t n = 0;
    for (; n < stored.size() && n < kMapTokenCapacity; ++n)
        token_[n] = static_cast<char>(stored[n] & 0xFF);
    token_[n] = 0;
    tokenLength_ = n;
}

HRESULT MapProviderList::appendProvider(const char16_t* name, const char16_t* prefix, const char16_t* postfix,
                                        const char16_t* url)
{
    MapProviderEntry entry{};
    entry.tileResolution = 256;
    entry.zoomLevel = 20;
    entry.connectionPort = kMapTlsPort;
    StringHolder texts[4];
    const char16_t* sources[4] = {name, prefix, postfix, url};
    for (int i = 0; i < 4; ++i)
        VM_RETURN_IF_FAILED(setString(texts[i], sources[i] ? sources[i] : u""));
    entry.name = texts[0].get();
    entry.prefix = texts[1].get();
    entry.postfix = texts[2].get();
    entry.url = texts[3].get();
    VM_RETURN_IF_FAILED(providers_.push(entry));
    // The entry now owns the references.
    for (StringHolder& text : texts)
        (void)text.detach();
    return S_OK;
}

HRESULT MapProviderList::appendProvider(const MapProviderEntry& entry)
{
    MapProviderEntry copy = entry;
    IString* const texts[4] = {entry.name, entry.prefix, entry.postfix, entry.url};
    IString** targets[4] = {&copy.name, &copy.prefix, &copy.postfix, &copy.url};
    StringHolder held[4];
    for (int i = 0; i < 4; ++i)
        VM_RETURN_IF_FAILED(setString(held[i], textOf(texts[i])));
    for (int i = 0; i < 4; ++i)
        *targets[i] = held[i].get();
    VM_RETURN_IF_FAILED(providers_.push(copy));
    for (StringHolder& text : held)
        (void)text.detach();
    return S_OK;
}

const char16_t* MapProviderList::providerName(std::uint64_t index) const
{
    return index < providers_.size() ? stringText(providers_.data()[index].name) : nullptr;
}

const MapProviderEntry* MapProviderList::selected() const
{
    if (providers_.size() == 0)
        return nullptr;
    const std::int32_t index = selectedIndex_.load();
    const std::uint64_t i = index >= 0 && static_cast<std::uint64_t>(index) < providers_.size() ? index : 0;
    return &providers_.data()[i];
}

HRESULT MapProviderList::defaultHost(StringHolder& out) const
{
    IPropertySet* store = setup_.settings ? setup_.settings->userSettings() : nullptr;
    // Copied at once: the store may change after the call.
    const char16_t* host = store ? store->GetString(kMapDefaultHostKey, kMapDefaultHost) : kMapDefaultHost;
    return setString(out, host ? host : kMapDefaultHost);
}

std::uint16_t MapProviderList::defaultPort() const
{
    IPropertySet* store = setup_.settings ? setup_.settings->userSettings() : nullptr;
    const std::int32_t port = store ? store->GetInt32(kMapDefaultPortKey, kMapDefaultPort) : kMapDefaultPort;
    return port >= 1 && port <= 65535 ? static_cast<std::uint16_t>(port) : static_cast<std::uint16_t>(kMapDefaultPort);
}

HRESULT MapProviderList::hostOf(const MapProviderEntry& entry, StringHolder& out) const
{
    if (entry.builtIn)
        return defaultHost(out);
    return setString(out, textOf(entry.url));
}

HRESULT MapProviderList::getHost(char* out, std::uint64_t size)
{
    if (!out)
        return E_POINTER;
    const MapProviderEntry* entry = selected();
    if (!entry || size == 0)
        return E_FAIL;
    StringHolder host;
    VM_RETURN_IF_FAILED(hostOf(*entry, host));
    const char16_t* text = textOf(host.get());
    narrowText(text, out, size);
    // A host cut short would reach another server: refused.
    return size <= stringLength(host) ? E_FAIL : S_OK;
}

std::uint16_t MapProviderList::getPort()
{
    const MapProviderEntry* entry = selected();
    if (!entry)
        return 0;
    return entry->builtIn ? defaultPort() : entry->connectionPort;
}

std::uint16_t MapProviderList::getZoomLevels()
{
    const MapProviderEntry* entry = selected();
    return entry ? entry->zoomLevel : 0;
}

std::uint32_t MapProviderList::getTileResolution()
{
    const MapProviderEntry* entry = selected();
    return entry ? entry->tileResolution : 0;
}

HRESULT MapProviderList::getProviderName(std::uint64_t index, IString** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (index >= providers_.size())
        return E_INVALIDARG;
    *out = providers_.data()[index].name;
    (*out)->AddRef();
    return S_OK;
}

HRESULT MapProviderList::selectProvider(std::int32_t index)
{
    if (index < 0 || static_cast<std::uint64_t>(index) >= providers_.size())
        return E_INVALIDARG;
    selectedIndex_.store(index);
    tokenWithheldLogged_.store(false);
    if (!setup_.settings)
        return S_OK;
    // The announcement's own answer (S_FALSE when nobody heard it) is no
    // failure of the selection.
    const HRESULT hr = setup_.settings->setSettingInt(setup_.settings->userSettings(), u"", kMapSelectionKey, index);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT MapProviderList::getStoredToken(char* out, std::uint64_t size)
{
    if (!out)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(tokenLock_);
    if (size <= tokenLength_)
        return E_FAIL;
    std::memcpy(out, token_, tokenLength_);
    out[tokenLength_] = 0;
    return S_OK;
}

HRESULT MapProviderList::setToken(const char16_t* text)
{
    char scrambled[kMapTokenCapacity + 1];
    narrowText(text, scrambled, sizeof scrambled);
    const auto length = static_cast<std::uint32_t>(std::strlen(scrambled));
    scrambleMapToken(scrambled, length);
    std::u16string wide(length, u'\0');
    for (std::uint32_t i = 0; i < length; ++i)
        wide[i] = static_cast<char16_t>(static_cast<std::uint8_t>(scrambled[i]));
    {
        std::lock_guard<std::mutex> lock(tokenLock_);
        std::memcpy(token_, scrambled, length);
        token_[length] = 0;
        tokenLength_ = length;
    }
    std::memset(scrambled, 0, sizeof scrambled);
    tokenWithheldLogged_.store(false);
    return writeAppRegistryString(tokenValueName(), wide.c_str(), RegistryHive::CurrentUser) ? S_OK : E_FAIL;
}

bool MapProviderList::hasToken()
{
    std::lock_guard<std::mutex> lock(tokenLock_);
    return tokenLength_ > 0;
}

bool MapProviderList::needsToken()
{
    const MapProviderEntry* entry = selected();
    return entry && entry->user;
}

HRESULT MapProviderList::tokenPart(const MapProviderEntry& entry, char* out, std::uint64_t size)
{
    out[0] = 0;
    if (!entry.user)
        return S_OK;
    StringHolder host;
    VM_RETURN_IF_FAILED(hostOf(entry, host));
    const std::uint16_t port = entry.builtIn ? defaultPort() : entry.connectionPort;
    if (port != kMapTlsPort && !isLoopbackHost(textOf(host.get()))) {
        // Plain HTTP to another machine would show the token to anyone on
        // the way; the tile goes without it.
        if (!tokenWithheldLogged_.exchange(true))
            log(u"Map providers: the access token is sent only over TLS (port 443) or to this machine; "
                u"the tiles are requested without it.");
        return S_OK;
    }
    char plain[kMapTokenCapacity + 1];
    {
        std::lock_guard<std::mutex> lock(tokenLock_);
        std::memcpy(plain, token_, tokenLength_ + 1);
        scrambleMapToken(plain, tokenLength_);
    }
    HRESULT hr = breaksRequestLine(plain) ? E_FAIL : S_OK;
    if (SUCCEEDED(hr)) {
        const int n = std::snprintf(out, size, "?access_token=%s", plain);
        hr = n < 0 || static_cast<std::uint64_t>(n) >= size ? E_FAIL : S_OK;
    }
    std::memset(plain, 0, sizeof plain);
    return hr;
}

HRESULT MapProviderList::buildTileRequest(char* out, std::uint64_t size, std::int32_t zoom, std::int32_t row,
                                          std::int32_t column)
{
    if (!out)
        return E_POINTER;
    const MapProviderEntry* entry = selected();
    if (!entry || size == 0)
        return E_FAIL;
    if (lengthOf(entry->prefix) > kMaxAffixLength || lengthOf(entry->postfix) > kMaxAffixLength)
        return E_FAIL;
    char prefix[kAffixCapacity];
    char postfix[kAffixCapacity];
    narrowText(textOf(entry->prefix), prefix, sizeof prefix);
    narrowText(textOf(entry->postfix), postfix, sizeof postfix);
    if (breaksRequestLine(prefix) || breaksRequestLine(postfix))
        return E_FAIL;
    char token[kMapTokenCapacity + 32];
    HRESULT hr = tokenPart(*entry, token, sizeof token);
    if (SUCCEEDED(hr)) {
        const int n = std::snprintf(out, size, "%s/%d/%d/%d%s%s", prefix, zoom, column, row, postfix, token);
        hr = n < 0 || static_cast<std::uint64_t>(n) >= size ? E_FAIL : S_OK;
    }
    std::memset(token, 0, sizeof token);
    return hr;
}

void MapProviderList::log(const char16_t* line) const
{
    if (setup_.log)
        (void)setup_.log->writeLogText(line);
}

HRESULT createMapProviderList(IMapProviderList** out, std::int32_t selectedIndex, const MapProviderListSetup& setup)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IMapProviderList> made;
    VM_RETURN_IF_FAILED((createObject<IMapProviderList, MapProviderList>(made.put(), selectedIndex, setup)));
    VM_RETURN_IF_FAILED(static_cast<MapProviderList*>(made.get())->load());
    *out = made.detach();
    return S_OK;
}

} // namespace vm
