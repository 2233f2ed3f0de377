// Copying one stream into another in 1 MiB chunks, with or without progress
// reports, asking a stream for its size, and reads and writes that must move
// every byte asked for.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kStreamCopyChunk = 1u << 20;

// Copies from the source's current position to its end. A failing read or
// write ends the copy with its code; a short write gives E_FAIL. Nothing is
// undone: the destination keeps what was written.
HRESULT copyStream(IStream* source, IStream* destination);

// The same, calling `progress` after every chunk with the bytes copied so
// far against the source's size (0 when unknown). A failing report (E_ABORT
// once the user cancelled) ends the copy with its code. Counts that do not
// fit 32 bits are scaled down together, so progress on files of 4 GiB and
// more still moves steadily. A null sink reports nothing.
HRESULT copyStreamWithProgress(IStream* source, IStream* destination, IProgressReportCallback* progress);

// The pair (done, total) as ReportProgress takes it: unchanged when total
// fits 32 bits (done cut to its low 32 bits), otherwise both shifted right
// until total fits, done capped at the largest 32-bit value.
void scaleProgress(std::uint64_t done, std::uint64_t total, std::uint32_t* done32, std::uint32_t* total32);

// The stream's size as Stat without a name reports it; 0 when that fails.
std::uint64_t streamSize(IStream* stream);

// One Read or Write of `size` bytes: its failure as it came, E_FAIL when it
// moved fewer bytes, otherwise S_OK.
HRESULT readExactly(IStream* stream, void* data, std::uint32_t size);
HRESULT writeExactly(IStream* stream, const void* data, std::uint32_t size);

} // namespace vm
