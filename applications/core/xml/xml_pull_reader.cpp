/*
 * Pull parser that reads XML from a byte stream and reports one item per Next call: an element
 * start or end, a name with its value, text or a declaration. The state tells whether the position
 * is in a start tag, in content or just past a reported end, and startTagStep and contentStep move
 * it on. After an element start the caller either calls Enter to read the child or Next to pass
 * over it; after an end it must call Leave first. The path of open elements also serves as the
 * stack for checking end tags.
 */
#include "applications/core/xml/xml_pull_reader.h"

#include "applications/core/containers/growable_array.h"
#include "applications/core/text/xml_text_codec.h"
#include "applications/core/xml/byte_reader.h"

#include <cstring>

namespace vm {

namespace {

// Bit 128 marks a child that was reported and not entered; Enter clears it
// and the child becomes the current element.
enum : std::uint32_t {
    kInStartTag = 0,
    kInContent = 1,
    kEndReported = 2,
    kChildNotEntered = 128,
    // The bit is added to the state the child will be in: 128 + 0 for its start tag, 128 + 1 for
    // its content. Clearing the bit is therefore enough to make the child current.
    kChildInStartTag = 128,
    kChildInContent = 129,
};

// Includes the terminating zero, so a name can have up to 511 bytes.
constexpr std::uint32_t kNameCapacity = 512;

// Just ASCII: a byte of 0x80 or above ends a name in the same way as a blank or "=".
bool isNameByte(std::uint8_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == ':' ||
           c == '_' || c == '-';
}

// What a step found. reported stays false after a comment, which tells the caller of the step to
// read on.
struct Item {
    bool reported = false;
    std::uint32_t kind = 0;
    const char* name = nullptr;
    const char16_t* value = nullptr;
};

class XmlPullReader final : public ComObject<XmlPullReader, IXmlPullReader> {
public:
    XmlPullReader() { initByteReader(reader_); }
    ~XmlPullReader() override { releaseByteReaderStream(reader_); }

    HRESULT init(IStream* stream)
    {
        if (!stream)
            return E_INVALIDARG;
        // The path starts as a single zero, so a size of 1 means that no element is open and
        // GetPath has a string to return from the start.
        VM_RETURN_IF_FAILED(path_.push(0));
        return attachByteReaderStream(reader_, stream);
    }

    std::uint8_t IsAtEnd() override { return reader_.endOfData; }

    // The name and value handed out point into buffers that the following steps reuse, so the
    // caller has to copy what it wants to keep before it calls Next or Leave again.
    HRESULT Next(std::uint32_t* kind, const char** name, const char16_t** value) override
    {
        Item item;
        HRESULT hr = S_OK;
        // The element is over and its parent is not current yet; Leave makes that change.
        if (state_ == kEndReported)
            return E_UNEXPECTED;
        // The child reported last was not entered, so the rest of it is read and dropped first.
        // Afterwards the state is the content of the parent.
        if (state_ & kChildNotEntered) {
            hr = skipToEnd();
            if (FAILED(hr))
                return hr;
        }
        if (state_ == kInStartTag)
            hr = startTagStep(item);
        else if (state_ == kInContent)
            hr = contentStep(item);
        else
            return E_UNEXPECTED;
        if (FAILED(hr))
            return hr;
        if (kind)
            *kind = item.kind;
        if (name)
            *name = item.name;
        if (value)
            *value = item.value;
        return hr;
    }

    // Without a child waiting this does nothing and still succeeds, so it can also be called
    // before the first Next.
    HRESULT Enter() override
    {
        if (state_ & kChildNotEntered)
            state_ &= ~kChildNotEntered;
        return S_OK;
    }

    HRESULT Leave() override
    {
        // The end has been read and the path shortened already, so there is nothing left to skip.
        if (state_ == kEndReported) {
            state_ = kInContent;
            return S_OK;
        }
        // Reads to the end of the element that the state belongs to. If a child was reported and
        // not entered, that is the child, and the position is then in the content of its parent.
        return skipToEnd();
    }

