/*
 * Keeps one process-wide crash record behind a mutex and translates it into the path pieces the
 * platform's crash handler needs. Installing must come first, because the other functions that use
 * the record refuse to work until it exists. Each setter edits a copy, sends the copy's texts to
 * the handler and swaps it into the record only when that succeeded, so record and handler agree.
 * The path query builds its answer from the same texts as the handler's target.
 */
#include "applications/app/crash/crash_record.h"

#include "applications/app/settings/settings_store.h"
#include "applications/core/base/object_model.h"
#include "applications/core/base/out_of_memory.h"
#include "platform/file_io.h"
#include "platform/file_system.h"
#include "platform/wide_text.h"

#include <mutex>

namespace vm {

namespace {

// The windowless form of the crash message box: caption and text on
// standard error.
constexpr CrashMessages kMessages{"Veldmark Mini Dump: Veldmark caused an unhandled exception and will be closed.\n"
                                  "Crash report was saved to %s\n"
                                  "You will be asked to upload the report next time you run the application.",
                                  "Veldmark Mini Dump: Failed to create dump file '%s' (error %d)",
                                  "Veldmark Mini Dump: Failed to save dump file to '%s' (error %d)"};

constexpr std::int32_t kDistributionId = 667;

struct CrashRecord {
    // Set only after the handler is installed and has its first target; the setters and the path
    // query test it.
    bool exists = false;
    bool silent = false;
    // Read only in silent mode; interactive dumps look up the temporary folder each time the texts
    // are built.
    std::string folder; // native, ending in '/'
    CrashVersion version;
};

std::mutex gRecordMutex;
CrashRecord gRecord;

std::string number(std::int32_t v) { return std::to_string(v); }

// The record's target texts: folder, prefix and suffix.
struct TargetTexts {
    std::string folder, prefix, suffix;
    CrashNameTime time;
    bool announce;
};

HRESULT targetTexts(const CrashRecord& record, TargetTexts& out)
{
    return answerOutOfMemory([&] {
        const std::string prefix = utf16ToUtf8(kCrashDumpPrefix);
        if (record.silent) {
            out = {record.folder, prefix + "-", ".dmp", CrashNameTime::DateAndTime, false};
            return S_OK;
        }
        std::u16string temporary;
        // Without a temporary folder the texts are still built, and an empty folder gets no slash
        // below, which would otherwise point the dump at the root.
        if (FAILED(getTemporaryFolder(temporary)))
            temporary.clear();
        std::string folder = nativePath(temporary.c_str());
        if (!folder.empty() && folder.back() != '/')
            folder.push_back('/');
        const CrashVersion& v = record.version;
        // For version 667, 1.0.3.4658 and product "VM" the suffix is "-667_1_0_3_4658_VM.dmp"; the
        // handler puts the time between prefix and suffix.
        out = {folder, prefix + "_",
               "-" + number(v.distribution) + "_" + number(v.major) + "_" + number(v.minor) + "_" + number(v.patch) +
                   "_" + number(v.build) + "_" + utf16ToUtf8(v.product) + ".dmp",
               CrashNameTime::DayAndSecond, true};
        return S_OK;
    });
}

HRESULT applyRecord(const CrashRecord& record)
{
    TargetTexts texts;
    VM_RETURN_IF_FAILED(targetTexts(record, texts));
    // These pointers lead into the local `texts` and end with this call.
    return setCrashDumpTarget(
        {texts.folder.c_str(), texts.prefix.c_str(), texts.time, texts.suffix.c_str(), texts.announce});
}

} // namespace

CrashVersion programCrashVersion()
{
    return {kDistributionId,      kAppVersionFields[0], kAppVersionFields[1],
            kAppVersionFields[2], kAppVersionFields[3], u"VM"};
}

HRESULT installProgramCrashHandler()
{
    std::lock_guard<std::mutex> lock(gRecordMutex);
    if (gRecord.exists)
        return S_OK;
    VM_RETURN_IF_FAILED(installCrashHandler(kMessages));
    // The fresh record has zero fields and no product, so the first suffix is "-0_0_0_0_0_.dmp".
    // If this step fails, `exists` stays false and a later call starts over.
    VM_RETURN_IF_FAILED(applyRecord(gRecord));
    gRecord.exists = true;
    return S_OK;
}

HRESULT setCrashVersion(const CrashVersion& version)
{
    std::lock_guard<std::mutex> lock(gRecordMutex);
    if (!gRecord.exists)
        return E_UNEXPECTED;
    CrashRecord changed;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        changed = gRecord;
        changed.version = version;
        return S_OK;
    }));
    VM_RETURN_IF_FAILED(applyRecord(changed));
    // Swapping moves the strings without allocating, so nothing can fail once the handler has the
    // new target.
    std::swap(gRecord, changed);
    return S_OK;
}

HRESULT setSilentCrashFolder(const char16_t* folder)
{
    if (!folder)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(gRecordMutex);
    if (!gRecord.exists)
        return E_UNEXPECTED;
    CrashRecord changed;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        changed = gRecord;
        changed.silent = true;
        changed.folder = nativePath(folder);
        // empty() is tested first because back() on an empty string is undefined.
        if (changed.folder.empty() || changed.folder.back() != '/')
            changed.folder.push_back('/');
        return S_OK;
    }));
    VM_RETURN_IF_FAILED(applyRecord(changed));
    std::swap(gRecord, changed);
    return S_OK;
}

HRESULT crashDumpPathAt(const CrashTime& time, std::u16string& out)
{
    std::lock_guard<std::mutex> lock(gRecordMutex);
    if (!gRecord.exists)
        return E_UNEXPECTED;
    TargetTexts texts;
    VM_RETURN_IF_FAILED(targetTexts(gRecord, texts));
    return answerOutOfMemory([&] {
        // The 32 spare bytes hold the time and the terminating zero; a date and time such as
        // "20000101-120000" takes 15 of them.
        std::string path(texts.folder.size() + texts.prefix.size() + texts.suffix.size() + 32, '\0');
        if (!formatCrashDumpPath(path.data(), path.size(),
                                 {texts.folder.c_str(), texts.prefix.c_str(), texts.time, texts.suffix.c_str()}, time))
            return E_FAIL;
        // Going through c_str() stops at the terminator and drops the unused zero bytes of the
        // buffer.
        out = utf8ToUtf16(path.c_str());
        return S_OK;
    });
}

} // namespace vm
