// The English text of a result code, for error reports and logs. The
// platform has no system message table, so this is a fixed table of the
// codes the platform produces: the standard COM codes by name, and
// Win32-facility codes through the C library's description of the errno
// they come from (never a locale's translation). Codes without a text fall
// back to "IDispatch error #N" (0x80040201 to 0x8004FFFF) or
// "Unknown error 0xXXXXXXXX".
#pragma once

#include "platform/hresult.h"

#include <string>

namespace vm {

std::string resultCodeText(HRESULT code);

} // namespace vm
