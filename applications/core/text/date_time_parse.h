// Date-time texts of image metadata and imported logs: "2014:03:15
// 12:30:00", "2014-03-15T12:30:00+02:00", "20140315T123000",
// "2014-03-15 12.5" (a decimal fraction of an hour) and the like.
#pragma once

#include "platform/hresult.h"
#include "platform/stream.h"

namespace vm {

// The time as UTC ticks since 1601. E_INVALIDARG for text outside the
// grammar or fields that name no valid date and time (month 13, hour 24,
// a year before 1601); *out is then untouched.
HRESULT parseDateTime(const char16_t* text, FILETIME* out);

} // namespace vm
