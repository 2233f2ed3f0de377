/*
 * Cuts a byte stream into lines one character at a time: nextChar refills the buffer and sets the
 * current character, and the skipping and line routines are built on it. attach must come first,
 * since without a stream and a limit a read finds the end at once. S_FALSE arrives together with
 * the last character, so that character must be used before stopping.
 */
#include "applications/core/text/line_reader.h"

namespace vm {

namespace {

bool isWhite(char16_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }

} // namespace

HRESULT LineReader::attach(IStream* stream)
{
    if (!stream)
        return E_INVALIDARG;
    STATSTG stat{};
    // Done before any member changes, so a failed Stat leaves the reader as it was.
    VM_RETURN_IF_FAILED(stream->Stat(&stat, STATFLAG_NONAME));
    stream_.retain(stream);
    limit_ = stat.cbSize;
    consumed_ = 0;
    filled_ = 0;
    position_ = 0;
    pushback_ = false;
    return S_OK;
}

HRESULT LineReader::nextChar()
{
    if (pushback_) {
        pushback_ = false;
        // The byte was counted when first read, so consumed_ stays put and the answer is the same
        // as the first time.
        return consumed_ == limit_ ? S_FALSE : S_OK;
    }
    // A stream that grew after the limit was taken is read no further.
    if (consumed_ >= limit_ || !stream_)
        return STRSAFE_E_END_OF_FILE;
    if (position_ == filled_) {
        std::uint32_t got = 0;
        VM_RETURN_IF_FAILED(stream_->Read(buffer_, kBufferBytes, &got));
        if (got == 0)
            return STRSAFE_E_END_OF_FILE;
        // Capped so that position_ can never index past the buffer, whatever count the stream
        // reports.
        filled_ = got > kBufferBytes ? kBufferBytes : got;
        position_ = 0;
    }
    current_ = buffer_[position_++];
    ++consumed_;
    return consumed_ == limit_ ? S_FALSE : S_OK;
}

HRESULT LineReader::skipSpaceLR()
{
    for (;;) {
        const HRESULT hr = nextChar();
        if (FAILED(hr))
            return hr;
        if (!isWhite(current_))
            return hr;
        if (hr == S_FALSE)
            return STRSAFE_E_END_OF_FILE;
    }
}

HRESULT LineReader::skipCommentLR()
{
    while (current_ != u'\n') {
        const HRESULT hr = nextChar();
        if (FAILED(hr))
            return hr;
        if (hr == S_FALSE && current_ != u'\n')
            return STRSAFE_E_END_OF_FILE;
    }
    return consumed_ == limit_ ? S_FALSE : S_OK;
}

HRESULT LineReader::readLine(char16_t* units, std::uint32_t* count)
{
    if (!units || !count)
        return E_POINTER;
    std::uint32_t n = 0;
    units[0] = 0;
    *count = 0;
    HRESULT hr = skipSpaceLR();
    if (hr == STRSAFE_E_END_OF_FILE)
        return S_FALSE;
    VM_RETURN_IF_FAILED(hr);
    for (;;) {
        // After the skip the current character is the line feed, which is stored below: "ab#c" and
        // a line feed gives "ab" and the line feed.
        if (current_ == u'#') {
            hr = skipCommentLR();
            if (hr == STRSAFE_E_END_OF_FILE)
                break;
            VM_RETURN_IF_FAILED(hr);
        }
        // Keeps the last of the 4,097 units free for the terminator.
        if (n >= kLineCapacity - 1) {
            units[0] = 0;
            return E_INVALIDARG;
        }
        units[n++] = current_;
        if (current_ == u'\n') {
            units[n] = 0;
            *count = n;
            return S_OK;
        }
        if (hr == S_FALSE)
            break;
        hr = nextChar();
        if (hr == STRSAFE_E_END_OF_FILE)
            break;
        VM_RETURN_IF_FAILED(hr);
    }
    units[n] = 0;
    *count = n;
    return S_FALSE;
}

} // namespace vm
