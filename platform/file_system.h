// Folders and whole-file operations of the local file system, beside the
// handle-level calls of file_io.h. Paths are UTF-16 with either separator;
// folders handed out end in '/'. Failures are Win32-facility results.
//
// The well-known folders can be moved by environment variables, so tests
// and portable installs never touch the real ones:
//   VELDMARK_TEMP_DIR        the user's temporary folder (else TMPDIR, else /tmp)
//   VELDMARK_PROGRAM_DIR     the program's folder (else the executable's folder)
//   VELDMARK_MACHINE_DATA    the machine-wide application-data root (else /var/lib)
#pragma once

#include "platform/hresult.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

// Each answers the folder with a trailing '/'.
HRESULT getTemporaryFolder(std::u16string& out);
HRESULT getProgramFolder(std::u16string& out);
// The full path of the running program file.
HRESULT getProgramFile(std::u16string& out);
HRESULT getMachineDataFolder(std::u16string& out);

// Creates the folder and every missing parent; an existing folder is fine,
// an existing non-folder gives ERROR_ALREADY_EXISTS.
HRESULT createFolders(const char16_t* path);

// S_OK for a regular file, S_FALSE for anything else that exists (a folder,
// a device), the file-system error otherwise (a missing file 0x80070002).
HRESULT fileExists(const char16_t* path);
bool folderExists(const char16_t* path);

// Copies `from` over `to` (replacing it) through a temporary file beside the
// target, so a reader never sees half a copy.
HRESULT copyFileOverwriting(const char16_t* from, const char16_t* to);
// Moves `from` to `to`, replacing it; across file systems the file is
// copied, flushed to disk and the source deleted. The target is on disk
// (fsync) before this returns.
HRESULT moveFileWriteThrough(const char16_t* from, const char16_t* to);
// Folders are refused; use removeEmptyFolder.
HRESULT removeFile(const char16_t* path);
HRESULT removeEmptyFolder(const char16_t* path);

// Makes a new folder only the caller's user may enter (mode 0700) inside
// `parent`, named `prefix` and six random characters, and answers its path
// with a trailing '/'. Each call makes a folder of its own, so two
// processes never share one.
HRESULT createPrivateFolder(const char16_t* parent, const char16_t* prefix, std::u16string& out);
// True only for a regular file that is not a link (the link itself is
// examined, never its target).
bool isPlainFile(const char16_t* path);
// Deletes a regular file or a link itself (never what the link names);
// ERROR_ACCESS_DENIED for anything else.
HRESULT removeFileOrLink(const char16_t* path);

// Writes `size` bytes as the whole content of `path`: a temporary file in
// the same folder, flushed, then renamed over the target.
HRESULT writeWholeFile(const char16_t* path, const void* bytes, std::uint64_t size);

// Whether two existing paths lie on the same file system (device); false
// when either cannot be examined.
bool onSameFileSystem(const char16_t* a, const char16_t* b);

// A fast (non-rotational) drive for caches: the mount point with the most
// space available to the caller among the mounts whose block device reports
// rotational 0, walking `mountTable` (default /proc/self/mounts) and
// `sysBlock` (default /sys/class/block). An equal amount keeps the earlier
// mount. Empty when none qualifies, which is a normal answer.
std::u16string chooseFastDrive(const char* mountTable = nullptr, const char* sysBlock = nullptr);

// One entry of a folder listing. `device` and `inode` identify a folder
// (after links are followed), so a walk can enter each folder once.
struct FolderEntry {
    std::u16string name;
    bool isFolder = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// Orders names with the ASCII letters folded to upper case, then by code
// units, so listings do not depend on the file system's order.
bool folderNameLess(const std::u16string& a, const std::u16string& b);

// The entries of a folder (without "." and ".."), in `folderNameLess`
// order; links are followed, and an entry that cannot be examined (a
// dangling link) counts as a file. `folderDevice`/`folderInode` (optional)
// receive the folder's own identity. An empty folder is S_OK with no
// entries; a folder that cannot be opened is its file-system error.
HRESULT listFolder(const char16_t* folder, std::vector<FolderEntry>& out, std::uint64_t* folderDevice = nullptr,
                   std::uint64_t* folderInode = nullptr);

} // namespace vm
