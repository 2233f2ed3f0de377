// The program's crash record: the version fields that name an interactive
// dump and the folder of silent ones, handed to the platform's crash handler
// (platform/crash_dump.h) whenever they change, so the handler only
// formats the time. Interactive dumps go to the temporary folder as
// "VeldmarkCrash_D_S-DIST_MAJOR_MINOR_PATCH_BUILD_PRODUCT.dmp" (the day
// number and second of the UTC day) with a message on standard error;
// after `setSilentCrashFolder` they go to that folder as
// "VeldmarkCrash-YYYYMMDD-HHMMSS.dmp" and nothing is printed.
#pragma once

#include "platform/crash_dump.h"
#include "platform/hresult.h"

#include <cstdint>
#include <string>

namespace vm {

inline constexpr char16_t kCrashDumpPrefix[] = u"VeldmarkCrash";

struct CrashVersion {
    std::int32_t distribution = 0;
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t patch = 0;
    std::int32_t build = 0;
    std::u16string product;
};

// The running program's: 667, 1.0.3.4658, "VM".
CrashVersion programCrashVersion();

// Installs the crash handler and creates the record: interactive dumps in
// the temporary folder, the version fields 0 and no product code until
// `setCrashVersion`. Installing again keeps the record as it is.
HRESULT installProgramCrashHandler();
// Start-up's version fields. E_UNEXPECTED without a record.
HRESULT setCrashVersion(const CrashVersion& version);
// Silent dumps from now on, into `folder` (either separator; a missing
// final one is added). E_INVALIDARG for a null folder, E_UNEXPECTED
// without a record; silent mode is never switched off.
HRESULT setSilentCrashFolder(const char16_t* folder);

// The path the handler would write a dump to at `time`. E_UNEXPECTED
// without a record.
HRESULT crashDumpPathAt(const CrashTime& time, std::u16string& out);

} // namespace vm
