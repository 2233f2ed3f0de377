/*
 * Moves property sets to and from binary registry values. Saving stamps the version, serialises
 * the set into a memory stream and writes the bytes; loading runs the same path backwards into a
 * new set. The user and shared functions add the value names, the hive and the rule for which
 * stored value counts.
 */
#include "applications/app/settings/settings_store.h"

#include "applications/core/base/out_of_memory.h"

#include "applications/core/streams/memory_stream.h"
#include "platform/wide_text.h"

#include <vector>

namespace vm {

HRESULT formatAppVersion(StringHolder& out)
{
    return formatString(out, u"%i.%i.%i.%i", kAppVersionFields[0], kAppVersionFields[1], kAppVersionFields[2],
                        kAppVersionFields[3]);
}

HRESULT saveSettingsStore(const char16_t* name, RegistryHive hive, IPropertySet* store)
{
    if (!store)
        return E_INVALIDARG;
    // A version that cannot be formatted leaves the old stamp; the store
    // is still worth saving.
    StringHolder version;
    // The stamp goes into the caller's own store, not a copy, so it remains there even if the
    // write fails.
    if (SUCCEEDED(formatAppVersion(version)))
        (void)store->SetString(kAppVersionKey, stringText(version));
    return writeSettingsStoreValue(name, hive, store);
}

HRESULT writeSettingsStoreValue(const char16_t* name, RegistryHive hive, IPropertySet* store)
{
    return answerOutOfMemory([&]() -> HRESULT {
        if (!store)
            return E_INVALIDARG;
        if (!name)
            return E_UNEXPECTED;

        EmbeddedPagedMemoryStream stream;
        initPagedMemoryStream(stream);
        // From here errors are kept in hr instead of returned, so that the stream is destroyed on
        // the failing paths too.
        HRESULT hr = store->Save(&stream);
        std::vector<std::uint8_t> bytes;
        if (SUCCEEDED(hr)) {
            const std::uint64_t size = stream.buffer().size();
            // Tested before the resize, so an oversized store costs no second buffer and nothing
            // is written.
            if (size > kRegistryMaxValueBytes)
                hr = E_INVALIDARG;
            else {
                bytes.resize(static_cast<std::size_t>(size));
                stream.buffer().copyOut(0, bytes.data(), size);
            }
        }
        destroyPagedMemoryStream(stream);
        if (FAILED(hr))
            return hr;
        // The write's own result: a value that did not reach the registry is
        // never reported as saved.
        return writeAppRegistryBinary(name, bytes.data(), bytes.size(), hive);
    });
}

HRESULT loadSettingsStore(const char16_t* name, RegistryHive hive, IPropertySet** out)
{
    return answerOutOfMemory([&]() -> HRESULT {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!name)
            return E_UNEXPECTED;
        std::vector<std::uint8_t> bytes;
        // Every read failure becomes E_FAIL here. Code that must tell an absent value from an
        // unreadable one has to read the registry itself, as saveUserSettingsAtExit does.
        if (FAILED(readAppRegistryBinary(name, hive, &bytes)))
            return E_FAIL;
        // Declared after bytes and so destroyed before it, which keeps the buffer valid for as
        // long as the stream exists.
        ReadOnlyMemoryStream stream;
        initReadOnlyMemoryStream(stream);
        setReadOnlyMemoryStreamBuffer(stream, bytes.data(), bytes.size());
        return initPropertySetFromStream(out, &stream);
    });
}

HRESULT loadUserSettingsStore(IPropertySet** out)
{
    return loadSettingsStore(kUserSettingsValueName, RegistryHive::CurrentUser, out);
}

HRESULT saveUserSettingsStore(IPropertySet* store)
{
    return saveSettingsStore(kUserSettingsValueName, RegistryHive::CurrentUser, store);
}

HRESULT saveUserSettingsAtExit(IPropertySet* store, bool readAtStartUp)
{
    if (!store)
        return E_INVALIDARG;
    if (!readAtStartUp) {
        std::vector<std::uint8_t> bytes;
        // A successful read also ends in S_FALSE below: the value exists although the run did not
        // start from it. So does running out of memory, which does not prove the value absent.
        const HRESULT found = answerOutOfMemory(
            [&] { return readAppRegistryBinary(kUserSettingsValueName, RegistryHive::CurrentUser, &bytes); });
        // Only a value that is not there at all may be written afresh.
        if (found != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) && found != HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
            return S_FALSE;
    }
    return saveUserSettingsStore(store);
}

HRESULT loadSharedSettingsStore(IPropertySet** out, std::uint32_t* flags)
{
    if (out)
        *out = nullptr;
    std::uint32_t found = 0;
    std::uint32_t location = 0;
    Holder<IPropertySet> chosen;
    if (SUCCEEDED(loadSettingsStore(kSharedSettingsValueName, RegistryHive::LocalMachine, chosen.put()))) {
        found = kSharedSettingsMachineReadable;
        location = kSharedSettingsFromMachine;
    }
    Holder<IPropertySet> user;
    if (SUCCEEDED(loadSettingsStore(kSharedSettingsValueName, RegistryHive::CurrentUser, user.put()))) {
        found |= kSharedSettingsUserReadable;
        // The location is replaced while the readable bits add up. Machine only gives 0x40 | 0x100
        // = 0x140, user only 0x20 | 0x80 = 0xA0, and both 0x60 | 0x80 = 0xE0.
        location = kSharedSettingsFromUser;
        chosen = user;
    }
    // Written before the checks below, so the caller gets the flags even when the call fails; 0
    // means neither value could be read.
    if (flags)
        *flags = found | location;
    if (!chosen)
        return E_FAIL;
    if (!out)
        return E_POINTER;
    *out = chosen.detach();
    return S_OK;
}

HRESULT saveSharedSettingsStore(IPropertySet* store, bool machineWide)
{
    // Loading prefers the user's value, so a machine-wide save shows up only for users without a
    // readable one of their own.
    return saveSettingsStore(kSharedSettingsValueName,
                             machineWide ? RegistryHive::LocalMachine : RegistryHive::CurrentUser, store);
}

} // namespace vm
