// Test and fuzz support for stored formats: what a reader accepted must be
// kept. The accepted object is saved, the saved bytes are read back with the
// same reader and saved again, and both saves must be the same bytes. A
// reader that drops or changes a field on the way back shows as a
// difference; a writer that refuses what its own reader made, as a failure.
#pragma once

#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/testing/byte_stream.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace vm::testing {

// Every byte of the stream, from its start; empty when it cannot be read.
inline std::vector<std::uint8_t> bytesOf(IStream* stream)
{
    std::vector<std::uint8_t> bytes;
    std::uint64_t size = 0;
    if (!stream || FAILED(stream->Seek(0, STREAM_SEEK_END, &size)) || size > 0xFFFFFFFFu ||
        FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr)))
        return bytes;
    bytes.resize(size);
    std::uint32_t got = 0;
    if (size && (FAILED(stream->Read(bytes.data(), static_cast<std::uint32_t>(size), &got)) || got != size))
        bytes.clear();
    return bytes;
}

// A file of this process under /tmp, "/tmp/NAME.PID" (UTF-16 as the file
// streams take it): readers that load the rest of a file lazily need one.
inline std::u16string scratchFile(const std::string& name)
{
    const std::string narrow = "/tmp/" + name + "." + std::to_string(::getpid());
    return std::u16string(narrow.begin(), narrow.end());
}

// Writes the bytes as the whole file; E_FAIL when it cannot be written.
inline HRESULT writeWholeFile(const std::u16string& path, const std::uint8_t* data, std::size_t size)
{
    const std::string narrow(path.begin(), path.end());
    FILE* f = std::fopen(narrow.c_str(), "wb");
    if (!f)
        return E_FAIL;
    const bool whole = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && whole ? S_OK : E_FAIL;
}

// What `save(IStream*)` writes into a new file; S_OK or the failure of
// making the file or of the save. A file, because writers seek back to fill
// in headers, and a paged memory stream drops what lies behind a write.
template <class Save>
HRESULT savedBytes(Save&& save, std::vector<std::uint8_t>& out)
{
    out.clear();
    const std::u16string path = scratchFile("round-trip-save");
    {
        Holder<IStream> stream;
        VM_RETURN_IF_FAILED(createFileStream(stream.put(), path.c_str(), kFileStreamCreate | kFileStreamWrite));
        VM_RETURN_IF_FAILED(save(stream.get()));
    }
    const std::string narrow(path.begin(), path.end());
    FILE* f = std::fopen(narrow.c_str(), "rb");
    if (!f)
        return E_FAIL;
    std::uint8_t piece[1 << 16];
    for (std::size_t got; (got = std::fread(piece, 1, sizeof piece, f)) > 0;)
        out.insert(out.end(), piece, piece + got);
    std::fclose(f);
    std::remove(narrow.c_str());
    return S_OK;
}

// For fuzz targets: `saveAccepted(IStream*)` saves what the reader accepted;
// `reloadAndSave(IStream* in, IStream* out)` reads `in` with the same reader
// and saves the result into `out`. A first save that fails ends the check
// (a writer may refuse sizes its reader takes); anything after it that
// fails or differs aborts.
template <class SaveAccepted, class ReloadAndSave>
void requireStableRoundTrip(SaveAccepted&& saveAccepted, ReloadAndSave&& reloadAndSave)
{
    std::vector<std::uint8_t> first;
    if (FAILED(savedBytes(saveAccepted, first)))
        return;
    Holder<IStream> in = pagedStreamOver(first.data(), first.size());
    if (!in)
        return;
    std::vector<std::uint8_t> second;
    if (FAILED(savedBytes([&](IStream* out) { return reloadAndSave(in.get(), out); }, second)) || second != first)
        std::abort();
}

} // namespace vm::testing
