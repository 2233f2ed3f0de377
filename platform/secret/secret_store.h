// The user's keyring: texts kept by name in the desktop's Secret Service,
// outside every file the program writes. Secrets are never logged.
//
// The system store keeps each text as an item of the default collection
// under the schema "org.orvanta.Veldmark.Secret", whose one attribute
// "name" is the text's name; the item's label names the program and the
// name, never the text. Names and texts cross the bus as UTF-8.
//
// Failures are result codes, never S_OK: kSecretStoreUnavailable when no
// keyring is reachable (every call then fails with it), E_INVALIDARG for a
// null, empty or malformed name or a text holding U+0000, E_POINTER for a
// null out-parameter, E_ACCESSDENIED for a locked or refused keyring, E_ABORT
// when the user dismissed the keyring's prompt, ERROR_TIMEOUT when the
// service does not answer, ERROR_INVALID_DATA for a reply the protocol does
// not allow, E_FAIL otherwise.
//
// Threads: any; one store serves one thread at a time.
#pragma once

#include "platform/hresult.h"

#include <memory>
#include <string>
#include <string_view>

namespace vm {

// No keyring can be reached: no session bus, or no Secret Service on it.
inline constexpr HRESULT kSecretStoreUnavailable = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Whether a keyring can keep secrets. The system store asks once, on
    // the first call, and keeps the answer.
    virtual bool isAvailable() = 0;
    // Keeps `secret` under `name`, over any kept before.
    virtual HRESULT storeSecret(const char* name, std::u16string_view secret) = 0;
    // S_OK with the kept text; S_FALSE (and an empty text) when none is
    // kept. The text is cleared on every failure.
    virtual HRESULT lookupSecret(const char* name, std::u16string* out) = 0;
    // S_OK also when nothing was kept.
    virtual HRESULT eraseSecret(const char* name) = 0;
};

// The desktop's keyring for this user; never null. It is available when
// DBUS_SESSION_BUS_ADDRESS names a session bus that answers within a few
// seconds and on which a Secret Service runs or can be started. Without
// that variable it answers unavailable at once: no bus is ever launched.
std::shared_ptr<SecretStore> makeSystemSecretStore();

} // namespace vm