    const char* GetPath() override { return path_.data(); }

private:
    // Runs the step of the current state until the end of the element the
    // state belongs to; nested elements are counted, not recursed into.
    HRESULT skipToEnd()
    {
        std::uint64_t depth = 0;
        for (;;) {
            Item item;
            HRESULT hr;
            switch (state_) {
            case kInStartTag:
            // A waiting child is handled like an entered one, because skipping passes through
            // nested elements without calling Enter.
            case kChildInStartTag:
                hr = startTagStep(item);
                break;
            case kInContent:
            // After the end of a nested element the reading simply goes on in the content around
            // it.
            case kEndReported:
            case kChildInContent:
                hr = contentStep(item);
                break;
            default:
                return E_UNEXPECTED;
            }
            if (FAILED(hr))
                return hr;
            if (item.kind == ItemStart) {
                ++depth;
            } else if (item.kind == ItemEnd) {
                // For "<a><b><c/></b></a>" skipped from within a, the starts of b and c raise
                // depth to 2 and their ends bring it back to 0; the next end is that of a.
                // Elements reported as a name with a value have no end item and are not counted.
                if (depth == 0) {
                    state_ = kInContent;
                    return hr;
                }
                --depth;
            }
        }
    }

    HRESULT advance() { return advanceByteReader(reader_); }
    std::uint8_t current() const { return reader_.current; }
    // The next advance gives the current byte once more. current() keeps its value, so it can
    // still be tested after this call, and there is room for one byte.
    void pushBack() { reader_.pushback = 1; }

    // Skips blanks, then collects name bytes into name_. The byte that ends the name is pushed
    // back for the caller. No name byte at all gives an empty name and not an error.
    HRESULT readName()
    {
        HRESULT hr = skipWhitespace(reader_);
        if (FAILED(hr))
            return hr;
        std::uint32_t length = 0;
        for (;;) {
            const std::uint8_t c = current();
            if (!isNameByte(c)) {
                pushBack();
                break;
            }
            if (length == kNameCapacity - 1)
                return E_INVALIDARG;
            name_[length++] = static_cast<char>(c);
            if (hr == S_FALSE)
                break; // that was the last byte of the data
            hr = advance();
            if (FAILED(hr))
                return hr;
        }
        name_[length] = 0;
        return hr;
    }

    HRESULT appendTextByte(std::uint8_t b) { return text_.push(b); }

    // Decodes the raw bytes collected in the text buffer in place.
    HRESULT finishText(XmlReferenceMode mode)
    {
        VM_RETURN_IF_FAILED(text_.push(0));
        // Works within the buffer and does not adjust the array size, so the terminating zero and
        // not text_.size() tells where the result ends.
        decodeXmlText(text_.data(), mode);
        return S_OK;
    }

    // Bytes up to "<", which is consumed.
    HRESULT readText()
    {
        // One input byte takes one 16-bit unit until finishText decodes them, so a character of
        // three UTF-8 bytes takes three units at first.
        text_.setSize(0);
        for (;;) {
            const HRESULT hr = advance();
            if (FAILED(hr))
                return hr;
            if (current() == '<')
                break;
            VM_RETURN_IF_FAILED(appendTextByte(current()));
        }
        return finishText(XmlReferenceMode::Replace);
    }

    HRESULT readAttributeValue()
    {
        HRESULT hr = skipWhitespace(reader_);
        if (FAILED(hr))
            return hr;
        // The value ends at the same kind of quote that opened it, so the other kind may appear
        // inside.
        const std::uint8_t quote = current();
        if (quote != '"' && quote != '\'')
            return E_INVALIDARG;
        text_.setSize(0);
        for (;;) {
            hr = advance();
            if (FAILED(hr))
                return hr;
            if (current() == quote)
                break;
            VM_RETURN_IF_FAILED(appendTextByte(current()));
        }
        VM_RETURN_IF_FAILED(finishText(XmlReferenceMode::Replace));
        return hr;
    }

    // Bytes up to the terminator sequence (not kept), as written.
    HRESULT readBody(const char* terminator)
    {
        const std::uint64_t tail = std::strlen(terminator);
        text_.setSize(0);
        for (;;) {
            const HRESULT hr = advance();
            if (FAILED(hr))
                return hr;
            VM_RETURN_IF_FAILED(appendTextByte(current()));
            const std::uint64_t n = text_.size();
            // Compares the last bytes after each append and so copes with repeated characters: in
            // "a]]]>" the match comes at the fifth byte, and "a]" is kept.
            if (n >= tail) {
                bool same = true;
                for (std::uint64_t k = 0; k < tail && same; ++k)
                    same = text_[n - tail + k] == static_cast<std::uint8_t>(terminator[k]);
                if (same) {
                    text_.setSize(n - tail);
                    VM_RETURN_IF_FAILED(finishText(XmlReferenceMode::Raw));
                    return hr;
                }
            }
        }
    }

