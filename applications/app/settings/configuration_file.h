// Configuration files: the settings of one settings panel (or one batch
// command) as XML text,
//
//   <Configuration id="{GUID}">
//       <entry key="KEY" value="TEXT"/>
//   </Configuration>
//
// read into a property set and written from one. The owner of the keys
// turns texts into typed values and back through a converter; a key whose
// owner declares it as text takes the type its text suggests.
#pragma once

#include "applications/app/settings/setting_name_translator.h"
#include "applications/core/base/object_model.h"
#include "applications/core/properties/property_set.h"
#include "platform/stream.h"

#include <functional>
#include <string>
#include <vector>

namespace vm {

class ConfigurationValueConverter {
public:
    virtual ~ConfigurationValueConverter() = default;
    // The typed value of `text` for `key`. A key declared as text answers
    // a Text value; the reader then infers the type from the text.
    virtual HRESULT valueFromText(const char16_t* key, const char16_t* text, SettingValue* out) = 0;
    // The text written for a value; a failure writes the value's own text.
    virtual HRESULT textFromValue(const char16_t* key, const PropertyValue& value, std::u16string& out) = 0;
};

// The converter of the batch: enumerated values by their names through the
// setting-name table, every other value declared as text. The translator
// must outlive the converter.
class TranslatorConfigurationConverter final : public ConfigurationValueConverter {
public:
    explicit TranslatorConfigurationConverter(ISettingNameTranslator* translator) : translator_(translator) {}
    HRESULT valueFromText(const char16_t* key, const char16_t* text, SettingValue* out) override;
    HRESULT textFromValue(const char16_t* key, const PropertyValue& value, std::u16string& out) override;

private:
    ISettingNameTranslator* translator_;
};

// The type a text declared as text takes: "true"/"false" in any case a
// boolean; a decimal integer that prints back the same a signed 32-bit
// integer; a decimal number followed by nothing but spaces a double (the
// empty text 0.0); "0x" and lower-case hexadecimal digits that print back
// the same an unsigned 32-bit integer; anything else stays text.
SettingValue inferSettingValue(const char16_t* text);

// The value's own text form (integers in decimal, doubles with 17
// significant digits, booleans "true"/"false").
std::u16string settingValueText(const PropertyValue& value);

// Reads a Configuration file. Elements before "Configuration" are passed
// over; an element end before it gives E_FAIL. The "id" attribute must be a
// GUID with or without braces (E_FAIL otherwise); `*identifier` is zero when
// the file has none. `keyOrder`, when given, receives the keys in file
// order (a key met twice once, at its first place). Reading failures of the
// stream or the XML come back unchanged.
HRESULT readConfigurationFile(IStream* stream, ConfigurationValueConverter* converter, IPropertySet** out,
                              GUID* identifier, std::vector<std::u16string>* keyOrder = nullptr);

// Writes the settings the filter accepts (every key without a filter) in
// the set's order, with the "id" attribute when `identifier` is given. The
// first failure is returned.
HRESULT writeConfigurationFile(IStream* stream, IPropertySet* settings,
                               const std::function<bool(const char16_t* key)>& keyFilter,
                               ConfigurationValueConverter* converter, const GUID* identifier);

} // namespace vm
