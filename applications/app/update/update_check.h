// The update check: a schedule of about one check a week, the version
// query, the offer, the download of the installer into a folder of this
// run's own, its detached CMS signature tested against the trusted
// certificates of "appUpdateTrustFile", and the installer kept to be opened
// once the program has shut down.
//
// Every address is a setting ("appUpdateServiceUrl", "appUpdateDownloadUrl",
// empty by default): nothing is contacted unless the version service is
// set. A URL gives the scheme ("https": the TLS client, trusting the
// system's certificates and those of "appNetworkCaFile"), the host, the
// port and a base path.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/object_model.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/core/tasks/task.h"

#include <cstdint>
#include <ctime>
#include <string>

namespace vm {

inline constexpr HRESULT kUpdateTrustFailed = makeHresult(0x82000003u);
inline constexpr HRESULT kUpdateSignerRefused = makeHresult(0x82000004u);
inline constexpr HRESULT kUpdateDownloadTooLarge = makeHresult(0x87000000u);
inline constexpr std::uint64_t kUpdateDownloadLimit = 40000000;
inline constexpr std::int32_t kUpdateCritical = 3;

// The program's version on the wire.
inline constexpr const char* kUpdateAppVersion = "1.0.3.4658";

struct UpdateAddress {
    bool tls = false;
    std::string host;
    std::uint16_t port = 0;
    std::string basePath; // without a trailing '/'; may be empty
    std::string hostLine; // host, with ":port" when the URL gave one
};

struct UpdateSettings {
    UpdateAddress service;
    UpdateAddress download;
    std::string downloadUrl; // as set, for the manual download link
    std::string publisher;
    std::string trustFile;
    std::string caFile;
    bool automatic = true;
};

// "http[s]://host[:port][/path]"; E_INVALIDARG for anything else.
HRESULT parseUpdateAddress(const std::string& url, UpdateAddress* out);
// S_FALSE when no version service is set; E_INVALIDARG for a bad URL.
HRESULT readUpdateSettings(IPropertySet* settings, UpdateSettings* out);

// An installer name of at most 255 letters, digits, '.', '_' and '-', not
// beginning with '.'.
bool isInstallerNameAcceptable(const std::string& name);

// The reply of the version service: 1 up to date ("VERSION DOES NOT
// EXIST!" in any case, or 1.0.3.x with x <= 4658), 0 newer; E_FAIL without
// "LATEST_VERSION:", E_UNEXPECTED when its version (and, when wanted, a
// acceptable installer name) cannot be read. `kind` receives the number of
// "UPDATE:" (1 when absent).
HRESULT parseVersionReply(const char* reply, bool wantName, std::string* installerName, std::int32_t* kind);

// The schedule value of a local date: tm_year * 416 + tm_mon * 32 + tm_mday.
std::int32_t scheduleValueOf(const std::tm& date);
// Due unless the stored next date lies 1 to 6 days ahead; when due, stores
// the next date (3 to 5 days ahead, 6 at the generator's top) first.
bool isUpdateCheckDue(std::time_t now);

// The version request to `path` of the service, the download server on
// its Host line, the five fields; the reply text into `buffer`.
HRESULT requestVersionInfo(const UpdateSettings& settings, const char* path, char* buffer, std::uint32_t size,
                           bool wantName, std::string* installerName, std::int32_t* kind);
HRESULT queryFeaturedNotes(const UpdateSettings& settings, std::u16string* notes);

// Downloads `path` of the download server into a new file `localPath`
// (exclusive, 0600). The status is not examined; more than 40,000,000
// bytes: kUpdateDownloadTooLarge. The file is deleted on any failure.
// With a sink, progress by the bytes against the announced length (its
// E_ABORT stops the download) and (1, 1) at the end.
HRESULT downloadBuildFile(const UpdateSettings& settings, const std::string& path, const std::string& localPath,
                          IProgressReportCallback* sink = nullptr);

// The detached DER signature at `signaturePath` over the file, chained to
// the certificates of the trust file only: kUpdateTrustFailed when that
// fails or the trust file is empty or unreadable; kUpdateSignerRefused
// when the signer's common name does not contain the publisher (or the
// publisher is empty).
HRESULT verifyInstallerSignature(const std::string& installerPath, const std::string& signaturePath,
                                 const std::string& trustFile, const std::string& publisher);

// One check moving through its states; each run performs one state and
// submits the task to the queue of the next.
class UpdateTask final : public ComObject<UpdateTask, ITask> {
public:
    HRESULT init(const AppServices& services, bool automatic, ITask* callback);
    HRESULT Invoke(std::uint32_t worker, IProgressReportCallback* sink) override;