    // Replaces the final zero by "/", then adds the name and a new zero: "/a" becomes "/a/b".
    HRESULT pushPath()
    {
        const std::uint64_t length = std::strlen(name_);
        path_[path_.size() - 1] = '/';
        VM_RETURN_IF_FAILED(path_.append(name_, length));
        const HRESULT hr = path_.push(0);
        // The name is in the array but its zero is not; cutting the name off and turning the "/"
        // back into a zero restores the old path.
        if (FAILED(hr)) {
            path_.setSize(path_.size() - length);
            path_[path_.size() - 1] = 0;
        }
        return hr;
    }

    // Cuts the path at its last "/": "/a/b" becomes "/a", and "/a" becomes the empty path of size
    // 1.
    void popPath()
    {
        std::uint64_t i = path_.size() - 1;
        while (i > 0 && path_[i] != '/')
            --i;
        path_[i] = 0;
        path_.setSize(i + 1);
    }

    const char* lastPathSegment()
    {
        std::uint64_t i = path_.size() - 1;
        while (i > 0 && path_[i] != '/')
            --i;
        return path_.data() + i + 1;
    }

    void report(Item& item, std::uint32_t kind, const char* name, const char16_t* value)
    {
        item.reported = true;
        item.kind = kind;
        item.name = name;
        item.value = value;
    }

    // After "</": reads the name and ">" and closes the open element.
    HRESULT readEndTag()
    {
        // An end tag with no element open.
        if (path_.size() == 1)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(readName());
        VM_RETURN_IF_FAILED(expectChar(reader_, '>'));
        // The last path segment is the name of the innermost open element, which the end tag has
        // to repeat.
        if (std::strcmp(lastPathSegment(), name_) != 0)
            return E_INVALIDARG;
        popPath();
        return S_OK;
    }

    HRESULT markupDeclarationStep(Item& item)
    {
        HRESULT hr = advance();
        if (FAILED(hr))
            return hr;
        if (current() == '-') {
            hr = advance();
            if (FAILED(hr))
                return hr;
            if (current() != '-')
                return E_INVALIDARG;
            unsigned dashes = 0;
            for (;;) {
                hr = advance();
                if (FAILED(hr))
                    return hr;
                // Two or more dashes directly before ">" end a comment. The dashes that opened it
                // are not counted, so "<!-->" is still open and "<!---->" is complete. It returns
                // without reporting an item.
                if (current() == '>' && dashes >= 2)
                    return hr;
                dashes = current() == '-' ? dashes + 1 : 0;
            }
        }
        if (current() == '[') {
            VM_RETURN_IF_FAILED(readName());
            VM_RETURN_IF_FAILED(expectChar(reader_, '['));
            if (std::strcmp(name_, "CDATA") != 0)
                return E_INVALIDARG;
            hr = readBody("]]>");
            if (FAILED(hr))
                return hr;
            report(item, ItemCData, nullptr, text_.data());
            state_ = kInContent;
            return hr;
        }
        // The byte just read is the first of the body, so it goes back: "<!DOCTYPE note>" yields
        // "DOCTYPE note".
        pushBack();
        hr = readBody(">");
        if (FAILED(hr))
            return hr;
        report(item, ItemDeclaration, nullptr, text_.data());
        state_ = kInContent;
        return hr;
    }

    // Tells two shapes apart. An element that starts with text, as in "<a>5</a>", is read to its
    // end and reported as one name with a value, just like the attribute a="5". Others are
    // reported as a start that the caller can enter.
    HRESULT childStartStep(Item& item)
    {
        VM_RETURN_IF_FAILED(readName());
        HRESULT hr = skipWhitespace(reader_);
        if (FAILED(hr))
            return hr;
        // Done before the item is reported, so GetPath already includes the child when the caller
        // sees its start.
        VM_RETURN_IF_FAILED(pushPath());
        if (current() == '>') {
            hr = skipWhitespace(reader_);
            if (FAILED(hr))
                return hr;
            pushBack();
            // No text before the next tag. The pushed back "<" is what contentStep expects to read
            // first.
            if (current() == '<') {
                report(item, ItemStart, name_, nullptr);
                state_ = kChildInContent;
                return hr;
            }
            VM_RETURN_IF_FAILED(readText());
            // The text must run up to the end tag of the same element. readEndTag reads the same
            // name into name_ again, so the name reported below is still right.
            VM_RETURN_IF_FAILED(expectChar(reader_, '/'));
            VM_RETURN_IF_FAILED(readEndTag());
            report(item, ItemNameValue, name_, text_.data());
            state_ = kInContent;
            return S_OK;
        }
        pushBack();
        report(item, ItemStart, name_, nullptr);
        state_ = kChildInStartTag;
        return hr;
    }

