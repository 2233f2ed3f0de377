// The crash-report upload: what follows the crash-description dialog. A
// report the user sends is uploaded by a task on the processing queue; a
// report that is declined or cannot be sent may be saved elsewhere, else
// its dump is deleted.
//
// The upload is a multipart POST over TLS (with the certificate checks,
// trusting the system's certificates and those of "appNetworkCaFile") to
// "/crashReporter.php" of the service named by "appCrashReportUrl"
// ("https://HOST[:PORT]", port 443 unless named; empty: no service). Its
// parts, in order: the file part "VeldmarkDmp" with the dump's bytes,
// named by the dump's encoded report identifier + ".dmp"; the text fields
// "Note" (the dialog's note, UTF-8) and "Version" (the version text read
// back from the dump's name). The report counts as sent only when the
// reply (status 200 to 299, its first 1023 bytes) contains "FILEUPLOADED".
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/net/http_client.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/core/tasks/task.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vm {

struct AppServices;
struct IAppShell;

// The progress stage of an upload ("Uploading Crash Logs").
inline constexpr std::uint32_t kCrashUploadStage = 0x12;
// The save-elsewhere question: caption "Veldmark Mini Dump" and its text;
// the title of the save dialog.
inline constexpr std::uint32_t kCrashDumpCaption = 6151;
inline constexpr std::uint32_t kCrashDumpSaveQuestion = 6152;
inline constexpr std::uint32_t kCrashDumpSaveTitle = 10125;

inline constexpr char kCrashReportPath[] = "/crashReporter.php";
inline constexpr std::uint32_t kCrashUploadTimeoutMs = 10000;
inline constexpr std::uint32_t kCrashReplyBytes = 1023;

// Where and how the crash-report service is reached, read from the
// settings when an upload task is made.
struct CrashReportAccess {
    char host[2083] = {};
    std::uint16_t port = 443;
    char hostLine[2090] = {};
    char caFile[4096] = {};
    // Tests hand in connections over prepared bytes; null: the network.
    NetConnector connector = nullptr;
    void* connectorContext = nullptr;
};

// The service from "appCrashReportUrl" (the sensor service's address
// rules: E_FAIL when empty, E_INVALIDARG for another scheme, a path, a bad
// port or host), the Host line from "appCrashReportHostLine" (empty: the
// URL's host, with ":PORT" when the URL names one; E_INVALIDARG unless it
// is printable ASCII without blanks or double quotes), the trusted
// certificates from "appNetworkCaFile".
HRESULT readCrashReportAccess(IPropertySet* settings, CrashReportAccess* access);

// The dialog's note as the upload task keeps it: cut at the last whole
// UTF-8 character that fits 799 bytes.
std::string cutCrashReportNote(std::string_view note);

// One upload of the dump at `dumpPath`: its report identifier for the
// running program (a dump of another program, a damaged or unreadable one:
// E_FAIL before anything is sent), then the request and the reply. S_OK
// when the reply contains "FILEUPLOADED", E_FAIL for any other reply, else
// the client's failure. The dump itself is left as it is.
HRESULT uploadCrashReport(const CrashReportAccess& access, const char16_t* dumpPath, const char* note,
                          const char16_t* versionText, IProgressReportCallback* sink);

// Asks whether to save the dump elsewhere (caption 6151, text 6152, Yes and
// No). No, or no one to ask: the dump is deleted (the deletion's result).
// Yes: the save dialog; cancelled: S_OK and the dump stays; chosen: the dump
// is moved there, replacing what is there (the move's failure leaves it).
HRESULT saveCrashDumpElsewhere(IAppShell* shell, const char16_t* dumpPath);

// The upload task: opens stage 0x12 on the sink it is run with (none: the
// progress sink of the services' queues), uploads the dump with the note (cut as above)
// and the version text of its name, deletes the dump when that succeeded
// and asks to save it elsewhere when it failed, and ends the stage with
// the upload's result, which it answers (a failed deletion after a good
// upload: the deletion's failure). The settings are read when the task is
// made; `access`, when given, replaces them (tests). E_POINTER, E_INVALIDARG
// for missing queues, settings or shell, path or note, E_OUTOFMEMORY.
HRESULT createCrashUploadTask(ITask** out, const AppServices& services, const char16_t* dumpPath, const char* note,
                              const CrashReportAccess* access);

// The end of the crash-description dialog for a dump: Send submits the
// upload task with the note to the processing queue (the submission's
// result); any other answer is the save-elsewhere question's result.
HRESULT answerCrashReportDialog(const AppServices& services, const char16_t* dumpPath, bool send, const char* note);

} // namespace vm
