/*
 * Parses one JSON value by recursive descent, pulling single bytes from either a stream or a
 * memory block through two small adapters with the same methods. The adapters keep position and
 * one byte of pushback in the caller's reader, so a later read carries on where the last one
 * stopped. A result of S_FALSE from an adapter marks the byte just delivered as the last one,
 * which lets a bare word or string end with the data. Objects and arrays recurse through
 * readValue, while quoted strings and bare words are gathered in one shared buffer and turned into
 * objects before the next read overwrites it.
 */
#include "applications/core/json/json_reader.h"

#include "applications/core/text/strict_number.h"

#include <cstring>

namespace vm {
namespace {

// The set is a zero-terminated list of bytes, so a zero byte can never count as a blank.
bool inSkipSet(const char* set, std::uint8_t c) { return c != 0 && std::memchr(set, c, std::strlen(set)) != nullptr; }

// The two byte sources behind one grammar.
struct StreamSource {
    ByteReader& reader;
    HRESULT advance() { return advanceByteReader(reader); }
    HRESULT nextSignificant() { return nextSignificantByte(reader); }
    void pushBack() { reader.pushback = 1; }
    void clearPushback() { reader.pushback = 0; }
    std::uint8_t current() const { return reader.current; }
    bool isBlank(std::uint8_t c) const { return inSkipSet(reader.skipSet, c); }
};

struct MemorySource {
    JsonMemoryReader& reader;
    HRESULT advance()
    {
        // A pushed-back byte is delivered again without moving the position, so the result below
        // is the same S_OK or S_FALSE it had the first time.
        if (reader.pushback) {
            reader.pushback = false;
        } else {
            if (reader.position >= reader.length)
                return E_INVALIDARG;
            reader.current = reader.data[reader.position++];
        }
        // S_FALSE still delivers a valid byte; only the advance after it fails. Over the two bytes
        // "12", the "1" comes with S_OK and the "2" with S_FALSE.
        return reader.position == reader.length ? S_FALSE : S_OK;
    }
    HRESULT nextSignificant()
    {
        for (;;) {
            const HRESULT hr = advance();
            if (FAILED(hr) || !isBlank(reader.current))
                return hr;
        }
    }
    void pushBack() { reader.pushback = true; }
    void clearPushback() { reader.pushback = false; }
    std::uint8_t current() const { return reader.current; }
    bool isBlank(std::uint8_t c) const { return inSkipSet(reader.skipSet, c); }
};

template <class Source>
class JsonParser {
public:
    explicit JsonParser(Source source) : source_(source) {}

    HRESULT readValue(std::uint32_t depth, Holder<IJsonValue>& out)
    {
        const HRESULT hr = source_.nextSignificant();
        if (FAILED(hr))
            return hr;
        const std::uint8_t c = source_.current();
        if (c == '{' || c == '[') {
            // The outermost container is met at depth 0, so depths 0 to 511 give 512 nested
            // levels; a scalar may still sit inside the innermost one.
            if (depth >= kJsonMaxDepth)
                return E_INVALIDARG;
            return c == '{' ? readObject(depth + 1, out) : readArray(depth + 1, out);
        }
        // readScalar fetches its first byte itself and needs the S_OK or S_FALSE that comes with
        // it.
        source_.pushBack();
        return readScalar(out);
    }

private:
    HRESULT readObject(std::uint32_t depth, Holder<IJsonValue>& out)
    {
        Holder<IJsonValue> object;
        VM_RETURN_IF_FAILED(createJsonObject(object.put()));
        IJsonObject* members = borrowInterface<IJsonObject>(object.get());
        // In {"a":1} the name stops at its closing quote, the colon is skipped as a blank, and the
        // word "1" leaves the "}" pushed back for this loop to find. Each round takes at least one
        // byte for the name, so the loop ends with the data at the latest.
        for (;;) {
            VM_RETURN_IF_FAILED(source_.nextSignificant());
            if (source_.current() == '}')
                break;
            source_.pushBack();
            std::uint32_t length = 0;
            VM_RETURN_IF_FAILED(readString(&length));
            StringHolder name;
            // The name must leave units_ before readValue runs, because the member's value is
            // gathered in the same buffer.
            VM_RETURN_IF_FAILED(setStringN(name, units_, length));
            Holder<IJsonValue> member;
            VM_RETURN_IF_FAILED(readValue(depth, member));
            VM_RETURN_IF_FAILED(members->Set(name.get(), member.get()));
        }
        out = std::move(object);
        return S_OK;
    }

