/*
 * Passes plain text between the program's UTF-16 strings and QClipboard, reporting a missing
 * clipboard as E_UNEXPECTED.
 */
#include "applications/ui/qt/qt_clipboard.h"

#include "applications/ui/qt/qt_text.h"

#include <QClipboard>
#include <QGuiApplication>

namespace vm {

HRESULT QtClipboard::getText(std::u16string* out) const
{
    if (!out)
        return E_POINTER;
    out->clear();
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return E_UNEXPECTED;
    const QString text = clipboard->text();
    // No text at all and an empty text look the same here; both give S_FALSE with the output
    // already cleared.
    if (text.isEmpty())
        return S_FALSE;
    *out = toU16String(text);
    return S_OK;
}

HRESULT QtClipboard::setText(const char16_t* text)
{
    if (!text)
        return E_POINTER;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return E_UNEXPECTED;
    // An empty string clears the clipboard.
    if (*text)
        clipboard->setText(toQString(text));
    else
        clipboard->clear();
    return S_OK;
}

} // namespace vm
