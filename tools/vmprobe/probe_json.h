// Text in the JSON lines the subcommands print.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace vmprobe {

// UTF-8 text as a quoted JSON string: '"' and '\' escaped, control
// characters as \u00XX, everything else byte for byte.
inline std::string jsonString(std::string_view utf8)
{
    std::string out = "\"";
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace vmprobe