    HRESULT readArray(std::uint32_t depth, Holder<IJsonValue>& out)
    {
        Holder<IJsonValue> array;
        VM_RETURN_IF_FAILED(createJsonArray(array.put()));
        IJsonArray* items = borrowInterface<IJsonArray>(array.get());
        for (;;) {
            VM_RETURN_IF_FAILED(source_.nextSignificant());
            if (source_.current() == ']')
                break;
            // A "}" would end the bare word of the next item at once and stay
            // unread: refused, or the array would grow without end.
            if (source_.current() == '}')
                return E_INVALIDARG;
            source_.pushBack();
            Holder<IJsonValue> item;
            VM_RETURN_IF_FAILED(readValue(depth, item));
            VM_RETURN_IF_FAILED(items->Append(item.get()));
        }
        out = std::move(array);
        return S_OK;
    }

    // The string's units into units_: the byte at hand (the opening quote)
    // is dropped, blanks after it are skipped, then bytes up to a double
    // quote (taken, not stored) or the last byte of the data (stored).
    HRESULT readString(std::uint32_t* length)
    {
        // Clearing the pushback is what drops the opening quote: the next read then fetches the
        // byte after it.
        source_.clearPushback();
        HRESULT hr = source_.nextSignificant();
        if (FAILED(hr))
            return hr;
        std::uint32_t n = 0;
        for (;;) {
            const std::uint8_t c = source_.current();
            if (c == '"')
                break;
            // The quote is tested first, so a string of exactly 4,096 units passes and the next
            // ordinary byte is refused.
            if (n >= kJsonMaxStringUnits)
                return E_INVALIDARG;
            units_[n++] = char16_t(c);
            // No byte follows, so another advance would fail; the unterminated string is accepted
            // as it stands.
            if (hr == S_FALSE)
                break;
            hr = source_.advance();
            if (FAILED(hr))
                return hr;
        }
        *length = n;
        return S_OK;
    }

    HRESULT readScalar(Holder<IJsonValue>& out)
    {
        HRESULT hr = source_.advance();
        if (FAILED(hr))
            return hr;
        PropertyValue value;
        if (source_.current() == '"') {
            std::uint32_t length = 0;
            VM_RETURN_IF_FAILED(readString(&length));
            StringHolder text;
            VM_RETURN_IF_FAILED(setStringN(text, units_, length));
            VM_RETURN_IF_FAILED(value.setTextObject(text.get()));
        } else {
            std::uint32_t n = 0;
            for (;;) {
                const std::uint8_t c = source_.current();
                // The byte that ends a word is pushed back because a "}" or "]" must still reach
                // the container that it closes. A double quote inside a bare word is an ordinary
                // byte.
                if (source_.isBlank(c) || c == '}' || c == ']') {
                    source_.pushBack();
                    break;
                }
                // The limit is one below that of strings and leaves room for the zero written at
                // units_[n], which the number and boolean parsers need to find the end.
                if (n >= kJsonMaxTokenUnits)
                    return E_INVALIDARG;
                units_[n++] = char16_t(c);
                if (hr == S_FALSE)
                    break;
                hr = source_.advance();
                if (FAILED(hr))
                    return hr;
            }
            units_[n] = 0;
            VM_RETURN_IF_FAILED(classifyToken(n, value));
        }
        Holder<IJsonValue> scalar;
        VM_RETURN_IF_FAILED(createJsonScalar(scalar.put()));
        VM_RETURN_IF_FAILED(borrowInterface<IJsonScalar>(scalar.get())->SetValue(value));
        out = std::move(scalar);
        return S_OK;
    }

