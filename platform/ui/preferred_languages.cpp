/*
 * Turns locale variables into a multi-string of language names. Both readers of
 * EnvironmentPreferredLanguages end in preferredLanguagesOf: the user's passes the stored lookup,
 * the system's a lookup over the map parsed from the locale file, so the precedence rules live
 * once, in collect. There the names gather in a vector by way of languageNameOfLocale and addName,
 * and toMultiString writes the outputs at the end.
 */
#include "platform/ui/preferred_languages.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <system_error>
#include <vector>

namespace vm {

namespace {

constexpr const char* kVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

// Plain ASCII ranges, so the answer does not change with the C locale as that of std::isalpha can.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// An empty text passes, so languageNameOfLocale checks the length before it calls this.
bool allOf(std::string_view text, bool digitsToo)
{
    for (const char c : text)
        if (!isLetter(c) && !(digitsToo && isDigit(c)))
            return false;
    return true;
}

// Adds the name unless it is empty, already there or the list is full.
void addName(std::vector<std::u16string>& list, std::u16string name)
{
    if (name.empty() || list.size() >= kMaxPreferredLanguages)
        return;
    for (const auto& present : list)
        if (present == name)
            return;
    list.push_back(std::move(name));
}

void toMultiString(const std::vector<std::u16string>& list, std::u16string* names, std::uint32_t* count)
{
    names->clear();
    for (const auto& name : list) {
        names->append(name);
        names->push_back(u'\0');
    }
    // The closing empty name: "de-DE" and "en" become "de-DE\0en\0\0", and an empty list becomes a
    // single zero.
    names->push_back(u'\0');
    *count = static_cast<std::uint32_t>(list.size());
}

HRESULT collect(const EnvironmentPreferredLanguages::Lookup& variable, std::u16string* names, std::uint32_t* count)
{
    std::vector<std::u16string> list;
    if (const auto language = variable("LANGUAGE")) {
        // A view into the string that `language` holds, which lives until the end of this block.
        std::string_view rest = *language;
        // A colon list longer than the cap is cut, not read to its end.
        for (std::uint32_t items = 0; !rest.empty() && items < 4 * kMaxPreferredLanguages; ++items) {
            // Empty and unusable items use up a turn too: at most 256 items are looked at, of
            // which addName keeps up to 64.
            const std::size_t colon = rest.find(':');
            // Without a further colon, find gives npos and substr takes all that is left. In
            // "de_DE:C:en" the "C" gives an empty name, which addName drops.
            addName(list, languageNameOfLocale(rest.substr(0, colon)));
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    if (list.empty()) {
        for (const char* name : kVariables) {
            const auto value = variable(name);
            if (value && !value->empty()) {
                // The search ends at this variable even when its value gives no name: LC_ALL=C
                // with LANG=de_DE yields an empty list, not "de-DE".
                addName(list, languageNameOfLocale(*value));
                break;
            }
        }
    }
    toMultiString(list, names, count);
    return S_OK;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // The carriage return goes as well, so lines ending in CRLF parse like those ending in LF.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// VAR=value lines; "export " before a name is allowed, as shells write it.
std::map<std::string, std::string> parseLocaleFile(const std::string& content)
{
    std::map<std::string, std::string> values;
    std::string_view rest = content;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = trimmed(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.substr(0, 7) == "export ")
            line = trimmed(line.substr(7));
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        std::string_view value = trimmed(line.substr(equals + 1));
        // One matching pair of quotes is taken off; the size check keeps a lone quote from
        // counting as both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // A later line for the same name replaces the earlier one. Blanks around the equals sign
        // are dropped, which a shell would not accept.
        values[std::string(trimmed(line.substr(0, equals)))] = std::string(value);
    }
    return values;
}

} // namespace

std::u16string languageNameOfLocale(std::string_view locale)
{
    // Charset and modifier are cut first, so that the checks below see only language and region:
    // "sr_RS@latin" goes on as "sr_RS".
    const std::size_t cut = locale.find_first_of(".@");
    if (cut != std::string_view::npos)
        locale = locale.substr(0, cut);
    const std::size_t underscore = locale.find('_');
    const std::string_view language = locale.substr(0, underscore);
    const std::string_view region = underscore == std::string_view::npos ? std::string_view()
                                                                         : locale.substr(underscore + 1);
    if (language.size() < 2 || language.size() > 8 || !allOf(language, false))
        return {};
    // An underscore makes the region mandatory: "de_" gives nothing rather than "de".
    if (underscore != std::string_view::npos && (region.size() < 2 || region.size() > 8 || !allOf(region, true)))
        return {};
    // Five letters pass the language check, so this name needs a test of its own; "C" has already
    // failed on its length.
    if (language == "POSIX")
        return {};
    // Only ASCII letters and digits get this far, so widening char by char is exact. The case
    // stays as given.
    std::u16string name(language.begin(), language.end());
    if (!region.empty()) {
        name.push_back(u'-');
        name.append(region.begin(), region.end());
    }
    return name;
}

HRESULT preferredLanguagesOf(const std::function<std::optional<std::string>(const char*)>& variable,
                             std::u16string* names, std::uint32_t* count)
{
    // An empty function is refused here because calling it would throw std::bad_function_call,
    // which the handler below does not catch.
    if (!names || !count || !variable)
        return E_POINTER;
    *count = 0;
    try {
        return collect(variable, names, count);
    } catch (const std::bad_alloc&) {
        // The names may be half written if an append failed; the count is still 0, as
        // toMultiString sets it last.
        names->clear();
        return E_OUTOFMEMORY;
    }
}

EnvironmentPreferredLanguages::EnvironmentPreferredLanguages(Lookup lookup, std::string systemLocaleFile)
    : lookup_(std::move(lookup)), systemLocaleFile_(std::move(systemLocaleFile))
{
    if (!lookup_)
        lookup_ = [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            if (!value)
                return std::nullopt;
            return std::string(value);
        };
}

HRESULT EnvironmentPreferredLanguages::userLanguages(std::u16string* names, std::uint32_t* count)
{
    return preferredLanguagesOf(lookup_, names, count);
}

HRESULT EnvironmentPreferredLanguages::systemLanguages(std::u16string* names, std::uint32_t* count)
{
    if (!names || !count)
        return E_POINTER;
    *count = 0;
    names->clear();
    try {
        // With an error code, a missing file answers false instead of throwing.
        std::error_code error;
        if (!std::filesystem::is_regular_file(systemLocaleFile_, error))
            return E_FAIL;
        std::ifstream file(systemLocaleFile_, std::ios::binary);
        if (!file)
            return E_FAIL;
        std::string content;
        char chunk[4096];
        // The last chunk is usually short: read then fails, but gcount is above 0 and the bytes
        // are still appended.
        while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
            content.append(chunk, static_cast<std::size_t>(file.gcount()));
            // Checked after each chunk, so reading stops at most one chunk past the limit.
            if (content.size() > kMaxSystemLocaleFileBytes)
                return E_FAIL;
        }
        // Reaching the end sets the fail bit as well, so only the bad bit tells a read error.
        if (file.bad())
            return E_FAIL;
        const auto values = parseLocaleFile(content);
        return preferredLanguagesOf(
            [&values](const char* name) -> std::optional<std::string> {
                const auto found = values.find(name);
                if (found == values.end())
                    return std::nullopt;
                return found->second;
            },
            names, count);
    } catch (const std::bad_alloc&) {
        names->clear();
        return E_OUTOFMEMORY;
    }
}

} // namespace vm
