/*
 * Turns a result code into English text by trying sources in order: a fixed table, then an errno
 * search for codes of the form 0x8007xxxx, then a numbered or hexadecimal fallback. A step that
 * finds nothing passes on to the next, so some text comes back for every code.
 */
#include "platform/result_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vm {
namespace {

struct NamedCode {
    std::uint32_t code;
    const char* text;
};

constexpr NamedCode kNamedCodes[] = {
    {0x00000000u, "The operation completed successfully."},
    {0x00000001u, "The operation completed with a false result."},
    {0x80004001u, "Not implemented."},
    {0x80004002u, "No such interface supported."},
    {0x80004003u, "Invalid pointer."},
    {0x80004004u, "Operation aborted."},
    {0x80004005u, "Unspecified error."},
    {0x8000FFFFu, "Catastrophic failure."},
    {0x8007000Eu, "Not enough memory resources are available to complete this operation."},
    {0x80070057u, "The parameter is incorrect."},
    {0x8007007Au, "The data area passed to a system call is too small."},
    {0x80070026u, "Reached the end of the file."},
    {0x80070001u, "Incorrect function."},
};

// The errno a Win32 error was mapped from (0 when none maps to it).
int errnoOfWin32Error(std::uint32_t error)
{
    for (int err = 1; err < 134; ++err)
        if (error != ERROR_INVALID_FUNCTION && win32ErrorFromErrno(err) == error)
            return err;
    return 0;
}

} // namespace

std::string resultCodeText(HRESULT code)
{
    const auto bits = static_cast<std::uint32_t>(code);
    for (const NamedCode& named : kNamedCodes)
        if (named.code == bits)
            return named.text;
    // Only the high half is tested; the low 16 bits are the Win32 error, so 0x80070005 gives error
    // 5. Table entries such as 0x80070057 have returned already.
    if ((bits & 0xFFFF0000u) == 0x80070000u) {
        if (const int err = errnoOfWin32Error(bits & 0xFFFFu)) {
            if (const char* description = strerrordesc_np(err)) {
                std::string text = description;
                text += '.';
                return text;
            }
        }
    }
    char buffer[48];
    // The number counts from 0x80040200, so 0x80040201 prints #1 and 0x8004FFFF prints #65023.
    // Either format fits the 48 bytes.
    if (bits >= 0x80040201u && bits <= 0x8004FFFFu)
        std::snprintf(buffer, sizeof buffer, "IDispatch error #%d", static_cast<int>(bits - 0x80040200u));
    else
        std::snprintf(buffer, sizeof buffer, "Unknown error 0x%0lX", static_cast<unsigned long>(bits));
    return buffer;
}

} // namespace vm
