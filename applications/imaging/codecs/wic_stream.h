// The imaging component's stream (IWICStream): a view over another stream,
// a region of one, a caller's memory block, or a file. A file opened for
// writing is written under a temporary name beside the target and moved
// over it by Commit; released without Commit, the temporary file is
// removed and the target is left as it was.
#pragma once

#include "applications/imaging/codecs/wic_interfaces.h"

namespace vm::imaging {

HRESULT createWicStream(IWICStream** out);

// Reads everything from the stream's current position to its end into a
// new block (freeBlock), refusing more than `limit` bytes.
HRESULT readWholeStream(IStream* stream, std::uint64_t limit, std::uint8_t** data, std::size_t* size);

} // namespace vm::imaging
