// Copying a text to the clipboard from a command (coordinates, names, log
// lines). User-interface thread only.
#pragma once

#include "platform/hresult.h"

namespace vm {

class IClipboard;

// S_OK when the clipboard took the text, E_FAIL otherwise (no clipboard,
// null text, or the clipboard refused it).
HRESULT copyTextToClipboard(IClipboard* clipboard, const char16_t* text);

} // namespace vm
