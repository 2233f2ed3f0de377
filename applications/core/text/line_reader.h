// LineReader: reads short command and name files from a stream one line at
// a time, with "#" comments removed. Bytes are read through a 4,096-byte
// buffer and each becomes one UTF-16 unit (Latin-1); tab, line feed,
// carriage return and space are white space.
//
// Built in place by its owner and attached to one stream, which it holds
// by one reference; read forwards only. Not synchronised.
#pragma once

#include "applications/core/base/object_model.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

class LineReader {
public:
    // Room `readLine` needs: 4,096 units of line and the terminator.
    static constexpr std::uint32_t kLineCapacity = 4097;
    static constexpr std::uint32_t kBufferBytes = 4096;

    // Takes the stream and reads its size as the byte limit (Stat).
    // E_INVALIDARG for a null stream; the Stat failure as it came.
    HRESULT attach(IStream* stream);

    // The next non-empty line into `units` (room for kLineCapacity), its
    // length in `count`. S_OK for a line ended by a line feed, which it
    // keeps; S_FALSE for the last line (possibly empty) once the data ends.
    // A comment runs from "#" to the line feed, which stays. E_INVALIDARG
    // for a line of more than 4,096 units with its line feed; a read
    // failure as it came.
    HRESULT readLine(char16_t* units, std::uint32_t* count);
    // Reads characters until one that is not white space: S_OK, S_FALSE
    // when that one is the last byte, STRSAFE_E_END_OF_FILE when none is.
    HRESULT skipSpaceLR();
    // Reads characters until a line feed is the current one: S_OK, S_FALSE
    // when it is the last byte, STRSAFE_E_END_OF_FILE when none comes.
    HRESULT skipCommentLR();
    // The current character is delivered once more by the next read.
    void pushBack() { pushback_ = true; }

    char16_t current() const { return current_; }

private:
    // S_OK, S_FALSE for the last byte within the limit,
    // STRSAFE_E_END_OF_FILE when no byte is left, or the read failure.
    HRESULT nextChar();

    Holder<IStream> stream_;
    std::uint64_t limit_ = 0;
    std::uint64_t consumed_ = 0;
    std::uint8_t buffer_[kBufferBytes] = {};
    std::uint32_t filled_ = 0;
    std::uint32_t position_ = 0;
    char16_t current_ = 0;
    bool pushback_ = false;
};

} // namespace vm
