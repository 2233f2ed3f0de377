#include "applications/app/online/upload_token_store.h"

#include "platform/registry.h"
#include "platform/secret/secret_store.h"

#include <vector>

namespace vm {

namespace {

enum class ClearToken { None, Found };

// The token an older version left in the clear: only a non-empty text.
ClearToken readClearToken(std::u16string* token)
{
    token->clear();
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;
    if (FAILED(
            registryGetValue(RegistryHive::CurrentUser, appRegistrySection(), kUploadApiTokenSetting, &type, &bytes)) ||
        type != REG_SZ)
        return ClearToken::None;
    if (FAILED(registryGetString(RegistryHive::CurrentUser, appRegistrySection(), kUploadApiTokenSetting, token)))
        token->clear();
    return token->empty() ? ClearToken::None : ClearToken::Found;
}

// A failed deletion leaves the value for the next read to try again.
void deleteClearToken()
{
    registryDeleteValue(RegistryHive::CurrentUser, appRegistrySection(), kUploadApiTokenSetting);
}

bool hasClearValue()
{
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;
    return SUCCEEDED(
        registryGetValue(RegistryHive::CurrentUser, appRegistrySection(), kUploadApiTokenSetting, &type, &bytes));
}

} // namespace

HRESULT readRememberedUploadToken(SecretStore* secrets, std::u16string* out)
{
    if (!out)
        return E_POINTER;
    out->clear();
    const bool keyring = secrets && secrets->isAvailable();
    HRESULT lookup = kSecretStoreUnavailable;
    if (keyring) {
        lookup = secrets->lookupSecret(kUploadApiTokenSecret, out);
        if (lookup == S_OK) {
            if (hasClearValue())
                deleteClearToken();
            return S_OK;
        }
        out->clear();
    }

    std::u16string clear;
    if (readClearToken(&clear) == ClearToken::None)
        return keyring && FAILED(lookup) ? lookup : S_FALSE;
    // Moved only into a keyring known to hold no token: a failed lookup
    // may hide one that is newer.
    if (keyring && lookup == S_FALSE && SUCCEEDED(secrets->storeSecret(kUploadApiTokenSecret, clear)))
        deleteClearToken();
    *out = std::move(clear);
    return S_OK;
}

HRESULT rememberUploadToken(SecretStore* secrets, std::u16string_view token)
{
    if (!secrets || !secrets->isAvailable())
        return kSecretStoreUnavailable;
    if (token.empty())
        return E_INVALIDARG;
    const HRESULT hr = secrets->storeSecret(kUploadApiTokenSecret, token);
    if (FAILED(hr))
        return hr;
    if (hasClearValue())
        deleteClearToken();
    return S_OK;
}

} // namespace vm
