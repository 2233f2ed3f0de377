/*
 * Finds out from a version service whether another build is on offer, asks the user, downloads the
 * installer with its detached signature, and keeps its path only if the signature verifies.
 * UpdateTask does this in steps: each stores its results in members and posts the same task again,
 * to the main queue for boxes and to the background queue for the download. A check starts from
 * the command, through UpdateCheckStarter, or from scheduleUpdateCheck when the date in the
 * registry says so. The kept path is shared by the whole process under a lock, and
 * openPendingInstaller opens it.
 */
#include "applications/app/update/update_check.h"

#include "applications/app/context/context_tasks.h"
#include "applications/app/context/message_boxes.h"
#include "applications/app/context/timer_queue.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/jobs/common/quit_command.h"
#include "applications/app/members/notification_center.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/net/http_client.h"
#include "applications/core/tasks/shell_open_task.h"
#include "applications/core/text/text_utilities.h"
#include "platform/file_io.h"
#include "platform/private_append.h"
#include "platform/registry.h"
#include "platform/runtime_random.h"
#include "platform/wide_text.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace vm {

namespace {

constexpr std::uint32_t kConnectTimeoutMs = 10000;
constexpr std::uint32_t kReplyTimeoutMs = 15000;
// One byte of the buffer goes to the closing zero, so at most 4095 bytes of a reply are read.
constexpr std::uint32_t kVersionReplySize = 4096;
constexpr std::uint32_t kNotesReplySize = 1000000;
constexpr std::uint32_t kDownloadBlock = 4096;
// Holds the date of the next check as scheduleValueOf packs it, or -1 to have the next start
// check.
constexpr const char16_t* kScheduleValue = u"filteringButtonState";
constexpr std::uint32_t kDownloadStage = 0x13;

constexpr std::uint32_t kOfferColour = 0x00B0F0;
constexpr std::uint32_t kCriticalCaption = 6132, kCriticalText = 6133, kInstallButton = 6135, kExitButton = 6136;
constexpr std::uint32_t kFailedCaption = 6137, kFailedText = 6138;
constexpr std::uint32_t kOfferCaption = 6140, kOfferText = 6141, kUpdateButton = 6142, kNoThanksButton = 6143;
constexpr std::uint32_t kAutoUpdateCaption = 6144, kLatestText = 6145, kNoConnectionText = 6146;

// Missing settings, a missing key and a null text all come out as an empty string, which the
// callers treat as not set.
std::string settingText(IPropertySet* settings, const char16_t* key)
{
    const char16_t* text = settings ? settings->GetString(key, u"") : u"";
    return utf16ToUtf8(text ? text : u"");
}

// Only the text is raised to upper case, so the word must be given in capitals.
bool startsNoCase(const char* text, const char* word)
{
    for (; *word; ++text, ++word)
        if (!*text || std::toupper(static_cast<unsigned char>(*text)) != *word)
            return false;
    return true;
}

// "%i" as far as the digits go: an optional sign and decimal digits.
bool readNumber(const char*& at, std::int64_t* value)
{
    while (*at == ' ' || *at == '\t')
        ++at;
    bool negative = false;
    if (*at == '+' || *at == '-')
        negative = *at++ == '-';
    if (*at < '0' || *at > '9')
        return false;
    std::int64_t v = 0;
    while (*at >= '0' && *at <= '9') {
        // From 100000000000 on, further digits are skipped and not added. The value stays below
        // 10^12 and cannot overflow, yet is still far too large for the 32-bit range check on the
        // kind.
        if (v < 100000000000LL)
            v = v * 10 + (*at - '0');
        ++at;
    }
    *value = negative ? -v : v;
    return true;
}

HRESULT makeClient(const UpdateAddress& address, const std::string& caFile, Holder<IHttpClient>& client)
{
    const char* ca = caFile.empty() ? nullptr : caFile.c_str();
    return address.tls ? createTlsHttpClient(client.put(), address.host.c_str(), address.port, ca)
                       : createHttpClient(client.put(), address.host.c_str(), address.port);
}

HRESULT defaultQuit(const AppServices& services, std::int32_t mode) { return requestQuit(services, mode); }

// Guards gPendingInstaller, where an empty string means that no installer is kept.
std::mutex gPendingLock;
std::string gPendingInstaller;

} // namespace

