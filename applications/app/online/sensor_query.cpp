/*
 * Asks the sensor service about a list of camera models on a background task and turns the outcome
 * into a result and, where needed, a notification. The task copies the list and reads its access
 * settings when it is created; the network work waits for Invoke. There querySensorDatabase builds
 * the form, posts it and fills an answer buffer, then evaluateSensorQuery parses that buffer, runs
 * the apply task and picks the notice. A settings failure is stored rather than returned, so it
 * ends in the same notification as a network failure. The count of names put into the form is
 * later compared with the reply's validInputs.
 */
#include "applications/app/online/sensor_query.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/notification_posting.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/settings/settings_defaults.h"
#include "applications/app/settings/settings_store.h"
#include "applications/core/base/memory.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/properties/property_value.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/text/guid_text.h"
#include "applications/core/xml/keyed_block.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <string>

namespace vm {

namespace {

constexpr char kServicePath[] = "/tools/securevmservices.php";
constexpr char16_t kUrlKey[] = u"appSensorServiceUrl";
constexpr char16_t kProductIdKey[] = u"appProductId";
constexpr char16_t kCaFileKey[] = u"appNetworkCaFile";

// The request for a help page that the main window passes to its help view.
constexpr std::uint32_t kAppEventShowHelpPage = 0x5702;

// Passed to the main window as a bare pointer, so the field order and types must match what the
// receiver reads.
struct HelpPageRequest {
    std::uint8_t relative;
    const char16_t* page;
};

// The offsets are applied to the SensorQueryReply given to addKeyDescriptor, so a type tag must
// fit the member at its offset: FieldInt32 for an int32_t, FieldVerbatimString for a StringHolder.
const FieldDescriptor kReplyFields[] = {
    {"result", FieldInt32, 1, offsetof(SensorQueryReply, result)},
    {"validInputs", FieldInt32, 1, offsetof(SensorQueryReply, validInputs)},
    {"format", FieldInt32, 1, offsetof(SensorQueryReply, format)},
    {"message", FieldVerbatimString, 1, offsetof(SensorQueryReply, message)},
    {"version", FieldVerbatimString, 1, offsetof(SensorQueryReply, version)},
};

// The zero terminator, ":" and "/" all fail this test, which is how the host scan in
// parseSensorServiceUrl finds its end without a length.
bool hostCharacter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-' ||
           c == u'_';
}

// Copies a setting's text as UTF-8 into a fixed buffer; E_INVALIDARG when
// it does not fit.
HRESULT copyUtf8(const char16_t* text, char* buffer, std::size_t capacity)
{
    // A null text gives an empty string. The terminator is written without a check, so the
    // capacity must be at least 1.
    std::size_t at = 0;
    auto put = [&](unsigned value) {
        // One byte stays reserved for the terminator: a capacity of 4 takes three bytes of text.
        if (at + 1 >= capacity)
            return false;
        buffer[at++] = static_cast<char>(value);
        return true;
    };
    for (const char16_t* p = text; p && *p; ++p) {
        std::uint32_t c = *p;
        // Reading p[1] stays within the text, since *p is not zero and p[1] is at worst the
        // terminator. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra ++p
        // skips the second half.
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Half a surrogate pair has no UTF-8 form, so the whole text is refused instead of
            // being altered.
            return E_INVALIDARG;
        }
        bool ok;
        // U+00E9 takes the two-byte branch: 0xC0 | 3 = C3, then 0x80 | 0x29 = A9. The && chains
        // stop at the first byte that does not fit.
        if (c < 0x80)
            ok = put(c);
        else if (c < 0x800)
            ok = put(0xC0 | (c >> 6)) && put(0x80 | (c & 0x3F));
        else if (c < 0x10000)
            ok = put(0xE0 | (c >> 12)) && put(0x80 | ((c >> 6) & 0x3F)) && put(0x80 | (c & 0x3F));
        else
            ok = put(0xF0 | (c >> 18)) && put(0x80 | ((c >> 12) & 0x3F)) && put(0x80 | ((c >> 6) & 0x3F)) &&
                 put(0x80 | (c & 0x3F));
        // The bytes written so far stay behind, so the buffer counts only after S_OK.
        if (!ok)
            return E_INVALIDARG;
    }
    buffer[at] = 0;
    return S_OK;
}

