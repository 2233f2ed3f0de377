/*
 * Reads string resources as QString; the fallback is decoded as UTF-8, so it may hold non-ASCII
 * text.
 */
#include "applications/ui/qt/qt_text.h"

#include "applications/core/resources/string_resources.h"

namespace vm {

QString resourceText(unsigned id, const char* fallback)
{
    if (const char16_t* text = findStringResource(id))
        return toQString(text);
    return QString::fromUtf8(fallback);
}

} // namespace vm
