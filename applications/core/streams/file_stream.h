// FileStream: IStream over a file, opened once and closed when the stream
// (or, embedded, its owner) goes away. Reads and writes go straight to the
// file with the caller's buffer; callers that parse byte by byte put their
// own buffer in front.
//
// Open flags (other bits are ignored):
//   0x0001 write only, 0x0002 read and write (wins over 0x0001), neither:
//   read only; 0x1000 create, replacing an existing file; 0x2000 with
//   0x1000: open an existing file, else create it; 0x4000 with 0x1000:
//   create a new file only, failing when the name exists (a link planted
//   under it is never followed). Without 0x1000 the file must exist. Other readers and writers may keep the file open meanwhile.
#pragma once

#include "applications/core/streams/own_stream.h"
#include "platform/file_io.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kFileStreamWrite = 0x0001;
inline constexpr std::uint32_t kFileStreamReadWrite = 0x0002;
inline constexpr std::uint32_t kFileStreamCreate = 0x1000;
inline constexpr std::uint32_t kFileStreamOpenAlways = 0x2000;
inline constexpr std::uint32_t kFileStreamCreateNew = 0x4000;

class FileStreamBase : public OwnStream {
public:
    // Opens `path`; only once per stream. E_UNEXPECTED when a file is open
    // already; otherwise the platform's error.
    HRESULT open(const char16_t* path, std::uint32_t flags);
    HRESULT init(const char16_t* path, std::uint32_t flags) { return open(path, flags); }
    bool isOpen() const { return file_ != kInvalidFileHandle; }

    // S_FALSE when fewer bytes than asked were there (end of file).
    HRESULT Read(void* buffer, std::uint32_t size, std::uint32_t* read) override;
    // S_OK whenever the file took the call, even for a short count.
    HRESULT Write(const void* buffer, std::uint32_t size, std::uint32_t* written) override;
    HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position) override;
    // Leaves the file as it is; answers whether its size can be queried.
    HRESULT SetSize(std::uint64_t size) override;
    // Size: the file's current size; mode: the open flags.
    HRESULT Stat(STATSTG* record, std::uint32_t flag) override;

protected:
    FileStreamBase() = default;
    ~FileStreamBase();

private:
    FileHandle file_ = kInvalidFileHandle;
    std::uint32_t flags_ = 0;
};

using FileStream = HeapStream<FileStreamBase>;
using EmbeddedFileStream = EmbeddedStream<FileStreamBase>;

// The access rights the open flags ask for (GENERIC_READ and/or
// GENERIC_WRITE).
std::uint32_t fileStreamAccess(std::uint32_t flags);

// Reads up to `size` bytes of an open file with the answers of a stream's
// Read: the count in `read` (optional), S_FALSE when fewer bytes than asked
// were there.
HRESULT readFileForStream(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* read);

HRESULT createFileStream(IStream** out, const char16_t* path, std::uint32_t flags);
HRESULT openFileStream(const char16_t* path, std::uint32_t flags, IStream** out);

} // namespace vm