// The form's fields in their order. The names are checked before any of
// them is added, so a refused list adds nothing.
HRESULT addQueryFields(IHttpClient* client, const SensorServiceAccess& access, const char16_t* models,
                       std::uint64_t length, std::uint32_t* modelsSent)
{
    std::uint64_t count = 0;
    // The list ends at an empty name or at the length, whichever comes first. "A1", 0, "B2", 0
    // with length 6 gives names at 0 and 3, then stops at 6 with a count of 2.
    for (std::uint64_t at = 0; at < length && models[at];) {
        std::uint64_t end = at;
        while (end < length && models[end])
            ++end;
        // The longest accepted name has 254 units, which with its terminator just fills name[]
        // below. The copying pass has no bound of its own and relies on this check.
        if (end - at >= kMaxSensorModelName)
            return E_FAIL;
        ++count;
        at = end + 1;
    }
    // modelsSent is a 32-bit counter, so a longer list would wrap it.
    if (count > 0xFFFFFFFFu)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(client->addTextField("cmd", "gsd0"));
    char16_t name[kMaxSensorModelName];
    for (std::uint64_t at = 0; at < length && models[at];) {
        std::uint64_t n = 0;
        while (at + n < length && models[at + n]) {
            name[n] = models[at + n];
            ++n;
        }
        name[n] = 0;
        VM_RETURN_IF_FAILED(client->addTextFieldWide("params[models][]", name));
        ++*modelsSent;
        // A last name without a terminator puts this one past the length, and the loop condition
        // then ends the pass.
        at += n + 1;
    }
    StringHolder version;
    VM_RETURN_IF_FAILED(formatAppVersion(version));
    VM_RETURN_IF_FAILED(client->addTextFieldWide("params[app]", stringText(version)));
    VM_RETURN_IF_FAILED(client->addTextField("params[type]", "full"));
    VM_RETURN_IF_FAILED(client->addTextField("vpkt", access.productId));
    return client->addTextField("silent", "true");
}

// Takes the reply's body whole, up to the answer's capacity.
HRESULT readAnswer(IHttpClient* client, char* answer, std::uint32_t* answerLength)
{
    // The copy into `answer` makes no check of its own. It relies on the sink being set up with
    // kMaxSensorAnswerBytes, the same size Invoke allocates, so the two must change together.
    ByteArrayStream sink;
    initByteArrayStream(sink);
    HRESULT hr = sink.init(kMaxSensorAnswerBytes);
    std::uint32_t status = 0;
    if (SUCCEEDED(hr))
        hr = client->readReplyToStream(kSensorQueryTimeoutMs, &sink, &status);
    // The body of an error page must not be parsed as an answer. A 404 becomes a failed request
    // here and so leads to the connection notice.
    if (SUCCEEDED(hr) && (status < 200 || status > 299))
        hr = E_UNEXPECTED;
    if (SUCCEEDED(hr)) {
        const std::uint64_t length = sink.position();
        std::memcpy(answer, sink.block().data(), static_cast<std::size_t>(length));
        *answerLength = static_cast<std::uint32_t>(length);
    }
    // The steps above chain through hr instead of returning early, so that this call is reached on
    // every path.
    destroyByteArrayStream(sink);
    return hr;
}

// The "Show Help" button: the help page in the main window's help view;
// without a main window there is no view to show it in.
class ShowSensorHelpTask final : public ComObject<ShowSensorHelpTask, ITask> {
public:
    // The button may be pressed long after the query has ended, so the task keeps its own holder
    // on the shell.
    HRESULT init(IAppShell* shell)
    {
        shell_ = Holder<IAppShell>(shell);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // Looked up at the press and not in init, because the main window may have gone since the
        // notification was posted.
        UiServices* ui = shell_->uiServices();
        if (!ui || !ui->hasMainWindow())
            return E_FAIL;
        // The request lives in this stack frame, so the code counts on delivery being over when
        // deliverToMainWindow returns.
        HelpPageRequest request{1, kSensorHelpPage};
        ui->deliverToMainWindow(kAppEventShowHelpPage, &request);
        return S_OK;
    }

private:
    Holder<IAppShell> shell_;
};