// Works on a local address and assigns it only at the end, so a refused URL leaves the caller's
// address as it was.
HRESULT parseUpdateAddress(const std::string& url, UpdateAddress* out)
{
    if (!out)
        return E_POINTER;
    UpdateAddress address;
    std::string rest;
    if (url.rfind("http://", 0) == 0)
        rest = url.substr(7);
    else if (url.rfind("https://", 0) == 0) {
        address.tls = true;
        rest = url.substr(8);
    } else
        return E_INVALIDARG;
    const std::size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    address.basePath = slash == std::string::npos ? "" : rest.substr(slash);
    // Callers append paths that begin with a slash, so the base must not end in one.
    while (!address.basePath.empty() && address.basePath.back() == '/')
        address.basePath.pop_back();
    const std::size_t colon = authority.find(':');
    address.host = authority.substr(0, colon);
    address.port = address.tls ? 443 : 80;
    address.hostLine = address.host;
    if (colon != std::string::npos) {
        const std::string digits = authority.substr(colon + 1);
        // At most five digits keeps strtoul far from overflow: 99999 is the largest value it can
        // see, and the range check below refuses it.
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            return E_INVALIDARG;
        const unsigned long port = std::strtoul(digits.c_str(), nullptr, 10);
        if (port == 0 || port > 65535)
            return E_INVALIDARG;
        address.port = static_cast<std::uint16_t>(port);
        // The port is part of the host line only where the address wrote one; a default port is
        // left out.
        address.hostLine = authority;
    }
    if (address.host.empty())
        return E_INVALIDARG;
    // This also refuses a user name before an @ and an IPv6 address in brackets, whose first colon
    // would have been taken for the port's.
    for (const char c : address.host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            return E_INVALIDARG;
    // The path becomes part of the HTTP request line, where a blank or a line break would end it
    // early and let the rest pass as other parts of the request.
    for (const char c : address.basePath)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '"')
            return E_INVALIDARG;
    *out = std::move(address);
    return S_OK;
}

// S_FALSE means that no service address is set, and then nothing is written to the result. Callers
// must compare with S_OK, as SUCCEEDED would let them go on with empty addresses.
HRESULT readUpdateSettings(IPropertySet* settings, UpdateSettings* out)
{
    if (!out)
        return E_POINTER;
    return answerOutOfMemory([&]() -> HRESULT {
        UpdateSettings s;
        s.automatic = settings ? settings->GetBool(u"appAutomaticUpdate", true) : true;
        const std::string service = settingText(settings, u"appUpdateServiceUrl");
        s.downloadUrl = settingText(settings, u"appUpdateDownloadUrl");
        s.publisher = settingText(settings, u"appUpdatePublisher");
        s.trustFile = settingText(settings, u"appUpdateTrustFile");
        s.caFile = settingText(settings, u"appNetworkCaFile");
        if (service.empty())
            return S_FALSE;
        VM_RETURN_IF_FAILED(parseUpdateAddress(service, &s.service));
        // Without a download address of its own, the installer is fetched from the version
        // service's address.
        VM_RETURN_IF_FAILED(parseUpdateAddress(s.downloadUrl.empty() ? service : s.downloadUrl, &s.download));
        if (s.downloadUrl.empty())
            s.downloadUrl = service;
        // Neither source of this text can be empty here, so back() has a character to read.
        if (s.downloadUrl.back() != '/')
            s.downloadUrl += '/';
        *out = std::move(s);
        return S_OK;
    });
}

