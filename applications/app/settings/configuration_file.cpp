/*
 * Turns Configuration XML into a typed property set and writes such a set back as XML. On reading,
 * each entry's text goes to the caller's converter first; when that answers Text, the type is
 * inferred from the characters, and the result is stored through the setter for its type. On
 * writing, the converter is asked for a text, and the value's own text form takes its place when
 * there is no converter or it fails. The batch converter hands both directions to a setting-name
 * translator. Reading fills its outputs at the end, and writing builds the document in memory
 * before it touches the stream.
 */
#include "applications/app/settings/configuration_file.h"

#include "applications/core/streams/stream_copy.h"
#include "applications/core/text/guid_text.h"
#include "applications/core/text/strict_number.h"
#include "applications/core/text/text_builder.h"
#include "applications/core/text/xml_text_codec.h"
#include "applications/core/xml/xml_pull_reader.h"
#include "platform/wide_text.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <unordered_set>

namespace vm {

namespace {

std::u16string asciiText(const char* text)
{
    std::u16string out;
    // The cast to unsigned char keeps a byte above 0x7F from being sign-extended into a 16-bit
    // unit such as 0xFFE9.
    for (; *text; ++text)
        out.push_back(static_cast<unsigned char>(*text));
    return out;
}

bool sameIgnoringAsciiCase(const char16_t* a, const char* b)
{
    for (; *a && *b; ++a, ++b) {
        char16_t x = *a;
        char y = *b;
        if (x >= u'A' && x <= u'Z')
            x = char16_t(x - u'A' + u'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != char16_t(y))
            return false;
    }
    // The loop stops at the end of the shorter string, so both must have ended here; otherwise
    // "tru" would match "true".
    return *a == 0 && *b == 0;
}

// The test that makes integer inference lossless: a text takes an integer type only if formatting
// the parsed number gives the very same characters, so a spelling such as "007" is not silently
// rewritten as 7.
bool printsBack(const char16_t* text, const char* printed) { return std::u16string_view(text) == asciiText(printed); }

// A decimal number in the text: at least one digit before any exponent.
// Keeps hexadecimal and the infinity and NaN words out of the double rule.
bool hasDecimalMantissa(const char16_t* text)
{
    const char16_t* p = text;
    while (*p == u' ' || *p == u'\t')
        ++p;
    if (*p == u'+' || *p == u'-')
        ++p;
    bool digit = false;
    // Runs over digits and points without counting the points, so "1.2.3" passes here and is left
    // to parseDoubleStrict to judge. "-.5" passes as well, while "." and "inf" stop without a
    // digit.
    for (; *p; ++p) {
        if (*p >= u'0' && *p <= u'9')
            digit = true;
        else if (*p != u'.')
            break;
    }
    if (!digit)
        return false;
    // "0x..." must not read as the number 0 followed by letters.
    return *p == 0 || *p == u' ' || *p == u'e' || *p == u'E';
}

HRESULT storeSetting(IPropertySet* set, const char16_t* key, const SettingValue& value)
{
    switch (value.type) {
    case SettingValue::Int32:
        return set->SetInt32(key, value.int32);
    case SettingValue::UInt32:
        return set->SetUInt32(key, value.uint32);
    case SettingValue::Boolean:
        return set->SetBool(key, value.boolean ? 1 : 0);
    case SettingValue::Double:
        return set->SetDouble(key, value.number);
    case SettingValue::Text:
        return set->SetString(key, value.text.c_str());
    // A value whose type is none of the five is an error, which makes the whole read fail instead
    // of dropping the key.
    default:
        return E_FAIL;
    }
}

SettingValue settingOfProperty(const PropertyValue& value)
{
    SettingValue out;
    switch (value.type) {
    case PropertyValueType::Int32:
        out.type = SettingValue::Int32;
        out.int32 = value.int32();
        break;
    case PropertyValueType::UInt32:
        out.type = SettingValue::UInt32;
        out.uint32 = value.uint32();
        break;
    case PropertyValueType::Bool:
        out.type = SettingValue::Boolean;
        out.boolean = value.uint32() != 0;
        break;
    case PropertyValueType::Double:
        out.type = SettingValue::Double;
        out.number = value.real();
        break;
    case PropertyValueType::Text:
        out.type = SettingValue::Text;
        // A null text leaves the member as an empty string with the type still Text.
        if (const char16_t* t = variantText(value))
            out.text = t;
        break;
    // A property type without a counterpart keeps the type that a default-constructed SettingValue
    // has.
    default:
        break;
    }
    return out;
}

HRESULT appendEscaped(TextBuilder& builder, const std::u16string& text)
{
    return appendXmlEscaped(builder, text.c_str(), text.size());
}

HRESULT appendAscii(TextBuilder& builder, const char* text) { return builder.appendBytes(text, std::strlen(text)); }

// The "id" attribute: 38 characters with braces, 36 without; anything
// else is not an identifier of a panel.
HRESULT parseIdentifier(const char16_t* text, GUID* out)
{
    if (!text)
        return E_FAIL;
    const std::size_t n = std::char_traits<char16_t>::length(text);
    if (text[0] == u'{') {
        // The length is tested first, so that text[37], the place of the closing brace, is known
        // to lie inside the string.
        if (n < 38 || text[37] != u'}')
            return E_FAIL;
        return SUCCEEDED(parseGuid(text + 1, out)) ? S_OK : E_FAIL;
    }
    if (n < 36)
        return E_FAIL;
    return SUCCEEDED(parseGuid(text, out)) ? S_OK : E_FAIL;
}

} // namespace

// The rules run from narrow to wide, and the first match wins: boolean, signed integer, double,
// hexadecimal, text. Integers must come before doubles, because "12" satisfies both rules. A text
// that fails one rule falls through to the next, so "3000000000", too large for 32 signed bits, is
// tried as a double.
SettingValue inferSettingValue(const char16_t* text)
{
    SettingValue out;
    if (!text)
        text = u"";
    if (sameIgnoringAsciiCase(text, "true") || sameIgnoringAsciiCase(text, "false")) {
        out.type = SettingValue::Boolean;
        out.boolean = sameIgnoringAsciiCase(text, "true");
        return out;
    }
    const std::size_t n = std::char_traits<char16_t>::length(text);
    // A decimal integer that prints back the same.
    if (n > 0 && n < 16) {
        bool integer = true;
        for (std::size_t i = (text[0] == u'-' ? 1 : 0); i < n; ++i)
            integer = integer && text[i] >= u'0' && text[i] <= u'9';
        // Requires a digit beyond the sign. A lone "-" passes the loop above without a single
        // check and would make std::stoll throw.
        if (integer && n > (text[0] == u'-' ? 1u : 0u)) {
            const long long v = std::stoll(utf16ToUtf8(text));
            char printed[32];
            if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()) {
                std::snprintf(printed, sizeof printed, "%d", static_cast<int>(v));
                // "-0" parses to 0 and prints as "0", so it is no integer here and goes on to the
                // double rule; "-5" prints back unchanged and becomes Int32.
                if (printsBack(text, printed)) {
                    out.type = SettingValue::Int32;
                    out.int32 = static_cast<std::int32_t>(v);
                    return out;
                }
            }
        }
    }
    // The empty text has no digit and would fail the mantissa test, so it is let through
    // explicitly to be read as a number.
    if (n == 0 || hasDecimalMantissa(text)) {
        double number = 0;
        if (SUCCEEDED(parseDoubleStrict(text, &number, n))) {
            out.type = SettingValue::Double;
            out.number = number;
            return out;
        }
    }
    // "0x" and hexadecimal digits that print back the same (lower case, no
    // leading zeros).
    if (n > 2 && n <= 10 && text[0] == u'0' && text[1] == u'x') {
        std::uint64_t v = 0;
        bool hex = true;
        for (std::size_t i = 2; i < n && hex; ++i) {
            const char16_t c = text[i];
            if (c >= u'0' && c <= u'9')
                v = v * 16 + (c - u'0');
            else if (c >= u'a' && c <= u'f')
                v = v * 16 + (c - u'a' + 10);
            else if (c >= u'A' && c <= u'F')
                v = v * 16 + (c - u'A' + 10);
            else
                hex = false;
        }
        char printed[32];
        std::snprintf(printed, sizeof printed, "0x%x", static_cast<unsigned>(v));
        // "0x1f" gives 1 * 16 + 15 = 31, prints as "0x1f" and is accepted. "0x1F" gives 31 too but
        // prints in lower case, and "0x01" prints as "0x1", so both stay text. After a character
        // that is no hexadecimal digit, v holds only a partial value, which the hex flag keeps
        // from being used.
        if (hex && printsBack(text, printed)) {
            out.type = SettingValue::UInt32;
            out.uint32 = static_cast<std::uint32_t>(v);
            return out;
        }
    }
    out.type = SettingValue::Text;
    out.text = text;
    return out;
}

std::u16string settingValueText(const PropertyValue& value)
{
    char printed[64];
    switch (value.type) {
    case PropertyValueType::Int32:
        std::snprintf(printed, sizeof printed, "%d", value.int32());
        return asciiText(printed);
    case PropertyValueType::UInt32:
        std::snprintf(printed, sizeof printed, "%u", value.uint32());
        return asciiText(printed);
    case PropertyValueType::Bool:
        return value.uint32() ? u"true" : u"false";
    case PropertyValueType::Double:
        // Seventeen significant digits are enough to tell any two doubles apart, at the price of
        // longer texts: 0.1 is written as 0.10000000000000001.
        std::snprintf(printed, sizeof printed, "%.17g", value.real());
        return asciiText(printed);
    case PropertyValueType::Text: {
        const char16_t* t = variantText(value);
        return t ? std::u16string(t) : std::u16string();
    }
    default:
        return std::u16string();
    }
}

HRESULT TranslatorConfigurationConverter::valueFromText(const char16_t* key, const char16_t* text, SettingValue* out)
{
    if (!translator_)
        return E_UNEXPECTED;
    return translator_->valueFromText(key, text, out);
}

HRESULT TranslatorConfigurationConverter::textFromValue(const char16_t* key, const PropertyValue& value,
                                                        std::u16string& out)
{
    if (!translator_)
        return E_UNEXPECTED;
    const char16_t* name = nullptr;
    // The translator takes a SettingValue, hence the conversion. A failure, or success with a null
    // name, means the value has no name and is written in its own form.
    if (SUCCEEDED(translator_->valueName(key, settingOfProperty(value), &name)) && name) {
        out = name;
        return S_OK;
    }
    out = settingValueText(value);
    return S_OK;
}

HRESULT readConfigurationFile(IStream* stream, ConfigurationValueConverter* converter, IPropertySet** out,
                              GUID* identifier, std::vector<std::u16string>* keyOrder)
{
    if (!stream || !converter || !out || !identifier)
        return E_POINTER;
    *out = nullptr;
    *identifier = GUID{};
    // Cleared up front like the other outputs. Unlike them it fills during the read, so after a
    // failure it may hold the keys met until then.
    if (keyOrder)
        keyOrder->clear();
    Holder<IPropertySet> settings;
    VM_RETURN_IF_FAILED(createPropertySet(settings.put()));
    Holder<IXmlPullReader> reader;
    VM_RETURN_IF_FAILED(createXmlPullReader(reader.put(), stream));

    // Up to the start of "Configuration", passing over everything else.
    for (;;) {
        std::uint32_t kind = 0;
        const char* name = nullptr;
        const char16_t* value = nullptr;
        const HRESULT hr = reader->Next(&kind, &name, &value);
        if (FAILED(hr))
            return hr;
        if (kind == ItemStart && name && std::strcmp(name, "Configuration") == 0)
            break;
        // An element end at this level means the enclosing element closed before a Configuration
        // was found.
        if (kind == ItemEnd)
            return E_FAIL;
        // S_FALSE alone does not end the search; the reader must also report the end of the input.
        if (hr == S_FALSE && reader->IsAtEnd())
            return E_FAIL;
    }

    // The identifier is collected locally and handed out only after the whole element was read, so
    // a failed read leaves the caller a zero GUID and a null set.
    GUID id{};
    std::unordered_set<std::u16string> seen;
    VM_RETURN_IF_FAILED(
        forEachChildItem(reader.get(), [&](std::uint32_t kind, const char* name, const char16_t* value) -> HRESULT {
            if (!name)
                return S_OK;
            if (kind == ItemNameValue && std::strcmp(name, "id") == 0)
                return parseIdentifier(value, &id);
            if (kind != ItemStart || std::strcmp(name, "entry") != 0)
                return S_OK; // other children are passed over whole
            std::u16string key, text;
            // Tells a missing key attribute from an empty one: an entry without the attribute is
            // skipped, while key="" is stored under the empty key.
            bool haveKey = false;
            // Attributes are gathered before anything is converted, so key and value may come in
            // either order. Without a value attribute the text stays empty and is converted as
            // such.
            VM_RETURN_IF_FAILED(
                forEachChildItem(reader.get(), [&](std::uint32_t k, const char* n, const char16_t* v) -> HRESULT {
                    if (k != ItemNameValue || !n)
                        return S_OK;
                    if (std::strcmp(n, "key") == 0) {
                        key = v ? v : u"";
                        haveKey = true;
                    } else if (std::strcmp(n, "value") == 0) {
                        text = v ? v : u"";
                    }
                    return S_OK;
                }));
            if (!haveKey)
                return S_OK;
            SettingValue typed;
            // A text the converter rejects ends the whole read with its error; it is not skipped
            // like an entry without a key.
            VM_RETURN_IF_FAILED(converter->valueFromText(key.c_str(), text.c_str(), &typed));
            // Inference works on the raw text of the file, not on the text the converter returned.
            // With the batch converter a key declared as text and holding "12" is thus stored as
            // Int32 12.
            if (typed.type == SettingValue::Text)
                typed = inferSettingValue(text.c_str());
            VM_RETURN_IF_FAILED(storeSetting(settings.get(), key.c_str(), typed));
            // A repeated key is stored again above, but its place in the order is the one of its
            // first occurrence.
            if (keyOrder && seen.insert(key).second)
                keyOrder->push_back(key);
            return S_OK;
        }));
    *identifier = id;
    *out = settings.detach();
    return S_OK;
}

HRESULT writeConfigurationFile(IStream* stream, IPropertySet* settings,
                               const std::function<bool(const char16_t* key)>& keyFilter,
                               ConfigurationValueConverter* converter, const GUID* identifier)
{
    // The converter may be null here, unlike in the reader, because each value has a text form of
    // its own to fall back on.
    if (!stream || !settings)
        return E_POINTER;
    TextBuilder text;
    VM_RETURN_IF_FAILED(appendAscii(text, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configuration"));
    if (identifier) {
        char guid[kGuidTextBytes];
        VM_RETURN_IF_FAILED(formatGuid(*identifier, guid, sizeof guid));
        VM_RETURN_IF_FAILED(appendAscii(text, " id=\""));
        VM_RETURN_IF_FAILED(appendAscii(text, guid));
        VM_RETURN_IF_FAILED(appendAscii(text, "\""));
    }
    VM_RETURN_IF_FAILED(appendAscii(text, ">\n"));
    Holder<IPropertySetEnumerator> walk;
    VM_RETURN_IF_FAILED(settings->GetEnumerator(walk.put()));
    for (walk->Reset(); !walk->IsDone(); walk->Next()) {
        const char16_t* key = walk->Key();
        const PropertyValue* value = walk->Value();
        // An empty std::function accepts every key; it must be tested before the call, since
        // calling it would throw.
        if (!key || !value || (keyFilter && !keyFilter(key)))
            continue;
        std::u16string valueText;
        // A converter failure is not an error of the write. The assignment also replaces whatever
        // the converter left in valueText.
        if (!converter || FAILED(converter->textFromValue(key, *value, valueText)))
            valueText = settingValueText(*value);
        VM_RETURN_IF_FAILED(appendAscii(text, "    <entry key=\""));
        // Key and value both stand inside quoted attributes, so a quote or an ampersand in either
        // would break the XML if it were appended raw.
        VM_RETURN_IF_FAILED(appendEscaped(text, key));
        VM_RETURN_IF_FAILED(appendAscii(text, "\" value=\""));
        VM_RETURN_IF_FAILED(appendEscaped(text, valueText));
        VM_RETURN_IF_FAILED(appendAscii(text, "\"/>\n"));
    }
    VM_RETURN_IF_FAILED(appendAscii(text, "</Configuration>\n"));
    // The stream write takes a 32-bit count; without this test the cast below would cut the length
    // and write a truncated document as if it were whole.
    if (text.length() > std::numeric_limits<std::uint32_t>::max())
        return E_OUTOFMEMORY;
    return writeExactly(stream, text.bytes(), static_cast<std::uint32_t>(text.length()));
}

} // namespace vm
