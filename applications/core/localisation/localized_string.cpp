/*
 * Finds the text for an id in the current context's translation table, then in the string
 * resources, and in some functions falls back to a default. In translator mode the id is appended
 * to the text. The functions differ in where the result lives: in a table, the caller's buffer, a
 * string holder or an arena. Tables that served a look-up sit in one process-wide list under a
 * lock, and texts pointing into them count on that list until releaseRetainedTranslationTables
 * empties it.
 */
#include "applications/core/localisation/localized_string.h"

#include "applications/core/base/memory.h"
#include "applications/core/localisation/string_table.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/resources/string_resources.h"
#include "applications/core/tasks/application_context_registry.h"
#include "platform/wide_format.h"
#include "platform/wide_text.h"

#include <cstring>
#include <mutex>

namespace vm {

namespace {

// Tables that have served a look-up, each with one reference, so texts
// handed out from them stay valid after the context swaps its table.
struct RetainedTable {
    RetainedTable* next;
    IStringTable* table;
};

std::mutex gRetainedLock;
RetainedTable* gRetained = nullptr;

// Keeps one reference per table however often it is used, since a table already in the list is not
// added again. False means that no list entry could be allocated.
bool retainTable(IStringTable* table)
{
    std::lock_guard<std::mutex> lock(gRetainedLock);
    for (RetainedTable* r = gRetained; r; r = r->next)
        if (r->table == table)
            return true;
    auto* entry = static_cast<RetainedTable*>(allocateBlock(sizeof(RetainedTable)));
    if (!entry)
        return false;
    table->AddRef();
    entry->table = table;
    entry->next = gRetained;
    gRetained = entry;
    return true;
}

// Null covers a missing context, table or text alike, and sends the callers on to the string
// resources.
const char16_t* translationText(std::uint32_t id)
{
    Holder<IApplicationContext> context;
    if (FAILED(getApplicationContext(context.put())))
        return nullptr;
    Holder<IStringTable> table;
    if (FAILED(context->getTranslationTable(table.put())) || !table)
        return nullptr;
    // Without a kept reference the text could go with the table.
    if (!retainTable(table.get()))
        return nullptr;
    return table->GetTextById(id);
}

} // namespace

// Ten units ask for 21 bytes. If the block starts at 0x1001, the text moves to 0x1002 and its 20
// bytes end exactly where the block does. Null when the request exceeds a page or the arena cannot
// supply it.
char16_t* arenaText(PagedByteBuffer& arena, std::uint64_t units)
{
    // One spare byte lets the text start on an even address whatever the
    // arena's fill.
    const std::uint64_t bytes = units * sizeof(char16_t) + 1;
    if (bytes > PagedByteBuffer::kPageSize)
        return nullptr;
    void* block = nullptr;
    if (FAILED(arenaAlloc(arena, bytes, &block)))
        return nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    return reinterpret_cast<char16_t*>(address + (address & 1));
}

// Any failure on the way counts as switched off. The setting is fetched on each call, so a change
// takes effect at the next look-up.
bool translatorModeEnabled()
{
    Holder<IApplicationContext> context;
    if (FAILED(getApplicationContext(context.put())))
        return false;
    Holder<IPropertySet> settings;
    if (FAILED(context->getApplicationSettings(settings.put())) || !settings)
        return false;
    return settings->GetBool(u"TranslatorMode", false);
}

void releaseRetainedTranslationTables()
{
    // The list is detached under the lock and released outside it, so no table's Release runs
    // while the lock is held. Texts obtained from these tables must no longer be in use.
    RetainedTable* list = nullptr;
    {
        std::lock_guard<std::mutex> lock(gRetainedLock);
        list = gRetained;
        gRetained = nullptr;
    }
    while (list) {
        RetainedTable* next = list->next;
        list->table->Release();
        freeBlock(list);
        list = next;
    }
}

const char16_t* decorateTranslatedText(std::uint32_t id, char16_t* buffer, std::uint64_t capacity, const char16_t* text)
{
    if (!text || !buffer || !translatorModeEnabled())
        return text;
    // Formatted aside first: the text may already lie in the buffer.
    char16_t decorated[4096];
    const int n = formatText(decorated, 4096, u"%s [%d]", text, static_cast<int>(id));
    // n leaves out the terminator: "Open" with id 12 becomes "Open [12]", 9 units, and needs a
    // capacity of 10. If it does not fit, the plain text is returned.
    if (n < 0 || std::uint64_t(n) >= capacity)
        return text;
    std::memcpy(buffer, decorated, (std::size_t(n) + 1) * sizeof(char16_t));
    return buffer;
}

// The result may point into a table, into the buffer or at defaultText, so callers must use the
// returned pointer and not assume that the buffer was filled.
const char16_t* loadLocalizedStringBuffer(std::uint32_t id, char16_t* buffer, std::uint64_t capacity,
                                          const char16_t* defaultText)
{
    if (const char16_t* text = translationText(id))
        return decorateTranslatedText(id, buffer, capacity, text);
    if (buffer && capacity) {
        if (loadStringResource(id, buffer, capacity) > 0)
            return decorateTranslatedText(id, buffer, capacity, buffer);
        // Leaves an empty text in the buffer instead of whatever it held before.
        buffer[0] = 0;
    }
    return defaultText;
}

const char16_t* loadLocalizedString(std::uint32_t id, StringHolder& out, const char16_t* defaultText)
{
    char16_t buffer[1024];
    const char16_t* text = loadLocalizedStringBuffer(id, buffer, 1024, defaultText);
    // The copy is needed because text may point into the local buffer, which ends with this
    // function.
    if (FAILED(setString(out, text)))
        return nullptr;
    return stringText(out);
}

const char16_t* loadLocalizedText(std::uint32_t id, PagedByteBuffer& arena)
{
    if (const char16_t* text = translationText(id)) {
        if (!translatorModeEnabled())
            return text;
        std::uint64_t length = 0;
        // The bound limits the request to 32,640 units, or 65,281 bytes with the spare one. The
        // 128 extra units easily hold the suffix, at most 14 characters for a negative ten-digit
        // id, and the terminator.
        while (length < 32512 && text[length])
            ++length;
        const std::uint64_t units = length + 128;
        char16_t* block = arenaText(arena, units);
        // If the arena or the formatting fails, the undecorated table text still serves.
        if (!block || formatText(block, units, u"%s [%d]", text, static_cast<int>(id)) < 0)
            return text;
        return block;
    }
    char16_t loaded[4096];
    if (loadStringResource(id, loaded, 4096) == 0)
        return u"";
    char16_t decorated[4096];
    // The result lies in one of the two local arrays, so it has to be copied into the arena before
    // returning.
    const char16_t* text = decorateTranslatedText(id, decorated, 4096, loaded);
    const std::uint64_t n = textLength(text);
    char16_t* block = arenaText(arena, n + 1);
    if (!block)
        return u"";
    std::memcpy(block, text, (n + 1) * sizeof(char16_t));
    return block;
}

const char16_t* distortionModelText(std::uint32_t modelCode, char16_t (&buffer)[1024])
{
    // Stays for codes not listed below, such as 0x002. Only the low 16 bits count, so 0x10102
    // selects 4584 just as 0x102 does. The ids do not follow the order of the codes: 0x403 has
    // 4590 and 0x404 has 4589.
    std::uint32_t id = 4581;
    switch (modelCode & 0xFFFF) {
    case 0x000:
    case 0x100:
    case 0x200:
    case 0x300:
    case 0x400:
        id = 4582;
        break;
    case 0x001:
    case 0x101:
    case 0x301:
        id = 4583;
        break;
    case 0x102:
        id = 4584;
        break;
    case 0x103:
        id = 4585;
        break;
    case 0x104:
        id = 4586;
        break;
    case 0x105:
        id = 4587;
        break;
    case 0x402:
        id = 4588;
        break;
    case 0x403:
        id = 4590;
        break;
    case 0x404:
        id = 4589;
        break;
    case 0x405:
        id = 4591;
        break;
    default:
        break;
    }
    // Without a default text, the result is null when neither the table nor the resources have the
    // id.
    return loadLocalizedStringBuffer(id, buffer, 1024, nullptr);
}

const char16_t* notSetText(char16_t (&buffer)[1024])
{
    return loadLocalizedStringBuffer(7798, buffer, 1024, u"Not Set");
}

} // namespace vm