// Owns what a run needs: the list is copied in init, so the caller may drop its own once the task
// is made, and the answer buffer lives just for the length of Invoke.
class SensorQueryTask final : public ComObject<SensorQueryTask, ITask> {
public:
    HRESULT init(const AppServices& services, const char16_t* models, std::uint64_t length, ISensorApplyTask* apply,
                 const SensorServiceAccess* access)
    {
        services_ = services;
        apply_ = Holder<ISensorApplyTask>(apply);
        // The list is kept with a terminator past its length, so that a
        // last name without its own still ends.
        VM_RETURN_IF_FAILED(models_.setSize(length + 1));
        if (length)
            std::memcpy(models_.data(), models, static_cast<std::size_t>(length) * sizeof(char16_t));
        models_[length] = 0;
        length_ = length;
        // The record's four text arrays alone take 8,308 bytes; the heap keeps them out of the
        // task object.
        if (!access_.make())
            return E_OUTOFMEMORY;
        // Given access skips the settings and leaves accessResult_ at S_OK. Otherwise a failure is
        // kept for Invoke, so creating the task still succeeds and the user gets the notice.
        if (access)
            *access_ = *access;
        else
            accessResult_ = readSensorServiceAccess(services.settings->userSettings(), access_.get());
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        modelsSent_ = 0;
        char* answer = static_cast<char*>(allocateBlock(kMaxSensorAnswerBytes));
        std::uint32_t answerLength = 0;
        // The settings failure takes precedence over a failed allocation. In both cases `request`
        // is a failure, and evaluateSensorQuery then returns before it reads the answer, so a null
        // buffer is not touched.
        HRESULT request = accessResult_;
        if (SUCCEEDED(request))
            request = answer
                          ? querySensorDatabase(*access_, models_.data(), length_, &modelsSent_, answer, &answerLength)
                          : E_OUTOFMEMORY;
        const SensorQueryOutcome outcome = evaluateSensorQuery(request, answer, answerLength, modelsSent_,
                                                               apply_.get());
        // Parsing and the apply task are over by now, and the outcome holds no pointer into the
        // buffer.
        freeBlock(answer);
        // Whether a notification could be posted does not change the result, which stays that of
        // the query.
        if (outcome.notice == SensorQueryNotice::connectionFailed) {
            (void)postNotification(services_, 1, kSensorConnectionFailedTitle, kSensorConnectionFailedText, 0, nullptr,
                                   0, GUID_NULL, 0, nullptr);
        } else if (outcome.notice == SensorQueryNotice::sensorInfoNotFound) {
            Holder<ITask> help;
            // The extra parentheses keep the comma between the template arguments from splitting
            // the argument of the SUCCEEDED macro. Without a help task this notification is not
            // posted.
            if (SUCCEEDED((createObject<ITask, ShowSensorHelpTask>(help.put(), services_.shell.get()))))
                (void)postNotification(services_, 1, kSensorInfoNotFoundTitle, kSensorInfoNotFoundText, 0, help.get(),
                                       kSensorShowHelpButton, GUID_NULL, 0, nullptr);
        }
        return outcome.result;
    }

private:
    friend class ComObject<SensorQueryTask, ITask>;

    AppServices services_;
    Holder<ISensorApplyTask> apply_;
    GrowableArray<char16_t> models_;
    // The caller's length; models_ holds one unit more for the added terminator.
    std::uint64_t length_ = 0;
    std::uint32_t modelsSent_ = 0;
    HeapRecord<SensorServiceAccess> access_;
    // Result of reading the settings in init, used as the request's result when it is a failure.
    HRESULT accessResult_ = S_OK;
};

} // namespace

