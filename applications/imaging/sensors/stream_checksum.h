// The fingerprint of the sensor database file: cached image metadata made
// with another version of the file is recognised by a different value.
#pragma once

#include "platform/hresult.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

// Reads `stream` from its position to its end in blocks of 4096 bytes and
// writes the weighted byte sum. A failing read is returned unchanged and
// nothing is written.
HRESULT streamChecksum(IStream* stream, std::uint64_t* checksum);

} // namespace vm
