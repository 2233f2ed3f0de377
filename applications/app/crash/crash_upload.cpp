/*
 * Carries a crash dump from the user's answer in the dialog to its end: uploaded and deleted,
 * moved, deleted unsent or left where it is. answerCrashReportDialog goes straight to the save
 * question or posts a task, which takes the settings and the note when it is made and uploads when
 * it is invoked. uploadCrashReport reads and names the dump and owns the connection, while
 * sendReport builds the request and judges the reply. That result steers the task: success deletes
 * the dump, failure leads to the same save question as a declined report.
 */
#include "applications/app/crash/crash_upload.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/crash/crash_report_identifier.h"
#include "applications/app/crash/crash_reports.h"
#include "applications/app/online/sensor_query.h"
#include "applications/core/base/memory.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/streams/memory_stream.h"
#include "platform/file_system.h"
#include "platform/wide_text.h"

#include <cstring>
#include <new>
#include <vector>

namespace vm {

namespace {

constexpr char16_t kUrlKey[] = u"appCrashReportUrl";
constexpr char16_t kHostLineKey[] = u"appCrashReportHostLine";
constexpr char16_t kCaFileKey[] = u"appNetworkCaFile";
constexpr char kUploadedMark[] = "FILEUPLOADED";

// A setting's text as UTF-8 in a fixed buffer; E_INVALIDARG when it does
// not fit.
HRESULT copySettingText(const char16_t* text, char* buffer, std::size_t capacity)
{
    return answerOutOfMemory([&] {
        const std::string utf8 = text ? utf16ToUtf8(text) : std::string();
        // The size has no terminator in it, so an equal size is already too long: a buffer of 2090
        // bytes takes at most 2089 bytes of text.
        if (utf8.size() >= capacity)
            return E_INVALIDARG;
        std::memcpy(buffer, utf8.c_str(), utf8.size() + 1);
        return S_OK;
    });
}

// Accepts 0x21 to 0x7E except the double quote. Bytes of 0x80 and above fail on either kind of
// char: they are negative when it is signed and above 0x7F when it is not. Carriage returns and
// line feeds fail too, so the setting cannot start another header line.
bool hostLineCharacter(char c) { return c > 0x20 && c < 0x7F && c != '"'; }

// The request and its reply on a connected client.
HRESULT sendReport(IHttpClient* client, const CrashReportAccess& access, const char* fileName, IStream* dump,
                   const char* note, const char16_t* versionText, IProgressReportCallback* sink)
{
    // The parts are added in the order the request is to carry them, and all before post; the
    // first failure ends the sequence and is the answer.
    VM_RETURN_IF_FAILED(client->addFilePart("VeldmarkDmp", fileName, dump));
    VM_RETURN_IF_FAILED(client->addTextField("Note", note));
    VM_RETURN_IF_FAILED(client->addTextFieldWide("Version", versionText));
    VM_RETURN_IF_FAILED(client->post(access.hostLine, kCrashReportPath, sink));
    char reply[kCrashReplyBytes];
    std::uint32_t length = 0;
    VM_RETURN_IF_FAILED(client->readReplyChecked(kCrashUploadTimeoutMs, kCrashReplyBytes, reply, &length));
    // Searched as bytes: the reply may hold zero bytes before the mark.
    const std::string_view text(reply, length < kCrashReplyBytes ? length : kCrashReplyBytes);
    // The array is not terminated, so the search is bounded by the view. A reply without the mark
    // is a failure even though the request itself went through.
    return text.find(kUploadedMark) != std::string_view::npos ? S_OK : E_FAIL;
}

class CrashUploadTask final : public ComObject<CrashUploadTask, ITask> {
public:
    // A failure to read the settings does not fail init. It is kept in accessResult_ for Invoke,
    // so a bad or empty service address still leads to the save question instead of a task that
    // cannot be made.
    HRESULT init(const AppServices& services, const char16_t* dumpPath, const char* note,
                 const CrashReportAccess* access)
    {
        services_ = services;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            path_ = dumpPath;
            // Cut here, so the task holds at most 799 bytes of note however long the caller's text
            // is.
            note_ = cutCrashReportNote(note);
            return S_OK;
        }));
        if (!access_.make())
            return E_OUTOFMEMORY;
        if (access)
            *access_ = *access;
        else
            accessResult_ = readCrashReportAccess(services.settings->userSettings(), access_.get());
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback* given) override
    {
        Holder<IProgressReportCallback> sink(given);
        if (!sink && FAILED(services_.queues->getProgressSink(sink.put())))
            sink.reset();
        if (sink)
            sink->BeginStage(kCrashUploadStage, 1.0f);
        // Starting from the stored settings result skips the upload when there is no usable
        // service, yet still runs the failure branch and ends the stage.
        HRESULT hr = accessResult_;
        if (SUCCEEDED(hr)) {
            hr = answerOutOfMemory([&] {
                const std::u16string version = crashDumpVersionText(path_.c_str());
                return uploadCrashReport(*access_, path_.c_str(), note_.c_str(), version.c_str(), nullptr);
            });
        }
        // The dump is deleted only after a confirmed upload. If the deletion fails, its code
        // replaces the good result, and the save question is not asked.
        if (SUCCEEDED(hr)) {
            const HRESULT removed = removeFile(path_.c_str());
            if (FAILED(removed))
                hr = removed;
        } else {
            (void)saveCrashDumpElsewhere(services_.shell.get(), path_.c_str());
        }
        if (sink)
            sink->EndStage(hr, nullptr);
        return hr;
    }

