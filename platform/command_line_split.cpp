/*
 * Splits a command line in one pass over its bytes, with the quoting state kept per argument and
 * running out of memory reported as a result code rather than an exception.
 */
#include "platform/command_line_split.h"

#include <new>

namespace vm {

namespace {

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void splitInto(const char* text, std::vector<std::string>& out)
{
    const char* p = text;
    for (;;) {
        while (*p && isSeparator(*p))
            ++p;
        if (!*p)
            return;
        std::string argument;
        bool quoted = false;
        while (*p && (quoted || !isSeparator(*p))) {
            if (*p == '\\') {
                std::size_t slashes = 0;
                while (*p == '\\') {
                    ++slashes;
                    ++p;
                }
                if (*p == '"') {
                    // Three backslashes and a quote give one backslash and a literal quote, and
                    // quoting stays as it was.
                    argument.append(slashes / 2, '\\');
                    if (slashes % 2) {
                        argument.push_back('"');
                        ++p;
                    }
                    // An even run leaves the quote to toggle below.
                } else {
                    argument.append(slashes, '\\');
                }
                // Back to the loop's test, since the run may have ended at a separator or at the
                // terminating zero.
                continue;
            }
            if (*p == '"') {
                // Reading p[1] stays inside the text, as it is at worst the terminating zero.
                if (quoted && p[1] == '"') {
                    argument.push_back('"');
                    p += 2;
                    continue;
                }
                quoted = !quoted;
                ++p;
                continue;
            }
            argument.push_back(*p++);
        }
        // Reached for an empty pair of quotes too, which gives an empty argument.
        out.push_back(std::move(argument));
    }
}

} // namespace

HRESULT splitCommandLine(const char* text, std::vector<std::string>& out)
{
    if (!text)
        return S_OK;
    try {
        splitInto(text, out);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

} // namespace vm
