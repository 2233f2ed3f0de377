// Packing the files of one folder into a ZIP archive, as the model upload
// sends its exported files.
//
// Only the folder's own plain files are packed, in the search's name order:
// sub-folders are not entered and links are never read (nor packed); names
// in the folder's "searchIgnoreFileList.txt" are left out. Each file is one
// deflated entry copied in 1 MiB chunks under its own progress stage
// (kPackFileStage, weight 1/n for n files), progress being the bytes
// copied of the file's size. An empty folder gives an archive without
// entries and opens no stage.
//
// The size map, when given, gets each file's name with the number of bytes
// the output grew by since the previous file, measured once the file's
// compressed data is out and before its entry is finished: the first file
// counts from the start of the output, and every later one includes the
// data descriptor of the entry before it.
//
// The first failure ends the packing; the archive is still finished (its
// central directory written) and that failure returned, the partly written
// archive being the caller's. A folder that cannot be searched or a writer
// that cannot be made fails at once.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "platform/stream.h"

#include <cstdint>
#include <map>
#include <string>

namespace vm {

inline constexpr std::uint32_t kPackFileStage = 0x4999;
inline constexpr std::uint32_t kPackChunkBytes = 0x100000;

using PackedSizeMap = std::map<std::u16string, std::uint64_t>;

// `output` must be empty and report its size (the ZIP writer's rule).
HRESULT packFolderToZip(const char16_t* folder, IStream* output, IProgressReportCallback* sink, PackedSizeMap* sizes);

} // namespace vm
