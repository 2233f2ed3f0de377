// Text lists: a short plain-text file (image lists, name lists, command
// files) loaded as a list of trimmed, non-empty lines. The text is UTF-16
// little-endian when it starts with the bytes FF FE (the mark is not part
// of any line; an odd last byte is ignored), otherwise each byte is one
// unit (Latin-1). Lines end at a line feed; tab, line feed, carriage
// return and space are trimmed from both ends, and lines that are then
// empty are left out. A 0 unit ends the text of its line (what follows up
// to the line feed is dropped), so the list below keeps its shape.
//
// The list in the buffer: each line with its terminating 0, then an empty
// line and one more 0. Every outcome but a failure leaves a list so ended,
// also for a stream of fewer than two bytes.
#pragma once

#include "applications/core/text/wide_text_buffer.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

// A raw line (its line feed included) of this many units or more fails
// the whole list: 2,046 characters and a line feed are read, one more
// character is too many.
inline constexpr std::uint32_t kTextListLineLimit = 2048;

// S_OK; for a stream of fewer than two bytes the result of that first
// read (S_FALSE for an empty file), with the empty list. E_UNEXPECTED for
// an over-long line, E_OUTOFMEMORY, a read or seek failure as it came; on
// failure the buffer holds no usable list (count 0).
HRESULT readTextStream(WideTextBuffer& buffer, IStream* stream);

// Opens `path` for reading and reads it as above; the open failure as it
// came.
HRESULT readTextFile(WideTextBuffer& buffer, const char16_t* path);

// Walking the list: the first line, then the line after `line`; an empty
// text ends it.
inline const char16_t* firstTextListLine(const WideTextBuffer& buffer)
{
    return buffer.count() ? buffer.wideTextBufferData() : u"";
}
inline const char16_t* nextTextListLine(const char16_t* line)
{
    while (*line)
        ++line;
    return line + 1;
}

} // namespace vm
