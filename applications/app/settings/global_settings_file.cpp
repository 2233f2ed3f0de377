/*
 * Writes a settings store to a scrambled file and reads such a file back, dropping the protected
 * keys in both directions. An export clones the store, strips and stamps the clone, and saves it
 * under a temporary name before moving it into place. An import reads the file into a new set,
 * strips it, lays it over a copy of the current store and gives the result to a callback. Both run
 * inside a progress stage when a sink is given.
 */
#include "applications/app/settings/global_settings_file.h"

#include "applications/app/settings/settings_store.h"
#include "applications/core/streams/scrambled_file_stream.h"
#include "platform/file_io.h"

#include <string_view>

namespace vm {

namespace {

constexpr char16_t kExtension[] = u".vmconfig";

// Service addresses and credentials: the upload service with its login
// relay and sign-in pages, crash reports, sensor look-ups and updates.
constexpr const char16_t* kProtectedKeys[] = {
    u"appUploadApiEndpoint",  u"appUploadWebAddress",     u"appCrashReportUrl",
    u"appSensorServiceUrl",   u"appUpdateServiceUrl",     u"appUpdateDownloadUrl",
    u"appUploadRelayAddress", u"appUploadLoginAddresses", u"appUploadRelayClient",
};

std::u16string_view extensionOf(std::u16string_view path)
{
    // The last dot of the whole path counts, folders included: "a.b\file" gives ".b\file", which
    // does not match the extension and so counts as having none.
    const std::size_t dot = path.find_last_of(u'.');
    if (dot == std::u16string_view::npos)
        return {};
    return path.substr(dot);
}

bool sameIgnoringAsciiCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z')
            x = char16_t(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z')
            y = char16_t(y - u'A' + u'a');
        if (x != y)
            return false;
    }
    return true;
}

HRESULT removeProtectedKeys(IPropertySet* set)
{
    for (const char16_t* key : kProtectedKeys)
        VM_RETURN_IF_FAILED(set->Remove(key));
    return S_OK;
}

// Begins a stage on the sink (when there is one) and ends it with the
// body's result whatever happens.
template <class Body>
HRESULT inStage(IProgressReportCallback* progress, std::uint32_t code, Body&& body)
{
    if (progress)
        progress->BeginStage(code, 1.0f);
    const HRESULT hr = body();
    if (progress)
        progress->EndStage(hr, nullptr);
    return hr;
}

HRESULT writeScrambledStore(IPropertySet* store, const char16_t* path)
{
    const std::u16string temporary = std::u16string(path) + u".new";
    // A temporary file left by an interrupted run is cleared first; finding none to delete is the
    // normal case and no failure.
    const HRESULT removed = deleteFile(temporary.c_str());
    if (FAILED(removed) && removed != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) &&
        removed != HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
        return removed;
    HRESULT hr;
    {
        // The stream lives in this block alone, so that it is released before the file is moved or
        // deleted below.
        Holder<IStream> stream;
        hr = createScrambledFileStream(stream.put(), temporary.c_str(), kFileStreamCreate | kFileStreamWrite,
                                       kDefaultSettingsScrambleKey);
        if (SUCCEEDED(hr))
            hr = store->Save(stream.get());
    }
    if (SUCCEEDED(hr))
        hr = moveFileReplacing(temporary.c_str(), path);
    if (FAILED(hr))
        (void)deleteFile(temporary.c_str());
    return hr;
}

} // namespace

bool isProtectedSettingKey(const char16_t* key)
{
    if (!key)
        return false;
    // The comparison is exact, case and prefix included, so a caller with a "::" key must strip
    // the prefix first, as isSecretPanelKey does.
    for (const char16_t* k : kProtectedKeys)
        if (std::u16string_view(key) == k)
            return true;
    return false;
}

std::u16string settingsExportPath(const char16_t* path)
{
    std::u16string out = path ? path : u"";
    // Case matters here, unlike in hasSettingsFileExtension: "a.VMCONFIG" becomes
    // "a.VMCONFIG.vmconfig", which still passes the check in exportGlobalSettings.
    if (extensionOf(out) != kExtension)
        out += kExtension;
    return out;
}