// The name comes from the network and is used both in the request path and as a file name in the
// run's folder. Without slashes and without a dot in front, it can name neither another folder nor
// "..".
bool isInstallerNameAcceptable(const std::string& name)
{
    if (name.empty() || name.size() > 255 || name[0] == '.')
        return false;
    for (const char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

// Answers 0 when a build is to be offered, 1 when there is nothing newer, and a failure for a
// reply that cannot be read. A name is stored with 1 as well as with 0, so callers must decide by
// the result and not by the name.
HRESULT parseVersionReply(const char* reply, bool wantName, std::string* installerName, std::int32_t* kind)
{
    if (!reply)
        return E_INVALIDARG;
    if (kind)
        *kind = 1;
    // The whole reply, blanks around it aside.
    const char* begin = reply;
    while (*begin == ' ' || *begin == '\t' || *begin == '\r' || *begin == '\n')
        ++begin;
    std::size_t length = std::strlen(begin);
    while (length && (begin[length - 1] == ' ' || begin[length - 1] == '\t' || begin[length - 1] == '\r' ||
                      begin[length - 1] == '\n'))
        --length;
    static const char kNoVersion[] = "VERSION DOES NOT EXIST!";
    // Only a reply that is this sentence and nothing else counts, hence the test of the length
    // before the text.
    if (length == sizeof kNoVersion - 1 && startsNoCase(begin, kNoVersion))
        return 1;
    const char* marker = std::strstr(reply, "LATEST_VERSION:");
    if (!marker)
        return E_FAIL;
    const char* at = marker + std::strlen("LATEST_VERSION:");
    std::int64_t version[4] = {};
    // For "1.0.3.4659.Setup.bin" the loop reads 1, 0, 3 and 4659, taking the dot before each
    // number but the first, and stops at the dot before the name. "1.0.3" fails on its closing
    // zero and returns before anything past it is read.
    for (int i = 0; i < 4; ++i) {
        if (i && *at++ != '.')
            return E_UNEXPECTED;
        if (!readNumber(at, &version[i]))
            return E_UNEXPECTED;
    }
    if (wantName) {
        if (*at++ != '.')
            return E_UNEXPECTED;
        const char* end = at;
        // Dots belong to the name, so only a blank, a line end or the end of the reply closes it.
        while (*end && *end != ' ' && *end != '\t' && *end != '\r' && *end != '\n')
            ++end;
        const std::string name(at, static_cast<std::size_t>(end - at));
        if (!isInstallerNameAcceptable(name))
            return E_UNEXPECTED;
        if (installerName)
            *installerName = name;
    }
    // The kind may stand anywhere in the reply: "UPDATE: 3" gives 3. If it is missing, unreadable
    // or outside 32 bits, the 1 set at the start stays.
    if (kind) {
        if (const char* update = std::strstr(reply, "UPDATE:")) {
            const char* u = update + 7;
            std::int64_t value = 0;
            if (readNumber(u, &value) && value >= INT32_MIN && value <= INT32_MAX)
                *kind = static_cast<std::int32_t>(value);
        }
    }
    const bool upToDate = version[0] == 1 && version[1] == 0 && version[2] == 3 && version[3] <= 4658;
    return upToDate ? 1 : 0;
}

// A day needs less than 32 and the months at most 11 * 32 + 31 = 383, less than 416, so the parts
// never overlap and later dates give larger values. 2 January 2027 is 127 * 416 + 0 * 32 + 2 =
// 52834.
std::int32_t scheduleValueOf(const std::tm& date) { return date.tm_year * 416 + date.tm_mon * 32 + date.tm_mday; }

// A yes has a side effect: the next date is stored before the caller has checked anything. Ask
// once for each check, since a second call at the same moment answers no.
bool isUpdateCheckDue(std::time_t now)
{
    std::tm today{};
    localtime_r(&now, &today);
    const std::int32_t value = readAppRegistryInt(kScheduleValue, -1, RegistryHive::CurrentUser);
    // Keeps the current time of day, so that only the dates decide and the hour of an earlier
    // check does not matter.
    std::tm stored = today;
    if (value >= 0) {
        stored.tm_year = value / 416;
        stored.tm_mon = (value % 416) / 32;
        stored.tm_mday = value % 32;
    } else {
        // Unset or -1 becomes yesterday, which always lies in the past and so is due.
        stored.tm_mday -= 1;
    }
    stored.tm_isdst = -1;
    const double d = std::difftime(std::mktime(&stored), now);
    // 604800 seconds are seven days. The dates stored below lie nearer than that, so one further
    // ahead, as after the clock was set back, does not put off the check.
    if (d > 0 && d < 604800)
        return false;
    seedRuntimeRand(static_cast<std::uint32_t>(now));
    const std::uint32_t r = runtimeRand();
    std::tm next = today;
    // Integer division makes steps: r up to 10922 adds 3 days, from 10923 it adds 4, from 21845 it
    // adds 5, and 32767 adds 6.
    next.tm_mday += static_cast<int>(3 + (3 * r) / 32767);
    next.tm_isdst = -1;
    // Brings the day back into the calendar: 30 December plus 3 is day 33 until mktime turns it
    // into 2 January. Packed as 33, it would run into the month's part.
    std::mktime(&next);
    (void)writeAppRegistryInt(kScheduleValue, scheduleValueOf(next), RegistryHive::CurrentUser);
    return true;
}

// Posts the form to the given path and parses the reply, returning what parseVersionReply returns.
// The text stays in the buffer as a closed string, which queryFeaturedNotes goes on to search.
HRESULT requestVersionInfo(const UpdateSettings& settings, const char* path, char* buffer, std::uint32_t size,
                           bool wantName, std::string* installerName, std::int32_t* kind)
{
    if (!buffer || size < 2)
        return E_INVALIDARG;
    buffer[0] = 0;
    Holder<IHttpClient> client;
    VM_RETURN_IF_FAILED(makeClient(settings.service, settings.caFile, client));
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[40];
    std::snprintf(date, sizeof date, "%4d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    VM_RETURN_IF_FAILED(client->addTextField("appName", "VM"));
    VM_RETURN_IF_FAILED(client->addTextField("appType", "VM"));
    VM_RETURN_IF_FAILED(client->addTextField("privateId", "667"));
    VM_RETURN_IF_FAILED(client->addTextField("appVersion", kUpdateAppVersion));
    VM_RETURN_IF_FAILED(client->addTextField("date", date));
    // From here on failures are carried in hr instead of returned at once, so that disconnect runs
    // on every path.
    HRESULT hr = client->connect(kConnectTimeoutMs);
    const std::string fullPath = settings.service.basePath + path;
    if (SUCCEEDED(hr))
        hr = client->post(settings.download.hostLine.c_str(), fullPath.c_str(), nullptr);
    std::uint32_t length = 0;
    if (SUCCEEDED(hr))
        hr = client->readReplyChecked(kReplyTimeoutMs, size - 1, buffer, &length);
    client->disconnect();
    VM_RETURN_IF_FAILED(hr);
    // The parser searches with strstr and strlen and needs the closing zero. The length is held
    // inside the buffer whatever the client reported.
    buffer[length < size ? length : size - 1] = 0;
    return parseVersionReply(buffer, wantName, installerName, kind);
}

// A result of 1 is passed on with empty notes. It is no failure, so the offer step goes on and
// shows its box without them.
HRESULT queryFeaturedNotes(const UpdateSettings& settings, std::u16string* notes)
{
    if (!notes)
        return E_POINTER;
    notes->clear();
    std::vector<char> buffer;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        buffer.resize(kNotesReplySize);
        return S_OK;
    }));
    const HRESULT hr = requestVersionInfo(settings, "/ov.version.featuredNotes.php", buffer.data(), kNotesReplySize,
                                          false, nullptr, nullptr);
    if (hr != S_OK)
        return hr;
    if (const char* marker = std::strstr(buffer.data(), "FEATUREDNOTES:")) {
        return answerOutOfMemory([&] {
            // Each byte becomes one character, up to the end of the reply. The cast to unsigned
            // char keeps 0xE9 as U+00E9; a signed char would be extended to 0xFFE9.
            for (const char* p = marker + std::strlen("FEATUREDNOTES:"); *p; ++p)
                notes->push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
            return S_OK;
        });
    }
    return S_OK;
}

