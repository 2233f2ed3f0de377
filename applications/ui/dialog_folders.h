// The folders the file dialogs remember: a dialog with a folder value
// opens in the folder last chosen in it, kept per user as a string value of
// the application's section, and its choice becomes the next start.
#pragma once

#include "platform/hresult.h"

#include <string>

namespace vm {

// Where the dialog starts: `initialName` inside the remembered folder of
// `folderValue` when the name has no folder of its own and a folder is
// remembered; otherwise `initialName` as it stands.
std::u16string dialogStartPath(const std::u16string& folderValue, const std::u16string& initialName);

// Remembers the folder of `chosenPath` (the path itself for a folder
// dialog) under `folderValue`. S_FALSE for an empty value or path, or a
// path without a folder; the write's failure otherwise.
HRESULT rememberDialogFolder(const std::u16string& folderValue, const std::u16string& chosenPath, bool isFolder);

} // namespace vm
