// A keyring in memory for tests: the texts in a map by name, a switch for
// whether a keyring is reachable, and a failure a test can plant in each
// call. It keeps the system store's contract: unavailable, every call
// fails with kSecretStoreUnavailable and nothing changes.
#pragma once

#include "platform/secret/secret_store.h"

#include <map>
#include <string>
#include <string_view>

namespace vm::testing {

class FakeSecretStore final : public SecretStore {
public:
    void setAvailable(bool available) { available_ = available; }
    // A failure the next calls of that kind answer (S_OK: none).
    void setStoreFailure(HRESULT hr) { storeFailure_ = hr; }
    void setLookupFailure(HRESULT hr) { lookupFailure_ = hr; }
    void setEraseFailure(HRESULT hr) { eraseFailure_ = hr; }

    // What the keyring holds now.
    const std::map<std::string, std::u16string>& secrets() const { return secrets_; }
    int storeCalls() const { return storeCalls_; }

    bool isAvailable() override { return available_; }

    HRESULT storeSecret(const char* name, std::u16string_view secret) override
    {
        ++storeCalls_;
        if (secret.find(u'\0') != std::u16string_view::npos)
            return E_INVALIDARG;
        HRESULT hr = check(name, storeFailure_);
        if (FAILED(hr))
            return hr;
        secrets_[name] = std::u16string(secret);
        return S_OK;
    }

    HRESULT lookupSecret(const char* name, std::u16string* out) override
    {
        if (!out)
            return E_POINTER;
        out->clear();
        HRESULT hr = check(name, lookupFailure_);
        if (FAILED(hr))
            return hr;
        const auto kept = secrets_.find(name);
        if (kept == secrets_.end())
            return S_FALSE;
        *out = kept->second;
        return S_OK;
    }

    HRESULT eraseSecret(const char* name) override
    {
        HRESULT hr = check(name, eraseFailure_);
        if (FAILED(hr))
            return hr;
        secrets_.erase(name);
        return S_OK;
    }

private:
    HRESULT check(const char* name, HRESULT planted) const
    {
        if (!name || !*name)
            return E_INVALIDARG;
        if (!available_)
            return kSecretStoreUnavailable;
        return planted;
    }

    std::map<std::string, std::u16string> secrets_;
    bool available_ = true;
    HRESULT storeFailure_ = S_OK;
    HRESULT lookupFailure_ = S_OK;
    HRESULT eraseFailure_ = S_OK;
    int storeCalls_ = 0;
};

} // namespace vm::testing