// The host is written while it is scanned, so a refused URL can leave `access` partly changed.
// Port and hostLine are set once the whole URL has been accepted.
HRESULT parseSensorServiceUrl(const char16_t* url, SensorServiceAccess* access)
{
    if (!access)
        return E_POINTER;
    if (!url || !url[0])
        return E_FAIL;
    static constexpr char16_t kScheme[] = u"https://";
    // A URL shorter than the scheme fails at its terminator, so nothing past its end is read.
    for (std::size_t i = 0; kScheme[i]; ++i) {
        char16_t c = url[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != kScheme[i])
            return E_INVALIDARG;
    }
    const char16_t* p = url + 8;
    std::size_t hostLength = 0;
    while (hostCharacter(p[hostLength])) {
        // Leaves room for the terminator: at most 2,082 characters fit the 2,083-byte array.
        if (hostLength + 1 >= sizeof access->host)
            return E_INVALIDARG;
        access->host[hostLength] = static_cast<char>(p[hostLength]);
        ++hostLength;
    }
    if (hostLength == 0)
        return E_INVALIDARG;
    access->host[hostLength] = 0;
    p += hostLength;
    std::uint32_t port = 443;
    bool portNamed = false;
    if (*p == u':') {
        ++p;
        port = 0;
        std::size_t digits = 0;
        // Six digits at most keep the sum under 1,000,000, far from overflow. A seventh stays
        // unread and is refused by the end check below. Leading zeros pass: "0443" is port 443.
        while (*p >= u'0' && *p <= u'9' && digits < 6) {
            port = port * 10 + static_cast<std::uint32_t>(*p - u'0');
            ++p;
            ++digits;
        }
        if (digits == 0 || port == 0 || port > 65535)
            return E_INVALIDARG;
        portNamed = true;
    }
    // One slash is skipped; whatever follows it counts as a path and is refused.
    if (*p == u'/')
        ++p;
    if (*p)
        return E_INVALIDARG;
    access->port = static_cast<std::uint16_t>(port);
    std::memcpy(access->hostLine, access->host, hostLength + 1);
    if (portNamed) {
        char digits[8];
        int n = 0;
        // Digits come out lowest first, 8443 as 3, 4, 4, 8, and are copied back in reverse. The
        // longest case, 2,082 characters with ":65535" and the terminator, takes 2,089 of
        // hostLine's 2,090 bytes.
        for (std::uint32_t v = port; v; v /= 10)
            digits[n++] = static_cast<char>('0' + v % 10);
        char* at = access->hostLine + hostLength;
        *at++ = ':';
        while (n)
            *at++ = digits[--n];
        *at = 0;
    }
    return S_OK;
}

HRESULT readSensorServiceAccess(IPropertySet* settings, SensorServiceAccess* access)
{
    if (!access)
        return E_POINTER;
    const char16_t* productId = settings ? settings->GetString(kProductIdKey, nullptr) : nullptr;
    // Declared outside the condition so that the default's text is still held when the identifier
    // is parsed below.
    PropertyValue fallback;
    if (!productId && SUCCEEDED(getSettingDefault(kProductIdKey, nullptr, &fallback)))
        productId = variantText(fallback);
    GUID id{};
    // 38 units are 32 hex digits, four hyphens and two braces. The parsed value is formatted anew,
    // so the form carries one spelling whatever the setting used.
    if (!productId || std::char_traits<char16_t>::length(productId) != 38 || FAILED(parseGuidBraced(productId, &id)))
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(formatGuid(id, access->productId, sizeof access->productId));
    VM_RETURN_IF_FAILED(
        copyUtf8(settings ? settings->GetString(kCaFileKey, nullptr) : nullptr, access->caFile, sizeof access->caFile));
    return parseSensorServiceUrl(settings ? settings->GetString(kUrlKey, nullptr) : nullptr, access);
}