// Creates the local file itself and removes it again on failure. A file that already stood at that
// path makes the creation fail and is left in place, because the handle stays negative.
HRESULT downloadBuildFile(const UpdateSettings& settings, const std::string& path, const std::string& localPath,
                          IProgressReportCallback* sink)
{
    Holder<IHttpClient> client;
    VM_RETURN_IF_FAILED(makeClient(settings.download, settings.caFile, client));
    VM_RETURN_IF_FAILED(client->connect(kConnectTimeoutMs));
    Holder<IHttpReplyReader> reader;
    const std::string fullPath = settings.download.basePath + path;
    HRESULT hr = client->openGetReply(kConnectTimeoutMs, settings.download.hostLine.c_str(), fullPath.c_str(),
                                      reader.put());
    int file = -1;
    const std::uint64_t total = SUCCEEDED(hr) ? reader->contentLength() : 0;
    if (SUCCEEDED(hr))
        hr = createPrivateFile(localPath.c_str(), &file);
    std::uint64_t sum = 0;
    char block[kDownloadBlock];
    while (SUCCEEDED(hr)) {
        std::uint32_t got = 0;
        hr = reader->Read(block, sizeof block, &got);
        if (FAILED(hr))
            break;
        hr = S_OK;
        std::uint32_t written = 0;
        // A short write, as on a full disk, counts as a failure, or the file would have a gap.
        if (got && (FAILED(writeFile(file, block, got, &written)) || written != got)) {
            hr = E_FAIL;
            break;
        }
        sum += got;
        // The limit applies to the bytes received and not to the announced length, which the
        // server can state as it likes.
        if (sum > kUpdateDownloadLimit) {
            hr = kUpdateDownloadTooLarge;
            break;
        }
        if (sink && total > 0 && total <= kUpdateDownloadLimit) {
            // A failure from the sink ends the download, and the partial file is removed below.
            hr = sink->ReportProgress(static_cast<std::uint32_t>(sum), static_cast<std::uint32_t>(total));
            if (FAILED(hr))
                break;
            hr = S_OK;
        }
        if (got < sizeof block)
            break;
    }
    if (file >= 0)
        closeFile(file);
    reader.reset();
    client->disconnect();
    if (FAILED(hr) && file >= 0)
        (void)removePrivateFile(localPath.c_str());
    if (SUCCEEDED(hr) && sink)
        (void)sink->ReportProgress(1, 1);
    return hr;
}

