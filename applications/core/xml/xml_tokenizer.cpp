#include "applications/core/xml/xml_tokenizer.h"

#include "applications/core/containers/growable_array.h"
#include "applications/core/text/xml_text_codec.h"

#include <cstring>

namespace vm {

namespace {

constexpr std::uint64_t kMaxNestedTagName = 255;

// The ">" after the "/" of a tag that closes itself: E_UNEXPECTED for any
// other character, E_FAIL at the end of the data.
HRESULT closeEmptyTag(XmlTokenizer& tokenizer)
{
    std::uint8_t c = 0;
    const HRESULT hr = tokenizer.readChar(&c);
    if (hr == S_FALSE)
        return E_FAIL;
    if (FAILED(hr))
        return hr;
    return c == '>' ? S_OK : E_UNEXPECTED;
}

} // namespace

HRESULT XmlTokenizer::attach(IStream* stream)
{
    if (!stream)
        return E_INVALIDARG;
    const HRESULT hr = attachByteReaderStream(reader_, stream);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT XmlTokenizer::readChar(std::uint8_t* c)
{
    const HRESULT hr = advanceByteReader(reader_);
    if (hr == kReadPastEndOfData)
        return S_FALSE;
    if (FAILED(hr))
        return hr;
    *c = reader_.current;
    return S_OK;
}

HRESULT XmlTokenizer::nextXmlChar(std::uint8_t* c)
{
    for (;;) {
        const HRESULT hr = readChar(c);
        if (hr != S_OK || !isXmlBlank(*c))
            return hr;
    }
}

HRESULT XmlTokenizer::readXmlNameToken(char* buffer, std::uint64_t size)
{
    if (!buffer || size == 0)
        return E_INVALIDARG;
    std::uint64_t length = 0;
    buffer[0] = 0;
    for (;;) {
        std::uint8_t c = 0;
        const HRESULT hr = readChar(&c);
        if (hr != S_OK) {
            buffer[length] = 0;
            return hr;
        }
        if (isXmlBlank(c))
            break;
        if (c == '=' || c == '>') {
            pushBack();
            break;
        }
        if (length + 1 >= size) {
            buffer[length] = 0;
            return E_UNEXPECTED;
        }
        buffer[length++] = static_cast<char>(c);
    }
    buffer[length] = 0;
    return S_OK;
}

HRESULT XmlTokenizer::readXmlQuoted(char* buffer, std::uint64_t size, std::uint64_t* length)
{
    if (buffer && size == 0)
        return E_INVALIDARG;
    std::uint64_t n = 0;
    auto finish = [&](HRESULT hr) {
        if (buffer)
            buffer[n] = 0;
        if (length)
            *length = n;
        return hr;
    };
    std::uint8_t c = 0;
    HRESULT hr = nextXmlChar(&c);
    if (hr != S_OK)
        return finish(hr);
    const bool quoted = c == '"' || c == '\'';
    const std::uint8_t quote = c;
    if (!quoted)
        pushBack();
    for (;;) {
        hr = readChar(&c);
        if (hr != S_OK)
            return finish(hr);
        if (quoted ? c == quote : isXmlBlank(c))
            break;
        if (!quoted && c == '>') {
            pushBack();
            break;
        }
        if (buffer) {
            if (n + 1 >= size)
                return finish(E_UNEXPECTED);
            buffer[n] = static_cast<char>(c);
        }
        ++n;
    }
    return finish(S_OK);
}

HRESULT XmlTokenizer::readXmlAttribute(char* name, std::uint64_t nameSize, char* value, std::uint64_t valueSize,
                                       std::uint64_t* valueLength)
{
    if (!name || nameSize < 2)
        return E_INVALIDARG;
    name[0] = 0;
    if (value && valueSize)
        value[0] = 0;
    if (valueLength)
        *valueLength = 0;
    std::uint8_t c = 0;
    HRESULT hr = nextXmlChar(&c);
    if (hr == S_FALSE)
        return E_FAIL;
    if (FAILED(hr))
        return hr;
    if (c == '>' || c == '?' || c == '/') {
        pushBack();
        return S_FALSE;
    }
    if (c == '=')
        return E_UNEXPECTED; // an attribute without a name
    name[0] = static_cast<char>(c);
    hr = readXmlNameToken(name + 1, nameSize - 1);
    if (hr == S_FALSE)
        return E_FAIL;
    if (FAILED(hr))
        return hr;
    hr = nextXmlChar(&c);
    if (hr == S_FALSE)
        return E_FAIL;
    if (FAILED(hr))
        return hr;
    if (c != '=')
        return E_UNEXPECTED;
    hr = readXmlQuoted(value, valueSize, valueLength);
    if (hr == S_FALSE)
        return E_FAIL;
    return hr;
}

HRESULT XmlTokenizer::readXmlMarkup(char* name, std::uint64_t size, bool* empty, bool* hasAttributes)
{
    *empty = false;
    *hasAttributes = false;
    if (!name || size == 0)
        return E_INVALIDARG;
    name[0] = 0;
    std::uint8_t c = 0;
    HRESULT hr = nextXmlChar(&c);
    if (hr != S_OK)
        return hr;
    if (c != '<') {
        pushBack();
        return E_ABORT;
    }
    hr = readXmlNameToken(name, size);
    // A name too long for the buffer, or cut off by the end of the data,
    // cannot be read; a stream failure is passed on.
    if (hr == S_FALSE || hr == E_UNEXPECTED)
        return E_FAIL;
    if (FAILED(hr))
        return hr;
    if (name[0] == '?' || name[0] == '!')
        *empty = true;
    const std::uint64_t length = std::strlen(name);
    if (length > 0 && name[length - 1] == '/' && name[0] != '/') {
        name[length - 1] = 0;
        *empty = true;
        return closeEmptyTag(*this);
    }
    hr = nextXmlChar(&c);
    if (hr == S_FALSE)
        return E_FAIL;
    if (FAILED(hr))
        return hr;
    if (c == '>')
        return S_OK;
    if (c == '/') {
        *empty = true;
        return closeEmptyTag(*this);
    }
    pushBack();
    *hasAttributes = true;
    return S_OK;
}

HRESULT XmlTokenizer::skipXmlTagEnd(const char* name, bool* empty)
{
    *empty = true;
    const char* end = ">";
    if (name[0] == '?')
        end = "?>";
    else if (std::strcmp(name, "!--") == 0)
        end = "-->";
    const std::uint64_t endLength = std::strlen(end);
    // The last characters read, enough to recognise the end sequence.
    std::uint8_t recent[3] = {0, 0, 0};
    for (;;) {
        std::uint8_t c = 0;
        const HRESULT hr = readChar(&c);
        if (hr == S_FALSE)
            return E_FAIL;
        if (FAILED(hr))
            return hr;
        const std::uint8_t before = recent[2];
        recent[0] = recent[1];
        recent[1] = recent[2];
        recent[2] = c;
        if (std::memcmp(recent + 3 - endLength, end, endLength) != 0)
            continue;
        if (name[0] != '?' && name[0] != '!')
            *empty = before == '/';
        return S_OK;
    }
}

HRESULT XmlTokenizer::skipXmlStartTag(const char* name, bool hasAttributes, bool* empty)
{
    // Attributes are read one by one so that a ">" inside a quoted value
    // does not end the tag; comments and declarations have none.
    if (hasAttributes && name[0] != '!') {
        if (discarded_.capacity() < kMaxSkippedName)
            VM_RETURN_IF_FAILED(discarded_.growByteBuffer(kMaxSkippedName));
        for (;;) {
            const HRESULT hr = readXmlAttribute(reinterpret_cast<char*>(discarded_.bytes()), kMaxSkippedName, nullptr,
                                                0, nullptr);
            if (FAILED(hr))
                return hr;
            if (hr == S_FALSE)
                break;
        }
    }
    return skipXmlTagEnd(name, empty);
}

HRESULT XmlTokenizer::readXmlRawTextUntil(std::uint8_t stop, std::uint8_t stop2, TextBuilder& builder)
{
    builder.clear();
    std::uint8_t c = 0;
    HRESULT hr = nextXmlChar(&c);
    if (FAILED(hr))
        return hr;
    while (hr == S_OK) {
        if (c == stop || c == stop2) {
            pushBack();
            break;
        }
        VM_RETURN_IF_FAILED(builder.putByte(c));
        hr = readChar(&c);
        if (FAILED(hr))
            return hr;
    }
    std::uint64_t n = builder.length();
    while (n > 0 && isXmlBlank(builder.bytes()[n - 1]))
        --n;
    builder.truncate(n);
    VM_RETURN_IF_FAILED(builder.putByte(0));
    return hr;
}

HRESULT XmlTokenizer::readXmlTextUntil(std::uint8_t stop, std::uint8_t stop2, StringHolder& out)
{
    TextBuilder raw;
    const HRESULT hr = readXmlRawTextUntil(stop, stop2, raw);
    if (FAILED(hr))
        return hr;
    VM_RETURN_IF_FAILED(setStringFromXmlBytes(out, raw.bytes(), raw.length() - 1, XmlReferenceMode::Keep));
    return hr;
}

HRESULT XmlTokenizer::skipXmlText()
{
    for (;;) {
        std::uint8_t c = 0;
        const HRESULT hr = readChar(&c);
        if (hr != S_OK)
            return hr;
        if (c == '<') {
            pushBack();
            return S_OK;
        }
    }
}

HRESULT XmlTokenizer::skipXmlElement(const char* name, std::uint32_t depth)
{
    if (depth >= kMaxXmlDepth)
        return E_INVALIDARG;
    // The names of the elements being skipped, back to back and zero
    // terminated, on the heap: outside documents may nest deeply and the
    // stack of a worker thread is small.
    TextBuilder names;
    GrowableArray<std::uint64_t> starts;
    VM_RETURN_IF_FAILED(names.appendBytes(name, std::strlen(name) + 1));
    VM_RETURN_IF_FAILED(starts.push(0));
    for (;;) {
        VM_RETURN_IF_FAILED(names.growByteBuffer(names.length() + kMaxSkippedName));
        char* tag = reinterpret_cast<char*>(names.bytes() + names.length());
        bool empty = false;
        bool hasAttributes = false;
        HRESULT hr = readXmlMarkup(tag, kMaxSkippedName, &empty, &hasAttributes);
        if (hr == E_ABORT) {
            hr = skipXmlText();
            if (hr != S_OK)
                return hr;
            continue;
        }
        if (hr != S_OK)
            return hr;
        if (tag[0] == '/') {
            // Only the end tag of the innermost skipped element counts;
            // other end tags are passed over.
            const std::uint64_t top = starts[starts.size() - 1];
            if (std::strcmp(tag + 1, reinterpret_cast<const char*>(names.bytes() + top)) == 0) {
                starts.setSize(starts.size() - 1);
                if (starts.empty())
                    return S_OK;
                names.truncate(top);
            }
            continue;
        }
        // Without attributes the tag has already been read to its ">".
        if (hasAttributes)
            VM_RETURN_IF_FAILED(skipXmlStartTag(tag, true, &empty));
        if (empty)
            continue;
        if (depth + starts.size() >= kMaxXmlDepth)
            return E_INVALIDARG;
        const std::uint64_t start = names.length();
        VM_RETURN_IF_FAILED(starts.push(start));
        VM_RETURN_IF_FAILED(names.extendWithin(std::strlen(tag) + 1));
    }
}

HRESULT XmlTokenizer::readXmlElementText(const char* name, TextBuilder& builder)
{
    builder.clear();
    const std::uint64_t nameLength = std::strlen(name);
    std::uint64_t nested = 0;
    for (;;) {
        std::uint8_t c = 0;
        HRESULT hr = readChar(&c);
        if (FAILED(hr))
            return hr;
        if (hr == S_FALSE)
            break;
        if (c != '<') {
            VM_RETURN_IF_FAILED(builder.putByte(c));
            continue;
        }
        char tag[kMaxNestedTagName + 1];
        std::uint64_t length = 0;
        std::uint8_t ender = 0;
        for (;;) {
            hr = readChar(&c);
            if (FAILED(hr))
                return hr;
            if (hr == S_FALSE)
                break;
            if (isXmlBlank(c) || c == '=' || c == '>') {
                ender = c;
                break;
            }
            if (length == kMaxNestedTagName)
                return E_UNEXPECTED;
            tag[length++] = static_cast<char>(c);
        }
        tag[length] = 0;
        if (hr == S_FALSE) {
            VM_RETURN_IF_FAILED(builder.putByte('<'));
            VM_RETURN_IF_FAILED(builder.appendBytes(tag, length));
            break;
        }
        const bool isEnd = tag[0] == '/' && length == nameLength + 1 && std::memcmp(tag + 1, name, nameLength) == 0;
        if (isEnd && nested == 0) {
            // The matching end tag: consume up to its ">".
            while (ender != '>') {
                hr = readChar(&ender);
                if (FAILED(hr))
                    return hr;
                if (hr == S_FALSE)
                    break;
            }
            VM_RETURN_IF_FAILED(builder.putByte(0));
            return S_OK;
        }
        if (isEnd)
            --nested;
        else if (length == nameLength && std::memcmp(tag, name, nameLength) == 0)
            ++nested;
        VM_RETURN_IF_FAILED(builder.putByte('<'));
        VM_RETURN_IF_FAILED(builder.appendBytes(tag, length));
        VM_RETURN_IF_FAILED(builder.putByte(isXmlBlank(ender) ? ' ' : ender));
    }
    // The data ended inside the element.
    VM_RETURN_IF_FAILED(builder.putByte(0));
    return S_FALSE;
}

} // namespace vm
