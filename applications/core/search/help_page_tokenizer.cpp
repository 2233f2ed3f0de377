/*
 * Turns a help page read from a byte stream into weighted words, section texts and document names
 * for an index builder. A state machine drives the work: each step reads markup or text through a
 * reader with one byte of pushback and chooses the next state. Open elements sit on a stack that
 * brings back the weight in force before them, and words gather until a section start or the end
 * of the page flushes them. Title words wait in their own list until the title closes. Each page
 * clears this state first, so one tokenizer can index several pages in turn.
 */
#include "applications/core/search/help_page_tokenizer.h"

#include "applications/core/containers/growable_array.h"
#include "applications/core/xml/byte_reader.h"

#include <cstring>

namespace vm {

namespace {

// Names and words of this many bytes or more are refused.
constexpr std::uint32_t kMaxTokenBytes = 511;
// Element names are compared over at most this many characters.
constexpr std::uint32_t kNameCompareLimit = 512;

// The states from StartTag on are entered with "<" already consumed, except for the text states.
// EndTag and TitleEnd also have the "/" behind them, so the tag name comes next.
enum class State { Start, StartTag, Text, EndTag, Done, TitleText, TitleSkipTag, TitleEnd };
enum class Markup { Declaration, StartTag, EndTag };

bool isLetter(std::uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Only ASCII counts, so a byte of 0x80 or more ends a name.
bool isNameChar(std::uint8_t c)
{
    return isLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':' || c == '_';
}
char upperNarrow(char c) { return c >= 'a' && c <= 'z' ? char(c - 0x20) : c; }

bool sameName(const char* a, const char* b)
{
    // Both names are terminated and case is ignored, so "Div" equals "DIV". Names read here have
    // at most 510 characters, so the terminator is met before the limit.
    for (std::uint32_t i = 0; i < kNameCompareLimit; ++i) {
        if (upperNarrow(a[i]) != upperNarrow(b[i]))
            return false;
        if (!a[i])
            return true;
    }
    return true;
}

// The name is held as an offset into stackNames_, which stays valid when that array grows. The
// weight is the one in force before the start tag.
struct StackEntry {
    std::uint32_t nameOffset;
    float restoreWeight;
};

// Refers to its text by offset for the same reason. The position is counted within the section,
// not the page.
struct WordEntry {
    std::uint64_t offset; // into the word units, terminated
    float weight;
    std::uint32_t position;
};

class HelpPageTokenizer final : public ComObject<HelpPageTokenizer, IHelpPageTokenizer> {
public:
    // All three objects are required. The tables are consulted during indexing, so later changes
    // to them affect later lookups.
    HRESULT init(IHelpIndexBuilder* builder, ITagWeightTable* elements, ITagWeightTable* classes)
    {
        if (!builder || !elements || !classes)
            return E_INVALIDARG;
        builder_.retain(builder);
        elements_.retain(elements);
        classes_.retain(classes);
        initByteReader(reader_);
        return S_OK;
    }

    // Expects the stream at its start and belongs before indexPage(). A mark stays consumed. In
    // every other case, a short or failed read included, the stream goes back to offset 0 and the
    // result is that of the seek.
    HRESULT skipByteOrderMark(IStream* stream) override
    {
        if (!stream)
            return E_INVALIDARG;
        std::uint8_t mark[3] = {};
        std::uint32_t read = 0;
        const HRESULT hr = stream->Read(mark, 3, &read);
        if (SUCCEEDED(hr) && read == 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF)
            return S_OK;
        return stream->Seek(0, 0, nullptr);
    }

    HRESULT indexPage(IStream* stream, const char16_t* fileName) override
    {
        if (!stream || !fileName)
            return E_INVALIDARG;
        // Clears what an earlier page left behind, which matters after one that failed with
        // elements still open.
        reset();
        VM_RETURN_IF_FAILED(setFileName(fileName));
        HRESULT hr = attachByteReaderStream(reader_, stream);
        if (SUCCEEDED(hr))
            hr = builder_->beginDocument();
        // No document has been begun at this point, so endDocument() must not be called.
        if (FAILED(hr)) {
            releaseByteReaderStream(reader_);
            return hr;
        }
        hr = run();
        // Only a page read to its end flushes its last section; after a failure the words still
        // waiting are dropped.
        if (SUCCEEDED(hr))
            hr = flushSection();
        // A page that failed still ends its document: the sections it
        // flushed stay in the index under its own number.
        const HRESULT ended = builder_->endDocument();
        releaseByteReaderStream(reader_);
        // The page's own failure takes precedence over one from ending the document.
        return FAILED(hr) ? hr : ended;
    }

private:
    void reset()
    {
        weight_ = 1.0f;
        position_ = 0;
        state_ = State::Start;
        excluded_ = false;
        exclusionDepth_ = -1;
        stack_.setSize(0);
        stackNames_.setSize(0);
        words_.setSize(0);
        wordUnits_.setSize(0);
        sectionText_.setSize(0);
        titleWords_.setSize(0);
        titleUnits_.setSize(0);
    }

    HRESULT setFileName(const char16_t* fileName)
    {
        // Backslashes become slashes, so "\sub\page.htm" is stored as "/sub/page.htm". The array
        // has no terminator, hence the explicit length.
        GrowableArray<char16_t> name;
        for (const char16_t* p = fileName; *p; ++p)
            VM_RETURN_IF_FAILED(name.push(*p == u'\\' ? u'/' : *p));
        return setStringN(fileName_, name.data(), name.size());
    }

    // --- reading ---

    HRESULT next() { return advanceByteReader(reader_); }
    std::uint8_t current() const { return reader_.current; }
    // Makes the next read deliver the current byte again. There is room for one byte only, so two
    // calls in a row don't step back twice.
    void back() { reader_.pushback = 1; }

    HRESULT skipTo(std::uint8_t c)
    {
        // Consumes the byte it looks for, and ends only on finding it or on a failed read.
        for (;;) {
            VM_RETURN_IF_FAILED(next());
            if (current() == c)
                return S_OK;
        }
    }

    // Makes at least n unread bytes sit in the buffer when the data has
    // them, moving the unread rest to the front first.
    HRESULT bufferAhead(std::uint32_t n)
    {
        std::uint32_t have = reader_.count - reader_.position;
        if (have >= n || reader_.endOfData || !reader_.stream)
            return S_OK;
        // The source and target may overlap, which memmove allows.
        std::memmove(reader_.buffer, reader_.buffer + reader_.position, have);
        reader_.position = 0;
        reader_.count = have;
        // A stream may deliver fewer bytes than asked for, so reading goes on until n are present
        // or no more come.
        while (reader_.count < n) {
            std::uint32_t read = 0;
            const HRESULT hr = reader_.stream->Read(reader_.buffer + reader_.count,
                                                    ByteReader::kBufferSize - reader_.count, &read);
            if (FAILED(hr))
                return hr;
            // A count above the space offered would carry reader_.count past the buffer, so it
            // ends the loop just as no data does.
            if (read == 0 || read > ByteReader::kBufferSize - reader_.count)
                break;
            reader_.count += read;
        }
        return S_OK;
    }

    // Whether the unread bytes begin with `text` (ASCII case ignored when
    // asked); nothing is consumed. Called with no byte pushed back.
    HRESULT aheadIs(const char* text, bool ignoreCase, bool* match)
    {
        const std::uint32_t n = static_cast<std::uint32_t>(std::strlen(text));
        VM_RETURN_IF_FAILED(bufferAhead(n));
        *match = false;
        // A pushed-back byte isn't part of the unread range, so the comparison would start one
        // byte late. Too few bytes left means no match, not a failure.
        if (reader_.pushback || reader_.count - reader_.position < n)
            return S_OK;
        const std::uint8_t* bytes = reader_.buffer + reader_.position;
        for (std::uint32_t i = 0; i < n; ++i) {
            const char a = static_cast<char>(bytes[i]);
            if (ignoreCase ? upperNarrow(a) != upperNarrow(text[i]) : a != text[i])
                return S_OK;
        }
        *match = true;
        return S_OK;
    }

    // Used to step over bytes that aheadIs() has just matched.
    HRESULT consume(std::uint32_t n)
    {
        for (std::uint32_t i = 0; i < n; ++i)
            VM_RETURN_IF_FAILED(next());
        return S_OK;
    }

    // Skips past a text of up to three characters.
    HRESULT skipPast(const char* text)
    {
        // Looking ahead consumes nothing, so overlapping beginnings are found. In "--->" the first
        // dash is followed by "--", which doesn't match; the search then takes the second dash,
        // followed by "->", and succeeds.
        for (;;) {
            VM_RETURN_IF_FAILED(skipTo(static_cast<std::uint8_t>(text[0])));
            bool match = false;
            VM_RETURN_IF_FAILED(aheadIs(text + 1, false, &match));
            if (match)
                return consume(static_cast<std::uint32_t>(std::strlen(text + 1)));
        }
    }

    // A tag name into name_: a letter, then letters, digits, "-", ".", ":"
    // and "_". A double quote is pushed back and gives no name.
    HRESULT readName(bool* got)
    {
        *got = false;
        VM_RETURN_IF_FAILED(next());
        // This is how kindFromClass() learns that the class value has ended; the quote stays
        // unread for it.
        if (current() == '"') {
            back();
            return S_OK;
        }
        if (!isLetter(current()))
            return E_INVALIDARG;
        std::uint32_t n = 0;
        name_[n++] = static_cast<char>(current());
        for (;;) {
            VM_RETURN_IF_FAILED(next());
            // The byte after the name belongs to the caller, which may need it as "=", ">" or a
            // quote.
            if (!isNameChar(current())) {
                back();
                break;
            }
            // The longest accepted name has 510 characters: with n at 510 a further one is
            // refused.
            if (n + 1 >= kMaxTokenBytes)
                return E_INVALIDARG;
            name_[n++] = static_cast<char>(current());
        }
        name_[n] = 0;
        *got = true;
        return S_OK;
    }

    // A word into word_: the run up to white space, "&", "<" or ">" (its
    // first character always belongs to it).
    HRESULT readWord(std::uint32_t* length)
    {
        std::uint32_t n = 0;
        VM_RETURN_IF_FAILED(next());
        // Each byte becomes one unit of the same value; nothing is decoded here.
        word_[n++] = static_cast<char16_t>(current());
        for (;;) {
            const HRESULT hr = next();
            if (FAILED(hr))
                return hr;
            const std::uint8_t c = current();
            // The stopping byte is pushed back because the caller must still see a "<" or "&" to
            // act on it.
            if (isXmlBlank(c) || c == '&' || c == '<' || c == '>') {
                back();
                break;
            }
            if (n + 1 >= kMaxTokenBytes)
                return E_INVALIDARG;
            word_[n++] = static_cast<char16_t>(c);
        }
        word_[n] = 0;
        *length = n;
        return S_OK;
    }

    // After "<": a declaration or processing instruction (skipped), an end
    // tag ("/" consumed) or a start tag (its first character pushed back).
    HRESULT readMarkup(Markup* markup)
    {
        VM_RETURN_IF_FAILED(next());
        const std::uint8_t c = current();
        if (c == '!') {
            bool match = false;
            // A failed look ahead leaves the reader where it was, so the three tests can be tried
            // in turn on the same bytes. A "!" followed by none of them fails the page.
            VM_RETURN_IF_FAILED(aheadIs("--", false, &match));
            if (match) {
                VM_RETURN_IF_FAILED(consume(2));
                VM_RETURN_IF_FAILED(skipPast("-->"));
            } else {
                // CDATA content is skipped like a comment and adds no words.
                VM_RETURN_IF_FAILED(aheadIs("[CDATA[", false, &match));
                if (match) {
                    VM_RETURN_IF_FAILED(consume(7));
                    VM_RETURN_IF_FAILED(skipPast("]]>"));
                } else {
                    VM_RETURN_IF_FAILED(aheadIs("DOCTYPE", false, &match));
                    if (!match)
                        return E_UNEXPECTED;
                    // The declaration is taken to end at the first ">".
                    VM_RETURN_IF_FAILED(skipTo('>'));
                }
            }
            *markup = Markup::Declaration;
        } else if (c == '?') {
            VM_RETURN_IF_FAILED(skipPast("?>"));
            *markup = Markup::Declaration;
        } else if (c == '/') {
            *markup = Markup::EndTag;
        } else {
            back();
            *markup = Markup::StartTag;
        }
        return S_OK;
    }

    // Reads on after an element: the next tag, or text.
    HRESULT continueAfterElement()
    {
        // Declarations between elements are passed over here, so the loop ends only at a tag, at
        // text or on a failure.
        for (;;) {
            VM_RETURN_IF_FAILED(skipWhitespace(reader_));
            // skipWhitespace() has already consumed the first byte of the text, so it is given
            // back for stepText().
            if (current() != '<') {
                back();
                state_ = State::Text;
                return S_OK;
            }
            Markup markup = Markup::Declaration;
            VM_RETURN_IF_FAILED(readMarkup(&markup));
            if (markup != Markup::Declaration) {
                state_ = markup == Markup::EndTag ? State::EndTag : State::StartTag;
                return S_OK;
            }
        }
    }

    // --- the element stack and the word lists ---

    HRESULT push(float restoreWeight)
    {
        const std::uint64_t offset = stackNames_.size();
        // Keeps the offset, and the end of the name after it, within 32 bits.
        if (offset > 0xFFFFFFFFull - kNameCompareLimit)
            return E_OUTOFMEMORY;
        // Takes element_, since name_ may hold a class word by now. The terminator is stored too,
        // so that sameName() can read the name in place.
        VM_RETURN_IF_FAILED(stackNames_.append(element_, std::strlen(element_) + 1));
        const HRESULT hr = stack_.push(StackEntry{static_cast<std::uint32_t>(offset), restoreWeight});
        // Drops the name again so that the names and the stack stay in step.
        if (FAILED(hr))
            stackNames_.setSize(offset);
        return hr;
    }

    HRESULT addIndexedWord(const char16_t* word, std::uint32_t length, float weight)
    {
        // The offset is taken before the text is appended, so it points at the word's first unit.
        // If a later append fails, the page fails without a final flush, and reset() clears the
        // partial lists before the next page.
        VM_RETURN_IF_FAILED(words_.push(WordEntry{wordUnits_.size(), weight, position_}));
        HRESULT hr = wordUnits_.append(word, length);
        if (SUCCEEDED(hr))
            hr = wordUnits_.push(0);
        if (SUCCEEDED(hr))
            hr = sectionText_.append(word, length);
        // Words are terminated in wordUnits_ but separated by spaces here, where the section is
        // one running text.
        if (SUCCEEDED(hr))
            hr = sectionText_.push(u' ');
        VM_RETURN_IF_FAILED(hr);
        // The first word of a section has position 0. After "red" the text is "red " with 4 units,
        // so the next word gets 5. A value too large for 32 bits stays at the maximum.
        const std::uint64_t next = sectionText_.size() + 1;
        position_ = next > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(next);
        return S_OK;
    }

    HRESULT flushSection()
    {
        // A section without words hands nothing to the builder.
        if (words_.size() == 0)
            return S_OK;
        for (std::uint64_t i = 0; i < words_.size(); ++i)
            VM_RETURN_IF_FAILED(
                builder_->addWord(wordUnits_.data() + words_[i].offset, words_[i].weight, words_[i].position));
        VM_RETURN_IF_FAILED(builder_->addSectionText(sectionText_.data(), sectionText_.size()));
        // Cleared only after the builder has accepted everything; positions start again at 0 for
        // the next section.
        words_.setSize(0);
        wordUnits_.setSize(0);
        sectionText_.setSize(0);
        position_ = 0;
        return S_OK;
    }

    // --- the states ---

    HRESULT run()
    {
        // A step that leaves state_ unchanged is simply run again, as for each word of a title.
        // Done is set only when the last open element closes, so whatever follows the root element
        // is not tokenized.
        while (state_ != State::Done) {
            HRESULT hr = S_OK;
            switch (state_) {
            case State::Start:
                hr = stepStart();
                break;
            case State::StartTag:
                hr = stepStartTag();
                break;
            case State::Text:
                hr = stepText();
                break;
            case State::EndTag:
                hr = stepEndTag();
                break;
            case State::TitleText:
                hr = stepTitleText();
                break;
            case State::TitleSkipTag:
                hr = skipTo('>');
                state_ = State::TitleText;
                break;
            case State::TitleEnd:
                hr = stepTitleEnd();
                break;
            case State::Done:
                break;
            }
            VM_RETURN_IF_FAILED(hr);
        }
        return S_OK;
    }

    HRESULT stepStart()
    {
        VM_RETURN_IF_FAILED(expectChar(reader_, '<'));
        Markup markup = Markup::Declaration;
        VM_RETURN_IF_FAILED(readMarkup(&markup));
        // After a declaration the state stays Start and the next round expects another "<". An end
        // tag here finds the stack empty, and stepEndTag() refuses it.
        if (markup == Markup::EndTag)
            state_ = State::EndTag;
        else if (markup == Markup::StartTag)
            state_ = State::StartTag;
        return S_OK;
    }

    // Looks for the class attribute and takes the kind (and factor) of its
    // first word known to the class table; NotListed when there is none.
    HRESULT kindFromClass(HelpTagKind* kind)
    {
        *kind = HelpTagKind::NotListed;
        for (;;) {
            VM_RETURN_IF_FAILED(skipWhitespace(reader_));
            // Given back because skipTagEnd() must see the "/" to recognise an empty element.
            if (current() == '>' || current() == '/') {
                back();
                return S_OK;
            }
            back();
            bool got = false;
            VM_RETURN_IF_FAILED(readName(&got));
            if (!got)
                return E_INVALIDARG;
            // Remembered now, because name_ is overwritten by the class words.
            const bool isClass = sameName(name_, "class");
            VM_RETURN_IF_FAILED(expectChar(reader_, '='));
            VM_RETURN_IF_FAILED(expectChar(reader_, '"'));
            // The value of another attribute is skipped whole, so a ">" or "/" inside it can't be
            // taken for the end of the tag.
            if (!isClass) {
                VM_RETURN_IF_FAILED(skipTo('"'));
                continue;
            }
            for (;;) {
                // This has consumed the first byte of a word or the closing quote, and readName()
                // needs to see it again.
                VM_RETURN_IF_FAILED(skipWhitespace(reader_));
                back();
                VM_RETURN_IF_FAILED(readName(&got));
                if (!got)
                    return next(); // the closing quote
                // A copy, so that weight_ changes only for a listed word. With only "content"
                // listed, the value "wide content" passes over "wide" and takes the kind and
                // weight of "content".
                float weight = weight_;
                HelpTagKind found = HelpTagKind::NotListed;
                VM_RETURN_IF_FAILED(classes_->lookupTag(name_, &weight, &found));
                if (found != HelpTagKind::NotListed) {
                    weight_ = weight;
                    *kind = found;
                    // The first listed word decides; the rest of the value is not looked at.
                    return skipTo('"');
                }
            }
        }
    }

    // Skips to the ">" of the tag; `empty` when it ends with "/>".
    HRESULT skipTagEnd(bool* empty)
    {
        // Holds the last byte that isn't blank, so "/ >" also counts as an empty element. A quoted
        // value leaves a quote here, so a value ending in "/" directly before ">" does not.
        std::uint8_t previous = 0;
        for (;;) {
            VM_RETURN_IF_FAILED(next());
            const std::uint8_t c = current();
            if (c == '"') {
                VM_RETURN_IF_FAILED(skipTo('"'));
                previous = '"';
            } else if (c == '>') {
                *empty = previous == '/';
                return S_OK;
            } else if (!isXmlBlank(c)) {
                previous = c;
            }
        }
    }

    // Skips an element's raw content up to its own end tag and that tag's
    // ">".
    HRESULT skipToEndTag()
    {
        for (;;) {
            VM_RETURN_IF_FAILED(skipTo('<'));
            VM_RETURN_IF_FAILED(next());
            // Given back because it may itself be the "<" of the end tag: in "<</script" the
            // second "<" must still be found.
            if (current() != '/') {
                back();
                continue;
            }
            char found[kMaxTokenBytes + 1];
            std::uint32_t n = 0;
            for (;;) {
                VM_RETURN_IF_FAILED(next());
                // An overlong name just ends here instead of failing the page as in readName(),
                // since raw content may hold anything.
                if (!isNameChar(current()) || n + 1 >= kMaxTokenBytes) {
                    back();
                    break;
                }
                found[n++] = static_cast<char>(current());
            }
            found[n] = 0;
            if (n && sameName(found, element_))
                return skipTo('>');
        }
    }

    HRESULT stepStartTag()
    {
        bool got = false;
        VM_RETURN_IF_FAILED(readName(&got));
        if (!got)
            return E_INVALIDARG;
        // The class words are read into name_ after this.
        std::memcpy(element_, name_, std::strlen(name_) + 1);
        // Saved before the lookup, which can change weight_ through the pointer. Every path below
        // either stacks this value or puts it back.
        const float before = weight_;
        HelpTagKind kind = HelpTagKind::NotListed;
        VM_RETURN_IF_FAILED(elements_->lookupTag(element_, &weight_, &kind));
        if (kind == HelpTagKind::ClassDecides)
            VM_RETURN_IF_FAILED(kindFromClass(&kind));
        // Covers elements missing from the table as well as those whose class attribute is absent
        // or has no listed word.
        if (kind == HelpTagKind::NotListed)
            kind = HelpTagKind::Excluded;
        bool empty = false;
        VM_RETURN_IF_FAILED(skipTagEnd(&empty));
        // Such an element has no end tag to pop a stack entry, so it must not be pushed, whatever
        // kind the table gives it.
        if (empty)
            kind = HelpTagKind::EmptyElement;
        switch (kind) {
        case HelpTagKind::Excluded:
            VM_RETURN_IF_FAILED(push(before));
            // Only the outermost excluded element sets the depth, so the end of a nested one
            // doesn't end the exclusion early. The depth includes the element just pushed.
            if (!excluded_) {
                excluded_ = true;
                exclusionDepth_ = static_cast<std::int64_t>(stack_.size());
            }
            state_ = State::Text;
            return S_OK;
        case HelpTagKind::Skipped:
            // Nothing is pushed, because skipToEndTag() consumes the end tag as well; the weight
            // is therefore restored here.
            weight_ = before;
            VM_RETURN_IF_FAILED(skipToEndTag());
            return continueAfterElement();
        case HelpTagKind::SectionStart:
            // The words gathered so far belong to the section before, so they must reach the
            // builder before the new one begins.
            VM_RETURN_IF_FAILED(flushSection());
            VM_RETURN_IF_FAILED(builder_->beginSection());
            [[fallthrough]];
        case HelpTagKind::Indexed:
            VM_RETURN_IF_FAILED(push(before));
            state_ = State::Text;
            return S_OK;
        case HelpTagKind::Title:
            VM_RETURN_IF_FAILED(push(before));
            state_ = State::TitleText;
            return S_OK;
        default: // EmptyElement and kinds no table should hold
            weight_ = before;
            return continueAfterElement();
        }
    }

    HRESULT stepText()
    {
        for (;;) {
            VM_RETURN_IF_FAILED(skipWhitespace(reader_));
            const std::uint8_t c = current();
            if (c == '<') {
                Markup markup = Markup::Declaration;
                VM_RETURN_IF_FAILED(readMarkup(&markup));
                if (markup == Markup::Declaration)
                    continue;
                state_ = markup == Markup::EndTag ? State::EndTag : State::StartTag;
                return S_OK;
            }
            // An entity adds no text but does split words: "a&nbsp;b" gives "a" and "b".
            if (c == '&') {
                VM_RETURN_IF_FAILED(skipTo(';'));
                continue;
            }
            // readWord() accepts any first byte, even a stray ">", so each round makes progress.
            back();
            std::uint32_t length = 0;
            VM_RETURN_IF_FAILED(readWord(&length));
            // Excluded text is still read, so that the tags inside it keep the stack correct, but
            // its words are dropped.
            if (!excluded_)
                VM_RETURN_IF_FAILED(addIndexedWord(word_, length, weight_));
        }
    }

    HRESULT stepEndTag()
    {
        bool got = false;
        VM_RETURN_IF_FAILED(readName(&got));
        if (!got || stack_.size() == 0)
            return E_UNEXPECTED;
        const StackEntry top = stack_[stack_.size() - 1];
        // Elements must be closed in the order they nest, with case ignored; any other end tag
        // fails the page.
        if (!sameName(stackNames_.data() + top.nameOffset, name_))
            return E_UNEXPECTED;
        stack_.setSize(stack_.size() - 1);
        // The popped name is the last one stored, so cutting at its offset removes exactly that
        // name.
        stackNames_.setSize(top.nameOffset);
        weight_ = top.restoreWeight;
        VM_RETURN_IF_FAILED(skipTo('>'));
        if (stack_.size() == 0) {
            state_ = State::Done;
            return S_OK;
        }
        // With html open, an excluded head makes the stack 2 deep and the exclusion depth 2. Its
        // end tag brings the stack back to 1, which is 2 - 1, and words count again.
        if (excluded_ && static_cast<std::int64_t>(stack_.size()) == exclusionDepth_ - 1) {
            excluded_ = false;
            exclusionDepth_ = -1;
        }
        return continueAfterElement();
    }

    HRESULT stepTitleText()
    {
        VM_RETURN_IF_FAILED(skipWhitespace(reader_));
        const std::uint8_t c = current();
        if (c == '<') {
            VM_RETURN_IF_FAILED(next());
            bool closesTitle = false;
            // The look ahead leaves "h1" unread, so stepEndTag() can later read the name and pop
            // the element.
            if (current() == '/')
                VM_RETURN_IF_FAILED(aheadIs("h1", true, &closesTitle));
            // Other tags inside the title are passed over while their text is kept, so a title
            // with one word in bold still yields all its words. For "<>" the ">" is already
            // consumed, and a further skip would swallow text up to the next one.
            if (closesTitle)
                state_ = State::TitleEnd;
            else if (current() != '>')
                state_ = State::TitleSkipTag;
            return S_OK;
        }
        if (c == '&')
            return skipTo(';');
        back();
        std::uint32_t length = 0;
        VM_RETURN_IF_FAILED(readWord(&length));
        // Position 0 is provisional; addIndexedWord() gives the real one when the title closes.
        VM_RETURN_IF_FAILED(titleWords_.push(WordEntry{titleUnits_.size(), weight_, 0}));
        VM_RETURN_IF_FAILED(titleUnits_.append(word_, length));
        return titleUnits_.push(0);
    }

    HRESULT stepTitleEnd()
    {
        // The title's own end tag is still to be read after this step, and stepEndTag() pops the
        // element and restores the weight.
        state_ = State::EndTag;
        // A title without a single word fails the page.
        if (titleWords_.size() == 0)
            return E_UNEXPECTED;
        // Joins the words with single spaces, so blanks, line breaks and inner tags of the source
        // leave no trace in the document name.
        GrowableArray<char16_t> title;
        for (std::uint64_t i = 0; i < titleWords_.size(); ++i) {
            const char16_t* word = titleUnits_.data() + titleWords_[i].offset;
            if (i)
                VM_RETURN_IF_FAILED(title.push(u' '));
            VM_RETURN_IF_FAILED(title.append(word, textUnits(word)));
        }
        VM_RETURN_IF_FAILED(title.push(0));
        VM_RETURN_IF_FAILED(builder_->setDocumentNames(stringText(fileName_), title.data()));
        // The words also become part of the current section, with the weight each had when it was
        // read.
        for (std::uint64_t i = 0; i < titleWords_.size(); ++i) {
            const char16_t* word = titleUnits_.data() + titleWords_[i].offset;
            VM_RETURN_IF_FAILED(addIndexedWord(word, textUnits(word), titleWords_[i].weight));
        }
        return S_OK;
    }

    static std::uint32_t textUnits(const char16_t* text)
    {
        std::uint32_t n = 0;
        while (text[n])
            ++n;
        return n;
    }

    Holder<IHelpIndexBuilder> builder_;
    Holder<ITagWeightTable> elements_;
    Holder<ITagWeightTable> classes_;
    ByteReader reader_;
    StringHolder fileName_;
    // The weight given to words read now; start tags change it and their end tags restore it.
    float weight_ = 1.0f;
    std::uint32_t position_ = 0;
    State state_ = State::Start;
    bool excluded_ = false;
    // The stack size just after the outermost excluded element was pushed, or -1 when there is
    // none.
    std::int64_t exclusionDepth_ = -1;
    GrowableArray<StackEntry> stack_;
    // Terminated names of the open elements, in the same order as stack_.
    GrowableArray<char> stackNames_;
    GrowableArray<WordEntry> words_;
    GrowableArray<char16_t> wordUnits_;
    GrowableArray<char16_t> sectionText_;
    GrowableArray<WordEntry> titleWords_;
    GrowableArray<char16_t> titleUnits_;
    // Shared by element, attribute and class names, so each readName() that succeeds replaces the
    // one before.
    char name_[kMaxTokenBytes + 1] = {};
    char element_[kMaxTokenBytes + 1] = {}; // the name of the start tag being read
    char16_t word_[kMaxTokenBytes + 1] = {};
};

} // namespace

// The arguments follow the order of init(), which refuses a null builder or table.
HRESULT createHelpPageTokenizer(IHelpPageTokenizer** out, IHelpIndexBuilder* builder, ITagWeightTable* elements,
                                ITagWeightTable* classes)
{
    return createObject<IHelpPageTokenizer, HelpPageTokenizer>(out, builder, elements, classes);
}

} // namespace vm
