// The interface languages the user and the system prefer, as
// language-REGION names ("de-DE"), most preferred first. The desktop reads
// them from the locale variables of the environment and from the system's
// locale file; tests hand in their own lists.
#pragma once

#include "platform/hresult.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vm {

// Names handed out as one multi-string: each name zero-terminated, an
// empty name after the last.
class IPreferredLanguages {
public:
    virtual ~IPreferredLanguages() = default;
    // S_OK with the names and their count (0 when nothing is preferred);
    // E_FAIL when the list cannot be read, E_OUTOFMEMORY.
    virtual HRESULT userLanguages(std::u16string* names, std::uint32_t* count) = 0;
    virtual HRESULT systemLanguages(std::u16string* names, std::uint32_t* count) = 0;
};

// More names than this in one variable are not read: no one prefers that
// many, and the match is a loop over names times languages.
inline constexpr std::uint32_t kMaxPreferredLanguages = 64;
// The system's locale file is a few lines; anything larger is not one.
inline constexpr std::uint64_t kMaxSystemLocaleFileBytes = 65536;

// A POSIX locale as a language name: "de_DE.UTF-8@euro" gives "de-DE",
// "pt" gives "pt". Empty for "C", "POSIX", "C.UTF-8", an empty text and
// anything that is not letters (2 to 8) with an optional region of letters
// or digits (2 to 8).
std::u16string languageNameOfLocale(std::string_view locale);

// The names of the locale variables in order of precedence: the colon
// list LANGUAGE, then the first of LC_ALL, LC_MESSAGES and LANG that is
// set and not empty. LANGUAGE counts only when it gives a name (as the C
// library ignores it when it names nothing usable). Duplicates are
// dropped, the first kept.
HRESULT preferredLanguagesOf(const std::function<std::optional<std::string>(const char*)>& variable,
                             std::u16string* names, std::uint32_t* count);

// The environment for the user, a locale file of VAR=value lines ("#"
// remarks, values optionally quoted) for the system: E_FAIL when the file
// cannot be read or is larger than kMaxSystemLocaleFileBytes.
class EnvironmentPreferredLanguages final : public IPreferredLanguages {
public:
    using Lookup = std::function<std::optional<std::string>(const char*)>;

    // A null lookup reads the process environment.
    explicit EnvironmentPreferredLanguages(Lookup lookup = nullptr,
                                           std::string systemLocaleFile = "/etc/default/locale");

    HRESULT userLanguages(std::u16string* names, std::uint32_t* count) override;
    HRESULT systemLanguages(std::u16string* names, std::uint32_t* count) override;

private:
    Lookup lookup_;
    std::string systemLocaleFile_;
};

} // namespace vm