// Gives kUpdateTrustFailed until the signature has verified against the trust file, then
// kUpdateSignerRefused until the signer's name fits, and S_OK only after both. Everything is
// released at the one exit, where the OpenSSL free functions accept null for what could not be
// opened.
HRESULT verifyInstallerSignature(const std::string& installerPath, const std::string& signaturePath,
                                 const std::string& trustFile, const std::string& publisher)
{
    HRESULT hr = kUpdateTrustFailed;
    X509_STORE* store = X509_STORE_new();
    BIO* signature = BIO_new_file(signaturePath.c_str(), "rb");
    BIO* content = BIO_new_file(installerPath.c_str(), "rb");
    CMS_ContentInfo* cms = signature ? d2i_CMS_bio(signature, nullptr) : nullptr;
    // Only the trust file's certificates: never the system's store.
    const bool trusted = store && !trustFile.empty() && X509_STORE_load_file(store, trustFile.c_str()) == 1 &&
                         sk_X509_OBJECT_num(X509_STORE_get0_objects(store)) > 0;
    if (trusted && cms && content) {
        // By default CMS_verify expects a certificate meant for signed mail, and would refuse one
        // issued only for signing code.
        X509_STORE_set_purpose(store, X509_PURPOSE_ANY);
        // The signature is detached, so the installer is passed as separate content. CMS_BINARY
        // keeps its bytes as they are; without it, line ends would be converted as for text and
        // the digest would not match.
        if (CMS_verify(cms, nullptr, store, content, nullptr, CMS_BINARY) == 1) {
            hr = kUpdateSignerRefused;
            STACK_OF(X509)* signers = CMS_get0_signers(cms);
            // An unset publisher must be refused explicitly, because strstr finds an empty string
            // in every name.
            if (signers && sk_X509_num(signers) > 0 && !publisher.empty()) {
                char name[1024] = {};
                X509_NAME* subject = X509_get_subject_name(sk_X509_value(signers, 0));
                if (X509_NAME_get_text_by_NID(subject, NID_commonName, name, sizeof name) > 0 &&
                    std::strstr(name, publisher.c_str()))
                    hr = S_OK;
            }
            // Frees only the list; the certificates in it belong to the CMS structure, which is
            // released after it.
            sk_X509_free(signers);
        }
    }
    CMS_ContentInfo_free(cms);
    BIO_free(content);
    BIO_free(signature);
    X509_STORE_free(store);
    return hr;
}

// The callback may be null, as it is for a scheduled check, and then no notification is removed.
HRESULT UpdateTask::init(const AppServices& services, bool automatic, ITask* callback)
{
    if (!services.queues || !services.settings || !services.project || !services.shell)
        return E_INVALIDARG;
    services_ = services;
    callback_ = Holder<ITask>(callback);
    automatic_ = automatic;
    state_ = 0;
    return S_OK;
}

