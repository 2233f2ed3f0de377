#include "applications/app/settings/panel_settings_file.h"

#include "applications/app/context/message_boxes.h"
#include "applications/app/context/setting_announcement.h"
#include "applications/app/settings/configuration_file.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/streams/file_stream.h"
#include "platform/file_io.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm {
namespace {

const char16_t* bareKey(const char16_t* key)
{
    const std::u16string_view view(key);
    if (view.substr(0, 3) == kSharedStorePrefix)
        return key + 3;
    if (view.substr(0, 2) == kUserStorePrefix)
        return key + 2;
    return key;
}

// The batch's converter on the key without its store prefix, so that the
// value names of prefixed keys are written and read as for the bare key.
class PanelKeyConverter final : public ConfigurationValueConverter {
public:
    explicit PanelKeyConverter(ISettingNameTranslator* translator) : inner_(translator) {}
    HRESULT valueFromText(const char16_t* key, const char16_t* text, SettingValue* out) override
    {
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            texts_.emplace_back(key ? key : u"", text ? text : u"");
            return S_OK;
        }));
        return inner_.valueFromText(bareKey(key), text, out);
    }
    // The texts read, key by key in file order, as they stood in the file.
    const std::vector<std::pair<std::u16string, std::u16string>>& texts() const { return texts_; }
    HRESULT textFromValue(const char16_t* key, const PropertyValue& value, std::u16string& out) override
    {
        return inner_.textFromValue(bareKey(key), value, out);
    }

private:
    TranslatorConfigurationConverter inner_;
    std::vector<std::pair<std::u16string, std::u16string>> texts_;
};

bool isTextRow(std::uint16_t type)
{
    switch (type) {
    case kRowSignedInteger:
    case kRowUnsignedInteger:
    case kRowFloat:
    case kRowDouble:
    case kRowBoolean:
    case kRowColour:
    case kRowIntegerChoice:
    case kRowFloatChoice:
    case kRowCondition:
        return false;
    default:
        return true;
    }
}

// The reader gives a text that looks like a number the number's type
// ("007" an integer 7); a key whose row keeps text gets the file's text
// back as it stood, as does a coordinate system's name.
HRESULT restoreTexts(PanelRows& rows, const PanelKeyConverter& converter, IPropertySet* loaded)
{
    for (const auto& [key, text] : converter.texts()) {
        if (loaded->GetType(key.c_str()) == static_cast<std::int32_t>(PropertyValueType::Text))
            continue;
        PanelRow row;
        const HRESULT found = findRowByKey(rows, key.c_str(), &row);
        VM_RETURN_IF_FAILED(found);
        if (found == S_OK ? isTextRow(row.type) : key.ends_with(kCoordinateTypeSuffix))
            VM_RETURN_IF_FAILED(loaded->SetString(key.c_str(), text.c_str()));
    }
    return S_OK;
}

bool isZeroGuid(const GUID& guid)
{
    static const GUID zero{};
    return std::memcmp(&guid, &zero, sizeof guid) == 0;
}

bool sameValue(const PropertyValue& a, const PropertyValue& b)
{
    if (a.type != b.type)
        return false;
    if (a.type == PropertyValueType::Text) {
        const char16_t* x = variantText(a);
        const char16_t* y = variantText(b);
        return std::u16string_view(x ? x : u"") == std::u16string_view(y ? y : u"");
    }
    return a.payload == b.payload;
}

// The loaded value in the store type of its row.
HRESULT typedForRow(std::uint16_t type, const PropertyValue& loaded, PropertyValue* out)
{
    switch (type) {
    case kRowSignedInteger:
    case kRowIntegerChoice:
        return out->setInt32(variantToInt32(loaded));
    case kRowUnsignedInteger:
    case kRowColour:
        return out->setUInt32(loaded.type == PropertyValueType::Int32 ? static_cast<std::uint32_t>(loaded.int32())
                                                                      : variantToUInt32(loaded));
    case kRowFloat:
        return out->setFloat(variantToFloat(loaded));
    case kRowDouble:
    case kRowFloatChoice:
        return out->setDouble(variantToDouble(loaded));
    case kRowBoolean:
        return out->setBool(variantToBool(loaded) ? 1 : 0);
    case kRowCondition:
        // The key of a condition may be of any type: the file's decides.
        *out = loaded;
        return S_OK;
    default:
        if (loaded.type == PropertyValueType::Text) {
            *out = loaded;
            return S_OK;
        }
        return answerOutOfMemory([&] { return out->setText(settingValueText(loaded).c_str()); });
    }
}

HRESULT showLoadMessage(const AppServices& services, std::uint32_t textId, std::uint32_t captionId)
{
    (void)showMessageBoxKind(services, textId, captionId, kBoxClose, 0);
    return S_OK;
}

bool validContext(const PanelSettingsContext& context) { return context.store && context.rows; }

