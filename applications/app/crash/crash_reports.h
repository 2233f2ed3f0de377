// The dumps left by earlier crashes and what their upload is made of: the
// pending dumps of the temporary folder, the version text read back from a
// dump's name and the note of the crash description (the upload itself:
// crash_upload.h).
#pragma once

#include "platform/hresult.h"

#include <string>
#include <vector>

namespace vm {

// The interactive dumps of the temporary folder ("VeldmarkCrash*.dmp"), as
// full paths in the order the file system lists them: only regular files
// of the calling user (no folders, no links, no other user's files). No
// folder or no match: an empty list and S_OK.
HRESULT findPendingCrashDumps(std::vector<std::u16string>& out);

// "DIST.MAJOR.MINOR.PATCH.BUILD PRODUCT" from the fields of an interactive
// dump's name (the part after the last '/' or '\'); the running program's
// "667.1.0.3.4658 VM" when the name does not hold all eight. At most 399
// characters.
std::u16string crashDumpVersionText(const char16_t* dumpPath);

// The note sent with a report: name " , " e-mail " , " comment as UTF-8, cut
// at the last whole character that fits 799 bytes.
inline constexpr std::size_t kCrashNoteMaxBytes = 799;
std::string crashReportNote(const std::u16string& name, const std::u16string& email, const std::u16string& comment);

} // namespace vm