    // The order decides the type: a word that reads as a number, such as "1" or "0", is stored as
    // a double and never reaches the boolean test. A word such as "trueish" fails that test with
    // E_FAIL and is kept as text.
    HRESULT classifyToken(std::uint32_t n, PropertyValue& value)
    {
        static constexpr char16_t kNull[] = u"null";
        // The length test keeps longer words that begin with "null" from matching. Case counts
        // here, unlike for booleans.
        if (n == 4 && std::memcmp(units_, kNull, 4 * sizeof(char16_t)) == 0)
            return value.clear();
        double number = 0;
        if (parseDoubleStrict(units_, &number, n) == S_OK)
            return value.setDouble(number);
        std::uint8_t flag = 0;
        if (parseBoolTextWide(units_, &flag) == S_OK)
            return value.setBool(flag);
        StringHolder text;
        VM_RETURN_IF_FAILED(setStringN(text, units_, n));
        return value.setTextObject(text.get());
    }

    Source source_;
    // One string or token at a time: members are read after their name
    // has been made into a string.
    char16_t units_[kJsonMaxStringUnits + 1];
};

template <class Source>
HRESULT readWith(Source source, IJsonValue** out)
{
    if (!out)
        return E_POINTER;
    // The parser's buffer lives on the heap: the recursion keeps only
    // small frames on the stack.
    auto* parser = new (std::nothrow) JsonParser<Source>(source);
    if (!parser)
        return E_OUTOFMEMORY;
    Holder<IJsonValue> value;
    const HRESULT hr = parser->readValue(0, value);
    // The parser is freed before the result is examined, so the failure returns below cannot leak
    // it; `out` is written only on success.
    delete parser;
    if (FAILED(hr))
        return hr;
    if (!value)
        return E_FAIL;
    *out = value.detach();
    return S_OK;
}

bool isBoolWordEnd(char16_t c) { return c == 0 || c == u'\t' || c == u' '; }

// Whether `text` starts with the ASCII word, ignoring case.
bool startsWithNoCase(const char16_t* text, const char* word)
{
    // A text shorter than the word stops at its own terminator, which matches no letter, so
    // nothing beyond it is read. The word must be given in lower case, since only the text is
    // folded.
    for (; *word; ++word, ++text) {
        char16_t c = *text;
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + 32);
        if (c != char16_t(*word))
            return false;
    }
    return true;
}

} // namespace

void initJsonMemoryReader(JsonMemoryReader& reader, const void* data, std::uint64_t length)
{
    reader = JsonMemoryReader{};
    reader.data = static_cast<const std::uint8_t*>(data);
    // Null data counts as empty whatever length is passed, so the first read reports the end of
    // data instead of following the pointer.
    reader.length = data ? length : 0;
}

// Copies six blanks and two zeros; the first zero ends the set for the strlen in inSkipSet.
void setJsonSkipSet(ByteReader& reader) { std::memcpy(reader.skipSet, " \t\n\r,:\0", 8); }

HRESULT readJsonValue(ByteReader& reader, IJsonValue** out) { return readWith(StreamSource{reader}, out); }

HRESULT readJsonValue(JsonMemoryReader& reader, IJsonValue** out) { return readWith(MemorySource{reader}, out); }

HRESULT parseBoolTextWide(const char16_t* text, std::uint8_t* out)
{
    if (!out)
        return E_POINTER;
    *out = 0;
    if (!text)
        return E_UNEXPECTED;
    while (*text == u' ')
        ++text;
    std::size_t length = 0;
    if (startsWithNoCase(text, "true")) {
        *out = 1;
        length = 4;
    } else if (*text == u'1') {
        *out = 1;
        length = 1;
    } else if (startsWithNoCase(text, "false")) {
        length = 5;
    } else if (*text == u'0') {
        length = 1;
    } else {
        return E_UNEXPECTED;
    }
    // "true x" gives S_OK, while "10" matches the "1", finds a "0" after it and gives E_FAIL with
    // `out` left at 1.
    return isBoolWordEnd(text[length]) ? S_OK : E_FAIL;
}

} // namespace vm
