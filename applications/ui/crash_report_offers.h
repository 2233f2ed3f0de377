// The crash reports offered at the start after a crash: what offers one
// dump (the window shows its dialog) and the loop over the pending dumps.
//
// User-interface thread only.
#pragma once

#include "platform/hresult.h"

#include <string>
#include <vector>

namespace vm {

// What offers one crash dump for upload (the window shows its dialog).
class CrashReportOffer {
public:
    virtual ~CrashReportOffer() = default;
    // A negative answer ends the offering.
    virtual HRESULT showUploadCrashDialog(const char16_t* dumpPath) = 0;
};

// Offers each dump in order; stops at the first dialog that answers a
// failure. The dialogs' answers are not returned: S_OK.
HRESULT offerCrashDumps(const std::vector<std::u16string>& dumps, CrashReportOffer& dialog);
// The pending dumps of earlier crashes, offered: the search's result.
HRESULT offerCrashReports(CrashReportOffer& dialog);

} // namespace vm