    // Dispatches on the byte after "<".
    HRESULT afterOpenBracket(Item& item)
    {
        switch (current()) {
        case '!':
            return markupDeclarationStep(item);
        case '/':
            report(item, ItemEnd, nullptr, nullptr);
            state_ = kEndReported;
            // The end tag is checked after the item is filled in; if the check fails, Next returns
            // the error and does not hand out the item.
            return readEndTag();
        case '?': {
            VM_RETURN_IF_FAILED(readName());
            // No other instruction than the XML declaration is accepted.
            if (std::strcmp(name_, "xml") != 0)
                return E_INVALIDARG;
            const HRESULT hr = readBody("?>");
            if (FAILED(hr))
                return hr;
            report(item, ItemXmlDeclaration, nullptr, text_.data());
            state_ = kInContent;
            return hr;
        }
        default:
            pushBack();
            return childStartStep(item);
        }
    }

    HRESULT contentStep(Item& item)
    {
        // Repeats for markup that gives no item, so a run of comments is passed over within one
        // call.
        for (;;) {
            VM_RETURN_IF_FAILED(expectChar(reader_, '<'));
            const HRESULT hr = advance();
            if (FAILED(hr))
                return hr;
            const HRESULT stepped = afterOpenBracket(item);
            if (FAILED(stepped) || item.reported)
                return stepped;
        }
    }

    HRESULT startTagStep(Item& item)
    {
        HRESULT hr = skipWhitespace(reader_);
        if (FAILED(hr))
            return hr;
        // An empty element has no end tag, so its path entry is removed here. To the caller it
        // looks like an ordinary end, with Leave to follow.
        if (current() == '/') {
            VM_RETURN_IF_FAILED(expectChar(reader_, '>'));
            popPath();
            report(item, ItemEnd, nullptr, nullptr);
            state_ = kEndReported;
            return S_OK;
        }
        // An attribute: the state is left as it is, so the next call looks for another attribute
        // or the end of the tag.
        if (current() != '>') {
            pushBack();
            VM_RETURN_IF_FAILED(readName());
            VM_RETURN_IF_FAILED(expectChar(reader_, '='));
            hr = readAttributeValue();
            if (FAILED(hr))
                return hr;
            report(item, ItemNameValue, name_, text_.data());
            return hr;
        }
        hr = skipWhitespace(reader_);
        if (FAILED(hr))
            return hr;
        if (current() != '<') {
            pushBack();
            VM_RETURN_IF_FAILED(readText());
            pushBack(); // the "<" that ended the text
            report(item, ItemText, nullptr, text_.data());
            state_ = kInContent;
            return S_OK;
        }
        // Loads the byte after "<", on which afterOpenBracket decides.
        hr = skipWhitespace(reader_);
        if (FAILED(hr))
            return hr;
        // The start tag is finished. This is set before the step, which may put its own state in
        // place, such as an end or a new child.
        state_ = kInContent;
        const HRESULT stepped = afterOpenBracket(item);
        if (FAILED(stepped) || item.reported)
            return stepped;
        return contentStep(item);
    }

    ByteReader reader_;
    std::uint32_t state_ = kInContent;
    char name_[kNameCapacity] = {};
    GrowableArray<char> path_;
    GrowableArray<char16_t> text_;
};

// Drops the prefix of the item's name and not that of the name searched for: with ignorePrefix,
// "rdf:li" is found by "li" but not by "rdf:li".
bool namesMatch(const char* itemName, const char* name, bool ignorePrefix)
{
    if (ignorePrefix) {
        if (const char* colon = std::strchr(itemName, ':'))
            itemName = colon + 1;
    }
    return std::strcmp(itemName, name) == 0;
}

} // namespace

HRESULT createXmlPullReader(IXmlPullReader** out, IStream* stream)
{
    return createObject<IXmlPullReader, XmlPullReader>(out, stream);
}

// Enters the child reported last, if there is one, and searches its direct children. A match is
// left reported but not entered, so a further call searches inside it, and a chain of calls
// follows a path downwards.
HRESULT findChildElement(IXmlPullReader* reader, const char* name, bool ignorePrefix)
{
    if (!reader || !name)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(reader->Enter());
    for (;;) {
        std::uint32_t kind = 0;
        const char* itemName = nullptr;
        VM_RETURN_IF_FAILED(reader->Next(&kind, &itemName, nullptr));
        // The element has no matching child left. Its end has been reported, so the caller has to
        // call Leave before reading on.
        if (kind == ItemEnd)
            return E_FAIL;
        // Children that do not match are passed over by the next call of Next. An element that
        // starts with text arrives as a name with a value and is not matched here.
        if (kind == ItemStart && itemName && namesMatch(itemName, name, ignorePrefix))
            return S_OK;
    }
}

} // namespace vm
