// Our UTF-16 texts and Qt's: both hold UTF-16 code units, so the
// conversion copies them unchanged.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace vm {

inline QString toQString(std::u16string_view text)
{
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

inline QString toQString(const char16_t* text) { return text ? toQString(std::u16string_view(text)) : QString(); }

inline std::u16string toU16String(const QString& text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

// A string resource's text, or `fallback` when the program has none.
QString resourceText(unsigned id, const char* fallback = "");

} // namespace vm