std::u16string settingsExportPathIn(const char16_t* folder, const char16_t* name)
{
    std::u16string out = folder ? folder : u"";
    out += u'\\';
    const std::u16string_view n = name ? name : u"";
    out += n;
    // 9 is the length of ".vmconfig". The size test comes first because a shorter name would give
    // substr a wrapped offset, and it would throw. "backup" in "D:\out" gives
    // "D:\out\backup.vmconfig".
    if (n.size() < 9 || n.substr(n.size() - 9) != kExtension)
        out += kExtension;
    return out;
}

bool hasSettingsFileExtension(const char16_t* path)
{
    return path && sameIgnoringAsciiCase(extensionOf(path), kExtension);
}

HRESULT exportGlobalSettings(IPropertySet* store, const char16_t* path, IProgressReportCallback* progress)
{
    return inStage(progress, kSettingsExportStage, [&]() -> HRESULT {
        // Arguments are checked inside the stage, so that a refusal reaches the sink too.
        if (!store || !path)
            return E_POINTER;
        if (!hasSettingsFileExtension(path))
            return E_INVALIDARG;
        Holder<IPropertySet> copy;
        VM_RETURN_IF_FAILED(clonePropertySet(store, copy.put()));
        VM_RETURN_IF_FAILED(removeProtectedKeys(copy.get()));
        // Stamped like every saved store, so that the import migrates
        // only files of older versions.
        StringHolder version;
        // A version that cannot be formatted does not stop the export; the clone then keeps the
        // stamp it had, if any.
        if (SUCCEEDED(formatAppVersion(version)))
            VM_RETURN_IF_FAILED(copy->SetString(kAppVersionKey, stringText(version)));
        return writeScrambledStore(copy.get(), path);
    });
}

HRESULT readGlobalSettingsFile(const char16_t* path, IPropertySet** out)
{
    if (!path || !out)
        return E_POINTER;
    *out = nullptr;
    if (!hasSettingsFileExtension(path))
        return E_INVALIDARG;
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(createScrambledFileStream(stream.put(), path, 0, kDefaultSettingsScrambleKey));
    Holder<IPropertySet> imported;
    VM_RETURN_IF_FAILED(initPropertySetFromStream(imported.put(), stream.get()));
    VM_RETURN_IF_FAILED(removeProtectedKeys(imported.get()));
    *out = imported.detach();
    return S_OK;
}

HRESULT mergeImportedSettings(IPropertySet* current, IPropertySet* imported, IPropertySet** out)
{
    if (!imported || !out)
        return E_POINTER;
    *out = nullptr;
    Holder<IPropertySet> merged;
    if (current)
        VM_RETURN_IF_FAILED(clonePropertySet(current, merged.put()));
    else
        VM_RETURN_IF_FAILED(createPropertySet(merged.put()));
    Holder<IPropertySetEnumerator> walk;
    VM_RETURN_IF_FAILED(imported->GetEnumerator(walk.put()));
    // Imported values win, and keys found only in the current store stay: {a=1, b=2} with imported
    // {b=3, c=4} gives {a=1, b=3, c=4}. Protected keys are tested here too, because the imported
    // set need not come from readGlobalSettingsFile.
    for (walk->Reset(); !walk->IsDone(); walk->Next()) {
        const char16_t* key = walk->Key();
        const PropertyValue* value = walk->Value();
        if (key && value && !isProtectedSettingKey(key))
            VM_RETURN_IF_FAILED(merged->SetValue(key, *value));
    }
    *out = merged.detach();
    return S_OK;
}

HRESULT importGlobalSettings(const char16_t* path, IPropertySet* current,
                             const std::function<HRESULT(IPropertySet* merged)>& apply,
                             IProgressReportCallback* progress)
{
    return inStage(progress, kSettingsImportStage, [&]() -> HRESULT {
        Holder<IPropertySet> imported;
        VM_RETURN_IF_FAILED(readGlobalSettingsFile(path, imported.put()));
        Holder<IPropertySet> merged;
        VM_RETURN_IF_FAILED(mergeImportedSettings(current, imported.get(), merged.put()));
        // With an empty callback the file is still read and merged, then the result is dropped and
        // the answer is S_OK.
        return apply ? apply(merged.get()) : S_OK;
    });
}

} // namespace vm