    // 0 query, 1 offer, 2 download and verify, 3 installation, 4 failed
    // download; kUpdateFinished once over.
    static constexpr std::int32_t kUpdateFinished = -1;
    std::int32_t state() const { return state_; }
    HRESULT queryResult() const { return queryResult_; }
    std::int32_t kind() const { return kind_; }
    const std::string& installerName() const { return installerName_; }
    const std::string& installerPath() const { return installerPath_; }
    HRESULT downloadResult() const { return downloadResult_; }
    HRESULT verifyResult() const { return verifyResult_; }
    HRESULT result() const { return result_; }

    // Replaces the program's quit request (tests and the probe).
    using QuitRequester = HRESULT (*)(void* context, std::int32_t mode);
    void setQuitRequester(QuitRequester requester, void* context)
    {
        quitRequester_ = requester;
        quitContext_ = context;
    }

private:
    HRESULT runQuery();
    HRESULT runOffer();
    HRESULT runDownload();
    HRESULT runInstallation();
    HRESULT runFailedDownload();
    HRESULT requestQuitWithQuestions();
    HRESULT next(std::int32_t state, std::uint32_t queue);
    void finish(HRESULT hr);

    AppServices services_;
    Holder<ITask> callback_;
    bool automatic_ = false;
    std::int32_t state_ = 0;
    HRESULT queryResult_ = E_FAIL;
    std::int32_t kind_ = 1;
    std::string installerName_;
    std::string installerPath_;
    std::string folder_;
    HRESULT downloadResult_ = S_OK;
    HRESULT verifyResult_ = S_OK;
    HRESULT result_ = S_OK;
    UpdateSettings settings_;
    QuitRequester quitRequester_ = nullptr;
    void* quitContext_ = nullptr;
};

// The task of the check-for-updates command, run on the main queue: with
// unsaved changes it asks to save first (6148); otherwise it starts a check
// (not automatic, itself the callback) on the background queue.
HRESULT createUpdateCheckTask(ITask** out, const AppServices& services);

// The automatic check after start-up: S_OK and nothing when updates are
// off, no service is set or the check is not due; else the task's submit
// to the processing queue.
HRESULT scheduleUpdateCheck(const AppServices& services);

// The task that starts the installer: it hands its text to the desktop's
// opener (the shell-open task: an argument vector, never a shell). In its
// direct form the text is opened as a file; otherwise it names the
// installer package, opened the same way. setRunProgramText stores the
// text and clears the direct form.
class RunProgramTask final : public ComObject<RunProgramTask, ITask> {
public:
    HRESULT init(const char16_t* text, bool direct);
    HRESULT Invoke(std::uint32_t worker, IProgressReportCallback* sink) override;
    HRESULT setRunProgramText(const char16_t* text);
    bool direct() const { return direct_; }
    const std::u16string& text() const { return text_; }

private:
    std::u16string text_;
    bool direct_ = false;
};
HRESULT createRunProgramTask(ITask** out, const char16_t* text, bool direct = false);

// The installer kept for the end of the run (one per run): S_FALSE when
// one is kept already.
HRESULT keepPendingInstaller(const std::string& path);
std::string pendingInstaller();
// After the shutdown: opens the kept installer through the shell-open task
// (an argument vector, never a shell). S_FALSE when none is kept.
HRESULT openPendingInstaller();

} // namespace vm
