#include "applications/core/text/text_list.h"

#include "applications/core/base/object_model.h"
#include "applications/core/streams/file_stream.h"

namespace vm {

namespace {

bool isWhite(char16_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }

// Delivers the stream's text one unit at a time through a small buffer.
class UnitSource {
public:
    UnitSource(IStream* stream, bool wide) : stream_(stream), wide_(wide) {}

    // S_OK with a unit, S_FALSE at the end of the data, or a read failure.
    HRESULT next(char16_t& unit)
    {
        const std::uint32_t size = wide_ ? 2 : 1;
        if (filled_ - position_ < size) {
            if (ended_)
                return S_FALSE;
            // Keep a half unit left from the last read.
            const std::uint32_t left = filled_ - position_;
            for (std::uint32_t i = 0; i < left; ++i)
                bytes_[i] = bytes_[position_ + i];
            std::uint32_t got = 0;
            VM_RETURN_IF_FAILED(stream_->Read(bytes_ + left, sizeof bytes_ - left, &got));
            if (got > sizeof bytes_ - left)
                got = sizeof bytes_ - left;
            if (got == 0)
                ended_ = true;
            filled_ = left + got;
            position_ = 0;
            if (filled_ < size)
                return S_FALSE;
        }
        if (wide_)
            unit = static_cast<char16_t>(bytes_[position_] | (bytes_[position_ + 1] << 8));
        else
            unit = bytes_[position_];
        position_ += size;
        return S_OK;
    }

private:
    IStream* stream_;
    bool wide_;
    bool ended_ = false;
    std::uint8_t bytes_[4096];
    std::uint32_t filled_ = 0;
    std::uint32_t position_ = 0;
};

HRESULT endList(WideTextBuffer& buffer)
{
    VM_RETURN_IF_FAILED(buffer.pushWideChar(0));
    return buffer.pushWideChar(0);
}

HRESULT readLines(WideTextBuffer& buffer, UnitSource& source)
{
    char16_t line[kTextListLineLimit];
    for (;;) {
        std::uint32_t n = 0;
        for (;;) {
            char16_t unit = 0;
            const HRESULT hr = source.next(unit);
            VM_RETURN_IF_FAILED(hr);
            if (hr == S_FALSE)
                break;
            if (n + 1 >= kTextListLineLimit)
                return E_UNEXPECTED;
            line[n++] = unit;
            if (unit == u'\n')
                break;
        }
        if (n == 0)
            return endList(buffer);
        // The list holds zero-terminated lines: a 0 unit ends the line's
        // text, so it can neither split a line nor end the list early.
        const std::uint32_t raw = n;
        for (std::uint32_t i = 0; i < raw; ++i) {
            if (line[i] == 0) {
                n = i;
                break;
            }
        }
        std::uint32_t first = 0;
        while (first < n && isWhite(line[first]))
            ++first;
        std::uint32_t last = n;
        while (last > first && isWhite(line[last - 1]))
            --last;
        if (last > first) {
            VM_RETURN_IF_FAILED(buffer.appendWideChars(line + first, last - first));
            VM_RETURN_IF_FAILED(buffer.pushWideChar(0));
        }
    }
}

} // namespace

HRESULT readTextStream(WideTextBuffer& buffer, IStream* stream)
{
    buffer.clear();
    if (!stream)
        return E_INVALIDARG;
    std::uint8_t mark[2] = {};
    std::uint32_t got = 0;
    const HRESULT first = stream->Read(mark, 2, &got);
    VM_RETURN_IF_FAILED(first);
    if (got < 2) {
        // Callers walk to the empty line: the list is always ended.
        VM_RETURN_IF_FAILED(endList(buffer));
        return first;
    }
    const bool wide = mark[0] == 0xFF && mark[1] == 0xFE;
    if (!wide)
        VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr));
    UnitSource source(stream, wide);
    const HRESULT hr = readLines(buffer, source);
    if (FAILED(hr))
        buffer.clear();
    return FAILED(hr) ? hr : S_OK;
}

HRESULT readTextFile(WideTextBuffer& buffer, const char16_t* path)
{
    buffer.clear();
    if (!path)
        return E_INVALIDARG;
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(openFileStream(path, 0, stream.put()));
    return readTextStream(buffer, stream.get());
}

} // namespace vm