// The state is set before posting, since another thread may run the task at once. After a
// successful post a step must leave the members alone: they belong to the next step. If the post
// fails, no step will follow, so the check ends here.
HRESULT UpdateTask::next(std::int32_t state, std::uint32_t queue)
{
    state_ = state;
    const HRESULT hr = services_.queues->postTask(queue, this);
    if (FAILED(hr))
        finish(hr);
    return hr;
}

void UpdateTask::finish(HRESULT hr)
{
    result_ = hr;
    state_ = kUpdateFinished;
}

HRESULT UpdateTask::requestQuitWithQuestions()
{
    // Every quit of the check asks the usual questions: open changes are
    // never lost to it.
    return quitRequester_ ? quitRequester_(quitContext_, 1) : defaultQuit(services_, 1);
}

// Each call runs one step. 0 leads to 1; 1 leads to 2 or ends; 2 leads to 3 after a verified
// download and to 4 otherwise; 3 and 4 end the check.
HRESULT UpdateTask::Invoke(std::uint32_t, IProgressReportCallback*)
{
    HRESULT hr = S_OK;
    switch (state_) {
    case 0:
        hr = runQuery();
        break;
    case 1:
        hr = runOffer();
        break;
    case 2:
        hr = runDownload();
        break;
    case 3:
        hr = runInstallation();
        break;
    case 4:
        hr = runFailedDownload();
        break;
    default:
        break;
    }
    // The notification that started the check goes, with those like it.
    if (SUCCEEDED(hr) && callback_) {
        // The holders are copied into the call so that both objects live until the main queue runs
        // it, which may be after this task is gone.
        Holder<IAppShell> shell = services_.shell;
        Holder<ITask> callback = callback_;
        (void)postMainCall(*services_.queues.get(), [shell, callback]() {
            INotificationCenter* centre = shell->notificationCenter();
            return centre ? centre->removeNotificationsLikeAction(callback.get()) : S_OK;
        });
    }
    return hr;
}

// Shows nothing itself: the result is kept and every outcome goes to the offer step on the main
// queue, which decides whether the user hears of it.
HRESULT UpdateTask::runQuery()
{
    HRESULT hr = readUpdateSettings(services_.settings->userSettings(), &settings_);
    if (hr == S_OK) {
        std::vector<char> buffer(kVersionReplySize);
        hr = requestVersionInfo(settings_, "/ov.version.php", buffer.data(), kVersionReplySize, true, &installerName_,
                                &kind_);
    } else if (hr == S_FALSE) {
        // S_FALSE has the value 1, which the offer step would read as up to date.
        hr = E_FAIL; // no service set
    }
    queryResult_ = hr;
    return next(1, kMainQueue);
}

HRESULT UpdateTask::runOffer()
{
    // A scheduled check ends silently when there is nothing to offer; only one started by hand
    // tells the user why.
    if (queryResult_ != 0) {
        if (!automatic_) {
            const bool latest = queryResult_ == 1;
            (void)showMessageBoxKind(services_, latest ? kLatestText : kNoConnectionText, kAutoUpdateCaption, kBoxClose,
                                     latest ? 160 : 180);
        }
        finish(SUCCEEDED(queryResult_) ? S_OK : queryResult_);
        return S_OK;
    }
    const bool critical = kind_ == kUpdateCritical;
    // Stored before the user answers, so a critical update that is declined is offered again at
    // the next start.
    if (critical)
        (void)writeAppRegistryInt(kScheduleValue, -1, RegistryHive::CurrentUser);
    std::u16string notes;
    const HRESULT notesResult = queryFeaturedNotes(settings_, &notes);
    if (FAILED(notesResult)) {
        finish(notesResult);
        return notesResult;
    }
    // The notes come from the network: they enter the HTML escaped.
    const std::u16string escaped = escapeHtml(notes);
    // The arguments below hold only pointers, so the escaped notes and the link must live until
    // the box has returned.
    const std::u16string link = utf8ToUtf16(settings_.downloadUrl);
    const MessageArgument arguments[] = {
        {"newVersionFileName", static_cast<std::uint32_t>(TemplateValueType::NarrowText), installerName_.c_str()},
        {"featuredNotes", static_cast<std::uint32_t>(TemplateValueType::WideText), escaped.c_str()},
        {"downloadUrl", static_cast<std::uint32_t>(TemplateValueType::WideText), link.c_str()},
    };
    const std::int32_t answer = showCustomMessageBox(services_, critical ? kCriticalText : kOfferText,
                                                     critical ? kCriticalCaption : kOfferCaption, 0,
                                                     critical ? kInstallButton : kUpdateButton, kOfferColour, 0xFFFFFF,
                                                     critical ? kExitButton : kNoThanksButton, 0, false, 3, arguments);
    if (answer == 6) {
        // A folder of this run's own, so no other user can plant or swap
        // the file between the download and its opening.
        HRESULT hr = createPrivateRunFolder("veldmark-update-", &folder_);
        if (FAILED(hr)) {
            finish(hr);
            return S_OK;
        }
        // The accepted name has no slash, so the path stays inside the new folder.
        installerPath_ = folder_ + "/" + installerName_;
        return next(2, kBackgroundQueue);
    }
    // Declining a critical update asks the application to quit; declining any other just ends the
    // check.
    finish(critical ? requestQuitWithQuestions() : S_OK);
    return S_OK;
}

