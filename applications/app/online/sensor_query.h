// The online sensor-database query: asks the maker's secure service for the
// sensor data of camera models the local database lacks, hands a good
// answer to the caller's apply task and tells the user through the
// notification centre when the service cannot be reached or does not know
// some of the models. It runs as a task on the background queue.
//
// The request is a multipart POST over TLS to "/tools/securevmservices.php"
// of the service named by "appSensorServiceUrl" ("https://HOST[:PORT]",
// port 443 unless named; empty: no service, nothing is contacted), trusting
// the system's certificates and those of "appNetworkCaFile". Its text
// fields, in order: "cmd" "gsd0"; one "params[models][]" per model name, in
// list order and as UTF-8 (a name of 255 UTF-16 units or more fails the
// request with E_FAIL before anything is sent); "params[app]" the program's
// version; "params[type]" "full"; "vpkt" the product identifier
// ("appProductId", a braced GUID); "silent" "true". Connecting and reading
// the reply wait 60,000 ms each; the reply must have a status of 200 to 299
// and at most kMaxSensorAnswerBytes of body.
//
// The reply's body is the answer itself: five top-level elements read as a
// keyed block at the root key, "result", "validInputs" and "format" signed
// 32-bit numbers, "message" (the sensor data) and "version" (the data
// version) whole texts. An element around them hides them.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/core/net/http_client.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/task.h"

#include <cstddef>
#include <cstdint>

namespace vm {

struct AppServices;

// String ids of the two notifications and the help button.
inline constexpr std::uint32_t kSensorConnectionFailedTitle = 6606;
inline constexpr std::uint32_t kSensorConnectionFailedText = 6607;
inline constexpr std::uint32_t kSensorInfoNotFoundTitle = 6608;
inline constexpr std::uint32_t kSensorInfoNotFoundText = 6609;
inline constexpr std::uint32_t kSensorShowHelpButton = 6610;

// The help page the "Show Help" button opens.
inline constexpr char16_t kSensorHelpPage[] = u"./appbasics/cameradb.htm";

// Names of this length (UTF-16 units) or longer are refused.
inline constexpr std::uint64_t kMaxSensorModelName = 255;
// Longest reply body taken as an answer.
inline constexpr std::uint32_t kMaxSensorAnswerBytes = 4u << 20;
inline constexpr std::uint32_t kSensorQueryTimeoutMs = 60000;

// The answer as read from the reply. "result" starts negative, so an
// answer that does not give it counts as a failed one.
struct SensorQueryReply {
    std::int32_t result = -1;
    std::int32_t validInputs = 0;
    std::int32_t format = 0;
    StringHolder message;
    StringHolder version;
};

// The caller's task that stores a good answer in the local sensor database
// and reports on its own. It runs on the background worker thread.
struct ISensorApplyTask : IUnknown {
    static constexpr IID IID_ = makeGuid("5C4E0D6B-3F1A-4A8E-9B27-6D0F2E91A7C3");
    virtual HRESULT applySensorReply(const SensorQueryReply* reply) = 0;
};

// Where and how the service is reached, read from the settings when a
// query is made.
struct SensorServiceAccess {
    char host[2083] = {};
    std::uint16_t port = 443;
    char hostLine[2090] = {}; // host, with ":PORT" when the URL names one
    char caFile[4096] = {};
    char productId[39] = {}; // braced upper-case GUID
    // Tests hand in connections over prepared bytes; null: the network.
    NetConnector connector = nullptr;
    void* connectorContext = nullptr;
};

// Splits "https://HOST[:PORT]" (scheme in any case, an optional trailing
// "/") into the access's host, port and Host line. E_FAIL for an empty URL
// (no service); E_INVALIDARG for another scheme, a path, a bad port or a
// host that is not ASCII letters, digits, ".", "-" and "_".
HRESULT parseSensorServiceUrl(const char16_t* url, SensorServiceAccess* access);

// The service URL, the CA file and the product identifier from the
// settings (a missing identifier: its central default, the nil GUID).
// E_INVALIDARG for an identifier that is not a braced GUID, else the URL's
// failure.
HRESULT readSensorServiceAccess(IPropertySet* settings, SensorServiceAccess* access);

// The request: the form above built from the model list (zero-terminated
// names ended by an empty one, `length` units at most; a last name without
// its terminator ends at the length), then connect, post and the reply's
// body into `answer` (capacity kMaxSensorAnswerBytes) and `answerLength`.
// `modelsSent` counts the names put into the form. The first failure, else
// the disconnect's result.
HRESULT querySensorDatabase(const SensorServiceAccess& access, const char16_t* models, std::uint64_t length,
                            std::uint32_t* modelsSent, char* answer, std::uint32_t* answerLength);

// Reads an answer into `reply` (fields it lacks keep their values). The
// keyed-block reader's result: S_FALSE at the normal end of the data.
HRESULT readSensorQueryReply(const void* data, std::size_t size, SensorQueryReply* reply);

enum class SensorQueryNotice { none, connectionFailed, sensorInfoNotFound };

struct SensorQueryOutcome {
    HRESULT result = S_OK;
    SensorQueryNotice notice = SensorQueryNotice::none;
    bool applied = false;
};

// What a finished request leads to. A failed request: "Connection Failed"
// and its failure. Otherwise the answer is read; when that succeeds and
// "result" is not negative, a non-zero "validInputs" runs the apply task,
// and a successful apply (or none) with "validInputs" at least
// `modelsSent` ends quietly with S_OK. Every other case shows "Sensor Info
// Not Found": an unreadable answer with the reader's failure, a negative
// result with E_FAIL, a failed apply with its failure, too few valid inputs
// with S_FALSE.
SensorQueryOutcome evaluateSensorQuery(HRESULT requestResult, const char* answer, std::uint32_t answerLength,
                                       std::uint32_t modelsSent, ISensorApplyTask* apply);

// The query as a task: the settings are read now (their failure is the
// request's, shown when the task runs); the run posts the notification its
// outcome asks for and answers the outcome's result. `access`, when given,
// replaces the settings (tests). E_POINTER, E_INVALIDARG for missing
// queues, settings or shell, a missing list or apply task or a length of
// 2^62 or more, E_OUTOFMEMORY.
HRESULT createSensorQueryTask(ITask** out, const AppServices& services, const char16_t* models, std::uint64_t length,
                              ISensorApplyTask* apply, const SensorServiceAccess* access);

// Makes the task and submits it to the background queue.
HRESULT startSensorDatabaseQuery(const AppServices& services, const char16_t* models, std::uint64_t length,
                                 ISensorApplyTask* apply);

} // namespace vm
