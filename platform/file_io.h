// Files of the local file system behind a CreateFile-shaped surface: paths
// are UTF-16 with either separator, handles are descriptors, failures come
// back as Win32-facility result codes (a missing file 0x80070002, a missing
// folder 0x80070003, a refused access 0x80070005, a full disk 0x80070070).
//
// Reads and writes move the whole count unless the end of the file or an
// error stops them: interrupted calls are retried and short transfers are
// continued, so one call moves the whole count.
#pragma once

#include "platform/hresult.h"

#include <cstdint>
#include <string>

namespace vm {

using FileHandle = int;
inline constexpr FileHandle kInvalidFileHandle = -1;

// Access bits.
inline constexpr std::uint32_t GENERIC_READ = 0x80000000u;
inline constexpr std::uint32_t GENERIC_WRITE = 0x40000000u;

// Share bits. Accepted for the shape of the call; this file system lets
// every process open a file in any way, which is what the system always
// asks for (read and write sharing).
inline constexpr std::uint32_t FILE_SHARE_READ = 0x1;
inline constexpr std::uint32_t FILE_SHARE_WRITE = 0x2;

// Creation dispositions.
inline constexpr std::uint32_t CREATE_NEW = 1;
inline constexpr std::uint32_t CREATE_ALWAYS = 2;
inline constexpr std::uint32_t OPEN_EXISTING = 3;
inline constexpr std::uint32_t OPEN_ALWAYS = 4;
inline constexpr std::uint32_t TRUNCATE_EXISTING = 5;

// The one place where a stored path becomes a file-system path: UTF-8, with
// every '\' turned into '/'. A null path gives "".
std::string nativePath(const char16_t* path);

// Opens or creates a regular file. Folders are refused with
// ERROR_ACCESS_DENIED: a folder is never a file to read or write. An
// unknown disposition, no access bit or a null argument: E_INVALIDARG.
HRESULT openFile(const char16_t* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition,
                 FileHandle* out);
void closeFile(FileHandle file);

// Reads until `size` bytes arrived or the file ended; `read` gets the count
// (also when an error ends the loop early).
HRESULT readFile(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* read);
// Writes until `size` bytes went out; `written` gets the count.
HRESULT writeFile(FileHandle file, const void* buffer, std::uint32_t size, std::uint32_t* written);
// origin 0 start, 1 current, 2 end. Positions past the end are allowed; a
// negative result gives 0x80070083 (negative seek).
HRESULT seekFile(FileHandle file, std::int64_t move, std::uint32_t origin, std::uint64_t* position);
HRESULT fileSize(FileHandle file, std::uint64_t* size);
HRESULT truncateFile(FileHandle file, std::uint64_t size);

// Moves a file over an existing target in one step (the last step of
// writing a file under a temporary name).
HRESULT moveFileReplacing(const char16_t* from, const char16_t* to);
HRESULT deleteFile(const char16_t* path);

} // namespace vm
