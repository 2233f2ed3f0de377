/*
 * Passes a text on to the clipboard, folding the clipboard's own failure codes into E_FAIL.
 */
#include "applications/app/members/clipboard_copy.h"

#include "platform/ui/clipboard.h"

namespace vm {

HRESULT copyTextToClipboard(IClipboard* clipboard, const char16_t* text)
{
    if (!clipboard || !text)
        return E_FAIL;
    return SUCCEEDED(clipboard->setText(text)) ? S_OK : E_FAIL;
}

} // namespace vm