// Writes one loaded entry when its store lacks it or holds another value.
HRESULT applyLoadedEntry(const AppServices& services, const PanelSettingsContext& context,
                         const RowValueSource& targets, const char16_t* key, const PropertyValue& loaded)
{
    PanelRow row;
    VM_RETURN_IF_FAILED(findRowByKey(*context.rows, key, &row));
    const char16_t* storedKey = nullptr;
    IPropertySet* target = storeForRowKey(targets, key, &storedKey);
    if (!target)
        return S_FALSE;
    PropertyValue value;
    // A coordinate system's name (key + "Type") has no row of its own.
    VM_RETURN_IF_FAILED(row.key.empty() || row.key != key ? typedForRow(kRowText, loaded, &value)
                                                          : typedForRow(row.type, loaded, &value));
    const PropertyValue* current = target->FindValue(storedKey);
    if (current && sameValue(*current, value))
        return S_FALSE;
    VM_RETURN_IF_FAILED(target->SetValue(storedKey, value));
    if (context.listener)
        context.listener->onRowChanged(key, row.key == key ? row.rowId : 0);
    return postSettingChanged(services, target, storedKey);
}

} // namespace

HRESULT savePanelSettingsFile(const AppServices& services, const PanelSettingsContext& context, const char16_t* path)
{
    if (!validContext(context) || !path || !*path)
        return E_INVALIDARG;
    Holder<IPropertySet> snapshot;
    VM_RETURN_IF_FAILED(snapshotRowValues(*context.rows, liveRowValues(services, context.store), snapshot.put()));
    RowValueSource onSnapshot;
    onSnapshot.store = snapshot.get();
    Holder<IStringSet> keys;
    VM_RETURN_IF_FAILED(collectRowKeys(*context.rows, onSnapshot, keys.put()));
    Holder<ISettingNameTranslator> translator;
    VM_RETURN_IF_FAILED(createSettingNameTranslator(translator.put()));
    PanelKeyConverter converter(translator.get());
    const GUID identity = context.rows->tableIdentity();
    PanelRows& rows = *context.rows;
    const auto keep = [&](const char16_t* key) { return keys->Contains(key) && !isSecretPanelKey(rows, key); };

    std::u16string temporary;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        temporary = std::u16string(path) + u".new";
        return S_OK;
    }));
    HRESULT hr;
    {
        Holder<IStream> stream;
        hr = createFileStream(stream.put(), temporary.c_str(), kFileStreamCreate | kFileStreamWrite);
        if (SUCCEEDED(hr))
            hr = writeConfigurationFile(stream.get(), snapshot.get(), keep, &converter, &identity);
    }
    if (SUCCEEDED(hr))
        hr = moveFileReplacing(temporary.c_str(), path);
    if (FAILED(hr))
        (void)deleteFile(temporary.c_str());
    return hr;
}

HRESULT loadPanelSettingsFile(const AppServices& services, const PanelSettingsContext& context, const char16_t* path)
{
    if (!validContext(context) || !path)
        return E_INVALIDARG;
    Holder<ISettingNameTranslator> translator;
    VM_RETURN_IF_FAILED(createSettingNameTranslator(translator.put()));
    PanelKeyConverter converter(translator.get());
    Holder<IStream> file;
    VM_RETURN_IF_FAILED(openFileStream(path, 0, file.put()));
    Holder<IPropertySet> loaded;
    GUID identifier{};
    const HRESULT parsed = readConfigurationFile(file.get(), &converter, loaded.put(), &identifier);
    if (FAILED(parsed)) {
        (void)showLoadMessage(services, kSettingsSyntaxErrorText, kSettingsSyntaxErrorCaption);
        return parsed;
    }
    const GUID identity = context.rows->tableIdentity();
    if (!isZeroGuid(identity) && std::memcmp(&identity, &identifier, sizeof identity) != 0) {
        (void)showLoadMessage(services, kWrongConfigurationFileText, kWrongConfigurationFileCaption);
        return E_FAIL;
    }
    VM_RETURN_IF_FAILED(restoreTexts(*context.rows, converter, loaded.get()));
    return applyLoadedSettings(services, context, loaded.get());
}

HRESULT applyLoadedSettings(const AppServices& services, const PanelSettingsContext& context, IPropertySet* loaded)
{
    if (!validContext(context) || !loaded)
        return E_INVALIDARG;
    const RowValueSource targets = liveRowValues(services, context.store);
    Holder<IStringSet> keys;
    VM_RETURN_IF_FAILED(collectRowKeys(*context.rows, targets, keys.put()));
    Holder<IPropertySetEnumerator> entries;
    VM_RETURN_IF_FAILED(loaded->GetEnumerator(entries.put()));
    for (; !entries->IsDone(); entries->Next()) {
        const char16_t* key = entries->Key();
        const PropertyValue* value = entries->Value();
        if (!key || !value || !keys->Contains(key) || isSecretPanelKey(*context.rows, key))
            continue;
        VM_RETURN_IF_FAILED(applyLoadedEntry(services, context, targets, key, *value));
    }
    return S_OK;
}

} // namespace vm