private:
    friend class ComObject<CrashUploadTask, ITask>;

    AppServices services_;
    std::u16string path_;
    std::string note_;
    // Kept on the heap because the three text buffers alone take 2083 + 2090 + 4096 = 8269 bytes.
    HeapRecord<CrashReportAccess> access_;
    HRESULT accessResult_ = S_OK;
};

} // namespace

// Fills host, port, Host line and certificate file, and leaves the connector fields as they are. A
// failure part way leaves the earlier fields written, so the record is usable only after success.
HRESULT readCrashReportAccess(IPropertySet* settings, CrashReportAccess* access)
{
    if (!access)
        return E_POINTER;
    SensorServiceAccess service;
    VM_RETURN_IF_FAILED(parseSensorServiceUrl(settings ? settings->GetString(kUrlKey, nullptr) : nullptr, &service));
    // The copies below take whole arrays, terminator included, which is right only while both
    // records give these fields the same size.
    static_assert(sizeof access->host == sizeof service.host && sizeof access->hostLine == sizeof service.hostLine);
    std::memcpy(access->host, service.host, sizeof access->host);
    access->port = service.port;
    const char16_t* hostLine = settings ? settings->GetString(kHostLineKey, nullptr) : nullptr;
    // A Host line from the settings replaces the one derived from the URL; the connection still
    // goes to the URL's host and port.
    if (hostLine && hostLine[0]) {
        VM_RETURN_IF_FAILED(copySettingText(hostLine, access->hostLine, sizeof access->hostLine));
        for (const char* p = access->hostLine; *p; ++p)
            if (!hostLineCharacter(*p))
                return E_INVALIDARG;
    } else {
        std::memcpy(access->hostLine, service.hostLine, sizeof access->hostLine);
    }
    // A missing setting is stored as an empty string, which uploadCrashReport turns into a null
    // certificate file.
    return copySettingText(settings ? settings->GetString(kCaFileKey, nullptr) : nullptr, access->caFile,
                           sizeof access->caFile);
}

std::string cutCrashReportNote(std::string_view note)
{
    if (note.size() <= kCrashNoteMaxBytes)
        return std::string(note);
    // Back to the start of the character the limit falls into.
    std::size_t end = kCrashNoteMaxBytes;
    // note[end] exists because the note is longer than the limit. Bytes of the form 10xxxxxx
    // continue a character, so the loop stops at a first byte, which is left out. With 267
    // three-byte characters (801 bytes), byte 799 is a continuation and byte 798 a start, so 798
    // bytes remain.
    while (end > 0 && (static_cast<unsigned char>(note[end]) & 0xC0) == 0x80)
        --end;
    return std::string(note.substr(0, end));
}

