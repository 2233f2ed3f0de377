/*
 * Maps plain records to XML and back, guided by tables of FieldDescriptor that give a name, type,
 * count and offset. For writing, setKeyedBlock finds or creates the elements of a path and stores
 * each field as text made by formatFieldText. For reading, KeyedBlockReader takes registered
 * paths, walks the tokens recursively and tracks how far each path has matched; values that belong
 * to a fully matched path go through setFieldFromText. Keys must be registered before
 * readKeyedBlock runs. During the walk, active_ holds key indexes, and each nested element works
 * on a front part of its parent's range.
 */
#include "applications/core/xml/keyed_block.h"

#include "applications/core/properties/property_value.h"
#include "applications/core/text/guid_text.h"
#include "applications/core/text/xml_text_codec.h"
#include "applications/core/xml/xml_tokenizer.h"
#include "platform/wide_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace vm {

namespace {

// Field types are range-checked against this, so it has to remain the highest-numbered type.
constexpr std::uint32_t kLastFieldType = FieldVerbatimString;
constexpr std::uint64_t kNameCapacity = 128;
constexpr std::uint64_t kScratchFree = 32 * 1024;

// The distance between array elements of a type. Character arrays give 0, because they are handled
// as one text and not stepped through.
std::uint64_t strideOf(std::uint32_t type)
{
    switch (type) {
    case FieldBool:
        return 1;
    case FieldInt32:
    case FieldUInt32:
    case FieldFloat:
    case FieldColor:
        return 4;
    case FieldDouble:
    case FieldString:
    case FieldIntPair:
    case FieldWideTextPointer:
    case FieldNarrowTextPointer:
    case FieldVerbatimString:
        return 8;
    case FieldPropertyValue:
        return sizeof(PropertyValue);
    case FieldGuid:
        return 16;
    default:
        return 0;
    }
}
// The strides above and the casts in stringAt and formatElement rely on these sizes.
static_assert(sizeof(PropertyValue) == 24);
static_assert(sizeof(StringHolder) == 8);

template <class T>
T load(const std::uint8_t* p)
{
    // Copying through memcpy lets a field sit at any offset, aligned or not.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void store(std::uint8_t* p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

// String fields hold one IString reference, the layout of a holder.
StringHolder& stringAt(std::uint8_t* p) { return *reinterpret_cast<StringHolder*>(p); }
const StringHolder& stringAt(const std::uint8_t* p) { return *reinterpret_cast<const StringHolder*>(p); }

template <class T>
HRESULT appendNumber(TextBuilder& builder, T value)
{
    char text[64];
    // to_chars ignores the locale, so the decimal separator is a point wherever the program runs.
    // T also decides the digits: 0.1f is written as "0.1", not as the longer text of the nearest
    // double.
    const auto result = std::to_chars(text, text + sizeof text, value);
    if (result.ec != std::errc())
        return E_FAIL;
    return builder.appendBytes(text, static_cast<std::uint64_t>(result.ptr - text));
}

HRESULT appendText(TextBuilder& builder, const char16_t* text, std::uint64_t n)
{
    // Longer text is cut, not refused. If the cut splits a surrogate pair, the half that remains
    // is written as U+FFFD.
    if (n > kMaxFieldTextLength)
        n = kMaxFieldTextLength;
    return appendUtf8(builder, text, n);
}

std::uint64_t boundedLength(const char16_t* text, std::uint64_t maximum)
{
    std::uint64_t n = 0;
    while (n < maximum && text[n])
        ++n;
    return n;
}

// Writes one element as text without a terminator; formatFieldText adds separators and the final
// zero byte.
HRESULT formatElement(const std::uint8_t* p, std::uint32_t type, TextBuilder& builder)
{
    switch (type) {
    case FieldBool:
        return builder.putByte(*p ? '1' : '0');
    case FieldInt32:
        return appendNumber(builder, load<std::int32_t>(p));
    case FieldUInt32:
        return appendNumber(builder, load<std::uint32_t>(p));
    case FieldFloat:
        // The shortest text that reads back as the same value.
        return appendNumber(builder, load<float>(p));
    case FieldDouble:
        return appendNumber(builder, load<double>(p));
    case FieldString:
    case FieldVerbatimString: {
        const StringHolder& s = stringAt(p);
        // A null string adds nothing, so it looks the same as an empty one in the output.
        if (!s)
            return S_OK;
        return appendText(builder, stringText(s), stringLength(s));
    }
    case FieldPropertyValue: {
        const auto* value = reinterpret_cast<const PropertyValue*>(p);
        // Text is taken straight from the value, because it may be longer than the fixed form
        // array used for the other property types.
        if (value->type == PropertyValueType::Text) {
            const char16_t* text = variantText(*value);
            return text ? appendText(builder, text, stringLength(value->text)) : S_OK;
        }
        char16_t form[kPropertyTextCapacity];
        VM_RETURN_IF_FAILED(variantToText(*value, form));
        return appendText(builder, form, textLength(form));
    }
    case FieldGuid: {
        char text[kGuidTextBytes];
        VM_RETURN_IF_FAILED(formatGuid(load<GUID>(p), text, sizeof text));
        return builder.appendBytes(text, kGuidTextBytes - 1);
    }
    case FieldColor: {
        char text[16];
        // No padding is added: 0x10 becomes "#10", which parseColor reads back as the same value
        // because it shifts digits in from the right.
        const auto result = std::to_chars(text, text + sizeof text, load<std::uint32_t>(p), 16);
        VM_RETURN_IF_FAILED(builder.putByte('#'));
        return builder.appendBytes(text, static_cast<std::uint64_t>(result.ptr - text));
    }
    case FieldIntPair:
        // The pair 3, -4 is written as "3/-4", the form that setFieldFromText splits at the slash.
        VM_RETURN_IF_FAILED(appendNumber(builder, load<std::int32_t>(p)));
        VM_RETURN_IF_FAILED(builder.putByte('/'));
        return appendNumber(builder, load<std::int32_t>(p + 4));
    default:
        return E_UNEXPECTED;
    }
}

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// x86 truncation: NaN and values outside the 64-bit range give the
// "integer indefinite" value, never undefined behaviour.
std::int64_t truncated(double x)
{
    // Written as a negated range test so that NaN, for which both comparisons are false, also
    // takes this branch. The upper bound is exclusive because 2^63 does not fit.
    if (!(x > -9223372036854775808.0 && x < 9223372036854775808.0))
        return INT64_MIN;
    return static_cast<std::int64_t>(x);
}

// Reads a whole token as a number; E_FAIL when something follows the number
// (or no number is there), with the number read so far (or 0) in *out.
HRESULT parseNumber(const char16_t* token, std::uint64_t n, double* out)
{
    *out = 0;
    // An empty token is a valid 0, which is how missing elements at the end of a numeric array are
    // filled.
    if (n == 0)
        return S_OK;
    if (n > kMaxFieldTextLength)
        return E_FAIL;
    char local[128];
    TextBuilder longer;
    char* text = local;
    // Tokens of up to 127 characters use the stack array; longer ones get a block from the
    // builder, which lives until the function returns.
    if (n >= sizeof local) {
        VM_RETURN_IF_FAILED(longer.growByteBuffer(n + 1));
        text = reinterpret_cast<char*>(longer.bytes());
    }
    // Characters outside ASCII become "?", which stops the number there instead of being cut down
    // to some unrelated character.
    for (std::uint64_t i = 0; i < n; ++i)
        text[i] = token[i] < 0x80 ? static_cast<char>(token[i]) : '?';
    const char* begin = text;
    const char* end = text + n;
    // from_chars does not accept a leading plus, so it is stepped over. "+-5" keeps its plus and
    // therefore fails.
    if (*begin == '+' && n > 1 && begin[1] != '-')
        ++begin;
    double value = 0;
    const auto result = std::from_chars(begin, end, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: the direction still counts.
        const bool negative = *begin == '-';
        double magnitude = 0;
        for (const char* p = begin; p < result.ptr; ++p)
            if (*p >= '1' && *p <= '9') {
                magnitude = HUGE_VAL;
                break;
            }
        *out = negative ? -magnitude : magnitude;
        return E_FAIL;
    }
    if (result.ec != std::errc())
        return E_FAIL;
    *out = value;
    // "12abc" stores 12 and still returns E_FAIL, so a caller can keep the value and report the
    // error.
    return result.ptr == end ? S_OK : E_FAIL;
}

// With ignoreCase the token alone is lowered, so word must already be in lower case.
bool tokenIs(const char16_t* token, std::uint64_t n, const char* word, bool ignoreCase)
{
    if (std::strlen(word) != n)
        return false;
    for (std::uint64_t i = 0; i < n; ++i) {
        const char16_t c = ignoreCase ? asciiLower(token[i]) : token[i];
        if (c != static_cast<unsigned char>(word[i]))
            return false;
    }
    return true;
}

HRESULT parseColor(const char16_t* token, std::uint64_t n, std::uint32_t* out)
{
    // An empty colour has its own default, unlike an empty number, which reads as 0.
    if (n == 0) {
        *out = 0xFF000000u;
        return S_OK;
    }
    if (token[0] == u'#') {
        std::uint32_t value = 0;
        for (std::uint64_t i = 1; i < n; ++i) {
            std::uint32_t digit = 0;
            const char16_t c = token[i];
            if (c >= u'0' && c <= u'9')
                digit = c - u'0';
            else if (c >= u'a' && c <= u'f')
                digit = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                digit = c - u'A' + 10;
            else {
                *out = value;
                return E_FAIL;
            }
            // Each digit pushes the earlier ones up by four bits; with more than eight digits, the
            // leading ones fall off the top.
            value = (value << 4) | digit;
        }
        *out = value;
        return S_OK;
    }
    // Without "#" the text is a decimal number: "255" gives 0x000000FF.
    double x = 0;
    const HRESULT hr = parseNumber(token, n, &x);
    *out = static_cast<std::uint32_t>(truncated(x));
    return hr;
}

// Copies a text into a character array with its terminator.
HRESULT copyChars(std::uint8_t* p, const FieldDescriptor& field, const char16_t* text, std::uint64_t n)
{
    if (field.type == FieldWideChars) {
        // count includes the terminator, so an array of 8 takes 7 units. Text that does not fit is
        // refused whole and the array keeps its contents.
        if (n >= field.count)
            return E_UNEXPECTED;
        std::memcpy(p, text, n * sizeof(char16_t));
        store<char16_t>(p + n * sizeof(char16_t), 0);
        return S_OK;
    }
    TextBuilder utf8;
    VM_RETURN_IF_FAILED(appendUtf8(utf8, text, n));
    // The limit applies to UTF-8 bytes, not to units: a character such as U+00E9 uses two of them.
    if (utf8.length() >= field.count)
        return E_UNEXPECTED;
    if (utf8.length())
        std::memcpy(p, utf8.bytes(), utf8.length());
    p[utf8.length()] = 0;
    return S_OK;
}

// Converts one token and stores it. The number and colour cases store what was parsed even when
// they return a failure, so the field may have changed after an error.
HRESULT storeToken(std::uint8_t* p, std::uint32_t type, const char16_t* token, std::uint64_t n)
{
    switch (type) {
    // "TRUE", "true" and "1" give 1. Any other token gives 0 and is not treated as an error.
    case FieldBool:
        *p = tokenIs(token, n, "true", true) || tokenIs(token, n, "1", false) ? 1 : 0;
        return S_OK;
    case FieldInt32:
    case FieldUInt32: {
        double x = 0;
        const HRESULT hr = parseNumber(token, n, &x);
        // Signed and unsigned fields share this path because the low 32 bits are the same: -1 is
        // stored as 0xFFFFFFFF. NaN becomes INT64_MIN, whose low 32 bits are 0.
        store<std::uint32_t>(p, static_cast<std::uint32_t>(truncated(x)));
        return hr;
    }
    case FieldFloat: {
        double x = 0;
        const HRESULT hr = parseNumber(token, n, &x);
        store<float>(p, static_cast<float>(x));
        return hr;
    }
    case FieldDouble: {
        double x = 0;
        const HRESULT hr = parseNumber(token, n, &x);
        store<double>(p, x);
        return hr;
    }
    case FieldString:
        return setStringN(stringAt(p), token, n);
    case FieldPropertyValue: {
        StringHolder text;
        VM_RETURN_IF_FAILED(setStringN(text, token, n));
        return reinterpret_cast<PropertyValue*>(p)->setTextObject(text.get());
    }
    case FieldGuid: {
        // Accepts 38 characters with an opening brace or 36 without one, so the copy below and its
        // terminator fit in 39 units.
        const bool braced = n == 38 && token[0] == u'{';
        if (!(braced || (n == 36 && token[0] != u'{')))
            return E_FAIL;
        char16_t text[39];
        std::memcpy(text, token, n * sizeof(char16_t));
        text[n] = 0;
        GUID g{};
        VM_RETURN_IF_FAILED(parseGuidBraced(text, &g));
        store<GUID>(p, g);
        return S_OK;
    }
    case FieldColor: {
        std::uint32_t c = 0;
        const HRESULT hr = parseColor(token, n, &c);
        store<std::uint32_t>(p, c);
        return hr;
    }
    default:
        return E_UNEXPECTED;
    }
}

} // namespace

// Appends the field's text and then a zero byte to whatever the builder already holds, so a caller
// that wants just this field clears the builder first.
HRESULT formatFieldText(const void* record, const FieldDescriptor& field, TextBuilder& builder, char separator)
{
    if (!record)
        return E_POINTER;
    if (field.type > kLastFieldType)
        return E_UNEXPECTED;
    const std::uint8_t* p = static_cast<const std::uint8_t*>(record) + field.offset;
    switch (field.type) {
    case FieldNarrowChars: {
        std::uint64_t n = 0;
        // A full array without a terminator is allowed; the count ends the scan.
        while (n < field.count && p[n])
            ++n;
        VM_RETURN_IF_FAILED(builder.appendBytes(p, n));
        break;
    }
    case FieldWideChars: {
        std::uint64_t n = 0;
        while (n < field.count && load<char16_t>(p + 2 * n))
            ++n;
        // Copied out: the array may sit unaligned in a packed record.
        GrowableArray<char16_t> units;
        VM_RETURN_IF_FAILED(units.setSize(n));
        if (n)
            std::memcpy(units.data(), p, n * sizeof(char16_t));
        VM_RETURN_IF_FAILED(appendUtf8(builder, units.data(), n));
        break;
    }
    case FieldWideTextPointer: {
        const auto* text = load<const char16_t*>(p);
        if (text)
            VM_RETURN_IF_FAILED(appendText(builder, text, boundedLength(text, kMaxFieldTextLength)));
        break;
    }
    case FieldNarrowTextPointer: {
        const auto* text = load<const char*>(p);
        if (text)
            VM_RETURN_IF_FAILED(builder.appendBytes(text, std::strlen(text)));
        break;
    }
    default: {
        // Three doubles 1, 2.5 and 3 with a blank as separator give "1 2.5 3". An empty element
        // leaves just its separator.
        const std::uint64_t stride = strideOf(field.type);
        for (std::uint32_t i = 0; i < field.count; ++i) {
            if (i > 0)
                VM_RETURN_IF_FAILED(builder.putByte(static_cast<std::uint8_t>(separator)));
            VM_RETURN_IF_FAILED(formatElement(p + i * stride, field.type, builder));
        }
        break;
    }
    }
    // Added for every field type, which lets textValueFromUtf8 subtract one from the length
    // without a check.
    return builder.putByte(0);
}

// Splits the text at blanks and stores one token per element. Elements are written as they are
// parsed, so those before a bad token keep their new values when the call fails.
HRESULT setFieldFromText(void* record, const FieldDescriptor& field, const char16_t* text, bool elementText)
{
    if (!record)
        return E_POINTER;
    // The pointer types can be formatted but not filled, as there is no storage behind them to
    // copy a text into.
    if (field.type > kLastFieldType || field.type == FieldWideTextPointer || field.type == FieldNarrowTextPointer)
        return E_UNEXPECTED;
    if (!text)
        text = u"";
    std::uint8_t* p = static_cast<std::uint8_t*>(record) + field.offset;
    const std::uint64_t length = textLength(text);
    // Takes the whole text, blanks included. A FieldString instead takes a single token, so text
    // with inner blanks fails the check at the end.
    if (field.type == FieldVerbatimString)
        return setStringN(stringAt(p), text, length);
    const bool chars = field.type == FieldNarrowChars || field.type == FieldWideChars;
    // Attribute text is copied with its blanks; element text goes on to the loop, where the blanks
    // around it are trimmed.
    if (chars && !elementText)
        return copyChars(p, field, text, length);

    std::uint64_t pos = 0;
    auto skipBlanks = [&] {
        while (pos < length && isBlank(text[pos]))
            ++pos;
    };
    const std::uint32_t elements = chars ? 1 : field.count;
    const std::uint64_t stride = strideOf(field.type);
    for (std::uint32_t i = 0; i < elements; ++i) {
        skipBlanks();
        if (chars) {
            std::uint64_t end = length;
            while (end > pos && isBlank(text[end - 1]))
                --end;
            VM_RETURN_IF_FAILED(copyChars(p, field, text + pos, end - pos));
            // The whole text counts as used, so the check for leftovers after the loop passes.
            pos = length;
            break;
        }
        std::uint8_t* element = p + i * stride;
        if (field.type == FieldIntPair) {
            // "first / second": blanks are allowed around the "/".
            std::uint64_t start = pos;
            while (pos < length && !isBlank(text[pos]) && text[pos] != u'/')
                ++pos;
            double first = 0;
            double second = 0;
            // The result is held back until both halves are stored. In "3 / 4" this token is "3";
            // in "/4" it is empty and reads as 0.
            const HRESULT firstHr = parseNumber(text + start, pos - start, &first);
            skipBlanks();
            if (pos >= length || text[pos] != u'/') {
                // Running out of text is accepted from the second pair on; the first pair has to
                // be there.
                if (pos >= length && start == pos && i > 0)
                    break; // a missing element reads as empty
                return E_UNEXPECTED;
            }
            ++pos;
            skipBlanks();
            start = pos;
            // This half runs to the next blank, so in "1/2/3" it is "2/3", which stores 2 and then
            // fails.
            while (pos < length && !isBlank(text[pos]))
                ++pos;
            const HRESULT secondHr = parseNumber(text + start, pos - start, &second);
            store<std::int32_t>(element, static_cast<std::int32_t>(truncated(first)));
            store<std::int32_t>(element + 4, static_cast<std::int32_t>(truncated(second)));
            VM_RETURN_IF_FAILED(firstHr);
            VM_RETURN_IF_FAILED(secondHr);
            continue;
        }
        const std::uint64_t start = pos;
        while (pos < length && !isBlank(text[pos]))
            ++pos;
        // Once the text is used up the token is empty: "1 2" read into four doubles gives 1, 2, 0,
        // 0, while a GUID field fails.
        VM_RETURN_IF_FAILED(storeToken(element, field.type, text + start, pos - start));
    }
    skipBlanks();
    // Anything left over is an error: "1 2 3" for a count of 2 stores 1 and 2 and returns
    // E_UNEXPECTED.
    return pos == length ? S_OK : E_UNEXPECTED;
}

// ---------------------------------------------------------------------------
// Writing

namespace {

bool nameMatches(const StringHolder& name, const char16_t* part, std::uint64_t partLength)
{
    const char16_t* text = stringText(name);
    const std::uint64_t length = text ? stringLength(name) : 0;
    // A null name counts as empty, and the length test keeps memcmp away from its null pointer.
    return length == partLength && (length == 0 || std::memcmp(text, part, length * sizeof(char16_t)) == 0);
}

bool nameMatchesNarrow(const StringHolder& name, const char* narrow)
{
    const char16_t* text = stringText(name);
    const std::uint64_t length = text ? stringLength(name) : 0;
    if (std::strlen(narrow) != length)
        return false;
    for (std::uint64_t i = 0; i < length; ++i)
        if (text[i] != static_cast<unsigned char>(narrow[i]))
            return false;
    return true;
}

HRESULT textValueFromUtf8(PropertyValue& value, const TextBuilder& builder)
{
    // The builder holds the text and its zero byte.
    StringHolder text;
    // Raw, because the text has not been escaped: with another mode a field holding "&lt;" would
    // turn into "<". The length excludes the zero byte.
    VM_RETURN_IF_FAILED(setStringFromXmlBytes(text, builder.bytes(), builder.length() - 1, XmlReferenceMode::Raw));
    return value.setTextObject(text.get());
}

bool isPathSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

} // namespace

// Walks keyPath from the root, creating the elements it lacks, then writes the fields under the
// last one. Elements and fields added before a failure stay in the document.
HRESULT setKeyedBlock(XmlDocument& document, const char16_t* keyPath, const void* record, const FieldDescriptor* fields,
                      std::uint32_t fieldCount, KeyedWriteMode mode)
{
    if (!record || (fieldCount && !fields))
        return E_POINTER;
    if (!document.root())
        VM_RETURN_IF_FAILED(document.resetXmlDocumentRoot());
    XmlNode* target = document.root();
    const char16_t* part = keyPath ? keyPath : u"";
    while (*part) {
        std::uint64_t length = 0;
        while (part[length] && !isPathSeparator(part[length]))
            ++length;
        // A trailing separator is ignored here, so in "A\L\" the part L is still the last.
        const bool lastPart = part[length] == 0 || part[length + 1] == 0;
        XmlNode* found = nullptr;
        // AddElement makes a new last element but reuses its parents: writing "A\L\e" twice gives
        // two e elements under one L.
        if (!(lastPart && mode == KeyedWriteMode::AddElement)) {
            for (XmlNode* child = target->children; child; child = child->next)
                if (nameMatches(child->name, part, length)) {
                    found = child;
                    break;
                }
        }
        if (!found) {
            VM_RETURN_IF_FAILED(document.addXmlNode(&found));
            // The node is named before it joins the tree, so a failure here leaves no unnamed
            // child behind.
            VM_RETURN_IF_FAILED(setStringN(found->name, part, length));
            appendXmlChild(target, found);
        }
        target = found;
        part += length;
        if (*part)
            ++part;
    }
    TextBuilder builder;
    for (std::uint32_t i = 0; i < fieldCount; ++i) {
        const FieldDescriptor& field = fields[i];
        XmlNode* node = nullptr;
        // In the other modes node stays null, and each field is added as a new attribute without a
        // search.
        if (mode == KeyedWriteMode::SetFields || mode == KeyedWriteMode::SetMissingFields) {
            for (XmlNode* child = target->children; child; child = child->next)
                if (nameMatchesNarrow(child->name, field.name)) {
                    node = child;
                    break;
                }
            if (node && mode == KeyedWriteMode::SetMissingFields)
                continue;
        }
        builder.clear();
        // The blank matches the separator that setFieldFromText splits on.
        VM_RETURN_IF_FAILED(formatFieldText(record, field, builder, ' '));
        if (!node) {
            VM_RETURN_IF_FAILED(document.addXmlNode(&node));
            // Applies to new nodes; a child found by name keeps its kind and just gets a new
            // value.
            node->kind = XmlNodeKind::Attribute;
            VM_RETURN_IF_FAILED(setStringFromAnsi(node->name, field.name));
            appendXmlChild(target, node);
        }
        VM_RETURN_IF_FAILED(textValueFromUtf8(node->value, builder));
    }
    return S_OK;
}

// ---------------------------------------------------------------------------
// Reading

HRESULT KeyedBlockReader::addKeyDescriptor(const char* keyPath, void* record, const FieldDescriptor* fields,
                                           std::uint32_t fieldCount)
{
    // With a stride of 0 a repeated element writes to the same record again.
    return addKeyArrayDescriptor(keyPath, record, 0, kSingleRecordMaximum, fields, fieldCount);
}

// The entry keeps the path, field table and record as pointers, so all three must stay valid until
// reading is done.
HRESULT KeyedBlockReader::addKeyArrayDescriptor(const char* keyPath, void* firstRecord, std::uint64_t stride,
                                                std::uint64_t maximumCount, const FieldDescriptor* fields,
                                                std::uint32_t fieldCount)
{
    if (!keyPath || !firstRecord || (fieldCount && !fields))
        return E_INVALIDARG;
    KeyDescriptor key{};
    key.keyPath = keyPath;
    key.fields = fields;
    key.fieldCount = fieldCount;
    key.record = static_cast<std::uint8_t*>(firstRecord);
    key.stride = stride;
    key.maximumCount = maximumCount;
    return keys_.push(key);
}

std::uint64_t KeyedBlockReader::recordsReadForKey(const char* keyPath) const
{
    // If a path was registered twice, the first entry answers; an unknown or null path gives 0.
    for (const KeyDescriptor& key : keys_)
        if (keyPath && std::strcmp(key.keyPath, keyPath) == 0)
            return key.recordsRead;
    return 0;
}

namespace {

// matchPosition is the offset of the first path character not yet matched, so a path is complete
// when it points at the terminator.
bool fullyMatched(const KeyDescriptor& key) { return key.keyPath[key.matchPosition] == 0; }

// A name holding a backslash never matches: it would span two parts of the
// path and leave the match position impossible to step back exactly.
bool continuesWith(const KeyDescriptor& key, const char* name, std::uint64_t length)
{
    if (std::memchr(name, '\\', length))
        return false;
    const char* rest = key.keyPath + key.matchPosition;
    // For the path "A\List" at position 2, the name "L" is refused because the next character is
    // "i" and not a separator. A complete path has an empty rest, so no child name continues it.
    return std::strncmp(rest, name, length) == 0 && (rest[length] == 0 || rest[length] == '\\');
}

const FieldDescriptor* fieldNamed(const KeyDescriptor& key, const char* name)
{
    for (std::uint32_t i = 0; i < key.fieldCount; ++i)
        if (std::strcmp(key.fields[i].name, name) == 0)
            return &key.fields[i];
    return nullptr;
}

} // namespace

// Searches the entries whose path ends at the current element. If two of them have a field of this
// name, the earlier one in the range wins.
const FieldDescriptor* KeyedBlockReader::fieldOf(const char* name, Range entries, KeyDescriptor** entry)
{
    for (std::uint64_t i = entries.begin; i < entries.end; ++i) {
        KeyDescriptor& key = keys_[active_[i]];
        if (!fullyMatched(key))
            continue;
        if (const FieldDescriptor* field = fieldNamed(key, name)) {
            if (entry)
                *entry = &key;
            return field;
        }
    }
    return nullptr;
}

HRESULT KeyedBlockReader::storeValue(const char* fieldName, Range entries, const char16_t* text, bool elementText)
{
    KeyDescriptor* key = nullptr;
    const FieldDescriptor* field = fieldOf(fieldName, entries, &key);
    // Values without a matching field are dropped quietly, so unknown attributes do not stop the
    // read.
    if (!field)
        return S_OK;
    // key->record already points past the last record at this stage, so the test has to come
    // before the store.
    if (key->recordsRead >= key->maximumCount)
        return E_UNEXPECTED;
    return setFieldFromText(key->record, *field, text, elementText);
}

HRESULT KeyedBlockReader::storeRawValue(const char* fieldName, Range entries, const std::uint8_t* bytes,
                                        std::uint64_t n, bool elementText)
{
    // Checked first so that unknown names cost no allocation or decoding; storeValue looks the
    // field up again to get its entry.
    if (!fieldOf(fieldName, entries, nullptr))
        return S_OK;
    GrowableArray<char16_t> wide;
    // Decoding gives at most one unit per byte, so n + 1 leaves room for the terminator.
    VM_RETURN_IF_FAILED(wide.setSize(n + 1));
    const std::uint64_t written = decodeXmlBytes(bytes, n, wide.data(), XmlReferenceMode::Keep);
    wide[written] = 0;
    return storeValue(fieldName, entries, wide.data(), elementText);
}

// Reads a field written as <name>value</name>, after its start tag has been taken. The value goes
// to the parent's entries, because the field belongs to the record of the enclosing element.
HRESULT KeyedBlockReader::readFieldElement(XmlTokenizer& tokenizer, const char* name, Range parentEntries)
{
    const FieldDescriptor* field = fieldOf(name, parentEntries, nullptr);
    if (!field)
        return E_UNEXPECTED;
    TextBuilder raw;
    HRESULT hr;
    if (field->type == FieldVerbatimString) {
        hr = tokenizer.readXmlElementText(name, raw);
        if (FAILED(hr))
            return hr;
        VM_RETURN_IF_FAILED(storeRawValue(name, parentEntries, raw.bytes(), raw.length() - 1, true));
        return hr;
    }
    hr = tokenizer.readXmlRawTextUntil('<', '<', raw);
    if (FAILED(hr))
        return hr;
    VM_RETURN_IF_FAILED(storeRawValue(name, parentEntries, raw.bytes(), raw.length() - 1, true));
    if (hr != S_OK)
        return hr;
    char closing[kNameCapacity];
    bool empty = false;
    bool hasAttributes = false;
    hr = tokenizer.readXmlMarkup(closing, sizeof closing, &empty, &hasAttributes);
    if (FAILED(hr) || hr == S_FALSE)
        return hr;
    // The next markup has to be this element's own closing tag, so a child element inside such a
    // field fails the read.
    if (closing[0] != '/' || std::strcmp(closing + 1, name) != 0)
        return E_UNEXPECTED;
    return S_OK;
}

void KeyedBlockReader::advanceKeys(Range element, std::uint64_t length)
{
    // On "A\L\e" the name A moves the position from 0 past the separator to 2, L moves it to 4,
    // and e to 5, the end.
    for (std::uint64_t i = element.begin; i < element.end; ++i) {
        KeyDescriptor& key = keys_[active_[i]];
        key.matchPosition += static_cast<std::uint32_t>(length);
        if (key.keyPath[key.matchPosition] == '\\')
            ++key.matchPosition;
    }
}

void KeyedBlockReader::restoreKeys(Range element, std::uint64_t length)
{
    for (std::uint64_t i = element.begin; i < element.end; ++i) {
        KeyDescriptor& key = keys_[active_[i]];
        // Undoes advanceKeys in reverse order: from position 2 in "A\L\e" it steps back over the
        // separator to 1 and then by the name's length to 0. The range and length must be those
        // given to advanceKeys.
        if (key.keyPath[key.matchPosition - 1] == '\\')
            --key.matchPosition;
        key.matchPosition -= static_cast<std::uint32_t>(length);
    }
}

// Handles names that start with "!". Comments are skipped. The text of another declaration is
// stored as a field that has the declaration's own name, under a path that also ends in that name.
HRESULT KeyedBlockReader::readDeclaration(XmlTokenizer& tokenizer, const char* name, bool hasAttributes, bool* empty,
                                          Range element)
{
    if (std::strncmp(name, "!--", 3) == 0) {
        if (hasAttributes)
            VM_RETURN_IF_FAILED(tokenizer.skipXmlTagEnd(name, empty));
        return S_OK;
    }
    if (!hasAttributes)
        return S_OK;
    TextBuilder raw;
    HRESULT hr = tokenizer.readXmlRawTextUntil('>', '>', raw);
    if (hr != S_OK)
        return FAILED(hr) ? hr : E_FAIL;
    std::uint8_t c = 0;
    // Takes the ">" at which the raw text stopped, so the next read starts after the declaration.
    hr = tokenizer.readChar(&c);
    if (hr != S_OK)
        return FAILED(hr) ? hr : E_FAIL;
    VM_RETURN_IF_FAILED(storeRawValue(name, element, raw.bytes(), raw.length() - 1, false));
    return S_OK;
}

HRESULT KeyedBlockReader::readAttributes(XmlTokenizer& tokenizer, Range element, bool* valueTaken)
{
    for (;;) {
        // Attributes are stored before any child level runs, so every level
        // shares one name buffer.
        char* attribute = attributeName_;
        std::uint64_t valueLength = 0;
        const HRESULT hr = tokenizer.readXmlAttribute(attribute, sizeof attributeName_,
                                                      reinterpret_cast<char*>(scratch_.bytes()), scratch_.capacity(),
                                                      &valueLength);
        if (FAILED(hr))
            return hr;
        if (hr == S_FALSE)
            return S_OK;
        *valueTaken = true;
        // The value has to be stored before the next round, which reads into the same scratch
        // block.
        VM_RETURN_IF_FAILED(storeRawValue(attribute, element, scratch_.bytes(), valueLength, false));
    }
}

void KeyedBlockReader::advanceRecords(Range element)
{
    for (std::uint64_t i = element.begin; i < element.end; ++i) {
        KeyDescriptor& key = keys_[active_[i]];
        // Entries whose path goes on below this element keep their record, since the element was
        // just a step on their way.
        if (fullyMatched(key)) {
            key.record += key.stride;
            ++key.recordsRead;
        }
    }
}

HRESULT KeyedBlockReader::readElement(XmlTokenizer& tokenizer, const char* name, bool empty, bool hasAttributes,
                                      Range active, std::uint32_t depth)
{
    const std::uint64_t length = std::strlen(name);
    // Looked up before the partition and before the keys advance, while the parent's entries still
    // describe the parent.
    const bool isField = fieldOf(name, active, nullptr) != nullptr;
    // The entries on this element's path move to the front of the parent's
    // list and advance past the name; their order decides which entry a
    // field value goes to.
    std::uint32_t* first = active_.data() + active.begin;
    // stable_partition keeps the relative order within both groups. Deeper elements reorder
    // entries just inside this front part, so the parent's range still holds the same set when
    // control returns.
    std::uint32_t* split = std::stable_partition(
        first, active_.data() + active.end, [&](std::uint32_t k) { return continuesWith(keys_[k], name, length); });
    const Range element{active.begin, active.begin + static_cast<std::uint64_t>(split - first)};
    const bool onPath = element.end > element.begin;
    HRESULT hr = S_OK;
    // Nothing registered lies at or below this element, so its attributes and content are passed
    // over without being decoded.
    if (!onPath && !isField) {
        if (hasAttributes)
            VM_RETURN_IF_FAILED(tokenizer.skipXmlStartTag(name, true, &empty));
        if (!empty) {
            hr = tokenizer.skipXmlElement(name, depth + 1);
            if (hr != S_OK)
                return hr;
        }
        return S_OK;
    }
    // Matched by restoreKeys on the S_OK paths below. Other returns leave the positions advanced;
    // they end the walk, and readKeyedBlock resets them at the next start.
    advanceKeys(element, length);

    if (name[0] == '!') {
        VM_RETURN_IF_FAILED(readDeclaration(tokenizer, name, hasAttributes, &empty, element));
        restoreKeys(element, length);
        return S_OK;
    }
    bool valueTaken = false;
    if (hasAttributes) {
        // Attributes go to the entries that this element completes, which is why the keys advance
        // first.
        VM_RETURN_IF_FAILED(readAttributes(tokenizer, element, &valueTaken));
        VM_RETURN_IF_FAILED(tokenizer.skipXmlTagEnd(name, &empty));
    }
    if (!empty) {
        if (isField && !onPath) {
            hr = readFieldElement(tokenizer, name, active);
            valueTaken = true;
        } else {
            hr = readLevel(tokenizer, name, element, depth + 1, isField);
            // The element is both a path step and a field of its parent. It is first tried as a
            // level; E_ABORT says that text came where markup was expected, so it is read as a
            // field value instead.
            if (hr == E_ABORT && isField) {
                hr = readFieldElement(tokenizer, name, active);
                valueTaken = true;
            }
        }
        if (hr != S_OK)
            return hr;
    }
    // Done after the values are stored, since storing uses the current record. Two elements <e
    // b="1"/> and <e b="2"/> fill records 0 and 1, while <e/> uses none up.
    if (valueTaken)
        advanceRecords(element);
    restoreKeys(element, length);
    return S_OK;
}

HRESULT KeyedBlockReader::readLevel(XmlTokenizer& tokenizer, const char* parentName, Range active, std::uint32_t depth,
                                    bool parentIsField)
{
    // Bounds the recursion between readLevel and readElement, however deeply the input is nested.
    if (depth >= kMaxXmlDepth)
        return E_INVALIDARG;
    // Attribute values are read into the scratch block, so each level starts with at least 16 KB
    // free; growth asks for 32 KB.
    if (scratch_.freeBytes() < kScratchFree / 2)
        VM_RETURN_IF_FAILED(scratch_.growByteBuffer(scratch_.length() + kScratchFree));
    // Each level has its own name buffer, because the name is passed down as parentName and
    // compared with the closing tag after the children have been read.
    char name[kNameCapacity];
    for (;;) {
        bool empty = false;
        bool hasAttributes = false;
        HRESULT hr = tokenizer.readXmlMarkup(name, sizeof name, &empty, &hasAttributes);
        if (hr == E_ABORT) {
            // Text directly inside a field element is handed back to readElement. At depth 0 there
            // is no element it could belong to, so it ends the read.
            if (parentIsField || depth == 0)
                return E_ABORT;
            hr = tokenizer.skipXmlText();
            if (hr != S_OK)
                return hr;
            continue;
        }
        if (hr != S_OK)
            return hr;
        if (name[0] == 0)
            return S_OK;
        // A closing tag ends the level if it names the element that opened it; at depth 0 nothing
        // is open, so it is an error.
        if (name[0] == '/')
            return depth > 0 && std::strcmp(name + 1, parentName) == 0 ? S_OK : E_UNEXPECTED;
        hr = readElement(tokenizer, name, empty, hasAttributes, active, depth);
        if (hr != S_OK)
            return hr;
    }
}

HRESULT KeyedBlockReader::readKeyedBlock(IStream* stream)
{
    if (!stream)
        return E_INVALIDARG;
    // The list starts in registration order, which gives earlier keys precedence in fieldOf.
    VM_RETURN_IF_FAILED(active_.setSize(keys_.size()));
    for (std::uint64_t i = 0; i < keys_.size(); ++i) {
        active_[i] = static_cast<std::uint32_t>(i);
        // The record pointers and counts are not reset, so another call goes on after the records
        // already filled.
        keys_[i].matchPosition = 0;
    }
    XmlTokenizer tokenizer;
    VM_RETURN_IF_FAILED(tokenizer.attach(stream));
    const HRESULT hr = readLevel(tokenizer, "", Range{0, keys_.size()}, 0, false);
    // E_ABORT is a signal between the levels, so it is turned into an ordinary failure for the
    // caller.
    return hr == E_ABORT ? E_UNEXPECTED : hr;
}

} // namespace vm
