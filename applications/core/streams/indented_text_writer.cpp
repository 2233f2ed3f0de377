/*
 * Produces indented output by sending spaces and then the text's bytes through Write to the stream
 * handed to attach. attach has to come first: without a stream, Write, Seek and Stat answer
 * E_UNEXPECTED. The begin and end calls move the level that the indenting calls read, so they must
 * be paired. The print calls format the whole line on the stack before writing, so a line that
 * does not fit leaves the stream untouched.
 */
#include "applications/core/streams/indented_text_writer.h"

#include <cstdio>
#include <cstring>

namespace vm {

void IndentedTextWriter::attach(IStream* stream)
{
    level_ = 0;
    assignInterface(output_, stream);
}

void attachIndentedWriter(IndentedTextWriter& writer, IStream* stream) { writer.attach(stream); }

HRESULT IndentedTextWriter::Write(const void* buffer, std::uint32_t size, std::uint32_t* written)
{
    if (!output_)
        return E_UNEXPECTED;
    return output_->Write(buffer, size, written);
}

HRESULT IndentedTextWriter::Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position)
{
    if (!output_)
        return E_UNEXPECTED;
    return output_->Seek(move, origin, position);
}

HRESULT IndentedTextWriter::Stat(STATSTG* record, std::uint32_t flag)
{
    if (!output_)
        return E_UNEXPECTED;
    return output_->Stat(record, flag);
}

HRESULT IndentedTextWriter::writeAll(const void* bytes, std::uint32_t size)
{
    std::uint32_t written = 0;
    const HRESULT hr = Write(bytes, size, &written);
    if (FAILED(hr))
        return hr;
    // `written` starts at 0, so a stream that reports success without storing a count is treated
    // as a short write.
    return written < size ? E_FAIL : hr;
}

HRESULT IndentedTextWriter::writeIndented(const char* text)
{
    if (!text)
        return E_INVALIDARG;
    static constexpr std::uint32_t kPiece = 1024;
    static const auto spaces = [] {
        struct Spaces {
            char chars[kPiece];
        } s;
        std::memset(s.chars, ' ', kPiece);
        return s;
    }();
    std::uint32_t n = level_ * kSpacesPerLevel;
    // Wide indentation goes out in pieces: level 300 needs 1200 spaces, sent as 1024 and then 176.
    // If a later piece fails, the earlier ones are already in the stream.
    while (n > 0) {
        const std::uint32_t k = n < kPiece ? n : kPiece;
        std::uint32_t written = 0;
        const HRESULT hr = Write(spaces.chars, k, &written);
        if (FAILED(hr))
            return hr;
        if (written < k)
            return E_FAIL;
        n -= written;
    }
    const std::size_t length = std::strlen(text);
    if (length > 0xFFFFFFFFu)
        return E_INVALIDARG;
    return writeAll(text, static_cast<std::uint32_t>(length));
}

HRESULT IndentedTextWriter::beginIndentedBlock(const char* text)
{
    if (text)
        VM_RETURN_IF_FAILED(writeIndented(text));
    ++level_;
    return S_OK;
}

HRESULT IndentedTextWriter::endIndentedBlock(const char* text)
{
    if (level_ == 0)
        return E_FAIL;
    // Lowered before the write, so the closing text lines up with the opening text, which
    // beginIndentedBlock writes before raising the level. It stays lowered even when the write
    // fails.
    --level_;
    return text ? writeIndented(text) : S_OK;
}

HRESULT IndentedTextWriter::formatLine(char (&line)[kLineCapacity], const char* format, va_list args)
{
    if (!format)
        return E_INVALIDARG;
    const int n = std::vsnprintf(line, kLineCapacity, format, args);
    if (n < 0)
        return E_FAIL;
    // vsnprintf returns the full length without the terminator, so 2047 characters just fit and
    // 2048 are refused.
    if (static_cast<std::size_t>(n) >= kLineCapacity)
        return STRSAFE_E_INSUFFICIENT_BUFFER;
    return S_OK;
}

HRESULT IndentedTextWriter::printIndented(const char* format, ...)
{
    char line[kLineCapacity];
    va_list args;
    va_start(args, format);
    const HRESULT hr = formatLine(line, format, args);
    va_end(args);
    VM_RETURN_IF_FAILED(hr);
    return writeIndented(line);
}

HRESULT IndentedTextWriter::printText(const char* format, ...)
{
    char line[kLineCapacity];
    va_list args;
    va_start(args, format);
    const HRESULT hr = formatLine(line, format, args);
    va_end(args);
    VM_RETURN_IF_FAILED(hr);
    return writeAll(line, static_cast<std::uint32_t>(std::strlen(line)));
}

} // namespace vm