HRESULT UpdateTask::runDownload()
{
    // The download is a stage of the application's progress ("Downloading
    // New Version").
    Holder<IProgressReportCallback> sink;
    // Progress is optional: without a sink the download runs all the same.
    if (FAILED(services_.queues->getProgressSink(sink.put())))
        sink.reset();
    if (sink)
        sink->BeginStage(kDownloadStage, 1.0f);
    downloadResult_ = downloadBuildFile(settings_, "/" + installerName_, installerPath_, sink.get());
    const std::string signaturePath = installerPath_ + ".p7s";
    // Stays a failure until the signature has really been checked.
    verifyResult_ = E_FAIL;
    if (SUCCEEDED(downloadResult_)) {
        // Fetched without the sink, so the progress that has just reached its end does not start
        // again.
        downloadResult_ = downloadBuildFile(settings_, "/" + installerName_ + ".p7s", signaturePath);
        if (SUCCEEDED(downloadResult_))
            verifyResult_ = verifyInstallerSignature(installerPath_, signaturePath, settings_.trustFile,
                                                     settings_.publisher);
    }
    (void)removePrivateFile(signaturePath.c_str());
    if (sink)
        sink->EndStage(FAILED(downloadResult_) ? downloadResult_ : verifyResult_, nullptr);
    // An installer that did not verify is deleted here and never reaches the step that keeps its
    // path.
    if (FAILED(downloadResult_) || FAILED(verifyResult_)) {
        (void)removePrivateFile(installerPath_.c_str());
        return next(4, kMainQueue);
    }
    return next(3, kBackgroundQueue);
}

HRESULT UpdateTask::runInstallation()
{
    const HRESULT kept = keepPendingInstaller(installerPath_);
    // S_FALSE means that an earlier check in this process has already kept an installer. That path
    // stays, and this check ends as failed.
    if (kept != S_OK) {
        finish(E_FAIL);
        return E_FAIL;
    }
    finish(requestQuitWithQuestions());
    return S_OK;
}

// A failed critical update is tried again at the next start, and the user is told before the quit
// is asked for. Any other failure is only recorded. The step itself returns S_OK, so Invoke still
// removes the notification.
HRESULT UpdateTask::runFailedDownload()
{
    const HRESULT failure = FAILED(downloadResult_) ? downloadResult_ : verifyResult_;
    if (kind_ == kUpdateCritical) {
        (void)writeAppRegistryInt(kScheduleValue, -1, RegistryHive::CurrentUser);
        const std::u16string link = utf8ToUtf16(settings_.downloadUrl);
        const MessageArgument arguments[] = {
            {"newVersionFileName", static_cast<std::uint32_t>(TemplateValueType::NarrowText), installerName_.c_str()},
            {"downloadUrl", static_cast<std::uint32_t>(TemplateValueType::WideText), link.c_str()},
        };
        (void)showMessageBoxKind(services_, kFailedText, kFailedCaption, kBoxClose, 240, 2, arguments);
        (void)requestQuitWithQuestions();
    }
    finish(failure);
    return S_OK;
}

