// The system clipboard as the window's logic uses it: plain text only
// (copied coordinates, log lines, names). The desktop's form is the
// window system's clipboard; tests hold the text themselves. Used on the
// user-interface thread.
#pragma once

#include "platform/hresult.h"

#include <string>

namespace vm {

class IClipboard {
public:
    virtual ~IClipboard() = default;
    // The clipboard's text: S_OK with the text, S_FALSE (and an empty
    // text) when it holds none, E_POINTER for a null out.
    virtual HRESULT getText(std::u16string* out) const = 0;
    // Replaces the clipboard's content with `text` (null: E_POINTER; an
    // empty text empties it).
    virtual HRESULT setText(const char16_t* text) = 0;
};

} // namespace vm