HRESULT uploadCrashReport(const CrashReportAccess& access, const char16_t* dumpPath, const char* note,
                          const char16_t* versionText, IProgressReportCallback* sink)
{
    if (!dumpPath || !note || !versionText)
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        std::u16string program;
        if (FAILED(runningProgramFileName(program)))
            return E_FAIL;
        std::vector<std::uint8_t> dump;
        std::u16string identifier;
        // Everything that depends on the dump happens before the client is made, so a dump the
        // identifier refuses opens no connection. The distinct causes are all folded into E_FAIL.
        if (FAILED(readCrashDumpFile(dumpPath, dump)) ||
            FAILED(crashReportIdentifier(dump.data(), dump.size(), program, identifier)))
            return E_FAIL;
        const std::string fileName = crashReportFileName(identifier, crashReportKey(dump.data(), dump.size()));

        HttpClientOptions options;
        options.tls = true;
        // Points into the caller's record, which therefore has to outlive the client.
        options.caFile = access.caFile[0] ? access.caFile : nullptr;
        options.connector = access.connector;
        options.connectorContext = access.connectorContext;
        Holder<IHttpClient> client;
        VM_RETURN_IF_FAILED(createHttpClientWith(client.put(), access.host, access.port, options));
        // The part's bytes are the ones the identifier was made from.
        ReadOnlyMemoryStream content;
        setReadOnlyMemoryStreamBuffer(content, dump.data(), dump.size());
        HRESULT hr = client->connect(kCrashUploadTimeoutMs);
        if (SUCCEEDED(hr))
            hr = sendReport(client.get(), access, fileName.c_str(), &content, note, versionText, sink);
        // Runs after a failed connect or request as well. The earlier failure wins; a failed
        // disconnect counts only when the rest succeeded, and then the upload as a whole has
        // failed.
        const HRESULT closed = client->disconnect();
        // Locals are destroyed in reverse order, so the stream, declared after the client, would
        // otherwise be gone while the client still exists.
        client.reset(); // before the part's stream goes
        return FAILED(hr) ? hr : FAILED(closed) ? closed : S_OK;
    });
}

HRESULT saveCrashDumpElsewhere(IAppShell* shell, const char16_t* dumpPath)
{
    if (!dumpPath)
        return E_INVALIDARG;
    UiServices* ui = shell ? shell->uiServices() : nullptr;
    StringHolder caption, question;
    const char16_t* captionText = loadLocalizedString(kCrashDumpCaption, caption, u"Veldmark Mini Dump");
    const char16_t* questionText = loadLocalizedString(kCrashDumpSaveQuestion, question, u"");
    // With no user interface or no text to show, the outcome is the same as for the answer No.
    if (!ui || !captionText || !questionText || !ui->askQuestion(captionText, questionText))
        return removeFile(dumpPath);
    StringHolder title, chosen;
    const char16_t* titleText = loadLocalizedString(kCrashDumpSaveTitle, title, u"Save crash dump");
    const HRESULT hr = ui->chooseSaveFile(titleText, u"Mini dump file", u"*.dmp", dumpPath, u"dmp", nullptr, chosen);
    if (FAILED(hr))
        return hr;
    // A success code other than S_OK counts as a cancel, and so does an S_OK without a path.
    if (hr != S_OK || !stringText(chosen) || !stringText(chosen)[0])
        return S_OK; // cancelled: the dump stays for the next start
    return moveFileWriteThrough(dumpPath, stringText(chosen));
}

HRESULT createCrashUploadTask(ITask** out, const AppServices& services, const char16_t* dumpPath, const char* note,
                              const CrashReportAccess* access)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The output is already null here, so a caller's holder is empty after each of these failures.
    if (!services.queues || !services.settings || !services.shell || !dumpPath || !note)
        return E_INVALIDARG;
    return createObject<ITask, CrashUploadTask>(out, services, dumpPath, note, access);
}

HRESULT answerCrashReportDialog(const AppServices& services, const char16_t* dumpPath, bool send, const char* note)
{
    if (!services.queues || !services.settings || !services.shell || !dumpPath)
        return E_INVALIDARG;
    if (!send)
        return saveCrashDumpElsewhere(services.shell.get(), dumpPath);
    Holder<ITask> task;
    // A null note is refused here rather than at the top, since declining a report needs no note.
    // The null access makes the task read the settings now, on the calling thread.
    VM_RETURN_IF_FAILED(createCrashUploadTask(task.put(), services, dumpPath, note, nullptr));
    return services.queues->postProcessingTask(task.get());
}

} // namespace vm