namespace {

// The task behind the command. It passes itself to UpdateTask as the callback, so that
// notifications with this action are removed once a step has succeeded.
class UpdateCheckStarter final : public ComObject<UpdateCheckStarter, ITask> {
public:
    HRESULT init(const AppServices& services)
    {
        if (!services.queues || !services.settings || !services.project || !services.shell)
            return E_INVALIDARG;
        services_ = services;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // An accepted update ends in a request to quit, so changes must be saved before the check
        // starts.
        if (services_.project->isProjectModified()) {
            (void)showMessageBoxKind(services_, 6148, 6147, kBoxClose, 240);
            return S_OK;
        }
        UiServices* ui = services_.shell->uiServices();
        if (ui)
            ui->setWaitCursor(true);
        Holder<ITask> task;
        HRESULT hr = createObject<ITask, UpdateTask>(task.put(), services_, false, this);
        if (SUCCEEDED(hr))
            hr = services_.queues->postBackgroundTask(task.get());
        if (ui)
            ui->setWaitCursor(false);
        return hr;
    }

private:
    AppServices services_;
};

} // namespace

HRESULT createUpdateCheckTask(ITask** out, const AppServices& services)
{
    return createObject<ITask, UpdateCheckStarter>(out, services);
}

// Having nothing to do is S_OK. The due question comes last because a yes moves the stored date,
// which would use up a check that the settings then forbid.
HRESULT scheduleUpdateCheck(const AppServices& services)
{
    if (!services.queues || !services.settings)
        return E_INVALIDARG;
    UpdateSettings settings;
    // Nothing is stored and no task made until a version service is set.
    if (readUpdateSettings(services.settings->userSettings(), &settings) != S_OK || !settings.automatic)
        return S_OK;
    if (!isUpdateCheckDue(std::time(nullptr)))
        return S_OK;
    Holder<ITask> task;
    // The extra parentheses keep the macro from splitting its argument at the comma between the
    // template types.
    VM_RETURN_IF_FAILED((createObject<ITask, UpdateTask>(task.put(), services, true, nullptr)));
    return services.queues->postProcessingTask(task.get());
}

HRESULT RunProgramTask::init(const char16_t* text, bool direct)
{
    direct_ = direct;
    return answerOutOfMemory([&] {
        text_ = text ? text : u"";
        return S_OK;
    });
}

// The mark is cleared before the text is copied, so it is gone even if the copy runs out of
// memory.
HRESULT RunProgramTask::setRunProgramText(const char16_t* text)
{
    direct_ = false;
    return answerOutOfMemory([&] {
        text_ = text ? text : u"";
        return S_OK;
    });
}

// Runs the open task here, on the caller's worker, instead of posting it, so its result is this
// task's result.
HRESULT RunProgramTask::Invoke(std::uint32_t worker, IProgressReportCallback* sink)
{
    if (text_.empty())
        return E_INVALIDARG;
    Holder<ITask> open;
    VM_RETURN_IF_FAILED(createShellOpenTask(open.put(), text_.c_str(), nullptr));
    return open->Invoke(worker, sink);
}

HRESULT createRunProgramTask(ITask** out, const char16_t* text, bool direct)
{
    return createObject<ITask, RunProgramTask>(out, text, direct);
}

// The first path wins for the rest of the process: later calls get S_FALSE and change nothing.
HRESULT keepPendingInstaller(const std::string& path)
{
    std::lock_guard<std::mutex> lock(gPendingLock);
    if (!gPendingInstaller.empty())
        return S_FALSE;
    return answerOutOfMemory([&] {
        gPendingInstaller = path;
        return S_OK;
    });
}

std::string pendingInstaller()
{
    std::lock_guard<std::mutex> lock(gPendingLock);
    return gPendingInstaller;
}

HRESULT openPendingInstaller()
{
    // Works on a copy, so the lock is not held while the installer is opened. The path stays kept,
    // so another call would open it again.
    const std::string path = pendingInstaller();
    if (path.empty())
        return S_FALSE;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createRunProgramTask(task.put(), utf8ToUtf16(path).c_str()));
    return task->Invoke(0, nullptr);
}

} // namespace vm