HRESULT querySensorDatabase(const SensorServiceAccess& access, const char16_t* models, std::uint64_t length,
                            std::uint32_t* modelsSent, char* answer, std::uint32_t* answerLength)
{
    if (!modelsSent || !answer || !answerLength || (length && !models))
        return E_INVALIDARG;
    *modelsSent = 0;
    *answerLength = 0;
    HttpClientOptions options;
    options.tls = true;
    // An empty path becomes null, so no extra CA file is named to the client.
    options.caFile = access.caFile[0] ? access.caFile : nullptr;
    options.connector = access.connector;
    options.connectorContext = access.connectorContext;
    Holder<IHttpClient> client;
    VM_RETURN_IF_FAILED(createHttpClientWith(client.put(), access.host, access.port, options));
    // The form first: a refused name then ends the query before the
    // service hears anything.
    VM_RETURN_IF_FAILED(addQueryFields(client.get(), access, models, length, modelsSent));
    HRESULT hr = client->connect(kSensorQueryTimeoutMs);
    if (SUCCEEDED(hr))
        hr = client->post(access.hostLine, kServicePath, nullptr);
    if (SUCCEEDED(hr))
        hr = readAnswer(client.get(), answer, answerLength);
    // Runs after a failed connect, post or read as well. The earlier failure wins, but a failed
    // disconnect after a good reply still fails the query.
    const HRESULT closed = client->disconnect();
    return FAILED(hr) ? hr : closed;
}

HRESULT readSensorQueryReply(const void* data, std::size_t size, SensorQueryReply* reply)
{
    // Null data is accepted together with size 0, as an empty answer.
    if (!reply || (size && !data))
        return E_INVALIDARG;
    ReadOnlyMemoryStream input;
    setReadOnlyMemoryStreamBuffer(input, data, size);
    KeyedBlockReader reader;
    VM_RETURN_IF_FAILED(reader.addKeyDescriptor("", reply, kReplyFields, sizeof kReplyFields / sizeof kReplyFields[0]));
    return reader.readKeyedBlock(&input);
}

SensorQueryOutcome evaluateSensorQuery(HRESULT requestResult, const char* answer, std::uint32_t answerLength,
                                       std::uint32_t modelsSent, ISensorApplyTask* apply)
{
    SensorQueryOutcome outcome;
    if (FAILED(requestResult)) {
        outcome.result = requestResult;
        outcome.notice = SensorQueryNotice::connectionFailed;
        return outcome;
    }
    SensorQueryReply reply;
    const HRESULT read = readSensorQueryReply(answer, answerLength, &reply);
    // Set before the checks, so the early returns below carry this notice; the full success at the
    // end is what clears it.
    outcome.notice = SensorQueryNotice::sensorInfoNotFound;
    // FAILED rather than a comparison with S_OK, because the reader reports a normal end of data
    // as S_FALSE.
    if (FAILED(read)) {
        outcome.result = read;
        return outcome;
    }
    if (reply.result < 0) {
        outcome.result = E_FAIL;
        return outcome;
    }
    if (reply.validInputs != 0) {
        const HRESULT applied = apply ? apply->applySensorReply(&reply) : E_INVALIDARG;
        // Tells that this step was reached, even when the apply itself failed.
        outcome.applied = true;
        if (FAILED(applied)) {
            outcome.result = applied;
            return outcome;
        }
    }
    // Both sides are widened to signed 64 bits; a 32-bit comparison would turn a validInputs of -1
    // into 4,294,967,295 and pass it as enough. With 3 names sent and 2 valid, the data has
    // already been applied, yet the result is S_FALSE and the notice stays.
    if (static_cast<std::int64_t>(reply.validInputs) < static_cast<std::int64_t>(modelsSent)) {
        outcome.result = S_FALSE;
        return outcome;
    }
    outcome.result = S_OK;
    outcome.notice = SensorQueryNotice::none;
    return outcome;
}

HRESULT createSensorQueryTask(ITask** out, const AppServices& services, const char16_t* models, std::uint64_t length,
                              ISensorApplyTask* apply, const SensorServiceAccess* access)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The length bound keeps length + 1 two-byte units from wrapping a 64-bit byte count.
    if (!services.queues || !services.settings || !services.shell || !models || !apply ||
        length >= (std::uint64_t{1} << 62))
        return E_INVALIDARG;
    return createObject<ITask, SensorQueryTask>(out, services, models, length, apply, access);
}

HRESULT startSensorDatabaseQuery(const AppServices& services, const char16_t* models, std::uint64_t length,
                                 ISensorApplyTask* apply)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createSensorQueryTask(task.put(), services, models, length, apply, nullptr));
    // queues is dereferenced without a check here because createSensorQueryTask has already
    // refused a null one.
    return services.queues->postBackgroundTask(task.get());
}

} // namespace vm
